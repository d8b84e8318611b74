#include "app/Startup.h"

#include "pdfcomponent/dialog/kxSettingsDlg.h"
#include "pdfcomponent/kxConsts.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxUtils.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryJpeg2000Bitmap.h"
#include "pdflibrary/SorvikPDFLibraryXMP.h"
#include "platform/fonts/FontServices.h"
#include "platform/xml/XmlDocument.h"

namespace app {

void InitializeUnits() {
    // Framework units both engines build on.
    fonts::InitializeFontServices();
    // The document component first: number formatting and font character
    // set, the screen resolution, the drawing services, the settings dialog's
    // list captions, then the document counter and the random generator.
    kx::InitializekxUtils();
    kx::InitializekxConsts();
    kx::InitGdiUnits();
    kx::InitializekxSettingsDlg();
    kx::InitCstPDFDocUnit();
    // Framework units of the PDF library.
    xml::InitializeXml();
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
    kx::FinalizeCstPDFDocUnit();
    kx::FinalizekxSettingsDlg();
    kx::FinalizeGdiUnits();
    kx::FinalizekxUtils();
    fonts::FinalizeFontServices();
}

}  // namespace app
