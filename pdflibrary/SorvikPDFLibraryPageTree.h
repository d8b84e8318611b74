// The page tree of one document: page count, lookup of page n through /Kids
// and /Count (entries that name no page taken out first), a cache of
// the page dictionaries found, and the one selected page with its content
// streams, its content painter, its size, its resources and its annotations.
//
// Every object the tree makes belongs to the document's TPDFStructure; objects
// that must be indirect are registered through the structure's
// OnRegisterObject callback with the tree as sender.
//
// The tree reads untrusted structure: /Kids and /Parent chains are followed
// with a visited set and without recursion, so a cycle is damage that is cut
// or passed over, never an endless walk, and a tree of any depth the file can
// hold is read whole. No page is ever made in place of a broken entry: the
// document keeps exactly the pages its tree holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryHolders.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

class TPDFAnnots;
class TPDFFont;
class TPDFFontCollection;
class TPDFPainter;

// The mark of a content stream that the library appended itself and may
// write into: /LC /xLNB in the stream's dictionary.
inline constexpr const char* kPageContentMarkKey = "LC";
inline constexpr const char* kPageContentMarkValue = "xLNB";
// A marked last content stream whose stored data is longer than this gets a
// new marked stream behind it instead of being written into.
constexpr size_t kMaxReusedContentStreamBytes = 500000;

// Page size used when a page has no /MediaBox anywhere (US Letter).
constexpr double kDefaultPageWidth = 612;
constexpr double kDefaultPageHeight = 792;

// True when a page-tree entry is a page, as qpdf and poppler read damaged
// trees: a dictionary typed /Page is a page; any other is a node when it has
// a /Kids array and a page when it has none, whatever its /Type says (a leaf
// typed /Pages, one with /Kids null, a missing or misspelt /Type). The
// tree's root is its node whatever this says of it.
bool IsPageTreeLeaf(const TPDFDictionary* Entry);

using TPDFPageSelectedEvent = std::function<void(TPDFDictionary* Page)>;
using TPDFLoadObjectTreeEvent = std::function<void(int32_t ObjectNumber)>;
using TPDFDeleteObjectEvent = std::function<void(int32_t ObjectNumber, int32_t Generation)>;
using TPDFPageNumberEvent = std::function<int32_t(TPDFIndRef* Reference)>;

class TPDFPageTree : public rtl::TObject {
public:
    // With a root: page 1 is selected. The four lists are the document's;
    // they are kept but neither owned nor read.
    TPDFPageTree(TPDFDictionary* Root, rtl::TObjectList* List1, rtl::TObjectList* List2, rtl::TObjectList* List3,
                 rtl::TObjectList* List4);
    ~TPDFPageTree() override;
    // What the constructor does with its root, for a tree made without one
    // whose events are set first (selecting page 1 may change the page and
    // ask them).
    void AttachRoot(TPDFDictionary* Root);

    // The root's /Count (0 when it is not a number, is negative, or without root).
    int32_t PageCount();
    // The dictionary of page n (nullptr when none); kept in the page cache.
    TPDFDictionary* GetPageDict(int32_t PageNumber);
    // Makes page n the selected page; a number outside 1..PageCount keeps
    // (and reloads) the current selection.
    void SelectPage(int32_t PageNumber);
    double PageWidth();
    double PageHeight();
    // Sets the default size: 612 x 792, or the root's direct /MediaBox.
    void DefaultPageSize();
    // The selected page's resource dictionary, made when missing (nullptr
    // without a selected page).
    TPDFDictionary* GetPageResources();
    // Enters Font under /Font of the selected page's resources.
    void AddFontResource(TPDFFont* Font);
    // Enters Reference under /ExtGState of Resources (the selected page's
    // when nullptr).
    void AddExtGStateResource(const std::string& Name, TPDFIndRef* Reference, TPDFDictionary* Resources);
    // Writes the painter's text into the selected page's last content stream.
    void StorePainterContent();
    // Page number of a page reference, 0 when not found.
    int32_t PageIndexOfRef(TPDFIndRef* Reference);
    // The /Kids entry through which page n is found; nullptr when none.
    TPDFIndRef* PageRefOfIndex(int32_t PageNumber);

    // A file-attachment annotation on the selected page (SorvikPDFLibraryAnnots.cpp).
    // FileSpec is stored as /FS itself. The coordinates are PDF units.
    // True when the annotation was added to the page's /Annots; false when
    // nothing could be added (no selected page, no registration callback, no
    // file specification, or a step failed): the caller can then report the
    // failure instead of a success that nothing in the document refers to.
    bool AddFileAttachmentAnnot(TPDFObject* FileSpec, const std::u16string& Title, double Left, double Top,
                                double Width, double Height, const std::u16string& Contents, int32_t IconKind,
                                int32_t Transparency);

    // ---- access ----
    TPDFStructure* GetStructure() const { return FStructure; }
    TPDFDictionary* GetRoot() const { return FRoot; }
    int32_t GetCurrentPageNumber() const { return FCurrentPageNumber; }
    TPDFDictionary* GetSelectedPage() const { return FSelectedPage; }
    TPDFDictionary* GetCurrentParentNode() const { return FCurrentParentNode; }
    TPDFIndRef* GetLastEntry() const { return FLastEntry; }
    TPDFArray* GetLastEntryArray() const { return FLastEntryArray; }
    int32_t GetLastEntryNumber() const { return FLastEntryNumber; }
    int32_t GetLastEntryGeneration() const { return FLastEntryGeneration; }
    int32_t GetContentStreamCount() const { return FContentStreamCount; }
    // Content stream Index (0-based) of the selected page; nullptr outside.
    TPDFStream* GetContentStream(int32_t Index) const;
    bool IsPageLoaded() const { return FPageLoaded; }
    TPDFPainter* GetPainter() const { return FPainter.get(); }
    TPDFAnnots* GetAnnots() const { return FAnnots.get(); }
    TPDFFontCollection* GetFontCollection(int32_t Index) const;   // 0 or 1
    double GetDefaultWidth() const { return FDefaultWidth; }
    double GetDefaultHeight() const { return FDefaultHeight; }
    bool GetSkipMark() const { return FSkipMark; }
    void SetSkipMark(bool Value) { FSkipMark = Value; }
    bool GetNoSizeLimit() const { return FNoSizeLimit; }
    void SetNoSizeLimit(bool Value) { FNoSizeLimit = Value; }
    rtl::TObjectList* GetDocumentList(int32_t Index) const;      // 0..3

    TPDFPageSelectedEvent OnPageSelected;
    TPDFLoadObjectTreeEvent OnLoadObjectTree;
    TPDFDeleteObjectEvent OnDeleteObject;
    TPDFPageNumberEvent OnPageNumber;
    // Who else refers to an object (TPDFDocument::FindReferenceHolders);
    // without it only the page tree's own entries are looked at.
    TPDFFindHoldersEvent OnFindReferenceHolders;

private:
    // Walks Kids (the root's) down to the wanted page; Running counts the
    // pages passed on every level.
    TPDFDictionary* FindPageInKids(TPDFArray* Kids, int32_t Wanted, int64_t& Running);
    // Registers Value as an indirect object; a reference to it, or nullptr
    // without a registration callback.
    TPDFIndRef* RegisterObject(TPDFObject* Value);
    // A new empty content stream, marked when Marked; registered.
    TPDFIndRef* NewContentStream(bool Marked);
    void SelectContents(TPDFDictionary* Page);
    // The size of the selected page from the nearest /MediaBox.
    void ComputePageSize();
    // Copies into Target what the selected page inherits from its ancestors'
    // /Resources (every level, the nearest one winning).
    void CopyInheritedResources(TPDFDictionary* Target);
    // Sets a new resource dictionary on the selected page, filled with what
    // the page inherited.
    TPDFDictionary* NewOwnResources();
    // Enters Reference under Name in the category dictionary Category of
    // Resources (made or replaced when it is not a dictionary).
    void EnterResource(TPDFDictionary* Resources, const std::string& Category, const std::string& Name,
                       TPDFIndRef* Reference);
    void RecordLastEntry(TPDFArray* Kids, TPDFObject* Entry);
    // Takes out of every /Kids the entries that hold no page (naming no
    // dictionary, or closing a cycle), makes every page or node written into
    // a /Kids directly an object of its own, then sets the /Count of the
    // root and of every node below it that is not the number of pages its
    // /Kids hold (a /Count of 2^31 - 1, a negative one, one that leaves pages
    // out). Each node is counted once.
    void RepairPageCounts();
    // The pages under the root's /Kids, the entries that hold none taken
    // out; every node below the root gets its count in Counted.
    int64_t CountKids(TPDFArray* RootKids, std::unordered_map<TPDFDictionary*, int64_t>& Counted);
    // Calls Visit with every dictionary of every /Kids array, pages and
    // nodes, an entry listed twice twice, until it answers false; each node's
    // /Kids is walked once (SorvikPDFLibraryAnnots.cpp).
    void ForEachKidsEntry(const std::function<bool(TPDFDictionary* Entry, bool IsPage)>& Visit);
    // The same for the pages only.
    void ForEachPageEntry(const std::function<bool(TPDFDictionary* Page)>& Visit);
    // The array that Key of the selected page names through references,
    // made the page's own before the tree changes it in place: a copy, set
    // on the page, when anything else in the document refers to it (another
    // page, a form's /Fields, any object) and the links of a reference chain
    // that then lead nowhere are deleted. nullptr when Key names no array or
    // the copy cannot be made (SorvikPDFLibraryAnnots.cpp).
    TPDFArray* OwnPageArray(const std::string& Key);
    // When the selected page's dictionary, or a node on the way down to it,
    // is listed in more than one /Kids slot, gives the selected slot a way
    // down of its own (copies of the repeated nodes and of the page) and
    // selects the page's copy. False when a copy was needed but could not be
    // made.
    bool SeparateSelectedPage();
    // A new direct array with Source's items, references made anew.
    TPDFArray* CopyArray(const TPDFArray* Source);
    // A copy of Entry for one /Kids slot: direct values copied through their
    // text, references kept, /Parent naming Parent, and a node's /Kids an
    // array of its own. Registered; nullptr when it could not be made.
    TPDFIndRef* CopyForSlot(TPDFDictionary* Entry, TPDFDictionary* Parent, TPDFDictionary*& Copy);

    // One step of the way down to the page last found: the /Kids array, the
    // slot in it and the node or page that slot names, from the root's
    // /Kids down to the page.
    struct TPathStep {
        TPDFArray* Kids;
        int32_t Slot;
        TPDFDictionary* Entry;
    };
    std::vector<TPathStep> FLastPath;

    int32_t FLastEntryNumber = 0;
    int32_t FLastEntryGeneration = 0;
    double FDefaultWidth = kDefaultPageWidth;
    double FDefaultHeight = kDefaultPageHeight;
    TPDFIndRef* FLastEntry = nullptr;
    TPDFArray* FLastEntryArray = nullptr;
    int32_t FContentStreamCount = 0;
    TPDFStructure* FStructure = nullptr;
    TPDFDictionary* FRoot = nullptr;
    int32_t FCurrentPageNumber = 0;
    TPDFDictionary* FCurrentParentNode = nullptr;
    TPDFDictionary* FSelectedPage = nullptr;
    std::vector<TPDFStream*> FContentStreams;
    std::unique_ptr<TPDFPainter> FPainter;
    bool FPageLoaded = false;
    rtl::TObjectList* FLists[4] = {nullptr, nullptr, nullptr, nullptr};
    double FCachedWidth = 0;
    double FCachedHeight = 0;
    bool FSkipMark = false;
    std::unique_ptr<TPDFAnnots> FAnnots;
    bool FNoSizeLimit = false;
    bool FWidthCached = false;
    bool FHeightCached = false;
    // Page n in slot n; only pages looked up are held, so a /Count read from
    // the file never sizes memory.
    std::unordered_map<int32_t, TPDFDictionary*> FPageCache;
    int32_t FCacheSlots = 0;   // the count the cache was last sized to
    std::unique_ptr<TPDFFontCollection> FFontCollections[2];
};

}  // namespace pdflib
