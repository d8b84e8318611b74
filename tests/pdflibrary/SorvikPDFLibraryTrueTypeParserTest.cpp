// The TrueType table reader: a small font built here table by table (so each
// value read is known), installed fonts compared with FreeType through the
// font services, the directory rewrite for fonts cut out of collections, and
// damaged or hostile fonts that must neither crash nor exhaust memory.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryTrueTypeParser.h"
#include "platform/fonts/FontServices.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;

namespace {

std::string U16(uint32_t v)
{
    // Low 16 bits in big-endian order, as sfnt fields are stored.
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string U32(uint32_t v)
{
    // High half first, so the 32 bits come out big-endian.
    return U16(v >> 16) + U16(v & 0xFFFF);
}
std::string I8(int v)
{
    // One byte in two's complement, so -5 becomes 0xFB.
    return std::string(1, static_cast<char>(static_cast<int8_t>(v)));
}

// An sfnt file from its tables (tags in ascending order, each 4-aligned).
std::string BuildFont(const std::map<std::string, std::string>& Tables, uint32_t Version = 0x00010000)
{
    // Header: version, table count, then fixed values 16, 0 and 0, which are not derived from the
    // count. Each directory entry takes 16 bytes.
    std::string out = U32(Version) + U16(static_cast<uint32_t>(Tables.size())) + U16(16) + U16(0) + U16(0);
    // Table data starts after the 12-byte header and the directory. For 8 tables that is 12 + 128
    // = 140.
    uint32_t offset = 12 + 16 * static_cast<uint32_t>(Tables.size());
    std::string body;
    // std::map visits tags in ascending byte order, which gives the sorted directory. Checksums
    // are written as 0.
    for (const auto& [tag, data] : Tables) {
        out += tag + U32(0) + U32(offset) + U32(static_cast<uint32_t>(data.size()));
        std::string padded = data;
        while (padded.size() % 4)
            padded.push_back('\0');
        body += padded;
        // The entry records the unpadded length, but the next offset moves past the padding.
        offset += static_cast<uint32_t>(padded.size());
    }
    return out + body;
}

std::string Head(uint32_t UnitsPerEm, int IndexToLoc)
{
    // Fields in head order. The revision 0x00028000 is 2.5 in 16.16. The created and modified
    // fields carry values the test reads back. The bounding box is -50, -250, 1200, 900, macStyle
    // is 1, and the loca format comes near the end.
    return U32(0x00010000) + U32(0x00028000) + U32(0) + U32(0x5F0F3CF5) + U16(3) + U16(UnitsPerEm) + U32(1) +
           U32(0xAABBCCDD) + U32(2) + U32(0x11223344) + U16(static_cast<uint16_t>(-50)) +
           U16(static_cast<uint16_t>(-250)) + U16(1200) + U16(900) + U16(1) + U16(8) + U16(2) +
           U16(static_cast<uint16_t>(IndexToLoc)) + U16(0);
}

// Glyph 0 empty; 1 simple (three points, short and long deltas); 2 composite
// (two components with a uniform and a 2x2 scale); 3 simple with a repeated flag.
std::string Glyf(std::vector<uint32_t>& Offsets)
{
    // One contour ending at point 2, with no instructions. Flags 0x37, 0x33 and 0x03 give x as
    // short deltas 10, +100 and -50, so X is 10, 110 and 60. Y is +20, then unchanged, then a long
    // -320, so Y is 20, 20 and -300.
    std::string g1 = U16(1) + U16(10) + U16(static_cast<uint16_t>(-300)) + U16(110) + U16(20) + U16(2) + U16(0);
    g1 += "\x37\x33\x03";                                  // flags
    g1 += I8(10) + I8(100) + I8(50);                       // x: +10, +100, -50
    g1 += I8(20) + U16(static_cast<uint16_t>(-320));       // y: +20, same, -320
    // A contour count of -1 marks a composite. The first component has word arguments 100 and
    // -200, a uniform scale 0x2000 (0.5 in 2.14) and a "more components" bit.
    std::string g2 = U16(static_cast<uint16_t>(-1)) + U16(0) + U16(0) + U16(10) + U16(10);
    g2 += U16(0x0001 | 0x0008 | 0x0020) + U16(1) + U16(100) + U16(static_cast<uint16_t>(-200)) + U16(0x2000);
    // The second component has the 2x2 flag only, so it is the last. Its byte arguments are 5 and
    // -6. Its matrix is 0x4000 = 1.0, 0xC000 = -1.0, 0x1000 = 0.25 and 0x7FFF, just under 2.0.
    g2 += U16(0x0080) + U16(3) + I8(5) + I8(-6) + U16(0x4000) + U16(0xC000) + U16(0x1000) + U16(0x7FFF);
    std::string g3 = U16(1) + U16(0) + U16(0) + U16(10) + U16(0) + U16(3) + U16(0);
    // One flag with the repeat bit and count 3 covers all four points: short positive x, unchanged
    // y. The x deltas 1 to 4 sum to 10.
    g3 += std::string(1, static_cast<char>(0x08 | 0x01 | 0x02 | 0x10 | 0x20)) + I8(3);
    g3 += I8(1) + I8(2) + I8(3) + I8(4);
    std::string glyf;
    // Glyph 0 starts and ends at 0, so it is empty. Padding each glyph to even length keeps the
    // short loca form, offset/2, exact.
    Offsets = {0};
    for (const std::string* g : {&g1, &g2, &g3}) {
        Offsets.push_back(static_cast<uint32_t>(glyf.size()));
        glyf += *g;
        while (glyf.size() % 2)
            glyf.push_back('\0');
    }
    // The final offset ends the last glyph: 5 offsets for 4 glyphs.
    Offsets.push_back(static_cast<uint32_t>(glyf.size()));
    return glyf;
}

std::string Format4(const std::vector<std::array<int, 4>>& Segments, const std::vector<uint16_t>& GlyphArray)
{
    // Segments: start, end, delta, range offset.
    std::string body = U16(static_cast<uint32_t>(Segments.size() * 2)) + U16(0) + U16(0) + U16(0);
    for (const auto& s : Segments) body += U16(static_cast<uint32_t>(s[1]));
    // A zero pad word separates the end codes from the start codes.
    body += U16(0);
    for (const auto& s : Segments) body += U16(static_cast<uint32_t>(s[0]));
    for (const auto& s : Segments) body += U16(static_cast<uint16_t>(s[2]));
    for (const auto& s : Segments) body += U16(static_cast<uint32_t>(s[3]));
    for (uint16_t g : GlyphArray) body += U16(g);
    // The length counts the 6 header bytes (format, length, language) plus the body.
    return U16(4) + U16(static_cast<uint32_t>(6 + body.size())) + U16(0) + body;
}

std::string Cmap()
{
    // Format 6 maps first code 0x30 and two more codes to glyphs 7, 8 and 9. The format 0 length,
    // 262, is 6 header bytes plus 256 glyph bytes, and only 0x41 maps to a glyph (5).
    std::string f6 = U16(6) + U16(16) + U16(0) + U16(0x30) + U16(3) + U16(7) + U16(8) + U16(9);
    std::string f0 = U16(0) + U16(262) + U16(0);
    for (int c = 0; c < 256; ++c)
        f0 += static_cast<char>(c == 0x41 ? 5 : 0);
    // 0x41..0x43 by delta -29; 0x61..0x62 through the glyph array (entry 0
    // gets the delta 5, entry 0 of the array is glyph 0 and stays 0).
    std::string f4a = Format4({{0x41, 0x43, -29, 0}, {0x61, 0x62, 5, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {10, 0});
    std::string f4b = Format4({{0x20, 0x20, 3, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {});
    const std::vector<std::pair<std::pair<int, int>, const std::string*>> subtables = {
        {{0, 3}, &f6}, {{1, 0}, &f0}, {{3, 1}, &f4a}, {{3, 1}, &f4b}};
    std::string head = U16(0) + U16(static_cast<uint32_t>(subtables.size()));
    std::string body;
    // Each encoding record takes 8 bytes, so with four records the first subtable starts at byte
    // 36 of the cmap.
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(subtables.size());
    for (const auto& [ids, data] : subtables) {
        head += U16(static_cast<uint32_t>(ids.first)) + U16(static_cast<uint32_t>(ids.second)) + U32(offset);
        body += *data;
        offset += static_cast<uint32_t>(data->size());
    }
    return head + body;
}

std::string Post(uint32_t Version)
{
    // The italic angle -15 degrees: a negative 16.16 number.
    std::string p = U32(Version) + U32(0xFFF10000) + U16(static_cast<uint16_t>(-100)) + U16(50) + U32(1) +
                    U32(0) + U32(0) + U32(0) + U32(0);
    if (Version == 0x00020000) {
        // Four glyphs with indexes 0, 36, 258 and 259. Indexes below 258 select standard names.
        // 258 and 259 select the first and second of the length-prefixed custom names that follow.
        p += U16(4) + U16(0) + U16(36) + U16(258) + U16(259);
        p += I8(7) + "custom1" + I8(7) + "custom2";
    } else if (Version == 0x00025000) {
        p += U16(4) + I8(0) + I8(3) + I8(-5) + I8(100);  // 0, 4, -3, 103
    }
    return p;
}

std::string Hhea()
{
    // Ascender 800, descender -200, line gap 90 and maximum advance 1200. The three fields after
    // that are not checked, then caret rise 1, run 0 and offset 7. Four reserved words and a data
    // format of 0 follow, and the last field gives 2 horizontal metrics.
    return U32(0x00010000) + U16(800) + U16(static_cast<uint16_t>(-200)) + U16(90) + U16(1200) +
           U16(static_cast<uint16_t>(-50)) + U16(static_cast<uint16_t>(-60)) + U16(1100) + U16(1) + U16(0) +
           U16(7) + U16(0) + U16(0) + U16(0) + U16(0) + U16(0) + U16(2);
}

std::map<std::string, std::string> TestTables(uint32_t UnitsPerEm = 2000, int IndexToLoc = 1,
                                              uint32_t PostVersion = 0x00020000)
{
    std::vector<uint32_t> offsets;
    std::map<std::string, std::string> t;
    t["glyf"] = Glyf(offsets);
    std::string loca;
    for (uint32_t o : offsets)
        loca += IndexToLoc == 0 ? U16(o / 2) : U32(o);
    t["loca"] = loca;
    t["head"] = Head(UnitsPerEm, IndexToLoc);
    // maxp version 0.5, which holds only the glyph count, 4.
    t["maxp"] = U32(0x00005000) + U16(4);
    t["cmap"] = Cmap();
    t["post"] = Post(PostVersion);
    t["hhea"] = Hhea();
    // Advances 1000 and 2047 with zero side bearings. At 2000 units per em these become 500 and
    // 1023.5, truncated to 1023.
    t["hmtx"] = U16(1000) + U16(0) + U16(2047) + U16(0);
    return t;
}

// Linear search of the parallel Codes and GlyphIndices lists. Found separates a code that maps to
// glyph 0 from a code that is absent.
uint16_t GlyphOfCode(const TPDFTrueTypeCmapSubtable& Subtable, uint16_t Code, bool& Found)
{
    Found = false;
    for (size_t i = 0; i < Subtable.Codes.size(); ++i)
        if (Subtable.Codes[i] == Code) {
            Found = true;
            return Subtable.GlyphIndices[i];
        }
    return 0;
}

}  // namespace

TEST(TrueTypeParser, ReadsEveryTableOfABuiltFont)
{
    TPDFTrueTypeParser p;
    p.ParseFontString(BuildFont(TestTables()));

    EXPECT_DOUBLE_EQ(p.GetSfntVersion(), 1.0);
    ASSERT_EQ(p.GetDirectory().size(), 8u);
    // The map sorted the tags, so cmap comes first of the 8.
    EXPECT_EQ(p.GetDirectory()[0].TagText, "cmap");  // the directory's order
    EXPECT_GE(p.FindTable("glyf"), 0);
    EXPECT_EQ(p.FindTable("CFF "), -1);

    // head and maxp
    EXPECT_EQ(p.GetUnitsPerEm(), 2000);
    EXPECT_DOUBLE_EQ(p.GetFontRevision(), 2.5);
    EXPECT_EQ(p.GetCreated(), 0xAABBCCDDu);
    EXPECT_EQ(p.GetModified(), 0x11223344u);
    EXPECT_EQ(p.GetXMin(), -50);
    EXPECT_EQ(p.GetYMin(), -250);
    EXPECT_EQ(p.GetMacStyle(), 1);
    EXPECT_EQ(p.GetIndexToLocFormat(), 1);
    // The glyph count comes from maxp.
    EXPECT_EQ(p.GetGlyphCount(), 4);

    // glyf: absolute points of the simple glyph
    ASSERT_EQ(p.GetGlyphs().size(), 4u);
    EXPECT_EQ(p.GetGlyphs()[0].NumberOfContours, 0);
    const TPDFTrueTypeGlyph& g1 = p.GetGlyphs()[1];
    EXPECT_EQ(g1.NumberOfContours, 1);
    ASSERT_EQ(g1.Points.size(), 3u);
    EXPECT_EQ(g1.Points[0].X, 10);
    EXPECT_EQ(g1.Points[0].Y, 20);
    EXPECT_EQ(g1.Points[1].X, 110);
    EXPECT_EQ(g1.Points[1].Y, 20);
    EXPECT_EQ(g1.Points[2].X, 60);
    EXPECT_EQ(g1.Points[2].Y, -300);
    // a repeated flag covers the following points
    const TPDFTrueTypeGlyph& g3 = p.GetGlyphs()[3];
    ASSERT_EQ(g3.Points.size(), 4u);
    EXPECT_EQ(g3.Points[3].X, 10);
    // composite: contour count stays 0, both components read
    const TPDFTrueTypeGlyph& g2 = p.GetGlyphs()[2];
    EXPECT_EQ(g2.NumberOfContours, 0);
    ASSERT_EQ(g2.Components.size(), 2u);
    EXPECT_EQ(g2.Components[0].GlyphIndex, 1);
    EXPECT_EQ(g2.Components[0].Argument2, -200);
    EXPECT_DOUBLE_EQ(g2.Components[0].XScale, 0.5);
    EXPECT_DOUBLE_EQ(g2.Components[0].YScale, 0.5);
    EXPECT_EQ(g2.Components[1].Argument2, -6);
    EXPECT_DOUBLE_EQ(g2.Components[1].Scale01, -1.0);
    EXPECT_DOUBLE_EQ(g2.Components[1].Scale10, 0.25);
    // 0x7FFF in 2.14 is 1.99994, hence the tolerance.
    EXPECT_NEAR(g2.Components[1].YScale, 2.0, 0.001);

    // post version 2: standard and custom names; a signed italic angle
    ASSERT_EQ(p.GetGlyphNames().size(), 4u);
    EXPECT_EQ(p.GetGlyphNames()[0], ".notdef");
    EXPECT_EQ(p.GetGlyphNames()[1], "A");
    EXPECT_EQ(p.GetGlyphNames()[2], "custom1");
    EXPECT_EQ(p.GetGlyphNames()[3], "custom2");
    EXPECT_DOUBLE_EQ(p.GetItalicAngle(), -15.0);
    EXPECT_EQ(p.GetUnderlinePosition(), -100);
    EXPECT_EQ(p.GetFixedPitch(), 1u);

    // hhea and hmtx, scaled to 1000 units per em with truncation
    EXPECT_EQ(p.GetAscender(), 400);
    EXPECT_EQ(p.GetDescender(), -100);
    EXPECT_EQ(p.GetMaxAdvance(), 600);
    EXPECT_EQ(p.GetCaretSlopeRise(), 1);
    EXPECT_EQ(p.GetCaretOffset(), 7);
    EXPECT_EQ(p.GetHorizontalMetricCount(), 2);
    ASSERT_EQ(p.GetAdvanceWidths().size(), 2u);
    EXPECT_EQ(p.GetAdvanceWidths()[0], 500);
    EXPECT_EQ(p.GetAdvanceWidths()[1], 1023);
}

TEST(TrueTypeParser, CmapFormats)
{
    TPDFTrueTypeParser p;
    p.ParseFontString(BuildFont(TestTables()));
    ASSERT_EQ(p.GetCmapSubtableCount(), 4);
    bool found = false;

    // The last of two (3, 1) subtables.
    EXPECT_EQ(p.FindCmapSubtable(3, 1), 3);
    EXPECT_EQ(p.FindCmapSubtable(3, 10), -1);
    // The declaration copies the subtable out of the parser.
    const TPDFTrueTypeCmapSubtable second = p.GetCmapSubtable(3);
    EXPECT_EQ(GlyphOfCode(second, 0x20, found), 0x23);
    EXPECT_TRUE(found);

    const TPDFTrueTypeCmapSubtable f4 = p.GetCmapSubtable(2);
    EXPECT_EQ(f4.Format, 4);
    EXPECT_EQ(GlyphOfCode(f4, 0x41, found), 36);  // 0x41 - 29
    EXPECT_EQ(GlyphOfCode(f4, 0x43, found), 38);
    EXPECT_EQ(GlyphOfCode(f4, 0x61, found), 15);  // array entry 10 plus the delta 5
    EXPECT_EQ(GlyphOfCode(f4, 0x62, found), 0);   // array entry 0 stays 0
    EXPECT_TRUE(found);
    GlyphOfCode(f4, 0xFFFF, found);
    EXPECT_FALSE(found);                          // the closing segment is left out

    const TPDFTrueTypeCmapSubtable f0 = p.GetCmapSubtable(1);
    EXPECT_EQ(f0.Codes.size(), 256u);
    EXPECT_EQ(GlyphOfCode(f0, 0x41, found), 5);
    const TPDFTrueTypeCmapSubtable f6 = p.GetCmapSubtable(0);
    EXPECT_EQ(f6.Codes, (std::vector<uint16_t>{0x30, 0x31, 0x32}));
    EXPECT_EQ(f6.GlyphIndices, (std::vector<uint16_t>{7, 8, 9}));

    // An index past the end gives an empty subtable with platform 0, not an error.
    const TPDFTrueTypeCmapSubtable none = p.GetCmapSubtable(9);
    EXPECT_EQ(none.PlatformID, 0);
    EXPECT_TRUE(none.Codes.empty());
}

TEST(TrueTypeParser, UnitsPerEmAndLocaVariants)
{
    struct Case {
        const char* Name;
        bool WithHead;
        uint32_t UnitsPerEm;
        int IndexToLoc;
        // Without a usable head the scaling uses 2048 units: 800 * 1000 / 2048 = 390.6, truncated
        // to 390.
        int32_t Ascender;  // 800 design units scaled to 1000 per em
    };
    const Case cases[] = {
        {"short loca", true, 2000, 0, 400},
        {"long loca", true, 2000, 1, 400},
        {"long loca written byte-swapped (256)", true, 2000, 256, 400},
        {"no head: 2048 units per em", false, 0, 1, 390},
        // A damaged head giving 0 units per em must not divide by zero.
        {"head with 0 units per em", true, 0, 1, 390},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The byte-swapped case builds long loca data, then overwrites head with the format
        // written as 256. Three glyph offsets must still be read as long ones.
        auto tables = TestTables(c.UnitsPerEm, c.IndexToLoc == 256 ? 1 : c.IndexToLoc);
        if (c.IndexToLoc == 256)
            tables["head"] = Head(c.UnitsPerEm, 256);
        // Glyph checks below run only when head is present.
        if (!c.WithHead)
            tables.erase("head");
        TPDFTrueTypeParser p;
        p.ParseFontString(BuildFont(tables));
        EXPECT_EQ(p.GetAscender(), c.Ascender);
        if (c.WithHead) {
            ASSERT_EQ(p.GetGlyphOffsets().size(), 5u);
            EXPECT_EQ(p.GetGlyphs()[1].Points.size(), 3u);
        }
    }

    // A long offset of 2^24 reads as 0.
    auto tables = TestTables();
    std::vector<uint32_t> offsets;
    Glyf(offsets);
    // The end offset of glyph 3 is set to 2^24, far past the glyf data.
    offsets[4] = 1u << 24;
    std::string loca;
    for (uint32_t o : offsets) loca += U32(o);
    tables["loca"] = loca;
    TPDFTrueTypeParser p;
    p.ParseFontString(BuildFont(tables));
    EXPECT_EQ(p.GetGlyphOffsets()[4], 0);
}

TEST(TrueTypeParser, PostVersions)
{
    struct Case {
        uint32_t Version;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {0x00010000, {".notdef", ".null", "nonmarkingreturn", "space"}},
        // Version 2.5: glyph i takes standard name i + offset; +3 for glyph 1
        // is "exclam"; an index outside 1..257 gives no name.
        {0x00025000, {"", "exclam", "", "Odieresis"}},
        {0x00030000, {}},
        {0x00040000, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Version);
        TPDFTrueTypeParser p;
        p.ParseFontString(BuildFont(TestTables(2000, 1, c.Version)));
        EXPECT_EQ(p.GetGlyphNames(), c.Names);
        EXPECT_DOUBLE_EQ(p.GetItalicAngle(), -15.0);
    }
    // Spot checks of the standard name table at both ends and in the middle.
    EXPECT_STREQ(StandardMacGlyphNames[257], "dcroat");
    EXPECT_STREQ(StandardMacGlyphNames[36], "A");
    EXPECT_STREQ(StandardMacGlyphNames[209], "Ocircumflex");
}

TEST(TrueTypeParser, DirectoryOnlyRebaseAndForeignData)
{
    const std::string font = BuildFont(TestTables());
    // The same font as it stands inside a collection: offsets counted from
    // 1000 bytes before its own start.
    std::string inCollection = font;
    TPDFTrueTypeParser probe;
    // Directory-only parsing records each entry's offset and the byte position of its offset
    // field, without reading any table.
    probe.SetDirectoryOnly(true);
    probe.ParseFontString(font);
    ASSERT_EQ(probe.GetGlyphCount(), 0);  // directory only: no tables read
    for (const auto& entry : probe.GetDirectory())
        inCollection.replace(static_cast<size_t>(entry.OffsetFieldPosition), 4, U32(entry.Offset + 1000));

    TPDFTrueTypeParser rebase;
    // Subtracting the base from each offset must restore the original bytes exactly.
    rebase.RebaseTableOffsets(inCollection, 1000);
    EXPECT_EQ(inCollection, font);
    TPDFTrueTypeParser reread;
    reread.ParseFontString(inCollection);
    EXPECT_EQ(reread.GetGlyphCount(), 4);

    // Offset 1012 becomes 12, written at the entry's offset field.
    std::string one = U32(0x00010000) + U16(1) + U16(16) + U16(0) + U16(0) + "test" + U32(0) + U32(1012) + U32(4);
    TPDFTrueTypeParser single;
    single.RebaseTableOffsets(one, 1000);
    EXPECT_EQ(one.substr(20, 4), U32(12));
    // An offset below the base cannot point into the face: left alone.
    std::string low = U32(0x00010000) + U16(1) + U16(16) + U16(0) + U16(0) + "test" + U32(0) + U32(500) + U32(4);
    single.RebaseTableOffsets(low, 1000);
    EXPECT_EQ(low.substr(20, 4), U32(500));

    // A collection header and other data leave the directory empty.
    for (const std::string& foreign : {std::string("ttcf") + U32(0x00010000) + U32(1) + U32(12),
                                       std::string("%PDF-1.7\n"), std::string()}) {
        TPDFTrueTypeParser p;
        p.ParseFontString(foreign);
        EXPECT_TRUE(p.GetDirectory().empty());
        EXPECT_EQ(p.GetGlyphCount(), 0);
    }
    // The tag's four bytes, read big-endian, spell the table name.
    EXPECT_EQ(TagToString(0x676C7966), "glyf");
}

// The reader against FreeType (through the font services) on installed fonts.
TEST(TrueTypeParser, AgreesWithFreeTypeOnInstalledFonts)
{
    int checked = 0;
    for (const char* face : {"DejaVu Sans", "DejaVu Serif", "Liberation Sans"}) {
        SCOPED_TRACE(face);
        fonts::FontRequest request;
        request.faceName = face;
        // The fonts are selected at height -1000, in line with the per-mille advance widths
        // compared below.
        request.height = -1000;
        auto selected = fonts::SelectFont(request);
        // Fonts that are not an exact match or not TrueType are skipped rather than failing the
        // test.
        if (!selected || selected->Match() != fonts::FontMatch::Exact || !selected->IsTrueType())
            continue;
        const auto bytes = selected->FontFileBytes();
        ASSERT_TRUE(bytes.has_value());
        TPDFTrueTypeParser p;
        p.ParseFontString(*bytes);
        EXPECT_EQ(p.GetUnitsPerEm(), selected->UnitsPerEm());
        EXPECT_EQ(p.GetGlyphCount(), selected->GlyphCount());
        const int32_t index = p.FindCmapSubtable(3, 1);
        ASSERT_GE(index, 0);
        const TPDFTrueTypeCmapSubtable cmap = p.GetCmapSubtable(index);
        for (char16_t ch : {u'A', u'z', u'0', u' ', u'\u00E9', u'\u20AC', u'\u03A9'}) {
            SCOPED_TRACE(static_cast<int>(ch));
            bool found = false;
            const uint16_t glyph = GlyphOfCode(cmap, ch, found);
            const uint16_t expected = selected->GlyphIndex(ch);
            // A code missing from the parser's (3, 1) subtable is compared as 0xFFFF.
            EXPECT_EQ(found ? glyph : 0xFFFF, expected);
            // The advance in 1/1000 em (truncated here, rounded by the services).
            if (found && glyph < p.GetAdvanceWidths().size()) {
                EXPECT_NEAR(p.GetAdvanceWidths()[glyph], selected->CharWidth(ch), 1);
            }
        }
        const uint16_t a = selected->GlyphIndex(U'A');
        if (!p.GetGlyphNames().empty()) {
            // The glyph that the services give for 'A' must carry the post name "A".
            EXPECT_EQ(p.GetGlyphNames()[a], "A");
        }
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "none of the TrueType test fonts is installed";
}

// Every prefix of the font and many single-byte corruptions: read without a
// fault (the sanitizers watch every access).
TEST(TrueTypeParser, DamagedFontsAreReadSafely)
{
    const std::string font = BuildFont(TestTables());
    // Every prefix from empty to the full font is parsed, and no prefix may yield more than the 4
    // built glyphs.
    for (size_t n = 0; n <= font.size(); ++n) {
        TPDFTrueTypeParser p;
        p.ParseFontString(font.substr(0, n));
        EXPECT_LE(p.GetGlyphs().size(), 4u);
    }
    // A fixed seed makes every damaged font reproducible. Each of 3000 rounds overwrites 3 random
    // bytes and passes if parsing returns.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = font;
        for (int k = 0; k < 3; ++k)
            damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        TPDFTrueTypeParser p;
        p.ParseFontString(damaged);
    }
}

// Hostile counts: 65535 glyphs that all share one glyph claiming 65536
// points, and a cmap whose 16383 segments each cover almost every code.
TEST(TrueTypeParser, HostileCountsStayBounded)
{
    auto tables = TestTables();
    // maxp claims 65535 glyphs.
    tables["maxp"] = U32(0x00005000) + U16(0xFFFF);
    // One contour whose end point index 65535 claims 65536 points. The flags that follow have
    // repeat counts and the "same coordinate" bits, so no coordinate bytes are needed.
    std::string glyph = U16(1) + U16(0) + U16(0) + U16(0) + U16(0) + U16(0xFFFF) + U16(0);
    for (int i = 0; i < 256; ++i)
        glyph += std::string(1, static_cast<char>(0x08 | 0x01 | 0x10 | 0x20)) + I8(-1);  // 257 points each, no coordinates
    tables["glyf"] = glyph;
    std::string loca;
    for (uint32_t i = 0; i <= 0xFFFF; ++i)
        loca += U32(i % 2 ? static_cast<uint32_t>(glyph.size()) : 0);
    tables["loca"] = loca;
    std::vector<std::array<int, 4>> segments(16382, {0, 0xFFFE, 0, 0});
    segments.push_back({0xFFFF, 0xFFFF, 1, 0});
    // One (3, 1) encoding record whose subtable starts at byte 12: the 4-byte cmap header plus one
    // 8-byte record.
    std::string cmap = U16(0) + U16(1) + U16(3) + U16(1) + U32(12) + Format4(segments, {});
    tables["cmap"] = cmap;

    const double started = klemmo::test::ProcessCpuSeconds();
    TPDFTrueTypeParser p;
    p.ParseFontString(BuildFont(tables));
    // The whole parse must stay within 60 seconds of process CPU time.
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - started, 60.0);
    int64_t points = 0;
    for (const auto& g : p.GetGlyphs())
        points += static_cast<int64_t>(g.Points.size() + g.EndPoints.size() + g.Components.size());
    // Some outline data must still be read, but its total must stay within
    // kMaxTrueTypeOutlineItems.
    EXPECT_GT(points, 0);
    EXPECT_LE(points, kMaxTrueTypeOutlineItems);
    ASSERT_EQ(p.GetCmapSubtables().size(), 1u);
    // The code-to-glyph pairs kept from the 16383 segments must stay within kMaxTrueTypeCmapPairs.
    EXPECT_LE(static_cast<int64_t>(p.GetCmapSubtables()[0].Codes.size()), kMaxTrueTypeCmapPairs);
}
