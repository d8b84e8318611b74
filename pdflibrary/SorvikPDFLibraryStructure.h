// The PDF library's in-memory PDF objects and the structure that makes, owns
// and frees them, with the parser that turns PDF object text into them.
//
// Ownership: one TPDFStructure per document is the only factory of objects.
// It keeps every object it made in its pool and alone frees them. Arrays,
// dictionaries and streams only refer to pooled objects, so one object may sit
// in several containers at once. TPDFStructure::DeleteObject frees an object
// only when no pooled object holds it; containers that drop members ask for
// their deletion while still holding them, so those members stay in the pool
// until Clear or destruction. Never delete a TPDFObject yourself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

class TPDFStructure;
class TPDFObject;
class TPDFNull;
class TPDFBoolean;
class TPDFNumeric;
class TPDFName;
class TPDFString;
class TPDFArray;
class TPDFDictionary;
class TPDFStream;
class TPDFIndRef;
class TPDFObjectStream;         // the document's decoded object-stream cache
class TVelqoPDFWideFileStream;  // a file stream opened by a wide name

// Raised by operations on objects that cannot complete: writing an object
// whose text would not be valid PDF (a nil dictionary value, a stream inside a
// container) or walking objects nested beyond kMaxObjectDepth (a cycle).
// Writing never drops an entry silently: the failure reaches the caller.
class EPDFObjectError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Raised by the parser when the values parsed for one document would take
// more memory than the document's budget (TPDFStructure::SetParseBudget). It
// passes through the parser's "nothing parses, null" fallback, so that an
// object too big to hold is never written out as null.
class EPDFParseBudgetError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Turns an indirect reference into the object it names. Must assign Result
// (nullptr when the object does not exist).
using TPDFResolveReferenceEvent =
    std::function<void(TPDFIndRef* Sender, int32_t ObjectNumber, int32_t Generation, TPDFObject*& Result)>;

// Makes Obj the value of an indirect object of the document (the one that
// already holds it, or a new one) and answers its number and generation.
using TPDFRegisterObjectEvent =
    std::function<void(rtl::TObject* Sender, int32_t& ObjectNumber, int32_t& Generation, TPDFObject* Obj)>;

// A resolver handed to stream decoding; nullptr (empty) means TPDFIndRef::Resolve.
using TPDFReferenceResolver = std::function<TPDFObject*(TPDFIndRef* Reference)>;

// ---------------------------------------------------------------------------
// TPDFObject: the abstract base of every PDF object.

class TPDFObject : public rtl::TObject {
public:
    explicit TPDFObject(TPDFStructure* Owner);
    ~TPDFObject() override;

    // The changed flag; containers also answer true when a member changed.
    virtual bool IsChanged() const;
    // Appends the object's PDF text to Text. Raises EPDFObjectError (and lets
    // other exceptions pass) when the object cannot be written; Text may then
    // hold a partial text.
    virtual void WriteToString(std::string& Text) const;
    // Asks the owner to delete this object (containers first release what
    // they hold, see the subclasses).
    virtual void Release();
    // Adds Delta to the object numbers of the references inside.
    virtual void Renumber(int32_t Delta);
    // True when this object holds Obj directly.
    virtual bool References(const TPDFObject* Obj) const;
    // What a walk over the object graph needs to tell apart, answered
    // without a dynamic_cast: a walk over every value of a document of
    // thousands of pages would spend most of its time in them.
    enum class TKind : uint8_t { Other, Array, Dictionary, Stream, Reference };
    virtual TKind Kind() const { return TKind::Other; }

    void SetIndirect(int32_t ObjectNumber, int32_t Generation);
    void SetChanged(bool Value) { FChanged = Value; }

    TPDFStructure* GetOwner() const { return FOwner; }
    bool IsIndirect() const { return FIndirect; }
    int32_t GetObjectNumber() const { return FObjectNumber; }
    int32_t GetGeneration() const { return FGeneration; }

protected:
    // Called by the structure just before it frees this object: drops the
    // holds on the members (not during Clear, when everything goes at once).
    virtual void DropMembers() {}
    // The text at a nesting level; Depth 0 is the object written on its own.
    virtual void WriteAt(std::string& Text, int32_t Depth) const = 0;
    // Writes a member held by a container at Depth.
    static void WriteMember(const TPDFObject* Member, std::string& Text, int32_t Depth);
    // Counts one hold more or less on a member (nullptr ignored).
    static void Hold(TPDFObject* Member);
    static void Unhold(TPDFObject* Member);

    TPDFStructure* FOwner;
    bool FIndirect = false;
    int32_t FObjectNumber = 0;
    int32_t FGeneration = 0;
    bool FChanged = false;

private:
    friend class TPDFStructure;
    int64_t FPoolIndex = -1;  // physical slot in the owner's pool, -1 when not pooled
    uint64_t FSequence = 0;   // order of addition to the pool
    int64_t FHolds = 0;       // container slots of pooled objects that hold this one
};

// ---------------------------------------------------------------------------

class TPDFNull : public TPDFObject {
public:
    explicit TPDFNull(TPDFStructure* Owner) : TPDFObject(Owner) {}

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;
};

class TPDFBoolean : public TPDFObject {
public:
    explicit TPDFBoolean(TPDFStructure* Owner) : TPDFObject(Owner) {}
    bool GetValue() const { return FValue; }
    void SetValue(bool Value) { FValue = Value; }  // changed flag untouched

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    bool FValue = false;
};

class TPDFNumeric : public TPDFObject {
public:
    explicit TPDFNumeric(TPDFStructure* Owner) : TPDFObject(Owner) {}
    double GetValue() const { return FValue; }
    // The value rounded to the nearest 64-bit integer (a tie to the even one),
    // low 32 bits (so 2147483648 answers -2147483648); 0 when the value is
    // outside the 64-bit range or NaN.
    int32_t GetInteger() const;
    void SetValue(double Value);  // changed set; the value counts as made by the program
    // True for a number read from object text and not set since: it is
    // written with its whole value (the shortest text that reads back to the
    // same double) instead of the structure's decimals, so that a pattern
    // matrix of 0.000008 or a font matrix of 0.00048828125 survives a save.
    bool IsReadFromText() const { return FReadFromText; }
    void SetReadFromText(bool Value) { FReadFromText = Value; }

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    double FValue = 0;
    bool FReadFromText = false;
};

class TPDFName : public TPDFObject {
public:
    explicit TPDFName(TPDFStructure* Owner) : TPDFObject(Owner) {}
    // The name without its "/".
    const std::string& GetValue() const { return FValue; }
    void SetValue(const std::string& Value);  // changed set
    // A shared key name is never freed before Clear or destruction.
    bool IsSharedKey() const { return FSharedKey; }

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    friend class TPDFStructure;
    std::string FValue;
    bool FSharedKey = false;
};

// Write modes of TPDFString.
constexpr uint8_t smLiteral = 0;      // ( )
constexpr uint8_t smHexadecimal = 1;  // < >

class TPDFString : public TPDFObject {
public:
    explicit TPDFString(TPDFStructure* Owner) : TPDFObject(Owner) {}
    // The raw bytes (a text string holds PDFDocEncoding, or FE FF + UTF-16BE).
    const std::string& GetValue() const { return FValue; }
    void SetValue(const std::string& Value);  // changed set, mode unchanged
    // Stores Text as a PDF text string, literal mode, changed set.
    void SetText(const std::u16string& Text);
    uint8_t GetWriteMode() const { return FWriteMode; }
    void SetWriteMode(uint8_t Mode) { FWriteMode = Mode; }

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    std::string FValue;
    uint8_t FWriteMode = smLiteral;
};

class TPDFArray : public TPDFObject {
public:
    explicit TPDFArray(TPDFStructure* Owner) : TPDFObject(Owner) {}
    TKind Kind() const override { return TKind::Array; }
    bool IsChanged() const override;
    // DeleteObject on every item, changed set, then the object's own deletion.
    void Release() override;
    void Renumber(int32_t Delta) override;
    bool References(const TPDFObject* Obj) const override;

    // Used items (spare slots not counted).
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // nullptr when Index is out of range.
    TPDFObject* GetItem(int32_t Index) const;
    // Appends Obj (nullptr allowed), taking a spare slot when there is one.
    void Add(TPDFObject* Obj);
    // Replaces an item (asking the old one's deletion first); out of range: nothing.
    void SetItem(int32_t Index, TPDFObject* Obj);
    // Takes these items out in one pass, the others keeping their order;
    // items not in the array are passed over. They stay in the pool, like
    // replaced ones.
    void RemoveItems(const std::unordered_set<const TPDFObject*>& Items);
    // Makes sure N spare slots exist.
    void Reserve(int32_t N);
    // Spare slots at the end.
    int32_t GetReserved() const { return FReserved; }

protected:
    void DropMembers() override;
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    int32_t FReserved = 0;
    std::vector<TPDFObject*> FItems;
};

// Hash of key texts that also takes string views (lookups without a copy).
struct TPDFKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view Key) const { return std::hash<std::string_view>()(Key); }
};

struct TPDFDictionaryEntry {
    TPDFName* Key = nullptr;
    TPDFObject* Value = nullptr;
};

class TPDFDictionary : public TPDFObject {
public:
    explicit TPDFDictionary(TPDFStructure* Owner) : TPDFObject(Owner) {}
    TKind Kind() const override { return TKind::Dictionary; }
    bool IsChanged() const override;
    // Release on every key and value, changed set, then the object's own deletion.
    void Release() override;
    void Renumber(int32_t Delta) override;
    bool References(const TPDFObject* Obj) const override;

    int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
    // Both nullptr when Index is out of range.
    TPDFDictionaryEntry GetEntry(int32_t Index) const;
    // Keys are byte strings without "/", compared exactly. -1 when absent.
    int32_t IndexOfKey(std::string_view Key) const;
    // nullptr when absent; with Resolve a reference answers what it names.
    TPDFObject* GetValue(std::string_view Key, bool Resolve = false) const;
    // The /Type name (not resolved), else an empty text.
    std::string GetTypeName() const;
    // The value (resolved) as TPDFNumeric::GetInteger, else Default.
    int32_t GetInteger(std::string_view Key, int32_t Default) const;
    // Replaces key object and value of the entry with the same key text in
    // place, else appends. A nullptr key or value stores nothing.
    void SetPair(TPDFName* Key, TPDFObject* Value);
    // SetPair with a shared key name; a dictionary is never stored as its own value.
    void SetValue(const std::string& Key, TPDFObject* Value);
    // Removes the entry; key and value stay in the pool.
    void RemoveKey(std::string_view Key);
    // Releases a dictionary or array value, asks the key's deletion (unless it
    // is a common name), then removes the entry.
    void DeleteKey(std::string_view Key);
    // Asks deletion of every key and value, then removes all entries.
    void DeleteAll();
    // The entries become Other's pairs (the same objects when Other has the
    // same owner; a copy made through the object text otherwise).
    void Assign(const TPDFDictionary* Other);

protected:
    void DropMembers() override;
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    void InvalidateIndex() const;
    void RemoveAt(int32_t Index);

    std::vector<TPDFDictionaryEntry> FEntries;
    // Key text -> entry index for large dictionaries, so that reading a
    // dictionary of n entries from a file does not cost n^2 comparisons.
    mutable std::unordered_map<std::string, int32_t, TPDFKeyHash, std::equal_to<>> FIndex;
    mutable bool FIndexValid = false;
    mutable uint64_t FIndexEpoch = 0;
};

class TPDFStream : public TPDFObject {
public:
    // Makes the stream's dictionary in Owner (pooled before the stream).
    explicit TPDFStream(TPDFStructure* Owner);
    TKind Kind() const override { return TKind::Stream; }
    // Releases the dictionary's entries, then deletes the stream and (once the
    // stream is gone) its dictionary.
    void Release() override;
    void Renumber(int32_t Delta) override;
    bool References(const TPDFObject* Obj) const override;

    TPDFDictionary* GetDictionary() const { return FDictionary; }
    // Asks the old dictionary's deletion (freed unless someone else holds it)
    // and uses Dictionary instead. Changed set.
    void SetDictionary(TPDFDictionary* Dictionary);
    // The raw (encoded) bytes between "stream" and "endstream".
    const std::string& GetRawData() const;
    size_t GetRawSize() const { return FViewData ? FViewSize : FData.size(); }
    // The raw bytes where they are (no copy); valid until the data change.
    std::string_view GetRawView() const {
        return FViewData ? std::string_view(FViewData, FViewSize) : std::string_view(FData);
    }
    // Data unchanged; /Length set to its length. Changed set.
    void SetRawData(const std::string& Data);
    void SetRawData(std::string&& Data);  // the same, taking Data's buffer (no copy)
    // The data of a stream read from a file, left where the file's text holds
    // it: copied only when asked for as a string (GetRawData), written
    // straight from there. /Length set as in SetRawData; changed set.
    // The bytes must stay in place for the stream's life (the document's file
    // text, which is only replaced after its structure was cleared).
    void SetRawDataView(std::string_view Data);
    // Data, Flate-compressed when Compress (with /Filter /FlateDecode), else
    // stored as it is without /Filter. Changed set.
    void SetData(const std::string& Data, bool Compress);
    // The whole of Stream as the data, compressed as in SetData.
    void LoadFromFileStream(TVelqoPDFWideFileStream* Stream, bool Compress);
    // The data decoded through the dictionary's filters; each filter's
    // output is cut at Limit bytes. Cut (when given) tells data that a
    // filter whose end mark is required found stopping before it.
    std::string Decode();
    std::string DecodeWithResolver(const TPDFReferenceResolver& Resolver, size_t Limit = kMaxDecodedStreamBytes,
                                   bool* Cut = nullptr);

    TPDFObjectStream* GetLinkedCache() const { return FLinkedCache; }
    void SetLinkedCache(TPDFObjectStream* Cache) { FLinkedCache = Cache; }

protected:
    void DropMembers() override;
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    void SetLengthEntry();  // /Length := the data's size; changed set

    TPDFDictionary* FDictionary = nullptr;
    mutable std::string FData;
    mutable const char* FViewData = nullptr;  // see SetRawDataView; FData unused while set
    mutable size_t FViewSize = 0;
    TPDFObjectStream* FLinkedCache = nullptr;  // not owned
};

class TPDFIndRef : public TPDFObject {
public:
    explicit TPDFIndRef(TPDFStructure* Owner) : TPDFObject(Owner) {}
    TKind Kind() const override { return TKind::Reference; }
    void Renumber(int32_t Delta) override;  // changed flag untouched

    // The object named, through the owner's OnResolveReference; nullptr without a handler.
    TPDFObject* Resolve();
    int32_t GetRefGeneration() const { return FRefGeneration; }
    int32_t GetRefObjectNumber() const { return FRefObjectNumber; }
    void SetReference(int32_t ObjectNumber, int32_t Generation);

protected:
    void WriteAt(std::string& Text, int32_t Depth) const override;

private:
    int32_t FRefGeneration = 0;
    int32_t FRefObjectNumber = 0;
};

// Follows a reference (and a reference to a reference, up to
// kMaxReferenceHops) to the object it names; any other object is answered as
// it is; nullptr for a chain that does not end.
TPDFObject* ResolveReferenceChain(TPDFObject* Value);

// ---------------------------------------------------------------------------
// TPDFStructure

class TPDFStructure : public rtl::TObject {
public:
    TPDFStructure();
    ~TPDFStructure() override;

    // Frees every object, empties the pool, decimals back to 4.
    void Clear();

    // Factory operations: each adds its object (after the objects made for
    // it) to the pool and answers it.
    TPDFNull* NewNull();
    TPDFBoolean* NewBoolean(bool Value);
    TPDFNumeric* NewNumeric(double Value);
    TPDFName* NewName(const std::string& Value);
    // The pooled name with a common key text (MediaBox, Length, Type, ...) when
    // one exists, else a new name; either way flagged shared.
    TPDFName* NewKeyName(const std::string& Value);
    TPDFString* NewString(const std::string& Bytes, uint8_t Mode);
    TPDFArray* NewArray();
    TPDFArray* NewArrayOf(const std::vector<TPDFObject*>& Objects);
    TPDFArray* NewIntegerArray(const std::vector<int32_t>& Values);
    TPDFArray* NewRealArray(const std::vector<double>& Values);
    TPDFDictionary* NewDictionary();
    TPDFIndRef* NewIndRef(int32_t ObjectNumber, int32_t Generation);
    // A stream holding Data (Flate-compressed when Compress).
    TPDFStream* NewStream(const std::string& Data, bool Compress);
    // A literal string holding Text as a PDF text string.
    TPDFString* NewTextString(const std::u16string& Text);

    // Takes Obj into the pool (and so into the structure's ownership). An
    // object that is already pooled is left as it is.
    void AddObject(TPDFObject* Obj);
    // Makes sure N free slots exist at the end of the pool.
    void ReserveSlots(int32_t N);
    // Frees Obj unless it is not pooled here, is a shared key name, or is held
    // by a pooled object. A refused deletion is silent.
    void DeleteObject(TPDFObject* Obj);
    // The first pooled name (in pool order) whose text equals Text, else nullptr.
    TPDFName* FindName(std::string_view Text) const;

    // One object parsed from Text at the 1-based position Start (white space
    // and comments before it skipped); Consumed receives the characters from
    // Start to just after the object. Answers a new TPDFNull where nothing
    // can be read; raises only EPDFParseBudgetError. Never makes streams.
    TPDFObject* ParseAt(std::string_view Text, int32_t& Consumed, int32_t Start);
    TPDFObject* ParseText(std::string_view Text);

    // Memory that the parser may spend on values, counted as an estimate of
    // the bytes each parsed object takes (0, the default, is no bound). Past
    // it every parse raises EPDFParseBudgetError, and ParseBudgetSpent stays
    // true until Clear, so that a caller that passed over the exception still
    // learns that a value was lost.
    void SetParseBudget(int64_t Bytes) { FParseBudget = Bytes; }
    int64_t GetParsedBytes() const { return FParsedBytes; }
    bool ParseBudgetSpent() const { return FParseBudgetSpent; }
    // True from the first value that nested deeper than kMaxParseNesting
    // (read as null) until Clear: the value was not read whole, so a caller
    // that keeps the structure's objects must not take them for the text's.
    bool NestingExceeded() const { return FNestingExceeded; }
    // Counts one parsed object holding Payload bytes of its own (the bytes of
    // a string or a name); raises past the budget.
    void ChargeParsedObject(size_t Payload);
    // Raises EPDFParseBudgetError (the budget then counts as spent) when the
    // value that Text holds is an array whose leading plain numbers alone
    // cannot fit in what is left of the budget, before anything is parsed.
    // A few kilobytes of object stream decode to an array of a hundred
    // million numbers: counting them costs a small part of parsing them up
    // to the budget, and the verdict is the one the parse would reach.
    void CheckParseBudget(std::string_view Text);

    // The highest object number of a reference the parser made (0 when none;
    // numbers above kMaxObjectNumber are not counted). A reference to a
    // missing object means null, so new objects must be numbered above it.
    int32_t GetHighestParsedReference() const { return FHighestParsedReference; }
    // Object numbers (PastLimitKey) of the references the parser read as
    // null because the number does not fit 32 bits ("2147483648 0 R"); at
    // most kMaxNumbersPastLimitKept. A document that holds such an object is
    // refused rather than saved without it.
    const std::vector<int64_t>& GetReferencesPastInt32() const { return FReferencesPastInt32; }
    // Notes ObjectNumber of such a reference (a rare case, kept out of the
    // parser's way).
    [[gnu::cold, gnu::noinline]] void NoteReferencePastInt32(double ObjectNumber);

    // Decimals with which TPDFNumeric values are written (4 after Clear).
    int32_t GetDecimals() const { return FDecimals; }
    void SetDecimals(int32_t Value) { FDecimals = Value; }

    // Pool figures: slots in all, free slots at the end, used slots.
    int32_t PoolLength() const { return FPoolLength; }
    int32_t FreeSlots() const { return FFreeSlots; }
    int32_t ObjectCount() const { return FPoolLength - FFreeSlots; }
    // True when Obj is pooled in this structure.
    bool Contains(const TPDFObject* Obj) const;

    TPDFResolveReferenceEvent OnResolveReference;
    TPDFRegisterObjectEvent OnRegisterObject;

    // True when Value is one of the common key names that dictionaries share.
    static bool IsCommonName(std::string_view Value);

private:
    friend class TPDFObject;
    friend class TPDFName;
    friend class TPDFParser;

    void FreeObject(TPDFObject* Obj);
    void CompactSlots();
    void NameAdded(TPDFName* Name);
    void NameRemoved(TPDFName* Name);

    int32_t FFreeSlots = 0;
    int32_t FPoolLength = 0;
    // Pooled objects in pool order; nullptr marks a freed slot that has not
    // been compacted away yet (the logical pool stays compact).
    std::vector<TPDFObject*> FSlots;
    size_t FHoles = 0;
    uint64_t FNextSequence = 0;
    int32_t FDecimals = 4;
    int32_t FHighestParsedReference = 0;
    std::vector<int64_t> FReferencesPastInt32;
    int64_t FParseBudget = 0;
    int64_t FParsedBytes = 0;
    bool FParseBudgetSpent = false;
    bool FNestingExceeded = false;
    bool FClearing = false;
    // Current depth of the walk over nested objects (writing, IsChanged, ...).
    mutable int32_t FWalkDepth = 0;
    // Bumped whenever a name's text changes, so dictionary key indexes rebuild.
    uint64_t FNameEpoch = 0;
    // Pooled names whose text is a common key name, per text in pool order,
    // so that NewKeyName does not scan the pool.
    std::unordered_map<std::string, std::vector<TPDFName*>> FCommonNames;

    friend class TPDFDictionary;
    friend class TPDFArray;
    friend class TPDFStream;
    friend class TPDFWalkGuard;
};

}  // namespace pdflib
