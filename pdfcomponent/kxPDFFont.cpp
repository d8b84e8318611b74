/*
 * Describes a platform font to a PDF writer and, for embeddable TrueType fonts, rebuilds its font
 * program. The constructor picks the font at size 1000 to measure metrics and per-code widths. It
 * then chooses the base font name: one of the standard names, or the face with style suffixes.
 * When tables are needed, it reads the Windows Unicode cmap and the hmtx widths into the parallel
 * GlyphIds/CharCodes lists and the GlyphWidths list. TextToGlyphCodes turns text into four-digit
 * hex glyph ids and, when subsetting, records the characters used. WriteCMapResource and
 * GetSubsetFontData then use those lists; the subset consumes the recorded characters, so text
 * must be converted before it is built.
 */
#include "pdfcomponent/kxPDFFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "pdfcomponent/kxConsts.h"
#include "pdfcomponent/kxPDFEncodings.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

// Each family holds four entries in the order regular, bold, italic, bold-italic; MakeBaseFontName
// depends on this to pick a name by index arithmetic.
const std::array<const char*, 14> StandardFontNames = {
    "Times-Roman",     "Times-Bold",          "Times-Italic",    "Times-BoldItalic",
    "Helvetica",       "Helvetica-Bold",      "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",         "Courier-Bold",        "Courier-Oblique", "Courier-BoldOblique",
    "Symbol",          "ZapfDingbats"};

// The positions of these tags are the kTag constants below and the indexes of the per-table
// vectors filled by CollectTables.
const std::array<const char*, 10> TkxPDFFont::TableTags = {"cmap", "cvt ", "fpgm", "glyf", "head",
                                                            "hhea", "hmtx", "loca", "maxp", "prep"};

namespace {

// Stays the ANSI charset until InitDefaultFontCharset replaces it with the charset of the system
// code page.
uint8_t gDefaultCharset = graphics::ANSI_CHARSET;

// Indexes of glyf, head, loca and maxp in TableTags.
constexpr int kTagGlyf = 3;
constexpr int kTagHead = 4;
constexpr int kTagLoca = 7;
constexpr int kTagMaxp = 8;

// ---- big-endian reading with bounds ----
bool ReadU16(const std::string& d, uint64_t off, uint16_t& v) {
    // On failure v is not written, so callers that ignore the result keep the value they
    // initialised it with.
    if (off + 2 > d.size()) return false;
    v = static_cast<uint16_t>((uint8_t(d[off]) << 8) | uint8_t(d[off + 1]));
    return true;
}
bool ReadU32(const std::string& d, uint64_t off, uint32_t& v) {
    if (off + 4 > d.size()) return false;
    v = (uint32_t(uint8_t(d[off])) << 24) | (uint32_t(uint8_t(d[off + 1])) << 16) |
        (uint32_t(uint8_t(d[off + 2])) << 8) | uint32_t(uint8_t(d[off + 3]));
    return true;
}
void PutU16(std::string& d, uint16_t v) {
    d.push_back(char(v >> 8));
    d.push_back(char(v & 0xFF));
}
// Writes the high 16 bits first, giving the big-endian order that TrueType tables use.
void PutU32(std::string& d, uint32_t v) {
    PutU16(d, uint16_t(v >> 16));
    PutU16(d, uint16_t(v & 0xFFFF));
}
// Overwrites four bytes in place without a bounds check; the caller must ensure off + 3 lies
// inside d.
void SetU32(std::string& d, size_t off, uint32_t v) {
    d[off] = char(v >> 24);
    d[off + 1] = char((v >> 16) & 0xFF);
    d[off + 2] = char((v >> 8) & 0xFF);
    d[off + 3] = char(v & 0xFF);
}
// Pads with zero bytes, which leave a table checksum unchanged.
void PadTo4(std::string& d) {
    while (d.size() % 4) d.push_back('\0');
}

// The table's offset and length from the directory; false when the font has
// no such table or its entry points outside the file.
bool FindTable(const std::string& File, const char* Tag, uint32_t& Offset, uint32_t& Length) {
    uint16_t NumTables = 0;
    if (!ReadU16(File, 4, NumTables)) return false;
    for (uint32_t I = 0; I < NumTables; ++I) {
        // The directory starts after the 12-byte offset table; each 16-byte entry holds tag,
        // checksum, offset and length. Only the first entry with the tag is used.
        const uint64_t Entry = 12 + uint64_t(16) * I;
        if (Entry + 16 > File.size()) return false;
        if (std::memcmp(File.data() + Entry, Tag, 4) != 0) continue;
        ReadU32(File, Entry + 8, Offset);
        ReadU32(File, Entry + 12, Length);
        return uint64_t(Offset) + Length <= File.size();
    }
    return false;
}

// Only the space character is dropped, so "Times New Roman" becomes "TimesNewRoman"; tabs and
// other blanks are kept.
std::string RemoveBlanks(const std::string& S) {
    std::string R;
    for (char C : S)
        if (C != ' ') R.push_back(C);
    return R;
}

// Always four uppercase digits, most significant first: 36 gives "0024" and 0xABC gives "0ABC".
std::string Hex4(uint16_t V) {
    static const char* Digits = "0123456789ABCDEF";
    std::string R(4, '0');
    for (int I = 3; I >= 0; --I) {
        R[I] = Digits[V & 0xF];
        V >>= 4;
    }
    return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit routines

uint8_t GetDefaultFontCharset() { return gDefaultCharset; }
// Must run before GetDefaultFontCharset or IsEmbeddable is expected to see the system's charset.
void InitDefaultFontCharset() { gDefaultCharset = CharsetOfACP(); }
// The names are constants of the program; nothing to release.
void FinalizeStandardFontNames() {}

// Maps the system code page to a charset number; any code page not listed, 1252 among them, gives
// 0.
uint8_t CharsetOfACP() {
    switch (kernel::SystemCodePage()) {
        case 874: return 222;
        case 932: return 128;
        case 936: return 134;
        case 949: return 129;
        case 950: return 136;
        case 1250: return 238;
        case 1251: return 204;
        case 1253: return 161;
        case 1254: return 162;
        case 1255: return 177;
        case 1256: return 178;
        case 1257: return 186;
        case 1258: return 163;
        case 1361: return 130;
        default: return 0;
    }
}

// The inverse of CharsetOfACP for the listed pairs, with charset 0 giving 1252; an unknown charset
// falls back to the system code page.
uint32_t CharsetToCodePage(uint8_t Charset) {
    switch (Charset) {
        case 0: return 1252;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 222: return 874;
        case 238: return 1250;
        case 204: return 1251;
        default: return kernel::SystemCodePage();
    }
}

void AnsiTextToWide(const std::string& Text, uint8_t Charset, std::u16string& Wide) {
    // The platform converts the system code page (1252) only; other code
    // pages are read as it, keeping one character per byte.
    (void)CharsetToCodePage(Charset);
    Wide = kernel::AnsiToWide(Text);
}

// ---------------------------------------------------------------------------
// TkxPDFFontInfo

TkxPDFFontInfo::TkxPDFFontInfo(const graphics::TFont& Font) {
    // Defaults for a font that is not measured: every width 600, and strikeout and underline taken
    // from the point size. ReadMetrics overwrites them for embeddable TrueType fonts.
    Widths.fill(600);
    const int32_t Size = Font.GetSize();
    StrikeoutSize = Size / 20;
    StrikeoutPosition = std::abs(Font.GetHeight()) / 5;
    UnderlineSize = Size / 10;
    UnderlinePosition = -1;
}

// ---------------------------------------------------------------------------
// TkxPDFFont

std::unique_ptr<fonts::SelectedFont> TkxPDFFont::SelectFont(const graphics::TFont& Font, int32_t Height) {
    fonts::FontRequest Request;
    Request.faceName = Font.GetName();
    // A Height of 0 means the font's own height.
    Request.height = Height != 0 ? Height : Font.GetHeight();
    Request.weight = (Font.GetStyle() & graphics::fsBold) ? fonts::kWeightBold : fonts::kWeightNormal;
    Request.italic = (Font.GetStyle() & graphics::fsItalic) != 0;
    Request.charset = Font.GetCharset();
    // The face named Symbol is always requested as the upright, normal-weight symbol charset with
    // outline fonts only, whatever style the caller set.
    if (Font.GetName() == "Symbol") {
        Request.weight = fonts::kWeightNormal;
        Request.italic = false;
        Request.charset = fonts::kCharsetSymbol;
        Request.outlineOnly = true;
    }
    return fonts::SelectFont(Request);
}

TkxPDFFont::TkxPDFFont(const graphics::TFont& AFont, int32_t Tag, bool ASubset, bool CharsetCheck)
    : Subset(ASubset) {
    // The font is copied, so the caller's TFont may change or be freed afterwards.
    Font = std::make_unique<graphics::TFont>();
    Font->Assign(const_cast<graphics::TFont*>(&AFont));
    FontInfo = std::make_unique<TkxPDFFontInfo>(*Font);
    FontInfo->Tag = Tag;
    // ReadMetrics sets Kind, which MakeBaseFontName and the table reading below depend on, so it
    // must run first.
    ReadMetrics(CharsetCheck);
    MakeBaseFontName();
    // Glyph tables are read only when they will be used: for an embeddable TrueType font with a
    // non-ANSI charset, or one that is subset.
    if (FontInfo->Kind == fkEmbeddableTrueType && !(IsAnsiCharset() && !Subset)) {
        GlyphIds = std::make_unique<std::vector<uint16_t>>();
        CharCodes = std::make_unique<std::vector<uint16_t>>();
        GlyphWidths = std::make_unique<std::vector<int32_t>>();
        ReadFontTables();
    }
    // Only a subset font records used characters; with UsedChars null, TextToGlyphCodes records
    // nothing and ConsumeUsedChar answers false.
    if (FontInfo->Kind == fkEmbeddableTrueType && Subset) UsedChars = std::make_unique<std::set<uint16_t>>();
}

TkxPDFFont::~TkxPDFFont() = default;

bool TkxPDFFont::IsAnsiCharset() const {
    const uint8_t Charset = Font->GetCharset();
    // The default charset counts as ANSI only when the system code page is 1252.
    return Charset == graphics::ANSI_CHARSET ||
           (Charset == graphics::DEFAULT_CHARSET && kernel::SystemCodePage() == 1252);
}

bool TkxPDFFont::IsEmbeddable(bool CharsetCheck) const {
    auto Selected = SelectFont(*Font);
    if (!Selected || !Selected->CanEmbed()) return false;
    if (!CharsetCheck) return true;
    uint8_t Charset = Font->GetCharset();
    // The default charset is judged as the system's default charset, so the font must list that
    // charset for embedding to pass the check.
    if (Charset == graphics::DEFAULT_CHARSET) Charset = gDefaultCharset;
    std::vector<int32_t> Charsets;
    GetFontCharsets(Font->GetName(), Charsets);
    return std::find(Charsets.begin(), Charsets.end(), int32_t(Charset)) != Charsets.end();
}

void TkxPDFFont::ReadMetrics(bool CharsetCheck) {
    TkxPDFFontInfo& Info = *FontInfo;
    graphics::TFont Big;
    Big.Assign(Font.get());
    Big.SetSize(1000);
    auto Selected = SelectFont(Big);
    if (!Selected) return;
    const fonts::TextMetrics TM = Selected->GetTextMetrics();
    const uint8_t PF = TM.pitchAndFamily;

    // A font that is neither embeddable TrueType nor a variable vector device font keeps the Kind
    // it was created with.
    if ((PF & fonts::kPitchTrueType) && IsEmbeddable(CharsetCheck))
        Info.Kind = fkEmbeddableTrueType;
    else if ((PF & (fonts::kPitchVariable | fonts::kPitchVector | fonts::kPitchDevice)) ==
             (fonts::kPitchVariable | fonts::kPitchVector | fonts::kPitchDevice))
        Info.Kind = fkDeviceFont;
    // The pitch bit is set for variable-pitch fonts.
    Info.FixedPitch = (PF & fonts::kPitchVariable) == 0;

    // The font is selected at size 1000, so each width is in thousandths of the em, the unit PDF
    // /Widths use. A fixed-pitch font that is not subset measures only the space, as its MaxWidth.
    if (!Info.FixedPitch || Subset) {
        for (int Code = 32; Code <= 255; ++Code) {
            const fonts::TextSize Size = Selected->TextExtent(std::string(1, char(Code)));
            Info.Widths[Code - 32] = int32_t(std::lround(PixelsToPoints(Size.cx)));
        }
    } else {
        Info.MaxWidth = int32_t(std::lround(PixelsToPoints(Selected->TextExtent(std::string(" ")).cx)));
    }

    // Each term adds one bit of the PDF font descriptor flags: 1 fixed pitch, 2 and 8 from family
    // bits, 4 symbolic or 32 nonsymbolic, and 64 italic.
    Info.Flags = 0;
    if ((PF & fonts::kPitchVariable) == 0) Info.Flags += 1;
    if (PF & 0x10) Info.Flags += 2;
    Info.Flags += TM.charset == fonts::kCharsetSymbol ? 4 : 32;
    if (PF & 0x40) Info.Flags += 8;
    if (TM.italic) Info.Flags += 64;

    // Metrics in pixels become points as pixels / PPI * 72; for example, an ascent of 905 px at 96
    // PPI gives about 678.75. The cap height is taken equal to the ascent.
    const double PPI = ScreenPixelsPerInch;
    Info.Ascent = TM.ascent / PPI * 72;
    Info.Descent = -(std::abs(TM.descent) / PPI * 72);
    Info.CapHeight = Info.Ascent;
    Info.AvgWidth = (TM.aveCharWidth / ScreenPixelsPerInch) * 72;
    if (!Info.FixedPitch) Info.MaxWidth = (TM.maxCharWidth / ScreenPixelsPerInch) * 72;
    Info.BBoxTop = int32_t(std::lround(Info.Ascent));
    Info.BBoxRight = Info.MaxWidth;
    Info.BBoxBottom = int32_t(std::lround(Info.Descent));

    // Outline metrics come from the size-1000 selection, so Scale brings them to the font's real
    // size. For example, 50 px at 96 PPI is 37.5 pt, and at size 12 that gives 12 * 37.5 / 1000 =
    // 0.45, which rounds to 0.
    if (Info.Kind == fkEmbeddableTrueType) {
        const fonts::OutlineTextMetrics OTM = Selected->GetOutlineTextMetrics();
        Info.ItalicAngle = OTM.italicAngleTenths / 10;
        Info.StemV = 78;
        const double Size = Font->GetSize();
        auto Scale = [&](double V) { return int32_t(std::lround(Size * (V / PPI * 72) / 1000)); };
        Info.StrikeoutSize = Scale(OTM.strikeoutSize);
        Info.StrikeoutPosition = Scale(OTM.strikeoutPosition);
        Info.UnderlineSize = Scale(OTM.underscoreSize);
        Info.UnderlinePosition = Scale(OTM.underscorePosition);
    }
}

bool TkxPDFFont::IsSymbolFont(const graphics::TFont& Font) {
    return Font.GetCharset() == graphics::SYMBOL_CHARSET || Font.GetName() == "Symbol";
}

void TkxPDFFont::MeasureEncodingWidths(uint8_t EncodingIndex) {
    TkxPDFFontInfo& Info = *FontInfo;
    // The widths measured at creation are those of WinAnsiEncoding already.
    if (StampEncodingIndex(EncodingIndex) == 0 || IsSymbolFont(*Font) || (Info.FixedPitch && !Subset)) return;
    graphics::TFont Big;
    Big.Assign(Font.get());
    Big.SetSize(1000);
    auto Selected = SelectFont(Big);
    if (!Selected) return;
    for (int Code = 32; Code <= 255; ++Code) {
        const char16_t Ch = EncodingCharacter(EncodingIndex, uint8_t(Code));
        Info.Widths[Code - 32] =
            Ch ? int32_t(std::lround(PixelsToPoints(Selected->TextExtent(std::u16string(1, Ch)).cx))) : 0;
    }
}

void TkxPDFFont::MakeBaseFontName() {
    const std::string& Face = Font->GetName();
    const bool Bold = Font->GetStyle() & graphics::fsBold;
    const bool Italic = Font->GetStyle() & graphics::fsItalic;
    // A non-standard font keeps its face name without spaces, plus a style suffix. For example,
    // bold italic "Times New Roman" becomes "TimesNewRoman,BoldItalic"; Symbol never gets a
    // suffix.
    if (FontInfo->Kind != fkStandardFont) {
        BaseFont = RemoveBlanks(Face);
        if (Face != "Symbol") {
            if (Bold || Italic) BaseFont += ",";
            if (Bold) BaseFont += "Bold";
            if (Italic) BaseFont += "Italic";
        }
        return;
    }
    for (const char* Name : StandardFontNames)
        if (Face == Name) {
            BaseFont = Face;
            return;
        }
    const uint8_t Charset = Font->GetCharset();
    if (Charset == graphics::SYMBOL_CHARSET) {
        BaseFont = "ZapfDingbats";
        return;
    }
    if (Charset != graphics::ANSI_CHARSET && Charset != graphics::DEFAULT_CHARSET && kernel::SystemCodePage() != 1252) {
        BaseFont = "Symbol";
        return;
    }
    // Starts from the bold-italic entry of the family (7 Helvetica, 3 Times, 11 Courier), then
    // steps back 2 for upright and 1 for non-bold. For example, a regular Swiss font gives 7 - 2 -
    // 1 = 4, Helvetica.
    int32_t Index = -1;
    if (auto Selected = SelectFont(*Font)) {
        const fonts::TextMetrics TM = Selected->GetTextMetrics();
        // The family is a value of the high nibble, not a set of bits: a
        // fixed-pitch (modern, 0x30) font is neither Swiss nor Roman.
        const uint8_t Family = TM.pitchAndFamily & fonts::kFamilyMask;
        if (Family == fonts::kFamilySwiss)
            Index = 7;
        else if (Family == fonts::kFamilyRoman)
            Index = 3;
        else if ((TM.pitchAndFamily & fonts::kPitchVariable) == 0)
            Index = 11;
        if (Index >= 0) {
            if (!TM.italic) Index -= 2;
            if (TM.weight < fonts::kWeightBold) Index -= 1;
        }
    }
    // When no family fits, the face name is used unchanged.
    BaseFont = Index >= 0 ? StandardFontNames[Index] : Face;
}

void TkxPDFFont::ReadFontTables() {
    auto Selected = SelectFont(*Font);
    if (!Selected) return;
    auto File = Selected->FontFileBytes();
    if (!File) return;
    ReadCmapFormat4(*File);
    ReadGlyphWidths(*File);
}

void TkxPDFFont::ReadCmapFormat4(const std::string& File) {
    // FCharIndex maps each 16-bit code to its first position in CharCodes/GlyphIds, or -1 for no
    // mapping. It is sized before any early return, so FindCharIndex can index it after any
    // failure.
    FCharIndex.assign(65536, -1);
    GlyphIds->clear();
    CharCodes->clear();
    uint32_t CmapOff = 0, CmapLen = 0;
    if (!FindTable(File, "cmap", CmapOff, CmapLen)) return;
    const std::string Cmap = File.substr(CmapOff, CmapLen);
    uint16_t NumRecords = 0;
    if (!ReadU16(Cmap, 2, NumRecords)) return;
    uint32_t SubOff = 0;
    bool Found = false;
    // Only the platform 3, encoding 1 subtable (Windows Unicode BMP) is looked for; the first one
    // found wins.
    for (uint32_t I = 0; I < NumRecords && !Found; ++I) {
        uint16_t Platform = 0, Encoding = 0;
        if (!ReadU16(Cmap, 4 + 8 * I, Platform) || !ReadU16(Cmap, 6 + 8 * I, Encoding)) return;
        if (Platform == 3 && Encoding == 1) Found = ReadU32(Cmap, 8 + 8 * I, SubOff);
    }
    if (!Found || SubOff >= Cmap.size()) return;
    uint16_t Format = 0, Length = 0, SegCountX2 = 0;
    // Only a format 4 subtable is laid out as read below.
    if (!ReadU16(Cmap, SubOff, Format) || Format != 4) return;
    if (!ReadU16(Cmap, SubOff + 2, Length) || !ReadU16(Cmap, SubOff + 6, SegCountX2)) return;
    const std::string Sub = Cmap.substr(SubOff, std::min<uint64_t>(Length, Cmap.size() - SubOff));
    const uint32_t SegCount = SegCountX2 / 2;
    // A format 4 subtable has a 14-byte header, then four arrays of SegCount words (end codes, a
    // 2-byte pad, start codes, deltas, range offsets), followed by the glyph id array.
    const uint64_t EndOff = 14, StartOff = 16 + uint64_t(SegCountX2), DeltaOff = StartOff + SegCountX2,
                   RangeOff = DeltaOff + SegCountX2, GlyphArrayOff = RangeOff + SegCountX2;
    if (GlyphArrayOff > Sub.size()) return;
    // Words after the 8 header-and-pad words and the four segment arrays belong to the glyph id
    // array, so Index must stay below this count.
    const int64_t GlyphArrayCount = int64_t(Sub.size() / 2) - 4 * int64_t(SegCount) - 8;
    int64_t LastEnd = -1;
    for (uint32_t Seg = 0; Seg < SegCount; ++Seg) {
        uint16_t End = 0, Start = 0, Delta = 0, RangeOffset = 0;
        ReadU16(Sub, EndOff + 2 * Seg, End);
        ReadU16(Sub, StartOff + 2 * Seg, Start);
        ReadU16(Sub, DeltaOff + 2 * Seg, Delta);
        ReadU16(Sub, RangeOff + 2 * Seg, RangeOffset);
        // Segments are sorted and disjoint in a valid table; overlapping ones
        // would only map codes again (and could multiply the work), so they
        // are passed over.
        if (End < Start || int64_t(Start) <= LastEnd) continue;
        LastEnd = End;
        // Code 0xFFFF is never mapped; it also stops C from wrapping past the 16-bit range.
        for (uint32_t C = Start; C <= End && C != 0xFFFF; ++C) {
            uint16_t Glyph = 0;
            if (RangeOffset == 0) {
                Glyph = uint16_t((Delta + C) & 0xFFFF);
            } else {
                // The range offset counts bytes from this segment's own idRangeOffset word. For
                // example, with SegCount 3, Seg 1 and RangeOffset 4, C == Start gives 2 + 0 - 2 =
                // 0, the array's first element.
                const int64_t Index = int64_t(RangeOffset / 2) + (C - Start) - (int64_t(SegCount) - Seg);
                if (Index < 0 || Index >= GlyphArrayCount) continue;
                uint16_t Element = 0;
                if (!ReadU16(Sub, GlyphArrayOff + 2 * uint64_t(Index), Element)) continue;
                Glyph = Element == 0 ? 0 : uint16_t((Element + Delta) & 0xFFFF);
            }
            // Only the first position of a code is stored, though every mapping is appended to the
            // lists.
            if (FCharIndex[C] < 0) FCharIndex[C] = int32_t(CharCodes->size());
            GlyphIds->push_back(Glyph);
            CharCodes->push_back(uint16_t(C));
        }
    }
}

void TkxPDFFont::ReadGlyphWidths(const std::string& File) {
    uint32_t HeadOff = 0, HeadLen = 0, HheaOff = 0, HheaLen = 0, HmtxOff = 0, HmtxLen = 0, MaxpOff = 0,
             MaxpLen = 0;
    if (!FindTable(File, "head", HeadOff, HeadLen) || !FindTable(File, "hhea", HheaOff, HheaLen) ||
        !FindTable(File, "hmtx", HmtxOff, HmtxLen))
        return;
    GlyphWidths->clear();
    uint16_t UnitsPerEm = 0, NumberOfHMetrics = 0, Glyphs = 0;
    // unitsPerEm is read at byte 18 of head; 0 would divide by zero below, so no widths are read.
    if (HeadLen < 20 || !ReadU16(File, HeadOff + 18, UnitsPerEm) || UnitsPerEm == 0) return;
    if (HheaLen < 36 || !ReadU16(File, HheaOff + 34, NumberOfHMetrics)) return;
    if (FindTable(File, "maxp", MaxpOff, MaxpLen) && MaxpLen >= 6) ReadU16(File, MaxpOff + 4, Glyphs);
    // numberOfHMetrics is clamped to the four-byte records hmtx really holds.
    NumberOfHMetrics = uint16_t(std::min<uint32_t>(NumberOfHMetrics, HmtxLen / 4));
    int32_t Width = 0;
    for (uint32_t K = 0; K < NumberOfHMetrics; ++K) {
        uint16_t Advance = 0;
        ReadU16(File, HmtxOff + 4 * uint64_t(K), Advance);
        // Advances become thousandths of the em; for example, 1024 units at 2048 units per em
        // gives 500.
        Width = int32_t(Advance) * 1000 / UnitsPerEm;
        GlyphWidths->push_back(Width);
    }
    // Glyphs after the last long metric share its advance width (the hmtx
    // table holds only their side bearings).
    if (NumberOfHMetrics > 0)
        for (uint32_t K = NumberOfHMetrics; K < Glyphs; ++K) GlyphWidths->push_back(Width);
}

int32_t TkxPDFFont::FindCharIndex(uint16_t Code) const {
    // Answers -1 when no cmap was read; otherwise any 16-bit code is a valid index into the 65536
    // entries.
    if (FCharIndex.empty()) return -1;
    return FCharIndex[Code];
}

bool TkxPDFFont::ConsumeUsedChar(uint16_t Code) {
    if (!UsedChars) return false;
    // True only the first time for a code, because the code is removed; after a subset is built,
    // the set is empty.
    return UsedChars->erase(Code) > 0;
}

void TkxPDFFont::TextToGlyphCodes(const std::u16string& Text, uint8_t Charset, std::string& Hex) {
    (void)Charset;  // the system code page has no double-byte lead bytes to convert through it
    Hex.clear();
    // Hex is cleared first, so a font without glyph tables yields an empty string.
    if (Text.empty() || !GlyphIds) return;
    for (char16_t C : Text) {
        // Characters the cmap does not map are dropped from the output rather than replaced.
        const int32_t I = FindCharIndex(uint16_t(C));
        if (I < 0) continue;
        Hex += Hex4((*GlyphIds)[I]);
        // The space is never recorded as used, so it does not by itself keep a glyph in the
        // subset.
        if (Subset && C != u' ' && UsedChars) UsedChars->insert(uint16_t(C));
    }
}

void TkxPDFFont::GetFontFileData(TkxExtMemStream& Data) const {
    // For any other kind of font, Data is left as the caller passed it.
    if (FontInfo->Kind != fkEmbeddableTrueType) return;
    auto Selected = SelectFont(*Font);
    if (!Selected) return;
    auto File = Selected->FontFileBytes();
    if (!File) return;
    Data.Clear();
    Data.Write(File->data(), int64_t(File->size()));
    Data.SetPosition(0);
}

void TkxPDFFont::WriteCMapResource(rtl::TMemoryStream& Stream) {
    if (!GlyphIds || GlyphIds->empty()) return;
    // Glyph -> the first character that maps to it. Glyph 0 is the missing
    // glyph and stands for no character.
    std::map<uint16_t, uint16_t> ToChar;
    // emplace keeps the first character seen for a glyph, and GlyphIds is in ascending code order,
    // so the lowest code mapping to a glyph wins.
    for (size_t I = 0; I < GlyphIds->size(); ++I)
        if ((*GlyphIds)[I] != 0) ToChar.emplace((*GlyphIds)[I], (*CharCodes)[I]);
    if (ToChar.empty()) return;

    // Runs of consecutive glyphs mapping to consecutive characters become
    // bfrange entries; a range may vary only the last byte of its codes.
    std::vector<std::string> Ranges, Chars;
    for (auto It = ToChar.begin(); It != ToChar.end();) {
        const uint16_t G0 = It->first, C0 = It->second;
        auto Next = std::next(It);
        uint16_t G1 = G0;
        // A run grows while glyph ids and characters both rise by one and neither leaves its high
        // byte. For example, glyphs 36..38 mapping to 0x41..0x43 give "<0024> <0026> <0041>".
        while (Next != ToChar.end() && Next->first == G1 + 1 && (Next->first >> 8) == (G0 >> 8) &&
               Next->second == C0 + (Next->first - G0) && (Next->second >> 8) == (C0 >> 8)) {
            G1 = Next->first;
            ++Next;
        }
        if (G1 > G0)
            Ranges.push_back("<" + Hex4(G0) + "> <" + Hex4(G1) + "> <" + Hex4(C0) + ">");
        else
            Chars.push_back("<" + Hex4(G0) + "> <" + Hex4(C0) + ">");
        It = Next;
    }
    const std::string EOL = "\r\n";
    std::string T;
    T += "/CIDInit /ProcSet findresource begin" + EOL;
    T += "12 dict begin" + EOL;
    T += "begincmap" + EOL;
    T += "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def" + EOL;
    T += "/CMapName /Adobe-Identity-UCS def" + EOL;
    T += "/CMapType 2 def" + EOL;
    T += "1 begincodespacerange" + EOL + "<0000> <FFFF>" + EOL + "endcodespacerange" + EOL;
    // At most 100 entries per block, as CMap files require.
    auto Blocks = [&](const std::vector<std::string>& Items, const char* Begin, const char* End) {
        // With 250 ranges, this writes blocks of 100, 100 and 50 entries, each with its own count.
        for (size_t I = 0; I < Items.size(); I += 100) {
            const size_t N = std::min<size_t>(100, Items.size() - I);
            T += std::to_string(N) + " " + Begin + EOL;
            for (size_t J = I; J < I + N; ++J) T += Items[J] + EOL;
            T += std::string(End) + EOL;
        }
    };
    Blocks(Ranges, "beginbfrange", "endbfrange");
    Blocks(Chars, "beginbfchar", "endbfchar");
    T += "endcmap" + EOL;
    T += "CMapName currentdict /CMap defineresource pop" + EOL;
    T += "end" + EOL + "end";
    CMapText = T;
    // The text is kept in CMapText as well as written to the stream.
    Stream.Write(CMapText.data(), int64_t(CMapText.size()));
}

uint32_t TkxPDFFont::TableChecksum(const std::string& Data) {
    uint32_t Sum = 0;
    // Sums big-endian 32-bit words modulo 2^32; a final partial word is padded with zero bytes, as
    // if the table were padded to 4.
    for (size_t I = 0; I < Data.size(); I += 4) {
        uint32_t Word = 0;
        for (size_t J = 0; J < 4; ++J) Word = (Word << 8) | (I + J < Data.size() ? uint8_t(Data[I + J]) : 0);
        Sum += Word;
    }
    return Sum;
}

uint32_t TkxPDFFont::TableChecksum(rtl::TStream& Stream) {
    // Reads the whole stream from position 0 and leaves the position at its end.
    std::string Data(size_t(Stream.GetSize()), '\0');
    Stream.SetPosition(0);
    if (!Data.empty()) Stream.Read(Data.data(), int64_t(Data.size()));
    return TableChecksum(Data);
}

bool TkxPDFFont::CollectTables(const std::string& File, std::vector<std::string>& Tables) {
    // Every per-table field is reset, so a table absent from this file never keeps data from an
    // earlier call.
    TableOffsets.assign(TableCount, 0);
    TableLengths.assign(TableCount, 0);
    TableChecksums.assign(TableCount, 0);
    TablePresent.assign(TableCount, false);
    Tables.assign(TableCount, std::string());
    LocaOffset = GlyfOffset = 0;
    NumGlyphs = 0;
    LongLoca = false;
    uint16_t NumTables = 0;
    if (!ReadU16(File, 4, NumTables)) return false;
    for (uint32_t I = 0; I < NumTables; ++I) {
        const uint64_t Entry = 12 + uint64_t(16) * I;
        if (Entry + 16 > File.size()) return false;
        int Index = -1;
        for (int T = 0; T < TableCount; ++T)
            if (std::memcmp(File.data() + Entry, TableTags[T], 4) == 0) Index = T;
        // Tags not in TableTags are dropped from the subset, and a repeated tag keeps its first
        // entry.
        if (Index < 0 || TablePresent[Index]) continue;
        uint32_t Checksum = 0, Offset = 0, Length = 0;
        ReadU32(File, Entry + 4, Checksum);
        ReadU32(File, Entry + 8, Offset);
        ReadU32(File, Entry + 12, Length);
        if (uint64_t(Offset) + Length > File.size()) return false;
        TablePresent[Index] = true;
        TableChecksums[Index] = Checksum;
        TableOffsets[Index] = Offset;
        TableLengths[Index] = Length;
        // glyf and loca are not copied: BuildGlyfLoca rebuilds them from the file using the
        // offsets kept here.
        if (Index == kTagGlyf) {
            GlyfOffset = Offset;
        } else if (Index == kTagLoca) {
            LocaOffset = Offset;
        } else {
            Tables[Index] = File.substr(Offset, Length);
            if (Index == kTagMaxp) {
                if (!ReadU16(Tables[Index], 4, NumGlyphs)) return false;
            } else if (Index == kTagHead) {
                std::string& Head = Tables[Index];
                if (Head.size() < 54) return false;
                SetU32(Head, 8, 0);   // checkSumAdjustment, set for the new font at the end
                uint16_t IndexToLocFormat = 0;
                // indexToLocFormat 1 means loca holds 32-bit offsets; otherwise it holds 16-bit
                // offsets counted in words.
                ReadU16(Head, Head.size() - 4, IndexToLocFormat);
                LongLoca = IndexToLocFormat == 1;
            }
        }
    }
    // A font program without these cannot be cut down.
    return TablePresent[kTagGlyf] && TablePresent[kTagLoca] && TablePresent[kTagHead] && TablePresent[kTagMaxp];
}

bool TkxPDFFont::BuildGlyfLoca(const std::string& File, std::string& Glyf, std::string& Loca) {
    const uint32_t GlyfLen = TableLengths[kTagGlyf], LocaLen = TableLengths[kTagLoca];
    const uint64_t EntrySize = LongLoca ? 4 : 2;
    // loca needs NumGlyphs + 1 entries, the last one ending the final glyph.
    if ((uint64_t(NumGlyphs) + 1) * EntrySize > LocaLen) return false;
    auto GlyphRange = [&](uint32_t G, uint32_t& Start, uint32_t& End) {
        if (LongLoca) {
            ReadU32(File, LocaOffset + 4 * uint64_t(G), Start);
            ReadU32(File, LocaOffset + 4 * uint64_t(G) + 4, End);
        } else {
            uint16_t S = 0, E = 0;
            ReadU16(File, LocaOffset + 2 * uint64_t(G), S);
            ReadU16(File, LocaOffset + 2 * uint64_t(G) + 2, E);
            Start = uint32_t(S) * 2;
            End = uint32_t(E) * 2;
        }
        // Short offsets are stored halved, so they are doubled here. A glyph whose range is
        // reversed or runs past glyf is rejected.
        return Start <= End && End <= GlyfLen;
    };

    // Glyphs to keep: the missing glyph, the glyph of every used character
    // (each used character is consumed), and the parts of composite glyphs.
    std::vector<bool> Keep(NumGlyphs, false);
    std::vector<uint16_t> Work;
    auto Mark = [&](uint16_t G) {
        if (G < NumGlyphs && !Keep[G]) {
            Keep[G] = true;
            Work.push_back(G);
        }
    };
    // Glyph 0, the missing glyph, is always kept.
    Mark(0);
    for (size_t I = 0; I < CharCodes->size(); ++I)
        if (ConsumeUsedChar((*CharCodes)[I])) Mark((*GlyphIds)[I]);
    while (!Work.empty()) {
        const uint16_t G = Work.back();
        Work.pop_back();
        uint32_t Start = 0, End = 0;
        // A glyph of fewer than 10 bytes (an empty one included) has no room for its header and is
        // kept as it is; a non-negative contour count marks a simple glyph, which has no parts.
        if (!GlyphRange(G, Start, End) || End - Start < 10) continue;
        uint16_t Contours = 0;
        ReadU16(File, GlyfOffset + uint64_t(Start), Contours);
        if (int16_t(Contours) >= 0) continue;
        // Composite glyph: flags, glyph index, arguments and transform per part.
        uint64_t P = GlyfOffset + uint64_t(Start) + 10;
        const uint64_t Limit = GlyfOffset + uint64_t(End);
        // Starts with the "more parts follow" bit (0x20) set so the loop reads the first part.
        uint16_t Flags = 0x20;
        while ((Flags & 0x20) && P + 4 <= Limit) {
            uint16_t Part = 0;
            ReadU16(File, P, Flags);
            ReadU16(File, P + 2, Part);
            Mark(Part);
            // The arguments take 4 bytes when flag 0x1 is set, else 2. The transform takes 2 bytes
            // for one scale (0x8), 4 for x and y scales (0x40), or 8 for a 2x2 matrix (0x80).
            P += 4 + ((Flags & 0x1) ? 4 : 2);
            if (Flags & 0x8)
                P += 2;
            else if (Flags & 0x40)
                P += 4;
            else if (Flags & 0x80)
                P += 8;
        }
    }

    // An offset is written for every glyph, dropped or kept, so glyph ids stay as in the full
    // font. A dropped glyph gets the same start as the next one, which makes it empty.
    for (uint32_t G = 0; G <= NumGlyphs; ++G) {
        if (LongLoca)
            PutU32(Loca, uint32_t(Glyf.size()));
        else
            PutU16(Loca, uint16_t(Glyf.size() / 2));
        if (G == NumGlyphs) break;
        if (!Keep[G]) continue;
        uint32_t Start = 0, End = 0;
        if (!GlyphRange(G, Start, End)) return false;
        Glyf.append(File, GlyfOffset + Start, End - Start);
        // Short offsets count words: keep every glyph at an even offset.
        if (Glyf.size() % 2) Glyf.push_back('\0');
        // Short loca cannot address past 0x1FFFE bytes of glyf, so a larger result fails the
        // subset.
        if (!LongLoca && Glyf.size() / 2 > 0xFFFF) return false;
    }
    return true;
}

std::string TkxPDFFont::WriteSubsetFont(std::vector<std::string>& Tables) {
    // Only the tables the font has are listed: a directory entry of length 0
    // for a missing table is a malformed font to strict readers.
    std::vector<int> Present;
    for (int T = 0; T < TableCount; ++T)
        if (TablePresent[T]) Present.push_back(T);
    const uint16_t NumTables = uint16_t(Present.size());
    uint16_t EntrySelector = 0;
    while ((2u << EntrySelector) <= NumTables) ++EntrySelector;
    const uint16_t SearchRange = uint16_t(16u << EntrySelector);
    const uint16_t RangeShift = uint16_t(NumTables * 16 - SearchRange);

    std::string Out;
    PutU32(Out, 0x00010000);
    PutU16(Out, NumTables);
    PutU16(Out, SearchRange);
    PutU16(Out, EntrySelector);
    PutU16(Out, RangeShift);
    // The first table starts right after the directory; each following table starts at the
    // previous offset plus its length rounded up to 4.
    uint32_t Offset = 12 + 16 * uint32_t(NumTables);
    uint32_t HeadOffset = 0;
    for (int T : Present) {   // TableTags is in the sorted order directories need
        Out.append(TableTags[T], 4);
        PutU32(Out, TableChecksum(Tables[T]));
        PutU32(Out, Offset);
        PutU32(Out, uint32_t(Tables[T].size()));
        if (T == kTagHead) HeadOffset = Offset;
        Offset += uint32_t((Tables[T].size() + 3) / 4 * 4);
    }
    for (int T : Present) {
        Out += Tables[T];
        PadTo4(Out);
    }
    // head's checkSumAdjustment was zeroed in CollectTables, so the font-wide checksum taken here
    // sets it as TrueType defines.
    SetU32(Out, HeadOffset + 8, 0xB1B0AFBAu - TableChecksum(Out));
    return Out;
}

bool TkxPDFFont::MakeSubset(const std::string& File, std::string& SubsetData) {
    SubsetData.clear();
    // Both lists exist only when the constructor read the glyph tables.
    if (!GlyphIds || !CharCodes) return false;
    std::vector<std::string> Tables;
    // CollectTables must come first: it sets the loca and glyf offsets, NumGlyphs and LongLoca
    // that BuildGlyfLoca reads.
    if (!CollectTables(File, Tables)) return false;
    std::string Glyf, Loca;
    if (!BuildGlyfLoca(File, Glyf, Loca)) return false;
    Tables[kTagGlyf] = std::move(Glyf);
    Tables[kTagLoca] = std::move(Loca);
    SubsetData = WriteSubsetFont(Tables);
    return true;
}

void TkxPDFFont::GetSubsetFontData(TkxExtMemStream& Data) {
    GetFontFileData(Data);
    if (Data.GetSize() == 0 || !GlyphIds || !CharCodes) return;
    std::string File(size_t(Data.GetSize()), '\0');
    Data.SetPosition(0);
    Data.Read(File.data(), int64_t(File.size()));
    Data.SetPosition(0);

    std::string SubsetData;
    if (!MakeSubset(File, SubsetData)) return;
    // The full font stays in Data when the subset fails or is not smaller than the file.
    if (!SubsetData.empty() && SubsetData.size() < File.size()) {
        Data.Clear();
        Data.Write(SubsetData.data(), int64_t(SubsetData.size()));
        Data.SetPosition(0);
    }
}

}  // namespace kx
