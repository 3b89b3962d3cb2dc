/*
 * Keeps each chat row's cells in a RowList and its image index, code and mention flag in a deque
 * of the same order, so row i and extras_[i] always describe one line. InsertChatLine builds a
 * received line's cells and prepends it through Prepend. BuildTranscript walks the rows newest
 * first and appends the kept code of rows marked "C". The remaining helpers parse numbers, format
 * times, write files and split code into lines.
 */
#include "room/message_list.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Both containers grow at the front together; pushing extras to the back would pair a new row with
// the oldest extras.
void MessageList::Prepend(Row cells, int imageIndex, std::string code) {
  // Extras first, so a listener told of the new row can already read them.
  extras_.push_front(Extras{imageIndex, std::move(code), false});
  rows_.PrependRow(std::move(cells));
}

void MessageList::Clear() {
  rows_.Clear();
  extras_.clear();
  extras_.shrink_to_fit();
}

// Accumulation stops once value passes INT_MAX + 1, so the long long never overflows and
// "-2147483648" still parses. A lone sign, an empty or all-blank text, or any non-digit gives the
// fallback.
int ParseInt32(const std::string& text, int fallback) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return fallback;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return fallback;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

std::string ChatTime(const std::string& id) {
  // Each part takes up to two characters; with an 11-character ID, part(10) yields one character
  // and part(12) yields nothing.
  auto part = [&](std::size_t from) {
    return from < id.size() ? id.substr(from, 2) : std::string();
  };
  return part(8) + ":" + part(10) + ":" + part(12);
}

void InsertChatLine(MessageList& list, const std::string& messageId, const std::string& speaker,
                    const std::string& /*ignored*/, const std::string& textColor,
                    const std::string& emoticon, const std::string& text, const std::string& code) {
  Row cells(KMessageCells);
  cells[KMessageTime] = ChatTime(messageId);
  cells[KMessageSpeaker] = speaker;
  if (!code.empty()) cells[KMessageCodeMark] = "C";
  cells[KMessageText] = text;
  cells[KMessageId] = messageId;
  cells[KMessageColor] = textColor;
  cells[KMessageEmoticon] = emoticon;
  // An emoticon of "0" or one that does not parse becomes -1, which means no picture.
  const int index = ParseInt32(emoticon, 0);
  list.Prepend(std::move(cells), index == 0 ? -1 : index, code);
}

std::string BuildTranscript(const MessageList& list) {
  const RowList& rows = list.rows();
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += rows.cell(i, KMessageTime);
    out += ' ';
    out += rows.cell(i, KMessageSpeaker);
    out += ' ';
    out += rows.cell(i, KMessageText);
    out += "\r\n";
    if (rows.cell(i, KMessageCodeMark) == "C") {
      out += list.code(i);
      out += "\r\n";
    }
  }
  return out;
}

bool WriteTextFile(const std::string& path, const std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "Cannot create file \"" + path + "\". " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved before fclose, which may change it, so a failed write reports its own reason.
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "Cannot write file \"" + path + "\". " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

std::deque<std::string> CodeLines(const std::string& code) {
  std::deque<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < code.size() && code[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Only a non-empty trailing line is added, so a text ending in a break gets no empty last line,
  // while empty lines between breaks are kept.
  if (!line.empty()) lines.push_back(line);
  return lines;
}
