#include "pdfcomponent/kxExProPDFDoc.h"

#include "platform/rtl/SysUtils.h"

namespace kx {

TkxPDFFontList::~TkxPDFFontList() = default;

rtl::TObject* TkxPDFFontList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<size_t>(Index)].get();
}

int32_t TkxPDFFontList::Add(std::unique_ptr<rtl::TObject> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
}

TkxExProPDFDocument::TkxExProPDFDocument(rtl::TComponent* Owner)
    : TkxExPDFDocument(Owner), FFontList(std::make_unique<TkxPDFFontList>()) {
    // Text stamping starts with one white highlight of no size.
    FHighlightList.push_back(std::make_unique<TkxHighlightRect>());
}

TkxExProPDFDocument::~TkxExProPDFDocument() = default;

std::vector<TkxPublishedProperty> TkxExProPDFDocument::PublishedProperties() {
    std::vector<TkxPublishedProperty> properties = TkxExPDFDocument::PublishedProperties();
    properties.push_back({"CustomRenderText", [this] { return PublishedBoolText(FCustomRenderText); },
                          [this](const std::string& v) { FCustomRenderText = PublishedTextToBool(v); }});
    return properties;
}

}  // namespace kx
