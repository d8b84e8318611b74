// The document component with the lists that text stamping keeps (fonts and
// highlight rectangles) and the custom text rendering hook.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdfcomponent/kxExPDFDoc.h"
#include "platform/graphics/Graphics.h"

namespace kx {

struct TkxTextInfo;   // text stamping

using TkxOnRenderTextEvent =
    std::function<void(rtl::TObject* Sender, TkxTextInfo* ATextInfo, graphics::TFontStyles& AFontStyle,
                       std::u16string& Text, graphics::TColor& ATextColor)>;

class TkxHighlightRect : public rtl::TObject {
public:
    graphics::TColor Color = 0xFFFFFF;
    std::array<double, 4> Rect{0, 0, 0, 0};
    int32_t Value = 0;
};

// Fonts made for text stamping; the list owns them.
class TkxPDFFontList : public rtl::TObject {
public:
    int32_t Add(std::unique_ptr<rtl::TObject> Item);
    // Raises "List index out of bounds (%d)" for a bad index.
    rtl::TObject* GetItem(int32_t Index) const;
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }

private:
    std::vector<std::unique_ptr<rtl::TObject>> FItems;
};

class TkxExProPDFDocument : public TkxExPDFDocument {
public:
    explicit TkxExProPDFDocument(rtl::TComponent* Owner);
    ~TkxExProPDFDocument() override;

    // Published.
    TkxOnRenderTextEvent OnRenderText;
    bool GetCustomRenderText() const { return FCustomRenderText; }
    void SetCustomRenderText(bool Value) { FCustomRenderText = Value; }

    TkxPDFFontList* GetFontList() const { return FFontList.get(); }
    const std::vector<std::unique_ptr<TkxHighlightRect>>& GetHighlightList() const { return FHighlightList; }

    std::vector<TkxPublishedProperty> PublishedProperties() override;

private:
    bool FCustomRenderText = false;
    std::unique_ptr<TkxPDFFontList> FFontList;
    std::vector<std::unique_ptr<TkxHighlightRect>> FHighlightList;
};

}  // namespace kx
