/*
 * Streams, pointer and string lists, and an ownership tree of components. TStream builds its
 * position, size, exact-count buffer and copy operations on the virtual Read, Write and Seek,
 * which each subclass supplies. THandleStream works over a POSIX descriptor, TFileStream opens
 * that descriptor by name, TMemoryStream over a malloc'd block or borrowed shared memory, and
 * TStringStream over a std::string. TList calls Notify on every change, and TObjectList uses that
 * hook to delete the objects it owns. TStringList keeps strings with optional objects, sorted or
 * not, with name=value lookup; TComponent owners free their children in their destructor.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

// lseek and ftruncate take off_t. With a 64-bit off_t, the int64_t positions and sizes pass
// through the casts unchanged.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace rtl {

// ---------------------------------------------------------------------------
// TObject

TObject::~TObject() = default;

// The dynamic type's name is demangled through the C++ ABI, with the raw name kept when that
// fails. Only the part after the last "::" is kept, so "rtl::TMemoryStream" gives "TMemoryStream".
// The unique_ptr frees the buffer that __cxa_demangle allocates.
std::string TObject::ClassName() const {
    const char* raw = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : raw;
    size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::GetPosition() { return Seek(0, soCurrent); }

void TStream::SetPosition(int64_t position) { Seek(position, soBeginning); }

// The size is measured by seeking to the end and back, with the old position restored. Subclasses
// therefore need only Seek, and a failing soEnd seek answers its -1.
int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// The base class cannot resize; streams that can resize override this.
void TStream::SetSize(int64_t) {}

// Loops until all count bytes have arrived. A Read answering 0 or less, or more than was asked,
// throws EReadError, so a caller never receives a partly filled buffer.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0) throw EReadError();
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Read(p, count);
        if (n <= 0 || n > count) throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0) throw EWriteError();
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Write(p, count);
        if (n <= 0 || n > count) throw EWriteError();
        p += n;
        count -= n;
    }
}

// A count of 0 or less copies the whole source from its start; any other count copies from the
// source's current position. The buffer is at most 64 KB and no larger than the copy: a count of
// 1000 allocates 1000 bytes. Short reads and writes throw from ReadBuffer and WriteBuffer.
int64_t TStream::CopyFrom(TStream* source, int64_t count) {
    if (!source) return 0;
    if (count <= 0) {
        source->SetPosition(0);
        count = source->GetSize();
    }
    const int64_t total = count;
    constexpr int64_t kBufferSize = 64 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kBufferSize)));
    while (count > 0) {
        const int64_t n = std::min(count, kBufferSize);
        source->ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// ---------------------------------------------------------------------------
// THandleStream

namespace {
// One system call moves at most this much; larger requests loop.
constexpr int64_t kMaxTransfer = int64_t(1) << 30;
}  // namespace

THandleStream::THandleStream(int handle) : FHandle(handle) {}

int64_t THandleStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // Each call asks for at most kMaxTransfer bytes and the loop gathers the rest. EINTR is
        // retried. Any other error, or the end of the file, stops the loop and answers the bytes
        // done so far, so an error shows only as a short count.
        const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min(count - done, kMaxTransfer)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;   // end of file
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        // Works like Read: EINTR is retried, and any other error answers the bytes already
        // written.
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min(count - done, kMaxTransfer)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;   // no progress: the device takes nothing more
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
    // lseek answers -1 on failure, and that value is passed through unchanged.
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return static_cast<int64_t>(r);
}

// The position is read before truncating. If it lay beyond the new size, the stream moves to the
// new end; otherwise it stays. EINTR is retried, and any other failure throws EWriteError.
void THandleStream::SetSize(int64_t size) {
    if (size < 0) throw EWriteError();
    const int64_t pos = GetPosition();
    int r;
    do {
        r = ::ftruncate(FHandle, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0) throw EWriteError();
    if (pos > size) Seek(0, soEnd);
}

// ---------------------------------------------------------------------------
// TFileStream

namespace {
std::string ErrorText(int err) {
    // glibc's strerrordesc_np answers null for an unknown error number; the text is then "Error
    // N".
    const char* text = strerrordesc_np(err);
    return text ? text : Format("Error %d", err);
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(-1), FFileName(fileName) {
    // 0666 is filtered by the process umask when open creates the file.
    Open(mode, 0666);
}

TFileStream::TFileStream(const std::u16string& fileName, uint16_t mode)
    : THandleStream(-1), FFileName(WideToUtf8(fileName)) {
    Open(mode, 0666);
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights)
    : THandleStream(-1), FFileName(fileName) {
    Open(mode, rights);
}

TFileStream::TFileStream(const std::u16string& fileName, uint16_t mode, uint32_t rights)
    : THandleStream(-1), FFileName(WideToUtf8(fileName)) {
    Open(mode, rights);
}

// Only the high byte decides creation: fmCreate there opens read-write and creates or truncates
// the file. Otherwise the low two bits choose the access, and any other value there opens
// read-only. Bits outside these two fields are not used here.
void TFileStream::Open(uint16_t mode, uint32_t rights) {
    const bool create = (mode & 0xFF00) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 0x3) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
    }
    int err = 0;
    // A NUL inside the name would silently name another file.
    if (FFileName.empty() || FFileName.find('\0') != std::string::npos) {
        err = ENOENT;
    } else {
        do {
            // Only the permission bits of rights are passed. open uses them only when it creates
            // the file.
            FHandle = ::open(FFileName.c_str(), flags, static_cast<mode_t>(rights & 07777));
        } while (FHandle < 0 && errno == EINTR);
        if (FHandle < 0) {
            err = errno;
        } else {
            struct stat st {};
            // A folder opens on this system but is no file to read or write.
            if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(FHandle);
                FHandle = -1;
                err = EISDIR;
            }
        }
    }
    // The message carries the name and the system's text, e.g. Cannot open file "a.txt". No such
    // file or directory, for ENOENT.
    if (FHandle < 0) {
        if (create)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", FFileName.c_str(), ErrorText(err).c_str()));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", FFileName.c_str(), ErrorText(err).c_str()));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// ---------------------------------------------------------------------------
// TMemoryStream

namespace {
constexpr int64_t kMemoryDelta = 0x2000;   // capacity grows in steps of 8 KB
}

TMemoryStream::TMemoryStream() = default;

TMemoryStream::~TMemoryStream() {
    // Shared memory is released by the FShared shared_ptr, never freed here.
    if (!FShared) std::free(FData);
}

// Lets the stream read memory it does not own; owner keeps those bytes alive for as long as
// FShared holds it. A null owner or null data, or a size of 0 or less, just empties the stream.
// Write, SetSize and SetCapacity first copy the bytes out through Unshare.
void TMemoryStream::ShareMemory(std::shared_ptr<const void> owner, const void* data, int64_t size) {
    if (!owner || !data || size <= 0) {
        Clear();
        return;
    }
    Clear();
    FShared = std::move(owner);
    FData = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    FSize = FCapacity = size;
    FPosition = 0;
}

void TMemoryStream::Unshare() {
    // The shared bytes become the stream's own before anything may change them.
    auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(FSize, 1))));
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    if (FSize > 0) std::memcpy(p, FData, static_cast<size_t>(FSize));
    FData = p;
    FCapacity = FSize;
    FShared.reset();
}

void TMemoryStream::SetCapacity(int64_t capacity) {
    if (FShared) Unshare();
    // Capacity never drops below FSize, so shrinking it never loses content.
    if (capacity < FSize) capacity = FSize;
    if (capacity == FCapacity) return;
    if (capacity == 0) {
        std::free(FData);
        FData = nullptr;
        FCapacity = 0;
        return;
    }
    // Requests above half the address space are refused before realloc is tried.
    if (static_cast<uint64_t>(capacity) > SIZE_MAX / 2)
        throw EStreamError("Out of memory while expanding memory stream");
    void* p = std::realloc(FData, static_cast<size_t>(capacity));
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    FData = static_cast<uint8_t*>(p);
    FCapacity = capacity;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) throw EStreamError("Out of memory while expanding memory stream");
    if (FShared) Unshare();
    const int64_t old = FSize;
    if (size > FCapacity) {
        // Rounds up to the next 8 KB multiple: a size of 10000 gives a capacity of 16384.
        int64_t cap = (size + kMemoryDelta - 1) / kMemoryDelta * kMemoryDelta;
        SetCapacity(cap);
    }
    // Bytes between the old and the new size read back as zeros. A position beyond the new end is
    // pulled back to it.
    if (size > old) std::memset(FData + old, 0, static_cast<size_t>(size - old));
    FSize = size;
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
    if (FShared)
        FShared.reset();
    else
        std::free(FData);
    FData = nullptr;
    FSize = FCapacity = FPosition = 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek may leave the position negative or past the end; a read from there answers 0.
    if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || FPosition < 0) return 0;
    // Refuses a count whose end position would overflow int64_t.
    if (count > INT64_MAX - FPosition) return 0;
    if (FShared) {
        try {
            Unshare();
        } catch (const EStreamError&) {
            return 0;
        }
    }
    const int64_t end = FPosition + count;
    if (end > FSize) {
        if (end > FCapacity) {
            // Grow geometrically so that many small writes stay linear.
            int64_t cap = std::max(end, FCapacity + FCapacity / 2);
            if (cap > INT64_MAX - kMemoryDelta) return 0;
            cap = (cap + kMemoryDelta - 1) / kMemoryDelta * kMemoryDelta;
            try {
                SetCapacity(cap);
            } catch (const EStreamError&) {
                return 0;
            }
        }
        // Bytes skipped by a seek past the end read back as zeros.
        if (FPosition > FSize) std::memset(FData + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soCurrent ? FPosition : origin == soEnd ? FSize : 0;
    // Any position is accepted, negative or past the end included. Only an overflowing sum answers
    // -1, and the position is then left as it was.
    if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
    FPosition = base + offset;
    return FPosition;
}

// The source is read whole from its start: the block is sized first and ReadBuffer fills it
// directly. A source shorter than its reported size therefore throws EReadError. The earlier
// content is replaced and the position ends at 0.
void TMemoryStream::LoadFromStream(TStream* stream) {
    stream->SetPosition(0);
    const int64_t count = stream->GetSize();
    SetSize(count);
    FPosition = 0;
    if (count != 0) stream->ReadBuffer(FData, count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // f closes its descriptor when it leaves scope, also when LoadFromStream throws.
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

void TMemoryStream::LoadFromFile(const std::u16string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

// Writes the whole content whatever this stream's position is, at the target's current position.
void TMemoryStream::SaveToStream(TStream* stream) {
    if (FSize != 0) stream->WriteBuffer(FData, FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // fmCreate truncates an existing file before the content is written.
    TFileStream f(fileName, fmCreate);
    SaveToStream(&f);
}

void TMemoryStream::SaveToFile(const std::u16string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(&f);
}

// ---------------------------------------------------------------------------
// TStringStream

TStringStream::TStringStream() = default;
TStringStream::TStringStream(std::string data) : FData(std::move(data)) {}

// Works like TMemoryStream over a std::string. Its size is always the string's length.
int64_t TStringStream::Read(void* buffer, int64_t count) {
    const int64_t size = GetSize();
    if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    const int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || FPosition < 0 || count > INT64_MAX - FPosition) return 0;
    const int64_t end = FPosition + count;
    try {
        // Writing after a seek past the end fills the gap with NULs through resize. A failed
        // resize answers 0 rather than throwing.
        if (end > GetSize()) FData.resize(static_cast<size_t>(end), '\0');
    } catch (const std::exception&) {
        return 0;
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soCurrent ? FPosition : origin == soEnd ? GetSize() : 0;
    if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
    FPosition = base + offset;
    return FPosition;
}

void TStringStream::SetSize(int64_t size) {
    if (size < 0) throw EWriteError();
    FData.resize(static_cast<size_t>(size), '\0');
    if (FPosition > size) FPosition = size;
}

// Reads like Read, but answers the bytes as a string; the string is empty at or past the end.
std::string TStringStream::ReadString(int64_t count) {
    const int64_t size = GetSize();
    if (count <= 0 || FPosition < 0 || FPosition >= size) return std::string();
    const int64_t n = std::min(count, size - FPosition);
    std::string r = FData.substr(static_cast<size_t>(FPosition), static_cast<size_t>(n));
    FPosition += n;
    return r;
}

void TStringStream::WriteString(const std::string& s) {
    WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// ---------------------------------------------------------------------------
// TList

TList::TList() = default;

TList::~TList() { Clear(); }

// Throws every time, so the index checks that call it never fall through to the access after them.
void TList::Error(const char* fmt, int32_t value) { throw EListError(Format(fmt, value)); }

void TList::Notify(void*, TListNotification) {}

// Add, Insert, Delete and Put call Notify only for non-null items. An owning subclass therefore
// never has to test for null.
int32_t TList::Add(void* item) {
    const int32_t index = Count();
    FList.push_back(item);
    if (item) Notify(item, lnAdded);
    return index;
}

void TList::Insert(int32_t index, void* item) {
    if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
    FList.insert(FList.begin() + index, item);
    if (item) Notify(item, lnAdded);
}

void TList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    void* item = FList[static_cast<size_t>(index)];
    FList.erase(FList.begin() + index);
    if (item) Notify(item, lnDeleted);
}

int32_t TList::Remove(void* item) {
    const int32_t index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
}

// Removes the item without lnDeleted, so an owning subclass hands it back instead of freeing it.
// Answers null when the item is absent.
void* TList::Extract(void* item) {
    const int32_t index = IndexOf(item);
    if (index < 0) return nullptr;
    FList.erase(FList.begin() + index);
    Notify(item, lnExtracted);
    return item;
}

void TList::Clear() {
    // Last to first, so that each removal is cheap and a notification sees a consistent list.
    while (!FList.empty()) Delete(Count() - 1);
    // Releases the vector's storage as well as its items.
    FList.shrink_to_fit();
}

int32_t TList::IndexOf(void* item) const {
    auto it = std::find(FList.begin(), FList.end(), item);
    return it == FList.end() ? -1 : static_cast<int32_t>(it - FList.begin());
}

void* TList::Get(int32_t index) const {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    return FList[static_cast<size_t>(index)];
}

void TList::Put(int32_t index, void* item) {
    if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
    void* old = FList[static_cast<size_t>(index)];
    if (old == item) return;   // re-storing an item must not free it
    FList[static_cast<size_t>(index)] = item;
    if (old) Notify(old, lnDeleted);
    if (item) Notify(item, lnAdded);
}

void* TList::First() const { return Get(0); }

void* TList::Last() const { return Get(Count() - 1); }

void TList::Exchange(int32_t index1, int32_t index2) {
    if (index1 < 0 || index1 >= Count()) Error("List index out of bounds (%d)", index1);
    if (index2 < 0 || index2 >= Count()) Error("List index out of bounds (%d)", index2);
    std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

// rotate shifts the items in between: Move(1, 3) on [a, b, c, d] gives [a, c, d, b].
void TList::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    if (curIndex < 0 || curIndex >= Count()) Error("List index out of bounds (%d)", curIndex);
    if (newIndex < 0 || newIndex >= Count()) Error("List index out of bounds (%d)", newIndex);
    auto first = FList.begin();
    if (curIndex < newIndex)
        std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
    else
        std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
}

// Removes null entries without any notification.
void TList::Pack() {
    FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
}

// stable_sort keeps equal items in their order; a negative compare result puts a before b.
void TList::Sort(const TListSortCompare& compare) {
    if (!compare) return;
    std::stable_sort(FList.begin(), FList.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

// Growing appends nulls without notifications. Shrinking deletes from the end, sending lnDeleted
// for each non-null item.
void TList::SetCount(int32_t count) {
    if (count < 0) Error("List count out of bounds (%d)", count);
    if (count > Count())
        FList.resize(static_cast<size_t>(count), nullptr);
    else
        while (Count() > count) Delete(Count() - 1);
}

// Going below Count throws. Otherwise the reserve is raised, or else shrink_to_fit is requested;
// that request aims at Count and the library may ignore it.
void TList::SetCapacity(int32_t capacity) {
    if (capacity < Count()) Error("List capacity out of bounds (%d)", capacity);
    if (static_cast<size_t>(capacity) > FList.capacity())
        FList.reserve(static_cast<size_t>(capacity));
    else
        FList.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// TObjectList

TObjectList::TObjectList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}

TObjectList::~TObjectList() {
    // The base destructor can no longer reach this class's Notify.
    Clear();
}

void TObjectList::Notify(void* item, TListNotification action) {
    // Only lnDeleted frees, so Extract hands the object back alive. Items are taken to be TObject
    // pointers.
    if (FOwnsObjects && action == lnDeleted) delete static_cast<TObject*>(item);
}

// ---------------------------------------------------------------------------
// TStringList

TStringList::TStringList() = default;
TStringList::TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}

TStringList::~TStringList() { Clear(); }

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return FList[static_cast<size_t>(index)].FString;
}

void TStringList::Put(int32_t index, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    FList[static_cast<size_t>(index)].FString = s;
}

TObject* TStringList::GetObject(int32_t index) const {
    CheckIndex(index);
    return FList[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int32_t index, TObject* object) {
    CheckIndex(index);
    FList[static_cast<size_t>(index)].FObject = object;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
    // Every lookup, sort and name search goes through this one comparison, so changing
    // FCaseSensitive changes them all together.
    return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

// A lower-bound binary search, which needs the list sorted by CompareStrings. On [a, c, c, e], "c"
// gives index 1 and true, and "d" gives index 3 and false.
bool TStringList::Find(const std::string& s, int32_t& index) const {
    // The first position whose string is not less than s.
    int32_t lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareStrings(FList[static_cast<size_t>(mid)].FString, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

void TStringList::InsertItem(int32_t index, const std::string& s, TObject* object) {
    FList.insert(FList.begin() + index, TStringItem{s, object});
}

int32_t TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

// An unsorted list appends. A sorted list inserts at Find's position, before any equal strings
// when dupAccept applies. dupIgnore answers the index of the existing entry and stores nothing.
int32_t TStringList::AddObject(const std::string& s, TObject* object) {
    int32_t index;
    if (!FSorted) {
        index = Count();
    } else if (Find(s, index)) {
        switch (FDuplicates) {
            case dupIgnore: return index;
            case dupError: throw EStringListError("String list does not allow duplicates");
            case dupAccept: break;
        }
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::AddStrings(const TStringList& other) {
    // Adding a list to itself copies it first, since AddObject would otherwise grow the vector
    // being iterated.
    if (&other == this) {
        TStringList copy;
        copy.AddStrings(other);
        AddStrings(copy);
        return;
    }
    for (const auto& item : other.FList) AddObject(item.FString, item.FObject);
}

void TStringList::Insert(int32_t index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int32_t index, const std::string& s, TObject* object) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
    InsertItem(index, s, object);
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    TObject* object = FList[static_cast<size_t>(index)].FObject;
    FList.erase(FList.begin() + index);
    // The entry is erased before its object is deleted, so the list never holds a freed pointer.
    if (FOwnsObjects) delete object;
}

void TStringList::Clear() {
    std::vector<TStringItem> items;
    // Swapping first leaves the list already empty while owned objects are deleted.
    items.swap(FList);
    if (FOwnsObjects)
        for (auto& item : items) delete item.FObject;
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

void TStringList::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    auto first = FList.begin();
    if (curIndex < newIndex)
        std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
    else
        std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
}

int32_t TStringList::IndexOf(const std::string& s) const {
    // A sorted list searches with Find; an unsorted one compares each entry in turn with
    // CompareStrings.
    if (FSorted) {
        int32_t index;
        return Find(s, index) ? index : -1;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (CompareStrings(FList[static_cast<size_t>(i)].FString, s) == 0) return i;
    return -1;
}

int32_t TStringList::IndexOfObject(const TObject* object) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FList[static_cast<size_t>(i)].FObject == object) return i;
    return -1;
}

void TStringList::Sort() {
    std::stable_sort(FList.begin(), FList.end(), [this](const TStringItem& a, const TStringItem& b) {
        return CompareStrings(a.FString, b.FString) < 0;
    });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int32_t, int32_t)>& compare) {
    // A sorted list is left as it is, and so are lists of fewer than two items.
    if (FSorted || !compare || Count() < 2) return;
    // Sort a permutation so that the callback always sees the list unchanged.
    std::vector<int32_t> order(static_cast<size_t>(Count()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return compare(*this, a, b) < 0; });
    std::vector<TStringItem> sorted;
    sorted.reserve(FList.size());
    // Items move into their new order; the moved-from entries are dropped by the swap.
    for (int32_t i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
    FList.swap(sorted);
}

void TStringList::SetSorted(bool value) {
    if (value == FSorted) return;
    // Switching sorting on sorts once, and from then on AddObject keeps the order through Find.
    // Switching it off keeps the current order.
    if (value) Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    // A sorted list is sorted again under the new comparison.
    if (FSorted) Sort();
}

void TStringList::SetCapacity(int32_t capacity) {
    if (capacity < Count()) throw EStringListError(Format("List capacity out of bounds (%d)", capacity));
    FList.reserve(static_cast<size_t>(capacity));
}

// The name is the text before the first '=': "a=b=c" has the name "a" and the value "b=c". Strings
// without '=' never match a name.
int32_t TStringList::IndexOfName(const std::string& name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        const std::string& s = FList[static_cast<size_t>(i)].FString;
        const size_t eq = s.find('=');
        if (eq != std::string::npos && CompareStrings(s.substr(0, eq), name) == 0) return i;
    }
    return -1;
}

std::string TStringList::Names(int32_t index) const {
    const std::string& s = Get(index);
    const size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::Values(const std::string& name) const {
    const int32_t i = IndexOfName(name);
    if (i < 0) return std::string();
    const std::string& s = FList[static_cast<size_t>(i)].FString;
    return s.substr(s.find('=') + 1);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
    const int32_t i = IndexOfName(name);
    // An empty value deletes the entry; any other value replaces an existing entry or appends a
    // new one.
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    if (i < 0)
        Add(name + "=" + value);
    else
        Put(i, name + "=" + value);
}

// Each string is followed by '\n', the last one too; an empty list gives "".
std::string TStringList::GetText() const {
    std::string r;
    for (const auto& item : FList) {
        r += item.FString;
        r += '\n';
    }
    return r;
}

// "\n", "\r" and "\r\n" each end one line. A last line with no break is still added, and a
// trailing break adds no empty line: "a\r\nb\n" gives a and b, while "a\n\nb" gives a, an empty
// string and b. Clear frees owned objects first.
void TStringList::SetText(const std::string& text) {
    Clear();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
        Add(text.substr(i, j - i));
        if (j < n && text[j] == '\r') {
            ++j;
            if (j < n && text[j] == '\n') ++j;
        } else if (j < n) {
            ++j;
        }
        i = j;
    }
}

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* source) {
    // Copying goes through source->AssignTo, so a class that can copy itself into others overrides
    // AssignTo. A null source throws with "nil" as the source name.
    if (source) {
        source->AssignTo(this);
        return;
    }
    throw EConvertError(Format("Cannot assign a %s to a %s", "nil", ClassName().c_str()));
}

void TPersistent::AssignTo(TPersistent* dest) {
    // The default AssignTo knows no target, so it always throws and names both classes.
    throw EConvertError(Format("Cannot assign a %s to a %s", ClassName().c_str(),
                               dest ? dest->ClassName().c_str() : "nil"));
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) {
    // Joining the owner at construction makes the owner free this component in DestroyComponents,
    // unless it is freed first.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Children are destroyed before this component leaves its own owner.
    DestroyComponents();
    // Freed before its owner: leave the owner's list so that the owner does
    // not free it a second time.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t index) const {
    if (index < 0 || index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return FComponents[static_cast<size_t>(index)];
}

// Names are compared with SameText. An empty name never matches, so unnamed siblings never clash.
TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, name)) return c;
    return nullptr;
}

void TComponent::SetName(const std::string& name) {
    if (name == FName) return;
    // Uniqueness is checked only among the components of the same owner; a component without an
    // owner takes any name.
    if (FOwner && !name.empty()) {
        TComponent* other = FOwner->FindComponent(name);
        if (other && other != this)
            throw EComponentError(Format("A component named %s already exists", name.c_str()));
    }
    FName = name;
}

void TComponent::InsertComponent(TComponent* component) {
    // Inserting a component already owned here does nothing. A name clash throws before the
    // component leaves its old owner.
    if (!component || component->FOwner == this) return;
    if (!component->FName.empty() && FindComponent(component->FName))
        throw EComponentError(Format("A component named %s already exists", component->FName.c_str()));
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    FComponents.push_back(component);
    component->FOwner = this;
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->FOwner != this) return;
    // Notification runs first, so an override still finds the component in FComponents.
    Notification(component, opRemove);
    auto it = std::find(FComponents.begin(), FComponents.end(), component);
    if (it != FComponents.end()) FComponents.erase(it);
    component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // Last created first; each leaves the list before it is freed.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        // Clearing FOwner before the delete makes the child's destructor skip RemoveComponent on
        // this owner.
        c->FOwner = nullptr;
        delete c;
    }
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace rtl
