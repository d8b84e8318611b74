// component-attach-bench: one "Fastest" attach request made with the same
// calls of the document component that the window makes, without Qt, so
// that the engine's cost can be told apart from the window's:
//   LoadFromFile, AttachFileToPage, SaveToFile.
// Prints the time of each step and the memory after it on standard error;
// exits 0 on success, 1 when a step failed (naming it and the message), 2 on
// a bad command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Startup.h"
#include "bench/StepClock.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const UsageText =
    "usage: component-attach-bench SOURCE.pdf ATTACHMENT PAGE OUTPUT.pdf [--quiet]\n"
    "Attaches ATTACHMENT on page PAGE of SOURCE.pdf (title \"Bench\", author\n"
    "\"component-attach-bench\", the window's defaults otherwise) and saves the\n"
    "whole document as OUTPUT.pdf.\n";

int Run(const std::string& source, const std::string& attachment, int32_t page, const std::string& output,
        bool quiet) {
    bench::TStepClock clock(quiet);
    const char* step = "create";
    try {
        auto document = std::make_unique<kx::TkxPDFDocument>(nullptr);
        document->SetShowSetupDialog(false);
        clock.Step(step);
        step = "LoadFromFile";
        document->LoadFromFile(source);
        clock.Step(step);
        step = "AttachFileToPage";
        kx::TkxPDFFileAttachment description;
        description.FileName = rtl::Utf8ToWide(attachment);
        description.Title = u"Bench";
        description.Author = u"component-attach-bench";
        document->AttachFileToPage(&description, page);
        clock.Step(step);
        step = "SaveToFile";
        document->SaveToFile(output, 2);
        clock.Step(step);
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "component-attach-bench: %s failed: %s\n", step, e.Message().c_str());
        return 1;
    }
    clock.Total();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t page = 0;
    bool quiet = false;
    if (!bench::ParseCommandLine(argc, argv, UsageText, page, quiet)) return 2;
    app::InitializeUnits();
    const int result = Run(argv[1], argv[2], page, argv[4], quiet);
    app::FinalizeUnits();
    return result;
}
