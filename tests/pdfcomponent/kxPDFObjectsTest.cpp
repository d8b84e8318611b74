// The component's object model: the text forms of its scalars, dictionary and
// array operations with their ownership rules, and deep copies.
#include "pdfcomponent/kxPDFObjects.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

#include "pdfcomponent/kxPDFUtils.h"

using namespace kx;

namespace {

// One expected rendering: the double handed to TkxPDFRealObject and the exact text GetText must
// return for it.
struct RealCase {
    double value;
    const char* text;
};

// Reals are written with exactly ten decimals, rounded to ten significant
// digits (or to ten decimals where that is coarser), never with an exponent.
const RealCase kRealCases[] = {
    {0.0, "0.0000000000"},
    {1.5, "1.5000000000"},
    {-2.25, "-2.2500000000"},
    {0.1, "0.1000000000"},
    {612, "612.0000000000"},
    {123.456789012345, "123.4567890000"},
    {0.00001234567891, "0.0000123457"},
    {1e-12, "0.0000000000"},
    {-1e-12, "0.0000000000"},
    {-0.0, "0.0000000000"},
    {1234567890.6, "1234567891.0000000000"},
    // More than ten integer digits: still fixed notation, ten significant digits kept.
    {12345678901234.5, "12345678900000.0000000000"},
    {1e20, "100000000000000000000.0000000000"},
    {-98765432109876.0, "-98765432110000.0000000000"},
    {std::numeric_limits<double>::infinity(), "0.0000000000"},
};

// Each case is checked on its own, and the value is streamed into the failure message so a
// mismatch names the input that caused it.
TEST(kxPDFObjects, RealTextHasTenDecimalsAndNoExponent) {
    for (const RealCase& c : kRealCases) {
        TkxPDFRealObject real(c.value);
        EXPECT_EQ(real.GetText(), c.text) << "value " << c.value;
    }
}

// Switches LC_NUMERIC to a locale with a comma separator, renders 1.5, then restores the saved
// locale before asserting, so a failing expectation cannot leave later tests running under the
// changed locale.
TEST(kxPDFObjects, RealTextIgnoresTheLocaleSeparator) {
    // A user locale with "," as decimal separator must not leak into PDF text.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call. A null result falls back to "C".
    std::string saved = previous ? previous : "C";
    // The || short-circuits, so the French locale is tried only when the German one is not
    // installed; switched is false only when neither exists.
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    TkxPDFRealObject real(1.5);
    std::string text = real.GetText();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "1.5000000000");
    // The skip comes after the expectation, so the text is still checked under whatever locale was
    // active; the test is only marked skipped when no comma locale could be set.
    if (!switched) GTEST_SKIP() << "no locale with a comma separator installed";
}

// The minimum values cover the most negative integers, whose magnitude has no positive counterpart
// in the same type; 4294967296 is 2^32, one past the 32-bit unsigned range.
TEST(kxPDFObjects, ScalarTexts) {
    EXPECT_EQ(TkxPDFBooleanObject(true).GetText(), "true");
    EXPECT_EQ(TkxPDFBooleanObject(false).GetText(), "false");
    EXPECT_EQ(TkxPDFIntegerObject(-42).GetText(), "-42");
    EXPECT_EQ(TkxPDFIntegerObject(std::numeric_limits<int32_t>::min()).GetText(), "-2147483648");
    EXPECT_EQ(TkxPDFInt64Object(std::numeric_limits<int64_t>::min()).GetText(), "-9223372036854775808");
    EXPECT_EQ(TkxPDFInt64Object(4294967296).GetText(), "4294967296");
}

// text is the raw token with its delimiters, isHex selects hex parsing, content is what GetContent
// returns with the delimiters removed, and wide is the expected UTF-16 result of GetWideText.
struct StringCase {
    const char* text;
    bool isHex;
    const char* content;
    std::u16string wide;
};

// Hex content keeps its digits as written, while GetWideText decodes them. For example, <4142>
// becomes "AB", and a leading FEFF in either case is consumed as a marker, so <feff0041> yields
// "A". An unterminated "(" and an empty token both give empty results.
TEST(kxPDFObjects, StringAndNameContents) {
    const StringCase cases[] = {
        {"(A)", false, "A", u"A"},
        {"()", false, "", u""},
        {"<>", true, "", u""},
        {"(", false, "", u""},
        {"", false, "", u""},
        {"<4142>", true, "4142", u"AB"},
        {"<FEFF00410042>", true, "FEFF00410042", u"AB"},
        {"<feff0041>", true, "feff0041", u"A"},
        // Literal content is widened from the system code page (1252).
        {"(\xE9\x80)", false, "\xE9\x80", u"\u00E9\u20AC"},
    };
    for (const StringCase& c : cases) {
        TkxPDFStringObject s(c.text, c.isHex);
        EXPECT_EQ(s.GetContent(), c.content) << c.text;
        EXPECT_EQ(s.GetWideText(), c.wide) << c.text;
    }
    // GetBareName drops the leading "/", so "/" alone gives an empty name.
    EXPECT_EQ(TkxPDFNameObject("/Type").GetBareName(), "Type");
    EXPECT_EQ(TkxPDFNameObject("/").GetBareName(), "");
}

TEST(kxPDFObjects, TypeNamesAndKindTests) {
    // The push order matters: each object's index is both its expected Kind value and its position
    // in names and in the tests row below.
    std::vector<std::unique_ptr<TkxPDFObject>> objects;
    objects.push_back(std::make_unique<TkxPDFBooleanObject>(true));
    objects.push_back(std::make_unique<TkxPDFIntegerObject>(1));
    objects.push_back(std::make_unique<TkxPDFInt64Object>(1));
    objects.push_back(std::make_unique<TkxPDFRealObject>(1));
    objects.push_back(std::make_unique<TkxPDFStringObject>("()"));
    objects.push_back(std::make_unique<TkxPDFNameObject>("/A"));
    objects.push_back(std::make_unique<TkxPDFArrayObject>());
    objects.push_back(std::make_unique<TkxPDFDictObject>());
    objects.push_back(std::make_unique<TkxPDFStreamObject>(nullptr));
    objects.push_back(std::make_unique<TkxPDFNullObject>());
    objects.push_back(std::make_unique<TkxPDFIndirectReference>(100, 1, 0));
    objects.push_back(std::make_unique<TkxPDFIndirectObject>(100, 1, 0, nullptr));
    const char* names[] = {"Boolean Object", "Integer Object", "Int64 Object", "Real Object",
                           "String Object", "Name Object", "Array Object", "Dictionary Object",
                           "Stream Object", "Null Object", "IndirectReference Object", "Indirect Object"};
    for (size_t kind = 0; kind < objects.size(); ++kind) {
        const TkxPDFObject& obj = *objects[kind];
        EXPECT_EQ(obj.Kind, kind);
        EXPECT_EQ(obj.GetTypeName(), names[kind]);
        const bool tests[] = {obj.IsBoolean(), obj.IsInteger(), obj.IsInt64(), obj.IsReal(),
                              obj.IsString(), obj.IsName(), obj.IsArray(), obj.IsDictionary(),
                              obj.IsStream(), obj.IsNull(), obj.IsReference(), obj.IsIndirectObject()};
        // Exactly one of the twelve Is* tests may be true for each object, the one at its own
        // index.
        for (size_t t = 0; t < 12; ++t) EXPECT_EQ(tests[t], t == kind) << "kind " << kind << " test " << t;
    }
    // A stream made without a dictionary still has one.
    EXPECT_NE(kxAs<TkxPDFStreamObject>(objects[8].get())->Dict, nullptr);
    EXPECT_EQ(kxAs<TkxPDFDictObject>(objects[6].get()), nullptr);
    EXPECT_THROW(kxCast<TkxPDFDictObject>(objects[6].get()), EkxInvalidCast);
}

// ---------------------------------------------------------------------------
// Dictionaries

std::vector<std::string> Keys(const TkxPDFDictObject& d) {
    // Keys come back in storage order with duplicates repeated, so tests can compare both order
    // and multiplicity.
    std::vector<std::string> keys;
    for (int32_t i = 0; i < d.GetCount(); ++i) keys.push_back(d.GetKey(i)->Text);
    return keys;
}

// kxCast makes a wrong value type throw rather than yield a bogus integer.
int32_t IntAt(const TkxPDFDictObject& d, int32_t i) { return kxCast<TkxPDFIntegerObject>(d.GetValue(i))->Value; }

TEST(kxPDFObjects, DictionaryLookupFindsTheFirstOfDuplicateKeys) {
    TkxPDFDictObject d;
    d.AddInteger("/Type", 1);
    d.AddInteger("/Other", 2);
    d.AddInteger("/Type", 3);
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(d.FindValue("/Type"))->Value, 1);
    // Keys are compared with their "/" and case-sensitively.
    EXPECT_EQ(d.FindValue("Type"), nullptr);
    EXPECT_EQ(d.FindValue("/type"), nullptr);
    EXPECT_EQ(d.IndexOfKey("/Missing"), -1);

    d.SetInteger("/Type", 9);   // replaces the first, in place
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/Type", "/Other", "/Type"}));
    EXPECT_EQ(IntAt(d, 0), 9);
    EXPECT_EQ(IntAt(d, 2), 3);

    d.SetInteger("/New", 4);   // a missing key is appended
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/Type", "/Other", "/Type", "/New"}));

    d.RemoveKey("/Type");   // only the first goes
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/Other", "/Type", "/New"}));
    // DeleteKey on a key that is not present changes nothing, so the count stays at 3.
    d.DeleteKey("/Absent");
    EXPECT_EQ(d.GetCount(), 3);
    // Delete works by index: index 0 is "/Other", which leaves the second "/Type" first.
    d.Delete(0);
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/Type", "/New"}));
}

TEST(kxPDFObjects, DictionaryNamesAndEmptyNameTexts) {
    TkxPDFDictObject d;
    d.AddName("/Subtype", "");   // nothing added
    EXPECT_EQ(d.GetCount(), 0);
    d.SetName("/Subtype", "");   // stored
    ASSERT_EQ(d.GetCount(), 1);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(d.FindValue("/Subtype"))->Text, "");
    // The stored name text keeps its "/", as the check on "/Page" below shows.
    d.AddName("/Type", "/Page");
    d.AddReal("/W", 0.5);
    d.AddInt64("/Big", int64_t(1) << 40);
    d.SetBoolean("/Flag", true);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(d.FindValue("/Type"))->Text, "/Page");
    EXPECT_EQ(kxCast<TkxPDFRealObject>(d.FindValue("/W"))->Value, 0.5);
    EXPECT_EQ(kxCast<TkxPDFInt64Object>(d.FindValue("/Big"))->Value, int64_t(1) << 40);
    EXPECT_TRUE(kxCast<TkxPDFBooleanObject>(d.FindValue("/Flag"))->Value);
}

TEST(kxPDFObjects, PutValueHandsTheOldValueBackAndRefusesBadIndexes) {
    TkxPDFDictObject d;
    d.AddInteger("/A", 1);
    d.AddInteger("/B", 2);
    // The raw pointer is taken before PutValue so that identity, not just equal content, can be
    // compared afterwards.
    TkxPDFObject* oldValue = d.GetValue(1);

    TkxPDFObjectPtr returned = d.PutValue(1, std::make_unique<TkxPDFIntegerObject>(20));
    ASSERT_EQ(returned.get(), oldValue);   // not freed: the caller has it
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(returned.get())->Value, 2);
    EXPECT_EQ(IntAt(d, 1), 20);

    // The try/catch is used instead of EXPECT_THROW so the message can be checked too. Index 2
    // equals the count, and PutValue treats it as out of range rather than as an append.
    try {
        (void)d.PutValue(2, std::make_unique<TkxPDFIntegerObject>(3));
        FAIL() << "PutValue at Count succeeded";
    } catch (const EInvalidIndex& e) {
        EXPECT_STREQ(e.what(), "Index Out Of Bounds!");
    }
    // Negative indexes and the other accessors fail with exceptions caught as rtl::EListError.
    EXPECT_THROW((void)d.PutValue(-1, nullptr), rtl::EListError);
    EXPECT_THROW(d.GetKey(2), rtl::EListError);
    EXPECT_THROW(d.GetValue(-1), rtl::EListError);
    EXPECT_THROW(d.Delete(5), rtl::EListError);
    // None of the failed calls altered the dictionary: both keys and the replaced value 20 remain.
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"/A", "/B"}));
    EXPECT_EQ(IntAt(d, 0), 1);
    EXPECT_EQ(IntAt(d, 1), 20);
}

// Trace: source holds /A=1, /A=2, /N=/X, and target holds /N=7. /N keeps its slot in target, /A is
// appended once, and the later /A=2 overwrites 1, giving keys /N, /A. Merge(nullptr) leaves
// everything as it was.
TEST(kxPDFObjects, MergeCopiesValuesAndTheLastDuplicateWins) {
    TkxPDFDictObject source;
    source.AddInteger("/A", 1);
    source.AddInteger("/A", 2);
    source.AddName("/N", "/X");
    TkxPDFDictObject target;
    target.AddInteger("/N", 7);
    target.Merge(&source);
    target.Merge(nullptr);
    EXPECT_EQ(Keys(target), (std::vector<std::string>{"/N", "/A"}));
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(target.FindValue("/A"))->Value, 2);
    // The merged values are copies: the source keeps its own.
    EXPECT_NE(target.FindValue("/N"), source.FindValue("/N"));
    // Merging does not take entries out of the source; all three remain.
    EXPECT_EQ(source.GetCount(), 3);

    // Merging a dictionary into itself keeps its entries.
    target.Merge(&target);
    EXPECT_EQ(Keys(target), (std::vector<std::string>{"/N", "/A"}));
}

// ---------------------------------------------------------------------------
// Arrays

TEST(kxPDFObjects, ArrayOperations) {
    TkxPDFArrayObject a;
    // Add returns the index the new item landed at, so the first add gives 0 and the second gives
    // 1.
    EXPECT_EQ(a.AddInteger(1), 0);
    EXPECT_EQ(a.Add(std::make_unique<TkxPDFNameObject>("/X")), 1);
    a.Insert(0, std::make_unique<TkxPDFIntegerObject>(0));
    // Inserting at index 3, which equals the current count, appends. This differs from the
    // dictionary's PutValue, which rejects an index equal to the count.
    a.Insert(3, std::make_unique<TkxPDFIntegerObject>(3));
    ASSERT_EQ(a.GetCount(), 4);
    // GetItem answers an out-of-range index with nullptr instead of throwing, unlike the insert
    // and set calls below.
    EXPECT_EQ(a.GetItem(-1), nullptr);
    EXPECT_EQ(a.GetItem(4), nullptr);
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(a.GetItem(3))->Value, 3);

    TkxPDFObject* old = a.GetItem(1);
    TkxPDFObjectPtr returned = a.SetItem(1, std::make_unique<TkxPDFIntegerObject>(10));
    EXPECT_EQ(returned.get(), old);
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(a.GetItem(1))->Value, 10);

    // Insert beyond the count (6 with 4 items) or below 0 throws, and SetItem at the count throws.
    // The count stays at 4.
    EXPECT_THROW(a.Insert(6, nullptr), rtl::EListError);
    EXPECT_THROW(a.Insert(-1, nullptr), rtl::EListError);
    EXPECT_THROW((void)a.SetItem(4, nullptr), rtl::EListError);
    EXPECT_THROW(a.Delete(-1), rtl::EListError);
    EXPECT_EQ(a.GetCount(), 4);
    // Trace: the array is [0, 10, /X, 3], so deleting index 2 removes /X and leaves 3 at index 2.
    a.Delete(2);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(a.GetItem(2))->Value, 3);
}

// ---------------------------------------------------------------------------
// Copies

TEST(kxPDFObjects, CloneIsDeepAndKeepsCountsAndDuplicates) {
    // The source mixes duplicate keys, a nested array, an indirect reference and a null array
    // entry, so the copy must reproduce every one of them.
    auto dict = std::make_unique<TkxPDFDictObject>();
    dict->AddInteger("/K", 1);
    dict->AddInteger("/K", 2);
    auto array = std::make_unique<TkxPDFArrayObject>();
    array->Add(std::make_unique<TkxPDFIndirectReference>(100, 4, 2));
    array->Add(nullptr);
    dict->AddValue("/Kids", std::move(array));
    TkxPDFIndirectObject source(100, 7, 3, std::move(dict));
    // OutputNumber and the use count (two AddUse calls, giving 2) are set here so the copy can be
    // checked for carrying them over.
    source.OutputNumber = 12;
    source.AddUse();
    source.AddUse();

    auto copy = kxClone(&source);
    EXPECT_EQ(copy->DocumentNumber, 100);
    EXPECT_EQ(copy->ObjectNumber, 7);
    EXPECT_EQ(copy->Generation, 3);
    EXPECT_EQ(copy->OutputNumber, 12);
    EXPECT_EQ(copy->UseCount, 2);
    auto* copiedDict = kxCast<TkxPDFDictObject>(copy->Value.get());
    EXPECT_EQ(Keys(*copiedDict), (std::vector<std::string>{"/K", "/K", "/Kids"}));
    auto* copiedKids = kxCast<TkxPDFArrayObject>(copiedDict->FindValue("/Kids"));
    ASSERT_EQ(copiedKids->GetCount(), 2);
    // A null array entry is copied as null rather than as a null object.
    EXPECT_EQ(copiedKids->GetItem(1), nullptr);
    auto* ref = kxCast<TkxPDFIndirectReference>(copiedKids->GetItem(0));
    EXPECT_EQ(ref->ObjectNumber, 4);
    EXPECT_EQ(ref->Generation, 2);

    // Changing the copy leaves the source alone.
    copiedDict->SetInteger("/K", 99);
    copiedKids->Delete(0);
    auto* sourceDict = kxCast<TkxPDFDictObject>(source.Value.get());
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(sourceDict->FindValue("/K"))->Value, 1);
    EXPECT_EQ(kxCast<TkxPDFArrayObject>(sourceDict->FindValue("/Kids"))->GetCount(), 2);

    // An indirect object with no value clones to one whose Value is also null.
    TkxPDFIndirectObject empty(100, 8, 0, nullptr);
    EXPECT_EQ(kxClone(&empty)->Value, nullptr);
    // With true, CreateCounted starts UseCount at 1; with false, it starts at 0.
    auto counted = TkxPDFIndirectObject::CreateCounted(100, 9, 0, true, nullptr);
    EXPECT_EQ(counted->UseCount, 1);
    EXPECT_EQ(TkxPDFIndirectObject::CreateCounted(100, 9, 0, false, nullptr)->UseCount, 0);
}

TEST(kxPDFObjects, CloneOfStreamCopiesItsData) {
    auto data = std::make_unique<rtl::TMemoryStream>();
    data->WriteBuffer("abc", 3);
    // The position is set to 1 before cloning. Afterwards both copy and source report 3, the end
    // of the three bytes.
    data->SetPosition(1);
    auto dict = std::make_unique<TkxPDFDictObject>();
    dict->AddInteger("/Length", 3);
    TkxPDFStreamObject source(std::move(dict), std::move(data));

    auto copy = kxClone(&source);
    ASSERT_NE(copy->Data, nullptr);
    ASSERT_EQ(copy->Data->GetSize(), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(copy->Data->Memory()), 3), "abc");
    EXPECT_EQ(copy->Data->GetPosition(), 3);
    EXPECT_EQ(source.Data->GetPosition(), 3);
    // The copy owns a separate buffer: writing 'X' into it below leaves the source's first byte as
    // 'a'.
    EXPECT_NE(copy->Data->Memory(), source.Data->Memory());
    static_cast<char*>(copy->Data->Memory())[0] = 'X';
    EXPECT_EQ(static_cast<const char*>(source.Data->Memory())[0], 'a');
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(copy->Dict->FindValue("/Length"))->Value, 3);
    // The stream's dictionary is copied too, so copy and source hold different dictionary objects
    // with equal entries.
    EXPECT_NE(copy->Dict.get(), source.Dict.get());

    // A stream built without data clones with Data still null.
    TkxPDFStreamObject noData(nullptr);
    EXPECT_EQ(kxClone(&noData)->Data, nullptr);
}

}  // namespace
