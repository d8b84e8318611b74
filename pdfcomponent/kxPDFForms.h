// Reading the interactive form of a loaded document: every object the form
// refers to is loaded and counted (so the writer writes the form back whole),
// and the fields are listed with their full names, kinds, values and fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Classes.h"

namespace kx {

class TkxPDFObjectStore;

// The font of a field's default appearance.
class TkxFontInfo : public rtl::TObject {
public:
    TkxFontInfo();
    ~TkxFontInfo() override;
    std::unique_ptr<TkxFontInfo> Clone() const;

    std::string ResourceName;                          // key in the form's font resources, with "/"
    std::unique_ptr<TkxPDFIndirectReference> FontRef;  // the font object
    std::unique_ptr<graphics::TFont> Font;             // face, bold, italic, size in whole points
    double FontSize = 0;                               // the size as the appearance string gives it
    std::string ColorText;                             // "0 0 1 rg", "0 g"
};

// Field kinds.
enum : uint8_t { fkPushButton = 0, fkRadioButton = 1, fkCheckBox = 2, fkText = 3, fkChoice = 4, fkSignature = 5 };

class TkxAcroFormField : public rtl::TObject {
public:
    TkxAcroFormField(TkxPDFObjectStore* Store, TkxPDFIndirectObject* IndirectObject);
    ~TkxAcroFormField() override;

    TkxPDFObjectStore* Store;               // not owned
    TkxPDFIndirectObject* IndirectObject;   // the field's object in the store, not owned
    std::string FieldName;                  // ancestors' partial names and its own, joined by "."
    std::string FieldValue;
    std::string DefaultValue;
    uint8_t FieldKind = 0;
    std::unique_ptr<TkxFontInfo> FontInfo;
    bool ReadOnly = false;
    int32_t AnnotFlags = 0;
    bool Multiline = false;
    int32_t MaxLen = 0;
    std::unique_ptr<rtl::TStringList> Options;   // choice options or appearance states
    int32_t Flags = 0;
    uint8_t Quadding = 0;
};

}  // namespace kx
