/*
 * Rounds the span inward to 2 MiB boundaries and advises only whole pages; e.g. 0x1F0000 plus 3
 * MiB gives 0x200000 to 0x400000, one page.
 */
#include "platform/kernel/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace kernel {

void AdviseHugePages(void* Address, size_t Length)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) * 1024 * 1024;
    const auto start = (reinterpret_cast<uintptr_t>(Address) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(Address) + Length) & ~(kHuge - 1);
    if (end > start)
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)Address;
    (void)Length;
#endif
}

}  // namespace kernel
