#include "pdflibrary/SorvikPDFLibraryAscii85.h"

#include <algorithm>
#include <cstdint>

namespace pdflib {

std::string ASCII85DecodeString(const std::string& Text, size_t Limit) {
    std::string out;
    out.reserve(std::min(Limit, Text.size() / 5 * 4 + 4));
    uint32_t group[5];
    int count = 0;
    size_t i = 0;
    // The PostScript form opens with "<~"; PDF data has no opening mark, but
    // tolerating one costs nothing and keeps such data readable.
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\r' || Text[i] == '\n' ||
                               Text[i] == '\f' || Text[i] == '\0'))
        ++i;
    if (i + 1 < Text.size() && Text[i] == '<' && Text[i + 1] == '~')
        i += 2;
    auto flush = [&](int k) {
        // k characters, padded with "u" to five; k - 1 bytes come out.
        uint64_t value = 0;
        for (int j = 0; j < 5; ++j)
            value = value * 85 + (j < k ? group[j] : 84u);
        if (value > 0xFFFFFFFFull)
            value = 0;
        for (int j = 0; j < k - 1 && out.size() < Limit; ++j)
            out.push_back(static_cast<char>((value >> (24 - 8 * j)) & 0xFF));
    };
    for (; i < Text.size() && out.size() < Limit; ++i) {
        unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c == '~')
            break;  // "~>" ends the data; a lone "~" cannot be data either
        if (c == 'z') {
            // Tolerated anywhere: stands for five "!" characters.
            for (int j = 0; j < 5; ++j) {
                group[count++] = 0;
                if (count == 5) {
                    flush(5);
                    count = 0;
                }
            }
            continue;
        }
        if (c < '!' || c > 'u')
            continue;
        group[count++] = c - 33u;
        if (count == 5) {
            flush(5);
            count = 0;
        }
    }
    if (count >= 2)
        flush(count);
    return out;
}

}  // namespace pdflib
