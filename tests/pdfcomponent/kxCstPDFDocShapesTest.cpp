// Shape drawing: the content of each kind of shape, read as PDF content
// (graphics state set before the path, only path operators inside it, the
// painting operator chosen by the colours), the polygon's size in every unit,
// and shapes rendered by pdftoppm at the place they were asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "kxRenderTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;

// One blank US Letter page.
std::string BlankPage() {
    // The media box is 612 by 792 points, so a shape's top-down y becomes 792 minus y in page
    // space: the line tests' y of 10 comes out as 782.
    return kt::FixupPdf(
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n"
        "{xref}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
}

// Each test gets its own temporary directory and a document holding the blank page.
struct TShapeFixture {
    kt::TempDir Dir;
    std::unique_ptr<TkxPDFDocument> Doc;
    TShapeFixture() {
        kt::WriteFile(Dir.file("in.pdf"), BlankPage());
        Doc = std::make_unique<TkxPDFDocument>(nullptr);
        Doc->SetShowSetupDialog(false);
        EXPECT_TRUE(Doc->LoadFromFile(Dir.file("in.pdf")));
        // Points, so shape coordinates reach the content unscaled; PolygonSizeInEveryUnit switches
        // the unit case by case on the same fixture.
        Doc->SetMeasurementUnit(muPoints);
    }
    // Draws one shape through DrawShapeContent. An empty GS leaves the gs operator out, which
    // LineInPageCoordinates checks.
    std::string Draw(const TkxWatermarkTemplate& Shape, const std::u16string& GS = u"") {
        std::string Content;
        Doc->DrawShapeContent(&Shape, 1, GS, Content);
        return Content;
    }
};

// Splits only on space, CR and LF, so a tab stays inside a token. Runs of separators never yield
// empty tokens.
std::vector<std::string> Tokens(const std::string& Content) {
    std::vector<std::string> T;
    std::string Cur;
    for (char C : Content) {
        if (C == ' ' || C == '\r' || C == '\n') {
            if (!Cur.empty()) T.push_back(Cur);
            Cur.clear();
        } else {
            Cur.push_back(C);
        }
    }
    if (!Cur.empty()) T.push_back(Cur);
    return T;
}

// Accepts any mix of digits, dots and minus signs, such as "1.0000" or "-3". Names like "/GS12"
// and operators fail it.
bool IsNumber(const std::string& T) {
    return !T.empty() && T.find_first_not_of("-.0123456789") == std::string::npos;
}

// Checks the content as a PDF content stream: q first, Q last; one path
// object whose inside holds only numbers and path construction operators;
// Want (operators) all before the path starts. Answers the painting operator.
std::string PaintOf(const std::string& Content, const std::vector<std::string>& Want) {
    const std::vector<std::string> T = Tokens(Content);
    // Fewer than three tokens cannot hold q, a painting operator and Q, so the empty answer fails
    // the caller's comparison.
    EXPECT_GE(T.size(), 3u);
    if (T.size() < 3) return "";
    EXPECT_EQ(T.front(), "q");
    EXPECT_EQ(T.back(), "Q");
    const std::set<std::string> Starts = {"m", "re"}, Inside = {"m", "l", "c", "re", "h"},
                                Paints = {"S", "f", "B*", "B", "f*", "s"};
    // Start lands on the first m or re. With neither, it equals the size and the path loop below
    // checks nothing.
    size_t Start = 0;
    while (Start < T.size() && !Starts.count(T[Start])) ++Start;
    // The operands of the first path operator belong to the path too.
    size_t First = Start;
    while (First > 0 && IsNumber(T[First - 1])) --First;
    // For "q 2 w /GS12 gs 1.0000 0.0000 0.0000 RG 10 782 m 100 782 l S Q", Start is the "m" and
    // First steps back to "10". Before is then {q, 2, w, /GS12, gs, 1.0000, 0.0000, RG}.
    const std::set<std::string> Before(T.begin(), T.begin() + long(First));
    for (const std::string& W : Want) EXPECT_TRUE(Before.count(W)) << W << " before the path in: " << Content;
    size_t I = Start;
    // Anything between the path start and the first painting operator that is not a number or m,
    // l, c, re or h fails, so a w or RG set mid-path is caught.
    for (; I < T.size() && !Paints.count(T[I]); ++I)
        EXPECT_TRUE(IsNumber(T[I]) || Inside.count(T[I])) << "'" << T[I] << "' inside the path: " << Content;
    // The painting operator must be second to last, directly before Q.
    EXPECT_EQ(I + 2, T.size()) << "paint, then Q: " << Content;
    // With no painting operator the loop runs to the end and the answer is empty.
    return I < T.size() ? T[I] : "";
}

TEST(kxShapes, LineInPageCoordinates) {
    TShapeFixture F;
    TkxLineShape Line;
    Line.StartPoint = {10, 10};
    Line.EndPoint = {100, 10};
    Line.LineWidth = 2;
    Line.LineColor = graphics::clRed;
    const std::string C = F.Draw(Line, u"/GS12");
    // Both ends have y 10, so both become 782; x passes through unchanged.
    EXPECT_NE(C.find("10 782 m 100 782 l"), std::string::npos) << C;
    // Red is written as three four-decimal components followed by RG.
    EXPECT_NE(C.find("1.0000 0.0000 0.0000 RG"), std::string::npos) << C;
    // A line has no fill, so it is only stroked with S.
    EXPECT_EQ(PaintOf(C, {"w", "gs", "/GS12", "RG"}), "S");
    EXPECT_EQ(F.Draw(Line).find("gs"), std::string::npos);
}

// Every kind keeps width, graphics state and colours out of its path; the
// painting follows the two colours.
TEST(kxShapes, EveryKindPaintsItsPathWithTheStateSetBefore) {
    TShapeFixture F;
    auto Rect = std::make_unique<TkxRectangleShape>();
    Rect->TopLeft = {100, 100};
    Rect->BottomRight = {200, 150};
    auto Circle = std::make_unique<TkxCircleShape>();
    Circle->Center = {300, 300};
    Circle->Radius = 40;
    auto Ellipse = std::make_unique<TkxEllipseShape>();
    Ellipse->Center = {300, 300};
    Ellipse->RadiusX = 60;
    Ellipse->RadiusY = 30;
    auto Polygon = std::make_unique<TkxPolygonShape>();
    Polygon->Center = {300, 300};
    Polygon->SideCount = 6;
    Polygon->SideLength = 50;
    // All four kinds share LineColor and FillColor through TkxFilledShapeTemplate, so one loop
    // covers them.
    const std::vector<TkxFilledShapeTemplate*> Filled = {Rect.get(), Circle.get(), Ellipse.get(), Polygon.get()};
    struct Colours {
        graphics::TColor Line, Fill;
        const char* Paint;
        std::vector<std::string> Want;
    };
    // Both colours give B* (fill and stroke), only a line colour gives S, and only a fill gives f
    // with rg and no RG required. Neither colour still strokes.
    const Colours Cases[] = {
        {graphics::clBlue, graphics::clRed, "B*", {"w", "gs", "RG", "rg"}},
        {graphics::clBlue, kxNoShapeColor, "S", {"w", "gs", "RG"}},
        {kxNoShapeColor, graphics::clRed, "f", {"w", "gs", "rg"}},
        {kxNoShapeColor, kxNoShapeColor, "S", {"w", "gs", "RG"}},
    };
    // Each shape object is reused across the four cases, and only its colours change between them.
    for (TkxFilledShapeTemplate* S : Filled)
        for (const Colours& C : Cases) {
            SCOPED_TRACE(S->ClassName() + " " + C.Paint);
            S->LineColor = C.Line;
            S->FillColor = C.Fill;
            const std::string Content = F.Draw(*S, u"/GS1");
            EXPECT_EQ(PaintOf(Content, C.Want), C.Paint);
            // With no colour at all the stroke falls back to black.
            if (C.Line == kxNoShapeColor && C.Fill == kxNoShapeColor) {
                EXPECT_NE(Content.find("0.0000 0.0000 0.0000 RG"), std::string::npos);
            }
        }
    TkxCurveShape Curve;
    Curve.StartPoint = {10, 10};
    Curve.EndPoint = {200, 10};
    Curve.Control1 = {50, 100};
    Curve.Control2 = {150, 100};
    // A curve is checked with its default colours and painted with a stroke.
    EXPECT_EQ(PaintOf(F.Draw(Curve, u"/GS1"), {"w", "gs", "RG"}), "S");
}

TEST(kxShapes, CurveControlsAtTheOriginStandForTheEnds) {
    TShapeFixture F;
    struct Case {
        TkxShapePoint C1, C2;
        const char* Path;
    };
    // A control at (0, 0) takes its own end: Control1 takes the start (10 782) and Control2 the
    // end (200 782). Any other control converts like a point, so (50, 100) becomes 50 692.
    const Case Cases[] = {
        {{0, 0}, {150, 100}, "10 782 m 10 782 150 692 200 782 c"},
        {{50, 100}, {0, 0}, "10 782 m 50 692 200 782 200 782 c"},
        {{0, 0}, {0, 0}, "10 782 m 10 782 200 782 200 782 c"},
        {{50, 100}, {150, 100}, "10 782 m 50 692 150 692 200 782 c"},
    };
    for (const Case& C : Cases) {
        TkxCurveShape Curve;
        Curve.StartPoint = {10, 10};
        Curve.EndPoint = {200, 10};
        Curve.Control1 = C.C1;
        Curve.Control2 = C.C2;
        const std::string Content = F.Draw(Curve);
        EXPECT_NE(Content.find(C.Path), std::string::npos) << Content;
    }
}

// The first vertex lies straight above the centre at the circumradius, the
// side length converted to points once whatever the unit.
TEST(kxShapes, PolygonSizeInEveryUnit) {
    struct Case {
        TkxMeasurementUnit Unit;
        double PointsPerUnit;
    };
    // Points per unit: 72/25.4 for millimetres, 72 for inches and 1/20 for twips.
    const Case Cases[] = {{muPoints, 1}, {muMM, 2.83464}, {muInches, 72}, {muTwips, 0.05}};
    TShapeFixture F;
    for (const Case& C : Cases) {
        F.Doc->SetMeasurementUnit(C.Unit);
        TkxPolygonShape P;
        P.SideCount = 4;
        // Dividing 100 by the factor makes the side exactly 100 points once the document converts
        // it back.
        P.SideLength = 100 / C.PointsPerUnit;   // 100 points
        P.Center = {300 / C.PointsPerUnit, 400 / C.PointsPerUnit};
        const std::vector<std::string> T = Tokens(F.Draw(P));
        size_t M = 0;
        while (M < T.size() && T[M] != "m") ++M;
        // The m needs its two operands before it.
        ASSERT_GE(M, 2u);
        EXPECT_NEAR(std::stod(T[M - 2]), 300, 0.01) << int(C.Unit);
        // A square with side 100 has circumradius 100 / (2 sin 45°) = 70.7107. The centre's y of
        // 400 becomes 792 - 400 = 392, and the vertex above it is 392 + 70.7107.
        EXPECT_NEAR(std::stod(T[M - 1]), 392 + 70.7107, 0.01) << int(C.Unit);
        // Four vertices and the closing line.
        int Lines = 0;
        for (const std::string& Tok : T) Lines += Tok == "l";
        // Only l operators are counted; an h, if present, is not.
        EXPECT_EQ(Lines, 4);
    }
    TkxPolygonShape Two;
    Two.SideCount = 2;
    Two.SideLength = 10;
    // Two sides make no polygon and give empty content.
    EXPECT_EQ(F.Draw(Two), "");
    TkxWatermarkTemplate NotAShape;
    // A plain template that is no shape kind draws nothing.
    EXPECT_EQ(F.Draw(NotAShape), "");
}

// Shapes drawn on a page land where they were asked for.
TEST(kxShapes, RenderedWhereAsked) {
    TShapeFixture F;
    TkxRectangleShape Rect;
    Rect.TopLeft = {100, 100};
    Rect.BottomRight = {300, 200};
    Rect.LineColor = kxNoShapeColor;
    Rect.FillColor = graphics::clRed;
    TkxCircleShape Circle;
    Circle.Center = {400, 500};
    Circle.Radius = 50;
    Circle.LineColor = kxNoShapeColor;
    Circle.FillColor = graphics::clBlue;
    // Each Draw is its own q ... Q, so the circle's colours do not depend on the rectangle's.
    std::string Content = F.Draw(Rect) + F.Draw(Circle);
    // The stream is the blank page's only content.
    TkxPDFObjectStore& Store = *F.Doc->State()->Store;
    // The stream's /Length is the content's byte count, and the object takes the store's next free
    // number.
    auto Data = std::make_unique<rtl::TMemoryStream>();
    Data->Write(Content.data(), int64_t(Content.size()));
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddInteger("/Length", int32_t(Content.size()));
    const int32_t N = Store.NextObjectNumber();
    auto Ref = MakeReference(Store.Add(TkxPDFIndirectObject::CreateCounted(
        F.Doc->GetDocumentNumber(), N, 0, true, std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data)))));
    // The blank page has no /Contents, so nullptr is passed; true stamps the stream as an overlay.
    F.Doc->AddToPageContents(0, nullptr, Ref.get(), true);
    const std::string Out = F.Dir.file("out.pdf");
    F.Doc->SaveToFile(Out, 2);
    // The saved file must pass qpdf --check with exit code 0.
    EXPECT_EQ(kt::QpdfCheck(Out).exitCode, 0);

    kxtest::TRendering R;
    ASSERT_TRUE(R.Load(Out, 1, 36, F.Dir));
    // R.At takes the same top-down point coordinates as the shapes and answers a colour letter.
    auto At = [&](double X, double Y) { return R.At(X, Y); };
    // The rectangle spans x 100 to 300 and y 100 to 200. Points 10 inside its corners are red, and
    // points 10 outside its edges are white.
    EXPECT_EQ(At(110, 110), 'r');
    EXPECT_EQ(At(290, 190), 'r');
    EXPECT_EQ(At(90, 150), 'w');
    EXPECT_EQ(At(200, 210), 'w');
    // The circle has radius 50: its centre and a point 40 below it are blue, while points 60 away
    // are white.
    EXPECT_EQ(At(400, 500), 'b');
    EXPECT_EQ(At(400, 540), 'b');
    EXPECT_EQ(At(400, 560), 'w');
    EXPECT_EQ(At(460, 500), 'w');
}

}  // namespace
