#pragma once
// A list the server pushes to its audience when it changes: "RM" to a room's members, "RL"
// to everyone signed in. Pushes are coalesced, so that a burst of entries costs each member
// a list or two rather than one per entry: the first change after a quiet spell goes out as
// soon as the handler that made it has finished (its reply to the mover first), and later
// changes wait for the window that follows to end, then go out together. A push reaches only
// the members whose list differs from the current one.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "server/base/asio.h"
#include "server/wire/participant.h"

inline constexpr std::chrono::milliseconds kListPushWindow{250};

class PushedList {
 public:
  using Make = std::function<OutboundRecord()>;
  using Audience = std::function<std::vector<std::shared_ptr<Participant>>()>;

  // `make` builds the current list's record, `audience` names who is to hold it (a copy:
  // a send may close a participant, which signs it out meanwhile).
  PushedList(const asio::any_io_executor& executor, std::chrono::milliseconds window, Make make,
             Audience audience);
  PushedList(const PushedList&) = delete;
  PushedList& operator=(const PushedList&) = delete;

  // The list may have changed.
  void Changed();
  // The current list, to send to a member of the audience who asked for it; it holds that
  // list from now on.
  OutboundRecord Answer(const std::shared_ptr<Participant>& asker);
  // The participant left the audience: whatever it held is gone, and if it comes back it is
  // sent the list again.
  void Forget(const Participant& participant);

 private:
  void Wait();
  void Push();
  // `record`, or the last one pushed when they are equal, so that holders compare cheaply.
  OutboundRecord Shared(const OutboundRecord& record) const;

  struct Holding {
    std::weak_ptr<Participant> who;  // expired: another participant may have its address
    OutboundRecord list;
  };

  asio::steady_timer timer_;
  std::chrono::milliseconds window_;
  Make make_;
  Audience audience_;
  bool scheduled_ = false;  // a push is due, or the window after one runs
  bool changed_ = false;
  OutboundRecord last_;
  std::unordered_map<const Participant*, Holding> held_;
  std::size_t pruneAt_ = 64;
};
