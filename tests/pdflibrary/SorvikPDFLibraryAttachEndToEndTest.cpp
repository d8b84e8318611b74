// Attaching a file end to end through the API object, exactly as the tool
// drives it: OpenFile, EmbedFileFromDisk, GoToPage, AddAttachmentAnnotation
// (title, 1, 1, 1, 1, author, 2, 100) and SaveAs. Every written document is
// judged by readers we did not write: qpdf --check, qpdf --json, pdfdetach,
// pdfinfo, pdftotext.
#include <gtest/gtest.h>

#include <filesystem>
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

using namespace pdflib;
using klemmo::test::AnnotsForm;
using klemmo::test::CarriesAttachment;
using klemmo::test::Json;
using klemmo::test::QpdfObjects;
using klemmo::test::TempDir;

namespace {

std::u16string W(const std::string& Utf8) { return rtl::Utf8ToWide(Utf8); }

// Title and author in three scripts: they must arrive as typed.
const std::string Title = "Quarterly \xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82 \xe6\xa0\x87\xe9\xa2\x98";
const std::string Author = "\xd0\x90\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80 M\xc3\xbcller";

struct AttachRun {
    int32_t opened = 0, handle = 0, page = 0, annotated = 0, saved = 0;
};

AttachRun AttachThroughApi(const std::string& Source, const std::string& Password, const std::string& Attachment,
                           int32_t Page, const std::string& Out, const std::string& TitleText = Title,
                           const std::string& AuthorText = Author)
{
    AttachRun r;
    TSorvikPDFLibrary1111 pdf;
    r.opened = pdf.OpenFile(W(Source), W(Password));
    if (r.opened != 1)
        return r;
    r.handle = pdf.EmbedFileFromDisk(W(Attachment), u"text/example");
    r.page = pdf.GoToPage(Page);
    r.annotated = pdf.AddAttachmentAnnotation(r.handle, W(TitleText), 1, 1, 1, 1, W(AuthorText), 2, 100);
    r.saved = pdf.SaveAs(W(Out));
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

// A page number outside the document leaves page 1 selected, and the
// attachment goes there.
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
