// Hostile and damaged inputs that must neither blow up the resources of the
// "Reliable" road nor cost data: attachments that are no regular files,
// sparse object numbers, nesting deeper than the parser reads, and absurd
// page counts. Each class is a table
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
// Nesting deeper than the parser reads

TEST_F(HostileInputTest, TooDeepValuesReadAsNullAndTheirDictionaryGoesOn)
{
    const auto nested = [](const std::string& Open, const std::string& Inner, const std::string& Close, int Depth) {
        std::string text;
        for (int i = 0; i < Depth; ++i)
            text += Open;
        text += Inner;
        for (int i = 0; i < Depth; ++i)
            text += Close;
        return text;
    };
    struct Case {
        const char* name;
        std::string pageExtra;   // keys placed before the page's own keys
        std::map<int, std::string> more;
    };
    const std::vector<Case> cases = {
        {"arrays 300 deep", "/Deep " + nested("[", "1", "]", 300), {}},
        {"dictionaries 300 deep", "/Deep " + nested("<< /A ", "1", " >>", 300), {}},
        {"brackets inside strings", "/Deep " + nested("[(])", "<5D5D>", " (\\)]) ]", 400), {}},
        {"arrays 5,000 deep", "/Deep " + nested("[", "", "]", 5000), {}},
        {"an unclosed value in another object", "", {{6, nested("[", "", "", 3000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> objects = OnePage("Deep page", c.pageExtra);
        objects.insert(c.more.begin(), c.more.end());
        const std::string source = dir.file("deep.pdf");
        kt::WriteFile(source, ClassicPdf(objects));
        const std::string out = dir.file("deep-out.pdf");
        AttachAndJudge(source, 1, out, 1, {"Deep page"});
        EXPECT_LT(kt::ReadFile(out).size(), size_t(40000)) << "the deep value grew on the way";
    }
}

TEST_F(HostileInputTest, ParserReadsATooDeepValueAsOneNull)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "[";
    deep += "(a ] string) <5d> << /In 1 >>";
    for (int i = 0; i < 300; ++i)
        deep += "]";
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
        {"dictionaries", "<< /A 1 /Deep " + std::string(600, '<') + "/In 1" + std::string(600, '>') + " /B 3 >>",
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
        // The whole value is passed over, and nothing after it.
        EXPECT_EQ(consumed, static_cast<int32_t>(c.text.size()));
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
        // A node listing itself: the walk stops there, counting the entry as
        // the blank page that the lookup puts in its place.
        {"a node in its own kids", tree("99", "99", "1", " 6 0 R"), {"Page one", "Page two", "", "Page three"}, 3},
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
