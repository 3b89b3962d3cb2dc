// Load tool for natterly-server (not a timed test), two phases on loopback:
// - relay: N members in one room, each sending M lines; reports lines delivered per second,
//   the 50th and 99th percentile relay latency, and the server's peak memory.
// - entry: N members signed in enter one room at once; reports the member-list bytes ("RM")
//   all of them received, per entry and in total, until each holds the full list.
//
//   server_load [--clients 100,500] [--lines 10] [--rate 500] [--entry 100,500]
//               [--only relay|entry] [--server PATH]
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

// Members m0.. with the password "load" and one general room; the room's ID.
long long AddMembersAndRoom(const ServerProcess& server, int members) {
  InitPasswords();
  Store store;
  if (!store.Open(server.db())) throw std::runtime_error(store.error());
  const std::string hash = HashPassword("load", HashCost::kMinimal);
  for (int i = 0; i < members; ++i) {
    MemberRecord m;
    m.code = "m" + std::to_string(i);
    m.name = "Member " + std::to_string(i);
    m.passwordHash = hash;
    if (!store.AddMember(m)) throw std::runtime_error(store.error());
  }
  RoomRecord r;
  r.name = "Load";
  return store.AddRoom(r);
}

// Connects client `index` without blocking its reads, watched by `ep`, and sends its login.
void ConnectAndLogIn(Client& c, int index, unsigned short port, int ep) {
  c.code = "m" + std::to_string(index);
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect failed for client " + std::to_string(index));
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = static_cast<unsigned>(index);
  ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  SendAll(c.fd, JoinOutbound({"LI", c.code, "load", "1.8"}));
}

// Reads what the client has and hands each whole record on, with its size in bytes; false
// once the server has closed the connection.
template <typename OnRecord>
bool ReadRecords(Client& c, char* buf, std::size_t size, OnRecord onRecord) {
  bool open = true;
  for (;;) {
    ssize_t got = ::recv(c.fd, buf, size, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      open = false;
      break;
    }
    if (got < 0) break;
    c.in.append(buf, static_cast<std::size_t>(got));
  }
  std::size_t from = 0, end;
  while ((end = c.in.find(kRecordEnd, from)) != std::string::npos) {
    ComType f;
    SplitFields(c.in.substr(from, end - from), f);
    onRecord(f, end - from + 1);
    from = end + 1;
  }
  c.in.erase(0, from);
  return open;
}

Result RunOnce(const std::string& serverPath, int clients, int lines, double rate) {
  ServerProcess server(serverPath);
  const long long room = AddMembersAndRoom(server, clients);
  server.Start({"--max-connections", std::to_string(clients + 16)});
  const std::string roomId = std::to_string(room);

  int ep = ::epoll_create1(0);
  std::vector<Client> cs(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i)
    ConnectAndLogIn(cs[static_cast<std::size_t>(i)], i, server.port(), ep);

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
      if (!ReadRecords(c, buf, sizeof buf, [&](const ComType& f, std::size_t) { handle(c, f); })) {
        if (!c.closed) ++res.disconnects;
        c.closed = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      }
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

struct EntryResult {
  long long listBytes = 0;  // "RM" records received by all members, whole records
  long long lists = 0;
  double seconds = 0;  // from the first entry until every member held the full list
  int holdingFull = 0;
  int disconnects = 0;
};

// Rows in a list payload.
std::size_t RowCount(const std::string& payload) {
  std::size_t rows = 0;
  int p = 1;
  for (std::string row; NextToken(payload, kRowSep, p, row);)
    if (!row.empty()) ++rows;
  return rows;
}

EntryResult RunEntry(const std::string& serverPath, int members) {
  ServerProcess server(serverPath);
  const long long room = AddMembersAndRoom(server, members);
  server.Start({"--max-connections", std::to_string(members + 16)});
  const std::string roomId = std::to_string(room);

  int ep = ::epoll_create1(0);
  std::vector<Client> cs(static_cast<std::size_t>(members));
  std::vector<std::size_t> lastRows(cs.size(), 0);
  EntryResult res;
  char buf[65536];
  epoll_event events[256];
  bool entering = false;
  int next = 0, loggingIn = 0, loggedIn = 0, holdingFull = 0;
  Clock::time_point start{}, allFull{}, lastList{};
  auto handle = [&](std::size_t i, const ComType& f, std::size_t bytes) {
    if (f.empty()) return;
    if (f[0] == "LI" && f.size() > 1) {
      if (f[1] != "OK") throw std::runtime_error(cs[i].code + " could not log in");
      cs[i].loggedIn = true;
      --loggingIn;
      ++loggedIn;
    } else if (f[0] == "RM" && f.size() > 1 && entering) {
      res.listBytes += static_cast<long long>(bytes);
      ++res.lists;
      lastList = Clock::now();
      const std::size_t rows = RowCount(f[1]);
      const auto full = static_cast<std::size_t>(members);
      if (lastRows[i] == full && rows != full) --holdingFull;
      if (lastRows[i] != full && rows == full) ++holdingFull;
      lastRows[i] = rows;
      if (holdingFull == members && allFull == Clock::time_point{}) allFull = lastList;
    }
  };
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (Clock::now() < deadline) {
    // A few logins at a time: a server may bound the connections that have not logged in.
    while (!entering && loggingIn < 8 && next < members) {
      ConnectAndLogIn(cs[static_cast<std::size_t>(next)], next, server.port(), ep);
      ++next;
      ++loggingIn;
    }
    if (!entering && loggedIn == members) {
      entering = true;
      start = Clock::now();
      for (Client& c : cs) SendAll(c.fd, JoinOutbound({"RE", c.code, roomId}));
    }
    // Done when everyone holds the full list, or was cut off, and no list has come for a
    // second since.
    if (entering && Clock::now() - lastList > std::chrono::seconds(1) &&
        std::all_of(cs.begin(), cs.end(), [&](const Client& c) {
          return c.closed || lastRows[static_cast<std::size_t>(&c - cs.data())] ==
                                 static_cast<std::size_t>(members);
        }))
      break;
    int n = ::epoll_wait(ep, events, 256, 50);
    for (int k = 0; k < n; ++k) {
      const std::size_t i = events[k].data.u32;
      Client& c = cs[i];
      if (!ReadRecords(c, buf, sizeof buf,
                       [&](const ComType& f, std::size_t bytes) { handle(i, f, bytes); })) {
        if (!c.closed) ++res.disconnects;
        c.closed = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      }
    }
  }
  res.holdingFull = holdingFull;
  if (allFull != Clock::time_point{})
    res.seconds = std::chrono::duration<double>(allFull - start).count();
  for (auto& c : cs)
    if (c.fd >= 0) ::close(c.fd);
  ::close(ep);
  if (loggedIn < members)
    std::fprintf(stderr, "only %d of %d members logged in\n", loggedIn, members);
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
  std::vector<int> entryCounts = {100, 500};
  std::string only;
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
    auto numbers = [&]() {
      std::vector<int> out;
      std::stringstream list(value());
      for (std::string n; std::getline(list, n, ',');) out.push_back(std::stoi(n));
      return out;
    };
    if (a == "--clients") {
      counts = numbers();
    } else if (a == "--entry") {
      entryCounts = numbers();
    } else if (a == "--only") {
      only = value();
    } else if (a == "--lines") {
      lines = std::stoi(value());
    } else if (a == "--rate") {
      rate = std::stod(value());
    } else if (a == "--server") {
      serverPath = value();
    } else {
      std::fprintf(stderr,
                   "usage: server_load [--clients 100,500] [--lines 10] [--rate 500] "
                   "[--entry 100,500] [--only relay|entry] [--server PATH]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (only == "entry") counts.clear();
  if (only == "relay") entryCounts.clear();
  int status = 0;
  if (!counts.empty())
    std::printf("%8s %7s %12s %12s %10s %12s %9s %9s %11s %11s\n", "clients", "lines", "delivered",
                "expected", "seconds", "lines/s", "p50 ms", "p99 ms", "peak KiB", "disconnects");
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
  if (!entryCounts.empty())
    std::printf("\n%8s %14s %16s %8s %10s %14s %11s\n", "entering", "list bytes",
                "list bytes/entry", "lists", "lists/each", "seconds to all", "disconnects");
  for (int n : entryCounts) {
    try {
      EntryResult r = RunEntry(serverPath, n);
      std::printf("%8d %14lld %16.0f %8lld %10.1f %14.2f %11d\n", n, r.listBytes,
                  static_cast<double>(r.listBytes) / n, r.lists, static_cast<double>(r.lists) / n,
                  r.seconds, r.disconnects);
      std::fflush(stdout);
      if (r.holdingFull != n) {
        std::fprintf(stderr, "%d entering: only %d hold the full list\n", n, r.holdingFull);
        status = 1;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%d entering: %s\n", n, e.what());
      status = 1;
    }
  }
  return status;
}
