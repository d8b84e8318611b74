// Fuzz target: the cross-reference reader and the raw repair scan over any
// bytes. The reader runs as an owner drives it (startxref, then the chain),
// and once more directly on a table and a stream at the start of the data so
// that inputs need no valid startxref to reach the section parsers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdflibrary/SorvikPDFLibraryRebuild.h"
#include "pdflibrary/SorvikPDFLibraryXRef.h"
#include "platform/rtl/Classes.h"

namespace {

void Listen(pdflib::TPDFXRefReader& Reader, uint64_t& Seen) {
    Reader.OnXRefEntry = [&Seen](int64_t N, int32_t G, int64_t O, char K) {
        Seen += static_cast<uint64_t>(N) ^ static_cast<uint64_t>(G) ^ static_cast<uint64_t>(O) ^
                static_cast<uint8_t>(K);
    };
    Reader.OnTrailer = [&Seen](const std::string& Text) { Seen += Text.size(); };
    Reader.OnSectionOffset = [&Seen](int64_t Offset) { Seen += static_cast<uint64_t>(Offset); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    rtl::TStringStream Stream(std::string(reinterpret_cast<const char*>(Data), Size));
    uint64_t Seen = 0;
    {
        pdflib::TPDFXRefReader Reader(&Stream);
        Listen(Reader, Seen);
        Reader.ReadXRefAt(Reader.FindStartXRef());
    }
    {
        pdflib::TPDFXRefReader Reader(&Stream);
        Listen(Reader, Seen);
        Reader.ReadXRefTable(0);
    }
    {
        pdflib::TPDFXRefReader Reader(&Stream);
        Listen(Reader, Seen);
        Reader.ReadXRefStream(0);
    }
    pdflib::TVPLRawAnalyser Analyser;
    Analyser.ScanObjectHeaders(&Stream);
    for (int32_t I = 0; I < Analyser.GetCount(); ++I)
        Seen += static_cast<uint64_t>(Analyser.OffsetAt(I)) + static_cast<uint64_t>(Analyser.ObjectNumberAt(I));
    Seen += Analyser.GetTrailer().size();
    volatile uint64_t Sink = Seen;
    (void)Sink;
    return 0;
}
