// Annotations of the selected page: the annotation list that the page tree
// attaches to the page's /Annots array at every selection, and the icon kinds
// of the file-attachment annotations that TPDFPageTree::AddFileAttachmentAnnot
// (implemented in SorvikPDFLibraryAnnots.cpp) places on a page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

// Icon kinds of a file-attachment annotation.
constexpr int32_t akDefaultIcon = 0;      // /CA only: the viewer's default icon
constexpr int32_t akDiskettePicture = 1;  // appearance: a 28 x 28 RGB diskette scaled to 10 x 10
constexpr int32_t akInvisible = 2;        // appearance with empty content (any unknown kind too)
constexpr int32_t akGraphIcon = 3;        // /CA and /Name /Graph
constexpr int32_t akPaperclipIcon = 4;    // /CA and /Name /Paperclip
constexpr int32_t akTagIcon = 5;          // /CA and /Name /Tag
constexpr int32_t akWhiteSquare = 6;      // appearance: a white 10 x 10 square

// Side of the kind-1 picture in pixels, and its samples (8-bit RGB).
constexpr int32_t kAttachmentPictureSide = 28;
constexpr size_t kAttachmentPictureBytes = size_t(kAttachmentPictureSide) * kAttachmentPictureSide * 3;

// The kind-1 picture's samples (kAttachmentPictureBytes bytes, rows top down).
const std::string& AttachmentPictureSamples();
// The samples zlib-compressed and written as upper-case hexadecimal digits,
// as the inline image of the kind-1 appearance carries them.
const std::string& AttachmentPictureHex();

struct TTagString {
    int32_t Value = 0;
    std::u16string Text;
};

using TPDFPageIndexEvent = std::function<int32_t(TPDFIndRef* PageReference)>;

class TPDFAnnots : public rtl::TObject {
public:
    TPDFAnnots();

    // No array, no selection, the item arrays emptied.
    void Reset();
    void ClearArrays();
    // Reset, then keeps Array (not owned).
    void AttachArray(TPDFArray* Array);

    TPDFArray* GetArray() const { return FArray; }
    int32_t GetSelectedIndex() const { return FSelectedIndex; }
    size_t ItemCount() const { return FItems8.size() + FItems16.size() + FTags.size(); }

    // Turns a page reference into a page number (set by the page tree).
    TPDFPageIndexEvent OnPageIndex;

private:
    TPDFArray* FArray = nullptr;
    // Item arrays of the list; nothing in this library fills them.
    std::vector<std::array<uint8_t, 8>> FItems8;
    std::vector<std::array<uint8_t, 16>> FItems16;
    std::vector<TTagString> FTags;
    int32_t FSelectedIndex = -1;
};

}  // namespace pdflib
