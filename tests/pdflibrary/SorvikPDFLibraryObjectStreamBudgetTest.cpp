// Decompression bombs in object streams: the object streams of one document
// decode within one budget, only when an entry names them, and their decoded
// data go once their objects are read. Judged through the API object and
// readers we did not write (qpdf --check, qpdf --json, pdftotext, pdfdetach).
#include <map>
#include <string>
#include <vector>

#include "tests/pdflibrary/HostileInputSupport.h"

using namespace hostile;

namespace {
class ObjectStreamBudgetTest : public HostileInputTest {
protected:
    // Runs the attach on Pdf in a child process: the open or the save must
    // fail, within bounded memory (peak growth below MaxGrowth), and nothing
    // may be written. The bound on the child's CPU time only catches a
    // runaway: how fast the refusal is belongs to the benchmark (bench/run.sh).
    void ExpectRefusedWithinMemory(const std::string& Pdf, int64_t MaxGrowth)
    {
        const std::string source = dir.file("refused.pdf");
        const std::string out = dir.file("refused-out.pdf");
        kt::WriteFile(source, Pdf);
        const TChildResult child = RunInChild(
            [&] {
                const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
                return r.Opened == 1 && r.Saved != 0 ? 1 : 0;
            },
            600, int64_t(3) << 30);
        ASSERT_EQ(child.ExitCode, 0) << "the attach succeeded, or crashed or ran out of memory: " << child.Ending;
        EXPECT_LT(child.PeakGrowthBytes, MaxGrowth);
        EXPECT_GE(child.PeakGrowthBytes, 0);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
};
}  // namespace

// ---------------------------------------------------------------------------
// Decompression bombs in object streams

// Eight object streams whose one member is followed by about 600 MB of
// spaces, compressed twice (a few kilobytes each). Decoded, they would hold
// gigabytes for minutes; the document's budget for object streams stops the
// decoding after a few hundred megabytes in all. A member read within the
// budget is kept and the file saves; members of streams that the budget left
// undecoded cannot be read, and the file is refused rather than saved with
// them as null.
TEST_F(ObjectStreamBudgetTest, ObjectStreamBombsStayWithinTheDocumentsBudget)
{
    const size_t padding = size_t(600) << 20;
    struct Case {
        const char* name;
        int streams;
        bool listed;   // the members are listed by the cross-reference stream
        bool saved;
    };
    const std::vector<Case> cases = {
        {"one bomb, its member listed", 1, true, true},
        {"eight bombs, their members listed", 8, true, false},
        {"eight bombs that nothing lists", 8, false, true},
    };
    // One compressed body serves every stream of a case (the member number
    // differs, so each is made per number, but the padding is the same).
    std::map<int, std::string> bodies;
    for (int k = 0; k < 8; ++k)
        bodies[20 + k] = ObjectStreamBody(100 + k, padding, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> objects = OnePage("Text under the bombs");
        std::vector<TMember> members;
        for (int k = 0; k < c.streams; ++k) {
            objects[20 + k] = bodies[20 + k];
            if (c.listed)
                members.push_back({100 + k, 20 + k, 0});
        }
        const std::string pdf = XRefStreamPdf(objects, members);
        ASSERT_LT(pdf.size(), size_t(40000));
        const std::string source = dir.file("bomb.pdf");
        const std::string out = dir.file("bomb-out.pdf");
        kt::WriteFile(source, pdf);

        std::filesystem::remove(out);
        const TChildResult child = RunInChild(
            [&] {
                const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
                const bool saved = r.Opened == 1 && r.Handle != 0 && r.Annotated == 1 && r.Saved == 1;
                return saved == c.saved ? 0 : 1;
            },
            kUnderAsan ? 240 : 60, int64_t(2) << 30);
        ASSERT_EQ(child.ExitCode, 0) << "the attach did not end as expected, crashed or ran out of memory: "
                                     << child.Ending;
        EXPECT_LT(child.PeakGrowthBytes, int64_t(1400) << 20);
        EXPECT_GE(child.PeakGrowthBytes, 0);
        if (!c.saved) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_TRUE(kt::CarriesAttachment(out, "", 1, "report.txt", attachmentBytes, Title, Author));
        EXPECT_NE(PageText(out, 1).find("Text under the bombs"), std::string::npos);
    }
}

// What the document decodes: an object stream that no entry names is never
// decoded (nor written: what it holds, nothing lists), and the decoded data
// of the others are freed once the objects they hold have been read.
TEST_F(ObjectStreamBudgetTest, ObjectStreamsAreDecodedWhenUsedAndFreedAfterwards)
{
    const size_t padding = size_t(1) << 20;
    // Page 1 and its contents live in object streams 20 and 21 with a
    // megabyte of padding each; stream 22 holds a member nothing lists.
    std::map<int, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                          {4, PageContent("Page in an object stream")},
                                          {5, Helvetica}};
    const auto objectStream = [&](int Number, const std::string& Body) {
        const std::string pairs = std::to_string(Number) + " 0 ";
        return StreamBody("/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) + " /Filter /FlateDecode",
                          DeflateWithPadding(pairs + Body, padding));
    };
    objects[20] = objectStream(3, PageBody(2, 4));
    objects[21] = objectStream(6, "<< /Producer (object stream) >>");
    objects[22] = objectStream(7, "<< /Unlisted true >>");
    const std::string pdf = XRefStreamPdf(objects, {{3, 20, 0}, {6, 21, 0}});

    TPDFDocument doc;
    rtl::TStringStream in(pdf);
    ASSERT_EQ(doc.ReadFromStream(&in, u""), 0);
    rtl::TStringStream written(std::string{});
    ASSERT_TRUE(doc.WriteToStream(&written, false));
    // Streams 20 and 21 decoded once each, 22 never; nothing is held now.
    EXPECT_GE(doc.GetObjectStreamBytesDecoded(), int64_t(2 * padding));
    EXPECT_LT(doc.GetObjectStreamBytesDecoded(), int64_t(3 * padding));
    EXPECT_EQ(doc.ObjectStreamBytesHeld(), 0);

    const std::string out = dir.file("streams-out.pdf");
    kt::WriteFile(out, written.DataString());
    const kt::RunResult check = kt::QpdfCheck(out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(PageText(out, 1).find("Page in an object stream"), std::string::npos);
    const kt::QpdfObjects json(out);
    ASSERT_TRUE(json.ok()) << json.error();
    EXPECT_TRUE(json.Object("22 0 R").IsNull());
}


// ---------------------------------------------------------------------------
// Values parsed from decoded data

// One object stream whose one member is an array of a hundred million small
// numbers: a few kilobytes of file that, parsed into objects, would take
// many gigabytes. The document's budget for parsed values stops the parse:
// the road fails (the open, or else the save) quickly and within bounded
// memory, and never writes the object as null.
TEST_F(ObjectStreamBudgetTest, HugeArraysInObjectStreamsAreRefusedWithinTheParseBudget)
{
    const std::string pairs = "100 0 ";
    // "[0 0 0 ..." with no closing bracket: the array runs to the end of the
    // decoded data, 200 MiB of "0 " (a hundred million numbers), compressed
    // without holding them.
    const std::string body = DeflateWithPadding(pairs + "[", size_t(200) << 20, "0 ");
    // Named by the catalog or by nothing: either way the array is read
    // before anything is saved.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named by the catalog" : "named by nothing");
        std::map<int, std::string> objects = OnePage("Text beside the array");
        if (named)
            objects[1] = "<< /Type /Catalog /Pages 2 0 R /Numbers 100 0 R >>";
        objects[20] = StreamBody("/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) +
                                     " /Filter /FlateDecode", body);
        const std::string pdf = XRefStreamPdf(objects, {{100, 20, 0}});
        ASSERT_LT(pdf.size(), size_t(400000));
        ExpectRefusedWithinMemory(pdf, int64_t(2) << 30);
    }
}

// ---------------------------------------------------------------------------
// Streams that must be decoded to keep the document

// A metadata packet whose Flate data (a few kilobytes, compressed twice)
// inflate to 600 MB: decoded within the document's budget, it is refused
// quickly and within bounded memory, and never replaced by a new packet in a
// file reported as saved.
TEST_F(ObjectStreamBudgetTest, MetadataBombsAreRefusedWithinTheDocumentsBudget)
{
    const std::string head = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- ";
    const std::string packet = DeflateWithPadding(DeflateWithPadding(head, size_t(600) << 20, "padding "), 0);
    std::map<int, std::string> objects = OnePage("Text beside the packet");
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>";
    objects[6] = StreamBody("/Type /Metadata /Subtype /XML /Filter [/FlateDecode /FlateDecode]", packet);
    const std::string pdf = ClassicPdf(objects);
    ASSERT_LT(pdf.size(), size_t(400000));
    ExpectRefusedWithinMemory(pdf, int64_t(1) << 30);
}

// The page dictionary lives in an object stream behind a chain of
// ASCIIHexDecode filters. Within the chain the filter chain applies, the page
// is read and keeps its text (pdftotext); one filter more and the member
// cannot be read: the file is refused, never saved with the page as null.
TEST_F(ObjectStreamBudgetTest, ObjectStreamMembersAreDecodedOrRefusedNeverNull)
{
    const auto hex = [](const std::string& Data) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(2 * Data.size() + 1);
        for (const unsigned char c : Data) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + ">";
    };
    const std::string pairs = "3 0 ";
    for (const int32_t chain : {kMaxFilterChain, kMaxFilterChain + 1}) {
        SCOPED_TRACE(std::to_string(chain) + " filters");
        std::string data = pairs + PageBody(2, 4);
        std::string filters;
        for (int32_t i = 0; i < chain; ++i) {
            data = hex(data);
            filters += " /ASCIIHexDecode";
        }
        std::map<int, std::string> objects = OnePage("Text of the packed page");
        objects.erase(3);
        objects[20] = StreamBody("/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) + " /Filter [" +
                                     filters + "]",
                                 data);
        const std::string source = dir.file("chain.pdf");
        const std::string out = dir.file("chain-out-" + std::to_string(chain) + ".pdf");
        kt::WriteFile(source, XRefStreamPdf(objects, {{3, 20, 0}}));
        if (chain <= kMaxFilterChain) {
            AttachAndJudge(source, 1, out, 1, {"Text of the packed page"});
            continue;
        }
        const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
        EXPECT_FALSE(r.Opened == 1 && r.Saved == 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Flate data that decode to nothing. A page's font in an object stream whose
// data read as nothing cannot be read: the file is refused, not written with
// the font as null. A metadata packet whose data are damaged, or empty, holds
// nothing any reader could take: the document is saved with a packet of its
// own, as a document without one is.
TEST_F(ObjectStreamBudgetTest, StreamsThatDecodeToNothing)
{
    const std::string broken = "these bytes are no zlib stream";
    std::map<int, std::string> packed = OnePage("Text of the page");
    packed.erase(5);
    packed[20] = StreamBody("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", broken);
    {
        SCOPED_TRACE("object stream holding the font");
        const std::string source = dir.file("nothing-objstm.pdf");
        const std::string out = dir.file("nothing-objstm-out.pdf");
        kt::WriteFile(source, XRefStreamPdf(packed, {{5, 20, 0}}));
        const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
        EXPECT_FALSE(r.Opened == 1 && r.Saved == 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const std::string emptyFlate("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    for (const auto& [name, data] : std::vector<std::pair<const char*, std::string>>{
             {"damaged packet", broken}, {"empty packet", emptyFlate}}) {
        SCOPED_TRACE(name);
        std::map<int, std::string> packet = OnePage("Text beside the packet");
        packet[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>";
        packet[6] = StreamBody("/Type /Metadata /Subtype /XML /Filter /FlateDecode", data);
        const std::string source = dir.file("nothing-packet.pdf");
        const std::string out = dir.file(std::string("nothing-packet-out-") + name[0] + ".pdf");
        kt::WriteFile(source, ClassicPdf(packet));
        AttachAndJudge(source, 1, out, 1, {"Text beside the packet"});
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json& metadata = json.Resolve(json.Resolve(json.Trailer()["/Root"])["/Metadata"]);
        EXPECT_EQ(metadata["/Type"].text, "/Metadata");
        EXPECT_EQ(metadata["/Subtype"].text, "/XML");
    }
}

// RunLength data must end with their end mark (128). An object stream whose
// data stop before it (the file was cut, in a run or between two) holds
// only the beginning of its members: the page's font and /Info (the last
// member) would be written cut short, emptied or replaced, so the file is
// refused. Sound data save with both members as they are, and so do data
// that lack only the end mark after the last member closed.
TEST_F(ObjectStreamBudgetTest, RunLengthObjectStreamsCutBeforeTheirEndAreRefused)
{
    const std::string info = "<< /Subject (Kept from the object stream) /Keywords (run length) >>";
    const std::string pairs = "5 0 6 " + std::to_string(Helvetica.size() + 1) + " ";
    // Literal runs of eight bytes, the font's and the information's apart,
    // so that a cut at 9 * n encoded bytes of either stops between runs.
    const auto runLength = [](const std::string& Data) {
        std::string encoded;
        for (size_t at = 0; at < Data.size(); at += 8) {
            const std::string run = Data.substr(at, 8);
            encoded += static_cast<char>(run.size() - 1);
            encoded += run;
        }
        return encoded;
    };
    const std::string head = runLength(pairs + Helvetica + "\n");
    const std::string tail = runLength(info);
    struct Case {
        const char* name;
        std::string data;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"sound", head + tail + '\x80', true},
        {"only the end mark missing", head + tail, true},
        {"cut in a run of the last member", head + tail.substr(0, 9 * 3 + 4), false},
        {"cut between runs of the last member", head + tail.substr(0, 9 * 3), false},
        {"cut before the last member", head, false},
        {"cut in the font", head.substr(0, 9 * 3 + 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> objects = OnePage("Text beside the packed font");
        objects.erase(5);
        objects[20] = StreamBody("/Type /ObjStm /N 2 /First " + std::to_string(pairs.size()) +
                                     " /Filter /RunLengthDecode",
                                 c.data);
        std::string pdf = XRefStreamPdf(objects, {{5, 20, 0}, {6, 20, 1}});
        // /Info in the cross-reference stream's dictionary (no offset moves:
        // the stream is the last object).
        pdf.replace(pdf.find("/Root 1 0 R"), 11, "/Root 1 0 R /Info 6 0 R");
        const std::string source = dir.file("runlength.pdf");
        const std::string out = dir.file(std::string("runlength-out-") + std::to_string(&c - cases.data()) + ".pdf");
        kt::WriteFile(source, pdf);
        if (!c.saved) {
            const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
            EXPECT_FALSE(r.Opened == 1 && r.Saved == 1);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        AttachAndJudge(source, 1, out, 1, {"Text beside the packed font"});
        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        const kt::Json& resources = json.Resolve(json.Object(json.PageRef(1))["/Resources"]);
        EXPECT_EQ(json.Resolve(json.Resolve(resources["/Font"])["/F1"])["/BaseFont"].text, "/Helvetica");
        const kt::Json& written = json.Resolve(json.Trailer()["/Info"]);
        EXPECT_EQ(kt::QpdfText(written["/Subject"]), "Kept from the object stream");
        EXPECT_EQ(kt::QpdfText(written["/Keywords"]), "run length");
    }
}
