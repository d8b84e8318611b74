// The document component's in-memory PDF object model.
//
// Every PDF value is a TkxPDFObject of one of twelve kinds. The model is a tree
// of owned objects: arrays, dictionaries, streams and indirect objects own
// their members and free them with themselves; an indirect reference is a
// plain value (three numbers) and owns nothing. Copies are made with Clone.
//
// Ownership in C++ terms:
// - Everything handed to a container (Add, Insert, AddValue, SetValue, the
//   constructors of stream and indirect objects) is passed as std::unique_ptr:
//   the container owns it from then on.
// - Accessors (GetItem, GetKey, GetValue, FindValue, the public pointer fields)
//   lend a plain pointer: the container keeps ownership.
// - SetItem and PutValue replace a member without freeing the one that stood
//   there: they hand the old one back to the caller as a std::unique_ptr, so the
//   caller decides whether to keep it (move it elsewhere) or let it go.
// - Members may be nil: an array item, a dictionary value, a stream's Data
//   before its bytes are attached, an indirect object's Value. Destructors and
//   Clone skip/copy nil as nil.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// Kind numbers of the model (one byte; the order is that of the file format's
// object kinds as the component numbers them).
enum : uint8_t {
    pkBoolean = 0,
    pkInteger = 1,
    pkInt64 = 2,
    pkReal = 3,
    pkString = 4,
    pkName = 5,
    pkArray = 6,
    pkDictionary = 7,
    pkStream = 8,
    pkNull = 9,
    pkReference = 10,
    pkIndirectObject = 11,
};

// A cast to an object class that the object is not (a stream dictionary that
// is not a dictionary, a trailer that is not one): "Invalid class typecast".
// A conversion error like the other failed casts of the component.
class EkxInvalidCast : public rtl::EConvertError {
public:
    EkxInvalidCast();
    using rtl::EConvertError::EConvertError;
};

class TkxPDFObject : public rtl::TObject {
public:
    // The kind number, set once by the subclass constructor.
    const uint8_t Kind;

    ~TkxPDFObject() override;

    // A new, independent deep copy; shares nothing with this object.
    virtual std::unique_ptr<TkxPDFObject> Clone() const = 0;

    // Kind name for error messages ("Real Object", "Indirect Object" ...).
    std::string GetTypeName() const;

    bool IsBoolean() const { return Kind == pkBoolean; }
    bool IsInteger() const { return Kind == pkInteger; }
    bool IsInt64() const { return Kind == pkInt64; }
    bool IsReal() const { return Kind == pkReal; }
    bool IsString() const { return Kind == pkString; }
    bool IsName() const { return Kind == pkName; }
    bool IsArray() const { return Kind == pkArray; }
    bool IsDictionary() const { return Kind == pkDictionary; }
    bool IsStream() const { return Kind == pkStream; }
    bool IsNull() const { return Kind == pkNull; }
    bool IsReference() const { return Kind == pkReference; }
    bool IsIndirectObject() const { return Kind == pkIndirectObject; }

protected:
    explicit TkxPDFObject(uint8_t kind) : Kind(kind) {}
};

using TkxPDFObjectPtr = std::unique_ptr<TkxPDFObject>;

// Kind-checked downcasts. kxAs answers nil when Obj is nil or of another kind;
// kxCast raises EkxInvalidCast instead (nil included).
template <class T>
T* kxAs(TkxPDFObject* Obj) {
    return (Obj && Obj->Kind == T::ClassKind) ? static_cast<T*>(Obj) : nullptr;
}
template <class T>
const T* kxAs(const TkxPDFObject* Obj) {
    return (Obj && Obj->Kind == T::ClassKind) ? static_cast<const T*>(Obj) : nullptr;
}
template <class T>
T* kxCast(TkxPDFObject* Obj) {
    if (T* Result = kxAs<T>(Obj)) return Result;
    throw EkxInvalidCast();
}
// Clone with the static type kept (nil gives nil).
template <class T>
std::unique_ptr<T> kxClone(const T* Obj) {
    if (!Obj) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(Obj->Clone().release()));
}
// Takes ownership of an object known to be of class T; raises EkxInvalidCast
// (and frees the object) when it is not.
template <class T>
std::unique_ptr<T> kxOwnAs(TkxPDFObjectPtr Obj) {
    if (!kxAs<T>(Obj.get())) throw EkxInvalidCast();
    return std::unique_ptr<T>(static_cast<T*>(Obj.release()));
}

// ---------------------------------------------------------------------------
// Scalars

class TkxPDFBooleanObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkBoolean;
    explicit TkxPDFBooleanObject(bool value) : TkxPDFObject(pkBoolean), Value(value) {}
    ~TkxPDFBooleanObject() override;
    TkxPDFObjectPtr Clone() const override;
    // "true" or "false".
    std::string GetText() const;

    bool Value;
};

class TkxPDFIntegerObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkInteger;
    explicit TkxPDFIntegerObject(int32_t value) : TkxPDFObject(pkInteger), Value(value) {}
    ~TkxPDFIntegerObject() override;
    TkxPDFObjectPtr Clone() const override;
    // Decimal text, "-" for negative values.
    std::string GetText() const;

    int32_t Value;
};

class TkxPDFInt64Object : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkInt64;
    explicit TkxPDFInt64Object(int64_t value) : TkxPDFObject(pkInt64), Value(value) {}
    ~TkxPDFInt64Object() override;
    TkxPDFObjectPtr Clone() const override;
    std::string GetText() const;

    int64_t Value;
};

// The value of an integer of either size: the reader makes a
// TkxPDFInt64Object of a number that does not fit 32 bits, which is how
// offsets and lengths past 2 GB read. Nothing for any other object (nil,
// a real, a reference included).
inline std::optional<int64_t> kxIntegerValue(const TkxPDFObject* Obj) {
    if (auto* Small = kxAs<TkxPDFIntegerObject>(Obj)) return Small->Value;
    if (auto* Large = kxAs<TkxPDFInt64Object>(Obj)) return Large->Value;
    return std::nullopt;
}

class TkxPDFRealObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkReal;
    explicit TkxPDFRealObject(double value) : TkxPDFObject(pkReal), Value(value) {}
    ~TkxPDFRealObject() override;
    TkxPDFObjectPtr Clone() const override;
    // The value rounded to ten significant digits (or to ten decimals when that
    // is coarser) in fixed-point form with exactly ten digits after the ".":
    // 1.5 gives "1.5000000000", 0 gives "0.0000000000". Never an exponent (PDF
    // has none) and never the locale's separator; a value too large for ten
    // significant digits keeps them and fills the integer part with zeros.
    // A value that is not finite (only program code can make one) gives 0.
    std::string GetText() const;

    double Value;
};

class TkxPDFStringObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkString;
    // Text holds the string with its delimiters: "(A)" or "<41>".
    explicit TkxPDFStringObject(std::string text, bool isHex = false)
        : TkxPDFObject(pkString), Text(std::move(text)), IsHex(isHex) {}
    static std::unique_ptr<TkxPDFStringObject> CreateWithHexFlag(std::string text, bool isHex) {
        return std::make_unique<TkxPDFStringObject>(std::move(text), isHex);
    }
    ~TkxPDFStringObject() override;
    TkxPDFObjectPtr Clone() const override;
    // Text without its first and last character; "" for a Text of 0 or 1 bytes.
    std::string GetContent() const;
    // The bytes the string stands for: a hexadecimal string's digit pairs
    // decoded, a literal string's content. Two strings of the same bytes
    // written either way (as other writers choose) compare equal here.
    std::string GetBytes() const;
    // The content as wide text: a hex string through HexTextToWide (UTF-16BE
    // after "FEFF", else ANSI bytes), a literal string widened from ANSI.
    std::u16string GetWideText() const;

    std::string Text;
    bool IsHex;
};

class TkxPDFNameObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkName;
    // Text includes the leading "/": "/Type".
    explicit TkxPDFNameObject(std::string text) : TkxPDFObject(pkName), Text(std::move(text)) {}
    ~TkxPDFNameObject() override;
    TkxPDFObjectPtr Clone() const override;
    // Text without its first character ("/Type" gives "Type").
    std::string GetBareName() const;

    std::string Text;
};

class TkxPDFNullObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkNull;
    TkxPDFNullObject() : TkxPDFObject(pkNull) {}
    ~TkxPDFNullObject() override;
    TkxPDFObjectPtr Clone() const override;
};

// ---------------------------------------------------------------------------
// Containers

class TkxPDFArrayObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkArray;
    TkxPDFArrayObject() : TkxPDFObject(pkArray) {}
    ~TkxPDFArrayObject() override;
    TkxPDFObjectPtr Clone() const override;

    // Appends; answers the new item's index. The array owns Obj.
    int32_t Add(TkxPDFObjectPtr Obj);
    int32_t AddInteger(int32_t Value);
    // Inserts before the item at Index (0..count); the array owns Obj.
    // A bad index raises rtl::EListError "List index out of bounds (%d)".
    void Insert(int32_t Index, TkxPDFObjectPtr Obj);
    // Removes and frees the item at Index; a bad index raises rtl::EListError.
    void Delete(int32_t Index);
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    // The item at Index, lent; nil for an index outside 0..count-1.
    TkxPDFObject* GetItem(int32_t Index) const;
    // Stores Obj at Index without freeing the item that stood there: that one
    // is answered, and the caller owns it. A bad index raises rtl::EListError
    // and changes nothing (Obj is then freed).
    [[nodiscard]] TkxPDFObjectPtr SetItem(int32_t Index, TkxPDFObjectPtr Obj);

private:
    std::vector<TkxPDFObjectPtr> FItems;
};

class TkxPDFDictObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkDictionary;
    TkxPDFDictObject() : TkxPDFObject(pkDictionary) {}
    ~TkxPDFDictObject() override;
    // Appends clones of every key and value in order: duplicate keys stay.
    TkxPDFObjectPtr Clone() const override;

    // Keys are name texts with their "/" ("/Type"), compared byte for byte and
    // case-sensitive. Entries keep the order in which they were added; the
    // same key may stand twice, and every lookup finds the first.

    // Appends the pair without looking for an existing key. Owns both.
    void Add(std::unique_ptr<TkxPDFNameObject> KeyName, TkxPDFObjectPtr Value);
    // Add with a new name object made from Key.
    void AddValue(std::string_view Key, TkxPDFObjectPtr Value);
    // Appends Key with a new name object; an empty NameText adds nothing.
    void AddName(std::string_view Key, std::string_view NameText);
    void AddInteger(std::string_view Key, int32_t Value);
    void AddReal(std::string_view Key, double Value);
    void AddInt64(std::string_view Key, int64_t Value);

    int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
    // Index of the first entry with that key, -1 when none.
    int32_t IndexOfKey(std::string_view Key) const;
    // Value of the first entry with that key (lent); nil when none.
    TkxPDFObject* FindValue(std::string_view Key) const;
    // Key name object / value at an entry index (lent). A bad index raises
    // rtl::EListError "List index out of bounds (%d)".
    TkxPDFNameObject* GetKey(int32_t Index) const;
    TkxPDFObject* GetValue(int32_t Index) const;

    // Existing key: its first entry's value is freed and replaced in place
    // (position and key object kept). Missing key: appended as by AddValue.
    void SetValue(std::string_view Key, TkxPDFObjectPtr Value);
    void SetValueByName(const TkxPDFNameObject& KeyName, TkxPDFObjectPtr Value);
    // SetValue with a new name (an empty NameText is stored too), Boolean or
    // integer object.
    void SetName(std::string_view Key, std::string_view NameText);
    void SetBoolean(std::string_view Key, bool Value);
    void SetInteger(std::string_view Key, int32_t Value);
    // Stores Value at an entry index without freeing the old value, which is
    // answered to the caller. An index not below the count raises
    // EInvalidIndex "Index Out Of Bounds!", a negative one rtl::EListError;
    // the dictionary is then unchanged (Value is freed).
    [[nodiscard]] TkxPDFObjectPtr PutValue(int32_t Index, TkxPDFObjectPtr Value);

    // Removes the entry, freeing key and value; a bad index raises rtl::EListError.
    void Delete(int32_t Index);
    // Remove the first entry with that key (key and value freed); a missing key
    // does nothing. The two do the same.
    void RemoveKey(std::string_view Key);
    void DeleteKey(std::string_view Key);
    // SetValueByName for every entry of Source in order, with a clone of its
    // value: the last of several equal keys in Source wins. Nil does nothing.
    void Merge(const TkxPDFDictObject* Source);

private:
    struct TEntry {
        std::unique_ptr<TkxPDFNameObject> Key;
        TkxPDFObjectPtr Value;
    };
    void CheckIndex(int32_t Index) const;
    std::vector<TEntry> FEntries;
};

class TkxPDFStreamObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkStream;
    // Owns Dict and Data. A nil Dict is replaced by an empty dictionary, so
    // Dict is always present; Data is nil until the stream's bytes are
    // attached.
    explicit TkxPDFStreamObject(std::unique_ptr<TkxPDFDictObject> dict,
                                std::unique_ptr<rtl::TMemoryStream> data = nullptr);
    static std::unique_ptr<TkxPDFStreamObject> CreateWithData(std::unique_ptr<TkxPDFDictObject> dict,
                                                              std::unique_ptr<rtl::TMemoryStream> data) {
        return std::make_unique<TkxPDFStreamObject>(std::move(dict), std::move(data));
    }
    ~TkxPDFStreamObject() override;
    // A clone of Dict and a new memory stream with a copy of every byte of
    // Data (read from position 0; both data streams stand at their end
    // afterwards). Nil Data stays nil.
    TkxPDFObjectPtr Clone() const override;

    std::unique_ptr<TkxPDFDictObject> Dict;
    std::unique_ptr<rtl::TMemoryStream> Data;
};

// ---------------------------------------------------------------------------
// References and indirect objects

class TkxPDFIndirectReference : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkReference;
    TkxPDFIndirectReference(int32_t documentNumber, int32_t objectNumber, uint16_t generation)
        : TkxPDFObject(pkReference),
          DocumentNumber(documentNumber),
          ObjectNumber(objectNumber),
          Generation(generation) {}
    ~TkxPDFIndirectReference() override;
    TkxPDFObjectPtr Clone() const override;

    int32_t DocumentNumber;
    int32_t ObjectNumber;
    uint16_t Generation;
};

class TkxPDFIndirectObject : public TkxPDFObject {
public:
    static constexpr uint8_t ClassKind = pkIndirectObject;
    // UseCount and OutputNumber start at 0. Owns Value (may be nil).
    TkxPDFIndirectObject(int32_t documentNumber, int32_t objectNumber, uint16_t generation,
                         TkxPDFObjectPtr value);
    // As the constructor, then AddUse once when Used is set.
    static std::unique_ptr<TkxPDFIndirectObject> CreateCounted(int32_t documentNumber, int32_t objectNumber,
                                                               uint16_t generation, bool used,
                                                               TkxPDFObjectPtr value);
    ~TkxPDFIndirectObject() override;
    // Same numbers, clone of Value, OutputNumber and UseCount copied.
    TkxPDFObjectPtr Clone() const override;

    // Counts one more use; the writer writes only objects counted at least once.
    void AddUse() { ++UseCount; }

    int32_t DocumentNumber;
    int32_t ObjectNumber;
    uint16_t Generation;
    // Object number in the file being written (0 until the writer numbers it).
    int32_t OutputNumber = 0;
    int32_t UseCount = 0;
    TkxPDFObjectPtr Value;

protected:
    // For subclasses (the outline item) that clone themselves: copies the
    // numbers, counts and a clone of Value into Target.
    void CopyInto(TkxPDFIndirectObject& Target) const;
};

}  // namespace kx
