/*
 * Fills a TGDIPlusSettings record with fixed defaults: the library name gdiplus.dll, a set pattern
 * of true and false flags, and zero for Value1 through Value10.
 */
#include "pdflibrary/SorvikPDFLibraryGDIPlus.h"

namespace pdflib {

// Assigns every field it names unconditionally, so calling it again resets a record that was
// changed earlier.
void InitGDIPlusSettings(TGDIPlusSettings& Settings)
{
    Settings.LibraryName = u"gdiplus.dll";
    Settings.Flag1 = true;
    Settings.Flag2 = true;
    Settings.Flag3 = true;
    Settings.Flag4 = false;
    Settings.Flag5 = true;
    Settings.Value1 = 0;
    Settings.Flag6 = true;
    Settings.Flag7 = false;
    Settings.Flag8 = true;
    Settings.Value2 = 0;
    Settings.Flag9 = true;
    Settings.Flag10 = true;
    Settings.Flag11 = true;
    Settings.Flag12 = false;
    Settings.Flag13 = false;
    Settings.Flag14 = false;
    Settings.Value3 = 0;
    Settings.Value4 = 0;
    Settings.Value5 = 0;
    Settings.Value6 = 0;
    Settings.Flag15 = false;
    Settings.Flag16 = false;
    Settings.Value7 = 0;
    Settings.Value8 = 0;
    Settings.Value9 = 0;
    Settings.Value10 = 0;
}

}  // namespace pdflib
