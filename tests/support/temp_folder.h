#pragma once
// A fresh folder under /tmp for a test's settings, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/natterly-test-XXXXXX";
    if (::mkdtemp(name)) path = std::string(name) + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path;  // ends in a separator
};
