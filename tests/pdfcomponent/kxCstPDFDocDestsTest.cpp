// Named destinations of the document component: the catalog's /Dests
// dictionary and the /Names /Dests tree (plain and in object streams),
// compared with what pdfinfo lists in the source and in the written file,
// exact lookups whatever the order of the names, loops in the tree, values
// without a destination, and /Dest names replaced while loading.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "kxRoundTripSupport.h"
#include "support/TestSupport.h"

using namespace kx;
using kxtest::LoadDocument;
using kxtest::TPdfText;

namespace {

// Pages 3 and 4; /Dests with its keys out of order (C, A, B) and a value
// behind a reference; a name tree of two leaves under /Kids (one of which is
// listed twice, the other leading back to the root), holding a value without
// /D, a direct destination dictionary and values behind references; a link
// whose /Dest names a destination.
std::string DestsFile() {
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Dests 6 0 R /Names << /Dests 7 0 R >> >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    Pdf.Obj(4, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Obj(5, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest /A /Border [0 0 0] >>");
    Pdf.Obj(6, "<< /C [4 0 R /Fit] /A [3 0 R /XYZ 0 792 0] /B 12 0 R >>");
    Pdf.Obj(7, "<< /Kids [8 0 R 9 0 R 8 0 R 7 0 R] >>");
    Pdf.Obj(8, "<< /Names [(Intro) [3 0 R /Fit] (Missing) 10 0 R] /Limits [(Intro) (Missing)] >>");
    Pdf.Obj(9, "<< /Names [(Direct) << /D [4 0 R /Fit] >> (Zeta) 11 0 R (Nothing) null] >>");
    Pdf.Obj(10, "<< /S /GoTo >>");
    Pdf.Obj(11, "<< /D [4 0 R /XYZ 1 2 3] >>");
    Pdf.Obj(12, "<< /D [4 0 R /FitH 700] >>");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/Size 13 /Root 1 0 R");
    return Pdf.Data;
}

TEST(kxCstPDFDocDests, NamesMatchPdfInfoAndAreFoundExactly) {
    klemmo::test::TempDir Dir;
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "dests", DestsFile())) {
        SCOPED_TRACE(V.Name);
        const std::string& File = V.Source;
        const std::map<std::string, int> Expected = kxtest::PdfInfoDests(File);
        ASSERT_EQ(Expected.size(), 6u);   // A, B, C, Intro, Direct, Zeta

        auto Doc = LoadDocument(klemmo::test::ReadFile(File));
        TkxPDFDocumentState& S = *Doc->State();
        ASSERT_TRUE(S.NamedDestinations);
        EXPECT_EQ(S.NamedDestinations->size(), Expected.size());
        for (const auto& [Name, Page] : Expected) {
            SCOPED_TRACE(Name);
            std::unique_ptr<TkxPDFObject> Dest = Doc->FindNamedDestination(Name);
            ASSERT_TRUE(Dest);
            auto* Array = kxAs<TkxPDFArrayObject>(Dest.get());
            ASSERT_TRUE(Array);
            auto* Target = kxAs<TkxPDFIndirectReference>(Array->GetItem(0));
            ASSERT_TRUE(Target);
            EXPECT_EQ(Target->DocumentNumber, S.DocumentNumber);
            EXPECT_EQ(Target->ObjectNumber, S.PageList.at(size_t(Page - 1))->ObjectNumber);
        }
        // A value without /D, a null value and a name nobody defined are absent.
        for (const char* Name : {"Missing", "Nothing", "Unknown", ""}) EXPECT_FALSE(Doc->FindNamedDestination(Name)) << Name;
        // A lookup answers a copy: changing it changes nothing stored.
        auto First = Doc->FindNamedDestination("A");
        kxCast<TkxPDFArrayObject>(First.get())->Delete(0);
        EXPECT_EQ(kxCast<TkxPDFArrayObject>(Doc->FindNamedDestination("A").get())->GetCount(), 5);

        // Written, the tables still name the same pages.
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        EXPECT_EQ(kxtest::PdfInfoDests(V.Output), Expected);
    }
}

TEST(kxCstPDFDocDests, LinkDestinationNamesBecomeExplicitDestinations) {
    auto Doc = LoadDocument(DestsFile());
    TkxPDFDocumentState& S = *Doc->State();
    int32_t Index = S.Store->IndexOf(S.DocumentNumber, 5, 0);
    ASSERT_GE(Index, 0);
    auto* Link = kxCast<TkxPDFDictObject>(S.Store->GetItem(Index)->Value.get());
    auto* Dest = kxAs<TkxPDFArrayObject>(Link->FindValue("/Dest"));
    ASSERT_TRUE(Dest);
    EXPECT_EQ(kxCast<TkxPDFIndirectReference>(Dest->GetItem(0))->ObjectNumber, 3);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(Dest->GetItem(1))->Text, "/XYZ");
    // The /Border array kept as it was.
    EXPECT_TRUE(kxAs<TkxPDFArrayObject>(Link->FindValue("/Border")));
}

TEST(kxCstPDFDocDests, NoDestinationSourcesMeansNoTable) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    Pdf.XRefTable({0, 1, 2, 3}, "/Size 4 /Root 1 0 R");
    auto Doc = LoadDocument(Pdf.Data);
    EXPECT_FALSE(Doc->State()->NamedDestinations);
    EXPECT_FALSE(Doc->FindNamedDestination("A"));
}

// /Dests entries that are not destinations at all fail the load; the
// reference to a /Names /Dests of the wrong kind as well.
TEST(kxCstPDFDocDests, WrongKindsAreReported) {
    for (const std::string& Catalog :
         {std::string("<< /Type /Catalog /Pages 2 0 R /Dests << /A 12 >> >>"),
          std::string("<< /Type /Catalog /Pages 2 0 R /Names << /Dests 12 >> >>")}) {
        TPdfText Pdf;
        Pdf.Obj(1, Catalog);
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        Pdf.XRefTable({0, 1, 2, 3}, "/Size 4 /Root 1 0 R");
        try {
            LoadDocument(Pdf.Data);
            FAIL() << Catalog;
        } catch (const rtl::Exception& E) {
            EXPECT_EQ(E.Message(), "Unexpected PDF object encountered") << Catalog;
        }
    }
}

}  // namespace


// Destinations named by a link, the document's open action and a page's
// additional action (names of both tables, as names and as strings) are
// written as the explicit destinations, and the tables themselves are kept
// for readers: from a plain source and from one with object streams.
TEST(kxCstPDFDocDests, NamedDestinationsAreWrittenExplicitAndTheTablesKept) {
    namespace kt = klemmo::test;
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Dests 6 0 R /Names << /Dests 7 0 R >>"
               " /OpenAction << /S /GoTo /D (Tree) >> >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    // The page's close action goes to "Tree" of another file: that name is
    // not this document's and stays a name.
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] /AA << /O << /S /GoTo /D /Plain >>"
               " /C << /S /GoToR /F (other.pdf) /D (Tree) >> >> >>");
    Pdf.Obj(4, "<< /Type /Page /Parent 2 0 R >>");
    Pdf.Obj(5, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (Tree) >>");
    Pdf.Obj(6, "<< /Plain [4 0 R /Fit] >>");
    Pdf.Obj(7, "<< /Names [<54726565> [4 0 R /XYZ 0 700 0]] >>");   // (Tree) written in hex
    Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7}, "/Size 8 /Root 1 0 R");
    kt::TempDir Dir;
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreams(Dir, "named", Pdf.Data)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Written(V.Output);
        ASSERT_TRUE(Written.ok());
        const kt::Json& Catalog = kxtest::CatalogOf(Written);
        EXPECT_EQ(kxtest::DestinationPage(Written, Written.Resolve(Catalog["/OpenAction"])["/D"]), 2);
        const kt::Json& Page = Written.Object(Written.PageRef(1));
        EXPECT_EQ(kxtest::DestinationPage(Written, Written.Resolve(Page["/AA"])["/O"]["/D"]), 2);
        EXPECT_EQ(Written.Resolve(Page["/AA"])["/C"]["/D"].text, "u:Tree");
        ASSERT_FALSE(Written.PageAnnotations(1).empty());
        EXPECT_EQ(kxtest::DestinationPage(Written, (*Written.PageAnnotations(1)[0])["/Dest"]), 2);
        EXPECT_EQ(kxtest::PdfInfoDests(V.Output), (std::map<std::string, int>{{"Plain", 2}, {"Tree", 2}}));
    }
}
