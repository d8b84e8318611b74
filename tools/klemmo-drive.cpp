// klemmo-drive: runs one attach request through the real window on Qt's
// offscreen platform, with scripted answers for its dialogs, and prints what a
// person would have seen:
//   message: TEXT   a message box
//   input: CAPTION  an input box
//   error: TEXT     an exception shown by the default exception handler
// It exits 0 when the request ran to its end, whatever the outcome; 2 on a
// bad command line. `--screenshot FILE` renders the window into a PNG instead.
#include <QPixmap>
#include <QWidget>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/PDFAttUnit.h"
#include "app/ReliableEngine.h"
#include "app/Startup.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace {

// Printed after every command-line problem; it also says what happens to password boxes and the
// save dialog once the scripted answers run out.
const char* const UsageText =
    "usage: klemmo-drive [--method reliable|fastest] --source P --attach P --page TEXT --title TEXT\n"
    "                    --author TEXT [--password ANSWER]... [--save PATH | --cancel-save]\n"
    "       klemmo-drive --screenshot FILE.png\n"
    "Each --password answers the next password box in order (none left: the box is cancelled).\n"
    "Without --save the save dialog is cancelled.\n";

// Unset optionals mark options not given, so Parse can tell a missing option from an empty value;
// Method is the only value with a default.
struct TOptions {
    std::string Method = "reliable";
    std::optional<std::string> Source, Attach, Page, Title, Author, Save, Screenshot;
    std::vector<std::string> Passwords;
    bool CancelSave = false;
};

// Always returns 2, the exit code for a bad command line; the problem line is printed only when
// one is passed.
int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "klemmo-drive: %s\n", problem);
    std::fputs(UsageText, stderr);
    return 2;
}

// Answers an error text, or nothing when the command line is good.
std::optional<std::string> Parse(int argc, char** argv, TOptions& o) {
    // Options are read left to right; a value-taking option consumes the next argument by
    // advancing i.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument into target, refusing a missing value or a second use of the
        // same option.
        auto value = [&](std::optional<std::string>& target) -> std::optional<std::string> {
            if (i + 1 >= argc) return arg + " needs a value";
            if (target) return arg + " given twice";
            target = argv[++i];
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (arg == "--source") error = value(o.Source);
        else if (arg == "--attach") error = value(o.Attach);
        else if (arg == "--page") error = value(o.Page);
        else if (arg == "--title") error = value(o.Title);
        else if (arg == "--author") error = value(o.Author);
        else if (arg == "--save") error = value(o.Save);
        else if (arg == "--screenshot") error = value(o.Screenshot);
        else if (arg == "--cancel-save") o.CancelSave = true;
        else if (arg == "--password") {
            // Unlike the single-value options, --password may repeat; each value is queued in the
            // order given.
            if (i + 1 >= argc) return arg + " needs a value";
            o.Passwords.push_back(argv[++i]);
        } else if (arg == "--method") {
            // A fresh optional each time, so a repeated --method is accepted and the last one
            // wins.
            std::optional<std::string> method;
            error = value(method);
            if (!error) o.Method = *method;
        } else {
            return "unknown argument " + arg;
        }
        if (error) return error;
    }
    if (o.Screenshot) {
        // argc of 3 means exactly the program, --screenshot and its file, so any other option
        // alongside it is refused; the checks below do not apply then.
        if (argc != 3) return std::string("--screenshot stands alone");
        return std::nullopt;
    }
    if (o.Method != "reliable" && o.Method != "fastest") return "--method is reliable or fastest";
    if (!o.Source || !o.Attach || !o.Page || !o.Title || !o.Author)
        return std::string("--source, --attach, --page, --title and --author are required");
    if (o.Save && o.CancelSave) return std::string("--save and --cancel-save exclude each other");
    return std::nullopt;
}

// Flushing after each line keeps the printed dialogs in the order they appeared, even if the
// process stops early.
void PrintLine(const char* kind, const std::u16string& text) {
    std::printf("%s: %s\n", kind, rtl::WideToUtf8(text).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (auto problem = Parse(argc, argv, options)) return Usage(problem->c_str());

    // Set before the application object is created below, since Qt picks its platform when the GUI
    // application starts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app::InitializeUnits();
    int result = 0;
    {
        ui::ScriptedDialogs dialogs;
        // Message boxes print their text, as "error" when shown with the error icon; input boxes
        // print their caption; other dialog kinds print nothing.
        dialogs.OnCall = [](const ui::TDialogCall& call) {
            if (call.Kind == ui::TDialogKind::MessageBox)
                PrintLine(call.Icon == ui::TMsgIcon::Error ? "error" : "message", call.Text);
            else if (call.Kind == ui::TDialogKind::InputBox)
                PrintLine("input", call.Caption);
        };
        // Answers are queued before the form exists, so every password box shown during the
        // request finds them.
        for (const std::string& password : options.Passwords) dialogs.AnswerInput(rtl::Utf8ToWide(password));
        if (options.Save) dialogs.AnswerSave(rtl::Utf8ToWide(*options.Save));

        ui::TApplication application;
        application.SetDialogs(&dialogs);
        application.Initialize();
        application.SetTitle(u"PDF Klemmo");
        // The form always gets the reliable factory; the method choice reaches it only through the
        // combo box index set below.
        const app::TAttachEngineFactory reliable = app::MakeReliableEngine;
        app::TForm1 form(dialogs, reliable);
        form.Show();
        // Lets the shown window process its pending events before a screenshot is grabbed or the
        // fields are filled.
        application.ProcessMessages();

        if (options.Screenshot) {
            const QPixmap picture = form.Widget()->grab();
            if (!picture.save(QString::fromStdString(*options.Screenshot), "PNG")) {
                std::fprintf(stderr, "klemmo-drive: cannot write %s\n", options.Screenshot->c_str());
                result = 1;
            }
        } else {
            form.Edit1->SetText(rtl::Utf8ToWide(*options.Source));
            form.Edit2->SetText(rtl::Utf8ToWide(*options.Attach));
            form.Edit3->SetText(rtl::Utf8ToWide(*options.Page));
            form.Edit4->SetText(rtl::Utf8ToWide(*options.Title));
            form.Edit5->SetText(rtl::Utf8ToWide(*options.Author));
            // Index 1 selects fastest, index 0 reliable, matching the two values Parse accepts.
            form.cmb->SetItemIndex(options.Method == "fastest" ? 1 : 0);
            // The request runs inside this click, and its dialogs are answered from the script and
            // printed through OnCall.
            form.Button1->Click();
        }
        form.Close();
    }
    app::FinalizeUnits();
    return result;
}
