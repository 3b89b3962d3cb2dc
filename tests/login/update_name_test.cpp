/*
 * Checks that UpdateFileName builds the name from a fixed prefix, the version, and ".EXE", turning
 * every byte other than an ASCII letter or digit into one '_' each, so dots, slashes, backslashes,
 * whitespace and both bytes of a Big5 character all become underscores and no path can be formed.
 */
#include "login/update_name.h"

#include <gtest/gtest.h>

TEST(UpdateFileName, OnlyLettersDigitsAndUnderscoresComeFromTheVersion) {
  struct {
    std::string version, name;
  } cases[] = {
      {"1.9", "Natterly1_9.EXE"},
      {"2.0.1", "Natterly2_0_1.EXE"},
      {"", "Natterly.EXE"},
      {"..\\..\\evil", "Natterly______evil.EXE"},
      {"C:\\x/y", "NatterlyC__x_y.EXE"},
      {"../../etc/passwd", "Natterly______etc_passwd.EXE"},
      {"1 9\t\n", "Natterly1_9__.EXE"},
      // Big5 "功" is A5 5C: its trail byte is a backslash.
      {"\xA5\x5C", "Natterly__.EXE"},
      {"Beta2", "NatterlyBeta2.EXE"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateFileName(c.version), c.name) << c.version;
}
