// UTF-8/UTF-16 converters, their error policies and byte-order-mark modes,
// and PDF text strings (PDFDocEncoding or FE FF + UTF-16BE).
#include "pdflibrary/SorvikPDFLibraryTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"

using namespace pdflib;

namespace {

// Writes each byte as two uppercase hex digits, separated by spaces, so a failing comparison
// prints readable values. For example, "\xC3\xA9" gives "C3 A9". Reading through unsigned char
// keeps bytes from 80 upward from becoming negative indices into digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Writes each UTF-16 unit as four hex digits, shifting by 12, 8, 4 and 0. A surrogate pair
// therefore shows as two groups: U+1F600 gives "D83D DE00". The printed value is the char16_t as
// stored, so byte-swapped big-endian units show swapped.
std::string Hex(const std::u16string& units) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char16_t u : units) {
    if (!out.empty()) out += ' ';
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 15];
  }
  return out;
}

// The result a converter call is expected to produce: the output text together with its boolean
// return.
struct PolicyOutcome {
  std::u16string text;
  bool ok;
};

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16: every malformed form, under every error policy.

struct MalformedUTF8Case {
  const char* what;
  std::string bytes;       // placed between "a" and "z"
  std::u16string skip;     // what follows "a" under epSkip
  std::u16string replace;  // under epReplace
  std::u16string keep;     // under epKeep
};

// Built once as a function-local static, so every call returns the same vector, which lives to the
// end of the program.
const std::vector<MalformedUTF8Case>& MalformedUTF8() {
  static const std::vector<MalformedUTF8Case> cases = {
      {"lone continuation byte", "\x80", u"z", u"\uFFFDz", u"\u0080z"},
      {"2-byte lead before a non-continuation swallows it", "\xC3\x41", u"z", u"\uFFFDz",
       u"\u00C3Az"},
      {"overlong 2-byte (C0 AF)", "\xC0\xAF", u"z", u"\uFFFD\uFFFDz", u"\u00C0\u00AFz"},
      {"overlong 3-byte (E0 80 AF)", "\xE0\x80\xAF", u"z", u"\uFFFD\uFFFDz",
       u"\u00E0\u0080\u00AFz"},
      {"overlong 4-byte (F0 8F BF BF)", "\xF0\x8F\xBF\xBF", u"z", u"\uFFFD\uFFFD\uFFFDz",
       u"\u00F0\u008F\u00BF\u00BFz"},
      {"encoded surrogate D800", "\xED\xA0\x80", u"z", u"\uFFFD\uFFFDz", u"\u00ED\u00A0\u0080z"},
      {"above U+10FFFF (F4 90 80 80)", "\xF4\x90\x80\x80", u"z", u"\uFFFD\uFFFD\uFFFDz",
       u"\u00F4\u0090\u0080\u0080z"},
      {"F5 never starts a sequence", "\xF5\x80", u"z", u"\uFFFD\uFFFDz", u"\u00F5\u0080z"},
      {"3-byte sequence cut short swallows the next letter", "\xE2\x82", u"", u"\uFFFD",
       u"\u00E2\u0082z"},
      {"3-byte with a bad third byte", "\xE2\x82\x41", u"z", u"\uFFFDz", u"\u00E2\u0082Az"},
      {"4-byte with a bad third byte", "\xF0\x9F\x41\x80", u"z", u"\uFFFD\uFFFDz",
       u"\u00F0\u009FA\u0080z"},
      {"4-byte with a bad fourth byte", "\xF0\x9F\x98\x41", u"z", u"\uFFFDz",
       u"\u00F0\u009F\u0098Az"},
      {"encoded U+FFFD counts as invalid", "\xEF\xBF\xBD", u"z", u"\uFFFDz", u"\uFFFDz"},
      {"noncharacter U+FDD0", "\xEF\xB7\x90", u"z", u"\uFFFDz", u"\uFDD0z"},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", u"z", u"\uFFFDz", u"\uFFFEz"},
      {"noncharacter U+1FFFF", "\xF0\x9F\xBF\xBF", u"z", u"\uFFFDz", u"\U0001FFFFz"},
  };
  return cases;
}

// Each case is wrapped as "a" + bytes + "z". epFail leaves the output empty and epStop keeps only
// the "a" converted before the bad byte, and both return false. The other policies return true and
// differ only in what stands in for the bad bytes.
TEST(TypesConverters, MalformedUTF8UnderEveryPolicy) {
  for (const auto& c : MalformedUTF8()) {
    SCOPED_TRACE(c.what);
    const std::string source = "a" + c.bytes + "z";
    const struct {
      int32_t policy;
      PolicyOutcome expected;
    } rows[] = {
        {epFail, {u"", false}},
        {epStop, {u"a", false}},
        {epSkip, {u"a" + c.skip, true}},
        {epReplace, {u"a" + c.replace, true}},
        {epKeep, {u"a" + c.keep, true}},
        {7, {u"a" + c.keep, true}},  // every policy from 4 on keeps
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.policy);
      // Starts as "old" so the checks prove that the converter replaces the output instead of
      // appending to it.
      std::u16string out = u"old";
      // Arguments in order: source, output, source form, error policy, byte-order-mark mode,
      // target form.
      const bool ok = UTF8ToUTF16(source, out, ufUTF8, r.policy, bmNone, ufUTF16LE);
      EXPECT_EQ(ok, r.expected.ok);
      EXPECT_EQ(Hex(out), Hex(r.expected.text));
    }
  }
}

// In the BOM case the leading EF BB BF vanishes, which shows the strip mode. In "\xF0\x9F\x98", F0
// 9F are taken as one broken sequence and 98 as a lone continuation, so there are two replacements
// rather than one or three.
TEST(TypesConverters, UTF8DecodingConsumesBytesAsSpecified) {
  // The options of UTF8ToWide: replace, strip, UTF-16LE.
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBF\x41", u"A"},
      {"\xC3\x41", u"\uFFFD"},  // the 41 goes with the broken sequence
      {"\xE2\x82", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD"},  // F0 9F used up together, then 98
      {"\xF0\x9F", u"\uFFFD\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xF4\x8F\xBF", u"\uFFFD\uFFFD"},
      {"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBD", u"\u00E9\u20AC\U0010FFFD"},
      {"\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", u"\u07FF\u0800\uD7FF\uE000"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"", u""},
  };
  for (const auto& c : cases) {
    // The trace shows the source bytes in hex, because many cases are not printable.
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(Hex(UTF8ToWide(c.bytes)), Hex(c.text));
  }
}

// ---------------------------------------------------------------------------
// UTF-16 sources: lone and unpaired surrogates, UCS-2, byte-swapped forms.

struct MalformedUTF16Case {
  const char* what;
  std::u16string units;  // placed between "a" and "z" (little-endian form)
  std::string replace;   // UTF-8 after "a" under epReplace
  std::string keep;      // under epKeep
  std::string skip;      // under epSkip
};

// Same layout as the UTF-8 table. Under epKeep an unpaired surrogate is written as its three-byte
// form, so DC00 becomes ED B0 80, while epSkip drops it and keeps "z".
TEST(TypesConverters, MalformedUTF16UnderEveryPolicy) {
  const std::vector<MalformedUTF16Case> cases = {
      {"lone low surrogate", u"\xDC00", "\xEF\xBF\xBDz", "\xED\xB0\x80z", "z"},
      {"high surrogate before a letter takes the letter with it", u"\xD83D" u"b",
       "\xEF\xBF\xBDz", "\xED\xA0\xBD" "bz", "z"},
      {"two high surrogates", u"\xD83D\xD83D", "\xEF\xBF\xBDz", "\xED\xA0\xBD\xED\xA0\xBDz", "z"},
      {"U+FFFD itself", u"\xFFFD", "\xEF\xBF\xBDz", "\xEF\xBF\xBDz", "z"},
      {"noncharacter U+FFFF", u"\xFFFF", "\xEF\xBF\xBDz", "\xEF\xBF\xBFz", "z"},
      {"noncharacter U+10FFFE", u"\xDBFF\xDFFE", "\xEF\xBF\xBDz", "\xF4\x8F\xBF\xBEz", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string source = u"a" + c.units + u"z";
    const struct {
      int32_t policy;
      std::string text;
      bool ok;
    } rows[] = {
        {epFail, "", false},      {epStop, "a", false},          {epSkip, "a" + c.skip, true},
        {epReplace, "a" + c.replace, true}, {epKeep, "a" + c.keep, true},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.policy);
      std::string out = "old";
      EXPECT_EQ(UTF16ToUTF8(source, out, ufUTF16LE, r.policy, bmNone, ufUTF8), r.ok);
      EXPECT_EQ(Hex(out), Hex(r.text));
    }
  }
  // A high surrogate as the last unit is used up alone.
  std::string out;
  // No unit follows the high surrogate, so it yields a single U+FFFD and nothing else is consumed.
  EXPECT_TRUE(UTF16ToUTF8(u"a\xD83D", out, ufUTF16LE, epReplace, bmNone, ufUTF8));
  EXPECT_EQ(Hex(out), Hex(std::string("a\xEF\xBF\xBD")));
}

TEST(TypesConverters, FormsAndLimits) {
  std::u16string out;
  // UTF-16 to UCS-2: a supplementary character is above the target's limit.
  EXPECT_TRUE(UTF16ToUTF16(u"a\U0001F600", out, ufUTF16LE, epReplace, bmNone, ufUCS2LE));
  // The valid pair D83D DE00 is one character, so it becomes one U+FFFD, not one per unit.
  EXPECT_EQ(Hex(out), Hex(std::u16string(u"a\uFFFD")));
  // epStop keeps "a" and returns false at the first character the UCS-2 target cannot hold.
  EXPECT_FALSE(UTF8ToUTF16("a\xF0\x9F\x98\x80", out, ufUTF8, epStop, bmNone, ufUCS2LE));
  EXPECT_EQ(out, u"a");
  // UCS-2 source: every surrogate unit is invalid, even in a well-formed pair.
  EXPECT_TRUE(UTF16ToUTF16(u"\U0001F600", out, ufUCS2LE, epReplace, bmNone, ufUTF16LE));
  // With a UCS-2 source the two surrogate units are judged separately, so each becomes its own
  // U+FFFD.
  EXPECT_EQ(Hex(out), Hex(std::u16string(u"\uFFFD\uFFFD")));
  EXPECT_TRUE(UTF16ToUTF16(u"\U0001F600", out, ufUCS2LE, epKeep, bmNone, ufUTF16LE));
  // epKeep passes both units through, so the output equals the original pair.
  EXPECT_EQ(Hex(out), Hex(std::u16string(u"\U0001F600")));

  // Big-endian forms hold byte-swapped units, both as source and as target.
  EXPECT_TRUE(UTF16ToUTF16(u"A\u00E9\U0001F600", out, ufUTF16LE, epReplace, bmNone, ufUTF16BE));
  // 'A' (0041) is stored as 4100, and the pair D83D DE00 as 3DD8 00DE.
  EXPECT_EQ(Hex(out), "4100 E900 3DD8 00DE");
  std::string utf8;
  EXPECT_TRUE(UTF16ToUTF8(out, utf8, ufUTF16BE, epReplace, bmNone, ufUTF8));
  // Reading the swapped units back as UTF-16BE restores the original characters.
  EXPECT_EQ(utf8, "A\xC3\xA9\xF0\x9F\x98\x80");
  // The source units 4100 E900 are UCS-2BE, so the little-endian result is "A" followed by U+00E9.
  EXPECT_TRUE(UTF16ToUTF16(u"\x4100\xE900", out, ufUCS2BE, epReplace, bmNone, ufUCS2LE));
  EXPECT_EQ(out, u"A\u00E9");
  EXPECT_TRUE(UTF8ToUTF16("\xE2\x82\xAC", out, ufUTF8, epReplace, bmNone, ufUCS2BE));
  // The euro sign U+20AC comes out as the swapped unit AC20.
  EXPECT_EQ(Hex(out), "AC20");

  // A side with the wrong form (or an unknown form) does not start; the
  // output is emptied.
  out = u"old";
  // ufUTF16LE is not a UTF-8 form, so the source side is rejected.
  EXPECT_FALSE(UTF8ToUTF16("a", out, ufUTF16LE, epReplace, bmNone, ufUTF16LE));
  EXPECT_EQ(out, u"");
  out = u"old";
  // ufUTF8 cannot be the target of a conversion to UTF-16.
  EXPECT_FALSE(UTF8ToUTF16("a", out, ufUTF8, epReplace, bmNone, ufUTF8));
  EXPECT_EQ(out, u"");
  out = u"old";
  EXPECT_FALSE(UTF16ToUTF16(u"a", out, ufUTF8, epReplace, bmNone, ufUTF16LE));
  EXPECT_EQ(out, u"");
  out = u"old";
  // 5 is not a known form.
  EXPECT_FALSE(UTF16ToUTF16(u"a", out, ufUTF16LE, epReplace, bmNone, 5));
  EXPECT_EQ(out, u"");
  utf8 = "old";
  EXPECT_FALSE(UTF16ToUTF8(u"a", utf8, ufUTF16LE, epReplace, bmNone, ufUTF16BE));
  EXPECT_EQ(utf8, "");
  utf8 = "old";
  EXPECT_FALSE(UTF16ToUTF8(u"a", utf8, ufUTF8, epReplace, bmNone, ufUTF8));
  EXPECT_EQ(utf8, "");
}

TEST(TypesConverters, ByteOrderMarkModes) {
  // A mark at the start and another in the middle separate the leading-mark rule from marks inside
  // the text.
  const std::u16string withMark = u"\uFEFFA\uFEFF";
  const struct {
    int32_t mode;
    std::string utf8;
    std::string be;  // UTF-16BE units as stored
  } rows[] = {
      {bmNone, "\xEF\xBB\xBF" "A\xEF\xBB\xBF", "FFFE 4100 FFFE"},
      {bmStrip, "A\xEF\xBB\xBF", "4100 FFFE"},  // only a leading mark goes
      {bmWrite, "\xEF\xBB\xBF" "A\xEF\xBB\xBF", "FFFE 4100 FFFE"},  // one mark, not two
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    std::string utf8;
    EXPECT_TRUE(UTF16ToUTF8(withMark, utf8, ufUTF16LE, epReplace, r.mode, ufUTF8));
    EXPECT_EQ(Hex(utf8), Hex(r.utf8));
    std::u16string be;
    EXPECT_TRUE(UTF16ToUTF16(withMark, be, ufUTF16LE, epReplace, r.mode, ufUTF16BE));
    // r.be holds the big-endian units as Hex prints them, so FEFF appears as FFFE.
    EXPECT_EQ(Hex(be), r.be);
  }
  // Write mode without a mark in the source still begins with one.
  std::u16string le;
  EXPECT_TRUE(UTF8ToUTF16("A", le, ufUTF8, epReplace, bmWrite, ufUTF16LE));
  // Here the mark comes first, FEFF before 0041.
  EXPECT_EQ(Hex(le), "FEFF 0041");
  // A mark after a skipped character still counts as leading: nothing was written.
  EXPECT_TRUE(UTF8ToUTF16("\x80\xEF\xBB\xBF" "A", le, ufUTF8, epSkip, bmStrip, ufUTF16LE));
  // The skipped 80 wrote nothing, so the following EF BB BF is still at the start and is stripped.
  EXPECT_EQ(le, u"A");
  // epFail empties the output but keeps the mark that write mode put first.
  EXPECT_FALSE(UTF8ToUTF16("AB\x80", le, ufUTF8, epFail, bmWrite, ufUTF16LE));
  // Only the mark remains; the "AB" converted before the bad byte is removed.
  EXPECT_EQ(Hex(le), "FEFF");
  std::string utf8;
  EXPECT_FALSE(UTF16ToUTF8(u"AB\xDC00", utf8, ufUTF16LE, epFail, bmWrite, ufUTF8));
  // The same rule holds for UTF-8 output: only EF BB BF remains.
  EXPECT_EQ(Hex(utf8), "EF BB BF");
}

TEST(TypesConverters, EveryValidCharacterRoundTrips) {
  // Every scalar value the converters accept survives UTF-16 -> UTF-8 -> UTF-16,
  // and its UTF-8 has the standard length.
  std::u16string text;
  size_t expectedBytes = 0;
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    // Skips every value these tests treat as invalid: surrogates, U+FFFD, FDD0 to FDEF, and any
    // value whose low 16 bits are FFFE or FFFF. For example, 0x1FFFF & 0xFFFE equals 0xFFFE, so it
    // is skipped.
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD || (c >= 0xFDD0 && c <= 0xFDEF) ||
        (c & 0xFFFE) == 0xFFFE)
      continue;
    // This keeps one supplementary value in 256, from 0x10041 up to 0x10FF41, which makes 4096 in
    // all. None of them is excluded above, because their low byte is 41.
    if (c > 0xFFFF && (c & 0xFF) != 0x41) continue;  // a sample of each supplementary block
    if (c < 0x10000) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      // Example for 0x1F600: 0x1F600 - 0x10000 = 0xF600. Then 0xF600 >> 10 = 0x3D gives D83D, and
      // 0xF600 & 0x3FF = 0x200 gives DE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    // Standard UTF-8 lengths by range: 0x7F takes 1 byte, 0x7FF takes 2, 0x800 takes 3, and
    // 0x10000 takes 4.
    expectedBytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string utf8;
  // epFail makes any rejected character fail the whole call. ASSERT stops the test there, because
  // the later comparisons would then mean nothing.
  ASSERT_TRUE(UTF16ToUTF8(text, utf8, ufUTF16LE, epFail, bmNone, ufUTF8));
  EXPECT_EQ(utf8.size(), expectedBytes);
  std::u16string back;
  ASSERT_TRUE(UTF8ToUTF16(utf8, back, ufUTF8, epFail, bmNone, ufUTF16LE));
  // EXPECT_TRUE reports only pass or fail, without printing the texts of many thousand units.
  EXPECT_TRUE(back == text);
  std::u16string be, le;
  ASSERT_TRUE(UTF16ToUTF16(text, be, ufUTF16LE, epFail, bmNone, ufUTF16BE));
  // A round trip through the byte-swapped form must also give back the original units.
  ASSERT_TRUE(UTF16ToUTF16(be, le, ufUTF16BE, epFail, bmNone, ufUTF16LE));
  EXPECT_TRUE(le == text);
}

TEST(TypesConverters, WideToUTF8RemovesLengthPrefix) {
  EXPECT_EQ(WideToUTF8(u"Gr\u00FC\u00DFe \U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  // The leading U+FEFF is dropped and the lone D800 becomes EF BF BD.
  EXPECT_EQ(WideToUTF8(u"\uFEFFA\xD800"), "A\xEF\xBF\xBD");
  // Two prefix characters carrying the length 5 (low byte first).
  EXPECT_EQ(WideToUTF8(u"\uE705\uF800Hello world"), "Hello");
}

// ---------------------------------------------------------------------------
// PDF text strings

TEST(TypesTextString, PDFDocEncodingOrUTF16BE) {
  const struct {
    const char* what;
    std::u16string text;
    bool force;
    std::string bytes;
  } cases[] = {
      {"Latin", u"Caf\u00E9", false, "43 61 66 E9"},
      {"euro sign has byte A0", u"5 \u20AC", false, "35 20 A0"},
      {"bullet, dagger, ligature fi, Zcaron", u"\u2022\u2020\uFB01\u017D", false, "80 81 93 99"},
      {"breve and tilde accents", u"\u02D8\u02DC", false, "18 1F"},
      {"U+0017 is the byte 17 (16 decodes to it too)", u"\u0017", false, "17"},
      {"CJK", u"\u4E2D", false, "FE FF 4E 2D"},
      {"Greek", u"\u03B1\u03B2", false, "FE FF 03 B1 03 B2"},
      {"one Greek letter makes the whole text UTF-16", u"a\u03A9", false, "FE FF 00 61 03 A9"},
      {"forced", u"A", true, "FE FF 00 41"},
      {"supplementary character", u"\U0001F600", false, "FE FF D8 3D DE 00"},
      {"U+0016 has no byte (16 stands for U+0017)", u"\u0016", false, "FE FF 00 16"},
      {"U+FFFD is not written as an undefined byte", u"x\uFFFD", false, "FE FF 00 78 FF FD"},
      {"U+007F is undefined in PDFDocEncoding", u"\u007F", false, "FE FF 00 7F"},
      {"U+009F is undefined in PDFDocEncoding", u"\u009F", false, "FE FF 00 9F"},
      {"soft hyphen U+00AD is undefined in PDFDocEncoding", u"\u00AD", false, "FE FF 00 AD"},
      {"C1 control U+0080 has no byte", u"\u0080", false, "FE FF 00 80"},
      {"a leading U+FEFF gives one mark only", u"\uFEFFA\u4E2D", false, "FE FF 00 41 4E 2D"},
      {"lone surrogate becomes U+FFFD", u"a\xDC00", false, "FE FF 00 61 FF FD"},
      {"length prefix removed", u"\uE702\uF800\u00E9tat", false, "E9 74"},
      {"empty", u"", false, ""},
      {"empty forced", u"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as "old" to show that the output is overwritten, including by an empty result.
    std::string out = "old";
    WideToPDFTextString(c.text, c.force, out);
    EXPECT_EQ(Hex(out), c.bytes);
    // The overload that returns a string must give the same bytes as the one that fills an output
    // argument.
    EXPECT_EQ(WideToPDFTextString(c.text, c.force), out);
  }
}

TEST(TypesTextString, ObjectModelStoresTextStrings) {
  TPDFStructure structure;
  // Recorded so the check below shows that NewTextString adds exactly one object to the structure.
  const int32_t before = structure.ObjectCount();
  TPDFString* s = structure.NewTextString(u"Caf\u00E9 (1)");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(structure.Contains(s));
  EXPECT_EQ(structure.ObjectCount(), before + 1);
  // U+00E9 is stored as the single byte E9 because the text fits PDFDocEncoding.
  EXPECT_EQ(s->GetValue(), "Caf\xE9 (1)");
  EXPECT_EQ(s->GetWriteMode(), smLiteral);
  EXPECT_TRUE(s->IsChanged());
  std::string text;
  s->WriteToString(text);
  // In literal form the parentheses of the value are escaped with backslashes inside the enclosing
  // pair.
  EXPECT_EQ(text, "(Caf\xE9 \\(1\\))");

  // SetText on a hexadecimal string: UTF-16BE bytes, literal mode, changed.
  TPDFString* h = structure.NewString("\x01", smHexadecimal);
  // The flag is cleared first so the later IsChanged check proves that SetText set it.
  h->SetChanged(false);
  h->SetText(u"\u4E2D\u6587");
  // CJK has no PDFDocEncoding bytes, so the value is the FE FF mark followed by UTF-16BE.
  EXPECT_EQ(Hex(h->GetValue()), "FE FF 4E 2D 65 87");
  EXPECT_EQ(h->GetWriteMode(), smLiteral);
  EXPECT_TRUE(h->IsChanged());

  // Empty text gives an empty value, with no mark.
  EXPECT_EQ(structure.NewTextString(u"")->GetValue(), "");
}

}  // namespace
