/*
 * Writes doubles as PDF number text and reads decimal text back without depending on the locale.
 * It also recognises "N G obj" object headers, with comments allowed in their gaps, and finds
 * where a stream's data end when the stated length is missing, short, or runs into the closing
 * keywords. StreamDataEndPastShortLength tries each later "endstream" through
 * StreamDataEndInClosing. StreamDataEndInClosing checks the closing sequence with
 * ObjectHeaderStartsAt and SkipHeaderGap, then hands off to StreamDataEndAtKeyword, which trims
 * the line end with StreamDataEndBefore and lets the optional Whole check choose among candidate
 * ends. No state is shared between calls.
 */
#include "pdflibrary/SorvikPDFLibraryExtra.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// ---- Numbers ----

namespace {

// Rounds to the nearest integer, a tie going to the even one, without
// depending on the floating-point environment's rounding mode.
long double NumRoundHalfEven(long double Value) {
    long double Rounded = std::round(Value);
    // std::round sends halves away from zero, so an exact .5 fraction is redone as twice the
    // rounded half: 2.5 gives 2*round(1.25)=2, 3.5 gives 2*round(1.75)=4, and -2.5 gives -2.
    if (std::fabs(Value - std::trunc(Value)) == 0.5L) Rounded = 2.0L * std::round(Value / 2.0L);
    return Rounded;
}

// 2^63 is exactly representable, so comparing a rounded value against it decides whether the cast
// to int64_t fits.
constexpr long double kNumTwoPow63 = 9223372036854775808.0L;

// The value rounded as above, saturated to +-(2^63 - 1).
int64_t NumRoundSaturated(long double Value) {
    long double Rounded = NumRoundHalfEven(Value);
    if (Rounded >= kNumTwoPow63) return std::numeric_limits<int64_t>::max();
    // The negative bound is -(2^63-1) rather than INT64_MIN, so both saturated texts have the same
    // digits.
    if (Rounded <= -kNumTwoPow63) return -std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(Rounded);
}

std::string NumInt64Text(int64_t Value) {
    char Buffer[24];
    auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    return std::string(Buffer, Result.ptr);
}

// R / 10^Decimals as text, trailing zeros and a trailing point dropped.
std::string NumScaledText(int64_t R, int32_t Decimals) {
    if (R == 0) return "0";
    bool Negative = R < 0;
    // Negating in unsigned arithmetic avoids signed overflow when taking the magnitude.
    uint64_t Magnitude = Negative ? uint64_t(0) - static_cast<uint64_t>(R) : static_cast<uint64_t>(R);
    char Buffer[24];
    auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Magnitude);
    std::string Digits(Buffer, Result.ptr);
    // Zero-padding leaves at least one digit before the point: R=5 with 3 decimals becomes "0005",
    // which is then written as "0.005".
    if (Digits.size() < size_t(Decimals) + 1) Digits.insert(0, size_t(Decimals) + 1 - Digits.size(), '0');
    Digits.insert(Digits.size() - size_t(Decimals), 1, '.');
    // R is non-zero, so some digit is non-zero and the loop stops before the string empties: 1500
    // with 3 decimals gives "1.500", then "1.5"; 2000 gives "2".
    if (Digits.back() == '0') {
        while (Digits.back() == '0') Digits.pop_back();
        if (Digits.back() == '.') Digits.pop_back();
    }
    return Negative ? "-" + Digits : Digits;
}

bool NumIsDigit(char C) { return C >= '0' && C <= '9'; }

// Optional sign and decimal digits filling the whole text, within the range
// of T; anything else answers Default.
template <class T>
T NumIntegerOrDefault(std::string_view Text, T Default) {
    // from_chars does not accept a leading '+'; a lone "+" leaves nothing and answers Default.
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    if (Text.empty()) return Default;
    T Value = 0;
    auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
    // Overflow or trailing characters such as "12x" answer Default.
    if (Result.ec != std::errc() || Result.ptr != Text.data() + Text.size()) return Default;
    return Value;
}

}  // namespace

std::string RealToPDFNumber(double Value, int32_t Decimals) {
    if (std::isnan(Value)) return "0";
    // Value == 0 also catches -0.0, which NumInt64Text writes as "0".
    if (Decimals < 1 || Value == 0) return NumInt64Text(NumRoundSaturated(Value));
    // Any non-zero double times 10^345 exceeds 2^63, so larger counts of
    // decimals would only lengthen the search below.
    int32_t Places = Decimals < 345 ? Decimals : 345;
    // Places shrinks until the scaled value fits 64 bits: 1e17 with 4 decimals fails at 4, 3 and 2
    // and is written at 1 place as "100000000000000000".
    for (; Places >= 1; --Places) {
        long double Scaled = static_cast<long double>(Value) * std::pow(10.0L, Places);
        long double Rounded = NumRoundHalfEven(Scaled);
        // A tiny negative value can round to -0; the cast gives 0, and NumScaledText writes "0":
        // -1e-9 with 2 decimals gives "0".
        if (std::fabs(Rounded) < kNumTwoPow63) return NumScaledText(static_cast<int64_t>(Rounded), Places);
    }
    // Reached when even one decimal overflows, including for infinities.
    return NumInt64Text(NumRoundSaturated(Value));
}

void ParseDecimalText(std::string_view Text, double& Value) {
    Value = 0;
    if (Text.empty()) return;
    size_t I = 0;
    while (I < Text.size() && Text[I] == ' ') ++I;
    // ISO 32000-1 7.3.3 writes "+123.6" and "+.002" as well.
    if (I < Text.size() && Text[I] == '+') ++I;
    bool Negative = false;
    // Any number of '-' signs makes the value negative; they do not cancel each other.
    while (I < Text.size() && Text[I] == '-') {
        Negative = true;
        ++I;
    }
    size_t IntStart = I;
    while (I < Text.size() && NumIsDigit(Text[I])) ++I;
    std::string Number(Text.substr(IntStart, I - IntStart));
    // This is recorded before the empty integer part becomes "0", so that an out-of-range result
    // turns into infinity only for a large integer part, and into 0 for a fraction that
    // underflows.
    bool NonZeroInteger = Number.find_first_not_of('0') != std::string::npos;
    // "-.5" has no integer digits; the "0" makes "0.5" valid fixed syntax.
    if (Number.empty()) Number = "0";
    if (I < Text.size() && Text[I] == '.') {
        size_t FracStart = ++I;
        while (I < Text.size() && NumIsDigit(Text[I])) ++I;
        // "5." has no fraction digits, so no point is appended.
        if (I > FracStart) {
            Number += '.';
            Number.append(Text.substr(FracStart, I - FracStart));
        }
    }
    // from_chars reads "C" syntax whatever the process locale is.
    double Parsed = 0;
    auto Result = std::from_chars(Number.data(), Number.data() + Number.size(), Parsed, std::chars_format::fixed);
    if (Result.ec == std::errc::result_out_of_range)
        Parsed = NonZeroInteger ? std::numeric_limits<double>::infinity() : 0.0;
    else if (Result.ec != std::errc())
        Parsed = 0;
    // "-0" gives -0.0.
    Value = Negative ? -Parsed : Parsed;
}

double StrToFloatPDF(std::string_view Text) {
    double Value = 0;
    ParseDecimalText(Text, Value);
    return Value;
}

double StrToFloatWithExponent(std::string_view Text) {
    size_t E = Text.find('E');
    if (E == std::string_view::npos) return 0;
    double Mantissa = StrToFloatPDF(Text.substr(0, E));
    int64_t Exponent64 = NumIntegerOrDefault<int64_t>(Text.substr(E + 1), 0);
    // Only the low 32 bits of the exponent are kept: 4294967298 becomes 2.
    int32_t Exponent = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Exponent64)));
    // Skipping the multiply for a zero mantissa avoids 0 times an infinite power, which would be
    // NaN.
    if (Exponent == 0 || Mantissa == 0) return Mantissa;
    // "1.5E3" gives 1.5 * 10^3 = 1500, computed in long double and then narrowed.
    return static_cast<double>(static_cast<long double>(Mantissa) * std::pow(10.0L, Exponent));
}

bool IsNumericText(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= 32) Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= 32) Text.remove_suffix(1);
    size_t Minus = Text.find('-');
    if (Minus != std::string_view::npos && Minus != 0) return false;
    int Points = 0;
    for (char C : Text) {
        if (C == '.')
            ++Points;
        else if (!NumIsDigit(C) && C != '-')
            return false;
    }
    // An empty text or a lone "." passes.
    return Points <= 1;
}

// ---- Object headers ----

namespace {

bool HeaderIsWhite(char C) {
    // The six PDF white-space characters, NUL included.
    return C == '\0' || C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}

}  // namespace

size_t SkipHeaderGap(std::string_view Text, size_t Position, size_t BlankLimit, size_t CommentLimit) {
    const size_t Size = Text.size();
    if (Position >= Size) return Position;
    size_t P = Position;
    // Using min keeps Position + BlankLimit from overflowing when BlankLimit is kWholeComments
    // (npos).
    const size_t BlankEnd = Position + std::min(BlankLimit, Size - Position);
    while (P < BlankEnd && HeaderIsWhite(Text[P])) ++P;
    // The common header has no comment: nothing more to look at.
    if (P >= Size || Text[P] != '%') return P;
    // The same guard applies for a CommentLimit of npos.
    const size_t End = P + std::min(CommentLimit, Size - P);
    while (P < End) {
        if (HeaderIsWhite(Text[P])) {
            ++P;
        } else if (Text[P] == '%') {
            const size_t Comment = P;
            while (P < End && Text[P] != '\r' && Text[P] != '\n') ++P;
            // A comment that reaches the end of Text counts as ended; only one cut by the bound
            // answers its '%'.
            if (P == End && P < Size) return Comment;
        } else {
            break;
        }
    }
    return P;
}

bool ObjectHeaderStartsAt(std::string_view Text, size_t Position, size_t BlankLimit, int64_t& Number,
                          int64_t& Generation, size_t& End, bool KeywordNeedsGap, size_t CommentLimit) {
    size_t P = Position;
    int64_t* Values[2] = {&Number, &Generation};
    for (int64_t* Value : Values) {
        // The number always needs a gap after it; the generation may run straight into "obj" only
        // when KeywordNeedsGap is false.
        const bool NeedsGap = Value == &Number || KeywordNeedsGap;
        const size_t Digits = P;
        int64_t V = 0;
        while (P < Text.size() && NumIsDigit(Text[P]) && P - Digits < 10) V = V * 10 + (Text[P++] - '0');
        // This rejects an empty run and a run of more than 10 digits.
        if (P == Digits || (P < Text.size() && NumIsDigit(Text[P]))) return false;
        *Value = V <= INT32_MAX ? V : -1;
        const size_t Gap = P;
        P = SkipHeaderGap(Text, P, BlankLimit, CommentLimit);
        // "4 0%note" and a line end before "obj": a comment ends a token too.
        if (P == Gap && NeedsGap) return false;
    }
    if (!Text.substr(P).starts_with("obj")) return false;
    End = P + 3;
    return true;
}

// ---- Stream data ----

size_t StreamDataEndBefore(std::string_view Text, size_t Start, size_t End) {
    // CR and LF are left out here; they are handled as the line end below.
    const auto isBlank = [](char C) { return C == '\0' || C == '\t' || C == '\f' || C == ' '; };
    size_t B = End;
    while (B > Start && isBlank(Text[B - 1])) --B;
    // With "abc\r\n  endstream", the spaces are passed, then the LF and CR are dropped, so the
    // data end after "abc".
    if (B > Start && Text[B - 1] == '\n') {
        --B;
        if (B > Start && Text[B - 1] == '\r') --B;
        return B;
    }
    if (B > Start && Text[B - 1] == '\r') return B - 1;
    // Without a line end, trailing blanks are kept as data and End is answered.
    return End;
}

size_t StreamDataEndAtKeyword(std::string_view Text, size_t Start, size_t Keyword, const TStreamDataCheck& Whole) {
    Keyword = std::min(Keyword, Text.size());
    const size_t Stripped = StreamDataEndBefore(Text, Start, Keyword);
    if (Stripped == Keyword || !Whole) return Stripped;
    // Longest first: every byte, the line end kept (blanks after it left
    // out), the CR of a CR LF kept, no line end.
    const size_t LineEnd = Text[Stripped] == '\r' && Stripped + 1 < Keyword && Text[Stripped + 1] == '\n' ? 2 : 1;
    const size_t Candidates[] = {Keyword, Stripped + LineEnd, Stripped + 1, Stripped};
    size_t Tried = std::string_view::npos;
    for (const size_t End : Candidates) {
        // With LineEnd 1, Stripped+LineEnd equals Stripped+1; Tried stops the same end being
        // checked twice.
        if (End == Tried || End > Keyword) continue;
        Tried = End;
        if (Whole(Text.substr(Start, End - Start))) return End;
    }
    return Stripped;
}

size_t StatedStreamDataEnd(std::string_view Text, size_t Start, size_t StatedEnd, const TStreamDataCheck& Whole) {
    // The stated end stands without a checker, at the end of Text, before a non-white byte, or
    // when the data up to it are already whole.
    if (!Whole || StatedEnd >= Text.size() || !HeaderIsWhite(Text[StatedEnd]) ||
        Whole(Text.substr(Start, StatedEnd - Start)))
        return StatedEnd;
    // Encrypted data end in any byte: a last 0x0A, 0x0D, blank or NUL looks
    // like the white space before "endstream". The shortest longer end that
    // the structure takes, within one AES block of white space.
    for (size_t End = StatedEnd + 1; End <= Text.size() && End - StatedEnd <= kStreamDataWhiteReach; ++End) {
        // Only white bytes are taken as possible data; the first other byte ends the search.
        if (!HeaderIsWhite(Text[End - 1])) break;
        if (Whole(Text.substr(Start, End - Start))) return End;
    }
    return StatedEnd;
}

size_t StreamDataEndInClosing(std::string_view Text, size_t DataStart, size_t StatedEnd,
                              const TStreamDataCheck& Whole) {
    constexpr size_t None = std::string_view::npos;
    constexpr std::string_view Keyword = "endstream";
    if (StatedEnd > Text.size() || StatedEnd <= DataStart) return None;
    // Only the last "endstream" before the stated end can close the data
    // there: an earlier one would have this one inside its sequence.
    const size_t From = std::max(DataStart, StatedEnd > kStreamClosingReach ? StatedEnd - kStreamClosingReach : 0);
    // The window reaches StatedEnd-1+9, so a keyword that starts just before the stated end is
    // still found.
    const size_t WindowEnd = std::min(Text.size(), StatedEnd - 1 + Keyword.size());
    const size_t Hit = Text.substr(From, WindowEnd - From).rfind(Keyword);
    if (Hit == None) return None;
    const size_t At = From + Hit;

    size_t P = At + Keyword.size();
    const auto skipWhite = [&] {
        const size_t Stop = std::min(Text.size(), P + kMaxStreamClosingBlanks);
        while (P < Stop && HeaderIsWhite(Text[P])) ++P;
    };
    skipWhite();
    const bool EndObj = Text.substr(P).starts_with("endobj");
    if (EndObj) {
        P += 6;
        skipWhite();
    }
    size_t SequenceEnd = P;
    int64_t Number = 0;
    int64_t Generation = 0;
    size_t HeaderEnd = 0;
    // The end of Text right after "endstream" or "endobj" closes the stream.
    if (P >= Text.size()) {
        SequenceEnd = Text.size();
    } else if (ObjectHeaderStartsAt(Text, P, kMaxStreamClosingBlanks, Number, Generation, HeaderEnd)) {
        SequenceEnd = HeaderEnd;
    } else {
        // What follows the last object of a section.
        for (const std::string_view Word : {"xref", "trailer", "startxref"})
            if (Text.substr(P).starts_with(Word)) SequenceEnd = P + Word.size();
        // "endstream" and then something else: no closing sequence.
        if (SequenceEnd == P && !EndObj) return None;
    }
    // A stated end past the sequence reaches beyond this closing, so this keyword does not end the
    // data.
    if (StatedEnd > SequenceEnd) return None;
    return StreamDataEndAtKeyword(Text, DataStart, At, Whole);
}

size_t StreamDataEndPastShortLength(std::string_view Text, size_t DataStart, size_t StatedEnd,
                                   const TStreamDataCheck& Whole) {
    constexpr std::string_view Keyword = "endstream";
    for (size_t At = Text.find(Keyword, std::max(StatedEnd, DataStart)); At != std::string_view::npos;
         At = Text.find(Keyword, At + 1)) {
        // Passing the keyword's end as the stated end puts it just past that keyword's start, as
        // StreamDataEndInClosing requires.
        const size_t End = StreamDataEndInClosing(Text, DataStart, At + Keyword.size(), Whole);
        if (End != std::string_view::npos) return End;
    }
    return std::string_view::npos;
}

// ---- Utilities ----

}  // namespace pdflib
