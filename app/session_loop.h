#pragma once
// The session loop of modal windows: login; while connected, lobby then room.

// Each creates its window, shows it modally, destroys it and clears its reference.
// True exactly when the window ended with the OK result.
bool RunLoginDialog();
bool RunLobbyDialog();
bool RunRoomDialog();

// Runs until a login window ends without the OK result.
void RunSessionLoop();
