// The document component's lifecycle: document numbers, reset, clear and
// close, stored property values applied by name, events, page-object copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/TestSupport.h"

using namespace kx;

namespace {

// Walks the published property table and returns Get() of the first entry whose Name matches
// exactly; the comparison here is case-sensitive. A missing name records a non-fatal failure and
// returns an empty string, so the test goes on to its later checks.
std::string PropertyValue(TkxCustomPDFDocument& doc, const std::string& name) {
    for (const TkxPublishedProperty& p : doc.PublishedProperties())
        if (p.Name == name) return p.Get();
    ADD_FAILURE() << "no property " << name;
    return {};
}

// Needs a live State(): after Clear() it is null. The object gets the document's current number
// and generation 0, the store takes ownership, and the pointer Add returns is what callers push
// into PageList.
TkxPDFIndirectObject* AddObject(TkxCustomPDFDocument& doc, int32_t number, TkxPDFObjectPtr value) {
    TkxPDFDocumentState* st = doc.State();
    return st->Store->Add(std::make_unique<TkxPDFIndirectObject>(st->DocumentNumber, number, 0, std::move(value)));
}

// The reference carries the document number current at the call. A reference made before Close()
// would name the old number.
std::unique_ptr<TkxPDFIndirectReference> Ref(TkxCustomPDFDocument& doc, int32_t number) {
    return std::make_unique<TkxPDFIndirectReference>(doc.GetDocumentNumber(), number, 0);
}

}  // namespace

// InitCstPDFDocUnit sets the process counter to 100. Each new document raises it by one and takes
// the result, so the two constructions give 101 and 102.
TEST(kxCstPDFDoc, DocumentNumbersComeFromTheProcessCounter) {
    InitCstPDFDocUnit();
    EXPECT_EQ(GetDocumentCounter(), 100);
    TkxPDFDocument first(nullptr);
    EXPECT_EQ(first.GetDocumentNumber(), 101);
    TkxPDFDocument second(nullptr);
    EXPECT_EQ(second.GetDocumentNumber(), 102);
    // Closing gives the document a fresh number, never one in use.
    first.Close();
    // Close() draws from the same counter: 102 + 1 = 103. The counter and the document now agree.
    EXPECT_EQ(first.GetDocumentNumber(), 103);
    EXPECT_EQ(GetDocumentCounter(), 103);
}

TEST(kxCstPDFDoc, CreationDefaults) {
    TkxPDFDocument doc(nullptr);
    EXPECT_EQ(doc.GetMeasurementUnit(), muPixels);
    EXPECT_TRUE(doc.GetShowSetupDialog());
    // The default merge set holds both options, compared as a set value.
    EXPECT_EQ(doc.GetMergeOptions(), (TkxMergeOptions{moIncludeOutlines, moIncludeFormFields}));
    EXPECT_FALSE(doc.GetOpenAfterSave());
    EXPECT_FALSE(doc.GetIsLoaded());
    EXPECT_FALSE(doc.GetIsEncrypted());
    EXPECT_TRUE(doc.GetIsOwner());   // no decryptor
    EXPECT_EQ(doc.GetPDFVersion(), pvPDF14);
    EXPECT_EQ(doc.GetPageCount(), 0);
    ASSERT_NE(doc.GetEMailInfo(), nullptr);
    ASSERT_NE(doc.GetViewerPreferences(), nullptr);
    ASSERT_NE(doc.GetInfo(), nullptr);
    const TkxPDFDocumentState* st = doc.State();
    // These values are the state a freshly constructed document starts from. Close() must rebuild
    // the same state.
    EXPECT_EQ(st->LastOutputNumber, 3);
    EXPECT_EQ(st->SaveStateStreamNumber, -1);
    EXPECT_EQ(st->RestoreStateStreamNumber, -1);
    EXPECT_EQ(st->Trailer->RootObjectNumber, -1);
    EXPECT_FALSE(st->Compression->Enabled);
    EXPECT_FALSE(st->ASCIIEncoding->Enabled);
    EXPECT_FALSE(doc.GetEncryption()->GetEnabled());
    EXPECT_EQ(doc.GetEncryption()->GetLevel(), el40bit);
    EXPECT_EQ(st->NamedDestinations, nullptr);
}

TEST(kxCstPDFDoc, CloseReplacesTheDocumentButKeepsTheComponentSettings) {
    TkxPDFDocument doc(nullptr);
    int statusCalls = 0;
    doc.OnStatusMessage = [&](rtl::TObject*, const std::string&) { ++statusCalls; };
    doc.SetMeasurementUnit(muPoints);
    doc.SetOpenAfterSave(true);
    doc.SetPageMode(pmUseOutlines);
    doc.GetEMailInfo()->SetHost("mail.example");
    doc.GetEncryption()->SetEnabled(true);
    doc.GetEncryption()->SetLevel(el128bit);
    doc.SetCompression(0, 3);
    doc.GetInfo()->SetTitle(u"Old");
    doc.State()->IsLoaded = true;
    doc.State()->IsEncrypted = true;
    doc.SetPDFVersion(pvPDF17);
    // One stored object, then registered as a page, so the page count is 1 before Close() and must
    // drop to 0 after it.
    AddObject(doc, 1, std::make_unique<TkxPDFDictObject>());
    doc.State()->PageList.push_back(doc.State()->Store->GetItem(0));
    const int32_t oldNumber = doc.GetDocumentNumber();

    // Close() replaces only the document state. Component-level settings (unit, page mode, e-mail
    // host) and assigned handlers live outside it.
    doc.Close();

    // A new, empty document ...
    EXPECT_GT(doc.GetDocumentNumber(), oldNumber);
    EXPECT_EQ(doc.GetPageCount(), 0);
    EXPECT_EQ(doc.State()->Store->GetCount(), 0);
    EXPECT_FALSE(doc.GetIsLoaded());
    EXPECT_FALSE(doc.GetIsEncrypted());
    EXPECT_EQ(doc.GetPDFVersion(), pvPDF14);
    EXPECT_FALSE(doc.GetEncryption()->GetEnabled());
    EXPECT_EQ(doc.GetEncryption()->GetLevel(), el40bit);
    EXPECT_FALSE(doc.State()->Compression->Enabled);
    EXPECT_EQ(doc.GetInfo()->GetTitle(), u"");
    // ... on a component that keeps its own settings and handlers.
    EXPECT_EQ(doc.GetMeasurementUnit(), muPoints);
    EXPECT_TRUE(doc.GetOpenAfterSave());
    EXPECT_EQ(doc.GetPageMode(), pmUseOutlines);
    EXPECT_EQ(doc.GetEMailInfo()->GetHost(), "mail.example");
    // The handler assigned before Close() still fires exactly once, so Close() did not clear the
    // event.
    doc.DoStatusMessage("still wired");
    EXPECT_EQ(statusCalls, 1);
}

TEST(kxCstPDFDoc, ClearLeavesNoDocumentAndAccessorsStaySafe) {
    TkxPDFDocument doc(nullptr);
    // Clear() drops the state entirely, and State() becomes null. The accessors below must then
    // return neutral values (0, false, owner, null) instead of dereferencing it.
    doc.Clear();
    EXPECT_EQ(doc.State(), nullptr);
    EXPECT_EQ(doc.GetPageCount(), 0);
    EXPECT_FALSE(doc.GetIsLoaded());
    EXPECT_TRUE(doc.GetIsOwner());
    EXPECT_EQ(doc.GetInfo(), nullptr);
    EXPECT_EQ(doc.GetViewerPreferences(), nullptr);
    // Reset() builds a new state, after which the info object exists again.
    doc.Reset();
    ASSERT_NE(doc.State(), nullptr);
    EXPECT_NE(doc.GetInfo(), nullptr);
}

TEST(kxCstPDFDoc, StoredFormValuesApplyByName) {
    TkxPDFDocument doc(nullptr);
    // The main window's stored values, applied after construction.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"OpenAfterSave", "False"},     {"MergeOptions", "[moIncludeOutlines, moIncludeFormFields]"},
        {"PDFVersion", "pvPDF14"},      {"PageMode", "pmNone"},
        {"PageLayout", "plNone"},       {"ShowSetupDialog", "False"},
        {"Encryption.Level", "el40bit"}, {"EMailAfterSave", "False"},
        {"CustomRenderText", "False"},
    };
    // Each pair from the stored form must be accepted. Streaming the name into the failure shows
    // which pair was rejected.
    for (const auto& [name, value] : stored) EXPECT_TRUE(doc.SetPublishedProperty(name, value)) << name;
    EXPECT_FALSE(doc.GetShowSetupDialog());
    EXPECT_EQ(doc.GetEncryption()->GetLevel(), el40bit);

    // Other values reach the fields they name; names ignore ASCII case.
    EXPECT_TRUE(doc.SetPublishedProperty("measurementunit", "muTwips"));
    EXPECT_TRUE(doc.SetPublishedProperty("MergeOptions", "[moIncludeFormFields]"));
    EXPECT_TRUE(doc.SetPublishedProperty("PageLayout", "plTwoColumnRight"));
    EXPECT_TRUE(doc.SetPublishedProperty("EMailInfo.Port", "587"));
    EXPECT_TRUE(doc.SetPublishedProperty("ViewerPreferences.FitWindow", "True"));
    // Sets are written in brackets. Here two permission names become the bitwise OR of their
    // flags.
    EXPECT_TRUE(doc.SetPublishedProperty("Encryption.UserPermissions", "[AllowPrint, AllowCopy]"));
    EXPECT_EQ(doc.GetMeasurementUnit(), muTwips);
    EXPECT_EQ(doc.GetMergeOptions(), TkxMergeOptions{moIncludeFormFields});
    EXPECT_EQ(doc.GetPageLayout(), plTwoColumnRight);
    EXPECT_EQ(doc.GetEMailInfo()->GetPort(), 587);
    EXPECT_TRUE(doc.GetViewerPreferences()->GetFitWindow());
    EXPECT_EQ(doc.GetEncryption()->GetUserPermissions(), kxPermission(AllowPrint) | kxPermission(AllowCopy));
    // Reading back yields the same text form that the stored values use, so values round-trip
    // through the table.
    EXPECT_EQ(PropertyValue(doc, "Encryption.Level"), "el40bit");
    EXPECT_EQ(PropertyValue(doc, "MergeOptions"), "[moIncludeFormFields]");
    EXPECT_EQ(PropertyValue(doc, "PageCount"), "0");

    // Unknown names are reported, values that do not convert raise and change nothing.
    EXPECT_FALSE(doc.SetPublishedProperty("NoSuchProperty", "1"));
    // Each case fails conversion differently: "Maybe" is no boolean, pvPDF99 is no enum member, a
    // set lacks its brackets, and "25x" has a trailing character.
    EXPECT_THROW(doc.SetPublishedProperty("OpenAfterSave", "Maybe"), rtl::EConvertError);
    EXPECT_THROW(doc.SetPublishedProperty("PDFVersion", "pvPDF99"), rtl::EConvertError);
    EXPECT_THROW(doc.SetPublishedProperty("MergeOptions", "moIncludeOutlines"), rtl::EConvertError);
    EXPECT_THROW(doc.SetPublishedProperty("EMailInfo.Port", "25x"), rtl::EConvertError);
    // After the throws, the earlier values are intact, so a failed conversion leaves no partial
    // write.
    EXPECT_EQ(doc.GetPDFVersion(), pvPDF14);
    EXPECT_EQ(doc.GetEMailInfo()->GetPort(), 587);
    // Read-only properties keep their value.
    EXPECT_TRUE(doc.SetPublishedProperty("IsLoaded", "True"));
    EXPECT_FALSE(doc.GetIsLoaded());
}

TEST(kxCstPDFDoc, EventsFireOnlyWhenSet) {
    TkxPDFDocument doc(nullptr);
    // Nothing assigned: raising is a no-op.
    doc.DoStatusMessage("a");
    doc.DoWarning("b");
    doc.DoIOProgress(50);

    std::vector<std::string> seen;
    doc.OnStatusMessage = [&](rtl::TObject* sender, const std::string& m) {
        // The sender passed to the handler is the document itself.
        EXPECT_EQ(sender, &doc);
        seen.push_back("status:" + m);
    };
    doc.OnWarning = [&](rtl::TObject*, const std::string& w) { seen.push_back("warning:" + w); };
    doc.OnIOProgress = [&](rtl::TObject*, int32_t p) { seen.push_back("progress:" + std::to_string(p)); };
    doc.DoStatusMessage("Save Complete");
    doc.DoWarning("Stream Object found inside Array!");
    doc.DoIOProgress(100);
    EXPECT_EQ(seen, (std::vector<std::string>{"status:Save Complete", "warning:Stream Object found inside Array!",
                                              "progress:100"}));
    // Lifecycle operations raise no events of their own.
    doc.Close();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(kxCstPDFDoc, EMailSettingsAreOnlyStoredAndOwnedByTheDocument) {
    TkxPDFDocument doc(nullptr);
    TkxEMailInfo* first = doc.GetEMailInfo();
    // The port defaults to 25, and every list exists and starts empty.
    EXPECT_EQ(first->GetPort(), 25);
    for (rtl::TStringList* list : {first->GetAttachments(), first->GetBody(), first->GetRecipientList(),
                                   first->GetCCList(), first->GetBCCList()}) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Count(), 0);
    }
    // Giving back the object the document holds leaves it usable.
    doc.SetEMailInfo(std::unique_ptr<TkxEMailInfo>(first));
    EXPECT_EQ(doc.GetEMailInfo(), first);
    first->GetRecipientList()->Add("a@example.org");
    auto replacement = std::make_unique<TkxEMailInfo>();
    replacement->SetSubject("Report");
    // A new object replaces the held one, and the getter reports the new subject.
    doc.SetEMailInfo(std::move(replacement));
    EXPECT_EQ(doc.GetEMailInfo()->GetSubject(), "Report");
}

TEST(kxCstPDFDoc, PageObjectsAreCopiedWithoutOtherPages) {
    // The store and PageList are built by hand, with no file. Pages 2 and 3 become PageList
    // entries 0 and 1.
    TkxPDFDocument doc(nullptr);
    // 1: page tree node with two pages; 2, 3: pages; 4: font; 5 <-> 6: a cycle
    // reached from page 2.
    auto kids = std::make_unique<TkxPDFArrayObject>();
    kids->Add(Ref(doc, 2));
    kids->Add(Ref(doc, 3));
    auto node = std::make_unique<TkxPDFDictObject>();
    node->AddName("/Type", "/Pages");
    node->AddValue("/Kids", std::move(kids));
    AddObject(doc, 1, std::move(node));
    for (int32_t n : {2, 3}) {
        auto page = std::make_unique<TkxPDFDictObject>();
        page->AddName("/Type", "/Page");
        page->AddValue("/Parent", Ref(doc, 1));
        auto fonts = std::make_unique<TkxPDFDictObject>();
        fonts->AddValue("/F1", Ref(doc, 4));
        page->AddValue("/Font", std::move(fonts));
        if (n == 2) page->AddValue("/Extra", Ref(doc, 5));
        doc.State()->PageList.push_back(AddObject(doc, n, std::move(page)));
    }
    auto font = std::make_unique<TkxPDFDictObject>();
    font->AddName("/Type", "/Font");
    AddObject(doc, 4, std::move(font));
    auto a = std::make_unique<TkxPDFDictObject>();
    a->AddValue("/Next", Ref(doc, 6));
    AddObject(doc, 5, std::move(a));
    auto b = std::make_unique<TkxPDFDictObject>();
    b->AddValue("/Next", Ref(doc, 5));
    b->AddValue("/Missing", Ref(doc, 99));
    AddObject(doc, 6, std::move(b));

    // Page numbers are 1-based. The trace starts at object 2; /Parent leads to 1, whose /Kids
    // reach 3, but 3 is a page and is not entered; /Font leads to 4; /Extra leads to 5, then 6,
    // and 6's /Next back to 5 is already seen. Object 99 is not in the store and adds nothing. The
    // result is {2, 1, 4, 5, 6}.
    std::unique_ptr<TkxPageObjectList> list = doc.GetPageObjects(1);
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < list->GetCount(); ++i) numbers.push_back(list->GetID(i).ObjectNumber);
    // The page first, then what it reaches in the order met; page 3 is not
    // entered, the cycle ends, the missing object adds nothing.
    EXPECT_EQ(numbers, (std::vector<int32_t>{2, 1, 4, 5, 6}));
    // The list holds copies, not the store's objects.
    EXPECT_NE(list->GetObject(0), doc.State()->PageList[0]);

    // The inner catch checks the message text and then rethrows, so that EXPECT_THROW still sees
    // the exception type.
    EXPECT_THROW(
        {
            try {
                doc.GetPageObjects(0);
            } catch (const EInvalidPageError& e) {
                EXPECT_STREQ(e.what(), "Invalid page number (0)");
                throw;
            }
        },
        EInvalidPageError);
    // With two pages, 0 is below the range and 3 is above it.
    EXPECT_THROW(doc.GetPageObjects(3), EInvalidPageError);
}

// The chain is 200000 links long; a walk that recursed once per link would run out of stack. The
// result counts page 1 plus objects 2 to 200000, giving kChain entries. The last link names
// 200001, which does not exist and adds nothing.
TEST(kxCstPDFDoc, LongReferenceChainsDoNotExhaustTheStack) {
    TkxPDFDocument doc(nullptr);
    constexpr int32_t kChain = 200000;
    auto page = std::make_unique<TkxPDFDictObject>();
    page->AddName("/Type", "/Page");
    page->AddValue("/Next", Ref(doc, 2));
    doc.State()->PageList.push_back(AddObject(doc, 1, std::move(page)));
    for (int32_t n = 2; n <= kChain; ++n) {
        auto link = std::make_unique<TkxPDFDictObject>();
        link->AddValue("/Next", Ref(doc, n + 1));
        AddObject(doc, n, std::move(link));
    }
    EXPECT_EQ(doc.GetPageObjects(1)->GetCount(), kChain);
}

// Setting Filename through the property table loads the file. The property reads back the same
// path, as does WorkFileName.
TEST(kxCstPDFDoc, AStoredFileNameLoadsTheFile) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    TkxPDFDocument doc(nullptr);
    const std::string source = klemmo::test::SharedFixture("cairo-3-pages.pdf").string();
    EXPECT_TRUE(doc.SetPublishedProperty("Filename", source));
    EXPECT_TRUE(doc.GetIsLoaded());
    EXPECT_EQ(doc.GetPageCount(), 3);
    EXPECT_EQ(PropertyValue(doc, "Filename"), source);
    EXPECT_EQ(PropertyValue(doc, "PageCount"), "3");
    EXPECT_EQ(PropertyValue(doc, "WorkFileName"), source);
    // Loading again closes the loaded document first: the next number.
    const int32_t first = doc.GetDocumentNumber();
    // LoadFromFile on an already loaded document first closes it, so the number advances by
    // exactly one.
    EXPECT_TRUE(doc.LoadFromFile(source));
    EXPECT_EQ(doc.GetDocumentNumber(), first + 1);
    EXPECT_EQ(doc.GetPageCount(), 3);
}

TEST(kxCstPDFDoc, PropertyTableWithoutADocument) {
    TkxPDFDocument doc(nullptr);
    // The table is copied while a state exists, and its accessors must survive Clear().
    auto table = doc.PublishedProperties();
    doc.Clear();
    // Accessors made while a document existed stay harmless after it is gone.
    for (const TkxPublishedProperty& p : table) EXPECT_NO_THROW(p.Get()) << p.Name;
    // ShowSetupDialog is a component setting, so it can be set even with no state.
    EXPECT_TRUE(doc.SetPublishedProperty("ShowSetupDialog", "False"));
    EXPECT_FALSE(doc.GetShowSetupDialog());
    // Encryption belongs to the state, so Reset() comes before setting Encryption.Enabled.
    doc.Reset();
    EXPECT_TRUE(doc.SetPublishedProperty("Encryption.Enabled", "True"));
    EXPECT_TRUE(doc.GetEncryption()->GetEnabled());
}
