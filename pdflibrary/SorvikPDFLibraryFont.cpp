// Font resources: standard fonts, character maps of simple fonts, the width
// lookup and the font collections.
#include "pdflibrary/SorvikPDFLibraryFont.h"

#include <algorithm>

#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryTypes.h"
#include "platform/fonts/FontServices.h"

namespace pdflib {

namespace {

// Width arrays of the Latin fonts start at code 24, so entry i holds code 24 + i; the Symbol and
// ZapfDingbats code tables use the same base.
constexpr int32_t kFirstLatinCode = 24;
// Symbol and ZapfDingbats define widths only for codes 32 to 254; codes outside this range get
// width 0.
constexpr int32_t kFirstSymbolCode = 32;
constexpr int32_t kLastSymbolCode = 254;
// 8192 bytes of 8 bits each give one bit for every value 0 to 65535 of a char16_t, so a shift
// right by 3 never indexes past the end.
constexpr int32_t kUsedCharSetBytes = 8192;  // one bit per UTF-16 code unit

const char* const kStandardFontNames[kStandardFontCount] = {
    "Courier",     "Courier-Bold",      "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
    "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"};

// Returns the glyph's code under one of the four simple encodings, or -1 for an unknown encoding,
// which callers read as "no code".
int32_t LatinCodeUnder(const TPDFLatinGlyph& Glyph, uint8_t Encoding)
{
    switch (Encoding) {
        case peStandardEncoding: return Glyph.StandardCode;
        case peMacRomanEncoding: return Glyph.MacRomanCode;
        case peWinAnsiEncoding: return Glyph.WinAnsiCode;
        case pePDFDocEncoding: return Glyph.PDFDocCode;
        default: return -1;
    }
}

// The width of code C (24..255) of font 13 or 14 from its own table.
int32_t SymbolTableWidth(int32_t FontNumber, int32_t C)
{
    // Codes 24 to 31 and 255 have no width here, so they answer 0 without reading the table.
    if (C < kFirstSymbolCode || C > kLastSymbolCode)
        return 0;
    const auto& table = FontNumber == 13 ? SymbolCodeWidths : ZapfDingbatsCodeWidths;
    // The table's base is 24, not 32: for example, code 32 reads entry 8.
    return table[static_cast<size_t>(C - kFirstLatinCode)];
}

}  // namespace

// The published metrics of the standard fonts: bounding box (left, bottom,
// right, top), ascender, descender.
const std::array<TPDFStandardFontMetrics, kStandardFontCount> StandardFontMetrics = {{
    {-28, -250, 628, 805, 629, -157},     // Courier
    {-113, -250, 749, 801, 629, -157},    // Courier-Bold
    {-57, -250, 869, 801, 629, -157},     // Courier-BoldOblique
    {-27, -250, 849, 805, 629, -157},     // Courier-Oblique
    {-166, -225, 1000, 931, 718, -207},   // Helvetica
    {-170, -228, 1003, 962, 718, -207},   // Helvetica-Bold
    {-174, -228, 1114, 962, 718, -207},   // Helvetica-BoldOblique
    {-170, -225, 1116, 931, 718, -207},   // Helvetica-Oblique
    {-168, -218, 1000, 898, 683, -217},   // Times-Roman
    {-168, -218, 1000, 935, 683, -217},   // Times-Bold
    {-169, -217, 1010, 883, 683, -217},   // Times-Italic
    {-200, -218, 996, 921, 683, -217},    // Times-BoldItalic
    {-180, -293, 1090, 1010, 699, -205},  // Symbol
    {-180, -293, 1090, 1010, 699, -205},  // ZapfDingbats (shares Symbol's record)
}};

// Index is 0-based, unlike the 1-based font numbers elsewhere: index 0 is Courier (font 1) and
// index 13 is ZapfDingbats (font 14).
std::string StandardFontBaseName(int32_t Index)
{
    if (Index < 0 || Index >= kStandardFontCount)
        return std::string();
    return kStandardFontNames[Index];
}

// ---------------------------------------------------------------------------
// Widths

void StandardFontWidths(uint8_t Encoding, TWidthsArray& Widths, int32_t FontNumber)
{
    // The result always has 232 entries, even when the font number is refused, so callers can
    // index codes 24 to 255 without checking.
    Widths.assign(kSymbolCodeCount, 0);
    if (FontNumber < 1 || FontNumber > kStandardFontCount)
        return;
    // Fonts 13 and 14 have a built-in code order, so Encoding is ignored for them.
    if (FontNumber >= 13) {
        for (int32_t c = kFirstLatinCode; c <= 255; ++c)
            Widths[static_cast<size_t>(c - kFirstLatinCode)] = SymbolTableWidth(FontNumber, c);
        return;
    }
    // Index the Latin glyphs by their code under the encoding; a later glyph
    // with the same code wins.
    std::array<int32_t, 256> glyphOfCode;
    glyphOfCode.fill(-1);
    // A glyph with no code under the encoding (-1) is skipped, and any code a glyph does not claim
    // keeps -1 and later width 0; an unknown Encoding leaves the whole table at -1 and so gives
    // all zeros.
    for (int32_t g = 0; g < kLatinGlyphCount; ++g) {
        const int32_t code = LatinCodeUnder(LatinCharacterSet[static_cast<size_t>(g)], Encoding);
        if (code >= 0 && code <= 255)
            glyphOfCode[static_cast<size_t>(code)] = g;
    }
    // The width rows follow the glyph order of LatinCharacterSet, so g indexes both tables; row
    // FontNumber - 1 is safe because fonts 13 and 14 returned above.
    const auto& widths = LatinGlyphWidths[static_cast<size_t>(FontNumber - 1)];
    for (int32_t c = kFirstLatinCode; c <= 255; ++c) {
        int32_t lookup = c;
        // Both encodings carry a second, non-breaking space.
        if ((c == 160 && Encoding == peWinAnsiEncoding) || (c == 202 && Encoding == peMacRomanEncoding))
            lookup = 32;
        const int32_t g = glyphOfCode[static_cast<size_t>(lookup)];
        if (g >= 0)
            Widths[static_cast<size_t>(c - kFirstLatinCode)] = widths[static_cast<size_t>(g)];
    }
}

// ---------------------------------------------------------------------------
// TVelqoPDFWidthLookup

void TVelqoPDFWidthLookup::Add(uint16_t Code, int32_t Width)
{
    // Any new pair may break the order, so the sorted flag is cleared on every add.
    FSorted = false;
    // Storage grows in steps of 1024 slots, so Capacity() can exceed Count(); slots at or beyond
    // FCount are spare, and CodeAt and WidthAt answer 0 for them.
    if (FCount >= static_cast<int32_t>(FCodes.size())) {
        FCodes.resize(FCodes.size() + 1024);
        FWidths.resize(FWidths.size() + 1024);
    }
    FCodes[static_cast<size_t>(FCount)] = Code;
    FWidths[static_cast<size_t>(FCount)] = Width;
    ++FCount;
}

uint16_t TVelqoPDFWidthLookup::CodeAt(int32_t Index) const
{
    return Index >= 0 && Index < FCount ? FCodes[static_cast<size_t>(Index)] : 0;
}

int32_t TVelqoPDFWidthLookup::WidthAt(int32_t Index) const
{
    return Index >= 0 && Index < FCount ? FWidths[static_cast<size_t>(Index)] : 0;
}

// ---------------------------------------------------------------------------
// TPDFFont

TPDFFont::TPDFFont(TPDFStructure* Structure, const std::string& ResourceName)
    : FStructure(Structure),
      FResourceName(ResourceName),
      FNameList1(std::make_unique<TVelqoPDFCaseSensitiveStringList>()),
      FNameList2(std::make_unique<TVelqoPDFCaseSensitiveStringList>()),
      FCharacterMap(std::make_unique<TSorvikPDFLibraryCMap>()),
      FWidthLookup(std::make_unique<TVelqoPDFWidthLookup>())
{
}

TPDFFont::~TPDFFont() = default;

bool TPDFFont::MakeStandardFont(const std::string& BaseFontName, int32_t FontNumber)
{
    // The tables have 14 rows; any other number would read beyond them.
    if (FontNumber < 1 || FontNumber > kStandardFontCount)
        return false;

    FBaseFontName = BaseFontName;
    TPDFDictionary* dict = nullptr;
    // Without a structure no dictionary or reference is made, but the widths, metrics and map are
    // still built.
    if (FStructure) {
        dict = FStructure->NewDictionary();
        dict->SetValue("Type", FStructure->NewKeyName("Font"));
        dict->SetValue("Subtype", FStructure->NewKeyName("Type1"));
        dict->SetValue("BaseFont", FStructure->NewKeyName(BaseFontName));
    }
    FFontDictionary = dict;

    if (BaseFontName == "Symbol") {
        // Symbol widths start at code 32, so FFirstCode must match for GetCodeWidth to index
        // correctly.
        SymbolFontWidths(FWidths, FontNumber);
        FFirstCode = kFirstSymbolCode;
        FLastCode = kLastSymbolCode;
        FCharacterMap = std::make_unique<TSorvikPDFLibraryCMap>();
        FCharacterMap->AddCodespaceRange(kFirstSymbolCode, kLastSymbolCode, 1);
        // Pairs whose code is -1 are Unicode values the font cannot show, so they get no mapping.
        for (const auto& pair : SymbolUnicodePairs)
            if (pair.Code != -1)
                FCharacterMap->AddMapping(2, pair.Unicode, TVPLByteArray{static_cast<uint8_t>(pair.Code)});
    } else if (BaseFontName == "ZapfDingbats") {
        SymbolFontWidths(FWidths, FontNumber);
        FFirstCode = kFirstSymbolCode;
        FLastCode = kLastSymbolCode;
        FCharacterMap = std::make_unique<TSorvikPDFLibraryCMap>();
        FCharacterMap->AddCodespaceRange(kFirstSymbolCode, kLastSymbolCode, 1);
        // ZapfDingbats maps each code 32 to 254 to a Unicode value equal to the code itself.
        for (int32_t c = kFirstSymbolCode; c <= kLastSymbolCode; ++c)
            FCharacterMap->AddMapping(2, c, TVPLByteArray{static_cast<uint8_t>(c)});
    } else {
        // Only the Latin fonts get an /Encoding entry; their widths and character map are then
        // built for that same WinAnsi encoding so all three agree.
        if (dict)
            dict->SetValue("Encoding", FStructure->NewKeyName("WinAnsiEncoding"));
        StandardFontWidths(peWinAnsiEncoding, FWidths, FontNumber);
        FFirstCode = kFirstLatinCode;
        FLastCode = 255;
        BuildEncodingMap("WinAnsiEncoding", nullptr);
    }

    // Safe because FontNumber was checked against 1..14 at the top.
    const TPDFStandardFontMetrics& m = StandardFontMetrics[static_cast<size_t>(FontNumber - 1)];
    FUnitsPerEm = 1000;
    FBoxLeft = m.Left;
    FBoxBottom = m.Bottom;
    FBoxRight = m.Right;
    FBoxTop = m.Top;
    FAscent = m.Ascent;
    FDescent = m.Descent;

    int32_t number = 0;
    int32_t generation = 0;
    // Number and generation stay 0 unless the callback fills them, and the reference is then made
    // from those values.
    if (dict && FStructure->OnRegisterObject)
        FStructure->OnRegisterObject(this, number, generation, dict);
    FReference = FStructure ? FStructure->NewIndRef(number, generation) : nullptr;
    FFontKind = fkStandard;
    return true;
}

void TPDFFont::BuildEncodingMap(const std::string& EncodingName, TPDFArray* Differences)
{
    FCharacterMap = std::make_unique<TSorvikPDFLibraryCMap>();
    // A zero entry means "no character": such codes get no mapping in the loop at the end.
    std::array<uint16_t, 256> unicode{};
    int32_t lowest = 256;
    int32_t highest = 0;
    // Codes outside one byte are dropped here, which also covers negative or huge numbers from a
    // /Differences array.
    auto setCode = [&](int64_t Code, uint16_t Value) {
        if (Code < 0 || Code > 255)
            return;
        unicode[static_cast<size_t>(Code)] = Value;
        lowest = std::min<int32_t>(lowest, static_cast<int32_t>(Code));
        highest = std::max<int32_t>(highest, static_cast<int32_t>(Code));
    };

    // Any name other than MacRomanEncoding, including StandardEncoding, falls back to WinAnsi.
    const uint8_t encoding = EncodingName == "MacRomanEncoding" ? peMacRomanEncoding : peWinAnsiEncoding;
    for (const auto& glyph : LatinCharacterSet) {
        const int32_t code = LatinCodeUnder(glyph, encoding);
        if (code >= 0)
            setCode(code, glyph.Unicode);
    }

    if (Differences) {
        // Kept 64-bit: a differences array read from a file may start at any
        // number and run on past the 32-bit range.
        int64_t current = 0;
        for (int32_t i = 0; i < Differences->Count(); ++i) {
            TPDFObject* item = Differences->GetItem(i);
            if (auto* number = dynamic_cast<TPDFNumeric*>(item)) {
                // A number only sets the next code; each following name takes that code and moves
                // one on. For example, [39 /quoteright /parenleft] sets codes 39 and 40.
                current = number->GetInteger();
            } else if (auto* name = dynamic_cast<TPDFName*>(item)) {
                // A name the glyph list does not know gives 0, which removes that code's mapping
                // while the code still widens the codespace range.
                setCode(current, GlyphNameToUnicode(name->GetValue()));
                ++current;
            }
        }
    }

    // When no code was set, lowest stays 256 and highest stays 0, and no codespace range is added.
    if (lowest <= highest)
        FCharacterMap->AddCodespaceRange(lowest, highest, 1);
    for (int32_t code = 0; code <= 255; ++code)
        if (unicode[static_cast<size_t>(code)] != 0)
            FCharacterMap->AddMapping(2, unicode[static_cast<size_t>(code)],
                                      TVPLByteArray{static_cast<uint8_t>(code)});
}

void TPDFFont::SymbolFontWidths(TWidthsArray& Widths, int32_t FontNumber)
{
    // There are 223 entries, with entry i for code 32 + i; this differs from the 232-entry arrays
    // of StandardFontWidths.
    Widths.assign(kLastSymbolCode - kFirstSymbolCode + 1, 0);
    if (FontNumber != 13 && FontNumber != 14)
        return;
    for (int32_t c = kFirstSymbolCode; c <= kLastSymbolCode; ++c)
        Widths[static_cast<size_t>(c - kFirstSymbolCode)] = SymbolTableWidth(FontNumber, c);
}

int32_t TPDFFont::GetCodeWidth(int32_t Code) const
{
    // Widths are stored from FFirstCode on, so the code is shifted by it; the size check covers a
    // width array shorter than the code range.
    if (Code < FFirstCode || Code > FLastCode)
        return 0;
    const size_t i = static_cast<size_t>(Code - FFirstCode);
    return i < FWidths.size() ? FWidths[i] : 0;
}

bool TPDFFont::IsCharUsed(char16_t Ch) const
{
    // Before the first MarkCharsUsed the set is empty, so every character reads as unused.
    const size_t byte = static_cast<size_t>(Ch) >> 3;
    return byte < FUsedCharSet.size() && (FUsedCharSet[byte] & (1u << (Ch & 7))) != 0;
}

void TPDFFont::MarkCharsUsed(const std::u16string& Text, bool Refresh)
{
    if (!FTrueTypeSubset)
        return;
    if (FUsedCharSet.size() < static_cast<size_t>(kUsedCharSetBytes))
        FUsedCharSet.resize(kUsedCharSetBytes, 0);
    // The flag reports only whether this call's Text added a character.
    FNewCharacters = false;
    for (char16_t ch : Text) {
        const size_t byte = static_cast<size_t>(ch) >> 3;
        const uint8_t bit = static_cast<uint8_t>(1u << (ch & 7));
        if ((FUsedCharSet[byte] & bit) == 0) {
            FNewCharacters = true;
            FUsedCharSet[byte] |= bit;
        }
    }
    if (Refresh && FNewCharacters)
        RefreshSubset(false);
}

void TPDFFont::RefreshSubset(bool KeepKind)
{
    // Standard fonts carry no font program; only a subset can grow.
    if (!FTrueTypeSubset || !FNewCharacters)
        return;
    std::u16string characters;
    // Walking bytes and bits in order yields the characters in ascending order: for example, byte
    // 8 bit 1 gives character 65.
    for (size_t byte = 0; byte < FUsedCharSet.size(); ++byte) {
        if (FUsedCharSet[byte] == 0)
            continue;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (FUsedCharSet[byte] & (1u << bit))
                characters.push_back(static_cast<char16_t>(byte * 8 + bit));
    }
    if (characters.empty())
        return;
    // The whole set of characters marked so far is passed, not just the new ones, with the stored
    // character set and embed flag.
    EmbedTrueTypeSubset(FBaseFontName, characters, KeepKind ? FTrueTypeKind : 0, true, FCharacterSet,
                        FEmbedFontFile);
}

}  // namespace pdflib
