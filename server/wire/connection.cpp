#include "server/wire/connection.h"

#include <algorithm>
#include <vector>

#include "server/base/log.h"
#include "server/wire/framing.h"

using asio::ip::tcp;

namespace {
// Bytes of a message as the client sent it.
std::size_t SizeOf(const ComType& m) {
  std::size_t n = m.empty() ? 0 : m.size() - 1;
  for (const auto& f : m) n += f.size();
  return n;
}
}  // namespace

Connection::Connection(std::unique_ptr<ByteStream> stream, ConnectionEvents& events,
                       ConnectionLimits limits, std::string address)
    : stream_(std::move(stream)),
      socket_(stream_->socket()),
      events_(events),
      limits_(limits),
      quiet_(socket_.get_executor()),
      slowDeadline_(socket_.get_executor()),
      flushDeadline_(socket_.get_executor()),
      loginDeadline_(socket_.get_executor()) {
  address_ = address.empty() ? PeerAddress(socket_) : std::move(address);
  asio::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
}

void Connection::Start() { Read(); }

void Connection::Read() {
  if (reading_ || closing_ || paused_ || closeWhenHandled_ || cutMore_) return;
  reading_ = true;
  stream_->AsyncReadSome(asio::buffer(buffer_),
                         [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                           self->reading_ = false;
                           if (ec) {
                             self->Close();
                             return;
                           }
                           self->OnRead(n);
                         });
}

bool Connection::heard() const {
  asio::error_code ec;
  return heard_ || socket_.available(ec) > 0;
}

void Connection::OnRead(std::size_t n) {
  if (closing_) return;
  heard_ = true;
  const std::size_t before = pending_.size();
  pending_.append(buffer_.data(), n);
  // Take whatever else has already arrived, so one send that came in pieces is one read.
  asio::error_code ec;
  while (pending_.size() <= limits_.maxMessage) {
    std::size_t more = stream_->ReadAvailable(asio::buffer(buffer_), ec);
    if (ec) break;  // nothing more yet; an end or error shows again on the next read
    pending_.append(buffer_.data(), more);
  }
  // The rest of a held message's last field: nothing new to cut, only to wait for.
  const std::string_view added(pending_.data() + before, pending_.size() - before);
  const bool noNewField =
      added.find_first_of(std::string{kFieldSep, kRecordEnd}) == std::string::npos &&
      pending_.size() <= limits_.maxMessage;
  if (holding_ && noNewField && std::chrono::steady_clock::now() - holdStart_ < kHoldAtMost) {
    WaitForQuiet();
    Read();
    return;
  }
  // Likewise a message that still lacks fields: cutting it again for every few bytes that
  // trickle in would cost its whole length each time.
  if (lackingFields_ && noNewField) {
    Read();
    return;
  }
  CutAndHandle(false);
}

void Connection::WaitForQuiet() {
  quiet_.expires_after(kQuietWindow);
  quiet_.async_wait([self = shared_from_this()](const asio::error_code& e) {
    if (!e && !self->closed_) self->CutAndHandle(true);
  });
}

void Connection::CutAndHandle(bool quiet) {
  quiet_.cancel();
  cutMore_ = false;
  ClientMessages cut = CutClientMessages(std::string_view(pending_).substr(cutFrom_),
                                         CutRules{signedIn, kMessagesPerCut, junkRun_});
  junkRun_ = cut.junkRun;
  cutFrom_ = 0;
  if (cut.uncut > 0) {
    cutMore_ = true;
    cutMoreQuiet_ = quiet;
    cutFrom_ = pending_.size() - cut.uncut;
  }
  std::string rest = std::move(cut.incomplete);
  const bool wasHolding = holding_;
  holding_ = false;
  if (!quiet && !cutMore_ && rest.empty() && cut.lastMayContinue && !cut.messages.empty()) {
    std::string last = JoinOutbound(cut.messages.back());
    const auto now = std::chrono::steady_clock::now();
    // A message held before and only grown since keeps its first moment.
    if (!wasHolding || cut.messages.size() > 1) holdStart_ = now;
    if (last.size() >= kMayContinueFrom && last.size() <= limits_.maxMessage &&
        now - holdStart_ < kHoldAtMost) {
      rest = std::move(last);
      cut.messages.pop_back();
      holding_ = true;
      WaitForQuiet();
    }
  }
  // Over the limit, or a client that never completes one: the messages before it still
  // count, then the connection ends.
  bool overLimit = rest.size() > limits_.maxMessage;
  for (auto& m : cut.messages) {
    if (SizeOf(m) > limits_.maxMessage) {
      overLimit = true;
      break;
    }
    inbox_.push_back(std::move(m));
  }
  // Bytes that can be no message are read and dropped; a client that sends nothing else
  // would keep its connection, and the server reading, for ever.
  const bool junk = cut.longestJunkRun > limits_.maxMessage;
  if (overLimit || junk) {
    rest.clear();
    holding_ = false;
    cutMore_ = false;
    cutFrom_ = 0;
    pending_.clear();
    closeWhenHandled_ = true;
    closeReason_ = overLimit ? "a message over " + std::to_string(limits_.maxMessage) + " bytes"
                             : "more than " + std::to_string(limits_.maxMessage) +
                                   " bytes in a row form no message";
  }
  if (!cutMore_) pending_ = std::move(rest);
  // An incomplete message whose code is whole: bytes without #2 or #4 only lengthen its
  // last field.
  lackingFields_ = !cutMore_ && !holding_ && pending_.find(kFieldSep) != std::string::npos;
  HandleWaiting();
}

void Connection::HandleWaiting() {
  auto self = shared_from_this();
  while (!inbox_.empty() && !paused_ && !closed_) {
    ComType m = std::move(inbox_.front());
    inbox_.pop_front();
    events_.OnMessage(self, m);
  }
  if (closeWhenHandled_) {
    if (inbox_.empty()) CloseFor(closeReason_);
    return;
  }
  if (cutMore_) {
    // The rest of a long read waits its turn behind the other connections.
    if (inbox_.empty() && !paused_ && !closed_)
      asio::post(socket_.get_executor(), [self] {
        if (self->cutMore_ && !self->closed_ && !self->paused_ && self->inbox_.empty())
          self->CutAndHandle(self->cutMoreQuiet_);
      });
    return;
  }
  Read();
}

void Connection::ResumeReading() {
  paused_ = false;
  HandleWaiting();
}

void Connection::Send(const OutboundRecord& record) {
  if (closed_ || closing_) return;
  backlog_ += record->size();
  // A client that stops reading must not make the server hold ever more for it. One burst
  // (a long line to a full room) may pass the bound for a moment; staying above it, or
  // passing it many times over, ends the connection.
  const std::size_t bound = limits_.maxBacklog;
  if (backlog_ > bound * kBurstFactor) {
    CloseFor("not reading: " + std::to_string(backlog_) + " bytes waiting to be sent");
    return;
  }
  if (backlog_ > bound && !slowWatch_) {
    slowWatch_ = true;
    slowDeadline_.expires_after(kSlowGrace);
    slowDeadline_.async_wait([self = shared_from_this(), bound](const asio::error_code& e) {
      if (e) return;
      self->slowWatch_ = false;
      if (self->backlog_ > bound)
        self->CloseFor("not reading: " + std::to_string(self->backlog_) +
                       " bytes waiting to be sent");
    });
  }
  outbox_.push_back(record);
  ScheduleWrite();
}

void Connection::ScheduleWrite() {
  if (writing_ || writeScheduled_) return;
  writeScheduled_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->writeScheduled_ = false;
    self->Write();
  });
}

void Connection::Write() {
  if (writing_ || closed_) return;
  if (outbox_.empty()) return Drained();
  if (stream_->WritesNow()) {
    WriteNow();
  } else {
    WriteAsync();
  }
}

void Connection::WriteNow() {
  while (!outbox_.empty()) {
    const std::size_t bytes = Gather();
    asio::error_code ec;
    const std::size_t n = stream_->WriteNow(gathered_, ec);
    if (ec && ec != asio::error::would_block) {
      Close();
      return;
    }
    Sent(n);
    if (n < bytes) {
      // The socket is full: trying again at once would only be told so again.
      writing_ = true;
      stream_->AsyncWaitWritable([self = shared_from_this()](const asio::error_code& e) {
        self->writing_ = false;
        if (self->closed_) return;
        if (e) {
          self->Close();
          return;
        }
        self->Write();
      });
      return;
    }
  }
  Drained();
}

std::size_t Connection::Gather() {
  gathered_.clear();
  std::size_t bytes = 0;
  for (auto it = outbox_.begin(); it != outbox_.end() && gathered_.size() < kRecordsPerDirectWrite;
       ++it) {
    const std::string& text = **it;
    const std::size_t from = gathered_.empty() ? sentOfFront_ : 0;
    gathered_.push_back(asio::buffer(text.data() + from, text.size() - from));
    bytes += text.size() - from;
  }
  return bytes;
}

void Connection::WriteAsync() {
  gathered_.clear();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < outbox_.size() && i < kRecordsPerWrite; ++i) {
    gathered_.push_back(asio::buffer(*outbox_[i]));
    bytes += outbox_[i]->size();
  }
  writing_ = true;
  stream_->AsyncWrite(gathered_,
                      [self = shared_from_this(), bytes](const asio::error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                          self->Close();
                          return;
                        }
                        self->Sent(bytes);
                        self->Write();
                      });
}

void Connection::Sent(std::size_t n) {
  backlog_ -= n;
  n += sentOfFront_;
  while (!outbox_.empty() && n >= outbox_.front()->size()) {
    n -= outbox_.front()->size();
    outbox_.pop_front();
  }
  sentOfFront_ = n;
  if (slowWatch_ && backlog_ <= limits_.maxBacklog) {
    slowWatch_ = false;
    slowDeadline_.cancel();
  }
}

void Connection::Drained() {
  if (closing_) Close();
}

void Connection::CloseAfterFlush() {
  if (closed_ || closing_) return;
  if (outbox_.empty()) {
    Close();
    return;
  }
  closing_ = true;
  flushDeadline_.expires_after(kFlushGrace);
  flushDeadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->Close();
  });
}

void Connection::CloseFor(const std::string& why) {
  if (closed_) return;
  LogLine(LogLevel::Info, "connection from %s closed: %s", address_.c_str(), why.c_str());
  Close();
}

void Connection::CloseUnlessSignedInWithin(std::chrono::seconds deadline) {
  loginDeadline_.expires_after(deadline);
  loginDeadline_.async_wait([self = shared_from_this(), deadline](const asio::error_code& e) {
    if (e || self->signedIn) return;
    self->CloseFor("no login within " + std::to_string(deadline.count()) + " s");
  });
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  asio::error_code ignored;
  // Replies queued in this turn, to the messages handled before the end, still go as far as
  // the socket takes them at once.
  if (!writing_ && !outbox_.empty() && stream_->WritesNow()) {
    Gather();
    stream_->WriteNow(gathered_, ignored);
  }
  flushDeadline_.cancel();
  loginDeadline_.cancel();
  quiet_.cancel();
  slowDeadline_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  events_.OnClosed(shared_from_this());
}
