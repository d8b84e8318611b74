// The content painter: content text in and out, the font selection operator
// and its number form, the state defaults and the change event.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryPainter.h"

using namespace pdflib;

namespace {

struct PainterFixture : ::testing::Test {
    TPDFStructure Structure;
    TPDFFont Font{&Structure, "VelqoPDFF0a1b2c3d"};
    TPDFPainter Painter{nullptr};
    std::vector<TPDFPainter*> Fired;

    void SetUp() override
    {
        // An assert in SetUp stops the test before its body if the standard font cannot be made.
        ASSERT_TRUE(Font.MakeStandardFont("Helvetica", 5));
        // The handler appends its sender, so the size of Fired counts the notifications and each
        // entry shows which painter sent it.
        Painter.OnChange = [this](TPDFPainter* Sender) { Fired.push_back(Sender); };
    }
};

}  // namespace

TEST_F(PainterFixture, ContentTextInAndOut)
{
    struct Case {
        std::string loaded;
        std::string buffer;   // GetContent without the line feed it may add
        std::string content;
    };
    // Loading adds a blank unless the text is empty or already ends in one, and GetContent then
    // adds a line feed unless the text ends in one. For example, "q\nQ\n" becomes "q\nQ\n " and
    // then "q\nQ\n \n". An embedded NUL is kept, so the lengths go 3, 4, 5.
    const Case cases[] = {
        {"BT ET", "BT ET ", "BT ET \n"},
        {"BT ET ", "BT ET ", "BT ET \n"},
        {"", "", "\n"},
        {"q\nQ\n", "q\nQ\n ", "q\nQ\n \n"},   // only a blank counts as the separator
        {std::string("a\0b", 3), std::string("a\0b ", 4), std::string("a\0b \n", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        Painter.LoadContent(c.loaded);
        EXPECT_EQ(Painter.GetContent(), c.content);
    }
    EXPECT_TRUE(Fired.empty());   // loading never fires the change event

    // A text already ending in a line feed gets none added.
    Painter.LoadContent("");
    // A separator of 0 adds nothing; because "BT\n" already ends in a line feed, GetContent adds
    // no second one.
    Painter.AppendText("BT\n", 0);
    EXPECT_EQ(Painter.GetContent(), "BT\n");
}

TEST_F(PainterFixture, AppendTextAndSeparator)
{
    Painter.LoadContent("q");
    // Each separator goes after its own text: "q " becomes "q Q\n", then "q Q\nBT", then "q
    // Q\nBTET ", and GetContent adds the final line feed.
    Painter.AppendText("", ' ');          // nothing, not even the separator
    Painter.AppendText("Q", '\n');
    Painter.AppendText("BT", 0);
    Painter.AppendText("ET", ' ');
    EXPECT_EQ(Painter.GetContent(), "q Q\nBTET \n");
    EXPECT_TRUE(Fired.empty());
}

TEST_F(PainterFixture, SetFontWritesTheFontOperator)
{
    struct Case {
        double size;
        int32_t decimals;
        const char* number;
        double textSize;
    };
    // A size of zero, below zero or NaN is written and kept as 1. The decimals round only the
    // written number: 10.125 at 2 decimals is written "10.12" while GetTextSize still returns
    // 10.125.
    const Case cases[] = {
        {12, 4, "12", 12},
        {10.5, 4, "10.5", 10.5},
        {0, 4, "1", 1},
        {-3, 4, "1", 1},
        {std::numeric_limits<double>::quiet_NaN(), 4, "1", 1},
        {10.125, 2, "10.12", 10.125},      // ties go to the even digit
        {1.0 / 3, 4, "0.3333", 1.0 / 3},
        {7.25, 0, "7", 7.25},
        {1e-7, 4, "0", 1e-7},              // never "-0" or an exponent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Painter.SetDecimals(c.decimals);
        Painter.SetFont(&Font, c.size);
        EXPECT_EQ(Painter.GetFontState(), std::string("/VelqoPDFF0a1b2c3d ") + c.number + " Tf");
        EXPECT_EQ(Painter.GetCurrentFont(), &Font);
        EXPECT_DOUBLE_EQ(Painter.GetTextSize(), c.textSize);
        // The derived size is the text size times 6.25/100, so size 12 gives 0.75.
        EXPECT_DOUBLE_EQ(Painter.GetDerivedSize(), c.textSize * 6.25 / 100);
    }
    EXPECT_TRUE(Fired.empty());   // selecting a font does not fire the change event
}

TEST_F(PainterFixture, SetFontMarksTheTextStatePartsDirty)
{
    // Every flag from 1 to kPainterStateFlagCount is cleared first, so the check shows that
    // SetFont sets flags 2 to 4 and no others.
    for (int32_t i = 1; i <= kPainterStateFlagCount; ++i)
        Painter.ClearStateFlag(i);
    Painter.SetFont(&Font, 12);
    for (int32_t i = 1; i <= kPainterStateFlagCount; ++i)
        EXPECT_EQ(Painter.GetStateFlag(i), i >= 2 && i <= 4) << "f" << i;
    // Index 0 lies below the numbered flags and reads false even after SetFont.
    EXPECT_FALSE(Painter.GetStateFlag(0));
    EXPECT_FALSE(Painter.GetStateFlag(12));
}

TEST_F(PainterFixture, SetFontWithoutAFontChangesNothing)
{
    Painter.SetFont(&Font, 9);
    // A null font is ignored as a whole: the size 20 is not applied either, and the earlier
    // operator text stays.
    Painter.SetFont(nullptr, 20);
    EXPECT_EQ(Painter.GetCurrentFont(), &Font);
    EXPECT_DOUBLE_EQ(Painter.GetTextSize(), 9);
    EXPECT_EQ(Painter.GetFontState(), "/VelqoPDFF0a1b2c3d 9 Tf");
}

TEST_F(PainterFixture, NumberTextUsesThePaintersDecimals)
{
    // NumberText appends the number and then a blank, using the painter's decimals. Trailing zeros
    // are dropped, so 612 is written as "612", and -0.0 is written as "0".
    std::string text = "x ";
    Painter.SetDecimals(3);
    Painter.NumberText(text, 2.71828);
    Painter.NumberText(text, -0.0);
    Painter.NumberText(text, -1.5);
    Painter.NumberText(text, 612);
    EXPECT_EQ(text, "x 2.718 0 -1.5 612 ");
}

TEST_F(PainterFixture, ResetRestoresTheDefaultsAndFiresOnce)
{
    Painter.SetFont(&Font, 12);
    Painter.LoadContent("BT ET");
    // Hold-back is switched on and all flags are cleared beforehand, so the test can see Reset
    // switch hold-back off, set every flag and fire exactly once.
    Painter.SetHoldBack(true);
    for (int32_t i = 1; i <= kPainterStateFlagCount; ++i)
        Painter.ClearStateFlag(i);

    Painter.Reset();
    ASSERT_EQ(Fired.size(), 1u);   // hold-back is switched off before the event
    EXPECT_EQ(Fired[0], &Painter);
    EXPECT_FALSE(Painter.GetHoldBack());
    EXPECT_EQ(Painter.GetCurrentFont(), nullptr);
    EXPECT_EQ(Painter.GetTextSize(), 0);
    EXPECT_EQ(Painter.GetContent(), "\n");
    for (int32_t i = 1; i <= kPainterStateFlagCount; ++i)
        EXPECT_TRUE(Painter.GetStateFlag(i)) << "f" << i;

    // After a reset there is no font operator text, and the other operator texts return to these
    // fixed defaults.
    EXPECT_EQ(Painter.GetFontState(), "");
    EXPECT_EQ(Painter.GetFillColor(), "0 0 0 rg");
    EXPECT_EQ(Painter.GetSecondFillColor(), "1 1 1 rg");
    EXPECT_EQ(Painter.GetStrokeColor(), "0 0 0 RG");
    EXPECT_EQ(Painter.GetLineWidth(), "1 w");
    EXPECT_EQ(Painter.GetDashPattern(), "[] 0 d");
    EXPECT_EQ(Painter.GetHorizontalScalingState(), "100 Tz");
    EXPECT_EQ(Painter.GetTextRise(), "0 Ts");
    EXPECT_EQ(Painter.GetSpacing(), "0 Tw 0 Tc");
    EXPECT_EQ(Painter.GetThirdFillColor(), "0.5 0.5 0.5 rg");
    EXPECT_EQ(Painter.GetSecondStrokeColor(), "0 0 0 RG");
    // The numeric horizontal scaling agrees with the "100 Tz" operator text.
    EXPECT_EQ(Painter.GetHorizontalScaling(), 100);
}

TEST_F(PainterFixture, ResetKeepsTheDecimals)
{
    Painter.SetDecimals(2);
    // Reset restores state but leaves the decimal count as it was set.
    Painter.Reset();
    EXPECT_EQ(Painter.GetDecimals(), 2);
}

TEST_F(PainterFixture, NotifyChangeHonoursHoldBackAndAMissingEvent)
{
    Painter.SetHoldBack(true);
    // While hold-back is on, NotifyChange does not call the handler.
    Painter.NotifyChange();
    EXPECT_TRUE(Fired.empty());
    Painter.SetHoldBack(false);
    Painter.NotifyChange();
    EXPECT_EQ(Fired.size(), 1u);
    // With no handler set, neither NotifyChange nor Reset fires anything, so the count stays at
    // one.
    Painter.OnChange = nullptr;
    Painter.NotifyChange();   // no event set: nothing happens
    Painter.Reset();
    EXPECT_EQ(Fired.size(), 1u);
}

TEST(Painter, NewPainterStartsEmptyWithFourDecimals)
{
    // A painter built with a null owner starts with 4 decimals, content "\n", no font, an empty
    // but present name list and flag 1 set.
    TPDFPainter painter(nullptr);
    EXPECT_EQ(painter.GetOwner(), nullptr);
    EXPECT_EQ(painter.GetDecimals(), 4);
    EXPECT_EQ(painter.GetContent(), "\n");
    EXPECT_EQ(painter.GetCurrentFont(), nullptr);
    EXPECT_NE(painter.GetNameList(), nullptr);
    EXPECT_EQ(painter.GetNameList()->Count(), 0);
    EXPECT_TRUE(painter.GetStateFlag(1));
}
