#include "room/room_prefs.h"

#include "room/message_list.h"

namespace {

// "Y" and "N" exactly; any other text leaves the design state.
std::optional<bool> Flag(const std::string& v) {
  if (v == "Y") return true;
  if (v == "N") return false;
  return std::nullopt;
}

std::optional<int> Number(const std::string& v, int fallback) {
  if (v.empty()) return std::nullopt;
  return ParseInt32(v, fallback);
}

}  // namespace

RoomPrefs ReadRoomPrefs(const ReadKey& read) {
  RoomPrefs p;
  p.maximised = Flag(read("MAX"));
  p.iconType = Number(read("ICONTYPE"), 0);
  p.textColor = Number(read("TEXTCOLOR"), 0);
  p.music = Flag(read("MUSICMESSAGE"));
  p.width = Number(read("WINDOWWIDTH"), 800);
  p.height = Number(read("WINDOWHEIGHT"), 600);
  p.left = Number(read("WINDOWLEFT"), 0);
  p.top = Number(read("WINDOWTOP"), 0);
  return p;
}

void WriteRoomPrefs(const RoomPrefValues& v, const WriteKey& write) {
  write("ICONTYPE", std::to_string(v.iconType));
  write("TEXTCOLOR", std::to_string(v.textColor));
  write("MUSICMESSAGE", v.music ? "Y" : "N");
  write("MAX", v.maximised ? "Y" : "N");
  write("WINDOWLEFT", std::to_string(v.left));
  write("WINDOWTOP", std::to_string(v.top));
  write("WINDOWWIDTH", std::to_string(v.width));
  write("WINDOWHEIGHT", std::to_string(v.height));
}
