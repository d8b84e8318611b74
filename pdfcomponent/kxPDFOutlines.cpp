#include "pdfcomponent/kxPDFOutlines.h"

#include <unordered_set>

#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"

namespace kx {

TkxPDFOutline::TkxPDFOutline(TkxCustomPDFDocument* document, std::vector<TkxPDFIndirectObject*>* pageList,
                             int32_t documentNumber, int32_t objectNumber, uint16_t generation,
                             TkxPDFObjectPtr value)
    : TkxPDFIndirectObject(documentNumber, objectNumber, generation, std::move(value)),
      Document(document),
      PageList(pageList) {}

TkxPDFOutline::~TkxPDFOutline() {
    // Siblings are freed one after the other instead of each freeing the next.
    std::unique_ptr<TkxPDFOutline> next = std::move(Next);
    while (next) next = std::move(next->Next);
}

TkxPDFObjectPtr TkxPDFOutline::Clone() const {
    auto copy = std::make_unique<TkxPDFOutline>(Document, PageList, DocumentNumber, ObjectNumber, Generation, nullptr);
    CopyInto(*copy);
    copy->IsClosed = IsClosed;
    return copy;
}

namespace {

// Reading one outline tree: the items met so far (a /First or /Next that
// leads back to one of them is a loop and ends the chain) and the depth.
struct TOutlineRead {
    TkxCustomPDFDocument& Doc;
    std::unordered_set<int32_t> Visited;
};

void CheckDestination(TkxPDFObject* Dest) {
    if (!Dest || !(Dest->IsString() || Dest->IsName() || Dest->IsArray() || Dest->IsReference()))
        throw EUnexpectedError(SUnexpectedError);
}

// The item ObjectNumber made from its object, its links not yet followed;
// nil when the object cannot be found or was met before.
std::unique_ptr<TkxPDFOutline> ReadOneItem(TOutlineRead& R, int32_t ObjectNumber, TkxPDFOutline* Parent,
                                           TkxPDFOutline* Prev, int32_t& First, int32_t& Next) {
    TkxCustomPDFDocument& Doc = R.Doc;
    TkxPDFDocumentState& S = *Doc.State();
    ++S.OutlineCounter;
    First = Next = 0;
    if (!R.Visited.insert(ObjectNumber).second) return nullptr;
    TkxCustomPDFDocument::TkxDesignatedObject Found = Doc.GetDesignatedObject(ObjectNumber);
    if (!Found) return nullptr;
    // An object that holds null is no item, as a missing one; any other
    // kind where an item should stand is a damaged file.
    const TkxPDFObject* Source = Found.Object->Value.get();
    if (!Source || Source->IsNull()) return nullptr;
    if (!Source->IsDictionary()) throw EPDFFileCorruptedError();
    // The source object is not counted: the item is written anew from the
    // tree, and a counted source object would be written a second time.
    auto Item = std::make_unique<TkxPDFOutline>(&Doc, &S.PageList, Found.Object->DocumentNumber,
                                                Found.Object->ObjectNumber, Found.Object->Generation,
                                                Source->Clone());
    TkxPDFDictObject* Dict = kxCast<TkxPDFDictObject>(Item->Value.get());

    // Closed when its /Count (direct or given by reference) is negative.
    TkxPDFObject* CountValue = Dict->FindValue("/Count");
    TkxPDFObjectPtr CountRead;
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(CountValue)) {
        CountRead = Doc.CopyReferencedValue(Ref);
        CountValue = CountRead.get();
    }
    auto* Count = kxAs<TkxPDFIntegerObject>(CountValue);
    Item->IsClosed = Count && Count->Value < 0;

    if (TkxPDFObject* Title = Dict->FindValue("/Title"); Title && !Title->IsString()) {
        // A title that leads nowhere is left out rather than failing the load.
        std::unique_ptr<TkxPDFStringObject> Copy;
        try {
            Copy = Doc.CopyString(Title);
        } catch (const EDocUnexpectedObjectError&) {
        }
        if (Copy)
            Dict->SetValue("/Title", std::move(Copy));
        else
            Dict->RemoveKey("/Title");
    }

    // Null entries are absent ones.
    for (int32_t I = Dict->GetCount() - 1; I >= 0; --I)
        if (!Dict->GetValue(I) || Dict->GetValue(I)->IsNull()) Dict->Delete(I);

    if (TkxPDFObject* Dest = Dict->FindValue("/Dest"); Dest && !Dest->IsArray()) {
        TkxPDFObjectPtr Referenced;
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(Dest)) {
            Referenced = Doc.CopyReferencedValue(Ref);
            Dest = Referenced.get();
        }
        // A reference to nothing, or to an object that holds null: no
        // destination, as a direct null.
        if (Dest && !Dest->IsNull())
            Dict->SetValue("/Dest", Doc.ConvertOutlineDestination(Dest));
        else
            Dict->RemoveKey("/Dest");
    }

    if (TkxPDFObject* Action = Dict->FindValue("/A")) {
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(Action)) {
            TkxPDFObjectPtr Copy = Doc.CopyReferencedValue(Ref);
            if (auto* ActionDict = kxAs<TkxPDFDictObject>(Copy.get())) {
                Doc.ConvertOutlineAction(ActionDict);
                Dict->SetValue("/A", std::move(Copy));
            } else {
                Dict->RemoveKey("/A");
            }
        } else if (auto* ActionDict = kxAs<TkxPDFDictObject>(Action)) {
            Doc.ConvertOutlineAction(ActionDict);
        } else {
            throw EUnexpectedError(SUnexpectedError);
        }
    }

    for (const char* Key : {"/Parent", "/Prev", "/Count", "/Last"}) Dict->RemoveKey(Key);
    // What the item's other entries reach (a structure element, the actions
    // an action's /Next runs after it, a producer's private entries) is
    // written with the item, renumbered like every kept object. The
    // destination's page is not loaded here: a page outside the page tree
    // is not written, and the destination names it as null.
    for (int32_t I = 0; I < Dict->GetCount(); ++I) {
        const std::string& Key = Dict->GetKey(I)->Text;
        if (Key != "/Dest" && Key != "/First" && Key != "/Next") Doc.LoadObjectTree(Dict->GetValue(I));
    }
    Item->Parent = Parent;
    Item->Prev = Prev;
    if (auto* Link = kxAs<TkxPDFIndirectReference>(Dict->FindValue("/First"))) First = Link->ObjectNumber;
    Dict->RemoveKey("/First");
    if (auto* Link = kxAs<TkxPDFIndirectReference>(Dict->FindValue("/Next"))) Next = Link->ObjectNumber;
    Dict->RemoveKey("/Next");
    if (Dict->GetCount() == 0) Item->Value.reset();
    return Item;
}

// The chain of siblings from ObjectNumber, each with its children. Siblings
// are read in a loop; only children nest (up to kMaxOutlineDepth).
std::unique_ptr<TkxPDFOutline> ReadChain(TOutlineRead& R, int32_t ObjectNumber, TkxPDFOutline* Parent,
                                         TkxPDFOutline* Prev, int32_t Depth) {
    std::unique_ptr<TkxPDFOutline> Head;
    std::unique_ptr<TkxPDFOutline>* Slot = &Head;
    while (ObjectNumber > 0) {
        int32_t First = 0, Next = 0;
        std::unique_ptr<TkxPDFOutline> Item = ReadOneItem(R, ObjectNumber, Parent, Prev, First, Next);
        if (!Item) break;
        if (First > 0 && Depth < kMaxOutlineDepth) Item->FirstChild = ReadChain(R, First, Item.get(), nullptr, Depth + 1);
        Prev = Item.get();
        *Slot = std::move(Item);
        Slot = &Prev->Next;
        ObjectNumber = Next;
    }
    return Head;
}

}  // namespace

void TkxCustomPDFDocument::ReadOutlines(TkxPDFDictObject* Catalog) {
    TkxPDFObject* Outlines = Catalog ? Catalog->FindValue("/Outlines") : nullptr;
    TkxPDFDocumentState& S = *State();
    std::unique_ptr<TkxPDFOutline> Root;
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Outlines)) {
        Root = ReadOutlineItem(Ref->ObjectNumber, nullptr, nullptr);
    } else if (auto* Dict = kxAs<TkxPDFDictObject>(Outlines)) {
        // An outline dictionary written into the catalog: the root gets an
        // object number of its own when it is written.
        Root = std::make_unique<TkxPDFOutline>(this, &S.PageList, S.DocumentNumber, 0, 0, nullptr);
        if (auto* First = kxAs<TkxPDFIndirectReference>(Dict->FindValue("/First"))) {
            TOutlineRead R{*this, {}};
            Root->FirstChild = ReadChain(R, First->ObjectNumber, Root.get(), nullptr, 1);
        }
    }
    if (Root) S.OutlineRoot = TakeLateOwned(Root.release());
}

std::unique_ptr<TkxPDFOutline> TkxCustomPDFDocument::ReadOutlineItem(int32_t ObjectNumber, TkxPDFOutline* Parent,
                                                                     TkxPDFOutline* Prev) {
    TOutlineRead R{*this, {}};
    return ReadChain(R, ObjectNumber, Parent, Prev, 0);
}

std::unique_ptr<TkxPDFObject> TkxCustomPDFDocument::ConvertOutlineDestination(TkxPDFObject* Dest) {
    CheckDestination(Dest);
    std::unique_ptr<TkxPDFObject> Found;
    if (auto* Text = kxAs<TkxPDFStringObject>(Dest))
        Found = FindNamedDestination(Text->GetBytes());
    else if (auto* Name = kxAs<TkxPDFNameObject>(Dest))
        Found = FindNamedDestination(Name->GetBareName());
    if (Found) return Found;
    return Dest->Clone();
}

void TkxCustomPDFDocument::ConvertOutlineAction(TkxPDFDictObject* Action) {
    if (!Action) return;
    if (TkxPDFObject* D = Action->FindValue("/D"); D && !D->IsArray()) {
        TkxPDFObjectPtr Referenced;
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(D)) {
            Referenced = CopyReferencedValue(Ref);
            D = Referenced.get();
        }
        // Null, a reference to nothing or to an object that holds null: the
        // action names no destination.
        if (D && !D->IsNull())
            Action->SetValue("/D", ConvertOutlineDestination(D));
        else
            Action->RemoveKey("/D");
    }
    if (TkxPDFObject* URI = Action->FindValue("/URI")) LoadObjectTree(URI);
    if (auto* S = kxAs<TkxPDFNameObject>(Action->FindValue("/S"))) {
        if (S->Text == "/GoToR") {
            LoadObjectTree(Action->FindValue("/F"));
            LoadObjectTree(Action->FindValue("/D"));
        } else if (S->Text == "/Launch") {
            LoadObjectTree(Action->FindValue("/F"));
        } else if (S->Text == "/GoTo") {
            LoadObjectTree(Action->FindValue("/D"));
        }
    }
    if (TkxPDFObject* Script = Action->FindValue("/JavaScript")) LoadObjectTree(Script);
}

namespace {

std::unique_ptr<TkxPDFIndirectReference> RefTo(const TkxPDFIndirectObject* Item) {
    return std::make_unique<TkxPDFIndirectReference>(Item->DocumentNumber, Item->ObjectNumber, Item->Generation);
}

}  // namespace

void TkxCustomPDFDocument::BuildOutlineRoot() {
    TkxPDFDocumentState& S = *State();
    TkxPDFOutline* Root = S.OutlineRoot.get();
    if (!Root || !S.WriteStore) return;
    // The root is written under a number of its own (one held in the
    // catalog has none), before its items name it as their parent.
    if (Root->ObjectNumber == 0 || S.Store->IndexOf(Root->DocumentNumber, Root->ObjectNumber, Root->Generation) >= 0) {
        Root->DocumentNumber = S.DocumentNumber;
        Root->ObjectNumber = S.Store->NextObjectNumber();
        Root->Generation = 0;
    }
    auto Dict = std::make_unique<TkxPDFDictObject>();
    int32_t Count = 0;
    if (Root->FirstChild) {
        std::unique_ptr<TkxPDFIndirectReference> Last;
        if (auto First = BuildOutlineItems(Root, nullptr, Root->FirstChild.get(), Last, Count)) {
            Dict->AddValue("/First", std::move(First));
            Dict->AddValue("/Last", std::move(Last));
        }
    }
    Dict->AddInteger("/Count", Count);
    // The root's other entries as read (its /Type among them).
    if (auto* Source = kxAs<TkxPDFDictObject>(Root->Value.get()))
        for (int32_t K = 0; K < Source->GetCount(); ++K)
            if (TkxPDFObject* Value = Source->GetValue(K); Value && Dict->IndexOfKey(Source->GetKey(K)->Text) < 0)
                Dict->AddValue(Source->GetKey(K)->Text, Value->Clone());
    S.WriteStore->Add(TkxPDFIndirectObject::CreateCounted(Root->DocumentNumber, Root->ObjectNumber,
                                                          Root->Generation, true, std::move(Dict)));
    S.Catalog->Outlines = RefTo(Root);
}

std::unique_ptr<TkxPDFIndirectReference> TkxCustomPDFDocument::BuildOutlineItems(
    TkxPDFOutline* Parent, TkxPDFOutline* /*Prev: the whole chain is built here*/, TkxPDFOutline* Item, std::unique_ptr<TkxPDFIndirectReference>& Last,
    int32_t& Count) {
    TkxPDFDocumentState& S = *State();
    // Every item of the chain is written. An item whose destination page is
    // not written (missing from the file, or outside the page tree) keeps its
    // title, its place, its children and its open or closed state, and its
    // destination as read: the reference to that page is written as null, as
    // the page of a destination that holds null is, so every reader treats
    // the output's item as it treated the source's.
    std::vector<TkxPDFOutline*> Written;
    for (TkxPDFOutline* It = Item; It; It = It->Next.get()) {
        // Items are written under numbers of their own: a number that an
        // object kept from the source also has would name that object.
        if (It->ObjectNumber == 0 || S.Store->IndexOf(It->DocumentNumber, It->ObjectNumber, It->Generation) >= 0) {
            It->DocumentNumber = S.DocumentNumber;
            It->ObjectNumber = S.Store->NextObjectNumber();
            It->Generation = 0;
        }
        auto* Dict = kxAs<TkxPDFDictObject>(It->Value.get());
        auto* Dest = kxAs<TkxPDFArrayObject>(Dict ? Dict->FindValue("/Dest") : nullptr);
        TkxPDFObject* Target = Dest && Dest->GetCount() > 0 ? Dest->GetItem(0) : nullptr;
        if (Target && !Target->IsReference() && !Target->IsNull())
            DoWarning("Expected Page Indirect Reference in Outline Destination!");
        Written.push_back(It);
    }
    if (Written.empty()) return nullptr;

    for (size_t I = 0; I < Written.size(); ++I) {
        TkxPDFOutline* It = Written[I];
        auto* Source = kxAs<TkxPDFDictObject>(It->Value.get());
        auto D = std::make_unique<TkxPDFDictObject>();
        if (Source) {
            if (TkxPDFObject* Dest = Source->FindValue("/Dest")) D->AddValue("/Dest", Dest->Clone());
            if (TkxPDFObject* Title = Source->FindValue("/Title")) D->AddValue("/Title", Title->Clone());
            if (TkxPDFObject* C = Source->FindValue("/C")) {
                TkxPDFArrayObject* Color = nullptr;
                try {
                    Color = S.Store->ResolveArray(C);
                } catch (const EUnexpectedObjectError&) {
                }
                if (Color) D->AddValue("/C", Color->Clone());
            }
            if (TkxPDFObject* F = Source->FindValue("/F")) D->AddValue("/F", F->Clone());
            if (TkxPDFObject* A = Source->FindValue("/A")) D->AddValue("/A", A->Clone());
            // The item's other entries as read (what they reach was loaded
            // with the item).
            for (int32_t K = 0; K < Source->GetCount(); ++K) {
                const std::string& Key = Source->GetKey(K)->Text;
                TkxPDFObject* Value = Source->GetValue(K);
                if (Value && Key != "/Dest" && Key != "/Title" && Key != "/C" && Key != "/F" && Key != "/A")
                    D->AddValue(Key, Value->Clone());
            }
        }
        D->AddValue("/Parent", RefTo(Parent));
        if (I > 0) D->AddValue("/Prev", RefTo(Written[I - 1]));
        if (I + 1 < Written.size()) D->AddValue("/Next", RefTo(Written[I + 1]));
        // /Count: the descendants visible when the item is open (the items
        // below open children included), negative for a closed item.
        int32_t Visible = 0;
        if (It->FirstChild) {
            std::unique_ptr<TkxPDFIndirectReference> ChildLast;
            if (auto First = BuildOutlineItems(It, nullptr, It->FirstChild.get(), ChildLast, Visible)) {
                D->AddValue("/First", std::move(First));
                D->AddValue("/Last", std::move(ChildLast));
                D->AddInteger("/Count", It->IsClosed ? -Visible : Visible);
            }
        }
        S.WriteStore->Add(TkxPDFIndirectObject::CreateCounted(It->DocumentNumber, It->ObjectNumber, It->Generation,
                                                              true, std::move(D)));
        Count += 1 + (It->IsClosed ? 0 : Visible);
    }
    Last = RefTo(Written.back());
    return RefTo(Written.front());
}

}  // namespace kx
