#pragma once
// The question asked before the member leaves a room.

#include <string>

class ChatLog;

// UTF-8. While the room's lines go to a log, they are not lost on leaving: the question says
// where they are kept instead. `log` may be null (no log kept).
std::string LeaveQuestion(const ChatLog* log);
