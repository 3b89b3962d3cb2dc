#include "net/login_exchange.h"

#include <charconv>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"

namespace {

// A signed decimal integer; any other text gives 0.
int DecimalOrZero(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+') return 0;
  int value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && stop == end ? value : 0;
}

}  // namespace

std::string LoginRequest(const std::string& memberCode, const std::string& password,
                         const std::string& clientVersion) {
  return JoinOutbound({"LI", memberCode, password, clientVersion});
}

ComType AwaitLoginReply(Pump& pump, const std::function<bool()>& stop) {
  ReplyWait holdDispatcher;
  ComType message;
  for (;;) {
    const bool popped = QueuePop(message);  // an empty queue leaves the last one in place
    if (popped)
      pump.RunPending();
    else
      pump.WaitForEvents(std::nullopt);  // the login window's 1 s timer wakes it at least
    if (stop && stop()) break;
    if (!message.empty() && message[0] == "LI") break;
  }
  return message;
}

LoginReply DecideLoginReply(const ComType& m) {
  LoginReply r;
  if (m.size() >= 2 && m[0] == "LI" && m[1] == "OK") {
    r.kind = LoginReply::Accepted;
    if (m.size() >= 4) {
      r.score = DecimalOrZero(m[2]);
      r.rank = DecimalOrZero(m[3]);
    }
  } else if (!m.empty() && m[0] == "DI") {
    r.kind = LoginReply::ServerOffLine;
  } else if (m.size() < 3 || m[2].empty()) {
    r.kind = LoginReply::LoginError;
  } else if (m[1] != "VE" || m.size() < 4) {
    r.kind = LoginReply::Refused;
    r.text = m[2];
  } else {
    r.kind = LoginReply::TooOld;
    r.newestVersion = m[3];
  }
  return r;
}
