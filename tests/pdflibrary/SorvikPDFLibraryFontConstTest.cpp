// PDFDocEncoding tables and the glyph-name table.
#include "pdflibrary/SorvikPDFLibraryFontConst.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace pdflib {
extern const uint8_t GlyphListCompressed[];
extern const size_t GlyphListCompressedSize;
extern const size_t GlyphListInflatedSize;
}  // namespace pdflib

using namespace pdflib;

namespace {

class FontConstTables : public ::testing::Test {
 protected:
  void SetUp() override { InitializeSorvikPDFLibraryFontConst(); }
};

// ---------------------------------------------------------------------------
// PDFDocEncoding

TEST_F(FontConstTables, PDFDocEncodingDiffersFromLatin1WhereTheStandardSays) {
  const struct {
    uint8_t code;
    uint16_t unicode;
  } cases[] = {
      {0x09, 0x0009}, {0x16, 0x0017}, {0x17, 0x0017}, {0x18, 0x02D8}, {0x1B, 0x02D9},
      {0x1F, 0x02DC}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E}, {0x80, 0x2022},
      {0x84, 0x2014}, {0x8A, 0x2212}, {0x8D, 0x201C}, {0x92, 0x2122}, {0x93, 0xFB01},
      {0x9E, 0x017E}, {0xA0, 0x20AC}, {0xA1, 0x00A1}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
      // Undefined in PDFDocEncoding.
      {0x7F, 0xFFFD}, {0x9F, 0xFFFD}, {0xAD, 0xFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(PDFDocEncodingToUnicode(c.code), c.unicode);
  }
}

TEST_F(FontConstTables, EveryDefinedByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const uint16_t u = PDFDocEncodingToUnicode(static_cast<uint8_t>(b));
    if (b == 0x7F || b == 0x9F || b == 0xAD) {
      EXPECT_EQ(PDFDocEncodingIndexOf(u), -1);  // U+FFFD has no byte
    } else if (b == 0x16) {
      EXPECT_EQ(PDFDocEncodingIndexOf(u), 0x17);  // two bytes share U+0017
    } else {
      EXPECT_EQ(PDFDocEncodingIndexOf(u), b);
    }
  }
}

TEST_F(FontConstTables, CharactersWithoutAByte) {
  for (uint16_t u : {0x0016, 0x0018, 0x007F, 0x0080, 0x009F, 0x00AD, 0x0100, 0x03B1, 0x4E2D,
                     0xFEFF, 0xFFFD, 0xFFFF}) {
    SCOPED_TRACE(u);
    EXPECT_EQ(PDFDocEncodingIndexOf(u), -1);
  }
  // Reverse lookup scans past the byte that shares the low eight bits.
  EXPECT_EQ(PDFDocEncodingIndexOf(0x2022), 0x80);
  EXPECT_EQ(PDFDocEncodingIndexOf(0x20AC), 0xA0);
  EXPECT_EQ(PDFDocEncodingIndexOf(0x0152), 0x96);
}

// ---------------------------------------------------------------------------
// Glyph names

TEST_F(FontConstTables, GlyphNames) {
  const struct {
    const char* name;
    uint16_t unicode;
  } cases[] = {
      {"A", 0x0041},
      {"a", 0x0061},
      {"Euro", 0x20AC},
      {"AEsmall", 0xF7E6},
      {"space", 0x0020},
      {"Cacute", 0x0106},
      {"C", 0x0043},
      {"Zcaron", 0x017D},
      {"afii10017", 0x0410},
      {"afii57636", 0x20AA},
      {"afii61352", 0x2116},
      {"zukatakana", 0x30BA},  // last entry of the list
      {"dalethatafpatah", 0x05D3},  // several code points: the first one
      {"eight", 0x0038},
      // Exact and case-sensitive.
      {"euro", 0x20AC},
      {"eUro", 0x0000},
      {"EURO", 0x0000},
      {"Eur", 0x0000},
      {"Euroo", 0x0000},
      {"xyz", 0x0000},
      {"", 0x0000},
      {"~tilde", 0x0000},
      {"_notdef", 0x0000},
      {".notdef", 0x0000},
      {"[", 0x0000},
      // No rule for these forms: only listed names and "C" codes are known.
      {"uni0041", 0x0000},
      {"uni20AC", 0x0000},
      {"u1F600", 0x0000},
      {"g123", 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GlyphNameToUnicode(c.name), c.unicode);
  }
}

TEST_F(FontConstTables, DecimalCodeNames) {
  const std::string longDigits(1000, '9');
  const struct {
    std::string name;
    uint16_t unicode;
  } cases[] = {
      {"C65", 65},
      {"C0065", 65},
      {"C0", 0},
      {"C65601", 65},          // taken modulo 65536
      {"C2147483647", 0xFFFF},  // the largest 32-bit number
      {"C2147483648", 0},       // beyond 32 bits: unknown, not an error
      {"C99999999999999999999", 0},
      {"C" + longDigits, 0},
      {"C00000000000000000000000000000065", 65},  // leading zeros do not overflow
      {"C6a", 0},
      {"C-5", 0},
      {"C+5", 0},
      // Long digit runs in the other numeric-looking forms are unknown names too.
      {"uni" + longDigits, 0},
      {"u" + longDigits, 0},
      {"g" + longDigits, 0},
      {"uni" + std::string(40, 'F'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    uint16_t got = 1;
    EXPECT_NO_THROW(got = GlyphNameToUnicode(c.name));
    EXPECT_EQ(got, c.unicode);
  }
}

// Every entry of the committed resource is found by the lookup, and the
// compiled-in bytes are that resource.
TEST_F(FontConstTables, EveryListedNameIsFound) {
  const std::string compressed =
      klemmo::test::ReadFile(klemmo::test::SourceDir() / "pdflibrary" / "resources" / "glyphlist.z");
  ASSERT_EQ(compressed.size(), GlyphListCompressedSize);
  EXPECT_EQ(std::memcmp(compressed.data(), GlyphListCompressed, compressed.size()), 0);

  std::string table(GlyphListInflatedSize, '\0');
  uLongf size = static_cast<uLongf>(table.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(table.data()), &size,
                       reinterpret_cast<const Bytef*>(compressed.data()),
                       static_cast<uLong>(compressed.size())),
            Z_OK);
  ASSERT_EQ(size, table.size());

  const size_t header = 58 * 3;
  size_t pos = header;
  int count = 0;
  std::string previous;
  while (pos < table.size()) {
    const size_t n = static_cast<uint8_t>(table[pos]);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 39u);
    ASSERT_LE(pos + 1 + n + 2, table.size());
    const std::string name = table.substr(pos + 1, n);
    const uint16_t value = static_cast<uint16_t>(static_cast<uint8_t>(table[pos + 1 + n]) |
                                                 (static_cast<uint8_t>(table[pos + 2 + n]) << 8));
    // The header points at the first entry of each first byte.
    if (previous.empty() || previous[0] != name[0]) {
      const size_t i = (static_cast<uint8_t>(name[0]) - 0x41) * 3;
      const size_t start = static_cast<uint8_t>(table[i]) | (static_cast<uint8_t>(table[i + 1]) << 8) |
                           (static_cast<size_t>(static_cast<uint8_t>(table[i + 2])) << 16);
      EXPECT_EQ(start, pos + 1) << name;
    }
    EXPECT_LT(previous, name);
    EXPECT_EQ(GlyphNameToUnicode(name), value) << name;
    previous = name;
    pos += n + 3;
    ++count;
  }
  EXPECT_EQ(count, 4281);
}

TEST(FontConstLifecycle, InitialisationIsIdempotentAndRepeatable) {
  InitializeSorvikPDFLibraryFontConst();
  InitializeSorvikPDFLibraryFontConst();
  EXPECT_EQ(GlyphNameToUnicode("Euro"), 0x20AC);
  FinalizeSorvikPDFLibraryFontConst();
  // A lookup after finalisation builds the tables again instead of answering 0.
  EXPECT_EQ(GlyphNameToUnicode("Euro"), 0x20AC);
  EXPECT_EQ(PDFDocEncodingIndexOf(0x2022), 0x80);
  FinalizeSorvikPDFLibraryFontConst();
  EXPECT_EQ(PDFDocEncodingToUnicode(0xA0), 0x20AC);
  InitializeSorvikPDFLibraryFontConst();
  EXPECT_EQ(GlyphNameToUnicode("afii10017"), 0x0410);
}

}  // namespace
