// Loading and saving through the component's entry points: file names,
// passwords (RC4 40 and 128-bit sources made with qpdf), reloading, failed
// and in-place saves, real-producer files, the setup dialog and opening the
// saved file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kxLoadTestSupport.h"
#include "platform/kernel/FileOpener.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace kt = klemmo::test;
using namespace kx;
using kxtest::TPdfText;

std::string PagesSource(int32_t Pages)
{
    TPdfText Pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string Kids;
    for (int32_t i = 0; i < Pages; ++i)
        Kids += std::to_string(4 + i) + " 0 R ";
    Pdf.Obj(2, "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages) + " >>");
    Pdf.Stream(3, "", "0 0 m 10 10 l S");
    std::vector<int32_t> Numbers = {0, 1, 2, 3};
    for (int32_t i = 0; i < Pages; ++i) {
        Pdf.Obj(4 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 3 0 R >>");
        Numbers.push_back(4 + i);
    }
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(4 + Pages) + " /Root 1 0 R");
    return Pdf.Data;
}

std::unique_ptr<TkxPDFDocument> NewDocument()
{
    auto Doc = std::make_unique<TkxPDFDocument>(nullptr);
    Doc->SetShowSetupDialog(false);
    return Doc;
}

std::vector<std::string> Entries(const fs::path& Folder) { return klemmo::test::FolderEntries(Folder); }

TEST(kxCstPDFDocFileTest, FileNamesAndExtensions)
{
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("report.pdf"), PagesSource(2));
    kt::WriteFile(Dir.file("report.txt"), PagesSource(3));
    kt::WriteFile(Dir.file("alone.pdf"), PagesSource(1));
    auto Doc = NewDocument();

    // The file named is the one read; ".pdf" only stands in for a bare name
    // that names no file.
    const struct {
        const char* Given;
        const char* Read;
        int32_t Pages;
    } Loads[] = {{"alone", "alone.pdf", 1}, {"report.txt", "report.txt", 3}, {"report.pdf", "report.pdf", 2}};
    for (const auto& L : Loads) {
        SCOPED_TRACE(L.Given);
        EXPECT_TRUE(Doc->LoadFromFile(Dir.file(L.Given)));
        EXPECT_EQ(Doc->GetWorkFileName(), Dir.file(L.Read));
        EXPECT_EQ(Doc->GetPageCount(), L.Pages);
    }
    // Set only while empty: it still names the first file.
    EXPECT_EQ(Doc->GetFilename(), Dir.file("alone.pdf"));
    // "report" beside "report.pdf": the picked file, not its neighbour.
    kt::WriteFile(Dir.file("report"), PagesSource(4));
    EXPECT_TRUE(Doc->LoadFromFile(Dir.file("report")));
    EXPECT_EQ(Doc->GetWorkFileName(), Dir.file("report"));
    EXPECT_EQ(Doc->GetPageCount(), 4);
    for (const auto& [Given, Message] : {std::pair<std::string, std::string>{"a", "a.pdf"}, {"a.txt", "a.txt"}}) {
        try {
            Doc->LoadFromFile(Dir.file(Given));
            ADD_FAILURE() << "a missing file was loaded";
        } catch (const EFileNotFound& E) {
            EXPECT_EQ(std::string(E.what()), Dir.file(Message) + " File Not Found");
        }
    }

    // Only regular files are read: a FIFO without a writer, a device and a
    // kernel pseudo file end the load at once, and the document stays empty.
    ASSERT_EQ(::mkfifo(Dir.file("pipe.pdf").c_str(), 0600), 0);
    const std::string Specials[] = {Dir.file("pipe.pdf"), "/dev/zero", "/proc/self/status"};
    for (const std::string& Given : Specials) {
        SCOPED_TRACE(Given);
        try {
            Doc->LoadFromFile(Given);
            ADD_FAILURE() << "loaded";
        } catch (const EFileNotFound& E) {
            EXPECT_EQ(std::string(E.what()), Given + " File Not Found");
        }
        EXPECT_FALSE(Doc->GetIsLoaded());
        EXPECT_EQ(Doc->GetPageCount(), 0);
    }
    fs::remove(Dir.file("pipe.pdf"));

    // The name given is written, replacing a file of that name; only a bare
    // name gets ".pdf".
    kt::WriteFile(Dir.file("out.txt"), "old text");
    const struct {
        const char* Given;
        const char* Written;
    } Saves[] = {{"out", "out.pdf"}, {"upper.PDF", "upper.PDF"}, {"out.txt", "out.txt"}, {"report.v2", "report.v2"}};
    for (const auto& S : Saves) {
        SCOPED_TRACE(S.Given);
        Doc->LoadFromFile(Dir.file("report.pdf"));
        Doc->SaveToFile(Dir.file(S.Given), 2);
        EXPECT_EQ(kt::PdfInfoPages(Dir.file(S.Written)), 2);
    }
    EXPECT_EQ(Entries(Dir.path()), (std::vector<std::string>{"alone.pdf", "out.pdf", "out.txt", "report", "report.pdf",
                                                             "report.txt", "report.v2", "upper.PDF"}));
}

// RC4 sources made by qpdf: user password "user" (or empty), owner "owner".
std::string EncryptedSource(kt::TempDir& Dir, const std::string& Name, const std::string& User, int Bits)
{
    const std::string Plain = Dir.file("plain.pdf");
    kt::WriteFile(Plain, PagesSource(2));
    std::vector<std::string> Args = {"--allow-weak-crypto", "--encrypt", User, "owner", std::to_string(Bits)};
    if (Bits == 128)
        Args.push_back("--use-aes=n");
    Args.push_back("--");
    const std::string Out = Dir.file(Name);
    EXPECT_TRUE(kt::QpdfMake(Plain, Out, Args));
    return Out;
}

TEST(kxCstPDFDocFileTest, EncryptedSourcesOpenAndAreSavedEncryptedAgain)
{
    for (const int Bits : {40, 128}) {
        SCOPED_TRACE(Bits);
        const char* Revision = Bits == 40 ? "R = 2" : "R = 3";
        kt::TempDir Dir;
        const std::string Source = EncryptedSource(Dir, "locked.pdf", "user", Bits);
        const std::string Out = Dir.file("out.pdf");

        // The handler is asked until it gives the right password.
        {
            auto Doc = NewDocument();
            std::vector<int32_t> Tries;
            Doc->OnPassword = [&](rtl::TObject*, std::string& Password, bool& Continue, int32_t Try) {
                Tries.push_back(Try);
                Password = Try < 2 ? "wrong" + std::to_string(Try) : "user";
            };
            EXPECT_TRUE(Doc->LoadFromFile(Source));
            EXPECT_EQ(Tries, (std::vector<int32_t>{0, 1, 2}));
            EXPECT_EQ(Doc->GetPageCount(), 2);
            EXPECT_FALSE(Doc->GetIsOwner());
            Doc->SaveToFile(Out, 2);
            const kt::RunResult Shown = kt::QpdfShowEncryption(Out, "user");
            EXPECT_EQ(Shown.exitCode, 0) << Shown.err;
            EXPECT_NE(Shown.out.find(Revision), std::string::npos) << Shown.out;
            EXPECT_EQ(kt::QpdfCheck(Out, "user").exitCode, 0);
            EXPECT_EQ(kt::PdfInfoPages(Out, "user"), 2);
            EXPECT_NE(kt::QpdfCheck(Out, "wrong").exitCode, 0);
        }
        // Opened as owner: saved with both passwords.
        {
            auto Doc = NewDocument();
            Doc->OnPassword = [](rtl::TObject*, std::string& Password, bool&, int32_t) { Password = "owner"; };
            EXPECT_TRUE(Doc->LoadFromFile(Source));
            EXPECT_TRUE(Doc->GetIsOwner());
            Doc->SaveToFile(Out, 2);
            EXPECT_EQ(kt::QpdfCheck(Out, "owner").exitCode, 0);
            EXPECT_EQ(kt::QpdfCheck(Out, "user").exitCode, 0);
            EXPECT_NE(kt::QpdfShowEncryption(Out, "owner").out.find(Revision), std::string::npos);
        }
        // A handler that gives up: nothing is loaded, no exception.
        {
            auto Doc = NewDocument();
            Doc->OnPassword = [](rtl::TObject*, std::string&, bool& Continue, int32_t) { Continue = false; };
            EXPECT_FALSE(Doc->LoadFromFile(Source));
            EXPECT_FALSE(Doc->GetIsLoaded());
            EXPECT_EQ(Doc->GetPageCount(), 0);
        }
        // No handler: the empty password is tried once. Refused, the load
        // fails with a password error instead of a document without pages.
        {
            auto Doc = NewDocument();
            try {
                Doc->LoadFromFile(Source);
                ADD_FAILURE() << "a document was loaded without its password";
            } catch (const EPDFException& E) {
                EXPECT_NE(std::string(E.what()).find("password is wrong"), std::string::npos) << E.what();
            }
            EXPECT_FALSE(Doc->GetIsLoaded());
            EXPECT_EQ(Doc->GetPageCount(), 0);
            EXPECT_EQ(Doc->State()->Reader, nullptr);
        }
        // An empty user password opens without a handler and stays empty.
        {
            const std::string Open = EncryptedSource(Dir, "open.pdf", "", Bits);
            auto Doc = NewDocument();
            EXPECT_TRUE(Doc->LoadFromFile(Open));
            EXPECT_EQ(Doc->GetPageCount(), 2);
            Doc->SaveToFile(Out, 2);
            EXPECT_EQ(kt::QpdfCheck(Out).exitCode, 0);
            EXPECT_NE(kt::QpdfShowEncryption(Out).out.find(Revision), std::string::npos);
        }
    }
}

TEST(kxCstPDFDocFileTest, AnAESSourceIsRefusedBeforeAnythingIsRead)
{
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("plain.pdf"), PagesSource(1));
    ASSERT_TRUE(kt::QpdfMake(Dir.file("plain.pdf"), Dir.file("aes.pdf"), {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}));
    auto Doc = NewDocument();
    EXPECT_THROW(Doc->LoadFromFile(Dir.file("aes.pdf")), EkxUnsupportedEncryption);
    EXPECT_FALSE(Doc->GetIsLoaded());
    EXPECT_EQ(Doc->GetPageCount(), 0);
    EXPECT_EQ(Doc->State()->Reader, nullptr);
}

TEST(kxCstPDFDocFileTest, EveryLoadStartsFromAClearedDocument)
{
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("two.pdf"), PagesSource(2));
    kt::WriteFile(Dir.file("three.pdf"), PagesSource(3));
    kt::WriteFile(Dir.file("broken.pdf"), "%PDF-1.4\nnothing here\n");
    auto Doc = NewDocument();
    const int32_t Fresh = Doc->GetDocumentNumber();
    ASSERT_TRUE(Doc->LoadFromFile(Dir.file("three.pdf")));
    const int32_t First = Doc->GetDocumentNumber();
    EXPECT_EQ(First, Fresh);   // nothing to clear on a fresh document
    const size_t StoredAfterThree = size_t(Doc->State()->Store->GetCount());
    ASSERT_TRUE(Doc->LoadFromFile(Dir.file("two.pdf")));
    EXPECT_NE(Doc->GetDocumentNumber(), First);
    EXPECT_EQ(Doc->GetPageCount(), 2);
    EXPECT_LT(size_t(Doc->State()->Store->GetCount()), StoredAfterThree);

    // A failed load leaves an empty document, not the previous one or a part.
    EXPECT_ANY_THROW(Doc->LoadFromFile(Dir.file("broken.pdf")));
    EXPECT_FALSE(Doc->GetIsLoaded());
    EXPECT_EQ(Doc->GetPageCount(), 0);
    EXPECT_EQ(Doc->State()->Store->GetCount(), 0);
    EXPECT_EQ(Doc->State()->Reader, nullptr);
    ASSERT_TRUE(Doc->LoadFromFile(Dir.file("two.pdf")));
    Doc->SaveToFile(Dir.file("again.pdf"), 2);
    EXPECT_EQ(kt::PdfInfoPages(Dir.file("again.pdf")), 2);
}

TEST(kxCstPDFDocFileTest, AFailedSaveLeavesTheTargetAsItWas)
{
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("source.pdf"), PagesSource(1));
    const std::string Target = Dir.file("target.pdf");
    const std::string Original = "the old target, byte for byte\n";
    kt::WriteFile(Target, Original);

    // A stream whose /Filter is neither a name nor an array fails the write
    // half-way when streams are compressed.
    auto Doc = NewDocument();
    ASSERT_TRUE(Doc->LoadFromFile(Dir.file("source.pdf")));
    TkxPDFDocumentState& S = *Doc->State();
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddInteger("/Filter", 5);
    S.Store->Add(TkxPDFIndirectObject::CreateCounted(Doc->GetDocumentNumber(), 90, 0, true,
                                                     std::make_unique<TkxPDFStreamObject>(std::move(Dict))));
    Doc->SetCompression(0, 2);
    try {
        Doc->SaveToFile(Target, 2);
        ADD_FAILURE() << "the broken stream was written";
    } catch (const EUnexpectedFilterObject& E) {
        EXPECT_EQ(std::string(E.what()), "Unexpected filter object, found (Integer Object)");
    }
    EXPECT_EQ(kt::ReadFile(Target), Original);
    // Saved over its own source, the failed write leaves the source whole.
    const std::string SourceBytes = kt::ReadFile(Dir.file("source.pdf"));
    EXPECT_THROW(Doc->SaveToFile(Dir.file("source.pdf"), 2), EUnexpectedFilterObject);
    EXPECT_EQ(kt::ReadFile(Dir.file("source.pdf")), SourceBytes);
    EXPECT_EQ(Entries(Dir.path()), (std::vector<std::string>{"source.pdf", "target.pdf"}));

    // A read-only target and a pipe are refused with the file error and kept.
    auto Good = NewDocument();
    ASSERT_TRUE(Good->LoadFromFile(Dir.file("source.pdf")));
    ::chmod(Target.c_str(), 0444);
    const std::string Pipe = Dir.file("pipe.pdf");
    ASSERT_EQ(::mkfifo(Pipe.c_str(), 0644), 0);
    const struct {
        const char* Name;
        std::string File;
        const char* Reason;
    } Refused[] = {
        {"read-only", Target, "Permission denied"},
        {"pipe", Pipe, "Not a regular file"},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Name);
        try {
            Good->SaveToFile(C.File, 2);
            ADD_FAILURE() << "saved over " << C.File;
        } catch (const rtl::EFCreateError& E) {
            EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + C.File + "\". " + C.Reason);
        }
    }
    EXPECT_EQ(kt::ReadFile(Target), Original);
    EXPECT_TRUE(fs::is_fifo(Pipe));
    EXPECT_EQ(Entries(Dir.path()), (std::vector<std::string>{"pipe.pdf", "source.pdf", "target.pdf"}));
    ::chmod(Target.c_str(), 0644);
    Good->SaveToFile(Target, 2);
    EXPECT_EQ(kt::PdfInfoPages(Target), 1);
}

TEST(kxCstPDFDocFileTest, SavingOverTheSourceAndRealProducerFiles)
{
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    kt::TempDir Dir;
    std::vector<std::string> Sources;
    for (const char* Name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"}) {
        const std::string Copy = Dir.file(Name);
        fs::copy_file(kt::SharedFixture(Name), Copy);
        fs::permissions(Copy, fs::perms::owner_read | fs::perms::owner_write);   // the fixtures are read-only
        Sources.push_back(Copy);
        // Object streams and a cross-reference stream, and a linearized file.
        const std::string Packed = Dir.file(std::string("objstm-") + Name);
        ASSERT_TRUE(kt::QpdfMake(Copy, Packed, {"--object-streams=generate"}));
        Sources.push_back(Packed);
        const std::string Linear = Dir.file(std::string("linear-") + Name);
        ASSERT_TRUE(kt::QpdfMake(Copy, Linear, {"--linearize"}));
        Sources.push_back(Linear);
        // RC4 with an empty user password over object streams: opened without
        // a handler, saved encrypted again.
        const std::string Locked = Dir.file(std::string("rc4-") + Name);
        ASSERT_TRUE(kt::QpdfMake(Copy, Locked, {"--object-streams=generate", "--allow-weak-crypto", "--encrypt", "",
                                                "owner", "128", "--use-aes=n", "--"}));
        Sources.push_back(Locked);
    }
    // Outline titles (depth first) and form field names as qpdf reads them.
    auto OutlinesAndFields = [](const std::string& File) {
        std::vector<std::string> Found;
        kt::Json Root;
        const kt::RunResult Out =
            kt::Run({"qpdf", "--json=2", "--json-key=outlines", "--json-key=acroform", File});
        if (!kt::ParseJson(Out.out, Root))
            return Found;
        std::function<void(const kt::Json&)> Walk = [&](const kt::Json& Items) {
            for (const kt::Json& Item : Items.items) {
                Found.push_back("outline " + Item["title"].text);
                Walk(Item["kids"]);
            }
        };
        Walk(Root["outlines"]);
        for (const kt::Json& Field : Root["acroform"]["fields"].items)
            Found.push_back("field " + Field["fullname"].text);
        return Found;
    };
    for (const std::string& Source : Sources) {
        SCOPED_TRACE(Source);
        const std::vector<std::string> Structure = OutlinesAndFields(Source);
        if (Source.find("reportlab") != std::string::npos) {
            EXPECT_EQ(Structure.size(), 7u);   // five outline items (one nested), two fields
        }
        const int Pages = kt::PdfInfoPages(Source);
        ASSERT_GT(Pages, 0);
        auto Doc = NewDocument();
        ASSERT_TRUE(Doc->LoadFromFile(Source));
        EXPECT_EQ(Doc->GetPageCount(), Pages);
        // Saved over itself: the source is replaced only by a complete file.
        Doc->SaveToFile(Source, 2);
        const kt::RunResult Check = kt::QpdfCheck(Source);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        EXPECT_EQ(kt::PdfInfoPages(Source), Pages);
        kt::QpdfObjects Objects(Source);
        EXPECT_TRUE(Objects.ok()) << Objects.error();
        EXPECT_EQ(Objects.PageCount(), Pages);
        // Outlines and form fields come through the rewrite.
        EXPECT_EQ(OutlinesAndFields(Source), Structure);
        if (Source.find("rc4-") != std::string::npos) {
            EXPECT_NE(kt::QpdfShowEncryption(Source).out.find("R = 3"), std::string::npos);
        }
    }
    EXPECT_EQ(Entries(Dir.path()).size(), Sources.size());
}

class TScriptedDialog : public TkxBaseDlg {
public:
    explicit TScriptedDialog(int32_t Result) : TkxBaseDlg(nullptr), FResult(Result) {}
    int32_t ShowModal() override {
        Shown.push_back(GetDocument());
        return FResult;
    }
    std::vector<TkxCustomPDFDocument*> Shown;

private:
    int32_t FResult;
};

TEST(kxCstPDFDocFileTest, SetupDialogAndOpeningAfterSave)
{
    kt::TempDir Dir;
    kt::WriteFile(Dir.file("source.pdf"), PagesSource(1));
    auto Doc = NewDocument();
    ASSERT_TRUE(Doc->LoadFromFile(Dir.file("source.pdf")));

    // Cancel in the dialog: nothing is written.
    TScriptedDialog Cancel(2);
    Doc->SetSetupDialog(&Cancel);
    Doc->SetShowSetupDialog(true);
    Doc->SaveToFile(Dir.file("cancelled.pdf"), 2);
    EXPECT_FALSE(fs::exists(Dir.file("cancelled.pdf")));
    EXPECT_EQ(Cancel.Shown, std::vector<TkxCustomPDFDocument*>{Doc.get()});
    EXPECT_EQ(Cancel.GetDocument(), nullptr);

    // OK: written; the saved file is opened through the platform's opener.
    std::vector<std::string> Opened;
    kernel::SetFileOpener([&](const std::string& Name) {
        Opened.push_back(Name);
        return true;
    });
    TScriptedDialog Ok(1);
    Doc->SetSetupDialog(&Ok);
    Doc->SetOpenAfterSave(true);
    Doc->SaveToFile(Dir.file("shown"), 2);
    kernel::SetFileOpener(nullptr);
    EXPECT_EQ(Ok.Shown.size(), 1u);
    EXPECT_EQ(kt::PdfInfoPages(Dir.file("shown.pdf")), 1);
    EXPECT_EQ(Opened, std::vector<std::string>{Dir.file("shown.pdf")});

    // Without the dialog flag no dialog is shown.
    Doc->SetShowSetupDialog(false);
    Doc->SetOpenAfterSave(false);
    Doc->SaveToFile(Dir.file("quiet.pdf"), 2);
    EXPECT_EQ(Ok.Shown.size(), 1u);
    EXPECT_TRUE(fs::exists(Dir.file("quiet.pdf")));
}

}  // namespace
