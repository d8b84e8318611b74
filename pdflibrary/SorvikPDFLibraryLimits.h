// Named limits of the PDF library. Everything read from a file is untrusted:
// each depth, count, number and size that input can drive is bounded here, in
// one place, instead of by numbers scattered through the readers.
// Add a constant with a short note on why its value was chosen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdflib {

// Arrays and dictionaries nested inside one another in object text read from
// a file. Real documents stay far below 30 levels; 256 keeps the recursive
// parser well inside the stack even under the sanitizers. A container deeper
// than this reads as nothing (a null object), like other unreadable text.
constexpr int32_t kMaxParseNesting = 256;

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

// Indirect references followed one after another (an object whose value is a
// reference to another reference ...) before the chain counts as broken.
constexpr int32_t kMaxReferenceHops = 32;

// Bytes that one decoding filter may produce from a stream. A few kilobytes
// of Flate data can inflate to gigabytes; no content, font, cross-reference
// or object stream of a real document comes near this.
constexpr size_t kMaxDecodedStreamBytes = size_t(512) * 1024 * 1024;

// Spare slots that one array of references read from a file may reserve
// ahead of its items (a sizing hint counted from the text); beyond it the
// array grows as items arrive.
constexpr size_t kMaxArrayReserveHint = 65536;

// Cross-reference sections read in one open (the newest section and every
// one reached from it through /Prev and /XRefStm). Each incremental update
// adds one section, two in a hybrid file; real documents have a handful, the
// most heavily revised ones a few hundred. The chain is followed recursively,
// so this also bounds the stack; beyond it the read fails and the file is
// repaired by the raw scan.
constexpr int32_t kMaxXRefSections = 4096;

// Bytes of the trailer dictionary that the repair scan reads after the last
// "trailer" keyword. Large enough for a direct /Info with long texts or a
// direct /Encrypt with every key of the AES-256 handler; a dictionary that does
// not close within it is not taken.
constexpr size_t kMaxRepairTrailerBytes = 65536;

}  // namespace pdflib
