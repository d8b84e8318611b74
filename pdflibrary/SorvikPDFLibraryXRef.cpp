// Cross-reference reader: see SorvikPDFLibraryXRef.h.
#include "pdflibrary/SorvikPDFLibraryXRef.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryAscii85.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLZW.h"
#include "pdflibrary/SorvikPDFLibraryRebuild.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"

namespace pdflib {

namespace {

// Bytes read at a time when a keyword is searched through the file.
constexpr int64_t kSearchChunk = 65536;
// First window for a cross-reference stream's dictionary; doubled until the
// dictionary is complete, so a huge dictionary costs linear, not quadratic,
// copying.
constexpr int64_t kXRefStreamWindow = 20480;
// Windows tried after "trailer" for the classic trailer dictionary.
constexpr int64_t kTrailerWindows[] = {2048, 4096, 6144, 8192, 10240};
// Bytes of one classic entry that are read: 10-digit offset, blank, 5-digit
// generation, blank, kind. Rows are 20 bytes in a correct file; 19-byte rows
// (one LF) are common, and the end-of-line is skipped separately.
constexpr int64_t kEntryFieldBytes = 18;
// A white-space limit of SkipGapAt that passes white space of any length.
constexpr int64_t kAnyLength = -1;

bool IsBlankOrLineEnd(char C) { return C == ' ' || C == '\r' || C == '\n'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsPDFWhite(char C) {
    return C == '\0' || C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}

// The first keyword "obj" in W after white space of any of the six kinds
// ("19\t0\tobj" is as good a header as "19 0 obj"), as the position of that
// white space; npos when none. "endobj" is no header.
size_t FindObjKeyword(std::string_view W) {
    for (size_t At = W.find("obj", 1); At != std::string_view::npos; At = W.find("obj", At + 1))
        if (IsPDFWhite(W[At - 1])) return At - 1;
    return std::string_view::npos;
}

// A direct number as a 64-bit integer (rounded to the nearest); magnitudes
// beyond 2^62 are clamped, so an absurd offset stays absurd (past the end of
// any file) instead of wrapping into a plausible one. False for anything but
// a number, and for NaN.
bool DirectInteger(const TPDFObject* Obj, int64_t& Value) {
    auto* Number = dynamic_cast<const TPDFNumeric*>(Obj);
    if (!Number) return false;
    double V = Number->GetValue();
    if (std::isnan(V)) return false;
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (V >= kLimit) {
        Value = int64_t(1) << 62;
    } else if (V <= -kLimit) {
        Value = -(int64_t(1) << 62);
    } else {
        Value = static_cast<int64_t>(std::llround(V));
    }
    return true;
}

// True when the dictionary that a parse of Text read (Consumed characters)
// was read to its own closing ">>": the parse must end exactly where the
// "<<" at its start is balanced. A dictionary cut off by the window, or ended
// early by a token that does not parse, may have lost entries after the cut
// (an /Encrypt among them), so it is not taken.
bool DictionaryClosed(std::string_view Text, int32_t Consumed) {
    size_t Start = 0;
    for (;;) {
        while (Start < Text.size() && IsPDFWhite(Text[Start])) ++Start;
        if (Start < Text.size() && Text[Start] == '%') {
            while (Start < Text.size() && Text[Start] != '\r' && Text[Start] != '\n') ++Start;
            continue;
        }
        break;
    }
    size_t Length = TVPLRawAnalyser::BalancedDictionaryLength(Text.substr(Start));
    return Length > 0 && Consumed >= 0 && Start + Length == static_cast<size_t>(Consumed);
}

std::string ObjectText(const TPDFObject* Obj) {
    std::string Text;
    Obj->WriteToString(Text);
    return Text;
}

// The text of a trailer or cross-reference stream dictionary for OnTrailer:
// the dictionary as parsed, or, when a value in it nested deeper than the
// parser reads (and so read as null), the dictionary's text as the file has
// it, so that the document's own parse meets the same depth and refuses the
// file instead of taking a trailer without that value.
std::string TrailerTextOf(const TPDFStructure& Structure, const TPDFObject* Dict, std::string_view Text,
                          int32_t Consumed) {
    if (!Structure.NestingExceeded()) return ObjectText(Dict);
    return std::string(Text.substr(0, std::min(Text.size(), static_cast<size_t>(std::max(Consumed, 0)))));
}

// Reads the predictor parameters of one /DecodeParms dictionary.
TPDFFlateParms FlateParmsOf(const TPDFDictionary* Parms) {
    TPDFFlateParms Result;
    if (!Parms) return Result;
    Result.Predictor = Parms->GetInteger("Predictor", 1);
    Result.Colors = Parms->GetInteger("Colors", 1);
    Result.BitsPerComponent = Parms->GetInteger("BitsPerComponent", 8);
    Result.Columns = Parms->GetInteger("Columns", 1);
    return Result;
}

// Decodes the data of a cross-reference stream through the filters of its
// dictionary, producing at most Limit bytes. False when a filter is unknown
// or its parameters are not readable: rows taken from undecoded data would be
// garbage.
bool DecodeXRefStreamData(const TPDFDictionary* Dict, std::string& Data, size_t Limit) {
    std::vector<std::string> Filters;
    std::vector<const TPDFDictionary*> Parms;
    const TPDFObject* FilterObj = Dict->GetValue("Filter", false);
    const TPDFObject* ParmsObj = Dict->GetValue("DecodeParms", false);
    if (!ParmsObj) ParmsObj = Dict->GetValue("DP", false);
    // /Filter null is no filter, as other readers take it.
    if (FilterObj && !dynamic_cast<const TPDFNull*>(FilterObj)) {
        if (auto* Name = dynamic_cast<const TPDFName*>(FilterObj)) {
            Filters.push_back(Name->GetValue());
            Parms.push_back(dynamic_cast<const TPDFDictionary*>(ParmsObj));
        } else if (auto* Array = dynamic_cast<const TPDFArray*>(FilterObj)) {
            auto* ParmsArray = dynamic_cast<const TPDFArray*>(ParmsObj);
            for (int32_t I = 0; I < Array->Count(); ++I) {
                auto* Item = dynamic_cast<const TPDFName*>(Array->GetItem(I));
                if (!Item) return false;
                Filters.push_back(Item->GetValue());
                Parms.push_back(ParmsArray ? dynamic_cast<const TPDFDictionary*>(ParmsArray->GetItem(I))
                                           : nullptr);
            }
        } else {
            return false;
        }
    }
    for (size_t I = 0; I < Filters.size(); ++I) {
        const std::string& F = Filters[I];
        if (F == "FlateDecode" || F == "Fl") {
            Data = FlateDecodePredicted(Data, FlateParmsOf(Parms[I]), Limit);
        } else if (F == "LZWDecode" || F == "LZW") {
            auto Lzw = std::make_unique<TPDFLZWDecompressor>();  // large tables: not on the stack
            Lzw->SetEarlyChange(!Parms[I] || Parms[I]->GetInteger("EarlyChange", 1) != 0);
            Lzw->SetOutputLimit(Limit);
            std::string Out;
            Lzw->Decode(Data, FlateParmsOf(Parms[I]), Out);
            Data.swap(Out);
        } else if (F == "ASCIIHexDecode" || F == "AHx") {
            // The filter's data has no opening "<"; its end mark is ">".
            std::string Text = "<" + Data;
            if (Data.find('>') == std::string::npos) Text += '>';
            Data = ASCIIHexDecodeString(Text);
        } else if (F == "ASCII85Decode" || F == "A85") {
            Data = ASCII85DecodeString(Data, Limit);
        } else if (F == "RunLengthDecode" || F == "RL") {
            Data = RunLengthDecodeString(Data, Limit);
        } else if (F == "Crypt") {
            // Cross-reference streams are never encrypted: only the Identity
            // crypt filter (no /Name, or /Name /Identity) can stand here,
            // and it passes the data on as they are (ISO 32000-1, 7.4.10).
            const TPDFObject* NameValue = Parms[I] ? Parms[I]->GetValue("Name", false) : nullptr;
            const auto* Name = dynamic_cast<const TPDFName*>(NameValue);
            if (NameValue && (!Name || Name->GetValue() != "Identity")) return false;
        } else {
            return false;
        }
        if (Data.size() > Limit) Data.resize(Limit);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

TPDFXRefReader::TPDFXRefReader(rtl::TStream* Stream) : FStream(Stream) {}

int64_t TPDFXRefReader::StreamEnd() {
    if (!FStream) return 0;
    return FStream->GetSize() - FBaseOffset;
}

std::string TPDFXRefReader::ReadWindow(int64_t Count, int64_t Offset) {
    std::string Result;
    if (!FStream || Count < 1) return Result;
    if (Offset < 0) Offset = 0;
    int64_t Position = SaturatingAdd(Offset, FBaseOffset);
    if (Position < 0) Position = 0;
    int64_t Size = FStream->GetSize();
    if (Position >= Size) return Result;
    int64_t N = std::min(Count, Size - Position);
    Result.resize(static_cast<size_t>(N));
    FStream->Seek(Position, rtl::soBeginning);
    int64_t Got = 0;
    while (Got < N) {
        int64_t R = FStream->Read(&Result[static_cast<size_t>(Got)], N - Got);
        if (R <= 0) break;
        Got += R;
    }
    Result.resize(static_cast<size_t>(Got));
    return Result;
}

int64_t TPDFXRefReader::FindBackwards(std::string_view Pattern, int64_t End) {
    int64_t P = static_cast<int64_t>(Pattern.size());
    if (P == 0) return -1;
    End = std::min(End, StreamEnd());
    while (End >= P) {
        int64_t Start = std::max<int64_t>(0, End - kSearchChunk);
        std::string W = ReadWindow(End - Start, Start);
        size_t Hit = W.rfind(Pattern);
        if (Hit != std::string::npos) return Start + static_cast<int64_t>(Hit);
        if (Start == 0) break;
        End = Start + P - 1;  // overlap so that a pattern across the cut is found
    }
    return -1;
}

int64_t TPDFXRefReader::FindForwards(std::string_view Pattern, int64_t Position) {
    int64_t P = static_cast<int64_t>(Pattern.size());
    if (P == 0) return -1;
    if (Position < 0) Position = 0;
    int64_t End = StreamEnd();
    // The keyword is usually close: a small first window, then large ones.
    int64_t Chunk = 4096;
    while (SaturatingAdd(Position, P) <= End) {
        std::string W = ReadWindow(Chunk, Position);
        size_t Hit = W.find(Pattern);
        if (Hit != std::string::npos) return Position + static_cast<int64_t>(Hit);
        if (static_cast<int64_t>(W.size()) < Chunk) break;
        Position += Chunk - P + 1;
        Chunk = kSearchChunk;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// startxref

int64_t TPDFXRefReader::FindStartXRef() {
    // The chain starts at the last "startxref" of the file that is a
    // keyword, as qpdf, poppler and MuPDF read it: whatever follows the
    // end-of-file marker after it (a second marker, a log line that starts
    // with "1 0 obj", a ZIP archive a mailer appended) changes nothing, and
    // an update cut off before its own "startxref" leaves the older
    // revision's chain. The word inside another word or in a comment
    // ("%startxref") is no keyword.
    int32_t Tries = 0;
    int64_t End = StreamEnd();
    while (End >= 9) {
        const int64_t Start = std::max<int64_t>(0, End - kSearchChunk);
        const std::string W = ReadWindow(End - Start, Start);
        for (size_t Hit = W.rfind("startxref"); Hit != std::string::npos;
             Hit = Hit > 0 ? W.rfind("startxref", Hit - 1) : std::string::npos) {
            if (++Tries > kMaxStartXRefCandidates) return 0;
            const int64_t Keyword = Start + static_cast<int64_t>(Hit);
            if (IsStartXRefKeywordAt(Keyword)) return StartXRefNumberAfter(Keyword + 9);
        }
        if (Start == 0) break;
        End = Start + 8;  // a keyword across the cut is found in the next window
    }
    return 0;
}

bool TPDFXRefReader::IsStartXRefKeywordAt(int64_t Keyword) {
    // The line up to the keyword (a one-line file: the last stretch of it)
    // and the byte after it.
    const int64_t From = std::max<int64_t>(0, Keyword - kStartXRefLineWindow);
    const std::string Line = ReadWindow(Keyword + 10 - From, From);
    const size_t At = static_cast<size_t>(Keyword - From);
    if (Line.size() < At + 9) return false;
    const auto IsRegular = [](char C) {
        return !IsPDFWhite(C) && std::string_view("()<>[]{}/%").find(C) == std::string_view::npos;
    };
    if ((At > 0 && IsRegular(Line[At - 1])) || (Line.size() > At + 9 && IsRegular(Line[At + 9]))) return false;
    // A "%" outside a literal string starts a comment that runs to the end
    // of its line.
    const size_t LineStart = Line.find_last_of("\r\n", At);
    int32_t Depth = 0;
    for (size_t I = LineStart == std::string::npos ? 0 : LineStart + 1; I < At; ++I) {
        const char C = Line[I];
        if (Depth > 0 && C == '\\') ++I;
        else if (C == '(') ++Depth;
        else if (C == ')' && Depth > 0) --Depth;
        else if (C == '%' && Depth == 0) return false;
    }
    return true;
}

int64_t TPDFXRefReader::StartXRefNumberAfter(int64_t Position) {
    // White space and comment lines, then the digits of the offset. 0 when
    // no number follows (a file cut off after the keyword): no section can
    // be read there, so the file goes to repair.
    const std::string Text = ReadWindow(kStartXRefLineWindow, Position);
    size_t I = 0;
    while (I < Text.size()) {
        if (IsPDFWhite(Text[I])) {
            ++I;
        } else if (Text[I] == '%') {
            while (I < Text.size() && Text[I] != '\r' && Text[I] != '\n') ++I;
        } else {
            break;
        }
    }
    size_t End = I;
    while (End < Text.size() && IsDigit(Text[End])) ++End;
    return End > I ? StrToInt64Default(Text.substr(I, End - I), 0) : 0;
}

// ---------------------------------------------------------------------------
// The chain of sections

bool TPDFXRefReader::ReadXRefAt(int64_t Offset) {
    return RunChain(Offset);
}

bool TPDFXRefReader::ReadXRefTable(int64_t Position) {
    return FinishBody(ReadTableBody(Position));
}

bool TPDFXRefReader::ReadXRefStream(int64_t Position) {
    return FinishBody(ReadStreamBody(Position));
}

bool TPDFXRefReader::FinishBody(const TSectionBody& Body) {
    if (!Body.Ok) return false;
    const bool StreamRead = !Body.HasXRefStm || RunChain(Body.XRefStm);
    if (Body.HasPrev) {
        FLastPrev = Body.Prev;
        return RunChain(Body.Prev) && StreamRead;
    }
    return StreamRead;
}

// The result of a section is that of the /Prev chain below it, and the
// /XRefStm section of a table is read completely before its /Prev. Instead of
// recursing (a crafted file could chain thousands of sections), each chain
// being followed is a frame on an explicit stack: a /XRefStm starts a new
// frame; /Prev continues the current frame. When a frame ends, every section
// it read takes its result, innermost first, and each failed one is reported
// negated, as unwinding a recursion would. A /XRefStm frame that fails does
// not end the chain of its table, but it fails the whole read: the objects
// only that stream lists would be missing, so the file is to be repaired, not
// taken as read.
bool TPDFXRefReader::RunChain(int64_t Offset) {
    struct TFrame {
        std::vector<int64_t> Chain;  // sections read by this frame, newest first
        int64_t Next = 0;
        bool HasNext = true;
        bool StreamOfTable = false;  // the chain a table's /XRefStm names
    };
    std::vector<TFrame> Stack;
    Stack.push_back(TFrame{{}, Offset, true});
    bool LastResult = false;
    bool StreamOfTableFailed = false;

    auto Finish = [&](bool Result) {
        TFrame& Frame = Stack.back();
        for (auto It = Frame.Chain.rbegin(); It != Frame.Chain.rend(); ++It) {
            FSections[*It] = Result ? TSectionState::Succeeded : TSectionState::Failed;
            if (!Result && OnSectionOffset) OnSectionOffset(-*It);
        }
        if (!Result && Frame.StreamOfTable) StreamOfTableFailed = true;
        Stack.pop_back();
        LastResult = Result;
    };

    while (!Stack.empty()) {
        TFrame& Frame = Stack.back();
        if (!Frame.HasNext) {
            Finish(true);
            continue;
        }
        int64_t Current = Frame.Next;
        Frame.HasNext = false;
        if (Current < 0) {
            Finish(false);
            continue;
        }
        bool PassedComment = false;
        Current = SkipGapAt(Current, kAnyLength, PassedComment);
        auto Seen = FSections.find(Current);
        if (Seen != FSections.end()) {
            // Read before by this reader. A section still being read means
            // the chain came back to itself (a /Prev naming its own section
            // or a newer one): the chain ends there and what was read stands.
            // Failing would send the file to the raw scan, which brings back
            // objects that the newest sections deleted.
            Finish(Seen->second != TSectionState::Failed);
            continue;
        }
        if (FSectionsRead >= kMaxXRefSections) {
            Finish(false);
            continue;
        }
        ++FSectionsRead;
        FSections[Current] = TSectionState::Reading;
        Frame.Chain.push_back(Current);
        TSectionBody Body = ReadSectionBody(Current, PassedComment);
        // ReadSectionBody may have reported events only; the frame reference
        // is still valid since nothing was pushed meanwhile.
        TFrame& Same = Stack.back();
        if (!Body.Ok) {
            Finish(false);
            continue;
        }
        if (Body.HasPrev) {
            FLastPrev = Body.Prev;
            Same.Next = Body.Prev;
            Same.HasNext = true;
        }
        if (Body.HasXRefStm) Stack.push_back(TFrame{{}, Body.XRefStm, true, true});
    }
    return LastResult && !StreamOfTableFailed;
}

int64_t TPDFXRefReader::SkipGapAt(int64_t Offset, int64_t WhiteLimit, bool& PassedComment) {
    // Linearized files with incremental updates have /Prev values that point
    // a few dozen bytes before the section, into the blank padding that
    // follows the linearization dictionary; other writers put a comment line
    // in front of a section and name the comment, or pad in front of it.
    PassedComment = false;
    const int64_t Budget = 2 * StreamEnd() + 65536;
    int64_t Position = Offset;
    int64_t White = 0;
    int64_t Comment = -1;   // the start of the comment being passed, -1 outside one
    for (;;) {
        const std::string W = ReadWindow(4096, Position);
        size_t I = 0;
        for (; I < W.size(); ++I) {
            const char C = W[I];
            if (Comment >= 0) {
                if (C != '\r' && C != '\n') {
                    if (++FGapBytesRead > Budget) return Comment;
                    continue;
                }
                Comment = -1;
            } else if (C == '%') {
                Comment = Position + static_cast<int64_t>(I);
                PassedComment = true;
                continue;
            }
            if (!IsPDFWhite(C) || (WhiteLimit >= 0 && ++White > WhiteLimit)) break;
            if (++FGapBytesRead > Budget) break;
        }
        Position += static_cast<int64_t>(I);
        if (I < W.size() || W.empty()) return Position;
    }
}

bool TPDFXRefReader::ObjectHeaderAt(int64_t Offset, int64_t& AfterObj) {
    int64_t Position = Offset;
    for (int Token = 0; Token < 2; ++Token) {
        // At most ten digits: a longer run is no object number.
        const std::string Digits = ReadWindow(11, Position);
        size_t N = 0;
        while (N < Digits.size() && IsDigit(Digits[N])) ++N;
        if (N == 0 || N > 10) return false;
        Position += static_cast<int64_t>(N);
        const int64_t Gap = Position;
        bool PassedComment = false;
        // A header's gaps hold a little white space, and comments.
        Position = SkipGapAt(Position, 64, PassedComment);
        if (Position == Gap) return false;
    }
    if (ReadWindow(3, Position) != "obj") return false;
    AfterObj = Position + 3;
    return true;
}

TPDFXRefReader::TSectionBody TPDFXRefReader::ReadSectionBody(int64_t Offset, bool Exact) {
    if (OnSectionOffset) OnSectionOffset(Offset);
    // A cross-reference stream's header at the offset itself, whatever the
    // comments between its tokens hold and however long they are.
    int64_t AfterObj = 0;
    if (ObjectHeaderAt(Offset, AfterObj)) return ReadStreamBody(AfterObj);
    // Otherwise the section is looked for around the offset (offsets from
    // damaged writers are a few bytes off), but not back into a comment just
    // passed: an "xref" or "obj" in it is no keyword.
    int64_t WindowStart = Exact ? Offset : std::max<int64_t>(0, Offset - 10);
    std::string W = ReadWindow(40, WindowStart);
    size_t TxRef = W.find("txref");
    size_t XRef = W.find("xref");
    // The "xref" inside "startxref" names no section: an offset that lands
    // just before a "startxref" line is not a table.
    if (XRef != std::string::npos && TxRef != std::string::npos && XRef == TxRef + 1)
        XRef = std::string::npos;
    size_t Obj = FindObjKeyword(W);
    if (XRef != std::string::npos && (Obj == std::string::npos || XRef < Obj))
        return ReadTableBody(WindowStart + static_cast<int64_t>(XRef) + 4);
    if (XRef == std::string::npos && Obj != std::string::npos)
        return ReadStreamBody(WindowStart + static_cast<int64_t>(Obj) + 4);
    return TSectionBody{};
}

// ---------------------------------------------------------------------------
// Classic tables

bool TPDFXRefReader::ReadSubsectionHeader(int64_t& Position, int32_t& First, int32_t& Count) {
    std::string W = ReadWindow(20, Position);
    if (W.substr(0, 3).find('%') != std::string::npos || W.find("trailer") != std::string::npos) return false;
    // "first count": two digit runs with white space around them. Anything
    // else there is no header (a garbage table, which the caller refuses
    // unless the trailer follows).
    // A number may carry a "+" (ISO 32000-1 7.3.3).
    size_t I = 0;
    while (I < W.size() && IsPDFWhite(W[I])) ++I;
    if (I < W.size() && W[I] == '+') ++I;
    size_t Start = I;
    while (I < W.size() && IsDigit(W[I])) ++I;
    if (I == Start || I >= W.size() || !IsPDFWhite(W[I])) return false;
    std::string FirstText = W.substr(Start, I - Start);
    while (I < W.size() && IsPDFWhite(W[I])) ++I;
    if (I >= W.size()) return false;
    if (W[I] == '+') ++I;
    Start = I;
    while (I < W.size() && IsDigit(W[I])) ++I;
    if (I == Start || (I < W.size() && !IsPDFWhite(W[I]))) return false;
    std::string CountText = W.substr(Start, I - Start);
    while (I < W.size() && IsPDFWhite(W[I])) ++I;
    Position += static_cast<int64_t>(I);
    First = StrToIntDefault(FirstText, -1);
    Count = StrToIntDefault(CountText, 0);
    return First >= 0 && Count > 0;
}

int64_t TPDFXRefReader::SkipToTrailer(int64_t Position) {
    int64_t Hit = FindForwards("trailer", Position);
    return Hit >= 0 ? Hit : std::max(Position, StreamEnd());
}

namespace {

// True when the bytes at E hold one classic entry: 10 digits, a blank, 5
// digits, a blank and the kind "n" or "f". A row that does not parse means a
// table that cannot be trusted (comments or other text among the rows, a
// count that runs into the trailer): reading it anyway would lose rows or
// number the objects wrongly.
bool EntryParses(std::string_view W, size_t E) {
    if (E + kEntryFieldBytes > W.size()) return false;
    for (size_t I = 0; I < 10; ++I)
        if (!IsDigit(W[E + I])) return false;
    for (size_t I = 11; I < 16; ++I)
        if (!IsDigit(W[E + I])) return false;
    return W[E + 10] == ' ' && W[E + 16] == ' ' && (W[E + 17] == 'n' || W[E + 17] == 'f');
}

// The position after white space and "%" comments at Position of W.
size_t SkipWhiteAndComments(std::string_view W, size_t Position) {
    while (Position < W.size()) {
        if (IsPDFWhite(W[Position])) {
            ++Position;
        } else if (W[Position] == '%') {
            while (Position < W.size() && W[Position] != '\r' && W[Position] != '\n') ++Position;
        } else {
            break;
        }
    }
    return Position;
}

}  // namespace

bool TPDFXRefReader::TableEndsAt(int64_t Position) {
    // What may end the subsections: the "trailer" keyword, or a header of
    // count 0 before it, with white space and comments around them.
    std::string W = ReadWindow(1024, Position);
    size_t P = SkipWhiteAndComments(W, 0);
    if (std::string_view(W).substr(P).starts_with("trailer")) return true;
    size_t Start = P;
    while (P < W.size() && IsDigit(W[P])) ++P;
    if (P == Start || P >= W.size() || !IsPDFWhite(W[P])) return false;
    while (P < W.size() && (W[P] == ' ' || W[P] == '\t')) ++P;
    Start = P;
    while (P < W.size() && W[P] == '0') ++P;
    if (P == Start || (P < W.size() && IsDigit(W[P]))) return false;
    P = SkipWhiteAndComments(W, P);
    return std::string_view(W).substr(P).starts_with("trailer");
}

TPDFXRefReader::TSectionBody TPDFXRefReader::ReadTableBody(int64_t Position) {
    TSectionBody Body;
    int32_t First = 0;
    int32_t Count = 0;
    for (;;) {
        const int64_t HeaderAt = Position;
        if (!ReadSubsectionHeader(Position, First, Count)) {
            // The subsections end at the trailer; anything else there is a
            // header that does not parse, and rows after it would be lost.
            if (!TableEndsAt(HeaderAt)) return Body;
            Position = HeaderAt;
            break;
        }
        // Every entry takes at least kEntryFieldBytes: a count that the rest
        // of the file cannot hold is damage, not a table to trust.
        int64_t Remaining = StreamEnd() - Position;
        if (Remaining < 0 || int64_t(Count) > Remaining / kEntryFieldBytes) return Body;
        std::string W = ReadWindow(int64_t(Count) * 20, Position);
        // Broken writers count the free-list head as object 1.
        if (First == 1 && W.size() >= static_cast<size_t>(kEntryFieldBytes) &&
            StrToInt64Default(W.substr(0, 10), -1) == 0 && StrToIntDefault(W.substr(11, 5), -1) == 65535)
            First = 0;
        if (int64_t(First) + Count - 1 > kMaxObjectNumber) return Body;
        size_t E = 0;
        for (int32_t I = 0; I < Count; ++I) {
            if (!EntryParses(W, E)) return Body;  // garbage, or cut off by the end of the file
            int64_t Offset = StrToInt64Default(W.substr(E, 10), 0);
            int32_t Generation = StrToIntDefault(W.substr(E + 11, 5), 0);
            char Kind = W[E + 17];
            try {
                if (OnXRefEntry) OnXRefEntry(First + I, Generation, Offset, Kind);
            } catch (...) {
                return Body;
            }
            E += kEntryFieldBytes;
            while (E < W.size() && IsBlankOrLineEnd(W[E])) ++E;
        }
        Position += static_cast<int64_t>(E);
    }
    Position = SkipToTrailer(Position);
    Body.Ok = ReadTrailer(Position, Body);
    return Body;
}

bool TPDFXRefReader::ReadTrailer(int64_t Position, TSectionBody& Body) {
    TPDFStructure Structure;
    for (int64_t Size : kTrailerWindows) {
        std::string W = ReadWindow(Size, Position);
        bool AtEnd = static_cast<int64_t>(W.size()) < Size;
        size_t Keyword = W.find("trailer");
        if (Keyword != std::string::npos) {
            std::string_view Text = std::string_view(W).substr(Keyword + 7);
            if (Text.find("<<") != std::string_view::npos && Text.find(">>") != std::string_view::npos) {
                Structure.Clear();
                int32_t Consumed = 0;
                auto* Dict = dynamic_cast<TPDFDictionary*>(Structure.ParseAt(Text, Consumed, 1));
                if (Dict && DictionaryClosed(Text, Consumed)) {
                    if (OnTrailer) OnTrailer(TrailerTextOf(Structure, Dict, Text, Consumed));
                    int64_t Value = 0;
                    if (DirectInteger(Dict->GetValue("XRefStm", false), Value)) {
                        FHybrid = true;
                        Body.HasXRefStm = true;
                        Body.XRefStm = Value;
                    }
                    if (DirectInteger(Dict->GetValue("Prev", false), Value)) {
                        Body.HasPrev = true;
                        Body.Prev = Value;
                    }
                    return true;
                }
            }
        }
        if (AtEnd) break;  // a larger window holds nothing more
    }
    return false;
}

// ---------------------------------------------------------------------------
// Cross-reference streams

bool TPDFXRefReader::IsCompleteXRefStreamDict(std::string_view Text) {
    size_t Open = Text.find("<<");
    if (Open == std::string_view::npos) return false;
    size_t Keyword = Text.find("stream", Open);
    if (Keyword == std::string_view::npos) return false;
    size_t Index = Text.find("/Index", Open);
    if (Index == std::string_view::npos || Index > Keyword) return true;
    size_t Bracket = Text.find('[', Index);
    if (Bracket == std::string_view::npos) return false;
    size_t Close = Text.find(']', Bracket);
    if (Close == std::string_view::npos) return false;
    return Text.find("stream", Close) != std::string_view::npos;
}

uint64_t TPDFXRefReader::ReadXRefStreamField(std::string_view Data, size_t& Position, int32_t Width) {
    if (Width < 1 || Width > 8 || Position > Data.size() || Data.size() - Position < static_cast<size_t>(Width))
        return 0;
    uint64_t Value = 0;
    for (int32_t I = 0; I < Width; ++I) Value = (Value << 8) | static_cast<uint8_t>(Data[Position++]);
    return Value;
}

TPDFXRefReader::TSectionBody TPDFXRefReader::ReadStreamBody(int64_t Position) {
    TSectionBody Body;
    FHasXRefStream = true;

    // The dictionary: a window large enough to hold it whole.
    TPDFStructure Structure;
    TPDFDictionary* Dict = nullptr;
    std::string W;
    int32_t Consumed = 0;
    for (int64_t Size = kXRefStreamWindow;; Size *= 2) {
        W = ReadWindow(Size, Position);
        bool AtEnd = static_cast<int64_t>(W.size()) < Size;
        if (!AtEnd && !IsCompleteXRefStreamDict(W)) continue;
        Structure.Clear();
        Dict = dynamic_cast<TPDFDictionary*>(Structure.ParseAt(W, Consumed, 1));
        if (Dict && !DictionaryClosed(W, Consumed) && !AtEnd) continue;
        break;
    }
    if (!Dict || !DictionaryClosed(W, Consumed)) return Body;
    auto* TypeName = dynamic_cast<TPDFName*>(Dict->GetValue("Type", false));
    int64_t Size = 0;
    if (!TypeName || TypeName->GetValue() != "XRef" || !DirectInteger(Dict->GetValue("Size", false), Size))
        return Body;
    // Taken before anything below could touch the dictionary.
    const std::string TrailerText = TrailerTextOf(Structure, Dict, W, Consumed);
    int64_t Prev = 0;
    bool HasPrev = DirectInteger(Dict->GetValue("Prev", false), Prev) && Prev > 0;

    // Whatever makes the rows unusable fails the section; the dictionary is
    // still reported (see the header).
    auto Unusable = [&]() {
        if (OnTrailer) OnTrailer(TrailerText);
        return Body;
    };

    // Subsections: /Index pairs, else (0, /Size).
    std::vector<std::pair<int64_t, int64_t>> Pairs;
    if (auto* Index = dynamic_cast<TPDFArray*>(Dict->GetValue("Index", false))) {
        for (int32_t I = 0; I + 1 < Index->Count(); I += 2) {
            int64_t First = 0;
            int64_t Count = 0;
            if (!DirectInteger(Index->GetItem(I), First)) First = 0;
            if (!DirectInteger(Index->GetItem(I + 1), Count)) Count = 0;
            Pairs.emplace_back(First, Count);
        }
    } else {
        Pairs.emplace_back(0, Size);
    }
    int64_t Rows = 0;
    for (const auto& [First, Count] : Pairs) {
        // A run may lie past kMaxObjectNumber: its rows are reported with
        // their numbers (see TPDFXRefEntryEvent).
        if (First < 0 || Count < 0 || Count > int64_t(kMaxObjectNumber) + 1 ||
            First > std::numeric_limits<int64_t>::max() - Count)
            return Unusable();
        Rows += Count;
        if (Rows > int64_t(kMaxObjectNumber) + 1) return Unusable();
    }

    // Field widths.
    auto* WidthArray = dynamic_cast<TPDFArray*>(Dict->GetValue("W", false));
    if (!WidthArray || WidthArray->Count() < 3) return Unusable();
    int32_t Widths[3] = {0, 0, 0};
    for (int32_t I = 0; I < 3; ++I) {
        int64_t V = 0;
        if (!DirectInteger(WidthArray->GetItem(I), V)) V = 0;
        if (V < 0 || V > 8) return Unusable();
        Widths[I] = static_cast<int32_t>(V);
    }
    const int64_t RowWidth = int64_t(Widths[0]) + Widths[1] + Widths[2];
    if (Rows > 0 && RowWidth == 0) return Unusable();
    const int64_t Needed = Rows * RowWidth;
    if (Needed > static_cast<int64_t>(kMaxDecodedStreamBytes)) return Unusable();

    // Locating the data: past the dictionary, past any ">>" that comes
    // before the "stream" keyword.
    size_t From = static_cast<size_t>(Consumed);
    size_t Keyword = std::string::npos;
    for (;;) {
        Keyword = W.find("stream", From);
        size_t Close = W.find(">>", From);
        if (Close != std::string::npos && (Keyword == std::string::npos || Close < Keyword)) {
            From = Close + 2;
            continue;
        }
        break;
    }
    if (Keyword == std::string::npos) return Unusable();
    size_t D = Keyword + 6;
    while (D < W.size() && (W[D] == '\0' || W[D] == '\t' || W[D] == '\f' || W[D] == ' ')) ++D;
    if (D < W.size() && W[D] == '\r') {
        ++D;
        if (D < W.size() && W[D] == '\n') ++D;
    } else if (D < W.size() && W[D] == '\n') {
        ++D;
    } else {
        return Unusable();
    }
    // The reader runs before any object can be resolved, so only a direct
    // /Length locates the data.
    int64_t Length = 0;
    if (!DirectInteger(Dict->GetValue("Length", false), Length) || Length <= 0) return Unusable();
    // The bytes past the stated end show whether it runs into the keywords
    // that close the stream: the data then end where "endstream" starts,
    // as they do for every other stream.
    // A Flate stream is whole when its checksum is: that decides where the
    // line end before "endstream" leaves the end open.
    const TPDFObject* FilterObj = Dict->GetValue("Filter", false);
    if (auto* List = dynamic_cast<const TPDFArray*>(FilterObj)) FilterObj = List->Count() > 0 ? List->GetItem(0) : nullptr;
    const auto* FirstFilter = dynamic_cast<const TPDFName*>(FilterObj);
    TStreamDataCheck Whole;
    if (FirstFilter && (FirstFilter->GetValue() == "FlateDecode" || FirstFilter->GetValue() == "Fl"))
        Whole = [](std::string_view Bytes) { return ZlibStreamWhole(Bytes); };
    const int64_t DataAt = Position + static_cast<int64_t>(D);
    std::string Data = ReadWindow(SaturatingAdd(Length, int64_t(kStreamClosingReach)), DataAt);
    if (static_cast<int64_t>(Data.size()) >= Length) {
        const size_t Stated = static_cast<size_t>(Length);
        size_t End = StreamDataEndInClosing(Data, 0, Stated, Whole);
        // No line end and "endstream" at the stated end, and data that are
        // not whole there: the stated length is short, and the data run to
        // the "endstream" that closes the stream.
        size_t P = Stated < Data.size() && Data[Stated] == '\r' ? Stated + 1 : Stated;
        if (P < Data.size() && Data[P] == '\n') ++P;
        const bool Closes = std::string_view(Data).substr(P).starts_with("endstream");
        if (End == std::string::npos && !Closes && !(Whole && Whole(std::string_view(Data).substr(0, Stated)))) {
            const int64_t Reach = std::min<int64_t>(SaturatingAdd(SaturatingAdd(Length, Length), 65536),
                                                    static_cast<int64_t>(kMaxDecodedStreamBytes));
            std::string Wider = ReadWindow(Reach, DataAt);
            const size_t Found = StreamDataEndPastShortLength(Wider, 0, Stated, Whole);
            if (Found != std::string::npos) {
                Data = std::move(Wider);
                End = Found;
            }
        }
        Data.resize(End != std::string::npos ? End : Stated);
    }
    if (Data.empty()) return Unusable();
    // The predictor adds a byte per row, and odd parameters can make the
    // inflated data larger than the rows; the limit only has to stop bombs.
    size_t Limit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kMaxDecodedStreamBytes),
                                                          2 * Needed + Rows + 65536));
    if (!DecodeXRefStreamData(Dict, Data, Limit)) return Unusable();
    // Data shorter than /Index and /W announce (a /Size beyond the rows the
    // writer stored): the complete rows present are read, the rest are not
    // reported, as other readers do.
    const int64_t RowsPresent = RowWidth > 0 ? static_cast<int64_t>(Data.size()) / RowWidth : 0;
    if (RowsPresent == 0 && Rows > 0) return Unusable();

    // Rows.
    size_t P = 0;
    int64_t RowsRead = 0;
    constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    auto As32 = [&](uint64_t V) { return V > kInt32Max ? int32_t(-1) : static_cast<int32_t>(V); };
    auto As64 = [&](uint64_t V) { return V > kInt64Max ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(V); };
    for (const auto& [First, Count] : Pairs) {
        for (int64_t J = First; J < First + Count && RowsRead < RowsPresent; ++J, ++RowsRead) {
            uint64_t Type = Widths[0] == 0 ? 1 : ReadXRefStreamField(Data, P, Widths[0]);
            uint64_t Field2 = ReadXRefStreamField(Data, P, Widths[1]);
            uint64_t Field3 = ReadXRefStreamField(Data, P, Widths[2]);
            const int64_t Number = J;
            if (!OnXRefEntry) continue;
            switch (Type) {
                case 0: OnXRefEntry(Number, As32(Field3), As64(Field2), 'f'); break;
                case 1: OnXRefEntry(Number, As32(Field3), As64(Field2), 'n'); break;
                case 2: OnXRefEntry(Number, As32(Field3), As64(Field2), 'c'); break;
                default: OnXRefEntry(Number, 0, 0, ' '); break;
            }
        }
    }

    if (OnTrailer) OnTrailer(TrailerText);
    Body.Ok = true;
    if (HasPrev) {
        Body.HasPrev = true;
        Body.Prev = Prev;
    }
    return Body;
}

}  // namespace pdflib
