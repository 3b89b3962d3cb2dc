#include "session/password_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "session/session_values.h"

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key however the function that holds it is left.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

bool ReadKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra;
  bool exact = got == key.size() && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  return exact;
}

// Writes a fresh key beside the key file and links it into place, so a second client
// starting at the same moment reads either no key file or a whole one, never half.
// A damaged key of our own is replaced: nothing sealed with it can be opened any more.
bool CreateKey(const std::string& path, Key& key, bool replace) {
  crypto_secretbox_keygen(key.data());
  const std::string tmp = path + ".new" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok &&
       (replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str())) == 0;
  ::unlink(tmp.c_str());
  return ok;
}

// The user's key, created on first use. False when there is none and none can be made.
bool LoadKey(Key& key, bool create) {
  if (sodium_init() < 0) return false;
  const std::string path = SealKeyPath();
  if (path.empty()) return false;
  if (ReadKey(path, key)) return true;
  if (!create) return false;
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) return false;
  if (!MakePrivateFolders(UserConfigFolder())) return false;
  if (CreateKey(path, key, exists)) return true;
  return ReadKey(path, key);  // another client made it first
}

}  // namespace

std::string SealKeyPath() {
  std::string folder = UserConfigFolder();
  return folder.empty() ? folder : folder + "/password.key";
}

std::string SealPassword(const std::string& password) {
  if (password.empty()) return {};
  KeyHolder k;
  if (!LoadKey(k.key, true)) return {};
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 password.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, k.key.data());
  std::string text(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return kSealMarker + text;
}

std::string UnsealPassword(const std::string& stored) {
  if (stored.compare(0, kSealMarker.size(), kSealMarker) != 0) return stored;
  if (sodium_init() < 0) return {};
  const std::string text = stored.substr(kSealMarker.size());
  // Nothing after the marker: no box to decode into (libsodium takes no null buffer).
  if (text.empty()) return {};
  std::vector<unsigned char> box(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return {};
  KeyHolder k;
  if (!LoadKey(k.key, false)) return {};
  const std::size_t sealedLen = len - crypto_secretbox_NONCEBYTES;
  std::string password(sealedLen - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES, sealedLen, box.data(),
                                 k.key.data()) != 0)
    return {};
  return password;
}
