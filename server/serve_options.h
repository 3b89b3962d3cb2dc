#pragma once
// What `serve` is told: the listeners, the limits, the database, the bus.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/log.h"
#include "server/base/result.h"
#include "server/chat/rules.h"
#include "server/web/http_front.h"

// Every option of `serve` is a row of one table (ServeOptionTable): its name, its default,
// its help and how its value is read. The defaults of a ServeOptions are that table's, so a
// ServeOptions made in code is the server an empty command line starts.
struct ServeOptions {
  ServeOptions();
  bool operator==(const ServeOptions&) const = default;

  std::string bind;
  unsigned short port = 0;
  std::string minVersion;
  std::string newest;              // the version offered to old clients; the minimum when empty
  std::string db = "natterly.db";  // --db or --store, which every command takes
  std::size_t maxConnections = 0;
  std::size_t maxBacklog = 0;  // bytes waiting for one client before it is dropped
  std::size_t maxMessage = 0;  // bytes of one message from a client
  // Connections that have not logged in: closed after the deadline, at most this many per
  // address, and never in the share of maxConnections kept for members who have (a tenth
  // unless given: ReserveForMembers).
  std::chrono::seconds loginDeadline{0};
  std::size_t maxUnauthenticatedPerAddress = 0;
  std::optional<std::size_t> reserveForMembers;
  // Failed logins in a row before each attempt must wait, and the longest wait.
  int throttleAfter = 0;
  std::chrono::seconds throttleMax{0};
  // Password checks waiting or running, in all and from one address; more are refused at once.
  // A crowd behind one address (a campus's NAT) logs in at once.
  std::size_t passwordQueue = 0;
  std::size_t loginQueuePerAddress = 0;
  RoomLimits roomLimits;  // rooms in all, and rooms one member may create
  // Database calls waiting or running; more are refused. A connection waits for its call
  // before it is read again, so this is met only when the database falls behind.
  std::size_t storeQueue = 0;
  LogLevel logLevel = LogLevel::Info;
  // TLS on a second port, when a certificate and its key are given (PEM files).
  unsigned short tlsPort = 0;
  std::string tlsCert;
  std::string tlsKey;
  // The sign-up page and the downloads on an HTTP port of their own; none unless asked for.
  // Its bind address is the chat's unless given (HttpFrontOptions).
  bool http = false;
  HttpOptions httpOptions;
  // Connections from these addresses (a load balancer's) begin with a PROXY protocol line
  // naming the client's own address.
  std::vector<std::string> trustedProxies;
  // One server of several sharing the database: the bus they talk on (nats://HOST:PORT)
  // and this one's name among them (HOST:PORT of its listener when empty).
  std::string bus;
  std::string busCredentialsFile;  // holds "USER:PASSWORD" or a token, one line
  std::string node;
};

// The share of the connections kept for members who have logged in.
std::size_t ReserveForMembers(const ServeOptions& options);
// The web front's options, its bind address resolved.
HttpOptions HttpFrontOptions(const ServeOptions& options);

struct ServeOption {
  const char* name;       // as given on the command line: "--port"
  const char* shown;      // what the help shows for its value: "N", "FILE"
  const char* byDefault;  // the value taken when it is not given; none when null
  const char* help;
  Result<void> (*apply)(ServeOptions& options, std::string_view name, const std::string& value);
};

const std::vector<ServeOption>& ServeOptionTable();

// The options given (name, value; a later one of a name wins) over the table's defaults, with
// the rules between options checked. The error names the option at fault.
Result<ServeOptions> ParseServeOptions(
    const std::vector<std::pair<std::string, std::string>>& given);

// One line per option, for the command line's help.
std::string ServeOptionsHelp();
