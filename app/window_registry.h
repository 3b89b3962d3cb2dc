#pragma once
// What ties the windows to the rest of the client: the dispatcher's targets (whichever
// windows exist now, as the session names them) and the room's alert tune.

#include "net/dispatcher.h"
#include "session/session.h"

class ToneOut;
class TunePlayer;

// The dispatcher's view of whichever windows the session has now.
class WindowTargets final : public DispatchTargets {
 public:
  explicit WindowTargets(Session& session) : session_(session), windows_(session.windows) {}

  bool LobbyExists() const override;
  bool LobbyVisible() const override;
  void FillLobbyRooms(const std::string& payload) override;
  void FillLobbyMembers(const std::string& payload) override;
  // Runs the lobby's close query like any other close request.
  void CloseLobby() override;

  bool RoomExists() const override;
  bool RoomVisible() const override;
  bool RoomActive() const override;
  bool RoomAlertChecked() const override;
  void FillRoomMembers(const std::string& payload) override;
  void InsertChatLine(const ChatFields& fields) override;
  void NoteUnseenLine() override;
  void CloseRoom() override;
  void PlayTune(const std::string& tune) override;

 private:
  const Session& session_;
  const OpenWindows& windows_;
};

// Where the session's room alert tune sounds; null (the default) is the sound device.
void SetRoomToneOut(Session& session, ToneOut* out);
// Plays the room's alert tune beside the window, never in its way.
TunePlayer& RoomTunePlayer();
