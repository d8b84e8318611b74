// Records a loaded document consists of besides its objects: the rows of the
// cross-reference data, the trailer, the catalog with its viewer preferences,
// and the object store that owns every indirect object of a document.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "platform/rtl/Classes.h"

namespace kx {

// One row of a classic cross-reference table.
class TkxXRefItem : public rtl::TObject {
public:
    TkxXRefItem(int64_t offset, int32_t generation, char entryKind, int32_t objectNumber)
        : Generation(generation), EntryKind(entryKind), ObjectNumber(objectNumber), Offset(offset) {}

    int32_t Generation;
    char EntryKind;   // 'n' in use, 'f' free
    int32_t ObjectNumber;
    int64_t Offset;   // byte offset of the object in the file (ten digits: files past 4 GB)
};

// One row of a cross-reference stream: type 0 free, 1 in use (Field2 offset,
// Field3 generation), 2 in an object stream (Field2 the object stream's
// number, Field3 the index in it). Field2 holds an offset of any size a
// field of up to eight bytes gives.
class TkxXRefStmItem : public rtl::TObject {
public:
    TkxXRefStmItem(int32_t entryType, int64_t field2, int32_t field3)
        : EntryType(entryType), Field2(field2), Field3(field3) {}

    int32_t EntryType;
    int64_t Field2;
    int32_t Field3;
};

class TkxPDFTrailer : public rtl::TObject {
public:
    TkxPDFTrailer() = default;
    ~TkxPDFTrailer() override;

    int32_t RootObjectNumber = -1;                      // -1 until the catalog is known
    TkxPDFObjectPtr Encrypt;                            // copy of /Encrypt; nil when not encrypted
    std::unique_ptr<TkxPDFIndirectReference> Info;      // copy of the /Info reference
    std::unique_ptr<TkxPDFDictObject> DirectInfo;      // an /Info written in the trailer itself
    std::unique_ptr<TkxPDFArrayObject> IDArray;         // the /ID array
    // The newest trailer's other entries (what producers keep there: a
    // checksum, the editable original of a hybrid file, streams of their
    // own), in the source's order: as read with the cross-reference data,
    // then, once the structure is read, what the writer puts back into the
    // written trailer, with what it reaches loaded. Nil when there are none.
    std::unique_ptr<TkxPDFDictObject> Carried;
};

// The /ViewerPreferences entries of the catalog. Each Boolean property stands
// for the entry of the same name with "/" in front; an absent entry or one of
// another kind reads as false. Writing true stores the entry; writing false
// removes it, so a false preference is never stored.
class TkxPDFViewerPreferences : public rtl::TPersistent {
public:
    TkxPDFViewerPreferences();
    ~TkxPDFViewerPreferences() override;

    // Published, in this order.
    bool GetHideToolbar() const { return GetFlag("/HideToolbar"); }
    void SetHideToolbar(bool Value) { SetFlag("/HideToolbar", Value); }
    bool GetHideMenubar() const { return GetFlag("/HideMenubar"); }
    void SetHideMenubar(bool Value) { SetFlag("/HideMenubar", Value); }
    bool GetHideWindowUI() const { return GetFlag("/HideWindowUI"); }
    void SetHideWindowUI(bool Value) { SetFlag("/HideWindowUI", Value); }
    bool GetFitWindow() const { return GetFlag("/FitWindow"); }
    void SetFitWindow(bool Value) { SetFlag("/FitWindow", Value); }
    bool GetCenterWindow() const { return GetFlag("/CenterWindow"); }
    void SetCenterWindow(bool Value) { SetFlag("/CenterWindow", Value); }
    bool GetDisplayDocTitle() const { return GetFlag("/DisplayDocTitle"); }
    void SetDisplayDocTitle(bool Value) { SetFlag("/DisplayDocTitle", Value); }

    // The published properties by name, in the order above, so that values
    // stored with a host form can be applied by name.
    struct TProperty {
        const char* Name;
        bool (TkxPDFViewerPreferences::*Get)() const;
        void (TkxPDFViewerPreferences::*Set)(bool);
    };
    static const std::vector<TProperty>& PublishedProperties();
    void Assign(rtl::TPersistent* Source) override;

    // Text of the /ViewerPreferences dictionary for the writer: "<<" CR LF,
    // one "key value" CR LF line per known entry with a value to write, ">>";
    // empty when there is no such entry.
    std::string GetDictText() const;
    // Whether GetDictText speaks for Key; the writer carries the source's
    // other entries (/PrintScaling, /Duplex, /NumCopies ...) as they are.
    static bool IsTextKey(std::string_view Key);

    TkxPDFDictObject* GetDict() const { return FDict.get(); }
    // Frees the current dictionary and owns Dict from then on (nil allowed).
    void SetDict(std::unique_ptr<TkxPDFDictObject> Dict) { FDict = std::move(Dict); }

private:
    bool GetFlag(std::string_view Key) const;
    void SetFlag(std::string_view Key, bool Value);
    std::unique_ptr<TkxPDFDictObject> FDict;
};

class TkxPDFCatalog : public rtl::TObject {
public:
    TkxPDFCatalog();
    ~TkxPDFCatalog() override;

    // Frees the preferences' dictionary and puts Dict in its place.
    void SetViewerPreferencesDict(std::unique_ptr<TkxPDFDictObject> Dict);

    std::unique_ptr<TkxPDFViewerPreferences> ViewerPreferences;
    // Copies of the catalog entries of those names (nil when absent), which
    // the structure loader keeps and the writer puts back. Outlines is the
    // reference to the outline root that the outline builder sets.
    TkxPDFObjectPtr Names;
    TkxPDFObjectPtr Outlines;
    TkxPDFObjectPtr OpenAction;
    TkxPDFObjectPtr AcroForm;
    TkxPDFObjectPtr Metadata;
    TkxPDFObjectPtr AA;
    // Every other entry of the source catalog (language, structure tree,
    // page labels, optional content, output intents, associated files, the
    // /Dests dictionary, version, ... and a page mode or layout name the
    // tables above do not know), in the source's order, as read: the writer
    // puts them back after the entries it builds itself. Nil when none.
    std::unique_ptr<TkxPDFDictObject> Carried;
};

// Owns every indirect object of one document, in the order added, and finds
// them by their (document, object, generation) key through a hash index: no
// lookup scans the store. Several objects may share a key; lookups answer the
// first one added. Every lookup lends: the store keeps ownership.
class TkxPDFObjectStore : public rtl::TObject {
public:
    TkxPDFObjectStore();
    ~TkxPDFObjectStore() override;

    // LastObjectNumber + 1, stored and answered, passing over the numbers
    // reserved with ReserveNumber. The cross-reference loader sets
    // LastObjectNumber to the highest number of an object the file holds.
    // When no number is left below 2^31 (a source that uses numbers that
    // high), raises EPDFFileCorruptedError instead of running over.
    int32_t NextObjectNumber();
    int32_t LastObjectNumber = 0;
    // Number, when above LastObjectNumber, is never given to a new object:
    // the document refers to it (a reference to an object the file does not
    // hold, which must keep leading nowhere). Costs memory per number
    // reserved, none for the numbers in between.
    void ReserveNumber(int32_t Number);

    // Appends Obj; the store owns it from then on and answers it (lent).
    // Nil raises ENullObjectError "Expected PDF null object"; a negative
    // document or object number raises EInvalidID "Invalid unique ID (%d)".
    // Nothing is added then.
    TkxPDFIndirectObject* Add(std::unique_ptr<TkxPDFIndirectObject> Obj);

    // The object whose key equals that of Ref (a reference or an indirect
    // object); nil when none, or when Ref is nil or of another kind.
    TkxPDFIndirectObject* FindByReference(const TkxPDFObject* Ref) const;
    int32_t IndexOf(int32_t DocumentNumber, int32_t ObjectNumber, int32_t Generation) const;
    int32_t IndexOfKey(const TkxObjectKey& Key) const;
    // Raises "List index out of bounds (%d)" for a bad index.
    TkxPDFIndirectObject* GetItem(int32_t Index) const;
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }

    // The direct object Obj stands for: references are replaced by the object
    // found for them and indirect objects by their Value, until a direct
    // object remains. A missing object, or a chain longer than
    // kMaxReferenceHops (a cycle such as "5 0 obj 5 0 R"), gives nil.
    TkxPDFObject* ResolveObject(TkxPDFObject* Obj) const;

    // Obj as an object of that kind, following references (nil and a direct
    // object of the kind are answered as they are; null, a missing object or
    // an overlong chain gives nil). Any other kind, an indirect object given
    // directly included, raises EUnexpectedObjectError
    // "Unexpected PDF object encountered".
    TkxPDFDictObject* ResolveDict(TkxPDFObject* Obj) const;
    TkxPDFIntegerObject* ResolveInteger(TkxPDFObject* Obj) const;
    TkxPDFNameObject* ResolveName(TkxPDFObject* Obj) const;
    TkxPDFStringObject* ResolveString(TkxPDFObject* Obj) const;

    // As ResolveDict for arrays; a null object gives nil, and a name stands
    // for a one-element array holding it (as /Filter /FlateDecode means
    // [/FlateDecode]). The array answered is always owned by someone:
    // - a name reached through a reference is replaced, inside its indirect
    //   object, by the one-element array holding it, so items appended to the
    //   answer are part of the document;
    // - a name given directly has no place to be replaced in: the answer is a
    //   one-element array holding a copy of it, kept by the store (freed with
    //   it) and detached from the document. Code that changes the array must
    //   use ResolveArrayEntry, which replaces the entry in its dictionary.
    TkxPDFArrayObject* ResolveArray(TkxPDFObject* Obj);
    // The value of Dict's entry Key as an array, as ResolveArray does, but a
    // name standing directly in the entry is replaced there by the
    // one-element array, so what the caller appends reaches the document.
    // A missing entry (or a nil Dict) gives nil.
    TkxPDFArrayObject* ResolveArrayEntry(TkxPDFDictObject* Dict, std::string_view Key);

private:
    // The end of a chain of references starting at Obj (Obj itself when it is
    // no reference); nil when an object is missing or the chain is too long.
    // HolderOut receives the indirect object whose Value is the answer, when
    // the answer was reached through a reference.
    TkxPDFObject* FollowReferences(TkxPDFObject* Obj, TkxPDFIndirectObject** HolderOut) const;
    template <class T>
    T* ResolveAs(TkxPDFObject* Obj) const;

    std::vector<std::unique_ptr<TkxPDFIndirectObject>> FItems;
    // Numbers above LastObjectNumber that new objects must not take.
    std::set<int32_t> FReservedNumbers;
    // Key -> index in FItems of the first object added under it.
    std::unordered_map<TkxObjectKey, int32_t> FIndex;
    // One-element arrays made for names given directly to ResolveArray.
    std::vector<std::unique_ptr<TkxPDFArrayObject>> FDetachedArrays;
};

}  // namespace kx
