/*
 * Tests signature checking in the minisign format. The fixture makes two key pairs with the
 * signing helpers, parses the publisher's public key from its file text, and writes a 200000-byte
 * file to sign. Each test signs that file with the helpers and hands the file path, the signature
 * text and a key to VerifyMinisignFile, which returns an empty string on success and an error text
 * otherwise. The remaining tests feed malformed signatures and public keys to the parsers and
 * check that each refusal names a reason.
 */
#include "login/minisign.h"

#include <gtest/gtest.h>

#include "signing.h"

using namespace signing;

namespace {

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publisher = MakeKeyPair(tmp.dir(), "publisher");
    stranger = MakeKeyPair(tmp.dir(), "stranger");
    std::string error;
    auto k = ParseMinisignPublicKey(publisher.PublicFileText(), error);
    ASSERT_TRUE(k) << error;
    key = *k;
    // Larger than one read block, so the hash is streamed over several.
    std::string content;
    // 200000 bytes with values 0 to 250; i * 7919 stays below 1.6e9, which fits in an int.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>((i * 7919) % 251);
    file = tmp.dir() + "Natterly1_9.EXE";
    WriteAll(file, content);
  }

  // Empty on success, otherwise the reason the signature was refused.
  std::string Verify(const std::string& sigFile) {
    return VerifyMinisignFile(file, ReadAll(sigFile), key);
  }

  TempDir tmp;
  KeyPair publisher, stranger;
  MinisignPublicKey key;
  std::string file;
};

TEST_F(MinisignTest, BothAlgorithmsVerifyAndCatchAChangedFile) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (whole file)" : "ED (prehashed)");
    std::string sig = tmp.dir() + (legacy ? "legacy.minisig" : "hashed.minisig");
    Sign(publisher, file, legacy, sig);
    std::string error;
    auto parsed = ParseMinisignSignature(ReadAll(sig), error);
    ASSERT_TRUE(parsed) << error;
    // prehashed follows the algorithm: it is true for the ED signature and false for the legacy Ed
    // one.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trustedComment, "natterly test release");
    EXPECT_EQ(Verify(sig), "");

    std::string original = ReadAll(file);
    std::string changed = original;
    // Flipping one bit deep in the file must break the signature. Appending one byte below checks
    // that a length change does too.
    changed[150000] = static_cast<char>(changed[150000] ^ 1);
    WriteAll(file, changed);
    EXPECT_NE(Verify(sig).find("does not match"), std::string::npos) << Verify(sig);
    WriteAll(file, original + "x");
    EXPECT_NE(Verify(sig).find("does not match"), std::string::npos);
    WriteAll(file, original);
  }
}

TEST_F(MinisignTest, SignatureOfAnotherKeyNamesBothKeyIds) {
  Sign(stranger, file);
  std::string error;
  // The stranger's key is parsed from its single public line, only to print its ID for the checks.
  auto strangerKey = ParseMinisignPublicKey(stranger.PublicLine(), error);
  ASSERT_TRUE(strangerKey) << error;
  std::string result = Verify(file + ".minisig");
  EXPECT_NE(result.find(MinisignKeyIdText(strangerKey->keyId)), std::string::npos) << result;
  EXPECT_NE(result.find(MinisignKeyIdText(key.keyId)), std::string::npos) << result;
}

TEST_F(MinisignTest, SameKeyIdWithOtherKeyBytesFails) {
  Sign(publisher, file);
  MinisignPublicKey forged = key;
  // The key ID stays the same while one key bit flips, so a matching ID alone must not pass.
  forged.key[5] ^= 0x40;
  EXPECT_NE(VerifyMinisignFile(file, ReadAll(file + ".minisig"), forged), "");
}

TEST_F(MinisignTest, ChangedTrustedCommentFails) {
  Sign(publisher, file);
  std::string sig = ReadAll(file + ".minisig");
  std::size_t at = sig.find("natterly test release");
  ASSERT_NE(at, std::string::npos);
  // Swaps "natterly" for "NATTERLY", the same length and differing only in case, so only the
  // trusted comment's check can notice.
  sig.replace(at, 8, "NATTERLY");
  EXPECT_NE(VerifyMinisignFile(file, sig, key).find("trusted comment"), std::string::npos);
}

TEST_F(MinisignTest, CrLfSignatureFileStillVerifies) {
  Sign(publisher, file);
  std::string sig = ReadAll(file + ".minisig"), crlf;
  // Every \n becomes \r\n, so each line ends in \r before its \n.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(VerifyMinisignFile(file, crlf, key), "");
}

TEST_F(MinisignTest, MissingFileIsNamed) {
  Sign(publisher, file);
  std::string sig = ReadAll(file + ".minisig");
  // The file is deleted after signing, so the error must name the path it could not read.
  std::remove(file.c_str());
  EXPECT_NE(VerifyMinisignFile(file, sig, key).find(file), std::string::npos);
}

TEST_F(MinisignTest, MalformedSignaturesAreRefusedWithAReason) {
  Sign(publisher, file);
  std::string good = ReadAll(file + ".minisig");
  // l1 and l2 are the positions of the first two newlines, so sigLine is the signature line, and
  // withLine2 swaps only that line.
  std::size_t l1 = good.find('\n'), l2 = good.find('\n', l1 + 1);
  std::string sigLine = good.substr(l1 + 1, l2 - l1 - 1);
  auto withLine2 = [&](const std::string& line) {
    return good.substr(0, l1 + 1) + line + good.substr(l2);
  };
  // "ED" -> "EX": base64 "RUQ" encodes "ED"; "RVg" encodes "EX".
  std::string otherAlg = sigLine;
  otherAlg.replace(0, 3, "RVg");
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "4 lines"},
      {"html error page", "<html><body>Not Found</body></html>\n", "4 lines"},
      {"no untrusted comment", "x" + good, "untrusted comment"},
      {"bad base64", withLine2("!!!!" + sigLine.substr(4)), "base64"},
      {"short signature", withLine2(sigLine.substr(0, 40)), "base64"},
      {"unknown algorithm", withLine2(otherAlg), "algorithm"},
      {"no trusted comment",
       [&] {
         std::string t = good;
         // Finds the "trusted comment: " after the signature line and replaces its first 7
         // characters, "trusted", with "comment", so the line begins "comment comment: ".
         t.replace(t.find("trusted comment: ", l2), 7, "comment");
         return t;
       }(),
       "trusted comment"},
      {"truncated global signature", good.substr(0, good.size() - 20) + "\n", "base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ParseMinisignSignature(c.text, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(VerifyMinisignFile(file, c.text, key), "");
  }
}

TEST_F(MinisignTest, PublicKeyFromFileOrLineAndItsIdAsMinisignPrintsIt) {
  std::string error;
  auto fromLine = ParseMinisignPublicKey(publisher.PublicLine(), error);
  ASSERT_TRUE(fromLine) << error;
  EXPECT_EQ(fromLine->key, key.key);
  EXPECT_EQ(fromLine->keyId, key.keyId);
  // The first line of the .pub file: "untrusted comment: minisign public key <ID>".
  std::string text = publisher.PublicFileText();
  std::string comment = text.substr(0, text.find('\n'));
  // The last word of the .pub file's comment must equal the ID this code prints.
  EXPECT_EQ(comment.substr(comment.rfind(' ') + 1), MinisignKeyIdText(key.keyId));
  // One key in sixteen has an ID that starts with a zero digit, which minisign leaves out.
  EXPECT_EQ(MinisignKeyIdText({0x21, 0x8E, 0x4F, 0x9D, 0xCC, 0x33, 0x2D, 0x0A}), "A2D33CC9D4F8E21");
  EXPECT_EQ(MinisignKeyIdText({0x21, 0x8E, 0, 0, 0, 0, 0, 0}), "8E21");
  // An empty ID prints as "0", not as an empty string.
  EXPECT_EQ(MinisignKeyIdText({}), "0");

  // Empty, blank, plain text, a public line cut to 30 characters, and a comment with no key line;
  // each must fail with a non-empty error.
  for (std::string bad :
       {std::string(), std::string("   "), std::string("not a key"),
        publisher.PublicLine().substr(0, 30), std::string("untrusted comment: only a comment\n")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseMinisignPublicKey(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
