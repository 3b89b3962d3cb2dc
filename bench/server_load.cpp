// Load tool for natterly-server (not a timed test), three phases on loopback:
// - relay: N members in one room, each sending M lines; reports lines delivered per second,
//   the 50th and 99th percentile relay latency, the server's peak memory and the CPU time it
//   spent per delivered line while the lines ran (steadier than the rate on a shared machine).
// - entry: N members signed in enter one room at once; reports the member-list bytes ("RM")
//   all of them received, per entry and in total, until each holds the full list.
// - hostile: honest members log in one after another from their own addresses, first on a
//   quiet server, then beside 1,000 idle connections that never log in and 40 connections
//   guessing passwords as fast as they are answered (other loopback addresses stand for
//   other hosts); reports honest logins answered OK, refused and unanswered within the
//   client's 3 s, their p50/p99 latency, and guesses answered per second.
// - attack: 50 members log in at once, each from its own address, and talk, first on a quiet
//   server, then while attackers who never log in run together: connections sending "RM"
//   glued over and over, slow and idle HTTP connections to the web front, and silent TLS
//   connections; reports login p50/p99 and line p99 beside the quiet server's. The server
//   runs with 1,024 descriptors, as a service with a common default would; --flood-bytes
//   is the size of each glued send.
// - crowd: 500 members behind one address (a campus NAT) log in at once, each waiting for
//   its answer only as long as the client does (3.5 s); reports how many got in on the first
//   try, how many were refused or went unanswered, and the p99 from "LI" to answer.
//
// - cluster: the relay again, against one server as above and against N servers sharing
//   PostgreSQL and a NATS bus behind HAProxy (packaging/cluster/haproxy.cfg), the members
//   spread over them; adds the CPU time every process spent per delivered line, so that what
//   crossing the bus costs shows apart from the machine's cores being shared.
//
//   server_load [--clients 100,500] [--lines 10] [--rate 500] [--line-bytes N] [--entry 100,500]
//               [--honest 50] [--nodes 0,1,3] [--direct] [--cluster-clients 150]
//               [--attack 50] [--flood-bytes 49152] [--crowd 500]
//               [--only relay|entry|hostile|attack|crowd|cluster] [--server PATH]
//               [--irc [127.0.0.1:]PORT [--irc-pid PID]]
//
// --nodes lists the cluster runs: 0 is one server alone (no bus, no proxy), N the servers
// on the bus behind HAProxy (with --direct: each member connected to a server itself, the
// members spread evenly, no proxy).
//
// --irc runs the relay alone, against an IRC server already listening on that loopback port
// (bench/fanout_vs_ircd.sh starts one): the members register, join one channel and talk
// there, measured as against ours. IRC gives a line back to everyone but its sender.
//
// --rate is lines per second from all clients together (0: each sends all its lines at
// once); --line-bytes pads each line's text to that size. Members get minimal-cost password hashes,
// as throwaway members of a load run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "protocol/codec.h"
#include "server/chat/password.h"
#include "server/store/open_store.h"
#include "server/store/sqlite_store.h"
#include "support/child_process.h"
#include "support/postgres_process.h"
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
  long long loginSentNs = 0;
  bool loggedIn = false, entered = false, closed = false;
};

struct LoadResult {
  long long delivered = 0, expected = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
  std::vector<double> loginMs;  // from "LI" to its "OK"
  int notIn = 0;                // members who never got into the room
  long peakKb = 0;
  int disconnects = 0;
  double serverCpuMs = -1;  // while the lines ran; -1 when not known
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

// Members m0.. with the password "load" and one general room, in the database at
// `location` (a SQLite file or a PostgreSQL URL); the room's ID. Hashes at the interactive
// cost where logins are what is measured.
long long AddMembersAndRoom(const std::string& location, int members,
                            HashCost cost = HashCost::Minimal) {
  InitPasswords();
  auto opened = OpenStore(location);
  if (!opened) throw std::runtime_error(opened.error());
  Store& store = **opened;
  const std::string hash = HashPassword("load", cost);
  for (int i = 0; i < members; ++i) {
    MemberRecord m;
    m.code = "m" + std::to_string(i);
    m.name = "Member " + std::to_string(i);
    m.passwordHash = hash;
    if (auto added = store.AddMember(m); !added) throw std::runtime_error(added.error());
  }
  RoomRecord r;
  r.name = "Load";
  auto room = store.AddRoom(r);
  if (!room) throw std::runtime_error(room.error());
  return *room;
}

// Connects client `index` without blocking its reads, watched by `ep`, from a loopback
// address of its own.
void Connect(Client& c, int index, unsigned short port, int ep) {
  c.code = "m" + std::to_string(index);
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Each member from a host of its own, as in a real community (a server may bound the
  // connections of one address that have not logged in).
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100u * static_cast<unsigned>(1 + index / 250) +
                               static_cast<unsigned>(1 + index % 250));
  ::bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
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
}

void ConnectAndLogIn(Client& c, int index, unsigned short port, int ep) {
  Connect(c, index, port, ep);
  c.loginSentNs = NowNs();
  SendAll(c.fd, JoinOutbound({"LI", c.code, "load", "1.8"}));
}

// Reads what the client has and hands each whole record, up to `end` and without it, on;
// false once the server has closed the connection.
template <typename OnRecord>
bool ReadRaw(Client& c, char* buf, std::size_t size, char end, OnRecord onRecord) {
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
  const std::string_view in(c.in);
  std::size_t from = 0, at;
  while ((at = in.find(end, from)) != std::string_view::npos) {
    onRecord(in.substr(from, at - from));
    from = at + 1;
  }
  c.in.erase(0, from);
  return open;
}

// The same, each record split into its fields, with its size in bytes.
template <typename OnRecord>
bool ReadRecords(Client& c, char* buf, std::size_t size, OnRecord onRecord) {
  return ReadRaw(c, buf, size, kRecordEnd, [&](std::string_view record) {
    ComType f;
    SplitFields(std::string(record), f);
    onRecord(f, record.size() + 1);
  });
}

// What the relay says and hears in one protocol: ours, or IRC for a server to compare with.
// Both read a line's send time the same way, from its text's end, so that the two are
// measured alike.
class Dialect {
 public:
  enum class Heard { kNothing, kLoggedIn, kEntered, kLine, kPing };

  static Dialect Natterly(long long room) { return Dialect(false, std::to_string(room)); }
  static Dialect Irc() { return Dialect(true, "#load"); }

  char recordEnd() const { return irc_ ? '\n' : kRecordEnd; }
  // Whether a line comes back to its sender too.
  bool echoes() const { return !irc_; }

  std::string LogIn(const Client& c) const {
    return irc_ ? "NICK " + c.code + "\r\nUSER " + c.code + " 0 * :" + c.code + "\r\n"
                : JoinOutbound({"LI", c.code, "load", "1.8"});
  }
  std::string Enter(const Client& c) const {
    return irc_ ? "JOIN " + room_ + "\r\n" : JoinOutbound({"RE", c.code, room_});
  }
  std::string Line(const Client& c, const std::string& text) const {
    return irc_ ? "PRIVMSG " + room_ + " :" + text + "\r\n"
                : JoinOutbound({"ME", c.code, room_, "0", "0", text, ""});
  }
  // The answer to a server's ping, which `record` is.
  static std::string Pong(std::string_view record) {
    return "PONG" + std::string(record.substr(4)) + "\r\n";
  }

  Heard Classify(std::string_view record) const {
    if (irc_) {
      if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
      if (record.starts_with("PING")) return Heard::kPing;
      if (record.starts_with(':')) {
        const auto space = record.find(' ');
        record = space == std::string_view::npos ? std::string_view() : record.substr(space + 1);
      }
      if (record.starts_with("PRIVMSG ")) return Heard::kLine;
      if (record.starts_with("001 ")) return Heard::kLoggedIn;
      if (record.starts_with("366 ")) return Heard::kEntered;  // the end of the names
      return Heard::kNothing;
    }
    auto answered = [&](std::string_view code) {
      return record.starts_with(code) && record.size() > code.size() + 2 &&
             record.substr(code.size(), 3) == std::string{kFieldSep, 'O', 'K'} &&
             (record.size() == code.size() + 3 || record[code.size() + 3] == kFieldSep);
    };
    if (record.starts_with(std::string{'M', 'E', kFieldSep})) return Heard::kLine;
    if (answered("LI")) return Heard::kLoggedIn;
    if (answered("RE")) return Heard::kEntered;
    return Heard::kNothing;
  }

  // The send time a line's text ends with; -1 when it has none.
  static long long SentAt(std::string_view record) {
    const auto colon = record.rfind(':');
    if (colon == std::string_view::npos) return -1;
    long long ns = -1;
    std::from_chars(record.data() + colon + 1, record.data() + record.size(), ns);
    return ns;
  }

 private:
  Dialect(bool irc, std::string room) : irc_(irc), room_(std::move(room)) {}
  bool irc_;
  std::string room_;
};

// Clients enter the room and send their lines, client i at ports[i % ports.size()];
// `started` is called when the first line is about to go. Members not in the room within
// `entryWithin` are left out (counted in notIn), and the others talk among themselves.
LoadResult Relay(const std::vector<unsigned short>& ports, const Dialect& dialect, int clients,
                 int lines, double rate, std::size_t lineBytes,
                 const std::function<void()>& started = {},
                 std::chrono::seconds entryWithin = std::chrono::seconds(120)) {
  int ep = ::epoll_create1(0);
  std::vector<Client> cs(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    Client& c = cs[static_cast<std::size_t>(i)];
    Connect(c, i, ports[static_cast<std::size_t>(i) % ports.size()], ep);
    c.loginSentNs = NowNs();
    SendAll(c.fd, dialect.LogIn(c));
  }

  // Lines each member hears of every line sent.
  auto hearers = [&](long long members) { return dialect.echoes() ? members : members - 1; };
  LoadResult res;
  res.expected = static_cast<long long>(clients) * lines * hearers(clients);
  int loggedIn = 0, entered = 0;
  long long total = static_cast<long long>(clients) * lines;
  std::vector<std::size_t> talking;  // the members in the room when the lines begin
  long long sentTotal = 0;
  const Clock::time_point entryBy = Clock::now() + entryWithin;
  Clock::time_point start{}, deadline = Clock::now() + std::chrono::seconds(120);
  char buf[65536];
  epoll_event events[256];

  auto handle = [&](Client& c, std::string_view record) {
    switch (dialect.Classify(record)) {
      case Dialect::Heard::kLine: {
        const long long sentAt = Dialect::SentAt(record);
        if (sentAt < 0) return;
        res.latenciesMs.push_back(static_cast<double>(NowNs() - sentAt) / 1e6);
        ++res.delivered;
        break;
      }
      case Dialect::Heard::kLoggedIn:
        if (c.loggedIn) return;
        c.loggedIn = true;
        ++loggedIn;
        res.loginMs.push_back(static_cast<double>(NowNs() - c.loginSentNs) / 1e6);
        SendAll(c.fd, dialect.Enter(c));
        break;
      case Dialect::Heard::kEntered:
        if (c.entered) return;
        c.entered = true;
        ++entered;
        break;
      case Dialect::Heard::kPing:
        SendAll(c.fd, Dialect::Pong(record));
        break;
      case Dialect::Heard::kNothing:
        break;
    }
  };

  while (Clock::now() < deadline && res.delivered < res.expected) {
    // Send what is due once everyone is in the room.
    if (start != Clock::time_point{} || entered == clients || Clock::now() >= entryBy) {
      if (start == Clock::time_point{}) {
        for (auto& c : cs)
          if (!c.entered && !c.closed) {
            c.closed = true;
            ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          }
        for (std::size_t i = 0; i < cs.size(); ++i)
          if (cs[i].entered) talking.push_back(i);
        res.notIn = clients - entered;
        res.expected = static_cast<long long>(entered) * lines * hearers(entered);
        total = static_cast<long long>(entered) * lines;
        if (started) started();
        start = Clock::now();
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const long long due =
          rate <= 0 ? total
                    : std::min<long long>(total, static_cast<long long>(elapsed * rate) + 1);
      while (sentTotal < due) {
        Client& c = cs[talking[static_cast<std::size_t>(sentTotal) % talking.size()]];
        if (!c.closed) {
          std::string text =
              c.code + ":" + std::to_string(c.sent++) + ":" + std::to_string(NowNs());
          // Padding in front: the send time stays last.
          if (text.size() < lineBytes) text.insert(0, lineBytes - text.size(), 'x');
          SendAll(c.fd, dialect.Line(c, text));
        }
        ++sentTotal;
      }
    }
    int n = ::epoll_wait(ep, events, 256, 5);
    for (int k = 0; k < n; ++k) {
      Client& c = cs[events[k].data.u32];
      if (!ReadRaw(c, buf, sizeof buf, dialect.recordEnd(),
                   [&](std::string_view record) { handle(c, record); })) {
        if (!c.closed) ++res.disconnects;
        c.closed = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      }
    }
  }
  res.seconds = start == Clock::time_point{}
                    ? 0
                    : std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& c : cs) ::close(c.fd);
  ::close(ep);
  if (entered < clients)
    std::fprintf(stderr, "only %d of %d clients logged in, %d entered the room\n", loggedIn,
                 clients, entered);
  return res;
}

// User and system CPU time the process has spent, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it are counted from its ")".
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

LoadResult RunOnce(const std::string& serverPath, int clients, int lines, double rate,
                   std::size_t lineBytes) {
  ServerProcess server(serverPath);
  const long long room = AddMembersAndRoom(server.db(), clients);
  server.Start({"--max-connections", std::to_string(clients + 16)});
  double before = 0;
  LoadResult res =
      Relay({server.port()}, Dialect::Natterly(room), clients, lines, rate, lineBytes, [&] {
        before = CpuMs(server.pid());
        // For a profiler to attach to the server for the lines alone.
        std::fprintf(stderr, "server %d: lines begin\n", server.pid());
      });
  res.serverCpuMs = CpuMs(server.pid()) - before;
  res.peakKb = PeakMemoryKb(server.pid());
  server.Stop();
  return res;
}

// The same load on an IRC server already listening on the loopback port: the members join
// one channel. `pid`, when known, gives the server's peak memory.
LoadResult RunIrc(unsigned short port, pid_t pid, int clients, int lines, double rate,
                  std::size_t lineBytes) {
  double before = 0;
  LoadResult res = Relay({port}, Dialect::Irc(), clients, lines, rate, lineBytes, [&] {
    if (pid > 0) before = CpuMs(pid);
    std::fprintf(stderr, "server %d: lines begin\n", pid);
  });
  if (pid > 0) res.serverCpuMs = CpuMs(pid) - before;
  res.peakKb = pid > 0 ? PeakMemoryKb(pid) : -1;
  return res;
}

struct ClusterResult {
  LoadResult relay;
  double serverCpuMs = 0, busCpuMs = 0, proxyCpuMs = 0;
};

// `nodes` 0: one server alone, reached directly. Otherwise that many servers on PostgreSQL
// and a NATS bus, reached through HAProxy with the sample configuration cut to `nodes`
// servers, or with `direct` each client at a server of its own choosing (the bus's cost
// apart from the proxy's).
ClusterResult RunCluster(const std::string& serverPath, int nodes, bool direct, int clients,
                         int lines, double rate, std::size_t lineBytes) {
  ClusterResult out;
  if (nodes == 0) {
    ServerProcess server(serverPath);
    const long long room = AddMembersAndRoom(server.db(), clients);
    server.Start({"--max-connections", std::to_string(clients + 16)});
    double before = 0;
    out.relay = Relay({server.port()}, Dialect::Natterly(room), clients, lines, rate, lineBytes,
                      [&] { before = CpuMs(server.pid()); });
    out.serverCpuMs = CpuMs(server.pid()) - before;
    server.Stop();
    return out;
  }
  PostgresProcess postgres;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int i = 0; i < nodes; ++i) {
    servers.push_back(std::make_unique<ServerProcess>(serverPath));
    servers.back()->UseStore(postgres.url());
  }
  const long long room = AddMembersAndRoom(postgres.url(), clients);
  const std::string folder = servers[0]->folder();
  const unsigned short busPort = FreeLoopbackPort();
  ChildProcess bus({"nats-server", "-a", "127.0.0.1", "-p", std::to_string(busPort)},
                   folder + "/nats.log");
  bus.Start();
  bus.WaitUntilAccepts(busPort);
  for (int i = 0; i < nodes; ++i)
    servers[static_cast<std::size_t>(i)]->Start(
        {"--max-connections", std::to_string(clients + 16), "--bus",
         "nats://127.0.0.1:" + std::to_string(busPort), "--node", "node" + std::to_string(i + 1),
         "--trust-proxy", "127.0.0.1"});
  // The sample configuration, with only as many servers as run.
  std::ifstream sample(NATTERLY_SOURCE_DIR "/packaging/cluster/haproxy.cfg");
  std::ofstream config(folder + "/haproxy.cfg");
  for (std::string line; std::getline(sample, line);) {
    const auto at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, 11, "server node") == 0 &&
        std::stoi(line.substr(at + 11)) > nodes)
      continue;
    config << line << "\n";
  }
  config.close();
  const unsigned short front = FreeLoopbackPort();
  std::vector<std::string> environment = {"NATTERLY_LISTEN=127.0.0.1:" + std::to_string(front)};
  for (int i = 0; i < 3; ++i)
    environment.push_back(
        "NATTERLY_NODE" + std::to_string(i + 1) + "=127.0.0.1:" +
        std::to_string(servers[static_cast<std::size_t>(std::min(i, nodes - 1))]->port()));
  ChildProcess proxy({HaproxyPath(), "-db", "-f", folder + "/haproxy.cfg"}, folder + "/haproxy.log",
                     environment);
  proxy.Start();
  proxy.WaitUntilAccepts(front);

  auto serversCpu = [&] {
    double ms = 0;
    for (auto& s : servers) ms += CpuMs(s->pid());
    return ms;
  };
  double serversBefore = 0, busBefore = 0, proxyBefore = 0;
  std::vector<unsigned short> ports = {front};
  if (direct) {
    ports.clear();
    for (auto& server : servers) ports.push_back(server->port());
  }
  out.relay = Relay(ports, Dialect::Natterly(room), clients, lines, rate, lineBytes, [&] {
    serversBefore = serversCpu();
    busBefore = CpuMs(bus.pid());
    proxyBefore = CpuMs(proxy.pid());
  });
  out.serverCpuMs = serversCpu() - serversBefore;
  out.busCpuMs = CpuMs(bus.pid()) - busBefore;
  out.proxyCpuMs = CpuMs(proxy.pid()) - proxyBefore;
  for (auto& s : servers) s->Stop();
  return out;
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
  const long long room = AddMembersAndRoom(server.db(), members);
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

struct HostileResult {
  int ok = 0, refused = 0, unanswered = 0;
  std::vector<double> latenciesMs;
  long long guesses = 0;  // answered
  double seconds = 0;
};

// A blocking connection from a loopback source address; -1 when refused.
int ConnectFrom(const std::string& source, unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The "LI" reply's second field within the time, "" when none came (closed or too late).
std::string AwaitLoginReply(int fd, std::chrono::milliseconds within) {
  std::string in;
  const auto deadline = Clock::now() + within;
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = in.find(kRecordEnd)) != std::string::npos) {
      ComType f;
      SplitFields(in.substr(0, end), f);
      in.erase(0, end + 1);
      if (f.size() > 1 && f[0] == "LI") return f[1];
    }
  }
  return "";
}

void HonestLogins(unsigned short port, int count, HostileResult& res) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    int fd = ConnectFrom("127.0.4." + std::to_string(1 + i % 250), port);
    std::string reply;
    if (fd >= 0) {
      SendAll(fd, JoinOutbound({"LI", "h" + std::to_string(i % 20), "honest-pw", "1.8"}));
      reply = AwaitLoginReply(fd, std::chrono::seconds(3));
      ::close(fd);
    }
    if (reply == "OK") {
      ++res.ok;
      res.latenciesMs.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else if (reply.empty()) {
      ++res.unanswered;
    } else {
      ++res.refused;
    }
  }
}

HostileResult RunHostile(const std::string& serverPath, int honest, bool attack) {
  ServerProcess server(serverPath);
  {
    InitPasswords();
    SqliteStore store;
    if (auto opened = store.Open(server.db()); !opened) throw std::runtime_error(opened.error());
    // Members of a real server: hashes at the interactive cost.
    const std::string good = HashPassword("honest-pw");
    const std::string other = HashPassword("unknown to the guessers");
    for (int i = 0; i < 20; ++i) {
      MemberRecord m;
      m.code = "h" + std::to_string(i);
      m.name = m.code;
      m.passwordHash = good;
      if (auto added = store.AddMember(m); !added) throw std::runtime_error(added.error());
      m.code = "v" + std::to_string(i);
      m.passwordHash = other;
      if (auto added = store.AddMember(m); !added) throw std::runtime_error(added.error());
    }
  }
  server.Start({"--max-connections", "1000"});
  HostileResult res;
  std::vector<int> idle;
  std::atomic<bool> stop{false};
  std::atomic<long long> guesses{0};
  std::vector<std::thread> guessers;
  if (attack) {
    // 8 from each of 125 addresses.
    for (int i = 0; i < 1000; ++i) {
      const int fd = ConnectFrom("127.0.2." + std::to_string(1 + i / 8), server.port());
      if (fd >= 0) idle.push_back(fd);
    }
    for (int g = 0; g < 40; ++g)
      guessers.emplace_back([&, g] {
        const std::string from = "127.0.3." + std::to_string(1 + g);
        int fd = -1;
        for (long long n = 0; !stop; ++n) {
          if (fd < 0) fd = ConnectFrom(from, server.port());
          if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
          SendAll(fd, JoinOutbound({"LI", "v" + std::to_string((g + n) % 20),
                                    "guess" + std::to_string(n), "1.8"}));
          if (AwaitLoginReply(fd, std::chrono::seconds(5)).empty()) {
            ::close(fd);
            fd = -1;
          } else {
            ++guesses;
          }
        }
        if (fd >= 0) ::close(fd);
      });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack under way
  }
  const auto start = Clock::now();
  HonestLogins(server.port(), honest, res);
  res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : guessers) t.join();
  res.guesses = guesses;
  for (int fd : idle) ::close(fd);
  server.Stop();
  return res;
}

// Connections an attacker keeps open from some addresses, each replaced once the server
// drops it: `hello` is sent on connecting, `drip` every `dripEvery` after (empty: nothing).
class Holders {
 public:
  Holders(unsigned short port, std::vector<std::string> from, int count, std::string hello,
          std::string drip, std::chrono::milliseconds dripEvery)
      : thread_([=, this] { Run(port, from, count, hello, drip, dripEvery); }) {}
  ~Holders() {
    stop_ = true;
    thread_.join();
  }
  long long replaced() const { return replaced_; }

 private:
  void Run(unsigned short port, const std::vector<std::string>& from, int count,
           const std::string& hello, const std::string& drip, std::chrono::milliseconds dripEvery) {
    std::vector<int> fds;
    auto lastDrip = Clock::now();
    std::size_t next = 0;
    char buf[4096];
    while (!stop_) {
      // A few new ones each round, so that refusals do not make this spin.
      for (int k = 0; k < 20 && static_cast<int>(fds.size()) < count && !stop_; ++k) {
        const int fd = ConnectFrom(from[next++ % from.size()], port);
        if (fd < 0) break;
        if (!hello.empty()) SendAll(fd, hello);
        fds.push_back(fd);
      }
      std::vector<pollfd> ps;
      for (int fd : fds) ps.push_back({fd, POLLIN, 0});
      ::poll(ps.data(), ps.size(), 50);
      std::vector<int> open;
      for (const auto& p : ps) {
        bool closed = false;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (closed) {
          ::close(p.fd);
          ++replaced_;
        } else {
          open.push_back(p.fd);
        }
      }
      fds.swap(open);
      if (!drip.empty() && Clock::now() - lastDrip >= dripEvery) {
        lastDrip = Clock::now();
        for (int fd : fds) ::send(fd, drip.data(), drip.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    for (int fd : fds) ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long long> replaced_{0};
  std::thread thread_;
};

std::vector<std::string> Addresses(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The members of `Relay`, logging in at once and then talking, on a server with TLS and the
// web front; with `attack`, beside the attackers who never log in.
LoadResult RunAttack(const std::string& serverPath, int members, int lines, double rate,
                     std::size_t floodBytes, bool attack) {
  ServerProcess server(serverPath);
  const long long room = AddMembersAndRoom(server.db(), members, HashCost::Interactive);
  const std::string cert = server.folder() + "/cert.pem", key = server.folder() + "/key.pem";
  if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                   " -keyout " +
                   key + " -out " + cert + " 2>/dev/null")
                      .c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  server.LimitDescriptors(1024, 1024);
  server.Start({"--max-connections", "1000", "--tls-port", "0", "--tls-cert", cert, "--tls-key",
                key, "--http-port", "0", "--signup", "open"});
  const unsigned short tls = server.LoggedPort("listening for TLS on");
  const unsigned short http = server.LoggedPort("listening for HTTP on");
  if (tls == 0 || http == 0) throw std::runtime_error("no TLS or HTTP port:\n" + server.log());
  std::vector<std::unique_ptr<Holders>> attackers;
  if (attack) {
    std::string glued;
    while (glued.size() < floodBytes) glued += JoinOutbound({"RM", "1"});
    // Glued "RM" before any login, sent again every second.
    attackers.push_back(std::make_unique<Holders>(server.port(), Addresses("127.0.5.", 4), 4, glued,
                                                  glued, std::chrono::seconds(1)));
    // The web front: a byte every 5 s, and connections that send nothing at all.
    attackers.push_back(std::make_unique<Holders>(http, Addresses("127.0.6.", 8), 8,
                                                  "GET /signup.html HTTP/1.1\r\n", "X",
                                                  std::chrono::seconds(5)));
    attackers.push_back(std::make_unique<Holders>(http, Addresses("127.0.7.", 10), 1000, "", "",
                                                  std::chrono::seconds(0)));
    // TLS connections that never begin their handshake.
    attackers.push_back(std::make_unique<Holders>(tls, Addresses("127.0.8.", 2), 1010, "", "",
                                                  std::chrono::seconds(0)));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the attack under way
  }
  LoadResult res = Relay({server.port()}, Dialect::Natterly(room), members, lines, rate, 0, {},
                         std::chrono::seconds(10));
  res.peakKb = PeakMemoryKb(server.pid());
  attackers.clear();
  server.Kill();  // a frozen server must not hold the run up
  return res;
}

struct CrowdResult {
  int ok = 0, refused = 0, unanswered = 0;
  std::vector<double> answerMs;  // from "LI" to any answer
};

// `members` behind one address connect and log in at once; each waits for its answer as
// long as the client does.
CrowdResult RunCrowd(const std::string& serverPath, int members) {
  ServerProcess server(serverPath);
  AddMembersAndRoom(server.db(), members, HashCost::Interactive);
  server.Start({"--max-connections", std::to_string(members + 100)});
  constexpr auto kClientWaits = std::chrono::milliseconds(3500);
  int ep = ::epoll_create1(0);
  std::vector<Client> cs(static_cast<std::size_t>(members));
  std::vector<int> answer(static_cast<std::size_t>(members), 0);  // 0 none, 1 OK, 2 other
  for (int i = 0; i < members; ++i) {
    Client& c = cs[static_cast<std::size_t>(i)];
    c.code = "m" + std::to_string(i);
    c.fd = ConnectFrom("127.0.9.1", server.port());
    if (c.fd < 0) continue;
    ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<unsigned>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    c.loginSentNs = NowNs();
    SendAll(c.fd, JoinOutbound({"LI", c.code, "load", "1.8"}));
  }
  CrowdResult res;
  long long lastWait = 0;
  for (const auto& c : cs)
    lastWait = std::max(lastWait, c.loginSentNs + std::chrono::nanoseconds(kClientWaits).count());
  char buf[65536];
  epoll_event events[256];
  while (NowNs() < lastWait) {
    const int n = ::epoll_wait(ep, events, 256, 10);
    for (int k = 0; k < n; ++k) {
      const std::size_t i = events[k].data.u32;
      Client& c = cs[i];
      const bool open = ReadRecords(c, buf, sizeof buf, [&](const ComType& f, std::size_t) {
        if (answer[i] != 0 || f.empty() || f[0] != "LI") return;
        const long long took = NowNs() - c.loginSentNs;
        if (took > std::chrono::nanoseconds(kClientWaits).count()) return;  // given up
        answer[i] = f.size() > 1 && f[1] == "OK" ? 1 : 2;
        res.answerMs.push_back(static_cast<double>(took) / 1e6);
      });
      if (!open) ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    }
  }
  for (int a : answer) (a == 1 ? res.ok : a == 2 ? res.refused : res.unanswered)++;
  for (auto& c : cs)
    if (c.fd >= 0) ::close(c.fd);
  ::close(ep);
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
  int honest = 50;
  int attackMembers = 50;
  int crowd = 500;
  std::size_t floodBytes = 48u << 10;
  std::vector<int> nodeCounts = {0, 1, 3};
  bool direct = false;
  int clusterClients = 150;
  std::size_t lineBytes = 0;
  std::string only;
  unsigned short ircPort = 0;
  pid_t ircPid = 0;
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
    } else if (a == "--line-bytes") {
      lineBytes = static_cast<std::size_t>(std::stoul(value()));
    } else if (a == "--nodes") {
      nodeCounts = numbers();
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "--cluster-clients") {
      clusterClients = std::stoi(value());
    } else if (a == "--honest") {
      honest = std::stoi(value());
    } else if (a == "--attack") {
      attackMembers = std::stoi(value());
    } else if (a == "--crowd") {
      crowd = std::stoi(value());
    } else if (a == "--flood-bytes") {
      floodBytes = static_cast<std::size_t>(std::stoul(value()));
    } else if (a == "--only") {
      only = value();
    } else if (a == "--lines") {
      lines = std::stoi(value());
    } else if (a == "--rate") {
      rate = std::stod(value());
    } else if (a == "--server") {
      serverPath = value();
    } else if (a == "--irc") {
      // PORT or 127.0.0.1:PORT: the members connect on loopback.
      std::string target = value();
      const auto colon = target.rfind(':');
      if (colon != std::string::npos) {
        if (target.substr(0, colon) != "127.0.0.1") {
          std::fprintf(stderr, "--irc takes a loopback port\n");
          return 2;
        }
        target = target.substr(colon + 1);
      }
      ircPort = static_cast<unsigned short>(std::stoul(target));
    } else if (a == "--irc-pid") {
      ircPid = static_cast<pid_t>(std::stol(value()));
    } else {
      std::fprintf(
          stderr,
          "usage: server_load [--clients 100,500] [--lines 10] [--rate 500] [--line-bytes N] "
          "[--entry 100,500] [--honest 50] [--attack 50] [--flood-bytes 49152] [--crowd 500] "
          "[--nodes 0,1,3] "
          "[--direct] [--cluster-clients 150] "
          "[--only relay|entry|hostile|attack|crowd|cluster] "
          "[--server PATH] [--irc [127.0.0.1:]PORT [--irc-pid PID]]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  // Against an IRC server only the relay runs: the other phases speak our protocol alone.
  if (ircPort != 0) only = "relay";
  if (!only.empty() && only != "relay") counts.clear();
  if (!only.empty() && only != "entry") entryCounts.clear();
  if (!only.empty() && only != "hostile") honest = 0;
  if (!only.empty() && only != "attack") attackMembers = 0;
  if (!only.empty() && only != "crowd") crowd = 0;
  if (!only.empty() && only != "cluster") nodeCounts.clear();
  int status = 0;
  if (!counts.empty())
    std::printf("%8s %7s %12s %12s %10s %12s %9s %9s %11s %11s %12s\n", "clients", "lines",
                "delivered", "expected", "seconds", "lines/s", "p50 ms", "p99 ms", "peak KiB",
                "disconnects", "cpu us/line");
  for (int n : counts) {
    try {
      LoadResult r = ircPort != 0 ? RunIrc(ircPort, ircPid, n, lines, rate, lineBytes)
                                  : RunOnce(serverPath, n, lines, rate, lineBytes);
      std::printf("%8d %7d %12lld %12lld %10.2f %12.0f %9.2f %9.2f %11ld %11d %12.3f\n", n, lines,
                  r.delivered, r.expected, r.seconds,
                  r.seconds > 0 ? static_cast<double>(r.delivered) / r.seconds : 0.0,
                  Percentile(r.latenciesMs, 0.50), Percentile(r.latenciesMs, 0.99), r.peakKb,
                  r.disconnects,
                  r.serverCpuMs >= 0 && r.delivered > 0
                      ? r.serverCpuMs * 1000 / static_cast<double>(r.delivered)
                      : -1.0);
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
  if (honest > 0)
    std::printf("\n%-22s %8s %8s %11s %9s %9s %10s\n", "honest logins", "ok", "refused",
                "unanswered", "p50 ms", "p99 ms", "guesses/s");
  for (bool attack : {false, true}) {
    if (honest <= 0) break;
    try {
      HostileResult r = RunHostile(serverPath, honest, attack);
      std::printf("%-22s %8d %8d %11d %9.1f %9.1f %10.0f\n",
                  attack ? "beside idle + guessers" : "on a quiet server", r.ok, r.refused,
                  r.unanswered, Percentile(r.latenciesMs, 0.50), Percentile(r.latenciesMs, 0.99),
                  r.seconds > 0 ? static_cast<double>(r.guesses) / r.seconds : 0.0);
      std::fflush(stdout);
      if (r.ok != honest) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "hostile phase: %s\n", e.what());
      status = 1;
    }
  }
  if (attackMembers > 0)
    std::printf("\n%-18s %8s %8s %10s %10s %10s %10s %11s\n", "members talking", "logged in",
                "not in", "login p50", "login p99", "line p50", "line p99", "peak KiB");
  for (bool attack : {false, true}) {
    if (attackMembers <= 0) break;
    try {
      LoadResult r = RunAttack(serverPath, attackMembers, lines, rate, floodBytes, attack);
      std::printf("%-18s %8zu %8d %10.1f %10.1f %10.2f %10.2f %11ld\n",
                  attack ? "under attack" : "on a quiet server", r.loginMs.size(), r.notIn,
                  Percentile(r.loginMs, 0.50), Percentile(r.loginMs, 0.99),
                  Percentile(r.latenciesMs, 0.50), Percentile(r.latenciesMs, 0.99), r.peakKb);
      std::fflush(stdout);
      if (r.notIn > 0 || r.delivered != r.expected) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "attack phase: %s\n", e.what());
      status = 1;
    }
  }
  if (crowd > 0) {
    std::printf("\n%-22s %8s %8s %11s %12s %12s\n", "one address, at once", "in", "refused",
                "unanswered", "answer p50", "answer p99");
    try {
      CrowdResult r = RunCrowd(serverPath, crowd);
      std::printf("%-22d %8d %8d %11d %12.1f %12.1f\n", crowd, r.ok, r.refused, r.unanswered,
                  Percentile(r.answerMs, 0.50), Percentile(r.answerMs, 0.99));
      std::fflush(stdout);
      if (r.ok != crowd) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "crowd phase: %s\n", e.what());
      status = 1;
    }
  }
  if (!nodeCounts.empty())
    std::printf("\n%-16s %8s %10s %9s %9s %13s %13s %13s %13s\n", "servers", "clients", "lines/s",
                "p50 ms", "p99 ms", "server us/ln", "bus us/ln", "proxy us/ln", "total us/ln");
  for (int n : nodeCounts) {
    try {
      ClusterResult r = RunCluster(serverPath, n, direct, clusterClients, lines, rate, lineBytes);
      const double delivered = static_cast<double>(std::max(1LL, r.relay.delivered));
      const std::string name = n == 0   ? "1 alone"
                               : direct ? std::to_string(n) + " on the bus"
                                        : std::to_string(n) + " bus+proxy";
      std::printf(
          "%-16s %8d %10.0f %9.2f %9.2f %13.2f %13.2f %13.2f %13.2f\n", name.c_str(),
          clusterClients,
          r.relay.seconds > 0 ? static_cast<double>(r.relay.delivered) / r.relay.seconds : 0.0,
          Percentile(r.relay.latenciesMs, 0.50), Percentile(r.relay.latenciesMs, 0.99),
          r.serverCpuMs * 1000 / delivered, r.busCpuMs * 1000 / delivered,
          r.proxyCpuMs * 1000 / delivered,
          (r.serverCpuMs + r.busCpuMs + r.proxyCpuMs) * 1000 / delivered);
      std::fflush(stdout);
      if (r.relay.delivered != r.relay.expected) {
        std::fprintf(stderr, "%d servers: %lld of %lld lines delivered\n", n, r.relay.delivered,
                     r.relay.expected);
        status = 1;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%d servers: %s\n", n, e.what());
      status = 1;
    }
  }
  return status;
}
