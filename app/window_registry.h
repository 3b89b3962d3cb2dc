#pragma once
// What ties the windows to the rest of the client: the dispatcher's targets (whichever
// windows exist now) and the room's alert tune. Each window class keeps the reference to
// its current instance itself (currentLoginWindow and the others, beside each class).

class DispatchTargets;
class ToneOut;
class TunePlayer;

// The dispatcher's view of whichever windows exist now.
DispatchTargets& WindowTargets();

// Where the room's alert tune sounds; null (the default) is the sound device.
void SetRoomToneOut(ToneOut* out);
// Plays the room's alert tune beside the window, never in its way.
TunePlayer& RoomTunePlayer();
