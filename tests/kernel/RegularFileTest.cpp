#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/RegularFile.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::TempDir;
using klemmo::test::WriteFile;

TEST(RegularFileTest, ReadsRegularFilesAndLinksToThem) {
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteFile(path, bytes);
    ASSERT_EQ(::symlink(path.c_str(), dir.file("link.bin").c_str()), 0);

    for (const std::string& name : {path, dir.file("link.bin")}) {
        std::string data;
        EXPECT_TRUE(kernel::ReadRegularFile(rtl::Utf8ToWide(name), data)) << name;
        EXPECT_EQ(data, bytes);
    }
    WriteFile(dir.file("empty"), "");
    std::string data = "stale";
    EXPECT_TRUE(kernel::ReadRegularFile(dir.file("empty"), data));
    EXPECT_TRUE(data.empty());
}

// Devices, pipes and folders are refused at once: /dev/zero would never end,
// /dev/urandom would grow memory without bound, a FIFO without a writer would
// block the open (and then read as an empty file).
TEST(RegularFileTest, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const double started = klemmo::test::ProcessCpuSeconds();
    for (const std::string& name : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo, dir.path().string(),
                                    dir.file("missing"), std::string("")}) {
        std::string data = "stale";
        EXPECT_FALSE(kernel::ReadRegularFile(name, data)) << name;
        EXPECT_TRUE(data.empty()) << name;
        kernel::TRegularFile file;
        EXPECT_FALSE(file.Open(name)) << name;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - started, 5.0);
}

// A file that grows while it is read is read up to the size it had when opened.
TEST(RegularFileTest, ReadsUpToTheSizeAtOpen) {
    TempDir dir;
    const std::string path = dir.file("growing.log");
    WriteFile(path, "12345");
    kernel::TRegularFile file;
    ASSERT_TRUE(file.Open(path));
    WriteFile(path, "1234567890");   // same file, longer now
    char buffer[32] = {};
    EXPECT_EQ(file.Size(), 5);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(file.EndsAtSize());   // it has grown
}

// Whether the bytes up to the size at open were all there is: false for the
// system's pseudo files, which report size 0 and make their text when read.
TEST(RegularFileTest, EndsAtSizeTellsPseudoFilesApart) {
    TempDir dir;
    WriteFile(dir.file("empty"), "");
    WriteFile(dir.file("data"), "abc");
    struct Case {
        std::string name;
        bool ends;
    };
    for (const Case& c : {Case{dir.file("empty"), true}, Case{dir.file("data"), true},
                          Case{"/proc/self/status", false}}) {
        kernel::TRegularFile file;
        ASSERT_TRUE(file.Open(c.name)) << c.name;
        EXPECT_EQ(file.EndsAtSize(), c.ends) << c.name;
    }
    EXPECT_FALSE(kernel::TRegularFile().EndsAtSize());
}

}  // namespace
