/*
 * Searches a name table in order and answers the first exact match's index, or -1.
 */
#include "kxPDFConsts.h"

namespace kx {

int32_t IndexOfText(std::span<const std::string_view> table, std::string_view text) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == text) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace kx
