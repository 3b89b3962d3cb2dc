// The options of `serve`: what a ServeOptions made in code holds is what an empty command line
// gives, and each option's value is read, or refused naming the option.
#include "server/serve_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Given = std::vector<std::pair<std::string, std::string>>;

// A default-built ServeOptions and one parsed from no arguments must agree, so a default changed
// on one side only fails here; the derived values are compared through ReserveForMembers and
// HttpFrontOptions because they come from functions rather than from a field.
TEST(ServeOptions, MadeInCodeTheyAreWhatAnEmptyCommandLineGives) {
  const ServeOptions made{};
  const auto parsed = ParseServeOptions({});
  ASSERT_TRUE(parsed) << parsed.error();
  const ServeOptions& p = *parsed;
  EXPECT_EQ(made.bind, p.bind);
  EXPECT_EQ(made.port, p.port);
  EXPECT_EQ(made.minVersion, p.minVersion);
  EXPECT_EQ(made.newest, p.newest);
  EXPECT_EQ(made.db, p.db);
  EXPECT_EQ(made.maxConnections, p.maxConnections);
  EXPECT_EQ(made.maxBacklog, p.maxBacklog);
  EXPECT_EQ(made.maxMessage, p.maxMessage);
  EXPECT_EQ(made.loginDeadline, p.loginDeadline);
  EXPECT_EQ(made.maxUnauthenticatedPerAddress, p.maxUnauthenticatedPerAddress);
  EXPECT_EQ(ReserveForMembers(made), ReserveForMembers(p));
  EXPECT_EQ(made.throttleAfter, p.throttleAfter);
  EXPECT_EQ(made.throttleMax, p.throttleMax);
  EXPECT_EQ(made.passwordQueue, p.passwordQueue);
  EXPECT_EQ(made.loginQueuePerAddress, p.loginQueuePerAddress);
  EXPECT_EQ(made.roomLimits, p.roomLimits);
  EXPECT_EQ(made.storeQueue, p.storeQueue);
  EXPECT_EQ(made.logLevel, p.logLevel);
  EXPECT_EQ(made.tlsPort, p.tlsPort);
  EXPECT_EQ(made.tlsCert, p.tlsCert);
  EXPECT_EQ(made.tlsKey, p.tlsKey);
  EXPECT_EQ(made.http, p.http);
  EXPECT_EQ(HttpFrontOptions(made), HttpFrontOptions(p));
  EXPECT_EQ(made.trustedProxies, p.trustedProxies);
  EXPECT_EQ(made.bus, p.bus);
  EXPECT_EQ(made.busCredentialsFile, p.busCredentialsFile);
  EXPECT_EQ(made.node, p.node);
  // Every field, those added later included.
  EXPECT_TRUE(made == p);

  // The defaults the help and the README promise.
  EXPECT_EQ(made.port, 1024);
  EXPECT_EQ(made.tlsPort, 1025);
  EXPECT_EQ(made.maxConnections, 1000u);
  // The reserve of 100 is a tenth of the 1000 connections, the same ratio as 50 giving 5 in the
  // next test.
  EXPECT_EQ(ReserveForMembers(made), 100u);
  EXPECT_EQ(made.maxBacklog, 4u << 20);
  EXPECT_EQ(made.maxMessage, 1u << 20);
  EXPECT_EQ(HttpFrontOptions(made).bind, "127.0.0.1");
}

// A value left unset follows what it derives from: the member reserve is a tenth of
// --max-connections (50 gives 5), and the HTTP bind copies --bind. A hand-built ServeOptions gives
// the same results, so the derivation happens when the value is read, not only when it is parsed.
TEST(ServeOptions, DerivedDefaultsFollowWhatTheyDeriveFrom) {
  auto parsed = ParseServeOptions({{"--max-connections", "50"}, {"--bind", "::1"}});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(ReserveForMembers(*parsed), 5u);
  EXPECT_EQ(HttpFrontOptions(*parsed).bind, "::1");
  ServeOptions made;
  made.maxConnections = 50;
  made.bind = "::1";
  EXPECT_EQ(ReserveForMembers(made), 5u);
  EXPECT_EQ(HttpFrontOptions(made).bind, "::1");
  // --http-port is given because --http-bind is refused without it, as a case in the next test
  // shows; explicit values then override both derivations, even a reserve of 0.
  parsed = ParseServeOptions({{"--max-connections", "50"},
                              {"--reserve-for-members", "0"},
                              {"--http-port", "0"},
                              {"--http-bind", "127.0.0.2"}});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(ReserveForMembers(*parsed), 0u);
  EXPECT_EQ(HttpFrontOptions(*parsed).bind, "127.0.0.2");
}

TEST(ServeOptions, ValuesAreReadAndBadOnesNameTheirOption) {
  struct Case {
    Given given;
    const char* error;  // null when it parses
  };
  const std::vector<Case> cases = {
      {{{"--port", "0"}, {"--port", "2024"}}, nullptr},
      {{{"--port", "65536"}}, "--port needs a number from 0 to 65535"},
      {{{"--port", "12a"}}, "--port needs a whole number, not \"12a\""},
      {{{"--tls-port", "-1"}}, "--tls-port needs a number from 0 to 65535"},
      {{{"--max-connections", "0"}}, "--max-connections needs a positive number"},
      {{{"--max-backlog", "4095"}}, "--max-backlog needs at least 4096 bytes"},
      {{{"--login-deadline", "x"}}, "--login-deadline needs a whole number, not \"x\""},
      {{{"--max-connections", "10"}, {"--reserve-for-members", "10"}},
       "--reserve-for-members must leave room below --max-connections"},
      {{{"--log-level", "loud"}}, "--log-level is one of error, warn, info, debug"},
      {{{"--tls-cert", "a.pem"}}, "--tls-cert and --tls-key go together"},
      {{{"--tls-port", "2025"}}, "--tls-port needs --tls-cert and --tls-key"},
      {{{"--signup", "off"}},
       "--http-bind, --signup, --downloads and the other HTTP options need --http-port"},
      {{{"--trust-proxy", "10.0.0.1,nonsense"}},
       "--trust-proxy takes IP addresses separated by commas"},
      {{{"--node", "a"}}, "--node needs --bus"},
      {{{"--bus", "http://x"}}, "--bus takes a NATS URL, nats://HOST:PORT"},
      {{{"--color", "red"}}, "unknown option --color"},
  };
  for (const auto& c : cases) {
    // The trace labels any failure inside this case with its first option and value.
    SCOPED_TRACE(c.given.front().first + " " + c.given.front().second);
    const auto parsed = ParseServeOptions(c.given);
    if (!c.error) {
      EXPECT_TRUE(parsed);
      continue;
    }
    // On an unexpected success the ASSERT ends the test before error() is read from a result that
    // holds a value.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
  // A repeated option keeps its last value.
  const auto later = ParseServeOptions({{"--port", "1"}, {"--port", "2"}});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->port, 2);
  // Commas split --trust-proxy into a list, and IPv4 and IPv6 addresses are accepted alike.
  const auto proxies = ParseServeOptions({{"--trust-proxy", "10.0.0.1,::1"}});
  ASSERT_TRUE(proxies);
  EXPECT_EQ(proxies->trustedProxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
}

// Every row of the option table must appear by name in the help, and a row with a default must
// show it in square brackets, so the help and the table cannot drift apart.
TEST(ServeOptions, TheHelpNamesEveryOptionWithItsDefault) {
  const std::string help = ServeOptionsHelp();
  for (const auto& row : ServeOptionTable()) {
    EXPECT_NE(help.find(row.name), std::string::npos) << row.name;
    if (row.byDefault) {
      EXPECT_NE(help.find(std::string("[") + row.byDefault + "]"), std::string::npos) << row.name;
    }
  }
}

}  // namespace
