/*
 * Builds the program's one window from a table of control definitions and runs an attach request
 * from its edit fields. Each click handler is reached through a member pointer taken from the
 * table. "Klemmo Now!" checks the fields, then follows the method box. Item 0 drives the engine
 * made by the factory in FormCreate, which answers with integers and last-error codes and may
 * prompt for a password. Any other item drives the document component PDOC, whose failures arrive
 * as exceptions. Both ways end with the save dialog, and only the engine's way reports success.
 * Every control must exist before Control<T> looks it up, and FormCreate runs last in the
 * constructor.
 */
#include "app/PDFAttUnit.h"

#include <algorithm>

#include "pdfcomponent/kxExPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"

namespace app {

namespace {

using ui::TControlKind;

const char16_t* const PasswordCaption = u"PDF Password";
const char16_t* const PasswordPrompt = u"This PDF document is encrypted. Enter the password to open the document: ";
// The number of prompts made after the first open fails for a password; each prompt counts,
// whatever its answer, a cancel included.
constexpr int PasswordTries = 3;
const char16_t* const ObjectNumberMessage =
    u"The source PDF file cannot be opened: it uses an object numbered above 8,388,607, the highest object "
    u"number a PDF file may hold.";

// A null family name becomes an empty one in CreateControl, which the header gives as the form's
// family.
const TFontDef NoticeFont = {nullptr, 15, true, ui::clWindowText};
const TFontDef HeadlineFont = {u"Arial", 20, true, ui::clBlue};

// Marks a table entry whose colour is left as the form gives it; CreateControl calls SetColor only
// for other values.
constexpr ui::TColor Default = ui::clDefault;

}  // namespace

// CreateControl makes the entries in this order, and the constructor then looks each one up by the
// name given here. The combo box's caption holds two items split at '\n', and its last field
// selects item 0, which Button1Click treats as the Reliable method.
const std::vector<TControlDef>& TForm1::ControlTable() {
    static const std::vector<TControlDef> table = {
        {"Label1", TControlKind::Label, u"Source PDF: ", 28, 62, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Label2", TControlKind::Label, u"File to attach:", 30, 124, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Label3", TControlKind::Label, u"Attach to Page", 30, 176, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Label4", TControlKind::Label, u"Attachment Title:", 30, 226, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Label5", TControlKind::Label, u"Attachment Author:", 30, 266, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Label6", TControlKind::Label, NoticeCaption, 79, 374, 538, 16, &NoticeFont, Default, -1,
         &TForm1::Label6Click, -1},
        {"Label9", TControlKind::Label, u"Attach anything to PDF document", 172, 17, 319, 24, &HeadlineFont,
         ui::clMoneyGreen, -1, nullptr, -1},
        {"Label7", TControlKind::Label, u"Klemmo Method:", 28, 321, 0, 0, nullptr, Default, -1, nullptr, -1},
        {"Button1", TControlKind::Button, u"Klemmo Now!", 332, 315, 159, 31, nullptr, Default, 8,
         &TForm1::Button1Click, -1},
        {"Edit1", TControlKind::Edit, u"", 128, 59, 426, 24, nullptr, Default, 0, nullptr, -1},
        {"Button2", TControlKind::Button, u"Open...", 575, 55, 99, 31, nullptr, Default, 1, &TForm1::Button2Click, -1},
        {"Edit2", TControlKind::Edit, u"", 128, 118, 426, 24, nullptr, Default, 2, nullptr, -1},
        {"Button3", TControlKind::Button, u"Select...", 575, 116, 99, 30, nullptr, Default, 3, &TForm1::Button3Click,
         -1},
        {"Edit3", TControlKind::Edit, u"1", 128, 171, 60, 24, nullptr, Default, 4, nullptr, -1},
        {"Edit4", TControlKind::Edit, u"", 151, 223, 403, 24, nullptr, Default, 5, nullptr, -1},
        {"Edit5", TControlKind::Edit, u"", 151, 261, 403, 24, nullptr, Default, 6, nullptr, -1},
        {"Button4", TControlKind::Button, u"Help", 575, 315, 99, 31, nullptr, Default, 9, &TForm1::Button4Click, -1},
        {"cmb", TControlKind::ComboBox, u"Reliable\nFastest", 151, 318, 130, 24, nullptr, Default, 7, nullptr, 0},
    };
    return table;
}

// Applied by name in this order after PDOC is made; a name the component does not accept makes the
// constructor throw, so the window is not built.
const std::vector<std::pair<const char*, const char*>>& TForm1::StoredPDOCProperties() {
    static const std::vector<std::pair<const char*, const char*>> values = {
        {"OpenAfterSave", "False"},
        {"MergeOptions", "[moIncludeOutlines, moIncludeFormFields]"},
        {"PDFVersion", "pvPDF14"},
        {"PageMode", "pmNone"},
        {"PageLayout", "plNone"},
        {"ShowSetupDialog", "False"},
        {"Encryption.Level", "el40bit"},
        {"EMailAfterSave", "False"},
        {"CustomRenderText", "False"},
    };
    return values;
}

// Shown by OpenAddress under the application's title, with the address put in exactly as given.
std::u16string AddressNotOpenedMessage(const std::u16string& address) {
    return u"No program could open " + address + u". Please open this address in a web browser.";
}

// Years up to 2020 return the caption unchanged; otherwise every non-overlapping "2020" is
// replaced from left to right. Example: year 2024 and "© 2020 The PDF Klemmo project" give "© 2024
// The PDF Klemmo project". A caption without those digits comes back whole through the final
// substr.
std::u16string ApplyNoticeYear(const std::u16string& caption, int32_t year) {
    if (year <= 2020) return caption;
    // Only digits are searched, so comparing without regard to case changes nothing.
    const std::u16string from = u"2020";
    const std::u16string to = rtl::IntToWideStr(year);
    std::u16string result;
    size_t pos = 0;
    // pos moves past each hit, so the text between matches is copied once and matches cannot
    // overlap. "20202020" holds two hits. After the loop, pos marks the tail that is still to be
    // copied.
    for (size_t hit; (hit = caption.find(from, pos)) != std::u16string::npos; pos = hit + from.size())
        result += caption.substr(pos, hit - pos) + to;
    return result + caption.substr(pos);
}

// ---------------------------------------------------------------------------

TForm1::TForm1(ui::Dialogs& dialogs, TAttachEngineFactory reliableEngine)
    : FDialogs(dialogs), FEngineFactory(std::move(reliableEngine)) {
    // The client size of 703 x 401 set here is the size that FormCanResize keeps the window at
    // later.
    SetName("Form1");
    SetCaption(u"PDF Klemmo 3.0");
    SetColor(ui::clBtnFace);
    SetFont(ui::TFont{u"MS Sans Serif", 14, false, ui::clWindowText});
    SetClientSize(703, 401);
    // The window keeps its designed size: declared fixed to the window
    // manager too, so it offers no grip or border drag (FormCanResize refuses
    // whatever size change still arrives).
    SetFixedSize(true);
    SetPosition(ui::TPosition::poScreenCenter);

    // Every control exists before the lookups below. Control<T> throws for a missing name or a
    // control of another class, so these names must match the table.
    for (const TControlDef& def : ControlTable()) CreateControl(def);
    Label1 = Control<ui::TLabel>("Label1");
    Label2 = Control<ui::TLabel>("Label2");
    Label3 = Control<ui::TLabel>("Label3");
    Label4 = Control<ui::TLabel>("Label4");
    Label5 = Control<ui::TLabel>("Label5");
    Label6 = Control<ui::TLabel>("Label6");
    Label9 = Control<ui::TLabel>("Label9");
    Label7 = Control<ui::TLabel>("Label7");
    Button1 = Control<ui::TButton>("Button1");
    Edit1 = Control<ui::TEdit>("Edit1");
    Button2 = Control<ui::TButton>("Button2");
    Edit2 = Control<ui::TEdit>("Edit2");
    Button3 = Control<ui::TButton>("Button3");
    Edit3 = Control<ui::TEdit>("Edit3");
    Edit4 = Control<ui::TEdit>("Edit4");
    Edit5 = Control<ui::TEdit>("Edit5");
    Button4 = Control<ui::TButton>("Button4");
    cmb = Control<ui::TComboBox>("cmb");
    ApplyTabOrder();

    // OpenDialog1 serves "Select..." and fills Edit2, the file to attach; OpenDialog2 serves
    // "Open..." and fills Edit1, the source PDF.
    OpenDialog1 = new ui::TOpenDialog(this, dialogs);
    OpenDialog1->SetName("OpenDialog1");
    OpenDialog1->SetTitle(u"Select a file to be attached");
    OpenDialog1->SetFilter(
        u"Microsoft Word document (*.doc)|*.doc|Microsoft Excel document (*.xls)|*.xls|"
        u"Microsoft PowerPoint document (*.ppt)|*.ppt|Microsoft Publisher document (*.pub)|*.pub|"
        u"Adobe PDF file (*.pdf)|*.pdf|Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg|GIF (*.gif)|*.gif|"
        u"All file types (*.*)|*.*");
    OpenDialog1->SetFilterIndex(1);

    OpenDialog2 = new ui::TOpenDialog(this, dialogs);
    OpenDialog2->SetName("OpenDialog2");
    OpenDialog2->SetTitle(u"Choose the source PDF file");
    OpenDialog2->SetFilter(u"Adobe PDF files (*.pdf)|*.pdf");

    // Both methods use SaveDialog1 to ask for the output, and only after the attachment is in
    // place; the options ask before an existing file is overwritten.
    SaveDialog1 = new ui::TSaveDialog(this, dialogs);
    SaveDialog1->SetName("SaveDialog1");
    SaveDialog1->SetDefaultExt(u"pdf");
    SaveDialog1->SetFilter(u"Adobe PDF files (*.pdf)|*.pdf");
    SaveDialog1->SetOptions(ui::ofOverwritePrompt | ui::ofHideReadOnly | ui::ofEnableSizing);

    // The component as the form stores it: made, then its stored values
    // applied by name. No event handler is assigned.
    PDOC = new kx::TkxPDFDocument(this);
    PDOC->SetName("PDOC");
    // A refused name throws out of the constructor; main catches it and hands it to the
    // application.
    for (const auto& [name, value] : StoredPDOCProperties())
        if (!PDOC->SetPublishedProperty(name, value))
            throw rtl::EComponentError(rtl::Format("Property %s does not exist", name));

    // FormCanResize writes the current client size back over the requested one, so any size change
    // that still arrives ends at the same size.
    OnCanResize = [this](rtl::TObject* sender, int32_t& w, int32_t& h, bool& resize) {
        FormCanResize(sender, w, h, resize);
    };
    OnCreate = [this](rtl::TObject* sender) { FormCreate(sender); };
    // Runs last, once every control and PDOC exist, because FormCreate rewrites Label6's caption
    // and makes the engine.
    ui::RunHandler([this] { OnCreate(this); });
}

TForm1::~TForm1() = default;

// Builds one control from its table entry and gives it the name that Control<T> later looks up; a
// kind other than the four handled here throws.
void TForm1::CreateControl(const TControlDef& def) {
    ui::TControl* control = nullptr;
    switch (def.Kind) {
        case TControlKind::Label: {
            auto* label = new ui::TLabel(this);
            control = label;
            label->SetName(def.Name);
            // A label takes its font before its caption, so CaptionWidth below measures the
            // caption in the table's font.
            if (def.Font) label->SetFont(ui::TFont{def.Font->Name ? def.Font->Name : u"", def.Font->Height,
                                                   def.Font->Bold, def.Font->Color});
            // A label given a width keeps that width instead of fitting its caption; a 0 x 0 label
            // is only positioned.
            if (def.Width > 0) label->SetAutoSize(false);
            label->SetCaption(def.Caption);
            break;
        }
        case TControlKind::Edit: {
            auto* edit = new ui::TEdit(this);
            control = edit;
            edit->SetName(def.Name);
            edit->SetText(def.Caption);
            break;
        }
        case TControlKind::Button: {
            auto* button = new ui::TButton(this);
            control = button;
            button->SetName(def.Name);
            button->SetCaption(def.Caption);
            break;
        }
        case TControlKind::ComboBox: {
            auto* combo = new ui::TComboBox(this);
            control = combo;
            combo->SetName(def.Name);
            std::vector<std::u16string> items;
            std::u16string text = def.Caption;
            // Splits at each '\n' and keeps empty pieces; "Reliable\nFastest" gives two items, and
            // a caption with no '\n' gives one.
            for (size_t start = 0;;) {
                const size_t nl = text.find(u'\n', start);
                items.push_back(text.substr(start, nl == std::u16string::npos ? std::u16string::npos : nl - start));
                if (nl == std::u16string::npos) break;
                start = nl + 1;
            }
            combo->SetItems(items);
            combo->SetItemIndex(def.ItemIndex);
            break;
        }
        default:
            throw rtl::EComponentError(rtl::Format("Control %s is of a kind the window does not use", def.Name));
    }
    if (def.Kind != TControlKind::Label && def.Font)
        control->SetFont(ui::TFont{def.Font->Name ? def.Font->Name : u"", def.Font->Height, def.Font->Bold,
                                   def.Font->Color});
    // Only colours other than clDefault are set; Label9 is the one table entry with a colour of
    // its own.
    if (def.Color != ui::clDefault) control->SetColor(def.Color);
    if (def.Width > 0 && def.Kind == TControlKind::Label)
        // The substitute of a missing font may run a little wider than the
        // designed one: a label grows to the right rather than cut its caption.
        control->SetBounds(def.Left, def.Top, std::max(def.Width, static_cast<ui::TLabel*>(control)->CaptionWidth()),
                           def.Height);
    else if (def.Width > 0)
        control->SetBounds(def.Left, def.Top, def.Width, def.Height);
    else
        control->SetPosition(def.Left, def.Top);
    control->SetTabOrder(def.TabOrder);
    if (def.OnClick) {
        // The member pointer is copied into the lambda, so the table entry need not outlive the
        // control, and each click calls that method on this window.
        const TForm1Handler handler = def.OnClick;
        control->OnClick = [this, handler](rtl::TObject* sender) { (this->*handler)(sender); };
    }
}

template <class T>
T* TForm1::Control(const char* name) {
    // dynamic_cast yields null both when FindControl returns null and when the control is of
    // another class, and either case throws.
    auto* control = dynamic_cast<T*>(FindControl(name));
    if (!control) throw rtl::EComponentError(rtl::Format("Control %s is missing", name));
    return control;
}

// ---------------------------------------------------------------------------

void TForm1::FormCreate(rtl::TObject*) {
    // The year is read from the clock each time a window is created; in 2024 the notice's 2020
    // becomes 2024.
    uint16_t year = 0, month = 0, day = 0;
    rtl::DecodeDate(rtl::Now(), year, month, day);
    Label6->SetCaption(ApplyNoticeYear(Label6->Caption(), year));
    // An empty factory leaves FEngine null, and a Reliable request then ends in AttachReliable's
    // exception.
    if (FEngineFactory) FEngine = FEngineFactory();
}

// Replaces the requested width and height with the current client ones and leaves the Resize flag
// untouched.
void TForm1::FormCanResize(rtl::TObject*, int32_t& NewWidth, int32_t& NewHeight, bool&) {
    NewWidth = ClientWidth();
    NewHeight = ClientHeight();
}

void TForm1::Button2Click(rtl::TObject*) {
    // A cancelled dialog leaves Edit1 as it was; Button3Click does the same for Edit2.
    if (OpenDialog2->Execute()) Edit1->SetText(OpenDialog2->FileName());
}

void TForm1::Button3Click(rtl::TObject*) {
    if (OpenDialog1->Execute()) Edit2->SetText(OpenDialog1->FileName());
}

void TForm1::Button4Click(rtl::TObject*) { OpenAddress(HelpAddress); }

void TForm1::Label6Click(rtl::TObject*) { OpenAddress(ProjectAddress); }

void TForm1::OpenAddress(const std::u16string& address) {
    // A true answer means something opened the address; only a false one leads to the message box.
    if (FDialogs.OpenAddress(address)) return;
    // Without a browser the desktop only writes a line to the error output,
    // which a user of the window never sees.
    const ui::TApplication* application = ui::Application();
    FDialogs.MessageBox(application ? application->Title() : std::u16string(), AddressNotOpenedMessage(address),
                        ui::TMsgIcon::Error);
}

void TForm1::ShowMessage(const std::u16string& text) {
    const ui::TApplication* application = ui::Application();
    // With no application object, the message box gets an empty caption.
    FDialogs.MessageBox(application ? application->Title() : std::u16string(), text, ui::TMsgIcon::None);
}

// Each call reads its edit again, so the field checks and the later calls both see the trimmed
// text.
std::u16string TForm1::SourceText() const { return rtl::Trim(Edit1->Text()); }
std::u16string TForm1::AttachmentText() const { return rtl::Trim(Edit2->Text()); }
std::u16string TForm1::PageText() const { return rtl::Trim(Edit3->Text()); }
std::u16string TForm1::TitleText() const { return rtl::Trim(Edit4->Text()); }
std::u16string TForm1::AuthorText() const { return rtl::Trim(Edit5->Text()); }

// ---------------------------------------------------------------------------
// "Klemmo Now!"

void TForm1::Button1Click(rtl::TObject*) {
    // The first failing check ends the request with its message. The author is never checked, so
    // it may be empty.
    if (SourceText().empty()) return ShowMessage(u"No source PDF file specified!");
    if (!kernel::FileExists(SourceText())) return ShowMessage(u"Source PDF file cannot be found!");
    if (AttachmentText().empty()) return ShowMessage(u"No klemmo file specified!");
    if (TitleText().empty()) return ShowMessage(u"No attachment title is given!");
    if (!kernel::FileExists(AttachmentText())) return ShowMessage(u"Attachment file cannot be found!");
    // An empty page text ends the request with no message at all; any other text goes on, and each
    // method decides whether it is a number.
    if (PageText().empty()) return;
    // Item 0 is Reliable; any other index, including -1 when nothing is selected, goes to Fastest.
    if (cmb->ItemIndex() == 0)
        AttachReliable();
    else
        AttachFastest();
}

void TForm1::AttachReliable() {
    // With no engine, the request ends in an exception instead of a message box.
    if (!FEngine) throw rtl::Exception("The \"Reliable\" method is not available in this build.");
    IAttachEngine& pdf = *FEngine;

    // The first try uses an empty password. The last error is taken right after each OpenFile, so
    // it belongs to that call.
    int32_t opened = pdf.OpenFile(SourceText(), u"");
    int32_t error = pdf.TakeLastError();
    if (error == AttachErrorPassword) {
        // Cancel keeps the previous answer, which is then tried again.
        std::u16string password;
        bool accepted = false;
        // At most three prompts; the loop stops at the first accepted answer. Example: a wrong
        // answer and then a right one make two prompts and leave error at 0.
        for (int attempt = 0; attempt < PasswordTries && !accepted; ++attempt) {
            password = ui::InputBox(FDialogs, PasswordCaption, PasswordPrompt, password, /*masked=*/true);
            opened = pdf.OpenFile(SourceText(), password);
            error = pdf.TakeLastError();
            // The password opened the document, which is then refused for
            // what it holds.
            accepted = error == 0 || error == AttachErrorObjectNumber;
        }
        // Reached after three answers that were all refused, cancels included, whatever the last
        // error was.
        if (!accepted)
            return ShowMessage(u"Invalid password. Please contact the document owner for the correct password.");
    }
    // Checked both after the first open and after a password, so this document gets the same
    // message either way.
    if (error == AttachErrorObjectNumber) return ShowMessage(ObjectNumberMessage);
    // Missing, damaged or locked: nothing can be attached.
    if (opened != 1) return ShowMessage(u"The source PDF file cannot be opened.");

    // A number outside the document ends the request before anything is
    // embedded, with the error the component raises for it on the other
    // road, shown the same way (by the application's default handler).
    // Selecting it would leave page 1 selected and put the annotation there.
    // A text that is no number is left to the conversion below.
    int32_t page = 0;
    // The short-circuit keeps CountPages from being called for a text that is not a number.
    // Example: "7" for a 5-page document throws with 7 before anything is embedded.
    if (rtl::TryStrToInt(PageText(), page) && (page < 1 || page > pdf.CountPages()))
        throw rtl::Exception(rtl::Format(kx::SInvalidPageNumber, page));

    const std::u16string attachmentName = rtl::ExtractFileName(AttachmentText());
    // A zero handle means the file was not embedded; any other value names the embedded file to
    // the annotation below. Every file gets the same MIME type.
    const int32_t handle = pdf.EmbedFileFromDisk(AttachmentText(), u"text/example");
    if (handle == 0) return ShowMessage(u"An error occurred in attaching " + attachmentName + u" to PDF document.");

    // A text that is no number raises the conversion error, which the
    // application shows.
    pdf.GoToPage(rtl::StrToInt(PageText()));

    // Passes the handle, the title, a 1 x 1 rectangle at (1, 1), the author as the contents, and
    // icon kind 2 and transparency 100 as given; only a return of 1 counts as success.
    if (pdf.AddAttachmentAnnotation(handle, TitleText(), 1, 1, 1, 1, AuthorText(), 2, 100) != 1)
        return ShowMessage(u"An error occurred in embedding " + attachmentName + u" to PDF file.");

    // A cancelled save ends the request with no message and nothing written.
    if (!SaveDialog1->Execute()) return;
    const std::u16string output = SaveDialog1->FileName();
    // The success message names the attachment, the source's file name and the full output path.
    if (pdf.SaveAs(output) != 1) return ShowMessage(u"The document cannot be saved to " + output + u".");
    ShowMessage(attachmentName + u" is successfully attached to " + rtl::ExtractFileName(SourceText()) +
                u" file, and is saved to " + output);
}

void TForm1::AttachFastest() {
    // Freed when the request ends, also when the component raises.
    auto attachment = std::make_unique<kx::TkxPDFFileAttachment>();
    attachment->FileName = AttachmentText();
    attachment->Title = TitleText();
    attachment->Author = AuthorText();

    // Failures (a missing or damaged file, a refused password, a page outside
    // the document, a page text that is no number) are exceptions, which the
    // application's default handler shows. Success shows nothing.
    PDOC->LoadFromFile(rtl::WideToUtf8(SourceText()));
    // When the page text is not a number, StrToInt raises before AttachFileToPage runs; this
    // method makes no range check of its own.
    PDOC->AttachFileToPage(attachment.get(), rtl::StrToInt(PageText()));
    // A cancelled save leaves the loaded, changed document unsaved and shows nothing.
    if (!SaveDialog1->Execute()) return;
    // Mode 2 leaves a form's /NeedAppearances as the source has it.
    PDOC->SaveToFile(rtl::WideToUtf8(SaveDialog1->FileName()), 2);
}

}  // namespace app
