// Cross-reference loading of the document component: classic sections with
// /Prev chains, cross-reference streams (/W, /Index, PNG rows), hybrid files,
// the trailer entries, the direct /Encrypt copy and object offsets.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "pdfcomponent/kxPDFBudget.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "support/HostileInputCommon.h"
#include "support/TestSupport.h"

using namespace kx;
using kxtest::LoadDocument;
using kxtest::TPdfText;

namespace {

// Catalog 1, page tree 2, one page 3.
void AddOnePage(TPdfText& Pdf, const std::string& PageExtra = "") {
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + PageExtra + " >>");
}

TEST(kxCstPDFDocXRef, ClassicTableGivesOffsetsVersionAndTrailerEntries) {
    TPdfText Pdf("%PDF-1.6\n");
    AddOnePage(Pdf);
    Pdf.Obj(4, "<< /Producer (hand) >>");
    Pdf.XRefTable({0, 1, 2, 3, 4}, "/Size 5 /Root 1 0 R /Info 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]");
    auto Doc = LoadDocument(Pdf.Data, false);
    TkxPDFDocumentState& S = *Doc->State();
    EXPECT_TRUE(S.IsLoaded);
    EXPECT_FALSE(S.IsEncrypted);
    EXPECT_EQ(S.PDFVersion, pvPDF16);
    EXPECT_EQ(S.Trailer->RootObjectNumber, 1);
    ASSERT_TRUE(S.Trailer->Info);
    EXPECT_EQ(S.Trailer->Info->ObjectNumber, 4);
    ASSERT_TRUE(S.Trailer->IDArray);
    EXPECT_EQ(S.Trailer->IDArray->GetCount(), 2);
    for (int32_t N = 1; N <= 4; ++N) EXPECT_EQ(Doc->GetObjectOffset(N), int32_t(Pdf.Offset(N))) << N;
    EXPECT_EQ(Doc->GetObjectOffset(0), 0);    // the free head of the list
    EXPECT_EQ(Doc->GetObjectOffset(99), 0);   // no entry at all
    EXPECT_EQ(S.Store->NextObjectNumber(), 5);
}

// An incremental update: the newest trailer's /Info wins, /Root comes from the
// older trailer that has it, an update that frees an object hides the older
// entry, and a /Prev chain that loops back is read once.
TEST(kxCstPDFDocXRef, PrevChainNewestWinsAndLoopsEnd) {
    TPdfText Pdf("%PDF-1.4\n");
    AddOnePage(Pdf);
    Pdf.Obj(4, "<< /Producer (old) >>");
    Pdf.Obj(5, "(five)");
    // The first section's /Prev is 0 (nothing there to read) or, in the
    // looping variant, the update's own offset (same width, no offset moves).
    size_t First = Pdf.XRefTable({0, 1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R /Info 4 0 R /Prev 0000000000");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
    Pdf.Obj(6, "<< /Producer (new) >>");
    Pdf.Offsets.erase(5);   // listed free by the update
    size_t Second = Pdf.XRefTable({3, 5, 6}, "/Size 7 /Info 6 0 R /Prev " + std::to_string(First));
    std::string Looping = Pdf.Data;
    char Padded[16];
    snprintf(Padded, sizeof Padded, "%010zu", Second);
    Looping.replace(Looping.find("/Prev 0000000000") + 6, 10, Padded);

    for (const std::string& Bytes : {Pdf.Data, Looping}) {
        auto Doc = LoadDocument(Bytes);
        TkxPDFDocumentState& S = *Doc->State();
        EXPECT_EQ(S.Trailer->RootObjectNumber, 1);
        ASSERT_TRUE(S.Trailer->Info);
        EXPECT_EQ(S.Trailer->Info->ObjectNumber, 6);
        EXPECT_EQ(Doc->GetObjectOffset(5), 0);   // freed by the update
        ASSERT_EQ(S.PageList.size(), 1u);
        EXPECT_EQ(kxtest::NumbersOf(*Doc, kxtest::PageDict(*Doc, 0)->FindValue("/MediaBox")),
                  (std::vector<double>{0, 0, 100, 200}));
    }
}

// ---------------------------------------------------------------------------
// Incremental updates judged end to end: the source is loaded and saved
// through the component's public methods, and what the saved file shows is
// read by poppler and qpdf.

const std::string kHelvetica =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

std::string Show(const std::string& Words, int32_t Y = 700) {
    return "BT /F1 12 Tf 72 " + std::to_string(Y) + " Td (" + Words + ") Tj ET";
}

std::string TextPage(const std::string& Contents, const std::string& Extra = "") {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kHelvetica + " /Contents " + Contents + " " +
           Extra + " >>";
}

// Catalog 1, page tree 2, page 3 showing content stream 4 ("Old text") and
// annotations 5 ("Kept note") and 6 ("Deleted note"); a classic section or,
// with AsStream, a cross-reference stream (object 9). Answers its offset.
size_t TextBase(TPdfText& Pdf, bool AsStream = false) {
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, TextPage("4 0 R", "/Annots [5 0 R 6 0 R]"));
    Pdf.Stream(4, "", Show("Old text"));
    Pdf.Obj(5, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Kept note) >>");
    Pdf.Obj(6, "<< /Type /Annot /Subtype /Text /Rect [40 10 60 30] /Contents (Deleted note) >>");
    if (!AsStream) return Pdf.XRefTable({0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R");
    std::vector<TPdfText::TRow> Rows = {{0, 0, 0, 65535}};
    for (int32_t N = 1; N <= 6; ++N) Rows.push_back({N, 1, uint32_t(Pdf.Offset(N)), 0});
    Rows.push_back({9, 1, uint32_t(Pdf.Data.size()), 0});
    return Pdf.XRefStream(9, Rows, {1, 4, 2}, "/Size 10 /Root 1 0 R");
}

// The newest section in the /Prev chain decides about a number, whatever the
// kind of the section that says it: classic tables, cross-reference streams
// and the /XRefStm stream of a hybrid section, in-use and free entries.
TEST(kxCstPDFDocXRef, NewestRevisionWinsWhateverItsKind) {
    struct Case {
        const char* What;
        std::function<std::string()> Make;
        std::vector<std::string> Shown, Gone;   // in the saved file's page text and objects
        bool PopplerReadsSourceAlike = true;    // the source, read by poppler, shows the same
    };
    const Case Cases[] = {
        {"an update as a cross-reference stream replaces the page content of a classic base",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             Pdf.Stream(4, "", Show("New text"));
             Pdf.XRefStream(10, {{4, 1, uint32_t(Pdf.Offset(4)), 0}, {10, 1, uint32_t(Pdf.Data.size()), 0}},
                            {1, 4, 2}, "/Size 11 /Root 1 0 R /Prev " + std::to_string(First));
             return Pdf.Data;
         },
         {"New text", "Kept note", "Deleted note"},
         {"Old text"}},
        {"an update as a cross-reference stream moves the page into an object stream",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             Pdf.Stream(7, "", Show("New page"));
             Pdf.ObjectStream(8, {{3, TextPage("7 0 R", "/Annots [5 0 R]")}});
             Pdf.XRefStream(10,
                            {{3, 2, 8, 0},
                             {7, 1, uint32_t(Pdf.Offset(7)), 0},
                             {8, 1, uint32_t(Pdf.Offset(8)), 0},
                             {10, 1, uint32_t(Pdf.Data.size()), 0}},
                            {1, 4, 2}, "/Size 11 /Root 1 0 R /Prev " + std::to_string(First));
             return Pdf.Data;
         },
         {"New page", "Kept note"},
         {"Old text", "Deleted note"}},
        {"a classic update replaces the page content of a cross-reference stream base",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf, true);
             Pdf.Stream(4, "", Show("New text"));
             Pdf.XRefTable({4}, "/Size 10 /Root 1 0 R /Prev " + std::to_string(First));
             return Pdf.Data;
         },
         {"New text"},
         {"Old text"}},
        {"a classic update that frees an object deletes it",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             Pdf.Offsets.erase(6);
             Pdf.XRefTable({0, 6}, "/Size 7 /Root 1 0 R /Prev " + std::to_string(First));
             return Pdf.Data;
         },
         {"Old text", "Kept note"},
         {"Deleted note"}},
        {"a free row of a cross-reference stream update deletes a classic base's object",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             Pdf.XRefStream(10, {{6, 0, 0, 1}, {10, 1, uint32_t(Pdf.Data.size()), 0}}, {1, 4, 2},
                            "/Size 11 /Root 1 0 R /Prev " + std::to_string(First));
             return Pdf.Data;
         },
         {"Old text", "Kept note"},
         {"Deleted note"}},
        {"a hybrid update: its table first, then its /XRefStm stream, then the older sections",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             // Object 4 twice: the stream row names a stale copy, the table
             // the one that counts. The page lives in an object stream only
             // the stream rows know.
             Pdf.Stream(4, "", Show("Stale text"));
             const uint32_t Stale = uint32_t(Pdf.Offset(4));
             Pdf.Stream(4, "", Show("New text"));
             Pdf.Stream(7, "", Show("Second stream", 650));
             Pdf.ObjectStream(8, {{3, TextPage("[4 0 R 7 0 R]", "/Annots [5 0 R]")}});
             size_t Stream = Pdf.XRefStream(10,
                                            {{3, 2, 8, 0},
                                             {4, 1, Stale, 0},
                                             {8, 1, uint32_t(Pdf.Offset(8)), 0},
                                             {10, 1, uint32_t(Pdf.Data.size()), 0}},
                                            {1, 4, 2}, "/Size 11", false);
             Pdf.XRefTable({4, 7}, "/Size 11 /Root 1 0 R /Prev " + std::to_string(First) + " /XRefStm " +
                                       std::to_string(Stream));
             return Pdf.Data;
         },
         {"New text", "Second stream", "Kept note"},
         {"Old text", "Stale text", "Deleted note"}},
        {"a hybrid section whose table lists its stream's objects as free keeps the stream's rows",
         [] {
             TPdfText Pdf;
             size_t First = TextBase(Pdf);
             Pdf.Stream(7, "", Show("New page"));
             Pdf.ObjectStream(8, {{3, TextPage("7 0 R")}});
             size_t Stream = Pdf.XRefStream(
                 10, {{3, 2, 8, 0}, {8, 1, uint32_t(Pdf.Offset(8)), 0}, {10, 1, uint32_t(Pdf.Data.size()), 0}},
                 {1, 4, 2}, "/Size 11", false);
             Pdf.Offsets.erase(3);   // listed free in the table, for readers that know only tables
             Pdf.XRefTable({3, 7}, "/Size 11 /Root 1 0 R /Prev " + std::to_string(First) + " /XRefStm " +
                                       std::to_string(Stream));
             return Pdf.Data;
         },
         {"New page"},
         {"Old text", "Kept note"},
         // poppler lets the free table entry hide the row; qpdf, like the
         // component, reads the table's entry as "not here" and takes the row.
         false},
    };
    klemmo::test::TempDir Dir;
    int32_t Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Name = "case" + std::to_string(++Index);
        const std::string Saved = kxtest::SavedByComponent(C.Make(), Dir, Name);
        klemmo::test::RunResult Check = klemmo::test::QpdfCheck(Saved);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
        const std::string Source = Dir.file(Name + "-source.pdf");
        const std::string Seen = kxtest::PopplerText(Saved) + klemmo::test::QpdfJson(Saved).out;
        const std::string SourceSeen = kxtest::PopplerText(Source) + klemmo::test::QpdfJson(Source).out;
        for (const std::string& Words : C.Shown) {
            EXPECT_NE(Seen.find(Words), std::string::npos) << Words;
            if (C.PopplerReadsSourceAlike) {
                EXPECT_NE(SourceSeen.find(Words), std::string::npos) << "source: " << Words;
            }
        }
        for (const std::string& Words : C.Gone) EXPECT_EQ(Seen.find(Words), std::string::npos) << Words;
    }
}

// A hybrid file whose stream rows name objects above every number of its
// classic table: new objects must be numbered above all of them.
TEST(kxCstPDFDocXRef, HybridFileNumbersNewObjectsAboveStreamRows) {
    TPdfText Pdf("%PDF-1.5\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [40 0 R] >>");
    Pdf.ObjectStream(30, {{40, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents 41 0 R >>"},
                          {41, "(in an object stream)"}});
    size_t Stream = Pdf.XRefStream(50,
                                   {{30, 1, uint32_t(Pdf.Offset(30)), 0}, {40, 2, 30, 0}, {41, 2, 30, 1}},
                                   {1, 4, 2}, "/Size 42", false);
    Pdf.Offsets[50] = {Stream, 0};
    Pdf.XRefTable({0, 1, 2, 3}, "/Size 4 /Root 1 0 R /XRefStm " + std::to_string(Stream));
    auto Doc = LoadDocument(Pdf.Data);
    TkxPDFDocumentState& S = *Doc->State();
    // Objects from the object stream are there and counted.
    int32_t Index = S.Store->IndexOf(S.DocumentNumber, 41, 0);
    ASSERT_GE(Index, 0);
    EXPECT_GT(S.Store->GetItem(Index)->UseCount, 0);
    EXPECT_EQ(Doc->GetObjectOffset(41), 0);   // compressed objects have no offset
    EXPECT_GT(S.Store->NextObjectNumber(), 41);
}

// New objects are numbered above every object the file holds and /Size - 1.
// An entry in use numbered 2000000000 counts, without any cost per number
// below it; a free entry, a /Size or a reference that high does not use up
// the numbers, and a number past 2^31 - 1 names nothing.
TEST(kxCstPDFDocXRef, LastObjectNumberComesFromEntriesAndSizeWithinLimits) {
    {
        TPdfText Pdf;
        AddOnePage(Pdf);
        Pdf.XRefTable({0, 1, 2, 3}, "/Size 120 /Root 1 0 R");
        auto Doc = LoadDocument(Pdf.Data, false);
        EXPECT_EQ(Doc->State()->Store->NextObjectNumber(), 120);
    }
    struct TCase {
        std::string Extra;      // subsections added to the table
        std::string Trailer;    // further trailer entries
        std::string PageExtra;  // further page entries
        int64_t HugeOffset;     // GetObjectOffset(2000000000)
        int32_t Next;           // the first new object's number
    };
    const TCase Cases[] = {
        {"2000000000 1\n0000000009 00000 n\r\n", "", "", 9, 2000000001},
        {"2000000000 1\n0000000000 00000 f\r\n2147483648 1\n0000000009 00000 n\r\n",
         "/Size 2000000001", "/Annots [2000000005 0 R]", 0, 4},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Extra);
        TPdfText Pdf;
        AddOnePage(Pdf, C.PageExtra);
        size_t At = Pdf.XRefTable({0, 1, 2, 3}, "/Root 1 0 R " + (C.Trailer.empty() ? "/Size 4" : C.Trailer), false);
        Pdf.Data.insert(Pdf.Data.find("trailer", At), C.Extra);
        Pdf.StartXRef(At);
        const double Start = klemmo::test::ProcessCpuSeconds();
        auto Doc = LoadDocument(Pdf.Data);
        EXPECT_LT(klemmo::test::ProcessCpuSeconds() - Start, 20.0);
        EXPECT_EQ(Doc->State()->PageList.size(), 1u);
        EXPECT_EQ(Doc->GetObjectOffset(2000000000), C.HugeOffset);
        TkxPDFObjectStore& Store = *Doc->State()->Store;
        EXPECT_EQ(Store.NextObjectNumber(), C.Next);
        // A number the page refers to stays with nothing, however many new
        // objects come.
        if (!C.PageExtra.empty()) {
            Store.LastObjectNumber = 2000000003;
            EXPECT_EQ(Store.NextObjectNumber(), 2000000004);
            EXPECT_EQ(Store.NextObjectNumber(), 2000000006);
        }
    }
}

// Offsets of any size the data can write are read in full: ten-digit table
// entries, stream fields up to eight bytes, /Prev and "startxref" past 2^32.
// Those past the end of this small file name no object (GetObjectOffset 0)
// and lead nowhere, but the entries keep them as written (one beyond 63 bits
// as the largest) and stay in use: their objects lie past the end.
TEST(kxCstPDFDocXRef, OffsetsPast4GBAreReadInFull) {
    const int64_t Far = (int64_t(1) << 32) + 100;
    // A table entry and /Prev, /XRefStm past 2^32.
    {
        TPdfText Pdf;
        AddOnePage(Pdf);
        size_t At = Pdf.XRefTable({0, 1, 2, 3}, "/Size 10 /Root 1 0 R /Prev " + std::to_string(Far) + " /XRefStm " +
                                                     std::to_string(Far + 1),
                                  false);
        Pdf.Data.insert(Pdf.Data.find("trailer", At), "9 1\n" + std::to_string(Far) + " 00000 n\r\n");
        Pdf.StartXRef(At);
        auto Doc = LoadDocument(Pdf.Data);
        TkxPDFDocumentState& S = *Doc->State();
        ASSERT_EQ(S.XRefEntries.count(9), 1u);
        EXPECT_EQ(S.XRefEntries.at(9)->Offset, Far);
        EXPECT_EQ(Doc->GetObjectOffset(9), 0);
        EXPECT_TRUE(Doc->ObjectLiesPastEnd(9));
        EXPECT_EQ(S.PageList.size(), 1u);
    }
    // Stream rows: 5 and 8 byte offsets and one beyond 63 bits; an object
    // stream's number that no reference can name (the row stays in use, its
    // object unreachable, which nothing here needs).
    struct TRows {
        std::vector<int32_t> W;
        uint64_t Offset;
        int64_t Kept;
    };
    const TRows Cases[] = {{{1, 5, 2}, uint64_t(Far), Far},
                           {{1, 8, 2}, uint64_t(1) << 40, int64_t(1) << 40},
                           {{1, 8, 2}, ~uint64_t(0), std::numeric_limits<int64_t>::max()}};
    for (const TRows& C : Cases) {
        SCOPED_TRACE(C.Offset);
        TPdfText Pdf;
        AddOnePage(Pdf);
        std::vector<TPdfText::TRow> Rows;
        for (int32_t N = 1; N <= 3; ++N) Rows.push_back({N, 1, Pdf.Offset(N), 0});
        Rows.push_back({9, 1, C.Offset, 0});
        Rows.push_back({10, 2, uint64_t(1) << 32, 0});
        Pdf.XRefStream(4, Rows, C.W, "/Size 11 /Root 1 0 R /Prev " + std::to_string(Far));
        auto Doc = LoadDocument(Pdf.Data);
        TkxPDFDocumentState& S = *Doc->State();
        ASSERT_EQ(S.XRefStreamRows.count(9), 1u);
        EXPECT_EQ(S.XRefStreamRows.at(9)->EntryType, 1);
        EXPECT_EQ(S.XRefStreamRows.at(9)->Field2, C.Kept);
        EXPECT_EQ(S.XRefStreamRows.count(10), 1u);
        EXPECT_EQ(Doc->GetObjectOffset(9), 0);
        EXPECT_TRUE(Doc->ObjectLiesPastEnd(9));
        EXPECT_TRUE(Doc->ObjectLiesPastEnd(10));
        EXPECT_EQ(S.PageList.size(), 1u);
    }
    // "startxref" read as the reader finds it; past the end of the file it
    // is damage.
    {
        const std::string Text = "%PDF-1.4\nstartxref\n" + std::to_string(Far) + "\n%%EOF\n";
        rtl::TMemoryStream Source;
        Source.WriteBuffer(Text.data(), int64_t(Text.size()));
        TkxPDFStreamReader Reader(100, &Source);
        EXPECT_EQ(Reader.FindStartXRef(), Far);
        EXPECT_THROW(LoadDocument(Text, false), EPDFFileCorruptedError);
    }
}

// Offsets from 2^62 on have 19 or 20 digits: a classic entry that holds one
// breaks the table's 20-byte rows, wherever it stands and whatever object it
// is for, and the rows after it would be read shifted; the table is damage.
TEST(kxCstPDFDocXRef, ClassicEntriesLongerThanTenDigitsAreDamage) {
    for (const char* Offset : {"4611686018427387904", "9223372036854775807", "18446744073709551615"}) {
        for (const bool Last : {false, true}) {
            SCOPED_TRACE(std::string(Offset) + (Last ? ", the last row" : ", before other rows"));
            TPdfText Pdf;
            AddOnePage(Pdf);
            size_t At = Pdf.XRefTable({0, 1, 2, 3}, "/Size 10 /Root 1 0 R", false);
            const std::string Row = "9 1\n" + std::string(Offset) + " 00000 n \n";
            Pdf.Data.insert(Last ? Pdf.Data.rfind("trailer") : Pdf.Data.rfind("xref\n") + 5, Row);
            Pdf.StartXRef(At);
            EXPECT_THROW(LoadDocument(Pdf.Data), EPDFFileCorruptedError);
        }
    }
}

// The document loaded from Bytes, or null with the refusal reported as a
// failure (the cases after it still run).
std::unique_ptr<TkxCustomPDFDocument> LoadOrFail(const std::string& Bytes) {
    try {
        return LoadDocument(Bytes);
    } catch (const rtl::Exception& E) {
        ADD_FAILURE() << E.Message();
        return nullptr;
    }
}

// A classic row: Lead, then Value filled in front with Fill to Width (behind
// it when Left), then Rest.
std::string TableRow(size_t Value, size_t Width, char Fill, const std::string& Lead = "",
                     const std::string& Rest = " 00000 n\r\n", bool Left = false) {
    const std::string Digits = std::to_string(Value);
    const std::string Padding(Width - Digits.size(), Fill);
    return Lead + (Left ? Digits + Padding : Padding + Digits) + Rest;
}

// Classic rows padded as writers pad them (each still 20 bytes) are read as
// the offset they hold, wherever the row stands: first in a subsection ("5
// 3", then 5, 6 and the free 7) or in its middle ("0 8"). White space
// (spaces, tabs) in front of and between the fields, a sign, then decimal
// digits. A row of only digits, signs and white space whose fields read no
// way (other readers rebuild their table for it) places its object
// nowhere, as a negative offset does; other bytes in the fields are damage.
TEST(kxCstPDFDocXRef, PaddedTableRowsAreReadWhereverTheyStand) {
    enum class TRead { AtItsOffset, Free, Unreachable, Damage };
    struct TForm {
        const char* Name;
        const char* Lead;   // in front of the offset
        size_t Width;       // of the offset, filled to it in front
        char Fill;
        const char* Rest;   // from the separator to the line end
        TRead Read;
        bool Zero = false;  // the offset written as 0
        bool Left = false;  // filled behind the digits
    };
    const TForm Forms[] = {
        {"zeros", "", 10, '0', " 00000 n\r\n", TRead::AtItsOffset},
        {"a space for the first zero", " ", 9, '0', " 00000 n\r\n", TRead::AtItsOffset},
        {"a '+' for the first zero", "+", 9, '0', " 00000 n\r\n", TRead::AtItsOffset},
        {"spaces and a '+'", "  +", 7, '0', " 00000 n\r\n", TRead::AtItsOffset},
        {"right-aligned with spaces", "", 10, ' ', " 00000 n\r\n", TRead::AtItsOffset},
        {"left-aligned with spaces", "", 10, ' ', " 00000 n\r\n", TRead::AtItsOffset, false, true},
        {"left-aligned, the generation on the eleventh byte", "", 10, ' ', "00000 n \r\n", TRead::AtItsOffset,
         false, true},
        {"a space after the offset", "", 9, '0', "  00000 n\r\n", TRead::AtItsOffset},
        {"a tab for the first zero", "\t", 9, '0', " 00000 n\r\n", TRead::AtItsOffset},
        {"a tab between the fields", "", 10, '0', "\t00000 n\r\n", TRead::AtItsOffset},
        {"tabs between all three", "", 10, '0', "\t00000\tn\r\n", TRead::AtItsOffset},
        {"two spaces before a four-digit generation", "", 10, '0', "  0000 n\r\n", TRead::AtItsOffset},
        {"a generation right-aligned with spaces", "", 10, ' ', "     0 n\r\n", TRead::AtItsOffset},
        {"a generation left-aligned with spaces", "", 10, '0', " 0     n\r\n", TRead::AtItsOffset},
        {"a four-digit generation, the letter a byte early", "", 10, '0', " 0000 n \r\n", TRead::AtItsOffset},
        {"a '+' before the generation", "", 10, '0', " +0000 n\r\n", TRead::AtItsOffset},
        {"0 right-aligned with spaces", "", 10, ' ', " 00000 n\r\n", TRead::Free, true},
        {"spaces and a '-'", "  -", 7, '0', " 00000 n\r\n", TRead::Unreachable},
        {"spaces and '-0'", "  -", 7, '0', " 00000 n\r\n", TRead::Unreachable, true},
        {"a negative generation after spaces", "", 10, '0', "    -1 n\r\n", TRead::Unreachable},
        {"a '+' and a space", "+ ", 8, '0', " 00000 n\r\n", TRead::Unreachable},
        {"a '+' and a tab", "+\t", 8, '0', " 00000 n\r\n", TRead::Unreachable},
        {"two signs", "+-", 8, '0', " 00000 n\r\n", TRead::Unreachable},
        {"a '+' after the digits", "", 9, '0', "+ 00000 n\r\n", TRead::Unreachable},
        {"a space inside the generation", "", 10, '0', " 00 00 n\r\n", TRead::Unreachable},
        {"no type letter", "", 10, '0', " 00000  \r\n", TRead::Unreachable},
        {"a free row with a '+' and a space", "+ ", 8, '0', " 00000 f\r\n", TRead::Free},
        {"a hexadecimal prefix", "0x", 8, '0', " 00000 n\r\n", TRead::Damage},
        {"a dollar prefix", "$", 9, '0', " 00000 n\r\n", TRead::Damage},
        {"a letter in the generation", "", 10, '0', " 000o0 n\r\n", TRead::Damage},
        {"a free row with a hexadecimal prefix", "0x", 8, '0', " 00000 f\r\n", TRead::Damage},
    };
    for (const TForm& F : Forms) {
        for (const bool Middle : {false, true}) {
            SCOPED_TRACE(std::string(F.Name) + (Middle ? ", in the middle" : ", first in its subsection"));
            TPdfText Pdf;
            AddOnePage(Pdf);
            Pdf.Obj(4, "(four)");
            Pdf.Obj(5, "(five)");
            Pdf.Obj(6, "(six)");
            const size_t At = Pdf.Data.size();
            std::string Table = "xref\n" + std::string(Middle ? "0 8\n" : "0 5\n");
            Table += "0000000000 65535 f\r\n";
            const std::string Five = TableRow(F.Zero ? 0 : Pdf.Offset(5), F.Width, F.Fill, F.Lead, F.Rest, F.Left);
            ASSERT_EQ(Five.size(), 20u);
            for (int32_t N = 1; N <= 6; ++N) {
                if (N == 5 && !Middle) Table += "5 3\n";
                Table += N == 5 ? Five : TableRow(Pdf.Offset(N), 10, '0');
            }
            Table += "0000000000 00000 f\r\n";
            Pdf.Data += Table + "trailer\n<< /Size 8 /Root 1 0 R >>\n";
            Pdf.StartXRef(At);
            if (F.Read == TRead::Damage) {
                EXPECT_THROW(LoadDocument(Pdf.Data), EPDFFileCorruptedError);
                continue;
            }
            auto Doc = LoadOrFail(Pdf.Data);
            if (!Doc) continue;
            TkxPDFDocumentState& S = *Doc->State();
            EXPECT_EQ(S.PageList.size(), 1u);
            // The rows around it are read in their places.
            for (const int32_t N : {1, 2, 3, 4, 6}) EXPECT_EQ(Doc->GetObjectOffset(N), int32_t(Pdf.Offset(N))) << N;
            EXPECT_EQ(S.XRefEntries.count(7), 0u);
            switch (F.Read) {
                case TRead::AtItsOffset:
                    EXPECT_EQ(Doc->GetObjectOffset(5), int32_t(Pdf.Offset(5)));
                    break;
                case TRead::Free:
                    EXPECT_EQ(S.XRefEntries.count(5), 0u);
                    EXPECT_FALSE(Doc->ObjectLiesPastEnd(5));
                    break;
                default:
                    ASSERT_EQ(S.XRefEntries.count(5), 1u);
                    EXPECT_EQ(S.XRefEntries.at(5)->Offset, std::numeric_limits<int64_t>::max());
                    EXPECT_TRUE(Doc->ObjectLiesPastEnd(5));
                    break;
            }
        }
    }
}

// Where the rows of a subsection start: on the line after its header, past
// trailing spaces and blank lines, the first row's own leading space or tab
// kept; on the header's own line or after a comment line, at its first digit
// (as before).
TEST(kxCstPDFDocXRef, TableRowsStartOnTheLineAfterTheirHeader) {
    struct TCase {
        const char* Name;
        std::string Header;
        std::string FirstLead;   // in front of the first row's nine digits
    };
    const TCase Cases[] = {
        {"LF", "5 2\n", " "},
        {"CR LF", "5 2\r\n", " "},
        {"CR", "5 2\r", "+"},
        {"spaces before the line end", "5 2   \r\n", " "},
        {"a blank line", "5 2\n\n", "+"},
        {"a line of spaces", "5 2\r\n    \r\n", " "},
        {"a tab in front of the row", "5 2\n", "\t"},
        {"a line of tabs, a tab in front of the row", "5 2\r\n\t\t\r\n", "\t"},
        {"the row on the header's line", "5 2 ", "0"},
        {"a comment line", "5 2\n% rows\n", "0"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPdfText Pdf;
        AddOnePage(Pdf);
        Pdf.Obj(5, "(five)");
        Pdf.Obj(6, "(six)");
        const size_t At = Pdf.XRefTable({0, 1, 2, 3}, "/Size 7 /Root 1 0 R", false);
        Pdf.Data.insert(Pdf.Data.rfind("trailer"), C.Header + TableRow(Pdf.Offset(5), 9, '0', C.FirstLead) +
                                                       TableRow(Pdf.Offset(6), 10, ' '));
        Pdf.StartXRef(At);
        auto Doc = LoadOrFail(Pdf.Data);
        if (!Doc) continue;
        EXPECT_EQ(Doc->GetObjectOffset(5), int32_t(Pdf.Offset(5)));
        EXPECT_EQ(Doc->GetObjectOffset(6), int32_t(Pdf.Offset(6)));
    }
}

// Rows of 19 bytes (a one-byte line end, no space before it) shift every
// row after the first by a byte: the table is damage, padded or not, rather
// than read shifted.
TEST(kxCstPDFDocXRef, NineteenByteTableRowsAreDamage) {
    const std::pair<char, const char*> Forms[] = {{'0', " 00000 n\n"}, {' ', " 00000 n\n"}, {'0', " 00000 n\r"}};
    for (const auto& [Fill, Rest] : Forms) {
        SCOPED_TRACE(std::string(1, Fill) + Rest);
        TPdfText Pdf;
        AddOnePage(Pdf);
        const size_t At = Pdf.Data.size();
        Pdf.Data += "xref\n0 4\n0000000000 65535 f\n";
        for (int32_t N = 1; N <= 3; ++N) Pdf.Data += TableRow(Pdf.Offset(N), 10, Fill, "", Rest);
        Pdf.Data += "trailer\n<< /Size 4 /Root 1 0 R >>\n";
        Pdf.StartXRef(At);
        EXPECT_THROW(LoadDocument(Pdf.Data), EPDFFileCorruptedError);
    }
    // Rows of one-row subsections: each row's 20th byte is the first digit
    // of the next header, so "50 1" was read as "0 1" without a word, and
    // object 50, which the catalog names, was missing and read as null.
    for (const auto& [Fill, Rest] : Forms) {
        SCOPED_TRACE(std::string("a subsection each, ") + Fill + Rest);
        TPdfText Pdf;
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /KlemmoPrivate 50 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        Pdf.Obj(40, "(forty)");
        Pdf.Obj(50, "<< /Marker (Kept) >>");
        const size_t At = Pdf.Data.size();
        Pdf.Data += "xref\n0 4\n0000000000 65535 f\r\n";
        for (int32_t N = 1; N <= 3; ++N) Pdf.Data += TableRow(Pdf.Offset(N), 10, '0');
        for (const int32_t N : {40, 50})
            Pdf.Data += std::to_string(N) + " 1\n" + TableRow(Pdf.Offset(N), 10, Fill, "", Rest);
        Pdf.Data += "\ntrailer\n<< /Size 51 /Root 1 0 R >>\n";
        Pdf.StartXRef(At);
        EXPECT_THROW(LoadDocument(Pdf.Data), EPDFFileCorruptedError);
    }
}

// An entry in use that points at or past the end of the file names an
// object the file cannot give: looking it up is damage ("File is
// corrupted"), as is a member of an object stream listed so, also when only
// a carried catalog entry names it (that is written too). An entry nothing
// refers to is harmless; free and missing numbers read as null.
TEST(kxCstPDFDocXRef, EntriesPastTheEndAreDamageWhereTheyAreNeeded) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    Pdf.ObjectStream(5, {{6, "<< /Member true >>"}});
    const uint64_t End = Pdf.Data.size() + 2000;   // the stream below adds less
    std::vector<TPdfText::TRow> Rows;
    for (int32_t N = 1; N <= 3; ++N) Rows.push_back({N, 1, Pdf.Offset(N), 0});
    Rows.push_back({5, 1, End, 0});               // an object stream past the end
    Rows.push_back({6, 2, 5, 0});                 // its member
    Rows.push_back({7, 1, ~uint64_t(0), 0});      // beyond 63 bits
    Rows.push_back({8, 1, End + 1, 0});           // what only the catalog's private entry names
    Rows.push_back({9, 0, 0, 0});                 // free
    Pdf.XRefStream(10, Rows, {1, 8, 2}, "/Size 11 /Root 1 0 R");
    ASSERT_LT(Pdf.Data.size(), End);

    auto Doc = LoadDocument(Pdf.Data);   // nothing refers to 5 to 8
    EXPECT_EQ(Doc->State()->PageList.size(), 1u);
    for (const int32_t N : {5, 6, 7, 8}) {
        SCOPED_TRACE(N);
        EXPECT_TRUE(Doc->ObjectLiesPastEnd(N));
    }
    for (const int32_t N : {1, 9, 11, 2000}) EXPECT_FALSE(Doc->ObjectLiesPastEnd(N)) << N;

    // Needed: a page's contents, a font, an annotation, and what a catalog
    // entry that is only carried names (it is written all the same).
    const std::pair<const char*, const char*> Cases[] = {{"", "/Contents 7 0 R"},
                                                         {"", "/Resources << /Font << /F1 6 0 R >> >>"},
                                                         {"", "/Annots [5 0 R]"},
                                                         {"/Private 8 0 R", ""},
                                                         {"/Private << /Deep [6 0 R] >>", ""}};
    for (const auto& [Catalog, Needed] : Cases) {
        SCOPED_TRACE(std::string(Catalog) + Needed);
        TPdfText Again;
        Again.Obj(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + Catalog + " >>");
        Again.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Again.Obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ") + Needed + " >>");
        Again.ObjectStream(5, {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
        std::vector<TPdfText::TRow> Listed;
        for (int32_t N = 1; N <= 3; ++N) Listed.push_back({N, 1, Again.Offset(N), 0});
        Listed.push_back({5, 1, End, 0});
        Listed.push_back({6, 2, 5, 0});
        Listed.push_back({7, 1, ~uint64_t(0), 0});
        Listed.push_back({8, 1, End + 1, 0});
        Again.XRefStream(10, Listed, {1, 8, 2}, "/Size 11 /Root 1 0 R");
        try {
            LoadDocument(Again.Data);
            ADD_FAILURE() << "loaded";
        } catch (const EPDFFileCorruptedError& E) {
            EXPECT_EQ(E.Message(), "File is corrupted");
        }
    }
}

// An entry in use at a place where its object does not stand (another
// object's header, the middle of an object), and a member that its object
// stream does not hold, are damage wherever something written needs them;
// nothing needing them, they are harmless. A stream length listed so only
// counts as unknown: the data end at "endstream".
TEST(kxCstPDFDocXRef, EntriesWithoutTheirObjectAreDamageWhereTheyAreNeeded) {
    struct TCase {
        const char* Name;
        std::string PageEntry;   // what page 3 names
        bool Loads;
    };
    const TCase Cases[] = {
        {"nothing named", "", true},
        {"object 7 at object 1's header", "/Resources << /Font << /F1 7 0 R >> >>", false},
        {"object 8 inside object 2", "/Annots [8 0 R]", false},
        {"member 9 that stream 5 does not hold", "/Resources << /Font << /F1 9 0 R >> >>", false},
        {"member 12 of stream 11 at a wrong offset", "/Resources << /Font << /F1 12 0 R >> >>", false},
        {"member 6 of stream 5", "/Resources << /Font << /F1 6 0 R >> >>", true},
        {"a stream length at object 1's header", "/Contents 13 0 R", true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPdfText Pdf;
        Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Pdf.Obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ") + C.PageEntry + " >>");
        Pdf.ObjectStream(5, {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
        Pdf.ObjectStream(11, {{12, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}});
        Pdf.Obj(14, "5");
        Pdf.Obj(13, "<< /Length 14 0 R >>\nstream\nBT ET\nendstream");
        std::vector<TPdfText::TRow> Rows;
        for (int32_t N : {1, 2, 3, 5, 13}) Rows.push_back({N, 1, Pdf.Offset(N), 0});
        Rows.push_back({6, 2, 5, 0});
        Rows.push_back({7, 1, Pdf.Offset(1), 0});
        Rows.push_back({8, 1, Pdf.Offset(2) + 12, 0});
        Rows.push_back({9, 2, 5, 1});
        Rows.push_back({11, 1, Pdf.Offset(2), 0});
        Rows.push_back({12, 2, 11, 0});
        Rows.push_back({14, 1, Pdf.Offset(1), 0});
        Pdf.XRefStream(20, Rows, {1, 4, 2}, "/Size 21 /Root 1 0 R");
        if (!C.Loads) {
            try {
                LoadDocument(Pdf.Data);
                ADD_FAILURE() << "loaded";
            } catch (const EPDFFileCorruptedError& E) {
                EXPECT_EQ(E.Message(), "File is corrupted");
            }
            continue;
        }
        std::unique_ptr<TkxCustomPDFDocument> Doc;
        try {
            Doc = LoadDocument(Pdf.Data);
        } catch (const rtl::Exception& E) {
            FAIL() << E.Message();
        }
        ASSERT_EQ(Doc->State()->PageList.size(), 1u);
        if (C.PageEntry.find("/Contents") != std::string::npos) {
            TkxPDFIndirectObject* Content = Doc->State()->Store->FindByReference(
                kxAs<TkxPDFIndirectReference>(kxAs<TkxPDFDictObject>(Doc->State()->PageList[0]->Value.get())
                                                  ->FindValue("/Contents")));
            ASSERT_NE(Content, nullptr);
            auto* Stream = kxAs<TkxPDFStreamObject>(Content->Value.get());
            ASSERT_TRUE(Stream && Stream->Data);
            EXPECT_EQ(Stream->Data->GetSize(), 5);
        }
    }
}

// Free rows cost nothing but their run: streams of 80,000 and 8,388,608
// entries, all but a few free, are read, and its free runs still delete what an older
// section listed. Rows in use have a limit tied to the file's size, which a
// refusal names.
TEST(kxCstPDFDocXRef, FreeRowsAreReadInRunsAndRowsInUseHaveANamedLimit) {
    // The base: a classic section that lists objects 1 to 5; an update whose
    // stream rows (/W [1 4 2], Count of them) leave 1 to 3 in use and free
    // everything else, 4 and 5 among them, generation Generation.
    auto Source = [&](int64_t Count, int32_t Generation, bool InUse) {
        TPdfText Pdf;
        AddOnePage(Pdf);
        Pdf.Obj(4, "<< /Old 4 >>");
        Pdf.Obj(5, "<< /Old 5 >>");
        const size_t Base = Pdf.XRefTable({0, 1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R", false);
        const size_t At = Pdf.Data.size();
        std::string Rows;
        for (int64_t N = 0; N < Count; ++N) {
            const bool Used = (N >= 1 && N <= 3) || (InUse && N > 5);
            const uint64_t Offset = N == 0 ? 0 : Used ? (N <= 3 ? Pdf.Offset(int32_t(N)) : Pdf.Offset(1)) : 0;
            const uint32_t Gen = N == 0 ? 65535 : Used ? 0 : uint32_t(Generation);
            Rows += char(Used ? 1 : 0);
            for (int B = 3; B >= 0; --B) Rows += char((Offset >> (8 * B)) & 0xFF);
            Rows += char(Gen >> 8);
            Rows += char(Gen & 0xFF);
        }
        const std::string Stored = hostile::DeflateWithPadding(hostile::DeflateWithPadding(Rows, 0), 0);
        Pdf.Data += "20 0 obj\n<< /Type /XRef /Size " + std::to_string(Count) +
                    " /W [1 4 2] /Root 1 0 R /Filter [/FlateDecode /FlateDecode] /Prev " + std::to_string(Base) +
                    " /Length " + std::to_string(Stored.size()) + " >>\nstream\n" + Stored + "\nendstream\nendobj\n";
        Pdf.StartXRef(At);
        return Pdf.Data;
    };
    const std::pair<int64_t, int32_t> Cases[] = {{80000, 0}, {80000, 65535}, {8388608, 1}};
    for (const auto& [Count, Generation] : Cases) {
        SCOPED_TRACE(std::to_string(Count) + " rows, generation " + std::to_string(Generation));
        const std::string Text = Source(Count, Generation, false);
        EXPECT_LT(Text.size(), 4096u);
        auto Doc = LoadDocument(Text);
        TkxPDFDocumentState& S = *Doc->State();
        EXPECT_EQ(S.PageList.size(), 1u);
        // Only the rows in use are held; the free runs deleted 4 and 5.
        EXPECT_EQ(S.XRefStreamRows.size() + S.XRefEntries.size(), 3u);
        EXPECT_EQ(Doc->GetObjectOffset(4), 0);
        EXPECT_EQ(Doc->GetObjectOffset(5), 0);
        EXPECT_NE(Doc->GetObjectOffset(3), 0);
    }
    // 200,000 rows in use in a file of a few kilobytes: past the limit.
    const std::string Crowded = Source(200000, 0, true);
    const long long Limit = kMinXRefEntryLimit + kMaxXRefEntriesPerFileByte * (long long)Crowded.size();
    try {
        LoadDocument(Crowded, false);
        ADD_FAILURE() << "loaded";
    } catch (const EObjectLimitError& E) {
        EXPECT_EQ(E.Message(), "The document cannot be loaded: its cross-reference data list more than " +
                                   std::to_string(Limit) + " objects in use");
    }
}

// /W [0 2 1]: rows without a type field are objects in use (ISO 32000
// table 17); /Index with a count of 0 ends the rows.
TEST(kxCstPDFDocXRef, StreamWithoutTypeFieldMeansObjectsInUse) {
    TPdfText Pdf;
    AddOnePage(Pdf);
    std::vector<TPdfText::TRow> Rows;
    for (int32_t N = 1; N <= 3; ++N) Rows.push_back({N, 0, uint32_t(Pdf.Offset(N)), 0});
    Pdf.XRefStream(4, Rows, {0, 2, 1}, "/Size 5 /Root 1 0 R");
    auto Doc = LoadDocument(Pdf.Data);
    for (int32_t N = 1; N <= 3; ++N) EXPECT_EQ(Doc->GetObjectOffset(N), int32_t(Pdf.Offset(N))) << N;
    EXPECT_EQ(Doc->State()->PageList.size(), 1u);
    EXPECT_EQ(Doc->State()->Store->NextObjectNumber(), 5);

    // /Index [0 0 ...]: the empty run lists nothing, the run after it
    // still lists its rows.
    std::string Empty = Pdf.Data;
    Empty.replace(Empty.find("/Index [1 3 ]"), 13, "/Index [0 0 1 3]");
    auto Short = LoadDocument(Empty.substr(0, Empty.size()), false);
    EXPECT_EQ(Short->GetObjectOffset(1), int32_t(Pdf.Offset(1)));
}

TEST(kxCstPDFDocXRef, PNGRowsDecodeByTheirTags) {
    struct Case {
        std::string Input;     // rows of 1 tag byte + 2 bytes
        std::string Expected;  // reconstructed bytes
    };
    const Case Cases[] = {
        {std::string("\x00\x05\x07", 3), std::string("\x05\x07", 2)},                                   // None
        {std::string("\x01\x05\x07", 3), std::string("\x05\x0C", 2)},                                   // Sub
        {std::string("\x00\x05\x07\x02\x01\xFF", 6), std::string("\x05\x07\x06\x06", 4)},             // Up, mod 256
        {std::string("\x00\x04\x08\x03\x01\x01", 6), std::string("\x04\x08\x03\x06", 4)},             // Average
        {std::string("\x00\x0A\x14\x04\x01\x01", 6), std::string("\x0A\x14\x0B\x15", 4)},             // Paeth
        {std::string("\x02\x01\x02\x02\x01", 5), std::string("\x01\x02\x02", 3)},                     // short last row
    };
    for (const Case& C : Cases) {
        rtl::TMemoryStream In;
        In.WriteBuffer(C.Input.data(), int64_t(C.Input.size()));
        In.SetPosition(0);
        auto Out = TkxCustomPDFDocument::UndoPNGPredictor(&In, 2);
        std::string Got(size_t(Out->GetSize()), '\0');
        Out->ReadBuffer(Got.data(), Out->GetSize());
        EXPECT_EQ(klemmo::test::ToHex(Got), klemmo::test::ToHex(C.Expected)) << klemmo::test::ToHex(C.Input);
    }
    rtl::TMemoryStream Bad;
    Bad.WriteBuffer("\x05\x01\x02", 3);
    Bad.SetPosition(0);
    try {
        TkxCustomPDFDocument::UndoPNGPredictor(&Bad, 2);
        FAIL() << "tag 5 accepted";
    } catch (const EImproperPNGAlgorithm& E) {
        EXPECT_EQ(E.Message(), "Improper PNG algorithm tag in stream");
    }
    EXPECT_EQ(TkxCustomPDFDocument::XRefPaethPredictor(10, 20, 30), 10);
    EXPECT_EQ(TkxCustomPDFDocument::XRefPaethPredictor(30, 20, 10), 30);
    EXPECT_EQ(TkxCustomPDFDocument::XRefPaethPredictor(5, 20, 4), 20);
}

// An /Encrypt given by reference ends as a direct dictionary in the trailer
// holder, with its indirect entries replaced by their values.
TEST(kxCstPDFDocXRef, EncryptBecomesADirectDictionary) {
    TPdfText Pdf;
    AddOnePage(Pdf);
    Pdf.Obj(4, "<< /Filter /Standard /V 1 /R 2 /Length 5 0 R /P -44 /O (o) /U (u) /Self 4 0 R >>");
    Pdf.Obj(5, "40");
    Pdf.XRefTable({0, 1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R /Encrypt 4 0 R /ID [<0011> <0011>]");
    auto Doc = LoadDocument(Pdf.Data, false);
    TkxPDFDocumentState& S = *Doc->State();
    EXPECT_TRUE(S.IsEncrypted);
    auto* Encrypt = kxAs<TkxPDFDictObject>(S.Trailer->Encrypt.get());
    ASSERT_TRUE(Encrypt);
    auto* Length = kxAs<TkxPDFIntegerObject>(Encrypt->FindValue("/Length"));
    ASSERT_TRUE(Length);
    EXPECT_EQ(Length->Value, 40);
    // A reference back to the dictionary being copied cannot be copied.
    ASSERT_TRUE(Encrypt->FindValue("/Self"));
    EXPECT_TRUE(Encrypt->FindValue("/Self")->IsNull());
}

TEST(kxCstPDFDocXRef, MalformedStartsFail) {
    TPdfText Good;
    AddOnePage(Good);
    size_t At = Good.XRefTable({0, 1, 2, 3}, "/Size 4 /Root 1 0 R", false);
    // The offset may point at the line end before "xref".
    {
        TPdfText Pdf = Good;
        Pdf.StartXRef(At - 1);
        EXPECT_EQ(LoadDocument(Pdf.Data)->State()->PageList.size(), 1u);
    }
    // Neither "xref" nor an object at the offset.
    {
        TPdfText Pdf = Good;
        Pdf.StartXRef(At + 2);
        try {
            LoadDocument(Pdf.Data, false);
            FAIL() << "loaded";
        } catch (const EPDFFileCorruptedError& E) {
            EXPECT_EQ(E.Message(), "File is corrupted");
        }
    }
    // A subsection count that the bytes cannot hold.
    {
        TPdfText Pdf = Good;
        Pdf.Data.replace(Pdf.Data.find("0 4\n", At), 4, "0 400000000\n");
        Pdf.StartXRef(At);
        EXPECT_THROW(LoadDocument(Pdf.Data, false), EPDFFileCorruptedError);
    }
    // A header the component does not read.
    {
        TPdfText Pdf = Good;
        Pdf.Data.replace(0, 8, "%PDF-1.9");
        Pdf.StartXRef(At);
        EXPECT_THROW(LoadDocument(Pdf.Data, false), EUnsupportedVersion);
    }
    // After a failure the reader is gone.
    TPdfText Pdf = Good;
    Pdf.StartXRef(At + 2);
    auto Doc = std::make_unique<TkxCustomPDFDocument>(nullptr);
    rtl::TMemoryStream Source;
    Source.WriteBuffer(Pdf.Data.data(), int64_t(Pdf.Data.size()));
    EXPECT_THROW(Doc->ParseFileStructure(&Source), EPDFFileCorruptedError);
    EXPECT_FALSE(Doc->State()->Reader);
    EXPECT_FALSE(Doc->State()->IsLoaded);
}

// Files written by qpdf: cross-reference streams with PNG rows, object
// streams holding the catalog and the information dictionary, linearized
// files whose first section leads to the main one through /Prev.
TEST(kxCstPDFDocXRef, QpdfVariantsOfRealFilesLoad) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    klemmo::test::TempDir Dir;
    for (const char* Name : {"cairo-3-pages.pdf", "reportlab-outlines-form.pdf", "ghostscript-2-pages.pdf"}) {
        const std::string Source = klemmo::test::SharedFixture(Name).string();
        const std::string Streams = Dir.file(std::string("os-") + Name);
        const std::string Linear = Dir.file(std::string("lin-") + Name);
        ASSERT_TRUE(klemmo::test::QpdfMake(Source, Streams, {"--object-streams=generate"}));
        ASSERT_TRUE(klemmo::test::QpdfMake(Source, Linear, {"--linearize"}));
        for (const std::string& File : {Source, Streams, Linear}) {
            SCOPED_TRACE(File);
            auto Doc = LoadDocument(klemmo::test::ReadFile(File));
            EXPECT_EQ(int(Doc->State()->PageList.size()), klemmo::test::PdfInfoPages(File));
            EXPECT_FALSE(Doc->State()->Reader);   // freed once the structure is read
        }
    }
}

}  // namespace
