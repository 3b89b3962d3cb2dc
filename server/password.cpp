/*
 * Wraps libsodium's password hashing; InitPasswords must succeed first. Minimal cost uses
 * libsodium's lowest limits and the default its interactive ones.
 */
#include "server/password.h"

#include <sodium.h>

bool InitPasswords() { return sodium_init() >= 0; }

std::string HashPassword(const std::string& password, HashCost cost) {
  char out[crypto_pwhash_STRBYTES];
  const bool minimal = cost == HashCost::kMinimal;
  if (crypto_pwhash_str(
          out, password.data(), password.size(),
          minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
          minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return "";
  return out;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  // A hash that is empty or too long for the format's buffer is refused before libsodium reads it.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
