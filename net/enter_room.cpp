#include "net/enter_room.h"

#include <chrono>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"

bool RequestEnterRoom(Link& link, Services& services, const std::string& userId,
                      const std::string& roomId) {
  if (userId.empty() || roomId.empty() || !link.IsActive()) {
    services.dialogs.ShowMessage("Miss User ID or Room ID!");
    return false;
  }
  ReplyWait holdDispatcher;
  link.Send(JoinOutbound({"RE", userId, roomId}));
  const auto deadline = services.clock.Now() + std::chrono::seconds(3);
  ComType message;
  for (;;) {
    QueuePop(message);  // an empty queue leaves the last message in place
    const bool answered = !message.empty() && message[0] == "RE";
    if (answered) {
      services.pump.RunPending();
    } else {
      services.pump.WaitForEvents(deadline);
    }
    if (services.clock.Now() > deadline) break;
    if (answered) break;
  }
  if (message.size() >= 2 && message[0] == "RE" && message[1] == "OK") return true;
  services.dialogs.ShowMessage(!message.empty() && message[0] == "DI" ? "Server Off Line!"
                                                                       : "Enter Room Error!");
  return false;
}
