#pragma once
// The room's chat lines, newest first. The cells live in a RowList (what the list view
// shows); beside each row the list keeps its emoticon image index and its attached code.

#include <cstddef>
#include <deque>
#include <string>

#include "lists/rows.h"

// Cells of one message row.
enum MessageCell : std::size_t {
  KMessageTime = 0,
  KMessageSpeaker = 1,
  KMessageCodeMark = 2,  // "C" when code is attached
  KMessageText = 3,
  KMessageId = 4,
  KMessageColor = 5,     // "FC": the text colour as received
  KMessageEmoticon = 6,  // "BC": the emoticon index as received
  KMessageCells = 7,
};

class MessageList {
 public:
  RowList& rows() { return rows_; }
  const RowList& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

  // -1 for no picture.
  int imageIndex(std::size_t row) const { return extras_[row].imageIndex; }
  // The code kept with the row; empty when it has none.
  const std::string& code(std::size_t row) const { return extras_[row].code; }
  // The line addresses the member.
  bool mentions(std::size_t row) const { return extras_[row].mentions; }
  void SetMentions(std::size_t row, bool mentions) { extras_[row].mentions = mentions; }

  // Inserts a row at the top; existing rows are not moved in memory.
  void Prepend(Row cells, int imageIndex, std::string code);
  // Releases every row's code, then removes all rows.
  void Clear();

 private:
  struct Extras {
    int imageIndex;
    std::string code;
    bool mentions = false;
  };
  RowList rows_;
  std::deque<Extras> extras_;  // parallel to the rows, same order
};

// The decimal integer of a text that is entirely one (leading blanks allowed, 32-bit
// signed range), else the fallback.
int ParseInt32(const std::string& text, int fallback);

// "hh:nn:ss" from characters 9 to 14 of a message ID; missing characters give nothing,
// the colons are always there.
std::string ChatTime(const std::string& messageId);

// Adds one received chat line at the top. `ignored` is field 3 of the "ME" message.
void InsertChatLine(MessageList& list, const std::string& messageId, const std::string& speaker,
                    const std::string& ignored, const std::string& textColor,
                    const std::string& emoticon, const std::string& text, const std::string& code);

// The transcript, newest line first, Big5 with CR LF: "time speaker text", then the kept
// code of a row marked "C".
std::string BuildTranscript(const MessageList& list);

// Writes bytes to path, creating or replacing the file. On failure returns false and
// sets `error` to a text that names the file and the reason.
bool WriteTextFile(const std::string& path, const std::string& bytes, std::string& error);

// The lines of a kept code as the viewer shows them: CR LF, a lone CR and a lone LF each
// end a line; a break at the very end adds no empty line.
std::deque<std::string> CodeLines(const std::string& code);
