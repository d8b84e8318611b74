// Standard fonts: the built-in tables against the published metrics and the
// PDF standard's Latin character set, the widths by encoding, the font
// dictionary, the character maps, font numbers outside the tables, the width
// lookup, the font collection and the document's standard fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryTypes.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;

namespace {

// Searches LatinCharacterSet in order for an exact, case-sensitive name match. It returns a
// pointer into the table, or nullptr when no row matches, so callers assert on the result before
// reading it.
const TPDFLatinGlyph* FindGlyph(const std::string& Name)
{
    for (const auto& g : LatinCharacterSet)
        if (Name == g.Name)
            return &g;
    return nullptr;
}

// The width rows of LatinGlyphWidths run parallel to LatinCharacterSet, so the index found by name
// is also the column. The row is FontNumber minus 1: font 5 (Helvetica) reads row 4. Callers pass
// only 1 to 12, the Latin fonts, and get -1 when the name is not in the set.
int32_t GlyphWidth(int32_t FontNumber, const std::string& Name)
{
    for (size_t i = 0; i < LatinCharacterSet.size(); ++i)
        if (Name == LatinCharacterSet[i].Name)
            return LatinGlyphWidths[static_cast<size_t>(FontNumber - 1)][i];
    return -1;
}

// The bytes the font's character map gives for a Unicode character (every
// mapping of it, in map order); empty when it has none.
std::vector<TVPLByteArray> Encode(const TPDFFont& Font, uint16_t Unicode)
{
    std::vector<TVPLByteArray> result;
    // Every section of the map is walked, and each position whose Unicode matches contributes its
    // target bytes. A character reachable from two codes yields two entries in section order; for
    // example, Euro placed at 65 by Differences also keeps its WinAnsi 128.
    const TSorvikPDFLibraryCMap* map = Font.GetCharacterMap();
    for (int32_t s = 0; s < map->SectionCount(); ++s) {
        const TSorvikPDFLibraryCMapSection* section = map->Section(s);
        for (int32_t i = 0; i < section->Count(); ++i)
            if (section->Codes[static_cast<size_t>(i)] == Unicode)
                result.push_back(section->TargetAt(i));
    }
    return result;
}

// Builds the expected Encode result for a character with exactly one single-byte mapping.
std::vector<TVPLByteArray> OneByte(uint8_t Code)
{
    return {TVPLByteArray{Code}};
}

// A structure whose registration hands out numbers from 10 on, as a document would.
struct RegisteringStructure {
    TPDFStructure Structure;
    std::vector<TPDFObject*> Registered;
    RegisteringStructure()
    {
        // Each registered object is recorded, and its number is 9 plus the count so far: the first
        // object gets 10 and the second 11. The generation is always 0. This lets the tests check
        // both what was registered and the reference that comes back.
        Structure.OnRegisterObject = [this](rtl::TObject*, int32_t& Number, int32_t& Generation, TPDFObject* Obj) {
            Registered.push_back(Obj);
            Number = 9 + static_cast<int32_t>(Registered.size());
            Generation = 0;
        };
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Built-in tables

TEST(FontTables, LatinCharacterSetRowsAndOrder)
{
    // The std, mac, win and pdf fields are the codes in StandardEncoding, MacRomanEncoding,
    // WinAnsiEncoding and PDFDocEncoding, with -1 where the glyph has no code in that encoding.
    struct Row {
        const char* name;
        int std, mac, win, pdf;
        uint16_t unicode;
    };
    // Rows of the standard's Latin character set, including the glyphs whose
    // codes differ most between the encodings.
    const Row rows[] = {
        {"A", 65, 65, 65, 65, 0x0041},          {"AE", 225, 174, 198, 198, 0x00C6},
        {"Aacute", -1, 231, 193, 193, 0x00C1},  {"dieresis", 200, 172, 168, 168, 0x00A8},
        {"zero", 48, 48, 48, 48, 0x0030},       {"Euro", -1, -1, 128, 160, 0x20AC},
        {"currency", 168, 219, 164, 164, 0x00A4}, {"quotesingle", 169, 39, 39, 39, 0x0027},
        {"quoteright", 39, 213, 146, 144, 0x2019}, {"minus", -1, -1, -1, 138, 0x2212},
        {"Zcaron", -1, -1, 142, 153, 0x017D},   {"bullet", 183, 165, 149, 128, 0x2022},
        {"fi", 174, 222, -1, 147, 0xFB01},      {"mu", -1, 181, 181, 181, 0x00B5},
    };
    // The glyph must be found before its fields are compared, hence ASSERT rather than EXPECT.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TPDFLatinGlyph* g = FindGlyph(r.name);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->StandardCode, r.std);
        EXPECT_EQ(g->MacRomanCode, r.mac);
        EXPECT_EQ(g->WinAnsiCode, r.win);
        EXPECT_EQ(g->PDFDocCode, r.pdf);
        EXPECT_EQ(g->Unicode, r.unicode);
    }
    // Alphabetical (byte) order, no duplicates, and no code used twice
    // within one encoding.
    for (size_t i = 1; i < LatinCharacterSet.size(); ++i)
        EXPECT_LT(std::string(LatinCharacterSet[i - 1].Name), std::string(LatinCharacterSet[i].Name));
    // e picks the encoding in the same order as the Row fields. Negative codes are skipped because
    // -1 marks a missing code and may repeat freely.
    for (int e = 0; e < 4; ++e) {
        std::set<int> seen;
        for (const auto& g : LatinCharacterSet) {
            const int code = e == 0 ? g.StandardCode : e == 1 ? g.MacRomanCode : e == 2 ? g.WinAnsiCode : g.PDFDocCode;
            if (code >= 0) {
                EXPECT_TRUE(seen.insert(code).second) << "encoding " << e << " code " << code;
            }
        }
    }
    // The Unicode values agree with the library's glyph-name table.
    for (const auto& g : LatinCharacterSet)
        EXPECT_EQ(GlyphNameToUnicode(g.Name), g.Unicode) << g.Name;
}

TEST(FontTables, LatinWidthsEqualThePublishedMetrics)
{
    // "A" under fonts 1..12, "mu" under the four Times fonts.
    const int32_t a[12] = {600, 600, 600, 600, 667, 722, 722, 667, 722, 722, 611, 667};
    // The fonts are numbered 1 to 4 for Courier, 5 to 8 for Helvetica and 9 to 12 for Times, each
    // in the same style order, so a[4] is Helvetica's "A".
    for (int32_t f = 1; f <= 12; ++f)
        EXPECT_EQ(GlyphWidth(f, "A"), a[f - 1]) << "font " << f;
    EXPECT_EQ(GlyphWidth(9, "mu"), 500);
    EXPECT_EQ(GlyphWidth(10, "mu"), 556);
    EXPECT_EQ(GlyphWidth(11, "mu"), 500);
    EXPECT_EQ(GlyphWidth(12, "mu"), 576);
    EXPECT_EQ(GlyphWidth(9, "a"), 444);
    EXPECT_EQ(GlyphWidth(5, "space"), 278);
    EXPECT_EQ(GlyphWidth(6, "AE"), 1000);
    EXPECT_EQ(GlyphWidth(10, "W"), 1000);
    // Courier is fixed pitch: every glyph of the four styles is 600 wide.
    for (int32_t f = 1; f <= 4; ++f)
        for (size_t i = 0; i < LatinCharacterSet.size(); ++i)
            EXPECT_EQ(LatinGlyphWidths[static_cast<size_t>(f - 1)][i], 600) << f << " " << LatinCharacterSet[i].Name;
}

TEST(FontTables, SymbolAndDingbatsTables)
{
    // Both tables start at code 24: code 32 reads index 8 and code 255 the last one. Codes with no
    // glyph, such as 24, 31 and 255 here, hold 0.
    auto at = [](const std::array<int16_t, kSymbolCodeCount>& t, int code) { return t[static_cast<size_t>(code - 24)]; };
    EXPECT_EQ(at(SymbolCodeWidths, 32), 250);
    EXPECT_EQ(at(SymbolCodeWidths, 65), 722);
    EXPECT_EQ(at(SymbolCodeWidths, 160), 750);   // Euro
    EXPECT_EQ(at(ZapfDingbatsCodeWidths, 32), 278);
    EXPECT_EQ(at(ZapfDingbatsCodeWidths, 33), 974);
    for (int code : {24, 31, 255}) {
        EXPECT_EQ(at(SymbolCodeWidths, code), 0);
        EXPECT_EQ(at(ZapfDingbatsCodeWidths, code), 0);
    }
    // These are Symbol codes paired with their Unicode values; each is looked up by a linear
    // search on Code.
    const std::pair<int, uint16_t> pairs[] = {{65, 0x0391}, {67, 0x03A7}, {68, 0x2206}, {160, 0x20AC}};
    for (const auto& pair : pairs) {
        const int code = pair.first;
        const uint16_t unicode = pair.second;
        auto it = std::find_if(SymbolUnicodePairs.begin(), SymbolUnicodePairs.end(),
                               [&](const TPDFSymbolUnicodePair& p) { return p.Code == code; });
        ASSERT_NE(it, SymbolUnicodePairs.end()) << code;
        EXPECT_EQ(it->Unicode, unicode) << code;
    }
    // Every Symbol code with a mapping has a width, and no code maps twice.
    std::set<int> codes;
    // Checking that each mapped code has a positive width ties the pair list to the width table. A
    // code listed twice would make its Unicode ambiguous.
    for (const auto& p : SymbolUnicodePairs) {
        EXPECT_TRUE(codes.insert(p.Code).second) << p.Code;
        EXPECT_GT(at(SymbolCodeWidths, p.Code), 0) << p.Code;
    }
}

// ---------------------------------------------------------------------------
// Widths by encoding

TEST(FontWidths, LatinFontUnderEachEncoding)
{
    TWidthsArray w;
    // TWidthsArray is indexed from code 24, and its 232 entries cover codes 24 to 255, so code(c)
    // reads w[c - 24].
    auto code = [&](int c) { return w[static_cast<size_t>(c - 24)]; };

    // Font 5 is Helvetica. The same glyph moves between codes by encoding: Euro sits at 128 here
    // but at 160 under PDFDocEncoding.
    StandardFontWidths(peWinAnsiEncoding, w, 5);   // Helvetica
    ASSERT_EQ(w.size(), 232u);
    EXPECT_EQ(code(65), 667);
    EXPECT_EQ(code(32), 278);
    EXPECT_EQ(code(160), 278);    // the second space
    EXPECT_EQ(code(24), 0);       // no glyph
    EXPECT_EQ(code(128), 556);    // Euro
    EXPECT_EQ(code(173), 0);      // no glyph of the set at the soft hyphen
    EXPECT_EQ(code(255), 500);    // ydieresis

    // The call overwrites w for the same font under MacRoman, where code 128 is Adieresis rather
    // than Euro.
    StandardFontWidths(peMacRomanEncoding, w, 5);
    EXPECT_EQ(code(202), 278);    // the second space
    EXPECT_EQ(code(128), 667);    // Adieresis
    EXPECT_EQ(code(219), 556);    // currency

    // StandardEncoding has no second space, so code 160 is 0 for Times-Roman.
    StandardFontWidths(peStandardEncoding, w, 9);  // Times-Roman
    EXPECT_EQ(code(225), 889);    // AE
    EXPECT_EQ(code(160), 0);      // no second space here
    EXPECT_EQ(code(97), 444);

    // PDFDocEncoding gives code 24 a glyph (breve), so the first slot of the array is not always
    // empty.
    StandardFontWidths(pePDFDocEncoding, w, 5);
    EXPECT_EQ(code(160), 556);    // Euro
    EXPECT_EQ(code(24), 333);     // breve

    // Symbol and ZapfDingbats take their own tables whatever the encoding.
    StandardFontWidths(peWinAnsiEncoding, w, 13);
    // Font 13 reads the Symbol table, which has no glyph at codes 24 or 255 under any encoding.
    EXPECT_EQ(code(65), 722);
    EXPECT_EQ(code(24), 0);
    EXPECT_EQ(code(255), 0);
    StandardFontWidths(peStandardEncoding, w, 14);
    EXPECT_EQ(code(33), 974);
}

TEST(FontWidths, NumbersOutsideTheTablesGiveZerosInsteadOfReadingBeyondThem)
{
    // Every number outside 1 to 14 must give all zeros at the full length. w starts with leftover
    // content, so the test shows it is replaced rather than left as it was. SymbolFontWidths uses
    // 223 entries, one for each code from 32 to 254.
    for (int32_t number : {0, -1, 15, 1000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(number);
        TWidthsArray w{7};
        StandardFontWidths(peWinAnsiEncoding, w, number);
        EXPECT_EQ(w, TWidthsArray(232, 0));
        TPDFFont::SymbolFontWidths(w, number);
        EXPECT_EQ(w, TWidthsArray(223, 0));
    }
    // An unknown encoding matches no glyph.
    TWidthsArray w;
    // 9 stands for an encoding no glyph row carries, so every slot stays 0.
    StandardFontWidths(9, w, 5);
    EXPECT_EQ(w, TWidthsArray(232, 0));
    // A Latin font number is not a symbol font.
    TPDFFont::SymbolFontWidths(w, 5);
    EXPECT_EQ(w, TWidthsArray(223, 0));
}

TEST(FontWidths, SymbolFontWidthsCoverCodes32To254)
{
    TWidthsArray w;
    // Here index 0 is code 32, so code c is at w[c - 32], and the last index, 222, is code 254.
    TPDFFont::SymbolFontWidths(w, 13);
    ASSERT_EQ(w.size(), 223u);
    EXPECT_EQ(w[0], 250);
    EXPECT_EQ(w[65 - 32], 722);
    TPDFFont::SymbolFontWidths(w, 14);
    EXPECT_EQ(w[0], 278);
    EXPECT_EQ(w[1], 974);
    EXPECT_EQ(w[254 - 32], 918);
}

// ---------------------------------------------------------------------------
// Standard fonts

TEST(StandardFont, HelveticaDictionaryWidthsMetricsAndRegistration)
{
    // Registration makes the font dictionary object 10, which the reference checks below rely on.
    RegisteringStructure rs;
    // The resource name given at construction is kept unchanged as GetResourceName.
    TPDFFont font(&rs.Structure, "VelqoPDFFabcdef01");
    EXPECT_EQ(font.GetFontKind(), fkNew);
    ASSERT_TRUE(font.MakeStandardFont("Helvetica", 5));

    TPDFDictionary* dict = font.GetFontDictionary();
    ASSERT_NE(dict, nullptr);
    std::string text;
    // The serialized text must match exactly, so the keys must be written in insertion order with
    // a newline after each.
    dict->WriteToString(text);
    // Key order and values as readers expect; no /FirstChar, /Widths or /FontDescriptor.
    EXPECT_EQ(text, "<<\n/Type /Font\n/Subtype /Type1\n/BaseFont /Helvetica\n/Encoding /WinAnsiEncoding\n>>\n");

    // Only the dictionary is registered, since no width array or descriptor object is written for
    // a standard font.
    ASSERT_EQ(rs.Registered.size(), 1u);
    EXPECT_EQ(rs.Registered[0], dict);
    ASSERT_NE(font.GetReference(), nullptr);
    EXPECT_EQ(font.GetReference()->GetRefObjectNumber(), 10);
    EXPECT_EQ(font.GetReference()->GetRefGeneration(), 0);
    EXPECT_EQ(font.GetFontKind(), fkStandard);
    EXPECT_EQ(font.GetBaseFontName(), "Helvetica");
    EXPECT_EQ(font.GetResourceName(), "VelqoPDFFabcdef01");

    // The code range 24 to 255 matches the width array. GetCodeWidth returns 0 for codes without a
    // glyph and for codes outside the range alike.
    EXPECT_EQ(font.GetFirstCode(), 24);
    EXPECT_EQ(font.GetLastCode(), 255);
    EXPECT_EQ(font.GetCodeWidth(65), 667);
    EXPECT_EQ(font.GetCodeWidth(160), font.GetCodeWidth(32));
    EXPECT_EQ(font.GetCodeWidth(32), 278);
    EXPECT_EQ(font.GetCodeWidth(24), 0);
    EXPECT_EQ(font.GetCodeWidth(23), 0);    // outside the range
    EXPECT_EQ(font.GetCodeWidth(256), 0);

    // Box and ascent values are in units of 1000 per em; they are Helvetica's font bounding box
    // and ascender/descender.
    EXPECT_EQ(font.GetUnitsPerEm(), 1000);
    EXPECT_EQ(font.GetBoxLeft(), -166);
    EXPECT_EQ(font.GetBoxBottom(), -225);
    EXPECT_EQ(font.GetBoxRight(), 1000);
    EXPECT_EQ(font.GetBoxTop(), 931);
    EXPECT_EQ(font.GetAscent(), 718);
    EXPECT_EQ(font.GetDescent(), -207);
}

TEST(StandardFont, MetricsOfTheOtherFamilies)
{
    struct Row {
        int32_t number;
        const char* name;
        int32_t left, bottom, right, top, ascent, descent;
    };
    // Symbol and ZapfDingbats are expected to report the same box and ascent values.
    const Row rows[] = {
        {1, "Courier", -28, -250, 628, 805, 629, -157},
        {9, "Times-Roman", -168, -218, 1000, 898, 683, -217},
        {13, "Symbol", -180, -293, 1090, 1010, 699, -205},
        {14, "ZapfDingbats", -180, -293, 1090, 1010, 699, -205},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The structure has no registration callback, so only the metrics are under test here.
        TPDFStructure s;
        TPDFFont font(&s, "VelqoPDFF00000000");
        ASSERT_TRUE(font.MakeStandardFont(r.name, r.number));
        EXPECT_EQ(font.GetBoxLeft(), r.left);
        EXPECT_EQ(font.GetBoxBottom(), r.bottom);
        EXPECT_EQ(font.GetBoxRight(), r.right);
        EXPECT_EQ(font.GetBoxTop(), r.top);
        EXPECT_EQ(font.GetAscent(), r.ascent);
        EXPECT_EQ(font.GetDescent(), r.descent);
    }
}

TEST(StandardFont, WithoutRegistrationTheReferenceIsZeroZero)
{
    // Without OnRegisterObject, nothing assigns a number: the reference is 0 0 and the dictionary
    // stays direct.
    TPDFStructure s;
    TPDFFont font(&s, "VelqoPDFF00000001");
    ASSERT_TRUE(font.MakeStandardFont("Times-Roman", 9));
    ASSERT_NE(font.GetReference(), nullptr);
    EXPECT_EQ(font.GetReference()->GetRefObjectNumber(), 0);
    EXPECT_EQ(font.GetReference()->GetRefGeneration(), 0);
    EXPECT_EQ(font.GetFontKind(), fkStandard);
    EXPECT_FALSE(font.GetFontDictionary()->IsIndirect());
    EXPECT_EQ(font.GetCodeWidth('a'), 444);
}

TEST(StandardFont, SymbolAndZapfDingbats)
{
    TPDFStructure s;
    TPDFFont symbol(&s, "VelqoPDFF00000002");
    ASSERT_TRUE(symbol.MakeStandardFont("Symbol", 13));
    std::string text;
    symbol.GetFontDictionary()->WriteToString(text);
    // The Symbol dictionary has no /Encoding key, since the font uses its own built-in code table.
    EXPECT_EQ(text, "<<\n/Type /Font\n/Subtype /Type1\n/BaseFont /Symbol\n>>\n");
    EXPECT_EQ(symbol.GetFirstCode(), 32);
    EXPECT_EQ(symbol.GetLastCode(), 254);
    EXPECT_EQ(symbol.GetCodeWidth(65), 722);
    EXPECT_EQ(Encode(symbol, 0x0391), OneByte(0x41));   // Alpha
    EXPECT_EQ(Encode(symbol, 0x2206), OneByte(0x44));   // Delta
    EXPECT_EQ(Encode(symbol, 0x20AC), OneByte(0xA0));
    EXPECT_TRUE(Encode(symbol, 0x0041).empty());        // no Latin A in Symbol
    ASSERT_EQ(symbol.GetCharacterMap()->CodespaceRanges().size(), 1u);
    // A single codespace range from 32 to 254 matches Symbol's width range.
    EXPECT_EQ(symbol.GetCharacterMap()->CodespaceRanges()[0], (std::pair<int32_t, int32_t>{32, 254}));

    TPDFFont dingbats(&s, "VelqoPDFF00000003");
    // The map of ZapfDingbats is the identity for the codes checked, and has no entry for 0x1F or
    // 0xFF.
    ASSERT_TRUE(dingbats.MakeStandardFont("ZapfDingbats", 14));
    EXPECT_EQ(dingbats.GetFontDictionary()->IndexOfKey("Encoding"), -1);
    EXPECT_EQ(dingbats.GetCodeWidth(33), 974);
    EXPECT_EQ(Encode(dingbats, 0x0041), OneByte(0x41));  // identity
    EXPECT_EQ(Encode(dingbats, 0x00FE), OneByte(0xFE));
    EXPECT_TRUE(Encode(dingbats, 0x00FF).empty());
    EXPECT_TRUE(Encode(dingbats, 0x001F).empty());
}

TEST(StandardFont, LatinCharacterMapIsWinAnsi)
{
    TPDFStructure s;
    TPDFFont font(&s, "VelqoPDFF00000004");
    // Latin standard fonts, Courier included, get the WinAnsi map. A character with no WinAnsi
    // code, such as minus, gets no bytes.
    ASSERT_TRUE(font.MakeStandardFont("Courier", 1));
    EXPECT_EQ(Encode(font, 0x00C4), OneByte(0xC4));
    EXPECT_EQ(Encode(font, 0x20AC), OneByte(0x80));
    EXPECT_EQ(Encode(font, 0x0041), OneByte(0x41));
    EXPECT_EQ(Encode(font, 0x2019), OneByte(0x92));
    EXPECT_TRUE(Encode(font, 0x2212).empty());   // minus has no WinAnsi code
    EXPECT_EQ(font.GetCodeWidth(0x80), 600);
    ASSERT_EQ(font.GetCharacterMap()->CodespaceRanges().size(), 1u);
    // Latin fonts cover 32 to 255 in their codespace, one code further than Symbol.
    EXPECT_EQ(font.GetCharacterMap()->CodespaceRanges()[0], (std::pair<int32_t, int32_t>{32, 255}));
}

TEST(StandardFont, FontNumbersOutsideOneToFourteenAreRefused)
{
    // A refused number must leave the font exactly as constructed: fkNew, no dictionary, no
    // reference, no widths, and no object added to the structure.
    for (int32_t number : {0, -5, 15, INT32_MAX}) {
        SCOPED_TRACE(number);
        RegisteringStructure rs;
        const int32_t before = rs.Structure.ObjectCount();
        TPDFFont font(&rs.Structure, "VelqoPDFF00000005");
        EXPECT_FALSE(font.MakeStandardFont("Helvetica", number));
        EXPECT_EQ(font.GetFontKind(), fkNew);
        EXPECT_EQ(font.GetFontDictionary(), nullptr);
        EXPECT_EQ(font.GetReference(), nullptr);
        EXPECT_TRUE(font.GetBaseFontName().empty());
        EXPECT_TRUE(font.GetWidths().empty());
        EXPECT_TRUE(rs.Registered.empty());
        EXPECT_EQ(rs.Structure.ObjectCount(), before);
    }
}

TEST(StandardFont, RefreshAndMarkingDoNothingForStandardFonts)
{
    // Standard fonts are not subset, so marking characters and refreshing must neither add objects
    // nor record used characters.
    RegisteringStructure rs;
    TPDFFont font(&rs.Structure, "VelqoPDFF00000006");
    ASSERT_TRUE(font.MakeStandardFont("Helvetica", 5));
    const int32_t objects = rs.Structure.ObjectCount();
    font.MarkCharsUsed(u"Hello", true);
    font.RefreshSubset(true);
    font.RefreshSubset(false);
    EXPECT_FALSE(font.HasNewCharacters());
    EXPECT_FALSE(font.IsCharUsed(u'H'));
    EXPECT_EQ(rs.Structure.ObjectCount(), objects);
    EXPECT_EQ(rs.Registered.size(), 1u);
    EXPECT_EQ(font.GetFontKind(), fkStandard);
}

// ---------------------------------------------------------------------------
// Character maps of simple fonts

TEST(EncodingMap, MacRomanAndDifferences)
{
    TPDFStructure s;
    TPDFFont font(&s, "VelqoPDFF00000007");
    // BuildEncodingMap takes the name of a base encoding and an optional Differences array;
    // nullptr means the base encoding alone.
    font.BuildEncodingMap("MacRomanEncoding", nullptr);
    EXPECT_EQ(Encode(font, 0x00C4), OneByte(0x80));
    EXPECT_EQ(Encode(font, 0x00A4), OneByte(0xDB));   // currency
    EXPECT_TRUE(Encode(font, 0x20AC).empty());

    // [32 /space /exclam 65 /A] on WinAnsi.
    TPDFArray* diff = s.NewArrayOf({s.NewNumeric(32), s.NewName("space"), s.NewName("exclam"), s.NewNumeric(65),
                                    s.NewName("A")});
    // Each call rebuilds the map from the named base, so nothing is left over from the earlier
    // MacRoman map.
    font.BuildEncodingMap("WinAnsiEncoding", diff);
    EXPECT_EQ(Encode(font, 0x0021), OneByte(33));
    EXPECT_EQ(Encode(font, 0x0041), OneByte(65));
    EXPECT_EQ(Encode(font, 0x00C4), OneByte(0xC4));   // the map was rebuilt on WinAnsi

    // Differences that move a glyph: "Euro" at 65 replaces A there.
    TPDFArray* moved = s.NewArrayOf({s.NewNumeric(65), s.NewName("Euro"), s.NewName("A")});
    // In a Differences array a number sets the current code, and each name after it takes the next
    // code: Euro goes to 65 and A to 66. A loses 65, while Euro keeps its base code 128 as well.
    font.BuildEncodingMap("WinAnsiEncoding", moved);
    std::vector<TVPLByteArray> euro = Encode(font, 0x20AC);
    EXPECT_EQ(euro, (std::vector<TVPLByteArray>{{65}, {128}}));
    EXPECT_EQ(Encode(font, 0x0041), OneByte(66));
}

TEST(EncodingMap, DifferencesFromAFileCannotReachOutsideTheTable)
{
    TPDFStructure s;
    TPDFFont font(&s, "VelqoPDFF00000008");
    // Codes below 0, above 255 and at the end of the 32-bit range, names
    // running on past 255, unknown names and items of other kinds.
    TPDFArray* diff = s.NewArrayOf({s.NewNumeric(-3), s.NewName("A"), s.NewName("B"), s.NewName("C"),
                                    s.NewNumeric(254), s.NewName("D"), s.NewName("E"), s.NewName("F"),
                                    s.NewNumeric(2147483647.0), s.NewName("G"), s.NewName("H"),
                                    s.NewNumeric(1e300), s.NewName("I"), s.NewNumeric(5), s.NewString("x", smLiteral),
                                    s.NewName("notAGlyphName"), s.NewNull(), s.NewName("J")});
    font.BuildEncodingMap("WinAnsiEncoding", diff);
    EXPECT_EQ(Encode(font, 'A'), OneByte(65));   // untouched: -3..-1 were ignored
    EXPECT_EQ(Encode(font, 'C'), OneByte(67));
    EXPECT_EQ(Encode(font, 'I'), (std::vector<TVPLByteArray>{{0}, {73}}));   // 1e300 reads as 0
    EXPECT_EQ(Encode(font, 'D'), (std::vector<TVPLByteArray>{{68}, {254}}));
    EXPECT_EQ(Encode(font, 'E'), (std::vector<TVPLByteArray>{{69}, {255}}));
    EXPECT_EQ(Encode(font, 'F'), OneByte(70));   // 256 ignored
    EXPECT_EQ(Encode(font, 'G'), OneByte(71));
    EXPECT_EQ(Encode(font, 'J'), (std::vector<TVPLByteArray>{{6}, {74}}));
    ASSERT_EQ(font.GetCharacterMap()->CodespaceRanges().size(), 1u);
    // Once Differences reach code 0, the codespace spans the full byte range, 0 to 255.
    EXPECT_EQ(font.GetCharacterMap()->CodespaceRanges()[0], (std::pair<int32_t, int32_t>{0, 255}));
}

// ---------------------------------------------------------------------------
// Width lookup

TEST(WidthLookup, GrowsBothArraysInBlocksOf1024)
{
    TVelqoPDFWidthLookup lookup;
    EXPECT_EQ(lookup.Count(), 0);
    EXPECT_EQ(lookup.Capacity(), 0);
    // Exactly 1024 additions fill the first block; the 1025th addition grows capacity by one more
    // block, to 2048.
    for (int32_t i = 0; i < 1024; ++i)
        lookup.Add(static_cast<uint16_t>(i), 500 + i);
    EXPECT_EQ(lookup.Capacity(), 1024);
    lookup.Add(0xFFFF, 7);
    EXPECT_EQ(lookup.Count(), 1025);
    EXPECT_EQ(lookup.Capacity(), 2048);
    EXPECT_EQ(lookup.CodeAt(1023), 1023);
    EXPECT_EQ(lookup.WidthAt(1023), 1523);
    EXPECT_EQ(lookup.CodeAt(1024), 0xFFFF);
    EXPECT_EQ(lookup.WidthAt(1024), 7);
    // Indexes past Count or below 0 read as 0 rather than failing. Add does not keep the entries
    // ordered, so IsSorted is false.
    EXPECT_EQ(lookup.WidthAt(1025), 0);
    EXPECT_EQ(lookup.WidthAt(-1), 0);
    EXPECT_FALSE(lookup.IsSorted());
}

// ---------------------------------------------------------------------------
// Font collection

namespace {
// Each destruction increments the shared counter, so the test can count how many objects the
// collection deleted.
struct Counted : rtl::TObject {
    explicit Counted(int& Counter) : FCounter(Counter) {}
    ~Counted() override { ++FCounter; }
    int& FCounter;
};
}  // namespace

TEST(FontCollection, FreesWhatItOwnsAndRemovesInstalledFiles)
{
    int freed = 0;
    klemmo::test::TempDir dir;
    const std::string fontFile = dir.file("temporary-font.ttf");
    klemmo::test::WriteFile(fontFile, "not really a font");
    Counted notOwned(freed);
    {
        // The collection is destroyed at the end of this block. The first record owns its objects
        // 0 to 2 but not notOwned, and the second owns its fourth object because OwnsFourth is
        // set, giving 4 frees. With installing switched on, the listed file is also removed.
        TPDFFontCollection collection;
        EXPECT_FALSE(collection.GetInstallFonts());
        collection.SetInstallFonts(true);
        auto* record = new TPDFFontCollectionData;
        for (int i = 0; i < 3; ++i)
            record->Objects[static_cast<size_t>(i)] = new Counted(freed);
        record->Objects[3] = &notOwned;   // the record does not own its fourth object
        collection.AddData(record);
        auto* owning = new TPDFFontCollectionData;
        owning->Objects[3] = new Counted(freed);
        owning->OwnsFourth = true;
        collection.AddData(owning);
        collection.AddCMap(new TSorvikPDFLibraryCMap);
        EXPECT_EQ(collection.CMapCount(), 1);
        EXPECT_EQ(collection.DataCount(), 2);
        collection.GetInstalledFiles()->Add(fontFile);
    }
    EXPECT_EQ(freed, 4);
    EXPECT_FALSE(std::filesystem::exists(fontFile));
}

// ---------------------------------------------------------------------------
// The document's standard fonts

TEST(DocumentFonts, AddStandardFontNamesRegistersAndKeepsTheFont)
{
    TPDFDocument doc;
    // MakeBlankDocument returns 1 on success.
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    const char* names[14] = {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
                             "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
                             "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
                             "Symbol", "ZapfDingbats"};
    std::set<std::string> resourceNames;
    // The font index runs 0 to 13 in the names order; the font number passed to MakeStandardFont
    // is the index plus 1.
    for (int32_t index = 0; index < 14; ++index) {
        SCOPED_TRACE(index);
        TPDFFont* font = doc.AddStandardFont(index);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(doc.FontCount(), index + 1);
        EXPECT_EQ(doc.FontAt(index), font);
        EXPECT_TRUE(doc.OwnsFont(font));
        EXPECT_EQ(font->GetBaseFontName(), names[index]);
        EXPECT_EQ(font->GetFontKind(), fkStandard);
        // "VelqoPDFF" and an 8-character tag, different for every font.
        const std::string& name = font->GetResourceName();
        // The 17 characters are the 9 of "VelqoPDFF" plus an 8-character tag.
        ASSERT_EQ(name.size(), 17u);
        EXPECT_EQ(name.substr(0, 9), "VelqoPDFF");
        EXPECT_TRUE(resourceNames.insert(name).second);
        // The dictionary is one of the document's indirect objects.
        const int32_t number = font->GetReference()->GetRefObjectNumber();
        ASSERT_GT(number, 0);
        // The reference number must lead back to a document entry whose value is this very
        // dictionary.
        TPDFIndObj* entry = doc.FindIndirectObject(number);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetValue(), font->GetFontDictionary());
    }
    EXPECT_EQ(doc.FontAt(4)->GetCodeWidth('A'), 667);
    EXPECT_EQ(doc.FontAt(8)->GetCodeWidth('a'), 444);
}

TEST(DocumentFonts, AnIndexOutsideTheFourteenFontsIsRefused)
{
    TPDFDocument doc;
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    // The count taken before lets the test show that refused indices create no objects at all.
    const int32_t objects = doc.ObjectCount();
    for (int32_t index : {-1, 14, 15, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(doc.AddStandardFont(index), nullptr);
    }
    EXPECT_EQ(doc.FontCount(), 0);
    EXPECT_EQ(doc.ObjectCount(), objects);
    EXPECT_EQ(doc.FontAt(0), nullptr);
}

TEST(DocumentFonts, WrittenFontDictionariesReadBackWithQpdf)
{
    TPDFDocument doc;
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    // Index 4 is Helvetica and index 12 is Symbol.
    TPDFFont* helvetica = doc.AddStandardFont(4);
    TPDFFont* symbol = doc.AddStandardFont(12);
    ASSERT_NE(helvetica, nullptr);
    ASSERT_NE(symbol, nullptr);
    klemmo::test::TempDir dir;
    const std::string out = dir.file("fonts.pdf");
    ASSERT_TRUE(doc.WriteToFile(UTF8ToWide(out)));

    // qpdf's check must exit 0 on the written file, with its output shown if it fails.
    const klemmo::test::RunResult check = klemmo::test::QpdfCheck(out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    auto show = [&](TPDFFont* font) {
        const std::string number = std::to_string(font->GetReference()->GetRefObjectNumber());
        // qpdf prints the single object with the given number, so each font dictionary is read
        // back as a reader would see it.
        return klemmo::test::Run({"qpdf", "--show-object=" + number, out});
    };
    const klemmo::test::RunResult h = show(helvetica);
    EXPECT_EQ(h.exitCode, 0) << h.err;
    EXPECT_NE(h.out.find("/BaseFont /Helvetica"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("/Encoding /WinAnsiEncoding"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("/Subtype /Type1"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("/Type /Font"), std::string::npos) << h.out;
    const klemmo::test::RunResult s = show(symbol);
    EXPECT_EQ(s.exitCode, 0) << s.err;
    EXPECT_NE(s.out.find("/BaseFont /Symbol"), std::string::npos) << s.out;
    // The Symbol dictionary must be written without an /Encoding key.
    EXPECT_EQ(s.out.find("/Encoding"), std::string::npos) << s.out;
}
