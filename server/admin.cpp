#include "server/admin.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "server/asio.h"
#include "server/password.h"
#include "server/postgres_store.h"
#include "server/rules.h"
#include "server/serve.h"
#include "server/serve_options.h"
#include "server/sqlite_store.h"
#include "server/store.h"

namespace {

const char kUsage[] =
    "Usage: natterly-server [--db FILE | --store LOCATION] COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  member add CODE NAME [--score N] [--rank N]\n"
    "      Adds a member; the password is read from standard input (one line).\n"
    "  member set CODE [--score N] [--rank N] [--name NAME] [--password-stdin]\n"
    "      Changes a member; --password-stdin reads a new password from standard input.\n"
    "  member list\n"
    "      Lists code, name, score and rank of every member, one per line.\n"
    "  room add NAME [--topic --open yyyymmddhhnn --close yyyymmddhhnn]\n"
    "                [--password-stdin] [--initiator CODE]\n"
    "      Adds a general room, or with --topic a topic room open between the two times.\n"
    "  room list\n"
    "      Lists ID, kind, name, opening, closing, initiator and whether it has a\n"
    "      password of every room, one per line; a name is cut after 60 bytes.\n"
    "  room delete ID\n"
    "      Deletes a room; a running server lists it no more.\n"
    "  serve [OPTION VALUE]...\n"
    "      Runs the chat server until SIGINT or SIGTERM. A connection must log in within\n"
    "      --login-deadline seconds; one address (an IPv6 /64) may hold that many\n"
    "      connections that have sent nothing, and --reserve-for-members of\n"
    "      --max-connections (a tenth unless given) are kept for members who have logged in.\n"
    "      After --throttle-after failed logins in a row from one address or for one member\n"
    "      code, each further attempt waits, the wait doubling up to --throttle-max seconds.\n"
    "      At most --password-queue password checks wait, --login-queue-per-address of them\n"
    "      from one address, taken in turns; more, or any that could not be answered\n"
    "      within 3 s of its login, are answered busy. Members may create rooms while there\n"
    "      are fewer than --max-rooms and they have made fewer than --max-rooms-per-member.\n"
    "      At most --store-queue calls wait for the database, each answered as failed after\n"
    "      2.5 s. The operator's log goes to standard error.\n"
    "      With a certificate and its key (PEM), clients may also connect with TLS on\n"
    "      --tls-port; the plain port stays open. With --http-port, the sign-up page\n"
    "      (/signup.html) and the files of --downloads (/natterly/FILE) are served over\n"
    "      HTTP on that port (--http-bind, default the --bind address). A request must\n"
    "      arrive whole within --http-deadline seconds, and each piece of an answer be\n"
    "      taken as quickly; at most --http-max-connections are open, and as many as\n"
    "      --http-max-per-address from one address (an IPv6 /64). Requests from a\n"
    "      --trust-forwarded-for address (a reverse proxy) are counted for the client\n"
    "      its X-Forwarded-For names; no other peer's is believed.\n"
    "      Connections from a --trust-proxy address (a load balancer such as HAProxy with\n"
    "      send-proxy) begin with a PROXY protocol line naming the client's address.\n"
    "      With --bus, this server is one of several sharing one database (see --store):\n"
    "      lines, lists and logins reach the members on every server through NATS. Each\n"
    "      needs its own --node name (default HOSTNAME:PORT). --bus-credentials names a\n"
    "      file holding USER:PASSWORD or a token for the bus, one line.\n"
    "      Options, with the defaults in brackets:\n"
    "%s"
    "  migrate --from FILE --store postgresql://USER@HOST:PORT/DATABASE\n"
    "      Copies every member (with password hash, score and rank) and every room (with\n"
    "      its ID) from the SQLite file into the PostgreSQL database, in one transaction.\n"
    "      The database must hold no members and no rooms yet.\n"
    "\n"
    "--db FILE names the database (default natterly.db in the working folder); it is\n"
    "created on first use. --store LOCATION names it instead: a SQLite file, or a\n"
    "PostgreSQL database as postgresql://USER[:PASSWORD]@HOST:PORT/DATABASE, whose schema\n"
    "is created on first use. Texts are taken as the bytes given (Big5 for clients).\n";

struct UsageError {
  std::string what;
};

// Options of one command: flags and valued options, in any order after the positionals.
class Options {
 public:
  Options(std::vector<std::string> args, std::vector<std::string> flags,
          std::vector<std::string> valued)
      : flags_(std::move(flags)), valued_(std::move(valued)) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        positionals_.push_back(a);
      } else if (Contains(flags_, a)) {
        set_.push_back({a, ""});
      } else if (Contains(valued_, a)) {
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        set_.push_back({a, args[++i]});
      } else {
        throw UsageError{"unknown option " + a};
      }
    }
  }
  const std::vector<std::string>& positionals() const { return positionals_; }
  // The valued options and flags as given, in order.
  const std::vector<std::pair<std::string, std::string>>& given() const { return set_; }
  bool Has(const std::string& name) const {
    for (const auto& [k, v] : set_)
      if (k == name) return true;
    return false;
  }
  std::optional<std::string> Value(const std::string& name) const {
    std::optional<std::string> out;
    for (const auto& [k, v] : set_)
      if (k == name) out = v;
    return out;
  }
  std::optional<long long> Integer(const std::string& name) const {
    auto v = Value(name);
    if (!v) return std::nullopt;
    long long n = 0;
    if (!ParseInteger(*v, n)) throw UsageError{name + " needs a whole number, not \"" + *v + "\""};
    return n;
  }

 private:
  static bool Contains(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& x : list)
      if (x == s) return true;
    return false;
  }
  std::vector<std::string> flags_, valued_, positionals_;
  std::vector<std::pair<std::string, std::string>> set_;
};

void ExpectPositionals(const Options& o, std::size_t n, const char* what) {
  if (o.positionals().size() != n) throw UsageError{std::string("expected ") + what};
}

const std::string kBadCode =
    "a member code is 1 to " + std::to_string(kLongestMemberCode) + " ASCII letters and digits";
const std::string kBadName =
    "a member name cannot be blank, hold control characters or be longer "
    "than " +
    std::to_string(kLongestMemberName) + " bytes";

// One line from standard input; echo is off while a terminal types it.
std::string ReadSecret(std::istream& input, const char* prompt) {
  termios saved{};
  const bool tty =
      &input == &std::cin && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(input, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::string ReadPassword(std::istream& input, const char* prompt) {
  std::string password = ReadSecret(input, prompt);
  if (password.empty()) throw UsageError{"no password on standard input"};
  if (!IsCleanCell(password)) throw UsageError{"a password cannot hold control characters"};
  return password;
}

struct Failure {
  std::string what;
};

std::unique_ptr<Store> Open(const std::string& location) {
  if (!InitPasswords()) throw Failure{"libsodium cannot start"};
  std::string error;
  std::unique_ptr<Store> store = OpenStore(location, error);
  if (!store) throw Failure{error};
  return store;
}

std::string Hash(const std::string& password) {
  std::string hash = HashPassword(password);
  if (hash.empty()) throw Failure{"cannot hash the password (out of memory?)"};
  return hash;
}

int MemberAdd(const std::string& location, const std::vector<std::string>& args,
              std::istream& input) {
  Options o(args, {}, {"--score", "--rank"});
  ExpectPositionals(o, 2, "member add CODE NAME");
  MemberRecord m;
  m.code = o.positionals()[0];
  m.name = o.positionals()[1];
  if (!IsValidMemberCode(m.code)) throw UsageError{kBadCode};
  if (!IsValidMemberName(m.name)) throw UsageError{kBadName};
  m.score = o.Integer("--score").value_or(0);
  m.rank = o.Integer("--rank").value_or(0);
  const std::string password = ReadPassword(input, "Password: ");
  auto store = Open(location);
  if (store->FindMember(m.code)) throw Failure{"a member " + m.code + " exists already"};
  m.passwordHash = Hash(password);
  if (!store->AddMember(m)) throw Failure{store->error()};
  std::printf("added member %s\n", m.code.c_str());
  return 0;
}

int MemberSet(const std::string& location, const std::vector<std::string>& args,
              std::istream& input) {
  Options o(args, {"--password-stdin"}, {"--score", "--rank", "--name"});
  ExpectPositionals(o, 1, "member set CODE");
  auto score = o.Integer("--score");
  auto rank = o.Integer("--rank");
  auto name = o.Value("--name");
  if (name && !IsValidMemberName(*name)) throw UsageError{kBadName};
  std::optional<std::string> password;
  if (o.Has("--password-stdin")) password = ReadPassword(input, "New password: ");
  if (!score && !rank && !name && !password) throw UsageError{"member set: nothing to change"};
  auto store = Open(location);
  auto m = store->FindMember(o.positionals()[0]);
  // A store that failed to look has said why; else there is no such member.
  if (!m)
    throw Failure{!store->error().empty() ? store->error() : "no member " + o.positionals()[0]};
  if (score) m->score = *score;
  if (rank) m->rank = *rank;
  if (name) m->name = *name;
  if (password) m->passwordHash = Hash(*password);
  if (!store->UpdateMember(*m)) throw Failure{store->error()};
  std::printf("changed member %s\n", m->code.c_str());
  return 0;
}

int MemberList(const std::string& location, const std::vector<std::string>& args) {
  Options o(args, {}, {});
  ExpectPositionals(o, 0, "member list without arguments");
  auto store = Open(location);
  const std::vector<MemberRecord> members = store->Members();
  if (members.empty() && !store->error().empty()) throw Failure{store->error()};
  for (const auto& m : members)
    std::printf("%s\t%s\t%lld\t%lld\n", m.code.c_str(), m.name.c_str(), m.score, m.rank);
  return 0;
}

int RoomAdd(const std::string& location, const std::vector<std::string>& args,
            std::istream& input) {
  Options o(args, {"--topic", "--password-stdin"}, {"--open", "--close", "--initiator"});
  ExpectPositionals(o, 1, "room add NAME");
  RoomRecord r;
  r.name = o.positionals()[0];
  if (!IsValidRoomName(r.name))
    throw UsageError{"a room name cannot be blank, hold control characters or be longer than " +
                     std::to_string(kLongestRoomName) + " bytes"};
  if (o.Has("--topic")) {
    r.type = kTopicRoom;
    auto open = o.Value("--open");
    auto close = o.Value("--close");
    if (!open || !close) throw UsageError{"a topic room needs --open and --close"};
    if (!IsValidStamp(*open)) throw UsageError{"--open needs a date and time as yyyymmddhhnn"};
    if (!IsValidStamp(*close)) throw UsageError{"--close needs a date and time as yyyymmddhhnn"};
    if (*close < *open) throw UsageError{"--close is before --open"};
    r.opening = *open;
    r.closing = *close;
  } else if (o.Has("--open") || o.Has("--close")) {
    throw UsageError{"--open and --close belong to a topic room (--topic)"};
  }
  if (o.Has("--password-stdin")) {
    r.password = ReadPassword(input, "Room password: ");
    if (!IsValidRoomPassword(r.password))
      throw UsageError{"a room password cannot be longer than " +
                       std::to_string(kLongestRoomPassword) + " bytes"};
  }
  auto store = Open(location);
  if (auto initiator = o.Value("--initiator")) {
    auto m = store->FindMember(*initiator);
    if (!m)
      throw Failure{!store->error().empty() ? store->error()
                                            : "no member " + *initiator + " to be the initiator"};
    r.initiator = m->code;
  }
  const long long id = store->AddRoom(r);
  if (!id) throw Failure{store->error()};
  std::printf("added room %s with ID %lld\n", r.name.c_str(), id);
  return 0;
}

int RoomList(const std::string& location, const std::vector<std::string>& args) {
  Options o(args, {}, {});
  ExpectPositionals(o, 0, "room list without arguments");
  auto store = Open(location);
  const std::vector<RoomRecord> rooms = store->Rooms();
  if (rooms.empty() && !store->error().empty()) throw Failure{store->error()};
  for (const auto& r : rooms) {
    // A name longer than a room may have now (an older server took any) would flood the
    // terminal; its ID is what deleting it takes.
    std::string name = CutBig5(r.name, kLongestRoomName);
    if (name.size() < r.name.size()) name += "... (" + std::to_string(r.name.size()) + " bytes)";
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\n", r.id, r.type == kTopicRoom ? "topic" : "general",
                name.c_str(), r.opening.c_str(), r.closing.c_str(), r.initiator.c_str(),
                HasRoomPassword(r.password) ? "password" : "");
  }
  return 0;
}

int RoomDelete(const std::string& location, const std::vector<std::string>& args) {
  Options o(args, {}, {});
  long long id = 0;
  if (o.positionals().size() != 1 || !ParseInteger(o.positionals()[0], id) || id <= 0)
    throw UsageError{"expected room delete ID, the number room list shows"};
  auto store = Open(location);
  auto room = store->FindRoom(id);
  if (!room)
    throw Failure{!store->error().empty() ? store->error() : "no room " + std::to_string(id)};
  if (!store->DeleteRoom(id)) throw Failure{store->error()};
  std::printf("deleted room %lld (%s)\n", id, CutBig5(room->name, kLongestRoomName).c_str());
  return 0;
}

int ServeCommand(const std::string& location, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const auto& row : ServeOptionTable()) names.push_back(row.name);
  Options o(args, {}, names);
  ExpectPositionals(o, 0, "serve without positional arguments");
  auto parsed = ParseServeOptions(o.given());
  if (!parsed) throw UsageError{parsed.error()};
  ServeOptions s = std::move(parsed).value();
  s.db = location;
  return Serve(s);
}

int Migrate(const std::string& location, const std::vector<std::string>& args) {
  Options o(args, {}, {"--from"});
  ExpectPositionals(o, 0, "migrate without positional arguments");
  const auto from = o.Value("--from");
  if (!from) throw UsageError{"migrate needs --from FILE, the SQLite database to copy"};
  if (!IsPostgresLocation(location))
    throw UsageError{"migrate copies into PostgreSQL: give --store postgresql://..."};
  // Opening a SQLite file that is not there would make an empty one and copy nothing.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(*from, ignored)) throw Failure{"no database file " + *from};
  SqliteStore source;
  if (!source.Open(*from)) throw Failure{source.error()};
  const std::vector<MemberRecord> members = source.Members();
  const std::vector<RoomRecord> rooms = source.Rooms();
  const long long lastRoomId = source.LastRoomId();
  PostgresStore target;
  if (!target.Open(location)) throw Failure{target.error()};
  if (!target.Import(members, rooms, lastRoomId)) throw Failure{target.error()};
  std::printf("copied %zu members and %zu rooms from %s into %s\n", members.size(), rooms.size(),
              from->c_str(), StoreName(location).c_str());
  return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& all, std::istream& input) {
  std::optional<std::string> db, store;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "--help" || all[i] == "-h") {
      std::printf(kUsage, ServeOptionsHelp().c_str());
      return 0;
    }
    if (all[i] == "--db" || all[i] == "--store") {
      if (i + 1 >= all.size()) {
        std::fprintf(stderr, "natterly-server: %s\n",
                     all[i] == "--db" ? "--db needs a file name"
                                      : "--store needs a SQLite file or a postgresql:// URL");
        return 2;
      }
      std::optional<std::string>& named = all[i] == "--db" ? db : store;
      named = all[++i];
      continue;
    }
    args.push_back(all[i]);
  }
  try {
    if (db && store) throw UsageError{"--db and --store both name the database: give one"};
    const std::string location = store ? *store : db.value_or("natterly.db");
    auto is = [&](const char* a, const char* b) {
      return args.size() >= 2 && args[0] == a && args[1] == b;
    };
    const std::vector<std::string> rest(args.size() >= 2 ? args.begin() + 2 : args.end(),
                                        args.end());
    if (is("member", "add")) return MemberAdd(location, rest, input);
    if (is("member", "set")) return MemberSet(location, rest, input);
    if (is("member", "list")) return MemberList(location, rest);
    if (is("room", "add")) return RoomAdd(location, rest, input);
    if (is("room", "list")) return RoomList(location, rest);
    if (is("room", "delete")) return RoomDelete(location, rest);
    const std::vector<std::string> afterFirst(args.empty() ? args.end() : args.begin() + 1,
                                              args.end());
    if (!args.empty() && args[0] == "serve") return ServeCommand(location, afterFirst);
    if (!args.empty() && args[0] == "migrate") return Migrate(location, afterFirst);
    throw UsageError{args.empty() ? "no command given"
                                  : "unknown command \"" + args[0] +
                                        (args.size() > 1 ? " " + args[1] : "") + "\""};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "natterly-server: %s\nTry natterly-server --help.\n", e.what.c_str());
    return 2;
  } catch (const Failure& e) {
    std::fprintf(stderr, "natterly-server: %s\n", e.what.c_str());
    return 1;
  }
}
