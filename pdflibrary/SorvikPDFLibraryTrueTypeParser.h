// Reader of the tables of a TrueType or OpenType font held in memory that a
// font subset needs: the table directory, head, maxp, loca, glyf, post, cmap,
// hhea and hmtx. All multi-byte values are big-endian. The reader never writes
// a font, except for the rewrite of the directory's table offsets of a font
// cut out of a collection (RebaseTableOffsets).
//
// The font bytes are untrusted: every read is checked against the data (a read
// beyond the end answers 0 and moves to the end), and the numbers of glyph
// points, components and cmap pairs kept are capped by the limits of
// SorvikPDFLibraryLimits.h, so no font can make the reader crash, hang or
// exhaust memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace pdflib {

// The standard Macintosh glyph names of the post table, in their order.
constexpr int32_t kStandardMacGlyphCount = 258;
extern const std::array<const char*, kStandardMacGlyphCount> StandardMacGlyphNames;

// The four bytes of Tag, most significant first ("glyf" for 0x676C7966).
std::string TagToString(uint32_t Tag);

struct TPDFTrueTypeDirectoryEntry {
    uint32_t Tag = 0;
    std::string TagText;
    uint32_t Checksum = 0;
    uint32_t Offset = 0;          // in the data, the base offset subtracted
    uint32_t Length = 0;
    int64_t OffsetFieldPosition = 0;  // where the entry's offset field lies in the data
};

struct TPDFTrueTypePoint {
    int32_t X = 0;
    int32_t Y = 0;
};

struct TPDFTrueTypeComponent {
    int32_t Flags = 0;
    int32_t GlyphIndex = 0;
    int32_t Argument1 = 0;
    int32_t Argument2 = 0;
    double XScale = 1;
    double YScale = 1;
    double Scale01 = 0;
    double Scale10 = 0;
};

struct TPDFTrueTypeGlyph {
    int32_t NumberOfContours = 0;  // 0 for composite and empty glyphs
    int32_t XMin = 0;
    int32_t YMin = 0;
    int32_t XMax = 0;
    int32_t YMax = 0;
    std::vector<uint16_t> EndPoints;
    std::vector<TPDFTrueTypePoint> Points;  // absolute coordinates
    std::vector<uint8_t> Flags;
    std::vector<TPDFTrueTypeComponent> Components;
};

struct TPDFTrueTypeCmapSubtable {
    uint16_t PlatformID = 0;
    uint16_t EncodingID = 0;
    uint32_t Offset = 0;   // from the start of the cmap table
    uint16_t Language = 0;
    uint16_t Format = 0;
    // Pairwise: Codes[i] maps to GlyphIndices[i].
    std::vector<uint16_t> Codes;
    std::vector<uint16_t> GlyphIndices;
};

class TPDFTrueTypeParser : public rtl::TObject {
public:
    TPDFTrueTypeParser() = default;

    // Parses the font held by Stream (from its start; the stream is not
    // owned). An empty stream is left alone; data that is no single sfnt font
    // (a collection "ttcf" among them) leaves the directory empty.
    void ParseFontStream(rtl::TStream* Stream);
    void ParseFontString(const std::string& FontBytes);
    // Reads the directory of FontBytes and rewrites each entry's offset field
    // as offset - Base, big-endian. An entry whose offset lies below Base
    // (it cannot point into the cut-out font) is left as it is.
    void RebaseTableOffsets(std::string& FontBytes, uint32_t Base);

    // Index of the first directory entry with that tag text, -1 when none.
    int32_t FindTable(const std::string& TagText) const;
    // Index of the last cmap subtable with both IDs, -1 when none.
    int32_t FindCmapSubtable(uint16_t PlatformID, uint16_t EncodingID) const;
    // A copy of subtable Index; out of range: IDs 0 and no codes.
    TPDFTrueTypeCmapSubtable GetCmapSubtable(int32_t Index) const;

    // The next bytes of the data, big-endian; beyond the end 0 (the position
    // then stands at the end).
    uint8_t ReadUInt8();
    int8_t ReadInt8();
    uint16_t ReadUInt16();
    int16_t ReadInt16();
    uint32_t ReadUInt32();
    // Unsigned 16.16 value.
    double ReadFixed();
    // Signed 16.16 value (angles).
    double ReadSignedFixed();
    // Signed 2.14 value.
    double ReadF2Dot14();

    // ---- Options ----
    bool GetDirectoryOnly() const { return FDirectoryOnly; }
    void SetDirectoryOnly(bool Value) { FDirectoryOnly = Value; }
    int32_t GetBaseOffset() const { return FBaseOffset; }
    void SetBaseOffset(int32_t Value) { FBaseOffset = Value; }

    // ---- Results ----
    double GetSfntVersion() const { return FSfntVersion; }
    uint16_t GetTableCount() const { return FTableCount; }
    uint16_t GetSearchRange() const { return FSearchRange; }
    uint16_t GetEntrySelector() const { return FEntrySelector; }
    uint16_t GetRangeShift() const { return FRangeShift; }
    const std::vector<TPDFTrueTypeDirectoryEntry>& GetDirectory() const { return FDirectory; }
    double GetMaxpVersion() const { return FMaxpVersion; }
    int32_t GetGlyphCount() const { return FGlyphCount; }
    double GetHeadVersion() const { return FHeadVersion; }
    double GetFontRevision() const { return FFontRevision; }
    uint16_t GetHeadFlags() const { return FHeadFlags; }
    uint16_t GetUnitsPerEm() const { return FUnitsPerEm; }
    uint32_t GetCreated() const { return FCreated; }
    uint32_t GetModified() const { return FModified; }
    int32_t GetXMin() const { return FXMin; }
    int32_t GetYMin() const { return FYMin; }
    int32_t GetXMax() const { return FXMax; }
    int32_t GetYMax() const { return FYMax; }
    uint16_t GetMacStyle() const { return FMacStyle; }
    int32_t GetIndexToLocFormat() const { return FIndexToLocFormat; }
    int32_t GetGlyphDataFormat() const { return FGlyphDataFormat; }
    const std::vector<int32_t>& GetGlyphOffsets() const { return FGlyphOffsets; }
    const std::vector<TPDFTrueTypeGlyph>& GetGlyphs() const { return FGlyphs; }
    double GetPostVersion() const { return FPostVersion; }
    double GetItalicAngle() const { return FItalicAngle; }
    int32_t GetUnderlinePosition() const { return FUnderlinePosition; }
    int32_t GetUnderlineThickness() const { return FUnderlineThickness; }
    uint32_t GetFixedPitch() const { return FFixedPitch; }
    const std::vector<std::string>& GetGlyphNames() const { return FGlyphNames; }
    uint16_t GetCmapVersion() const { return FCmapVersion; }
    uint16_t GetCmapSubtableCount() const { return FCmapSubtableCount; }
    const std::vector<TPDFTrueTypeCmapSubtable>& GetCmapSubtables() const { return FCmapSubtables; }
    int32_t GetAscender() const { return FAscender; }
    int32_t GetDescender() const { return FDescender; }
    int32_t GetLineGap() const { return FLineGap; }
    int32_t GetMaxAdvance() const { return FMaxAdvance; }
    int32_t GetMinLeftSideBearing() const { return FMinLeftSideBearing; }
    int32_t GetMinRightSideBearing() const { return FMinRightSideBearing; }
    int32_t GetMaxExtent() const { return FMaxExtent; }
    int32_t GetCaretSlopeRise() const { return FCaretSlopeRise; }
    int32_t GetCaretSlopeRun() const { return FCaretSlopeRun; }
    int32_t GetCaretOffset() const { return FCaretOffset; }
    int32_t GetHorizontalMetricCount() const { return FHorizontalMetricCount; }
    const std::vector<int16_t>& GetAdvanceWidths() const { return FAdvanceWidths; }

private:
    void Reset();
    void ParseData();
    bool SeekTable(const char* TagText, uint32_t& Start, uint32_t& Length);
    void Seek(int64_t Position);
    bool Has(int64_t Count) const;
    int32_t ScaleToThousand(int32_t Value) const;
    void ReadHead();
    void ReadMaxp();
    void ReadLoca();
    void ReadGlyf();
    void ReadGlyph(TPDFTrueTypeGlyph& Glyph, int64_t Start, int64_t End, int64_t& Budget);
    void ReadPost();
    void ReadCmap();
    void ReadCmapSubtable(TPDFTrueTypeCmapSubtable& Subtable, int64_t CmapStart, int64_t& Budget);
    void ReadHhea();
    void ReadHmtx();

    // The data being parsed (a copy of the stream's bytes) and the position.
    rtl::TStream* FStream = nullptr;
    std::string FData;
    int64_t FPosition = 0;
    int64_t FLimit = 0;  // reads stop here (the data's end, or a glyph's)

    double FSfntVersion = 0;
    uint16_t FTableCount = 0;
    uint16_t FSearchRange = 0;
    uint16_t FEntrySelector = 0;
    uint16_t FRangeShift = 0;
    std::vector<TPDFTrueTypeDirectoryEntry> FDirectory;
    double FMaxpVersion = 0;
    int32_t FGlyphCount = 0;
    double FHeadVersion = 0;
    double FFontRevision = 0;
    uint16_t FHeadFlags = 0;
    uint16_t FUnitsPerEm = 2048;
    uint32_t FCreated = 0;
    uint32_t FModified = 0;
    int32_t FXMin = 0;
    int32_t FYMin = 0;
    int32_t FXMax = 0;
    int32_t FYMax = 0;
    uint16_t FMacStyle = 0;
    int32_t FIndexToLocFormat = 0;
    int32_t FGlyphDataFormat = 0;
    std::vector<int32_t> FGlyphOffsets;
    std::vector<TPDFTrueTypeGlyph> FGlyphs;
    double FPostVersion = 0;
    double FItalicAngle = 0;
    int32_t FUnderlinePosition = 0;
    int32_t FUnderlineThickness = 0;
    uint32_t FFixedPitch = 0;
    std::vector<std::string> FGlyphNames;
    uint16_t FCmapVersion = 0;
    uint16_t FCmapSubtableCount = 0;
    std::vector<TPDFTrueTypeCmapSubtable> FCmapSubtables;
    int32_t FAscender = 0;
    int32_t FDescender = 0;
    int32_t FLineGap = 0;
    int32_t FMaxAdvance = 0;
    int32_t FMinLeftSideBearing = 0;
    int32_t FMinRightSideBearing = 0;
    int32_t FMaxExtent = 0;
    int32_t FCaretSlopeRise = 0;
    int32_t FCaretSlopeRun = 0;
    int32_t FCaretOffset = 0;
    int32_t FHorizontalMetricCount = 0;
    std::vector<int16_t> FAdvanceWidths;
    bool FDirectoryOnly = false;
    int32_t FBaseOffset = 0;
};

}  // namespace pdflib
