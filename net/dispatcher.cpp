#include "net/dispatcher.h"

#include <string_view>

#include "net/inbound_queue.h"

namespace {

using Route = void (*)(const ComType&, DispatchTargets&);

void RouteMemberList(const ComType& m, DispatchTargets& t) {
  if (m.size() >= 2 && t.LobbyExists()) t.FillLobbyMembers(m[1]);
}

void RouteRoomList(const ComType& m, DispatchTargets& t) {
  if (m.size() >= 2 && t.LobbyExists()) t.FillLobbyRooms(m[1]);
}

void RouteDisconnect(const ComType&, DispatchTargets& t) {
  // A window hidden in the tray stays open; the member finds out on leaving it.
  if (t.RoomExists() && t.RoomVisible()) t.CloseRoom();
  if (t.LobbyExists() && t.LobbyVisible()) t.CloseLobby();
}

void RouteRoomMembers(const ComType& m, DispatchTargets& t) {
  if (m.size() >= 2 && t.RoomExists()) t.FillRoomMembers(m[1]);
}

void RouteChatLine(const ComType& m, DispatchTargets& t) {
  if (m.size() < 7 || !t.RoomExists()) return;
  ChatFields fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (i + 1 < m.size()) fields[i] = m[i + 1];
  t.InsertChatLine(fields);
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

void DispatcherTick(DispatchTargets& targets) {
  // Nothing else runs inside a tick: a click or a posted close let run here could open a
  // dialog, and every message behind it would wait until it closed.
  ComType message;
  while (QueuePop(message)) {
    if (message.empty()) continue;
    for (const auto& entry : kRoutes) {
      if (message[0] == entry.code) {
        entry.route(message, targets);
        break;
      }
    }
  }
}
