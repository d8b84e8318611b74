// Engine-free helpers of the hostile-input tests of both roads: zlib data
// that inflate to any size without being held in memory, and a child process
// with a time bound and a memory measure (or limit) in which a hostile file is
// loaded, so that a hang or a runaway allocation fails the test instead of the
// test program.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "support/TestSupport.h"

namespace hostile {

// Deflates Head, then Padding bytes of Filler repeated, then Tail, as one zlib
// stream, without holding the padding in memory.
inline std::string DeflateWithPadding(const std::string& Head, size_t Padding, const std::string& Filler = " ",
                                      const std::string& Tail = {})
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string out;
    std::string chunk;
    while (chunk.size() < (size_t(1) << 20))
        chunk += Filler;
    char buffer[65536];
    const auto feed = [&](const char* Data, size_t Size, int Flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data));
        z.avail_in = static_cast<uInt>(Size);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, Flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(Head.data(), Head.size(), Z_NO_FLUSH);
    for (size_t left = Padding; left > 0;) {
        // Whole repetitions of the filler, so that the pattern runs on.
        const size_t n = std::min(left, chunk.size() - chunk.size() % Filler.size());
        feed(chunk.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    feed(Tail.data(), Tail.size(), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Runs Work in a child process that is killed after Seconds. Answers the
// child's exit code (-1 when it was killed or crashed) and its peak resident
// memory above what it held when it started. Under AddressSanitizer (which
// reserves terabytes of address space) the memory is measured instead of
// limited; otherwise the address space is limited to Limit bytes above the
// start as well.
struct TChildResult {
    int ExitCode = -1;
    int64_t PeakGrowthBytes = 0;
    double Seconds = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

inline int64_t PeakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

inline int64_t CurrentAddressSpace()
{
    const std::string statm = klemmo::test::ReadFile("/proc/self/statm");
    return std::stoll(statm) * sysconf(_SC_PAGESIZE);
}

inline TChildResult RunInChild(const std::function<int()>& Work, int Seconds, int64_t Limit)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        alarm(static_cast<unsigned>(Seconds));
        const int64_t before = PeakResidentBytes();
        if (!kUnderAsan) {
            const rlimit limit{static_cast<rlim_t>(CurrentAddressSpace() + Limit),
                               static_cast<rlim_t>(CurrentAddressSpace() + Limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        int code = 99;
        try {
            code = Work();
        } catch (...) {
            code = 98;
        }
        const int64_t growth = PeakResidentBytes() - before;
        if (write(channel[1], &growth, sizeof growth) != sizeof growth)
            code = 97;
        _exit(code);
    }
    close(channel[1]);
    TChildResult result;
    int status = 0;
    waitpid(child, &status, 0);
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (read(channel[0], &result.PeakGrowthBytes, sizeof result.PeakGrowthBytes) != sizeof result.PeakGrowthBytes)
        result.PeakGrowthBytes = -1;
    close(channel[0]);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace hostile
