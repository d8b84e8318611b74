// Fuzz target: a whole document opened from any bytes, as the "Reliable"
// method opens a source file (empty password, then a second one), and saved
// in full to memory. Opening repairs what it can; whatever it accepts must be
// written back without a crash, a hang or runaway memory, and the written
// file is opened once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "platform/rtl/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    rtl::TStringStream Source(std::string(reinterpret_cast<const char*>(Data), Size));
    pdflib::TPDFDocument Document;
    const int32_t Result = Document.ReadFromStream(&Source, u"user-pw");
    if (Result != 0) return 0;
    rtl::TStringStream Saved;
    Document.WriteToStream(&Saved, false);
    // The written file goes through the reader again (it may still fail to
    // open when the source's catalog was unusable).
    rtl::TStringStream Again(Saved.DataString());
    pdflib::TPDFDocument Reopened;
    Reopened.ReadFromStream(&Again, u"user-pw");
    return 0;
}
