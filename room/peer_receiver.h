#pragma once
// The receiving role of a peer transfer: answers probes, asks where to save an offer, writes
// the accepted sender's blocks and gives up on a sender gone silent. It decides; its host
// moves the datagrams and shows the dialogs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "room/peer_files.h"
#include "room/peer_state.h"
#include "room/peer_texts.h"

namespace peer {

enum class ReceiveState { Idle, Receiving };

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
  // Gives a finished file its name, replacing a file of that name.
  virtual bool RenameFile(const std::string& from, const std::string& to, std::string& error) = 0;
  // A line for the member in the room's message list (UTF-8).
  virtual void NoteLine(const std::string& utf8) = 0;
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

  // A receive whose sender has been silent for kReceiveSilenceLimit ends cut short (see
  // CutShort), and offers are taken again. True when one ended.
  bool ExpireIfSilent();
  // When a running receive times out unless its sender is heard; none while idle.
  std::optional<Clock::time_point> silenceDeadline() const;

  // A showing of the room window: a receive that has ended or gone silent leaves nothing
  // behind (a running one goes on), and no answer is pending unless a send waits for it.
  void WindowShown();
  // The member leaves the room or the room is lost: a running receive ends cut short.
  void EndForLeaving() { CutShort(); }
  // The window goes away: an open file is closed as written, under its partial name.
  void CloseReceiveFile();

  ReceiveState state() const {
    return s_.receivingFile ? ReceiveState::Receiving : ReceiveState::Idle;
  }
  bool asking() const { return asking_; }

 private:
  void OnOffer(std::string_view datagram, const std::string& from);
  void OnBlock(std::string_view bytes, const std::string& from);
  void OnClose(const std::string& from);
  // Ends a running receive that did not get every byte: the file is closed and kept under
  // its partial name, and the title and a line in the message list say where it is.
  void CutShort();

  TransferState& s_;
  ReceiverHost& host_;
  Clock& clock_;
  bool asking_ = false;            // a save dialog is open for the offer below
  std::string offerFrom_;          // its sender
  std::string offerName_;          // its file name, Big5
  std::string path_;               // where the running receive's file goes once complete
  Clock::time_point lastHeard_{};  // the accepted sender's last block (or the acceptance)
};

}  // namespace peer
