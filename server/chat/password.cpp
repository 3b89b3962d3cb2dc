#include "server/chat/password.h"

#include <sodium.h>

namespace {

unsigned long long PassesOf(HashCost cost) {
  return cost == HashCost::Minimal ? crypto_pwhash_OPSLIMIT_MIN : kPasswordPasses;
}
std::size_t MemoryOf(HashCost cost) {
  return cost == HashCost::Minimal ? crypto_pwhash_MEMLIMIT_MIN : kPasswordMemory;
}

// Made once, of a random password nobody knows.
const std::string& StandInHash() {
  static const std::string kHash = [] {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    return HashPassword(std::string(reinterpret_cast<const char*>(secret), sizeof secret));
  }();
  return kHash;
}

}  // namespace

bool InitPasswords() {
  if (sodium_init() < 0) return false;
  return !StandInHash().empty();
}

std::string HashPassword(const std::string& password, HashCost cost) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), PassesOf(cost), MemoryOf(cost)) != 0)
    return "";
  // libsodium ends the string with a NUL, and the copy stops there.
  return out;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  // A hash this long cannot fit with its NUL in libsodium's buffer, so it is refused without a
  // call.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

PasswordVerdict CheckPassword(const std::string& hash, const std::string& password) {
  PasswordVerdict verdict;
  if (hash.empty()) {
    // The result is discarded; only the time it takes matters, and the verdict stays not good.
    VerifyPassword(StandInHash(), password);
    return verdict;
  }
  verdict.good = VerifyPassword(hash, password);
  // Hashes of the minimal cost belong to load tests: they keep it.
  const bool minimal = crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_MIN,
                                                      crypto_pwhash_MEMLIMIT_MIN) == 0;
  if (verdict.good && !minimal &&
      crypto_pwhash_str_needs_rehash(hash.c_str(), kPasswordPasses, kPasswordMemory) != 0)
    verdict.newHash = HashPassword(password);
  return verdict;
}
