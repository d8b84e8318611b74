// The ASCII85 decoder of /ASCII85Decode streams (ISO 32000-1, 7.4.3).
#pragma once

#include <cstddef>
#include <string>

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// Decodes the characters "!" to "u" (and "z" for five "!") up to the first
// "~" (the end mark "~>"); other characters are skipped, and an opening "<~"
// is tolerated. A missing end mark decodes what is there. A final group of
// k characters (2 to 4) gives k - 1 bytes, a single one nothing; a group
// whose value exceeds 32 bits gives zero bytes. The output is cut at Limit
// bytes.
std::string ASCII85DecodeString(const std::string& Text, size_t Limit = kMaxDecodedStreamBytes);

}  // namespace pdflib
