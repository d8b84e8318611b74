// Content that draws one vector shape on a page. The shape runs inside its
// own q/Q, and everything that sets the graphics state (line width, the
// opacity state, colours) comes before the path: inside a path object only
// path construction operators are allowed (ISO 32000-1, 8.2 and figure 9).
#include <cmath>
#include <numbers>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

// The four-segment Bezier approximation of a quarter circle.
constexpr double kKappa = 0.5522847498;
const char CR = '\r';

struct TPoint {
    double X, Y;
};

class TShapeWriter {
public:
    TShapeWriter(TkxMeasurementUnit Unit, const TkxFloatRect& Box) : FUnit(Unit), FBox(Box) {}

    // A shape point in page coordinates: X from the left edge of the visible
    // box, Y down from its top edge.
    TPoint Page(const TkxShapePoint& P) const {
        return {FBox.Left + ToPoints(FUnit, P.X), FBox.Bottom - ToPoints(FUnit, P.Y)};
    }
    double Length(double V) const { return ToPoints(FUnit, V); }

    void Num(double V) { Token(FloatToPDFText(V)); }
    void Pt(const TPoint& P) {
        Num(P.X);
        Num(P.Y);
    }
    void Token(const std::string& T) {
        if (!Text.empty() && Text.back() != CR) Text.push_back(' ');
        Text += T;
    }
    void Line() { Text.push_back(CR); }
    void Op(const std::string& T) { Token(T); }

    std::string Text;

private:
    TkxMeasurementUnit FUnit;
    TkxFloatRect FBox;
};

bool HasColor(graphics::TColor C) { return C != kxNoShapeColor; }

// Line width, graphics state and colours, all before the path. Answers the
// painting operator that ends the path.
std::string SetUpPaint(TShapeWriter& W, const TkxShapeTemplate& Shape, const TkxFilledShapeTemplate* Filled,
                       const std::string& GSName) {
    W.Num(W.Length(Shape.LineWidth));
    W.Op("w");
    W.Line();
    if (!GSName.empty()) {
        W.Op(GSName);
        W.Op("gs");
        W.Line();
    }
    const bool Line = HasColor(Shape.LineColor);
    const bool Fill = Filled && HasColor(Filled->FillColor);
    if (Line || !Fill) {
        W.Op(ColorToPDFRGB(Line ? Shape.LineColor : graphics::clBlack));
        W.Op("RG");
    }
    if (Fill) {
        W.Op(ColorToPDFRGB(Filled->FillColor));
        W.Op("rg");
    }
    W.Line();
    if (Line && Fill) return "B*";
    if (Fill) return "f";
    return "S";
}

void Ellipse(TShapeWriter& W, const TPoint& C, double RX, double RY) {
    const double KX = kKappa * RX, KY = kKappa * RY;
    W.Pt({C.X, C.Y - RY});
    W.Op("m");
    W.Line();
    auto Segment = [&](TPoint C1, TPoint C2, TPoint End) {
        W.Pt(C1);
        W.Pt(C2);
        W.Pt(End);
        W.Op("c");
        W.Line();
    };
    Segment({C.X + KX, C.Y - RY}, {C.X + RX, C.Y - KY}, {C.X + RX, C.Y});
    Segment({C.X + RX, C.Y + KY}, {C.X + KX, C.Y + RY}, {C.X, C.Y + RY});
    Segment({C.X - KX, C.Y + RY}, {C.X - RX, C.Y + KY}, {C.X - RX, C.Y});
    Segment({C.X - RX, C.Y - KY}, {C.X - KX, C.Y - RY}, {C.X, C.Y - RY});
}

}  // namespace

void TkxCustomPDFDocument::DrawShapeContent(const TkxWatermarkTemplate* Shape, int32_t PageNo,
                                            const std::u16string& GSName, std::string& Content) {
    Content.clear();
    const auto* Base = dynamic_cast<const TkxShapeTemplate*>(Shape);
    if (!Base) return;
    TkxFloatRect Box;
    GetCropBox(PageNo, muPoints, Box);
    TShapeWriter W(FMeasurementUnit, Box);
    const std::string GS = kernel::WideToAnsi(GSName);
    const auto* Filled = dynamic_cast<const TkxFilledShapeTemplate*>(Shape);

    if (const auto* P = dynamic_cast<const TkxPolygonShape*>(Shape)) {
        // Fewer than three sides make no polygon.
        if (P->SideCount < 3 || P->SideCount > kMaxPolygonSides) return;
    }

    W.Op("q");
    W.Line();
    const std::string Paint = SetUpPaint(W, *Base, Filled, GS);

    if (const auto* L = dynamic_cast<const TkxLineShape*>(Shape)) {
        W.Pt(W.Page(L->StartPoint));
        W.Op("m");
        W.Pt(W.Page(L->EndPoint));
        W.Op("l");
    } else if (const auto* R = dynamic_cast<const TkxRectangleShape*>(Shape)) {
        const TPoint TL = W.Page(R->TopLeft), BR = W.Page(R->BottomRight);
        W.Pt(TL);
        W.Num(BR.X - TL.X);
        W.Num(BR.Y - TL.Y);
        W.Op("re");
    } else if (const auto* C = dynamic_cast<const TkxCircleShape*>(Shape)) {
        const double Radius = W.Length(C->Radius);
        Ellipse(W, W.Page(C->Center), Radius, Radius);
    } else if (const auto* E = dynamic_cast<const TkxEllipseShape*>(Shape)) {
        Ellipse(W, W.Page(E->Center), W.Length(E->RadiusX), W.Length(E->RadiusY));
    } else if (const auto* P = dynamic_cast<const TkxPolygonShape*>(Shape)) {
        const int32_t N = P->SideCount;
        // Circumradius of a regular polygon, converted to points once.
        const double Radius = W.Length(P->SideLength) / 2 / std::sin(std::numbers::pi / N);
        const TPoint Center = W.Page(P->Center);
        auto Vertex = [&](int32_t K) {
            const double A = std::numbers::pi / 2 + 2 * std::numbers::pi * K / N;
            return TPoint{Center.X + Radius * std::cos(A), Center.Y + Radius * std::sin(A)};
        };
        W.Pt(Vertex(0));
        W.Op("m");
        for (int32_t K = 1; K < N; ++K) {
            W.Pt(Vertex(K));
            W.Op("l");
        }
        W.Pt(Vertex(0));
        W.Op("l");
    } else if (const auto* B = dynamic_cast<const TkxCurveShape*>(Shape)) {
        // A control point at (0, 0) stands for its end of the curve.
        auto AtOrigin = [](const TkxShapePoint& Q) { return Q.X == 0 && Q.Y == 0; };
        const TkxShapePoint& C1 = AtOrigin(B->Control1) ? B->StartPoint : B->Control1;
        const TkxShapePoint& C2 = AtOrigin(B->Control2) ? B->EndPoint : B->Control2;
        W.Pt(W.Page(B->StartPoint));
        W.Op("m");
        W.Pt(W.Page(C1));
        W.Pt(W.Page(C2));
        W.Pt(W.Page(B->EndPoint));
        W.Op("c");
    } else {
        return;   // a shape class this drawing does not know
    }
    W.Op(Paint);
    W.Line();
    W.Op("Q");
    W.Line();
    Content = W.Text;
}

}  // namespace kx
