#include "server/serve.h"

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "server/base/asio.h"
#include "server/base/log.h"
#include "server/base/result.h"
#include "server/chat/password.h"
#include "server/chat_server.h"
#include "server/store/open_store.h"

namespace {

// Clients that do not take their goodbye by then are left.
constexpr auto kGoodbyeWithin = std::chrono::seconds(3);

// A service manager starts us with a low soft limit and a higher hard one; the soft one bounds how
// many clients can be held, so take all that is allowed.
void RaiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max) return;
  const rlim_t was = r.rlim_cur;
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) == 0) return;
  r.rlim_cur = 1u << 20;  // an unlimited hard limit: the kernel's usual ceiling
  if (r.rlim_cur > was && ::setrlimit(RLIMIT_NOFILE, &r) == 0) return;
  std::fprintf(stderr, "natterly-server: cannot raise the descriptor limit from %llu\n",
               static_cast<unsigned long long>(was));
}

// The bus credentials' one line.
Result<std::string> ReadCredentials(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return Fail("cannot read the bus credentials from " + file + ": " + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line) || line.empty() || line == "\r")
    return Fail("cannot read the bus credentials from " + file + ": its first line is empty");
  if (line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<void> Serve(const ServeOptions& options) {
  std::string busCredentials;
  if (!options.busCredentialsFile.empty()) {
    auto read = ReadCredentials(options.busCredentialsFile);
    if (!read) return Fail(read.error());
    busCredentials = std::move(read).value();
  }
  SetLogLevel(options.logLevel);
  RaiseDescriptorLimit();
  if (!InitPasswords()) return Fail("libsodium cannot start");
  auto opened = OpenStore(options.db);
  if (!opened) return Fail(opened.error());
  std::unique_ptr<Store> store = std::move(opened).value();
  {
    asio::io_context io(1);
    ChatServer server(io, *store, options, std::move(busCredentials));
    if (auto listening = server.Listen(); !listening) return listening;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer goodbye(io);
    signals.async_wait([&](const asio::error_code& e, int) {
      if (e) return;
      server.Shutdown([&io] { io.stop(); });
      goodbye.expires_after(kGoodbyeWithin);
      goodbye.async_wait([&io](const asio::error_code& e) {
        if (!e) io.stop();
      });
    });
    if (auto joined = server.JoinCluster(); !joined) return joined;
    if (auto web = server.StartHttp(); !web) return web;
    io.run();
  }
  store.reset();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return Done();
}
