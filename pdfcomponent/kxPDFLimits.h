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

}  // namespace kx
