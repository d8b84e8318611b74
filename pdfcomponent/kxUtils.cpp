#include "kxUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "kxConsts.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

void InitializekxUtils() {}
void FinalizekxUtils() {}

// ---------------------------------------------------------------------------
// Numbers

namespace {

// Decimals that number text carries at the most. General-format text of a
// value of 0.00001 and more with 15 significant digits needs up to 20; below
// that a value is written rounded to 20 decimals (so 1e-25 becomes 0) instead
// of in exponent form, which PDF number syntax does not have.
constexpr int kMaxTextDecimals = 20;

// The significant digits of |value| rounded to `significant` digits, and the
// position of the decimal point: |value| = 0.D1D2...Dn x 10^point.
struct TDecimalDigits {
    std::string Digits;
    int Point = 0;
};

TDecimalDigits SignificantDigits(double value, int significant) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, significant - 1);
    const std::string text(buffer, result.ptr);
    const size_t e = text.find('e');
    TDecimalDigits d;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') d.Digits.push_back(text[i]);
    int exponent = 0;
    const char* expBegin = text.data() + e + 1;
    if (*expBegin == '+') ++expBegin;
    std::from_chars(expBegin, text.data() + text.size(), exponent);
    d.Point = exponent + 1;
    return d;
}

// Fixed-point text of the digits with exactly `decimals` decimals.
std::string RenderFixed(const TDecimalDigits& d, int decimals) {
    const int n = static_cast<int>(d.Digits.size());
    std::string out;
    if (d.Point <= 0) {
        out = "0";
    } else {
        for (int i = 0; i < d.Point; ++i) out.push_back(i < n ? d.Digits[static_cast<size_t>(i)] : '0');
    }
    if (decimals > 0) {
        out.push_back('.');
        for (int i = 0; i < decimals; ++i) {
            const int j = d.Point + i;
            out.push_back(j >= 0 && j < n ? d.Digits[static_cast<size_t>(j)] : '0');
        }
    }
    return out;
}

std::string FixedByDecimals(double value, int decimals) {
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

void StripTrailingZeros(std::string& s) {
    if (s.find('.') == std::string::npos) return;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
}

// "-" only in front of a text that is not all zeros (no "-0").
std::string WithSign(bool negative, std::string magnitude) {
    const bool zero = magnitude.find_first_not_of("0.") == std::string::npos;
    return negative && !zero ? "-" + magnitude : magnitude;
}

std::string GeneralText(double value, int precision) {
    if (!std::isfinite(value) || value == 0) return "0";
    precision = std::clamp(precision, 1, 18);
    TDecimalDigits d = SignificantDigits(value, precision);
    while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
    const int decimals = std::max(0, static_cast<int>(d.Digits.size()) - d.Point);
    std::string text;
    if (decimals > kMaxTextDecimals) {
        text = FixedByDecimals(value, kMaxTextDecimals);
        StripTrailingZeros(text);
    } else {
        text = RenderFixed(d, decimals);
    }
    return WithSign(value < 0, text);
}

}  // namespace

std::string FloatToPDFText(double value) { return GeneralText(value, 15); }

std::string FloatToPDFTextF(double value, TFloatFormat format, int32_t precision, int32_t digits) {
    if (format == ffGeneral || format == ffExponent) return GeneralText(value, precision);
    precision = std::clamp(precision, 1, 18);
    digits = std::clamp(digits, 0, 18);
    if (!std::isfinite(value)) value = 0;
    if (value == 0) return RenderFixed(TDecimalDigits{"0", 1}, digits);
    const TDecimalDigits d = SignificantDigits(value, precision);
    // When the decimals asked for reach beyond the significant digits the
    // precision allows, the precision decides; otherwise one rounding at the
    // last decimal (done by to_chars on the exact binary value) decides.
    std::string text = d.Point + digits >= precision ? RenderFixed(d, digits) : FixedByDecimals(value, digits);
    return WithSign(value < 0, text);
}

double PDFTextToFloat(const std::string& text) {
    const std::string trimmed = rtl::Trim(text);
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    if (begin != end && *begin == '+') ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        throw rtl::EConvertError(rtl::Format("'%s' is not a valid floating point value", text.c_str()));
    return value;
}

std::string ColorToPDFRGB(graphics::TColor color) {
    ResolveSysColor(color);
    const uint8_t channels[3] = {graphics::GetRValue(color), graphics::GetGValue(color), graphics::GetBValue(color)};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out.push_back(' ');
        out += FixedByDecimals(channels[i] / 255.0, 4);
    }
    return out;
}

void ResolveSysColor(graphics::TColor& color) {
    if (graphics::IsSystemColor(color)) color = graphics::ColorToRGB(color);
}

double DegToRad(double x) { return x * std::numbers::pi / 180.0; }

double PixelsToPoints(double x) { return x / ScreenPixelsPerInch * 72.0; }

double PointsToPixels(double x) { return x * ScreenPixelsPerPoint; }

TkxFloatRect MakeFloatRect(double a, double b, double c, double d) { return TkxFloatRect{a, b, c, d}; }

bool TryStrToInt32(const std::string& text, int32_t& value) { return rtl::TryStrToInt(text, value); }

// ---------------------------------------------------------------------------
// Text

namespace {

std::unique_ptr<fonts::SelectedFont> SelectScreenFont(const graphics::TFont& font) {
    fonts::FontRequest request;
    request.faceName = font.GetName();
    request.height = font.GetHeight();
    request.weight = (font.GetStyle() & graphics::fsBold) ? fonts::kWeightBold : fonts::kWeightNormal;
    request.italic = (font.GetStyle() & graphics::fsItalic) != 0;
    request.charset = font.GetCharset();
    return fonts::SelectFont(request);
}

}  // namespace

void GetTextExtent(const std::string& text, const graphics::TFont& font, fonts::TextSize& size) {
    size = fonts::TextSize{};
    if (auto selected = SelectScreenFont(font)) size = selected->TextExtent(text);
}

void GetTextExtent(const std::u16string& text, const graphics::TFont& font, fonts::TextSize& size) {
    size = fonts::TextSize{};
    if (auto selected = SelectScreenFont(font)) size = selected->TextExtent(text);
}

std::string WideLeftStr(const std::string& s, int32_t n) {
    const std::u16string wide = kernel::AnsiToWide(s);
    if (n <= 0) return {};
    return kernel::WideToAnsi(wide.substr(0, static_cast<size_t>(n)));
}

std::string WideRightStr(const std::string& s, int32_t n) {
    const std::u16string wide = kernel::AnsiToWide(s);
    if (n <= 0) return {};
    const size_t count = std::min(wide.size(), static_cast<size_t>(n));
    return kernel::WideToAnsi(wide.substr(wide.size() - count));
}

std::string WideMidStr(const std::string& s, int32_t start, int32_t count) {
    const std::u16string wide = kernel::AnsiToWide(s);
    if (count <= 0) return {};
    if (start < 1) start = 1;
    if (static_cast<size_t>(start) > wide.size()) return {};
    return kernel::WideToAnsi(wide.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

namespace {

// Upper case of a system-code-page (Windows-1252) byte.
uint8_t AnsiUpper(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // s caron
        case 0x9C: return 0x8C;  // oe
        case 0x9E: return 0x8E;  // z caron
        case 0xFF: return 0x9F;  // y diaeresis
        default: return c;
    }
}

// Upper case of a UTF-16 unit for the characters of the system code page.
char16_t WideAnsiUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    switch (c) {
        case 0x0161: return 0x0160;
        case 0x0153: return 0x0152;
        case 0x017E: return 0x017D;
        case 0x00FF: return 0x0178;
        default: return c;
    }
}

bool IsWordDelimiter(uint8_t c) {
    return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

}  // namespace

const char* SearchBuf(const char* buf, int64_t bufLen, int64_t selStart, int64_t selLength,
                      const std::string& searchText, uint8_t options) {
    if (!buf || bufLen <= 0 || searchText.empty()) return nullptr;
    const bool down = (options & soDown) != 0;
    const bool matchCase = (options & soMatchCase) != 0;
    const bool wholeWord = (options & soWholeWord) != 0;
    const int64_t len = static_cast<int64_t>(searchText.size());

    std::string pattern = searchText;
    if (!matchCase)
        for (char& c : pattern) c = static_cast<char>(AnsiUpper(static_cast<uint8_t>(c)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
    auto at = [&](int64_t i) { return matchCase ? bytes[i] : AnsiUpper(bytes[i]); };
    auto matchesAt = [&](int64_t pos) {
        for (int64_t i = 0; i < len; ++i)
            if (at(pos + i) != static_cast<uint8_t>(pattern[static_cast<size_t>(i)])) return false;
        return true;
    };

    // Positions tried run from `start` to `last` (inclusive) in the search's
    // direction; each leaves room for the whole search text.
    int64_t start, last;
    if (down) {
        start = selStart + selLength;
        const int64_t count = bufLen - start - len + 1;
        if (count <= 0) return nullptr;
        last = start + count - 1;
    } else {
        start = selStart - len;
        last = 0;
    }
    if (start < 0 || start > bufLen - len) return nullptr;

    int64_t pos = start;
    int64_t tried = -1;   // the last position compared
    while (down ? pos <= last : pos >= last) {
        if (wholeWord && tried >= 0) {
            if (down) {
                while (pos < last && !IsWordDelimiter(bytes[pos])) ++pos;
                while (pos < last && IsWordDelimiter(bytes[pos])) ++pos;
                if (IsWordDelimiter(bytes[pos])) return nullptr;
            } else {
                while (pos > 0 && IsWordDelimiter(bytes[pos])) --pos;
                while (pos > 0 && !IsWordDelimiter(bytes[pos])) --pos;
                if (IsWordDelimiter(bytes[pos])) ++pos;   // onto the word's first byte
                if (pos >= tried) return nullptr;         // no earlier word left
            }
        }
        tried = pos;
        if (matchesAt(pos)) {
            const int64_t after = pos + len;
            if (!wholeWord || pos == last || after >= bufLen || IsWordDelimiter(bytes[after])) return buf + pos;
        }
        pos += down ? 1 : -1;
    }
    return nullptr;
}

std::u16string ReplaceTextAll(const std::u16string& s, const std::u16string& oldPattern,
                              const std::u16string& newPattern) {
    if (oldPattern.empty()) return s;
    auto upper = [](std::u16string t) {
        for (char16_t& c : t) c = WideAnsiUpper(c);
        return t;
    };
    const std::u16string upperOld = upper(oldPattern);
    std::u16string rest = s;
    std::u16string result;
    for (;;) {
        const size_t found = upper(rest).find(upperOld);
        if (found == std::u16string::npos) break;
        result += rest.substr(0, found);
        result += newPattern;
        rest.erase(0, found + oldPattern.size());
    }
    return result + rest;
}

void GetFontCharsets(const std::string& faceName, std::vector<int32_t>& list) {
    // The face-name field of a font description holds 31 characters.
    static constexpr uint8_t kKnownCharsets[] = {0,   2,   77,  128, 129, 130, 134, 136, 161,
                                                 162, 163, 177, 178, 186, 204, 222, 238, 255};
    for (uint8_t charset : fonts::FontFamilyCharsets(faceName.substr(0, 31))) {
        if (std::find(std::begin(kKnownCharsets), std::end(kKnownCharsets), charset) == std::end(kKnownCharsets))
            continue;
        if (std::find(list.begin(), list.end(), charset) == list.end()) list.push_back(charset);
    }
}

// ---------------------------------------------------------------------------
// Hexadecimal and octal text

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string StrToHexText(const std::string& s) {
    std::string out(s.size() * 2, '0');
    BytesToHexChars(reinterpret_cast<const uint8_t*>(s.data()), out.data(), static_cast<int32_t>(s.size()));
    return out;
}

void BytesToHexChars(const uint8_t* data, char* buffer, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        buffer[2 * i] = kHexDigits[data[i] >> 4];
        buffer[2 * i + 1] = kHexDigits[data[i] & 0x0F];
    }
}

bool IsHexText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return HexValue(c) >= 0; });
}

bool HexPairToByte(const std::string& text, uint8_t& b) {
    b = 0;
    if (text.empty() || text.size() > 2 || !IsHexText(text)) return false;
    int value = 0;
    for (char c : text) value = value * 16 + HexValue(c);
    b = static_cast<uint8_t>(value);
    return true;
}

std::string HexTextToString(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2 + 1);
    int high = -1;
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    // A lone last digit counts as followed by 0 (the rule for hexadecimal strings).
    if (high >= 0) out.push_back(static_cast<char>(high << 4));
    return out;
}

void HexTextToBytes(const std::string& text, TkxByteArray& bytes) {
    const std::string s = HexTextToString(text);
    bytes.assign(s.begin(), s.end());
}

bool IsOctalText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '7'; });
}

bool OctalTextToByte(const std::string& text, uint8_t& b) {
    b = 0;
    if (!IsOctalText(text)) return false;
    unsigned value = 0;
    for (char c : text) value = (value * 8 + static_cast<unsigned>(c - '0')) & 0xFF;
    b = static_cast<uint8_t>(value);
    return true;
}

// ---------------------------------------------------------------------------
// PDF literal strings

std::string EscapePDFLiteral(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8 + 2);
    for (char c : s) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            // TAB is data like any other byte (binary, UTF-16 or encrypted
            // strings hold 09): it is escaped, never expanded into blanks.
            case '\t': out += "\\t"; break;
            case '(': out += "\\("; break;
            case ')': out += "\\)"; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

namespace {

// Decodes the content of a literal string, handing each byte to `put` until
// it answers false.
template <class Put>
void DecodeLiteral(const std::string& s, Put put) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        char c = s[i++];
        // A line end written as it is (CR, LF or CR LF) reads as one LF,
        // whatever the writer's convention (ISO 32000-1, 7.3.4.2). In an
        // encrypted file this holds for the bytes as written, before they are
        // decrypted, as qpdf reads them.
        if (c == '\r') {
            if (i < n && s[i] == '\n') ++i;
            if (!put('\n')) return;
            continue;
        }
        if (c != '\\' || i >= n) {
            if (!put(c)) return;
            continue;
        }
        const char e = s[i];
        // A backslash at the end of a line continues the string on the next
        // line: the backslash and the line end (CR, LF or CR LF) stand for
        // nothing.
        if (e == '\r' || e == '\n') {
            ++i;
            if (e == '\r' && i < n && s[i] == '\n') ++i;
            continue;
        }
        char decoded;
        switch (e) {
            case '(': decoded = '('; break;
            case ')': decoded = ')'; break;
            case '\\': decoded = '\\'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = 0;
                    for (int k = 0; k < 3 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) value = value * 8 + (s[i++] - '0');
                    if (!put(static_cast<char>(value & 0xFF))) return;
                    continue;
                }
                // A backslash before any other character is ignored
                // (ISO 32000-1, 7.3.4.2): backslash and "8" read as "8".
                decoded = e;
                break;
        }
        ++i;
        if (!put(decoded)) return;
    }
}

}  // namespace

std::string UnescapePDFLiteral(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    DecodeLiteral(s, [&](char c) {
        out.push_back(c);
        return true;
    });
    return out;
}

int32_t UnescapePDFLiteralToBuffer(const std::string& s, uint8_t* buffer, int32_t high) {
    if (!buffer || high < 0) return 0;
    int32_t written = 0;
    DecodeLiteral(s, [&](char c) {
        if (written > high) return false;
        buffer[written++] = static_cast<uint8_t>(c);
        return written <= high;
    });
    return written;
}

}  // namespace kx
