#pragma once
// The sending role of a peer transfer: probe, offer, blocks and close, each sent once its
// answer has come. It decides; its host moves the datagrams and shows the titles.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "room/peer_files.h"
#include "room/peer_state.h"
#include "room/peer_texts.h"

namespace peer {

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
