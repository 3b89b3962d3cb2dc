#include "room/leave_question.h"

#include "room/chat_log.h"

std::string LeaveQuestion(const ChatLog* log) {
  // A log that failed has stopped keeping lines: those shown from then on go with the window.
  if (log && !log->roomFolder().empty() && log->failure().empty())
    return "當您離開本討論室,訊息已保存在 " + log->roomFolder() + ",確定離開嗎?";
  return "當您離開本討論室,所有的訊息將會被清除,確定離開嗎?";
}
