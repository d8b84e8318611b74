/*
 * Implements the Dialogs interface with Qt widgets. Each call builds a modal Qt dialog parented to
 * the active window and runs it with exec(). The user's answer is copied into the caller's
 * out-parameter only when the dialog was accepted. Strings cross between std::u16string and
 * QString through Q. File dialogs take their filter through ToQtNameFilters, which rewrites
 * Windows-style filter entries into Qt name filters. Address opening accepts only the http, https
 * and file schemes before the desktop handler is asked.
 */
#include "platform/ui/QtDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

namespace ui {

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Modal to the window the user works in.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// Splits on ';' and ' ' and drops empty pieces; the appended ';' flushes the last pattern.
// Example: "*.txt; *.log" gives {"*.txt", "*.log"}, and an empty text gives an empty vector.
std::vector<std::u16string> SplitPatterns(const std::u16string& text) {
    std::vector<std::u16string> patterns;
    std::u16string current;
    for (char16_t c : text + u";") {
        if (c == u';' || c == u' ') {
            if (!current.empty()) patterns.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return patterns;
}

}  // namespace

std::vector<std::u16string> ToQtNameFilters(const std::u16string& filter) {
    std::vector<std::u16string> result;
    for (const TFilterEntry& entry : ParseFilter(filter)) {
        std::u16string description = entry.Description;
        // Windows filters repeat the patterns in the description; drop that
        // copy so Qt reads the patterns from the group appended below.
        const size_t open = description.rfind(u'(');
        // The trailing group is dropped only when its patterns equal the entry's, in the same
        // order: "Text (*.txt)" with patterns {"*.txt"} becomes "Text", while "Text (plain)" keeps
        // its parentheses. The empty check guards back(), and the substr length size-open-2 leaves
        // out both parentheses.
        if (open != std::u16string::npos && !description.empty() && description.back() == u')' &&
            SplitPatterns(description.substr(open + 1, description.size() - open - 2)) == entry.Patterns)
            description = rtl::TrimRight(description.substr(0, open));
        std::u16string patterns;
        for (const std::u16string& pattern : entry.Patterns) {
            if (!patterns.empty()) patterns += u' ';
            // "*.*" means every file on Windows; to Qt it means names with a dot.
            patterns += pattern == u"*.*" ? u"*" : pattern;
        }
        // An entry with no patterns would otherwise end as "Desc ()"; with "*" it matches every
        // file.
        if (patterns.empty()) patterns = u"*";
        // Example: description "All files (*.*)" with patterns {"*.*"} ends as "All files (*)".
        result.push_back(description + u" (" + patterns + u")");
    }
    return result;
}

void QtDialogs::MessageBox(const std::u16string& caption, const std::u16string& text, TMsgIcon icon) {
    QMessageBox box(DialogParent());
    box.setWindowTitle(Q(caption));
    // Messages carry file names: show them as typed, never as mark-up.
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(text));
    // Only Error and Information get an icon; any other value shows the box without one.
    box.setIcon(icon == TMsgIcon::Error         ? QMessageBox::Critical
                : icon == TMsgIcon::Information ? QMessageBox::Information
                                                : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// value is both the initial text and the result. On cancel it is left as it was and false is
// returned.
bool QtDialogs::InputQuery(const std::u16string& caption, const std::u16string& prompt, std::u16string& value,
                           bool masked) {
    QInputDialog dialog(DialogParent());
    dialog.setWindowTitle(Q(caption));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(Q(prompt));
    dialog.setTextValue(Q(value));
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue().toStdU16String();
    return true;
}

bool QtDialogs::FileDialog(const TFileDialogRequest& request, std::u16string& fileName) {
    QFileDialog dialog(DialogParent(), Q(request.Title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // ofFileMustExist only matters when opening; a save dialog always accepts a name that does not
    // exist yet.
    dialog.setFileMode(!request.Save && (request.Options & ofFileMustExist) ? QFileDialog::ExistingFile
                                                                             : QFileDialog::AnyFile);
    // Qt asks before overwriting by default, so the flag is inverted: without ofOverwritePrompt
    // the confirmation is switched off.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.Options & ofOverwritePrompt));
    dialog.setSizeGripEnabled((request.Options & ofEnableSizing) != 0);
    QStringList filters;
    for (const std::u16string& f : ToQtNameFilters(request.Filter)) filters << Q(f);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1: 1 selects the first filter, and 0 or an out-of-range value
        // keeps Qt's default choice.
        if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size())
            dialog.selectNameFilter(filters.at(request.FilterIndex - 1));
    }
    // An empty DefaultExt, InitialDir or FileName leaves Qt's default for that setting in place.
    if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(Q(request.DefaultExt));
    if (!request.InitialDir.empty()) dialog.setDirectory(Q(request.InitialDir));
    if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    // Only the first selected name is returned; both file modes set above let the user pick a
    // single file.
    if (chosen.isEmpty()) return false;
    fileName = chosen.first().toStdU16String();
    return true;
}

// The ui:: qualifier is needed because this member hides the free function of the same name.
bool QtDialogs::OpenAddress(const std::u16string& address) { return ui::OpenAddress(address); }

int32_t QtDialogs::ShowModal(TForm& form) { return form.ExecuteModal(); }

bool OpenAddress(const std::u16string& address) {
    // StrictMode makes QUrl reject malformed text instead of correcting it, so isValid is false
    // for such input.
    const QUrl url(Q(address), QUrl::StrictMode);
    if (!url.isValid()) return false;
    // The scheme is compared in lower case, so "HTTPS:" passes, while schemes such as "mailto:"
    // are refused.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file"))
        return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace ui
