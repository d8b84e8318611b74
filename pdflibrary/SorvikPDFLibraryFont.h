// Font resources of a document: the 14 standard Type 1 fonts built from the
// tables the library carries, embedded TrueType subsets (Type0 fonts), the
// character map from Unicode to the bytes of a font's strings, a list of
// (code, width) pairs and the font collections of a page tree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryCMap.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontRasterizer.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

// ---------------------------------------------------------------------------
// Built-in tables (data in SorvikPDFLibraryFontMetricsData.cpp)

constexpr int32_t kLatinGlyphCount = 229;   // the standard Latin character set
constexpr int32_t kSymbolCodeCount = 232;   // codes 24 to 255
constexpr int32_t kSymbolPairCount = 189;   // Symbol code -> Unicode pairs
constexpr int32_t kStandardFontCount = 14;

// One glyph of the standard Latin character set: its code under each simple
// encoding (-1 where the encoding has none) and its Unicode value.
struct TPDFLatinGlyph {
    const char* Name;
    int16_t StandardCode;
    int16_t MacRomanCode;
    int16_t WinAnsiCode;
    int16_t PDFDocCode;
    uint16_t Unicode;
};

struct TPDFSymbolUnicodePair {
    int16_t Code;
    uint16_t Unicode;
};

// Metric record of a standard font, in 1/1000 em.
struct TPDFStandardFontMetrics {
    int32_t Left;
    int32_t Bottom;
    int32_t Right;
    int32_t Top;
    int32_t Ascent;
    int32_t Descent;
};

// The glyphs in the character set's alphabetical order.
extern const std::array<TPDFLatinGlyph, kLatinGlyphCount> LatinCharacterSet;
// Widths of those glyphs; row f - 1 for font number f = 1..12.
extern const std::array<std::array<int16_t, kLatinGlyphCount>, 12> LatinGlyphWidths;
// Widths by built-in code 24 + i (0 outside 32..254).
extern const std::array<int16_t, kSymbolCodeCount> SymbolCodeWidths;
extern const std::array<int16_t, kSymbolCodeCount> ZapfDingbatsCodeWidths;
extern const std::array<TPDFSymbolUnicodePair, kSymbolPairCount> SymbolUnicodePairs;
// Row n - 1 for font number n = 1..14.
extern const std::array<TPDFStandardFontMetrics, kStandardFontCount> StandardFontMetrics;

// The /BaseFont name of standard font Index (0 "Courier" .. 13 "ZapfDingbats");
// an empty text for an index outside 0..13.
std::string StandardFontBaseName(int32_t Index);

// ---------------------------------------------------------------------------
// Widths

// Simple encodings of the Latin character set.
constexpr uint8_t peStandardEncoding = 0;
constexpr uint8_t peMacRomanEncoding = 1;
constexpr uint8_t peWinAnsiEncoding = 2;
constexpr uint8_t pePDFDocEncoding = 3;

using TWidthsArray = std::vector<int32_t>;

// Widths of codes 24 to 255 (232 entries, entry i for code 24 + i) of standard
// font FontNumber (1..14) under Encoding. A font number or encoding outside the
// tables gives zeros.
void StandardFontWidths(uint8_t Encoding, TWidthsArray& Widths, int32_t FontNumber);

// (code, width) pairs, appended in blocks of 1024 slots.
class TVelqoPDFWidthLookup : public rtl::TObject {
public:
    TVelqoPDFWidthLookup() = default;

    void Add(uint16_t Code, int32_t Width);

    int32_t Count() const { return FCount; }
    // Slots allocated for each of the two arrays.
    int32_t Capacity() const { return static_cast<int32_t>(FCodes.size()); }
    // Entry Index (0..Count-1); 0 outside.
    uint16_t CodeAt(int32_t Index) const;
    int32_t WidthAt(int32_t Index) const;
    bool IsSorted() const { return FSorted; }

private:
    int32_t FCount = 0;
    std::vector<uint16_t> FCodes;
    std::vector<int32_t> FWidths;
    bool FSorted = false;
};

// ---------------------------------------------------------------------------
// TPDFFont

// Kinds of font.
constexpr uint8_t fkNew = 0;
constexpr uint8_t fkStandard = 1;
constexpr uint8_t fkTrueTypeSubset = 9;

class TPDFFont : public rtl::TObject {
public:
    // ResourceName is the name pages refer to the font by ("VelqoPDFF" + tag).
    TPDFFont(TPDFStructure* Structure, const std::string& ResourceName);
    ~TPDFFont() override;

    // Builds standard font FontNumber (1..14) named BaseFontName: its font
    // dictionary (registered through the structure's OnRegisterObject when
    // set), widths, metrics and character map. A number outside 1..14 is
    // refused: false, and the font is left as it was.
    bool MakeStandardFont(const std::string& BaseFontName, int32_t FontNumber);

    // Rebuilds the character map of a simple font from "MacRomanEncoding"
    // (any other name: WinAnsiEncoding) and an optional /Differences array.
    void BuildEncodingMap(const std::string& EncodingName, TPDFArray* Differences);

    // Widths of codes 32 to 254 (223 entries) of font 13 (Symbol) or 14
    // (ZapfDingbats); zeros for any other number.
    static void SymbolFontWidths(TWidthsArray& Widths, int32_t FontNumber);

    // ---- TrueType subsets ----
    // Marks the characters of Text used (TrueType subsets only) and, with
    // Refresh, embeds the subset again when one of them was new.
    void MarkCharsUsed(const std::u16string& Text, bool Refresh);
    // Embeds the subset again when characters were added since the last
    // embedding; does nothing for other fonts. KeepKind passes the stored
    // TrueType kind, else kind 0 (the document writer keeps it).
    void RefreshSubset(bool KeepKind = true);
    // Selects the installed font Name, subsets it to Characters and writes it
    // as a Type0 font; true when the subset was made and written.
    // (SorvikPDFLibraryFontTrueType.cpp)
    bool EmbedTrueTypeSubset(const std::string& Name, const std::u16string& Characters, int32_t Kind, bool Reuse,
                             int32_t CharacterSet, bool Embed);
    // Ascending sort of the 16-bit values (SorvikPDFLibraryFontTrueType.cpp).
    static void SortUsedChars(std::vector<uint16_t>& Values);

    // ---- Access ----
    TPDFStructure* GetStructure() const { return FStructure; }
    const std::string& GetResourceName() const { return FResourceName; }
    const std::string& GetBaseFontName() const { return FBaseFontName; }
    const std::string& GetPlainName() const { return FPlainName; }
    TPDFIndRef* GetReference() const { return FReference; }
    uint8_t GetFontKind() const { return FFontKind; }
    TPDFDictionary* GetFontDictionary() const { return FFontDictionary; }
    const TWidthsArray& GetWidths() const { return FWidths; }
    int32_t GetFirstCode() const { return FFirstCode; }
    int32_t GetLastCode() const { return FLastCode; }
    // Width of Code in 1/1000 em; 0 outside first code..last code.
    int32_t GetCodeWidth(int32_t Code) const;
    int32_t GetAscent() const { return FAscent; }
    int32_t GetDescent() const { return FDescent; }
    int32_t GetUnitsPerEm() const { return FUnitsPerEm; }
    int32_t GetBoxLeft() const { return FBoxLeft; }
    int32_t GetBoxTop() const { return FBoxTop; }
    int32_t GetBoxRight() const { return FBoxRight; }
    int32_t GetBoxBottom() const { return FBoxBottom; }
    TSorvikPDFLibraryCMap* GetCharacterMap() const { return FCharacterMap.get(); }
    TVelqoPDFWidthLookup* GetWidthLookup() const { return FWidthLookup.get(); }
    bool IsTrueTypeSubset() const { return FTrueTypeSubset; }
    bool HasNewCharacters() const { return FNewCharacters; }
    // True when character Ch was marked used.
    bool IsCharUsed(char16_t Ch) const;

private:
    // Fields in the order of the font's description; the TrueType ones are
    // filled by the subset embedding.
    TPDFStructure* FStructure = nullptr;
    std::string FResourceName;
    std::string FBaseFontName;
    std::string FPlainName;
    TPDFIndRef* FReference = nullptr;
    uint8_t FFontKind = fkNew;
    bool FEmbedFontFile = false;
    uint8_t FTrueTypeFlag = 0;
    TWidthsArray FWidths;
    int32_t FFirstCode = 0;
    int32_t FLastCode = 0;
    int32_t FAscent = 0;
    int32_t FDescent = 0;
    int32_t FTextAscent = 0;
    int32_t FTextDescent = 0;
    int32_t FInternalLeading = 0;
    int32_t FExternalLeading = 0;
    int32_t FUnitsPerEm = 0;
    int32_t FAverageWidth = 0;
    int32_t FBoxLeft = 0;
    int32_t FBoxTop = 0;
    int32_t FBoxRight = 0;
    int32_t FBoxBottom = 0;
    TPDFDictionary* FFontDictionary = nullptr;
    std::unique_ptr<TVelqoPDFCaseSensitiveStringList> FNameList1;
    std::unique_ptr<TVelqoPDFCaseSensitiveStringList> FNameList2;
    std::unique_ptr<TSorvikPDFLibraryCMap> FCharacterMap;
    std::unique_ptr<TVelqoPDFWidthLookup> FWidthLookup;
    std::vector<int16_t> FGlyphToChar;
    bool FTrueTypeSubset = false;
    bool FKind4Or5 = false;
    bool FNewCharacters = false;
    int32_t FTrueTypeKind = 0;
    int32_t FCharacterSet = 0;
    std::vector<uint8_t> FUsedCharSet;       // 8192 bytes: bit c for character c
    std::vector<uint16_t> FUsedChars;        // the characters of the last embedding
    std::vector<uint16_t> FCharToGlyph;      // 65536 entries, 0xFFFF when missing
};

// Ascending sort of Values[First..Last] (SorvikPDFLibraryFontTrueType.cpp).
void SortWordArray(std::vector<uint16_t>& Values, int32_t First, int32_t Last);

// ---- TrueType subset texts (SorvikPDFLibraryFontTrueType.cpp) ----
// The bfrange blocks of the ToUnicode CMap of a subset whose used characters
// (ascending) are UsedChars: one range per run of consecutive characters
// within one block of 256, at most 100 ranges per block.
std::string TrueTypeToUnicodeRanges(const std::vector<uint16_t>& UsedChars);
// The /W array text of a CIDFontType2 font whose CIDs are UsedChars
// (ascending) with the widths Widths (same length): lists of consecutive
// CIDs and ranges of CIDs of one width.
std::string TrueTypeWidthsText(const std::vector<uint16_t>& UsedChars, const std::vector<int32_t>& Widths);
// ---- end of TrueType subset texts ----

}  // namespace pdflib
