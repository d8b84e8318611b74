// The object text parser: what each kind of text reads as, how much of the
// text it takes, round trips through the writer, and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;

namespace {

std::string TextOf(const TPDFObject* Obj) {
    std::string Text;
    Obj->WriteToString(Text);
    return Text;
}

struct TParsed {
    TPDFObject* Obj;
    int32_t Consumed;
};

TParsed Parse(TPDFStructure& S, const std::string& Text, int32_t Start = 1) {
    TParsed Result{nullptr, -1};
    Result.Obj = S.ParseAt(Text, Result.Consumed, Start);
    return Result;
}

// ---------------------------------------------------------------------------
// What each text reads as: the written text of the result, and the characters
// taken. "null" with Consumed 0 (or only the skipped blanks) means nothing
// could be read.

struct TReadCase {
    std::string Text;
    std::string Written;
    int32_t Consumed;
};

void ExpectReads(const std::vector<TReadCase>& Cases) {
    for (const TReadCase& Case : Cases) {
        TPDFStructure S;
        TParsed Result = Parse(S, Case.Text);
        ASSERT_NE(Result.Obj, nullptr) << Case.Text;
        EXPECT_EQ(TextOf(Result.Obj), Case.Written) << '"' << Case.Text << '"';
        EXPECT_EQ(Result.Consumed, Case.Consumed) << '"' << Case.Text << '"';
        EXPECT_FALSE(Result.Obj->IsChanged()) << '"' << Case.Text << '"';
    }
}

TEST(ParserNumbers, TokensAndReferences) {
    ExpectReads({
        {".5", "0.5", 2},
        {"5.", "5", 2},
        {"-.5", "-0.5", 3},
        {"-", "0", 1},
        {"123456789", "123456789", 9},
        {"-12345678", "-12345678", 9},
        {"1.5E3", "1500", 5},
        {"2E-2", "0.02", 4},
        // Every spelling of ISO 32000-1 7.3.3, signs of both kinds included.
        {"+5", "5", 2},
        {"+17", "17", 3},
        {"+123.6", "123.6", 6},
        {"+.002", "0.002", 5},
        {"-.002", "-0.002", 5},
        {"+4.", "4", 3},
        {"+0", "0", 2},
        {"+007", "7", 4},
        {"+123456789", "123456789", 10},
        {"+", "0", 1},  // a lone sign, as a lone "-"
        {"+12 +0 R", "12 0 R", 8},
        {"+12 -0 R", "12", 3},  // a generation has no minus
        {"12 0 R", "12 0 R", 6},
        {"12 0 obj", "12", 2},
        {"12 0", "12", 2},
        {"12 0R", "12 0 R", 5},
        {"1.0 0 R", "1", 3},
        {"7 1.9 R", "7 1 R", 7},  // a generation is truncated to an integer
        {"  42  ", "42", 4},
        {"1-2", "1", 1},
        {"3.14.15", "3.14", 4},
        {"0.00004", "0.00004", 7},  // a number read keeps its value
        {"-0", "0", 2},
    });
}

// Input like 1E999 reads as an infinity; it must still be written as a number.
TEST(ParserNumbers, ExtremeValuesReadAndWriteValidly) {
    ExpectReads({
        {"1E999", "9223372036854775807", 5},
        {"-1E999", "-9223372036854775807", 6},
        {"0E999", "0", 5},
        {"1E-999", "0", 6},
        {std::string(400, '9'), "9223372036854775807", 400},
        {"99999999999999999999", "9223372036854775807", 20},
    });
}

// Reference numbers outside 32 bits name no object: they read as null (and
// the text is taken) instead of a converted or wrapped number.
TEST(ParserNumbers, ReferenceNumbersAreRangeChecked) {
    ExpectReads({
        {"2147483647 65535 R", "2147483647 65535 R", 18},
        {"2147483648 0 R", "null", 14},
        {"4294967297 0 R", "null", 14},
        {"99999999999999999999 0 R", "null", 24},
        {"-2147483649 0 R", "null", 15},
        {"1 4294967296.5 R", "null", 16},
        {"1 99999999999 R", "1 0 R", 15},  // an unreadable integer generation reads as 0
    });
}

TEST(ParserKeywords, NeedADelimiterAfterThem) {
    ExpectReads({
        {"true", "true", 4},
        {"true]", "true", 4},
        {"false/", "false", 5},
        {"null ", "null", 4},
        {"truex", "null", 0},
        {"nullify", "null", 0},
        {"fals", "null", 0},
        {"tru", "null", 0},
    });
}

TEST(ParserNames, HexEscapesAndEnds) {
    ExpectReads({
        {"/A#20B", "/A#20B", 6},
        {"/A#2", "/A#232", 4},     // "#2" stays as it is
        {"/a#4a#4A", "/aJJ", 8},   // either case
        {"/Name}", "/Name", 5},
        {"/Name(x)", "/Name", 5},
        {"//x", "/", 1},            // an empty name, the second "/" left
        {"/", "null", 0},           // nothing after the slash
        {"/#41#", "/A#23", 5},
    });
}

TEST(ParserStrings, LiteralEscapesAndLineEnds) {
    ExpectReads({
        {"(a\\)b)", "(a\\)b)", 6},
        {"(a(b)c)", "(a\\(b\\)c)", 7},
        {"(\\101\\8\\q)", "(A8q)", 10},
        {"(\\0\\12\\1011)", std::string("(") + '\0' + "\\nA1)", 12},
        {"(\\777)", "(\xFF)", 6},  // the code modulo 256
        {"(one\\\r\ntwo)", "(onetwo)", 11},
        {"(one\\\rtwo)", "(onetwo)", 10},
        {"(one\\\ntwo)", "(onetwo)", 10},
        {"(a\r\nb)", "(a\\nb)", 6},
        {"(a\rb)", "(a\\nb)", 5},
        {"(a\n\rb)", "(a\\n\\nb)", 6},
        {"(\\n\\r\\t\\b\\f)", "(\\n\\r\\t\\b\\f)", 12},
        {"(\\\\)", "(\\\\)", 4},
        {"(x\\) ", "null", 0},  // unclosed: the escaped ")" does not close it
        {"(x\\)", "(x\\\\)", 4},    // at the very end a backslash cannot escape
        {"(unclosed", "null", 0},
        {"()", "()", 2},
    });
}

TEST(ParserStrings, HexadecimalDigits) {
    ExpectReads({
        {"<41 42 4>", "<414240>", 9},
        {"<>", "<>", 2},
        {"<4G>", "<40>", 4},
        {"<6a6B>", "<6A6B>", 6},
        {"<41\n42\t43>", "<414243>", 10},
        {"<4142", "<4140>", 5},  // no ">": the content stops before the last character
    });
}

TEST(ParserContainers, ArraysAndDictionaries) {
    ExpectReads({
        {"[1 2 3]", "[ 1 2 3 ]", 7},
        {"[]", "[ ]", 2},
        {"[1 2", "[ 1 2 ]", 4},
        {"[1 +2 3]", "[ 1 2 3 ]", 8},
        {"[0 0 +300 400]", "[ 0 0 300 400 ]", 14},
        // A word no reader knows costs only itself, in an array as in a
        // dictionary, and the entries after the array stay.
        {"[0 foo 1]", "[ 0 1 ]", 9},
        {"<< /X [0 foo 1] /MediaBox [0 0 300 400] /Rotate +90 >>",
         "<<\n/X [ 0 1 ]\n/MediaBox [ 0 0 300 400 ]\n/Rotate 90\n>>\n", 54},
        {"[1 0 R R 2 0 R)}{ 3]", "[ 1 0 R 2 0 R 3 ]", 20},
        // What ends an object's text still ends an array left open.
        {"[1 2 endobj", "[ 1 2 ]", 5},
        {"[1 2 >> 3]", "[ 1 2 ]", 5},
        {"<</A 1/B[/C]>>", "<<\n/A 1\n/B [ /C ]\n>>\n", 14},
        {"<<>>", "<<\n>>\n", 4},
        {"<< /A >>", "<<\n>>\n", 8},       // a key without a value ends the dictionary
        {"<< 1 2 /A 3 >>", "<<\n/A 3\n>>\n", 14},  // a value where a key belongs is passed over
        {"<< /A 1", "<<\n/A 1\n>>\n", 7},
        {"<< /A [1 0 R 2 0 R] >>", "<<\n/A [ 1 0 R 2 0 R ]\n>>\n", 22},
    });
}

TEST(ParserContainers, ReferenceArraysAreSizedOnce) {
    TPDFStructure S;
    auto* D = dynamic_cast<TPDFDictionary*>(S.ParseText("<< /B [1 0 R 2 0 R] /A 1 /C 2 /A (second) >>"));
    ASSERT_NE(D, nullptr);
    auto* B = dynamic_cast<TPDFArray*>(D->GetValue("B"));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Count(), 2);
    EXPECT_EQ(B->GetReserved(), 0);
    // A repeated key keeps one entry, in the first one's place, with the second value.
    EXPECT_EQ(D->Count(), 3);
    EXPECT_EQ(D->IndexOfKey("A"), 1);
    EXPECT_EQ(TextOf(D->GetValue("A")), "(second)");
    // Keys read from text are plain names, not shared ones.
    EXPECT_FALSE(D->GetEntry(0).Key->IsSharedKey());

    // The "R" count is only a hint: it may exceed the items and leave spare slots.
    auto* Odd = dynamic_cast<TPDFArray*>(S.ParseText("[1 0 R (RRR) /R]"));
    ASSERT_NE(Odd, nullptr);
    EXPECT_EQ(Odd->Count(), 3);
    EXPECT_EQ(Odd->GetReserved(), 2);
}

TEST(ParserSkipping, CommentsBlanksAndPositions) {
    ExpectReads({
        {"% comment\n7", "7", 11},
        {"% only a comment", "null", 16},
        {"   ", "null", 3},
        {"", "null", 0},
        {"%a\r%b\r\n  [1%c\n2]", "[ 1 2 ]", 16},
        {std::string("\0\t\f 5", 5), "5", 5},
    });
    TPDFStructure S;
    const std::string Text = "1 0 obj\n<< /Length 5 >>\nstream";
    TParsed Number = Parse(S, Text, 1);
    EXPECT_EQ(TextOf(Number.Obj), "1");
    TParsed Dictionary = Parse(S, Text, 8);
    EXPECT_EQ(TextOf(Dictionary.Obj), "<<\n/Length 5\n>>\n");
    EXPECT_EQ(Dictionary.Consumed, 16);  // the line end before it, not the one after
    TParsed Past = Parse(S, Text, 1000);
    EXPECT_EQ(TextOf(Past.Obj), "null");
    EXPECT_EQ(Past.Consumed, 0);
    TParsed BadStart = Parse(S, Text, 0);
    EXPECT_EQ(TextOf(BadStart.Obj), "null");
}

// ---------------------------------------------------------------------------
// Round trips: parse, write, parse, write gives the same text twice, and the
// first text is the expected normal form.

TEST(ParserRoundTrip, TrickyObjectsKeepTheirText) {
    struct TCase {
        std::string Text;
        std::string Written;
    } Cases[] = {
        {"<</Type/Page/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
         "<<\n/Type /Page\n/MediaBox [ 0 0 612 792 ]\n/Contents 4 0 R\n/Resources <<\n/Font <<\n/F1 5 0 R\n>>\n>>\n>>\n"},
        {"(\\(\\)\\\\\r\n\t\x0B\xFF\\0)", std::string("(\\(\\)\\\\\\n\\t\x0B\xFF") + '\0' + ")"},
        {"<FEFF00E9>", "<FEFF00E9>"},
        {"/#00#FF#20#23#2F", "/#00#FF#20#23#2F"},
        {"[/ () <> [] <<>> null true false -0.5 .25 1E999 0 0 R]",
         "[ / () <> [ ] <<\n>>\nnull true false -0.5 0.25 9223372036854775807 0 0 R ]"},
        {"[1 0 R 2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]",
         "[ 1 0 R 2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R \n14 0 R ]"},
        {"<< /A#20B (x) /K [<< /L [[[ ]]] >>] >>", "<<\n/A#20B (x)\n/K [ <<\n/L [ [ [ ] ] ]\n>>\n]\n>>\n"},
        {"123456789.123456", "123456789.123456"},
        {"-2147483648 0 R", "-2147483648 0 R"},
    };
    for (const TCase& Case : Cases) {
        TPDFStructure S;
        std::string First = TextOf(S.ParseText(Case.Text));
        EXPECT_EQ(First, Case.Written) << Case.Text;
        TPDFStructure T;
        EXPECT_EQ(TextOf(T.ParseText(First)), First) << Case.Text;
    }
}

TEST(ParserRoundTrip, EveryByteSurvivesEveryStringAndNameForm) {
    std::string AllBytes;
    for (int B = 0; B < 256; ++B) AllBytes += static_cast<char>(B);
    TPDFStructure S;
    TPDFArray* A = S.NewArrayOf(
        {S.NewString(AllBytes, smLiteral), S.NewString(AllBytes, smHexadecimal), S.NewName(AllBytes)});
    TPDFStructure T;
    auto* Back = dynamic_cast<TPDFArray*>(T.ParseText(TextOf(A)));
    ASSERT_NE(Back, nullptr);
    ASSERT_EQ(Back->Count(), 3);
    auto* Literal = dynamic_cast<TPDFString*>(Back->GetItem(0));
    auto* Hex = dynamic_cast<TPDFString*>(Back->GetItem(1));
    auto* Name = dynamic_cast<TPDFName*>(Back->GetItem(2));
    ASSERT_TRUE(Literal && Hex && Name);
    EXPECT_EQ(Literal->GetValue(), AllBytes);
    EXPECT_EQ(Literal->GetWriteMode(), smLiteral);
    EXPECT_EQ(Hex->GetValue(), AllBytes);
    EXPECT_EQ(Hex->GetWriteMode(), smHexadecimal);
    EXPECT_EQ(Name->GetValue(), AllBytes);
}

// ---------------------------------------------------------------------------
// Hostile input

int32_t ArrayDepth(const TPDFObject* Obj) {
    int32_t Depth = 0;
    while (auto* A = dynamic_cast<const TPDFArray*>(Obj)) {
        ++Depth;
        Obj = A->GetItem(0);
    }
    return Depth;
}

TEST(ParserLimits, NestingDepthIsBounded) {
    // Nesting up to the limit reads completely.
    {
        TPDFStructure S;
        const std::string Text = std::string(kMaxParseNesting, '[') + std::string(kMaxParseNesting, ']');
        TParsed Result = Parse(S, Text);
        EXPECT_EQ(ArrayDepth(Result.Obj), kMaxParseNesting);
        EXPECT_EQ(Result.Consumed, int32_t(Text.size()));
    }
    // One level more: that container reads as nothing, so no object is
    // deeper than the limit, and writing back is safe.
    for (size_t Levels : {size_t(kMaxParseNesting) + 1, size_t(100000)}) {
        TPDFStructure S;
        const std::string Text = std::string(Levels, '[') + std::string(Levels, ']');
        TParsed Result = Parse(S, Text);
        EXPECT_LE(ArrayDepth(Result.Obj), kMaxParseNesting) << Levels;
        std::string Written;
        EXPECT_NO_THROW(Result.Obj->WriteToString(Written));
        TPDFStructure T;
        EXPECT_EQ(TextOf(T.ParseText(Written)), Written);
    }
    // Dictionaries count as levels too, also as keys and mixed with arrays.
    for (const std::string& Open : {std::string("<</A "), std::string("<<"), std::string("[<</K ")}) {
        TPDFStructure S;
        std::string Text;
        for (int I = 0; I < 50000; ++I) Text += Open;
        TParsed Result = Parse(S, Text);
        ASSERT_NE(Result.Obj, nullptr);
        std::string Written;
        EXPECT_NO_THROW(Result.Obj->WriteToString(Written)) << Open;
    }
}

// Text that fails inside deep nesting is retried by every enclosing level;
// that must not multiply the work by the depth.
TEST(ParserLimits, UnbalancedStringInsideDeepNestingStaysCheap) {
    TPDFStructure S;
    const std::string Text = std::string(kMaxParseNesting, '[') + std::string(8000000, '(');
    const double Start = klemmo::test::ProcessCpuSeconds();
    TParsed Result = Parse(S, Text);
    const double Seconds = klemmo::test::ProcessCpuSeconds() - Start;
    EXPECT_EQ(ArrayDepth(Result.Obj), kMaxParseNesting);
    EXPECT_LT(Seconds, 2.0);
}

TEST(ParserLimits, GarbageNeverThrowsAndAlwaysAnswersAnObject) {
    const std::string Pieces[] = {"<<", ">>", "[", "]", "(", ")", "\\", "<", ">", "/", "#", "%", "\r", "\n",
                                  "1", "0", "R", ".", "-", "E", "true", "null", "obj", "\xFF", std::string(1, '\0')};
    uint32_t Seed = 12345;
    for (int Round = 0; Round < 2000; ++Round) {
        std::string Text;
        int Count = int(Seed % 40);
        for (int I = 0; I < Count; ++I) {
            Seed = Seed * 1103515245u + 12345u;
            Text += Pieces[(Seed >> 16) % std::size(Pieces)];
        }
        Seed = Seed * 1103515245u + 12345u;
        TPDFStructure S;
        int32_t Consumed = -1;
        TPDFObject* Obj = nullptr;
        ASSERT_NO_THROW(Obj = S.ParseAt(Text, Consumed, 1)) << Text;
        ASSERT_NE(Obj, nullptr) << Text;
        EXPECT_GE(Consumed, 0);
        EXPECT_LE(size_t(Consumed), Text.size());
        std::string Written;
        ASSERT_NO_THROW(Obj->WriteToString(Written)) << Text;
    }
}

}  // namespace
