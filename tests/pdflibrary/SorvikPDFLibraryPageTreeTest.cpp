// The page tree: counting and lookups on flat and nested trees, broken /Kids
// entries and cycles taken out, page selection with the marked content
// stream, page size, inherited resources and resource entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryAnnots.h"
#include "pdflibrary/SorvikPDFLibraryFont.h"
#include "pdflibrary/SorvikPDFLibraryPainter.h"
#include "tests/pdflibrary/PageTreeTestSupport.h"
#include "tests/support/PdfJson.h"

using namespace pdflib;
namespace kt = klemmo::test;
using kt::pages::KeysOf;
using kt::pages::Obj;
using kt::pages::Pdf;
using kt::pages::StreamObj;
using kt::pages::TextOf;
using kt::pages::TLoadedPdf;

namespace {

std::string PageObj(int Number, int Id, int Parent, const std::string& Extra = "")
{
    return Obj(Number, "<< /Type /Page /N " + std::to_string(Id) + " /Parent " + std::to_string(Parent) +
                           " 0 R /MediaBox [0 0 612 792]" + Extra + " >>");
}

// Three pages (ids 1..3) listed flat under the root, each with a content stream.
std::string FlatThreePages()
{
    return Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"),
                PageObj(3, 1, 2, " /Contents 6 0 R"), PageObj(4, 2, 2, " /Contents 7 0 R"),
                PageObj(5, 3, 2, " /Contents 8 0 R"), StreamObj(6, "", "BT ET"), StreamObj(7, "", "BT ET"),
                StreamObj(8, "", "BT ET")});
}

// Four pages in two levels: the first kid (/Count 3) holds pages 1, 2 and a
// broken entry; the second kid has no /Type and holds pages 4 and 5.
std::string NestedFivePages()
{
    return Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>"),
                Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 99 0 R] /Count 3 >>"),
                Obj(4, "<< /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>"), PageObj(5, 1, 3), PageObj(6, 2, 3),
                PageObj(7, 4, 4), PageObj(8, 5, 4)});
}

int32_t IdOf(TPDFDictionary* Page)
{
    return Page != nullptr ? Page->GetInteger("N", 0) : -1;
}

// The highest object number of a PDF text.
int32_t HighestObject(const std::string& Text)
{
    int32_t highest = 0;
    const std::regex header(R"((^|\n)(\d+) 0 obj)");
    for (auto it = std::sregex_iterator(Text.begin(), Text.end(), header); it != std::sregex_iterator(); ++it)
        highest = std::max(highest, std::stoi((*it)[2]));
    return highest;
}

// The /Kids of Node as text: an entry naming an object of the source (up to
// Highest) by its number, one made since by "*" ("!" when its /Parent does
// not name Node), an entry that names no dictionary by "?"; each node
// followed by its own /Kids.
std::string Shape(TPDFDictionary* Node, int32_t Highest)
{
    std::string text = "[";
    auto* kids = dynamic_cast<TPDFArray*>(Node->GetValue("Kids", true));
    for (int32_t i = 0; kids != nullptr && i < kids->Count(); ++i) {
        if (i > 0)
            text += ' ';
        auto* ref = dynamic_cast<TPDFIndRef*>(kids->GetItem(i));
        auto* kid = ref != nullptr ? dynamic_cast<TPDFDictionary*>(ref->Resolve()) : nullptr;
        if (kid == nullptr) {
            text += '?';
            continue;
        }
        if (ref->GetRefObjectNumber() <= Highest) {
            text += std::to_string(ref->GetRefObjectNumber());
        } else {
            auto* parent = dynamic_cast<TPDFIndRef*>(kid->GetValue("Parent"));
            text += parent != nullptr && parent->GetRefObjectNumber() == Node->GetObjectNumber() ? '*' : '!';
        }
        if (!IsPageTreeLeaf(kid))
            text += Shape(kid, Highest);
    }
    return text + "]";
}

bool HasMark(TPDFStream* Stream)
{
    auto* mark = Stream != nullptr ? dynamic_cast<TPDFName*>(Stream->GetDictionary()->GetValue("LC")) : nullptr;
    return mark != nullptr && mark->GetValue() == "xLNB";
}

}  // namespace

// ---------------------------------------------------------------------------
// Counting and lookups

TEST(PDFPageTree, CountAndLookupOnFlatNestedAndQpdfMadeTrees)
{
    kt::TempDir dir;
    const std::string base = dir.file("flat.pdf");
    kt::WriteFile(base, FlatThreePages());
    const std::string twice = dir.file("twice.pdf");
    const kt::RunResult made =
        kt::Run({"qpdf", "--empty", "--object-streams=disable", "--pages", base, base, "--", twice});
    ASSERT_TRUE(made.exitCode == 0 || made.exitCode == 3) << made.err;

    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<int32_t> Ids;
    };
    const TCase cases[] = {
        {"flat", FlatThreePages(), {1, 2, 3}},
        {"nested, untyped second kid, broken third entry", NestedFivePages(), {1, 2, 4, 5}},
        {"written by qpdf", kt::ReadFile(twice), {1, 2, 3, 1, 2, 3}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(c.Text);
        TPDFPageTree& tree = *pdf.Tree;
        ASSERT_EQ(tree.PageCount(), static_cast<int32_t>(c.Ids.size()));
        for (size_t i = 0; i < c.Ids.size(); ++i)
            EXPECT_EQ(IdOf(tree.GetPageDict(static_cast<int32_t>(i) + 1)), c.Ids[i]) << i + 1;
        EXPECT_EQ(tree.GetPageDict(0), nullptr);
        EXPECT_EQ(tree.GetPageDict(static_cast<int32_t>(c.Ids.size()) + 1), nullptr);
        // Selection uses the same lookup.
        tree.SelectPage(2);
        EXPECT_EQ(tree.GetCurrentPageNumber(), 2);
        EXPECT_EQ(IdOf(tree.GetSelectedPage()), c.Ids[1]);
    }
}

TEST(PDFPageTree, SubtreesBeforeTheWantedPageAreNotEntered)
{
    TLoadedPdf pdf(NestedFivePages());
    // Page 3 is the first page of the second kid: the lookup passes the
    // first kid by its count and records nothing inside it.
    EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(3)), 4);
    EXPECT_EQ(pdf.Tree->GetCurrentParentNode(), pdf.Dict(4));
    EXPECT_EQ(pdf.Tree->GetLastEntryNumber(), 7);
}

TEST(PDFPageTree, CountIsWhatTheKidsHold)
{
    // A root /Count that is no count of the pages its kids hold (too many,
    // negative, no number, a reference to another number, a fraction) is
    // set to the pages present; a right one stays as it is.
    for (const char* count : {"1", "3", "-3", "(three)", "9 0 R", "2.6"}) {
        SCOPED_TRACE(count);
        TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                            Obj(2, std::string("<< /Type /Pages /Kids [3 0 R] /Count ") + count + " >>"),
                            PageObj(3, 1, 2), Obj(9, "7")}));
        EXPECT_EQ(pdf.Tree->PageCount(), 1);
        EXPECT_EQ(TextOf(pdf.Dict(2)->GetValue("Count")), "1");
        EXPECT_EQ(pdf.Dict(2)->IsChanged(), std::string(count) != "1");
    }
    // Without a root nothing is there.
    TPDFPageTree empty(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.PageCount(), 0);
    EXPECT_EQ(empty.GetPageDict(1), nullptr);
    empty.SelectPage(1);
    EXPECT_EQ(empty.GetSelectedPage(), nullptr);
    EXPECT_EQ(empty.GetCurrentPageNumber(), 0);
    EXPECT_EQ(empty.GetPageResources(), nullptr);
}

TEST(PDFPageTree, HugeCountSizesNothing)
{
    // A /Count far beyond the entries present must neither allocate per page
    // nor find pages that are not there; it is counted again from the kids.
    TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>"), PageObj(3, 1, 2)}));
    EXPECT_EQ(pdf.Tree->PageCount(), 1);
    EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(1)), 1);
    EXPECT_EQ(pdf.Tree->GetPageDict(2147483647), nullptr);
    pdf.Tree->SelectPage(2000000000);
    EXPECT_EQ(pdf.Tree->GetCurrentPageNumber(), 1);
}

// ---------------------------------------------------------------------------
// Repair and cycles

TEST(PDFPageTree, BrokenKidsEntriesArePassedOver)
{
    // An entry that names no page holds none, as other readers read it: it
    // is taken out of /Kids, no page is made in its place, and the pages
    // around it keep their order.
    struct TCase {
        const char* Name;
        std::string Entry;    // the second entry of the root's /Kids
        const char* Target;   // the object it names
    };
    for (const TCase& c : {TCase{"missing object", "9 0 R", ""}, TCase{"a number", "9 0 R", "42"},
                           TCase{"an array", "9 0 R", "[1 2]"}, TCase{"a null object", "9 0 R", "null"},
                           TCase{"a direct null", "null", ""}, TCase{"a direct number", "7", ""}}) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> objects{Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                                         Obj(2, "<< /Type /Pages /Kids [3 0 R " + c.Entry + " 5 0 R] /Count 3 >>"),
                                         PageObj(3, 1, 2), PageObj(5, 3, 2)};
        if (*c.Target != '\0')
            objects.push_back(Obj(9, c.Target));
        TLoadedPdf pdf(Pdf(objects));
        const int32_t highest = pdf.Doc->ObjectCount();
        ASSERT_EQ(pdf.Tree->PageCount(), 2);
        EXPECT_EQ(TextOf(pdf.Dict(2)->GetValue("Kids")), "[3 0 R 5 0 R]");
        EXPECT_EQ(TextOf(pdf.Dict(2)->GetValue("Count")), "2");
        EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(1)), 1);
        EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(2)), 3);
        EXPECT_EQ(pdf.Tree->GetPageDict(3), nullptr);
        pdf.Tree->SelectPage(2);
        EXPECT_EQ(IdOf(pdf.Tree->GetSelectedPage()), 3);
        EXPECT_EQ(pdf.Tree->PageRefOfIndex(2)->GetRefObjectNumber(), 5);
        // Selecting adds a content stream to the page; nothing stands in for
        // the entry.
        EXPECT_EQ(pdf.Doc->ObjectCount(), highest + 1);

        kt::TempDir dir;
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf.Save(out));
        const kt::RunResult check = kt::QpdfCheck(out);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(kt::PdfInfoPages(out), 2);
    }
}

TEST(PDFPageTree, ManyBrokenKidsEntriesAreTakenOutInOnePass)
{
    // A /Kids of a million nulls between two pages (5 MB of text): the
    // entries go together, not one at a time with the rest of the array
    // moved up for each, which took minutes of processor time.
    std::string kids = "[3 0 R ";
    for (int i = 0; i < 1000000; ++i)
        kids += "null ";
    kids += "5 0 R]";
    const double started = klemmo::test::ProcessCpuSeconds();
    TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                        Obj(2, "<< /Type /Pages /Kids " + kids + " /Count 1000002 >>"), PageObj(3, 1, 2),
                        PageObj(5, 3, 2)}));
    ASSERT_EQ(pdf.Tree->PageCount(), 2);
    EXPECT_EQ(TextOf(pdf.Dict(2)->GetValue("Kids")), "[3 0 R 5 0 R]");
    EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(2)), 3);
    kt::TempDir dir;
    const std::string out = dir.file("out.pdf");
    ASSERT_TRUE(pdf.Save(out));
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - started, 30.0);
    const kt::RunResult check = kt::QpdfCheck(out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(kt::PdfInfoPages(out), 2);
}

TEST(PDFPageTree, KidsCyclesAreCutNotFollowed)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Objects;
        std::vector<int32_t> Ids;   // the page ids in order
    };
    std::vector<std::string> deep{Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")};
    // 400 nested /Pages nodes, far deeper than any real tree.
    for (int n = 2; n < 402; ++n)
        deep.push_back(Obj(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Count 1" +
                                  (n > 2 ? " /Parent " + std::to_string(n - 1) + " 0 R" : "") + " >>"));
    deep.push_back(PageObj(402, 1, 401));
    const TCase cases[] = {
        {"a kid lists its own parent",
         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 3 >>"),
          Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 3 >>"), PageObj(4, 1, 3)},
         {1}},
        {"a node lists itself before its pages",
         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>"),
          Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R 5 0 R] /Count 2 >>"), PageObj(4, 1, 3),
          PageObj(5, 2, 3), PageObj(6, 3, 2)},
         {1, 2, 3}},
        {"the root lists itself first",
         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>"),
          PageObj(3, 1, 2)},
         {1}},
        // Nothing but the cycle: the document has no page, and none is made.
        {"the root lists only itself",
         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>")},
         {}},
        {"two nodes list each other",
         {Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"),
          Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 4 0 R] /Count 2 >>"),
          Obj(4, "<< /Type /Pages /Parent 3 0 R /Kids [3 0 R 6 0 R] /Count 2 >>"), PageObj(5, 1, 3),
          PageObj(6, 2, 4)},
         {1, 2}},
        // Deep but without a cycle: the page at the bottom is the page.
        {"a chain 400 levels deep", deep, {1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(Pdf(c.Objects));
        const int32_t pages = static_cast<int32_t>(c.Ids.size());
        ASSERT_EQ(pdf.Tree->PageCount(), pages);
        for (int32_t i = 0; i < pages; ++i)
            EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(i + 1)), c.Ids[static_cast<size_t>(i)]) << i + 1;
        EXPECT_EQ(pdf.Tree->GetPageDict(pages + 1), nullptr);
        EXPECT_EQ(pdf.Tree->GetSelectedPage() != nullptr, pages > 0);
        // The cycle is cut in the written tree: independent readers find
        // the same pages and no loop.
        kt::TempDir dir;
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf.Save(out));
        const kt::RunResult check = kt::QpdfCheck(out);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        ASSERT_EQ(json.PageCount(), pages);
        if (pages > 0) {   // pdfinfo fails on a document without pages
            EXPECT_EQ(kt::PdfInfoPages(out), pages);
        }
    }
}

TEST(PDFPageTree, DictionariesWrittenIntoKidsBecomeObjectsOfTheirOwn)
{
    // A page or node written into /Kids directly is a page or node, as qpdf
    // and mutool read it: it becomes an object of its own whose /Parent names
    // the node that lists it, and lookups find it.
    const std::string pages = "<< /Type /Page /N 1 /MediaBox [0 0 612 792] >> "
                              "<< /Type /Page /N 2 /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    struct TCase {
        const char* Name;
        std::vector<std::string> Nodes;
        const char* Shape;   // the root's /Kids after loading
        std::vector<int32_t> Ids;
    };
    const TCase cases[] = {
        {"two pages in the root's /Kids", {Obj(2, "<< /Type /Pages /Kids [" + pages + "] /Count 2 >>")}, "[* *]",
         {1, 2}},
        {"two pages in a node's /Kids",
         {Obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 2 >>"),
          Obj(10, "<< /Type /Pages /Parent 2 0 R /Kids [" + pages + "] /Count 2 >>")},
         "[10[* *]]", {1, 2}},
        {"a node in the root's /Kids, a referred page after it",
         {Obj(2, "<< /Type /Pages /Kids [<< /Type /Pages /Kids [" + pages + "] /Count 2 >> 3 0 R] /Count 3 >>"),
          PageObj(3, 3, 2)},
         "[*[* *] 3]", {1, 2, 3}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> objects{Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")};
        objects.insert(objects.end(), c.Nodes.begin(), c.Nodes.end());
        const std::string text = Pdf(objects);
        TLoadedPdf pdf(text);
        const int32_t count = static_cast<int32_t>(c.Ids.size());
        ASSERT_EQ(pdf.Tree->PageCount(), count);
        EXPECT_EQ(Shape(pdf.Dict(2), HighestObject(text)), c.Shape);
        for (int32_t p = 1; p <= count; ++p) {
            EXPECT_EQ(IdOf(pdf.Tree->GetPageDict(p)), c.Ids[static_cast<size_t>(p) - 1]) << p;
            EXPECT_NE(pdf.Tree->PageRefOfIndex(p), nullptr) << p;
        }

        // Written, no page or node is direct any more: qpdf has nothing to
        // convert and warns of nothing.
        kt::TempDir dir;
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf.Save(out));
        const kt::RunResult check = kt::QpdfCheck(out);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(kt::PdfInfoPages(out), count);
    }
}

TEST(PDFPageTree, RepeatedNodesAreCopiedOnTheWayToTheAskedPageOnly)
{
    // Pages 3 (id 1) and 4 (id 2), nodes 10 and 11 and array 20 where a case
    // needs them. Asked for a page that a repeated node (or the page itself)
    // stands for in several slots, the asked slot gets copies of the repeated
    // nodes on its way down and of the page; everything else stays shared.
    const auto tree = [](const std::string& RootKids, int Count, const std::vector<std::string>& More) {
        std::vector<std::string> objects{
            Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
            Obj(2, "<< /Type /Pages /Kids [" + RootKids + "] /Count " + std::to_string(Count) + " >>"),
            PageObj(3, 1, 10), PageObj(4, 2, 10)};
        objects.insert(objects.end(), More.begin(), More.end());
        return Pdf(objects);
    };
    const auto node = [](int Number, int Parent, const std::string& Kids, int Count) {
        return Obj(Number, "<< /Type /Pages /Parent " + std::to_string(Parent) + " 0 R /Kids " + Kids +
                               " /Count " + std::to_string(Count) + " >>");
    };
    const std::string twice = tree("10 0 R 10 0 R", 4, {node(10, 2, "[3 0 R 4 0 R]", 2)});
    struct TCase {
        const char* Name;
        std::string Text;
        int32_t Asked;
        const char* Shape;   // the root's /Kids afterwards
        std::vector<int32_t> Ids;
    };
    const TCase cases[] = {
        {"a node listed twice, first slot, first page", twice, 1, "[*[* 4] 10[3 4]]", {1, 2, 1, 2}},
        {"a node listed twice, second slot, last page", twice, 4, "[10[3 4] *[3 *]]", {1, 2, 1, 2}},
        {"a node listed twice below the root",
         tree("11 0 R", 4, {node(10, 11, "[3 0 R 4 0 R]", 2), node(11, 2, "[10 0 R 10 0 R]", 4)}), 3,
         "[11[10[3 4] *[* 4]]]", {1, 2, 1, 2}},
        {"an ancestor listed twice",
         tree("11 0 R 11 0 R", 4, {node(10, 11, "[3 0 R 4 0 R]", 2), node(11, 2, "[10 0 R]", 2)}), 4,
         "[11[10[3 4]] *[*[3 *]]]", {1, 2, 1, 2}},
        {"a node listed twice that lists a page twice",
         tree("10 0 R 10 0 R", 6, {node(10, 2, "[3 0 R 3 0 R 4 0 R]", 3)}), 5, "[10[3 3 4] *[3 * 4]]",
         {1, 1, 2, 1, 1, 2}},
        {"a page listed twice, no node", tree("3 0 R 4 0 R 3 0 R", 3, {}), 3, "[3 4 *]", {1, 2, 1}},
        {"a /Kids array two nodes share",
         tree("10 0 R 11 0 R", 4,
              {node(10, 2, "20 0 R", 2), node(11, 2, "20 0 R", 2), Obj(20, "[3 0 R 4 0 R]")}),
         3, "[10[3 4] 11[* 4]]", {1, 2, 1, 2}},
        {"a page listed twice elsewhere, not on the way",
         tree("10 0 R 4 0 R 4 0 R", 3, {node(10, 2, "[3 0 R]", 1)}), 1, "[10[3] 4 4]", {1, 2, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(c.Text);
        const int32_t count = static_cast<int32_t>(c.Ids.size());
        ASSERT_EQ(pdf.Tree->PageCount(), count);
        pdf.Tree->SelectPage(c.Asked);
        TPDFIndRef* fileSpec = pdf.Doc->AppendIndirectRef(pdf.S().NewDictionary());
        ASSERT_TRUE(pdf.Tree->AddFileAttachmentAnnot(fileSpec, u"t", 1, 1, 1, 1, u"c", 2, 100));
        EXPECT_EQ(Shape(pdf.Dict(2), HighestObject(c.Text)), c.Shape);
        EXPECT_EQ(pdf.Tree->GetSelectedPage(), pdf.Tree->GetPageDict(c.Asked));
        // The same pages in the same order, the annotation on the asked one.
        ASSERT_EQ(pdf.Tree->PageCount(), count);
        for (int32_t p = 1; p <= count; ++p) {
            TPDFDictionary* page = pdf.Tree->GetPageDict(p);
            EXPECT_EQ(IdOf(page), c.Ids[static_cast<size_t>(p) - 1]) << p;
            auto* annots = page != nullptr ? dynamic_cast<TPDFArray*>(page->GetValue("Annots", true)) : nullptr;
            EXPECT_EQ(annots != nullptr ? annots->Count() : 0, p == c.Asked ? 1 : 0) << p;
        }
    }
}

TEST(PDFPageTree, ParentCyclesEndTheInheritanceWalk)
{
    // Page 4's /Parent chain runs 3 -> 5 -> 3 ... and never reaches a box.
    TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                        Obj(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"),
                        Obj(3, "<< /Type /Pages /Parent 5 0 R /Kids [] /Count 0 >>"),
                        Obj(5, "<< /Type /Pages /Parent 3 0 R /Kids [] /Count 0 /Resources << /Font << /F9 9 0 R >> >> >>"),
                        Obj(4, "<< /Type /Page /Parent 3 0 R >>"), Obj(9, "<< /Type /Font >>")}));
    EXPECT_DOUBLE_EQ(pdf.Tree->PageWidth(), 612);
    EXPECT_DOUBLE_EQ(pdf.Tree->PageHeight(), 792);
    TPDFDictionary* resources = pdf.Tree->GetPageResources();
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(TextOf(resources), "<</Font<</F9 9 0 R>>>>");
}

// ---------------------------------------------------------------------------
// Selection and content streams

TEST(PDFPageTree, SelectionAppendsOneMarkedStreamUnlessTheLastOneIsMarked)
{
    const std::string big(500000, 'x');
    struct TCase {
        const char* Name;
        const char* Contents;   // the page's /Contents text ("" for none)
        int32_t Streams;        // content streams after selection
        bool Appended;          // a new marked stream is the last one
        const char* PainterText;
    };
    const TCase cases[] = {
        {"one unmarked stream", " /Contents 5 0 R", 2, true, ""},
        {"no contents", "", 1, true, ""},
        {"last stream marked", " /Contents [5 0 R 6 0 R]", 2, false, "0 0 m "},
        {"array behind a reference", " /Contents 7 0 R", 2, true, ""},
        {"marked, exactly at the size limit", " /Contents [8 0 R]", 1, false, nullptr},
        {"marked, one byte over the limit", " /Contents [9 0 R]", 2, true, ""},
        {"a broken element", " /Contents [5 0 R 99 0 R]", 3, true, ""},
        {"an empty array", " /Contents []", 1, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> objects{Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                                         Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                                         PageObj(3, 1, 2, c.Contents), StreamObj(5, "", "BT ET"),
                                         StreamObj(6, " /LC /xLNB", "0 0 m"), Obj(7, "[5 0 R]")};
        // The large streams only where they are used: reading them is slow
        // under the sanitizers.
        const std::string pageContents = c.Contents;
        if (pageContents.find("8 0 R") != std::string::npos)
            objects.push_back(StreamObj(8, " /LC /xLNB", big));
        if (pageContents.find("9 0 R") != std::string::npos)
            objects.push_back(StreamObj(9, " /LC /xLNB", big + "y"));
        TLoadedPdf pdf(Pdf(objects));
        TPDFPageTree& tree = *pdf.Tree;   // page 1 was selected on creation
        TPDFDictionary* page = pdf.Dict(3);
        ASSERT_EQ(tree.GetSelectedPage(), page);
        EXPECT_TRUE(tree.IsPageLoaded());
        ASSERT_EQ(tree.GetContentStreamCount(), c.Streams);
        auto* contents = dynamic_cast<TPDFArray*>(page->GetValue("Contents", true));
        ASSERT_NE(contents, nullptr);
        ASSERT_EQ(contents->Count(), c.Streams);
        for (int32_t i = 0; i < c.Streams; ++i) {
            auto* ref = dynamic_cast<TPDFIndRef*>(contents->GetItem(i));
            ASSERT_NE(ref, nullptr) << i;
            EXPECT_EQ(tree.GetContentStream(i), ref->Resolve()) << i;
        }
        TPDFStream* last = tree.GetContentStream(c.Streams - 1);
        EXPECT_TRUE(HasMark(last));
        if (c.Appended) {
            EXPECT_TRUE(last->GetRawData().empty());
            EXPECT_EQ(KeysOf(last->GetDictionary()), "Length LC");
        }
        if (c.PainterText != nullptr) {
            EXPECT_EQ(tree.GetPainter()->GetContent(), std::string(c.PainterText) + "\n");
        }
        // Selecting the page again adds nothing.
        tree.SelectPage(1);
        EXPECT_EQ(tree.GetContentStreamCount(), c.Streams);
        EXPECT_EQ(contents->Count(), c.Streams);
    }
}

TEST(PDFPageTree, ContentsFormsAreKeptOrConverted)
{
    TLoadedPdf single(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                           Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), PageObj(3, 1, 2, " /Contents 5 0 R"),
                           StreamObj(5, "", "BT ET")}));
    // A single stream reference becomes an array of two references.
    EXPECT_EQ(TextOf(single.Dict(3)->GetValue("Contents")).substr(0, 8), "[5 0 R 6");

    TLoadedPdf behindRef(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                              Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                              PageObj(3, 1, 2, " /Contents 7 0 R"), StreamObj(5, "", "BT ET"), Obj(7, "[5 0 R]")}));
    // The page keeps its reference; the array it names grows.
    EXPECT_EQ(TextOf(behindRef.Dict(3)->GetValue("Contents")), "7 0 R");
    EXPECT_EQ(dynamic_cast<TPDFArray*>(behindRef.Value(7))->Count(), 2);

    TLoadedPdf broken(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                           Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), PageObj(3, 1, 2, " /Contents [5 0 R 99 0 R 98 0 R 5 0 R]"),
                           StreamObj(5, "", "BT ET")}));
    // Broken elements all point at one empty stream without the mark.
    auto* items = dynamic_cast<TPDFArray*>(broken.Dict(3)->GetValue("Contents"));
    ASSERT_EQ(items->Count(), 5);
    const std::string standIn = TextOf(items->GetItem(1));
    EXPECT_NE(standIn, "99 0 R");
    EXPECT_EQ(TextOf(items->GetItem(2)), standIn);
    EXPECT_FALSE(HasMark(broken.Tree->GetContentStream(1)));
    EXPECT_TRUE(broken.Tree->GetContentStream(1)->GetRawData().empty());
    EXPECT_TRUE(HasMark(broken.Tree->GetContentStream(4)));

    TLoadedPdf number(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                           Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), PageObj(3, 1, 2, " /Contents 42")}));
    // Another direct value: selected with no content streams, nothing loaded.
    EXPECT_EQ(number.Tree->GetSelectedPage(), number.Dict(3));
    EXPECT_EQ(number.Tree->GetContentStreamCount(), 0);
    EXPECT_FALSE(number.Tree->IsPageLoaded());
    EXPECT_EQ(TextOf(number.Dict(3)->GetValue("Contents")), "42");

    kt::TempDir dir;
    for (TLoadedPdf* pdf : {&single, &behindRef, &broken}) {
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf->Save(out));
        EXPECT_EQ(kt::QpdfCheck(out).exitCode, 0) << kt::QpdfCheck(out).out;
    }
}

TEST(PDFPageTree, PainterTextIsStoredInTheLastStream)
{
    TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                        PageObj(3, 1, 2, " /Contents [5 0 R 6 0 R]"), StreamObj(5, "", "BT ET"),
                        StreamObj(6, " /LC /xLNB /Filter /FlateDecode", "")}));
    TPDFPainter* painter = pdf.Tree->GetPainter();
    painter->AppendText("1 0 0 rg", '\n');
    painter->NotifyChange();
    TPDFStream* last = pdf.Stream(6);
    EXPECT_EQ(last->GetRawData(), painter->GetContent());
    EXPECT_EQ(last->GetDictionary()->GetValue("Filter"), nullptr);
    EXPECT_EQ(pdf.Stream(5)->GetRawData(), "BT ET");
}

TEST(PDFPageTree, OutOfRangeSelectionKeepsTheCurrentPage)
{
    TLoadedPdf pdf(FlatThreePages());
    TPDFPageTree& tree = *pdf.Tree;
    EXPECT_EQ(tree.GetCurrentPageNumber(), 1);
    tree.SelectPage(2);
    for (int32_t n : {0, -1, 4, 1000}) {
        tree.SelectPage(n);
        EXPECT_EQ(tree.GetCurrentPageNumber(), 2) << n;
        EXPECT_EQ(IdOf(tree.GetSelectedPage()), 2) << n;
    }

    // A tree where no page can be found selects nothing, whatever is asked.
    TLoadedPdf none(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids 7 /Count 2 >>")}));
    EXPECT_EQ(none.Tree->GetSelectedPage(), nullptr);
    for (int32_t n : {0, 1, 2, 3}) {
        none.Tree->SelectPage(n);
        EXPECT_EQ(none.Tree->GetSelectedPage(), nullptr) << n;
        EXPECT_EQ(none.Tree->GetCurrentPageNumber(), 0) << n;
    }
    EXPECT_DOUBLE_EQ(none.Tree->PageWidth(), 0);
}

TEST(PDFPageTree, SelectedEventAndAnnotationListFollowTheSelection)
{
    TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                        Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"),
                        PageObj(3, 1, 2, " /Annots [6 0 R]"), PageObj(4, 2, 2), Obj(6, "<< /Type /Annot >>")}));
    std::vector<TPDFDictionary*> seen;
    pdf.Tree->OnPageSelected = [&seen](TPDFDictionary* Page) { seen.push_back(Page); };
    EXPECT_EQ(pdf.Tree->GetAnnots()->GetArray(), pdf.Dict(3)->GetValue("Annots"));
    pdf.Tree->SelectPage(2);
    EXPECT_EQ(pdf.Tree->GetAnnots()->GetArray(), nullptr);
    pdf.Tree->SelectPage(1);
    EXPECT_EQ(pdf.Tree->GetAnnots()->GetArray(), pdf.Dict(3)->GetValue("Annots"));
    EXPECT_EQ(seen, (std::vector<TPDFDictionary*>{pdf.Dict(4), pdf.Dict(3)}));
}

// ---------------------------------------------------------------------------
// Size

TEST(PDFPageTree, MediaBoxIsInheritedOrSetToTheDefault)
{
    struct TCase {
        const char* Name;
        const char* Root;     // extra keys of the root
        const char* Middle;   // extra keys of the middle node
        const char* Page;     // extra keys of the page
        double Width, Height;
        const char* BoxAfter;   // the page's /MediaBox afterwards ("" none)
    };
    const TCase cases[] = {
        {"own box", "", "", " /Parent 3 0 R /MediaBox [0 0 200 300]", 200, 300, "[0 0 200 300]"},
        {"from the parent", "", " /MediaBox [0 0 400 500]", " /Parent 3 0 R", 400, 500, ""},
        {"from two levels up", " /MediaBox [10 20 110 170]", "", " /Parent 3 0 R", 100, 150, ""},
        {"reversed corners", "", "", " /Parent 3 0 R /MediaBox [612 792 0 0]", 612, 792, "[612 792 0 0]"},
        {"box behind a reference", "", "", " /Parent 3 0 R /MediaBox 9 0 R", 30, 40, "9 0 R"},
        {"a non-array box is passed over", "", " /MediaBox [0 0 10 20]", " /Parent 3 0 R /MediaBox 5", 10, 20,
         "5"},
        {"non-numbers count as 0", "", "", " /Parent 3 0 R /MediaBox [0 0 /W (x)]", 0, 0, "[0 0/W(x)]"},
        {"no box anywhere", "", "", " /Parent 3 0 R", 612, 792, "[0 0 612 792]"},
        {"no parent: the root's direct box is the default", " /MediaBox [0 0 300 400]", "", "", 300, 400,
         "[0 0 300 400]"},
        {"no parent: the root's box behind a reference is the default", " /MediaBox 9 0 R", "", "", 30, 40,
         "[0 0 30 40]"},
        {"no parent: the root's null box is none", " /MediaBox 8 0 R", "", "", 612, 792, "[0 0 612 792]"},
        // An entry that reads as null is no entry: the box above it counts.
        {"the page's box is null", " /MediaBox [0 0 300 400]", "", " /Parent 3 0 R /MediaBox null", 300, 400,
         "null"},
        {"the page's box is a null object", "", " /MediaBox [0 0 400 500]", " /Parent 3 0 R /MediaBox 8 0 R", 400,
         500, "8 0 R"},
        {"the page's box is a missing object", "", " /MediaBox [0 0 400 500]", " /Parent 3 0 R /MediaBox 99 0 R",
         400, 500, "99 0 R"},
        {"the parent's box is null", " /MediaBox [10 20 110 170]", " /MediaBox null", " /Parent 3 0 R", 100, 150,
         ""},
        {"null everywhere", " /MediaBox null", " /MediaBox 8 0 R", " /Parent 3 0 R /MediaBox null", 612, 792,
         "[0 0 612 792]"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                            Obj(2, std::string("<< /Type /Pages /Kids [3 0 R] /Count 1") + c.Root + " >>"),
                            Obj(3, std::string("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1") + c.Middle +
                                       " >>"),
                            Obj(4, std::string("<< /Type /Page") + c.Page + " >>"), Obj(8, "null"),
                            Obj(9, "[0 0 30 40]")}));
        EXPECT_DOUBLE_EQ(pdf.Tree->PageWidth(), c.Width);
        EXPECT_DOUBLE_EQ(pdf.Tree->PageHeight(), c.Height);
        EXPECT_EQ(TextOf(pdf.Dict(4)->GetValue("MediaBox")), c.BoxAfter);
    }
}

// ---------------------------------------------------------------------------
// Resources

namespace {

// Root 2 -> node 3 -> node 5 -> page 4, each with the given extra keys.
std::string ThreeLevels(const std::string& Root, const std::string& Node3, const std::string& Node5,
                        const std::string& Page)
{
    return Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1" + Root + " >>"),
                Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1" + Node3 + " >>"),
                Obj(5, "<< /Type /Pages /Parent 3 0 R /Kids [4 0 R] /Count 1" + Node5 + " >>"),
                Obj(4, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Contents 6 0 R" + Page + " >>"),
                StreamObj(6, "", "BT /F1 12 Tf ET"), Obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
                Obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"), Obj(9, "<< /Type /ExtGState >>"),
                Obj(10, "<< /Font << /F1 7 0 R >> >>")});
}

}  // namespace

TEST(PDFPageTree, PageResourcesAreFoundOrMadeWithWhatThePageInherited)
{
    struct TCase {
        const char* Name;
        std::string Root, Node3, Node5, Page;
        int32_t Owner;              // object whose dictionary is answered (0: a new one on the page)
        const char* ResourcesText;  // the answered dictionary's text
    };
    const TCase cases[] = {
        {"the page's own", "", "", "", " /Resources << /Font << /F1 7 0 R >> >>", 4, "<</Font<</F1 7 0 R>>>>"},
        {"the page's own behind a reference", "", "", "", " /Resources 10 0 R", 10, "<</Font<</F1 7 0 R>>>>"},
        {"the parent's, used as it is", "", "", " /Resources << /Font << /F1 8 0 R >> >>", "", 5,
         "<</Font<</F1 8 0 R>>>>"},
        {"two levels up: copied into the page", "", " /Resources << /Font << /F1 7 0 R >> /ProcSet [/PDF /Text] >>",
         "", "", 0, "<</Font<</F1 7 0 R>>/ProcSet[/PDF/Text]>>"},
        {"every level, the nearest winning", " /Resources << /Font << /F1 8 0 R /F2 8 0 R >> /ExtGState << /G1 9 0 R >> >>",
         " /Resources << /Font << /F1 7 0 R >> >>", "", "", 0,
         "<</Font<</F1 7 0 R/F2 8 0 R>>/ExtGState<</G1 9 0 R>>>>"},
        {"a reference at an upper level", " /Resources 10 0 R", "", "", "", 0, "<</Font<</F1 7 0 R>>>>"},
        {"nothing anywhere", "", "", "", "", 0, "<<>>"},
        {"the page's is not a dictionary", " /Resources << /Font << /F1 7 0 R >> >>", "", "", " /Resources 42", 0,
         "<</Font<</F1 7 0 R>>>>"},
        // An entry that reads as null is no entry: what lies above it counts.
        {"the page's is null", " /Resources << /Font << /F1 7 0 R >> >>", "", "", " /Resources null", 0,
         "<</Font<</F1 7 0 R>>>>"},
        {"the page's names a missing object", " /Resources 10 0 R", "", "", " /Resources 99 0 R", 0,
         "<</Font<</F1 7 0 R>>>>"},
        {"the parent's is null", "", " /Resources << /Font << /F1 7 0 R >> >>", " /Resources null", "", 0,
         "<</Font<</F1 7 0 R>>>>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(ThreeLevels(c.Root, c.Node3, c.Node5, c.Page));
        const std::string upperBefore = TextOf(pdf.Dict(2)) + TextOf(pdf.Dict(3));
        TPDFDictionary* resources = pdf.Tree->GetPageResources();
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(TextOf(resources), c.ResourcesText);
        if (c.Owner == 4) {
            EXPECT_EQ(resources, pdf.Dict(4)->GetValue("Resources"));
        } else if (c.Owner == 10) {
            EXPECT_EQ(resources, pdf.Value(10));
        } else if (c.Owner == 5) {
            EXPECT_EQ(resources, pdf.Dict(5)->GetValue("Resources"));
            EXPECT_EQ(pdf.Dict(4)->GetValue("Resources"), nullptr);
        }
        if (c.Owner == 0) {
            EXPECT_EQ(pdf.Dict(4)->GetValue("Resources"), resources);
            // A resource entered now goes into the page's own copy only.
            pdf.Tree->AddExtGStateResource("GSx", pdf.S().NewIndRef(9, 0), nullptr);
            EXPECT_NE(TextOf(pdf.Dict(4)->GetValue("Resources")).find("/GSx 9 0 R"), std::string::npos);
            EXPECT_EQ(TextOf(pdf.Dict(2)) + TextOf(pdf.Dict(3)), upperBefore);
            EXPECT_EQ(TextOf(pdf.Value(10)), "<</Font<</F1 7 0 R>>>>");
        }
        // Asking again answers the same dictionary.
        EXPECT_EQ(pdf.Tree->GetPageResources(), resources);
    }
}

TEST(PDFPageTree, InheritedResourcesSurviveInTheWrittenFile)
{
    TLoadedPdf pdf(ThreeLevels(" /Resources << /Font << /F1 7 0 R >> >>", "", "", ""));
    TPDFFont* font = pdf.Doc->AddStandardFont(4);
    ASSERT_NE(font, nullptr);
    pdf.Tree->AddFontResource(font);
    kt::TempDir dir;
    const std::string out = dir.file("out.pdf");
    ASSERT_TRUE(pdf.Save(out));
    EXPECT_EQ(kt::QpdfCheck(out).exitCode, 0);
    // The page's own resources name both the inherited font and the new one.
    const std::string pageText = kt::pages::JsonMember(kt::QpdfJson(out).out, "obj:4 0 R");
    EXPECT_NE(pageText.find("\"/F1\": \"7 0 R\""), std::string::npos) << pageText;
    EXPECT_NE(pageText.find("\"/" + font->GetResourceName() + "\""), std::string::npos) << pageText;
}

TEST(PDFPageTree, FontAndGraphicsStateEntries)
{
    TLoadedPdf pdf(ThreeLevels("", "", "", " /Resources << /Font 7 >>"));
    TPDFFont* font = pdf.Doc->AddStandardFont(0);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->GetReference(), nullptr);
    const std::string name = font->GetResourceName();
    EXPECT_EQ(name.rfind("VelqoPDFF", 0), 0u);
    const std::string fontRef = TextOf(font->GetReference());

    TPDFDictionary* resources = pdf.Tree->GetPageResources();
    pdf.Tree->AddFontResource(font);   // /Font 7 is replaced by a dictionary
    auto* fonts = dynamic_cast<TPDFDictionary*>(resources->GetValue("Font"));
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(TextOf(fonts), "<</" + name + " " + fontRef + ">>");

    TPDFObject* entered = fonts->GetValue(name);
    pdf.Tree->AddFontResource(font);   // already there: nothing changes
    EXPECT_EQ(fonts->GetValue(name), entered);
    EXPECT_EQ(fonts->Count(), 1);

    fonts->SetValue("Other", pdf.S().NewNumeric(1));
    fonts->SetValue(name, pdf.S().NewIndRef(7, 0));   // a reference to another object: replaced
    pdf.Tree->AddFontResource(font);
    EXPECT_EQ(TextOf(fonts), "<</Other 1/" + name + " " + fontRef + ">>");

    fonts->SetValue(name, pdf.S().NewNumeric(5));   // not a reference: left alone
    pdf.Tree->AddFontResource(font);
    EXPECT_EQ(TextOf(fonts->GetValue(name)), "5");

    // Graphics states: into the given dictionary, or the page's.
    TPDFDictionary* form = pdf.S().NewDictionary();
    pdf.Tree->AddExtGStateResource("GS1", pdf.S().NewIndRef(9, 0), form);
    EXPECT_EQ(TextOf(form), "<</ExtGState<</GS1 9 0 R>>>>");
    EXPECT_EQ(resources->GetValue("ExtGState"), nullptr);
    pdf.Tree->AddExtGStateResource("GS1", pdf.S().NewIndRef(9, 0), nullptr);
    pdf.Tree->AddExtGStateResource("GS1", pdf.S().NewIndRef(8, 0), nullptr);
    EXPECT_EQ(TextOf(resources->GetValue("ExtGState")), "<</GS1 8 0 R>>");
}

// ---------------------------------------------------------------------------
// Page numbers and references

TEST(PDFPageTree, PageNumbersOfReferencesAndReferencesOfPages)
{
    TLoadedPdf flat(FlatThreePages());
    TPDFStructure& s = flat.S();
    EXPECT_EQ(flat.Tree->PageIndexOfRef(s.NewIndRef(4, 0)), 2);
    EXPECT_EQ(flat.Tree->PageIndexOfRef(s.NewIndRef(4, 1)), 0);
    int32_t asked = 0;
    flat.Tree->OnPageNumber = [&asked](TPDFIndRef*) {
        ++asked;
        return 42;
    };
    EXPECT_EQ(flat.Tree->PageIndexOfRef(s.NewIndRef(4, 0)), 2);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(flat.Tree->PageIndexOfRef(s.NewIndRef(77, 0)), 42);
    EXPECT_EQ(asked, 1);
    // The annotation list's page-index event is the tree's.
    EXPECT_EQ(flat.Tree->GetAnnots()->OnPageIndex(s.NewIndRef(5, 0)), 3);

    TLoadedPdf nested(NestedFivePages());
    nested.Tree->OnPageNumber = [](TPDFIndRef*) { return 7; };
    // Not a flat tree: the event answers.
    EXPECT_EQ(nested.Tree->PageIndexOfRef(nested.S().NewIndRef(5, 0)), 7);
    nested.Tree->SelectPage(2);
    TPDFIndRef* ref = nested.Tree->PageRefOfIndex(4);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->GetRefObjectNumber(), 8);
    // The lookup state describes the current page again.
    EXPECT_EQ(nested.Tree->GetLastEntryNumber(), 6);
    EXPECT_EQ(nested.Tree->GetCurrentParentNode(), nested.Dict(3));
    EXPECT_EQ(nested.Tree->PageRefOfIndex(0), nullptr);
    EXPECT_EQ(nested.Tree->PageRefOfIndex(5), nullptr);
}

// ---------------------------------------------------------------------------
// The document's own tree

TEST(PDFPageTree, BlankDocumentTreeSelectsItsPage)
{
    TPDFDocument doc;
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    TPDFPageTree* tree = doc.GetPageTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->PageCount(), 1);
    EXPECT_EQ(tree->GetCurrentPageNumber(), 1);
    ASSERT_NE(tree->GetSelectedPage(), nullptr);
    EXPECT_EQ(tree->GetContentStreamCount(), 1);
    EXPECT_TRUE(HasMark(tree->GetContentStream(0)));
    EXPECT_DOUBLE_EQ(tree->PageWidth(), 612);
    EXPECT_DOUBLE_EQ(tree->PageHeight(), 792);
    EXPECT_EQ(doc.PageNumberOfRef(tree->PageRefOfIndex(1)), 1);

    kt::TempDir dir;
    const std::string out = dir.file("blank.pdf");
    ASSERT_TRUE(doc.WriteToFile(rtl::Utf8ToWide(out)));
    EXPECT_EQ(kt::QpdfCheck(out).exitCode, 0);
    EXPECT_EQ(kt::PdfInfoPages(out), 1);
    // Saving selects the page again without another stream.
    EXPECT_EQ(tree->GetContentStreamCount(), 1);
}
