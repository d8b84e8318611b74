#include "pdfcomponent/kxPDFParsers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>

#include "pdfcomponent/kxDZLIB.h"
#include "pdfcomponent/kxPDFBudget.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"

namespace kx {

namespace {

// Byte classes of the reader.
enum : uint8_t {
    bcWhite = 1,      // IsPDFWhiteSpace: skipped between tokens; one that ends a name goes with it
    bcTokenEnd = 2,   // ends a token or a name: white bytes and ( ) / < > [ ] %
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> Classes{};
    for (int C = 0; C < 256; ++C)
        if (IsPDFWhiteSpace(uint8_t(C))) Classes[size_t(C)] |= bcWhite | bcTokenEnd;
    // "%" starts a comment wherever a token can end (ISO 32000 7.2.4):
    // writers put one straight after "R" or a name ("/Pages 2 0 R%pages").
    for (char C : {'(', ')', '/', '<', '>', '[', ']', '%'}) Classes[uint8_t(C)] |= bcTokenEnd;
    return Classes;
}
constexpr std::array<uint8_t, 256> ByteClasses = MakeByteClasses();

inline bool Is(int C, uint8_t Class) { return C >= 0 && (ByteClasses[size_t(C)] & Class) != 0; }

// The byte for a "%s" of a message: the byte itself, nothing at the end of
// the data.
std::string ByteText(int C) { return C < 0 ? std::string() : std::string(1, char(C)); }

// A token that should be a number and is not: damage to the file, reported
// as the reader's own error (a conversion error would read as if the user
// had typed a wrong number).
[[noreturn]] void RaiseIntegerError(const std::string& Token) {
    throw ENumberReadError(rtl::Format(SNumberReadError, Token.c_str()));
}

// Integer syntax: an optional sign and decimal digits, the whole text.
template <class T>
bool ParseInteger(std::string_view Text, T& Value) {
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
        if (!Text.empty() && Text.front() == '-') return false;
    }
    if (Text.empty()) return false;
    auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size();
}

int32_t TokenToInt32(const std::string& Token) {
    int32_t Value = 0;
    if (!ParseInteger(Token, Value)) RaiseIntegerError(Token);
    return Value;
}

// Generation numbers are 16-bit in references and indirect objects; a number
// outside that range would silently stand for another object.
uint16_t TokenToGeneration(const std::string& Token) {
    int32_t Value = TokenToInt32(Token);
    if (Value < 0 || Value > 0xFFFF) RaiseIntegerError(Token);
    return uint16_t(Value);
}

// A real written with "." (never the locale's separator).
bool ParseReal(std::string_view Text, double& Value) {
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
        if (!Text.empty() && Text.front() == '-') return false;
    }
    if (Text.empty()) return false;
    auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::general);
    return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size();
}

constexpr std::string_view kEndStream = "endstream";

int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// The bytes of a name as the component keeps them: "#" and two hex digits
// that stand for an ordinary printable character become that character, so
// /P#61ge is the name /Page that the loaders look for (ISO 32000 7.3.5).
// Escapes of white space, delimiters and "#" itself stay as written: the
// name text is written back as it stands and must stay one name.
void AppendNameBytes(std::string& Text, std::string_view Bytes) {
    for (size_t I = 0; I < Bytes.size(); ++I) {
        if (Bytes[I] == '#' && I + 2 < Bytes.size()) {
            const int High = HexDigitValue(Bytes[I + 1]), Low = HexDigitValue(Bytes[I + 2]);
            const int C = High < 0 || Low < 0 ? -1 : High * 16 + Low;
            if (C > 32 && C < 127 && !Is(C, bcTokenEnd) && C != '#' && C != '{' && C != '}') {
                Text += char(C);
                I += 2;
                continue;
            }
        }
        Text += Bytes[I];
    }
}


// ---------------------------------------------------------------------------
// Where a stream's data end. The rules follow what writers get wrong: a
// /Length that is off, an "endstream" that is misspelt or missing, data that
// start on the "stream" line. The data never take in the next object.

bool IsWhiteByte(char C) { return IsPDFWhiteSpace(uint8_t(C)); }
// White space other than line ends.
bool IsBlankByte(char C) { return IsWhiteByte(C) && C != '\r' && C != '\n'; }
bool IsDigitByte(char C) { return C >= '0' && C <= '9'; }

// Blanks tolerated between the end of the data and "endstream".
constexpr size_t kBlanksBeforeEndstream = 50;
// Longest word taken for a misspelt "endstream" ("enxstream", "endstrem").
constexpr size_t kMisspeltKeywordLength = 16;

// The position after one line end (CR LF, CR or LF) at Position.
size_t SkipLineEnd(std::string_view Text, size_t Position) {
    if (Position < Text.size() && Text[Position] == '\r') {
        ++Position;
        if (Position < Text.size() && Text[Position] == '\n') ++Position;
    } else if (Position < Text.size() && Text[Position] == '\n') {
        ++Position;
    }
    return Position;
}

// After Position: one optional line end, a few white-space bytes, "endstream".
bool EndstreamFollows(std::string_view Text, size_t Position) {
    if (Position > Text.size()) return false;
    size_t P = SkipLineEnd(Text, Position);
    const size_t Stop = std::min(Text.size(), P + kBlanksBeforeEndstream);
    while (P < Stop && IsWhiteByte(Text[P])) ++P;
    return Text.substr(P).starts_with(kEndStream);
}

// The end of the data before an "endstream" at End: the line end in front of
// the keyword is not data, nor are blanks after it. Blanks with no line end
// before them may be data (binary bytes 0x00, 0x20) and stay.
size_t DataEndBefore(std::string_view Text, size_t Start, size_t End) {
    size_t B = End;
    while (B > Start && IsBlankByte(Text[B - 1])) --B;
    if (B > Start && Text[B - 1] == '\n') {
        --B;
        if (B > Start && Text[B - 1] == '\r') --B;
        return B;
    }
    if (B > Start && Text[B - 1] == '\r') return B - 1;
    return End;
}

// Whether Data, taken for a stream's raw bytes, are whole by the stream's own
// structure (a complete zlib stream whose checksum matches). For RC4 data
// without Flate nothing tells, and every length is whole: the bytes are read
// as qpdf's recovery reads them. Empty for data in the clear that nothing
// tells of.
using TDataWhole = std::function<bool(std::string_view Data)>;

// The end of the data that start at Start and that an "endstream" at Keyword
// closes, when no stated length says where they end. A last 0x0A or 0x0D
// before the keyword may be data or the line end in front of it (writers of
// encrypted files put "endstream" straight after the data): the stream's
// longest of the ends that Whole takes, from every byte up to the keyword
// down to the end without the line end (DataEndBefore); that last one when
// Whole is empty or takes none.
size_t DataEndAtKeyword(std::string_view Text, size_t Start, size_t Keyword, const TDataWhole& Whole) {
    const size_t Stripped = DataEndBefore(Text, Start, Keyword);
    if (Stripped == Keyword || !Whole) return Stripped;
    // Longest first: every byte, the line end kept (blanks after it left
    // out), the CR of a CR LF kept, no line end.
    const size_t LineEnd = Text[Stripped] == '\r' && Stripped + 1 < Keyword && Text[Stripped + 1] == '\n' ? 2 : 1;
    size_t Tried = std::string_view::npos;
    for (const size_t End : {Keyword, Stripped + LineEnd, Stripped + 1, Stripped}) {
        if (End == Tried || End > Keyword) continue;
        Tried = End;
        if (Whole(Text.substr(Start, End - Start))) return End;
    }
    return Stripped;
}

// "N G obj" (the header of the next object) stands at Position.
bool ObjectHeaderAt(std::string_view Text, size_t Position) {
    size_t P = Position;
    for (int Field = 0; Field < 2; ++Field) {
        const size_t Digits = P;
        while (P < Text.size() && P - Digits <= 10 && IsDigitByte(Text[P])) ++P;
        if (P == Digits || P - Digits > 10) return false;
        const size_t Blanks = P;
        while (P < Text.size() && IsWhiteByte(Text[P])) ++P;
        if (P == Blanks) return false;
    }
    return Text.substr(P).starts_with("obj");
}

// The start of an "n g obj" header whose keyword stands at K, looking no
// further back than From; npos when the "obj" at K ends no header.
size_t HeaderEndingAt(std::string_view Text, size_t From, size_t K) {
    size_t P = K;
    for (int Field = 0; Field < 2; ++Field) {
        const size_t White = P;
        while (P > From && IsWhiteByte(Text[P - 1])) --P;
        const size_t Digits = P;
        while (P > From && Digits - P <= 10 && IsDigitByte(Text[P - 1])) --P;
        if (White == Digits || P == Digits || Digits - P > 10) return std::string_view::npos;
    }
    return P;
}

// Where an object's text ends at the latest: the first "endstream",
// "endobj" or header of the next object at or after From. The search never
// runs past that point, so finding the end of every stream of a file costs
// one pass over it, however its lengths are damaged.
struct TObjectEnd {
    size_t Pos = std::string_view::npos;   // where the keyword or header starts
    bool Endstream = false;
};

TObjectEnd FindObjectEnd(std::string_view Text, size_t From) {
    for (size_t P = From;;) {
        const size_t Obj = Text.find("obj", P);
        // "endstream" holds no "obj": one that starts before Obj ends before it.
        const size_t End = Text.substr(0, Obj == std::string_view::npos ? Text.size() : Obj).find(kEndStream, P);
        if (End != std::string_view::npos) return {End, true};
        if (Obj == std::string_view::npos) return {};
        if (Obj >= From + 3 && Text.substr(Obj - 3, 3) == "end") return {Obj - 3, false};
        if (const size_t Header = HeaderEndingAt(Text, From, Obj); Header != std::string_view::npos)
            return {Header, false};
        P = Obj + 1;
    }
}

// A word that stands where "endstream" or "endobj" should: a misspelling
// keeps "end", "stream" or "obj" ("enxstream", "endstrem", "ENDSTREAM",
// "endobx", "enobj"); the tail of the data that a short /Length left over
// ("bc") does not.
bool LooksLikeEndKeyword(std::string_view Word) {
    const std::string Lower = rtl::LowerCase(std::string(Word));
    return Lower.find("end") != std::string::npos || Lower.find("stream") != std::string::npos ||
           Lower.find("obj") != std::string::npos;
}

// Nothing but the end of the object follows Position: white space and at
// most two short words that look like a misspelt "endstream" and "endobj",
// then "endobj", the header of the next object or the end of the data. With
// ToTextEnd (Text ends where the next object starts) only the end of Text
// ends the object: a header or "endobj" before it belongs to the data.
bool ObjectEndsAfter(std::string_view Text, size_t Position, bool ToTextEnd = false) {
    if (Position > Text.size()) return false;
    size_t P = Position;
    // Comments count as white space: qpdf's QDF files put "%% Contents for
    // page 1" lines between one object's "endobj" and the next header.
    const auto SkipWhite = [&] {
        for (;;) {
            while (P < Text.size() && IsWhiteByte(Text[P])) ++P;
            if (P >= Text.size() || Text[P] != '%') return;
            while (P < Text.size() && Text[P] != '\n' && Text[P] != '\r') ++P;
        }
    };
    const auto AtEnd = [&] {
        if (P >= Text.size()) return true;
        return !ToTextEnd && (Text.substr(P).starts_with("endobj") || ObjectHeaderAt(Text, P));
    };
    SkipWhite();
    bool AfterKeyword = false;
    for (int32_t Words = 0;; ++Words) {
        if (AtEnd()) return true;
        if (Words == 2) return false;
        const size_t Word = P;
        while (P < Text.size() && !IsWhiteByte(Text[P]) && P - Word <= kMisspeltKeywordLength) ++P;
        const std::string_view Spelt = Text.substr(Word, P - Word);
        // The rest of a keyword split by a blank ("endstre m") follows one
        // that looks like it; the keyword itself is no misspelling: the data
        // before it were left out by a short /Length.
        if (P - Word > kMisspeltKeywordLength || Spelt == kEndStream) return false;
        if (!LooksLikeEndKeyword(Spelt)) {
            if (!AfterKeyword) return false;
            --Words;
        }
        AfterKeyword = !AfterKeyword && LooksLikeEndKeyword(Spelt) && Words == 0;
        SkipWhite();
    }
}

// The stated end of the data (End) is where the object ends: nothing but a
// misspelt or missing "endstream" stands between it and "endobj" or the next
// object, and no keyword of the object's end starts inside the data (data
// that hold one, or are cut through one by a /Length a few bytes too long,
// have run into what follows). ObjectEnd: FindObjectEnd from the data's start.
bool StatedEndIsObjectEnd(std::string_view Text, size_t End, const TObjectEnd& ObjectEnd) {
    return (ObjectEnd.Pos == std::string_view::npos || ObjectEnd.Pos >= End) && ObjectEndsAfter(Text, End);
}

}  // namespace

// ---------------------------------------------------------------------------
// Access to the source's bytes for the duration of one read. Reads nest
// (ReadObject reads arrays that read objects); only the outermost one takes
// the position from the source and puts it back, also when a read fails.

class TkxPDFStreamReader::TAccess {
public:
    explicit TAccess(TkxPDFStreamReader& Reader) : FReader(Reader) { FReader.BeginAccess(); }
    ~TAccess() { FReader.EndAccess(); }
    TAccess(const TAccess&) = delete;
    TAccess& operator=(const TAccess&) = delete;

private:
    TkxPDFStreamReader& FReader;
};

// One level of nested text; refuses to go deeper than kMaxObjectNesting with
// the reader error of what was being opened.
enum class TNestingKind { Array, Dictionary, IndirectObject };

class TkxPDFStreamReader::TNesting {
public:
    TNesting(TkxPDFStreamReader& Reader, TNestingKind Kind) : FReader(Reader) {
        if (FReader.FNesting >= kMaxObjectNesting) Refuse(Kind);
        ++FReader.FNesting;
    }
    ~TNesting() { --FReader.FNesting; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

private:
    [[noreturn]] static void Refuse(TNestingKind Kind) {
        switch (Kind) {
            case TNestingKind::Array: throw EArrayReadError(rtl::Format(SArrayReadError, "["));
            case TNestingKind::Dictionary: throw EDictionaryReadError(rtl::Format(SDictionaryReadError, "<"));
            case TNestingKind::IndirectObject: break;
        }
        throw EUnexpectedError(SUnexpectedError);
    }
    TkxPDFStreamReader& FReader;
};

TkxPDFStreamReader::TkxPDFStreamReader(int32_t documentNumber, rtl::TStream* source)
    : TkxRandomAccessFilter(source), DocumentNumber(documentNumber) {
    FMemory = dynamic_cast<rtl::TMemoryStream*>(source);
}

TkxPDFStreamReader::~TkxPDFStreamReader() = default;

void TkxPDFStreamReader::BeginAccess() {
    if (FAccessDepth++ > 0) return;
    try {
        int64_t Position = FSource->GetPosition();
        if (FMemory) {
            // The memory stream is read in place; its block may have moved
            // since the last read, so it is looked up each time.
            FData = static_cast<const uint8_t*>(static_cast<const rtl::TMemoryStream*>(FMemory)->Memory());
            FSize = std::min<int64_t>(FSourceSize, FMemory->GetSize());
        } else {
            if (!FHaveCopy) {
                // Any other stream is read whole once (the reader's view of the
                // data is fixed at the size taken when it was created).
                FCopy.assign(size_t(std::max<int64_t>(FSourceSize, 0)), '\0');
                FSource->Seek(0, rtl::soBeginning);
                // A stream may hand out less than asked per call; read on until
                // it has nothing more.
                int64_t Got = 0;
                while (Got < int64_t(FCopy.size())) {
                    int64_t Step = FSource->Read(FCopy.data() + Got, int64_t(FCopy.size()) - Got);
                    if (Step <= 0) break;
                    Got += Step;
                }
                FCopy.resize(size_t(Got));
                FHaveCopy = true;
            }
            FData = reinterpret_cast<const uint8_t*>(FCopy.data());
            FSize = int64_t(FCopy.size());
        }
        if (!FData) FSize = 0;
        FPos = std::max<int64_t>(Position, 0);
    } catch (...) {
        --FAccessDepth;
        throw;
    }
}

void TkxPDFStreamReader::EndAccess() {
    if (--FAccessDepth > 0) return;
    try {
        FSource->Seek(FPos, rtl::soBeginning);
    } catch (...) {
        // Positioning a stream the reader could read does not fail; should it,
        // the read's own outcome (answer or exception) is what matters.
    }
}

int TkxPDFStreamReader::Peek() {
    if (FPos >= FSize) {
        AtEnd = true;
        return -1;
    }
    AtEnd = FPos + 1 >= FSize;
    return FData[FPos];
}

int TkxPDFStreamReader::Next() {
    int C = Peek();
    if (C >= 0) ++FPos;
    return C;
}

std::string TkxPDFStreamReader::Take(int64_t Count) {
    int64_t Available = std::max<int64_t>(0, std::min(Count, FSize - FPos));
    std::string Result(reinterpret_cast<const char*>(FData) + (Available ? FPos : 0), size_t(Available));
    FPos += Available;
    return Result;
}

bool TkxPDFStreamReader::MatchesAt(int64_t Position, std::string_view Text) const {
    if (Position < 0 || Position > FSize || FSize - Position < int64_t(Text.size())) return false;
    return std::memcmp(FData + Position, Text.data(), Text.size()) == 0;
}

// ---------------------------------------------------------------------------
// White space and tokens

void TkxPDFStreamReader::SkipWhitespace() {
    TAccess Access(*this);
    for (;;) {
        int C = Peek();
        if (Is(C, bcWhite)) {
            ++FPos;
        } else if (C == '%') {
            // A comment runs up to the next CR or LF, which is white space.
            while ((C = Peek()) >= 0 && C != '\r' && C != '\n') ++FPos;
        } else {
            return;
        }
    }
}

bool TkxPDFStreamReader::AtLineEnd() {
    TAccess Access(*this);
    int C = Peek();
    return C == '\r' || C == '\n';
}

void TkxPDFStreamReader::ReadToken(std::string& Token) {
    TAccess Access(*this);
    Token.clear();
    // The first byte belongs to the token whatever it is.
    int C = Next();
    if (C < 0) return;
    Token += char(C);
    int64_t Start = FPos;
    while (FPos < FSize && !Is(FData[FPos], bcTokenEnd)) ++FPos;
    Token.append(reinterpret_cast<const char*>(FData) + Start, size_t(FPos - Start));
    SkipWhitespace();
}

void TkxPDFStreamReader::PeekToken(std::string& Token) {
    TAccess Access(*this);
    SkipWhitespace();
    int64_t Start = FPos;
    int64_t End = FPos;
    while (End < FSize && !Is(FData[End], bcTokenEnd)) ++End;
    Token.assign(reinterpret_cast<const char*>(FData) + Start, size_t(End - Start));
    Peek();   // keeps AtEnd telling about the byte the reader stands before
}

// ---------------------------------------------------------------------------
// Objects

void TkxPDFStreamReader::Charge(int64_t Bytes) {
    if (Budget) Budget->ChargeValue(Bytes);
}

TkxPDFObjectPtr TkxPDFStreamReader::ReadObject() {
    TAccess Access(*this);
    SkipWhitespace();
    int C = Peek();
    if (C != '/') Charge(kParsedObjectCost);   // a name charges its text too
    switch (C) {
        case -1:
            return nullptr;
        case '[':
            return ReadArrayObject();
        case '/':
            return ReadNameObject();
        case '<':
            if (MatchesAt(FPos, "<<")) return ReadDictObject();
            return ReadStringObject();
        case '(':
            return ReadStringObject();
        case 't':
            // The keyword reads do not look at the byte after the keyword.
            if (Take(4) != "true") throw EBooleanError(rtl::Format(SBooleanError, "true"));
            return std::make_unique<TkxPDFBooleanObject>(true);
        case 'f':
            if (Take(5) != "false") throw EBooleanError(rtl::Format(SBooleanError, "false"));
            return std::make_unique<TkxPDFBooleanObject>(false);
        case 'n':
            if (Take(4) != "null") throw ENullObjectError(SNullObjectError);
            return std::make_unique<TkxPDFNullObject>();
        case ']':
        case '>':
        case ')':
        case '}':
            return nullptr;
        default:
            return ReadNumberOrReference();
    }
}

TkxPDFObjectPtr TkxPDFStreamReader::ReadNumberOrReference() {
    SkipWhitespace();
    // Three tokens decide: "n g R" is a reference, "n g obj" an indirect
    // object; anything else is the first token alone.
    std::string First, Second, Third;
    ReadToken(First);
    int64_t AfterFirst = FPos;
    ReadToken(Second);
    ReadToken(Third);
    if (Third == "R") {
        int32_t Number = TokenToInt32(First);
        uint16_t Gen = TokenToGeneration(Second);
        return std::make_unique<TkxPDFIndirectReference>(DocumentNumber, Number, Gen);
    }
    if (rtl::LowerCase(Third) == "obj") {
        int32_t Number = TokenToInt32(First);
        uint16_t Gen = TokenToGeneration(Second);
        ObjectNumber = Number;
        Generation = Gen;
        TNesting Level(*this, TNestingKind::IndirectObject);
        // "7 0 obj endobj" holds nothing, which reads as null.
        SkipWhitespace();
        TkxPDFObjectPtr Value =
            MatchesAt(FPos, "endobj") ? std::make_unique<TkxPDFNullObject>() : ReadObject();
        std::string Next;
        PeekToken(Next);
        // Some writers start the data on the keyword's own line, with no
        // white space after "stream".
        if (std::string_view(Next).substr(0, 6) == "stream")
            Value = std::make_unique<TkxPDFStreamObject>(kxOwnAs<TkxPDFDictObject>(std::move(Value)));
        return std::make_unique<TkxPDFIndirectObject>(DocumentNumber, Number, Gen, std::move(Value));
    }
    FPos = AfterFirst;
    if (First.find('.') != std::string::npos) {
        double Real = 0;
        if (ParseReal(First, Real)) return std::make_unique<TkxPDFRealObject>(Real);
        // Text such as 1.2.3 is kept as it stands.
        return std::make_unique<TkxPDFStringObject>(First);
    }
    int32_t Small = 0;
    if (ParseInteger(First, Small)) return std::make_unique<TkxPDFIntegerObject>(Small);
    int64_t Large = 0;
    if (ParseInteger(First, Large)) return std::make_unique<TkxPDFInt64Object>(Large);
    RaiseIntegerError(First);
}

std::unique_ptr<TkxPDFStringObject> TkxPDFStreamReader::ReadStringObject() {
    TAccess Access(*this);
    SkipWhitespace();
    int Open = Next();
    if (Open != '(' && Open != '<') throw EStringReadError(rtl::Format(SStringReadError, ByteText(Open).c_str()));
    const int Close = Open == '(' ? ')' : '>';
    std::string Content;
    int Depth = 1;
    for (;;) {
        int C = Next();
        if (C < 0) throw EStringReadError(rtl::Format(SStringReadError, ByteText(Open).c_str()));
        if (C == '\\') {
            int Escaped = Next();
            if (Escaped < 0) throw EStringReadError(rtl::Format(SStringReadError, ByteText(Open).c_str()));
            // Escapes are resolved below (a backslash before a line end
            // joins the lines there); an escaped delimiter does not count.
            Content += '\\';
            Content += char(Escaped);
            continue;
        }
        if (C == Open) {
            ++Depth;
        } else if (C == Close) {
            if (--Depth == 0) break;
        }
        Content += char(C);
    }
    bool IsHex = Open == '<';
    if (!IsHex) Content = UnescapePDFLiteral(Content);
    if (Decryptor) {
        if (ObjectNumber == -1 && Generation == -1) throw EInvalidObjectNo(SInvalidObjectNo);
        if (!Content.empty()) {
            if (IsHex) Content = HexTextToString(Content);
            Decryptor->DecryptString(Content, ObjectNumber, Generation);
            IsHex = false;
        }
    }
    std::string Text;
    Text.reserve(Content.size() + 2);
    Text += IsHex ? '<' : '(';
    Text += Content;
    Text += IsHex ? '>' : ')';
    Charge(int64_t(Text.size()));
    return std::make_unique<TkxPDFStringObject>(std::move(Text), IsHex);
}

std::unique_ptr<TkxPDFNameObject> TkxPDFStreamReader::ReadNameObject() {
    TAccess Access(*this);
    SkipWhitespace();
    int C = Next();
    if (C != '/') throw ENameReadError(rtl::Format(SNameReadError, ByteText(C).c_str()));
    int64_t Start = FPos;
    while (FPos < FSize && !Is(FData[FPos], bcTokenEnd)) ++FPos;
    std::string Text = "/";
    AppendNameBytes(Text, std::string_view(reinterpret_cast<const char*>(FData) + Start, size_t(FPos - Start)));
    // White space that ends the name goes with it; a delimiter stays next.
    if (Is(Peek(), bcWhite)) ++FPos;
    Charge(kParsedObjectCost + int64_t(Text.size()));
    return std::make_unique<TkxPDFNameObject>(std::move(Text));
}

std::unique_ptr<TkxPDFArrayObject> TkxPDFStreamReader::ReadArrayObject() {
    TAccess Access(*this);
    SkipWhitespace();
    int C = Next();
    if (C != '[') throw EArrayReadError(rtl::Format(SArrayReadError, ByteText(C).c_str()));
    TNesting Level(*this, TNestingKind::Array);
    auto Array = std::make_unique<TkxPDFArrayObject>();
    SkipWhitespace();
    for (;;) {
        TkxPDFObjectPtr Item = ReadObject();
        if (!Item) break;
        Array->Add(std::move(Item));
        SkipWhitespace();
        if (Peek() == ']') break;
    }
    // The closing byte ("]", or the delimiter that ended the items).
    if (Next() < 0) throw EArrayReadError(rtl::Format(SArrayReadError, "["));
    return Array;
}

std::unique_ptr<TkxPDFDictObject> TkxPDFStreamReader::ReadDictObject() {
    TAccess Access(*this);
    SkipWhitespace();
    for (int I = 0; I < 2; ++I) {
        int C = Next();
        if (C != '<') throw EDictionaryReadError(rtl::Format(SDictionaryReadError, ByteText(C).c_str()));
    }
    TNesting Level(*this, TNestingKind::Dictionary);
    auto Dict = std::make_unique<TkxPDFDictObject>();
    for (;;) {
        SkipWhitespace();
        int C = Peek();
        if (C < 0) throw EDictionaryReadError(rtl::Format(SDictionaryReadError, "<"));
        if (C == '>') {
            FPos = std::min(FPos + 2, FSize);
            break;
        }
        std::unique_ptr<TkxPDFNameObject> Key = ReadNameObject();
        TkxPDFObjectPtr Value = ReadObject();
        // A key without a value (<< /A >>) stands for null: every entry has a
        // value that callers can look at.
        if (!Value) Value = std::make_unique<TkxPDFNullObject>();
        Dict->Add(std::move(Key), std::move(Value));
    }
    // A signature's /Contents was never encrypted: the decryption its string
    // went through is undone (RC4 applied again gives back the bytes), so
    // that the signature keeps every byte.
    if (TkxPDFDictObject* Signature = Decryptor ? SignatureDictionaryOf(*Dict) : nullptr) {
        auto* Contents = kxAs<TkxPDFStringObject>(Signature->FindValue("/Contents"));
        std::string Bytes = Contents && !Contents->IsHex ? Contents->GetContent() : std::string();
        if (!Bytes.empty()) {
            Decryptor->DecryptString(Bytes, ObjectNumber, Generation);
            Contents->Text = "<" + StrToHexText(Bytes) + ">";
            Contents->IsHex = true;
        }
    }
    return Dict;
}

TkxPDFDictObject* SignatureDictionaryOf(const TkxPDFDictObject& Dict) {
    const auto IsSignature = [](const TkxPDFDictObject& D) {
        auto* Type = kxAs<TkxPDFNameObject>(D.FindValue("/Type"));
        return Type && (Type->Text == "/Sig" || Type->Text == "/DocTimeStamp");
    };
    if (IsSignature(Dict)) return const_cast<TkxPDFDictObject*>(&Dict);
    auto* FieldType = kxAs<TkxPDFNameObject>(Dict.FindValue("/FT"));
    auto* Value = FieldType && FieldType->Text == "/Sig" ? kxAs<TkxPDFDictObject>(Dict.FindValue("/V")) : nullptr;
    // A /V with a signature type was seen to when it was read itself.
    return Value && !IsSignature(*Value) ? Value : nullptr;
}

// ---------------------------------------------------------------------------
// Stream data

std::unique_ptr<rtl::TMemoryStream> TkxPDFStreamReader::ReadStreamData(int64_t Length, int32_t ObjectNumber,
                                                                       uint16_t Generation, int64_t ObjectLimit,
                                                                       bool Flate) {
    TAccess Access(*this);
    SkipWhitespace();
    if (Take(6) != "stream") throw EStreamReadError(SStreamReadError);
    const std::string_view Text(reinterpret_cast<const char*>(FData), size_t(FSize));
    const size_t KeywordEnd = size_t(FPos);
    // Blanks, then exactly one line end.
    size_t AfterBlanks = KeywordEnd;
    while (AfterBlanks < Text.size() && IsBlankByte(Text[AfterBlanks])) ++AfterBlanks;
    const size_t DataStart = SkipLineEnd(Text, AfterBlanks);
    const bool LineEnd = DataStart != AfterBlanks;
    // A negative /Length, or one running past the data, is no guide.
    const bool Fits = Length >= 0 && Length <= FSize - int64_t(DataStart);
    const size_t Stated = Fits ? size_t(Length) : 0;

    // A Flate stream is whole when its checksum is (the data decrypted
    // first): that decides where a line end before "endstream" leaves the
    // end open.
    TDataWhole Whole;
    // RC4 data without Flate: nothing tells, and writers of encrypted files
    // put "endstream" straight after the data, so every byte is kept.
    if (Decryptor && !Flate) Whole = [](std::string_view) { return true; };
    if (Flate)
        Whole = [&](std::string_view Bytes) {
            if (!Decryptor) return ZlibStreamWhole(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(),
                                                   size_t(kMaxDecodedStreamBytes));
            rtl::TMemoryStream Clear;
            Clear.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
            Decryptor->DecryptStream(Clear, ObjectNumber, Generation);
            return ZlibStreamWhole(static_cast<const uint8_t*>(Clear.Memory()), Bytes.size(),
                                   size_t(kMaxDecodedStreamBytes));
        };
    size_t Start = DataStart, Count = 0;
    bool Found = false;
    if (!LineEnd) {
        // Data on the "stream" line itself: the stated /Length is taken when
        // "endstream", or the end of the object, follows it (counted after
        // the blanks, or straight after the keyword).
        if (Fits) {
            for (const size_t From : {AfterBlanks, KeywordEnd}) {
                if (From + Stated <= Text.size() && EndstreamFollows(Text, From + Stated)) {
                    Start = From;
                    Count = Stated;
                    Found = true;
                    break;
                }
            }
        }
    } else if (Fits && EndstreamFollows(Text, DataStart + Stated)) {
        // A /Length that ends just before "endstream" is right, whatever the
        // data hold (embedded PDF files contain "endstream" and "endobj").
        Count = Stated;
        Found = true;
        // Unless it is short by encrypted Flate data's last bytes that look
        // like white space (0x0A, 0x0D, a blank or NUL standing straight
        // before the keyword: writers of encrypted files put none between):
        // the shortest longer end is taken only when the zlib stream is
        // incomplete without those bytes and whole with them.
        const size_t After = DataStart + Stated;
        if (Decryptor && Flate && !Whole(Text.substr(DataStart, Stated))) {
            for (size_t End = After + 1; End <= Text.size() && End - After <= 16 && IsWhiteByte(Text[End - 1]); ++End)
                if (Whole(Text.substr(DataStart, End - DataStart))) {
                    Count = End - DataStart;
                    break;
                }
        }
    }
    const bool Bounded = ObjectLimit > int64_t(DataStart) && ObjectLimit <= FSize;
    if (!Found && Bounded) {
        // The next object starts at ObjectLimit: this object's own
        // "endstream" is the last one before it, followed by nothing but the
        // object's end, whatever text the data hold ("endobj", "9 0 obj" in
        // a page's text or an attached file). With no "endstream" at all,
        // the stated bytes are taken when nothing but the object's
        // (misspelt) end follows them.
        const std::string_view Own = Text.substr(0, size_t(ObjectLimit));
        // Searched within this object's data only: a stream without any
        // "endstream" must not cost a look back over the whole file.
        size_t Keyword = Own.substr(DataStart).rfind(kEndStream);
        if (Keyword != std::string_view::npos) Keyword += DataStart;
        if (Keyword != std::string_view::npos && ObjectEndsAfter(Own, Keyword + kEndStream.size(), true)) {
            Count = DataEndAtKeyword(Own, DataStart, Keyword, Whole) - DataStart;
            Found = true;
        } else if (Keyword == std::string_view::npos && Fits && DataStart + Stated <= Own.size() &&
                   ObjectEndsAfter(Own, DataStart + Stated, true)) {
            Count = Stated;
            Found = true;
        }
    }
    if (!Found) {
        const TObjectEnd ObjectEnd = FindObjectEnd(Text, DataStart);
        if (Fits && StatedEndIsObjectEnd(Text, DataStart + Stated, ObjectEnd)) {
            // No "endstream" after them (missing or misspelt, "enxstream"):
            // a /Length whose bytes end where the object ends is right all
            // the same; a later "endstream" would take in the next object.
            Count = Stated;
            Found = true;
        } else if (ObjectEnd.Endstream) {
            // Otherwise the data run up to the "endstream" of this object.
            Count = DataEndAtKeyword(Text, DataStart, ObjectEnd.Pos, Whole) - DataStart;
            Found = true;
        }
        // Where the next object starts by the cross-reference data, an end
        // found before it is text inside the data; one found past it means
        // those data were wrong about this part of the file.
        if (Found && Bounded && Start + Count < size_t(ObjectLimit)) Found = false;
    }
    if (!Found) throw EEndStreamError(SEndStreamError);

    auto Data = std::make_unique<rtl::TMemoryStream>();
    if (Count > 0) {
        if (SharedSource && !Decryptor && FMemory)
            Data->ShareMemory(SharedSource, FData + Start, int64_t(Count));
        else {
            Charge(int64_t(Count));
            Data->WriteBuffer(FData + Start, int64_t(Count));
        }
    }
    Data->SetPosition(0);
    if (Decryptor) {
        if (this->ObjectNumber == -1 || this->Generation == -1) throw EInvalidObjectNo(SInvalidObjectNo);
        Decryptor->DecryptStream(*Data, ObjectNumber, Generation);
        Data->SetPosition(0);
    }
    // After "endstream" when it follows the data, else after the data.
    FPos = int64_t(Start + Count);
    SkipWhitespace();
    if (MatchesAt(FPos, kEndStream)) FPos += int64_t(kEndStream.size());
    return Data;
}

// ---------------------------------------------------------------------------
// File-level reads

namespace {

// True when a "%" on the line in front of At, outside a literal string,
// makes At part of a comment. A one-line file is looked at for its last
// stretch in front of At only.
bool InComment(std::string_view Text, size_t At) {
    constexpr size_t kLineWindow = 4096;
    const size_t From = At > kLineWindow ? At - kLineWindow : 0;
    const size_t LineEnd = Text.substr(From, At - From).find_last_of("\r\n");
    int Depth = 0;
    for (size_t I = LineEnd == std::string_view::npos ? From : From + LineEnd + 1; I < At; ++I) {
        const char C = Text[I];
        if (Depth > 0 && C == '\\') ++I;
        else if (C == '(') ++Depth;
        else if (C == ')' && Depth > 0) --Depth;
        else if (C == '%' && Depth == 0) return true;
    }
    return false;
}

}  // namespace

int64_t TkxPDFStreamReader::FindStartXRef() {
    if (!FMemory && !dynamic_cast<rtl::THandleStream*>(FSource)) throw rtl::Exception("Unexpected Stream Type");
    TAccess Access(*this);
    // The last whole-word "startxref", in any case, that no comment holds
    // ("%startxref") starts the chain, as other readers read the file: what
    // follows it and its end-of-file marker (a second marker, a log line
    // that starts with "1 0 obj", a ZIP archive a mailer appended) changes
    // nothing, and an update cut off before its own "startxref" leaves the
    // older revision's chain.
    const char* Buffer = reinterpret_cast<const char*>(FData);
    const std::string_view Text(Buffer, size_t(FSize));
    const char* Match = SearchBuf(Buffer, FSize, FSize, 0, "startxref", soWholeWord);
    for (int Tries = 0; Match && InComment(Text, size_t(Match - Buffer)); ++Tries)
        Match = Tries < kMaxStartXRefCandidates ? SearchBuf(Buffer, FSize, Match - Buffer + 8, 0, "startxref", soWholeWord)
                                                 : nullptr;
    if (!Match) throw rtl::Exception("Invalid PDF File");
    // White space and comment lines, then the offset's digits. The file
    // ends after the keyword: a truncated file, which the component does not
    // repair.
    size_t First = size_t(Match - Buffer) + 9;
    bool Commented = false;
    while (First < Text.size() && (IsWhiteByte(Text[First]) || Text[First] == '%')) {
        if (Text[First] == '%') {
            Commented = true;
            while (First < Text.size() && Text[First] != '\r' && Text[First] != '\n') ++First;
        } else {
            ++First;
        }
    }
    if (First >= Text.size() && !Commented) throw rtl::Exception("Invalid PDF File");
    size_t Last = First;
    while (Last < Text.size() && Text[Last] >= '0' && Text[Last] <= '9') ++Last;
    int64_t Offset = 0;
    if (!ParseInteger(Text.substr(First, Last - First), Offset)) throw EOffsetError(SOffsetError);
    return Offset;
}

std::unique_ptr<TkxPDFDictObject> TkxPDFStreamReader::ReadTrailer() {
    TAccess Access(*this);
    for (;;) {
        int C = Next();
        if (C < 0) throw ETrailerError(STrailerError);
        if (C == 't') break;
    }
    if (Take(6) != "railer") throw ETrailerError(STrailerError);
    TkxPDFObjectPtr Obj = ReadObject();
    if (!Obj) return nullptr;
    return kxOwnAs<TkxPDFDictObject>(std::move(Obj));
}

TkxPDFVersion TkxPDFStreamReader::ReadHeaderVersion() {
    TAccess Access(*this);
    FPos = 0;
    std::string Token;
    ReadToken(Token);
    std::string Lead = Token.substr(0, 7);
    if (Lead != "%PDF-1." && Lead != "%PDF-2.") throw EInvalidHeader(rtl::Format(SInvalidHeader, Lead.c_str()));
    if (Lead == "%PDF-2.") return pvPDF20;
    std::string Minor = Token.substr(7, 1);
    int32_t Number = 0;
    if (!ParseInteger(Minor, Number)) throw EInvalidHeader(rtl::Format(SInvalidHeader, Token.c_str()));
    if (Number < 0 || Number > 7) throw EUnsupportedVersion(rtl::Format(SUnsupportedVersion, Token.c_str()));
    return TkxPDFVersion(Number);
}

}  // namespace kx
