// The window vocabulary over Qt Widgets: the application object with its title
// and default exception handler, colours, fonts, forms and the controls a form
// is made of (label, edit box, button, drop-down list).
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
constexpr TColor clWindowText = 0x80000008;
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

enum class TControlKind { Label, Edit, Button, ComboBox };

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

    TNotifyEvent OnClick;
    // Acts as a click of the user would (handler errors go to the application).
    virtual void Click();

protected:
    TControl(TForm* owner, QWidget* widget);
    void FireClick();
    virtual void FontChanged() {}

private:
    TForm* FForm;
    QWidget* FWidget;   // child of the form's widget; freed with the control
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
};

class TButton : public TControl {
public:
    explicit TButton(TForm* owner);
    TControlKind Kind() const override { return TControlKind::Button; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    void Click() override;
};

// A drop-down list: the user picks one of the items and cannot type.
class TComboBox : public TControl {
public:
    explicit TComboBox(TForm* owner);
    TControlKind Kind() const override { return TControlKind::ComboBox; }
    std::vector<std::u16string> Items() const;
    void SetItems(const std::vector<std::u16string>& items);
    int32_t ItemIndex() const;   // -1 when none
    void SetItemIndex(int32_t index);
    std::u16string Text() const;   // the selected item's text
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

    // Orders keyboard focus by the controls' tab orders.
    void ApplyTabOrder();
    // The focusable controls in tab order.
    std::vector<TControl*> TabSequence() const;
    TControl* FindControl(const std::string& name) const;
    std::vector<TControl*> Controls() const;

    void Show();   // centred first when Position is poScreenCenter
    void Close();
    bool Visible() const;

    TNotifyEvent OnCreate;
    TCanResizeEvent OnCanResize;

private:
    friend class TFormWidget;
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
};

}  // namespace ui
