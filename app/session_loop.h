#pragma once
// The session loop of modal windows: login; while connected, lobby then room.

class Session;

// Each creates its window, shows it modally, destroys it and clears its entry in the
// session's windows. True exactly when the window ended with the OK result.
bool RunLoginDialog(Session& session);
bool RunLobbyDialog(Session& session);
bool RunRoomDialog(Session& session);

// Runs until a login window ends without the OK result.
void RunSessionLoop(Session& session);
