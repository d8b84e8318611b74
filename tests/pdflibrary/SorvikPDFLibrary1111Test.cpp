// The API object: handles, the last-error code, the blank document, opening,
// fonts, coordinates, and the answers of the calls the attachment tool makes
// when something is missing or wrong.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryPageTree.h"
#include "pdflibrary/SorvikPDFLibraryPainter.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

using namespace pdflib;
using klemmo::test::TempDir;

namespace {

std::u16string W(const std::string& Utf8) { return rtl::Utf8ToWide(Utf8); }

std::vector<std::string> KeysOf(const TPDFDictionary* Dict)
{
    std::vector<std::string> keys;
    for (int32_t i = 0; i < Dict->Count(); ++i)
        keys.push_back(Dict->GetEntry(i).Key->GetValue());
    return keys;
}

class VelqoPDFTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xml::InitializeXml();
        InitializeSorvikPDFLibraryFontConst();
        InitializeSorvikPDFLibraryExtra();
    }

    void SetUp() override
    {
        source = dir.file("three.pdf");
        klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
        encrypted = dir.file("locked.pdf");
        ASSERT_TRUE(klemmo::test::QpdfMake(source, encrypted, {"--encrypt", "user", "owner", "256", "--"}));
        attachment = dir.file("note.txt");
        klemmo::test::WriteFile(attachment, "a note");
    }

    int32_t SelectedPage(int32_t DocumentHandle)
    {
        return pdf.DocumentFromHandle(DocumentHandle)->GetPageTree()->GetCurrentPageNumber();
    }

    TempDir dir;
    std::string source, encrypted, attachment;
    TSorvikPDFLibrary1111 pdf;
};

}  // namespace

TEST_F(VelqoPDFTest, NewObjectHoldsTheBlankDocumentUnderTheFirstHandle)
{
    TPDFDocument* blank = pdf.DocumentFromHandle(0x58000000);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(pdf.HandleOfObject(blank), 0x58000000);
    EXPECT_EQ(pdf.CountPages(), 1);
    EXPECT_EQ(blank->GetPageTree()->GetCurrentPageNumber(), 1);
    EXPECT_EQ(pdf.TakeLastError(), 0);

    TPDFDictionary* info = blank->GetInfoDict();
    EXPECT_EQ(KeysOf(info), (std::vector<std::string>{"Producer", "Creator", "CreationDate", "ModDate"}));
    auto* producer = dynamic_cast<TPDFString*>(info->GetValue("Producer"));
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(producer->GetValue().rfind("Sorvik Velqo PDF Library 11.11 (", 0), 0u) << producer->GetValue();
    EXPECT_EQ(producer->GetValue().back(), ')');
    EXPECT_EQ(dynamic_cast<TPDFString*>(info->GetValue("Creator"))->GetValue(), producer->GetValue());
    ASSERT_NE(blank->GetXMP(), nullptr);

    // The blank document can be saved as it is.
    const std::string out = dir.file("blank.pdf");
    ASSERT_EQ(pdf.SaveAs(W(out)), 1);
    EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0);
    EXPECT_EQ(klemmo::test::PdfInfoPages(out), 1);
}

TEST_F(VelqoPDFTest, HandleRules)
{
    // Only handles with the base bits and a registered position name objects.
    for (int32_t handle : {0, 1, 0x58000001, 0x50000000, 0x18000000, 0x7FFFFFFF, -1})
        EXPECT_EQ(pdf.ObjectFromHandle(handle), nullptr) << std::hex << handle;
    EXPECT_EQ(pdf.HandleOfObject(nullptr), 0);

    TPDFDocument* blank = pdf.DocumentFromHandle(0x58000000);
    EXPECT_EQ(pdf.HandleOfObject(blank), pdf.HandleOfObject(blank));
    EXPECT_EQ(pdf.FontFromHandle(0x58000000), nullptr);   // a document is no font

    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    ASSERT_NE(pdf.DocumentFromHandle(0x58000001), nullptr);
    EXPECT_NE(pdf.DocumentFromHandle(0x58000001), blank);
    EXPECT_EQ(pdf.CountPages(), 3);
    EXPECT_EQ(SelectedPage(0x58000001), 1);
    EXPECT_EQ(pdf.DocumentFromHandle(0x58000001)->GetFileName(), W(source));

    // Switching back and forth between the documents.
    EXPECT_EQ(pdf.MakeDocumentCurrent(0x58000000), 1);
    EXPECT_EQ(pdf.CountPages(), 1);
    EXPECT_EQ(pdf.MakeDocumentCurrent(0x58000001), 1);
    EXPECT_EQ(pdf.CountPages(), 3);
    EXPECT_EQ(pdf.MakeDocumentCurrent(0), 0);
    EXPECT_EQ(pdf.MakeDocumentCurrent(0x58000000 + 77), 0);
    EXPECT_EQ(pdf.CountPages(), 3);
}

TEST_F(VelqoPDFTest, LastErrorOfOpening)
{
    std::filesystem::create_directories(dir.path() / "folder");
    klemmo::test::WriteFile(dir.file("text.pdf"), "this is no PDF document\n");
    klemmo::test::WriteFile(dir.file("empty.pdf"), "");
    struct Case {
        std::string path, password;
        int32_t result, error;
    };
    const std::vector<Case> cases = {
        {dir.file("missing.pdf"), "", 0, 401},
        {dir.file("folder"), "", 0, 401},
        {dir.file("text.pdf"), "", 0, 401},
        {dir.file("empty.pdf"), "", 0, 401},
        {encrypted, "", 0, 404},
        {encrypted, "wrong", 0, 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdf.OpenFile(W(c.path), W(c.password)), c.result) << c.path;
        EXPECT_EQ(pdf.TakeLastError(), c.error) << c.path;
        EXPECT_EQ(pdf.TakeLastError(), 0) << "read and cleared in one call";
        // A failed open leaves the blank document current.
        EXPECT_EQ(pdf.CountPages(), 1) << c.path;
        EXPECT_EQ(pdf.DocumentFromHandle(0x58000001), nullptr) << c.path;
    }
    for (const char* password : {"user", "owner"}) {
        EXPECT_EQ(pdf.OpenFile(W(encrypted), W(password)), 1) << password;
        EXPECT_EQ(pdf.TakeLastError(), 0);
        EXPECT_EQ(pdf.CountPages(), 3);
    }
}

TEST_F(VelqoPDFTest, WrongPasswordKeepsThePreviousDocumentAndPage)
{
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    ASSERT_EQ(pdf.GoToPage(3), 1);
    EXPECT_EQ(pdf.OpenFile(W(encrypted), u"wrong"), 0);
    EXPECT_EQ(pdf.TakeLastError(), 404);
    EXPECT_EQ(pdf.CountPages(), 3);
    EXPECT_EQ(SelectedPage(0x58000001), 3);
    EXPECT_EQ(pdf.DocumentFromHandle(0x58000002), nullptr);
}

// A file that exists but cannot be opened: result 0, and no error code.
TEST_F(VelqoPDFTest, UnreadableFileAnswersZeroWithoutError)
{
    std::vector<std::string> unopenable;
    // A socket is there for every lookup, but open() refuses it, even for
    // the superuser.
    const std::string socketPath = dir.file("socket.pdf");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    unopenable.push_back(socketPath);
    // A file without read rights (the superuser reads it all the same).
    if (geteuid() != 0) {
        const std::string locked = dir.file("no-rights.pdf");
        klemmo::test::WriteFile(locked, klemmo::test::ThreePagePdf());
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        unopenable.push_back(locked);
    }
    for (const std::string& path : unopenable) {
        EXPECT_EQ(pdf.OpenFile(W(path), u""), 0) << path;
        EXPECT_EQ(pdf.TakeLastError(), 0) << path;
        EXPECT_EQ(pdf.CountPages(), 1) << path;
        EXPECT_EQ(pdf.DocumentFromHandle(0x58000001), nullptr) << path;
    }
    close(fd);
}

TEST_F(VelqoPDFTest, GoToPageOutsideTheDocumentKeepsTheSelection)
{
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    EXPECT_EQ(pdf.GoToPage(2), 1);
    EXPECT_EQ(SelectedPage(0x58000001), 2);
    for (int32_t page : {0, -1, 4, 99}) {
        EXPECT_EQ(pdf.GoToPage(page), 0) << page;
        EXPECT_EQ(SelectedPage(0x58000001), 2) << page;
    }
}

TEST_F(VelqoPDFTest, EmbedAndAnnotateRefuseWhatIsMissingOrForeign)
{
    // A missing attachment: 0, and the last error is not touched.
    EXPECT_EQ(pdf.OpenFile(W(dir.file("missing.pdf")), u""), 0);
    EXPECT_EQ(pdf.EmbedFileFromDisk(W(dir.file("missing.txt")), u"text/example"), 0);
    EXPECT_EQ(pdf.EmbedFileFromDisk(W(dir.path().string()), u"text/example"), 0);
    EXPECT_EQ(pdf.TakeLastError(), 401);

    const int32_t blankFile = pdf.EmbedFileFromDisk(W(attachment), u"text/example");
    ASSERT_NE(blankFile, 0);
    EXPECT_NE(dynamic_cast<TPDFIndRef*>(pdf.ObjectFromHandle(blankFile)), nullptr);
    EXPECT_NE(pdf.EmbedFileFromDisk(W(attachment), u"text/example"), blankFile);

    // Handles that name no file specification reference.
    for (int32_t handle : {0, 0x58000000, 0x58000000 + 999})
        EXPECT_EQ(pdf.AddAttachmentAnnotation(handle, u"T", 1, 1, 1, 1, u"A", 2, 100), 0) << std::hex << handle;
    const int32_t font = pdf.AddBase14Font(0);
    ASSERT_NE(font, 0);
    EXPECT_EQ(pdf.AddAttachmentAnnotation(font, u"T", 1, 1, 1, 1, u"A", 2, 100), 0);

    // A reference made for the blank document names nothing in the opened
    // one: it is refused rather than written as a reference to an unrelated
    // object.
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    EXPECT_EQ(pdf.AddAttachmentAnnotation(blankFile, u"T", 1, 1, 1, 1, u"A", 2, 100), 0);
    const int32_t own = pdf.EmbedFileFromDisk(W(attachment), u"text/example");
    EXPECT_EQ(pdf.AddAttachmentAnnotation(own, u"T", 1, 1, 1, 1, u"A", 2, 100), 1);
}

// A document in which no page can be selected takes no annotation, and the
// caller hears so: the embedded file would otherwise be reported attached
// while nothing in the document shows it.
TEST_F(VelqoPDFTest, AnnotationWithoutASelectablePageAnswersZero)
{
    const std::string broken = dir.file("no-pages.pdf");
    klemmo::test::WriteFile(broken, klemmo::test::FixupPdf("%PDF-1.4\n"
                                                           "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                                           "2 0 obj\n<< /Type /Pages /Kids 7 /Count 1 >>\nendobj\n"
                                                           "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\n"
                                                           "startxref\n{startxref}\n%%EOF\n"));
    ASSERT_EQ(pdf.OpenFile(W(broken), u""), 1);
    const int32_t handle = pdf.EmbedFileFromDisk(W(attachment), u"text/example");
    ASSERT_NE(handle, 0);
    EXPECT_EQ(pdf.GoToPage(1), 0);
    EXPECT_EQ(pdf.AddAttachmentAnnotation(handle, u"T", 1, 1, 1, 1, u"A", 2, 100), 0);
}

TEST_F(VelqoPDFTest, FontNumbersOutsideTheStandardFontsAreRefused)
{
    for (int32_t index : {-1, 14, 1000, INT32_MIN})
        EXPECT_EQ(pdf.AddBase14Font(index), 0) << index;
    EXPECT_EQ(pdf.CurrentFontHandle(), 0);
    EXPECT_EQ(pdf.DocumentFromHandle(0x58000000)->FontCount(), 0);

    const int32_t courier = pdf.AddBase14Font(0);
    ASSERT_NE(courier, 0);
    EXPECT_EQ(pdf.CurrentFontHandle(), courier);
    EXPECT_EQ(pdf.FontFromHandle(courier)->GetBaseFontName(), "Courier");
    EXPECT_DOUBLE_EQ(pdf.CurrentTextSize(), 12);
    // The font sits in the selected page's resources under its name.
    TPDFDocument* blank = pdf.DocumentFromHandle(0x58000000);
    auto* fonts = dynamic_cast<TPDFDictionary*>(blank->GetPageTree()->GetPageResources()->GetValue("Font", true));
    ASSERT_NE(fonts, nullptr);
    EXPECT_NE(fonts->GetValue(pdf.FontFromHandle(courier)->GetResourceName()), nullptr);

    EXPECT_EQ(pdf.ApplyTextSize(9.5), 1);
    EXPECT_DOUBLE_EQ(pdf.CurrentTextSize(), 9.5);
    EXPECT_EQ(pdf.ApplyTextSize(0), 1);
    EXPECT_DOUBLE_EQ(pdf.CurrentTextSize(), 1);

    // A font of another document cannot become current here.
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    EXPECT_EQ(pdf.CurrentFontHandle(), 0);
    EXPECT_EQ(pdf.MakeFontCurrent(courier), 0);
    EXPECT_EQ(pdf.MakeFontCurrent(0x58000000), 0);
    EXPECT_EQ(pdf.CurrentFontHandle(), 0);

    // Text needs a font: Helvetica is added when there is none.
    pdf.EnsureCurrentFont();
    ASSERT_NE(pdf.CurrentFontHandle(), 0);
    EXPECT_EQ(pdf.FontFromHandle(pdf.CurrentFontHandle())->GetBaseFontName(), "Helvetica");
    EXPECT_EQ(pdf.MakeDocumentCurrent(0x58000000), 1);
    EXPECT_EQ(pdf.CurrentFontHandle(), courier);   // a document's first font comes back with it
}

// Selecting another page enters the current font into that page's
// resources again; the painter of the new page starts at the font's size 12.
TEST_F(VelqoPDFTest, GoToPageEntersTheCurrentFontIntoTheNewPage)
{
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    ASSERT_EQ(pdf.ApplyTextSize(20), 1);
    const std::string name = pdf.FontFromHandle(pdf.CurrentFontHandle())->GetResourceName();
    ASSERT_EQ(pdf.GoToPage(3), 1);
    EXPECT_DOUBLE_EQ(pdf.CurrentTextSize(), 12);
    auto* fonts = dynamic_cast<TPDFDictionary*>(
        pdf.DocumentFromHandle(0x58000001)->GetPageTree()->GetPageResources()->GetValue("Font", true));
    ASSERT_NE(fonts, nullptr);
    EXPECT_NE(fonts->GetValue(name), nullptr);
    EXPECT_NE(fonts->GetValue("F1"), nullptr) << "the inherited font stays reachable";
}

TEST_F(VelqoPDFTest, CoordinatesWithTheDefaultUnitsAreUnchanged)
{
    for (double x : {0.0, 1.0, -3.5, 612.0}) {
        EXPECT_DOUBLE_EQ(pdf.ToPdfLength(x), x);
        EXPECT_DOUBLE_EQ(pdf.ToPdfX(x), x);
        EXPECT_DOUBLE_EQ(pdf.ToPdfY(x), x);
    }
}

TEST_F(VelqoPDFTest, SaveAsReportsFailureAndResetsTheLastError)
{
    EXPECT_EQ(pdf.OpenFile(W(dir.file("missing.pdf")), u""), 0);
    EXPECT_EQ(pdf.SaveAs(W(dir.file("no/such/folder/out.pdf"))), 0);
    EXPECT_EQ(pdf.TakeLastError(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no/such/folder/out.pdf")));
}

// The API object keeps every document it opened and every handle it gave
// out: one file specification can serve annotations on two pages, a
// document can be saved twice, and a document made current again later
// still takes its own handles while refusing the newer document's.
TEST_F(VelqoPDFTest, HandlesStayUsableAcrossPagesSavesAndDocuments)
{
    ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
    const int32_t first = 0x58000001;
    const int32_t spec = pdf.EmbedFileFromDisk(W(attachment), u"text/example");
    ASSERT_NE(spec, 0);
    ASSERT_EQ(pdf.GoToPage(1), 1);
    ASSERT_EQ(pdf.AddAttachmentAnnotation(spec, u"One", 1, 1, 1, 1, u"A", 2, 100), 1);
    ASSERT_EQ(pdf.GoToPage(3), 1);
    ASSERT_EQ(pdf.AddAttachmentAnnotation(spec, u"Three", 1, 1, 1, 1, u"A", 2, 100), 1);
    const std::string once = dir.file("once.pdf"), twice = dir.file("twice.pdf");
    ASSERT_EQ(pdf.SaveAs(W(once)), 1);
    ASSERT_EQ(pdf.SaveAs(W(twice)), 1);

    // A second document becomes current; the first one's file specification
    // is refused there.
    const std::string other = dir.file("other.pdf");
    klemmo::test::WriteFile(other, klemmo::test::ThreePagePdf());
    ASSERT_EQ(pdf.OpenFile(W(other), u""), 1);
    EXPECT_EQ(pdf.AddAttachmentAnnotation(spec, u"X", 1, 1, 1, 1, u"A", 2, 100), 0);

    // Back to the first document: its page selection and handle still hold.
    ASSERT_EQ(pdf.MakeDocumentCurrent(first), 1);
    EXPECT_EQ(SelectedPage(first), 3);
    ASSERT_EQ(pdf.GoToPage(2), 1);
    ASSERT_EQ(pdf.AddAttachmentAnnotation(spec, u"Two", 1, 1, 1, 1, u"A", 2, 100), 1);
    const std::string thrice = dir.file("thrice.pdf");
    ASSERT_EQ(pdf.SaveAs(W(thrice)), 1);

    struct Expected {
        std::string path;
        std::vector<size_t> annotationsPerPage;
    };
    for (const Expected& e : {Expected{once, {1, 0, 1}}, Expected{twice, {1, 0, 1}}, Expected{thrice, {1, 1, 1}}}) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(klemmo::test::QpdfCheck(e.path).exitCode, 0) << klemmo::test::QpdfCheck(e.path).out;
        const klemmo::test::QpdfObjects objects(e.path);
        ASSERT_TRUE(objects.ok()) << objects.error();
        std::string fileSpec;
        for (int page = 1; page <= 3; ++page) {
            size_t attachments = 0;
            for (const klemmo::test::Json* annot : objects.PageAnnotations(page)) {
                if ((*annot)["/Subtype"].text != "/FileAttachment")
                    continue;
                ++attachments;
                // Every annotation names the one file specification.
                if (fileSpec.empty())
                    fileSpec = (*annot)["/FS"].text;
                EXPECT_EQ((*annot)["/FS"].text, fileSpec);
            }
            EXPECT_EQ(attachments, e.annotationsPerPage[page - 1]) << "page " << page;
        }
        // pdfdetach lists the file once per annotation that carries it.
        size_t total = 0;
        for (size_t n : e.annotationsPerPage)
            total += n;
        const auto list = klemmo::test::PdfDetachList(e.path);
        EXPECT_EQ(list.out.rfind(std::to_string(total) + " embedded files\n1: note.txt\n", 0), 0u) << list.out;
    }
}

// Saving stamps /ModDate with the time of the save, unless the document is
// told to keep its modification date.
TEST_F(VelqoPDFTest, SaveAsStampsTheModificationDateUnlessKept)
{
    const std::u16string old = u"D:20000101000000Z";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "stamped");
        TPDFDocument* blank = pdf.DocumentFromHandle(0x58000000);
        blank->SetInfoEntry("ModDate", old);
        blank->SetKeepModificationDate(keep);
        const std::string out = dir.file(keep ? "kept.pdf" : "stamped.pdf");
        const std::string before = NowToPDFDate();
        ASSERT_EQ(pdf.SaveAs(W(out)), 1);
        const std::string after = NowToPDFDate();

        const klemmo::test::QpdfObjects objects(out);
        ASSERT_TRUE(objects.ok()) << objects.error();
        const klemmo::test::Json& info = objects.Resolve(objects.Trailer()["/Info"]);
        const std::string written = klemmo::test::QpdfText(info["/ModDate"]);
        if (keep) {
            EXPECT_EQ(written, "D:20000101000000Z");
        } else {
            // The 14 digits of the local time lie between the two readings.
            ASSERT_GE(written.size(), 16u) << written;
            EXPECT_GE(written.substr(2, 14), before.substr(2, 14)) << written;
            EXPECT_LE(written.substr(2, 14), after.substr(2, 14)) << written;
        }
        // The creation date is never touched by saving.
        EXPECT_EQ(klemmo::test::QpdfText(info["/CreationDate"]).rfind("D:2", 0), 0u);
    }
}
