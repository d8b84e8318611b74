// The process-wide generator must reproduce the classic sequence exactly:
// other code derives passwords and resource names from it.
#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"

namespace {

// Expected values worked out by hand from
//   seed := seed * 134775813 + 1 (mod 2^32), answer := (n * seed) >> 32
struct TStep {
    uint32_t seedAfter;
    uint32_t random100;
};

TEST(RandomTest, SequenceFromSeedZero) {
    // seed 0 -> 1 -> 134775814 -> 3698175007 -> 870078620
    const TStep steps[] = {
        {1u, 0u},             // 100 * 1 >> 32 = 0
        {134775814u, 3u},     // 13477581400 / 2^32 = 3.13
        {3698175007u, 86u},   // 369817500700 / 2^32 = 86.1
        {870078620u, 20u},    // 87007862000 / 2^32 = 20.2
    };
    rtl::SetRandSeed(0);
    for (const auto& step : steps) {
        EXPECT_EQ(rtl::Random(100), step.random100);
        EXPECT_EQ(rtl::RandSeed(), step.seedAfter);
    }
}

TEST(RandomTest, SeedWrapsAndLargeRangesUseFullProduct) {
    // 0x12345678 * 134775813 + 1 = 0xCB5B9059 (mod 2^32)
    rtl::SetRandSeed(0x12345678u);
    EXPECT_EQ(rtl::Random(6), 4u);   // 6 * 3411775577 >> 32 = 4.77
    EXPECT_EQ(rtl::RandSeed(), 0xCB5B9059u);
    // Next seed 0x79FFB5BE; n near 2^32 needs the 64-bit product.
    EXPECT_EQ(rtl::Random(0xFFFFFFFFu), 2046801341u);   // floor((2^32-1) * 2046801342 / 2^32)
    EXPECT_EQ(rtl::RandSeed(), 0x79FFB5BEu);
}

TEST(RandomTest, RandomZeroStillStepsTheSeed) {
    rtl::SetRandSeed(0);
    EXPECT_EQ(rtl::Random(0), 0u);
    EXPECT_EQ(rtl::RandSeed(), 1u);
}

TEST(RandomTest, RandomDoubleIsSeedOverTwoToThe32) {
    rtl::SetRandSeed(0x12345678u);
    EXPECT_DOUBLE_EQ(rtl::RandomDouble(), 3411775577.0 / 4294967296.0);
    const double next = rtl::RandomDouble();
    EXPECT_DOUBLE_EQ(next, 2046801342.0 / 4294967296.0);
    EXPECT_GE(next, 0.0);
    EXPECT_LT(next, 1.0);
}

TEST(RandomTest, RandomizeChangesTheSeed) {
    // Two clock readings a moment apart give different seeds.
    rtl::Randomize();
    const uint32_t first = rtl::RandSeed();
    bool changed = false;
    for (int i = 0; i < 1000 && !changed; ++i) {
        rtl::Randomize();
        changed = rtl::RandSeed() != first;
    }
    EXPECT_TRUE(changed);
}

}  // namespace
