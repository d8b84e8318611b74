// A scripted "Reliable" engine for the window's tests. It behaves as the API
// object does on the calls the window makes (open with password check and
// last-error codes, page count, page selection that keeps page 1 for a number
// outside the document, handles, save) over documents described by the test,
// and records every call but the two queries (TakeLastError, CountPages).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/AttachEngine.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"

namespace klemmo::test {

struct ScriptedDocument {
    int32_t Pages = 3;
    // nullopt: not encrypted; otherwise the user password ("" opens without asking).
    std::optional<std::u16string> UserPassword;
    // Refers to an object numbered past 8,388,607: refused once opened.
    bool PastObjectNumberLimit = false;
};

struct EngineCall {
    std::string Method;
    std::vector<std::u16string> Texts;
    std::vector<double> Numbers;
};

class ScriptedEngine : public app::IAttachEngine {
public:
    // Files that read as PDF documents; any other existing file does not.
    std::map<std::u16string, ScriptedDocument> Documents;
    int32_t EmbedResult = 0x58000002;
    int32_t AnnotationResult = 1;
    int32_t SaveResult = 1;

    std::vector<EngineCall> Calls;
    int32_t AnnotatedPage = 0;   // the page selected when the annotation was added
    std::vector<std::u16string> Saved;

    std::vector<std::string> Methods() const {
        std::vector<std::string> names;
        for (const auto& c : Calls) names.push_back(c.Method);
        return names;
    }

    int32_t OpenFile(const std::u16string& FileName, const std::u16string& Password) override {
        Calls.push_back({"OpenFile", {FileName, Password}, {}});
        FLastError = 0;
        auto it = Documents.find(FileName);
        if (!kernel::FileExists(FileName) || it == Documents.end()) {
            FLastError = 401;
            return 0;
        }
        const auto& user = it->second.UserPassword;
        if (user && *user != Password) {
            FLastError = app::AttachErrorPassword;
            return 0;
        }
        if (it->second.PastObjectNumberLimit) {
            FLastError = app::AttachErrorObjectNumber;
            return 0;
        }
        FPages = it->second.Pages;
        FSelected = 1;
        return 1;
    }
    int32_t TakeLastError() override {
        const int32_t e = FLastError;
        FLastError = 0;
        return e;
    }
    int32_t EmbedFileFromDisk(const std::u16string& FileName, const std::u16string& MimeType) override {
        Calls.push_back({"EmbedFileFromDisk", {FileName, MimeType}, {}});
        return kernel::FileExists(FileName) ? EmbedResult : 0;
    }
    int32_t CountPages() override { return FPages; }
    int32_t GoToPage(int32_t PageNumber) override {
        Calls.push_back({"GoToPage", {}, {static_cast<double>(PageNumber)}});
        if (PageNumber >= 1 && PageNumber <= FPages) FSelected = PageNumber;
        return FSelected == PageNumber ? 1 : 0;
    }
    int32_t AddAttachmentAnnotation(int32_t Handle, const std::u16string& Title, double Left, double Top,
                                    double Width, double Height, const std::u16string& Contents, int32_t IconKind,
                                    int32_t Transparency) override {
        Calls.push_back({"AddAttachmentAnnotation",
                         {Title, Contents},
                         {static_cast<double>(Handle), Left, Top, Width, Height, static_cast<double>(IconKind),
                          static_cast<double>(Transparency)}});
        AnnotatedPage = FSelected;
        return AnnotationResult;
    }
    int32_t SaveAs(const std::u16string& FileName) override {
        Calls.push_back({"SaveAs", {FileName}, {}});
        if (SaveResult == 1) Saved.push_back(FileName);
        return SaveResult;
    }

private:
    int32_t FLastError = 0;
    int32_t FPages = 1;
    int32_t FSelected = 1;
};

}  // namespace klemmo::test
