// The document model: the object table and its number index, numbering of
// new indirect objects, the catalog / information / page tree lookups, the
// information entries, deletion and clearing, and the blank document.
#include "pdflibrary/SorvikPDFLibraryDocument.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "pdflibrary/SorvikPDFLibraryDigest.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryTypes.h"

#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryPageTree.h"
#include "pdflibrary/SorvikPDFLibraryXMP.h"

namespace pdflib {

// ---------------------------------------------------------------------------
// TPDFIndObj

TPDFIndObj::TPDFIndObj(TPDFDocument* Document) : FDocument(Document) {}

void TPDFIndObj::SetOwnText(const std::string& Text)
{
    FOwnText = Text;
    FTextKept = true;
    FTextInStashFile = false;
    FLoaded = false;
}

bool TPDFIndObj::IsChanged() const
{
    return FValue != nullptr && FValue->IsChanged();
}

// ---------------------------------------------------------------------------
// TPDFDocument: life cycle

TPDFDocument::TPDFDocument()
{
    InitFields();
    ClearDocument();
    FParseMode = 2;
}

TPDFDocument::~TPDFDocument()
{
    // The page tree and the caches refer to pooled objects: they go before
    // the structure that frees those objects.
    FPageTree.reset();
    FObjectStreamCaches.clear();
    FXFAHolder.reset();
    FXMP.reset();
    FObjectTable.clear();
    FNumberIndex.clear();
    FPositionIndex.clear();
    FStashFile.reset();
    if (!FStashFileName.empty() && FindWideFile(FStashFileName)) {
        try {
            WideDeleteFile(FStashFileName);
        } catch (...) {
            // a stash file that cannot be removed is left behind
        }
    }
    FStructure.reset();
}

void TPDFDocument::InitFields()
{
    FStructure = std::make_unique<TPDFStructure>();
    FStructure->OnResolveReference = [this](TPDFIndRef* Sender, int32_t Number, int32_t Generation,
                                            TPDFObject*& Result) {
        ResolveObjectNumber(Sender, Number, Generation, Result);
    };
    FStructure->OnRegisterObject = [this](rtl::TObject* Sender, int32_t& Number, int32_t& Generation,
                                          TPDFObject* Value) { RegisterNewObject(Sender, Number, Generation, Value); };
    FObjectTable.clear();
    FNumberIndex.clear();
    FPositionIndex.clear();
    for (auto& list : FOwnedLists)
        list = std::make_unique<rtl::TObjectList>(true);
    FUnownedList = std::make_unique<rtl::TObjectList>(false);
    FFonts = std::make_unique<rtl::TObjectList>(true);
    FNumbersSeen.Clear();
    FStashFileName.clear();
    FStashFile.reset();
    FFileText.clear();
    FXMP.reset();
    FXFAHolder.reset();
    FUnitScale = 1.0;
    FOrigin = 0;
    FEntries.clear();
    FEntryCount = 0;
}

void TPDFDocument::ClearDocument()
{
    FPageTree.reset();
    FObjectStreamCaches.clear();
    FMembersPerObjectStreamValid = false;
    FObjectTable.clear();
    FNumberIndex.clear();
    FPositionIndex.clear();
    FStructure->Clear();
    FTrailer = FStructure->NewDictionary();
    FFileText.clear();
    FSectionOffsets.clear();
    FLinearized = false;
    FEveryObjectParsed = false;
    FNumbersTaken.clear();
    FNumbersTaken.shrink_to_fit();
    FFreeNumberCursor = 1;
    FHeldPastLimit.clear();
    FRowsPastLimit.clear();
    FMemberPastReach = false;
    FOwnInfo = nullptr;
    FOwnMetadata = nullptr;
    FUnreadableObject = false;
    FMetadataKept = false;
    NewPageTree(nullptr, false);
    for (auto& list : FOwnedLists)
        list->Clear();
    FUnownedList->Clear();
    FFonts->Clear();
    FExtraHeaderText.clear();
    // No /Encrypt read yet, not encrypted, no password.
    ClearSecurityState();
}

TPDFString* TPDFDocument::NewFileIdentifier()
{
    const std::string text = FloatToText(rtl::Now());
    return FStructure->NewString(DigestToBytes(MD5Digest(text)), smHexadecimal);
}

int32_t TPDFDocument::MakeBlankDocument()
{
    ClearDocument();
    FVersion = "1.4";
    TPDFStructure& s = *FStructure;
    TPDFDictionary* pages = s.NewDictionary();
    TPDFDictionary* page = s.NewDictionary();
    TPDFDictionary* catalog = s.NewDictionary();
    TPDFDictionary* info = s.NewDictionary();
    TPDFDictionary* resources = s.NewDictionary();

    // The pages dictionary first, so that /Size is the trailer's first key.
    const TPDFIndObj* pagesEntry = AppendIndirectObject(pages, true);

    page->SetValue("Type", s.NewName("Page"));
    page->SetValue("Parent", s.NewIndRef(pagesEntry->GetObjectNumber(), 0));
    page->SetValue("MediaBox", s.NewIntegerArray({0, 0, 612, 792}));
    page->SetValue("CropBox", s.NewIntegerArray({0, 0, 612, 792}));
    page->SetValue("Resources", resources);
    resources->SetValue("ProcSet", s.NewArrayOf({s.NewName("PDF"), s.NewName("Text"), s.NewName("ImageB"),
                                                 s.NewName("ImageC"), s.NewName("ImageI")}));

    pages->SetValue("Type", s.NewName("Pages"));
    pages->SetValue("Count", s.NewNumeric(1));
    TPDFIndRef* pageRef = AppendIndirectRef(page);
    pages->SetValue("Kids", s.NewArrayOf({pageRef}));

    catalog->SetValue("Type", s.NewName("Catalog"));
    catalog->SetValue("Pages", s.NewIndRef(pagesEntry->GetObjectNumber(), 0));

    TPDFString* id = NewFileIdentifier();
    FTrailer->SetValue("Root", AppendIndirectRef(catalog));
    FTrailer->SetValue("Info", AppendIndirectRef(info));
    FTrailer->SetValue("ID", s.NewArrayOf({id, id}));

    NewPageTree(pages, false);
    return 1;
}

// ---------------------------------------------------------------------------
// The object table

TPDFIndObj* TPDFDocument::ObjectAt(int32_t Index) const
{
    if (Index < 0 || Index >= ObjectCount())
        return nullptr;
    return FObjectTable[static_cast<size_t>(Index)].get();
}

rtl::TObjectList* TPDFDocument::GetOwnedList(int32_t Index) const
{
    if (Index < 0 || Index > 2)
        return nullptr;
    return FOwnedLists[Index].get();
}

TPDFIndObj* TPDFDocument::AppendTableEntry(int32_t Number, int32_t Generation, int64_t Offset, int64_t Length,
                                           bool Compressed, int32_t ObjectStreamNumber, int32_t Index)
{
    auto entry = std::make_unique<TPDFIndObj>(this);
    entry->FObjectNumber = Number;
    entry->FGeneration = Generation;
    entry->FOffset = Offset;
    entry->FLength = Length;
    entry->FCompressed = Compressed;
    entry->FObjectStreamNumber = ObjectStreamNumber;
    entry->FIndexInObjectStream = Index;
    entry->FParseMode = FParseMode;
    FObjectTable.push_back(std::move(entry));
    return FObjectTable.back().get();
}

TPDFIndObj* TPDFDocument::AppendIndirectObject(TPDFObject* Value, bool Sort)
{
    if (Value == nullptr)
        Value = FStructure->NewNull();
    if (dynamic_cast<TPDFNumeric*>(FTrailer->GetValue("Size")) == nullptr)
        FTrailer->SetValue("Size", FStructure->NewNumeric(1));

    // Numbers read from a file above what a cross-reference table can hold
    // are damage; they must not push new numbers out of range. With the
    // number index up to date the highest number is read from it.
    const bool indexed = FNumberIndex.size() == FObjectTable.size();
    int32_t highest = 0;
    if (indexed) {
        const auto it = std::upper_bound(FNumberIndex.begin(), FNumberIndex.end(), kMaxObjectNumber);
        if (it != FNumberIndex.begin())
            highest = std::max(0, *(it - 1));
    } else {
        for (const auto& entry : FObjectTable)
            if (entry->FObjectNumber <= kMaxObjectNumber)
                highest = std::max(highest, entry->FObjectNumber);
    }
    highest = std::max(highest, HighestNumberReferenced());
    // A source that uses numbers up to the limit still has numbers free
    // below it: a new object takes one of those.
    const int32_t number = highest < kMaxObjectNumber ? highest + 1 : FreeObjectNumber();
    if (number == 0)
        throw EPDFDocumentError(rtl::Format("No object number left up to %d", kMaxObjectNumber));
    if (!FNumbersTaken.empty())
        FNumbersTaken[static_cast<size_t>(number)] = true;

    auto entry = std::make_unique<TPDFIndObj>(this);
    entry->FObjectNumber = number;
    entry->FGeneration = 0;
    entry->FValue = Value;
    entry->FLoaded = true;
    entry->FHeldDecrypted = true;
    entry->FParseMode = FParseMode;
    FObjectTable.push_back(std::move(entry));
    TPDFIndObj* result = FObjectTable.back().get();
    Value->SetIndirect(number, 0);
    if (Sort) {
        // A new number above every indexed one is appended, a free one below
        // them inserted in its place: the index stays sorted without sorting
        // it again.
        if (indexed) {
            const auto at = std::lower_bound(FNumberIndex.begin(), FNumberIndex.end(), number);
            const auto offset = at - FNumberIndex.begin();
            FNumberIndex.insert(at, number);
            FPositionIndex.insert(FPositionIndex.begin() + offset, static_cast<int32_t>(FObjectTable.size()) - 1);
        } else {
            SortObjectIndex();
        }
    }
    // /Size stays above every number, also when the new one is a free number
    // below the highest.
    auto* size = static_cast<TPDFNumeric*>(FTrailer->GetValue("Size"));
    if (!(size->GetValue() > static_cast<double>(number)))
        size->SetValue(static_cast<double>(number) + 1);
    return result;
}

int32_t TPDFDocument::FreeObjectNumber()
{
    if (FNumbersTaken.empty()) {
        // Gathered once (a megabyte of flags), only for a document that uses
        // numbers up to the limit.
        FNumbersTaken.assign(static_cast<size_t>(kMaxObjectNumber) + 1, false);
        FNumbersTaken[0] = true;
        for (const auto& entry : FObjectTable)
            if (entry->FObjectNumber > 0 && entry->FObjectNumber <= kMaxObjectNumber)
                FNumbersTaken[static_cast<size_t>(entry->FObjectNumber)] = true;
        ForEachReference([this](const TPDFIndRef* Ref) {
            const int32_t referenced = Ref->GetRefObjectNumber();
            if (referenced > 0 && referenced <= kMaxObjectNumber)
                FNumbersTaken[static_cast<size_t>(referenced)] = true;
        });
        FFreeNumberCursor = 1;
    }
    while (FFreeNumberCursor <= kMaxObjectNumber && FNumbersTaken[static_cast<size_t>(FFreeNumberCursor)])
        ++FFreeNumberCursor;
    return FFreeNumberCursor <= kMaxObjectNumber ? FFreeNumberCursor : 0;
}

void TPDFDocument::ForEachReference(const std::function<void(const TPDFIndRef*)>& Visit, bool OutputOnly) const
{
    // Each value walked on its own stack, down to the depth the writer
    // refuses; references are not followed (every object is walked anyway).
    std::vector<std::pair<const TPDFObject*, int32_t>> pending;
    const auto walk = [&](const TPDFObject* Root) {
        pending.assign(1, {Root, 0});
        while (!pending.empty()) {
            const auto [value, depth] = pending.back();
            pending.pop_back();
            if (value == nullptr || depth > kMaxObjectDepth)
                continue;
            switch (value->Kind()) {
            case TPDFObject::TKind::Reference:
                Visit(static_cast<const TPDFIndRef*>(value));
                break;
            case TPDFObject::TKind::Dictionary: {
                const auto* dict = static_cast<const TPDFDictionary*>(value);
                for (int32_t i = 0; i < dict->Count(); ++i)
                    pending.emplace_back(dict->GetEntry(i).Value, depth + 1);
                break;
            }
            case TPDFObject::TKind::Array: {
                const auto* array = static_cast<const TPDFArray*>(value);
                for (int32_t i = 0; i < array->Count(); ++i)
                    pending.emplace_back(array->GetItem(i), depth + 1);
                break;
            }
            case TPDFObject::TKind::Stream:
                pending.emplace_back(static_cast<const TPDFStream*>(value)->GetDictionary(), depth + 1);
                break;
            case TPDFObject::TKind::Other:
                break;
            }
        }
    };
    walk(FTrailer);
    for (const auto& entry : FObjectTable)
        if (entry->FLoaded && !(OutputOnly && IsSourceStructure(entry->FValue)))
            walk(entry->FValue);
}

void TPDFDocument::NoteNumberPastLimit(int64_t Number)
{
    if (Number > kMaxObjectNumber && FHeldPastLimit.size() < kMaxNumbersPastLimitKept)
        FHeldPastLimit.insert(PastLimitKey(static_cast<double>(Number)));
}

bool TPDFDocument::ReferencesObjectPastLimit()
{
    // A member of an object stream no entry can hold would be lost.
    if (FMemberPastReach)
        return true;
    // An object stream names its members as it is read, and a member may be
    // numbered past the limit although no cross-reference entry lists it:
    // where objects are packed so, every object is parsed first (as the
    // writer would parse them all).
    const bool packed = std::any_of(FObjectTable.begin(), FObjectTable.end(),
                                    [](const std::unique_ptr<TPDFIndObj>& Entry) { return Entry->FCompressed; });
    if (!packed && FHeldPastLimit.empty())
        return false;
    HighestNumberReferenced();
    if (FHeldPastLimit.empty())
        return false;
    // A reference anywhere in what is written counts: the writer keeps every
    // object's number, so such an object cannot be written, and saving
    // without it would lose what the source holds (a page's contents, say).
    // The source's object streams are not written: their /Extends may name
    // one past the limit, whose members are read like any others.
    // A reference to a number past 2^31 - 1 reads as null where it stands;
    // the parser noted its number.
    for (const int64_t number : FStructure->GetReferencesPastInt32())
        if (FHeldPastLimit.count(number) != 0)
            return true;
    bool found = false;
    ForEachReference(
        [&](const TPDFIndRef* Ref) { found = found || FHeldPastLimit.count(Ref->GetRefObjectNumber()) != 0; },
        true);
    return found;
}

int32_t TPDFDocument::HighestNumberReferenced()
{
    // A reference to an object that does not exist means null; a new object
    // that took its number would appear there after the save (a popup's
    // /Parent, a catalog or trailer key). So every object of a file read is
    // parsed once before the first new number is given out (the writer parses
    // them all anyway), and the numbers stay above every reference and above
    // the /Size the file declares.
    if (!FEveryObjectParsed) {
        FEveryObjectParsed = true;
        for (size_t i = 0; i < FObjectTable.size(); ++i) {
            TPDFIndObj* entry = FObjectTable[i].get();
            if (entry->FLoaded)
                continue;
            try {
                entry->LoadValue();
            } catch (...) {
                // an object that cannot be read is written as it comes out later
            }
            // Past the parse budget, or after a value nested too deeply, the
            // document is refused whatever else it holds: parsing the rest
            // would only delay the refusal.
            if (FStructure->ParseBudgetSpent() || FStructure->NestingExceeded())
                break;
        }
    }
    int32_t highest = FStructure->GetHighestParsedReference();
    if (auto* size = dynamic_cast<TPDFNumeric*>(FTrailer->GetValue("Size"))) {
        const double last = size->GetValue() - 1;
        if (std::isfinite(last) && last > highest && last <= kMaxObjectNumber)
            highest = static_cast<int32_t>(last);
    }
    return highest;
}

TPDFIndRef* TPDFDocument::AppendIndirectRef(TPDFObject* Value)
{
    const TPDFIndObj* entry = AppendIndirectObject(Value, true);
    return FStructure->NewIndRef(entry->GetObjectNumber(), 0);
}

void TPDFDocument::SortObjectIndex()
{
    FMembersPerObjectStreamValid = false;
    const size_t count = FObjectTable.size();
    FNumberIndex.resize(count);
    FPositionIndex.resize(count);
    for (size_t i = 0; i < count; ++i) {
        FNumberIndex[i] = FObjectTable[i]->FObjectNumber;
        FPositionIndex[i] = static_cast<int32_t>(i);
    }
    // Shell sort with the gap sequence n/2, then /2.2 (rounded half to even).
    size_t gap = count / 2;
    while (gap > 0) {
        for (size_t i = gap; i < count; ++i) {
            const int32_t number = FNumberIndex[i];
            const int32_t position = FPositionIndex[i];
            size_t j = i;
            while (j >= gap && FNumberIndex[j - gap] > number) {
                FNumberIndex[j] = FNumberIndex[j - gap];
                FPositionIndex[j] = FPositionIndex[j - gap];
                j -= gap;
            }
            FNumberIndex[j] = number;
            FPositionIndex[j] = position;
        }
        if (gap == 1)
            break;
        gap = static_cast<size_t>(std::nearbyint(static_cast<double>(gap) / 2.2));
    }
}

TPDFIndObj* TPDFDocument::FindIndirectObject(int32_t Number) const
{
    const auto it = std::lower_bound(FNumberIndex.begin(), FNumberIndex.end(), Number);
    if (it == FNumberIndex.end() || *it != Number)
        return nullptr;
    const int32_t position = FPositionIndex[static_cast<size_t>(it - FNumberIndex.begin())];
    if (position < 0 || static_cast<size_t>(position) >= FObjectTable.size())
        return nullptr;
    TPDFIndObj* entry = FObjectTable[static_cast<size_t>(position)].get();
    return entry->FObjectNumber == Number ? entry : nullptr;
}

void TPDFDocument::DeleteIndirectObject(int32_t Number, int32_t Generation)
{
    for (auto it = FObjectTable.begin(); it != FObjectTable.end(); ++it) {
        if ((*it)->FObjectNumber == Number && (*it)->FGeneration == Generation) {
            FObjectTable.erase(it);
            break;
        }
    }
    SortObjectIndex();
}

// ---------------------------------------------------------------------------
// Structure callbacks

void TPDFDocument::ResolveObjectNumber(TPDFIndRef* /*Sender*/, int32_t ObjectNumber, int32_t /*Generation*/,
                                       TPDFObject*& Result)
{
    TPDFIndObj* entry = FindIndirectObject(ObjectNumber);
    Result = entry != nullptr ? entry->LoadValue() : nullptr;
}

void TPDFDocument::RegisterNewObject(rtl::TObject* /*Sender*/, int32_t& ObjectNumber, int32_t& Generation,
                                     TPDFObject* Value)
{
    // A value that already is one of the document's indirect objects keeps
    // its number.
    if (Value != nullptr && Value->IsIndirect()) {
        const TPDFIndObj* existing = FindIndirectObject(Value->GetObjectNumber());
        if (existing != nullptr && existing->FValue == Value) {
            ObjectNumber = existing->FObjectNumber;
            Generation = existing->FGeneration;
            return;
        }
    }
    const TPDFIndObj* entry = AppendIndirectObject(Value, true);
    ObjectNumber = entry->FObjectNumber;
    Generation = entry->FGeneration;
}

// ---------------------------------------------------------------------------
// Catalog, information, page tree root

TPDFDictionary* TPDFDocument::GetRootDict()
{
    if (auto* direct = dynamic_cast<TPDFDictionary*>(FTrailer->GetValue("Root", false))) {
        // A damaged trailer holds the catalog itself. Other readers (poppler)
        // cannot open a file whose /Root is not a reference, so the catalog
        // becomes an object of its own, typed as the catalog it is.
        direct->SetValue("Type", FStructure->NewName("Catalog"));
        FTrailer->SetValue("Root", AppendIndirectRef(direct));
        return direct;
    }
    if (auto* root = dynamic_cast<TPDFDictionary*>(FTrailer->GetValue("Root", true)))
        return root;
    TPDFDictionary* root = FStructure->NewDictionary();
    FTrailer->SetValue("Root", AppendIndirectRef(root));
    return root;
}

TPDFDictionary* TPDFDocument::GetInfoDict()
{
    // Through a chain of references too: a new dictionary in place of one
    // reached through two would drop the source's entries.
    if (auto* info = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(FTrailer->GetValue("Info"))))
        return info;
    TPDFDictionary* info = FStructure->NewDictionary();
    FTrailer->SetValue("Info", AppendIndirectRef(info));
    FOwnInfo = info;
    return info;
}

TPDFDictionary* TPDFDocument::GetPagesRoot()
{
    TPDFDictionary* catalog = GetRootDict();
    auto* pages = dynamic_cast<TPDFDictionary*>(catalog->GetValue("Pages", true));
    if (pages == nullptr)
        return nullptr;
    const auto* type = dynamic_cast<TPDFName*>(pages->GetValue("Type"));
    if (type == nullptr || type->GetValue() == "Pages")
        return pages;
    // The catalog names something else (often a page): a damaged file. The
    // last /Pages dictionary of the table stands in for it, or rather the top
    // of the tree it belongs to. One without a /Kids array is a page typed
    // wrongly, not a node.
    TPDFDictionary* found = nullptr;
    for (size_t i = 0; i < FObjectTable.size(); ++i) {
        auto* dict = dynamic_cast<TPDFDictionary*>(FObjectTable[i]->LoadValue());
        if (dict == nullptr)
            continue;
        const auto* t = dynamic_cast<TPDFName*>(dict->GetValue("Type"));
        if (t != nullptr && t->GetValue() == "Pages" && !IsPageTreeLeaf(dict))
            found = dict;
    }
    std::unordered_set<const TPDFDictionary*> seen{found};
    while (found != nullptr) {
        auto* parent = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(found->GetValue("Parent")));
        if (parent == nullptr || parent->GetTypeName() != "Pages" || !seen.insert(parent).second)
            break;
        found = parent;
    }
    if (found == nullptr && type->GetValue() == "Page" && pages->IsIndirect()) {
        // No page tree node at all: the one page gets a node of its own.
        TPDFStructure& s = *FStructure;
        TPDFDictionary* node = s.NewDictionary();
        node->SetValue("Type", s.NewName("Pages"));
        node->SetValue("Kids", s.NewArrayOf({s.NewIndRef(pages->GetObjectNumber(), pages->GetGeneration())}));
        node->SetValue("Count", s.NewNumeric(1));
        TPDFIndRef* nodeRef = AppendIndirectRef(node);
        pages->SetValue("Parent", s.NewIndRef(nodeRef->GetRefObjectNumber(), nodeRef->GetRefGeneration()));
        found = node;
    }
    if (found == nullptr)
        return pages;
    // The saved catalog must name the node the pages were found in: other
    // readers call a catalog whose /Pages is a page malformed.
    if (found->IsIndirect())
        catalog->SetValue("Pages", FStructure->NewIndRef(found->GetObjectNumber(), found->GetGeneration()));
    return found;
}

void TPDFDocument::MendOutlineTree()
{
    auto* catalog = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(FTrailer->GetValue("Root", false)));
    if (catalog == nullptr)
        return;
    auto* root = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(catalog->GetValue("Outlines", false)));
    if (root == nullptr)
        return;
    const auto item = [](TPDFDictionary* Dict, std::string_view Key) {
        return dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(Dict->GetValue(Key, false)));
    };

    // 1. The tree as readers walk it (/First, then /Next), in reading order,
    // without recursion. A link back to an item already in the tree (the
    // root included) ends its chain there.
    struct TNode {
        TPDFDictionary* Item;
        size_t Parent;                   // index into nodes; unused for the root
        std::vector<size_t> Kids;
        bool Cut = false;                // the chain of this item's children was cut
    };
    std::vector<TNode> nodes;
    std::unordered_set<const TPDFDictionary*> inTree{root};
    nodes.push_back({root, 0, {}});
    std::vector<size_t> open{0};         // items whose chain of children is being read
    bool cut = false;
    while (!open.empty()) {
        const size_t at = open.back();
        TPDFDictionary* owner = nodes[at].Item;
        TPDFDictionary* previous = nodes[at].Kids.empty() ? nullptr : nodes[nodes[at].Kids.back()].Item;
        const std::string_view link = previous == nullptr ? "First" : "Next";
        TPDFDictionary* const holder = previous == nullptr ? owner : previous;
        TPDFDictionary* next = item(holder, link);
        if (next == nullptr) {
            open.pop_back();
            continue;
        }
        if (!inTree.insert(next).second) {
            holder->RemoveKey(link);
            nodes[at].Cut = true;
            cut = true;
            open.pop_back();
            continue;
        }
        nodes.push_back({next, at, {}});
        nodes[at].Kids.push_back(nodes.size() - 1);
        open.push_back(nodes.size() - 1);
    }
    if (!cut)
        return;

    // 2. Items that only the links beside the walk (/Last, /Prev, and what
    // hangs below them) reach: they are no longer part of the outline.
    std::vector<TPDFDictionary*> dropped;
    {
        std::unordered_set<const TPDFDictionary*> seen(inTree);
        std::vector<TPDFDictionary*> pending;
        for (const TNode& node : nodes)
            pending.push_back(node.Item);
        while (!pending.empty()) {
            TPDFDictionary* dict = pending.back();
            pending.pop_back();
            for (const std::string_view key : {"First", "Last", "Next", "Prev"}) {
                TPDFDictionary* other = item(dict, key);
                if (other == nullptr || other == catalog || !seen.insert(other).second)
                    continue;
                if (other->IndexOfKey("Title") < 0 || !other->IsIndirect())
                    continue;
                dropped.push_back(other);
                pending.push_back(other);
            }
        }
    }

    const auto refTo = [this](TPDFDictionary* Dict) {
        return FStructure->NewIndRef(Dict->GetObjectNumber(), Dict->GetGeneration());
    };
    // 3. Links and counts, children before their parents. /Count is what
    // the item shows when open: each child, and the shown items of an open
    // child (/Count above zero). An item keeps its open or closed state.
    std::vector<int64_t> shown(nodes.size(), 0);
    std::vector<bool> touched(nodes.size(), false);
    for (size_t n = nodes.size(); n-- > 0;) {
        TNode& node = nodes[n];
        TPDFDictionary* dict = node.Item;
        bool changed = node.Cut;
        for (size_t k = 0; k < node.Kids.size(); ++k) {
            TPDFDictionary* kid = nodes[node.Kids[k]].Item;
            if (dict->IsIndirect() && item(kid, "Parent") != dict)
                kid->SetValue("Parent", refTo(dict));
            if (k == 0) {
                if (kid->IndexOfKey("Prev") >= 0)
                    kid->RemoveKey("Prev");
            } else {
                TPDFDictionary* before = nodes[node.Kids[k - 1]].Item;
                if (before->IsIndirect() && item(kid, "Prev") != before)
                    kid->SetValue("Prev", refTo(before));
            }
            const int32_t kidCount = kid->GetInteger("Count", 0);
            shown[n] += 1 + (kidCount > 0 ? shown[node.Kids[k]] : 0);
            changed = changed || touched[node.Kids[k]];
        }
        touched[n] = changed;
        // /Last names the last child written, also where the chain itself
        // was not cut: the item it named may be one that goes.
        if (!node.Kids.empty()) {
            TPDFDictionary* last = nodes[node.Kids.back()].Item;
            if (last->IsIndirect() && item(dict, "Last") != last)
                dict->SetValue("Last", refTo(last));
        }
        if (!changed)
            continue;
        if (n != 0 && node.Kids.empty()) {
            dict->RemoveKey("First");
            dict->RemoveKey("Last");
            dict->DeleteKey("Count");
            continue;
        }
        // An item without a count keeps none (it reads as closed); the root
        // counts every item shown.
        const int32_t had = dict->GetInteger("Count", 0);
        if (n != 0 && had == 0)
            continue;
        const int64_t count = had < 0 ? -shown[n] : shown[n];
        if (count == 0) {
            dict->RemoveKey("First");
            dict->RemoveKey("Last");
            dict->DeleteKey("Count");
        } else if (dynamic_cast<TPDFNumeric*>(ResolveReferenceChain(dict->GetValue("Count", false))) == nullptr ||
                   had != count) {
            dict->SetValue("Count", FStructure->NewNumeric(static_cast<double>(count)));
        }
    }

    // 4. The items left out go, so that the saved file holds no unreachable
    // objects.
    for (TPDFDictionary* dict : dropped)
        DeleteIndirectObject(dict->GetObjectNumber(), dict->GetGeneration());
}

void TPDFDocument::ReadMetadataStream(std::string& Text)
{
    Text.clear();
    auto* catalog = dynamic_cast<TPDFDictionary*>(FTrailer->GetValue("Root", true));
    if (catalog == nullptr)
        return;
    auto* stream = dynamic_cast<TPDFStream*>(ResolveReferenceChain(catalog->GetValue("Metadata")));
    if (stream == nullptr)
        return;
    TPDFDictionary* dict = stream->GetDictionary();
    const auto* type = dynamic_cast<TPDFName*>(dict->GetValue("Type", true));
    const auto isXml = [dict](const char* Key) {
        const auto* name = dynamic_cast<TPDFName*>(dict->GetValue(Key, true));
        return name != nullptr && name->GetValue() == "XML";
    };
    // The catalog's stream is the document's metadata for every reader, even
    // without the /Type and /Subtype it should carry: it is not taken for a
    // packet here, and it is not replaced by one either.
    if (type == nullptr || type->GetValue() != "Metadata" || (!isXml("Subtype") && !isXml("SubType"))) {
        FMetadataKept = true;
        return;
    }
    // A packet behind a filter that cannot be applied here (a crypt filter
    // whose method the handler does not know, an image filter, a name no
    // standard defines) cannot be read, but is no reason to refuse the
    // document: the stream is written as the source holds it.
    if (!FiltersDecodable(stream)) {
        FMetadataKept = true;
        return;
    }
    // Decoded within the document's budget, like the object streams: a few
    // kilobytes of Flate data would otherwise hold gigabytes and keep the XML
    // parser busy for long. A packet past the budget cannot be read: the
    // document is then not saved, rather than saved with a new packet in
    // place of the source's.
    bool complete = true;
    std::string data = DecodeWithinBudget(stream, complete);
    if (!complete) {
        FUnreadableObject = true;
        return;
    }
    Text = std::move(data);
}

// ---------------------------------------------------------------------------
// Information entries

void TPDFDocument::SetInfoEntry(const std::string& Name, const std::u16string& Text, int32_t /*Flag*/)
{
    if (!FXMP) {
        std::string packet;
        ReadMetadataStream(packet);
        NewXMP(packet);
        // A packet that is there but is no well-formed XML (a value without
        // quotes, an element left open, a packet cut short) cannot be read
        // into the new one: the source's stream is written as it is held,
        // rather than replaced by a packet that has lost its properties.
        if (FXMP->IsNewPacket() && packet.find_first_not_of(" \t\r\n\f", 0) != std::string::npos)
            FMetadataKept = true;
    }
    if (Name != "dc:subject")
        SetInfoString(Name, WideToPDFTextString(Text));
    SetXMPProperty(Name, Text);
}

void TPDFDocument::SetInfoString(const std::string& Name, const std::string& Bytes)
{
    // The value is always written as a new direct string of /Info. An object
    // that /Info refers to may be shared: producers write /CreationDate and
    // /ModDate as one object, or /Producer as the object of /Title and
    // /Creator too, and changing it would change every entry that names it.
    // The dictionary itself may be another object's value as well.
    OwnInfoAndMetadata();
    TPDFDictionary* info = GetInfoDict();
    const auto* current = dynamic_cast<const TPDFString*>(info->GetValue(Name, true));
    const uint8_t mode = current != nullptr ? current->GetWriteMode() : smLiteral;  // keeps its literal or hexadecimal form
    info->SetValue(Name, FStructure->NewString(Bytes, mode));
}

TPDFArray* TPDFDocument::EnsureTrailerId()
{
    if (auto* id = dynamic_cast<TPDFArray*>(FTrailer->GetValue("ID", true)))
        return id;
    FTrailer->DeleteKey("ID");
    TPDFString* id = NewFileIdentifier();
    TPDFArray* array = FStructure->NewArrayOf({id, id});
    FTrailer->SetValue("ID", array);
    return array;
}

// ---------------------------------------------------------------------------
// Lists

int32_t TPDFDocument::FontCount() const
{
    return FFonts->Count();
}

int32_t TPDFDocument::ListItemCount() const
{
    return FOwnedLists[0]->Count();
}

rtl::TObject* TPDFDocument::ListItem(int32_t Index) const
{
    if (Index < 0 || Index >= FOwnedLists[0]->Count())
        return nullptr;
    return FOwnedLists[0]->Get(Index);
}

// ---------------------------------------------------------------------------
// Loading trees of objects

namespace {

// One walk over values and the indirect objects they refer to. Every
// indirect object is entered at most once per walk and the walk keeps its own
// stack, so reference cycles (a page's /Parent and its parent's /Kids) and
// deep nesting end.
class TObjectTreeWalk {
public:
    explicit TObjectTreeWalk(TPDFDocument* Document) : FDocument(Document) {}

    void EnterNumber(int32_t Number)
    {
        if (!FNumbers.insert(Number).second)
            return;
        TPDFIndObj* entry = FDocument->FindIndirectObject(Number);
        if (entry == nullptr || entry->IsHeldDecrypted())
            return;
        Push(entry->LoadValue());
    }

    void Push(TPDFObject* Value)
    {
        if (Value != nullptr)
            FPending.push_back(Value);
    }

    void Run()
    {
        while (!FPending.empty()) {
            TPDFObject* value = FPending.back();
            FPending.pop_back();
            if (auto* ref = dynamic_cast<TPDFIndRef*>(value)) {
                EnterNumber(ref->GetRefObjectNumber());
                continue;
            }
            if (!FContainers.insert(value).second)
                continue;
            if (auto* dict = dynamic_cast<TPDFDictionary*>(value)) {
                for (int32_t i = 0; i < dict->Count(); ++i)
                    Push(dict->GetEntry(i).Value);
            } else if (auto* array = dynamic_cast<TPDFArray*>(value)) {
                for (int32_t i = 0; i < array->Count(); ++i)
                    Push(array->GetItem(i));
            } else if (auto* stream = dynamic_cast<TPDFStream*>(value)) {
                Push(stream->GetDictionary());
            }
        }
    }

private:
    TPDFDocument* FDocument;
    std::unordered_set<int32_t> FNumbers;
    std::unordered_set<const TPDFObject*> FContainers;
    std::vector<TPDFObject*> FPending;
};

}  // namespace

void TPDFDocument::LoadObjectTree(int32_t Number)
{
    TObjectTreeWalk walk(this);
    walk.EnterNumber(Number);
    walk.Run();
}

void TPDFDocument::LoadReferencedObjects(TPDFObject* Value)
{
    TObjectTreeWalk walk(this);
    walk.Push(Value);
    walk.Run();
}

// ---------------------------------------------------------------------------
// Who refers to an object

void TPDFDocument::FindReferenceHolders(TPDFReferenceHolders& Holders)
{
    if (Holders.empty())
        return;
    // A reference inside an object not parsed yet would be missed.
    HighestNumberReferenced();
    if (FNumberIndex.size() != FObjectTable.size())
        SortObjectIndex();
    // From the trailer along every reference, each object's value walked
    // once (the number a lookup answers, as the writer and the resolver
    // take it); the walk keeps its own stack and stops at the depth the
    // writer refuses, so a cycle of direct values ends too.
    struct TPending {
        const TPDFObject* Value;
        int32_t Holder;
        int32_t Depth;
    };
    std::vector<bool> reached(FObjectTable.size(), false);
    std::vector<TPending> pending{{FTrailer, 0, 0}};
    // Numbers, names and strings hold no reference: they are not pushed.
    const auto push = [&pending](const TPDFObject* Value, const TPending& In) {
        if (Value != nullptr && Value->Kind() != TPDFObject::TKind::Other)
            pending.push_back({Value, In.Holder, In.Depth + 1});
    };
    while (!pending.empty()) {
        const TPending item = pending.back();
        pending.pop_back();
        if (item.Value == nullptr || item.Depth > kMaxObjectDepth)
            continue;
        switch (item.Value->Kind()) {
        case TPDFObject::TKind::Reference: {
            const auto* ref = static_cast<const TPDFIndRef*>(item.Value);
            const int32_t number = ref->GetRefObjectNumber();
            const auto it = std::lower_bound(FNumberIndex.begin(), FNumberIndex.end(), number);
            if (it == FNumberIndex.end() || *it != number)
                break;
            const auto position = static_cast<size_t>(FPositionIndex[static_cast<size_t>(it - FNumberIndex.begin())]);
            if (position >= reached.size())
                break;
            const TPDFIndObj* entry = FObjectTable[position].get();
            // A reference of another generation names an object that no
            // longer exists (ISO 32000-1 7.3.10: it reads as null): an update
            // that rewrote object 4 as generation 1 may leave a "4 0 R"
            // behind, which holds nothing of "4 1".
            if (entry->FGeneration != ref->GetRefGeneration())
                break;
            if (const auto found = Holders.find(number); found != Holders.end())
                found->second.push_back(item.Holder);
            if (reached[position])
                break;
            reached[position] = true;
            if (entry->FLoaded)
                pending.push_back({entry->FValue, number, 0});
            break;
        }
        case TPDFObject::TKind::Dictionary: {
            const auto* dict = static_cast<const TPDFDictionary*>(item.Value);
            for (int32_t i = 0; i < dict->Count(); ++i)
                push(dict->GetEntry(i).Value, item);
            break;
        }
        case TPDFObject::TKind::Array: {
            const auto* array = static_cast<const TPDFArray*>(item.Value);
            for (int32_t i = 0; i < array->Count(); ++i)
                push(array->GetItem(i), item);
            break;
        }
        case TPDFObject::TKind::Stream:
            push(static_cast<const TPDFStream*>(item.Value)->GetDictionary(), item);
            break;
        case TPDFObject::TKind::Other:
            break;
        }
    }
}

void TPDFDocument::OwnInfoAndMetadata()
{
    TPDFObject* infoValue = FTrailer->GetValue("Info");
    const TPDFObject* info = ResolveReferenceChain(infoValue);
    auto* catalog = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(FTrailer->GetValue("Root")));
    if (catalog != nullptr && !catalog->IsIndirect())
        catalog = nullptr;   // GetRootDict makes it an object first
    TPDFObject* metadataValue = catalog != nullptr ? catalog->GetValue("Metadata") : nullptr;
    const TPDFObject* metadata = ResolveReferenceChain(metadataValue);
    // Only an indirect dictionary or stream can be another object's too;
    // what was found the document's own stays so (nothing the program
    // makes refers to either of them).
    const bool checkInfo = dynamic_cast<TPDFIndRef*>(infoValue) != nullptr &&
                           dynamic_cast<const TPDFDictionary*>(info) != nullptr && info != FOwnInfo;
    const bool checkMetadata = dynamic_cast<TPDFIndRef*>(metadataValue) != nullptr &&
                               dynamic_cast<const TPDFStream*>(metadata) != nullptr && metadata != FOwnMetadata;
    if (!checkInfo && !checkMetadata)
        return;

    // One walk answers for both.
    TPDFReferenceHolders found;
    for (TPDFObject* value : {checkInfo ? infoValue : nullptr, checkMetadata ? metadataValue : nullptr})
        for (const int32_t number : ReferenceChainNumbers(value))
            found[number];
    FindReferenceHolders(found);
    const TPDFFindHoldersEvent answer = [&found](TPDFReferenceHolders& Holders) {
        for (auto& [number, holders] : Holders)
            if (const auto it = found.find(number); it != found.end())
                holders = it->second;
    };
    const auto store = [this](TPDFObject* Copy) -> TPDFObject* { return AppendIndirectRef(Copy); };
    const auto drop = [this](int32_t Number, int32_t Generation) { DeleteIndirectObject(Number, Generation); };
    // Another object naming the same dictionary as the trailer's /Info (a
    // producer's own record of the document, a catalog entry) keeps the
    // source's entries; the dates and producer set now go to the trailer's.
    if (checkInfo)
        FOwnInfo = OwnReferencedValue(FTrailer, 0, "Info", answer, store, drop);
    // A page's /Metadata may name the catalog's packet: the packet written
    // for the document must not become the page's.
    if (checkMetadata)
        FOwnMetadata = OwnReferencedValue(catalog, catalog->GetObjectNumber(), "Metadata", answer, store, drop);
}

// ===========================================================================
// Calls into the page tree, fonts and XMP (the only place that names their
// members).
// ===========================================================================

void TPDFDocument::NewPageTree(TPDFDictionary* Root, bool WithDeleteEvent)
{
    FPageTree.reset();
    FPageTree = std::make_unique<TPDFPageTree>(nullptr, FOwnedLists[0].get(), FOwnedLists[1].get(),
                                               FOwnedLists[2].get(), FUnownedList.get());
    FPageTree->OnLoadObjectTree = [this](int32_t Number) { LoadObjectTree(Number); };
    if (WithDeleteEvent)
        FPageTree->OnDeleteObject = [this](int32_t Number, int32_t Generation) {
            DeleteIndirectObject(Number, Generation);
        };
    FPageTree->OnPageNumber = [this](TPDFIndRef* Ref) { return PageNumberOfRef(Ref); };
    FPageTree->OnFindReferenceHolders = [this](TPDFReferenceHolders& Holders) { FindReferenceHolders(Holders); };
    FPageTree->AttachRoot(Root);
}

int32_t TPDFDocument::SelectedPageNumber() const
{
    if (FPageTree)
        return FPageTree->GetCurrentPageNumber();
    return 0;
}

void TPDFDocument::SelectPageNumber(int32_t Number)
{
    if (FPageTree)
        FPageTree->SelectPage(Number);
}

int32_t TPDFDocument::PageNumberOfRef(TPDFIndRef* Ref)
{
    if (Ref == nullptr || !FPageTree)
        return 0;
    const int32_t count = FPageTree->PageCount();
    for (int32_t i = 1; i <= count; ++i) {
        const TPDFIndRef* pageRef = FPageTree->PageRefOfIndex(i);
        if (pageRef != nullptr && pageRef->GetRefObjectNumber() == Ref->GetRefObjectNumber() &&
            pageRef->GetRefGeneration() == Ref->GetRefGeneration())
            return i;
    }
    return 0;
}

TPDFFont* TPDFDocument::FontAt(int32_t Index) const
{
    if (Index < 0 || Index >= FFonts->Count())
        return nullptr;
    return dynamic_cast<TPDFFont*>(FFonts->Get(Index));
}

bool TPDFDocument::OwnsFont(const TPDFFont* Font) const
{
    return Font != nullptr && FFonts->IndexOf(const_cast<TPDFFont*>(Font)) >= 0;
}

void TPDFDocument::RefreshFontSubsets()
{
    for (int32_t i = 0; i < FFonts->Count(); ++i)
        if (auto* font = dynamic_cast<TPDFFont*>(FFonts->Get(i)))
            font->RefreshSubset();
}

void TPDFDocument::NewXMP(const std::string& PacketText)
{
    FXMP.reset();
    FXMP = std::make_unique<TSorvikPDFLibraryXMP>();
    // A packet made anew takes title, author and the rest from /Info, so that
    // the XMP and the information dictionary of a saved file agree.
    FXMP->LoadFromText(PacketText, dynamic_cast<TPDFDictionary*>(FTrailer->GetValue("Info", true)));
}

void TPDFDocument::SetXMPProperty(const std::string& Name, const std::u16string& Text)
{
    if (!FXMP)
        return;
    TSorvikPDFLibraryXMP& xmp = *FXMP;
    if (Name == "Title")
        xmp.SetTitle(Text);
    else if (Name == "Author")
        xmp.SetCreator(Text);
    else if (Name == "Subject")
        xmp.SetDescription(Text);
    else if (Name == "Keywords")
        xmp.SetKeywords(Text);
    else if (Name == "Creator")
        xmp.SetCreatorTool(Text);
    else if (Name == "Producer")
        xmp.SetProducer(Text);
    else if (Name == "CreationDate")
        xmp.SetCreateDate(Text);
    else if (Name == "ModDate")
        xmp.SetModifyDate(Text);
    else if (Name == "dc:subject")
        xmp.SetDcSubject(Text);
}

bool TPDFDocument::SaveXMPPacket(std::string& PacketText)
{
    PacketText.clear();
    if (!FXMP)
        return false;
    // An empty or broken packet never replaces the document's metadata.
    return FXMP->SaveToText(PacketText);
}

}  // namespace pdflib
