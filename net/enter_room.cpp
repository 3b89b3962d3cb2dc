#include "net/enter_room.h"

#include <chrono>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"

bool RequestEnterRoom(Link& link, Services& services, const std::string& userId,
                      const std::string& roomId, const std::optional<std::string>& answer) {
  if (userId.empty() || roomId.empty() || !link.IsActive()) {
    services.dialogs.ShowMessage("Miss User ID or Room ID!");
    return false;
  }
  ComType message;
  bool disconnectTaken = false;
  {
    // The dispatcher leaves the queue to this wait, and only for as long as the wait lasts:
    // what comes after the reply (and while a box below is open) is its again.
    ReplyWait holdDispatcher;
    link.Send(answer ? JoinOutbound({"RE", userId, roomId, *answer})
                     : JoinOutbound({"RE", userId, roomId}));
    const auto deadline = services.clock.Now() + std::chrono::seconds(3);
    for (;;) {
      // An empty queue leaves the last message in place.
      if (QueuePop(message) && !message.empty() && message[0] == "DI") disconnectTaken = true;
      const bool answered = !message.empty() && message[0] == "RE";
      if (answered) {
        services.pump.RunPending();
      } else {
        services.pump.WaitForEvents(deadline);
      }
      if (services.clock.Now() > deadline) break;
      if (answered) break;
    }
  }
  // A disconnect closes the lobby wherever it is taken: the dispatcher gets it back.
  if (disconnectTaken) link.Requeue({"DI"});
  if (message.size() >= 2 && message[0] == "RE" && message[1] == "OK") return true;
  // A popped message ends in one empty element: a reason is a non-empty field 2.
  const bool wrongPassword =
      message.size() >= 3 && message[0] == "RE" && message[1] == "NO" && !message[2].empty();
  services.dialogs.ShowMessage(!message.empty() && message[0] == "DI" ? "Server Off Line!"
                               : wrongPassword                        ? "密碼錯誤!"
                                                                      : "Enter Room Error!");
  return false;
}
