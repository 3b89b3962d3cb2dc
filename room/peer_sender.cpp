/*
 * Runs one outgoing transfer as a state machine over the shared TransferState. Start claims
 * sendPeer and sends the probe. Each Step then reads peerReply, which the receiving side sets when
 * an AK or NK arrives, and on AK moves Probing to Offering to Sending (once per block) to Closing
 * to Done. Every datagram goes out through SendAndWait, which clears the reply and sets a
 * deadline, so Step fails the send on NK or once the deadline passes unanswered. Finish closes the
 * file once, frees sendPeer and sets the closing title.
 */
#include "room/peer_sender.h"

#include <cerrno>
#include <cstring>

#include "protocol/big5.h"
#include "room/peer_datagrams.h"

namespace peer {

namespace {

std::string Utf8(std::string_view s) { return std::string(s); }

std::string ErrnoText(int e) { return std::strerror(e); }

}  // namespace

PeerSender::PeerSender(TransferState& state, SenderHost& host, Clock& clock, FileSource& file,
                       std::string to, std::string userId, std::string name, std::int32_t size)
    : s_(state),
      host_(host),
      clock_(clock),
      file_(file),
      to_(std::move(to)),
      userId_(std::move(userId)),
      name_(std::move(name)),
      size_(size) {
  // Each datagram is the two-byte code plus at most one block, so the per-block assign and resize
  // reuse this storage.
  datagram_.reserve(2 + kBlockBytes);
}

PeerSender::~PeerSender() {
  // Only a send still running gives up sendPeer here, and only while sendPeer still names this
  // send's target; Finish has already cleared it otherwise.
  if (state_ != SendState::Done && state_ != SendState::Failed && !s_.sendPeer.empty() &&
      s_.sendPeer == to_)
    s_.sendPeer.clear();
  if (!fileClosed_) file_.Close();
}

void PeerSender::Start() {
  s_.sendPeer = to_;
  state_ = SendState::Probing;
  host_.SetTitle(Utf8(kTitleProbing));
  SendAndWait(ProbeDatagram(userId_), kProbeWait);
}

void PeerSender::SendAndWait(const std::string& datagram, std::chrono::seconds wait) {
  // Cleared before sending so that an answer left over from the previous datagram is not taken as
  // this one's.
  s_.peerReply = 0;
  blockSentAt_ = clock_.Now();
  deadline_ = blockSentAt_ + wait;
  // A failed send ends the transfer at once, so the next Step returns false.
  if (!host_.Send(to_, datagram)) Finish(SendState::Failed);
}

void PeerSender::SendNextBlockOrClose() {
  datagram_.assign("DA");
  // The string is sized to a full block so the file can be read straight in after the code. It is
  // trimmed at the resize below, so a last 300 bytes go out as a 302-byte datagram.
  datagram_.resize(2 + kBlockBytes);
  std::optional<std::size_t> n = file_.Read(datagram_.data() + 2, kBlockBytes);
  if (!n) {
    host_.ReportError("讀取傳送檔案失敗:" + ErrnoText(errno));
    Finish(SendState::Failed);
    return;
  }
  // A read of zero bytes means the end of the file, so the close goes out instead of a block. An
  // empty file therefore goes straight from Offering to Closing.
  if (*n == 0) {
    state_ = SendState::Closing;
    SendAndWait(CloseDatagram(name_), kCloseWait);
    return;
  }
  if (static_cast<std::int64_t>(sent_) + static_cast<std::int64_t>(*n) > kLargestOffer) {
    // The file grew past what the size field can carry since it was offered.
    host_.ReportError(Utf8(kTooLargeText));
    Finish(SendState::Failed);
    return;
  }
  datagram_.resize(2 + *n);
  sent_ += static_cast<std::int32_t>(*n);
  blockBytes_ = *n;
  state_ = SendState::Sending;
  SendAndWait(datagram_, kBlockWait);
}

bool PeerSender::Step() {
  if (state_ == SendState::Done || state_ == SendState::Failed) return false;
  const int reply = s_.peerReply;
  if (reply == 0) {
    // While no answer has come and the deadline has not passed, nothing is sent and the send stays
    // alive.
    if (clock_.Now() < deadline_) return true;
    Finish(SendState::Failed);
    return false;
  }
  if (reply != 1) {
    Finish(SendState::Failed);
    return false;
  }
  switch (state_) {
    case SendState::Probing:
      state_ = SendState::Offering;
      host_.SetTitle(Utf8(kTitleOffering) + Big5ToUtf8(name_));
      SendAndWait(OfferDatagram(size_, name_), kOfferWait);
      break;
    case SendState::Offering:
      SendNextBlockOrClose();
      break;
    case SendState::Sending: {
      // The rate covers the time from sending the block to seeing its AK. For example, 1024 bytes
      // in 0.08 s gives 12.5.
      const double seconds = std::chrono::duration<double>(clock_.Now() - blockSentAt_).count();
      host_.ShowProgress({true, sent_, size_, BlockRate(blockBytes_, seconds)});
      SendNextBlockOrClose();
      break;
    }
    case SendState::Closing:
      Finish(SendState::Done);
      break;
    case SendState::Done:
    case SendState::Failed:
      break;
  }
  return state_ != SendState::Done && state_ != SendState::Failed;
}

void PeerSender::Cancel() {
  if (state_ != SendState::Done && state_ != SendState::Failed) Finish(SendState::Failed);
}

// fileClosed_ keeps Finish and the destructor from closing the source twice.
void PeerSender::Finish(SendState end) {
  if (!fileClosed_) file_.Close();
  fileClosed_ = true;
  state_ = end;
  s_.sendPeer.clear();
  host_.SetTitle(Utf8(end == SendState::Done ? kTitleSent : kTitleSendFailed));
}

}  // namespace peer
