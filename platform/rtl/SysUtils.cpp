/*
 * Provides the runtime's shared helpers: exception messages, printf-style formatting, integer
 * parsing and printing, ASCII-only case handling and trimming, file name splitting on '/',
 * UTF-8/UTF-16 conversion, day-count dates and a seeded random generator. Formatting switches the
 * calling thread to a C locale that is created once, so output does not depend on the user's
 * locale. The wide/narrow converters carry undecodable bytes through as escape code units.
 * StrToInt and EncodeDate-style functions wrap their Try variants and raise EConvertError when
 * those fail. Every random function reads and advances the one global seed, so call order fixes
 * the sequence.
 */
#include "platform/rtl/SysUtils.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <locale.h>

namespace rtl {

// ---------------------------------------------------------------------------
// Exceptions

Exception::Exception() = default;
Exception::Exception(std::string message) : FMessage(std::move(message)) {}
// A null C string becomes an empty message instead of being passed to the std::string constructor.
Exception::Exception(const char* message) : FMessage(message ? message : "") {}
// Wide messages are stored as UTF-8; WideMessage converts back, and escaped invalid bytes survive
// both trips.
Exception::Exception(const std::u16string& message) : FMessage(WideToUtf8(message)) {}
Exception::~Exception() = default;

std::u16string Exception::WideMessage() const { return Utf8ToWide(FMessage); }
void Exception::SetMessage(std::string message) { FMessage = std::move(message); }
void Exception::SetMessage(const std::u16string& message) { FMessage = WideToUtf8(message); }
// The pointer refers to FMessage's buffer, so it stays valid only until SetMessage or destruction.
const char* Exception::what() const noexcept { return FMessage.c_str(); }

EReadError::EReadError() : EStreamError("Stream read error") {}
EWriteError::EWriteError() : EStreamError("Stream write error") {}
EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}
EAbort::EAbort() : Exception("Operation aborted") {}

void Abort() { throw EAbort(); }

// ---------------------------------------------------------------------------
// Format

namespace {

// The function-local static is initialised once even with several threads; if newlocale fails it
// holds 0 and TCLocaleScope then changes nothing.
locale_t CLocale() {
    // Created once and kept for the life of the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the calling thread to the C locale for the life of the object.
class TCLocaleScope {
public:
    // uselocale answers the thread's previous locale, which the destructor restores; FOld stays 0
    // when no C locale exists, so nothing is restored.
    TCLocaleScope() : FOld(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
    ~TCLocaleScope() {
        if (FOld) uselocale(FOld);
    }

private:
    locale_t FOld;
};

}  // namespace

// Formats in the C locale, so "%.2f" always uses '.' as the decimal point. A first pass into a
// 256-byte stack buffer covers short results; vsnprintf answers the full length without the NUL,
// so a 300-character result gives n = 300, a 301-byte string is formatted again, and the resize
// drops the terminator.
std::string FormatV(const char* fmt, va_list args) {
    if (!fmt) return std::string();
    TCLocaleScope scope;
    char small[256];
    va_list copy;
    // A va_list consumed by vsnprintf cannot be reused, so each pass works on its own copy and the
    // caller's args stay untouched for its va_end.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A negative answer means an encoding error; the result is then empty.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string result(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(result.data(), result.size(), fmt, copy);
    va_end(copy);
    result.resize(static_cast<size_t>(n));
    return result;
}

// A null fmt yields an empty string through FormatV.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string result = FormatV(fmt, args);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------
// Integers <-> text

namespace {

// -1 marks a non-hex character so ParseInteger rejects the whole text.
int HexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Parses [sign] (decimal | "$" hex | "0x" hex). Decimal values must lie in
// [minValue, maxValue]; hex values may use the full unsigned width and wrap
// into the signed type, as the classic runtime allows ("$FFFFFFFF" = -1).
template <class Str>
bool ParseInteger(const Str& s, int64_t minValue, int64_t maxValue, uint64_t hexMax, int64_t& value) {
    // No whitespace is skipped, so " 12" fails. A lone sign, "$" or "0x" fails at the length check
    // below; "0x" needs two characters before it is treated as a prefix.
    size_t i = 0, n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) return false;
    uint64_t magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            int d = HexDigit(static_cast<char32_t>(s[i]));
            if (d < 0) return false;
            // Rejects before shifting once another digit would pass hexMax: for 32 bits the bound
            // is 0x0FFFFFFF, so "$FFFFFFFF" is accepted and a ninth non-zero digit fails, while
            // leading zeros never grow the magnitude.
            if (magnitude > (hexMax >> 4)) return false;
            magnitude = (magnitude << 4) | static_cast<uint64_t>(d);
        }
        // Wrap into the signed width the caller asked for.
        int64_t v;
        // For the 32-bit width the low 32 bits are read as int32, so 0xFFFFFFFF becomes -1.
        if (hexMax == 0xFFFFFFFFull)
            v = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        else
            v = static_cast<int64_t>(magnitude);
        // Negation happens in unsigned arithmetic, then the 32-bit case wraps again: "-$80000000"
        // gives -2147483648, negates to 2147483648 and wraps back to -2147483648.
        if (negative) v = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
        if (hexMax == 0xFFFFFFFFull) v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        value = v;
        return true;
    }
    // The negative limit is |minValue|, computed as -(min+1)+1 so INT64_MIN is never negated
    // directly; for 32 bits that is 2147483648 against a positive limit of 2147483647.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(minValue + 1)) + 1 : static_cast<uint64_t>(maxValue);
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // magnitude*10+d fits the limit exactly when magnitude <= (limit-d)/10: with limit
        // 2147483647 and magnitude 214748364, d = 7 passes and d = 8 fails, so "2147483648" is
        // rejected.
        if (magnitude > (limit - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    // The negation is done on the unsigned magnitude, so a magnitude of 2^63 yields INT64_MIN
    // without signed overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// The message quotes the input text as given.
[[noreturn]] void RaiseInvalidInteger(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

}  // namespace

// value is written only on success.
bool TryStrToInt(const std::string& s, int32_t& value) {
    int64_t v;
    if (!ParseInteger(s, INT32_MIN, INT32_MAX, 0xFFFFFFFFull, v)) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt(const std::u16string& s, int32_t& value) {
    int64_t v;
    if (!ParseInteger(s, INT32_MIN, INT32_MAX, 0xFFFFFFFFull, v)) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// With UINT64_MAX as the hex bound, "$FFFFFFFFFFFFFFFF" wraps to -1.
bool TryStrToInt64(const std::string& s, int64_t& value) {
    return ParseInteger(s, INT64_MIN, INT64_MAX, UINT64_MAX, value);
}

bool TryStrToInt64(const std::u16string& s, int64_t& value) {
    return ParseInteger(s, INT64_MIN, INT64_MAX, UINT64_MAX, value);
}

int32_t StrToInt(const std::string& s) {
    int32_t v;
    if (!TryStrToInt(s, v)) RaiseInvalidInteger(s);
    return v;
}

// The wide text is converted only to build the error message.
int32_t StrToInt(const std::u16string& s) {
    int32_t v;
    if (!TryStrToInt(s, v)) RaiseInvalidInteger(WideToUtf8(s));
    return v;
}

int64_t StrToInt64(const std::string& s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) RaiseInvalidInteger(s);
    return v;
}

int64_t StrToInt64(const std::u16string& s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) RaiseInvalidInteger(WideToUtf8(s));
    return v;
}

// Any parse failure, including overflow, answers def.
int32_t StrToIntDef(const std::string& s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

int32_t StrToIntDef(const std::u16string& s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

// Every character to_string produces is ASCII, so widening byte by byte is exact.
std::u16string IntToWideStr(int64_t value) {
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// Digits are built from the lowest nibble up; the do-while makes 0 give "0". digits only pads and
// is capped at 16, so a longer value is never cut: IntToHex(0x1F, 4) builds "1F" and pads it to
// "001F".
std::string IntToHex(uint64_t value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kHex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits > 16) digits = 16;
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return s;
}

// ---------------------------------------------------------------------------
// Strings

namespace {

template <class Str>
Str TrimImpl(const Str& s, bool left, bool right) {
    // Every code unit up to ' ' counts as blank, control characters included; the unsigned cast
    // stops bytes from 0x80 up from counting as blank. The right scan stops at b, so an all-blank
    // string gives an empty result.
    size_t b = 0, e = s.size();
    using U = std::make_unsigned_t<typename Str::value_type>;
    if (left)
        while (b < e && static_cast<U>(s[b]) <= ' ') ++b;
    if (right)
        while (e > b && static_cast<U>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

template <class C>
C AsciiUpper(C c) {
    // Only 'a'..'z' change; UTF-8 bytes and other UTF-16 units pass through unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 'a' + 'A') : c;
}

template <class C>
C AsciiLower(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <class Str>
int CompareImpl(const Str& a, const Str& b, bool foldCase) {
    using U = std::make_unsigned_t<typename Str::value_type>;
    // Units are compared unsigned up to the shorter length, and the answer is only -1, 0 or 1.
    // Folding maps both sides to upper case, so CompareText("abc", "ABD") is -1, and a proper
    // prefix sorts first, so "ab" < "abc".
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        U x = static_cast<U>(a[i]), y = static_cast<U>(b[i]);
        if (foldCase) {
            x = AsciiUpper(x);
            y = AsciiUpper(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string Trim(const std::string& s) { return TrimImpl(s, true, true); }
std::string TrimLeft(const std::string& s) { return TrimImpl(s, true, false); }
std::string TrimRight(const std::string& s) { return TrimImpl(s, false, true); }
std::u16string Trim(const std::u16string& s) { return TrimImpl(s, true, true); }
std::u16string TrimLeft(const std::u16string& s) { return TrimImpl(s, true, false); }
std::u16string TrimRight(const std::u16string& s) { return TrimImpl(s, false, true); }

// ASCII letters only; multi-byte characters keep their case.
std::string UpperCase(const std::string& s) {
    std::string r(s);
    for (auto& c : r) c = AsciiUpper(c);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r(s);
    for (auto& c : r) c = AsciiLower(c);
    return r;
}

std::u16string UpperCase(const std::u16string& s) {
    std::u16string r(s);
    for (auto& c : r) c = AsciiUpper(c);
    return r;
}

std::u16string LowerCase(const std::u16string& s) {
    std::u16string r(s);
    for (auto& c : r) c = AsciiLower(c);
    return r;
}

int CompareStr(const std::string& a, const std::string& b) { return CompareImpl(a, b, false); }
int CompareText(const std::string& a, const std::string& b) { return CompareImpl(a, b, true); }
bool SameText(const std::string& a, const std::string& b) { return CompareImpl(a, b, true) == 0; }
int CompareStr(const std::u16string& a, const std::u16string& b) { return CompareImpl(a, b, false); }
int CompareText(const std::u16string& a, const std::u16string& b) { return CompareImpl(a, b, true); }
bool SameText(const std::u16string& a, const std::u16string& b) { return CompareImpl(a, b, true) == 0; }

// ---------------------------------------------------------------------------
// File names

namespace {

// Only '/' ends a folder here: a backslash is an ordinary character of a
// file name on this system ("a (b) \\c.txt" is one name).
template <class Str>
size_t NameStart(const Str& path) {
    // Answers the index just after the last '/', or 0 when there is none.
    size_t i = path.size();
    while (i > 0 && path[i - 1] != '/') --i;
    return i;
}

template <class Str>
size_t ExtStart(const Str& path) {
    // The backward scan stops at the name start, so a dot in a folder ("a.b/c") is ignored. A
    // leading dot counts, so "dir/.bashrc" gives the whole ".bashrc" as its extension.
    size_t start = NameStart(path);
    for (size_t i = path.size(); i > start; --i)
        if (path[i - 1] == '.') return i - 1;
    return Str::npos;
}

template <class Str>
Str ChangeExtImpl(const Str& path, const Str& ext) {
    // Keeps everything before the last dot and appends ext as given, so ext supplies its own dot:
    // "a/b.tar.gz" with ".zip" becomes "a/b.tar.zip", and an empty ext removes the extension.
    size_t dot = ExtStart(path);
    return (dot == Str::npos ? path : path.substr(0, dot)) + ext;
}

}  // namespace

// "/x/y.txt" gives "y.txt"; ExtractFilePath gives "/x/", keeping the separator.
std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }
std::string ExtractFilePath(const std::string& path) { return path.substr(0, NameStart(path)); }
// The answer includes the dot, and is empty when the name has none.
std::string ExtractFileExt(const std::string& path) {
    size_t dot = ExtStart(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}
std::string ChangeFileExt(const std::string& path, const std::string& ext) { return ChangeExtImpl(path, ext); }
std::u16string ExtractFileName(const std::u16string& path) { return path.substr(NameStart(path)); }
std::u16string ExtractFilePath(const std::u16string& path) { return path.substr(0, NameStart(path)); }
std::u16string ExtractFileExt(const std::u16string& path) {
    size_t dot = ExtStart(path);
    return dot == std::u16string::npos ? std::u16string() : path.substr(dot);
}
std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& ext) {
    return ChangeExtImpl(path, ext);
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16
//
// File names on this platform are byte strings that need not be valid UTF-8.
// Each byte of an invalid sequence becomes U+DC80..U+DCFF (a lone low
// surrogate) and is written back as that byte, so any byte name survives the
// trip through a wide string. Encoded surrogates (ED A0..BF xx) count as
// invalid input for the same reason.

std::u16string Utf8ToWide(const std::string& s) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so this reserve is enough.
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b0 = static_cast<uint8_t>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char16_t>(b0));
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms and F5..FF lie beyond U+10FFFF, so with a
        // stray continuation byte they leave len at 0 and are treated as invalid.
        size_t len = 0;
        uint32_t cp = 0, minCp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1Fu;
            minCp = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0Fu;
            minCp = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07u;
            minCp = 0x10000;
        }
        // A sequence cut off by the end of the string is invalid.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const uint8_t b = static_cast<uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3Fu);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
        // encoded surrogates.
        if (ok && (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            // Only the lead byte is escaped and the scan moves on one byte, so any following
            // continuation bytes are escaped on their own turns; byte 0xFF becomes U+DCFF.
            out.push_back(static_cast<char16_t>(0xDC00 + b0));
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600, giving the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string WideToUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        // A real pair is combined first, so a low surrogate in DC80..DCFF that follows a high
        // surrogate is part of the pair and not a byte escape.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // An escaped byte of a name that was not valid UTF-8.
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Lone surrogates other than the escapes keep the generalised 3-byte form.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Dates

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kUnixDateDelta = 25569;   // days from 1899-12-30 to 1970-01-01

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day ends the year; January and February belong to
    // the previous one. Eras floor toward minus infinity for negative years. 2000-03-01 gives 5 *
    // 146097 - 719468 = 11017.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Inverse of DaysFromCivil: day 0 gives doe 135080, yoe 369, year 1969 in the March-based
    // count, day-of-year 306, month index 10, and so 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// month must be 1..12; TryEncodeDate checks that before calling.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(static_cast<uint16_t>(year))) return 29;
    return kDays[month - 1];
}

// The day number and milliseconds of the day, as the classic runtime splits a
// value: the day is truncated toward zero, the time is the absolute fraction.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msecs) {
    // NaN, infinities and magnitudes above 3e6 days decode as 0 (1899-12-30 midnight). Rounding to
    // whole milliseconds lets 0.99999999 carry into the next day. -1.25 gives total -108000000,
    // days -1 and msecs 21600000 (06:00).
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) value = 0;   // outside years 1..9999
    const int64_t total = std::llround(value * static_cast<double>(kMSecsPerDay));
    days = total / kMSecsPerDay;
    msecs = (total < 0 ? -total : total) % kMSecsPerDay;
}

TDateTime JoinDateTime(int64_t days, int64_t msecs) {
    const double frac = static_cast<double>(msecs) / static_cast<double>(kMSecsPerDay);
    // Negative days subtract the fraction, so (-1, 06:00) rebuilds -1.25.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

}  // namespace

bool IsLeapYear(uint16_t year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // 1970-01-01 gives 0 + 25569 = 25569.0.
    date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDateDelta);
    return true;
}

bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time) {
    if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
    // 12:00:00.000 gives 43200000 ms and a fraction of 0.5; the largest value, 86399999, fits an
    // int.
    const int64_t ms = ((hour * 60 + min) * 60 + sec) * 1000 + msec;
    time = static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

// The time of day is ignored; the day number is moved to the Unix epoch and then split into a
// calendar date.
void DecodeDate(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day) {
    int64_t days, msecs;
    SplitDateTime(date, days, msecs);
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kUnixDateDelta, y, m, d);
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d);
}

// The day part is ignored; msecs is always a non-negative time of day.
void DecodeTime(TDateTime time, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
    int64_t days, msecs;
    SplitDateTime(time, days, msecs);
    msec = static_cast<uint16_t>(msecs % 1000);
    msecs /= 1000;
    sec = static_cast<uint16_t>(msecs % 60);
    msecs /= 60;
    min = static_cast<uint16_t>(msecs % 60);
    hour = static_cast<uint16_t>(msecs / 60);
}

int64_t DateTimeToUnix(TDateTime value) {
    int64_t days, msecs;
    SplitDateTime(value, days, msecs);
    // Milliseconds round to the nearest second: 25569.5 gives 43200.
    return (days - kUnixDateDelta) * 86400 + (msecs + 500) / 1000;
}

TDateTime UnixToDateTime(int64_t seconds) {
    // Floor division keeps rest non-negative: -1 gives day -1 with rest 86399, so the value is
    // 25568 plus 23:59:59.
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return JoinDateTime(days + kUnixDateDelta, rest * 1000);
}

// The day comes from the local calendar fields and the milliseconds from the local clock fields
// plus tv_nsec cut to whole milliseconds, so the result is local time.
TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t t = ts.tv_sec;
    localtime_r(&t, &local);
    const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) +
                         kUnixDateDelta;
    int sec = local.tm_sec > 59 ? 59 : local.tm_sec;   // a leap second stays in its minute
    const int64_t ms = ((local.tm_hour * 60 + local.tm_min) * 60 + sec) * 1000 + ts.tv_nsec / 1000000;
    return JoinDateTime(days, ms);
}

// ---------------------------------------------------------------------------
// Random numbers

namespace {
// One seed shared by every random function; it starts at 0, so without Randomize or SetRandSeed
// each run repeats the same sequence.
uint32_t gRandSeed = 0;

uint32_t NextSeed() {
    // Starting from 0 the seeds are 1, then 134775814.
    gRandSeed = gRandSeed * 134775813u + 1u;   // wraps modulo 2^32
    return gRandSeed;
}
}  // namespace

uint32_t RandSeed() { return gRandSeed; }
void SetRandSeed(uint32_t seed) { gRandSeed = seed; }

uint32_t Random(uint32_t n) {
    // The new seed scales n: the answer is the upper half of the 64-bit product.
    const uint32_t seed = NextSeed();
    // The answer lies in [0, n): seed 0x80000000 with n = 10 gives 5. Random(0) answers 0 but
    // still advances the seed.
    return static_cast<uint32_t>((static_cast<uint64_t>(n) * seed) >> 32);
}

double RandomDouble() {
    // Dividing by 2^32 keeps the result in [0, 1).
    return static_cast<double>(NextSeed()) * (1.0 / 4294967296.0);
}

void Randomize() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    // The high half of the monotonic nanosecond count is folded into the low half, so both affect
    // the 32-bit seed.
    gRandSeed = static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

}  // namespace rtl
