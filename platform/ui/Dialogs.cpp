/*
 * Implements the filter parser, the default-extension rule and the input-box helper, the file
 * dialog components, and the scripted `Dialogs` used by tests. `TOpenDialog` keeps one
 * `TFileDialogRequest` between uses, hands it to the `Dialogs` it was given, and writes the chosen
 * name back into `FileName`. `ScriptedDialogs` records each call through `Record` before it takes
 * the matching answer queue. So `OnCall` and `Calls` see every box, even one that an empty queue
 * cancels.
 */
#include "platform/ui/Dialogs.h"

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

namespace ui {

Dialogs::~Dialogs() = default;

// Splits on '|' first, then reads the parts in pairs, so a trailing description with no patterns
// is dropped. For example, "Text|*.txt; *.log|All|*" gives two entries: Text with "*.txt" and
// "*.log" (trimmed), and All with "*". An empty filter gives one part and no entries.
std::vector<TFilterEntry> ParseFilter(const std::u16string& filter) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    // With start equal to the size, find answers npos, so a trailing '|' adds one last empty part
    // and the loop ends through the break.
    while (start <= filter.size()) {
        const size_t bar = filter.find(u'|', start);
        if (bar == std::u16string::npos) {
            parts.push_back(filter.substr(start));
            break;
        }
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<TFilterEntry> entries;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFilterEntry entry;
        entry.Description = parts[i];
        const std::u16string& patterns = parts[i + 1];
        size_t p = 0;
        // The `<=` and the skip of empty pieces handle an empty pattern list, ";;" and a trailing
        // ';'. Setting p to semi + 1 past the end stops the loop.
        while (p <= patterns.size()) {
            size_t semi = patterns.find(u';', p);
            if (semi == std::u16string::npos) semi = patterns.size();
            const std::u16string pattern = rtl::Trim(patterns.substr(p, semi - p));
            if (!pattern.empty()) entry.Patterns.push_back(pattern);
            p = semi + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::u16string ApplyDefaultExt(const std::u16string& name, const std::u16string& ext) {
    // With ext "pdf", "report" becomes "report.pdf", while "report.txt" and an empty name come
    // back unchanged.
    if (ext.empty() || name.empty() || !rtl::ExtractFileExt(name).empty()) return name;
    return name + u"." + ext;
}

std::u16string InputBox(Dialogs& dialogs, const std::u16string& caption, const std::u16string& prompt,
                        const std::u16string& defaultText, bool masked) {
    std::u16string value = defaultText;
    // `InputQuery` works on a copy, so a cancel answers `defaultText` itself, whatever was left in
    // `value`.
    if (!dialogs.InputQuery(caption, prompt, value, masked)) return defaultText;
    return value;
}

// ---------------------------------------------------------------------------

TOpenDialog::TOpenDialog(rtl::TComponent* owner, Dialogs& dialogs) : TOpenDialog(owner, dialogs, false) {}

TOpenDialog::TOpenDialog(rtl::TComponent* owner, Dialogs& dialogs, bool save)
    : rtl::TComponent(owner), FDialogs(dialogs) {
    FRequest.Save = save;
}

bool TOpenDialog::Execute() {
    // The dialog starts from the last chosen name. A cancel or an empty answer returns before
    // `FRequest` is touched, so `FileName` keeps its old value.
    std::u16string chosen = FRequest.FileName;
    if (!FDialogs.FileDialog(FRequest, chosen) || chosen.empty()) return false;
    FRequest.FileName = ApplyDefaultExt(chosen, FRequest.DefaultExt);
    return true;
}

TSaveDialog::TSaveDialog(rtl::TComponent* owner, Dialogs& dialogs) : TOpenDialog(owner, dialogs, true) {}

// ---------------------------------------------------------------------------

std::vector<std::u16string> ScriptedDialogs::Messages(TMsgIcon icon) const {
    std::vector<std::u16string> texts;
    for (const auto& call : FCalls)
        if (call.Kind == TDialogKind::MessageBox && call.Icon == icon) texts.push_back(call.Text);
    return texts;
}

std::vector<TDialogCall> ScriptedDialogs::CallsOf(TDialogKind kind) const {
    std::vector<TDialogCall> calls;
    for (const auto& call : FCalls)
        if (call.Kind == kind) calls.push_back(call);
    return calls;
}

void ScriptedDialogs::Record(TDialogCall call) {
    FCalls.push_back(call);
    if (OnCall) OnCall(FCalls.back());
}

void ScriptedDialogs::MessageBox(const std::u16string& caption, const std::u16string& text, TMsgIcon icon) {
    TDialogCall call;
    call.Kind = TDialogKind::MessageBox;
    call.Caption = caption;
    call.Text = text;
    call.Icon = icon;
    Record(std::move(call));
}

bool ScriptedDialogs::InputQuery(const std::u16string& caption, const std::u16string& prompt,
                                 std::u16string& value, bool masked) {
    TDialogCall call;
    call.Kind = TDialogKind::InputBox;
    call.Caption = caption;
    call.Text = prompt;
    call.Value = value;
    call.Masked = masked;
    Record(std::move(call));
    // Both an empty queue and a queued nullopt cancel, and in both cases `value` stays untouched.
    if (FInputs.empty()) return false;
    std::optional<std::u16string> answer = std::move(FInputs.front());
    FInputs.pop_front();
    if (!answer) return false;
    value = *answer;
    return true;
}

bool ScriptedDialogs::FileDialog(const TFileDialogRequest& request, std::u16string& fileName) {
    TDialogCall call;
    call.Kind = request.Save ? TDialogKind::SaveDialog : TDialogKind::OpenDialog;
    call.Caption = request.Title;
    call.Request = request;
    Record(std::move(call));
    // Open and save requests draw from separate queues, chosen by `request.Save`.
    auto& queue = request.Save ? FSaves : FOpens;
    if (queue.empty()) return false;
    std::optional<std::u16string> answer = std::move(queue.front());
    queue.pop_front();
    if (!answer) return false;
    fileName = *answer;
    return true;
}

bool ScriptedDialogs::OpenAddress(const std::u16string& address) {
    TDialogCall call;
    call.Kind = TDialogKind::OpenAddress;
    call.Text = address;
    Record(std::move(call));
    return FOpenAddressResult;
}

int32_t ScriptedDialogs::ShowModal(TForm& form) {
    TDialogCall call;
    call.Kind = TDialogKind::ModalForm;
    call.Caption = form.Caption();
    Record(std::move(call));
    // With no action queued the form is left untouched and the answer is `mrCancel`. After an
    // action, a result still at `mrNone` also becomes `mrCancel`.
    if (FModals.empty()) return mrCancel;
    TModalAction action = std::move(FModals.front());
    FModals.pop_front();
    if (action) action(form);
    return form.ModalResult() == mrNone ? mrCancel : form.ModalResult();
}

}  // namespace ui
