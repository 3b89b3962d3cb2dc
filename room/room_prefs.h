#pragma once
// The room window's eight preferences in the settings file's ROOM section. An absent or
// empty key changes nothing; a present value that is not a number takes its fallback.

#include <functional>
#include <optional>
#include <string>

struct RoomPrefs {
  std::optional<bool> maximised;
  std::optional<int> iconType;
  std::optional<int> textColor;
  std::optional<bool> music;
  std::optional<int> width, height, left, top;
};

struct RoomPrefValues {
  int iconType = 0;
  int textColor = 0;
  bool music = true;
  bool maximised = false;
  int left = 0, top = 0, width = 0, height = 0;
};

using ReadKey = std::function<std::string(const std::string& key)>;
using WriteKey = std::function<void(const std::string& key, const std::string& value)>;

// One read per key, in the order MAX, ICONTYPE, TEXTCOLOR, MUSICMESSAGE, WINDOWWIDTH,
// WINDOWHEIGHT, WINDOWLEFT, WINDOWTOP.
RoomPrefs ReadRoomPrefs(const ReadKey& read);

// One write per key, in the order ICONTYPE, TEXTCOLOR, MUSICMESSAGE, MAX, WINDOWLEFT,
// WINDOWTOP, WINDOWWIDTH, WINDOWHEIGHT.
void WriteRoomPrefs(const RoomPrefValues& values, const WriteKey& write);
