// The PDF library's one entry point: the API object. It keeps every document
// it opened, a current document, a current font and page, an integer handle
// for everything it hands out and a last-error code. Its methods take and
// answer plain integers, doubles and wide strings and never throw to the
// caller: file and parse trouble shows in the results and the last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "pdflibrary/SorvikPDFLibraryGDIPlus.h"
#include "platform/rtl/Classes.h"

namespace pdflib {

class TPDFDocument;
class TPDFFont;
class TVelqoPDFWideFileStream;

// Handles: VelqoPDFHandleBase + the object's position in the handle registry.
constexpr int32_t VelqoPDFHandleBase = 0x58000000;
constexpr int32_t VelqoPDFHandleIndexMask = 0x07FFFFFF;

// Last-error codes.
constexpr int32_t VelqoPDFErrorNone = 0;
constexpr int32_t VelqoPDFErrorFile = 401;       // missing file, or not readable as a PDF document
constexpr int32_t VelqoPDFErrorPassword = 404;   // a password is missing or wrong
constexpr int32_t VelqoPDFErrorObjectNumber = 405;   // refers to an object numbered past 8,388,607

// The parse mode the API object copies into every document it makes.
constexpr int32_t VelqoPDFDefaultParseMode = 2;

class TVelqoPDF : public rtl::TObject {
public:
    // Makes the blank current document (one page, information entries set).
    TVelqoPDF();
    ~TVelqoPDF() override;

    // The last error, which is reset to 0.
    int32_t TakeLastError();

    // 1 when the file was opened as a new current document, else 0.
    int32_t OpenFile(const std::u16string& FileName, const std::u16string& Password);
    int32_t OpenStream(TVelqoPDFWideFileStream* Stream, const std::u16string& Password);
    // The current document's page count.
    int32_t CountPages();
    // 1 when the whole document was written, else 0.
    int32_t SaveAs(const std::u16string& FileName);
    // 1 when the requested page is now selected, else 0 (the selection stays).
    int32_t GoToPage(int32_t PageNumber);
    // The handle of the new file specification's reference, 0 on failure
    // (the document is then unchanged).
    int32_t EmbedFileFromDisk(const std::u16string& FileName, const std::u16string& MimeType);
    // A file-attachment annotation on the selected page referring to the
    // file specification of Handle (a reference EmbedFileFromDisk gave for
    // the current document); 1 when the annotation was added, else 0.
    int32_t AddAttachmentAnnotation(int32_t Handle, const std::u16string& Title, double Left, double Top,
                                    double Width, double Height, const std::u16string& Contents, int32_t IconKind,
                                    int32_t Transparency);
    int32_t MakeDocumentCurrent(int32_t Handle);

    // Fonts.
    int32_t AddBase14Font(int32_t Index);   // Index 0..13; handle or 0
    int32_t MakeFontCurrent(int32_t Handle);
    int32_t CurrentFontHandle();
    void EnsureCurrentFont();

    // Coordinates and text size.
    double ToPdfLength(double X);
    double ToPdfX(double X);
    double ToPdfY(double Y);
    int32_t ApplyTextSize(double Size);
    double CurrentTextSize();

    // Handle registry.
    int32_t HandleOfObject(rtl::TObject* Object);
    rtl::TObject* ObjectFromHandle(int32_t Handle);
    TPDFDocument* DocumentFromHandle(int32_t Handle);
    TPDFFont* FontFromHandle(int32_t Handle);

private:
    std::unique_ptr<rtl::TObjectList> FDocuments;        // owns every document
    TPDFDocument* FCurrentDocument = nullptr;            // one of FDocuments
    TPDFFont* FCurrentFont = nullptr;                    // of the current document, or none
    int32_t FLastError = VelqoPDFErrorNone;
    std::u16string FTempFolder;                          // with trailing separator
    TGDIPlusSettings FGDIPlusSettings;
    std::unique_ptr<rtl::TObjectList> FHandles;          // does not own its items
    std::unordered_map<rtl::TObject*, int32_t> FHandleIndex;   // object -> position in FHandles
    int32_t FParseMode = VelqoPDFDefaultParseMode;
    bool FComInitialized = false;
};

// The class the attachment tool makes; it adds nothing the tool uses.
class TSorvikPDFLibrary1111 : public TVelqoPDF {
public:
    TSorvikPDFLibrary1111();
    ~TSorvikPDFLibrary1111() override;

private:
    [[maybe_unused]] int32_t FReserved = 0;
};

}  // namespace pdflib
