#pragma once
// Member passwords are kept only as Argon2id hashes (libsodium's crypto_pwhash_str form,
// which carries its own cost, so a hash made at any cost verifies the same way).

#include <string>

enum class HashCost {
  Interactive,  // members of a real server
  Minimal,      // throwaway members of load tests only
};

// The interactive cost: 2 passes over 19 MiB, about 12 ms on one core of a small server,
// so that a few cores keep up with a crowd logging in at once.
inline constexpr unsigned long long kPasswordPasses = 2;
inline constexpr std::size_t kPasswordMemory = 19u << 20;

// False when libsodium cannot start.
bool InitPasswords();

// Empty on failure (out of memory).
std::string HashPassword(const std::string& password, HashCost cost = HashCost::Interactive);

bool VerifyPassword(const std::string& hash, const std::string& password);

struct PasswordVerdict {
  bool good = false;
  // When a good password's hash was made at another interactive cost: its hash at today's
  // cost, to be stored in place of the old one. Empty otherwise.
  std::string newHash;
};

// Verifies; an empty hash (no such member) is verified against a stand-in hash of the same
// cost, so an unknown code takes as long to refuse as a wrong password.
PasswordVerdict CheckPassword(const std::string& hash, const std::string& password);
