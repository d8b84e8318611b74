// The cross-reference reader, driven directly through its events: small
// hand-made files (classic tables, cross-reference streams, hybrids, /Prev
// chains, cycles, truncated and absurd data) and files written by qpdf, whose
// own reading (qpdf --show-xref) is the reference for the entries that count.
#include "pdflibrary/SorvikPDFLibraryXRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

using namespace pdflib;
using klemmo::test::FixupPdf;

// Everything the reader reported, in order.
struct TEvents {
    // Kind is the single character the reader passes on; the cases below expect 'f', 'n', 'c', and
    // a blank for a stream row of unknown type. Generation may print as -1, as in "0/-1@3:c".
    std::vector<std::string> Entries;  // "number/generation@offset:kind"
    // One text per OnTrailer call, in call order. The cases expect one per section that got as far
    // as its trailer or stream dictionary, even when the section then fails.
    std::vector<std::string> Trailers;
    // Offsets as OnSectionOffset gives them. A section that fails is reported a second time,
    // negated, after its own positive report, so a failed read at 9 leaves {9, -9}.
    std::vector<int64_t> Sections;
};

// The result of one ReadXRefAt call plus the reader state queried right after it, so every test
// can compare the same fields.
struct TOutcome {
    bool Ok = false;
    TEvents Events;
    bool Hybrid = false;
    bool HasStream = false;
    // Stays -1 unless the reader reports a /Prev; a file without /Prev is expected to give -1 from
    // GetLastPrev too.
    int64_t LastPrev = -1;
};

// The lambdas hold Events by reference, so Events must outlive every read made through Reader.
void Attach(TPDFXRefReader& Reader, TEvents& Events) {
    Reader.OnXRefEntry = [&Events](int64_t N, int32_t G, int64_t O, char K) {
        // For object 1, generation 0, at offset 15, in use, this gives "1/0@15:n". Effective
        // parses exactly this shape back.
        Events.Entries.push_back(std::to_string(N) + "/" + std::to_string(G) + "@" + std::to_string(O) + ":" +
                                 std::string(1, K));
    };
    Reader.OnTrailer = [&Events](const std::string& T) { Events.Trailers.push_back(T); };
    Reader.OnSectionOffset = [&Events](int64_t O) { Events.Sections.push_back(O); };
}

// Reads File as an owner does: startxref, then the chain from there.
TOutcome ReadFile(const std::string& File) {
    // The reader is handed a pointer to the stream, so both stay local and live until the queries
    // below are done.
    TOutcome Out;
    rtl::TStringStream Stream(File);
    TPDFXRefReader Reader(&Stream);
    Attach(Reader, Out.Events);
    // The section offset comes from the file's own startxref, as for a real file; the whole /Prev
    // and /XRefStm chain is followed from there.
    Out.Ok = Reader.ReadXRefAt(Reader.FindStartXRef());
    Out.Hybrid = Reader.IsHybrid();
    Out.HasStream = Reader.HasXRefStream();
    Out.LastPrev = Reader.GetLastPrev();
    return Out;
}

// Reads the section at Offset of File.
TOutcome ReadSection(const std::string& File, int64_t Offset) {
    // Skips the startxref lookup, so files that have no startxref, or offsets that startxref does
    // not name, can be read.
    TOutcome Out;
    rtl::TStringStream Stream(File);
    TPDFXRefReader Reader(&Stream);
    Attach(Reader, Out.Events);
    Out.Ok = Reader.ReadXRefAt(Offset);
    Out.Hybrid = Reader.IsHybrid();
    Out.HasStream = Reader.HasXRefStream();
    Out.LastPrev = Reader.GetLastPrev();
    return Out;
}

// Only the startxref lookup, with no section read. Tests use it to learn the offset the newest
// section should be reported at.
int64_t StartXRef(const std::string& File) {
    rtl::TStringStream Stream(File);
    TPDFXRefReader Reader(&Stream);
    return Reader.FindStartXRef();
}

// Zero-pads to ten digits, so 42 becomes "0000000042". A /Prev value then has the same text length
// whatever its value, which ClassicChain relies on.
std::string Pad(int64_t V) {
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%010lld", static_cast<long long>(V));
    return Buffer;
}

// One 20-byte table row: ten offset digits, a blank, five generation digits, a blank, the kind, a
// blank and a newline. For example, Entry(10, 0, 'n') gives "0000000010 00000 n \n".
std::string Entry(int64_t Offset, int Generation, char Kind) {
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%010lld %05d %c \n", static_cast<long long>(Offset), Generation, Kind);
    return Buffer;
}

// Big-endian field of Width bytes.
std::string Be(uint64_t Value, int Width) {
    // Fills from the last byte backwards, so Be(0x1234, 2) gives the bytes 12 34. Bits above Width
    // bytes are dropped: Be(256, 1) is a single zero byte.
    std::string Out(static_cast<size_t>(Width), '\0');
    for (int I = Width - 1; I >= 0; --I) {
        Out[static_cast<size_t>(I)] = static_cast<char>(Value & 0xFF);
        Value >>= 8;
    }
    return Out;
}

// A file whose only section is a cross-reference stream (object 9) with the
// given dictionary entries (besides /Type and /Length) and raw data. Length
// is the /Length text: empty for the data's length, "none" for no /Length.
const std::string kStreamHead = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
// Object 9 is appended right after kStreamHead, so this is both its offset and the value
// StreamFile writes after startxref.
const int64_t kStreamSection = static_cast<int64_t>(kStreamHead.size());  // where object 9 starts

// With a 4-byte Data and Length left empty, the dictionary gets " /Length 4". Length "7 0 R" is
// written as it stands.
std::string StreamFile(const std::string& Dict, const std::string& Data, const std::string& Length = {}) {
    std::string File = kStreamHead;
    // Taken before object 9 is appended, so X is that object's offset.
    std::string X = std::to_string(File.size());
    std::string LengthEntry =
        Length == "none" ? std::string() : " /Length " + (Length.empty() ? std::to_string(Data.size()) : Length);
    // /Length counts only Data. The newline before "endstream" lies outside it, so a /Length a few
    // bytes too large runs into the keywords.
    File += "9 0 obj\n<< /Type /XRef" + LengthEntry + " " + Dict + " >>\nstream\n" + Data +
            "\nendstream\nendobj\nstartxref\n" + X + "\n%%EOF\n";
    return File;
}

// The text of a small four-object document for FixupPdf.
const char* const kBase =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
    "4 0 obj\n<< /Length 5 >>\nstream\nBT ET\nendstream\nendobj\n"
    "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n";

// The entries an owner keeps: the first 'n' or 'c' entry per object number
// ('f' and other kinds ignored), as "n offset generation" or "c stream index".
std::map<int32_t, std::string> Effective(const std::vector<std::string>& Entries) {
    // Keeping the first entry per number matches the reader's order: the newest section comes
    // first, and a hybrid's table comes before its stream. For a 'c' entry the offset slot holds
    // the stream number and the generation slot the index, so "2/3@9:c" becomes "c 9 3".
    std::map<int32_t, std::string> Out;
    std::regex Pattern(R"((\d+)/(-?\d+)@(-?\d+):(.))");
    for (const auto& E : Entries) {
        std::smatch M;
        // The pattern accepts negative generations and offsets, as in "0/-1@3:c". Anything not in
        // Attach's shape is skipped rather than failing.
        if (!std::regex_match(E, M, Pattern)) continue;
        char Kind = M[4].str()[0];
        if (Kind != 'n' && Kind != 'c') continue;
        int32_t N = std::stoi(M[1].str());
        // A later, older entry for the same number never replaces the first one kept.
        if (Out.count(N)) continue;
        Out[N] = std::string(1, Kind) + " " + M[3].str() + " " + M[2].str();
    }
    return Out;
}

// The same, as qpdf reads the file.
std::map<int32_t, std::string> QpdfXRef(const std::string& Path) {
    // A nonzero exit code is recorded as a failure but parsing goes on. An empty or partial map
    // then also fails the comparison the caller makes.
    klemmo::test::RunResult R = klemmo::test::Run({"qpdf", "--show-xref", Path});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    std::map<int32_t, std::string> Out;
    std::istringstream Lines(R.out);
    std::string Line;
    // A line such as "3/0: uncompressed; offset = 123" becomes "n 123 0", in the same layout
    // Effective builds. Lines matching neither pattern, such as free entries, are ignored.
    std::regex Plain(R"((\d+)/(\d+): uncompressed; offset = (\d+))");
    std::regex Packed(R"((\d+)/(\d+): compressed; stream = (\d+), index = (\d+))");
    while (std::getline(Lines, Line)) {
        std::smatch M;
        if (std::regex_search(Line, M, Plain))
            Out[std::stoi(M[1].str())] = "n " + M[3].str() + " " + M[2].str();
        else if (std::regex_search(Line, M, Packed))
            Out[std::stoi(M[1].str())] = "c " + M[3].str() + " " + M[4].str();
    }
    return Out;
}

using Strings = std::vector<std::string>;
using Offsets = std::vector<int64_t>;

// ---------------------------------------------------------------------------
// startxref and windows

TEST(XRefReader, FindStartXRefTakesTheOffsetBeforeTheLastMarker) {
    // Every case shares the same head, so only the tail around "startxref" varies.
    const std::string Body = "%PDF-1.4\nstuff\n";
    // The marker straddles the first backward window, so windows must overlap.
    const std::string LongTail(65533, 'x');
    // Expected 0 marks files from which no offset can be taken. "keyword alone at the end" gives 0
    // rather than the earlier 123, so only the last keyword counts, even when it lacks a number.
    struct Case {
        const char* Name;
        std::string File;
        int64_t Expected;
    } Cases[] = {
        {"plain", Body + "startxref\n123\n%%EOF\n", 123},
        {"no line end", Body + "startxref\n123\n%%EOF", 123},
        {"bytes after the marker", Body + "startxref\n123\n%%EOF\n" + std::string(3000, 'z'), 123},
        {"marker cut off", Body + "startxref\n123\n%%EO", 123},
        {"comment after the number", Body + "startxref\n123 % written by hand\n%%EOF\n", 123},
        {"two keywords", Body + "startxref\n100\nstartxref\n200\n%%EOF\n", 200},
        {"CR line ends", Body + "startxref\r456\r%%EOF\r", 456},
        {"two markers", Body + "startxref\n100\n%%EOF\nstartxref\n300\n%%EOF\n", 300},
        {"offset beyond 4 GiB", Body + "startxref\n5000000000\n%%EOF\n", 5000000000},
        {"marker across windows", Body + "startxref\n77\n%%EOF" + LongTail, 77},
        // The file ends after the number: the offset is still read.
        {"no marker", Body + "startxref\n123\n", 123},
        {"second marker", Body + "startxref\n123\n%%EOF\n%%EOF\n", 123},
        {"second marker with a line end between", Body + "startxref\r\n123\r\n%%EOF\r\n\r\n%%EOF", 123},
        {"comment line before the number", Body + "startxref\n% offset:\n123\n%%EOF\n", 123},
        // What follows the marker is not read, whatever it looks like.
        {"object header after the marker", Body + "startxref\n123\n%%EOF\n1 0 obj is the catalog\n", 123},
        {"table after the marker", Body + "startxref\n123\n%%EOF\n\txref\n0 1\ntrailer: x\n", 123},
        {"comment holding the keyword", Body + "startxref\n123\n%%EOF\n%startxref\n9\n", 123},
        {"keyword inside a longer word", Body + "startxref\n123\n%%EOF\nmystartxref 9\nstartxrefs 8\n", 123},
        // A "%" inside a string on the keyword's line starts no comment.
        {"one-line file, % in a string", Body + "trailer<</Title(100%)>>startxref 123 %%EOF", 123},
        {"% after a closed string", Body + "(a) % startxref 9\nstartxref 123\n%%EOF", 123},
        // An update cut off before its own keyword: the older chain.
        {"update cut off", Body + "startxref\n123\n%%EOF\n7 0 obj\n<< >>\nendobj\nxref\n7 1\n", 123},
        // A keyword without a number: nothing to read from.
        {"keyword alone at the end", Body + "startxref\n123\n%%EOF\n1 0 obj << >> endobj\nstartxref\n", 0},
        {"no keyword", Body + "123\n%%EOF\n", 0},
        {"empty file", "", 0},
    };
    // Each case names itself in the failure message, so one bad case does not hide the others.
    for (const auto& C : Cases) EXPECT_EQ(StartXRef(C.File), C.Expected) << C.Name;
}

TEST(XRefReader, ReadWindowStaysInsideTheStream) {
    // From the calls below, the first argument is a byte count and the second an offset. Ranges
    // are clipped to the ten bytes present.
    rtl::TStringStream Stream(std::string("0123456789"));
    TPDFXRefReader Reader(&Stream);
    EXPECT_EQ(Reader.ReadWindow(3, 2), "234");
    // A negative offset starts at byte 0, and the count still applies: three bytes give "012".
    EXPECT_EQ(Reader.ReadWindow(3, -5), "012");
    // A count past the end yields only what is there: from 8, just "89".
    EXPECT_EQ(Reader.ReadWindow(100, 8), "89");
    EXPECT_EQ(Reader.ReadWindow(0, 1), "");
    EXPECT_EQ(Reader.ReadWindow(-4, 1), "");
    EXPECT_EQ(Reader.ReadWindow(5, 20), "");
    // A huge count from a valid offset neither overflows nor fails; it returns the one byte left.
    EXPECT_EQ(Reader.ReadWindow(INT64_MAX, 9), "9");
    // From here on, offsets are taken relative to byte 2.
    Reader.SetBaseOffset(2);
    EXPECT_EQ(Reader.ReadWindow(3, 0), "234");
    // With the base at 2, offset -1 does not reach byte 1. It starts at the base, as offset 0
    // does.
    EXPECT_EQ(Reader.ReadWindow(3, -1), "234");
    // Offsets near 2^63 from a damaged file: past the end, with the base added.
    for (const int64_t Offset : {int64_t(1) << 62, INT64_MAX - 256, INT64_MAX - 1, INT64_MAX})
        EXPECT_EQ(Reader.ReadWindow(3, Offset), "") << Offset;
}

// Both helpers are static, so they are called without a stream.
TEST(XRefReader, StaticHelpers) {
    struct DictCase {
        const char* Text;
        bool Complete;
    } DictCases[] = {
        {"<< /Type /XRef >>\nstream\n", true},
        {"<< /Type /XRef >>", false},
        {"stream <<", false},
        {"<< /Index [0 3] >>\nstream", true},
        {"<< /Index [0 3 >>\nstream", false},
        {"<< /Index [0 3", false},
        {"<< /W [1 2 1] >>\nstream /Index [", true},
    };
    // Complete means the dictionary closes and "stream" follows. Text after the keyword is not
    // looked at, while an array left open before ">>" makes the dictionary incomplete.
    for (const auto& C : DictCases)
        EXPECT_EQ(TPDFXRefReader::IsCompleteXRefStreamDict(C.Text), C.Complete) << C.Text;

    // Bytes 01 to 09, so each expected value shows exactly which bytes a field took.
    const std::string Data = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    struct FieldCase {
        size_t Start;
        int32_t Width;
        uint64_t Value;
        size_t End;
    } FieldCases[] = {
        {0, 0, 0, 0},
        {0, 1, 0x01, 1},
        {1, 2, 0x0203, 3},
        {0, 4, 0x01020304, 4},
        {0, 5, 0x0102030405ull, 5},  // every byte counts, not only the last four
        {1, 8, 0x0203040506070809ull, 9},
        {0, 9, 0, 0},
        {0, -1, 0, 0},
        {7, 4, 0, 7},  // bytes missing: nothing read
    };
    for (const auto& C : FieldCases) {
        // The position is passed by reference and moved past the field on success. On width 0,
        // widths above 8, negative widths or missing bytes it stays put and the value is 0.
        size_t P = C.Start;
        EXPECT_EQ(TPDFXRefReader::ReadXRefStreamField(Data, P, C.Width), C.Value) << C.Width;
        EXPECT_EQ(P, C.End) << C.Width;
    }
}

// ---------------------------------------------------------------------------
// Classic tables

TEST(XRefReader, ReadsAClassicFile) {
    // The tests below expect FixupPdf's result from kBase to hold one table, with a free head and
    // rows for objects 1 to 4.
    const std::string File = FixupPdf(kBase);
    TOutcome Out = ReadFile(File);
    ASSERT_TRUE(Out.Ok);
    const int64_t X = StartXRef(File);
    EXPECT_EQ(Out.Events.Sections, Offsets({X}));
    // Five entries: the free head at object 0 plus objects 1 to 4.
    ASSERT_EQ(Out.Events.Entries.size(), 5u);
    EXPECT_EQ(Out.Events.Entries[0], "0/65535@0:f");
    EXPECT_EQ(Out.Events.Entries[1], "1/0@" + std::to_string(File.find("1 0 obj")) + ":n");
    EXPECT_EQ(Out.Events.Entries[4], "4/0@" + std::to_string(File.find("4 0 obj")) + ":n");
    ASSERT_EQ(Out.Events.Trailers.size(), 1u);
    EXPECT_NE(Out.Events.Trailers[0].find("/Root 1 0 R"), std::string::npos);
    EXPECT_FALSE(Out.Hybrid);
    EXPECT_FALSE(Out.HasStream);
    EXPECT_EQ(Out.LastPrev, -1);

    // Nothing needs to listen.
    rtl::TStringStream Stream(File);
    // No callbacks are attached at all. The read must still succeed, so unset handlers are
    // tolerated.
    TPDFXRefReader Silent(&Stream);
    EXPECT_TRUE(Silent.ReadXRefAt(Silent.FindStartXRef()));
}

// Every layout is read from the byte after Head with the same trailer. Each must succeed with
// exactly one trailer reported.
TEST(XRefReader, ClassicTableLayouts) {
    const std::string Head = "%PDF-1.4\n";
    const std::string Tail = "trailer\n<< /Size 9 >>\n";
    struct Case {
        const char* Name;
        std::string Table;
        Strings Entries;
    } Cases[] = {
        {"free-list head counted as object 1",
         "xref\n1 4\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n') + Entry(20, 0, 'n') + Entry(30, 0, 'n'),
         {"0/65535@0:f", "1/0@10:n", "2/0@20:n", "3/0@30:n"}},
        {"19-byte rows", "xref\n0 3\n0000000000 65535 f\n0000000010 00000 n\n0000000020 00001 n\n",
         {"0/65535@0:f", "1/0@10:n", "2/1@20:n"}},
        {"CR LF rows", "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000010 00000 n\r\n", {"0/65535@0:f", "1/0@10:n"}},
        {"two subsections", "xref\n0 1\n" + Entry(0, 65535, 'f') + "5 2\n" + Entry(100, 0, 'n') + Entry(200, 3, 'n'),
         {"0/65535@0:f", "5/0@100:n", "6/3@200:n"}},
        {"count 0 ends the table", "xref\n0 0\n", {}},
        {"comment and blank lines before the trailer", "xref\n0 2\n" + Entry(0, 65535, 'f') + "\n" +
             Entry(10, 0, 'n') + "\n% end of table\n\n", {"0/65535@0:f", "1/0@10:n"}},
        {"offset beyond 2 GiB", "xref\n0 2\n" + Entry(0, 65535, 'f') + Entry(3000000000, 0, 'n'),
         {"0/65535@0:f", "1/0@3000000000:n"}},
    };
    for (const auto& C : Cases) {
        // Head.size() is where "xref" starts, so every case is read as a section at that offset.
        TOutcome Out = ReadSection(Head + C.Table + Tail, static_cast<int64_t>(Head.size()));
        EXPECT_TRUE(Out.Ok) << C.Name;
        EXPECT_EQ(Out.Events.Entries, C.Entries) << C.Name;
        EXPECT_EQ(Out.Events.Trailers.size(), 1u) << C.Name;
    }
}

// What the 40 bytes around a section offset hold decides how it is read.
TEST(XRefReader, SectionKindIsTakenFromTheBytesAroundTheOffset) {
    // Each case places its text after Head and points the section offset somewhere inside it.
    const std::string Head = "%PDF-1.4\n";
    const std::string Table = "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n<< /Size 1 >>\n";
    struct Case {
        const char* Name;
        std::string Text;     // follows Head
        size_t OffsetInText;  // the section offset, relative to Text
        bool Ok;
        size_t Entries;
    } Cases[] = {
        {"a table", Table, 0, true, 1},
        {"a table a few bytes after the offset", "x  " + Table, 0, true, 1},
        // The first "xref" is the tail of "startxref": no table is read,
        // even though another "xref" follows within the bytes looked at.
        {"the xref of startxref", "startxref\n" + Table, 2, false, 0},
        {"an object header before xref", "5 0 obj\n" + Table, 0, false, 0},
        {"neither xref nor obj", "nothing to read here at all, none\n", 0, false, 0},
    };
    for (const auto& C : Cases) {
        // OffsetInText 2 in the startxref case points at "artxref". The "xref" seen first then
        // belongs to that keyword.
        const int64_t X = static_cast<int64_t>(Head.size() + C.OffsetInText);
        TOutcome Out = ReadSection(Head + C.Text, X);
        EXPECT_EQ(Out.Ok, C.Ok) << C.Name;
        EXPECT_EQ(Out.Events.Entries.size(), C.Entries) << C.Name;
        // A refused section is still announced, then withdrawn with its negated offset.
        EXPECT_EQ(Out.Events.Sections, C.Ok ? Offsets({X}) : Offsets({X, -X})) << C.Name;
    }
    // A cross-reference stream's header "9 0 obj" with any of the six
    // white-space characters of ISO 32000-1 7.2.3 before "obj".
    for (const char Blank : {'\0', '\t', '\n', '\f', '\r', ' '}) {
        // Two rows under /W [1 2 1]. Type 0, field 0, generation 255 gives "0/255@0:f"; type 1 at
        // offset 15 gives "1/0@15:n".
        std::string File = StreamFile("/Size 2 /W [1 2 1]", Be(0, 1) + Be(0, 2) + Be(255, 1) + Be(1, 1) + Be(15, 2) +
                                                             Be(0, 1));
        const size_t Header = File.find("9 0 obj");
        // Positions 1 and 3 of "9 0 obj" are its two blanks.
        File[Header + 1] = Blank;
        File[Header + 3] = Blank;
        TOutcome Out = ReadFile(File);
        // The character's code is printed, since NUL and the control characters do not show in the
        // message.
        EXPECT_TRUE(Out.Ok) << int(Blank);
        EXPECT_TRUE(Out.HasStream) << int(Blank);
        EXPECT_EQ(Out.Events.Entries, Strings({"0/255@0:f", "1/0@15:n"})) << int(Blank);
    }
}

// A failed section gives no trailer and is withdrawn with {X, -X}. Rows reported before the fault
// was found stay reported: EntriesReported counts them per case.
TEST(XRefReader, ClassicTablesThatCannotBeTrustedFail) {
    const std::string Head = "%PDF-1.4\n";
    const int64_t X = static_cast<int64_t>(Head.size());
    const std::string Tail = "trailer\n<< /Size 9 >>\n";
    struct Case {
        const char* Name;
        std::string Text;
        size_t EntriesReported;
    } Cases[] = {
        {"entries cut off by the end of the file",
         "xref\n0 3\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n') + std::string(20, ' '), 2},
        {"count beyond the bytes present", "xref\n0 5\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n'), 0},
        {"huge count", "xref\n0 2147483647\n" + Entry(0, 65535, 'f') + Tail, 0},
        {"object numbers beyond the limit",
         "xref\n" + std::to_string(kMaxObjectNumber) + " 2\n" + Entry(10, 0, 'n') + Entry(20, 0, 'n') + Tail, 0},
        {"no trailer", "xref\n0 1\n" + Entry(0, 65535, 'f'), 1},
        {"trailer that does not close",
         "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n<< /Size 1 /Encrypt << /Filter /Standard /V 2 >>", 1},
        {"trailer that is no dictionary", "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n[ << >> ]\n", 1},
        // Garbage among the rows: reading on would lose rows or misnumber them.
        {"comment after a row",
         "xref\n0 3\n" + Entry(0, 65535, 'f') + "0000000010 00000 n % first\n" + Entry(20, 0, 'n') + Tail, 2},
        {"unparsable subsection header",
         "xref\n0 2\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n') + "x3 y2\n" + Entry(30, 0, 'n') +
             Entry(40, 0, 'n') + Tail, 2},
        {"rows after a count of 0", "xref\n0 0\n" + Entry(0, 65535, 'f') + Tail, 0},
        {"count running into the trailer", "xref\n0 3\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n') + Tail, 2},
        {"a kind other than n or f", "xref\n0 2\n" + Entry(0, 65535, 'f') + Entry(7, 0, 'x') + Tail, 1},
        {"a short offset field", "xref\n0 2\n" + Entry(0, 65535, 'f') + "00000010 00000 n  \n" + Tail, 1},
    };
    for (const auto& C : Cases) {
        TOutcome Out = ReadSection(Head + C.Text, X);
        EXPECT_FALSE(Out.Ok) << C.Name;
        EXPECT_EQ(Out.Events.Entries.size(), C.EntriesReported) << C.Name;
        EXPECT_TRUE(Out.Events.Trailers.empty()) << C.Name;
        EXPECT_EQ(Out.Events.Sections, Offsets({X, -X})) << C.Name;
    }

    // An owner that refuses an entry ends the table.
    std::string File = Head + "xref\n0 2\n" + Entry(0, 65535, 'f') + Entry(10, 0, 'n') + Tail;
    rtl::TStringStream Stream(File);
    TPDFXRefReader Reader(&Stream);
    TEvents Events;
    Attach(Reader, Events);
    // Replaces Attach's entry handler, so Events.Entries stays empty. The exception from the first
    // row must be absorbed into a false result rather than escape ReadXRefAt.
    Reader.OnXRefEntry = [](int32_t, int32_t, int64_t, char) { throw std::runtime_error("refused"); };
    EXPECT_FALSE(Reader.ReadXRefAt(X));
    EXPECT_TRUE(Events.Trailers.empty());
    EXPECT_EQ(Events.Sections, Offsets({X, -X}));

    // A negative offset is no section at all.
    TOutcome Negative = ReadSection(File, -5);
    EXPECT_FALSE(Negative.Ok);
    EXPECT_TRUE(Negative.Events.Sections.empty());
}

TEST(XRefReader, TrailerWithDirectDictionariesIsReadWhole) {
    // The trailer is checked by parsing it, so it must be reported whole.
    const std::string Head = "%PDF-1.4\n";
    const std::string LongTitle(5000, 'T');  // needs more than the first trailer window
    // The escaped parenthesis and the ">>" inside the /O string must not end the dictionary early.
    // After decoding, the string reads "a>>b)".
    const std::string File = Head + "xref\n0 1\n" + Entry(0, 65535, 'f') +
                             "trailer\n<< /Size 1 /Info << /Title (" + LongTitle +
                             ") >> /Encrypt << /Filter /Standard /V 1 /R 2 /O (a>>b\\)) /U <0102> >>"
                             " /ID [<01><02>] >>\nstartxref\n9\n%%EOF\n";
    TOutcome Out = ReadFile(File);
    ASSERT_TRUE(Out.Ok);
    ASSERT_EQ(Out.Events.Trailers.size(), 1u);
    TPDFStructure S;
    // Parsing the reported text with the library's own parser shows that the nested dictionaries
    // and the array all arrived.
    auto* Trailer = dynamic_cast<TPDFDictionary*>(S.ParseText(Out.Events.Trailers[0]));
    ASSERT_NE(Trailer, nullptr);
    auto* Encrypt = dynamic_cast<TPDFDictionary*>(Trailer->GetValue("Encrypt"));
    ASSERT_NE(Encrypt, nullptr);
    auto* Owner = dynamic_cast<TPDFString*>(Encrypt->GetValue("O"));
    ASSERT_NE(Owner, nullptr);
    EXPECT_EQ(Owner->GetValue(), "a>>b)");
    EXPECT_NE(Trailer->GetValue("ID"), nullptr);
    auto* Info = dynamic_cast<TPDFDictionary*>(Trailer->GetValue("Info"));
    ASSERT_NE(Info, nullptr);
    auto* Title = dynamic_cast<TPDFString*>(Info->GetValue("Title"));
    ASSERT_NE(Title, nullptr);
    // All 5000 title bytes must be present, past the first window the trailer is read from.
    EXPECT_EQ(Title->GetValue(), LongTitle);
}

// ---------------------------------------------------------------------------
// /Prev chains and cycles

// The base file with an incremental update that replaces object 3 and adds 5.
std::string IncrementalFile() {
    // The update only appends to the base file, so the base's startxref value X1 is still the old
    // table's offset.
    std::string File = FixupPdf(kBase);
    const int64_t X1 = StartXRef(File);
    // Offsets are taken before each append, so they point at the new objects' headers.
    const int64_t O3 = static_cast<int64_t>(File.size());
    File += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>\nendobj\n";
    const int64_t O5 = static_cast<int64_t>(File.size());
    File += "5 0 obj\n(added)\nendobj\n";
    const int64_t X2 = static_cast<int64_t>(File.size());
    // Three subsections: the free head, the new object 3 and the new object 5. /Prev links back to
    // X1.
    File += "xref\n0 1\n" + Entry(0, 65535, 'f') + "3 1\n" + Entry(O3, 0, 'n') + "5 1\n" + Entry(O5, 0, 'n') +
            "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(X1) + " >>\nstartxref\n" +
            std::to_string(X2) + "\n%%EOF\n";
    return File;
}

TEST(XRefReader, PrevChainReportsTheNewestSectionFirst) {
    const std::string File = IncrementalFile();
    TOutcome Out = ReadFile(File);
    ASSERT_TRUE(Out.Ok);
    const int64_t X2 = StartXRef(File);
    const int64_t X1 = StartXRef(FixupPdf(kBase));
    EXPECT_EQ(Out.Events.Sections, Offsets({X2, X1}));
    EXPECT_EQ(Out.LastPrev, X1);
    // Three entries come from the newer table, then five from the base table. Entries[1] is
    // therefore the replacing object 3.
    ASSERT_EQ(Out.Events.Entries.size(), 8u);
    EXPECT_EQ(Out.Events.Entries[1].substr(0, 4), "3/0@");
    EXPECT_EQ(Out.Events.Trailers.size(), 2u);
    EXPECT_NE(Out.Events.Trailers[0].find("/Prev"), std::string::npos);

    klemmo::test::TempDir Dir;
    klemmo::test::WriteFile(Dir.file("inc.pdf"), File);
    // Effective keeps the replacing object 3, since the newer table is reported first. The result
    // must equal qpdf's reading.
    EXPECT_EQ(Effective(Out.Events.Entries), QpdfXRef(Dir.file("inc.pdf")));
}

// Classic sections, each "xref 0 1 <free head> trailer << /Size 1 /Prev P >>",
// at fixed offsets so that the /Prev values can name any of them.
struct TChain {
    // File holds every section. At holds each section's offset, in file order.
    std::string File;
    std::vector<int64_t> At;
};

// The /Prev part is either " /Prev " plus ten digits or 17 blanks; both are 17 bytes. Every
// section therefore has the same length whatever it points at.
TChain ClassicChain(const std::vector<int64_t>& Prevs) {
    TChain C;
    C.File = "%PDF-1.4\n";
    for (size_t I = 0; I < Prevs.size(); ++I) {
        C.At.push_back(static_cast<int64_t>(C.File.size()));
        C.File += "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n<< /Size 1" +
                  (Prevs[I] >= 0 ? " /Prev " + Pad(Prevs[I]) : std::string(17, ' ')) + " >>\n";
    }
    return C;
}

TEST(XRefReader, PrevCyclesEndTheChainWithWhatWasRead) {
    // Section lengths do not depend on the /Prev values (10 digits or blanks).
    const int64_t Head = 9;
    // Len is the length of one section; the file head "%PDF-1.4\n" is 9 bytes. A, B and C are the
    // offsets of the first three sections.
    const int64_t Len = static_cast<int64_t>(ClassicChain({-1}).File.size()) - Head;
    const int64_t A = Head, B = Head + Len, C = Head + 2 * Len;

    // A chain that comes back ends there; what was read stands (failing
    // would send the file to the raw scan, which revives deleted objects).
    TOutcome Self = ReadSection(ClassicChain({A}).File, A);
    EXPECT_TRUE(Self.Ok);
    EXPECT_EQ(Self.Events.Sections, Offsets({A}));
    EXPECT_EQ(Self.Events.Trailers.size(), 1u);

    // A leads to B and B back to A. Both are read once, giving two entries, before the cycle stops
    // the chain.
    TOutcome TwoStep = ReadSection(ClassicChain({B, A}).File, A);
    EXPECT_TRUE(TwoStep.Ok);
    EXPECT_EQ(TwoStep.Events.Sections, Offsets({A, B}));
    EXPECT_EQ(TwoStep.Events.Entries.size(), 2u);

    TOutcome ThreeStep = ReadSection(ClassicChain({B, C, A}).File, A);
    EXPECT_TRUE(ThreeStep.Ok);
    EXPECT_EQ(ThreeStep.Events.Sections, Offsets({A, B, C}));

    // A /Prev into blank padding before a section (as linearized files
    // updated incrementally have) finds the section after the padding.
    const int64_t Padding = 40;
    // The section after the padding still names A, which now points at the first of the 40 blanks.
    // The first section itself has moved to A + 40.
    TChain Padded = ClassicChain({-1, A});
    Padded.File.insert(static_cast<size_t>(A), std::string(static_cast<size_t>(Padding), ' '));
    TOutcome IntoPadding = ReadSection(Padded.File, B + Padding);
    EXPECT_TRUE(IntoPadding.Ok);
    // Offsets are reported where the sections were found, A + 40, not the value /Prev named.
    EXPECT_EQ(IntoPadding.Events.Sections, Offsets({B + Padding, A + Padding}));
    EXPECT_EQ(IntoPadding.Events.Entries.size(), 2u);

    // A /Prev into the void fails the whole chain above it.
    TOutcome Broken = ReadSection(ClassicChain({B, 999999}).File, A);
    EXPECT_FALSE(Broken.Ok);
    // The missing section fails, and that failure climbs back up. Each section above it is
    // withdrawn in reverse order: first -999999, then -B, then -A.
    EXPECT_EQ(Broken.Events.Sections, Offsets({A, B, 999999, -999999, -B, -A}));

    TOutcome Fine = ReadSection(ClassicChain({B, C, -1}).File, A);
    EXPECT_TRUE(Fine.Ok);
    EXPECT_EQ(Fine.Events.Sections, Offsets({A, B, C}));
}

TEST(XRefReader, LongChainsNeitherRecurseNorRunForever) {
    // Newest section last in the file; each names the one before it.
    auto Build = [](int N) {
        std::vector<int64_t> Prevs;
        const int64_t Head = 9;
        const int64_t Len = static_cast<int64_t>(ClassicChain({-1}).File.size()) - Head;
        for (int I = 0; I < N; ++I) Prevs.push_back(I == 0 ? -1 : Head + (I - 1) * Len);
        return ClassicChain(Prevs);
    };
    TChain Allowed = Build(kMaxXRefSections);
    TOutcome Ok = ReadSection(Allowed.File, Allowed.At.back());
    EXPECT_TRUE(Ok.Ok);
    // A chain of exactly kMaxXRefSections sections is read in full.
    EXPECT_EQ(Ok.Events.Sections.size(), static_cast<size_t>(kMaxXRefSections));

    TChain TooLong = Build(kMaxXRefSections + 5);
    TOutcome Refused = ReadSection(TooLong.File, TooLong.At.back());
    EXPECT_FALSE(Refused.Ok);
    ASSERT_FALSE(Refused.Events.Sections.empty());
    // Five sections too many fail the read. The starting section is the last one withdrawn.
    EXPECT_EQ(Refused.Events.Sections.back(), -TooLong.At.back());
}

TEST(XRefReader, PrevAndXRefStmBeyondTwoGiBStayPositive) {
    const std::string Head = "%PDF-1.4\n";
    const int64_t X = static_cast<int64_t>(Head.size());
    // Both offsets point far past the end of this small file. They must arrive as positive 64-bit
    // values, not wrapped ones.
    TOutcome Classic = ReadSection(
        Head + "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n<< /Size 1 /XRefStm 4294967296 /Prev 3000000000 >>\n",
        X);
    EXPECT_FALSE(Classic.Ok);
    EXPECT_TRUE(Classic.Hybrid);
    EXPECT_EQ(Classic.LastPrev, 3000000000);
    // The /XRefStm offset is tried before /Prev, each is withdrawn on failure, and the starting
    // section last. Hybrid is set even though the stream could not be read.
    EXPECT_EQ(Classic.Events.Sections,
              Offsets({X, 4294967296, -4294967296, 3000000000, -3000000000, -X}));

    TOutcome Stream =
        ReadFile(StreamFile("/Size 1 /W [1 2 1] /Prev 3000000000", Be(1, 1) + Be(15, 2) + Be(0, 1)));
    EXPECT_FALSE(Stream.Ok);
    EXPECT_EQ(Stream.LastPrev, 3000000000);
    EXPECT_EQ(Stream.Events.Sections,
              Offsets({kStreamSection, 3000000000, -3000000000, -kStreamSection}));
    // The stream's own row was already reported before /Prev failed, and it stays in the log.
    EXPECT_EQ(Stream.Events.Entries, Strings({"0/0@15:n"}));
}

// ---------------------------------------------------------------------------
// Cross-reference streams

TEST(XRefReader, CrossReferenceStreamRows) {
    // /Index [0 3 10 2] numbers the five rows 0, 1, 2, 10 and 11. For type 2, the middle field is
    // the stream number and the last the index, so row 2 gives "2/3@9:c".
    const std::string RowsA = Be(0, 1) + Be(0, 2) + Be(255, 1) +  // 0: free
                              Be(1, 1) + Be(15, 2) + Be(0, 1) +   // 1: in use at 15
                              Be(2, 1) + Be(9, 2) + Be(3, 1) +    // 2: index 3 of stream 9
                              Be(1, 1) + Be(256, 2) + Be(1, 1) +  // 10: generation 1
                              Be(7, 1) + Be(0x1234, 2) + Be(5, 1);  // 11: unknown type
    // The unknown type 7 row comes out with offset 0, generation 0 and a blank kind, not with its
    // fields.
    const Strings ExpectedA = {"0/255@0:f", "1/0@15:n", "2/3@9:c", "10/1@256:n", "11/0@0: "};
    // The same rows behind Flate and the PNG Up predictor (one filter byte,
    // then each byte minus the byte above it).
    std::string Predicted;
    // The row above the first row counts as all zeros. Row 1 (01 00 0F 00) minus row 0 (00 00 00
    // FF) is stored, modulo 256, as 01 00 0F 01.
    std::string Above(4, '\0');
    for (size_t R = 0; R < RowsA.size(); R += 4) {
        Predicted += '\x02';
        for (size_t I = 0; I < 4; ++I)
            Predicted += static_cast<char>(static_cast<uint8_t>(RowsA[R + I]) - static_cast<uint8_t>(Above[I]));
        Above = RowsA.substr(R, 4);
    }
    struct Case {
        const char* Name;
        std::string Dict;
        std::string Data;
        Strings Entries;
    } Cases[] = {
        {"/Index pairs", "/Size 12 /W [1 2 1] /Index [0 3 10 2]", RowsA, ExpectedA},
        {"Flate with PNG predictor",
         "/Size 12 /W [1 2 1] /Index [0 3 10 2] /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
         FlateEncode(Predicted), ExpectedA},
        {"filter array", "/Size 12 /W [1 2 1] /Index [0 3 10 2] /Filter [/FlateDecode]", FlateEncode(RowsA),
         ExpectedA},
        {"no type field", "/Size 3 /W [0 2 0]", Be(0, 2) + Be(16, 2) + Be(32, 2),
         {"0/0@0:n", "1/0@16:n", "2/0@32:n"}},
        {"offsets beyond 2 and 4 GiB", "/Size 3 /W [1 8 1]",
         Be(1, 1) + Be(3000000000, 8) + Be(0, 1) + Be(1, 1) + Be(5000000000, 8) + Be(0, 1) + Be(1, 1) +
             Be(0xFFFFFFFFFFFFFFFFull, 8) + Be(0, 1),
         {"0/0@3000000000:n", "1/0@5000000000:n", "2/0@9223372036854775807:n"}},
        {"4-byte offset with the high bit set", "/Size 1 /W [1 4 0]", Be(1, 1) + Be(0xF0000000u, 4),
         {"0/0@4026531840:n"}},
        {"index too large for 32 bits", "/Size 1 /W [1 2 5]", Be(2, 1) + Be(3, 2) + Be(0xFFFFFFFFFFull, 5),
         {"0/-1@3:c"}},
        {"longer data than needed", "/Size 1 /W [1 2 1]", Be(1, 1) + Be(15, 2) + Be(0, 1) + "extra",
         {"0/0@15:n"}},
        {"empty /Index", "/Size 5 /W [1 2 1] /Index []", Be(1, 1), {}},
    };
    for (const auto& C : Cases) {
        // The stream is the only section: one trailer (its dictionary, holding "/XRef") and one
        // section offset.
        TOutcome Out = ReadFile(StreamFile(C.Dict, C.Data));
        EXPECT_TRUE(Out.Ok) << C.Name;
        EXPECT_TRUE(Out.HasStream) << C.Name;
        EXPECT_EQ(Out.Events.Entries, C.Entries) << C.Name;
        ASSERT_EQ(Out.Events.Trailers.size(), 1u) << C.Name;
        EXPECT_NE(Out.Events.Trailers[0].find("/XRef"), std::string::npos) << C.Name;
        EXPECT_EQ(Out.Events.Sections, Offsets({kStreamSection})) << C.Name;
    }
}

TEST(XRefReader, CrossReferenceStreamsWithUnusableRowsFail) {
    const std::string Row = Be(1, 1) + Be(15, 2) + Be(0, 1);
    // Builds object 9 by hand for layouts StreamFile cannot make: no stream keyword, no line end,
    // or a second /Type.
    auto Section = [](const std::string& Dict, const std::string& Tail) {
        return kStreamHead + "9 0 obj\n<< /Type /XRef " + Dict + " >>" + Tail + "\nstartxref\n" +
               std::to_string(kStreamSection) + "\n%%EOF\n";
    };
    struct Case {
        const char* Name;
        std::string File;
        // True where the dictionary was usable as a trailer but its data was not. False when the
        // dictionary does not close, lacks /Size, or its later /Type /ObjStm replaces /Type /XRef.
        bool TrailerReported;
    } Cases[] = {
        {"no stream keyword", Section("/Size 1 /W [1 2 1] /Length 4", "\nendobj\n"), true},
        {"no line end after stream", Section("/Size 1 /W [1 2 1] /Length 4", "\nstream" + Row + "\nendstream"),
         true},
        {"indirect /Length", StreamFile("/Size 1 /W [1 2 1]", Row, "7 0 R"), true},
        {"no /Length", StreamFile("/Size 1 /W [1 2 1]", Row, "none"), true},
        {"zero /Length", StreamFile("/Size 1 /W [1 2 1]", Row, "0"), true},
        {"data without one whole row", StreamFile("/Size 5 /W [1 2 1]", Row.substr(0, 3)), true},
        {"no /W", StreamFile("/Size 1", Row), true},
        {"/W too short", StreamFile("/Size 1 /W [1 2]", Row), true},
        {"field wider than 8 bytes", StreamFile("/Size 1 /W [1 9 1]", Row + std::string(7, '\0')), true},
        {"negative width", StreamFile("/Size 1 /W [1 -2 1]", Row), true},
        {"all widths 0", StreamFile("/Size 3 /W [0 0 0]", Row), true},
        {"huge /Index count", StreamFile("/Size 1 /W [1 2 1] /Index [0 2147483647]", Row), true},
        {"negative /Index", StreamFile("/Size 1 /W [1 2 1] /Index [-1 1]", Row), true},
        {"huge /Size", StreamFile("/Size 2000000000 /W [1 2 1]", Row), true},
        {"unknown filter", StreamFile("/Size 1 /W [1 2 1] /Filter /DCTDecode", Row), true},
        {"damaged Flate data", StreamFile("/Size 1 /W [1 2 1] /Filter /FlateDecode", "not zlib"), true},
        {"not /Type /XRef", Section("/Size 1 /W [1 2 1] /Length 4 /Type /ObjStm", "\nstream\n" + Row), false},
        {"no /Size", StreamFile("/W [1 2 1]", Row), false},
        {"dictionary that does not close", kStreamHead + "9 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1]", false},
    };
    // In every case no row reaches the owner. The section is announced and then withdrawn.
    for (const auto& C : Cases) {
        TOutcome Out = ReadSection(C.File, kStreamSection);
        EXPECT_FALSE(Out.Ok) << C.Name;
        EXPECT_TRUE(Out.Events.Entries.empty()) << C.Name;
        EXPECT_EQ(Out.Events.Trailers.size(), C.TrailerReported ? 1u : 0u) << C.Name;
        EXPECT_EQ(Out.Events.Sections, Offsets({kStreamSection, -kStreamSection})) << C.Name;
    }
}

TEST(XRefReader, CrossReferenceStreamPrevCycleEndsTheChain) {
    // The stream names itself as its /Prev: what it listed stands.
    TOutcome Out = ReadFile(StreamFile("/Size 1 /W [1 2 1] /Prev " + std::to_string(kStreamSection),
                                       Be(1, 1) + Be(15, 2) + Be(0, 1)));
    EXPECT_TRUE(Out.Ok);
    EXPECT_EQ(Out.Events.Entries, Strings({"0/0@15:n"}));
    EXPECT_EQ(Out.Events.Sections, Offsets({kStreamSection}));
}

// What other readers take from streams that bend the rules: the rows present
// of a stream shorter than /Size or /Index announce, and no filter for
// /Filter null.
TEST(XRefReader, CrossReferenceStreamsReadWhatIsUsable) {
    // Type 1, offset 15, generation 0, repeated to fill as many rows as each case needs.
    const std::string Row = Be(1, 1) + Be(15, 2) + Be(0, 1);
    struct Case {
        const char* Name;
        std::string File;
        Strings Entries;
    } Cases[] = {
        {"data shorter than /Size rows", StreamFile("/Size 5 /W [1 2 1]", Row + Row + Row),
         {"0/0@15:n", "1/0@15:n", "2/0@15:n"}},
        {"data shorter than /Index rows", StreamFile("/Size 10 /W [1 2 1] /Index [0 2 7 3]", Row + Row + Row + Row),
         {"0/0@15:n", "1/0@15:n", "7/0@15:n", "8/0@15:n"}},
        {"a part row at the end", StreamFile("/Size 3 /W [1 2 1]", Row + Row.substr(0, 2)), {"0/0@15:n"}},
        {"/Filter null", StreamFile("/Size 1 /W [1 2 1] /Filter null", Row), {"0/0@15:n"}},
        // Rows past the largest object number a table may hold, 2^31 and
        // beyond too, come with their numbers: the owner keeps none of them
        // but learns that the file holds such objects.
        {"/Index across the largest object number",
         StreamFile("/Size 5 /W [1 2 1] /Index [" + std::to_string(kMaxObjectNumber - 1) + " 3]", Row + Row + Row),
         {"8388606/0@15:n", "8388607/0@15:n", "8388608/0@15:n"}},
        {"/Index past 2^32", StreamFile("/Size 5 /W [1 2 1] /Index [0 1 4294967300 1]", Row + Row),
         {"0/0@15:n", "4294967300/0@15:n"}},
    };
    for (const auto& C : Cases) {
        TOutcome Out = ReadSection(C.File, kStreamSection);
        EXPECT_TRUE(Out.Ok) << C.Name;
        EXPECT_EQ(Out.Events.Entries, C.Entries) << C.Name;
        EXPECT_EQ(Out.Events.Trailers.size(), 1u) << C.Name;
    }
}

// A /Length a few bytes too large runs into "endstream", "endobj" or
// "startxref": the rows end where "endstream" starts, so no row is made of
// the keywords' bytes (the stream announces more rows than it holds).
TEST(XRefReader, CrossReferenceStreamLengthsThatRunIntoEndstream) {
    const std::string Row = Be(1, 1) + Be(15, 2) + Be(0, 1);
    const std::string Rows = Row + Row + Row;
    const Strings Expected = {"0/0@15:n", "1/0@15:n", "2/0@15:n"};
    // Each form is tried both stored and hex-encoded; the hex text is twice as long as the rows.
    const std::pair<const char*, std::string> Forms[] = {
        {"stored", ""},
        {"ASCIIHex without its end mark", " /Filter /ASCIIHexDecode"},
    };
    for (const auto& [Name, Filter] : Forms) {
        const std::string Data = Filter.empty() ? Rows : klemmo::test::ToHex(Rows);
        // "\nendstream\nendobj\nstartxref" is 27 bytes.
        for (size_t Over = 0; Over <= 27; ++Over) {
            // /Length runs Over bytes past the data, into the keywords that follow it.
            const std::string File = StreamFile("/Size 5 /W [1 2 1]" + Filter, Data, std::to_string(Data.size() + Over));
            TOutcome Out = ReadSection(File, kStreamSection);
            EXPECT_TRUE(Out.Ok) << Name << ", " << Over;
            // Whatever the overrun, the same three rows come out, and /Size 5 does not make up two
            // more.
            EXPECT_EQ(Out.Events.Entries, Expected) << Name << ", " << Over;
        }
    }
}

// ---------------------------------------------------------------------------
// Hybrid files

// An old classic section for objects 1 to 3, then an update whose table names
// a cross-reference stream (/XRefStm) for object 4, which sits in object
// stream 5.
std::string HybridFile() {
    std::string File = "%PDF-1.5\n";
    // Offsets indexed by object number: slots 1, 2, 3, 5 and 6 are filled, and 0 and 4 stay
    // unused.
    std::vector<int64_t> O(7, 0);
    O[1] = static_cast<int64_t>(File.size());
    File += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    O[2] = static_cast<int64_t>(File.size());
    File += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    O[3] = static_cast<int64_t>(File.size());
    File += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
    const int64_t X0 = static_cast<int64_t>(File.size());
    File += "xref\n0 4\n" + Entry(0, 65535, 'f') + Entry(O[1], 0, 'n') + Entry(O[2], 0, 'n') + Entry(O[3], 0, 'n') +
            "trailer\n<< /Size 4 /Root 1 0 R >>\n";
    // "4 0 " is 4 bytes, so /First 4 puts object 4's dictionary right after it.
    const std::string Packed = "4 0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    O[5] = static_cast<int64_t>(File.size());
    File += "5 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(Packed.size()) + " >>\nstream\n" +
            Packed + "\nendstream\nendobj\n";
    // Type 2, stream 5, index 0: object 4 is entry 0 of object stream 5.
    const std::string Rows = Be(2, 1) + Be(5, 2) + Be(0, 1);
    O[6] = static_cast<int64_t>(File.size());
    File += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Index [4 1] /Length 4 >>\nstream\n" + Rows +
            "\nendstream\nendobj\n";
    const int64_t X1 = static_cast<int64_t>(File.size());
    // Object 4 is listed as free here while the stream lists it as packed. This tests which of the
    // two an owner keeps.
    File += "xref\n0 1\n" + Entry(0, 65535, 'f') + "4 3\n" + Entry(0, 0, 'f') + Entry(O[5], 0, 'n') +
            Entry(O[6], 0, 'n') + "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(O[6]) + " /Prev " +
            std::to_string(X0) + " >>\nstartxref\n" + std::to_string(X1) + "\n%%EOF\n";
    return File;
}

TEST(XRefReader, HybridFileReadsTableThenStreamThenPrev) {
    const std::string File = HybridFile();
    TOutcome Out = ReadFile(File);
    ASSERT_TRUE(Out.Ok);
    EXPECT_TRUE(Out.Hybrid);
    EXPECT_TRUE(Out.HasStream);
    const int64_t X1 = StartXRef(File);
    const int64_t S = static_cast<int64_t>(File.find("6 0 obj"));
    // find is case-sensitive, so "/Type /XRef" does not match. The first "xref" is the old table's
    // keyword, X0.
    const int64_t X0 = static_cast<int64_t>(File.find("xref"));
    EXPECT_EQ(Out.Events.Sections, Offsets({X1, S, X0}));
    // Four rows from the update table (0, 4, 5, 6), one from the stream, then four from the old
    // table.
    ASSERT_EQ(Out.Events.Entries.size(), 4u + 1u + 4u);
    EXPECT_EQ(Out.Events.Entries[1], "4/0@0:f");  // the table's entry comes first
    EXPECT_EQ(Out.Events.Entries[4], "4/0@5:c");  // then the stream's
    // One trailer each for the update table, the stream dictionary and the old table.
    EXPECT_EQ(Out.Events.Trailers.size(), 3u);

    klemmo::test::TempDir Dir;
    klemmo::test::WriteFile(Dir.file("hybrid.pdf"), File);
    // Effective skips the table's free entry for 4, so the stream's packed entry is kept, as qpdf
    // keeps it.
    EXPECT_EQ(Effective(Out.Events.Entries), QpdfXRef(Dir.file("hybrid.pdf")));
}

TEST(XRefReader, XRefStmThatComesBackDoesNotDecideTheTable) {
    // The table names itself as its /XRefStm: that read fails, the table does not.
    const std::string Head = "%PDF-1.4\n";
    // /XRefStm names this same table's offset, which holds no stream.
    const int64_t X = static_cast<int64_t>(Head.size());
    TOutcome Out = ReadSection(Head + "xref\n0 1\n" + Entry(0, 65535, 'f') + "trailer\n<< /Size 1 /XRefStm " +
                                   std::to_string(X) + " >>\n",
                               X);
    // The failed stream read is neither announced nor withdrawn. The table's own read still
    // succeeds.
    EXPECT_TRUE(Out.Ok);
    EXPECT_TRUE(Out.Hybrid);
    EXPECT_EQ(Out.Events.Sections, Offsets({X}));
    EXPECT_EQ(Out.Events.Trailers.size(), 1u);
}

// A /XRefStm or "startxref" that names white space and comments in front of
// a cross-reference stream, and comments between the tokens of the stream's
// own header: the stream is read from its header, whatever the comments hold
// ("xref", "obj", a header of their own) and however long they are.
TEST(XRefReader, CrossReferenceStreamsReachedThroughComments) {
    const struct {
        const char* Name;
        std::string Gap;
    } Gaps[] = {
        {"a comment line", "% a comment line in front of the xref stream\n"},
        {"a comment holding xref", "%xref\n"},
        {"a comment holding a header", "%6 0 obj\n"},
        {"white space and two comments", "  \r\n%a\r%b\r\n\n"},
        {"a comment of 5,000 bytes", "%" + std::string(5000, 'x') + "\n"},
    };
    for (const auto& G : Gaps) {
        // The hybrid file with the gap in front of its stream (object 6):
        // /XRefStm names the gap's start.
        std::string File = HybridFile();
        // /XRefStm still holds the stream's old offset, which after the insert is the start of the
        // gap.
        const size_t Stream = File.find("6 0 obj");
        // The insert moves the update table by the gap's length. The old startxref number
        // therefore points before it.
        File.insert(Stream, G.Gap);
        const int64_t X1 = static_cast<int64_t>(File.rfind("xref\n0 1"));
        // The number starts 10 bytes after "startxref\n". The old text, X1 minus the gap length,
        // is replaced by the table's new offset.
        File.replace(File.rfind("startxref\n") + 10, std::to_string(X1 - int64_t(G.Gap.size())).size(),
                     std::to_string(X1));
        TOutcome Out = ReadFile(File);
        EXPECT_TRUE(Out.Ok) << G.Name;
        // The stream's row of object 4 is read, after the table's free one.
        EXPECT_NE(std::find(Out.Events.Entries.begin(), Out.Events.Entries.end(), "4/0@5:c"),
                  Out.Events.Entries.end())
            << G.Name;
        // The stream is reported at its header after the gap, not at the offset /XRefStm named.
        EXPECT_EQ(Out.Events.Sections[1], static_cast<int64_t>(Stream + G.Gap.size())) << G.Name;
    }

    // "startxref" names the stream's header, which holds comments.
    const std::string Rows = Be(0, 1) + Be(0, 2) + Be(255, 1) + Be(1, 1) + Be(15, 2) + Be(0, 1);
    const struct {
        const char* Name;
        std::string Header;
    } Headers[] = {
        {"1,022 bytes", "9 0 %" + std::string(1021, 'x') + "\nobj"},
        {"1,023 bytes", "9 0 %" + std::string(1022, 'x') + "\nobj"},
        {"1,024 bytes", "9 0 %" + std::string(1023, 'x') + "\nobj"},
        {"1,025 bytes", "9 0 %" + std::string(1024, 'x') + "\nobj"},
        {"over two lines", "9 0 %" + std::string(600, 'x') + "\r\n%" + std::string(482, 'x') + "\robj"},
        {"in both gaps", "9 %" + std::string(2000, 'x') + "\n0 %a\nobj"},
        {"100,000 bytes", "9 0 %" + std::string(99999, 'x') + "\nobj"},
        {"holding xref and obj", "9 0 %xref 1 0 obj\nobj"},
    };
    for (const auto& H : Headers) {
        std::string File = StreamFile("/Size 2 /W [1 2 1]", Rows);
        // The replacement starts where "9 0 obj" did, so startxref still names the header's first
        // byte.
        File.replace(File.find("9 0 obj"), 7, H.Header);
        TOutcome Out = ReadFile(File);
        EXPECT_TRUE(Out.Ok) << H.Name;
        EXPECT_EQ(Out.Events.Entries, Strings({"0/255@0:f", "1/0@15:n"})) << H.Name;
    }
    // A comment cut by the end of the file ends nothing: no header.
    std::string Cut = StreamFile("/Size 2 /W [1 2 1]", Rows);
    // The file ends inside the comment, with no "obj" at all, so there is no header to read.
    Cut = Cut.substr(0, Cut.find("9 0 obj")) + "9 0 %" + std::string(3000, 'x');
    EXPECT_FALSE(ReadSection(Cut, kStreamSection).Ok);
}

// ---------------------------------------------------------------------------
// Files written by qpdf

TEST(XRefReader, AgreesWithQpdfOnItsOwnFiles) {
    klemmo::test::TempDir Dir;
    // One source document, written by qpdf in four ways.
    const std::string Base = Dir.file("base.pdf");
    klemmo::test::WriteFile(Base, FixupPdf(kBase));
    struct Variant {
        const char* Name;
        std::vector<std::string> Args;
        bool Stream;
    } Variants[] = {
        {"classic", {}, false},
        {"object streams", {"--object-streams=generate"}, true},
        {"linearized", {"--linearize"}, false},
        {"linearized with object streams", {"--linearize", "--object-streams=generate"}, true},
    };
    for (const auto& V : Variants) {
        // The output is named by the variant's index in Variants, from "v0.pdf" to "v3.pdf".
        const std::string Out = Dir.file(std::string("v") + std::to_string(&V - Variants) + ".pdf");
        ASSERT_TRUE(klemmo::test::QpdfMake(Base, Out, V.Args)) << V.Name;
        TOutcome R = ReadFile(klemmo::test::ReadFile(Out));
        EXPECT_TRUE(R.Ok) << V.Name;
        // A cross-reference stream is expected only where object streams were generated.
        EXPECT_EQ(R.HasStream, V.Stream) << V.Name;
        EXPECT_FALSE(R.Events.Trailers.empty()) << V.Name;
        // The entries the reader reports, kept as an owner keeps them, must equal qpdf's own
        // reading of the same file.
        EXPECT_EQ(Effective(R.Events.Entries), QpdfXRef(Out)) << V.Name;
    }
}

TEST(XRefReader, AgreesWithQpdfOnOtherProducersFiles) {
    // Fixtures that are absent are skipped one by one. The test is skipped only when none of them
    // is present.
    int Seen = 0;
    for (const char* Name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"}) {
        auto Path = klemmo::test::SharedFixture(Name);
        // A missing fixture leaves no trace in the results; only the count of those seen changes.
        if (!std::filesystem::exists(Path)) continue;
        ++Seen;
        TOutcome R = ReadFile(klemmo::test::ReadFile(Path));
        EXPECT_TRUE(R.Ok) << Name;
        // Only the 'n' and 'c' entries are compared. Free entries and the trailers are not.
        EXPECT_EQ(Effective(R.Events.Entries), QpdfXRef(Path.string())) << Name;
    }
    // Reports a skip rather than passing silently when there was nothing to compare.
    if (Seen == 0) GTEST_SKIP() << "shared fixtures not present";
}

}  // namespace
