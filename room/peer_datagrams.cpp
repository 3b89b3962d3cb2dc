#include "room/peer_datagrams.h"

#include <charconv>
#include <cstdio>

namespace peer {

std::string ProbeDatagram(const std::string& userId) { return "OK" + userId; }

std::string OfferDatagram(std::int32_t size, const std::string& name) {
  char field[16];
  std::snprintf(field, sizeof field, "%10d", static_cast<int>(size));
  return "OP" + std::string(field) + name;
}

std::string BlockDatagram(std::string_view bytes) {
  std::string d;
  d.reserve(2 + bytes.size());
  d += "DA";
  d += bytes;
  return d;
}

std::string CloseDatagram(const std::string& name) { return "CL" + name; }

std::int32_t ParseSizeField(std::string_view field) {
  auto low = [](char c) { return static_cast<unsigned char>(c) < 33; };
  while (!field.empty() && low(field.front())) field.remove_prefix(1);
  while (!field.empty() && low(field.back())) field.remove_suffix(1);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return 0;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return v;
}

std::string FileNamePart(std::string_view path) {
  // Big5 trail bytes include "\" (0x5C): step over double-byte characters whole, or a
  // name such as 許.txt would lose its first character.
  // Only a real trail byte is stepped over: "/" is none, and after a stray lead byte it
  // must still separate, or the name suggested for saving would hold a path.
  auto isTrail = [](unsigned char t) {
    return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < path.size() &&
        isTrail(static_cast<unsigned char>(path[i + 1]))) {
      ++i;
      continue;
    }
    if (c == '/' || c == '\\') start = i + 1;
  }
  return std::string(path.substr(start));
}

std::string SafeSaveName(std::string_view offeredName) {
  std::string name = FileNamePart(offeredName);
  if (name.empty() || name == "." || name == "..") return std::string(kNeutralName);
  return name;
}

OfferFields ParseOffer(std::string_view datagram) {
  OfferFields f;
  if (datagram.size() <= 2) return f;
  f.size = ParseSizeField(datagram.substr(2, 10));
  if (datagram.size() > 12) f.name = FileNamePart(datagram.substr(12));
  return f;
}

}  // namespace peer
