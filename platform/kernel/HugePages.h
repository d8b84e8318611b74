// Advice to the system to back a large buffer with 2 MiB pages.
#pragma once

#include <cstddef>

namespace kernel {

// A large buffer filled at once (a whole file read into memory) costs one
// page fault per 4 KiB otherwise, which virtual machines pay dearly for. Only
// the whole 2 MiB pages inside [Address, Address + Length) are advised, so the
// advice never reaches memory that belongs to something else. Without the
// system's support it does nothing.
void AdviseHugePages(void* Address, size_t Length);

}  // namespace kernel
