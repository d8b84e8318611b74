// Engine-free helpers of the hostile-input tests of both roads: zlib data
// that inflate to any size without being held in memory, and a child process
// with a CPU-time bound and a memory measure (or limit) in which a hostile
// file is loaded, so that a runaway loop or allocation fails the test instead
// of the test program.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// How a child of RunInChild ended: its exit code (-1 when it was stopped or
// crashed), the CPU time it used, its peak resident memory above what it held
// when it started, and the ending in words for a failure message.
struct TChildResult {
    int ExitCode = -1;
    int64_t PeakGrowthBytes = 0;
    double CpuSeconds = 0;
    std::string Ending;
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

// Runs Work in a child process bounded by the CPU time it uses: after
// CpuSeconds of CPU the kernel stops it (RLIMIT_CPU). CPU time, not the wall
// clock: on a machine busy with other work (parallel test runs, builds) the
// same work takes many times as long by the clock but hardly more CPU. Under
// AddressSanitizer (which reserves terabytes of address space) the memory is
// measured instead of limited; otherwise the address space is limited to
// Limit bytes above the start as well.
//
// A child that waits without using CPU (blocked on a pipe, say) never meets
// its CPU bound, so the wall clock still ends it, but only as a safety net
// against a hung child: ten minutes plus ten times the CPU bound, far above
// what the CPU bound takes at a load of several times the machine's cores
// (a load of 40 on 8 cores stretches it about five times).
inline TChildResult RunInChild(const std::function<int()>& Work, int CpuSeconds, int64_t Limit)
{
    TChildResult result;
    int channel[2];
    if (pipe(channel) != 0) {
        result.Ending = "no pipe to the child";
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Stopped at the bound (SIGXCPU), or killed a little later should it
        // ignore that; without a core file.
        const rlimit cpu{static_cast<rlim_t>(CpuSeconds), static_cast<rlim_t>(CpuSeconds) + 5};
        setrlimit(RLIMIT_CPU, &cpu);
        const rlimit core{0, 0};
        setrlimit(RLIMIT_CORE, &core);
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
    if (child < 0) {
        close(channel[0]);
        result.Ending = "no child process";
        return result;
    }
    const auto safetyNet = std::chrono::seconds(600 + 10 * int64_t(CpuSeconds));
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    bool hung = false;
    for (;;) {
        const pid_t ended = wait4(child, &status, WNOHANG, &usage);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() - started > safetyNet) {
            hung = true;
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        usleep(20000);
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (read(channel[0], &result.PeakGrowthBytes, sizeof result.PeakGrowthBytes) != sizeof result.PeakGrowthBytes)
        result.PeakGrowthBytes = -1;
    close(channel[0]);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.1f s", result.CpuSeconds);
    if (hung)
        result.Ending = "hung: killed after " + std::to_string(safetyNet.count()) + " s by the clock, having used " +
                        cpu + " of CPU time";
    else if (WIFEXITED(status))
        result.Ending = "exited with " + std::to_string(result.ExitCode) + " after " + cpu + " of CPU time";
    else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                     (WTERMSIG(status) == SIGKILL && result.CpuSeconds >= CpuSeconds)))
        result.Ending = "stopped at its bound of " + std::to_string(CpuSeconds) + " s of CPU time";
    else if (WIFSIGNALED(status))
        result.Ending = std::string("ended by signal ") + strsignal(WTERMSIG(status)) + " after " + cpu +
                        " of CPU time";
    else
        result.Ending = "lost";
    return result;
}

}  // namespace hostile
