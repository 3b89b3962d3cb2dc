#pragma once
// Every queued message routed to the window that shows it, and the idle limit. Windows are
// reached through DispatchTargets so the routing is tested without Qt.

#include <array>
#include <string>

#include "net/inbound_queue.h"
#include "net/link.h"
#include "session/session.h"

inline const std::string kAlertTune = "1155665";

using ChatFields = std::array<std::string, 7>;  // fields 1..7 of an inbound "ME"

class DispatchTargets {
 public:
  virtual ~DispatchTargets() = default;
  virtual bool LobbyExists() const { return false; }
  virtual bool LobbyVisible() const { return false; }
  virtual void FillLobbyRooms(const std::string& /*payload*/) {}
  virtual void FillLobbyMembers(const std::string& /*payload*/) {}
  virtual void CloseLobby() {}

  virtual bool RoomExists() const { return false; }
  virtual bool RoomVisible() const { return false; }
  virtual bool RoomActive() const { return false; }
  virtual bool RoomAlertChecked() const { return false; }
  virtual void FillRoomMembers(const std::string& /*payload*/) {}
  // Inserts the line and repaints the message list.
  virtual void InsertChatLine(const ChatFields& /*fields*/) {}
  // A line arrived that the member has not seen (the window is hidden or inactive).
  virtual void NoteUnseenLine() {}
  virtual void CloseRoom() {}

  virtual void PlayTune(const std::string& /*tune*/) {}
};

// Drains the queue to the targets.
void DispatcherTick(InboundQueue& queue, DispatchTargets& targets);

// Adds ticks tenths of a second to the idle count; at the limit the link is closed.
void CountIdleTime(IdleCount& idle, Link& link, int ticks);
