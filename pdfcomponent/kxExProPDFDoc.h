// The second extension of the document component: the lists and the render
// event that text stamping keeps. Nothing in the program fills them after
// construction; the document stores and frees them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdfcomponent/kxExPDFDoc.h"
#include "platform/graphics/Graphics.h"

namespace kx {

class TkxHighlightRect : public rtl::TObject {
public:
    graphics::TColor Color = 0xFFFFFF;
    double Rect[4] = {0, 0, 0, 0};
    int32_t Value = 0;
};

// Fonts made by text stamping; the document owns every item.
class TkxPDFFontList : public rtl::TObject {
public:
    ~TkxPDFFontList() override;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // A bad index raises rtl::EListError "List index out of bounds (%d)".
    rtl::TObject* GetItem(int32_t Index) const;
    int32_t Add(std::unique_ptr<rtl::TObject> Item);

private:
    std::vector<std::unique_ptr<rtl::TObject>> FItems;
};

// What a text-render event is told about the text being stamped.
struct TkxTextInfo {
    int32_t PageNo = 0;
    double X = 0, Y = 0;
};

using TkxOnRenderTextEvent = std::function<void(rtl::TObject* Sender, const TkxTextInfo& ATextInfo,
                                                graphics::TFontStyles& AFontStyle, std::u16string& Text,
                                                graphics::TColor& ATextColor)>;

class TkxExProPDFDocument : public TkxExPDFDocument {
public:
    explicit TkxExProPDFDocument(rtl::TComponent* Owner);
    ~TkxExProPDFDocument() override;

    std::vector<TkxPublishedProperty> PublishedProperties() override;

    bool GetCustomRenderText() const { return FCustomRenderText; }
    void SetCustomRenderText(bool Value) { FCustomRenderText = Value; }
    TkxPDFFontList* GetFontList() const { return FFontList.get(); }
    const std::vector<std::unique_ptr<TkxHighlightRect>>& GetHighlightList() const { return FHighlightList; }

    TkxOnRenderTextEvent OnRenderText;

private:
    bool FCustomRenderText = false;
    std::unique_ptr<TkxPDFFontList> FFontList;
    std::vector<std::unique_ptr<TkxHighlightRect>> FHighlightList;
};

}  // namespace kx
