#pragma once
// The client's version and where its settings folder is found. Everything else of a run
// belongs to its Session (session/session.h).

#include <string>

inline const std::string kClientVersion = "1.8";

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
