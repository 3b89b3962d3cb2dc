#pragma once
// One message as the server sent it: its code and the fields behind it, nothing appended.
// Sizes count what was sent, and a field that was not sent reads as empty, so a reader
// asks for what it needs by name instead of counting elements.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/codec.h"

class Message {
 public:
  Message() = default;
  // Field 0 is the code.
  explicit Message(ComType fields) : fields_(std::move(fields)) {}
  // From the inbound queue's slot form, every field followed by #2.
  static Message FromSlot(const std::string& slot);

  bool empty() const { return fields_.empty(); }
  // Fields sent, the code included.
  std::size_t size() const { return fields_.size(); }
  const ComType& fields() const { return fields_; }
  // Field i, 0 being the code; empty when it was not sent.
  const std::string& field(std::size_t i) const;
  const std::string& code() const { return field(0); }
  bool Is(std::string_view code) const { return !empty() && fields_[0] == code; }

  // "RL", "ML", "RM": the list payload (rows and cells).
  const std::string& payload() const { return field(1); }

  // "ME", one chat line.
  const std::string& lineId() const { return field(1); }
  const std::string& sender() const { return field(2); }
  const std::string& roomId() const { return field(3); }
  const std::string& colour() const { return field(4); }
  const std::string& emoticon() const { return field(5); }
  const std::string& text() const { return field(6); }
  const std::string& attachedCode() const { return field(7); }
  // Up to the emoticon: text and attached code may be left off.
  bool IsChatLine() const { return Is("ME") && size() > 5; }

  // "LI" and "RE" replies: "OK", "VE" (login only) or a refusal such as "NO".
  const std::string& result() const { return field(1); }
  // A refusal's text, or with "VE" the text that offers the update.
  const std::string& reason() const { return field(2); }
  // "LI" "OK": signed decimals; a text that is not one, or none, gives 0.
  int score() const;
  int rank() const;
  // "LI" "VE".
  const std::string& newestVersion() const { return field(3); }

 private:
  ComType fields_;
};

// A signed decimal integer as the server writes scores and ranks; any other text, or one out of
// range, gives 0.
int DecimalOrZero(const std::string& text);
