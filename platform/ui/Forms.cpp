/*
 * Binds the window classes declared in Forms.h to Qt Widgets: each control wraps a widget parented
 * to its form's widget, and small QWidget subclasses turn Qt events into calls back into the
 * owning control or form. Handler calls go through RunHandler, and event dispatch through
 * TQtApplication::notify, so exceptions end at the application's HandleException instead of
 * unwinding through Qt. A form keeps its own accepted client size and guards its own resizes with
 * FInResize, so that only window-system size changes are put to OnCanResize. Modal forms run a
 * local QEventLoop that SetModalResult and EndClick quit, with results held back while a button
 * click is running.
 */
#include "platform/ui/Forms.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include "platform/kernel/Com.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"

namespace ui {

namespace {

// The first TApplication constructed; read by notify, RunHandler and ShowModal, and null before
// one exists or after it is destroyed.
TApplication* gApplication = nullptr;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// The Qt application of the program. Exceptions must never unwind through Qt's
// event dispatch; anything that escapes an event goes to the default handler.
class TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (gApplication) gApplication->HandleException(std::current_exception());
            return false;
        }
    }
};

class TClickLabel : public QLabel {
public:
    explicit TClickLabel(std::function<void()> onClick) : FOnClick(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        // Fires only when the left button is released inside the label, so a press dragged off the
        // label and released elsewhere is no click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) FOnClick();
    }

private:
    std::function<void()> FOnClick;
};

// A push button that Return (or Enter) presses while it has the focus, as in
// a dialog; Qt's own buttons take only the space bar unless they are default
// buttons of a dialog.
class TReturnPushButton : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Any modifier but the keypad one sends the key on to the base class, so Shift+Return is
        // not a press; the keypad's Enter carries KeypadModifier and still counts.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier) && isEnabled()) {
            click();
            // Accepting the event keeps it from propagating to TFormWidget, so a focused button
            // wins over the form's default button.
            return event->accept();
        }
        QPushButton::keyPressEvent(event);
    }
};

// An edit box whose typed characters pass its control's key filter first.
class TKeyLineEdit : public QLineEdit {
public:
    std::function<char16_t(char16_t)> Filter;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        char16_t key = 0;
        // Backspace becomes 8 and a single printable character (code 32 or above) becomes its
        // code; arrows, control characters and two-unit text such as surrogate pairs leave key at
        // 0 and skip the filter.
        if (event->key() == Qt::Key_Backspace)
            key = 8;
        else if (text.size() == 1 && text.at(0).unicode() >= 32)
            key = text.at(0).unicode();
        if (!key || !Filter) return QLineEdit::keyPressEvent(event);
        const char16_t accepted = Filter(key);
        // 0 swallows the key; an unchanged key keeps Qt's own handling (selection replacement and
        // the like); any other result is applied by hand, e.g. a filter mapping 'a' to 'A' inserts
        // "A".
        if (accepted == 0) return event->accept();
        if (accepted == key) return QLineEdit::keyPressEvent(event);
        if (accepted == 8)
            backspace();
        else
            insert(QString(QChar(accepted)));
        event->accept();
    }
};

}  // namespace

// The form's top-level widget: reports size changes, closing and the dialog
// keys to its form.
class TFormWidget : public QWidget {
public:
    explicit TFormWidget(TForm* form) : FForm(form) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Forwarded after the base handling; TForm::WidgetResized ignores sizes it caused itself.
        FForm->WidgetResized(event->size().width(), event->size().height());
    }
    void closeEvent(QCloseEvent* event) override {
        // Gives a running modal loop its mrCancel before the close goes ahead; the close itself is
        // never refused here.
        FForm->CloseRequested();
        QWidget::closeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // Reached only by keys the focused child did not accept: Escape clicks the cancel button,
        // Return or Enter the default button; when no such button is enabled the key goes on to
        // QWidget.
        if ((key == Qt::Key_Escape && FForm->ClickButton(false)) ||
            ((key == Qt::Key_Return || key == Qt::Key_Enter) && FForm->ClickButton(true)))
            return event->accept();
        QWidget::keyPressEvent(event);
    }

private:
    TForm* FForm;
};

// ---------------------------------------------------------------------------

QColor ToQColor(TColor color) {
    // Checked first because clDefault lacks the high bit and would otherwise decode as black; the
    // invalid QColor it gives stands for "no colour of its own".
    if (color == clDefault) return QColor();
    if (color & 0x80000000u) {
        const QPalette palette = QGuiApplication::palette();
        switch (color & 0xFFu) {
            case 0x0F: return palette.color(QPalette::Button);       // button face
            case 0x08: return palette.color(QPalette::WindowText);   // window text
            case 0x05: return palette.color(QPalette::Base);         // window (edit background)
            case 0x0B: return palette.color(QPalette::Midlight);     // inactive border
            default: return palette.color(QPalette::Window);
        }
    }
    // Plain colours keep red in the low byte: clMoneyGreen 0xC0DCC0 gives red 0xC0, green 0xDC,
    // blue 0xC0, i.e. 192, 220, 192.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

std::u16string ResolveFontFamily(const std::u16string& name) {
    const QString family = Q(name);
    // An installed family is returned unchanged; an empty name falls through to the matcher.
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) return name;
    // The classic Windows sans-serif faces are rarely installed here; take a
    // face with the same metrics where there is one, so captions keep their
    // designed widths.
    static const char* const windowsSans[] = {"MS Sans Serif", "Microsoft Sans Serif", "MS Shell Dlg",
                                              "MS Shell Dlg 2", "Tahoma", "Arial", "Segoe UI", "Verdana"};
    static const char* const sansFaces[] = {"Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica", "DejaVu Sans"};
    bool isWindowsSans = false;
    for (const char* w : windowsSans)
        if (family.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) isWindowsSans = true;
    if (isWindowsSans)
        for (const char* f : sansFaces)
            if (QFontDatabase::hasFamily(QLatin1String(f))) return QString(QLatin1String(f)).toStdU16String();
    // The face the font matcher picks for the name (fontconfig's own choice).
    const QString matched = QFontInfo(QFont(family)).family();
    if (QFontDatabase::hasFamily(matched)) return matched.toStdU16String();
    for (const char* f : sansFaces)
        if (QFontDatabase::hasFamily(QLatin1String(f))) return QString(QLatin1String(f)).toStdU16String();
    // Last resort: the first installed family, or the matcher's answer when the database lists
    // none.
    return QFontDatabase::families().value(0, matched).toStdU16String();
}

QFont ToQFont(const TFont& font) {
    // A default font resolves nothing: only what is set below overrides the
    // parent's font.
    QFont f;
    if (!font.Name.empty()) f.setFamily(Q(ResolveFontFamily(font.Name)));
    if (font.Height > 0) f.setPixelSize(font.Height);
    // Always set, so a control or form with Bold false overrides a bold parent font.
    f.setBold(font.Bold);
    return f;
}

void RunHandler(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        if (gApplication) {
            gApplication->HandleException(std::current_exception());
        } else {
            // Rethrown inside the handler only to reach the exception's message for standard
            // error.
            try {
                throw;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "unknown exception\n");
            }
        }
    }
}

// ---------------------------------------------------------------------------

TApplication::TApplication() {
    // Only the first application object registers itself; later ones leave the global alone.
    if (!gApplication) gApplication = this;
}

TApplication::~TApplication() {
    // The Qt application goes before COM is uninitialised and before FArgc and FArgv, which Qt
    // keeps referring to for its lifetime.
    FQtApp.reset();
    if (FComInitialized) kernel::ComUninitialize();
    if (gApplication == this) gApplication = nullptr;
}

TApplication* Application() { return gApplication; }

void TApplication::Initialize() {
    if (FQtApp) return;
    // The program reads no command line: Qt is given the program name only.
    if (!QCoreApplication::instance()) FQtApp = std::make_unique<TQtApplication>(FArgc, FArgv);
    FComInitialized = kernel::ComInitialize();
}

void TApplication::HandleException(const std::exception& e) {
    // EAbort is the silent exception: it ends the action without any message.
    if (dynamic_cast<const rtl::EAbort*>(&e)) return;
    const std::u16string text = rtl::Utf8ToWide(e.what());
    if (FDialogs) {
        FDialogs->MessageBox(FTitle, text, TMsgIcon::Error);
    } else {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

void TApplication::HandleException(std::exception_ptr e) {
    try {
        // The outer try catches throws from the reporting itself, such as a failing message box.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            HandleException(ex);
        } catch (...) {
            HandleException(rtl::Exception("Unknown exception"));
        }
    } catch (...) {
        // A failing message box must not take the program down.
        std::fprintf(stderr, "error while reporting an exception\n");
    }
}

int TApplication::Run(TForm& mainForm) {
    mainForm.Show();
    // Returns Qt's exit code; exec runs until the Qt application quits.
    return QApplication::exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

// ---------------------------------------------------------------------------

TControl::TControl(TForm* owner, QWidget* widget) : rtl::TComponent(owner), FForm(owner), FWidget(widget) {
    // The owner must be non-null: its widget becomes the new widget's parent at once.
    FWidget->setParent(owner->Widget());
}

TControl::~TControl() {
    // Children still alive keep their widgets: they move to the form's widget
    // before this widget (their Qt parent) goes.
    if (FForm)
        for (TControl* c : FForm->Controls())
            if (c->FParent == this) {
                c->FParent = nullptr;
                c->FWidget->setParent(FForm->Widget());
            }
    // Deleting the widget also deletes any Qt children that are not controls, such as a widget's
    // internal parts.
    delete FWidget;
}

void TControl::SetParent(TControl* parent) {
    FParent = parent;
    // setParent hides the widget, so its shown state and geometry are saved and restored, keeping
    // its coordinates inside the new parent.
    const bool hidden = FWidget->isHidden();
    const QRect geometry = FWidget->geometry();
    FWidget->setParent(parent ? parent->ClientWidget() : FForm->Widget());
    FWidget->setGeometry(geometry);
    if (!hidden) FWidget->show();
}

std::vector<TControl*> TControl::Children() const {
    // A linear scan of the form's controls, so the order is the form's component order and a
    // control without a form has no children.
    std::vector<TControl*> children;
    if (FForm)
        for (TControl* c : FForm->Controls())
            if (c->FParent == this) children.push_back(c);
    return children;
}

void TControl::SetEnabled(bool enabled) {
    // FEnabled keeps the control's own setting; the widget's isEnabled also reflects disabled
    // ancestors.
    FEnabled = enabled;
    FWidget->setEnabled(enabled);
}

void TControl::SetFocus() {
    // Records the active control even when the widget cannot take the focus.
    if (FForm) FForm->SetActiveControl(this);
    FWidget->setFocus(Qt::OtherFocusReason);
}

int32_t TControl::Left() const { return FWidget->x(); }
int32_t TControl::Top() const { return FWidget->y(); }
int32_t TControl::Width() const { return FWidget->width(); }
int32_t TControl::Height() const { return FWidget->height(); }

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    FWidget->setGeometry(left, top, width, height);
}

void TControl::SetPosition(int32_t left, int32_t top) { FWidget->move(left, top); }

void TControl::SetFont(const TFont& font) {
    FFont = font;
    FParentFont = false;
    FWidget->setFont(ToQFont(font));
    // The palette is touched only for a colour other than the default text colour; the three roles
    // cover labels, button captions and edit text.
    if (font.Color != clWindowText) {
        QPalette palette = FWidget->palette();
        palette.setColor(QPalette::WindowText, ToQColor(font.Color));
        palette.setColor(QPalette::ButtonText, ToQColor(font.Color));
        palette.setColor(QPalette::Text, ToQColor(font.Color));
        FWidget->setPalette(palette);
    }
    // Lets a subclass react, e.g. TLabel resizes to its caption.
    FontChanged();
}

void TControl::SetColor(TColor color) {
    FColor = color;
    if (color == clDefault) {
        // Without auto-fill the parent's background shows through; the palette is left as it was.
        FWidget->setAutoFillBackground(false);
        return;
    }
    QPalette palette = FWidget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    // Edit boxes and lists paint their text area in the base colour.
    palette.setColor(QPalette::Base, ToQColor(color));
    FWidget->setPalette(palette);
    FWidget->setAutoFillBackground(true);
}

void TControl::Click() { FireClick(); }

void TControl::FireClick() {
    // Runs through RunHandler, so a throwing handler never unwinds into Qt's signal or event code.
    if (OnClick) RunHandler([this] { OnClick(this); });
}

// ---------------------------------------------------------------------------

TLabel::TLabel(TForm* owner) : TControl(owner, new TClickLabel([this] { FireClick(); })) {
    // The label widget is made in the initialiser list with a callback to FireClick, so user
    // clicks and Click() share one path.
    auto* label = static_cast<QLabel*>(Widget());
    // Captions are shown as they are: a file name is never read as mark-up.
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    label->setContentsMargins(0, 0, 0, 0);
}

std::u16string TLabel::Caption() const { return static_cast<QLabel*>(Widget())->text().toStdU16String(); }

void TLabel::SetCaption(const std::u16string& caption) {
    static_cast<QLabel*>(Widget())->setText(Q(caption));
    Adjust();
}

void TLabel::SetAutoSize(bool autoSize) {
    FAutoSize = autoSize;
    Adjust();
}

int32_t TLabel::CaptionWidth() const { return Widget()->sizeHint().width(); }

void TLabel::Adjust() {
    // With AutoSize off the label keeps its bounds whatever the caption or font.
    if (FAutoSize) Widget()->adjustSize();
}

TEdit::TEdit(TForm* owner) : TControl(owner, new TKeyLineEdit) {
    // Routes every typed character of the widget through FilterKey, the same step KeyPress uses.
    static_cast<TKeyLineEdit*>(Widget())->Filter = [this](char16_t key) { return FilterKey(key); };
}

std::u16string TEdit::Text() const { return static_cast<QLineEdit*>(Widget())->text().toStdU16String(); }

void TEdit::SetText(const std::u16string& text) { static_cast<QLineEdit*>(Widget())->setText(Q(text)); }

void TEdit::SetPasswordChar(char16_t c) {
    FPasswordChar = c;
    static_cast<QLineEdit*>(Widget())->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}

bool TEdit::ReadOnly() const { return static_cast<QLineEdit*>(Widget())->isReadOnly(); }

void TEdit::SetReadOnly(bool readOnly) { static_cast<QLineEdit*>(Widget())->setReadOnly(readOnly); }

char16_t TEdit::FilterKey(char16_t key) {
    // OnKeyPress receives key by reference, so a change it makes, including one made before it
    // throws, is the value returned.
    if (OnKeyPress) RunHandler([&] { OnKeyPress(this, key); });
    return key;
}

void TEdit::KeyPress(char16_t key) {
    // Mirrors the widget, which takes no typed input while disabled or read-only.
    if (!Enabled() || ReadOnly()) return;
    key = FilterKey(key);
    auto* line = static_cast<QLineEdit*>(Widget());
    // Unlike the widget path, an unchanged key is also inserted here directly, since no Qt key
    // event exists.
    if (key == 8)
        line->backspace();
    else if (key != 0)
        line->insert(QString(QChar(key)));
}

TButton::TButton(TForm* owner) : TControl(owner, new TReturnPushButton) {
    auto* button = static_cast<QPushButton*>(Widget());
    // Without auto-default, a button that gets the focus does not become the default; only
    // SetDefault makes one.
    button->setAutoDefault(false);
    // The button as context object disconnects the lambda when the widget is destroyed.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Clicked(); });
}

void TButton::Clicked() {
    TForm* form = Form();
    // A button without a form only runs its handler.
    if (!form) return FireClick();
    // The result the click ends with counts, not the one set first: a handler
    // that refuses the entry sets it back (after a message box, whose own loop
    // runs meanwhile) and the form stays open.
    form->BeginClick();
    // Example: an OK button with mrOk sets the result, its handler finds a bad entry and sets
    // mrNone; SetModalResult does not quit while FClicksRunning is 1, and EndClick at 0 sees
    // mrNone and leaves the loop running.
    if (FModalResult != mrNone) form->SetModalResult(FModalResult);
    // A handler may free the form (and this button with it).
    const QPointer<QWidget> alive(form->Widget());
    FireClick();
    // Skipped when the form's widget is gone, as FClicksRunning then belongs to a freed form.
    if (alive) form->EndClick();
}

void TButton::SetDefault(bool value) {
    FDefault = value;
    static_cast<QPushButton*>(Widget())->setDefault(value);
}

std::u16string TButton::Caption() const {
    return static_cast<QPushButton*>(Widget())->text().toStdU16String();
}

void TButton::SetCaption(const std::u16string& caption) {
    // '&' would mark a keyboard accelerator in Qt; captions here have none.
    QString text = Q(caption);
    // Example: "Save & Close" becomes "Save && Close" and is shown as "Save & Close".
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    static_cast<QPushButton*>(Widget())->setText(text);
}

// Goes through QPushButton::click, which emits clicked and so runs Clicked as a user click does; a
// disabled button does nothing.
void TButton::Click() { static_cast<QPushButton*>(Widget())->click(); }

TComboBox::TComboBox(TForm* owner) : TControl(owner, new QComboBox) {
    auto* combo = static_cast<QComboBox*>(Widget());
    combo->setEditable(false);
    // Only a pick of the user's is a change; the program's selections are not.
    QObject::connect(combo, &QComboBox::activated, combo, [this](int) {
        if (OnChange) RunHandler([this] { OnChange(this); });
    });
}

void TComboBox::Select(int32_t index) {
    SetItemIndex(index);
    // OnChange runs even when the index was already selected.
    if (OnChange) RunHandler([this] { OnChange(this); });
}

std::vector<std::u16string> TComboBox::Items() const {
    auto* combo = static_cast<QComboBox*>(Widget());
    std::vector<std::u16string> items;
    for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdU16String());
    return items;
}

void TComboBox::SetItems(const std::vector<std::u16string>& items) {
    auto* combo = static_cast<QComboBox*>(Widget());
    combo->clear();
    for (const auto& item : items) combo->addItem(Q(item));
    // A fresh item list starts with nothing selected, so ItemIndex is -1 and Text empty.
    combo->setCurrentIndex(-1);
}

int32_t TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int32_t index) { static_cast<QComboBox*>(Widget())->setCurrentIndex(index); }

std::u16string TComboBox::Text() const {
    return static_cast<QComboBox*>(Widget())->currentText().toStdU16String();
}

// ---------------------------------------------------------------------------

TForm::TForm() : rtl::TComponent(nullptr), FWidget(std::make_unique<TFormWidget>(this)) {
    // The accepted size starts as the widget's initial size, until SetClientSize gives the
    // designed one.
    FClientWidth = FWidget->width();
    FClientHeight = FWidget->height();
    // clBtnFace resolves to the palette's button colour.
    SetColor(clBtnFace);
}

TForm::~TForm() {
    // Controls first: each frees its widget while the form's widget exists.
    DestroyComponents();
    FWidget.reset();
}

std::u16string TForm::Caption() const { return FWidget->windowTitle().toStdU16String(); }
void TForm::SetCaption(const std::u16string& caption) { FWidget->setWindowTitle(Q(caption)); }
int32_t TForm::ClientWidth() const { return FClientWidth; }
int32_t TForm::ClientHeight() const { return FClientHeight; }
int32_t TForm::Left() const { return FWidget->x(); }
int32_t TForm::Top() const { return FWidget->y(); }

void TForm::SetClientSize(int32_t width, int32_t height) {
    // The designed size is taken as it is; OnCanResize rules later changes.
    FClientWidth = width;
    FClientHeight = height;
    // The fixed bounds change before the resize, since the old minimum and maximum would clamp it.
    if (FFixedSize) FWidget->setFixedSize(width, height);
    FWidget->resize(width, height);
}

void TForm::SetFixedSize(bool fixed) {
    FFixedSize = fixed;
    if (fixed) {
        FWidget->setFixedSize(FClientWidth, FClientHeight);
    } else {
        // Clears the bounds SetFixedSize(true) or SetClientSize set, so the window can be resized
        // freely.
        FWidget->setMinimumSize(0, 0);
        FWidget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::SetColor(TColor color) {
    FColor = color;
    QPalette palette = FWidget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    FWidget->setPalette(palette);
    // The form always paints its background; clDefault gives an invalid colour here.
    FWidget->setAutoFillBackground(true);
}

void TForm::SetFont(const TFont& font) {
    FFont = font;
    // Children without their own font inherit the widget font through Qt's propagation.
    FWidget->setFont(ToQFont(font));
}

void TForm::AskCanResize(int32_t& width, int32_t& height) {
    // With no handler the asked size stands as it is.
    if (!OnCanResize) return;
    int32_t newWidth = width, newHeight = height;
    bool resize = true;
    OnCanResize(this, newWidth, newHeight, resize);
    if (resize) {
        width = newWidth;
        height = newHeight;
    } else {
        // A refusal falls back to the last accepted size.
        width = FClientWidth;
        height = FClientHeight;
    }
}

bool TForm::RequestResize(int32_t width, int32_t height) {
    int32_t w = width, h = height;
    // Example: at 400x300, asking 500x300 with a handler clamping the width to 450 gives 450x300
    // and answers true; a refusal gives 400x300 and answers false.
    RunHandler([&] { AskCanResize(w, h); });
    if (w == FClientWidth && h == FClientHeight) return false;
    FClientWidth = w;
    FClientHeight = h;
    // FInResize makes the resulting resizeEvent skip WidgetResized's question.
    FInResize = true;
    FWidget->resize(w, h);
    FInResize = false;
    return true;
}

void TForm::WidgetResized(int32_t width, int32_t height) {
    // Skips this form's own resizes and sizes already accepted.
    if (FInResize || (width == FClientWidth && height == FClientHeight)) return;
    // The window system changed the size (a dragged border): the form's
    // rule decides, and a refused size is undone.
    int32_t w = width, h = height;
    RunHandler([&] { AskCanResize(w, h); });
    FClientWidth = w;
    FClientHeight = h;
    // Only a changed or refused size is pushed back to the widget, again under the FInResize
    // guard.
    if (w != width || h != height) {
        FInResize = true;
        FWidget->resize(w, h);
        FInResize = false;
    }
}

std::vector<TControl*> TForm::Controls() const {
    std::vector<TControl*> controls;
    for (int32_t i = 0; i < ComponentCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(Components(i))) controls.push_back(c);
    return controls;
}

// Null when no component has the name or it is not a control.
TControl* TForm::FindControl(const std::string& name) const { return dynamic_cast<TControl*>(FindComponent(name)); }

std::vector<TControl*> TForm::TabSequence() const {
    std::vector<TControl*> seq;
    for (TControl* c : Controls())
        if (c->TabOrder() >= 0) seq.push_back(c);
    // stable_sort keeps component order among equal tab orders: orders 2, 0, 2 give the second,
    // the first, then the third control.
    std::stable_sort(seq.begin(), seq.end(), [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    return seq;
}

void TForm::ApplyTabOrder() {
    const std::vector<TControl*> seq = TabSequence();
    // Chains neighbours pairwise, so each control's Tab leads to the next one in the sequence.
    for (size_t i = 1; i < seq.size(); ++i) QWidget::setTabOrder(seq[i - 1]->Widget(), seq[i]->Widget());
}

void TForm::CenterOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // The frame is known only once shown; a hidden form is centred by its client size.
    const QSize size = FWidget->isVisible() ? FWidget->frameGeometry().size() : FWidget->size();
    // Integer halving: a 400-pixel form on a 1920-pixel screen at x 0 goes to x 760.
    FWidget->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void TForm::Show() {
    // Centred only when first shown, so a visible form is not moved again.
    if (!FWidget->isVisible() && FPosition == TPosition::poScreenCenter) CenterOnScreen();
    FWidget->show();
    const std::vector<TControl*> seq = TabSequence();
    // Each Show gives the focus to the lowest tab order, not to ActiveControl.
    if (!seq.empty()) seq.front()->Widget()->setFocus(Qt::OtherFocusReason);
}

void TForm::Close() { FWidget->close(); }

void TForm::Notification(rtl::TComponent* component, rtl::TOperation operation) {
    rtl::TComponent::Notification(component, operation);
    // Keeps FActiveControl from pointing at a control that is being removed from the form.
    if (operation == rtl::opRemove && component == FActiveControl) FActiveControl = nullptr;
}

bool TForm::ClickButton(bool defaultButton) {
    for (TControl* c : Controls()) {
        auto* button = dynamic_cast<TButton*>(c);
        // The first matching button in component order wins; the widget's enabled state also
        // covers disabled parents.
        if (button && (defaultButton ? button->Default() : button->Cancel()) && button->Widget()->isEnabled()) {
            button->Click();
            return true;
        }
    }
    return false;
}

void TForm::CloseRequested() {
    if (FModalLoop && FModalResult == mrNone) SetModalResult(mrCancel);
}

void TForm::SetModalResult(int32_t result) {
    FModalResult = result;
    // While a click runs, the result is only stored; EndClick applies it when the outermost click
    // ends.
    if (result != mrNone && FModalLoop && FClicksRunning == 0) FModalLoop->quit();
}

void TForm::EndClick() {
    if (--FClicksRunning == 0 && FModalResult != mrNone && FModalLoop) FModalLoop->quit();
}

int32_t TForm::ShowModal() {
    FModalResult = mrNone;
    if (OnShow) RunHandler([this] { OnShow(this); });
    Dialogs* dialogs = gApplication ? gApplication->GetDialogs() : nullptr;
    const int32_t result = dialogs ? dialogs->ShowModal(*this) : ExecuteModal();
    // mrNone from either path becomes mrCancel, so callers never see mrNone.
    FModalResult = result == mrNone ? mrCancel : result;
    return FModalResult;
}

int32_t TForm::ExecuteModal() {
    QEventLoop loop;
    // Points at a loop on this stack frame; cleared before the function returns, so quit calls
    // after that find no loop.
    FModalLoop = &loop;
    // Modality is set before showing, as Qt applies it when a window is shown.
    FWidget->setWindowModality(Qt::ApplicationModal);
    Show();
    // A result already set while showing skips the loop altogether.
    if (FModalResult == mrNone) loop.exec();
    FModalLoop = nullptr;
    FWidget->hide();
    // Back to non-modal, so a later plain Show is not application-modal.
    FWidget->setWindowModality(Qt::NonModal);
    return FModalResult == mrNone ? mrCancel : FModalResult;
}

bool TForm::Visible() const { return FWidget->isVisible(); }

}  // namespace ui
