/*
 * Exercises the kernel's file helpers (existence, size, rename, delete and file times) through
 * both UTF-16 and byte-string names. The wide form comes from rtl::Utf8ToWide and must reach the
 * same bytes on disk, even when a name is not valid UTF-8. TTzScope sets TZ for one block so the
 * local-time checks do not depend on the machine's zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include "platform/kernel/Kernel.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::ReadFile;
using klemmo::test::TempDir;
using klemmo::test::WriteFile;

TEST(KernelFilesTest, WideAndByteNames) {
    TempDir dir;
    // Non-ASCII, and a name whose bytes are not UTF-8 at all (Latin-1 é).
    const std::string names[] = {dir.file("Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac.pdf"), dir.file("caf\xe9.pdf")};
    for (const auto& utf8 : names) {
        // For the Latin-1 name the wide string must still lead back to the original bytes, or the
        // wide-name checks below would look at a different file than the one WriteFile made.
        const std::u16string wide = rtl::Utf8ToWide(utf8);
        WriteFile(utf8, "12345");
        EXPECT_TRUE(kernel::FileExists(wide)) << utf8;
        EXPECT_TRUE(kernel::FileExists(utf8));
        EXPECT_FALSE(kernel::DirectoryExists(wide));
        EXPECT_EQ(kernel::FileSize(wide), 5);

        const std::u16string moved = wide + u".moved";
        EXPECT_TRUE(kernel::RenameFile(wide, moved));
        EXPECT_FALSE(kernel::FileExists(wide));
        EXPECT_EQ(ReadFile(utf8 + ".moved"), "12345");   // the same bytes on disk
        EXPECT_TRUE(kernel::DeleteFile(moved));
        EXPECT_FALSE(kernel::FileExists(moved));
        // Deleting a name that is already gone answers false instead of reporting success.
        EXPECT_FALSE(kernel::DeleteFile(moved));
    }
    EXPECT_TRUE(kernel::DirectoryExists(rtl::Utf8ToWide(dir.path().string())));
    EXPECT_FALSE(kernel::FileExists(dir.path().string()));
    // -1 is the size answer when there is no file: a folder here, or a missing name on the next
    // line.
    EXPECT_EQ(kernel::FileSize(dir.path().string()), -1);
    EXPECT_EQ(kernel::FileSize(dir.file("missing")), -1);
    EXPECT_FALSE(kernel::FileExists(std::u16string()));
}

TEST(KernelFilesTest, NulInANameNeverReachesAnotherFile) {
    TempDir dir;
    WriteFile(dir.file("a"), "x");
    // The name has a NUL right after "a". If it were cut at the NUL as a C string, these three
    // calls would reach the existing file a.
    const std::string withNul = dir.file("a") + std::string("\0.bak", 5);
    EXPECT_FALSE(kernel::FileExists(withNul));
    EXPECT_FALSE(kernel::DeleteFile(withNul));
    EXPECT_FALSE(kernel::RenameFile(withNul, dir.file("b")));
    EXPECT_TRUE(kernel::FileExists(dir.file("a")));
}

TEST(KernelFilesTest, RenameReplacesTheTarget) {
    TempDir dir;
    WriteFile(dir.file("new.pdf"), "new content");
    WriteFile(dir.file("out.pdf"), "old");
    EXPECT_TRUE(kernel::RenameFile(dir.file("new.pdf"), dir.file("out.pdf")));
    EXPECT_EQ(ReadFile(dir.file("out.pdf")), "new content");
    EXPECT_FALSE(kernel::FileExists(dir.file("new.pdf")));
    // After the first rename the source no longer exists, so a second rename fails and out.pdf
    // keeps the new content.
    EXPECT_FALSE(kernel::RenameFile(dir.file("new.pdf"), dir.file("out.pdf")));
}

class TTzScope {
public:
    explicit TTzScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) FOld = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library reread TZ. Without it, local-time conversions could keep using
        // a zone read earlier.
        tzset();
    }
    ~TTzScope() {
        if (FOld)
            setenv("TZ", FOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // This is empty when TZ was unset, so the destructor unsets it again rather than leaving it
    // set to an empty string.
    std::optional<std::string> FOld;
};

TEST(KernelFilesTest, FileTimesOfATouchedFile) {
    TempDir dir;
    const std::string name = dir.file("touched \xc3\xa4.bin");
    WriteFile(name, "data");
    const int64_t createdAround = static_cast<int64_t>(time(nullptr));

    // Last access 2020-01-02 03:04:05 UTC, last write 2021-06-15 12:34:56.5 UTC.
    const timespec times[2] = {{1577934245, 0}, {1623760496, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);

    const rtl::TDateTime writeUtc = rtl::EncodeDate(2021, 6, 15) + rtl::EncodeTime(12, 34, 56, 500);
    const rtl::TDateTime accessUtc = rtl::EncodeDate(2020, 1, 2) + rtl::EncodeTime(3, 4, 5, 0);
    // One millisecond as a fraction of a day; it is the tolerance for every time comparison in
    // this test.
    const double ms = 1.0 / 86400000.0;

    rtl::TDateTime created, written, accessed;
    ASSERT_TRUE(kernel::GetFileTimesUtc(rtl::Utf8ToWide(name), created, written, accessed));
    EXPECT_NEAR(written, writeUtc, ms);
    EXPECT_NEAR(accessed, accessUtc, ms);
    // Birth time where the file system has one (just now), else the last write.
    const int64_t createdUnix = rtl::DateTimeToUnix(created);
    EXPECT_TRUE(std::llabs(createdUnix - createdAround) <= 60 || std::fabs(created - writeUtc) < ms)
        << "creation " << created;

    {
        TTzScope tz("Asia/Kolkata");
        ASSERT_TRUE(kernel::GetFileTimes(name, created, written, accessed));
        // The offset is 330 minutes ahead, turned into days as 330/1440, about 0.229.
        EXPECT_NEAR(written, writeUtc + 330.0 / 1440.0, ms);
        EXPECT_NEAR(accessed, accessUtc + 330.0 / 1440.0, ms);
    }
    {
        // The offset in force at each time: summer for the write, winter for the access.
        TTzScope tz("America/St_Johns");
        ASSERT_TRUE(kernel::GetFileTimes(rtl::Utf8ToWide(name), created, written, accessed));
        // These are -150/1440 and -210/1440 days. Using one offset for both stamps would put one
        // of them an hour off.
        EXPECT_NEAR(written, writeUtc - 150.0 / 1440.0, ms);
        EXPECT_NEAR(accessed, accessUtc - 210.0 / 1440.0, ms);
    }
    EXPECT_FALSE(kernel::GetFileTimes(dir.file("missing"), created, written, accessed));
    // A failed lookup answers false and also resets written to 0.0, so a value left over from the
    // call before does not survive.
    EXPECT_EQ(written, 0.0);
}

}  // namespace
