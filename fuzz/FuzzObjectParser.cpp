// Feeds arbitrary bytes to the object text parser as a document would: one
// object after another from successive positions. Every parsed object is
// written back, and the written text must parse into an object that writes
// the same text again (the writer's output is the parser's best-behaved
// input). Dictionaries are also copied into a second structure, the way
// Assign moves a dictionary between documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdflibrary/SorvikPDFLibraryStructure.h"

namespace {

// Objects walked per input: enough to cover a small file's first objects
// without turning one large replayed PDF into a quadratic run.
constexpr int kMaxObjectsPerInput = 256;

// A top-level empty name is written as a lone "/", which has no character
// after it to end it and reads back as nothing; inside containers it is fine.
bool IsLoneEmptyName(const pdflib::TPDFObject* Obj) {
    auto* Name = dynamic_cast<const pdflib::TPDFName*>(Obj);
    return Name && Name->GetValue().empty();
}

void CheckRoundTrip(pdflib::TPDFStructure& Copy, const pdflib::TPDFObject* Obj) {
    std::string First;
    Obj->WriteToString(First);
    if (IsLoneEmptyName(Obj)) return;
    pdflib::TPDFObject* Again = Copy.ParseText(First);
    std::string Second;
    Again->WriteToString(Second);
    if (First != Second) std::abort();

    if (auto* Dictionary = dynamic_cast<const pdflib::TPDFDictionary*>(Obj)) {
        pdflib::TPDFDictionary* Target = Copy.NewDictionary();
        Target->Assign(Dictionary);
        std::string Assigned;
        Target->WriteToString(Assigned);
        if (Assigned != First) std::abort();
        Target->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > size_t(INT32_MAX) - 1) return 0;
    std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    pdflib::TPDFStructure Structure;
    pdflib::TPDFStructure Copy;
    int64_t Position = 1;
    for (int Objects = 0; Objects < kMaxObjectsPerInput && Position <= int64_t(Size); ++Objects) {
        int32_t Consumed = 0;
        pdflib::TPDFObject* Obj = Structure.ParseAt(Text, Consumed, static_cast<int32_t>(Position));
        if (!Obj) std::abort();  // the parser always answers an object
        if (Consumed < 0 || int64_t(Consumed) > int64_t(Size) - Position + 1) std::abort();
        CheckRoundTrip(Copy, Obj);
        Position += Consumed > 0 ? Consumed : 1;
        if (Objects % 32 == 31) Copy.Clear();
    }
    return 0;
}
