// PDF routines of the document component: the store key, filter kinds and
// decoding by /Filter value, hexadecimal text strings, tokens read backwards,
// references, resource names and numbers from arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "kxFilters.h"
#include "kxPDFObjects.h"
#include "kxPDFUtils.h"
#include "kxTestHelpers.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::FromHex;

using kxtest::MessageOf;

// Returns an owned array of name objects in the order given, used as a /Filter value and as input
// to the filter routines.
std::unique_ptr<kx::TkxPDFArrayObject> NameArray(std::initializer_list<const char*> names) {
    auto array = std::make_unique<kx::TkxPDFArrayObject>();
    for (const char* name : names) array->Add(std::make_unique<kx::TkxPDFNameObject>(name));
    return array;
}

// ---------------------------------------------------------------------------
// Store key

// A decimal concatenation would make (101, 1, 10) and (101, 11, 0) both
// "101110", and overflow 32 bits for object numbers of a million and more.
TEST(MakeObjectKey, KeepsEveryTripleApart) {
    // The two pairs that read alike as decimal text get different keys, while the same triple
    // twice gives equal keys.
    EXPECT_NE(kx::MakeObjectKey(101, 1, 10), kx::MakeObjectKey(101, 11, 0));
    EXPECT_NE(kx::MakeObjectKey(10, 11, 0), kx::MakeObjectKey(101, 1, 0));
    EXPECT_EQ(kx::MakeObjectKey(100, 12, 0), kx::MakeObjectKey(100, 12, 0));

    // Using TkxObjectKey as an unordered_map key compiles only because std::hash accepts it.
    std::unordered_map<kx::TkxObjectKey, int> store;
    store[kx::MakeObjectKey(101, 1, 10)] = 1;
    store[kx::MakeObjectKey(101, 11, 0)] = 2;
    // 100 keys from this loop plus two above and one below give the 103 entries checked at 374.
    for (int32_t object = 1000000; object < 1000100; ++object) store[kx::MakeObjectKey(102, object, 0)] = object;
    // The largest object number and generation still make a distinct key.
    store[kx::MakeObjectKey(102, 2147483647, 65535)] = 3;
    EXPECT_EQ(store.size(), 103u);
    EXPECT_EQ(store.at(kx::MakeObjectKey(101, 1, 10)), 1);
    EXPECT_EQ(store.at(kx::MakeObjectKey(101, 11, 0)), 2);
    EXPECT_EQ(store.at(kx::MakeObjectKey(102, 1000042, 0)), 1000042);
    EXPECT_EQ(store.at(kx::MakeObjectKey(102, 2147483647, 65535)), 3);

    kx::TkxKeyedObjectList list;
    rtl::TObject a, b;
    list.Add(kx::MakeObjectKey(101, 1, 10), &a);
    list.Add(kx::MakeObjectKey(101, 11, 0), &b);
    // IndexOfID answers the insertion index of the matching key, here the second one added.
    EXPECT_EQ(list.IndexOfID(kx::MakeObjectKey(101, 11, 0)), 1);
    // The list refuses a key whose object number is negative and names that number in the message.
    // The failed add leaves the count at 2.
    EXPECT_EQ(MessageOf<kx::EInvalidID>([&] { list.Add(kx::MakeObjectKey(101, -3, 0), &a); }),
              "Invalid unique ID (-3)");
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(DecimalDigitCount, CountsDigits) {
    // Zero counts as one digit, and -5 also gives 1, so the sign is not counted.
    const std::pair<int64_t, int32_t> cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {2147483647, 10}, {-5, 1}};
    for (const auto& [n, digits] : cases) EXPECT_EQ(kx::DecimalDigitCount(n), digits) << n;
}

// ---------------------------------------------------------------------------
// Filter kinds

TEST(FilterNameToKind, KnowsTheNamesAndTheOneAbbreviation) {
    // Names map to kinds only in their exact full form, except /A85, which also gives
    // ftASCII85Decode.
    const std::pair<const char*, kx::TkxDecodeFilter> known[] = {
        {"/ASCIIHexDecode", kx::ftASCIIHexDecode}, {"/ASCII85Decode", kx::ftASCII85Decode},
        {"/FlateDecode", kx::ftFlateDecode},       {"/RunLengthDecode", kx::ftRunLengthDecode},
        {"/LZWDecode", kx::ftLZWDecode},           {"/CCITTFaxDecode", kx::ftCCITTFaxDecode},
        {"/DCTDecode", kx::ftDCTDecode},           {"/A85", kx::ftASCII85Decode}};
    for (const auto& [name, kind] : known) {
        EXPECT_EQ(kx::FilterNameToKind(name), kind) << name;
        // PDFFilterNames indexed by kind gives back the full name. /A85 is skipped because the
        // table holds /ASCII85Decode for that kind.
        if (std::string(name) != "/A85") {
            EXPECT_EQ(kx::PDFFilterNames[kind], name);
        }
    }
    // Matching is case-sensitive and needs the leading slash, and /AHx is not accepted as /A85 is.
    // The refusal message repeats the name.
    for (const char* unknown : {"/Fl", "/flatedecode", "FlateDecode", "/AHx", ""})
        EXPECT_EQ(MessageOf<kx::EUnsupportedFilterError>([&] { kx::FilterNameToKind(unknown); }),
                  std::string("Unsupported filter (") + unknown + ")");
    // IndexOfText gives the table position, 4 for /LZWDecode, and -1 when the case differs.
    EXPECT_EQ(kx::IndexOfText(kx::PDFFilterNames, "/LZWDecode"), 4);
    EXPECT_EQ(kx::IndexOfText(kx::PDFFilterNames, "/lzwdecode"), -1);
}

TEST(GetDecodeFilters, ReadsNamesAndArraysAndRefusesOtherValues) {
    kx::TkxDecodeFilters kinds;
    kx::TkxPDFNameObject flate("/FlateDecode");
    kx::GetDecodeFilters(&flate, kinds);
    // A single name gives a one-kind list. At 425 the three kinds replace the earlier contents
    // instead of being appended.
    EXPECT_EQ(kinds, (kx::TkxDecodeFilters{kx::ftFlateDecode}));

    auto chain = NameArray({"/ASCII85Decode", "/FlateDecode", "/DCTDecode"});
    kx::GetDecodeFilters(chain.get(), kinds);
    EXPECT_EQ(kinds, (kx::TkxDecodeFilters{kx::ftASCII85Decode, kx::ftFlateDecode, kx::ftDCTDecode}));

    kx::TkxPDFIntegerObject number(5);
    // The message names the kind of object found.
    EXPECT_EQ(MessageOf<kx::EUnexpectedFilterObject>([&] { kx::GetDecodeFilters(&number, kinds); }),
              "Unexpected filter object, found (Integer Object)");
    auto mixed = NameArray({"/FlateDecode"});
    mixed->Add(std::make_unique<kx::TkxPDFIntegerObject>(1));
    // A non-name item inside an array fails in the cast, so EkxInvalidCast is thrown rather than a
    // filter error.
    EXPECT_THROW(kx::GetDecodeFilters(mixed.get(), kinds), kx::EkxInvalidCast);

    // A chain far longer than any real stream's is refused, not run.
    auto endless = std::make_unique<kx::TkxPDFArrayObject>();
    // kMaxFilterChain + 1 names is one more than the limit, and the whole chain is refused.
    for (int i = 0; i <= kx::kMaxFilterChain; ++i) endless->Add(std::make_unique<kx::TkxPDFNameObject>("/ASCIIHexDecode"));
    EXPECT_THROW(kx::GetDecodeFilters(endless.get(), kinds), kx::EUnsupportedFilterError);

    // No /Filter value clears the list.
    kx::GetDecodeFilters(nullptr, kinds);
    EXPECT_TRUE(kinds.empty());
}

// ---------------------------------------------------------------------------
// Decoding by /Filter value

TEST(DecodeStreamByFilters, RunsTheChainInOrderAndLeavesPicturesEncoded) {
    // python3 builds the reference data and its encoding: zlib compression, then ASCII85 with the
    // ~> end mark and CR LF. Both are printed as hexadecimal lines, one per value, so the bytes
    // pass through stdout unchanged.
    klemmo::test::RunResult r = klemmo::test::Run(
        {"python3", "-c",
         "import base64, zlib\n"
         "data = b'BT /F1 12 Tf (Klemmo) Tj ET\\n' * 200\n"
         "print(data.hex()); print((base64.a85encode(zlib.compress(data)) + b'~>\\r\\n').hex())\n"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first line is the plain data, and the text between the first and the last newline is the
    // encoded form.
    const std::string data = FromHex(r.out.substr(0, r.out.find('\n')));
    const std::string encoded = FromHex(r.out.substr(r.out.find('\n') + 1, r.out.rfind('\n') - r.out.find('\n') - 1));

    rtl::TStringStream source(encoded);
    // The source is left at position 7. The decoded text at 461 is still the whole data, and 464
    // shows the caller's position is unchanged.
    source.SetPosition(7);
    auto chain = NameArray({"/ASCII85Decode", "/FlateDecode"});
    auto decoded = kx::DecodeStreamByFilters(&source, chain.get());
    // The decoded stream comes back rewound to 0.
    EXPECT_EQ(decoded->GetPosition(), 0);
    EXPECT_EQ(kx::StreamToString(decoded.get()), data);
    // The caller's source is unchanged.
    EXPECT_EQ(source.DataString(), encoded);
    EXPECT_EQ(source.GetPosition(), 7);

    auto picture = NameArray({"/DCTDecode"});
    // DCT, CCITT fax and a null /Filter all return the encoded bytes unchanged.
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilters(&source, picture.get()).get()), encoded);
    auto fax = NameArray({"/CCITTFaxDecode"});
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilters(&source, fax.get()).get()), encoded);
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilters(&source, nullptr).get()), encoded);

    // Hexadecimal data without its end mark and with a line end after it.
    rtl::TStringStream hex("48656C6C6F\r\n");
    kx::TkxPDFNameObject hexName("/AHx");
    // /AHx fails while the name is read, before any decoding.
    EXPECT_THROW(kx::DecodeStreamByFilters(&hex, &hexName), kx::EUnsupportedFilterError);
    kx::TkxPDFNameObject asciiHex("/ASCIIHexDecode");
    // Full name: "48656C6C6F" decodes to "Hello", and the trailing CR LF needs no end mark.
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilters(&hex, &asciiHex).get()), "Hello");
}

TEST(DecodeByFilterKind, TrimsLineEndsAndRefusesUnsupportedKinds) {
    // A trailing line end is trimmed before or instead of decoding.
    EXPECT_EQ(kx::DecodeStringByFilter(kx::ftASCIIHexDecode, "4142\r\n"), "AB");
    // Length byte 0x02 copies the next three bytes "ABC" and 0x80 ends the data. The LF after it
    // is trimmed.
    EXPECT_EQ(kx::DecodeStringByFilter(kx::ftRunLengthDecode, FromHex("0241424380") + "\n"), "ABC");
    EXPECT_EQ(kx::DecodeStringByFilter(kx::ftDCTDecode, "\xFF\xD8 jpeg \xFF\xD9\r\n"), "\xFF\xD8 jpeg \xFF\xD9");
    // String decoding refuses CCITT fax as well as the out-of-range kinds 7 and -1, and the
    // message carries no kind.
    for (int32_t kind : {int32_t(kx::ftCCITTFaxDecode), 7, -1})
        EXPECT_EQ(MessageOf<kx::EUnsupportedFilterError>([&] { kx::DecodeStringByFilter(kind, "x"); }),
                  "Unsupported filter")
            << kind;

    auto stream = kx::StringToMemoryStream("fax data\n");
    // Stream decoding accepts CCITT fax and passes the bytes through, trimming the final LF, but
    // still refuses 7.
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilter(kx::ftCCITTFaxDecode, stream.get()).get()), "fax data");
    EXPECT_EQ(MessageOf<kx::EUnsupportedFilterError>([&] { kx::DecodeStreamByFilter(7, stream.get()); }),
              "Unsupported filter");
    auto hex = kx::StringToMemoryStream("4 1>");
    // The blank inside "4 1" is skipped and '>' ends the data, giving 0x41, which is "A".
    EXPECT_EQ(kx::StreamToString(kx::DecodeStreamByFilter(kx::ftASCIIHexDecode, hex.get()).get()), "A");
}

// ---------------------------------------------------------------------------
// Text strings and tokens

TEST(HexTextToWide, ReadsUTF16AfterTheMarkAndANSIOtherwise) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"FEFF00410042", u"AB"},
        {"feff0041", u"A"},
        {"FEFF 0041 0042", u"AB"},     // white space inside a hexadecimal string
        {"FEFF0041FEFF0042", u"AB"},   // a second mark from joined strings
        {"FEFF004100", u"A"},          // an odd last byte is no character
        {"FEFF", u""},
        {"4142", u"AB"},
        {"C980", u"\u00c9\u20ac"},     // system code page
        {"", u""},
    };
    // "FEFF" in either case selects UTF-16 big-endian, read as four hex digits per character. Any
    // other start is read as single bytes in the system code page.
    for (const auto& [text, wide] : cases) EXPECT_EQ(kx::HexTextToWide(text), wide) << text;
}

// Long Unicode texts (descriptions, long titles) must not be cut at 999 digits.
TEST(HexTextToWide, DoesNotTruncateLongTexts) {
    // 500 characters at four digits each, plus the mark and "20AC", make 2008 hex digits, far
    // beyond 999.
    std::string text = "FEFF";
    std::u16string expected;
    for (int i = 0; i < 500; ++i) {
        text += "00" + klemmo::test::ToHex(std::string(1, static_cast<char>('A' + i % 26)));
        expected.push_back(static_cast<char16_t>('A' + i % 26));
    }
    text += "20AC";
    expected.push_back(u'\u20ac');
    EXPECT_EQ(kx::HexTextToWide(text), expected);
}

TEST(ReadTokenBackward, ReadsOperandsBeforeAnOperator) {
    const std::string text = "/F1 12 Tf";
    int32_t start = -1;
    // Positions are 1-based: 8 is the 'T' of "Tf". The token ending before it is "12", and start
    // receives 4, the place of the blank before "12", which passed back as the position yields
    // "/F1".
    EXPECT_EQ(kx::ReadTokenBackward(text, 8, start), "12");
    EXPECT_EQ(start, 4);
    EXPECT_EQ(kx::ReadTokenBackward(text, start, start), "/F1");
    EXPECT_EQ(start, 0);
    // Position 1 is the '/' itself, so nothing lies before it.
    EXPECT_EQ(kx::ReadTokenBackward(text, 1, start), "");
    EXPECT_EQ(start, 0);
    // A position past the end reads from the end. start is set to 7, the place of the blank before
    // "Tf".
    EXPECT_EQ(kx::ReadTokenBackward(text, 100, start), "Tf");   // beyond the end: from the end
    EXPECT_EQ(start, 7);
    // Text holding only separators gives an empty token and start 0.
    EXPECT_EQ(kx::ReadTokenBackward("\r\n  ", 5, start), "");
    EXPECT_EQ(start, 0);
    // A damaged appearance string ("Tf" first) asks for the token before
    // position 0: nothing, never an out-of-range read.
    for (int32_t pos : {0, -1, -100}) {
        EXPECT_EQ(kx::ReadTokenBackward(text, pos, start), "");
        EXPECT_EQ(start, 0);
    }
}

TEST(ReadTokensBackward, ReadsTheColourOperands) {
    const std::string text = "/F1 12 Tf 0 0.5 1 rg";
    // rg is the 1-based position of 'r', so the tokens read lie before the operator.
    const int32_t rg = static_cast<int32_t>(text.find("rg")) + 1;
    // Tokens come back in their original order, each preceded by one blank. When the first token
    // returned begins the text, there is no leading blank (555 and 557).
    EXPECT_EQ(kx::ReadTokensBackward(text, rg, 3), " 0 0.5 1");
    EXPECT_EQ(kx::ReadTokensBackward(text, rg, 1), " 1");
    EXPECT_EQ(kx::ReadTokensBackward(text, rg, 0), "");
    EXPECT_EQ(kx::ReadTokensBackward(text, rg, 50), "/F1 12 Tf 0 0.5 1");   // runs out at the start
    // A run of separators (CR LF, double blanks) separates one pair of tokens.
    EXPECT_EQ(kx::ReadTokensBackward("1\r\n0  0 rg", 9, 3), "1 0 0");
    // The same operands with "x" before them gain the leading blank, since a separator precedes
    // "1".
    EXPECT_EQ(kx::ReadTokensBackward("x 1\r\n0  0 rg", 11, 3), " 1 0 0");
}

// A field's default appearance (/DA) is operator text read from the file:
// any of the six white-space characters (NUL, TAB, LF, FF, CR, space)
// separates its operands.
TEST(ReadTokensBackward, EveryWhiteSpaceCharacterSeparatesOperands) {
    for (const char W : {'\0', '\t', '\n', '\f', '\r', ' '}) {
        // The character is traced as a number because NUL and the control characters do not print.
        SCOPED_TRACE(int(W));
        // '~' stands for the separator under test. std::string keeps an embedded NUL, so find
        // still works on the result.
        std::string text = "/Helv~12~Tf~0~0.5~1~rg";
        std::replace(text.begin(), text.end(), '~', W);
        const int32_t rg = static_cast<int32_t>(text.find("rg")) + 1;
        EXPECT_EQ(kx::ReadTokensBackward(text, rg, 3), " 0 0.5 1");
        int32_t start = -1;
        EXPECT_EQ(kx::ReadTokenBackward(text, static_cast<int32_t>(text.find("Tf")) + 1, start), "12");
        EXPECT_EQ(kx::ReadTokenBackward(text, start, start), "/Helv");
        EXPECT_EQ(start, 0);
    }
}

// ---------------------------------------------------------------------------
// References, names, numbers

TEST(MakeReference, CopiesTheThreeNumbers) {
    kx::TkxPDFIndirectObject object(101, 1000001, 7, std::make_unique<kx::TkxPDFNullObject>());
    // The reference copies the document, object and generation numbers from the object, and a null
    // object gives nullptr.
    auto reference = kx::MakeReference(&object);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->DocumentNumber, 101);
    EXPECT_EQ(reference->ObjectNumber, 1000001);
    EXPECT_EQ(reference->Generation, 7);
    EXPECT_EQ(kx::MakeReference(nullptr), nullptr);
}

TEST(ResourceNames, DrawANewNumberEachTime) {
    // A fixed seed makes the drawn numbers the same on every run.
    rtl::SetRandSeed(12345);
    const std::string a = kx::NewFontResourceName();
    const std::string b = kx::NewFontResourceName();
    // rfind(prefix, 0) == 0 tests that the name starts with the prefix.
    EXPECT_EQ(a.rfind("/MVQFnt", 0), 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(kx::NewImageResourceName().rfind("/MVQImg", 0), 0u);
    const std::string gs = kx::NewGStateResourceName();
    EXPECT_EQ(gs.rfind("/GS", 0), 0u);
    // After "/GS" come only digits, and 601 requires at least one.
    EXPECT_EQ(gs.find_first_not_of("0123456789", 3), std::string::npos);
    EXPECT_GT(gs.size(), 3u);
}

TEST(NumberValue, ReadsIntegersAndRealsOnly) {
    kx::TkxPDFIntegerObject integer(-3);
    kx::TkxPDFRealObject real(2.5);
    kx::TkxPDFInt64Object big(int64_t(1) << 40);
    kx::TkxPDFNameObject name("/X");
    // Only integer and real objects are read. An Int64 object, a name and null all throw the same
    // error.
    EXPECT_EQ(kx::NumberValue(&integer), -3);
    EXPECT_EQ(kx::NumberValue(&real), 2.5);
    for (const kx::TkxPDFObject* other : {static_cast<const kx::TkxPDFObject*>(&big), static_cast<const kx::TkxPDFObject*>(&name),
                                          static_cast<const kx::TkxPDFObject*>(nullptr)})
        EXPECT_EQ(MessageOf<kx::EUnexpectedObjectError>([&] { kx::NumberValue(other); }),
                  "Unexpected PDF object encountered");
}

TEST(ReadRectangle, TakesFourNumbers) {
    kx::TkxPDFArrayObject box;
    // Three numbers are not enough, and the read throws.
    for (int v : {0, 0, 612}) box.AddInteger(v);
    kx::TkxFloatRect rect;
    EXPECT_EQ(MessageOf<kx::EUnexpectedObjectError>([&] { kx::ReadRectangle(&box, rect); }),
              "Unexpected PDF object encountered");
    box.Add(std::make_unique<kx::TkxPDFRealObject>(792.5));
    kx::ReadRectangle(&box, rect);
    // Integers and reals may be mixed. The third and fourth items become Right and Bottom.
    EXPECT_EQ(rect.Left, 0);
    EXPECT_EQ(rect.Top, 0);
    EXPECT_EQ(rect.Right, 612);
    EXPECT_EQ(rect.Bottom, 792.5);
}

}  // namespace
