// Reading the cross-reference data of a PDF file: the "startxref" offset at
// the end of the file, classic cross-reference tables, cross-reference
// streams, hybrid files (a classic trailer naming a /XRefStm) and the chain of
// older sections named by /Prev.
//
// The reader interprets nothing itself. Every entry, every trailer dictionary
// and every section offset goes to the owner through three events; the owner
// builds its object table from them, keeps the newest trailer and decides
// whether the file needs the raw repair scan (SorvikPDFLibraryRebuild.h).
// Sections are reported newest first, so the first entry an owner meets for an
// object number is the current one.
//
// Order of events for one section at offset X:
//   OnSectionOffset(X); OnXRefEntry for each entry or row in file order;
//   OnTrailer with the trailer (classic) or the stream's dictionary; the
//   section named by /XRefStm (classic only) and then the one named by /Prev,
//   each read completely; OnSectionOffset(-X) when the read of this section,
//   or of the /Prev section that decides its result, failed. A /XRefStm
//   section that fails does not change the result of the table naming it.
//
// A section fails when its rows cannot be trusted, so that the owner repairs
// the file instead of trusting a partial table:
//   - a classic subsection whose entries run past the end of the file, or
//     whose object numbers pass kMaxObjectNumber; a row that is not "10
//     digits, blank, 5 digits, blank, n or f" (comments or other text among
//     the rows, a count running into the trailer); a subsection header that
//     does not parse where the table does not end (only white space,
//     comments and an empty "N 0" subsection may stand before "trailer");
//     an exception thrown by OnXRefEntry while classic entries are reported;
//   - a trailer dictionary that does not close ("<<" ... ">>") within the
//     10 KiB after "trailer" (a cut-off dictionary could lose its /Encrypt);
//   - a cross-reference stream that is not a closed dictionary of /Type /XRef
//     with a numeric /Size (nothing reported for it but the section offsets);
//   - a cross-reference stream whose /W, /Index or data are unusable: /W
//     missing, shorter than 3 items or with a width outside 0..8; an /Index
//     range outside 0..kMaxObjectNumber; no "stream" keyword and line end
//     after the dictionary; /Length missing, not a direct positive number;
//     a filter that cannot be decoded (/Filter null is no filter); decoded
//     data without one complete row. No row is reported then, but the
//     dictionary still is (OnTrailer), since in a file without a classic
//     trailer it is the only source of /Root, /Encrypt and /ID; /Prev is not
//     followed. Decoded data shorter than /Index and /W announce gives the
//     complete rows present; the rows missing are not reported.
//
// A section offset that points at white space or comments is moved past
// them, whatever their length, before the section is looked for. A
// /Prev or /XRefStm that comes back to a section read before ends the chain
// there, with what was read standing: the chain does not fail for it.
//
// Everything read from the file is untrusted: reads go through ReadWindow,
// which never reaches outside the stream; counts are bounded by the bytes
// present; every section offset is read at most once per reader, so /Prev
// and /XRefStm cycles end instead of recursing forever, and the
// chain is followed without recursion, at most kMaxXRefSections sections.
// Offsets are 64-bit throughout, so offsets of 2 GiB and more stay positive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/rtl/Classes.h"

namespace pdflib {

class TPDFDictionary;

// One cross-reference entry. Kind: 'n' in use (Offset = byte offset of the
// object, GenerationOrIndex = generation); 'f' free (Offset = next free object
// number, GenerationOrIndex = generation); 'c' in an object stream (Offset =
// number of the object stream, GenerationOrIndex = index within it); ' ' a
// stream row of an unknown type (both 0). A classic entry passes whatever
// character stands in its type column. Offsets are never negative for stream
// rows (a field beyond the 64-bit signed range is passed as INT64_MAX); a
// 32-bit argument that a stream row cannot fit is passed as -1. A stream's
// rows are passed with their numbers also past the largest object number a
// table may hold (kMaxObjectNumber), 2^31 and beyond: the caller keeps no such
// object but must know that the file holds one.
using TPDFXRefEntryEvent =
    std::function<void(int64_t ObjectNumber, int32_t GenerationOrIndex, int64_t Offset, char Kind)>;
// The text of a trailer dictionary or of a cross-reference stream's
// dictionary, as the object model writes it (not the file's own bytes).
using TPDFXRefTrailerEvent = std::function<void(const std::string& Text)>;
// A section offset before the section is read; its negation when that read
// failed.
using TPDFXRefSectionEvent = std::function<void(int64_t Offset)>;

class TPDFXRefReader : public rtl::TObject {
public:
    // Stream: the whole file (not owned; must outlive the reader). One reader
    // reads one file once: the sections it has read are remembered.
    explicit TPDFXRefReader(rtl::TStream* Stream);

    // The offset written after the last "startxref" keyword of the file (not
    // one inside another word or in a comment), white space or comment lines
    // between them; what follows it, an end-of-file marker or not, is not
    // read. 0 when there is no such keyword or no number after it.
    int64_t FindStartXRef();

    // Reads the section at Offset and, through /XRefStm and /Prev, every
    // section it leads to. False when that section, the /Prev chain below
    // it or a /XRefStm section met on the way cannot be read. A negative offset fails without events; an offset
    // already read by this reader reports nothing again and answers the
    // earlier result (true while that section is still being read: a cycle
    // ends the chain with what was read).
    bool ReadXRefAt(int64_t Offset);

    // Up to Count bytes at Offset + the base offset. A negative offset is
    // taken as 0, Count is cut at the end of the stream, and a Count below 1
    // gives the empty string.
    std::string ReadWindow(int64_t Count, int64_t Offset);

    // A classic section whose first subsection header starts at Position
    // (just after the "xref" keyword), followed by its /XRefStm and /Prev.
    bool ReadXRefTable(int64_t Position);
    // A cross-reference stream whose dictionary starts at Position (just after
    // the " obj" of its object header), followed by its /Prev.
    bool ReadXRefStream(int64_t Position);

    // One classic subsection header at Position ("first count"). Position
    // ends on the first digit of the first entry. False (subsections end) at
    // a "%" in the first three bytes, at "trailer", at text that is not two
    // digit runs with white space around them, or when First < 0 or Count < 1.
    bool ReadSubsectionHeader(int64_t& Position, int32_t& First, int32_t& Count);
    // The position of the next "trailer" at or after Position; the end of the
    // data when there is none.
    int64_t SkipToTrailer(int64_t Position);

    bool HasXRefStream() const { return FHasXRefStream; }
    bool IsHybrid() const { return FHybrid; }
    // The last /Prev value followed, -1 before any.
    int64_t GetLastPrev() const { return FLastPrev; }
    // Added to every position that is read.
    int64_t GetBaseOffset() const { return FBaseOffset; }
    void SetBaseOffset(int64_t Value) { FBaseOffset = Value; }

    TPDFXRefEntryEvent OnXRefEntry;
    TPDFXRefTrailerEvent OnTrailer;
    TPDFXRefSectionEvent OnSectionOffset;

    // True when Text (the start of a stream object after its " obj") holds the
    // whole dictionary: a "<<", a "stream" keyword after it and, when a
    // "/Index" comes before that keyword, its "[" and "]" before a "stream".
    static bool IsCompleteXRefStreamDict(std::string_view Text);
    // One field of a cross-reference stream row: Width (0 to 8) bytes at
    // Position read as a big-endian unsigned number, Position advanced past
    // them. Width 0, any other width, or bytes missing: 0 and nothing read.
    static uint64_t ReadXRefStreamField(std::string_view Data, size_t& Position, int32_t Width);

private:
    // State of a section offset in this reader.
    enum class TSectionState : uint8_t { Reading, Succeeded, Failed };

    // What reading one section (without what it names) found.
    struct TSectionBody {
        bool Ok = false;
        bool HasXRefStm = false;
        int64_t XRefStm = 0;
        bool HasPrev = false;
        int64_t Prev = 0;
    };

    int64_t StreamEnd();
    // True when only white space, comments and an empty subsection ("N 0")
    // stand between Position and the "trailer" keyword.
    bool TableEndsAt(int64_t Position);
    // Offset moved past the white space and comments that stand there. White
    // space counts against WhiteLimit (negative: no limit); comments are
    // passed whole, whatever their length. Every byte passed counts against
    // the reader's gap budget (twice the file's size), so that many offsets
    // into one long run of white space or comments cannot make the reads
    // quadratic: once it is spent, the offset stops where it got to.
    // PassedComment: at least one comment was passed.
    int64_t SkipGapAt(int64_t Offset, int64_t WhiteLimit, bool& PassedComment);
    // True when the header of an object ("N G obj", with white space and
    // comments of any length between its tokens) starts at Offset; AfterObj
    // is then the position just after its "obj".
    bool ObjectHeaderAt(int64_t Offset, int64_t& AfterObj);
    // True when the "startxref" at Keyword is a keyword: not part of a longer
    // word, not inside a comment of its line.
    bool IsStartXRefKeywordAt(int64_t Keyword);
    // The number after white space and comment lines from Position on; 0
    // when none stands there.
    int64_t StartXRefNumberAfter(int64_t Position);
    // The last occurrence of Pattern that ends at or before End (exclusive),
    // searched backwards in windows; -1 when there is none.
    int64_t FindBackwards(std::string_view Pattern, int64_t End);
    // The first occurrence of Pattern at or after Position; -1 when none.
    int64_t FindForwards(std::string_view Pattern, int64_t Position);

    // Follows the chain from Offset without recursion (see ReadXRefAt).
    bool RunChain(int64_t Offset);
    bool FinishBody(const TSectionBody& Body);
    // Exact: Offset was reached by passing a comment, so it stands on the
    // section's first token and is not looked around.
    TSectionBody ReadSectionBody(int64_t Offset, bool Exact);
    TSectionBody ReadTableBody(int64_t Position);
    TSectionBody ReadStreamBody(int64_t Position);
    bool ReadTrailer(int64_t Position, TSectionBody& Body);

    rtl::TStream* FStream;
    bool FHasXRefStream = false;
    bool FHybrid = false;
    int64_t FLastPrev = -1;
    int64_t FBaseOffset = 0;
    // Every section offset met by this reader, so that each is read once and
    // a chain that comes back to a section ends.
    std::unordered_map<int64_t, TSectionState> FSections;
    int32_t FSectionsRead = 0;
    // Bytes of white space and comments passed by SkipGapAt so far.
    int64_t FGapBytesRead = 0;
};

}  // namespace pdflib
