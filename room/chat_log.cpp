#include "room/chat_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "protocol/big5.h"
#include "room/message_list.h"
#include "session/session_values.h"

namespace {

bool IsDigits(const std::string& s, std::size_t from, std::size_t count) {
  if (s.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// yyyy-mm-dd of the message ID, or of today where the ID holds no date.
std::string DayOf(const std::string& messageId) {
  if (IsDigits(messageId, 0, 8))
    return messageId.substr(0, 4) + "-" + messageId.substr(4, 2) + "-" + messageId.substr(6, 2);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The code's lines, each indented, each ending in LF.
std::string IndentedCode(const std::string& utf8Code) {
  std::string out;
  for (const std::string& line : CodeLines(utf8Code)) out += "    " + line + "\n";
  return out;
}

// Appends all of `entry`, or nothing: a write the disk stops part way is taken back, so that
// the log never holds half a line (and the next log's first line starts a line of its own).
bool WriteWhole(int fd, const std::string& entry) {
  std::size_t written = 0;
  while (written < entry.size()) {
    const ssize_t n = ::write(fd, entry.data() + written, entry.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      struct stat st {};
      // O_APPEND: the part written ends the file, unless another writer has added since.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (written > 0 && end >= 0 && ::fstat(fd, &st) == 0 && st.st_size == end)
        (void)::ftruncate(fd, end - static_cast<off_t>(written));
      errno = error;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string LogsFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share", "natterly/logs"); }

std::string SafeFolderName(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c;
  }
  // Cut long names on a character: never inside a UTF-8 sequence.
  constexpr std::size_t kLongest = 200;
  if (out.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

ChatLog::ChatLog(const std::string& folder, const std::string& memberCode,
                 const std::string& roomName) {
  if (folder.empty()) return;
  roomFolder_ = folder + "/" + SafeFolderName(Big5ToUtf8(memberCode)) + "/" +
                SafeFolderName(Big5ToUtf8(roomName));
}

ChatLog::~ChatLog() { Close(); }

void ChatLog::Close() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  day_.clear();
}

bool ChatLog::OpenFor(const std::string& day) {
  Close();
  if (!MakePrivateFolders(roomFolder_)) {
    failure_ = "無法建立記錄資料夾 " + roomFolder_ + ":" + std::strerror(errno);
    return false;
  }
  path_ = roomFolder_ + "/" + day + ".log";
  file_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file_ < 0) {
    failure_ = "無法寫入記錄檔 " + path_ + ":" + std::strerror(errno);
    return false;
  }
  day_ = day;
  return true;
}

ChatLog::Result ChatLog::Append(const std::string& messageId, const std::string& speaker,
                                const std::string& text, const std::string& code) {
  if (roomFolder_.empty()) return Result::Off;
  if (failed_) return Result::FailedBefore;
  const std::string day = DayOf(messageId);
  if ((file_ < 0 || day != day_) && !OpenFor(day)) {
    failed_ = true;
    return Result::FailedNow;
  }
  std::string entry =
      ChatTime(messageId) + " " + Big5ToUtf8(speaker) + ": " + Big5ToUtf8(text) + "\n";
  if (!code.empty()) entry += IndentedCode(Big5ToUtf8(code));
  if (!WriteWhole(file_, entry)) {
    failure_ = "無法寫入記錄檔 " + path_ + ":" + std::strerror(errno);
    failed_ = true;
    Close();
    return Result::FailedNow;
  }
  return Result::Written;
}
