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

#include "server/base/asio.h"
#include "server/chat/password.h"
#include "server/chat/rules.h"
#include "server/serve.h"
#include "server/serve_options.h"
#include "server/store/open_store.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"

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

// Why a command failed: its arguments (exit code 2, with a pointer to the help) or its work
// (exit code 1).
struct CommandError {
  int exitCode;
  std::string what;
};

template <typename T = void>
using CommandResult = Result<T, CommandError>;

Unexpected<CommandError> Usage(std::string what) { return {{2, std::move(what)}}; }
Unexpected<CommandError> Failure(std::string what) { return {{1, std::move(what)}}; }

// Options of one command: flags and valued options, in any order after the positionals.
class Options {
 public:
  static CommandResult<Options> Parse(const std::vector<std::string>& args,
                                      const std::vector<std::string>& flags,
                                      const std::vector<std::string>& valued) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        o.positionals_.push_back(a);
      } else if (Contains(flags, a)) {
        o.set_.emplace_back(a, "");
      } else if (Contains(valued, a)) {
        if (i + 1 >= args.size()) return Usage(a + " needs a value");
        o.set_.emplace_back(a, args[++i]);
      } else {
        return Usage("unknown option " + a);
      }
    }
    return o;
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
  CommandResult<std::optional<long long>> Integer(const std::string& name) const {
    auto v = Value(name);
    if (!v) return std::optional<long long>();
    long long n = 0;
    if (!ParseInteger(*v, n)) return Usage(name + " needs a whole number, not \"" + *v + "\"");
    return std::optional<long long>(n);
  }
  CommandResult<> ExpectPositionals(std::size_t n, const char* what) const {
    if (positionals_.size() != n) return Usage(std::string("expected ") + what);
    return {};
  }

 private:
  Options() = default;
  static bool Contains(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& x : list)
      if (x == s) return true;
    return false;
  }
  std::vector<std::string> positionals_;
  std::vector<std::pair<std::string, std::string>> set_;
};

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

CommandResult<std::string> ReadPassword(std::istream& input, const char* prompt) {
  std::string password = ReadSecret(input, prompt);
  if (password.empty()) return Usage("no password on standard input");
  if (!IsCleanCell(password)) return Usage("a password cannot hold control characters");
  return password;
}

// The store's failure as the command's.
template <typename T>
Unexpected<CommandError> Failed(const Result<T>& result) {
  return Failure(result.error());
}

CommandResult<std::unique_ptr<Store>> Open(const std::string& location) {
  if (!InitPasswords()) return Failure("libsodium cannot start");
  auto store = OpenStore(location);
  if (!store) return Failed(store);
  return std::move(store).value();
}

CommandResult<std::string> Hash(const std::string& password) {
  std::string hash = HashPassword(password);
  if (hash.empty()) return Failure("cannot hash the password (out of memory?)");
  return hash;
}

// A store's failure fails the command's work.
CommandError AsCommandError(CommandError e) { return e; }
CommandError AsCommandError(std::string what) { return {1, std::move(what)}; }

// Each step that may fail names its result, and a failure goes back to the caller at once.
#define TRY(name, expr)                                                               \
  auto name##Result = (expr);                                                         \
  if (!name##Result) return Fail(AsCommandError(name##Result.error()));               \
  auto name /* NOLINT(bugprone-macro-parentheses): it names, it is no expression */ = \
      std::move(name##Result).value()
#define CHECK(expr)                                                                    \
  do {                                                                                 \
    if (auto checked = (expr); !checked) return Fail(AsCommandError(checked.error())); \
  } while (false)

CommandResult<> MemberAdd(const std::string& location, const std::vector<std::string>& args,
                          std::istream& input) {
  TRY(o, Options::Parse(args, {}, {"--score", "--rank"}));
  CHECK(o.ExpectPositionals(2, "member add CODE NAME"));
  MemberRecord m;
  m.code = o.positionals()[0];
  m.name = o.positionals()[1];
  if (!IsValidMemberCode(m.code)) return Usage(kBadCode);
  if (!IsValidMemberName(m.name)) return Usage(kBadName);
  TRY(score, o.Integer("--score"));
  TRY(rank, o.Integer("--rank"));
  m.score = score.value_or(0);
  m.rank = rank.value_or(0);
  TRY(password, ReadPassword(input, "Password: "));
  TRY(store, Open(location));
  auto existing = store->FindMember(m.code);
  if (!existing) return Failed(existing);
  if (*existing) return Failure("a member " + m.code + " exists already");
  TRY(hash, Hash(password));
  m.passwordHash = std::move(hash);
  if (auto added = store->AddMember(m); !added) return Failed(added);
  std::printf("added member %s\n", m.code.c_str());
  return {};
}

CommandResult<> MemberSet(const std::string& location, const std::vector<std::string>& args,
                          std::istream& input) {
  TRY(o, Options::Parse(args, {"--password-stdin"}, {"--score", "--rank", "--name"}));
  CHECK(o.ExpectPositionals(1, "member set CODE"));
  TRY(score, o.Integer("--score"));
  TRY(rank, o.Integer("--rank"));
  auto name = o.Value("--name");
  if (name && !IsValidMemberName(*name)) return Usage(kBadName);
  std::optional<std::string> password;
  if (o.Has("--password-stdin")) {
    TRY(read, ReadPassword(input, "New password: "));
    password = std::move(read);
  }
  if (!score && !rank && !name && !password) return Usage("member set: nothing to change");
  TRY(store, Open(location));
  TRY(found, store->FindMember(o.positionals()[0]));
  if (!found) return Failure("no member " + o.positionals()[0]);
  MemberRecord& m = *found;
  if (score) m.score = *score;
  if (rank) m.rank = *rank;
  if (name) m.name = *name;
  if (password) {
    TRY(hash, Hash(*password));
    m.passwordHash = std::move(hash);
  }
  if (auto changed = store->UpdateMember(m); !changed) return Failed(changed);
  std::printf("changed member %s\n", m.code.c_str());
  return {};
}

CommandResult<> MemberList(const std::string& location, const std::vector<std::string>& args) {
  TRY(o, Options::Parse(args, {}, {}));
  CHECK(o.ExpectPositionals(0, "member list without arguments"));
  TRY(store, Open(location));
  auto members = store->Members();
  if (!members) return Failed(members);
  for (const auto& m : *members)
    std::printf("%s\t%s\t%lld\t%lld\n", m.code.c_str(), m.name.c_str(), m.score, m.rank);
  return {};
}

CommandResult<> RoomAdd(const std::string& location, const std::vector<std::string>& args,
                        std::istream& input) {
  TRY(o,
      Options::Parse(args, {"--topic", "--password-stdin"}, {"--open", "--close", "--initiator"}));
  CHECK(o.ExpectPositionals(1, "room add NAME"));
  RoomRecord r;
  r.name = o.positionals()[0];
  if (!IsValidRoomName(r.name))
    return Usage("a room name cannot be blank, hold control characters or be longer than " +
                 std::to_string(kLongestRoomName) + " bytes");
  if (o.Has("--topic")) {
    r.type = kTopicRoom;
    auto open = o.Value("--open");
    auto close = o.Value("--close");
    if (!open || !close) return Usage("a topic room needs --open and --close");
    if (!IsValidStamp(*open)) return Usage("--open needs a date and time as yyyymmddhhnn");
    if (!IsValidStamp(*close)) return Usage("--close needs a date and time as yyyymmddhhnn");
    if (*close < *open) return Usage("--close is before --open");
    r.opening = *open;
    r.closing = *close;
  } else if (o.Has("--open") || o.Has("--close")) {
    return Usage("--open and --close belong to a topic room (--topic)");
  }
  if (o.Has("--password-stdin")) {
    TRY(password, ReadPassword(input, "Room password: "));
    r.password = std::move(password);
    if (!IsValidRoomPassword(r.password))
      return Usage("a room password cannot be longer than " + std::to_string(kLongestRoomPassword) +
                   " bytes");
  }
  TRY(store, Open(location));
  if (auto initiator = o.Value("--initiator")) {
    TRY(m, store->FindMember(*initiator));
    if (!m) return Failure("no member " + *initiator + " to be the initiator");
    r.initiator = m->code;
  }
  TRY(id, store->AddRoom(r));
  std::printf("added room %s with ID %lld\n", r.name.c_str(), id);
  return {};
}

CommandResult<> RoomList(const std::string& location, const std::vector<std::string>& args) {
  TRY(o, Options::Parse(args, {}, {}));
  CHECK(o.ExpectPositionals(0, "room list without arguments"));
  TRY(store, Open(location));
  TRY(rooms, store->Rooms());
  for (const auto& r : rooms) {
    // A name longer than a room may have now (an older server took any) would flood the
    // terminal; its ID is what deleting it takes.
    std::string name = CutBig5(r.name, kLongestRoomName);
    if (name.size() < r.name.size()) name += "... (" + std::to_string(r.name.size()) + " bytes)";
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\n", r.id, r.type == kTopicRoom ? "topic" : "general",
                name.c_str(), r.opening.c_str(), r.closing.c_str(), r.initiator.c_str(),
                HasRoomPassword(r.password) ? "password" : "");
  }
  return {};
}

CommandResult<> RoomDelete(const std::string& location, const std::vector<std::string>& args) {
  TRY(o, Options::Parse(args, {}, {}));
  long long id = 0;
  if (o.positionals().size() != 1 || !ParseInteger(o.positionals()[0], id) || id <= 0)
    return Usage("expected room delete ID, the number room list shows");
  TRY(store, Open(location));
  TRY(room, store->FindRoom(id));
  if (!room) return Failure("no room " + std::to_string(id));
  CHECK(store->DeleteRoom(id));
  std::printf("deleted room %lld (%s)\n", id, CutBig5(room->name, kLongestRoomName).c_str());
  return {};
}

CommandResult<> ServeCommand(const std::string& location, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const auto& row : ServeOptionTable()) names.emplace_back(row.name);
  TRY(o, Options::Parse(args, {}, names));
  CHECK(o.ExpectPositionals(0, "serve without positional arguments"));
  auto parsed = ParseServeOptions(o.given());
  if (!parsed) return Usage(parsed.error());
  ServeOptions s = std::move(parsed).value();
  s.db = location;
  if (auto served = Serve(s); !served) return Failure(served.error());
  return {};
}

CommandResult<> Migrate(const std::string& location, const std::vector<std::string>& args) {
  TRY(o, Options::Parse(args, {}, {"--from"}));
  CHECK(o.ExpectPositionals(0, "migrate without positional arguments"));
  const auto from = o.Value("--from");
  if (!from) return Usage("migrate needs --from FILE, the SQLite database to copy");
  if (!IsPostgresLocation(location))
    return Usage("migrate copies into PostgreSQL: give --store postgresql://...");
  // Opening a SQLite file that is not there would make an empty one and copy nothing.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(*from, ignored))
    return Failure("no database file " + *from);
  SqliteStore source;
  if (auto opened = source.Open(*from); !opened) return Failed(opened);
  TRY(members, source.Members());
  TRY(rooms, source.Rooms());
  TRY(lastRoomId, source.LastRoomId());
  PostgresStore target;
  if (auto opened = target.Open(location); !opened) return Failed(opened);
  if (auto copied = target.Import(members, rooms, lastRoomId); !copied) return Failed(copied);
  std::printf("copied %zu members and %zu rooms from %s into %s\n", members.size(), rooms.size(),
              from->c_str(), StoreName(location).c_str());
  return {};
}

#undef TRY
#undef CHECK

CommandResult<int> Dispatch(const std::optional<std::string>& db,
                            const std::optional<std::string>& store,
                            const std::vector<std::string>& args, std::istream& input) {
  if (db && store) return Usage("--db and --store both name the database: give one");
  const std::string location = store ? *store : db.value_or("natterly.db");
  auto is = [&](const char* a, const char* b) {
    return args.size() >= 2 && args[0] == a && args[1] == b;
  };
  const std::vector<std::string> rest(args.size() >= 2 ? args.begin() + 2 : args.end(), args.end());
  auto done = [](const CommandResult<>& r) -> CommandResult<int> {
    if (!r) return Fail(r.error());
    return 0;
  };
  if (is("member", "add")) return done(MemberAdd(location, rest, input));
  if (is("member", "set")) return done(MemberSet(location, rest, input));
  if (is("member", "list")) return done(MemberList(location, rest));
  if (is("room", "add")) return done(RoomAdd(location, rest, input));
  if (is("room", "list")) return done(RoomList(location, rest));
  if (is("room", "delete")) return done(RoomDelete(location, rest));
  const std::vector<std::string> afterFirst(args.empty() ? args.end() : args.begin() + 1,
                                            args.end());
  if (!args.empty() && args[0] == "serve") return done(ServeCommand(location, afterFirst));
  if (!args.empty() && args[0] == "migrate") return done(Migrate(location, afterFirst));
  return Usage(args.empty() ? "no command given"
                            : "unknown command \"" + args[0] +
                                  (args.size() > 1 ? " " + args[1] : "") + "\"");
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
  const CommandResult<int> outcome = Dispatch(db, store, args, input);
  if (outcome) return *outcome;
  const CommandError& e = outcome.error();
  std::fprintf(stderr, "natterly-server: %s\n%s", e.what.c_str(),
               e.exitCode == 2 ? "Try natterly-server --help.\n" : "");
  return e.exitCode;
}
