// The number rule for PDF text and the locale-free number readers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"

using namespace pdflib;

namespace {

// One row of a rounding table: the value, how many decimals to keep, and the exact text
// RealToPDFNumber must return.
struct NumberCase {
    double Value;
    int32_t Decimals;
    const char* Expected;
};

// Ties at the last kept digit go to the even neighbour (2.5 gives "2", 3.5 gives "4", 0.125 at 2
// decimals gives "0.12"). Trailing zeros and a bare point are dropped. Any result that rounds to
// zero, including -0.0 and -0.00004, is written as "0" with no minus sign. A negative decimal
// count acts like zero, so 1 with -3 gives "1".
TEST(RealToPDFNumber, RoundsHalfToEvenAndTrimsZeros) {
    const NumberCase Cases[] = {
        {0.5, 0, "0"},           {1.5, 0, "2"},
        {2.5, 0, "2"},           {3.5, 0, "4"},
        {-2.5, 0, "-2"},         {-0.4, 0, "0"},
        {1.5, 4, "1.5"},         {2, 4, "2"},
        {612, 4, "612"},         {-0.25, 4, "-0.25"},
        {0.00003, 4, "0"},       {12.00001, 4, "12"},
        {0.0001, 4, "0.0001"},   {-0.0001, 4, "-0.0001"},
        {-0.00004, 4, "0"},      {-0.0, 4, "0"},
        {1234567.5, 4, "1234567.5"}, {100, 4, "100"},
        {0.375, 2, "0.38"},      {-0.125, 2, "-0.12"},
        {10.1, 2, "10.1"},       {-123.456, 1, "-123.5"},
        {1, -3, "1"},            {0.125, 2, "0.12"},
    };
    // The streamed message names the failing row, because every row runs inside this one test.
    for (const NumberCase& Case : Cases)
        EXPECT_EQ(RealToPDFNumber(Case.Value, Case.Decimals), Case.Expected)
            << Case.Value << " with " << Case.Decimals << " decimals";
}

// Values beyond what fits the scaled 64-bit rounding still give valid PDF
// numbers: as many decimals as fit, then the 64-bit limit; NaN gives 0.
TEST(RealToPDFNumber, HugeAndNonFiniteValuesStayValid) {
    const double Inf = std::numeric_limits<double>::infinity();
    // Up to 1e18 every integer digit is still written. From 1e20 on, and for the infinities, the
    // text clamps to 9223372036854775807 with the value's sign. A request for 400 decimals behaves
    // like a count that fits, so 0.5 stays "0.5".
    const NumberCase Cases[] = {
        {1e15, 4, "1000000000000000"},
        {-1e15, 4, "-1000000000000000"},
        {123456789012345.5, 4, "123456789012345.5"},
        {1e18, 4, "1000000000000000000"},
        {1e20, 4, "9223372036854775807"},
        {-1e300, 4, "-9223372036854775807"},
        {1e300, 0, "9223372036854775807"},
        {Inf, 4, "9223372036854775807"},
        {-Inf, 0, "-9223372036854775807"},
        {std::numeric_limits<double>::quiet_NaN(), 4, "0"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "0"},
        {0.5, 400, "0.5"},
        {-0.5, 400, "-0.5"},
    };
    for (const NumberCase& Case : Cases)
        EXPECT_EQ(RealToPDFNumber(Case.Value, Case.Decimals), Case.Expected)
            << Case.Value << " with " << Case.Decimals << " decimals";
}

// Every written text must read back as a number close to the value.
TEST(RealToPDFNumber, TextReadsBackWithinHalfAUnitOfTheLastDecimal) {
    // The values need rounding at the fourth decimal (1/3), sit near a halfway point (72.00005),
    // are large (1e9 + 0.12345), or are smaller than one unit (7e-5, which rounds up to "0.0001").
    const double Values[] = {0.1, -0.1, 1.0 / 3, 2.0 / 3, 595.2756, -841.8898, 72.00005, 1e9 + 0.12345, 7e-5};
    for (double Value : Values) {
        std::string Text = RealToPDFNumber(Value, 4);
        // The tolerance is half a unit of the fourth decimal, 0.00005, plus 1e-12 to absorb the
        // binary error already in the value. The checks that follow rule out an exponent form and
        // a comma separator.
        EXPECT_NEAR(StrToFloatPDF(Text), Value, 0.00005 + 1e-12) << Text;
        EXPECT_EQ(Text.find('e'), std::string::npos) << Text;
        EXPECT_EQ(Text.find(','), std::string::npos) << Text;
    }
}

// Input text paired with the double the reader must return for it.
struct ReadCase {
    const char* Text;
    double Expected;
};

// Leading spaces are skipped, but a tab gives 0. A run of minus signs still reads as negative
// ("--12.50" gives -12.5). Digits with at most one point are read, and the first other character
// ends the number, so "1e5" gives 1, "12abc" gives 12 and "1.2.3" gives 1.2. Text with no digits
// gives 0.
TEST(StrToFloatPDF, ReadsDecimalTextOnly) {
    const ReadCase Cases[] = {
        {"  --12.50", -12.5}, {"+3", 3},      {"1e5", 1},        {"", 0},
        {"-", 0},             {".5", 0.5},    {"5.", 5},         {"12abc", 12},
        {"0.000001", 1e-6},   {"3.14159", 3.14159}, {"\t5", 0},  {"123456789", 123456789},
        {"-0.25", -0.25},     {"1.2.3", 1.2},  {"+.002", 0.002}, {"+4.", 4},
    };
    for (const ReadCase& Case : Cases) EXPECT_DOUBLE_EQ(StrToFloatPDF(Case.Text), Case.Expected) << Case.Text;
    double Value = 99;
    // ParseDecimalText stores 0 for empty text rather than leaving the earlier 99 in place.
    ParseDecimalText("", Value);
    EXPECT_EQ(Value, 0);
    // 400 nines overflow to infinity rather than clamping, while a 1 placed 401 digits after the
    // point underflows to exactly 0.
    EXPECT_TRUE(std::isinf(StrToFloatPDF(std::string(400, '9'))));
    EXPECT_EQ(StrToFloatPDF("0." + std::string(400, '0') + "1"), 0);
}

TEST(StrToFloatWithExponent, ScalesTheMantissa) {
    // The text needs an E: "5" alone gives 0. An empty exponent ("2E") leaves the mantissa as it
    // is. Stray text after the exponent ("3E2-") drops the exponent entirely, giving 3. "1E-999"
    // underflows to 0.
    const ReadCase Cases[] = {
        {"1.5E3", 1500}, {"2E-2", 0.02}, {"2E", 2}, {"5", 0}, {"-1.5E2", -150},
        {"3E2-", 3},     {"0E999", 0},   {"1E-999", 0},
    };
    for (const ReadCase& Case : Cases)
        EXPECT_DOUBLE_EQ(StrToFloatWithExponent(Case.Text), Case.Expected) << Case.Text;
    // Exponents too large for a double give an infinity; std::isinf accepts either sign, so
    // "-1E99999" passes as well.
    EXPECT_TRUE(std::isinf(StrToFloatWithExponent("1E999")));
    EXPECT_TRUE(std::isinf(StrToFloatWithExponent("-1E99999")));
}

TEST(IsNumericText, AcceptsVersionLikeNumbers) {
    // Empty text, surrounding spaces and a leading minus are accepted. A second point, a plus
    // sign, a minus after digits, letters and inner spaces are rejected.
    const std::pair<const char*, bool> Cases[] = {
        {"1.4", true},  {"", true},      {" 1.7 ", true}, {"-3", true},  {"17", true},
        {"1.4.1", false}, {"1-4", false}, {"1a", false},  {"+1", false}, {"1 4", false},
    };
    for (const auto& [Text, Expected] : Cases) EXPECT_EQ(IsNumericText(Text), Expected) << '"' << Text << '"';
}

// Numbers in PDF text must not follow the user's locale (German writes 1,5).
TEST(PDFNumbers, IgnoreTheProcessLocale) {
    // Both the C locale and the C++ global locale are saved before being switched to German, and
    // both are restored at the end so later tests see the original settings.
    std::string OldC = std::setlocale(LC_ALL, nullptr);
    std::locale OldGlobal;
    const char* Set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // A null result means setlocale left the C locale unchanged, so skipping here needs no
    // restore.
    if (!Set) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    std::locale::global(std::locale("de_DE.UTF-8"));

    EXPECT_EQ(RealToPDFNumber(1.5, 4), "1.5");
    EXPECT_EQ(RealToPDFNumber(-1234.25, 2), "-1234.25");
    EXPECT_DOUBLE_EQ(StrToFloatPDF("1.5"), 1.5);
    // Under the German locale a comma still ends the number, so "1,5" reads as 1.
    EXPECT_DOUBLE_EQ(StrToFloatPDF("1,5"), 1);
    EXPECT_DOUBLE_EQ(StrToFloatWithExponent("2.5E1"), 25);
    TPDFStructure Structure;
    std::string Text;
    // This exercises the whole parse-and-write path: the exponent value 1.5E1 comes back as "15",
    // and the array is written with one blank inside each bracket.
    Structure.ParseText("[0.75 -12.5 3 1.5E1]")->WriteToString(Text);
    EXPECT_EQ(Text, "[ 0.75 -12.5 3 15 ]");

    std::locale::global(OldGlobal);
    std::setlocale(LC_ALL, OldC.c_str());
}

}  // namespace
