// The API object: documents, handles, the last-error code and the calls the
// attachment tool makes. Every public method is a boundary: nothing thrown
// below it reaches the caller.
#include "pdflibrary/SorvikPDFLibrary1111.h"

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryPageTree.h"
#include "pdflibrary/SorvikPDFLibraryPainter.h"
#include "platform/kernel/Com.h"
#include "platform/kernel/Kernel.h"

namespace pdflib {

namespace {

// The banner the library writes as /Producer and /Creator of a new document.
const char16_t* const LibraryBanner = u"Sorvik Velqo PDF Library 11.11 (https://velqo-pdf.example/)";

// The standard font the API object falls back on when text needs a font.
constexpr int32_t DefaultStandardFont = 4;   // Helvetica

// The size the painter takes a font at when it becomes current.
constexpr double DefaultFontSize = 12;

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TVelqoPDF::TVelqoPDF()
    : FDocuments(std::make_unique<rtl::TObjectList>(true)), FHandles(std::make_unique<rtl::TObjectList>(false))
{
    FParseMode = VelqoPDFDefaultParseMode;
    InitGDIPlusSettings(FGDIPlusSettings);
    FTempFolder = GetTempFolder();
    FComInitialized = kernel::ComInitialize();

    auto blank = std::make_unique<TPDFDocument>();
    blank->SetParseMode(FParseMode);
    blank->MakeBlankDocument();
    blank->SetInfoEntry("Producer", LibraryBanner);
    blank->SetInfoEntry("Creator", LibraryBanner);
    const std::u16string now = kernel::AnsiToWide(NowToPDFDate());
    blank->SetInfoEntry("CreationDate", now);
    blank->SetInfoEntry("ModDate", now);
    TPDFDocument* document = blank.get();
    FDocuments->Add(blank.release());
    MakeDocumentCurrent(HandleOfObject(document));
    GoToPage(1);
}

TVelqoPDF::~TVelqoPDF()
{
    // The handles name objects of the documents: forget them first.
    FCurrentFont = nullptr;
    FCurrentDocument = nullptr;
    FHandles.reset();
    FHandleIndex.clear();
    try {
        FDocuments.reset();
    } catch (...) {
        // a document that fails to free itself is left to the process's end
    }
    if (FComInitialized)
        kernel::ComUninitialize();
}

int32_t TVelqoPDF::TakeLastError()
{
    const int32_t result = FLastError;
    FLastError = VelqoPDFErrorNone;
    return result;
}

// ---------------------------------------------------------------------------
// Handles

int32_t TVelqoPDF::HandleOfObject(rtl::TObject* Object)
{
    if (Object == nullptr)
        return 0;
    const auto found = FHandleIndex.find(Object);
    if (found != FHandleIndex.end())
        return VelqoPDFHandleBase + found->second;
    // Positions above the index mask would spill into the base bits and name
    // another object.
    if (FHandles->Count() > VelqoPDFHandleIndexMask)
        return 0;
    const int32_t position = FHandles->Add(Object);
    FHandleIndex.emplace(Object, position);
    return VelqoPDFHandleBase + position;
}

rtl::TObject* TVelqoPDF::ObjectFromHandle(int32_t Handle)
{
    if ((Handle & VelqoPDFHandleBase) != VelqoPDFHandleBase)
        return nullptr;
    const int32_t position = Handle & VelqoPDFHandleIndexMask;
    if (position >= FHandles->Count())
        return nullptr;
    return FHandles->Get(position);
}

TPDFDocument* TVelqoPDF::DocumentFromHandle(int32_t Handle)
{
    return dynamic_cast<TPDFDocument*>(ObjectFromHandle(Handle));
}

TPDFFont* TVelqoPDF::FontFromHandle(int32_t Handle)
{
    return dynamic_cast<TPDFFont*>(ObjectFromHandle(Handle));
}

// ---------------------------------------------------------------------------
// Documents

int32_t TVelqoPDF::OpenFile(const std::u16string& FileName, const std::u16string& Password)
{
    FLastError = VelqoPDFErrorNone;
    try {
        if (!FindWideFile(FileName)) {
            FLastError = VelqoPDFErrorFile;
            return 0;
        }
        std::unique_ptr<TVelqoPDFWideFileStream> stream;
        try {
            stream = std::make_unique<TVelqoPDFWideFileStream>(FileName, VelqoPDFFileOpenRead);
        } catch (...) {
            // It exists but cannot be opened (held by another program, no rights).
            return 0;
        }
        int32_t result = 0;
        try {
            result = OpenStream(stream.get(), Password);
        } catch (...) {
            result = 0;
        }
        try {
            stream.reset();
        } catch (...) {
        }
        if (result == 1)
            FCurrentDocument->SetFileName(FileName);
        return result;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::OpenStream(TVelqoPDFWideFileStream* Stream, const std::u16string& Password)
{
    FLastError = VelqoPDFErrorNone;
    try {
        auto document = std::make_unique<TPDFDocument>();
        document->SetParseMode(FParseMode);
        const int32_t answer = Stream != nullptr ? document->ReadFromStream(Stream, Password) : 2;
        if (answer != 0) {
            FLastError = answer == 1   ? VelqoPDFErrorPassword
                         : answer == 3 ? VelqoPDFErrorObjectNumber
                                       : VelqoPDFErrorFile;
            return 0;
        }
        TPDFDocument* opened = document.get();
        FDocuments->Add(document.release());
        const int32_t handle = HandleOfObject(opened);
        if (MakeDocumentCurrent(handle) != 1) {
            // No handle left for it: it cannot become current.
            FDocuments->Remove(opened);
            return 0;
        }
        return 1;
    } catch (...) {
        // Reading itself answers 2 for any trouble in the file (401 above);
        // what is left here is the object's own failure, which leaves the
        // last error as reset.
        return 0;
    }
}

int32_t TVelqoPDF::MakeDocumentCurrent(int32_t Handle)
{
    TPDFDocument* document = DocumentFromHandle(Handle);
    if (document == nullptr || FDocuments->IndexOf(document) < 0)
        return 0;
    FCurrentDocument = document;
    FCurrentFont = document->FontCount() > 0 ? document->FontAt(0) : nullptr;
    return 1;
}

int32_t TVelqoPDF::CountPages()
{
    try {
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        return tree != nullptr ? tree->PageCount() : 0;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::SaveAs(const std::u16string& FileName)
{
    FLastError = VelqoPDFErrorNone;
    FCurrentFont = nullptr;
    try {
        const std::u16string now = kernel::AnsiToWide(NowToPDFDate());
        if (!FCurrentDocument->GetKeepModificationDate())
            FCurrentDocument->SetInfoEntry("ModDate", now);
        // The source's creation date stays as it is, in whatever form its
        // producer wrote it; only a document without one gets one.
        TPDFObject* created = FCurrentDocument->GetInfoDict()->GetValue("CreationDate", true);
        if (created == nullptr || dynamic_cast<TPDFNull*>(created) != nullptr)
            FCurrentDocument->SetInfoEntry("CreationDate", now);
        return FCurrentDocument->WriteToFile(FileName) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Pages, embedded files and annotations

int32_t TVelqoPDF::GoToPage(int32_t PageNumber)
{
    try {
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        if (tree == nullptr)
            return 0;
        tree->SelectPage(PageNumber);
        const double size = CurrentTextSize();
        MakeFontCurrent(CurrentFontHandle());
        if (size > 0)
            ApplyTextSize(size);
        return tree->GetCurrentPageNumber() == PageNumber && tree->GetSelectedPage() != nullptr ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::EmbedFileFromDisk(const std::u16string& FileName, const std::u16string& MimeType)
{
    try {
        if (!FindWideFile(FileName))
            return 0;
        TPDFIndRef* reference = FCurrentDocument->CreateEmbeddedFile(FileName, WideToAnsi(MimeType));
        return reference != nullptr ? HandleOfObject(reference) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::AddAttachmentAnnotation(int32_t Handle, const std::u16string& Title, double Left, double Top,
                                           double Width, double Height, const std::u16string& Contents,
                                           int32_t IconKind, int32_t Transparency)
{
    try {
        auto* reference = dynamic_cast<TPDFIndRef*>(ObjectFromHandle(Handle));
        // A reference made for another document would name an unrelated
        // object (or none) once written into this one.
        if (reference == nullptr || reference->GetOwner() != FCurrentDocument->GetStructure())
            return 0;
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        if (tree == nullptr)
            return 0;
        const double left = ToPdfX(Left);
        const double top = ToPdfY(Top);
        const double width = ToPdfLength(Width);
        const double height = ToPdfLength(Height);
        // Success only when an annotation now refers to the file: a page
        // tree in which no page could be selected takes none.
        return tree->AddFileAttachmentAnnot(reference, Title, left, top, width, height, Contents, IconKind,
                                            Transparency)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Coordinates

double TVelqoPDF::ToPdfLength(double X)
{
    return X / FCurrentDocument->GetUnitScale();
}

double TVelqoPDF::ToPdfX(double X)
{
    double result = X / FCurrentDocument->GetUnitScale();
    const int32_t origin = FCurrentDocument->GetOrigin();
    if (origin == 2 || origin == 3) {
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        result = (tree != nullptr ? tree->PageWidth() : 0) - result;
    }
    return result;
}

double TVelqoPDF::ToPdfY(double Y)
{
    double result = Y / FCurrentDocument->GetUnitScale();
    const int32_t origin = FCurrentDocument->GetOrigin();
    if (origin == 1 || origin == 2) {
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        result = (tree != nullptr ? tree->PageHeight() : 0) - result;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Fonts and text size

int32_t TVelqoPDF::AddBase14Font(int32_t Index)
{
    try {
        // AddStandardFont refuses an index outside the 14 standard fonts.
        TPDFFont* font = FCurrentDocument->AddStandardFont(Index);
        if (font == nullptr)
            return 0;
        const int32_t handle = HandleOfObject(font);
        MakeFontCurrent(handle);
        return handle;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::MakeFontCurrent(int32_t Handle)
{
    try {
        TPDFFont* font = FontFromHandle(Handle);
        if (font == nullptr || !FCurrentDocument->OwnsFont(font))
            return 0;
        FCurrentFont = font;
        if (TPDFPageTree* tree = FCurrentDocument->GetPageTree()) {
            tree->AddFontResource(font);
            if (TPDFPainter* painter = tree->GetPainter())
                painter->SetFont(font, DefaultFontSize);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t TVelqoPDF::CurrentFontHandle()
{
    return FCurrentFont != nullptr ? HandleOfObject(FCurrentFont) : 0;
}

void TVelqoPDF::EnsureCurrentFont()
{
    try {
        if (FCurrentFont == nullptr || FCurrentDocument->FontCount() == 0)
            AddBase14Font(DefaultStandardFont);
    } catch (...) {
    }
}

int32_t TVelqoPDF::ApplyTextSize(double Size)
{
    try {
        EnsureCurrentFont();
        if (FCurrentFont == nullptr)
            return 0;
        TPDFPageTree* tree = FCurrentDocument->GetPageTree();
        TPDFPainter* painter = tree != nullptr ? tree->GetPainter() : nullptr;
        if (painter == nullptr)
            return 0;
        painter->SetFont(FCurrentFont, Size);
        return 1;
    } catch (...) {
        return 0;
    }
}

double TVelqoPDF::CurrentTextSize()
{
    TPDFPageTree* tree = FCurrentDocument->GetPageTree();
    TPDFPainter* painter = tree != nullptr ? tree->GetPainter() : nullptr;
    return painter != nullptr ? painter->GetTextSize() : 0;
}

// ---------------------------------------------------------------------------

TSorvikPDFLibrary1111::TSorvikPDFLibrary1111() = default;
TSorvikPDFLibrary1111::~TSorvikPDFLibrary1111() = default;

}  // namespace pdflib
