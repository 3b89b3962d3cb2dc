#include "room/peer_receiver.h"

#include <cerrno>
#include <cstring>

#include "protocol/big5.h"
#include "room/peer_datagrams.h"

namespace peer {

namespace {

std::string Utf8(std::string_view s) { return std::string(s); }

std::string ErrnoText(int e) { return std::strerror(e); }

}  // namespace

void PeerReceiver::OnDatagram(std::string_view d, const std::string& from) {
  if (d.size() < 2 || d.size() > kReceiveBufferBytes) return;
  const std::string_view code = d.substr(0, 2);
  if (code == "AK" || code == "NK") {
    if (!s_.sendPeer.empty() && from == s_.sendPeer) s_.peerReply = code == "AK" ? 1 : 2;
  } else if (code == "OK") {
    host_.SetTitle(Utf8(kTitleReady));
    // An open save dialog holds the one incoming file as much as an open receive does.
    host_.Answer(from, s_.receivingFile || asking_ ? kRefuse : kAck);
  } else if (code == "OP") {
    OnOffer(d, from);
  } else if (code == "DA") {
    OnBlock(d.substr(2), from);
  } else if (code == "CL") {
    OnClose(from);
  }
}

void PeerReceiver::OnOffer(std::string_view d, const std::string& from) {
  if (asking_) {
    // A second dialog over the first would let two offers race for the one file.
    host_.Answer(from, kRefuse);
    return;
  }
  const OfferFields offer = ParseOffer(d);
  // The receive before this offer ends here, whatever the member answers.
  CutShort();
  s_.receiveTotal = offer.size;
  s_.receivedBytes = 0;

  asking_ = true;
  offerFrom_ = from;
  offerName_ = offer.name;
  host_.AskSavePath(Big5ToUtf8(SafeSaveName(offer.name)));
}

void PeerReceiver::SavePathChosen(const std::optional<std::string>& path) {
  if (!asking_) return;
  asking_ = false;
  if (!path) {
    host_.Answer(offerFrom_, kRefuse);
    return;
  }
  std::string error;
  // Under the chosen name, a file would look whole however little of it came.
  const std::string part = *path + std::string(kPartSuffix);
  std::unique_ptr<FileSink> sink = host_.CreateFile(part, error);
  if (!sink) {
    host_.ReportError("無法建立檔案 " + part + ":" + error);
    return;
  }
  CloseReceiveFile();
  path_ = *path;
  s_.receiveFile = std::move(sink);
  s_.receivingFile = true;
  s_.receivePeer = offerFrom_;
  lastHeard_ = clock_.Now();
  host_.SetTitle(Utf8(kTitleReceiving) + Big5ToUtf8(offerName_));
  host_.Answer(offerFrom_, kAck);
}

std::optional<Clock::time_point> PeerReceiver::silenceDeadline() const {
  if (!s_.receivingFile) return std::nullopt;
  return lastHeard_ + kReceiveSilenceLimit;
}

bool PeerReceiver::ExpireIfSilent() {
  const auto deadline = silenceDeadline();
  if (!deadline || clock_.Now() < *deadline) return false;
  CutShort();
  return true;
}

void PeerReceiver::CutShort() {
  if (!s_.receivingFile) return;
  CloseReceiveFile();
  host_.SetTitle(Utf8(kTitleReceiveFailed));
  host_.NoteLine(CutShortText(path_ + std::string(kPartSuffix), s_.receivedBytes, s_.receiveTotal));
}

void PeerReceiver::OnBlock(std::string_view bytes, const std::string& from) {
  if (!s_.receivingFile || from != s_.receivePeer || !s_.receiveFile) return;
  // A sender that goes on past 2 GiB gets no answer rather than a wrapped count.
  if (static_cast<std::int64_t>(s_.receivedBytes) + static_cast<std::int64_t>(bytes.size()) >
      kLargestOffer)
    return;
  if (!s_.receiveFile->Write(bytes)) {
    host_.ReportError("寫入接收檔案失敗:" + ErrnoText(errno));
    return;
  }
  s_.receivedBytes += static_cast<std::int32_t>(bytes.size());
  lastHeard_ = clock_.Now();
  host_.Answer(from, kAck);
  host_.ShowProgress({false, s_.receivedBytes, s_.receiveTotal, 0});
}

void PeerReceiver::OnClose(const std::string& from) {
  if (!s_.receivingFile || from != s_.receivePeer || !s_.receiveFile) return;
  if (s_.receivedBytes != s_.receiveTotal) {
    // A close before every byte came: the sender is told, the file keeps its partial name.
    CutShort();
    host_.Answer(from, kRefuse);
    return;
  }
  if (!s_.receiveFile->Close()) {
    host_.ReportError("關閉接收檔案失敗:" + ErrnoText(errno));
    return;
  }
  s_.receiveFile.reset();
  const std::string part = path_ + std::string(kPartSuffix);
  std::string error;
  if (!host_.RenameFile(part, path_, error)) {
    host_.ReportError("無法把 " + part + " 改名為 " + path_ + ":" + error);
    CutShort();
    host_.Answer(from, kRefuse);
    return;
  }
  s_.receivingFile = false;
  host_.SetTitle(Utf8(kTitleReceived));
  host_.Answer(from, kAck);
}

void PeerReceiver::WindowShown() {
  ExpireIfSilent();
  // An answer a running send waits for must not be wiped away.
  if (s_.sendPeer.empty()) s_.peerReply = 0;
}

void PeerReceiver::CloseReceiveFile() {
  // What was written stays; a failure to close cannot be acted on here.
  if (s_.receiveFile) s_.receiveFile->Close();
  s_.receiveFile.reset();
  s_.receivingFile = false;
}

}  // namespace peer
