// The main window with scripted dialogs and a scripted "Reliable" engine: its
// controls as designed, the file and help buttons, and the attach workflow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <memory>

#include "support/TestSupport.h"
#include "app/PDFAttUnit.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "app/ScriptedEngine.h"

namespace {

using klemmo::test::ScriptedDocument;
using klemmo::test::ScriptedEngine;
using klemmo::test::TempDir;
using ui::TDialogKind;
using ui::TMsgIcon;
using Texts = std::vector<std::u16string>;

// Converts a UTF-8 string, such as a path from the temporary folder, to the UTF-16 text that the
// form's fields, dialogs and engine calls use, so that expected values compare exactly.
std::u16string W(const std::string& s) { return rtl::Utf8ToWide(s); }

// The exact text expected once the password prompts are used up; the message list compares it
// whole.
const char16_t* const InvalidPassword =
    u"Invalid password. Please contact the document owner for the correct password.";
// Each password input box must show this prompt, including its trailing space.
const char16_t* const PasswordPrompt =
    u"This PDF document is encrypted. Enter the password to open the document: ";

// Each test gets a fresh temporary folder holding a stub source PDF and a text attachment, a form
// wired to scripted dialogs, and a raw pointer to the one scripted engine that the form's factory
// produced.
class Form1Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous dialogs are saved so TearDown can put them back; otherwise the application
        // would keep pointing at this fixture's dialogs after they are destroyed.
        FOldDialogs = ui::Application()->GetDialogs();
        ui::Application()->SetDialogs(&dialogs);
        // The files are written before the form exists, so the existence checks in validation find
        // them.
        source = W(dir.file("source.pdf"));
        attachment = W(dir.file("report.txt"));
        // Only the files' existence matters to validation; whether the source opens is decided by
        // the scripted engine's document map, keyed by this path.
        klemmo::test::WriteFile(dir.file("source.pdf"), "%PDF-1.4\n");
        klemmo::test::WriteFile(dir.file("report.txt"), "quarterly figures\n");
        // The factory moves ownership of the engine into the form and leaves a non-owning copy in
        // engine, counting each call in enginesMade.
        form = std::make_unique<app::TForm1>(dialogs, [this] {
            auto made = std::make_unique<ScriptedEngine>();
            engine = made.get();
            ++enginesMade;
            return made;
        });
        // This proves that the form called the factory while it was being constructed; if the call
        // were deferred, engine would still be null and the next line would dereference it.
        ASSERT_NE(engine, nullptr);
        // Registers the source path as a default-constructed document; tests change its fields, or
        // erase it, before clicking.
        engine->Documents[source] = ScriptedDocument{};
    }
    // The form is destroyed first, while the dialogs it was built with are still installed, and
    // only then is the previous dialogs object restored.
    void TearDown() override {
        form.reset();
        ui::Application()->SetDialogs(FOldDialogs);
    }

    // Sets the five edits in field order without trimming, so tests can feed surrounding
    // whitespace and see how the form handles it.
    void Fill(const std::u16string& src, const std::u16string& att, const std::u16string& page,
              const std::u16string& title, const std::u16string& author) {
        form->Edit1->SetText(src);
        form->Edit2->SetText(att);
        form->Edit3->SetText(page);
        form->Edit4->SetText(title);
        form->Edit5->SetText(author);
    }
    // A baseline request that passes every check: existing files, page 1, and a title and author.
    // Cases then change one thing.
    void FillValid() { Fill(source, attachment, u"1", u"Figures", u"Ann Author"); }
    // Clearing the recorded calls first means Calls() and Messages() afterwards reflect only this
    // click; answers queued with AnswerSave or AnswerInput before the click are kept.
    void Click() {
        dialogs.ClearCalls();
        form->Button1->Click();
    }
    // Builds the expected success text: only the attachment's and the source's file names appear,
    // but output is the full path as reported, for example one ending in result.pdf once the
    // default extension is added.
    std::u16string SuccessFor(const std::u16string& output) const {
        return u"report.txt is successfully attached to source.pdf file, and is saved to " + output;
    }

    // Members are destroyed in reverse order, so dir outlives the form, and dialogs (declared
    // before form) outlives the form that holds a reference to it.
    TempDir dir;
    std::u16string source, attachment;
    ui::ScriptedDialogs dialogs;
    std::unique_ptr<app::TForm1> form;
    // Non-owning; it stays valid only while form is alive.
    ScriptedEngine* engine = nullptr;
    // Stays at 1 if the form builds its engine once;
    // SuccessfulRequestCallsTheEngineAndNamesTheFiles checks this across two clicks.
    int enginesMade = 0;

private:
    ui::Dialogs* FOldDialogs = nullptr;
};

// ---------------------------------------------------------------------------
// The window as designed

TEST_F(Form1Test, ControlsMatchTheDesign) {
    // The window's caption, its client size, the widget's real size, the base font and a window
    // background taken from the application palette's button colour.
    EXPECT_EQ(form->Caption(), u"PDF Klemmo 3.0");
    EXPECT_EQ(form->ClientWidth(), 703);
    EXPECT_EQ(form->ClientHeight(), 401);
    EXPECT_EQ(form->Widget()->size(), QSize(703, 401));
    EXPECT_EQ(form->Widget()->font().pixelSize(), 14);
    EXPECT_EQ(form->Widget()->palette().color(QPalette::Window), QGuiApplication::palette().color(QPalette::Button));

    // One row per control in the form's order; a tab of -1 marks the labels, and a height of 0
    // means the height is not checked.
    struct Expected {
        const char* name;
        ui::TControlKind kind;
        std::u16string text;
        int left, top, width, height;   // width 0: sized to the caption
        int tab;
    };
    using K = ui::TControlKind;
    const Expected expected[] = {
        {"Label1", K::Label, u"Source PDF: ", 28, 62, 0, 0, -1},
        {"Label2", K::Label, u"File to attach:", 30, 124, 0, 0, -1},
        {"Label3", K::Label, u"Attach to Page", 30, 176, 0, 0, -1},
        {"Label4", K::Label, u"Attachment Title:", 30, 226, 0, 0, -1},
        {"Label5", K::Label, u"Attachment Author:", 30, 266, 0, 0, -1},
        {"Label6", K::Label, u"", 79, 374, 538, 16, -1},
        {"Label9", K::Label, u"Attach anything to PDF document", 172, 17, 319, 24, -1},
        {"Label7", K::Label, u"Klemmo Method:", 28, 321, 0, 0, -1},
        {"Button1", K::Button, u"Klemmo Now!", 332, 315, 159, 31, 8},
        {"Edit1", K::Edit, u"", 128, 59, 426, 24, 0},
        {"Button2", K::Button, u"Open...", 575, 55, 99, 31, 1},
        {"Edit2", K::Edit, u"", 128, 118, 426, 24, 2},
        {"Button3", K::Button, u"Select...", 575, 116, 99, 30, 3},
        {"Edit3", K::Edit, u"1", 128, 171, 60, 24, 4},
        {"Edit4", K::Edit, u"", 151, 223, 403, 24, 5},
        {"Edit5", K::Edit, u"", 151, 261, 403, 24, 6},
        {"Button4", K::Button, u"Help", 575, 315, 99, 31, 9},
        {"cmb", K::ComboBox, u"Reliable", 151, 318, 130, 24, 7},
    };
    const std::vector<ui::TControl*> controls = form->Controls();
    // Asserted rather than expected, so that the index loop below never reads past the end of the
    // table.
    ASSERT_EQ(controls.size(), std::size(expected));
    for (size_t i = 0; i < controls.size(); ++i) {
        const Expected& e = expected[i];
        ui::TControl* c = controls[i];
        // Tags any failure inside this iteration with the control's name.
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c->Name(), e.name);   // the form's order
        EXPECT_EQ(c->Kind(), e.kind);
        EXPECT_EQ(c->Left(), e.left);
        EXPECT_EQ(c->Top(), e.top);
        EXPECT_EQ(c->TabOrder(), e.tab);
        // A fixed-width label gets a 20-pixel margin: Label9, declared 319 wide, passes at any
        // width from 319 to 339. Other kinds with a width must match exactly.
        if (e.width > 0 && e.kind == K::Label) {
            EXPECT_GE(c->Width(), e.width);   // a wider substitute font may widen it
            EXPECT_LE(c->Width(), e.width + 20);
        } else if (e.width > 0) {
            EXPECT_EQ(c->Width(), e.width);
        }
        if (e.height > 0) {
            EXPECT_EQ(c->Height(), e.height);
        }
        switch (e.kind) {
            case K::Label:
                // Label6 has an empty caption in the table because its text is built at run time;
                // it is checked separately below.
                if (!e.text.empty()) {
                    EXPECT_EQ(static_cast<ui::TLabel*>(c)->Caption(), e.text);
                }
                // Auto-sized labels must still have laid out to a nonzero width, so none is
                // invisible.
                EXPECT_GT(c->Width(), 0);
                break;
            case K::Button: EXPECT_EQ(static_cast<ui::TButton*>(c)->Caption(), e.text); break;
            case K::Edit: EXPECT_EQ(static_cast<ui::TEdit*>(c)->Text(), e.text); break;
            case K::ComboBox: EXPECT_EQ(static_cast<ui::TComboBox*>(c)->Text(), e.text); break;
            // Catches a control kind added to the form that the table does not cover.
            default: ADD_FAILURE() << "the window has no control of this kind"; break;
        }
    }

    // The method box: a drop-down list of the two methods, the first chosen.
    EXPECT_EQ(form->cmb->Items(), (Texts{u"Reliable", u"Fastest"}));
    // Item 0, Reliable, is preselected; a non-editable QComboBox lets the user only pick from the
    // list.
    EXPECT_EQ(form->cmb->ItemIndex(), 0);
    EXPECT_FALSE(static_cast<QComboBox*>(form->cmb->Widget())->isEditable());

    // Headline and notice line fonts and colours.
    const QFont headline = form->Label9->Widget()->font();
    // The headline is bold at 20 pixels, blue on a green-grey background; autoFillBackground is
    // what makes the palette's Window colour actually paint.
    EXPECT_EQ(headline.pixelSize(), 20);
    EXPECT_TRUE(headline.bold());
    EXPECT_EQ(form->Label9->Widget()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form->Label9->Widget()->palette().color(QPalette::Window), QColor(192, 220, 192));
    EXPECT_TRUE(form->Label9->Widget()->autoFillBackground());
    // The notice line uses the same family as the ordinary labels, but bold at 15 pixels, while
    // Label1 stays at the plain 14 pixels.
    EXPECT_EQ(form->Label6->Widget()->font().pixelSize(), 15);
    EXPECT_TRUE(form->Label6->Widget()->font().bold());
    EXPECT_EQ(form->Label6->Widget()->font().family(), form->Label1->Widget()->font().family());
    EXPECT_EQ(form->Label1->Widget()->font().pixelSize(), 14);
    EXPECT_FALSE(form->Label1->Widget()->font().bold());
    // The notice must equal NoticeCaption with this year's number applied; the lambda takes the
    // year from the current date.
    EXPECT_EQ(form->Label6->Caption(), app::ApplyNoticeYear(app::NoticeCaption, [] {
                  uint16_t y, m, d;
                  rtl::DecodeDate(rtl::Now(), y, m, d);
                  return y;
              }()));

    // Keyboard order.
    std::vector<std::string> order;
    // The tab sequence must follow the table's tab numbers from 0 to 9, skipping every label.
    for (ui::TControl* c : form->TabSequence()) order.push_back(c->Name());
    EXPECT_EQ(order, (std::vector<std::string>{"Edit1", "Button2", "Edit2", "Button3", "Edit3", "Edit4", "Edit5",
                                               "cmb", "Button1", "Button4"}));

    // The dialogs.
    EXPECT_EQ(form->OpenDialog1->Title(), u"Select a file to be attached");
    // The attachment filter has nine entries. Its first 40 characters and its last entry pin the
    // ends of the list, and FilterIndex 1 selects its first entry.
    EXPECT_EQ(ui::ParseFilter(form->OpenDialog1->Filter()).size(), 9u);
    EXPECT_EQ(form->OpenDialog1->Filter().substr(0, 40), u"Microsoft Word document (*.doc)|*.doc|Mi");
    EXPECT_EQ(ui::ParseFilter(form->OpenDialog1->Filter()).back().Description, u"All file types (*.*)");
    EXPECT_EQ(form->OpenDialog1->FilterIndex(), 1);
    EXPECT_EQ(form->OpenDialog2->Title(), u"Choose the source PDF file");
    EXPECT_EQ(form->OpenDialog2->Filter(), u"Adobe PDF files (*.pdf)|*.pdf");
    EXPECT_EQ(form->SaveDialog1->Title(), u"");
    EXPECT_EQ(form->SaveDialog1->DefaultExt(), u"pdf");
    EXPECT_EQ(form->SaveDialog1->Filter(), u"Adobe PDF files (*.pdf)|*.pdf");
    // Options is a bit set, so each flag is tested with a bitwise and.
    EXPECT_TRUE(form->SaveDialog1->Options() & ui::ofOverwritePrompt);
    EXPECT_TRUE(form->SaveDialog1->Options() & ui::ofHideReadOnly);
    EXPECT_TRUE(form->SaveDialog1->Options() & ui::ofEnableSizing);

    // Centred on the screen, first field focused.
    form->Show();
    // Pending events are processed so that placement and focus have happened before they are read.
    ui::Application()->ProcessMessages();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centring is checked on the frame geometry, with 2 pixels of tolerance for rounding.
    EXPECT_NEAR(form->Widget()->frameGeometry().center().x(), screen.center().x(), 2);
    EXPECT_NEAR(form->Widget()->frameGeometry().center().y(), screen.center().y(), 2);
    EXPECT_TRUE(form->Edit1->Widget()->hasFocus());
}

// A year above 2020 replaces every 2020 in the caption; 2020 itself and earlier years leave it
// unchanged.
TEST(NoticeYearTest, YearsAfter2020ReplaceEveryOccurrence) {
    struct Case {
        std::u16string caption;
        int32_t year;
        std::u16string expected;
    };
    // In the last case, 202020 with 2024 becomes 202420: the 2020 at index 0 is replaced, and the
    // overlapping 2020 that starts at index 2 is not, so the matches are taken left to right
    // without overlap.
    const Case cases[] = {
        {u"\u00A9 2020 Maker", 2025, u"\u00A9 2025 Maker"},
        {u"\u00A9 2020 Maker", 2020, u"\u00A9 2020 Maker"},
        {u"\u00A9 2020 Maker", 2019, u"\u00A9 2020 Maker"},
        {u"2020-2020, since 2020", 2031, u"2031-2031, since 2031"},
        {u"no year here", 2030, u"no year here"},
        {u"202020", 2024, u"202420"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::ApplyNoticeYear(c.caption, c.year), c.expected);
    // NoticeCaption itself must contain 2020, or ApplyNoticeYear could never change the notice
    // line.
    EXPECT_NE(std::u16string(app::NoticeCaption).find(u"2020"), std::u16string::npos);
}

TEST_F(Form1Test, KeepsItsSizeWhenResized) {
    // Declared fixed to the window manager: no grip, no border drag.
    EXPECT_TRUE(form->FixedSize());
    // Minimum and maximum are both set to the design size, which pins the size, and RequestResize
    // reports the refusal by returning false.
    EXPECT_EQ(form->Widget()->minimumSize(), QSize(703, 401));
    EXPECT_EQ(form->Widget()->maximumSize(), QSize(703, 401));
    EXPECT_FALSE(form->RequestResize(900, 650));
    EXPECT_EQ(form->Widget()->size(), QSize(703, 401));
    form->Show();
    ui::Application()->ProcessMessages();
    // QWidget::resize bounds the new size by the minimum and maximum sizes, so the widget stays at
    // 703 by 401.
    form->Widget()->resize(500, 300);   // as a dragged border would
    ui::Application()->ProcessMessages();
    EXPECT_EQ(form->Widget()->size(), QSize(703, 401));
}

TEST_F(Form1Test, OpenButtonsFillTheirFieldsAndCancelChangesNothing) {
    form->Edit1->SetText(u"old source");
    form->Edit2->SetText(u"old attachment");
    // With no scripted answer each dialog counts as cancelled, and the edits keep their old text.
    form->Button2->Click();   // nothing scripted: cancelled
    form->Button3->Click();
    EXPECT_EQ(form->Edit1->Text(), u"old source");
    EXPECT_EQ(form->Edit2->Text(), u"old attachment");

    // A non-ASCII path must reach the edit unchanged.
    dialogs.AnswerOpen(u"/data/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442.pdf");
    form->Button2->Click();
    dialogs.AnswerOpen(u"/data/sheet.xls");
    form->Button3->Click();
    EXPECT_EQ(form->Edit1->Text(), u"/data/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442.pdf");
    EXPECT_EQ(form->Edit2->Text(), u"/data/sheet.xls");

    // Four open dialogs were shown, two cancelled and two answered. Index 3 is the second
    // Select... press, which must again start at filter 1.
    const auto opens = dialogs.CallsOf(TDialogKind::OpenDialog);
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(opens[0].Caption, u"Choose the source PDF file");
    EXPECT_EQ(opens[1].Caption, u"Select a file to be attached");
    EXPECT_EQ(opens[3].Request.FilterIndex, 1);
    // Neither cancelling nor choosing a file shows a message.
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(Form1Test, HelpAndNoticeOpenTheirAddresses) {
    form->Button4->Click();
    form->Label6->Click();
    // Help opens HelpAddress and clicking the notice opens ProjectAddress, in click order.
    const auto calls = dialogs.CallsOf(TDialogKind::OpenAddress);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Text, app::HelpAddress);
    EXPECT_EQ(calls[1].Text, app::ProjectAddress);
    // rfind with a start position of 0 matches only at the beginning, so this checks that both
    // addresses start with the same prefix.
    for (const auto& call : calls) EXPECT_EQ(call.Text.rfind(u"https://pdfklemmo.example.org/", 0), 0u);
    EXPECT_EQ(rtl::ExtractFileExt(std::u16string(app::HelpAddress)), u".pdf");
    EXPECT_TRUE(dialogs.Calls().size() == 2u) << "an address that opened needs no message";
}

// Without a browser the user is told in a message box which address to open.
TEST_F(Form1Test, AddressThatCannotBeOpenedIsReported) {
    // Every open-address call now fails, so each click should add an error message naming the
    // address it could not open.
    dialogs.SetOpenAddressResult(false);
    form->Button4->Click();
    form->Label6->Click();
    EXPECT_EQ(dialogs.Messages(TMsgIcon::Error),
              (Texts{app::AddressNotOpenedMessage(app::HelpAddress),
                     app::AddressNotOpenedMessage(app::ProjectAddress)}));
    EXPECT_NE(app::AddressNotOpenedMessage(app::HelpAddress).find(app::HelpAddress), std::u16string::npos);
    // The calls interleave per click, an OpenAddress followed by its MessageBox, and that box
    // carries the application's title as its caption.
    const auto calls = dialogs.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Kind, TDialogKind::OpenAddress);
    EXPECT_EQ(calls[1].Kind, TDialogKind::MessageBox);
    EXPECT_EQ(calls[1].Caption, ui::Application()->Title());
}

// Return on a focused button presses it, as in a dialog.
TEST_F(Form1Test, ReturnPressesTheFocusedButton) {
    // Each case identifies the pressed button by the first dialog call it causes, checking the
    // caption for open dialogs and the address for Help.
    struct Case {
        const char* name;
        ui::TButton* button;
        TDialogKind kind;
        std::u16string text;   // the dialog's caption, the address or the message
    };
    const std::vector<Case> cases = {
        {"Open...", form->Button2, TDialogKind::OpenDialog, u"Choose the source PDF file"},
        {"Select...", form->Button3, TDialogKind::OpenDialog, u"Select a file to be attached"},
        {"Help", form->Button4, TDialogKind::OpenAddress, app::HelpAddress},
        {"Klemmo Now!", form->Button1, TDialogKind::MessageBox, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.ClearCalls();
        c.button->SetFocus();
        // sendEvent delivers the key press synchronously, so its dialog calls are recorded by the
        // time it returns.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(c.button->Widget(), &event);
        const auto calls = dialogs.Calls();
        ASSERT_FALSE(calls.empty()) << "Return did not press the button";
        EXPECT_EQ(calls[0].Kind, c.kind);
        if (c.kind == TDialogKind::OpenDialog) {
            EXPECT_EQ(calls[0].Caption, c.text);
        } else if (c.kind == TDialogKind::OpenAddress) {
            EXPECT_EQ(calls[0].Text, c.text);
        }
    }
}

// ---------------------------------------------------------------------------
// Validation

TEST_F(Form1Test, ValidationStopsAtTheFirstFailureInOrder) {
    // Each case breaks one check. The order runs from empty or blank source to source existence,
    // where a folder counts as missing, then empty attachment, then title, then attachment
    // existence, then page.
    const std::u16string missing = W(dir.file("missing.pdf"));
    struct Case {
        const char* what;
        std::u16string src, att, page, title;
        Texts messages;
    };
    const Case cases[] = {
        {"empty source", u"", attachment, u"1", u"T", {u"No source PDF file specified!"}},
        {"blank source", u" \t ", attachment, u"1", u"T", {u"No source PDF file specified!"}},
        {"missing source", missing, attachment, u"1", u"T", {u"Source PDF file cannot be found!"}},
        {"folder as source", W(dir.path().string()), attachment, u"1", u"T", {u"Source PDF file cannot be found!"}},
        {"empty attachment", source, u"  ", u"1", u"T", {u"No klemmo file specified!"}},
        // The title is checked before the attachment's existence.
        {"empty title, missing attachment", source, missing, u"1", u"   ", {u"No attachment title is given!"}},
        {"missing attachment", source, missing, u"1", u"T", {u"Attachment file cannot be found!"}},
        {"empty page", source, attachment, u"  ", u"T", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(c.src, c.att, c.page, c.title, u"");
        engine->Calls.clear();
        Click();
        EXPECT_EQ(dialogs.Messages(), c.messages);
        // The number of recorded calls equals the number of messages, so no dialog other than the
        // message boxes appeared.
        EXPECT_EQ(dialogs.Calls().size(), c.messages.size());   // nothing else was shown
        EXPECT_TRUE(engine->Calls.empty());
    }
    // The same order holds for the other method.
    form->cmb->SetItemIndex(1);
    Fill(u"", attachment, u"1", u"T", u"");
    Click();
    EXPECT_EQ(dialogs.Messages(), Texts{u"No source PDF file specified!"});
}

TEST_F(Form1Test, InputsAreTrimmedBeforeUse) {
    // Spaces, tabs and the newline around each field are removed before use, so the page " 2 "
    // reaches GoToPage as 2 and the author becomes "Ann".
    Fill(u"  " + source + u"\t", u" " + attachment + u" ", u" 2 ", u"  Figures ", u" Ann \n");
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    ASSERT_EQ(engine->Methods(), (std::vector<std::string>{"OpenFile", "EmbedFileFromDisk", "GoToPage",
                                                           "AddAttachmentAnnotation", "SaveAs"}));
    EXPECT_EQ(engine->Calls[0].Texts[0], source);
    EXPECT_EQ(engine->Calls[1].Texts[0], attachment);
    EXPECT_EQ(engine->Calls[2].Numbers[0], 2);
    EXPECT_EQ(engine->Calls[3].Texts, (Texts{u"Figures", u"Ann"}));
    // The fields keep what was typed.
    EXPECT_EQ(form->Edit4->Text(), u"  Figures ");
}

// ---------------------------------------------------------------------------
// The "Reliable" road

TEST_F(Form1Test, SuccessfulRequestCallsTheEngineAndNamesTheFiles) {
    // Traces the whole Reliable sequence from open to save and records the arguments at each step.
    FillValid();
    const std::u16string output = W(dir.file("result"));
    dialogs.AnswerSave(output);
    Click();

    ASSERT_EQ(engine->Methods(), (std::vector<std::string>{"OpenFile", "EmbedFileFromDisk", "GoToPage",
                                                           "AddAttachmentAnnotation", "SaveAs"}));
    // The first open uses an empty password; only after it fails is the user asked for one.
    EXPECT_EQ(engine->Calls[0].Texts, (Texts{source, u""}));
    EXPECT_EQ(engine->Calls[1].Texts, (Texts{attachment, u"text/example"}));
    EXPECT_EQ(engine->Calls[2].Numbers, std::vector<double>{1});
    EXPECT_EQ(engine->Calls[3].Texts, (Texts{u"Figures", u"Ann Author"}));
    // The annotation step gets this fixed list of numbers, compared exactly.
    EXPECT_EQ(engine->Calls[3].Numbers, (std::vector<double>{0x58000002, 1, 1, 1, 1, 2, 100}));
    // The save dialog's default extension is applied; the full path is shown.
    const std::u16string saved = output + u".pdf";
    EXPECT_EQ(engine->Calls[4].Texts, Texts{saved});
    EXPECT_EQ(dialogs.Messages(), Texts{SuccessFor(saved)});
    const auto saves = dialogs.CallsOf(TDialogKind::SaveDialog);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].Request.Save);
    // The success box is the last call and is captioned PDF Klemmo.
    EXPECT_EQ(dialogs.Calls().back().Caption, u"PDF Klemmo");

    // A second request uses the same engine, made once with the window.
    dialogs.AnswerSave(saved);
    Click();
    // The factory ran once, when the window was made, and Engine() hands out that same instance.
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(form->Engine(), engine);
    EXPECT_EQ(dialogs.Messages(), Texts{SuccessFor(saved)});
    EXPECT_EQ(form->Edit1->Text(), source);   // fields persist between requests
}

TEST_F(Form1Test, TextInAnyScriptReachesTheEngineUnchanged) {
    // Title, author and attachment name mix scripts and include a character outside the Basic
    // Multilingual Plane, which takes a surrogate pair in UTF-16; they must arrive without loss.
    const std::u16string title = u"\u0391\u03bd\u03b1\u03c6\u03bf\u03c1\u03ac \u041e\u0442\u0447\u0451\u0442 \u62a5\u544a";
    const std::u16string author = u"\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u738b\u82b3 \U0001F600";
    // The name is given as UTF-8 bytes, and W converts it for the comparisons below.
    const std::string attachmentName = "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 \xe6\x95\xb0\xe6\x8d\xae.txt";
    klemmo::test::WriteFile(dir.file(attachmentName), "x");
    Fill(source, W(dir.file(attachmentName)), u"1", title, author);
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    ASSERT_EQ(engine->Calls.size(), 5u);
    EXPECT_EQ(engine->Calls[1].Texts[0], W(dir.file(attachmentName)));
    EXPECT_EQ(engine->Calls[3].Texts, (Texts{title, author}));
    // The message takes only the attachment's file name from the whole path.
    EXPECT_EQ(dialogs.Messages(), Texts{W(attachmentName) + u" is successfully attached to source.pdf file, and is saved to " +
                                        W(dir.file("out.pdf"))});
}

// A backslash is an ordinary character of a file name here: the message
// names the whole file, not what follows the backslash.
TEST_F(Form1Test, AttachmentNameWithABackslashIsShownWhole) {
    // The C++ escape gives the name a single backslash before c.
    const std::string attachmentName = "a (b) \\c.txt";
    klemmo::test::WriteFile(dir.file(attachmentName), "x");
    Fill(source, W(dir.file(attachmentName)), u"1", u"Title", u"Author");
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    ASSERT_EQ(engine->Calls.size(), 5u);
    EXPECT_EQ(engine->Calls[1].Texts[0], W(dir.file(attachmentName)));
    // The success message shows the full name, backslash included.
    EXPECT_EQ(dialogs.Messages(), Texts{u"a (b) \\c.txt is successfully attached to source.pdf file, and is saved to " +
                                        W(dir.file("out.pdf"))});
}

TEST_F(Form1Test, PasswordLoop) {
    // The source now needs this password; a first attempt with an empty password therefore fails.
    engine->Documents[source].UserPassword = u"s3cret";
    struct Case {
        const char* what;
        std::vector<std::optional<std::u16string>> answers;
        Texts defaults;         // the default text of each input box shown
        Texts triedPasswords;   // every OpenFile password in order
        bool opens;
    };
    // There is at most one initial attempt plus three prompts, so four OpenFile calls. Each box
    // defaults to the previous answer. In "wrong then cancel" the answers are a, cancel, b; the
    // defaults are "", a, a; and the passwords tried are "", a, a, b.
    const Case cases[] = {
        {"three wrong", {u"a", u"b", u"c"}, {u"", u"a", u"b"}, {u"", u"a", u"b", u"c"}, false},
        // Cancel answers the default text, so the previous answer is tried again.
        {"all cancelled", {}, {u"", u"", u""}, {u"", u"", u"", u""}, false},
        {"wrong then cancel", {u"a", std::nullopt, u"b"}, {u"", u"a", u"a"}, {u"", u"a", u"a", u"b"}, false},
        {"right at the second", {u"a", u"s3cret"}, {u"", u"a"}, {u"", u"a", u"s3cret"}, true},
        {"right at the third", {u"a", u"b", u"s3cret"}, {u"", u"a", u"b"}, {u"", u"a", u"b", u"s3cret"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillValid();
        engine->Calls.clear();
        // Assigning a new object in place clears both the queue and the record while keeping the
        // address that the form and the application hold.
        dialogs = ui::ScriptedDialogs();   // no answer left over from the case before
        for (const auto& a : c.answers) dialogs.AnswerInput(a);
        dialogs.AnswerSave(W(dir.file("out.pdf")));
        Click();

        const auto boxes = dialogs.CallsOf(TDialogKind::InputBox);
        Texts defaults;
        for (const auto& box : boxes) {
            defaults.push_back(box.Value);
            EXPECT_EQ(box.Caption, u"PDF Password");
            EXPECT_EQ(box.Text, PasswordPrompt);
            // Masked input means the box hides the characters as they are typed.
            EXPECT_TRUE(box.Masked);   // the password is not shown as typed
        }
        EXPECT_EQ(defaults, c.defaults);
        Texts tried;
        for (const auto& call : engine->Calls)
            if (call.Method == "OpenFile") tried.push_back(call.Texts[1]);
        EXPECT_EQ(tried, c.triedPasswords);
        if (c.opens) {
            EXPECT_EQ(dialogs.Messages(), Texts{SuccessFor(W(dir.file("out.pdf")))});
        } else {
            EXPECT_EQ(dialogs.Messages(), Texts{InvalidPassword});
            // After the final wrong password the request stops at OpenFile: nothing is embedded
            // and no save dialog appears.
            EXPECT_EQ(engine->Methods().back(), "OpenFile");   // nothing embedded or saved
            EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
        }
    }
}

TEST_F(Form1Test, EmptyUserPasswordOpensWithoutAsking) {
    // With an empty user password, the first attempt, made with no password, succeeds.
    engine->Documents[source].UserPassword = u"";
    FillValid();
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    EXPECT_TRUE(dialogs.CallsOf(TDialogKind::InputBox).empty());
    EXPECT_EQ(dialogs.Messages(), Texts{SuccessFor(W(dir.file("out.pdf")))});
}

TEST_F(Form1Test, SourceThatIsNoPdfEndsTheRequest) {
    // With no document registered for the path, OpenFile fails even though the file exists on
    // disk.
    engine->Documents.clear();
    FillValid();
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    EXPECT_EQ(engine->Methods(), std::vector<std::string>{"OpenFile"});
    // A source that cannot be opened is not treated as an encrypted one: no password box appears.
    EXPECT_TRUE(dialogs.CallsOf(TDialogKind::InputBox).empty());
    EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
    EXPECT_EQ(dialogs.Messages(), Texts{u"The source PDF file cannot be opened."});
}

// A document that refers to an object numbered past the limit is refused
// with a message that names the limit, also once its password was given:
// no further password box, nothing embedded, no save dialog.
TEST_F(Form1Test, SourcePastTheObjectNumberLimitEndsTheRequest) {
    const std::u16string message =
        u"The source PDF file cannot be opened: it uses an object numbered above 8,388,607, the highest object "
        u"number a PDF file may hold.";
    // The flag set in the plain pass is still set in the encrypted pass, because both passes
    // change the same document entry.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        engine->Documents[source].PastObjectNumberLimit = true;
        if (encrypted) engine->Documents[source].UserPassword = u"s3cret";
        FillValid();
        engine->Calls.clear();
        dialogs = ui::ScriptedDialogs();
        // In the plain pass this answer stays unused. In the encrypted pass the first empty
        // attempt fails, the box returns s3cret, and the second OpenFile then meets the limit: two
        // opens and one box.
        dialogs.AnswerInput(u"s3cret");
        dialogs.AnswerSave(W(dir.file("out.pdf")));
        Click();
        EXPECT_EQ(dialogs.CallsOf(TDialogKind::InputBox).size(), encrypted ? 1u : 0u);
        EXPECT_EQ(engine->Methods(), std::vector<std::string>(encrypted ? 2 : 1, "OpenFile"));
        EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
        EXPECT_EQ(dialogs.Messages(), Texts{message});
    }
}

// A number outside the document ends the request with the error the other
// road gives, before anything is embedded and before the save dialog; the
// last page is still a page.
TEST_F(Form1Test, PageOutsideTheDocumentEndsTheRequestBeforeAnythingIsEmbedded) {
    struct Case {
        std::u16string page, error;
    };
    // The page is trimmed before it appears in the error. 2147483647, the largest 32-bit int,
    // still parses, so it is rejected by the range check rather than by the number conversion.
    const Case cases[] = {
        {u"0", u"Invalid page number (0)"},
        {u"-1", u"Invalid page number (-1)"},
        {u" 4 ", u"Invalid page number (4)"},
        {u"2147483647", u"Invalid page number (2147483647)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::WideToUtf8(c.page));
        Fill(source, attachment, c.page, u"Figures", u"");
        engine->Calls.clear();
        dialogs = ui::ScriptedDialogs();
        dialogs.AnswerSave(W(dir.file("out.pdf")));
        Click();
        EXPECT_EQ(dialogs.Messages(TMsgIcon::Error), Texts{c.error});
        // The plain message list stays empty, so the error box is the only message shown.
        EXPECT_TRUE(dialogs.Messages().empty());
        EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
        // The range check runs after the open and before EmbedFileFromDisk, and Saved stays empty.
        EXPECT_EQ(engine->Methods(), std::vector<std::string>{"OpenFile"});
        EXPECT_TRUE(engine->Saved.empty());
    }

    // Page 3 succeeds where 4 failed, so the scripted document ends at page 3, and that page is
    // annotated.
    Fill(source, attachment, u"3", u"Figures", u"");
    dialogs = ui::ScriptedDialogs();
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    EXPECT_EQ(engine->AnnotatedPage, 3);
    EXPECT_EQ(dialogs.Messages(), Texts{SuccessFor(W(dir.file("out.pdf")))});
}

TEST_F(Form1Test, PageThatIsNoNumberShowsTheConversionError) {
    struct Case {
        std::u16string page, error;
    };
    // The error quotes the trimmed text; a decimal point or an inner space makes it no integer.
    const Case cases[] = {
        {u"abc", u"'abc' is not a valid integer value"},
        {u" 1.5 ", u"'1.5' is not a valid integer value"},
        {u"1 2", u"'1 2' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        Fill(source, attachment, c.page, u"Figures", u"");
        engine->Calls.clear();
        dialogs.AnswerSave(W(dir.file("out.pdf")));
        Click();
        EXPECT_EQ(dialogs.Messages(TMsgIcon::Error), Texts{c.error});
        EXPECT_TRUE(dialogs.Messages().empty());
        EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
        // Unlike the range check, the conversion error appears only after the file has been
        // embedded.
        EXPECT_EQ(engine->Methods(), (std::vector<std::string>{"OpenFile", "EmbedFileFromDisk"}));
        EXPECT_EQ(dialogs.Calls().front().Caption, u"PDF Klemmo");
        // The save dialog is never reached here, so its queued answer is discarded rather than
        // carried into the next case.
        dialogs = ui::ScriptedDialogs();   // drop the unused save answer
    }
}

TEST_F(Form1Test, CancelledSaveWritesAndShowsNothing) {
    FillValid();
    // The annotation is added before the save dialog opens, so cancelling stops just before
    // SaveAs.
    Click();   // no save answer: the dialog is cancelled
    EXPECT_EQ(dialogs.CallsOf(TDialogKind::SaveDialog).size(), 1u);
    EXPECT_EQ(engine->Methods().back(), "AddAttachmentAnnotation");
    // Cancelling writes nothing and shows neither a success message nor an error.
    EXPECT_TRUE(engine->Saved.empty());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_TRUE(dialogs.Messages(TMsgIcon::Error).empty());
}

TEST_F(Form1Test, EngineFailuresShowTheirMessages) {
    struct Case {
        const char* what;
        int32_t embed, annotate, save;
        std::vector<std::string> methods;
        Texts messages;
    };
    // A result of 0 fails its step and ends the request there. Each case therefore lets the
    // earlier steps succeed, with 0x58000002 for embedding and 1 for annotation, and zeroes one
    // step.
    const Case cases[] = {
        {"embedding", 0, 1, 1, {"OpenFile", "EmbedFileFromDisk"},
         {u"An error occurred in attaching report.txt to PDF document."}},
        {"annotation", 0x58000002, 0, 1, {"OpenFile", "EmbedFileFromDisk", "GoToPage", "AddAttachmentAnnotation"},
         {u"An error occurred in embedding report.txt to PDF file."}},
        {"save", 0x58000002, 1, 0,
         {"OpenFile", "EmbedFileFromDisk", "GoToPage", "AddAttachmentAnnotation", "SaveAs"},
         {u"The document cannot be saved to " + W(dir.file("out.pdf")) + u"."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine lives across the cases, so all three results are set each time; otherwise a
        // zero from the case before would still apply.
        engine->EmbedResult = c.embed;
        engine->AnnotationResult = c.annotate;
        engine->SaveResult = c.save;
        engine->Calls.clear();
        FillValid();
        dialogs = ui::ScriptedDialogs();
        dialogs.AnswerSave(W(dir.file("out.pdf")));
        Click();
        EXPECT_EQ(engine->Methods(), c.methods);
        EXPECT_EQ(dialogs.Messages(), c.messages);
    }
}

// ---------------------------------------------------------------------------
// The "Fastest" method goes to the document component (FastestMethodTest.cpp),
// never to the "Reliable" engine: here the component refuses the fake source.

TEST_F(Form1Test, FastestMethodLeavesTheReliableEngineAlone) {
    FillValid();
    // Fastest is chosen; the stub source holds only a header, so that method reports one error.
    form->cmb->SetItemIndex(1);
    dialogs.AnswerSave(W(dir.file("out.pdf")));
    Click();
    EXPECT_EQ(dialogs.Messages(TMsgIcon::Error).size(), 1u);
    // Neither the Reliable engine nor the save dialog is touched.
    EXPECT_TRUE(engine->Calls.empty());
    EXPECT_TRUE(dialogs.CallsOf(TDialogKind::SaveDialog).empty());
}

// Methods without their engine

TEST(Form1WithoutEngineTest, ReliableMethodReportsThatItIsNotAvailable) {
    // This test builds its own setup without the fixture, so it also installs and later restores
    // the dialogs itself.
    TempDir dir;
    klemmo::test::WriteFile(dir.file("a.pdf"), "%PDF-1.4\n");
    ui::ScriptedDialogs dialogs;
    ui::Dialogs* old = ui::Application()->GetDialogs();
    ui::Application()->SetDialogs(&dialogs);
    {
        // An empty factory leaves the form with no engine, and Engine() returns null.
        app::TForm1 form(dialogs, {});
        EXPECT_EQ(form.Engine(), nullptr);
        form.Edit1->SetText(W(dir.file("a.pdf")));
        // The same existing file serves as source and attachment, and the page keeps its designed
        // default of 1, so every check passes and the click reaches the method itself.
        form.Edit2->SetText(W(dir.file("a.pdf")));
        form.Edit4->SetText(u"T");
        form.Button1->Click();
    }
    // The inner block has already destroyed the form, so the previous dialogs are restored only
    // afterwards, in the same order as the fixture's TearDown.
    ui::Application()->SetDialogs(old);
    EXPECT_EQ(dialogs.Messages(TMsgIcon::Error), Texts{u"The \"Reliable\" method is not available in this build."});
}

}  // namespace
