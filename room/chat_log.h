#pragma once
// The log a member keeps of every line shown in a room, without asking: one UTF-8 file per
// member, room and day under the logs folder, oldest line first, each written whole or not
// at all as it is shown (a client that is killed loses nothing it has shown), attached code
// indented below its line.

#include <string>

// $XDG_DATA_HOME/natterly/logs (when absolute), else ~/.local/share/natterly/logs; empty
// when neither is known.
std::string LogsFolder();

// A name (UTF-8) made safe as one folder or file name: separators and control characters
// become "_", and "", "." and ".." cannot result; long names are cut on a character.
std::string SafeFolderName(const std::string& utf8);

class ChatLog {
 public:
  enum class Result {
    Written,
    FailedNow,     // this line could not be written; failure() says why
    FailedBefore,  // an earlier line failed: the log is off for this room
    Off,           // no log is kept
  };

  // Member code and room name in Big5, as they come from the server; an empty folder
  // keeps no log.
  ChatLog(const std::string& folder, const std::string& memberCode, const std::string& roomName);
  ~ChatLog();
  ChatLog(const ChatLog&) = delete;
  ChatLog& operator=(const ChatLog&) = delete;

  // One line as shown. The message ID (yyyymmddhhnnss...) gives its day and time; texts
  // are Big5; code lines end with CR LF.
  Result Append(const std::string& messageId, const std::string& speaker, const std::string& text,
                const std::string& code);
  // Closes the day's file; later lines open it again.
  void Close();

  const std::string& failure() const { return failure_; }
  // The folder of this member and room.
  const std::string& roomFolder() const { return roomFolder_; }
  // The file the last line went to.
  const std::string& currentFile() const { return path_; }

 private:
  bool OpenFor(const std::string& day);

  std::string roomFolder_;
  std::string day_;
  std::string path_;
  int file_ = -1;
  bool failed_ = false;
  std::string failure_;
};
