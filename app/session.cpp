#include "app/session.h"

std::string ServerHost;
std::string UserId;
std::string UserPassword;
int UserScore = 0;
int UserRank = 0;
int SessionState = 0;
bool LinkDown = false;
std::string AppDir;
int IdleTicks = 0;
int LoginTicks = 0;
int HttpOutcome = 0;
std::string CurrentRoomId;
std::string CurrentRoomName;
int EmoticonIndex = 0;

std::string AppDirFromProgramPath(const std::string& programPath) {
  std::size_t cut = programPath.find_last_of("/\\:");
  std::string dir = cut == std::string::npos ? std::string() : programPath.substr(0, cut + 1);
  // A drive prefix ("C:") keeps its colon and gains a separator of its own.
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  return dir;
}
