/*
 * Builds the extended document with one default highlight rectangle and an empty font list, and
 * adds CustomRenderText to the published properties. The font list owns its items through unique
 * pointers, so the raw pointers handed out by GetItem stay valid as further items are added.
 */
#include "pdfcomponent/kxExProPDFDoc.h"

#include "platform/rtl/SysUtils.h"

namespace kx {

int32_t TkxPDFFontList::Add(std::unique_ptr<rtl::TObject> Item) {
    FItems.push_back(std::move(Item));
    // The new item's index is the count less one, so the first Add answers 0.
    return GetCount() - 1;
}

rtl::TObject* TkxPDFFontList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= GetCount()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<size_t>(Index)].get();
}

TkxExProPDFDocument::TkxExProPDFDocument(rtl::TComponent* Owner) : TkxExPDFDocument(Owner) {
    // One white, empty highlight to start with.
    FHighlightList.push_back(std::make_unique<TkxHighlightRect>());
    FFontList = std::make_unique<TkxPDFFontList>();
}

TkxExProPDFDocument::~TkxExProPDFDocument() {
    FFontList.reset();
    FHighlightList.clear();
}

std::vector<TkxPublishedProperty> TkxExProPDFDocument::PublishedProperties() {
    std::vector<TkxPublishedProperty> p = TkxExPDFDocument::PublishedProperties();
    // Appended after the base class's properties, so the inherited ones keep their places. The
    // getter and setter go through the text form of a bool.
    p.push_back({"CustomRenderText", [this] { return PublishedBoolText(FCustomRenderText); },
                 [this](const std::string& v) { FCustomRenderText = PublishedTextToBool(v); }});
    return p;
}

}  // namespace kx
