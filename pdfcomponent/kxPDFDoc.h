// The document component placed on forms: everything comes from its bases.
#pragma once

#include "pdfcomponent/kxExProPDFDoc.h"

namespace kx {

class TkxPDFDocument : public TkxExProPDFDocument {
public:
    explicit TkxPDFDocument(rtl::TComponent* Owner) : TkxExProPDFDocument(Owner) {}
};

}  // namespace kx
