// Load tool for natterly-server (not a timed test): N members in one room on loopback, each
// sending M lines; reports lines delivered per second, the 50th and 99th percentile relay
// latency, and the server's peak memory.
//
//   server_load [--clients 100,500] [--lines 10] [--rate 500] [--server PATH]
//
// --rate is lines per second from all clients together (0: each sends all its lines at
// once). Members get minimal-cost password hashes, as throwaway members of a load run.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "net/codec.h"
#include "server/password.h"
#include "server/store.h"
#include "support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Client {
  int fd = -1;
  std::string code;
  std::string in;
  int sent = 0;
  bool loggedIn = false, entered = false, closed = false;
};

struct Result {
  long long delivered = 0, expected = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
  long peakKb = 0;
  int disconnects = 0;
};

long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

Result RunOnce(const std::string& serverPath, int clients, int lines, double rate) {
  ServerProcess server(serverPath);
  long long room = 0;
  {
    InitPasswords();
    Store store;
    if (!store.Open(server.db())) throw std::runtime_error(store.error());
    const std::string hash = HashPassword("load", HashCost::kMinimal);
    for (int i = 0; i < clients; ++i) {
      MemberRecord m;
      m.code = "m" + std::to_string(i);
      m.name = "Member " + std::to_string(i);
      m.passwordHash = hash;
      if (!store.AddMember(m)) throw std::runtime_error(store.error());
    }
    RoomRecord r;
    r.name = "Load";
    room = store.AddRoom(r);
  }
  server.Start({"--max-connections", std::to_string(clients + 16)});
  const std::string roomId = std::to_string(room);

  int ep = ::epoll_create1(0);
  std::vector<Client> cs(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    Client& c = cs[static_cast<std::size_t>(i)];
    c.code = "m" + std::to_string(i);
    c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port());
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed for client " + std::to_string(i));
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<unsigned>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    SendAll(c.fd, JoinOutbound({"LI", c.code, "load", "1.8"}));
  }

  Result res;
  res.expected = static_cast<long long>(clients) * lines * clients;
  int loggedIn = 0, entered = 0;
  const long long total = static_cast<long long>(clients) * lines;
  long long sentTotal = 0;
  Clock::time_point start{}, deadline = Clock::now() + std::chrono::seconds(120);
  char buf[65536];
  epoll_event events[256];

  auto handle = [&](Client& c, const ComType& f) {
    if (f.empty()) return;
    if (f[0] == "LI" && f.size() > 1 && f[1] == "OK" && !c.loggedIn) {
      c.loggedIn = true;
      ++loggedIn;
      SendAll(c.fd, JoinOutbound({"RE", c.code, roomId}));
    } else if (f[0] == "RE" && f.size() > 1 && f[1] == "OK" && !c.entered) {
      c.entered = true;
      ++entered;
    } else if (f[0] == "ME" && f.size() >= 7) {
      const auto colon = f[6].rfind(':');
      if (colon == std::string::npos) return;
      const long long sentAt = std::stoll(f[6].substr(colon + 1));
      res.latenciesMs.push_back(static_cast<double>(NowNs() - sentAt) / 1e6);
      ++res.delivered;
    }
  };

  while (Clock::now() < deadline && res.delivered < res.expected) {
    // Send what is due once everyone is in the room.
    if (entered == clients) {
      if (start == Clock::time_point{}) start = Clock::now();
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const long long due =
          rate <= 0 ? total
                    : std::min<long long>(total, static_cast<long long>(elapsed * rate) + 1);
      while (sentTotal < due) {
        Client& c = cs[static_cast<std::size_t>(sentTotal % clients)];
        if (!c.closed)
          SendAll(c.fd, JoinOutbound({"ME", c.code, roomId, "0", "0",
                                      c.code + ":" + std::to_string(c.sent++) + ":" +
                                          std::to_string(NowNs()),
                                      ""}));
        ++sentTotal;
      }
    }
    int n = ::epoll_wait(ep, events, 256, 5);
    for (int k = 0; k < n; ++k) {
      Client& c = cs[events[k].data.u32];
      for (;;) {
        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          if (!c.closed) ++res.disconnects;
          c.closed = true;
          ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          break;
        }
        if (got < 0) break;
        c.in.append(buf, static_cast<std::size_t>(got));
      }
      std::size_t from = 0, end;
      while ((end = c.in.find(kRecordEnd, from)) != std::string::npos) {
        ComType f;
        SplitFields(c.in.substr(from, end - from), f);
        handle(c, f);
        from = end + 1;
      }
      c.in.erase(0, from);
    }
  }
  res.seconds = start == Clock::time_point{}
                    ? 0
                    : std::chrono::duration<double>(Clock::now() - start).count();
  res.peakKb = PeakMemoryKb(server.pid());
  for (auto& c : cs) ::close(c.fd);
  ::close(ep);
  if (entered < clients)
    std::fprintf(stderr, "only %d of %d clients logged in, %d entered the room\n", loggedIn,
                 clients, entered);
  server.Stop();
  return res;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {100, 500};
  int lines = 10;
  double rate = 500;
#ifdef NATTERLY_SERVER_PATH
  std::string serverPath = NATTERLY_SERVER_PATH;
#else
  std::string serverPath = "natterly-server";
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--clients") {
      counts.clear();
      std::stringstream list(value());
      for (std::string n; std::getline(list, n, ',');) counts.push_back(std::stoi(n));
    } else if (a == "--lines") {
      lines = std::stoi(value());
    } else if (a == "--rate") {
      rate = std::stod(value());
    } else if (a == "--server") {
      serverPath = value();
    } else {
      std::fprintf(
          stderr,
          "usage: server_load [--clients 100,500] [--lines 10] [--rate 500] [--server PATH]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  std::printf("%8s %7s %12s %12s %10s %12s %9s %9s %11s %11s\n", "clients", "lines", "delivered",
              "expected", "seconds", "lines/s", "p50 ms", "p99 ms", "peak KiB", "disconnects");
  int status = 0;
  for (int n : counts) {
    try {
      Result r = RunOnce(serverPath, n, lines, rate);
      std::printf("%8d %7d %12lld %12lld %10.2f %12.0f %9.2f %9.2f %11ld %11d\n", n, lines,
                  r.delivered, r.expected, r.seconds,
                  r.seconds > 0 ? static_cast<double>(r.delivered) / r.seconds : 0.0,
                  Percentile(r.latenciesMs, 0.50), Percentile(r.latenciesMs, 0.99), r.peakKb,
                  r.disconnects);
      std::fflush(stdout);
      if (r.delivered != r.expected) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%d clients: %s\n", n, e.what());
      status = 1;
    }
  }
  return status;
}
