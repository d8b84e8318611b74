// Loading and saving entry points of the document component: LoadFromFile
// with its password loop, TryPassword, FinishLoading, SaveToFile, the setup
// dialog before saving and the Filename property.
#include "pdfcomponent/kxCstPDFDoc.h"

#include <cctype>
#include <new>
#include <stdexcept>

#include "platform/kernel/AtomicFile.h"
#include "platform/kernel/FileOpener.h"
#include "platform/kernel/Kernel.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"

namespace kx {

namespace {

// The extension of the file name part (from its last "."), "" when none.
std::string FileExtension(const std::string& FileName)
{
    const size_t Slash = FileName.rfind('/');
    const size_t Dot = FileName.rfind('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash))
        return std::string();
    return FileName.substr(Dot);
}

std::string LowerAscii(std::string Text)
{
    for (char& C : Text)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

TkxCustomPDFDocument::TkxSetupDialogFactory& SetupDialogFactory()
{
    static TkxCustomPDFDocument::TkxSetupDialogFactory Factory;
    return Factory;
}

}  // namespace

void TkxCustomPDFDocument::SetSetupDialogFactory(TkxSetupDialogFactory Factory)
{
    SetupDialogFactory() = std::move(Factory);
}

bool TkxCustomPDFDocument::LoadFromFile(const std::string& FileName)
{
    // Every load starts from a cleared, reset document: a loaded one, and
    // anything else that holds objects, lists or trailer values the next load
    // must not build on. A fresh document keeps its number.
    const TkxPDFDocumentState& Held = *FState;
    if (Held.IsLoaded || Held.Reader || Held.Store->GetCount() > 0 || !Held.PageList.empty() ||
        !Held.XRefEntries.empty() || !Held.XRefStreamRows.empty() || Held.Trailer->RootObjectNumber != -1 ||
        Held.Trailer->Encrypt || Held.Trailer->IDArray || Held.Trailer->Info)
        Close();
    const std::string WorkName = FileExtension(FileName).empty() ? FileName + ".pdf" : FileName;
    if (!kernel::FileExists(WorkName))
        throw EFileNotFound(rtl::Format(SFileNotFound, WorkName.c_str()));
    SetWorkFileName(WorkName);
    if (FFilename.empty())
        FFilename = WorkName;

    try {
        {
            // Others may read and write the file meanwhile. Its bytes are
            // taken in by the cross-reference step, so the file is closed
            // right after it and no reader is left on a closed file.
            rtl::TFileStream File(WorkName, rtl::fmOpenRead | rtl::fmShareDenyNone);
            ParseFileStructure(&File);
        }
        if (!GetIsEncrypted()) {
            FinishLoading();
        } else if (OnPassword) {
            std::string Password;
            bool Continue = true;
            bool Accepted = false;
            int32_t Tries = 0;
            do {
                OnPassword(this, Password, Continue, Tries);
                if (Continue)
                    Accepted = TryPassword(Password);
                else
                    Close();
                ++Tries;
            } while (!Accepted && Continue);
        } else if (!TryPassword(std::string())) {
            // A document that cannot be decrypted is not loaded (it is
            // closed below): the caller learns why instead of finding a
            // document without pages.
            throw EPDFException(SInvalidPassword);
        }
    } catch (const std::bad_alloc&) {
        // The budgets keep a document's data far below the memory of any
        // machine; should memory run out all the same, the user learns it in
        // the component's words.
        Close();
        throw EPDFException(SOutOfMemoryLoading);
    } catch (const std::length_error&) {
        Close();
        throw EPDFException(SOutOfMemoryLoading);
    } catch (...) {
        // Nothing half-read stays behind (neither objects nor the reader).
        Close();
        throw;
    }
    return GetIsLoaded();
}

bool TkxCustomPDFDocument::TryPassword(const std::string& Password)
{
    const bool Accepted = GetIsEncrypted() ? OpenEncrypted(Password) : true;
    if (Accepted)
        FinishLoading();
    return Accepted;
}

void TkxCustomPDFDocument::FinishLoading()
{
    if (OnBeginRead)
        OnBeginRead(this);
    ReadDocumentStructure();
    FState->IsLoaded = true;
    DoStatusMessage(rtl::Format(SDocumentReadComplete, GetPageCount()));
    if (OnEndRead)
        OnEndRead(this);
}

int32_t TkxCustomPDFDocument::RunSetupDialog()
{
    if (FSetupDialog) {
        FSetupDialog->SetDocument(this);
        struct TUnbind {
            TkxBaseDlg* Dialog;
            ~TUnbind() { Dialog->SetDocument(nullptr); }
        } Unbind{FSetupDialog};
        return FSetupDialog->ShowModal();
    }
    if (!SetupDialogFactory())
        return 1;   // no dialog in this program: save as the settings stand
    std::unique_ptr<TkxBaseDlg> Dialog = SetupDialogFactory()();
    if (!Dialog)
        return 1;
    Dialog->SetDocument(this);
    const int32_t Result = Dialog->ShowModal();
    Dialog->SetDocument(nullptr);
    return Result;
}

void TkxCustomPDFDocument::SaveToFile(const std::string& FileName, int32_t NeedAppearancesMode)
{
    if (FShowSetupDialog && RunSetupDialog() == 2)
        return;
    const std::string OutputName =
        LowerAscii(FileExtension(FileName)) == ".pdf" ? FileName : FileName + ".pdf";
    SetNeedAppearances(static_cast<uint8_t>(NeedAppearancesMode < 0 || NeedAppearancesMode > 255 ? 2
                                                                                                  : NeedAppearancesMode));
    DoStatusMessage(rtl::Format(SSavingFile, OutputName.c_str()));
    {
        // Written next to the target and renamed over it only when complete:
        // a failed save leaves an existing file (the source too) as it was.
        kernel::TAtomicFileStream File(OutputName);
        FState->OutputFilter = std::make_unique<TkxWriteOnlyFilter>(&File);
        try {
            WriteDocument();
        } catch (...) {
            FState->OutputFilter.reset();
            throw;   // the temporary file goes with File
        }
        FState->OutputFilter.reset();
        File.Commit();
    }
    if (FOpenAfterSave)
        (void)kernel::OpenFileWithAssociatedProgram(OutputName);
    DoStatusMessage(SSaveComplete);
}

void TkxCustomPDFDocument::SetFilename(const std::string& Value)
{
    if (Value.empty()) {
        FFilename.clear();
        return;
    }
    FFilename = Value;
    LoadFromFile(Value);
}

}  // namespace kx
