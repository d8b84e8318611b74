/*
 * Checks that InitGDIPlusSettings overwrites the library name, the sixteen flags and the ten
 * values this test reads with one fixed set of defaults.
 */
#include <gtest/gtest.h>

#include "pdflibrary/SorvikPDFLibraryGDIPlus.h"

using namespace pdflib;

// Nothing reads the options, so only their defaults are fixed: a record that
// was filled with other values gets exactly these back.
TEST(GDIPlusSettings, InitStoresTheFixedDefaults)
{
    TGDIPlusSettings s;
    s.LibraryName = u"other.dll";
    // Each flag starts as the opposite of its expected default, so any flag Init leaves untouched
    // fails its check.
    s.Flag4 = s.Flag7 = s.Flag12 = s.Flag13 = s.Flag14 = s.Flag15 = s.Flag16 = true;
    s.Flag1 = s.Flag2 = s.Flag3 = s.Flag5 = s.Flag6 = s.Flag8 = s.Flag9 = s.Flag10 = s.Flag11 = false;
    // Seven differs from the expected zero, so a value Init skips shows up.
    s.Value1 = s.Value2 = s.Value3 = s.Value4 = s.Value5 = s.Value6 = s.Value7 = s.Value8 = s.Value9 = s.Value10 = 7;
    InitGDIPlusSettings(s);

    EXPECT_EQ(s.LibraryName, u"gdiplus.dll");
    const bool flags[] = {s.Flag1,  s.Flag2,  s.Flag3,  s.Flag4,  s.Flag5,  s.Flag6,  s.Flag7,  s.Flag8,
                          s.Flag9,  s.Flag10, s.Flag11, s.Flag12, s.Flag13, s.Flag14, s.Flag15, s.Flag16};
    const bool expected[] = {true, true, true, false, true,  true,  false, true,
                             true, true, true, false, false, false, false, false};
    // The message counts from one, so a failure at index 3 names Flag4.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(flags[i], expected[i]) << "flag " << i + 1;
    const int32_t values[] = {s.Value1, s.Value2, s.Value3, s.Value4, s.Value5,
                              s.Value6, s.Value7, s.Value8, s.Value9, s.Value10};
    for (int32_t v : values) EXPECT_EQ(v, 0);
}
