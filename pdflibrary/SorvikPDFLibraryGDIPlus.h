// Start-up options of the GDI+ library as the API object keeps them.
// Nothing in the library reads the option values; only the record's layout
// and the defaults that InitGDIPlusSettings stores are fixed.
#pragma once

#include <cstdint>
#include <string>

namespace pdflib {

struct TGDIPlusSettings {
    std::u16string LibraryName;
    bool Flag1 = false;
    bool Flag2 = false;
    bool Flag3 = false;
    bool Flag4 = false;
    bool Flag5 = false;
    int32_t Value1 = 0;
    bool Flag6 = false;
    bool Flag7 = false;
    bool Flag8 = false;
    int32_t Value2 = 0;
    bool Flag9 = false;
    bool Flag10 = false;
    bool Flag11 = false;
    bool Flag12 = false;
    bool Flag13 = false;
    bool Flag14 = false;
    int32_t Value3 = 0;
    int32_t Value4 = 0;
    int32_t Value5 = 0;
    int32_t Value6 = 0;
    bool Flag15 = false;
    bool Flag16 = false;
    int32_t Value7 = 0;
    int32_t Value8 = 0;
    int32_t Value9 = 0;
    int32_t Value10 = 0;
};

// Stores the defaults: library "gdiplus.dll" and the fixed option values.
void InitGDIPlusSettings(TGDIPlusSettings& Settings);

}  // namespace pdflib
