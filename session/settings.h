#pragma once
// The settings file AppDir + "Natterly.INI": INI sections of KEY=value lines. Section
// and key names match without regard to ASCII case; values are Big5 bytes stored as
// written. Each call opens the file once; nothing is cached between calls.

#include <string>

inline constexpr std::size_t kMaxSettingValue = 2047;

// The stored value, cut to 2047 bytes, or empty when the file, section or key is absent.
std::string ReadSetting(const std::string& section, const std::string& key);

// Stores the value, creating file, section and key as needed. Every other line of the
// file stays as it was; the file is replaced atomically. A refused write is lost silently.
void WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// The same on an explicit file, for tests and tools.
std::string ReadSettingFile(const std::string& path, const std::string& section,
                            const std::string& key);
void WriteSettingFile(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value);

std::string SettingsPath();
