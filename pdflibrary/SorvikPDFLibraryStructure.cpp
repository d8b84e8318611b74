#include "pdflibrary/SorvikPDFLibraryStructure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

namespace {

// Dictionaries from this many entries on keep a key index.
constexpr size_t kDictionaryIndexThreshold = 16;

// Every common key name in square brackets; a text is common when "[" + text
// + "]" occurs here. "Goto" is spelt with a lower-case "t" on purpose: that is
// the key text the library has always shared.
const std::string& CommonNameText() {
    static const std::string Text =
        "[MediaBox][Length][CropBox][Type][Subtype][Name][Pages][Page][Parent][Font][Contents]"
        "[BaseFont][PDF][Text][ImageB][ImageC][ImageI][Resources][ProcSet][ExtGState][Type1]"
        "[TrueType][WinAnsiEncoding][Filter][FlateDecode][Annot][URI][Goto][XYZ][xLNB][VelqoPDF]";
    return Text;
}

const char kHexDigits[] = "0123456789ABCDEF";

int32_t WrapAdd(int32_t A, int32_t B) {
    return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

double RoundHalfEven(double Value) {
    double Rounded = std::round(Value);
    if (std::fabs(Value - std::trunc(Value)) == 0.5) Rounded = 2.0 * std::round(Value / 2.0);
    return Rounded;
}

void AppendInt(std::string& Text, int32_t Value) { Text += std::to_string(Value); }

}  // namespace

// Counts one level of a walk over nested objects and stops a walk that goes
// deeper than any tree the library builds (only a cycle gets there).
class TPDFWalkGuard {
public:
    explicit TPDFWalkGuard(const TPDFStructure* Owner) : FOwner(Owner) {
        if (!FOwner) return;
        if (FOwner->FWalkDepth >= kMaxObjectDepth) throw EPDFObjectError("PDF objects are nested too deeply");
        ++FOwner->FWalkDepth;
    }
    ~TPDFWalkGuard() {
        if (FOwner) --FOwner->FWalkDepth;
    }
    TPDFWalkGuard(const TPDFWalkGuard&) = delete;
    TPDFWalkGuard& operator=(const TPDFWalkGuard&) = delete;

private:
    const TPDFStructure* FOwner;
};

// ===========================================================================
// TPDFObject

TPDFObject::TPDFObject(TPDFStructure* Owner) : FOwner(Owner) {}

TPDFObject::~TPDFObject() = default;

bool TPDFObject::IsChanged() const { return FChanged; }

void TPDFObject::WriteToString(std::string& Text) const { WriteAt(Text, 0); }

void TPDFObject::Release() {
    if (FOwner) FOwner->DeleteObject(this);
}

void TPDFObject::Renumber(int32_t) {}

bool TPDFObject::References(const TPDFObject*) const { return false; }

void TPDFObject::SetIndirect(int32_t ObjectNumber, int32_t Generation) {
    FObjectNumber = ObjectNumber;
    FGeneration = Generation;
    FIndirect = true;
}

void TPDFObject::WriteMember(const TPDFObject* Member, std::string& Text, int32_t Depth) {
    if (Depth > kMaxObjectDepth) throw EPDFObjectError("PDF objects are nested too deeply to be written");
    Member->WriteAt(Text, Depth);
}

void TPDFObject::Hold(TPDFObject* Member) {
    if (Member) ++Member->FHolds;
}

void TPDFObject::Unhold(TPDFObject* Member) {
    if (Member && Member->FHolds > 0) --Member->FHolds;
}

// ===========================================================================
// Simple objects

void TPDFNull::WriteAt(std::string& Text, int32_t) const { Text += "null"; }

void TPDFBoolean::WriteAt(std::string& Text, int32_t) const { Text += FValue ? "true" : "false"; }

int32_t TPDFNumeric::GetInteger() const {
    double Rounded = RoundHalfEven(FValue);
    if (!(Rounded >= -9223372036854775808.0 && Rounded < 9223372036854775808.0)) return 0;
    int64_t Whole = static_cast<int64_t>(Rounded);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Whole)));
}

void TPDFNumeric::SetValue(double Value) {
    FValue = Value;
    FReadFromText = false;
    FChanged = true;
}

void TPDFNumeric::WriteAt(std::string& Text, int32_t) const {
    // Magnitudes from 2^63 on (and infinities read from "1E999") are beyond
    // any reader's range: they keep the program's saturated form.
    if (FReadFromText && std::fabs(FValue) < 9223372036854775808.0) {
        // The shortest plain decimal (no exponent: PDF has none) that reads
        // back to the same double; for numbers with up to the structure's
        // decimals this is the same text the program would write.
        if (FValue == 0) {
            Text += '0';
            return;
        }
        char Buffer[400];  // the longest fixed form of a double is about 330 characters
        auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, FValue, std::chars_format::fixed);
        if (Result.ec == std::errc()) {
            Text.append(Buffer, Result.ptr);
            return;
        }
    }
    Text += RealToPDFNumber(FValue, FOwner ? FOwner->GetDecimals() : 4);
}

void TPDFName::SetValue(const std::string& Value) {
    bool Pooled = FOwner && FOwner->Contains(this);
    if (Pooled) FOwner->NameRemoved(this);
    FValue = Value;
    if (Pooled) FOwner->NameAdded(this);
    if (FOwner) ++FOwner->FNameEpoch;
    FChanged = true;
}

void TPDFName::WriteAt(std::string& Text, int32_t) const {
    Text += '/';
    for (char C : FValue) {
        unsigned char B = static_cast<unsigned char>(C);
        bool Escape = B <= 0x20 || B >= 0x7F;
        switch (C) {
            case '#': case '%': case '(': case ')': case '/': case '<': case '>':
            case '[': case ']': case '{': case '}':
                Escape = true;
                break;
            default:
                break;
        }
        if (Escape) {
            Text += '#';
            Text += kHexDigits[B >> 4];
            Text += kHexDigits[B & 15];
        } else {
            Text += C;
        }
    }
}

void TPDFString::SetValue(const std::string& Value) {
    FValue = Value;
    FChanged = true;
}

void TPDFString::WriteAt(std::string& Text, int32_t) const {
    if (FWriteMode == smHexadecimal) {
        Text += '<';
        for (char C : FValue) {
            unsigned char B = static_cast<unsigned char>(C);
            Text += kHexDigits[B >> 4];
            Text += kHexDigits[B & 15];
        }
        Text += '>';
        return;
    }
    Text += '(';
    for (char C : FValue) {
        switch (C) {
            case '\b': Text += "\\b"; break;
            case '\t': Text += "\\t"; break;
            case '\n': Text += "\\n"; break;
            case '\f': Text += "\\f"; break;
            case '\r': Text += "\\r"; break;
            case '(': Text += "\\("; break;
            case ')': Text += "\\)"; break;
            case '\\': Text += "\\\\"; break;
            default: Text += C; break;
        }
    }
    Text += ')';
}

void TPDFIndRef::SetReference(int32_t ObjectNumber, int32_t Generation) {
    FRefObjectNumber = ObjectNumber;
    FRefGeneration = Generation;
}

void TPDFIndRef::Renumber(int32_t Delta) { FRefObjectNumber = WrapAdd(FRefObjectNumber, Delta); }

TPDFObject* TPDFIndRef::Resolve() {
    if (!FOwner || !FOwner->OnResolveReference) return nullptr;
    TPDFObject* Result = nullptr;
    FOwner->OnResolveReference(this, FRefObjectNumber, FRefGeneration, Result);
    return Result;
}

TPDFObject* ResolveReferenceChain(TPDFObject* Value) {
    for (int32_t hop = 0; hop < kMaxReferenceHops; ++hop) {
        auto* ref = dynamic_cast<TPDFIndRef*>(Value);
        if (ref == nullptr) return Value;
        Value = ref->Resolve();
    }
    return dynamic_cast<TPDFIndRef*>(Value) != nullptr ? nullptr : Value;
}

void TPDFIndRef::WriteAt(std::string& Text, int32_t) const {
    AppendInt(Text, FRefObjectNumber);
    Text += ' ';
    AppendInt(Text, FRefGeneration);
    Text += " R";
}

// ===========================================================================
// TPDFArray

bool TPDFArray::IsChanged() const {
    if (FChanged) return true;
    TPDFWalkGuard Guard(FOwner);
    for (TPDFObject* Item : FItems)
        if (Item && Item->IsChanged()) return true;
    return false;
}

TPDFObject* TPDFArray::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[size_t(Index)];
}

void TPDFArray::Add(TPDFObject* Obj) {
    FItems.push_back(Obj);
    Hold(Obj);
    if (FReserved > 0) --FReserved;
    FChanged = true;
}

void TPDFArray::SetItem(int32_t Index, TPDFObject* Obj) {
    if (Index < 0 || Index >= Count()) return;
    TPDFObject* Old = FItems[size_t(Index)];
    if (Old && FOwner) FOwner->DeleteObject(Old);  // refused: this array still holds it
    FItems[size_t(Index)] = Obj;
    Hold(Obj);
    Unhold(Old);
    FChanged = true;
}

void TPDFArray::RemoveItems(const std::unordered_set<const TPDFObject*>& Items) {
    if (Items.empty()) return;
    std::vector<TPDFObject*> Removed;
    auto Kept = std::remove_if(FItems.begin(), FItems.end(), [&](TPDFObject* Item) {
        if (Items.count(Item) == 0) return false;
        Removed.push_back(Item);
        return true;
    });
    if (Removed.empty()) return;
    FItems.erase(Kept, FItems.end());
    for (TPDFObject* Old : Removed) Unhold(Old);
    FChanged = true;
}

void TPDFArray::Reserve(int32_t N) {
    if (FReserved >= N) return;
    FReserved = N;
    // The count is a hint that may come from a file; memory follows the items.
    size_t Physical = std::min(size_t(N), kMaxArrayReserveHint);
    if (FItems.capacity() < FItems.size() + Physical) FItems.reserve(FItems.size() + Physical);
}

void TPDFArray::Release() {
    if (FOwner)
        for (TPDFObject* Item : std::vector<TPDFObject*>(FItems))
            if (Item) FOwner->DeleteObject(Item);
    FChanged = true;
    TPDFObject::Release();
}

void TPDFArray::Renumber(int32_t Delta) {
    TPDFWalkGuard Guard(FOwner);
    for (TPDFObject* Item : FItems)
        if (Item) Item->Renumber(Delta);
    if (!FItems.empty()) FChanged = true;
}

bool TPDFArray::References(const TPDFObject* Obj) const {
    if (!Obj) return false;
    return std::find(FItems.begin(), FItems.end(), Obj) != FItems.end();
}

void TPDFArray::DropMembers() {
    for (TPDFObject* Item : FItems) Unhold(Item);
    FItems.clear();
}

void TPDFArray::WriteAt(std::string& Text, int32_t Depth) const {
    size_t LastBreak = Text.size();
    Text += "[ ";
    for (TPDFObject* Item : FItems) {
        if (Item) WriteMember(Item, Text, Depth + 1);
        if (Text.back() != '\n') Text += ' ';
        if (Text.size() - LastBreak > 80) {
            Text += '\n';
            LastBreak = Text.size();
        }
    }
    Text += ']';
}

// ===========================================================================
// TPDFDictionary

bool TPDFDictionary::IsChanged() const {
    if (FChanged) return true;
    TPDFWalkGuard Guard(FOwner);
    for (const TPDFDictionaryEntry& Entry : FEntries)
        if (Entry.Value && Entry.Value->IsChanged()) return true;
    return false;
}

TPDFDictionaryEntry TPDFDictionary::GetEntry(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return {};
    return FEntries[size_t(Index)];
}

void TPDFDictionary::InvalidateIndex() const {
    FIndexValid = false;
    FIndex.clear();
}

int32_t TPDFDictionary::IndexOfKey(std::string_view Key) const {
    if (FEntries.size() < kDictionaryIndexThreshold) {
        for (size_t I = 0; I < FEntries.size(); ++I)
            if (FEntries[I].Key->GetValue() == Key) return static_cast<int32_t>(I);
        return -1;
    }
    uint64_t Epoch = FOwner ? FOwner->FNameEpoch : 0;
    if (!FIndexValid || FIndexEpoch != Epoch) {
        FIndex.clear();
        FIndex.reserve(FEntries.size());
        for (size_t I = 0; I < FEntries.size(); ++I)
            FIndex.emplace(FEntries[I].Key->GetValue(), static_cast<int32_t>(I));  // the first entry wins
        FIndexValid = true;
        FIndexEpoch = Epoch;
    }
    auto Found = FIndex.find(Key);
    return Found == FIndex.end() ? -1 : Found->second;
}

TPDFObject* TPDFDictionary::GetValue(std::string_view Key, bool Resolve) const {
    int32_t Index = IndexOfKey(Key);
    if (Index < 0) return nullptr;
    TPDFObject* Value = FEntries[size_t(Index)].Value;
    if (Resolve)
        if (auto* Ref = dynamic_cast<TPDFIndRef*>(Value)) return Ref->Resolve();
    return Value;
}

std::string TPDFDictionary::GetTypeName() const {
    if (auto* Name = dynamic_cast<TPDFName*>(GetValue("Type", false))) return Name->GetValue();
    return std::string();
}

int32_t TPDFDictionary::GetInteger(std::string_view Key, int32_t Default) const {
    if (auto* Number = dynamic_cast<TPDFNumeric*>(GetValue(Key, true))) return Number->GetInteger();
    return Default;
}

void TPDFDictionary::SetPair(TPDFName* Key, TPDFObject* Value) {
    if (!Key || !Value) return;
    int32_t Index = IndexOfKey(Key->GetValue());
    if (Index >= 0) {
        TPDFDictionaryEntry& Entry = FEntries[size_t(Index)];
        TPDFName* OldKey = Entry.Key;
        TPDFObject* OldValue = Entry.Value;
        Entry.Key = Key;
        Entry.Value = Value;
        Hold(Key);
        Hold(Value);
        Unhold(OldKey);
        Unhold(OldValue);
    } else {
        FEntries.push_back({Key, Value});
        Hold(Key);
        Hold(Value);
        if (FIndexValid) FIndex.emplace(Key->GetValue(), static_cast<int32_t>(FEntries.size() - 1));
    }
    FChanged = true;
}

void TPDFDictionary::SetValue(const std::string& Key, TPDFObject* Value) {
    if (Value && Value != this && FOwner) SetPair(FOwner->NewKeyName(Key), Value);
    FChanged = true;
}

void TPDFDictionary::RemoveAt(int32_t Index) {
    TPDFDictionaryEntry Entry = FEntries[size_t(Index)];
    FEntries.erase(FEntries.begin() + Index);
    Unhold(Entry.Key);
    Unhold(Entry.Value);
    InvalidateIndex();
}

void TPDFDictionary::RemoveKey(std::string_view Key) {
    int32_t Index = IndexOfKey(Key);
    if (Index < 0) return;
    RemoveAt(Index);
    FChanged = true;
}

void TPDFDictionary::DeleteKey(std::string_view Key) {
    std::string KeyText(Key);
    int32_t Index = IndexOfKey(KeyText);
    if (Index < 0) return;
    TPDFDictionaryEntry Entry = FEntries[size_t(Index)];
    if (dynamic_cast<TPDFDictionary*>(Entry.Value) || dynamic_cast<TPDFArray*>(Entry.Value)) Entry.Value->Release();
    if (FOwner && !TPDFStructure::IsCommonName(Entry.Key->GetValue())) FOwner->DeleteObject(Entry.Key);
    Index = IndexOfKey(KeyText);
    if (Index >= 0) RemoveAt(Index);
    FChanged = true;
}

void TPDFDictionary::DeleteAll() {
    if (FOwner) {
        std::vector<TPDFDictionaryEntry> Entries(FEntries);
        for (const TPDFDictionaryEntry& Entry : Entries) {
            FOwner->DeleteObject(Entry.Key);
            FOwner->DeleteObject(Entry.Value);
        }
    }
    DropMembers();
    FChanged = true;
}

void TPDFDictionary::Assign(const TPDFDictionary* Other) {
    FChanged = true;
    if (!Other) return;
    const TPDFDictionary* Source = Other;
    if (Other->FOwner != FOwner) {
        std::string Text;
        Other->WriteToString(Text);
        Source = FOwner ? dynamic_cast<TPDFDictionary*>(FOwner->ParseText(Text)) : nullptr;
        if (!Source) return;
    }
    std::vector<TPDFDictionaryEntry> Entries(Source->FEntries);
    for (const TPDFDictionaryEntry& Entry : Entries) {
        Hold(Entry.Key);
        Hold(Entry.Value);
    }
    DropMembers();
    FEntries = std::move(Entries);
    FChanged = true;
}

void TPDFDictionary::Release() {
    {
        TPDFWalkGuard Guard(FOwner);
        std::vector<TPDFDictionaryEntry> Entries(FEntries);
        for (const TPDFDictionaryEntry& Entry : Entries) {
            Entry.Key->Release();
            Entry.Value->Release();
        }
    }
    FChanged = true;
    TPDFObject::Release();
}

void TPDFDictionary::Renumber(int32_t Delta) {
    TPDFWalkGuard Guard(FOwner);
    for (const TPDFDictionaryEntry& Entry : FEntries) Entry.Value->Renumber(Delta);
    FChanged = true;
}

bool TPDFDictionary::References(const TPDFObject* Obj) const {
    if (!Obj) return false;
    for (const TPDFDictionaryEntry& Entry : FEntries)
        if (Entry.Key == Obj || Entry.Value == Obj) return true;
    return false;
}

void TPDFDictionary::DropMembers() {
    for (const TPDFDictionaryEntry& Entry : FEntries) {
        Unhold(Entry.Key);
        Unhold(Entry.Value);
    }
    FEntries.clear();
    InvalidateIndex();
}

void TPDFDictionary::WriteAt(std::string& Text, int32_t Depth) const {
    Text += "<<\n";
    for (const TPDFDictionaryEntry& Entry : FEntries) {
        WriteMember(Entry.Key, Text, Depth + 1);
        Text += ' ';
        WriteMember(Entry.Value, Text, Depth + 1);
        if (Text.back() != '\n') Text += '\n';
    }
    Text += ">>\n";
}

// ===========================================================================
// TPDFStream

TPDFStream::TPDFStream(TPDFStructure* Owner) : TPDFObject(Owner) {
    if (Owner) {
        FDictionary = Owner->NewDictionary();
        Hold(FDictionary);
    }
}

void TPDFStream::SetDictionary(TPDFDictionary* Dictionary) {
    FChanged = true;
    if (!Dictionary || Dictionary == FDictionary) return;
    TPDFDictionary* Old = FDictionary;
    FDictionary = Dictionary;
    Hold(Dictionary);
    Unhold(Old);
    if (Old && FOwner) FOwner->DeleteObject(Old);
}

void TPDFStream::SetRawData(const std::string& Data) { SetRawData(std::string(Data)); }

const std::string& TPDFStream::GetRawData() const {
    if (FViewData) {
        FData.assign(FViewData, FViewSize);
        FViewData = nullptr;
        FViewSize = 0;
    }
    return FData;
}

void TPDFStream::SetRawDataView(std::string_view Data) {
    SetRawData(std::string());
    FViewData = Data.data() ? Data.data() : "";
    FViewSize = Data.size();
    SetLengthEntry();
}

void TPDFStream::SetRawData(std::string&& Data) {
    FViewData = nullptr;
    FViewSize = 0;
    FData = std::move(Data);
    SetLengthEntry();
}

void TPDFStream::SetLengthEntry() {
    if (FDictionary) {
        double Length = static_cast<double>(GetRawSize());
        if (auto* Number = dynamic_cast<TPDFNumeric*>(FDictionary->GetValue("Length", false)))
            Number->SetValue(Length);
        else if (FOwner)
            FDictionary->SetValue("Length", FOwner->NewNumeric(Length));
    }
    FChanged = true;
}

void TPDFStream::Release() {
    TPDFStructure* Owner = FOwner;
    TPDFDictionary* Dictionary = FDictionary;
    if (Dictionary) Dictionary->Release();  // its own deletion waits: the stream still holds it
    TPDFObject::Release();                  // may free this stream
    if (Owner && Dictionary) Owner->DeleteObject(Dictionary);
}

void TPDFStream::Renumber(int32_t Delta) {
    if (FDictionary) FDictionary->Renumber(Delta);
    FChanged = true;
}

bool TPDFStream::References(const TPDFObject* Obj) const { return FDictionary && FDictionary->References(Obj); }

void TPDFStream::DropMembers() {
    Unhold(FDictionary);
    FDictionary = nullptr;
}

void TPDFStream::WriteAt(std::string& Text, int32_t Depth) const {
    // A stream's data can only follow "obj"; inside a container the text would
    // not be PDF.
    if (Depth > 0) throw EPDFObjectError("A stream can only be written as an indirect object");
    if (!FDictionary) throw EPDFObjectError("A stream without a dictionary cannot be written");
    FDictionary->WriteToString(Text);
    Text += "stream\n";
    if (FViewData)
        Text.append(FViewData, FViewSize);
    else
        Text += FData;
    Text += "\nendstream";
}

// ===========================================================================
// TPDFStructure

TPDFStructure::TPDFStructure() { Clear(); }

TPDFStructure::~TPDFStructure() {
    FClearing = true;
    for (TPDFObject* Obj : FSlots) {
        try {
            delete Obj;
        } catch (...) {
        }
    }
}

void TPDFStructure::Clear() {
    FClearing = true;
    std::vector<TPDFObject*> Slots;
    Slots.swap(FSlots);
    FCommonNames.clear();
    for (TPDFObject* Obj : Slots) {
        try {
            delete Obj;
        } catch (...) {
        }
    }
    FHoles = 0;
    FPoolLength = 0;
    FFreeSlots = 0;
    FDecimals = 4;
    FHighestParsedReference = 0;
    FReferencesPastInt32.clear();
    FParsedBytes = 0;
    FParseBudgetSpent = false;
    FNestingExceeded = false;
    FWalkDepth = 0;
    FClearing = false;
}

void TPDFStructure::ChargeParsedObject(size_t Payload) {
    FParsedBytes += kParsedObjectBytes + static_cast<int64_t>(std::min<size_t>(Payload, INT32_MAX));
    if (FParseBudget > 0 && FParsedBytes > FParseBudget) {
        FParseBudgetSpent = true;
        throw EPDFParseBudgetError("The document's objects need more memory than the document may take");
    }
}

bool TPDFStructure::IsCommonName(std::string_view Value) {
    std::string Needle;
    Needle.reserve(Value.size() + 2);
    Needle += '[';
    Needle.append(Value);
    Needle += ']';
    return CommonNameText().find(Needle) != std::string::npos;
}

bool TPDFStructure::Contains(const TPDFObject* Obj) const {
    if (!Obj || Obj->FOwner != this || Obj->FPoolIndex < 0) return false;
    size_t Index = size_t(Obj->FPoolIndex);
    return Index < FSlots.size() && FSlots[Index] == Obj;
}

void TPDFStructure::NameAdded(TPDFName* Name) {
    if (!IsCommonName(Name->FValue)) return;
    std::vector<TPDFName*>& Names = FCommonNames[Name->FValue];
    auto Position = std::upper_bound(Names.begin(), Names.end(), Name,
                                     [](const TPDFName* A, const TPDFName* B) { return A->FSequence < B->FSequence; });
    Names.insert(Position, Name);
}

void TPDFStructure::NameRemoved(TPDFName* Name) {
    auto Found = FCommonNames.find(Name->FValue);
    if (Found == FCommonNames.end()) return;
    std::vector<TPDFName*>& Names = Found->second;
    Names.erase(std::remove(Names.begin(), Names.end(), Name), Names.end());
    if (Names.empty()) FCommonNames.erase(Found);
}

void TPDFStructure::ReserveSlots(int32_t N) {
    if (FFreeSlots >= N) return;
    FPoolLength += N - FFreeSlots;
    FFreeSlots = N;
}

void TPDFStructure::AddObject(TPDFObject* Obj) {
    if (!Obj || Obj->FPoolIndex >= 0) return;
    // Everything that can fail happens before the pool takes the object, so a
    // failure leaves the caller owning it.
    if (FSlots.size() == FSlots.capacity()) FSlots.reserve(std::max<size_t>(1024, FSlots.capacity() * 2));
    Obj->FOwner = this;
    Obj->FSequence = FNextSequence++;
    if (auto* Name = dynamic_cast<TPDFName*>(Obj)) NameAdded(Name);
    if (FFreeSlots < 100) ReserveSlots(1000);
    Obj->FPoolIndex = static_cast<int64_t>(FSlots.size());
    FSlots.push_back(Obj);
    --FFreeSlots;
}

void TPDFStructure::FreeObject(TPDFObject* Obj) {
    if (!FClearing) Obj->DropMembers();
    delete Obj;
}

void TPDFStructure::CompactSlots() {
    size_t Target = 0;
    for (size_t I = 0; I < FSlots.size(); ++I) {
        TPDFObject* Obj = FSlots[I];
        if (!Obj) continue;
        Obj->FPoolIndex = static_cast<int64_t>(Target);
        FSlots[Target++] = Obj;
    }
    FSlots.resize(Target);
    FHoles = 0;
}

void TPDFStructure::DeleteObject(TPDFObject* Obj) {
    if (!Contains(Obj)) return;
    auto* Name = dynamic_cast<TPDFName*>(Obj);
    if (Name && Name->FSharedKey) return;
    // Held by a pooled container: the hold count answers, without a scan of
    // the pool, whether any pooled object refers to Obj.
    if (Obj->FHolds > 0) return;
    if (Name) NameRemoved(Name);
    FSlots[size_t(Obj->FPoolIndex)] = nullptr;
    ++FHoles;
    ++FFreeSlots;
    FreeObject(Obj);
    if (FHoles >= 256 && FHoles * 2 >= FSlots.size()) CompactSlots();
}

TPDFName* TPDFStructure::FindName(std::string_view Text) const {
    if (IsCommonName(Text)) {
        auto Found = FCommonNames.find(std::string(Text));
        return Found == FCommonNames.end() || Found->second.empty() ? nullptr : Found->second.front();
    }
    for (TPDFObject* Obj : FSlots)
        if (auto* Name = dynamic_cast<TPDFName*>(Obj))
            if (Name->FValue == Text) return Name;
    return nullptr;
}

TPDFNull* TPDFStructure::NewNull() {
    auto Obj = std::make_unique<TPDFNull>(this);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFBoolean* TPDFStructure::NewBoolean(bool Value) {
    auto Obj = std::make_unique<TPDFBoolean>(this);
    Obj->SetValue(Value);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFNumeric* TPDFStructure::NewNumeric(double Value) {
    auto Obj = std::make_unique<TPDFNumeric>(this);
    Obj->SetValue(Value);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFName* TPDFStructure::NewName(const std::string& Value) {
    auto Obj = std::make_unique<TPDFName>(this);
    Obj->FValue = Value;
    Obj->FChanged = true;
    AddObject(Obj.get());
    return Obj.release();
}

TPDFName* TPDFStructure::NewKeyName(const std::string& Value) {
    TPDFName* Result = IsCommonName(Value) ? FindName(Value) : nullptr;
    if (!Result) Result = NewName(Value);
    Result->FSharedKey = true;
    return Result;
}

TPDFString* TPDFStructure::NewString(const std::string& Bytes, uint8_t Mode) {
    auto Obj = std::make_unique<TPDFString>(this);
    Obj->SetValue(Bytes);
    Obj->SetWriteMode(Mode);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFArray* TPDFStructure::NewArray() {
    auto Obj = std::make_unique<TPDFArray>(this);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFArray* TPDFStructure::NewArrayOf(const std::vector<TPDFObject*>& Objects) {
    auto Obj = std::make_unique<TPDFArray>(this);
    for (TPDFObject* Item : Objects) Obj->Add(Item);
    AddObject(Obj.get());
    return Obj.release();
}

TPDFArray* TPDFStructure::NewIntegerArray(const std::vector<int32_t>& Values) {
    auto Obj = std::make_unique<TPDFArray>(this);
    for (int32_t Value : Values) Obj->Add(NewNumeric(Value));
    AddObject(Obj.get());
    return Obj.release();
}

TPDFArray* TPDFStructure::NewRealArray(const std::vector<double>& Values) {
    auto Obj = std::make_unique<TPDFArray>(this);
    for (double Value : Values) Obj->Add(NewNumeric(Value));
    AddObject(Obj.get());
    return Obj.release();
}

TPDFDictionary* TPDFStructure::NewDictionary() {
    auto Obj = std::make_unique<TPDFDictionary>(this);
    AddObject(Obj.get());
    return Obj.release();
}

void TPDFStructure::NoteReferencePastInt32(double ObjectNumber) {
    if (ObjectNumber > kMaxObjectNumber && std::isfinite(ObjectNumber) &&
        FReferencesPastInt32.size() < kMaxNumbersPastLimitKept)
        FReferencesPastInt32.push_back(PastLimitKey(ObjectNumber));
}

TPDFIndRef* TPDFStructure::NewIndRef(int32_t ObjectNumber, int32_t Generation) {
    auto Obj = std::make_unique<TPDFIndRef>(this);
    Obj->SetReference(ObjectNumber, Generation);
    AddObject(Obj.get());
    return Obj.release();
}

// ===========================================================================
// Parser

namespace {

bool IsPDFWhiteSpace(char C) {
    return C == 0x00 || C == 0x09 || C == 0x0A || C == 0x0C || C == 0x0D || C == 0x20;
}

bool IsPDFDelimiter(char C) {
    switch (C) {
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
            return true;
        default:
            return false;
    }
}

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

bool IsHexDigit(char C) { return IsDecimalDigit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return C - 'a' + 10;
}

bool IsOctalDigit(char C) { return C >= '0' && C <= '7'; }

// Text to a 32-bit integer: an optional sign and digits filling the whole
// text, within range; else Default.
int32_t StrToIntDefaultLocal(std::string_view Text, int32_t Default) {
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    if (Text.empty()) return Default;
    int32_t Value = 0;
    auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
    if (Result.ec != std::errc() || Result.ptr != Text.data() + Text.size()) return Default;
    return Value;
}

// Truncates toward zero into Out when the result is a 32-bit integer.
bool TruncToInt32(double Value, int32_t& Out) {
    if (!std::isfinite(Value)) return false;
    double Whole = std::trunc(Value);
    if (Whole < -2147483648.0 || Whole > 2147483647.0) return false;
    Out = static_cast<int32_t>(Whole);
    return true;
}

}  // namespace

// One call of TPDFStructure::ParseAt. Positions are 1-based as in the text
// rules: T(P) is the character at P, and P = L + 1 is the end.
class TPDFParser {
public:
    TPDFParser(TPDFStructure& Structure, std::string_view Text)
        : FS(Structure), FText(Text), FL(static_cast<int64_t>(Text.size())) {}

    int64_t P = 1;

    char T(int64_t Position) const {
        return Position >= 1 && Position <= FL ? FText[size_t(Position - 1)] : '\0';
    }

    void Skip() {
        for (;;) {
            while (P <= FL && IsPDFWhiteSpace(T(P))) ++P;
            if (P <= FL && T(P) == '%') {
                while (P <= FL && T(P) != '\r' && T(P) != '\n') ++P;
                continue;
            }
            return;
        }
    }

    // One object at P, or nullptr ("nothing", P unchanged). Each object
    // counts against the document's parse budget as it is made, so that a
    // huge array stops at the budget instead of after filling the memory.
    TPDFObject* ParseObject() {
        TPDFObject* Obj = ParseUncountedObject();
        if (Obj) {
            size_t Payload = 0;
            if (auto* Text = dynamic_cast<TPDFString*>(Obj))
                Payload = Text->GetValue().size();
            else if (auto* Name = dynamic_cast<TPDFName*>(Obj))
                Payload = Name->GetValue().size();
            FS.ChargeParsedObject(Payload);
        }
        return Obj;
    }

private:
    TPDFObject* ParseUncountedObject() {
        if (P > FL) return nullptr;
        char C = T(P);
        if (FL - P >= 3 && C == '<' && T(P + 1) == '<') return ParseDictionary();
        if (FL - P >= 1 && C == '[') return ParseArray();
        // The first letter decides which keyword can stand here: numbers and
        // names, most of what a file holds, try none.
        if (C == 't' && MatchKeyword("true")) {
            P += 4;
            return Unchanged(FS.NewBoolean(true));
        }
        if (C == 'f' && MatchKeyword("false")) {
            P += 5;
            return Unchanged(FS.NewBoolean(false));
        }
        if (C == 'n' && MatchKeyword("null")) {
            P += 4;
            return Unchanged(FS.NewNull());
        }
        // ISO 32000-1 7.3.3: a number may carry a sign of either kind ("+17",
        // "-.002").
        if (C == '-' || C == '+' || C == '.' || IsDecimalDigit(C)) return ParseNumberOrReference();
        if (FL - P >= 1 && C == '(') return ParseLiteralString();
        if (FL - P >= 1 && C == '<') return ParseHexString();
        if (FL - P >= 1 && C == '/') return ParseName();
        return nullptr;
    }

private:
    static TPDFObject* Unchanged(TPDFObject* Obj) {
        Obj->SetChanged(false);
        return Obj;
    }

    // A number as read: unchanged, and written back with its whole value.
    TPDFObject* ReadNumber(double Value) {
        TPDFNumeric* Number = FS.NewNumeric(Value);
        Number->SetReadFromText(true);
        return Unchanged(Number);
    }

    std::string_view Slice(int64_t From, int64_t To) const {  // T(From) .. T(To), inclusive
        if (To < From) return {};
        return FText.substr(size_t(From - 1), size_t(To - From + 1));
    }

    bool MatchKeyword(std::string_view Word) const {
        int64_t N = static_cast<int64_t>(Word.size());
        if (FL - P + 1 < N || Slice(P, P + N - 1) != Word) return false;
        if (FL - P + 1 == N) return true;
        char Next = T(P + N);
        return IsPDFWhiteSpace(Next) || IsPDFDelimiter(Next);
    }

    // Counts one level of container nesting; false when the text nests
    // deeper than the library reads.
    class TNesting {
    public:
        explicit TNesting(int32_t& Depth) : FDepth(Depth), FEntered(Depth < kMaxParseNesting) {
            if (FEntered) ++FDepth;
        }
        ~TNesting() {
            if (FEntered) --FDepth;
        }
        bool Entered() const { return FEntered; }

    private:
        int32_t& FDepth;
        bool FEntered;
    };

    TPDFObject* ParseDictionary() {
        TNesting Nesting(FDepth);
        if (!Nesting.Entered()) return SkipTooDeepValue();
        P += 2;
        TPDFDictionary* Dictionary = FS.NewDictionary();
        // A bad token inside a dictionary (a name written with a blank in
        // it, "/BaseFont /ABCDEF+Arial,Unicode MS", or a stray "0 R" after a
        // reference) is passed over and the keys after it are still read, as
        // other readers do: ending the dictionary there would drop a font's
        // /Subtype or a catalog's /Pages.
        for (;;) {
            Skip();
            if (AtDictionaryEnd()) break;
            TPDFObject* Key = ParseObject();
            if (!Key) {
                if (!SkipStrayToken()) break;
                continue;
            }
            auto* KeyName = dynamic_cast<TPDFName*>(Key);
            if (FDepth == 1) FTooDeep = false;
            if (!KeyName) continue;  // a value where a key belongs
            Skip();
            if (AtDictionaryEnd()) break;
            TPDFObject* Value = ParseObject();
            if (!Value) {
                if (!SkipStrayToken()) break;
                continue;
            }
            // A value that nests deeper than the library reads is one null as
            // a whole in the object's own dictionary: the levels below the
            // limit, written back, would be damage that other readers refuse
            // in the saved file. The structure notes the loss, and the
            // document that holds it is refused.
            if (FTooDeep && FDepth == 1) {
                FTooDeep = false;
                Value = Unchanged(FS.NewNull());
            }
            Dictionary->SetPair(KeyName, Value);
        }
        Dictionary->SetChanged(false);
        if (P < FL && T(P) == '>' && T(P + 1) == '>') P += 2;
        return Dictionary;
    }

    // A container at P that would nest deeper than the library reads is
    // passed over whole, so that the enclosing dictionaries keep the keys
    // after it; the value of the object's own dictionary that holds it then
    // reads as one null (FTooDeep). Ending the enclosing containers at the "[" instead made a
    // page lose its keys, or turned the rest of a deep value into thousands
    // of empty arrays. The scan follows "[" "]"
    // "<<" ">>" outside strings and comments and stops at a keyword that ends
    // the object's text, so an unclosed value never reads into the stream
    // data or the next object. Each byte is passed once.
    TPDFObject* SkipTooDeepValue() {
        int64_t Open = 0;
        int64_t Q = P;
        while (Q <= FL) {
            const char C = T(Q);
            if (C == '[') {
                ++Open;
                ++Q;
            } else if (C == ']') {
                ++Q;
                if (--Open <= 0) break;
            } else if (C == '<' && T(Q + 1) == '<') {
                ++Open;
                Q += 2;
            } else if (C == '>' && T(Q + 1) == '>') {
                Q += 2;
                if (--Open <= 0) break;
            } else if (C == '<') {
                while (Q <= FL && T(Q) != '>') ++Q;
                ++Q;
            } else if (C == '(') {
                Q = SkipLiteralString(Q);
            } else if (C == '%') {
                while (Q <= FL && T(Q) != '\r' && T(Q) != '\n') ++Q;
            } else if (IsPDFWhiteSpace(C) || IsPDFDelimiter(C)) {
                ++Q;
            } else {
                int64_t E = Q;
                while (E <= FL && !IsPDFWhiteSpace(T(E)) && !IsPDFDelimiter(T(E))) ++E;
                const std::string_view Word = Slice(Q, E - 1);
                if (Word == "endobj" || Word == "stream" || Word == "endstream" || Word == "obj") break;
                Q = E;
            }
        }
        P = std::min(Q, FL + 1);
        FTooDeep = true;
        FS.FNestingExceeded = true;
        return Unchanged(FS.NewNull());
    }

    // The position after the literal string that starts at Q; a string that
    // never closes counts as one "(" (and so does every later one: the text
    // after it holds no closing parenthesis either).
    int64_t SkipLiteralString(int64_t Q) {
        if (FNoClosingParenthesis) return Q + 1;
        int32_t Depth = 0;
        for (int64_t I = Q; I <= FL; ++I) {
            const char C = T(I);
            if (C == '\\') {
                ++I;
            } else if (C == '(') {
                ++Depth;
            } else if (C == ')' && --Depth == 0) {
                return I + 1;
            }
        }
        FNoClosingParenthesis = true;
        return Q + 1;
    }

    bool AtDictionaryEnd() const { return P > FL || (T(P) == '>' && T(P + 1) == '>'); }

    // Passes over a token at P that is no object inside a dictionary. False
    // (P unchanged) where the dictionary must end instead: the end of an
    // enclosing array, a lone ">", a container or string that cannot be read,
    // or a keyword that ends the object's text ("endobj", "stream" ...), so
    // that a dictionary missing its ">>" never reads into the next object.
    bool SkipStrayToken() {
        if (P > FL) return false;
        char C = T(P);
        if (C == ')' || C == '{' || C == '}') {
            ++P;
            return true;
        }
        if (IsPDFWhiteSpace(C) || IsPDFDelimiter(C)) return false;
        int64_t Q = P;
        while (Q <= FL && !IsPDFWhiteSpace(T(Q)) && !IsPDFDelimiter(T(Q))) ++Q;
        std::string_view Word = Slice(P, Q - 1);
        if (Word == "endobj" || Word == "stream" || Word == "endstream" || Word == "obj" || Word == "xref" ||
            Word == "trailer" || Word == "startxref")
            return false;
        P = Q;
        return true;
    }

    // "R" bytes from From up to and including the first "]" (or the end).
    // Nested arrays ask for ranges that end at the same "]", in increasing
    // order, so one scan serves them all and the text is read at most twice.
    int64_t CountReferences(int64_t From) {
        if (FScanValid && From >= FScanFrom && From <= FScanEnd + 1) {
            for (int64_t I = FScanFrom; I < From; ++I)
                if (T(I) == 'R') --FScanCount;
            FScanFrom = From;
            return FScanCount;
        }
        int64_t Count = 0;
        int64_t I = From;
        for (; I <= FL; ++I) {
            char C = T(I);
            if (C == 'R') ++Count;
            if (C == ']') break;
        }
        FScanValid = true;
        FScanFrom = From;
        FScanEnd = std::min(I, FL);
        FScanCount = Count;
        return Count;
    }

    TPDFObject* ParseArray() {
        TNesting Nesting(FDepth);
        if (!Nesting.Entered()) return SkipTooDeepValue();
        P += 1;
        TPDFArray* Array = FS.NewArray();
        bool First = true;
        for (;;) {
            Skip();
            TPDFObject* Item = ParseObject();
            if (!Item) {
                // A word no reader knows ("[0 foo 1]" in a damaged page) is
                // passed over as in a dictionary, so it costs only itself:
                // ending the array there made the page lose every entry
                // after it, its box, resources and contents among them.
                if (P <= FL && T(P) == ']') break;
                if (!SkipStrayToken()) break;
                continue;
            }
            Array->Add(Item);
            if (First && dynamic_cast<TPDFIndRef*>(Item) && P < FL && T(P) != ']') {
                int64_t Count = CountReferences(P + 1);
                Array->Reserve(static_cast<int32_t>(std::min<int64_t>(Count, std::numeric_limits<int32_t>::max())));
            }
            First = false;
        }
        Array->SetChanged(false);
        if (P <= FL && T(P) == ']') P += 1;
        return Array;
    }

    static std::string CompleteNumberToken(std::string_view Token) {
        std::string Result(Token);
        if (!Result.empty() && Result.front() == '.') Result.insert(0, 1, '0');
        if (!Result.empty() && Result.back() == '.') Result += '0';
        return Result;
    }

    TPDFObject* ParseNumberOrReference() {
        bool SeenPoint = T(P) == '.';
        bool SeenE = false;
        int64_t Last = P;
        for (int64_t Q = P + 1; Q <= FL; ++Q) {
            char C = T(Q);
            if (IsDecimalDigit(C)) {
            } else if (C == 'E') {
                SeenE = true;
            } else if (C == '.' && !SeenPoint) {
                SeenPoint = true;
            } else {
                break;
            }
            Last = Q;
        }
        if (SeenE) {
            Last = P;
            for (int64_t Q = P + 1; Q <= FL; ++Q) {
                char C = T(Q);
                if (!IsDecimalDigit(C) && C != '.' && C != '-' && C != 'E') break;
                Last = Q;
            }
        }
        std::string Token = CompleteNumberToken(Slice(P, Last));
        bool HasPoint = Token.find('.') != std::string::npos;
        double Value;
        if (SeenE)
            Value = StrToFloatWithExponent(Token);
        else if (!HasPoint && Token.size() < 9)
            Value = StrToIntDefaultLocal(Token, 0);
        else
            Value = StrToFloatPDF(Token);
        P = Last + 1;
        if (HasPoint) return ReadNumber(Value);

        int64_t Remembered = P;
        Skip();
        if (P <= FL && (IsDecimalDigit(T(P)) || (T(P) == '+' && IsDecimalDigit(T(P + 1))))) {
            int64_t Start = P;
            int64_t End = P;
            bool Point = false;
            for (int64_t Q = P + 1; Q <= FL; ++Q) {
                char C = T(Q);
                if (C == '.' && !Point)
                    Point = true;
                else if (!IsDecimalDigit(C))
                    break;
                End = Q;
            }
            std::string Second = CompleteNumberToken(Slice(Start, End));
            double Generation = Point ? StrToFloatPDF(Second) : StrToIntDefaultLocal(Second, 0);
            P = End + 1;
            Skip();
            if (P <= FL && T(P) == 'R') {
                P += 1;
                int32_t ObjectNumber = 0;
                int32_t GenerationNumber = 0;
                // A reference whose numbers are no 32-bit integers names no
                // object; PDF reads a reference to a missing object as null.
                if (!TruncToInt32(Value, ObjectNumber) || !TruncToInt32(Generation, GenerationNumber)) {
                    // Its number is kept: should the file hold such an
                    // object, the null would lose it.
                    if (!Point) FS.NoteReferencePastInt32(Value);
                    return Unchanged(FS.NewNull());
                }
                if (ObjectNumber <= kMaxObjectNumber && ObjectNumber > FS.FHighestParsedReference)
                    FS.FHighestParsedReference = ObjectNumber;
                return Unchanged(FS.NewIndRef(ObjectNumber, GenerationNumber));
            }
        }
        P = Remembered;
        return ReadNumber(Value);
    }

    TPDFObject* ParseLiteralString() {
        // Every enclosing container that ends at an unbalanced "(" retries it
        // from the same place; the answer cannot change, so the scan to the
        // end of the text runs once instead of once per nesting level.
        if (P == FUnbalancedLiteralAt) return nullptr;
        int32_t Depth = 1;
        int64_t Q = P;
        while (Q <= FL && Depth > 0) {
            ++Q;
            if (Q > FL) break;
            char C = T(Q);
            if (C == '(') {
                ++Depth;
            } else if (C == ')') {
                --Depth;
            } else if (C == '\\' && FL - Q >= 2) {
                char Next = T(Q + 1);
                if (Next == '(' || Next == ')' || Next == '\\') ++Q;
            }
        }
        if (Depth > 0) {
            FUnbalancedLiteralAt = P;
            return nullptr;
        }
        std::string_view Content = Slice(P + 1, Q - 1);
        P = Q + 1;

        std::string Bytes;
        Bytes.reserve(Content.size());
        size_t N = Content.size();
        size_t K = 0;
        while (K < N) {
            char C = Content[K];
            if (C == '\\') {
                if (K + 1 >= N) {
                    Bytes += '\\';
                    ++K;
                    continue;
                }
                char D = Content[K + 1];
                if (IsOctalDigit(D)) {
                    int Code = D - '0';
                    size_t J = K + 2;
                    for (int Digits = 1; Digits < 3 && J < N && IsOctalDigit(Content[J]); ++Digits, ++J)
                        Code = Code * 8 + (Content[J] - '0');
                    Bytes += static_cast<char>(Code & 0xFF);
                    K = J;
                    continue;
                }
                K += 2;
                switch (D) {
                    case '\n': break;
                    case '\r':
                        if (K < N && Content[K] == '\n') ++K;
                        break;
                    case 'n': Bytes += '\n'; break;
                    case 'r': Bytes += '\r'; break;
                    case 't': Bytes += '\t'; break;
                    case 'b': Bytes += '\b'; break;
                    case 'f': Bytes += '\f'; break;
                    default: Bytes += D; break;
                }
                continue;
            }
            if (C == '\r') {
                Bytes += '\n';
                ++K;
                if (K < N && Content[K] == '\n') ++K;
                continue;
            }
            Bytes += C;
            ++K;
        }
        return Unchanged(FS.NewString(Bytes, smLiteral));
    }

    TPDFObject* ParseHexString() {
        int64_t J = P;
        while (J < FL && T(J) != '>') ++J;
        std::string_view Content = Slice(P + 1, J - 1);
        P = J + 1;
        std::string Digits;
        Digits.reserve(Content.size() + 1);
        for (char C : Content)
            if (IsHexDigit(C)) Digits += C;
        if (Digits.size() % 2 != 0) Digits += '0';
        std::string Bytes;
        Bytes.reserve(Digits.size() / 2);
        for (size_t I = 0; I + 1 < Digits.size(); I += 2)
            Bytes += static_cast<char>(HexValue(Digits[I]) * 16 + HexValue(Digits[I + 1]));
        return Unchanged(FS.NewString(Bytes, smHexadecimal));
    }

    TPDFObject* ParseName() {
        int64_t Q = P + 1;
        while (Q <= FL && !IsPDFWhiteSpace(T(Q)) && !IsPDFDelimiter(T(Q))) ++Q;
        std::string_view Raw = Slice(P + 1, Q - 1);
        P = Q;
        std::string Value;
        Value.reserve(Raw.size());
        for (size_t I = 0; I < Raw.size(); ++I) {
            if (Raw[I] == '#' && I + 2 < Raw.size() && IsHexDigit(Raw[I + 1]) && IsHexDigit(Raw[I + 2])) {
                Value += static_cast<char>(HexValue(Raw[I + 1]) * 16 + HexValue(Raw[I + 2]));
                I += 2;
            } else {
                Value += Raw[I];
            }
        }
        return Unchanged(FS.NewName(Value));
    }

    TPDFStructure& FS;
    std::string_view FText;
    int64_t FL;
    int32_t FDepth = 0;
    int64_t FUnbalancedLiteralAt = 0;
    bool FNoClosingParenthesis = false;
    bool FTooDeep = false;   // a value being read went past the nesting limit
    friend class TPDFStructure;
    bool FScanValid = false;
    int64_t FScanFrom = 0;
    int64_t FScanEnd = 0;
    int64_t FScanCount = 0;
};

TPDFObject* TPDFStructure::ParseAt(std::string_view Text, int32_t& Consumed, int32_t Start) {
    Consumed = 0;
    TPDFObject* Result = nullptr;
    if (!Text.empty() && Start >= 1) {
        try {
            TPDFParser Parser(*this, Text);
            Parser.P = Start;
            Parser.Skip();
            Result = Parser.ParseObject();
            // Arrays nested past the limit with no dictionary around them:
            // the whole object is the too-deep value.
            if (Parser.FTooDeep && Result) {
                Result = NewNull();
                Result->SetChanged(false);
            }
            int64_t Used = Parser.P - Start;
            Consumed = static_cast<int32_t>(std::min<int64_t>(Used, std::numeric_limits<int32_t>::max()));
        } catch (const EPDFParseBudgetError&) {
            throw;
        } catch (...) {
            Consumed = 0;
            Result = nullptr;
        }
    }
    if (!Result) {
        try {
            Result = NewNull();
        } catch (...) {
            Result = nullptr;
        }
    }
    return Result;
}

void TPDFStructure::CheckParseBudget(std::string_view Text) {
    if (FParseBudget <= 0) return;
    // Up to the "[" that opens the value: white space and comments only.
    size_t I = 0;
    const auto skipBlanks = [&] {
        for (;;) {
            while (I < Text.size() && IsPDFWhiteSpace(Text[I])) ++I;
            if (I >= Text.size() || Text[I] != '%') return;
            while (I < Text.size() && Text[I] != '\r' && Text[I] != '\n') ++I;
        }
    };
    skipBlanks();
    if (I >= Text.size() || Text[I] != '[') return;
    ++I;
    // The parser makes one object of every plain number, and one of two
    // numbers before an "R": half the numbers are objects at least. The
    // count stops at the first other token, where the parser's array may end.
    int64_t Numbers = 0;
    for (;;) {
        skipBlanks();
        const size_t Start = I;
        bool Digit = false, Point = false;
        if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) ++I;
        for (; I < Text.size() && I - Start <= 20; ++I) {
            const char C = Text[I];
            if (IsDecimalDigit(C)) {
                Digit = true;
            } else if (C == '.' && !Point) {
                Point = true;
            } else {
                break;
            }
        }
        const bool Ends = I >= Text.size() || IsPDFWhiteSpace(Text[I]) || Text[I] == '%';
        if (!Digit || !Ends || I - Start > 20) break;
        ++Numbers;
    }
    const int64_t Left = FParseBudget - FParsedBytes;
    if (Numbers / 2 > Left / kParsedObjectBytes) {
        FParseBudgetSpent = true;
        throw EPDFParseBudgetError("The document's objects need more memory than the document may take");
    }
}

TPDFObject* TPDFStructure::ParseText(std::string_view Text) {
    int32_t Consumed = 0;
    return ParseAt(Text, Consumed, 1);
}

}  // namespace pdflib
