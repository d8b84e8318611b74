// Everything modal goes through one interface, `Dialogs`: message boxes, the
// input box, open and save dialogs, the program's own modal forms and opening
// a web address or document.
// The program gives its window `QtDialogs` (QtDialogs.h); tests and the
// development driver give it `ScriptedDialogs`, which answers from a script
// and records every call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace ui {

class TForm;

enum class TMsgIcon { None, Error, Information };

// File dialog options.
constexpr uint32_t ofOverwritePrompt = 0x01;   // ask before replacing an existing file
constexpr uint32_t ofHideReadOnly = 0x02;      // no "open read-only" check box
constexpr uint32_t ofEnableSizing = 0x04;      // the dialog can be resized
constexpr uint32_t ofFileMustExist = 0x08;     // only existing files can be chosen
constexpr uint32_t ofPathMustExist = 0x10;

struct TFileDialogRequest {
    bool Save = false;
    std::u16string Title;       // empty: the dialog's usual title
    // "Description|pattern;pattern|Description|pattern..." pairs.
    std::u16string Filter;
    int32_t FilterIndex = 1;    // 1-based entry selected at first
    std::u16string DefaultExt;  // without dot, appended to a name without extension
    std::u16string FileName;    // initial name
    std::u16string InitialDir;
    uint32_t Options = ofHideReadOnly | ofEnableSizing;
};

// One entry of a dialog filter.
struct TFilterEntry {
    std::u16string Description;
    std::vector<std::u16string> Patterns;
};
std::vector<TFilterEntry> ParseFilter(const std::u16string& filter);

// `name` with ".ext" appended when its name part has no extension and ext is
// not empty.
std::u16string ApplyDefaultExt(const std::u16string& name, const std::u16string& ext);

class Dialogs {
public:
    virtual ~Dialogs();
    // A modal message box with one OK button.
    virtual void MessageBox(const std::u16string& caption, const std::u16string& text, TMsgIcon icon) = 0;
    // An input box; `value` holds the default text and receives the answer.
    // False when cancelled (value unchanged). Masked input hides what is typed.
    virtual bool InputQuery(const std::u16string& caption, const std::u16string& prompt, std::u16string& value,
                            bool masked) = 0;
    // An open or save dialog (request.Save); true with the chosen path.
    virtual bool FileDialog(const TFileDialogRequest& request, std::u16string& fileName) = 0;
    // Opens a web address or document with the desktop's viewer; never
    // through a shell command line. False when nothing could open it.
    virtual bool OpenAddress(const std::u16string& address) = 0;
    // Shows a form of the program modally (its OnShow has run); answers its
    // modal result.
    virtual int32_t ShowModal(TForm& form) = 0;
};

// The input box: the answer, or the default text when cancelled.
std::u16string InputBox(Dialogs& dialogs, const std::u16string& caption, const std::u16string& prompt,
                        const std::u16string& defaultText, bool masked = false);

// ---------------------------------------------------------------------------
// File dialog components: their settings stay between uses, as does the last
// chosen file name.

class TOpenDialog : public rtl::TComponent {
public:
    TOpenDialog(rtl::TComponent* owner, Dialogs& dialogs);

    const std::u16string& Title() const { return FRequest.Title; }
    void SetTitle(const std::u16string& v) { FRequest.Title = v; }
    const std::u16string& Filter() const { return FRequest.Filter; }
    void SetFilter(const std::u16string& v) { FRequest.Filter = v; }
    int32_t FilterIndex() const { return FRequest.FilterIndex; }
    void SetFilterIndex(int32_t v) { FRequest.FilterIndex = v; }
    const std::u16string& DefaultExt() const { return FRequest.DefaultExt; }
    void SetDefaultExt(const std::u16string& v) { FRequest.DefaultExt = v; }
    uint32_t Options() const { return FRequest.Options; }
    void SetOptions(uint32_t v) { FRequest.Options = v; }
    const std::u16string& FileName() const { return FRequest.FileName; }
    void SetFileName(const std::u16string& v) { FRequest.FileName = v; }
    const TFileDialogRequest& Request() const { return FRequest; }

    // Shows the dialog; true when a file was chosen (FileName holds it, with
    // the default extension applied). Cancel leaves FileName as it was.
    bool Execute();

protected:
    TOpenDialog(rtl::TComponent* owner, Dialogs& dialogs, bool save);

private:
    Dialogs& FDialogs;
    TFileDialogRequest FRequest;
};

class TSaveDialog : public TOpenDialog {
public:
    TSaveDialog(rtl::TComponent* owner, Dialogs& dialogs);
};

// ---------------------------------------------------------------------------
// Scripted dialogs: answers come from queues (an empty queue cancels), every
// call is recorded in order and also reported through OnCall when set.

enum class TDialogKind { MessageBox, InputBox, OpenDialog, SaveDialog, OpenAddress, ModalForm };

struct TDialogCall {
    TDialogKind Kind = TDialogKind::MessageBox;
    std::u16string Caption;   // message box / input box caption, file dialog title, modal form caption
    std::u16string Text;      // message, input prompt, or address
    std::u16string Value;     // input box default text
    TMsgIcon Icon = TMsgIcon::None;
    bool Masked = false;
    TFileDialogRequest Request;   // file dialogs
};

class ScriptedDialogs : public Dialogs {
public:
    // Queue an answer for the next input box / open dialog / save dialog;
    // std::nullopt cancels that box.
    void AnswerInput(std::optional<std::u16string> answer) { FInputs.push_back(std::move(answer)); }
    void AnswerOpen(std::optional<std::u16string> path) { FOpens.push_back(std::move(path)); }
    void AnswerSave(std::optional<std::u16string> path) { FSaves.push_back(std::move(path)); }
    // What OpenAddress answers (true by default).
    void SetOpenAddressResult(bool result) { FOpenAddressResult = result; }
    // Acts for the user in the next modal form: the action works the form's
    // controls (clicks OK, Cancel ...). The form's modal result after it is
    // the answer; none set, or no action queued, cancels the form.
    using TModalAction = std::function<void(TForm& form)>;
    void AnswerModal(TModalAction action) { FModals.push_back(std::move(action)); }

    const std::vector<TDialogCall>& Calls() const { return FCalls; }
    void ClearCalls() { FCalls.clear(); }
    // Texts of the message boxes with the given icon, in order.
    std::vector<std::u16string> Messages(TMsgIcon icon = TMsgIcon::None) const;
    std::vector<TDialogCall> CallsOf(TDialogKind kind) const;

    std::function<void(const TDialogCall&)> OnCall;

    void MessageBox(const std::u16string& caption, const std::u16string& text, TMsgIcon icon) override;
    bool InputQuery(const std::u16string& caption, const std::u16string& prompt, std::u16string& value,
                    bool masked) override;
    bool FileDialog(const TFileDialogRequest& request, std::u16string& fileName) override;
    bool OpenAddress(const std::u16string& address) override;
    int32_t ShowModal(TForm& form) override;

private:
    void Record(TDialogCall call);

    std::deque<std::optional<std::u16string>> FInputs, FOpens, FSaves;
    std::deque<TModalAction> FModals;
    std::vector<TDialogCall> FCalls;
    bool FOpenAddressResult = true;
};

}  // namespace ui
