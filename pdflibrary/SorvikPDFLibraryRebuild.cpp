// Raw scan of object headers and the last trailer: see SorvikPDFLibraryRebuild.h.
#include "pdflibrary/SorvikPDFLibraryRebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

namespace {

// A candidate "o" is checked in the 50 bytes that end two bytes after it: 47
// before it leave room for the longest plausible number, generation and the
// white space between them.
constexpr int64_t kBytesBeforeCandidate = 47;
// A header with comments between its tokens may start further back: two
// gaps of comments as long as the header readers pass over.
constexpr int64_t kBytesBeforeCommentedCandidate =
    kBytesBeforeCandidate + 2 * static_cast<int64_t>(kMaxHeaderCommentBytes);
constexpr int64_t kLargestGeneration = 65535;

bool IsWhiteSpace(char C) {
    return C == '\0' || C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsLineEnd(char C) { return C == '\r' || C == '\n'; }

// Up to Count bytes at Position.
std::string ReadAt(rtl::TStream* Stream, int64_t Position, int64_t Count) {
    std::string Result;
    int64_t Size = Stream->GetSize();
    if (Count < 1 || Position < 0 || Position >= Size) return Result;
    int64_t N = std::min(Count, Size - Position);
    Result.resize(static_cast<size_t>(N));
    Stream->Seek(Position, rtl::soBeginning);
    int64_t Got = 0;
    while (Got < N) {
        int64_t R = Stream->Read(&Result[static_cast<size_t>(Got)], N - Got);
        if (R <= 0) break;
        Got += R;
    }
    Result.resize(static_cast<size_t>(Got));
    return Result;
}

// Whether comments may stand between the tokens of a header whose "obj"
// starts at Candidate: the white space right before "obj", or the white
// space before the digits in front of it, holds a line end (a comment ends
// with one).
bool MayHoldComments(std::string_view Text, int64_t Candidate) {
    size_t K = static_cast<size_t>(Candidate);
    while (K > 0 && IsWhiteSpace(Text[K - 1])) {
        if (IsLineEnd(Text[K - 1])) return true;
        --K;
    }
    while (K > 0 && IsDigit(Text[K - 1])) --K;
    while (K > 0 && IsWhiteSpace(Text[K - 1])) {
        if (IsLineEnd(Text[K - 1])) return true;
        --K;
    }
    return false;
}

// What each byte of the file is to a reader's tokenizer.
enum : char {
    kCode = 0,     // tokens and the white space between them
    kComment = 1,  // from a "%" to the end of its line
    kOpaque = 2,   // a literal string or stream data
};

bool IsDelimiter(char C) {
    return C == '(' || C == ')' || C == '<' || C == '>' || C == '[' || C == ']' || C == '{' || C == '}' ||
           C == '/' || C == '%';
}

// Whether the line that starts at Pos begins with an object header ("12 0
// obj", white space in front of it allowed): other readers take such a line
// for an object wherever it stands, also inside a string that is still open.
// Looks no further than the line's end.
bool LineStartsWithHeader(std::string_view T, size_t Pos) {
    const size_t N = T.size();
    const auto blank = [&] {
        const size_t From = Pos;
        while (Pos < N && IsWhiteSpace(T[Pos]) && !IsLineEnd(T[Pos])) ++Pos;
        return Pos > From;
    };
    const auto digits = [&] {
        const size_t From = Pos;
        while (Pos < N && IsDigit(T[Pos])) ++Pos;
        return Pos > From;
    };
    blank();
    return digits() && blank() && digits() && blank() && T.substr(Pos, 3) == "obj";
}

// The lexical pass: marks each byte of T as code, comment or opaque (see
// above), reading strings and stream data as a reader's tokenizer does, so
// that nothing inside them is taken for a comment, a header or the
// trailer. Linear in the size of T: each byte is looked at a bounded number
// of times.
class TRawLexer {
public:
    explicit TRawLexer(std::string_view Text) : T(Text), N(Text.size()) {
        // Huge pages, as for the file's text: fresh memory of a large file
        // costs more in 4 KiB faults than the pass itself.
        Kinds.reserve(N);
        AdviseHugePages(Kinds.data(), Kinds.capacity());
        Kinds.assign(N, kCode);
    }

    void Run() {
        size_t Pos = 0;
        while (Pos < N) {
            switch (T[Pos]) {
            case '%': Pos = Mark(Pos, LineEndFrom(Pos), kComment); break;
            case '(': Pos = String(Pos); break;
            case '/': Pos = Name(Pos); break;
            case 's': Pos = IsStreamKeyword(Pos) ? StreamData(Pos) : Pos + 1; break;
            case 't':
                if (T.substr(Pos, 7) == "trailer") {
                    if (Trailers.size() == kMaxRepairTrailers) Trailers.pop_front();
                    Trailers.push_back(static_cast<int64_t>(Pos));
                    Pos += 7;
                } else {
                    ++Pos;
                }
                break;
            case 'o':
                // A new object: the last /Length read belongs to no stream of it.
                if (Pos > 0 && IsWhiteSpace(T[Pos - 1]) && T.substr(Pos, 3) == "obj") Length = -1;
                ++Pos;
                break;
            default: ++Pos;
            }
        }
    }

    std::string Kinds;
    std::deque<int64_t> Trailers;  // the last "trailer" keywords in code, oldest first

private:
    size_t Mark(size_t From, size_t To, char Kind) {
        if (To > From) std::memset(&Kinds[From], Kind, To - From);
        return To;
    }

    size_t LineEndFrom(size_t Pos) const {
        while (Pos < N && !IsLineEnd(T[Pos])) ++Pos;
        return Pos;
    }

    // A literal string: balanced parentheses, a backslash escapes the next
    // byte, line ends are part of it. A string still open where a line
    // starts with an object header, or at the end of the file, is a stray
    // "(" of damaged bytes: the bytes after it are read again with strings
    // ending at their line's end (as far as that line), so that it hides
    // nothing. Those stretches do not overlap, so no byte is read more than
    // twice for it.
    size_t String(size_t Open) {
        const bool LineBound = Open < LineBoundUntil;
        int64_t Depth = 0;
        for (size_t I = Open; I < N; ++I) {
            const char C = T[I];
            if (IsLineEnd(C)) {
                if (LineBound) return Mark(Open, I, kOpaque);
                if (LineStartsWithHeader(T, I + 1)) {
                    LineBoundUntil = I + 1;
                    return Open + 1;
                }
            } else if (C == '\\') {
                if (I + 1 < N && IsLineEnd(T[I + 1])) continue;  // a line end all the same
                ++I;
            } else if (C == '(') {
                ++Depth;
            } else if (C == ')' && --Depth == 0) {
                return Mark(Open, I + 1, kOpaque);
            }
        }
        if (LineBound) return Mark(Open, N, kOpaque);
        LineBoundUntil = N;
        return Open + 1;
    }

    // A "/Length" key followed by a direct value: noted for the stream that
    // follows ("/Length 12 0 R" gives none).
    size_t Name(size_t Pos) {
        constexpr std::string_view Key = "/Length";
        if (T.substr(Pos, Key.size()) != Key) return Pos + 1;
        size_t I = Pos + Key.size();
        if (I < N && !IsWhiteSpace(T[I]) && !IsDelimiter(T[I])) return I;  // /Length1 and the like
        const auto blank = [&] {
            while (I < N && IsWhiteSpace(T[I])) ++I;
        };
        const auto number = [&](int64_t& Value) {
            const size_t From = I;
            Value = 0;
            while (I < N && IsDigit(T[I]) && I - From < 18) Value = Value * 10 + (T[I++] - '0');
            return I > From && !(I < N && IsDigit(T[I]));
        };
        Length = -1;
        blank();
        int64_t Value = 0, Generation = 0;
        if (!number(Value)) return Pos + Key.size();
        blank();
        if (number(Generation)) {
            blank();
            if (I < N && T[I] == 'R') return Pos + Key.size();  // indirect
        }
        Length = Value;
        return Pos + Key.size();
    }

    // "stream" as a keyword: not the end of "endstream" nor part of a name.
    bool IsStreamKeyword(size_t Pos) const {
        if (T.substr(Pos, 6) != "stream") return false;
        if (Pos > 0 && !IsWhiteSpace(T[Pos - 1]) && T[Pos - 1] != '>') return false;
        return Pos + 6 == N || IsWhiteSpace(T[Pos + 6]);
    }

    // Stream data after the keyword at Pos: as long as a direct /Length says
    // when "endstream" (after white space) follows them; else up to the next
    // "endstream", or to a line that starts with an object header when one
    // comes first (data that lost their end), or to the end of the file.
    size_t StreamData(size_t Pos) {
        size_t Data = Pos + 6;
        while (Data < N && (T[Data] == ' ' || T[Data] == '\t')) ++Data;
        if (Data < N && T[Data] == '\r') ++Data;
        if (Data < N && T[Data] == '\n') ++Data;
        const int64_t Stated = Length;
        Length = -1;
        if (Stated >= 0 && static_cast<uint64_t>(Stated) <= N - Data) {
            size_t End = Data + static_cast<size_t>(Stated), I = End;
            while (I < N && I - End < kMostWhiteSpaceBeforeEndstream && IsWhiteSpace(T[I])) ++I;
            // "end": "endstream" misspelt ("endstre m") or left out before
            // "endobj" still closes data of a right length.
            if (T.substr(I, 3) == "end") return Mark(Data, End, kOpaque);
        }
        if (!(EndstreamSearchedFrom <= Data && NextEndstream >= Data)) {
            EndstreamSearchedFrom = Data;
            NextEndstream = std::min(T.find("endstream", Data), N);
        }
        size_t End = NextEndstream;
        for (size_t I = Data; I < End; ++I)
            if (IsLineEnd(T[I]) && LineStartsWithHeader(T, I + 1)) End = I + 1;
        return Mark(Data, End, kOpaque);
    }

    // White space looked at between data of the stated length and "endstream".
    static constexpr size_t kMostWhiteSpaceBeforeEndstream = 64;

    std::string_view T;
    size_t N;
    size_t LineBoundUntil = 0;  // strings that start before it end at their line's end
    int64_t Length = -1;        // the direct /Length read last, -1 when none
    // The cached search for "endstream": none lies in [EndstreamSearchedFrom,
    // NextEndstream) (N when there is none).
    size_t EndstreamSearchedFrom = 1, NextEndstream = 0;
};

}  // namespace

int32_t TVPLRawAnalyser::ObjectNumberAt(int32_t Index) const {
    return Index >= 0 && Index < FCount ? FObjectNumbers[static_cast<size_t>(Index)] : 0;
}

int32_t TVPLRawAnalyser::GenerationAt(int32_t Index) const {
    return Index >= 0 && Index < FCount ? FGenerations[static_cast<size_t>(Index)] : 0;
}

int64_t TVPLRawAnalyser::OffsetAt(int32_t Index) const {
    return Index >= 0 && Index < FCount ? FOffsets[static_cast<size_t>(Index)] : 0;
}

void TVPLRawAnalyser::ScanObjectHeaders(rtl::TStream* Stream) {
    ScanObjectHeaders(Stream ? ReadAt(Stream, 0, Stream->GetSize()) : std::string());
}

void TVPLRawAnalyser::ScanObjectHeaders(std::string_view T) {
    FLog.clear();
    FCount = 0;
    FObjectNumbers.clear();
    FNumbersPastLimit.clear();
    FHeadersPastLimit.clear();
    FGenerations.clear();
    FOffsets.clear();
    FTrailer.clear();
    FFoundLines.clear();

    // One byte for each byte of the file: the lexical pass looks ahead (a
    // string's end, a stream's "endstream"), the header check back (the
    // comments of a header's gaps).
    TRawLexer Lexer(T);
    Lexer.Run();
    const std::string& Kinds = Lexer.Kinds;

    // Only an "obj" in code after white space ("endobj" is none) can end a
    // header.
    int64_t Candidates = 0;
    const char* Data = T.data();
    const size_t N = T.size();
    for (size_t I = 0; I < N; ++I) {
        const void* Hit = memchr(Data + I, 'o', N - I);
        if (!Hit) break;
        I = static_cast<size_t>(static_cast<const char*>(Hit) - Data);
        ++Candidates;
        if (I == 0 || I + 3 > N || !IsWhiteSpace(Data[I - 1]) || Data[I + 1] != 'b' || Data[I + 2] != 'j' ||
            Kinds[I] != kCode)
            continue;
        CheckCandidate(T, Kinds, static_cast<int64_t>(I));
    }

    FindTrailer(T, Kinds, Lexer.Trailers);

    FLog = IntToText(Candidates) + " \"o\" characters in the file\r\n" + FFoundLines + IntToText(FCount) +
           " \"obj\" tokens in the file\r\n";
    FFoundLines.clear();
}

namespace {

// Where the number and generation of a header lie in a window that ends
// with its "obj".
struct THeaderDigits {
    int64_t NumberStart = 0, NumberEnd = 0, GenerationStart = 0, GenerationEnd = 0;
};

// Backwards from the byte before "obj" (the last three bytes of the window W
// of L bytes): white space, the generation, white space, the object number,
// and white space before it.
bool PlainHeaderDigits(const char* W, int64_t L, THeaderDigits& D) {
    int64_t K = L - 4;
    if (K < 0 || !IsWhiteSpace(W[K])) return false;
    --K;
    while (K > 0 && IsWhiteSpace(W[K])) --K;
    if (K < 0 || !IsDigit(W[K])) return false;
    D.GenerationEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1])) --K;
    D.GenerationStart = K;
    if (D.GenerationStart < 1 || !IsWhiteSpace(W[D.GenerationStart - 1])) return false;
    K = D.GenerationStart - 2;
    while (K > 0 && IsWhiteSpace(W[K])) --K;
    if (K < 0 || !IsDigit(W[K])) return false;
    D.NumberEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1])) --K;
    D.NumberStart = K;
    return D.NumberStart >= 1 && IsWhiteSpace(W[D.NumberStart - 1]);
}

// Backwards over white space and comments that end at K (C marks what each
// byte of W is: code, comment or opaque): the last byte before them, -1 when the window
// holds nothing else. Comments counts the comments passed.
int64_t GapStartBack(const char* W, const char* C, int64_t K, int32_t& Comments) {
    while (K >= 0 && ((IsWhiteSpace(W[K]) && C[K] == kCode) || C[K] == kComment)) {
        if (C[K] == kComment && (K == 0 || C[K - 1] != kComment)) ++Comments;
        --K;
    }
    return K;
}

// The header of the window W of L bytes, with comments between its tokens
// ("4 0 %note", a line end, "obj"). Only a header that holds a comment is
// taken here: one of white space alone is PlainHeaderDigits' to judge.
bool CommentedHeaderDigits(const char* W, const char* C, int64_t L, THeaderDigits& D) {
    int32_t Comments = 0;
    int64_t K = L - 4;
    if (K < 0 || !IsWhiteSpace(W[K])) return false;
    K = GapStartBack(W, C, K, Comments);
    if (K < 0 || !IsDigit(W[K]) || C[K] != kCode) return false;
    D.GenerationEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1]) && C[K - 1] == kCode) --K;
    D.GenerationStart = K;
    if (D.GenerationStart < 1) return false;
    K = GapStartBack(W, C, D.GenerationStart - 1, Comments);
    if (K < 0 || K == D.GenerationStart - 1 || !IsDigit(W[K]) || C[K] != kCode) return false;
    D.NumberEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1]) && C[K - 1] == kCode) --K;
    D.NumberStart = K;
    return Comments > 0 && D.NumberStart >= 1 && IsWhiteSpace(W[D.NumberStart - 1]);
}

}  // namespace

void TVPLRawAnalyser::CheckCandidate(std::string_view Text, const std::string& Kinds, int64_t Candidate) {
    // The window: the 47 bytes before the candidate, the candidate and the two
    // bytes after it (fewer before it near the start of the file).
    int64_t WindowStart = std::max<int64_t>(0, Candidate - kBytesBeforeCandidate);
    const int64_t WindowEnd = Candidate + 3;
    if (WindowEnd > static_cast<int64_t>(Text.size())) return;
    const char* W = Text.data() + WindowStart;
    const char* C = Kinds.data() + WindowStart;
    int64_t L = WindowEnd - WindowStart;
    if (W[L - 2] != 'b' || W[L - 1] != 'j') return;
    // An "obj" inside a comment ("%x 1 0 obj" after the end of the file), a
    // string or stream data is text.
    if (C[L - 3] != kCode) return;
    THeaderDigits D;
    // Plain digits that stand in a comment ("11 0 %x 10 0", a line end,
    // "obj") are the comment's text: the header is the one in front of it.
    if (!PlainHeaderDigits(W, L, D) || C[D.NumberStart] != kCode || C[D.GenerationStart] != kCode) {
        // Comments between the tokens reach further back than white space,
        // when a line end in the gaps lets a comment stand there.
        if (!MayHoldComments(Text, Candidate)) return;
        WindowStart = std::max<int64_t>(0, Candidate - kBytesBeforeCommentedCandidate);
        W = Text.data() + WindowStart;
        C = Kinds.data() + WindowStart;
        L = WindowEnd - WindowStart;
        if (!CommentedHeaderDigits(W, C, L, D)) return;
    }
    const int64_t NumberStart = D.NumberStart, NumberEnd = D.NumberEnd;
    const int64_t GenerationStart = D.GenerationStart, GenerationEnd = D.GenerationEnd;

    // Digit runs as StrToIntDefault reads them, -1 when too long for 32 bits.
    auto Value = [W](int64_t From, int64_t To) {
        int64_t V = 0;
        for (int64_t I = From; I < To; ++I) {
            V = V * 10 + (W[I] - '0');
            if (V > INT32_MAX) return int32_t(-1);
        }
        return static_cast<int32_t>(V);
    };
    int32_t Number = Value(NumberStart, NumberEnd);
    int32_t Generation = Value(GenerationStart, GenerationEnd);
    // The number as far as a double holds it, for the limit check.
    double Wide = 0;
    for (int64_t I = NumberStart; I < NumberEnd; ++I) Wide = Wide * 10 + (W[I] - '0');
    int64_t Offset = WindowStart + NumberStart;
    bool Absurd = Number < 1 || Number > kMaxObjectNumber || Generation < 0 || Generation > kLargestGeneration;
    FFoundLines.append("Object (");
    FFoundLines.append(IntToText(Number));
    FFoundLines.push_back(' ');
    FFoundLines.append(IntToText(Generation));
    FFoundLines.append(Absurd ? " obj) ignored at " : " obj) found at ");
    FFoundLines.append(IntToText(Offset));
    FFoundLines.append("\r\n");
    if (Absurd) {
        // A header numbered past what a table may hold, in a file that may
        // still refer to it: the owner decides (it cannot keep the object).
        if (Wide > kMaxObjectNumber && Generation >= 0 && Generation <= kLargestGeneration &&
            FNumbersPastLimit.size() < kMaxNumbersPastLimitKept) {
            FNumbersPastLimit.push_back(PastLimitKey(Wide));
            if (Number > kMaxObjectNumber)
                FHeadersPastLimit.push_back({Number, Generation, Offset});
        }
        return;
    }
    FObjectNumbers.push_back(Number);
    FGenerations.push_back(Generation);
    FOffsets.push_back(Offset);
    ++FCount;
}

size_t TVPLRawAnalyser::BalancedDictionaryLength(std::string_view Text) {
    size_t N = Text.size();
    if (N < 2 || Text[0] != '<' || Text[1] != '<') return 0;
    size_t I = 0;
    int64_t Depth = 0;
    while (I < N) {
        char C = Text[I];
        if (C == '(') {
            // A literal string: balanced parentheses, a backslash escapes the
            // next byte.
            int64_t Parens = 1;
            ++I;
            while (I < N && Parens > 0) {
                if (Text[I] == '\\') {
                    I += 2;
                    continue;
                }
                if (Text[I] == '(') ++Parens;
                else if (Text[I] == ')') --Parens;
                ++I;
            }
            continue;
        }
        if (C == '<') {
            if (I + 1 < N && Text[I + 1] == '<') {
                ++Depth;
                I += 2;
                continue;
            }
            // A hexadecimal string runs to its ">".
            while (I < N && Text[I] != '>') ++I;
            ++I;
            continue;
        }
        if (C == '>') {
            if (I + 1 < N && Text[I + 1] == '>') {
                --Depth;
                I += 2;
                if (Depth == 0) return I;
                continue;
            }
            ++I;
            continue;
        }
        if (C == '%') {
            while (I < N && Text[I] != '\r' && Text[I] != '\n') ++I;
            continue;
        }
        ++I;
    }
    return 0;
}

void TVPLRawAnalyser::FindTrailer(std::string_view Text, const std::string& Kinds,
                                  const std::deque<int64_t>& Keywords) {
    // After a "trailer" keyword in code (one in a comment, a string or stream
    // data is text), the first "<<" in code. The newest trailer that names
    // /Root is taken: a linearized file's last trailer holds /Size alone,
    // while its first-page trailer, older in the file, holds the catalog,
    // /Info and /ID. Without any, the newest that closes.
    for (auto Keyword = Keywords.rbegin(); Keyword != Keywords.rend(); ++Keyword) {
        size_t Open = static_cast<size_t>(*Keyword) + 7;
        const size_t SearchEnd = std::min(Text.size(), Open + kMaxRepairTrailerBytes);
        while ((Open = Text.find("<<", Open)) < SearchEnd && Kinds[Open] != kCode) ++Open;
        if (Open >= SearchEnd) continue;
        const std::string_view Dictionary = Text.substr(Open, kMaxRepairTrailerBytes);
        const size_t Length = BalancedDictionaryLength(Dictionary);
        if (Length == 0) continue;
        const bool Root = NamesRoot(Dictionary.substr(0, Length));
        if (FTrailer.empty() || Root) FTrailer = std::string(Dictionary.substr(0, Length));
        if (Root) return;
    }
}

bool TVPLRawAnalyser::NamesRoot(std::string_view Dictionary) {
    // The dictionary's own keys: names at its first level, outside strings,
    // arrays and inner dictionaries.
    int32_t Depth = 0;
    size_t I = 0;
    const size_t N = Dictionary.size();
    while (I < N) {
        const char C = Dictionary[I];
        if (C == '(') {
            int32_t Parens = 1;
            for (++I; I < N && Parens > 0; ++I) {
                if (Dictionary[I] == '\\') ++I;
                else if (Dictionary[I] == '(') ++Parens;
                else if (Dictionary[I] == ')') --Parens;
            }
        } else if (C == '%') {
            while (I < N && Dictionary[I] != '\r' && Dictionary[I] != '\n') ++I;
        } else if (C == '<' || C == '[') {
            if (C == '<' && (I + 1 >= N || Dictionary[I + 1] != '<')) {
                while (I < N && Dictionary[I] != '>') ++I;   // a hexadecimal string
                ++I;
                continue;
            }
            ++Depth;
            I += C == '<' ? 2 : 1;
        } else if ((C == '>' && I + 1 < N && Dictionary[I + 1] == '>') || C == ']') {
            --Depth;
            I += C == '>' ? 2 : 1;
        } else if (C == '/' && Depth == 1 && Dictionary.substr(I, 5) == "/Root" &&
                   (I + 5 == N || IsWhiteSpace(Dictionary[I + 5]) || IsDelimiter(Dictionary[I + 5]))) {
            return true;
        } else {
            ++I;
        }
    }
    return false;
}

}  // namespace pdflib
