#include "app/window_registry.h"

#include <QPointer>
#include <chrono>
#include <memory>

#include "lists/list_decoders.h"
#include "lobby/lobby_window.h"
#include "net/dispatcher.h"
#include "net/server_link.h"
#include "platform/alsa_tone_out.h"
#include "platform/tune.h"
#include "room/room_window.h"

namespace {

ToneOut& RoomToneOut(const Session& session) {
  if (session.roomToneOut) return *session.roomToneOut;
  static std::unique_ptr<AlsaToneOut> device = std::make_unique<AlsaToneOut>();
  return *device;
}

}  // namespace

bool WindowTargets::LobbyExists() const { return windows_.lobby != nullptr; }

bool WindowTargets::LobbyVisible() const { return windows_.lobby && windows_.lobby->isVisible(); }

void WindowTargets::FillLobbyRooms(const std::string& payload) {
  LobbyWindow* lobby = windows_.lobby;
  if (!lobby) return;
  FillRoomLists(lobby->generalRooms, lobby->topicRooms, payload, std::chrono::system_clock::now());
}

void WindowTargets::FillLobbyMembers(const std::string& payload) {
  LobbyWindow* lobby = windows_.lobby;
  if (!lobby) return;
  FillMemberList(lobby->members, payload, &lobby->generalRooms, &lobby->topicRooms);
}

void WindowTargets::CloseLobby() {
  if (windows_.lobby) windows_.lobby->close();
}

bool WindowTargets::RoomExists() const { return windows_.room != nullptr; }

bool WindowTargets::RoomVisible() const { return windows_.room && windows_.room->isVisible(); }

bool WindowTargets::RoomActive() const { return windows_.room && windows_.room->isActiveWindow(); }

bool WindowTargets::RoomAlertChecked() const {
  return windows_.room && windows_.room->PlaysAlert();
}

void WindowTargets::FillRoomMembers(const std::string& payload) {
  if (!windows_.room) return;
  LobbyWindow* lobby = windows_.lobby;
  // The lobby never exists beside a room window, so room IDs stay as sent.
  windows_.room->ShowMembers(payload, lobby ? &lobby->generalRooms : nullptr,
                             lobby ? &lobby->topicRooms : nullptr);
}

void WindowTargets::InsertChatLine(const ChatFields& fields) {
  if (windows_.room) windows_.room->ShowLine(fields);
}

void WindowTargets::NoteUnseenLine() {
  if (windows_.room) windows_.room->MarkUnseen();
}

void WindowTargets::CloseRoom() {
  // After the tick: the close may ask the leave question, and a question inside the tick
  // would stop all dispatching for as long as it stays open.
  if (windows_.room) windows_.room->CloseForLinkLoss();
}

void WindowTargets::PlayTune(const std::string& tune) {
  // The device first: statics end in reverse order, and the player's thread uses it.
  ToneOut& out = RoomToneOut(session_);
  RoomTunePlayer().Play(out, tune);
}

TunePlayer& RoomTunePlayer() {
  static TunePlayer player;
  return player;
}

void SetRoomToneOut(Session& session, ToneOut* out) {
  RoomTunePlayer().LetGo();  // the tune that plays still uses the old one, then it goes
  session.roomToneOut = out;
}
