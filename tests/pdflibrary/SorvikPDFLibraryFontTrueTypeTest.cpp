// TrueType subsets written as Type0 fonts: the ToUnicode and /W texts, the
// sort of the used characters, and whole documents whose subset fonts other
// readers (pdffonts, pdftotext, qpdf) must accept and read the text back from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryTrueTypeParser.h"
#include "platform/fonts/FontServices.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;

namespace {

// ---- the /W text read back: CID -> width ----
std::map<int, int> ReadWidths(const std::string& Text)
{
    // Splits the text into tokens at blanks and brackets, each bracket being a token of its own,
    // then reads the pairs; for "[ 65 [500 600] 67 69 700 ]" the result is 65→500, 66→600, and 67,
    // 68 and 69 → 700.
    std::map<int, int> widths;
    std::vector<std::string> tokens;
    std::string t;
    for (char ch : Text) {
        if (ch == '[' || ch == ']') {
            if (!t.empty()) tokens.push_back(t), t.clear();
            tokens.push_back(std::string(1, ch));
        } else if (ch == ' ') {
            if (!t.empty()) tokens.push_back(t), t.clear();
        } else {
            t.push_back(ch);
        }
    }
    if (!t.empty()) tokens.push_back(t);
    // Outer brackets, then "c [w ...]" or "c1 c2 w".
    size_t i = 1;
    while (i + 1 < tokens.size()) {
        const int first = std::stoi(tokens[i]);
        // A '[' after the first number means "c [w ...]": widths for consecutive CIDs counting up
        // from c. Otherwise three numbers "c1 c2 w" give one width to every CID from c1 to c2
        // inclusive.
        if (tokens[i + 1] == "[") {
            i += 2;
            int c = first;
            while (tokens[i] != "]") widths[c++] = std::stoi(tokens[i++]);
            ++i;
        } else {
            const int last = std::stoi(tokens[i + 1]);
            const int w = std::stoi(tokens[i + 2]);
            for (int c = first; c <= last; ++c) widths[c] = w;
            i += 3;
        }
    }
    return widths;
}

// Returns null when no font is found, and also when the match is neither exact nor an alias. The
// tests then skip instead of running against some substitute face.
std::unique_ptr<fonts::SelectedFont> Installed(const std::string& Face, bool Bold = false, bool Italic = false)
{
    fonts::FontRequest r;
    r.faceName = Face;
    r.height = -1000;
    r.weight = Bold ? fonts::kWeightBold : fonts::kWeightNormal;
    r.italic = Italic;
    auto f = fonts::SelectFont(r);
    // A fallback match is rejected, because its glyph indices and styles would not be those of the
    // face that was asked for.
    if (f && f->Match() != fonts::FontMatch::Exact && f->Match() != fonts::FontMatch::Alias)
        return nullptr;
    return f;
}

// The font joins the document's font list even when embedding fails. This lets tests inspect a
// refused font. Ok carries the result of EmbedTrueTypeSubset.
TPDFFont* AddSubsetFont(TPDFDocument& Doc, const std::string& Name, const std::u16string& Chars, bool& Ok,
                        int32_t Kind = 2, int32_t Charset = 1, bool Embed = true)
{
    // The name gets a fresh tag so that several fonts in one document do not share a resource
    // name.
    auto font = std::make_unique<TPDFFont>(Doc.GetStructure(), "VelqoPDFF" + NewUniqueTag());
    Ok = font->EmbedTrueTypeSubset(Name, Chars, Kind, false, Charset, Embed);
    TPDFFont* result = font.get();
    // The font list receives the released pointer, so the caller gets a plain pointer it does not
    // own.
    Doc.GetFontList()->Add(font.release());
    return result;
}

// Expects the pages root to hold at least one kid reference. There are no null checks along the
// path.
TPDFDictionary* FirstPage(TPDFDocument& Doc)
{
    auto* kids = dynamic_cast<TPDFArray*>(Doc.GetPagesRoot()->GetValue("Kids", true));
    auto* ref = dynamic_cast<TPDFIndRef*>(kids->GetItem(0));
    return dynamic_cast<TPDFDictionary*>(ref->Resolve());
}

// Puts Text on the first page in Font (Identity-H: each CID is the UTF-16 unit).
void ShowText(TPDFDocument& Doc, TPDFFont* Font, const std::u16string& Text)
{
    TPDFStructure* s = Doc.GetStructure();
    TPDFDictionary* page = FirstPage(Doc);
    auto* resources = dynamic_cast<TPDFDictionary*>(page->GetValue("Resources", true));
    // The new font dictionary replaces the page's /Font resource, so only F1 is available
    // afterwards.
    TPDFDictionary* fontsDict = s->NewDictionary();
    fontsDict->SetValue("F1", s->NewIndRef(Font->GetReference()->GetRefObjectNumber(), 0));
    resources->SetValue("Font", fontsDict);
    std::string hex;
    char buf[8];
    // Writes each UTF-16 unit as four hex digits. For example, 'H' (0x48) becomes "0048" and '€'
    // (0x20AC) becomes "20AC".
    for (char16_t c : Text) {
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        hex += buf;
    }
    const std::string content = "BT /F1 24 Tf 72 700 Td <" + hex + "> Tj ET";
    // Replaces the page's Contents with a single new stream that holds just this text.
    page->SetValue("Contents", Doc.AppendIndirectRef(s->NewStream(content, false)));
}

// The write result is an EXPECT, not an ASSERT. The path is therefore returned even when writing
// failed, and the later reader checks show the failure.
std::string Save(TPDFDocument& Doc, const kt::TempDir& Dir, const std::string& Name)
{
    rtl::TStringStream stream;
    EXPECT_TRUE(Doc.WriteToStream(&stream, false));
    const std::string path = Dir.file(Name);
    kt::WriteFile(path, stream.DataString());
    return path;
}

// Takes the first DescendantFonts entry, which must be an indirect reference to the CID font
// dictionary.
TPDFDictionary* Descendant(TPDFFont* Font)
{
    auto* array = dynamic_cast<TPDFArray*>(Font->GetFontDictionary()->GetValue("DescendantFonts", true));
    return dynamic_cast<TPDFDictionary*>(dynamic_cast<TPDFIndRef*>(array->GetItem(0))->Resolve());
}

// Gives the object as written PDF syntax, such as "/CIDFontType2" or "1000".
std::string ObjectText(TPDFObject* Obj)
{
    std::string s;
    Obj->WriteToString(s);
    return s;
}

}  // namespace

TEST(TrueTypeSubsetTexts, WidthsExamplesAndRoundTrip)
{
    // A run of equal widths (67 to 69, all 700) uses the "c1 c2 w" form. The differing widths 500
    // and 600 stay in a bracket list.
    EXPECT_EQ(TrueTypeWidthsText({65, 66, 67, 68, 69}, {500, 600, 700, 700, 700}), "[ 65 [500 600] 67 69 700 ]");
    // The gap from 65 to 70 breaks the list, so each CID gets its own bracket group even though
    // the widths are equal.
    EXPECT_EQ(TrueTypeWidthsText({65, 70}, {500, 500}), "[ 65 [500] 70 [500]]");
    EXPECT_EQ(TrueTypeWidthsText({65}, {278}), "[ 65 [278]]");
    EXPECT_EQ(TrueTypeWidthsText({}, {}), "[ ]");

    // Any ascending CIDs with any widths read back as the same pairs.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint16_t> cids;
        std::vector<int32_t> widths;
        // The first CID is 0 to 99. With at most 40 steps of at most 5, the largest CID is 299,
        // well inside uint16_t.
        int c = static_cast<int>(random() % 100);
        const int n = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < n; ++k) {
            cids.push_back(static_cast<uint16_t>(c));
            // Two draws in three give 500. Otherwise the width is 400, 500 or 600, so runs of
            // equal widths are common.
            widths.push_back(random() % 3 ? 500 : 400 + static_cast<int32_t>(random() % 3) * 100);
            // Three steps in four are 1, and the rest are 1 to 5. CIDs therefore strictly ascend
            // with no duplicates, which is why the map size must equal the CID count.
            c += random() % 4 ? 1 : 1 + static_cast<int>(random() % 5);
        }
        const std::string text = TrueTypeWidthsText(cids, widths);
        SCOPED_TRACE(text);
        const std::map<int, int> read = ReadWidths(text);
        ASSERT_EQ(read.size(), cids.size());
        for (size_t k = 0; k < cids.size(); ++k)
            EXPECT_EQ(read.at(cids[k]), widths[k]);
    }
}

TEST(TrueTypeSubsetTexts, ToUnicodeRanges)
{
    // Adjacent codes that share a high byte merge into one range that starts at its own Unicode
    // value.
    EXPECT_EQ(TrueTypeToUnicodeRanges({0x41, 0x42}), "1 beginbfrange\n<0041> <0042> <0041>\nendbfrange\n");
    // Different high bytes: never one range.
    EXPECT_EQ(TrueTypeToUnicodeRanges({0xFF, 0x100}),
              "2 beginbfrange\n<00FF> <00FF> <00FF>\n<0100> <0100> <0100>\nendbfrange\n");
    EXPECT_EQ(TrueTypeToUnicodeRanges({}), "");

    // The codes 0x20, 0x22, up to 0x14A are 150 codes that are never adjacent, so each becomes a
    // range of its own.
    std::vector<uint16_t> apart;
    for (uint16_t c = 0; c < 150; ++c)
        apart.push_back(static_cast<uint16_t>(0x20 + 2 * c));
    const std::string text = TrueTypeToUnicodeRanges(apart);
    // The first block holds 100 ranges, in line with the CMap limit of 100 entries per block. The
    // remaining 50 open a second block.
    EXPECT_EQ(text.rfind("100 beginbfrange\n", 0), 0u);
    const size_t second = text.find("50 beginbfrange\n");
    ASSERT_NE(second, std::string::npos);
    // Each range line has three '<', and block headers have none. This gives 100×3 = 300 before
    // the second header and 50×3 = 150 after it.
    EXPECT_EQ(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(second), '<'), 300);
    EXPECT_EQ(std::count(text.begin() + static_cast<std::ptrdiff_t>(second), text.end(), '<'), 150);
}

TEST(TrueTypeSubsetTexts, SortWordArray)
{
    std::mt19937 random(3);
    // Small edge cases: empty, one value, a reversed pair, and duplicates.
    std::vector<std::vector<uint16_t>> inputs = {{}, {5}, {2, 1}, {3, 3, 3, 1, 1}};
    // Each pattern has 5000 values: rising, falling, organ pipe (rising then falling) and random.
    std::vector<uint16_t> ascending(5000), descending(5000), organ(5000), noise(5000);
    for (int i = 0; i < 5000; ++i) {
        ascending[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
        descending[static_cast<size_t>(i)] = static_cast<uint16_t>(5000 - i);
        organ[static_cast<size_t>(i)] = static_cast<uint16_t>(i < 2500 ? i : 5000 - i);
        noise[static_cast<size_t>(i)] = static_cast<uint16_t>(random());
    }
    inputs.insert(inputs.end(), {ascending, descending, organ, noise});
    // Each input is taken by value, sorted in place, and compared with std::sort on a copy.
    for (auto values : inputs) {
        auto expected = values;
        std::sort(expected.begin(), expected.end());
        TPDFFont::SortUsedChars(values);
        EXPECT_EQ(values, expected);
    }
    // A part of the array: the rest stays where it was.
    std::vector<uint16_t> part = {9, 8, 7, 6, 5, 4};
    // Both bounds are inclusive indices. Positions 1 to 4 hold {8,7,6,5} and become {5,6,7,8},
    // while 9 and 4 stay put.
    SortWordArray(part, 1, 4);
    EXPECT_EQ(part, (std::vector<uint16_t>{9, 5, 6, 7, 8, 4}));
}

// The main road: a subset in a document, read by independent readers.
TEST(TrueTypeSubset, DocumentShowsEmbeddedSubsetAndTextReadsBack)
{
    if (!Installed("DejaVu Sans"))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    kt::TempDir dir;
    TPDFDocument doc;
    doc.MakeBlankDocument();
    // Besides ASCII, the text has é twice and €, so the subset and ToUnicode must cover code
    // points above 0x7F.
    const std::u16string text = u"Hello Klemmo \u00E9t\u00E9 \u20AC";
    bool ok = false;
    TPDFFont* font = AddSubsetFont(doc, "DejaVu Sans", text, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(font->GetFontKind(), fkTrueTypeSubset);
    // A subset base name is six capital letters, a '+', and the face name.
    EXPECT_TRUE(std::regex_match(font->GetBaseFontName(), std::regex("[A-Z]{6}\\+DejaVu Sans")));
    EXPECT_EQ(font->GetPlainName(), "DejaVu Sans");
    EXPECT_FALSE(font->HasNewCharacters());  // the embedding marked its characters
    ShowText(doc, font, text);
    const std::string path = Save(doc, dir, "subset.pdf");

    const kt::RunResult check = kt::QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const kt::RunResult fontsOut = kt::Run({"pdffonts", path});
    ASSERT_EQ(fontsOut.exitCode, 0) << fontsOut.err;
    // The last three pdffonts columns are embedded, subset and Unicode map, and all three must be
    // yes.
    EXPECT_TRUE(std::regex_search(fontsOut.out,
                                  std::regex("[A-Z]{6}\\+DejaVu Sans +CID TrueType +Identity-H +yes +yes +yes")))
        << fontsOut.out;
    const kt::RunResult textOut = kt::Run({"pdftotext", "-enc", "UTF-8", path, "-"});
    ASSERT_EQ(textOut.exitCode, 0) << textOut.err;
    // The search text is the UTF-8 form of the text shown, so pdftotext must map every CID back
    // through ToUnicode.
    EXPECT_NE(textOut.out.find("Hello Klemmo \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), std::string::npos) << textOut.out;

    // The written objects: descriptor in degrees, ToUnicode with its fixed
    // entries and a valid WMode definition, the program in /FontFile2.
    TPDFDictionary* descendant = Descendant(font);
    EXPECT_EQ(ObjectText(descendant->GetValue("Subtype")), "/CIDFontType2");
    // 1000 is the default width for any CID that /W does not list.
    EXPECT_EQ(ObjectText(descendant->GetValue("DW")), "1000");
    auto* toUnicode = dynamic_cast<TPDFStream*>(font->GetFontDictionary()->GetValue("ToUnicode", true));
    ASSERT_NE(toUnicode, nullptr);
    const std::string cmap = toUnicode->Decode();
    // The WMode entry must carry its slash. The second check rules out the form without one.
    EXPECT_NE(cmap.find("\n/WMode 0 def\n"), std::string::npos);
    EXPECT_EQ(cmap.find("\nWMode 0 def"), std::string::npos);
    EXPECT_NE(cmap.find("<0048> <0048> <0048>"), std::string::npos);
    auto* descriptor = dynamic_cast<TPDFDictionary*>(descendant->GetValue("FontDescriptor", true));
    ASSERT_NE(descriptor, nullptr);
    // 32 is the Nonsymbolic flag alone.
    EXPECT_EQ(descriptor->GetInteger("Flags", 0), 32);
    auto* program = dynamic_cast<TPDFStream*>(descriptor->GetValue("FontFile2", true));
    ASSERT_NE(program, nullptr);
    const std::string subset = program->Decode();
    // The descriptor itself has no Length1, so the default -1 comes back. Length1 belongs on the
    // program stream and equals the decoded program's size.
    EXPECT_EQ(descriptor->GetInteger("Length1", -1), -1);
    EXPECT_EQ(program->GetDictionary()->GetInteger("Length1", 0), static_cast<int32_t>(subset.size()));
    TPDFTrueTypeParser parser;
    parser.ParseFontString(subset);
    // FindTable gives a non-negative result only when the subset still has a glyf table.
    EXPECT_GE(parser.FindTable("glyf"), 0);
    // The CID-to-glyph map sends 'H' to the glyph the font has for it.
    auto* map = dynamic_cast<TPDFStream*>(descendant->GetValue("CIDToGIDMap", true));
    ASSERT_NE(map, nullptr);
    const std::string gids = map->Decode();
    // The map stores two bytes per CID, so 'H' (0x48) sits at bytes 0x90 and 0x91. The size must
    // exceed 0x91.
    ASSERT_GT(gids.size(), 2u * 0x48 + 1);
    // The two bytes are read big-endian.
    const uint16_t gid = static_cast<uint16_t>((static_cast<uint8_t>(gids[0x90]) << 8) | static_cast<uint8_t>(gids[0x91]));
    EXPECT_EQ(gid, Installed("DejaVu Sans")->GlyphIndex(U'H'));
    // Glyph 0 is .notdef, so 0 here would mean 'H' was not mapped.
    EXPECT_NE(gid, 0);
}

TEST(TrueTypeSubset, MarkingNewCharactersEmbedsAgainInPlace)
{
    if (!Installed("DejaVu Sans"))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    TPDFDocument doc;
    doc.MakeBlankDocument();
    bool ok = false;
    TPDFFont* font = AddSubsetFont(doc, "DejaVu Sans", u"Hello", ok);
    ASSERT_TRUE(ok);
    // Snapshot of the object count, to show that new characters reuse the objects already written.
    const int32_t objects = doc.ObjectCount();
    const std::string baseName = font->GetBaseFontName();

    // The same letters in a new order add nothing new.
    font->MarkCharsUsed(u"olleH", true);
    EXPECT_FALSE(font->HasNewCharacters());
    // '!' and 'i' are new, so the subset is embedded again. The letters from before stay used.
    font->MarkCharsUsed(u"Hi!", true);
    EXPECT_TRUE(font->IsCharUsed(u'!'));
    EXPECT_EQ(doc.ObjectCount(), objects);  // the same objects, filled anew
    EXPECT_EQ(font->GetBaseFontName(), baseName);
    const std::map<int, int> widths = ReadWidths(ObjectText(Descendant(font)->GetValue("W")));
    EXPECT_EQ(widths.size(), 6u);  // ! H e i l o
    EXPECT_TRUE(widths.count('!'));
    EXPECT_TRUE(widths.count('i'));
    auto* toUnicode = dynamic_cast<TPDFStream*>(font->GetFontDictionary()->GetValue("ToUnicode", true));
    // The new '!' (0x21) has its own ToUnicode range.
    EXPECT_NE(toUnicode->Decode().find("<0021> <0021> <0021>"), std::string::npos);

    // Nothing new: refreshing does nothing.
    font->RefreshSubset(true);
    EXPECT_EQ(doc.ObjectCount(), objects);
}

TEST(TrueTypeSubset, StyleSuffixesSelectTheStyledFace)
{
    auto bold = Installed("Arial", true);
    auto italic = Installed("DejaVu Sans", false, true);
    if (!bold || !italic)
        GTEST_SKIP() << "the styled test fonts are not installed";
    struct Case {
        const char* Name;
        uint16_t MacStyleBit;  // head macStyle: 1 bold, 2 italic
    };
    // The bracketed suffix selects the bold or italic face of the family.
    for (const Case& c : {Case{"Arial [Bold]", 1}, Case{"DejaVu Sans [Italic]", 2}}) {
        SCOPED_TRACE(c.Name);
        TPDFDocument doc;
        doc.MakeBlankDocument();
        bool ok = false;
        TPDFFont* font = AddSubsetFont(doc, c.Name, u"AB", ok);
        ASSERT_TRUE(ok);
        // regex_replace puts a backslash before each bracket in the name, so "Arial [Bold]" is
        // matched literally.
        EXPECT_TRUE(std::regex_match(font->GetBaseFontName(),
                                     std::regex(std::string("[A-Z]{6}\\+") +
                                                std::regex_replace(c.Name, std::regex(R"([\[\]])"), R"(\$&)"))));
        // The name keeps its blank and brackets through the name escapes.
        EXPECT_NE(ObjectText(font->GetFontDictionary()->GetValue("BaseFont")).find("#20#5B"), std::string::npos);
        auto* descriptor = dynamic_cast<TPDFDictionary*>(Descendant(font)->GetValue("FontDescriptor", true));
        auto* program = dynamic_cast<TPDFStream*>(descriptor->GetValue("FontFile2", true));
        TPDFTrueTypeParser parser;
        parser.ParseFontString(program->Decode());
        // The embedded program's head macStyle must carry the requested style bit.
        EXPECT_TRUE(parser.GetMacStyle() & c.MacStyleBit);
        // The italic angle in degrees, as the font's post table has it (not
        // in tenths of a degree).
        auto* angle = dynamic_cast<TPDFNumeric*>(descriptor->GetValue("ItalicAngle"));
        ASSERT_NE(angle, nullptr);
        EXPECT_NEAR(angle->GetValue(), parser.GetItalicAngle(), 0.01);
        if (c.MacStyleBit == 2) {
            // Italic faces slant clockwise, which gives a negative angle, here steeper than -5
            // degrees.
            EXPECT_LT(angle->GetValue(), -5.0);
        }
    }
}

TEST(TrueTypeSubset, WithoutFontFileAndUntrackedKind)
{
    if (!Installed("DejaVu Sans"))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    kt::TempDir dir;
    TPDFDocument doc;
    doc.MakeBlankDocument();
    bool ok = false;
    // Kind 1 reads the keep list under the Unicode platform and does not
    // track used characters; no font program is embedded.
    TPDFFont* font = AddSubsetFont(doc, "DejaVu Sans", u"Plain", ok, 1, 1, false);
    ASSERT_TRUE(ok);
    // The untracked kind does not report itself as a TrueType subset.
    EXPECT_FALSE(font->IsTrueTypeSubset());
    auto* descriptor = dynamic_cast<TPDFDictionary*>(Descendant(font)->GetValue("FontDescriptor", true));
    EXPECT_EQ(descriptor->GetValue("FontFile2"), nullptr);
    ShowText(doc, font, u"Plain");
    const std::string path = Save(doc, dir, "nofile.pdf");
    EXPECT_EQ(kt::QpdfCheck(path).exitCode, 0);
    const kt::RunResult fontsOut = kt::Run({"pdffonts", path});
    // pdffonts reports emb as no, while subset and Unicode map stay yes.
    EXPECT_TRUE(std::regex_search(fontsOut.out, std::regex("CID TrueType +Identity-H +no +yes +yes"))) << fontsOut.out;
}

// A font with CFF outlines has no glyf table: it is refused instead of being
// written as an invalid FontFile2, and the document's objects stay as they were.
TEST(TrueTypeSubset, CffOutlinesAreRefused)
{
    auto cff = Installed("Nimbus Sans");
    // Skips when the face is missing or when it has TrueType outlines, since only CFF outlines
    // show the refusal.
    if (!cff || cff->IsTrueType())
        GTEST_SKIP() << "no CFF-flavoured OpenType font installed";
    TPDFDocument doc;
    doc.MakeBlankDocument();
    const int32_t objects = doc.ObjectCount();
    const int32_t pooled = doc.GetStructure()->ObjectCount();
    // Ok starts out true, so a false value shows that the embedding reported failure.
    bool ok = true;
    TPDFFont* font = AddSubsetFont(doc, "Nimbus Sans", u"Text", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(font->GetFontDictionary(), nullptr);
    // Neither the document's object count nor the structure's pool count grows on refusal.
    EXPECT_EQ(doc.ObjectCount(), objects);
    EXPECT_EQ(doc.GetStructure()->ObjectCount(), pooled);
    // The character map and widths keep what was measured.
    EXPECT_EQ(font->GetWidthLookup()->Count() > 0, true);
}
