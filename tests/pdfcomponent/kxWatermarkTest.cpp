// Text stamps and shapes put onto the pages of a loaded document: the
// content a text template generates, where the processor puts its origin,
// placeholders, fonts and opacity states registered on every page, and the
// saved files read back by qpdf and poppler (pdftotext, pdffonts, pdftoppm).
// Widths come from the installed fonts, so positions are compared with a
// tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxCstPDFDocWatermark.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/TestSupport.h"
#include "kxStampTestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;
using namespace kxstamp;

// Each test builds its own template from this helper and may then change any field. The first test
// shows that these values (alignment 3 on both axes, X and Y of 72, 12 pt Arial) put the origin 72
// pt in from the left and the text's top 72 pt below the page top.
std::unique_ptr<TkxTextWatermarkTemplate> ArialStamp(const std::u16string& Text) {
    auto T = std::make_unique<TkxTextWatermarkTemplate>();
    graphics::TFont F;
    F.SetName("Arial");
    F.SetCharset(0);
    F.SetSize(12);
    F.SetColor(graphics::clBlack);
    T->SetFont(F);
    T->Text = Text;
    T->HorzAlign = 3;
    T->VertAlign = 3;
    T->X = 72;
    T->Y = 72;
    return T;
}

// ---------------------------------------------------------------------------
// Generated content

TEST(TextStampContent, OpensWithTextStateAndPlacesTheOriginBelowTheGivenTop) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    // Points as the unit, so X and Y of 72 reach the content stream as 72 without any conversion.
    Doc->SetMeasurementUnit(muPoints);
    auto T = ArialStamp(u"Hi");
    TkxWatermarkProcessor Processor(Doc.get(), T.get(), muPoints);
    // The arguments are the font resource name, an empty graphics state name, object number 77,
    // the document number and the page box. The empty name is why no " gs" operator is expected
    // below, and 77 is read back through GetStreamReference.
    auto Stream = Processor.AddContentStream("/F9", "", 77, Doc->GetDocumentNumber(), TkxFloatRect{0, 0, 612, 792});
    const std::string C = StreamText(Stream.get());
    // The spacing depends on the installed font's screen and PDF widths.
    EXPECT_TRUE(std::regex_search(
        C, std::regex("^q\rBT\r-?\\d+\\.\\d{8} Tc 0 Tw 100 Tz 12 TL \r0\\.0000 0\\.0000 0\\.0000 rg\r")))
        << C;
    EXPECT_NE(C.find("/F9 12 Tf\r"), std::string::npos);
    // 72 pt down from the top, lowered by the font size: the text's top at 72.
    EXPECT_TRUE(std::regex_search(C, std::regex("1\\.0000 0\\.0000 -?0\\.0000 1\\.0000 72\\.000 708\\.000 Tm\r")))
        << C;
    EXPECT_EQ(C.find(" gs"), std::string::npos) << "an opaque stamp names no graphics state";
    // The last three bytes must be the closing Q followed by CR LF.
    EXPECT_EQ(C.substr(C.size() - 3), "Q\r\n");
    EXPECT_EQ(Stream->UseCount, 1);
    EXPECT_EQ(Processor.GetStreamReference(0)->ObjectNumber, 77);
    // Only one stream was added, so index 1 is out of range and raises EListError.
    EXPECT_THROW(Processor.GetStreamReference(1), rtl::EListError);
    // The box each stream was made for is remembered.
    TkxPDFArrayObject Same, Other;
    for (int V : {0, 0, 612, 792}) Same.AddInteger(V);
    for (int V : {0, 0, 612, 793}) Other.AddInteger(V);
    // The lookup compares the four box values; index 0 is the one stream's box, and a box that
    // differs only in its top (793) gives -1.
    EXPECT_EQ(Processor.FindPageBox(&Same), 0);
    EXPECT_EQ(Processor.FindPageBox(&Other), -1);
}

// The text holds unbalanced parentheses and a trailing backslash. These must be escaped inside PDF
// string literals in both text directions, and also with underline and strike-out, which add drawn
// lines.
TEST(TextStampContent, EveryStringIsWellFormedWhateverTheTextHolds) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    const std::u16string Text = u"a(b)c\\d)(\\";
    for (uint8_t Direction : {0, 1}) {
        for (uint8_t Style : {uint8_t(0), uint8_t(graphics::fsUnderline | graphics::fsStrikeOut)}) {
            auto T = ArialStamp(Text);
            T->TextDirection = Direction;
            T->Font->SetStyle(Style);
            std::string C;
            // The arguments are the font name, the graphics state name, origin X and Y, the unit,
            // and the output string that receives the content.
            T->GenerateContent("/F1", "/GS1", 72, 700, muPoints, C);
            SCOPED_TRACE(C);
            EXPECT_TRUE(StringsAreWellFormed(C));
            // Escaping is applied only to the generated content; the Text field must come back
            // unchanged for the next page.
            EXPECT_EQ(T->Text, Text) << "the template keeps its own text";
            EXPECT_EQ(ShownText(C), "a(b)c\\d)(\\");
        }
    }
}

// A line feed ends a line. T* moves down by the leading before the second Tj, and each line gets
// its own underline stroke.
TEST(TextStampContent, LineFeedStartsASecondLineWithItsOwnUnderline) {
    auto T = ArialStamp(u"AB\nC");
    T->Font->SetStyle(graphics::fsUnderline);
    std::string C;
    T->GenerateContent("/F1", "", 72, 700, muPoints, C);
    EXPECT_NE(C.find("(AB)Tj T* (C) Tj"), std::string::npos) << C;
    std::smatch M;
    std::vector<double> Ys;
    std::string Rest = C;
    // Each underline is a moveto/lineto path ended by B. The two captures are the start point's x
    // and y.
    const std::regex Stroke(R"(([-\d.]+) ([-\d.]+) m [-\d.]+ [-\d.]+ l B)");
    while (std::regex_search(Rest, M, Stroke)) {
        Ys.push_back(std::stod(M[2]));
        // Searching continues after the previous match, so every stroke is collected once.
        Rest = M.suffix();
    }
    ASSERT_EQ(Ys.size(), 2u) << C;
    // With the leading at 12, the second line's underline lies 12 pt below the first line's.
    EXPECT_NEAR(Ys[0] - Ys[1], 12.0, 0.01);
}

TEST(TextStampContent, JustifiedSpacingOfEmptyTextIsZero) {
    graphics::TFont F;
    F.SetName("Arial");
    TkxPDFFontInfo Info(F);
    // With no characters there is nothing to spread the extra width over, so the result is 0
    // rather than a division by zero.
    EXPECT_EQ(TkxTextWatermarkTemplate::JustifiedCharSpacing("", Info, 12, 30), 0);
    // Widths supplied by the test: four characters of 500/1000 at 10 pt are
    // 20 pt wide; 24 pt asks for one more point per character.
    Info.Widths.fill(500);
    EXPECT_NEAR(TkxTextWatermarkTemplate::JustifiedCharSpacing("abcd", Info, 10, 24), 1.0, 1e-9);
    // The excess of 0.00001 pt would be 0.0000025 pt per character, yet exactly 0 is expected, so
    // an excess this small yields no spacing at all.
    EXPECT_EQ(TkxTextWatermarkTemplate::JustifiedCharSpacing("abcd", Info, 10, 20.00001), 0);
}

// ---------------------------------------------------------------------------
// Origin inside the page box

TEST(WatermarkOrigin, AlignmentsMeasureInsideBoxesThatDoNotStartAtZero) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    auto T = ArialStamp(u"x");
    TkxWatermarkProcessor Processor(Doc.get(), T.get(), muPoints);
    // The box is left 100, bottom 200, right 700, top 1000. Horizontal 0/1/2 give 100, (100+700)/2
    // = 400 and 700. Vertical 0/1/2 give the top 1000, (200+1000)/2 = 600 and the bottom 200.
    const TkxFloatRect Box{100, 200, 700, 1000};
    struct Case {
        uint8_t H, V;
        double X, Y;
    } Cases[] = {
        {0, 0, 100, 1000}, {1, 1, 400, 600}, {2, 2, 700, 200},
        // Undefined alignments read as left / top.
        {7, 9, 100, 1000}, {255, 4, 100, 1000},
    };
    for (const Case& K : Cases) {
        T->HorzAlign = K.H;
        T->VertAlign = K.V;
        // Starting from -1 makes a call that fails to write X or Y show up as a mismatch.
        double X = -1, Y = -1;
        Processor.ComputeOrigin(Box, X, Y);
        EXPECT_DOUBLE_EQ(X, K.X) << int(K.H);
        EXPECT_DOUBLE_EQ(Y, K.Y) << int(K.V);
    }
    // The content of an undefined alignment is that of the default one.
    std::string Defined, Undefined;
    T->HorzAlign = 0;
    T->VertAlign = 0;
    T->GenerateContent("/F1", "", 100, 1000, muPoints, Defined);
    T->HorzAlign = 9;
    // 200 is outside every defined vertical alignment, just as 9 is for horizontal.
    T->VertAlign = 200;
    T->GenerateContent("/F1", "", 100, 1000, muPoints, Undefined);
    EXPECT_EQ(Defined, Undefined);
}

// Both boxes are 612 by 792 and differ only by an offset of (1000, 2000). For every direction,
// alignment and angle, the Tm translation must shift by exactly that offset.
TEST(WatermarkOrigin, MovingThePageBoxMovesTheStampByAsMuch) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    auto T = ArialStamp(u"Moved");
    TkxWatermarkProcessor Processor(Doc.get(), T.get(), muPoints);
    const std::regex Tm(R"(([-\d.]+) ([-\d.]+) Tm)");
    auto Origin = [&](const TkxFloatRect& Box) {
        // The same object number 50 is used for every stream; only the generated text is
        // inspected, so repeated numbers do not matter here.
        auto Stream = Processor.AddContentStream("/F1", "", 50, Doc->GetDocumentNumber(), Box);
        const std::string C = StreamText(Stream.get());
        std::smatch M;
        EXPECT_TRUE(std::regex_search(C, M, Tm));
        // Captures 1 and 2 are the last two numbers before Tm, the matrix's translation. The 0.002
        // tolerance below covers their three-decimal printing.
        return std::pair<double, double>(std::stod(M[1]), std::stod(M[2]));
    };
    for (uint8_t Direction : {0, 1})
        for (uint8_t Align : {0, 1, 2})
            for (int Angle : {0, 45, 90, 135, 180, 225, 270, 315}) {
                T->TextDirection = Direction;
                T->HorzAlign = Align;
                T->VertAlign = Align;
                T->Angle = Angle;
                const auto A = Origin(TkxFloatRect{500, 500, 1112, 1292});
                const auto B = Origin(TkxFloatRect{1500, 2500, 2112, 3292});
                EXPECT_NEAR(B.first - A.first, 1000, 0.002) << int(Direction) << " " << int(Align) << " " << Angle;
                EXPECT_NEAR(B.second - A.second, 2000, 0.002) << int(Direction) << " " << int(Align) << " " << Angle;
            }
}

TEST(WatermarkOrigin, CentredStampLandsInTheMiddleOfAnOffsetPage) {
    kt::TempDir Dir;
    // The page box is 200 by 200 pt but starts at (300, 400), so the stamp must be centred within
    // the box rather than from coordinate 0.
    auto Doc = LoadedDocument(PagesPdf({"[300 400 500 600]"}));
    auto T = ArialStamp(u"MMMM");
    T->HorzAlign = 1;
    T->VertAlign = 1;
    T->Font->SetSize(20);
    Doc->ApplyWatermark(T.get(), "");
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
    // At 72 dpi one pixel is one point. The ink is measured on the rendered page, where a width of
    // 200 matches the box, and its middle is expected near (100, 100).
    const TInk Ink = RenderInk(Dir.file("out.pdf"), 1, 72);
    ASSERT_TRUE(Ink.Found);
    EXPECT_EQ(Ink.Width, 200);
    // The middle of the ink within a few points of the page's middle.
    EXPECT_NEAR((Ink.Left + Ink.Right) / 2.0, 100, 6);
    EXPECT_NEAR((Ink.Top + Ink.Bottom) / 2.0, 100, 8);
}

// ---------------------------------------------------------------------------
// Applying text stamps

TEST(ApplyTextWatermark, PlaceholdersAreExpandedPerPage) {
    struct Case {
        std::u16string Text;
        // The snprintf below fills the %d with the page number. Because the second case spells the
        // names in other cases and still expands, placeholder names are matched without regard to
        // case.
        std::string Expected;   // %d: the page number
        std::u16string Final;
    } Cases[] = {
        {u"Page <%PageNo%> of <%TotPage%>", "Page %d of 3", u"Page 3 of 3"},
        {u"p<%pageno%>/<%TOTPAGE%>", "p%d/3", u"p3/3"},
    };
    for (const Case& K : Cases) {
        kt::TempDir Dir;
        auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]", "[0 0 612 792]"}));
        auto T = ArialStamp(K.Text);
        T->Overlay = true;
        Doc->ApplyWatermark(T.get(), "");
        // Once all three pages are done, the template's Text holds the last page's expansion, not
        // the original placeholders.
        EXPECT_EQ(T->Text, K.Final);
        Doc->SaveToFile(Dir.file("out.pdf"), 2);
        ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
        for (int P = 1; P <= 3; ++P) {
            char Want[64];
            std::snprintf(Want, sizeof Want, K.Expected.c_str(), P);
            EXPECT_NE(PageText(Dir.file("out.pdf"), P).find(Want), std::string::npos) << Want;
        }
    }
}

// Names are passed to OnCalcVariables for pages in the range "1". An empty name "<%%>" and an
// unclosed "<%" stay as typed, and an empty answer removes both placeholders.
TEST(ApplyTextWatermark, CustomPlaceholdersGoThroughTheHandlerAndTheScanEnds) {
    struct Case {
        std::u16string Text, Answer, Expected;
    } Cases[] = {
        {u"<%Stamp%> done", u"OK", u"OK done"},
        {u"a <%%> b <% c", u"OK", u"a <%%> b <% c"},
        {u"<%Stamp%><%Stamp%>", u"", u""},
        // An answer that holds the placeholder itself is not asked for again.
        {u"x<%Stamp%>y", u"<%Stamp%>", u"x<%Stamp%>y"},
        {u"<%a<%Stamp%>", u"OK", u"<%aOK"},
    };
    for (const Case& K : Cases) {
        auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
        int Calls = 0;
        Doc->OnCalcVariables = [&](rtl::TObject*, const std::u16string& Name, std::u16string& Value, int32_t PageNo) {
            ++Calls;
            EXPECT_EQ(PageNo, 1);
            if (Name == u"Stamp") Value = K.Answer;
        };
        auto T = ArialStamp(K.Text);
        Doc->ApplyWatermark(T.get(), "1");
        EXPECT_EQ(T->Text, K.Expected);
        // At most four calls for any case shows the scan ends even when the answer repeats the
        // placeholder.
        EXPECT_LE(Calls, 4);
    }
}

TEST(ApplyTextWatermark, DateAndInformationPlaceholdersAreFilledIn) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    Doc->GetInfo()->SetAuthor(u"Ann");
    Doc->GetInfo()->SetTitle(u"Report");
    auto T = ArialStamp(u"<%Author%>|<%title%>|<%ShortDate%>|<%ShortTime%>|<%LongDate%>|<%LongTime%>");
    Doc->ApplyWatermark(T.get(), "");
    // Author and title come from the document information. The four date and time fields depend on
    // the locale, so they are checked only to be non-empty and free of '|' and '<', meaning no
    // placeholder was left unexpanded.
    EXPECT_TRUE(std::regex_match(rtl::WideToUtf8(T->Text), std::regex(R"(Ann\|Report\|[^|<]+\|[^|<]+\|[^|<]+\|[^|<]+)")))
        << rtl::WideToUtf8(T->Text);
}

TEST(ApplyTextWatermark, AngleIsNormalised) {
    // The angle is reduced modulo 360 and keeps its sign: 405 becomes 45, -370 becomes -10, 360
    // becomes 0, and -45 is kept.
    for (auto [In, Out] : std::vector<std::pair<int, int>>{{405, 45}, {-45, -45}, {360, 0}, {-370, -10}, {30, 30}}) {
        auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
        auto T = ArialStamp(u"A");
        T->Angle = In;
        Doc->ApplyWatermark(T.get(), "");
        EXPECT_EQ(T->Angle, Out) << In;
    }
}

TEST(ApplyTextWatermark, EmptyTextChangesNothingAndBadRangesChangeNoPage) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}));
    const int32_t Before = Doc->State()->Store->GetCount();
    auto Empty = ArialStamp(u"");
    // Empty text leaves the object store unchanged and does not throw, even for a range beyond the
    // page count.
    EXPECT_NO_THROW(Doc->ApplyWatermark(Empty.get(), "7-9"));
    EXPECT_EQ(Doc->State()->Store->GetCount(), Before);

    auto T = ArialStamp(u"Page <%PageNo%> of <%TotPage%>");
    T->X = 5;
    // Page 5 does not exist in a two-page document, so EInvalidPageError is raised. Afterwards the
    // total has been filled in but the page number has not, X is unchanged, and every page still
    // has only its original content stream.
    EXPECT_THROW(Doc->ApplyWatermark(T.get(), "1,5"), EInvalidPageError);
    EXPECT_EQ(T->Text, u"Page <%PageNo%> of 2");
    EXPECT_EQ(T->X, 5);
    for (int P = 1; P <= 2; ++P) EXPECT_EQ(PageContentStreams(*Doc, P).size(), 1u);
}

TEST(ApplyTextWatermark, RepeatedPageIsStampedTwiceEachWithItsOwnStream) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}));
    auto T = ArialStamp(u"twice");
    // The page listed twice gets two stamps; page 1, not in the range, gets none.
    Doc->ApplyWatermark(T.get(), "2,2");
    EXPECT_EQ(PageContentStreams(*Doc, 1).size(), 1u);
    const auto Streams = PageContentStreams(*Doc, 2);
    // The original content plus two stamp streams. The first two entries are distinct objects, so
    // repeats do not share one stream.
    ASSERT_EQ(Streams.size(), 3u);
    EXPECT_NE(Streams[0], Streams[1]);
}

TEST(ApplyTextWatermark, FontNameIsLookedUpOnEveryPage) {
    // Page 1 already has Arial as /F1; page 2 has no fonts at all. Each
    // page's stamp must name a font that its own /Resources holds.
    kt::TempDir Dir;
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}, /*ArialOnFirstPage=*/true));
    auto T = ArialStamp(u"Both pages");
    Doc->ApplyWatermark(T.get(), "");
    for (int P = 1; P <= 2; ++P) {
        // StampFontName reads the font operand of the page's stamp. The font name must be resolved
        // separately on each page, not carried over from page 1.
        const std::string Name = StampFontName(*Doc, P);
        ASSERT_FALSE(Name.empty()) << P;
        EXPECT_TRUE(PageHasFont(*Doc, P, Name)) << "page " << P << " names " << Name;
    }
    EXPECT_EQ(StampFontName(*Doc, 1), "/F1") << "the page's own Arial is used";
    EXPECT_NE(StampFontName(*Doc, 2), "/F1");
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
    EXPECT_NE(PageText(Dir.file("out.pdf"), 2).find("Both pages"), std::string::npos);
}

TEST(ApplyTextWatermark, TranslucentStampSharesOneStateOverAllPages) {
    kt::TempDir Dir;
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}));
    auto T = ArialStamp(u"half");
    // Opacity 50 becomes a graphics state whose /CA is 0.5, as the qpdf JSON check at the end
    // confirms.
    T->Opacity = 50;
    Doc->ApplyWatermark(T.get(), "");
    std::string Shared;
    for (int P = 1; P <= 2; ++P) {
        const auto States = PageExtGStates(*Doc, P);
        ASSERT_EQ(States.size(), 1u);
        // Each entry pairs the resource name with the object it refers to. The first page's object
        // is remembered, and the second page must refer to the same one.
        if (Shared.empty()) Shared = States[0].second;
        EXPECT_EQ(States[0].second, Shared) << "one object for every page";
        EXPECT_NE(LastStampText(*Doc, P).find(" " + States[0].first + " gs"), std::string::npos);
    }
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    const kt::RunResult Json = kt::QpdfJson(Dir.file("out.pdf"));
    // The pattern accepts both "0.5" and ".5" for the stroke alpha.
    EXPECT_TRUE(std::regex_search(Json.out, std::regex(R"("/CA": 0?\.5)"))) << Json.out.substr(0, 400);
}

TEST(ApplyTextWatermark, CompositeFontIsEmbeddedAsSubsetWithUnicodeMap) {
    kt::TempDir Dir;
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}));
    auto T = ArialStamp(u"\u041f\u0440\u0438\u0432\u0435\u0442 <%PageNo%>");   // "Privet" in Cyrillic
    // Charset 204 together with embedding 2 leads to a composite font, as the pdffonts check
    // shows.
    T->Font->SetCharset(204);
    T->FontEmbedding = 2;
    T->Opacity = 60;
    Doc->ApplyWatermark(T.get(), "");
    // Text written as glyph codes must still be preceded by the gs operator for the 60% opacity.
    EXPECT_NE(LastStampText(*Doc, 1).find(" gs"), std::string::npos) << "glyph-code text keeps its opacity";
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
    const kt::RunResult Fonts = kt::Run({"pdffonts", Dir.file("out.pdf")});
    // A subset is named with six capital letters and a plus sign. The font must be listed as CID
    // TrueType with Identity-H encoding, and as embedded, subset and carrying a Unicode map.
    EXPECT_TRUE(std::regex_search(Fonts.out, std::regex(R"([A-Z]{6}\+\S+\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes)")))
        << Fonts.out;
    for (int P = 1; P <= 2; ++P)
        EXPECT_NE(PageText(Dir.file("out.pdf"), P).find("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 " +
                                                        std::to_string(P)),
                  std::string::npos);
}

// The bytes a stamp shows follow the encoding its font declares, in every
// encoding, for a TrueType font named or embedded as a subset and for a
// standard font: poppler reads back the text, with the characters the
// encoding lacks replaced (and the user told how many).
TEST(ApplyTextWatermark, TextReadsBackInEveryEncodingTheFontDeclares) {
    struct TFace {
        const char* Name;
        uint8_t Embedding;
    };
    // Two TrueType cases, named (0) and embedded as a subset (2), plus a standard font, each
    // paired with every encoding row.
    const TFace Faces[] = {{"Arial", 0}, {"Arial", 2}, {"Helvetica", 0}};
    struct TRow {
        uint8_t Encoding;
        std::u16string Text;
        std::string Read;   // pdftotext, blanks folded
        int Replaced;
    };
    const std::u16string Sample = u"Caf\u00e9 \u20ac \u00fc \u201cok\u201d \u2013 \u0141\u00f3d\u017a";
    const TRow Rows[] = {
        {0, Sample, "Caf\u00e9 \u20ac \u00fc \u201cok\u201d \u2013 L\u00f3dz", 2},
        {1, Sample, "Caf\u00e9 EUR \u00fc \u201cok\u201d \u2013 L\u00f3dz", 3},
        // Small capitals and old-style figures only: letters become blanks.
        {2, u"\u00bd \ufb01 Caf\u00e9 \u2153", "\u00bd fi \u2153", 4},
        {3, Sample, "Cafe EUR u \u201cok\u201d \u2013 \u0141odz", 5},
        {4, Sample, "Caf\u00e9 \u20ac \u00fc \u201cok\u201d \u2013 \u0141\u00f3dz", 1},
        {9, u"\u00fc", "\u00fc", 0},   // an unknown encoding is WinAnsiEncoding
    };
    // Runs of spaces, line feeds, form feeds and carriage returns become one space, and leading
    // and trailing blanks are dropped. For example " a\n\n b\f" becomes "a b".
    auto Folded = [](const std::string& T) {
        std::string Out;
        for (char C : T) {
            const bool Blank = C == ' ' || C == '\n' || C == '\f' || C == '\r';
            if (Blank && (Out.empty() || Out.back() == ' ')) continue;
            Out.push_back(Blank ? ' ' : C);
        }
        while (!Out.empty() && Out.back() == ' ') Out.pop_back();
        return Out;
    };
    kt::TempDir Dir;
    for (const TFace& Face : Faces) {
        for (const TRow& Row : Rows) {
            SCOPED_TRACE(std::string(Face.Name) + " embedding " + std::to_string(Face.Embedding) + " encoding " +
                         std::to_string(Row.Encoding));
            auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
            std::vector<std::string> Warnings;
            // Replacements are reported through OnWarning. Each stamp is expected to give exactly
            // one warning or none.
            Doc->OnWarning = [&](rtl::TObject*, const std::string& W) { Warnings.push_back(W); };
            auto T = ArialStamp(Row.Text);
            T->Font->SetName(Face.Name);
            T->Encoding = Row.Encoding;
            T->FontEmbedding = Face.Embedding;
            Doc->ApplyWatermark(T.get(), "");
            const std::string Out = Dir.file("out.pdf");
            Doc->SaveToFile(Out, 2);
            ASSERT_EQ(kt::QpdfCheck(Out).exitCode, 0);
            EXPECT_EQ(Folded(PageText(Out, 1)), Row.Read);
            if (Row.Replaced == 0) {
                EXPECT_TRUE(Warnings.empty());
            } else {
                ASSERT_EQ(Warnings.size(), 1u);
                // The count and the encoding's name in kxEncodingNames, indexed by the encoding
                // number, make up the whole message.
                EXPECT_EQ(Warnings[0], std::to_string(Row.Replaced) +
                                           " character(s) of the stamp text replaced: not in " +
                                           kxEncodingNames[Row.Encoding]);
            }
            // A low-resolution render that exits with 0 and writes nothing to stderr shows poppler
            // met no errors while drawing the stamp.
            const kt::RunResult Render = kt::Run({"pdftoppm", "-r", "20", Out, Dir.file("r")});
            EXPECT_EQ(Render.exitCode, 0);
            EXPECT_EQ(Render.err, "");
        }
    }
}

// What a page shows depends on the characters shown, not on the encoding
// that carries them: the same characters in the encodings that hold them
// all, and a substitute ("EUR", a letter without its accent) against the
// same letters typed, render alike, named or embedded as a subset (whose
// glyphs must then include the substitute's).
TEST(ApplyTextWatermark, SameShownTextRendersAlikeInEveryEncoding) {
    struct TCase {
        uint8_t Encoding;
        std::u16string Text;
    };
    // In the first group all three encodings hold every character. In the second, "Cafe EUR" typed
    // in encoding 0 must look exactly like the substitutes produced from é and the euro sign in
    // the other encodings.
    const std::vector<std::vector<TCase>> Groups = {
        {{0, u"Caf\u00e9 \u00fc \u2013 \u0152uvre \u00c5 \u2030"},
         {1, u"Caf\u00e9 \u00fc \u2013 \u0152uvre \u00c5 \u2030"},
         {4, u"Caf\u00e9 \u00fc \u2013 \u0152uvre \u00c5 \u2030"}},
        {{0, u"Cafe EUR"}, {3, u"Caf\u00e9 \u20ac"}, {1, u"Cafe \u20ac"}},
    };
    kt::TempDir Dir;
    for (const uint8_t Embedding : {0, 2}) {
        for (const std::vector<TCase>& Group : Groups) {
            std::string First;
            for (const TCase& C : Group) {
                SCOPED_TRACE("embedding " + std::to_string(Embedding) + " encoding " + std::to_string(C.Encoding) +
                             " " + rtl::WideToUtf8(C.Text));
                // The page is small and the text large, so a wrong glyph changes many pixels of
                // the 72 dpi greyscale render.
                auto Doc = LoadedDocument(PagesPdf({"[0 0 300 120]"}));
                auto T = ArialStamp(C.Text);
                T->Font->SetSize(24);
                T->X = 10;
                T->Y = 10;
                T->Encoding = C.Encoding;
                T->FontEmbedding = Embedding;
                Doc->ApplyWatermark(T.get(), "");
                const std::string Out = Dir.file("out.pdf");
                Doc->SaveToFile(Out, 2);
                const std::string Image = RenderGrey(Out, 1, 72);
                ASSERT_FALSE(Image.empty());
                if (First.empty()) {
                    First = Image;
                    // The first image of each group must contain ink. Otherwise a group of blank
                    // pages would compare equal and pass.
                    EXPECT_TRUE(RenderInk(Out, 1, 72).Found);
                } else {
                    // The images are compared byte for byte, so the pages must render identically.
                    EXPECT_TRUE(Image == First) << "the page looks different from the first of its group";
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Shapes

TEST(ApplyShapeWatermark, ShapeIsAppendedFlatAndDrawnInItsOwnSaveRestore) {
    kt::TempDir Dir;
    // Page 1: /Contents refers to an array object; page 2: a single stream.
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]", "[0 0 612 792]"}, false, /*ContentsArrayOnFirst=*/true));
    // With points as the unit, the rectangle spans x 10 to 60 and, measured down from the page
    // top, y 10 to 40.
    TkxRectangleShape Shape;
    Shape.TopLeft.X = 10;
    Shape.TopLeft.Y = 10;
    Shape.BottomRight.X = 60;
    Shape.BottomRight.Y = 40;
    Shape.FillColor = graphics::clRed;
    // A line opacity below 100 gives each page one graphics state, as counted in the loop below.
    Shape.LineOpacity = 40;
    Doc->SetMeasurementUnit(muPoints);
    Doc->ApplyWatermark(&Shape, "");
    for (int P = 1; P <= 2; ++P) {
        SCOPED_TRACE(P);
        // Whether /Contents was an indirect array or a single stream, afterwards it must be a flat
        // array of stream references.
        EXPECT_TRUE(ContentsAreFlatReferences(*Doc, P));
        const std::string C = LastStampText(*Doc, P);
        // rfind at position 0 tests for a prefix: the shape's stream opens with q and closes with
        // Q, so its graphics state changes end with it.
        EXPECT_EQ(C.rfind("q\r", 0), 0u) << C;
        EXPECT_EQ(C.substr(C.size() - 2), "Q\r") << C;
        EXPECT_EQ(PageExtGStates(*Doc, P).size(), 1u);
    }
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    ASSERT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
    const TInk Ink = RenderInk(Dir.file("out.pdf"), 2, 72);
    ASSERT_TRUE(Ink.Found);
    // At 72 dpi the ink edges match the rectangle's points, within 2 for antialiasing; Top at 10
    // confirms Y is measured from the page top.
    EXPECT_NEAR(Ink.Left, 10, 2);
    EXPECT_NEAR(Ink.Right, 60, 2);
    EXPECT_NEAR(Ink.Top, 10, 2);
}

TEST(ApplyWatermark, OtherTemplatesDrawNothing) {
    auto Doc = LoadedDocument(PagesPdf({"[0 0 612 792]"}));
    const int32_t Before = Doc->State()->Store->GetCount();
    TkxWatermarkTemplate Plain;
    // A base template is neither text nor shape, and a null template is accepted as well. Neither
    // call may add any object to the store.
    Doc->ApplyWatermark(&Plain, "");
    Doc->ApplyWatermark(nullptr, "");
    EXPECT_EQ(Doc->State()->Store->GetCount(), Before);
}

}  // namespace
