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
// ---- end of stream filters ----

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

}  // namespace kx
