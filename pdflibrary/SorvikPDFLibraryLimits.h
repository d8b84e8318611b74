// Named limits of the PDF library. Everything read from a file is untrusted:
// each depth, count, number and size that input can drive is bounded here, in
// one place, instead of by numbers scattered through the readers.
// Add a constant with a short note on why its value was chosen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdflib {

// Arrays and dictionaries nested inside one another in object text read from
// a file, the object's own container counting as the first level. Real
// documents stay far below 30 levels, but other readers take values up to
// 500 levels (an entry of a page's dictionary 499 arrays deep) and keep them
// whole, so the library does too; the recursive parser and the walks over the
// objects stay well inside the stack at this depth even under the sanitizers.
// A container deeper than this reads as null and the structure notes it
// (NestingExceeded): the document is then refused instead of being saved
// without the value.
constexpr int32_t kMaxParseNesting = 500;

// Depth of the operations that walk object trees (writing, the change test,
// release, renumbering). Higher than kMaxParseNesting so that parsed objects
// placed inside a few program-made containers still pass; reaching it means a
// cycle made by program code, which then fails with an exception instead of
// overflowing the stack.
constexpr int32_t kMaxObjectDepth = 1024;

// Largest object number that a cross-reference table may hold. 8,388,607
// (2^23 - 1) is the implementation limit on indirect objects that ISO 32000-1
// (Annex C) documents and that common readers enforce; a larger /Size or
// subsection is damage or an attack, never a real file.
constexpr int32_t kMaxObjectNumber = 8388607;

// Numbers past kMaxObjectNumber that one document notes as held by the file
// (see TPDFDocument::FHeldPastLimit), and references to numbers past 2^31 - 1
// that the parser notes (TPDFStructure::GetReferencesPastInt32); a damaged
// file may hold many more.
constexpr size_t kMaxNumbersPastLimitKept = 65536;

// An object number past kMaxObjectNumber as it is noted: exact up to 2^53,
// beyond which numbers read as doubles can no longer be told apart, so all
// of them count as one number (INT64_MAX) when a held object and a
// reference are matched.
constexpr int64_t PastLimitKey(double Number) {
    return Number >= 9007199254740992.0 ? INT64_MAX : static_cast<int64_t>(Number);
}

// An offset or position read from a file plus a count or another offset:
// the sum, or the nearest end of the 64-bit range when it does not fit.
// Damaged cross-reference data give offsets up to 2^63 - 1; a saturated sum
// still lies past the end of any file, where every reader stops anyway.
constexpr int64_t SaturatingAdd(int64_t A, int64_t B) {
    if (B > 0 && A > INT64_MAX - B)
        return INT64_MAX;
    if (B < 0 && A < INT64_MIN - B)
        return INT64_MIN;
    return A + B;
}

// Indirect references followed one after another (an object whose value is a
// reference to another reference ...) before the chain counts as broken.
constexpr int32_t kMaxReferenceHops = 32;

// Bytes that one decoding filter may produce from a stream. A few kilobytes
// of Flate data can inflate to gigabytes; no content, font, cross-reference
// or object stream of a real document comes near this.
constexpr size_t kMaxDecodedStreamBytes = size_t(512) * 1024 * 1024;

// Bytes that the object streams and the metadata packet of one document may
// decode in all: 64 times the file's size, at least 256 MiB. Real object
// streams and packets hold a few times the bytes of their compressed data; a
// small crafted file with several streams that each inflate to the per-filter
// limit would otherwise hold gigabytes and take minutes. Past it an object stream decodes to nothing: its members
// cannot be read, and the document is refused rather than saved without them.
constexpr int64_t kObjectStreamBytesPerFileByte = 64;
constexpr int64_t kMinObjectStreamBudget = int64_t(256) * 1024 * 1024;

// Memory that the values parsed for one document may take, as the parser
// estimates it: at least kMinParsedValueBudget, else kParsedValueBytesPerFileByte
// per byte of the file. Decoded object streams hold text that the file
// compressed: a few kilobytes can hold one array of hundreds of millions of
// numbers, which would take many gigabytes as objects. Real documents need a
// few bytes of values per byte of file; a source past the budget is refused.
// Each parsed object counts kParsedObjectBytes (the object, its slot in the
// pool and in its container, the allocator's share) plus the bytes of its
// text for strings and names.
constexpr int64_t kMinParsedValueBudget = int64_t(512) * 1024 * 1024;
constexpr int64_t kParsedValueBytesPerFileByte = 128;
constexpr int64_t kParsedObjectBytes = 96;

// Spare slots that one array of references read from a file may reserve
// ahead of its items (a sizing hint counted from the text); beyond it the
// array grows as items arrive.
constexpr size_t kMaxArrayReserveHint = 65536;

// Cross-reference sections read in one open (the newest section and every
// one reached from it through /Prev and /XRefStm). Each incremental update
// adds one section, two in a hybrid file; real documents have a handful, the
// most heavily revised ones a few hundred. Beyond it the read fails and the
// file is repaired by the raw scan.
constexpr int32_t kMaxXRefSections = 4096;

// Bytes of comments, with the white space among and after them, that the
// readers of an object header pass over between two of its tokens
// ("4 0 %note" and a line end before "obj"). A writer's note is one short
// line; the bound keeps a long line of text from being read again for every
// place a header is looked for (the repair scan, the linearization head). A
// header that an offset leads to is read whatever its comments' length.
constexpr size_t kMaxHeaderCommentBytes = 1024;

// White space read at each gap of the sequence that closes a stream
// ("endstream", "endobj", the next object's header). Writers put a line end
// or two there; the bound keeps the look past a stream's stated end short.
constexpr size_t kMaxStreamClosingBlanks = 50;

// "startxref" words looked at, from the end of the file backwards, for the
// last one that is a keyword (the others stand in comments or inside longer
// words). A real file has one or a few after its last keyword; past the
// limit the file counts as having none and goes to repair.
constexpr int32_t kMaxStartXRefCandidates = 4096;
// Bytes of the line in front of a "startxref" that are read to tell whether
// a comment holds it, and bytes after it read for its number and the
// comments in front of that.
constexpr int64_t kStartXRefLineWindow = 4096;

// Bytes of the trailer dictionary that the repair scan reads after the last
// "trailer" keyword. Large enough for a direct /Info with long texts or a
// direct /Encrypt with every key of the AES-256 handler; a dictionary that does
// not close within it is not taken.
constexpr size_t kMaxRepairTrailerBytes = 65536;
// "trailer" keywords the repair scan keeps, the newest, to find the newest
// trailer that names /Root: a linearized file has two, an updated file one
// for each update.
constexpr size_t kMaxRepairTrailers = 64;

// ---- document: loading objects ----
// Object loads nested inside one another: parsing an object resolves its
// stream's /Length or its object-stream container, which may load another
// object, and so on. Real files need two or three levels; a crafted chain of
// references must not exhaust the stack. Beyond it the nested lookup answers
// nothing and the object is read without it.
constexpr int32_t kMaxNestedObjectLoads = 64;
// ---- end of document: loading objects ----

// ---- document: opening ----
// Entries taken from the cross-reference data of one file: at most
// kMinXRefEntryLimit plus kMaxXRefEntriesPerFileByte per byte of the file.
// A real object needs far more than one byte, even packed into a compressed
// object stream; rows inflated from a small crafted stream must not fill the
// memory with table entries. Beyond it the data count as unusable and the
// raw scan rebuilds the table.
constexpr int32_t kMinXRefEntryLimit = 65536;
constexpr int64_t kMaxXRefEntriesPerFileByte = 4;
// Cross-reference streams found by the raw scan that are read, newest first,
// for the objects inside object streams (each with its /Prev chain; one reader
// reads a section once). An incrementally updated file has one per update;
// real files have a handful, heavily revised ones a few hundred.
constexpr int32_t kMaxScannedXRefStreamTries = 1024;
// Object streams that the repair decodes to find objects that no
// cross-reference stream lists. Real files have tens to a few thousand; each
// decode is bounded by kMaxDecodedStreamBytes.
constexpr int32_t kMaxScannedObjectStreams = 16384;
// ---- end of document: opening ----

// ---- stream filters (filter chain of TPDFStream::Decode) ----
// Filters of one stream that are applied in turn. Real streams name one to
// three; each step may produce up to kMaxDecodedStreamBytes, so a long chain
// of expanding filters would otherwise mean minutes of work. Filters beyond
// this count are passed over like unknown ones (the data stays encoded).
constexpr int32_t kMaxFilterChain = 16;
// ---- end of stream filters ----

// ---- TrueType parser and JPEG 2000 pictures ----
// Largest font program the TrueType parser reads (the font services refuse
// larger files too; the biggest real CJK fonts stay well below 64 MB).
constexpr int64_t kMaxTrueTypeFontBytes = int64_t(256) * 1024 * 1024;
// Outline points and composite components kept over all glyphs of one font.
// loca entries may point many glyphs at the same bytes, so the bytes present
// do not bound the total; real fonts carry a few million points at most.
constexpr int64_t kMaxTrueTypeOutlineItems = int64_t(1) << 22;
// (code, glyph) pairs kept over all cmap subtables of one font. A well-formed
// subtable maps each 16-bit code once; subtables may share their bytes.
constexpr int64_t kMaxTrueTypeCmapPairs = int64_t(1) << 20;
// Bytes of a JPEG 2000 picture read into memory for decoding.
constexpr int64_t kMaxJpeg2000FileBytes = int64_t(256) * 1024 * 1024;
// Samples (all components, all pixels) a JPEG 2000 picture may decode to:
// the codec holds each as 32 bits, so this is 512 MB of decoded data.
constexpr int64_t kMaxJpeg2000DecodedSamples = int64_t(1) << 27;
// Tiles of one JPEG 2000 picture. The codec sets up every tile announced by
// the header before decoding anything; pictures within the sample limit need
// a few thousand tiles at most, even with the smallest usual tile size.
constexpr int64_t kMaxJpeg2000Tiles = int64_t(1) << 14;
// ---- end of TrueType parser and JPEG 2000 pictures ----

// ---- page tree ----
// Levels of the form field tree (/Kids of /AcroForm /Fields) entered by the
// recursive walk that collects signature values. Real field trees are a few
// levels deep. The page tree has no such bound: its walks keep their own
// stack and enter each node once, so a tree is as deep as the objects of the
// file allow (kMaxXRefEntriesPerFileByte) and is read whole; cutting it would
// lose the pages below the cut.
constexpr int32_t kMaxPageTreeDepth = 256;
// ---- end of page tree ----

}  // namespace pdflib
