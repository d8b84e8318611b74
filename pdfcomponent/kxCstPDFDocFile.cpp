// Loading and saving entry points of the document component: LoadFromFile
// with its password loop, TryPassword, FinishLoading, SaveToFile, the setup
// dialog before saving and the Filename property.
#include "pdfcomponent/kxCstPDFDoc.h"

#include <new>
#include <stdexcept>

#include "platform/kernel/AtomicFile.h"
#include "platform/kernel/FileOpener.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/RegularFile.h"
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
        Held.Trailer->Encrypt || Held.Trailer->IDArray || Held.Trailer->Info ||
        Held.Trailer->DirectInfo)
        Close();
    // The file the user named is the one read; ".pdf" is tried only for a
    // name without extension that names no file ("report" beside
    // "report.pdf" and "report" reads "report").
    const std::string WorkName =
        FileExtension(FileName).empty() && !kernel::FileExists(FileName) ? FileName + ".pdf" : FileName;
    if (!kernel::FileExists(WorkName))
        throw EFileNotFound(rtl::Format(SFileNotFound, WorkName.c_str()));
    {
        // Only a regular file is a document: opening a FIFO without a writer
        // would wait for good, and a device or a kernel pseudo file (size 0,
        // bytes made when read) is refused as the attachments are.
        kernel::TRegularFile Probe;
        if (!Probe.Open(WorkName) || (Probe.Size() == 0 && !Probe.EndsAtSize()))
            throw EFileNotFound(rtl::Format(SFileNotFound, WorkName.c_str()));
    }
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
    } catch (const EkxInvalidCast&) {
        // An object of the file is of another kind than where it stands
        // requires (the objects the component makes itself always are):
        // the file is damaged, which the user learns in those words.
        Close();
        throw EPDFFileCorruptedError();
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
    // A name with an extension is written as given (the name a save dialog
    // confirmed, perhaps over an existing file, is the one written: "out.txt"
    // never becomes "out.txt.pdf", which nobody was asked about); only a
    // bare name gets ".pdf".
    const std::string OutputName = FileExtension(FileName).empty() ? FileName + ".pdf" : FileName;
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
