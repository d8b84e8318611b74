// The development driver: its command line, its output lines and the
// screenshot it renders; then whole "Reliable" requests through the real
// window and the real PDF library, with the written documents judged by
// qpdf and pdfdetach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/AttachFixtures.h"
#include "support/HostileInputCommon.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::TempDir;

std::string DrivePath() {
#ifdef KLEMMO_DRIVE_PATH
    if (std::filesystem::exists(KLEMMO_DRIVE_PATH)) return KLEMMO_DRIVE_PATH;
#endif
    const char* binary = std::getenv("KLEMMO_BINARY_DIR");
    if (!binary) return {};
    const std::filesystem::path path = std::filesystem::path(binary) / "tools" / "klemmo-drive";
    return std::filesystem::exists(path) ? path.string() : std::string();
}

#define REQUIRE_DRIVE(var)                                        \
    const std::string var = DrivePath();                          \
    if (var.empty()) GTEST_SKIP() << "klemmo-drive is not built"

TEST(KlemmoDriveTest, BadCommandLinesShowTheUsage) {
    REQUIRE_DRIVE(drive);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--source", "a.pdf", "--attach", "b", "--page", "1", "--title", "t"},   // no --author
        {"--source", "a", "--attach", "b", "--page", "1", "--title", "t", "--author", "x", "--save", "o.pdf",
         "--cancel-save"},
        {"--method", "quick", "--source", "a", "--attach", "b", "--page", "1", "--title", "t", "--author", "x"},
        {"--source"},
        {"--bogus"},
        {"--screenshot", "x.png", "--page", "1"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{drive};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = klemmo::test::Run(argv);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("usage: klemmo-drive"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(KlemmoDriveTest, PrintsWhatThePersonSees) {
    REQUIRE_DRIVE(drive);
    TempDir dir;
    klemmo::test::WriteFile(dir.file("a.pdf"), "%PDF-1.4\n");
    klemmo::test::WriteFile(dir.file("b.txt"), "b");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--source", "  ", "--attach", dir.file("b.txt"), "--page", "1", "--title", "T", "--author", ""},
         "message: No source PDF file specified!\n"},
        {{"--source", dir.file("none.pdf"), "--attach", dir.file("b.txt"), "--page", "1", "--title", "T", "--author",
          ""},
         "message: Source PDF file cannot be found!\n"},
        {{"--source", dir.file("a.pdf"), "--attach", dir.file("none.txt"), "--page", "1", "--title",
          "\xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82", "--author", ""},
         "message: Attachment file cannot be found!\n"},
        {{"--source", dir.file("a.pdf"), "--attach", dir.file("b.txt"), "--page", "", "--title", "T", "--author", ""},
         ""},
        {{"--method", "fastest", "--source", dir.file("a.pdf"), "--attach", dir.file("b.txt"), "--page", "1",
          "--title", "T", "--author", "", "--save", dir.file("out.pdf")},
         "error: Invalid PDF File\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{drive};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = klemmo::test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

TEST(KlemmoDriveTest, ScreenshotIsThePngOfTheWindow) {
    REQUIRE_DRIVE(drive);
    TempDir dir;
    const auto r = klemmo::test::Run({drive, "--screenshot", dir.file("window.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string png = klemmo::test::ReadFile(dir.file("window.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 703u);   // the client area
    EXPECT_EQ(be32(20), 401u);

    const auto bad = klemmo::test::Run({drive, "--screenshot", dir.file("no/such/folder/w.png")});
    EXPECT_EQ(bad.exitCode, 1);
}

// ---------------------------------------------------------------------------
// Whole requests with the PDF library (and, below, with the component)

class KlemmoDriveReliableTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive = DrivePath();
        if (drive.empty()) GTEST_SKIP() << "klemmo-drive is not built";
        source = dir.file("three.pdf");
        klemmo::test::WriteFile(source, klemmo::test::ThreePagePdf());
        attachment = dir.file("report.bin");
        bytes = std::string("report\0\xff\r\n", 11) + std::string(5000, 'x');
        klemmo::test::WriteFile(attachment, bytes);
    }

    // The driver with the request's fields and any further arguments.
    klemmo::test::RunResult Drive(const std::string& src, const std::string& page,
                                  const std::vector<std::string>& more) {
        std::vector<std::string> argv{drive, "--source", src, "--attach", attachment, "--page", page,
                                      "--title", title, "--author", author};
        argv.insert(argv.end(), more.begin(), more.end());
        return klemmo::test::Run(argv);
    }
    std::string Success(const std::string& src, const std::string& out) const {
        return "message: report.bin is successfully attached to " + std::filesystem::path(src).filename().string() +
               " file, and is saved to " + out + "\n";
    }
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                 std::filesystem::directory_iterator()));
    }

    TempDir dir;
    std::string drive, source, attachment, bytes;
    // Typed in three scripts: the window hands them on as UTF-16.
    const std::string title = "\xce\xa4\xce\xaf\xcf\x84\xce\xbb\xce\xbf\xcf\x82 \xe6\xa0\x87\xe9\xa2\x98";
    const std::string author = "\xd0\x90\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80";
};

TEST_F(KlemmoDriveReliableTest, AttachesAndNamesFilesWithoutFoldersButTheOutputInFull) {
    const std::string out = dir.file("attached.pdf");
    const auto r = Drive(source, " 2 ", {"--save", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Success(source, out));
    EXPECT_TRUE(klemmo::test::CarriesAttachment(out, "", 2, "report.bin", bytes, title, author));
}

TEST_F(KlemmoDriveReliableTest, CancelledSaveWritesAndShowsNothing) {
    const size_t before = FilesInDir();
    const auto r = Drive(source, "2", {"--cancel-save"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FilesInDir(), before);
}

TEST_F(KlemmoDriveReliableTest, PageThatIsNoNumberShowsTheConversionError) {
    const std::string out = dir.file("attached.pdf");
    const auto r = Drive(source, "abc", {"--save", out});
    EXPECT_EQ(r.out, "error: 'abc' is not a valid integer value\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(KlemmoDriveReliableTest, SourceThatIsNoPdfEndsWithoutOutput) {
    const std::string text = dir.file("letter.pdf");
    klemmo::test::WriteFile(text, "Dear reader,\nthis is no PDF document.\n");
    const std::string out = dir.file("attached.pdf");
    const auto r = Drive(text, "1", {"--save", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("input:"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The password loop: at most three boxes, then the refusal; a right answer
// on a later try goes on, and the output keeps the source's password.
TEST_F(KlemmoDriveReliableTest, PasswordLoop) {
    const std::string locked = dir.file("locked.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(source, locked, {"--encrypt", "user", "owner", "256", "--"}));
    const std::string box = "input: PDF Password\n";
    const std::string out = dir.file("attached.pdf");

    auto r = Drive(locked, "2", {"--password", "one", "--password", "two", "--password", "three",
                                 "--password", "user", "--save", out});
    EXPECT_EQ(r.out, box + box + box +
                         "message: Invalid password. Please contact the document owner for the correct password.\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // No answers left: each box is cancelled and keeps the (empty) answer.
    r = Drive(locked, "2", {"--save", out});
    EXPECT_EQ(r.out, box + box + box +
                         "message: Invalid password. Please contact the document owner for the correct password.\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    r = Drive(locked, "2", {"--password", "wrong", "--password", "user", "--save", out});
    EXPECT_EQ(r.out, box + box + Success(locked, out));
    EXPECT_TRUE(klemmo::test::CarriesAttachment(out, "user", 2, "report.bin", bytes, title, author));
    EXPECT_NE(klemmo::test::QpdfCheck(out).exitCode, 0) << "the output opens without the password";
}

TEST_F(KlemmoDriveReliableTest, EncryptedSourceWithEmptyUserPasswordOpensWithoutABox) {
    const std::string locked = dir.file("owner-only.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(source, locked, {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}));
    const std::string out = dir.file("attached.pdf");
    const auto r = Drive(locked, "3", {"--save", out});
    EXPECT_EQ(r.out, Success(locked, out));
    EXPECT_TRUE(klemmo::test::CarriesAttachment(out, "", 3, "report.bin", bytes, title, author));
    const auto encryption = klemmo::test::QpdfShowEncryption(out).out;
    EXPECT_NE(encryption.find("R = 4"), std::string::npos) << encryption;
}

// ---------------------------------------------------------------------------
// Whole requests with the document component: nothing is shown but failures.

class KlemmoDriveFastestTest : public KlemmoDriveReliableTest {
protected:
    klemmo::test::RunResult DriveFastest(const std::string& src, const std::string& page,
                                         const std::vector<std::string>& more) {
        std::vector<std::string> args{"--method", "fastest"};
        args.insert(args.end(), more.begin(), more.end());
        return Drive(src, page, args);
    }
    // The report attached to page 1 of src on one road, saved as out: the
    // request ends with refusal and writes nothing, or (refusal empty) it
    // succeeds and out carries the attachment (after the embedded files
    // named in earlier, which the source held) and words in its text. True
    // when out was written.
    bool AttachToPageOne(const std::string& src, const std::string& out, bool fastest, const std::string& refusal,
                         const std::string& words, const std::vector<std::string>& earlier = {}) {
        std::filesystem::remove(out);
        const auto r = fastest ? DriveFastest(src, "1", {"--save", out}) : Drive(src, "1", {"--save", out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (!refusal.empty()) {
            EXPECT_EQ(r.out, refusal);
            EXPECT_FALSE(std::filesystem::exists(out));
            return false;
        }
        EXPECT_EQ(r.out, fastest ? "" : Success(src, out));
        EXPECT_TRUE(fastest ? klemmo::test::CarriesComponentAttachment(out, "", 1, "report.bin", bytes, title, author,
                                                                       {}, earlier)
                            : klemmo::test::CarriesAttachment(out, "", 1, "report.bin", bytes, title, author, {},
                                                              earlier));
        const auto text = klemmo::test::Run({"pdftotext", out, "-"});
        EXPECT_NE(text.out.find(words), std::string::npos) << text.out << text.err;
        return std::filesystem::exists(out);
    }
};

TEST_F(KlemmoDriveFastestTest, AttachesAndShowsNothing) {
    const std::string out = dir.file("attached.pdf");
    const auto r = DriveFastest(source, " 3 ", {"--save", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(out, "", 3, "report.bin", bytes, title, author));
    EXPECT_EQ(klemmo::test::PdfInfoPages(out), 3);
}

// A pipe chosen as the output is no document: each road shows its own save
// error, and the pipe stays a pipe.
TEST_F(KlemmoDriveFastestTest, PipeAsTheOutputShowsEachRoadsSaveError) {
    const std::string pipe = dir.file("pipe.pdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    auto r = Drive(source, "2", {"--save", pipe});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "message: The document cannot be saved to " + pipe + ".\n");
    r = DriveFastest(source, "2", {"--save", pipe});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "error: Cannot create file \"" + pipe + "\". Not a regular file\n");
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// A page outside the three-page document ends the request on both roads
// with the same error and writes nothing; the last page takes the
// attachment on both.
TEST_F(KlemmoDriveFastestTest, PageOutsideTheDocumentEndsBothRoadsAlike) {
    struct Case {
        std::string page, out;
    };
    const Case cases[] = {
        {"0", "error: Invalid page number (0)\n"},
        {"-1", "error: Invalid page number (-1)\n"},
        {"4", "error: Invalid page number (4)\n"},
        {"2147483647", "error: Invalid page number (2147483647)\n"},
        // Past the integers a page number can be: no number at all.
        {"99999999999", "error: '99999999999' is not a valid integer value\n"},
    };
    const size_t before = FilesInDir();
    const std::string out = dir.file("attached.pdf");
    for (const bool fastest : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((fastest ? "fastest, page " : "reliable, page ") + c.page);
            const auto r = fastest ? DriveFastest(source, c.page, {"--save", out}) : Drive(source, c.page, {"--save", out});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(FilesInDir(), before);
        }
    }

    auto r = Drive(source, "3", {"--save", out});
    EXPECT_EQ(r.out, Success(source, out));
    EXPECT_TRUE(klemmo::test::CarriesAttachment(out, "", 3, "report.bin", bytes, title, author));
    const std::string fastestOut = dir.file("attached fastest.pdf");
    r = DriveFastest(source, "3", {"--save", fastestOut});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(klemmo::test::CarriesComponentAttachment(fastestOut, "", 3, "report.bin", bytes, title, author));
}

TEST_F(KlemmoDriveFastestTest, FailuresAndCancelWriteNothing) {
    const std::string locked = dir.file("locked.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(source, locked, {"--allow-weak-crypto", "--encrypt", "user", "owner", "128",
                                                        "--use-aes=n", "--"}));
    const size_t before = FilesInDir();
    const std::string out = dir.file("attached.pdf");
    auto r = DriveFastest(source, "99", {"--save", out});
    EXPECT_EQ(r.out, "error: Invalid page number (99)\n");
    r = DriveFastest(locked, "1", {"--save", out});
    EXPECT_EQ(r.out.rfind("error: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;   // one message
    r = DriveFastest(source, "2", {"--cancel-save"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FilesInDir(), before);
}

// ---------------------------------------------------------------------------
// Sources built at test time, with the cross-reference data asked for.

enum class XRefKind { Table, Stream, Hybrid };

// One object of a built source. Packed: held by the object stream (object
// 20 unless the source numbers it otherwise). RowOnly: in a hybrid file,
// listed by the /XRefStm stream (object 21) instead of the classic table.
struct SourceObject {
    int64_t number;
    std::string body;
    bool packed = false;
    bool rowOnly = false;
    bool textless = false;   // listed by the cross-reference data, its text nowhere in the file
    std::string header = {};   // what stands between the number and the body; empty: " 0 obj" and a line end
    bool endobj = true;        // "endobj" closes the object (else the next object follows the body)
};

// An entry's offset that is the size of the file: the first byte past its end.
constexpr uint64_t kAtTheEnd = 0;

struct SourceSpec {
    std::vector<SourceObject> objects;
    XRefKind kind = XRefKind::Table;
    // An entry in use whose offset is written as given instead of the
    // object's (the object's text stays in the file); kAtTheEnd stands for
    // the file's size.
    std::map<int64_t, uint64_t> offsets;
    int offsetBytes = 4;          // the middle field of stream rows
    int64_t size = 0;             // /Size; free rows fill the stream up to it
    int freeGeneration = 0;       // of those free rows
    int64_t info = 0;             // the trailer's /Info, when not 0
    std::string prev;             // the newest section's /Prev as written, when not empty
    std::string startxref;        // the number after "startxref" as written, when not empty
    // Empty subsections ("N 0"), each written in the table and in the
    // stream's /Index before the subsection of the same or a higher number.
    std::vector<int64_t> emptySubsections;
    std::string trailerEntries;   // more entries of the trailer (and of the stream's dictionary)
    int64_t objectStream = 20;    // the object stream's number
    bool objectStreamRowOnly = false;   // in a hybrid file, listed by the /XRefStm stream only
    // An entry's classic row as written (20 bytes) in place of the one
    // made; "OFFSET" in it stands for the object's offset in ten digits,
    // "NINE" for it in nine, "EIGHT" in eight, "SPACED" for it right-aligned
    // with spaces in ten and "LEFT" left-aligned with spaces in ten.
    std::map<int64_t, std::string> rows;
    bool spacedOffsets = false;   // every row made has its offset right-aligned with spaces
    // The classic table as one subsection 0 .. /Size - 1, free rows where
    // nothing stands, instead of a subsection for each object.
    bool oneSubsection = false;
    std::string beforeXRef;       // written in front of the cross-reference section
    // Written in front of the cross-reference stream (21); "startxref" or
    // /XRefStm names its start, the stream's own row its header.
    std::string beforeXRefStream;
    std::string xrefStreamHeader = " 0 obj\n";   // what stands between "21" and the stream's dictionary
};

// Objects packed in an object stream, in the order added.
struct PackedObjects {
    std::map<int64_t, int> index;   // each number and its place in the stream
    std::string head, members;
    void Add(const SourceObject& o) {
        index[o.number] = int(index.size());
        head += std::to_string(o.number) + " " + std::to_string(members.size()) + " ";
        members += o.body + "\n";
    }
    // The object stream numbered number, "endobj" and its line end included.
    std::string Stream(int64_t number) const {
        return std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(index.size()) + " /First " +
               std::to_string(head.size()) + " /Length " + std::to_string(head.size() + members.size()) +
               " >>\nstream\n" + head + members + "\nendstream\nendobj\n";
    }
};

// Objects 20 (the object stream, unless numbered otherwise) and 21 (the
// cross-reference stream) are the builder's own.
std::string BuildSourceOnce(const SourceSpec& spec, uint64_t fileSize) {
    std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::map<int64_t, uint64_t> at;   // plain objects and where they start
    PackedObjects packed;
    const std::map<int64_t, int>& index = packed.index;
    for (const SourceObject& o : spec.objects) {
        if (o.packed) {
            packed.Add(o);
            continue;
        }
        at[o.number] = pdf.size();
        if (o.textless) continue;
        pdf += std::to_string(o.number) + (o.header.empty() ? " 0 obj\n" : o.header) + o.body +
               (o.endobj ? "\nendobj\n" : "\n");
    }
    if (!index.empty()) {
        at[spec.objectStream] = pdf.size();
        pdf += packed.Stream(spec.objectStream);
    }
    auto offsetOf = [&](int64_t number) {
        if (!spec.offsets.count(number)) return at.at(number);
        return spec.offsets.at(number) == kAtTheEnd ? fileSize : spec.offsets.at(number);
    };
    auto rowOnly = [&](int64_t number) {
        if (number == spec.objectStream) return spec.objectStreamRowOnly;
        for (const SourceObject& o : spec.objects)
            if (o.number == number) return o.rowOnly;
        return false;
    };
    // Entries of the newest trailer (or stream dictionary) beyond /Size and /Root.
    const std::string info = (spec.info ? " /Info " + std::to_string(spec.info) + " 0 R" : "") +
                             (spec.prev.empty() ? "" : " /Prev " + spec.prev) + spec.trailerEntries;
    auto startxref = [&](uint64_t offset) { return spec.startxref.empty() ? std::to_string(offset) : spec.startxref; };
    // The empty subsections that come before number `upTo` (all of them
    // for INT64_MAX), each once, in `into`.
    std::vector<int64_t> empties = spec.emptySubsections;
    std::sort(empties.begin(), empties.end());
    auto emptyUpTo = [&empties](std::string& into, int64_t upTo, const char* end) {
        size_t done = 0;
        while (done < empties.size() && empties[done] <= upTo) into += std::to_string(empties[done++]) + " 0" + end;
        empties.erase(empties.begin(), empties.begin() + long(done));
    };
    int64_t highest = std::max<int64_t>(21, index.empty() ? 0 : spec.objectStream);
    for (const SourceObject& o : spec.objects) highest = std::max(highest, o.number);
    const int64_t sizeValue = std::max(spec.size, highest + 1);
    const std::string size = std::to_string(sizeValue);

    // The classic table: every plain object (the hybrid's row-only ones
    // aside), one subsection each unless asked for one in all.
    std::string table;
    if (spec.kind != XRefKind::Stream) {
        auto listed = [&](int64_t number) {
            return at.count(number) && !(spec.kind == XRefKind::Hybrid && rowOnly(number));
        };
        auto tableRow = [&](int64_t number) {
            const auto offset = static_cast<unsigned long long>(listed(number) ? offsetOf(number) : 0);
            char digits[32], nine[32], eight[32], spaced[32], left[32];
            std::snprintf(digits, sizeof digits, "%010llu", offset);
            std::snprintf(nine, sizeof nine, "%09llu", offset);
            std::snprintf(eight, sizeof eight, "%08llu", offset);
            std::snprintf(spaced, sizeof spaced, "%10llu", offset);
            std::snprintf(left, sizeof left, "%-10llu", offset);
            std::string row = std::string(spec.spacedOffsets ? spaced : digits) +
                              (listed(number) ? " 00000 n \n" : number == 0 ? " 65535 f \n" : " 00000 f \n");
            if (spec.rows.count(number)) {
                row = spec.rows.at(number);
                for (const auto& [placeholder, text] : {std::pair<std::string, const char*>{"OFFSET", digits},
                                                        {"NINE", nine},
                                                        {"EIGHT", eight},
                                                        {"SPACED", spaced},
                                                        {"LEFT", left}})
                    if (const size_t at = row.find(placeholder); at != std::string::npos)
                        row.replace(at, placeholder.size(), text);
            }
            return row;
        };
        table = "xref\n";
        emptyUpTo(table, 0, "\n");
        if (spec.oneSubsection) {
            table += "0 " + size + "\n";
            for (int64_t number = 0; number < sizeValue; ++number) table += tableRow(number);
        } else {
            table += "0 1\n" + tableRow(0);
            for (const auto& [number, offset] : at) {
                if (!listed(number)) continue;
                emptyUpTo(table, number, "\n");
                table += std::to_string(number) + " 1\n" + tableRow(number);
            }
        }
        emptyUpTo(table, INT64_MAX, "\n");
        if (spec.kind == XRefKind::Hybrid) empties = spec.emptySubsections;
    }
    pdf += spec.beforeXRef;
    if (spec.kind == XRefKind::Table) {
        const size_t xref = pdf.size();
        pdf += table + "trailer\n<< /Size " + size + " /Root 1 0 R" + info + " >>\nstartxref\n" + startxref(xref) +
               "\n%%EOF\n";
        return pdf;
    }

    // The cross-reference stream (object 21): rows of 1 + offsetBytes + 2
    // bytes. It lists everything in a stream-only file, and the packed and
    // row-only objects in a hybrid one.
    const uint64_t sectionAt = pdf.size();
    pdf += spec.beforeXRefStream;
    const uint64_t xrefAt = pdf.size();
    std::map<int64_t, std::string> rows;
    auto row = [&](int type, uint64_t field2, int field3) {
        std::string r(1, char(type));
        for (int shift = 8 * (spec.offsetBytes - 1); shift >= 0; shift -= 8) r += char((field2 >> shift) & 0xFF);
        r += char((field3 >> 8) & 0xFF);
        r += char(field3 & 0xFF);
        return r;
    };
    for (const auto& [number, offset] : at)
        if (spec.kind == XRefKind::Stream || rowOnly(number)) rows[number] = row(1, offsetOf(number), 0);
    for (const auto& [number, place] : index) rows[number] = row(2, uint64_t(spec.objectStream), place);
    rows[21] = row(1, xrefAt, 0);
    std::string data, pairs;
    if (spec.size > 0) {
        // Every row from 0 to /Size - 1, free where nothing stands.
        for (int64_t n = 0; n < spec.size; ++n)
            data += rows.count(n)  ? rows[n]
                    : at.count(n)  ? row(1, offsetOf(n), 0)   // a hybrid's table lists it too
                                   : row(0, 0, n == 0 ? 65535 : spec.freeGeneration);
    } else {
        if (spec.kind == XRefKind::Stream) rows[0] = row(0, 0, 65535);
        for (const auto& [number, r] : rows) {
            emptyUpTo(pairs, number, " ");
            pairs += std::to_string(number) + " 1 ";
            data += r;
        }
        emptyUpTo(pairs, INT64_MAX, " ");
    }
    // Rows of many free entries are deflated (millions of them twice) so
    // that the source stays small; the others are stored as they are, so
    // that the file's size does not depend on the offsets they hold.
    std::string filter, stored = data;
    if (spec.size > 0) {
        stored = hostile::DeflateWithPadding(data, 0);
        filter = " /Filter /FlateDecode";
        if (data.size() > (1u << 20)) {
            stored = hostile::DeflateWithPadding(stored, 0);
            filter = " /Filter [/FlateDecode /FlateDecode]";
        }
    }
    pdf += "21" + spec.xrefStreamHeader + "<< /Type /XRef /Size " + size + (pairs.empty() ? "" : " /Index [" + pairs + "]") + " /W [1 " +
           std::to_string(spec.offsetBytes) + " 2] /Root 1 0 R" + info + filter + " /Length " +
           std::to_string(stored.size()) + " >>\nstream\n" + stored + "\nendstream\nendobj\n";
    if (spec.kind == XRefKind::Stream) {
        pdf += "startxref\n" + startxref(sectionAt) + "\n%%EOF\n";
        return pdf;
    }
    const size_t xref = pdf.size();
    pdf += table + "trailer\n<< /Size " + size + " /Root 1 0 R" + info + " /XRefStm " + std::to_string(sectionAt) +
           " >>\nstartxref\n" + startxref(xref) + "\n%%EOF\n";
    return pdf;
}

// The offsets all have fixed widths, so a second pass can name the size.
std::string BuildSource(const SourceSpec& spec) {
    return BuildSourceOnce(spec, BuildSourceOnce(spec, 0).size());
}

// A one-page source whose page draws its text from a content stream numbered
// Content, listed by a classic table or by a cross-reference stream; 1 to 4
// are the catalog, the page tree, the page and its font. The page also names
// object 6, which does not exist: a reference that reads as null.
std::string HighNumberedPdf(int32_t Content, bool XRefStream) {
    const std::string text = "BT /F1 12 Tf 20 100 Td (Object " + std::to_string(Content) + " speaks) Tj ET";
    SourceSpec spec;
    spec.kind = XRefStream ? XRefKind::Stream : XRefKind::Table;
    spec.objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents " + std::to_string(Content) + " 0 R /Dangling 6 0 R >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {Content, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
    };
    return BuildSource(spec);
}

// Object numbers up to 8,388,607 (ISO 32000-1 Annex C) are read on both
// roads, also when the source uses the highest ones: the "Reliable" road,
// which keeps the source's numbers, gives its new objects numbers that are
// free below them. A content stream numbered past the limit is read by the
// "Fastest" road, which numbers the objects it writes anew; the "Reliable"
// road refuses the source with a message that names the limit and writes
// nothing. Never a page without its text and success reported.
TEST_F(KlemmoDriveFastestTest, ObjectNumbersUpToTheLimitAndPastIt) {
    const std::string refused =
        "message: The source PDF file cannot be opened: it uses an object numbered above 8,388,607, the highest "
        "object number a PDF file may hold.\n";
    for (const int32_t content : {8388601, 8388606, 8388607, 8388608, 9000000}) {
        for (const bool xrefStream : {false, true}) {
            const std::string src = dir.file("high " + std::to_string(content) + (xrefStream ? " stream" : " table") + ".pdf");
            klemmo::test::WriteFile(src, HighNumberedPdf(content, xrefStream));
            ASSERT_EQ(klemmo::test::QpdfCheck(src).exitCode, 0);
            const std::string words = "Object " + std::to_string(content) + " speaks";
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(std::to_string(content) + (xrefStream ? ", stream" : ", table") +
                             (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, !fastest && content > 8388607 ? refused : "", words)) continue;
                // No number past the limit in what is written.
                const auto json = klemmo::test::QpdfJson(out);
                EXPECT_EQ(json.out.find("\"obj:8388608 "), std::string::npos);
                EXPECT_EQ(json.out.find("\"obj:9000000 "), std::string::npos);
                if (!fastest) {
                    // The page's reference to nothing still names nothing:
                    // no new object took number 6.
                    const auto six = klemmo::test::Run({"qpdf", "--show-object=6", out});
                    EXPECT_EQ(six.out, "null\n");
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sources whose cross-reference data name what a file cannot give or what a
// road cannot keep: entries past the end of the file, streams of millions of
// free entries, objects past the object-number limit inside object streams,
// and object numbers from 2^31 on.

// A one-page document: catalog 1, page tree 2, the page, its font, its
// content stream ("Page speaks"), and, where asked, an information
// dictionary and a Text annotation on the page.
struct PageNumbers {
    int64_t page = 3, font = 4, content = 5, info = 0, note = 0;
};

std::vector<SourceObject> OnePage(const PageNumbers& n) {
    const std::string text = "BT /F1 12 Tf 20 100 Td (Page speaks) Tj ET";
    auto ref = [](int64_t number) { return std::to_string(number) + " 0 R"; };
    std::vector<SourceObject> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [" + ref(n.page) + "] /Count 1 >>"},
        {n.page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 " + ref(n.font) +
                     " >> >> /Contents " + ref(n.content) + (n.note ? " /Annots [" + ref(n.note) + "]" : "") + " >>"},
        {n.font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {n.content, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
    };
    if (n.info) objects.push_back({n.info, "<< /Title (The title) >>"});
    if (n.note)
        objects.push_back({n.note, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note) >>"});
    return objects;
}

SourceObject& Find(std::vector<SourceObject>& objects, int64_t number) {
    for (SourceObject& o : objects)
        if (o.number == number) return o;
    ADD_FAILURE() << "no object " << number;
    return objects.front();
}

// Writes the source of spec to src (under 2 KB) and makes the request on
// each road, the case's name in every failure.
void OnBothRoads(const std::string& src, const std::string& name, const SourceSpec& spec,
                 const std::function<void(bool fastest)>& request) {
    const std::string pdf = BuildSource(spec);
    klemmo::test::WriteFile(src, pdf);
    EXPECT_LT(pdf.size(), 2048u) << name;
    for (const bool fastest : {false, true}) {
        SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
        request(fastest);
    }
}

// Out, written from a OnePage source, shows /Info's title and holds the Text
// annotation on page 1 exactly when the source has them.
void ExpectInfoAndNote(const std::string& out, bool info, bool note) {
    const auto infoText = klemmo::test::PdfInfo(out);
    EXPECT_EQ(infoText.out.find("Title:           The title\n") != std::string::npos, info) << infoText.out;
    const klemmo::test::QpdfObjects objects(out);
    EXPECT_TRUE(objects.ok()) << objects.error();
    if (!objects.ok()) return;
    int notes = 0;
    for (const auto* annot : objects.PageAnnotations(1))
        if ((*annot)["/Subtype"].text == "/Text" && klemmo::test::QpdfText((*annot)["/Contents"]) == "A note")
            ++notes;
    EXPECT_EQ(notes, note ? 1 : 0);
}

// Each source either comes out whole on a road (page 1's text in its font,
// /Info, the Text annotation, the attachment, qpdf --check clean) or is
// refused with the road's message and nothing written; success is never
// reported on a document that lost what the source holds.
TEST_F(KlemmoDriveFastestTest, EntriesPastTheEndFreeRowsAndNumbersPastTheLimit) {
    const std::string pastLimit =
        "message: The source PDF file cannot be opened: it uses an object numbered above 8,388,607, the highest "
        "object number a PDF file may hold.\n";
    const std::string corrupted = "error: File is corrupted\n";
    struct Case {
        std::string name;
        SourceSpec spec;
        PageNumbers numbers;
        std::string reliable, fastest;   // the refusal, or empty when written
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, XRefKind kind, PageNumbers numbers, std::string reliable, std::string fastest,
                   auto&& change) {
        Case c{std::move(name), {}, numbers, std::move(reliable), std::move(fastest)};
        c.spec.kind = kind;
        c.spec.objects = OnePage(numbers);
        c.spec.info = numbers.info;
        change(c.spec);
        cases.push_back(std::move(c));
    };
    const auto none = [](SourceSpec&) {};
    const PageNumbers plain;

    // An entry in use past the end of the file: the "Reliable" road finds the
    // object where it stands, the "Fastest" road refuses the damaged file.
    for (const uint64_t offset : {kAtTheEnd, uint64_t(2147483648u), uint64_t(9999999999u)})
        add("content's table entry at " + (offset == kAtTheEnd ? "the end of the file" : std::to_string(offset)),
            XRefKind::Table, plain, "", corrupted,
            [offset](SourceSpec& s) { s.offsets[5] = offset; });
    for (const uint64_t offset : {uint64_t(1) << 40, uint64_t(1) << 63, ~uint64_t(0)})
        add("content's stream row at " + std::to_string(offset), XRefKind::Stream, plain, "", corrupted,
            [offset](SourceSpec& s) {
                s.offsetBytes = 8;
                s.offsets[5] = offset;
            });
    add("content's hybrid table entry past the end", XRefKind::Hybrid, plain, "", corrupted,
        [](SourceSpec& s) { s.offsets[5] = 9999999999u; });
    add("content's hybrid stream row past the end", XRefKind::Hybrid, plain, "", corrupted, [](SourceSpec& s) {
        Find(s.objects, 5).rowOnly = true;
        s.offsets[5] = kAtTheEnd;
    });
    add("the font's object stream past the end", XRefKind::Stream, plain, "", corrupted, [](SourceSpec& s) {
        Find(s.objects, 4).packed = true;
        s.offsets[20] = kAtTheEnd;
    });
    // What nothing needs stays harmless: an entry past the end that nothing
    // refers to. One that the catalog's private entry names is written too,
    // so it is needed like any other.
    add("unused entry past the end", XRefKind::Table, plain, "", "", [](SourceSpec& s) {
        s.objects.push_back({6, "<< /Unused true >>"});
        s.offsets[6] = kAtTheEnd;
    });
    add("the catalog's private entry past the end", XRefKind::Table, plain, "", corrupted, [](SourceSpec& s) {
        Find(s.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /PrivateThing 7 0 R >>";
        s.objects.push_back({7, "<< /Private true >>"});
        s.offsets[7] = 9999999999u;
    });

    // Cross-reference streams of many free entries, of any generation.
    for (const int generation : {0, 1, 65535})
        add("80,000 entries, free ones of generation " + std::to_string(generation), XRefKind::Stream, plain, "", "",
            [generation](SourceSpec& s) {
                s.size = 80000;
                s.freeGeneration = generation;
            });
    add("8,388,608 entries", XRefKind::Stream, plain, "", "", [](SourceSpec& s) {
        s.size = 8388608;
        s.freeGeneration = 1;
    });
    add("80,000 entries in a hybrid file's stream", XRefKind::Hybrid, plain, "", "", [](SourceSpec& s) {
        Find(s.objects, 4).packed = true;
        s.size = 80000;
    });

    // Object 8,388,610: the "Fastest" road writes it under a number of its
    // own, the "Reliable" road, which keeps the source's numbers, refuses.
    const int64_t high = 8388610;
    const std::pair<const char*, PageNumbers> roles[] = {
        {"font", {3, high, 5, 6, 0}},
        {"/Info", {3, 4, 5, high, 0}},
        {"Text annotation", {3, 4, 5, 6, high}},
        {"page", {high, 4, 5, 6, 0}},
    };
    for (const auto& [role, numbers] : roles) {
        add(std::string("the ") + role + " as object 8,388,610 in an object stream", XRefKind::Stream, numbers,
            pastLimit, "", [](SourceSpec& s) { Find(s.objects, high).packed = true; });
        add(std::string("the ") + role + " as object 8,388,610 in a hybrid file's object stream", XRefKind::Hybrid,
            numbers, pastLimit, "", [](SourceSpec& s) { Find(s.objects, high).packed = true; });
        add(std::string("the ") + role + " as object 8,388,610 in a classic table", XRefKind::Table, numbers,
            pastLimit, "", none);
    }

    // Object numbers from 2^31 on: no reader reads them; both roads refuse.
    for (const int64_t number : {int64_t(2147483648), int64_t(3000000000), int64_t(4294967296),
                                 (int64_t(1) << 32) + 4, int64_t(99999999999)}) {
        // 2^32 + 4 would be object 4 if the number were cut to 32 bits.
        PageNumbers numbers{3, 6, number, 0, 0};
        if (number == (int64_t(1) << 32) + 4) numbers = {4, 6, number, 0, 0};
        const std::string fastest = "error: Error reading PDF number (" + std::to_string(number) + ")\n";
        add("content " + std::to_string(number) + " in a classic table", XRefKind::Table, numbers, pastLimit,
            fastest, none);
        add("content " + std::to_string(number) + " in a cross-reference stream", XRefKind::Stream, numbers,
            pastLimit, fastest, none);
        add("content " + std::to_string(number) + " in a hybrid file's stream", XRefKind::Hybrid, numbers,
            pastLimit, fastest, [number](SourceSpec& s) { Find(s.objects, number).rowOnly = true; });
    }

    const std::string src = dir.file("source.pdf");
    for (const Case& c : cases) {
        OnBothRoads(src, c.name, c.spec, [&](bool fastest) {
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, fastest ? c.fastest : c.reliable, "Page speaks")) return;
            ExpectInfoAndNote(out, c.numbers.info != 0, c.numbers.note != 0);
        });
    }
}

// Offsets from 2^62 up to 2^64 - 1 wherever the file gives one: classic
// entries (whose 19 or 20 digits break the table's 20-byte rows), stream rows,
// /Prev, startxref and a stream's /Length, direct and through a reference;
// for the page's content and for objects nothing refers to. Each source
// either comes out whole on a road or is refused with the road's message and
// nothing written. The "Reliable" road repairs what it cannot follow; the
// "Fastest" road refuses a damaged table or cross-reference offset, and a
// number past 2^63 - 1 in any object it reads.
TEST_F(KlemmoDriveFastestTest, OffsetsNear2To63) {
    const std::string corrupted = "error: File is corrupted\n";
    struct Case {
        std::string name;
        SourceSpec spec;
        std::string fastest;   // the refusal, or empty when written; the "Reliable" road writes each
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, XRefKind kind, std::string fastest, auto&& change) {
        Case c{std::move(name), {}, std::move(fastest)};
        c.spec.kind = kind;
        c.spec.offsetBytes = 8;
        c.spec.objects = OnePage({});
        change(c.spec);
        cases.push_back(std::move(c));
    };
    const std::string text = "BT /F1 12 Tf 20 100 Td (Page speaks) Tj ET";
    const auto stream = [](const std::string& length, const std::string& data) {
        return "<< /Length " + length + " >>\nstream\n" + data + "\nendstream";
    };
    for (const uint64_t value : {uint64_t(1) << 62, (uint64_t(1) << 63) - 256, (uint64_t(1) << 63) - 1,
                                 uint64_t(1) << 63, ~uint64_t(0)}) {
        const std::string v = std::to_string(value);
        // What the "Fastest" road says of a number it must read.
        const bool fits = value <= uint64_t(INT64_MAX);
        const std::string unreadable = fits ? "" : "error: Error reading PDF number (" + v + ")\n";
        for (const XRefKind kind : {XRefKind::Table, XRefKind::Stream}) {
            const bool table = kind == XRefKind::Table;
            const std::string where = table ? " in a classic table" : " in a stream";
            // The content's entry: the "Reliable" road finds the object where
            // it stands, the "Fastest" road refuses the damaged file.
            add("content's entry at " + v + where, kind, corrupted, [&](SourceSpec& s) { s.offsets[5] = value; });
            // Entries nothing refers to, of an object elsewhere in the file
            // and of one the file does not hold: harmless in a stream; rows
            // too long for the table leave a table the "Fastest" road
            // cannot read.
            add("unused entries at " + v + where, kind, table ? corrupted : "", [&](SourceSpec& s) {
                s.objects.push_back({6, "<< /Unused true >>"});
                s.objects.push_back({7, "<< /Gone true >>", false, false, true});
                s.offsets[6] = value;
                s.offsets[7] = value;
            });
            add("/Prev " + v + where, kind, unreadable, [&](SourceSpec& s) { s.prev = v; });
            add("startxref " + v + where, kind,
                fits ? corrupted : "error: Error reading document. Unable to read offset\n",
                [&](SourceSpec& s) { s.startxref = v; });
        }
        // A /Length past the end of the file: the data run up to "endstream".
        add("content's /Length " + v, XRefKind::Table, unreadable,
            [&](SourceSpec& s) { Find(s.objects, 5).body = stream(v, text); });
        add("content's /Length " + v + " through a reference", XRefKind::Stream, unreadable, [&](SourceSpec& s) {
            Find(s.objects, 5).body = stream("8 0 R", text);
            s.objects.push_back({8, v});
        });
        add("unused streams' /Length " + v + ", direct and through a reference", XRefKind::Table, "",
            [&](SourceSpec& s) {
                s.objects.push_back({6, stream(v, "unused data")});
                s.objects.push_back({7, stream("8 0 R", "more unused data")});
                s.objects.push_back({8, v});
            });
    }

    const std::string src = dir.file("source.pdf");
    for (const Case& c : cases)
        OnBothRoads(src, c.name, c.spec, [&](bool fastest) {
            AttachToPageOne(src, dir.file("out.pdf"), fastest, fastest ? c.fastest : "", "Page speaks");
        });
}

// ---------------------------------------------------------------------------
// What a road writes must be read whole: an object that the output carries
// (a catalog entry of any name, a value inside one, a trailer entry of the
// producer's own, a member of an object stream) and that the file lists but
// cannot give is never written as null with success reported. And a
// cross-reference subsection that lists nothing ends nothing.

// Page 1 draws its text in Helvetica (pdffonts).
bool DrawsInHelvetica(const std::string& pdf) {
    const auto fonts = klemmo::test::Run({"pdffonts", pdf});
    return fonts.exitCode == 0 && fonts.out.find("Helvetica") != std::string::npos;
}

TEST_F(KlemmoDriveFastestTest, ObjectsTheOutputCarriesAreReadOrTheSourceIsRefused) {
    const std::string corrupted = "error: File is corrupted\n";
    const std::string marker = "<< /Marker (Kept) >>";
    // Where object 40 (or, for the packed cases, its object stream 20) is
    // listed: where it stands, at the end of the file, at another object's
    // header (object 1 at offset 15) and in the middle of the catalog.
    struct Mode {
        const char* name;
        std::optional<uint64_t> offset;
    };
    const Mode modes[] = {{"where it stands", std::nullopt},
                          {"past the end", kAtTheEnd},
                          {"at another object", 15},
                          {"inside another object", 30}};
    using Path = std::function<const klemmo::test::Json&(const klemmo::test::QpdfObjects&)>;
    const auto catalog = [](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
        return o.Resolve(o.Trailer()["/Root"]);
    };
    struct Holder {
        std::string name;
        std::function<void(SourceSpec&)> make;
        Path path;             // leads to object 40's value in the output
        XRefKind kind = XRefKind::Table;
        int64_t listed = 40;   // the entry the mode moves
    };
    std::vector<Holder> holders;
    for (const char* key : {"/StructTreeRoot", "/PageLabels", "/OCProperties", "/Threads", "/OutputIntents",
                            "/PieceInfo", "/Collection", "/URI", "/AF", "/Extensions", "/Legal", "/Requirements",
                            "/SpiderInfo", "/DPartRoot", "/KlemmoPrivate"}) {
        const std::string k = key;
        holders.push_back({"catalog " + k,
                           [k](SourceSpec& s) {
                               Find(s.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R " + k + " 40 0 R >>";
                           },
                           [k, catalog](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
                               return o.Resolve(catalog(o)[k]);
                           }});
    }
    holders.push_back({"a value two references deep",
                       [](SourceSpec& s) {
                           Find(s.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /Deep 41 0 R >>";
                           s.objects.push_back({41, "<< /Inner [40 0 R] >>"});
                       },
                       [catalog](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
                           return o.Resolve(o.Resolve(o.Resolve(catalog(o)["/Deep"])["/Inner"])[0]);
                       }});
    holders.push_back({"page labels written in the catalog",
                       [](SourceSpec& s) {
                           Find(s.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 40 0 R] >> >>";
                       },
                       [catalog](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
                           return o.Resolve(o.Resolve(o.Resolve(catalog(o)["/PageLabels"])["/Nums"])[1]);
                       }});
    holders.push_back({"a trailer entry of the producer's own",
                       [](SourceSpec& s) { s.trailerEntries = " /KlemmoChecksum 40 0 R"; },
                       [](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
                           return o.Resolve(o.Trailer()["/KlemmoChecksum"]);
                       }});
    holders.push_back({"a member of an object stream",
                       [](SourceSpec& s) {
                           Find(s.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 40 0 R >>";
                           Find(s.objects, 40).packed = true;
                       },
                       [catalog](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
                           return o.Resolve(catalog(o)["/StructTreeRoot"]);
                       },
                       XRefKind::Stream, 20});

    for (const Holder& h : holders) {
        for (const Mode& m : modes) {
            SourceSpec spec;
            spec.kind = h.kind;
            spec.objects = OnePage(PageNumbers{});
            spec.objects.push_back({40, marker});
            h.make(spec);
            if (m.offset) spec.offsets[h.listed] = *m.offset;
            const std::string src = dir.file("source.pdf");
            OnBothRoads(src, h.name + ", listed " + m.name, spec, [&](bool fastest) {
                const std::string out = dir.file("out.pdf");
                // The "Reliable" road finds the object where it stands.
                if (!AttachToPageOne(src, out, fastest, fastest && m.offset ? corrupted : "", "Page speaks")) return;
                EXPECT_TRUE(DrawsInHelvetica(out));
                const klemmo::test::QpdfObjects objects(out);
                ASSERT_TRUE(objects.ok()) << objects.error();
                EXPECT_EQ(klemmo::test::QpdfText(h.path(objects)["/Marker"]), "Kept");
            });
        }
    }
}

// A subsection that lists nothing ("50 0"), first, in the middle, last or
// just before the subsection of the same number, in a classic table, a
// cross-reference stream's /Index and a hybrid file's stream: the
// subsections after it still list page 1's content (object 205) and font.
TEST_F(KlemmoDriveFastestTest, EmptyCrossReferenceSubsectionsListNothingAndEndNothing) {
    struct Case {
        std::string name;
        std::vector<int64_t> empty;
    };
    const Case cases[] = {
        {"first", {0}}, {"in the middle", {50}}, {"just before the same number", {205}},
        {"last", {300}}, {"everywhere", {0, 4, 50, 205, 300}},
    };
    for (const XRefKind kind : {XRefKind::Table, XRefKind::Stream, XRefKind::Hybrid}) {
        for (const Case& c : cases) {
            SourceSpec spec;
            spec.kind = kind;
            spec.objects = OnePage(PageNumbers{3, 4, 205, 0, 0});
            // In the hybrid file the content is listed by the stream only.
            if (kind == XRefKind::Hybrid) Find(spec.objects, 205).rowOnly = true;
            spec.emptySubsections = c.empty;
            const std::string src = dir.file("source.pdf");
            const std::string pdf = BuildSource(spec);
            klemmo::test::WriteFile(src, pdf);
            const std::string name = std::string(kind == XRefKind::Table    ? "table"
                                                 : kind == XRefKind::Stream ? "stream"
                                                                            : "hybrid") +
                                     ", empty subsection " + c.name;
            // The builder wrote each empty subsection (in a hybrid file in
            // both the table and the stream).
            for (const int64_t first : c.empty) {
                const std::string n = std::to_string(first);
                if (kind != XRefKind::Stream) {
                    EXPECT_NE(pdf.find("\n" + n + " 0\n"), std::string::npos) << name;
                }
                if (kind != XRefKind::Table) {
                    const size_t index = pdf.find("/Index [");
                    ASSERT_NE(index, std::string::npos) << name;
                    const std::string pairs = " " + pdf.substr(index + 8, pdf.find(']', index) - index - 8);
                    EXPECT_NE(pairs.find(" " + n + " 0 "), std::string::npos) << name << pairs;
                }
            }
            EXPECT_LT(pdf.size(), 2048u) << name;
            // A valid source: poppler reads page 1's text from it (qpdf
            // checks the classic tables; it takes an empty /Index run for
            // damage and rebuilds the table).
            EXPECT_NE(klemmo::test::Run({"pdftotext", src, "-"}).out.find("Page speaks"), std::string::npos) << name;
            if (kind == XRefKind::Table) {
                const auto check = klemmo::test::QpdfCheck(src);
                EXPECT_EQ(check.exitCode, 0) << name << "\n" << check.out << check.err;
            }
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (AttachToPageOne(src, out, fastest, "", "Page speaks")) {
                    EXPECT_TRUE(DrawsInHelvetica(out));
                }
            }
        }
    }
}

// An object stream numbered past 8,388,607 holds members numbered within the
// limit: each road reads them and writes them as the source holds them (the
// page, its contents, its font, /Info and its Text annotation), under numbers
// within the limit and without the stream's own number; where a road cannot,
// it refuses with the limit message and writes nothing. A reference to an
// object that is itself numbered past the limit is still refused.
TEST_F(KlemmoDriveFastestTest, ObjectStreamsNumberedPastTheLimit) {
    const std::string pastLimit =
        "message: The source PDF file cannot be opened: it uses an object numbered above 8,388,607, the highest "
        "object number a PDF file may hold.\n";
    const std::string corrupted = "error: File is corrupted\n";
    // Page 3, font 4, content 5, /Info 6, Text annotation 7; the page's
    // /Contents is array 8, which names the content stream.
    const PageNumbers numbers{3, 4, 5, 6, 7};
    const auto contentsArray = [](SourceSpec& s) {
        std::string& page = Find(s.objects, 3).body;
        page.replace(page.find("/Contents 5 0 R"), 15, "/Contents 8 0 R");
        s.objects.push_back({8, "[5 0 R]"});
    };
    struct Case {
        std::string name;
        SourceSpec spec;
        std::string reliable, fastest;   // the refusal, or empty when written
        bool check = true;               // a source qpdf --check finds clean
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, XRefKind kind, int64_t stream, std::vector<int64_t> packed, auto&& change,
                   std::string reliable = "", std::string fastest = "", bool check = true) {
        Case c{std::move(name), {}, std::move(reliable), std::move(fastest), check};
        c.spec.kind = kind;
        c.spec.objects = OnePage(numbers);
        c.spec.info = numbers.info;
        c.spec.objectStream = stream;
        contentsArray(c.spec);
        for (const int64_t number : packed) Find(c.spec.objects, number).packed = true;
        change(c.spec);
        cases.push_back(std::move(c));
    };
    const auto none = [](SourceSpec&) {};
    const std::pair<const char*, int64_t> roles[] = {
        {"the page", 3}, {"the page's /Contents", 8}, {"the font", 4}, {"/Info", 6}, {"the Text annotation", 7},
    };
    const std::vector<int64_t> all{3, 4, 6, 7, 8};
    for (const auto& [role, number] : roles)
        add(role + std::string(" in object stream 9000000"), XRefKind::Stream, 9000000, {number}, none);
    for (const int64_t stream : {int64_t(8388607), int64_t(8388608), int64_t(9000000)}) {
        const std::string in = "everything in object stream " + std::to_string(stream);
        add(in, XRefKind::Stream, stream, all, none);
        add(in + " of a hybrid file, its row in the stream", XRefKind::Hybrid, stream, all,
            [](SourceSpec& s) { s.objectStreamRowOnly = true; });
        // Past the limit, the classic table's row makes the table unusable:
        // the repair scan finds the stream and the rows of its members.
        add(in + " of a hybrid file, its row in the table", XRefKind::Hybrid, stream, all, none);
    }
    // A classic table alone lists none of the members: the repair scan
    // finds them in the object stream it comes across.
    add("everything in object stream 9000000 that only the repair scan finds", XRefKind::Table, 9000000, all, none,
        "", corrupted, false);
    // An object stream numbered from 2^31 on: no entry can hold its number.
    add("everything in object stream 3000000000", XRefKind::Stream, 3000000000, all, none, pastLimit, corrupted,
        false);
    // Only the font, or only the Text annotation, in an object stream
    // numbered 2^31: never written as null with success reported.
    for (const auto& [role, number] : {std::pair<const char*, int64_t>{"the font", 4}, {"the Text annotation", 7}})
        add(role + std::string(" in object stream 2147483648"), XRefKind::Stream, 2147483648, {number}, none,
            pastLimit, corrupted, false);
    // An object stream within the limit that /Extends the one past it.
    add("an object stream that extends object stream 9000000", XRefKind::Stream, 9000000, all, [](SourceSpec& s) {
        s.objects.push_back(
            {19, "<< /Type /ObjStm /N 0 /First 0 /Extends 9000000 0 R /Length 0 >>\nstream\n\nendstream"});
    });
    // The page refers to the object stream itself: an object numbered past
    // the limit that the "Reliable" road cannot write under its number.
    add("a reference to object stream 9000000 itself", XRefKind::Stream, 9000000, all,
        [](SourceSpec& s) {
            std::string& page = Find(s.objects, 3).body;
            page.insert(page.rfind(">>"), "/Private 9000000 0 R ");
        },
        pastLimit);

    for (const Case& c : cases) {
        const std::string src = dir.file("source.pdf");
        const std::string pdf = BuildSource(c.spec);
        klemmo::test::WriteFile(src, pdf);
        EXPECT_LT(pdf.size(), 2048u) << c.name;
        if (c.check) {
            EXPECT_EQ(klemmo::test::QpdfCheck(src).exitCode, 0) << c.name;
        }
        for (const bool fastest : {false, true}) {
            SCOPED_TRACE(c.name + (fastest ? ", fastest" : ", reliable"));
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, fastest ? c.fastest : c.reliable, "Page speaks")) continue;
            EXPECT_TRUE(DrawsInHelvetica(out));
            ExpectInfoAndNote(out, true, true);
            // Nothing numbered past the limit is written.
            const auto json = klemmo::test::QpdfJson(out);
            for (const char* number : {"\"obj:8388608 ", "\"obj:9000000 ", "8388608 0 R", "9000000 0 R"})
                EXPECT_EQ(json.out.find(number), std::string::npos) << number;
        }
    }
}

// ---------------------------------------------------------------------------
// Two-page sources: rows that place an object nowhere, article beads, and
// sections that a pointer reaches through white space.

// OnePage with a second page (8) that draws "Page two speaks" from content
// stream 9 in the same font.
std::vector<SourceObject> TwoPages() {
    std::vector<SourceObject> objects = OnePage(PageNumbers{});
    Find(objects, 2).body = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    const std::string text = "BT /F1 12 Tf 20 100 Td (Page two speaks) Tj ET";
    objects.push_back({8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R "
                          ">> >> /Contents 9 0 R >>"});
    objects.push_back(
        {9, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"});
    return objects;
}

// The offset at which the section that "startxref" (the last one) or
// /Prev P names really starts: its "xref" or the stream's "N 0 obj".
uint64_t SectionOffset(const std::string& pdf, int64_t streamNumber, size_t from = 0) {
    const size_t table = pdf.find("\nxref", from);
    const size_t stream = pdf.find("\n" + std::to_string(streamNumber) + " 0 obj", from);
    return std::min(table, stream) + 1;
}

// Base with an incremental update appended: the objects given, anew, and a
// classic section or cross-reference stream 22 that lists them and lists
// the numbers in freed as free (generation 1); in a stream update, the
// objects marked packed are held by object stream 23. Its trailer holds
// /Size (the base's, at least one past every number it lists and 23),
// /Root 1 0 R, more (e.g. /Info) and /Prev prev. Gap is written in front of
// the section, and "startxref" names the section's offset less back.
std::string AppendUpdate(const std::string& base, XRefKind kind, const std::vector<SourceObject>& objects,
                         const std::string& more, uint64_t prev, const std::string& gap, uint64_t back,
                         const std::vector<int64_t>& freed = {}) {
    std::string pdf = base;
    std::map<int64_t, uint64_t> at;
    PackedObjects packed;
    for (const SourceObject& o : objects) {
        if (o.packed && kind != XRefKind::Table) {
            packed.Add(o);
            continue;
        }
        at[o.number] = pdf.size();
        pdf += std::to_string(o.number) + " 0 obj\n" + o.body + "\nendobj\n";
    }
    if (!packed.index.empty()) {
        at[23] = pdf.size();
        pdf += packed.Stream(23);
    }
    pdf += gap;
    const uint64_t section = pdf.size();
    const size_t baseSize = base.rfind("/Size ") + 6;
    int64_t size = std::max<int64_t>(23, std::stoll(base.substr(baseSize, base.find(' ', baseSize) - baseSize)));
    for (const auto& [number, offset] : at) size = std::max(size, number + 1);
    for (const auto& [number, place] : packed.index) size = std::max(size, number + 1);
    for (const int64_t number : freed) size = std::max(size, number + 1);
    const std::string trailer =
        "/Size " + std::to_string(size) + " /Root 1 0 R" + more + " /Prev " + std::to_string(prev);
    if (kind == XRefKind::Table) {
        std::map<int64_t, std::string> rows;
        for (const auto& [number, offset] : at) {
            char row[32];
            std::snprintf(row, sizeof row, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
            rows[number] = row;
        }
        for (const int64_t number : freed) rows[number] = "0000000000 00001 f \n";
        pdf += "xref\n";
        for (const auto& [number, row] : rows) pdf += std::to_string(number) + " 1\n" + row;
        pdf += "trailer\n<< " + trailer + " >>\n";
    } else {
        at[22] = section;
        auto row = [](int type, uint64_t field2, int field3) {
            std::string r(1, char(type));
            for (int shift = 24; shift >= 0; shift -= 8) r += char((field2 >> shift) & 0xFF);
            return r + char(field3 >> 8) + char(field3 & 0xFF);
        };
        std::map<int64_t, std::string> rows;
        for (const auto& [number, offset] : at) rows[number] = row(1, offset, 0);
        for (const auto& [number, place] : packed.index) rows[number] = row(2, 23, place);
        for (const int64_t number : freed) rows[number] = row(0, 0, 1);
        std::string index, data;
        for (const auto& [number, r] : rows) {
            index += std::to_string(number) + " 1 ";
            data += r;
        }
        pdf += "22 0 obj\n<< /Type /XRef " + trailer + " /Index [" + index + "] /W [1 4 2] /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    return pdf + "startxref\n" + std::to_string(section - back) + "\n%%EOF\n";
}

// What a written two-page source holds: both pages with their text, page 1
// in Helvetica, and each of the marked objects (<< /Marker (Kept) >>) that
// the source holds under a key.
struct TwoPageExtras {
    bool structure = false;   // /StructTreeRoot 30, its element 31 (/S /P)
    bool privateEntry = false;   // the catalog's /KlemmoPrivate 40
    bool trailerEntry = false;   // the trailer's /KlemmoChecksum 41
};

void ExpectTwoPagesWhole(const std::string& out, const TwoPageExtras& extras) {
    EXPECT_EQ(klemmo::test::PdfInfoPages(out), 2);
    const auto text = klemmo::test::Run({"pdftotext", out, "-"}).out;
    EXPECT_NE(text.find("Page speaks"), std::string::npos) << text;
    EXPECT_NE(text.find("Page two speaks"), std::string::npos) << text;
    EXPECT_TRUE(DrawsInHelvetica(out));
    const klemmo::test::QpdfObjects o(out);
    ASSERT_TRUE(o.ok()) << o.error();
    const klemmo::test::Json& catalog = o.Resolve(o.Trailer()["/Root"]);
    if (extras.structure) {
        const auto& element = o.Resolve(o.Resolve(o.Resolve(catalog["/StructTreeRoot"])["/K"])[0]);
        EXPECT_EQ(element["/S"].text, "/P");
    }
    if (extras.privateEntry) {
        EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(catalog["/KlemmoPrivate"])["/Marker"]), "Kept");
    }
    if (extras.trailerEntry) {
        EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(o.Trailer()["/KlemmoChecksum"])["/Marker"]), "Kept");
    }
}

// TwoPages with every extra that TwoPageExtras can check (structure 30 and
// 31, the catalog's private 40, the trailer's own 41) and object 50, which
// nothing names.
SourceSpec TwoPagesWithExtras() {
    SourceSpec spec;
    spec.objects = TwoPages();
    Find(spec.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 30 0 R /KlemmoPrivate 40 0 R >>";
    spec.objects.push_back({30, "<< /Type /StructTreeRoot /K [31 0 R] >>"});
    spec.objects.push_back({31, "<< /Type /StructElem /S /P /P 30 0 R /Pg 3 0 R >>"});
    spec.objects.push_back({40, "<< /Marker (Kept) >>"});
    spec.objects.push_back({41, "<< /Marker (Kept) >>"});
    spec.trailerEntries = " /KlemmoChecksum 41 0 R";
    spec.objects.push_back({50, "<< /Unused true >>"});
    return spec;
}
const TwoPageExtras kAllExtras{true, true, true};

// A classic row that places its object nowhere a reader can reach (a
// negative offset or generation, a type letter other than "n" and "f"): the
// "Reliable" road repairs the table and writes everything; the "Fastest" road
// refuses the source rather than write the object as null. A row that points
// at the end of the line in front of its object is valid and read on both.
TEST_F(KlemmoDriveFastestTest, TableRowsThatPlaceAnObjectNowhere) {
    const std::string corrupted = "error: File is corrupted\n";
    const std::pair<const char*, std::string> forms[] = {
        {"offset -1", "-000000001 00000 n \n"},
        {"offset -0", "-000000000 00000 n \n"},
        {"generation -1", "OFFSET -0001 n \n"},
        {"type letter x", "OFFSET 00000 x \n"},
    };
    struct Target {
        const char* name;
        int64_t number;
        bool needed = true;   // something written names it
    };
    const Target targets[] = {{"page 1's content", 5},
                              {"the font", 4},
                              {"a structure element", 31},
                              {"a private catalog entry", 40},
                              {"a trailer entry of the producer's own", 41},
                              {"an object nothing names", 50, false}};
    for (const Target& t : targets) {
        for (const auto& [form, row] : forms) {
            SourceSpec spec = TwoPagesWithExtras();
            spec.rows[t.number] = row;
            const std::string src = dir.file("source.pdf");
            OnBothRoads(src, std::string(t.name) + ", row " + form, spec, [&](bool fastest) {
                const std::string out = dir.file("out.pdf");
                if (AttachToPageOne(src, out, fastest, fastest && t.needed ? corrupted : "", "Page speaks"))
                    ExpectTwoPagesWhole(out, kAllExtras);
            });
        }
    }
    // Valid: an offset at the end of the line in front of the object.
    for (const Target& t : targets) {
        SourceSpec spec = TwoPagesWithExtras();
        const std::string first = BuildSource(spec);
        const size_t header = first.find("\n" + std::to_string(t.number) + " 0 obj\n") + 1;
        spec.offsets[t.number] = header - 1;
        const std::string src = dir.file("source.pdf");
        OnBothRoads(src, std::string(t.name) + ", listed at the line end before it", spec, [&](bool fastest) {
            const std::string out = dir.file("out.pdf");
            if (AttachToPageOne(src, out, fastest, "", "Page speaks")) ExpectTwoPagesWhole(out, kAllExtras);
        });
        ASSERT_EQ(klemmo::test::QpdfCheck(src).exitCode, 0) << t.name;
    }
}

// Classic rows padded as some writers pad them, each row still 20 bytes: a
// space or a '+' in place of the offset's first zero, two spaces before a
// four-digit generation, the offset right-aligned with spaces. Other
// readers read them as the offset they hold; so does each road, for the row
// of an object the output needs and of one nothing names, first in its
// subsection or in the middle of one, and for a table padded throughout.
TEST_F(KlemmoDriveFastestTest, TableRowsPaddedWithSpacesOrAPlus) {
    const std::pair<const char*, std::string> forms[] = {
        {"a space for the offset's first zero", " NINE 00000 n \n"},
        {"a '+' before the offset", "+NINE 00000 n \n"},
        {"two spaces before a four-digit generation", "OFFSET  0000 n \n"},
        {"the offset right-aligned with spaces", "SPACED 00000 n \n"},
    };
    const std::pair<const char*, int64_t> targets[] = {
        {"page 1's content", 5}, {"the font", 4}, {"an object nothing names", 50}};
    struct Source {
        std::string name;
        SourceSpec spec;
    };
    std::vector<Source> sources;
    for (const bool middle : {false, true}) {
        // One subsection up to 51: each target has rows before and after it.
        auto layout = [middle](SourceSpec spec) {
            spec.oneSubsection = middle;
            if (middle) spec.size = 52;
            return spec;
        };
        const std::string where = middle ? ", in the middle of a subsection" : ", first in its subsection";
        for (const auto& [target, number] : targets) {
            for (const auto& [form, row] : forms) {
                SourceSpec spec = TwoPagesWithExtras();
                spec.rows[number] = row;
                sources.push_back({std::string(target) + ", " + form + where, layout(spec)});
            }
        }
        SourceSpec spec = TwoPagesWithExtras();
        spec.spacedOffsets = true;
        sources.push_back({"every offset right-aligned with spaces" + where, layout(spec)});
    }
    const std::string src = dir.file("source.pdf");
    for (const Source& s : sources) {
        OnBothRoads(src, s.name, s.spec, [&](bool fastest) {
            if (!fastest) {
                // Poppler reads the source whole.
                const auto text = klemmo::test::Run({"pdftotext", src, "-"}).out;
                EXPECT_NE(text.find("Page two speaks"), std::string::npos) << text;
            }
            const std::string out = dir.file("out.pdf");
            if (AttachToPageOne(src, out, fastest, "", "Page speaks")) ExpectTwoPagesWhole(out, kAllExtras);
        });
    }
}

// Article threads: each page's /B lists its beads, in their reading order,
// and the beads are the ones the catalog's /Threads leads to. Both roads
// write /B as the source holds it, whatever the cross-reference data and
// wherever the objects stand.
TEST_F(KlemmoDriveFastestTest, PagesKeepTheirArticleBeads) {
    struct Layout {
        const char* name;
        std::vector<std::vector<int64_t>> beads;   // per page, in /B order
    };
    const Layout layouts[] = {{"a bead on each page", {{40}, {42}}}, {"two beads on page 1", {{40, 43}, {42}}}};
    enum class Where { Table, Stream, ObjectStreams, Update };
    const std::pair<Where, const char*> places[] = {{Where::Table, "a table"},
                                                    {Where::Stream, "a stream"},
                                                    {Where::ObjectStreams, "object streams"},
                                                    {Where::Update, "an update"}};
    const int64_t pageNumbers[] = {3, 8};
    for (const Layout& l : layouts) {
        for (const auto& [where, placeName] : places) {
            // The thread's beads in reading order: page 1's, then page 2's.
            std::vector<int64_t> chain;
            for (const auto& page : l.beads) chain.insert(chain.end(), page.begin(), page.end());
            SourceSpec spec;
            spec.kind = where == Where::Stream || where == Where::ObjectStreams ? XRefKind::Stream : XRefKind::Table;
            spec.objects = TwoPages();
            Find(spec.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /Threads [41 0 R] >>";
            spec.objects.push_back({41, "<< /Type /Thread /F 40 0 R /I << /Title (The article) >> >>"});
            auto ref = [](int64_t number) { return std::to_string(number) + " 0 R"; };
            std::vector<std::string> pageB(2);
            for (size_t p = 0; p < 2; ++p) {
                for (const int64_t bead : l.beads[p]) {
                    const size_t k = size_t(std::find(chain.begin(), chain.end(), bead) - chain.begin());
                    const int64_t next = chain[(k + 1) % chain.size()], before = chain[(k + chain.size() - 1) % chain.size()];
                    spec.objects.push_back({bead, "<< /Type /Bead /T 41 0 R /N " + ref(next) + " /V " + ref(before) +
                                                      " /P " + ref(pageNumbers[p]) + " /R [10 10 150 90] >>"});
                    pageB[p] += (pageB[p].empty() ? "" : " ") + ref(bead);
                }
                std::string& page = Find(spec.objects, pageNumbers[p]).body;
                page.insert(page.rfind(">>"), "/B [" + pageB[p] + "] ");
            }
            if (where == Where::ObjectStreams)
                for (SourceObject& o : spec.objects)
                    if (o.number != 5 && o.number != 9) o.packed = true;   // streams stay out
            std::string pdf = BuildSource(spec);
            if (where == Where::Update) {
                // The update holds page 1 anew (with its /B) and the first bead.
                pdf = AppendUpdate(pdf, XRefKind::Table, {Find(spec.objects, 3), Find(spec.objects, 40)}, "",
                                   SectionOffset(pdf, 21), "", 0);
            }
            const std::string name = std::string(l.name) + ", in " + placeName;
            const std::string src = dir.file("source.pdf");
            klemmo::test::WriteFile(src, pdf);
            EXPECT_LT(pdf.size(), 2048u) << name;
            const auto check = klemmo::test::QpdfCheck(src);
            ASSERT_EQ(check.exitCode, 0) << name << "\n" << check.out << check.err;
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
                ExpectTwoPagesWhole(out, {});
                const klemmo::test::QpdfObjects o(out);
                ASSERT_TRUE(o.ok()) << o.error();
                // The beads the thread leads to, in its order.
                std::vector<std::string> threadBeads;
                const auto& thread = o.Resolve(o.Resolve(o.Resolve(o.Trailer()["/Root"])["/Threads"])[0]);
                for (std::string at = thread["/F"].text; !at.empty() && threadBeads.size() <= chain.size();
                     at = o.Object(at)["/N"].text) {
                    if (!threadBeads.empty() && at == threadBeads.front()) break;
                    threadBeads.push_back(at);
                }
                ASSERT_EQ(threadBeads.size(), chain.size());
                size_t k = 0;
                for (int p = 1; p <= 2; ++p) {
                    const auto& b = o.Resolve(o.Object(o.PageRef(p))["/B"]);
                    ASSERT_EQ(b.size(), l.beads[size_t(p - 1)].size()) << "page " << p;
                    for (const auto& bead : b.items) {
                        EXPECT_EQ(bead.text, threadBeads[k++]);   // the thread's own bead, in its place
                        EXPECT_EQ(o.Object(bead.text)["/P"].text, o.PageRef(p));
                    }
                }
            }
        }
    }
}

// A "startxref" or /Prev that names the white space (the end of the line,
// padding) or a comment in front of its section, before a classic table or
// a cross-reference stream: the section is read from where it starts, on
// both roads.
TEST_F(KlemmoDriveFastestTest, SectionsReachedThroughWhiteSpaceAndComments) {
    const std::string padding = std::string(23, ' ') + "\r\n";   // 25 bytes
    const std::string comment = "% padding in front of the section\r\n";
    struct Gap {
        const char* name;
        std::string text;
        uint64_t back;
    };
    const Gap gaps[] = {{"1 byte", padding, 1},
                        {"2 bytes", padding, 2},
                        {"25 bytes", padding, 25},
                        {"a comment", comment, comment.size()},
                        {"white space and a comment", padding + comment, padding.size() + comment.size()}};
    for (const XRefKind kind : {XRefKind::Table, XRefKind::Stream}) {
        for (const bool viaPrev : {false, true}) {
            for (const Gap& g : gaps) {
                SourceSpec spec;
                spec.kind = kind;
                spec.objects = TwoPages();
                if (viaPrev) spec.beforeXRef = g.text;
                const std::string base = BuildSource(spec);
                const uint64_t older = SectionOffset(base, 21);
                // The update adds /Info 6.
                const std::string pdf = AppendUpdate(base, kind, {{6, "<< /Title (The title) >>"}}, " /Info 6 0 R",
                                                     viaPrev ? older - g.back : older, viaPrev ? "" : g.text,
                                                     viaPrev ? 0 : g.back);
                const std::string name = std::string(viaPrev ? "/Prev" : "startxref") + " " + g.name +
                                         " before a " + (kind == XRefKind::Table ? "table" : "stream");
                const std::string src = dir.file("source.pdf");
                klemmo::test::WriteFile(src, pdf);
                EXPECT_LT(pdf.size(), 2048u) << name;
                // Other readers read the source whole.
                EXPECT_NE(klemmo::test::Run({"pdftotext", src, "-"}).out.find("Page two speaks"), std::string::npos)
                    << name;
                EXPECT_NE(klemmo::test::PdfInfo(src).out.find("The title"), std::string::npos) << name;
                for (const bool fastest : {false, true}) {
                    SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                    const std::string out = dir.file("out.pdf");
                    if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
                    ExpectTwoPagesWhole(out, {});
                    ExpectInfoAndNote(out, true, false);
                }
            }
        }
    }
}

// Comments count as white space between the tokens of an object header
// ("4 0 %note", a line end, "obj"), whatever the line end and however many
// comments. Whichever object of a two-page source has such a header (the
// catalog, the page tree, page 1, its content or font, /Info, an object only
// a private catalog entry names), both roads write the source whole.
TEST_F(KlemmoDriveFastestTest, CommentsInsideObjectHeaders) {
    const struct {
        const char* name;
        const char* header;
    } forms[] = {
        {"comment, LF", " 0 %c\nobj\n"},
        {"comment, CR", " 0 %c\robj\n"},
        {"comment, CR LF", " 0 %c\r\nobj\n"},
        {"comment touching the generation", " 0%c\nobj\n"},
        {"two comments", " 0 %a\n%b\nobj\n"},
        {"comments in both gaps", " %a\n0 %b\r\nobj\n"},
    };
    const struct {
        const char* name;
        int64_t number;
    } roles[] = {{"catalog", 1}, {"page tree", 2}, {"page 1", 3}, {"page 1's content", 5},
                 {"page 1's font", 4}, {"/Info", 6}, {"private catalog entry", 40}};
    const auto catalog = [](const klemmo::test::QpdfObjects& o) -> const klemmo::test::Json& {
        return o.Resolve(o.Trailer()["/Root"]);
    };
    const std::string src = dir.file("source.pdf");
    for (const auto& form : forms) {
        for (const auto& role : roles) {
            SourceSpec spec;
            spec.objects = OnePage(PageNumbers{3, 4, 5, 6, 0});
            spec.info = 6;
            Find(spec.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /KlemmoPrivate 40 0 R >>";
            Find(spec.objects, 2).body = "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>";
            spec.objects.push_back({7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>"});
            spec.objects.push_back({40, "<< /Marker (Kept) >>"});
            Find(spec.objects, role.number).header = form.header;
            const std::string name = std::string(role.name) + ", " + form.name;
            OnBothRoads(src, name, spec, [&](bool fastest) {
                if (!fastest) {
                    const auto check = klemmo::test::QpdfCheck(src);
                    ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
                }
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) return;
                EXPECT_EQ(klemmo::test::PdfInfoPages(out), 2);
                EXPECT_TRUE(DrawsInHelvetica(out));
                ExpectInfoAndNote(out, true, false);
                const klemmo::test::QpdfObjects objects(out);
                ASSERT_TRUE(objects.ok()) << objects.error();
                EXPECT_EQ(klemmo::test::QpdfText(objects.Resolve(catalog(objects)["/KlemmoPrivate"])["/Marker"]),
                          "Kept");
            });
        }
    }
}

// The catalog's structure tree, page labels and a private entry, packed in
// an object stream (20) that only the cross-reference stream of a hybrid
// file lists, and /XRefStm naming white space and comments in front of that
// stream, whatever they hold: both roads write everything.
TEST_F(KlemmoDriveFastestTest, XRefStmNamesCommentsInFrontOfItsStream) {
    const struct {
        const char* name;
        std::string gap;
    } gaps[] = {
        {"nothing", ""},
        {"a short comment", "%c\n"},
        {"a comment line", "% a comment line in front of the xref stream\n"},
        {"a comment holding xref", "%xref\n"},
        {"a comment holding the stream's header", "%21 0 obj\n"},
        {"white space and two comments", " \r\n%a\r%21 0 obj\r\n\n"},
        {"a comment of 600 bytes", "%" + std::string(599, 'x') + "\n"},
    };
    for (const auto& g : gaps) {
        SourceSpec spec;
        spec.kind = XRefKind::Hybrid;
        spec.objects = TwoPages();
        Find(spec.objects, 1).body =
            "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 30 0 R /PageLabels 32 0 R /KlemmoPrivate 40 0 R >>";
        spec.objects.push_back({30, "<< /Type /StructTreeRoot /K [31 0 R] >>", true});
        spec.objects.push_back({31, "<< /Type /StructElem /S /P /P 30 0 R /Pg 3 0 R >>", true});
        spec.objects.push_back({32, "<< /Nums [0 << /S /r >>] >>", true});
        spec.objects.push_back({40, "<< /Marker (Kept) >>", true});
        spec.objectStreamRowOnly = true;
        spec.beforeXRefStream = g.gap;
        const std::string src = dir.file("source.pdf");
        OnBothRoads(src, std::string("/XRefStm naming ") + g.name, spec, [&](bool fastest) {
            if (!fastest) {
                const auto check = klemmo::test::QpdfCheck(src);
                ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
            }
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) return;
            ExpectTwoPagesWhole(out, {true, true, false});
            const klemmo::test::QpdfObjects o(out);
            ASSERT_TRUE(o.ok()) << o.error();
            const auto& labels = o.Resolve(o.Resolve(o.Trailer()["/Root"])["/PageLabels"]);
            ASSERT_EQ(labels["/Nums"].size(), 2u);
            EXPECT_EQ(o.Resolve(labels["/Nums"][1])["/S"].text, "/r");
        });
    }
}

// A stream's /Length that runs past its data into the keywords that close
// it ("endstr", "endstream", "endobj", the first bytes of the next object's
// header): the data end where "endstream" starts, on both roads, for page
// 1's content and for an attachment the source already holds. A right
// /Length, or one short by the line end, keeps every byte.
TEST_F(KlemmoDriveFastestTest, StreamLengthsThatRunIntoEndstream) {
    const std::string earlier = std::string("An attachment the source held before:\r\nline two\n\tline three, ") +
                                std::string("\0\x01\xfe\xff", 4) + " and the end of it with no line end after it.";
    struct Case {
        std::string name;
        int64_t number;   // whose /Length is changed
        int delta;        // added to it
    };
    std::vector<Case> cases;
    for (const auto& [target, number] : {std::pair<const char*, int64_t>{"page 1's content", 5},
                                         std::pair<const char*, int64_t>{"the earlier attachment", 12}}) {
        cases.push_back({std::string(target) + ", right /Length", number, 0});
        cases.push_back({std::string(target) + ", /Length short by the line end", number, -1});
        for (int over = 2; over <= 19; ++over)
            cases.push_back({std::string(target) + ", /Length " + std::to_string(over) + " too large", number, over});
    }
    const std::string src = dir.file("source.pdf");
    for (const Case& c : cases) {
        SourceSpec spec;
        spec.objects = TwoPages();
        Find(spec.objects, 1).body =
            "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(old.txt) 11 0 R] >> >> >>";
        // The earlier attachment stands between page 1's objects and page 2's.
        spec.objects.insert(spec.objects.begin() + 5,
                            {{11, "<< /Type /Filespec /F (old.txt) /UF (old.txt) /EF << /F 12 0 R >> >>"},
                             {12, "<< /Type /EmbeddedFile /Length " + std::to_string(earlier.size()) + " >>\nstream\n" +
                                      earlier + "\nendstream"}});
        std::string& body = Find(spec.objects, c.number).body;
        const size_t at = body.find("/Length ") + 8, end = body.find(' ', at);
        body.replace(at, end - at, std::to_string(std::stoll(body.substr(at, end - at)) + c.delta));
        OnBothRoads(src, c.name, spec, [&](bool fastest) {
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "Page speaks", {"old.txt"})) return;
            ExpectTwoPagesWhole(out, {});
            const std::string saved = dir.file("old.txt");
            std::filesystem::remove(saved);
            const auto save = klemmo::test::PdfDetachSave(out, 1, saved);
            ASSERT_EQ(save.exitCode, 0) << save.err;
            EXPECT_EQ(klemmo::test::ReadFile(saved), earlier);
            // Page 1's content as decoded holds nothing of the keywords.
            const klemmo::test::QpdfObjects o(out);
            ASSERT_TRUE(o.ok()) << o.error();
            const klemmo::test::Json& contents = o.Object(o.PageRef(1))["/Contents"];
            std::vector<std::string> refs{contents.text};
            if (contents.IsArray()) {
                refs.clear();
                for (const auto& item : contents.items) refs.push_back(item.text);
            }
            std::string content;
            for (const std::string& ref : refs) {
                bool stored = false;
                content += o.StreamData(ref, stored);
            }
            EXPECT_NE(content.find("(Page speaks)"), std::string::npos) << content;
            EXPECT_EQ(content.find("endst"), std::string::npos) << content;
            EXPECT_EQ(content.find("endobj"), std::string::npos) << content;
            // Its text ends with the page's own last operator, whatever white space follows.
            EXPECT_EQ(content.substr(0, content.find_last_not_of(" \r\n") + 1).ends_with("ET"), true) << content;
        });
    }
}

// The header of the cross-reference stream that "startxref" names holds
// comments of any length between its tokens: the trailer is read whole
// (/Info, an entry of the producer's own), also in an RC4-encrypted source
// opened with the empty user password.
TEST_F(KlemmoDriveFastestTest, CrossReferenceStreamHeadersWithLongComments) {
    const struct {
        const char* name;
        std::string header;
    } headers[] = {
        {"1,022 bytes", " 0 %" + std::string(1021, 'x') + "\nobj\n"},
        {"1,023 bytes", " 0 %" + std::string(1022, 'x') + "\nobj\n"},
        {"1,024 bytes", " 0 %" + std::string(1023, 'x') + "\nobj\n"},
        {"1,025 bytes", " 0 %" + std::string(1024, 'x') + "\nobj\n"},
        {"1,083 bytes over two lines", " 0 %" + std::string(600, 'x') + "\r\n%" + std::string(480, 'x') + "\robj\n"},
        {"100,000 bytes", " 0 %" + std::string(99999, 'x') + "\nobj\n"},
    };
    const auto twoPages = [] {
        SourceSpec spec;
        spec.kind = XRefKind::Stream;
        spec.objects = TwoPages();
        spec.objects.push_back({6, "<< /Title (The title) >>"});
        spec.info = 6;
        spec.objects.push_back({41, "<< /Marker (Kept) >>"});
        spec.trailerEntries = " /KlemmoChecksum 41 0 R";
        return spec;
    };
    const std::string src = dir.file("source.pdf");
    for (const auto& h : headers) {
        SourceSpec spec = twoPages();
        spec.xrefStreamHeader = h.header;
        const std::string pdf = BuildSource(spec);
        klemmo::test::WriteFile(src, pdf);
        // Under 2 KB but for the comment itself.
        EXPECT_LT(pdf.size() - h.header.size(), 2048u) << h.name;
        const auto check = klemmo::test::QpdfCheck(src);
        ASSERT_EQ(check.exitCode, 0) << h.name << "\n" << check.out << check.err;
        for (const bool fastest : {false, true}) {
            SCOPED_TRACE(std::string(h.name) + (fastest ? ", fastest" : ", reliable"));
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
            ExpectTwoPagesWhole(out, {false, false, true});
            ExpectInfoAndNote(out, true, false);
        }
    }

    // RC4 (128 bits) with the empty user password, written by qpdf with a
    // cross-reference stream, whose header then gets a comment of 1,500 bytes.
    SourceSpec spec = twoPages();
    spec.kind = XRefKind::Table;
    const std::string plain = dir.file("plain.pdf");
    klemmo::test::WriteFile(plain, BuildSource(spec));
    const std::string encrypted = dir.file("encrypted.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(plain, encrypted,
                                       {"--object-streams=generate", "--allow-weak-crypto", "--encrypt", "", "owner",
                                        "128", "--use-aes=n", "--"}));
    std::string pdf = klemmo::test::ReadFile(encrypted);
    const size_t tail = pdf.rfind("startxref\n");
    ASSERT_NE(tail, std::string::npos);
    const size_t section = std::stoull(pdf.substr(tail + 10));
    const size_t gap = pdf.find(" obj", section);
    ASSERT_EQ(pdf.find("endobj", section), pdf.rfind("endobj"));   // the stream is the last object
    pdf.insert(gap, " %" + std::string(1500, 'x') + "\n");
    klemmo::test::WriteFile(src, pdf);
    ASSERT_EQ(klemmo::test::QpdfCheck(src).exitCode, 0);
    for (const bool fastest : {false, true}) {
        SCOPED_TRACE(std::string("encrypted") + (fastest ? ", fastest" : ", reliable"));
        const std::string out = dir.file("out.pdf");
        if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
        ExpectTwoPagesWhole(out, {});
        ExpectInfoAndNote(out, true, false);
    }
}

// The cross-reference data are unusable ("startxref" 30 bytes early), so the
// "Reliable" road finds the objects by their headers; a header whose comment
// holds digits, or a comment line that holds a whole header, must not be
// taken for a header. Each source is written whole on that road; the
// "Fastest" road refuses such damaged sources.
TEST_F(KlemmoDriveFastestTest, HeadersInsideCommentsWhenTheObjectsAreScannedFor) {
    const struct {
        const char* name;
        int64_t number;       // the object whose header holds the comment; 0: none
        const char* header;
        const char* afterEnd;   // written after the end-of-file marker
    } forms[] = {
        {"page 2's content read as page 1's", 9, " 0 %x 5 0\nobj\n", ""},
        {"a string read as /Info", 44, " 0 %x 6 0\nobj\n", ""},
        {"page 1 read as object 0", 3, " 0 %12 0 7\nobj\n", ""},
        {"the font read as page 2's content", 4, " 0 %f 9 0\nobj\n", ""},
        {"page 1's content read as page 2's", 5, " 0 %note 9 0\r\nobj\n", ""},
        {"a catalog header in a comment line", 0, "", "%x 1 0 obj\n"},
    };
    const std::string src = dir.file("source.pdf");
    for (const auto& f : forms) {
        SourceSpec spec;
        spec.objects = TwoPages();
        spec.objects.push_back({6, "<< /Title (The title) >>"});
        spec.objects.push_back({44, "(not the information dictionary)"});
        spec.info = 6;
        if (f.number) Find(spec.objects, f.number).header = f.header;
        const std::string built = BuildSource(spec);
        spec.startxref = std::to_string(built.rfind("xref\n0 1") - 30);
        const std::string pdf = BuildSource(spec) + f.afterEnd;
        klemmo::test::WriteFile(src, pdf);
        EXPECT_LT(pdf.size(), 2048u) << f.name;
        for (const bool fastest : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (fastest ? ", fastest" : ", reliable"));
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, fastest ? "error: File is corrupted\n" : "", "Page speaks"))
                continue;
            ExpectTwoPagesWhole(out, {});
            ExpectInfoAndNote(out, true, false);
        }
    }
}

// ---------------------------------------------------------------------------
// Classic table rows with tabs or left-aligned fields.

// Classic rows that other readers read, each still 20 bytes: a tab between
// the fields or in front of the row, the offset or the generation
// left-aligned with spaces. Each road writes the source whole, for the row of
// page 1's content, of the font and of an object nothing names, first in its
// subsection or in the middle of one. A '+' and a space in front of the
// offset read no way (qpdf, poppler and MuPDF rebuild their table from the
// objects): the "Fastest" road passes such a row over when nothing needs its
// object and refuses the source when something does; the "Reliable" road
// repairs the table and writes it whole.
TEST_F(KlemmoDriveFastestTest, TableRowsWithTabsOrLeftAlignedFields) {
    const struct {
        const char* name;
        const char* row;
        bool readable;   // read as the offset it holds
    } forms[] = {
        {"a tab between the fields", "OFFSET\t00000 n \n", true},
        {"tabs between all three", "OFFSET\t00000\tn \n", true},
        {"the offset left-aligned with spaces", "LEFT 00000 n \n", true},
        {"the generation left-aligned with spaces", "OFFSET 0     n \n", true},
        {"a tab in front of the offset", "\tNINE 00000 n \n", true},
        {"a '+' and a space in front of the offset", "+ EIGHT 00000 n \n", false},
    };
    const struct {
        const char* name;
        int64_t number;
        bool needed;
    } targets[] = {{"page 1's content", 5, true}, {"the font", 4, true}, {"an object nothing names", 50, false}};
    const std::string src = dir.file("source.pdf");
    for (const bool middle : {false, true}) {
        const std::string where = middle ? ", in the middle of a subsection" : ", first in its subsection";
        for (const auto& t : targets) {
            for (const auto& f : forms) {
                SourceSpec spec = TwoPagesWithExtras();
                spec.rows[t.number] = f.row;
                // One subsection up to 51: each target has rows before and after it.
                spec.oneSubsection = middle;
                if (middle) spec.size = 52;
                const bool refused = !f.readable && t.needed;
                OnBothRoads(src, std::string(t.name) + ", " + f.name + where, spec, [&](bool fastest) {
                    // The source reads whole in other readers.
                    const auto text = klemmo::test::Run({"pdftotext", src, "-"}).out;
                    EXPECT_NE(text.find("Page two speaks"), std::string::npos) << text;
                    const std::string out = dir.file("out.pdf");
                    if (AttachToPageOne(src, out, fastest, fastest && refused ? "error: File is corrupted\n" : "",
                                        "Page speaks"))
                        ExpectTwoPagesWhole(out, kAllExtras);
                });
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The raw scan reads strings and stream data as a reader's tokenizer does.

// Pdf with its line ends written as Eol (" ": a file written on one line, a
// line for each revision), but for its first two lines and stream data (the
// line end after "stream" is a line feed, or CR LF in a CR LF file); "<EOL>"
// stands for a line end inside a string, written as Eol (a line feed in a
// file of one line).
std::string WithLineEnds(const std::string& pdf, const std::string& eol) {
    const std::string inString = eol == " " ? "\n" : eol;
    const auto convert = [&](std::string text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? eol : std::string(1, c);
        // A comment ends with its line: each revision's end-of-file marker too.
        for (size_t at = out.find("%%EOF" + eol); eol == " " && at != std::string::npos; at = out.find("%%EOF ", at))
            out[at += 5] = '\n';
        for (size_t at = out.find("<EOL>"); at != std::string::npos; at = out.find("<EOL>", at))
            out.replace(at, 5, inString);
        return out;
    };
    size_t pos = pdf.find('\n', pdf.find('\n') + 1) + 1;
    std::string out = pdf.substr(0, pos);
    for (size_t keyword; (keyword = pdf.find("\nstream\n", pos)) != std::string::npos;) {
        const size_t data = keyword + 8, end = pdf.find("endstream", data);
        out += convert(pdf.substr(pos, keyword + 1 - pos)) + "stream" + (eol == "\r\n" ? "\r\n" : "\n") +
               pdf.substr(data, end - data);
        pos = end;
    }
    return out + convert(pdf.substr(pos));
}

// The cross-reference data are unusable ("startxref" 30 bytes early), so the
// "Reliable" road finds the objects by their headers. A "%" inside binary
// stream data or inside a string (wherever its line ends fall) starts no
// comment, and a header or the word "trailer" inside a string or stream data
// is text: each source is written whole on that road, in LF, CR and CR LF
// files and in a file written on one line. The "Fastest" road refuses such
// damaged sources.
TEST_F(KlemmoDriveFastestTest, StringsAndStreamDataWhenTheObjectsAreScannedFor) {
    const std::string binary("\x8f\xd3%\x01\xfe(", 6);
    const std::string note = "The note";   // object 43's text, unless the form gives it
    struct Form {
        std::string name;
        std::string object40;   // the private catalog entry's body, empty: << /Marker (Kept) >>
        std::string object43;   // the catalog's /KlemmoNote
        bool before9 = false;   // 40 and 6 stand right before page 2's content, on its header's line
        bool update = false;    // 1 and 43 come in an update whose cross-reference stream has no "trailer"
    };
    std::vector<Form> forms;
    for (const char* length : {"6", "60"})
        forms.push_back({std::string("binary data with a percent sign, /Length ") + length,
                         "<< /Marker (Kept) /Length " + std::string(length) + " >>\nstream\n" + binary + "\nendstream",
                         "(" + note + ")", true});
    forms.push_back({"a percent sign on a string's second line", "", "(" + note + ")", true});
    for (const char* number : {"9", "4", "6", "1"}) {
        const std::string header = std::string(number) + " 0 obj (FAKE" + number + ") endobj";
        forms.push_back({std::string("object ") + number + "'s header in a string", "",
                         "(PRIV43 see " + header + " here)"});
        forms.push_back({std::string("object ") + number + "'s header in a string's second line", "",
                         "(PRIV43 first line<EOL>see " + header + " here)"});
    }
    for (const std::string& text : {std::string("(100% trailer << /Root 99 0 R >>)"),
                                    std::string("(see the trailer << /Root 3 0 R >>)"),
                                    std::string("(see the<EOL>trailer << /Root 3 0 R >>)")})
        forms.push_back({"a trailer in a string in an update: " + text, "", text, false, true});
    const std::string data = "trailer << /Root 3 0 R >>";
    forms.push_back({"a trailer in stream data in an update", "",
                     "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream", false, true});

    const std::pair<const char*, std::string> lineEnds[] = {{"LF", "\n"}, {"CR", "\r"}, {"CR LF", "\r\n"}, {"one line", " "}};
    const std::string src = dir.file("source.pdf");
    for (const Form& f : forms) {
        SourceSpec spec;
        spec.objects = TwoPages();
        const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /KlemmoPrivate 40 0 R /KlemmoNote 43 0 R >>";
        Find(spec.objects, 1).body = f.update ? "<< /Type /Catalog /Pages 2 0 R /KlemmoPrivate 40 0 R >>" : catalog;
        // /Info 6 holds a string over two lines with a "%" on the second.
        std::vector<SourceObject> more = {
            {41, "<< /Marker (Kept) >>"},
            {6, "<< /Title (The title) /Subject (INFO6 first line<EOL>second 50% line) >>"},
            {40, f.object40.empty() ? "<< /Marker (Kept) >>" : f.object40}};
        if (f.object40.empty()) std::swap(more[1], more[2]);   // /Info right before page 2's content
        spec.objects.insert(f.before9 ? spec.objects.end() - 1 : spec.objects.end(), more.begin(), more.end());
        if (!f.update) spec.objects.push_back({43, f.object43});
        spec.info = 6;
        spec.trailerEntries = " /KlemmoChecksum 41 0 R";
        std::string pdf = BuildSource(spec);
        if (f.update) {
            pdf = AppendUpdate(pdf, XRefKind::Stream, {{1, catalog}, {43, f.object43}},
                               " /Info 6 0 R /KlemmoChecksum 41 0 R", SectionOffset(pdf, 21), "", 30);
        } else {
            spec.startxref = std::to_string(pdf.rfind("xref\n0 1") - 30);
            pdf = BuildSource(spec);
        }
        if (f.before9) {
            // Page 2's content header on the line where the object before it ends.
            const size_t at = pdf.find("\nendobj\n9 0 obj");
            pdf.replace(at, 8, " endobj ");
            const size_t end = pdf.rfind("\nendstream", at);
            if (!f.object40.empty() && end != std::string::npos && end + 10 == at) pdf.replace(end, 1, " ");
        }
        for (const auto& [lineEndName, eol] : lineEnds) {
            const std::string name = f.name + ", " + lineEndName;
            const std::string written = WithLineEnds(pdf, eol);
            klemmo::test::WriteFile(src, written);
            EXPECT_LT(written.size(), 4096u) << name;
            // MuPDF reads both pages (qpdf and poppler not always: they take a
            // "trailer" that starts a line for the trailer, and find no header
            // in a file of one line).
            EXPECT_NE(klemmo::test::Run({"mutool", "draw", "-F", "txt", "-o", "-", src}).out.find("Page two speaks"),
                      std::string::npos)
                << name;
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, fastest ? "error: File is corrupted\n" : "", "Page speaks"))
                    continue;
                ExpectTwoPagesWhole(out, {false, true, true});
                ExpectInfoAndNote(out, true, false);
                const klemmo::test::QpdfObjects o(out);
                if (!o.ok()) {
                    ADD_FAILURE() << o.error();
                    continue;
                }
                const std::string noteRef = o.Resolve(o.Trailer()["/Root"])["/KlemmoNote"].text;
                if (f.object43.find("stream") != std::string::npos) {
                    bool stored = false;
                    EXPECT_EQ(o.StreamData(noteRef, stored), data);
                } else {
                    std::string text = f.object43.substr(1, f.object43.size() - 2);
                    const size_t eolAt = text.find("<EOL>");
                    if (eolAt != std::string::npos) text.replace(eolAt, 5, "\n");   // any line end reads as one
                    EXPECT_EQ(klemmo::test::QpdfStringBytes(o.Object(noteRef)), text);
                }
                if (!f.object40.empty()) {
                    // A /Length too large: the data end where "endstream" starts.
                    bool stored = false;
                    const std::string ref = o.Resolve(o.Trailer()["/Root"])["/KlemmoPrivate"].text;
                    EXPECT_EQ(o.StreamData(ref, stored), f.object40.find("/Length 6 ") != std::string::npos
                                                             ? binary
                                                             : binary + " ");
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sections reached through long runs of white space; updates cut off before their startxref.

// A run of Bytes bytes of one kind of white space, or of short comment lines,
// in front of a section.
struct LongGap {
    const char* name;
    std::string unit;   // repeated, then cut to the length
};

std::string GapOf(const LongGap& g, size_t bytes) {
    std::string gap;
    while (gap.size() < bytes) gap += g.unit;
    gap.resize(bytes);
    // A comment line cut short still ends its line.
    if (g.unit.front() == '%') gap.back() = '\n';
    return gap;
}

// startxref, /Prev and /XRefStm that name the first byte of a long run of
// white space (spaces, line ends, NUL, tab, form feed) or of short comment
// lines in front of their section, 4,119 (one past what the "Reliable" road
// once passed) to 100,000 bytes: both roads read every section, and so every
// object that only one of them lists.
TEST_F(KlemmoDriveFastestTest, SectionsReachedThroughLongRunsOfWhiteSpace) {
    const LongGap kinds[] = {{"spaces", " "},   {"LF", "\n"},  {"CR LF", "\r\n"},         {"NUL", std::string(1, '\0')},
                             {"tab", "\t"},    {"FF", "\f"}, {"comment lines", "%c\n"}};
    const std::string src = dir.file("source.pdf");
    for (const LongGap& kind : kinds) {
        for (const size_t bytes : {size_t(4119), size_t(100000)}) {
            const std::string gap = GapOf(kind, bytes);
            const std::string size = std::to_string(bytes) + " bytes of " + kind.name;
            // startxref before a table and /Prev before a stream, and the
            // other way round: the update adds /Info 6.
            for (const XRefKind xref : {XRefKind::Table, XRefKind::Stream}) {
                const bool viaPrev = (xref == XRefKind::Stream) == (bytes > 5000);
                SourceSpec spec;
                spec.kind = xref;
                spec.objects = TwoPages();
                if (viaPrev) spec.beforeXRef = gap;
                const std::string base = BuildSource(spec);
                // Where the older section starts, after the gap.
                const uint64_t older =
                    base.find(xref == XRefKind::Table ? "xref\n0 1\n" : "21 0 obj\n<< /Type /XRef");
                const std::string pdf =
                    AppendUpdate(base, xref, {{6, "<< /Title (The title) >>"}}, " /Info 6 0 R",
                                 viaPrev ? older - gap.size() : older, viaPrev ? "" : gap, viaPrev ? 0 : gap.size());
                klemmo::test::WriteFile(src, pdf);
                EXPECT_LT(pdf.size(), gap.size() + 2048) << size;
                for (const bool fastest : {false, true}) {
                    SCOPED_TRACE(std::string(viaPrev ? "/Prev" : "startxref") + " naming " + size + " before a " +
                                 (xref == XRefKind::Table ? "table" : "stream") +
                                 (fastest ? ", fastest" : ", reliable"));
                    const std::string out = dir.file("out.pdf");
                    if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
                    ExpectTwoPagesWhole(out, {});
                    ExpectInfoAndNote(out, true, false);
                }
            }
            // /XRefStm of a hybrid file: the page labels and the private
            // catalog entry are packed in an object stream that only the
            // cross-reference stream lists.
            SourceSpec spec;
            spec.kind = XRefKind::Hybrid;
            spec.objects = TwoPages();
            Find(spec.objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /PageLabels 32 0 R /KlemmoPrivate 40 0 R >>";
            spec.objects.push_back({32, "<< /Nums [0 << /S /r >>] >>", true});
            spec.objects.push_back({40, "<< /Marker (Kept) >>", true});
            spec.objectStreamRowOnly = true;
            spec.beforeXRefStream = gap;
            const std::string pdf = BuildSource(spec);
            klemmo::test::WriteFile(src, pdf);
            EXPECT_LT(pdf.size(), gap.size() + 2048) << size;
            const auto check = klemmo::test::QpdfCheck(src);
            EXPECT_EQ(check.exitCode, 0) << size << check.out << check.err;
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE("/XRefStm naming " + size + (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
                ExpectTwoPagesWhole(out, {false, true, false});
                const klemmo::test::QpdfObjects o(out);
                EXPECT_TRUE(o.ok()) << o.error();
                if (!o.ok()) continue;
                const auto& labels = o.Resolve(o.Resolve(o.Trailer()["/Root"])["/PageLabels"]);
                EXPECT_EQ(labels["/Nums"].size(), 2u);
                if (labels["/Nums"].size() == 2u) {
                    EXPECT_EQ(o.Resolve(labels["/Nums"][1])["/S"].text, "/r");
                }
            }
        }
    }
}

// An incremental update (page 1's content anew, the catalog with a private
// entry, page 1 with a Text annotation, /Info in its trailer) cut off before
// its own "startxref" keyword ends: the older revision's "startxref" is then
// the last one, and every reader reads that revision, with no warning; so do
// both roads. Cut after the keyword, with no number, the source is damaged:
// the "Reliable" road repairs it and writes the newest revision, the
// "Fastest" road refuses it. The whole update, and junk after the
// end-of-file marker, are read as before.
TEST_F(KlemmoDriveFastestTest, UpdatesCutOffBeforeTheirStartxref) {
    enum class Read { Newest, Base, Refused };
    const struct {
        const char* name;
        bool update;
        std::string after;        // "startxref" of the update: what of it stays ("*": all of it)
        std::string junk;         // written after what stays
        Read reliable, fastest;
    } cases[] = {
        {"cut right after the update's trailer", true, "", "", Read::Base, Read::Base},
        {"cut in the middle of startxref", true, "startx", "", Read::Base, Read::Base},
        {"cut after startxref, before the number", true, "startxref\n", "", Read::Newest, Read::Refused},
        {"the whole update", true, "*", "", Read::Newest, Read::Newest},
        {"the whole update, junk after the end", true, "*",
         "\r\n" + std::string(2, '\0') + " junk left by a mailer 12 0 R\n%x 1 0 obj\n", Read::Newest, Read::Newest},
        {"no update, junk after the end", false, "*", "\n" + std::string(3, '\0') + "\n<html>0 0 R</html>\n",
         Read::Base, Read::Base},
    };
    const std::string src = dir.file("source.pdf");
    // The base and the update each with a table or a cross-reference stream.
    const std::pair<XRefKind, XRefKind> kinds[] = {
        {XRefKind::Table, XRefKind::Table}, {XRefKind::Stream, XRefKind::Stream}, {XRefKind::Table, XRefKind::Stream}};
    for (const auto& [kind, updateKind] : kinds) {
        for (const auto& c : cases) {
            SourceSpec spec;
            spec.kind = kind;
            spec.objects = TwoPages();
            const std::string base = BuildSource(spec);
            std::string pdf = base;
            if (c.update) {
                const std::string text = "BT /F1 12 Tf 20 100 Td (Page one anew) Tj ET";
                std::vector<SourceObject> objects = TwoPages();
                Find(objects, 1).body = "<< /Type /Catalog /Pages 2 0 R /KlemmoPrivate 40 0 R >>";
                Find(objects, 3).body.insert(Find(objects, 3).body.size() - 2, "/Annots [7 0 R] ");
                Find(objects, 5).body =
                    "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
                std::vector<SourceObject> changed = {Find(objects, 1), Find(objects, 3), Find(objects, 5)};
                changed.push_back({6, "<< /Title (The title) >>"});
                changed.push_back(
                    {7, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note) >>"});
                changed.push_back({40, "<< /Marker (Kept) >>"});
                pdf = AppendUpdate(base, updateKind, changed, " /Info 6 0 R", SectionOffset(base, 21), "", 0);
                if (c.after != "*") pdf = pdf.substr(0, pdf.rfind("startxref")) + c.after;
            }
            pdf += c.junk;
            klemmo::test::WriteFile(src, pdf);
            EXPECT_LT(pdf.size(), 4096u) << c.name;
            for (const bool fastest : {false, true}) {
                const auto word = [](XRefKind k) { return k == XRefKind::Table ? "table" : "stream"; };
                const std::string name = std::string(c.name) + ", " + word(kind) + " and " + word(updateKind) +
                                         (fastest ? ", fastest" : ", reliable");
                SCOPED_TRACE(name);
                const Read read = fastest ? c.fastest : c.reliable;
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, read == Read::Refused ? "error: Invalid PDF File\n" : "",
                                     read == Read::Newest ? "Page one anew" : "Page speaks"))
                    continue;
                const auto text = klemmo::test::Run({"pdftotext", out, "-"}).out;
                EXPECT_NE(text.find("Page two speaks"), std::string::npos) << text;
                if (read == Read::Newest) {
                    EXPECT_EQ(text.find("Page speaks"), std::string::npos) << text;
                }
                EXPECT_TRUE(DrawsInHelvetica(out));
                ExpectInfoAndNote(out, read == Read::Newest, read == Read::Newest);
                const klemmo::test::QpdfObjects o(out);
                EXPECT_TRUE(o.ok()) << o.error();
                if (!o.ok()) continue;
                const auto& catalog = o.Resolve(o.Trailer()["/Root"]);
                if (read == Read::Newest) {
                    EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(catalog["/KlemmoPrivate"])["/Marker"]), "Kept");
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A file's content is what its last "startxref" (none inside a comment)
// leads to, as qpdf, poppler and MuPDF read it: what follows the end-of-file
// marker after it changes nothing, and an update cut off before its own
// "startxref" leaves the older revision in force.

// TwoPagesWithExtras whose catalog also names /KlemmoFreed 42, the object
// that the updates below free.
SourceSpec TwoPagesForUpdates() {
    SourceSpec spec = TwoPagesWithExtras();
    Find(spec.objects, 1).body.insert(Find(spec.objects, 1).body.size() - 2, "/KlemmoFreed 42 0 R ");
    spec.objects.push_back({42, "<< /Marker (Kept) >>"});
    return spec;
}

// Base with an update appended: page 1's content anew, /Info 6, the private
// object 40 changed (packed: with /Info in an object stream, where the
// cross-reference data are a stream), object 42 freed.
std::string NewestUpdate(const std::string& base, XRefKind kind, bool packed = false) {
    const std::string text = "BT /F1 12 Tf 20 100 Td (Page one anew) Tj ET";
    const std::vector<SourceObject> objects = {
        {5, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
        {6, "<< /Title (The title) >>", packed},
        {40, "<< /Marker (Changed) >>", packed}};
    return AppendUpdate(base, kind, objects, " /Info 6 0 R /KlemmoChecksum 41 0 R", SectionOffset(base, 21), "", 0,
                        {42});
}

// What a TwoPagesForUpdates source, or one of its updates, reads as.
struct Reading {
    std::string pageOne;                  // page 1's words
    bool info = false;                    // /Info 6 ("The title")
    std::string privateMarker = "Kept";   // /KlemmoPrivate 40's /Marker
    // /KlemmoFreed 42 reads as null; none: either (a rebuild by the raw
    // scan finds the freed object's text and cannot tell it was freed).
    std::optional<bool> freed = false;
};
const Reading kBaseReading{"Page speaks"};
const Reading kNewestReading{"Page one anew", true, "Changed", true};
const Reading kRebuiltReading{"Page one anew", true, "Changed", std::nullopt};

// Pdf (a source or what a road wrote) reads as r to poppler and qpdf: two
// pages with their words, page 1 in Helvetica, /Info, the catalog's entries
// and the structure element, and the trailer's own entry.
void ExpectReading(const std::string& pdf, const Reading& r) {
    EXPECT_EQ(klemmo::test::PdfInfoPages(pdf), 2);
    const auto text = klemmo::test::Run({"pdftotext", pdf, "-"}).out;
    EXPECT_NE(text.find(r.pageOne), std::string::npos) << text;
    EXPECT_EQ(text.find(r.pageOne == "Page speaks" ? "Page one anew" : "Page speaks"), std::string::npos) << text;
    EXPECT_NE(text.find("Page two speaks"), std::string::npos) << text;
    EXPECT_TRUE(DrawsInHelvetica(pdf));
    const klemmo::test::QpdfObjects o(pdf);
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(o.Trailer()["/Info"])["/Title"]), r.info ? "The title" : "");
    const klemmo::test::Json& catalog = o.Resolve(o.Trailer()["/Root"]);
    EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(catalog["/KlemmoPrivate"])["/Marker"]), r.privateMarker);
    const klemmo::test::Json& freed = o.Resolve(catalog["/KlemmoFreed"]);
    if (r.freed.value_or(freed.IsNull())) {
        EXPECT_TRUE(freed.IsNull()) << klemmo::test::QpdfText(freed["/Marker"]);
    } else {
        EXPECT_EQ(klemmo::test::QpdfText(freed["/Marker"]), "Kept");
    }
    EXPECT_EQ(klemmo::test::QpdfText(o.Resolve(o.Trailer()["/KlemmoChecksum"])["/Marker"]), "Kept");
    const auto& element = o.Resolve(o.Resolve(o.Resolve(catalog["/StructTreeRoot"])["/K"])[0]);
    EXPECT_EQ(element["/S"].text, "/P");
}

// A ZIP archive holding one member stored as it is (method 0).
std::string StoredZip(const std::string& name, const std::string& data) {
    auto le = [](uint64_t value, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char((value >> (8 * i)) & 0xFF);
        return s;
    };
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    // From "version needed" to the extra field's length: the same in the
    // local header and the central directory. 1980-01-01, 00:00.
    const std::string common = le(10, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) + le(crc, 4) +
                               le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2);
    const std::string local = "PK\x03\x04" + common + name + data;
    const std::string central =
        "PK\x01\x02" + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + name;
    return local + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
           le(local.size(), 4) + le(0, 2);
}

// What some files carry after their last end-of-file marker: lines that
// start like an object, a section or a trailer, a whole object (an empty
// page tree), binary junk, an archive, a second marker, a comment. The
// comment "%startxref" comes last: qpdf passes over it, while poppler and
// MuPDF take its word for the keyword and rebuild the file.
std::vector<std::pair<std::string, std::string>> TailsAfterTheEnd() {
    return {
        {"a line 1 0 obj", "1 0 obj\n"},
        {"an indented line 1 0 obj", "   1 0 obj\n"},
        {"a tab and xref", "\txref\n"},
        {"a line xref and a row", "xref 0 1 0000000000 65535 f\n"},
        {"a line trailer: and a dictionary", "trailer: << /Root 9 0 R /Size 3 >>\n"},
        {"a whole object", "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"},
        {"binary junk holding a line 2 0 obj", std::string(1, '\0') + "\xff\xfe\x80\n2 0 obj\n\x81\x82 junk\n"},
        {"a stored ZIP archive",
         StoredZip("notes.txt", "1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 1\n0000000000 65535 f \n"
                                "trailer\n<< /Root 1 0 R /Size 2 >>\n")},
        {"a second %%EOF line", "%%EOF\n"},
        {"a comment %startxref", "%startxref\n"},
    };
}

// Each tail after five layouts: one revision; an update with a table; an
// update whose cross-reference stream lists an object stream; an update that
// frees only an object the catalog names (which then reads as null); and a
// file that qpdf linearized (its last trailer holds no /Root: the first
// page's does, with /Info and the producer's own entry). Both roads write
// what the source's last "startxref" leads to.
TEST_F(KlemmoDriveFastestTest, TailsAfterTheLastEndOfFileMarker) {
    struct Layout {
        std::string name;
        std::string pdf;
        Reading reading;
    };
    std::vector<Layout> layouts;
    const SourceSpec spec = TwoPagesForUpdates();
    const std::string base = BuildSource(spec);
    layouts.push_back({"one revision", base, kBaseReading});
    layouts.push_back({"a table update", NewestUpdate(base, XRefKind::Table), kNewestReading});
    SourceSpec streamSpec = spec;
    streamSpec.kind = XRefKind::Stream;
    layouts.push_back({"a stream update with an object stream",
                       NewestUpdate(BuildSource(streamSpec), XRefKind::Stream, true), kNewestReading});
    layouts.push_back({"an update that frees an object",
                       AppendUpdate(base, XRefKind::Table, {}, " /KlemmoChecksum 41 0 R", SectionOffset(base, 21), "",
                                    0, {42}),
                       {"Page speaks", false, "Kept", true}});
    SourceSpec withInfo = spec;
    withInfo.objects.push_back({6, "<< /Title (The title) >>"});
    withInfo.info = 6;
    const std::string plain = dir.file("plain.pdf"), linearized = dir.file("linearized.pdf");
    klemmo::test::WriteFile(plain, BuildSource(withInfo));
    ASSERT_TRUE(klemmo::test::QpdfMake(plain, linearized, {"--linearize", "--static-id"}));
    layouts.push_back({"a linearized file", klemmo::test::ReadFile(linearized), {"Page speaks", true}});

    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    for (const Layout& l : layouts) {
        for (const auto& [tail, bytes] : TailsAfterTheEnd()) {
            const std::string name = l.name + ", then " + tail;
            const std::string pdf = l.pdf + bytes;
            klemmo::test::WriteFile(src, pdf);
            EXPECT_LT(pdf.size(), 4096u) << name;
            {
                SCOPED_TRACE(name + ", as the readers read it");
                const auto check = klemmo::test::QpdfCheck(src);
                EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
                if (bytes != TailsAfterTheEnd().back().second) ExpectReading(src, l.reading);
            }
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                if (AttachToPageOne(src, out, fastest, "", l.reading.pageOne)) ExpectReading(out, l.reading);
            }
        }
    }
}

// The catalog's keys, sorted, less the ones a road may add (the "Reliable"
// road writes XMP metadata, either road may name embedded files) where
// source, a file the road read, has none of them.
std::vector<std::string> CatalogKeys(const std::string& pdf, const std::vector<std::string>& source = {}) {
    const klemmo::test::QpdfObjects o(pdf);
    EXPECT_TRUE(o.ok()) << o.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : o.Resolve(o.Trailer()["/Root"]).members) {
        const bool added = (key == "/Metadata" || key == "/Names") &&
                           std::find(source.begin(), source.end(), key) == source.end();
        if (source.empty() || !added) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The same tails after documents of other producers, and after one whose
// objects qpdf packed in object streams: each written with its pages, their
// text and its catalog's keys.
TEST_F(KlemmoDriveFastestTest, TailsAfterTheLastEndOfFileMarkerOfProducerFiles) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    std::vector<std::string> sources;
    for (const char* name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"})
        sources.push_back(klemmo::test::SharedFixture(name).string());
    const std::string packed = dir.file("reportlab packed.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(sources.back(), packed, {"--object-streams=generate", "--static-id"}));
    sources.push_back(packed);
    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    for (const std::string& source : sources) {
        const int pages = klemmo::test::PdfInfoPages(source);
        ASSERT_GT(pages, 0) << source;
        const std::string text = klemmo::test::Run({"pdftotext", source, "-"}).out;
        const std::vector<std::string> keys = CatalogKeys(source);
        const std::string pdf = klemmo::test::ReadFile(source);
        for (const auto& [tail, bytes] : TailsAfterTheEnd()) {
            klemmo::test::WriteFile(src, pdf + bytes);
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(std::filesystem::path(source).filename().string() + ", then " + tail +
                             (fastest ? ", fastest" : ", reliable"));
                if (!AttachToPageOne(src, out, fastest, "", "")) continue;
                EXPECT_EQ(klemmo::test::PdfInfoPages(out), pages);
                EXPECT_EQ(klemmo::test::Run({"pdftotext", out, "-"}).out, text);
                EXPECT_EQ(CatalogKeys(out, keys), keys);
            }
        }
    }
}

// A trailer whose string holds a "%" and ends on the line of "startxref"
// ("... /Note (first line<LF>second 100% sure) >> startxref"): the "%"
// inside the string starts no comment, so that "startxref" is the last
// keyword, as qpdf, poppler and MuPDF read it. Both roads write the revision
// it leads to: the one revision, or the update (page 1 anew, object 42 freed)
// rather than the older revision.
TEST_F(KlemmoDriveFastestTest, StartxrefAfterAPercentSignInsideAString) {
    const std::string base = BuildSource(TwoPagesForUpdates());
    const std::pair<const char*, std::string> notes[] = {{"on one line", "(100% sure)"},
                                                         {"over two lines", "(first line\nsecond 100% sure)"}};
    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    for (const bool update : {false, true}) {
        for (const auto& [where, note] : notes) {
            std::string pdf = update ? NewestUpdate(base, XRefKind::Table) : base;
            const size_t end = pdf.rfind(">>\nstartxref\n");
            pdf.replace(end, 13, "/Note " + note + " >> startxref\n");
            const std::string name = std::string(update ? "an update" : "one revision") + ", the string " + where;
            klemmo::test::WriteFile(src, pdf);
            const Reading& reading = update ? kNewestReading : kBaseReading;
            {
                SCOPED_TRACE(name + ", as the readers read it");
                EXPECT_EQ(klemmo::test::QpdfCheck(src).exitCode, 0);
                ExpectReading(src, reading);
            }
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                if (AttachToPageOne(src, out, fastest, "", reading.pageOne)) ExpectReading(out, reading);
            }
        }
    }
}

// An update (page 1's content anew, /Info 6, the private object 40 changed,
// object 42 freed), with a table and with a cross-reference stream, cut at
// every 16th byte from the older revision's end up to the update's
// "startxref": every reader reads the older revision, with no warning, and
// both roads write it. Past the keyword: with its number and no
// end-of-file marker, the update is whole; with no number, the source is
// damaged (the "Reliable" road repairs it to the newest revision, the
// "Fastest" road refuses it); with part of the number, a road refuses the
// source or writes a revision whole.
TEST_F(KlemmoDriveFastestTest, UpdateCutEvery16Bytes) {
    const std::string refused = "error: Invalid PDF File\n";
    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    for (const XRefKind kind : {XRefKind::Table, XRefKind::Stream}) {
        SourceSpec spec = TwoPagesForUpdates();
        spec.kind = kind;
        const std::string base = BuildSource(spec);
        const std::string whole = NewestUpdate(base, kind);
        const size_t keyword = whole.rfind("startxref");
        const std::string number = std::to_string(std::stoull(whole.substr(keyword + 10)));
        const std::string layout = kind == XRefKind::Table ? "table" : "stream";
        ASSERT_LT(whole.size(), 4096u);
        struct Cut {
            std::string name;
            std::string pdf;
            Reading reliable;
            std::optional<Reading> fastest;   // none: refused
        };
        std::vector<Cut> cuts;
        for (size_t at = base.size(); at < keyword; at += 16)
            cuts.push_back({"cut at byte " + std::to_string(at), whole.substr(0, at), kBaseReading, kBaseReading});
        cuts.push_back({"startxref and its number, no %%EOF", whole.substr(0, keyword) + "startxref\n" + number + "\n",
                        kNewestReading, kNewestReading});
        cuts.push_back({"startxref without its number", whole.substr(0, keyword) + "startxref\n", kRebuiltReading,
                        std::nullopt});
        for (const Cut& c : cuts) {
            const std::string name = layout + ", " + c.name;
            klemmo::test::WriteFile(src, c.pdf);
            if (c.fastest) {
                SCOPED_TRACE(name + ", as the readers read it");
                const auto check = klemmo::test::QpdfCheck(src);
                EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
                ExpectReading(src, *c.fastest);
            }
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(name + (fastest ? ", fastest" : ", reliable"));
                const Reading& reading = fastest ? c.fastest.value_or(kRebuiltReading) : c.reliable;
                if (AttachToPageOne(src, out, fastest, fastest && !c.fastest ? refused : "", reading.pageOne))
                    ExpectReading(out, reading);
            }
        }
        // Part of the number: it names no section. The "Reliable" road
        // rebuilds the file by the raw scan and writes the newest revision;
        // the "Fastest" road, which does not rebuild, refuses it.
        for (size_t digits = 1; digits < number.size(); ++digits) {
            klemmo::test::WriteFile(src, whole.substr(0, keyword) + "startxref\n" + number.substr(0, digits));
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(layout + ", " + std::to_string(digits) + " digits of the number" +
                             (fastest ? ", fastest" : ", reliable"));
                if (AttachToPageOne(src, out, fastest, fastest ? "error: File is corrupted\n" : "",
                                    kRebuiltReading.pageOne))
                    ExpectReading(out, kRebuiltReading);
            }
        }
    }
    // An update of more than 1 KB (page 1's content padded) cut before its
    // "startxref": in its object and after its trailer. Poppler reads the
    // older revision; qpdf and MuPDF, which look for "startxref" in the
    // file's last kilobyte only, warn and rebuild. The last "startxref"
    // stands in the file all the same: both roads write the older revision.
    const std::string base = BuildSource(TwoPagesForUpdates());
    const std::string text = "BT /F1 12 Tf 20 100 Td (Page one anew) Tj ET" + std::string(1500, ' ');
    const std::string whole =
        AppendUpdate(base, XRefKind::Table,
                     {{5, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"}},
                     " /KlemmoChecksum 41 0 R", SectionOffset(base, 21), "", 0);
    for (const size_t at : {base.size() + 1200, whole.rfind("startxref")}) {
        klemmo::test::WriteFile(src, whole.substr(0, at));
        ASSERT_GT(at - base.size(), 1024u);
        EXPECT_NE(klemmo::test::Run({"pdftotext", src, "-"}).out.find("Page speaks"), std::string::npos);
        for (const bool fastest : {false, true}) {
            SCOPED_TRACE("an update of " + std::to_string(whole.size() - base.size()) + " bytes cut at byte " +
                         std::to_string(at) + (fastest ? ", fastest" : ", reliable"));
            if (AttachToPageOne(src, out, fastest, "", "Page speaks")) ExpectReading(out, kBaseReading);
        }
    }
}

// A linearized file, read by its chain, and with a last "startxref" that
// names nothing (the tail "startxref 0 %%EOF"): the "Reliable" road rebuilds
// the second by the raw scan and keeps the trailer that names /Root, the
// first page's, with /Info and the producer's own entry; the "Fastest" road,
// which does not rebuild, refuses it as corrupted and writes nothing. No key
// that describes a cross-reference stream reaches the written trailer.
TEST_F(KlemmoDriveFastestTest, LinearizedFileWhoseLastStartxrefNamesNothing) {
    SourceSpec spec = TwoPagesForUpdates();
    spec.objects.push_back({6, "<< /Title (The title) >>"});
    spec.info = 6;
    const std::string plain = dir.file("plain.pdf"), linearized = dir.file("linearized.pdf");
    klemmo::test::WriteFile(plain, BuildSource(spec));
    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    const Reading reading{"Page speaks", true};
    // With tables, and with cross-reference streams and object streams: the
    // first-page stream's dictionary holds /Root, /Info and the producer's
    // entry, and its /DecodeParms, /W and /Index describe that stream only.
    for (const bool streams : {false, true}) {
        std::vector<std::string> args = {"--linearize", "--static-id"};
        if (streams) args.push_back("--object-streams=generate");
        ASSERT_TRUE(klemmo::test::QpdfMake(plain, linearized, args));
        const std::string whole = klemmo::test::ReadFile(linearized);
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::string(streams ? "cross-reference streams" : "tables") +
                         (broken ? ", startxref 0 appended" : ""));
            const std::string pdf = whole + (broken ? "startxref\n0\n%%EOF\n" : "");
            if (!streams) {
                // The last trailer has no /Root.
                ASSERT_EQ(pdf.find("/Root", pdf.rfind("trailer")), std::string::npos);
            }
            klemmo::test::WriteFile(src, pdf);
            ASSERT_LT(pdf.size(), 4096u);
            if (AttachToPageOne(src, out, false, "", "Page speaks")) {
                ExpectReading(out, reading);
                const klemmo::test::QpdfObjects o(out);
                ASSERT_TRUE(o.ok()) << o.error();
                for (const char* key : {"/DecodeParms", "/W", "/Index", "/Type", "/Filter"})
                    EXPECT_TRUE(o.Trailer()[key].IsNull()) << key;
            }
            if (broken) {
                AttachToPageOne(src, out, true, "error: File is corrupted\n", "");
            } else if (AttachToPageOne(src, out, true, "", "Page speaks")) {
                ExpectReading(out, reading);
            }
        }
    }
}

// ---- Stream lengths: right ones before a misspelt endstream, short ones ----

// TwoPages() with Body as page two's content stream (object 9), in a file
// with a table or (Packed) in one whose cross-reference data are a stream
// and whose other objects are packed in an object stream.
SourceSpec TwoPagesWithPageTwoStream(bool Packed, const std::string& Body) {
    SourceSpec spec;
    spec.objects = TwoPages();
    if (Packed) {
        spec.kind = XRefKind::Stream;
        for (const int64_t number : {2, 3, 4, 8}) Find(spec.objects, number).packed = true;
    }
    Find(spec.objects, 9).body = Body;
    return spec;
}

// A right /Length keeps every byte, whatever word stands where "endstream"
// should (a byte no letter, a digit, a blank inside it); a /Length 2 or 3
// short ends before the page's last operator, and the real "endstream" after
// it says so. A cross-reference stream whose /Length is 10 to 40 bytes short
// (offsets valid, its members packed in an object stream) is read to its
// "endstream": both pages are written whole on both roads.
TEST_F(KlemmoDriveFastestTest, StreamLengthsRightBeforeMisspeltKeywordsAndShort) {
    const std::string text = "q BT /F1 12 Tf 20 100 Td (Page two speaks) Tj ET Q";
    struct Case {
        std::string name;
        std::string ending;   // what follows the data and a line end in place of "endstream"
        int delta;            // added to page two's /Length
        bool endobj = true;   // "endobj" after the keyword
    };
    const Case cases[] = {
        {"right /Length, endstre + 0xA7 + m", "endstre\xA7m", 0},
        {"right /Length, endstre1m", "endstre1m", 0},
        {"right /Length, endstre m", "endstre m", 0},
        {"/Length 2 short", "endstream", -2},
        {"/Length 3 short", "endstream", -3},
        {"/Length 2 short, no endobj", "endstream", -2, false},
        {"/Length 3 short, no endobj", "endstream", -3, false},
    };
    const std::string src = dir.file("source.pdf");
    for (const bool packed : {false, true})
    for (const Case& c : cases) {
        SourceSpec spec = TwoPagesWithPageTwoStream(packed, "<< /Length " + std::to_string(int(text.size()) + c.delta) +
                                                                " >>\nstream\n" + text + "\n" + c.ending);
        Find(spec.objects, 9).endobj = c.endobj;
        OnBothRoads(src, c.name + (packed ? ", packed" : ""), spec, [&](bool fastest) {
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) return;
            ExpectTwoPagesWhole(out, {});
            EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0);
            const klemmo::test::QpdfObjects o(out);
            ASSERT_TRUE(o.ok()) << o.error();
            bool stored = false;
            const std::string content = o.StreamData(o.Object(o.PageRef(2))["/Contents"].text, stored);
            EXPECT_EQ(content.substr(0, content.find_last_not_of(" \r\n") + 1), text);
        });
    }
    for (const int shortBy : {10, 23, 40}) {
        SourceSpec spec;
        spec.kind = XRefKind::Stream;
        spec.size = 24;   // rows up to /Size: the stream is deflated
        spec.objects = TwoPages();
        for (const int64_t packed : {2, 3, 4, 8}) Find(spec.objects, packed).packed = true;
        std::string pdf = BuildSource(spec);
        const size_t dict = pdf.find("/Type /XRef");
        const size_t at = pdf.find("/Length ", dict) + 8, end = pdf.find(' ', at);
        const long stated = std::stol(pdf.substr(at, end - at));
        std::string now = std::to_string(std::max(1L, stated - shortBy));
        now.resize(end - at, ' ');
        pdf.replace(at, end - at, now);
        klemmo::test::WriteFile(src, pdf);
        for (const bool fastest : {false, true}) {
            SCOPED_TRACE("cross-reference stream /Length " + std::to_string(shortBy) + " short" +
                         (fastest ? ", fastest" : ", reliable"));
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "Page speaks")) continue;
            ExpectTwoPagesWhole(out, {});
            EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0);
        }
    }
}


// A /Length 2 or 3 short before a misspelt or missing "endstream" ends in
// front of the page's last operator ("Q", and the line end after it): "Q"
// is the data's, not a misspelt keyword, so the stated length is not taken.
// A /Length 2 or 5 too large ends inside the keyword ("en", "endst" of
// "endstream9", "ENDSTREAM", "enstream"): a word cut so is no keyword
// either. qpdf, poppler and MuPDF all show the whole content (qpdf keeps
// the misspelt keyword as a last unknown operator); each road writes the
// content up to the keyword, which is what qpdf reads without that word, in
// a file with a table and in one whose cross-reference data are a stream
// and whose other objects are packed, and never a content without its "Q"
// or with letters of the keyword as an operator. Where no keyword stands
// at all, the "Reliable" road reads the data up to "endobj" (as qpdf does)
// and the "Fastest" road refuses the file.
TEST_F(KlemmoDriveFastestTest, WrongLengthsBeforeMisspeltKeywords) {
    // 80 bytes: the drawing's text, a stroke in its own state, "Q" and a line end.
    const std::string text = "q BT /F1 12 Tf 20 100 Td (Page two speaks) Tj ET q 0 0 1 RG 10 10 m 90 90 l S Q\n";
    ASSERT_EQ(text.size(), 80u);
    struct Case {
        int delta;              // added to page two's /Length
        std::string keyword;    // what stands after the data in place of "endstream" (empty: nothing)
    };
    std::vector<Case> cases;
    for (const int delta : {-2, -3})
        for (const char* keyword : {"endstrem", "ENDSTREAM", "enstream", "e1dstream", ""})
            cases.push_back({delta, keyword});
    for (const int delta : {2, 5}) cases.push_back({delta, "endstream9"});
    cases.push_back({2, "ENDSTREAM"});
    cases.push_back({5, "enstream"});
    const std::string src = dir.file("source.pdf");
    for (const bool packed : {false, true})
    for (const Case& c : cases) {
        const SourceSpec spec = TwoPagesWithPageTwoStream(
            packed, "<< /Length " + std::to_string(int(text.size()) + c.delta) + " >>\nstream\n" + text + c.keyword);
        const std::string name = "/Length " + std::to_string(std::abs(c.delta)) +
                                 (c.delta < 0 ? " short, " : " too large, ") +
                                 (c.keyword.empty() ? "no keyword" : c.keyword) + (packed ? ", packed" : "");
        const auto trimmed = [](const std::string& data) {
            return data.substr(0, data.find_last_not_of(" \r\n") + 1);
        };
        // What qpdf reads from the source (warning of the length it
        // recovers): the data and the word after them.
        klemmo::test::WriteFile(src, BuildSource(spec));
        std::string read = klemmo::test::Run({"qpdf", "--show-object=9", "--raw-stream-data", src}).out;
        if (!c.keyword.empty()) read = read.substr(0, read.rfind(c.keyword));
        EXPECT_EQ(trimmed(read), trimmed(text)) << name;
        OnBothRoads(src, name, spec, [&](bool fastest) {
            const std::string out = dir.file("out.pdf");
            // No keyword at all: the "Fastest" road finds no end of the data
            // and refuses the damaged file, as before.
            const std::string refusal = fastest && c.keyword.empty() ? "error: File is corrupted\n" : "";
            if (!AttachToPageOne(src, out, fastest, refusal, "Page speaks")) return;
            ExpectTwoPagesWhole(out, {});
            const auto check = klemmo::test::QpdfCheck(out);
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            const klemmo::test::QpdfObjects o(out);
            ASSERT_TRUE(o.ok()) << o.error();
            bool stored = false;
            const std::string content = o.StreamData(o.Object(o.PageRef(2))["/Contents"].text, stored);
            EXPECT_EQ(trimmed(content), trimmed(read));
        });
    }
}

// ---------------------------------------------------------------------------
// Object streams whose /Length runs into "endstream" when comment lines stand
// between their "endobj" and the next object.

// qpdf's QDF form writes "%% Contents for page 1" lines between objects and
// keeps object streams uncompressed. An object stream's /Length 1 to 3 too
// large then runs into "endstream": the data end where that keyword starts,
// on both roads, and every member (the catalog, the pages, the font) is read.
TEST_F(KlemmoDriveFastestTest, ObjectStreamLengthsTooLargeBeforeCommentLines) {
    const std::string plain = dir.file("plain.pdf"), qdf = dir.file("qdf.pdf");
    klemmo::test::WriteFile(plain, klemmo::test::ThreePagePdf());
    const auto made = klemmo::test::Run(
        {"qpdf", "--qdf", "--object-streams=generate", "--static-id", plain, qdf});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string pdf = klemmo::test::ReadFile(qdf);
    const size_t type = pdf.find("/Type /ObjStm");
    ASSERT_NE(type, std::string::npos);
    const size_t at = pdf.find("/Length ", type);
    ASSERT_NE(at, std::string::npos);
    const size_t digits = at + 8, digitsEnd = pdf.find_first_not_of("0123456789", digits);
    const int64_t length = std::stoll(pdf.substr(digits, digitsEnd - digits));
    const std::string source = klemmo::test::Run({"pdftotext", plain, "-"}).out;
    ASSERT_FALSE(source.empty());
    for (int64_t more : {0, 1, 2, 3}) {
        // The same number of digits: the QDF file's offsets stay right.
        const std::string stated = std::to_string(length + more);
        ASSERT_EQ(stated.size(), digitsEnd - digits);
        const std::string src = dir.file("objstm-" + std::to_string(more) + ".pdf");
        klemmo::test::WriteFile(src, pdf.substr(0, digits) + stated + pdf.substr(digitsEnd));
        for (bool fastest : {false, true}) {
            SCOPED_TRACE(stated + (fastest ? " fastest" : " reliable"));
            const std::string out = dir.file("out.pdf");
            if (!AttachToPageOne(src, out, fastest, "", "")) continue;
            EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0);
            EXPECT_EQ(klemmo::test::Run({"pdftotext", out, "-"}).out, source);
            EXPECT_TRUE(DrawsInHelvetica(out));
        }
    }
}


// A cross-reference stream whose /Length is 10 to 30 bytes short, in a file
// that holds an embedded PDF stored uncompressed: the stream's data run to
// its own "endstream", and the embedded file's "4 0 obj" is never taken for
// the file's own object. Encrypted with RC4 or AES too: every reader shows
// page 1, and the "Reliable" road writes it (the "Fastest" road refuses AES
// with its message).
TEST_F(KlemmoDriveFastestTest, ShortCrossReferenceStreamsBeforeAnEmbeddedPdf) {
    const std::string plain = dir.file("plain.pdf"), held = dir.file("held.pdf");
    const std::string inner = klemmo::test::ThreePagePdf();
    klemmo::test::WriteFile(plain, inner);
    const auto added =
        klemmo::test::Run({"qpdf", "--static-id", plain, "--add-attachment", plain, "--key=inner.pdf", "--filename=inner.pdf", "--",
                           held});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const std::string text = klemmo::test::Run({"pdftotext", plain, "-"}).out;
    ASSERT_FALSE(text.empty());
    struct Encryption {
        std::string name;
        std::vector<std::string> args;
        std::string fastest;   // the "Fastest" road's refusal, if any
    };
    const Encryption encryptions[] = {
        {"clear", {}, ""},
        {"RC4 128", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}, ""},
        {"AES 128",
         {"--encrypt", "", "owner", "128", "--use-aes=y", "--"},
         "error: Unsupported encryption (/V 4, /R 4): only RC4 encryption of revisions 2 and 3 can be read\n"},
        {"AES 256",
         {"--encrypt", "", "owner", "256", "--"},
         "error: Unsupported encryption (/V 5, /R 6): only RC4 encryption of revisions 2 and 3 can be read\n"},
    };
    const std::string made = dir.file("made.pdf"), src = dir.file("source.pdf");
    for (const Encryption& e : encryptions) {
        std::vector<std::string> argv{"qpdf", "--static-id", "--static-aes-iv", "--compress-streams=n",
                                      "--decode-level=generalized", "--object-streams=generate"};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        argv.insert(argv.end(), {held, made});
        const auto r = klemmo::test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << e.name << r.err;
        const std::string pdf = klemmo::test::ReadFile(made);
        // The embedded file is stored as its bytes: its own headers stand in the file.
        if (e.args.empty()) {
            ASSERT_NE(pdf.find(inner.substr(0, 200)), std::string::npos);
        }
        const size_t startxref = pdf.rfind("startxref");
        ASSERT_NE(startxref, std::string::npos);
        const size_t section = std::stoull(pdf.substr(startxref + 9));
        const size_t at = pdf.find("/Length ", section) + 8, end = pdf.find_first_not_of("0123456789", at);
        const long stated = std::stol(pdf.substr(at, end - at));
        for (const int shortBy : {10, 20, 30}) {
            std::string now = std::to_string(stated - shortBy);
            now.resize(end - at, ' ');
            std::string damaged = pdf;
            damaged.replace(at, end - at, now);
            klemmo::test::WriteFile(src, damaged);
            for (const bool fastest : {false, true}) {
                SCOPED_TRACE(e.name + ", /Length " + std::to_string(shortBy) + " short" +
                             (fastest ? ", fastest" : ", reliable"));
                const std::string out = dir.file("out.pdf");
                if (!AttachToPageOne(src, out, fastest, fastest ? e.fastest : "", "Page one", {"inner.pdf"}))
                    continue;
                EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0);
                EXPECT_EQ(klemmo::test::Run({"pdftotext", out, "-"}).out, text);
                const std::string saved = dir.file("inner.pdf");
                std::filesystem::remove(saved);
                EXPECT_EQ(klemmo::test::PdfDetachSave(out, 1, saved).exitCode, 0);
                EXPECT_EQ(klemmo::test::ReadFile(saved), inner);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Encrypted stream data that end in a line-end byte

// qpdf writes encrypted stream data with "endstream" straight after them.
// When the data end in 0x0A or 0x0D and every stated /Length is wrong (1, 2
// or 5 too large, or short by one), that last byte looks like the line end in
// front of the keyword; the stream's structure decides (a complete zlib
// stream, AES blocks), and where nothing tells (RC4 without Flate) the data
// are read as qpdf reads them. The sources (ThreePagePdf, page two's data
// ending in the byte by construction) go through the window: RC4-128 on both
// roads, every page keeping its text and page two its content; AES-128 and
// AES-256 (1 too large and short by one) on "Reliable", while "Fastest"
// refuses AES and writes nothing.
TEST_F(KlemmoDriveFastestTest, EncryptedStreamDataEndingInALineEndByte) {
    const std::map<std::string, std::string> fastestRefusal = {
        {"AES 128", "error: Unsupported encryption (/V 4, /R 4): only RC4 encryption of revisions 2 and 3 can be read\n"},
        {"AES 256", "error: Unsupported encryption (/V 5, /R 6): only RC4 encryption of revisions 2 and 3 can be read\n"}};
    const std::string plain = dir.file("plain.pdf"), encrypted = dir.file("encrypted.pdf");
    const std::string src = dir.file("source.pdf"), out = dir.file("out.pdf");
    for (const klemmo::test::StreamEndEncryption& method : klemmo::test::StreamEndEncryptions()) {
        for (const char last : {'\n', '\r'}) {
            std::string number;
            ASSERT_TRUE(klemmo::test::EncryptedWithPageTwoDataEndingIn(method, last, plain, encrypted, number));
            const std::string original = klemmo::test::ReadFile(encrypted);
            EXPECT_LT(original.size(), 4096u);
            bool stored = false;
            const std::string pageTwo = klemmo::test::QpdfObjects(encrypted).StreamData(number + " 0 R", stored);
            ASSERT_NE(pageTwo.find("(Page two) Tj ET"), std::string::npos) << pageTwo;
            // AES on two of the lengths only: its rows take the longest.
            for (const int delta : method.rc4 ? std::vector<int>{1, 2, 5, -1} : std::vector<int>{1, -1}) {
                int changed = 0;
                klemmo::test::WriteFile(src, klemmo::test::WithStreamLengthsChanged(original, delta, changed));
                ASSERT_GE(changed, 3);
                // Short by one, RC4 data without Flate tell nothing: qpdf's reading of the source.
                const std::string expected = method.rc4 && method.compress == "n" && delta < 0
                                                 ? klemmo::test::QpdfObjects(src).StreamData(number + " 0 R", stored)
                                                 : pageTwo;
                for (const bool fastest : {false, true}) {
                    SCOPED_TRACE(std::string(method.name) + ", data ending in " + (last == '\n' ? "0x0A" : "0x0D") +
                                 ", /Length " + std::to_string(delta) + (delta < 0 ? "" : " too large") +
                                 (fastest ? ", fastest" : ", reliable"));
                    std::filesystem::remove(out);
                    const auto r = fastest ? DriveFastest(src, "2", {"--save", out}) : Drive(src, "2", {"--save", out});
                    EXPECT_EQ(r.exitCode, 0) << r.err;
                    if (fastest && !method.rc4) {
                        EXPECT_EQ(r.out, fastestRefusal.at(method.name));
                        EXPECT_FALSE(std::filesystem::exists(out));
                        continue;
                    }
                    EXPECT_EQ(r.out, fastest ? "" : Success(src, out));
                    EXPECT_TRUE(fastest ? klemmo::test::CarriesComponentAttachment(out, "", 2, "report.bin", bytes,
                                                                                   title, author)
                                        : klemmo::test::CarriesAttachment(out, "", 2, "report.bin", bytes, title,
                                                                          author));
                    const char* const words[] = {"Page one", "Page two", "Page three"};
                    for (int page = 1; page <= 3; ++page) {
                        const auto text = klemmo::test::Run(
                            {"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), out, "-"});
                        EXPECT_NE(text.out.find(words[page - 1]), std::string::npos) << page << text.out << text.err;
                    }
                    // Page two's content as written (the page may hold it in an array).
                    const klemmo::test::QpdfObjects written(out);
                    ASSERT_TRUE(written.ok()) << written.error();
                    const klemmo::test::Json& contents = written.Object(written.PageRef(2))["/Contents"];
                    std::vector<std::string> refs{contents.text};
                    if (contents.IsArray()) {
                        refs.clear();
                        for (const auto& item : contents.items) refs.push_back(item.text);
                    }
                    int found = 0;
                    for (const std::string& ref : refs) {
                        const std::string data = written.StreamData(ref, stored);
                        if (data.find("(Page two)") == std::string::npos) continue;
                        ++found;
                        EXPECT_EQ(data, expected);
                    }
                    EXPECT_EQ(found, 1);
                    const auto check = klemmo::test::QpdfCheck(out);
                    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
                }
            }
        }
    }
}

}  // namespace
