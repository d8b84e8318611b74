/*
 * Checks the runtime library's helpers against fixed expected values: exception messages and their
 * class tree, printf-style Format that ignores the process locale, strict integer parsing and
 * printing, trimming, case and comparison, file name splitting, lossless UTF-8/UTF-16 conversion,
 * and dates counted as days. Each test calls the rtl functions directly and compares with literal
 * results. The only state the tests share is the process locale, which TLocaleScope switches and
 * restores around one test, and the clock that Now reads.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace {

using rtl::EConvertError;

// ---------------------------------------------------------------------------
// Exceptions

TEST(ExceptionTest, MessagesAndDefaults) {
    // The exception is built from UTF-16 text; Message answers the UTF-8 encoding of the same
    // characters, WideMessage the text as given, and what() the same bytes as Message.
    rtl::Exception e(u"Gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(e.Message(), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");
    EXPECT_EQ(e.WideMessage(), u"Gr\u00fc\u00dfe \u20ac");
    EXPECT_STREQ(e.what(), e.Message().c_str());
    // SetMessage replaces the text after construction; Message reports the new text from then on.
    e.SetMessage("changed");
    EXPECT_EQ(e.Message(), "changed");

    // Built with no argument, each stream error carries a default text; a given argument replaces
    // it.
    EXPECT_EQ(rtl::EReadError().Message(), "Stream read error");
    EXPECT_EQ(rtl::EWriteError().Message(), "Stream write error");
    EXPECT_EQ(rtl::EReadError("custom").Message(), "custom");
    // Abort does not return; it raises EAbort.
    EXPECT_THROW(rtl::Abort(), rtl::EAbort);

    // Every runtime error is caught by the one root class.
    try {
        // An EFOpenError is caught through its base EStreamError, with its message passed on
        // unchanged.
        throw rtl::EFOpenError("x");
    } catch (const rtl::EStreamError& err) {
        EXPECT_EQ(err.Message(), "x");
    }
}

// ---------------------------------------------------------------------------
// Format

// Switches the process locale for one test and back.
class TLocaleScope {
public:
    // The current name is copied into a string because the pointer setlocale returns may be
    // overwritten by the next setlocale call; a null answer falls back to "C".
    explicit TLocaleScope(const char* name) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        FOld = old ? old : "C";
        // setlocale answers null and leaves the locale alone when the name is not installed, so
        // FOk lets the test stop instead of testing the C locale.
        FOk = std::setlocale(LC_ALL, name) != nullptr;
    }
    // Restoring in the destructor also runs when an ASSERT leaves the test early.
    ~TLocaleScope() { std::setlocale(LC_ALL, FOld.c_str()); }
    bool Ok() const { return FOk; }

private:
    std::string FOld;
    bool FOk;
};

TEST(FormatTest, DecimalPointIgnoresProcessLocale) {
    TLocaleScope german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok()) << "locale de_DE.UTF-8 is not installed";
    char raw[32];
    std::snprintf(raw, sizeof raw, "%.1f", 1.5);
    ASSERT_STREQ(raw, "1,5") << "the German locale did not take effect, so the test proves nothing";

    // The same 1.5 that snprintf printed as "1,5" comes out of Format as "1.5", so Format does not
    // follow LC_NUMERIC.
    EXPECT_EQ(rtl::Format("%.1f", 1.5), "1.5");
    // %g drops trailing zeros; %.3e gives three decimals and a signed two-digit exponent.
    EXPECT_EQ(rtl::Format("%g|%.3e", 1234.5, 0.00012), "1234.5|1.200e-04");
    EXPECT_EQ(rtl::Format("%'d", 1234567), "1234567");   // no grouping either
    // The caller's locale is still in force afterwards.
    std::snprintf(raw, sizeof raw, "%.1f", 2.5);
    EXPECT_STREQ(raw, "2,5");
}

// Each case is formatted while the array is built: unsigned, lower and upper hex, zero padding to
// width 8 (0xbeef gives 0000beef), %c, a long long beyond 32 bits, the %% escape and an empty
// argument.
TEST(FormatTest, Conversions) {
    struct TCase {
        std::string got, want;
    } cases[] = {
        {rtl::Format("Invalid page number (%d)", -3), "Invalid page number (-3)"},
        {rtl::Format("%u %x %X %08x", 42u, 255u, 255u, 0xbeefu), "42 ff FF 0000beef"},
        {rtl::Format("'%s' and %c", "text", 'z'), "'text' and z"},
        {rtl::Format("%lld", static_cast<long long>(-9000000000LL)), "-9000000000"},
        {rtl::Format("100%%"), "100%"},
        {rtl::Format("%s", ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, LongOutputIsNotCut) {
    const std::string long1(1000, 'a');
    const std::string r = rtl::Format("[%s|%s]", long1.c_str(), long1.c_str());
    // 1000 + 1000 characters plus '[', '|' and ']' make 2003 bytes, none of them cut.
    EXPECT_EQ(r.size(), 2003u);
    EXPECT_EQ(r, "[" + long1 + "|" + long1 + "]");
}

// ---------------------------------------------------------------------------
// Integers

TEST(StrToIntTest, AcceptedForms) {
    // Accepted: decimal with an optional sign and leading zeros up to the Int32 limits, and hex
    // with a '$' or '0x' prefix in either case, the sign before the prefix.
    struct TCase {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {"+7", 7},
        {"-42", -42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FF", 255},
        {"$ff", 255},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},   // hex covers the full 32 bits
        {"$80000000", INT32_MIN},
    };
    // Widening each byte to a char16_t is exact here because every case text is ASCII.
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::StrToInt(std::string(c.text)), c.value) << c.text;
        const std::string t(c.text);
        EXPECT_EQ(rtl::StrToInt(std::u16string(t.begin(), t.end())), c.value) << c.text;
    }
}

TEST(StrToIntTest, RejectedFormsRaiseWithTheTextAsGiven) {
    // Rejected: empty text, whitespace anywhere, decimal out of Int32 range, trailing junk, a
    // point, exponent or comma, a prefix or sign with no digits, a doubled sign, a sign after the
    // prefix, and hex wider than 32 bits.
    const char* bad[] = {"",    " 1",  "1 ",  "\t5", "2147483648", "-2147483649", "abc", "12a",
                         "1.5", "0x",   "$",   "-",  "+",          "--1",         "$1FFFFFFFF", "1e3",
                         "0x-1", "$ 1", "1,000"};
    for (const char* text : bad) {
        // v starts at 99 so the next check can tell whether a failed TryStrToInt wrote to it.
        int32_t v = 99;
        EXPECT_FALSE(rtl::TryStrToInt(std::string(text), v)) << text;
        EXPECT_EQ(v, 99) << "a failed conversion must leave the value alone: " << text;
        try {
            rtl::StrToInt(std::string(text));
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            // The text is quoted exactly as given, so the empty case reads "'' is not a valid
            // integer value".
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
    // A wide text appears in the message as UTF-8.
    try {
        // The no-break space inside makes this wide text invalid.
        rtl::StrToInt(std::u16string(u"Seite\u00a0\u00e43"));
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'Seite\xc2\xa0\xc3\xa4" "3' is not a valid integer value");
    }
    // StrToIntDef answers its default instead of raising.
    EXPECT_EQ(rtl::StrToIntDef("x", -5), -5);
}

TEST(StrToIntTest, SixtyFourBit) {
    // The 64-bit parser keeps the same rules: both limits exact, 2^32 accepted, sixteen hex F's
    // read as -1, and INT64_MAX + 1 rejected.
    EXPECT_EQ(rtl::StrToInt64(std::string("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(rtl::StrToInt64(std::string("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(rtl::StrToInt64(std::string("4294967296")), 4294967296LL);
    EXPECT_EQ(rtl::StrToInt64(std::string("$FFFFFFFFFFFFFFFF")), -1);
    EXPECT_THROW(rtl::StrToInt64(std::string("9223372036854775808")), EConvertError);
}

TEST(IntToTextTest, DecimalAndHex) {
    EXPECT_EQ(rtl::IntToStr(0), "0");
    // INT64_MIN prints all 19 digits although its negation does not fit in 64 bits.
    EXPECT_EQ(rtl::IntToStr(-2147483648LL), "-2147483648");
    EXPECT_EQ(rtl::IntToStr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(rtl::IntToWideStr(-12), u"-12");
    // The digit count is a minimum: shorter values are padded with zeros, longer ones printed
    // whole, in uppercase.
    EXPECT_EQ(rtl::IntToHex(255, 4), "00FF");
    EXPECT_EQ(rtl::IntToHex(0xABCDEF, 2), "ABCDEF");   // never cut
    EXPECT_EQ(rtl::IntToHex(0, 0), "0");
    EXPECT_EQ(rtl::IntToHex(UINT64_MAX, 1), "FFFFFFFFFFFFFFFF");
}

// ---------------------------------------------------------------------------
// Strings and file names

TEST(StringTest, TrimAndCase) {
    // Only ASCII control characters and spaces are trimmed, at both ends; "\x01" goes, inner
    // spaces stay.
    EXPECT_EQ(rtl::Trim(std::string(" \t\r\n x y \x01")), "x y");
    EXPECT_EQ(rtl::TrimLeft(std::string("  a ")), "a ");
    EXPECT_EQ(rtl::TrimRight(std::string("  a ")), "  a");
    EXPECT_EQ(rtl::Trim(std::string("\xa0x\xa0")), "\xa0x\xa0");   // bytes >= 0x80 are text
    EXPECT_EQ(rtl::Trim(std::string("   ")), "");
    // U+00A0 and U+3000 stay in wide text as well, so the rule is ASCII-only there too.
    EXPECT_EQ(rtl::Trim(std::u16string(u"\u00a0 x \u3000")), u"\u00a0 x \u3000");
    EXPECT_EQ(rtl::Trim(std::u16string(u"\t x ")), u"x");
    // Case mapping changes only ASCII letters; byte 0xE4 and U+00C4 pass unchanged.
    EXPECT_EQ(rtl::UpperCase(std::string("abc\xe4z")), "ABC\xe4Z");
    EXPECT_EQ(rtl::LowerCase(std::u16string(u"ABC\u00c4Z")), u"abc\u00c4z");
    EXPECT_EQ(rtl::CompareText(std::string("abc"), std::string("ABD")), -1);
    // CompareStr is case-sensitive: 'a' (0x61) is above 'A' (0x41), so the answer is 1; a proper
    // prefix sorts first, as the next lines check.
    EXPECT_EQ(rtl::CompareStr(std::string("abc"), std::string("ABC")), 1);
    EXPECT_EQ(rtl::CompareStr(std::string("\x80"), std::string("a")), 1);   // bytes compare unsigned
    EXPECT_EQ(rtl::CompareStr(std::string("ab"), std::string("abc")), -1);
    EXPECT_TRUE(rtl::SameText(std::u16string(u"Hello"), std::u16string(u"hELLO")));
}

TEST(FileNameTest, Parts) {
    // The directory keeps its trailing '/'; the extension starts at the last dot after the last
    // '/', so dots in folders are ignored and a name starting with a dot is all extension.
    struct TCase {
        const char* path;
        const char* name;
        const char* dir;
        const char* ext;
    } cases[] = {
        {"/home/u/report.final.pdf", "report.final.pdf", "/home/u/", ".pdf"},
        {"report", "report", "", ""},
        // A backslash is part of a name on this system, never a separator.
        {"C:\\docs\\a.txt", "C:\\docs\\a.txt", "", ".txt"},
        {"/tmp/a (b) \\c.txt", "a (b) \\c.txt", "/tmp/", ".txt"},
        {"/tmp/x\\y.d\\z", "x\\y.d\\z", "/tmp/", ".d\\z"},
        {"/dir.with.dots/file", "file", "/dir.with.dots/", ""},
        {"/trailing/", "", "/trailing/", ""},
        {"a/.hidden", ".hidden", "a/", ".hidden"},
    };
    // The UTF-16 overloads must split each path into the same parts as the UTF-8 ones.
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::ExtractFileName(std::string(c.path)), c.name) << c.path;
        EXPECT_EQ(rtl::ExtractFilePath(std::string(c.path)), c.dir) << c.path;
        EXPECT_EQ(rtl::ExtractFileExt(std::string(c.path)), c.ext) << c.path;
        const std::u16string wide = rtl::Utf8ToWide(c.path);
        EXPECT_EQ(rtl::ExtractFileName(wide), rtl::Utf8ToWide(c.name)) << c.path;
        EXPECT_EQ(rtl::ExtractFilePath(wide), rtl::Utf8ToWide(c.dir)) << c.path;
        EXPECT_EQ(rtl::ExtractFileExt(wide), rtl::Utf8ToWide(c.ext)) << c.path;
    }
    // Only the name part's extension is replaced, so the dot in "/a.b/" stays; a name without one
    // gets the new extension appended.
    EXPECT_EQ(rtl::ChangeFileExt(std::string("/a.b/c.pdf"), ".tmp"), "/a.b/c.tmp");
    EXPECT_EQ(rtl::ChangeFileExt(std::u16string(u"/a.b/c"), u".tmp"), u"/a.b/c.tmp");
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16

TEST(Utf8Test, ValidText) {
    const std::string utf8 = "A\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80" "z";   // A ä € 😀 z
    const std::u16string wide = u"A\u00e4\u20ac\U0001F600z";
    EXPECT_EQ(rtl::Utf8ToWide(utf8), wide);
    EXPECT_EQ(rtl::WideToUtf8(wide), utf8);
    // An embedded NUL converts like any other character; all three units are kept.
    EXPECT_EQ(rtl::Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8Test, AnyByteNameSurvivesTheRoundTrip) {
    // Each name is invalid UTF-8 in a different way, except the last, which mixes a valid sequence
    // with stray bytes; each must return byte for byte after the round trip.
    const std::string names[] = {
        std::string("caf\xe9.pdf"),              // Latin-1 byte
        std::string("\xff\xfe"),                 // never valid
        std::string("\xc3"),                     // cut sequence at the end
        std::string("\xe2\x82"),                 // cut 3-byte sequence
        std::string("\xc0\xaf"),                 // overlong '/'
        std::string("\xed\xa0\x80"),             // encoded surrogate
        std::string("\xf4\x90\x80\x80"),         // beyond U+10FFFF
        std::string("\x80\x80\xc3\xa4\xbf"),     // stray continuation bytes around a valid one
    };
    for (const auto& name : names) {
        const std::u16string wide = rtl::Utf8ToWide(name);
        EXPECT_EQ(rtl::WideToUtf8(wide), name);
    }
    // Every single byte value.
    std::string all;
    // All 256 byte values in one string test every lead, continuation and invalid byte next to
    // each other.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(rtl::WideToUtf8(rtl::Utf8ToWide(all)), all);
    // Invalid bytes become their escapes, not U+FFFD.
    EXPECT_EQ(rtl::Utf8ToWide(std::string("\xe9")), u"\xdce9");
}

TEST(Utf8Test, LoneSurrogatesAreKept) {
    // An unpaired surrogate is written as its three-byte form: 0xD800 gives ED A0 80 and 0xDFFF
    // gives ED BF BF, the same bytes the encoded-surrogate name above round-trips through.
    const std::u16string lone = {u'a', 0xD800, u'b', 0xDFFF};
    EXPECT_EQ(rtl::WideToUtf8(lone), "a\xed\xa0\x80" "b\xed\xbf\xbf");
}

// ---------------------------------------------------------------------------
// Dates

TEST(DateTest, EncodeAndDecode) {
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2, 1970-01-01 day 25569, and 2000-01-01 day 36526;
    // year 1 lies far below zero.
    EXPECT_EQ(rtl::EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(rtl::EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(rtl::EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(rtl::EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(rtl::EncodeDate(2024, 2, 29), 45351.0);
    EXPECT_EQ(rtl::EncodeDate(1, 1, 1), -693593.0);
    // A time is the fraction of a day: 06:00 is 0.25, and 23:59:59.999 is 86399999 of 86400000
    // milliseconds.
    EXPECT_DOUBLE_EQ(rtl::EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(rtl::EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);

    uint16_t y, m, d, h, mi, s, ms;
    // In 45351.75 the whole part is 2024-02-29 and the fraction .75 is 18:00.
    rtl::DecodeDate(45351.75, y, m, d);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 29);
    rtl::DecodeTime(45351.75, h, mi, s, ms);
    EXPECT_EQ(h, 18);
    EXPECT_EQ(mi, 0);
    // A value a hair below midnight rounds to the next day, not to 24:00.
    const rtl::TDateTime almost = 36526.0 - 1e-10;
    rtl::DecodeDate(almost, y, m, d);
    rtl::DecodeTime(almost, h, mi, s, ms);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 0);
    // Before 1899-12-30 the day counts back while the fraction still counts forward.
    rtl::DecodeDate(-1.25, y, m, d);
    rtl::DecodeTime(-1.25, h, mi, s, ms);
    EXPECT_EQ(y, 1899);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 6);
}

TEST(DateTest, InvalidArgumentsRaise) {
    // 2023 is no leap year, 1900 is a century not divisible by 400, month 13 and year 0 are out of
    // range, as are hour 24 and second 60.
    EXPECT_THROW(rtl::EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(rtl::EncodeDate(1900, 2, 29), EConvertError);
    EXPECT_THROW(rtl::EncodeDate(2023, 13, 1), EConvertError);
    EXPECT_THROW(rtl::EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(rtl::EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(rtl::EncodeTime(0, 0, 60, 0), EConvertError);
}

TEST(DateTest, UnixTime) {
    // Unix time 0 is day 25569; 86400 + 43200 seconds is one and a half days, giving 25570.5.
    EXPECT_EQ(rtl::DateTimeToUnix(25569.0), 0);
    EXPECT_EQ(rtl::DateTimeToUnix(rtl::EncodeDate(2001, 9, 9) + rtl::EncodeTime(1, 46, 40, 0)), 1000000000);
    EXPECT_DOUBLE_EQ(rtl::UnixToDateTime(86400 + 43200), 25570.5);
    EXPECT_EQ(rtl::DateTimeToUnix(rtl::UnixToDateTime(-1)), -1);
    // -2209161600 seconds is day 0, and 90000 more (one day and one hour) reach a negative day
    // with a fraction, which must still round-trip.
    EXPECT_EQ(rtl::DateTimeToUnix(rtl::UnixToDateTime(-2209161600LL - 90000)), -2209161600LL - 90000);
    EXPECT_EQ(rtl::DateTimeToUnix(rtl::UnixToDateTime(253402300799LL)), 253402300799LL);   // 9999-12-31 23:59:59
}

TEST(DateTest, NowIsTheLocalClock) {
    // Now is checked against localtime to the second; the five-second tolerance covers the clock
    // moving between the two readings.
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    const rtl::TDateTime now = rtl::Now();
    uint16_t y, m, d;
    rtl::DecodeDate(now, y, m, d);
    const rtl::TDateTime expected = rtl::EncodeDate(static_cast<uint16_t>(local.tm_year + 1900),
                                                    static_cast<uint16_t>(local.tm_mon + 1),
                                                    static_cast<uint16_t>(local.tm_mday)) +
                                    rtl::EncodeTime(static_cast<uint16_t>(local.tm_hour),
                                                    static_cast<uint16_t>(local.tm_min),
                                                    static_cast<uint16_t>(local.tm_sec), 0);
    EXPECT_NEAR(now, expected, 5.0 / 86400.0);
}

}  // namespace
