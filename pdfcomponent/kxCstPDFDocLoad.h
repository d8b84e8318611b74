// Bookkeeping of one load, shared by the cross-reference loading, the
// structure loading and the named destinations of TkxCustomPDFDocument
// (kxCstPDFDocXRef.cpp, kxCstPDFDocLoad.cpp, kxCstPDFDocDests.cpp). The
// document's state owns one TkxLoadContext; it is made on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFBudget.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "platform/rtl/Classes.h"

namespace kx {

struct TkxLoadContext {
    // The file's bytes, read once; the document's reader reads them in place.
    // Shared: stream data read from the file are views into these bytes
    // (see TkxPDFStreamReader::SharedSource) and keep them alive after loading.
    std::shared_ptr<rtl::TMemoryStream> SourceData;
    // Size of the file last loaded (offsets at or beyond it are unusable).
    int64_t FileSize = 0;
    // Decoded data of the object stream being unpacked.
    std::unique_ptr<rtl::TMemoryStream> ObjStmData;
    // What decoding and the objects read may still take (set from the file's
    // size when the file is read).
    TkxDocumentBudget Budget;
    // The objects unpacked from object streams, by number. They are neither
    // stored nor counted when unpacked: a lookup lends the object as a read
    // at a file offset answers one, and storing it moves it from here into
    // the store, so a member is loaded, counted and converted only when
    // something the document keeps reaches it (see GetDesignatedObject).
    std::unordered_map<int32_t, std::unique_ptr<TkxPDFIndirectObject>> StreamMembers;

    // Cross-reference data: the highest object number it names (entries,
    // rows and /Size - 1), the entries and rows that may still be taken, the
    // sections already read.
    int64_t HighestObjectNumber = 0;
    int64_t EntryBudget = 0;
    int32_t SectionsRead = 0;
    std::unordered_set<int64_t> SectionsVisited;
    bool ObjectStreamsUnpacked = false;
    // Every object stream is unpacked: a member missing from StreamMembers
    // now is one its stream does not hold (or was taken into the store).
    bool StreamMembersKnown = false;
    // Where objects start by the cross-reference data: the offsets of the
    // entries in use of every section read (also of copies that a later
    // update superseded: their text stands between the objects all the same),
    // collected while the sections are read. Once every section is read
    // (CrossReferenceRead), the offsets of the sections themselves are added
    // and the list is sorted, once per document, at the first stream read
    // (ObjectStartsSorted): where the next one starts bounds the search for
    // a stream's end.
    std::vector<int64_t> ObjectStarts;
    bool CrossReferenceRead = false;
    bool ObjectStartsSorted = false;

    // Objects being read from the file (an object whose dictionary leads back
    // to itself before it is stored is not read again) and how deeply reads
    // nest.
    std::unordered_set<int32_t> ObjectsBeingRead;
    int32_t NestedReads = 0;

    // The object-tree walk: stored objects whose values still have to be
    // walked, and whether a walk is under way.
    std::vector<TkxPDFIndirectObject*> PendingWalks;
    bool Walking = false;

    // Objects read from the file for a lookup and not stored; what the lookup
    // lent out of them stays valid until the structure is read.
    std::vector<std::unique_ptr<TkxPDFIndirectObject>> LooseObjects;

    // Page-tree nodes entered during this load, and the /Pages nodes on the
    // way down to the current one.
    int64_t PageTreeVisits = 0;
    std::unordered_set<int32_t> PageTreePath;
    // The pages met so far (by object number: a set, as page objects may be
    // numbered up to 2^31 - 1), the keys a page took from
    // the nodes above its first place in the tree (only pages that took
    // any), and the dictionaries of later places whose nodes give other
    // values (by place in the page list); those become objects of their own
    // once the structure is read, numbered above every number it refers to.
    std::unordered_set<int32_t> PagesMet;
    std::unordered_map<const TkxPDFIndirectObject*, std::vector<std::string>> InheritedKeys;
    std::vector<std::pair<size_t, std::unique_ptr<TkxPDFDictObject>>> OwnPagePlaces;
    // Name-tree nodes met while reading the /Dests tree.
    std::unordered_set<int32_t> NameTreeNodes;
    int32_t NameTreeDepth = 0;
};

// The document's load context, made when it has none.
TkxLoadContext& LoadContext(TkxCustomPDFDocument& Document);

// Data (decoded by the filters of the stream whose dictionary is Dict) with
// the predictor of the stream's /DecodeParms undone: PNG rows of /Columns
// pixels of /Colors components of /BitsPerComponent bits (defaults 1 and 8).
// DefaultPredictor and DefaultColumns stand in for a /DecodeParms without
// /Predictor or /Columns. No /DecodeParms, or a predictor below 10, answers
// Data as it is; the TIFF predictor or values that describe no row raise
// EPDFFileCorruptedError.
std::unique_ptr<rtl::TMemoryStream> UndoStreamPredictor(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Dict,
                                                        std::unique_ptr<rtl::TMemoryStream> Data,
                                                        int32_t DefaultPredictor, int32_t DefaultColumns);

}  // namespace kx
