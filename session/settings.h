#pragma once
// The settings file AppDir() + "Natterly.INI": INI sections of KEY=value lines. Section
// and key names match without regard to ASCII case; values are Big5 bytes stored as
// written. Each call opens the file once; nothing is cached between calls.

#include <string>
#include <utility>

inline constexpr std::size_t kMaxSettingValue = 2047;

// The settings folder and its file. The folder is known before anything else of the session,
// so settings can be read before the link is made.
class Settings {
 public:
  // `appDir` ends in a separator (see ChooseAppDir).
  explicit Settings(std::string appDir) : appDir_(std::move(appDir)) {}

  const std::string& AppDir() const { return appDir_; }
  std::string Path() const { return appDir_ + "Natterly.INI"; }

  // The stored value, cut to 2047 bytes, or empty when the file, section or key is absent.
  std::string ReadSetting(const std::string& section, const std::string& key) const;

  // Stores the value, creating file, section and key as needed. Every other line of the
  // file stays as it was; the file is replaced atomically. A refused write is lost silently.
  void WriteSetting(const std::string& section, const std::string& key,
                    const std::string& value) const;

 private:
  std::string appDir_;
};

// The same on an explicit file, for tests and tools.
std::string ReadSettingFile(const std::string& path, const std::string& section,
                            const std::string& key);
void WriteSettingFile(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value);
