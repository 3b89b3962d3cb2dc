// Public keys and signature files of any shape: a parse either fails saying why or gives
// what written out again parses to the same; checking a file never succeeds with a key
// or signature that does not parse, nor with a signature made by another key.

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "login/minisign.h"

namespace {

std::string Base64(const std::uint8_t* bytes, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string KeyText(const MinisignPublicKey& k) {
  std::uint8_t raw[42] = {'E', 'd'};
  std::copy(k.keyId.begin(), k.keyId.end(), raw + 2);
  std::copy(k.key.begin(), k.key.end(), raw + 10);
  return "untrusted comment: minisign public key\n" + Base64(raw, sizeof raw) + "\n";
}

std::string SignatureText(const MinisignSignature& s) {
  std::uint8_t raw[74] = {'E', static_cast<std::uint8_t>(s.prehashed ? 'D' : 'd')};
  std::copy(s.keyId.begin(), s.keyId.end(), raw + 2);
  std::copy(s.signature.begin(), s.signature.end(), raw + 10);
  // CR LF after the comment: a comment that ends in CR keeps it.
  return "untrusted comment: signature\n" + Base64(raw, sizeof raw) +
         "\ntrusted comment: " + s.trustedComment + "\r\n" +
         Base64(s.globalSignature.data(), s.globalSignature.size()) + "\n";
}

bool Same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.keyId == b.keyId && a.signature == b.signature &&
         a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(sodium_init() >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string keyText = in.ConsumeRandomLengthString(512);
  const std::string fileBytes = in.ConsumeRandomLengthString(256);
  const std::string sigText = in.ConsumeRemainingBytesAsString();

  std::string keyError, sigError;
  const auto key = ParseMinisignPublicKey(keyText, keyError);
  const auto sig = ParseMinisignSignature(sigText, sigError);
  FUZZ_CHECK(key.has_value() == keyError.empty());
  FUZZ_CHECK(sig.has_value() == sigError.empty());

  if (key) {
    std::string again;
    const auto reparsed = ParseMinisignPublicKey(KeyText(*key), again);
    FUZZ_CHECK(reparsed && reparsed->keyId == key->keyId && reparsed->key == key->key);
    const std::string id = MinisignKeyIdText(key->keyId);
    FUZZ_CHECK(!id.empty() && id.size() <= 16 && (id == "0" || id[0] != '0'));
  }
  if (sig) {
    // A trusted comment is one line; written back it must come back the same.
    FUZZ_CHECK(sig->trustedComment.find('\n') == std::string::npos);
    std::string again;
    const auto reparsed = ParseMinisignSignature(SignatureText(*sig), again);
    FUZZ_CHECK(reparsed && Same(*reparsed, *sig));
  }

  const std::string path = FuzzScratchDir() + "/Natterly.EXE";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fileBytes;
  }
  const MinisignPublicKey anyKey = key.value_or(MinisignPublicKey{});
  const std::string verdict = VerifyMinisignFile(path, sigText, anyKey);
  if (verdict.empty()) FUZZ_CHECK(key && sig && sig->keyId == key->keyId);
  if (!sig) FUZZ_CHECK(verdict == sigError);
  return 0;
}
