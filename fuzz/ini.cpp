// Any settings file, with names that differ only in case or not at all: a read gives a
// value that could stand on one line, and a write followed by a read gives the value
// written while leaving every other key's value as it was.

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "session/settings.h"

namespace {

// Few names, so that the file's own lines often match them.
const char* const kSections[] = {"NATTERLY", "natterly", "Other", "a b"};
const char* const kKeys[] = {"PEERPORT", "peerport", "KEY", "k"};

std::string TrimSpaces(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void Save(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = kSections[in.ConsumeIntegralInRange(0, 3)];
  const std::string key = kKeys[in.ConsumeIntegralInRange(0, 3)];
  const std::string otherSection = kSections[in.ConsumeIntegralInRange(0, 3)];
  const std::string otherKey = kKeys[in.ConsumeIntegralInRange(0, 3)];
  const std::string value = in.ConsumeRandomLengthString(3000);
  const std::string content = in.ConsumeRemainingBytesAsString();

  const std::string path = FuzzScratchDir() + "/Natterly.INI";
  Save(path, content);

  const std::string before = ReadSettingFile(path, section, key);
  FUZZ_CHECK(before.size() <= kMaxSettingValue);
  FUZZ_CHECK(before.find('\n') == std::string::npos);
  FUZZ_CHECK(before == TrimSpaces(before));
  const std::string otherBefore = ReadSettingFile(path, otherSection, otherKey);

  WriteSettingFile(path, section, key, value);
  std::string want = TrimSpaces(value.substr(0, value.find_first_of("\r\n")));
  if (want.size() > kMaxSettingValue) want.resize(kMaxSettingValue);
  FUZZ_CHECK(ReadSettingFile(path, section, key) == want);

  const bool sameEntry = SameIgnoringCase(otherSection, section) && SameIgnoringCase(otherKey, key);
  if (!sameEntry) FUZZ_CHECK(ReadSettingFile(path, otherSection, otherKey) == otherBefore);
  return 0;
}
