// Shared routines of the document component: number and colour text for PDF
// content, text measuring, searching and replacing, hexadecimal and octal text,
// PDF literal-string escaping, unit conversions, font character sets and the
// usual way of freeing owned objects.
//
// Every number written into PDF text uses "." as decimal separator and never
// an exponent (PDF has none), whatever the process locale: conversions go
// through std::to_chars / std::from_chars, which do not look at the locale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fonts/FontServices.h"
#include "platform/graphics/Graphics.h"

namespace kx {

// Unit set-up and tear-down, called by the program's start-up and shutdown.
// Number conversion is locale-independent and needs no process-wide lock.
void InitializekxUtils();
void FinalizekxUtils();

using TkxByteArray = std::vector<uint8_t>;

// Four doubles holding MakeFloatRect's arguments in argument order.
struct TkxFloatRect {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
};

// ---------------------------------------------------------------------------
// Numbers and colours

// General format: at most 15 significant digits, no trailing zeros, no
// exponent. Values too small for the decimals PDF text carries become 0;
// large values are written out in full fixed notation. NaN and infinities
// (which PDF cannot express) become 0.
std::string FloatToPDFText(double value);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Formatted conversion: the value rounded to `precision` significant digits.
// ffFixed, ffNumber and ffCurrency write exactly `digits` decimals (no group
// separators, no currency sign: PDF text has neither); ffGeneral and
// ffExponent write the general form of FloatToPDFText with `precision` digits
// (PDF has no exponent). Never an exponent.
std::string FloatToPDFTextF(double value, TFloatFormat format, int32_t precision, int32_t digits);

// The value of a decimal text written with "." (blanks around it allowed).
// Raises rtl::EConvertError "'%s' is not a valid floating point value".
double PDFTextToFloat(const std::string& text);

// "r g b", each channel / 255 with four decimals; system colours resolved.
std::string ColorToPDFRGB(graphics::TColor color);
// A system colour (high byte 0xFF) becomes its RGB value.
void ResolveSysColor(graphics::TColor& color);

double DegToRad(double x);
double PixelsToPoints(double x);   // x / ScreenPixelsPerInch * 72
double PointsToPixels(double x);   // x * ScreenPixelsPerPoint

TkxFloatRect MakeFloatRect(double a, double b, double c, double d);
inline int32_t IfThenInt(bool flag, int32_t a, int32_t b) { return flag ? a : b; }
inline int64_t IfThenInt64(bool flag, int64_t a, int64_t b) { return flag ? a : b; }
// True when the whole text converts to a signed 32-bit integer.
bool TryStrToInt32(const std::string& text, int32_t& value);

// ---------------------------------------------------------------------------
// Text

// Width and height in pixels of the text in the font on the screen. The byte
// form reads system-code-page text. 0 x 0 when no font can be selected.
void GetTextExtent(const std::string& text, const graphics::TFont& font, fonts::TextSize& size);
void GetTextExtent(const std::u16string& text, const graphics::TFont& font, fonts::TextSize& size);

// Character-counted parts of a system-code-page byte string (counted on its
// wide form). WideMidStr's start is 1-based.
std::string WideLeftStr(const std::string& s, int32_t n);
std::string WideRightStr(const std::string& s, int32_t n);
std::string WideMidStr(const std::string& s, int32_t start, int32_t count);

// Search options of SearchBuf (bits).
constexpr uint8_t soDown = 1;
constexpr uint8_t soMatchCase = 2;
constexpr uint8_t soWholeWord = 4;

// The first match of searchText in buf (forward from selStart + selLength, or
// backward from selStart - length(searchText)), nullptr when none.
const char* SearchBuf(const char* buf, int64_t bufLen, int64_t selStart, int64_t selLength,
                      const std::string& searchText, uint8_t options);

// Every occurrence of oldPattern replaced by newPattern, letters compared
// without regard to case.
std::u16string ReplaceTextAll(const std::u16string& s, const std::u16string& oldPattern,
                              const std::u16string& newPattern);

// Adds to `list` each character set (0, 2, 77, 128, ... 255) in which the
// installed family faceName is available and that the list does not hold yet.
void GetFontCharsets(const std::string& faceName, std::vector<int32_t>& list);

// ---------------------------------------------------------------------------
// Hexadecimal and octal text

std::string StrToHexText(const std::string& s);             // upper-case digit pairs
void BytesToHexChars(const uint8_t* data, char* buffer, int32_t n);  // 2 * n chars
bool IsHexText(const std::string& s);                        // true for empty text
// The value of one or two hexadecimal digits; false (b = 0) when the text is
// empty, longer than two characters or not hexadecimal.
bool HexPairToByte(const std::string& text, uint8_t& b);
// The bytes of a hexadecimal text: digit pairs, every other character
// skipped; a lone last digit counts as followed by 0.
std::string HexTextToString(std::string_view text);
void HexTextToBytes(const std::string& text, TkxByteArray& bytes);
bool IsOctalText(const std::string& s);                      // true for empty text
// The value of an octal text modulo 256; false (b = 0) when not octal text.
bool OctalTextToByte(const std::string& text, uint8_t& b);

// ---------------------------------------------------------------------------
// PDF literal strings

// The text to write between "(" and ")": backspace, LF, form feed, CR, TAB,
// parentheses and backslash escaped; every other byte stands for itself.
std::string EscapePDFLiteral(const std::string& s);
// The bytes a literal string's content stands for: the escapes of
// ISO 32000-1 7.3.4.2 resolved (octal of one to three digits), a backslash
// before a line end dropped with the line end, before any other character
// dropped alone; a line end without a backslash (CR, LF or CR LF) read as LF.
std::string UnescapePDFLiteral(const std::string& s);
// The same decoding into buffer[0..high]; never writes past buffer[high].
// A high of -1 leaves everything untouched. Answers the bytes written.
int32_t UnescapePDFLiteralToBuffer(const std::string& s, uint8_t* buffer, int32_t high);

// ---------------------------------------------------------------------------
// Lifetime: takes the object out of the variable, clears the variable, then
// frees the object (so that a destructor that looks at the variable sees it
// cleared).

template <class T>
void FreeObjectAndNil(std::unique_ptr<T>& obj) {
    std::unique_ptr<T> taken = std::move(obj);
    taken.reset();
}

template <class T>
void FreeObjectAndNil(T*& obj) {
    T* taken = obj;
    obj = nullptr;
    delete taken;
}

}  // namespace kx
