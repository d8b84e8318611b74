/*
 * Gives the document component placed on forms its destructor, defined outside the header.
 */
#include "pdfcomponent/kxPDFDoc.h"

namespace kx {

TkxPDFDocument::~TkxPDFDocument() = default;

}  // namespace kx
