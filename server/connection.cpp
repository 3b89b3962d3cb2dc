#include "server/connection.h"

#include <algorithm>
#include <vector>

#include "server/framing.h"

using asio::ip::tcp;

Connection::Connection(tcp::socket socket, ConnectionEvents& events, ConnectionLimits limits)
    : socket_(std::move(socket)),
      events_(events),
      limits_(limits),
      quiet_(socket_.get_executor()),
      slowDeadline_(socket_.get_executor()),
      flushDeadline_(socket_.get_executor()) {
  asio::error_code ec;
  auto peer = socket_.remote_endpoint(ec);
  if (!ec) {
    auto a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
      a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    address_ = a.to_string();
  }
  socket_.non_blocking(true, ec);
  socket_.set_option(tcp::no_delay(true), ec);
}

void Connection::Start() { Read(); }

void Connection::Read() {
  if (reading_ || closing_ || paused_) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->reading_ = false;
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->OnRead(n);
                          });
}

void Connection::OnRead(std::size_t n) {
  if (closing_) return;
  pending_.append(buffer_.data(), n);
  // Take whatever else has already arrived, so one send that came in pieces is one read.
  asio::error_code ec;
  while (pending_.size() <= limits_.maxMessage) {
    std::size_t more = socket_.read_some(asio::buffer(buffer_), ec);
    if (ec) break;  // nothing more yet; an end or error shows again on the next read
    pending_.append(buffer_.data(), more);
  }
  if (pending_.size() > limits_.maxMessage) {
    Close();  // a message over the limit, or a client that never completes one
    return;
  }
  // Nothing marks the end of a message. A short one comes in one segment; a longer one may
  // still be on its way, so it is cut only once the client has been quiet for a moment.
  const auto now = std::chrono::steady_clock::now();
  if (pending_.size() >= kCoalesceFrom) {
    if (!coalescing_) burstStart_ = now;
    if (now - burstStart_ < kCoalesceAtMost) {
      coalescing_ = true;
      quiet_.expires_after(kQuietWindow);
      quiet_.async_wait([self = shared_from_this()](const asio::error_code& e) {
        if (!e && !self->closed_) self->CutAndHandle();
      });
      Read();
      return;
    }
  }
  CutAndHandle();
}

void Connection::CutAndHandle() {
  coalescing_ = false;
  quiet_.cancel();
  ClientMessages cut = CutClientMessages(pending_);
  pending_ = std::move(cut.incomplete);
  for (auto& m : cut.messages) inbox_.push_back(std::move(m));
  HandleWaiting();
}

void Connection::HandleWaiting() {
  auto self = shared_from_this();
  while (!inbox_.empty() && !paused_ && !closed_) {
    ComType m = std::move(inbox_.front());
    inbox_.pop_front();
    events_.OnMessage(self, m);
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
    Close();
    return;
  }
  if (backlog_ > bound && !slowWatch_) {
    slowWatch_ = true;
    slowDeadline_.expires_after(kSlowGrace);
    slowDeadline_.async_wait([self = shared_from_this(), bound](const asio::error_code& e) {
      if (e) return;
      self->slowWatch_ = false;
      if (self->backlog_ > bound) self->Close();
    });
  }
  outbox_.push_back(record);
  if (!writing_) Write();
}

void Connection::Write() {
  if (outbox_.empty() || closed_) return;
  std::vector<asio::const_buffer> buffers;
  inFlight_ = std::min(outbox_.size(), kRecordsPerWrite);
  for (std::size_t i = 0; i < inFlight_; ++i) buffers.push_back(asio::buffer(*outbox_[i]));
  writing_ = true;
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      for (std::size_t i = 0; i < self->inFlight_; ++i) {
                        self->backlog_ -= self->outbox_.front()->size();
                        self->outbox_.pop_front();
                      }
                      self->inFlight_ = 0;
                      if (self->slowWatch_ && self->backlog_ <= self->limits_.maxBacklog) {
                        self->slowWatch_ = false;
                        self->slowDeadline_.cancel();
                      }
                      if (!self->outbox_.empty()) {
                        self->Write();
                      } else if (self->closing_) {
                        self->Close();
                      }
                    });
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

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  asio::error_code ignored;
  flushDeadline_.cancel();
  quiet_.cancel();
  slowDeadline_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  events_.OnClosed(shared_from_this());
}
