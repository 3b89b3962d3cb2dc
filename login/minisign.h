#pragma once
// Detached Ed25519 signatures in the minisign format, checked with libsodium. A downloaded
// client is started only when its signature verifies against the publisher's key.
//
// Both algorithms are understood: "Ed" signs the file itself, "ED" signs the file's
// BLAKE2b-512 hash (the default of current minisign), which lets a large file be streamed.
// The trusted comment carries a signature of its own, which is checked too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 hash
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};  // over signature + trusted comment
};

// A public key as minisign writes it: either the whole .pub file or its base64 line
// alone. On failure returns nullopt and says why in error.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(const std::string& text,
                                                        std::string& error);

// The text of a .minisig file. On failure returns nullopt and says why in error.
std::optional<MinisignSignature> ParseMinisignSignature(const std::string& text,
                                                        std::string& error);

// Checks the file at path against the signature text and the key. Returns an empty text
// when everything verifies, otherwise what failed.
std::string VerifyMinisignFile(const std::string& path, const std::string& signatureText,
                               const MinisignPublicKey& key);

// A key ID as minisign prints it: upper-case hex digits without leading zeros.
std::string MinisignKeyIdText(const std::array<std::uint8_t, 8>& keyId);
