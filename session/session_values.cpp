#include "session/session_values.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string AppDirFromProgramPath(const std::string& programPath) {
  std::size_t cut = programPath.find_last_of("/\\:");
  std::string dir = cut == std::string::npos ? std::string() : programPath.substr(0, cut + 1);
  // A drive prefix ("C:") keeps its colon and gains a separator of its own.
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  return dir;
}

std::string XdgFolder(const char* variable, const char* underHome, const std::string& below) {
  const char* xdg = std::getenv(variable);
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + below;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/" + underHome + "/" + below;
}

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config", "natterly"); }

bool MakePrivateFolders(const std::string& folder) {
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    // Our own folder is private (it holds the password key); parents such as ~/.config
    // get the usual mode.
    if (::mkdir(folder.substr(0, i).c_str(), i == folder.size() ? 0700 : 0755) != 0 &&
        errno != EEXIST)
      return false;
  }
  return true;
}

std::string ChooseAppDir(const std::string& programPath) {
  std::string dir = AppDirFromProgramPath(programPath);
  if (::access(dir.c_str(), W_OK) == 0) return dir;
  const std::string user = UserConfigFolder();
  if (user.empty() || !MakePrivateFolders(user) || ::access(user.c_str(), W_OK) != 0) return dir;
  return user + "/";
}
