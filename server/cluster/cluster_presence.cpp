/*
 * Turns a server's presence into length-prefixed fields and back, and keeps the last accepted
 * member list of every other node by name. Apply compares a node's old and new lists room by room
 * and returns the rooms that changed, while Forget and DropSilent remove a node and return every
 * room it had members in. A node's incarnation and sequence decide whether an announcement
 * replaces what is held, and `heard` is refreshed on every announcement so DropSilent can find
 * nodes that have gone quiet.
 */
#include "server/cluster/cluster_presence.h"

#include <charconv>
#include <utility>

#include "server/chat/rules.h"

namespace {

// The members of one room in the order announced.
std::vector<PresentMember> InRoom(const std::vector<PresentMember>& members, long long roomId) {
  // Keeps announced order, so Apply sees a reordering inside a room as a change.
  std::vector<PresentMember> in;
  for (const PresentMember& m : members)
    if (m.roomId == roomId) in.push_back(m);
  return in;
}

// Node, incarnation, sequence and sentAt, in that order.
constexpr std::size_t kHeaderFields = 4;
// Member id, code, name, room, score, address and signedInAt, as EncodeAnnouncement writes them.
constexpr std::size_t kMemberFields = 7;

}  // namespace

bool ParseUnsigned(const std::string& text, unsigned long long& value) {
  // Refuses empty text, trailing bytes such as "12a", a sign, and values too large for the type.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string EncodeFields(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    // For example, {"alice", "42"} becomes "5:alice2:42", and an empty field becomes "0:".
    out += std::to_string(f.size());
    out += ':';
    out += f;
  }
  return out;
}

std::optional<std::vector<std::string>> DecodeFields(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The length must be digits followed directly by ':', so "5alice" and a bare "5" are both
    // refused.
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ':')
      return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    // A length running past the end, as in "9:abc", refuses the whole text rather than truncating.
    if (length > text.size()) return std::nullopt;
    fields.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return fields;
}

std::string EncodeAnnouncement(const PresenceAnnouncement& a) {
  std::vector<std::string> fields = {a.node, std::to_string(a.incarnation),
                                     std::to_string(a.sequence), std::to_string(a.sentAt)};
  fields.reserve(kHeaderFields + a.members.size() * kMemberFields);
  for (const PresentMember& m : a.members) {
    fields.push_back(std::to_string(m.memberId));
    fields.push_back(m.code);
    fields.push_back(m.name);
    fields.push_back(std::to_string(m.roomId));
    fields.push_back(std::to_string(m.score));
    fields.push_back(m.address);
    fields.push_back(std::to_string(m.signedInAt));
  }
  return EncodeFields(fields);
}

std::optional<PresenceAnnouncement> DecodeAnnouncement(std::string_view text) {
  auto fields = DecodeFields(text);
  // The count must be 4 + 7k, so 18 fields give two members and 12 are refused.
  if (!fields || fields->size() < kHeaderFields ||
      (fields->size() - kHeaderFields) % kMemberFields != 0 || (*fields)[0].empty())
    return std::nullopt;
  PresenceAnnouncement a;
  a.node = (*fields)[0];
  if (!ParseUnsigned((*fields)[1], a.incarnation) || !ParseUnsigned((*fields)[2], a.sequence) ||
      !ParseInteger((*fields)[3], a.sentAt))
    return std::nullopt;
  for (std::size_t i = kHeaderFields; i < fields->size(); i += kMemberFields) {
    PresentMember m;
    const auto& f = *fields;
    // Room 0 passes this check, but RoomsOf never reports it as a changed room.
    if (!ParseInteger(f[i], m.memberId) || !ParseInteger(f[i + 3], m.roomId) ||
        !ParseInteger(f[i + 4], m.score) || !ParseInteger(f[i + 6], m.signedInAt) || m.roomId < 0 ||
        m.memberId <= 0)
      return std::nullopt;
    // Each goes into a list cell as it is.
    if (!IsCleanName(f[i + 1]) || f[i + 1].size() > kBusCodeMax || !IsCleanCell(f[i + 2]) ||
        f[i + 2].size() > kBusNameMax || !IsCleanCell(f[i + 5]) || f[i + 5].size() > kBusAddressMax)
      return std::nullopt;
    m.code = f[i + 1];
    m.name = f[i + 2];
    m.address = f[i + 5];
    a.members.push_back(std::move(m));
  }
  return a;
}

std::set<long long> ClusterPresence::RoomsOf(const std::vector<PresentMember>& members) {
  std::set<long long> rooms;
  for (const PresentMember& m : members)
    if (m.roomId) rooms.insert(m.roomId);
  return rooms;
}

bool ClusterPresence::IsNews(const PresenceAnnouncement& a) const {
  auto it = nodes_.find(a.node);
  // A new incarnation counts as news even with a lower sequence, because a restarted run counts
  // again from its own start.
  return it == nodes_.end() || it->second.incarnation != a.incarnation ||
         a.sequence > it->second.sequence;
}

std::set<long long> ClusterPresence::Apply(PresenceAnnouncement a, Clock::time_point now) {
  auto it = nodes_.find(a.node);
  if (it == nodes_.end()) {
    // On first contact, every room the node lists has changed.
    Node fresh{a.incarnation, a.sequence, now, std::move(a.members)};
    std::set<long long> rooms = RoomsOf(fresh.members);
    nodes_.emplace(std::move(a.node), std::move(fresh));
    return rooms;
  }
  Node& node = it->second;
  const bool sameRun = node.incarnation == a.incarnation;
  // Announcements of one run may overtake each other only across a reconnect; an older one
  // says nothing new.
  if (sameRun && a.sequence <= node.sequence) {
    // Heard time is still refreshed, so repeated heartbeats keep the node from being dropped as
    // silent.
    node.heard = now;
    return {};
  }
  std::set<long long> rooms = RoomsOf(node.members);
  rooms.merge(RoomsOf(a.members));
  std::set<long long> changed;
  for (long long r : rooms)
    if (InRoom(node.members, r) != InRoom(a.members, r)) changed.insert(r);
  node = Node{a.incarnation, a.sequence, now, std::move(a.members)};
  return changed;
}

std::set<long long> ClusterPresence::Forget(const std::string& name,
                                            unsigned long long incarnation) {
  auto it = nodes_.find(name);
  // A leave from an older run is ignored, so it cannot remove the node's restarted run.
  if (it == nodes_.end() || it->second.incarnation != incarnation) return {};
  std::set<long long> rooms = RoomsOf(it->second.members);
  nodes_.erase(it);
  return rooms;
}

std::set<long long> ClusterPresence::DropSilent(Clock::time_point now, Clock::duration silence,
                                                std::vector<std::string>& gone) {
  std::set<long long> rooms;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    // Strictly longer than `silence`, so a node heard exactly `silence` ago stays.
    if (now - it->second.heard > silence) {
      rooms.merge(RoomsOf(it->second.members));
      gone.push_back(it->first);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  return rooms;
}
