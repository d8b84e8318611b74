// What the source holds survives the save of the "Reliable" road: document
// information objects that several entries share, a catalog written
// directly into a damaged trailer, page trees deeper than any balanced
// tree needs, and outlines whose links run in a circle. Each case runs
// through the API object (open, embed, annotate, save) or the document, and
// the saved file is judged by readers we did not write (qpdf --check,
// qpdf --json, pdfinfo, pdftotext, pdfdetach, mutool show ... outline).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/pdflibrary/HostileInputSupport.h"

using namespace hostile;

namespace {

// The value of a line "Key:   value" of pdfinfo's output.
std::string PdfInfoField(const std::string& Pdf, const std::string& Key)
{
    const std::string out = "\n" + kt::PdfInfo(Pdf).out;
    const size_t at = out.find("\n" + Key + ":");
    if (at == std::string::npos)
        return {};
    size_t from = at + Key.size() + 2;
    while (from < out.size() && out[from] == ' ')
        ++from;
    return out.substr(from, out.find('\n', from) - from);
}

// A one-page document whose /Info (object 6) holds InfoKeys; Extra objects
// (number 20 on) are what the entries refer to.
std::string InfoSource(const std::string& InfoKeys, const std::map<int, std::string>& Extra)
{
    std::map<int, std::string> objects = OnePage("Page with shared information");
    objects[6] = "<< " + InfoKeys + " >>";
    for (const auto& [number, body] : Extra)
        objects[number] = body;
    return ClassicPdf(objects, "/Info 6 0 R");
}

}  // namespace

// ---------------------------------------------------------------------------
// Document information: the values the road sets are direct strings of
// /Info; the objects the source's entries refer to stay as they are.

TEST_F(HostileInputTest, InformationObjectsSharedByEntriesKeepTheirValue)
{
    const std::string created = "D:20010203040506Z";
    const std::string shared = "Shared by three entries";
    struct Case {
        const char* name;
        std::string infoKeys;
        std::map<int, std::string> extra;
        const char* setKey;   // set through the document (nullptr: the attach run only)
        std::vector<std::pair<std::string, std::string>> kept;   // /Info key, text as in the source
    };
    const std::vector<Case> cases = {
        {"dates share one object", "/CreationDate 20 0 R /ModDate 20 0 R /Title (Own title)",
         {{20, "(" + created + ")"}}, nullptr, {{"/CreationDate", created}, {"/Title", "Own title"}}},
        {"dates share one hexadecimal object", "/CreationDate 20 0 R /ModDate 20 0 R",
         {{20, "<" + kt::ToHex(created) + ">"}}, nullptr, {{"/CreationDate", created}}},
        {"producer shares with title and creator", "/Producer 20 0 R /Title 20 0 R /Creator 20 0 R /CreationDate 21 0 R",
         {{20, "(" + shared + ")"}, {21, "(" + created + ")"}}, "Producer",
         {{"/Title", shared}, {"/Creator", shared}, {"/CreationDate", created}}},
        {"title shares with the subject", "/Title 20 0 R /Subject 20 0 R /Author (Someone)",
         {{20, "(" + shared + ")"}}, "Title", {{"/Subject", shared}, {"/Author", "Someone"}}},
        // An entry that names the page's content stream: setting it must not
        // empty the page.
        {"producer names the page contents", "/Producer 4 0 R /Title (Kept)", {}, "Producer", {{"/Title", "Kept"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("info.pdf");
        kt::WriteFile(source, InfoSource(c.infoKeys, c.extra));
        std::vector<std::string> outs;

        // Through the API object: the save sets the modification date.
        const std::string attached = dir.file("info-attached.pdf");
        AttachAndJudge(source, 1, attached, 1, {"Page with shared information"});
        outs.push_back(attached);

        // Through the document: an entry set besides.
        if (c.setKey != nullptr) {
            const std::string set = dir.file("info-set.pdf");
            TPDFDocument doc;
            rtl::TStringStream in(kt::ReadFile(source));
            ASSERT_EQ(doc.ReadFromStream(&in, u""), 0);
            doc.SetInfoEntry(c.setKey, u"Set by Klemmo");
            ASSERT_TRUE(doc.WriteToFile(W(set)));
            const kt::RunResult check = kt::QpdfCheck(set);
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            EXPECT_NE(PageText(set, 1).find("Page with shared information"), std::string::npos);
            const kt::QpdfObjects json(set);
            ASSERT_TRUE(json.ok()) << json.error();
            const kt::Json& value = json.Resolve(json.Trailer()["/Info"])[std::string("/") + c.setKey];
            EXPECT_EQ(kt::QpdfText(value), "Set by Klemmo");
            EXPECT_NE(value.text.find("Set by Klemmo"), std::string::npos) << "not a direct string: " << value.text;
            EXPECT_EQ(PdfInfoField(set, c.setKey), "Set by Klemmo");
            outs.push_back(set);
        }

        for (const std::string& out : outs) {
            SCOPED_TRACE(out);
            const kt::QpdfObjects json(out);
            ASSERT_TRUE(json.ok()) << json.error();
            const kt::Json& info = json.Resolve(json.Trailer()["/Info"]);
            for (const auto& [key, text] : c.kept) {
                EXPECT_EQ(kt::QpdfText(json.Resolve(info[key])), text) << key;
                EXPECT_EQ(PdfInfoField(out, key.substr(1)), PdfInfoField(source, key.substr(1))) << key;
            }
        }
        // The new modification date is a direct value of its own; the
        // creation date reads as in the source (pdfinfo shows both as dates).
        const kt::QpdfObjects json(attached);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json& modified = json.Resolve(json.Trailer()["/Info"])["/ModDate"];
        EXPECT_TRUE(kt::QpdfText(modified).starts_with("D:")) << modified.text;
        EXPECT_NE(kt::QpdfText(modified), created);
        if (c.infoKeys.find("/CreationDate") != std::string::npos) {
            EXPECT_EQ(PdfInfoField(attached, "CreationDate"), PdfInfoField(source, "CreationDate"));
        }
    }
}

// ---------------------------------------------------------------------------
// A trailer whose /Root is the catalog dictionary itself (damage): the saved
// catalog is an object of its own with /Type /Catalog, which poppler reads.

TEST_F(HostileInputTest, CatalogWrittenIntoTheTrailerBecomesAnObject)
{
    struct Case {
        const char* name;
        std::string root;
        const char* layout;   // a catalog entry that must survive, or nullptr
    };
    const std::vector<Case> cases = {
        {"without /Type", "<< /Pages 2 0 R >>", nullptr},
        {"with /Type and its own entries", "<< /Type /Catalog /Pages 2 0 R /PageLayout /TwoColumnLeft >>",
         "/TwoColumnLeft"},
        {"with a wrong /Type", "<< /Type /Pages /Pages 2 0 R /PageLayout /SinglePage >>", "/SinglePage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> objects = OnePage("Page of a damaged trailer");
        objects.erase(1);
        std::string pdf = ClassicPdf(objects);
        const std::string named = "/Root 1 0 R";
        pdf.replace(pdf.find(named), named.size(), "/Root " + c.root);
        const std::string source = dir.file("direct-root.pdf");
        kt::WriteFile(source, pdf);

        const std::string out = dir.file("direct-root-out.pdf");
        AttachAndJudge(source, 1, out, 1, {"Page of a damaged trailer"});
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json& root = json.Trailer()["/Root"];
        ASSERT_TRUE(root.IsString());
        EXPECT_TRUE(root.text.ends_with(" R")) << root.text;
        const kt::Json& catalog = json.Resolve(root);
        EXPECT_EQ(catalog["/Type"].text, "/Catalog");
        if (c.layout != nullptr) {
            EXPECT_EQ(catalog["/PageLayout"].text, c.layout);
        }
        EXPECT_EQ(json.PageCount(), 1);
        EXPECT_EQ(kt::PdfDetachList(out).out, "1 embedded files\n1: report.txt\n");
    }
}

// ---------------------------------------------------------------------------
// Page trees deeper than a balanced tree ever needs: every page is read and
// kept, with what it inherits from the top of the tree.

TEST_F(HostileInputTest, DeepPageTreesKeepEveryPage)
{
    // Root 2 holds page 3 ("Page one") and a chain of Depth one-kid nodes
    // (10 on) whose last node holds pages 7 and 8. Box and font are on the
    // root only: the deep pages inherit them through every level.
    const auto deepTree = [](int Depth) {
        std::map<int, std::string> objects{
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 3 /MediaBox [0 0 300 300] "
                "/Resources << /Font << /F1 5 0 R >> >> >>"},
            {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
            {4, PageContent("Page one")},
            {5, Helvetica},
            {6, PageContent("Page two")},
            {9, PageContent("Page three")},
        };
        const int last = 10 + Depth - 1;
        for (int n = 10; n <= last; ++n) {
            const std::string parent = n == 10 ? "2" : std::to_string(n - 1);
            const std::string kids = n == last ? "7 0 R 8 0 R" : std::to_string(n + 1) + " 0 R";
            objects[n] = "<< /Type /Pages /Parent " + parent + " 0 R /Kids [" + kids + "] /Count 2 >>";
        }
        objects[7] = "<< /Type /Page /Parent " + std::to_string(last) + " 0 R /Contents 6 0 R >>";
        objects[8] = "<< /Type /Page /Parent " + std::to_string(last) + " 0 R /Contents 9 0 R >>";
        return ClassicPdf(objects);
    };
    const std::vector<std::string> texts = {"Page one", "Page two", "Page three"};
    for (const int depth : {300, 5000}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string source = dir.file("deep-tree.pdf");
        kt::WriteFile(source, deepTree(depth));
        ASSERT_EQ(kt::PdfInfoPages(source), 3);
        {
            TSorvikPDFLibrary1111 pdf;
            ASSERT_EQ(pdf.OpenFile(W(source), u""), 1);
            EXPECT_EQ(pdf.CountPages(), 3);
        }
        // The attachment goes on the deepest page: it is the source's page,
        // not one made in its place.
        const std::string out = dir.file("deep-tree-out.pdf");
        AttachAndJudge(source, 3, out, 3, texts);
        for (int page = 1; page <= 3; ++page)
            EXPECT_EQ(PageText(out, page), PageText(source, page)) << "page " << page;
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        ASSERT_EQ(json.PageCount(), 3);
        EXPECT_EQ(json.PageRef(2), "7 0 R");
        EXPECT_EQ(json.PageRef(3), "8 0 R");
        // The deep page's size is still the root's box, not a default one.
        EXPECT_TRUE(json.Object("8 0 R")["/MediaBox"].IsNull());
        const kt::RunResult sizes = kt::Run({"pdfinfo", "-f", "3", "-l", "3", out});
        EXPECT_NE(sizes.out.find(" 300 x 300 pts"), std::string::npos) << sizes.out;
    }
}

// ---------------------------------------------------------------------------
// Outlines whose links run in a circle: the saved outline reaches every item
// once, the chain ends where it came back, and the parents whose children
// changed count and link what is written. A sound outline is saved as it is.

namespace {

// The titles mutool shows, in its order (one item a line, title in quotes).
std::vector<std::string> MutoolTitles(const std::string& Pdf)
{
    const kt::RunResult shown = kt::Run({"mutool", "show", Pdf, "outline"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    std::vector<std::string> titles;
    size_t at = 0;
    while ((at = shown.out.find('"', at)) != std::string::npos) {
        const size_t end = shown.out.find('"', at + 1);
        if (end == std::string::npos)
            break;
        titles.push_back(shown.out.substr(at + 1, end - at - 1));
        at = shown.out.find('\n', end);
    }
    return titles;
}

// The titles of the outline as qpdf reads the objects, in reading order
// (an item, its children, then its /Next); a link back to an item met
// before shows as "LOOP" and is not followed.
std::vector<std::string> QpdfTitles(const kt::QpdfObjects& Json)
{
    std::vector<std::string> titles;
    std::set<std::string> seen;
    const kt::Json& root = Json.Resolve(Json.Resolve(Json.Trailer()["/Root"])["/Outlines"]);
    std::vector<std::string> pending{root["/First"].text};
    while (!pending.empty()) {
        const std::string ref = pending.back();
        pending.pop_back();
        if (ref.empty())
            continue;
        if (!seen.insert(ref).second) {
            titles.push_back("LOOP");
            continue;
        }
        const kt::Json& item = Json.Object(ref);
        titles.push_back(kt::QpdfText(item["/Title"]));
        pending.push_back(item["/Next"].text);
        pending.push_back(item["/First"].text);
    }
    return titles;
}

}  // namespace

TEST_F(HostileInputTest, OutlineLoopsAreCutOnceAndTheRestIsKept)
{
    // Outline root 10, items 11 on; each item goes to the one page.
    const auto itemBody = [](const std::string& Title, const std::string& Links) {
        return "<< /Title (" + Title + ") /Dest [3 0 R /Fit] " + Links + " >>";
    };
    struct Parent {
        const char* ref;      // the item (or root) whose children were mended
        const char* last;     // its /Last, or "" when it has no children left
        int count;            // its /Count, 0 when absent
    };
    struct Case {
        const char* name;
        std::map<int, std::string> outline;
        std::vector<std::string> titles;     // in reading order, each once
        std::vector<Parent> parents;
        std::vector<const char*> gone;       // items no longer reached, not in the file
        bool sound;                          // every outline object saved as in the source
    };
    const std::vector<Case> cases = {
        {"next back to the first item",
         {{10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>"},
          {11, itemBody("Alpha", "/Parent 10 0 R /Next 12 0 R")},
          {12, itemBody("Beta", "/Parent 10 0 R /Prev 11 0 R /Next 13 0 R")},
          {13, itemBody("Gamma", "/Parent 10 0 R /Prev 12 0 R /Next 11 0 R")}},
         {"Alpha", "Beta", "Gamma"},
         {{"10 0 R", "13 0 R", 3}},
         {},
         false},
        {"next back to itself",
         {{10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>"},
          {11, itemBody("Alpha", "/Parent 10 0 R /Next 12 0 R")},
          {12, itemBody("Beta", "/Parent 10 0 R /Prev 11 0 R /Next 12 0 R")}},
         {"Alpha", "Beta"},
         {{"10 0 R", "12 0 R", 2}},
         {},
         false},
        // The child's /First names its own parent: the child keeps no
        // children, and the counts above it shrink.
        {"first of a child points to an ancestor",
         {{10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 4 >>"},
          {11, itemBody("Alpha", "/Parent 10 0 R /First 12 0 R /Last 12 0 R /Count 2 /Next 13 0 R")},
          {12, itemBody("Alpha child", "/Parent 11 0 R /First 11 0 R /Last 11 0 R /Count 1")},
          {13, itemBody("Beta", "/Parent 10 0 R /Prev 11 0 R")}},
         {"Alpha", "Alpha child", "Beta"},
         {{"10 0 R", "13 0 R", 3}, {"11 0 R", "12 0 R", 1}, {"12 0 R", "", 0}},
         {},
         false},
        // The chain of Alpha's children comes back to Alpha after its first
        // child; its second child was reached only through /Last and goes.
        {"next of a child back to its parent, closed item kept closed",
         {{10, "<< /Type /Outlines /First 11 0 R /Last 15 0 R /Count 5 >>"},
          {11, itemBody("Alpha", "/Parent 10 0 R /First 12 0 R /Last 14 0 R /Count 3 /Next 15 0 R")},
          {12, itemBody("Alpha one", "/Parent 11 0 R /First 13 0 R /Last 13 0 R /Count -1 /Next 11 0 R")},
          {13, itemBody("Alpha one one", "/Parent 12 0 R")},
          {14, itemBody("Alpha two", "/Parent 11 0 R /Prev 12 0 R")},
          {15, itemBody("Beta", "/Parent 10 0 R /Prev 11 0 R")}},
         {"Alpha", "Alpha one", "Alpha one one", "Beta"},
         {{"10 0 R", "15 0 R", 3}, {"11 0 R", "12 0 R", 1}, {"12 0 R", "13 0 R", -1}},
         {"14 0 R"},
         false},
        {"sound outline",
         {{10, "<< /Type /Outlines /First 11 0 R /Last 14 0 R /Count 2 >>"},
          {11, itemBody("Alpha", "/Parent 10 0 R /First 12 0 R /Last 13 0 R /Count -2 /Next 14 0 R")},
          {12, itemBody("Alpha one", "/Parent 11 0 R /Next 13 0 R")},
          {13, itemBody("Alpha two", "/Parent 11 0 R /Prev 12 0 R")},
          {14, itemBody("Beta", "/Parent 10 0 R /Prev 11 0 R")}},
         {"Alpha", "Alpha one", "Alpha two", "Beta"},
         {},
         {},
         true},
    };
    // A value as text, whatever its kind, to compare objects of two files.
    std::function<std::string(const kt::Json&)> flat = [&flat](const kt::Json& V) {
        std::string text = V.text + "|" + std::to_string(V.number) + "[";
        for (const kt::Json& item : V.items)
            text += flat(item) + ",";
        for (const auto& [key, value] : V.members)
            text += key + "=" + flat(value) + ",";
        return text + "]";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> objects = OnePage("Page with an outline");
        objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /PageMode /UseOutlines >>";
        for (const auto& [number, body] : c.outline)
            objects[number] = body;
        const std::string source = dir.file("outline.pdf");
        kt::WriteFile(source, ClassicPdf(objects));

        const std::string out = dir.file("outline-out.pdf");
        AttachAndJudge(source, 1, out, 1, {"Page with an outline"});
        EXPECT_EQ(MutoolTitles(out), c.titles);
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        EXPECT_EQ(QpdfTitles(json), c.titles);
        EXPECT_EQ(json.Resolve(json.Trailer()["/Root"])["/PageMode"].text, "/UseOutlines");
        for (const Parent& p : c.parents) {
            SCOPED_TRACE(p.ref);
            const kt::Json& parent = json.Object(p.ref);
            EXPECT_EQ(parent["/Last"].text, p.last);
            EXPECT_EQ(parent.Has("/Count"), p.count != 0);
            EXPECT_EQ(parent["/Count"].number, p.count);
            if (*p.last == '\0') {
                EXPECT_FALSE(parent.Has("/First"));
                continue;
            }
            // The written chain of children: /Parent and /Prev agree with
            // it, and it ends at /Last.
            std::string previous;
            std::string kid = parent["/First"].text;
            for (size_t steps = 0; !kid.empty() && steps < c.outline.size(); ++steps) {
                const kt::Json& item = json.Object(kid);
                EXPECT_EQ(item["/Parent"].text, p.ref) << kid;
                EXPECT_EQ(item["/Prev"].text, previous) << kid;
                previous = kid;
                kid = item["/Next"].text;
            }
            EXPECT_TRUE(kid.empty()) << "the chain does not end";
            EXPECT_EQ(previous, p.last);
        }
        for (const char* ref : c.gone)
            EXPECT_TRUE(json.Object(ref).IsNull()) << ref;
        if (c.sound) {
            const kt::QpdfObjects before(source);
            ASSERT_TRUE(before.ok()) << before.error();
            for (const auto& [number, body] : c.outline) {
                const std::string ref = std::to_string(number) + " 0 R";
                EXPECT_EQ(flat(json.Object(ref)), flat(before.Object(ref))) << ref;
            }
        }
    }
}
