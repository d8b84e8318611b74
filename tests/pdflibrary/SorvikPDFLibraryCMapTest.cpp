// The character map container: sections by size, ordered insertion with
// target records moving along, codespace ranges and clearing.
#include <gtest/gtest.h>

#include "pdflibrary/SorvikPDFLibraryCMap.h"

using namespace pdflib;

TEST(CMap, CodesStayAscendingAndTargetsMoveWithThem)
{
    TSorvikPDFLibraryCMap map;
    // Equal codes keep their order of arrival: the two 5s are told apart by their targets.
    map.AddMapping(2, 5, {0x00, 0x51});
    map.AddMapping(2, 3, {0x00, 0x31});
    map.AddMapping(2, 5, {0x00, 0x52});
    map.AddMapping(2, 4, {0x00, 0x41});
    map.AddMapping(2, -7, {0xFF, 0x01});   // negative codes sort first
    map.AddMapping(2, 9, {0x00, 0x91});    // ascending arrival appends

    ASSERT_EQ(map.SectionCount(), 1);
    const TSorvikPDFLibraryCMapSection* s = map.Section(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->InputSize, 2);
    EXPECT_EQ(s->TargetSize, 2);
    EXPECT_EQ(s->Codes, (std::vector<int32_t>{-7, 3, 4, 5, 5, 9}));
    EXPECT_EQ(s->Targets, (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x31, 0x00, 0x41, 0x00, 0x51, 0x00, 0x52, 0x00, 0x91}));
    EXPECT_EQ(s->TargetAt(3), (TVPLByteArray{0x00, 0x51}));
    EXPECT_EQ(s->TargetAt(4), (TVPLByteArray{0x00, 0x52}));
    EXPECT_TRUE(s->TargetAt(6).empty());
    EXPECT_TRUE(s->TargetAt(-1).empty());
}

TEST(CMap, SectionsAreKeyedByInputAndTargetSizeInCreationOrder)
{
    TSorvikPDFLibraryCMap map;
    map.AddMapping(2, 0x41, {0x00, 0x41});
    map.AddMapping(2, 0x42, {0xD8, 0x3D, 0xDE, 0x00});
    map.AddMapping(1, 0x43, {0x00, 0x43});
    map.AddMapping(2, 0x40, {0x00, 0x40});   // back to the first section
    map.AddMapping(2, 0x44, {});             // an empty target has a section of its own

    ASSERT_EQ(map.SectionCount(), 4);
    const struct {
        int32_t input, target;
        std::vector<int32_t> codes;
    } expected[] = {{2, 2, {0x40, 0x41}}, {2, 4, {0x42}}, {1, 2, {0x43}}, {2, 0, {0x44}}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto* s = map.Section(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->InputSize, expected[i].input);
        EXPECT_EQ(s->TargetSize, expected[i].target);
        EXPECT_EQ(s->Codes, expected[i].codes);
        EXPECT_EQ(s->Targets.size(), s->Codes.size() * static_cast<size_t>(s->TargetSize));
    }
    EXPECT_EQ(map.Section(4), nullptr);
    EXPECT_EQ(map.Section(-1), nullptr);
}

TEST(CMap, ClearDropsSectionsAndRangesButKeepsIdentity)
{
    TSorvikPDFLibraryCMap map;
    EXPECT_FALSE(map.IsIdentity());
    map.AddCodespaceRange(0x0000, 0xFFFF, 2);
    map.AddCodespaceRange(0x20, 0x10, 1);   // not checked, kept as given
    map.AddMapping(2, 1, {1, 2});
    map.SetIdentity();
    ASSERT_EQ(map.CodespaceRanges().size(), 2u);
    EXPECT_EQ(map.CodespaceRanges()[1], (std::pair<int32_t, int32_t>(0x20, 0x10)));

    map.Clear();
    EXPECT_EQ(map.SectionCount(), 0);
    EXPECT_TRUE(map.CodespaceRanges().empty());
    EXPECT_TRUE(map.IsIdentity());

    // Usable again after clearing.
    map.AddMapping(2, 7, {7, 7});
    ASSERT_EQ(map.SectionCount(), 1);
    EXPECT_EQ(map.Section(0)->Codes, (std::vector<int32_t>{7}));
}

TEST(CMap, ManyCodesInReverseOrderEndSorted)
{
    TSorvikPDFLibraryCMap map;
    for (int32_t code = 999; code >= 0; --code)
        map.AddMapping(2, code, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
    const auto* s = map.Section(0);
    ASSERT_EQ(s->Count(), 1000);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(s->Codes[static_cast<size_t>(i)], i);
        ASSERT_EQ(s->TargetAt(i), (TVPLByteArray{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    }
}
