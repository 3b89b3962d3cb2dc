#pragma once
// Keys and signatures made by Debian's minisign in a temporary folder, for the tests of the
// signature check and the update download.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace signing {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "natterly-update-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With a trailing "/", like AppDir.
  std::string dir() const { return path_ + "/"; }

 private:
  std::string path_;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A password-less key pair made by minisign.
struct KeyPair {
  std::string publicFile, secretFile;
  std::string PublicFileText() const { return ReadAll(publicFile); }
  // The base64 line alone, as a setting holds it.
  std::string PublicLine() const {
    std::string text = PublicFileText();
    std::size_t nl = text.find('\n');
    std::string line = text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
};

inline KeyPair MakeKeyPair(const std::string& dir, const std::string& name) {
  KeyPair k{dir + name + ".pub", dir + name + ".key"};
  EXPECT_TRUE(Run("minisign -G -W -p " + Quote(k.publicFile) + " -s " + Quote(k.secretFile)))
      << "minisign -G failed (is the minisign package installed?)";
  return k;
}

// Signs file into file + ".minisig" (or sigFile); legacy picks the original "Ed" algorithm.
inline void Sign(const KeyPair& key, const std::string& file, bool legacy = false,
                 const std::string& sigFile = "") {
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                    Quote(key.secretFile) + " -m " + Quote(file) + " -t " +
                    Quote("natterly test release");
  if (!sigFile.empty()) cmd += " -x " + Quote(sigFile);
  EXPECT_TRUE(Run(cmd)) << "minisign -S failed for " << file;
}

}  // namespace signing
