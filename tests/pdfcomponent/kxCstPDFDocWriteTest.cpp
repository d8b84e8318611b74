// The document writer, judged by the bytes it writes and by readers we did
// not write (qpdf, pdfinfo): the file layout, strings and streams that keep
// every byte (also encrypted), nulls where values or objects are missing, and
// filter lists that are never changed for other streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "kxRoundTripSupport.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxFilters.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;
using kxtest::TPdfText;

// A document with two pages that share one content stream, an information
// dictionary with a /Producer (so that it is taken over) and ExtraPage added
// to the first page's dictionary. Further objects from number 10 on.
std::string TwoPageSource(const std::string& ExtraPage = "", const std::string& InfoEntries = "",
                          const std::vector<std::string>& MoreObjects = {})
{
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R " + ExtraPage + " >>");
    Pdf.Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    Pdf.Stream(5, "", "BT /F1 12 Tf ET");
    Pdf.Obj(6, "<< /Producer (Source producer) " + InfoEntries + " >>");
    std::vector<int32_t> Numbers = {0, 1, 2, 3, 4, 5, 6};
    kxtest::AddObjects(Pdf, 10, MoreObjects, Numbers);
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(Numbers.back() + 1) + " /Root 1 0 R /Info 6 0 R");
    return Pdf.Data;
}

std::unique_ptr<TkxPDFDocument> Load(const std::string& File)
{
    auto Doc = std::make_unique<TkxPDFDocument>(nullptr);
    Doc->SetShowSetupDialog(false);
    EXPECT_TRUE(Doc->LoadFromFile(File));
    return Doc;
}

// The written value of one key of page 1 as qpdf reads it.
const kt::Json& PageValue(const kt::QpdfObjects& Objects, const std::string& Key)
{
    return Objects.Object(Objects.PageRef(1))[Key];
}

std::string FilteredData(const std::string& File, const std::string& Ref, const std::string& Password = {})
{
    const std::string Number = Ref.substr(0, Ref.find(' '));
    std::vector<std::string> Args = {"qpdf", "--show-object=" + Number, "--filtered-stream-data"};
    if (!Password.empty())
        Args.push_back("--password=" + Password);
    Args.push_back(File);
    return kt::Run(Args).out;
}

TEST(kxCstPDFDocWriteTest, FileLayoutCrossReferenceLinesAndPageTree)
{
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    kt::WriteFile(Source, TwoPageSource());
    auto Doc = Load(Source);
    ASSERT_EQ(Doc->GetPageCount(), 2);
    const std::string Out = Dir.file("out.pdf");
    Doc->SaveToFile(Out, 2);
    const std::string Bytes = kt::ReadFile(Out);

    EXPECT_EQ(Bytes.substr(0, 17), std::string("%PDF-1.5\r\n%\xE2\xE3\xCF\xD3\r\n"));
    // startxref names the "x" of "xref"; the section has one 20-byte line per
    // object plus the free entry, and each offset points at "N 0 obj".
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Bytes, M, std::regex("startxref\r\n(\\d+)\r\n%%EOF\r\n$")));
    const size_t XRef = std::stoul(M[1]);
    ASSERT_EQ(Bytes.compare(XRef, 6, "xref\r\n"), 0);
    const size_t CountEnd = Bytes.find("\r\n", XRef + 6);
    ASSERT_EQ(Bytes.compare(XRef + 6, 2, "0 "), 0);
    const int32_t Size = std::stoi(Bytes.substr(XRef + 8, CountEnd - XRef - 8));
    ASSERT_GE(Size, 5);   // catalog, information, pages node, two pages, the content stream
    size_t Line = CountEnd + 2;
    EXPECT_EQ(Bytes.substr(Line, 20), "0000000000 65535 f\r\n");
    for (int32_t N = 1; N < Size; ++N) {
        const std::string Entry = Bytes.substr(Line + 20 * size_t(N), 20);
        ASSERT_TRUE(std::regex_match(Entry, std::regex("\\d{10} 00000 n\r\n"))) << Entry;
        const size_t Offset = std::stoul(Entry.substr(0, 10));
        EXPECT_EQ(Bytes.substr(Offset, std::to_string(N).size() + 6), std::to_string(N) + " 0 obj") << N;
        EXPECT_EQ(Bytes.substr(Offset - 2, 2), "\r\n");
    }
    EXPECT_EQ(Bytes.compare(Line + 20 * size_t(Size), 9, "trailer\r\n"), 0);
    EXPECT_NE(Bytes.find("/Size " + std::to_string(Size) + "\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n"), std::string::npos);

    // One flat page tree node, every page under it exactly once.
    EXPECT_TRUE(std::regex_search(
        Bytes, std::regex("\r\n3 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 2\r\n/Kids \\[ \\d+ 0 R \\d+ 0 R \\]\r\n>>\r\nendobj\r\n")));
    const std::regex ParentLine("/Parent 3 0 R\r\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(Bytes.begin(), Bytes.end(), ParentLine), std::sregex_iterator()), 2);
    EXPECT_EQ(Bytes.find("/Parent 2 0 R"), std::string::npos);

    const kt::RunResult Check = kt::QpdfCheck(Out);
    EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
    EXPECT_EQ(kt::PdfInfoPages(Out), 2);
    const std::string Info = kt::PdfInfo(Out).out;
    EXPECT_TRUE(std::regex_search(Info, std::regex("Producer: +Haldrune PDFlathe V2.5\n"))) << Info;

    // The header follows the document's version; an unknown value writes 1.4.
    const struct {
        TkxPDFVersion Version;
        const char* Header;
    } Versions[] = {{pvPDF20, "%PDF-2.0\r\n"}, {pvPDF13, "%PDF-1.3\r\n"}, {static_cast<TkxPDFVersion>(42), "%PDF-1.4\r\n"}};
    for (const auto& V : Versions) {
        Doc->SetPDFVersion(V.Version);
        Doc->SaveToFile(Out, 2);
        EXPECT_EQ(kt::ReadFile(Out).substr(0, 10), V.Header);
    }

    // A document that was never loaded: no pages, still a valid file.
    TkxPDFDocument Empty(nullptr);
    Empty.SetShowSetupDialog(false);
    Empty.SaveToFile(Dir.file("empty.pdf"), 2);
    EXPECT_NE(kt::ReadFile(Dir.file("empty.pdf")).find("/Type /Pages\r\n/Count 0\r\n/Kids [ ]\r\n>>"),
              std::string::npos);
}

TEST(kxCstPDFDocWriteTest, StringBytesKeepTheirValues)
{
    // TAB, parentheses, a backslash, control bytes and a UTF-16 text whose
    // code units hold the byte 09.
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    kt::WriteFile(Source, TwoPageSource("/X (a\tb\\(c\\)\\\\d) /Z (\\t\\000\\r\\n\\377\\b) /Y <FEFF041F0009>"));
    auto Doc = Load(Source);
    const std::string Out = Dir.file("out.pdf");
    Doc->SaveToFile(Out, 2);
    kt::QpdfObjects Objects(Out);
    ASSERT_TRUE(Objects.ok()) << Objects.error();
    EXPECT_EQ(kt::QpdfStringBytes(PageValue(Objects, "/X")), "a\tb(c)\\d");
    EXPECT_EQ(kt::QpdfStringBytes(PageValue(Objects, "/Z")), std::string("\t\0\r\n\xFF\b", 6));
    EXPECT_EQ(kt::QpdfText(PageValue(Objects, "/Y")), "\xD0\x9F\t");
}

TEST(kxCstPDFDocWriteTest, EncryptedStringsAndStreamsKeepEveryByte)
{
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    // A UTF-16 title with its byte-order mark, a Cyrillic letter and a TAB
    // code unit; binary literal bytes on the page.
    kt::WriteFile(Source, TwoPageSource("/X (a\tb\\(c\\)\\\\d) /Z (\\000\\377\\t)", "/Title <FEFF041F04400009>"));
    const struct {
        TkxPDFEncryptionLevel Level;
        const char* Revision;
    } Levels[] = {{el40bit, "R = 2"}, {el128bit, "R = 3"}};
    for (const auto& L : Levels) {
        SCOPED_TRACE(L.Revision);
        auto Doc = Load(Source);
        // Set before encryption is switched on: still written encrypted.
        Doc->GetInfo()->SetAuthor(u"\u0410\u0432\u0442\u043E\u0440");
        TkxPDFEncryptionSettings* Settings = Doc->GetEncryption();
        Settings->SetEnabled(true);
        Settings->SetLevel(L.Level);
        Settings->SetUserPassword("user");
        Settings->SetOwnerPassword("owner");
        const std::string Out = Dir.file("encrypted.pdf");
        Doc->SaveToFile(Out, 2);

        const kt::RunResult Shown = kt::QpdfShowEncryption(Out, "user");
        EXPECT_EQ(Shown.exitCode, 0) << Shown.err;
        EXPECT_NE(Shown.out.find(L.Revision), std::string::npos) << Shown.out;
        EXPECT_EQ(kt::QpdfCheck(Out, "owner").exitCode, 0);
        kt::QpdfObjects Objects(Out, "user");
        ASSERT_TRUE(Objects.ok()) << Objects.error();
        EXPECT_EQ(kt::QpdfStringBytes(PageValue(Objects, "/X")), "a\tb(c)\\d");
        EXPECT_EQ(kt::QpdfStringBytes(PageValue(Objects, "/Z")), std::string("\0\xFF\t", 3));
        const kt::Json& Info = Objects.Resolve(Objects.Trailer()["/Info"]);
        EXPECT_EQ(kt::QpdfText(Info["/Title"]), "\xD0\x9F\xD1\x80\t");
        EXPECT_EQ(kt::QpdfText(Info["/Producer"]), "Haldrune PDFlathe V2.5");
        EXPECT_EQ(kt::QpdfText(Info["/Author"]), "\xD0\x90\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80");
        const std::string Contents = Objects.Object(Objects.PageRef(1))["/Contents"].text;
        EXPECT_EQ(FilteredData(Out, Contents, "user"), "BT /F1 12 Tf ET");
    }
}

TEST(kxCstPDFDocWriteTest, MissingValuesAndUnwrittenObjectsBecomeNull)
{
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    kt::WriteFile(Source, TwoPageSource());
    auto Doc = Load(Source);
    TkxPDFDocumentState& S = *Doc->State();
    const int32_t D = Doc->GetDocumentNumber();
    TkxPDFDictObject* Page = kxCast<TkxPDFDictObject>(S.PageList.at(0)->Value.get());

    // A key without a value, an array with a hole.
    Page->AddValue("/Missing", nullptr);
    auto Array = std::make_unique<TkxPDFArrayObject>();
    Array->AddInteger(1);
    Array->Add(nullptr);
    Array->AddInteger(2);
    Page->AddValue("/Holes", std::move(Array));
    // An object that is not counted, and a number no object has.
    S.Store->Add(std::make_unique<TkxPDFIndirectObject>(D, 50, 0, std::make_unique<TkxPDFIntegerObject>(7)));
    Page->AddValue("/Unwritten", std::make_unique<TkxPDFIndirectReference>(D, 50, 0));
    Page->AddValue("/Dangling", std::make_unique<TkxPDFIndirectReference>(D, 77, 0));
    // A stream without data, and one whose /Length says more than it holds.
    auto NoDataDict = std::make_unique<TkxPDFDictObject>();
    NoDataDict->AddInteger("/Length", 999);
    S.Store->Add(TkxPDFIndirectObject::CreateCounted(
        D, 51, 0, true, std::make_unique<TkxPDFStreamObject>(std::move(NoDataDict))));
    Page->AddValue("/NoData", std::make_unique<TkxPDFIndirectReference>(D, 51, 0));
    auto ShortDict = std::make_unique<TkxPDFDictObject>();
    ShortDict->AddInteger("/Length", 999);
    S.Store->Add(TkxPDFIndirectObject::CreateCounted(
        D, 52, 0, true,
        std::make_unique<TkxPDFStreamObject>(std::move(ShortDict), StringToMemoryStream("abc"))));
    Page->AddValue("/Short", std::make_unique<TkxPDFIndirectReference>(D, 52, 0));

    const std::string Out = Dir.file("out.pdf");
    Doc->SaveToFile(Out, 2);
    const kt::RunResult Check = kt::QpdfCheck(Out);
    EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
    kt::QpdfObjects Objects(Out);
    ASSERT_TRUE(Objects.ok()) << Objects.error();
    const kt::Json& Written = Objects.Object(Objects.PageRef(1));
    // A key whose value is null reads as absent; the file holds it with null.
    const std::string Bytes = kt::ReadFile(Out);
    for (const char* Key : {"/Missing", "/Unwritten", "/Dangling"}) {
        EXPECT_NE(Bytes.find(std::string(Key) + " null\r\n"), std::string::npos) << Key;
        EXPECT_TRUE(Written[Key].IsNull()) << Key;
    }
    ASSERT_EQ(Written["/Holes"].size(), 3u);
    EXPECT_TRUE(Written["/Holes"][1].IsNull());
    EXPECT_EQ(Objects.Resolve(Written["/NoData"])["/Length"].number, 0);
    EXPECT_EQ(Objects.Resolve(Written["/Short"])["/Length"].number, 3);
    EXPECT_EQ(FilteredData(Out, Written["/Short"].text), "abc");
    // The stored streams are left as they were.
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(
                  kxCast<TkxPDFStreamObject>(S.Store->GetItem(S.Store->IndexOf(D, 52, 0))->Value.get())
                      ->Dict->FindValue("/Length"))
                  ->Value,
              999);
}

// Flate-compressed PNG rows (filter tag 0) of the given bytes, 4 per row.
std::string PredictedFlate(const std::string& Bytes)
{
    std::string Rows;
    for (size_t i = 0; i < Bytes.size(); i += 4)
        Rows += '\0' + Bytes.substr(i, 4);
    TkxFlateFilter Flate;
    return Flate.EncodeStringLevel(Rows, clDefault);
}

TEST(kxCstPDFDocWriteTest, FilterListsAreCopiedAndParametersStayAligned)
{
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    const std::string Predicted = PredictedFlate("ABCDEFGH");
    // 10: a filter list shared by the streams 11 and 12; 13: Flate with
    // predictor parameters; 14: an empty filter list; 15: a JBIG2 stream (like
    // a JPEG one, never compressed again).
    const std::vector<std::string> More = {
        "[/ASCIIHexDecode]",
        "<< /Filter 10 0 R /Length 11 >>\nstream\n48656C6C6F>\nendstream",
        "<< /Filter 10 0 R /Length 11 >>\nstream\n576F726C64>\nendstream",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> /Length " +
            std::to_string(Predicted.size()) + " >>\nstream\n" + Predicted + "\nendstream",
        "<< /Filter [] /Length 5 >>\nstream\nplain\nendstream",
        "<< /Filter /JBIG2Decode /Length 4 >>\nstream\nJBIG\nendstream",
    };
    kt::WriteFile(Source, TwoPageSource("/S1 11 0 R /S2 12 0 R /S3 13 0 R /S4 14 0 R /S5 15 0 R", "", More));
    const std::string Out = Dir.file("out.pdf");

    // Compressed and ASCII85-encoded.
    auto Doc = Load(Source);
    Doc->SetCompression(0, 2);
    Doc->SetASCIIEncoding(1);
    Doc->SaveToFile(Out, 2);
    {
        const kt::RunResult Check = kt::QpdfCheck(Out);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        kt::QpdfObjects Objects(Out);
        ASSERT_TRUE(Objects.ok()) << Objects.error();
        const kt::Json& Page = Objects.Object(Objects.PageRef(1));
        const struct {
            const char* Key;
            const char* Data;
            std::vector<std::string> Filters;
        } Streams[] = {
            {"/S1", "Hello", {"/ASCII85Decode", "/FlateDecode", "/ASCIIHexDecode"}},
            {"/S2", "World", {"/ASCII85Decode", "/FlateDecode", "/ASCIIHexDecode"}},
            {"/S3", "ABCDEFGH", {"/ASCII85Decode", "/FlateDecode"}},
            {"/S4", "plain", {"/ASCII85Decode", "/FlateDecode"}},
            {"/S5", nullptr, {"/ASCII85Decode", "/JBIG2Decode"}},
        };
        for (const auto& Row : Streams) {
            SCOPED_TRACE(Row.Key);
            const kt::Json& Dict = Objects.Resolve(Page[Row.Key]);
            const kt::Json& Filter = Objects.Resolve(Dict["/Filter"]);
            ASSERT_TRUE(Filter.IsArray());
            std::vector<std::string> Names;
            for (const kt::Json& Item : Filter.items)
                Names.push_back(Item.text);
            EXPECT_EQ(Names, Row.Filters);
            if (Row.Data) {
                EXPECT_EQ(FilteredData(Out, Page[Row.Key].text), Row.Data);
            }
        }
        // The predictor's parameters still belong to the Flate filter they were made for.
        const kt::Json& Parms = Objects.Resolve(Page["/S3"])["/DecodeParms"];
        ASSERT_EQ(Parms.size(), 2u);
        EXPECT_TRUE(Parms[0].IsNull());
        EXPECT_EQ(Parms[1]["/Predictor"].number, 12);
    }
    // The shared list itself is unchanged in the document.
    TkxPDFDocumentState& S = *Doc->State();
    TkxPDFIndirectObject* Shared = S.Store->GetItem(S.Store->IndexOf(Doc->GetDocumentNumber(), 10, 0));
    auto* List = kxCast<TkxPDFArrayObject>(Shared->Value.get());
    ASSERT_EQ(List->GetCount(), 1);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(List->GetItem(0))->Text, "/ASCIIHexDecode");

    // Compression alone leaves a JBIG2 stream as it is; decoding the leading
    // filters keeps a filter whose parameters cannot be honoured here.
    auto Plain = Load(Source);
    Plain->SetCompression(0, 3);
    Plain->State()->StripFilters = true;
    Plain->SaveToFile(Out, 2);
    {
        kt::QpdfObjects Objects(Out);
        ASSERT_TRUE(Objects.ok()) << Objects.error();
        const kt::Json& Page = Objects.Object(Objects.PageRef(1));
        EXPECT_EQ(Objects.Resolve(Page["/S5"])["/Filter"].text, "/JBIG2Decode");
        EXPECT_EQ(kt::Run({"qpdf", "--show-object=" + Page["/S5"].text.substr(0, Page["/S5"].text.find(' ')),
                           "--raw-stream-data", Out})
                      .out,
                  "JBIG");
        // The hex step was undone, then the data compressed again.
        EXPECT_EQ(Objects.Resolve(Page["/S1"])["/Filter"].text, "/FlateDecode");
        EXPECT_EQ(FilteredData(Out, Page["/S1"].text), "Hello");
        EXPECT_EQ(FilteredData(Out, Page["/S3"].text), "ABCDEFGH");
    }
}

TEST(kxCstPDFDocWriteTest, StatusMessagesAndProgress)
{
    kt::TempDir Dir;
    const std::string Source = Dir.file("source.pdf");
    kt::WriteFile(Source, TwoPageSource());
    auto Doc = Load(Source);
    std::vector<std::string> Messages;
    std::vector<int32_t> Progress;
    Doc->OnStatusMessage = [&](rtl::TObject*, const std::string& Text) { Messages.push_back(Text); };
    Doc->OnIOProgress = [&](rtl::TObject*, int32_t Percentage) { Progress.push_back(Percentage); };
    const std::string Out = Dir.file("out.pdf");
    Doc->SaveToFile(Out, 2);
    const std::vector<std::string> Expected = {"Saving File " + Out, "Building Outlines...", "Building Objects...",
                                               "Writing Pages", "Writing Cross-Reference Table", "Save Complete"};
    EXPECT_EQ(Messages, Expected);
    ASSERT_FALSE(Progress.empty());
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    EXPECT_EQ(Progress.back(), 100);
    EXPECT_EQ(std::count(Progress.begin(), Progress.end(), 100), 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// What the source holds, the output holds: catalog entries, information.

namespace {

// Two pages (3 and 4, page 3 using the optional-content group 21 and marked
// content of the structure tree) with CatalogExtra in the catalog and Info as
// the information dictionary (none when empty); further objects from 20 on.
std::string RichSource(const std::string& CatalogExtra, const std::string& Info,
                       const std::vector<std::string>& Objects)
{
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R " + CatalogExtra + " >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /StructParents 0"
               " /Resources << /Font << /F1 6 0 R >> /Properties << /oc1 21 0 R >> >> >>");
    Pdf.Obj(4, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Stream(5, "", "/P <</MCID 0>> BDC /OC /oc1 BDC BT /F1 12 Tf 20 200 Td (Layered words) Tj ET EMC EMC");
    Pdf.Obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::vector<int32_t> Numbers = {0, 1, 2, 3, 4, 5, 6};
    if (!Info.empty()) {
        Pdf.Obj(7, Info);
        Numbers.push_back(7);
    }
    kxtest::AddObjects(Pdf, 20, Objects, Numbers);
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(Numbers.back() + 1) + " /Root 1 0 R" +
                               (Info.empty() ? "" : " /Info 7 0 R"));
    return Pdf.Data;
}

TEST(kxCstPDFDocWriteTest, EveryCatalogEntryIsCarriedWithWhatItReaches)
{
    const std::string Catalog =
        "/Lang (en-GB) /MarkInfo << /Marked true >> /StructTreeRoot 20 0 R"
        " /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /St 7 /P (App-) >>] >>"
        " /OCProperties << /OCGs [21 0 R] /D << /OFF [21 0 R] /Order [21 0 R] >> >>"
        " /OutputIntents [22 0 R] /AF [23 0 R] /Dests << /Here [4 0 R /Fit] >> /Version /1.7"
        " /URI << /Base (https://example.org/) >> /Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >>"
        " /PageMode /UseOC /PageLayout /TwoPageLeft /Threads [26 0 R] /SomethingNew [1 2 3]"
        " /ViewerPreferences << /HideToolbar true /PrintScaling /None /Duplex /DuplexFlipLongEdge /NumCopies 2"
        " /PrintPageRange 28 0 R >>";
    const std::vector<std::string> Objects = {
        "<< /Type /StructTreeRoot /K 24 0 R /ParentTree 25 0 R /ParentTreeNextKey 1 >>",   // 20
        "<< /Type /OCG /Name (Hidden layer) >>",                                          // 21
        "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>",        // 22
        "<< /Type /Filespec /F (notes.txt) /AFRelationship /Supplement >>",                 // 23
        "<< /Type /StructElem /S /P /P 20 0 R /Pg 3 0 R /K 0 >>",                          // 24
        "<< /Nums [0 [24 0 R]] >>",                                                        // 25
        "<< /Type /Thread /F 27 0 R /I << /Title (A thread) >> >>",                         // 26
        "<< /Type /Bead /T 26 0 R /N 27 0 R /V 27 0 R /P 4 0 R /R [0 0 100 100] >>",        // 27
        "[0 1]",                                                                           // 28
    };
    kt::TempDir Dir;
    for (const kxtest::TSourceVariant& V :
         kxtest::PlainAndObjectStreams(Dir, "catalog", RichSource(Catalog, "", Objects))) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Source(V.Source), Written(V.Output);
        ASSERT_TRUE(Source.ok() && Written.ok());
        const kt::Json& Before = kxtest::CatalogOf(Source);
        const kt::Json& After = kxtest::CatalogOf(Written);
        for (const auto& [Key, Value] : Before.members) {
            if (Key == "/Pages")
                continue;
            ASSERT_TRUE(After.Has(Key)) << Key;
            EXPECT_EQ(kxtest::Canonical(Written, After[Key]), kxtest::Canonical(Source, Value)) << Key;
        }
        // The pages keep their entries (page 1 gains the attachment's
        // annotation; /Parent is the one page tree node).
        ASSERT_EQ(Written.PageCount(), 2);
        for (int P = 1; P <= 2; ++P)
            for (const auto& [Key, Value] : Source.Object(Source.PageRef(P)).members)
                if (Key != "/Parent" && Key != "/Annots") {
                    EXPECT_EQ(kxtest::Canonical(Written, Written.Object(Written.PageRef(P))[Key]),
                              kxtest::Canonical(Source, Value))
                        << P << Key;
                }
        // The structure element names page 1 as written; the hidden layer is
        // the one the page's content uses.
        const kt::Json& Element = Written.Resolve(Written.Resolve(After["/StructTreeRoot"])["/K"]);
        EXPECT_EQ(Element["/Pg"].text, Written.PageRef(1));
        EXPECT_EQ(Written.Resolve(After["/OCProperties"])["/D"]["/OFF"][0].text,
                  Written.Object(Written.PageRef(1))["/Resources"]["/Properties"]["/oc1"].text);
        // Named destinations of the carried /Dests are there for readers.
        EXPECT_EQ(kxtest::PdfInfoDests(V.Output), (std::map<std::string, int>{{"Here", 2}}));
        // The layer stays hidden: text readers leave out what the source's
        // readers leave out.
        const std::string Text = kt::Run({"pdftotext", V.Output, "-"}).out;
        EXPECT_EQ(Text, kt::Run({"pdftotext", V.Source, "-"}).out);
        EXPECT_EQ(Text.find("Layered words"), std::string::npos);
    }
}

// Real producers' files, plain and with object streams: every catalog entry
// but the ones written anew (pages, outlines) reads as in the source, and so
// does every page entry but its parent and annotations.
TEST(kxCstPDFDocWriteTest, RealProducersCatalogsAndPagesSurvive)
{
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    kt::TempDir Dir;
    for (const char* Name : {"cairo-3-pages.pdf", "reportlab-outlines-form.pdf", "ghostscript-2-pages.pdf"}) {
        for (const kxtest::TSourceVariant& V :
             kxtest::PlainAndObjectStreamsOf(Dir, Name, kt::SharedFixture(Name).string())) {
            SCOPED_TRACE(std::string(Name) + ", " + V.Name);
            kxtest::LoadAttachSave(V.Source, V.Output);
            ASSERT_TRUE(kxtest::ReadsBack(V.Output));
            kt::QpdfObjects Source(V.Source), Written(V.Output);
            ASSERT_TRUE(Source.ok() && Written.ok());
            for (const auto& [Key, Value] : kxtest::CatalogOf(Source).members) {
                if (Key != "/Pages" && Key != "/Outlines") {
                    EXPECT_EQ(kxtest::Canonical(Written, kxtest::CatalogOf(Written)[Key]),
                              kxtest::Canonical(Source, Value))
                        << Key;
                }
            }
            ASSERT_EQ(Written.PageCount(), Source.PageCount());
            for (int P = 1; P <= Source.PageCount(); ++P)
                for (const auto& [Key, Value] : Source.Object(Source.PageRef(P)).members)
                    if (Key != "/Parent" && Key != "/Annots") {
                        EXPECT_EQ(kxtest::Canonical(Written, Written.Object(Written.PageRef(P))[Key]),
                                  kxtest::Canonical(Source, Value))
                            << P << Key;
                    }
            EXPECT_EQ(kt::Run({"pdftotext", V.Output, "-"}).out, kt::Run({"pdftotext", V.Source, "-"}).out);
        }
    }
}

// A trailer whose /Info names the catalog: the information written keeps the
// entries that are information (text, names, numbers) and none of the page
// tree, streams or other objects the catalog holds, so the written file
// reads cleanly and opens again.
TEST(kxCstPDFDocWriteTest, InformationThatIsTheCatalogKeepsOnlyInformation)
{
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /Title (Catalog title) /Lang (en) >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Stream(4, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R /Info 1 0 R");
    kt::TempDir Dir;
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "info-catalog", Pdf.Data)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Written(V.Output);
        ASSERT_TRUE(Written.ok());
        const kt::Json& Info = Written.Resolve(Written.Trailer()["/Info"]);
        EXPECT_EQ(Info["/Title"].text, "u:Catalog title");
        EXPECT_EQ(Info["/Type"].text, "/Catalog");
        for (const char* Key : {"/Pages", "/Metadata"})
            EXPECT_FALSE(Info.Has(Key)) << Key;
    }
}

TEST(kxCstPDFDocWriteTest, InformationIsKeptWithItsReferencesResolved)
{
    // Arrays and dictionaries of plain values (a keyword array, a page size,
    // a producer's own dictionary) are kept, given directly or by reference;
    // a container that leads to the catalog, a stream or further containers
    // is not followed.
    const std::string Info = "<< /Title 20 0 R /Author <FEFF005A00F6006500200042> /Subject (Sub) /Keywords 21 0 R"
                             " /Creator (Some editor) /CreationDate (D:20200102030405Z) /ModDate 22 0 R"
                             " /Trapped /True /Company (Acme) /Gone 99 0 R /Nothing null"
                             " /KeywordList [(one) (two) 20 0 R] /PageSize 23 0 R"
                             " /Custom << /Level 3 /Flag true /Name /X /Ref 20 0 R /Gone 99 0 R >>"
                             " /Catalog 1 0 R /Mixed [(a) 1 0 R] /Stream 24 0 R /Nested [[1 2]] >>";
    const std::vector<std::string> Objects = {"(A title by reference)", "(one, two)", "(D:20210102030405Z)",
                                              "[0 0 612 792]", "<< /Length 3 >>\nstream\nabc\nendstream"};
    kt::TempDir Dir;
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "info", RichSource("", Info, Objects))) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Source(V.Source), Written(V.Output);
        ASSERT_TRUE(Source.ok() && Written.ok());
        const kt::Json& Before = Source.Resolve(Source.Trailer()["/Info"]);
        const kt::Json& After = Written.Resolve(Written.Trailer()["/Info"]);
        for (const char* Key : {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/CreationDate", "/ModDate",
                                "/Trapped", "/Company", "/KeywordList", "/PageSize"}) {
            // Written directly, not as references.
            EXPECT_FALSE(std::regex_match(After[Key].text, std::regex(R"(\d+ \d+ R)"))) << Key;
            EXPECT_EQ(kxtest::Canonical(Written, After[Key]), kxtest::Canonical(Source, Before[Key])) << Key;
        }
        ASSERT_TRUE(After["/KeywordList"].IsArray() && After["/PageSize"].IsArray());
        EXPECT_EQ(kt::QpdfText(After["/KeywordList"][2]), "A title by reference");
        const kt::Json& Custom = After["/Custom"];
        ASSERT_TRUE(Custom.IsObject());
        EXPECT_EQ(Custom["/Level"].number, 3);
        EXPECT_TRUE(Custom["/Flag"].boolean);
        EXPECT_EQ(Custom["/Name"].text, "/X");
        EXPECT_EQ(kt::QpdfText(Custom["/Ref"]), "A title by reference");
        EXPECT_FALSE(Custom.Has("/Gone"));
        for (const char* Key : {"/Gone", "/Nothing", "/Catalog", "/Mixed", "/Stream", "/Nested"})
            EXPECT_FALSE(After.Has(Key)) << Key;
        // Nothing of what those entries name came along.
        EXPECT_EQ(kxtest::CountObjects(V.Output, [](const kt::Json& D) { return D["/Type"].text == "/Catalog"; }), 1);
        EXPECT_EQ(kxtest::CountObjects(V.Output, [](const kt::Json& D) { return D["/Type"].text == "/Pages"; }), 1);
        const std::string Shown = kt::PdfInfo(V.Output).out;
        EXPECT_TRUE(std::regex_search(Shown, std::regex("Title: +A title by reference\n"))) << Shown;
        EXPECT_TRUE(std::regex_search(Shown, std::regex("Author: +Z\xC3\xB6" "e B\n"))) << Shown;
        EXPECT_TRUE(std::regex_search(Shown, std::regex("Producer: +Haldrune PDFlathe V2.5\n"))) << Shown;
    }

    // An /Info written as a dictionary in the trailer itself (found in
    // damaged files) keeps its entries.
    {
        TPdfText Pdf("%PDF-1.4\n");
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        Pdf.Obj(4, "(An author by reference)");
        Pdf.XRefTable({0, 1, 2, 3, 4},
                      "/Size 5 /Root 1 0 R /Info << /Title (A direct title) /Author 4 0 R /Keywords [(k1) (k2)] >>");
        const std::string Source = Dir.file("direct-info.pdf"), Output = Dir.file("direct-info-out.pdf");
        kt::WriteFile(Source, Pdf.Data);
        kxtest::LoadAttachSave(Source, Output);
        ASSERT_TRUE(kxtest::ReadsBack(Output));
        const std::string Shown = kt::PdfInfo(Output).out;
        EXPECT_TRUE(std::regex_search(Shown, std::regex("Title: +A direct title\n"))) << Shown;
        EXPECT_TRUE(std::regex_search(Shown, std::regex("Author: +An author by reference\n"))) << Shown;
        kt::QpdfObjects Written(Output);
        ASSERT_TRUE(Written.ok());
        const kt::Json& After = Written.Resolve(Written.Trailer()["/Info"]);
        ASSERT_TRUE(After["/Keywords"].IsArray());
        EXPECT_EQ(kt::QpdfText(After["/Keywords"][1]), "k2");
    }

    // A real producer's information: every entry but the producer as qpdf
    // reads it in the source.
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    const std::string Real = kt::SharedFixture("reportlab-outlines-form.pdf").string();
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreamsOf(Dir, "reportlab", Real)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        kt::QpdfObjects Source(V.Source), Written(V.Output);
        ASSERT_TRUE(Source.ok() && Written.ok());
        const kt::Json& Before = Source.Resolve(Source.Trailer()["/Info"]);
        const kt::Json& After = Written.Resolve(Written.Trailer()["/Info"]);
        ASSERT_GT(Before.size(), 5u);
        for (const auto& [Key, Value] : Before.members)
            if (Key != "/Producer") {
                EXPECT_EQ(kxtest::Canonical(Written, After[Key]), kxtest::Canonical(Source, Value)) << Key;
            }
    }
}

// An object that only a carried catalog entry reaches and that cannot be
// read ends the load as it does under a page: written as null, it would be
// lost with success reported. An empty object reads as null.
TEST(kxCstPDFDocWriteTest, UnreadableObjectsUnderCarriedEntriesEndTheLoad)
{
    const std::string Layer = "<< /Type /OCG /Name (Layer) >>";   // object 21, the page's /oc1
    struct TCase {
        const char* Name;
        std::string Catalog;
        std::vector<std::string> Objects;   // numbered from 20
        bool Loads;
    };
    const TCase Cases[] = {
        {"empty object under an unknown catalog key", "/PrivKey << /A 20 0 R /B (kept) >>", {"", Layer}, true},
        {"unreadable object under a carried key", "/PrivKey << /A 20 0 R /B (kept) >>", {"<< /A tru >>", Layer},
         false},
        {"unreadable object two references down", "/PrivKey 22 0 R",
         {"<< /A tru >>", Layer, "<< /A [20 0 R] /B (kept) >>"}, false},
        {"unreadable object a page needs", "", {"(x)", "<< /A tru >>"}, false},
    };
    kt::TempDir Dir;
    int32_t Index = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Source = Dir.file("carried" + std::to_string(Index) + ".pdf");
        const std::string Output = Dir.file("carried" + std::to_string(Index++) + "-out.pdf");
        kt::WriteFile(Source, RichSource(C.Catalog, "", C.Objects));
        TkxPDFDocument Doc(nullptr);
        Doc.SetShowSetupDialog(false);
        bool Loaded = false;
        try {
            Loaded = Doc.LoadFromFile(Source);
        } catch (const rtl::Exception&) {
        }
        ASSERT_EQ(Loaded, C.Loads);
        if (!Loaded)
            continue;
        Doc.SaveToFile(Output, 2);
        ASSERT_TRUE(kxtest::ReadsBack(Output));
        kt::QpdfObjects Written(Output);
        ASSERT_TRUE(Written.ok());
        const kt::Json& Entry = Written.Resolve(kxtest::CatalogOf(Written)["/PrivKey"]);
        EXPECT_EQ(kt::QpdfText(Entry["/B"]), "kept");
        EXPECT_EQ(Written.PageCount(), 2);
    }
}

// Only what the kept objects reach is written: not the older object streams
// that /Extends names (nor the superseded catalog and page tree they hold),
// and not the old parent of a page outside the page tree that an
// annotation's /P and a structure element's /Pg name. That page is written
// as reached, but is no child of the written page tree.
TEST(kxCstPDFDocWriteTest, OnlyWhatKeptObjectsReachIsWritten)
{
    kt::TempDir Dir;
    const auto OfType = [](const char* Type) {
        return [Type](const kt::Json& D) { return D["/Type"].text == Type; };
    };
    {
        TPdfText Pdf;
        const int32_t Chain = 2000;
        Pdf.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
                         "/Extends 11 0 R");
        Pdf.ObjectStream(11, {{1, "<< /Type /Catalog /Pages 2 0 R /Old true >>"},
                              {2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /Old true >>"},
                              {4, "<< /Type /Page /Parent 2 0 R /Old true >>"}},
                         "/Extends 12 0 R");
        for (int32_t N = 12; N < 12 + Chain; ++N)
            Pdf.ObjectStream(N, {{5, "<< /Type /Catalog /Pages 2 0 R /Old true >>"}},
                             N + 1 < 12 + Chain ? "/Extends " + std::to_string(N + 1) + " 0 R" : "");
        std::vector<TPdfText::TRow> Rows = {{0, 0, 0, 65535}, {1, 2, 10, 0}, {2, 2, 10, 1}, {3, 2, 10, 2}};
        for (int32_t N = 10; N < 12 + Chain; ++N) Rows.push_back({N, 1, uint32_t(Pdf.Offset(N)), 0});
        Pdf.XRefStream(12 + Chain, Rows, {1, 4, 2}, "/Size " + std::to_string(13 + Chain) + " /Root 1 0 R");
        const std::string Source = Dir.file("extends.pdf"), Output = Dir.file("extends-out.pdf");
        kt::WriteFile(Source, Pdf.Data);
        kxtest::LoadAttachSave(Source, Output);
        ASSERT_TRUE(kxtest::ReadsBack(Output));
        EXPECT_EQ(kxtest::CountObjects(Output, OfType("/Catalog")), 1);
        EXPECT_EQ(kxtest::CountObjects(Output, OfType("/Pages")), 1);
        EXPECT_EQ(kxtest::CountObjects(Output, OfType("/Page")), 1);
        EXPECT_EQ(kxtest::CountObjects(Output, OfType("/ObjStm")), 0);
        EXPECT_EQ(kxtest::CountObjects(Output, [](const kt::Json& D) { return D.Has("/Old"); }), 0);
        // The page, its attachment (file, specification, annotation), the
        // catalog, the information and the page tree node.
        EXPECT_EQ(kxtest::CountObjects(Output, [](const kt::Json&) { return true; }), 7);
    }

    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 8 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
    Pdf.Obj(4, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
    Pdf.Obj(5, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Note) /P 6 0 R >>");
    Pdf.Obj(6, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] >>");
    Pdf.Obj(8, "<< /Type /StructTreeRoot /K 9 0 R >>");
    Pdf.Obj(9, "<< /Type /StructElem /S /P /P 8 0 R /Pg 6 0 R >>");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 8, 9}, "/Size 10 /Root 1 0 R");
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "orphan", Pdf.Data)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Written(V.Output);
        ASSERT_TRUE(Written.ok());
        ASSERT_EQ(Written.PageCount(), 1);
        EXPECT_EQ(kxtest::CountObjects(V.Output, OfType("/Pages")), 1);
        // The page outside the tree is still what the note and the structure
        // element name, and it claims no parent.
        const kt::Json* Note = nullptr;
        for (const kt::Json* Annot : Written.PageAnnotations(1))
            if (Annot->operator[]("/Subtype").text == "/Text") Note = Annot;
        ASSERT_NE(Note, nullptr);
        const kt::Json& Outside = Written.Resolve((*Note)["/P"]);
        ASSERT_TRUE(Outside.IsObject()) << (*Note)["/P"].text;
        EXPECT_NE((*Note)["/P"].text, Written.PageRef(1));
        EXPECT_EQ(Outside["/Type"].text, "/Page");
        EXPECT_FALSE(Outside.Has("/Parent"));
        const kt::Json& Element = Written.Resolve(Written.Resolve(kxtest::CatalogOf(Written)["/StructTreeRoot"])["/K"]);
        EXPECT_EQ(Element["/Pg"].text, (*Note)["/P"].text);
    }
}

// A catalog with a great many entries, and viewer preferences with many,
// keep every one of them (read in one pass: a key-by-key lookup made this
// take minutes); a key that stands twice is written once, with its first
// value.
TEST(kxCstPDFDocWriteTest, CatalogsWithManyEntriesKeepEveryEntry)
{
    const int32_t CatalogKeys = 200000, PreferenceKeys = 50000;
    std::string Catalog, Preferences;
    for (int32_t I = 0; I < CatalogKeys; ++I) Catalog += "/K" + std::to_string(I) + " " + std::to_string(I) + " ";
    // Every other preference by reference (to object 20).
    for (int32_t I = 0; I < PreferenceKeys; ++I)
        Preferences += "/V" + std::to_string(I) + (I % 2 ? " 20 0 R " : " " + std::to_string(I) + " ");
    Catalog += "/ViewerPreferences << /HideToolbar true " + Preferences + ">> /Dup (first) /Dup (second)";
    kt::TempDir Dir;
    const std::string Source = Dir.file("many-keys.pdf"), Output = Dir.file("many-keys-out.pdf");
    kt::WriteFile(Source, RichSource(Catalog, "", {"(by reference)"}));
    kxtest::LoadAttachSave(Source, Output);
    ASSERT_TRUE(kxtest::ReadsBack(Output));
    kt::QpdfObjects Written(Output);
    ASSERT_TRUE(Written.ok());
    const kt::Json& After = kxtest::CatalogOf(Written);
    const auto CountOf = [](const kt::Json& Dict, char Letter) {
        return std::count_if(Dict.members.begin(), Dict.members.end(), [Letter](const auto& Member) {
            return Member.first.size() > 2 && Member.first[1] == Letter && std::isdigit(uint8_t(Member.first[2]));
        });
    };
    EXPECT_EQ(CountOf(After, 'K'), CatalogKeys);
    EXPECT_EQ(After["/K0"].number, 0);
    EXPECT_EQ(After["/K199999"].number, 199999);
    const kt::Json& Kept = Written.Resolve(After["/ViewerPreferences"]);
    EXPECT_EQ(CountOf(Kept, 'V'), PreferenceKeys);
    EXPECT_EQ(Kept["/V49998"].number, 49998);
    EXPECT_EQ(kt::QpdfText(Kept["/V49999"]), "by reference");
    EXPECT_TRUE(Kept["/HideToolbar"].boolean);
    EXPECT_EQ(kt::QpdfText(After["/Dup"]), "first");
    const std::string Text = kt::ReadFile(Output);
    EXPECT_EQ(Text.find("/Dup "), Text.rfind("/Dup "));
}

}  // namespace
