// Font services against the fonts installed with the program's dependencies
// (Liberation and URW base 35): the faces documents ask for resolve to
// metric-compatible fonts, metrics come from the fonts' tables, font programs
// and subsets are fonts FreeType reads again. Nothing here depends on the
// shapes of one machine's glyphs.
#include "platform/fonts/FontServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "support/TestSupport.h"

namespace {

using fonts::FontMatch;
using fonts::FontRequest;
using fonts::SelectFont;

// An em of 1000 pixels: widths read in 1/1000 em, as the PDF writers use them.
std::unique_ptr<fonts::SelectedFont> Select(const std::string& face, uint8_t charset = fonts::kCharsetDefault,
                                            int32_t weight = fonts::kWeightNormal, bool italic = false) {
  // A negative height asks for the em itself, not the cell, so -1000 makes the em 1000 pixels;
  // StyleAndSizeOfTheRequest checks that a positive 1117 (Arial's 905 + 212 cell) gives the same
  // em.
  FontRequest r;
  r.faceName = face;
  r.height = -1000;
  r.weight = weight;
  r.italic = italic;
  r.charset = charset;
  return SelectFont(r);
}

// A FreeType face over bytes, freed with the object.
struct FtFace {
  // Each FtFace opens its own FreeType library instance, separate from whatever the font services
  // use. The destructor frees the face before the library that owns it.
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // FreeType's memory faces read from the caller's buffer until FT_Done_Face, so the bytes are
  // moved into the object and live exactly as long as the face.
  std::string data;
  explicit FtFace(std::string bytes, long index = 0) : data(std::move(bytes)) {
    // On any failure face stays null; every test checks ASSERT_TRUE(x.face) before calling Points,
    // which needs a loaded face.
    if (FT_Init_FreeType(&lib) != 0) return;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()),
                           index, &face) != 0)
      face = nullptr;
  }
  ~FtFace() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  // Points of the glyph's outline in design units; 0 for an empty glyph.
  int Points(FT_UInt glyph) const {
    // FT_LOAD_NO_SCALE keeps the outline in design units, so point counts compare between a source
    // font, a cut program and a subset whatever their sizes. A failed load gives -1, which never
    // equals the 0 of an empty glyph.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return -1;
    return face->glyph->outline.n_points;
  }
};

// Empty when no font is selected or when FontFileBytes gives no value, which it does for fonts
// whose rights forbid embedding; callers test the result for emptiness.
std::string FontBytes(const std::string& face) {
  auto font = Select(face);
  if (!font) return {};
  auto bytes = font->FontFileBytes();
  return bytes ? *bytes : std::string();
}

// The widths of the standard Type 1 faces that these families are built to match.
TEST(FontServices, DocumentFacesResolveToMetricCompatibleFonts) {
  // Widths are in thousandths of an em because Select asks for a 1000-pixel em. Every face is
  // requested in the default character set and must report ANSI back.
  struct Case {
    const char* face;
    uint8_t charset;
    bool fixedPitch;
    uint8_t family;
    int32_t ascent, descent;  // the cell of the Windows metrics these fonts share
    std::vector<std::pair<char32_t, int32_t>> widths;
  } cases[] = {
      {"Arial", fonts::kCharsetDefault, false, fonts::kFamilySwiss, 905, 212,
       {{U'A', 667}, {U' ', 278}, {U'm', 833}, {U'i', 222}, {U'W', 944}, {0x20AC, 556}, {0x00E9, 556}}},
      {"Times New Roman", fonts::kCharsetDefault, false, fonts::kFamilyRoman, 891, 216,
       {{U'A', 722}, {U' ', 250}, {U'm', 778}, {U'i', 278}, {U'W', 944}, {0x00E9, 444}}},
      {"Courier New", fonts::kCharsetDefault, true, fonts::kFamilyModern, 833, 300,
       {{U'A', 600}, {U' ', 600}, {U'm', 600}, {U'i', 600}, {0x00E9, 600}}},
  };
  // SCOPED_TRACE names the face in every failure inside the loop, since the same expectations run
  // for all three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    auto font = Select(c.face, c.charset);
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->FaceName().empty());
    EXPECT_EQ(font->RequestedFaceName(), c.face);
    EXPECT_NE(font->Match(), FontMatch::Fallback) << font->FaceName();
    // An exact match and a metric-compatible substitute are both accepted; IsSubstitute only has
    // to agree with whichever one was found.
    EXPECT_EQ(font->IsSubstitute(), font->Match() != FontMatch::Exact);
    EXPECT_TRUE(font->IsTrueType()) << font->FilePath();
    EXPECT_EQ(font->EmHeight(), 1000);
    EXPECT_EQ(font->Charset(), fonts::kCharsetAnsi);
    // 0x20AC is the euro sign and 0x00E9 e acute; on a mismatch the code point is printed as a
    // number.
    for (const auto& [ch, width] : c.widths) EXPECT_EQ(font->CharWidth(ch), width) << static_cast<uint32_t>(ch);

    const fonts::TextMetrics tm = font->GetTextMetrics();
    EXPECT_EQ(tm.ascent, c.ascent);
    EXPECT_EQ(tm.descent, c.descent);
    EXPECT_EQ(tm.height, tm.ascent + tm.descent);
    // Internal leading is the cell less the em: 1117 - 1000 = 117 for Arial, 1107 - 1000 = 107 for
    // Times New Roman, 1133 - 1000 = 133 for Courier New.
    EXPECT_EQ(tm.internalLeading, tm.height - 1000);
    EXPECT_EQ(tm.IsFixedPitch(), c.fixedPitch);
    EXPECT_EQ(tm.pitchAndFamily & fonts::kFamilyMask, c.family);
    EXPECT_TRUE(tm.pitchAndFamily & fonts::kPitchTrueType);
    EXPECT_EQ(tm.weight, fonts::kWeightNormal);
    EXPECT_FALSE(tm.italic);
    EXPECT_EQ(tm.charset, fonts::kCharsetAnsi);
    // Only the fixed-pitch face has a single width, so its maximum and average widths can both be
    // pinned to 600.
    if (c.fixedPitch) {
      EXPECT_EQ(tm.maxCharWidth, 600);
      EXPECT_EQ(tm.aveCharWidth, 600);
    }
  }
}

TEST(FontServices, SymbolResolvesToASymbolFontReadInItsOwnCodes) {
  auto font = Select("Symbol", fonts::kCharsetSymbol);
  ASSERT_TRUE(font);
  EXPECT_NE(font->Match(), FontMatch::Fallback) << font->FaceName();
  EXPECT_EQ(font->Charset(), fonts::kCharsetSymbol);
  EXPECT_EQ(font->GetTextMetrics().charset, fonts::kCharsetSymbol);
  // Byte codes are the Symbol encoding: "A" is Alpha, "a" alpha, 0xA5 infinity.
  EXPECT_EQ(font->TextExtent(std::string("A")).cx, 722);
  EXPECT_EQ(font->TextExtent(std::string("a")).cx, 631);
  EXPECT_EQ(font->TextExtent(std::string(" ")).cx, 250);
  EXPECT_EQ(font->TextExtent(std::string("\xA5")).cx, 713);
  // 0xF041 is 0xF000 plus the byte code 0x41, and it measures the same 722 as "A".
  EXPECT_EQ(font->CharWidth(0xF041), 722);
  // The byte code and its private-use form name one glyph.
  const uint16_t alpha = font->GlyphIndex(U'A');
  // 0xFFFF is the mark for a character without a glyph, so Alpha must really be mapped.
  ASSERT_NE(alpha, 0xFFFF);
  EXPECT_EQ(font->GlyphIndex(0xF041), alpha);
  EXPECT_NE(font->GlyphIndex(U'B'), alpha);
  // GlyphIndices has one slot per UTF-16 code unit; the byte-code slot and the private-use slot
  // must both hold Alpha's glyph.
  const auto all = font->GlyphIndices();
  EXPECT_EQ(all[0x41], alpha);
  EXPECT_EQ(all[0xF041], alpha);
  // Symbol's family lists only the symbol set, unlike Arial's several sets checked below.
  EXPECT_EQ(fonts::FontFamilyCharsets("Symbol"), std::vector<uint8_t>{fonts::kCharsetSymbol});
}

TEST(FontServices, StyleAndSizeOfTheRequest) {
  auto bold = Select("Arial", fonts::kCharsetDefault, fonts::kWeightBold);
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->GetTextMetrics().weight, fonts::kWeightBold);
  EXPECT_EQ(bold->CharWidth(U'A'), 722);  // Helvetica-Bold
  EXPECT_EQ(bold->CharWidth(U'i'), 278);

  auto italic = Select("Times New Roman", fonts::kCharsetDefault, fonts::kWeightNormal, true);
  ASSERT_TRUE(italic);
  EXPECT_TRUE(italic->GetTextMetrics().italic);
  const auto otm = italic->GetOutlineTextMetrics();
  EXPECT_LT(otm.italicAngle, -5.0);
  // The tenths are the angle times ten, rounded to the nearest integer; for example, an angle of
  // -16.333 gives lround(-163.33) = -163.
  EXPECT_EQ(otm.italicAngleTenths, static_cast<int32_t>(std::lround(otm.italicAngle * 10)));
  EXPECT_EQ(italic->CharWidth(U'A'), 611);  // Times-Italic

  // Height forms: negative the em, positive the cell, 0 twelve points on the screen.
  FontRequest r;
  r.faceName = "Arial";
  // 905 + 212 is Arial's cell at a 1000 em, so asking for that cell height gives the same em as
  // asking for -1000.
  r.height = 905 + 212;
  EXPECT_EQ(SelectFont(r)->EmHeight(), 1000);
  r.height = -24;
  auto small = SelectFont(r);
  EXPECT_EQ(small->EmHeight(), 24);
  EXPECT_EQ(small->CharWidth(U' '), 7);  // 278/1000 of 24 pixels, rounded
  // Height 0 means twelve points at the screen resolution: 12 * 96 / 72 = 16 pixels.
  r.height = 0;
  EXPECT_EQ(SelectFont(r)->EmHeight(), 16);
  // The most negative int32_t has no positive counterpart; the test asks only that some positive
  // em comes out.
  r.height = std::numeric_limits<int32_t>::min();
  EXPECT_GT(SelectFont(r)->EmHeight(), 0);
}

TEST(FontServices, OutlineMetricsComeFromTheFontTables) {
  auto font = Select("Arial");
  ASSERT_TRUE(font);
  const auto otm = font->GetOutlineTextMetrics();
  const auto tm = font->GetTextMetrics();
  // emSquare reports the font's own units per em, not the 1000-pixel em of the selection. The text
  // metrics embedded in the outline metrics equal those from GetTextMetrics.
  EXPECT_EQ(otm.emSquare, static_cast<uint32_t>(font->UnitsPerEm()));
  EXPECT_EQ(otm.textMetrics.ascent, tm.ascent);
  EXPECT_EQ(otm.italicAngle, 0.0);
  // Outline ascent and descent are signed (descent below the baseline is negative), while the text
  // metrics give both as positive magnitudes, 905 and 212 for Arial.
  EXPECT_GT(otm.ascent, 0);
  EXPECT_LT(otm.descent, 0);
  EXPECT_GT(otm.capEmHeight, 600u);
  EXPECT_LT(otm.capEmHeight, static_cast<uint32_t>(otm.ascent));
  EXPECT_GT(otm.xHeight, 400u);
  EXPECT_LT(otm.xHeight, otm.capEmHeight);
  // The font box reaches left of zero and beyond the ascent and descent, so it bounds glyphs that
  // overshoot the typographic lines.
  EXPECT_LT(otm.fontBox.left, 0);
  EXPECT_GT(otm.fontBox.right, 900);
  EXPECT_GT(otm.fontBox.top, otm.ascent);
  EXPECT_LT(otm.fontBox.bottom, otm.descent);
  EXPECT_GT(otm.underscoreSize, 0);
  EXPECT_LT(otm.underscorePosition, 0);
  EXPECT_GT(otm.strikeoutSize, 0u);
  EXPECT_GT(otm.strikeoutPosition, 0);
  EXPECT_EQ(otm.panose[0], 2);   // Latin text
  // Bit 0x2 is the restricted-licence bit that FontsThatForbidEmbeddingGiveNoBytes shows makes
  // CanEmbed false; the installed font must not have it.
  EXPECT_EQ(otm.fsType & 0x2, 0u);
}

TEST(FontServices, ExtentsAddTheAdvancesOfTheCharacters) {
  auto font = Select("Arial");
  ASSERT_TRUE(font);
  const int32_t a = font->CharWidth(U'A'), v = font->CharWidth(U'V');
  // An extent is the plain sum of advances, so the pair A V gets no kerning.
  EXPECT_EQ(font->TextExtent(std::string("AV")).cx, a + v);
  EXPECT_EQ(font->TextExtent(std::u16string(u"AV")).cx, a + v);
  EXPECT_EQ(font->TextExtent(std::string()).cx, 0);
  // The extent's height is the full cell, ascent plus descent, whatever the text.
  EXPECT_EQ(font->TextExtent(std::string("A")).cy, font->GetTextMetrics().height);
  // Bytes are Windows-1252: 0x80 is the euro sign.
  EXPECT_EQ(font->TextExtent(std::string("\x80")).cx, font->CharWidth(0x20AC));
  // A surrogate pair is one character; a missing one has the default glyph's width.
  const std::u16string pair = u"\U0001F600";
  // U+1F600 takes two UTF-16 code units, so the next check proves the extent code joins them into
  // one character rather than measuring two halves.
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(font->TextExtent(pair).cx, font->CharWidth(0x1F600));
  // A character beyond U+FFFF gets no glyph index, yet its width is the default glyph's and is
  // positive.
  EXPECT_EQ(font->GlyphIndex(0x1F600), 0xFFFF);
  EXPECT_GT(font->CharWidth(0x1F600), 0);
}

TEST(FontServices, GlyphIndicesCoverEveryCharacterWithMarksForMissingOnes) {
  auto font = Select("Arial");
  ASSERT_TRUE(font);
  const auto all = font->GlyphIndices();
  // There is one entry for each 16-bit value from 0 to 65535; a character without a glyph holds
  // 0xFFFF rather than 0.
  ASSERT_EQ(all.size(), 65536u);
  // The table must agree with GlyphIndex for mapped Latin, Cyrillic and euro characters, for
  // private use, for an ideograph and for 0xFFFF itself.
  for (char32_t ch : {U'A', U'z', U'0', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x0416}, char32_t{0xE000},
                      char32_t{0x4E2D}, char32_t{0xFFFF}})
    EXPECT_EQ(all[ch], font->GlyphIndex(ch)) << static_cast<uint32_t>(ch);
  EXPECT_NE(all[U'A'], 0xFFFF);
  EXPECT_NE(all[U'A'], all[U'B']);
  EXPECT_EQ(all[0x4E2D], 0xFFFF);  // no CJK ideographs in a Latin font
  // Code 0 maps to no glyph.
  EXPECT_EQ(all[0], 0xFFFF);
  // This counts the slots holding a real glyph; 500 is only a floor for a font covering Latin,
  // Greek and Cyrillic.
  const auto mapped = std::count_if(all.begin(), all.end(), [](uint16_t g) { return g != 0xFFFF; });
  EXPECT_GT(mapped, 500);
}

TEST(FontServices, UnknownFacesFallBackAndReportNoCharsets) {
  // A face name that matches no installed family, so the selection must fall back.
  auto font = Select("No Such Face Klemmo 7Q");
  ASSERT_TRUE(font);  // a usable font all the same
  EXPECT_EQ(font->Match(), FontMatch::Fallback);
  EXPECT_TRUE(font->IsSubstitute());
  // The reported face is the fallback's own name, not the request.
  EXPECT_NE(font->FaceName(), "No Such Face Klemmo 7Q");
  EXPECT_TRUE(fonts::FontFamilyCharsets("No Such Face Klemmo 7Q").empty());

  const auto arial = fonts::FontFamilyCharsets("Arial");
  ASSERT_FALSE(arial.empty());
  // ANSI comes first; the Greek, Cyrillic and Central European sets follow in any order, and
  // Symbol is not among them.
  EXPECT_EQ(arial.front(), fonts::kCharsetAnsi);
  for (uint8_t cs : {fonts::kCharsetGreek, fonts::kCharsetRussian, fonts::kCharsetEastEurope})
    EXPECT_NE(std::find(arial.begin(), arial.end(), cs), arial.end()) << int(cs);
  EXPECT_EQ(std::find(arial.begin(), arial.end(), fonts::kCharsetSymbol), arial.end());

  // A character set the family has is kept; one it lacks gives its usual set.
  EXPECT_EQ(Select("Arial", fonts::kCharsetGreek)->Charset(), fonts::kCharsetGreek);
  // LanguageInfo is 0 for this Greek selection.
  EXPECT_EQ(Select("Arial", fonts::kCharsetGreek)->LanguageInfo(), 0u);
}

TEST(FontServices, FontFileBytesAreTheWholeFontProgram) {
  auto font = Select("Arial");
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->CanEmbed());
  auto bytes = font->FontFileBytes();
  ASSERT_TRUE(bytes);
  // The bytes are the entire installed file, byte for byte, not a subset or a rewritten font.
  EXPECT_EQ(*bytes, klemmo::test::ReadFile(font->FilePath()));
  FtFace back(*bytes);
  ASSERT_TRUE(back.face);
  // FreeType reads the bytes back and finds the family name the selection reports.
  EXPECT_STREQ(back.face->family_name, font->FaceName().c_str());
}

// Copies an installed font under a family name of its own, with the given
// embedding rights, so that a test can install it for the process.
std::string PrivateFont(const klemmo::test::TempDir& dir, const std::string& name, uint16_t fsType) {
  // Starts from the file behind the Arial request; an empty path means no such font, which callers
  // assert against.
  auto font = Select("Arial");
  if (!font) return {};
  std::string data = klemmo::test::ReadFile(font->FilePath());
  // "Liberation" and "Klemmotest" have the same length: the name table keeps
  // its layout in both its ASCII and its UTF-16 records.
  auto replaceAll = [&data](const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so text that was just inserted is never
    // matched again.
    for (size_t p = data.find(from); p != std::string::npos; p = data.find(from, p + to.size()))
      data.replace(p, from.size(), to);
  };
  // The UTF-16 forms put a zero byte before each letter, the big-endian UTF-16 that name records
  // store.
  std::string from16, to16;
  for (char c : std::string("Liberation")) from16 += std::string(1, '\0') + c;
  for (char c : std::string("Klemmotest")) to16 += std::string(1, '\0') + c;
  // The ASCII pass cannot touch the UTF-16 records, whose letters are separated by zero bytes, so
  // a second pass is needed for them.
  replaceAll("Liberation", "Klemmotest");
  replaceAll(from16, to16);
  // fsType is the 16-bit value at offset 8 of the OS/2 table.
  const uint16_t numTables = static_cast<uint16_t>((uint8_t(data[4]) << 8) | uint8_t(data[5]));
  for (uint16_t i = 0; i < numTables; ++i) {
    // Table records follow the 12-byte font header, 16 bytes each: a tag, a checksum, the offset
    // at +8 and the length at +12.
    const size_t at = 12 + 16 * i;
    if (data.compare(at, 4, "OS/2") != 0) continue;
    const uint32_t off = (uint32_t(uint8_t(data[at + 8])) << 24) | (uint32_t(uint8_t(data[at + 9])) << 16) |
                         (uint32_t(uint8_t(data[at + 10])) << 8) | uint8_t(data[at + 11]);
    // Writes fsType high byte first; for example, 0x0204 becomes 0x02 then 0x04.
    data[off + 8] = static_cast<char>(fsType >> 8);
    data[off + 9] = static_cast<char>(fsType);
  }
  const std::string path = dir.file(name);
  klemmo::test::WriteFile(path, data);
  return path;
}

TEST(FontServices, FontsThatForbidEmbeddingGiveNoBytes) {
  klemmo::test::TempDir dir;
  struct Case {
    uint16_t fsType;
    bool embeddable;
  } cases[] = {
      {0x0000, true},   // installable
      {0x0002, false},  // restricted licence
      {0x0004, true},   // preview and print
      {0x0008, true},   // editable
      {0x0204, false},  // bitmap embedding only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fsType);
    // The file name carries fsType in decimal, so 0x0204 writes rights516.ttf.
    const std::string path = PrivateFont(dir, "rights" + std::to_string(c.fsType) + ".ttf", c.fsType);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(fonts::InstallFontFile(path));
    // PrivateFont turned the family's "Liberation" prefix into "Klemmotest", so the installed copy
    // is found under this name.
    auto font = Select("Klemmotest Sans");
    ASSERT_TRUE(font);
    ASSERT_EQ(font->Match(), FontMatch::Exact);
    // The exact match must come from the file written for this case, not from an earlier case's
    // copy.
    ASSERT_EQ(font->FilePath(), path);
    EXPECT_EQ(font->GetOutlineTextMetrics().fsType, c.fsType);
    // 0x0204 also refuses: the bitmap-only bit wins over the preview-and-print bit it is combined
    // with.
    EXPECT_EQ(font->CanEmbed(), c.embeddable);
    EXPECT_EQ(font->FontFileBytes().has_value(), c.embeddable);
    EXPECT_TRUE(fonts::RemoveInstalledFontFile(path));
    // After removal the family no longer resolves exactly, so the next case starts without it.
    EXPECT_NE(Select("Klemmotest Sans")->Match(), FontMatch::Exact);
  }
  // Removing a file that was never installed and installing a file that does not exist both report
  // false.
  EXPECT_FALSE(fonts::RemoveInstalledFontFile(dir.file("never-installed.ttf")));
  EXPECT_FALSE(fonts::InstallFontFile(dir.file("missing.ttf")));
}

TEST(FontServices, InstalledFontsStayFoundWhenAnotherIsRemoved) {
  klemmo::test::TempDir dir;
  // a.ttf is the sans face renamed to Klemmotest, with fsType 0.
  const std::string a = PrivateFont(dir, "a.ttf", 0);
  auto arial = Select("Arial");
  ASSERT_TRUE(arial);
  // A second family: the Times-compatible face under its own name.
  std::string data = klemmo::test::ReadFile(Select("Times New Roman")->FilePath());
  // Here the next search starts one byte after the match; "Klemmoserf" has the same ten letters as
  // "Liberation", so offsets in the name table still hold.
  for (size_t p = data.find("Liberation"); p != std::string::npos; p = data.find("Liberation", p + 1))
    data.replace(p, 10, "Klemmoserf");
  std::string from16, to16;
  for (char c : std::string("Liberation")) from16 += std::string(1, '\0') + c;
  for (char c : std::string("Klemmoserf")) to16 += std::string(1, '\0') + c;
  for (size_t p = data.find(from16); p != std::string::npos; p = data.find(from16, p + 1))
    data.replace(p, from16.size(), to16);
  const std::string b = dir.file("b.ttf");
  klemmo::test::WriteFile(b, data);

  ASSERT_TRUE(fonts::InstallFontFile(a));
  ASSERT_TRUE(fonts::InstallFontFile(b));
  EXPECT_EQ(Select("Klemmotest Sans")->Match(), FontMatch::Exact);
  EXPECT_EQ(Select("Klemmoserf Serif")->Match(), FontMatch::Exact);
  EXPECT_TRUE(fonts::RemoveInstalledFontFile(a));
  // Removing one installed file leaves the other family still found exactly.
  EXPECT_NE(Select("Klemmotest Sans")->Match(), FontMatch::Exact);
  EXPECT_EQ(Select("Klemmoserf Serif")->Match(), FontMatch::Exact);
  EXPECT_TRUE(fonts::RemoveInstalledFontFile(b));
}

// A collection of two faces, built the way collection files are laid out:
// header, one offset table per face, table data addressed from the file start.
std::string MakeCollection(const std::vector<std::string>& faces) {
  // Reads a big-endian 32-bit value at a byte offset.
  auto u32 = [](const std::string& d, size_t at) {
    return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
           (uint32_t(uint8_t(d[at + 2])) << 8) | uint8_t(d[at + 3]);
  };
  auto put32 = [](std::string& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>(v >> s));
  };
  // The collection header is the "ttcf" tag, version 0x00010000, the face count, then one 32-bit
  // directory offset per face.
  std::string header;
  header += "ttcf";
  put32(header, 0x00010000);
  put32(header, static_cast<uint32_t>(faces.size()));
  size_t directoriesSize = 0;
  // All directory sizes are summed first because table data goes after every directory, and each
  // table offset is counted from the start of the file.
  for (const auto& f : faces) directoriesSize += 12 + 16 * ((uint8_t(f[4]) << 8) | uint8_t(f[5]));
  // For two faces the header is 12 + 4 * 2 = 20 bytes.
  const size_t headerSize = 12 + 4 * faces.size();
  std::string directories, tables;
  for (const auto& f : faces) {
    // Each face's offset is where its directory will start, right after the directories already
    // appended.
    put32(header, static_cast<uint32_t>(headerSize + directories.size()));
    const uint16_t n = static_cast<uint16_t>((uint8_t(f[4]) << 8) | uint8_t(f[5]));
    // The 12-byte font header is copied unchanged, including numTables and its search fields.
    directories += f.substr(0, 12);
    for (uint16_t i = 0; i < n; ++i) {
      const size_t at = 12 + 16 * i;
      const uint32_t off = u32(f, at + 8), len = u32(f, at + 12);
      // The tag and checksum are kept; the offset is rewritten and the length copied.
      directories += f.substr(at, 8);
      put32(directories, static_cast<uint32_t>(headerSize + directoriesSize + tables.size()));
      put32(directories, len);
      // Table data is appended in directory order, face after face.
      tables += f.substr(off, len);
      // Each table is padded to a 4-byte boundary: a length of 10 adds (4 - 2) % 4 = 2 zero bytes,
      // and a length of 12 adds none.
      tables.append((4 - len % 4) % 4, '\0');
    }
  }
  return header + directories + tables;
}

TEST(FontServices, FaceProgramsAreCutOutOfCollections) {
  const std::string sans = FontBytes("Arial"), serif = FontBytes("Times New Roman");
  ASSERT_FALSE(sans.empty());
  ASSERT_FALSE(serif.empty());
  const std::string ttc = MakeCollection({sans, serif});

  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    // FontFaceProgram cuts face index out of the collection as a standalone font.
    auto program = fonts::FontFaceProgram(ttc, index);
    ASSERT_TRUE(program);
    // A standalone TrueType program starts with version 0x00010000 instead of the "ttcf" tag.
    EXPECT_EQ(program->compare(0, 4, std::string("\0\1\0\0", 4)), 0);
    // "whole" opens the same face through FreeType's own collection support, as the reference that
    // the cut program is compared with.
    FtFace cut(*program), whole(ttc, index);
    ASSERT_TRUE(cut.face);
    ASSERT_TRUE(whole.face);
    EXPECT_EQ(cut.face->num_faces, 1);
    EXPECT_STREQ(cut.face->family_name, whole.face->family_name);
    EXPECT_EQ(cut.face->num_glyphs, whole.face->num_glyphs);
    const FT_UInt g = FT_Get_Char_Index(cut.face, 'R');
    EXPECT_EQ(g, FT_Get_Char_Index(whole.face, 'R'));
    EXPECT_EQ(cut.Points(g), whole.Points(g));
    // Every 32-bit word of a finished font adds up to the format's constant.
    uint32_t sum = 0;
    // The sum wraps at 32 bits; any trailing bytes short of a whole word are not counted.
    for (size_t i = 0; i + 4 <= program->size(); i += 4)
      sum += (uint32_t(uint8_t((*program)[i])) << 24) | (uint32_t(uint8_t((*program)[i + 1])) << 16) |
             (uint32_t(uint8_t((*program)[i + 2])) << 8) | uint8_t((*program)[i + 3]);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
  }
  // A single font is its own program; nothing else is one.
  EXPECT_EQ(fonts::FontFaceProgram(sans, 0), sans);
  EXPECT_FALSE(fonts::FontFaceProgram(sans, 1));
  EXPECT_FALSE(fonts::FontFaceProgram(ttc, 2));
  EXPECT_FALSE(fonts::FontFaceProgram(ttc, -1));
  // Half the collection keeps the header and directories but loses table data.
  EXPECT_FALSE(fonts::FontFaceProgram(ttc.substr(0, ttc.size() / 2), 1));  // tables cut off
  // Twenty bytes are exactly the two-face header (12 + 4 * 2) with no directory behind it.
  EXPECT_FALSE(fonts::FontFaceProgram(ttc.substr(0, 20), 0));
  EXPECT_FALSE(fonts::FontFaceProgram("%PDF-1.7 not a font", 0));
  EXPECT_FALSE(fonts::FontFaceProgram({}, 0));
  // Bytes 8 to 11 hold the face count; all 0xFF claims over four billion faces in a 64-byte
  // buffer, and no program may come out of it.
  std::string hugeCount = ttc.substr(0, 64);
  hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = '\xFF';
  EXPECT_FALSE(fonts::FontFaceProgram(hugeCount, 5));
}

TEST(FontServices, SubsetKeepsExactlyTheAskedCharactersAtTheirGlyphIndices) {
  const std::string source = FontBytes("Arial");
  ASSERT_FALSE(source.empty());
  // "Hel", e acute and the euro sign.
  const std::u32string keep = U"Hel\u00E9\u20AC";
  std::string subset;
  ASSERT_TRUE(fonts::SubsetFont(source, std::vector<uint32_t>(keep.begin(), keep.end()),
                                fonts::SubsetCmap::WindowsUnicode, subset));
  // Under a quarter of the source size, so glyphs not asked for really lose their data.
  EXPECT_LT(subset.size(), source.size() / 4);

  FtFace src(source), sub(subset);
  ASSERT_TRUE(src.face);
  ASSERT_TRUE(sub.face) << "the subset is a font FreeType reads";
  for (char32_t ch : keep) {
    const FT_UInt g = FT_Get_Char_Index(src.face, ch);
    ASSERT_NE(g, 0u);
    // Glyph indices stay as in the source, so the subset numbers its glyphs exactly as the full
    // font does.
    EXPECT_EQ(FT_Get_Char_Index(sub.face, ch), g) << static_cast<uint32_t>(ch);
    EXPECT_GT(sub.Points(g), 0) << static_cast<uint32_t>(ch);
    EXPECT_EQ(sub.Points(g), src.Points(g));
  }
  // Characters not asked for are gone: no cmap entry, and their glyphs are empty.
  for (char32_t ch : std::u32string(U"ABZxyz0")) {
    EXPECT_EQ(FT_Get_Char_Index(sub.face, ch), 0u) << static_cast<uint32_t>(ch);
    // Dropped glyphs remain as empty slots with 0 points, which keeps every later glyph at its
    // index.
    EXPECT_EQ(sub.Points(FT_Get_Char_Index(src.face, ch)), 0) << static_cast<uint32_t>(ch);
  }
  EXPECT_GT(sub.Points(0), 0);  // the missing-glyph shape stays
}

TEST(FontServices, SubsetFailsWithoutTrueTypeOutlines) {
  // The output starts non-empty so the test sees a failure clear it.
  std::string subset = "stale";
  // A CFF-outline font (the Symbol face) cannot be subset here.
  auto symbol = Select("Symbol", fonts::kCharsetSymbol);
  ASSERT_TRUE(symbol);
  ASSERT_FALSE(symbol->IsTrueType());
  auto cff = symbol->FontFileBytes();
  ASSERT_TRUE(cff);
  EXPECT_FALSE(fonts::SubsetFont(*cff, {0x41}, fonts::SubsetCmap::WindowsSymbol, subset));
  EXPECT_TRUE(subset.empty());

  const std::string source = FontBytes("Arial");
  // The bad inputs are: empty, plain text, the first 200 bytes of a real font, and a TrueType
  // version followed by 0xFF bytes claiming 65535 tables.
  for (const std::string& bad : {std::string(), std::string("not a font at all"), source.substr(0, 200),
                                 std::string("\0\1\0\0", 4) + std::string(400, '\xFF')}) {
    subset = "stale";
    EXPECT_FALSE(fonts::SubsetFont(bad, {0x41}, fonts::SubsetCmap::Unicode, subset));
    EXPECT_TRUE(subset.empty());
  }
}

TEST(FontServices, ScreenResolutionAndGreyPalette) {
  // 96 is the resolution before any change.
  EXPECT_EQ(fonts::ScreenPixelsPerInch(), 96);
  // Zero and negative resolutions are ignored, leaving 96.
  fonts::SetScreenPixelsPerInch(0);
  fonts::SetScreenPixelsPerInch(-5);
  EXPECT_EQ(fonts::ScreenPixelsPerInch(), 96);
  fonts::SetScreenPixelsPerInch(144);
  EXPECT_EQ(fonts::ScreenPixelsPerInch(), 144);
  FontRequest r;
  r.faceName = "Arial";
  // 12 * 144 / 72 = 24 pixels.
  EXPECT_EQ(SelectFont(r)->EmHeight(), 24);  // twelve points at 144 pixels per inch
  // The resolution is process-wide state set through a free function, so the default is put back
  // for the tests after this one.
  fonts::SetScreenPixelsPerInch(96);

  const auto palette = fonts::GreyPalette();
  // There are 256 entries; entry i is (i, i, i) with flags 0.
  ASSERT_EQ(palette.size(), 256u);
  for (size_t i = 0; i < palette.size(); ++i) {
    EXPECT_EQ(palette[i].red, i);
    EXPECT_EQ(palette[i].green, i);
    EXPECT_EQ(palette[i].blue, i);
    EXPECT_EQ(palette[i].flags, 0);
  }
}

TEST(FontServices, FinalizeReleasesTheLibrariesAndSelectionStartsThemAgain) {
  auto held = Select("Arial");
  ASSERT_TRUE(held);
  // Finalizing while a font is still held; that font must keep measuring.
  fonts::FinalizeFontServices();
  // A font selected before stays usable; a new selection starts the services again.
  EXPECT_EQ(held->CharWidth(U'A'), 667);
  auto again = Select("Courier New");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CharWidth(U'A'), 600);
  // The last font is dropped before finalizing twice, which checks that a repeated finalize does
  // no harm.
  held.reset();
  fonts::FinalizeFontServices();
  fonts::FinalizeFontServices();
  EXPECT_EQ(Select("Arial")->CharWidth(U'A'), 667);
}

}  // namespace
