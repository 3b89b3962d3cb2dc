#pragma once
// The community's front door on the web, beside the chat port: the sign-up page and the
// client downloads, served with Boost.Beast on the chat server's own io_context. Nothing here
// blocks or waits on another thread: a sign-up's password is hashed on the server's bounded
// password pool and its member added through the server, both answering on this thread.
//
// Every resource a visitor can make it spend is bounded: the bytes of a request's head and
// body, the time to send one request and to take each piece of an answer, the connections of
// one address and of all, the ranges of a download (one), the memory of a download (one
// chunk), and the addresses and form tokens remembered for the hourly limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/asio.h"
#include "server/base/result.h"
#include "server/store/store.h"

struct HttpOptions {
  std::string bind = "127.0.0.1";
  unsigned short port = 8080;
  bool signupOpen = true;
  std::string downloads;              // the folder of /natterly/<file>; none when empty
  int signupsPerHour = 5;             // per address
  int attemptsPerHour = 30;           // well-formed posts of the form, per address
  std::size_t largestBody = 16384;    // bytes of a request body
  std::size_t largestHead = 8192;     // bytes of the request line and headers together
  std::chrono::seconds deadline{10};  // to send one whole request; to take each chunk
  std::size_t maxConnections = 256;   // open at once, from everyone
  std::size_t maxPerAddress = 16;     // open at once from one address (an IPv6 /64)
  std::size_t requestsPerConnection = 100;
  std::size_t rememberedAddresses = 10000;  // for the hourly limits; beyond, sign-up waits
  std::size_t rememberedTokens = 65536;     // spent form tokens, so none is taken twice
  // Proxies whose X-Forwarded-For names the client; no other peer's is believed.
  std::vector<std::string> trustForwardedFor;

  bool operator==(const HttpOptions&) const = default;
};

class HttpFront {
 public:
  // A password's hash from the password pool; `busy` when the pool refused the work.
  struct Hashed {
    bool busy = false;
    std::string hash;  // empty when hashing failed
  };
  using HashPassword = std::function<void(std::string password, std::function<void(Hashed)> done)>;
  enum class Added { Yes, Taken, Failed };
  using AddMember = std::function<void(MemberRecord member, std::function<void(Added)> done)>;

  // Both callbacks answer later, on `io`'s thread.
  HttpFront(asio::io_context& io, HttpOptions options, HashPassword hash, AddMember add);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and starts serving; fails naming the address and port it could not listen on.
  Result<void> Start();
  // Closes the listener and every connection.
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The parts of a request the front reads, each a pure function of the bytes received (the
// fuzz target feeds them raw requests).
namespace http_request {

// The fields of an application/x-www-form-urlencoded body; nullopt when it is not one (a
// bad escape, a field twice, more than a handful of fields).
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// One byte range of a file of `size` bytes, from a Range header.
struct Range {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0, last = 0;  // inclusive, when Part
};
// Anything but a single well-formed byte range gets the whole file.
Range ParseRange(std::string_view header, std::uint64_t size);

// The value of one cookie in a Cookie header; empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

// The client a trusted proxy names: the last address of its X-Forwarded-For; empty when that
// is not an IP address.
std::string ForwardedClient(std::string_view header);

// Runs `bytes` through the front's request parser with its limits and checks; the status it
// would refuse the request with, or 0 when it would serve it (or needs more bytes).
int Screen(std::string_view bytes, const HttpOptions& options);

}  // namespace http_request
