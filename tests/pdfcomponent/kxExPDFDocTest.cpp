// Attaching a file to a page through the component's own methods (load,
// AttachFileToPage, save), judged by readers we did not write: qpdf --check,
// pdfdetach -list / -save with a byte comparison, the annotation on the asked
// page only (qpdf --json), page counts by pdfinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kxRoundTripSupport.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/AttachFixtures.h"
#include "support/HostileInputCommon.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "support/TokenSpellingFixtures.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;

const std::string Payload("attached \x00\x01\xff bytes\r\n", 19);

std::unique_ptr<TkxPDFDocument> NewDocument(const std::string& Password = "") {
    auto Doc = std::make_unique<TkxPDFDocument>(nullptr);
    Doc->SetShowSetupDialog(false);
    if (!Password.empty())
        Doc->OnPassword = [Password](rtl::TObject*, std::string& Answer, bool& Continue, int32_t Tries) {
            Answer = Password;
            Continue = Tries < 2;
        };
    return Doc;
}

// Loads Source, attaches Attachment to Page with the given title and author,
// saves to Output.
void AttachAndSave(const std::string& Source, const std::string& Attachment, int32_t Page, const std::string& Output,
                   const std::string& Password = "") {
    auto Doc = NewDocument(Password);
    Doc->LoadFromFile(Source);
    TkxPDFFileAttachment Description;
    Description.FileName = rtl::Utf8ToWide(Attachment);
    Description.Title = u"A title \u00e9\u4e2d";
    Description.Author = u"Ann Author";
    Doc->AttachFileToPage(&Description, Page);
    Doc->SaveToFile(Output, 2);
}

// The written file carries Bytes as its one embedded file FileName, shown by a
// file-attachment annotation on page Page alone (/T the author, /Subj the
// title), whose /M is a PDF date with the zone of this computer.
::testing::AssertionResult CarriesComponentAttachment(const std::string& Pdf, const std::string& Password, int Page,
                                                      const std::string& FileName, const std::string& Bytes,
                                                      const std::vector<std::string>& AllowedWarnings = {}) {
    ::testing::AssertionResult Carries = kt::CarriesComponentAttachment(
        Pdf, Password, Page, FileName, Bytes, "A title \xc3\xa9\xe4\xb8\xad", "Ann Author", AllowedWarnings);
    if (!Carries) return Carries;
    const kt::QpdfObjects Objects(Pdf, Password);
    for (const kt::Json* Annot : Objects.PageAnnotations(Page))
        if ((*Annot)["/Subtype"].text == "/FileAttachment" &&
            !std::regex_match(kt::QpdfText((*Annot)["/M"]), std::regex(R"(D:\d{14}([+-]\d\d'\d\d'|Z))")))
            return ::testing::AssertionFailure() << "/M is " << kt::QpdfText((*Annot)["/M"]);
    return ::testing::AssertionSuccess();
}

TEST(kxExPDFDocTest, AttachesToEverySupportedKindOfSource) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    struct TRow {
        std::string Name;
        std::string QpdfArgs;   // blank-separated; empty: the hand-made file itself
        std::string Password;
    };
    const TRow Rows[] = {
        {"plain", "", ""},
        {"object-streams", "--object-streams=generate", ""},
        {"linearized", "--linearize", ""},
        {"rc4-40", "--allow-weak-crypto --encrypt user owner 40 --", "user"},
        {"rc4-128", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", "user"},
        {"rc4-empty-user", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --", ""},
    };
    auto Split = [](const std::string& Text) {
        std::vector<std::string> Args;
        std::istringstream In(Text);
        for (std::string Arg; In >> Arg;) Args.push_back(Arg == "''" ? std::string() : Arg);
        return Args;
    };
    const std::string Plain = Dir.file("plain.pdf");
    kt::WriteFile(Plain, kt::ThreePagePdf());
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        std::string Source = Plain;
        if (!Row.QpdfArgs.empty()) {
            Source = Dir.file(Row.Name + ".pdf");
            ASSERT_TRUE(kt::QpdfMake(Plain, Source, Split(Row.QpdfArgs)));
        }
        for (int32_t Page : {1, 3}) {
            const std::string Out = Dir.file(std::string(Row.Name) + "-out" + std::to_string(Page) + ".pdf");
            ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), Page, Out, Row.Password));
            EXPECT_TRUE(CarriesComponentAttachment(Out, Row.Password, Page, "payload.bin", Payload));
            EXPECT_EQ(kt::PdfInfoPages(Out, Row.Password), 3);
        }
        if (Row.QpdfArgs.find("--encrypt") != std::string::npos) {
            // Encrypted again, with the same passwords.
            const std::string Out = Dir.file(std::string(Row.Name) + "-out1.pdf");
            EXPECT_NE(kt::QpdfShowEncryption(Out, Row.Password).out.find("R = "), std::string::npos);
            EXPECT_EQ(kt::QpdfCheck(Out, "owner").exitCode, 0);
            if (!Row.Password.empty()) {
                EXPECT_NE(kt::QpdfCheck(Out, "").exitCode, 0);
            }
        }
    }
}

// The real producers' files keep their pages, outlines, destinations and
// form fields through an attach and a save.
TEST(kxExPDFDocTest, RealProducerFilesKeepWhatTheyHad) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    for (const char* Name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"}) {
        SCOPED_TRACE(Name);
        const std::string Source = kt::SharedFixture(Name).string();
        const std::string Out = Dir.file(std::string("out-") + Name);
        ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), 2, Out));
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", 2, "payload.bin", Payload));
        EXPECT_EQ(kt::PdfInfoPages(Out), kt::PdfInfoPages(Source));
    }
    const std::string Source = kt::SharedFixture("reportlab-outlines-form.pdf").string();
    const std::string Out = Dir.file("out-reportlab-outlines-form.pdf");
    // Named destinations and the form's fields as poppler and qpdf list them.
    const kt::RunResult SourceDests = kt::Run({"pdfinfo", "-dests", Source});
    const kt::RunResult OutDests = kt::Run({"pdfinfo", "-dests", Out});
    ASSERT_EQ(OutDests.exitCode, 0);
    auto DestNames = [](const std::string& Text) {
        std::vector<std::string> Names;
        std::istringstream In(Text);
        for (std::string Line; std::getline(In, Line);)
            if (Line.find('"') != std::string::npos) Names.push_back(Line.substr(Line.find('"')));
        return Names;
    };
    EXPECT_EQ(DestNames(OutDests.out), DestNames(SourceDests.out));
    const kt::RunResult SourceJson = kt::Run({"qpdf", "--json", "--json-key=outlines", "--json-key=acroform", Source});
    const kt::RunResult OutJson = kt::Run({"qpdf", "--json", "--json-key=outlines", "--json-key=acroform", Out});
    kt::Json SourceTree, OutTree;
    ASSERT_TRUE(kt::ParseJson(SourceJson.out, SourceTree));
    ASSERT_TRUE(kt::ParseJson(OutJson.out, OutTree));
    ASSERT_GT(SourceTree["outlines"].size(), 0u);
    ASSERT_EQ(OutTree["outlines"].size(), SourceTree["outlines"].size());
    for (size_t I = 0; I < SourceTree["outlines"].size(); ++I) {
        EXPECT_EQ(OutTree["outlines"][I]["title"].text, SourceTree["outlines"][I]["title"].text);
        EXPECT_EQ(OutTree["outlines"][I]["kids"].size(), SourceTree["outlines"][I]["kids"].size());
        EXPECT_EQ(OutTree["outlines"][I]["destpageposfrom1"].number,
                  SourceTree["outlines"][I]["destpageposfrom1"].number);
    }
    const kt::Json& SourceFields = SourceTree["acroform"]["fields"];
    const kt::Json& OutFields = OutTree["acroform"]["fields"];
    ASSERT_GT(SourceFields.size(), 0u);
    ASSERT_EQ(OutFields.size(), SourceFields.size());
    for (size_t I = 0; I < SourceFields.size(); ++I) {
        EXPECT_EQ(OutFields[I]["fullname"].text, SourceFields[I]["fullname"].text);
        EXPECT_EQ(OutFields[I]["fieldtype"].text, SourceFields[I]["fieldtype"].text);
        EXPECT_EQ(OutFields[I]["pageposfrom1"].number, SourceFields[I]["pageposfrom1"].number);
    }
}

// Pages whose annotation arrays are shared, dangling or odd: the annotation
// lands on the asked page alone, and nothing the page had is lost.
TEST(kxExPDFDocTest, AnnotationArraysOfEveryForm) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    struct TRow {
        const char* Name;
        std::string Pdf;
        int32_t Page;
        size_t AnnotsAfter;   // annotations on the asked page after the attach
        // qpdf's warning on a page the output still lists twice, as the
        // source does; nothing else may draw one.
        std::vector<std::string> Warnings = {};
    };
    auto PageTree = [](const std::string& Kids, int Count, const std::string& Page4Extra,
                       const std::string& More = "") {
        return kt::FixupPdf("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                            "2 0 obj\n<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Count) +
                            " /MediaBox [0 0 200 200] >>\nendobj\n"
                            "3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n"
                            "4 0 obj\n<< /Type /Page /Parent 2 0 R" + Page4Extra + " >>\nendobj\n" + More +
                            "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
    };
    const std::vector<TRow> Rows = {
        {"shared", kt::ThreePagePdf(kt::AnnotsForm::Shared), 2, 2},
        {"indirect", kt::ThreePagePdf(kt::AnnotsForm::Indirect), 2, 2},
        {"direct", kt::ThreePagePdf(kt::AnnotsForm::Direct), 2, 2},
        {"dangling", PageTree("3 0 R 4 0 R", 2, " /Annots 9 0 R"), 2, 1},
        {"null", PageTree("3 0 R 4 0 R", 2, " /Annots null"), 2, 1},
        {"name", PageTree("3 0 R 4 0 R", 2, " /Annots /Nothing"), 2, 1},
        {"chain-shared",
         PageTree("3 0 R 4 0 R 6 0 R", 3, " /Annots 5 0 R",
                  "5 0 obj\n7 0 R\nendobj\n6 0 obj\n<< /Type /Page /Parent 2 0 R /Annots 7 0 R >>\nendobj\n"
                  "7 0 obj\n[8 0 R]\nendobj\n"
                  "8 0 obj\n<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>\nendobj\n"),
         // Object 5's value is a reference: qpdf warns about the source, not
         // about the output, where it holds the array.
         2, 2},
        // The new objects take the numbers after the table's: a reference
        // to one of those numbers must still lead nowhere.
        {"dangling-next-number", PageTree("3 0 R 4 0 R", 2, " /Annots 5 0 R /PieceInfo 6 0 R"), 2, 1},
        {"page-listed-twice", PageTree("3 0 R 4 0 R 4 0 R", 3, ""), 3, 1},
        // Node 5 in two slots: readers show its two pages twice.
        {"node-listed-twice",
         PageTree("5 0 R 5 0 R", 4, "",
                  "5 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n"),
         3, 1, {"appears more than once in the pages tree"}},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const std::string Source = Dir.file(std::string(Row.Name) + ".pdf");
        const std::string Out = Dir.file(std::string(Row.Name) + "-out.pdf");
        kt::WriteFile(Source, Row.Pdf);
        ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), Row.Page, Out));
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", Row.Page, "payload.bin", Payload, Row.Warnings));
        EXPECT_EQ(kt::PdfInfoPages(Out), kt::PdfInfoPages(Source));
        const kt::QpdfObjects Objects(Out);
        EXPECT_EQ(Objects.PageAnnotations(Row.Page).size(), Row.AnnotsAfter);
        // A reference to nothing still leads nowhere after the save.
        const kt::Json& Page = Objects.Object(Objects.PageRef(Row.Page));
        if (Page.Has("/PieceInfo")) {
            EXPECT_TRUE(Objects.Resolve(Page["/PieceInfo"]).IsNull());
        }
    }
}

// The form's fields as pypdf lists them, one "name type" line each, sorted
// (nothing for a document without a form). The Debian package python3-pypdf
// serves the system's interpreter.
std::string PypdfFields(const std::string& Pdf) {
    const kt::RunResult Run = kt::Run(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom pypdf import PdfReader\n"
         "fields = PdfReader(sys.argv[1]).get_fields() or {}\n"
         "for name in sorted(fields): print(name, fields[name].get('/FT'))\n",
         Pdf});
    EXPECT_EQ(Run.exitCode, 0) << Run.err;
    return Run.out;
}

// An annotation array that the page's /Annots names and something else names
// too (the form, whose fields are the page's widgets; another page's or
// annotation's entry; through a chain of references): the new annotation
// lands on the page alone, and the other holder keeps the source's entries.
// An array that nothing else names is extended where it stands, with no
// copy left unused. The information dictionary named from a page keeps the
// source's producer there, while the document's own gets the writer's.
TEST(kxExPDFDocTest, ChangesReachOnlyThePageTheyAreFor) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    // Page 1's /Annots (Annots), the rest of the catalog, of page 2 and
    // more objects around the widget array 20 0 R and information 9 0 R.
    auto Form = [](const std::string& Annots, const std::string& Catalog, const std::string& Page2,
                   const std::string& More = "") {
        auto Content = [](int N, const char* Words) {
            const std::string Data = std::string("BT /F1 24 Tf 20 250 Td (") + Words + ") Tj ET";
            return std::to_string(N) + " 0 obj\n<< /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data +
                   "\nendstream\nendobj\n";
        };
        return kt::FixupPdf(
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R" + Catalog + " >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] "
            "/Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n"
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots " + Annots + " >>\nendobj\n"
            "4 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 7 0 R" + Page2 + " >>\nendobj\n"
            "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n" +
            Content(6, "Page one") + Content(7, "Page two") +
            "9 0 obj\n<< /Producer (Source producer) /Title (Form) >>\nendobj\n"
            "20 0 obj\n[21 0 R 22 0 R]\nendobj\n"
            "21 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 200 180 220] /P 3 0 R >>\n"
            "endobj\n"
            "22 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /Rect [20 160 180 180] /P 3 0 R >>\n"
            "endobj\n" + More +
            "{xref}trailer\n<< /Size {size} /Root 1 0 R /Info 9 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
    };
    // A value with every reference followed (the sources hold objects whose
    // value is a reference).
    auto Follow = [](const kt::QpdfObjects& O, const kt::Json& Value) -> const kt::Json& {
        const kt::Json* At = &Value;
        for (int Hops = 0; Hops < 8 && &O.Resolve(*At) != At; ++Hops) At = &O.Resolve(*At);
        return *At;
    };
    auto PageAnnots = [&](const kt::QpdfObjects& O, int Page) {
        std::vector<const kt::Json*> Annots;
        for (const kt::Json& Item : Follow(O, O.Object(O.PageRef(Page))["/Annots"]).items)
            Annots.push_back(&Follow(O, Item));
        return Annots;
    };
    using THolder = std::function<const kt::Json&(const kt::QpdfObjects&)>;
    auto Fields = [&](const kt::QpdfObjects& O) -> const kt::Json& {
        return Follow(O, Follow(O, kxtest::CatalogOf(O)["/AcroForm"])["/Fields"]);
    };
    auto Page2Private = [&](const kt::QpdfObjects& O) -> const kt::Json& {
        return Follow(O, O.Object(O.PageRef(2))["/PieceInfo"]["/Editor"]["/Private"]);
    };
    auto NoteRelated = [&](const kt::QpdfObjects& O) -> const kt::Json& {
        return Follow(O, PageAnnots(O, 2).at(0)->operator[]("/Related"));
    };
    const std::string FormFields = "city /Tx\nname /Tx\n";
    const std::string PieceInfo = " /PieceInfo << /Editor << /LastModified (D:20240101) /Private 20 0 R >> >>";
    // qpdf reads an object whose value is a reference as a number, and pypdf
    // fails on one: for the sources with such links, the same document
    // without them stands for what the output must show.
    const std::string Unchained = Dir.file("unchained.pdf");
    kt::WriteFile(Unchained, Form("20 0 R", " /AcroForm << /Fields 20 0 R >>", ""));
    struct TRow {
        const char* Name;
        std::string Pdf;
        THolder Holder;       // the other holder's value in a file; none: nothing else holds the array
        std::string Fields;   // pypdf's fields of the source and the output
        bool Chained = false;
        size_t Unused = 0;   // objects written that nothing refers to
    };
    const std::vector<TRow> Rows = {
        {"form fields", Form("20 0 R", " /AcroForm << /Fields 20 0 R >>", ""), Fields, FormFields},
        {"form object's fields", Form("20 0 R", " /AcroForm 10 0 R", "", "10 0 obj\n<< /Fields 20 0 R >>\nendobj\n"),
         Fields, FormFields},
        {"chain to the fields",
         Form("11 0 R", " /AcroForm << /Fields 20 0 R >>", "", "11 0 obj\n12 0 R\nendobj\n12 0 obj\n20 0 R\nendobj\n"),
         Fields, FormFields, true},
        {"fields name a link of the chain",
         Form("11 0 R", " /AcroForm << /Fields 11 0 R >>", "", "11 0 obj\n20 0 R\nendobj\n"), Fields, FormFields,
         true,
         // The link is written holding the array it leads to (readers take
         // an object that is only a reference for damage), which leaves the
         // array's own object without users.
         1},
        {"another page's entry", Form("20 0 R", "", PieceInfo), Page2Private, ""},
        {"another annotation's entry",
         Form("20 0 R", "", " /Annots [23 0 R]",
              "23 0 obj\n<< /Type /Annot /Subtype /Text /Rect [20 20 40 40] /Contents (Note) /Related 20 0 R >>\n"
              "endobj\n"),
         NoteRelated, ""},
        {"nothing else", Form("20 0 R", " /AcroForm << /Fields [21 0 R 22 0 R] >>", ""), nullptr, FormFields},
        {"information named by a page",
         Form("20 0 R", "", " /PieceInfo << /Editor << /LastModified (D:20240101) /Private 9 0 R >> >>"),
         Page2Private, ""},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const std::string Source = Dir.file(std::string(Row.Name) + ".pdf");
        const std::string Out = Dir.file(std::string(Row.Name) + "-out.pdf");
        kt::WriteFile(Source, Row.Pdf);
        const std::string& Reference = Row.Chained ? Unchained : Source;
        ASSERT_EQ(PypdfFields(Reference), Row.Fields);
        ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), 1, Out));
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", 1, "payload.bin", Payload));
        EXPECT_EQ(kt::PdfInfoPages(Out), 2);
        EXPECT_NE(kt::Run({"pdftotext", "-f", "1", "-l", "1", Out, "-"}).out.find("Page one"), std::string::npos);
        EXPECT_NE(kt::Run({"pdftotext", "-f", "2", "-l", "2", Out, "-"}).out.find("Page two"), std::string::npos);
        EXPECT_EQ(PypdfFields(Out), Row.Fields);
        EXPECT_EQ(kxtest::UnreachableObjects(Out).size(), Row.Unused);

        const kt::QpdfObjects Before(Reference), After(Out);
        ASSERT_TRUE(After.ok()) << After.error();
        // Page 1 keeps its widgets and has the new annotation after them.
        const auto Annots = PageAnnots(After, 1);
        ASSERT_EQ(Annots.size(), 3u);
        const auto Widgets = PageAnnots(Before, 1);
        ASSERT_EQ(Widgets.size(), 2u);
        for (size_t I = 0; I < Widgets.size(); ++I)
            EXPECT_EQ(kxtest::Canonical(After, *Annots[I]), kxtest::Canonical(Before, *Widgets[I]));
        EXPECT_EQ((*Annots[2])["/Subtype"].text, "/FileAttachment");
        EXPECT_EQ(kt::QpdfText(After.Resolve(After.Trailer()["/Info"])["/Producer"]), "Haldrune PDFlathe V2.5");
        if (Row.Holder) {
            const kt::Json& Held = Row.Holder(After);
            ASSERT_FALSE(Held.IsNull());
            EXPECT_EQ(kxtest::Canonical(After, Held), kxtest::Canonical(Before, Row.Holder(Before)));
        }
    }
}

// One page object listed below two nodes of the page tree: each place shows
// what its own nodes give (size, rotation), as poppler reads the source,
// whichever of the two gets the attachment.
TEST(kxExPDFDocTest, PageListedBelowTwoNodesKeepsWhatEachGives) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    // Node 3 lists the page first, node 4 again; Page is the page's own entries.
    auto Tree = [](const std::string& Node3, const std::string& Node4, const std::string& Page) {
        const std::string Data = "BT /F1 24 Tf 20 50 Td (Hello) Tj ET";
        return kt::FixupPdf(
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n"
            "3 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1" + Node3 + " >>\nendobj\n"
            "4 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1" + Node4 + " >>\nendobj\n"
            "5 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >>" + Page +
            " >>\nendobj\n"
            "6 0 obj\n<< /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream\nendobj\n"
            "7 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
            "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
    };
    struct TRow {
        const char* Name;
        std::string Pdf;
    };
    const std::vector<TRow> Rows = {
        {"other size and rotation",
         Tree(" /MediaBox [0 0 200 200] /Rotate 90", " /MediaBox [0 0 400 400]", "")},
        {"the second place alone rotated", Tree("", " /Rotate 180", " /MediaBox [0 0 300 200]")},
        {"same values", Tree(" /MediaBox [0 0 200 200]", " /MediaBox [0 0 200 200]", "")},
        {"the page's own size",
         Tree(" /MediaBox [0 0 200 200]", " /MediaBox [0 0 400 400]", " /MediaBox [0 0 250 250]")},
    };
    for (const TRow& Row : Rows) {
        const std::string Source = Dir.file(std::string(Row.Name) + ".pdf");
        kt::WriteFile(Source, Row.Pdf);
        const std::vector<kxtest::TPageFacts> Want = kxtest::ReaderPageFacts(Source);
        ASSERT_EQ(Want.size(), 2u) << Row.Name;
        for (int32_t Page : {1, 2}) {
            SCOPED_TRACE(std::string(Row.Name) + ", attached to page " + std::to_string(Page));
            const std::string Out = Dir.file(std::string(Row.Name) + "-" + std::to_string(Page) + ".pdf");
            ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), Page, Out));
            EXPECT_TRUE(CarriesComponentAttachment(Out, "", Page, "payload.bin", Payload));
            const std::vector<kxtest::TPageFacts> Got = kxtest::ReaderPageFacts(Out);
            ASSERT_EQ(Got.size(), Want.size());
            for (size_t I = 0; I < Want.size(); ++I) {
                EXPECT_EQ(Got[I].MediaBox, Want[I].MediaBox) << "page " << I + 1;
                EXPECT_EQ(Got[I].CropBox, Want[I].CropBox) << "page " << I + 1;
                EXPECT_EQ(Got[I].Rotate, Want[I].Rotate) << "page " << I + 1;
                EXPECT_NE(kt::Run({"pdftotext", "-f", std::to_string(I + 1), "-l", std::to_string(I + 1), Out, "-"})
                              .out.find("Hello"),
                          std::string::npos);
            }
        }
    }
}

// What cannot be attached is refused before anything changes: the saved
// document then has no attachment at all.
TEST(kxExPDFDocTest, RefusalsChangeNothing) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("source.pdf"), kt::ThreePagePdf());
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    ASSERT_EQ(::mkfifo(Dir.file("pipe").c_str(), 0600), 0);
    auto Doc = NewDocument();
    Doc->LoadFromFile(Dir.file("source.pdf"));
    const int32_t StoredBefore = Doc->State()->Store->GetCount();

    struct TRow {
        std::string File;
        int32_t Page;
        std::string Message;
    };
    const std::vector<TRow> Rows = {
        {Dir.file("payload.bin"), 0, "Invalid page number (0)"},
        {Dir.file("payload.bin"), -1, "Invalid page number (-1)"},
        {Dir.file("payload.bin"), 4, "Invalid page number (4)"},
        {Dir.file("missing.bin"), 1, Dir.file("missing.bin") + " File Not Found"},
        {"/dev/zero", 1, "/dev/zero File Not Found"},
        // Size 0 with content made when read: refused like a device.
        {"/proc/self/status", 1, "/proc/self/status File Not Found"},
        {Dir.file("pipe"), 1, Dir.file("pipe") + " File Not Found"},
        {Dir.path().string(), 1, Dir.path().string() + " File Not Found"},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.File + " page " + std::to_string(Row.Page));
        TkxPDFFileAttachment Description;
        Description.FileName = rtl::Utf8ToWide(Row.File);
        try {
            Doc->AttachFileToPage(&Description, Row.Page);
            ADD_FAILURE() << "attached";
        } catch (const rtl::Exception& E) {
            EXPECT_EQ(E.Message(), Row.Message);
        }
        EXPECT_EQ(Doc->State()->Store->GetCount(), StoredBefore);
    }
    Doc->SaveToFile(Dir.file("out.pdf"), 2);
    EXPECT_EQ(kt::PdfDetachList(Dir.file("out.pdf")).out, "0 embedded files\n");
    EXPECT_EQ(kt::QpdfCheck(Dir.file("out.pdf")).exitCode, 0);
}

// The description's defaults, the shown name without folders, a name outside
// the code page kept whole, and a save over the source file itself.
TEST(kxExPDFDocTest, DescriptionNamesAndSavingOverTheSource) {
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    kt::WriteFile(Source, kt::ThreePagePdf());
    const std::string Named = Dir.file("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.txt");   // "данные.txt"
    kt::WriteFile(Named, Payload);
    kt::WriteFile(Dir.file("empty.bin"), "");

    auto Doc = NewDocument();
    Doc->LoadFromFile(Source);
    TkxPDFFileAttachment First;
    First.FileName = rtl::Utf8ToWide(Named);
    Doc->AttachFileToPage(&First, 1);
    EXPECT_EQ(First.DisplayName, First.FileName);
    TkxPDFFileAttachment Second;
    Second.FileName = rtl::Utf8ToWide(Dir.file("empty.bin"));
    Second.Icon = 7;
    Doc->AttachFileToPage(&Second, 1);
    // In the code page, but at other codes in PDFDocEncoding: "Rechnung €’.txt".
    const std::string Euro = Dir.file("Rechnung \xe2\x82\xac\xe2\x80\x99.txt");
    kt::WriteFile(Euro, Payload);
    TkxPDFFileAttachment Third;
    Third.FileName = rtl::Utf8ToWide(Euro);
    Doc->AttachFileToPage(&Third, 1);
    // A backslash is an ordinary character of a file name on this system.
    const std::string Backslash = Dir.file("a (b) \\c.txt");
    kt::WriteFile(Backslash, Payload);
    TkxPDFFileAttachment Fourth;
    Fourth.FileName = rtl::Utf8ToWide(Backslash);
    Doc->AttachFileToPage(&Fourth, 1);
    Doc->SaveToFile(Source, 2);   // over the file it was loaded from

    EXPECT_EQ(kt::QpdfCheck(Source).exitCode, 0);
    const kt::RunResult List = kt::PdfDetachList(Source);
    EXPECT_EQ(List.out, "4 embedded files\n1: \xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.txt\n2: empty.bin\n"
                        "3: Rechnung \xe2\x82\xac\xe2\x80\x99.txt\n4: a (b) \\c.txt\n");
    ASSERT_EQ(kt::PdfDetachSave(Source, 1, Dir.file("x"), "").exitCode, 0);
    EXPECT_EQ(kt::ReadFile(Dir.file("x")), Payload);
    const kt::QpdfObjects Objects(Source);
    const auto Annots = Objects.PageAnnotations(1);
    ASSERT_EQ(Annots.size(), 4u);
    EXPECT_EQ(kt::QpdfText(Objects.Resolve((*Annots.back())["/FS"])["/F"]), "a (b) \\c.txt");
    for (const kt::Json* Annot : Annots) {
        EXPECT_EQ((*Annot)["/Name"].text, "/Paperclip");
        EXPECT_EQ(kt::QpdfText((*Annot)["/Contents"]), "");
        const kt::Json& Spec = Objects.Resolve((*Annot)["/FS"]);
        // The shown name never carries the user's folders.
        EXPECT_EQ(kt::QpdfText(Spec["/F"]).find('/'), std::string::npos);
        const kt::Json& Stream = Objects.Resolve(Spec["/EF"]["/F"]);
        EXPECT_FALSE(Stream.Has("/Subtype"));
    }
}

// Each case's source first reads right to readers we did not write; then
// the attachment goes to its page 2, and the written file must show the
// same document and carry the attachment. With MayRefuse the road may
// instead refuse the source with a message and write nothing, but never
// write it with less than it holds.
void KeepsWhatEachSourceShows(const std::vector<kt::TokenCase>& Cases, bool MayRefuse = false) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    for (const kt::TokenCase& Case : Cases) {
        SCOPED_TRACE(Case.name);
        const std::string Source = Dir.file("source.pdf");
        const std::string Out = Dir.file("out.pdf");
        std::filesystem::remove(Out);
        kt::WriteFile(Source, Case.pdf);
        const ::testing::AssertionResult Read = kt::ShowsDocument(Source, Case.shown, Case.warnings);
        EXPECT_TRUE(Read) << "as the source reads";
        if (!Read) continue;
        if (!Case.warnings.empty()) {
            EXPECT_EQ(kt::QpdfCheck(Source).exitCode, 3) << "the source's damage draws qpdf's warning";
        }
        try {
            AttachAndSave(Source, Dir.file("payload.bin"), 2, Out);
        } catch (const rtl::Exception& E) {
            if (MayRefuse) {
                EXPECT_FALSE(E.Message().empty()) << "a refusal says why";
                EXPECT_FALSE(std::filesystem::exists(Out)) << "a refusal writes nothing";
            } else {
                ADD_FAILURE() << "refused: " << E.Message();
            }
            continue;
        }
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", 2, "payload.bin", Payload, Case.warnings));
        EXPECT_TRUE(kt::ShowsDocument(Out, Case.shown, Case.warnings));
    }
}

// A number may be written in every form ISO 32000-1 7.3.3 gives it: a sign,
// leading zeros, a point at either end, a signed zero. The table spells the
// page's /Rotate and /MediaBox, the annotation's /Rect and /F, the
// outline's and an item's /Count, the item's /Dest, an /Info entry, and (in
// rows of their own) the numbers the file is built from: stream lengths,
// trailer /Size and /Prev, the object-stream header, the cross-reference
// stream's /W and /Index, the page tree's /Count. Every value reaches the
// written file as the source holds it.
TEST(kxExPDFDocTest, NumbersInEverySpellingKeepTheirValues) {
    KeepsWhatEachSourceShows(kt::NumberSpellingCases());
}

// A damaged file with a word no parser knows inside an array of a page, an
// annotation, an outline item, the catalog or the trailer: readers step
// over the word. The component repairs no damage: it refuses the file with
// its message and writes nothing, never a file with less than the source.
TEST(kxExPDFDocTest, AWordNobodyKnowsCostsOnlyItself) {
    KeepsWhatEachSourceShows(kt::StrayWordCases(), true);
}

// Each of the six white-space characters as the only separator between
// tokens gives the same document as the plain file.
TEST(kxExPDFDocTest, EveryWhiteSpaceCharacterSeparatesTokens) {
    KeepsWhatEachSourceShows(kt::WhiteSpaceCases());
}

// ---------------------------------------------------------------------------
// The trailer's entries of the producer's own

// 30 KB of bytes of every value, like the zipped office document that a
// hybrid file keeps for its editor.
std::string OfficeDocumentBytes() {
    std::string Bytes;
    uint32_t State = 0x9E3779B9u;
    while (Bytes.size() < 30000) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        Bytes += static_cast<char>(State & 0xFF);
    }
    return Bytes;
}

std::string StreamObject(int32_t Number, const std::string& Dict, const std::string& Data) {
    return std::to_string(Number) + " 0 obj\n<< " + Dict + " /Length " + std::to_string(Data.size()) +
           " >>\nstream\n" + Data + "\nendstream\nendobj\n";
}

// Two pages ("Page one", "Page two") and a trailer that holds, besides what
// the file is built from, what producers keep there: a checksum name, a
// string, a dictionary that reaches a stream, an array of streams (one with
// a filter no reader knows), a hybrid file's editable original of 30 KB and
// a reference to a string object.
const std::string kTrailerEntries =
    "/DocChecksum /5F0A2C3E4B1D6F7A8B9C0D1E2F3A4B5C /Comment (Kept \\(as written\\)) "
    "/Extra << /Kind /Log /Count 3 /Data 9 0 R >> /QStreams [10 0 R 11 0 R] "
    "/AdditionalStreams [/application#2Fvnd.oasis.opendocument.text 12 0 R] /Gone 13 0 R";

std::string TrailerEntriesSource() {
    std::string Text =
        "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
        "2 0 obj\n<< /Title (Trailer entries) >>\nendobj\n"
        "3 0 obj\n<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 300] "
        "/Resources << /Font << /F1 6 0 R >> >> >>\nendobj\n"
        "4 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>\nendobj\n"
        "5 0 obj\n<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>\nendobj\n"
        "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
    Text += StreamObject(7, "", "BT /F1 24 Tf 40 150 Td (Page one) Tj ET");
    Text += StreamObject(8, "", "BT /F1 24 Tf 40 150 Td (Page two) Tj ET");
    Text += StreamObject(9, "/Type /Log", "first run\nsecond run\nthird run\n");
    Text += StreamObject(10, "", "a stream of the producer's own");
    Text += StreamObject(11, "/Filter /XKlemmoPrivate /DecodeParms << /Level 3 >>",
                         std::string("\x01\x02\x00\xFF private encoding", 22));
    Text += StreamObject(12, "/Subtype /application#2Fvnd.oasis.opendocument.text", OfficeDocumentBytes());
    Text += "13 0 obj\n(the original note)\nendobj\n";
    return kt::FixupPdf(Text + "{xref}trailer\n<< /Size {size} /Root 1 0 R /Info 2 0 R " + kTrailerEntries +
                        " >>\nstartxref\n{startxref}\n%%EOF\n");
}

// The source after an incremental update that changes the checksum, adds
// an entry that reaches a new stream, and gives object 13 a new generation:
// the trailer's /Gone 13 0 R then names no object.
std::string UpdatedTrailerEntriesSource() {
    std::string Text = TrailerEntriesSource();
    const size_t At = Text.rfind("startxref\n");
    const std::string Prev = Text.substr(At + 10, Text.find('\n', At + 10) - At - 10);
    std::vector<int64_t> Offsets;
    Offsets.push_back(int64_t(Text.size()));
    Text += "13 1 obj\n(the note of the update)\nendobj\n";
    Offsets.push_back(int64_t(Text.size()));
    Text += "14 0 obj\n<< /Kind /Revision /Data 15 0 R >>\nendobj\n";
    Offsets.push_back(int64_t(Text.size()));
    Text += StreamObject(15, "", "what the update added");
    const int64_t XRef = int64_t(Text.size());
    char Line[32];
    Text += "xref\n0 1\n0000000000 65535 f \n13 3\n";
    for (size_t I = 0; I < Offsets.size(); ++I) {
        snprintf(Line, sizeof Line, "%010lld %05d n \n", static_cast<long long>(Offsets[I]), I == 0 ? 1 : 0);
        Text += Line;
    }
    std::string Entries = kTrailerEntries;
    Entries.replace(Entries.find("5F0A2C3E"), 8, "77777777");
    Text += "trailer\n<< /Size 16 /Root 1 0 R /Info 2 0 R /Prev " + Prev + " " + Entries +
            " /Added 14 0 R >>\nstartxref\n" + std::to_string(XRef) + "\n%%EOF\n";
    return Text;
}

// The trailer's entries but those the file is built from, as qpdf reads
// them; an entry that reads as null is left out (absent is what it means).
std::map<std::string, std::string> ProducerTrailerEntries(const std::string& Pdf, const std::string& Password) {
    const kt::QpdfObjects Objects(Pdf, Password);
    EXPECT_TRUE(Objects.ok()) << Objects.error();
    std::map<std::string, std::string> Entries;
    for (const auto& [Key, Value] : Objects.Trailer().members) {
        if (Key == "/Size" || Key == "/Root" || Key == "/Info" || Key == "/ID" || Key == "/Encrypt" ||
            Key == "/Prev" || Key == "/XRefStm" || Key == "/Type" || Key == "/W" || Key == "/Index" ||
            Key == "/Length" || Key == "/Filter" || Key == "/DecodeParms")
            continue;
        const std::string Text = kt::Canonical(Objects, Value, true);
        if (Text != "null") Entries[Key] = Text;
    }
    return Entries;
}

// What a producer keeps in the trailer (LibreOffice's /DocChecksum, the
// editable original of its hybrid files, streams of a tool's own) is
// written back with the value the source holds, every object it reaches
// with its data: from a classic table, from object streams with a
// cross-reference stream, from an RC4 file (decrypted under the old number,
// encrypted under the new), and after an incremental update, whose trailer
// is the one that counts. A reference to a generation the update replaced
// names nothing and is left out.
TEST(kxExPDFDocTest, TrailerEntriesOfTheProducerAreKept) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    const std::string Classic = Dir.file("classic.pdf");
    kt::WriteFile(Classic, TrailerEntriesSource());
    const std::string Updated = Dir.file("updated.pdf");
    kt::WriteFile(Updated, UpdatedTrailerEntriesSource());
    const std::string Compressed = Dir.file("compressed.pdf");
    ASSERT_TRUE(kt::QpdfMake(Classic, Compressed, {"--object-streams=generate"}));
    const std::string Encrypted = Dir.file("rc4.pdf");
    ASSERT_TRUE(kt::QpdfMake(Classic, Encrypted,
                             {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}));
    struct TRow {
        std::string Name;
        std::string Source;
        std::vector<std::string> Keys;   // the entries the source shows
        std::string Stale;               // one that names a generation an update replaced
    };
    const std::vector<std::string> BaseKeys{"/AdditionalStreams", "/Comment", "/DocChecksum", "/Extra", "/Gone",
                                            "/QStreams"};
    const std::vector<TRow> Rows{
        {"classic table", Classic, BaseKeys, ""},
        {"object streams and a cross-reference stream", Compressed, BaseKeys, ""},
        {"RC4-128 with an empty user password", Encrypted, BaseKeys, ""},
        {"after an incremental update", Updated,
         {"/Added", "/AdditionalStreams", "/Comment", "/DocChecksum", "/Extra", "/Gone", "/QStreams"},
         "/Gone"},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        std::map<std::string, std::string> Source = ProducerTrailerEntries(Row.Source, "");
        std::vector<std::string> Keys;
        for (const auto& Entry : Source) Keys.push_back(Entry.first);
        ASSERT_EQ(Keys, Row.Keys);
        ASSERT_NE(Source.at("/AdditionalStreams").find(OfficeDocumentBytes()), std::string::npos);
        if (Row.Source == Updated) {
            ASSERT_NE(Source.at("/DocChecksum").find("77777777"), std::string::npos);
        }
        // qpdf still reads the old object there; it names none (ISO 32000-1
        // 7.3.10), and the written trailer holds no such entry.
        if (!Row.Stale.empty()) Source.erase(Row.Stale);

        const std::string Out = Dir.file("out.pdf");
        std::filesystem::remove(Out);
        ASSERT_NO_THROW(AttachAndSave(Row.Source, Dir.file("payload.bin"), 2, Out));
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", 2, "payload.bin", Payload));
        const std::map<std::string, std::string> Written = ProducerTrailerEntries(Out, "");
        for (const auto& [Key, Value] : Source) {
            SCOPED_TRACE(Key);
            if (!Written.count(Key)) {
                ADD_FAILURE() << "lost";
                continue;
            }
            EXPECT_TRUE(Written.at(Key) == Value) << Value.substr(0, 300) << "\nwritten as\n"
                                                  << Written.at(Key).substr(0, 300);
        }
        EXPECT_EQ(Written.size(), Source.size());
        if (Row.Source == Encrypted) {
            EXPECT_NE(kt::QpdfShowEncryption(Out).out.find("R = 3"), std::string::npos);
        }
        EXPECT_EQ(kt::PdfInfoPages(Out), 2);
        for (const char* Page : {"1", "2"})
            EXPECT_EQ(kt::Run({"pdftotext", "-f", Page, "-l", Page, Out, "-"}).out,
                      kt::Run({"pdftotext", "-f", Page, "-l", Page, Row.Source, "-"}).out);
    }
}

// ---------------------------------------------------------------------------
// Sources whose objects stand past 2 GB, and objects numbered past 8,388,607

// Head at byte 0 of File, Tail at byte Origin. The bytes between are a hole
// that the file system keeps without disk blocks and that reads as zeros (NUL
// is white space between PDF tokens), so a source past 2 GB takes a few
// kilobytes of disk.
void WriteSparse(const std::string& File, const std::string& Head, uint64_t Origin, const std::string& Tail) {
    const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0) << File;
    const auto Put = [Fd](const std::string& Bytes, uint64_t At) {
        for (size_t Done = 0; Done < Bytes.size();) {
            const ssize_t Step = ::pwrite(Fd, Bytes.data() + Done, Bytes.size() - Done, off_t(At + Done));
            if (Step <= 0) return false;
            Done += size_t(Step);
        }
        return true;
    };
    const bool Written = Put(Head, 0) && Put(Tail, Origin);
    ::close(Fd);
    ASSERT_TRUE(Written) << File;
}

// The header and two small objects that no table lists: readers look at the
// first object for a linearization dictionary and read a few tokens ahead,
// which would otherwise take them byte by byte through the hole.
const std::string kFarHeader =
    "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n11 0 obj\n(lead)\nendobj\n12 0 obj\n(lead)\nendobj\n";
const std::string kHelveticaResources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

std::string ShowText(const std::string& Text) { return "BT /F1 24 Tf 40 200 Td (" + Text + ") Tj ET"; }

// The three pages of the far sources: catalog 1, page tree 2, pages 3 to 5
// whose contents are 6 to 8 (given by Contents); page 3 may name an image.
std::map<int32_t, std::string> FarTreeObjects(const std::string& ImageRef = "") {
    std::map<int32_t, std::string> Objects;
    Objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    Objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    for (int32_t I = 0; I < 3; ++I) {
        std::string Resources = kHelveticaResources;
        if (I == 2 && !ImageRef.empty())
            Resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 " +
                        ImageRef + " >> >>";
        Objects[3 + I] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources " + Resources +
                         " /Contents " + std::to_string(6 + I) + " 0 R >>";
    }
    return Objects;
}

const char* const kFarTexts[] = {"Far page one", "Far page two", "Far page three"};

struct TFarSource {
    std::string Name;
    std::string Head = kFarHeader;   // at byte 0
    kxtest::TPdfText Tail{""};       // at byte Tail.Origin
    std::vector<std::string> Texts;  // what each page shows
};

// A classic table; every object and the table stand past Origin.
TFarSource FarClassicSource(uint64_t Origin) {
    TFarSource Far;
    Far.Name = "classic table past 2 GB";
    Far.Tail.Origin = Origin;
    for (const auto& [Number, Text] : FarTreeObjects()) Far.Tail.Obj(Number, Text);
    for (int32_t I = 0; I < 3; ++I) Far.Tail.Stream(6 + I, "", ShowText(kFarTexts[I]));
    Far.Tail.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8}, "/Size 9 /Root 1 0 R");
    Far.Texts.assign(std::begin(kFarTexts), std::end(kFarTexts));
    return Far;
}

// A cross-reference stream with 5-byte offsets; the page tree sits in an
// object stream, and both stand past Origin with the contents.
TFarSource FarStreamSource(uint64_t Origin) {
    TFarSource Far;
    Far.Name = "cross-reference and object streams past 2 GB";
    kxtest::TPdfText& T = Far.Tail;
    T.Origin = Origin;
    for (int32_t I = 0; I < 3; ++I) T.Stream(6 + I, "", ShowText(kFarTexts[I]));
    T.ObjectStream(9, FarTreeObjects());
    std::vector<kxtest::TPdfText::TRow> Rows = {{0, 0, 0, 65535}};
    for (int32_t N = 1; N <= 5; ++N) Rows.push_back({N, 2, 9, uint64_t(N - 1)});
    for (int32_t N : {6, 7, 8, 9}) Rows.push_back({N, 1, T.Offset(N), 0});
    Rows.push_back({10, 1, T.Origin + T.Data.size(), 0});
    T.XRefStream(10, Rows, {1, 5, 2}, "/Size 11 /Root 1 0 R");
    Far.Texts.assign(std::begin(kFarTexts), std::end(kFarTexts));
    return Far;
}

// An incremental update past the first section, which stands past Origin:
// the update's /Prev is a ten-digit offset beyond 2^31.
TFarSource FarUpdateSource(uint64_t Origin) {
    TFarSource Far = FarClassicSource(Origin);
    Far.Name = "update whose /Prev is past 2 GB";
    const size_t First = Far.Tail.Data.rfind("\nxref\n") + 1 + Origin;
    Far.Tail.Stream(7, "", ShowText("Far page two, updated"));
    Far.Tail.XRefTable({7}, "/Size 9 /Root 1 0 R /Prev " + std::to_string(First));
    Far.Texts[1] = "Far page two, updated";
    return Far;
}

// Page 3 draws an image whose data of Bytes zeros (a hole) start in the
// head; the objects after it stand past 2 GB, and so does the image's
// /Length when Bytes is that large.
TFarSource FarImageSource(uint64_t Bytes) {
    TFarSource Far;
    Far.Name = "image data of more than 2 GB";
    const int32_t Width = 65536;
    const int32_t Height = int32_t(Bytes / Width);
    EXPECT_EQ(uint64_t(Width) * uint64_t(Height), Bytes);
    const size_t ImageAt = Far.Head.size();
    Far.Head += "10 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(Width) + " /Height " +
                std::to_string(Height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                std::to_string(Bytes) + " >>\nstream\n";
    kxtest::TPdfText& T = Far.Tail;
    T.Origin = Far.Head.size() + Bytes;
    T.Data = "\nendstream\nendobj\n";
    T.Offsets[10] = {ImageAt, 0};
    for (const auto& [Number, Text] : FarTreeObjects("10 0 R")) T.Obj(Number, Text);
    for (int32_t I = 0; I < 3; ++I)
        T.Stream(6 + I, "", (I == 2 ? std::string("q 100 0 0 50 20 20 cm /Im1 Do Q ") : std::string()) +
                                ShowText(kFarTexts[I]));
    T.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "/Size 11 /Root 1 0 R");
    Far.Texts.assign(std::begin(kFarTexts), std::end(kFarTexts));
    return Far;
}

// Sources whose objects, cross-reference data and /Prev stand past byte 2^31
// are read like any other: the file with the attachment has every page's
// text as poppler reads it from the source, and the attachment's bytes.
TEST(kxExPDFDocTest, SourcesWhoseObjectsStandPast2GBAreRead) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    // A little past 2^31, so that every offset takes the 32nd bit.
    const uint64_t Origin = (uint64_t(1) << 31) + 4096;
    for (const TFarSource& Far : {FarClassicSource(Origin), FarStreamSource(Origin), FarUpdateSource(Origin)}) {
        SCOPED_TRACE(Far.Name);
        const std::string Source = Dir.file("far.pdf"), Out = Dir.file("far-out.pdf");
        WriteSparse(Source, Far.Head, Far.Tail.Origin, Far.Tail.Data);
        ASSERT_GT(std::filesystem::file_size(Source), Origin);
        ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), 2, Out));
        EXPECT_TRUE(CarriesComponentAttachment(Out, "", 2, "payload.bin", Payload));
        EXPECT_LT(std::filesystem::file_size(Out), uint64_t(1) << 20);   // the hole is not written
        for (int Page = 1; Page <= 3; ++Page) {
            const std::string P = std::to_string(Page);
            const std::string Written = kt::Run({"pdftotext", "-f", P, "-l", P, Out, "-"}).out;
            EXPECT_NE(Written.find(Far.Texts[size_t(Page - 1)]), std::string::npos) << Page << ": " << Written;
            EXPECT_EQ(Written, kt::Run({"pdftotext", "-f", P, "-l", P, Source, "-"}).out) << Page;
        }
        std::filesystem::remove(Source);
        std::filesystem::remove(Out);
    }
}

// A stream whose data alone take more than 2^31 bytes (a /Length that does
// not fit 32 bits): written whole, byte for byte, and the objects after it
// are read. The output holds the image's 2 GB for a moment.
TEST(kxExPDFDocTest, StreamLongerThan2GBIsCopiedWhole) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    const uint64_t Bytes = (uint64_t(1) << 31) + 65536;
    const TFarSource Far = FarImageSource(Bytes);
    const std::string Source = Dir.file("image.pdf"), Out = Dir.file("image-out.pdf");
    WriteSparse(Source, Far.Head, Far.Tail.Origin, Far.Tail.Data);
    ASSERT_NO_THROW(AttachAndSave(Source, Dir.file("payload.bin"), 3, Out));
    std::filesystem::remove(Source);
    EXPECT_TRUE(CarriesComponentAttachment(Out, "", 3, "payload.bin", Payload));
    EXPECT_NE(kt::Run({"pdftotext", "-f", "3", "-l", "3", Out, "-"}).out.find("Far page three"), std::string::npos);
    // The image as qpdf finds it from page 3: its stored bytes counted, and
    // the count of those that are not zero.
    const kt::QpdfObjects Objects(Out);
    ASSERT_TRUE(Objects.ok()) << Objects.error();
    const kt::Json& Page = Objects.Object(Objects.PageRef(3));
    const std::string Image = Page["/Resources"]["/XObject"]["/Im1"].text;
    ASSERT_TRUE(Objects.IsStream(Image)) << Image;
    const std::string Number = Image.substr(0, Image.find(' '));
    const kt::RunResult Counted = kt::Run(
        {"bash", "-c",
         "set -o pipefail; qpdf --show-object=" + Number + " --raw-stream-data '" + Out +
             "' | tee >(wc -c >&2) | tr -d '\\000' | wc -c"});
    EXPECT_EQ(Counted.exitCode, 0) << Counted.err;
    EXPECT_EQ(std::stoull("0" + Counted.out), 0u);
    EXPECT_EQ(std::stoull("0" + Counted.err), Bytes);
    std::filesystem::remove(Out);
}

// Objects numbered up to what a reference can name are read and written as
// any other, renumbered below 8,388,608 (the common limit): the page that
// uses one shows its text. Numbers that leave no room for the objects an
// attachment needs are refused as damage, never written as null. No memory
// is spent per object number, whatever the numbers.
TEST(kxExPDFDocTest, ObjectsNumberedPastTheCommonLimitAreRead) {
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("payload.bin"), Payload);
    struct TRow {
        int32_t Content;   // the page's content object
        int32_t Page;      // the page object
        bool Refused;      // too close to 2^31 - 1 for new objects
    };
    const TRow Rows[] = {
        {8388601, 3, false},       {8388606, 3, false},       {8388607, 3, false},
        {8388608, 3, false},       {9000000, 3, false},       {2000000001, 2000000000, false},
        {2147483647, 3, true},     {2147483646, 2147483645, true},
    };
    for (const TRow& Row : Rows) {
        for (const bool Stream : {false, true}) {
            const std::string Name = std::to_string(Row.Content) + (Stream ? " in a stream's rows" : " in a table");
            SCOPED_TRACE(Name);
            const std::string Text = "Object " + std::to_string(Row.Content);
            kxtest::TPdfText Pdf;
            Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
            Pdf.Obj(2, "<< /Type /Pages /Kids [" + std::to_string(Row.Page) + " 0 R] /Count 1 >>");
            Pdf.Obj(Row.Page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources " +
                                  kHelveticaResources + " /Contents " + std::to_string(Row.Content) + " 0 R >>");
            Pdf.Stream(Row.Content, "", ShowText(Text));
            if (Stream) {
                std::vector<kxtest::TPdfText::TRow> XRefRows;
                for (const auto& [Number, Place] : Pdf.Offsets) XRefRows.push_back({Number, 1, Place.first, 0});
                Pdf.XRefStream(4, XRefRows, {1, 4, 1},
                               "/Size " + std::to_string(int64_t(Row.Content) + 1) + " /Root 1 0 R");
            } else {
                std::vector<int32_t> Numbers = {0};
                for (const auto& [Number, Place] : Pdf.Offsets) Numbers.push_back(Number);
                Pdf.XRefTable(Numbers, "/Size " + std::to_string(int64_t(Row.Content) + 1) + " /Root 1 0 R");
            }
            ASSERT_LT(Pdf.Data.size(), 1024u);
            const std::string Source = Dir.file("high.pdf"), Out = Dir.file("high-out.pdf");
            kt::WriteFile(Source, Pdf.Data);
            std::filesystem::remove(Out);
            // In a child, whose growth of memory is measured: 0 saved, 2
            // refused as damage, 1 any other failure.
            const hostile::TChildResult Child = hostile::RunInChild(
                [&] {
                    try {
                        AttachAndSave(Source, Dir.file("payload.bin"), 1, Out);
                        return 0;
                    } catch (const EPDFFileCorruptedError&) {
                        return 2;
                    } catch (...) {
                        return 1;
                    }
                },
                60, int64_t(1) << 30);
            EXPECT_LT(Child.PeakGrowthBytes, int64_t(64) << 20);
            if (Row.Refused) {
                EXPECT_EQ(Child.ExitCode, 2) << Child.Ending;
                EXPECT_FALSE(std::filesystem::exists(Out));
                continue;
            }
            ASSERT_EQ(Child.ExitCode, 0) << Child.Ending;
            EXPECT_TRUE(CarriesComponentAttachment(Out, "", 1, "payload.bin", Payload));
            EXPECT_NE(kxtest::PopplerText(Out).find(Text), std::string::npos);
            // Every object of the output is numbered below the common limit.
            const kt::RunResult XRef = kt::Run({"qpdf", "--show-xref", Out});
            ASSERT_EQ(XRef.exitCode, 0) << XRef.err;
            std::istringstream Lines(XRef.out);
            int64_t Highest = 0;
            for (std::string Line; std::getline(Lines, Line);) Highest = std::max<int64_t>(Highest, std::stoll(Line));
            EXPECT_GT(Highest, 0);
            EXPECT_LE(Highest, 8388607);
        }
    }
}

}  // namespace
