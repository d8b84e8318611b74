// Fonts of the document component: what a PDF font resource needs from an
// installed font. TkxPDFFontInfo holds the metrics of a font descriptor and
// the widths of the codes 32..255; TkxPDFFont adds the /BaseFont name, the
// character-to-glyph map of a TrueType font's Unicode cmap, the advance width
// of every glyph, a ToUnicode CMap, and the font program itself, whole or cut
// down to the glyphs of the characters used.
//
// Everything is read through the platform's font layer from the installed
// font that best matches the TFont. Font files are untrusted input: every
// table offset, count and glyph range is checked against the bytes present.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fonts/FontServices.h"
#include "platform/graphics/Graphics.h"
#include "pdfcomponent/kxClasses.h"
#include "platform/rtl/Classes.h"

namespace kx {

// Kind of a font as the stamping sees it.
constexpr uint8_t fkEmbeddableTrueType = 0;
constexpr uint8_t fkDeviceFont = 1;
constexpr uint8_t fkStandardFont = 2;

// The metrics of one font, in thousandths of the em unless said otherwise.
class TkxPDFFontInfo : public rtl::TObject {
public:
    explicit TkxPDFFontInfo(const graphics::TFont& Font);

    int32_t Tag = 0;
    std::array<int32_t, 224> Widths;   // codes 32..255 (index code - 32)
    int32_t Flags = 0;                 // font-descriptor /Flags
    int32_t BBoxLeft = -250, BBoxTop = -200, BBoxRight = 1000, BBoxBottom = 900;
    double Ascent = 800, Descent = -200, CapHeight = 700;
    int32_t AvgWidth = 576, MaxWidth = 576;
    int32_t StemV = 0;
    int32_t ItalicAngle = 0;   // degrees
    // In points at the font's own size.
    int32_t StrikeoutSize = 0, StrikeoutPosition = 0, UnderlineSize = 0, UnderlinePosition = -1;
    uint8_t Kind = fkStandardFont;
    bool FixedPitch = false;

    int32_t GetWidth(uint8_t Code) const { return Code < 32 ? 0 : Widths[Code - 32]; }
};

class TkxPDFFont : public rtl::TObject {
public:
    // CharsetCheck: the font's character set must be one the family is
    // installed in for the font to count as embeddable.
    TkxPDFFont(const graphics::TFont& Font, int32_t Tag, bool Subset, bool CharsetCheck);
    ~TkxPDFFont() override;

    bool IsEmbeddable(bool CharsetCheck) const;
    // The whole font file (Data untouched unless the font is an embeddable
    // TrueType font whose file can be read).
    void GetFontFileData(TkxExtMemStream& Data) const;
    // The font file to embed: a subset holding the glyphs of the characters
    // recorded as used (each used character is consumed), or the whole file
    // when a subset cannot be made smaller.
    void GetSubsetFontData(TkxExtMemStream& Data);
    // Four upper-case hex digits per glyph of each character of Text that the
    // character map knows (others dropped); records used characters.
    void TextToGlyphCodes(const std::u16string& Text, uint8_t Charset, std::string& Hex);
    // Writes the ToUnicode CMap of the character map (glyph code -> UTF-16)
    // into CMapText and onto Stream; nothing when the map is empty.
    void WriteCMapResource(rtl::TMemoryStream& Stream);
    bool IsAnsiCharset() const;
    // Measures FontInfo's widths anew for the codes of a stamp encoding (an
    // index of kxEncodingNames): code k gets the width of the character the
    // encoding gives it, 0 where it gives none. The widths measured at
    // creation are those of code page 1252, right for WinAnsiEncoding only.
    // Nothing for WinAnsiEncoding, for a symbol font, whose codes are its
    // glyphs, and for a fixed-pitch font whose widths were not measured.
    void MeasureEncodingWidths(uint8_t EncodingIndex);
    // A font whose codes select its glyphs directly (the symbol character
    // set, or the face "Symbol", which is always asked for in it): its text
    // is not in any of the stamp encodings.
    static bool IsSymbolFont(const graphics::TFont& Font);
    // Removes Code from UsedChars; false when it was not there.
    bool ConsumeUsedChar(uint16_t Code);

    // TrueType table checksum of the whole stream (incomplete last word
    // completed with zeros).
    static uint32_t TableChecksum(rtl::TStream& Stream);
    static uint32_t TableChecksum(const std::string& Data);

    std::string BaseFont;   // without "/"
    // Character map, in segment order: CharCodes[i] -> GlyphIds[i]. Nil
    // unless the font is an embeddable TrueType font that is subset or not ANSI.
    std::unique_ptr<std::vector<uint16_t>> GlyphIds, CharCodes;
    // Advance width of glyph k (thousandths of the em) at index k, for every
    // glyph of the font (glyphs after the last long horizontal metric take
    // its width). Nil as GlyphIds.
    std::unique_ptr<std::vector<int32_t>> GlyphWidths;
    std::string CMapText;
    bool Subset = false;
    static const std::array<const char*, 10> TableTags;
    // Characters converted since creation (never the space); nil unless an
    // embeddable TrueType font is subset.
    std::unique_ptr<std::set<uint16_t>> UsedChars;
    int32_t TableCount = 10;
    std::vector<uint32_t> TableOffsets, TableLengths, TableChecksums;   // indexed like TableTags
    std::vector<bool> TablePresent;
    uint32_t LocaOffset = 0, GlyfOffset = 0;
    uint16_t NumGlyphs = 0;
    bool LongLoca = false;
    std::unique_ptr<graphics::TFont> Font;
    std::unique_ptr<TkxPDFFontInfo> FontInfo;

    // The installed font for Font at a height in pixels (0: Font's own);
    // "Symbol" is asked for in the symbol character set.
    static std::unique_ptr<fonts::SelectedFont> SelectFont(const graphics::TFont& Font, int32_t Height = 0);

    // Steps on a font file's bytes (untrusted: every offset, count and range
    // is checked against the bytes present). The character map and the glyph
    // widths are read anew into GlyphIds / CharCodes and GlyphWidths (which
    // must exist); MakeSubset answers false when no subset can be cut.
    void ReadCmapFormat4(const std::string& File);
    void ReadGlyphWidths(const std::string& File);
    bool MakeSubset(const std::string& File, std::string& SubsetData);

private:
    void ReadMetrics(bool CharsetCheck);
    void MakeBaseFontName();
    // Reads the character map and the glyph widths from the font file.
    void ReadFontTables();
    // Index into CharCodes of a character (first entry), -1 when unmapped.
    int32_t FindCharIndex(uint16_t Code) const;
    bool CollectTables(const std::string& File, std::vector<std::string>& Tables);
    bool BuildGlyfLoca(const std::string& File, std::string& Glyf, std::string& Loca);
    std::string WriteSubsetFont(std::vector<std::string>& Tables);

    std::vector<int32_t> FCharIndex;   // 65536 entries once the map is read
};

// Unit state and routines.
extern const std::array<const char*, 14> StandardFontNames;
// The default character set (from the system code page at start-up).
uint8_t GetDefaultFontCharset();
void InitDefaultFontCharset();
void FinalizeStandardFontNames();
// Windows character set of the system code page (0 for 1252).
uint8_t CharsetOfACP();
uint32_t CharsetToCodePage(uint8_t Charset);
// Text's bytes in the code page of Charset as wide text, one character per
// byte. Code pages the platform does not convert are read as the system one.
void AnsiTextToWide(const std::string& Text, uint8_t Charset, std::u16string& Wide);

}  // namespace kx
