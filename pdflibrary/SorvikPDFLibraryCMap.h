// In-memory character map of one font: character codes to target byte
// sequences, grouped in sections of equal code and target sizes, with the
// codespace ranges the codes belong to. Filled by calls only (no CMap parser).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"

namespace pdflib {

using TVPLByteArray = std::vector<uint8_t>;

// The mappings that share one input size and one target size. Codes ascend;
// equal codes keep the order in which they were added. Target record i is
// the TargetSize bytes at Targets[i * TargetSize].
class TSorvikPDFLibraryCMapSection : public rtl::TObject {
public:
    std::vector<int32_t> Codes;
    std::vector<uint8_t> Targets;
    int32_t InputSize = 0;
    int32_t TargetSize = 0;

    int32_t Count() const { return static_cast<int32_t>(Codes.size()); }
    // The target bytes of entry Index (empty when Index is out of range).
    TVPLByteArray TargetAt(int32_t Index) const;
};

class TSorvikPDFLibraryCMap : public rtl::TObject {
public:
    TSorvikPDFLibraryCMap();
    ~TSorvikPDFLibraryCMap() override;

    // ByteCount is accepted for the caller's convenience and not kept.
    void AddCodespaceRange(int32_t Low, int32_t High, int32_t ByteCount);
    void AddMapping(int32_t InputSize, int32_t Code, const TVPLByteArray& Target);
    void SetIdentity() { FIdentity = true; }
    // Frees every section and drops the codespace ranges; the identity flag stays.
    void Clear();

    bool IsIdentity() const { return FIdentity; }
    int32_t SectionCount() const { return static_cast<int32_t>(FSections.size()); }
    TSorvikPDFLibraryCMapSection* Section(int32_t Index) const;
    const std::vector<std::pair<int32_t, int32_t>>& CodespaceRanges() const { return FRanges; }

private:
    std::vector<std::unique_ptr<TSorvikPDFLibraryCMapSection>> FSections;
    std::vector<std::pair<int32_t, int32_t>> FRanges;
    bool FIdentity = false;
};

// Puts Code -> Target into Section, keeping the codes ascending; Target must
// hold at least Section.TargetSize bytes.
void InsertCMapCode(TSorvikPDFLibraryCMapSection& Section, int32_t Code, const TVPLByteArray& Target);

}  // namespace pdflib
