/*
 * Tests the window layer over Qt: filter and extension helpers, the scripted dialogs, the default
 * exception handler, controls, forms, the Qt dialogs and the modal loops. Tests that must see the
 * handler's messages or a form's modal result install a dialogs object with DialogsScope, so that
 * ui::Application() reports to a ScriptedDialogs or a QtDialogs for that test alone. Tests of real
 * dialogs arm OnNextModal before the blocking call, since its polling timer only fires once the
 * dialog's own event loop is running. All of them rely on the one application object that
 * UiEnvironment creates with the title "PDF Klemmo".
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <stdexcept>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/StdCtrls.h"
#include "ui/ModalTestSupport.h"

namespace {

using ui::ScriptedDialogs;
using ui::TDialogKind;
using ui::TMsgIcon;

// Lets the application's default exception handler report to `dialogs` for one test.
class DialogsScope {
public:
    // Saves the current dialogs before installing the new ones. Each test declares the scope after
    // its dialogs, so the scope is destroyed first and restores the old pointer before the object
    // it installed goes away.
    explicit DialogsScope(ui::Dialogs& dialogs) : FOld(ui::Application()->GetDialogs()) {
        ui::Application()->SetDialogs(&dialogs);
    }
    // Restores the saved pointer even when an assertion leaves the test early, so later tests
    // never report to a dialogs object from an earlier test.
    ~DialogsScope() { ui::Application()->SetDialogs(FOld); }

private:
    // The dialogs that were installed before; this class only keeps the pointer and never frees
    // it.
    ui::Dialogs* FOld;
};

// Runs `act` on the next modal dialog, from inside that dialog's own event loop.
void OnNextModal(std::function<void(QWidget*)> act) {
    // The ready check accepts any widget, so the action runs on whichever modal window becomes
    // active first. WhenModal's timer checks every 5 ms and stops and deletes itself after acting,
    // so each call acts exactly once.
    klemmo::test::WhenModal([](QWidget*) { return true; }, std::move(act));
}

// ---------------------------------------------------------------------------
// Filters and file names

TEST(FilterTest, WindowsFiltersBecomeQtNameFilters) {
    // One Windows-style filter and the Qt name filters it must become.
    struct Case {
        std::u16string filter;
        std::vector<std::u16string> expected;
    };
    // A description without a parenthesised pattern list gets the patterns appended, with ';'
    // turned into a blank: "Texts|*.txt;*.log" becomes "Texts (*.txt *.log)". A description with
    // no pattern part gives no filter at all.
    const Case cases[] = {
        {u"Adobe PDF files (*.pdf)|*.pdf", {u"Adobe PDF files (*.pdf)"}},
        // "*.*" is every file; Qt would read it as "names with a dot".
        {u"Word (*.doc)|*.doc|All file types (*.*)|*.*", {u"Word (*.doc)", u"All file types (*)"}},
        {u"Texts|*.txt;*.log", {u"Texts (*.txt *.log)"}},
        {u"Texts (*.txt;*.log)|*.txt;*.log", {u"Texts (*.txt *.log)"}},
        // A group that is not the pattern list stays part of the description.
        {u"Old files (legacy)|*.old", {u"Old files (legacy) (*.old)"}},
        {u"", {}},
        {u"Dangling description", {}},
    };
    // Streaming the filter makes the failing case visible in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(ui::ToQtNameFilters(c.filter), c.expected) << rtl::WideToUtf8(c.filter);

    // ParseFilter pairs descriptions with pattern lists: "A|*.a;*.b|B|*.c" gives A with *.a and
    // *.b, then B with *.c.
    const auto entries = ui::ParseFilter(u"A|*.a;*.b|B|*.c");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Patterns, (std::vector<std::u16string>{u"*.a", u"*.b"}));
    EXPECT_EQ(entries[1].Description, u"B");
}

// An extension is added only when the file part has none: ".PDF" counts regardless of case, any
// other extension is kept, a dot in a folder name does not count, and an empty extension or an
// empty name leaves the name as it is.
TEST(FilterTest, DefaultExtensionOnlyForNamesWithoutOne) {
    struct Case {
        std::u16string name, ext, expected;
    };
    const Case cases[] = {
        {u"/tmp/out", u"pdf", u"/tmp/out.pdf"},
        {u"/tmp/out.PDF", u"pdf", u"/tmp/out.PDF"},
        {u"/tmp/out.txt", u"pdf", u"/tmp/out.txt"},
        {u"/tmp/a.folder/out", u"pdf", u"/tmp/a.folder/out.pdf"},
        {u"/tmp/out", u"", u"/tmp/out"},
        {u"", u"pdf", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::ApplyDefaultExt(c.name, c.ext), c.expected) << rtl::WideToUtf8(c.name);
}

// ---------------------------------------------------------------------------
// Scripted dialogs and the dialog components

TEST(ScriptedDialogsTest, AnswersInOrderAndCancelsWhenEmpty) {
    // Answers are used in the order they were queued. std::nullopt queues a cancel.
    ScriptedDialogs d;
    d.AnswerInput(u"first");
    d.AnswerInput(std::nullopt);
    // The fifth argument asks for masked input; the calls below record it as Masked.
    EXPECT_EQ(ui::InputBox(d, u"Cap", u"Prompt", u"def", true), u"first");
    // Cancel answers the default text, as does a box nothing was scripted for.
    EXPECT_EQ(ui::InputBox(d, u"Cap", u"Prompt", u"def"), u"def");
    // Nothing is queued any more, so this box gets the default answer: its own default text.
    EXPECT_EQ(ui::InputBox(d, u"Cap", u"Prompt", u"other"), u"other");

    // CallsOf records every box, answered or cancelled, with its caption, prompt and default
    // value.
    const auto boxes = d.CallsOf(TDialogKind::InputBox);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Caption, u"Cap");
    EXPECT_EQ(boxes[0].Text, u"Prompt");
    EXPECT_EQ(boxes[0].Value, u"def");
    EXPECT_TRUE(boxes[0].Masked);
    EXPECT_FALSE(boxes[1].Masked);
    EXPECT_EQ(boxes[2].Value, u"other");

    std::vector<std::u16string> seen;
    // OnCall sees every call as it happens, whatever its icon.
    d.OnCall = [&](const ui::TDialogCall& call) { seen.push_back(call.Text); };
    d.MessageBox(u"T", u"hello", TMsgIcon::None);
    d.MessageBox(u"T", u"broken", TMsgIcon::Error);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"hello", u"broken"}));
    // Without an icon argument only the message shown with TMsgIcon::None is listed; the error is
    // listed only when its icon is asked for.
    EXPECT_EQ(d.Messages(), std::vector<std::u16string>{u"hello"});
    EXPECT_EQ(d.Messages(TMsgIcon::Error), std::vector<std::u16string>{u"broken"});
}

TEST(FileDialogTest, ExecuteHandsOverSettingsAndKeepsTheChosenName) {
    ScriptedDialogs d;
    // The dialog component fills a request from its properties and passes it to d, so the test can
    // read back the settings it used.
    ui::TSaveDialog save(nullptr, d);
    save.SetTitle(u"Save as");
    save.SetFilter(u"Adobe PDF files (*.pdf)|*.pdf");
    save.SetDefaultExt(u"pdf");
    save.SetOptions(ui::ofOverwritePrompt | ui::ofHideReadOnly);

    // The answer has no extension, so DefaultExt adds one: "/tmp/result" becomes
    // "/tmp/result.pdf".
    d.AnswerSave(u"/tmp/result");
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), u"/tmp/result.pdf");

    // Cancel keeps the last name, which is offered again next time.
    EXPECT_FALSE(save.Execute());
    // The second Execute had no queued answer, so it was cancelled; the name chosen before is
    // still there.
    EXPECT_EQ(save.FileName(), u"/tmp/result.pdf");

    const auto calls = d.CallsOf(TDialogKind::SaveDialog);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].Request.Save);
    EXPECT_EQ(calls[0].Request.Title, u"Save as");
    EXPECT_EQ(calls[0].Request.Filter, u"Adobe PDF files (*.pdf)|*.pdf");
    EXPECT_EQ(calls[0].Request.Options, ui::ofOverwritePrompt | ui::ofHideReadOnly);
    // The second request offers the name chosen the first time.
    EXPECT_EQ(calls[1].Request.FileName, u"/tmp/result.pdf");

    ui::TOpenDialog open(nullptr, d);
    d.AnswerOpen(u"/tmp/in.doc");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName(), u"/tmp/in.doc");
    // An open dialog sends a request with Save false.
    EXPECT_FALSE(d.CallsOf(TDialogKind::OpenDialog).front().Request.Save);
}

// ---------------------------------------------------------------------------
// The default exception handler

TEST(ExceptionHandlerTest, HandlerExceptionsAreShownWithTheirMessage) {
    // The handler reports to d through the scope, and its messages are read back through
    // Messages(TMsgIcon::Error).
    ScriptedDialogs d;
    DialogsScope scope(d);
    ui::TForm form;
    auto* button = new ui::TButton(&form);
    auto* label = new ui::TLabel(&form);

    struct Case {
        std::function<void()> raise;
        std::vector<std::u16string> shown;
    };
    // Each kind of throw and the message the handler must show: rtl conversion errors and
    // rtl::Exception with their own text, Greek included, a std::exception with what(), Abort with
    // nothing, and any other thrown value with a fixed text.
    const Case cases[] = {
        {[] { rtl::StrToInt(std::string("abc")); }, {u"'abc' is not a valid integer value"}},
        {[] { throw rtl::Exception(u"\u0394\u03b5\u03bb\u03c4\u03b1 failed"); }, {u"\u0394\u03b5\u03bb\u03c4\u03b1 failed"}},
        {[] { throw std::runtime_error("plain"); }, {u"plain"}},
        {[] { rtl::Abort(); }, {}},   // the silent exception
        {[] { throw 42; }, {u"Unknown exception"}},
    };
    // Every case runs on a button and on a label, so clicks on controls that are not buttons go
    // through the same handler.
    for (const Case& c : cases) {
        for (ui::TControl* control : {static_cast<ui::TControl*>(button), static_cast<ui::TControl*>(label)}) {
            // Clearing before each click means Messages only shows what this click caused.
            d.ClearCalls();
            // The lambda holds c and control by reference; this works because Click runs OnClick
            // synchronously, before the loop moves on.
            control->OnClick = [&](rtl::TObject* sender) {
                EXPECT_EQ(sender, control);
                c.raise();
            };
            control->Click();
            EXPECT_EQ(d.Messages(TMsgIcon::Error), c.shown);
            // Every box uses the application's title as its caption.
            for (const auto& call : d.Calls()) EXPECT_EQ(call.Caption, u"PDF Klemmo");
        }
    }
}

// ---------------------------------------------------------------------------
// Controls and forms

TEST(ControlTest, TextsRoundTripAndCaptionsAreNotMarkup) {
    ui::TForm form;
    auto* edit = new ui::TEdit(&form);
    // Greek, Cyrillic, CJK and a character outside the BMP (a surrogate pair).
    const std::u16string text = u"\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430 \u6771\u4eac \U0001F4CE";
    // A surrogate pair must come back as the same two code units, not as a replacement character.
    edit->SetText(text);
    EXPECT_EQ(edit->Text(), text);

    auto* label = new ui::TLabel(&form);
    label->SetCaption(u"<b>not bold</b>");
    EXPECT_EQ(label->Caption(), u"<b>not bold</b>");
    // Plain text format keeps the caption from being read as HTML.
    EXPECT_EQ(static_cast<QLabel*>(label->Widget())->textFormat(), Qt::PlainText);
    EXPECT_GT(label->Width(), 0);   // sized to its caption

    auto* combo = new ui::TComboBox(&form);
    combo->SetItems({u"Reliable", u"Fastest"});
    // A new combo box has no selected item, so its index is -1.
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->SetItemIndex(1);
    EXPECT_EQ(combo->Text(), u"Fastest");
    // A combo box that cannot be edited only offers its items.
    EXPECT_FALSE(static_cast<QComboBox*>(combo->Widget())->isEditable());

    auto* button = new ui::TButton(&form);
    button->SetCaption(u"Save & close");
    // "&" is doubled so Qt shows it as a character instead of marking the next letter as a
    // shortcut; Caption returns the doubled form.
    EXPECT_EQ(button->Caption(), u"Save && close");   // no accelerator
}

TEST(ControlTest, ColoursAndFonts) {
    // clMoneyGreen is a fixed colour; clBtnFace follows the running palette; clDefault becomes an
    // invalid QColor, which means no colour is set.
    EXPECT_EQ(ui::ToQColor(ui::clMoneyGreen), QColor(192, 220, 192));
    EXPECT_EQ(ui::ToQColor(ui::clBlue), QColor(0, 0, 255));
    EXPECT_EQ(ui::ToQColor(ui::clBtnFace), QGuiApplication::palette().color(QPalette::Button));
    EXPECT_FALSE(ui::ToQColor(ui::clDefault).isValid());

    // Missing Windows faces resolve to an installed family; installed ones stay.
    for (const char16_t* name : {u"MS Sans Serif", u"Arial", u"No Such Face 1234", u""}) {
        // Each name, whether unknown, a Windows face or empty, must resolve to a family that is
        // installed on the test machine.
        const std::u16string resolved = ui::ResolveFontFamily(name);
        EXPECT_FALSE(resolved.empty());
        EXPECT_TRUE(QFontDatabase::hasFamily(QString::fromStdU16String(resolved))) << rtl::WideToUtf8(resolved);
    }
    // The first installed family serves as a name that must resolve to itself.
    const QString installed = QFontDatabase::families().value(0);
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_EQ(ui::ResolveFontFamily(installed.toStdU16String()), installed.toStdU16String());

    ui::TForm form;
    // The form's font is 14 pixels; a label without its own font inherits it.
    form.SetFont(ui::TFont{u"MS Sans Serif", 14, false, ui::clWindowText});
    auto* plain = new ui::TLabel(&form);
    auto* own = new ui::TLabel(&form);
    own->SetFont(ui::TFont{u"", 15, true, ui::clBlue});
    EXPECT_EQ(plain->Widget()->font().pixelSize(), 14);
    EXPECT_FALSE(plain->Widget()->font().bold());
    // The control's own font keeps the form's family where it names none.
    EXPECT_EQ(own->Widget()->font().pixelSize(), 15);
    EXPECT_TRUE(own->Widget()->font().bold());
    EXPECT_EQ(own->Widget()->font().family(), plain->Widget()->font().family());
    EXPECT_EQ(own->Widget()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

TEST(FormTest, CanResizeRulesEveryNewSize) {
    ui::TForm form;
    form.SetClientSize(300, 200);
    // Without OnCanResize any requested size is accepted and applied.
    EXPECT_TRUE(form.RequestResize(320, 210));   // no rule: any size
    EXPECT_EQ(form.ClientWidth(), 320);

    int asked = 0;
    // The handler sets w and h back to the current client size, so every new size is refused while
    // resize stays true.
    form.OnCanResize = [&](rtl::TObject*, int32_t& w, int32_t& h, bool&) {
        ++asked;
        w = form.ClientWidth();
        h = form.ClientHeight();
    };
    // The request returns false and the widget keeps 320x210.
    EXPECT_FALSE(form.RequestResize(500, 400));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form.Widget()->size(), QSize(320, 210));

    // A size set by the window system (a dragged border) is undone.
    form.Show();
    QApplication::processEvents();
    // A resize from outside still goes through OnCanResize, which puts the old size back.
    form.Widget()->resize(640, 480);
    QApplication::processEvents();
    EXPECT_EQ(form.Widget()->size(), QSize(320, 210));
    EXPECT_EQ(form.ClientWidth(), 320);
    // At least two calls: the window system may send more than one resize for one change.
    EXPECT_GE(asked, 2);

    // A rule that refuses keeps the size too.
    form.OnCanResize = [](rtl::TObject*, int32_t&, int32_t&, bool& resize) { resize = false; };
    EXPECT_FALSE(form.RequestResize(100, 100));
    EXPECT_EQ(form.Widget()->size(), QSize(320, 210));
}

TEST(FormTest, FixedSizeIsDeclaredToTheWindowSystem) {
    ui::TForm form;
    form.SetClientSize(300, 200);
    EXPECT_NE(form.Widget()->minimumSize(), form.Widget()->maximumSize());
    // A fixed size sets the minimum and maximum to the client size, so the window system offers no
    // border to drag.
    form.SetFixedSize(true);
    EXPECT_TRUE(form.FixedSize());
    EXPECT_EQ(form.Widget()->minimumSize(), QSize(300, 200));
    EXPECT_EQ(form.Widget()->maximumSize(), QSize(300, 200));
    // A new designed size stays fixed.
    form.SetClientSize(320, 210);
    EXPECT_EQ(form.Widget()->minimumSize(), QSize(320, 210));
    EXPECT_EQ(form.Widget()->maximumSize(), QSize(320, 210));
    EXPECT_EQ(form.Widget()->size(), QSize(320, 210));
    form.SetFixedSize(false);
    EXPECT_NE(form.Widget()->minimumSize(), form.Widget()->maximumSize());
}

// Return and Enter press the button that has the focus; elsewhere they go to
// the form's default button.
TEST(FormTest, ReturnPressesTheFocusedButton) {
    ui::TForm form;
    form.SetClientSize(300, 200);
    auto* open = new ui::TButton(&form);
    auto* help = new ui::TButton(&form);
    auto* edit = new ui::TEdit(&form);
    std::vector<std::string> clicks;
    open->OnClick = [&](rtl::TObject*) { clicks.push_back("open"); };
    help->OnClick = [&](rtl::TObject*) { clicks.push_back("help"); };
    // Only the key press is sent, never its release.
    const auto press = [](ui::TControl* control, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(control->Widget(), &event);
    };
    press(open, Qt::Key_Return);
    press(help, Qt::Key_Enter, Qt::KeypadModifier);
    // Qt clicks a button on Space only when the key is released, and no release is sent, so this
    // adds no click.
    press(help, Qt::Key_Space);   // Qt presses on the key's release only
    EXPECT_EQ(clicks, (std::vector<std::string>{"open", "help"}));

    // A disabled button takes no key; an edit box passes Return to the form,
    // which presses the default button.
    help->SetEnabled(false);
    // The disabled button takes no Return, and without a default button the edit box's Return
    // presses nothing: clicks stays at two.
    press(help, Qt::Key_Return);
    press(edit, Qt::Key_Return);
    EXPECT_EQ(clicks.size(), 2u);
    open->SetDefault(true);
    // Once open is the default button, Return in the edit box reaches the form and presses it.
    press(edit, Qt::Key_Return);
    EXPECT_EQ(clicks, (std::vector<std::string>{"open", "help", "open"}));
}

TEST(FormTest, TabOrderCentringAndFocus) {
    ui::TForm form;
    form.SetClientSize(200, 100);
    form.SetPosition(ui::TPosition::poScreenCenter);
    auto* second = new ui::TEdit(&form);
    second->SetName("second");
    // Tab orders are given out of creation order; ApplyTabOrder below puts them into effect.
    second->SetTabOrder(1);
    auto* first = new ui::TButton(&form);
    first->SetName("first");
    first->SetTabOrder(0);
    auto* label = new ui::TLabel(&form);
    label->SetName("label");
    auto* third = new ui::TComboBox(&form);
    third->SetName("third");
    third->SetTabOrder(2);
    form.ApplyTabOrder();

    // The label has no tab order and is left out; the rest follow their numbers.
    EXPECT_EQ(form.TabSequence(), (std::vector<ui::TControl*>{first, second, third}));
    // Names are matched regardless of case, and an unknown name gives null.
    EXPECT_EQ(form.FindControl("SECOND"), second);
    EXPECT_EQ(form.FindControl("nothing"), nullptr);
    // Qt's focus chain follows the tab order.
    QWidget* w = first->Widget();
    std::vector<QWidget*> chain;
    // Walks Qt's focus chain from first, keeping widgets that take Tab focus apart from the label;
    // the limit of ten steps ends the walk if the chain is a loop.
    for (int i = 0; i < 10 && chain.size() < 2; ++i) {
        w = w->nextInFocusChain();
        if (w->focusPolicy() & Qt::TabFocus && w != label->Widget()) chain.push_back(w);
    }
    EXPECT_EQ(chain, (std::vector<QWidget*>{second->Widget(), third->Widget()}));

    form.Show();
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint centre = form.Widget()->frameGeometry().center();
    // A tolerance of two pixels allows for rounding when the frame is centred.
    EXPECT_NEAR(centre.x(), screen.center().x(), 2);
    EXPECT_NEAR(centre.y(), screen.center().y(), 2);
    EXPECT_TRUE(form.Visible());
    form.Close();
    EXPECT_FALSE(form.Visible());
}

// ---------------------------------------------------------------------------
// Qt dialogs: non-native, captions, filters and answers

TEST(QtDialogsTest, InputBoxIsMaskedAndAnswers) {
    ui::QtDialogs dialogs;
    // The action checks the box's caption, prompt, previous value and masking, then accepts with
    // Greek text typed as UTF-8.
    OnNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("PDF Password"));
        EXPECT_EQ(box->labelText(), QStringLiteral("Enter:"));
        EXPECT_EQ(box->textValue(), QStringLiteral("previous"));
        EXPECT_EQ(box->textEchoMode(), QLineEdit::Password);
        box->setTextValue(QString::fromUtf8("\xce\xb1\xce\xb2\xce\xb3"));
        box->accept();
    });
    std::u16string value = u"previous";
    // The masked flag shows up as Password echo mode; on acceptance the value becomes the typed
    // text in UTF-16.
    EXPECT_TRUE(dialogs.InputQuery(u"PDF Password", u"Enter:", value, true));
    EXPECT_EQ(value, u"\u03b1\u03b2\u03b3");

    OnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    // A rejected query returns false and leaves the value as it was.
    EXPECT_FALSE(dialogs.InputQuery(u"PDF Password", u"Enter:", value, true));
    EXPECT_EQ(value, u"\u03b1\u03b2\u03b3");
}

TEST(QtDialogsTest, FileDialogsAreNonNativeWithTheirSettings) {
    ui::QtDialogs dialogs;
    ui::TFileDialogRequest save;
    save.Save = true;
    save.Filter = u"Adobe PDF files (*.pdf)|*.pdf";
    save.DefaultExt = u"pdf";
    save.Options = ui::ofOverwritePrompt | ui::ofHideReadOnly | ui::ofEnableSizing;
    // The test can only reach the dialog as a QFileDialog widget when it is not native, so the
    // option is checked first.
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // ofOverwritePrompt means the DontConfirmOverwrite option stays off.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Adobe PDF files (*.pdf)")});
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("pdf"));
        dialog->reject();
    });
    std::u16string chosen = u"unchanged";
    // A rejected dialog returns false and leaves chosen as it was.
    EXPECT_FALSE(dialogs.FileDialog(save, chosen));
    EXPECT_EQ(chosen, u"unchanged");

    ui::TFileDialogRequest open;
    open.Title = u"Choose the source PDF file";
    open.Filter = u"Word (*.doc)|*.doc|All file types (*.*)|*.*";
    // FilterIndex counts from 1, so 2 selects the second filter, "All file types (*)" once "*.*"
    // has been converted.
    open.FilterIndex = 2;
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose the source PDF file"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("All file types (*)"));
        dialog->reject();
    });
    EXPECT_FALSE(dialogs.FileDialog(open, chosen));
}

TEST(QtDialogsTest, MessageBoxShowsPlainTextUnderTheCaption) {
    ui::QtDialogs dialogs;
    OnNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("PDF Klemmo"));
        EXPECT_EQ(box->text(), QStringLiteral("<i>a.pdf</i> saved"));
        // The markup in the text is shown literally, and TMsgIcon::Error becomes the critical
        // icon.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->accept();
    });
    dialogs.MessageBox(u"PDF Klemmo", u"<i>a.pdf</i> saved", TMsgIcon::Error);
}

TEST(QtDialogsTest, OpenAddressRefusesWhatIsNoWebAddressOrFile) {
    // Only refusals are tried here: an accepted address would start a viewer.
    for (const char16_t* address : {u"", u"javascript:alert(1)", u"ftp://example.org/x", u"not an address",
                                    u"https://exa mple.org/", u"-e rm -rf /"})
        EXPECT_FALSE(ui::OpenAddress(address)) << rtl::WideToUtf8(address);
}

// ---------------------------------------------------------------------------
// Dialog controls and modal forms

// Check boxes and radio buttons run OnClick for every real change, whether
// the user or the program makes it, and never for a state they already have.
TEST(StdCtrlsTest, ChecksRunOnClickOnChangeOnly) {
    ui::TForm form;
    auto* box = new ui::TCheckBox(&form);
    auto* group = new ui::TGroupBox(&form);
    auto* a = new ui::TRadioButton(&form);
    auto* b = new ui::TRadioButton(&form);
    a->SetParent(group);
    b->SetParent(group);
    int boxClicks = 0, aClicks = 0;
    box->OnClick = [&](rtl::TObject*) { ++boxClicks; };
    a->OnClick = [&](rtl::TObject*) { ++aClicks; };

    box->SetChecked(true);
    box->SetChecked(true);
    EXPECT_EQ(boxClicks, 1);
    box->Click();   // the user's click toggles
    EXPECT_FALSE(box->Checked());
    EXPECT_EQ(boxClicks, 2);
    box->SetEnabled(false);
    box->Click();
    EXPECT_FALSE(box->Checked());
    EXPECT_EQ(boxClicks, 2);

    a->SetChecked(true);
    b->Click();   // siblings exclude each other
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(a->Checked());
    EXPECT_EQ(aClicks, 1);
    b->SetChecked(false);
    EXPECT_FALSE(b->Checked());
}

TEST(StdCtrlsTest, ParentsChildrenListsAndKeys) {
    ui::TForm form;
    auto* pages = new ui::TPageControl(&form);
    auto* one = new ui::TTabSheet(&form);
    auto* two = new ui::TTabSheet(&form);
    one->SetCaption(u"One & only");
    one->SetPageControl(pages);
    two->SetPageControl(pages);
    two->SetCaption(u"Two");
    auto* group = new ui::TGroupBox(&form);
    group->SetParent(two);
    auto* edit = new ui::TEdit(&form);
    edit->SetParent(group);
    auto* list = new ui::TCheckListBox(&form);
    list->SetParent(group);
    EXPECT_EQ(pages->PageCount(), 2);
    EXPECT_EQ(pages->Pages(0)->Caption(), u"One & only");
    EXPECT_EQ(pages->Children(), (std::vector<ui::TControl*>{one, two}));
    EXPECT_EQ(group->Children(), (std::vector<ui::TControl*>{edit, list}));
    pages->SetActivePage(two);
    EXPECT_EQ(pages->ActivePage(), two);
    EXPECT_THROW(pages->Pages(2), rtl::EListError);

    list->SetItems({u"a", u"b"});
    list->SetChecked(1, true);
    EXPECT_FALSE(list->Checked(0));
    EXPECT_TRUE(list->Checked(1));
    EXPECT_THROW(list->Checked(2), rtl::EListError);

    // Typed keys pass the key filter: dropped, changed or kept.
    edit->OnKeyPress = [](rtl::TObject*, char16_t& key) {
        if (key == u'x') key = 0;
        if (key == u'a') key = u'A';
    };
    for (char16_t key : std::u16string(u"xab")) edit->KeyPress(key);
    EXPECT_EQ(edit->Text(), u"Ab");
    edit->KeyPress(8);
    EXPECT_EQ(edit->Text(), u"A");
    edit->SetPasswordChar(u'*');
    EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->echoMode(), QLineEdit::Password);

    // A parent freed first leaves its children usable.
    delete group;
    EXPECT_EQ(edit->Parent(), nullptr);
    edit->SetText(u"still here");
    EXPECT_EQ(edit->Text(), u"still here");
}

// A modal form's result comes from the application's dialogs: scripted here.
// Its buttons set the result before their OnClick, which may keep it open.
TEST(ModalFormTest, ScriptedResultsAndButtons) {
    // With ScriptedDialogs installed, ShowModal asks the dialogs instead of running a loop.
    ScriptedDialogs dialogs;
    DialogsScope scope(dialogs);
    ui::TForm form;
    form.SetCaption(u"Settings");
    auto* ok = new ui::TButton(&form);
    ok->SetModalResult(ui::mrOk);
    bool refuse = true;
    ok->OnClick = [&](rtl::TObject*) {
        // Setting mrNone in OnClick takes back the result that the button set just before.
        if (refuse) form.SetModalResult(ui::mrNone);
    };
    int shows = 0;
    form.OnShow = [&](rtl::TObject*) { ++shows; };

    // Nothing was scripted, so ShowModal returns mrCancel.
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);   // nothing scripted: cancelled
    dialogs.AnswerModal([&](ui::TForm& f) {
        EXPECT_EQ(&f, &form);
        ok->Click();
        // The first click set mrOk and then took it back, so the form stays without a result.
        EXPECT_EQ(f.ModalResult(), ui::mrNone);
        refuse = false;
        ok->Click();
    });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    // OnShow runs for both ShowModal calls, the one that was cancelled as well.
    EXPECT_EQ(shows, 2);
    const auto calls = dialogs.CallsOf(TDialogKind::ModalForm);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Caption, u"Settings");
}

// The real modal loop: a button's result ends it, closing the window cancels.
TEST(ModalFormTest, QtLoopEndsWithTheResult) {
    // QtDialogs runs the form's real event loop, so each action is armed before ShowModal.
    ui::QtDialogs dialogs;
    DialogsScope scope(dialogs);
    ui::TForm form;
    auto* ok = new ui::TButton(&form);
    ok->SetModalResult(ui::mrOk);
    OnNextModal([&](QWidget*) { ok->Click(); });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    // Ending the loop with a result also hides the form.
    EXPECT_FALSE(form.Visible());
    OnNextModal([&](QWidget*) { form.Close(); });
    // Closing the window without a button result ends with mrCancel.
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);
}

// In the real modal loop a button's result takes effect only once its click
// is over: a handler that refuses the entry (a message, then the result set
// back) keeps the form open, and a later click that accepts closes it. Each
// click is posted into the running loop, as the user's would arrive.
TEST(ModalFormTest, QtLoopKeepsTheFormOpenWhenTheClickTakesTheResultBack) {
    ui::QtDialogs dialogs;
    DialogsScope scope(dialogs);
    ui::TForm form;
    auto* ok = new ui::TButton(&form);
    ok->SetModalResult(ui::mrOk);
    auto* cancel = new ui::TButton(&form);
    cancel->SetModalResult(ui::mrCancel);
    bool refuse = true;
    int refusals = 0;
    std::vector<std::u16string> boxes;
    // The handler refuses only while refuse is true, and then shows a box and takes the result
    // back.
    ok->OnClick = [&](rtl::TObject*) {
        if (!refuse) return;
        ++refusals;
        // The message box runs its own loop while the result is still OK.
        klemmo::test::CloseNextMessageBox(boxes);
        dialogs.MessageBox(u"PDF Klemmo", u"The Owner Passwords do not match.", TMsgIcon::Error);
        form.SetModalResult(ui::mrNone);
    };

    struct Seen {
        bool visible = false;
        // Starts at -1, so a capture that never ran cannot pass as mrNone.
        int32_t result = -1;
    };
    Seen afterRefusal, beforeAccepting;
    OnNextModal([&](QWidget*) {
        // The click is posted as its own event in the form's running loop instead of running
        // inside the timer callback that found the modal.
        QTimer::singleShot(0, form.Widget(), [&] {
            ok->Click();
            // The form must still be open after the message box's nested loop, even though the
            // result was mrOk during that loop.
            afterRefusal = {form.Visible(), form.ModalResult()};
            // The next click arrives through the loop later on.
            QTimer::singleShot(20, form.Widget(), [&] {
                beforeAccepting = {form.Visible(), form.ModalResult()};
                refuse = false;
                ok->Click();
            });
        });
    });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    // Only the first click was refused, so one box was shown and then closed.
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"The Owner Passwords do not match."});
    EXPECT_TRUE(afterRefusal.visible);
    EXPECT_EQ(afterRefusal.result, ui::mrNone);
    EXPECT_TRUE(beforeAccepting.visible);
    EXPECT_EQ(beforeAccepting.result, ui::mrNone);
    EXPECT_FALSE(form.Visible());

    // A plain refusal without a message box, then Cancel: the form ends as
    // cancelled, not with the refused result.
    refuse = true;
    // This handler always takes the result back, with no box.
    ok->OnClick = [&](rtl::TObject*) { form.SetModalResult(ui::mrNone); };
    bool openAfterOk = false;
    OnNextModal([&](QWidget*) {
        // Here the refused click runs straight inside the callback; the Cancel click is then
        // posted for later.
        ok->Click();
        QTimer::singleShot(0, form.Widget(), [&] {
            openAfterOk = form.Visible();
            cancel->Click();
        });
    });
    // The loop ends with Cancel's result, not with the OK that was taken back.
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);
    EXPECT_TRUE(openAfterOk);
}

}  // namespace
