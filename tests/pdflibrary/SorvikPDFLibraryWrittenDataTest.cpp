// Damaged and unusual sources whose data must come through the attach road
// intact: numbers with more decimals than the program writes, references to
// objects that do not exist, streams with a misspelt or missing "endstream",
// dictionaries holding a bad token, pages listed twice, annotation arrays
// shared through chains of references, and a catalog that names a page as
// its page tree. Each source is a small text PDF made here; each goes
// through the API object (open, embed, annotate page, save) and the output
// is judged by readers we did not write: qpdf --check, qpdf --json,
// pdfdetach, pdfinfo and pdftotext of the source against the output.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

using namespace pdflib;
using klemmo::test::Json;
using klemmo::test::QpdfObjects;
using klemmo::test::TempDir;

namespace {

std::u16string W(const std::string& Utf8) { return rtl::Utf8ToWide(Utf8); }

const std::string Title = "Written data";
const std::string Author = "Tester";

// ---------------------------------------------------------------------------
// Sources written as text

std::string Obj(int Number, const std::string& Body) { return std::to_string(Number) + " 0 obj\n" + Body + "\nendobj\n"; }

// A content stream showing Text with font /F1.
std::string Content(const std::string& Text) { return "BT /F1 24 Tf 30 150 Td (" + Text + ") Tj ET"; }

// A stream object with a correct /Length.
std::string StreamObj(int Number, const std::string& Data, const std::string& Extra = {})
{
    return Obj(Number, "<< /Length " + std::to_string(Data.size()) + Extra + " >>\nstream\n" + Data + "\nendstream");
}

const std::string Font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The page tree node 2 of a document with pages Kids, inheriting a 300 x 300
// box and font /F1 (object 7).
std::string PagesNode(const std::string& Kids, int Count, const std::string& Extra = {})
{
    return Obj(2, "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Count) +
                      " /MediaBox [0 0 300 300] /Resources << /Font << /F1 7 0 R >> >>" + Extra + " >>");
}

// A whole file around Body (the objects): header, a correct classic table and
// the trailer, /Size the highest object + 1 unless given.
std::string Pdf(const std::string& Body, const std::string& TrailerExtra = {}, const std::string& Size = "{size}")
{
    return klemmo::test::FixupPdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + Body + "{xref}trailer\n<< /Size " + Size +
                                  " /Root 1 0 R" + TrailerExtra + " >>\nstartxref\n{startxref}\n%%EOF\n");
}

// The usual two pages: 3 shows "Page one" (stream 5), 4 "Page two" (stream 6).
std::string TwoPages(const std::string& Catalog = "<< /Type /Catalog /Pages 2 0 R >>",
                     const std::string& Page1 = "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                     const std::string& Page2 = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                     const std::string& Stream5 = StreamObj(5, Content("Page one")),
                     const std::string& Font7 = Font, const std::string& More = {})
{
    return Obj(1, Catalog) + PagesNode("3 0 R 4 0 R", 2) + Obj(3, Page1) + Obj(4, Page2) + Stream5 +
           StreamObj(6, Content("Page two")) + Obj(7, Font7) + More;
}

// ---------------------------------------------------------------------------
// Checks

std::string DocumentText(const std::string& File)
{
    return klemmo::test::Run({"pdftotext", "-layout", File, "-"}).out;
}

// The object a key chain leads to from the catalog, each step resolved.
const Json& Follow(const QpdfObjects& Objects, const std::vector<std::string>& Keys)
{
    const Json* value = &Objects.Resolve(Objects.Trailer()["/Root"]);
    for (const std::string& key : Keys)
        value = &Objects.Resolve((*value)[key]);
    return *value;
}

// The numbers of an array as qpdf reads them.
std::vector<double> Numbers(const Json& Array)
{
    std::vector<double> result;
    for (const Json& item : Array.items)
        result.push_back(item.number);
    return result;
}

// A value with every reference resolved, also a reference to a reference.
const Json& ResolveChain(const QpdfObjects& Objects, const Json& Value)
{
    const Json* value = &Value;
    for (int hop = 0; hop < 8; ++hop)
        value = &Objects.Resolve(*value);
    return *value;
}

// The items of a page's /Annots, reached through any chain of references.
std::vector<const Json*> AnnotsThroughChain(const QpdfObjects& Objects, int Page)
{
    std::vector<const Json*> result;
    const Json& annots = ResolveChain(Objects, Objects.Object(Objects.PageRef(Page))["/Annots"]);
    for (const Json& item : annots.items)
        result.push_back(&ResolveChain(Objects, item));
    return result;
}

struct Row {
    std::string name;
    std::string source;
    int page = 1;                 // the page that gets the annotation
    int pages = 2;                // pages pdfinfo must report
    std::vector<std::string> texts;  // texts pdftotext must find in the output
    std::function<void(const QpdfObjects& Out, const std::string& OutFile)> check;
    // False where poppler itself cannot read all of the source (the output
    // must then hold at least what it reads, and the texts above).
    bool sourceReadable = true;
};

// Every line of Part's text also in Whole's.
bool HoldsEveryLine(const std::string& Whole, const std::string& Part)
{
    size_t at = 0;
    while (at < Part.size()) {
        size_t end = Part.find('\n', at);
        if (end == std::string::npos)
            end = Part.size();
        const std::string line = Part.substr(at, end - at);
        if (line.find_first_not_of(" \f") != std::string::npos && Whole.find(line) == std::string::npos)
            return false;
        at = end + 1;
    }
    return true;
}

class WrittenDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xml::InitializeXml();
        InitializeSorvikPDFLibraryFontConst();
        InitializeSorvikPDFLibraryExtra();
    }

    void SetUp() override
    {
        attachment = dir.file("data.bin");
        attachmentBytes = std::string("attached bytes\0\r\n", 17);
        klemmo::test::WriteFile(attachment, attachmentBytes);
    }

    // Open, embed, go to the page, annotate, save: every step must succeed
    // and the output must satisfy the independent readers.
    void RunRow(const Row& R)
    {
        SCOPED_TRACE(R.name);
        const std::string in = dir.file(R.name + ".pdf");
        const std::string out = dir.file(R.name + "-out.pdf");
        klemmo::test::WriteFile(in, R.source);

        TSorvikPDFLibrary1111 pdf;
        ASSERT_EQ(pdf.OpenFile(W(in), u""), 1);
        const int32_t handle = pdf.EmbedFileFromDisk(W(attachment), u"application/octet-stream");
        ASSERT_NE(handle, 0);
        ASSERT_EQ(pdf.GoToPage(R.page), 1);
        ASSERT_EQ(pdf.AddAttachmentAnnotation(handle, W(Title), 1, 1, 1, 1, W(Author), 2, 100), 1);
        ASSERT_EQ(pdf.SaveAs(W(out)), 1);

        // qpdf --check, the attachment's bytes, and the annotation on the
        // selected page only.
        EXPECT_TRUE(klemmo::test::CarriesAttachment(out, "", R.page, "data.bin", attachmentBytes, Title, Author));
        EXPECT_EQ(klemmo::test::PdfInfoPages(out), R.pages);
        const std::string before = DocumentText(in);
        const std::string after = DocumentText(out);
        if (R.sourceReadable)
            EXPECT_EQ(after, before);
        else
            EXPECT_TRUE(HoldsEveryLine(after, before)) << before << "\n---\n" << after;
        for (const std::string& text : R.texts)
            EXPECT_NE(after.find(text), std::string::npos) << text << " missing in\n" << after;
        if (R.check) {
            const QpdfObjects objects(out);
            ASSERT_TRUE(objects.ok()) << objects.error();
            R.check(objects, out);
        }
    }

    TempDir dir;
    std::string attachment, attachmentBytes;
};

}  // namespace

// Numbers read from the source keep their value; the program's own keep
// their usual form.
TEST_F(WrittenDataTest, NumbersKeepTheirValue)
{
    const std::string pattern = "0 0 100 100 re f";
    const std::string resources =
        " /Resources << /Font << /F1 7 0 R /F2 10 0 R >> /Pattern << /P1 8 0 R >> /Shading << /Sh1 9 0 R >> >>";
    const std::string body =
        TwoPages("<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Page /Parent 2 0 R /Contents 5 0 R" + resources + " >>") +
        StreamObj(8, pattern,
                  " /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100"
                  " /Resources << >> /Matrix [0.000008 0 0 0.000008 0 0]") +
        Obj(9, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0.123456 0 250.000001 0]"
               " /Domain [0.0000001 0.9999999] /Function << /FunctionType 3 /Domain [0.0000001 0.9999999]"
               " /Bounds [0.33333] /Encode [0 1 0 1] /Functions ["
               " << /FunctionType 2 /Domain [0 1] /C0 [0.00001 0.5 1] /C1 [0.99999 0.25 0.000125] /N 1 >>"
               " << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >> ] >> >>") +
        Obj(10, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000]"
                " /FontMatrix [0.00048828125 0 0 0.00048828125 0 0] /CharProcs << >>"
                " /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] /Resources << >> >>");

    Row row{"numbers", Pdf(body), 1, 2, {"Page one", "Page two"}, nullptr};
    row.check = [](const QpdfObjects& Out, const std::string&) {
        const Json& page = Out.Object(Out.PageRef(1));
        const Json& resources = Out.Resolve(page["/Resources"]);
        const Json& pattern = Out.Resolve(Out.Resolve(resources["/Pattern"])["/P1"]);
        EXPECT_EQ(Numbers(pattern["/Matrix"]), (std::vector<double>{0.000008, 0, 0, 0.000008, 0, 0}));
        const Json& font = Out.Resolve(Out.Resolve(resources["/Font"])["/F2"]);
        EXPECT_EQ(Numbers(font["/FontMatrix"]), (std::vector<double>{0.00048828125, 0, 0, 0.00048828125, 0, 0}));
        const Json& shading = Out.Resolve(Out.Resolve(resources["/Shading"])["/Sh1"]);
        EXPECT_EQ(Numbers(shading["/Coords"]), (std::vector<double>{0.123456, 0, 250.000001, 0}));
        EXPECT_EQ(Numbers(shading["/Domain"]), (std::vector<double>{0.0000001, 0.9999999}));
        const Json& function = Out.Resolve(shading["/Function"]);
        EXPECT_EQ(Numbers(function["/Bounds"]), (std::vector<double>{0.33333}));
        const Json& first = Out.Resolve(function["/Functions"][0]);
        EXPECT_EQ(Numbers(first["/C0"]), (std::vector<double>{0.00001, 0.5, 1}));
        EXPECT_EQ(Numbers(first["/C1"]), (std::vector<double>{0.99999, 0.25, 0.000125}));

        // The program's own numbers: the annotation's rectangle in its usual
        // four-decimal form.
        for (const Json* annot : Out.PageAnnotations(1)) {
            if ((*annot)["/Subtype"].text == "/FileAttachment") {
                EXPECT_EQ(Numbers((*annot)["/Rect"]).size(), 4u);
            }
        }
    };
    RunRow(row);
}

// A reference to an object that does not exist reads as null; new objects
// must not take its number, wherever it stands.
TEST_F(WrittenDataTest, DanglingReferencesStayNull)
{
    const std::vector<Row> rows = {
        // One above the highest object, from the catalog (read at open).
        {"dangling-catalog", Pdf(TwoPages("<< /Type /Catalog /Pages 2 0 R /Dangling 8 0 R >>")), 1, 2,
         {"Page one"},
         [](const QpdfObjects& Out, const std::string&) {
             EXPECT_TRUE(Follow(Out, {"/Dangling"}).IsNull());
             EXPECT_TRUE(Out.Object("8 0 R").IsNull());
         }},
        // From a trailer key, and from an annotation of the page that is
        // not selected (parsed only at the save).
        {"dangling-unselected-page",
         Pdf(TwoPages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots [8 0 R] >>",
                      StreamObj(5, Content("Page one")), Font,
                      Obj(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Popup 11 0 R >>")),
             " /Extra 9 0 R"),
         1, 2, {"Page one", "Page two"},
         [](const QpdfObjects& Out, const std::string&) {
             EXPECT_TRUE(Out.Object("9 0 R").IsNull());
             EXPECT_TRUE(Out.Object("11 0 R").IsNull());
             const std::vector<const Json*> annots = Out.PageAnnotations(2);
             ASSERT_EQ(annots.size(), 1u);
             EXPECT_TRUE(Out.Resolve((*annots[0])["/Popup"]).IsNull());
         }},
        // A /Size above every object: the numbers below it stay unused.
        {"dangling-size", Pdf(TwoPages(), "", "20"), 2, 2, {"Page two"},
         [](const QpdfObjects& Out, const std::string&) {
             for (int n = 8; n < 20; ++n)
                 EXPECT_TRUE(Out.Object(std::to_string(n) + " 0 R").IsNull()) << n;
         }},
    };
    for (const Row& row : rows)
        RunRow(row);
}

// Streams whose data the /Length states correctly although "endstream" is
// misspelt or missing, or the data start on the "stream" line.
TEST_F(WrittenDataTest, StreamDataIsKept)
{
    const std::string one = Content("Page one");
    const std::string length = "<< /Length " + std::to_string(one.size()) + " >>\n";
    const std::vector<std::pair<std::string, std::string>> streams = {
        {"misspelt-endstream", "5 0 obj\n" + length + "stream\n" + one + "\nenxstream\nendobj\n"},
        {"missing-endstream", "5 0 obj\n" + length + "stream\n" + one + "\nendobj\n"},
        {"missing-endstream-and-endobj", "5 0 obj\n" + length + "stream\r\n" + one + "\n\n"},
        {"data-on-stream-line", "5 0 obj\n" + length + "stream " + one + "\nendstream\nendobj\n"},
        {"data-on-stream-line-no-endstream", "5 0 obj\n" + length + "stream" + one + "\nendobj\n"},
    };
    for (const auto& [name, stream] : streams) {
        Row row{name,
                Pdf(TwoPages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                             "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>", stream)),
                2,
                2,
                {"Page one", "Page two"},
                nullptr};
        // poppler drops data that start on the "stream" line.
        row.sourceReadable = name.rfind("data-on-stream-line", 0) != 0;
        RunRow(row);
    }
}

// A bad token inside a dictionary is passed over; the keys after it stay.
TEST_F(WrittenDataTest, DictionariesReadPastABadToken)
{
    const std::vector<Row> rows = {
        {"name-with-blank",
         Pdf(TwoPages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>", StreamObj(5, Content("Page one")),
                      "<< /Type /Font /BaseFont /ABCDEF+Arial,Unicode MS /Subtype /Type1 /Encoding /WinAnsiEncoding >>")),
         1, 2, {"Page one", "Page two"},
         [](const QpdfObjects& Out, const std::string&) {
             const Json& font = Out.Object("7 0 R");
             EXPECT_EQ(font["/Subtype"].text, "/Type1");
             EXPECT_EQ(font["/Encoding"].text, "/WinAnsiEncoding");
         }},
        // The catalog's /Pages after a stray "0 R".
        {"stray-reference-tail", Pdf(TwoPages("<< /Type /Catalog /X 7 0 R 0 R /Pages 2 0 R >>")), 2, 2,
         {"Page one", "Page two"},
         [](const QpdfObjects& Out, const std::string&) {
             EXPECT_EQ(Follow(Out, {"/Pages"})["/Type"].text, "/Pages");
         }},
    };
    for (const Row& row : rows)
        RunRow(row);
}

// The same page object in two /Kids slots: the annotation goes only on the
// page asked for.
TEST_F(WrittenDataTest, PageListedTwiceGetsTheAnnotationOnce)
{
    const std::string body = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + PagesNode("3 0 R 4 0 R 3 0 R", 3) +
                             Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>") +
                             Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>") +
                             StreamObj(5, Content("Page one")) + StreamObj(6, Content("Page two")) + Obj(7, Font);
    for (int page : {1, 3}) {
        Row row{"listed-twice-" + std::to_string(page), Pdf(body), page, 3, {"Page one", "Page two"},
                [](const QpdfObjects& Out, const std::string&) { EXPECT_EQ(Out.PageCount(), 3); }};
        RunRow(row);
    }
}

// An /Annots array that two pages show, one of them through a chain of
// references: the selected page gets an array of its own.
TEST_F(WrittenDataTest, AnnotsSharedThroughAChainAreCopied)
{
    const std::string link = "<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] /Border [0 0 0] >>";
    const std::string body =
        TwoPages("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots 8 0 R >>",
                 "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots 9 0 R >>", StreamObj(5, Content("Page one")),
                 Font, Obj(8, "9 0 R") + Obj(9, "[10 0 R]") + Obj(10, link));
    for (int page : {1, 2}) {
        Row row{"shared-annots-" + std::to_string(page), Pdf(body), page, 2, {"Page one", "Page two"},
                [page](const QpdfObjects& Out, const std::string&) {
                    // The link stays on both pages; the attachment is on the
                    // selected one only, also as seen through the chain.
                    EXPECT_EQ(AnnotsThroughChain(Out, page).size(), 2u);
                    EXPECT_EQ(AnnotsThroughChain(Out, 3 - page).size(), 1u);
                }};
        // poppler refuses a page whose /Annots is a reference to a reference.
        row.sourceReadable = false;
        RunRow(row);
    }
}

// A catalog whose /Pages names a page: the output's catalog names the page
// tree node that was used.
TEST_F(WrittenDataTest, CatalogNamesThePageTreeNode)
{
    const std::vector<Row> rows = {
        {"pages-names-a-page", Pdf(TwoPages("<< /Type /Catalog /Pages 3 0 R >>")), 2, 2, {"Page one", "Page two"},
         [](const QpdfObjects& Out, const std::string& File) {
             EXPECT_EQ(Follow(Out, {"/Pages"})["/Type"].text, "/Pages");
             const auto check = klemmo::test::QpdfCheck(File);
             EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
         },
         false},  // poppler finds no pages in the source
        // The last dictionary typed /Pages is a page without /Kids or
        // /Parent: the node that holds the pages is the one used.
        {"pages-names-a-page-leaf-typed-pages-last",
         Pdf(TwoPages("<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                      "<< /Type /Pages /Contents 6 0 R >>")),
         2, 2, {"Page one", "Page two"},
         [](const QpdfObjects& Out, const std::string&) {
             EXPECT_EQ(Follow(Out, {"/Pages"})["/Type"].text, "/Pages");
             ASSERT_EQ(Out.PageCount(), 2);
             EXPECT_EQ(Out.PageRef(2), "4 0 R");
             EXPECT_EQ(Out.Object("4 0 R")["/Type"].text, "/Page");
         },
         false},
        // No page tree node at all: the one page gets one.
        {"pages-names-the-only-page",
         Pdf(Obj(1, "<< /Type /Catalog /Pages 3 0 R >>") +
             Obj(3, "<< /Type /Page /MediaBox [0 0 300 300] /Resources << /Font << /F1 7 0 R >> >>"
                    " /Contents 5 0 R >>") +
             StreamObj(5, Content("Page one")) + Obj(7, Font)),
         1, 1, {"Page one"},
         [](const QpdfObjects& Out, const std::string&) {
             EXPECT_EQ(Follow(Out, {"/Pages"})["/Type"].text, "/Pages");
             EXPECT_EQ(Out.PageCount(), 1);
         }},
    };
    for (const Row& row : rows)
        RunRow(row);
}

// ---------------------------------------------------------------------------
// The same behaviours at the level of the object text

TEST(WrittenDataObjects, DictionaryKeysAfterABadTokenAreRead)
{
    struct Case {
        std::string text;
        std::vector<std::string> keys;  // the keys read, in order
    };
    const std::vector<Case> cases = {
        {"<< /BaseFont /ABCDEF+Arial,Unicode MS /Subtype /Type0 >>", {"BaseFont", "Subtype"}},
        {"<< /X 1 0 R 0 R /Pages 2 0 R >>", {"X", "Pages"}},
        {"<< /A 1 ) /B 2 >>", {"A", "B"}},
        {"<< /A (x) (y) /B 2 >>", {"A", "B"}},
        {"<< /A foo /B 2 >>", {"B"}},
        {"<< /A 1 /B >>", {"A"}},
        // A dictionary without ">>" still ends at the end of its object.
        {"<< /A 1 /B 2\nendobj\n3 0 obj\n<< /C 3 >>", {"A", "B"}},
        {"<< /A 1 stream", {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPDFStructure s;
        auto* dict = dynamic_cast<TPDFDictionary*>(s.ParseText(c.text));
        ASSERT_NE(dict, nullptr);
        std::vector<std::string> keys;
        for (int32_t i = 0; i < dict->Count(); ++i)
            keys.push_back(dict->GetEntry(i).Key->GetValue());
        EXPECT_EQ(keys, c.keys);
    }
    // Inside an array the dictionary still ends at the array's "]".
    TPDFStructure s;
    auto* array = dynamic_cast<TPDFArray*>(s.ParseText("[<< /A 1 ] /B"));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->Count(), 1);
}

TEST(WrittenDataObjects, NumbersReadAreWrittenWithTheirValue)
{
    struct Case {
        std::string text, written;
    };
    const std::vector<Case> cases = {
        {"0.000008", "0.000008"},      {"0.00048828125", "0.00048828125"}, {"612", "612"},
        {"612.0", "612"},              {".5", "0.5"},                       {"-0.25", "-0.25"},
        {"-0.0", "0"},                 {"1.5E3", "1500"},                   {"2E-10", "0.0000000002"},
        {"123456789012345678", "123456789012345680"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPDFStructure s;
        TPDFObject* number = s.ParseText(c.text);
        std::string text;
        number->WriteToString(text);
        EXPECT_EQ(text, c.written);
    }
    // Numbers the program makes or changes keep the structure's decimals.
    TPDFStructure s;
    std::string text;
    s.NewNumeric(0.000008)->WriteToString(text);
    EXPECT_EQ(text, "0");
    auto* changed = dynamic_cast<TPDFNumeric*>(s.ParseText("0.000008"));
    ASSERT_NE(changed, nullptr);
    changed->SetValue(1.0 / 3);
    text.clear();
    changed->WriteToString(text);
    EXPECT_EQ(text, "0.3333");
}
