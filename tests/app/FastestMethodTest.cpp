// The "Fastest" method: the window's document component with its stored
// values, and whole requests through it on documents qpdf makes, judged by
// qpdf, pdfdetach and pdfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/PDFAttUnit.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "support/AttachFixtures.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::TempDir;
using ui::TDialogKind;
using ui::TMsgIcon;
using Texts = std::vector<std::u16string>;

std::u16string W(const std::string& s) { return rtl::Utf8ToWide(s); }

class FastestMethodTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOldDialogs = ui::Application()->GetDialogs();
        ui::Application()->SetDialogs(&dialogs);
        source = dir.file("three.pdf");
        klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
        attachment = dir.file("report.bin");
        bytes = std::string("report\0\xff\r\n", 11) + std::string(5000, 'x');
        klemmo::test::WriteFile(attachment, bytes);
        // The "Reliable" engine is not needed on this road.
        form = std::make_unique<app::TForm1>(dialogs, app::TAttachEngineFactory{});
    }
    void TearDown() override {
        form.reset();
        ui::Application()->SetDialogs(FOldDialogs);
    }

    // One request with the method "Fastest"; std::nullopt cancels the save dialog.
    void Request(const std::string& src, const std::u16string& page, const std::optional<std::string>& save,
                 const std::string& attach = std::string()) {
        form->Edit1->SetText(W(src));
        form->Edit2->SetText(W(attach.empty() ? attachment : attach));
        form->Edit3->SetText(page);
        form->Edit4->SetText(W(title));
        form->Edit5->SetText(W(author));
        form->cmb->SetItemIndex(1);
        dialogs.ClearCalls();
        if (save) dialogs.AnswerSave(W(*save));
        else dialogs.AnswerSave(std::nullopt);
        form->Button1->Click();
    }
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                 std::filesystem::directory_iterator()));
    }

    TempDir dir;
    std::string source, attachment, bytes;
    const std::string title = "\xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82 \xe6\xa0\x87\xe9\xa2\x98";
    const std::string author = "\xd0\x90\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80";
    ui::ScriptedDialogs dialogs;
    std::unique_ptr<app::TForm1> form;

private:
    ui::Dialogs* FOldDialogs = nullptr;
};

// The component as the window stores it. ShowSetupDialog False above all: a
// settings dialog before every save would be a window the tool never shows.
TEST_F(FastestMethodTest, ComponentHasTheStoredValues) {
    kx::TkxPDFDocument* pdoc = form->PDOC;
    ASSERT_NE(pdoc, nullptr);
    EXPECT_EQ(pdoc->Owner(), form.get());
    EXPECT_FALSE(pdoc->GetOpenAfterSave());
    EXPECT_EQ(pdoc->GetMergeOptions(), (kx::TkxMergeOptions{kx::moIncludeOutlines, kx::moIncludeFormFields}));
    EXPECT_EQ(pdoc->GetPDFVersion(), kx::pvPDF14);
    EXPECT_EQ(pdoc->GetPageMode(), kx::pmNone);
    EXPECT_EQ(pdoc->GetPageLayout(), kx::plNone);
    EXPECT_FALSE(pdoc->GetShowSetupDialog());
    EXPECT_EQ(pdoc->GetEncryption()->GetLevel(), kx::el40bit);
    EXPECT_FALSE(pdoc->GetEMailAfterSave());
    EXPECT_FALSE(pdoc->GetCustomRenderText());
    EXPECT_FALSE(pdoc->OnPassword);
}

// Plain, object-stream and RC4-encrypted sources (the last with an empty
// user password, so the component opens it without asking): the attachment
// lands on the page asked for, nothing is shown, and the output keeps its
// three pages (and its encryption).
TEST_F(FastestMethodTest, AttachesThroughTheComponentAndShowsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> qpdfArgs;   // empty: the source as written
        bool encrypted;
    };
    const Case cases[] = {
        {"plain", {}, false},
        {"object streams", {"--object-streams=generate"}, false},
        {"rc4 empty user password",
         {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = source;
        if (!c.qpdfArgs.empty()) {
            src = dir.file(std::string(c.name) + ".pdf");
            ASSERT_TRUE(klemmo::test::QpdfMake(source, src, c.qpdfArgs));
        }
        const std::string out = dir.file(std::string(c.name) + " out.pdf");
        Request(src, u" 2 ", out);

        EXPECT_TRUE(dialogs.Messages(TMsgIcon::None).empty());
        EXPECT_TRUE(dialogs.Messages(TMsgIcon::Error).empty());
        EXPECT_EQ(dialogs.CallsOf(TDialogKind::SaveDialog).size(), 1u);
        EXPECT_TRUE(dialogs.CallsOf(TDialogKind::ModalForm).empty());
        EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(out, "", 2, "report.bin", bytes, title, author));
        EXPECT_EQ(klemmo::test::PdfInfoPages(out), 3);
        const std::string encryption = klemmo::test::QpdfShowEncryption(out).out;
        EXPECT_EQ(encryption.find("File is not encrypted") == std::string::npos, c.encrypted) << encryption;
    }
}

// Failures are the component's exceptions, shown by the default handler;
// none of them reaches the save dialog or writes a file.
TEST_F(FastestMethodTest, FailuresShowTheirMessageAndWriteNothing) {
    const std::string locked = dir.file("locked.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(source, locked,
                                       {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}));
    const std::string notPdf = dir.file("letter.pdf");
    klemmo::test::WriteFile(notPdf, "Dear reader,\nthis is no PDF document.\n");
    struct Case {
        const char* name;
        std::string src;
        std::u16string page;
        std::u16string message;   // empty: any one message
        std::string attach;       // empty: the usual attachment
    };
    const Case cases[] = {
        {"page outside the document", source, u"99", u"Invalid page number (99)", ""},
        {"page zero", source, u"0", u"Invalid page number (0)", ""},
        {"page below zero", source, u"-1", u"Invalid page number (-1)", ""},
        {"page after the last", source, u"4", u"Invalid page number (4)", ""},
        {"largest page number", source, u"2147483647", u"Invalid page number (2147483647)", ""},
        {"page no number", source, u"abc", u"'abc' is not a valid integer value", ""},
        {"user password needed", locked, u"1", W(kx::SInvalidPassword), ""},
        {"no PDF", notPdf, u"1", u"", ""},
        // Size 0 but bytes to give: refused, not attached as an empty file.
        {"kernel pseudo file", source, u"1", u"/proc/self/status File Not Found", "/proc/self/status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = FilesInDir();
        Request(c.src, c.page, dir.file("out.pdf"), c.attach);
        const Texts errors = dialogs.Messages(TMsgIcon::Error);
        ASSERT_EQ(errors.size(), 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(errors[0], c.message);
        }
        EXPECT_TRUE(dialogs.Messages(TMsgIcon::None).empty());
        EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
        EXPECT_EQ(FilesInDir(), before);
    }
}

TEST_F(FastestMethodTest, CancelledSaveWritesAndShowsNothing) {
    const size_t before = FilesInDir();
    Request(source, u"1", std::nullopt);
    EXPECT_EQ(dialogs.CallsOf(TDialogKind::SaveDialog).size(), 1u);
    EXPECT_EQ(dialogs.Calls().size(), 1u);   // the save dialog and nothing else
    EXPECT_EQ(FilesInDir(), before);
}

// The file the user picked is the one read, and the name confirmed in the
// save dialog is the one written: "report" beside "report.pdf" reads
// "report"; "out.txt" writes "out.txt" (replacing it), never "out.txt.pdf".
TEST_F(FastestMethodTest, PickedSourceIsReadAndConfirmedNameIsWritten) {
    const std::string report = dir.file("report"), neighbour = dir.file("report.pdf");
    std::filesystem::copy_file(source, report);
    // Not a PDF: reading it instead would end the request with an error.
    klemmo::test::WriteFile(neighbour, "the neighbour, no PDF");
    for (const char* name : {"out.txt", "report.v2"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name);
        klemmo::test::WriteFile(out, "an older file of that name");
        Request(report, u"3", out);
        EXPECT_TRUE(dialogs.Messages(TMsgIcon::Error).empty());
        EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(out, "", 3, "report.bin", bytes, title, author));
        EXPECT_FALSE(std::filesystem::exists(out + ".pdf"));
    }
    EXPECT_EQ(klemmo::test::ReadFile(neighbour), "the neighbour, no PDF");
}

// The component keeps the document it loaded only until the next request,
// which starts from the new source: one attachment per output.
TEST_F(FastestMethodTest, EachRequestStartsFromItsSource) {
    const std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
    Request(source, u"1", first);
    Request(source, u"3", second);
    EXPECT_TRUE(dialogs.Messages(TMsgIcon::Error).empty());
    EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(first, "", 1, "report.bin", bytes, title, author));
    EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(second, "", 3, "report.bin", bytes, title, author));
}

}  // namespace
