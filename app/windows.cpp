#include "app/windows.h"

#include <chrono>

#include "lobby/Unit2.h"
#include "lobby/list_decoders.h"
#include "net/dispatcher.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;

namespace {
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
};
}  // namespace

DispatchTargets& WindowTargets() {
  static Targets targets;
  return targets;
}
