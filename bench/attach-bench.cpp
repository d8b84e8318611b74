// attach-bench: one "Reliable" attach request made with the same calls of the
// PDF library's API object that the window makes, without Qt, so that the
// engine's cost can be told apart from the window's:
//   OpenFile, EmbedFileFromDisk, GoToPage, AddAttachmentAnnotation, SaveAs.
// Prints the time of each step and the memory after it (resident now and
// at most so far) on standard error; exits 0 on success, 1 when
// a step failed (naming it), 2 on a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Startup.h"
#include "bench/StepClock.h"
#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const UsageText =
    "usage: attach-bench SOURCE.pdf ATTACHMENT PAGE OUTPUT.pdf [--quiet]\n"
    "Attaches ATTACHMENT on page PAGE of SOURCE.pdf (title \"Bench\", author\n"
    "\"attach-bench\", the window's rectangle, icon kind and transparency) and\n"
    "saves the whole document as OUTPUT.pdf.\n";

int Fail(const char* step) {
    std::fprintf(stderr, "attach-bench: %s failed\n", step);
    return 1;
}

int Run(const std::u16string& source, const std::u16string& attachment, int32_t page,
        const std::u16string& output, bool quiet) {
    bench::TStepClock clock(quiet);
    pdflib::TSorvikPDFLibrary1111 library;
    clock.Step("create");
    if (library.OpenFile(source, u"") != 1)
        return Fail("OpenFile");
    clock.Step("OpenFile");
    const int32_t handle = library.EmbedFileFromDisk(attachment, u"text/example");
    if (handle == 0)
        return Fail("EmbedFileFromDisk");
    clock.Step("EmbedFileFromDisk");
    if (library.GoToPage(page) != 1)
        return Fail("GoToPage");
    clock.Step("GoToPage");
    if (library.AddAttachmentAnnotation(handle, u"Bench", 1, 1, 1, 1, u"attach-bench", 2, 100) != 1)
        return Fail("AddAttachmentAnnotation");
    clock.Step("AddAttachmentAnnotation");
    if (library.SaveAs(output) != 1)
        return Fail("SaveAs");
    clock.Step("SaveAs");
    clock.Total();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t page = 0;
    bool quiet = false;
    if (!bench::ParseCommandLine(argc, argv, UsageText, page, quiet)) return 2;
    app::InitializeUnits();
    int result = Run(rtl::Utf8ToWide(argv[1]), rtl::Utf8ToWide(argv[2]), page,
                     rtl::Utf8ToWide(argv[4]), quiet);
    app::FinalizeUnits();
    return result;
}
