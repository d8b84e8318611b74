// Outline items (bookmarks) of a loaded document. The writer does not copy the
// source's outline objects: they are read into a tree of TkxPDFOutline items
// while the document loads, and built anew from that tree when it is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"

namespace kx {

// One outline item, or the outline root. Value is the item's own copy of its
// dictionary without the tree links (/Parent, /Prev, /Next, /First, /Last,
// /Count); nil when nothing else was left.
class TkxPDFOutline : public TkxPDFIndirectObject {
public:
    TkxPDFOutline(TkxCustomPDFDocument* Document, std::vector<TkxPDFIndirectObject*>* PageList,
                  int32_t DocumentNumber, int32_t ObjectNumber, uint16_t Generation, TkxPDFObjectPtr Value);
    // Frees the children and the following siblings (iteratively along the
    // sibling chain, so a long chain cannot exhaust the stack).
    ~TkxPDFOutline() override;
    // A copy of this item alone, without its links.
    TkxPDFObjectPtr Clone() const override;

    TkxCustomPDFDocument* Document;                  // not owned
    bool IsClosed = false;                           // the source's /Count was below 0
    std::vector<TkxPDFIndirectObject*>* PageList;    // the document's pages, not owned
    TkxPDFOutline* Parent = nullptr;                 // not owned; nil for the root
    std::unique_ptr<TkxPDFOutline> FirstChild;       // owned
    TkxPDFOutline* Prev = nullptr;                   // not owned
    std::unique_ptr<TkxPDFOutline> Next;             // owned
};

}  // namespace kx
