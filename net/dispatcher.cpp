#include "net/dispatcher.h"

#include <optional>
#include <string_view>

#include "net/inbound_queue.h"

namespace {

using Route = void (*)(const Message&, DispatchTargets&);

void RouteMemberList(const Message& m, DispatchTargets& t) {
  if (t.LobbyExists()) t.FillLobbyMembers(m.payload());  // none sent: an empty list
}

void RouteRoomList(const Message& m, DispatchTargets& t) {
  if (t.LobbyExists()) t.FillLobbyRooms(m.payload());
}

void RouteDisconnect(const Message&, DispatchTargets& t) {
  // A window hidden in the tray stays open; the member finds out on leaving it.
  if (t.RoomExists() && t.RoomVisible()) t.CloseRoom();
  if (t.LobbyExists() && t.LobbyVisible()) t.CloseLobby();
}

void RouteRoomMembers(const Message& m, DispatchTargets& t) {
  if (t.RoomExists()) t.FillRoomMembers(m.payload());
}

void RouteChatLine(const Message& m, DispatchTargets& t) {
  if (!m.IsChatLine() || !t.RoomExists()) return;
  t.InsertChatLine(ChatFields{m.lineId(), m.sender(), m.roomId(), m.colour(), m.emoticon(),
                              m.text(), m.attachedCode()});
  if (!t.RoomVisible() || !t.RoomActive()) {
    t.NoteUnseenLine();
    if (t.RoomAlertChecked()) t.PlayTune(kAlertTune);
  }
}

struct RouteEntry {
  std::string_view code;
  Route route;
};

constexpr RouteEntry kRoutes[] = {
    {"ML", RouteMemberList},  {"RL", RouteRoomList}, {"DI", RouteDisconnect},
    {"RM", RouteRoomMembers}, {"ME", RouteChatLine},
};

}  // namespace

void CountIdleTime(IdleCount& idle, Link& link, int ticks) {
  if (idle.Add(ticks)) link.Close();
}

void DispatcherTick(InboundQueue& queue, DispatchTargets& targets) {
  // Nothing else runs inside a tick: a click or a posted close let run here could open a
  // dialog, and every message behind it would wait until it closed.
  while (std::optional<Message> message = queue.PopMessage()) {
    for (const auto& entry : kRoutes) {
      if (message->Is(entry.code)) {
        entry.route(*message, targets);
        break;
      }
    }
  }
}
