// The library's containers and helpers: string and integer lists, the number
// set, the wide-name file stream, PDF dates, unique tags and text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);   // from the AddressSanitizer run time
#else
#include <malloc.h>
#endif

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "platform/kernel/Com.h"
#include "platform/kernel/Kernel.h"
#include "support/TestSupport.h"

using namespace pdflib;

namespace {

// Bytes currently in use on the heap, taken from the sanitizer's allocator under AddressSanitizer
// and from mallinfo2().uordblks otherwise. Callers only compare two readings, so only the
// difference matters.
size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Turns a small integer into a distinct pointer value to use as a list object; it is never
// dereferenced.
void* Tag(intptr_t n)
{
    return reinterpret_cast<void*>(n);
}

// Copies the list's strings in index order so whole contents can be compared with a single
// EXPECT_EQ.
std::vector<std::string> Items(const TVelqoPDFStringList& list)
{
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i)
        items.push_back(list.GetString(i));
    return items;
}

// Sets TZ for the lifetime of the object and restores the previous value.
class ZoneScope {
public:
    // The old value is copied into FOld because a later setenv may overwrite the storage getenv
    // pointed to. tzset makes the C library reread TZ before any time conversion.
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            FHad = true;
            FOld = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the exact earlier TZ, or removes it if there was none, so one test's zone never
    // leaks into the next.
    ~ZoneScope()
    {
        if (FHad)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // FHad tells an unset TZ apart from one set to empty text, which the destructor must restore
    // differently.
    bool FHad = false;
    std::string FOld;
};

// Builds a TDateTime by adding the encoded date to the encoded time of day; seconds and
// milliseconds default to 0.
rtl::TDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return rtl::EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d)) +
           rtl::EncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s),
                           static_cast<uint16_t>(ms));
}

}  // namespace

// ---------------------------------------------------------------------------
// String list

TEST(VelqoPDFStringList, UnsortedListAppendsEverything)
{
    TVelqoPDFStringList list;
    // Add and AddObject on an unsorted list append and return the new index, equal strings
    // included. An item added without an object holds null.
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.AddObject("a", Tag(7)), 1);
    EXPECT_EQ(list.Add("b"), 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(list.GetObject(1), Tag(7));
    EXPECT_EQ(list.GetObject(0), nullptr);
}

TEST(VelqoPDFStringList, SortedListFollowsItsDuplicatePolicy)
{
    {
        // 0: the second addition answers the existing index and adds nothing.
        TVelqoPDFStringList list;
        list.SetSorted(true);
        EXPECT_EQ(list.AddObject("same", Tag(1)), 0);
        EXPECT_EQ(list.AddObject("same", Tag(2)), 0);
        EXPECT_EQ(list.Count(), 1);
        // The kept object is the first one, so the second addition's object is simply dropped.
        EXPECT_EQ(list.GetObject(0), Tag(1));
    }
    {
        // 1: the new "b" goes before the old one, and Find answers the leftmost.
        TVelqoPDFStringList list;
        list.SetSorted(true);
        list.SetDuplicates(TVelqoPDFStringList::dupLeftmost);
        list.AddObject("b", Tag(1));
        list.AddObject("a", Tag(2));
        // The returned index 1 is where the new "b" went, ahead of the older "b" now at 2, so
        // among equal strings the newest comes first.
        EXPECT_EQ(list.AddObject("b", Tag(3)), 1);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "b"}));
        EXPECT_EQ(list.GetObject(1), Tag(3));
        EXPECT_EQ(list.GetObject(2), Tag(1));
        // A fourth "b" again goes in first, so Find's leftmost match at 1 carries the newest
        // object, Tag(4).
        list.AddObject("b", Tag(4));
        int32_t index = -1;
        EXPECT_TRUE(list.Find("b", index));
        EXPECT_EQ(index, 1);
        EXPECT_EQ(list.GetObject(1), Tag(4));
    }
    {
        // 2: accepted without error at the equal item the search met.
        TVelqoPDFStringList list;
        list.SetSorted(true);
        list.SetDuplicates(TVelqoPDFStringList::dupInsertAtMatch);
        for (const char* s : {"c", "a", "b", "b", "b", "c"})
            list.Add(s);
        // All six additions are kept, duplicates included, and the list still ends in order.
        EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "b", "b", "c", "c"}));
    }
}

TEST(VelqoPDFStringList, SortedInsertionKeepsOrderAndFindGivesInsertionPoint)
{
    TVelqoPDFStringList list;
    list.SetSorted(true);
    // Ten-digit offsets, as the cross-reference code sorts them.
    for (int64_t v : {5000000000LL, 17LL, 9LL, 123456LL, 17LL, 0LL})
        list.Add(IntToZeroPadded(v, 10));
    // 17 is added twice but listed once, because the default policy drops the second copy, so six
    // additions give five items. Padding every value to ten digits makes text order match numeric
    // order, which puts 5000000000 last.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"0000000000", "0000000009", "0000000017", "0000123456",
                                                    "5000000000"}));
    int32_t index = -1;
    // A failed Find still sets index to the insertion point. "0000000010" belongs after
    // "0000000009", at 2. A key beyond every item gives Count, which is 5.
    EXPECT_FALSE(list.Find("0000000010", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("9999999999", index));
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(list.Find("0000000000", index));
    EXPECT_EQ(index, 0);
}

TEST(VelqoPDFStringList, CaseSensitivityDecidesWhatFindMatches)
{
    TVelqoPDFStringList plain;
    TVelqoPDFCaseSensitiveStringList exact;
    EXPECT_FALSE(plain.GetCaseSensitive());
    EXPECT_TRUE(exact.GetCaseSensitive());
    EXPECT_FALSE(exact.GetSorted());
    EXPECT_EQ(exact.GetDuplicates(), 0);
    // Both lists get the same sorted items, so the case rule is the only difference between them.
    for (TVelqoPDFStringList* list : {static_cast<TVelqoPDFStringList*>(&plain), static_cast<TVelqoPDFStringList*>(&exact)}) {
        list->SetSorted(true);
        list->Add("abc");
        list->Add("xyz");
    }
    int32_t index = -1;
    EXPECT_TRUE(plain.Find("ABC", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(exact.Find("ABC", index));
    EXPECT_TRUE(exact.Find("abc", index));
    // A case-insensitive sorted list takes "ABC" as the "abc" it holds.
    EXPECT_EQ(plain.Add("ABC"), 0);
    EXPECT_EQ(plain.Count(), 2);
    // The case-sensitive list stores "ABC" as a separate item and grows to three.
    exact.Add("ABC");
    EXPECT_EQ(exact.Count(), 3);
}

TEST(VelqoPDFStringList, SetTextSplitsAtLineBreaksAndDropsEmptyLines)
{
    const struct {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {std::string("one\r\n\r\ntwo\0three", 16), {"one", "two", "three"}},
        {"", {""}},
        {"\r\n\r\n\n\r", {}},
        {"single", {"single"}},
        {"a\rb\nc\r\n", {"a", "b", "c"}},
        {std::string("\0\0x", 3), {"x"}},
        {"\n\n  spaced  \n", {"  spaced  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TVelqoPDFStringList list;
        list.Add("old");   // replaced, not kept
        list.SetText(c.text);
        EXPECT_EQ(Items(list), c.items);
    }
    // A sorted list places the lines.
    TVelqoPDFStringList sorted;
    sorted.SetSorted(true);
    // In a sorted list the lines end up in order, not in the order they appear in the text.
    sorted.SetText("c\nb\na");
    EXPECT_EQ(Items(sorted), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(VelqoPDFStringList, OutOfRangeIndexesAreHarmless)
{
    TVelqoPDFStringList list;
    list.AddObject("x", Tag(1));
    // For any index below 0, or at or past Count, including the int32 extremes, reads give null
    // and empty text, and SetObject and ExchangeItems change nothing.
    for (int32_t bad : {-1, 1, 100, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(list.GetObject(bad), nullptr);
        list.SetObject(bad, Tag(9));
        EXPECT_EQ(list.GetString(bad), "");
        list.ExchangeItems(0, bad);
    }
    // The loop left item 0 untouched: it keeps both its text and its object.
    EXPECT_EQ(list.GetObject(0), Tag(1));
    EXPECT_EQ(list.GetString(0), "x");
    list.SetObject(0, Tag(2));
    EXPECT_EQ(list.GetObject(0), Tag(2));
    // InsertItem is stricter than the other accessors. A position outside 0..Count raises
    // EListError, and Count itself appends.
    EXPECT_THROW(list.InsertItem(-1, "y", nullptr), rtl::EListError);
    EXPECT_THROW(list.InsertItem(2, "y", nullptr), rtl::EListError);
    list.InsertItem(1, "y", nullptr);   // at Count: appends
    list.InsertItem(0, "w", nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"w", "x", "y"}));
}

TEST(VelqoPDFStringList, SortOrdersWholeListAndCarriesObjects)
{
    TVelqoPDFStringList list;
    uint32_t seed = 12345;
    std::multiset<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        // A fixed-seed linear congruential step gives the same 2000 inputs on every run, and
        // taking the value modulo 500 forces many equal strings.
        seed = seed * 1103515245u + 12345u;
        const std::string s = IntToZeroPadded((seed >> 8) % 500, 4);   // many duplicates
        // Each object is the same number as its text, so after sorting every object can be checked
        // against its own string, which proves objects move together with their strings.
        list.AddObject(s, Tag((seed >> 8) % 500));
        expected.insert(s);
    }
    list.Sort();
    // Sort orders the items once but does not switch the list into sorted mode.
    EXPECT_FALSE(list.GetSorted());
    ASSERT_EQ(list.Count(), 2000);
    std::multiset<std::string> seen;
    for (int32_t i = 0; i < list.Count(); ++i) {
        seen.insert(list.GetString(i));
        EXPECT_EQ(list.GetObject(i), Tag(std::stoi(list.GetString(i)))) << i;
        if (i > 0) {
            ASSERT_LE(list.CompareStrings(list.GetString(i - 1), list.GetString(i)), 0) << i;
        }
    }
    // Comparing multisets shows that no item was lost or duplicated during sorting.
    EXPECT_EQ(seen, expected);

    // Already sorted, reversed and all-equal inputs.
    for (const std::vector<std::string>& input :
         {std::vector<std::string>{"a", "b", "c", "d", "e"}, std::vector<std::string>{"e", "d", "c", "b", "a"},
          std::vector<std::string>{"q", "q", "q", "q"}, std::vector<std::string>{"b", "A", "a", "B"}}) {
        // The last input mixes cases. Order is judged by the list's own CompareStrings, so a
        // case-insensitive list may place "A" and "a" either way.
        TVelqoPDFStringList small;
        for (const auto& s : input)
            small.Add(s);
        small.Sort();
        for (int32_t i = 1; i < small.Count(); ++i)
            EXPECT_LE(small.CompareStrings(small.GetString(i - 1), small.GetString(i)), 0);
    }
}

TEST(VelqoPDFStringList, BlockGrowsGeometricallyAndClearFreesIt)
{
    TVelqoPDFStringList list;
    // Small steps while the list is small, a quarter of the size once above 64.
    const std::pair<int, int32_t> steps[] = {{1, 4}, {5, 8}, {9, 12}, {13, 28}, {29, 44}, {77, 95}, {96, 118}};
    int added = 0;
    for (const auto& [count, capacity] : steps) {
        while (added < count)
            list.Add(std::to_string(added++));
        EXPECT_EQ(list.Capacity(), capacity) << count;
    }
    while (added < 100000)
        list.Add(std::to_string(added++));
    // A bound of count plus a quarter plus 16 shows that, at 100,000 items, the block never grew
    // by more than one quarter-size step past what it needed.
    EXPECT_LT(list.Capacity(), 100000 + 100000 / 4 + 16);
    EXPECT_EQ(list.GetString(99999), "99999");

    // Clear on a filled list releases the whole block, so Capacity drops to 0.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);

    // An empty list keeps a block it was given.
    list.SetCapacity(10);
    list.Clear();
    EXPECT_EQ(list.Capacity(), 10);
    // Shrinking below the count drops the items past the new end.
    for (int i = 0; i < 6; ++i)
        list.Add(std::to_string(i));
    list.SetCapacity(3);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(CompareText, FullLengthComparisonWithAndWithoutCase)
{
    EXPECT_EQ(CompareTextIgnoreCase("abc", "ABC"), 0);
    EXPECT_NE(CompareTextCaseSensitive("abc", "ABC"), 0);
    EXPECT_EQ(CompareTextCaseSensitive("abc", "abc"), 0);
    // In these cases the result is exactly -1, 0 or 1, not an arbitrary byte difference.
    EXPECT_EQ(CompareTextIgnoreCase("abc", "abd"), -1);
    EXPECT_EQ(CompareTextIgnoreCase("abd", "ABC"), 1);
    // Embedded zero bytes are part of the text.
    EXPECT_EQ(CompareTextCaseSensitive(std::string("a\0b", 3), std::string("a\0c", 3)), -1);
    // A prefix sorts first even when the extra byte is zero, so comparison runs over the stored
    // length and does not stop at a zero byte.
    EXPECT_EQ(CompareTextCaseSensitive("a", std::string("a\0", 2)), -1);
    EXPECT_EQ(CompareTextIgnoreCase(std::string("a\0B", 3), std::string("A\0b", 3)), 0);
}

// ---------------------------------------------------------------------------
// Integer list

TEST(VelqoPDFIntegerList, SortsExtremesAscendingAndFindsValues)
{
    TVelqoPDFIntegerList list;
    // The values include both int32 extremes and pairs whose difference does not fit in int32, so
    // a comparison built on subtraction would order them wrongly.
    const std::vector<int32_t> values = {7, INT32_MAX, -1, INT32_MIN, 0, 7, -2000000000, 2000000000, 1};
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(list.AddValue(values[i]), static_cast<int32_t>(i));
    // IndexOfValue answers the first match (7 at 0, not at 5) and -1 when the value is absent.
    EXPECT_EQ(list.IndexOfValue(7), 0);
    EXPECT_EQ(list.IndexOfValue(INT32_MIN), 3);
    EXPECT_EQ(list.IndexOfValue(42), -1);

    list.SortAscending();
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> got;
    for (int32_t i = 0; i < list.Count(); ++i)
        got.push_back(list.Value(i));
    EXPECT_EQ(got, sorted);
    // Value checks its index: reading at Count raises EListError.
    EXPECT_THROW(list.Value(list.Count()), rtl::EListError);

    // CompareIntegers is only checked for its sign, and INT32_MIN against INT32_MAX must be
    // negative.
    EXPECT_LT(CompareIntegers(INT32_MIN, INT32_MAX), 0);
    EXPECT_GT(CompareIntegers(INT32_MAX, -1), 0);
    EXPECT_EQ(CompareIntegers(-5, -5), 0);
}

// ---------------------------------------------------------------------------
// Number set

TEST(VPLSortedUniqueIntegerList, TestAndAddReportsFirstInsertionOnly)
{
    TVPLSortedUniqueIntegerList set;
    // TestAndAdd returns true only when it inserted the value, which lets one call both test for
    // and record a first sighting.
    EXPECT_TRUE(set.TestAndAdd(70000));
    EXPECT_FALSE(set.TestAndAdd(70000));
    EXPECT_TRUE(set.Contains(70000));
    EXPECT_FALSE(set.Contains(70001));
    EXPECT_FALSE(set.Contains(70001));   // asking adds nothing
    EXPECT_EQ(set.Count(), 1);
    // Values are unsigned: -1 is 0xFFFFFFFF, the largest.
    EXPECT_TRUE(set.TestAndAdd(static_cast<uint32_t>(-1)));
    EXPECT_TRUE(set.TestAndAdd(0));
    EXPECT_TRUE(set.Contains(0xFFFFFFFFu));
    // Values lists the contents in ascending unsigned order, with 0xFFFFFFFF last.
    EXPECT_EQ(set.Values(), (std::vector<uint32_t>{0, 70000, 0xFFFFFFFFu}));
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_FALSE(set.Contains(70000));
    EXPECT_TRUE(set.TestAndAdd(70000));
}

TEST(VPLSortedUniqueIntegerList, AgreesWithAReferenceSetOverACraftedSpread)
{
    TVPLSortedUniqueIntegerList set;
    std::set<uint32_t> reference;
    // Every addition is checked against std::set's own insert result, so a wrong answer stops the
    // test at the first value that differs.
    auto add = [&](uint32_t v) {
        const bool fresh = reference.insert(v).second;
        ASSERT_EQ(set.TestAndAdd(v), fresh) << v;
    };
    // A dense run across group borders (large enough to turn groups into bit maps),
    // added partly backwards.
    for (uint32_t v = 0; v < 150000; v += 2)
        add(v);
    // Counting down by 2 from 149999 covers the odd values. The loop ends when 1 minus 2 wraps the
    // unsigned counter to a huge number, which fails the < 150000 test.
    for (uint32_t v = 149999; v < 150000; v -= 2)
        add(v);
    // Group edges and the ends of the range.
    for (uint32_t v : {65535u, 65536u, 131071u, 131072u, 0x7FFFFFFFu, 0x80000000u, 0xFFFF0000u, 0xFFFFFFFFu})
        add(v);
    // Pseudo-random numbers over the whole range, each added twice.
    uint32_t seed = 2463534242u;
    // A shift-and-xor generator with a fixed seed spreads values over all 32 bits. Each value is
    // added twice, so the second call must return false.
    for (int i = 0; i < 20000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        add(seed);
        add(seed);
    }
    // One sparse group filled up to and past the point where it changes form.
    for (uint32_t low = 0; low < 5000; ++low)
        add(0x00420000u | ((low * 40503u) & 0xFFFFu));

    EXPECT_EQ(set.Count(), static_cast<int64_t>(reference.size()));
    EXPECT_EQ(set.Values(), std::vector<uint32_t>(reference.begin(), reference.end()));
    // A second fixed generator probes values that are mostly absent, checking Contains against the
    // reference set.
    seed = 99;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 134775813u + 1;
        ASSERT_EQ(set.Contains(seed), reference.count(seed) == 1) << seed;
    }
}

TEST(VPLSortedUniqueIntegerList, MemoryFollowsTheNumbersStoredNotTheirSpread)
{
    // One number in each of the 65,536 high-word groups, and a question about
    // every group first: a flag page per group would need 4 GiB.
    TVPLSortedUniqueIntegerList set;
    const size_t before = AllocatedBytes();
    for (uint32_t high = 0; high < 65536; ++high)
        ASSERT_FALSE(set.Contains((high << 16) | 0x1234));
    EXPECT_LT(AllocatedBytes() - before, size_t(64) * 1024);
    // One value goes into each group, with low word high*7 cut to 16 bits. The 32 MiB ceiling
    // works out to at most 512 bytes per stored number on average.
    for (uint32_t high = 0; high < 65536; ++high)
        ASSERT_TRUE(set.TestAndAdd((high << 16) | (high * 7 & 0xFFFF)));
    EXPECT_LT(AllocatedBytes() - before, size_t(32) * 1024 * 1024);
    EXPECT_EQ(set.Count(), 65536);
    // Group 1000 received the low word 1000*7 = 7000, which is what this probe asks for.
    EXPECT_TRUE(set.Contains((1000u << 16) | (7000u & 0xFFFF)));
}

// ---------------------------------------------------------------------------
// Wide-name files

TEST(VelqoPDFWideFileStream, RoundTripsDataUnderANonAsciiName)
{
    klemmo::test::TempDir dir;
    // The name mixes Latin, Cyrillic and CJK letters with a character outside the Basic
    // Multilingual Plane, which needs a surrogate pair in UTF-16 and four bytes in UTF-8.
    const std::u16string name = rtl::Utf8ToWide(dir.path().string()) + u"/\u00DCbersicht \u0444\u0430\u0439\u043B \u6587\u4EF6 \U0001F4C4.bin";
    std::string data;
    // A bit over 3 MiB of patterned, non-repeating-looking bytes, with a length that is not a
    // round block size.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        data.push_back(static_cast<char>((i * 31) ^ (i >> 9)));

    EXPECT_FALSE(WideFileExists(name));
    {
        TVelqoPDFWideFileStream out(name, VelqoPDFFileCreate);
        EXPECT_EQ(out.Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out.GetSize(), static_cast<int64_t>(data.size()));
    }
    EXPECT_TRUE(WideFileExists(name));
    EXPECT_TRUE(FindWideFile(name));
    // The name reached the disk as UTF-8.
    EXPECT_EQ(klemmo::test::ReadFile(rtl::WideToUtf8(name)), data);

    {
        auto in = OpenWideFileStream(name, VelqoPDFFileOpenRead);
        std::string back(data.size() + 100, '\0');
        // Asking for 100 bytes more than the file holds returns only the file's size, not an
        // error.
        EXPECT_EQ(in->Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(data.size()));
        back.resize(data.size());
        EXPECT_EQ(back, data);
        EXPECT_EQ(in->Read(back.data(), 10), 0);   // at the end
        // Seek returns the new absolute position for each origin: the end minus 5, then 2 further
        // on, then 10 from the start.
        EXPECT_EQ(in->Seek(-5, rtl::soEnd), static_cast<int64_t>(data.size()) - 5);
        EXPECT_EQ(in->Seek(2, rtl::soCurrent), static_cast<int64_t>(data.size()) - 3);
        EXPECT_EQ(in->Seek(10, rtl::soBeginning), 10);
        char four[4];
        in->ReadBuffer(four, 4);
        EXPECT_EQ(std::string(four, 4), data.substr(10, 4));
    }
    {
        // Creating again truncates; SetSize cuts and extends.
        TVelqoPDFWideFileStream again(name, VelqoPDFFileCreate);
        EXPECT_EQ(again.GetSize(), 0);
        again.WriteBuffer("0123456789", 10);
        // Cutting the size below the position also moves the position, here from 10 to 4.
        again.SetSize(4);
        EXPECT_EQ(again.GetSize(), 4);
        EXPECT_EQ(again.GetPosition(), 4);
        // Extending appends zero bytes, as the final file content "0123\0\0" shows.
        again.SetSize64(6);
        EXPECT_EQ(again.GetSize(), 6);
        EXPECT_THROW(again.SetSize(-1), rtl::EStreamError);
    }
    EXPECT_EQ(klemmo::test::ReadFile(rtl::WideToUtf8(name)), std::string("0123\0\0", 6));
    EXPECT_TRUE(WideDeleteFile(name));
    EXPECT_FALSE(WideFileExists(name));
    // Deleting a file that is already gone returns false rather than raising.
    EXPECT_FALSE(WideDeleteFile(name));
}

TEST(VelqoPDFWideFileStream, OpeningFailuresRaiseEFCreateError)
{
    klemmo::test::TempDir dir;
    const std::u16string existing = rtl::Utf8ToWide(dir.file("present.bin"));
    klemmo::test::WriteFile(dir.file("present.bin"), "content");
    const std::u16string folder = rtl::Utf8ToWide(dir.path().string());

    const struct {
        std::u16string path;
        // Per the cases, the low four bits select access 0 to 2 and the next four select sharing 0
        // to 4. Any other value, a missing file, a directory or an empty name must fail to open.
        uint16_t mode;
    } cases[] = {
        {rtl::Utf8ToWide(dir.file("missing.bin")), VelqoPDFFileOpenRead},
        {existing, 0x0003},   // access 3 does not exist
        {existing, 0x0023},
        {existing, 0x0050},   // sharing above 4
        {existing, 0x00F2},
        {folder, VelqoPDFFileOpenRead},   // a directory is not a file
        {folder, VelqoPDFFileCreate},
        {u"", VelqoPDFFileOpenRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rtl::WideToUtf8(c.path) + " mode " + std::to_string(c.mode));
        try {
            TVelqoPDFWideFileStream stream(c.path, c.mode);
            ADD_FAILURE() << "opened";
        } catch (const rtl::EFCreateError& e) {
            // Every kind of failure raises the same EFCreateError, carrying the message "Error".
            EXPECT_EQ(e.Message(), "Error");
        }
    }
    // The handle-level WideFileOpen reports failure through VelqoPDFInvalidHandle instead of
    // throwing.
    EXPECT_EQ(WideFileOpen(existing, 3), VelqoPDFInvalidHandle);
    // These existence checks are for files only, so a directory answers false.
    EXPECT_FALSE(WideFileExists(folder));
    EXPECT_FALSE(FindWideFile(folder));
    EXPECT_EQ(klemmo::test::ReadFile(dir.file("present.bin")), "content");   // untouched

    // Every valid access and sharing combination opens the file.
    for (uint16_t access : {0, 1, 2})
        for (uint16_t share : {0x00, 0x10, 0x20, 0x30, 0x40}) {
            const TVelqoPDFFileHandle h = WideFileOpen(existing, access | share);
            EXPECT_NE(h, VelqoPDFInvalidHandle) << access << " " << share;
            WideFileClose(h);
        }
}

TEST(VelqoPDFWideFileStream, FailedTransfersRaiseInsteadOfLookingLikeTheEnd)
{
    klemmo::test::TempDir dir;
    const std::u16string name = rtl::Utf8ToWide(dir.file("data.bin"));
    klemmo::test::WriteFile(dir.file("data.bin"), "some bytes");
    char buffer[16];
    {
        // Opened for writing only: reading fails at the system call.
        TVelqoPDFWideFileStream writeOnly(name, 0x0001);
        // A failed read raises EReadError instead of returning 0, which callers would take for the
        // end of the file.
        EXPECT_THROW(writeOnly.Read(buffer, sizeof buffer), rtl::EReadError);
    }
    {
        TVelqoPDFWideFileStream readOnly(name, VelqoPDFFileOpenRead);
        EXPECT_THROW(readOnly.Write("x", 1), rtl::EWriteError);
        // The failed write does not disturb the stream: a read afterwards still returns 4 bytes.
        EXPECT_EQ(readOnly.Read(buffer, 4), 4);
    }
    // Writes to /dev/full fail with ENOSPC. The block is skipped where that device is missing or
    // cannot be written.
    if (access("/dev/full", W_OK) == 0) {
        // A full device: the write must not be reported as done.
        TVelqoPDFWideFileStream full(u"/dev/full", 0x0001);
        EXPECT_THROW(full.Write("abc", 3), rtl::EWriteError);
        EXPECT_THROW(full.WriteBuffer("abc", 3), rtl::EWriteError);
    }
}

TEST(VelqoPDFWideFileStream, ReadCollectsPartialTransfersUntilTheCountIsMet)
{
    // A pipe delivers its data in small pieces; one Read must gather them all.
    klemmo::test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Holding the pipe open for reading and writing keeps a writer present,
    // so the stream's reads wait for data instead of seeing the end.
    const int keeper = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(keeper, 0);
    TVelqoPDFWideFileStream in(rtl::Utf8ToWide(fifo), VelqoPDFFileOpenRead);

    std::string expected;
    for (int i = 0; i < 8 * 500; ++i)
        expected.push_back(static_cast<char>('a' + i % 26));
    // The writer sends eight 500-byte pieces 5 ms apart, so a single read() system call usually
    // returns only part of the data and Read has to keep calling until all 4000 bytes arrive.
    std::thread writer([&] {
        for (int piece = 0; piece < 8; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // An ASSERT inside the thread only leaves the lambda, but its failure is still
            // recorded for the test.
            ASSERT_EQ(::write(keeper, expected.data() + piece * 500, 500), 500);
        }
    });
    std::string got(expected.size(), '\0');
    const int64_t n = in.Read(got.data(), static_cast<int64_t>(got.size()));
    // The thread is joined before keeper is closed because the thread writes through that
    // descriptor.
    writer.join();
    ::close(keeper);
    EXPECT_EQ(n, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------------------
// PDF dates

TEST(PDFDate, ZoneSuffixIsTheOffsetInForceAtThatDate)
{
    const struct {
        const char* zone;
        rtl::TDateTime time;
        bool shift;
        const char* expected;
    } cases[] = {
        {"Asia/Kolkata", At(2024, 3, 15, 14, 30), false, "D:20240315143000+05'30'"},
        {"Asia/Kolkata", At(2024, 3, 15, 9, 0), true, "D:20240315143000+05'30'"},
        {"Asia/Kolkata", At(2023, 12, 31, 20, 15, 59), true, "D:20240101014559+05'30'"},   // over midnight and the year
        {"America/St_Johns", At(2024, 1, 15, 10, 0), false, "D:20240115100000-03'30'"},
        {"America/St_Johns", At(2024, 7, 15, 10, 0), false, "D:20240715100000-02'30'"},
        {"America/St_Johns", At(2024, 1, 15, 12, 0), true, "D:20240115083000-03'30'"},
        {"America/St_Johns", At(2024, 7, 15, 12, 0), true, "D:20240715093000-02'30'"},
        // Either side of the switch to summer time (02:00 local on 10 March 2024 = 05:30 UTC).
        {"America/St_Johns", At(2024, 3, 10, 5, 29), true, "D:20240310015900-03'30'"},
        {"America/St_Johns", At(2024, 3, 10, 5, 31), true, "D:20240310030100-02'30'"},
        {"Etc/GMT+1", At(2024, 3, 15, 14, 30), false, "D:20240315143000-01'00'"},
        {"UTC", At(2024, 3, 15, 14, 30, 5), false, "D:20240315143005Z"},
        {"UTC", At(2024, 3, 15, 14, 30, 5), true, "D:20240315143005Z"},
        {"Europe/Berlin", At(2024, 3, 15, 14, 30), false, "D:20240315143000+01'00'"},
        {"Europe/Berlin", At(1999, 8, 1, 0, 0, 0, 999), false, "D:19990801000000+02'00'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.expected);
        ZoneScope zone(c.zone);
        // A fresh ZoneScope for each row sets TZ before the call and restores it afterwards.
        EXPECT_EQ(DateTimeToPDFDate(c.time, c.shift), c.expected);
    }
}

TEST(PDFDate, NowHasTheDateFormAndTheCurrentZone)
{
    const std::regex form(R"(D:\d{14}(Z|[+-]\d\d'\d\d'))");
    for (const char* zone : {"Asia/Kolkata", "America/St_Johns", "UTC"}) {
        ZoneScope scope(zone);
        const std::string text = NowToPDFDate();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        // The expected suffix is rebuilt from the kernel's offset for the current time: a sign,
        // then hours and minutes as two digits each, each followed by an apostrophe, or Z when the
        // offset is 0.
        const int32_t offset = kernel::LocalTimeZoneOffsetMinutes(rtl::Now());
        if (offset == 0)
            EXPECT_EQ(text.back(), 'Z');
        else
            EXPECT_EQ(text.substr(16), rtl::Format("%c%02d'%02d'", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                                                   std::abs(offset) % 60));
    }
}

TEST(PDFDate, TimesOutsideTheCalendarRaise)
{
    ZoneScope zone("UTC");
    // Huge values, NaN and a count of three million days all raise EConvertError instead of
    // producing text.
    for (double bad : {1e300, -1e300, std::nan(""), 3000000.0})
        EXPECT_THROW(DateTimeToPDFDate(bad, false), rtl::EConvertError) << bad;
}

// ---------------------------------------------------------------------------
// Other helpers

TEST(UniqueTag, EightLowerCaseHexCharactersThatDiffer)
{
    const std::regex form("[0-9a-f]{8}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string tag = NewUniqueTag();
        ASSERT_TRUE(std::regex_match(tag, form)) << tag;
        seen.insert(tag);
    }
    // All 2000 tags in one run must be distinct.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Helpers, IntToZeroPadded)
{
    const struct {
        int64_t value;
        int32_t width;
        const char* expected;
    } cases[] = {
        {42, 10, "0000000042"}, {123456, 3, "123456"}, {-5, 4, "0000"}, {0, 1, "0"},
        {7, 0, "7"},            {0, 3, "000"},         {12345678901LL, 12, "012345678901"},
        {9999999999LL, 10, "9999999999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToZeroPadded(c.value, c.width), c.expected) << c.value << " " << c.width;
}

TEST(Helpers, Remainder128MatchesWideArithmetic)
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // A fixed-seed xorshift-style generator keeps the 500 random values the same on every run.
    auto next = [&] {
        seed ^= seed >> 12;
        seed ^= seed << 25;
        seed ^= seed >> 27;
        return static_cast<uint32_t>((seed * 0x2545F4914F6CDD1Dull) >> 32);
    };
    std::vector<std::array<uint32_t, 4>> values = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 0, 0x80000000u}};
    for (int i = 0; i < 500; ++i)
        values.push_back({next(), next(), next(), next()});
    for (const auto& w : values) {
        // The reference builds a native 128-bit number with w[0] as the lowest word, so
        // Remainder128 is checked against the least-significant-first word order.
        const unsigned __int128 v = (static_cast<unsigned __int128>(w[3]) << 96) |
                                    (static_cast<unsigned __int128>(w[2]) << 64) |
                                    (static_cast<unsigned __int128>(w[1]) << 32) | w[0];
        for (uint32_t divisor : {1u, 2u, 3u, 7u, 10u, 65521u, 0x7FFFFFFFu, 0xFFFFFFFBu, 0xFFFFFFFFu})
            ASSERT_EQ(Remainder128(w, divisor), static_cast<uint32_t>(v % divisor)) << divisor;
    }
    // The big-endian reading the security handler uses: bytes 0..3 form the top word.
    const uint8_t bytes[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::array<uint32_t, 4> words{};
    unsigned __int128 v = 0;
    for (int i = 0; i < 16; ++i) {
        // Bytes are packed big-endian: bytes 0..3 end up in words[3], the top word, which matches
        // the order used by the native value v.
        words[static_cast<size_t>(3 - i / 4)] = (words[static_cast<size_t>(3 - i / 4)] << 8) | bytes[i];
        v = (v << 8) | bytes[i];
    }
    EXPECT_EQ(Remainder128(words, 3), static_cast<uint32_t>(v % 3));
    // LongDivideStep(high, low, d) gives ((high << 32) + low) mod d. Since 2^32 mod 3 is 1, the
    // case here is (2*1 + 5) mod 3 = 1.
    EXPECT_EQ(LongDivideStep(2, 5, 3), static_cast<uint32_t>(((uint64_t(2) << 32) + 5) % 3));
    // A zero divisor raises EConvertError instead of dividing.
    EXPECT_THROW(Remainder128(words, 0), rtl::EConvertError);
}

TEST(Helpers, DecodeLengthPrefixedWide)
{
    const struct {
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {std::u16string{0xE70A, 0xF800} + u"abcdef", u"abcdef"},      // announces 10, holds 6
        {std::u16string{0xE703, 0xF800} + u"abcdef", u"abc"},
        {std::u16string{0xE700, 0xF800} + u"abc", u""},
        {std::u16string{0xE702, 0xF801} + std::u16string(300, u'x'), std::u16string(258, u'x')},   // high byte
        {std::u16string{0xE7FF, 0xF8FF}, u""},
        {std::u16string{0xE703, 0xF900} + u"abcdef", std::u16string{0xE703, 0xF900} + u"abcdef"},   // second out of range
        {std::u16string{0xE6FF, 0xF800} + u"abc", std::u16string{0xE6FF, 0xF800} + u"abc"},
        {std::u16string{0xE703}, std::u16string{0xE703}},
        {u"plain", u"plain"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeLengthPrefixedWide(c.text), c.expected) << rtl::WideToUtf8(c.text);
}

TEST(Helpers, ComponentProbeAndTempFolder)
{
    EXPECT_TRUE(IsProgIDRegistered(u"MSXML2.DOMDocument.6.0"));
    EXPECT_FALSE(IsProgIDRegistered(u"No.Such.Component"));
    // Turning the XML components off makes even a known ProgID report false. They are switched
    // back on so later tests see the normal state.
    kernel::SetXmlComponentsAvailable(false);
    EXPECT_FALSE(IsProgIDRegistered(u"MSXML2.DOMDocument.6.0"));
    kernel::SetXmlComponentsAvailable(true);

    // The temporary folder is never empty, ends with '/', and exists.
    const std::u16string temp = GetTempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), u'/');
    EXPECT_TRUE(kernel::DirectoryExists(temp));
}

TEST(Helpers, TextWrappers)
{
    // PosStr gives the 1-based position of the first text inside the second ("lo" starts at 4 in
    // "hello lo"), and 0 when the text is absent or empty.
    EXPECT_EQ(PosStr("lo", "hello lo"), 4);
    EXPECT_EQ(PosStr("x", "hello"), 0);
    EXPECT_EQ(PosStr("", "hello"), 0);
    EXPECT_EQ(PosStr(std::string("\0b", 2), std::string("a\0b", 3)), 2);

    const struct {
        int64_t start, count;
        const char* expected;
    } copies[] = {{1, 3, "hel"}, {2, 100, "ello"}, {0, 2, "he"}, {-5, 1, "h"}, {5, 1, "o"}, {6, 1, ""},
                  {3, 0, ""},    {3, -1, ""},      {INT64_MAX, INT64_MAX, ""}, {1, INT64_MAX, "hello"}};
    for (const auto& c : copies)
        EXPECT_EQ(CopyStr("hello", c.start, c.count), c.expected) << c.start << " " << c.count;

    EXPECT_TRUE(EndsWithStr("file.pdf", ".pdf"));
    // The ending check is case-sensitive, and an empty ending matches any text.
    EXPECT_FALSE(EndsWithStr("file.PDF", ".pdf"));
    EXPECT_FALSE(EndsWithStr("df", ".pdf"));
    EXPECT_TRUE(EndsWithStr("x", ""));
    EXPECT_TRUE(EndsWithStr("", ""));

    // Control characters, including the zero byte and 0x01, are trimmed from both ends along with
    // spaces.
    EXPECT_EQ(TrimStr(std::string("\t\r\n \0 a b \x01\x20", 12)), "a b");
    // Only ASCII letters change case; the byte 0xE9 passes through unchanged.
    EXPECT_EQ(UpperCaseStr("abc-\xE9z"), "ABC-\xE9Z");
    // Characters are mapped to a single-byte code page, and a character the page lacks becomes
    // '?'.
    EXPECT_EQ(WideToAnsi(u"A\u00E9\u20AC\u03A9"), "A\xE9\x80?");
    const std::string original("bytes\0more", 10);
    const std::string copy = CopyBytes(original);
    EXPECT_EQ(copy, original);
    // The copy holds the same ten bytes, including the embedded zero, in a separate buffer.
    EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(original.data()));
}

TEST(Helpers, NumberConversionsAndDefaults)
{
    const struct {
        const char* text;
        int32_t expected;
    } ints[] = {{"12", 12}, {"-7", -7}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
                {"2147483648", -1}, {"99999999999", -1}, {"-", -1}, {"", -1}, {"12a", -1}, {"$1F", 31}};
    for (const auto& c : ints)
        EXPECT_EQ(StrToIntDefault(c.text, -1), c.expected) << c.text;
    EXPECT_EQ(StrToInt64Default("5000000000", 0), 5000000000LL);
    EXPECT_EQ(StrToInt64Default("0000001234", 0), 1234);
    // A value beyond int64 falls back to the default. Leading zeros are read as decimal, not
    // octal.
    EXPECT_EQ(StrToInt64Default("99999999999999999999", -2), -2);
    EXPECT_EQ(StrToInt64Default("x", 9), 9);
    EXPECT_EQ(StrToIntStrict("42"), 42);
    try {
        StrToIntStrict("4x2");
        ADD_FAILURE();
    } catch (const rtl::EConvertError& e) {
        // The strict reader's error message quotes the rejected text.
        EXPECT_EQ(e.Message(), "'4x2' is not a valid integer value");
    }

    EXPECT_EQ(IntToHexStr(255, 4), "00FF");
    // Hex digits are uppercase and the width is only a minimum. -1 gives eight F's as an int32 and
    // sixteen as an int64.
    EXPECT_EQ(IntToHexStr(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHexStr(int64_t(-1), 2), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntToHexStr(0xABCDE, 1), "ABCDE");
    EXPECT_EQ(IntToText(-9000000000LL), "-9000000000");
    EXPECT_EQ(RealToPDFNumberValue(1.5, 4), "1.5");
    EXPECT_EQ(RealToPDFNumberValue(-0.25, 4), "-0.25");
    // RealToPDFNumberValue follows the same ties-to-even rule, so 2.5 with no decimals gives "2".
    EXPECT_EQ(RealToPDFNumberValue(2.5, 0), "2");
}

TEST(Helpers, FloatToTextUsesTheGeneralForm)
{
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2, "-2"},
        {100, "100"},
        {45366.6045138889, "45366.6045138889"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1.5e-10, "-1.5E-10"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.value), c.expected) << c.expected;
}

TEST(Helpers, FormatFloatTextPictures)
{
    const struct {
        const char* picture;
        double value;
        const char* expected;
    } cases[] = {
        {"00", 5, "05"},
        {"00", 30, "30"},
        {"00", 123, "123"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 2.5, "2.50"},
        {"0.00", 1.005, "1.01"},
        {"0.###", 1.5, "1.5"},
        {"0.###", 2, "2"},
        {"#.##", 0.5, ".5"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", 999, "999"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.0E-0", 0.00012, "1.2E-4"},
        {"0;(0);'zero'", -5, "(5)"},
        {"0;(0);'zero'", 0, "zero"},
        {"0;(0);'zero'", 5, "5"},
        {"'Total: '0", 7, "Total: 7"},
        {"000-000", 12, "000-012"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloatText(c.picture, c.value), c.expected) << c.picture << " " << c.value;
}

TEST(Helpers, FormatDateTimeTextPictures)
{
    const rtl::TDateTime t = At(2024, 3, 5, 7, 8, 9, 10);   // a Tuesday
    const rtl::TDateTime pm = At(2024, 12, 25, 15, 4, 0);
    const struct {
        const char* picture;
        rtl::TDateTime time;
        const char* expected;
    } cases[] = {
        {"yyyymmdd", t, "20240305"},
        {"hhmmss", t, "070809"},
        {"yyyy-mm-dd hh:nn:ss.zzz", t, "2024-03-05 07:08:09.010"},
        {"hh:mm", t, "07:08"},
        {"d/m/yy", t, "5/3/24"},
        {"dddd, mmmm d", t, "Tuesday, March 5"},
        {"ddd mmm", pm, "Wed Dec"},
        {"h:nn am/pm", pm, "3:04 pm"},
        {"h:nn AM/PM", t, "7:08 AM"},
        {"'at' hh", t, "at 07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTimeText(c.picture, c.time), c.expected) << c.picture;
}

TEST(Helpers, InitializationSeedsTheGeneratorOnce)
{
    InitializeSorvikPDFLibraryExtra();
    rtl::SetRandSeed(4242);
    InitializeSorvikPDFLibraryExtra();   // a second call leaves the generator alone
    // The seed set after the first call survives the second call unchanged.
    EXPECT_EQ(rtl::RandSeed(), 4242u);
}
