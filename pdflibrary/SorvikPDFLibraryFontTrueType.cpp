// Embedding of TrueType font subsets as Type0 fonts: an Identity-H font whose
// CIDs are the Unicode values of the characters, with a CIDFontType2
// descendant, its CIDToGIDMap, a ToUnicode CMap, the /W widths and a font
// descriptor carrying the subset font program (FontFile2).
//
// The installed font, its metrics, glyph indices, widths and program bytes
// come from the platform's font services, which also make the subset (every
// kept glyph keeps its index, so the glyph indices read from the installed
// font stay valid in the subset).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryTrueTypeParser.h"
#include "platform/fonts/FontServices.h"
#include "platform/rtl/SysUtils.h"

namespace pdflib {

namespace {

constexpr size_t kUsedCharSetBytes = 8192;
constexpr int32_t kRangesPerBlock = 100;
constexpr int32_t kSymbolCharset = 2;

// One line of the ToUnicode body: source range and the destination of its start.
struct TToUnicodeRange {
    uint32_t Start;
    uint32_t End;
    uint32_t Destination;
};

std::string Hex4(uint32_t Value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", Value & 0xFFFF);
    return buf;
}

// "Name [Bold]" and its kin select a style; the rest is the face name.
bool CutSuffix(std::string& Name, const char* Suffix)
{
    const std::string suffix(Suffix);
    if (Name.size() >= suffix.size() && Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        Name.resize(Name.size() - suffix.size());
        return true;
    }
    return false;
}

// The value of Key resolved, when it is an object of type T.
template <typename T>
T* ValueAs(TPDFDictionary* Dict, const char* Key)
{
    return Dict ? dynamic_cast<T*>(Dict->GetValue(Key, true)) : nullptr;
}

TPDFDictionary* NewCIDSystemInfo(TPDFStructure* S)
{
    TPDFDictionary* info = S->NewDictionary();
    info->SetValue("Registry", S->NewString("Adobe", smLiteral));
    info->SetValue("Ordering", S->NewString("Identity", smLiteral));
    info->SetValue("Supplement", S->NewNumeric(0));
    return info;
}

fonts::SubsetCmap SubsetCmapFor(int32_t Kind, int32_t CharacterSet)
{
    // Kinds 1, 3 and 5 read the keep list under the Unicode platform; 0, 2
    // and 4 under the Microsoft platform, symbol encoding for symbol fonts.
    if (Kind == 1 || Kind == 3 || Kind == 5)
        return fonts::SubsetCmap::Unicode;
    return CharacterSet == kSymbolCharset ? fonts::SubsetCmap::WindowsSymbol : fonts::SubsetCmap::WindowsUnicode;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sorting

void SortWordArray(std::vector<uint16_t>& Values, int32_t First, int32_t Last)
{
    if (Values.empty())
        return;
    First = std::max<int32_t>(First, 0);
    Last = std::min<int32_t>(Last, static_cast<int32_t>(Values.size()) - 1);
    // Hoare partition around the middle element; the smaller side is sorted
    // by recursion and the larger one by the loop, so the depth stays
    // logarithmic whatever the order of the values.
    while (First < Last) {
        int32_t i = First;
        int32_t j = Last;
        const uint16_t pivot = Values[static_cast<size_t>((First + Last) / 2)];
        while (i <= j) {
            while (Values[static_cast<size_t>(i)] < pivot)
                ++i;
            while (Values[static_cast<size_t>(j)] > pivot)
                --j;
            if (i <= j) {
                std::swap(Values[static_cast<size_t>(i)], Values[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        }
        if (j - First < Last - i) {
            SortWordArray(Values, First, j);
            First = i;
        } else {
            SortWordArray(Values, i, Last);
            Last = j;
        }
    }
}

void TPDFFont::SortUsedChars(std::vector<uint16_t>& Values)
{
    SortWordArray(Values, 0, static_cast<int32_t>(Values.size()) - 1);
}

// ---------------------------------------------------------------------------
// ToUnicode and /W texts

std::string TrueTypeToUnicodeRanges(const std::vector<uint16_t>& UsedChars)
{
    std::vector<TToUnicodeRange> lines;
    lines.reserve(UsedChars.size());
    for (uint16_t c : UsedChars)
        lines.push_back({c, c, c});
    // A line absorbs the next while the source and the destination run on
    // together and both stay within one block of 256 (a bfrange may only
    // vary the last byte).
    size_t i = 0;
    while (i + 1 < lines.size()) {
        TToUnicodeRange& line = lines[i];
        const TToUnicodeRange& next = lines[i + 1];
        if (next.Start == line.End + 1 && next.Destination == line.Destination + (line.End - line.Start) + 1 &&
            (line.Start >> 8) == (next.End >> 8)) {
            line.End = next.End;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    std::string text;
    for (size_t first = 0; first < lines.size(); first += kRangesPerBlock) {
        const size_t count = std::min<size_t>(kRangesPerBlock, lines.size() - first);
        text += std::to_string(count) + " beginbfrange\n";
        for (size_t k = first; k < first + count; ++k)
            text += "<" + Hex4(lines[k].Start) + "> <" + Hex4(lines[k].End) + "> <" + Hex4(lines[k].Destination) +
                    ">\n";
        text += "endbfrange\n";
    }
    return text;
}

std::string TrueTypeWidthsText(const std::vector<uint16_t>& UsedChars, const std::vector<int32_t>& Widths)
{
    const size_t n = std::min(UsedChars.size(), Widths.size());
    if (n == 0)
        return "[ ]";
    auto c = [&](size_t k) { return static_cast<int32_t>(UsedChars[k]); };
    auto w = [&](size_t k) { return Widths[k]; };
    std::string output;
    // The open list: consecutive CIDs with their widths. The open range:
    // CIDs from rangeStart on sharing one width.
    std::string list = std::to_string(c(0)) + " [" + std::to_string(w(0));
    std::string range;
    bool listOpen = true;
    bool rangeOpen = true;
    int32_t rangeStart = c(0);
    int32_t previous = w(0);
    for (size_t k = 1; k < n; ++k) {
        const bool last = k + 1 == n;
        // A run of equal widths starts here: let a range take it.
        if (!rangeOpen && !last && w(k) == w(k + 1) && w(k) != previous)
            listOpen = false;
        if (c(k) == c(k - 1) + 1 && listOpen)
            list += " " + std::to_string(w(k));
        else
            listOpen = false;
        if (w(k) == previous && listOpen && rangeOpen)
            range = std::to_string(rangeStart) + " " + std::to_string(c(k)) + " " + std::to_string(w(k)) + " ";
        else
            rangeOpen = false;
        bool newGroup = false;
        if (!range.empty() && !rangeOpen) {
            output += range + " ";
            newGroup = true;
        } else if (!listOpen && !rangeOpen) {
            output += range.empty() ? list + "] " : range;
            newGroup = true;
        }
        if (newGroup) {
            rangeStart = c(k);
            range.clear();
            list = std::to_string(c(k)) + " [" + std::to_string(w(k));
            listOpen = true;
            rangeOpen = !last && w(k) == w(k + 1);
        }
        previous = w(k);
    }
    output += range.empty() ? list + "]" : range;
    return "[ " + output + "]";
}

// ---------------------------------------------------------------------------
// Embedding

bool TPDFFont::EmbedTrueTypeSubset(const std::string& Name, const std::u16string& Characters, int32_t Kind, bool Reuse,
                                   int32_t CharacterSet, bool Embed)
{
    if (!FStructure)
        return false;
    TPDFStructure* S = FStructure;

    // 1-2. Flags and the used-character set.
    FEmbedFontFile = Embed;
    FCharacterMap->SetIdentity();
    if (Kind >= 2 && Kind <= 5) {
        FTrueTypeSubset = true;
        FKind4Or5 = Kind == 4 || Kind == 5;
        FTrueTypeKind = Kind;
        FCharacterSet = CharacterSet;
        if (FUsedCharSet.size() < kUsedCharSetBytes)
            FUsedCharSet.resize(kUsedCharSetBytes, 0);
    }

    // 3. Names: a subset's base font name is six random capitals, "+" and
    // the name; embedding again reuses it.
    if (Reuse) {
        FPlainName = Name.size() > 7 && Name[6] == '+' ? Name.substr(7) : Name;
    } else {
        FPlainName = Name;
        std::string prefix;
        for (int i = 0; i < 6; ++i)
            prefix.push_back(static_cast<char>('A' + rtl::Random(26)));
        FBaseFontName = prefix + "+" + Name;
        FFontKind = fkTrueTypeSubset;
        FTrueTypeFlag = 1;
    }

    // 4. Select the installed font with one em of 1000 device units, so that
    // metrics and widths come out in 1/1000 em.
    std::string face = FPlainName;
    bool bold = false;
    bool italic = false;
    if (CutSuffix(face, " [Bold]"))
        bold = true;
    if (CutSuffix(face, " [Italic]"))
        italic = true;
    if (CutSuffix(face, " [BoldItalic]"))
        bold = italic = true;
    int32_t points = 750;
    const int32_t ppi = fonts::ScreenPixelsPerInch();
    if (ppi > 0)
        points = static_cast<int32_t>(std::lround(72000.0 / ppi));
    fonts::FontRequest request;
    request.faceName = face;
    request.height = -static_cast<int32_t>(std::lround(static_cast<double>(points) * (ppi > 0 ? ppi : 96) / 72.0));
    request.weight = bold ? fonts::kWeightBold : fonts::kWeightNormal;
    request.italic = italic;
    request.charset = static_cast<uint8_t>(FCharacterSet);
    std::unique_ptr<fonts::SelectedFont> selected = fonts::SelectFont(request);

    bool made = false;
    if (selected) {
        // 5. Outline metrics.
        const fonts::OutlineTextMetrics otm = selected->GetOutlineTextMetrics();
        const fonts::TextMetrics& tm = otm.textMetrics;

        // 6. Character-to-glyph and glyph-to-character tables.
        FCharToGlyph = selected->GlyphIndices();
        int32_t highestGlyph = -1;
        for (uint16_t g : FCharToGlyph)
            if (g != 0xFFFF)
                highestGlyph = std::max<int32_t>(highestGlyph, g);
        FGlyphToChar.assign(static_cast<size_t>(highestGlyph + 1), 0);
        for (size_t ch = 0; ch < FCharToGlyph.size(); ++ch)
            if (FCharToGlyph[ch] != 0xFFFF)
                FGlyphToChar[FCharToGlyph[ch]] = static_cast<int16_t>(static_cast<uint16_t>(ch));

        // 7. The used characters, ascending, each once.
        FUsedChars.assign(Characters.begin(), Characters.end());
        SortUsedChars(FUsedChars);
        FUsedChars.erase(std::unique(FUsedChars.begin(), FUsedChars.end()), FUsedChars.end());

        // 8. The font program (a face of a collection comes cut out, its
        // table offsets already relative to its own start). A font that
        // forbids embedding gives none.
        std::string fontData = selected->FontFileBytes().value_or(std::string());

        // 9. ToUnicode ranges.
        const std::string toUnicodeRanges = TrueTypeToUnicodeRanges(FUsedChars);

        // 10-11. Character map, widths and the /W text.
        FCharacterMap->AddCodespaceRange(0x0000, 0xFFFF, 2);
        std::vector<int32_t> widths;
        widths.reserve(FUsedChars.size());
        for (uint16_t c : FUsedChars) {
            FCharacterMap->AddMapping(2, c, TVPLByteArray{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
            widths.push_back(static_cast<int16_t>(std::clamp<int32_t>(selected->CharWidth(c), INT16_MIN, INT16_MAX)));
        }
        const std::string widthsText = TrueTypeWidthsText(FUsedChars, widths);
        for (size_t k = 0; k < FUsedChars.size(); ++k)
            FWidthLookup->Add(FUsedChars[k], widths[k]);

        // 13. The subset. Only glyf outlines make a FontFile2: a font with CFF
        // outlines is refused rather than written as an invalid TrueType
        // program.
        std::string subset;
        TPDFTrueTypeParser parser;
        if (selected->IsTrueType() && !fontData.empty()) {
            std::vector<uint32_t> keep(FUsedChars.begin(), FUsedChars.end());
            if (fonts::SubsetFont(fontData, keep, SubsetCmapFor(Kind, FCharacterSet), subset)) {
                parser.ParseFontString(subset);
                made = parser.FindTable("glyf") >= 0 && parser.FindTable("loca") >= 0;
            }
        }

        if (made) {
            // 14. CID (Unicode value) to glyph map, from the subset's Windows
            // Unicode cmap when it has one.
            std::string cidToGid;
            const int32_t cmapIndex = parser.FindCmapSubtable(3, 1);
            if (cmapIndex >= 0) {
                const TPDFTrueTypeCmapSubtable cmap = parser.GetCmapSubtable(cmapIndex);
                uint32_t highest = 0;
                for (uint16_t code : cmap.Codes)
                    highest = std::max<uint32_t>(highest, code);
                cidToGid.assign(2 * (static_cast<size_t>(highest) + 1), '\0');
                for (size_t k = 0; k < cmap.Codes.size(); ++k) {
                    const size_t at = 2 * static_cast<size_t>(cmap.Codes[k]);
                    cidToGid[at] = static_cast<char>(cmap.GlyphIndices[k] >> 8);
                    cidToGid[at + 1] = static_cast<char>(cmap.GlyphIndices[k] & 0xFF);
                }
            } else {
                const uint32_t highest = FUsedChars.empty() ? 0 : FUsedChars.back();
                cidToGid.assign(2 * (static_cast<size_t>(highest) + 1), '\0');
                for (uint16_t c : FUsedChars) {
                    // A character the font lacks shows its .notdef glyph.
                    const uint16_t g = c < FCharToGlyph.size() && FCharToGlyph[c] != 0xFFFF ? FCharToGlyph[c] : 0;
                    cidToGid[2 * static_cast<size_t>(c)] = static_cast<char>(g >> 8);
                    cidToGid[2 * static_cast<size_t>(c) + 1] = static_cast<char>(g & 0xFF);
                }
            }

            // 15. The objects: found again when reusing, else made and registered.
            auto registerObject = [&](TPDFObject* Obj) {
                int32_t number = 0;
                int32_t generation = 0;
                if (S->OnRegisterObject)
                    S->OnRegisterObject(this, number, generation, Obj);
                FReference = S->NewIndRef(number, generation);
                return FReference;
            };
            TPDFStream* toUnicode = nullptr;
            TPDFDictionary* descendant = nullptr;
            TPDFStream* cidToGidStream = nullptr;
            TPDFDictionary* descriptor = nullptr;
            TPDFStream* fontFile = nullptr;
            const bool isNew = !Reuse;
            if (Reuse) {
                toUnicode = ValueAs<TPDFStream>(FFontDictionary, "ToUnicode");
                if (auto* descendants = ValueAs<TPDFArray>(FFontDictionary, "DescendantFonts");
                    descendants && descendants->Count() == 1) {
                    TPDFObject* item = descendants->GetItem(0);
                    if (auto* ref = dynamic_cast<TPDFIndRef*>(item))
                        item = ref->Resolve();
                    descendant = dynamic_cast<TPDFDictionary*>(item);
                }
                cidToGidStream = ValueAs<TPDFStream>(descendant, "CIDToGIDMap");
                descriptor = ValueAs<TPDFDictionary>(descendant, "FontDescriptor");
                if (Embed)
                    fontFile = ValueAs<TPDFStream>(descriptor, "FontFile2");
            } else {
                FFontDictionary = S->NewDictionary();
                toUnicode = S->NewStream(std::string(), false);
                FFontDictionary->SetValue("ToUnicode", registerObject(toUnicode));
                descendant = S->NewDictionary();
                cidToGidStream = S->NewStream(std::string(), false);
                descendant->SetValue("CIDToGIDMap", registerObject(cidToGidStream));
                descriptor = S->NewDictionary();
                descendant->SetValue("FontDescriptor", registerObject(descriptor));
                if (Embed) {
                    fontFile = S->NewStream(std::string(), false);
                    descriptor->SetValue("FontFile2", registerObject(fontFile));
                }
                TPDFIndRef* descendantRef = registerObject(descendant);
                FFontDictionary->SetValue("DescendantFonts", S->NewArrayOf({descendantRef}));
                registerObject(FFontDictionary);
                FFontDictionary->SetValue("Type", S->NewKeyName("Font"));
                FFontDictionary->SetValue("Subtype", S->NewKeyName("Type0"));
                FFontDictionary->SetValue("Encoding", S->NewKeyName("Identity-H"));
                FFontDictionary->SetValue("BaseFont", S->NewName(FBaseFontName));
            }

            // 16. The ToUnicode CMap.
            if (toUnicode) {
                std::string cmapText =
                    "%!PS-Adobe-3.0 Resource-CMap\r/CIDInit /ProcSet findresource begin\n12 dict begin\n\n"
                    "begincmap\n/CIDSystemInfo 3 dict dup begin\n/Registry (Adobe) def\n"
                    "/Ordering (Identity) def\n/Supplement 0 def\nend def\n\n/CMapName /Identity-H def\n"
                    "/CMapType 2 def\n\n/WMode 0 def\n\n1 begincodespacerange\n<0000> <FFFF>\n"
                    "endcodespacerange\n";
                cmapText += toUnicodeRanges;
                cmapText += "\nendcmap\nCMapName currentdict /CMap\ndefineresource pop\nend\nend";
                toUnicode->SetData(cmapText, false);
            }
            // 17-18. CID-to-glyph map and widths.
            if (cidToGidStream)
                cidToGidStream->SetData(cidToGid, true);
            if (descendant)
                descendant->SetValue("W", S->ParseText(widthsText));

            // 19. The fixed entries of new objects, and the font's metrics.
            if (isNew) {
                TPDFDictionary* cmapDict = toUnicode->GetDictionary();
                cmapDict->SetValue("Type", S->NewKeyName("CMap"));
                cmapDict->SetValue("CMapName", S->NewName("Adobe-Identity-0"));
                cmapDict->SetValue("CIDSystemInfo", NewCIDSystemInfo(S));
                cmapDict->SetValue("WMode", S->NewNumeric(0));

                descendant->SetValue("Type", S->NewKeyName("Font"));
                descendant->SetValue("Subtype", S->NewName("CIDFontType2"));
                descendant->SetValue("BaseFont", S->NewName(FBaseFontName));
                descendant->SetValue("CIDSystemInfo", NewCIDSystemInfo(S));
                descendant->SetValue("DW", S->NewNumeric(1000));

                FBoxLeft = otm.fontBox.left;
                FBoxBottom = otm.fontBox.bottom;
                FBoxRight = otm.fontBox.right;
                FBoxTop = otm.fontBox.top;
                FAscent = otm.ascent;
                FDescent = -std::abs(otm.descent);
                int32_t flags = tm.charset == kSymbolCharset ? 4 : 32;
                if (tm.IsFixedPitch())
                    flags += 1;
                descriptor->SetValue("Type", S->NewKeyName("FontDescriptor"));
                descriptor->SetValue("FontName", S->NewName(FBaseFontName));
                descriptor->SetValue("FontBBox", S->NewIntegerArray({FBoxLeft, FBoxBottom, FBoxRight, FBoxTop}));
                descriptor->SetValue("Flags", S->NewNumeric(flags));
                descriptor->SetValue("MissingWidth", S->NewNumeric(750));
                descriptor->SetValue("StemV", S->NewNumeric(0));
                // Degrees, as the descriptor wants them (negative for a
                // forward slant).
                descriptor->SetValue("ItalicAngle", S->NewNumeric(otm.italicAngle));
                descriptor->SetValue("CapHeight", S->NewNumeric(otm.ascent));
                descriptor->SetValue("Ascent", S->NewNumeric(FAscent));
                descriptor->SetValue("Descent", S->NewNumeric(FDescent));
                descriptor->SetValue("MaxWidth", S->NewNumeric(tm.maxCharWidth));
                descriptor->SetValue("AvgWidth", S->NewNumeric(tm.aveCharWidth));

                FTextAscent = tm.ascent;
                FTextDescent = -tm.descent;
                FInternalLeading = tm.internalLeading;
                FExternalLeading = tm.externalLeading;
                FUnitsPerEm = tm.height - tm.internalLeading;  // the em height: 1000 here
                FAverageWidth = tm.aveCharWidth;
            }

            // 20. The font program.
            if (Embed && fontFile) {
                fontFile->SetData(subset, true);
                fontFile->GetDictionary()->SetValue("Length1", S->NewNumeric(static_cast<double>(subset.size())));
            }
        }
    }

    // 21. Marking the characters embeds once more only when some were new.
    if (FTrueTypeSubset)
        MarkCharsUsed(Characters, true);
    return made;
}

}  // namespace pdflib
