#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

using namespace rtl;
using klemmo::test::ReadFile;
using klemmo::test::TempDir;
using klemmo::test::WriteFile;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TEST(MemoryStreamTest, ManySmallWritesGrowTheBlock) {
    TMemoryStream ms;
    const std::string data = Pattern(300000);
    for (char c : data) ms.WriteBuffer(&c, 1);
    EXPECT_EQ(ms.GetSize(), 300000);
    EXPECT_EQ(ms.GetPosition(), 300000);
    EXPECT_GE(ms.Capacity(), ms.GetSize());
    EXPECT_EQ(std::memcmp(ms.Memory(), data.data(), data.size()), 0);
}

TEST(MemoryStreamTest, SeekReadAndWritePastTheEnd) {
    TMemoryStream ms;
    ms.WriteBuffer("abcdef", 6);
    EXPECT_EQ(ms.Seek(-2, soEnd), 4);
    char buf[8] = {};
    EXPECT_EQ(ms.Read(buf, 8), 2);   // a short read answers what was there
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(ms.Read(buf, 8), 0);   // at the end
    EXPECT_EQ(ms.Seek(-3, soCurrent), 3);
    EXPECT_EQ(ms.Seek(2, soBeginning), 2);

    // Writing after a seek past the end fills the gap with zeros.
    ms.SetPosition(10);
    ms.WriteBuffer("XY", 2);
    EXPECT_EQ(ms.GetSize(), 12);
    const auto* p = static_cast<const char*>(ms.Memory());
    EXPECT_EQ(std::string(p, 12), std::string("abcdef\0\0\0\0XY", 12));

    // Shrinking moves a position that lies beyond the new end.
    ms.SetSize(4);
    EXPECT_EQ(ms.GetPosition(), 4);
    // Growing exposes zeros, not old bytes.
    ms.SetSize(8);
    EXPECT_EQ(std::string(static_cast<const char*>(ms.Memory()), 8), std::string("abcd\0\0\0\0", 8));

    ms.Clear();
    EXPECT_EQ(ms.GetSize(), 0);
    EXPECT_EQ(ms.GetPosition(), 0);
    EXPECT_EQ(ms.Memory(), nullptr);
}

TEST(MemoryStreamTest, ReadBufferPastTheEndRaises) {
    TMemoryStream ms;
    ms.WriteBuffer("abc", 3);
    ms.SetPosition(1);
    char buf[4];
    try {
        ms.ReadBuffer(buf, 3);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    ms.SetPosition(0);
    ms.ReadBuffer(buf, 3);   // exactly what is there is fine
    ms.ReadBuffer(buf, 0);   // and nothing at the end too
    EXPECT_THROW(ms.ReadBuffer(buf, -1), EReadError);
}

TEST(MemoryStreamTest, FilesAndCopy) {
    TempDir dir;
    const std::string data = Pattern(100000);
    WriteFile(dir.file("in.bin"), data);

    TMemoryStream ms;
    ms.LoadFromFile(dir.file("in.bin"));
    EXPECT_EQ(ms.GetSize(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(ms.GetPosition(), 0);
    ms.SaveToFile(Utf8ToWide(dir.file("out \xc3\xa4.bin")));
    EXPECT_EQ(ReadFile(dir.file("out \xc3\xa4.bin")), data);

    // CopyFrom with count 0 takes the whole source from its start,
    // wherever the source stands.
    ms.SetPosition(500);
    TStringStream target;
    EXPECT_EQ(target.CopyFrom(&ms, 0), static_cast<int64_t>(data.size()));
    EXPECT_EQ(target.DataString(), data);
    // With a count, it copies from the current position.
    ms.SetPosition(10);
    TStringStream part;
    EXPECT_EQ(part.CopyFrom(&ms, 20), 20);
    EXPECT_EQ(part.DataString(), data.substr(10, 20));
    // More than the source holds is a read error.
    ms.SetPosition(ms.GetSize() - 5);
    EXPECT_THROW(part.CopyFrom(&ms, 6), EReadError);

    EXPECT_THROW(ms.LoadFromFile(dir.file("missing.bin")), EFOpenError);
}

// A stream showing someone else's bytes: every way of changing it copies them
// first, so the owner's bytes (a loaded file other streams also show) never
// change; the owner lives as long as a stream shows its bytes.
TEST(MemoryStreamTest, SharedBytesAreCopiedBeforeAnyChange) {
    const std::string text = "0123456789abcdef";
    struct TCase {
        const char* name;
        std::function<void(TMemoryStream&)> change;
        std::string expected;
    };
    const TCase cases[] = {
        {"overwrite", [](TMemoryStream& s) { s.SetPosition(2); s.WriteBuffer("XY", 2); }, "01XY456789abcdef"},
        {"append", [](TMemoryStream& s) { s.Seek(0, soEnd); s.WriteBuffer("!", 1); }, "56789!"},
        {"writable memory", [](TMemoryStream& s) { static_cast<char*>(s.Memory())[0] = '#'; }, "#6789"},
        {"grow", [](TMemoryStream& s) { s.SetSize(7); }, std::string("56789\0\0", 7)},
        {"shrink", [](TMemoryStream& s) { s.SetSize(2); }, "56"},
        {"capacity", [](TMemoryStream& s) { s.SetCapacity(100); }, "56789"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_shared<std::string>(text);
        TMemoryStream view;
        const bool whole = std::string(c.name) == "overwrite";
        view.ShareMemory(owner, owner->data() + (whole ? 0 : 5), whole ? 16 : 5);
        EXPECT_TRUE(view.IsShared());
        EXPECT_EQ(owner.use_count(), 2);
        const TMemoryStream& reader = view;
        EXPECT_EQ(reader.Memory(), owner->data() + (whole ? 0 : 5));   // shown in place, not copied
        char first = 0;
        view.ReadBuffer(&first, 1);
        EXPECT_EQ(first, whole ? '0' : '5');

        c.change(view);
        EXPECT_FALSE(view.IsShared());
        EXPECT_EQ(owner.use_count(), 1);   // the view let go of the owner
        EXPECT_EQ(std::string(static_cast<const char*>(reader.Memory()), size_t(view.GetSize())), c.expected);
        EXPECT_EQ(*owner, text);           // the owner's bytes are as they were
    }

    // The view alone keeps the owner alive; its end lets go of it.
    auto held = std::make_shared<std::string>(text);
    std::weak_ptr<std::string> watch = held;
    {
        TMemoryStream view;
        view.ShareMemory(held, held->data(), 16);
        held.reset();
        ASSERT_FALSE(watch.expired());
        std::string back(16, ' ');
        view.ReadBuffer(back.data(), 16);
        EXPECT_EQ(back, text);
    }
    EXPECT_TRUE(watch.expired());

    // Clearing lets go of the owner without freeing its bytes.
    auto owner = std::make_shared<std::string>(text);
    TMemoryStream view;
    view.ShareMemory(owner, owner->data(), 4);
    view.Clear();
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_EQ(view.GetSize(), 0);
}

// ---------------------------------------------------------------------------
// TStringStream

TEST(StringStreamTest, OverwritesAndExtends) {
    TStringStream ss("hello world");
    EXPECT_EQ(ss.ReadString(5), "hello");
    ss.WriteString("_W");
    EXPECT_EQ(ss.DataString(), "hello_World");
    ss.Seek(0, soEnd);
    ss.WriteString("!");
    EXPECT_EQ(ss.DataString(), "hello_World!");
    ss.SetPosition(3);
    EXPECT_EQ(ss.ReadString(100), "lo_World!");
    ss.SetSize(2);
    EXPECT_EQ(ss.DataString(), "he");
    EXPECT_EQ(ss.GetPosition(), 2);
}

// ---------------------------------------------------------------------------
// TFileStream

TEST(FileStreamTest, LargeFileInOddPieces) {
    TempDir dir;
    const std::string name = dir.file("large.bin");
    const std::string data = Pattern(6 * 1024 * 1024 + 123);
    {
        TFileStream f(name, fmCreate);
        // Pieces of a size that never lines up with any buffer.
        size_t off = 0;
        while (off < data.size()) {
            const size_t n = std::min<size_t>(70001, data.size() - off);
            f.WriteBuffer(data.data() + off, static_cast<int64_t>(n));
            off += n;
        }
        EXPECT_EQ(f.GetSize(), static_cast<int64_t>(data.size()));
    }
    EXPECT_EQ(ReadFile(name), data);

    TFileStream f(Utf8ToWide(name), fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(f.GetSize(), static_cast<int64_t>(data.size()));
    std::string back(data.size(), '\0');
    EXPECT_EQ(f.Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(data.size()));
    EXPECT_EQ(back, data);

    // A read across the end answers the short count; ReadBuffer fails instead.
    f.Seek(-10, soEnd);
    char tail[64];
    EXPECT_EQ(f.Read(tail, 64), 10);
    EXPECT_EQ(std::string(tail, 10), data.substr(data.size() - 10));
    f.Seek(-10, soEnd);
    try {
        f.ReadBuffer(tail, 11);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

// A pipe hands data over in the pieces the writer produced; Read must keep
// going until it has the whole request or the writer is done.
TEST(FileStreamTest, ReadLoopsOverPartialTransfers) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = Pattern(3 * 1024 * 1024);

    std::thread writer([&] {
        // A reader that stops early must fail this test, not kill the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        size_t off = 0;
        while (off < data.size()) {
            const size_t n = std::min<size_t>(4093, data.size() - off);
            ssize_t w = write(fd, data.data() + off, n);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
            if (off % (4093 * 64) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(fd);
    });

    std::string got(data.size() + 100, '\0');
    int64_t first = 0, second = 0;
    {
        TFileStream f(fifo, fmOpenRead);
        first = f.Read(got.data(), 1024 * 1024 + 7);
        second = f.Read(got.data() + first, static_cast<int64_t>(got.size()) - first);
    }
    writer.join();
    EXPECT_EQ(first, 1024 * 1024 + 7);
    EXPECT_EQ(first + second, static_cast<int64_t>(data.size()));   // the rest, then end of data
    got.resize(data.size());
    EXPECT_EQ(got, data);
}

TEST(FileStreamTest, WriteFailuresAreFailures) {
    // The device accepts nothing: Write answers 0, WriteBuffer raises.
    TFileStream full("/dev/full", fmOpenWrite);
    const std::string data(5000, 'x');
    EXPECT_EQ(full.Write(data.data(), 5000), 0);
    try {
        full.WriteBuffer(data.data(), 5000);
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
    }

    TempDir dir;
    WriteFile(dir.file("ro.bin"), "abc");
    TFileStream ro(dir.file("ro.bin"), fmOpenRead);
    EXPECT_EQ(ro.Write("x", 1), 0);
    EXPECT_THROW(ro.WriteBuffer("x", 1), EWriteError);
    EXPECT_EQ(ReadFile(dir.file("ro.bin")), "abc");
}

TEST(FileStreamTest, OpenAndCreateErrors) {
    TempDir dir;
    const std::string missing = dir.file("missing.pdf");
    try {
        TFileStream f(missing, fmOpenRead);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\".", 0), 0u) << e.Message();
    }
    const std::string noFolder = dir.file("no/such/out.pdf");
    try {
        TFileStream f(noFolder, fmCreate);
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot create file \"" + noFolder + "\".", 0), 0u) << e.Message();
    }
    // A folder is not a file, although the system would open it for reading.
    EXPECT_THROW(TFileStream(dir.path().string(), fmOpenRead), EFOpenError);
    // A NUL in a wide name must not silently open the name's first half.
    WriteFile(dir.file("a"), "data");
    EXPECT_THROW(TFileStream(Utf8ToWide(dir.file("a")) + std::u16string(u"\0b", 2), fmOpenRead), EFOpenError);
    // Errors are stream errors.
    EXPECT_THROW(TFileStream(missing, fmOpenReadWrite), EStreamError);
}

TEST(FileStreamTest, CreateTruncatesAndReadWriteKeeps) {
    TempDir dir;
    const std::string name = dir.file("f.bin");
    WriteFile(name, "0123456789");
    {
        TFileStream f(name, fmOpenReadWrite);
        f.Seek(4, soBeginning);
        f.WriteBuffer("ab", 2);
        EXPECT_EQ(f.GetPosition(), 6);
        f.SetSize(8);
        EXPECT_EQ(f.GetPosition(), 6);
        f.SetSize(3);
        EXPECT_EQ(f.GetPosition(), 3);
    }
    EXPECT_EQ(ReadFile(name), "012");
    {
        TFileStream f(name, fmCreate | fmShareExclusive);
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_EQ(f.FileName(), name);
    }
    EXPECT_EQ(ReadFile(name), "");
}

TEST(FileStreamTest, OffsetsBeyondFourGigabytes) {
    TempDir dir;
    const std::string name = dir.file("sparse.bin");
    const int64_t far = (int64_t(5) << 30) + 17;   // past 2^32, so 32-bit offsets would wrap
    {
        TFileStream f(name, fmCreate);
        f.SetSize(far + 100);   // sparse: takes no real disk space
        EXPECT_EQ(f.GetSize(), far + 100);
        EXPECT_EQ(f.Seek(far, soBeginning), far);
        f.WriteBuffer("tail", 4);
        EXPECT_EQ(f.GetPosition(), far + 4);
    }
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Seek(-100, soEnd), far);
    char buf[4];
    f.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "tail");
    // The same bytes must not appear where a wrapped offset would have put them.
    f.SetPosition(far & 0xFFFFFFFF);
    f.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
}

}  // namespace
