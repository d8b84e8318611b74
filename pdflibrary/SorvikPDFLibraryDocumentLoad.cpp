// Parsing indirect objects on first use: from the file text at the object's
// offset (finding the "N G obj" header nearby when the offset is slightly
// wrong) or from a member of an object stream, and finding the extent of a
// stream's data between "stream" and "endstream".
//
// Everything here reads untrusted text: every position is checked against the
// text it indexes, searches stay inside the object's extent, and nested loads
// (a /Length or an object-stream container that must be loaded first) are
// bounded by kMaxNestedObjectLoads.
#include "pdflibrary/SorvikPDFLibraryDocument.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

namespace {

bool IsWhiteSpace(char C)
{
    return C == 0 || C == 9 || C == 10 || C == 12 || C == 13 || C == 32;
}

// Blanks: white space other than line ends.
bool IsBlank(char C)
{
    return C == 0 || C == 9 || C == 12 || C == 32;
}

bool IsNumberChar(char C)
{
    return (C >= '0' && C <= '9') || C == '.';
}

// Bytes a token reader passes over before giving up: between an offset and
// the object header there is at most a little white space, so a reader that
// has to go further is not looking at a header.
constexpr int64_t kTokenSkipLimit = 256;
// Longest token the header readers take (an object number has at most 10 digits).
constexpr int64_t kTokenLengthLimit = 64;
// Bytes past the extent the object table gives an object that its own
// searches may still look at (offsets in damaged tables are often a few bytes off).
constexpr size_t kExtentSlack = 64;
// Blanks tolerated between the end of the data and "endstream".
constexpr size_t kBlanksBeforeEndstream = 50;

// The value of a header number token; -1 when it is not a plain decimal
// integer that fits 32 bits.
int64_t TokenValue(std::string_view Token)
{
    if (Token.empty() || Token.size() > 10)
        return -1;
    int64_t value = 0;
    for (char c : Token) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? value : -1;
}

// The first occurrence of Pattern in Text[From, Limit), npos when none.
size_t FindBefore(std::string_view Text, std::string_view Pattern, size_t From, size_t Limit)
{
    Limit = std::min(Limit, Text.size());
    if (From >= Limit)
        return std::string_view::npos;
    return Text.substr(0, Limit).find(Pattern, From);
}

// The position after one line end (CR LF, CR or LF) at Position; Position
// itself when none stands there.
size_t SkipLineEnd(std::string_view Text, size_t Position)
{
    if (Position < Text.size() && Text[Position] == '\r') {
        ++Position;
        if (Position < Text.size() && Text[Position] == '\n')
            ++Position;
    } else if (Position < Text.size() && Text[Position] == '\n') {
        ++Position;
    }
    return Position;
}

// True when, after Position, one optional line end, up to 50 white-space
// characters and then "endstream" follow.
bool EndstreamFollows(std::string_view Text, size_t Position)
{
    if (Position > Text.size())
        return false;
    size_t p = SkipLineEnd(Text, Position);
    const size_t stop = std::min(Text.size(), p + kBlanksBeforeEndstream);
    while (p < stop && IsWhiteSpace(Text[p]))
        ++p;
    return Text.substr(p).starts_with("endstream");
}

// Longest word taken for a misspelt "endstream" ("enxstream", "endstrem")
// between a stream's data and "endobj".
constexpr size_t kMisspeltKeywordLength = 16;

// True when "N G obj" (the header of the next object) stands at Position.
bool ObjectHeaderAt(std::string_view Text, size_t Position)
{
    int64_t number = 0;
    int64_t generation = 0;
    size_t end = 0;
    return ObjectHeaderStartsAt(Text, Position, Text.size(), number, generation, end);
}

char LowerAscii(char C)
{
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// True when Word is Keyword misspelt: it starts with "e" and is one edit
// (a byte changed, left out or put in, two neighbours swapped; case aside)
// away from it ("endstrem", "ENDSTREAM", "enstream", "e1dstream",
// "endstre m", "endobk", "endojb").
// A word that starts otherwise is the data's own ("Q" of a page's content,
// "Qendstrem" where the last operator stands against the keyword), or the
// rest of a keyword that a /Length cut through ("ndstream9").
bool MisspeltKeyword(std::string_view Word, std::string_view Keyword)
{
    if (Word.empty() || LowerAscii(Word[0]) != 'e' || Word.size() + 1 < Keyword.size() ||
        Word.size() > Keyword.size() + 1)
        return false;
    size_t head = 0;
    while (head < Word.size() && head < Keyword.size() && LowerAscii(Word[head]) == Keyword[head])
        ++head;
    size_t tail = 0;
    while (tail < Word.size() - head && tail < Keyword.size() - head &&
           LowerAscii(Word[Word.size() - 1 - tail]) == Keyword[Keyword.size() - 1 - tail])
        ++tail;
    // What the common head and tail leave over: at most one byte on each
    // side, or the same two bytes swapped.
    const size_t wordLeft = Word.size() - head - tail;
    const size_t keywordLeft = Keyword.size() - head - tail;
    if (wordLeft == 2 && keywordLeft == 2)
        return LowerAscii(Word[head]) == Keyword[head + 1] && LowerAscii(Word[head + 1]) == Keyword[head];
    return wordLeft <= 1 && keywordLeft <= 1;
}

// True when nothing but the end of the object follows Position: white space,
// a misspelt "endstream" (one word, or one split by a blank: "endstre m"),
// perhaps a misspelt "endobj", at most two words in all, and more white
// space, then "endobj", the header of the next object or the end of the
// file. A word that holds "endstream" is the stream's own keyword: the bytes
// before it ("Q" of a page's content, the last byte of encrypted data
// written straight before the keyword) are data that a short /Length left
// out, so the object does not end at Position. A word that stands against
// the byte before Position is cut by it: a /Length too large by a few bytes
// ends inside the keyword ("e" of "endstream9"), one too short inside the
// data; only a misspelt "endstream" that starts right at Position may stand
// against the data. Searches stop at Limit. End, when given, is set to where "endobj",
// the header or the end of the file stands.
bool ObjectEndsAfter(std::string_view Text, size_t Position, size_t Limit, size_t* End = nullptr)
{
    Limit = std::min(Limit, Text.size());
    size_t p = Position;
    const auto skipWhiteSpace = [&] {
        while (p < Limit && IsWhiteSpace(Text[p]))
            ++p;
    };
    const auto atEnd = [&] {
        const bool there =
            p >= Text.size() || (p < Limit && (Text.substr(p).starts_with("endobj") || ObjectHeaderAt(Text, p)));
        if (there && End != nullptr)
            *End = p;
        return there;
    };
    const auto wordEnd = [&](size_t From) {
        size_t end = From;
        while (end < Limit && !IsWhiteSpace(Text[end]) && end - From <= kMisspeltKeywordLength)
            ++end;
        return end;
    };
    if (p > Text.size())
        return false;
    skipWhiteSpace();
    bool endstream = false;
    bool endobj = false;
    for (int words = 0;;) {
        if (atEnd())
            return true;
        if (words == 2 || endobj)
            return false;
        // A word against the byte before Position is cut by it, unless it is
        // itself spelt like "endstream": encrypted data may stand straight
        // against the keyword.
        const bool against = p == Position && p > 0 && !IsWhiteSpace(Text[p - 1]);
        const size_t end = wordEnd(p);
        if (end == p || end - p > kMisspeltKeywordLength ||
            Text.substr(p, end - p).find("endstream") != std::string_view::npos)
            return false;
        if (!endstream && words == 0) {
            endstream = true;
            const size_t rest = end + 1;
            const size_t restEnd = end < Limit && IsBlank(Text[end]) ? wordEnd(rest) : rest;
            if (restEnd > rest && MisspeltKeyword(Text.substr(p, restEnd - p), "endstream")) {
                p = restEnd;
                words = 2;
                skipWhiteSpace();
                continue;
            }
            if (MisspeltKeyword(Text.substr(p, end - p), "endstream")) {
                p = end;
                words = 1;
                skipWhiteSpace();
                continue;
            }
        }
        if (against)
            return false;
        if (!MisspeltKeyword(Text.substr(p, end - p), "endobj"))
            return false;
        endobj = true;
        p = end;
        ++words;
        skipWhiteSpace();
    }
}

// The first complete end of a stream in Text[From, To): "endstream", white
// space, then "endobj" or the next object's header; npos when none.
size_t ClosedWithin(std::string_view Text, size_t From, size_t To)
{
    To = std::min(To, Text.size());
    for (size_t at = FindBefore(Text, "endstream", From, To); at != std::string_view::npos;
         at = FindBefore(Text, "endstream", at + 9, To)) {
        size_t p = at + 9;
        while (p < To && IsWhiteSpace(Text[p]))
            ++p;
        const std::string_view rest = Text.substr(0, To);
        if (rest.substr(p).starts_with("endobj") || ObjectHeaderAt(rest, p))
            return at;
    }
    return std::string_view::npos;
}

// True when the stated data end in a misspelt "endstream" of their own
// ("...Q\nENDSTREAM" and the white space before "endobj"): a /Length too
// large by the keyword took it in.
bool DataEndInMisspeltKeyword(std::string_view Text, size_t DataStart, size_t End)
{
    size_t p = std::min(End, Text.size());
    while (p > DataStart && IsWhiteSpace(Text[p - 1]))
        --p;
    const size_t wordEnd = p;
    while (p > DataStart && wordEnd - p <= kMisspeltKeywordLength && !IsWhiteSpace(Text[p - 1]))
        --p;
    return (p == DataStart || IsWhiteSpace(Text[p - 1])) &&
           MisspeltKeyword(Text.substr(p, wordEnd - p), "endstream");
}

// Tells whether the object whose end ("endobj", the next header, the end of
// the file) stands at a position ends there, going by ExtentEnd (where the
// cross-reference data place the next object; npos when not known): after
// "endobj", white space and comments, the next object's header, the
// cross-reference section or the end of the file follow. A header that the
// extent runs past, with an "endobj" of its own inside it, is text in the
// data ("endobj 9 0 obj" in a page's text). Asked at rising positions
// through one stream's data, it remembers the first "endobj" it found, so
// that data full of candidate ends ("endstrem 9 0 obj" over and over) cost
// one search, not one search each.
class TObjectCloseCheck {
public:
    TObjectCloseCheck(std::string_view Text, size_t ExtentEnd) : FText(Text), FExtentEnd(ExtentEnd) {}

    bool ClosesAt(size_t Position)
    {
        size_t p = Position;
        if (FText.substr(p).starts_with("endobj")) {
            p += 6;
            if (p < FText.size() && !IsWhiteSpace(FText[p]))
                return false;
        }
        while (p < FText.size() && (IsWhiteSpace(FText[p]) || FText[p] == '%')) {
            if (FText[p] == '%')
                while (p < FText.size() && FText[p] != '\r' && FText[p] != '\n')
                    ++p;
            else
                ++p;
        }
        const std::string_view rest = FText.substr(p);
        if (rest.empty() || rest.starts_with("xref") || rest.starts_with("trailer") || rest.starts_with("startxref"))
            return true;
        if (FExtentEnd == std::string_view::npos)
            return ObjectHeaderAt(FText, p);
        return p >= FExtentEnd || (ObjectHeaderAt(FText, p) && NextEndobj(p) >= FExtentEnd);
    }

private:
    // The first "endobj" at or after p, before the extent's end (npos when
    // none).
    size_t NextEndobj(size_t p)
    {
        if (!FEndobjKnown || (FEndobj != std::string_view::npos && FEndobj < p)) {
            FEndobj = FindBefore(FText, "endobj", p, FExtentEnd);
            FEndobjKnown = true;
        }
        return FEndobj;
    }

    std::string_view FText;
    size_t FExtentEnd;
    bool FEndobjKnown = false;
    size_t FEndobj = std::string_view::npos;
};

// Where data that no "endstream" closes end when their /Length is wrong:
// at the first word from From on that is a misspelt "endstream" with
// nothing but the object's end after it, or at "endobj" itself (the keyword
// left out), where the object closes (TObjectCloseCheck); npos when none, or
// when an "endobj" in the data closes nothing (data that hold object text
// have no end to be found). Only a word that starts after white space
// counts: one that stands against the bytes before it is theirs. Words are
// looked at up to Limit. qpdf, poppler and MuPDF all run such data past the
// stated end and show the page's last operators.
size_t MisspeltEndstreamWithin(std::string_view Text, size_t From, size_t Limit, size_t SearchLimit,
                               size_t ExtentEnd)
{
    Limit = std::min(Limit, Text.size());
    if (FindBefore(Text, "endstream", From, Limit) != std::string_view::npos)
        return std::string_view::npos;
    TObjectCloseCheck closes(Text, ExtentEnd);
    for (size_t p = From; p < Limit;) {
        if (IsWhiteSpace(Text[p])) {
            ++p;
            continue;
        }
        const size_t word = p;
        while (p < Limit && !IsWhiteSpace(Text[p]))
            ++p;
        if (Text[word] != 'e' && Text[word] != 'E')
            continue;
        if (Text.substr(word).starts_with("endobj"))
            return closes.ClosesAt(word) ? word : std::string_view::npos;
        size_t end = 0;
        if (ObjectEndsAfter(Text, word, SearchLimit, &end) && closes.ClosesAt(end))
            return word;
    }
    return std::string_view::npos;
}

// Counts one nested object load for as long as it lives.
class TLoadDepth {
public:
    explicit TLoadDepth(int32_t& Depth) : FDepth(Depth) { ++FDepth; }
    ~TLoadDepth() { --FDepth; }
    TLoadDepth(const TLoadDepth&) = delete;
    TLoadDepth& operator=(const TLoadDepth&) = delete;

private:
    int32_t& FDepth;
};

enum class TStreamFinder { Strict, None, Lenient };

// The last "endstream" in Text[From, ExtentEnd) that the end of its object
// follows ("endobj", the next header, the end of the file); npos when none.
size_t LastEndstreamBefore(std::string_view Text, size_t From, size_t ExtentEnd, size_t SearchLimit)
{
    ExtentEnd = std::min(ExtentEnd, Text.size());
    // Each search looks no further back than From: a stream without any
    // "endstream" must not cost a look back over the whole file.
    size_t end = ExtentEnd;   // the keyword starts before end
    while (end > From) {
        const size_t windowEnd = std::min(Text.size(), end - 1 + 9);
        const size_t at = Text.substr(From, windowEnd - From).rfind("endstream");
        if (at == std::string_view::npos)
            return std::string_view::npos;
        if (ObjectEndsAfter(Text, From + at + 9, SearchLimit))
            return From + at;
        end = From + at;
    }
    return std::string_view::npos;
}

// Finds a stream's data after a dictionary that ends at DictEnd (0-based in
// Text). Searches for keywords stay below SearchLimit (the object's extent
// with some slack); ExtentEnd is where the next object begins according to
// the cross-reference data or the repair scan (npos when not known). The check
// of a stated /Length may look up to the end of Text. Lost: "stream" follows
// the dictionary, yet no end of its data can be found.
bool LocateStreamData(TPDFDocument& Document, TPDFDictionary* Dict, std::string_view Text, size_t DictEnd,
                      size_t SearchLimit, size_t ExtentEnd, TStreamFinder Finder, int64_t& Start, int64_t& Length,
                      bool& Lost, int32_t Number = -1, int32_t Generation = 0)
{
    Length = 0;
    Lost = false;
    if (Finder == TStreamFinder::None || Dict == nullptr)
        return false;
    SearchLimit = std::min(SearchLimit, Text.size());
    if (DictEnd > Text.size() || Text.size() - DictEnd < 13)
        return false;

    // "stream" after the dictionary; an "endobj" before it means there is none.
    // (The two words cannot overlap, so looking for "endobj" only in front of
    // "stream" answers the same without scanning the stream's data.)
    const size_t keyword = FindBefore(Text, "stream", DictEnd, SearchLimit);
    if (keyword == std::string_view::npos)
        return false;
    if (FindBefore(Text, "endobj", DictEnd, keyword) != std::string_view::npos)
        return false;
    // Only white space and comments between the dictionary and "stream": the
    // object is a stream, and a miss below would write it without its data.
    // A "stream" inside a comment ("%% Object stream: object 3") is none.
    bool streamFollows = true;
    for (size_t q = DictEnd; q < keyword && streamFollows; ++q) {
        if (Text[q] == '%') {
            while (q < keyword && Text[q] != '\r' && Text[q] != '\n')
                ++q;
            streamFollows = q < keyword;
        } else {
            streamFollows = IsWhiteSpace(Text[q]);
        }
    }
    struct TLostGuard {
        bool& Lost;
        bool Armed;
        bool Found = false;
        ~TLostGuard() { Lost = Armed && !Found; }
    } lost{Lost, streamFollows};
    const auto found = [&lost] { return lost.Found = true; };

    // Blanks, then exactly one line end.
    size_t p = keyword + 6;
    while (p < Text.size() && IsBlank(Text[p]))
        ++p;
    const size_t dataStart = SkipLineEnd(Text, p);
    const bool lineEnd = dataStart != p;
    Start = static_cast<int64_t>(dataStart);

    // /Length: a number, or a reference to one.
    TPDFObject* lengthValue = Dict->GetValue("Length");
    if (auto* ref = dynamic_cast<TPDFIndRef*>(lengthValue)) {
        TPDFIndObj* entry = Document.FindIndirectObject(ref->GetRefObjectNumber());
        lengthValue = entry != nullptr ? entry->LoadValue() : nullptr;
    }
    // Without a usable /Length the data still runs up to "endstream": damaged
    // files lose /Length (or point it at a missing object), and reading the
    // dictionary alone would drop the stream's data when the file is saved.
    auto* number = dynamic_cast<TPDFNumeric*>(lengthValue);
    const bool hasLength = number != nullptr && std::isfinite(number->GetValue());
    const double rounded = hasLength ? std::nearbyint(number->GetValue()) : -1.0;
    const size_t available = Text.size() - dataStart;
    const bool fits = hasLength && rounded >= 0 && rounded <= static_cast<double>(available);
    const auto stated = fits ? static_cast<size_t>(rounded) : size_t(0);

    // A stated end inside the keywords that close the stream ("endstr",
    // "endstream endobj", the next object's first digits) says the length
    // is wrong: the data end where "endstream" starts. Taking the stated
    // bytes would keep the keywords as data, since the end of the object
    // seems to follow them.
    // Where the text leaves the end open (a last 0x0A or 0x0D of the data, or
    // the line end before "endstream"), the stream's structure decides; it
    // is asked for only then.
    TStreamDataCheck whole;
    bool wholeAsked = false;
    const auto wholeCheck = [&]() -> const TStreamDataCheck& {
        if (!wholeAsked) {
            wholeAsked = true;
            whole = Document.StreamDataCheck(Dict, Number, Generation);
        }
        return whole;
    };
    // A length that a line end and "endstream" follow is checked on every
    // stream: only where the data are encrypted (AES blocks; RC4 Flate data,
    // which are decrypted anyway), not by inflating data in the clear.
    TStreamDataCheck blocks;
    bool blocksAsked = false;
    const auto blockCheck = [&]() -> const TStreamDataCheck& {
        if (!blocksAsked) {
            blocksAsked = true;
            blocks = Document.StreamDataCheck(Dict, Number, Generation, true);
        }
        return blocks;
    };
    const auto endBefore = [&](size_t keyword) {
        return static_cast<int64_t>(StreamDataEndAtKeyword(Text, dataStart, keyword, wholeCheck()) - dataStart);
    };
    const auto endsInClosing = [&](size_t statedEnd) {
        // Cheap test first: no "endstream" near the stated end, no question.
        if (StreamDataEndInClosing(Text, dataStart, statedEnd) == std::string_view::npos)
            return false;
        const size_t end = StreamDataEndInClosing(Text, dataStart, statedEnd, wholeCheck());
        if (end == std::string_view::npos)
            return false;
        Length = static_cast<int64_t>(end - dataStart);
        return true;
    };
    // A stated end further on, whose data hold a whole end of the stream
    // ("endstream", "endobj"), ran past it too, however the text after it
    // looks: the stated bytes are not taken. Looked for only once the stated
    // end is known to be wrong, so a right length costs no look at the data.
    const auto closedWithin = [&] {
        return fits ? ClosedWithin(Text, dataStart, dataStart + stated) : std::string_view::npos;
    };

    if (!lineEnd) {
        // Some writers start the data on the "stream" line itself. Without
        // the line end only the stated /Length can tell where the data are:
        // they are taken when "endstream", or the end of the object, follows
        // them (after the blanks, or straight after the keyword).
        if (!fits)
            return false;
        for (const size_t from : {p, keyword + 6}) {
            if (from + stated <= Text.size() && EndstreamFollows(Text, from + stated)) {
                Start = static_cast<int64_t>(from);
                Length = static_cast<int64_t>(StatedStreamDataEnd(Text, from, from + stated, blockCheck()) - from);
                return found();
            }
        }
        if (endsInClosing(dataStart + stated))
            return found();
        if (const size_t closed = closedWithin(); closed != std::string_view::npos) {
            Length = endBefore(closed);
            return found();
        }
        if (ObjectEndsAfter(Text, dataStart + stated, SearchLimit)) {
            Length = static_cast<int64_t>(stated);
            return found();
        }
        return false;
    }

    // A /Length that ends just before "endstream" is right, whatever the
    // data holds (embedded PDF files contain "endstream" and "endobj").
    if (fits && EndstreamFollows(Text, dataStart + stated)) {
        Length = static_cast<int64_t>(StatedStreamDataEnd(Text, dataStart, dataStart + stated, blockCheck()) -
                                      dataStart);
        return found();
    }

    if (fits && endsInClosing(dataStart + stated))
        return found();

    // No "endstream" after them (missing or misspelt, "enxstream"): a
    // /Length whose bytes end where the object ends is right all the same;
    // reading the dictionary alone would drop a page's text when the file is
    // saved, and looking for a later "endstream" would take in the next object.
    if (fits && ObjectEndsAfter(Text, dataStart + stated, SearchLimit) && closedWithin() == std::string_view::npos &&
        !DataEndInMisspeltKeyword(Text, dataStart, dataStart + stated)) {
        Length = static_cast<int64_t>(stated);
        return found();
    }

    // Otherwise the data run up to the next "endstream" of this object.
    const size_t endstream = FindBefore(Text, "endstream", dataStart, SearchLimit);
    const size_t endobjAfter = FindBefore(Text, "endobj", dataStart, SearchLimit);
    if (endstream != std::string_view::npos &&
        (endobjAfter == std::string_view::npos || endstream < endobjAfter)) {
        Length = endBefore(endstream);
        return found();
    }
    // Data that hold "endobj" (an embedded PDF file, a page that shows PDF
    // text): the first "endobj" is no end, so the data run up to the last
    // "endstream" before the next object begins.
    if (ExtentEnd != std::string_view::npos) {
        const size_t last = LastEndstreamBefore(Text, dataStart, ExtentEnd, SearchLimit);
        if (last != std::string_view::npos) {
            Length = endBefore(last);
            return found();
        }
    }
    // No "endstream" at all, and a /Length that does not end where the
    // object ends ("Q" and a misspelt keyword after it: the length is
    // short; the stated end inside "ENDSTREAM": too large): the data run up
    // to the misspelt or missing keyword, as readers show them. The stated
    // bytes would lose the page's last operators or keep the keyword's
    // first letters as an operator.
    const size_t scanEnd = ExtentEnd != std::string_view::npos ? std::min(ExtentEnd, SearchLimit) : SearchLimit;
    if (const size_t misspelt = MisspeltEndstreamWithin(Text, dataStart, scanEnd, SearchLimit, ExtentEnd);
        misspelt != std::string_view::npos) {
        Length = endBefore(misspelt);
        return found();
    }
    if (Finder == TStreamFinder::Strict)
        return false;

    // Lenient: a /Length running past the text ends at the last "endstream";
    // otherwise the stated length, cut at the end of the text.
    if (!fits && rounded > 0) {
        const size_t last = Text.rfind("endstream");
        if (last != std::string_view::npos && last >= dataStart) {
            Length = endBefore(last);
            return found();
        }
        Length = static_cast<int64_t>(available);
        return found();
    }
    if (fits) {
        Length = static_cast<int64_t>(stated);
        return found();
    }
    return false;
}

// The stream made of a parsed dictionary and the data found after it. The
// /Length entry is set to the data's length; the objects count as unchanged
// when nothing but the move into the stream happened. InFileText: Data lies
// in the document's file text, which outlives the stream, so the bytes are
// not copied (a large document would otherwise be held twice).
TPDFStream* MakeStream(TPDFStructure& Structure, TPDFDictionary* Dict, std::string_view Data, bool InFileText)
{
    auto* length = dynamic_cast<TPDFNumeric*>(Dict->GetValue("Length"));
    const bool lengthRight = length != nullptr && length->GetValue() == static_cast<double>(Data.size());
    const bool dictChanged = Dict->IsChanged();
    TPDFStream* stream = Structure.NewStream(std::string(), false);
    stream->SetDictionary(Dict);
    stream->SetRawData(InFileText ? std::string() : std::string(Data));
    if (InFileText)
        stream->SetRawDataView(Data);
    if (lengthRight)
        length->SetChanged(false);
    if (!dictChanged && lengthRight)
        Dict->SetChanged(false);
    stream->SetChanged(false);
    return stream;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPDFIndObj: loading

TPDFObject* TPDFIndObj::LoadValue()
{
    if (!FLoaded) {
        // A load nested this deep is a chain built to exhaust the stack; the
        // object stays unloaded and can be loaded later from a shallower place.
        if (FDocument->FLoadDepth >= kMaxNestedObjectLoads)
            return nullptr;
        ParseOwnText();
    }
    if (FValue != nullptr && !FHeldDecrypted)
        DecryptAfterLoad();
    return FValue;
}

void TPDFIndObj::ParseOwnText()
{
    if (FParseMode > 0) {
        ParseAtOffset();
        return;
    }
    TPDFDocument& doc = *FDocument;
    TPDFStructure& structure = *doc.FStructure;
    FLoaded = true;
    FMissing = false;
    FValue = nullptr;
    TLoadDepth depth(doc.FLoadDepth);

    std::string source = GetSourceText();
    std::string_view rest(source);
    std::string number = TakeNumberToken(rest);
    std::string generation = TakeNumberToken(rest);
    std::string keyword = TakeKeywordToken(rest);
    const auto matches = [&] {
        return TokenValue(number) == FObjectNumber && TokenValue(generation) == FGeneration && keyword == "obj";
    };
    if (!matches() && !FTextKept && FOffset > 1) {
        // An offset one byte too far cuts the first digit off the number.
        const std::string full = IntToText(FObjectNumber);
        if (full.size() > 1 && number == full.substr(1) && TokenValue(generation) == FGeneration &&
            keyword == "obj") {
            --FOffset;
            source = GetSourceText();
            rest = source;
            number = TakeNumberToken(rest);
            generation = TakeNumberToken(rest);
            keyword = TakeKeywordToken(rest);
            if (!matches())
                ++FOffset;
        }
    }
    if (!matches()) {
        FValue = structure.NewNull();
        FMissing = true;
        FValue->SetIndirect(FObjectNumber, FGeneration);
        return;
    }
    const size_t valueStart = source.size() - rest.size();
    int32_t consumed = 0;
    TPDFObject* value = structure.ParseAt(rest, consumed, 1);
    if (auto* dict = dynamic_cast<TPDFDictionary*>(value)) {
        int64_t start = 0;
        int64_t length = 0;
        bool lost = false;
        if (LocateStreamData(doc, dict, source, valueStart + static_cast<size_t>(consumed), source.size(),
                             source.size(), TStreamFinder::Lenient, start, length, lost, FObjectNumber, FGeneration))
            value = MakeStream(structure, dict,
                               std::string_view(source).substr(static_cast<size_t>(start), static_cast<size_t>(length)),
                               false);
        if (lost && !FCompressed)
            doc.FUnreadableObject = true;
    }
    FValue = value;
    FValue->SetIndirect(FObjectNumber, FGeneration);
}

void TPDFIndObj::ParseAtOffset()
{
    TPDFDocument& doc = *FDocument;
    TPDFStructure& structure = *doc.FStructure;
    FLoaded = true;
    FMissing = false;
    // A value held before stays in the structure's pool: others may hold it.
    FValue = nullptr;
    TLoadDepth depth(doc.FLoadDepth);

    std::string source;
    bool fromSource = false;
    int64_t offset = 0;
    if (FTextKept) {
        source = GetSourceText();
        fromSource = true;
    } else {
        offset = doc.FileOffsetOf(this);
        if (offset == 0) {
            doc.ReadObjectText(this, source);
            fromSource = true;
        }
    }
    // The container of an object-stream member was decrypted as a whole.
    if (FCompressed)
        FHeldDecrypted = true;

    const auto matches = [this](const std::string& Number, const std::string& Generation,
                                const std::string& Keyword) {
        return TokenValue(Number) == FObjectNumber && TokenValue(Generation) == FGeneration && Keyword == "obj";
    };

    std::string_view text;
    size_t valueStart = 0;
    size_t searchLimit = 0;
    size_t nextObject = std::string_view::npos;
    bool matched = false;
    if (fromSource) {
        std::string_view rest(source);
        const std::string number = TakeNumberToken(rest);
        const std::string generation = TakeNumberToken(rest);
        const std::string keyword = TakeKeywordToken(rest);
        matched = matches(number, generation, keyword);
        text = source;
        valueStart = source.size() - rest.size();
        searchLimit = source.size();
        // The text of an object read from the file ends where the next begins.
        if (!FTextKept && !FCompressed && FLength > 0)
            nextObject = source.size();
    } else {
        const std::string& file = doc.FFileText;
        const auto tryAt = [&](int64_t Position) {
            int64_t p = Position;
            const std::string number = ReadNumberAt(p);
            const std::string generation = ReadNumberAt(p);
            const std::string keyword = ReadKeywordAt(p);
            if (!matches(number, generation, keyword))
                return false;
            valueStart = static_cast<size_t>(p - 1);
            return true;
        };
        // The offset used as a 1-based position starts the reading just
        // before the header; a slightly wrong offset is searched around.
        // No header starts past the end of the text: an offset near 2^63 from
        // damaged data is searched around no further than that.
        matched = tryAt(offset);
        const int64_t last = std::min(SaturatingAdd(offset, 5), static_cast<int64_t>(file.size()));
        for (int64_t p = std::max<int64_t>(1, offset - 6); !matched && p <= last; ++p)
            matched = tryAt(p);
        text = file;
        const uint64_t extentEnd =
            FLength > 0 ? static_cast<uint64_t>(offset) + static_cast<uint64_t>(FLength) : file.size();
        searchLimit = static_cast<size_t>(
            std::min<uint64_t>(file.size(), std::max<uint64_t>(extentEnd, valueStart) + kExtentSlack));
        if (FLength > 0)
            nextObject = static_cast<size_t>(std::min<uint64_t>(file.size(), extentEnd));
    }

    if (!matched) {
        FValue = structure.NewNull();
        FMissing = true;
        FValue->SetIndirect(FObjectNumber, FGeneration);
        return;
    }

    valueStart = std::min(valueStart, text.size());
    // The entry's length stays the extent up to the next object: it bounds
    // every later read of this object's text, which must still reach the
    // stream data behind the value (the characters the value consumed would not).
    const std::string_view valueText = text.substr(valueStart, searchLimit > valueStart ? searchLimit - valueStart : 0);
    int32_t consumed = 0;
    TPDFObject* value = structure.ParseAt(valueText, consumed, 1);
    if (auto* dict = dynamic_cast<TPDFDictionary*>(value)) {
        const TStreamFinder finder = FParseMode == 2   ? TStreamFinder::Strict
                                     : FParseMode == 3 ? TStreamFinder::None
                                                       : TStreamFinder::Lenient;
        int64_t start = 0;
        int64_t length = 0;
        bool lost = false;
        if (LocateStreamData(doc, dict, text, valueStart + static_cast<size_t>(std::max(consumed, 0)), searchLimit,
                             nextObject, finder, start, length, lost, FObjectNumber, FGeneration))
            value = MakeStream(structure, dict, text.substr(static_cast<size_t>(start), static_cast<size_t>(length)),
                               !fromSource);
        // A member of an object stream is never a stream: "stream" in its
        // text is not the keyword.
        if (lost && !FCompressed)
            doc.FUnreadableObject = true;
    }
    FValue = value;
    FValue->SetIndirect(FObjectNumber, FGeneration);
}

// ---------------------------------------------------------------------------
// Stream data finders (public forms: the dictionary is parsed again in a
// scratch structure to find where it ends)

namespace {

bool FindWithScratchParse(TPDFDocument& Document, std::string_view Text, int64_t& Start, int64_t& Length,
                          TStreamFinder Finder)
{
    Length = 0;
    if (Start < 0 || static_cast<uint64_t>(Start) >= Text.size())
        return false;
    if (Start == 0 && Text.find("stream") == std::string_view::npos)
        return false;
    TPDFStructure scratch;
    int32_t consumed = 0;
    const size_t from = static_cast<size_t>(Start);
    auto* dict = dynamic_cast<TPDFDictionary*>(scratch.ParseAt(Text.substr(from), consumed, 1));
    if (dict == nullptr)
        return false;
    bool lost = false;
    return LocateStreamData(Document, dict, Text, from + static_cast<size_t>(std::max(consumed, 0)), Text.size(),
                            std::string_view::npos, Finder, Start, Length, lost);
}

}  // namespace

bool TPDFIndObj::FindStreamDataStrict(std::string_view Text, int64_t& Start, int64_t& Length)
{
    return FindWithScratchParse(*FDocument, Text, Start, Length, TStreamFinder::Strict);
}

bool TPDFIndObj::FindStreamDataNone(std::string_view /*Text*/, int64_t& /*Start*/, int64_t& Length)
{
    Length = 0;
    return false;
}

bool TPDFIndObj::FindStreamDataLenient(std::string_view Text, int64_t& Start, int64_t& Length)
{
    return FindWithScratchParse(*FDocument, Text, Start, Length, TStreamFinder::Lenient);
}

// ---------------------------------------------------------------------------
// Token readers

std::string TPDFIndObj::TakeNumberToken(std::string_view& Text)
{
    // Digits in a comment ("4 %v2" and a line end before "0 obj") are no token.
    while (Text.size() > 1 && !IsNumberChar(Text.front())) {
        if (Text.front() == '%') {
            const size_t lineEnd = Text.find_first_of("\r\n");
            Text.remove_prefix(lineEnd == std::string_view::npos ? Text.size() - 1 : lineEnd);
        } else {
            Text.remove_prefix(1);
        }
    }
    size_t n = 0;
    while (n < Text.size() && IsNumberChar(Text[n]))
        ++n;
    std::string token(Text.substr(0, n));
    Text.remove_prefix(n);
    return token;
}

namespace {

// The keyword at the start of Text: "obj" when a delimiter follows it at
// once, else the run up to the first white-space character. A comment is a
// delimiter like any other: "4 0 obj%note" and the value on the next line is
// a valid header.
size_t KeywordLength(std::string_view Text, size_t Limit)
{
    constexpr std::string_view delimiters = "()<>[]{}/%";
    if (Text.size() > 3 && Text.starts_with("obj") && delimiters.find(Text[3]) != std::string_view::npos)
        return 3;
    size_t n = 0;
    while (n < Text.size() && n < Limit && !IsWhiteSpace(Text[n]))
        ++n;
    return n;
}

}  // namespace

std::string TPDFIndObj::TakeKeywordToken(std::string_view& Text)
{
    // Comments may stand before "obj" as white space does.
    Text.remove_prefix(SkipHeaderGap(Text, 0, Text.size(), kWholeComments));
    const size_t n = KeywordLength(Text, Text.size());
    std::string token(Text.substr(0, n));
    Text.remove_prefix(n);
    while (!Text.empty() && IsWhiteSpace(Text.front()))
        Text.remove_prefix(1);
    return token;
}

std::string TPDFIndObj::ReadNumberAt(int64_t& Position) const
{
    const std::string& text = FDocument->FFileText;
    const auto size = static_cast<int64_t>(text.size());
    if (Position < 1)
        Position = 1;
    int64_t skipEnd = SaturatingAdd(Position, kTokenSkipLimit);
    while (Position <= size && !IsNumberChar(text[static_cast<size_t>(Position - 1)])) {
        if (Position >= skipEnd)
            return {};
        if (text[static_cast<size_t>(Position - 1)] == '%') {
            // Digits in a comment are no token. A comment of any length is
            // passed over whole (a header is read once, at one place); the
            // reach starts again after it.
            while (Position <= size && text[static_cast<size_t>(Position - 1)] != '\r' &&
                   text[static_cast<size_t>(Position - 1)] != '\n')
                ++Position;
            skipEnd = SaturatingAdd(Position, kTokenSkipLimit);
            continue;
        }
        ++Position;
    }
    const int64_t start = Position;
    while (Position <= size && Position - start < kTokenLengthLimit &&
           IsNumberChar(text[static_cast<size_t>(Position - 1)]))
        ++Position;
    if (start > size)
        return {};
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(Position - start));
}

std::string TPDFIndObj::ReadKeywordAt(int64_t& Position) const
{
    const std::string& text = FDocument->FFileText;
    const auto size = static_cast<int64_t>(text.size());
    if (Position < 1)
        Position = 1;
    const auto skipWhiteSpace = [&] {
        const int64_t skipEnd = SaturatingAdd(Position, kTokenSkipLimit);
        while (Position <= size && Position < skipEnd && IsWhiteSpace(text[static_cast<size_t>(Position - 1)]))
            ++Position;
    };
    // Comments may stand before "obj" as white space does.
    if (Position <= size)
        Position = static_cast<int64_t>(
                       SkipHeaderGap(text, static_cast<size_t>(Position - 1), static_cast<size_t>(kTokenSkipLimit),
                                     kWholeComments)) +
                   1;
    if (Position > size)
        return {};
    const std::string_view rest = std::string_view(text).substr(static_cast<size_t>(Position - 1));
    const size_t n = KeywordLength(rest, static_cast<size_t>(kTokenLengthLimit));
    std::string token(rest.substr(0, n));
    Position += static_cast<int64_t>(n);
    skipWhiteSpace();
    return token;
}

// ---------------------------------------------------------------------------
// TPDFDocument: object texts

int64_t TPDFDocument::FileOffsetOf(const TPDFIndObj* Entry) const
{
    if (Entry == nullptr || Entry->FCompressed || Entry->FOffset <= 0)
        return 0;
    return Entry->FOffset;
}

TPDFObjectStream* TPDFDocument::ObjectStreamOf(TPDFStream* Container)
{
    if (TPDFObjectStream* cached = Container->GetLinkedCache())
        return cached;
    auto cache = std::make_unique<TPDFObjectStream>();
    TPDFDictionary* dict = Container->GetDictionary();
    const auto count = [dict](const char* Key) -> int32_t {
        auto* number = dynamic_cast<TPDFNumeric*>(dict->GetValue(Key, true));
        if (number == nullptr || !std::isfinite(number->GetValue()) || number->GetValue() < 0 ||
            number->GetValue() > INT32_MAX)
            return 0;
        return static_cast<int32_t>(number->GetValue());
    };
    cache->First = count("First");
    cache->Count = count("N");
    bool complete = true;
    bool cut = false;
    cache->Data = DecodeWithinBudget(Container, complete, &cut);
    cache->Incomplete = !complete || cut || DecodedToNothing(Container, cache->Data);
    // The pairs are the first /First bytes; a /First beyond the data reads
    // what is there.
    const size_t pairBytes = std::min(static_cast<size_t>(cache->First), cache->Data.size());
    std::string pairs = "[ ";
    pairs.append(cache->Data, 0, pairBytes);
    pairs += " ]";
    cache->Pairs = dynamic_cast<TPDFArray*>(FStructure->ParseText(pairs));
    // A member numbered past the limit cannot be kept under its number; a
    // document that refers to it is refused (ReferencesObjectPastLimit).
    for (int32_t i = 0; cache->Pairs != nullptr && 2 * i < cache->Pairs->Count(); ++i) {
        auto* number = dynamic_cast<TPDFNumeric*>(cache->Pairs->GetItem(2 * i));
        if (number != nullptr && std::isfinite(number->GetValue()) && number->GetValue() > kMaxObjectNumber &&
            number->GetValue() == std::floor(number->GetValue()))
            NoteNumberPastLimit(PastLimitKey(number->GetValue()));
    }
    TPDFObjectStream* result = cache.get();
    FObjectStreamCaches.push_back(std::move(cache));
    Container->SetLinkedCache(result);
    return result;
}

bool TPDFDocument::FiltersDecodable(TPDFStream* Stream)
{
    TPDFDictionary* dict = Stream->GetDictionary();
    if (dict == nullptr)
        return true;
    TPDFObject* filter = dict->GetValue("Filter", true);
    if (filter == nullptr || dynamic_cast<TPDFNull*>(filter) != nullptr)
        return true;
    TPDFObject* parms = dict->GetValue("DecodeParms", true);
    if (parms == nullptr)
        parms = dict->GetValue("DP", true);
    const auto known = [&](TPDFObject* Filter, TPDFObject* Parms, bool First) {
        static const char* const names[] = {"FlateDecode",    "Fl", "RunLengthDecode", "RL",
                                            "ASCII85Decode",  "A85", "ASCIIHexDecode", "LZWDecode"};
        const auto* name = dynamic_cast<TPDFName*>(Filter);
        if (name == nullptr)
            return false;
        if (name->GetValue() != "Crypt")
            return std::find(std::begin(names), std::end(names), name->GetValue()) != std::end(names);
        // A crypt filter (ISO 32000-1, 7.4.10) passes the data on as they
        // are when it is Identity (no /Name, or /Name /Identity) or of method
        // /None. Another one of /CF is applied by the security handler as
        // the stream is read, and only as the first filter: the data the
        // chain gets are then decrypted, else they are still encrypted.
        EncryptionState();
        const std::string cryptName = CryptFilterName(Parms);
        if (FEncryption.CryptFilterClear(cryptName))
            return true;
        return First && !FEncryption.CryptFilterForeign(cryptName) && HandlerDecryptsStream(Stream);
    };
    if (auto* list = dynamic_cast<TPDFArray*>(filter)) {
        if (list->Count() > kMaxFilterChain)
            return false;
        auto* parmList = dynamic_cast<TPDFArray*>(parms);
        for (int32_t i = 0; i < list->Count(); ++i)
            if (!known(ResolveReferenceChain(list->GetItem(i)),
                       parmList != nullptr && i < parmList->Count() ? parmList->GetItem(i) : nullptr, i == 0))
                return false;
        return true;
    }
    return known(filter, parms, true);
}

namespace {

// True when Text (white space trimmed at its end) is one object that closes
// where Text ends: a dictionary or array whose last bracket balances the
// first, a string whose end mark is there, or true, false or null. A number,
// a name or a reference may have been cut anywhere and never counts as
// closed. Strings and comments are skipped in brackets.
bool ClosedObjectText(std::string_view Text)
{
    size_t i = 0;
    while (i < Text.size() && IsWhiteSpace(Text[i]))
        ++i;
    Text.remove_prefix(i);
    if (Text == "true" || Text == "false" || Text == "null")
        return true;
    if (Text.empty() || (Text[0] != '<' && Text[0] != '[' && Text[0] != '('))
        return false;
    int64_t depth = 0;
    i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == '(') {
            int64_t parens = 1;
            ++i;
            while (i < Text.size() && parens > 0) {
                if (Text[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (Text[i] == '(')
                    ++parens;
                else if (Text[i] == ')')
                    --parens;
                ++i;
            }
            if (parens > 0)
                return false;
        } else if (c == '<' && i + 1 < Text.size() && Text[i + 1] == '<') {
            ++depth;
            i += 2;
        } else if (c == '<') {
            const size_t close = Text.find('>', i);
            if (close == std::string_view::npos)
                return false;
            i = close + 1;
        } else if (c == '>' && i + 1 < Text.size() && Text[i + 1] == '>') {
            --depth;
            i += 2;
        } else if (c == '[') {
            ++depth;
            ++i;
        } else if (c == ']') {
            --depth;
            ++i;
        } else if (c == '%') {
            while (i < Text.size() && Text[i] != '\r' && Text[i] != '\n')
                ++i;
        } else {
            ++i;
        }
        if (depth <= 0)
            return depth == 0 && i == Text.size();
    }
    return false;
}

}  // namespace

// Data of an object stream that a filter turned into nothing (damaged Flate
// data read as empty) hold none of the members the stream lists: a member
// asked for then could not be read, and is not written as null.
bool TPDFDocument::DecodedToNothing(TPDFStream* Container, const std::string& Data)
{
    return Data.empty() && Container != nullptr && !Container->GetRawView().empty();
}

std::string TPDFDocument::DecodeWithinBudget(TPDFStream* Container, bool& Complete, bool* Cut)
{
    Complete = false;
    if (Cut != nullptr)
        *Cut = false;
    // One budget for the whole document: a few kilobytes of crafted Flate
    // data per stream can each inflate to the per-filter limit, and the
    // limit per stream alone let eight such streams hold gigabytes.
    const int64_t budget = std::max(kMinObjectStreamBudget, FFileSize > INT64_MAX / kObjectStreamBytesPerFileByte
                                                                ? INT64_MAX
                                                                : FFileSize * kObjectStreamBytesPerFileByte);
    const int64_t left = budget - FObjectStreamBytesDecoded;
    if (left <= 0 || Container == nullptr)
        return {};
    const auto limit = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kMaxDecodedStreamBytes)));
    // One byte more than may be kept tells data that the limit cut; memory
    // that runs short while decoding leaves them unread too.
    std::string data;
    try {
        data = Container->DecodeWithResolver(nullptr, limit + 1, Cut);
    } catch (const std::bad_alloc&) {
        return {};
    }
    Complete = data.size() <= limit && FiltersDecodable(Container);
    if (data.size() > limit)
        data.resize(limit);
    FObjectStreamBytesDecoded += static_cast<int64_t>(data.size());
    return data;
}

void TPDFDocument::ObjectStreamMemberServed(TPDFObjectStream& Cache, int32_t ContainerNumber, int32_t Number)
{
    try {
        if (Cache.Pending < 0) {
            if (!FMembersPerObjectStreamValid) {
                FMembersPerObjectStream.clear();
                for (const auto& entry : FObjectTable)
                    if (entry->FCompressed && FindIndirectObject(entry->FObjectNumber) == entry.get())
                        ++FMembersPerObjectStream[entry->FObjectStreamNumber];
                FMembersPerObjectStreamValid = true;
            }
            const auto found = FMembersPerObjectStream.find(ContainerNumber);
            Cache.Pending = found != FMembersPerObjectStream.end() ? found->second : 0;
        }
        Cache.Served.insert(Number);
        if (Cache.Pending > 0 && static_cast<int64_t>(Cache.Served.size()) >= Cache.Pending && !Cache.DataFreed) {
            // Every member the table lists has its text: the decoded data
            // (up to hundreds of megabytes) need not live as long as the document.
            std::string().swap(Cache.Data);
            Cache.DataFreed = true;
        }
    } catch (...) {
        // the data simply stay until the document goes
    }
}

int64_t TPDFDocument::ObjectStreamBytesHeld() const
{
    int64_t held = 0;
    for (const auto& cache : FObjectStreamCaches)
        held += static_cast<int64_t>(cache->Data.size());
    return held;
}

TPDFObjectStream* TPDFDocument::LoadObjectStream(TPDFIndObj* ContainerEntry)
{
    auto* container = dynamic_cast<TPDFStream*>(ContainerEntry->LoadValue());
    if (container == nullptr || !IsObjectStream(container))
        return nullptr;
    // The container is decrypted as a whole, once: loading it did so when a
    // password was accepted, and the held-decrypted flag keeps it from a second pass.
    if (container->GetLinkedCache() == nullptr && EncryptionState() == 1)
        ContainerEntry->DecryptAfterLoad();
    TPDFObjectStream* cache = ObjectStreamOf(container);
    return cache->First > 0 && cache->Pairs != nullptr ? cache : nullptr;
}

bool TPDFDocument::IsObjectStream(TPDFStream* Stream)
{
    // Writers that forget /Type /ObjStm (or give another type) are common
    // enough that a stream with a numeric /N and /First counts as one.
    TPDFDictionary* dict = Stream->GetDictionary();
    if (dict == nullptr)
        return false;
    const auto* type = dynamic_cast<TPDFName*>(dict->GetValue("Type", true));
    if (type != nullptr && type->GetValue() == "ObjStm")
        return true;
    return dynamic_cast<TPDFNumeric*>(dict->GetValue("N", true)) != nullptr &&
           dynamic_cast<TPDFNumeric*>(dict->GetValue("First", true)) != nullptr;
}

int32_t TPDFDocument::ObjectStreamMember(TPDFObjectStream& Cache, int32_t ContainerNumber, int32_t Number)
{
    if (!Cache.MembersMade) {
        Cache.MembersMade = true;
        const int32_t pairs = Cache.Pairs != nullptr ? Cache.Pairs->Count() / 2 : 0;
        for (int32_t i = 0; i < pairs; ++i) {
            auto* number = dynamic_cast<TPDFNumeric*>(Cache.Pairs->GetItem(2 * i));
            if (number == nullptr || !std::isfinite(number->GetValue()) || number->GetValue() < 1 ||
                number->GetValue() > kMaxObjectNumber)
                continue;
            const auto value = static_cast<int32_t>(number->GetValue());
            // A pair naming the stream itself is no member.
            if (value != number->GetValue() || value == ContainerNumber)
                continue;
            Cache.Members.emplace_back(value, i);
        }
        std::stable_sort(Cache.Members.begin(), Cache.Members.end(),
                         [](const auto& A, const auto& B) { return A.first < B.first; });
    }
    const auto it = std::lower_bound(Cache.Members.begin(), Cache.Members.end(), Number,
                                     [](const auto& Item, int32_t Value) { return Item.first < Value; });
    return it != Cache.Members.end() && it->first == Number ? it->second : -1;
}

void TPDFDocument::ReadObjectText(TPDFIndObj* Entry, std::string& Text)
{
    Text.clear();
    if (Entry == nullptr)
        return;
    if (!Entry->FCompressed) {
        const int64_t offset = Entry->FOffset;
        const auto size = static_cast<int64_t>(FFileText.size());
        if (offset <= 0 || offset >= size)
            return;
        const int64_t length = Entry->FLength > 0 ? std::min(Entry->FLength, size - offset) : size - offset;
        Text.assign(FFileText, static_cast<size_t>(offset), static_cast<size_t>(length));
        return;
    }

    const std::string header = IntToText(Entry->FObjectNumber) + " " + IntToText(Entry->FGeneration) + " obj\r";
    Text = header + "null\rendobj";

    TPDFIndObj* containerEntry = FindIndirectObject(Entry->FObjectStreamNumber);
    if (containerEntry == nullptr || containerEntry == Entry)
        return;
    TPDFObjectStream* cache = LoadObjectStream(containerEntry);
    if (cache == nullptr)
        return;
    if (cache->DataFreed) {
        // A member asked for again after the data went (read a second time).
        // Kept from now on: a stream whose members are read again and again
        // must not be decoded again and again.
        bool complete = true;
        bool cut = false;
        auto* container = static_cast<TPDFStream*>(containerEntry->FValue);
        cache->Data = DecodeWithinBudget(container, complete, &cut);
        cache->Incomplete = !complete || cut || DecodedToNothing(container, cache->Data);
        cache->DataFreed = false;
        cache->Pending = INT32_MAX;
    }
    // Whatever the member's text turns out to be, it has been taken.
    struct TServed {
        TPDFDocument& Document;
        TPDFObjectStream& Cache;
        int32_t Container, Number;
        ~TServed() { Document.ObjectStreamMemberServed(Cache, Container, Number); }
    } served{*this, *cache, containerEntry->FObjectNumber, Entry->FObjectNumber};
    // A member missing from data that stop short of the stream's could not
    // be read: written as null, the document would lose it.
    struct TUnreadable {
        TPDFDocument& Document;
        TPDFObjectStream& Cache;
        bool Read = false;
        ~TUnreadable()
        {
            if (!Read && Cache.Incomplete)
                Document.FUnreadableObject = true;
        }
    } unreadable{*this, *cache};
    // The pairs present count, whatever /N says: writers that list the
    // stream's own number first shift every member one pair on.
    const int64_t pairCount = cache->Pairs->Count() / 2;
    const auto numberAt = [cache](int64_t Item, double& Value) {
        auto* number = dynamic_cast<TPDFNumeric*>(cache->Pairs->GetItem(static_cast<int32_t>(Item)));
        if (number == nullptr || !std::isfinite(number->GetValue()))
            return false;
        Value = number->GetValue();
        return true;
    };
    // The member at its stated index, else the pair that names its number.
    int64_t index = Entry->FIndexInObjectStream;
    double memberNumber = 0;
    if (index < 0 || index >= pairCount || !numberAt(2 * index, memberNumber) ||
        memberNumber != Entry->FObjectNumber) {
        index = ObjectStreamMember(*cache, containerEntry->FObjectNumber, Entry->FObjectNumber);
        if (index < 0)
            return;
    }
    double start = 0;
    if (!numberAt(2 * index + 1, start))
        return;
    const auto dataSize = static_cast<double>(cache->Data.size());
    const double first = cache->First;
    // Offsets inside the stream are untrusted: the member must lie inside the
    // decoded data. A next offset that is missing or not after this one lets
    // the member run to the end of the data (the parser reads one object).
    if (start < 0 || first + start > dataSize)
        return;
    double end = dataSize;
    double next = 0;
    bool bounded = false;  // the next member's offset tells where this one ends
    if (index < pairCount - 1 && numberAt(2 * index + 3, next) && next > start) {
        if (first + next > dataSize && cache->Incomplete)
            return;
        end = std::min(dataSize, first + next);
        bounded = true;
    }
    const auto begin = static_cast<size_t>(first + start);
    auto stop = static_cast<size_t>(end);
    // White space after the last member means nothing; padding of hundreds
    // of megabytes would otherwise be copied and parsed once more.
    if (stop == cache->Data.size())
        while (stop > begin && IsWhiteSpace(cache->Data[stop - 1]))
            --stop;
    // A member that runs to the end of data that stop short is whole only
    // when it closes there: a dictionary cut after a few keys would parse,
    // and be written, without the rest of its entries.
    if (!bounded && cache->Incomplete &&
        !ClosedObjectText(std::string_view(cache->Data).substr(begin, stop - begin)))
        return;
    // The text is read to be parsed: a member that cannot fit in the parse
    // budget is refused before hundreds of megabytes are copied and parsed.
    unreadable.Read = true;
    FStructure->CheckParseBudget(std::string_view(cache->Data).substr(begin, stop - begin));
    Text = header;
    Text.append(cache->Data, begin, stop - begin);
}

}  // namespace pdflib
