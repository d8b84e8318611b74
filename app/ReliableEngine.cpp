/*
 * Wraps one new library API object in each engine and forwards every interface call to it
 * unchanged, arguments and integer results alike. MakeReliableEngine is the only way to get an
 * engine, and it returns the engine as an IAttachEngine that the caller owns.
 */
#include "app/ReliableEngine.h"

#include "pdflibrary/SorvikPDFLibrary1111.h"

namespace app {

namespace {

// Text reaches the library as UTF-16, as typed: no code-page round trip that
// would turn letters outside one code page into question marks.
class TReliableEngine : public IAttachEngine {
public:
    // The library object is made together with the engine and freed together with it.
    TReliableEngine() : FLibrary(std::make_unique<pdflib::TSorvikPDFLibrary1111>()) {}

    int32_t OpenFile(const std::u16string& FileName, const std::u16string& Password) override {
        return FLibrary->OpenFile(FileName, Password);
    }
    int32_t TakeLastError() override { return FLibrary->TakeLastError(); }
    int32_t EmbedFileFromDisk(const std::u16string& FileName, const std::u16string& MimeType) override {
        return FLibrary->EmbedFileFromDisk(FileName, MimeType);
    }
    int32_t CountPages() override { return FLibrary->CountPages(); }
    int32_t GoToPage(int32_t PageNumber) override { return FLibrary->GoToPage(PageNumber); }
    int32_t AddAttachmentAnnotation(int32_t Handle, const std::u16string& Title, double Left, double Top,
                                    double Width, double Height, const std::u16string& Contents, int32_t IconKind,
                                    int32_t Transparency) override {
        return FLibrary->AddAttachmentAnnotation(Handle, Title, Left, Top, Width, Height, Contents, IconKind,
                                                 Transparency);
    }
    int32_t SaveAs(const std::u16string& FileName) override { return FLibrary->SaveAs(FileName); }

private:
    std::unique_ptr<pdflib::TSorvikPDFLibrary1111> FLibrary;
};

// Compilation fails if these codes stop matching the library's, since AttachReliable compares
// TakeLastError against them.
static_assert(AttachErrorPassword == pdflib::VelqoPDFErrorPassword);
static_assert(AttachErrorObjectNumber == pdflib::VelqoPDFErrorObjectNumber);

}  // namespace

std::unique_ptr<IAttachEngine> MakeReliableEngine() { return std::make_unique<TReliableEngine>(); }

}  // namespace app
