#include "server/serve.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "server/base/asio.h"
#include "server/base/log.h"
#include "server/chat/password.h"
#include "server/chat_server.h"
#include "server/store/store.h"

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
std::optional<std::string> ReadCredentials(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  if (line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int Serve(const ServeOptions& options) {
  std::string busCredentials;
  if (!options.busCredentialsFile.empty()) {
    auto read = ReadCredentials(options.busCredentialsFile);
    if (!read) {
      std::fprintf(stderr, "natterly-server: cannot read the bus credentials from %s\n",
                   options.busCredentialsFile.c_str());
      return 1;
    }
    busCredentials = std::move(*read);
  }
  SetLogLevel(options.logLevel);
  RaiseDescriptorLimit();
  if (!InitPasswords()) {
    std::fprintf(stderr, "natterly-server: libsodium cannot start\n");
    return 1;
  }
  auto opened = OpenStore(options.db);
  if (!opened) {
    std::fprintf(stderr, "natterly-server: %s\n", opened.error().c_str());
    return 1;
  }
  std::unique_ptr<Store> store = std::move(opened).value();
  {
    asio::io_context io(1);
    ChatServer server(io, *store, options, std::move(busCredentials));
    if (!server.Listen()) return 1;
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
    if (!server.JoinCluster() || !server.StartHttp()) return 1;
    io.run();
  }
  store.reset();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return 0;
}
