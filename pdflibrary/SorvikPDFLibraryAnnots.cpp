// The annotation list of the selected page and the file-attachment
// annotations that the page tree places on it.
#include "pdflibrary/SorvikPDFLibraryAnnots.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryPageTree.h"

namespace pdflib {

// ---------------------------------------------------------------------------
// TPDFAnnots

TPDFAnnots::TPDFAnnots()
{
    Reset();
}

void TPDFAnnots::ClearArrays()
{
    FItems8.clear();
    FItems16.clear();
    FTags.clear();
}

void TPDFAnnots::Reset()
{
    FArray = nullptr;
    FSelectedIndex = -1;
    ClearArrays();
}

void TPDFAnnots::AttachArray(TPDFArray* Array)
{
    Reset();
    FArray = Array;
}

// ---------------------------------------------------------------------------
// The diskette picture of icon kind 1

namespace {

struct TRgb {
    uint8_t R, G, B;
};

constexpr TRgb kWhite{255, 255, 255};
constexpr TRgb kBlack{0, 0, 0};
constexpr TRgb kBody{72, 92, 122};        // blue-grey case
constexpr TRgb kBodyShade{52, 68, 92};    // darker edge of the case
constexpr TRgb kShutter{196, 202, 210};   // metal shutter
constexpr TRgb kSlot{38, 46, 58};         // opening in the shutter
constexpr TRgb kLabel{244, 244, 244};     // paper label
constexpr TRgb kLabelLine{150, 162, 180}; // ruled lines on the label

TRgb DiskettePixel(int32_t X, int32_t Y)
{
    // Case from (2,2) to (25,25) with the top right corner cut off.
    const bool inCase = X >= 2 && X <= 25 && Y >= 2 && Y <= 25 && (X - Y) <= 19;
    if (!inCase)
        return kWhite;
    const bool onEdge = X == 2 || X == 25 || Y == 2 || Y == 25 || (X - Y) == 19;
    if (onEdge)
        return kBlack;
    if (X >= 8 && X <= 18 && Y >= 3 && Y <= 10) {   // shutter
        if (X >= 14 && X <= 16 && Y >= 4 && Y <= 8)
            return kSlot;
        return kShutter;
    }
    if (X >= 5 && X <= 22 && Y >= 14 && Y <= 24) {  // label
        if (X == 5 || X == 22 || Y == 14)
            return kBlack;
        if (Y == 17 || Y == 20 || Y == 23)
            return kLabelLine;
        return kLabel;
    }
    if (X == 24 || Y == 24)
        return kBodyShade;
    return kBody;
}

std::string MakeDiskettePicture()
{
    std::string samples;
    samples.reserve(kAttachmentPictureBytes);
    for (int32_t y = 0; y < kAttachmentPictureSide; ++y)
        for (int32_t x = 0; x < kAttachmentPictureSide; ++x) {
            const TRgb p = DiskettePixel(x, y);
            samples += static_cast<char>(p.R);
            samples += static_cast<char>(p.G);
            samples += static_cast<char>(p.B);
        }
    return samples;
}

std::string UpperHex(const std::string& Bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(Bytes.size() * 2);
    for (unsigned char c : Bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool IsIconOnlyKind(int32_t IconKind)
{
    return IconKind == akDefaultIcon || IconKind == akGraphIcon || IconKind == akPaperclipIcon ||
           IconKind == akTagIcon;
}

}  // namespace

const std::string& AttachmentPictureSamples()
{
    static const std::string samples = MakeDiskettePicture();
    return samples;
}

const std::string& AttachmentPictureHex()
{
    static const std::string hex = UpperHex(FlateEncode(AttachmentPictureSamples()));
    return hex;
}

// ---------------------------------------------------------------------------
// TPDFPageTree: file-attachment annotations

void TPDFPageTree::ForEachKidsEntry(const std::function<bool(TPDFDictionary* Entry, bool IsPage)>& Visit)
{
    if (FRoot == nullptr)
        return;
    // Every node of the tree is entered once (a visited set, so cycles and
    // nodes listed twice cost nothing more); every /Kids entry is visited,
    // one listed twice twice.
    std::unordered_set<const TPDFDictionary*> entered{FRoot};
    std::vector<TPDFArray*> pending;
    if (auto* kids = dynamic_cast<TPDFArray*>(ResolveReferenceChain(FRoot->GetValue("Kids"))))
        pending.push_back(kids);
    while (!pending.empty()) {
        TPDFArray* kids = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < kids->Count(); ++i) {
            auto* node = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(kids->GetItem(i)));
            if (node == nullptr)
                continue;
            // Pages and nodes as the lookup tells them apart.
            const bool isPage = IsPageTreeLeaf(node);
            if (!Visit(node, isPage))
                return;
            if (!isPage && entered.insert(node).second)
                if (auto* subKids = dynamic_cast<TPDFArray*>(ResolveReferenceChain(node->GetValue("Kids"))))
                    pending.push_back(subKids);
        }
    }
}

void TPDFPageTree::ForEachPageEntry(const std::function<bool(TPDFDictionary* Page)>& Visit)
{
    ForEachKidsEntry([&](TPDFDictionary* Entry, bool IsPage) { return !IsPage || Visit(Entry); });
}

TPDFArray* TPDFPageTree::OwnPageArray(const std::string& Key)
{
    TPDFDictionary* page = FSelectedPage;
    if (page == nullptr || dynamic_cast<TPDFArray*>(ResolveReferenceChain(page->GetValue(Key))) == nullptr)
        return nullptr;
    // Without the document only the tree can tell who else shows the
    // array: the pages, and the links of their references to it.
    const TPDFFindHoldersEvent pagesOnly = [this, &Key](TPDFReferenceHolders& Holders) {
        ForEachPageEntry([&](TPDFDictionary* Other) {
            int32_t holder = Other->GetObjectNumber();
            for (const TPDFObject* link : ReferenceChainLinks(Other->GetValue(Key))) {
                if (const auto found = Holders.find(link->GetObjectNumber()); found != Holders.end())
                    found->second.push_back(holder);
                holder = link->GetObjectNumber();
            }
            return true;
        });
    };
    const auto drop = [this](int32_t Number, int32_t Generation) {
        if (OnDeleteObject)
            OnDeleteObject(Number, Generation);
    };
    const TPDFFindHoldersEvent& findHolders = OnFindReferenceHolders ? OnFindReferenceHolders : pagesOnly;
    return dynamic_cast<TPDFArray*>(OwnReferencedValue(page, page->GetObjectNumber(), Key, findHolders, nullptr, drop));
}

bool TPDFPageTree::SeparateSelectedPage()
{
    if (FSelectedPage == nullptr || FStructure == nullptr)
        return false;
    // How many /Kids slots name each page and node, and how many nodes
    // share each /Kids array (entries of an array two nodes share are
    // listed twice as well).
    std::unordered_map<const TPDFObject*, int32_t> uses;
    bool repeated = false;
    if (TPDFArray* rootKids = dynamic_cast<TPDFArray*>(ResolveReferenceChain(FRoot->GetValue("Kids"))))
        uses[rootKids] = 1;
    ForEachKidsEntry([&](TPDFDictionary* Entry, bool IsPage) {
        if (++uses[Entry] > 1) {
            repeated = true;
        } else if (!IsPage) {
            auto* kids = dynamic_cast<TPDFArray*>(ResolveReferenceChain(Entry->GetValue("Kids")));
            if (kids != nullptr && ++uses[kids] > 1)
                repeated = true;
        }
        return true;
    });
    if (!repeated)
        return true;

    // The same page object, or a node above it, stands in two /Kids slots
    // (a tree that lists one node twice: readers show its pages twice): a
    // change to the page would show on every page it stands for. From the
    // first repeated step on, the selected slot gets a way down of its own:
    // each repeated node and the page are copied, the rest stays shared.
    TPDFDictionary* page = FSelectedPage;
    if (GetPageDict(FCurrentPageNumber) != page || FLastPath.empty())
        return false;
    size_t first = 0;
    while (first < FLastPath.size() && uses[FLastPath[first].Entry] < 2)
        ++first;
    if (first == FLastPath.size())
        return true;
    TPDFDictionary* parent = first == 0 ? FRoot : FLastPath[first - 1].Entry;
    TPDFArray* kids = FLastPath[first].Kids;
    if (uses[kids] > 1) {
        // The parent's /Kids is another node's too: the slot changes in an
        // array of the parent's own.
        kids = CopyArray(kids);
        parent->SetValue("Kids", kids);
    }
    TPDFIndRef* ref = nullptr;
    for (size_t i = first; i < FLastPath.size(); ++i) {
        TPathStep& step = FLastPath[i];
        TPDFDictionary* copy = nullptr;
        ref = CopyForSlot(step.Entry, parent, copy);
        if (ref == nullptr)
            return false;
        kids->SetItem(step.Slot, ref);
        step = {kids, step.Slot, copy};
        if (i + 1 < FLastPath.size()) {
            parent = copy;
            kids = dynamic_cast<TPDFArray*>(copy->GetValue("Kids"));
            if (kids == nullptr)
                return false;
        }
    }
    TPDFDictionary* copy = FLastPath.back().Entry;
    RecordLastEntry(kids, ref);
    FCurrentParentNode = parent;
    FPageCache[FCurrentPageNumber] = copy;
    FSelectedPage = copy;
    if (TPDFArray* annots = dynamic_cast<TPDFArray*>(ResolveReferenceChain(copy->GetValue("Annots"))))
        FAnnots->AttachArray(annots);
    else
        FAnnots->Reset();
    return true;
}

bool TPDFPageTree::AddFileAttachmentAnnot(TPDFObject* FileSpec, const std::u16string& Title, double Left,
                                          double Top, double Width, double Height, const std::u16string& Contents,
                                          int32_t IconKind, int32_t Transparency)
{
    if (FSelectedPage == nullptr || FStructure == nullptr || !FStructure->OnRegisterObject || FileSpec == nullptr)
        return false;
    try {
        TPDFStructure& s = *FStructure;
        if (!SeparateSelectedPage())
            return false;
        TPDFDictionary* page = FSelectedPage;

        // 1. The array the annotation goes into. The page's own array is
        // used as it is, also behind a reference; an indirect array that
        // anything else in the document refers to too (another page, a
        // form whose widgets are its fields: /Annots and /AcroForm /Fields
        // naming one array) is copied for the page first, or the attachment
        // would appear there as well. A new array is set on the page only
        // once everything else was made.
        const bool hadArray = dynamic_cast<TPDFArray*>(ResolveReferenceChain(page->GetValue("Annots"))) != nullptr;
        TPDFArray* annots = OwnPageArray("Annots");
        bool replaceArray = false;
        if (annots == nullptr) {
            if (hadArray)
                return false;   // the page's annotations are never dropped
            annots = s.NewArray();
            replaceArray = true;
        }

        // 2. The annotation.
        TPDFDictionary* annot = s.NewDictionary();
        annot->SetValue("Type", s.NewName("Annot"));
        annot->SetValue("Subtype", s.NewName("FileAttachment"));
        annot->SetValue("Rect", s.NewRealArray({Left, Top, Left + Width, Top - Height}));
        annot->SetValue("FS", FileSpec);
        annot->SetValue("Contents", s.NewTextString(Contents));
        annot->SetValue("T", s.NewTextString(Title));

        const double opacity = 1.0 - static_cast<double>(Transparency) / 100.0;
        if (IsIconOnlyKind(IconKind)) {
            // 3. One of the viewer's icons.
            annot->SetValue("CA", s.NewNumeric(opacity));
            if (IconKind == akGraphIcon)
                annot->SetValue("Name", s.NewName("Graph"));
            else if (IconKind == akPaperclipIcon)
                annot->SetValue("Name", s.NewName("Paperclip"));
            else if (IconKind == akTagIcon)
                annot->SetValue("Name", s.NewName("Tag"));
        } else {
            // 4. An appearance of its own, drawn under a graphics state that
            // sets the opacity.
            TPDFDictionary* formResources = s.NewDictionary();
            TPDFDictionary* appearance = s.NewDictionary();
            const std::string alpha = RealToPDFNumber(opacity, 3);
            auto* state =
                dynamic_cast<TPDFDictionary*>(s.ParseText("<</Type/ExtGState/SMask/None/ca " + alpha + "/CA " + alpha + ">>"));
            if (state == nullptr)
                return false;
            TPDFIndRef* stateRef = RegisterObject(state);
            const std::string stateName = "VelqoPDFGS" + NewUniqueTag();
            AddExtGStateResource(stateName, stateRef, formResources);
            const std::string prefix = "q /" + stateName + " gs ";
            std::string content;
            if (IconKind == akDiskettePicture)
                content = FlateEncode(prefix + "10 0 0 10 0 0 cm " +
                                      "BI /W 28 /H 28 /CS /RGB /BPC 8 /F [ /AHx /Fl ] ID " + AttachmentPictureHex() +
                                      "> EI Q");
            else if (IconKind == akWhiteSquare)
                content = FlateEncode(prefix + "1 1 1 rg 0 0 10 10 re f Q");
            else
                // Nothing to draw, but the stream stands under /FlateDecode:
                // zero bytes are no zlib stream and strict readers reject
                // them, so the empty content is compressed like any other.
                content = FlateEncode(std::string());

            TPDFStream* form = s.NewStream(content, false);
            TPDFDictionary* formDict = form->GetDictionary();
            formDict->SetValue("Filter", s.NewName("FlateDecode"));
            formDict->SetValue("Subtype", s.NewName("Form"));
            formDict->SetValue("Resources", formResources);
            formDict->SetValue("BBox", s.NewIntegerArray({0, 0, 10, 10}));
            TPDFIndRef* formRef = RegisterObject(form);

            annot->SetValue("AP", appearance);
            appearance->SetValue("N", formRef);
        }

        // 5. Registered last, then listed on the page.
        TPDFIndRef* annotRef = RegisterObject(annot);
        if (annotRef == nullptr)
            return false;
        if (replaceArray) {
            page->DeleteKey("Annots");
            page->SetValue("Annots", annots);
        }
        if (FAnnots->GetArray() != annots)
            FAnnots->AttachArray(annots);
        annots->Add(annotRef);
        return true;
    } catch (...) {
        // Objects made before the failure stay unreferenced; the page lists
        // no half-made annotation.
        return false;
    }
}

}  // namespace pdflib
