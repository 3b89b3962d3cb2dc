#pragma once
// Process-wide session values. Texts are Big5 bytes. Each has one writer; see the
// comment on each for who writes it.

#include <string>

inline const std::string ClientVersion = "1.8";

extern std::string ServerHost;    // login window
extern std::string UserId;        // login window
extern std::string UserPassword;  // login window
extern int UserScore;             // PerformLogin
extern int UserRank;              // PerformLogin
extern int SessionState;    // connection events: 0 pending, 1 connected, -1 disconnected, -2 error
extern bool LinkDown;       // connection events
extern std::string AppDir;  // set at start-up; always ends in a separator
extern int IdleTicks;       // session loop, login window, composer, dispatcher
extern int LoginTicks;      // login window timer, PerformLogin
extern std::string CurrentRoomId;  // lobby
extern std::string CurrentRoomName;
extern int EmoticonIndex;  // room window, emoticon picker

inline constexpr int kSessionPending = 0;
inline constexpr int kSessionConnected = 1;
inline constexpr int kSessionDisconnected = -1;
inline constexpr int kSessionError = -2;

// The folder part of a program path with exactly one trailing separator. Both "/" and
// "\" count as separators, and a colon ends a drive prefix.
std::string AppDirFromProgramPath(const std::string& programPath);

// AppDir for a program path: the program's folder when this account may write there (a
// copied or unpacked client), else the per-user folder $XDG_CONFIG_HOME/natterly/ (else
// ~/.config/natterly/), made if missing, because an installed client in /usr/bin cannot
// keep its settings beside itself. The program's folder stays when neither can be had.
std::string ChooseAppDir(const std::string& programPath);

// A folder of the base-directory rules: $variable when it is absolute (a relative one is
// invalid and ignored), else $HOME/underHome; then `below`. Empty when neither is known.
std::string XdgFolder(const char* variable, const char* underHome, const std::string& below);

// Our folder in the user's configuration folder: $XDG_CONFIG_HOME (when absolute) or
// ~/.config, then "natterly"; empty when neither is known.
std::string UserConfigFolder();

// Creates the folder and its missing parents; the folder itself readable only by the user.
bool MakePrivateFolders(const std::string& folder);
