// Named destinations of TkxCustomPDFDocument: the catalog's /Dests dictionary
// and the /Dests name tree under its /Names are collected into one table of
// explicit destinations before the document's objects are loaded, so that
// /Dest and /D values naming a destination are replaced by the destination
// itself (a reader then finds it whatever it makes of the tables).
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocLoad.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"

namespace kx {

namespace {

using TDestinationTable = std::unordered_map<std::string, std::unique_ptr<TkxPDFObject>>;

TDestinationTable& Destinations(TkxPDFDocumentState& S) {
    if (!S.NamedDestinations) S.NamedDestinations = std::make_unique<TDestinationTable>();
    return *S.NamedDestinations;
}

// The designated object of a reference, only looked at (the tables are read
// before the document's objects are loaded; what the output keeps of them is
// counted when the catalog entries holding them are loaded); empty when the
// reference's generation is not the file's or nothing can be read.
TkxCustomPDFDocument::TkxDesignatedObject Follow(TkxCustomPDFDocument& Doc, const TkxPDFIndirectReference& Ref) {
    TkxCustomPDFDocument::TkxDesignatedObject Read;
    if (Ref.Generation != Doc.GetObjectGeneration(Ref.ObjectNumber)) return Read;
    return Doc.GetDesignatedObject(Ref.ObjectNumber);
}

// The explicit destination that a /D entry holds (directly or through one
// reference); nil when there is none, which makes the name absent.
std::unique_ptr<TkxPDFArrayObject> DestinationOfD(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Dict) {
    TkxPDFObject* D = Dict.FindValue("/D");
    TkxCustomPDFDocument::TkxDesignatedObject Read;
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(D)) {
        Read = Follow(Doc, *Ref);
        D = Read ? Read.Object->Value.get() : nullptr;
    }
    return kxClone(kxAs<TkxPDFArrayObject>(D));
}

// Array: a copy; dictionary: its /D; anything else is not a destination.
std::unique_ptr<TkxPDFArrayObject> ExplicitDestination(TkxCustomPDFDocument& Doc, TkxPDFObject* Value) {
    if (auto* Array = kxAs<TkxPDFArrayObject>(Value)) return kxClone(Array);
    if (auto* Dict = kxAs<TkxPDFDictObject>(Value)) return DestinationOfD(Doc, *Dict);
    throw EUnexpectedError(SUnexpectedPDFObject);
}

// The first destination read under a name is the one looked up.
void AddDestination(TkxCustomPDFDocument& Doc, std::string Name, std::unique_ptr<TkxPDFArrayObject> Dest) {
    if (!Dest) return;
    if (auto* Page = kxAs<TkxPDFIndirectReference>(Dest->GetItem(0))) Page->DocumentNumber = Doc.GetDocumentNumber();
    Destinations(*Doc.State()).emplace(std::move(Name), std::move(Dest));
}

// The entries of a /Dests dictionary: name -> array, or -> dictionary with /D.
void ReadDestsEntries(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Dests) {
    Destinations(*Doc.State());
    for (int32_t I = 0; I < Dests.GetCount(); ++I) {
        TkxPDFObject* Value = Dests.GetValue(I);
        TkxCustomPDFDocument::TkxDesignatedObject Read;
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(Value)) {
            Read = Follow(Doc, *Ref);
            if (!Read) continue;
            Value = Read.Object->Value.get();
        }
        if (!Value || Value->IsNull()) continue;   // null: the name is absent
        AddDestination(Doc, Dests.GetKey(I)->GetBareName(), ExplicitDestination(Doc, Value));
    }
}

}  // namespace

void TkxCustomPDFDocument::ReadDestsDictionary(int32_t ObjectNumber) {
    TkxDesignatedObject Read = GetDesignatedObject(ObjectNumber);
    if (!Read) return;
    // Only looked up here: the catalog's /Dests is carried to the output
    // with the other catalog entries, and loaded and counted then.
    if (auto* Dests = kxAs<TkxPDFDictObject>(Read.Object->Value.get())) ReadDestsEntries(*this, *Dests);
}

void TkxCustomPDFDocument::ReadDirectDests(TkxPDFDictObject* Dests) {
    if (Dests) ReadDestsEntries(*this, *Dests);
}

void TkxCustomPDFDocument::ReadNamesDestinations(int32_t ObjectNumber) {
    TkxDesignatedObject Read = GetDesignatedObject(ObjectNumber);
    if (!Read) return;
    Read.Object->AddUse();
    ReadDirectNamesDestinations(kxCast<TkxPDFDictObject>(Read.Object->Value.get()));
    // The /Names dictionary is written again: it and what it refers to are kept.
    TkxPDFIndirectObject* Names = StoreDesignatedObject(Read);
    LoadObjectTree(Names->Value.get());
}

void TkxCustomPDFDocument::ReadDirectNamesDestinations(TkxPDFDictObject* Names) {
    TkxPDFObject* Dests = Names ? Names->FindValue("/Dests") : nullptr;
    if (!Dests || Dests->IsNull()) return;   // null: no tree
    TkxLoadContext& Ctx = LoadContext(*this);
    Ctx.NameTreeNodes.clear();
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Dests)) {
        Destinations(*State());
        Ctx.NameTreeNodes.insert(Ref->ObjectNumber);
        TkxDesignatedObject Root = Follow(*this, *Ref);
        if (Root) ReadDestsNameTree(kxAs<TkxPDFDictObject>(Root.Object->Value.get()));
    } else if (auto* Dict = kxAs<TkxPDFDictObject>(Dests)) {
        Destinations(*State());
        std::unique_ptr<TkxPDFDictObject> Copy = kxClone(Dict);
        ReadDestsNameTree(Copy.get());
    } else {
        throw EDocUnexpectedObjectError();
    }
}

void TkxCustomPDFDocument::ReadDestsNameTree(TkxPDFDictObject* Node) {
    if (!Node) return;
    TkxLoadContext& Ctx = LoadContext(*this);
    // Each node once (a /Kids entry leading back up the tree is a loop), and
    // no deeper than any real tree.
    if (Ctx.NameTreeDepth >= kMaxNameTreeDepth) return;
    ++Ctx.NameTreeDepth;
    struct TLeave {
        TkxLoadContext& Ctx;
        ~TLeave() { --Ctx.NameTreeDepth; }
    } Leave{Ctx};
    Destinations(*State());

    if (TkxPDFArrayObject* Kids = LoadArray(Node->FindValue("/Kids"), false)) {
        for (int32_t I = 0; I < Kids->GetCount(); ++I) {
            auto* Kid = kxAs<TkxPDFIndirectReference>(Kids->GetItem(I));
            if (!Kid) continue;   // null: no node
            if (!Ctx.NameTreeNodes.insert(Kid->ObjectNumber).second) continue;
            TkxDesignatedObject Read = Follow(*this, *Kid);
            if (Read) ReadDestsNameTree(kxAs<TkxPDFDictObject>(Read.Object->Value.get()));
        }
        return;
    }
    TkxPDFArrayObject* Pairs = LoadArray(Node->FindValue("/Names"), false);
    for (int32_t I = 0; Pairs && I + 1 < Pairs->GetCount(); I += 2) {
        // A key that is no string (null among them) names nothing.
        auto* KeyText = kxAs<TkxPDFStringObject>(Pairs->GetItem(I));
        if (!KeyText) continue;
        std::string Key = KeyText->GetBytes();
        TkxPDFObject* Value = Pairs->GetItem(I + 1);
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(Value)) {
            // An object that holds null, like a missing one, leaves the name
            // absent.
            TkxDesignatedObject Read = Follow(*this, *Ref);
            TkxPDFObject* Held = Read ? Read.Object->Value.get() : nullptr;
            if (Held && !Held->IsNull()) AddDestination(*this, std::move(Key), ExplicitDestination(*this, Held));
        } else if (auto* Array = kxAs<TkxPDFArrayObject>(Value)) {
            AddDestination(*this, std::move(Key), kxClone(Array));
        } else if (auto* Dict = kxAs<TkxPDFDictObject>(Value)) {
            // A destination dictionary written in place is as good as one
            // behind a reference (ISO 32000 12.3.2.3).
            AddDestination(*this, std::move(Key), DestinationOfD(*this, *Dict));
        }
        // Null and other kinds: the name stays absent.
    }
}

std::unique_ptr<TkxPDFObject> TkxCustomPDFDocument::FindNamedDestination(const std::string& Name) {
    TkxPDFDocumentState& S = *State();
    if (!S.NamedDestinations) return nullptr;
    auto Found = S.NamedDestinations->find(Name);
    if (Found == S.NamedDestinations->end() || !Found->second) return nullptr;
    return Found->second->Clone();
}

}  // namespace kx
