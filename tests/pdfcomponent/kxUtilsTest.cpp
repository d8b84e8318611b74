// Shared routines of the document component: number text for PDF (no
// exponent, no locale), colours, literal-string escaping, hexadecimal and
// octal text, buffer search, text replacement, fonts and the CCITT tables.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <numbers>

#include "kxConsts.h"
#include "kxUtils.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::ToHex;

// ---------------------------------------------------------------------------
// Numbers

TEST(FloatToPDFText, WritesGeneralFormWithoutExponent) {
    const struct {
        double Value;
        const char* Text;
    } cases[] = {
        {1.5, "1.5"},
        {0, "0"},
        {-0.0, "0"},
        {100, "100"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {612, "612"},
        {0.00001, "0.00001"},
        // Below 0.00001 the general format would switch to an exponent.
        {0.000001, "0.000001"},
        {1.5e-7, "0.00000015"},
        {-1.25e-9, "-0.00000000125"},
        // Too small for the decimals PDF text carries: 0, never "-0" or "1E-25".
        {1e-25, "0"},
        {-1e-25, "0"},
        // More than ten (and more than fifteen) integer digits: valid fixed form.
        {12345678901.5, "12345678901.5"},
        {123456789012345678.0, "123456789012346000"},
        {1e20, "100000000000000000000"},
        {-3e16, "-30000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::FloatToPDFText(c.Value), c.Text) << c.Value;
}

// Over every magnitude PDF files use: no exponent, and the text reads back as
// the value (to 15 digits, or to the 20 decimals kept for tiny values).
TEST(FloatToPDFText, EveryMagnitudeReadsBackWithoutExponent) {
    for (int exponent = -24; exponent <= 24; ++exponent) {
        for (double mantissa : {1.0, -1.2345678901234, 9.87654321}) {
            const double value = mantissa * std::pow(10.0, exponent);
            const std::string text = kx::FloatToPDFText(value);
            EXPECT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << value << " gave " << text;
            const double back = kx::PDFTextToFloat(text);
            EXPECT_LE(std::fabs(back - value), std::max(std::fabs(value) * 1e-14, 0.5e-20)) << value << " gave " << text;
        }
    }
}

TEST(FloatToPDFTextF, FixedDecimalsWithinThePrecision) {
    const struct {
        double Value;
        kx::TFloatFormat Format;
        int Precision, Digits;
        const char* Text;
    } cases[] = {
        {1.5, kx::ffFixed, 10, 4, "1.5000"},
        {-0.126, kx::ffFixed, 10, 2, "-0.13"},
        {-0.001, kx::ffFixed, 10, 2, "0.00"},
        {0, kx::ffFixed, 10, 3, "0.000"},
        {9.99999, kx::ffFixed, 3, 0, "10"},
        {0.000012345, kx::ffFixed, 10, 10, "0.0000123450"},
        // The precision limits the significant digits; the rest are zeros, in fixed form.
        {123456789012.0, kx::ffFixed, 10, 2, "123456789000.00"},
        {1e25, kx::ffFixed, 15, 2, "10000000000000000000000000.00"},
        {0.1, kx::ffFixed, 18, 4, "0.1000"},
        {1234.5, kx::ffNumber, 15, 1, "1234.5"},
        {1e-7, kx::ffGeneral, 15, 0, "0.0000001"},
        {1e-7, kx::ffExponent, 15, 0, "0.0000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::FloatToPDFTextF(c.Value, c.Format, c.Precision, c.Digits), c.Text) << c.Value;
}

TEST(PDFTextToFloat, ReadsDecimalTextAndRefusesTheRest) {
    const std::pair<const char*, double> good[] = {{"1.5", 1.5}, {" 2 ", 2},   {"-.5", -0.5}, {"+3", 3},
                                                   {".25", 0.25}, {"4.", 4},   {"-0", 0},     {"1e3", 1000}};
    for (const auto& [text, value] : good) EXPECT_DOUBLE_EQ(kx::PDFTextToFloat(text), value) << text;
    for (const char* bad : {"", " ", "1,5", "abc", "1.5x", "inf", "nan", "--1", "1e999"}) {
        try {
            kx::PDFTextToFloat(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid floating point value");
        }
    }
}

// Numbers in PDF text must not follow the user's locale (German writes 1,5).
TEST(PDFNumberText, IgnoresTheProcessLocale) {
    std::string oldC = std::setlocale(LC_ALL, nullptr);
    std::locale oldGlobal;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    std::locale::global(std::locale("de_DE.UTF-8"));

    EXPECT_EQ(kx::FloatToPDFText(1.5), "1.5");
    EXPECT_EQ(kx::FloatToPDFTextF(-1234.25, kx::ffFixed, 10, 2), "-1234.25");
    EXPECT_DOUBLE_EQ(kx::PDFTextToFloat("1.5"), 1.5);
    EXPECT_THROW(kx::PDFTextToFloat("1,5"), rtl::EConvertError);
    EXPECT_EQ(kx::FloatToPDFText(2.75), "2.75");   // still "." after a failed conversion
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::clGray), "0.5020 0.5020 0.5020");

    std::locale::global(oldGlobal);
    std::setlocale(LC_ALL, oldC.c_str());
}

TEST(ColorToPDFRGB, WritesChannelsRedFirstWithFourDecimals) {
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::clRed), "1.0000 0.0000 0.0000");
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::clBlue), "0.0000 0.0000 1.0000");
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::RGBColor(128, 128, 128)), "0.5020 0.5020 0.5020");
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::clWhite), "1.0000 1.0000 1.0000");
    // A system colour gives the current RGB of that system colour.
    const graphics::TColor face = graphics::SystemColor(15);
    EXPECT_EQ(kx::ColorToPDFRGB(graphics::clBtnFace), kx::ColorToPDFRGB(face));
    graphics::TColor c = graphics::clBtnFace;
    kx::ResolveSysColor(c);
    EXPECT_EQ(c, face);
}

TEST(kxUtilsConversions, UnitsRectanglesAndIntegers) {
    ASSERT_EQ(kx::ScreenPixelsPerInch, 96);
    EXPECT_DOUBLE_EQ(kx::PixelsToPoints(96), 72);
    EXPECT_DOUBLE_EQ(kx::PointsToPixels(72), 96);
    EXPECT_DOUBLE_EQ(kx::DegToRad(180), std::numbers::pi);
    const kx::TkxFloatRect r = kx::MakeFloatRect(1, 2, 3, 4);
    EXPECT_EQ(r.Left, 1);
    EXPECT_EQ(r.Top, 2);
    EXPECT_EQ(r.Right, 3);
    EXPECT_EQ(r.Bottom, 4);
    EXPECT_EQ(kx::IfThenInt(true, 1, 2), 1);
    EXPECT_EQ(kx::IfThenInt64(false, 1, int64_t(1) << 40), int64_t(1) << 40);

    const std::pair<const char*, bool> ints[] = {{"12", true},          {"-2147483648", true}, {"2147483648", false},
                                                 {"1.5", false},        {"", false},           {"12a", false}};
    for (const auto& [text, ok] : ints) {
        int32_t value = 0;
        EXPECT_EQ(kx::TryStrToInt32(text, value), ok) << text;
    }
}

// ---------------------------------------------------------------------------
// Literal strings

// TAB (byte 09) is data: binary, UTF-16 and encrypted strings hold it. It must
// be written so that it reads back as 09, never as blanks.
TEST(EscapePDFLiteral, KeepsTabAsTab) {
    EXPECT_EQ(kx::EscapePDFLiteral("a\tb"), "a\\tb");
    EXPECT_EQ(kx::EscapePDFLiteral("12345678\t"), "12345678\\t");
    EXPECT_EQ(kx::UnescapePDFLiteral(kx::EscapePDFLiteral("\t\tx\t")), "\t\tx\t");
    const std::string utf16 = std::string("\xFE\xFF\x00\x09\x00\x41", 6);   // U+0009 U+0041
    EXPECT_EQ(kx::UnescapePDFLiteral(kx::EscapePDFLiteral(utf16)), utf16);
}

TEST(EscapePDFLiteral, EscapesDelimitersAndControlsAndRoundTripsEveryByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"(text)", "\\(text\\)"},
        {"a\\b", "a\\\\b"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF\x80", "\xFF\x80"},
        {"", ""},
    };
    for (const auto& [raw, escaped] : cases) EXPECT_EQ(ToHex(kx::EscapePDFLiteral(raw)), ToHex(escaped)) << raw;

    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    all += all;
    EXPECT_EQ(ToHex(kx::UnescapePDFLiteral(kx::EscapePDFLiteral(all))), ToHex(all));
}

TEST(UnescapePDFLiteral, DecodesEscapesAndOctal) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\101", "A"},
        {"\\7", "\x07"},
        {"\\0011", std::string("\x01" "1", 2)},
        {"\\400", std::string(1, '\0')},   // modulo 256
        {"\\53x", "+x"},
        {"\\5x", "\x05x"},
        // a backslash before a character that is no escape is ignored
        {"\\q", "q"},
        {"\\8", "8"},
        // a backslash before a line end continues the line: both go
        {"a\\\nb", "ab"},
        {"a\\\rb", "ab"},
        {"a\\\r\nb", "ab"},
        {"a\\\n\nb", "a\nb"},
        {"tab\\tand \\\r\ncontinued", "tab\tand continued"},
        // a line end without a backslash (CR, LF or CR LF) reads as one LF;
        // an escaped CR stays CR
        {"a\rb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\r\nb", "a\nb"},
        {"a\r\rb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {"a\r\n\r\nb\r", "a\n\nb\n"},
        {"a\\\r\rb", "a\nb"},   // continued, then a line end
        {"a\\r\r\n", "a\r\n"},
        {"ab\\", "ab\\"},
        {"\\(\\)\\\\\\b\\f\\n\\r\\t", "()\\\b\f\n\r\t"},
        {"", ""},
    };
    for (const auto& [escaped, raw] : cases) EXPECT_EQ(ToHex(kx::UnescapePDFLiteral(escaped)), ToHex(raw)) << escaped;
}

TEST(UnescapePDFLiteralToBuffer, NeverWritesPastTheBuffer) {
    // A 32-byte field (as for /O and /U) between guard bytes.
    uint8_t memory[40];
    std::fill(std::begin(memory), std::end(memory), 0xEE);
    uint8_t* field = memory + 4;
    const std::string longText = "\\101" + std::string(60, 'x') + "\\(";
    EXPECT_EQ(kx::UnescapePDFLiteralToBuffer(longText, field, 31), 32);
    EXPECT_EQ(field[0], 'A');
    EXPECT_EQ(field[31], 'x');
    for (int i : {0, 1, 2, 3, 36, 37, 38, 39}) EXPECT_EQ(memory[i], 0xEE) << i;

    // A shorter text fills the front only; high -1 touches nothing.
    std::fill(std::begin(memory), std::end(memory), 0xEE);
    EXPECT_EQ(kx::UnescapePDFLiteralToBuffer("ab\\n", field, 31), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 3), "ab\n");
    EXPECT_EQ(field[3], 0xEE);
    EXPECT_EQ(kx::UnescapePDFLiteralToBuffer("abc", field, -1), 0);
    EXPECT_EQ(field[0], 'a');
}

// ---------------------------------------------------------------------------
// Hexadecimal and octal text

TEST(HexText, ConvertsPairsAndSkipsOtherCharacters) {
    EXPECT_EQ(kx::StrToHexText(std::string("\x0A\xFF\x00", 3)), "0AFF00");
    char buffer[5] = "????";
    const uint8_t data[2] = {0xAB, 0x01};
    kx::BytesToHexChars(data, buffer, 2);
    EXPECT_STREQ(buffer, "AB01");

    for (const auto& [text, hex] : {std::pair{"", true}, {"09afAF", true}, {"G1", false}, {"1 2", false}})
        EXPECT_EQ(kx::IsHexText(text), hex) << text;

    const struct {
        const char* Text;
        bool Ok;
        uint8_t Byte;
    } pairs[] = {{"4", true, 4}, {"4f", true, 0x4F}, {"FF", true, 255}, {"G1", false, 0}, {"", false, 0}, {"123", false, 0}};
    for (const auto& c : pairs) {
        uint8_t b = 99;
        EXPECT_EQ(kx::HexPairToByte(c.Text, b), c.Ok) << c.Text;
        EXPECT_EQ(b, c.Byte) << c.Text;
    }

    EXPECT_EQ(kx::HexTextToString("4G1"), "A");
    EXPECT_EQ(kx::HexTextToString("41 42\n43"), "ABC");
    EXPECT_EQ(kx::HexTextToString("414"), "A@");   // a lone last digit counts as followed by 0
    kx::TkxByteArray bytes;
    kx::HexTextToBytes("00ff", bytes);
    EXPECT_EQ(bytes, (kx::TkxByteArray{0x00, 0xFF}));
}

TEST(OctalText, ValuesModulo256) {
    const struct {
        const char* Text;
        bool Ok;
        uint8_t Byte;
    } cases[] = {{"101", true, 65}, {"777", true, 255}, {"7", true, 7}, {"", true, 0}, {"8", false, 0}, {"19", false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(kx::IsOctalText(c.Text), c.Ok) << c.Text;
        uint8_t b = 99;
        EXPECT_EQ(kx::OctalTextToByte(c.Text, b), c.Ok) << c.Text;
        EXPECT_EQ(b, c.Byte) << c.Text;
    }
}

// ---------------------------------------------------------------------------
// Searching and replacing

TEST(SearchBuf, FindsWholeWordsInEitherDirection) {
    // The buffer is exactly as long as its text, so that the sanitizers see
    // any read past its end.
    const std::string text = "startxrefs 1 %startxref\n12 x STARTXREF";
    std::vector<char> buffer(text.begin(), text.end());
    const char* buf = buffer.data();
    const int64_t len = static_cast<int64_t>(buffer.size());
    auto found = [&](const char* p) { return p ? p - buf : -1; };

    // Upwards from the end, whole word, case ignored: the last occurrence wins.
    EXPECT_EQ(found(kx::SearchBuf(buf, len, len, 0, "startxref", kx::soWholeWord)), 29);
    // Case matched: the upper-case one is passed over.
    EXPECT_EQ(found(kx::SearchBuf(buf, len, len, 0, "startxref", kx::soWholeWord | kx::soMatchCase)), 14);
    // Downwards from the start: "startxrefs" is no whole word, the one after "%" is.
    EXPECT_EQ(found(kx::SearchBuf(buf, len, 0, 0, "startxref", kx::soDown | kx::soWholeWord)), 14);
    // Not whole word: the first occurrence, inside "startxrefs".
    EXPECT_EQ(found(kx::SearchBuf(buf, len, 0, 0, "startxref", kx::soDown)), 0);
    // The first position tried is not checked for the start of a word.
    EXPECT_EQ(found(kx::SearchBuf(buf, len, 19, 0, "xref", kx::soDown | kx::soWholeWord)), 19);
    // Only "startxrefs" present: nothing with whole word set.
    const std::string only = "xx startxrefs";
    EXPECT_EQ(kx::SearchBuf(only.data(), 13, 13, 0, "startxref", kx::soWholeWord), nullptr);
    // Starting after a selection, searching down.
    EXPECT_EQ(found(kx::SearchBuf(buf, len, 0, 1, "tart", kx::soDown)), 1);

    EXPECT_EQ(kx::SearchBuf(buf, 0, 0, 0, "x", kx::soDown), nullptr);
    EXPECT_EQ(kx::SearchBuf(buf, len, len + 5, 0, "x", 0), nullptr);
    EXPECT_EQ(kx::SearchBuf(buf, len, -3, 0, "x", kx::soDown), nullptr);
    EXPECT_EQ(kx::SearchBuf(buf, len, len, 0, "not there", kx::soWholeWord), nullptr);
    EXPECT_EQ(kx::SearchBuf(buf, 3, 0, 0, "longer than the buffer", kx::soDown), nullptr);
}

TEST(ReplaceTextAll, ReplacesEveryOccurrenceIgnoringCase) {
    const struct {
        std::u16string S, Old, New, Result;
    } cases[] = {
        {u"Times New Roman", u" ", u"", u"TimesNewRoman"},
        {u"<%Page%> of <%PAGE%>", u"<%page%>", u"3", u"3 of 3"},
        {u"aa", u"a", u"aa", u"aaaa"},   // the search goes on after the replacement
        {u"\u00e9t\u00c9", u"\u00c9", u"e", u"ete"},
        {u"abc", u"", u"x", u"abc"},
        {u"", u"a", u"b", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::ReplaceTextAll(c.S, c.Old, c.New), c.Result);
}

TEST(WideStrParts, CountCharactersOfTheSystemCodePage) {
    EXPECT_EQ(kx::WideLeftStr("abcdef", 2), "ab");
    EXPECT_EQ(kx::WideRightStr("abcdef", 2), "ef");
    EXPECT_EQ(kx::WideMidStr("abcdef", 2, 3), "bcd");
    EXPECT_EQ(kx::WideLeftStr("abc", 10), "abc");
    EXPECT_EQ(kx::WideRightStr("abc", 10), "abc");
    EXPECT_EQ(kx::WideMidStr("abc", 5, 2), "");
    EXPECT_EQ(kx::WideLeftStr("abc", 0), "");
    EXPECT_EQ(kx::WideLeftStr("\xE9t\xE9", 1), "\xE9");
}

// ---------------------------------------------------------------------------
// Fonts

TEST(GetTextExtent, MeasuresOnTheScreen) {
    graphics::TFont font;
    font.SetName("DejaVu Sans");
    font.SetHeight(-20);
    fonts::TextSize w, ww, i, wide;
    kx::GetTextExtent(std::string("W"), font, w);
    kx::GetTextExtent(std::string("WW"), font, ww);
    kx::GetTextExtent(std::string("i"), font, i);
    kx::GetTextExtent(std::u16string(u"WW"), font, wide);
    if (w.cx == 0) GTEST_SKIP() << "no font installed";
    EXPECT_EQ(ww.cx, 2 * w.cx);
    EXPECT_GT(w.cx, i.cx);
    EXPECT_GT(w.cy, 0);
    EXPECT_EQ(wide.cx, ww.cx);
}

TEST(GetFontCharsets, AddsKnownCharsetsOnce) {
    std::vector<int32_t> list;
    kx::GetFontCharsets("DejaVu Sans", list);
    const size_t first = list.size();
    kx::GetFontCharsets("DejaVu Sans", list);
    EXPECT_EQ(list.size(), first);
    const std::vector<int32_t> known = {0, 2, 77, 128, 129, 130, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238, 255};
    for (int32_t charset : list) EXPECT_NE(std::find(known.begin(), known.end(), charset), known.end()) << charset;
}

// ---------------------------------------------------------------------------
// Lifetime and tables

struct TTracked {
    TTracked** Where;
    bool* SawCleared;
    ~TTracked() { *SawCleared = (*Where == nullptr); }
};

TEST(FreeObjectAndNil, ClearsTheVariableBeforeFreeing) {
    bool sawCleared = false;
    TTracked* raw = nullptr;
    raw = new TTracked{&raw, &sawCleared};
    kx::FreeObjectAndNil(raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(sawCleared);

    auto owned = std::make_unique<int>(5);
    kx::FreeObjectAndNil(owned);
    EXPECT_EQ(owned, nullptr);
}

// Each colour's codes (terminating, make-up and the end-of-line code) must
// form a prefix-free code, or a decoder could not tell them apart.
TEST(CCITTCodeTables, ArePrefixFreePerColour) {
    auto check = [](const std::vector<std::string>& codes, const char* colour) {
        for (size_t a = 0; a < codes.size(); ++a) {
            EXPECT_EQ(codes[a].find_first_not_of("01"), std::string::npos) << colour << " " << codes[a];
            for (size_t b = 0; b < codes.size(); ++b)
                if (a != b) {
                    EXPECT_NE(codes[b].rfind(codes[a], 0), 0u) << colour << ": " << codes[a] << " / " << codes[b];
                }
        }
    };
    std::vector<std::string> white(kx::CCITTWhiteTerminatingCodes.begin(), kx::CCITTWhiteTerminatingCodes.end());
    white.insert(white.end(), kx::CCITTWhiteMakeUpCodes.begin(), kx::CCITTWhiteMakeUpCodes.end());
    white.push_back("000000000001");
    std::vector<std::string> black(kx::CCITTBlackTerminatingCodes.begin(), kx::CCITTBlackTerminatingCodes.end());
    black.insert(black.end(), kx::CCITTBlackMakeUpCodes.begin(), kx::CCITTBlackMakeUpCodes.end());
    black.push_back("000000000001");
    check(white, "white");
    check(black, "black");
    for (size_t i = 0; i < 27; ++i) {
        EXPECT_STREQ(kx::CCITTWhiteMakeUpBasicCodes[i], kx::CCITTWhiteMakeUpCodes[i]);
        EXPECT_STREQ(kx::CCITTBlackMakeUpBasicCodes[i], kx::CCITTBlackMakeUpCodes[i]);
    }
    for (size_t i = 0; i < 13; ++i) EXPECT_STREQ(kx::CCITTExtendedMakeUpCodes[i], kx::CCITTWhiteMakeUpCodes[27 + i]);
}

}  // namespace
