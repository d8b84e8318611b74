// The content painter of a page tree: the page-content text of the selected
// page together with the graphics and text state written in front of what is
// painted (current font and size, colour, line and text operators, and one
// needs-output flag per state part).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

class TPDFFont;
class TPDFPageTree;
class TPDFPainter;

using TPDFPainterChangeEvent = std::function<void(TPDFPainter* Sender)>;

// Needs-output flags, one per state part.
constexpr int32_t kPainterStateFlagCount = 11;

class TPDFPainter : public rtl::TObject {
public:
    explicit TPDFPainter(TPDFPageTree* Owner);
    ~TPDFPainter() override;

    // Default state, no font, size 0, empty text, every state part dirty,
    // hold-back off; then the change event fires.
    void Reset();
    // Every default of the graphics and text state (strings, numbers, fields).
    void ResetGraphicsState();
    // Every state part must be written before the next painting.
    void MarkStateDirty();
    // Fires the change event unless held back or not set.
    void NotifyChange();

    // Appends Text and then Separator (when not 0); an empty text appends
    // nothing, not even the separator.
    void AppendText(const std::string& Text, uint8_t Separator);
    // The whole text, ending in a line feed (one is added when missing).
    std::string GetContent() const;
    // Replaces the text; a non-empty text not ending in a blank gets one.
    // The change event does not fire.
    void LoadContent(const std::string& Text);
    // Appends Number written with the painter's decimals, and one blank.
    void NumberText(std::string& Text, double Number) const;
    // Makes Font the font of the text state at Size (a size not above 0
    // becomes 1); without a font only the size rule applies.
    void SetFont(TPDFFont* Font, double Size);

    TPDFPainterChangeEvent OnChange;

    TPDFPageTree* GetOwner() const { return FOwner; }
    TPDFFont* GetCurrentFont() const { return FCurrentFont; }
    double GetTextSize() const { return FTextSize; }
    double GetDerivedSize() const { return FDerivedSize; }
    bool GetHoldBack() const { return FHoldBack; }
    void SetHoldBack(bool Value) { FHoldBack = Value; }
    int32_t GetDecimals() const { return FDecimals; }
    void SetDecimals(int32_t Value) { FDecimals = Value; }
    // Flag Index 1..11 (f1 .. f11); false outside.
    bool GetStateFlag(int32_t Index) const;
    void ClearStateFlag(int32_t Index);
    double GetHorizontalScaling() const { return FNumbers[2]; }
    TVelqoPDFStringList* GetNameList() const { return FNameList.get(); }

    const std::string& GetFontState() const { return FFontState; }
    const std::string& GetFillColor() const { return FFillColor; }
    const std::string& GetSecondFillColor() const { return FSecondFillColor; }
    const std::string& GetStrokeColor() const { return FStrokeColor; }
    const std::string& GetLineWidth() const { return FLineWidth; }
    const std::string& GetDashPattern() const { return FDashPattern; }
    const std::string& GetHorizontalScalingState() const { return FHorizontalScaling; }
    const std::string& GetTextRise() const { return FTextRise; }
    const std::string& GetSpacing() const { return FSpacing; }
    const std::string& GetThirdFillColor() const { return FThirdFillColor; }
    const std::string& GetSecondStrokeColor() const { return FSecondStrokeColor; }

private:
    std::unique_ptr<rtl::TMemoryStream> FBuffer;
    TPDFFont* FCurrentFont = nullptr;  // not owned
    double FTextSize = 0;
    uint8_t FTextStateByte = 0;
    std::array<int32_t, 3> FTextStateValues{0, 1, 0};
    std::array<uint8_t, 10> FTextStateBytes{};
    std::array<double, 4> FNumbers{0, 0, 100, 0};  // the third: horizontal scaling in percent
    TPDFPageTree* FOwner = nullptr;
    bool FHoldBack = false;
    std::unique_ptr<TVelqoPDFStringList> FNameList;
    std::array<double, 3> FMoreNumbers{0, 1.0, 10.0};
    uint8_t FClearedByte = 0;
    std::string FFontState;
    std::string FFillColor;
    std::string FSecondFillColor;
    std::string FStrokeColor;
    std::string FLineWidth;
    std::string FDashPattern;
    std::string FHorizontalScaling;
    std::string FTextRise;
    std::string FSpacing;
    std::string FThirdFillColor;
    std::string FSecondStrokeColor;
    std::array<double, 2> FTwoNumbers{0, 0};
    double FDerivedSize = 0;
    double FAfterDerivedSize = 0;
    int32_t FCounter = 0;
    std::array<bool, kPainterStateFlagCount> FStateFlags{};
    int32_t FDecimals = 4;
};

}  // namespace pdflib
