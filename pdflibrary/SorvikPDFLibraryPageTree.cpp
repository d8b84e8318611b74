// The page tree: counting with repair, page lookup, the page cache, page
// selection with the marked content stream, page size, resources and the
// page number of a reference. File-attachment annotations are in
// SorvikPDFLibraryAnnots.cpp.
#include "pdflibrary/SorvikPDFLibraryPageTree.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "pdflibrary/SorvikPDFLibraryAnnots.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryFontRasterizer.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryPainter.h"

namespace pdflib {

namespace {

TPDFDictionary* ResolvedDict(TPDFObject* Value)
{
    return dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(Value));
}

TPDFArray* ResolvedArray(TPDFObject* Value)
{
    return dynamic_cast<TPDFArray*>(ResolveReferenceChain(Value));
}

// Element Index of a box as a number; anything else counts as 0.
double BoxNumber(const TPDFArray* Box, int32_t Index)
{
    auto* number = dynamic_cast<TPDFNumeric*>(ResolveReferenceChain(Box->GetItem(Index)));
    return number != nullptr ? number->GetValue() : 0.0;
}

// Written, a page says it is one (a leaf typed /Pages, untyped or misspelt
// would draw warnings, and qpdf counts a leaf typed /Pages as no page), and
// a /Kids array left on a page goes: readers that go by /Kids would take the
// page for a node above other pages.
void MendPage(TPDFStructure* S, TPDFDictionary* Page)
{
    if (S == nullptr)
        return;
    if (Page->GetTypeName() != "Page")
        Page->SetValue("Type", S->NewName("Page"));
    Page->RemoveKey("Kids");
}

// A node written untyped or misspelt draws a warning from qpdf; it is
// written as the node it is read as.
void MendNode(TPDFStructure* S, TPDFDictionary* Node)
{
    if (S != nullptr && Node->GetTypeName() != "Pages")
        Node->SetValue("Type", S->NewName("Pages"));
}

// A copy of a value for another container: references are made anew so that
// no reference object sits in two places; other values are shared.
TPDFObject* CopyForContainer(TPDFStructure& S, TPDFObject* Value)
{
    if (auto* ref = dynamic_cast<TPDFIndRef*>(Value))
        return S.NewIndRef(ref->GetRefObjectNumber(), ref->GetRefGeneration());
    return Value;
}

}  // namespace

bool IsPageTreeLeaf(const TPDFDictionary* Entry)
{
    if (Entry->GetTypeName() == "Page")
        return true;
    return ResolvedArray(Entry->GetValue("Kids")) == nullptr;
}

// ---------------------------------------------------------------------------
// Creation

TPDFPageTree::TPDFPageTree(TPDFDictionary* Root, rtl::TObjectList* List1, rtl::TObjectList* List2,
                           rtl::TObjectList* List3, rtl::TObjectList* List4)
{
    FLists[0] = List1;
    FLists[1] = List2;
    FLists[2] = List3;
    FLists[3] = List4;
    for (auto& collection : FFontCollections) {
        collection = std::make_unique<TPDFFontCollection>();
        collection->SetInstallFonts(true);
    }
    FPainter = std::make_unique<TPDFPainter>(this);
    FPainter->OnChange = [this](TPDFPainter*) { StorePainterContent(); };
    FAnnots = std::make_unique<TPDFAnnots>();
    FAnnots->OnPageIndex = [this](TPDFIndRef* Reference) { return PageIndexOfRef(Reference); };
    AttachRoot(Root);
}

void TPDFPageTree::AttachRoot(TPDFDictionary* Root)
{
    if (Root != nullptr) {
        FStructure = Root->GetOwner();
        FRoot = Root;
        // Page lookups skip whole subtrees by their /Count: a wrong count
        // makes pages unreachable, and other readers refuse a file whose
        // counts are absurd. The counts are set to what /Kids hold first.
        try {
            RepairPageCounts();
        } catch (...) {
            // a tree that cannot be walked keeps its counts; lookups pass over what names no page
        }
        // A tree whose first page cannot even be selected is still a tree:
        // later selections may succeed, and nothing is selected meanwhile.
        try {
            SelectPage(1);
        } catch (...) {
            FSelectedPage = nullptr;
            FContentStreams.clear();
            FContentStreamCount = 0;
            FPageLoaded = false;
        }
    }
    FPainter->SetDecimals(FStructure != nullptr ? FStructure->GetDecimals() : 4);
}

TPDFPageTree::~TPDFPageTree()
{
    // The painter's change event points back at the tree.
    if (FPainter)
        FPainter->OnChange = nullptr;
    FPainter.reset();
    FAnnots.reset();
    FFontCollections[0].reset();
    FFontCollections[1].reset();
}

TPDFStream* TPDFPageTree::GetContentStream(int32_t Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FContentStreams.size())
        return nullptr;
    return FContentStreams[static_cast<size_t>(Index)];
}

TPDFFontCollection* TPDFPageTree::GetFontCollection(int32_t Index) const
{
    return Index == 0 || Index == 1 ? FFontCollections[Index].get() : nullptr;
}

rtl::TObjectList* TPDFPageTree::GetDocumentList(int32_t Index) const
{
    return Index >= 0 && Index < 4 ? FLists[Index] : nullptr;
}

TPDFIndRef* TPDFPageTree::RegisterObject(TPDFObject* Value)
{
    if (FStructure == nullptr || !FStructure->OnRegisterObject || Value == nullptr)
        return nullptr;
    int32_t number = 0;
    int32_t generation = 0;
    FStructure->OnRegisterObject(this, number, generation, Value);
    return FStructure->NewIndRef(number, generation);
}

TPDFIndRef* TPDFPageTree::CopyForSlot(TPDFDictionary* Entry, TPDFDictionary* Parent, TPDFDictionary*& Copy)
{
    Copy = dynamic_cast<TPDFDictionary*>(CopyValueThroughText(*FStructure, Entry));
    if (Copy == nullptr)
        return nullptr;
    if (Parent != nullptr && Parent->IsIndirect())
        Copy->SetValue("Parent", FStructure->NewIndRef(Parent->GetObjectNumber(), Parent->GetGeneration()));
    // A node's /Kids behind a reference would still be the source node's
    // array: a slot of the copy set later would change both.
    if (!IsPageTreeLeaf(Entry) && dynamic_cast<TPDFArray*>(Copy->GetValue("Kids")) == nullptr)
        if (TPDFArray* kids = ResolvedArray(Entry->GetValue("Kids")))
            Copy->SetValue("Kids", CopyArray(kids));
    return RegisterObject(Copy);
}

TPDFArray* TPDFPageTree::CopyArray(const TPDFArray* Source)
{
    TPDFArray* copy = FStructure->NewArray();
    for (int32_t i = 0; i < Source->Count(); ++i)
        copy->Add(CopyForContainer(*FStructure, Source->GetItem(i)));
    return copy;
}

// ---------------------------------------------------------------------------
// Counting and lookup

int32_t TPDFPageTree::PageCount()
{
    if (FRoot == nullptr)
        return 0;
    auto* number = dynamic_cast<TPDFNumeric*>(ResolveReferenceChain(FRoot->GetValue("Count")));
    int32_t count = number != nullptr ? number->GetInteger() : 0;
    if (count < 0)
        count = 0;
    // The cache holds only the pages looked up; slots beyond a smaller count go.
    if (count < FCacheSlots)
        for (auto it = FPageCache.begin(); it != FPageCache.end();)
            it = it->first > count ? FPageCache.erase(it) : std::next(it);
    FCacheSlots = count;
    return count;
}

int64_t TPDFPageTree::CountKids(TPDFArray* RootKids, std::unordered_map<TPDFDictionary*, int64_t>& Counted)
{
    // Pages are counted as other readers find them. An entry that names no
    // dictionary (a missing object, one that an update freed, null, a
    // number) holds no page, and neither does a node that is already on the
    // way down (a /Kids cycle: a node its own kid, two nodes each other's).
    // Both are taken out of their /Kids, so that the tree written back
    // holds the source's pages in their order, without an entry that names
    // nothing and without a cycle, and every lookup meets only pages and
    // nodes. The walk keeps its own stack: a tree may be thousands of levels
    // deep, and each level is a distinct object of the file, so the objects
    // the file holds bound the depth.
    struct TFrame {
        TPDFDictionary* Node;
        TPDFArray* Kids;
        int32_t Next;
        int64_t Total;
        // Entries that go, taken out in one pass when the frame is done:
        // one at a time, a /Kids of a million nulls would cost a million
        // moves of the rest of the array.
        std::unordered_set<const TPDFObject*> Dropped;
    };
    std::vector<TFrame> stack{{FRoot, RootKids, 0, 0, {}}};
    std::unordered_set<const TPDFDictionary*> onPath{FRoot};
    int64_t result = 0;
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        if (frame.Next >= frame.Kids->Count() || frame.Total >= kMaxObjectNumber) {
            const int64_t total = std::min<int64_t>(frame.Total, kMaxObjectNumber);
            frame.Kids->RemoveItems(frame.Dropped);
            if (frame.Node != FRoot)
                Counted[frame.Node] = total;
            onPath.erase(frame.Node);
            stack.pop_back();
            if (stack.empty())
                result = total;
            else
                stack.back().Total += total;
            continue;
        }
        TPDFObject* entry = frame.Kids->GetItem(frame.Next);
        TPDFDictionary* node = ResolvedDict(entry);
        // Out go the entries that name no dictionary and the references to
        // a node on the way down.
        ++frame.Next;
        if (node == nullptr ||
            (dynamic_cast<TPDFIndRef*>(entry) != nullptr && !IsPageTreeLeaf(node) && onPath.count(node) != 0)) {
            frame.Dropped.insert(entry);
            continue;
        }
        if (dynamic_cast<TPDFIndRef*>(entry) == nullptr) {
            // A page or node written into /Kids itself instead of referred
            // to (qpdf and mutool read such files as they stand) becomes an
            // object of its own, as qpdf writes it: lookups, copies and
            // /Parent need a reference. Without a way to register it, it
            // stays and the lookup passes over it.
            TPDFIndRef* ref = RegisterObject(node);
            if (ref == nullptr)
                continue;
            frame.Kids->SetItem(frame.Next - 1, ref);
            if (frame.Node->IsIndirect())
                node->SetValue("Parent",
                               FStructure->NewIndRef(frame.Node->GetObjectNumber(), frame.Node->GetGeneration()));
        }
        if (IsPageTreeLeaf(node)) {
            MendPage(FStructure, node);
            ++frame.Total;
            continue;
        }
        TPDFArray* subKids = ResolvedArray(node->GetValue("Kids"));
        // A node listed in several places is counted once.
        const auto known = Counted.find(node);
        if (known != Counted.end()) {
            frame.Total += known->second;
            continue;
        }
        MendNode(FStructure, node);
        onPath.insert(node);
        stack.push_back({node, subKids, 0, 0, {}});   // frame is not used after this
    }
    return result;
}

void TPDFPageTree::RepairPageCounts()
{
    TPDFArray* rootKids = ResolvedArray(FRoot->GetValue("Kids"));
    if (rootKids == nullptr)
        return;
    MendNode(FStructure, FRoot);
    std::unordered_map<TPDFDictionary*, int64_t> counted;
    counted[FRoot] = CountKids(rootKids, counted);
    for (const auto& [node, count] : counted) {
        auto* stated = dynamic_cast<TPDFNumeric*>(ResolveReferenceChain(node->GetValue("Count")));
        if (stated != nullptr && stated->GetValue() == static_cast<double>(count))
            continue;
        node->SetValue("Count", FStructure->NewNumeric(static_cast<double>(count)));
    }
}

void TPDFPageTree::RecordLastEntry(TPDFArray* Kids, TPDFObject* Entry)
{
    FLastEntryArray = Kids;
    FLastEntry = dynamic_cast<TPDFIndRef*>(Entry);
    FLastEntryNumber = FLastEntry != nullptr ? FLastEntry->GetRefObjectNumber() : 0;
    FLastEntryGeneration = FLastEntry != nullptr ? FLastEntry->GetRefGeneration() : 0;
}

TPDFDictionary* TPDFPageTree::GetPageDict(int32_t PageNumber)
{
    const int32_t count = PageCount();
    if (PageNumber < 1 || PageNumber > count)
        return nullptr;
    FCurrentParentNode = FRoot;
    TPDFArray* kids = ResolvedArray(FRoot->GetValue("Kids"));
    if (kids == nullptr)
        return nullptr;

    TPDFDictionary* result = nullptr;
    FLastPath.clear();
    // Flat tree: the root lists every page, so entry n-1 is page n.
    if (kids->Count() == count) {
        TPDFObject* entry = kids->GetItem(PageNumber - 1);
        RecordLastEntry(kids, entry);
        if (dynamic_cast<TPDFIndRef*>(entry) != nullptr) {
            TPDFDictionary* candidate = ResolvedDict(entry);
            if (candidate != nullptr && IsPageTreeLeaf(candidate)) {
                result = candidate;
                FLastPath.push_back({kids, PageNumber - 1, candidate});
            }
        }
    }
    if (result == nullptr) {
        int64_t running = 0;
        result = FindPageInKids(kids, PageNumber, running);
    }
    if (result != nullptr) {
        // The count walk mends every page it meets; a page found where that
        // walk did not reach is mended here.
        MendPage(FStructure, result);
        FPageCache[PageNumber] = result;
    }
    return result;
}

TPDFDictionary* TPDFPageTree::FindPageInKids(TPDFArray* Kids, int32_t Wanted, int64_t& Running)
{
    // One level after the other, without recursion: a real tree may be far
    // deeper than the stack allows (a chain of one-kid nodes thousands of
    // levels deep). Each node is entered once, so the walk ends. Entries
    // that hold no page (naming nothing, or a node already on the way down)
    // are passed over, as the count passes over them.
    std::unordered_set<const TPDFDictionary*> entered{FRoot};
    TPDFArray* kids = Kids;
    while (kids != nullptr) {
        TPDFArray* below = nullptr;
        for (int32_t i = 0; i < kids->Count() && below == nullptr; ++i) {
            TPDFObject* entry = kids->GetItem(i);
            if (dynamic_cast<TPDFIndRef*>(entry) == nullptr)
                continue;
            TPDFDictionary* node = ResolvedDict(entry);
            if (node == nullptr)
                continue;
            RecordLastEntry(kids, entry);
            if (!IsPageTreeLeaf(node)) {
                auto* countValue = dynamic_cast<TPDFNumeric*>(ResolveReferenceChain(node->GetValue("Count")));
                const int64_t count = countValue != nullptr ? countValue->GetInteger() : 0;
                if (Running + count < Wanted) {
                    Running += count;   // the whole subtree lies before the wanted page
                    continue;
                }
                TPDFArray* subKids = ResolvedArray(node->GetValue("Kids"));
                if (subKids != nullptr && entered.insert(node).second) {
                    FCurrentParentNode = node;
                    FLastPath.push_back({kids, i, node});
                    below = subKids;
                }
                continue;
            }
            if (Running + 1 == Wanted) {
                FLastPath.push_back({kids, i, node});
                return node;
            }
            ++Running;
        }
        kids = below;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Selection

TPDFIndRef* TPDFPageTree::NewContentStream(bool Marked)
{
    if (FStructure == nullptr || !FStructure->OnRegisterObject)
        return nullptr;
    TPDFStream* stream = FStructure->NewStream(std::string(), false);
    if (Marked)
        stream->GetDictionary()->SetValue(kPageContentMarkKey, FStructure->NewKeyName(kPageContentMarkValue));
    return RegisterObject(stream);
}

void TPDFPageTree::SelectPage(int32_t PageNumber)
{
    FWidthCached = false;
    FHeightCached = false;
    FCachedWidth = 0;
    FCachedHeight = 0;

    TPDFDictionary* page = nullptr;
    if (PageNumber < 1 || PageNumber > PageCount())
        PageNumber = FCurrentPageNumber;
    if (PageNumber >= 1) {
        FPageLoaded = false;
        auto cached = FPageCache.find(PageNumber);
        page = cached != FPageCache.end() ? cached->second : GetPageDict(PageNumber);
    }
    FSelectedPage = page;
    if (page == nullptr) {
        // Nothing selected: nothing may be painted into the streams of the
        // page selected before.
        FContentStreams.clear();
        FContentStreamCount = 0;
    } else {
        FCurrentPageNumber = PageNumber;
        FContentStreams.clear();
        FContentStreamCount = 0;
        if (TPDFArray* annots = ResolvedArray(page->GetValue("Annots")))
            FAnnots->AttachArray(annots);
        else
            FAnnots->Reset();
        SelectContents(page);
    }
    if (OnPageSelected)
        OnPageSelected(FSelectedPage);
}

void TPDFPageTree::SelectContents(TPDFDictionary* Page)
{
    TPDFStructure& s = *FStructure;
    TPDFObject* value = Page->GetValue("Contents");
    TPDFArray* contents = nullptr;
    if (value == nullptr) {
        TPDFIndRef* ref = NewContentStream(true);
        if (ref == nullptr)
            return;
        contents = s.NewArrayOf({ref});
        Page->SetValue("Contents", contents);
    } else if (auto* ref = dynamic_cast<TPDFIndRef*>(value)) {
        contents = ResolvedArray(ref);
        if (contents == nullptr) {
            // One content stream: it becomes the first of an array.
            contents = s.NewArrayOf({ref});
            Page->RemoveKey("Contents");
            Page->SetValue("Contents", contents);
        }
    } else {
        contents = dynamic_cast<TPDFArray*>(value);
        if (contents == nullptr)
            return;
    }

    // The library writes only into a stream it appended itself (marked), and
    // only while that stream is small.
    const int32_t count = contents->Count();
    auto* last = count > 0 ? dynamic_cast<TPDFStream*>(ResolveReferenceChain(contents->GetItem(count - 1))) : nullptr;
    bool needed = last == nullptr;
    if (!needed && !FSkipMark) {
        auto* mark = dynamic_cast<TPDFName*>(last->GetDictionary() != nullptr
                                                 ? last->GetDictionary()->GetValue(kPageContentMarkKey)
                                                 : nullptr);
        needed = mark == nullptr || mark->GetValue() != kPageContentMarkValue;
    }
    if (!needed && !FNoSizeLimit && last->GetRawData().size() > kMaxReusedContentStreamBytes)
        needed = true;
    // The array itself is changed below (a stream appended, stand-ins for
    // elements that are no stream). Two pages may name one indirect
    // /Contents array, or another object the same: the selected page then
    // gets a copy of its own first.
    if (dynamic_cast<TPDFIndRef*>(Page->GetValue("Contents")) != nullptr) {
        bool changes = needed;
        for (int32_t i = 0; i < count && !changes; ++i)
            changes = dynamic_cast<TPDFStream*>(ResolveReferenceChain(contents->GetItem(i))) == nullptr;
        if (changes) {
            contents = Page == FSelectedPage ? OwnPageArray("Contents") : nullptr;
            if (contents == nullptr)
                return;
        }
    }
    if (needed)
        if (TPDFIndRef* ref = NewContentStream(true))
            contents->Add(ref);

    // Every element must be a stream. One empty stream stands in for every
    // element that is not: they all draw nothing, and a crafted array of
    // many broken entries must not turn into as many new objects.
    FContentStreams.assign(static_cast<size_t>(contents->Count()), nullptr);
    TPDFStream* standIn = nullptr;
    int32_t standInNumber = 0;
    int32_t standInGeneration = 0;
    for (int32_t i = 0; i < contents->Count(); ++i) {
        auto* stream = dynamic_cast<TPDFStream*>(ResolveReferenceChain(contents->GetItem(i)));
        if (stream == nullptr) {
            if (standIn == nullptr) {
                TPDFIndRef* ref = NewContentStream(false);
                if (ref == nullptr)
                    continue;
                standIn = dynamic_cast<TPDFStream*>(ResolveReferenceChain(ref));
                standInNumber = ref->GetRefObjectNumber();
                standInGeneration = ref->GetRefGeneration();
                contents->SetItem(i, ref);
            } else {
                contents->SetItem(i, s.NewIndRef(standInNumber, standInGeneration));
            }
            stream = standIn;
        }
        FContentStreams[static_cast<size_t>(i)] = stream;
    }

    // The painter continues the text of the last content stream.
    FPainter->SetDecimals(s.GetDecimals());
    TPDFPainterChangeEvent onChange = std::move(FPainter->OnChange);
    FPainter->OnChange = nullptr;
    FPainter->Reset();
    FPainter->OnChange = std::move(onChange);
    TPDFStream* lastStream = FContentStreams.empty() ? nullptr : FContentStreams.back();
    FPainter->LoadContent(lastStream != nullptr ? lastStream->Decode() : std::string());
    FContentStreamCount = static_cast<int32_t>(FContentStreams.size());
    FPageLoaded = true;
}

void TPDFPageTree::StorePainterContent()
{
    if (FContentStreamCount <= 0 || FContentStreams.size() < static_cast<size_t>(FContentStreamCount))
        return;
    TPDFStream* stream = FContentStreams[static_cast<size_t>(FContentStreamCount) - 1];
    if (stream != nullptr)
        stream->SetData(FPainter->GetContent(), false);
}

// ---------------------------------------------------------------------------
// Size

void TPDFPageTree::DefaultPageSize()
{
    FDefaultWidth = kDefaultPageWidth;
    FDefaultHeight = kDefaultPageHeight;
    if (FRoot == nullptr)
        return;
    // The root's box may stand behind a reference like any other value; a
    // null there, or a reference to nothing, is no box.
    if (TPDFArray* box = ResolvedArray(FRoot->GetValue("MediaBox"))) {
        FDefaultWidth = std::fabs(BoxNumber(box, 2) - BoxNumber(box, 0));
        FDefaultHeight = std::fabs(BoxNumber(box, 3) - BoxNumber(box, 1));
    }
}

void TPDFPageTree::ComputePageSize()
{
    TPDFArray* box = nullptr;
    std::unordered_set<const TPDFDictionary*> seen;
    for (TPDFDictionary* node = FSelectedPage; node != nullptr;
         node = ResolvedDict(node->GetValue("Parent"))) {
        // A /Parent cycle ends the walk like a missing /Parent. However deep
        // the tree, the box inherited from the top is found: a default size
        // would change the page.
        if (!seen.insert(node).second)
            break;
        box = ResolvedArray(node->GetValue("MediaBox"));
        if (box != nullptr)
            break;
    }
    if (box != nullptr) {
        FCachedWidth = std::fabs(BoxNumber(box, 2) - BoxNumber(box, 0));
        FCachedHeight = std::fabs(BoxNumber(box, 3) - BoxNumber(box, 1));
    } else {
        DefaultPageSize();
        FSelectedPage->DeleteKey("MediaBox");
        FSelectedPage->SetValue("MediaBox", FStructure->NewRealArray({0, 0, FDefaultWidth, FDefaultHeight}));
        FCachedWidth = FDefaultWidth;
        FCachedHeight = FDefaultHeight;
    }
    FWidthCached = true;
    FHeightCached = true;
}

double TPDFPageTree::PageWidth()
{
    if (FWidthCached || FSelectedPage == nullptr)
        return FCachedWidth;
    ComputePageSize();
    return FCachedWidth;
}

double TPDFPageTree::PageHeight()
{
    if (FHeightCached || FSelectedPage == nullptr)
        return FCachedHeight;
    ComputePageSize();
    return FCachedHeight;
}

// ---------------------------------------------------------------------------
// Resources

void TPDFPageTree::CopyInheritedResources(TPDFDictionary* Target)
{
    if (FSelectedPage == nullptr)
        return;
    TPDFStructure& s = *FStructure;
    std::unordered_set<const TPDFDictionary*> seen{FSelectedPage};
    TPDFDictionary* node = ResolvedDict(FSelectedPage->GetValue("Parent"));
    if (node == nullptr)
        node = FCurrentParentNode;
    // Nearest level first: what a nearer level defines wins; a farther level
    // only adds what is still missing. Every level up to the top counts, a
    // /Parent cycle ends the walk.
    for (; node != nullptr; node = ResolvedDict(node->GetValue("Parent"))) {
        if (!seen.insert(node).second)
            break;
        TPDFDictionary* source = ResolvedDict(node->GetValue("Resources"));
        if (source == nullptr || source == Target)
            continue;
        for (int32_t i = 0; i < source->Count(); ++i) {
            const TPDFDictionaryEntry entry = source->GetEntry(i);
            if (entry.Key == nullptr || entry.Value == nullptr)
                continue;
            const std::string& category = entry.Key->GetValue();
            TPDFDictionary* names = ResolvedDict(entry.Value);
            TPDFObject* existing = Target->GetValue(category);
            if (existing == nullptr) {
                if (names == nullptr) {
                    Target->SetValue(category, CopyForContainer(s, entry.Value));
                    continue;
                }
                // A category dictionary of the page's own, so that entering
                // a font later never changes what the ancestor holds.
                auto* copy = s.NewDictionary();
                for (int32_t j = 0; j < names->Count(); ++j) {
                    const TPDFDictionaryEntry item = names->GetEntry(j);
                    if (item.Key != nullptr && item.Value != nullptr)
                        copy->SetPair(item.Key, CopyForContainer(s, item.Value));
                }
                Target->SetValue(category, copy);
            } else if (auto* own = dynamic_cast<TPDFDictionary*>(existing); own != nullptr && names != nullptr) {
                for (int32_t j = 0; j < names->Count(); ++j) {
                    const TPDFDictionaryEntry item = names->GetEntry(j);
                    if (item.Key != nullptr && item.Value != nullptr && own->IndexOfKey(item.Key->GetValue()) < 0)
                        own->SetPair(item.Key, CopyForContainer(s, item.Value));
                }
            }
        }
    }
}

TPDFDictionary* TPDFPageTree::NewOwnResources()
{
    // The page's content keeps drawing with the fonts and images it
    // inherited, so they are copied into the page's own dictionary first.
    TPDFDictionary* resources = FStructure->NewDictionary();
    CopyInheritedResources(resources);
    FSelectedPage->SetValue("Resources", resources);
    return resources;
}

TPDFDictionary* TPDFPageTree::GetPageResources()
{
    if (FSelectedPage == nullptr || FStructure == nullptr)
        return nullptr;
    TPDFObject* value = FSelectedPage->GetValue("Resources");
    if (value == nullptr) {
        TPDFDictionary* page = FSelectedPage;
        GetPageDict(FCurrentPageNumber);   // sets the current parent node
        if (FCurrentParentNode != nullptr && FCurrentParentNode != page)
            value = FCurrentParentNode->GetValue("Resources");
        if (value == nullptr)
            return NewOwnResources();
    }
    TPDFDictionary* resources = ResolvedDict(value);
    if (resources == nullptr) {
        FSelectedPage->RemoveKey("Resources");
        return NewOwnResources();
    }
    return resources;
}

void TPDFPageTree::EnterResource(TPDFDictionary* Resources, const std::string& Category, const std::string& Name,
                                 TPDFIndRef* Reference)
{
    if (Resources == nullptr || Reference == nullptr || FStructure == nullptr)
        return;
    TPDFStructure& s = *FStructure;
    TPDFDictionary* names = ResolvedDict(Resources->GetValue(Category));
    if (names == nullptr) {
        names = s.NewDictionary();
        Resources->SetValue(Category, names);
    }
    const int32_t number = Reference->GetRefObjectNumber();
    const int32_t generation = Reference->GetRefGeneration();
    TPDFObject* existing = names->GetValue(Name);
    if (existing == nullptr) {
        names->SetValue(Name, s.NewIndRef(number, generation));
    } else if (auto* ref = dynamic_cast<TPDFIndRef*>(existing)) {
        if (ref->GetRefObjectNumber() != number || ref->GetRefGeneration() != generation) {
            names->RemoveKey(Name);
            names->SetValue(Name, s.NewIndRef(number, generation));
        }
    }
}

void TPDFPageTree::AddFontResource(TPDFFont* Font)
{
    if (Font == nullptr || Font->GetReference() == nullptr)
        return;
    EnterResource(GetPageResources(), "Font", Font->GetResourceName(), Font->GetReference());
}

void TPDFPageTree::AddExtGStateResource(const std::string& Name, TPDFIndRef* Reference, TPDFDictionary* Resources)
{
    EnterResource(Resources != nullptr ? Resources : GetPageResources(), "ExtGState", Name, Reference);
}

// ---------------------------------------------------------------------------
// References and page numbers

int32_t TPDFPageTree::PageIndexOfRef(TPDFIndRef* Reference)
{
    if (FRoot == nullptr || Reference == nullptr)
        return 0;
    TPDFArray* kids = ResolvedArray(FRoot->GetValue("Kids"));
    if (kids == nullptr)
        return 0;
    if (kids->Count() == PageCount()) {
        for (int32_t i = 0; i < kids->Count(); ++i) {
            auto* ref = dynamic_cast<TPDFIndRef*>(kids->GetItem(i));
            if (ref != nullptr && ref->GetRefObjectNumber() == Reference->GetRefObjectNumber() &&
                ref->GetRefGeneration() == Reference->GetRefGeneration())
                return i + 1;
        }
    }
    return OnPageNumber ? OnPageNumber(Reference) : 0;
}

TPDFIndRef* TPDFPageTree::PageRefOfIndex(int32_t PageNumber)
{
    if (PageNumber < 1 || PageNumber > PageCount())
        return nullptr;
    const int32_t current = FCurrentPageNumber;
    // Only a page that was found has an entry; the last entry met on a
    // failed lookup belongs to another page.
    TPDFIndRef* result = GetPageDict(PageNumber) != nullptr ? FLastEntry : nullptr;
    GetPageDict(current);
    return result;
}

}  // namespace pdflib
