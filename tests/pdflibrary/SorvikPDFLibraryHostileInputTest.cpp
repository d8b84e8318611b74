// Hostile and damaged inputs that must neither blow up the resources of the
// "Reliable" road nor cost data: attachments that are no regular files,
// sparse object numbers, deep nesting, absurd page counts and broken page
// trees. Each class is a table
// of small crafted files run through the API object (open, embed, annotate,
// save) and judged by readers we did not write (qpdf --check, qpdf --json,
// pdfinfo, pdftotext, pdfdetach).
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/pdflibrary/HostileInputSupport.h"

using namespace hostile;

// ---------------------------------------------------------------------------
// Attachments that are not regular files

TEST_F(HostileInputTest, OnlyRegularFilesAreEmbedded)
{
    const std::string source = dir.file("plain.pdf");
    kt::WriteFile(source, ClassicPdf(OnePage("Plain page")));
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string toZero = dir.file("zero-link");
    std::filesystem::create_symlink("/dev/zero", toZero);
    const std::string toFile = dir.file("report-link.txt");
    std::filesystem::create_symlink(attachment, toFile);

    struct Case {
        std::string name, path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"/dev/zero", "/dev/zero", false},
        {"/dev/urandom", "/dev/urandom", false},
        {"a FIFO without a writer", fifo, false},
        {"a folder", folder, false},
        {"a link to /dev/zero", toZero, false},
        {"a system file of size 0 that reads as text", "/proc/self/status", false},
        {"a link to a regular file", toFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child with a CPU-time bound: reading a device to its end never
        // ends.
        const TChildResult child = RunInChild(
            [&] {
                TSorvikPDFLibrary1111 pdf;
                if (pdf.OpenFile(W(source), u"") != 1)
                    return 2;
                return pdf.EmbedFileFromDisk(W(c.path), u"text/plain") != 0 ? 1 : 0;
            },
            kUnderAsan ? 60 : 20, int64_t(1) << 30);
        EXPECT_EQ(child.ExitCode, c.accepted ? 1 : 0) << child.Ending;
    }

    // The link's target is what is stored, under the link's name.
    const std::string out = dir.file("plain-out.pdf");
    const TAttachRun r = AttachThroughApi(source, toFile, 1, out);
    ASSERT_EQ(r.Saved, 1);
    EXPECT_TRUE(kt::CarriesAttachment(out, "", 1, "report-link.txt", attachmentBytes, Title, Author));
}

// ---------------------------------------------------------------------------
// Sparse object numbers

TEST_F(HostileInputTest, SparseObjectNumbersKeepTheirNumbersInASmallTable)
{
    struct Case {
        const char* name;
        std::map<int, std::string> objects;
        std::string trailer;
        std::string keptRef;   // an object that must keep its number
    };
    std::map<int, std::string> high = OnePage("Sparse page");
    high[8000000] = "<< /Title (High number) >>";
    std::map<int, std::string> gaps = OnePage("Gapped page");
    gaps[9] = "<< /Title (Short gap) >>";
    gaps[40] = "<< /Unused 40 >>";
    gaps[41] = "<< /Unused 41 >>";
    std::map<int, std::string> highPage = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                           {2, "<< /Type /Pages /Kids [3 0 R 6000000 0 R] /Count 2 >>"},
                                           {3, PageBody(2, 4)},
                                           {4, PageContent("First page")},
                                           {5, Helvetica},
                                           {6000000, PageBody(2, 6000001)},
                                           {6000001, PageContent("High page")}};
    const std::vector<Case> cases = {
        {"one object numbered 8,000,000", high, "/Info 8000000 0 R", "8000000 0 R"},
        {"short and long gaps", gaps, "/Info 9 0 R", "41 0 R"},
        {"a page numbered 6,000,000", highPage, "", "6000001 0 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("sparse.pdf");
        kt::WriteFile(source, ClassicPdf(c.objects, c.trailer));
        const int pages = kt::PdfInfoPages(source);
        ASSERT_GT(pages, 0);
        std::vector<std::string> texts;
        for (int p = 1; p <= pages; ++p)
            texts.push_back(PageText(source, p).substr(0, 10));
        const std::string out = dir.file("sparse-out.pdf");
        AttachAndJudge(source, pages, out, pages, texts);

        const std::string written = kt::ReadFile(out);
        EXPECT_LT(written.size(), size_t(20000)) << "the table lists the free numbers";
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_FALSE(json.Object(c.keptRef).IsNull()) << c.keptRef << " lost its number";
        // New objects are numbered above the highest one, not into the gaps.
        EXPECT_GE(json.Trailer()["/Size"].number, static_cast<double>(c.objects.rbegin()->first + 3));
    }
}

// ---------------------------------------------------------------------------
// Deep nesting: read whole up to the depth other readers take, the document
// refused beyond it (never saved without the value)

namespace {

std::string Nested(const std::string& Open, const std::string& Inner, const std::string& Close, int Depth)
{
    std::string text;
    for (int i = 0; i < Depth; ++i)
        text += Open;
    text += Inner;
    for (int i = 0; i < Depth; ++i)
        text += Close;
    return text;
}

// Levels of arrays and dictionaries in a value as qpdf --json shows it,
// going down through the first item or member that is itself a container;
// Bottom receives the first number of the innermost one.
int JsonDepth(const kt::Json* Value, const kt::Json** Bottom)
{
    int depth = 0;
    *Bottom = nullptr;
    while (Value != nullptr && (Value->IsArray() || Value->IsObject())) {
        ++depth;
        const kt::Json* below = nullptr;
        for (size_t i = 0; i < Value->size() && below == nullptr; ++i) {
            const kt::Json& item = Value->IsArray() ? (*Value)[i] : Value->members[i].second;
            if (item.IsArray() || item.IsObject())
                below = &item;
            else if (item.kind == kt::Json::Kind::Number && *Bottom == nullptr)
                *Bottom = &item;
        }
        if (below != nullptr)
            *Bottom = nullptr;
        Value = below;
    }
    return depth;
}

}  // namespace

TEST_F(HostileInputTest, DeepValuesWithinTheParserLimitAreKeptWhole)
{
    // The page's own dictionary is the first level: 499 arrays below it are
    // the deepest value qpdf reads whole, and so do we.
    struct Case {
        const char* name;
        std::string deep;   // the value of the page's /Deep
        int depth;          // its levels as qpdf shows them
    };
    const std::vector<Case> cases = {
        {"arrays 255 deep", Nested("[", "7", "]", 255), 255},
        {"arrays 256 deep", Nested("[", "7", "]", 256), 256},
        {"arrays 300 deep", Nested("[", "7", "]", 300), 300},
        {"arrays 499 deep", Nested("[", "7", "]", 499), 499},
        {"dictionaries 300 deep", Nested("<< /A ", "7", " >>", 300), 300},
        {"brackets inside strings", Nested("[(])", "7", " (\\)]) ]", 400), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("deep.pdf");
        kt::WriteFile(source, ClassicPdf(OnePage("Deep page", "/Deep " + c.deep)));
        const std::string out = dir.file("deep-out.pdf");
        AttachAndJudge(source, 1, out, 1, {"Deep page"});
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json* bottom = nullptr;
        EXPECT_EQ(JsonDepth(&json.Object(json.PageRef(1))["/Deep"], &bottom), c.depth);
        ASSERT_NE(bottom, nullptr);
        EXPECT_EQ(bottom->number, 7);
    }
}

TEST_F(HostileInputTest, ValuesNestedPastTheParserLimitRefuseTheDocument)
{
    // One level past what is read whole, anywhere in the file: the value
    // cannot be kept, so the document is refused when it is opened, and
    // nothing is written.
    const std::string tooDeep = Nested("[", "7", "]", 500);
    std::map<int, std::string> onPageTwo = OnePage("Page one");
    onPageTwo[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
    onPageTwo[6] = PageBody(2, 7, "/Deep " + tooDeep);
    onPageTwo[7] = PageContent("Page two");
    std::map<int, std::string> unreferenced = OnePage("Page one");
    unreferenced[6] = Nested("[", "", "", 3000);
    // Object 7 lives in object stream 6 and is the page's /PieceInfo.
    const std::string member = "<< /Deep " + tooDeep + " >>";
    std::map<int, std::string> packed = OnePage("Page one", "/PieceInfo 7 0 R");
    packed[6] = StreamBody("/Type /ObjStm /N 1 /First 4", "7 0 " + member);
    struct Case {
        const char* name;
        std::string pdf;
    };
    const std::vector<Case> cases = {
        {"arrays 500 deep on the page", ClassicPdf(OnePage("Page one", "/Deep " + tooDeep))},
        {"arrays 5,000 deep on the page", ClassicPdf(OnePage("Page one", "/Deep " + Nested("[", "", "]", 5000)))},
        {"dictionaries 500 deep on the page",
         ClassicPdf(OnePage("Page one", "/Deep " + Nested("<< /A ", "7", " >>", 500)))},
        {"arrays 500 deep on page two", ClassicPdf(onPageTwo)},
        {"an unclosed value in an unused object", ClassicPdf(unreferenced)},
        {"arrays 500 deep in the trailer", ClassicPdf(OnePage("Page one"), "/Deep " + tooDeep)},
        {"arrays 500 deep in an object stream's member", XRefStreamPdf(packed, {{7, 6, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("too-deep.pdf");
        kt::WriteFile(source, c.pdf);
        const std::string out = dir.file("too-deep-out.pdf");
        const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
        EXPECT_EQ(r.Opened, 0);
        EXPECT_EQ(r.Saved, 0);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(HostileInputTest, ParserReadsATooDeepValueAsOneNull)
{
    const std::string deep = Nested("[", "(a ] string) <5d> << /In 1 >>", "]", kMaxParseNesting + 50);
    struct Case {
        const char* name;
        std::string text;
        std::string written;   // the value as the library writes it back, without white space
    };
    const std::vector<Case> cases = {
        {"in a dictionary", "<< /Type /Page /Deep " + deep + " /Rotate 90 /Key /Value >>",
         "<</Type/Page/Deepnull/Rotate90/Key/Value>>"},
        {"inside a value of the object's dictionary", "<< /A [1 << /Deep [" + deep + " 5] >> 2] /B 3 >>",
         "<</Anull/B3>>"},
        {"dictionaries",
         "<< /A 1 /Deep " + std::string(4 * kMaxParseNesting, '<') + "/In 1" + std::string(4 * kMaxParseNesting, '>') +
             " /B 3 >>",
         "<</A1/Deepnull/B3>>"},
        {"arrays alone", deep, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFStructure s;
        const std::string text = c.text + " tail";
        int32_t consumed = 0;
        TPDFObject* value = s.ParseAt(text, consumed, 1);
        ASSERT_NE(value, nullptr);
        // The whole value is passed over, and nothing after it; the
        // structure notes that a value was lost.
        EXPECT_EQ(consumed, static_cast<int32_t>(c.text.size()));
        EXPECT_TRUE(s.NestingExceeded());
        std::string written;
        value->WriteToString(written);
        std::erase_if(written, [](char C) { return C == ' ' || C == '\n' || C == '\r'; });
        EXPECT_EQ(written, c.written);
    }
}

// ---------------------------------------------------------------------------
// Page counts

TEST_F(HostileInputTest, ImplausiblePageCountsAreCountedAgainFromTheKids)
{
    // Three pages under two intermediate nodes: node 6 holds pages 3 and 7,
    // node 8 holds page 9. The counts of the root and the nodes vary.
    const auto tree = [](const std::string& Root, const std::string& Node6, const std::string& Node8,
                         const std::string& Node6Extra = {}) {
        return std::map<int, std::string>{
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count " + Root + " >>"},
            {3, PageBody(6, 4)},
            {4, PageContent("Page one")},
            {5, Helvetica},
            {6, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 7 0 R" + Node6Extra + "] /Count " + Node6 + " >>"},
            {7, PageBody(6, 10)},
            {8, "<< /Type /Pages /Parent 2 0 R /Kids [9 0 R] /Count " + Node8 + " >>"},
            {9, PageBody(8, 11)},
            {10, PageContent("Page two")},
            {11, PageContent("Page three")}};
    };
    struct Case {
        const char* name;
        std::map<int, std::string> objects;
        std::vector<std::string> texts;
        int attachTo;
    };
    const std::vector<std::string> three = {"Page one", "Page two", "Page three"};
    // The attachment goes on the last page, which a wrong count hid.
    const std::vector<Case> cases = {
        {"root count 2^31 - 1", tree("2147483647", "2", "1"), three, 3},
        {"negative root count", tree("-1", "2", "1"), three, 3},
        {"too large on a node", tree("3", "50", "1"), three, 3},
        {"negative on a node", tree("3", "-5", "1"), three, 3},
        {"no number on a node", tree("3", "/Three", "(1)"), three, 3},
        // A node listing itself: the entry is cut, the pages stay three.
        {"a node in its own kids", tree("99", "99", "1", " 6 0 R"), three, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("count.pdf");
        kt::WriteFile(source, ClassicPdf(c.objects));
        const int pages = static_cast<int>(c.texts.size());
        {
            TSorvikPDFLibrary1111 pdf;
            ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
            EXPECT_EQ(pdf.CountPages(), pages);
        }
        const std::string out = dir.file("count-out.pdf");
        AttachAndJudge(source, c.attachTo, out, pages, c.texts);
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_EQ(json.PageCount(), pages);
        const kt::Json& root = json.Resolve(json.Resolve(json.Trailer()["/Root"])["/Pages"]);
        EXPECT_EQ(root["/Count"].number, pages);
    }
}

// ---------------------------------------------------------------------------
// Broken page trees: read as other readers read them, never a page added

TEST_F(HostileInputTest, BrokenPageTreesKeepTheSourcesPagesInOrder)
{
    // Pages 3, 6 and 8 ("Page one" to "Page three") under root 2; nodes 10
    // and 11 where a case needs them.
    const auto tree = [](const std::string& RootKids, int Count, const std::map<int, std::string>& Nodes = {}) {
        std::map<int, std::string> objects{
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [" + RootKids + "] /Count " + std::to_string(Count) + " >>"},
            {3, PageBody(2, 4)},
            {4, PageContent("Page one")},
            {5, Helvetica},
            {6, PageBody(2, 7)},
            {7, PageContent("Page two")},
            {8, PageBody(2, 9)},
            {9, PageContent("Page three")}};
        for (const auto& [number, body] : Nodes)
            objects[number] = body;
        return ClassicPdf(objects);
    };
    // An incremental update that frees page 3 and sets the count to the two
    // pages left, but leaves 3 0 R in /Kids. Its section is a cross-reference
    // stream: for a classic table poppler would rebuild the table by a scan
    // and find the freed page again.
    const auto freed = [&tree] {
        std::string pdf = tree("3 0 R 6 0 R 8 0 R", 3);
        const size_t previous = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
        const size_t rootAt = pdf.size();
        pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R] /Count 2 >>\nendobj\n";
        const size_t xrefAt = pdf.size();
        const auto row = [](int Type, uint32_t Offset, uint16_t Generation) {
            std::string r(1, static_cast<char>(Type));
            for (int shift = 24; shift >= 0; shift -= 8)
                r += static_cast<char>((Offset >> shift) & 0xFF);
            return r + static_cast<char>(Generation >> 8) + static_cast<char>(Generation & 0xFF);
        };
        const std::string rows =
            row(1, static_cast<uint32_t>(rootAt), 0) + row(0, 0, 1) + row(1, static_cast<uint32_t>(xrefAt), 0);
        pdf += "20 0 obj\n" +
               StreamBody("/Type /XRef /Size 21 /W [1 4 2] /Index [2 2 20 1] /Root 1 0 R /Prev " +
                              std::to_string(previous),
                          rows) +
               "\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
        return pdf;
    };
    struct Case {
        const char* name;
        std::string pdf;
        std::vector<std::string> pages;   // the page objects in order
        int attachTo;
    };
    const std::vector<Case> cases = {
        {"a node its own kid",
         tree("10 0 R 8 0 R", 3, {{10, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 3 0 R 6 0 R] /Count 2 >>"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 1},
        {"the root its own kid", tree("2 0 R 3 0 R 6 0 R 8 0 R", 3), {"3 0 R", "6 0 R", "8 0 R"}, 1},
        {"two nodes each other's kid",
         tree("10 0 R 8 0 R", 3,
              {{10, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 11 0 R] /Count 2 >>"},
               {11, "<< /Type /Pages /Parent 10 0 R /Kids [10 0 R 6 0 R] /Count 1 >>"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 2},
        {"a kid naming a missing object", tree("3 0 R 99 0 R 6 0 R 8 0 R", 3), {"3 0 R", "6 0 R", "8 0 R"}, 2},
        {"a kid naming a page an update freed", freed(), {"6 0 R", "8 0 R"}, 1},
        {"all of them around sound pages",
         tree("2 0 R 99 0 R 10 0 R 8 0 R", 3,
              {{10, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 3 0 R 11 0 R] /Count 2 >>"},
               {11, "<< /Type /Pages /Parent 10 0 R /Kids [10 0 R 6 0 R 98 0 R] /Count 1 >>"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("broken-tree.pdf");
        kt::WriteFile(source, c.pdf);
        // What poppler reads from the source is what the output must hold.
        const int pages = static_cast<int>(c.pages.size());
        ASSERT_EQ(kt::PdfInfoPages(source), pages);
        std::vector<std::string> texts;
        for (int p = 1; p <= pages; ++p)
            texts.push_back(PageText(source, p));
        {
            TSorvikPDFLibrary1111 pdf;
            ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
            EXPECT_EQ(pdf.CountPages(), pages);
        }
        const std::string out = dir.file("broken-tree-out.pdf");
        AttachAndJudge(source, c.attachTo, out, pages, {});
        for (int p = 1; p <= pages; ++p)
            EXPECT_EQ(PageText(out, p), texts[static_cast<size_t>(p) - 1]) << "page " << p;
        // The source's own page objects, in order; none made anew.
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        ASSERT_EQ(json.PageCount(), pages);
        for (int p = 1; p <= pages; ++p)
            EXPECT_EQ(json.PageRef(p), c.pages[static_cast<size_t>(p) - 1]) << "page " << p;
    }
}

TEST_F(HostileInputTest, DamagedPageTreeNodesAreReadAsOtherReadersReadThem)
{
    // A node without a /Kids array is a page whatever its /Type says (typed
    // /Pages, untyped, misspelt), an untyped node with /Kids is a node, and a
    // node typed /Page is a page even with /Kids. Pages 3, 6 and 8 ("Page
    // one" to "Page three") under root 2; Head is what leads each page's
    // dictionary instead of "/Type /Page".
    const auto leaf = [](const std::string& Head, int Parent, int Contents) {
        return "<< " + Head + " /Parent " + std::to_string(Parent) +
               " 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> >> /Contents " +
               std::to_string(Contents) + " 0 R >>";
    };
    const auto tree = [&leaf](const std::string& RootKids, int Count, const std::map<int, std::string>& Heads,
                              const std::map<int, std::string>& More = {}) {
        std::map<int, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                           {2, "<< /Type /Pages /Kids [" + RootKids + "] /Count " +
                                                   std::to_string(Count) + " >>"},
                                           {4, PageContent("Page one")},
                                           {5, Helvetica},
                                           {7, PageContent("Page two")},
                                           {9, PageContent("Page three")}};
        for (const auto& [page, parent] : std::map<int, int>{{3, 2}, {6, 2}, {8, 2}}) {
            const auto head = Heads.find(page);
            objects[page] = leaf(head != Heads.end() ? head->second : "/Type /Page", parent, page + 1);
        }
        for (const auto& [number, body] : More)
            objects[number] = body;
        return ClassicPdf(objects);
    };
    struct Case {
        const char* name;
        std::string pdf;
        std::vector<std::string> pages;   // the page objects in order
        int attachTo;
        bool popplerReadsSource;          // pdfinfo and pdftotext read the source's pages as we do
    };
    const std::string all = "3 0 R 6 0 R 8 0 R";
    const std::vector<Case> cases = {
        {"a leaf typed /Pages first among sound pages", tree(all, 3, {{3, "/Type /Pages"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 1, true},
        {"a leaf typed /Pages last, attached to", tree(all, 3, {{8, "/Type /Pages"}}), {"3 0 R", "6 0 R", "8 0 R"},
         3, true},
        {"a leaf typed /Pages with /Kids null", tree("3 0 R 6 0 R", 2, {{3, "/Type /Pages /Kids null /Count 1"}}),
         {"3 0 R", "6 0 R"}, 1, false},
        {"an untyped leaf below an untyped inner node",
         tree("10 0 R 8 0 R", 3, {{3, ""}},
              {{10, "<< /Parent 2 0 R /Kids [3 0 R 6 0 R] /Count 2 >>"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 1, true},
        {"a misspelt /Type", tree("3 0 R 6 0 R", 2, {{3, "/Type /Pgae"}}), {"3 0 R", "6 0 R"}, 1, true},
        // Page 12 below page 3 is no page of the document.
        {"a page with /Kids", tree(all, 3, {{3, "/Type /Page /Kids [12 0 R] /Count 1"}},
                                   {{12, leaf("/Type /Page", 3, 13)}, {13, PageContent("Hidden page")}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 1, true},
        // The leaf shows the /Annots array of page 1: the annotation for page
        // 1 goes into an array of page 1's own.
        {"a leaf typed /Pages sharing page 1's /Annots",
         tree(all, 3, {{3, "/Type /Page /Annots 20 0 R"}, {6, "/Type /Pages /Annots 20 0 R"}}, {{20, "[]"}}),
         {"3 0 R", "6 0 R", "8 0 R"}, 1, true},
    };
    const std::vector<std::string> texts = {"Page one", "Page two", "Page three"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("damaged-tree.pdf");
        kt::WriteFile(source, c.pdf);
        const int pages = static_cast<int>(c.pages.size());
        if (c.popplerReadsSource) {
            ASSERT_EQ(kt::PdfInfoPages(source), pages);
            for (int p = 1; p <= pages; ++p)
                EXPECT_NE(PageText(source, p).find(texts[static_cast<size_t>(p) - 1]), std::string::npos)
                    << "page " << p;
        }
        {
            TSorvikPDFLibrary1111 pdf;
            ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
            EXPECT_EQ(pdf.CountPages(), pages);
        }
        const std::string out = dir.file("damaged-tree-out.pdf");
        AttachAndJudge(source, c.attachTo, out, pages,
                       std::vector<std::string>(texts.begin(), texts.begin() + pages));
        if (c.popplerReadsSource) {
            for (int p = 1; p <= pages; ++p)
                EXPECT_EQ(PageText(out, p), PageText(source, p)) << "page " << p;
        }
        // The source's own page objects in order, each written as a page.
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        ASSERT_EQ(json.PageCount(), pages);
        for (int p = 1; p <= pages; ++p) {
            EXPECT_EQ(json.PageRef(p), c.pages[static_cast<size_t>(p) - 1]) << "page " << p;
            const kt::Json& page = json.Object(json.PageRef(p));
            EXPECT_EQ(page["/Type"].text, "/Page") << "page " << p;
            EXPECT_FALSE(page.Has("/Kids")) << "page " << p;
        }
    }
}

namespace {

// Success when page Page's /Parent chain leads up to the catalog's /Pages,
// every node on the way a /Pages node that lists the one below in its /Kids.
::testing::AssertionResult HangsFromTheRoot(const kt::QpdfObjects& Json, int Page)
{
    const std::string root = Json.Resolve(Json.Trailer()["/Root"])["/Pages"].text;
    std::string ref = Json.PageRef(Page);
    for (int level = 0; level < 32; ++level) {
        if (ref == root)
            return ::testing::AssertionSuccess();
        const std::string parentRef = Json.Object(ref)["/Parent"].text;
        const kt::Json& parent = Json.Object(parentRef);
        if (parent["/Type"].text != "/Pages")
            return ::testing::AssertionFailure() << "the /Parent of " << ref << " is no node: " << parentRef;
        bool listed = false;
        for (const kt::Json& kid : Json.Resolve(parent["/Kids"]).items)
            listed = listed || kid.text == ref;
        if (!listed)
            return ::testing::AssertionFailure() << parentRef << " does not list its kid " << ref;
        ref = parentRef;
    }
    return ::testing::AssertionFailure() << "no way up from page " << Page << " to the root " << root;
}

}  // namespace

// A node listed in two /Kids slots shows its pages in both places (qpdf,
// poppler and MuPDF count them twice). The attachment must show on the page
// asked only, and the page count must stay: the slot asked gets its own
// copies of the repeated nodes on the way down and of the page.
TEST_F(HostileInputTest, NodesListedTwiceGetTheAttachmentOnTheAskedPageOnly)
{
    // Pages 3 ("Page one") and 6 ("Page two") under node 10; node 11 where
    // a case needs it.
    const auto tree = [](const std::string& RootKids, int Count, const std::map<int, std::string>& Nodes) {
        std::map<int, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                           {2, "<< /Type /Pages /Kids [" + RootKids + "] /Count " +
                                                   std::to_string(Count) + " >>"},
                                           {3, PageBody(10, 4)},
                                           {4, PageContent("Page one")},
                                           {5, Helvetica},
                                           {6, PageBody(10, 7)},
                                           {7, PageContent("Page two")}};
        for (const auto& [number, body] : Nodes)
            objects[number] = body;
        return ClassicPdf(objects);
    };
    const auto node = [](int Parent, const std::string& Kids, int Count) {
        return "<< /Type /Pages /Parent " + std::to_string(Parent) + " 0 R /Kids [" + Kids + "] /Count " +
               std::to_string(Count) + " >>";
    };
    struct Case {
        const char* name;
        std::string pdf;
        int pages;
    };
    const std::vector<Case> cases = {
        {"a node listed twice by the root", tree("10 0 R 10 0 R", 4, {{10, node(2, "3 0 R 6 0 R", 2)}}), 4},
        {"a node listed twice below the root",
         tree("11 0 R", 4, {{10, node(11, "3 0 R 6 0 R", 2)}, {11, node(2, "10 0 R 10 0 R", 4)}}), 4},
        {"an ancestor listed twice",
         tree("11 0 R 11 0 R", 4, {{10, node(11, "3 0 R 6 0 R", 2)}, {11, node(2, "10 0 R", 2)}}), 4},
        {"a node listed twice whose page it lists twice",
         tree("10 0 R 10 0 R", 6, {{10, node(2, "3 0 R 3 0 R 6 0 R", 3)}}), 6},
    };
    for (const Case& c : cases) {
        const std::string source = dir.file("node-twice.pdf");
        kt::WriteFile(source, c.pdf);
        ASSERT_EQ(kt::PdfInfoPages(source), c.pages) << c.name;
        std::vector<std::string> texts;
        for (int p = 1; p <= c.pages; ++p)
            texts.push_back(PageText(source, p));
        for (int asked = 1; asked <= c.pages; ++asked) {
            SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(asked));
            // The pages the output still lists twice draw qpdf's warning, as
            // they do in the source.
            const std::string out = dir.file("node-twice-out.pdf");
            AttachAndJudge(source, asked, out, c.pages, {}, {"appears more than once in the pages tree"});
            for (int p = 1; p <= c.pages; ++p)
                EXPECT_EQ(PageText(out, p), texts[static_cast<size_t>(p) - 1]) << "page " << p;
            const kt::QpdfObjects json(out);
            ASSERT_TRUE(json.ok()) << json.error();
            ASSERT_EQ(json.PageCount(), c.pages);
            for (int p = 1; p <= c.pages; ++p) {
                EXPECT_EQ(json.PageAnnotations(p).size(), p == asked ? 1u : 0u) << "page " << p;
                EXPECT_EQ(json.Object(json.PageRef(p))["/Type"].text, "/Page") << "page " << p;
            }
            EXPECT_TRUE(HangsFromTheRoot(json, asked));
        }
    }
}

// Pages and nodes written into /Kids as dictionaries instead of references
// (qpdf and mutool read them as pages) are read as the pages they are and
// written as objects of their own.
TEST_F(HostileInputTest, DictionariesWrittenIntoKidsArePages)
{
    const auto tree = [](const std::string& RootKids, int Count, const std::map<int, std::string>& More = {}) {
        std::map<int, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                           {2, "<< /Type /Pages /Kids [" + RootKids + "] /Count " +
                                                   std::to_string(Count) + " >>"},
                                           {4, PageContent("Page one")},
                                           {5, Helvetica},
                                           {7, PageContent("Page two")}};
        for (const auto& [number, body] : More)
            objects[number] = body;
        return ClassicPdf(objects);
    };
    const std::string both = PageBody(2, 4) + " " + PageBody(2, 7);
    struct Case {
        std::string name;
        std::string pdf;
        std::vector<std::string> texts;   // page by page
    };
    std::vector<Case> cases = {
        {"two pages in the root's /Kids", tree(both, 2), {"Page one", "Page two"}},
        {"two pages in a node's /Kids",
         tree("10 0 R", 2, {{10, "<< /Type /Pages /Parent 2 0 R /Kids [" + both + "] /Count 2 >>"}}),
         {"Page one", "Page two"}},
        {"a node written into /Kids, a referred page after it",
         tree("<< /Type /Pages /Kids [" + both + "] /Count 2 >> 8 0 R", 3,
              {{8, PageBody(2, 9)}, {9, PageContent("Page three")}}),
         {"Page one", "Page two", "Page three"}},
    };
    const std::filesystem::path regression = kt::SharedFixture("regression/qpdf_direct-pages.pdf");
    if (std::filesystem::exists(regression))
        cases.push_back({"qpdf's direct-pages.pdf", kt::ReadFile(regression), {"Potato", "Potato"}});
    for (const Case& c : cases) {
        const std::string source = dir.file("direct-kids.pdf");
        kt::WriteFile(source, c.pdf);
        const int pages = static_cast<int>(c.texts.size());
        for (int asked = 1; asked <= pages; ++asked) {
            SCOPED_TRACE(c.name + ", page " + std::to_string(asked));
            const std::string out = dir.file("direct-kids-out.pdf");
            AttachAndJudge(source, asked, out, pages, c.texts);
            const kt::QpdfObjects json(out);
            ASSERT_TRUE(json.ok()) << json.error();
            ASSERT_EQ(json.PageCount(), pages);
            for (int p = 1; p <= pages; ++p) {
                EXPECT_EQ(json.Object(json.PageRef(p))["/Type"].text, "/Page") << "page " << p;
                EXPECT_TRUE(HangsFromTheRoot(json, p));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A wrong /Length in front of data full of what looks like the stream's end
// ("endstrem" and a header, over and over) with no "endstream": each
// candidate is judged against the object's extent, and the search for the
// data's end stays one pass over them, however many there are. The data
// then run up to the object's own "endobj", and the page is read.

TEST_F(HostileInputTest, StreamDataFullOfCandidateEndsCostOnePass)
{
    std::string data = "BT /F1 12 Tf 20 100 Td (Candidate ends) Tj ET\n";
    while (data.size() < (size_t(2) << 20))
        data += "endstrem\n9 0 obj\n";
    std::map<int, std::string> objects = OnePage("unused");
    objects[4] = "<< /Length 2 >>\nstream\n" + data;
    const std::string source = dir.file("candidates.pdf");
    kt::WriteFile(source, ClassicPdf(objects));
    const std::string out = dir.file("candidates-out.pdf");
    const TChildResult child = RunInChild(
        [&] {
            const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
            return r.Opened == 1 && r.Saved == 1 ? 0 : 1;
        },
        kUnderAsan ? 30 : 10, int64_t(1) << 30);
    ASSERT_EQ(child.ExitCode, 0) << child.Ending;
    EXPECT_EQ(kt::QpdfCheck(out).exitCode, 0);
    EXPECT_NE(PageText(out, 1).find("Candidate ends"), std::string::npos);
}
