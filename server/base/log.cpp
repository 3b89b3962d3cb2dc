/*
 * Keeps one process-wide level in an atomic and writes each line at or under it to standard error
 * in a single call; it also parses level names and escapes client text for log lines.
 */
#include "server/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// The process's one log level, read by every thread that logs.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): see above
std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};

const char* NameOf(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "error";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  return "";
}
}  // namespace

// Matching is exact and case-sensitive, so "Info" gives nullopt.
std::optional<LogLevel> ParseLogLevel(const std::string& name) {
  for (LogLevel l : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug})
    if (name == NameOf(l)) return l;
  return std::nullopt;
}

void SetLogLevel(LogLevel level) { threshold = static_cast<int>(level); }

// A smaller number is more severe: at the default Info (2), Debug (3) is dropped and Warn (1)
// kept.
bool Logs(LogLevel level) { return static_cast<int>(level) <= threshold; }

void LogLine(LogLevel level, const char* format, ...) {
  if (!Logs(level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 bytes and still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // One write per line, so lines from the password workers never interleave.
  std::fprintf(stderr, "natterly-server: %s: %s\n", NameOf(level), text);
}

std::string LogSafe(const std::string& text, std::size_t longest) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A backslash is escaped too, so text holding "\x0A" cannot pass for an escaped newline, which
    // becomes \x0A.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  // The cut counts input bytes, so escaping can make the output up to four times longest, plus
  // "...".
  if (text.size() > longest) out += "...";
  return out;
}
