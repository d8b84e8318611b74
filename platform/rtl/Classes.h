// Runtime classes: TObject, streams, lists, string lists and components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace rtl {

// ---------------------------------------------------------------------------

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();
    // The class name without namespace, e.g. "TMemoryStream".
    std::string ClassName() const;
};

// ---------------------------------------------------------------------------
// Streams

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    // Transfer up to `count` bytes; answer the number actually transferred
    // (0 at the end of the data or on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Answer the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t GetPosition();
    void SetPosition(int64_t position);
    virtual int64_t GetSize();
    virtual void SetSize(int64_t size);

    // Transfer exactly `count` bytes or raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copy `count` bytes from the source's current position; count 0 copies the
    // whole source from its start. Answers the number copied.
    int64_t CopyFrom(TStream* source, int64_t count);
};

// File open modes; share flags are accepted and ignored on this platform.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;   // create or truncate, open for read and write

// A stream over an open file descriptor it does not own.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle);
    int Handle() const { return FHandle; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

protected:
    int FHandle;
};

// A file by name (UTF-8 or UTF-16). Raises EFOpenError / EFCreateError.
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    TFileStream(const std::u16string& fileName, uint16_t mode);
    TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights);
    TFileStream(const std::u16string& fileName, uint16_t mode, uint32_t rights);
    ~TFileStream() override;
    const std::string& FileName() const { return FFileName; }   // UTF-8

private:
    void Open(uint16_t mode, uint32_t rights);
    std::string FFileName;
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream();
    ~TMemoryStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t size) override;

    // Writable access: bytes shared with another owner are copied first.
    void* Memory() {
        if (FShared) Unshare();
        return FData;
    }
    const void* Memory() const { return FData; }
    int64_t Capacity() const { return FCapacity; }
    void SetCapacity(int64_t capacity);
    void Clear();
    // Makes the stream show `size` bytes at `data`, which `owner` keeps alive,
    // without copying them (a stream read from a file held in memory). Reading
    // and the const Memory() see those bytes in place; the first change (a
    // write, a new size, the writable Memory()) copies them into memory of the
    // stream's own, so the owner's bytes are never changed.
    void ShareMemory(std::shared_ptr<const void> owner, const void* data, int64_t size);
    bool IsShared() const { return FShared != nullptr; }
    void LoadFromStream(TStream* stream);
    void LoadFromFile(const std::string& fileName);
    void LoadFromFile(const std::u16string& fileName);
    void SaveToStream(TStream* stream);
    void SaveToFile(const std::string& fileName);
    void SaveToFile(const std::u16string& fileName);

private:
    void Unshare();

    uint8_t* FData = nullptr;
    int64_t FSize = 0;
    int64_t FCapacity = 0;
    int64_t FPosition = 0;
    std::shared_ptr<const void> FShared;   // set while FData belongs to someone else
};

// A stream over a byte string.
class TStringStream : public TStream {
public:
    TStringStream();
    explicit TStringStream(std::string data);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;
    const std::string& DataString() const { return FData; }
    // Read up to `count` bytes from the current position.
    std::string ReadString(int64_t count);
    void WriteString(const std::string& s);

private:
    std::string FData;
    int64_t FPosition = 0;
};

// ---------------------------------------------------------------------------
// Lists

enum TListNotification { lnAdded, lnExtracted, lnDeleted };
using TListSortCompare = std::function<int(void*, void*)>;

// A list of untyped pointers. Bad indexes raise EListError
// "List index out of bounds (%d)".
class TList : public TObject {
public:
    TList();
    ~TList() override;
    int32_t Add(void* item);
    void Insert(int32_t index, void* item);
    void Delete(int32_t index);
    int32_t Remove(void* item);          // answers the former index or -1
    void* Extract(void* item);           // removes without lnDeleted; answers item or nullptr
    void Clear();
    int32_t IndexOf(void* item) const;
    void* Get(int32_t index) const;
    void Put(int32_t index, void* item);
    void* Items(int32_t index) const { return Get(index); }
    void* First() const;
    void* Last() const;
    void Exchange(int32_t index1, int32_t index2);
    void Move(int32_t curIndex, int32_t newIndex);
    void Pack();                          // removes nil items
    void Sort(const TListSortCompare& compare);
    int32_t Count() const { return static_cast<int32_t>(FList.size()); }
    void SetCount(int32_t count);
    int32_t Capacity() const { return static_cast<int32_t>(FList.capacity()); }
    void SetCapacity(int32_t capacity);

protected:
    virtual void Notify(void* item, TListNotification action);
    [[noreturn]] static void Error(const char* fmt, int32_t value);

private:
    std::vector<void*> FList;
};

// A list of objects; frees them when removed while OwnsObjects is set.
class TObjectList : public TList {
public:
    explicit TObjectList(bool ownsObjects = true);
    ~TObjectList() override;
    int32_t Add(TObject* item) { return TList::Add(item); }
    void Insert(int32_t index, TObject* item) { TList::Insert(index, item); }
    int32_t Remove(TObject* item) { return TList::Remove(item); }
    TObject* Extract(TObject* item) { return static_cast<TObject*>(TList::Extract(item)); }
    int32_t IndexOf(TObject* item) const { return TList::IndexOf(item); }
    TObject* Get(int32_t index) const { return static_cast<TObject*>(TList::Get(index)); }
    TObject* Items(int32_t index) const { return Get(index); }
    void Put(int32_t index, TObject* item) { TList::Put(index, item); }
    TObject* First() const { return static_cast<TObject*>(TList::First()); }
    TObject* Last() const { return static_cast<TObject*>(TList::Last()); }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }

protected:
    void Notify(void* item, TListNotification action) override;

private:
    bool FOwnsObjects;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of byte strings, each with an optional object.
// Sorted lists keep their order on Add and search with Find (binary search);
// comparison is ordinal, folding ASCII case unless CaseSensitive.
class TStringList : public TObject {
public:
    TStringList();
    explicit TStringList(bool ownsObjects);
    ~TStringList() override;

    int32_t Count() const { return static_cast<int32_t>(FList.size()); }
    const std::string& Get(int32_t index) const;
    const std::string& Strings(int32_t index) const { return Get(index); }
    const std::string& operator[](int32_t index) const { return Get(index); }
    void Put(int32_t index, const std::string& s);   // not allowed on a sorted list
    TObject* GetObject(int32_t index) const;
    TObject* Objects(int32_t index) const { return GetObject(index); }
    void PutObject(int32_t index, TObject* object);  // does not free the former object

    int32_t Add(const std::string& s);
    int32_t AddObject(const std::string& s, TObject* object);
    void AddStrings(const TStringList& other);
    void Insert(int32_t index, const std::string& s);   // not allowed on a sorted list
    void InsertObject(int32_t index, const std::string& s, TObject* object);
    void Delete(int32_t index);
    void Clear();
    void Exchange(int32_t index1, int32_t index2);
    void Move(int32_t curIndex, int32_t newIndex);
    int32_t IndexOf(const std::string& s) const;
    int32_t IndexOfObject(const TObject* object) const;
    // Binary search on a sorted list: true when found; index is where s is
    // or would be inserted. On a list that is not sorted the answer is undefined.
    bool Find(const std::string& s, int32_t& index) const;
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int32_t, int32_t)>& compare);

    // "name=value" lines
    int32_t IndexOfName(const std::string& name) const;
    std::string Names(int32_t index) const;
    std::string Values(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value);

    // Lines separated by LF (CR LF and CR are accepted when reading).
    std::string GetText() const;
    void SetText(const std::string& text);
    std::string Text() const { return GetText(); }

    bool GetSorted() const { return FSorted; }
    void SetSorted(bool value);
    bool Sorted() const { return FSorted; }
    TDuplicates GetDuplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    TDuplicates Duplicates() const { return FDuplicates; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    bool CaseSensitive() const { return FCaseSensitive; }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }
    int32_t Capacity() const { return static_cast<int32_t>(FList.capacity()); }
    void SetCapacity(int32_t capacity);

    virtual int CompareStrings(const std::string& a, const std::string& b) const;

private:
    struct TStringItem {
        std::string FString;
        TObject* FObject;
    };
    void CheckIndex(int32_t index) const;
    void InsertItem(int32_t index, const std::string& s, TObject* object);
    std::vector<TStringItem> FList;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
};

// ---------------------------------------------------------------------------
// Persistent objects and components

class TPersistent : public TObject {
public:
    // Copy the state of `source`; the default raises EConvertError
    // "Cannot assign a <source class> to a <this class>".
    virtual void Assign(TPersistent* source);

protected:
    virtual void AssignTo(TPersistent* dest);
};

enum TOperation { opInsert, opRemove };

// A component is freed by its owner when the owner is freed; a component
// freed first leaves its owner's list.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    const std::string& GetName() const { return FName; }
    // Raises EComponentError "A component named %s already exists" when a sibling has it.
    virtual void SetName(const std::string& name);
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t tag) { FTag = tag; }

    int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
    TComponent* Components(int32_t index) const;
    TComponent* FindComponent(const std::string& name) const;   // ASCII case folded
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    void DestroyComponents();

protected:
    // Told when a component is added to or removed from this owner.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    TComponent* FOwner = nullptr;
    std::string FName;
    intptr_t FTag = 0;
    std::vector<TComponent*> FComponents;
};

}  // namespace rtl
