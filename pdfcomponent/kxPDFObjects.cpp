/*
 * Implements the object model: kind names for messages, the text form of scalars, deep copies, and
 * the list-like editing of arrays and dictionaries. Clone recurses through containers member by
 * member and copies nil members as nil. Because containers hold their members as unique_ptr, a
 * member that is removed is freed, and one that is replaced is either freed or handed back to the
 * caller. Number text comes from std::to_chars, so the locale never affects it. A bad index in
 * Insert, Delete, SetItem, GetKey or GetValue raises EListError through one shared helper.
 */
#include "pdfcomponent/kxPDFObjects.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "pdfcomponent/kxPDFConsts.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

// Shared by the array's Insert, Delete and SetItem and by the dictionary's CheckIndex. Being
// [[noreturn]], it lets those callers go on as if the index were valid.
[[noreturn]] void ListIndexError(int32_t Index) {
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
}

// The widest 64-bit value, sign included, takes 20 characters, so 32 bytes always suffice and
// Result.ptr marks the end of the digits.
template <class T>
std::string IntegerText(T Value) {
    char Buffer[32];
    auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    return std::string(Buffer, Result.ptr);
}

// Fixed-point text with exactly ten decimals of a value rounded to ten
// significant digits, or to ten decimals where that is coarser. Built from the
// digits that std::to_chars gives, so the locale never takes part and no
// exponent reaches the output: PDF number syntax has none.
std::string RealText(double Value) {
    constexpr int kDecimals = 10;
    constexpr int kSignificant = 10;
    // Infinity or NaN becomes 0, which yields the digits "0.000000000e+00" and finally
    // "0.0000000000".
    if (!std::isfinite(Value)) Value = 0;
    char Buffer[400];
    // d.ddddddddde[+-]xx: the ten significant digits and the decimal exponent.
    auto Sci = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::scientific,
                             kSignificant - 1);
    std::string_view Text(Buffer, Sci.ptr - Buffer);
    bool Negative = !Text.empty() && Text.front() == '-';
    if (Negative) Text.remove_prefix(1);
    // Scientific output always holds an 'e'. The exponent after it is read as an int:
    // "1.500000000e+00" gives 0 and "1.234500000e-03" gives -3.
    size_t E = Text.find('e');
    int Exponent = std::atoi(std::string(Text.substr(E + 1)).c_str());
    std::string Result;
    // An exponent of -2 or below means the magnitude is under 0.1, where ten decimals hold fewer
    // than ten significant digits. Fixed formatting then rounds at the tenth decimal:
    // 0.0123456789012 gives "0.0123456789".
    if (Exponent < -1) {
        // Ten decimals keep fewer than ten significant digits: round there.
        auto Fixed = std::to_chars(Buffer, Buffer + sizeof(Buffer), std::fabs(Value), std::chars_format::fixed,
                                   kDecimals);
        Result.assign(Buffer, Fixed.ptr);
    } else {
        // The ten significant digits with the point removed: "1.500000000e+00" gives "1500000000".
        std::string Digits;
        Digits.reserve(kSignificant);
        for (char C : Text.substr(0, E))
            if (C != '.') Digits += C;
        // The integer part takes Exponent + 1 digits. For 1.5 that is "1" + "." + "500000000". For
        // 1.23456789e12 the ten digits are padded with three zeros to "1234567890000", and the
        // fraction is empty.
        if (Exponent >= 0) {
            size_t IntegerDigits = size_t(Exponent) + 1;
            if (Digits.size() < IntegerDigits) Digits.append(IntegerDigits - Digits.size(), '0');
            Result = Digits.substr(0, IntegerDigits);
            Result += '.';
            Result += Digits.substr(IntegerDigits);
        } else {
            // Exponent -1, a magnitude from 0.1 up to 1: the ten digits become the ten decimals,
            // so 0.15 gives "0.1500000000".
            Result = "0." + Digits;
        }
        size_t Point = Result.find('.');
        size_t Have = Result.size() - Point - 1;
        // Pads the fraction to exactly ten digits: "1.500000000" gains one zero and
        // "1234567890000." gains ten.
        if (Have < size_t(kDecimals)) Result.append(size_t(kDecimals) - Have, '0');
    }
    // A value that rounds to zero is written without a sign.
    bool AllZero = Result.find_first_not_of("0.") == std::string::npos;
    // For example, -1e-12 formats as "0.0000000000" and keeps no "-", while -1.5 gives
    // "-1.5000000000".
    if (Negative && !AllZero) Result.insert(Result.begin(), '-');
    return Result;
}

}  // namespace

EkxInvalidCast::EkxInvalidCast() : rtl::EConvertError("Invalid class typecast") {}

// ---------------------------------------------------------------------------

TkxPDFObject::~TkxPDFObject() = default;

std::string TkxPDFObject::GetTypeName() const {
    // The name table has no entry for 64-bit integers; they get a name of the
    // same pattern so that messages stay readable.
    if (Kind == pkInt64) return "Int64 Object";
    // PDFObjectTypeNames has no Int64 row, so the kinds after pkInt64 move down one row: pkReal
    // (3) reads row 2 and pkIndirectObject (11) reads row 10.
    int Index = Kind < pkInt64 ? Kind : Kind - 1;
    return std::string(PDFObjectTypeNames[size_t(Index)]);
}

// ---------------------------------------------------------------------------

TkxPDFBooleanObject::~TkxPDFBooleanObject() = default;
TkxPDFObjectPtr TkxPDFBooleanObject::Clone() const { return std::make_unique<TkxPDFBooleanObject>(Value); }
std::string TkxPDFBooleanObject::GetText() const { return Value ? "true" : "false"; }

TkxPDFIntegerObject::~TkxPDFIntegerObject() = default;
TkxPDFObjectPtr TkxPDFIntegerObject::Clone() const { return std::make_unique<TkxPDFIntegerObject>(Value); }
std::string TkxPDFIntegerObject::GetText() const { return IntegerText(Value); }

TkxPDFInt64Object::~TkxPDFInt64Object() = default;
TkxPDFObjectPtr TkxPDFInt64Object::Clone() const { return std::make_unique<TkxPDFInt64Object>(Value); }
std::string TkxPDFInt64Object::GetText() const { return IntegerText(Value); }

TkxPDFRealObject::~TkxPDFRealObject() = default;
TkxPDFObjectPtr TkxPDFRealObject::Clone() const { return std::make_unique<TkxPDFRealObject>(Value); }
std::string TkxPDFRealObject::GetText() const { return RealText(Value); }

TkxPDFStringObject::~TkxPDFStringObject() = default;
TkxPDFObjectPtr TkxPDFStringObject::Clone() const { return std::make_unique<TkxPDFStringObject>(Text, IsHex); }

std::string TkxPDFStringObject::GetContent() const {
    // Strips the two delimiters. A Text of 0 or 1 bytes has no content.
    if (Text.size() < 2) return std::string();
    return Text.substr(1, Text.size() - 2);
}

std::string TkxPDFStringObject::GetBytes() const {
    // A Text that starts with '<' decodes as hex even when IsHex is unset.
    const bool Hex = IsHex || (!Text.empty() && Text.front() == '<');
    return Hex ? HexTextToString(GetContent()) : GetContent();
}

std::u16string TkxPDFStringObject::GetWideText() const {
    // Here only the IsHex flag selects hex decoding. A Text starting with '<' but without the flag
    // is widened as ANSI, delimiters excluded.
    if (IsHex) return HexTextToWide(GetContent());
    return kernel::AnsiToWide(GetContent());
}

TkxPDFNameObject::~TkxPDFNameObject() = default;
TkxPDFObjectPtr TkxPDFNameObject::Clone() const { return std::make_unique<TkxPDFNameObject>(Text); }
// Drops the first character whatever it is; an empty Text gives "".
std::string TkxPDFNameObject::GetBareName() const { return Text.empty() ? std::string() : Text.substr(1); }

TkxPDFNullObject::~TkxPDFNullObject() = default;
TkxPDFObjectPtr TkxPDFNullObject::Clone() const { return std::make_unique<TkxPDFNullObject>(); }

// ---------------------------------------------------------------------------
// Arrays

TkxPDFArrayObject::~TkxPDFArrayObject() = default;

// Reserves the full size first, then clones each item in order. Nil items stay nil, so the copy's
// indexes match the source's.
TkxPDFObjectPtr TkxPDFArrayObject::Clone() const {
    auto Copy = std::make_unique<TkxPDFArrayObject>();
    Copy->FItems.reserve(FItems.size());
    for (const auto& Item : FItems) Copy->FItems.push_back(Item ? Item->Clone() : nullptr);
    return Copy;
}

int32_t TkxPDFArrayObject::Add(TkxPDFObjectPtr Obj) {
    FItems.push_back(std::move(Obj));
    // The index of the item just appended, which is the new count minus one.
    return GetCount() - 1;
}

int32_t TkxPDFArrayObject::AddInteger(int32_t Value) { return Add(std::make_unique<TkxPDFIntegerObject>(Value)); }

void TkxPDFArrayObject::Insert(int32_t Index, TkxPDFObjectPtr Obj) {
    // Index may equal the count, which appends. Only values outside 0..count raise.
    if (Index < 0 || Index > GetCount()) ListIndexError(Index);
    FItems.insert(FItems.begin() + Index, std::move(Obj));
}

void TkxPDFArrayObject::Delete(int32_t Index) {
    if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
    // Take the item out before freeing it, so that the array is consistent
    // while the item's destructor runs.
    TkxPDFObjectPtr Removed = std::move(FItems[size_t(Index)]);
    FItems.erase(FItems.begin() + Index);
}

TkxPDFObject* TkxPDFArrayObject::GetItem(int32_t Index) const {
    // Unlike Delete and SetItem, an index out of range answers nil here instead of raising.
    if (Index < 0 || Index >= GetCount()) return nullptr;
    return FItems[size_t(Index)].get();
}

TkxPDFObjectPtr TkxPDFArrayObject::SetItem(int32_t Index, TkxPDFObjectPtr Obj) {
    if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
    // After the swap, Obj holds the old item and is returned to the caller. On a bad index the
    // throw comes before the swap, so the array is untouched and Obj is freed during unwinding.
    FItems[size_t(Index)].swap(Obj);
    return Obj;
}

// ---------------------------------------------------------------------------
// Dictionaries

TkxPDFDictObject::~TkxPDFDictObject() = default;

// Uses Add rather than SetValue, so duplicate keys and entry order survive the copy. A nil key
// clones to a nil key.
TkxPDFObjectPtr TkxPDFDictObject::Clone() const {
    auto Copy = std::make_unique<TkxPDFDictObject>();
    Copy->FEntries.reserve(FEntries.size());
    for (const auto& Entry : FEntries)
        Copy->Add(kxClone(Entry.Key.get()), Entry.Value ? Entry.Value->Clone() : nullptr);
    return Copy;
}

void TkxPDFDictObject::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
}

void TkxPDFDictObject::Add(std::unique_ptr<TkxPDFNameObject> KeyName, TkxPDFObjectPtr Value) {
    // No check for a nil key or an existing key: the pair is always appended.
    FEntries.push_back(TEntry{std::move(KeyName), std::move(Value)});
}

void TkxPDFDictObject::AddValue(std::string_view Key, TkxPDFObjectPtr Value) {
    Add(std::make_unique<TkxPDFNameObject>(std::string(Key)), std::move(Value));
}

void TkxPDFDictObject::AddName(std::string_view Key, std::string_view NameText) {
    // An empty NameText is dropped here. SetName, by contrast, stores it.
    if (NameText.empty()) return;
    AddValue(Key, std::make_unique<TkxPDFNameObject>(std::string(NameText)));
}

void TkxPDFDictObject::AddInteger(std::string_view Key, int32_t Value) {
    AddValue(Key, std::make_unique<TkxPDFIntegerObject>(Value));
}

void TkxPDFDictObject::AddReal(std::string_view Key, double Value) {
    AddValue(Key, std::make_unique<TkxPDFRealObject>(Value));
}

void TkxPDFDictObject::AddInt64(std::string_view Key, int64_t Value) {
    AddValue(Key, std::make_unique<TkxPDFInt64Object>(Value));
}

int32_t TkxPDFDictObject::IndexOfKey(std::string_view Key) const {
    // A linear scan from the front. Entries with a nil key never match, and the first of several
    // equal keys wins.
    for (size_t I = 0; I < FEntries.size(); ++I)
        if (FEntries[I].Key && FEntries[I].Key->Text == Key) return static_cast<int32_t>(I);
    return -1;
}

TkxPDFObject* TkxPDFDictObject::FindValue(std::string_view Key) const {
    int32_t Index = IndexOfKey(Key);
    return Index < 0 ? nullptr : FEntries[size_t(Index)].Value.get();
}

TkxPDFNameObject* TkxPDFDictObject::GetKey(int32_t Index) const {
    CheckIndex(Index);
    return FEntries[size_t(Index)].Key.get();
}

TkxPDFObject* TkxPDFDictObject::GetValue(int32_t Index) const {
    CheckIndex(Index);
    return FEntries[size_t(Index)].Value.get();
}

void TkxPDFDictObject::SetValue(std::string_view Key, TkxPDFObjectPtr Value) {
    int32_t Index = IndexOfKey(Key);
    // Missing key: the entry is appended, so SetValue never fails for want of a key.
    if (Index < 0) {
        AddValue(Key, std::move(Value));
        return;
    }
    // The old value is freed when Value (now holding it) goes out of scope.
    FEntries[size_t(Index)].Value.swap(Value);
}

void TkxPDFDictObject::SetValueByName(const TkxPDFNameObject& KeyName, TkxPDFObjectPtr Value) {
    SetValue(KeyName.Text, std::move(Value));
}

void TkxPDFDictObject::SetName(std::string_view Key, std::string_view NameText) {
    SetValue(Key, std::make_unique<TkxPDFNameObject>(std::string(NameText)));
}

void TkxPDFDictObject::SetBoolean(std::string_view Key, bool Value) {
    SetValue(Key, std::make_unique<TkxPDFBooleanObject>(Value));
}

void TkxPDFDictObject::SetInteger(std::string_view Key, int32_t Value) {
    SetValue(Key, std::make_unique<TkxPDFIntegerObject>(Value));
}

TkxPDFObjectPtr TkxPDFDictObject::PutValue(int32_t Index, TkxPDFObjectPtr Value) {
    // This check raises EInvalidIndex for any index at or above the count. CheckIndex after it can
    // then only reject negative indexes, with EListError.
    if (Index >= GetCount()) throw EInvalidIndex("Index Out Of Bounds!");
    CheckIndex(Index);
    // The old value moves into Value and is handed back unfreed.
    FEntries[size_t(Index)].Value.swap(Value);
    return Value;
}

void TkxPDFDictObject::Delete(int32_t Index) {
    CheckIndex(Index);
    // Moved out before the erase, for the same reason as the array's Delete: key and value are
    // freed only after the vector is consistent again.
    TEntry Removed = std::move(FEntries[size_t(Index)]);
    FEntries.erase(FEntries.begin() + Index);
}

void TkxPDFDictObject::RemoveKey(std::string_view Key) {
    int32_t Index = IndexOfKey(Key);
    // A missing key does nothing, so removing a key twice is harmless.
    if (Index >= 0) Delete(Index);
}

void TkxPDFDictObject::DeleteKey(std::string_view Key) { RemoveKey(Key); }

void TkxPDFDictObject::Merge(const TkxPDFDictObject* Source) {
    if (!Source) return;
    // Indexes, not iterators: merging a dictionary into itself replaces values
    // in place and never changes the entry count.
    for (int32_t I = 0; I < Source->GetCount(); ++I) {
        const TEntry& Entry = Source->FEntries[size_t(I)];
        TkxPDFObjectPtr Copy = Entry.Value ? Entry.Value->Clone() : nullptr;
        // A nil key in Source becomes the empty key. IndexOfKey skips nil keys, so this matches
        // only a key whose Text is empty, and is appended otherwise.
        std::string Key = Entry.Key ? Entry.Key->Text : std::string();
        SetValue(Key, std::move(Copy));
    }
}

// ---------------------------------------------------------------------------
// Streams

TkxPDFStreamObject::TkxPDFStreamObject(std::unique_ptr<TkxPDFDictObject> dict,
                                       std::unique_ptr<rtl::TMemoryStream> data)
    : TkxPDFObject(pkStream), Dict(std::move(dict)), Data(std::move(data)) {
    // This guarantees Dict is never nil, so every other method can use Dict without a check.
    if (!Dict) Dict = std::make_unique<TkxPDFDictObject>();
}

TkxPDFStreamObject::~TkxPDFStreamObject() = default;

TkxPDFObjectPtr TkxPDFStreamObject::Clone() const {
    std::unique_ptr<rtl::TMemoryStream> DataCopy;
    if (Data) {
        DataCopy = std::make_unique<rtl::TMemoryStream>();
        // Reading the source rewinds it and leaves it at its end, so even this const Clone moves
        // the source's position. A caller reading Data must set its position again afterwards.
        Data->SetPosition(0);
        int64_t Size = Data->GetSize();
        // Sized first so that ReadBuffer can fill the copy's memory directly. The copy then stands
        // at its end, like the source.
        DataCopy->SetSize(Size);
        if (Size > 0) Data->ReadBuffer(DataCopy->Memory(), Size);
        DataCopy->SetPosition(Size);
    }
    return std::make_unique<TkxPDFStreamObject>(kxClone(Dict.get()), std::move(DataCopy));
}

// ---------------------------------------------------------------------------
// References and indirect objects

TkxPDFIndirectReference::~TkxPDFIndirectReference() = default;

TkxPDFObjectPtr TkxPDFIndirectReference::Clone() const {
    // A reference is just its three numbers, so the copy shares nothing.
    return std::make_unique<TkxPDFIndirectReference>(DocumentNumber, ObjectNumber, Generation);
}

TkxPDFIndirectObject::TkxPDFIndirectObject(int32_t documentNumber, int32_t objectNumber, uint16_t generation,
                                           TkxPDFObjectPtr value)
    : TkxPDFObject(pkIndirectObject),
      DocumentNumber(documentNumber),
      ObjectNumber(objectNumber),
      Generation(generation),
      Value(std::move(value)) {}

std::unique_ptr<TkxPDFIndirectObject> TkxPDFIndirectObject::CreateCounted(int32_t documentNumber,
                                                                          int32_t objectNumber, uint16_t generation,
                                                                          bool used, TkxPDFObjectPtr value) {
    auto Obj = std::make_unique<TkxPDFIndirectObject>(documentNumber, objectNumber, generation, std::move(value));
    // AddUse runs at most once, so a new object has a UseCount of 0 or 1.
    if (used) Obj->AddUse();
    return Obj;
}

TkxPDFIndirectObject::~TkxPDFIndirectObject() = default;

void TkxPDFIndirectObject::CopyInto(TkxPDFIndirectObject& Target) const {
    Target.DocumentNumber = DocumentNumber;
    Target.ObjectNumber = ObjectNumber;
    Target.Generation = Generation;
    Target.OutputNumber = OutputNumber;
    Target.UseCount = UseCount;
    // Replaces, and so frees, any value Target held before. Because UseCount and OutputNumber are
    // copied, the writer treats the copy like its source.
    Target.Value = Value ? Value->Clone() : nullptr;
}

TkxPDFObjectPtr TkxPDFIndirectObject::Clone() const {
    // Built with a nil value so that CopyInto alone sets the numbers, the counts and the value
    // clone.
    auto Copy = std::make_unique<TkxPDFIndirectObject>(DocumentNumber, ObjectNumber, Generation, nullptr);
    CopyInto(*Copy);
    return Copy;
}

}  // namespace kx
