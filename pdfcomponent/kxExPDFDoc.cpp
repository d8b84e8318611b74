#include "pdfcomponent/kxExPDFDoc.h"

namespace kx {

TkxExPDFDocument::TkxExPDFDocument(rtl::TComponent* Owner) : TkxCustomPDFDocument(Owner) {}

TkxExPDFDocument::~TkxExPDFDocument() = default;

}  // namespace kx
