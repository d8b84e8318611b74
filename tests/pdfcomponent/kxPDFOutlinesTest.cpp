// Outlines as the component writes them, judged from the written file by
// qpdf --json and mutool: nesting, /Count as the number of visible
// descendants with each item's open or closed state, a /Next cycle mended,
// items whose page is missing kept with their children, the entries and
// action chains items carry, values given by reference, named
// destinations made explicit, null entries, an outline dictionary held in
// the catalog.
// Every source is read plain and repacked with object streams.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "kxRoundTripSupport.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace {

namespace kt = klemmo::test;
using kxtest::TPdfText;

// Three pages (3, 4, 5) and a page object that no page tree lists (6);
// Objects from number 10 on.
std::string OutlineSource(const std::string& CatalogExtra, const std::vector<std::string>& Objects) {
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R " + CatalogExtra + " >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    for (int32_t N : {3, 4, 5}) Pdf.Obj(N, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Obj(6, "<< /Type /Page /MediaBox [0 0 200 200] >>");
    std::vector<int32_t> Numbers = {0, 1, 2, 3, 4, 5, 6};
    kxtest::AddObjects(Pdf, 10, Objects, Numbers);
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(Numbers.back() + 1) + " /Root 1 0 R");
    return Pdf.Data;
}

// The written outline, in reading order, one "title|depth|count|page" per
// item (count "-" when the item has none). The links are checked on the way:
// each item's /Parent, /Prev and its parent's /First and /Last agree with
// the chain, and no item is met twice.
struct TWrittenOutline {
    std::vector<std::string> Items;
    double RootCount = 0;
};

void WalkChain(const kt::QpdfObjects& Objects, const std::string& ParentRef, int Depth, std::set<std::string>& Seen,
               TWrittenOutline& Result) {
    const kt::Json& Parent = Objects.Object(ParentRef);
    std::string Ref = Parent["/First"].text, Prev;
    while (!Ref.empty()) {
        ASSERT_TRUE(Seen.insert(Ref).second) << "met twice: " << Ref;
        const kt::Json& Item = Objects.Object(Ref);
        ASSERT_TRUE(Item.IsObject()) << Ref;
        EXPECT_EQ(Item["/Parent"].text, ParentRef) << Ref;
        EXPECT_EQ(Item["/Prev"].text, Prev) << Ref;
        const kt::Json& Dest = Item.Has("/Dest") ? Item["/Dest"] : Objects.Resolve(Item["/A"])["/D"];
        Result.Items.push_back(kt::QpdfText(Objects.Resolve(Item["/Title"])) + "|" + std::to_string(Depth) + "|" +
                               (Item.Has("/Count") ? std::to_string(int(Item["/Count"].number)) : "-") + "|" +
                               std::to_string(kxtest::DestinationPage(Objects, Dest)));
        if (Item.Has("/First")) WalkChain(Objects, Ref, Depth + 1, Seen, Result);
        Prev = Ref;
        Ref = Item["/Next"].text;
    }
    EXPECT_EQ(Parent["/Last"].text, Prev) << ParentRef;
}

TWrittenOutline WrittenOutline(const std::string& File) {
    TWrittenOutline Result;
    kt::QpdfObjects Objects(File);
    EXPECT_TRUE(Objects.ok()) << Objects.error();
    const kt::Json& Catalog = Objects.Resolve(Objects.Trailer()["/Root"]);
    const std::string Root = Catalog["/Outlines"].text;
    if (Root.empty()) return Result;
    Result.RootCount = Objects.Object(Root)["/Count"].number;
    std::set<std::string> Seen;
    WalkChain(Objects, Root, 1, Seen, Result);
    return Result;
}

// How many objects of the file are outline items (a /Title and a /Parent).
int OutlineItemObjects(const std::string& File) {
    return kxtest::CountObjects(File, [](const kt::Json& Value) { return Value.Has("/Title") && Value.Has("/Parent"); });
}

struct TOutlineCase {
    const char* Name;
    std::string CatalogExtra;
    std::vector<std::string> Objects;
    std::vector<std::string> Expected;
    double RootCount;
};

std::vector<TOutlineCase> OutlineCases() {
    return {
        {"open and closed items at three levels",
         "/Outlines 10 0 R",
         {"<< /Type /Outlines /First 11 0 R /Last 14 0 R /Count 5 >>",
          "<< /Title (A) /Parent 10 0 R /Next 14 0 R /First 12 0 R /Last 13 0 R /Count 3 /Dest [3 0 R /Fit] >>",
          "<< /Title (A1) /Parent 11 0 R /Next 13 0 R /Dest [4 0 R /Fit] >>",
          "<< /Title (A2) /Parent 11 0 R /Prev 12 0 R /First 15 0 R /Last 15 0 R /Count 1 /Dest [4 0 R /Fit] >>",
          "<< /Title (B) /Parent 10 0 R /Prev 11 0 R /First 16 0 R /Last 17 0 R /Count -3 /Dest [5 0 R /Fit] >>",
          "<< /Title (A2a) /Parent 13 0 R /Dest [5 0 R /Fit] >>",
          "<< /Title (B1) /Parent 14 0 R /Next 17 0 R /First 18 0 R /Last 18 0 R /Count 1 /Dest [5 0 R /Fit] >>",
          "<< /Title (B2) /Parent 14 0 R /Prev 16 0 R /Dest [5 0 R /Fit] >>",
          "<< /Title (B1a) /Parent 16 0 R /Dest [3 0 R /Fit] >>"},
         {"A|1|3|1", "A1|2|-|2", "A2|2|1|2", "A2a|3|-|3", "B|1|-3|3", "B1|2|1|3", "B1a|3|-|1", "B2|2|-|3"},
         5},
        {"a /Next cycle ends where it comes back",
         "/Outlines 10 0 R",
         {"<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>",
          "<< /Title (X) /Parent 10 0 R /Next 12 0 R /Prev 12 0 R /Dest [3 0 R /Fit] >>",
          "<< /Title (Y) /Parent 10 0 R /Next 11 0 R /Prev 11 0 R /Dest [4 0 R /Fit] >>"},
         {"X|1|-|1", "Y|1|-|2"},
         2},
        {"an item leading to a page outside the page tree keeps its place and its children (its page written as null)",
         "/Outlines 10 0 R",
         {"<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>",
          "<< /Title (K) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] >>",
          "<< /Title (L) /Parent 10 0 R /Prev 11 0 R /Next 13 0 R /First 14 0 R /Last 14 0 R /Count 1"
          " /Dest [6 0 R /Fit] >>",
          "<< /Title (M) /Parent 10 0 R /Prev 12 0 R /Dest [5 0 R /Fit] >>",
          "<< /Title (L1) /Parent 12 0 R /Dest [4 0 R /Fit] >>"},
         {"K|1|-|1", "L|1|1|0", "L1|2|-|2", "M|1|-|3"},
         4},
        {"title, count and destination given by reference",
         "/Outlines 10 0 R",
         {"<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>",
          "<< /Title 13 0 R /Parent 10 0 R /First 12 0 R /Last 12 0 R /Count 14 0 R /Dest 15 0 R >>",
          "<< /Title (Child) /Parent 11 0 R /Dest [5 0 R /Fit] >>",
          "(Indirect title)",
          "-1",
          "[4 0 R /Fit]"},
         {"Indirect title|1|-1|2", "Child|2|-|3"},
         1},
        {"named destinations become explicit",
         "/Outlines 10 0 R /Dests 14 0 R /Names << /Dests 15 0 R >>",
         {"<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>",
          "<< /Title (By name) /Parent 10 0 R /Next 12 0 R /Dest /Second >>",
          "<< /Title (By string) /Parent 10 0 R /Prev 11 0 R /Next 13 0 R /Dest (third) >>",
          "<< /Title (By action) /Parent 10 0 R /Prev 12 0 R /A << /S /GoTo /D (third) >> >>",
          "<< /Second [4 0 R /Fit] >>",
          "<< /Names [(third) 16 0 R] >>",
          "<< /D [5 0 R /XYZ 0 200 0] >>"},
         {"By name|1|-|2", "By string|1|-|3", "By action|1|-|3"},
         3},
        {"null entries are absent ones",
         "/Outlines 10 0 R",
         {"<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>",
          "<< /Title (Null links) /Parent 10 0 R /Next 12 0 R /First null /Count null /C null /A null"
          " /Dest [4 0 R /Fit] >>",
          "<< /Title (Null destination) /Parent 10 0 R /Prev 11 0 R /Next null /Dest null >>"},
         {"Null links|1|-|2", "Null destination|1|-|0"},
         2},
        {"an outline dictionary held in the catalog",
         "/Outlines << /Type /Outlines /First 10 0 R /Last 11 0 R /Count 2 >>",
         {"<< /Title (First) /Next 11 0 R /Dest [3 0 R /Fit] >>",
          "<< /Title (Second) /Prev 10 0 R /Dest [5 0 R /Fit] >>"},
         {"First|1|-|1", "Second|1|-|3"},
         2},
    };
}

// A three-level tree whose middle item (closed) names a page that is not
// there: a reference to a missing object, a literal null and a whole
// destination that is a reference to nothing all mean the same. The item
// stays with its title, its child and its closed state, its destination
// naming no page.
std::vector<TOutlineCase> MissingPageCases() {
    std::vector<TOutlineCase> Cases;
    for (const char* Dest : {"[99 0 R /XYZ 0 200 0]", "[null /XYZ 0 200 0]", "99 0 R"})
        Cases.push_back(
            {"a middle item whose page is missing", "/Outlines 10 0 R",
             {"<< /Type /Outlines /First 11 0 R /Last 14 0 R /Count 4 >>",
              "<< /Title (A) /Parent 10 0 R /Next 14 0 R /First 12 0 R /Last 12 0 R /Count 2 /Dest [3 0 R /Fit] >>",
              std::string("<< /Title (B) /Parent 11 0 R /First 13 0 R /Last 13 0 R /Count -1 /Dest ") + Dest + " >>",
              "<< /Title (C) /Parent 12 0 R /Dest [4 0 R /Fit] >>",
              "<< /Title (D) /Parent 10 0 R /Prev 11 0 R /Dest [5 0 R /Fit] >>"},
             {"A|1|1|1", "B|2|-1|0", "C|3|-|2", "D|1|-|3"},
             3});
    return Cases;
}

// The outline as mutool lists it, one "mark, depth, title" per item (the
// link after it left out): "|" for an item without children, "-" for an
// open one with children, "+" for a closed one.
std::vector<std::string> MutoolOutline(const std::string& File) {
    std::vector<std::string> Lines;
    std::istringstream Out(kt::Run({"mutool", "show", File, "outline"}).out);
    for (std::string Line; std::getline(Out, Line);)
        if (size_t Link = Line.rfind('\t'); Link != std::string::npos) Lines.push_back(Line.substr(0, Link));
    return Lines;
}

// The same from the expected "title|depth|count|page" items.
std::vector<std::string> ExpectedMutoolOutline(const std::vector<std::string>& Items) {
    auto Field = [&](size_t I, int N) {
        std::istringstream Fields(Items[I]);
        std::string Value;
        for (int K = 0; K <= N; ++K) std::getline(Fields, Value, '|');
        return Value;
    };
    std::vector<std::string> Lines;
    for (size_t I = 0; I < Items.size(); ++I) {
        const int Depth = std::stoi(Field(I, 1));
        const std::string Count = Field(I, 2);
        const bool HasChildren = I + 1 < Items.size() && std::stoi(Field(I + 1, 1)) == Depth + 1;
        const char Mark = !HasChildren ? '|' : Count[0] == '-' ? '+' : '-';
        Lines.push_back(std::string(1, Mark) + std::string(size_t(Depth), '\t') + "\"" + Field(I, 0) + "\"");
    }
    return Lines;
}

TEST(kxPDFOutlines, WrittenOutlinesFromPlainAndObjectStreamSources) {
    kt::TempDir Dir;
    int Stem = 0;
    std::vector<TOutlineCase> Cases = OutlineCases();
    for (TOutlineCase& Case : MissingPageCases()) Cases.push_back(std::move(Case));
    for (const TOutlineCase& Case : Cases) {
        for (const kxtest::TSourceVariant& V :
             kxtest::PlainAndObjectStreams(Dir, "outline" + std::to_string(Stem++),
                                           OutlineSource(Case.CatalogExtra, Case.Objects))) {
            SCOPED_TRACE(std::string(Case.Name) + ", " + V.Name);
            kxtest::LoadAttachSave(V.Source, V.Output);
            ASSERT_TRUE(kxtest::ReadsBack(V.Output));
            const TWrittenOutline Written = WrittenOutline(V.Output);
            EXPECT_EQ(Written.Items, Case.Expected);
            EXPECT_EQ(Written.RootCount, Case.RootCount);
            // Each item is written once: the source's own item objects are not
            // written beside the rebuilt ones.
            EXPECT_EQ(OutlineItemObjects(V.Output), int(Case.Expected.size()));
            EXPECT_EQ(MutoolOutline(V.Output), ExpectedMutoolOutline(Case.Expected));
        }
    }
}

// An item's entries beyond the ones the outline is built from are written
// with it: a structure element, private entries (direct and by reference)
// and an action whose /Next runs further actions (an array of them, one of
// which has a /Next of its own). What they reach is written once under the
// output's own numbers, whatever the source's numbers were.
TEST(kxPDFOutlines, ItemsKeepTheirOtherEntriesAndWholeActionChains) {
    kt::TempDir Dir;
    const std::string Source = OutlineSource(
        "/Outlines 10 0 R /StructTreeRoot 15 0 R",
        {"<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>",
         "<< /Title (Rich) /Parent 10 0 R /Dest [3 0 R /Fit] /SE 12 0 R /PrivateNote (note) /PrivateRef 13 0 R"
         " /A 14 0 R >>",
         "<< /Type /StructElem /S /Sect /P 15 0 R /Pg 3 0 R >>",
         "<< /Kind (private) >>",
         "<< /S /URI /URI (https://example.org/) /Next [16 0 R << /S /Named /N /NextPage >>] >>",
         "<< /Type /StructTreeRoot /K 12 0 R >>",
         "<< /S /GoTo /D [4 0 R /Fit] /Next 17 0 R >>",
         "<< /S /Named /N /LastPage >>"});
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "entries", Source)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Objects(V.Output);
        ASSERT_TRUE(Objects.ok()) << Objects.error();
        const kt::Json& Root = Objects.Resolve(kxtest::CatalogOf(Objects)["/Outlines"]);
        const kt::Json& Item = Objects.Resolve(Root["/First"]);
        EXPECT_EQ(kt::QpdfText(Item["/Title"]), "Rich");
        EXPECT_EQ(kxtest::DestinationPage(Objects, Item["/Dest"]), 1);
        // The structure element is the one the written structure tree holds.
        const kt::Json& Element = Objects.Resolve(Item["/SE"]);
        EXPECT_EQ(Element["/S"].text, "/Sect");
        EXPECT_EQ(Item["/SE"].text, Objects.Resolve(kxtest::CatalogOf(Objects)["/StructTreeRoot"])["/K"].text);
        EXPECT_EQ(kt::QpdfText(Item["/PrivateNote"]), "note");
        EXPECT_EQ(kt::QpdfText(Objects.Resolve(Item["/PrivateRef"])["/Kind"]), "private");
        // The whole chain: URI, then a go-to to page 2 followed by LastPage,
        // then NextPage.
        const kt::Json& Action = Objects.Resolve(Item["/A"]);
        EXPECT_EQ(kt::QpdfText(Action["/URI"]), "https://example.org/");
        const kt::Json& Next = Objects.Resolve(Action["/Next"]);
        ASSERT_EQ(Next.size(), 2u);
        const kt::Json& GoTo = Objects.Resolve(Next[0]);
        EXPECT_EQ(GoTo["/S"].text, "/GoTo");
        EXPECT_EQ(kxtest::DestinationPage(Objects, GoTo["/D"]), 2);
        EXPECT_EQ(Objects.Resolve(GoTo["/Next"])["/N"].text, "/LastPage");
        EXPECT_EQ(Objects.Resolve(Next[1])["/N"].text, "/NextPage");
        EXPECT_EQ(OutlineItemObjects(V.Output), 1);
    }
}

// A real producer's outline (a nested item): the items qpdf sees in the source
// it sees in the output.
TEST(kxPDFOutlines, ReportLabOutlineSurvives) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    kt::TempDir Dir;
    const std::string Source = kt::SharedFixture("reportlab-outlines-form.pdf").string();
    const TWrittenOutline Expected = WrittenOutline(Source);
    ASSERT_FALSE(Expected.Items.empty());
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreamsOf(Dir, "reportlab", Source)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        const TWrittenOutline Written = WrittenOutline(V.Output);
        EXPECT_EQ(Written.Items, Expected.Items);
        // Every item is open: the root counts each one (the source's own
        // root says one more than it holds).
        EXPECT_EQ(Written.RootCount, double(Expected.Items.size()));
        EXPECT_EQ(OutlineItemObjects(V.Output), int(Expected.Items.size()));
    }
}

}  // namespace
