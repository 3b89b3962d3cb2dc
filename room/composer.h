#pragma once
// The outbound "ME" of one typed line. Fields travel unescaped and the server cuts
// messages at #2, #3 and #4, so control bytes are taken out before the line is built:
// all of them from the text, all but CR, LF and tab from the attached code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ChatLineDraft {
  std::string userId;
  std::string roomId;
  std::uint32_t textColor = 0;  // 0x00BBGGRR
  int emoticon = 0;
  std::string text;  // Big5, one line
  std::string code;  // Big5, lines joined by CR LF; empty when nothing is attached
};

// Removes bytes 0..31 and 127; with keepLineBreaks, CR, LF and tab stay. Big5 trail bytes
// are never below 64, so no character is cut in half.
std::string RemoveControlBytes(std::string_view bytes, bool keepLineBreaks);

// The lines of a multi-line edit (LF between them, as Qt hands them out) joined by CR LF;
// breaks that are CR LF already stay as they are, and nothing is added at the end.
std::string JoinCodeLines(std::string_view text);

// "ME", user, room, colour, emoticon, text, code joined by #2 with nothing after the code;
// nullopt when the text is empty once cleaned, since such a line says nothing.
std::optional<std::string> BuildChatLine(const ChatLineDraft& draft);
