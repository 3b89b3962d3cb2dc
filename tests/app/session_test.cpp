/*
 * Checks that AppDirFromProgramPath keeps a program path's folder with exactly one trailing
 * separator, a drive colon counting as a separator.
 */
#include "app/session.h"

#include <gtest/gtest.h>

TEST(AppDir, FolderOfTheProgramWithOneTrailingSeparator) {
  struct Case {
    std::string path, dir;
  };
  const Case cases[] = {
      {"C:\\Tools\\chat.exe", "C:\\Tools\\"},
      {"/opt/natterly/natterly", "/opt/natterly/"},
      {"C:chat.exe", "C:/"},
      {"natterly", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDirFromProgramPath(c.path), c.dir) << c.path;
}
