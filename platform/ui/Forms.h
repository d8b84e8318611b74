// The window vocabulary over Qt Widgets: the application object with its title
// and default exception handler, colours, fonts, forms and the controls a form
// is made of (label, edit box, button, drop-down list; the further controls of
// dialogs are in StdCtrls.h). A form is shown as a window or modally; a modal
// form's result goes through the application's Dialogs, so tests script it.
//
// Controls are components owned by their form; the Qt widgets behind them are
// children of the form's widget. Handlers are std::function values that run
// only when set; an exception leaving a handler never reaches Qt: it goes to
// the application's default exception handler, which shows its message.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

class QApplication;
class QColor;
class QEventLoop;
class QFont;
class QWidget;

namespace ui {

class Dialogs;

// ---------------------------------------------------------------------------
// Colours: 0x00BBGGRR for plain colours; 0x80000000 | index for a colour of
// the system's palette.

using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clMoneyGreen = 0xC0DCC0;   // RGB 192, 220, 192
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = 0x80000005;           // background of an enabled edit box
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clInactiveBorder = 0x8000000B;   // background of a disabled edit box
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clDefault = 0x20000000;    // the parent's colour

QColor ToQColor(TColor color);

// ---------------------------------------------------------------------------
// Fonts

struct TFont {
    std::u16string Name;       // family as the form names it
    int32_t Height = 0;        // pixels; 0 keeps the parent's size
    bool Bold = false;
    TColor Color = clWindowText;
};

// The installed family closest to `name`: the family itself when installed,
// else a metric-compatible or similar sans-serif face for the classic Windows
// sans-serif names, else the system's general font.
std::u16string ResolveFontFamily(const std::u16string& name);
QFont ToQFont(const TFont& font);

// ---------------------------------------------------------------------------

using TNotifyEvent = std::function<void(rtl::TObject* Sender)>;
// A typed character; setting Key to 0 drops it.
using TKeyPressEvent = std::function<void(rtl::TObject* Sender, char16_t& Key)>;
using TCanResizeEvent =
    std::function<void(rtl::TObject* Sender, int32_t& NewWidth, int32_t& NewHeight, bool& Resize)>;

// Runs a handler; an exception leaving it goes to the application's default
// exception handler (or to standard error when there is no application).
void RunHandler(const std::function<void()>& handler) noexcept;

// ---------------------------------------------------------------------------
// The application object: one per process.

class TApplication : public rtl::TObject {
public:
    TApplication();
    ~TApplication() override;

    // Makes the Qt application (it is given no command-line arguments) and
    // initialises the component model for the main thread.
    void Initialize();
    bool Initialized() const { return FQtApp != nullptr; }

    // The caption of every message box the program shows.
    const std::u16string& Title() const { return FTitle; }
    void SetTitle(const std::u16string& title) { FTitle = title; }

    // Where the default exception handler shows messages (not owned).
    Dialogs* GetDialogs() const { return FDialogs; }
    void SetDialogs(Dialogs* dialogs) { FDialogs = dialogs; }

    // The default exception handler: shows the exception's message in an
    // error message box captioned with the title. EAbort is silent.
    void HandleException(const std::exception& e);
    void HandleException(std::exception_ptr e);

    // Shows the form and runs the message loop until it is closed.
    int Run(class TForm& mainForm);
    // Lets pending events run (painting, layout) without blocking.
    void ProcessMessages();

private:
    std::unique_ptr<QApplication> FQtApp;
    int FArgc = 1;
    char FArg0[16] = "pdfklemmo";
    char* FArgv[2] = {FArg0, nullptr};
    std::u16string FTitle;
    Dialogs* FDialogs = nullptr;
    bool FComInitialized = false;
};

// The process's application object, or nullptr before one exists.
TApplication* Application();

// ---------------------------------------------------------------------------
// Controls

enum class TControlKind {
    Label, Edit, Button, ComboBox,
    GroupBox, CheckBox, RadioButton, RadioGroup, PageControl, TabSheet, CheckListBox, Memo
};

// Modal results of a form.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;

class TForm;

class TControl : public rtl::TComponent {
public:
    ~TControl() override;
    virtual TControlKind Kind() const = 0;
    QWidget* Widget() const { return FWidget; }
    TForm* Form() const { return FForm; }

    int32_t Left() const;
    int32_t Top() const;
    int32_t Width() const;
    int32_t Height() const;
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    void SetPosition(int32_t left, int32_t top);

    // Tab order among the form's focusable controls; -1 when not in it.
    int32_t TabOrder() const { return FTabOrder; }
    void SetTabOrder(int32_t tabOrder) { FTabOrder = tabOrder; }

    // The control's own font; ParentFont() while it uses the form's.
    void SetFont(const TFont& font);
    const TFont& Font() const { return FFont; }
    bool ParentFont() const { return FParentFont; }
    // Background colour; clDefault shows the parent's.
    void SetColor(TColor color);
    TColor Color() const { return FColor; }

    // The control this one sits in (a group box, a tab sheet); nullptr: the form.
    TControl* Parent() const { return FParent; }
    void SetParent(TControl* parent);
    // The controls whose parent this is, in the order they were made.
    std::vector<TControl*> Children() const;
    // Where child controls' widgets go.
    virtual QWidget* ClientWidget() const { return FWidget; }

    // The control's own enabled state (a disabled parent disables it too).
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    // Makes this the form's active control and gives it the keyboard focus.
    void SetFocus();

    TNotifyEvent OnClick;
    // Acts as a click of the user would (handler errors go to the application).
    virtual void Click();

protected:
    TControl(TForm* owner, QWidget* widget);
    void FireClick();
    // Records the parent of a widget that the parent placed itself (a tab page).
    void AdoptedBy(TControl* parent) { FParent = parent; }
    virtual void FontChanged() {}

private:
    TForm* FForm;
    QWidget* FWidget;   // child of the form's (or parent's) widget; freed with the control
    TControl* FParent = nullptr;
    bool FEnabled = true;
    int32_t FTabOrder = -1;
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clDefault;
};

class TLabel : public TControl {
public:
    explicit TLabel(TForm* owner);
    TControlKind Kind() const override { return TControlKind::Label; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    // Sized to the caption after every change of caption or font (default on).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool autoSize);
    // The width the caption needs in the label's font.
    int32_t CaptionWidth() const;

protected:
    void FontChanged() override { Adjust(); }

private:
    void Adjust();
    bool FAutoSize = true;
};

class TEdit : public TControl {
public:
    explicit TEdit(TForm* owner);
    TControlKind Kind() const override { return TControlKind::Edit; }
    std::u16string Text() const;
    void SetText(const std::u16string& text);
    // Non-zero: every character is shown as this one (password edits).
    char16_t PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char16_t c);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);

    // Runs for every character typed, before it reaches the text.
    TKeyPressEvent OnKeyPress;
    // Types one character as the user would (8 is backspace): OnKeyPress
    // first, then the (possibly changed) character edits the text.
    void KeyPress(char16_t key);
    // The OnKeyPress step alone; answers the character to use (0: dropped).
    char16_t FilterKey(char16_t key);

private:
    char16_t FPasswordChar = 0;
};

class TButton : public TControl {
public:
    explicit TButton(TForm* owner);
    TControlKind Kind() const override { return TControlKind::Button; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    // A click sets the form's modal result to this value (when not mrNone)
    // before OnClick runs; OnClick may set it back to keep a dialog open: a
    // running modal loop ends only with the result the click leaves.
    int32_t ModalResult() const { return FModalResult; }
    void SetModalResult(int32_t result) { FModalResult = result; }
    // The button that Enter / Escape clicks in its form.
    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool value) { FCancel = value; }
    void Click() override;

private:
    void Clicked();
    int32_t FModalResult = mrNone;
    bool FDefault = false;
    bool FCancel = false;
};

// A drop-down list: the user picks one of the items and cannot type.
class TComboBox : public TControl {
public:
    explicit TComboBox(TForm* owner);
    TControlKind Kind() const override { return TControlKind::ComboBox; }
    std::vector<std::u16string> Items() const;
    void SetItems(const std::vector<std::u16string>& items);
    int32_t ItemIndex() const;   // -1 when none
    // Selects as the program does: OnChange does not run.
    void SetItemIndex(int32_t index);
    std::u16string Text() const;   // the selected item's text
    // Runs when the user picks an item.
    TNotifyEvent OnChange;
    // Picks item `index` as the user would (OnChange runs).
    void Select(int32_t index);
};

// ---------------------------------------------------------------------------
// Forms

enum class TPosition { poDesigned, poScreenCenter };

class TForm : public rtl::TComponent {
public:
    TForm();
    ~TForm() override;

    QWidget* Widget() const { return FWidget.get(); }

    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    int32_t ClientWidth() const;
    int32_t ClientHeight() const;
    void SetClientSize(int32_t width, int32_t height);
    int32_t Left() const;
    int32_t Top() const;
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition position) { FPosition = position; }
    void SetColor(TColor color);
    TColor Color() const { return FColor; }
    // The font that controls without their own font use.
    void SetFont(const TFont& font);
    const TFont& Font() const { return FFont; }

    // Asks for a new size as dragging the border would: OnCanResize may
    // change the size or refuse it. Answers whether the size changed.
    bool RequestResize(int32_t width, int32_t height);
    // A fixed size is declared to the window system (the client size as
    // both minimum and maximum), so that no window manager offers a resize
    // grip or border drag; SetClientSize keeps it fixed at the new size.
    void SetFixedSize(bool fixed);
    bool FixedSize() const { return FFixedSize; }

    // Orders keyboard focus by the controls' tab orders.
    void ApplyTabOrder();
    // The focusable controls in tab order.
    std::vector<TControl*> TabSequence() const;
    TControl* FindControl(const std::string& name) const;
    std::vector<TControl*> Controls() const;

    void Show();   // centred first when Position is poScreenCenter
    void Close();
    bool Visible() const;

    // Runs OnShow and shows the form modally through the application's
    // Dialogs (ExecuteModal without them); answers the modal result, which is
    // mrCancel when the form was closed without one.
    int32_t ShowModal();
    // The modal loop itself: the form shown application-modal until its
    // modal result is set or it is closed.
    int32_t ExecuteModal();
    int32_t ModalResult() const { return FModalResult; }
    // A result other than mrNone ends a running modal loop; set during a
    // button's click, it does so once the click is over and only when the
    // click has not set it back to mrNone.
    void SetModalResult(int32_t result);

    // The control that has (or last asked for) the keyboard focus.
    TControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TControl* control) { FActiveControl = control; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TCanResizeEvent OnCanResize;

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    friend class TFormWidget;
    friend class TButton;
    // A button's click runs between these: results set meanwhile are held
    // until the outermost click ends.
    void BeginClick() { ++FClicksRunning; }
    void EndClick();
    // Enter and Escape in a dialog: click the default / cancel button.
    bool ClickButton(bool defaultButton);
    void CloseRequested();
    void WidgetResized(int32_t width, int32_t height);
    // Consults OnCanResize about a new size; answers the size to keep.
    void AskCanResize(int32_t& width, int32_t& height);
    void CenterOnScreen();

    std::unique_ptr<QWidget> FWidget;
    int32_t FClientWidth = 0;    // the size the form accepted last
    int32_t FClientHeight = 0;
    TPosition FPosition = TPosition::poDesigned;
    TColor FColor = clBtnFace;
    TFont FFont;
    bool FInResize = false;
    bool FFixedSize = false;
    int32_t FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
    int32_t FClicksRunning = 0;
    TControl* FActiveControl = nullptr;
};

}  // namespace ui
