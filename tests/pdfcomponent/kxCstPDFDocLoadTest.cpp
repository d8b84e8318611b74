// Structure loading of the document component: the flattened page list with
// inherited attributes (checked against qpdf and pdfinfo), the catalog found
// in an object stream, use counting, stream data whose /Length cannot be
// used, real generations, page-tree loops, required objects that are missing,
// decryption of object streams, the order of the progress events, and each
// white-space character as the only separator between tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "pdfcomponent/kxFilters.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "kxRoundTripSupport.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

using namespace kx;
using kxtest::LoadDocument;
using kxtest::TPdfText;

namespace {

std::string StreamBytes(TkxPDFIndirectObject* Obj) {
    auto* Stream = kxCast<TkxPDFStreamObject>(Obj->Value.get());
    if (!Stream->Data) return "<no data>";
    std::string Bytes(size_t(Stream->Data->GetSize()), '\0');
    Stream->Data->SetPosition(0);
    if (!Bytes.empty()) Stream->Data->ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
    return Bytes;
}

TkxPDFIndirectObject* Stored(TkxCustomPDFDocument& Doc, int32_t Number, int32_t Generation = 0) {
    TkxPDFDocumentState& S = *Doc.State();
    int32_t Index = S.Store->IndexOf(S.DocumentNumber, Number, Generation);
    return Index < 0 ? nullptr : S.Store->GetItem(Index);
}

// Pages three levels below the root, with /Rotate, /MediaBox, /Resources and
// /CropBox set at different levels and overridden on the way down.
std::string InheritanceFile() {
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 4 /MediaBox [0 0 612 792] /Rotate 90"
               " /Resources << /ProcSet [/PDF] >> >>");
    Pdf.Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 7 0 R] /Count 3 /MediaBox [0 0 595 842] >>");
    Pdf.Obj(4, "<< /Type /Pages /Parent 3 0 R /Kids [5 0 R 6 0 R] /Count 2 /CropBox [10 10 500 700]"
               " /Rotate 180 >>");
    Pdf.Obj(5, "<< /Type /Page /Parent 4 0 R >>");
    Pdf.Obj(6, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 400] /CropBox [0 0 300 400] /Rotate 270 >>");
    Pdf.Obj(7, "<< /Type /Page /Parent 3 0 R >>");
    Pdf.Obj(10, "<< /Type /Page /Parent 2 0 R /B [11 0 R] >>");
    Pdf.Obj(11, "<< /Type /Bead >>");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "/Size 12 /Root 1 0 R");
    return Pdf.Data;
}

TEST(kxCstPDFDocLoad, PageListMatchesIndependentReaders) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    klemmo::test::TempDir Dir;
    std::vector<std::string> Files;
    const std::string Inherit = Dir.file("inherit.pdf");
    klemmo::test::WriteFile(Inherit, InheritanceFile());
    Files.push_back(Inherit);
    for (const char* Name : {"cairo-3-pages.pdf", "reportlab-outlines-form.pdf", "ghostscript-2-pages.pdf"}) {
        const std::string Source = klemmo::test::SharedFixture(Name).string();
        Files.push_back(Source);
        Files.push_back(Dir.file(std::string("os-") + Name));
        ASSERT_TRUE(klemmo::test::QpdfMake(Source, Files.back(), {"--object-streams=generate"}));
        Files.push_back(Dir.file(std::string("lin-") + Name));
        ASSERT_TRUE(klemmo::test::QpdfMake(Source, Files.back(), {"--linearize"}));
    }
    for (const std::string& File : Files) {
        auto Doc = LoadDocument(klemmo::test::ReadFile(File));
        kxtest::ExpectPagesAsReaders(*Doc, File);
    }
}

TEST(kxCstPDFDocLoad, PagesKeepTheirOwnEntriesAndBeadsAndLoseParent) {
    auto Doc = LoadDocument(InheritanceFile());
    TkxPDFDocumentState& S = *Doc->State();
    ASSERT_EQ(S.PageList.size(), 4u);
    for (size_t I = 0; I < S.PageList.size(); ++I) {
        TkxPDFDictObject* Page = kxtest::PageDict(*Doc, I);
        EXPECT_FALSE(Page->FindValue("/Parent"));
        // Only the last page lists a bead.
        EXPECT_EQ(Page->FindValue("/B") != nullptr, I == 3) << I;
        EXPECT_TRUE(Page->FindValue("/Resources"));
        EXPECT_GT(S.PageList[I]->UseCount, 0);
    }
    // /Pages nodes are neither stored nor counted; the bead behind /B is loaded.
    for (int32_t N : {2, 3, 4}) EXPECT_FALSE(Stored(*Doc, N)) << N;
    ASSERT_TRUE(Stored(*Doc, 11));
    EXPECT_GT(Stored(*Doc, 11)->UseCount, 0);
}

// Written, the pages hang below the one page tree node: the source's /Pages
// nodes are not written beside them, whether the source holds them in object
// streams or not. The bead behind a page's /B is written once.
TEST(kxCstPDFDocLoad, PageTreeNodesAreNotWrittenAndBeadsAre) {
    klemmo::test::TempDir Dir;
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "inherit", InheritanceFile())) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        auto TypeIs = [](const char* Type) {
            return [Type](const klemmo::test::Json& Value) { return Value["/Type"].text == Type; };
        };
        EXPECT_EQ(kxtest::CountObjects(V.Output, TypeIs("/Pages")), 1);
        EXPECT_EQ(kxtest::CountObjects(V.Output, TypeIs("/Page")), 4);
        EXPECT_EQ(kxtest::CountObjects(V.Output, TypeIs("/Bead")), 1);
        kxtest::ExpectPagesAsReaders(*LoadDocument(klemmo::test::ReadFile(V.Output)), V.Output);
    }
}

// An entry of a page or of a node above it that reads as null (null, or a
// reference to a null, missing or freed object) is no entry: the page shows
// what the nodes above it hold, as poppler, qpdf and MuPDF show it. The
// written tree is flat, so the page then carries the inherited value itself;
// with nothing above to inherit, the page is written without the entry.
TEST(kxCstPDFDocLoad, NullPageEntriesHideNothingThePageInherits) {
    namespace kt = klemmo::test;
    kt::TempDir Dir;
    const std::string Payload = Dir.file("report.bin"), Bytes("inherited \x00\xff bytes\r\n", 20);
    kt::WriteFile(Payload, Bytes);
    for (const kt::NullEntryCase& Case : kt::NullPageEntryCases()) {
        SCOPED_TRACE(Case.name);
        const std::string Source = Dir.file("null-entry.pdf"), Output = Dir.file("null-entry-out.pdf");
        kt::WriteFile(Source, Case.pdf);
        ASSERT_TRUE(kt::ShowsWhatPagesInherit(Source, Case)) << "as the source reads";
        {
            TkxPDFDocument Doc(nullptr);
            Doc.SetShowSetupDialog(false);
            ASSERT_TRUE(Doc.LoadFromFile(Source));
            // What a stamp or a watermark is placed by.
            TkxFloatRect Visible;
            Doc.GetCropBox(1, muPoints, Visible);
            EXPECT_EQ((std::vector<double>{Visible.Left, Visible.Top, Visible.Right, Visible.Bottom}), Case.cropBox);
            EXPECT_EQ(Doc.GetPageRotation(1), Case.rotate);
            TkxPDFFileAttachment Description;
            Description.FileName = rtl::Utf8ToWide(Payload);
            Description.Title = u"Figures";
            Description.Author = u"Ann Author";
            Doc.AttachFileToPage(&Description, 1);
            Doc.SaveToFile(Output, 2);
        }
        EXPECT_TRUE(kt::CarriesComponentAttachment(Output, "", 1, "report.bin", Bytes, "Figures", "Ann Author"));
        EXPECT_TRUE(kt::ShowsWhatPagesInherit(Output, Case));
        const kt::QpdfObjects Written(Output), Read(Source);
        ASSERT_TRUE(Written.ok()) << Written.error();
        const kt::Json& Root = Read.Resolve(Read.Resolve(Read.Trailer()["/Root"])["/Pages"]);
        for (int P = 1; P <= 2; ++P) {
            const kt::Json& Page = Written.Object(Written.PageRef(P));
            if (Case.held) {
                EXPECT_EQ(kt::Canonical(Written, Page[Case.key]), kt::Canonical(Read, Root[Case.key])) << P;
            } else {
                EXPECT_FALSE(Page.Has(Case.key)) << P;
            }
        }
    }
}

// A /Kids entry leading back to an ancestor is passed over with a warning and
// loading ends; a page listed twice is two pages, as other readers count it.
TEST(kxCstPDFDocLoad, PageTreeLoopsAreDetected) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    Pdf.Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R 5 0 R] /Count 1 >>");
    Pdf.Obj(4, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Obj(5, "<< /Type /Page /Parent 3 0 R >>");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R");
    auto Doc = std::make_unique<TkxCustomPDFDocument>(nullptr);
    std::vector<std::string> Warnings;
    Doc->OnWarning = [&](rtl::TObject*, const std::string& W) { Warnings.push_back(W); };
    kxtest::LoadInto(*Doc, Pdf.Data);
    ASSERT_EQ(Doc->State()->PageList.size(), 3u);
    EXPECT_EQ(Doc->State()->PageList[0]->ObjectNumber, 5);
    EXPECT_EQ(Doc->State()->PageList[1]->ObjectNumber, 5);
    EXPECT_EQ(Doc->State()->PageList[2]->ObjectNumber, 4);
    EXPECT_EQ(Warnings, (std::vector<std::string>{"Page tree loop at object (2)"}));

    // Sixty levels of nodes each listing the next one twice would name 2^60
    // pages: the walk stops long before, as corruption.
    TPdfText Shared;
    Shared.Obj(1, "<< /Type /Catalog /Pages 10 0 R >>");
    std::vector<int32_t> Numbers{0, 1};
    for (int32_t Level = 0; Level < 60; ++Level) {
        const std::string Next = std::to_string(11 + Level) + " 0 R";
        Shared.Obj(10 + Level, "<< /Type /Pages /Kids [" + Next + " " + Next + "] /Count 2 >>");
    }
    Shared.Obj(70, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    for (int32_t N = 2; N <= 70; ++N) Numbers.push_back(N);
    Shared.XRefTable(Numbers, "/Size 71 /Root 1 0 R");
    const double Start = klemmo::test::ProcessCpuSeconds();
    EXPECT_THROW(LoadDocument(Shared.Data), EPDFFileCorruptedError);
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - Start, 30.0);
}

// Without a catalog or a page tree there is no document: the load fails with
// "File is corrupted" instead of going on with nothing.
TEST(kxCstPDFDocLoad, MissingRequiredObjectsAreCorruption) {
    struct Case {
        const char* What;
        std::string Catalog, Pages, Trailer;
    };
    const Case Cases[] = {
        {"no /Root", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "/Size 3"},
        {"/Root without entry", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
         "/Size 3 /Root 7 0 R"},
        {"catalog without /Pages", "<< /Type /Catalog >>", "<< /Type /Pages /Kids [] /Count 0 >>",
         "/Size 3 /Root 1 0 R"},
        {"/Pages without entry", "<< /Type /Catalog /Pages 9 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
         "/Size 3 /Root 1 0 R"},
        {"page without entry", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [8 0 R] /Count 1 >>",
         "/Size 3 /Root 1 0 R"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TPdfText Pdf;
        Pdf.Obj(1, C.Catalog);
        Pdf.Obj(2, C.Pages);
        Pdf.XRefTable({0, 1, 2}, C.Trailer);
        auto Doc = LoadDocument(Pdf.Data, false);
        try {
            Doc->ReadDocumentStructure();
            FAIL() << "loaded";
        } catch (const EPDFFileCorruptedError& E) {
            EXPECT_EQ(E.Message(), "File is corrupted");
        }
        EXPECT_FALSE(Doc->State()->Reader);
    }
}

// qpdf puts the catalog and the information dictionary into an object stream:
// the catalog is taken from there (not from the start of the file, and not
// handed to the information holder), as the same object outside a stream.
TEST(kxCstPDFDocLoad, CatalogInsideObjectStreamIsTheCatalog) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    klemmo::test::TempDir Dir;
    const std::string Source = klemmo::test::SharedFixture("cairo-3-pages.pdf").string();
    const std::string File = Dir.file("os.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(Source, File, {"--object-streams=generate"}));
    auto Doc = LoadDocument(klemmo::test::ReadFile(File));
    TkxPDFDocumentState& S = *Doc->State();
    ASSERT_EQ(Doc->GetObjectOffset(S.Trailer->RootObjectNumber), 0);   // it is compressed
    // Its pages are the document's; it is neither stored nor counted (the
    // writer makes its own catalog).
    EXPECT_FALSE(Stored(*Doc, S.Trailer->RootObjectNumber));
    EXPECT_EQ(S.PageList.size(), 3u);
    // The information dictionary, compressed as well, has a /Producer: its
    // entries are taken (and it is not taken for the catalog).
    TkxPDFDictObject* InfoDict = S.Info->GetDict();
    ASSERT_TRUE(InfoDict);
    auto* Title = kxAs<TkxPDFStringObject>(InfoDict->FindValue("/Title"));
    ASSERT_TRUE(Title);
    EXPECT_EQ(Title->GetContent(), "Cairo sample: three pages");
    EXPECT_FALSE(InfoDict->FindValue("/Pages"));
}

// Streams: an indirect /Length is used; a /Length that does not resolve, one
// that is wrong and one that refers to the stream itself still give the data
// up to "endstream".
TEST(kxCstPDFDocLoad, StreamDataSurvivesUnusableLengths) {
    const std::string Content = "BT /F1 12 Tf (Hello) Tj ET";
    // Every case finds the data's exact end: the end of line before
    // "endstream" is not data.
    struct Case {
        const char* What;
        std::string Length;
        std::string Expected;
    };
    const Case Cases[] = {
        {"indirect", "9 0 R", Content},
        {"missing object", "77 0 R", Content},
        {"itself", "6 0 R", Content},
        {"beyond the file", "100000", Content},
        {"too short", "3", Content},
        {"negative", "-5", Content},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TPdfText Pdf;
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>");
        Pdf.Obj(6, "<< /Length " + C.Length + " >>\nstream\n" + Content + "\nendstream");
        Pdf.Obj(9, std::to_string(Content.size()));
        Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "/Size 10 /Root 1 0 R");
        auto Doc = LoadDocument(Pdf.Data);
        TkxPDFIndirectObject* Stream = Stored(*Doc, 6);
        ASSERT_TRUE(Stream);
        EXPECT_EQ(StreamBytes(Stream), C.Expected);
        EXPECT_GT(Stream->UseCount, 0);
    }
}

// Objects of generation 1 are found and stored once under their generation;
// a reference under another generation designates nothing.
TEST(kxCstPDFDocLoad, ObjectsAreLookedUpUnderTheirRealGeneration) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 1 R] /Count 1 >>", 0);
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /A 4 1 R /X 4 1 R /C 4 0 R >>", 1);
    Pdf.Obj(4, "<< /Kind /Gen1 /Back 3 1 R >>", 1);
    Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
    auto Doc = LoadDocument(Pdf.Data);
    TkxPDFDocumentState& S = *Doc->State();
    ASSERT_EQ(S.PageList.size(), 1u);
    EXPECT_EQ(S.PageList[0]->Generation, 1);
    TkxPDFIndirectObject* Four = Stored(*Doc, 4, 1);
    ASSERT_TRUE(Four);
    EXPECT_EQ(Four->UseCount, 2);   // /A and /X; /C 4 0 R names an object that is not there
    EXPECT_FALSE(Stored(*Doc, 4, 0));
    int32_t Copies = 0;
    for (int32_t I = 0; I < S.Store->GetCount(); ++I) Copies += S.Store->GetItem(I)->ObjectNumber == 3;
    EXPECT_EQ(Copies, 1);
}

// A chain of 30,000 objects, each referring to the next, is loaded without
// deep recursion, each object counted once, in reasonable CPU time.
TEST(kxCstPDFDocLoad, LongReferenceChainsLoadIteratively) {
    const int32_t Count = 30000;
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Chain 10 0 R >>");
    std::vector<int32_t> Numbers{0, 1, 2, 3};
    for (int32_t I = 0; I < Count; ++I) {
        const int32_t N = 10 + I;
        Pdf.Obj(N, I + 1 < Count ? "<< /Next " + std::to_string(N + 1) + " 0 R /Up 3 0 R >>" : "<< /Up 3 0 R >>");
    }
    for (int32_t N = 4; N < 10 + Count; ++N) Numbers.push_back(N);
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(10 + Count) + " /Root 1 0 R");
    const double Start = klemmo::test::ProcessCpuSeconds();
    auto Doc = LoadDocument(Pdf.Data);
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - Start, 20.0);
    for (int32_t N : {10, 10 + Count / 2, 10 + Count - 1}) {
        TkxPDFIndirectObject* Obj = Stored(*Doc, N);
        ASSERT_TRUE(Obj) << N;
        EXPECT_EQ(Obj->UseCount, 1) << N;
    }
    EXPECT_EQ(Stored(*Doc, 3)->UseCount, 1 + Count);   // the page itself and every /Up
}

TEST(kxCstPDFDocLoad, EventsComeInTheirOrder) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines /PageLayout /TwoColumnLeft >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 0 0 R] >>");
    Pdf.Obj(4, "<< /Type /Annot /Subtype /Text /Rect [1 1 2 2] /P 3 0 R >>");
    Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
    auto Doc = std::make_unique<TkxCustomPDFDocument>(nullptr);
    std::vector<int32_t> Progress;
    std::vector<std::string> Messages, Warnings;
    Doc->OnIOProgress = [&](rtl::TObject*, int32_t P) { Progress.push_back(P); };
    Doc->OnStatusMessage = [&](rtl::TObject*, const std::string& M) { Messages.push_back(M); };
    Doc->OnWarning = [&](rtl::TObject*, const std::string& W) { Warnings.push_back(W); };
    kxtest::LoadInto(*Doc, Pdf.Data);
    EXPECT_EQ(Progress, (std::vector<int32_t>{10, 75, 30, 90, 60, 100}));
    EXPECT_EQ(Messages, (std::vector<std::string>{"Reading Cross-Reference Table", "Traversing Pages...",
                                                  "Processing Annotations...", "Reading Outlines..."}));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"Invalid Object number in PDF (0)"}));
    EXPECT_EQ(Doc->GetPageMode(), pmUseOutlines);
    EXPECT_EQ(Doc->GetPageLayout(), plTwoColumnLeft);
    EXPECT_GT(Stored(*Doc, 4)->UseCount, 0);
}

// The object streams of an encrypted file are unpacked only once its reader
// decrypts, each with its own object number (a stand-in decryptor XORs every
// byte with the object number, so data decrypted under another number, or
// not at all, does not parse).
class TXorDecryptor : public IkxPDFDecryptor {
public:
    void DecryptString(std::string& Data, int32_t ObjectNumber, int32_t) override {
        for (char& C : Data) C = char(uint8_t(C) ^ uint8_t(ObjectNumber));
    }
    void DecryptStream(rtl::TMemoryStream& Data, int32_t ObjectNumber, int32_t) override {
        auto* P = static_cast<uint8_t*>(Data.Memory());
        for (int64_t I = 0; I < Data.GetSize(); ++I) P[I] ^= uint8_t(ObjectNumber);
        Numbers.push_back(ObjectNumber);
    }
    std::vector<int32_t> Numbers;
};

TEST(kxCstPDFDocLoad, EncryptedObjectStreamsAreDecryptedWithTheirOwnKeyFirst) {
    const std::string Catalog = "<< /Type /Catalog /Pages 41 0 R >>\n";
    const std::string Pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n";
    const std::string Head = "40 0 41 " + std::to_string(Catalog.size()) + " ";
    std::string Encrypted = Head + Catalog + Pages;
    for (char& C : Encrypted) C = char(uint8_t(C) ^ 30);

    TPdfText Pdf;
    Pdf.Obj(3, "<< /Type /Page /Parent 41 0 R /MediaBox [0 0 612 792] >>");
    Pdf.Obj(4, "<< /Filter /Standard /V 1 /R 2 /O (o) /U (u) /P -4 >>");
    Pdf.Stream(30, "/Type /ObjStm /N 2 /First " + std::to_string(Head.size()), Encrypted);
    Pdf.XRefStream(50,
                               {{3, 1, uint32_t(Pdf.Offset(3)), 0},
                                {4, 1, uint32_t(Pdf.Offset(4)), 0},
                                {30, 1, uint32_t(Pdf.Offset(30)), 0},
                                {40, 2, 30, 0},
                                {41, 2, 30, 1}},
                               {1, 4, 1}, "/Size 51 /Root 40 0 R /Encrypt 4 0 R /ID [<00> <00>]");
    auto Doc = LoadDocument(Pdf.Data, false);
    TkxPDFDocumentState& S = *Doc->State();
    EXPECT_TRUE(S.IsEncrypted);
    EXPECT_FALSE(Stored(*Doc, 40));   // nothing parsed before decryption
    TXorDecryptor Decryptor;
    S.Reader->Decryptor = &Decryptor;
    Doc->ReadDocumentStructure();
    EXPECT_EQ(Decryptor.Numbers, (std::vector<int32_t>{30}));
    ASSERT_EQ(S.PageList.size(), 1u);
    EXPECT_EQ(S.PageList[0]->ObjectNumber, 3);
}

}  // namespace

namespace {

// The same with the real handler: qpdf's RC4 files (40 and 128 bits) whose
// objects, the catalog and the form fields among them, sit in object
// streams, opened through the public entry with the empty user password.
TEST(kxCstPDFDocLoad, RC4FilesWithObjectStreamsOpen) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    klemmo::test::TempDir Dir;
    const std::string Source = klemmo::test::SharedFixture("reportlab-outlines-form.pdf").string();
    for (const char* Bits : {"40", "128"}) {
        SCOPED_TRACE(Bits);
        const std::string File = Dir.file(std::string("rc4-") + Bits + ".pdf");
        std::vector<std::string> Args{"--allow-weak-crypto", "--object-streams=generate", "--encrypt", "", "owner", Bits};
        if (std::string(Bits) == "128") Args.push_back("--use-aes=n");   // 40 bits is always RC4
        Args.push_back("--");
        ASSERT_TRUE(klemmo::test::QpdfMake(Source, File, Args));
        TkxCustomPDFDocument Doc(nullptr);
        ASSERT_TRUE(Doc.LoadFromFile(File));
        TkxPDFDocumentState& S = *Doc.State();
        EXPECT_TRUE(S.IsEncrypted);
        EXPECT_EQ(int(S.PageList.size()), klemmo::test::PdfInfoPages(File));
        // A field name that was only ever stored inside an object stream reads
        // as plain text once that stream was decrypted with its own key.
        bool FoundField = false;
        for (int32_t I = 0; I < S.Store->GetCount() && !FoundField; ++I)
            if (auto* Dict = kxAs<TkxPDFDictObject>(S.Store->GetItem(I)->Value.get()))
                if (auto* T = kxAs<TkxPDFStringObject>(Dict->FindValue("/T"))) FoundField = T->GetContent() == "name";
        EXPECT_TRUE(FoundField);
        ASSERT_TRUE(S.Info->GetDict());
        auto* Producer = kxAs<TkxPDFStringObject>(S.Info->GetDict()->FindValue("/Producer"));
        ASSERT_TRUE(Producer);
        EXPECT_NE(Producer->GetContent().find("ReportLab"), std::string::npos) << Producer->GetContent();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Files loaded and saved through the component's public methods, the saved
// file judged by qpdf and poppler.

namespace {

const std::string kHelvetica =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
const std::string kPageText = "BT /F1 12 Tf 72 700 Td (Page text) Tj ET";

// The decoded data of the first content stream of page 1 of File, as qpdf reads it.
std::string FirstPageContent(const std::string& File) {
    klemmo::test::QpdfObjects Objects(File);
    if (!Objects.ok()) return "<qpdf failed: " + Objects.error() + ">";
    const klemmo::test::Json& Contents = Objects.Object(Objects.PageRef(1))["/Contents"];
    const std::string Ref = Contents.IsArray() ? Contents[size_t(0)].text : Contents.text;
    return klemmo::test::Run({"qpdf", "--show-object=" + Ref.substr(0, Ref.find(' ')), "--filtered-stream-data", File})
        .out;
}

// A page whose content stream 4 is written as Stream4 (from "<<" on, up to
// EndObj), followed by its neighbours: stream 5 ("Neighbour"), a form
// XObject the page has but does not draw, and a string object 6; or, when
// Last, preceded by them and followed by the cross-reference table.
std::string PageWithContent(const std::string& Stream4, const std::string& EndObj = "endobj", bool Last = false) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font"
               " /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /X5 5 0 R >> >> /Contents 4 0 R"
               " /PieceInfo << /Note 6 0 R >> >>");
    const auto Neighbours = [&] {
        Pdf.Stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << >>",
                   "BT /F1 12 Tf 72 600 Td (Neighbour) Tj ET");
        Pdf.Obj(6, "(neighbour string)");
    };
    if (Last) Neighbours();
    Pdf.Offsets[4] = {Pdf.Data.size(), 0};
    Pdf.Data += "4 0 obj\n" + Stream4 + "\n" + EndObj + "\n";
    if (!Last) Neighbours();
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R");
    return Pdf.Data;
}

// Page text whose bytes hold what ends an object elsewhere.
const std::string kTrickyPageText =
    "BT /F1 12 Tf 72 700 Td (Page text) Tj 0 -20 Td (endobj 9 0 obj) Tj ET\n% 9 0 obj\n% endobj";

// A stream's data end with its own object: a /Length that is kept when the
// object ends after it, else the object's own "endstream"; never the
// neighbours' bytes, never lost.
TEST(kxCstPDFDocLoad, StreamDataEndsWithItsOwnObject) {
    const std::string N = std::to_string(kPageText.size());
    const auto Shorter = [](int By) { return std::to_string(int(kPageText.size()) - By); };
    struct Case {
        const char* What;
        std::string Stream4;
        std::string Content = kPageText;   // the page's content as written
        std::string EndObj = "endobj";
        bool Last = false;                 // the last object before the cross-reference table
    };
    const Case Cases[] = {
        {"right /Length", "<< /Length " + N + " >>\nstream\n" + kPageText + "\nendstream"},
        {"/Length running into the next objects", "<< /Length 150 >>\nstream\n" + kPageText + "\nendstream"},
        {"/Length running past the end of the file", "<< /Length 99999 >>\nstream\n" + kPageText + "\nendstream"},
        {"/Length too short", "<< /Length 20 >>\nstream\n" + kPageText + "\nendstream"},
        {"no /Length", "<< >>\nstream\r\n" + kPageText + "\r\nendstream"},
        {"misspelt endstream", "<< /Length " + N + " >>\nstream\n" + kPageText + "\nendstrem"},
        {"missing endstream", "<< /Length " + N + " >>\nstream\n" + kPageText},
        {"data on the stream line", "<< /Length " + N + " >>\nstream " + kPageText + "\nendstream"},
        {"data straight after the keyword", "<< /Length " + N + " >>\nstream" + kPageText + "\nendstream"},
        {"misspelt endstream and endobj", "<< /Length " + N + " >>\nstream\n" + kPageText + "\nendstrem", kPageText,
         "endobx"},
        {"misspelt endstream and endobj before the cross-reference table",
         "<< /Length " + N + " >>\nstream\n" + kPageText + "\nENDSTREAM", kPageText, "endobx", true},
        // A /Length that ends before the data's last word, or inside a
        // misspelt keyword: the data run up to that keyword, as readers show
        // them; a last word that holds "end" is the data's, no keyword.
        {"/Length 2 short before a misspelt endstream",
         "<< /Length " + Shorter(2) + " >>\nstream\n" + kPageText + "\nendstrem"},
        {"/Length 2 too large into a misspelt endstream",
         "<< /Length " + Shorter(-2) + " >>\nstream\n" + kPageText + "\nENDSTREAM"},
        {"/Length 3 short before a misspelt endstream, the data ending in a word holding end",
         "<< /Length " + std::to_string(kPageText.size() + 7) + " >>\nstream\n" + kPageText + "\n% the end\nENDSTREAM",
         kPageText + "\n% the end"},
        // data that hold "endobj" and "9 0 obj": the search for the end goes
        // on to where the cross-reference data place the next object
        {"dangling /Length, data holding object ends",
         "<< /Length 99 0 R >>\nstream\n" + kTrickyPageText + "\nendstream", kTrickyPageText},
        {"too short /Length, data holding object ends",
         "<< /Length 30 >>\nstream\n" + kTrickyPageText + "\nendstream", kTrickyPageText},
        {"dangling /Length, data holding object ends, last object",
         "<< /Length 99 0 R >>\nstream\n" + kTrickyPageText + "\nendstream", kTrickyPageText, "endobj", true},
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Saved = kxtest::SavedByComponent(PageWithContent(C.Stream4, C.EndObj, C.Last), Dir,
                                                           "stream" + std::to_string(++Index));
        klemmo::test::RunResult Check = klemmo::test::QpdfCheck(Saved);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        EXPECT_EQ(FirstPageContent(Saved), C.Content);
        const std::string Text = kxtest::PopplerText(Saved);
        EXPECT_NE(Text.find("Page text"), std::string::npos) << Text;
        EXPECT_EQ(Text.find("Neighbour"), std::string::npos) << Text;   // the form is never drawn
    }
}

// PNG rows of RowBytes bytes (the last one padded with blanks), each row
// filtered with the next tag of Tags in turn; BytesPerPixel as the
// predictor's /Colors and /BitsPerComponent give it.
std::string PngRows(std::string Bytes, size_t RowBytes, size_t BytesPerPixel, const std::vector<uint8_t>& Tags) {
    Bytes.resize((Bytes.size() + RowBytes - 1) / RowBytes * RowBytes, ' ');
    std::string Out, Prev(RowBytes, '\0');
    for (size_t Row = 0; Row * RowBytes < Bytes.size(); ++Row) {
        const std::string Cur = Bytes.substr(Row * RowBytes, RowBytes);
        const uint8_t Tag = Tags[Row % Tags.size()];
        Out += char(Tag);
        for (size_t I = 0; I < RowBytes; ++I) {
            const int Left = I >= BytesPerPixel ? uint8_t(Cur[I - BytesPerPixel]) : 0;
            const int Up = uint8_t(Prev[I]);
            const int UpLeft = I >= BytesPerPixel ? uint8_t(Prev[I - BytesPerPixel]) : 0;
            const int P = Left + Up - UpLeft;
            const int PA = std::abs(P - Left), PB = std::abs(P - Up), PC = std::abs(P - UpLeft);
            const int Paeth = PA <= PB && PA <= PC ? Left : PB <= PC ? Up : UpLeft;
            const int Guess[] = {0, Left, Up, (Left + Up) / 2, Paeth};
            Out += char(uint8_t(uint8_t(Cur[I]) - Guess[Tag]));
        }
        Prev = Cur;
    }
    return Out;
}

// An object stream compressed with Flate whose rows went through a PNG
// predictor (as its /DecodeParms say) holds the catalog, the page tree and
// the page: it is read with the predictor undone, and the page keeps its
// text.
TEST(kxCstPDFDocLoad, ObjectStreamWithPredictorIsRead) {
    struct Case {
        const char* What;
        std::string Parms;   // the stream's /Filter and /DecodeParms
        size_t RowBytes, BytesPerPixel;
        std::vector<uint8_t> Tags;
    };
    const Case Cases[] = {
        {"Up rows", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>", 5, 1, {2}},
        {"every tag, two bytes a pixel",
         "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 2 /BitsPerComponent 8 /Columns 4 >>", 8, 2,
         {0, 1, 2, 3, 4}},
        {"parameters in an array", "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 10 /Columns 7 >>]", 7, 1,
         {2, 4}},
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::map<int32_t, std::string> Members = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kHelvetica + " /Contents 4 0 R >>"}};
        std::string Head, Body;
        for (const auto& [Number, Text] : Members) {
            Head += std::to_string(Number) + " " + std::to_string(Body.size()) + " ";
            Body += Text + "\n";
        }
        TPdfText Pdf;
        Pdf.Stream(4, "", kPageText);
        const std::string Packed =
            TkxFlateFilter().EncodeStringLevel(PngRows(Head + Body, C.RowBytes, C.BytesPerPixel, C.Tags), clDefault);
        Pdf.Stream(10, "/Type /ObjStm /N 3 /First " + std::to_string(Head.size()) + " " + C.Parms, Packed);
        Pdf.XRefStream(11,
                       {{0, 0, 0, 65535},
                        {1, 2, 10, 0},
                        {2, 2, 10, 1},
                        {3, 2, 10, 2},
                        {4, 1, uint32_t(Pdf.Offset(4)), 0},
                        {10, 1, uint32_t(Pdf.Offset(10)), 0},
                        {11, 1, uint32_t(Pdf.Data.size()), 0}},
                       {1, 4, 2}, "/Size 12 /Root 1 0 R");
        const std::string Source = Dir.file("predicted" + std::to_string(++Index) + "-check.pdf");
        klemmo::test::WriteFile(Source, Pdf.Data);
        const klemmo::test::RunResult SourceCheck = klemmo::test::QpdfCheck(Source);
        ASSERT_EQ(SourceCheck.exitCode, 0) << "the source itself is not clean: " << SourceCheck.out << SourceCheck.err;
        const std::string Saved = kxtest::SavedByComponent(Pdf.Data, Dir, "predicted" + std::to_string(Index));
        EXPECT_EQ(klemmo::test::QpdfCheck(Saved).exitCode, 0);
        EXPECT_EQ(klemmo::test::PdfInfoPages(Saved), 1);
        EXPECT_NE(kxtest::PopplerText(Saved).find("Page text"), std::string::npos);
    }
}

// Damaged page trees, read as qpdf and poppler read them: a node without a
// /Kids array is a page whatever its /Type says (typed /Pages, untyped,
// misspelt), an untyped node with /Kids is an inner node, and a node typed
// /Page is a page even with /Kids (as poppler and mupdf show it; qpdf alone
// takes it for an inner node). Each leaf keeps its place among the sound
// pages: written, every page is typed /Page below the one tree node, shows
// its own text in order, and the attachment asked for page 1 is on it.
TEST(kxCstPDFDocLoad, DamagedPageTreeNodesAreReadAsOtherReadersReadThem) {
    struct Case {
        const char* What;
        std::map<int32_t, std::string> Nodes;   // 2 is the root; the pages' /Contents are added
        std::vector<std::string> Texts;         // each page's text, in order
        bool PopplerReadsSource;                // poppler reads the source's pages as Texts
    };
    const std::string Leaf = "/MediaBox [0 0 300 300] " + kHelvetica;
    const Case Cases[] = {
        {"leaf typed /Pages first",
         {{2, "/Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3"},
          {3, "/Type /Pages /Parent 2 0 R " + Leaf},
          {4, "/Type /Page /Parent 2 0 R " + Leaf},
          {5, "/Type /Page /Parent 2 0 R " + Leaf}},
         {"Leaf 3", "Leaf 4", "Leaf 5"},
         true},
        {"leaf typed /Pages with /Kids null",
         {{2, "/Type /Pages /Kids [3 0 R 4 0 R] /Count 2"},
          {3, "/Type /Pages /Parent 2 0 R /Kids null /Count 1 " + Leaf},
          {4, "/Type /Page /Parent 2 0 R " + Leaf}},
         {"Leaf 3", "Leaf 4"},
         false},
        {"untyped leaf below an untyped inner node",
         {{2, "/Type /Pages /Kids [6 0 R 5 0 R] /Count 3"},
          {6, "/Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2"},
          {3, "/Parent 6 0 R " + Leaf},
          {4, "/Type /Page /Parent 6 0 R " + Leaf},
          {5, "/Type /Page /Parent 2 0 R " + Leaf}},
         {"Leaf 3", "Leaf 4", "Leaf 5"},
         true},
        {"misspelt /Type",
         {{2, "/Type /Pages /Kids [3 0 R 4 0 R] /Count 2"},
          {3, "/Type /Pgae /Parent 2 0 R " + Leaf},
          {4, "/Type /Page /Parent 2 0 R " + Leaf}},
         {"Leaf 3", "Leaf 4"},
         true},
        {"page with /Kids",
         {{2, "/Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3"},
          {3, "/Type /Page /Parent 2 0 R /Kids [7 0 R] /Count 1 " + Leaf},
          {7, "/Type /Page /Parent 3 0 R " + Leaf},
          {4, "/Type /Page /Parent 2 0 R " + Leaf},
          {5, "/Type /Page /Parent 2 0 R " + Leaf}},
         {"Leaf 3", "Leaf 4", "Leaf 5"},
         true},
    };
    // The text of each page pdftotext finds, trimmed.
    const auto PageTexts = [](const std::string& File) {
        std::vector<std::string> Texts;
        std::istringstream Pages(kxtest::PopplerText(File));
        for (std::string Page; std::getline(Pages, Page, '\f');) {
            const size_t First = Page.find_first_not_of(" \n"), Last = Page.find_last_not_of(" \n");
            Texts.push_back(First == std::string::npos ? "" : Page.substr(First, Last - First + 1));
        }
        return Texts;
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TPdfText Pdf("%PDF-1.4\n");
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::vector<int32_t> Numbers{0, 1};
        for (const auto& [Number, Entries] : C.Nodes) {
            const bool Page = Entries.find("/MediaBox") != std::string::npos;
            Pdf.Obj(Number, "<< " + Entries + (Page ? " /Contents " + std::to_string(Number + 10) + " 0 R" : "") +
                                " >>");
            Numbers.push_back(Number);
            if (!Page) continue;
            Pdf.Stream(Number + 10, "", "BT /F1 12 Tf 20 200 Td (Leaf " + std::to_string(Number) + ") Tj ET");
            Numbers.push_back(Number + 10);
        }
        std::sort(Numbers.begin(), Numbers.end());
        Pdf.XRefTable(Numbers, "/Size " + std::to_string(Numbers.back() + 1) + " /Root 1 0 R");
        const std::string Stem = "tree" + std::to_string(++Index);
        const std::string Source = Dir.file(Stem + ".pdf"), Output = Dir.file(Stem + "-out.pdf");
        klemmo::test::WriteFile(Source, Pdf.Data);
        if (C.PopplerReadsSource) {
            EXPECT_EQ(klemmo::test::PdfInfoPages(Source), int(C.Texts.size()));
            EXPECT_EQ(PageTexts(Source), C.Texts);
        }
        ASSERT_NO_FATAL_FAILURE(kxtest::LoadAttachSave(Source, Output));
        EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(Output, "", 1, Stem + "-out.pdf.txt", "attached bytes",
                                                             "", ""));
        EXPECT_EQ(klemmo::test::PdfInfoPages(Output), int(C.Texts.size()));
        EXPECT_EQ(PageTexts(Output), C.Texts);
        const klemmo::test::QpdfObjects Written(Output);
        ASSERT_TRUE(Written.ok()) << Written.error();
        EXPECT_EQ(Written.PageCount(), int(C.Texts.size()));
        for (int P = 1; P <= Written.PageCount(); ++P) {
            const klemmo::test::Json& Page = Written.Object(Written.PageRef(P));
            EXPECT_EQ(Page["/Type"].text, "/Page") << P;
            EXPECT_FALSE(Page.Has("/Kids")) << P;
        }
        EXPECT_EQ(kxtest::CountObjects(Output, [](const klemmo::test::Json& V) { return V["/Type"].text == "/Pages"; }),
                  1);
    }
}

// Literal strings read as the standard defines them wherever the road reads
// one: a backslash before a line end continues the line, a backslash before
// a character that is no escape is ignored, a line end written as it stands
// (CR, LF or CR LF) reads as one LF. The document information the writer
// carries keeps the text the source means.
TEST(kxCstPDFDocLoad, LiteralStringEscapesKeepTheirText) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kHelvetica + " /Contents 4 0 R >>");
    Pdf.Stream(4, "", kPageText);
    Pdf.Obj(5, "<< /Title (tab\\tand \\\r\ncontinued: \\8\\053\\7) /Subject (one\\\nline\\\r)"
               " /Keywords (CR\rLF\nCRLF\r\nCRCR\r\rend) >>");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R /Info 5 0 R");
    klemmo::test::TempDir Dir;
    const std::string Source = Dir.file("escapes.pdf");
    klemmo::test::WriteFile(Source, Pdf.Data);
    const std::string Saved = kxtest::SavedByComponent(Pdf.Data, Dir, "escapes");
    EXPECT_EQ(klemmo::test::QpdfCheck(Saved).exitCode, 0);
    klemmo::test::QpdfObjects Written(Saved);
    ASSERT_TRUE(Written.ok()) << Written.error();
    const klemmo::test::Json& Info = Written.Resolve(Written.Trailer()["/Info"]);
    EXPECT_EQ(klemmo::test::QpdfStringBytes(Info["/Title"]), "tab\tand continued: 8+\x07");
    EXPECT_EQ(klemmo::test::QpdfText(Info["/Subject"]), "oneline");
    const std::string Lines = "CR\nLF\nCRLF\nCRCR\n\nend";
    EXPECT_EQ(klemmo::test::QpdfStringBytes(Info["/Keywords"]), Lines);
    klemmo::test::QpdfObjects Read(Source);
    ASSERT_TRUE(Read.ok()) << Read.error();
    EXPECT_EQ(klemmo::test::QpdfStringBytes(Read.Resolve(Read.Trailer()["/Info"])["/Keywords"]), Lines);
    const std::string Report = klemmo::test::PdfInfo(Saved).out;
    EXPECT_NE(Report.find("continued: 8+"), std::string::npos) << Report;
    EXPECT_NE(Report.find(" oneline\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find(" " + Lines + "\n"), std::string::npos) << Report;
    // poppler keeps a bare CR of the source as it stands; its line ends read
    // as one LF each, it shows the same text.
    const std::string SourceReport =
        std::regex_replace(klemmo::test::PdfInfo(Source).out, std::regex("\r\n?"), std::string("\n"));
    EXPECT_NE(SourceReport.find(" " + Lines + "\n"), std::string::npos) << SourceReport;

    // Encrypted, the line ends of a literal read as LF before the bytes are
    // decrypted, as qpdf reads them: a string whose ciphertext stands with
    // bare line ends keeps the text qpdf reads from the source.
    const std::string Encrypted = Dir.file("escapes-rc4.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(Source, Encrypted,
                                       {"--allow-weak-crypto", "--object-streams=disable", "--encrypt", "", "owner",
                                        "128", "--use-aes=n", "--"}));
    klemmo::test::QpdfObjects Made(Encrypted);
    ASSERT_TRUE(Made.ok()) << Made.error();
    const std::string InfoRef = Made.Trailer()["/Info"].text;   // "N 0 R"
    ASSERT_FALSE(InfoRef.empty());
    std::string Text = klemmo::test::ReadFile(Encrypted);
    const std::string Head = "\n" + InfoRef.substr(0, InfoRef.size() - 1) + "obj\n";
    const size_t At = Text.find(Head);
    ASSERT_NE(At, std::string::npos) << Head;
    const size_t Body = At + Head.size(), End = Text.find("\nendobj", Body);
    ASSERT_NE(End, std::string::npos);
    Text.replace(Body, End - Body, "<< /Keywords (K\rE\nY\r\nS\r\rZ) >>");
    const size_t XRef = Text.rfind("\nxref\n"), Trailer = Text.find("trailer", XRef),
                 Start = Text.find("startxref", Trailer);
    ASSERT_NE(Start, std::string::npos);
    Text = klemmo::test::FixupPdf(Text.substr(0, XRef + 1) + "{xref}" + Text.substr(Trailer, Start - Trailer) +
                                  "startxref\n{startxref}\n%%EOF\n");
    const std::string Damaged = Dir.file("escapes-rc4-lines.pdf");
    klemmo::test::WriteFile(Damaged, Text);
    klemmo::test::QpdfObjects Cipher(Damaged);
    ASSERT_TRUE(Cipher.ok()) << Cipher.error();
    const std::string Expected =
        klemmo::test::QpdfStringBytes(Cipher.Resolve(Cipher.Trailer()["/Info"])["/Keywords"]);
    ASSERT_EQ(Expected.size(), 10u);   // eleven bytes written, their CR LF read as one LF
    const std::string SavedEncrypted = kxtest::SavedByComponent(Text, Dir, "escapes-rc4");
    EXPECT_EQ(klemmo::test::QpdfCheck(SavedEncrypted).exitCode, 0);
    klemmo::test::QpdfObjects Kept(SavedEncrypted);
    ASSERT_TRUE(Kept.ok()) << Kept.error();
    EXPECT_EQ(klemmo::test::ToHex(klemmo::test::QpdfStringBytes(Kept.Resolve(Kept.Trailer()["/Info"])["/Keywords"])),
              klemmo::test::ToHex(Expected));
}

// Valid syntax that writers use, one small file per row: each loads, saves
// as a file qpdf checks clean, and keeps its page and its text.
TEST(kxCstPDFDocLoad, ValidSyntaxLoadsAndSaves) {
    struct Case {
        const char* What;
        std::string Catalog, Page;                 // dictionaries of objects 1 and 3
        std::string TrailerFrom = "trailer\n<<";   // replaced in the written trailer
        std::string TrailerTo = "trailer\n<<";
    };
    const std::string Page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kHelvetica + " /Contents 4 0 R";
    const Case Cases[] = {
        {"comment after a reference", "<< /Type /Catalog /Pages 2 0 R%the page tree\n>>", "<< " + Page + " >>"},
        {"comment after a name", "<< /Type /Catalog%catalog\n/Pages 2 0 R >>", "<< " + Page + "%page\n>>"},
        {"comments between every token", "<<%a\n/Type%b\n/Catalog%c\n/Pages%d\n2%e\n0%f\nR%g\n>>%h",
         "<< " + Page + " >>"},
        {"#-escaped names", "<< /Type /C#61talog /Pages 2 0 R >>",
         "<< /Type /P#61ge /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font "
         "/Subtype /Type1 /BaseFont /Helv#65tica >> >> >> /Contents 4 0 R /A#20B#23 1 >>"},
        {"signs and bare decimal points", "<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [+0 -.0 612. +792] " + kHelvetica +
             " /Contents 4 0 R /UserUnit 1. /X .5 >>"},
        {"empty hex strings, nested empty arrays and dictionaries", "<< /Type /Catalog /Pages 2 0 R >>",
         "<< " + Page + " /X <> /Y [[] [[]] <<>> << /Z <<>> >>] /W <<>> >>"},
        {"odd-length hex strings", "<< /Type /Catalog /Pages 2 0 R >>", "<< " + Page + " /X <414> /Y <7> >>"},
        {"trailer<< on one line", "<< /Type /Catalog /Pages 2 0 R >>", "<< " + Page + " >>", "trailer\n<< ",
         "trailer<<"},
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TPdfText Pdf;
        Pdf.Obj(1, C.Catalog);
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, C.Page);
        Pdf.Stream(4, "", kPageText);
        size_t At = Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R", false);
        const size_t Trailer = Pdf.Data.find(C.TrailerFrom, At);
        ASSERT_NE(Trailer, std::string::npos);
        Pdf.Data.replace(Trailer, C.TrailerFrom.size(), C.TrailerTo);
        Pdf.StartXRef(At);
        const std::string Source = Dir.file("syntax" + std::to_string(++Index) + "-source.pdf");
        klemmo::test::WriteFile(Source, Pdf.Data);
        ASSERT_EQ(klemmo::test::QpdfCheck(Source).exitCode, 0) << "the source itself is not clean";
        const std::string Saved = kxtest::SavedByComponent(Pdf.Data, Dir, "syntax" + std::to_string(Index));
        klemmo::test::RunResult Check = klemmo::test::QpdfCheck(Saved);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        EXPECT_EQ(klemmo::test::PdfInfoPages(Saved), 1);
        EXPECT_NE(kxtest::PopplerText(Saved).find("Page text"), std::string::npos);
    }
}

// The objects of the white-space sources: catalog 1, page tree 2, page 3 (its
// content is stream 4), font 5 and document information 6, written with one
// space or line end wherever a case of the table below puts its character.
const std::map<int32_t, std::string> kSpacedObjects = {
    {1, "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true /Suspects false >> /Lang (en-GB) >>"},
    {2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612.0 792 ] /Rotate 90 /Resources << /Font << /F1 5 0 R >> >>"
        " /Contents 4 0 R /Dur null >>"},
    {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
    {6, "<< /Title (White space) /Subject <5461 6273> /Trapped /False >>"},
};

// Those objects with a classic cross-reference table.
std::string SpacedTableSource() {
    TPdfText Pdf;
    for (const auto& [Number, Text] : kSpacedObjects) {
        if (Number == 5) Pdf.Stream(4, "", kPageText);
        Pdf.Obj(Number, Text);
    }
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R /Info 6 0 R");
    return Pdf.Data;
}

// The same objects, all but the content stream in object stream 7, with a
// cross-reference stream (8).
std::string SpacedStreamsSource() {
    TPdfText Pdf;
    Pdf.Stream(4, "", kPageText);
    Pdf.ObjectStream(7, kSpacedObjects);
    std::vector<TPdfText::TRow> Rows = {{0, 0, 0, 65535}};
    uint32_t Index = 0;
    for (const auto& Member : kSpacedObjects) Rows.push_back({Member.first, 2, 7, Index++});
    Rows.push_back({4, 1, uint32_t(Pdf.Offset(4)), 0});
    Rows.push_back({7, 1, uint32_t(Pdf.Offset(7)), 0});
    Rows.push_back({8, 1, uint32_t(Pdf.Data.size()), 0});
    std::sort(Rows.begin(), Rows.end(), [](const auto& A, const auto& B) { return A.Number < B.Number; });
    Pdf.XRefStream(8, Rows, {1, 4, 2}, "/Size 9 /Root 1 0 R /Info 6 0 R");
    return Pdf.Data;
}

// ISO 32000-1 7.2.3 names six white-space characters: NUL, TAB, LF, FF, CR
// and space. Each of them, as the only byte between two tokens, separates
// them wherever the file's text is read: between the tokens of objects
// (written plainly and inside an object stream), around the keywords of an
// object, in the trailer, and in the headers and dictionaries of
// cross-reference and object streams. A line end stays where one is meant
// (after "stream", in the table's entries, before %%EOF). Each file opens and
// is saved through the public methods; the saved file is clean for qpdf,
// shows poppler the page's box, rotation and text, and holds what qpdf reads
// from the source.
TEST(kxCstPDFDocLoad, EveryWhiteSpaceCharacterSeparatesTokens) {
    enum TSources { Table = 1, Streams = 2, Both = 3 };
    struct TPlace {
        std::string From, To;   // same length; "~" in To is where the character goes
    };
    struct Case {
        const char* What;
        int Sources;
        std::vector<TPlace> Places;   // each replaced wherever it stands
    };
    const Case Cases[] = {
        {"numbers, a real and array brackets", Both,
         {{"/MediaBox [ 0 0 612.0 792 ] /Rotate 90 /Resources", "/MediaBox~[~0~0~612.0~792~]~/Rotate~90~/Resources"}}},
        {"references", Both,
         {{"/Pages 2 0 R /MarkInfo", "/Pages~2~0~R~/MarkInfo"},
          {"/Kids [ 3 0 R ] /Count 1 >>", "/Kids~[~3~0~R~]~/Count~1~>>"}}},
        {"names and dictionary brackets", Both,
         {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
           "<<~/Type~/Font~/Subtype~/Type1~/BaseFont~/Helvetica~/Encoding~/WinAnsiEncoding~>>"},
          {"/Resources << /Font << /F1 5 0 R >> >> /Contents", "/Resources~<<~/Font~<<~/F1~5~0~R~>>~>>~/Contents"}}},
        {"strings and hex strings", Both,
         {{"/Title (White space) /Subject <5461 6273> /Trapped /False >>",
           "/Title~(White space)~/Subject~<5461~6273>~/Trapped~/False~>>"},
          {"/Lang (en-GB) >>", "/Lang~(en-GB)~>>"}}},
        {"true, false and null", Both,
         {{"/Marked true /Suspects false >> /Lang", "/Marked~true~/Suspects~false~>>~/Lang"},
          {"/Dur null >>", "/Dur~null~>>"}}},
        {"object headers", Table,
         {{"1 0 obj\n", "1~0~obj~"}, {"3 0 obj\n", "3~0~obj~"}, {"4 0 obj\n", "4~0~obj~"}, {"6 0 obj\n", "6~0~obj~"}}},
        {"\"stream\" after the stream's dictionary", Both, {{">>\nstream\n", ">>~stream\n"}}},
        {"\"endobj\" after a value and after \"endstream\"", Both, {{"\nendobj\n", "~endobj~"}}},
        {"the trailer", Table,
         {{"trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\n", "trailer~<<~/Size~7~/Root~1~0~R~/Info~6~0~R~>>~"}}},
        {"\"startxref\"", Both, {{"startxref\n", "startxref~"}}},
        {"an object stream's dictionary and pairs", Streams,
         {{"<< /Type /ObjStm /N 5 /First ", "<<~/Type~/ObjStm~/N~5~/First~"}, {"stream\n1 0 2 ", "stream\n1~0~2~"}}},
        {"a cross-reference stream's header and dictionary", Streams,
         {{"8 0 obj\n<< /Type /XRef /W [1 4 2] /Index [0 9 ] /Size 9 /Root 1 0 R /Info 6 0 R /Length",
           "8~0~obj~<<~/Type~/XRef~/W~[1~4~2]~/Index~[0~9~]~/Size~9~/Root~1~0~R~/Info~6~0~R~/Length"}}},
    };
    const std::pair<const char*, std::string> Sources[] = {{"table", SpacedTableSource()},
                                                          {"streams", SpacedStreamsSource()}};
    const char Characters[] = {'\0', '\t', '\n', '\f', '\r', ' '};
    namespace kt = klemmo::test;
    kt::TempDir Dir;
    int32_t Index = 0;
    // One file: Base with the places of C given the character W.
    const auto LoadsAndSaves = [&](const Case& C, const std::string& Base, char W) {
        std::string Text = Base;
        for (const TPlace& Place : C.Places) {
            ASSERT_EQ(Place.From.size(), Place.To.size());
            std::string To = Place.To;
            std::replace(To.begin(), To.end(), '~', W);
            size_t At = Text.find(Place.From);
            ASSERT_NE(At, std::string::npos) << Place.From;
            for (; At != std::string::npos; At = Text.find(Place.From, At + To.size()))
                Text.replace(At, To.size(), To);
        }
        const std::string Name = "white" + std::to_string(++Index);
        const std::string Source = Dir.file(Name + "-source.pdf");
        kt::WriteFile(Source, Text);
        ASSERT_EQ(kt::QpdfCheck(Source).exitCode, 0) << "the source itself is not clean";
        const std::string Saved = kxtest::SavedByComponent(Text, Dir, Name);
        const kt::RunResult Check = kt::QpdfCheck(Saved);
        ASSERT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        const std::vector<kt::PageBoxes> Boxes = kt::PdfInfoBoxes(Saved, 1, 1);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].mediaBox, (std::vector<double>{0, 0, 612, 792}));
        EXPECT_EQ(Boxes[0].rotate, 90);
        EXPECT_NE(kxtest::PopplerText(Saved).find("Page text"), std::string::npos);
        // The values as qpdf reads them from the source.
        const kt::QpdfObjects From(Source), Written(Saved);
        ASSERT_TRUE(From.ok() && Written.ok());
        const auto Same = [&](const kt::Json& A, const kt::Json& B, const std::string& Key) {
            EXPECT_EQ(kt::Canonical(Written, A[Key]), kt::Canonical(From, B[Key])) << Key;
        };
        for (const char* Key : {"/MarkInfo", "/Lang"})
            Same(kxtest::CatalogOf(Written), kxtest::CatalogOf(From), Key);
        for (const char* Key : {"/MediaBox", "/Rotate", "/Resources", "/Dur"})
            Same(Written.Object(Written.PageRef(1)), From.Object(From.PageRef(1)), Key);
        for (const char* Key : {"/Title", "/Subject", "/Trapped"})
            Same(Written.Resolve(Written.Trailer()["/Info"]), From.Resolve(From.Trailer()["/Info"]), Key);
    };
    for (const Case& C : Cases)
        for (int32_t S = 0; S < 2; ++S)
            for (const char W : Characters)
                if (C.Sources & (1 << S)) {
                    SCOPED_TRACE(std::string(C.What) + ", " + Sources[S].first + ", character " +
                                 std::to_string(int(W)));
                    LoadsAndSaves(C, Sources[S].second, W);
                }
}

// The message with which loading Source (written to Dir) through the public
// entry fails; a conversion error or a load that succeeds is a failure.
std::string LoadFailure(const std::string& Source, const klemmo::test::TempDir& Dir, const std::string& Name) {
    const std::string File = Dir.file(Name + ".pdf");
    klemmo::test::WriteFile(File, Source);
    TkxPDFDocument Doc(nullptr);
    Doc.SetShowSetupDialog(false);
    try {
        Doc.LoadFromFile(File);
        ADD_FAILURE() << Name << " loaded";
    } catch (const rtl::EConvertError& E) {
        ADD_FAILURE() << Name << ": conversion error " << E.Message();
    } catch (const rtl::Exception& E) {
        EXPECT_FALSE(Doc.GetIsLoaded());
        return E.Message();
    }
    return {};
}

// An attached file already in the source whose stream /Length is unusable
// (a reference to nothing, or too short) and whose bytes hold "endobj",
// "9 0 obj" and "endstream": its data run to where the cross-reference data
// place the next object, and the file is written whole. A stream whose end
// cannot be found at all refuses the file as damaged; it is never written
// empty as if nothing had happened.
TEST(kxCstPDFDocLoad, StreamDataWithObjectTextEndBeforeTheNextObject) {
    const std::string Attached =
        "%PDF-1.4 inside\n9 0 obj\n<< /Length 2 >>\nstream\nxy\nendstream\nendobj\ntrailer << >>\n";
    const auto Source = [&](const std::string& Dict, const std::string& End) {
        TPdfText Pdf;
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kHelvetica +
                       " /Contents 4 0 R /Annots [5 0 R] >>");
        Pdf.Stream(4, "", kPageText);
        Pdf.Obj(5, "<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /FS 6 0 R /Contents (inner) >>");
        Pdf.Obj(6, "<< /Type /Filespec /F (inner.pdf) /EF << /F 7 0 R >> >>");
        Pdf.Obj(7, "<< /Type /EmbeddedFile " + Dict + " >>\nstream\n" + Attached + End);
        Pdf.Obj(8, "(after the attached file)");
        Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8}, "/Size 9 /Root 1 0 R");
        return Pdf.Data;
    };
    klemmo::test::TempDir Dir;
    for (const char* Dict : {"/Length 99 0 R", "/Length 12", ""}) {
        SCOPED_TRACE(Dict);
        const std::string Saved = kxtest::SavedByComponent(Source(Dict, "\nendstream"), Dir, "attached");
        EXPECT_EQ(klemmo::test::QpdfCheck(Saved).exitCode, 0);
        const klemmo::test::RunResult List = klemmo::test::PdfDetachList(Saved);
        EXPECT_EQ(List.out, "1 embedded files\n1: inner.pdf\n");
        ASSERT_EQ(klemmo::test::PdfDetachSave(Saved, 1, Dir.file("inner.pdf")).exitCode, 0);
        EXPECT_EQ(klemmo::test::ReadFile(Dir.file("inner.pdf")), Attached);
    }
    // No "endstream" of its own before the next object, and no length that
    // ends where the object ends.
    for (const char* Dict : {"/Length 99 0 R", "/Length 12"}) {
        SCOPED_TRACE(Dict);
        EXPECT_EQ(LoadFailure(Source(Dict, ""), Dir, "no-end"), SFileCorrupted);
    }
}


// Damage found while reading a file reaches the user as the component's
// damaged-file message or the reader's own error, never as the text of a
// number conversion (which reads like a mistyped page number).
TEST(kxCstPDFDocLoad, DamageIsReportedAsDamage) {
    struct Case {
        const char* What;
        std::string From, To;   // replaced in a good file
        std::string Message;
    };
    const Case Cases[] = {
        {"letter in a table entry's offset", "0000000009 00000 n", "00000000x9 00000 n", "File is corrupted"},
        {"letter in a table entry's generation", "0000000009 00000 n", "0000000009 0000x n", "File is corrupted"},
        {"exponent in a subsection header", "xref\n0 5", "xref\n0 5e3", "File is corrupted"},
        // The page tree cannot be read: the document has no pages.
        {"exponent in an object", "/Count 1", "/Count 1e300", "File is corrupted"},
        {"object number beyond 32 bits", "/Kids [3 0 R]", "/Kids [99999999999 0 R]", "File is corrupted"},
        {"word where a value should be", "/Count 1", "/Count one", "File is corrupted"},
        {"exponent in the trailer", "/Size 5", "/Size 5e3", "Error reading PDF number (5e3)"},
        {"letter in the header version", "%PDF-1.5", "%PDF-1.x", "Invalid PDF Header (%PDF-1.x)"},
        // Values of the wrong kind where the file's structure is read.
        {"startxref at an object that is no stream", "startxref\n", "startxref\n9\n%%EOF\n%", "File is corrupted"},
        {"/Prev that is no number", "/Size 5", "/Size 5 /Prev (x)", "File is corrupted"},
        {"/Root that is no reference", "/Root 1 0 R", "/Root 1", "File is corrupted"},
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TPdfText Pdf("%PDF-1.5\n");   // object 1 at offset 9
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
        const size_t At = Pdf.Data.find(C.From);
        ASSERT_NE(At, std::string::npos);
        Pdf.Data.replace(At, C.From.size(), C.To);
        EXPECT_EQ(LoadFailure(Pdf.Data, Dir, "damaged" + std::to_string(++Index)), C.Message);
    }

    // Object streams: a number of an object stream's (number, offset) pairs
    // that is no number; LZW data that start with a code no table holds.
    // Page 3 stands in object stream 4.
    const auto ObjectStreamFile = [](const std::function<void(TPdfText&)>& Stream4) {
        TPdfText Pdf;
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Stream4(Pdf);
        Pdf.XRefStream(5,
                       {{1, 1, uint32_t(Pdf.Offset(1)), 0},
                        {2, 1, uint32_t(Pdf.Offset(2)), 0},
                        {3, 2, 4, 0},
                        {4, 1, uint32_t(Pdf.Offset(4)), 0},
                        {5, 1, uint32_t(Pdf.Data.size()), 0}},
                       {1, 4, 2}, "/Size 6 /Root 1 0 R");
        return Pdf.Data;
    };
    EXPECT_EQ(LoadFailure(ObjectStreamFile([](TPdfText& Pdf) {
                              Pdf.ObjectStream(4, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}});
                              Pdf.Data.replace(Pdf.Data.find("stream\n3 0 "), 11, "stream\n3 x ");
                          }),
                          Dir, "damaged-object-stream"),
              "File is corrupted");
    EXPECT_EQ(LoadFailure(ObjectStreamFile([](TPdfText& Pdf) {
                              Pdf.Stream(4, "/Type /ObjStm /N 1 /First 4 /Filter /LZWDecode", "\xff\xff\xff\xff");
                          }),
                          Dir, "damaged-lzw"),
              "Invalid LZW code (511)");

    // Objects of another kind than where they stand requires, each in a
    // whole small file.
    const std::string Handler = "/Filter /Standard /V 2 /R 3 /O <" + std::string(64, 'a') + "> /U <" +
                                std::string(64, 'b') + "> /P -4";
    const std::string ID = "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
    struct TFileCase {
        const char* What;
        std::string Message;
        std::function<void(TPdfText&)> Catalog;   // writes object 1 (and what it needs)
        std::function<std::string(TPdfText&)> Trailer;
    };
    const auto PlainCatalog = [](TPdfText& P) { P.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"); };
    const auto NoTrailer = [](TPdfText&) { return std::string(); };
    const TFileCase FileCases[] = {
        {"/Root that is a stream", "File is corrupted",
         [](TPdfText& P) { P.Stream(1, "/Type /Catalog /Pages 2 0 R", "x"); }, NoTrailer},
        {"catalog object that holds null", "File is corrupted", [](TPdfText& P) { P.Obj(1, "null"); }, NoTrailer},
        {"/Prev into a stream's data", "File is corrupted",
         [](TPdfText& P) {
             P.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
             P.Stream(4, "", "12 0 34 0 56 0");
         },
         [](TPdfText& P) { return "/Prev " + std::to_string(P.Data.find("stream\n", P.Offset(4)) + 7); }},
        {"/Encrypt /Length that is a real", "File is corrupted", PlainCatalog,
         [&](TPdfText& P) {
             P.Obj(4, "<< " + Handler + " /Length 128.0 >>");
             return "/Encrypt 4 0 R " + ID;
         }},
        {"/ID of another kind on an encrypted file", "File is corrupted", PlainCatalog,
         [&](TPdfText& P) {
             P.Obj(4, "<< " + Handler + " /Length 128 >>");
             return std::string("/Encrypt 4 0 R /ID (one)");
         }},
    };
    for (const TFileCase& C : FileCases) {
        SCOPED_TRACE(C.What);
        TPdfText File("%PDF-1.5\n");
        C.Catalog(File);
        File.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        File.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        const std::string Extra = C.Trailer(File);
        File.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R " + Extra);
        EXPECT_EQ(LoadFailure(File.Data, Dir, "damaged" + std::to_string(++Index)), C.Message);
    }
}

}  // namespace
// Null, and a reference to a missing object, mean an absent entry wherever an
// optional entry is read: such files open, and what the component writes of
// them opens again on it and holds no null catalog entry. From plain sources
// and from the same repacked with object streams.
TEST(kxCstPDFDocLoad, NullAndDanglingOptionalEntriesMeanAbsent) {
    namespace kt = klemmo::test;
    struct TEntry {
        const char* Catalog;
        const char* Trailer = "";
    };
    const TEntry Entries[] = {
        {"/Metadata 99 0 R"},
        {"/Metadata null"},
        {"/ViewerPreferences null"},
        {"/ViewerPreferences 99 0 R"},
        {"/Names << /Dests 99 0 R >>"},
        {"/Names << /Dests null >>"},
        {"/Names null"},
        {"/Dests null"},
        {"/Dests 99 0 R"},
        {"/Dests << /A null /B 99 0 R /C [3 0 R /Fit] >>"},
        {"/AcroForm null"},
        {"/AcroForm 99 0 R"},
        {"/AcroForm 6 0 R"},
        {"/AcroForm << /Fields [7 0 R] /DR << /Font 99 0 R >> /DA (/Helv 0 Tf 0 g) >>"},
        {"/AcroForm << /Fields [7 0 R] /DR << /Font null >> /DA (/Helv 0 Tf 0 g) >>"},
        {"/AcroForm << /Fields [7 0 R] /DR null >>"},
        {"/Outlines null"},
        {"/Outlines 99 0 R"},
        {"/OpenAction null"},
        {"/AA null"},
        {"/PageMode null /PageLayout null"},
        {"/Lang null /StructTreeRoot 99 0 R"},
        // Objects that hold null, and references to nothing, where they are
        // held by an object: the outline root, an item's /First, /Next and
        // /Dest, a go-to action's /D, a form's field, a name-tree key and value.
        {"/Outlines 6 0 R"},
        {"/Outlines 8 0 R"},
        {"/Outlines << /First 6 0 R >>"},
        {"/Outlines << /First 11 0 R >>"},
        {"/AcroForm << /Fields [6 0 R 7 0 R 99 0 R] >>"},
        {"/Names << /Dests 12 0 R >>"},
        // Entries of another kind that reading does not need: form default
        // resources, the /ID of a file that is not encrypted.
        {"/AcroForm << /Fields [7 0 R] /DR (fonts) /DA (/Helv 0 Tf 0 g) >>"},
        {"/AcroForm << /Fields [7 0 R] /DR << /Font 12 >> >>"},
        {"", "/ID (one)"},
        {"", "/ID [1 2]"},
        {"", "/ID 6 0 R"},
    };
    kt::TempDir Dir;
    int Stem = 0;
    for (const TEntry& Entry : Entries) {
        TPdfText Pdf;
        Pdf.Obj(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + Entry.Catalog + " >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [7 0 R] >>");
        Pdf.Obj(5, "<< /Title 99 0 R /Author null /Subject (kept) >>");
        Pdf.Obj(6, "null");
        Pdf.Obj(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [0 0 50 20] /DA (/Helv 9 Tf 0 g) /DR null >>");
        Pdf.Obj(8, "<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count 2 >>");
        Pdf.Obj(9, "<< /Title (One) /Parent 8 0 R /Next 10 0 R /First 6 0 R /Last 6 0 R /Count 1 /Dest 6 0 R >>");
        Pdf.Obj(10, "<< /Title (Two) /Parent 8 0 R /Prev 9 0 R /Next 6 0 R /A << /S /GoTo /D 6 0 R >> >>");
        Pdf.Obj(11, "<< /Title (Three) /Next 99 0 R /A << /S /GoTo /D null >> >>");
        Pdf.Obj(12, "<< /Names [(a) 6 0 R (b) 99 0 R null (d) (c) [3 0 R /Fit]] >>");
        Pdf.XRefTable({0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12},
                      std::string("/Size 13 /Root 1 0 R /Info 5 0 R ") + Entry.Trailer);
        for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "null" + std::to_string(Stem++), Pdf.Data)) {
            SCOPED_TRACE(std::string(Entry.Catalog) + Entry.Trailer + ", " + V.Name);
            ASSERT_NO_THROW(kxtest::LoadAttachSave(V.Source, V.Output));
            ASSERT_TRUE(kxtest::ReadsBack(V.Output));
            kt::QpdfObjects Written(V.Output);
            ASSERT_TRUE(Written.ok());
            // The written catalog (object 1, as the file holds it: readers
            // hide what leads to null) has no entry that is null or names an
            // object that is null or missing.
            const std::string Bytes = kt::ReadFile(V.Output);
            const size_t At = Bytes.find("\r\n1 0 obj\r\n");
            ASSERT_NE(At, std::string::npos);
            const std::string Catalog = Bytes.substr(At, Bytes.find("endobj", At) - At);
            // (A null inside a dictionary the source holds there is copied as
            // it is: it reads as absent all the same.)
            int Depth = 0;
            std::istringstream Lines(Catalog);
            for (std::string Line; std::getline(Lines, Line);) {
                if (Depth == 1) {
                    EXPECT_EQ(Line.find(" null"), std::string::npos) << Catalog;
                }
                for (size_t P = Line.find("<<"); P != std::string::npos; P = Line.find("<<", P + 2)) ++Depth;
                for (size_t P = Line.find(">>"); P != std::string::npos; P = Line.find(">>", P + 2)) --Depth;
            }
            const std::regex Reference(R"((\d+) 0 R)");
            for (std::sregex_iterator R(Catalog.begin(), Catalog.end(), Reference), End; R != End; ++R) {
                const std::string Ref = (*R)[0];
                EXPECT_TRUE(Written.Object(Ref).IsObject() || Written.Object(Ref).IsArray()) << Catalog;
            }
            const kt::Json& Info = Written.Resolve(Written.Trailer()["/Info"]);
            EXPECT_EQ(kt::QpdfText(Info["/Subject"]), "kept");
            EXPECT_FALSE(Info.Has("/Title"));
            EXPECT_FALSE(Info.Has("/Author"));
            // An /ID of another kind is not written again (the repacked
            // source has the /ID qpdf gave it).
            if (std::string(Entry.Trailer).find("/ID") != std::string::npos && V.Name == "plain") {
                EXPECT_FALSE(Written.Trailer().Has("/ID"));
            }
        }
    }
}
