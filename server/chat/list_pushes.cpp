#include "server/chat/list_pushes.h"

#include <algorithm>
#include <utility>

PushedList::PushedList(const asio::any_io_executor& executor, std::chrono::milliseconds window,
                       Make make, Audience audience)
    : timer_(executor), window_(window), make_(std::move(make)), audience_(std::move(audience)) {}

void PushedList::Changed() {
  changed_ = true;
  if (scheduled_) return;
  // Through the timer rather than at once: the handler that made the change sends its own
  // reply before the list, and changes made by messages already read join this push.
  scheduled_ = true;
  timer_.expires_at(asio::steady_timer::clock_type::now());
  Wait();
}

void PushedList::Wait() {
  // The timer dies with the list; a wait it cancels touches nothing.
  timer_.async_wait([this](const asio::error_code& ec) {
    if (ec) return;
    if (!changed_) {
      scheduled_ = false;
      return;
    }
    changed_ = false;
    Push();
    timer_.expires_after(window_);
    Wait();
  });
}

void PushedList::Push() {
  const OutboundRecord current = Shared(make_());
  last_ = current;
  std::unordered_map<const Participant*, Holding> stillHeld;
  for (const auto& p : audience_()) {
    OutboundRecord had;
    if (auto it = held_.find(p.get()); it != held_.end() && !it->second.who.expired())
      had = it->second.list;
    if (had != current && !(had && *had == *current)) p->Send(current);
    if (!p->closed()) stillHeld[p.get()] = Holding{p, current};
  }
  held_ = std::move(stillHeld);
}

OutboundRecord PushedList::Answer(const std::shared_ptr<Participant>& asker) {
  OutboundRecord record = Shared(make_());
  held_[asker.get()] = Holding{asker, record};
  // Who has gone since the last push would stay until the next one, which may never come,
  // keeping the storage of its connection.
  if (held_.size() >= pruneAt_) {
    std::erase_if(held_, [](const auto& entry) { return entry.second.who.expired(); });
    pruneAt_ = std::max<std::size_t>(64, 2 * held_.size());
  }
  return record;
}

void PushedList::Forget(const Participant& participant) { held_.erase(&participant); }

OutboundRecord PushedList::Shared(const OutboundRecord& record) const {
  return last_ && *last_ == *record ? last_ : record;
}
