// Base layer of the document component: the component base class, a memory
// stream with big-endian readers and writers, one-directional stream adapters
// (the object reader reads through TkxRandomAccessFilter, the writer writes
// through TkxWriteOnlyFilter), a list of (ID, object) pairs and the unit's
// exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// ---------------------------------------------------------------------------
// Exceptions of the unit.
//
// kx::EReadError is this unit's own class ("A write-only filter cannot read");
// it is not rtl::EReadError, the "Stream read error" of the standard streams.
// Write the namespace whenever both may be meant.

class TkxException : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// "Invalid unique ID (%d)"
class EInvalidID : public TkxException {
public:
    using TkxException::TkxException;
};

// "Invalid Stream! Cannot create with null stream"
class EInvalidStream : public TkxException {
public:
    using TkxException::TkxException;
};

// "A write-only filter cannot read" (raised for both wrong directions)
class EReadError : public TkxException {
public:
    using TkxException::TkxException;
};

// ---------------------------------------------------------------------------
// Component base class

// A published property of a component: its name and its value as text, so
// that values stored with a host form can be applied by name.
struct TkxPublishedProperty {
    std::string Name;
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set;
};

class TkxComponent : public rtl::TComponent {
public:
    explicit TkxComponent(rtl::TComponent* owner);
    ~TkxComponent() override;

    // Published. Both read as empty text; writing them changes nothing.
    const std::string& GetAbout() const { return FAbout; }
    void SetAbout(const std::string& value);
    const std::string& GetVersion() const { return FVersion; }
    void SetVersion(const std::string& value);

    // The published properties in declaration order. A descendant calls the
    // inherited one and appends its own.
    virtual std::vector<TkxPublishedProperty> PublishedProperties();
    // Sets a published property by name (ASCII case ignored); false when the
    // component has no property of that name.
    bool SetPublishedProperty(const std::string& name, const std::string& value);

private:
    std::string FAbout;
    std::string FVersion;
};

// ---------------------------------------------------------------------------
// Memory stream with big-endian readers and writers. Reads past the end
// deliver what is there; missing bytes of a number count as 0.

class TkxExtMemStream : public rtl::TMemoryStream {
public:
    TkxExtMemStream();

    uint8_t ReadByte();
    uint16_t ReadWord();
    int16_t ReadShort();
    uint32_t ReadLong();
    // S gets the next count bytes, or as many as there are (never more than
    // the data holds); answers the number of bytes read.
    int32_t ReadString(int32_t count, std::string& s);
    // Moves the position by n, clamped to 0..size; answers 0.
    int32_t Skip(int64_t n);

    void WriteByte(uint8_t b);
    void WriteBytes(const std::vector<uint8_t>& bytes);
    void WriteString(const std::string& s);
    void WriteWord(uint16_t w);
    void WriteLong(uint32_t l);
    // Moves to the end and appends zero bytes up to the next multiple of 4.
    void PadToLongBoundary();

    int64_t PadCount = 0;   // zero bytes the last PadToLongBoundary appended
};

// ---------------------------------------------------------------------------
// Read-only adapter over a stream it does not own.

class TkxReadOnlyFilter : public rtl::TStream {
public:
    // Raises EInvalidStream for a null source.
    explicit TkxReadOnlyFilter(rtl::TStream* source);

    int64_t Read(void* buffer, int64_t count) override;
    // Raises EReadError "A write-only filter cannot read".
    int64_t Write(const void* buffer, int64_t count) override;
    // An offset of -1 answers -1 and leaves the position alone.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override;

    rtl::TStream* Source() const { return FSource; }
    int64_t SourceSize() const { return FSourceSize; }   // taken at creation

protected:
    rtl::TStream* FSource;
    int64_t FSourceSize;
};

// Byte-level reading on the source's own position (the object reader's base).
class TkxRandomAccessFilter : public TkxReadOnlyFilter {
public:
    explicit TkxRandomAccessFilter(rtl::TStream* source);

    // The next byte without consuming it; AtEnd tells whether it is the last
    // one. With no byte left: answers 0, AtEnd true, the position stays.
    uint8_t PeekByte();
    // S gets the next n bytes, or as many as there are; the position is
    // unchanged afterwards.
    void PeekString(int32_t n, std::string& s);
    // One byte; 0 when no byte is left.
    uint8_t ReadByte();
    // S gets the next n bytes, or as many as there are.
    void ReadString(int32_t n, std::string& s);
    void StepBack();
    void Skip(int64_t n);

    bool AtEnd = false;
};

// Write-only adapter over a destination it does not own.
class TkxWriteOnlyFilter : public rtl::TStream {
public:
    // Raises EInvalidStream for a null destination.
    explicit TkxWriteOnlyFilter(rtl::TStream* dest);

    // Raises EReadError "A write-only filter cannot read".
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override;

    rtl::TStream* Dest() const { return FDest; }

private:
    rtl::TStream* FDest;
};

// ---------------------------------------------------------------------------
// A list of (ID, object) pairs in the order added. The list never frees the
// objects; their owner does. TkxObjectList keys by a signed 32-bit ID; other
// key types (such as the object store's key triple) plug in through
// IsValidObjectListID and FormatObjectListID overloads.

inline bool IsValidObjectListID(int32_t id) { return id >= 0; }
inline int32_t ObjectListIDNumber(int32_t id) { return id; }

[[noreturn]] void RaiseInvalidID(int32_t id);        // EInvalidID "Invalid unique ID (%d)"
[[noreturn]] void RaiseListIndexError(int32_t index); // Exception "List index out of bounds (%d)"
// The capacity after growing from `capacity` (+4, +16 or +25 %).
int32_t GrowObjectListCapacity(int32_t capacity);

template <class TID>
class TkxObjectListOf : public rtl::TPersistent {
public:
    TkxObjectListOf() = default;
    ~TkxObjectListOf() override { Clear(); }

    int32_t Add(const TID& id, rtl::TObject* obj) {
        Insert(FCount, id, obj);
        return FCount - 1;
    }
    // Raises EInvalidID for an invalid (negative) ID; the list is unchanged.
    // `index` must lie within 0..Count.
    void Insert(int32_t index, const TID& id, rtl::TObject* obj) {
        if (!IsValidObjectListID(id)) RaiseInvalidID(ObjectListIDNumber(id));
        if (index < 0 || index > FCount) RaiseListIndexError(index);
        if (FCount == GetCapacity()) SetCapacity(GrowObjectListCapacity(GetCapacity()));
        FItems.insert(FItems.begin() + index, TItem{id, obj});
        ++FCount;
    }
    // First pair with the ID, scanning from index 0; -1 when none.
    int32_t IndexOfID(const TID& id) const {
        for (int32_t i = 0; i < FCount; ++i)
            if (FItems[static_cast<size_t>(i)].ID == id) return i;
        return -1;
    }
    // Raises Exception "List index out of bounds (%d)" for a bad index.
    rtl::TObject* GetObject(int32_t index) const {
        if (index < 0 || index >= FCount) RaiseListIndexError(index);
        return FItems[static_cast<size_t>(index)].Obj;
    }
    const TID& GetID(int32_t index) const {
        if (index < 0 || index >= FCount) RaiseListIndexError(index);
        return FItems[static_cast<size_t>(index)].ID;
    }
    int32_t GetCount() const { return FCount; }
    int32_t Count() const { return FCount; }
    int32_t GetCapacity() const { return static_cast<int32_t>(FItems.capacity()); }
    // Reallocates the block to n pairs (never below Count).
    void SetCapacity(int32_t n) {
        if (n < FCount) n = FCount;
        std::vector<TItem> items;
        items.reserve(static_cast<size_t>(n));
        items.assign(FItems.begin(), FItems.end());
        FItems.swap(items);
    }
    // Empties the list and releases the block; the objects are not freed.
    void Clear() {
        if (FCount == 0) return;
        FCount = 0;
        std::vector<TItem>().swap(FItems);
    }

private:
    struct TItem {
        TID ID;
        rtl::TObject* Obj;
    };
    std::vector<TItem> FItems;
    int32_t FCount = 0;
};

using TkxObjectList = TkxObjectListOf<int32_t>;

}  // namespace kx
