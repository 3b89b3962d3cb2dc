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

ToneOut* toneOverride = nullptr;

ToneOut& RoomToneOut() {
  if (toneOverride) return *toneOverride;
  static std::unique_ptr<AlsaToneOut> device = std::make_unique<AlsaToneOut>();
  return *device;
}

class Targets final : public DispatchTargets {
 public:
  bool LobbyExists() const override { return currentLobbyWindow != nullptr; }
  bool LobbyVisible() const override {
    return currentLobbyWindow && currentLobbyWindow->isVisible();
  }
  void FillLobbyRooms(const std::string& payload) override {
    if (!currentLobbyWindow) return;
    FillRoomLists(currentLobbyWindow->GeneralRooms, currentLobbyWindow->TopicRooms, payload,
                  std::chrono::system_clock::now());
  }
  void FillLobbyMembers(const std::string& payload) override {
    if (!currentLobbyWindow) return;
    FillMemberList(currentLobbyWindow->Members, payload, &currentLobbyWindow->GeneralRooms,
                   &currentLobbyWindow->TopicRooms);
  }
  // Runs the lobby's close query like any other close request.
  void CloseLobby() override {
    if (currentLobbyWindow) currentLobbyWindow->close();
  }

  bool RoomExists() const override { return currentRoomWindow != nullptr; }
  bool RoomVisible() const override { return currentRoomWindow && currentRoomWindow->isVisible(); }
  bool RoomActive() const override {
    return currentRoomWindow && currentRoomWindow->isActiveWindow();
  }
  bool RoomAlertChecked() const override {
    return currentRoomWindow && currentRoomWindow->PlaysAlert();
  }
  void FillRoomMembers(const std::string& payload) override {
    if (!currentRoomWindow) return;
    // The lobby never exists beside a room window, so room IDs stay as sent.
    currentRoomWindow->ShowMembers(payload,
                                   currentLobbyWindow ? &currentLobbyWindow->GeneralRooms : nullptr,
                                   currentLobbyWindow ? &currentLobbyWindow->TopicRooms : nullptr);
  }
  void InsertChatLine(const ChatFields& fields) override {
    if (currentRoomWindow) currentRoomWindow->ShowLine(fields);
  }
  void NoteUnseenLine() override {
    if (currentRoomWindow) currentRoomWindow->MarkUnseen();
  }
  void CloseRoom() override {
    // After the tick: the close may ask the leave question, and a question inside the tick
    // would stop all dispatching for as long as it stays open.
    if (currentRoomWindow) currentRoomWindow->CloseForLinkLoss();
  }
  void PlayTune(const std::string& tune) override {
    // The device first: statics end in reverse order, and the player's thread uses it.
    ToneOut& out = RoomToneOut();
    RoomTunePlayer().Play(out, tune);
  }
};

}  // namespace

DispatchTargets& WindowTargets() {
  static Targets targets;
  return targets;
}

TunePlayer& RoomTunePlayer() {
  static TunePlayer player;
  return player;
}

void SetRoomToneOut(ToneOut* out) {
  RoomTunePlayer().LetGo();  // the tune that plays still uses the old one, then it goes
  toneOverride = out;
}
