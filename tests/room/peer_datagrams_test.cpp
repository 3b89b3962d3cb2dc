// The datagrams byte for byte and what is read out of an offer.
#include "room/peer_datagrams.h"

#include <gtest/gtest.h>

using namespace peer;

namespace {

// Each datagram is a two-letter tag followed by its payload. The offer's size is right-aligned in
// ten characters before the name. A block keeps zero bytes inside it, which is why its strings are
// given explicit lengths.
TEST(PeerDatagrams, AreLaidOutByteForByte) {
  struct Case {
    std::string built, expected;
  } cases[] = {
      {ProbeDatagram("abc"), "OKabc"},
      {ProbeDatagram(""), "OK"},
      {OfferDatagram(0, "a.txt"), "OP         0a.txt"},
      {OfferDatagram(5000, "\xB3\x5C.txt"), "OP      5000\xB3\x5C.txt"},
      {OfferDatagram(2147483647, ""), "OP2147483647"},
      {BlockDatagram(std::string("x\0y", 3)), std::string("DAx\0y", 5)},
      {CloseDatagram("a.txt"), "CLa.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
  // The acknowledge and refuse replies are two bytes each.
  EXPECT_EQ(kAck.size(), 2u);
  EXPECT_EQ(kRefuse.size(), 2u);
}

// Blanks and control bytes around the number are skipped, and a leading sign is taken. Anything
// else inside the field, a hex prefix, a bare sign or a value beyond 32 bits gives 0, as does an
// empty field.
TEST(PeerDatagrams, SizeFieldReadsOnlyWholeNumbersOf32Bits) {
  struct Case {
    std::string field;
    std::int32_t size;
  } cases[] = {
      {"      5000", 5000},
      {"5000      ", 5000},
      {" \t\r\n5000\x01", 5000},
      {"         0", 0},
      {"2147483647", 2147483647},
      {"-5", -5},
      {"+7", 7},
      {"", 0},
      {"          ", 0},
      {"abcd", 0},
      {"12a", 0},
      {"1 2", 0},
      {"9999999999", 0},
      {"0x10", 0},
      {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSizeField(c.field), c.size) << "[" << c.field << "]";
}

// The name is whatever follows the last '/' or '\\'. A '\\' that is the second byte of a two-byte
// character does not count as a separator, but a '/' always does. SafeSaveName swaps an empty, '.'
// or '..' name for kNeutralName.
TEST(PeerDatagrams, OfferNamesOnlyAFileAndNeverAPathOrDotName) {
  struct Case {
    std::string offered, name, suggested;
  } cases[] = {
      {"a.txt", "a.txt", "a.txt"},
      {"C:\\dir\\a.txt", "a.txt", "a.txt"},
      {"../../etc/passwd", "passwd", "passwd"},
      {"a/b\\c", "c", "c"},
      {"", "", std::string(kNeutralName)},
      {".", ".", std::string(kNeutralName)},
      {"..", "..", std::string(kNeutralName)},
      {"dir/", "", std::string(kNeutralName)},
      {"dir\\..", "..", std::string(kNeutralName)},
      // 許 is B3 5C in Big5: its trail byte is not a separator.
      {"\xB3\x5C.txt", "\xB3\x5C.txt", "\xB3\x5C.txt"},
      {"d\\\xB3\x5C\xB3\x5C", "\xB3\x5C\xB3\x5C", "\xB3\x5C\xB3\x5C"},
      // "/" is no Big5 trail byte: after a lead byte it still separates.
      {"x\xA3/y", "y", "y"},
      {"\xA3/..", "..", std::string(kNeutralName)},
      {"a\xA3/b\xA3/c", "c", "c"},
  };
  for (const Case& c : cases) {
    // "OP" and a ten-character size field holding 12, then the offered name.
    OfferFields f = ParseOffer("OP        12" + c.offered);
    EXPECT_EQ(f.size, 12);
    EXPECT_EQ(f.name, c.name) << c.offered;
    EXPECT_EQ(SafeSaveName(f.name), c.suggested) << c.offered;
  }
  // A size field of six characters, short of ten, still reads as 7 and leaves no name.
  EXPECT_EQ(ParseOffer("OP     7").size, 7);  // shorter than the field: no name
  EXPECT_EQ(ParseOffer("OP     7").name, "");
}

}  // namespace
