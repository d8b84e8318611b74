// The development driver: its command line, its output lines and the
// screenshot it renders; then whole "Reliable" requests through the real
// window and the real PDF library, with the written documents judged by
// qpdf and pdfdetach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/AttachFixtures.h"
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


// A one-page source whose page draws its text from a content stream numbered
// Content, listed by a classic table or by a cross-reference stream (object
// 5); 1 to 4 are the catalog, the page tree, the page and its font. The page
// also names object 6, which does not exist: a reference that reads as null.
std::string HighNumberedPdf(int32_t Content, bool XRefStream) {
    const std::string text = "BT /F1 12 Tf 20 100 Td (Object " + std::to_string(Content) + " speaks) Tj ET";
    const std::vector<std::pair<int32_t, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents " + std::to_string(Content) + " 0 R /Dangling 6 0 R >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {Content, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
    };
    std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (const auto& [number, body] : objects) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    const std::string size = std::to_string(int64_t(Content) + 1);
    if (!XRefStream) {
        char row[24];
        pdf += "xref\n0 5\n0000000000 65535 f \n";
        for (size_t i = 0; i < 4; ++i) {
            std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[i]);
            pdf += row;
        }
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[4]);
        pdf += std::to_string(Content) + " 1\n" + row;
        pdf += "trailer\n<< /Size " + size + " /Root 1 0 R >>\n";
    } else {
        // Rows of 1 + 4 + 2 bytes: 0 to 5, then the content stream.
        std::string rows;
        const auto add = [&rows](int type, size_t field2, int field3) {
            rows += char(type);
            for (int shift = 24; shift >= 0; shift -= 8) rows += char((field2 >> shift) & 0xFF);
            rows += char((field3 >> 8) & 0xFF);
            rows += char(field3 & 0xFF);
        };
        add(0, 0, 65535);
        for (size_t i = 0; i < 4; ++i) add(1, offsets[i], 0);
        add(1, xref, 0);
        add(1, offsets[4], 0);
        pdf += "5 0 obj\n<< /Type /XRef /Size " + size + " /Index [0 6 " + std::to_string(Content) +
               " 1] /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
               "\nendstream\nendobj\n";
    }
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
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
                std::filesystem::remove(out);
                const auto r = fastest ? DriveFastest(src, "1", {"--save", out}) : Drive(src, "1", {"--save", out});
                EXPECT_EQ(r.exitCode, 0) << r.err;
                if (!fastest && content > 8388607) {
                    EXPECT_EQ(r.out, refused);
                    EXPECT_FALSE(std::filesystem::exists(out));
                    continue;
                }
                EXPECT_EQ(r.out, fastest ? "" : Success(src, out));
                EXPECT_TRUE(fastest ? klemmo::test::CarriesComponentAttachment(out, "", 1, "report.bin", bytes, title, author)
                                    : klemmo::test::CarriesAttachment(out, "", 1, "report.bin", bytes, title, author));
                const auto text = klemmo::test::Run({"pdftotext", out, "-"});
                EXPECT_NE(text.out.find(words), std::string::npos) << text.out << text.err;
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

}  // namespace
