// The atomic replacement that both engines save through: the target keeps its
// old bytes until a complete new file is in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel/AtomicFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kernel::TAtomicFileStream;
using klemmo::test::ReadFile;
using klemmo::test::TempDir;
using klemmo::test::WriteFile;

void Save(const std::string& target, const std::string& bytes)
{
    TAtomicFileStream out(target);
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    out.Commit();
}

std::vector<std::string> Entries(const fs::path& Folder) { return klemmo::test::FolderEntries(Folder); }

mode_t Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, ReplacesOnlyOnCommitAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string target = dir.file("out.pdf");
    WriteFile(target, "old bytes");

    // A large write (beyond the buffer) and small ones, in order.
    const std::string big(600 * 1024, 'x');
    {
        TAtomicFileStream out(target);
        EXPECT_EQ(fs::path(out.TemporaryName()).parent_path(), dir.path());
        out.WriteBuffer("head", 4);
        out.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
        out.WriteBuffer("tail", 4);
        EXPECT_EQ(out.Seek(0, rtl::soCurrent), static_cast<int64_t>(big.size() + 8));
        EXPECT_EQ(ReadFile(target), "old bytes");   // nothing visible before the commit
        out.Commit();
    }
    EXPECT_EQ(ReadFile(target), "head" + big + "tail");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.pdf"});

    // Given up (no commit, or an exception half-way): the target as it was.
    {
        TAtomicFileStream out(target);
        out.WriteBuffer("new", 3);
    }
    EXPECT_EQ(ReadFile(target), "head" + big + "tail");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.pdf"});

    // A new file is created.
    Save(dir.file("fresh.pdf"), "fresh");
    EXPECT_EQ(ReadFile(dir.file("fresh.pdf")), "fresh");
}

TEST(AtomicFileTest, RefusesFoldersMissingFoldersAndReadOnlyTargets)
{
    TempDir dir;
    fs::create_directory(dir.file("folder.pdf"));
    const std::string readOnly = dir.file("read-only.pdf");
    WriteFile(readOnly, "keep me");
    ::chmod(readOnly.c_str(), 0444);

    const struct {
        std::string target;
        const char* reason;
    } cases[] = {
        {dir.file("folder.pdf"), "Is a directory"},
        {dir.file("missing/out.pdf"), "No such file or directory"},
        {readOnly, "Permission denied"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            TAtomicFileStream out(c.target);
            ADD_FAILURE() << "accepted " << c.target;
        } catch (const rtl::EFCreateError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Cannot create file \"" + c.target + "\"", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    EXPECT_EQ(ReadFile(readOnly), "keep me");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"folder.pdf", "read-only.pdf"}));

    // A folder this user may not write (meaningless for the administrator).
    if (::geteuid() != 0) {
        const std::string locked = dir.file("locked");
        fs::create_directory(locked);
        WriteFile(locked + "/in.pdf", "keep");
        ::chmod(locked.c_str(), 0500);
        EXPECT_THROW(TAtomicFileStream(locked + "/in.pdf"), rtl::EFCreateError);
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(ReadFile(locked + "/in.pdf"), "keep");
    }
}

// What happens inside a folder from now on: the names of the entries that are
// created, opened or moved in (the folder itself shows as "").
class FolderWatch {
public:
    FolderWatch(const std::string& folder, uint32_t mask)
    {
        FHandle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(FHandle, 0);
        EXPECT_GE(::inotify_add_watch(FHandle, folder.c_str(), mask), 0) << folder;
    }
    ~FolderWatch() { ::close(FHandle); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(FHandle, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                names.push_back(event->len ? event->name : "");
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int FHandle = -1;
};

bool IsFifo(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A pipe or a device is never replaced by a regular file: refused with the
// file error before anything is created or opened, links to them too.
TEST(AtomicFileTest, RefusesPipesAndDevices)
{
    TempDir dir;
    const std::string pipe = dir.file("pipe.pdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::create_symlink("pipe.pdf", dir.file("to-pipe.pdf"));
    fs::create_symlink("/dev/null", dir.file("to-null.pdf"));
    const std::vector<std::string> before = Entries(dir.path());

    // Any entry created, opened or written in the folder shows here; in /dev
    // other programs open devices all the time: only what is made there counts.
    FolderWatch inFolder(dir.path().string(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_MOVED_TO);
    FolderWatch inDev("/dev", IN_CREATE | IN_MOVED_TO);
    for (const std::string& target : {pipe, dir.file("to-pipe.pdf"), std::string("/dev/null"), dir.file("to-null.pdf")}) {
        try {
            TAtomicFileStream out(target);
            ADD_FAILURE() << "accepted " << target;
        } catch (const rtl::EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target + "\". Not a regular file");
        }
    }
    EXPECT_EQ(inFolder.Names(), std::vector<std::string>{});
    for (const std::string& name : inDev.Names())
        EXPECT_FALSE(TAtomicFileStream::IsOwnTemporaryName(name)) << name;

    EXPECT_TRUE(IsFifo(pipe));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(Entries(dir.path()), before);
    // A regular file in the same folder is still replaced.
    Save(dir.file("plain.pdf"), "plain");
    EXPECT_EQ(ReadFile(dir.file("plain.pdf")), "plain");
}

TEST(AtomicFileTest, KeepsThePermissionBitsOfTheReplacedFile)
{
    TempDir dir;
    for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0600), mode_t(0755)}) {
        const std::string target = dir.file("m" + std::to_string(mode) + ".pdf");
        WriteFile(target, "old");
        ::chmod(target.c_str(), mode);
        Save(target, "new");
        EXPECT_EQ(ReadFile(target), "new");
        EXPECT_EQ(Mode(target), mode) << std::oct << mode;
    }
}

TEST(AtomicFileTest, WritesThroughSymbolicLinks)
{
    TempDir dir;
    fs::create_directory(dir.file("links"));
    fs::create_directory(dir.file("data"));
    const std::string real = dir.file("data/real.pdf");
    WriteFile(real, "old");
    ::chmod(real.c_str(), 0640);
    // A relative link, and a link to that link.
    fs::create_symlink("../data/real.pdf", dir.file("links/one.pdf"));
    fs::create_symlink("one.pdf", dir.file("links/two.pdf"));

    {
        TAtomicFileStream out(dir.file("links/two.pdf"));
        EXPECT_EQ(fs::canonical(out.TargetName()), fs::canonical(real));
        // The temporary file lies next to the file that is replaced.
        EXPECT_EQ(fs::canonical(fs::path(out.TemporaryName()).parent_path()), fs::canonical(dir.file("data")));
        out.WriteBuffer("new", 3);
        out.Commit();
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("links/one.pdf")));
    EXPECT_TRUE(fs::is_symlink(dir.file("links/two.pdf")));
    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_EQ(Mode(real), 0640u);
    EXPECT_EQ(Entries(dir.file("links")), (std::vector<std::string>{"one.pdf", "two.pdf"}));
    EXPECT_EQ(Entries(dir.file("data")), std::vector<std::string>{"real.pdf"});

    // A dangling link creates the file it names; a loop is refused.
    fs::create_symlink("../data/later.pdf", dir.file("links/dangling.pdf"));
    Save(dir.file("links/dangling.pdf"), "later");
    EXPECT_EQ(ReadFile(dir.file("data/later.pdf")), "later");
    EXPECT_TRUE(fs::is_symlink(dir.file("links/dangling.pdf")));
    fs::create_symlink("loop-b.pdf", dir.file("links/loop-a.pdf"));
    fs::create_symlink("loop-a.pdf", dir.file("links/loop-b.pdf"));
    EXPECT_THROW(TAtomicFileStream(dir.file("links/loop-a.pdf")), rtl::EFCreateError);
    // A link to a read-only file is refused like the file itself.
    ::chmod(real.c_str(), 0444);
    EXPECT_THROW(TAtomicFileStream(dir.file("links/one.pdf")), rtl::EFCreateError);
    EXPECT_EQ(ReadFile(real), "new");
}

TEST(AtomicFileTest, RemovesOnlyOldTemporaryFilesOfOurOwnNaming)
{
    TempDir dir;
    const time_t twoDaysAgo = ::time(nullptr) - 2 * 24 * 60 * 60;
    auto make = [&](const std::string& name, bool old) {
        WriteFile(dir.file(name), "left behind");
        if (old) {
            const struct timeval times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
            ::utimes(dir.file(name).c_str(), times);
        }
    };
    make(".klemmo-0123456789abcdef.tmp", true);    // ours and old: removed
    make(".klemmo-A1b2C3d4.tmp", true);             // ours (eight characters) and old: removed
    make(".klemmo-fedcba9876543210.tmp", false);    // ours but recent: another save may be running
    make(".klemmo-abc.tmp", true);                  // too short for our names
    make(".klemmo-0123456789abcdef.tmp.pdf", true); // not our suffix
    make("klemmo-0123456789abcdef.tmp", true);      // not our prefix
    make(".klemmo-01234567-9abcdef.tmp", true);     // a character we never use
    make("report.pdf", true);
    fs::create_directory(dir.file(".klemmo-00000000aaaaaaaa.tmp"));   // not a plain file
    ::utimes(dir.file(".klemmo-00000000aaaaaaaa.tmp").c_str(), nullptr);

    Save(dir.file("out.pdf"), "saved");
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{".klemmo-00000000aaaaaaaa.tmp", ".klemmo-01234567-9abcdef.tmp",
                                        ".klemmo-0123456789abcdef.tmp.pdf", ".klemmo-abc.tmp",
                                        ".klemmo-fedcba9876543210.tmp", "klemmo-0123456789abcdef.tmp", "out.pdf",
                                        "report.pdf"}));
}

TEST(AtomicFileTest, AFailedWriteLeavesTheTargetAsItWas)
{
    // A full disk is played by a file-size limit in a child process (the
    // limit and the ignored signal must not reach the other tests).
    TempDir dir;
    const std::string target = dir.file("out.pdf");
    WriteFile(target, "the old document");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 1;
        try {
            TAtomicFileStream out(target);
            const std::string block(100 * 1024, 'z');
            try {
                for (int i = 0; i < 8; ++i)
                    out.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
                out.Commit();
                code = 2;   // the limit was not felt: nothing to judge
            } catch (const rtl::EWriteError&) {
                code = 0;
            }
            // After a failed write nothing may be committed.
            try {
                out.Commit();
                code = 3;
            } catch (const rtl::EWriteError&) {
            }
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(target), "the old document");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.pdf"});
}

}  // namespace
