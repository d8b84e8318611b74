// Formatted text stamped through the component: runs cut at the mark-up's
// tags, their fonts and colours, where each run starts, mark-up that is
// unfinished or unknown, and the document's unit after success and failure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocWatermark.h"
#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "support/TestSupport.h"
#include "kxStampTestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;
using namespace kxstamp;

// One stamped run as read back from its content stream: position from the Tm operator, font and
// size from Tf, fill colour from rg, and the shown text. A field keeps its default of zero or
// empty when its operator is not found.
struct TRun {
    double X = 0, Y = 0;
    int Size = 0;
    std::string Color, Font, Shown;
};

// The stamped runs of a page in the order they were stamped.
std::vector<TRun> Runs(TkxCustomPDFDocument& Doc, int PageNo) {
    std::vector<TRun> Result;
    // Tm captures the two numbers just before "Tm". Tf captures the font resource name and an
    // integer size. Rg matches only three numbers that follow a carriage return. All three are
    // static, so each is compiled once.
    static const std::regex Tm(R"(([-\d.]+) ([-\d.]+) Tm)"), Tf(R"((\S+) (\d+) Tf)"), Rg(R"(\r([\d.]+ [\d.]+ [\d.]+) rg)");
    // Each content stream object number is looked up in the document's store as a reference with
    // generation 0.
    for (int N : PageContentStreams(Doc, PageNo)) {
        TkxPDFIndirectReference Ref(Doc.GetDocumentNumber(), N, 0);
        const std::string T = StreamText(Doc.State()->Store->FindByReference(&Ref));
        // Only streams that begin with "q\r" count as stamped runs; the page's other content is
        // skipped.
        if (T.rfind("q\r", 0) != 0) continue;
        TRun R;
        std::smatch M;
        // regex_search takes the first match in the stream text.
        if (std::regex_search(T, M, Tm)) {
            R.X = std::stod(M[1]);
            R.Y = std::stod(M[2]);
        }
        if (std::regex_search(T, M, Tf)) {
            R.Font = M[1];
            R.Size = std::stoi(M[2]);
        }
        if (std::regex_search(T, M, Rg)) R.Color = M[1];
        R.Shown = ShownText(T);
        Result.push_back(R);
    }
    return Result;
}

// A single page whose box is 612 by 792 points and starts at the origin.
std::unique_ptr<TkxPDFDocument> OnePage() { return LoadedDocument(PagesPdf({"[0 0 612 792]"})); }

TEST(FormattedText, PlainTextIsOneRunInArialTwelveAtTheGivenPoint) {
    auto Doc = OnePage();
    Doc->SetMeasurementUnit(muPoints);
    Doc->StampFormattedText(u"Hello", "", 72, 72);
    const auto R = Runs(*Doc, 1);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Shown, "Hello");
    EXPECT_EQ(R[0].Size, 12);
    EXPECT_NEAR(R[0].X, 72, 0.01);
    // The y of 72 counts from the top of the page, less the 12-point size: 792 - 72 - 12 = 708.
    EXPECT_NEAR(R[0].Y, 792 - 72 - 12, 0.01);
    EXPECT_EQ(Doc->GetMeasurementUnit(), muPoints);
}

TEST(FormattedText, TagsCutRunsThatFollowOneAnother) {
    kt::TempDir Dir;
    auto Doc = OnePage();
    Doc->SetMeasurementUnit(muMM);
    // 25.4 mm is one inch, which is 72 points, so the first run must land at X 72.
    Doc->StampFormattedText(u"A<b>B</B>C", "", 25.4, 25.4);
    const auto R = Runs(*Doc, 1);
    ASSERT_EQ(R.size(), 3u);
    EXPECT_EQ(R[0].Shown + R[1].Shown + R[2].Shown, "ABC");
    EXPECT_NEAR(R[0].X, 72, 0.05);
    // Each later run starts more than 3 points to the right of the one before it, so the runs
    // cannot overlap.
    EXPECT_GT(R[1].X, R[0].X + 3);
    EXPECT_GT(R[2].X, R[1].X + 3);
    EXPECT_NEAR(R[0].Y, R[1].Y, 0.5);
    EXPECT_NEAR(R[1].Y, R[2].Y, 0.5);
    EXPECT_NE(R[0].Font, R[1].Font) << "bold is another font";
    EXPECT_EQ(Doc->GetMeasurementUnit(), muMM);
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
    EXPECT_TRUE(std::regex_search(PageText(Dir.file("out.pdf"), 1), std::regex("A ?B ?C")));
}

TEST(FormattedText, RunsOnAPageBoxAwayFromZeroFollowOneAnother) {
    auto Doc = LoadedDocument(PagesPdf({"[100 100 712 892]"}));
    Doc->SetMeasurementUnit(muPoints);
    Doc->StampFormattedText(u"ab<B>cd", "", 72, 72);
    const auto R = Runs(*Doc, 1);
    ASSERT_EQ(R.size(), 2u);
    // With the box at 100: X = 100 + 72 = 172 and Y = 892 - 72 - 12 = 808.
    EXPECT_NEAR(R[0].X, 100 + 72, 0.01);
    EXPECT_NEAR(R[0].Y, 892 - 72 - 12, 0.01);
    // The second run starts where the first ends, not a box offset further.
    EXPECT_GT(R[1].X - R[0].X, 5);
    // The bounds of 5 and 30 points allow for the width of "ab" at 12 points but not for a further
    // 100-point offset.
    EXPECT_LT(R[1].X - R[0].X, 30);
    EXPECT_NEAR(R[1].Y, R[0].Y, 0.01);
}

TEST(FormattedText, FontTagSetsSizeColourAndKeepsBottomsLevel) {
    auto Doc = OnePage();
    Doc->SetMeasurementUnit(muPoints);
    Doc->StampFormattedText(u"<font color=red SIZE=20>Big</FONT> small", "", 72, 100);
    const auto R = Runs(*Doc, 1);
    ASSERT_EQ(R.size(), 2u);
    EXPECT_EQ(R[0].Size, 20);
    // Colours are written as three components with four decimals, so red is 1.0000 0.0000 0.0000.
    EXPECT_EQ(R[0].Color, "1.0000 0.0000 0.0000");
    EXPECT_EQ(R[1].Size, 12);
    EXPECT_EQ(R[1].Color, "0.0000 0.0000 0.0000");
    // The two baselines agree within what the font's line height adds.
    EXPECT_NEAR(R[0].Y, R[1].Y, 4);
}

TEST(FormattedText, AttributeValuesAndUnknownMarkup) {
    // Each case gives the markup, the expected text of every run in order, and the expected colour
    // of the first run.
    struct Case {
        std::u16string Markup;
        std::vector<std::string> Shown;
        std::string FirstColor;
    } Cases[] = {
        {u"<FONT COLOR=#FF0000>r</FONT>", {"r"}, "1.0000 0.0000 0.0000"},
        {u"<FONT COLOR=\"#00ff00\">g", {"g"}, "0.0000 1.0000 0.0000"},
        {u"<FONT COLOR=#GG0000>k", {"k"}, "0.0000 0.0000 0.0000"},
        {u"<FONT COLOR=#F>k", {"k"}, "0.0000 0.0000 0.0000"},
        {u"<FONT FACE=\"Times New Roman\" CHARSET=\"ANSI_CHARSET\">t", {"t"}, "0.0000 0.0000 0.0000"},
        {u"a<x>b", {"a<x>b"}, "0.0000 0.0000 0.0000"},
        {u"</FONT></FONT>x", {"x"}, "0.0000 0.0000 0.0000"},
        {u"</B >x", {">x"}, "0.0000 0.0000 0.0000"},
        // Another attribute with a value is passed over.
        {u"<FONT STYLE=\"a b\" data=1 SIZE=14>s", {"s"}, "0.0000 0.0000 0.0000"},
    };
    // Each case runs on a fresh document in the default unit.
    for (const Case& K : Cases) {
        auto Doc = OnePage();
        Doc->StampFormattedText(K.Markup, "", 10, 10);
        const auto R = Runs(*Doc, 1);
        std::vector<std::string> Shown;
        for (const TRun& Run : R) Shown.push_back(Run.Shown);
        EXPECT_EQ(Shown, K.Shown) << rtl::WideToUtf8(K.Markup);
        if (!R.empty()) {
            EXPECT_EQ(R[0].Color, K.FirstColor) << rtl::WideToUtf8(K.Markup);
        }
    }
}

TEST(FormattedText, UnfinishedMarkupEndsWithTheText) {
    const std::u16string Cases[] = {u"", u"<B>", u"<B", u"<FONT", u"<FONT FACE=\"Arial",
                                    u"<FONT CHARSET=\"", u"<FONT =", u"<FONT \"\"\"", u"</", u"<", u"x<FONT COLOR=#"};
    for (const std::u16string& Markup : Cases) {
        auto Doc = OnePage();
        // The store's object count is taken first, so the test can check that empty markup adds no
        // object.
        const int32_t Before = Doc->State()->Store->GetCount();
        EXPECT_NO_THROW(Doc->StampFormattedText(Markup, "", 10, 10)) << rtl::WideToUtf8(Markup);
        const auto R = Runs(*Doc, 1);
        // Only these forms must leave no run. The other cases must only avoid throwing.
        if (Markup.empty() || Markup == u"<B>" || Markup == u"<B" || Markup.rfind(u"<FONT", 0) == 0) {
            EXPECT_TRUE(R.empty()) << rtl::WideToUtf8(Markup);
            if (Markup.empty()) {
                EXPECT_EQ(Doc->State()->Store->GetCount(), Before);
            }
        }
    }
}

TEST(FormattedText, FailuresSetTheUnitBack) {
    auto Doc = OnePage();
    Doc->SetMeasurementUnit(muInches);
    // A non-numeric SIZE and a SIZE with no value both throw EConvertError. The unit must still be
    // inches after each failure.
    for (const char16_t* Markup : {u"<FONT SIZE=big>x", u"a<FONT SIZE="}) {
        EXPECT_THROW(Doc->StampFormattedText(Markup, "", 1, 1), rtl::EConvertError);
        EXPECT_EQ(Doc->GetMeasurementUnit(), muInches);
    }
    // Page "4" does not exist in a one-page document, so the call throws EInvalidPageError.
    EXPECT_THROW(Doc->StampFormattedText(u"a<B>b", "4", 1, 1), EInvalidPageError);
    EXPECT_EQ(Doc->GetMeasurementUnit(), muInches);
}

TEST(FormattedText, AllPagesStampsEveryPage) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 300 300]"}));
    // Each page must get two runs, one for x and one for the italic y.
    Doc->StampFormattedTextAllPages(u"x<I>y", 5, 5);
    for (int P = 1; P <= 2; ++P) EXPECT_EQ(Runs(*Doc, P).size(), 2u);
}

}  // namespace
