// The program's one window: the fields of an attach request, the buttons that
// fill them from file dialogs, the method box, "Klemmo Now!" (the attach
// workflow), "Help" and the notice line. The window holds the document
// component (PDOC) that the "Fastest" method drives; the "Reliable" engine
// comes from the factory given to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AttachEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace kx {
class TkxPDFDocument;
}

namespace app {

// Where "Help" and the notice line lead.
inline constexpr const char16_t* HelpAddress = u"https://pdfklemmo.example.org/help/pdfklemmo-help.pdf";
inline constexpr const char16_t* ProjectAddress = u"https://pdfklemmo.example.org/";
// The notice line as designed; its year follows the clock (ApplyNoticeYear).
inline constexpr const char16_t* NoticeCaption = u"\u00A9 2020 The PDF Klemmo project \u00B7 pdfklemmo.example.org";

// The message shown when no program could open an address (no web browser).
std::u16string AddressNotOpenedMessage(const std::u16string& address);

// Every "2020" of the caption becomes `year` when year is after 2020.
std::u16string ApplyNoticeYear(const std::u16string& caption, int32_t year);

class TForm1;
using TForm1Handler = void (TForm1::*)(rtl::TObject* Sender);

struct TFontDef {
    const char16_t* Name;   // nullptr: the form's family
    int32_t Height;         // pixels
    bool Bold;
    ui::TColor Color;
};

// One control of the window as the form resource describes it.
struct TControlDef {
    const char* Name;
    ui::TControlKind Kind;
    const char16_t* Caption;   // caption or text; a combo box's items separated by '\n'
    int32_t Left, Top;
    int32_t Width, Height;     // 0 x 0: a label sized to its caption
    const TFontDef* Font;      // nullptr: the form's font
    ui::TColor Color;          // clDefault: the form's colour
    int32_t TabOrder;          // -1: not in the tab order
    TForm1Handler OnClick;     // nullptr: none
    int32_t ItemIndex;         // combo box: the item selected at first
};

class TForm1 : public ui::TForm {
public:
    // `reliableEngine` makes the "Reliable" engine when the window is
    // created; an empty factory leaves the window without one.
    TForm1(ui::Dialogs& dialogs, TAttachEngineFactory reliableEngine);
    ~TForm1() override;

    // The controls, in the form's order.
    static const std::vector<TControlDef>& ControlTable();

    ui::TLabel* Label1 = nullptr;
    ui::TLabel* Label2 = nullptr;
    ui::TLabel* Label3 = nullptr;
    ui::TLabel* Label4 = nullptr;
    ui::TLabel* Label5 = nullptr;
    ui::TLabel* Label6 = nullptr;
    ui::TLabel* Label9 = nullptr;
    ui::TLabel* Label7 = nullptr;
    ui::TButton* Button1 = nullptr;
    ui::TEdit* Edit1 = nullptr;
    ui::TButton* Button2 = nullptr;
    ui::TEdit* Edit2 = nullptr;
    ui::TButton* Button3 = nullptr;
    ui::TEdit* Edit3 = nullptr;
    ui::TEdit* Edit4 = nullptr;
    ui::TEdit* Edit5 = nullptr;
    ui::TButton* Button4 = nullptr;
    ui::TComboBox* cmb = nullptr;
    ui::TOpenDialog* OpenDialog1 = nullptr;
    ui::TOpenDialog* OpenDialog2 = nullptr;
    ui::TSaveDialog* SaveDialog1 = nullptr;
    // The document component of the "Fastest" method, owned by the window,
    // with the property values stored with the window (StoredPDOCProperties).
    kx::TkxPDFDocument* PDOC = nullptr;

    // PDOC's stored property values as (name, value) texts, in the order they
    // are applied after the component is made.
    static const std::vector<std::pair<const char*, const char*>>& StoredPDOCProperties();

    // The "Reliable" engine made by FormCreate, kept for the window's life.
    IAttachEngine* Engine() const { return FEngine.get(); }

    void FormCreate(rtl::TObject* Sender);
    void FormCanResize(rtl::TObject* Sender, int32_t& NewWidth, int32_t& NewHeight, bool& Resize);
    void Button1Click(rtl::TObject* Sender);   // "Klemmo Now!"
    void Button2Click(rtl::TObject* Sender);   // "Open..."
    void Button3Click(rtl::TObject* Sender);   // "Select..."
    void Button4Click(rtl::TObject* Sender);   // "Help"
    void Label6Click(rtl::TObject* Sender);    // the notice line

private:
    void CreateControl(const TControlDef& def);
    template <class T>
    T* Control(const char* name);
    void ShowMessage(const std::u16string& text);
    // Opens a web address; says so in a message box when nothing could.
    void OpenAddress(const std::u16string& address);
    void AttachReliable();
    void AttachFastest();

    // The request's inputs, trimmed each time they are read.
    std::u16string SourceText() const;
    std::u16string AttachmentText() const;
    std::u16string PageText() const;
    std::u16string TitleText() const;
    std::u16string AuthorText() const;

    ui::Dialogs& FDialogs;
    TAttachEngineFactory FEngineFactory;
    std::unique_ptr<IAttachEngine> FEngine;
};

}  // namespace app
