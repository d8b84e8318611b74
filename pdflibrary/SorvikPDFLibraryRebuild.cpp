// Raw scan of object headers and the last trailer: see SorvikPDFLibraryRebuild.h.
#include "pdflibrary/SorvikPDFLibraryRebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

namespace {

// Bytes read from the stream at a time.
constexpr int64_t kBlockSize = 65536;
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

// Whether the bytes of a line lie in a comment, fed one byte at a time from
// the line's start: a "%" outside parentheses starts a comment, and a line
// end ends the comment and the parentheses (so binary stream data cannot
// hide the lines after them).
struct TLineComments {
    bool Comment = false;
    bool Escaped = false;
    int64_t Parentheses = 0;

    // True when C lies in a comment.
    bool Step(char C) {
        if (C == '\r' || C == '\n') {
            Comment = Escaped = false;
            Parentheses = 0;
        } else if (!Comment) {
            if (Escaped) Escaped = false;
            else if (C == '\\') Escaped = Parentheses > 0;
            else if (C == '(') ++Parentheses;
            else if (C == ')') Parentheses -= Parentheses > 0 ? 1 : 0;
            else if (C == '%') Comment = Parentheses == 0;
        }
        return Comment;
    }
};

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

// The start of the last occurrence of Pattern that ends at or before End, -1
// when none.
int64_t FindLast(rtl::TStream* Stream, const std::string& Pattern, int64_t End) {
    int64_t P = static_cast<int64_t>(Pattern.size());
    End = std::min(End, Stream->GetSize());
    while (End >= P) {
        int64_t Start = std::max<int64_t>(0, End - kBlockSize);
        std::string W = ReadAt(Stream, Start, End - Start);
        size_t Hit = W.rfind(Pattern);
        if (Hit != std::string::npos) return Start + static_cast<int64_t>(Hit);
        if (Start == 0) break;
        End = Start + P - 1;
    }
    return -1;
}

// The start of the first occurrence of Pattern at or after Position, -1 when none.
int64_t FindNext(rtl::TStream* Stream, const std::string& Pattern, int64_t Position) {
    int64_t P = static_cast<int64_t>(Pattern.size());
    int64_t Size = Stream->GetSize();
    while (Position + P <= Size) {
        std::string W = ReadAt(Stream, Position, kBlockSize);
        size_t Hit = W.find(Pattern);
        if (Hit != std::string::npos) return Position + static_cast<int64_t>(Hit);
        if (static_cast<int64_t>(W.size()) < kBlockSize) break;
        Position += kBlockSize - P + 1;
    }
    return -1;
}

// Whether comments may stand between the tokens of a header whose "obj"
// starts at Candidate: the white space right before "obj", or the white
// space before the digits in front of it, holds a line end (a comment ends
// with one). Looks no further back than the buffer holds.
bool MayHoldComments(const std::string& Buffer, int64_t BufferStart, int64_t Candidate) {
    const auto isLineEnd = [](char C) { return C == '\r' || C == '\n'; };
    size_t K = static_cast<size_t>(Candidate - BufferStart);
    while (K > 0 && IsWhiteSpace(Buffer[K - 1])) {
        if (isLineEnd(Buffer[K - 1])) return true;
        --K;
    }
    while (K > 0 && IsDigit(Buffer[K - 1])) --K;
    while (K > 0 && IsWhiteSpace(Buffer[K - 1])) {
        if (isLineEnd(Buffer[K - 1])) return true;
        --K;
    }
    return false;
}

// Bytes looked back for the start of a line; a longer line is taken as it is.
constexpr int64_t kLongestLineLookedAt = 4096;

// The position of the "%" that starts the comment Position lies in, -1 when
// it lies in none.
int64_t CommentStartOf(rtl::TStream* Stream, int64_t Position) {
    // Lines are short: a little is read first, so that many short comment
    // lines cost little each.
    int64_t From = 0;
    std::string W;
    size_t Line = std::string::npos;
    for (const int64_t Back : {int64_t(256), kLongestLineLookedAt}) {
        From = std::max<int64_t>(0, Position - Back);
        W = ReadAt(Stream, From, Position - From + 1);
        Line = W.find_last_of("\r\n", W.size() >= 2 ? W.size() - 2 : 0);
        if (Line != std::string::npos || From == 0) break;
    }
    if (Line == std::string::npos) {
        if (From > 0) return -1;
        Line = 0;
    } else {
        ++Line;
    }
    TLineComments State;
    int64_t Start = -1;
    for (size_t I = Line; I < W.size(); ++I) {
        const bool Before = State.Comment;
        if (State.Step(W[I]) && !Before) Start = From + static_cast<int64_t>(I);
    }
    return State.Comment ? Start : -1;
}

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
    FLog.clear();
    FCount = 0;
    FObjectNumbers.clear();
    FNumbersPastLimit.clear();
    FHeadersPastLimit.clear();
    FGenerations.clear();
    FOffsets.clear();
    FTrailer.clear();
    FFoundLines.clear();
    if (!Stream) return;

    // One pass in blocks. Buffer holds the bytes from BufferStart on: the new
    // block and the bytes before it that a candidate's window still needs.
    // Candidates are not collected first (a file full of "o" would need eight
    // bytes of memory per byte of file): each is checked as soon as the two
    // bytes after it are present.
    std::string Buffer;
    int64_t BufferStart = 0;
    // For each byte of Buffer from Marked on: 1 when it lies in a comment.
    // Bytes are marked only where a candidate's window needs them; the
    // state is carried across a stretch that is not marked when a line end
    // lies in it (a line end starts every line afresh), else the stretch is
    // marked, so that every byte is looked at once at most.
    std::string InComment;
    TLineComments Comments;
    int64_t Marked = 0;
    // Needed: every byte up to To is marked; otherwise only the state at To
    // matters.
    const auto MarkUpTo = [&](int64_t To, bool Needed) {
        if (To <= Marked) return;
        const char* B = Buffer.data();
        const size_t From = static_cast<size_t>(Marked - BufferStart), End = static_cast<size_t>(To - BufferStart);
        size_t Line = From;
        if (!Needed) {
            // The last line end: an LF, or a CR after it (only that stretch
            // is searched for a CR, so most files are read back once).
            if (const void* Hit = memrchr(B + From, '\n', End - From))
                Line = static_cast<size_t>(static_cast<const char*>(Hit) - B) + 1;
            if (const void* Hit = memrchr(B + Line, '\r', End - Line))
                Line = static_cast<size_t>(static_cast<const char*>(Hit) - B) + 1;
        }
        if (Line > From) Comments = TLineComments{};
        for (size_t I = Line; I < End; ++I) InComment[I] = Comments.Step(B[I]) ? 1 : 0;
        Marked = To;
    };
    int64_t NextCandidate = 0;
    int64_t Candidates = 0;
    bool AtEnd = false;
    Stream->Seek(0, rtl::soBeginning);
    while (!AtEnd) {
        size_t Old = Buffer.size();
        Buffer.resize(Old + static_cast<size_t>(kBlockSize));
        int64_t Got = 0;
        while (Got < kBlockSize) {
            int64_t R = Stream->Read(&Buffer[Old + static_cast<size_t>(Got)], kBlockSize - Got);
            if (R <= 0) break;
            Got += R;
        }
        Buffer.resize(Old + static_cast<size_t>(Got));
        AtEnd = Got < kBlockSize;
        InComment.resize(Buffer.size());
        int64_t BufferEnd = BufferStart + static_cast<int64_t>(Buffer.size());
        // A candidate whose window is not complete yet waits for the next
        // block; at the end of the file it is checked (and refused) as it is.
        int64_t Limit = AtEnd ? BufferEnd : BufferEnd - 2;
        const char* Data = Buffer.data();
        const size_t LimitAt = Limit > BufferStart ? static_cast<size_t>(Limit - BufferStart) : 0;
        for (size_t I = static_cast<size_t>(NextCandidate - BufferStart); I < LimitAt; ++I) {
            const void* Hit = memchr(Data + I, 'o', LimitAt - I);
            if (!Hit) break;
            I = static_cast<size_t>(static_cast<const char*>(Hit) - Data);
            const int64_t P = BufferStart + static_cast<int64_t>(I);
            ++Candidates;
            // Only an "obj" after white space ("endobj" is none) can end a
            // header, and needs to know where the comments are: in the window
            // of a plain header, or in the longer one when a comment may stand
            // between the tokens.
            if (P + 2 >= BufferEnd || P == BufferStart || !IsWhiteSpace(Buffer[static_cast<size_t>(P - 1 - BufferStart)]) ||
                Buffer[static_cast<size_t>(P + 1 - BufferStart)] != 'b' ||
                Buffer[static_cast<size_t>(P + 2 - BufferStart)] != 'j')
                continue;
            const int64_t Window =
                MayHoldComments(Buffer, BufferStart, P) ? kBytesBeforeCommentedCandidate : kBytesBeforeCandidate;
            MarkUpTo(std::max(BufferStart, P - Window), false);
            MarkUpTo(P + 3, true);
            CheckCandidate(Buffer, InComment, BufferStart, P);
        }
        NextCandidate = std::max(NextCandidate, Limit);
        int64_t Keep = std::max(BufferStart, NextCandidate - kBytesBeforeCommentedCandidate);
        MarkUpTo(Keep, false);
        Buffer.erase(0, static_cast<size_t>(Keep - BufferStart));
        InComment.erase(0, static_cast<size_t>(Keep - BufferStart));
        BufferStart = Keep;
    }

    FindTrailer(Stream);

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

// Backwards over white space and comments that end at K (C marks the bytes
// of W that lie in a comment): the last byte before them, -1 when the window
// holds nothing else. Comments counts the comments passed.
int64_t GapStartBack(const char* W, const char* C, int64_t K, int32_t& Comments) {
    while (K >= 0 && (IsWhiteSpace(W[K]) || C[K])) {
        if (C[K] && (K == 0 || !C[K - 1])) ++Comments;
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
    if (K < 0 || !IsDigit(W[K])) return false;
    D.GenerationEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1]) && !C[K - 1]) --K;
    D.GenerationStart = K;
    if (D.GenerationStart < 1) return false;
    K = GapStartBack(W, C, D.GenerationStart - 1, Comments);
    if (K < 0 || K == D.GenerationStart - 1 || !IsDigit(W[K])) return false;
    D.NumberEnd = K + 1;
    while (K > 0 && IsDigit(W[K - 1]) && !C[K - 1]) --K;
    D.NumberStart = K;
    return Comments > 0 && D.NumberStart >= 1 && IsWhiteSpace(W[D.NumberStart - 1]);
}

}  // namespace

void TVPLRawAnalyser::CheckCandidate(const std::string& Buffer, const std::string& InComment, int64_t BufferStart,
                                     int64_t Candidate) {
    // The window: the 47 bytes before the candidate, the candidate and the two
    // bytes after it (fewer before it near the start of the file).
    int64_t WindowStart = std::max<int64_t>(0, Candidate - kBytesBeforeCandidate);
    int64_t WindowEnd = Candidate + 3;
    int64_t BufferEnd = BufferStart + static_cast<int64_t>(Buffer.size());
    if (WindowEnd > BufferEnd || WindowStart < BufferStart) return;  // not read completely
    const char* W = Buffer.data() + (WindowStart - BufferStart);
    const char* C = InComment.data() + (WindowStart - BufferStart);
    int64_t L = WindowEnd - WindowStart;
    if (W[L - 2] != 'b' || W[L - 1] != 'j') return;
    // An "obj" inside a comment ("%x 1 0 obj" after the end of the file) is text.
    if (C[L - 3]) return;
    THeaderDigits D;
    // Plain digits that stand in a comment ("11 0 %x 10 0", a line end,
    // "obj") are the comment's text: the header is the one in front of it.
    if (!PlainHeaderDigits(W, L, D) || C[D.NumberStart] || C[D.GenerationStart]) {
        // Comments between the tokens reach further back than white space.
        WindowStart = std::max({int64_t(0), BufferStart, Candidate - kBytesBeforeCommentedCandidate});
        W = Buffer.data() + (WindowStart - BufferStart);
        C = InComment.data() + (WindowStart - BufferStart);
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

void TVPLRawAnalyser::FindTrailer(rtl::TStream* Stream) {
    // The last "trailer" keyword that stands outside a comment ("%trailer"
    // after the end of the file is text): a comment's keywords are passed
    // over at once, so each line is looked at once.
    int64_t Keyword = FindLast(Stream, "trailer", Stream->GetSize());
    for (int64_t Comment = Keyword >= 0 ? CommentStartOf(Stream, Keyword) : -1; Comment >= 0;
         Comment = Keyword >= 0 ? CommentStartOf(Stream, Keyword) : -1)
        Keyword = FindLast(Stream, "trailer", Comment);
    if (Keyword < 0) return;
    int64_t Open = FindNext(Stream, "<<", Keyword + 1);
    if (Open < 0) return;
    std::string Text = ReadAt(Stream, Open, static_cast<int64_t>(kMaxRepairTrailerBytes));
    size_t Length = BalancedDictionaryLength(Text);
    if (Length > 0) FTrailer = Text.substr(0, Length);
}

}  // namespace pdflib
