// pdfklemmo: attaches any file to an existing PDF document. The program reads
// no command line; everything is asked for in its window.
#include <memory>

#include "app/PDFAttUnit.h"
#include "app/ReliableEngine.h"
#include "app/Startup.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtDialogs.h"

int main() {
    app::InitializeUnits();
    int result = 0;
    {
        ui::QtDialogs dialogs;
        ui::TApplication application;
        application.SetDialogs(&dialogs);
        application.Initialize();
        application.SetTitle(u"PDF Klemmo");
        const app::TAttachEngineFactory reliable = app::MakeReliableEngine;
        try {
            auto form = std::make_unique<app::TForm1>(dialogs, reliable);
            result = application.Run(*form);
        } catch (const std::exception& e) {
            application.HandleException(e);
            result = 1;
        }
    }
    app::FinalizeUnits();
    return result;
}
