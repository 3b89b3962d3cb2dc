/*
 * Takes control bytes out of a typed line and its attached code, turns the code edit's LF breaks
 * into CR LF, and joins the fields of one outbound "ME" line. The text is cleaned before it is
 * tested for emptiness, so a line of control bytes alone is never sent.
 */
#include "room/composer.h"

#include "protocol/codec.h"

std::string RemoveControlBytes(std::string_view bytes, bool keepLineBreaks) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool control = b < 32 || b == 127;
    const bool lineBreak = c == '\r' || c == '\n' || c == '\t';
    if (!control || (keepLineBreaks && lineBreak)) out.push_back(c);
  }
  return out;
}

std::string JoinCodeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a lone LF gets a CR put before it: "a\r\nb\nc" becomes "a\r\nb\r\nc".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> BuildChatLine(const ChatLineDraft& draft) {
  std::string text = RemoveControlBytes(draft.text, false);
  if (text.empty()) return std::nullopt;
  // The colour goes out as a signed 32-bit number, so 0xFFFFFFFF is sent as "-1".
  return JoinOutbound(
      {"ME", draft.userId, draft.roomId, std::to_string(static_cast<std::int32_t>(draft.textColor)),
       std::to_string(draft.emoticon), std::move(text), RemoveControlBytes(draft.code, true)});
}
