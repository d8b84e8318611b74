// The document component placed on forms.
#pragma once

#include "pdfcomponent/kxExProPDFDoc.h"

namespace kx {

class TkxPDFDocument : public TkxExProPDFDocument {
public:
    explicit TkxPDFDocument(rtl::TComponent* Owner) : TkxExProPDFDocument(Owner) {}
    ~TkxPDFDocument() override;
};

}  // namespace kx
