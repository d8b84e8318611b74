// The raw scan that finds the objects of a PDF file whose cross-reference data
// are missing or unusable: every object header ("12 0 obj": an object number,
// a generation and the keyword obj, separated by white space) in the raw
// bytes, and the text of the file's last trailer dictionary.
//
// The scan parses no object and checks nothing after "obj". It reports every
// header it finds, in file order, duplicates included: when one object number
// has several headers (an incremental update appends a new version of an
// object after the old one), the owner must let the LAST one win, both for
// lookups and for the table it writes, since in file order the later header
// is the newer object. Headers with an object number outside
// 1..kMaxObjectNumber or a generation outside 0..65535 (digit runs too long
// for 32 bits included) are not objects of a readable file and are skipped.
// Comments may stand between a header's tokens ("4 0 %note", a line end,
// "obj"); digits or an "obj" inside a comment are no header.
//
// The file is read as a reader's tokenizer reads it: a literal string runs to
// the parenthesis that balances its first, across line ends, and stream data
// run from the "stream" keyword for as long as a direct /Length says when
// "endstream" follows them, else up to the next "endstream". Nothing inside a
// string or stream data is a comment, a header or the trailer keyword, and a
// "%" there starts no comment. A line that starts with an object header ends
// a string or stream data still open there (other readers take such a line
// for an object too), and a string still open there or at the end of the
// file is a stray "(" of damaged bytes: the bytes after it are read with
// strings ending at their line's end, so that it hides nothing.
//
// The trailer text is the newest trailer that names /Root (else the newest
// one). It runs from the "<<" after its "trailer" keyword to the
// ">>" that balances it, with strings, hexadecimal strings and comments
// skipped, so that a trailer holding a direct /Encrypt or /Info dictionary is
// read whole (a trailer cut at an inner ">>" would lose its /Encrypt, and an
// encrypted file would then be saved as if it were plain). A dictionary that
// does not close within kMaxRepairTrailerBytes gives an empty text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"

namespace pdflib {

class TVPLRawAnalyser : public rtl::TObject {
public:
    TVPLRawAnalyser() = default;

    // Scans Stream from its start (whatever its position) and fills every
    // field anew.
    void ScanObjectHeaders(rtl::TStream* Stream);
    // The same over the file's text.
    void ScanObjectHeaders(std::string_view Text);

    // 0 for an index outside 0 .. GetCount() - 1.
    int32_t ObjectNumberAt(int32_t Index) const;
    int32_t GenerationAt(int32_t Index) const;
    // The file offset of the first digit of the header's object number.
    int64_t OffsetAt(int32_t Index) const;

    // Object headers found.
    int32_t GetCount() const { return FCount; }
    // Numbers of the headers skipped for being past kMaxObjectNumber (with a
    // generation in 0..65535; at most kMaxNumbersPastLimitKept of them), as
    // PastLimitKey gives them: 2^31 and beyond too.
    const std::vector<int64_t>& NumbersPastLimit() const { return FNumbersPastLimit; }
    // Those of them numbered up to 2^31 - 1, with their generation and
    // offset (the first digit of the number), in file order: an object
    // stream among them still holds members numbered within the limit.
    struct THeaderPastLimit {
        int32_t Number;
        int32_t Generation;
        int64_t Offset;
    };
    const std::vector<THeaderPastLimit>& HeadersPastLimit() const { return FHeadersPastLimit; }
    // "<<" through its balancing ">>", or empty.
    const std::string& GetTrailer() const { return FTrailer; }
    // A human-readable account of the scan (lines end with CR LF).
    const std::string& GetLog() const { return FLog; }

    // The length of the dictionary at the start of Text ("<<" through the
    // ">>" that balances it, strings and comments skipped), or 0 when it does
    // not close within Text. Text must begin with "<<".
    static size_t BalancedDictionaryLength(std::string_view Text);
    // True when the dictionary Text (from "<<" to its ">>") has a /Root key
    // of its own (not one of an inner dictionary, a string or a comment).
    static bool NamesRoot(std::string_view Dictionary);

private:
    // Kinds holds, for each byte of Text, whether it lies in code, a
    // comment, or a string or stream data.
    void CheckCandidate(std::string_view Text, const std::string& Kinds, int64_t Candidate);
    // Keywords: the last "trailer" keywords in code, oldest first.
    void FindTrailer(std::string_view Text, const std::string& Kinds, const std::deque<int64_t>& Keywords);

    std::string FLog;
    int32_t FCount = 0;
    std::vector<int32_t> FObjectNumbers;
    std::vector<int32_t> FGenerations;
    std::vector<int64_t> FOffsets;
    std::vector<int64_t> FNumbersPastLimit;
    std::vector<THeaderPastLimit> FHeadersPastLimit;
    std::string FTrailer;
    std::string FFoundLines;  // the header lines of the log, gathered while scanning
};

}  // namespace pdflib
