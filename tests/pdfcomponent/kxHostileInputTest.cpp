// Hostile files loaded through the component's LoadFromFile, each in a child
// process with a CPU-time bound and a memory measure: decompression bombs in
// object streams and cross-reference streams, an ASCII85 bomb, a chain of
// expanding filters, an object stream holding one huge array of small
// numbers and a large page listed in many places of another size. Each file
// is a few kilobytes made at test time; each load ends quickly with the
// component's own message, within about 2 GiB, while a document of the same
// shape within the budgets still loads.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "kxTestHelpers.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "platform/rtl/SysUtils.h"
#include "support/HostileInputCommon.h"
#include "support/TestSupport.h"

namespace {

namespace kt = klemmo::test;
using kxtest::TPdfText;

constexpr int64_t kMiB = int64_t(1) << 20;
// What loading any of these files may take, far below what they would take
// without the budgets (tens of gigabytes, minutes of CPU). A few seconds of
// CPU each in a plain build; the bound leaves room for the sanitizers. CPU
// time, not the clock: a busy machine stretches the clock, not the work.
constexpr int64_t kMemoryBound = int64_t(2048) * kMiB;
constexpr int kCpuSecondsBound = 90;

// A stream of the file: number, dictionary entries (without << >>), data.
struct TStreamObject {
    int32_t Number;
    std::string Entries;
    std::string Data;
};
// An object inside an object stream: its number and its container.
struct TMember {
    int32_t Number, Container;
};

// Data deflated Layers times, and the /Filter entries that undo it (before
// the Inner filters that the innermost data needs).
std::string Deflated(std::string Data, int32_t Layers) {
    for (int32_t I = 1; I < Layers; ++I) Data = hostile::DeflateWithPadding(Data, 0);
    return Data;
}
std::string FlateFilters(int32_t Layers, const std::string& Inner = {}) {
    std::string Filters;
    for (int32_t I = 0; I < Layers; ++I) Filters += "/FlateDecode ";
    return "/Filter [" + Filters + Inner + "]";
}

// A one-page document (catalog 1, pages 2, page 3; or the page tree Tree
// below the catalog) with the given streams, listed by a cross-reference
// stream that also places the members in their object streams.
std::string DocumentWith(const std::vector<TStreamObject>& Streams, const std::vector<TMember>& Members,
                         const std::map<int32_t, std::string>& Tree = {
                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (const auto& [Number, Text] : Tree) Pdf.Obj(Number, Text);
    std::map<int32_t, TPdfText::TRow> Rows;
    Rows[0] = {0, 0, 0, 65535};
    for (const TStreamObject& S : Streams) Pdf.Stream(S.Number, S.Entries, S.Data);
    for (const auto& [Number, Place] : Pdf.Offsets) Rows[Number] = {Number, 1, uint32_t(Place.first), 0};
    for (const TMember& M : Members) Rows[M.Number] = {M.Number, 2, uint32_t(M.Container), 0};
    const int32_t Self = Rows.rbegin()->first + 1;
    Rows[Self] = {Self, 1, uint32_t(Pdf.Data.size()), 0};
    std::vector<TPdfText::TRow> Listed;
    for (const auto& [Number, Row] : Rows) Listed.push_back(Row);
    Pdf.XRefStream(Self, Listed, {1, 4, 2}, "/Size " + std::to_string(Self + 1) + " /Root 1 0 R");
    return Pdf.Data;
}

// Object streams Numbers that all hold the same data: member 1000 + the first
// number (placed in the first stream; the others are named for members they
// do not hold) written as Head, Padding bytes of Filler
// and Tail, deflated Layers times. With Inner filters the text is what they
// decode, without the number pairs (the load stops while decoding).
std::string ObjectStreamDocument(const std::vector<int32_t>& Numbers, const std::string& Head, size_t Padding,
                                 const std::string& Filler, const std::string& Tail, int32_t Layers,
                                 const std::string& Inner = {}) {
    const int32_t Member = Numbers.front() + 1000;
    const std::string Pairs = Inner.empty() ? std::to_string(Member) + " 0 " : "";
    // Deflating is the slow part: once for all the streams.
    const std::string Data = Deflated(hostile::DeflateWithPadding(Pairs + Head, Padding, Filler, Tail), Layers);
    std::vector<TStreamObject> Streams;
    std::vector<TMember> Members;
    for (int32_t Number : Numbers) {
        Streams.push_back({Number,
                           "/Type /ObjStm /N 1 /First " + std::to_string(Pairs.size()) + " " +
                               FlateFilters(Layers, Inner),
                           Data});
        // Only streams that the cross-reference data name are unpacked: each
        // is named for a member of its own (which its data do not hold).
        Members.push_back({Number == Numbers.front() ? Member : Number + 2000, Number});
    }
    return DocumentWith(Streams, Members);
}

// Page 1020 of object stream 20 holds an array of the numbers that Padding
// bytes of "0 " write; node 3 lists it below one size, node 4 Places times
// below another, so that every place of node 4 is a page of its own.
std::string PageListedBelowOtherSizes(int32_t Places, size_t Padding) {
    const std::string Pairs = "1020 0 ";
    const std::string Data =
        Deflated(hostile::DeflateWithPadding(Pairs + "<< /Type /Page /Extra [", Padding, "0 ", "] >>"), 2);
    std::string Kids;
    for (int32_t I = 0; I < Places; ++I) Kids += "1020 0 R ";
    return DocumentWith(
        {{20, "/Type /ObjStm /N 1 /First " + std::to_string(Pairs.size()) + " " + FlateFilters(2), Data}},
        {{1020, 20}},
        {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + std::to_string(Places + 1) + " >>"},
         {3, "<< /Type /Pages /Parent 2 0 R /Kids [1020 0 R] /Count 1 /MediaBox [0 0 200 200] >>"},
         {4, "<< /Type /Pages /Parent 2 0 R /Kids [" + Kids + "] /Count " + std::to_string(Places) +
                 " /MediaBox [0 0 400 400] >>"}});
}

// Numbers First, First + 1, ... (Count of them).
std::vector<int32_t> NumbersFrom(int32_t First, int32_t Count) {
    std::vector<int32_t> Numbers;
    for (int32_t I = 0; I < Count; ++I) Numbers.push_back(First + I);
    return Numbers;
}

// The one-page document of DocumentWith whose cross-reference data are
// Sections cross-reference streams chained by /Prev, each listing objects 0 to
// 3 followed by Padding bytes that no row takes, deflated twice.
std::string XRefSectionsDocument(int32_t Sections, size_t Padding) {
    TPdfText Pdf;
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    std::string Rows;
    const auto Row = [&Rows](uint32_t Type, uint32_t Field2, uint32_t Field3) {
        Rows += char(Type);
        for (int B = 3; B >= 0; --B) Rows += char((Field2 >> (8 * B)) & 0xFF);
        Rows += char((Field3 >> 8) & 0xFF);
        Rows += char(Field3 & 0xFF);
    };
    Row(0, 0, 65535);
    for (int32_t N = 1; N <= 3; ++N) Row(1, uint32_t(Pdf.Offset(N)), 0);
    const std::string Data = Deflated(hostile::DeflateWithPadding(Rows, Padding), 2);
    size_t Previous = 0;
    for (int32_t K = 0; K < Sections; ++K) {
        const size_t At = Pdf.Data.size();
        Pdf.Stream(10 + K,
                   "/Type /XRef /W [1 4 2] /Index [0 4] /Size " + std::to_string(10 + Sections) +
                       " /Root 1 0 R " + FlateFilters(2) + (K > 0 ? " /Prev " + std::to_string(Previous) : ""),
                   Data);
        Previous = At;
    }
    Pdf.StartXRef(Previous);
    return Pdf.Data;
}

struct THostileCase {
    const char* Name;
    std::function<std::string()> Make;
    // The message LoadFromFile raises; empty when the document loads.
    std::string Expected;
};

std::string DecodeBudgetMessage() { return rtl::Format(kx::SDecodeBudgetExceeded, (long long)kx::kMinDecodeBudget); }
std::string ObjectBudgetMessage() {
    return rtl::Format(kx::SObjectBudgetExceeded, (long long)kx::kMinParsedValueBudget);
}

// Loads File in a child process; answers what the load raised ("" when it
// loaded a document of one page) and how much CPU time and memory it took.
std::string LoadInChild(const kt::TempDir& Dir, const std::string& File, hostile::TChildResult& Child) {
    const std::string Report = Dir.file("message.txt");
    kt::WriteFile(Report, "(the load did not end)");
    Child = hostile::RunInChild(
        [&] {
            std::string Message;
            try {
                kx::TkxPDFDocument Doc(nullptr);
                if (!Doc.LoadFromFile(File) || Doc.GetPageCount() != 1) Message = "(loaded, but not one page)";
            } catch (const rtl::Exception& E) {
                Message = E.Message();
            } catch (const std::exception& E) {
                Message = std::string("(foreign exception) ") + E.what();
            }
            kt::WriteFile(Report, Message);
            return 0;
        },
        kCpuSecondsBound, kMemoryBound + int64_t(4096) * kMiB);
    return kt::ReadFile(Report);
}

TEST(kxHostileInputTest, BombsEndQuicklyWithTheComponentsOwnMessage) {
    const size_t NearStreamLimit = size_t(kx::kMaxDecodedStreamBytes) - 4096;
    const std::vector<THostileCase> Cases = {
        {"an object stream holding one array of a hundred million numbers",
         [] { return ObjectStreamDocument({20}, "[", size_t(200) * kMiB, "0 ", "]", 2); }, ObjectBudgetMessage()},
        {"128 object streams, each just under the limit of one stream",
         [&] { return ObjectStreamDocument(NumbersFrom(20, 128), "<< >>", NearStreamLimit, " ", "", 3); },
         DecodeBudgetMessage()},
        {"128 object streams of 96 MiB each",
         [] { return ObjectStreamDocument(NumbersFrom(20, 128), "<< >>", size_t(96) * kMiB, " ", "", 2); },
         DecodeBudgetMessage()},
        {"64 cross-reference stream sections, each just under the limit of one stream",
         [&] { return XRefSectionsDocument(64, NearStreamLimit); }, DecodeBudgetMessage()},
        {"64 cross-reference stream sections of 96 MiB each",
         [] { return XRefSectionsDocument(64, size_t(96) * kMiB); }, DecodeBudgetMessage()},
        {"an ASCII85 run of z, each four zero bytes",
         [] { return ObjectStreamDocument({20}, "", size_t(200) * kMiB, "z", "~>", 2, "/ASCII85Decode"); },
         DecodeBudgetMessage()},
        {"a chain of expanding filters",
         [] {
             return ObjectStreamDocument({20}, "", size_t(200) * kMiB, "30", ">", 2,
                                         "/ASCIIHexDecode /ASCIIHexDecode");
         },
         DecodeBudgetMessage()},
        {"a page of a million numbers in two thousand places of another size",
         [] { return PageListedBelowOtherSizes(2000, size_t(2) * kMiB); }, ObjectBudgetMessage()},
        {"an object stream of 96 MiB within the budgets",
         [] { return ObjectStreamDocument({20}, "[1 2 3]", size_t(96) * kMiB, " ", "", 2); }, ""},
        {"an array of a million numbers within the budgets",
         [] { return ObjectStreamDocument({20}, "[", size_t(2) * kMiB, "0 ", "]", 2); }, ""},
    };
    kt::TempDir Dir;
    for (const THostileCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string Pdf = Case.Make();
        EXPECT_LT(Pdf.size(), size_t(512) * 1024);
        const std::string File = Dir.file("hostile.pdf");
        kt::WriteFile(File, Pdf);
        hostile::TChildResult Child;
        const std::string Message = LoadInChild(Dir, File, Child);
        EXPECT_EQ(Child.ExitCode, 0) << "the load " << Child.Ending;
        EXPECT_EQ(Message, Case.Expected);
        EXPECT_LT(Child.PeakGrowthBytes, kMemoryBound);
        std::printf("[ measure  ] %s: %zu bytes of file, %.1f s of CPU, %lld MiB\n", Case.Name, Pdf.size(),
                    Child.CpuSeconds, static_cast<long long>(Child.PeakGrowthBytes / kMiB));
    }
}

// Memory that runs out during a load all the same (here: raised by the
// document's own read event) reaches the window as the component's message,
// not as the runtime's "std::bad_alloc"; the document is left empty.
TEST(kxHostileInputTest, MemoryRunningOutIsReportedInTheComponentsWords) {
    kt::TempDir Dir;
    const std::string File = Dir.file("plain.pdf");
    kt::WriteFile(File, ObjectStreamDocument({20}, "[1 2 3]", 0, " ", "", 1));
    kx::TkxPDFDocument Doc(nullptr);
    Doc.OnBeginRead = [](rtl::TObject*) { throw std::bad_alloc(); };
    EXPECT_EQ(kxtest::MessageOf<kx::EPDFException>([&] { Doc.LoadFromFile(File); }), kx::SOutOfMemoryLoading);
    EXPECT_FALSE(Doc.GetIsLoaded());
    Doc.OnBeginRead = nullptr;
    EXPECT_TRUE(Doc.LoadFromFile(File));
    EXPECT_EQ(Doc.GetPageCount(), 1);
}

}  // namespace
