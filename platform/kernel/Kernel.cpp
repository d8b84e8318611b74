/*
 * Wraps file queries by name, time-zone conversion, the temporary folder, code page 1252 and
 * locale collation over POSIX and the C library. Every by-name function rejects an empty name or
 * one with an embedded NUL before any system call. The UTF-16 overloads convert to UTF-8 and call
 * the narrow ones. Times are TDateTime days: conversions add or subtract the zone offset in force,
 * looked up with localtime_r for UTC instants and mktime for local wall-clock times.
 */
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel {

namespace {

// A name usable with the system calls: no embedded NUL (it would name another file).
bool UsableName(const std::string& name) {
    return !name.empty() && name.find('\0') == std::string::npos;
}

bool StatName(const std::string& name, struct stat& st) {
    // stat follows symbolic links, so callers see the link's target; a dangling link answers
    // false.
    return UsableName(name) && ::stat(name.c_str(), &st) == 0;
}

constexpr double kSecsPerDay = 86400.0;

rtl::TDateTime TimestampToDateTime(int64_t seconds, uint32_t nanoseconds) {
    rtl::TDateTime d = rtl::UnixToDateTime(seconds);
    const double frac = static_cast<double>(nanoseconds) / 1e9 / kSecsPerDay;
    // For a negative TDateTime the fraction is subtracted, growing its magnitude as a negative
    // date's time of day does; 500000000 ns is about 5.8e-6 days.
    return d >= 0 ? d + frac : d - frac;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files by name

bool FileExists(const std::string& fileName) {
    struct stat st {};
    // Anything that is not a directory counts, pipes and devices included.
    return StatName(fileName, st) && !S_ISDIR(st.st_mode);
}

bool FileExists(const std::u16string& fileName) { return FileExists(rtl::WideToUtf8(fileName)); }

bool DirectoryExists(const std::string& dirName) {
    struct stat st {};
    return StatName(dirName, st) && S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::u16string& dirName) { return DirectoryExists(rtl::WideToUtf8(dirName)); }

bool DeleteFile(const std::string& fileName) {
    // unlink refuses directories, so a folder name answers false.
    return UsableName(fileName) && ::unlink(fileName.c_str()) == 0;
}

bool DeleteFile(const std::u16string& fileName) { return DeleteFile(rtl::WideToUtf8(fileName)); }

bool RenameFile(const std::string& oldName, const std::string& newName) {
    // rename replaces an existing newName; across file systems it fails and answers false.
    return UsableName(oldName) && UsableName(newName) && ::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool RenameFile(const std::u16string& oldName, const std::u16string& newName) {
    return RenameFile(rtl::WideToUtf8(oldName), rtl::WideToUtf8(newName));
}

int64_t FileSize(const std::string& fileName) {
    struct stat st {};
    // -1 for a missing file, an unusable name or a directory, so 0 always means an empty file.
    if (!StatName(fileName, st) || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FileSize(const std::u16string& fileName) { return FileSize(rtl::WideToUtf8(fileName)); }

bool GetFileTimesUtc(const std::string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                     rtl::TDateTime& lastAccess) {
    // Zeroed first so that on false the outputs hold 0, not stale values.
    creation = lastWrite = lastAccess = 0;
    if (!UsableName(fileName)) return false;
    struct statx sx {};
    // AT_STATX_SYNC_AS_STAT with no nofollow flag behaves like stat and follows links; BTIME is
    // asked for but may be left out of the answer's mask.
    if (::statx(AT_FDCWD, fileName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    lastWrite = TimestampToDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    lastAccess = TimestampToDateTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // Not every file system records when a file was born.
    if (sx.stx_mask & STATX_BTIME)
        creation = TimestampToDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else
        creation = lastWrite;
    return true;
}

bool GetFileTimesUtc(const std::u16string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                     rtl::TDateTime& lastAccess) {
    return GetFileTimesUtc(rtl::WideToUtf8(fileName), creation, lastWrite, lastAccess);
}

bool GetFileTimes(const std::string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                  rtl::TDateTime& lastAccess) {
    if (!GetFileTimesUtc(fileName, creation, lastWrite, lastAccess)) return false;
    // Each time gets the offset in force at its own instant, so a winter creation and a summer
    // write can shift by different amounts.
    creation = UtcToLocal(creation);
    lastWrite = UtcToLocal(lastWrite);
    lastAccess = UtcToLocal(lastAccess);
    return true;
}

bool GetFileTimes(const std::u16string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                  rtl::TDateTime& lastAccess) {
    return GetFileTimes(rtl::WideToUtf8(fileName), creation, lastWrite, lastAccess);
}

// ---------------------------------------------------------------------------
// Time zone

namespace {

// Seconds east of UTC in force at the given instant.
int64_t OffsetSecondsAt(time_t t) {
    tm local{};
    // A time that localtime_r cannot convert is treated as UTC.
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

// Seconds east of UTC in force at the given local wall-clock time.
int64_t OffsetSecondsAtLocal(rtl::TDateTime local) {
    uint16_t y, mo, d, h, mi, s, ms;
    rtl::DecodeDate(local, y, mo, d);
    rtl::DecodeTime(local, h, mi, s, ms);
    tzset();
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // For a wall-clock time that occurs twice or not at all at a transition, mktime picks the
    // offset.
    t.tm_isdst = -1;   // let the zone rules decide
    errno = 0;
    const time_t instant = mktime(&t);
    // -1 is also a valid instant, one second before the epoch, so only errno marks failure.
    if (instant == static_cast<time_t>(-1) && errno != 0) return 0;
    // mktime fills tm_gmtoff for the instant it chose.
    return t.tm_gmtoff;
}

}  // namespace

int32_t LocalTimeZoneOffsetMinutes(rtl::TDateTime local) {
    // Division truncates toward zero: 19800 s gives 330 minutes, and leftover seconds are dropped.
    return static_cast<int32_t>(OffsetSecondsAtLocal(local) / 60);
}

int32_t UtcTimeZoneOffsetMinutes(rtl::TDateTime utc) {
    return static_cast<int32_t>(OffsetSecondsAt(static_cast<time_t>(rtl::DateTimeToUnix(utc))) / 60);
}

rtl::TDateTime UtcToLocal(rtl::TDateTime utc) {
    const int64_t offset = OffsetSecondsAt(static_cast<time_t>(rtl::DateTimeToUnix(utc)));
    // An offset of 3600 s adds 1/24 day.
    return utc + static_cast<double>(offset) / kSecsPerDay;
}

rtl::TDateTime LocalToUtc(rtl::TDateTime local) {
    // The offset is looked up at the local time itself, not at the resulting UTC instant.
    return local - static_cast<double>(OffsetSecondsAtLocal(local)) / kSecsPerDay;
}

rtl::TDateTime NowUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds, like the local clock.
    const uint32_t ns = static_cast<uint32_t>(ts.tv_nsec / 1000000 * 1000000);
    return TimestampToDateTime(ts.tv_sec, ns);
}

// ---------------------------------------------------------------------------
// Temporary folder

std::u16string TempFolder() {
    std::string dir;
    const char* env = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set, non-empty and an existing directory.
    if (env && *env && DirectoryExists(std::string(env))) dir = env;
    else dir = "/tmp";
    // The trailing slash lets callers append a file name directly.
    if (dir.back() != '/') dir += '/';
    return rtl::Utf8ToWide(dir);
}

// ---------------------------------------------------------------------------
// Code page 1252

namespace {

// 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control with the same number, as the system's best-fit table does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t AnsiCharToWide(uint8_t c) {
    // Only 0x80 to 0x9F differ from Latin-1; every other byte maps to the same code point.
    if (c >= 0x80 && c <= 0x9F) return kCp1252High[c - 0x80];
    return static_cast<char16_t>(c);
}

int32_t WideCharToAnsi(char16_t c) {
    // Below 0x80 and 0xA0 to 0xFF map to themselves; anything else is searched in the 32 entries,
    // and -1 means no byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return 0x80 + i;
    return -1;
}

std::u16string AnsiToWide(const std::string& s) {
    std::u16string r;
    r.reserve(s.size());
    for (char c : s) r.push_back(AnsiCharToWide(static_cast<uint8_t>(c)));
    return r;
}

std::string WideToAnsi(const std::u16string& s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // A valid surrogate pair becomes one '?', not two; a lone surrogate finds no byte and also
        // becomes '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            r.push_back('?');   // one character beyond the BMP
            ++i;
            continue;
        }
        const int32_t b = WideCharToAnsi(c);
        r.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return r;
}

// ---------------------------------------------------------------------------
// Locale-aware comparison

namespace {

// UTF-16 to wide characters for the C library; lone surrogates pass as they are.
std::wstring ToWString(const std::u16string& s, bool ignoreCase) {
    std::wstring w;
    w.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Combines a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        }
        wchar_t wc = static_cast<wchar_t>(cp);
        // towlower folds one character at a time in the current locale, so a fold that changes the
        // length is not made.
        if (ignoreCase) wc = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc)));
        w.push_back(wc);
    }
    return w;
}

}  // namespace

int32_t CompareStringLocale(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
    const std::wstring wa = ToWString(a, ignoreCase), wb = ToWString(b, ignoreCase);
    // wcscoll stops at NUL, so compare NUL-separated pieces in turn.
    size_t ia = 0, ib = 0;
    for (;;) {
        // Each piece runs up to the next NUL or the end; "a\0b" against "a" compares "a" with "a"
        // first.
        const size_t ea = std::min(wa.find(L'\0', ia), wa.size());
        const size_t eb = std::min(wb.find(L'\0', ib), wb.size());
        const int c = std::wcscoll(wa.substr(ia, ea - ia).c_str(), wb.substr(ib, eb - ib).c_str());
        if (c != 0) return c < 0 ? -1 : 1;
        const bool endA = ea >= wa.size(), endB = eb >= wb.size();
        // When the pieces so far are equal, the side with no more pieces sorts first: "a" before
        // "a\0b".
        if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
        ia = ea + 1;
        ib = eb + 1;
    }
}

int32_t CompareStringAnsi(const std::string& a, const std::string& b, bool ignoreCase) {
    // The bytes are read as code page 1252 whatever the locale's own encoding, then collated like
    // UTF-16 text.
    return CompareStringLocale(AnsiToWide(a), AnsiToWide(b), ignoreCase);
}

}  // namespace kernel
