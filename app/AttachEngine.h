// What the window needs of the "Reliable" engine: the calls of the PDF
// library's API object that the attach workflow makes, with the same integer
// answers and last-error codes. The program gives the window the library
// itself (ReliableEngine.h); tests give it a scripted engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace app {

// Last error: a password is missing or wrong.
constexpr int32_t AttachErrorPassword = 404;
// Last error: the document refers to an object numbered past 8,388,607, the
// highest number a PDF file may use.
constexpr int32_t AttachErrorObjectNumber = 405;

class IAttachEngine {
public:
    virtual ~IAttachEngine() = default;
    virtual int32_t OpenFile(const std::u16string& FileName, const std::u16string& Password) = 0;
    virtual int32_t TakeLastError() = 0;
    virtual int32_t EmbedFileFromDisk(const std::u16string& FileName, const std::u16string& MimeType) = 0;
    virtual int32_t CountPages() = 0;
    virtual int32_t GoToPage(int32_t PageNumber) = 0;
    virtual int32_t AddAttachmentAnnotation(int32_t Handle, const std::u16string& Title, double Left, double Top,
                                            double Width, double Height, const std::u16string& Contents,
                                            int32_t IconKind, int32_t Transparency) = 0;
    virtual int32_t SaveAs(const std::u16string& FileName) = 0;
};

// Makes the engine when the window is created.
using TAttachEngineFactory = std::function<std::unique_ptr<IAttachEngine>()>;

}  // namespace app
