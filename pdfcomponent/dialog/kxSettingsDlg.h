// The document component's settings dialog, "Document Settings and
// Preferences": the document's information, version, page count, encryption
// and viewer preferences, and the settings for encryption, page layout, page
// mode, page transitions, e-mail and compression. OK writes them into the
// bound document; Cancel (modal result 2) writes nothing, and a save that
// showed the dialog then gives up.
//
// The dialog is a component of the document's kind (TkxBaseDlg) that holds
// its window (a ui::TForm) with the controls as public fields. Its modal
// result and its message boxes go through the application's ui::Dialogs, so a
// scripted Dialogs drives it in tests (TkxPDFSettingsDlg::OfForm finds the
// dialog of the form a scripted action is given).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace kx {

// The captions of the dialog's eight lists, loaded when the unit is
// initialised; a list item's index is the value of the setting it stands for.
struct TkxSettingsListCaptions {
    std::vector<std::u16string> PageLayouts;         // TkxPageLayout
    std::vector<std::u16string> PageModes;           // TkxPageMode
    std::vector<std::u16string> Transitions;         // effect numbers of SetPageTransitions
    std::vector<std::u16string> CompressionLevels;   // TkxCompression::Level
    std::vector<std::u16string> ViewerPreferences;   // in TkxPDFViewerPreferences' order
    std::vector<std::u16string> UserPermissions;     // see kxSettingsPermissions
    std::vector<std::u16string> EncryptionLevels;    // TkxPDFEncryptionLevel
    std::vector<std::u16string> CompressionTypes;    // TkxCompression::Method
};
// Empty before InitializekxSettingsDlg and after FinalizekxSettingsDlg.
const TkxSettingsListCaptions& SettingsListCaptions();

// The permission that user-permission item i stands for.
extern const TkxUserPermissionsType kxSettingsPermissions[8];

// Unit start: loads the list captions and makes this dialog the one a
// document shows before saving when the host gave it none. Unit end undoes both.
void InitializekxSettingsDlg();
void FinalizekxSettingsDlg();

class TkxPDFSettingsDlg : public TkxBaseDlg {
public:
    explicit TkxPDFSettingsDlg(rtl::TComponent* Owner);
    ~TkxPDFSettingsDlg() override;

    // Fills the controls from the bound document (FormShow), shows the window
    // modally and answers its modal result (1 OK, 2 Cancel).
    int32_t ShowModal() override;

    ui::TForm* Form() const;
    // The dialog whose window `form` is; nullptr for any other form.
    static TkxPDFSettingsDlg* OfForm(ui::TForm& form);

    // Enables or disables every control inside Container, recursively, and
    // paints edit and combo boxes in the enabled or disabled colour. The
    // container itself is left as it is.
    static void SetGroupEnabled(ui::TControl* Container, bool Enabled);
    void SetCaptions();
    void EnableEmailGroups(bool Enabled);
    void EnableCompressionGroup(bool Enabled);

    // Handlers, as the window binds them.
    void FormCreate(rtl::TObject* Sender);
    void FormShow(rtl::TObject* Sender);
    void btnOKClick(rtl::TObject* Sender);
    void chkEnableEncryptionClick(rtl::TObject* Sender);
    void chkEmailAfterSaveClick(rtl::TObject* Sender);
    void chkCompressDocClick(rtl::TObject* Sender);
    void cbCompTypeChange(rtl::TObject* Sender);
    void cbPageLayoutChange(rtl::TObject* Sender);
    void cbPageTransitionEffectChange(rtl::TObject* Sender);
    void edtDurKeyPress(rtl::TObject* Sender, char16_t& Key);
    void edtPresentationPagesKeyPress(rtl::TObject* Sender, char16_t& Key);
    void rbAllPagesClick(rtl::TObject* Sender);
    void rbPagesClick(rtl::TObject* Sender);

    // The controls (owned by the window).
    ui::TPageControl* pcSettings = nullptr;
    ui::TButton* btnOK = nullptr;
    ui::TButton* btnCancel = nullptr;
    // "General"
    ui::TTabSheet* tsDocInfo = nullptr;
    ui::TGroupBox* gbGeneral = nullptr;
    ui::TCheckBox* chkOpenAfterSave = nullptr;
    ui::TGroupBox* gbDocInfo = nullptr;
    ui::TEdit* edtTitle = nullptr;
    ui::TEdit* edtDocSubject = nullptr;
    ui::TEdit* edtAuthor = nullptr;
    ui::TEdit* edtKeywords = nullptr;
    ui::TEdit* edtCreator = nullptr;
    ui::TEdit* edtProducer = nullptr;
    ui::TEdit* edtVersion = nullptr;
    ui::TEdit* edtNoPages = nullptr;
    // "Security"
    ui::TTabSheet* tsSecurity = nullptr;
    ui::TCheckBox* chkEnableEncryption = nullptr;
    ui::TGroupBox* gbEncryption = nullptr;
    ui::TRadioGroup* rgEncryptionLevel = nullptr;
    ui::TGroupBox* gbUserPermissions = nullptr;
    ui::TCheckListBox* chklstUserPermissions = nullptr;
    ui::TEdit* edtOwnerPassword = nullptr;
    ui::TEdit* edtConfirmOwnerPassword = nullptr;
    ui::TEdit* edtUserPassword = nullptr;
    ui::TEdit* edtConfirmUserPassword = nullptr;
    // "View"
    ui::TTabSheet* tsView = nullptr;
    ui::TComboBox* cbPageLayout = nullptr;
    ui::TComboBox* cbPageMode = nullptr;
    ui::TGroupBox* gbPresentationMode = nullptr;
    ui::TComboBox* cbPageTransitionEffect = nullptr;
    ui::TEdit* edtDur = nullptr;
    ui::TGroupBox* gbPresentationPageRange = nullptr;
    ui::TRadioButton* rbAllPages = nullptr;
    ui::TRadioButton* rbPages = nullptr;
    ui::TEdit* edtPresentationPages = nullptr;
    ui::TGroupBox* gbViewerPreferences = nullptr;
    ui::TCheckListBox* chklstViewerPreferences = nullptr;
    // "Email"
    ui::TTabSheet* tsEmailDoc = nullptr;
    ui::TCheckBox* chkEmailAfterSave = nullptr;
    ui::TGroupBox* gbConnection = nullptr;
    ui::TEdit* edtHost = nullptr;
    ui::TEdit* edtUserID = nullptr;
    ui::TEdit* edtPassword = nullptr;
    ui::TGroupBox* gbAddresses = nullptr;
    ui::TEdit* edtFrom = nullptr;
    ui::TEdit* edtTo = nullptr;
    ui::TEdit* edtCC = nullptr;
    ui::TEdit* edtBCC = nullptr;
    ui::TGroupBox* gbMessage = nullptr;
    ui::TEdit* edtSubject = nullptr;
    ui::TMemo* memoBody = nullptr;
    // "Compress"
    ui::TTabSheet* tsCompress = nullptr;
    ui::TCheckBox* chkCompressDoc = nullptr;
    ui::TGroupBox* gbCompType = nullptr;
    ui::TComboBox* cbCompType = nullptr;
    ui::TComboBox* cbCompLevel = nullptr;

private:
    class TSettingsForm;
    void CreateControls();
    ui::TLabel* AddLabel(ui::TControl* Parent, const char* Name, int32_t Left, int32_t Top);
    // Shows an error message and puts the focus on the edit to correct.
    void RefuseEntry(const std::u16string& Message, ui::TEdit* Edit);

    std::unique_ptr<TSettingsForm> FForm;
    // The captions that SetCaptions gives the labels, by label.
    std::vector<std::pair<ui::TLabel*, const char16_t*>> FLabels;
    bool FShowing = false;           // FormShow is filling the controls
    bool FInEncryptionClick = false;
};

}  // namespace kx
