// What one load of a document may spend: the bytes that its decoding filters
// produce and the memory that the objects its readers build take, each in all
// over the whole load (see the document budgets in kxPDFLimits.h). The
// document's load context owns one; the decoding routines of kxPDFUtils and
// the object reader charge it and fail with the component's own message once
// it is spent, so no small crafted file can take gigabytes or minutes.
#pragma once

#include <cstdint>

#include "pdfcomponent/kxFilters.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// The objects read from a document would take more memory than its budget.
class EObjectLimitError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TkxDocumentBudget {
public:
    // The budgets of a file of FileSize bytes (the minimum ones for a file of
    // unknown size); nothing is spent yet.
    explicit TkxDocumentBudget(int64_t FileSize = 0);

    // Bytes that decoding may still produce.
    int64_t DecodeLeft() const { return FDecodeLimit > FDecoded ? FDecodeLimit - FDecoded : 0; }
    // Counts Bytes of decoded data; raises EFilterLimitError with
    // SDecodeBudgetExceeded when they go past the budget.
    void ChargeDecoded(int64_t Bytes);
    // Raises the error of a spent decode budget (a filter stopped at the
    // limit that DecodeLeft gave it).
    [[noreturn]] void RefuseDecoded() const;
    // Counts Bytes of memory taken by objects read; raises EObjectLimitError
    // with SObjectBudgetExceeded when they go past the budget.
    void ChargeValue(int64_t Bytes) {
        FValues += Bytes;
        if (FValues > FValueLimit) RefuseValues();
    }

private:
    [[noreturn]] void RefuseValues() const;

    int64_t FDecodeLimit;
    int64_t FDecoded = 0;
    int64_t FValueLimit;
    int64_t FValues = 0;
};

}  // namespace kx
