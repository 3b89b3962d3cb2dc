#include "server/cluster/cluster.h"

#include <functional>
#include <optional>
#include <random>
#include <unordered_set>

#include "protocol/disconnect.h"
#include "server/base/log.h"
#include "server/chat/rules.h"

namespace {

// Each node publishes on SUBJECT.NODE only (the bus's permissions can hold it to that), and
// what is heard is taken as from the node its subject names.
constexpr const char* kPresence = "natterly.presence";
constexpr const char* kLeave = "natterly.leave";
constexpr const char* kLine = "natterly.line";
constexpr const char* kLogin = "natterly.login";
constexpr const char* kRooms = "natterly.rooms";
constexpr const char* kLoginOutcome = "natterly.login-outcome";

// Announcements of a burst of entries go out together.
constexpr auto kAnnounceDelay = std::chrono::milliseconds(20);
constexpr auto kSweepEvery = std::chrono::seconds(1);

// Logins within this of each other (microseconds) are told apart by node names.
constexpr long long kRace = 1'000'000;

long long NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One token of a NATS subject, printable, so that SUBJECT.NODE names exactly one node.
bool IsNodeName(const std::string& node) {
  if (node.empty() || node.size() > 64) return false;
  for (unsigned char c : node)
    if (c <= 32 || c >= 127 || c == '.' || c == '*' || c == '>') return false;
  return true;
}

bool IsBusCode(const std::string& code) { return IsCleanName(code) && code.size() <= kBusCodeMax; }

// A relayed line as ChatLine makes it: one "ME" record and nothing glued to it, rebuilt
// from its fields, so that no byte of the bus reaches a member unchecked.
std::optional<OutboundRecord> RelayedLine(const std::string& record, long long roomId) {
  if (record.empty() || record.find(kRecordEnd) != record.size() - 1) return std::nullopt;
  ComType f;
  SplitFields(record.substr(0, record.size() - 1), f);
  long long room = 0;
  if (f.size() != 8 || f[0] != "ME" || f[1].empty() ||
      f[1].find_first_not_of("0123456789") != std::string::npos || !IsBusCode(f[2]) ||
      !ParseInteger(f[3], room) || room != roomId)
    return std::nullopt;
  return MakeRecord(f);
}

unsigned long long NewIncarnation() {
  std::random_device device;
  return (static_cast<unsigned long long>(device()) << 32) ^ device();
}

}  // namespace

Cluster::Cluster(asio::io_context& io, Rooms& rooms, MessageHandlers& handlers,
                 ClusterOptions options)
    : rooms_(rooms),
      handlers_(handlers),
      options_(std::move(options)),
      bus_(io.get_executor()),
      incarnation_(NewIncarnation()),
      announceSoon_(io),
      heartbeat_(io),
      sweep_(io) {}

Cluster::~Cluster() {
  rooms_.Share(nullptr);
  handlers_.Share(nullptr);
  bus_.Close();
}

std::string Cluster::Own(const char* subject) const {
  return std::string(subject) + "." + options_.node;
}

Result<void> Cluster::Start() {
  if (!IsNodeName(options_.node))
    return Fail("--node " + LogSafe(options_.node) +
                " cannot name a node on the bus: up to 64 printable bytes without spaces, '.', "
                "'*' or '>'");
  bus_.OnLinkUp([this] {
    // Whoever missed our announcements while the link was down hears them now.
    Announce();
    handlers_.RoomsEditedElsewhere();
  });
  if (auto joined = bus_.Connect(options_.busUrl, options_.node, options_.busCredentials); !joined)
    return joined;
  const std::pair<const char*, void (Cluster::*)(const std::string&, const std::string&)>
      subjects[] = {
          {kPresence, &Cluster::OnAnnouncement},
          {kLeave, &Cluster::OnLeave},
          {kLine, &Cluster::OnLine},
          {kLogin, &Cluster::OnLogin},
          {kLoginOutcome, &Cluster::OnLoginOutcome},
      };
  for (const auto& entry : subjects) {
    const auto handle = entry.second;
    const std::size_t prefix = std::string(entry.first).size() + 1;
    auto heard = bus_.Subscribe(
        std::string(entry.first) + ".*",
        [this, handle, prefix](const std::string& subject, const std::string& payload) {
          (this->*handle)(subject.substr(prefix), payload);
        });
    if (!heard) return heard;
  }
  auto heard = bus_.Subscribe(
      std::string(kRooms) + ".*",
      [this](const std::string&, const std::string&) { handlers_.RoomsEditedElsewhere(); });
  if (!heard) return heard;
  rooms_.Share(this);
  handlers_.Share(this);
  std::fprintf(stderr, "natterly-server: node %s on the bus %s\n", options_.node.c_str(),
               NatsBus::Shown(options_.busUrl).c_str());
  Beat();
  Sweep();
  return Done();
}

void Cluster::Leave() {
  bus_.Publish(Own(kLeave), EncodeFields({options_.node, std::to_string(incarnation_)}));
  heartbeat_.cancel();
  sweep_.cancel();
  announceSoon_.cancel();
}

void Cluster::PresenceChanged() {
  ++sequence_;
  if (announceDue_) return;
  announceDue_ = true;
  announceSoon_.expires_after(kAnnounceDelay);
  announceSoon_.async_wait([this](const asio::error_code& e) {
    if (e) return;
    announceDue_ = false;
    Announce();
  });
}

void Cluster::Relay(long long roomId, const OutboundRecord& record) {
  if (bus_.Publish(Own(kLine), EncodeFields({std::to_string(roomId), *record}))) return;
  // Members here still hear the line; those elsewhere cannot until the bus is back.
  if (linesDropped_++ % 1000 == 0)
    LogLine(LogLevel::Warn, "bus: link down, lines reach this server's members only (%llu so far)",
            linesDropped_);
}

void Cluster::SignedIn(const Participant& p) {
  bus_.Publish(Own(kLogin), EncodeFields({std::to_string(p.member.id), std::to_string(p.signedInAt),
                                          options_.node}));
}

void Cluster::RoomsEdited() { bus_.Publish(Own(kRooms), options_.node); }

void Cluster::LoginFailed(const std::string& address, const std::string& code) {
  bus_.Publish(Own(kLoginOutcome), EncodeFields({"failed", address, code}));
}

void Cluster::LoginSucceeded(const std::string& code) {
  bus_.Publish(Own(kLoginOutcome), EncodeFields({"good", "", code}));
}

void Cluster::ForEachRemote(const std::function<void(const PresentMember&)>& visit) const {
  remote_.ForEach(visit);
}

PresenceAnnouncement Cluster::Here() {
  PresenceAnnouncement a{options_.node, incarnation_, sequence_, {}, NowMicros()};
  for (const auto& p : rooms_.Online())
    a.members.push_back({p->member.id, p->member.code, p->member.name, p->roomId, p->member.score,
                         p->address(), p->signedInAt});
  return a;
}

// Bounded by what the bus carries: members that do not fit are left out (and said so),
// rather than the whole announcement failing and every member here going from the others'
// lists as silent.
void Cluster::Announce() {
  PresenceAnnouncement a = Here();
  const std::size_t limit = bus_.maxPayload();
  std::size_t size = EncodeAnnouncement({a.node, a.incarnation, a.sequence, {}, a.sentAt}).size();
  std::size_t kept = 0;
  for (const PresentMember& m : a.members) {
    const std::size_t more = EncodeAnnouncement({"", 0, 0, {m}, 0}).size() -
                             EncodeAnnouncement({"", 0, 0, {}, 0}).size();
    const bool showable = IsBusCode(m.code) && IsCleanCell(m.name) &&
                          m.name.size() <= kBusNameMax && IsCleanCell(m.address) &&
                          m.address.size() <= kBusAddressMax;
    if (!showable || (limit && size + more > limit)) continue;
    size += more;
    a.members[kept++] = m;
  }
  if (kept < a.members.size()) {
    if (announceCut_++ % 100 == 0)
      LogLine(LogLevel::Error,
              "bus: %zu of %zu members here left out of the presence announcement (over %zu "
              "bytes, or texts the lists cannot show)",
              a.members.size() - kept, a.members.size(), limit);
    a.members.resize(kept);
  }
  bus_.Publish(Own(kPresence), EncodeAnnouncement(a));
}

void Cluster::Beat() {
  Announce();
  heartbeat_.expires_after(options_.heartbeat);
  heartbeat_.async_wait([this](const asio::error_code& e) {
    if (!e) Beat();
  });
}

void Cluster::Sweep() {
  std::vector<std::string> gone;
  const auto rooms = remote_.DropSilent(ClusterPresence::Clock::now(), options_.silence, gone);
  for (const auto& node : gone)
    LogLine(LogLevel::Warn, "bus: node %s silent for %lld ms, its members are gone",
            LogSafe(node).c_str(), static_cast<long long>(options_.silence.count()));
  rooms_.RemoteChanged(rooms);
  // A bus that stays away (refused credentials, a wrong address) is told every half minute.
  const Result<void> link = bus_.link();
  downFor_ = link ? 0 : downFor_ + 1;
  if (downFor_ % 30 == 10)
    LogLine(LogLevel::Error, "bus: not connected for %d s (%s); members here hear only each other",
            downFor_, link.error().c_str());
  sweep_.expires_after(kSweepEvery);
  sweep_.async_wait([this](const asio::error_code& e) {
    if (!e) Sweep();
  });
}

void Cluster::OnAnnouncement(const std::string& from, const std::string& payload) {
  auto a = DecodeAnnouncement(payload);
  if (!a || a->node != from) {
    LogLine(LogLevel::Warn, "bus: a presence announcement from %s that %s, ignored",
            LogSafe(from).c_str(), a ? "names another node" : "cannot be read");
    return;
  }
  if (a->node == options_.node) {
    if (a->incarnation != incarnation_)
      LogLine(LogLevel::Error, "bus: another server calls itself %s; give each its own --node",
              LogSafe(a->node).c_str());
    return;
  }
  if (remote_.IsNews(*a)) {
    // A login whose word was lost while the bus was down still ends the older one.
    std::unordered_set<long long> here;
    for (const auto& p : rooms_.Online()) here.insert(p->member.id);
    // The older login ends. Each side's age is read on its own clock alone (the announcement
    // says when it was sent), so both servers weigh the same two ages, give or take the
    // time on the bus; ages that close are told apart by the node names, as for a login's
    // word.
    const long long now = NowMicros();
    for (const PresentMember& m : a->members) {
      if (!here.count(m.memberId)) continue;
      const long long theirAge = a->sentAt - m.signedInAt;
      EndLogins(m.memberId, a->node, [&](const Participant& p) {
        const long long ourAge = now - p.signedInAt;
        if (ourAge - theirAge >= kRace) return true;
        if (theirAge - ourAge >= kRace) return false;
        return options_.node < a->node;
      });
    }
  }
  rooms_.RemoteChanged(remote_.Apply(std::move(*a), ClusterPresence::Clock::now()));
}

void Cluster::OnLeave(const std::string& from, const std::string& payload) {
  auto f = DecodeFields(payload);
  unsigned long long incarnation = 0;
  if (!f || f->size() != 2 || (*f)[0] != from || !ParseUnsigned((*f)[1], incarnation)) {
    LogLine(LogLevel::Warn, "bus: a leave from %s that cannot be read, ignored",
            LogSafe(from).c_str());
    return;
  }
  LogLine(LogLevel::Info, "bus: node %s left", LogSafe((*f)[0]).c_str());
  rooms_.RemoteChanged(remote_.Forget((*f)[0], incarnation));
}

void Cluster::OnLine(const std::string& from, const std::string& payload) {
  auto f = DecodeFields(payload);
  long long roomId = 0;
  std::optional<OutboundRecord> line;
  if (f && f->size() == 2 && ParseInteger((*f)[0], roomId) && roomId > 0)
    line = RelayedLine((*f)[1], roomId);
  if (!line) {
    if (badLines_++ % 100 == 0)
      LogLine(LogLevel::Warn, "bus: a line from %s that is not a chat line, ignored (%llu so far)",
              LogSafe(from).c_str(), badLines_);
    return;
  }
  rooms_.SendToRoomHere(roomId, *line);
}

void Cluster::OnLoginOutcome(const std::string& from, const std::string& payload) {
  auto f = DecodeFields(payload);
  if (!f || f->size() != 3 || !IsBusCode((*f)[2]) || !IsCleanCell((*f)[1]) ||
      (*f)[1].size() > kBusAddressMax) {
    LogLine(LogLevel::Warn, "bus: a login outcome from %s that cannot be read, ignored",
            LogSafe(from).c_str());
    return;
  }
  if ((*f)[0] == "failed")
    handlers_.LoginFailedElsewhere((*f)[1], (*f)[2]);
  else if ((*f)[0] == "good")
    handlers_.LoginSucceededElsewhere((*f)[2]);
}

// A login elsewhere ends this member's logins here: they are older, as they were made
// before its word arrived. Clocks of different machines are not compared for it. Two logins
// made at nearly the same time, each before the other's word arrived, would end each other:
// of those, the node names keep one, the same way on both servers.
void Cluster::OnLogin(const std::string& from, const std::string& payload) {
  auto f = DecodeFields(payload);
  long long memberId = 0, at = 0;
  if (!f || f->size() != 3 || !ParseInteger((*f)[0], memberId) || memberId <= 0 ||
      !ParseInteger((*f)[1], at) || (*f)[2] != from) {
    LogLine(LogLevel::Warn, "bus: a login from %s that cannot be read, ignored",
            LogSafe(from).c_str());
    return;
  }
  const std::string& node = (*f)[2];
  const long long now = NowMicros();
  EndLogins(memberId, node, [&](const Participant& p) {
    return now - p.signedInAt >= kRace || options_.node < node;
  });
}

void Cluster::EndLogins(long long memberId, const std::string& node,
                        const std::function<bool(const Participant&)>& older) {
  for (const auto& p : rooms_.Online()) {
    if (p->member.id != memberId || !older(*p)) continue;
    LogLine(LogLevel::Info, "%s from %s signed out: logged in again on %s",
            LogSafe(p->member.code).c_str(), p->address().c_str(), LogSafe(node).c_str());
    p->Send(MakeRecord({"DI", kDisconnectElsewhere}));
    rooms_.SignOut(*p);
    p->CloseAfterFlush();
  }
}
