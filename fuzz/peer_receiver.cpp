// Datagrams from a few peers in any order, with save dialogs that are cancelled, fail to
// create the file or stay open while more datagrams come, and time that passes so that
// receives go silent: a file is only written
// with the blocks of the peer whose offer was accepted, every file is closed once it is
// no longer the open one, the count of received bytes matches the file, and every answer
// is one of the two replies sent back to the datagram's own sender.

#include "room/peer_receiver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "room/peer_datagrams.h"

namespace {

const char* const kPeers[] = {"10.0.0.1", "10.0.0.2", "192.168.1.20"};

struct FakeFile {
  std::string bytes;
  bool closed = false;
  bool failWrites = false;
  bool failClose = false;
};

// Like a file on disk: a close, even a failed one, lets the file go; writes after it fail.
class FakeSink final : public peer::FileSink {
 public:
  explicit FakeSink(FakeFile& f) : file(f) {}
  bool Write(std::string_view bytes) override {
    if (file.closed || file.failWrites) return false;
    file.bytes.append(bytes);
    return true;
  }
  bool Close() override {
    if (file.closed) return true;
    file.closed = true;
    return !file.failClose;
  }

  FakeFile& file;
};

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class Run;

class Host final : public peer::ReceiverHost {
 public:
  Host(FuzzedDataProvider& in, Run& run) : in_(in), run_(run) {}

  void SetTitle(const std::string& utf8) override { FUZZ_CHECK(ValidUtf8(utf8)); }
  void ShowProgress(const peer::Progress& progress) override {
    FUZZ_CHECK(!progress.sending);
    if (auto text = peer::ProgressText(progress)) FUZZ_CHECK(ValidUtf8(*text));
  }
  void Answer(const std::string& to, const std::string& datagram) override {
    FUZZ_CHECK(to == currentFrom);
    FUZZ_CHECK(datagram == peer::kAck || datagram == peer::kRefuse);
  }
  void AskSavePath(const std::string& suggested) override;
  std::unique_ptr<peer::FileSink> CreateFile(const std::string& path, std::string& error) override {
    FUZZ_CHECK(!path.empty());
    if (in_.ConsumeIntegralInRange(0, 7) == 0) {
      error = "refused";
      return nullptr;
    }
    files.push_back(std::make_unique<FakeFile>());
    files.back()->failWrites = in_.ConsumeIntegralInRange(0, 15) == 0;
    files.back()->failClose = in_.ConsumeIntegralInRange(0, 15) == 0;
    return std::make_unique<FakeSink>(*files.back());
  }
  bool RenameFile(const std::string& from, const std::string& to, std::string& error) override {
    FUZZ_CHECK(from == to + ".part");
    if (in_.ConsumeIntegralInRange(0, 15) == 0) {
      error = "refused";
      return false;
    }
    return true;
  }
  void NoteLine(const std::string& utf8) override { FUZZ_CHECK(ValidUtf8(utf8)); }
  void ReportError(const std::string& utf8) override { FUZZ_CHECK(ValidUtf8(utf8)); }

  std::string currentFrom;
  std::vector<std::unique_ptr<FakeFile>> files;
  // The open save dialog: whose offer it answers.
  bool dialogOpen = false;
  std::string dialogFor;

 private:
  FuzzedDataProvider& in_;
  Run& run_;
};

class SteppedClock final : public Clock {
 public:
  time_point Now() override { return now_; }
  void Advance(std::chrono::seconds s) { now_ += s; }

 private:
  time_point now_ = std::chrono::system_clock::from_time_t(1026806709);
};

class Run {
 public:
  explicit Run(FuzzedDataProvider& in)
      : in_(in), host_(in, *this), receiver_(state_, host_, clock_) {}

  // One step: a datagram, a showing of the window, a send starting or ending, the member
  // answering the save dialog, or time passing.
  void Step() {
    ++steps_;
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 0: {
        const bool receiving = state_.receivingFile;
        receiver_.WindowShown();
        // A showing ends only a receive that went silent.
        if (receiving && state_.receivingFile)
          FUZZ_CHECK(clock_.Now() < *receiver_.silenceDeadline());
        break;
      }
      case 1:
        state_.sendPeer =
            in_.ConsumeBool() ? std::string() : kPeers[in_.ConsumeIntegralInRange(0, 2)];
        break;
      case 2:
        AnswerDialog();
        break;
      case 3: {
        clock_.Advance(std::chrono::seconds(in_.ConsumeIntegralInRange(0, 40)));
        const auto deadline = receiver_.silenceDeadline();
        const bool expired = receiver_.ExpireIfSilent();
        FUZZ_CHECK(expired == (deadline && clock_.Now() >= *deadline));
        FUZZ_CHECK(!state_.receivingFile || clock_.Now() < *receiver_.silenceDeadline());
        break;
      }
      default:
        Datagram();
        break;
    }
    CheckFiles();
  }

  void AnswerDialog() {
    if (!host_.dialogOpen) return;
    host_.dialogOpen = false;
    const std::string outerFrom = host_.currentFrom;
    host_.currentFrom = host_.dialogFor;  // the answer goes to the offer's sender
    if (in_.ConsumeIntegralInRange(0, 3) == 0)
      receiver_.SavePathChosen(std::nullopt);
    else
      receiver_.SavePathChosen("/received/" + std::to_string(steps_));
    host_.currentFrom = outerFrom;
  }

  void Datagram() {
    const std::string from = kPeers[in_.ConsumeIntegralInRange(0, 2)];
    std::string d;
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        d = "OK" + in_.ConsumeRandomLengthString(16);
        break;
      case 1:
        d = "OP" + in_.ConsumeRandomLengthString(64);
        break;
      case 2:
      case 3:
        d = "DA" + in_.ConsumeRandomLengthString(1100);
        break;
      case 4:
        d = "CL" + in_.ConsumeRandomLengthString(16);
        break;
      case 5:
        d = in_.ConsumeBool() ? "AK" : "NK";
        break;
      default:
        d = in_.ConsumeRandomLengthString(1100);
        break;
    }
    const int replyBefore = state_.peerReply;
    const long stepsBefore = steps_;
    const std::string sendPeer = state_.sendPeer;
    const bool receiving = state_.receivingFile;
    const std::string receivePeer = state_.receivePeer;
    FakeFile* open = OpenFile();
    const std::size_t bytesBefore = open ? open->bytes.size() : 0;

    const std::string outerFrom = host_.currentFrom;
    host_.currentFrom = from;
    receiver_.OnDatagram(d, from);
    host_.currentFrom = outerFrom;

    // Only the peer a send waits on can answer it.
    if (state_.peerReply != replyBefore && steps_ == stepsBefore)
      FUZZ_CHECK(!sendPeer.empty() && from == sendPeer);
    // A save dialog stays the only one: an offer while it is open is refused.
    FUZZ_CHECK(host_.dialogOpen == receiver_.asking());
    // A block lands only in the open file of its own peer, whole.
    if (open && open->bytes.size() != bytesBefore) {
      FUZZ_CHECK(receiving && from == receivePeer && d.rfind("DA", 0) == 0);
      FUZZ_CHECK(open->bytes.size() == bytesBefore + d.size() - 2);
      FUZZ_CHECK(open->bytes.compare(bytesBefore, std::string::npos, d, 2) == 0);
    }
  }

  // Every file but the receiving one is closed; the received count is what it holds.
  void CheckFiles() {
    FakeFile* open = OpenFile();
    for (const auto& f : host_.files)
      if (f.get() != open) FUZZ_CHECK(f->closed);
    FUZZ_CHECK(state_.receivingFile == (state_.receiveFile != nullptr));
    if (open) FUZZ_CHECK(static_cast<std::size_t>(state_.receivedBytes) == open->bytes.size());
  }

  // The file the receiver holds, if any.
  FakeFile* OpenFile() {
    auto* sink = dynamic_cast<FakeSink*>(state_.receiveFile.get());
    return sink ? &sink->file : nullptr;
  }

  peer::PeerReceiver& receiver() { return receiver_; }

 private:
  FuzzedDataProvider& in_;
  peer::TransferState state_;
  SteppedClock clock_;
  Host host_;
  peer::PeerReceiver receiver_;
  long steps_ = 0;
};

void Host::AskSavePath(const std::string& suggested) {
  FUZZ_CHECK(ValidUtf8(suggested));
  FUZZ_CHECK(!suggested.empty() && suggested != "." && suggested != "..");
  FUZZ_CHECK(suggested.find('/') == std::string::npos);
  FUZZ_CHECK(!dialogOpen);  // never a second dialog over the first
  dialogOpen = true;
  dialogFor = currentFrom;
  // Sometimes the member answers before anything else happens.
  if (in_.ConsumeIntegralInRange(0, 3) == 0) run_.AnswerDialog();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Run run(in);
  while (in.remaining_bytes() > 0) run.Step();
  run.receiver().CloseReceiveFile();
  run.CheckFiles();
  return 0;
}
