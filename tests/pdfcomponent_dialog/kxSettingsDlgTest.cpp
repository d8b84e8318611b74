// The settings dialog driven through scripted dialogs: what it shows of a
// loaded document, what OK writes (judged on the saved file by qpdf), that
// Cancel and refused entries write nothing, and the small handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QTimer>

#include "pdfcomponent/dialog/kxSettingsDlg.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtDialogs.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "ui/ModalTestSupport.h"

namespace {

namespace kt = klemmo::test;
using kx::TkxPDFSettingsDlg;
using ui::TDialogKind;
using ui::TMsgIcon;
using Texts = std::vector<std::u16string>;

// The dialog unit as the program starts it: list captions and the factory.
class SettingsUnitEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test and once after the last, so the list captions and the
    // factory exist for every test, including those that build TkxPDFSettingsDlg directly.
    void SetUp() override { kx::InitializekxSettingsDlg(); }
    void TearDown() override { kx::FinalizekxSettingsDlg(); }
};
// The call runs during static initialisation, before main hands control to gtest; googletest takes
// ownership of the environment object, and the returned pointer is kept only so the call has
// somewhere to go.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new SettingsUnitEnvironment);

// Five pages, version 1.5, information with a Greek author, viewer
// preferences and the catalog's layout and mode.
std::string FivePagePdf() {
    // The catalog's /PageLayout, /PageMode and the two viewer preferences are what the dialog is
    // expected to show; {xref}, {size} and {startxref} are left as placeholders for kt::FixupPdf
    // to fill in.
    std::string text = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageLayout /TwoColumnLeft /PageMode "
                       "/UseOutlines /ViewerPreferences << /HideToolbar true /CenterWindow true >> >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 "
                       "/MediaBox [0 0 200 200] >>\nendobj\n";
    // Objects 3 to 7 are the five pages named in /Kids, each a bare dictionary that inherits its
    // /MediaBox from the tree.
    for (int n = 3; n <= 7; ++n)
        text += std::to_string(n) + " 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n";
    // Object 8 is the information dictionary; the Author is a hex string in UTF-16 with a
    // byte-order mark, and /Producer holds a value the dialog does not show.
    text += "8 0 obj\n<< /Title (Quarterly figures) /Subject (Sales) /Author <FEFF039103BD03BD03B1> "
            "/Keywords (q3 sales) /Creator (Report writer) /Producer (Other producer) >>\nendobj\n"
            "{xref}trailer\n<< /Size {size} /Root 1 0 R /Info 8 0 R >>\nstartxref\n{startxref}\n%%EOF\n";
    return kt::FixupPdf(text);
}

// Swaps the application's dialog service for scripted dialogs, so modal forms and message boxes
// are answered by the test script and recorded, then restores the previous service afterwards.
class SettingsDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOldDialogs = ui::Application()->GetDialogs();
        ui::Application()->SetDialogs(&dialogs);
        source = dir.file("five.pdf");
        kt::WriteFile(source, FivePagePdf());
        // The document has no owner object.
        doc = std::make_unique<kx::TkxPDFDocument>(nullptr);
        doc->LoadFromFile(source);
        // An ASSERT in SetUp ends the test before its body runs if the file did not load with all
        // five pages.
        ASSERT_EQ(doc->GetPageCount(), 5);
    }
    void TearDown() override {
        // The document is destroyed while the scripted dialogs are still installed; only then is
        // the old service put back.
        doc.reset();
        ui::Application()->SetDialogs(FOldDialogs);
    }

    // Shows the document's own dialog (made by the unit's factory) with
    // `act` working it; answers the modal result.
    int32_t Run(std::function<void(TkxPDFSettingsDlg&)> act) {
        // Queues the script for the next modal form; OfForm recovers the dialog object from the
        // generic form, and a failed ASSERT_NE returns from this lambda without running `act`.
        dialogs.AnswerModal([act](ui::TForm& form) {
            TkxPDFSettingsDlg* dlg = TkxPDFSettingsDlg::OfForm(form);
            ASSERT_NE(dlg, nullptr);
            act(*dlg);
        });
        // RunSetupDialog shows the dialog modally, and its modal result is what Run returns.
        return doc->RunSetupDialog();
    }
    std::u16string Title() { return doc->GetInfo()->GetTitle(); }

    // Members are destroyed in reverse order, so the temporary directory outlives the document and
    // the dialogs declared after it.
    kt::TempDir dir;
    std::string source;
    ui::ScriptedDialogs dialogs;
    std::unique_ptr<kx::TkxPDFDocument> doc;

private:
    ui::Dialogs* FOldDialogs = nullptr;
};

TEST_F(SettingsDlgTest, CaptionsListsAndStartStateAsDesigned) {
    // A dialog built directly, not through the document, shows only its designed state.
    TkxPDFSettingsDlg dlg(nullptr);
    EXPECT_EQ(dlg.Form()->Caption(), u"Document Settings and Preferences");
    EXPECT_EQ(dlg.Form()->ClientWidth(), 364);
    EXPECT_EQ(dlg.Form()->ClientHeight(), 449);
    // A dialog of fixed size: no window manager offers to resize or maximise it.
    EXPECT_TRUE(dlg.Form()->FixedSize());
    // A fixed size means the widget's minimum and maximum both equal the client size of 364 by
    // 449.
    EXPECT_EQ(dlg.Form()->Widget()->minimumSize(), QSize(364, 449));
    EXPECT_EQ(dlg.Form()->Widget()->maximumSize(), QSize(364, 449));
    EXPECT_EQ(dlg.btnOK->Caption(), u"OK");
    EXPECT_EQ(dlg.btnCancel->Caption(), u"Cancel");
    // ASSERT because the loop below indexes five pages.
    ASSERT_EQ(dlg.pcSettings->PageCount(), 5);
    const Texts tabs = {u"General", u"Security", u"View", u"Email", u"Compress"};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(dlg.pcSettings->Pages(i)->Caption(), tabs[static_cast<size_t>(i)]);
    // Trailing blanks and spellings are the designed ones.
    EXPECT_EQ(dlg.chkEnableEncryption->Caption(), u"Encrypt Document ");
    // The producer label has no field of its own, so it is found by name.
    EXPECT_EQ(static_cast<ui::TLabel*>(dlg.Form()->FindControl("lblProducer"))->Caption(), u"Producer: ");
    EXPECT_EQ(dlg.gbPresentationPageRange->Caption(), u"Presentation Page range");
    EXPECT_EQ(dlg.chklstUserPermissions->Items(),
              (Texts{u"Print", u"Modify", u"Copy", u"Annotation", u"Form Fill", u"Accessebility", u"Document Assembly",
                     u"High Resolution Printing"}));
    EXPECT_EQ(dlg.cbCompLevel->Items(), (Texts{u"None", u"Fastest", u"Normal", u"Maximum"}));
    EXPECT_EQ(dlg.cbCompType->Items(), (Texts{u"Flate", u"Runlength"}));
    EXPECT_EQ(dlg.cbPageLayout->Items(),
              (Texts{u"None", u"Single Page", u"One Column", u"Two Column Left", u"Two Column Right"}));
    EXPECT_EQ(dlg.cbPageMode->Items(),
              (Texts{u"None", u"Use Outlines", u"Use Thumbs", u"Full Screen", u"Use Attachments"}));
    EXPECT_EQ(dlg.rgEncryptionLevel->Items(), (Texts{u"40 Bit", u"128 Bit"}));
    EXPECT_EQ(dlg.chklstViewerPreferences->Items(),
              (Texts{u"Hide Toolbars", u"Hide Menu Bar", u"Hide Window UI", u"Fit Window", u"Center Window",
                     u"Display Document Title"}));
    // Index 13 is "Dissolve", the effect the later tests select by number.
    const Texts transitions = dlg.cbPageTransitionEffect->Items();
    ASSERT_EQ(transitions.size(), 17u);
    EXPECT_EQ(transitions[0], u"None");
    EXPECT_EQ(transitions[13], u"Dissolve");
    EXPECT_EQ(transitions[16], u"Glitter Top-Left To Bottom-Right");
    // Groups that their check boxes switch start disabled, in the disabled colour.
    for (ui::TControl* edit : {static_cast<ui::TControl*>(dlg.edtOwnerPassword), static_cast<ui::TControl*>(dlg.edtHost),
                               static_cast<ui::TControl*>(dlg.cbCompLevel)}) {
        SCOPED_TRACE(edit->Name());
        EXPECT_FALSE(edit->Enabled());
        EXPECT_EQ(edit->Color(), ui::clInactiveBorder);
    }
    EXPECT_FALSE(dlg.chklstUserPermissions->Enabled());
    EXPECT_TRUE(dlg.gbEncryption->Enabled());   // the container itself is left alone
}

// What the dialog shows of the loaded document; Cancel then leaves the
// document exactly as it was.
TEST_F(SettingsDlgTest, ShowsTheLoadedDocumentAndCancelChangesNothing) {
    ASSERT_EQ(doc->GetPageLayout(), kx::plTwoColumnLeft);
    ASSERT_EQ(doc->GetPageMode(), kx::pmUseOutlines);
    const int32_t result = Run([](TkxPDFSettingsDlg& d) {
        // The dialog opens on the General page.
        EXPECT_EQ(d.pcSettings->ActivePage(), d.tsDocInfo);
        EXPECT_EQ(d.edtTitle->Text(), u"Quarterly figures");
        EXPECT_EQ(d.edtDocSubject->Text(), u"Sales");
        EXPECT_EQ(d.edtAuthor->Text(), u"\u0391\u03BD\u03BD\u03B1");   // not reduced to the code page
        EXPECT_EQ(d.edtKeywords->Text(), u"q3 sales");
        EXPECT_EQ(d.edtCreator->Text(), u"Report writer");
        // The shown producer is a fixed name, not the file's "Other producer".
        EXPECT_EQ(d.edtProducer->Text(), u"Haldrune PDFlathe V2.5");
        EXPECT_EQ(d.edtVersion->Text(), u"1.5 (Acrobat 6.x)");
        EXPECT_EQ(d.edtNoPages->Text(), u"5");
        // The duration shows 1 although the file's pages carry no /Dur.
        EXPECT_EQ(d.edtDur->Text(), u"1");
        // The document's own value, not the box's designed state: OK must not
        // switch opening after save on.
        EXPECT_FALSE(d.chkOpenAfterSave->Checked());
        EXPECT_EQ(d.cbPageLayout->Text(), u"Two Column Left");
        EXPECT_EQ(d.cbPageMode->Text(), u"Use Outlines");
        // The list order matches the captions, so indexes 0 and 4 are Hide Toolbars and Center
        // Window, the two preferences set in the catalog.
        const bool preferences[] = {true, false, false, false, true, false};
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(d.chklstViewerPreferences->Checked(i), preferences[i]) << i;
        EXPECT_FALSE(d.chkEnableEncryption->Checked());
        EXPECT_FALSE(d.edtUserPassword->Enabled());
        // Compression shows as on, Flate at Fastest, while the document's own compression stays
        // off; only OK would switch it on.
        EXPECT_TRUE(d.chkCompressDoc->Checked());
        EXPECT_EQ(d.cbCompType->Text(), u"Flate");
        EXPECT_EQ(d.cbCompLevel->Text(), u"Fastest");
        EXPECT_TRUE(d.cbCompLevel->Enabled());
        EXPECT_FALSE(d.chkEmailAfterSave->Checked());

        // Everything changed, then cancelled.
        d.edtTitle->SetText(u"Changed");
        // Item 4 is "Two Column Right" and page mode item 3 is "Full Screen": both differ from the
        // loaded values, so a leak through Cancel would show below.
        d.cbPageLayout->Select(4);
        d.cbPageMode->Select(3);
        d.cbPageTransitionEffect->Select(13);
        d.chklstViewerPreferences->SetChecked(3, true);
        // Encryption must be switched on first, or the password edits stay disabled.
        d.chkEnableEncryption->Click();
        d.edtOwnerPassword->SetText(u"o");
        d.edtConfirmOwnerPassword->SetText(u"o");
        d.chkEmailAfterSave->Click();
        d.btnCancel->Click();
    });
    EXPECT_EQ(result, ui::mrCancel);
    // The scripted service records the caption of each modal form it was asked to show.
    EXPECT_EQ(dialogs.CallsOf(TDialogKind::ModalForm).at(0).Caption, u"Document Settings and Preferences");
    EXPECT_EQ(doc->GetPageLayout(), kx::plTwoColumnLeft);
    EXPECT_EQ(doc->GetPageMode(), kx::pmUseOutlines);
    EXPECT_EQ(Title(), u"Quarterly figures");
    EXPECT_FALSE(doc->GetViewerPreferences()->GetFitWindow());
    EXPECT_FALSE(doc->GetEncryption()->GetEnabled());
    EXPECT_FALSE(doc->GetEMailAfterSave());
    EXPECT_FALSE(doc->State()->Compression->Enabled);

    // A save whose dialog is cancelled writes nothing.
    doc->SetShowSetupDialog(true);
    dialogs.AnswerModal([](ui::TForm& form) { TkxPDFSettingsDlg::OfForm(form)->btnCancel->Click(); });
    doc->SaveToFile(dir.file("out.pdf"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

// OK before a save: what it writes reaches the file.
TEST_F(SettingsDlgTest, OkAppliesTheSettingsToTheSavedFile) {
    // This time the dialog is reached through the save, and OK lets the save go on.
    doc->SetShowSetupDialog(true);
    dialogs.AnswerModal([](ui::TForm& form) {
        TkxPDFSettingsDlg& d = *TkxPDFSettingsDlg::OfForm(form);
        // A title outside any single code page; it is checked byte for byte as UTF-8 in the saved
        // file.
        d.edtTitle->SetText(u"\u03A4\u03AF\u03C4\u03BB\u03BF\u03C2 \u6807\u9898");
        // Item 4 is "Use Attachments", expected as /UseAttachments.
        d.cbPageMode->Select(4);
        d.chklstViewerPreferences->SetChecked(3, true);   // "Fit Window"
        d.cbPageTransitionEffect->Select(13);             // "Dissolve"
        // Through the save the layout box shows "Single Page", and that is the value that reaches
        // /PageLayout.
        EXPECT_EQ(d.cbPageLayout->Text(), u"Single Page");
        d.edtDur->SetText(u"3");
        d.chkEnableEncryption->Click();
        EXPECT_TRUE(d.edtOwnerPassword->Enabled());
        EXPECT_EQ(d.edtOwnerPassword->Color(), ui::clWindow);
        // Item 1 is "128 Bit"; qpdf reports it as security handler revision 3.
        d.rgEncryptionLevel->SetItemIndex(1);
        d.edtOwnerPassword->SetText(u"owner");
        d.edtConfirmOwnerPassword->SetText(u"owner");
        d.edtUserPassword->SetText(u"user");
        d.edtConfirmUserPassword->SetText(u"user");
        // All permissions are granted except Print, so qpdf must report low-resolution printing as
        // not allowed and extraction as allowed.
        for (int32_t i = 0; i < d.chklstUserPermissions->Count(); ++i) d.chklstUserPermissions->SetChecked(i, true);
        d.chklstUserPermissions->SetChecked(0, false);   // "Print"
        d.btnOK->Click();
    });
    const std::string out = dir.file("out.pdf");
    doc->SaveToFile(out, 2);
    // The streamed message is evaluated only when the assertion fails, that is when an error
    // message exists to be shown.
    ASSERT_TRUE(dialogs.Messages(TMsgIcon::Error).empty()) << rtl::WideToUtf8(dialogs.Messages(TMsgIcon::Error)[0]);
    ASSERT_TRUE(std::filesystem::exists(out));

    // Opening with the user password proves that the user password was written as well.
    EXPECT_EQ(kt::QpdfCheck(out, "user").exitCode, 0);
    const std::string encryption = kt::QpdfShowEncryption(out, "owner").out;
    EXPECT_NE(encryption.find("R = 3"), std::string::npos) << encryption;
    EXPECT_NE(encryption.find("print low resolution: not allowed"), std::string::npos) << encryption;
    EXPECT_NE(encryption.find("extract for any purpose: allowed"), std::string::npos) << encryption;
    // Reads the decrypted objects with the owner password.
    const kt::QpdfObjects objects(out, "owner");
    ASSERT_TRUE(objects.ok()) << objects.error();
    const kt::Json& root = objects.Resolve(objects.Trailer()["/Root"]);
    EXPECT_EQ(root["/PageMode"].text, "/UseAttachments");
    EXPECT_EQ(root["/PageLayout"].text, "/SinglePage");
    const kt::Json& preferences = objects.Resolve(root["/ViewerPreferences"]);
    EXPECT_TRUE(preferences["/FitWindow"].boolean);
    EXPECT_TRUE(preferences["/HideToolbar"].boolean);   // unchecked items leave a set preference alone
    // The UTF-8 bytes of the title set above.
    EXPECT_EQ(kt::QpdfText(objects.Resolve(objects.Trailer()["/Info"])["/Title"]),
              "\xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82 \xe6\xa0\x87\xe9\xa2\x98");
    ASSERT_EQ(objects.PageCount(), 5);
    // The page range was left at all pages, so every one of the five pages gets the duration and
    // the transition.
    for (int p = 1; p <= 5; ++p) {
        const kt::Json& page = objects.Object(objects.PageRef(p));
        EXPECT_EQ(page["/Dur"].number, 3) << p;
        EXPECT_EQ(objects.Resolve(page["/Trans"])["/S"].text, "/Dissolve") << p;
    }
}

// Each level caption gives the level it names; OK on the shown defaults
// compresses with Flate at the "Fastest" level and adds no transitions.
TEST_F(SettingsDlgTest, CompressionCaptionsGiveTheLevelsTheyName) {
    // OK on the untouched dialog turns compression on with method 0 (Flate) at level 1 (Fastest).
    EXPECT_EQ(Run([](TkxPDFSettingsDlg& d) { d.btnOK->Click(); }), ui::mrOk);
    EXPECT_TRUE(doc->State()->Compression->Enabled);
    EXPECT_EQ(doc->State()->Compression->Method, 0);
    EXPECT_EQ(doc->State()->Compression->Level, 1);
    EXPECT_FALSE(doc->GetEMailAfterSave());
    // No transition was chosen ("None"), so the first page gains no /Trans.
    auto* page = dynamic_cast<kx::TkxPDFDictObject*>(doc->State()->PageList[0]->Value.get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->FindValue("/Trans"), nullptr);

    const struct {
        int32_t item;
        const char16_t* caption;
        uint8_t level;
    } cases[] = {{0, u"None", 0}, {1, u"Fastest", 1}, {2, u"Normal", 2}, {3, u"Maximum", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(rtl::WideToUtf8(c.caption));
        // Each Run shows a new dialog on the same document, queued with a fresh script.
        EXPECT_EQ(Run([&](TkxPDFSettingsDlg& d) {
                      d.cbCompLevel->Select(c.item);
                      EXPECT_EQ(d.cbCompLevel->Text(), c.caption);
                      d.btnOK->Click();
                  }),
                  ui::mrOk);
        EXPECT_TRUE(doc->State()->Compression->Enabled);
        EXPECT_EQ(doc->State()->Compression->Method, 0);
        EXPECT_EQ(doc->State()->Compression->Level, c.level);
    }
    // Run-length has no levels.
    EXPECT_EQ(Run([](TkxPDFSettingsDlg& d) {
                  // Item 1 is "Runlength": method 1, with the level reset to 0.
                  d.cbCompType->Select(1);
                  d.btnOK->Click();
              }),
              ui::mrOk);
    EXPECT_EQ(doc->State()->Compression->Method, 1);
    EXPECT_EQ(doc->State()->Compression->Level, 0);
}

// A refused entry keeps the dialog open with its message and the focus on
// the edit to correct, and nothing at all is written until OK succeeds.
TEST_F(SettingsDlgTest, RefusedEntriesKeepTheDialogOpenAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(TkxPDFSettingsDlg&)> enter;
        std::u16string message;
        std::function<ui::TControl*(TkxPDFSettingsDlg&)> focus;
    };
    // Builds a script that switches encryption on and fills the four password edits.
    auto passwords = [](const char16_t* owner, const char16_t* ownerAgain, const char16_t* user,
                        const char16_t* userAgain) {
        return [=](TkxPDFSettingsDlg& d) {
            d.chkEnableEncryption->Click();
            d.edtOwnerPassword->SetText(owner);
            d.edtConfirmOwnerPassword->SetText(ownerAgain);
            d.edtUserPassword->SetText(user);
            d.edtConfirmUserPassword->SetText(userAgain);
        };
    };
    // The owner passwords differ only by case, so the comparison is case-sensitive; in "2,7-9" on
    // five pages only the part past the last page is named.
    const Case cases[] = {
        {"owner", passwords(u"Owner", u"owner", u"u", u"u"), u"The Owner Passwords do not match.\r\nPlease re-enter.",
         [](TkxPDFSettingsDlg& d) { return d.edtOwnerPassword; }},
        {"user", passwords(u"o", u"o", u"user", u"usr"), u"The User Passwords do not match.\r\nPlease re-enter.",
         [](TkxPDFSettingsDlg& d) { return d.edtUserPassword; }},
        {"page range",
         [](TkxPDFSettingsDlg& d) {
             // A transition is chosen, so the page range is checked.
             d.cbPageTransitionEffect->Select(5);
             d.rbPages->Click();
             d.edtPresentationPages->SetText(u"2,7-9");
         },
         u"Invalid page range (7-9)", [](TkxPDFSettingsDlg& d) { return d.edtPresentationPages; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the records, so the messages checked below come from this case alone.
        dialogs.ClearCalls();
        int32_t afterFirstOk = -1;
        const int32_t result = Run([&](TkxPDFSettingsDlg& d) {
            d.edtTitle->SetText(u"Changed");
            // Opening after save is checked but must not be written, since OK never succeeds.
            d.chkOpenAfterSave->SetChecked(true);
            c.enter(d);
            d.btnOK->Click();
            // A refused OK leaves the modal result at mrNone, so the form stays open for the
            // Cancel below.
            afterFirstOk = d.Form()->ModalResult();
            EXPECT_EQ(d.Form()->ActiveControl(), c.focus(d));
            d.btnCancel->Click();
        });
        EXPECT_EQ(afterFirstOk, ui::mrNone);   // still open
        EXPECT_EQ(result, ui::mrCancel);
        // Exactly one error message per refusal.
        EXPECT_EQ(dialogs.Messages(TMsgIcon::Error), Texts{c.message});
        EXPECT_EQ(Title(), u"Quarterly figures");
        EXPECT_FALSE(doc->GetOpenAfterSave());
        EXPECT_FALSE(doc->GetEncryption()->GetEnabled());
        EXPECT_FALSE(doc->State()->Compression->Enabled);
    }

    // Corrected, the same dialog closes with OK.
    const int32_t result = Run([&](TkxPDFSettingsDlg& d) {
        // Owner "o" against "x" is refused; the empty user passwords match and pass.
        passwords(u"o", u"x", u"", u"")(d);
        d.btnOK->Click();
        EXPECT_EQ(d.Form()->ModalResult(), ui::mrNone);
        d.edtConfirmOwnerPassword->SetText(u"o");
        d.btnOK->Click();
    });
    EXPECT_EQ(result, ui::mrOk);
    EXPECT_TRUE(doc->GetEncryption()->GetEnabled());
    // The owner password is stored as narrow text.
    EXPECT_EQ(doc->GetEncryption()->GetOwnerPassword(), "o");
}

// Runs `act` once the dialog's window is the modal one, from inside its own
// event loop.
void WhenShown(ui::TForm* form, std::function<void()> act) {
    // Waits until the modal widget is this form's own widget, then runs `act` from inside the
    // dialog's event loop.
    kt::WhenModal([form](QWidget* modal) { return modal == form->Widget(); }, [act](QWidget*) { act(); });
}

// The real window before a save: each refused OK shows its message and keeps
// the dialog open with the edits made; the corrected OK closes it, and the
// save goes on with every edit.
TEST_F(SettingsDlgTest, RealWindowStaysOpenAfterARefusedOkAndTheSaveGoesOn) {
    // Real Qt dialogs, so each message box is a real window with its own modal loop.
    ui::QtDialogs qtDialogs;
    ui::Application()->SetDialogs(&qtDialogs);
    // The dialog lives on the stack and is handed to the document, so the save shows this window
    // and the test can watch its form afterwards.
    TkxPDFSettingsDlg dlg(nullptr);
    doc->SetSetupDialog(&dlg);
    doc->SetShowSetupDialog(true);

    Texts messages;
    struct Seen {
        bool visible = false;
        int32_t result = -1;
        std::u16string title;
    };
    std::vector<Seen> afterRefusals;
    ui::TForm* form = dlg.Form();
    auto refusedOk = [&] {
        // Arranged before the click, because the message box opens and blocks inside Click; its
        // text is added to `messages`.
        kt::CloseNextMessageBox(messages);
        dlg.btnOK->Click();
        // The state right after each refused OK: still shown, result still mrNone, and the edit
        // kept.
        afterRefusals.push_back({form->Visible(), form->ModalResult(), dlg.edtTitle->Text()});
    };
    WhenShown(form, [&] {
        dlg.edtTitle->SetText(u"Changed in the window");
        dlg.chkEnableEncryption->Click();
        dlg.edtOwnerPassword->SetText(u"owner");
        dlg.edtConfirmOwnerPassword->SetText(u"Owner");
        refusedOk();
        // The user's next clicks arrive through the loop later on.
        QTimer::singleShot(10, form->Widget(), [&] {
            dlg.edtConfirmOwnerPassword->SetText(u"owner");
            dlg.cbPageTransitionEffect->Select(13);   // "Dissolve"
            dlg.rbPages->Click();
            dlg.edtPresentationPages->SetText(u"2,7-9");
            refusedOk();
            QTimer::singleShot(10, form->Widget(), [&] {
                // "2-3" lies within the five pages, so this OK closes the dialog.
                dlg.edtPresentationPages->SetText(u"2-3");
                dlg.btnOK->Click();
            });
        });
    });
    const std::string out = dir.file("out.pdf");
    doc->SaveToFile(out, 2);

    // Both messages, in the order of the refusals.
    EXPECT_EQ(messages, (Texts{u"The Owner Passwords do not match.\r\nPlease re-enter.", u"Invalid page range (7-9)"}));
    ASSERT_EQ(afterRefusals.size(), 2u);
    for (const Seen& seen : afterRefusals) {
        EXPECT_TRUE(seen.visible);
        EXPECT_EQ(seen.result, ui::mrNone);
        EXPECT_EQ(seen.title, u"Changed in the window");
    }
    EXPECT_FALSE(form->Visible());
    ASSERT_TRUE(std::filesystem::exists(out));
    const std::string encryption = kt::QpdfShowEncryption(out, "owner").out;
    // No level was chosen, and the file shows revision 2, the 40-bit one.
    EXPECT_NE(encryption.find("R = 2"), std::string::npos) << encryption;
    const kt::QpdfObjects objects(out, "owner");
    ASSERT_TRUE(objects.ok()) << objects.error();
    EXPECT_EQ(kt::QpdfText(objects.Resolve(objects.Trailer()["/Info"])["/Title"]), "Changed in the window");
    ASSERT_EQ(objects.PageCount(), 5);
    for (int p = 1; p <= 5; ++p) {
        const kt::Json& page = objects.Object(objects.PageRef(p));
        // Only pages 2 and 3, the corrected range, carry /Trans; pages 1, 4 and 5 have none.
        EXPECT_EQ(page["/Trans"].IsNull(), p != 2 && p != 3) << p;
    }
}

TEST_F(SettingsDlgTest, SmallHandlers) {
    Run([](TkxPDFSettingsDlg& d) {
        // Run-length disables the level box and shows "None"; switching back to Flate enables it
        // again showing "Maximum".
        d.cbCompType->Select(1);   // "Runlength"
        EXPECT_FALSE(d.cbCompLevel->Enabled());
        EXPECT_EQ(d.cbCompLevel->Text(), u"None");
        d.cbCompType->Select(0);
        EXPECT_TRUE(d.cbCompLevel->Enabled());
        EXPECT_EQ(d.cbCompLevel->Text(), u"Maximum");

        d.edtDur->SetText(u"");
        // Iterating the literal also sends its terminating null: five keys in all, of which only
        // the digits are kept, giving "25".
        for (char16_t key : u"2a.5") d.edtDur->KeyPress(key);
        EXPECT_EQ(d.edtDur->Text(), u"25");
        // Key 8 is backspace, removing the last digit.
        d.edtDur->KeyPress(8);
        EXPECT_EQ(d.edtDur->Text(), u"2");

        ASSERT_TRUE(d.rbAllPages->Checked());
        // A non-digit is ignored and leaves "All pages" selected, while a digit is typed and
        // switches to the page-range button.
        d.edtPresentationPages->KeyPress(u'x');
        EXPECT_TRUE(d.rbAllPages->Checked());
        EXPECT_EQ(d.edtPresentationPages->Text(), u"");
        d.edtPresentationPages->KeyPress(u'5');
        EXPECT_TRUE(d.rbPages->Checked());
        EXPECT_FALSE(d.rbAllPages->Checked());
        EXPECT_EQ(d.edtPresentationPages->Text(), u"5");
        // Choosing all pages again clears the range.
        d.rbAllPages->Click();
        EXPECT_EQ(d.edtPresentationPages->Text(), u"");

        // Email starts off, so this click enables its edits; compression starts on, so its click
        // disables the type box.
        d.chkEmailAfterSave->Click();
        EXPECT_TRUE(d.edtHost->Enabled());
        EXPECT_TRUE(d.memoBody->Enabled());
        d.chkCompressDoc->Click();
        EXPECT_FALSE(d.cbCompType->Enabled());
        d.btnCancel->Click();
    });
}

// A document opened with its user password: the owner's settings are not
// the user's to change, and OK keeps them.
TEST_F(SettingsDlgTest, NonOwnerCannotChangeEncryption) {
    const std::string locked = dir.file("locked.pdf");
    // Encrypts with 128-bit RC4, with user password "user" and owner password "owner".
    ASSERT_TRUE(kt::QpdfMake(source, locked, {"--allow-weak-crypto", "--encrypt", "user", "owner", "128",
                                              "--use-aes=n", "--"}));
    // Answers the password request with the user password and lets the load go on.
    doc->OnPassword = [](rtl::TObject*, std::string& password, bool& go, int32_t) {
        password = "user";
        go = true;
    };
    doc->LoadFromFile(locked);
    ASSERT_FALSE(doc->GetIsOwner());
    const int32_t result = Run([](TkxPDFSettingsDlg& d) {
        // The box shows unchecked although the file is encrypted.
        EXPECT_FALSE(d.chkEnableEncryption->Checked());
        // The box can be checked, but the owner's edits stay disabled.
        d.chkEnableEncryption->Click();
        EXPECT_TRUE(d.chkEnableEncryption->Checked());
        EXPECT_FALSE(d.edtOwnerPassword->Enabled());
        d.btnOK->Click();
    });
    EXPECT_EQ(result, ui::mrOk);
    // OK still closes the dialog with mrOk; the refusal is an information message, not an error.
    EXPECT_EQ(dialogs.Messages(TMsgIcon::Information), Texts{u"Only the owner can change the encryption settings"});
    EXPECT_TRUE(dialogs.Messages(TMsgIcon::Error).empty());
    // The user password from the file is kept.
    EXPECT_EQ(doc->GetEncryption()->GetUserPassword(), "user");
}

}  // namespace
