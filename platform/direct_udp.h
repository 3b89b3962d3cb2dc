#pragma once
// Datagrams on a bound UDP socket taken straight from its descriptor, beside the Qt socket
// that owns it. A send to the peer of the last send is one system call, and a wait for the
// next datagram polls this socket alone, in slices that one alarm ends, instead of passing
// through the event loop for each datagram.

#include <sys/socket.h>

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The dotted form used to compare peers: IPv4-mapped IPv6 addresses become plain IPv4.
QString DottedAddress(const QHostAddress& address);

class DirectUdp {
 public:
  DirectUdp();
  ~DirectUdp();
  DirectUdp(const DirectUdp&) = delete;
  DirectUdp& operator=(const DirectUdp&) = delete;

  // Works on `fd`, a bound datagram socket its owner keeps open, from now on.
  void Attach(int fd);

  // Sends `datagram` to `address` (dotted) at `port`; false with the reason in `error`.
  bool SendTo(const std::string& address, quint16 port, std::string_view datagram, QString& error);

  // Whether to wait on the socket alone now: after a slice that ran out, the next few waits
  // are left to the event loop, more after each such slice.
  bool DirectWaitAllowed();
  // Arms the alarm that ends a slice of `length` spent waiting on the socket alone.
  void StartSlice(std::chrono::milliseconds length);
  void EndSlice() { sliceActive_ = false; }
  bool sliceActive() const { return sliceActive_; }
  // So close to the slice's end that a wait would hardly begin before the alarm.
  bool SliceAlmostOver() const;
  // Waits on the socket alone for one datagram and reads it into `buffer`: its length, or
  // none when the slice's alarm rang first (which ends the slice) or the read failed.
  std::optional<std::size_t> WaitAndRead(char* buffer, std::size_t size);
  // The dotted address of the last datagram's sender.
  const std::string& sender() const { return senderText_; }

 private:
  int fd_ = -1;
  int family_ = AF_UNSPEC;  // the socket's address family

  // The last address sent to, kept parsed.
  bool toKnown_ = false;  // to_, toLength_ and toError_ are toText_'s at toPort_
  std::string toText_;
  quint16 toPort_ = 0;
  sockaddr_storage to_{};
  socklen_t toLength_ = 0;  // 0: toText_ cannot be sent to
  QString toError_;

  // The last sender, as the socket gave it and dotted.
  std::vector<unsigned char> senderNative_;
  std::string senderText_;

  // The slice's alarm (a timerfd; -1 turns the waits off), whether a slice runs, and the
  // waits left to the event loop after slices that ran out.
  int alarm_ = -1;
  bool sliceActive_ = false;
  std::chrono::steady_clock::time_point sliceEnd_{};
  // A slice this close to its end is ended by the clock rather than left to the alarm.
  static constexpr std::chrono::milliseconds kSliceMargin{1};
  int misses_ = 0;
  int hits_ = 0;
  int skips_ = 0;
  static constexpr int kMostSkippedWaitsShift = 8;
  static constexpr int kHitsToForgiveAMiss = 64;
};
