// Step timing of the engine-only benchmark programs: the time of each step
// and the memory after it (resident now and at most so far), on standard
// error.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

namespace bench {

class TStepClock {
public:
    explicit TStepClock(bool Quiet) : FQuiet(Quiet), FStart(Now()), FLast(FStart) {}
    void Step(const char* Name) {
        const auto now = Now();
        if (!FQuiet)
            std::fprintf(stderr, "%-24s %8.3f s   rss %6ld KiB   peak %6ld KiB\n", Name, Seconds(now - FLast),
                         StatusKiB("VmRSS:"), StatusKiB("VmHWM:"));
        FLast = now;
    }
    void Total() {
        if (!FQuiet)
            std::fprintf(stderr, "%-24s %8.3f s\n", "total", Seconds(Now() - FStart));
    }

private:
    // A line of /proc/self/status in KiB (-1 where there is none).
    static long StatusKiB(const char* Key) {
        long value = -1;
        if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, Key, std::strlen(Key)) == 0)
                    value = std::strtol(line + std::strlen(Key), nullptr, 10);
            std::fclose(f);
        }
        return value;
    }

    using TClock = std::chrono::steady_clock;
    static TClock::time_point Now() { return TClock::now(); }
    static double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }
    bool FQuiet;
    TClock::time_point FStart, FLast;
};

// The command line both programs share: SOURCE ATTACHMENT PAGE OUTPUT
// [--quiet]. False (after printing Usage) when it is not one.
inline bool ParseCommandLine(int argc, char** argv, const char* Usage, int32_t& page, bool& quiet) {
    quiet = argc == 6 && std::string(argv[5]) == "--quiet";
    char* end = nullptr;
    const long value = (argc == 5 || quiet) ? std::strtol(argv[3], &end, 10) : 0;
    if (!end || *end || value < 1 || value > INT32_MAX) {
        std::fputs(Usage, stderr);
        return false;
    }
    page = static_cast<int32_t>(value);
    return true;
}

}  // namespace bench
