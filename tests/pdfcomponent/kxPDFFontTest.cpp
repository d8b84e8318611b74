// Component fonts read from the installed fonts (fonts-liberation2,
// fonts-dejavu-core, fonts-urw-base35): base font names, widths, the glyph
// widths of every glyph, the ToUnicode map read back by a small CMap reader,
// and subsets checked table by table. Metrics are compared with the font
// layer's own values or with tolerances, never with one machine's numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "pdfcomponent/kxClasses.h"
#include "pdfcomponent/kxPDFFont.h"
#include "platform/fonts/FontServices.h"
#include "platform/graphics/Graphics.h"

namespace {

using namespace kx;

std::unique_ptr<graphics::TFont> NewFont(const std::string& Name, graphics::TFontStyles Style = 0,
                                         uint8_t Charset = graphics::DEFAULT_CHARSET, int32_t Size = 12) {
    auto F = std::make_unique<graphics::TFont>();
    F->SetName(Name);
    F->SetStyle(Style);
    F->SetCharset(Charset);
    F->SetSize(Size);
    return F;
}
#define MakeFont(...) (*NewFont(__VA_ARGS__))

uint32_t U32(const std::string& D, size_t Off) {
    return (uint32_t(uint8_t(D[Off])) << 24) | (uint32_t(uint8_t(D[Off + 1])) << 16) |
           (uint32_t(uint8_t(D[Off + 2])) << 8) | uint8_t(D[Off + 3]);
}
uint16_t U16(const std::string& D, size_t Off) { return uint16_t((uint8_t(D[Off]) << 8) | uint8_t(D[Off + 1])); }

struct TTable {
    uint32_t Checksum, Offset, Length;
};

// The table directory of a font program; fails the test on entries outside the data.
std::map<std::string, TTable> Directory(const std::string& Font) {
    std::map<std::string, TTable> Tables;
    const uint16_t N = U16(Font, 4);
    for (uint16_t I = 0; I < N; ++I) {
        const size_t E = 12 + 16 * size_t(I);
        TTable T{U32(Font, E + 4), U32(Font, E + 8), U32(Font, E + 12)};
        EXPECT_LE(uint64_t(T.Offset) + T.Length, Font.size()) << Font.substr(E, 4);
        Tables[Font.substr(E, 4)] = T;
    }
    return Tables;
}

std::string ReadAll(rtl::TStream& S) {
    std::string D(size_t(S.GetSize()), '\0');
    S.SetPosition(0);
    if (!D.empty()) S.Read(D.data(), int64_t(D.size()));
    return D;
}

// glyph -> UTF-16 unit of a ToUnicode CMap's bfchar and bfrange entries.
std::map<uint16_t, uint16_t> ReadToUnicode(const std::string& Text) {
    std::map<uint16_t, uint16_t> Map;
    std::smatch M;
    const std::regex Block(R"((\d+) begin(bfchar|bfrange)\r\n([\s\S]*?)end\2)");
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Block); It != std::sregex_iterator(); ++It) {
        const std::string Body = (*It)[3], Kind = (*It)[2];
        int Count = 0;
        const std::regex Row(Kind == "bfchar" ? R"(<([0-9A-F]{4})> <([0-9A-F]{4})>)"
                                              : R"(<([0-9A-F]{4})> <([0-9A-F]{4})> <([0-9A-F]{4})>)");
        for (auto R = std::sregex_iterator(Body.begin(), Body.end(), Row); R != std::sregex_iterator(); ++R, ++Count) {
            const uint16_t A = uint16_t(std::stoi((*R)[1], nullptr, 16)), B = uint16_t(std::stoi((*R)[2], nullptr, 16));
            if (Kind == "bfchar") {
                Map[A] = B;
            } else {
                EXPECT_EQ(A >> 8, B >> 8) << "a range varies only the last byte";
                const uint16_t C = uint16_t(std::stoi((*R)[3], nullptr, 16));
                for (uint32_t G = A; G <= B; ++G) Map[uint16_t(G)] = uint16_t(C + (G - A));
            }
        }
        EXPECT_EQ(Count, std::stoi((*It)[1]));
        EXPECT_LE(Count, 100);
    }
    return Map;
}

TEST(kxPDFFont, BaseFontNamesFollowTheKindOfFont) {
    struct Case {
        const char* Face;
        graphics::TFontStyles Style;
        const char* BaseFont;
        uint8_t Kind;
    };
    const Case Cases[] = {
        {"Helvetica", 0, "Helvetica", fkStandardFont},                      // a standard name stays
        {"Arial", graphics::fsBold, "Arial,Bold", fkEmbeddableTrueType},    // TrueType with its style
        {"Times New Roman", graphics::fsBold | graphics::fsItalic, "TimesNewRoman,BoldItalic",
         fkEmbeddableTrueType},
        // fonts that cannot be embedded as TrueType (CFF outlines): a fixed-pitch
        // one becomes Courier in its style; one of unknown family keeps its face
        {"Nimbus Mono PS", graphics::fsBold, "Courier-Bold", fkStandardFont},
        {"Nimbus Mono PS", graphics::fsBold | graphics::fsItalic, "Courier-BoldOblique", fkStandardFont},
        {"Nimbus Sans", 0, "Nimbus Sans", fkStandardFont},
    };
    for (const Case& C : Cases) {
        TkxPDFFont F(MakeFont(C.Face, C.Style), 0, false, false);
        EXPECT_EQ(F.BaseFont, C.BaseFont) << C.Face;
        EXPECT_EQ(F.FontInfo->Kind, C.Kind) << C.Face;
    }
}

TEST(kxPDFFont, FixedPitchStandardFontKeepsDefaultWidths) {
    TkxPDFFont F(MakeFont("Courier"), 0, false, false);
    ASSERT_EQ(F.FontInfo->Kind, fkStandardFont);
    ASSERT_TRUE(F.FontInfo->FixedPitch);
    for (int32_t W : F.FontInfo->Widths) EXPECT_EQ(W, 600);
    EXPECT_NEAR(F.FontInfo->MaxWidth, 600, 15);   // the space, in thousandths of the em
    EXPECT_EQ(F.FontInfo->Flags & 1, 1);
    EXPECT_FALSE(F.GlyphIds);
}

TEST(kxPDFFont, TrueTypeMetricsAndWidths) {
    TkxPDFFont F(MakeFont("Liberation Sans"), 0, true, false);
    ASSERT_EQ(F.FontInfo->Kind, fkEmbeddableTrueType);
    // Helvetica-compatible widths: space 278, "W" 944, "i" 222 thousandths.
    EXPECT_NEAR(F.FontInfo->GetWidth(' '), 278, 3);
    EXPECT_NEAR(F.FontInfo->GetWidth('W'), 944, 3);
    EXPECT_NEAR(F.FontInfo->GetWidth('i'), 222, 3);
    EXPECT_GT(F.FontInfo->Ascent, 700);
    EXPECT_LT(F.FontInfo->Descent, -150);
    EXPECT_EQ(F.FontInfo->Flags & 32, 32);
    ASSERT_TRUE(F.UsedChars);
}

// Glyphs after the last long horizontal metric take its advance width (a
// monospaced font lists only a few metrics for thousands of glyphs).
TEST(kxPDFFont, GlyphsBeyondTheLongMetricsGetTheLastAdvance) {
    const auto MonoFont = NewFont("DejaVu Sans Mono");
    const graphics::TFont& Mono = *MonoFont;
    TkxPDFFont F(Mono, 0, true, false);
    ASSERT_EQ(F.FontInfo->Kind, fkEmbeddableTrueType);
    auto Selected = TkxPDFFont::SelectFont(Mono);
    ASSERT_TRUE(Selected);
    ASSERT_TRUE(F.GlyphWidths);
    EXPECT_EQ(int32_t(F.GlyphWidths->size()), Selected->GlyphCount());
    std::string Hex;
    F.TextToGlyphCodes(u"\u0416z", 0, Hex);   // a Cyrillic letter lies far beyond the first metrics
    ASSERT_EQ(Hex.size(), 8u);
    for (int I = 0; I < 2; ++I) {
        const int G = std::stoi(Hex.substr(4 * I, 4), nullptr, 16);
        ASSERT_LT(G, int(F.GlyphWidths->size()));
        EXPECT_NEAR((*F.GlyphWidths)[G], 602, 2) << "glyph " << G;
    }
}

TEST(kxPDFFont, GlyphCodesRecordUsedCharactersButNotTheSpace) {
    TkxPDFFont F(MakeFont("Liberation Sans"), 0, true, false);
    std::string Hex;
    F.TextToGlyphCodes(u"", 0, Hex);
    EXPECT_EQ(Hex, "");
    F.TextToGlyphCodes(u"A A\U0001F600", 0, Hex);   // a character outside the map is dropped
    EXPECT_TRUE(std::regex_match(Hex, std::regex("[0-9A-F]{12}")));
    EXPECT_EQ(Hex.substr(0, 4), Hex.substr(8, 4));
    EXPECT_EQ(*F.UsedChars, (std::set<uint16_t>{'A'}));
    EXPECT_TRUE(F.ConsumeUsedChar('A'));
    EXPECT_FALSE(F.ConsumeUsedChar('A'));
}

// The ToUnicode map turns glyph codes back into the characters, inside the
// code space it declares.
TEST(kxPDFFont, ToUnicodeMapsGlyphsBackToUtf16) {
    TkxPDFFont F(MakeFont("DejaVu Sans", 0, 161), 0, true, false);
    rtl::TMemoryStream S;
    F.WriteCMapResource(S);
    EXPECT_EQ(ReadAll(S), F.CMapText);
    EXPECT_NE(F.CMapText.find("/CMapType 2 def"), std::string::npos);
    EXPECT_NE(F.CMapText.find("1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange"), std::string::npos);
    const auto Map = ReadToUnicode(F.CMapText);
    const std::u16string Text = u"Hello \u03a9\u03bb\u03c6\u00e9!";
    std::string Hex;
    F.TextToGlyphCodes(Text, 161, Hex);
    ASSERT_EQ(Hex.size(), 4 * Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        const uint16_t G = uint16_t(std::stoi(Hex.substr(4 * I, 4), nullptr, 16));
        ASSERT_TRUE(Map.count(G)) << "glyph " << G;
        EXPECT_EQ(Map.at(G), Text[I]);
    }
}

struct TSubsetCase {
    const char* Face;
    std::vector<std::string> Tables;   // the tables the subset must list
};

// A subset lists the tables the font has and no others, each inside the data
// with a correct checksum; the whole file's checksum adjustment is right;
// used glyphs keep their outlines and the others (the space among them) are empty.
TEST(kxPDFFont, SubsetHoldsTheUsedGlyphsAndOnlyTheTablesTheFontHas) {
    const std::vector<std::string> All = {"cmap", "cvt ", "fpgm", "glyf", "head",
                                          "hhea", "hmtx", "loca", "maxp", "prep"};
    const TSubsetCase Cases[] = {
        {"Liberation Sans", All},
        {"DejaVu Math TeX Gyre", {"cmap", "cvt ", "glyf", "head", "hhea", "hmtx", "loca", "maxp"}},
    };
    for (const TSubsetCase& C : Cases) {
        SCOPED_TRACE(C.Face);
        TkxPDFFont F(MakeFont(C.Face), 0, true, false);
        ASSERT_EQ(F.FontInfo->Kind, fkEmbeddableTrueType);
        std::string Hex, SpaceHex, UnusedHex;
        F.TextToGlyphCodes(u"Tag x", 0, Hex);
        TkxPDFFont Probe(MakeFont(C.Face), 0, true, false);
        Probe.TextToGlyphCodes(u" ", 0, SpaceHex);
        Probe.TextToGlyphCodes(u"Q", 0, UnusedHex);

        TkxExtMemStream Whole, Data;
        F.GetFontFileData(Whole);
        F.GetSubsetFontData(Data);
        const std::string Font = ReadAll(Data);
        ASSERT_GT(Font.size(), 12u);
        EXPECT_LT(Font.size(), size_t(Whole.GetSize()));

        const auto Dir = Directory(Font);
        std::vector<std::string> Tags;
        for (const auto& [Tag, T] : Dir) {
            Tags.push_back(Tag);
            EXPECT_GT(T.Length, 0u) << Tag;
            EXPECT_EQ(T.Offset % 4, 0u) << Tag;
            std::string Body = Font.substr(T.Offset, T.Length);
            if (Tag == "head") std::memset(Body.data() + 8, 0, 4);
            EXPECT_EQ(TkxPDFFont::TableChecksum(Body), T.Checksum) << Tag;
        }
        EXPECT_EQ(Tags, C.Tables);
        EXPECT_EQ(U16(Font, 4), C.Tables.size());
        EXPECT_EQ(TkxPDFFont::TableChecksum(Font), 0xB1B0AFBAu);

        const TTable Head = Dir.at("head"), Loca = Dir.at("loca");
        const bool Long = U16(Font, Head.Offset + 50) == 1;
        auto GlyphLength = [&](const std::string& H) {
            const uint32_t G = std::stoul(H, nullptr, 16);
            return Long ? U32(Font, Loca.Offset + 4 * G + 4) - U32(Font, Loca.Offset + 4 * G)
                        : 2u * (U16(Font, Loca.Offset + 2 * G + 2) - U16(Font, Loca.Offset + 2 * G));
        };
        for (size_t I = 0; I < Hex.size(); I += 4) {
            if (Hex.substr(I, 4) != SpaceHex) {
                EXPECT_GT(GlyphLength(Hex.substr(I, 4)), 0u) << Hex.substr(I, 4);
            }
        }
        EXPECT_EQ(GlyphLength(SpaceHex), 0u);
        EXPECT_EQ(GlyphLength(UnusedHex), 0u);
    }
}

TEST(kxPDFFont, CharsetTables) {
    EXPECT_EQ(CharsetOfACP(), 0);
    EXPECT_EQ(CharsetToCodePage(161), 1253u);
    EXPECT_EQ(CharsetToCodePage(0), 1252u);
    EXPECT_EQ(CharsetToCodePage(99), 1252u);
    std::u16string Wide;
    AnsiTextToWide("A\x80", 0, Wide);
    EXPECT_EQ(Wide, u"A\u20ac");
}

// Font files are untrusted: damaged tables (cut short, counts and offsets
// overwritten) give smaller maps or no subset, never a read outside the data
// (the sanitizers watch) or output without bound.
TEST(kxPDFFont, DamagedFontTablesAreReadWithinTheirBytes) {
    const auto Font = NewFont("Liberation Sans");
    TkxPDFFont F(*Font, 0, true, false);
    auto Selected = TkxPDFFont::SelectFont(*Font);
    ASSERT_TRUE(Selected);
    const std::optional<std::string> Good = Selected->FontFileBytes();
    ASSERT_TRUE(Good);
    std::vector<std::string> Variants;
    for (size_t Cut = 0; Cut < Good->size(); Cut += Good->size() / 40 + 1) Variants.push_back(Good->substr(0, Cut));
    const auto Dir = Directory(*Good);
    for (const auto& [Tag, T] : Dir) {
        // The table's first bytes (counts, offsets, formats) all set.
        std::string V = *Good;
        for (size_t I = T.Offset; I < std::min<size_t>(T.Offset + 64, V.size()); ++I) V[I] = char(0xFF);
        Variants.push_back(V);
        // Its directory entry pointing past the end.
        V = *Good;
        for (size_t E = 12; E + 16 <= 12 + 16 * Dir.size(); E += 16)
            if (V.compare(E, 4, Tag) == 0)
                for (size_t I = E + 8; I < E + 16; ++I) V[I] = char(0xFF);
        Variants.push_back(V);
        // Its middle zeroed.
        V = *Good;
        for (size_t I = T.Offset + T.Length / 2; I < std::min<size_t>(T.Offset + T.Length / 2 + 32, V.size()); ++I)
            V[I] = 0;
        Variants.push_back(V);
    }
    for (const std::string& V : Variants) {
        F.ReadCmapFormat4(V);
        F.ReadGlyphWidths(V);
        EXPECT_LE(F.GlyphIds->size(), 65536u);
        EXPECT_LE(F.GlyphWidths->size(), 65536u);
        std::string Hex, Subset;
        F.TextToGlyphCodes(u"Damaged \u00e9", 0, Hex);
        if (F.MakeSubset(V, Subset)) {
            EXPECT_LE(Subset.size(), V.size() + 1024);
        }
    }
    // The good file still gives the full map afterwards.
    F.ReadCmapFormat4(*Good);
    EXPECT_GT(F.GlyphIds->size(), 1000u);
}

}  // namespace
