#pragma once
// The operator's log: one line per event worth knowing (a refused login, a connection the
// server closed and why, a limit hit, a throttle started), on standard error, where
// journald takes it under the systemd unit. Never a password.

#include <optional>
#include <string>

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

std::optional<LogLevel> ParseLogLevel(const std::string& name);

// Lines above this level are left out; Info unless set.
void SetLogLevel(LogLevel level);
bool Logs(LogLevel level);

// printf-style; the line gets the program's name and the level in front.
void LogLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text from a client made safe for one log line: control bytes and bytes outside ASCII are
// written as \xNN, and long texts are cut, so a client cannot forge or flood log lines.
std::string LogSafe(const std::string& text, std::size_t longest = 64);
