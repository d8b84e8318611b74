// Containers and helpers of the library: string, integer and number lists,
// the wide-name file stream, PDF dates, unique tags and text helpers.
#include "pdflibrary/SorvikPDFLibraryExtra.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdflibrary/SorvikPDFLibraryDigest.h"
#include "platform/kernel/Com.h"
#include "platform/kernel/Kernel.h"

namespace pdflib {

// Seeds the rtl random generator on the first call only; the static flag makes every later call
// return at once.
void InitializeSorvikPDFLibraryExtra()
{
    static bool seeded = false;
    if (seeded)
        return;
    seeded = true;
    rtl::Randomize();
}

// ---------------------------------------------------------------------------
// Comparison

int32_t CompareTextCaseSensitive(const std::string& A, const std::string& B)
{
    // Returns the ANSI comparison of A and B with case distinguished; a negative, zero or positive
    // result orders A before, with or after B.
    return kernel::CompareStringAnsi(A, B, false);
}

// Same ordering as CompareTextCaseSensitive, except that letters differing only in case compare
// equal.
int32_t CompareTextIgnoreCase(const std::string& A, const std::string& B)
{
    return kernel::CompareStringAnsi(A, B, true);
}

// ---------------------------------------------------------------------------
// TVelqoPDFStringList

TVelqoPDFStringList::TVelqoPDFStringList() = default;

TVelqoPDFStringList::~TVelqoPDFStringList() = default;

// Adds S with no attached object; the returned index is where it landed, which for a sorted list
// need not be the end.
int32_t TVelqoPDFStringList::Add(const std::string& S)
{
    return AddObject(S, nullptr);
}

int32_t TVelqoPDFStringList::AddObject(const std::string& S, void* Obj)
{
    // Unsorted lists always append, so the index starts at the end and is only replaced by Find's
    // insertion point when the list is sorted.
    int32_t index = FCount;
    if (FSorted) {
        // In a sorted list with dupIgnoreExisting, a string that is already present is not added
        // again and the existing item's index comes back; other duplicate modes fall through and
        // insert at the position Find chose.
        if (Find(S, index) && FDuplicates == dupIgnoreExisting)
            return index;
    }
    InsertItem(index, S, Obj);
    return index;
}

// Inserts at Index, where Index may equal FCount to append; every later item moves up one slot, so
// an insert costs time in proportion to the items after it.
void TVelqoPDFStringList::InsertItem(int32_t Index, const std::string& S, void* Obj)
{
    if (Index < 0 || Index > FCount)
        throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    // Growing first guarantees FItems[FCount] exists before the shift writes into it.
    if (FCount == FCapacity)
        Grow();
    for (int32_t i = FCount; i > Index; --i)
        FItems[i] = std::move(FItems[i - 1]);
    FItems[Index].FString = S;
    FItems[Index].FObject = Obj;
    ++FCount;
}

// Binary search under CompareStrings, so it is meaningful only while the items are in that order;
// on return Index holds the match or, when absent, the slot where S would keep the order.
bool TVelqoPDFStringList::Find(const std::string& S, int32_t& Index) const
{
    bool found = false;
    int32_t low = 0;
    int32_t high = FCount - 1;
    while (low <= high) {
        // Written as low plus half the span so that low + high cannot overflow int32.
        const int32_t middle = low + (high - low) / 2;
        const int32_t c = CompareStrings(FItems[middle].FString, S);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                // With dupLeftmost the search keeps narrowing leftwards to the first of equal
                // strings; otherwise setting low to middle ends the loop at once, since high is
                // already middle - 1, and Index is whichever equal item was hit first.
                if (FDuplicates != dupLeftmost)
                    low = middle;
            }
        }
    }
    // Example: items "a","c" and S "b" end with low 1, so Index 1 and the result is false.
    Index = low;
    return found;
}

// Out-of-range indexes yield an empty string rather than throwing, unlike InsertItem.
std::string TVelqoPDFStringList::GetString(int32_t Index) const
{
    if (Index < 0 || Index >= FCount)
        return {};
    return FItems[Index].FString;
}

// Out-of-range indexes yield nullptr; the list stores the pointer only and never owns or frees the
// object.
void* TVelqoPDFStringList::GetObject(int32_t Index) const
{
    if (Index < 0 || Index >= FCount)
        return nullptr;
    return FItems[Index].FObject;
}

void TVelqoPDFStringList::SetObject(int32_t Index, void* Obj)
{
    if (Index < 0 || Index >= FCount)
        return;
    FItems[Index].FObject = Obj;
}

// Swaps whole items, so each string keeps its attached object; invalid or equal indexes do
// nothing.
void TVelqoPDFStringList::ExchangeItems(int32_t I, int32_t J)
{
    if (I < 0 || I >= FCount || J < 0 || J >= FCount || I == J)
        return;
    std::swap(FItems[I], FItems[J]);
}

// Orders the items by CompareStrings with a quicksort, so strings that compare equal may end up in
// any relative order.
void TVelqoPDFStringList::Sort()
{
    if (FCount > 1)
        QuickSort(0, FCount - 1);
}

void TVelqoPDFStringList::QuickSort(int32_t Low, int32_t High)
{
    // Recursing into the left part only and looping over the right keeps the
    // stack shallow for the usual inputs; the pivot is followed by index as
    // exchanges move it.
    int32_t i;
    do {
        i = Low;
        int32_t j = High;
        int32_t p = Low + (High - Low) / 2;
        do {
            while (CompareStrings(FItems[i].FString, FItems[p].FString) < 0)
                ++i;
            while (CompareStrings(FItems[j].FString, FItems[p].FString) > 0)
                --j;
            // Once the scans stop, i holds an item not below the pivot and j one not above it;
            // swapping them puts both on the correct side.
            if (i <= j) {
                if (i != j)
                    std::swap(FItems[i], FItems[j]);
                // The pivot is held by index, so if the swap moved the pivot item its index must
                // follow, or later comparisons would use whatever item now sits at the old slot.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (Low < j)
            QuickSort(Low, j);
        Low = i;
    } while (i < High);
}

// Splits on CR, LF and NUL; runs of these separators are skipped, so blank lines are dropped and
// "a\r\nb" gives "a" and "b".
void TVelqoPDFStringList::SetText(const std::string& Text)
{
    Clear();
    if (Text.empty()) {
        // An empty text leaves one empty line, whereas text made only of separators, such as "\n",
        // leaves the list empty.
        Add(std::string());
        return;
    }
    auto isBreak = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    const size_t length = Text.size();
    size_t p = 0;
    while (p < length) {
        // The p + 1 bound keeps p on the last character; when that character is also a separator
        // the run below is empty and nothing is added.
        while (p + 1 < length && isBreak(Text[p]))
            ++p;
        size_t start = p;
        while (p < length && !isBreak(Text[p]))
            ++p;
        if (p > start)
            Add(Text.substr(start, p - start));
        ++p;   // past the separator that ended the run
    }
}

// Releases the whole storage block as well as the items; when the list is already empty, any
// capacity it holds is kept.
void TVelqoPDFStringList::Clear()
{
    if (FCount == 0)
        return;
    FItems.reset();
    FCount = 0;
    FCapacity = 0;
}

// FCaseSensitive picks the comparison, so Find, Sort and AddObject all follow the same ordering.
int32_t TVelqoPDFStringList::CompareStrings(const std::string& A, const std::string& B) const
{
    return FCaseSensitive ? CompareTextCaseSensitive(A, B) : CompareTextIgnoreCase(A, B);
}

// Moves the surviving items into a new block; shrinking below FCount drops the trailing items, and
// a capacity of zero leaves no block at all.
void TVelqoPDFStringList::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < 0)
        NewCapacity = 0;
    if (NewCapacity == FCapacity)
        return;
    std::unique_ptr<TVelqoPDFStringItem[]> block;
    if (NewCapacity > 0)
        block = std::make_unique<TVelqoPDFStringItem[]>(static_cast<size_t>(NewCapacity));
    const int32_t kept = std::min(FCount, NewCapacity);
    for (int32_t i = 0; i < kept; ++i)
        block[i] = std::move(FItems[i]);
    FItems = std::move(block);
    FCapacity = NewCapacity;
    FCount = kept;
}

void TVelqoPDFStringList::Grow()
{
    // Steps grow with the size: +4 up to capacity 8, +16 up to 64, then a quarter, giving 0, 4, 8,
    // 12, 28, 44, 60, 76, 95 and so on.
    int64_t delta = 4;
    if (FCapacity > 64)
        delta = FCapacity / 4;
    else if (FCapacity > 8)
        delta = 16;
    // Computed in 64 bits and capped at INT32_MAX, so the sum cannot wrap; once capacity already
    // sits at the cap, wanted equals it and the list reports out of memory.
    const int64_t wanted = std::min<int64_t>(int64_t(FCapacity) + delta, std::numeric_limits<int32_t>::max());
    if (wanted <= FCapacity)
        throw rtl::EOutOfMemory();
    SetCapacity(static_cast<int32_t>(wanted));
}

// The only difference from the base list is that comparisons distinguish case.
TVelqoPDFCaseSensitiveStringList::TVelqoPDFCaseSensitiveStringList()
{
    FCaseSensitive = true;
}

// ---------------------------------------------------------------------------
// TVelqoPDFIntegerList

namespace {

// Stores the integer itself in the pointer slot; the value round-trips through intptr_t and is
// never dereferenced.
void* IntegerToSlot(int32_t value)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

int32_t SlotToInteger(void* slot)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(slot));
}

}  // namespace

// A plain subtraction wraps for operands far apart (INT32_MAX against a
// negative number) and would sort them the wrong way round.
int CompareIntegers(int32_t A, int32_t B)
{
    return (A > B) - (A < B);
}

int32_t TVelqoPDFIntegerList::AddValue(int32_t Value)
{
    // The integer is kept in the inherited pointer list, so Count, Get and the other base
    // operations all work on these slots.
    return Add(IntegerToSlot(Value));
}

int32_t TVelqoPDFIntegerList::Value(int32_t Index) const
{
    return SlotToInteger(Get(Index));
}

void TVelqoPDFIntegerList::SortAscending()
{
    // Uses CompareIntegers instead of A - B so that values far apart, such as INT32_MAX and -1,
    // still order correctly.
    Sort([](void* a, void* b) { return CompareIntegers(SlotToInteger(a), SlotToInteger(b)); });
}

int32_t TVelqoPDFIntegerList::IndexOfValue(int32_t Value) const
{
    // Linear scan returning the first index holding Value, or -1 when none does.
    for (int32_t i = 0; i < Count(); ++i)
        if (SlotToInteger(Get(i)) == Value)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// TVPLSortedUniqueIntegerList

namespace {

// A group switches to a bit map once its sorted array would be as large as
// the map (65,536 bits = 4,096 two-byte entries).
constexpr size_t kGroupDenseThreshold = 4096;
// 65,536 bits in 64-bit words, that is 1,024 words or 8 KiB per dense group.
constexpr size_t kGroupWords = 65536 / 64;

}  // namespace

// Holds the low 16 bits of every value sharing one high half, first as a sorted array and, past
// the threshold, as a bit map; a group never goes back from the map to the array.
struct TVPLSortedUniqueIntegerList::TGroup {
    std::vector<uint16_t> Sparse;          // ascending, while the group is small
    std::unique_ptr<uint64_t[]> Bits;      // one bit per low word, once dense

    bool Has(uint16_t low) const
    {
        // In the map, bit low & 63 of word low >> 6 stands for low; for example low 133 is bit 5
        // of word 2.
        if (Bits)
            return (Bits[low >> 6] >> (low & 63)) & 1u;
        return std::binary_search(Sparse.begin(), Sparse.end(), low);
    }

    // True when low was absent.
    bool Insert(uint16_t low)
    {
        if (Bits) {
            uint64_t& word = Bits[low >> 6];
            const uint64_t mask = uint64_t(1) << (low & 63);
            if (word & mask)
                return false;
            word |= mask;
            return true;
        }
        // Numbers mostly arrive ascending: append without a search.
        if (Sparse.empty() || Sparse.back() < low) {
            Sparse.push_back(low);
        } else {
            // The append branch was not taken, so Sparse.back() >= low and lower_bound cannot
            // return end, which makes the dereference valid.
            auto at = std::lower_bound(Sparse.begin(), Sparse.end(), low);
            if (*at == low)
                return false;
            Sparse.insert(at, low);
        }
        // At 4,096 entries the array takes as many bytes as the map, so every entry is copied into
        // bits and the array's memory is released with the swap.
        if (Sparse.size() >= kGroupDenseThreshold) {
            Bits = std::make_unique<uint64_t[]>(kGroupWords);   // zeroed
            for (uint16_t v : Sparse)
                Bits[v >> 6] |= uint64_t(1) << (v & 63);
            std::vector<uint16_t>().swap(Sparse);
        }
        return true;
    }
};

TVPLSortedUniqueIntegerList::TVPLSortedUniqueIntegerList() = default;

TVPLSortedUniqueIntegerList::~TVPLSortedUniqueIntegerList() = default;

// Value splits into a group key (high 16 bits) and a position inside it (low 16 bits); the result
// is true only when the value was new, and FCount grows just in that case.
bool TVPLSortedUniqueIntegerList::TestAndAdd(uint32_t Value)
{
    auto& group = FGroups[static_cast<uint16_t>(Value >> 16)];
    // Groups are created on demand, so only key ranges that have seen a value cost memory.
    if (!group)
        group = std::make_unique<TGroup>();
    if (!group->Insert(static_cast<uint16_t>(Value & 0xFFFF)))
        return false;
    ++FCount;
    return true;
}

// Looks up without creating a group, so asking about an absent value leaves the structure
// unchanged.
bool TVPLSortedUniqueIntegerList::Contains(uint32_t Value) const
{
    auto it = FGroups.find(static_cast<uint16_t>(Value >> 16));
    return it != FGroups.end() && it->second->Has(static_cast<uint16_t>(Value & 0xFFFF));
}

void TVPLSortedUniqueIntegerList::Clear()
{
    FGroups.clear();
    FCount = 0;
}

// Rebuilds full values as key << 16 | low; within a group they come out ascending, and groups come
// out in the order FGroups iterates them.
std::vector<uint32_t> TVPLSortedUniqueIntegerList::Values() const
{
    std::vector<uint32_t> result;
    result.reserve(static_cast<size_t>(FCount));
    for (const auto& [high, group] : FGroups) {
        const uint32_t base = uint32_t(high) << 16;
        if (group->Bits) {
            // Each pass takes the lowest set bit with __builtin_ctzll and clears it with bits &
            // (bits - 1); word 2 with bit 5 set yields low 2 * 64 + 5 = 133.
            for (size_t w = 0; w < kGroupWords; ++w)
                for (uint64_t bits = group->Bits[w]; bits != 0; bits &= bits - 1)
                    result.push_back(base | uint32_t(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
        } else {
            for (uint16_t low : group->Sparse)
                result.push_back(base | low);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Files by wide name

namespace {

// The native name is the UTF-8 form of the UTF-16 path.
std::string NativePath(const std::u16string& path)
{
    return rtl::WideToUtf8(path);
}

// Opens with O_NONBLOCK so that a FIFO or device name cannot hang the caller,
// refuses directories (they are not files to read or write), then restores
// blocking transfers.
TVelqoPDFFileHandle OpenChecked(const std::u16string& path, int flags, mode_t rights)
{
    const std::string name = NativePath(path);
    // A path with no UTF-8 form, or an empty one, fails here without touching the file system.
    if (name.empty())
        return VelqoPDFInvalidHandle;
    int fd;
    // open is retried while a signal interrupts it; O_CLOEXEC keeps the descriptor out of any
    // program started by exec.
    do
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, rights);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return VelqoPDFInvalidHandle;
    struct stat st {};
    // A directory can be opened read-only, so only this check on the open descriptor refuses it;
    // checking the descriptor rather than the name avoids a gap where the name could change.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return VelqoPDFInvalidHandle;
    }
    // If reading the flags fails the descriptor stays non-blocking, and Read and Write then see
    // that behaviour.
    const int current = ::fcntl(fd, F_GETFL);
    if (current >= 0)
        ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// Mode bits 0-1 choose access (0 read, 1 write, 2 both) and bits 4-7 a share value; for example
// Mode 0x22 opens read-write with share 2, while access 3 or share above 4 are refused.
TVelqoPDFFileHandle WideFileOpen(const std::u16string& Path, uint32_t Mode)
{
    const uint32_t access = Mode & 0x3;
    const uint32_t share = (Mode >> 4) & 0xF;
    if (access == 3 || share > 4)
        return VelqoPDFInvalidHandle;
    static const int accessFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    // The share value is only range-checked; it changes nothing in the open call, and without
    // O_CREAT the file must already exist.
    return OpenChecked(Path, accessFlags[access], 0);
}

TVelqoPDFFileHandle WideFileCreate(const std::u16string& Path)
{
    // Creates the file or empties an existing one, opened read-write with mode 0666 less the
    // process umask.
    return OpenChecked(Path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

// Rights is ignored; the result is the same as WideFileCreate.
TVelqoPDFFileHandle WideFileCreateWithRights(const std::u16string& Path, uint32_t /*Rights*/)
{
    return WideFileCreate(Path);
}

void WideFileClose(TVelqoPDFFileHandle Handle)
{
    if (Handle != VelqoPDFInvalidHandle)
        ::close(Handle);
}

// True only for a name that stat resolves to something other than a directory; stat follows
// symbolic links, so a link to a file counts.
bool FindWideFile(const std::u16string& Path)
{
    const std::string name = NativePath(Path);
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WideFileExists(const std::u16string& Path)
{
    return FindWideFile(Path);
}

bool WideDeleteFile(const std::u16string& Path)
{
    // Returns the kernel call's success flag; no check for directories is made here.
    return kernel::DeleteFile(Path);
}

// ---------------------------------------------------------------------------
// TVelqoPDFWideFileStream

namespace {

// One system call moves at most this much, well inside ssize_t everywhere.
constexpr int64_t kMaxTransferChunk = int64_t(1) << 30;

}  // namespace

// Delegates with Rights 0, which only matters for the create mode and is ignored there anyway.
TVelqoPDFWideFileStream::TVelqoPDFWideFileStream(const std::u16string& Path, uint16_t Mode)
    : TVelqoPDFWideFileStream(Path, Mode, 0)
{
}

TVelqoPDFWideFileStream::TVelqoPDFWideFileStream(const std::u16string& Path, uint16_t Mode, uint32_t Rights)
{
    // VelqoPDFFileCreate is the only Mode that creates or truncates; every other Mode goes to
    // WideFileOpen and needs an existing file.
    FHandle = Mode == VelqoPDFFileCreate ? WideFileCreateWithRights(Path, Rights) : WideFileOpen(Path, Mode);
    // Failing construction throws, so a stream object always owns a valid descriptor, which the
    // destructor closes.
    if (FHandle == VelqoPDFInvalidHandle)
        throw rtl::EFCreateError("Error");
}

TVelqoPDFWideFileStream::~TVelqoPDFWideFileStream()
{
    WideFileClose(FHandle);
}

// Loops until Count bytes arrive or the file ends, retrying interrupted calls; a result below
// Count therefore means end of file, and other read errors throw.
int64_t TVelqoPDFWideFileStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t total = 0;
    while (total < Count) {
        // Each call asks for at most 1 GiB, so the size_t request and the ssize_t reply stay in
        // range even for 64-bit counts.
        const size_t chunk = static_cast<size_t>(std::min(Count - total, kMaxTransferChunk));
        const ssize_t n = ::read(FHandle, out + total, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw rtl::EReadError();
        }
        if (n == 0)
            break;   // end of the file
        total += n;
    }
    return total;
}

// Either writes all Count bytes or throws; partial writes are resumed from where the last call
// stopped.
int64_t TVelqoPDFWideFileStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t total = 0;
    while (total < Count) {
        const size_t chunk = static_cast<size_t>(std::min(Count - total, kMaxTransferChunk));
        const ssize_t n = ::write(FHandle, in + total, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw rtl::EWriteError();
        }
        if (n == 0)
            throw rtl::EWriteError();   // no progress: the device takes nothing more
        total += n;
    }
    return total;
}

// Returns the new offset from lseek, or -1 on failure; failures are not turned into exceptions
// here.
int64_t TVelqoPDFWideFileStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin)
{
    int whence = SEEK_SET;
    if (Origin == rtl::soCurrent)
        whence = SEEK_CUR;
    else if (Origin == rtl::soEnd)
        whence = SEEK_END;
    return ::lseek(FHandle, static_cast<off_t>(Offset), whence);
}

void TVelqoPDFWideFileStream::SetSize(int64_t Size)
{
    SetSize64(Size);
}

// Moves the file position to Size before truncating, so after a call the position sits at the new
// end; a negative Size is reported with EINVAL.
void TVelqoPDFWideFileStream::SetSize64(int64_t Size)
{
    if (Size < 0 || ::lseek(FHandle, static_cast<off_t>(Size), SEEK_SET) < 0 ||
        ::ftruncate(FHandle, static_cast<off_t>(Size)) != 0) {
        const int code = Size < 0 ? EINVAL : errno;
        throw rtl::EStreamError(rtl::Format("System Error.  Code: %d.\n%s", code, std::strerror(code)));
    }
}

// Throws as the constructor does when the file cannot be opened; otherwise the caller owns the
// stream.
std::unique_ptr<TVelqoPDFWideFileStream> OpenWideFileStream(const std::u16string& Path, uint16_t Mode)
{
    return std::make_unique<TVelqoPDFWideFileStream>(Path, Mode);
}

// ---------------------------------------------------------------------------
// Dates

namespace {

struct TDateParts {
    // Month and Day count from 1, Hour 0-23, MilliSecond 0-999; DayOfWeek runs 1 to 7.
    int32_t Year, Month, Day, Hour, Minute, Second, MilliSecond, DayOfWeek;   // DayOfWeek 1 = Sunday
};

// Splits a date-time (days since 1899-12-30; for negative values the
// fraction still counts forward from midnight) into its calendar parts,
// rounding to the millisecond.
TDateParts SplitDateTime(rtl::TDateTime value)
{
    // 0001-01-01 and 9999-12-31 23:59:59.999.
    if (!std::isfinite(value) || value <= -693594.0 || value >= 2958466.0)
        throw rtl::EConvertError("Invalid argument to date encode");
    // Example: -1.25 gives whole -1 and fraction 0.25, so 06:00 on the day before 1899-12-30, not
    // 18:00.
    const double whole = std::trunc(value);
    int64_t days = static_cast<int64_t>(whole);
    int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
    // A fraction just under one day can round to a full 86,400,000 ms; that carries into the next
    // day at 00:00:00.000 instead of producing hour 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    // Civil date from a day count (days since 1970-01-01 after the shift).
    const int64_t z = days - 25569 + 719468;
    // Floor division into 400-year eras of 146,097 days; the z - 146096 adjustment makes negative
    // day counts round down rather than toward zero.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Year within the era, 0-399, correcting for the leap days every 4, 100 and 400 years.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March (0) to February (11) by the 153-days-per-5-months pattern.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year because the year here began in March.
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    TDateParts parts{};
    parts.Year = static_cast<int32_t>(y);
    parts.Month = static_cast<int32_t>(m);
    parts.Day = static_cast<int32_t>(d);
    parts.Hour = static_cast<int32_t>(ms / 3600000);
    parts.Minute = static_cast<int32_t>(ms / 60000 % 60);
    parts.Second = static_cast<int32_t>(ms / 1000 % 60);
    parts.MilliSecond = static_cast<int32_t>(ms % 1000);
    // 1899-12-30 was a Saturday.
    parts.DayOfWeek = static_cast<int32_t>(((days % 7) + 7 + 6) % 7) + 1;
    return parts;
}

// Pads to at least two digits; a negative value becomes "00" through IntToZeroPadded.
std::string TwoDigits(int32_t value)
{
    return IntToZeroPadded(value, 2);
}

}  // namespace

// Produces "D:" then yyyymmddhhnnss and a zone such as "Z" or "+01'30'"; with Shift, Time is taken
// as UTC and moved into local time before formatting.
std::string DateTimeToPDFDate(rtl::TDateTime Time, bool Shift)
{
    // The offset is the one in force at that moment (summer or winter time),
    // not the one in force today.
    int32_t offset;
    rtl::TDateTime local = Time;
    if (Shift) {
        offset = kernel::UtcTimeZoneOffsetMinutes(Time);
        // Minutes become a day fraction; an offset of 90 adds 0.0625 days.
        local = Time + offset / 1440.0;
    } else {
        // Without Shift, Time is already local and the offset only labels it.
        offset = kernel::LocalTimeZoneOffsetMinutes(Time);
    }
    std::string zone;
    if (offset == 0) {
        zone = "Z";
    } else {
        const int32_t m = offset < 0 ? -offset : offset;
        // Example: -300 minutes gives "-05'00'", 90 gives "+01'30'".
        zone = (offset < 0 ? "-" : "+") + TwoDigits(m / 60) + "'" + TwoDigits(m % 60) + "'";
    }
    return "D:" + FormatDateTimeText("yyyymmdd", local) + FormatDateTimeText("hhnnss", local) + zone;
}

std::string NowToPDFDate()
{
    // Local now, labelled with the offset in force now.
    return DateTimeToPDFDate(rtl::Now(), false);
}

// ---------------------------------------------------------------------------
// Other helpers

std::string NewUniqueTag()
{
    // Sixteen unique bytes plus the current time's text make the hash input, so two calls differ
    // even if one part repeats.
    const std::array<uint8_t, 16> guid = kernel::UniqueBytes();
    std::string data(reinterpret_cast<const char*>(guid.data()), guid.size());
    data += FloatToText(rtl::Now());
    // Keeps only the first eight hex characters of the MD5 digest, so tags are short but not
    // guaranteed distinct.
    return DigestToHex(MD5Digest(data)).substr(0, 8);
}

// Left-pads with zeros up to Width and never cuts a longer number: 7 with width 3 gives "007",
// 12345 with width 2 stays "12345".
std::string IntToZeroPadded(int64_t Value, int32_t Width)
{
    // Any negative value gives Width zeros, for example -5 with width 3 gives "000".
    if (Value < 0)
        return std::string(static_cast<size_t>(std::max(Width, 0)), '0');
    std::string text = std::to_string(Value);
    if (Width > 0 && text.size() < static_cast<size_t>(Width))
        text.insert(0, static_cast<size_t>(Width) - text.size(), '0');
    return text;
}

std::u16string GetTempFolder()
{
    std::u16string folder = kernel::TempFolder();
    // Guarantees a trailing slash so callers can append a file name; an empty kernel result
    // becomes "/".
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder;
}

// One step of long division by a 32-bit divisor: returns (Remainder * 2^32 + Word) mod Divisor.
uint32_t LongDivideStep(uint32_t Remainder, uint32_t Word, uint32_t Divisor)
{
    if (Divisor == 0)
        throw rtl::EConvertError("Division by zero");
    // Remainder < Divisor keeps the dividend below 2^64.
    const uint64_t dividend = (uint64_t(Remainder % Divisor) << 32) | Word;
    return static_cast<uint32_t>(dividend % Divisor);
}

// Words[3] is the most significant 32-bit word; folding from the top gives the 128-bit value mod
// Divisor. Example: {0,1,0,0} is 2^32, and with Divisor 10 the steps give 0, 0, 1, then 6.
uint32_t Remainder128(const std::array<uint32_t, 4>& Words, uint32_t Divisor)
{
    uint32_t remainder = 0;
    for (int i = 3; i >= 0; --i)
        remainder = LongDivideStep(remainder, Words[static_cast<size_t>(i)], Divisor);
    return remainder;
}

bool IsProgIDRegistered(const std::u16string& ProgID)
{
    // The wide name is converted to UTF-8 before asking the kernel.
    return kernel::ClassRegistered(rtl::WideToUtf8(ProgID));
}

std::u16string DecodeLengthPrefixedWide(const std::u16string& Text)
{
    // The first two units carry a 16-bit length: the low byte of the first unit is the length's
    // low byte and the low byte of the second is its high byte.
    if (Text.size() >= 2 && Text[0] >= 0xE700 && Text[0] <= 0xE7FF && Text[1] >= 0xF800 && Text[1] <= 0xF8FF) {
        const size_t length = size_t(Text[0] & 0xFF) | (size_t(Text[1] & 0xFF) << 8);
        // The length is clamped to the characters actually present; for instance units 0xE703,
        // 0xF800 before "abcdef" yield "abc".
        return Text.substr(2, std::min(length, Text.size() - 2));
    }
    return Text;
}

std::string RealToPDFNumberValue(double Value, int32_t Decimals)
{
    return RealToPDFNumber(Value, Decimals);
}

// ---------------------------------------------------------------------------
// Text and number helpers

int32_t PosStr(const std::string& Sub, const std::string& Text)
{
    // Positions are 1-based; 0 means not found, and an empty Sub also yields 0.
    if (Sub.empty())
        return 0;
    const size_t at = Text.find(Sub);
    return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

std::string TrimStr(const std::string& Text)
{
    return rtl::Trim(Text);
}

std::string CopyStr(const std::string& Text, int64_t Start, int64_t Count)
{
    const int64_t length = static_cast<int64_t>(Text.size());
    // Start is 1-based and anything below 1 counts as 1; a Start past the end yields an empty
    // result. CopyStr("hello", 2, 3) gives "ell".
    int64_t from = Start < 1 ? 0 : std::min(Start - 1, length);
    if (Count <= 0)
        return {};
    const int64_t n = std::min(Count, length - from);
    return Text.substr(static_cast<size_t>(from), static_cast<size_t>(n));
}

bool EndsWithStr(const std::string& Text, const std::string& Suffix)
{
    // An empty Suffix always matches.
    return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

int32_t StrToIntStrict(const std::string& Text)
{
    // Unlike the two defaulting forms below, this one leaves invalid text to rtl::StrToInt's error
    // handling.
    return rtl::StrToInt(Text);
}

int32_t StrToIntDefault(const std::string& Text, int32_t Default)
{
    int32_t value = 0;
    return rtl::TryStrToInt(Text, value) ? value : Default;
}

int64_t StrToInt64Default(const std::string& Text, int64_t Default)
{
    int64_t value = 0;
    return rtl::TryStrToInt64(Text, value) ? value : Default;
}

// The value is cast to unsigned first, so a negative number is written as its two's-complement bit
// pattern.
std::string IntToHexStr(int32_t Value, int32_t Digits)
{
    return rtl::IntToHex(static_cast<uint32_t>(Value), Digits);
}

std::string IntToHexStr(int64_t Value, int32_t Digits)
{
    return rtl::IntToHex(static_cast<uint64_t>(Value), Digits);
}

std::string UpperCaseStr(const std::string& Text)
{
    return rtl::UpperCase(Text);
}

std::string IntToText(int64_t Value)
{
    return rtl::IntToStr(Value);
}

namespace {

// The value as up to 15 significant decimal digits (trailing zeros dropped)
// and the decimal exponent of the first digit: Value = 0.d1d2... * 10^(Exp+1).
struct TDecimal {
    // Set only for non-zero values, so -0.0 is treated as plain zero.
    bool Negative = false;
    std::string Digits;   // empty for zero
    int32_t Exponent = 0;
};

TDecimal ToDecimal(double value)
{
    TDecimal dec;
    dec.Negative = std::signbit(value) && value != 0;
    if (value == 0)
        return dec;
    char buffer[64];
    // Precision 14 in scientific form gives 15 significant digits as "d.dddddddddddddde+XX".
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    const std::string text(buffer, res.ptr);
    const size_t e = text.find('e');
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.')
            dec.Digits.push_back(text[i]);
    // The '+' after 'e' is skipped because from_chars does not accept a leading plus;
    // "1.23450000000000e+03" gives Digits "12345" once zeros are trimmed, and Exponent 3.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), dec.Exponent);
    while (!dec.Digits.empty() && dec.Digits.back() == '0')
        dec.Digits.pop_back();
    return dec;
}

// Rounds the digit string half away from zero so that it keeps `keep`
// digits (keep may be 0 or negative: everything rounds into one digit or away).
void RoundDigits(TDecimal& dec, int64_t keep)
{
    // keep counts digits from the first significant one; a keep of at least the digit count leaves
    // the value as it is.
    if (dec.Digits.empty() || keep >= static_cast<int64_t>(dec.Digits.size()))
        return;
    // A negative keep means even the first digit lies past the last kept place, so the value
    // rounds to zero.
    if (keep < 0) {
        dec.Digits.clear();
        return;
    }
    // Example: "996" with keep 2 rounds up from the 6, the carry turns "99" to "00" and then
    // prepends 1 with the exponent raised, leaving "1"; keep 0 on "6" likewise yields "1" one
    // place higher.
    const bool up = dec.Digits[static_cast<size_t>(keep)] >= '5';
    dec.Digits.resize(static_cast<size_t>(keep));
    if (up) {
        int64_t i = keep - 1;
        while (i >= 0 && dec.Digits[static_cast<size_t>(i)] == '9') {
            dec.Digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++dec.Digits[static_cast<size_t>(i)];
        } else {
            dec.Digits.insert(dec.Digits.begin(), '1');
            ++dec.Exponent;
        }
    }
    while (!dec.Digits.empty() && dec.Digits.back() == '0')
        dec.Digits.pop_back();
}

}  // namespace

// Shortest text of up to 15 significant digits; exponents from -5 to 14 print in plain form and
// others as d.dddE<exp>.
std::string FloatToText(double Value)
{
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value < 0 ? "-INF" : "INF";
    const TDecimal dec = ToDecimal(Value);
    if (dec.Digits.empty())
        return "0";
    std::string text = dec.Negative ? "-" : "";
    const int32_t e = dec.Exponent;
    const int32_t n = static_cast<int32_t>(dec.Digits.size());
    // Example: 1.5e20 gives "1.5E20", 1e-6 gives "1E-6", while 0.00001 stays "0.00001".
    if (e >= 15 || e < -5) {
        text += dec.Digits[0];
        if (n > 1)
            text += "." + dec.Digits.substr(1);
        text += "E" + std::to_string(e);
    } else if (e >= 0) {
        // All digits lie before the point, so zeros fill up to the units place: "15" with exponent
        // 3 gives "1500".
        if (n <= e + 1) {
            text += dec.Digits + std::string(static_cast<size_t>(e + 1 - n), '0');
        } else {
            text += dec.Digits.substr(0, static_cast<size_t>(e + 1)) + "." + dec.Digits.substr(static_cast<size_t>(e + 1));
        }
    } else {
        // Exponent -3 with digits "25" writes two zeros after the point: "0.0025".
        text += "0." + std::string(static_cast<size_t>(-e - 1), '0') + dec.Digits;
    }
    return text;
}

namespace {

// Splits a picture at ";" outside quotes.
std::vector<std::string> PictureSections(const std::string& picture)
{
    // Always returns at least one section; quote characters stay in the section text so that
    // FormatNumberSection can still see the literals.
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : picture) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            sections.emplace_back();
            continue;
        }
        sections.back().push_back(c);
    }
    return sections;
}

// Formats value by one picture section in two passes: the first measures digit places, the point,
// thousands and an exponent; the second walks the picture again, putting digits in place of the
// placeholders and copying literals.
std::string FormatNumberSection(const std::string& picture, double value, bool withSign)
{
    // Survey the picture: digit places before and after the point, the
    // first "0" before the point, thousands, an exponent.
    int32_t intPlaces = 0, intZeroFrom = -1, decZeros = 0, decPlaces = 0;
    bool point = false, thousands = false, scientific = false, expSignAlways = false;
    int32_t expDigits = 0;
    char quote = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (scientific) {
            // After "E+" or "E-" the rest of the picture is not counted as digit places.
            continue;
        } else if (c == '0' || c == '#') {
            if (point) {
                ++decPlaces;
                if (c == '0')
                    decZeros = decPlaces;
            } else {
                if (c == '0' && intZeroFrom < 0)
                    intZeroFrom = intPlaces;
                ++intPlaces;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else if (c == ',' && !point) {
            thousands = true;
        } else if ((c == 'E' || c == 'e') && i + 1 < picture.size() && (picture[i + 1] == '+' || picture[i + 1] == '-')) {
            scientific = true;
            expSignAlways = picture[i + 1] == '+';
            size_t k = i + 2;
            while (k < picture.size() && picture[k] == '0') {
                ++expDigits;
                ++k;
            }
        }
    }
    // A "0" forces a digit from its place through the last integer place: "#,##0" gives at least 1
    // integer digit and "000" gives 3.
    const int32_t minIntDigits = intZeroFrom < 0 ? 0 : intPlaces - intZeroFrom;

    TDecimal dec = ToDecimal(value);
    std::string intDigits, decDigits, expText;
    if (scientific) {
        const int32_t lead = std::max(intPlaces, 1);
        // In scientific form lead + decPlaces significant digits survive; the exponent is shifted
        // so that lead digits stand before the point.
        RoundDigits(dec, int64_t(lead) + decPlaces);
        int32_t exponent = dec.Digits.empty() ? 0 : dec.Exponent - (lead - 1);
        std::string digits = dec.Digits;
        digits.resize(static_cast<size_t>(lead + decPlaces), '0');
        intDigits = digits.substr(0, static_cast<size_t>(lead));
        decDigits = digits.substr(static_cast<size_t>(lead));
        // The exponent gets at least as many digits as zeros followed the sign, and "+" appears
        // only when the picture used "E+". Example: "0.00E+00" with 1234.5 gives "1.23E+03".
        std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
        if (static_cast<int32_t>(e.size()) < expDigits)
            e.insert(0, static_cast<size_t>(expDigits) - e.size(), '0');
        expText = (exponent < 0 ? "-" : (expSignAlways ? "+" : "")) + e;
    } else {
        // Keep the digits that fall before the last decimal place.
        RoundDigits(dec, int64_t(dec.Exponent) + 1 + decPlaces);
        if (!dec.Digits.empty()) {
            const int64_t intCount = int64_t(dec.Exponent) + 1;
            if (intCount > 0) {
                std::string digits = dec.Digits;
                if (static_cast<int64_t>(digits.size()) < intCount)
                    digits.append(static_cast<size_t>(intCount) - digits.size(), '0');
                intDigits = digits.substr(0, static_cast<size_t>(intCount));
                decDigits = digits.substr(static_cast<size_t>(intCount));
            } else {
                // A value below 1 gets zeros between the point and its first digit: 0.05 has
                // exponent -2, so one zero and then "5".
                decDigits = std::string(static_cast<size_t>(-intCount), '0') + dec.Digits;
            }
        }
        decDigits.resize(static_cast<size_t>(decPlaces), '0');
    }
    // Optional decimal places drop their trailing zeros.
    while (static_cast<int32_t>(decDigits.size()) > decZeros && decDigits.back() == '0')
        decDigits.pop_back();
    if (static_cast<int32_t>(intDigits.size()) < minIntDigits)
        intDigits.insert(0, static_cast<size_t>(minIntDigits) - intDigits.size(), '0');
    // Tested after rounding, so -0.001 under "0.00" prints "0.00" without a minus sign.
    const bool isZero = intDigits.find_first_not_of('0') == std::string::npos &&
                        decDigits.find_first_not_of('0') == std::string::npos;
    if (thousands && intDigits.size() > 3) {
        std::string grouped;
        for (size_t i = 0; i < intDigits.size(); ++i) {
            // A comma goes before each digit that starts a group of three counted from the right:
            // "1234567" becomes "1,234,567".
            if (i > 0 && (intDigits.size() - i) % 3 == 0)
                grouped.push_back(',');
            grouped.push_back(intDigits[i]);
        }
        intDigits = grouped;
    }

    // Walk the picture: literals stay where they are; the integer digits go
    // to the integer places (surplus digits at the first place), then the
    // point and the decimal digits, then the exponent.
    std::string out;
    // withSign is false when the value came from the negative section, which got the absolute
    // value and writes its own signs.
    if (withSign && dec.Negative && !isZero)
        out.push_back('-');
    int32_t intSeen = 0, decSeen = 0;
    bool pointSeen = false, expDone = false;
    const int32_t intLen = static_cast<int32_t>(intDigits.size());
    quote = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                out.push_back(c);
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (expDone) {
            out.push_back(c);
        } else if ((c == '0' || c == '#') && !pointSeen) {
            // With grouping, all integer digits, commas included, are written at the first
            // placeholder and the other placeholders print nothing.
            if (thousands) {
                if (intSeen == 0)
                    out += intDigits;
            } else {
                // Place k takes digit k - (intPlaces - intLen); the first place takes any surplus.
                const int32_t first = intLen - intPlaces;
                // Example: picture "0" with 123 gives first 2, so the single place prints "123";
                // picture "##0" with 5 gives first -2, so only the third place prints "5".
                if (intSeen == 0 && first > 0)
                    out += intDigits.substr(0, static_cast<size_t>(first) + 1);
                else if (intSeen + first >= 0 && intSeen + first < intLen)
                    out.push_back(intDigits[static_cast<size_t>(intSeen + first)]);
            }
            ++intSeen;
        } else if (c == '.' && !pointSeen) {
            pointSeen = true;
            // With no integer placeholder, integer digits are still written just before the point,
            // so ".00" with 3.5 gives "3.50".
            if (intPlaces == 0 && intLen > 0)
                out += intDigits;   // "#.00"-less pictures such as ".00" still show the integer part
            // The point is left out when no decimal digits remain, so "0.##" with 3 gives "3".
            if (!decDigits.empty())
                out.push_back('.');
        } else if ((c == '0' || c == '#') && pointSeen) {
            if (decSeen < static_cast<int32_t>(decDigits.size()))
                out.push_back(decDigits[static_cast<size_t>(decSeen)]);
            ++decSeen;
        } else if (c == ',' && !pointSeen) {
            // thousands marker, not printed itself
        } else if (scientific && (c == 'E' || c == 'e') && i + 1 < picture.size() &&
                   (picture[i + 1] == '+' || picture[i + 1] == '-')) {
            out.push_back(c);
            out += expText;
            // Skips the sign and the zero run already accounted for in expText; any later
            // characters are copied as literals.
            i += 1;
            while (i + 1 < picture.size() && picture[i + 1] == '0')
                ++i;
            expDone = true;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Sections follow "positive;negative;zero"; for example "#,##0.00" with 1234.5 gives "1,234.50".
std::string FormatFloatText(const std::string& Picture, double Value)
{
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value < 0 ? "-INF" : "INF";
    if (Picture.empty())
        return FloatToText(Value);
    const std::vector<std::string> sections = PictureSections(Picture);
    // The negative section gets the absolute value and prints no minus of its own, so any sign
    // must come from its literals.
    if (Value < 0 && sections.size() > 1 && !sections[1].empty())
        return FormatNumberSection(sections[1], -Value, false);
    // The zero section applies only to an exact 0, not to a value that merely rounds to zero.
    if (Value == 0 && sections.size() > 2 && !sections[2].empty())
        return FormatNumberSection(sections[2], 0.0, false);
    return FormatNumberSection(sections[0], Value, true);
}

// Letters match regardless of case: y year, m month or minute, d day or weekday, h hour, n minute,
// s second, z milliseconds; the length of each run picks the form, and quoted text is copied
// without its quotes.
std::string FormatDateTimeText(const std::string& Picture, rtl::TDateTime Time)
{
    static const char* const monthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const monthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    static const char* const dayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const dayLong[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

    const TDateParts t = SplitDateTime(Time);
    auto lower = [](std::string s) { return rtl::LowerCase(s); };
    const std::string lowered = lower(Picture);
    // Any AM/PM marker anywhere in the picture makes every h run use the 12-hour clock.
    const bool twelveHour = lowered.find("am/pm") != std::string::npos || lowered.find("a/p") != std::string::npos ||
                            lowered.find("ampm") != std::string::npos;

    std::string out;
    bool afterHour = false;
    size_t i = 0;
    const size_t n = Picture.size();
    auto run = [&](char letter) {
        size_t k = i;
        // OR-ing 0x20 lowercases ASCII letters, so a run such as "Mm" counts as length 2.
        while (k < n && (Picture[k] | 0x20) == letter)
            ++k;
        return k - i;
    };
    while (i < n) {
        const char c = Picture[i];
        const char lc = static_cast<char>(c | 0x20);
        if (c == '"' || c == '\'') {
            size_t close = Picture.find(c, i + 1);
            // An unclosed quote copies everything up to the end of the picture.
            if (close == std::string::npos)
                close = n;
            out += Picture.substr(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (lowered.compare(i, 5, "am/pm") == 0) {
            // Keeps the picture's own letter case: "AM/PM" gives "AM" or "PM", "am/pm" gives "am"
            // or "pm".
            out += t.Hour < 12 ? Picture.substr(i, 2) : Picture.substr(i + 3, 2);
            i += 5;
            continue;
        }
        if (lowered.compare(i, 3, "a/p") == 0) {
            out += t.Hour < 12 ? Picture.substr(i, 1) : Picture.substr(i + 2, 1);
            i += 3;
            continue;
        }
        if (lowered.compare(i, 4, "ampm") == 0) {
            out += t.Hour < 12 ? "AM" : "PM";
            i += 4;
            continue;
        }
        // Bytes with the high bit set are excluded because OR-ing 0x20 could make them look like
        // one of these letters.
        if (!(c & 0x80) && (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z')) {
            const size_t len = run(lc);
            bool wasHour = false;
            switch (lc) {
            case 'y':
                // Up to two y's give the two-digit year; three or more give four digits.
                out += len <= 2 ? TwoDigits(t.Year % 100) : IntToZeroPadded(t.Year, 4);
                break;
            case 'm':
                // An m run right after an h run means minutes; literals between them, as in
                // "hh:mm", leave afterHour unchanged.
                if (afterHour && len <= 2)
                    out += len == 1 ? std::to_string(t.Minute) : TwoDigits(t.Minute);
                else if (len == 1)
                    out += std::to_string(t.Month);
                else if (len == 2)
                    out += TwoDigits(t.Month);
                else if (len == 3)
                    out += monthShort[t.Month - 1];
                else
                    out += monthLong[t.Month - 1];
                break;
            case 'd':
                if (len == 1)
                    out += std::to_string(t.Day);
                else if (len == 2)
                    out += TwoDigits(t.Day);
                else if (len == 3)
                    out += dayShort[t.DayOfWeek - 1];
                else
                    out += dayLong[t.DayOfWeek - 1];
                break;
            case 'h': {
                int32_t hour = t.Hour;
                if (twelveHour) {
                    // 0 and 12 both show as 12, 13 as 1.
                    hour %= 12;
                    if (hour == 0)
                        hour = 12;
                }
                out += len == 1 ? std::to_string(hour) : TwoDigits(hour);
                wasHour = true;
                break;
            }
            case 'n':
                out += len == 1 ? std::to_string(t.Minute) : TwoDigits(t.Minute);
                break;
            case 's':
                out += len == 1 ? std::to_string(t.Second) : TwoDigits(t.Second);
                break;
            case 'z':
                // Three or more z's pad to three digits; shorter runs print the milliseconds as
                // they are.
                out += len >= 3 ? IntToZeroPadded(t.MilliSecond, 3) : std::to_string(t.MilliSecond);
                break;
            }
            // Any token other than h clears afterHour, so "h d m" reads the m as a month.
            afterHour = wasHour;
            i += len;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

std::string WideToAnsi(const std::u16string& Text)
{
    // The conversion is wholly the kernel's.
    return kernel::WideToAnsi(Text);
}

std::string CopyBytes(const std::string& Text)
{
    // Returns a separate string holding the same bytes, embedded NULs included.
    return std::string(Text.data(), Text.size());
}

}  // namespace pdflib
