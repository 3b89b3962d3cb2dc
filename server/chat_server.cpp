#include "server/chat_server.h"

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "lists/list_join.h"
#include "lists/room_rights.h"
#include "net/codec.h"
#include "server/framing.h"
#include "server/password.h"
#include "server/rules.h"
#include "server/store.h"

namespace {

using asio::ip::tcp;
using Record = std::shared_ptr<const std::string>;

// "會員代號或密碼錯誤" and "版本太舊,請更新" in Big5, the clients' code page.
const std::string kLoginRefused =
    "\xb7\x7c\xad\xfb\xa5\x4e\xb8\xb9\xa9\xce\xb1\x4b\xbd\x58\xbf\xf9\x3aWrong member code or password!";
const std::string kVersionTooOld =
    "\xaa\xa9\xa5\xbb\xa4\xd3\xc2\xc2\x2c\xbd\xd0\xa7\xf3\xb7\x73";

Record MakeRecord(const ComType& fields) {
  auto text = std::make_shared<std::string>(JoinOutbound(fields));
  text->push_back(kRecordEnd);
  return text;
}

bool ParseRoomId(const std::string& text, long long& id) { return ParseInteger(text, id) && id > 0; }

class Hub;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Hub& hub);
  void Start();
  void Send(const Record& record);
  // Sends what is queued, then closes; a peer that does not read is cut off after a while.
  void CloseAfterFlush();
  void Close();
  void Resume();  // after a paused login
  void Pause() { paused_ = true; }

  const std::string& address() const { return address_; }
  bool closed() const { return closed_; }

  // The member this connection signed in as, when it has.
  bool loggedIn = false;
  MemberRecord member;
  long long roomId = 0;  // 0: in the lobby

 private:
  void Read();
  void OnRead(std::size_t n);
  void CutAndProcess();
  void Process();
  void Write();

  static constexpr std::size_t kCoalesceFrom = 1200;  // about one segment of a real network
  static constexpr auto kQuietWindow = std::chrono::milliseconds(20);
  static constexpr auto kCoalesceAtMost = std::chrono::seconds(2);
  static constexpr std::size_t kBurstFactor = 8;
  static constexpr auto kSlowGrace = std::chrono::seconds(2);

  tcp::socket socket_;
  Hub& hub_;
  std::string address_;
  std::array<char, 65536> buffer_{};
  std::string pending_;
  std::deque<ComType> inbox_;
  std::deque<Record> outbox_;
  std::size_t backlog_ = 0;
  std::size_t inFlight_ = 0;  // records of the write in progress
  bool writing_ = false;
  bool reading_ = false;
  bool coalescing_ = false;
  std::chrono::steady_clock::time_point burstStart_;
  asio::steady_timer quiet_;
  asio::steady_timer slowDeadline_;
  bool slowWatch_ = false;
  bool paused_ = false;
  bool closing_ = false;
  bool closed_ = false;
  asio::steady_timer flushDeadline_;
};

class Hub {
 public:
  Hub(asio::io_context& io, Store& store, const ServeOptions& options)
      : io_(io), store_(store), options_(options), acceptor_(io), signals_(io, SIGINT, SIGTERM),
        shutdownDeadline_(io) {}

  bool Listen() {
    asio::error_code ec;
    const auto address = asio::ip::make_address(options_.bind, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: %s is not an address to bind: %s\n",
                   options_.bind.c_str(), ec.message().c_str());
      return false;
    }
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: cannot listen on %s port %u: %s\n",
                   options_.bind.c_str(), options_.port, ec.message().c_str());
      return false;
    }
    std::fprintf(stderr, "natterly-server: listening on %s port %u\n", options_.bind.c_str(),
                 acceptor_.local_endpoint().port());
    Accept();
    signals_.async_wait([this](const asio::error_code& e, int) {
      if (!e) Shutdown();
    });
    return true;
  }

  const ServeOptions& options() const { return options_; }

  void Remove(const std::shared_ptr<Session>& s) {
    if (!sessions_.erase(s)) return;
    if (s->loggedIn && s->roomId) SendRoomMembers(s->roomId);
    if (stopping_ && sessions_.empty()) io_.stop();
  }

  void Handle(const std::shared_ptr<Session>& s, const ComType& f) {
    using Handler = void (Hub::*)(const std::shared_ptr<Session>&, const ComType&);
    static const std::map<std::string, Handler> kHandlers = {
        {"LI", &Hub::OnLogin},      {"AL", &Hub::OnAllLists},  {"RE", &Hub::OnEnterRoom},
        {"RM", &Hub::OnRoomMembers}, {"RO", &Hub::OnLeaveRoom}, {"ME", &Hub::OnChatLine},
        {"CR", &Hub::OnCreateRoom},  {"ER", &Hub::OnModifyRoom}, {"DR", &Hub::OnDeleteRoom},
    };
    auto it = kHandlers.find(f[0]);
    if (it == kHandlers.end()) return;
    if (f[0] != "LI" && !s->loggedIn) return;
    (this->*(it->second))(s, f);
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        // Out of descriptors and the like: try again shortly rather than spin.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const asio::error_code&) { Accept(); });
        return;
      }
      if (sessions_.size() >= options_.maxConnections) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        auto s = std::make_shared<Session>(std::move(socket), *this);
        sessions_.insert(s);
        s->Start();
      }
      Accept();
    });
  }

  void Shutdown() {
    if (stopping_) return;
    stopping_ = true;
    std::fprintf(stderr, "natterly-server: shutting down, %zu connections\n", sessions_.size());
    asio::error_code ignored;
    acceptor_.close(ignored);
    const Record bye = MakeRecord({"DI"});
    for (const auto& s : std::vector<std::shared_ptr<Session>>(sessions_.begin(), sessions_.end())) {
      s->Send(bye);
      s->CloseAfterFlush();
    }
    if (sessions_.empty()) {
      io_.stop();
      return;
    }
    shutdownDeadline_.expires_after(std::chrono::seconds(3));
    shutdownDeadline_.async_wait([this](const asio::error_code& e) {
      if (!e) io_.stop();
    });
  }

  bool IsMember(const std::shared_ptr<Session>& s, const std::string& user) const {
    return SameIgnoringAsciiCase(user, s->member.code);
  }

  std::vector<std::shared_ptr<Session>> Online() const {
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& s : sessions_)
      if (s->loggedIn && !s->closed()) out.push_back(s);
    return out;
  }

  std::string MemberPayload(long long roomId, bool everyone) const {
    std::vector<std::string> rows;
    for (const auto& s : Online()) {
      if (!everyone && s->roomId != roomId) continue;
      rows.push_back(JoinCells({s->member.code, std::to_string(s->member.id), s->member.name,
                                s->roomId ? std::to_string(s->roomId) : std::string(),
                                std::to_string(s->member.score), s->address()}));
    }
    return JoinRows(rows);
  }

  Record RoomList() {
    std::map<long long, int> present;
    for (const auto& s : Online())
      if (s->roomId) ++present[s->roomId];
    std::vector<std::string> rows;
    for (const RoomRecord& r : store_.Rooms())
      rows.push_back(JoinCells({r.name, std::to_string(r.id), std::to_string(r.type),
                                ListTimeOfStamp(r.opening), ListTimeOfStamp(r.closing),
                                r.initiator, r.password, std::to_string(present[r.id])}));
    return MakeRecord({"RL", JoinRows(rows)});
  }

  void SendRoomMembers(long long roomId) {
    const Record list = MakeRecord({"RM", MemberPayload(roomId, false)});
    for (const auto& s : Online())
      if (s->roomId == roomId) s->Send(list);
  }

  void SendRoomListToAll() {
    const Record list = RoomList();
    for (const auto& s : Online()) s->Send(list);
  }

  void LeaveRoom(const std::shared_ptr<Session>& s) {
    const long long left = s->roomId;
    s->roomId = 0;
    if (left) SendRoomMembers(left);
  }

  // "LI" code, password, version.
  void OnLogin(const std::shared_ptr<Session>& s, const ComType& f) {
    if (f.size() != 4) return;
    std::optional<MemberRecord> found = store_.FindMember(f[1]);
    if (!found) {
      s->Send(MakeRecord({"LI", "NO", kLoginRefused}));
      return;
    }
    // The check is slow on purpose; the session reads nothing more until it is done.
    s->Pause();
    std::weak_ptr<Session> weak = s;
    asio::post(verifier_, [this, weak, member = *found, password = f[2], version = f[3]] {
      const bool good = VerifyPassword(member.passwordHash, password);
      asio::post(io_, [this, weak, member, version, good] {
        auto s = weak.lock();
        if (!s || s->closed()) return;
        FinishLogin(s, member, version, good);
        s->Resume();
      });
    });
  }

  void FinishLogin(const std::shared_ptr<Session>& s, const MemberRecord& member,
                   const std::string& version, bool good) {
    if (!good) {
      s->Send(MakeRecord({"LI", "NO", kLoginRefused}));
      return;
    }
    if (CompareVersions(version, options_.minVersion) < 0) {
      const std::string& newest = options_.newest.empty() ? options_.minVersion : options_.newest;
      s->Send(MakeRecord({"LI", "VE", kVersionTooOld, newest}));
      return;
    }
    for (const auto& other : Online()) {
      if (other == s || other->member.id != member.id) continue;
      other->Send(MakeRecord({"DI"}));
      LeaveRoom(other);
      other->loggedIn = false;
      other->CloseAfterFlush();
    }
    if (s->loggedIn) LeaveRoom(s);
    s->loggedIn = true;
    s->member = member;
    s->member.passwordHash.clear();
    s->Send(MakeRecord({"LI", "OK", std::to_string(member.score), std::to_string(member.rank)}));
  }

  void OnAllLists(const std::shared_ptr<Session>& s, const ComType&) {
    s->Send(RoomList());
    s->Send(MakeRecord({"ML", MemberPayload(0, true)}));
  }

  // "RE" user, room.
  void OnEnterRoom(const std::shared_ptr<Session>& s, const ComType& f) {
    long long id = 0;
    std::optional<RoomRecord> room;
    if (IsMember(s, f[1]) && ParseRoomId(f[2], id)) room = store_.FindRoom(id);
    const bool open = room && (room->type != kTopicRoom ||
                               IsOpenAt(room->opening, room->closing,
                                        StampOf(std::chrono::system_clock::now())));
    if (!open) {
      s->Send(MakeRecord({"RE", "NO"}));
      return;
    }
    if (s->roomId != id) LeaveRoom(s);
    s->roomId = id;
    s->Send(MakeRecord({"RE", "OK"}));
    SendRoomMembers(id);
  }

  // "RM" room.
  void OnRoomMembers(const std::shared_ptr<Session>& s, const ComType& f) {
    long long id = 0;
    s->Send(MakeRecord({"RM", ParseRoomId(f[1], id) ? MemberPayload(id, false) : std::string()}));
  }

  void OnLeaveRoom(const std::shared_ptr<Session>& s, const ComType&) { LeaveRoom(s); }

  // "ME" user, room, colour, emoticon, text, code.
  void OnChatLine(const std::shared_ptr<Session>& s, const ComType& f) {
    long long id = 0;
    if (!IsMember(s, f[1]) || !ParseRoomId(f[2], id) || id != s->roomId) return;
    const auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    const Record line = MakeRecord({"ME", stamp + std::to_string(++sequence_), s->member.code,
                                    std::to_string(id), f[3], f[4], f[5], f[6]});
    for (const auto& member : Online())
      if (member->roomId == id) member->Send(line);
  }

  // The member's rights as they stand in the database now, not as at login.
  std::optional<MemberRecord> Current(const std::shared_ptr<Session>& s) {
    return store_.FindMember(s->member.code);
  }

  static bool ValidRoomFields(const std::string& name, const std::string& opening,
                              const std::string& closing, const std::string& password) {
    return IsCleanName(name) && IsCleanCell(password) && IsValidStamp(opening) &&
           IsValidStamp(closing) && closing >= opening;
  }

  // "CR" user, name, opening, closing, password.
  void OnCreateRoom(const std::shared_ptr<Session>& s, const ComType& f) {
    if (!IsMember(s, f[1]) || !ValidRoomFields(f[2], f[3], f[4], f[5])) return;
    auto me = Current(s);
    if (!me || !MayCreateRoom(me->score, me->rank)) return;
    RoomRecord room;
    room.name = f[2];
    room.type = kTopicRoom;
    room.opening = f[3];
    room.closing = f[4];
    room.initiator = me->code;
    room.password = f[5];
    if (!store_.AddRoom(room)) {
      std::fprintf(stderr, "natterly-server: %s\n", store_.error().c_str());
      return;
    }
    SendRoomListToAll();
  }

  std::optional<RoomRecord> ChangeableRoom(const std::shared_ptr<Session>& s,
                                           const std::string& roomId, const std::string& user) {
    long long id = 0;
    if (!IsMember(s, user) || !ParseRoomId(roomId, id)) return std::nullopt;
    auto room = store_.FindRoom(id);
    auto me = Current(s);
    if (!room || room->type != kTopicRoom || !me || !MayChangeRoom(me->rank, me->code, room->initiator))
      return std::nullopt;
    return room;
  }

  // "ER" room, user, name, opening, closing, password; the short form changes nothing.
  void OnModifyRoom(const std::shared_ptr<Session>& s, const ComType& f) {
    if (f.size() != 7 || !ValidRoomFields(f[3], f[4], f[5], f[6])) return;
    auto room = ChangeableRoom(s, f[1], f[2]);
    if (!room) return;
    room->name = f[3];
    room->opening = f[4];
    room->closing = f[5];
    room->password = f[6];
    if (!store_.UpdateRoom(*room)) {
      std::fprintf(stderr, "natterly-server: %s\n", store_.error().c_str());
      return;
    }
    SendRoomListToAll();
  }

  // "DR" room, user.
  void OnDeleteRoom(const std::shared_ptr<Session>& s, const ComType& f) {
    auto room = ChangeableRoom(s, f[1], f[2]);
    if (!room) return;
    if (!store_.DeleteRoom(room->id)) {
      std::fprintf(stderr, "natterly-server: %s\n", store_.error().c_str());
      return;
    }
    SendRoomListToAll();
  }

  asio::io_context& io_;
  Store& store_;
  ServeOptions options_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer shutdownDeadline_;
  std::set<std::shared_ptr<Session>> sessions_;
  asio::thread_pool verifier_{2};
  unsigned long long sequence_ = 0;
  bool stopping_ = false;

 public:
  ~Hub() { verifier_.join(); }
};

Session::Session(tcp::socket socket, Hub& hub)
    : socket_(std::move(socket)), hub_(hub), quiet_(socket_.get_executor()),
      slowDeadline_(socket_.get_executor()),
      flushDeadline_(socket_.get_executor()) {
  asio::error_code ec;
  auto peer = socket_.remote_endpoint(ec);
  if (!ec) {
    auto a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    address_ = a.to_string();
  }
  socket_.non_blocking(true, ec);
  socket_.set_option(tcp::no_delay(true), ec);
}

void Session::Start() { Read(); }

void Session::Read() {
  if (reading_ || closing_ || paused_) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->reading_ = false;
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->OnRead(n);
                          });
}

void Session::OnRead(std::size_t n) {
  if (closing_) return;
  pending_.append(buffer_.data(), n);
  // Take whatever else has already arrived, so one send that came in pieces is one read.
  const std::size_t limit = hub_.options().maxMessage;
  asio::error_code ec;
  while (pending_.size() <= limit) {
    std::size_t more = socket_.read_some(asio::buffer(buffer_), ec);
    if (ec) break;  // nothing more yet; an end or error shows again on the next read
    pending_.append(buffer_.data(), more);
  }
  if (pending_.size() > limit) {
    Close();  // a message over the limit, or a client that never completes one
    return;
  }
  // Nothing marks the end of a message. A short one comes in one segment; a longer one may
  // still be on its way, so it is cut only once the client has been quiet for a moment.
  const auto now = std::chrono::steady_clock::now();
  if (pending_.size() >= kCoalesceFrom) {
    if (!coalescing_) burstStart_ = now;
    if (now - burstStart_ < kCoalesceAtMost) {
      coalescing_ = true;
      quiet_.expires_after(kQuietWindow);
      quiet_.async_wait([self = shared_from_this()](const asio::error_code& e) {
        if (!e && !self->closed_) self->CutAndProcess();
      });
      Read();
      return;
    }
  }
  CutAndProcess();
}

void Session::CutAndProcess() {
  coalescing_ = false;
  quiet_.cancel();
  ClientMessages cut = CutClientMessages(pending_);
  pending_ = std::move(cut.incomplete);
  for (auto& m : cut.messages) inbox_.push_back(std::move(m));
  Process();
}

void Session::Process() {
  auto self = shared_from_this();
  while (!inbox_.empty() && !paused_ && !closed_) {
    ComType m = std::move(inbox_.front());
    inbox_.pop_front();
    hub_.Handle(self, m);
  }
  Read();
}

void Session::Resume() {
  paused_ = false;
  Process();
}

void Session::Send(const Record& record) {
  if (closed_ || closing_) return;
  backlog_ += record->size();
  // A client that stops reading must not make the server hold ever more for it. One burst
  // (a long line to a full room) may pass the bound for a moment; staying above it, or
  // passing it many times over, ends the connection.
  const std::size_t bound = hub_.options().maxBacklog;
  if (backlog_ > bound * kBurstFactor) {
    Close();
    return;
  }
  if (backlog_ > bound && !slowWatch_) {
    slowWatch_ = true;
    slowDeadline_.expires_after(kSlowGrace);
    slowDeadline_.async_wait([self = shared_from_this(), bound](const asio::error_code& e) {
      if (e) return;
      self->slowWatch_ = false;
      if (self->backlog_ > bound) self->Close();
    });
  }
  outbox_.push_back(record);
  if (!writing_) Write();
}

void Session::Write() {
  if (outbox_.empty() || closed_) return;
  std::vector<asio::const_buffer> buffers;
  inFlight_ = std::min<std::size_t>(outbox_.size(), 64);
  for (std::size_t i = 0; i < inFlight_; ++i) buffers.push_back(asio::buffer(*outbox_[i]));
  writing_ = true;
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      for (std::size_t i = 0; i < self->inFlight_; ++i) {
                        self->backlog_ -= self->outbox_.front()->size();
                        self->outbox_.pop_front();
                      }
                      self->inFlight_ = 0;
                      if (self->slowWatch_ && self->backlog_ <= self->hub_.options().maxBacklog) {
                        self->slowWatch_ = false;
                        self->slowDeadline_.cancel();
                      }
                      if (!self->outbox_.empty()) {
                        self->Write();
                      } else if (self->closing_) {
                        self->Close();
                      }
                    });
}

void Session::CloseAfterFlush() {
  if (closed_ || closing_) return;
  if (outbox_.empty()) {
    Close();
    return;
  }
  closing_ = true;
  flushDeadline_.expires_after(std::chrono::seconds(2));
  flushDeadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->Close();
  });
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  asio::error_code ignored;
  flushDeadline_.cancel();
  quiet_.cancel();
  slowDeadline_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  hub_.Remove(shared_from_this());
}

}  // namespace

int Serve(const ServeOptions& options) {
  if (!InitPasswords()) {
    std::fprintf(stderr, "natterly-server: libsodium cannot start\n");
    return 1;
  }
  Store store;
  if (!store.Open(options.db)) {
    std::fprintf(stderr, "natterly-server: %s\n", store.error().c_str());
    return 1;
  }
  {
    asio::io_context io(1);
    Hub hub(io, store, options);
    if (!hub.Listen()) return 1;
    io.run();
  }
  store.Close();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return 0;
}
