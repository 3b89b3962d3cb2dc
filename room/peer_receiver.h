#pragma once
// Peer file transfer: the datagrams, the receiving side and the sending side. Everything
// that decides lives here; the endpoint only moves datagrams and shows dialogs.
//
// Each datagram is one message: a two-letter code and its bytes, nothing around them.
// Names travel as Big5 bytes; titles and dialog texts handed to the host are UTF-8.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace peer {

inline constexpr std::size_t kBlockBytes = 1024;
// Larger datagrams come from no sender of this protocol and are dropped whole.
inline constexpr std::size_t kReceiveBufferBytes = 1034;
inline constexpr std::int64_t kLargestOffer = 2147483647;
inline constexpr std::uint16_t kDefaultPort = 80;

inline constexpr std::chrono::seconds kProbeWait{3};
inline constexpr std::chrono::seconds kOfferWait{30};
inline constexpr std::chrono::seconds kBlockWait{10};
inline constexpr std::chrono::seconds kCloseWait{10};
// A receive that hears nothing from its sender for this long has failed: the sender is gone.
inline constexpr std::chrono::seconds kReceiveSilenceLimit{30};

// Suggested in the save dialog when the offer names no usable file.
inline constexpr std::string_view kNeutralName = "received_file";

// Texts shown by the transfer (UTF-8).
inline constexpr std::string_view kNoMemberText = "請先選擇一位會員傳送檔案";
inline constexpr std::string_view kOpenDialogTitle = "請選擇傳送的檔案";
inline constexpr std::string_view kSaveDialogTitle =
    "請選擇接收檔案存檔位置,若不想接收此檔案請按取消";
inline constexpr std::string_view kTitleProbing = "尋找對方!";
inline constexpr std::string_view kTitleOffering = "傳送檔案:";
inline constexpr std::string_view kTitleSent = "傳送完成!";
inline constexpr std::string_view kTitleSendFailed = "傳送失敗!";
inline constexpr std::string_view kTitleReady = "準備接收!";
inline constexpr std::string_view kTitleReceiving = "接收檔案:";
inline constexpr std::string_view kTitleReceived = "接收完成!";
inline constexpr std::string_view kTitleReceiveFailed = "接收失敗!";
inline constexpr std::string_view kTooLargeText = "檔案太大,無法傳送:最多 2147483647 bytes";

inline const std::string kAck = "AK";
inline const std::string kRefuse = "NK";

// ---- Datagrams ----

std::string ProbeDatagram(const std::string& userId);
// The size right-aligned in ten columns ("%10d"), then the name.
std::string OfferDatagram(std::int32_t size, const std::string& name);
std::string BlockDatagram(std::string_view bytes);
std::string CloseDatagram(const std::string& name);

// The size field read as a decimal number after trimming bytes below 33 at both ends;
// anything that is not a number of 32 bits gives 0.
std::int32_t ParseSizeField(std::string_view field);

// The part after the last "/" or "\".
std::string FileNamePart(std::string_view path);

// The name to suggest for saving an offered name: never a path, never "", "." or "..".
std::string SafeSaveName(std::string_view offeredName);

struct OfferFields {
  std::int32_t size = 0;
  std::string name;  // file-name part of bytes 12 on, Big5, may be empty
};
OfferFields ParseOffer(std::string_view datagram);

// ---- Texts ----

// The last block's rate in units of 1024 bytes a second; a zero time counts as 0.00001 s.
double BlockRate(std::size_t blockBytes, double seconds);

// 傳送資料:2048/5000bytes 40% 傳送速率:12.5K/Sec; none when the size is not positive.
std::optional<std::string> SendProgressText(std::int32_t sent, std::int32_t size, double rate);

// 接收資料:2048/5000bytes 40%; none while the total is 0.
std::optional<std::string> ReceiveProgressText(std::int32_t received, std::int32_t total);

// One block's progress. Its text is made only when it is shown: a busy transfer moves
// thousands of blocks a second and shows a few of them.
struct Progress {
  bool sending = false;
  std::int32_t done = 0;
  std::int32_t total = 0;
  double rate = 0;  // the last block's K/Sec; sending only
};
// SendProgressText or ReceiveProgressText for `p`.
std::optional<std::string> ProgressText(const Progress& p);

// ---- Files ----

class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Close() = 0;
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  // Bytes read into buf (0 at the end), or nullopt when reading failed.
  virtual std::optional<std::size_t> Read(char* buf, std::size_t max) = 0;
  virtual void Close() = 0;
};

// Files on disk through stdio; paths are the platform's (UTF-8 here).
class StdFileSink final : public FileSink {
 public:
  // Creates the file or empties it; nullptr with errno's text in `error` when it cannot.
  static std::unique_ptr<StdFileSink> Create(const std::string& path, std::string& error);
  ~StdFileSink() override;
  bool Write(std::string_view bytes) override;
  bool Close() override;

 private:
  StdFileSink(std::FILE* f, std::unique_ptr<char[]> buffer) : f_(f), buffer_(std::move(buffer)) {}
  std::FILE* f_;
  std::unique_ptr<char[]> buffer_;  // f_'s, until it is closed
};

class StdFileSource final : public FileSource {
 public:
  static std::unique_ptr<StdFileSource> Open(const std::string& path, std::int64_t& size,
                                             std::string& error);
  ~StdFileSource() override;
  std::optional<std::size_t> Read(char* buf, std::size_t max) override;
  void Close() override;

 private:
  StdFileSource(std::FILE* f, std::unique_ptr<char[]> buffer) : f_(f), buffer_(std::move(buffer)) {}
  std::FILE* f_;
  std::unique_ptr<char[]> buffer_;  // f_'s, until it is closed
};

// ---- State shared by both roles ----

// One per process: the receiving side and the answers the sending side waits for.
struct TransferState {
  int PeerReply = 0;  // 0 none yet, 1 "AK", 2 "NK"
  bool ReceivingFile = false;
  std::unique_ptr<FileSink> ReceiveFile;
  std::string ReceivePeer;
  std::int32_t ReceiveTotal = 0;
  std::int32_t ReceivedBytes = 0;
  // Address of the running send; empty while none runs.
  std::string SendPeer;
};

enum class ReceiveState { Idle, Receiving };

// ---- Receiving side ----

class ReceiverHost {
 public:
  virtual ~ReceiverHost() = default;
  // A change of state.
  virtual void SetTitle(const std::string& utf8) = 0;
  // A block's progress.
  virtual void ShowProgress(const Progress& progress) = 0;
  // Sends `datagram` to `to` at the peer port.
  virtual void Answer(const std::string& to, const std::string& datagram) = 0;
  // Opens the save dialog with the suggested name (UTF-8) and returns at once; the choice
  // comes back through PeerReceiver::SavePathChosen. Datagrams go on being handled while
  // the dialog is open.
  virtual void AskSavePath(const std::string& suggestedName) = 0;
  virtual std::unique_ptr<FileSink> CreateFile(const std::string& path, std::string& error) = 0;
  virtual void ReportError(const std::string& utf8) = 0;
};

class PeerReceiver {
 public:
  PeerReceiver(TransferState& state, ReceiverHost& host, Clock& clock)
      : s_(state), host_(host), clock_(clock) {}

  // One received datagram from `from` (a dotted address).
  void OnDatagram(std::string_view datagram, const std::string& from);
  // The answer of the save dialog that an offer opened: a path, or nullopt on cancel.
  void SavePathChosen(const std::optional<std::string>& path);

  // A receive whose sender has been silent for kReceiveSilenceLimit ends as failed, its file
  // closed as written, and offers are taken again. True when one ended.
  bool ExpireIfSilent();
  // When a running receive times out unless its sender is heard; none while idle.
  std::optional<Clock::time_point> silenceDeadline() const;

  // A showing of the room window: a receive that has ended or gone silent leaves nothing
  // behind (a running one goes on), and no answer is pending unless a send waits for it.
  void WindowShown();
  // The window goes away: an open file is closed as written.
  void CloseReceiveFile();

  ReceiveState state() const {
    return s_.ReceivingFile ? ReceiveState::Receiving : ReceiveState::Idle;
  }
  bool asking() const { return asking_; }

 private:
  void OnOffer(std::string_view datagram, const std::string& from);
  void OnBlock(std::string_view bytes, const std::string& from);
  void OnClose(const std::string& from);

  TransferState& s_;
  ReceiverHost& host_;
  Clock& clock_;
  bool asking_ = false;            // a save dialog is open for the offer below
  std::string offerFrom_;          // its sender
  std::string offerName_;          // its file name, Big5
  Clock::time_point lastHeard_{};  // the accepted sender's last block (or the acceptance)
};

// ---- Sending side ----

enum class SendState { Probing, Offering, Sending, Closing, Done, Failed };

class SenderHost {
 public:
  virtual ~SenderHost() = default;
  // A change of state.
  virtual void SetTitle(const std::string& utf8) = 0;
  // A block's progress.
  virtual void ShowProgress(const Progress& progress) = 0;
  // Sends to `to` at the peer port; false when it cannot (the host has reported why).
  virtual bool Send(const std::string& to, const std::string& datagram) = 0;
  virtual void ReportError(const std::string& utf8) = 0;
};

// One send, from the probe to the close, driven by events: Start() sends the probe; the
// host calls Step() when an answer has come and when the wait's deadline has passed.
class PeerSender {
 public:
  // `name` is the file-name part in Big5; `size` must already be within kLargestOffer.
  PeerSender(TransferState& state, SenderHost& host, Clock& clock, FileSource& file, std::string to,
             std::string userId, std::string name, std::int32_t size);
  ~PeerSender();

  void Start();
  // Looks at the answer and the clock: sends the next datagram when the answer allows, fails
  // on a refusal or when the wait is over. True while waiting; false once Done or Failed.
  bool Step();
  // Ends the send as failed at once (the member leaves the room).
  void Cancel();

  SendState state() const { return state_; }
  Clock::time_point deadline() const { return deadline_; }
  std::int32_t sent() const { return sent_; }

 private:
  void SendAndWait(const std::string& datagram, std::chrono::seconds wait);
  void SendNextBlockOrClose();
  void Finish(SendState end);

  TransferState& s_;
  SenderHost& host_;
  Clock& clock_;
  FileSource& file_;
  std::string to_, userId_, name_;
  std::int32_t size_;
  std::int32_t sent_ = 0;
  std::size_t blockBytes_ = 0;
  Clock::time_point blockSentAt_{};
  Clock::time_point deadline_{};
  SendState state_ = SendState::Probing;
  bool fileClosed_ = false;
  std::string datagram_;
};

}  // namespace peer
