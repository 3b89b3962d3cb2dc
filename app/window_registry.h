#pragma once
// One process-wide reference per window class to its current instance, or null. Whoever
// creates a window sets its reference and clears it right after destroying it.

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class DispatchTargets;
class ToneOut;
class TunePlayer;

extern TForm1* Form1;  // login
extern TForm2* Form2;  // lobby
extern TForm3* Form3;  // room
extern TForm4* Form4;  // room editor
extern TForm5* Form5;  // emoticon picker

// The dispatcher's view of whichever windows exist now.
DispatchTargets& WindowTargets();

// Where the room's alert tune sounds; null (the default) is the sound device.
void SetRoomToneOut(ToneOut* out);
// Plays the room's alert tune beside the window, never in its way.
TunePlayer& RoomTunePlayer();
