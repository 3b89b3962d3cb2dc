/*
 * Parses minisign public keys and signature files and checks a file against them with libsodium's
 * Ed25519 and BLAKE2b. VerifyMinisignFile drives the checks: it initialises libsodium, parses the
 * signature text and compares its key ID with the key's. It then verifies the file content, hashed
 * in 64 KiB chunks for "ED" signatures and read whole for "Ed" ones, and finally checks the global
 * signature over the signature bytes and the trusted comment. Each failure comes back as text, and
 * an empty string means every check passed.
 */
#include "login/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";

// rfind from position 0 can only match at the start, so nothing beyond the prefix is searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Strips space, tab and CR from the end but only space and tab from the start; "  abc\r" becomes
// "abc", and an all-blank string becomes empty.
std::string TrimSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Lines without their ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text) {
  // Empty text gives no lines, and a final newline adds no empty line: "a\n" gives one line, while
  // "a\n\nb" gives "a", "" and "b".
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Strict base64 of exactly `size` bytes.
bool DecodeBase64(const std::string& text, std::uint8_t* out, std::size_t size) {
  std::string b64 = TrimSpace(text);
  std::size_t len = 0;
  const char* end = nullptr;
  // Returns nonzero on a bad character or on more than size bytes.
  if (sodium_base642bin(out, size, b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // The length check rejects input that is too short, and the end check rejects anything after the
  // last valid base64 character.
  return len == size && end == b64.data() + b64.size();
}

// sodium_init returns 0 on the first call and 1 when already initialised, so repeated calls pass.
bool EnsureSodium() { return sodium_init() >= 0; }

}  // namespace

std::string MinisignKeyIdText(const std::array<std::uint8_t, 8>& keyId) {
  // minisign prints the ID as a little-endian 64-bit number, without leading zeros.
  char buf[17];
  // Bytes are printed from the last to the first. An ID whose first byte is 0x01 and whose other
  // bytes are zero gives "0000000000000001", which becomes "1"; the cap at 15 keeps at least one
  // digit.
  for (std::size_t i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", keyId[7 - i]);
  std::string text(buf, 16);
  return text.substr(std::min(text.find_first_not_of('0'), std::size_t{15}));
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(const std::string& text,
                                                        std::string& error) {
  std::vector<std::string> lines = Lines(text);
  std::string keyLine;
  // In a .pub file the key is the line after the untrusted comment; any other text is taken as the
  // base64 key alone.
  if (!lines.empty() && StartsWith(lines[0], kUntrustedPrefix)) {
    if (lines.size() < 2) {
      error = "the public key file has no key line";
      return std::nullopt;
    }
    keyLine = lines[1];
  } else {
    keyLine = TrimSpace(text);
  }
  if (TrimSpace(keyLine).empty()) {
    error = "no publisher public key is set";
    return std::nullopt;
  }
  // Two algorithm bytes, an 8-byte key ID and a 32-byte Ed25519 key.
  std::uint8_t raw[2 + 8 + 32];
  if (!DecodeBase64(keyLine, raw, sizeof raw)) {
    error = "the publisher public key is not a minisign public key (bad base64 or length)";
    return std::nullopt;
  }
  // Keys accept only "Ed"; "ED" exists for signatures only.
  if (raw[0] != 'E' || raw[1] != 'd') {
    error = "the publisher public key has an unknown algorithm";
    return std::nullopt;
  }
  MinisignPublicKey key;
  std::copy(raw + 2, raw + 10, key.keyId.begin());
  std::copy(raw + 10, raw + 42, key.key.begin());
  return key;
}

std::optional<MinisignSignature> ParseMinisignSignature(const std::string& text,
                                                        std::string& error) {
  std::vector<std::string> lines = Lines(text);
  while (!lines.empty() && TrimSpace(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4) {
    error = "the signature file does not have 4 lines";
    return std::nullopt;
  }
  if (!StartsWith(lines[0], kUntrustedPrefix)) {
    error = "the signature file does not start with an untrusted comment";
    return std::nullopt;
  }
  // Two algorithm bytes, an 8-byte key ID and a 64-byte signature.
  std::uint8_t raw[2 + 8 + 64];
  if (!DecodeBase64(lines[1], raw, sizeof raw)) {
    error = "the signature line is not a minisign signature (bad base64 or length)";
    return std::nullopt;
  }
  MinisignSignature sig;
  if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else {
    error = "the signature has an unknown algorithm";
    return std::nullopt;
  }
  std::copy(raw + 2, raw + 10, sig.keyId.begin());
  std::copy(raw + 10, raw + 74, sig.signature.begin());
  if (!StartsWith(lines[2], kTrustedPrefix)) {
    error = "the signature file has no trusted comment";
    return std::nullopt;
  }
  // sizeof counts the terminating NUL, so subtracting 1 starts the comment right after the
  // prefix's space.
  sig.trustedComment = lines[2].substr(sizeof kTrustedPrefix - 1);
  if (!DecodeBase64(lines[3], sig.globalSignature.data(), sig.globalSignature.size())) {
    error = "the trusted comment's signature is not valid base64 of 64 bytes";
    return std::nullopt;
  }
  return sig;
}

std::string VerifyMinisignFile(const std::string& path, const std::string& signatureText,
                               const MinisignPublicKey& key) {
  if (!EnsureSodium()) return "the signature library could not be initialised";
  std::string error;
  std::optional<MinisignSignature> sig = ParseMinisignSignature(signatureText, error);
  if (!sig) return error;
  // A key mismatch is reported before the file is opened.
  if (sig->keyId != key.keyId)
    return "the file was signed with key " + MinisignKeyIdText(sig->keyId) +
           ", not with the publisher key " + MinisignKeyIdText(key.keyId);

  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::vector<char> buf(std::size_t{64} * 1024);
  int verified = -1;
  if (sig->prehashed) {
    crypto_generichash_state state;
    // No key and a 64-byte output: plain BLAKE2b-512 of the file.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The last read stops at end of file with a partial count, which is still hashed; bad() tells
    // a read error apart from end of file.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      std::streamsize n = in.gcount();
      if (n > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(n));
    }
    if (in.bad()) return "reading " + path + " failed";
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    verified =
        crypto_sign_verify_detached(sig->signature.data(), hash, sizeof hash, key.key.data());
  } else {
    // The original algorithm signs the whole file, so it has to be read whole.
    std::string content;
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      content.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return "reading " + path + " failed";
    verified = crypto_sign_verify_detached(sig->signature.data(),
                                           reinterpret_cast<const unsigned char*>(content.data()),
                                           content.size(), key.key.data());
  }
  if (verified != 0) return "the signature does not match the file " + path;

  // The global signature covers the 64 raw signature bytes followed by the comment text, so the
  // trusted comment cannot change without failing here.
  std::string signedComment(sig->signature.begin(), sig->signature.end());
  signedComment += sig->trustedComment;
  if (crypto_sign_verify_detached(sig->globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.key.data()) != 0)
    return "the trusted comment's signature does not verify";
  return {};
}
