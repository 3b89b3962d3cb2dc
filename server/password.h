#pragma once
// Member passwords are kept only as Argon2id hashes (libsodium's crypto_pwhash_str form,
// which carries its own cost, so a hash made at any cost verifies the same way).

#include <string>

enum class HashCost {
  kInteractive,  // members of a real server
  kMinimal,      // throwaway members of load tests only
};

// False when libsodium cannot start.
bool InitPasswords();

// Empty on failure (out of memory).
std::string HashPassword(const std::string& password, HashCost cost = HashCost::kInteractive);

bool VerifyPassword(const std::string& hash, const std::string& password);
