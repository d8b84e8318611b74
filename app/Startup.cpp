#include "app/Startup.h"

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryJpeg2000Bitmap.h"
#include "pdflibrary/SorvikPDFLibraryXMP.h"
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
    // Registers "jp2", "j2k" and "jpc" with the picture registry.
    pdflib::InitJpeg2000BitmapUnit();
    // The XMP unit's namespace texts come last.
    pdflib::InitializeSorvikPDFLibraryXMP();
}

void FinalizeUnits() {
    pdflib::FinalizeJpeg2000BitmapUnit();
    pdflib::FinalizeSorvikPDFLibraryFontConst();
    fonts::FinalizeFontServices();
}

}  // namespace app
