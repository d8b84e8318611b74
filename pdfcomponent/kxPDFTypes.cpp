/*
 * Implements the trailer, viewer-preference and catalog records and the object store of a loaded
 * document. Viewer preferences keep their state only in a dictionary: the Boolean properties read
 * and write its entries, and GetDictText turns the entries into the writer's text. The store hands
 * out new object numbers around the reserved ones, owns the indirect objects, and indexes each by
 * key. It resolves references by following chains bounded by kMaxReferenceHops. ResolveArray and
 * ResolveArrayEntry turn a name into a one-element array, either placed in the document or kept by
 * the store.
 */
#include "pdfcomponent/kxPDFTypes.h"

#include <algorithm>
#include <array>
#include <limits>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFResStrs.h"

namespace kx {

// ---------------------------------------------------------------------------

TkxPDFTrailer::~TkxPDFTrailer() = default;

// ---------------------------------------------------------------------------
// Viewer preferences

TkxPDFViewerPreferences::TkxPDFViewerPreferences() : FDict(std::make_unique<TkxPDFDictObject>()) {}

TkxPDFViewerPreferences::~TkxPDFViewerPreferences() = default;

// Built once, on the first call, as a function-local static; each row pairs a name with the getter
// and setter member pointers that the host applies by name.
const std::vector<TkxPDFViewerPreferences::TProperty>& TkxPDFViewerPreferences::PublishedProperties() {
    using T = TkxPDFViewerPreferences;
    static const std::vector<TProperty> Properties = {
        {"HideToolbar", &T::GetHideToolbar, &T::SetHideToolbar},
        {"HideMenubar", &T::GetHideMenubar, &T::SetHideMenubar},
        {"HideWindowUI", &T::GetHideWindowUI, &T::SetHideWindowUI},
        {"FitWindow", &T::GetFitWindow, &T::SetFitWindow},
        {"CenterWindow", &T::GetCenterWindow, &T::SetCenterWindow},
        {"DisplayDocTitle", &T::GetDisplayDocTitle, &T::SetDisplayDocTitle},
    };
    return Properties;
}

// Copies the other object's dictionary with kxClone, so the two never share one; any other kind of
// source goes to the base Assign.
void TkxPDFViewerPreferences::Assign(rtl::TPersistent* Source) {
    auto* Other = dynamic_cast<TkxPDFViewerPreferences*>(Source);
    if (!Other) {
        rtl::TPersistent::Assign(Source);
        return;
    }
    if (Other == this) return;
    SetDict(kxClone(Other->FDict.get()));
}

// A missing dictionary, a missing key or a value that is not a Boolean all read as false.
bool TkxPDFViewerPreferences::GetFlag(std::string_view Key) const {
    if (!FDict) return false;
    auto* Value = kxAs<TkxPDFBooleanObject>(FDict->FindValue(Key));
    return Value && Value->Value;
}

// Makes the dictionary on the first write, so after SetDict(nil) a setter still has somewhere to
// store; clearing a flag on an empty dictionary removes nothing.
void TkxPDFViewerPreferences::SetFlag(std::string_view Key, bool Value) {
    if (!FDict) FDict = std::make_unique<TkxPDFDictObject>();
    if (Value)
        FDict->SetBoolean(Key, true);
    else
        FDict->RemoveKey(Key);
}

namespace {
// The first six keys are the Boolean properties, the rest are name-valued entries; this order is
// the order of the lines GetDictText writes.
constexpr std::array<std::string_view, 12> kPreferenceTextKeys = {
    "/HideToolbar",  "/HideMenubar", "/HideWindowUI", "/FitWindow", "/CenterWindow", "/DisplayDocTitle",
    "/NonFullScreenPageMode", "/Direction", "/ViewArea", "/ViewClip", "/PrintArea", "/PrintClip"};
}  // namespace

bool TkxPDFViewerPreferences::IsTextKey(std::string_view Key) {
    return std::find(kPreferenceTextKeys.begin(), kPreferenceTextKeys.end(), Key) != kPreferenceTextKeys.end();
}

// Only these keys are written: a Boolean only when true, a name by its Text, and any other kind of
// value is skipped. For example, /FitWindow true with /HideToolbar false gives "<<\r\n/FitWindow
// true\r\n>>".
std::string TkxPDFViewerPreferences::GetDictText() const {
    const auto& Keys = kPreferenceTextKeys;
    if (!FDict || FDict->GetCount() == 0) return std::string();
    std::string Lines;
    for (std::string_view Key : Keys) {
        const TkxPDFObject* Value = FDict->FindValue(Key);
        std::string ValueText;
        if (auto* Flag = kxAs<TkxPDFBooleanObject>(Value))
            ValueText = Flag->Value ? "true" : "";
        else if (auto* Name = kxAs<TkxPDFNameObject>(Value))
            ValueText = Name->Text;
        if (ValueText.empty()) continue;
        Lines.append(Key);
        Lines += ' ';
        Lines += ValueText;
        Lines += "\r\n";
    }
    // A dictionary holding only other keys, or only false flags, still gives the empty text, as an
    // empty one does.
    if (Lines.empty()) return std::string();
    return "<<\r\n" + Lines + ">>";
}

// ---------------------------------------------------------------------------
// Catalog

TkxPDFCatalog::TkxPDFCatalog() : ViewerPreferences(std::make_unique<TkxPDFViewerPreferences>()) {}

TkxPDFCatalog::~TkxPDFCatalog() = default;

void TkxPDFCatalog::SetViewerPreferencesDict(std::unique_ptr<TkxPDFDictObject> Dict) {
    ViewerPreferences->SetDict(std::move(Dict));
}

// ---------------------------------------------------------------------------
// Object store

TkxPDFObjectStore::TkxPDFObjectStore() = default;

TkxPDFObjectStore::~TkxPDFObjectStore() = default;

// Example: with LastObjectNumber 10 and 11 and 13 reserved, the first call skips 11 and gives 12;
// the next call skips 13 and gives 14, and both reservations are gone.
int32_t TkxPDFObjectStore::NextObjectNumber() {
    // Reserved numbers at or below the last one given need no more keeping.
    while (!FReservedNumbers.empty() && *FReservedNumbers.begin() <= LastObjectNumber)
        FReservedNumbers.erase(FReservedNumbers.begin());
    for (;;) {
        // Tested before the increment, so LastObjectNumber never overflows past the int32 maximum.
        if (LastObjectNumber >= std::numeric_limits<int32_t>::max())
            throw EPDFFileCorruptedError(SObjectNumbersSpent);
        ++LastObjectNumber;
        if (FReservedNumbers.empty() || *FReservedNumbers.begin() != LastObjectNumber) return LastObjectNumber;
        FReservedNumbers.erase(FReservedNumbers.begin());
    }
}

// A number at or below LastObjectNumber is never handed out again anyway, so keeping it would only
// cost memory.
void TkxPDFObjectStore::ReserveNumber(int32_t Number) {
    if (Number > LastObjectNumber) FReservedNumbers.insert(Number);
}

TkxPDFIndirectObject* TkxPDFObjectStore::Add(std::unique_ptr<TkxPDFIndirectObject> Obj) {
    if (!Obj) throw ENullObjectError(SNullObjectError);
    // The key is checked before the push, so a failing Add leaves both FItems and FIndex
    // unchanged.
    TkxObjectKey Key = MakeObjectKey(Obj->DocumentNumber, Obj->ObjectNumber, Obj->Generation);
    if (!IsValidObjectListID(Key)) RaiseInvalidID(ObjectListIDNumber(Key));
    // Read before push_back, so it equals the new object's position in FItems.
    int32_t Index = GetCount();
    FItems.push_back(std::move(Obj));
    // The first object added under a key stays the one that lookups answer.
    FIndex.try_emplace(Key, Index);
    return FItems.back().get();
}

int32_t TkxPDFObjectStore::IndexOfKey(const TkxObjectKey& Key) const {
    auto Found = FIndex.find(Key);
    return Found == FIndex.end() ? -1 : Found->second;
}

int32_t TkxPDFObjectStore::IndexOf(int32_t DocumentNumber, int32_t ObjectNumber, int32_t Generation) const {
    return IndexOfKey(MakeObjectKey(DocumentNumber, ObjectNumber, Generation));
}

// Any other kind of object, or nil, leaves Index at -1 and gives nil.
TkxPDFIndirectObject* TkxPDFObjectStore::FindByReference(const TkxPDFObject* Ref) const {
    int32_t Index = -1;
    if (auto* Reference = kxAs<TkxPDFIndirectReference>(Ref))
        Index = IndexOf(Reference->DocumentNumber, Reference->ObjectNumber, Reference->Generation);
    else if (auto* Indirect = kxAs<TkxPDFIndirectObject>(Ref))
        Index = IndexOf(Indirect->DocumentNumber, Indirect->ObjectNumber, Indirect->Generation);
    return Index < 0 ? nullptr : FItems[size_t(Index)].get();
}

TkxPDFIndirectObject* TkxPDFObjectStore::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
    return FItems[size_t(Index)].get();
}

// Example: "3 0 R", where object 3 holds "4 0 R" and object 4 holds a dictionary, takes two hops;
// it answers the dictionary, with object 4 as the holder.
TkxPDFObject* TkxPDFObjectStore::FollowReferences(TkxPDFObject* Obj, TkxPDFIndirectObject** HolderOut) const {
    if (HolderOut) *HolderOut = nullptr;
    // A chain that does not end within the bound is a cycle ("5 0 obj 5 0 R")
    // or damage; it leads to nothing, like a reference to a missing object.
    for (int32_t Hops = 0; Obj && Obj->IsReference(); ++Hops) {
        // Hops counts the references already followed; reaching the bound means the chain is
        // treated as a cycle.
        if (Hops >= kMaxReferenceHops) return nullptr;
        TkxPDFIndirectObject* Target = FindByReference(Obj);
        if (!Target) return nullptr;
        if (HolderOut) *HolderOut = Target;
        // An indirect object without a Value ends the loop with nil, which the caller sees as a
        // missing object.
        Obj = Target->Value.get();
    }
    return Obj;
}

// Unlike FollowReferences, this also unwraps indirect objects; each reference or wrapper unwrapped
// counts as one hop against the same bound.
TkxPDFObject* TkxPDFObjectStore::ResolveObject(TkxPDFObject* Obj) const {
    // An indirect object given directly stands for its value; its value may
    // again be a reference (or, from program code, an indirect object).
    for (int32_t Hops = 0; Obj; ++Hops) {
        if (Hops > kMaxReferenceHops) return nullptr;
        if (Obj->IsReference()) {
            TkxPDFIndirectObject* Target = FindByReference(Obj);
            if (!Target) return nullptr;
            Obj = Target->Value.get();
        } else if (Obj->IsIndirectObject()) {
            Obj = static_cast<TkxPDFIndirectObject*>(Obj)->Value.get();
        } else {
            return Obj;
        }
    }
    return nullptr;
}

// An indirect object given directly is no reference, so FollowReferences returns it unchanged;
// kxAs then fails and this throws.
template <class T>
T* TkxPDFObjectStore::ResolveAs(TkxPDFObject* Obj) const {
    TkxPDFObject* Target = FollowReferences(Obj, nullptr);
    // Null is an absent value, as a missing object is.
    if (!Target || Target->IsNull()) return nullptr;
    if (T* Result = kxAs<T>(Target)) return Result;
    throw EUnexpectedObjectError(SUnexpectedPDFObject);
}

TkxPDFDictObject* TkxPDFObjectStore::ResolveDict(TkxPDFObject* Obj) const { return ResolveAs<TkxPDFDictObject>(Obj); }

TkxPDFIntegerObject* TkxPDFObjectStore::ResolveInteger(TkxPDFObject* Obj) const {
    return ResolveAs<TkxPDFIntegerObject>(Obj);
}

TkxPDFNameObject* TkxPDFObjectStore::ResolveName(TkxPDFObject* Obj) const { return ResolveAs<TkxPDFNameObject>(Obj); }

TkxPDFStringObject* TkxPDFObjectStore::ResolveString(TkxPDFObject* Obj) const {
    return ResolveAs<TkxPDFStringObject>(Obj);
}

namespace {

// A one-element array holding Name, which it owns from then on.
std::unique_ptr<TkxPDFArrayObject> WrapInArray(TkxPDFObjectPtr Name) {
    auto Array = std::make_unique<TkxPDFArrayObject>();
    Array->Add(std::move(Name));
    return Array;
}

}  // namespace

// A null reached through a reference gives nil, as a missing object does; only arrays and names
// are accepted.
TkxPDFArrayObject* TkxPDFObjectStore::ResolveArray(TkxPDFObject* Obj) {
    TkxPDFIndirectObject* Holder = nullptr;
    TkxPDFObject* Target = FollowReferences(Obj, &Holder);
    if (!Target || Target->IsNull()) return nullptr;
    if (auto* Array = kxAs<TkxPDFArrayObject>(Target)) return Array;
    if (!Target->IsName()) throw EUnexpectedObjectError(SUnexpectedPDFObject);
    if (Holder) {
        // The name becomes the one item of an array that takes its place in
        // the indirect object: whatever is appended is written with it.
        auto Array = WrapInArray(std::move(Holder->Value));
        TkxPDFArrayObject* Result = Array.get();
        Holder->Value = std::move(Array);
        return Result;
    }
    // A name given directly: the caller holds it where this store cannot
    // reach; the array is the store's and detached from the document.
    FDetachedArrays.push_back(WrapInArray(Target->Clone()));
    return FDetachedArrays.back().get();
}

// A name standing in the entry is swapped out through a null placeholder, so the dictionary never
// holds a moved-from slot. Any other value, including a reference to a name, goes to ResolveArray,
// which replaces the name inside its indirect object.
TkxPDFArrayObject* TkxPDFObjectStore::ResolveArrayEntry(TkxPDFDictObject* Dict, std::string_view Key) {
    if (!Dict) return nullptr;
    int32_t Index = Dict->IndexOfKey(Key);
    if (Index < 0) return nullptr;
    TkxPDFObject* Value = Dict->GetValue(Index);
    if (Value && Value->IsName()) {
        // Take the name out of the entry and put the array holding it there.
        auto Placeholder = std::make_unique<TkxPDFNullObject>();
        TkxPDFObjectPtr Name = Dict->PutValue(Index, std::move(Placeholder));
        auto Array = WrapInArray(std::move(Name));
        TkxPDFArrayObject* Result = Array.get();
        // The placeholder comes back here, and Freed deletes it when the scope ends.
        TkxPDFObjectPtr Freed = Dict->PutValue(Index, std::move(Array));   // the placeholder
        return Result;
    }
    return ResolveArray(Value);
}

}  // namespace kx
