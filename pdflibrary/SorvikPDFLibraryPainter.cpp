// The content painter of a page tree.
#include "pdflibrary/SorvikPDFLibraryPainter.h"

#include "pdflibrary/SorvikPDFLibraryFont.h"

namespace pdflib {

// Reset runs after FBuffer is made in the initializer list, because it clears that buffer.
// OnChange is still empty here, so Reset's change event does nothing.
TPDFPainter::TPDFPainter(TPDFPageTree* Owner)
    : FBuffer(std::make_unique<rtl::TMemoryStream>()), FOwner(Owner)
{
    Reset();
    FNameList = std::make_unique<TVelqoPDFStringList>();
    FMoreNumbers = {0, 1.0, 10.0};
    FClearedByte = 0;
}

TPDFPainter::~TPDFPainter() = default;

void TPDFPainter::Reset()
{
    ResetGraphicsState();
    FCurrentFont = nullptr;
    FTextSize = 0;
    // Reset leaves FDecimals, FNameList, FMoreNumbers and FClearedByte as they are; only the
    // constructor sets the last three.
    FBuffer->Clear();
    MarkStateDirty();
    // Hold-back is switched off before NotifyChange, so the reset event fires even when changes
    // were held back.
    FHoldBack = false;
    NotifyChange();
}

void TPDFPainter::ResetGraphicsState()
{
    FTextStateByte = 0;
    FTextStateValues = {0, 1, 0};
    FTextStateBytes.fill(0);
    FNumbers = {0, 0, 100, 0};
    FFontState.clear();
    FFillColor = "0 0 0 rg";
    FSecondFillColor = "1 1 1 rg";
    FStrokeColor = "0 0 0 RG";
    FLineWidth = "1 w";
    FDashPattern = "[] 0 d";
    FHorizontalScaling = "100 Tz";
    FTextRise = "0 Ts";
    FSpacing = "0 Tw 0 Tc";
    FThirdFillColor = "0.5 0.5 0.5 rg";
    FSecondStrokeColor = "0 0 0 RG";
    FTwoNumbers = {0, 0};
    FCounter = 0;
}

void TPDFPainter::MarkStateDirty()
{
    FStateFlags.fill(true);
}

void TPDFPainter::NotifyChange()
{
    if (FHoldBack || !OnChange)
        return;
    OnChange(this);
}

void TPDFPainter::AppendText(const std::string& Text, uint8_t Separator)
{
    if (Text.empty())
        return;
    // The write position can be anywhere, so it is moved to the end first and earlier text is
    // never overwritten.
    FBuffer->Seek(0, rtl::soEnd);
    FBuffer->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    if (Separator != 0)
        FBuffer->WriteBuffer(&Separator, 1);
}

std::string TPDFPainter::GetContent() const
{
    std::string text(static_cast<const char*>(FBuffer->Memory()), static_cast<size_t>(FBuffer->GetSize()));
    // "q" becomes "q\n", and an empty buffer gives "\n".
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    return text;
}

void TPDFPainter::LoadContent(const std::string& Text)
{
    FBuffer->Clear();
    if (Text.empty())
        return;
    FBuffer->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
    // Keeps whatever is appended later from running into the last operator.
    if (Text.back() != ' ')
        FBuffer->WriteBuffer(" ", 1);
}

void TPDFPainter::NumberText(std::string& Text, double Number) const
{
    Text += RealToPDFNumber(Number, FDecimals);
    Text += ' ';
}

void TPDFPainter::SetFont(TPDFFont* Font, double Size)
{
    // A size that is zero, negative or NaN fails the test and becomes 1.
    if (!(Size > 0))
        Size = 1;
    if (!Font)
        return;
    FCurrentFont = Font;
    FTextSize = Size;
    // A size of 12 gives 12 × 6.25 / 100 = 0.75.
    FDerivedSize = Size * 6.25 / 100;
    FAfterDerivedSize = 0;
    // The state reads "/" plus the resource name, a blank, the size in FDecimals decimals, a blank
    // and "Tf".
    std::string state = "/" + Font->GetResourceName() + " ";
    NumberText(state, Size);
    state += "Tf";
    FFontState = state;
    // These are zero-based indices, so they are flags 2, 3 and 4 in the one-based numbering of
    // GetStateFlag.
    FStateFlags[1] = true;
    FStateFlags[2] = true;
    FStateFlags[3] = true;
}

bool TPDFPainter::GetStateFlag(int32_t Index) const
{
    // The index is one-based: Index 1 reads FStateFlags[0], and 0 or 12 give false.
    return Index >= 1 && Index <= kPainterStateFlagCount && FStateFlags[static_cast<size_t>(Index - 1)];
}

void TPDFPainter::ClearStateFlag(int32_t Index)
{
    if (Index >= 1 && Index <= kPainterStateFlagCount)
        FStateFlags[static_cast<size_t>(Index - 1)] = false;
}

}  // namespace pdflib
