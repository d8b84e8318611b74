// Text stamps and their application to pages: the text template's content
// (text state, colours, rotation, alignment of the rotated block, the text
// in the font's encoding, underline and strike-out strokes), the watermark
// processor that makes one content stream per stamped page, and
// TkxCustomPDFDocument::ApplyWatermark, which resolves a stamp's
// placeholders, makes the resources it needs once and puts its stream onto
// every page of a range. Shapes are applied here too, over the page's content.
#include "pdfcomponent/kxCstPDFDocWatermark.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "pdfcomponent/kxPDFEncodings.h"
#include "pdfcomponent/kxPDFFont.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

// Content lines end with a carriage return alone; only the closing Q of a text stamp is followed
// by a line feed as well.
const char CR = '\r';

// Fixed-point text of V with Digits digits after the point: four digits for the cosine and sine of
// the text matrix, three for positions and stroke ends.
std::string Fixed(double V, int32_t Digits) { return FloatToPDFTextF(V, ffFixed, 10, Digits); }

double Rad(double Degrees) { return DegToRad(Degrees); }

// Width of a line of text on the screen, in points.
double TextWidthPoints(const std::u16string& Text, const graphics::TFont& Font) {
    // GetTextExtent measures in screen pixels, so the width follows the screen font rather than
    // the PDF font's width table. JustifiedCharSpacing closes the gap between the two.
    fonts::TextSize Size;
    GetTextExtent(Text, Font, Size);
    return PixelsToPoints(Size.cx);
}

// Height of the text as the screen extent reports it, in points. GenerateContent uses it as E for
// alignment and as the step h between the characters of vertical text.
double TextHeightPoints(const std::u16string& Text, const graphics::TFont& Font) {
    fonts::TextSize Size;
    GetTextExtent(Text, Font, Size);
    return PixelsToPoints(Size.cy);
}

// The lines of Text (split at line feeds).
std::vector<std::u16string> SplitLines(const std::u16string& Text) {
    // Starts with one empty line, so the result is never empty and WideLines[Widest] and front()
    // are always valid. u"ab\n" gives {u"ab", u""}, and empty text gives {u""}.
    std::vector<std::u16string> Lines(1);
    for (char16_t C : Text) {
        if (C == u'\n')
            Lines.emplace_back();
        else
            Lines.back().push_back(C);
    }
    return Lines;
}

// Characters drawn as the font's character set needs them.
bool IsSimpleCharset(uint8_t Charset) {
    // This is the same test FindFontResourceName uses to pick a /Type1 or /TrueType font with a
    // named encoding instead of /Type0.
    return Charset == graphics::ANSI_CHARSET || Charset == graphics::SYMBOL_CHARSET ||
           (Charset == graphics::DEFAULT_CHARSET && kernel::SystemCodePage() == 1252);
}

// The bytes that show Text in the stamp's font, as the font declares them:
// codes of the template's encoding, or, for a symbol font, whose codes are
// its glyphs, the code page positions of the characters.
std::string StampBytes(const std::u16string& Text, const TkxPDFFont& PdfFont, uint8_t Encoding) {
    // EncodeText's count of replaced characters is ignored here; ApplyText warns once for the
    // whole range instead.
    if (TkxPDFFont::IsSymbolFont(*PdfFont.Font)) return kernel::WideToAnsi(Text);
    std::string Bytes;
    EncodeText(Text, Encoding, Bytes);
    return Bytes;
}

std::u16string StampBytesToText(const std::string& Bytes, const TkxPDFFont& PdfFont, uint8_t Encoding) {
    // Turns the shown bytes back into text. A character the encoding could not show therefore
    // comes back as its substitute, and that substitute is what gets measured and underlined.
    return TkxPDFFont::IsSymbolFont(*PdfFont.Font) ? kernel::AnsiToWide(Bytes) : DecodeText(Bytes, Encoding);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text template

TkxTextWatermarkTemplate::TkxTextWatermarkTemplate() : Font(std::make_unique<graphics::TFont>()) {
    // A new template has an ANSI font, so by default its text goes out as bytes in a named
    // encoding.
    Font->SetCharset(graphics::ANSI_CHARSET);
}

TkxTextWatermarkTemplate::~TkxTextWatermarkTemplate() = default;

void TkxTextWatermarkTemplate::SetFont(const graphics::TFont& Value) {
    // The template keeps its own font object; Value's settings are assigned into it. The
    // const_cast is needed only because Assign takes a non-const pointer.
    Font->Assign(const_cast<graphics::TFont*>(&Value));
}

// Extra spacing per character (Tc) that makes the bytes, at font size Size, measure Width. Glyph
// widths are in thousandths of the size. Four bytes of width 500 at size 10 measure 20; for a
// Width of 24, D is 4, so each character gets 1. Empty text and differences under 0.0001 give 0.
double TkxTextWatermarkTemplate::JustifiedCharSpacing(const std::string& AnsiText, const TkxPDFFontInfo& Widths,
                                                      double Size, double Width) {
    const auto N = double(AnsiText.size());
    if (AnsiText.empty()) return 0;
    double Sum = 0;
    for (char C : AnsiText) Sum += Widths.GetWidth(uint8_t(C));
    const double D = Width - Sum * Size / 1000;
    if (std::fabs(D) < 0.0001) return 0;
    return D / N;
}

// Escapes for a PDF literal string. Backspace, tab, line feed, form feed and carriage return get
// their backslash forms. Parentheses and the backslash are escaped so the string's delimiters stay
// intact. Every other byte passes through unchanged.
std::string TkxTextWatermarkTemplate::EscapeStampChar(char C) {
    switch (C) {
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 12: return "\\f";
        case 13: return "\\r";
        case '(': return "\\(";
        case ')': return "\\)";
        case '\\': return "\\\\";
        default: return std::string(1, C);
    }
}

// Returns the body of one literal string; the caller adds the outer "(" and ") Tj". A line feed
// closes the string and moves down one leading with T*, so "ab\ncd" gives "ab)Tj T* (cd" and Lines
// {"ab", "cd"}. Lines always holds at least one entry.
std::string TkxTextWatermarkTemplate::EscapeStampText(const std::string& AnsiText, std::vector<std::string>& Lines) {
    std::string E;
    Lines.assign(1, std::string());
    for (char C : AnsiText) {
        if (C == 10) {
            // The string ends, the next line starts one leading lower.
            E += ")Tj T* (";
            Lines.emplace_back();
            continue;
        }
        E += EscapeStampChar(C);
        Lines.back().push_back(C);
    }
    return E;
}

// Moves the origin (X, Y) of a horizontal block of height H and width W, rotated counter-clockwise
// by Angle, so that the block sits as HorzAlign and VertAlign ask. Each angle range uses the
// corner of the rotated box that lies furthest out on that side.
void TkxTextWatermarkTemplate::PlaceRotatedBlock(double& X, double& Y, double H, double W) const {
    const double A = Angle;
    const double T = Rad(A), c = std::cos(T), s = std::sin(T);
    switch (EffectiveAlign(HorzAlign)) {
        case 0:
            if (A > 0 && A <= 90) {
                // Rotated by A, the top-left corner (0, H) lands at (-H·sin A, H·cos A). Shifting
                // right by H·sin A puts that corner on the left edge. At exactly 0 degrees no
                // shift is needed.
                X = X + H * s;
            } else if (A > 90 && A <= 180) {
                const double Phi = Rad(180 - A);
                const double D = std::tan(Phi) > 0 ? W - H / std::tan(Phi) : W;
                // Measured from the box's left edge, like every other case.
                X = X + std::cos(Phi) * D + (std::sin(Phi) > 0 ? H / std::sin(Phi) : 0);
            } else if (A > 180 && A <= 270) {
                X = X + W * std::fabs(std::cos(Rad(A - 180)));
            }
            break;
        // The centre of the rotated box lies half a diagonal from its origin, in direction A +
        // atan2(H, W). With A = 0, W = 100 and H = 20, X moves back by 50 and Y (below) by 10, so
        // the centre lands on the origin.
        case 1: X = X - (std::sqrt(W * W + H * H) / 2) * std::cos(T + std::atan2(H, W)); break;
        case 2:
            if (A >= 0 && A <= 90)
                X = X - W * std::fabs(c);
            else if (A > 180 && A < 270)
                X = X - H * std::fabs(std::cos(Rad(270 - A)));
            else if (A >= 270 && A <= 360)
                X = X - (H * std::cos(Rad(A - 270)) + W * c);
            break;
        case 3: X = X + H * std::cos(Rad(90 - A)); break;
    }
    // Vertical placement works the same way. At 0..90 degrees for the top case, the highest corner
    // (W, H) rises W·sin A + H·cos A above the origin, and Y drops by that much.
    switch (EffectiveAlign(VertAlign)) {
        case 0:
            if (A >= 0 && A <= 90)
                Y = Y - (H * c + W * s);
            else if (A > 90 && A <= 180)
                Y = Y - W * s;
            else if (A > 270 && A <= 360)
                Y = Y + H * std::sin(Rad(A - 270));
            break;
        case 1: Y = Y - (std::sqrt(W * W + H * H) / 2) * std::sin(T + std::atan2(H, W)); break;
        case 2:
            if (A >= 0 && A <= 90)
                Y = Y + H;
            else if (A > 90 && A <= 180)
                Y = Y + H * std::sin(Rad(A - 90));
            else if (A > 180 && A <= 270)
                Y = Y + W * std::sin(Rad(A - 180)) + H * std::cos(Rad(A - 180));
            else if (A > 270 && A <= 360)
                Y = Y + W * std::cos(Rad(A - 270));
            break;
        case 3: Y = Y - H * std::sin(Rad(90 - A)); break;
    }
}

// Placement for vertical text (TextDirection 1), where each character is stepped down along the
// rotated column. L is the column length (characters times font size) and E the height of the
// shown text. In the centred vertical case at 0 degrees, five characters at size 12 give L = 60,
// and Y rises by 30.
void TkxTextWatermarkTemplate::AlignRotatedLines(double& X, double& Y, double H, double L, double E) const {
    const double A = Angle;
    const double T = Rad(A), c = std::cos(T), s = std::sin(T);
    const uint8_t HA = EffectiveAlign(HorzAlign);
    switch (HA) {
        case 0:
            if (A >= 0 && A <= 90)
                X = X + H * s;
            else if (A > 90 && A <= 180)
                X = X + E;
            else if (A > 180 && A <= 270)
                X = X + L * std::cos(Rad(270 - A));
            else if (A > 270 && A <= 360)
                X = X + L * std::sin(Rad(360 - A));
            break;
        case 1:
            if (A >= 0 && A <= 90)
                X = X - (L / 2) * s;
            else if (A > 90 && A <= 180)
                X = X - (L / 2) * std::cos(Rad(A - 90));
            else if (A > 180 && A <= 270)
                X = X + (L / 2) * std::cos(Rad(270 - A));
            else if (A > 270 && A <= 360)
                X = X + (L / 2) * std::cos(Rad(A - 270));
            break;
        case 2:
            if (A > 0 && A <= 90)
                X = X - L * s;
            else if (A > 90 && A <= 180)
                X = X - L * std::cos(Rad(A - 90));
            else if (A > 180 && A <= 270)
                X = X + E * s;
            else if (A > 270 && A <= 360)
                X = X - E * c + H * s;
            // The right case at 0 degrees skips the branches above (A > 0), so at 0 (or 360) it
            // only shifts by E; within 0..90 the E shift comes on top of L·sin A.
            if ((A >= 0 && A < 90) || A == 360) X = X - E;
            break;
        case 3: X = X + H * std::cos(Rad(90 - A)); break;
    }
    switch (EffectiveAlign(VertAlign)) {
        case 0:
            if (A >= 0 && A <= 90)
                Y = Y - E;
            else if (A > 90 && A <= 180)
                Y = Y - L * std::sin(Rad(A - 90)) - H * s;
            else if (A > 180 && A <= 270)
                Y = Y - L * std::cos(Rad(A - 180));
            else if (A > 270 && A <= 360)
                Y = Y - E * c;
            break;
        case 1:
            if (A >= 0 && A <= 90)
                Y = Y + (L / 2) * c;
            else if (A > 90 && A <= 180)
                Y = Y - (L / 2) * std::sin(Rad(A - 90));
            else if (A > 180 && A <= 270)
                Y = Y - (L / 2) * std::sin(Rad(270 - A));
            else if (A > 270 && A <= 360)
                Y = Y + (L / 2) * std::sin(Rad(A - 270));
            break;
        case 2:
            if (A >= 0 && A <= 90)
                Y = Y + L * c;
            else if (A > 90 && A <= 180)
                Y = Y - E * c;
            else if (A > 180 && A <= 270)
                Y = Y + E;
            else if (A > 270 && A <= 360)
                Y = Y + L * std::sin(Rad(A - 270));
            break;
        case 3: Y = Y - H * std::sin(Rad(90 - A)); break;
    }
}

void TkxTextWatermarkTemplate::GenerateContent(const std::string& FontName, const std::string& GSName, double X,
                                               double Y, TkxMeasurementUnit /*Unit*/, std::string& Content) {
    // c and s fill the text matrix [c s -s c X Y], which turns the text counter-clockwise by
    // Angle. At 90 degrees the matrix is (0, 1, -1, 0), so the text runs up the page.
    const double Theta = Rad(Angle), c = std::cos(Theta), s = std::sin(Theta);
    // The font size H serves as the leading (TL), as the height of the block and as the
    // per-character step of the column length L.
    const int32_t Size = Font->GetSize();
    const double H = Size;

    TkxPDFFont PdfFont(*Font, 0, false, false);
    // The widths and the bytes follow the encoding the font resource declares.
    PdfFont.MeasureEncodingWidths(StampEncodingIndex(Encoding));
    const uint8_t Charset = Font->GetCharset();
    const bool Simple = IsSimpleCharset(Charset);
    const bool Standard = PdfFont.FontInfo->Kind == fkStandardFont;
    // Text is written as bytes when the charset is simple or the font is a standard one. Otherwise
    // it goes out as hex glyph codes, four hex digits per glyph, from the original Text.
    const bool AsBytes = Simple || Standard;
    const std::string Shown = AsBytes ? StampBytes(Text, PdfFont, Encoding) : std::string();
    // What the page shows (substitutes included): it is measured and
    // underlined, not the characters it stands for.
    const std::u16string Drawn = AsBytes ? StampBytesToText(Shown, PdfFont, Encoding) : Text;

    // The block is as wide as its widest line; a line feed is no character
    // that takes room.
    const std::vector<std::u16string> WideLines = SplitLines(Drawn);
    // Searches the lines of the drawn text for the widest one; its screen width W is the block
    // width used for placement.
    size_t Widest = 0;
    double W = 0;
    for (size_t K = 0; K < WideLines.size(); ++K) {
        const double LineW = TextWidthPoints(WideLines[K], *Font);
        if (LineW > W) {
            W = LineW;
            Widest = K;
        }
    }
    // Tc is computed from the widest line only, so that line's PDF width matches its screen width;
    // the other lines get the same spacing.
    const double Spacing =
        JustifiedCharSpacing(StampBytes(WideLines[Widest], PdfFont, Encoding), *PdfFont.FontInfo, H, W);
    const std::string SizeText = rtl::IntToStr(Size);
    const std::string FontColor = ColorToPDFRGB(Font->GetColor());

    // Everything is wrapped in q/Q so the colours, render mode and gs state end with the stamp. Tz
    // 100 and Tw 0 reset horizontal and word scaling, and TL equal to the size is the step that T*
    // uses.
    Content = "q";
    Content += CR;
    Content += "BT";
    Content += CR;
    Content += FloatToPDFTextF(Spacing, ffFixed, 18, 8) + " Tc 0 Tw 100 Tz " + SizeText + " TL ";
    Content += CR;
    Content += FontColor + " rg";
    Content += CR;
    Content += ColorToPDFRGB(OutlineColor) + " RG";
    Content += CR;
    Content += rtl::IntToStr(RenderMode) + " Tr";
    Content += CR;
    Content += FontName + " " + SizeText + " Tf";
    Content += CR;

    // E and L are needed only by the alignment of vertical text and by its underline and
    // strike-out steps.
    const double E = TextHeightPoints(Drawn, *Font);   // height of the shown text
    const double L = double(Drawn.size()) * H;
    // Any TextDirection other than 0 or 1 leaves the origin exactly as ComputeOrigin set it.
    if (TextDirection == 0)
        PlaceRotatedBlock(X, Y, H, W);
    else if (TextDirection == 1)
        AlignRotatedLines(X, Y, H, L, E);
    // Any coordinate below 0.1, negative ones included, is written as 0.
    if (X < 0.1) X = 0;
    if (Y < 0.1) Y = 0;
    Content += Fixed(c, 4) + " " + Fixed(s, 4) + " " + Fixed(-s, 4) + " " + Fixed(c, 4) + " " + Fixed(X, 3) + " " +
               Fixed(Y, 3) + " Tm";
    Content += CR;

    // The opacity state applies to whatever text follows, in every encoding.
    if (!GSName.empty()) {
        Content += " " + GSName + " gs ";
        Content += CR;
    }
    // Td is relative to the current line in the rotated text space, so "0 -h Td" always steps down
    // the rotated column, whatever the angle.
    const double h = E;
    const std::string Down = "0 " + FloatToPDFText(-h) + " Td";
    std::vector<std::string> Lines;   // unescaped lines, for the underline
    bool HasLines = false;
    if (AsBytes) {
        if (TextDirection == 1) {
            // One string per character: an escape is never cut in two.
            for (char Ch : Shown) {
                // Each byte becomes its own string with its own Tj, followed by a step down by h.
                Content += "(" + EscapeStampChar(Ch) + ") Tj";
                Content += CR;
                Content += Down;
                Content += CR;
            }
        } else {
            Content += "(" + EscapeStampText(Shown, Lines) + ") Tj";
            Content += CR;
            // Underlining per line needs the unescaped Lines. It is enabled only for a simple
            // charset, so a standard font with another charset gets no horizontal underline.
            HasLines = Simple;
        }
    } else {
        std::string Hex;
        PdfFont.TextToGlyphCodes(Text, Charset, Hex);
        if (TextDirection == 1) {
            // TextToGlyphCodes gives four hex digits per glyph; the loop takes whole groups, and a
            // trailing group shorter than four digits is not written.
            for (size_t I = 0; I + 4 <= Hex.size(); I += 4) {
                Content += "<" + Hex.substr(I, 4) + "> Tj";
                Content += CR;
                Content += Down;
                Content += CR;
            }
        } else {
            Content += "<" + Hex + "> Tj";
            Content += CR;
        }
    }
    Content += CR;
    // The underline and strike-out strokes are path operators, which are not allowed inside a text
    // object, so ET comes first.
    Content += "ET";
    Content += CR;

    const TkxPDFFontInfo& Info = *PdfFont.FontInfo;
    const uint8_t Style = Font->GetStyle();
    const bool Underline = (Style & graphics::fsUnderline) != 0;
    const bool StrikeOut = (Style & graphics::fsStrikeOut) != 0;
    if (Underline || StrikeOut) {
        // 360 degrees is treated as 0 so the underline takes the 0..90 branch. This changes the
        // template's Angle; PlaceStampOnPage sets it again for each page.
        if (Angle == 360) Angle = 0;
    }
    const double A = Angle;
    // P is the distance of the underline from the baseline and T its thickness, both taken from
    // the font info and used directly as distances on the page.
    const double P = std::fabs(double(Info.UnderlinePosition)), T = Info.UnderlineSize;
    double UX = X, UY = Y;   // start of the underline
    // The underline start moves from the text origin perpendicular to the baseline, with a
    // different formula for each quarter of the circle.
    if (A >= 0 && A <= 90) {
        UX = X + P * s;
        UY = Y - P - T + P * c;
    } else if (A > 90 && A < 180) {
        UX = X + T * std::cos(Rad(A - 90));
        UY = Y - P + T + P * std::sin(Rad(A - 90));
    } else if (A >= 180 && A <= 270) {
        UX = X - P * std::cos(Rad(270 - A));
        UY = Y + P - T + P * std::sin(Rad(270 - A));
    } else {
        UX = X - P * std::cos(Rad(A - 270));
        UY = Y - P * std::sin(Rad(A - 270));
    }
    // The pen sets the stroke width to the underline thickness and both colours to the text
    // colour, so B, which fills and strokes, paints a plain line.
    const std::string Pen = FloatToPDFText(T) + " w " + FontColor + " rg " + FontColor + " RG ";
    auto Stroke = [&](double X0, double Y0, double X1, double Y1) {
        Content += Fixed(X0, 3) + " " + Fixed(Y0, 3) + " m " + Fixed(X1, 3) + " " + Fixed(Y1, 3) + " l B";
        Content += CR;
    };
    // Width of one character on the screen, in points; vertical underline and strike-out strokes
    // are each this long.
    auto CharWidth = [&](char16_t Ch) { return TextWidthPoints(std::u16string(1, Ch), *Font); };

    if (Underline) {
        Content += Pen;
        if (TextDirection == 0) {
            if (HasLines) {
                for (size_t K = 0; K < Lines.size(); ++K) {
                    // Each line one leading (the font size) under the one before.
                    const double X0 = UX + double(K) * H * s, Y0 = UY - double(K) * H * c;
                    const double LineW = TextWidthPoints(StampBytesToText(Lines[K], PdfFont, Encoding), *Font);
                    Stroke(X0, Y0, X0 + LineW * c, Y0 + LineW * s);
                }
            }
        } else {
            // Starts one step h before the first character and steps before each one, so the first
            // stroke lies at (UX, UY). Spaces get no stroke but still take their step.
            double X0 = UX - h * s, Y0 = UY + h * c;
            for (char16_t Ch : Drawn) {
                X0 += h * s;
                Y0 -= h * c;
                const double w = CharWidth(Ch);
                if (Ch != u' ') Stroke(X0, Y0, X0 + w * c, Y0 + w * s);
            }
        }
    }
    if (StrikeOut) {
        if (TextDirection == 0) {
            const double SP = std::fabs(double(Info.StrikeoutPosition)), ST = Info.StrikeoutSize;
            const double X0 = X - (SP + ST) * s, Y0 = Y + (SP + ST) * c;
            // The horizontal strike-out spans the width of the first line only. It is offset
            // perpendicular to the baseline by the strike-out position plus its thickness.
            const double Across = TextWidthPoints(WideLines.front(), *Font);
            Content += Pen;
            Stroke(X0, Y0, X0 + Across * c, Y0 + Across * s);
        } else {
            double X0 = UX - h * s, Y0 = UY + h * c;
            Content += Pen;
            // The first strike-out lies h·(1 − 1/1.45), about 0.31·h, above the underline start;
            // with h = 10 at 0 degrees that is 3.1 above UY. Later characters step by h, as in the
            // underline.
            X0 += (h / 1.45) * s;
            Y0 -= (h / 1.45) * c;
            bool First = true;
            for (char16_t Ch : Drawn) {
                if (!First) {
                    X0 += h * s;
                    Y0 -= h * c;
                }
                First = false;
                const double w = CharWidth(Ch);
                if (Ch != u' ') Stroke(X0, Y0, X0 + w * c, Y0 + w * s);
            }
        }
    }
    Content += "Q";
    Content += CR;
    // The closing line feed separates this stream from whatever content the page's /Contents puts
    // after it.
    Content += '\n';
}

// ---------------------------------------------------------------------------
// Watermark processor

TkxWatermarkProcessor::TkxWatermarkProcessor(TkxCustomPDFDocument* Document_, TkxCustomWatermarkTemplate* Template_,
                                             TkxMeasurementUnit Unit_)
    : Document(Document_), Template(Template_), Unit(Unit_) {}

TkxWatermarkProcessor::~TkxWatermarkProcessor() = default;

// Box is the visible page box in points, with Top holding the lower Y and Bottom the upper, so the
// top alignment takes Y2. Alignment 3 takes the template's own X or Y, converted to points.
void TkxWatermarkProcessor::ComputeOrigin(const TkxFloatRect& Box, double& X, double& Y) const {
    const double X1 = Box.Left, Y1 = Box.Top, X2 = Box.Right, Y2 = Box.Bottom;
    // Centre and right / bottom are measured inside the box, wherever it starts.
    switch (EffectiveAlign(Template->HorzAlign)) {
        case 0: X = X1; break;
        case 1: X = X1 + (X2 - X1) / 2; break;
        case 2: X = X2; break;
        default: X = ToPoints(Unit, Template->X); break;
    }
    switch (EffectiveAlign(Template->VertAlign)) {
        case 0: Y = Y2; break;
        case 1: Y = Y1 + (Y2 - Y1) / 2; break;
        case 2: Y = Y1; break;
        default: {
            Y = ToPoints(Unit, Template->Y);
            // The page placement measured Y from the top itself unless the box
            // starts at 0, 0 in the document's unit; the same test decides here.
            const double PerUnit = ToPoints(Unit, 1);
            // Example: box 0, 0, 612, 792 and a Y of 72 points; Y1 rounds to 0 in the document's
            // unit, so Y becomes 792 − 72 = 720. A box starting at 0.4 points, measured in inches,
            // also rounds to 0.
            if (std::lround(X1 / PerUnit) == 0 && std::lround(Y1 / PerUnit) == 0) Y = (Y2 - Y1) - Y;
            break;
        }
    }
}

void TkxWatermarkProcessor::GetStreamText(const std::string& FontName, const std::string& GSName, double X, double Y,
                                          std::string& Content) {
    // The template decides the text; the processor only supplies the origin and the resource
    // names.
    Template->GenerateContent(FontName, GSName, X, Y, Unit, Content);
}

std::unique_ptr<TkxPDFIndirectObject> TkxWatermarkProcessor::AddContentStream(const std::string& FontName,
                                                                              const std::string& GSName,
                                                                              int32_t ObjectNumber,
                                                                              int32_t DocumentNumber,
                                                                              const TkxFloatRect& Box) {
    double X = 0, Y = 0;
    ComputeOrigin(Box, X, Y);
    std::string Content;
    GetStreamText(FontName, GSName, X, Y, Content);
    auto Data = std::make_unique<rtl::TMemoryStream>();
    if (!Content.empty()) Data->Write(Content.data(), int64_t(Content.size()));
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddInteger("/Length", int32_t(Data->GetSize()));
    auto Obj = TkxPDFIndirectObject::CreateCounted(
        DocumentNumber, ObjectNumber, 0, true, std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data)));
    StreamRefs.push_back(std::make_unique<TkxPDFIndirectReference>(DocumentNumber, ObjectNumber, 0));
    Boxes.push_back(std::make_unique<TkxPageRect>(Box.Left, Box.Top, Box.Right, Box.Bottom));
    return Obj;
}

// Throws EListError for an index outside the streams made so far. The processor owns the returned
// reference.
TkxPDFIndirectReference* TkxWatermarkProcessor::GetStreamReference(int32_t Index) const {
    if (Index < 0 || Index >= int32_t(StreamRefs.size()))
        throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    return StreamRefs[size_t(Index)].get();
}

// Index of the first recorded box whose four numbers equal Box's exactly, or −1 when Box is null
// or no box matches. Box must hold at least four items.
int32_t TkxWatermarkProcessor::FindPageBox(const TkxPDFArrayObject* Box) const {
    if (!Box) return -1;
    for (size_t I = 0; I < Boxes.size(); ++I) {
        const TkxPageRect& R = *Boxes[I];
        if (NumberValue(Box->GetItem(0)) == R.X1 && NumberValue(Box->GetItem(1)) == R.Y1 &&
            NumberValue(Box->GetItem(2)) == R.X2 && NumberValue(Box->GetItem(3)) == R.Y2)
            return int32_t(I);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Applying a template

namespace {

std::u16string NowText(const char* Format) {
    const std::time_t T = std::time(nullptr);
    std::tm Local{};
    localtime_r(&T, &Local);
    char Buffer[128];
    // strftime answers 0 when the text does not fit in the buffer, which gives an empty value.
    const size_t N = std::strftime(Buffer, sizeof Buffer, Format, &Local);
    return kernel::AnsiToWide(std::string(Buffer, N));
}

// Position (0-based) of Pattern in Text from From on, letters compared
// without regard to case; npos when none.
size_t FindText(const std::u16string& Text, const std::u16string& Pattern, size_t From) {
    // Both strings are uppercased so the comparison ignores case; a start beyond the end finds
    // nothing.
    const std::u16string U = rtl::UpperCase(Text), P = rtl::UpperCase(Pattern);
    return From > U.size() ? std::u16string::npos : U.find(P, From);
}

// Placeholders the handler resolves: every "<%Name%>" whose name is not
// empty and holds no further "<%". Each name found is asked for once per
// occurrence and replaced everywhere; the walk always moves forward, so it
// ends for any text and any answer.
void ResolveCustomPlaceholders(TkxCustomPDFDocument& Doc, std::u16string& Text, int32_t PageNo) {
    size_t Pos = 0;   // where the next search starts (0-based)
    while (Pos < Text.size()) {
        const size_t S = Text.find(u"<%", Pos);
        if (S == std::u16string::npos) return;
        const size_t E = Text.find(u"%>", S + 2);
        if (E == std::u16string::npos) return;
        // "<%%>" is skipped as it stands, and the search goes on after it.
        if (E == S + 2) {   // nothing between the marks
            Pos = E + 2;
            continue;
        }
        const size_t Inner = Text.find(u"<%", S + 2);
        // In "<%a<%b%>", the inner "<%" starts the next search, so only "<%b%>" is resolved.
        if (Inner != std::u16string::npos && Inner < E) {
            Pos = Inner;
            continue;
        }
        const std::u16string Name = Text.substr(S + 2, E - S - 2);
        std::u16string Value;
        // The handler is called once per name found. Its Value replaces every occurrence of that
        // mark from S on, whatever their case.
        Doc.OnCalcVariables(&Doc, Name, Value, PageNo);
        // Replace from S on; text before S was looked at already and the
        // value itself is never searched again.
        const std::u16string Mark = u"<%" + Name + u"%>";
        std::u16string Head = Text.substr(0, S), Tail = Text.substr(S);
        std::u16string Out;
        size_t From = 0;
        size_t Next = Value.size();
        bool FirstDone = false;
        for (;;) {
            const size_t At = FindText(Tail, Mark, From);
            if (At == std::u16string::npos) break;
            Out += Tail.substr(From, At - From);
            Out += Value;
            if (!FirstDone) {
                Next = Out.size();
                FirstDone = true;
            }
            From = At + Mark.size();
        }
        Out += Tail.substr(From);
        Text = Head + Out;
        // Example: "A<%x%>B<%X%>" with value "vv" becomes "AvvBvv". Pos is 1 + 2 = 3, which lies
        // past the first value, so a value containing "<%" is never resolved again.
        Pos = S + Next;
    }
}

// Restores what ApplyWatermark changes for each page, whatever way it ends.
struct TPlacementGuard {
    TkxCustomWatermarkTemplate* Template;
    double X, Y;
    // Only X and Y are restored. Angle is set from SavedAngle by PlaceStampOnPage for each page
    // and is left as the last page had it.
    ~TPlacementGuard() {
        Template->X = X;
        Template->Y = Y;
    }
};

TkxPDFObject* PageValue(TkxCustomPDFDocument& Doc, int32_t PageNo, const char* Key) {
    // PageNo is 1-based; the pages come from ParsePageRange.
    auto* Page = kxAs<TkxPDFDictObject>(Doc.State()->PageList[size_t(PageNo - 1)]->Value.get());
    if (!Page) throw EDocUnexpectedObjectError();
    return Page->FindValue(Key);
}

// The page's /Font resource dictionary, nil when it has none (or no usable one).
TkxPDFDictObject* PageFonts(TkxCustomPDFDocument& Doc, int32_t PageNo) {
    try {
        TkxPDFDictObject* Resources = Doc.GetDictionary(PageValue(Doc, PageNo, "/Resources"), false);
        if (!Resources) return nullptr;
        return Doc.GetDictionary(Resources->FindValue("/Font"), false);
    } catch (const EDocUnexpectedObjectError&) {
        return nullptr;
    }
}

void ApplyText(TkxCustomPDFDocument& Doc, TkxTextWatermarkTemplate& Template, const std::string& PageRange) {
    const int32_t Opacity = Template.Opacity;
    const bool NeedGS = Opacity != 100;
    // Empty text returns before any placeholder or page is touched.
    if (Template.Text.empty()) return;

    TkxPDFInfo* Info = Doc.GetInfo();
    std::u16string& Text = Template.Text;
    // These placeholders are the same for every page and are replaced once. The dates come from
    // the local clock at this call, and the info fields are empty when the document has no info.
    Text = ReplaceTextAll(Text, u"<%TotPage%>", kernel::AnsiToWide(rtl::IntToStr(Doc.GetPageCount())));
    Text = ReplaceTextAll(Text, u"<%ShortDate%>", NowText("%x"));
    Text = ReplaceTextAll(Text, u"<%ShortTime%>", NowText("%H:%M"));
    Text = ReplaceTextAll(Text, u"<%LongDate%>", NowText("%A, %B %d, %Y"));
    Text = ReplaceTextAll(Text, u"<%LongTime%>", NowText("%X"));
    Text = ReplaceTextAll(Text, u"<%Author%>", Info ? Info->GetAuthor() : std::u16string());
    Text = ReplaceTextAll(Text, u"<%Creator%>", Info ? Info->GetCreator() : std::u16string());
    Text = ReplaceTextAll(Text, u"<%Subject%>", Info ? Info->GetSubject() : std::u16string());
    Text = ReplaceTextAll(Text, u"<%Title%>", Info ? Info->GetTitle() : std::u16string());
    const std::u16string Saved = Text;

    // Integer division truncates toward zero, so 450 becomes 90, 720 becomes 0 and −450 becomes
    // −90; the sign of a negative angle is kept.
    if (Template.Angle / 360 != 0) Template.Angle -= (Template.Angle / 360) * 360;

    TkxWatermarkProcessor Processor(&Doc, &Template, Doc.GetMeasurementUnit());
    TkxPageNumbers Pages;
    Doc.ParsePageRange(PageRange, Doc.GetPageCount(), Pages);
    // The shared q and Q streams exist before any page is changed, and each overlay page then only
    // references them.
    if (Template.Overlay) Doc.EnsureSaveRestoreStreams();

    const int32_t SavedAngle = Template.Angle;
    // The guard's X and Y also serve as the saved placement for every page, because
    // PlaceStampOnPage overwrites the template's X and Y.
    TPlacementGuard Guard{&Template, Template.X, Template.Y};

    // Every page's text first: the stamp font (a subset, perhaps) must hold
    // the characters of all of them, not only those of the first page.
    std::vector<std::u16string> PageTexts;
    std::u16string AllText;
    PageTexts.reserve(Pages.size());
    for (int32_t P : Pages) {
        std::u16string T = ReplaceTextAll(Saved, u"<%PageNo%>", kernel::AnsiToWide(rtl::IntToStr(P)));
        if (Doc.OnCalcVariables) ResolveCustomPlaceholders(Doc, T, P);
        AllText += T;
        PageTexts.push_back(std::move(T));
    }

    // Characters the declared encoding cannot show are replaced in the
    // content (EncodeText); the user is told so once for the whole range.
    const graphics::TFont& StampFont = Template.GetFont();
    if (IsSimpleCharset(StampFont.GetCharset()) && !TkxPDFFont::IsSymbolFont(StampFont)) {
        std::string Bytes;
        // EncodeText answers the number of characters it had to replace; the whole range is
        // checked at once, so the user gets one warning.
        if (const int32_t Replaced = EncodeText(AllText, Template.Encoding, Bytes))
            Doc.DoWarning(rtl::Format(SStampCharactersReplaced, Replaced,
                                      kxEncodingNames[StampEncodingIndex(Template.Encoding)]));
    }

    TkxPDFObjectStore& Store = *Doc.State()->Store;
    std::unique_ptr<TkxPDFIndirectReference> FontRef, GSRef;
    std::string FontName, GSName;
    bool SharedMade = false;
    for (size_t I = 0; I < Pages.size(); ++I) {
        const int32_t P = Pages[I];
        TkxFloatRect Box;
        // Sets the template's angle and X and Y for this page, and gives the visible box in points
        // for ComputeOrigin.
        Doc.PlaceStampOnPage(&Template, P, SavedAngle, Guard.X, Guard.Y, Box);
        Text = PageTexts[I];

        // A font the page already has that describes the stamp font is used
        // as it is; any other page gets the stamp's own font.
        std::string ExistingName;
        Doc.FindFontResourceName(PageFonts(Doc, P), Template.GetFont(), ExistingName, Template.Encoding);
        // The first page that needs the stamp's own font creates it from AllText, so the font
        // holds the characters of every page. Later pages that need it add one use to the same
        // object.
        if (ExistingName.empty() && !FontRef) {
            FontName = NewFontResourceName();
            FontRef = Doc.AddFontResource(Template.GetFont(), FontName, AllText, Template.Encoding,
                                          Template.FontEmbedding);
        } else if (ExistingName.empty()) {
            if (TkxPDFIndirectObject* F = Store.FindByReference(FontRef.get())) F->AddUse();
        }
        // One graphics state serves the whole range. GSName stays empty for an opaque stamp, and
        // GenerateContent then writes no gs operator.
        if (!SharedMade) {
            SharedMade = true;
            if (NeedGS) GSName = NewGStateResourceName();
            GSRef = Doc.AddExtGState(Opacity, Opacity);
        }
        const std::u16string WideGS = kernel::AnsiToWide(GSName);
        Doc.AddPageExtGState(P - 1, WideGS, GSRef.get());

        const std::string& UsedFont = ExistingName.empty() ? FontName : ExistingName;
        // The stream takes the next free object number; Store.Add keeps it and answers the stored
        // object.
        TkxPDFIndirectObject* Stream = Store.Add(
            Processor.AddContentStream(UsedFont, GSName, Store.NextObjectNumber(), Doc.GetDocumentNumber(), Box));
        std::unique_ptr<TkxPDFIndirectReference> StampRef = MakeReference(Stream);

        TkxPDFDictObject* Resources = Doc.EnsurePageResources(P - 1);
        // An existing font is already in the page's resources, so only the stamp's own font is
        // registered here.
        if (ExistingName.empty()) Doc.AddPageResource(Resources, "/Font", FontRef.get(), FontName);
        // An overlay is appended after the page's content, wrapped by the shared q/Q streams;
        // otherwise it is put in front of the content.
        Doc.AddToPageContents(P - 1, PageValue(Doc, P, "/Contents"), StampRef.get(), Template.Overlay);
    }
}

// Shapes go over the page's content, each in its own q/Q; a page's /Contents
// becomes (or stays) a flat array of stream references.
void ApplyShape(TkxCustomPDFDocument& Doc, const TkxShapeTemplate& Shape, const std::string& PageRange) {
    TkxPageNumbers Pages;
    Doc.ParsePageRange(PageRange, Doc.GetPageCount(), Pages);
    const auto* Filled = dynamic_cast<const TkxFilledShapeTemplate*>(&Shape);
    const double Stroke = Shape.LineOpacity;
    // Opacities are percentages; a shape without a fill counts its fill as opaque.
    const double Fill = Filled ? Filled->FillOpacity : 100;
    std::string GSName;
    if (Stroke != 100 || Fill != 100) GSName = NewGStateResourceName();
    // One graphics state is shared by every page of the range.
    std::unique_ptr<TkxPDFIndirectReference> GSRef = Doc.AddExtGState(Stroke, Fill);
    const std::u16string WideGS = kernel::AnsiToWide(GSName);
    TkxPDFObjectStore& Store = *Doc.State()->Store;
    for (int32_t P : Pages) {
        Doc.AddPageExtGState(P - 1, WideGS, GSRef.get());
        std::string Content;
        // Content is empty for an unknown shape class or a polygon out of range, and a stream of
        // length 0 is still added.
        Doc.DrawShapeContent(&Shape, P, WideGS, Content);
        auto Data = std::make_unique<rtl::TMemoryStream>();
        if (!Content.empty()) Data->Write(Content.data(), int64_t(Content.size()));
        auto Dict = std::make_unique<TkxPDFDictObject>();
        Dict->AddInteger("/Length", int32_t(Content.size()));
        TkxPDFIndirectObject* Stream = Store.Add(TkxPDFIndirectObject::CreateCounted(
            Doc.GetDocumentNumber(), Store.NextObjectNumber(), 0, true,
            std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data))));
        std::unique_ptr<TkxPDFIndirectReference> Ref = MakeReference(Stream);

        auto* Page = kxAs<TkxPDFDictObject>(Doc.State()->PageList[size_t(P - 1)]->Value.get());
        if (!Page) throw EDocUnexpectedObjectError();
        TkxPDFObject* Contents = Page->FindValue("/Contents");
        if (!Contents || Contents->IsNull()) {
            Page->SetValue("/Contents", Ref->Clone());
            continue;
        }
        // Appended last, so the shape is drawn over everything the page already shows.
        if (auto* Items = kxAs<TkxPDFArrayObject>(Contents)) {
            Items->Add(Ref->Clone());
            continue;
        }
        auto* OldRef = kxAs<TkxPDFIndirectReference>(Contents);
        // Anything other than null, an array or a reference throws, naming the 1-based page.
        if (!OldRef) throw EUnexpectedError(rtl::Format(SUnexpectedContentObject, P));
        TkxPDFIndirectObject* Target = Store.FindByReference(OldRef);
        if (Target) {
            // A /Contents array held in its own object grows in place; it is
            // never nested inside another array.
            if (auto* Items = kxAs<TkxPDFArrayObject>(Target->Value.get())) {
                Items->Add(Ref->Clone());
                continue;
            }
        }
        // A reference to an object that does not exist is replaced by the shape's stream.
        if (!Target) {
            Page->SetValue("/Contents", Ref->Clone());
            continue;
        }
        // A single content stream becomes a two-item array: the old stream, then the shape.
        auto Items = std::make_unique<TkxPDFArrayObject>();
        Items->Add(OldRef->Clone());
        Items->Add(Ref->Clone());
        Page->SetValue("/Contents", std::move(Items));
    }
}

}  // namespace

void TkxCustomPDFDocument::ApplyWatermark(TkxWatermarkTemplate* Template, const std::string& PageRange) {
    // Text templates are tried first, then shapes; each path parses the page range itself.
    if (auto* Text = dynamic_cast<TkxTextWatermarkTemplate*>(Template)) {
        ApplyText(*this, *Text, PageRange);
        return;
    }
    if (auto* Shape = dynamic_cast<TkxShapeTemplate*>(Template)) {
        ApplyShape(*this, *Shape, PageRange);
        return;
    }
    // Any other kind of template draws nothing.
}

}  // namespace kx
