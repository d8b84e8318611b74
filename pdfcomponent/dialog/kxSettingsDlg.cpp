/*
 * Builds and runs the document settings dialog: a fixed-size form with five tab sheets (General,
 * Security, View, Email, Compress) created in code, filled from the document each time it is
 * shown, and written back to the document only when OK passes every check. InitializekxSettingsDlg
 * fills the shared list captions and registers this dialog as the documents' setup-dialog factory;
 * FinalizekxSettingsDlg undoes both. The constructor creates the controls, then FormCreate sets
 * captions and list items and disables the optional groups. FormShow reloads the document's state,
 * and btnOKClick validates everything before writing anything. The last compression choice is kept
 * in file-level state shared by all dialogs.
 */
#include "pdfcomponent/dialog/kxSettingsDlg.h"

#include <QLabel>

#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"

namespace kx {

namespace {

// ---------------------------------------------------------------------------
// The dialog's texts (its string table).

const char16_t* const SDialogCaption = u"Document Settings and Preferences";
// FormShow puts this text in the read-only Producer edit on every show, whatever the document
// holds.
const char16_t* const SProducerText = u"Haldrune PDFlathe V2.5";   // what the writer writes as /Producer
// A printf-style format: btnOKClick passes "Owner" or "User" for %s, and \r\n splits the message
// into two lines.
const char* const SPasswordsDoNotMatch = "The %s Passwords do not match.\r\nPlease re-enter.";
// Shown when a user who is not the document's owner clicks the encryption box; the box is then
// checked again.
const char16_t* const SOnlyOwner = u"Only the owner can change the encryption settings";

// btnOKClick casts the item index straight to TkxPageLayout, and FormShow sets the index from that
// enum, so each text's position must equal its enum value.
const char16_t* const PageLayoutTexts[] = {u"None", u"Single Page", u"One Column", u"Two Column Left",
                                           u"Two Column Right"};
// Positions match TkxPageMode values in the same way as the layout list.
const char16_t* const PageModeTexts[] = {u"None", u"Use Outlines", u"Use Thumbs", u"Full Screen",
                                         u"Use Attachments"};
// Index 0 means no transition; any higher index goes to SetPageTransitions as the effect code, so
// the order here is the code order.
const char16_t* const TransitionTexts[] = {
    u"None",          u"Split Horizontal Inward", u"Split Horizontal Outward", u"Split Vertical Inward",
    u"Split Vertical Outward", u"Blinds Horizontal", u"Blinds Vertical",    u"Box Inward",
    u"Box Outward",   u"Wipe Left To Right",     u"Wipe Bottom To Top",      u"Wipe Right To Left",
    u"Wipe Top To Bottom", u"Dissolve",          u"Glitter Left To Right",   u"Glitter Top To Bottom",
    u"Glitter Top-Left To Bottom-Right"};
// Levels by index 0 to 3; FormShow selects CompLevelFastest, and choosing Flate selects
// CompLevelMaximum.
const char16_t* const CompressionLevelTexts[] = {u"None", u"Fastest", u"Normal", u"Maximum"};
// The order must match the flags array in FormShow and the switch in btnOKClick, which both work
// by index.
const char16_t* const ViewerPreferenceTexts[] = {u"Hide Toolbars", u"Hide Menu Bar", u"Hide Window UI",
                                                 u"Fit Window",    u"Center Window", u"Display Document Title"};
// Item i pairs with kxSettingsPermissions[i]; both arrays hold 8 entries in the same order.
const char16_t* const UserPermissionTexts[] = {u"Print",     u"Modify",       u"Copy",
                                               u"Annotation", u"Form Fill",   u"Accessebility",
                                               u"Document Assembly", u"High Resolution Printing"};
// Radio index 1 maps to el128bit; any other index maps to el40bit.
const char16_t* const EncryptionLevelTexts[] = {u"40 Bit", u"128 Bit"};
// Index 1 is CompTypeRunLength, which disables the level list.
const char16_t* const CompressionTypeTexts[] = {u"Flate", u"Runlength"};

// Indexed by the numeric value of GetPDFVersion(); FormShow shows an empty text for any value
// outside these 9 entries.
const char16_t* const VersionTexts[] = {u"1.0 (Acrobat 1.x)", u"1.1 (Acrobat 2.x)", u"1.2 (Acrobat 3.x)",
                                        u"1.3 (Acrobat 4.x)", u"1.4 (Acrobat 5.x)", u"1.5 (Acrobat 6.x)",
                                        u"1.6 (Acrobat 7.x)", u"1.7 (Acrobat 8++)", u"2.0 (ISO 32000-2)"};

// Indexes of the lists' items.
constexpr int32_t TransitionNone = 0;
// Index of "Single Page", forced while a transition effect is chosen.
constexpr int32_t LayoutSinglePage = 1;
// Index of "Runlength" in CompressionTypeTexts.
constexpr int32_t CompTypeRunLength = 1;
// Index of "None", selected when run-length coding is chosen.
constexpr int32_t CompLevelNone = 0;
// Index of "Fastest", selected on every show.
constexpr int32_t CompLevelFastest = 1;
// Index of "Maximum", selected when Flate is chosen.
constexpr int32_t CompLevelMaximum = 3;

// Set by InitializekxSettingsDlg and reset by FinalizekxSettingsDlg; it is null outside that span.
std::unique_ptr<TkxSettingsListCaptions> gCaptions;
// Empty lists, returned by SettingsListCaptions while gCaptions is null.
const TkxSettingsListCaptions gNoCaptions;

// The compression chosen by the last OK; used when a list has no selection.
uint8_t gLastCompressionType = 0;
// Both values start at 0 on initialisation and change only when OK runs with compression checked
// and the list has a selection.
uint8_t gLastCompressionLevel = 0;

// Copies all N texts into a vector; N is deduced from the array, so adding a text needs no count
// change.
template <size_t N>
std::vector<std::u16string> List(const char16_t* const (&texts)[N]) {
    return std::vector<std::u16string>(texts, texts + N);
}

// The message box title is the application title, or empty when there is no application.
std::u16string MessageCaption() {
    const ui::TApplication* application = ui::Application();
    return application ? application->Title() : std::u16string();
}

// Shows nothing when there is no application or it has no dialogs service.
void ShowMessage(const std::u16string& text, ui::TMsgIcon icon) {
    ui::TApplication* application = ui::Application();
    if (application && application->GetDialogs())
        application->GetDialogs()->MessageBox(MessageCaption(), text, icon);
}

// The setup dialog a document makes when its host gave it none.
std::unique_ptr<TkxBaseDlg> MakeSettingsDialog() { return std::make_unique<TkxPDFSettingsDlg>(nullptr); }

}  // namespace

// Index i of the user-permission check list maps to this entry in both FormShow and btnOKClick.
const TkxUserPermissionsType kxSettingsPermissions[8] = {AllowPrint,    AllowModify,        AllowCopy,
                                                         AllowAnnotation, AllowFormFill,    AllowAccessibility,
                                                         AllowDocAssembly, AllowHighResPrint};

// Never returns a dangling reference: it falls back to the static empty gNoCaptions.
const TkxSettingsListCaptions& SettingsListCaptions() { return gCaptions ? *gCaptions : gNoCaptions; }

// Must run before dialogs are constructed, because FormCreate reads the captions while the dialog
// is being constructed.
void InitializekxSettingsDlg() {
    auto captions = std::make_unique<TkxSettingsListCaptions>();
    captions->PageLayouts = List(PageLayoutTexts);
    captions->PageModes = List(PageModeTexts);
    captions->Transitions = List(TransitionTexts);
    captions->CompressionLevels = List(CompressionLevelTexts);
    captions->ViewerPreferences = List(ViewerPreferenceTexts);
    captions->UserPermissions = List(UserPermissionTexts);
    captions->EncryptionLevels = List(EncryptionLevelTexts);
    captions->CompressionTypes = List(CompressionTypeTexts);
    // Published only after every list is filled.
    gCaptions = std::move(captions);
    gLastCompressionType = 0;
    gLastCompressionLevel = 0;
    // From here on, documents whose host supplied no setup dialog get one made by
    // MakeSettingsDialog.
    TkxCustomPDFDocument::SetSetupDialogFactory(MakeSettingsDialog);
}

// Reverses InitializekxSettingsDlg; any dialog created afterwards gets empty lists through
// SettingsListCaptions.
void FinalizekxSettingsDlg() {
    TkxCustomPDFDocument::SetSetupDialogFactory(nullptr);
    gCaptions.reset();
}

// ---------------------------------------------------------------------------

// The window: a form that knows its dialog.
class TkxPDFSettingsDlg::TSettingsForm : public ui::TForm {
public:
    // Dialog is a plain back pointer to the dialog whose FForm holds this form.
    explicit TSettingsForm(TkxPDFSettingsDlg* Dialog) : Dialog(Dialog) {}
    TkxPDFSettingsDlg* Dialog;
};

ui::TForm* TkxPDFSettingsDlg::Form() const { return FForm.get(); }

// Returns null for any form that was not created as a TSettingsForm.
TkxPDFSettingsDlg* TkxPDFSettingsDlg::OfForm(ui::TForm& form) {
    auto* settings = dynamic_cast<TSettingsForm*>(&form);
    return settings ? settings->Dialog : nullptr;
}

// The controls must exist before FormCreate, which sets their captions and items; FormCreate runs
// through ui::RunHandler.
TkxPDFSettingsDlg::TkxPDFSettingsDlg(rtl::TComponent* Owner)
    : TkxBaseDlg(Owner), FForm(std::make_unique<TSettingsForm>(this)) {
    CreateControls();
    ui::RunHandler([this] { FormCreate(FForm.get()); });
}

TkxPDFSettingsDlg::~TkxPDFSettingsDlg() = default;

// Sets a position but no size; the form is the owner and Parent is the container that shows the
// label.
ui::TLabel* TkxPDFSettingsDlg::AddLabel(ui::TControl* Parent, const char* Name, int32_t Left, int32_t Top) {
    auto* label = new ui::TLabel(FForm.get());
    label->SetName(Name);
    label->SetParent(Parent);
    label->SetPosition(Left, Top);
    return label;
}

namespace {

// With a width of 0 or less only the position is set and the control keeps its own size; a null
// parent leaves the control on the form itself, as for pcSettings and the buttons.
template <class T>
T* Make(ui::TForm* form, ui::TControl* parent, const char* name, int32_t left, int32_t top, int32_t width,
        int32_t height) {
    auto* control = new T(form);
    control->SetName(name);
    if (parent) control->SetParent(parent);
    if (width > 0)
        control->SetBounds(left, top, width, height);
    else
        control->SetPosition(left, top);
    return control;
}

}  // namespace

// Builds the whole layout in code; the Row tables name each edit together with the address of the
// member that receives it, so each loop both creates and stores the edits.
void TkxPDFSettingsDlg::CreateControls() {
    ui::TForm* f = FForm.get();
    f->SetName("kxPDFSettingsDlg");
    f->SetFont(ui::TFont{u"Verdana", 12, false, ui::clWindowText});
    // Fits the page control (8,8 at 348x396) and the button row ending at 414+27=441.
    f->SetClientSize(364, 449);
    // A dialog keeps its designed size: declared fixed to the window manager,
    // which then offers no border drag and no maximise.
    f->SetFixedSize(true);
    f->SetPosition(ui::TPosition::poScreenCenter);

    pcSettings = Make<ui::TPageControl>(f, nullptr, "pcSettings", 8, 8, 348, 396);
    btnOK = Make<ui::TButton>(f, nullptr, "btnOK", 196, 414, 75, 27);
    // btnOKClick resets the modal result to mrNone first and sets mrOk again only after everything
    // is written.
    btnOK->SetModalResult(ui::mrOk);
    btnOK->SetDefault(true);
    btnCancel = Make<ui::TButton>(f, nullptr, "btnCancel", 280, 414, 75, 27);
    btnCancel->SetModalResult(ui::mrCancel);
    // The Cancel button closes with mrCancel and answers the Escape key.
    btnCancel->SetCancel(true);

    // Tabs are added to pcSettings in the order this lambda is called.
    auto sheet = [&](const char* name) {
        auto* tab = new ui::TTabSheet(f);
        tab->SetName(name);
        tab->SetPageControl(pcSettings);
        return tab;
    };
    // Stores each label with its caption in FLabels; the caption is applied later by SetCaptions.
    auto label = [&](ui::TControl* parent, const char* name, int32_t left, int32_t top, const char16_t* caption) {
        FLabels.emplace_back(AddLabel(parent, name, left, top), caption);
        return FLabels.back().first;
    };

    // "General"
    tsDocInfo = sheet("tsDocInfo");
    gbGeneral = Make<ui::TGroupBox>(f, tsDocInfo, "gbGeneral", 8, 6, 324, 50);
    chkOpenAfterSave = Make<ui::TCheckBox>(f, gbGeneral, "chkOpenAfterSave", 12, 20, 200, 22);
    // The designed default; FormShow overwrites it with the document's value.
    chkOpenAfterSave->SetChecked(true);
    gbDocInfo = Make<ui::TGroupBox>(f, tsDocInfo, "gbDocInfo", 8, 62, 324, 296);
    // Field points at the dialog member, so the loops below store each new edit in that member.
    struct Row {
        const char* Label;
        const char16_t* Caption;
        const char* Edit;
        ui::TEdit** Field;
        bool ReadOnly;
    };
    // The last four rows are read-only; their texts come from FormShow.
    const Row infoRows[] = {
        {"lblTitle", u"Title:", "edtTitle", &edtTitle, false},
        {"lblDocSubject", u"Subject:", "edtDocSubject", &edtDocSubject, false},
        {"lblAuthor", u"Author:", "edtAuthor", &edtAuthor, false},
        {"lblKeywords", u"Keywords:", "edtKeywords", &edtKeywords, false},
        {"lblCreator", u"Creator:", "edtCreator", &edtCreator, true},
        {"lblProducer", u"Producer: ", "edtProducer", &edtProducer, true},
        {"lblVersion", u"PDF Version:", "edtVersion", &edtVersion, true},
        {"lblNoPages", u"No. of Pages:", "edtNoPages", &edtNoPages, true},
    };
    // Rows sit 33 px apart from 24: the eighth edit spans 255 to 279, inside the group's height of
    // 296.
    int32_t top = 24;
    for (const Row& row : infoRows) {
        // Each label sits 4 px below the top of its edit.
        label(gbDocInfo, row.Label, 12, top + 4, row.Caption);
        *row.Field = Make<ui::TEdit>(f, gbDocInfo, row.Edit, 112, top, 198, 24);
        (*row.Field)->SetReadOnly(row.ReadOnly);
        top += 33;
    }

    // "Security"
    tsSecurity = sheet("tsSecurity");
    chkEnableEncryption = Make<ui::TCheckBox>(f, tsSecurity, "chkEnableEncryption", 8, 6, 220, 22);
    gbEncryption = Make<ui::TGroupBox>(f, tsSecurity, "gbEncryption", 8, 30, 324, 330);
    rgEncryptionLevel = Make<ui::TRadioGroup>(f, gbEncryption, "rgEncryptionLevel", 8, 16, 308, 66);
    gbUserPermissions = Make<ui::TGroupBox>(f, gbEncryption, "gbUserPermissions", 8, 86, 308, 110);
    chklstUserPermissions = Make<ui::TCheckListBox>(f, gbUserPermissions, "chklstUserPermissions", 8, 20, 292, 84);
    const Row passwordRows[] = {
        {"lblOwnerPassword", u"Owner Password:", "edtOwnerPassword", &edtOwnerPassword, false},
        {"lblConfirmOwnerPassword", u"Confirm Owner Password:", "edtConfirmOwnerPassword", &edtConfirmOwnerPassword,
         false},
        {"lblUserPassword", u"User Password:", "edtUserPassword", &edtUserPassword, false},
        {"lblConfirmUserPassword", u"Confirm User Password:", "edtConfirmUserPassword", &edtConfirmUserPassword,
         false},
    };
    // Rows at 204, 234, 264 and 294; the last edit ends at 318, inside the group's height of 330.
    top = 204;
    for (const Row& row : passwordRows) {
        label(gbEncryption, row.Label, 8, top + 4, row.Caption);
        *row.Field = Make<ui::TEdit>(f, gbEncryption, row.Edit, 176, top, 140, 24);
        (*row.Field)->SetPasswordChar(u'*');
        top += 30;
    }

    // "View"
    tsView = sheet("tsView");
    label(tsView, "lblPageLayout", 8, 12, u"Page Layout");
    cbPageLayout = Make<ui::TComboBox>(f, tsView, "cbPageLayout", 120, 8, 212, 24);
    label(tsView, "lblPageMode", 8, 42, u"Page Mode");
    cbPageMode = Make<ui::TComboBox>(f, tsView, "cbPageMode", 120, 38, 212, 24);
    gbPresentationMode = Make<ui::TGroupBox>(f, tsView, "gbPresentationMode", 8, 68, 324, 190);
    label(gbPresentationMode, "lblTransitionEffect", 8, 24, u"Page Transition Effect:");
    cbPageTransitionEffect = Make<ui::TComboBox>(f, gbPresentationMode, "cbPageTransitionEffect", 164, 20, 152, 24);
    label(gbPresentationMode, "lblTransitionDuration", 8, 54, u"Page Transition Duration:");
    edtDur = Make<ui::TEdit>(f, gbPresentationMode, "edtDur", 184, 50, 48, 24);
    label(gbPresentationMode, "lblSecs", 238, 54, u"Secs");
    gbPresentationPageRange =
        Make<ui::TGroupBox>(f, gbPresentationMode, "gbPresentationPageRange", 8, 80, 308, 104);
    ui::TLabel* hint = label(gbPresentationPageRange, "lblPageRangeHint", 8, 18,
                             u"Enter page numbers and/or page ranges separated by commas. For example, 1,3,5-12");
    hint->SetAutoSize(false);
    hint->SetBounds(8, 18, 292, 30);
    // Word wrap is set on the underlying QLabel so that the long hint fits the fixed 292x30 box
    // set just above.
    static_cast<QLabel*>(hint->Widget())->setWordWrap(true);
    rbAllPages = Make<ui::TRadioButton>(f, gbPresentationPageRange, "rbAllPages", 8, 52, 120, 22);
    // "All Pages" is the designed default; typing in the page edit switches to "Pages:".
    rbAllPages->SetChecked(true);
    rbPages = Make<ui::TRadioButton>(f, gbPresentationPageRange, "rbPages", 8, 76, 70, 22);
    edtPresentationPages = Make<ui::TEdit>(f, gbPresentationPageRange, "edtPresentationPages", 84, 74, 216, 24);
    gbViewerPreferences = Make<ui::TGroupBox>(f, tsView, "gbViewerPreferences", 8, 262, 324, 100);
    chklstViewerPreferences =
        Make<ui::TCheckListBox>(f, gbViewerPreferences, "chklstViewerPreferences", 8, 20, 308, 74);

    // "Email"
    tsEmailDoc = sheet("tsEmailDoc");
    chkEmailAfterSave = Make<ui::TCheckBox>(f, tsEmailDoc, "chkEmailAfterSave", 8, 6, 200, 22);
    gbConnection = Make<ui::TGroupBox>(f, tsEmailDoc, "gbConnection", 8, 30, 324, 100);
    const Row connectionRows[] = {
        {"lblHost", u"Host:", "edtHost", &edtHost, false},
        {"lblUserID", u"UserID:", "edtUserID", &edtUserID, false},
        {"lblPassword", u"Password:", "edtPassword", &edtPassword, false},
    };
    // Connection rows sit 28 px apart.
    top = 14;
    for (const Row& row : connectionRows) {
        label(gbConnection, row.Label, 8, top + 4, row.Caption);
        *row.Field = Make<ui::TEdit>(f, gbConnection, row.Edit, 90, top, 226, 24);
        top += 28;
    }
    // Only the mail password is masked; host and user ID stay readable.
    edtPassword->SetPasswordChar(u'*');
    gbAddresses = Make<ui::TGroupBox>(f, tsEmailDoc, "gbAddresses", 8, 134, 324, 126);
    const Row addressRows[] = {
        {"lblFrom", u"From:", "edtFrom", &edtFrom, false},
        {"lblTo", u"To:", "edtTo", &edtTo, false},
        {"lblCC", u"CC:", "edtCC", &edtCC, false},
        {"lblBCC", u"BCC:", "edtBCC", &edtBCC, false},
    };
    // Address rows sit 27 px apart, fitting four rows into the 126 px group.
    top = 14;
    for (const Row& row : addressRows) {
        label(gbAddresses, row.Label, 8, top + 4, row.Caption);
        *row.Field = Make<ui::TEdit>(f, gbAddresses, row.Edit, 90, top, 226, 24);
        top += 27;
    }
    gbMessage = Make<ui::TGroupBox>(f, tsEmailDoc, "gbMessage", 8, 264, 324, 98);
    label(gbMessage, "lblSubject", 8, 18, u"Subject:");
    edtSubject = Make<ui::TEdit>(f, gbMessage, "edtSubject", 90, 14, 226, 24);
    label(gbMessage, "lblMessage", 8, 46, u"Message:");
    memoBody = Make<ui::TMemo>(f, gbMessage, "memoBody", 90, 42, 226, 50);

    // "Compress"
    tsCompress = sheet("tsCompress");
    chkCompressDoc = Make<ui::TCheckBox>(f, tsCompress, "chkCompressDoc", 8, 6, 200, 22);
    // FormShow checks this box again on every show.
    chkCompressDoc->SetChecked(true);
    gbCompType = Make<ui::TGroupBox>(f, tsCompress, "gbCompType", 8, 30, 324, 90);
    label(gbCompType, "lblCompType", 8, 24, u"Compression Type");
    cbCompType = Make<ui::TComboBox>(f, gbCompType, "cbCompType", 150, 20, 166, 24);
    label(gbCompType, "lblCompLevel", 8, 56, u"Compression Level");
    cbCompLevel = Make<ui::TComboBox>(f, gbCompType, "cbCompLevel", 150, 52, 166, 24);

    // The handlers, bound after the designed states are set.
    f->OnShow = [this](rtl::TObject* sender) { FormShow(sender); };
    btnOK->OnClick = [this](rtl::TObject* sender) { btnOKClick(sender); };
    chkEnableEncryption->OnClick = [this](rtl::TObject* sender) { chkEnableEncryptionClick(sender); };
    chkEmailAfterSave->OnClick = [this](rtl::TObject* sender) { chkEmailAfterSaveClick(sender); };
    chkCompressDoc->OnClick = [this](rtl::TObject* sender) { chkCompressDocClick(sender); };
    cbCompType->OnChange = [this](rtl::TObject* sender) { cbCompTypeChange(sender); };
    cbPageLayout->OnChange = [this](rtl::TObject* sender) { cbPageLayoutChange(sender); };
    cbPageTransitionEffect->OnChange = [this](rtl::TObject* sender) { cbPageTransitionEffectChange(sender); };
    // Key handlers receive the key by reference; setting it to 0 drops the key.
    edtDur->OnKeyPress = [this](rtl::TObject* sender, char16_t& key) { edtDurKeyPress(sender, key); };
    edtPresentationPages->OnKeyPress = [this](rtl::TObject* sender, char16_t& key) {
        edtPresentationPagesKeyPress(sender, key);
    };
    rbAllPages->OnClick = [this](rtl::TObject* sender) { rbAllPagesClick(sender); };
    rbPages->OnClick = [this](rtl::TObject* sender) { rbPagesClick(sender); };
}

// ---------------------------------------------------------------------------

void TkxPDFSettingsDlg::SetGroupEnabled(ui::TControl* Container, bool Enabled) {
    // Walks depth first through every descendant, so gbEncryption also reaches
    // chklstUserPermissions inside gbUserPermissions; the container itself keeps its own enabled
    // state.
    for (ui::TControl* child : Container->Children()) {
        if (!child->Children().empty()) SetGroupEnabled(child, Enabled);
        if (child->Kind() == ui::TControlKind::Edit || child->Kind() == ui::TControlKind::ComboBox)
            child->SetColor(Enabled ? ui::clWindow : ui::clInactiveBorder);
        child->SetEnabled(Enabled);
    }
}

// Called once from FormCreate; labels get the captions that were recorded in FLabels.
void TkxPDFSettingsDlg::SetCaptions() {
    FForm->SetCaption(SDialogCaption);
    btnOK->SetCaption(u"OK");
    btnCancel->SetCaption(u"Cancel");
    tsDocInfo->SetCaption(u"General");
    tsSecurity->SetCaption(u"Security");
    tsView->SetCaption(u"View");
    tsEmailDoc->SetCaption(u"Email");
    tsCompress->SetCaption(u"Compress");
    chkOpenAfterSave->SetCaption(u"Open After Save");
    gbDocInfo->SetCaption(u"Document Information");
    chkEnableEncryption->SetCaption(u"Encrypt Document ");
    gbUserPermissions->SetCaption(u"User Permissions");
    gbPresentationMode->SetCaption(u"Presentation Mode");
    gbPresentationPageRange->SetCaption(u"Presentation Page range");
    rbAllPages->SetCaption(u"All Pages");
    rbPages->SetCaption(u"Pages:");
    gbViewerPreferences->SetCaption(u"Viewer Preferences");
    chkEmailAfterSave->SetCaption(u"Email After Save");
    chkCompressDoc->SetCaption(u"Compress Document");
    for (const auto& [label, caption] : FLabels) label->SetCaption(caption);
}

void TkxPDFSettingsDlg::EnableEmailGroups(bool Enabled) {
    SetGroupEnabled(gbConnection, Enabled);
    SetGroupEnabled(gbAddresses, Enabled);
    SetGroupEnabled(gbMessage, Enabled);
}

void TkxPDFSettingsDlg::EnableCompressionGroup(bool Enabled) { SetGroupEnabled(gbCompType, Enabled); }

// Runs once at construction: list items come from SettingsListCaptions, and the encryption, email
// and compression groups start disabled until FormShow matches them to their boxes.
void TkxPDFSettingsDlg::FormCreate(rtl::TObject*) {
    SetCaptions();
    const TkxSettingsListCaptions& lists = SettingsListCaptions();
    cbPageLayout->SetItems(lists.PageLayouts);
    cbPageMode->SetItems(lists.PageModes);
    cbPageTransitionEffect->SetItems(lists.Transitions);
    cbCompLevel->SetItems(lists.CompressionLevels);
    chklstViewerPreferences->SetItems(lists.ViewerPreferences);
    chklstUserPermissions->SetItems(lists.UserPermissions);
    rgEncryptionLevel->SetItems(lists.EncryptionLevels);
    cbCompType->SetItems(lists.CompressionTypes);
    rgEncryptionLevel->SetItemIndex(0);
    cbPageLayout->SetItemIndex(0);
    cbPageMode->SetItemIndex(0);
    cbPageTransitionEffect->SetItemIndex(0);
    SetGroupEnabled(gbEncryption, false);
    EnableEmailGroups(false);
    EnableCompressionGroup(false);
}

// Each show resets the page, compression, email and encryption controls and then reads the
// document; with no document the defaults stay.
void TkxPDFSettingsDlg::FormShow(rtl::TObject*) {
    TkxCustomPDFDocument* D = FDocument;
    // The program's own changes of the check boxes below only set the
    // controls' states; the owner check belongs to the user's clicks.
    FShowing = true;
    // The destructor clears FShowing on every way out of FormShow, exceptions included.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FShowing};

    pcSettings->SetActivePage(tsDocInfo);

    // Without info, all text edits are emptied.
    TkxPDFInfo* info = D ? D->GetInfo() : nullptr;
    // The edits hold the texts as they are: a title in any script comes back
    // unchanged on OK.
    edtTitle->SetText(info ? info->GetTitle() : std::u16string());
    edtDocSubject->SetText(info ? info->GetSubject() : std::u16string());
    edtAuthor->SetText(info ? info->GetAuthor() : std::u16string());
    edtCreator->SetText(info ? info->GetCreator() : std::u16string());
    edtKeywords->SetText(info ? info->GetKeywords() : std::u16string());
    edtProducer->SetText(SProducerText);
    // The document's own value: OK without a change keeps it.
    chkOpenAfterSave->SetChecked(D ? D->GetOpenAfterSave() : true);

    // Compression is reset to checked, Flate and Fastest on each show; neither the document nor
    // the last OK's choice is read here.
    chkCompressDoc->SetChecked(true);
    cbCompType->SetItemIndex(0);
    cbCompLevel->SetItemIndex(CompLevelFastest);
    cbCompLevel->SetEnabled(true);
    chkEmailAfterSave->SetChecked(false);
    chkEnableEncryption->SetChecked(false);

    TkxPDFEncryptionSettings* encryption = D ? D->GetEncryption() : nullptr;
    // Encryption values are loaded when encryption is enabled or the document is encrypted.
    if (encryption && (encryption->GetEnabled() || D->GetIsEncrypted())) {
        // A document opened with its user password does not show the owner
        // password (it reads as empty), so the box stays unchecked for it.
        const std::u16string owner = kernel::AnsiToWide(encryption->GetOwnerPassword());
        const std::u16string user = kernel::AnsiToWide(encryption->GetUserPassword());
        // Checked only when an owner password is known, as the comment above explains.
        chkEnableEncryption->SetChecked(!owner.empty());
        edtOwnerPassword->SetText(owner);
        edtConfirmOwnerPassword->SetText(owner);
        edtUserPassword->SetText(user);
        edtConfirmUserPassword->SetText(user);
        // Any level other than el128bit shows as 40 bit.
        rgEncryptionLevel->SetItemIndex(encryption->GetLevel() == el128bit ? 1 : 0);
        // Item i is checked when the document's permissions include kxSettingsPermissions[i].
        for (int32_t i = 0; i < chklstUserPermissions->Count(); ++i)
            chklstUserPermissions->SetChecked(
                i, kxHasPermission(encryption->GetUserPermissions(), kxSettingsPermissions[i]));
    }
    // The groups follow their boxes whatever the boxes were before.
    SetGroupEnabled(gbEncryption, chkEnableEncryption->Checked());
    // Email starts unchecked on each show, so its groups are disabled here.
    EnableEmailGroups(chkEmailAfterSave->Checked());
    EnableCompressionGroup(chkCompressDoc->Checked());

    // With no document the 1.4 text is shown; an index outside VersionTexts shows as empty.
    const int32_t version = D ? static_cast<int32_t>(D->GetPDFVersion()) : static_cast<int32_t>(pvPDF14);
    edtVersion->SetText(version >= 0 && version < static_cast<int32_t>(std::size(VersionTexts)) ? VersionTexts[version]
                                                                                              : u"");
    edtNoPages->SetText(rtl::IntToWideStr(D ? D->GetPageCount() : 0));
    // The transition duration is reset to one second on each show.
    edtDur->SetText(u"1");

    // The document's own layout and mode: OK without a change keeps them,
    // and showing the dialog changes nothing in the document.
    cbPageLayout->SetItemIndex(D ? static_cast<int32_t>(D->GetPageLayout()) : 0);
    // Set from the document's mode, as with the layout on the line above.
    cbPageMode->SetItemIndex(D ? static_cast<int32_t>(D->GetPageMode()) : 0);

    // A missing preferences object reads as all preferences unchecked.
    TkxPDFViewerPreferences* preferences = D ? D->GetViewerPreferences() : nullptr;
    const bool flags[] = {
        preferences && preferences->GetHideToolbar(),  preferences && preferences->GetHideMenubar(),
        preferences && preferences->GetHideWindowUI(), preferences && preferences->GetFitWindow(),
        preferences && preferences->GetCenterWindow(), preferences && preferences->GetDisplayDocTitle(),
    };
    // Bounded by both the list count and the six flags, so an empty list (no captions) checks
    // nothing.
    for (int32_t i = 0; i < chklstViewerPreferences->Count() && i < static_cast<int32_t>(std::size(flags)); ++i)
        chklstViewerPreferences->SetChecked(i, flags[i]);
}

// While FormShow runs, with no document, or for the owner, the group simply follows the box.
void TkxPDFSettingsDlg::chkEnableEncryptionClick(rtl::TObject*) {
    if (FShowing || !FDocument || FDocument->GetIsOwner()) {
        SetGroupEnabled(gbEncryption, chkEnableEncryption->Checked());
        return;
    }
    // Guards against re-entry: if SetChecked below fires OnClick again, the nested call returns at
    // once.
    if (FInEncryptionClick) return;
    FInEncryptionClick = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FInEncryptionClick};
    ShowMessage(SOnlyOwner, ui::TMsgIcon::Information);
    // The box is put back to checked, and the group's enabled state is left as it was.
    chkEnableEncryption->SetChecked(true);
}

// Callers return right after this call, so the modal result stays mrNone and the dialog stays
// open.
void TkxPDFSettingsDlg::RefuseEntry(const std::u16string& Message, ui::TEdit* Edit) {
    ShowMessage(Message, ui::TMsgIcon::Error);
    Edit->SetFocus();
}

// Checks passwords, duration and page range first and then writes encryption, info,
// open-after-save, transitions, layout and mode, viewer preferences, email and compression.
void TkxPDFSettingsDlg::btnOKClick(rtl::TObject*) {
    // The dialog stays open until every entry is checked and everything is
    // written: a refused entry or a failure on the way never lets a save go
    // ahead with half of the settings applied.
    FForm->SetModalResult(ui::mrNone);
    // Taken once so that every later step uses the same document.
    TkxCustomPDFDocument* D = FDocument;
    // With no document the dialog closes with OK and writes nothing.
    if (!D) return FForm->SetModalResult(ui::mrOk);

    // 1. Every entry is checked before anything is written.
    const bool encrypt = chkEnableEncryption->Checked();
    // Passwords are compared only when encryption is checked; for example, owner "a" with
    // confirmation "b" gives "The Owner Passwords do not match." and focuses the owner edit.
    if (encrypt) {
        if (edtOwnerPassword->Text() != edtConfirmOwnerPassword->Text())
            return RefuseEntry(rtl::Utf8ToWide(rtl::Format(SPasswordsDoNotMatch, "Owner")), edtOwnerPassword);
        if (edtUserPassword->Text() != edtConfirmUserPassword->Text())
            return RefuseEntry(rtl::Utf8ToWide(rtl::Format(SPasswordsDoNotMatch, "User")), edtUserPassword);
    }
    // An empty duration becomes "1" before it is parsed.
    if (edtDur->Text().empty()) edtDur->SetText(u"1");
    const int32_t effect = cbPageTransitionEffect->ItemIndex();
    std::string range;
    float duration = 1;
    // Range and duration are checked only when an effect is chosen; with all pages on a 12-page
    // document the range is "1-12".
    if (effect > TransitionNone) {
        range = rbAllPages->Checked() ? "1-" + std::to_string(D->GetPageCount())
                                      : rtl::WideToUtf8(edtPresentationPages->Text());
        try {
            // Non-numeric text makes PDFTextToFloat throw, and its message is shown against the
            // duration edit.
            duration = static_cast<float>(PDFTextToFloat(rtl::WideToUtf8(edtDur->Text())));
        } catch (const std::exception& e) {
            return RefuseEntry(rtl::Utf8ToWide(e.what()), edtDur);
        }
        try {
            // Parsed into a list that is thrown away: this only validates, and SetPageTransitions
            // later receives the range text.
            TkxPageNumbers pages;
            D->ParsePageRange(range, D->GetPageCount(), pages);
        } catch (const std::exception& e) {
            return RefuseEntry(rtl::Utf8ToWide(e.what()), edtPresentationPages);
        }
    }

    // 2. Then written, in this order.
    TkxPDFEncryptionSettings* encryption = D->GetEncryption();
    // Settings locked for a document opened with its user password stay as
    // they are (it is re-encrypted with them).
    if (encrypt && encryption && encryption->GetEditable()) {
        // Writes happen only when the settings are editable, as the comment above says.
        encryption->SetEnabled(true);
        encryption->SetLevel(rgEncryptionLevel->ItemIndex() == 1 ? el128bit : el40bit);
        // An empty owner edit keeps the stored owner password; the user password is always
        // written, even when empty.
        if (!edtOwnerPassword->Text().empty()) encryption->SetOwnerPassword(kernel::WideToAnsi(edtOwnerPassword->Text()));
        encryption->SetUserPassword(kernel::WideToAnsi(edtUserPassword->Text()));
        // Starts from all permissions and clears each unchecked one; for example, Print and Copy
        // unchecked leave kxAllPermissions without AllowPrint and AllowCopy.
        TkxUserPermissions permissions = kxAllPermissions;
        for (int32_t i = 0; i < chklstUserPermissions->Count(); ++i)
            if (!chklstUserPermissions->Checked(i))
                permissions = static_cast<TkxUserPermissions>(permissions & ~kxPermission(kxSettingsPermissions[i]));
        encryption->SetUserPermissions(permissions);
    }

    // Every info text is written from its edit, including the read-only Creator.
    if (TkxPDFInfo* info = D->GetInfo()) {
        info->SetTitle(edtTitle->Text());
        info->SetSubject(edtDocSubject->Text());
        info->SetAuthor(edtAuthor->Text());
        info->SetKeywords(edtKeywords->Text());
        info->SetCreator(edtCreator->Text());
    }

    // Written unconditionally; FormShow loaded the document's own value, so an unchanged box keeps
    // it.
    D->SetOpenAfterSave(chkOpenAfterSave->Checked());

    // The effect's list index is passed as the effect code together with the range already
    // validated.
    if (effect > TransitionNone) D->SetPageTransitions(range, static_cast<uint8_t>(effect), duration);

    // An index of -1 (no selection) leaves the layout unchanged; the same holds for the mode.
    if (cbPageLayout->ItemIndex() >= 0) D->SetPageLayout(static_cast<TkxPageLayout>(cbPageLayout->ItemIndex()));
    if (cbPageMode->ItemIndex() >= 0) D->SetPageMode(static_cast<TkxPageMode>(cbPageMode->ItemIndex()));

    if (TkxPDFViewerPreferences* preferences = D->GetViewerPreferences()) {
        // Items in list order; an unchecked item leaves its preference alone.
        for (int32_t i = 0; i < chklstViewerPreferences->Count(); ++i) {
            if (!chklstViewerPreferences->Checked(i)) continue;
            // Case numbers follow the order of ViewerPreferenceTexts.
            switch (i) {
                case 0: preferences->SetHideToolbar(true); break;
                case 1: preferences->SetHideMenubar(true); break;
                case 2: preferences->SetHideWindowUI(true); break;
                case 3: preferences->SetFitWindow(true); break;
                case 4: preferences->SetCenterWindow(true); break;
                case 5: preferences->SetDisplayDocTitle(true); break;
                default: break;
            }
        }
    }

    // When email is unchecked only the flag is cleared, and the stored mail settings stay as they
    // are.
    if (chkEmailAfterSave->Checked()) {
        D->SetEMailAfterSave(true);
        TkxEMailInfo* mail = D->GetEMailInfo();
        mail->SetHost(rtl::WideToUtf8(edtHost->Text()));
        mail->SetUserID(rtl::WideToUtf8(edtUserID->Text()));
        mail->SetPassword(rtl::WideToUtf8(edtPassword->Text()));
        mail->SetFromAddress(rtl::WideToUtf8(edtFrom->Text()));
        mail->SetSubject(rtl::WideToUtf8(edtSubject->Text()));
        // The whole memo text is added as one item to the body list, which is not cleared first.
        mail->GetBody()->Add(rtl::WideToUtf8(memoBody->Text()));
        // Splits at commas, trims each part and drops empty parts; " a@x, ,b@y," gives "a@x" and
        // "b@y". The list is cleared first, so each OK replaces its contents.
        auto commaList = [](const std::u16string& text, rtl::TStringList* list) {
            list->Clear();
            const std::string bytes = rtl::WideToUtf8(text);
            size_t start = 0;
            // The condition uses <= so that the text after the last comma, even an empty one, is
            // also visited.
            while (start <= bytes.size()) {
                size_t comma = bytes.find(',', start);
                if (comma == std::string::npos) comma = bytes.size();
                const std::string item = rtl::Trim(bytes.substr(start, comma - start));
                if (!item.empty()) list->Add(item);
                start = comma + 1;
            }
        };
        commaList(edtTo->Text(), mail->GetRecipientList());
        commaList(edtCC->Text(), mail->GetCCList());
        commaList(edtBCC->Text(), mail->GetBCCList());
    } else {
        D->SetEMailAfterSave(false);
    }

    if (chkCompressDoc->Checked()) {
        // The level list shows the levels of TkxCompression in order: "None"
        // 0, "Fastest" 1, "Normal" 2 (zlib's default), "Maximum" 3 (best).
        if (cbCompType->ItemIndex() >= 0) gLastCompressionType = static_cast<uint8_t>(cbCompType->ItemIndex());
        if (cbCompLevel->ItemIndex() >= 0) gLastCompressionLevel = static_cast<uint8_t>(cbCompLevel->ItemIndex());
        // With no selection the values from the last OK are reused; an unchecked compression box
        // leaves the document's compression untouched.
        D->SetCompression(gLastCompressionType, gLastCompressionLevel);
    }

    // Reached only after every write has returned.
    FForm->SetModalResult(ui::mrOk);
}

void TkxPDFSettingsDlg::chkEmailAfterSaveClick(rtl::TObject*) { EnableEmailGroups(chkEmailAfterSave->Checked()); }

void TkxPDFSettingsDlg::chkCompressDocClick(rtl::TObject*) { EnableCompressionGroup(chkCompressDoc->Checked()); }

// Choosing Flate selects Maximum, not the Fastest that FormShow sets.
void TkxPDFSettingsDlg::cbCompTypeChange(rtl::TObject*) {
    // Run-length coding has no levels.
    const bool runLength = cbCompType->ItemIndex() == CompTypeRunLength;
    cbCompLevel->SetEnabled(!runLength);
    cbCompLevel->SetColor(runLength ? ui::clInactiveBorder : ui::clWindow);
    cbCompLevel->SetItemIndex(runLength ? CompLevelNone : CompLevelMaximum);
}

// While an effect is chosen, any layout choice is switched back to Single Page.
void TkxPDFSettingsDlg::cbPageLayoutChange(rtl::TObject*) {
    // A presentation shows one page at a time.
    if (cbPageTransitionEffect->ItemIndex() > TransitionNone) cbPageLayout->SetItemIndex(LayoutSinglePage);
}

// Choosing an effect applies the same rule, so the layout jumps to Single Page at once.
void TkxPDFSettingsDlg::cbPageTransitionEffectChange(rtl::TObject* Sender) { cbPageLayoutChange(Sender); }

void TkxPDFSettingsDlg::edtDurKeyPress(rtl::TObject*, char16_t& Key) {
    // Only digits and backspace (8) pass, so a typed duration is a whole number of seconds.
    if (!((Key >= u'0' && Key <= u'9') || Key == 8)) Key = 0;
}

void TkxPDFSettingsDlg::edtPresentationPagesKeyPress(rtl::TObject*, char16_t& Key) {
    // Any accepted key also selects "Pages:", so typing a range chooses it.
    if ((Key >= u'0' && Key <= u'9') || Key == u',' || Key == u'-' || Key == 8) {
        rbPages->SetChecked(true);
        rbAllPages->SetChecked(false);
    } else {
        Key = 0;
    }
}

void TkxPDFSettingsDlg::rbAllPagesClick(rtl::TObject*) {
    // Choosing all pages clears any range that was typed.
    if (rbAllPages->Checked()) edtPresentationPages->SetText(u"");
}

void TkxPDFSettingsDlg::rbPagesClick(rtl::TObject*) {
    edtPresentationPages->SetEnabled(true);
    edtPresentationPages->SetColor(ui::clWhite);
}

// Returns mrOk only after btnOKClick has completed every check and write.
int32_t TkxPDFSettingsDlg::ShowModal() { return FForm->ShowModal(); }

}  // namespace kx
