// Sources that other readers open and whose cross-reference data bend or
// break the rules: /Prev loops, garbage classic tables, linearized files
// updated with cross-reference streams, streams with /Filter null or a /Size
// beyond their rows, object streams without /Type /ObjStm or with their own
// number in the pair list, repaired files whose trailer has no /Root or
// whose objects sit in object streams no surviving stream lists, files
// without a header, and encryption of embedded files only. Each source runs
// through the API object (open, embed, annotate page 2, save) and the saved
// file is judged by readers we did not write: qpdf --check, pdfinfo,
// pdftotext against the source, pdfdetach -list / -save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryAES.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibrarySecurityCore.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/AttachFixtures.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;

namespace {

// ---------------------------------------------------------------------------
// Writing sources object by object, with computed offsets

// Objects go straight into the file or into object streams (left
// uncompressed, so that a case can bend them); sections are classic tables
// or cross-reference streams with /W [1 4 2] and no filter.
class TSource {
public:
    explicit TSource(const std::string& Header = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") : FText(Header) {}

    void Add(int Number, const std::string& Body)
    {
        FRows[Number] = {1, static_cast<int64_t>(FText.size()), 0};
        FText += std::to_string(Number) + " 0 obj\n" + Body + "\nendobj\n";
    }

    void AddStream(int Number, const std::string& Dict, const std::string& Data)
    {
        Add(Number, "<< " + Dict + " /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream");
    }

    // Members as (number, value text). DictKeys replace "/Type /ObjStm";
    // SelfFirst puts a pair naming the stream itself before the members.
    void AddObjectStream(int Number, const std::vector<std::pair<int, std::string>>& Members,
                         const std::string& DictKeys = "/Type /ObjStm", bool SelfFirst = false)
    {
        std::string pairs;
        std::string data;
        if (SelfFirst)
            pairs += std::to_string(Number) + " 0 ";
        for (size_t i = 0; i < Members.size(); ++i) {
            pairs += std::to_string(Members[i].first) + " " + std::to_string(data.size()) + " ";
            data += Members[i].second + "\n";
            FRows[Members[i].first] = {2, Number, static_cast<int64_t>(i)};
        }
        const size_t count = Members.size() + (SelfFirst ? 1 : 0);
        AddStream(Number, DictKeys + " /N " + std::to_string(count) + " /First " + std::to_string(pairs.size()),
                  pairs + data);
    }

    // A cross-reference stream object listing Numbers (all rows so far when
    // empty) with Keys in its dictionary; /Size unless Keys give one.
    int64_t AddXRefStream(int Number, const std::string& Keys, std::vector<int> Numbers = {})
    {
        FRows[Number] = {1, static_cast<int64_t>(FText.size()), 0};
        if (Numbers.empty())
            for (const auto& [n, row] : FRows)
                Numbers.push_back(n);
        std::string index;
        std::string data;
        for (int n : Numbers) {
            const TRow& row = FRows.at(n);
            index += std::to_string(n) + " 1 ";
            data += static_cast<char>(row.Type);
            for (int shift = 24; shift >= 0; shift -= 8)
                data += static_cast<char>((row.Field2 >> shift) & 0xFF);
            data += static_cast<char>((row.Field3 >> 8) & 0xFF);
            data += static_cast<char>(row.Field3 & 0xFF);
        }
        const std::string size = Keys.find("/Size") == std::string::npos ? " /Size " + std::to_string(Size()) : "";
        const int64_t at = static_cast<int64_t>(FText.size());
        FText += std::to_string(Number) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index + "]" + size + " " +
                 Keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        return at;
    }

    // A classic section: one subsection per number in InUse (all direct
    // objects so far when empty) and per freed number; "/Prev own offset"
    // when PrevToItself.
    int64_t AddTable(const std::string& TrailerKeys, std::vector<int> InUse = {}, const std::vector<int>& Freed = {},
                     bool PrevToItself = false)
    {
        if (InUse.empty())
            for (const auto& [n, row] : FRows)
                if (row.Type == 1)
                    InUse.push_back(n);
        const int64_t at = static_cast<int64_t>(FText.size());
        FText += "xref\n0 1\n0000000000 65535 f \n";
        std::map<int, std::string> rows;
        for (int n : InUse)
            rows[n] = Row(FRows.at(n).Field2, 0, 'n');
        for (int n : Freed)
            rows[n] = Row(0, 1, 'f');
        for (const auto& [n, row] : rows)
            FText += std::to_string(n) + " 1\n" + row;
        FText += "trailer\n<< /Size " + std::to_string(Size()) + " " + TrailerKeys +
                 (PrevToItself ? " /Prev " + std::to_string(at) : std::string()) + " >>\n";
        return at;
    }

    std::string Finish(int64_t StartXRef) const
    {
        return FText + "startxref\n" + std::to_string(StartXRef) + "\n%%EOF\n";
    }

    static std::string Row(int64_t Offset, int Generation, char Kind)
    {
        char line[32];
        snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(Offset), Generation, Kind);
        return line;
    }

    const std::string& Text() const { return FText; }
    void Append(const std::string& Text) { FText += Text; }
    // The number is free in the cross-reference streams written from now on.
    void Free(int Number) { FRows[Number] = {0, 0, 1}; }

private:
    struct TRow {
        int Type;
        int64_t Field2;
        int64_t Field3;
    };
    int Size() const { return FRows.empty() ? 1 : FRows.rbegin()->first + 1; }

    std::string FText;
    std::map<int, TRow> FRows;
};

// Three pages of 300 x 300 with "Page one", "Page two", "Page three":
// catalog 1, page tree 2, pages 3 to 5, contents 6 to 8, font 9. The
// dictionaries (not the contents) may go into an object stream.
std::vector<std::pair<int, std::string>> PageDictionaries(const std::string& CatalogExtra = {})
{
    std::vector<std::pair<int, std::string>> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R " + CatalogExtra + ">>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
    };
    for (int i = 0; i < 3; ++i)
        objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents " +
                                      std::to_string(6 + i) + " 0 R /Resources << /Font << /F1 9 0 R >> >> >>"});
    objects.push_back({9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    return objects;
}

void AddContents(TSource& Source)
{
    const char* words[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i)
        Source.AddStream(6 + i, "", std::string("BT /F1 24 Tf 40 150 Td (Page ") + words[i] + ") Tj ET");
}

// Everything direct, one classic table.
TSource ClassicSource(const std::string& CatalogExtra = {})
{
    TSource source("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    for (const auto& [number, body] : PageDictionaries(CatalogExtra))
        source.Add(number, body);
    AddContents(source);
    return source;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To)
{
    const size_t at = Text.find(From);
    EXPECT_NE(at, std::string::npos) << From;
    if (at != std::string::npos)
        Text.replace(at, From.size(), To);
    return Text;
}

// The file with its startxref offset pointing nowhere, so that the
// cross-reference data cannot be read and the raw scan runs.
std::string WithBrokenStartXRef(const std::string& Pdf)
{
    const size_t at = Pdf.rfind("startxref\n");
    return Pdf.substr(0, at) + "startxref\n5\n%%EOF\n";
}

std::string PdfText(const std::string& Pdf, const std::string& Password = {})
{
    std::vector<std::string> argv{"pdftotext"};
    if (!Password.empty())
        argv.insert(argv.end(), {"-upw", Password});
    argv.insert(argv.end(), {Pdf, "-"});
    return kt::Run(argv).out;
}

// ---------------------------------------------------------------------------
// Open, embed, annotate page 2 and save through the API object

const std::string kTitle = "Reliable";
const std::string kAuthor = "Klemmo";

class ReliableSourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xml::InitializeXml();
        InitializeSorvikPDFLibraryFontConst();
        InitializeSorvikPDFLibraryExtra();
    }

    void SetUp() override
    {
        attachment = dir.file("note.txt");
        attachmentBytes = "attached bytes\r\n%%EOF\n" + std::string(2000, 'z');
        kt::WriteFile(attachment, attachmentBytes);
    }

    struct TRun {
        int32_t Opened = 0;
        int32_t Saved = 0;
        int32_t OpenError = 0;   // the last error after a refused open
        std::string Out;
    };

    TRun Attach(const std::string& Name, const std::string& Source, const std::string& Password = {},
                int32_t Page = 2)
    {
        TRun run;
        std::string file = Name;
        std::replace(file.begin(), file.end(), '/', '-');
        const std::string in = dir.file(file + ".pdf");
        kt::WriteFile(in, Source);
        run.Out = dir.file(file + "-out.pdf");
        TSorvikPDFLibrary1111 pdf;
        run.Opened = pdf.OpenFile(rtl::Utf8ToWide(in), rtl::Utf8ToWide(Password));
        if (run.Opened != 1) {
            run.OpenError = pdf.TakeLastError();
            return run;
        }
        const int32_t handle = pdf.EmbedFileFromDisk(rtl::Utf8ToWide(attachment), u"text/plain");
        pdf.GoToPage(Page);
        pdf.AddAttachmentAnnotation(handle, rtl::Utf8ToWide(kTitle), 1, 1, 1, 1, rtl::Utf8ToWide(kAuthor), 2, 100);
        run.Saved = pdf.SaveAs(rtl::Utf8ToWide(run.Out));
        return run;
    }

    // The saved file passes every reader, carries the attachment on page 2
    // only and shows the three pages' text. FileReadable false: poppler
    // cannot decrypt the attached file itself (see the /EFF test).
    void ExpectGoodOutput(const TRun& Run, const std::string& Password = {}, bool FileReadable = true)
    {
        ASSERT_EQ(Run.Opened, 1);
        ASSERT_EQ(Run.Saved, 1);
        if (FileReadable) {
            EXPECT_TRUE(kt::CarriesAttachment(Run.Out, Password, 2, "note.txt", attachmentBytes, kTitle, kAuthor));
        } else {
            const kt::RunResult check = kt::QpdfCheck(Run.Out, Password);
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            EXPECT_EQ(kt::Run({"pdfdetach", "-upw", Password, "-list", Run.Out}).out, "1 embedded files\n1: note.txt\n");
        }
        EXPECT_EQ(kt::PdfInfoPages(Run.Out, Password), 3);
        const std::string text = PdfText(Run.Out, Password);
        for (const char* page : {"Page one", "Page two", "Page three"})
            EXPECT_NE(text.find(page), std::string::npos) << page << " in\n" << text;
    }

    kt::TempDir dir;
    std::string attachment, attachmentBytes;
};

struct TCase {
    const char* Name;
    std::function<std::string()> Make;
};

}  // namespace

// ---------------------------------------------------------------------------
// /Prev loops: the chain stops at the loop, and what the newest sections
// deleted stays deleted.

TEST_F(ReliableSourcesTest, PrevLoopsKeepWhatWasRead)
{
    // The base has an outline that the update deletes (catalog without
    // /Outlines, object 10 freed).
    const auto updated = [](bool OldestLoops, bool NewestLoops) {
        TSource source = ClassicSource("/Outlines 10 0 R ");
        source.Add(10, "<< /Type /Outlines /Count 0 >>");
        const int64_t base = source.AddTable("/Root 1 0 R", {}, {}, OldestLoops);
        source.Append(" ");
        source.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string keys = "/Root 1 0 R";
        const int64_t update = static_cast<int64_t>(source.Text().size());
        keys += " /Prev " + std::to_string(NewestLoops ? update : base);
        source.AddTable(keys, {1}, {10});
        return source.Finish(update);
    };
    const TCase cases[] = {
        {"oldest section names itself", [&] { return updated(true, false); }},
        {"newest section names itself", [&] { return updated(false, true); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = c.Make();
        const TRun run = Attach(c.Name, source);
        ExpectGoodOutput(run);
        if (std::string(c.Name).starts_with("oldest")) {
            // The deleted outline does not come back (it would dangle).
            EXPECT_EQ(kt::ReadFile(run.Out).find("/Outlines"), std::string::npos);
        }
    }
}

// An update that deletes outline items, then a /Prev that loops or leads
// nowhere: the raw scan adds the objects that no section read lists, and
// what the newest section deleted or replaced stays so, wherever its old
// version lies (an object header, an object stream).
TEST_F(ReliableSourcesTest, PrevLoopsDoNotBringDeletedObjectsBack)
{
    // Outline 10 with items 11 to 13; the update keeps item 11 only and
    // frees 12 and 13.
    const auto item = [](const char* Title, const std::string& Links) {
        return std::string("<< /Title (") + Title + ") /Parent 10 0 R /Dest [3 0 R /Fit] " + Links + ">>";
    };
    const std::vector<std::pair<int, std::string>> outline{
        {10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>"},
        {11, item("Item one", "/Next 12 0 R ")},
        {12, item("Item two", "/Prev 11 0 R /Next 13 0 R ")},
        {13, item("Item three", "/Prev 12 0 R ")}};
    const std::vector<std::pair<int, std::string>> kept{
        {10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"}, {11, item("Item one", "")}};
    enum class Old { DirectItems, ItemsInObjectStream };
    enum class New { ClassicTable, ObjectStream };
    // ToItself: the update's /Prev names the update, so the base is never
    // read; otherwise it names an offset where no section is.
    const auto make = [&](Old Base, New Update, bool ToItself) {
        TSource source;
        for (const auto& [number, body] : PageDictionaries("/Outlines 10 0 R "))
            source.Add(number, body);
        AddContents(source);
        if (Base == Old::DirectItems) {
            for (const auto& [number, body] : outline)
                source.Add(number, body);
            source.AddTable("/Root 1 0 R");
        } else {
            source.AddObjectStream(20, outline);
            source.AddXRefStream(21, "/Root 1 0 R");
        }
        source.Append(" ");
        int64_t update = 0;
        const auto prev = [&] { return " /Prev " + std::to_string(ToItself ? update : 999999); };
        if (Update == New::ClassicTable) {
            for (const auto& [number, body] : kept)
                source.Add(number, body);
            update = static_cast<int64_t>(source.Text().size());
            source.AddTable("/Root 1 0 R" + prev(), {10, 11}, {12, 13});
        } else {
            source.AddObjectStream(22, kept);
            source.Free(12);
            source.Free(13);
            update = static_cast<int64_t>(source.Text().size());
            source.AddXRefStream(23, "/Root 1 0 R" + prev(), {10, 11, 12, 13, 22, 23});
        }
        return source.Finish(update);
    };
    const TCase cases[] = {
        {"direct items, classic update naming itself", [&] { return make(Old::DirectItems, New::ClassicTable, true); }},
        // The replaced items' old headers must not win over the update's
        // object stream: the outline would show the deleted items again.
        {"direct items, object-stream update naming itself",
         [&] { return make(Old::DirectItems, New::ObjectStream, true); }},
        {"items in an object stream, classic update naming itself",
         [&] { return make(Old::ItemsInObjectStream, New::ClassicTable, true); }},
        {"items in an object stream, object-stream update naming itself",
         [&] { return make(Old::ItemsInObjectStream, New::ObjectStream, true); }},
        {"direct items, classic update naming nothing", [&] { return make(Old::DirectItems, New::ClassicTable, false); }},
        {"items in an object stream, object-stream update naming nothing",
         [&] { return make(Old::ItemsInObjectStream, New::ObjectStream, false); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Attach(c.Name, c.Make());
        ExpectGoodOutput(run);
        const kt::RunResult shown = kt::Run({"mutool", "show", run.Out, "outline"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("Item one"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("Item two"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("Item three"), std::string::npos) << shown.out;
        const kt::QpdfObjects json(run.Out);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json& root = json.Resolve(json.Resolve(json.Trailer()["/Root"])["/Outlines"]);
        EXPECT_EQ(root["/Count"].number, 1);
        EXPECT_EQ(root["/First"].text, root["/Last"].text);
        // The deleted items are not in the file at all.
        EXPECT_TRUE(json.Object("12 0 R").IsNull());
        EXPECT_TRUE(json.Object("13 0 R").IsNull());
    }
}

// ---------------------------------------------------------------------------
// Garbage classic tables: the raw scan runs when a row or a subsection
// header does not parse, or when the table leads to no catalog.

TEST_F(ReliableSourcesTest, GarbageClassicTablesAreRepaired)
{
    const auto classic = [] {
        TSource source = ClassicSource();
        return source.Finish(source.AddTable("/Root 1 0 R"));
    };
    // The table's rows, one per object, follow "N 1" lines.
    const TCase cases[] = {
        {"comment after a row", [&] { return Replaced(classic(), " n \n3 1\n", " n % the page tree\n3 1\n"); }},
        {"blank lines between rows", [&] { return Replaced(classic(), "\n3 1\n", "\n\n\n3 1\n"); }},
        {"unparsable subsection header", [&] { return Replaced(classic(), "\n4 1\n", "\n4 one\n"); }},
        {"subsection numbered wrongly",
         [&] { return Replaced(classic(), "\n1 1\n", "\n11 1\n"); }},   // no catalog in the table
        {"count beyond the rows", [&] { return Replaced(classic(), "\n5 1\n", "\n5 3\n"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectGoodOutput(Attach(c.Name, c.Make()));
    }
}

// ---------------------------------------------------------------------------
// Cross-reference streams, object streams and repaired trailers

TEST_F(ReliableSourcesTest, StreamsThatBendTheRulesAreRead)
{
    // Catalog and page dictionaries in object stream 10, the contents direct,
    // cross-reference stream 11 with the given keys.
    const auto packed = [](const std::string& XRefKeys, const std::string& ObjStmKeys, bool SelfFirst) {
        TSource source;
        source.AddObjectStream(10, PageDictionaries(), ObjStmKeys, SelfFirst);
        AddContents(source);
        return source.Finish(source.AddXRefStream(11, XRefKeys));
    };
    const TCase cases[] = {
        {"cross-reference stream with /Filter null", [&] { return packed("/Root 1 0 R /Filter null", "/Type /ObjStm", false); }},
        {"/Size beyond the rows", [&] { return packed("/Root 1 0 R /Size 40", "/Type /ObjStm", false); }},
        {"object stream without /Type", [&] { return packed("/Root 1 0 R", "", false); }},
        {"object stream of another /Type", [&] { return packed("/Root 1 0 R", "/Type /Objects", false); }},
        {"pair list naming the stream first", [&] { return packed("/Root 1 0 R", "/Type /ObjStm", true); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectGoodOutput(Attach(c.Name, c.Make()));
    }
}

TEST_F(ReliableSourcesTest, LinearizedFileUpdatedWithCrossReferenceStreams)
{
    // qpdf's linearized file pads the first-page section with blanks; the
    // update's /Prev points 25 bytes into that padding.
    const std::string base = dir.file("base.pdf");
    const std::string linearized = dir.file("linearized.pdf");
    kt::WriteFile(base, kt::ThreePagePdf());
    ASSERT_TRUE(kt::QpdfMake(base, linearized, {"--linearize", "--object-streams=generate"}));
    const std::string lin = kt::ReadFile(linearized);
    const int64_t firstSection = std::stoll(lin.substr(lin.rfind("startxref") + 9));
    ASSERT_EQ(lin.substr(static_cast<size_t>(firstSection - 25), 25).find_first_not_of(" \n"), std::string::npos);
    std::smatch root, size;
    ASSERT_TRUE(std::regex_search(lin, root, std::regex(R"(/Root (\d+) 0 R)")));
    ASSERT_TRUE(std::regex_search(lin, size, std::regex(R"(/Size (\d+))")));
    const int next = std::stoi(size[1]);

    // An update as a cross-reference stream: a new information dictionary.
    const auto update = [&](int64_t Prev, bool BreakStartXRef) {
        std::string text = lin;
        const int64_t info = static_cast<int64_t>(text.size());
        text += std::to_string(next) + " 0 obj\n<< /Title (Updated) >>\nendobj\n";
        const int64_t at = static_cast<int64_t>(text.size());
        std::string rows;
        for (int64_t offset : {info, at}) {
            rows += '\x01';
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += static_cast<char>((offset >> shift) & 0xFF);
            rows += std::string(2, '\0');
        }
        text += std::to_string(next + 1) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + std::to_string(next) +
                " 2] /Size " + std::to_string(next + 2) + " /Root " + root[1].str() + " 0 R /Info " +
                std::to_string(next) + " 0 R /Prev " + std::to_string(Prev) + " /Length " +
                std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
        text += "startxref\n" + std::to_string(BreakStartXRef ? 5 : at) + "\n%%EOF\n";
        return text;
    };
    const TCase cases[] = {
        {"/Prev into the padding", [&] { return update(firstSection - 25, false); }},
        // The chain cannot be read at all: the raw scan reads every
        // cross-reference stream it finds, newest first.
        {"scan of every stream", [&] { return update(7, true); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Attach(c.Name, c.Make());
        ExpectGoodOutput(run);
        EXPECT_NE(kt::PdfInfo(run.Out).out.find("Updated"), std::string::npos);
    }
}

TEST_F(ReliableSourcesTest, RepairsFindTheCatalogAndTheObjectsOfObjectStreams)
{
    const auto classicWithoutRoot = [] {
        TSource source = ClassicSource();
        return WithBrokenStartXRef(source.Finish(source.AddTable("/Info 1 0 R")));
    };
    // Page dictionaries in object stream 10, listed by no surviving
    // cross-reference data (a classic table of the direct objects only).
    const auto unlisted = [] {
        TSource source;
        source.AddObjectStream(10, PageDictionaries());
        AddContents(source);
        return WithBrokenStartXRef(source.Finish(source.AddTable("/Root 1 0 R", {6, 7, 8, 10})));
    };
    // Font 9 defined three times: directly (oldest), in object stream 10 and
    // in object stream 12 (newest, the one that counts).
    const auto newestWins = [] {
        TSource source;
        source.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        source.AddObjectStream(10, PageDictionaries());
        source.AddObjectStream(12, {{9, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}});
        AddContents(source);
        return WithBrokenStartXRef(source.Finish(source.AddTable("/Root 1 0 R", {6, 7, 8, 10, 12})));
    };
    const TCase cases[] = {
        {"scanned trailer without /Root", classicWithoutRoot},
        {"no trailer at all", [] {
             TSource source = ClassicSource();
             return source.Text() + "%%EOF\n";
         }},
        {"object stream no stream lists", unlisted},
        {"newest definition wins", newestWins},
        // No header, but objects and a table other readers use.
        {"no header, offsets kept", [] {
             TSource source = ClassicSource();
             return Replaced(source.Finish(source.AddTable("/Root 1 0 R")), "%PDF-1.4", "%XXX-1.4");
         }},
        {"no header at all", [] {
             TSource source = ClassicSource();
             return source.Finish(source.AddTable("/Root 1 0 R")).substr(9);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Attach(c.Name, c.Make());
        ExpectGoodOutput(run);
        if (std::string(c.Name) == "newest definition wins") {
            const std::string fonts = kt::Run({"pdffonts", run.Out}).out;
            EXPECT_NE(fonts.find("Times-Roman"), std::string::npos) << fonts;
        }
        if (std::string(c.Name).starts_with("no header")) {
            EXPECT_TRUE(std::regex_search(kt::PdfInfo(run.Out).out, std::regex("PDF version: +1\\.4\n")));
        }
    }
}

TEST_F(ReliableSourcesTest, EncryptedObjectStreamsNoStreamListsAreReadAfterThePassword)
{
    // qpdf's AES-256 file with object streams whose cross-reference stream
    // is no longer recognisable: the repair finds the object streams by
    // their dictionaries and reads them once the password is known.
    const std::string base = dir.file("plain.pdf");
    const std::string encrypted = dir.file("encrypted.pdf");
    kt::WriteFile(base, kt::ThreePagePdf());
    ASSERT_TRUE(kt::QpdfMake(base, encrypted,
                             {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--"}));
    std::string damaged = kt::ReadFile(encrypted);
    for (size_t at = damaged.find("/Type /XRef"); at != std::string::npos; at = damaged.find("/Type /XRef", at))
        damaged.replace(at, 11, "/Type /XRxf");
    damaged = WithBrokenStartXRef(damaged);

    EXPECT_EQ(Attach("no-password", damaged).OpenError, VelqoPDFErrorPassword);
    const TRun run = Attach("damaged-encrypted", damaged, "user");
    ExpectGoodOutput(run, "user");
    EXPECT_NE(kt::QpdfCheck(run.Out).exitCode, 0) << "opens without its password";
}

// ---------------------------------------------------------------------------
// Encryption of embedded files only

namespace {

std::string Hex(const std::string& Bytes)
{
    return "<" + kt::ToHex(Bytes) + ">";
}

// The entries and file key of a standard handler of revision 4 with 128-bit
// keys, user password "user" and owner password "owner".
struct TRevision4Keys {
    int32_t P = -4;
    std::string Id = kt::FromHex("00112233445566778899aabbccddeeff");
    std::string O = security::ComputeOwnerEntry(security::ComputeOwnerKey("owner", "user", 4, 16), "user", 4);
    std::string Key = security::ComputeFileKeyRC4("user", O, P, Id, true, 4, 16);
    std::string U = security::ComputeUserEntry(Key, Id, 4);
};

// The three pages in clear, with a standard handler of revision 4 whose
// strings and streams use /Identity and whose embedded files use AESV2
// (user password "user", owner "owner").
std::string EmbeddedFilesOnlyEncrypted()
{
    const TRevision4Keys k;
    const int32_t p = k.P;
    const std::string& id = k.Id;
    const std::string& o = k.O;
    const std::string& u = k.U;
    TSource source("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    for (const auto& [number, body] : PageDictionaries())
        source.Add(number, body);
    AddContents(source);
    source.Add(10, "<< /Title (Files only) >>");
    source.Add(11, "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + std::to_string(p) + " /O " + Hex(o) + " /U " +
                       Hex(u) + " /StmF /Identity /StrF /Identity /EFF /StdCF /CF << /StdCF << /CFM /AESV2 "
                       "/AuthEvent /EFOpen /Length 16 >> >> >>");
    return source.Finish(
        source.AddTable("/Root 1 0 R /Info 10 0 R /Encrypt 11 0 R /ID [" + Hex(id) + " " + Hex(id) + "]"));
}

// The data of stream object Number as the file stores them (qpdf's raw
// stream data are decrypted already), or nothing.
std::string StoredStreamData(const std::string& Pdf, int Number)
{
    const std::regex object("(^|[\\r\\n])" + std::to_string(Number) + " 0 obj");
    std::smatch found;
    if (!std::regex_search(Pdf, found, object))
        return std::string();
    const size_t start = static_cast<size_t>(found.position(0) + found.length(0));
    size_t data = Pdf.find("stream", start);
    std::smatch length;
    const std::string dict = Pdf.substr(start, data == std::string::npos ? 0 : data - start);
    if (data == std::string::npos || !std::regex_search(dict, length, std::regex("/Length (\\d+)")))
        return std::string();
    data += 6;
    if (Pdf.compare(data, 2, "\r\n") == 0)
        data += 2;
    else if (data < Pdf.size() && (Pdf[data] == '\n' || Pdf[data] == '\r'))
        ++data;
    return Pdf.substr(data, static_cast<size_t>(std::stoul(length[1].str())));
}

std::string EncryptionLine(const std::string& Report, const std::string& Start)
{
    const size_t at = Report.find(Start);
    return at == std::string::npos ? std::string() : Report.substr(at, Report.find('\n', at) - at);
}

}  // namespace

TEST_F(ReliableSourcesTest, EncryptionOfEmbeddedFilesOnly)
{
    const std::string source = EmbeddedFilesOnlyEncrypted();
    const std::string sourcePath = dir.file("files-only.pdf");
    kt::WriteFile(sourcePath, source);
    ASSERT_EQ(kt::QpdfCheck(sourcePath, "user").exitCode, 0) << kt::QpdfCheck(sourcePath, "user").out;

    // Opened like any encrypted file: the password is asked for.
    EXPECT_EQ(Attach("files-only-no-password", source).OpenError, VelqoPDFErrorPassword);
    const TRun run = Attach("files-only", source, "user");
    ExpectGoodOutput(run, "user", false);

    // The same handler on save, and the new file encrypted with /EFF: only
    // the password lets pdfdetach read it.
    const std::string before = kt::QpdfShowEncryption(sourcePath, "user").out;
    const std::string after = kt::QpdfShowEncryption(run.Out, "user").out;
    for (const char* line : {"R = ", "stream encryption method", "string encryption method", "file encryption method"}) {
        EXPECT_FALSE(EncryptionLine(before, line).empty()) << line << "\n" << before;
        EXPECT_EQ(EncryptionLine(after, line), EncryptionLine(before, line)) << after;
    }
    EXPECT_EQ(PdfText(run.Out, "user"), PdfText(sourcePath, "user"));

    // The new file names its crypt filter itself (/Crypt, /StdCF), so qpdf,
    // which applies /StmF to embedded files otherwise, decrypts it; poppler
    // follows /StmF whatever the stream says. The stored bytes are AES-128
    // under the object key made from the file key qpdf reports, and inflate
    // to the file.
    const std::string out = kt::ReadFile(run.Out);
    EXPECT_EQ(out.find("attached bytes"), std::string::npos);
    const size_t params = out.find("/Params");
    ASSERT_NE(params, std::string::npos);
    const size_t header = out.rfind(" 0 obj", params);
    const size_t numberStart = out.find_last_of("\n\r", header) + 1;
    const int number = std::stoi(out.substr(numberStart, header - numberStart));
    EXPECT_EQ(kt::Run({"qpdf", "--password=user", "--show-object=" + std::to_string(number), "--filtered-stream-data",
                       run.Out}).out,
              attachmentBytes);
    const std::string stored = StoredStreamData(out, number);
    const std::string report = kt::Run({"qpdf", "--password=user", "--show-encryption-key", "--show-encryption", run.Out}).out;
    std::smatch key;
    ASSERT_TRUE(std::regex_search(report, key, std::regex("Encryption key = ([0-9a-f]+)")));
    std::string salted = kt::FromHex(key[1]);
    salted += std::string{static_cast<char>(number & 0xFF), static_cast<char>((number >> 8) & 0xFF),
                          static_cast<char>((number >> 16) & 0xFF), 0, 0};
    salted += "sAlT";
    const std::string objectKey = kt::ToHex(kt::Run({"openssl", "dgst", "-md5", "-binary"}, salted).out.substr(0, 16));
    ASSERT_GT(stored.size(), 16u);
    const kt::RunResult clear = kt::Run({"openssl", "enc", "-d", "-aes-128-cbc", "-K", objectKey, "-iv",
                                          kt::ToHex(stored.substr(0, 16))},
                                         stored.substr(16));
    ASSERT_EQ(clear.exitCode, 0) << clear.err;
    EXPECT_EQ(FlateDecodeString(clear.out), attachmentBytes);
}

// /EFF /Identity beside encrypted strings and streams: embedded files stay in
// clear. The new file, and one a previous save added, must come out of every
// reader as their bytes, while the pages stay encrypted and the handler
// (/EFF among it) stays as the source has it. A source without /EFF keeps
// its embedded files under /StmF with no crypt filter of their own.
TEST_F(ReliableSourcesTest, EmbeddedFilesFollowTheirCryptFilter)
{
    struct TRow {
        const char* Name;
        std::vector<std::string> Encrypt;   // qpdf's options after "--encrypt user owner"
        bool FilesClear;                     // /EFF /Identity patched in
        const char* StreamMethod;
    };
    const TRow rows[] = {
        {"rc4-v4-eff-identity", {"128", "--use-aes=n", "--force-V4"}, true, "RC4"},
        {"aesv2-eff-identity", {"128", "--use-aes=y"}, true, "AESv2"},
        {"aesv3-eff-identity", {"256"}, true, "AESv3"},
        {"aesv3-without-eff", {"256"}, false, "AESv3"},
    };
    const std::string base = dir.file("eff-base.pdf");
    kt::WriteFile(base, kt::ThreePagePdf());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string made = dir.file(std::string(row.Name) + "-made.pdf");
        std::vector<std::string> args{"--allow-weak-crypto", "--object-streams=disable", "--encrypt", "user", "owner"};
        args.insert(args.end(), row.Encrypt.begin(), row.Encrypt.end());
        args.push_back("--");
        ASSERT_TRUE(kt::QpdfMake(base, made, args));
        std::string source = kt::ReadFile(made);
        if (row.FilesClear) {
            // Same length, so the table's offsets hold: /AuthEvent /DocOpen
            // is the default and gives way to /EFF in the outer dictionary.
            const std::string from = "<< /CF << /StdCF << /AuthEvent /DocOpen ";
            const std::string to = "<< /EFF /Identity /CF << /StdCF <<      ";
            const size_t at = source.find(from);
            ASSERT_NE(at, std::string::npos) << "qpdf wrote another /Encrypt";
            source.replace(at, from.size(), to);
        }
        const std::string sourcePath = dir.file(std::string(row.Name) + ".pdf");
        kt::WriteFile(sourcePath, source);
        const std::string fileMethod = row.FilesClear ? "none" : row.StreamMethod;
        const std::string before = kt::QpdfShowEncryption(sourcePath, "user").out;
        ASSERT_EQ(EncryptionLine(before, "file encryption method"), "file encryption method: " + fileMethod) << before;

        const TRun run = Attach(std::string(row.Name) + "-once", source, "user");
        ExpectGoodOutput(run, "user");
        const std::string after = kt::QpdfShowEncryption(run.Out, "user").out;
        for (const char* line : {"R = ", "stream encryption method", "string encryption method", "file encryption method"})
            EXPECT_EQ(EncryptionLine(after, line), EncryptionLine(before, line)) << after;
        EXPECT_NE(kt::QpdfCheck(run.Out).exitCode, 0) << "opens without its password";
        // A crypt filter of its own only where /EFF and /StmF differ.
        const std::string out = kt::ReadFile(run.Out);
        EXPECT_EQ(out.find("/Crypt") != std::string::npos, row.FilesClear);
        const size_t params = out.find("/Params");
        ASSERT_NE(params, std::string::npos);
        const size_t header = out.rfind(" 0 obj", params);
        const size_t numberStart = out.find_last_of("\n\r", header) + 1;
        const std::string number = out.substr(numberStart, header - numberStart);
        const auto storedInClear = [&](const std::string& Pdf) {
            return FlateDecodeString(StoredStreamData(kt::ReadFile(Pdf), std::stoi(number))) == attachmentBytes;
        };
        EXPECT_EQ(storedInClear(run.Out), row.FilesClear);
        if (row.FilesClear) {
            EXPECT_NE(out.find("/Name /Identity"), std::string::npos);
        }

        // The saved file as a source: its embedded file is kept as it is
        // stored, and both files come out whole.
        const TRun again = Attach(std::string(row.Name) + "-twice", out, "user");
        ASSERT_EQ(again.Saved, 1);
        const kt::RunResult check = kt::QpdfCheck(again.Out, "user");
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(EncryptionLine(kt::QpdfShowEncryption(again.Out, "user").out, "file encryption method"),
                  "file encryption method: " + fileMethod);
        EXPECT_EQ(kt::Run({"pdfdetach", "-upw", "user", "-list", again.Out}).out,
                  "2 embedded files\n1: note.txt\n2: note.txt\n");
        for (const char* index : {"1", "2"}) {
            const std::string saved = dir.file(std::string(row.Name) + "-saved-" + index);
            EXPECT_EQ(kt::Run({"pdfdetach", "-upw", "user", "-save", index, "-o", saved, again.Out}).exitCode, 0);
            EXPECT_EQ(kt::ReadFile(saved), attachmentBytes) << "file " << index;
        }
        EXPECT_EQ(PdfText(again.Out, "user"), PdfText(sourcePath, "user"));

        if (!row.FilesClear)
            continue;
        // A source whose embedded file is in clear by /EFF alone, without a
        // crypt filter of its own (same length again): written as it is
        // stored, not encrypted by /StmF.
        std::string bare = out;
        std::smatch own;
        ASSERT_TRUE(std::regex_search(bare, own, std::regex(R"(/Filter \[ /Crypt /FlateDecode \]\s*/DecodeParms \[[^\]]*\])")));
        const std::string plain = "/Filter /FlateDecode";
        bare.replace(static_cast<size_t>(own.position(0)), static_cast<size_t>(own.length(0)),
                     plain + std::string(static_cast<size_t>(own.length(0)) - plain.size(), ' '));
        const TRun kept = Attach(std::string(row.Name) + "-bare", bare, "user");
        ASSERT_EQ(kept.Saved, 1);
        const kt::RunResult keptCheck = kt::QpdfCheck(kept.Out, "user");
        EXPECT_EQ(keptCheck.exitCode, 0) << keptCheck.out << keptCheck.err;
        EXPECT_TRUE(storedInClear(dir.file(std::string(row.Name) + "-bare.pdf")));
        EXPECT_TRUE(storedInClear(kept.Out));
    }
}

// A metadata packet behind the stream's own /Identity crypt filter (how
// files kept with /EncryptMetadata false mark it) is read like any other:
// the document is saved, with the source's title in the new packet.
TEST_F(ReliableSourcesTest, MetadataBehindTheIdentityCryptFilterIsRead)
{
    const std::string packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Kept "
        "title</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    TSource source = ClassicSource("/Metadata 10 0 R ");
    source.AddStream(10, "/Type /Metadata /Subtype /XML /Filter /Crypt /DecodeParms << /Name /Identity >>", packet);
    const TRun run = Attach("metadata-identity-crypt", source.Finish(source.AddTable("/Root 1 0 R")));
    ExpectGoodOutput(run);
    const std::string meta = kt::Run({"pdfinfo", "-meta", run.Out}).out;
    EXPECT_NE(meta.find("Kept title"), std::string::npos) << meta;
}

// ---------------------------------------------------------------------------
// Signed, encrypted sources: the /Contents of a signature dictionary is
// never encrypted, so it must come out byte for byte as it went in.

namespace {

// 7,000 bytes that look like a signature (no byte pattern an encryption
// could keep by chance) and the padding signers leave after it.
std::string SignatureBytes(int Seed)
{
    std::string bytes;
    uint32_t state = 2463534242u + static_cast<uint32_t>(Seed);
    for (int i = 0; i < 7000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes += static_cast<char>(state & 0xFF);
    }
    return bytes + std::string(100, '\0');
}

// The three pages with two signature fields: field 10 names its signature
// dictionary 11 by reference, field 12 holds one directly as its /V. Both
// have /Type /Sig, the signatures that qpdf leaves in clear when it encrypts.
std::string SignedSource()
{
    TSource source("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    for (const auto& [number, body] :
         PageDictionaries("/AcroForm << /Fields [10 0 R 12 0 R] /SigFlags 3 >> "))
        source.Add(number, body);
    AddContents(source);
    const std::string sigKeys = "/Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] ";
    source.Add(10, "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /V 11 0 R >>");
    source.Add(11, "<< /Type /Sig " + sigKeys + "/M (D:20240101000000Z) /Contents <" +
                       kt::ToHex(SignatureBytes(1)) + "> >>");
    source.Add(12, "<< /FT /Sig /T (Stamp) /V << /Type /Sig " + sigKeys + "/Contents <" +
                       kt::ToHex(SignatureBytes(2)) + "> >> >>");
    return source.Finish(source.AddTable("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
                                         "<00112233445566778899AABBCCDDEEFF>]"));
}

// The signatures' bytes as qpdf shows them (decrypted where the file
// encrypts them).
std::vector<std::string> SignatureContents(const std::string& Pdf, const std::string& Password)
{
    const kt::QpdfObjects json(Pdf, Password);
    EXPECT_TRUE(json.ok()) << json.error();
    return json.SignatureContents();
}

}  // namespace

TEST_F(ReliableSourcesTest, SignatureContentsOfEncryptedSourcesAreKept)
{
    const std::string plain = dir.file("signed.pdf");
    kt::WriteFile(plain, SignedSource());
    ASSERT_EQ(kt::QpdfCheck(plain).exitCode, 0) << kt::QpdfCheck(plain).out;
    std::vector<std::string> expected{SignatureBytes(1), SignatureBytes(2)};
    std::sort(expected.begin(), expected.end());
    // (Compared as a whole: a difference would print kilobytes of bytes.)
    ASSERT_TRUE(SignatureContents(plain, "") == expected);

    struct TEncryption {
        const char* Name;
        std::vector<std::string> Args;
    };
    const std::vector<TEncryption> cases{
        {"rc4-128", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}},
        {"aes-128", {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}},
        {"aes-256", {"--encrypt", "user", "owner", "256", "--"}},
    };
    for (const TEncryption& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string encrypted = dir.file(std::string(c.Name) + ".pdf");
        ASSERT_TRUE(kt::QpdfMake(plain, encrypted, c.Args));
        // qpdf leaves the signatures in clear, as the standard says.
        ASSERT_TRUE(SignatureContents(encrypted, "user") == expected);
        const std::string source = kt::ReadFile(encrypted);
        for (const int seed : {1, 2})
            ASSERT_NE(source.find(kt::ToHex(SignatureBytes(seed).substr(0, 32))), std::string::npos);

        const TRun run = Attach(std::string(c.Name) + "-signed", source, "user");
        ExpectGoodOutput(run, "user");
        EXPECT_TRUE(SignatureContents(run.Out, "user") == expected) << "the signatures changed";
        // The saved file is encrypted and still holds the signatures in clear.
        EXPECT_NE(kt::QpdfCheck(run.Out).exitCode, 0) << "opens without its password";
        const std::string decrypted = dir.file(std::string(c.Name) + "-decrypted.pdf");
        ASSERT_TRUE(kt::QpdfMake(run.Out, decrypted, {"--password=user", "--decrypt"}));
        EXPECT_TRUE(SignatureContents(decrypted, "") == expected) << "the signatures changed";
    }
}

// A signature dictionary without /Type is known as the /V of a signature
// field, here one whose /FT its parent gives. qpdf encrypts such a /Contents
// when it encrypts the file, so the clear signature is put back by hand (the
// offsets then move; the reader finds the objects by their headers).
TEST_F(ReliableSourcesTest, SignatureContentsOfAnUntypedFieldValueAreKept)
{
    TSource source("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    for (const auto& [number, body] : PageDictionaries("/AcroForm << /Fields [10 0 R] /SigFlags 3 >> "))
        source.Add(number, body);
    AddContents(source);
    source.Add(10, "<< /FT /Sig /T (Signatures) /Kids [12 0 R] >>");
    source.Add(11, "<< /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] /Contents <" +
                       kt::ToHex(SignatureBytes(3)) + "> >>");
    source.Add(12, "<< /Parent 10 0 R /T (One) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /V 11 0 R >>");
    const std::string plain = dir.file("untyped.pdf");
    kt::WriteFile(plain, source.Finish(source.AddTable("/Root 1 0 R")));
    const std::string encrypted = dir.file("untyped-aes.pdf");
    ASSERT_TRUE(kt::QpdfMake(plain, encrypted, {"--encrypt", "user", "owner", "256", "--"}));
    std::string bytes = kt::ReadFile(encrypted);
    const size_t range = bytes.find("/ByteRange");
    ASSERT_NE(range, std::string::npos);
    const size_t open = bytes.find("/Contents <", range);
    ASSERT_NE(open, std::string::npos);
    const size_t close = bytes.find('>', open);
    const std::string clearHex = kt::ToHex(SignatureBytes(3));
    bytes.replace(open + 11, close - open - 11, clearHex);

    const TRun run = Attach("untyped-signature", bytes, "user");
    ASSERT_EQ(run.Opened, 1);
    ASSERT_EQ(run.Saved, 1);
    EXPECT_EQ(kt::PdfInfoPages(run.Out, "user"), 3);
    std::string out = kt::ReadFile(run.Out);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char C) { return std::tolower(C); });
    EXPECT_NE(out.find(clearHex), std::string::npos) << "the signature went through the cipher";
}

// ---------------------------------------------------------------------------
// Dates, page-tree leaves and stream keywords that other readers accept

TEST_F(ReliableSourcesTest, CreationDateOfTheSourceIsKeptWhateverItsForm)
{
    const auto pdfinfoLine = [](const std::string& Pdf, const std::string& Key) {
        const std::string info = kt::PdfInfo(Pdf).out;
        const size_t at = info.find(Key + ":");
        return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
    };
    for (const char* date : {"D:20160105235355Z00'00'", "D:20160105235355+01'00'", "D:2016", "20160105",
                             "Tuesday"}) {
        SCOPED_TRACE(date);
        TSource source = ClassicSource();
        source.Add(10, std::string("<< /Producer (Some producer) /CreationDate (") + date + ") >>");
        const std::string text = source.Finish(source.AddTable("/Root 1 0 R /Info 10 0 R"));
        const TRun run = Attach("dated", text);
        ExpectGoodOutput(run);
        const std::string in = dir.file("dated.pdf");
        EXPECT_FALSE(pdfinfoLine(in, "CreationDate").empty());
        EXPECT_EQ(pdfinfoLine(run.Out, "CreationDate"), pdfinfoLine(in, "CreationDate"));
        const kt::QpdfObjects json(run.Out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_EQ(kt::QpdfText(json.Resolve(json.Trailer()["/Info"])["/CreationDate"]), date);
    }
    // Only a missing date is made.
    TSource source = ClassicSource();
    source.Add(10, "<< /Producer (Some producer) >>");
    const TRun run = Attach("undated", source.Finish(source.AddTable("/Root 1 0 R /Info 10 0 R")));
    ExpectGoodOutput(run);
    EXPECT_FALSE(pdfinfoLine(run.Out, "CreationDate").empty());
}

TEST_F(ReliableSourcesTest, PageTreeLeavesWithoutOrWithAMisspeltTypeArePages)
{
    const std::vector<std::pair<const char*, std::string>> cases{
        {"misspelt key", "/Zype /Page"},
        {"misspelt name", "/Type /Pgae"},
        {"no type", ""},
    };
    for (const auto& [name, typeText] : cases) {
        SCOPED_TRACE(name);
        TSource source("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        for (auto [number, body] : PageDictionaries()) {
            if (number == 4)
                body = Replaced(body, "/Type /Page", typeText);
            source.Add(number, body);
        }
        AddContents(source);
        const TRun run = Attach(std::string("leaf-") + name, source.Finish(source.AddTable("/Root 1 0 R")));
        ExpectGoodOutput(run);
        // The attachment sits on the second page, the one with the odd leaf.
        const kt::QpdfObjects json(run.Out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_EQ(json.PageRef(2), "4 0 R");
        EXPECT_EQ(json.PageAnnotations(2).size(), 1u);
    }
}

TEST_F(ReliableSourcesTest, StreamWithBothEndKeywordsMisspeltKeepsItsData)
{
    // Page two's contents (object 7) with a right /Length: followed by the
    // next object's header, or (when it is the file's last object before a
    // table found by the raw scan) by the end of the file.
    const std::string data = "BT /F1 24 Tf 40 150 Td (Page two) Tj ET";
    const std::string stream = "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data;
    for (const char* ending : {"\nendstrem\nendobk\n", "\nenxstream endojb\n", "\r\nENDSTREAM\r\nENDOBJ\r\n"}) {
        SCOPED_TRACE(ending);
        TSource source("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        for (const auto& [number, body] : PageDictionaries())
            source.Add(number, body);
        source.AddStream(6, "", "BT /F1 24 Tf 40 150 Td (Page one) Tj ET");
        std::string text = source.Text();
        const size_t at7 = text.size();
        text += "7 0 obj\n" + stream + ending;
        const size_t at8 = text.size();
        const std::string three = "BT /F1 24 Tf 40 150 Td (Page three) Tj ET";
        text += "8 0 obj\n<< /Length " + std::to_string(three.size()) + " >>\nstream\n" + three +
                "\nendstream\nendobj\n";
        // The table: the objects written through the source, then 7 and 8.
        const size_t xref = text.size();
        text += "xref\n0 10\n" + TSource::Row(0, 65535, 'f');
        for (int n = 1; n <= 9; ++n) {
            const int64_t offset = n == 7 ? at7 : n == 8 ? at8 : static_cast<int64_t>(
                text.find("\n" + std::to_string(n) + " 0 obj\n") + 1);
            text += TSource::Row(offset, 0, 'n');
        }
        text += "trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        ExpectGoodOutput(Attach("misspelt-keywords", text));
        // The same object last in a file without a table (the raw scan finds
        // the objects): the end of the file follows it.
        const std::string last = text.substr(0, at7) + text.substr(at8, xref - at8) + text.substr(at7, at8 - at7);
        ExpectGoodOutput(Attach("misspelt-keywords-last", last));
    }
}

// ---------------------------------------------------------------------------
// A cross-reference stream row that names an ordinary object as the object
// stream of another: the row is damage, nothing written loses its object.

TEST_F(ReliableSourcesTest, RowsNamingAnOrdinaryObjectAsTheirObjectStream)
{
    // The page dictionaries and the font live in object stream 10; the row
    // of the font (9) is bent to name another object as its container.
    for (const int container : {1, 2, 3, 6, 99}) {
        SCOPED_TRACE(container);
        TSource source;
        std::vector<std::pair<int, std::string>> members;
        for (const auto& [number, body] : PageDictionaries())
            if (number != 1)
                members.push_back({number, body});
        source.Add(1, PageDictionaries()[0].second);
        AddContents(source);
        source.AddObjectStream(10, members);
        const std::string pdf = source.Finish(source.AddXRefStream(11, "/Root 1 0 R"));
        // The font's row: type 2, container 10, index 4.
        const std::string row = std::string("\x02\x00\x00\x00\x0A\x00\x04", 7);
        std::string bent = row;
        bent[4] = static_cast<char>(container);
        const TRun run = Attach("bent-row", Replaced(pdf, row, bent));
        ExpectGoodOutput(run);
        const kt::QpdfObjects json(run.Out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_EQ(json.Resolve(json.Trailer()["/Root"])["/Type"].text, "/Catalog");
        const kt::Json& resources = json.Resolve(json.Object(json.PageRef(1))["/Resources"]);
        const kt::Json& font = json.Resolve(json.Resolve(resources["/Font"])["/F1"]);
        EXPECT_EQ(font["/BaseFont"].text, "/Helvetica");
    }
}

// ---------------------------------------------------------------------------
// Metadata left in the clear by encrypted sources: the metadata stream names
// the Identity crypt filter (or one of method /None, or one whose method the
// handler does not apply) and is written as the source holds it.

namespace {

const std::string kClearPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Packet in "
    "the clear</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Stands in the metadata stream's dictionary until the file is encrypted,
// then gives way to crypt-filter keys of the same length, so that every
// offset stays right.
const std::string kFilterPlaceholder = "/Zzzzzz /Zzzzz /Zzzzzzzzzzz << /Zzzz /Zzzzzzzz >>";

std::string PaddedLike(const std::string& Keys, const std::string& Placeholder)
{
    EXPECT_LE(Keys.size(), Placeholder.size());
    return Keys + std::string(Placeholder.size() - std::min(Keys.size(), Placeholder.size()), ' ');
}

// The decoded data of the catalog's /Metadata as qpdf gives them (it
// applies a stream's own crypt filter), or "(none)". With Mutool, the bytes
// stored as mutool shows them (it decrypts no stream that names a crypt
// filter of its own): qpdf reads a crypt filter of method /None as one it
// does not know and applies the document's own in its place.
std::string MetadataAsReadersSeeIt(const std::string& Pdf, const std::string& Password, bool Mutool = false)
{
    const kt::QpdfObjects json(Pdf, Password);
    EXPECT_TRUE(json.ok()) << json.error();
    const std::string ref = json.Resolve(json.Trailer()["/Root"])["/Metadata"].text;
    if (ref.empty())
        return "(none)";
    const std::string number = ref.substr(0, ref.find(' '));
    const kt::RunResult shown =
        Mutool ? kt::Run({"mutool", "show", "-e", "-b", "-p", Password, Pdf, number})
               : kt::Run({"qpdf", "--password=" + Password, "--show-object=" + number, "--filtered-stream-data", Pdf});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    return shown.out;
}

// The three pages and a metadata packet (object 10) under a standard
// handler of revision 4 with AESV2 (/StdCF); /CF also holds a crypt filter
// of method /None and one of RC4 (/V2). The packet's own crypt filter is
// CryptName; under the RC4 one its data are encrypted with it (user
// password "user", owner "owner").
std::string NamedCryptFilterSource(const std::string& CryptName)
{
    const TRevision4Keys k;
    const int32_t p = k.P;
    const std::string& id = k.Id;
    const std::string& o = k.O;
    const std::string& key = k.Key;
    const std::string& u = k.U;
    TSource source("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    for (const auto& [number, body] : PageDictionaries("/Metadata 10 0 R "))
        source.Add(number, body);
    const char* words[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i)
        source.AddStream(6 + i, "",
                         AESEncryptWithRandomIV(security::ComputeObjectKey(key, 6 + i, 0, true),
                                                std::string("BT /F1 24 Tf 40 150 Td (Page ") + words[i] + ") Tj ET"));
    const std::string data = CryptName == "RC4CF"
                                 ? security::RC4Crypt(security::ComputeObjectKey(key, 10, 0, false), kClearPacket)
                                 : kClearPacket;
    source.AddStream(10,
                     "/Type /Metadata /Subtype /XML /Filter /Crypt /DecodeParms << /Type /CryptFilterDecodeParms "
                     "/Name /" + CryptName + " >>",
                     data);
    source.Add(11, "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + std::to_string(p) + " /O " + Hex(o) + " /U " +
                       Hex(u) + " /StmF /StdCF /StrF /StdCF /CF << /StdCF << /CFM /AESV2 /Length 16 >> "
                       "/NoneCF << /CFM /None >> /RC4CF << /CFM /V2 /Length 16 >> >> >>");
    return source.Finish(source.AddTable("/Root 1 0 R /Encrypt 11 0 R /ID [" + Hex(id) + " " + Hex(id) + "]"));
}

}  // namespace

// A metadata packet that is no well-formed XML (Ghostscript 10 writes a
// value without quotes for PDF 2.0; an element left open, an entity nobody
// defines or a packet cut short are no better), or a catalog's metadata
// stream without /Type /Metadata, cannot be read into a new packet: the
// source's stream is saved as it is held, plain or encrypted again, and
// /Info is still brought up to date. A packet that reads keeps its
// properties in the packet written.
TEST_F(ReliableSourcesTest, MetadataPacketsThatAreNoWellFormedXMLAreKept)
{
    const std::string head =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:xapMM=\"http://ns.adobe.com/xap/1.0/mm/\" xmlns:kx=\"http://example.org/klemmo/\">"
        "<xmp:CreatorTool>Writer of tests</xmp:CreatorTool><xapMM:DocumentID>uuid:5a1b-77</xapMM:DocumentID>"
        "<kx:Shelf>B-12</kx:Shelf></rdf:Description>\n";
    const std::string title =
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Packet title</rdf:li></rdf:Alt></dc:title></rdf:Description>\n";
    const std::string tail = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const std::string wellFormed = head + title + tail;
    struct TRow {
        const char* Name;
        std::string Packet;
        bool Encrypted = false;
        std::string Dict = "/Type /Metadata /Subtype /XML";
    };
    const std::vector<TRow> rows{
        {"a value without quotes",
         head +
             "<rdf:Description rdf:about=\"\" xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
             "pdf:Producer=UnknownProducer/>\n" +
             title + tail},
        {"an element left open", head + "<rdf:Description rdf:about=\"\"><xmp:Label>open" + title + tail},
        {"an entity nobody defines", head + Replaced(title, "Packet title", "Packet&nbsp;title") + tail},
        {"a packet cut short", wellFormed.substr(0, wellFormed.size() / 2)},
        {"cut short and encrypted", wellFormed.substr(0, wellFormed.size() / 2), true},
        {"a stream without /Type", wellFormed, false, "/Subtype /XML"},
    };
    auto sourceWith = [](const std::string& Packet, const std::string& Dict = "/Type /Metadata /Subtype /XML") {
        TSource source = ClassicSource("/Metadata 10 0 R ");
        source.AddStream(10, Dict, Packet);
        source.Add(11, "<< /Title (Info title) >>");
        return source.Finish(source.AddTable("/Root 1 0 R /Info 11 0 R"));
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string source = sourceWith(row.Packet, row.Dict);
        std::string password;
        if (row.Encrypted) {
            const std::string plain = dir.file("broken-packet-plain.pdf");
            const std::string encrypted = dir.file("broken-packet-encrypted.pdf");
            kt::WriteFile(plain, source);
            ASSERT_TRUE(kt::QpdfMake(plain, encrypted, {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}));
            source = kt::ReadFile(encrypted);
            password = "user";
        }
        const TRun run = Attach(std::string("broken packet ") + row.Name, source, password);
        ExpectGoodOutput(run, password);
        EXPECT_EQ(MetadataAsReadersSeeIt(run.Out, password), row.Packet);
        const kt::QpdfObjects objects(run.Out, password);
        const kt::Json& metadata = objects.Resolve(objects.Resolve(objects.Trailer()["/Root"])["/Metadata"]);
        EXPECT_EQ(metadata["/Type"].text, row.Dict.find("/Type") == std::string::npos ? "" : "/Metadata");
        EXPECT_EQ(metadata["/Subtype"].text, "/XML");
        const std::string info = kt::PdfInfo(run.Out, password).out;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"((^|\n)Title: +Info title\n)"))) << info;
        EXPECT_NE(info.find("ModDate:"), std::string::npos) << info;
    }

    SCOPED_TRACE("well-formed");
    const TRun run = Attach("well-formed packet", sourceWith(wellFormed));
    ExpectGoodOutput(run);
    const std::string packet = MetadataAsReadersSeeIt(run.Out, "");
    for (const char* kept : {"Writer of tests", "uuid:5a1b-77", "<kx:Shelf>B-12</kx:Shelf>", "Packet title"})
        EXPECT_NE(packet.find(kept), std::string::npos) << kept << " in\n" << packet;
}

TEST_F(ReliableSourcesTest, EncryptedSourcesWithMetadataInTheClearAreSaved)
{
    // qpdf's AES-128 and AES-256 files with the metadata left in the clear;
    // the packet then names the Identity crypt filter, as other writers
    // make it (by default or by name).
    TSource plain = ClassicSource("/Metadata 10 0 R ");
    plain.AddStream(10, "/Type /Metadata /Subtype /XML " + kFilterPlaceholder, kClearPacket);
    const std::string base = dir.file("clear-metadata.pdf");
    kt::WriteFile(base, plain.Finish(plain.AddTable("/Root 1 0 R")));
    struct TCase {
        std::string Name;
        std::string Source;
        bool Mutool = false;   // the packet read by mutool (else by qpdf)
    };
    std::vector<TCase> cases;
    for (const auto& [bits, aes] : {std::pair<const char*, const char*>{"128", "--use-aes=y"}, {"256", ""}}) {
        std::vector<std::string> args{"--encrypt", "user", "owner", bits};
        if (*aes != '\0')
            args.push_back(aes);
        args.insert(args.end(), {"--cleartext-metadata", "--"});
        const std::string encrypted = dir.file(std::string("aes-") + bits + ".pdf");
        ASSERT_TRUE(kt::QpdfMake(base, encrypted, args));
        const std::string text = kt::ReadFile(encrypted);
        cases.push_back({std::string("aes-") + bits + " identity by default",
                         Replaced(text, kFilterPlaceholder, PaddedLike("/Filter /Crypt", kFilterPlaceholder))});
        cases.push_back({std::string("aes-") + bits + " identity by name",
                         Replaced(text, kFilterPlaceholder, "/Filter /Crypt /DecodeParms << /Name /Identity >>")});
    }
    // A crypt filter of /CF whose method is /None (mutool passes its data
    // on as they are), and one whose method (RC4) is not the handler's
    // (AESV2; qpdf applies it as the stream names it).
    cases.push_back({"named filter of method None", NamedCryptFilterSource("NoneCF"), true});
    cases.push_back({"named filter of another method", NamedCryptFilterSource("RC4CF")});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = dir.file("source.pdf");
        kt::WriteFile(source, c.Source);
        ASSERT_EQ(kt::QpdfCheck(source, "user").exitCode, 0) << kt::QpdfCheck(source, "user").out;
        ASSERT_EQ(MetadataAsReadersSeeIt(source, "user", c.Mutool), kClearPacket);

        const TRun run = Attach(c.Name, c.Source, "user");
        ExpectGoodOutput(run, "user");
        EXPECT_EQ(MetadataAsReadersSeeIt(run.Out, "user", c.Mutool), kClearPacket);
        EXPECT_NE(kt::QpdfCheck(run.Out).exitCode, 0) << "opens without its password";
    }
}

// Real files of that kind: a signed file of an e-signature service whose
// packet names the crypt filter without parameters, and one whose packet
// names /Identity (both AES-128 and RC4-128 handlers of revision 4, the user
// password empty).
TEST_F(ReliableSourcesTest, SignedAndEncryptedRealFilesWithMetadataInTheClearAreSaved)
{
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    for (const char* name : {"qpdf_minimal-signed-restricted.pdf", "qpdf_metadata-crypt-filter.pdf"}) {
        SCOPED_TRACE(name);
        const std::string source = kt::SharedFixture(std::string("regression/") + name).string();
        ASSERT_TRUE(std::filesystem::exists(source));
        const int pages = kt::PdfInfoPages(source);
        ASSERT_GT(pages, 0);

        const TRun run = Attach(name, kt::ReadFile(source), "", 1);
        ASSERT_EQ(run.Opened, 1);
        ASSERT_EQ(run.Saved, 1);
        EXPECT_TRUE(kt::CarriesAttachment(run.Out, "", 1, "note.txt", attachmentBytes, kTitle, kAuthor));
        EXPECT_EQ(kt::PdfInfoPages(run.Out), pages);
        EXPECT_EQ(PdfText(run.Out), PdfText(source));
        const std::string packet = MetadataAsReadersSeeIt(source, "");
        EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u) << packet;
        EXPECT_EQ(MetadataAsReadersSeeIt(run.Out, ""), packet);
    }
}
