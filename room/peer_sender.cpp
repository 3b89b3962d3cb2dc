#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/big5.h"
#include "room/peer_receiver.h"

namespace peer {

namespace {

std::string Utf8(std::string_view s) { return std::string(s); }

std::string ErrnoText(int e) { return std::strerror(e); }

}  // namespace

// ---- Datagrams ----

std::string ProbeDatagram(const std::string& userId) { return "OK" + userId; }

std::string OfferDatagram(std::int32_t size, const std::string& name) {
  char field[16];
  std::snprintf(field, sizeof field, "%10d", static_cast<int>(size));
  return "OP" + std::string(field) + name;
}

std::string BlockDatagram(std::string_view bytes) {
  std::string d;
  d.reserve(2 + bytes.size());
  d += "DA";
  d += bytes;
  return d;
}

std::string CloseDatagram(const std::string& name) { return "CL" + name; }

std::int32_t ParseSizeField(std::string_view field) {
  auto low = [](char c) { return static_cast<unsigned char>(c) < 33; };
  while (!field.empty() && low(field.front())) field.remove_prefix(1);
  while (!field.empty() && low(field.back())) field.remove_suffix(1);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return 0;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return v;
}

std::string FileNamePart(std::string_view path) {
  // Big5 trail bytes include "\" (0x5C): step over double-byte characters whole, or a
  // name such as 許.txt would lose its first character.
  // Only a real trail byte is stepped over: "/" is none, and after a stray lead byte it
  // must still separate, or the name suggested for saving would hold a path.
  auto isTrail = [](unsigned char t) {
    return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < path.size() &&
        isTrail(static_cast<unsigned char>(path[i + 1]))) {
      ++i;
      continue;
    }
    if (c == '/' || c == '\\') start = i + 1;
  }
  return std::string(path.substr(start));
}

std::string SafeSaveName(std::string_view offeredName) {
  std::string name = FileNamePart(offeredName);
  if (name.empty() || name == "." || name == "..") return std::string(kNeutralName);
  return name;
}

OfferFields ParseOffer(std::string_view datagram) {
  OfferFields f;
  if (datagram.size() <= 2) return f;
  f.size = ParseSizeField(datagram.substr(2, 10));
  if (datagram.size() > 12) f.name = FileNamePart(datagram.substr(12));
  return f;
}

// ---- Texts ----

double BlockRate(std::size_t blockBytes, double seconds) {
  if (seconds <= 0) seconds = 0.00001;
  return static_cast<double>(blockBytes) / (seconds * 1024.0);
}

std::optional<std::string> SendProgressText(std::int32_t sent, std::int32_t size, double rate) {
  if (size <= 0) return std::nullopt;
  const std::int64_t percent = static_cast<std::int64_t>(sent) * 100 / size;
  // to_chars, not printf: the decimal point must not follow the user's locale.
  char r[64];
  auto [end, ec] = std::to_chars(r, r + sizeof r, rate, std::chars_format::fixed, 1);
  if (ec != std::errc()) return std::nullopt;
  return "傳送資料:" + std::to_string(sent) + "/" + std::to_string(size) + "bytes " +
         std::to_string(percent) + "% 傳送速率:" + std::string(r, end) + "K/Sec";
}

std::optional<std::string> ReceiveProgressText(std::int32_t received, std::int32_t total) {
  if (total == 0) return std::nullopt;
  const std::int64_t percent = static_cast<std::int64_t>(received) * 100 / total;
  return "接收資料:" + std::to_string(received) + "/" + std::to_string(total) + "bytes " +
         std::to_string(percent) + "%";
}

std::optional<std::string> ProgressText(const Progress& p) {
  return p.sending ? SendProgressText(p.done, p.total, p.rate)
                   : ReceiveProgressText(p.done, p.total);
}

// ---- Files ----

namespace {

// Blocks are 1 KiB; a buffer of 64 of them makes one system call where stdio's default
// makes sixteen. (Given no buffer, glibc keeps its own size.)
std::unique_ptr<char[]> UseFileBuffer(std::FILE* f) {
  constexpr std::size_t kBytes = 64 * kBlockBytes;
  auto buffer = std::make_unique<char[]>(kBytes);
  std::setvbuf(f, buffer.get(), _IOFBF, kBytes);
  return buffer;
}

}  // namespace

std::unique_ptr<StdFileSink> StdFileSink::Create(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = ErrnoText(errno);
    return nullptr;
  }
  return std::unique_ptr<StdFileSink>(new StdFileSink(f, UseFileBuffer(f)));
}

StdFileSink::~StdFileSink() { Close(); }

bool StdFileSink::Write(std::string_view bytes) {
  if (!f_) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
}

bool StdFileSink::Close() {
  if (!f_) return true;
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

std::unique_ptr<StdFileSource> StdFileSource::Open(const std::string& path, std::int64_t& size,
                                                   std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = ErrnoText(errno);
    return nullptr;
  }
  auto source = std::unique_ptr<StdFileSource>(new StdFileSource(f, UseFileBuffer(f)));
  if (std::fseek(f, 0, SEEK_END) != 0) {
    error = ErrnoText(errno);
    return nullptr;
  }
  const long end = std::ftell(f);
  if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    error = ErrnoText(errno);
    return nullptr;
  }
  size = end;
  return source;
}

StdFileSource::~StdFileSource() { Close(); }

std::optional<std::size_t> StdFileSource::Read(char* buf, std::size_t max) {
  if (!f_) return std::nullopt;
  const std::size_t n = std::fread(buf, 1, max, f_);
  if (n < max && std::ferror(f_)) return std::nullopt;
  return n;
}

void StdFileSource::Close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

// ---- Receiving side ----

void PeerReceiver::OnDatagram(std::string_view d, const std::string& from) {
  if (d.size() < 2 || d.size() > kReceiveBufferBytes) return;
  const std::string_view code = d.substr(0, 2);
  if (code == "AK" || code == "NK") {
    if (!s_.SendPeer.empty() && from == s_.SendPeer) s_.PeerReply = code == "AK" ? 1 : 2;
  } else if (code == "OK") {
    host_.SetTitle(Utf8(kTitleReady));
    // An open save dialog holds the one incoming file as much as an open receive does.
    host_.Answer(from, s_.ReceivingFile || asking_ ? kRefuse : kAck);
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
  s_.ReceiveTotal = offer.size;
  s_.ReceivedBytes = 0;
  CloseReceiveFile();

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
  std::unique_ptr<FileSink> sink = host_.CreateFile(*path, error);
  if (!sink) {
    host_.ReportError("無法建立檔案 " + *path + ":" + error);
    return;
  }
  CloseReceiveFile();
  s_.ReceiveFile = std::move(sink);
  s_.ReceivingFile = true;
  s_.ReceivePeer = offerFrom_;
  lastHeard_ = clock_.Now();
  host_.SetTitle(Utf8(kTitleReceiving) + Big5ToUtf8(offerName_));
  host_.Answer(offerFrom_, kAck);
}

std::optional<Clock::time_point> PeerReceiver::silenceDeadline() const {
  if (!s_.ReceivingFile) return std::nullopt;
  return lastHeard_ + kReceiveSilenceLimit;
}

bool PeerReceiver::ExpireIfSilent() {
  const auto deadline = silenceDeadline();
  if (!deadline || clock_.Now() < *deadline) return false;
  CloseReceiveFile();  // what arrived stays on disk
  host_.SetTitle(Utf8(kTitleReceiveFailed));
  return true;
}

void PeerReceiver::OnBlock(std::string_view bytes, const std::string& from) {
  if (!s_.ReceivingFile || from != s_.ReceivePeer || !s_.ReceiveFile) return;
  // A sender that goes on past 2 GiB gets no answer rather than a wrapped count.
  if (static_cast<std::int64_t>(s_.ReceivedBytes) + static_cast<std::int64_t>(bytes.size()) >
      kLargestOffer)
    return;
  if (!s_.ReceiveFile->Write(bytes)) {
    host_.ReportError("寫入接收檔案失敗:" + ErrnoText(errno));
    return;
  }
  s_.ReceivedBytes += static_cast<std::int32_t>(bytes.size());
  lastHeard_ = clock_.Now();
  host_.Answer(from, kAck);
  host_.ShowProgress({false, s_.ReceivedBytes, s_.ReceiveTotal, 0});
}

void PeerReceiver::OnClose(const std::string& from) {
  if (!s_.ReceivingFile || from != s_.ReceivePeer || !s_.ReceiveFile) return;
  if (!s_.ReceiveFile->Close()) {
    host_.ReportError("關閉接收檔案失敗:" + ErrnoText(errno));
    return;
  }
  s_.ReceiveFile.reset();
  s_.ReceivingFile = false;
  host_.SetTitle(Utf8(kTitleReceived));
  host_.Answer(from, kAck);
}

void PeerReceiver::WindowShown() {
  ExpireIfSilent();
  // An answer a running send waits for must not be wiped away.
  if (s_.SendPeer.empty()) s_.PeerReply = 0;
}

void PeerReceiver::CloseReceiveFile() {
  // What was written stays; a failure to close cannot be acted on here.
  if (s_.ReceiveFile) s_.ReceiveFile->Close();
  s_.ReceiveFile.reset();
  s_.ReceivingFile = false;
}

// ---- Sending side ----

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
  datagram_.reserve(2 + kBlockBytes);
}

PeerSender::~PeerSender() {
  if (state_ != SendState::Done && state_ != SendState::Failed && !s_.SendPeer.empty() &&
      s_.SendPeer == to_)
    s_.SendPeer.clear();
  if (!fileClosed_) file_.Close();
}

void PeerSender::Start() {
  s_.SendPeer = to_;
  state_ = SendState::Probing;
  host_.SetTitle(Utf8(kTitleProbing));
  SendAndWait(ProbeDatagram(userId_), kProbeWait);
}

void PeerSender::SendAndWait(const std::string& datagram, std::chrono::seconds wait) {
  s_.PeerReply = 0;
  blockSentAt_ = clock_.Now();
  deadline_ = blockSentAt_ + wait;
  if (!host_.Send(to_, datagram)) Finish(SendState::Failed);
}

void PeerSender::SendNextBlockOrClose() {
  datagram_.assign("DA");
  datagram_.resize(2 + kBlockBytes);
  std::optional<std::size_t> n = file_.Read(datagram_.data() + 2, kBlockBytes);
  if (!n) {
    host_.ReportError("讀取傳送檔案失敗:" + ErrnoText(errno));
    Finish(SendState::Failed);
    return;
  }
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
  const int reply = s_.PeerReply;
  if (reply == 0) {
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

void PeerSender::Finish(SendState end) {
  if (!fileClosed_) file_.Close();
  fileClosed_ = true;
  state_ = end;
  s_.SendPeer.clear();
  host_.SetTitle(Utf8(end == SendState::Done ? kTitleSent : kTitleSendFailed));
}

}  // namespace peer
