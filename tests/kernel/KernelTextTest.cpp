/*
 * Tests the kernel's single-byte code page conversions and its locale-aware string comparison. The
 * code page checks expect page 1252 with a one-to-one map of all 256 bytes, so text survives going
 * from bytes to wide and back. TCollateScope sets the process locale for one block and restores
 * the previous one afterwards, because CompareStringLocale follows whatever LC_ALL is in force.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/kernel/Kernel.h"

namespace {

TEST(CodePageTest, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = kernel::AnsiToWide(all);
    // A wide string of 256 units means each byte, byte 0 included, became exactly one UTF-16 unit.
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(kernel::WideToAnsi(wide), all);
    // 256 distinct characters, so no two bytes collapse into one.
    for (int a = 0; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b) ASSERT_NE(wide[a], wide[b]) << a << " " << b;
}

TEST(CodePageTest, KnownMappings) {
    struct TCase {
        uint8_t byte;
        char16_t ch;
    } cases[] = {
        {0x41, u'A'},     {0x00, 0x0000},  {0x80, 0x20AC},   // euro sign
        {0x81, 0x0081},   {0x8D, 0x008D},  {0x8F, 0x008F},  {0x90, 0x0090}, {0x9D, 0x009D},   // undefined in 1252
        {0x85, 0x2026},   {0x8A, 0x0160},  {0x93, 0x201C},  {0x99, 0x2122}, {0x9F, 0x0178},
        {0xA0, 0x00A0},   {0xE4, 0x00E4},  {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kernel::AnsiCharToWide(c.byte), c.ch) << int(c.byte);
        // Each mapping is checked in both directions, so the bytes 1252 leaves undefined must map
        // to the C1 control with the same number and back again.
        EXPECT_EQ(kernel::WideCharToAnsi(c.ch), c.byte) << int(c.byte);
    }
}

TEST(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
    const std::u16string text = u"a\u0100b\u0080c\u4e2d\U0001F600d";
    EXPECT_EQ(kernel::WideToAnsi(text), "a?b?c?" "?d");   // one '?' for the pair
    EXPECT_EQ(kernel::WideCharToAnsi(0x0080), -1);        // a C1 control the code page gives to the euro sign
    const std::u16string lone = {u'x', 0xD800, u'y'};
    // A lone high surrogate has no character to map, so it becomes one '?' and does not swallow
    // the 'y' after it.
    EXPECT_EQ(kernel::WideToAnsi(lone), "x?y");
    EXPECT_EQ(kernel::SystemCodePage(), 1252u);
}

class TCollateScope {
public:
    explicit TCollateScope(const char* name) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        // The name is copied at once because the next setlocale call may overwrite the string it
        // points to.
        FOld = old ? old : "C";
        FOk = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~TCollateScope() { std::setlocale(LC_ALL, FOld.c_str()); }
    bool Ok() const { return FOk; }

private:
    std::string FOld;
    bool FOk;
};

TEST(CompareStringTest, FollowsTheProcessLocale) {
    {
        TCollateScope c("C");
        // Code point order: U+00E4 after 'b'.
        EXPECT_EQ(kernel::CompareStringLocale(u"\u00e4", u"b", false), 1);
        EXPECT_EQ(kernel::CompareStringLocale(u"B", u"a", false), -1);
    }
    TCollateScope german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok());
    EXPECT_EQ(kernel::CompareStringLocale(u"\u00e4", u"b", false), -1);   // ä sorts with a
    EXPECT_EQ(kernel::CompareStringAnsi("\xe4", "b", false), -1);         // the same from 1252 bytes

    struct TCase {
        std::u16string a, b;
        bool ignoreCase;
        int32_t result;
    } cases[] = {
        {u"abc", u"abc", false, 0},
        {u"ABC", u"abc", true, 0},
        {u"\u00c4rger", u"\u00e4rger", true, 0},
        {u"abc", u"abd", false, -1},
        {u"abd", u"abc", true, 1},
        {u"", u"a", false, -1},
        {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), false, -1},   // past an embedded NUL
        {std::u16string(u"a", 1), std::u16string(u"a\0", 2), false, -1},
        {std::u16string(u"a\0", 2), std::u16string(u"a\0", 2), false, 0},
    };
    // Lengths travel with the strings, so the comparison goes on past an embedded NUL, and a
    // trailing NUL makes "a\0" longer, and therefore greater, than "a".
    for (const auto& c : cases)
        EXPECT_EQ(kernel::CompareStringLocale(c.a, c.b, c.ignoreCase), c.result)
            << rtl::WideToUtf8(c.a) << " / " << rtl::WideToUtf8(c.b);
}

}  // namespace
