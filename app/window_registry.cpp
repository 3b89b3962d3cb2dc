#include "app/window_registry.h"

#include <QPointer>
#include <chrono>
#include <memory>

#include "platform/tune.h"
#include "net/server_link.h"
#include "lobby/lobby_window.h"
#include "lists/list_decoders.h"
#include "net/dispatcher.h"
#include "platform/alsa_tone_out.h"
#include "room/room_window.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;

namespace {

ToneOut* toneOverride = nullptr;

ToneOut& RoomToneOut() {
  if (toneOverride) return *toneOverride;
  static std::unique_ptr<AlsaToneOut> device = std::make_unique<AlsaToneOut>();
  return *device;
}

class Targets final : public DispatchTargets {
 public:
  bool LobbyExists() const override { return Form2 != nullptr; }
  bool LobbyVisible() const override { return Form2 && Form2->isVisible(); }
  void FillLobbyRooms(const std::string& payload) override {
    if (!Form2) return;
    FillRoomLists(Form2->GeneralRooms, Form2->TopicRooms, payload,
                  std::chrono::system_clock::now());
  }
  void FillLobbyMembers(const std::string& payload) override {
    if (!Form2) return;
    FillMemberList(Form2->Members, payload, &Form2->GeneralRooms, &Form2->TopicRooms);
  }
  // Runs the lobby's close query like any other close request.
  void CloseLobby() override {
    if (Form2) Form2->close();
  }

  bool RoomExists() const override { return Form3 != nullptr; }
  bool RoomVisible() const override { return Form3 && Form3->isVisible(); }
  bool RoomActive() const override { return Form3 && Form3->isActiveWindow(); }
  bool RoomAlertChecked() const override { return Form3 && Form3->CheckBox1->isChecked(); }
  void FillRoomMembers(const std::string& payload) override {
    if (!Form3) return;
    // The lobby never exists beside a room window, so room IDs stay as sent.
    FillMemberList(Form3->members(), payload, Form2 ? &Form2->GeneralRooms : nullptr,
                   Form2 ? &Form2->TopicRooms : nullptr);
  }
  void InsertChatLine(const ChatFields& fields) override {
    if (Form3) Form3->InsertChatLine(fields);
  }
  void NoteUnseenLine() override {
    if (Form3) Form3->NoteUnseenLine();
  }
  void CloseRoom() override {
    // After the tick: the close may ask the leave question, and a question inside the tick
    // would stop all dispatching for as long as it stays open.
    if (Form3)
      QMetaObject::invokeMethod(
          Form3,
          [room = QPointer<TForm3>(Form3)] {
            if (room) room->reject();
          },
          Qt::QueuedConnection);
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
  RoomTunePlayer().WaitUntilQuiet();  // the tune that plays still uses the old one
  toneOverride = out;
}
