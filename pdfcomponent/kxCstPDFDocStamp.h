// Stamp templates of the document component: the root class that
// TkxCustomPDFDocument::ApplyWatermark accepts, the placed template with its
// position, angle and alignment, and the vector shapes that the shape drawing
// turns into page content. Coordinates are in the document's
// MeasurementUnit, Y measured down from the top of the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/rtl/Classes.h"
#include "pdfcomponent/kxCstPDFDoc.h"

namespace kx {

// Appends Source's whole data, deflated at zlib's default level, to the end of
// Dest; answers the number of bytes appended.
int32_t CompressData(rtl::TMemoryStream& Source, rtl::TMemoryStream& Dest);
// The face name without blanks, then "," and "Bold" / "Italic" for a styled
// font ("Times New Roman" bold gives "TimesNewRoman,Bold").
void StampFontBaseName(const graphics::TFont& Font, std::string& Name);

// /W of a CID font from the widths of glyphs 0, 1, ...: runs of equal widths
// as "first last width" from glyph 1 on (glyph 0 takes /DW).
std::unique_ptr<TkxPDFArrayObject> BuildCIDWidths(const std::vector<int32_t>& Widths);

// Root of every stamp template; no behaviour of its own.
class TkxWatermarkTemplate : public rtl::TObject {
public:
    TkxWatermarkTemplate() = default;
    ~TkxWatermarkTemplate() override = default;
};

// A template placed on the page box.
class TkxCustomWatermarkTemplate : public TkxWatermarkTemplate {
public:
    TkxCustomWatermarkTemplate() = default;

    // The content-stream text of the stamp at origin (X, Y) in points.
    // FontName / GSName: the page's resource names of the font and of the
    // graphics state (GSName empty for an opaque stamp).
    virtual void GenerateContent(const std::string& FontName, const std::string& GSName, double X, double Y,
                                 TkxMeasurementUnit Unit, std::string& Content) = 0;

    int32_t Angle = 0;        // degrees counter-clockwise
    bool Overlay = false;     // over (true) or under the page's content
    uint8_t HorzAlign = 0;    // 0 left, 1 centre, 2 right, 3 X
    uint8_t VertAlign = 0;    // 0 top, 1 centre, 2 bottom, 3 Y
    double X = 0;
    double Y = 0;
};

// ---------------------------------------------------------------------------
// Shapes

// The colour that stands for "no line" / "no fill".
constexpr graphics::TColor kxNoShapeColor = 0x1FFFFFFF;

// A point of a shape, held by value.
struct TkxShapePoint {
    double X = 0;
    double Y = 0;
};

class TkxShapeTemplate : public TkxWatermarkTemplate {
public:
    graphics::TColor LineColor = graphics::clBlack;
    double LineWidth = 1;       // MeasurementUnit
    int32_t LineOpacity = 100;  // percent
};

class TkxFilledShapeTemplate : public TkxShapeTemplate {
public:
    graphics::TColor FillColor = kxNoShapeColor;
    int32_t FillOpacity = 100;  // percent
};

class TkxLineShape : public TkxShapeTemplate {
public:
    TkxShapePoint EndPoint, StartPoint;
};

class TkxRectangleShape : public TkxFilledShapeTemplate {
public:
    TkxShapePoint TopLeft, BottomRight;
};

class TkxCircleShape : public TkxFilledShapeTemplate {
public:
    double Radius = 0;
    TkxShapePoint Center;
};

class TkxEllipseShape : public TkxFilledShapeTemplate {
public:
    TkxShapePoint Center;
    double RadiusX = 0, RadiusY = 0;
};

// A regular polygon with SideCount sides of SideLength around Center, its
// first vertex straight above the centre.
class TkxPolygonShape : public TkxFilledShapeTemplate {
public:
    TkxShapePoint Center;
    int32_t SideCount = 0;
    double SideLength = 0;
};

// A cubic Bezier curve; a control point at exactly (0, 0) stands for its end
// of the curve.
class TkxCurveShape : public TkxShapeTemplate {
public:
    TkxShapePoint EndPoint, StartPoint, Control1, Control2;
};

}  // namespace kx
