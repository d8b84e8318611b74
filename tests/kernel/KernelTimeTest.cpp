/*
 * Checks the kernel's time-zone offsets, its UTC/local conversions, the current UTC time and the
 * temporary-folder lookup. Each test sets TZ or TMPDIR through TEnvScope, which puts back the
 * earlier value, or the earlier absence, when the block ends and reruns tzset. Offsets are minutes
 * east of UTC, and times are TDateTime values counted in days.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/kernel/Kernel.h"

namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// Sets an environment variable for one test and puts the old value back.
class TEnvScope {
public:
    TEnvScope(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        // A null value removes the variable for the scope, which the TMPDIR fallback case needs.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    ~TEnvScope() {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
        tzset();
    }

private:
    std::string FName;
    std::optional<std::string> FOld;
};

TEST(TimeZoneTest, OffsetsFromTheZoneDatabase) {
    struct TCase {
        const char* zone;
        rtl::TDateTime local;
        int32_t minutes;
    } cases[] = {
        {"Asia/Kolkata", EncodeDate(2023, 1, 15) + EncodeTime(12, 0, 0, 0), 330},
        {"Asia/Kolkata", EncodeDate(2023, 7, 15) + EncodeTime(12, 0, 0, 0), 330},
        {"America/St_Johns", EncodeDate(2023, 1, 15) + EncodeTime(12, 0, 0, 0), -210},
        {"America/St_Johns", EncodeDate(2023, 7, 15) + EncodeTime(12, 0, 0, 0), -150},
        // The change to summer time: 2023-03-12 02:00 local.
        {"America/St_Johns", EncodeDate(2023, 3, 12) + EncodeTime(1, 30, 0, 0), -210},
        {"America/St_Johns", EncodeDate(2023, 3, 12) + EncodeTime(3, 30, 0, 0), -150},
        {"Europe/Berlin", EncodeDate(2024, 12, 24) + EncodeTime(18, 0, 0, 0), 60},
        {"Europe/Berlin", EncodeDate(2024, 6, 1) + EncodeTime(0, 0, 0, 0), 120},
        {"Australia/Lord_Howe", EncodeDate(2024, 1, 10) + EncodeTime(9, 0, 0, 0), 660},   // half-hour summer shift
        {"Australia/Lord_Howe", EncodeDate(2024, 7, 10) + EncodeTime(9, 0, 0, 0), 630},
        {"UTC", EncodeDate(2024, 7, 10), 0},
    };
    // The change-over cases use 1:30 and 3:30, on either side of the skipped local hour, so
    // neither answer depends on how a nonexistent local time is resolved.
    for (const auto& c : cases) {
        // The scope lives inside the loop, so each case gets its own zone and TZ is restored
        // before the next case.
        TEnvScope tz("TZ", c.zone);
        EXPECT_EQ(kernel::LocalTimeZoneOffsetMinutes(c.local), c.minutes) << c.zone << " " << c.local;
    }
}

TEST(TimeZoneTest, ConversionsBetweenUtcAndLocal) {
    TEnvScope tz("TZ", "America/St_Johns");
    // 2023-07-15 12:00 UTC is 09:30 local (NDT, -2:30).
    const rtl::TDateTime utc = EncodeDate(2023, 7, 15) + EncodeTime(12, 0, 0, 0);
    const rtl::TDateTime local = EncodeDate(2023, 7, 15) + EncodeTime(9, 30, 0, 0);
    // 1e-9 days is about 0.09 ms, so only rounding error is tolerated.
    EXPECT_NEAR(kernel::UtcToLocal(utc), local, 1e-9);
    EXPECT_NEAR(kernel::LocalToUtc(local), utc, 1e-9);
    EXPECT_EQ(kernel::UtcTimeZoneOffsetMinutes(utc), -150);
    // Winter: 12:00 UTC is 08:30 local.
    const rtl::TDateTime winterUtc = EncodeDate(2023, 1, 15) + EncodeTime(12, 0, 0, 0);
    EXPECT_NEAR(kernel::UtcToLocal(winterUtc), EncodeDate(2023, 1, 15) + EncodeTime(8, 30, 0, 0), 1e-9);
}

TEST(TimeZoneTest, NowUtcAgreesWithTheSystemClock) {
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t now = rtl::DateTimeToUnix(kernel::NowUtc());
    const int64_t after = static_cast<int64_t>(time(nullptr));
    // One second of slack on each side covers time() truncating to whole seconds.
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
    TEnvScope tz("TZ", "Asia/Kolkata");
    // Now is local time, so it must lead NowUtc by the zone offset of 330/1440 days, within five
    // seconds to allow for the gap between the two calls.
    EXPECT_NEAR(rtl::Now() - kernel::NowUtc(), 330.0 / 1440.0, 5.0 / 86400.0);
}

TEST(TempFolderTest, TmpdirOrTmp) {
    {
        TEnvScope env("TMPDIR", nullptr);
        // With TMPDIR unset the answer is /tmp. Each answer here ends in a slash, which is why "/"
        // comes back unchanged.
        EXPECT_EQ(kernel::TempFolder(), u"/tmp/");
    }
    {
        TEnvScope env("TMPDIR", "/");
        EXPECT_EQ(kernel::TempFolder(), u"/");
    }
    {
        TEnvScope env("TMPDIR", "/usr/share");
        EXPECT_EQ(kernel::TempFolder(), u"/usr/share/");
    }
    {
        // A folder that does not exist is no place for temporary files.
        TEnvScope env("TMPDIR", "/no/such/folder/anywhere");
        EXPECT_EQ(kernel::TempFolder(), u"/tmp/");
    }
}

}  // namespace
