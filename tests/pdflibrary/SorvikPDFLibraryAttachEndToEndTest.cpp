// Attaching a file end to end through the API object, exactly as the tool
// drives it: OpenFile, EmbedFileFromDisk, GoToPage, AddAttachmentAnnotation
// (title, 1, 1, 1, 1, author, 2, 100) and SaveAs. Every written document is
// judged by readers we did not write: qpdf --check, qpdf --json, pdfdetach,
// pdfinfo, pdftotext.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "support/TokenSpellingFixtures.h"
#include "tests/pdflibrary/PageTreeTestSupport.h"

using namespace pdflib;
using klemmo::test::AnnotsForm;
using klemmo::test::CarriesAttachment;
using klemmo::test::Json;
using klemmo::test::QpdfObjects;
using klemmo::test::QpdfText;
using klemmo::test::TempDir;
using klemmo::test::pages::Obj;
using klemmo::test::pages::StreamObj;

namespace {

std::u16string W(const std::string& Utf8) { return rtl::Utf8ToWide(Utf8); }

// Title and author in three scripts: they must arrive as typed.
const std::string Title = "Quarterly \xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82 \xe6\xa0\x87\xe9\xa2\x98";
const std::string Author = "\xd0\x90\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80 M\xc3\xbcller";

struct AttachRun {
    int32_t opened = 0, handle = 0, page = 0, annotated = 0, saved = 0;
    int32_t lastError = 0;   // taken when the open or the save failed
};

AttachRun AttachThroughApi(const std::string& Source, const std::string& Password, const std::string& Attachment,
                           int32_t Page, const std::string& Out, const std::string& TitleText = Title,
                           const std::string& AuthorText = Author)
{
    AttachRun r;
    TSorvikPDFLibrary1111 pdf;
    r.opened = pdf.OpenFile(W(Source), W(Password));
    if (r.opened != 1) {
        r.lastError = pdf.TakeLastError();
        return r;
    }
    r.handle = pdf.EmbedFileFromDisk(W(Attachment), u"text/example");
    r.page = pdf.GoToPage(Page);
    r.annotated = pdf.AddAttachmentAnnotation(r.handle, W(TitleText), 1, 1, 1, 1, W(AuthorText), 2, 100);
    r.saved = pdf.SaveAs(W(Out));
    if (r.saved != 1)
        r.lastError = pdf.TakeLastError();
    return r;
}

std::string LineStarting(const std::string& Text, const std::string& Prefix)
{
    for (size_t at = 0; at < Text.size();) {
        const size_t end = Text.find('\n', at);
        const std::string line = Text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(Prefix, 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

std::string PageText(const std::string& Pdf, const std::string& Password, int Page)
{
    std::vector<std::string> argv{"pdftotext", "-f", std::to_string(Page), "-l", std::to_string(Page)};
    if (!Password.empty())
        argv.insert(argv.end(), {"-upw", Password});
    argv.insert(argv.end(), {Pdf, "-"});
    return klemmo::test::Run(argv).out;
}

// Deterministic bytes that deflate hardly shrinks.
std::string NoiseBytes(size_t Count)
{
    std::string bytes(Count, '\0');
    uint32_t seed = 12345;
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

class AttachEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xml::InitializeXml();
        InitializeSorvikPDFLibraryFontConst();
        InitializeSorvikPDFLibraryExtra();
    }

    void SetUp() override
    {
        attachment = dir.file("report.bin");
        attachmentBytes = NoiseBytes(3000) + std::string("\0\r\n%%EOF\n", 9);
        klemmo::test::WriteFile(attachment, attachmentBytes);
    }

    // Each case's source first reads right to readers we did not write;
    // then the attachment goes to its page 2, and the written file must
    // show the same document and carry the attachment. With MayRefuse the
    // road may instead refuse the source with an error and write nothing,
    // but never write it with less than it holds.
    void KeepsWhatEachSourceShows(const std::vector<klemmo::test::TokenCase>& Cases, bool MayRefuse = false)
    {
        for (const klemmo::test::TokenCase& c : Cases) {
            SCOPED_TRACE(c.name);
            const std::string source = dir.file("token-source.pdf");
            const std::string out = dir.file("token-out.pdf");
            std::filesystem::remove(out);
            klemmo::test::WriteFile(source, c.pdf);
            const ::testing::AssertionResult read = klemmo::test::ShowsDocument(source, c.shown, c.warnings);
            EXPECT_TRUE(read) << "as the source reads";
            if (!read)
                continue;
            if (!c.warnings.empty()) {
                EXPECT_EQ(klemmo::test::QpdfCheck(source).exitCode, 3) << "the source's damage draws qpdf's warning";
            }
            const AttachRun r = AttachThroughApi(source, "", attachment, 2, out);
            if (r.opened != 1 || r.saved != 1) {
                if (MayRefuse) {
                    EXPECT_NE(r.lastError, 0) << "a refusal names its error";
                    EXPECT_FALSE(std::filesystem::exists(out)) << "a refusal writes nothing";
                } else {
                    ADD_FAILURE() << "refused: opened " << r.opened << ", saved " << r.saved << ", error "
                                  << r.lastError;
                }
                continue;
            }
            EXPECT_EQ(r.annotated, 1);
            EXPECT_TRUE(CarriesAttachment(out, "", 2, "report.bin", attachmentBytes, Title, Author, c.warnings));
            EXPECT_TRUE(klemmo::test::ShowsDocument(out, c.shown, c.warnings));
        }
    }

    TempDir dir;
    std::string attachment, attachmentBytes;
};

}  // namespace

TEST_F(AttachEndToEndTest, EveryKindOfSourceCarriesTheAttachment)
{
    for (const klemmo::test::PdfVariant& v : klemmo::test::MakeSourceVariants(dir)) {
        SCOPED_TRACE(v.name);
        const std::string out = dir.file(v.name + "-out.pdf");
        const AttachRun r = AttachThroughApi(v.path, v.password, attachment, 2, out);
        ASSERT_EQ(r.opened, 1);
        EXPECT_NE(r.handle, 0);
        EXPECT_EQ(r.page, 1);
        EXPECT_EQ(r.annotated, 1);
        ASSERT_EQ(r.saved, 1);

        EXPECT_TRUE(CarriesAttachment(out, v.password, 2, "report.bin", attachmentBytes, Title, Author));
        EXPECT_EQ(klemmo::test::PdfInfoPages(out, v.password), 3);
        // The pages still reach the font they inherit from two levels up.
        EXPECT_NE(PageText(out, v.password, 2).find("Page two"), std::string::npos);
        EXPECT_NE(PageText(out, v.password, 3).find("Page three"), std::string::npos);

        if (v.encrypted) {
            // Saved with the source's protection: same revision and method,
            // opened by the same password, and not without it.
            const auto before = klemmo::test::QpdfShowEncryption(v.path, v.password).out;
            const auto after = klemmo::test::QpdfShowEncryption(out, v.password).out;
            EXPECT_EQ(LineStarting(after, "R = "), LineStarting(before, "R = ")) << after;
            EXPECT_FALSE(LineStarting(before, "R = ").empty()) << before;
            EXPECT_EQ(LineStarting(after, "stream encryption method"), LineStarting(before, "stream encryption method"));
            if (!v.password.empty()) {
                EXPECT_NE(klemmo::test::QpdfCheck(out).exitCode, 0) << "opens without its password";
            }
        } else {
            EXPECT_EQ(LineStarting(klemmo::test::QpdfShowEncryption(out).out, "File is not encrypted"),
                      "File is not encrypted");
        }
    }
}

TEST_F(AttachEndToEndTest, DocumentsFromOtherProducers)
{
    for (const char* name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"}) {
        SCOPED_TRACE(name);
        const std::string source = klemmo::test::SharedFixture(name).string();
        if (!std::filesystem::exists(source))
            GTEST_SKIP() << "shared fixtures are not present";
        const int pages = klemmo::test::PdfInfoPages(source);
        ASSERT_GT(pages, 0);
        const std::string out = dir.file(std::string("out-") + name);
        const AttachRun r = AttachThroughApi(source, "", attachment, pages, out);
        ASSERT_EQ(r.opened, 1);
        EXPECT_EQ(r.annotated, 1);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", pages, "report.bin", attachmentBytes, Title, Author));
        EXPECT_EQ(klemmo::test::PdfInfoPages(out), pages);
    }
}

// The second page's annotation array in each form it can take. Existing
// annotations stay first; an array that only this page uses keeps its
// reference; an array shared with another page is copied for this page, so
// the attachment does not appear on both.
TEST_F(AttachEndToEndTest, AnnotationArrayForms)
{
    struct Case {
        const char* name;
        AnnotsForm form;
        size_t linksOnPage1;
        size_t annotsOnPage2;
    };
    const std::vector<Case> cases = {
        {"none", AnnotsForm::None, 0, 1},
        {"direct", AnnotsForm::Direct, 0, 2},
        {"indirect", AnnotsForm::Indirect, 0, 2},
        {"shared", AnnotsForm::Shared, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string(c.name) + ".pdf");
        klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf(c.form));
        const std::string out = dir.file(std::string(c.name) + "-out.pdf");
        const AttachRun r = AttachThroughApi(source, "", attachment, 2, out);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 2, "report.bin", attachmentBytes, Title, Author));

        const QpdfObjects objects(out);
        ASSERT_TRUE(objects.ok()) << objects.error();
        const auto page1 = objects.PageAnnotations(1);
        EXPECT_EQ(page1.size(), c.linksOnPage1);
        const auto page2 = objects.PageAnnotations(2);
        ASSERT_EQ(page2.size(), c.annotsOnPage2);
        if (c.annotsOnPage2 == 2) {
            EXPECT_EQ((*page2[0])["/Subtype"].text, "/Link");
        }
        const Json& annot = *page2.back();
        EXPECT_EQ(annot["/Subtype"].text, "/FileAttachment");
        ASSERT_EQ(annot["/Rect"].size(), 4u);
        const double rect[] = {1, 1, 2, 0};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(annot["/Rect"][i].number, rect[i]);
        if (c.form == AnnotsForm::Indirect) {
            const Json& annots = objects.Object(objects.PageRef(2))["/Annots"];
            EXPECT_TRUE(annots.IsString() && annots.text.size() > 2 &&
                        annots.text.compare(annots.text.size() - 2, 2, " R") == 0)
                << "the page's own indirect array keeps its reference";
        }
    }
}

// An entry of a page or of a node above it that reads as null (null, or a
// reference to a null, missing or freed object) is no entry: the page shows
// what the nodes above it hold, before and after the attach, and the page
// is given no value of its own other than the one it inherits.
TEST_F(AttachEndToEndTest, NullPageEntriesHideNothingThePageInherits)
{
    for (const klemmo::test::NullEntryCase& c : klemmo::test::NullPageEntryCases()) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("null-entry.pdf");
        const std::string out = dir.file("null-entry-out.pdf");
        klemmo::test::WriteFile(source, c.pdf);
        ASSERT_TRUE(klemmo::test::ShowsWhatPagesInherit(source, c)) << "as the source reads";
        const AttachRun r = AttachThroughApi(source, "", attachment, 1, out);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 1, "report.bin", attachmentBytes, Title, Author));
        EXPECT_TRUE(klemmo::test::ShowsWhatPagesInherit(out, c));
        if (!c.held)
            continue;
        const QpdfObjects written(out), read(source);
        ASSERT_TRUE(written.ok()) << written.error();
        const Json& root = read.Resolve(read.Resolve(read.Trailer()["/Root"])["/Pages"]);
        for (int page = 1; page <= 2; ++page) {
            const std::string own = klemmo::test::Canonical(written, written.Object(written.PageRef(page))[c.key]);
            EXPECT_TRUE(own == "null" || own == klemmo::test::Canonical(read, root[c.key])) << page << ": " << own;
        }
    }
}

// qpdf writes encrypted stream data with "endstream" straight after them.
// When the data end in 0x0A or 0x0D and the stated /Length is wrong (1, 2 or
// 5 too large, or short by one), that last byte looks like the line end in
// front of the keyword. The stream's structure decides (AES blocks, a
// complete zlib stream); where nothing tells (RC4 without Flate) the data are
// read as qpdf reads them. The sources are made so, without chance: page
// two's content is led by blanks and drawn elsewhere until qpdf's data for it
// end in the byte, under a fixed /ID and AES IV (the variants found are tried
// first). Every /Length of the file is changed.
TEST_F(AttachEndToEndTest, EncryptedStreamsWhoseLengthRunsIntoEndstream)
{
    const std::string plain = dir.file("plain.pdf");
    const std::string encrypted = dir.file("encrypted.pdf");
    for (const klemmo::test::StreamEndEncryption& method : klemmo::test::StreamEndEncryptions()) {
        for (const char last : {'\n', '\r'}) {
            std::string number;
            ASSERT_TRUE(klemmo::test::EncryptedWithPageTwoDataEndingIn(method, last, plain, encrypted, number));
            const std::string original = klemmo::test::ReadFile(encrypted);
            const QpdfObjects valid(encrypted);
            bool stored = false;
            const std::string pageTwo = valid.StreamData(number + " 0 R", stored);
            ASSERT_NE(pageTwo.find("(Page two) Tj ET"), std::string::npos) << pageTwo;
            for (const int delta : {1, 2, 5, -1}) {
                SCOPED_TRACE(std::string(method.name) + ", data ending in " + (last == '\n' ? "0x0A" : "0x0D") +
                             ", /Length " + std::to_string(delta) + (delta < 0 ? "" : " too large"));
                int changed = 0;
                const std::string text = klemmo::test::WithStreamLengthsChanged(original, delta, changed);
                ASSERT_EQ(text.size(), original.size());
                ASSERT_GE(changed, 3);
                const std::string source = dir.file("source.pdf");
                klemmo::test::WriteFile(source, text);
                const std::string out = dir.file("out.pdf");
                const AttachRun r = AttachThroughApi(source, "", attachment, 2, out);
                ASSERT_EQ(r.opened, 1);
                ASSERT_EQ(r.saved, 1);
                EXPECT_TRUE(CarriesAttachment(out, "", 2, "report.bin", attachmentBytes, Title, Author));
                const char* const words[] = {"Page one", "Page two", "Page three"};
                for (int page = 1; page <= 3; ++page)
                    EXPECT_NE(PageText(out, "", page).find(words[page - 1]), std::string::npos) << page;
                // Page two's content as written: the source's, whole. Short by
                // one, RC4 data without Flate tell nothing: the stated length
                // reads as qpdf reads it (without the last byte).
                const QpdfObjects written(out);
                ASSERT_TRUE(written.ok()) << written.error();
                // (The page may hold it in an array.)
                const Json& contents = written.Object(written.PageRef(2))["/Contents"];
                std::vector<std::string> refs{contents.text};
                if (contents.IsArray()) {
                    refs.clear();
                    for (const Json& item : contents.items)
                        refs.push_back(item.text);
                }
                std::string expected = pageTwo;
                const bool nothingTells = method.rc4 && method.compress == "n" && delta < 0;
                if (nothingTells)
                    expected = QpdfObjects(source).StreamData(number + " 0 R", stored);
                int found = 0;
                for (const std::string& ref : refs) {
                    const std::string data = written.StreamData(ref, stored);
                    if (data.find("(Page two)") == std::string::npos)
                        continue;
                    ++found;
                    EXPECT_EQ(data, expected);
                }
                EXPECT_EQ(found, 1);
                EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0) << klemmo::test::QpdfCheck(out).out;
            }
        }
    }
}

TEST_F(AttachEndToEndTest, PageOutsideTheDocumentAttachesToPageOne)
{
    const std::string source = dir.file("three.pdf");
    klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
    for (int32_t page : {99, 0, -5}) {
        SCOPED_TRACE(page);
        const std::string out = dir.file("out-" + std::to_string(page) + ".pdf");
        const AttachRun r = AttachThroughApi(source, "", attachment, page, out);
        EXPECT_EQ(r.page, 0);
        EXPECT_EQ(r.annotated, 1);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 1, "report.bin", attachmentBytes, Title, Author));
    }
}

TEST_F(AttachEndToEndTest, EmptyAndLargeAttachments)
{
    const std::string source = dir.file("three.pdf");
    klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty.txt", ""},
        {"large.bin", NoiseBytes(size_t(20) * 1024 * 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        klemmo::test::WriteFile(path, c.bytes);
        const std::string out = dir.file(std::string("out-") + c.name + ".pdf");
        const AttachRun r = AttachThroughApi(source, "", path, 3, out);
        ASSERT_EQ(r.saved, 1);
        EXPECT_EQ(r.annotated, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 3, c.name, c.bytes, Title, Author));
    }
}

// Latin-only title and author are written in PDFDocEncoding, the others in
// UTF-16: both reach the reader as typed.
TEST_F(AttachEndToEndTest, TitleAndAuthorInAnyScript)
{
    const std::string source = dir.file("three.pdf");
    klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Plain title", "J. Smith"},
        {"Caf\xc3\xa9 \xe2\x82\xac", "\xc3\x89mile"},
        {"\xe6\xb7\xbb\xe4\xbb\x98\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd"},
        {"(parentheses) and \\ backslash", ""},
    };
    int n = 0;
    for (const auto& [title, author] : texts) {
        SCOPED_TRACE(title);
        const std::string out = dir.file("out-" + std::to_string(n++) + ".pdf");
        const AttachRun r = AttachThroughApi(source, "", attachment, 2, out, title, author);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 2, "report.bin", attachmentBytes, title, author));
    }
}

// A backslash is an ordinary character of a file name on this system: the
// embedded file keeps its whole name in /F and /UF.
TEST_F(AttachEndToEndTest, AttachedFileKeepsItsWholeName)
{
    const std::string source = dir.file("three.pdf");
    klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
    for (const std::string name : {"a (b) \\c.txt", "C:\\docs\\x.txt", "end\\"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        klemmo::test::WriteFile(path, attachmentBytes);
        const std::string out = dir.file("named.pdf");
        const AttachRun r = AttachThroughApi(source, "", path, 1, out);
        ASSERT_EQ(r.saved, 1);
        EXPECT_TRUE(CarriesAttachment(out, "", 1, name, attachmentBytes, Title, Author));
        const QpdfObjects objects(out);
        ASSERT_TRUE(objects.ok()) << objects.error();
        const Json& spec = objects.Resolve((*objects.PageAnnotations(1).back())["/FS"]);
        EXPECT_EQ(QpdfText(spec["/F"]), name);
        EXPECT_EQ(QpdfText(spec["/UF"]), name);
    }
}

namespace {

// The names of the form's fields as pypdf lists them, one a line, sorted.
std::string FormFieldNames(const std::string& Pdf)
{
    return klemmo::test::Run({"/usr/bin/python3", "-c",
                              "import sys, pypdf\n"
                              "fields = pypdf.PdfReader(sys.argv[1]).get_fields() or {}\n"
                              "print(' '.join(sorted(fields)))\n",
                              Pdf})
        .out;
}

// The filtered data of stream Ref ("N G R") as qpdf reads them.
std::string StreamData(const std::string& Pdf, const std::string& Ref)
{
    const std::string object = Ref.substr(0, Ref.find(' '));
    return klemmo::test::Run({"qpdf", "--show-object=" + object, "--filtered-stream-data", Pdf}).out;
}

const std::string PagePacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Page "
    "packet</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

const std::string FormWidget =
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [20 200 120 220] /P 3 0 R >>";

}  // namespace

// What the road changes in place (the page's /Annots and /Contents arrays,
// the information dictionary, the catalog's metadata stream) when the source
// names the same object from another place as well: the change reaches the
// attachment's page and the document's own entries only, the other holder
// keeps the source's value, and nothing is left that the trailer does not
// reach. Where nothing else names the object, it is changed where it is.
TEST_F(AttachEndToEndTest, ObjectsNamedFromElsewhereKeepTheSourceValue)
{
    // Two pages (3 and 4) under node 2, which gives them the font and the
    // box; each case adds keys and objects from 8 on.
    struct Case {
        const char* name;
        std::string catalog, page1, page2, trailer;
        std::vector<std::string> objects;
        std::string text2;   // what page 2 shows
        std::function<void(const std::string& Out, const QpdfObjects& Objects)> check;
    };
    const std::string contents1 = " /Contents 6 0 R", contents2 = " /Contents 7 0 R";
    const auto resolved = [](const QpdfObjects& Objects, const Json& Value) -> const Json& {
        return Objects.Resolve(Value);
    };
    const auto catalogOf = [](const QpdfObjects& Objects) -> const Json& {
        return Objects.Resolve(Objects.Trailer()["/Root"]);
    };
    const auto pageOf = [](const QpdfObjects& Objects, int Number) -> const Json& {
        return Objects.Object(Objects.PageRef(Number));
    };
    const auto expectFormKept = [&](const std::string& Out, const QpdfObjects& Objects) {
        EXPECT_EQ(FormFieldNames(Out), "name\n");
        const Json& fields = catalogOf(Objects)["/AcroForm"]["/Fields"];
        EXPECT_EQ(fields.text, "8 0 R");
        ASSERT_EQ(resolved(Objects, fields).size(), 1u);
        EXPECT_EQ(resolved(Objects, fields)[0].text, "9 0 R");
        const auto annots = Objects.PageAnnotations(1);
        ASSERT_EQ(annots.size(), 2u);
        EXPECT_EQ((*annots[0])["/Subtype"].text, "/Widget");
    };
    const std::vector<Case> cases = {
        {"a form whose widgets are its fields", " /AcroForm << /Fields 8 0 R >>", contents1 + " /Annots 8 0 R",
         contents2, "", {Obj(8, "[9 0 R]"), Obj(9, FormWidget)}, "Page two", expectFormKept},
        {"the page reaches the form's array through another reference", " /AcroForm << /Fields 8 0 R >>",
         contents1 + " /Annots 10 0 R", contents2, "", {Obj(8, "[9 0 R]"), Obj(9, FormWidget), Obj(10, "8 0 R")},
         "Page two",
         [&](const std::string& Out, const QpdfObjects& Objects) {
             expectFormKept(Out, Objects);
             EXPECT_TRUE(Objects.Object("10 0 R").IsNull()) << "the link only the page used is gone";
         }},
        {"another object names the annotation array", " /Record 10 0 R", contents1 + " /Annots 8 0 R", contents2,
         "", {Obj(8, "[9 0 R]"), Obj(9, FormWidget), Obj(10, "<< /Annotations 8 0 R >>")}, "Page two",
         [&](const std::string&, const QpdfObjects& Objects) {
             const Json& kept = resolved(Objects, Objects.Object("10 0 R")["/Annotations"]);
             ASSERT_EQ(kept.size(), 1u);
             EXPECT_EQ(kept[0].text, "9 0 R");
             EXPECT_EQ(Objects.PageAnnotations(1).size(), 2u);
         }},
        {"an annotation array only the page names stays where it is", "", contents1 + " /Annots 8 0 R", contents2,
         "", {Obj(8, "[9 0 R]"), Obj(9, FormWidget)}, "Page two",
         [&](const std::string&, const QpdfObjects& Objects) {
             EXPECT_EQ(pageOf(Objects, 1)["/Annots"].text, "8 0 R");
             EXPECT_EQ(Objects.PageAnnotations(1).size(), 2u);
         }},
        {"two pages name one content array", "", " /Contents 8 0 R", " /Contents 8 0 R", "",
         {Obj(8, "[6 0 R 7 0 R]")}, "Page two",
         [&](const std::string&, const QpdfObjects& Objects) {
             const Json& other = pageOf(Objects, 2)["/Contents"];
             EXPECT_EQ(other.text, "8 0 R");
             ASSERT_EQ(resolved(Objects, other).size(), 2u) << "the other page gets no stream of this one";
             const Json& own = resolved(Objects, pageOf(Objects, 1)["/Contents"]);
             ASSERT_EQ(own.size(), 3u);
             EXPECT_EQ(own[0].text, "6 0 R");
             EXPECT_EQ(own[1].text, "7 0 R");
         }},
        {"another object names the information dictionary", " /Record 8 0 R", contents1, contents2, " /Info 8 0 R",
         {Obj(8, "<< /Title (Source title) /Author (Ada) >>")}, "Page two",
         [&](const std::string& Out, const QpdfObjects& Objects) {
             const Json& kept = resolved(Objects, catalogOf(Objects)["/Record"]);
             EXPECT_EQ(kept.size(), 2u) << "no date or producer of this save";
             EXPECT_EQ(QpdfText(kept["/Title"]), "Source title");
             const Json& info = resolved(Objects, Objects.Trailer()["/Info"]);
             EXPECT_NE(Objects.Trailer()["/Info"].text, "8 0 R");
             EXPECT_EQ(QpdfText(info["/Author"]), "Ada");
             EXPECT_TRUE(info.Has("/ModDate"));
             EXPECT_NE(klemmo::test::PdfInfo(Out).out.find("Source title"), std::string::npos);
         }},
        {"an information dictionary only the trailer names stays where it is", "", contents1, contents2,
         " /Info 8 0 R", {Obj(8, "<< /Title (Source title) >>")}, "Page two",
         [&](const std::string&, const QpdfObjects& Objects) {
             EXPECT_EQ(Objects.Trailer()["/Info"].text, "8 0 R");
             EXPECT_TRUE(Objects.Object("8 0 R").Has("/ModDate"));
         }},
        // An update rewrote object 8 as generation 1; "8 0 R" names the
        // generation that is gone, which reads as null and holds nothing.
        {"a reference of the generation an update replaced", "", " /Contents 8 1 R", contents2, " /Gone 8 0 R",
         {"8 1 obj\n[6 0 R]\nendobj\n"}, "Page two",
         [&](const std::string& Out, const QpdfObjects& Objects) {
             EXPECT_EQ(pageOf(Objects, 1)["/Contents"].text, "8 1 R") << "the array is the page's own";
             ASSERT_EQ(resolved(Objects, pageOf(Objects, 1)["/Contents"]).size(), 2u);
             // qpdf reads the entry as the null it is and drops it; the
             // text keeps it as the source had it.
             EXPECT_NE(klemmo::test::ReadFile(Out).find("/Gone 8 0 R"), std::string::npos);
         }},
        {"a page names the catalog's metadata stream", " /Metadata 8 0 R", contents1 + " /Metadata 8 0 R",
         contents2, "", {StreamObj(8, " /Type /Metadata /Subtype /XML", PagePacket)}, "Page two",
         [&](const std::string& Out, const QpdfObjects& Objects) {
             EXPECT_EQ(pageOf(Objects, 1)["/Metadata"].text, "8 0 R");
             EXPECT_EQ(StreamData(Out, "8 0 R"), PagePacket);
             const std::string document = catalogOf(Objects)["/Metadata"].text;
             ASSERT_NE(document, "8 0 R");
             const std::string packet = StreamData(Out, document);
             EXPECT_NE(packet.find("ModifyDate"), std::string::npos) << packet;
             EXPECT_NE(packet.find("Page packet"), std::string::npos)
                 << "the document's packet goes on from the source's";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "%PDF-1.4\n";
        text += Obj(1, "<< /Type /Catalog /Pages 2 0 R" + c.catalog + " >>");
        text += Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] "
                       "/Resources << /Font << /F1 5 0 R >> >> >>");
        text += Obj(3, "<< /Type /Page /Parent 2 0 R" + c.page1 + " >>");
        text += Obj(4, "<< /Type /Page /Parent 2 0 R" + c.page2 + " >>");
        text += Obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        text += StreamObj(6, "", "BT /F1 24 Tf 20 150 Td (Page one) Tj ET");
        text += StreamObj(7, "", "BT /F1 24 Tf 20 100 Td (Page two) Tj ET");
        for (const std::string& o : c.objects)
            text += o;
        text += "{xref}trailer\n<< /Size {size} /Root 1 0 R" + c.trailer + " >>\nstartxref\n{startxref}\n%%EOF\n";
        const std::string source = dir.file("source.pdf");
        klemmo::test::WriteFile(source, klemmo::test::FixupPdf(text));
        const std::string out = dir.file("out.pdf");
        const AttachRun r = AttachThroughApi(source, "", attachment, 1, out);
        ASSERT_EQ(r.annotated, 1);
        ASSERT_EQ(r.saved, 1);

        EXPECT_TRUE(CarriesAttachment(out, "", 1, "report.bin", attachmentBytes, Title, Author));
        EXPECT_EQ(klemmo::test::PdfInfoPages(out), 2);
        EXPECT_NE(PageText(out, "", 1).find("Page one"), std::string::npos);
        EXPECT_NE(PageText(out, "", 2).find(c.text2), std::string::npos);
        const QpdfObjects objects(out);
        ASSERT_TRUE(objects.ok()) << objects.error();
        // Nothing unreachable that the source did not have (qpdf lists a
        // reference to a generation that is gone as a null object of its own).
        EXPECT_EQ(objects.Unreachable(), QpdfObjects(source).Unreachable());
        c.check(out, objects);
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
TEST_F(AttachEndToEndTest, NumbersInEverySpellingKeepTheirValues)
{
    KeepsWhatEachSourceShows(klemmo::test::NumberSpellingCases());
}

// A damaged file with a word no parser knows inside an array of a page, an
// annotation, an outline item, the catalog or the trailer: readers step
// over the word, and so does this road, which repairs damage: it keeps
// everything after the word.
TEST_F(AttachEndToEndTest, AWordNobodyKnowsCostsOnlyItself)
{
    KeepsWhatEachSourceShows(klemmo::test::StrayWordCases());
}

// Each of the six white-space characters as the only separator between
// tokens gives the same document as the plain file.
TEST_F(AttachEndToEndTest, EveryWhiteSpaceCharacterSeparatesTokens)
{
    KeepsWhatEachSourceShows(klemmo::test::WhiteSpaceCases());
}
