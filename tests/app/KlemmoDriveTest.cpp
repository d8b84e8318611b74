// The development driver: its command line, its output lines and the
// screenshot it renders. Requests that need the PDF library are covered by
// the end-to-end tests; these need only the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
         "error: The \"Fastest\" method is not available in this build.\n"},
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

}  // namespace
