#pragma once
// One client's TCP connection: reads cut into messages, one write in flight with a queue
// behind it, and the limits that keep a client from making the server hold ever more for
// it: the size of one message and the bytes waiting to be sent.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "server/base/asio.h"
#include "server/wire/byte_stream.h"
#include "server/wire/participant.h"

class Connection;

// Told, on the connection's thread, of each message and of the end.
class ConnectionEvents {
 public:
  virtual void OnMessage(const std::shared_ptr<Connection>& connection, const ComType& message) = 0;
  virtual void OnClosed(const std::shared_ptr<Connection>& connection) = 0;

 protected:
  ~ConnectionEvents() = default;
};

struct ConnectionLimits {
  std::size_t maxMessage;  // bytes of one message; more, or an endless one, closes
  std::size_t maxBacklog;  // bytes waiting to be sent before a client counts as not reading
};

class Connection final : public Participant, public std::enable_shared_from_this<Connection> {
 public:
  // `address`: the client's as a proxy named it; the socket's peer when empty.
  Connection(std::unique_ptr<ByteStream> stream, ConnectionEvents& events, ConnectionLimits limits,
             std::string address = {});

  void Start();

  void Send(const OutboundRecord& record) override;
  // A client that does not read what is queued is cut off after a while.
  void CloseAfterFlush() override;
  void PauseReading() override { paused_ = true; }
  void ResumeReading() override;
  bool closed() const override { return closed_; }
  const std::string& address() const override { return address_; }
  std::chrono::steady_clock::time_point acceptedAt() const { return acceptedAt_; }
  // Whether the client has sent anything yet, bytes not read so far included.
  bool heard() const;
  // The same without asking the socket: what its reads have shown so far. For scans over many
  // connections, where a system call each would cost more than the answer is worth.
  bool heardSoFar() const { return heard_; }
  void MarkHeard() { heard_ = true; }
  // Its password check waits or runs: the connection must not be evicted meanwhile.
  bool checkingLogin = false;

  void Close();
  // Closes and tells the operator's log why.
  void CloseFor(const std::string& why);
  // A connection that has not logged in by then is closed.
  void CloseUnlessSignedInWithin(std::chrono::seconds deadline);

 private:
  void Read();
  void OnRead(std::size_t n);
  // Hands on every complete message; `quiet` when the client has paused, so a last message
  // held for its rest is complete after all.
  void CutAndHandle(bool quiet);
  // Restarts the wait for a pause in what the client sends.
  void WaitForQuiet();
  void HandleWaiting();
  // Records sent within one turn of the other connections go out together, in as few writes
  // as the socket allows: one per turn rather than one per record.
  void ScheduleWrite();
  void Write();
  void WriteNow();
  // The outbox's front records as buffers, the part of the first already sent left out; their
  // bytes.
  std::size_t Gather();
  void WriteAsync();
  // `n` bytes from the front of the outbox have gone out.
  void Sent(std::size_t n);
  // Everything queued has gone out: a closing connection closes.
  void Drained();

  // Clients end nothing: a message is known complete when the next one begins, or when the
  // client pauses. Shorter than about one segment of a real network, one arrives whole;
  // a longer last message waits for a pause between reads, never for the messages before it.
  static constexpr std::size_t kMayContinueFrom = 1200;
  static constexpr auto kQuietWindow = std::chrono::milliseconds(20);
  static constexpr auto kHoldAtMost = std::chrono::seconds(2);
  static constexpr std::size_t kBurstFactor = 8;
  static constexpr auto kSlowGrace = std::chrono::seconds(2);
  static constexpr auto kFlushGrace = std::chrono::seconds(2);
  // Records gathered into one write: asio's own gathering takes 64 buffers, a plain socket
  // written directly as many as one system call takes.
  static constexpr std::size_t kRecordsPerWrite = 64;
  static constexpr std::size_t kRecordsPerDirectWrite = 1024;
  // Messages handled between two turns of the other connections.
  static constexpr std::size_t kMessagesPerCut = 256;

  std::unique_ptr<ByteStream> stream_;
  asio::ip::tcp::socket& socket_;  // the stream's own
  ConnectionEvents& events_;
  ConnectionLimits limits_;
  std::string address_;
  std::chrono::steady_clock::time_point acceptedAt_ = std::chrono::steady_clock::now();
  bool heard_ = false;
  std::array<char, 65536> buffer_{};
  std::string pending_;  // bytes not yet handed on: an incomplete or held last message
  std::deque<ComType> inbox_;
  std::deque<OutboundRecord> outbox_;
  std::size_t backlog_ = 0;                   // bytes in the outbox
  std::vector<asio::const_buffer> gathered_;  // the records of one write, kept for its capacity
  std::size_t sentOfFront_ = 0;  // bytes of the first record in the outbox already sent
  bool writing_ = false;         // a write, or the wait for the socket to take more, is under way
  bool writeScheduled_ = false;
  bool reading_ = false;
  bool holding_ = false;        // pending_ is a complete-looking message that may continue
  bool lackingFields_ = false;  // pending_ is a message that still lacks fields
  std::chrono::steady_clock::time_point holdStart_;
  // A message over the limit, or too many bytes that form none: close once those before it ran.
  bool closeWhenHandled_ = false;
  std::string closeReason_;
  // Bytes that formed no message, in a row up to now.
  std::size_t junkRun_ = 0;
  // pending_ from cutFrom_ on was left uncut after one cut's share of messages: cut next,
  // before reading more, once those messages ran.
  bool cutMore_ = false;
  std::size_t cutFrom_ = 0;
  bool cutMoreQuiet_ = false;
  asio::steady_timer quiet_;
  asio::steady_timer slowDeadline_;
  bool slowWatch_ = false;
  bool paused_ = false;
  bool closing_ = false;
  bool closed_ = false;
  asio::steady_timer flushDeadline_;
  asio::steady_timer loginDeadline_;
};
