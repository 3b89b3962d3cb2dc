#pragma once
// One process-wide reference per window class to its current instance, or null. Whoever
// creates a window sets its reference and clears it right after destroying it.

class LoginWindow;
class LobbyWindow;
class RoomWindow;
class RoomEditor;
class EmoticonPicker;
class DispatchTargets;
class ToneOut;
class TunePlayer;

extern LoginWindow* currentLoginWindow;  // login
extern LobbyWindow* currentLobbyWindow;  // lobby
extern RoomWindow* currentRoomWindow;  // room
extern RoomEditor* currentRoomEditor;  // room editor
extern EmoticonPicker* currentEmoticonPicker;  // emoticon picker

// The dispatcher's view of whichever windows exist now.
DispatchTargets& WindowTargets();

// Where the room's alert tune sounds; null (the default) is the sound device.
void SetRoomToneOut(ToneOut* out);
// Plays the room's alert tune beside the window, never in its way.
TunePlayer& RoomTunePlayer();
