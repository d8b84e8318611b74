#include "app/Startup.h"

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "platform/fonts/FontServices.h"
#include "platform/xml/XmlDocument.h"

namespace app {

void InitializeUnits() {
    // Framework units the PDF library builds on.
    xml::InitializeXml();
    fonts::InitializeFontServices();
    // The PDF library: glyph-name and PDFDocEncoding tables, then the seed of
    // the random generator.
    pdflib::InitializeSorvikPDFLibraryFontConst();
    pdflib::InitializeSorvikPDFLibraryExtra();
}

void FinalizeUnits() {
    pdflib::FinalizeSorvikPDFLibraryFontConst();
    fonts::FinalizeFontServices();
}

}  // namespace app
