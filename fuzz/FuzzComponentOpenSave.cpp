// Fuzz target: a whole document opened by the document component from any
// bytes, as the "Fastest" method opens a source file, a file attached to its
// first page and the document saved in full; what the component writes must
// open on it again. Refusals are expected (the component repairs nothing);
// crashes, hangs, leaks and runaway memory are not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// One folder per process for the source, the attachment and the output,
// removed when the process ends normally.
char Folder[] = "/tmp/kx-fuzz-XXXXXX";

std::string WorkFolder() {
    static const bool Made = [] {
        if (!::mkdtemp(Folder)) std::abort();
        kx::InitializekxUtils();
        kx::InitCstPDFDocUnit();
        std::atexit([] {
            std::error_code Ignored;
            std::filesystem::remove_all(Folder, Ignored);
        });
        return true;
    }();
    (void)Made;
    return Folder;
}

bool Write(const std::string& Path, const char* Data, size_t Size) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Data, std::streamsize(Size));
    return bool(Out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Source = WorkFolder() + "/source.pdf";
    const std::string Payload = WorkFolder() + "/payload.txt";
    const std::string Output = WorkFolder() + "/output.pdf";
    if (!Write(Source, reinterpret_cast<const char*>(Data), Size) || !Write(Payload, "attached", 8)) return 0;
    std::remove(Output.c_str());
    bool Saved = false;
    try {
        kx::TkxPDFDocument Doc(nullptr);
        Doc.SetShowSetupDialog(false);
        if (!Doc.LoadFromFile(Source)) return 0;
        kx::TkxPDFFileAttachment Description;
        Description.FileName = rtl::Utf8ToWide(Payload);
        Doc.AttachFileToPage(&Description, 1);
        Doc.SaveToFile(Output, 2);
        Saved = true;
    } catch (const rtl::Exception&) {
        // The component's own refusals.
    }
    if (Saved) {
        // What the component wrote opens on it again.
        kx::TkxPDFDocument Again(nullptr);
        Again.SetShowSetupDialog(false);
        try {
            if (!Again.LoadFromFile(Output)) __builtin_trap();
        } catch (const rtl::Exception&) {
            __builtin_trap();
        }
    }
    return 0;
}
