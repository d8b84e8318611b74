// Named limits of the document component. Everything read from a file is
// untrusted: each depth, count, number and size that input can drive is
// bounded here, in one place, instead of by numbers scattered through the
// readers and filters. Add a constant with a short note on why its value was
// chosen (group it under a "---- subject ----" heading of its own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// ---- stream filters ----
// Bytes that one decoding filter may produce from one stream. A few kilobytes
// of Flate, LZW or RunLength data can expand to gigabytes; no content, font,
// cross-reference or object stream of a real document comes near this. A
// filter that would produce more fails with EFilterLimitError instead of
// exhausting the memory.
constexpr int64_t kMaxDecodedStreamBytes = int64_t(512) * 1024 * 1024;

// Filters of one /Filter array that are applied in turn. Real streams name
// one to three; each step may produce up to kMaxDecodedStreamBytes, so a long
// chain of expanding filters would otherwise mean minutes of work. A longer
// chain is refused as unsupported.
constexpr int32_t kMaxFilterChain = 16;

// Colour components of one pixel that a predictor's /Colors may name. Images
// have one to four, DeviceN a few more; the bound keeps the row size of a
// predictor (components x bits x columns) far inside 64 bits.
constexpr int32_t kMaxPredictorColors = 32;
// ---- end of stream filters ----

// ---- document budgets ----
// Bytes that every decoding of one load may produce in all (each filter step
// of every stream decoded: cross-reference streams, object streams, form
// values): 64 times the file's size, at least 256 MiB. Real documents decode
// a few times the bytes of their compressed data; without a budget per
// document a small crafted file with a hundred streams that each inflate to
// just under kMaxDecodedStreamBytes takes minutes and gigabytes. Past it the
// load fails with EFilterLimitError (SDecodeBudgetExceeded).
constexpr int64_t kDecodedBytesPerFileByte = 64;
constexpr int64_t kMinDecodeBudget = int64_t(256) * 1024 * 1024;

// Memory that the objects the reader builds during one load may take in all:
// 64 times the file's size, at least 512 MiB. A small value in the text
// ("0 ") becomes an object of some 50 bytes, so the 256 MiB of text that the
// decode budget allows could otherwise become more than 10 GB of objects (an
// object stream holding one array of hundreds of millions of numbers). Real
// documents need a few to some tens of times the bytes of their object text.
// Each object read counts kParsedObjectCost bytes plus the bytes of its text
// (strings, names); past the budget the load fails with EObjectLimitError
// (SObjectBudgetExceeded).
constexpr int64_t kParsedValueBytesPerFileByte = 64;
constexpr int64_t kMinParsedValueBudget = int64_t(512) * 1024 * 1024;
// What one object costs in memory beyond its text: the object itself with
// the allocator's header (32 to 64 bytes) and its slot in the array or
// dictionary that holds it, grown geometrically.
constexpr int64_t kParsedObjectCost = 64;
// ---- end of document budgets ----

// ---- object reader and store ----
// Arrays, dictionaries and "n g obj" headers nested inside one another in
// object text read from a file. Real documents stay far below 30 levels; 256
// keeps the recursive reader (and the recursive destructors and Clone of the
// objects it builds) well inside the stack even under the sanitizers. Deeper
// text fails with EArrayReadError / EDictionaryReadError.
constexpr int32_t kMaxObjectNesting = 256;

// Indirect references followed one after another (an object whose value is a
// reference to another reference ...) when the store resolves a value. Real
// files have chains of one or two; a longer chain is a cycle such as
// "5 0 obj 5 0 R" or damage, and resolves to nothing like a missing object.
constexpr int32_t kMaxReferenceHops = 32;
// ---- end of object reader and store ----

// ---- cross-reference and structure loading ----
// Object numbers. 8,388,607 (2^23 - 1) is the long-documented limit on
// indirect objects; writers stay below it, and so does every file the
// component writes (it numbers the objects it writes from 1 on).
// Files from other producers go above it all the same, and common readers
// take such objects, so the reader takes entries and rows of any number a
// reference can name (up to 2^31 - 1); larger ones are passed over. Above
// kMaxObjectNumber only objects the file holds count for the numbering of new
// objects: a free entry, a /Size or a reference to a missing object there is
// as likely damage or an attack ("2000000000 1" as a subsection header) and
// must not use up the numbers above it. A reference to a missing object
// there keeps its number reserved instead.
constexpr int32_t kMaxObjectNumber = 8388607;

// Numbers left free above the highest object number of a source for the
// objects made in memory (the attachment, stamps, outline items, copies of a
// page listed twice): as many as a document may hold. A source whose objects
// leave less room below 2^31 is refused as damaged when it is read, not when
// a number runs out half-way through a change.
constexpr int32_t kNewObjectNumberRoom = kMaxObjectNumber;

// Cross-reference sections read in one load (the newest one and every one
// reached from it through /Prev and /XRefStm). Each incremental update adds
// one, two in a hybrid file; heavily revised documents have a few hundred.
// The chain is walked with a work list and a visited set, so neither a loop
// nor a long chain can hang or exhaust the stack; a longer chain is corrupt.
constexpr int32_t kMaxXRefSections = 4096;

// Cross-reference entries and stream rows in use taken from one file: at
// most kMinXRefEntryLimit plus kMaxXRefEntriesPerFileByte per byte of the
// file. A real object needs far more than a byte, even packed into an object
// stream; rows inflated from a small crafted stream must not fill the memory.
// Free rows that follow one another are held as one run and count once, so
// a valid stream of millions of free entries is read (its decoded rows are
// bounded by the decode budget). Past the limit the load fails with
// EObjectLimitError (SXRefEntriesExceeded).
constexpr int64_t kMinXRefEntryLimit = 65536;
constexpr int64_t kMaxXRefEntriesPerFileByte = 4;

// An offset or position read from a file plus a count or another offset:
// the sum, or the nearest end of the 64-bit range when it does not fit.
// Cross-reference rows give offsets up to 2^63 - 1; a saturated sum still
// lies past the end of any file, where every reader stops anyway.
constexpr int64_t kxSaturatingAdd(int64_t A, int64_t B) {
    if (B > 0 && A > INT64_MAX - B) return INT64_MAX;
    if (B < 0 && A < INT64_MIN - B) return INT64_MIN;
    return A + B;
}

// Width in bytes of one field of a cross-reference stream row (/W). Offsets of
// files below 4 GB need four bytes, larger files five or more; writers use at
// most eight. Wider fields cannot describe anything the reader can address.
constexpr int32_t kMaxXRefFieldWidth = 8;

// Object reads started while another one is under way (a stream's indirect
// /Length read before its data, an object copied for /Encrypt). Real files
// need one or two levels; a crafted chain must not exhaust the stack. Beyond
// it the inner object counts as unreadable (a /Length that does not resolve).
constexpr int32_t kMaxNestedObjectReads = 64;

// Levels of /Pages nodes above a page and of /Kids in the /Dests name tree.
// Balanced trees of a million pages or names need about ten; deeper ones are
// damage or a loop, which a visited set catches first.
constexpr int32_t kMaxPageTreeDepth = 256;
constexpr int32_t kMaxNameTreeDepth = 256;
// ---- end of cross-reference and structure loading ----

// Levels of outline items below the root and of form fields below /Fields.
// Real documents nest a handful of levels; a visited set catches loops first,
// this bounds the recursion of a deep but acyclic crafted tree.
constexpr int32_t kMaxOutlineDepth = 256;
constexpr int32_t kMaxFormFieldDepth = 256;

// ---- stamping ----
// Sides of a regular polygon that the shape drawing writes. Beyond a few
// hundred sides a polygon cannot be told from a circle at any print size;
// the bound keeps a caller's count from producing gigabytes of content.
constexpr int32_t kMaxPolygonSides = 10000;
// ---- end of stamping ----

// ---- startxref ----
// "startxref" words looked at, from the end of the file backwards, for the
// last one that no comment holds. A real file has one or a few after its
// last keyword; past the limit the file counts as having none (Invalid PDF
// File).
constexpr int32_t kMaxStartXRefCandidates = 4096;
// ---- end of startxref ----

}  // namespace kx
