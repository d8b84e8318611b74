// The document's standard fonts.
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"

namespace pdflib {

TPDFFont* TPDFDocument::AddStandardFont(int32_t Index)
{
    // Only the 14 standard fonts exist; any other index would read past the
    // built-in tables.
    const std::string baseName = StandardFontBaseName(Index);
    if (baseName.empty())
        return nullptr;
    auto font = std::make_unique<TPDFFont>(GetStructure(), "VelqoPDFF" + NewUniqueTag());
    font->MakeStandardFont(baseName, Index + 1);
    TPDFFont* result = font.get();
    GetFontList()->Add(font.release());
    return result;
}

}  // namespace pdflib
