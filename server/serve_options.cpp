/*
 * Each serve option is defined once in kTable, with its name, shown argument, default, help text
 * and a setter that parses the text into ServeOptions. The constructor runs each default through
 * the same setter, so a default is checked like user input. ParseServeOptions then applies the
 * given values in table order and checks the options that depend on one another. ServeOptionsHelp
 * prints the same table, so help and parsing cannot disagree.
 */
#include "server/serve_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "server/base/asio.h"

namespace {

using Given = std::map<std::string, std::string, std::less<>>;

// ParseInteger accepts only a signed decimal in the range of long long, so "10s" or "1e3" fail
// with the option named.
Result<long long> Whole(std::string_view name, const std::string& value) {
  long long n = 0;
  if (!ParseInteger(value, n))
    return Fail(std::string(name) + " needs a whole number, not \"" + value + "\"");
  return n;
}

// The lower bound is checked on the long long before it is narrowed into out. For a seconds field,
// the number is taken as seconds.
template <typename T>
Result<void> AtLeast(std::string_view name, const std::string& value, long long least,
                     const char* what, T& out) {
  auto n = Whole(name, value);
  if (!n) return Fail(n.error());
  if (*n < least) return Fail(std::string(name) + " needs " + what);
  if constexpr (std::is_same_v<T, std::chrono::seconds>)
    out = std::chrono::seconds(*n);
  else
    out = static_cast<T>(*n);
  return {};
}

Result<void> Port(std::string_view name, const std::string& value, unsigned short& out) {
  auto n = Whole(name, value);
  if (!n) return Fail(n.error());
  // 0 is allowed. For --http-port it is passed on to HttpFront::Start, which then binds any free
  // port.
  if (*n < 0 || *n > 65535) return Fail(std::string(name) + " needs a number from 0 to 65535");
  out = static_cast<unsigned short>(*n);
  return {};
}

// Any text is accepted, including empty.
Result<void> Text(std::string_view, const std::string& value, std::string& out) {
  out = value;
  return {};
}

// IP addresses separated by commas; `normal` keeps each as the address's usual spelling.
Result<void> Addresses(std::string_view name, const std::string& value, bool normal,
                       std::vector<std::string>& out) {
  out.clear();
  for (std::size_t from = 0; from <= value.size();) {
    const std::size_t comma = std::min(value.find(',', from), value.size());
    const std::string address = value.substr(from, comma - from);
    asio::error_code ec;
    const auto parsed = asio::ip::make_address(address, ec);
    if (ec) return Fail(std::string(name) + " takes IP addresses separated by commas");
    // With normal set, each address is stored as asio spells it, so "::0001" becomes "::1".
    // Otherwise the text is kept as typed.
    out.push_back(normal ? parsed.to_string() : address);
    from = comma + 1;
  }
  return {};
}

// Refuses an empty word, any space or control byte (32 or below) and DEL. Bytes above 127 pass.
bool IsPlainWord(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (c <= 32 || c == 127) return false;
  return true;
}

using O = ServeOptions;
using V = const std::string&;
using N = std::string_view;

// Rows are applied top to bottom by both the constructor and ParseServeOptions, and help lists
// them in this order. A row with a null default leaves its field as ServeOptions declares it.
const std::vector<ServeOption> kTable = {
    {"--bind", "ADDR", "127.0.0.1", "the address to listen on",
     [](O& o, N n, V v) { return Text(n, v, o.bind); }},
    {"--port", "PORT", "1024", "the chat's port",
     [](O& o, N n, V v) { return Port(n, v, o.port); }},
    {"--min-version", "VERSION", "1.8", "older clients are offered the update",
     [](O& o, N n, V v) { return Text(n, v, o.minVersion); }},
    {"--newest", "VERSION", nullptr, "the version offered to old clients (default --min-version)",
     [](O& o, N n, V v) { return Text(n, v, o.newest); }},
    {"--max-connections", "N", "1000", "connections held at most",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.maxConnections); }},
    {"--max-backlog", "BYTES", "4194304", "bytes waiting for one client before it is cut off",
     [](O& o, N n, V v) { return AtLeast(n, v, 4096, "at least 4096 bytes", o.maxBacklog); }},
    {"--max-message", "BYTES", "1048576", "bytes of one message from a client",
     [](O& o, N n, V v) { return AtLeast(n, v, 4096, "at least 4096 bytes", o.maxMessage); }},
    {"--login-deadline", "SECONDS", "10", "to log in, a TLS handshake included",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "at least 1 second", o.loginDeadline); }},
    {"--max-unauthenticated-per-address", "N", "8",
     "connections that have sent nothing, per address (an IPv6 /64)",
     [](O& o, N n, V v) {
       return AtLeast(n, v, 1, "a positive number", o.maxUnauthenticatedPerAddress);
     }},
    {"--reserve-for-members", "N", nullptr,
     "connections kept for members who have logged in (default a tenth of --max-connections)",
     [](O& o, N n, V v) {
       // Parsed into a local so the optional gets a value only when parsing succeeds. While it
       // stays empty, ReserveForMembers uses a tenth of --max-connections.
       std::size_t reserve = 0;
       auto r = AtLeast(n, v, 0, "a number from 0 up", reserve);
       if (r) o.reserveForMembers = reserve;
       return r;
     }},
    {"--throttle-after", "N", "5", "failed logins in a row before each attempt waits",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.throttleAfter); }},
    {"--throttle-max", "SECONDS", "60", "the longest wait after failed logins",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "at least 1 second", o.throttleMax); }},
    {"--password-queue", "N", "1000", "password checks waiting, in all",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.passwordQueue); }},
    {"--login-queue-per-address", "N", "500", "password checks waiting from one address",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.loginQueuePerAddress); }},
    {"--store-queue", "N", "4096", "database calls waiting",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.storeQueue); }},
    {"--max-rooms", "N", "500", "rooms in all",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "a positive number", o.roomLimits.total); }},
    {"--max-rooms-per-member", "N", "10", "rooms one member may have made",
     [](O& o, N n, V v) { return AtLeast(n, v, 0, "a number from 0 up", o.roomLimits.perMember); }},
    {"--log-level", "error|warn|info|debug", "info", "how much the operator's log says",
     [](O& o, N, V v) -> Result<void> {
       auto level = ParseLogLevel(v);
       if (!level) return Fail("--log-level is one of error, warn, info, debug");
       o.logLevel = *level;
       return {};
     }},
    {"--tls-port", "PORT", "1025", "the TLS port (needs --tls-cert and --tls-key)",
     [](O& o, N n, V v) { return Port(n, v, o.tlsPort); }},
    {"--tls-cert", "FILE", nullptr, "the certificate chain (PEM)",
     [](O& o, N n, V v) { return Text(n, v, o.tlsCert); }},
    {"--tls-key", "FILE", nullptr, "the certificate's key (PEM)",
     [](O& o, N n, V v) { return Text(n, v, o.tlsKey); }},
    {"--http-port", "PORT", nullptr, "serves the sign-up page and the downloads on this port",
     [](O& o, N n, V v) {
       // Giving an HTTP port is what turns the web front on. o.http is set only when the port
       // parses.
       auto r = Port(n, v, o.httpOptions.port);
       if (r) o.http = true;
       return r;
     }},
    {"--http-bind", "ADDR", nullptr, "the web front's address (default the --bind address)",
     [](O& o, N n, V v) { return Text(n, v, o.httpOptions.bind); }},
    {"--signup", "open|off", "open", "whether the sign-up page takes new members",
     [](O& o, N, V v) -> Result<void> {
       if (v != "open" && v != "off") return Fail("--signup is open or off");
       o.httpOptions.signupOpen = v == "open";
       return {};
     }},
    {"--downloads", "DIR", nullptr, "the files served as /natterly/FILE",
     [](O& o, N n, V v) { return Text(n, v, o.httpOptions.downloads); }},
    {"--http-deadline", "SECONDS", "10", "to send one HTTP request, and to take each piece",
     [](O& o, N n, V v) { return AtLeast(n, v, 1, "at least 1 second", o.httpOptions.deadline); }},
    {"--http-max-connections", "N", "256", "HTTP connections open at once",
     [](O& o, N n, V v) {
       return AtLeast(n, v, 1, "a positive number", o.httpOptions.maxConnections);
     }},
    {"--http-max-per-address", "N", "16", "HTTP connections open from one address",
     [](O& o, N n, V v) {
       return AtLeast(n, v, 1, "a positive number", o.httpOptions.maxPerAddress);
     }},
    {"--trust-forwarded-for", "ADDR,...", nullptr,
     "reverse proxies whose X-Forwarded-For names the client",
     [](O& o, N n, V v) { return Addresses(n, v, true, o.httpOptions.trustForwardedFor); }},
    {"--trust-proxy", "ADDR,...", nullptr,
     "load balancers whose connections begin with a PROXY line",
     [](O& o, N n, V v) { return Addresses(n, v, false, o.trustedProxies); }},
    {"--bus", "nats://HOST:PORT", nullptr, "the bus shared with the other servers",
     [](O& o, N, V v) -> Result<void> {
       // Only the scheme is checked here; the host and port are not.
       if (v.rfind("nats://", 0) != 0 && v.rfind("tls://", 0) != 0)
         return Fail("--bus takes a NATS URL, nats://HOST:PORT");
       o.bus = v;
       return {};
     }},
    {"--bus-credentials", "FILE", nullptr, "holds USER:PASSWORD or a token for the bus",
     [](O& o, N n, V v) { return Text(n, v, o.busCredentialsFile); }},
    {"--node", "NAME", nullptr, "this server's name on the bus (default HOSTNAME:PORT)",
     [](O& o, N, V v) -> Result<void> {
       if (!IsPlainWord(v)) return Fail("--node needs a name without blanks or control characters");
       o.node = v;
       return {};
     }},
};

// These options are refused unless --http-port is also given.
const char* const kHttpOnly[] = {"--http-bind",
                                 "--signup",
                                 "--downloads",
                                 "--http-deadline",
                                 "--http-max-connections",
                                 "--http-max-per-address",
                                 "--trust-forwarded-for"};

}  // namespace

const std::vector<ServeOption>& ServeOptionTable() { return kTable; }

ServeOptions::ServeOptions() {
  for (const auto& row : kTable)
    if (row.byDefault && !row.apply(*this, row.name, row.byDefault)) {
      std::fprintf(stderr, "natterly-server: the default of %s does not parse\n", row.name);
      std::abort();
    }
  httpOptions.bind.clear();  // the chat's: HttpFrontOptions
}

std::size_t ReserveForMembers(const ServeOptions& options) {
  // With no explicit reserve, 1000 connections keep 100 for members, and 9 keep 0.
  return options.reserveForMembers.value_or(options.maxConnections / 10);
}

HttpOptions HttpFrontOptions(const ServeOptions& options) {
  HttpOptions http = options.httpOptions;
  if (http.bind.empty()) http.bind = options.bind;
  return http;
}

Result<ServeOptions> ParseServeOptions(
    const std::vector<std::pair<std::string, std::string>>& given) {
  // One entry per name, so an option given twice keeps its last value. An unknown name fails
  // before any value is applied.
  Given last;
  for (const auto& [name, value] : given) {
    const std::string& asked = name;  // a lambda may not capture a structured binding in clang
    if (std::none_of(kTable.begin(), kTable.end(),
                     [&](const ServeOption& row) { return asked == row.name; }))
      return Fail("unknown option " + name);
    last[name] = value;
  }
  ServeOptions o;
  // Values are applied in table order, not in the order given.
  for (const auto& row : kTable)
    if (auto v = last.find(row.name); v != last.end())
      if (auto r = row.apply(o, row.name, v->second); !r) return Fail(r.error());
  auto has = [&](const char* name) { return last.count(name) > 0; };
  // Only an explicit reserve needs this check. The default tenth is always below a max of at least
  // 1.
  if (o.reserveForMembers && *o.reserveForMembers >= o.maxConnections)
    return Fail("--reserve-for-members must leave room below --max-connections");
  if (o.tlsCert.empty() != o.tlsKey.empty()) return Fail("--tls-cert and --tls-key go together");
  // Checks whether --tls-port was given rather than its value, since tlsPort always has a default.
  if (has("--tls-port") && o.tlsCert.empty())
    return Fail("--tls-port needs --tls-cert and --tls-key");
  // has serves directly as the predicate over the option names in kHttpOnly.
  if (!o.http && std::any_of(std::begin(kHttpOnly), std::end(kHttpOnly), has))
    return Fail("--http-bind, --signup, --downloads and the other HTTP options need --http-port");
  if (has("--bus-credentials") && o.bus.empty()) return Fail("--bus-credentials needs --bus");
  if (has("--node") && o.bus.empty()) return Fail("--node needs --bus");
  return o;
}

std::string ServeOptionsHelp() {
  std::string out;
  for (const auto& row : kTable) {
    std::string head = std::string("        ") + row.name + " " + row.shown;
    // The name and argument are padded to 50 columns. A longer head moves the help to the next
    // line, indented 50 spaces.
    if (head.size() < 50)
      head.resize(50, ' ');
    else
      head += "\n" + std::string(50, ' ');
    out += head + row.help;
    if (row.byDefault) out += std::string(" [") + row.byDefault + "]";
    out += "\n";
  }
  return out;
}
