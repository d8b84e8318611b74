/*
 * Keeps a font's character map in memory. Each AddMapping call finds or creates the section that
 * matches its input size and target length, then InsertCMapCode places the code in ascending
 * order. It also writes the target bytes into the matching slot of that section's flat Targets
 * array. Sections are owned through unique_ptr, so Clear and the destructor free them, while
 * codespace ranges are kept only as low/high pairs.
 */
#include "pdflibrary/SorvikPDFLibraryCMap.h"

#include <algorithm>
#include <cstring>

namespace pdflib {

TVPLByteArray TSorvikPDFLibraryCMapSection::TargetAt(int32_t Index) const
{
    if (Index < 0 || Index >= Count() || TargetSize <= 0)
        return {};
    // Record Index starts at Index * TargetSize: with TargetSize 2, Index 3 yields bytes 6 and 7.
    const size_t start = static_cast<size_t>(Index) * static_cast<size_t>(TargetSize);
    return TVPLByteArray(Targets.begin() + static_cast<ptrdiff_t>(start),
                         Targets.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(TargetSize)));
}

void InsertCMapCode(TSorvikPDFLibraryCMapSection& Section, int32_t Code, const TVPLByteArray& Target)
{
    // A TargetSize of zero or less gives width 0, so only the code is inserted and no target
    // bytes.
    const size_t width = Section.TargetSize > 0 ? static_cast<size_t>(Section.TargetSize) : 0;
    // Codes mostly arrive ascending: those are appended without a search.
    size_t index = Section.Codes.size();
    // upper_bound puts a duplicate after the equal codes, so equal codes keep their add order:
    // with Codes {5, 9}, adding 9 lands at index 2.
    if (Section.Codes.empty() || !(Section.Codes.back() < Code))
        index = static_cast<size_t>(std::upper_bound(Section.Codes.begin(), Section.Codes.end(), Code) -
                                    Section.Codes.begin());

    Section.Codes.insert(Section.Codes.begin() + static_cast<ptrdiff_t>(index), Code);
    const size_t at = index * width;
    // Zeroed bytes go in first at the same slot as the code, keeping Targets in step with Codes; a
    // shorter Target leaves the remaining bytes zero.
    Section.Targets.insert(Section.Targets.begin() + static_cast<ptrdiff_t>(at), width, uint8_t(0));
    const size_t copied = std::min(width, Target.size());
    if (copied > 0)
        std::memcpy(Section.Targets.data() + at, Target.data(), copied);
}

TSorvikPDFLibraryCMap::TSorvikPDFLibraryCMap() = default;

TSorvikPDFLibraryCMap::~TSorvikPDFLibraryCMap()
{
    Clear();
}

void TSorvikPDFLibraryCMap::AddCodespaceRange(int32_t Low, int32_t High, int32_t /*ByteCount*/)
{
    FRanges.emplace_back(Low, High);
}

void TSorvikPDFLibraryCMap::AddMapping(int32_t InputSize, int32_t Code, const TVPLByteArray& Target)
{
    // The target length chooses the section, so a whole Target always fits the section's width.
    const int32_t targetSize = static_cast<int32_t>(Target.size());
    TSorvikPDFLibraryCMapSection* section = nullptr;
    for (const auto& s : FSections)
        if (s->InputSize == InputSize && s->TargetSize == targetSize) {
            section = s.get();
            break;
        }
    if (!section) {
        auto created = std::make_unique<TSorvikPDFLibraryCMapSection>();
        created->InputSize = InputSize;
        created->TargetSize = targetSize;
        section = created.get();
        FSections.push_back(std::move(created));
    }
    InsertCMapCode(*section, Code, Target);
}

void TSorvikPDFLibraryCMap::Clear()
{
    FSections.clear();
    FRanges.clear();
}

TSorvikPDFLibraryCMapSection* TSorvikPDFLibraryCMap::Section(int32_t Index) const
{
    if (Index < 0 || Index >= SectionCount())
        return nullptr;
    return FSections[static_cast<size_t>(Index)].get();
}

}  // namespace pdflib
