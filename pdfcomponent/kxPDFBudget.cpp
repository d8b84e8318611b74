/*
 * Sets a load's two budgets from the file's size, then adds up decoded bytes against the first.
 * Once a total goes past its budget, it raises the component's limit error, with the budget in the
 * message.
 */
#include "pdfcomponent/kxPDFBudget.h"

#include <algorithm>
#include <limits>

#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFResStrs.h"

namespace kx {

namespace {

// Factor times the file's size, at least Minimum, without overflowing.
int64_t ScaledBudget(int64_t FileSize, int64_t Factor, int64_t Minimum) {
    const int64_t Size = std::max<int64_t>(FileSize, 0);
    // The check comes before the multiply, so a huge file gives the largest int64 instead of
    // wrapping; a negative size counts as 0 and so gets Minimum.
    if (Size > std::numeric_limits<int64_t>::max() / Factor) return std::numeric_limits<int64_t>::max();
    return std::max(Minimum, Size * Factor);
}

}  // namespace

TkxDocumentBudget::TkxDocumentBudget(int64_t FileSize)
    : FDecodeLimit(ScaledBudget(FileSize, kDecodedBytesPerFileByte, kMinDecodeBudget)),
      FValueLimit(ScaledBudget(FileSize, kParsedValueBytesPerFileByte, kMinParsedValueBudget)) {}

void TkxDocumentBudget::ChargeDecoded(int64_t Bytes) {
    FDecoded += std::max<int64_t>(Bytes, 0);
    if (FDecoded > FDecodeLimit) RefuseDecoded();
}

void TkxDocumentBudget::RefuseDecoded() const {
    throw EFilterLimitError(rtl::Format(SDecodeBudgetExceeded, static_cast<long long>(FDecodeLimit)));
}

void TkxDocumentBudget::RefuseValues() const {
    throw EObjectLimitError(rtl::Format(SObjectBudgetExceeded, static_cast<long long>(FValueLimit)));
}

}  // namespace kx
