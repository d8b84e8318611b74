// TrueType and OpenType table reader (see the header).
#include "pdflibrary/SorvikPDFLibraryTrueTypeParser.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// Names for the standard glyph indices 0 to 257, in order. ReadPost looks names up here by that
// index for post versions 1, 2 and 2.5, so every slot up to kStandardMacGlyphCount must hold a
// name.
const std::array<const char*, kStandardMacGlyphCount> StandardMacGlyphNames = {
    ".notdef",        ".null",          "nonmarkingreturn", "space",          "exclam",
    "quotedbl",       "numbersign",     "dollar",           "percent",        "ampersand",
    "quotesingle",    "parenleft",      "parenright",       "asterisk",       "plus",
    "comma",          "hyphen",         "period",           "slash",          "zero",
    "one",            "two",            "three",            "four",           "five",
    "six",            "seven",          "eight",            "nine",           "colon",
    "semicolon",      "less",           "equal",            "greater",        "question",
    "at",             "A",              "B",                "C",              "D",
    "E",              "F",              "G",                "H",              "I",
    "J",              "K",              "L",                "M",              "N",
    "O",              "P",              "Q",                "R",              "S",
    "T",              "U",              "V",                "W",              "X",
    "Y",              "Z",              "bracketleft",      "backslash",      "bracketright",
    "asciicircum",    "underscore",     "grave",            "a",              "b",
    "c",              "d",              "e",                "f",              "g",
    "h",              "i",              "j",                "k",              "l",
    "m",              "n",              "o",                "p",              "q",
    "r",              "s",              "t",                "u",              "v",
    "w",              "x",              "y",                "z",              "braceleft",
    "bar",            "braceright",     "asciitilde",       "Adieresis",      "Aring",
    "Ccedilla",       "Eacute",         "Ntilde",           "Odieresis",      "Udieresis",
    "aacute",         "agrave",         "acircumflex",      "adieresis",      "atilde",
    "aring",          "ccedilla",       "eacute",           "egrave",         "ecircumflex",
    "edieresis",      "iacute",         "igrave",           "icircumflex",    "idieresis",
    "ntilde",         "oacute",         "ograve",           "ocircumflex",    "odieresis",
    "otilde",         "uacute",         "ugrave",           "ucircumflex",    "udieresis",
    "dagger",         "degree",         "cent",             "sterling",       "section",
    "bullet",         "paragraph",      "germandbls",       "registered",     "copyright",
    "trademark",      "acute",          "dieresis",         "notequal",       "AE",
    "Oslash",         "infinity",       "plusminus",        "lessequal",      "greaterequal",
    "yen",            "mu",             "partialdiff",      "summation",      "product",
    "pi",             "integral",       "ordfeminine",      "ordmasculine",   "Omega",
    "ae",             "oslash",         "questiondown",     "exclamdown",     "logicalnot",
    "radical",        "florin",         "approxequal",      "Delta",          "guillemotleft",
    "guillemotright", "ellipsis",       "nonbreakingspace", "Agrave",         "Atilde",
    "Otilde",         "OE",             "oe",               "endash",         "emdash",
    "quotedblleft",   "quotedblright",  "quoteleft",        "quoteright",     "divide",
    "lozenge",        "ydieresis",      "Ydieresis",        "fraction",       "currency",
    "guilsinglleft",  "guilsinglright", "fi",               "fl",             "daggerdbl",
    "periodcentered", "quotesinglbase", "quotedblbase",     "perthousand",    "Acircumflex",
    "Ecircumflex",    "Aacute",         "Edieresis",        "Egrave",         "Iacute",
    "Icircumflex",    "Idieresis",      "Igrave",           "Oacute",         "Ocircumflex",
    "apple",          "Ograve",         "Uacute",           "Ucircumflex",    "Ugrave",
    "dotlessi",       "circumflex",     "tilde",            "macron",         "breve",
    "dotaccent",      "ring",           "cedilla",          "hungarumlaut",   "ogonek",
    "caron",          "Lslash",         "lslash",           "Scaron",         "scaron",
    "Zcaron",         "zcaron",         "brokenbar",        "Eth",            "eth",
    "Yacute",         "yacute",         "Thorn",            "thorn",          "minus",
    "multiply",       "onesuperior",    "twosuperior",      "threesuperior",  "onehalf",
    "onequarter",     "threequarters",  "franc",            "Gbreve",         "gbreve",
    "Idotaccent",     "Scedilla",       "scedilla",         "Cacute",         "cacute",
    "Ccaron",         "ccaron",         "dcroat",
};

namespace {

// The value 1.0 in 16.16 form. ParseData compares the sfnt version with it, ReadPost the post
// version, and ReadHhea the hhea version.
constexpr uint32_t kVersion1 = 0x00010000;
constexpr uint32_t kPostVersion2 = 0x00020000;
// Version 2.5 is written 0x00025000 by the post table's definition; a few
// tools write the plain 16.16 value 2.5 instead.
constexpr uint32_t kPostVersion25 = 0x00025000;
// 2 * 65536 + 0.5 * 65536 = 0x28000, which is 2.5 read as an ordinary 16.16 number.
constexpr uint32_t kPostVersion25Plain = 0x00028000;
constexpr uint32_t kPostVersion3 = 0x00030000;
// Units per em assumed without a usable head table.
constexpr int32_t kDefaultUnitsPerEm = 2048;

}  // namespace

// Each byte is copied as it is, without any printability check, so the result always has four
// characters, including any zero bytes. FindTable matches these strings exactly against tag texts
// such as "head".
std::string TagToString(uint32_t Tag)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>((Tag >> 24) & 0xFF);
    s[1] = static_cast<char>((Tag >> 16) & 0xFF);
    s[2] = static_cast<char>((Tag >> 8) & 0xFF);
    s[3] = static_cast<char>(Tag & 0xFF);
    return s;
}

// ---------------------------------------------------------------------------
// Reading

bool TPDFTrueTypeParser::Has(int64_t Count) const
{
    // Compares Count with FLimit - FPosition rather than FPosition + Count with FLimit, so a huge
    // Count cannot overflow. It also answers false when an earlier Seek left the position past
    // FLimit, as can happen inside a glyph window.
    return Count >= 0 && FPosition >= 0 && FPosition <= FLimit && Count <= FLimit - FPosition;
}

// Clamps to the whole data, not to FLimit. Inside ReadGlyph a Seek may therefore land beyond the
// glyph's end, and from then on every Has check fails.
void TPDFTrueTypeParser::Seek(int64_t Position)
{
    FPosition = std::clamp<int64_t>(Position, 0, static_cast<int64_t>(FData.size()));
}

// When a read fails, the position moves forward to FLimit and never back. Every later read then
// fails too, and loops that test Has stop, instead of rereading the same bytes.
uint8_t TPDFTrueTypeParser::ReadUInt8()
{
    if (!Has(1)) {
        FPosition = std::max(FPosition, FLimit);
        return 0;
    }
    // FData is a std::string, so its char is cast to uint8_t to keep bytes 0x80 and above from
    // being sign-extended.
    return static_cast<uint8_t>(FData[static_cast<size_t>(FPosition++)]);
}

int8_t TPDFTrueTypeParser::ReadInt8()
{
    return static_cast<int8_t>(ReadUInt8());
}

uint16_t TPDFTrueTypeParser::ReadUInt16()
{
    if (!Has(2)) {
        FPosition = std::max(FPosition, FLimit);
        return 0;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data()) + FPosition;
    FPosition += 2;
    // p[0] and p[1] are promoted to int before the shift, so 0xAB then 0xCD gives 0xABCD.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

int16_t TPDFTrueTypeParser::ReadInt16()
{
    return static_cast<int16_t>(ReadUInt16());
}

uint32_t TPDFTrueTypeParser::ReadUInt32()
{
    if (!Has(4)) {
        FPosition = std::max(FPosition, FLimit);
        return 0;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data()) + FPosition;
    FPosition += 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

double TPDFTrueTypeParser::ReadFixed()
{
    // Example: 0x00018000 gives 1.5. A failed read gives 0.0.
    return ReadUInt32() / 65536.0;
}

double TPDFTrueTypeParser::ReadSignedFixed()
{
    // The cast to int32_t makes the value signed. For example, 0xFFF40000 becomes -786432, which
    // divided by 65536 gives -12.0.
    return static_cast<int32_t>(ReadUInt32()) / 65536.0;
}

double TPDFTrueTypeParser::ReadF2Dot14()
{
    const uint16_t raw = ReadUInt16();
    // The arithmetic shift keeps the sign of the top two bits. Example: raw 0xC000 is -16384 as
    // int16, and shifting gives -1 with fraction 0, so the result is -1.0. Raw 0x7000 gives 1 +
    // 0x3000/16384 = 1.75.
    const int32_t whole = static_cast<int16_t>(raw) >> 14;  // -2..1
    return whole + (raw & 0x3FFF) / 16384.0;
}

// ---------------------------------------------------------------------------
// Parsing

void TPDFTrueTypeParser::Reset()
{
    // Clears every parse result but leaves the options FDirectoryOnly and FBaseOffset alone, so
    // they carry over from one parse to the next.
    FData.clear();
    FPosition = 0;
    FLimit = 0;
    FSfntVersion = 0;
    FTableCount = 0;
    FSearchRange = 0;
    FEntrySelector = 0;
    FRangeShift = 0;
    FDirectory.clear();
    FMaxpVersion = 0;
    FGlyphCount = 0;
    FHeadVersion = 0;
    FFontRevision = 0;
    FHeadFlags = 0;
    // Resets to the same 2048 that ScaleToThousand uses, so a font without a head table is scaled
    // as at 2048 units per em.
    FUnitsPerEm = 2048;
    FCreated = 0;
    FModified = 0;
    FXMin = 0;
    FYMin = 0;
    FXMax = 0;
    FYMax = 0;
    FMacStyle = 0;
    FIndexToLocFormat = 0;
    FGlyphDataFormat = 0;
    FGlyphOffsets.clear();
    FGlyphs.clear();
    FPostVersion = 0;
    FItalicAngle = 0;
    FUnderlinePosition = 0;
    FUnderlineThickness = 0;
    FFixedPitch = 0;
    FGlyphNames.clear();
    FCmapVersion = 0;
    FCmapSubtableCount = 0;
    FCmapSubtables.clear();
    FAscender = 0;
    FDescender = 0;
    FLineGap = 0;
    FMaxAdvance = 0;
    FMinLeftSideBearing = 0;
    FMinRightSideBearing = 0;
    FMaxExtent = 0;
    FCaretSlopeRise = 0;
    FCaretSlopeRun = 0;
    FCaretOffset = 0;
    FHorizontalMetricCount = 0;
    FAdvanceWidths.clear();
}

// A null or empty stream returns before Reset, so the results of any earlier parse stay in place.
void TPDFTrueTypeParser::ParseFontStream(rtl::TStream* Stream)
{
    if (!Stream)
        return;
    const int64_t size = Stream->GetSize();
    if (size <= 0)
        return;
    FStream = Stream;
    Reset();
    // A font larger than kMaxTrueTypeFontBytes is never read. The parser stays in its reset state:
    // no data, empty directory, default units per em.
    if (size > kMaxTrueTypeFontBytes)
        return;
    FData.assign(static_cast<size_t>(size), '\0');
    Stream->Seek(0, rtl::soBeginning);
    const int64_t got = Stream->Read(FData.data(), size);
    // The stream may deliver fewer bytes than GetSize reported. The data is cut to what actually
    // arrived, and a negative result counts as none, so FLimit covers only real bytes.
    FData.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    FLimit = static_cast<int64_t>(FData.size());
    ParseData();
}

void TPDFTrueTypeParser::ParseFontString(const std::string& FontBytes)
{
    rtl::TStringStream stream(FontBytes);
    ParseFontStream(&stream);
    // The parser keeps no pointer to a stream that is destroyed when this method returns.
    FStream = nullptr;  // the stream was local
}

void TPDFTrueTypeParser::ParseData()
{
    FPosition = 0;
    const uint32_t version = ReadUInt32();
    // The raw tag value is also stored as a number. For "OTTO" this gives a large, meaningless
    // version rather than 1.0.
    FSfntVersion = version / 65536.0;
    const std::string tag = TagToString(version);
    // Only single fonts pass this check. A collection ("ttcf") or any other header ends the parse
    // here with an empty directory and default results.
    if (version != kVersion1 && tag != "true" && tag != "typ1" && tag != "OTTO")
        return;
    FTableCount = ReadUInt16();
    FSearchRange = ReadUInt16();
    FEntrySelector = ReadUInt16();
    FRangeShift = ReadUInt16();
    // FTableCount comes from the file. The loop also stops when fewer than 16 bytes remain, so the
    // directory can end up shorter than GetTableCount says.
    for (uint32_t i = 0; i < FTableCount && Has(16); ++i) {
        TPDFTrueTypeDirectoryEntry entry;
        entry.Tag = ReadUInt32();
        entry.TagText = TagToString(entry.Tag);
        entry.Checksum = ReadUInt32();
        // Records where the offset field sits before reading it, so that RebaseTableOffsets can
        // later overwrite those four bytes in place.
        entry.OffsetFieldPosition = FPosition;
        // The subtraction is unsigned. If FBaseOffset exceeds the stored offset, the result wraps
        // to a huge value, and SeekTable then treats the table as absent whenever that value lies
        // at or past the data's end.
        entry.Offset = ReadUInt32() - static_cast<uint32_t>(FBaseOffset);
        entry.Length = ReadUInt32();
        FDirectory.push_back(std::move(entry));
    }
    // Only the directory is wanted, as in RebaseTableOffsets, so no table contents are read.
    if (FDirectoryOnly)
        return;
    // The order matters. head supplies the loca format and the units per em used when scaling hhea
    // and hmtx. maxp supplies the glyph count that loca, glyf and post size their vectors by. loca
    // must come before glyf, and hhea before hmtx for the metric count.
    ReadHead();
    ReadMaxp();
    ReadLoca();
    ReadGlyf();
    ReadPost();
    ReadCmap();
    ReadHhea();
    ReadHmtx();
}

bool TPDFTrueTypeParser::SeekTable(const char* TagText, uint32_t& Start, uint32_t& Length)
{
    const int32_t index = FindTable(TagText);
    if (index < 0)
        return false;
    const TPDFTrueTypeDirectoryEntry& entry = FDirectory[static_cast<size_t>(index)];
    // A table whose offset lies outside the data counts as absent. Its length is not checked
    // against the data, and the reads that follow stop only at FLimit.
    if (entry.Offset >= FData.size())
        return false;
    Start = entry.Offset;
    Length = entry.Length;
    Seek(Start);
    return true;
}

int32_t TPDFTrueTypeParser::ScaleToThousand(int32_t Value) const
{
    // A head table that gives 0 units per em is damaged; the values are then
    // scaled as for a font without head instead of dividing by zero.
    const int64_t unitsPerEm = FUnitsPerEm != 0 ? FUnitsPerEm : kDefaultUnitsPerEm;
    // The multiplication is done in 64 bits so a large Value cannot overflow, and the result
    // truncates toward zero. Example: 1536 at 2048 units per em gives 1536000 / 2048 = 750.
    return static_cast<int32_t>(static_cast<int64_t>(Value) * 1000 / unitsPerEm);
}

void TPDFTrueTypeParser::ReadHead()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("head", start, length))
        return;
    FHeadVersion = ReadFixed();
    FFontRevision = ReadFixed();
    ReadUInt32();  // checksum adjustment
    ReadUInt32();  // magic number
    FHeadFlags = ReadUInt16();
    // If the head table is cut short, this read returns 0, and ScaleToThousand then falls back to
    // 2048.
    FUnitsPerEm = ReadUInt16();
    // This word and the one at 313 are skipped, so FCreated and FModified keep only the low half
    // of each 64-bit date.
    ReadUInt32();
    FCreated = ReadUInt32();
    ReadUInt32();
    FModified = ReadUInt32();
    FXMin = ReadInt16();
    FYMin = ReadInt16();
    FXMax = ReadInt16();
    FYMax = ReadInt16();
    FMacStyle = ReadUInt16();
    ReadUInt16();  // lowest readable size
    ReadInt16();   // direction hint
    // ReadLoca treats 0 as 16-bit offsets and 1 (or 256) as 32-bit offsets.
    FIndexToLocFormat = ReadInt16();
    FGlyphDataFormat = ReadInt16();
}

void TPDFTrueTypeParser::ReadMaxp()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("maxp", start, length))
        return;
    FMaxpVersion = ReadFixed();
    FGlyphCount = ReadUInt16();
}

void TPDFTrueTypeParser::ReadLoca()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("loca", start, length))
        return;
    // There is one more offset than glyphs, so glyph i spans offsets i to i+1. If the table has
    // fewer entries, the failed reads leave the rest at 0.
    FGlyphOffsets.assign(static_cast<size_t>(FGlyphCount) + 1, 0);
    // Short offsets are stored halved. Example: a stored 0x0012 becomes byte offset 36. Any other
    // format value leaves every offset 0, so ReadGlyf later finds no glyph data.
    if (FIndexToLocFormat == 0) {
        for (int32_t &offset : FGlyphOffsets)
            offset = static_cast<int32_t>(ReadUInt16()) * 2;
    } else if (FIndexToLocFormat == 1 || FIndexToLocFormat == 256) {
        // 256 is the value 1 with its two bytes swapped, written by some tools.
        for (int32_t &offset : FGlyphOffsets) {
            const uint32_t value = ReadUInt32();
            // A 32-bit offset above 0xFFFFFF is replaced by 0, which keeps it within int32_t and
            // keeps glyph starts near the data.
            offset = value > 0xFFFFFF ? 0 : static_cast<int32_t>(value);
        }
    }
}

void TPDFTrueTypeParser::ReadGlyf()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("glyf", start, length))
        return;
    // Every glyph starts empty. A glyph of length 0, or one lying beyond the data, stays empty.
    FGlyphs.assign(static_cast<size_t>(FGlyphCount), TPDFTrueTypeGlyph());
    const int64_t dataSize = static_cast<int64_t>(FData.size());
    // One outline budget is shared by all glyphs, so a font cannot exceed kMaxTrueTypeOutlineItems
    // in total, however its items are spread.
    int64_t budget = kMaxTrueTypeOutlineItems;
    for (int32_t i = 0; i < FGlyphCount && static_cast<size_t>(i) + 1 < FGlyphOffsets.size(); ++i) {
        const int64_t here = FGlyphOffsets[static_cast<size_t>(i)];
        const int64_t next = FGlyphOffsets[static_cast<size_t>(i) + 1];
        // The absolute difference is taken, so a pair of offsets that decreases still gives a
        // positive length.
        const int64_t glyphLength = std::llabs(next - here);
        const int64_t glyphStart = static_cast<int64_t>(start) + here;
        if (glyphLength < 1 || glyphStart >= dataSize)
            continue;
        // The window ends at the next offset but never past the data's end. The budget is passed
        // by reference, so the glyph reduces it.
        ReadGlyph(FGlyphs[static_cast<size_t>(i)], glyphStart, std::min(glyphStart + glyphLength, dataSize), budget);
        // Once the budget is spent, the remaining glyphs stay empty.
        if (budget <= 0)
            break;
    }
}

void TPDFTrueTypeParser::ReadGlyph(TPDFTrueTypeGlyph& Glyph, int64_t Start, int64_t End, int64_t& Budget)
{
    // The glyph's bytes are read as a window of their own, so that nothing of
    // a damaged glyph is taken from its neighbours.
    struct TRestore {
        int64_t& Limit;
        int64_t Saved;
        // The destructor restores FLimit on every return path, so later table reads see the whole
        // data again.
        ~TRestore() { Limit = Saved; }
    } restore{FLimit, FLimit};
    // Narrows reads to the glyph but never widens them beyond the current limit.
    FLimit = std::min(End, FLimit);

    Seek(Start);
    const int32_t contours = ReadInt16();
    Glyph.XMin = ReadInt16();
    Glyph.YMin = ReadInt16();
    Glyph.XMax = ReadInt16();
    Glyph.YMax = ReadInt16();
    // A glyph that holds only its 10-byte header has no outline to read.
    if (End <= FPosition)
        return;

    if (contours >= 1) {
        // The end-point array must fit in the window, and its size counts against the budget.
        // Otherwise the glyph keeps only its bounding box.
        if (!Has(static_cast<int64_t>(contours) * 2) || Budget < contours)
            return;
        Glyph.NumberOfContours = contours;
        Glyph.EndPoints.resize(static_cast<size_t>(contours));
        for (uint16_t& endPoint : Glyph.EndPoints)
            endPoint = ReadUInt16();
        Budget -= contours;
        const uint16_t instructionLength = ReadUInt16();
        // The instructions are skipped, not stored. A length that runs past the window leaves the
        // position beyond FLimit, so every following read fails and yields 0.
        Seek(FPosition + instructionLength);
        // The point count comes from the last end point alone. Example: end points {3, 7} give 8
        // points.
        const int64_t pointCount = static_cast<int64_t>(Glyph.EndPoints.back()) + 1;
        // A glyph too large for the remaining budget is discarded completely, and the budget is
        // set to 0 so that ReadGlyf stops after it.
        if (Budget < pointCount) {
            Glyph = TPDFTrueTypeGlyph();
            Budget = 0;
            return;
        }
        Glyph.Flags.reserve(static_cast<size_t>(pointCount));
        // Flags are read until the point count is reached or the window runs out, so Flags can
        // hold fewer entries than pointCount.
        while (static_cast<int64_t>(Glyph.Flags.size()) < pointCount && Has(1)) {
            const uint8_t flag = ReadUInt8();
            Glyph.Flags.push_back(flag);
            // A flag with bit 0x08 is followed by a count byte that repeats it. Example: 0x09 then
            // 3 adds four flags of 0x09. Repeats never exceed the point count.
            if (flag & 0x08) {
                const uint8_t repeat = ReadUInt8();
                for (uint32_t r = 0; r < repeat && static_cast<int64_t>(Glyph.Flags.size()) < pointCount; ++r)
                    Glyph.Flags.push_back(flag);
            }
        }
        // The budget is charged for the flags actually read, which can be fewer than the point
        // count.
        Budget -= static_cast<int64_t>(Glyph.Flags.size());
        Glyph.Points.resize(Glyph.Flags.size());
        // Coordinates accumulate in 64 bits: 65536 deltas of 32767 pass the
        // 32-bit range.
        auto readAxis = [&](uint8_t ShortBit, uint8_t SameBit, bool IsX) {
            int64_t value = 0;
            for (size_t k = 0; k < Glyph.Flags.size(); ++k) {
                const uint8_t flag = Glyph.Flags[k];
                if (flag & ShortBit) {
                    const int32_t delta = ReadUInt8();
                    value += (flag & SameBit) ? delta : -delta;
                } else if (!(flag & SameBit)) {
                    value += ReadInt16();
                }
                const auto clamped = static_cast<int32_t>(std::clamp<int64_t>(
                    value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
                (IsX ? Glyph.Points[k].X : Glyph.Points[k].Y) = clamped;
            }
        };
        // All X coordinates come before all Y coordinates, so the order of these two calls must
        // not change. Here 0x02 and 0x10 are the X bits.
        readAxis(0x02, 0x10, true);
        readAxis(0x04, 0x20, false);
        return;
    }

    // Composite glyph (or an empty one that carries data): components while
    // the previous one announced more; the contour count stays 0.
    uint16_t flags = 0;
    // Each component costs one unit of budget. The loop continues while the previous component had
    // bit 0x0020 set, and ends early when fewer than 4 bytes remain or the budget is spent.
    do {
        if (!Has(4) || Budget <= 0)
            break;
        TPDFTrueTypeComponent component;
        flags = ReadUInt16();
        component.Flags = flags;
        component.GlyphIndex = ReadUInt16();
        // With bit 0x0001 the two arguments are 16-bit; otherwise they are signed bytes.
        if (flags & 0x0001) {
            component.Argument1 = ReadInt16();
            component.Argument2 = ReadInt16();
        } else {
            component.Argument1 = ReadInt8();
            component.Argument2 = ReadInt8();
        }
        // Only one of the three scale forms is read, checked in this order: one uniform scale,
        // separate X and Y scales, or a full 2x2 matrix. Without any of them the component keeps
        // the identity defaults.
        if (flags & 0x0008) {
            component.XScale = ReadF2Dot14();
            component.YScale = component.XScale;
        } else if (flags & 0x0040) {
            component.XScale = ReadF2Dot14();
            component.YScale = ReadF2Dot14();
        } else if (flags & 0x0080) {
            component.XScale = ReadF2Dot14();
            component.Scale01 = ReadF2Dot14();
            component.Scale10 = ReadF2Dot14();
            component.YScale = ReadF2Dot14();
        }
        Glyph.Components.push_back(component);
        --Budget;
    } while (flags & 0x0020);
}

void TPDFTrueTypeParser::ReadPost()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("post", start, length))
        return;
    // There is one name per glyph, empty until a version below fills it. Unknown versions leave
    // all names empty.
    FGlyphNames.assign(static_cast<size_t>(FGlyphCount), std::string());
    const uint32_t version = ReadUInt32();
    FPostVersion = version / 65536.0;
    // The italic angle is a signed 16.16 number of degrees (negative for a
    // forward slant).
    FItalicAngle = ReadSignedFixed();
    FUnderlinePosition = ReadInt16();
    FUnderlineThickness = ReadInt16();
    FFixedPitch = ReadUInt32();
    for (int i = 0; i < 4; ++i)
        ReadUInt32();  // memory use when downloaded

    if (version == kVersion1) {
        // Version 1 names the glyphs in standard order. Glyphs past index 257 stay unnamed.
        const int32_t n = std::min(FGlyphCount, kStandardMacGlyphCount);
        for (int32_t i = 0; i < n; ++i)
            FGlyphNames[static_cast<size_t>(i)] = StandardMacGlyphNames[static_cast<size_t>(i)];
    } else if (version == kPostVersion2) {
        const uint16_t count = ReadUInt16();
        // custom[i] is the position of glyph i's name in the string list, or -1 when it uses a
        // standard name.
        std::vector<int32_t> custom(FGlyphNames.size(), -1);  // index into the string list
        int32_t highest = 0;
        // All count indices are read so the position reaches the string list, but only glyphs
        // within FGlyphNames get a name.
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t index = ReadUInt16();
            if (i >= FGlyphNames.size())
                continue;
            if (index <= 257) {
                FGlyphNames[i] = StandardMacGlyphNames[index];
            } else {
                // This placeholder holds the slot until the strings are read. The loop at the end
                // replaces it in every case.
                FGlyphNames[i] = "new:" + std::to_string(index - 258);
                custom[i] = index - 258;
                highest = std::max<int32_t>(highest, index);
            }
        }
        std::vector<std::string> strings;
        // The list must reach the highest index used. Example: highest 260 gives 260 - 257 = 3
        // strings, numbered 0 to 2. Each string is a length byte followed by that many bytes, cut
        // at FLimit.
        for (int32_t k = 0; k < highest - 257 && Has(1); ++k) {
            const uint8_t len = ReadUInt8();
            const int64_t take = std::min<int64_t>(len, FLimit - FPosition);
            strings.push_back(FData.substr(static_cast<size_t>(FPosition), static_cast<size_t>(take)));
            Seek(FPosition + take);
        }
        // Example: a glyph with index 260 has custom value 2 and gets strings[2]. If the list
        // ended early, the glyph gets an empty name.
        for (size_t i = 0; i < custom.size(); ++i)
            if (custom[i] >= 0)
                FGlyphNames[i] =
                    static_cast<size_t>(custom[i]) < strings.size() ? strings[static_cast<size_t>(custom[i])] : "";
    } else if (version == kPostVersion25 || version == kPostVersion25Plain) {
        // Each glyph's standard index is its own index plus a signed byte. Example: glyph 5 with
        // offset 2 gets index 7, "dollar". Results outside 1 to 257 leave the name empty,
        // including index 0.
        const int32_t count = std::min<int32_t>(ReadUInt16(), FGlyphCount);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t standard = i + ReadInt8();
            if (standard >= 1 && standard <= 257)
                FGlyphNames[static_cast<size_t>(i)] = StandardMacGlyphNames[static_cast<size_t>(standard)];
        }
    } else if (version == kPostVersion3) {
        // Version 3 has no names, so the list is emptied rather than left as one empty string per
        // glyph.
        FGlyphNames.clear();
    }
}

void TPDFTrueTypeParser::ReadCmap()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("cmap", start, length))
        return;
    FCmapVersion = ReadUInt16();
    FCmapSubtableCount = ReadUInt16();
    // A header that claims more subtables than there are bytes gets only as many records as fit, 8
    // bytes each.
    for (uint32_t i = 0; i < FCmapSubtableCount && Has(8); ++i) {
        TPDFTrueTypeCmapSubtable subtable;
        subtable.PlatformID = ReadUInt16();
        subtable.EncodingID = ReadUInt16();
        subtable.Offset = ReadUInt32();
        FCmapSubtables.push_back(std::move(subtable));
    }
    // One pair budget is shared by all subtables, so once it is spent, later subtables get no
    // pairs.
    int64_t budget = kMaxTrueTypeCmapPairs;
    for (TPDFTrueTypeCmapSubtable& subtable : FCmapSubtables)
        ReadCmapSubtable(subtable, start, budget);
}

void TPDFTrueTypeParser::ReadCmapSubtable(TPDFTrueTypeCmapSubtable& Subtable, int64_t CmapStart, int64_t& Budget)
{
    // Offset is measured from the cmap table's start. A subtable starting beyond the data keeps
    // only its IDs and offset.
    const int64_t subtableStart = CmapStart + Subtable.Offset;
    if (subtableStart >= static_cast<int64_t>(FData.size()))
        return;
    Seek(subtableStart);
    Subtable.Format = ReadUInt16();
    const uint16_t length = ReadUInt16();
    Subtable.Language = ReadUInt16();
    // Returns false once the budget is spent. The loops use this to stop, so Codes and
    // GlyphIndices always stay the same length.
    auto add = [&](uint16_t Code, uint16_t Glyph) {
        if (Budget <= 0)
            return false;
        Subtable.Codes.push_back(Code);
        Subtable.GlyphIndices.push_back(Glyph);
        --Budget;
        return true;
    };

    switch (Subtable.Format) {
        // Format 0 maps codes 0 to 255 to one byte each, and stops early if the data ends.
        case 0:
            for (uint32_t code = 0; code < 256 && Has(1); ++code)
                if (!add(static_cast<uint16_t>(code), ReadUInt8()))
                    break;
            break;
        case 4: {
            // The file stores twice the segment count, so a stored 8 means 4 segments.
            const uint32_t segCount = ReadUInt16() / 2u;
            ReadUInt16();  // search range
            ReadUInt16();  // entry selector
            ReadUInt16();  // range shift
            // Requires the four segment arrays plus the reserved word, 8 bytes per segment and 2
            // more, before any array is allocated.
            if (!Has(static_cast<int64_t>(segCount) * 8 + 2))
                break;
            std::vector<uint16_t> endCodes(segCount), startCodes(segCount), rangeOffsets(segCount);
            std::vector<int16_t> deltas(segCount);
            for (auto& v : endCodes) v = ReadUInt16();
            ReadUInt16();  // reserved
            for (auto& v : startCodes) v = ReadUInt16();
            for (auto& v : deltas) v = ReadInt16();
            for (auto& v : rangeOffsets) v = ReadUInt16();
            // The glyph array runs from after the range offsets to the subtable's declared end,
            // cut at the data's end.
            const int64_t end = std::min<int64_t>(subtableStart + length, static_cast<int64_t>(FData.size()));
            std::vector<uint16_t> glyphArray;
            if (end > FPosition) {
                glyphArray.resize(static_cast<size_t>((end - FPosition) / 2));
                for (auto& v : glyphArray) v = ReadUInt16();
            }
            for (uint32_t j = 0; j < segCount && Budget > 0; ++j) {
                // A segment that ends at 0xFFFF is skipped, as is one that ends before it starts.
                if (endCodes[j] == 0xFFFF || endCodes[j] < startCodes[j])
                    continue;
                for (uint32_t c = startCodes[j]; c <= endCodes[j]; ++c) {
                    uint16_t glyph = 0;
                    if (rangeOffsets[j] == 0) {
                        // The addition wraps at 16 bits. Example: code 0x41 with delta -29 gives
                        // glyph 36.
                        glyph = static_cast<uint16_t>((c + static_cast<uint32_t>(deltas[j])) & 0xFFFF);
                    } else {
                        // This turns the range offset, which is measured from the segment's own
                        // range-offset entry, into an index into glyphArray. Example: 3 segments,
                        // j = 1, range offset 4, c two past start gives 2 + 2 - 2 = 2. An index
                        // outside the array leaves glyph 0.
                        const int64_t at = static_cast<int64_t>(rangeOffsets[j] / 2) + (c - startCodes[j]) -
                                           (static_cast<int64_t>(segCount) - j);
                        if (at >= 0 && at < static_cast<int64_t>(glyphArray.size())) {
                            glyph = glyphArray[static_cast<size_t>(at)];
                            // A glyph 0 found in the array stays 0. Other values get the delta.
                            if (glyph != 0)
                                glyph = static_cast<uint16_t>((glyph + static_cast<uint32_t>(deltas[j])) & 0xFFFF);
                        }
                    }
                    if (!add(static_cast<uint16_t>(c), glyph))
                        break;
                }
            }
            break;
        }
        case 6: {
            // Format 6 maps a run of entryCount codes from firstCode. Codes wrap at 16 bits when
            // the run passes 0xFFFF.
            const uint16_t firstCode = ReadUInt16();
            const uint16_t entryCount = ReadUInt16();
            for (uint32_t j = 0; j < entryCount && Has(2); ++j)
                if (!add(static_cast<uint16_t>(firstCode + j), ReadUInt16()))
                    break;
            break;
        }
        // Any other format keeps its format and language but gets no pairs.
        default:
            break;
    }
}

void TPDFTrueTypeParser::ReadHhea()
{
    uint32_t start = 0, length = 0;
    if (!SeekTable("hhea", start, length))
        return;
    // Any other version ends hhea here, so every metric and the horizontal metric count stay 0,
    // and ReadHmtx then reads nothing.
    if (ReadUInt32() != kVersion1)
        return;
    // These seven metrics are scaled to 1000 units per em. The caret values below are kept as
    // stored.
    FAscender = ScaleToThousand(ReadInt16());
    FDescender = ScaleToThousand(ReadInt16());
    FLineGap = ScaleToThousand(ReadInt16());
    FMaxAdvance = ScaleToThousand(ReadUInt16());
    FMinLeftSideBearing = ScaleToThousand(ReadInt16());
    FMinRightSideBearing = ScaleToThousand(ReadInt16());
    FMaxExtent = ScaleToThousand(ReadInt16());
    FCaretSlopeRise = ReadInt16();
    FCaretSlopeRun = ReadInt16();
    FCaretOffset = ReadInt16();
    for (int i = 0; i < 4; ++i)
        ReadInt16();  // reserved
    ReadInt16();      // metric data format
    FHorizontalMetricCount = ReadUInt16();
}

void TPDFTrueTypeParser::ReadHmtx()
{
    uint32_t start = 0, length = 0;
    // Only the first FHorizontalMetricCount entries are read, each as an advance and a side
    // bearing of 2 bytes each. Glyphs beyond them get no width here.
    if (FHorizontalMetricCount <= 0 || !SeekTable("hmtx", start, length))
        return;
    FAdvanceWidths.assign(static_cast<size_t>(FHorizontalMetricCount), 0);
    for (int16_t& width : FAdvanceWidths) {
        // Example: 1229 at 2048 units per em gives 600. The clamp keeps any scaled value within
        // int16_t.
        const int32_t scaled = ScaleToThousand(ReadUInt16());
        width = static_cast<int16_t>(std::clamp<int32_t>(scaled, std::numeric_limits<int16_t>::min(),
                                                         std::numeric_limits<int16_t>::max()));
        ReadInt16();  // left side bearing
    }
}

// ---------------------------------------------------------------------------

void TPDFTrueTypeParser::RebaseTableOffsets(std::string& FontBytes, uint32_t Base)
{
    // Only the directory is parsed for this call. The option is then restored, and the parser
    // keeps the directory of FontBytes as it was before the rewrite.
    const bool directoryOnly = FDirectoryOnly;
    FDirectoryOnly = true;
    // The bytes are read into FData, so the writes below change only FontBytes, not the data just
    // parsed.
    ParseFontString(FontBytes);
    FDirectoryOnly = directoryOnly;
    for (const TPDFTrueTypeDirectoryEntry& entry : FDirectory) {
        // An entry is skipped when its offset field would lie outside FontBytes, or when it is a
        // directory entry left from an earlier parse because this one failed.
        if (entry.Offset < Base || entry.OffsetFieldPosition < 0 ||
            entry.OffsetFieldPosition + 4 > static_cast<int64_t>(FontBytes.size()))
            continue;
        // Offset has FBaseOffset already subtracted. Example: Offset 0x1000 with Base 0x0C00
        // writes 0x0400 as the bytes 00 00 04 00.
        const uint32_t value = entry.Offset - Base;
        const auto at = static_cast<size_t>(entry.OffsetFieldPosition);
        FontBytes[at] = static_cast<char>((value >> 24) & 0xFF);
        FontBytes[at + 1] = static_cast<char>((value >> 16) & 0xFF);
        FontBytes[at + 2] = static_cast<char>((value >> 8) & 0xFF);
        FontBytes[at + 3] = static_cast<char>(value & 0xFF);
    }
}

int32_t TPDFTrueTypeParser::FindTable(const std::string& TagText) const
{
    // A linear scan. The first entry with that tag text wins when a tag appears twice.
    for (size_t i = 0; i < FDirectory.size(); ++i)
        if (FDirectory[i].TagText == TagText)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t TPDFTrueTypeParser::FindCmapSubtable(uint16_t PlatformID, uint16_t EncodingID) const
{
    int32_t found = -1;
    // The scan runs to the end without stopping, so the last matching subtable is the one
    // returned.
    for (size_t i = 0; i < FCmapSubtables.size(); ++i)
        if (FCmapSubtables[i].PlatformID == PlatformID && FCmapSubtables[i].EncodingID == EncodingID)
            found = static_cast<int32_t>(i);
    return found;
}

TPDFTrueTypeCmapSubtable TPDFTrueTypeParser::GetCmapSubtable(int32_t Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FCmapSubtables.size())
        return TPDFTrueTypeCmapSubtable();
    // The whole subtable is copied, including its Codes and GlyphIndices.
    return FCmapSubtables[static_cast<size_t>(Index)];
}

}  // namespace pdflib
