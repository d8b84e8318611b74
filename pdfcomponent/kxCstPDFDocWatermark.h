// Text stamps: the text template (what a stamp says, in which font, colours
// and direction, and the content-stream text that draws it), and the
// watermark processor that turns a placed template into one new content
// stream per stamped page. TkxCustomPDFDocument::ApplyWatermark drives both.
//
// Lengths in generated content are PDF points; a template's own X and Y are
// in the document's MeasurementUnit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxPDFFont.h"
#include "platform/graphics/Graphics.h"

namespace kx {

// A text stamp. Text may hold the placeholders that ApplyWatermark resolves
// ("<%PageNo%>", "<%TotPage%>" ...) and line feeds (one line under the other).
class TkxTextWatermarkTemplate : public TkxCustomWatermarkTemplate {
public:
    TkxTextWatermarkTemplate();
    ~TkxTextWatermarkTemplate() override;

    // Copies Value into the template's own font.
    void SetFont(const graphics::TFont& Value);
    graphics::TFont& GetFont() const { return *Font; }

    // The content that draws the stamp with its origin at (X, Y) in points.
    // Unit is not used by a text stamp.
    void GenerateContent(const std::string& FontName, const std::string& GSName, double X, double Y,
                         TkxMeasurementUnit Unit, std::string& Content) override;

    std::u16string Text;
    std::unique_ptr<graphics::TFont> Font;   // owned; character set 0 at start
    graphics::TColor OutlineColor = 0;       // stroke colour
    uint8_t TextDirection = 0;               // 0 horizontal, 1 vertical (one character under the other)
    uint8_t RenderMode = 0;                  // text rendering mode ("Tr")
    // Index into kxEncodingNames: the font declares it and the text is shown
    // in its codes (characters it lacks are replaced, see EncodeText).
    uint8_t Encoding = 0;
    uint8_t FontEmbedding = 0;               // 0 none, 1 whole font, 2 subset
    int32_t Opacity = 100;                   // percent

    // Helpers of GenerateContent, open for tests.
    // Extra character spacing that makes the PDF text as wide as Width
    // (points) in a font of Size points whose widths (codes 32..255,
    // thousandths) are Widths; 0 for empty text.
    static double JustifiedCharSpacing(const std::string& AnsiText, const TkxPDFFontInfo& Widths, double Size,
                                       double Width);
    // The text as the inside of a PDF string; a line feed closes the string
    // and starts the next line (")Tj T* ("). Lines receives the unescaped
    // lines.
    static std::string EscapeStampText(const std::string& AnsiText, std::vector<std::string>& Lines);
    // One byte as the inside of a PDF string (escaped when it must be).
    static std::string EscapeStampChar(char C);
    // Move the origin so that the rotated block (width W, height H) sits at
    // the alignment point; AlignRotatedLines does it for vertical text
    // (column length L, text height E).
    void PlaceRotatedBlock(double& X, double& Y, double H, double W) const;
    void AlignRotatedLines(double& X, double& Y, double H, double L, double E) const;
};

// One page box in points.
class TkxPageRect : public rtl::TObject {
public:
    TkxPageRect(double x1, double y1, double x2, double y2) : X1(x1), Y1(y1), X2(x2), Y2(y2) {}
    double X1, Y1, X2, Y2;
};

// Makes the content streams of one application of one template; remembers
// the page box of every stream it made.
class TkxWatermarkProcessor : public rtl::TObject {
public:
    TkxWatermarkProcessor(TkxCustomPDFDocument* Document, TkxCustomWatermarkTemplate* Template,
                          TkxMeasurementUnit Unit);
    ~TkxWatermarkProcessor() override;

    // The stamp's origin in points inside Box (x1, y1, x2, y2 in points).
    void ComputeOrigin(const TkxFloatRect& Box, double& X, double& Y) const;
    void GetStreamText(const std::string& FontName, const std::string& GSName, double X, double Y,
                       std::string& Content);
    // A new counted stream object for the stamp on a page with Box; not yet
    // in the store (the caller adds it).
    std::unique_ptr<TkxPDFIndirectObject> AddContentStream(const std::string& FontName, const std::string& GSName,
                                                           int32_t ObjectNumber, int32_t DocumentNumber,
                                                           const TkxFloatRect& Box);
    // The reference to the stream made at Index (rtl::EListError for a bad index).
    TkxPDFIndirectReference* GetStreamReference(int32_t Index) const;
    // Index of a remembered box equal to Box's first four numbers; -1 when none.
    int32_t FindPageBox(const TkxPDFArrayObject* Box) const;

    TkxCustomPDFDocument* Document;          // borrowed
    TkxCustomWatermarkTemplate* Template;    // borrowed
    std::vector<std::unique_ptr<TkxPageRect>> Boxes;
    std::vector<std::unique_ptr<TkxPDFIndirectReference>> StreamRefs;   // parallel to Boxes
    TkxMeasurementUnit Unit;
};

// Alignment values above 3 are not defined; they read as 0 (left / top).
inline uint8_t EffectiveAlign(uint8_t Align) { return Align > 3 ? 0 : Align; }

}  // namespace kx
