// The object reader over object text: tokens and their tricky bytes, every
// kind of object, stream data with wrong lengths, decryption, and the
// file-level reads (header, startxref, trailer). Nothing may crash or hang.
#include "pdfcomponent/kxPDFParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "support/TestSupport.h"

using namespace kx;

namespace {

constexpr int32_t kDoc = 100;

// A memory stream holding text, and a reader over it (made after the stream
// is filled: the reader takes the source's size when it is created).
struct FilledStream {
    explicit FilledStream(const std::string& text) {
        stream.WriteBuffer(text.data(), int64_t(text.size()));
        stream.SetPosition(0);
    }
    rtl::TMemoryStream stream;
};

struct Source : FilledStream {
    explicit Source(const std::string& text) : FilledStream(text) {}
    TkxPDFStreamReader reader{kDoc, &stream};
    std::string Rest() {
        int64_t pos = stream.GetPosition();
        return std::string(static_cast<const char*>(stream.Memory()) + pos, size_t(stream.GetSize() - pos));
    }
};

// A compact description of an object, for comparing with a table.
std::string Describe(const TkxPDFObject* obj) {
    if (!obj) return "nil";
    switch (obj->Kind) {
        case pkBoolean: return static_cast<const TkxPDFBooleanObject*>(obj)->GetText();
        case pkInteger: return "i" + static_cast<const TkxPDFIntegerObject*>(obj)->GetText();
        case pkInt64: return "l" + static_cast<const TkxPDFInt64Object*>(obj)->GetText();
        case pkReal: return "r" + std::to_string(static_cast<const TkxPDFRealObject*>(obj)->Value);
        case pkString: {
            auto* s = static_cast<const TkxPDFStringObject*>(obj);
            return (s->IsHex ? "h" : "s") + s->Text;
        }
        case pkName: return static_cast<const TkxPDFNameObject*>(obj)->Text;
        case pkArray: {
            auto* a = static_cast<const TkxPDFArrayObject*>(obj);
            std::string out = "[";
            for (int32_t i = 0; i < a->GetCount(); ++i) out += (i ? " " : "") + Describe(a->GetItem(i));
            return out + "]";
        }
        case pkDictionary: {
            auto* d = static_cast<const TkxPDFDictObject*>(obj);
            std::string out = "<<";
            for (int32_t i = 0; i < d->GetCount(); ++i)
                out += (i ? " " : "") + d->GetKey(i)->Text + " " + Describe(d->GetValue(i));
            return out + ">>";
        }
        case pkStream: return "stream" + Describe(static_cast<const TkxPDFStreamObject*>(obj)->Dict.get());
        case pkNull: return "null";
        case pkReference: {
            auto* r = static_cast<const TkxPDFIndirectReference*>(obj);
            return "ref(" + std::to_string(r->DocumentNumber) + "," + std::to_string(r->ObjectNumber) + "," +
                   std::to_string(r->Generation) + ")";
        }
        case pkIndirectObject: {
            auto* o = static_cast<const TkxPDFIndirectObject*>(obj);
            return "obj(" + std::to_string(o->DocumentNumber) + "," + std::to_string(o->ObjectNumber) + "," +
                   std::to_string(o->Generation) + ")=" + Describe(o->Value.get());
        }
    }
    return "?";
}

struct ReadCase {
    std::string text;
    std::string object;   // Describe() of the object read
    std::string rest;     // what the reader stands before afterwards
};

TEST(kxPDFStreamReader, ReadsEveryKindOfObject) {
    const ReadCase cases[] = {
        // strings
        {"(a(b)c)", "s(a(b)c)", ""},
        {"(a\\)b) x", "s(a)b)", " x"},
        {"(a\\\nb)", "s(ab)", ""},
        // a backslash before a line end (LF, CR or CR LF) continues the
        // line, one before a character that is no escape is ignored;
        // octal escapes have one to three digits
        {"(a\\\r\nb)", "s(ab)", ""},
        {"(a\\\rb)", "s(ab)", ""},
        {"(a\\\r\n\nb)", "s(a\nb)", ""},
        {"(tab\\tand \\\r\ncontinued)", "s(tab\tand continued)", ""},
        // a line end written without a backslash reads as one LF
        {"(a\rb\r\nc\r\rd\ne)", "s(a\nb\nc\n\nd\ne)", ""},
        {"(a\\r\r)", "s(a\r\n)", ""},
        {"(\\8)", "s(8)", ""},
        {"(\\q\\[)", "s(q[)", ""},
        {"(\\101\\t)", "s(A\t)", ""},
        {"(\\53\\0053\\1)", "s(+\0053\001)", ""},
        {"<41 42>", "h<41 42>", ""},
        {"<>", "h<>", ""},
        {"<414>", "h<414>", ""},   // odd length: the bytes 41 40 when used
        // names; an escape of an ordinary character is that character, an
        // escape of white space, a delimiter or "#" stays as written
        {"/Type/Page", "/Type", "/Page"},
        {"/P#61ge", "/Page", ""},
        {"/Helvet#69#63a", "/Helvetica", ""},
        {"/A#20B ", "/A#20B", ""},
        {"/A#2FB", "/A#2FB", ""},
        {"/A#23B", "/A#23B", ""},
        {"/A#7", "/A#7", ""},
        {"/A#zzB", "/A#zzB", ""},
        {"/ 1", "/", "1"},
        {"/A\tx", "/A", "x"},
        {"/A]", "/A", "]"},
        // numbers
        {"1.5", "r1.500000", ""},
        {"-.5 ", "r-0.500000", ""},
        {".5", "r0.500000", ""},
        {"4.", "r4.000000", ""},
        {"+3", "i3", ""},
        {"+.5", "r0.500000", ""},
        {"1.2.3", "s1.2.3", ""},
        {"2147483647", "i2147483647", ""},
        {"2147483648", "l2147483648", ""},
        {"-2147483649", "l-2147483649", ""},
        // references and indirect objects
        {"12 0 R", "ref(100,12,0)", ""},
        {"12 0 r", "i12", "0 r"},
        {"12 0 OBJ 5 endobj", "obj(100,12,0)=i5", "endobj"},
        {"7 1 obj\n<< /Length 3 >>\nstream\nabc\nendstream", "obj(100,7,1)=stream<</Length i3>>",
         "stream\nabc\nendstream"},
        // arrays and dictionaries
        {"[1 2]", "[i1 i2]", ""},
        {"[]", "[]", ""},
        {"[ ]x", "[]", "x"},
        {"[1 0 R/N(s)]", "[ref(100,1,0) /N s(s)]", ""},
        {"[1 2 3 R]", "[i1 ref(100,2,3)]", ""},
        {"[[1][2]]", "[[i1] [i2]]", ""},
        {"[[][[]]<<>>]", "[[] [[]] <<>>]", ""},
        {"<</A<<>>/B[]>>", "<</A <<>> /B []>>", ""},
        {"<</A 1/A 2>>", "<</A i1 /A i2>>", ""},
        {"<< /A >>", "<</A null>>", ""},
        {"<</A<</B[true false null]>>>>", "<</A <</B [true false null]>>>>", ""},
        // keywords
        {"nullx", "null", "x"},
        {"truex", "true", "x"},
        // closing delimiters give nothing and are not consumed
        {"}", "nil", "}"},
        {")", "nil", ")"},
        {">", "nil", ">"},
        {"] 1", "nil", "] 1"},
        {"", "nil", ""},
        {"  % only a comment", "nil", ""},
        // tricky bytes: NUL and FF are white space like TAB, LF, CR and
        // space (between tokens, and ending a token or a name); "{" and "}"
        // are ordinary bytes
        {std::string("\0\0 5", 4), "i5", ""},
        {"\f\f5", "i5", ""},
        {std::string("12\0 0 R", 7), "ref(100,12,0)", ""},
        {std::string("/A\0B ", 5), "/A", "B "},
        {"/A\fB", "/A", "B"},
        {"[1 }", "[i1]", ""},
        {"% comment\n[1 %c\r2]", "[i1 i2]", ""},
        // "%" starts a comment wherever a token can end
        {"<</Pages 2 0 R%comment\n/Count 1>>", "<</Pages ref(100,2,0) /Count i1>>", ""},
        {"<</Type/Catalog%comment\n>>", "<</Type /Catalog>>", ""},
        {"1%c\n2", "i1", "2"},
        {"[1 0 R%c\r2%c\n]", "[ref(100,1,0) i2]", ""},
        {"/A%c\n", "/A", "%c\n"},
        {"3 0 obj%c\n5%c\nendobj", "obj(100,3,0)=i5", "endobj"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text);
        Source src(c.text);
        TkxPDFObjectPtr obj = src.reader.ReadObject();
        EXPECT_EQ(Describe(obj.get()), c.object);
        EXPECT_EQ(src.Rest(), c.rest);
    }
}

TEST(kxPDFStreamReader, IndirectObjectHeaderNumbersAreKept) {
    Source src("3 2 obj (x) endobj");
    EXPECT_EQ(src.reader.ObjectNumber, 0);
    TkxPDFObjectPtr obj = src.reader.ReadObject();
    EXPECT_EQ(src.reader.ObjectNumber, 3);
    EXPECT_EQ(src.reader.Generation, 2);
    EXPECT_EQ(Describe(obj.get()), "obj(100,3,2)=s(x)");
}

// An object stream's content is a run of bare integers and objects; the last
// one may end the data without any byte after it.
TEST(kxPDFStreamReader, ReadsObjectsOneAfterAnotherUpToTheEnd) {
    Source src("11 0 12 6 <</A 1>>\n42");
    std::vector<std::string> read;
    while (TkxPDFObjectPtr obj = src.reader.ReadObject()) read.push_back(Describe(obj.get()));
    EXPECT_EQ(read, (std::vector<std::string>{"i11", "i0", "i12", "i6", "<</A i1>>", "i42"}));
    EXPECT_EQ(src.stream.GetPosition(), src.stream.GetSize());

    // The reader starts wherever the caller put the source.
    src.stream.SetPosition(8);
    EXPECT_EQ(Describe(src.reader.ReadObject().get()), "i6");
}

struct ErrorCase {
    std::string text;
    std::string message;
};

template <class E>
void ExpectReadError(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text);
        Source src(c.text);
        try {
            TkxPDFObjectPtr obj = src.reader.ReadObject();
            ADD_FAILURE() << "read " << Describe(obj.get());
        } catch (const E& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A token where a number must stand is damage to the file: it is reported as
// the reader's own error, never as the platform's integer-conversion error
// (whose text the user would take for a mistyped number).
TEST(kxPDFStreamReader, MalformedTextRaisesTheReaderErrors) {
    ExpectReadError<ENumberReadError>({
        {"99999999999999999999", "Error reading PDF number (99999999999999999999)"},
        {"1e300", "Error reading PDF number (1e300)"},
        {"{", "Error reading PDF number ({)"},
        {"12 x R", "Error reading PDF number (x)"},
        {"99999999999 0 R", "Error reading PDF number (99999999999)"},
        {"12 70000 R", "Error reading PDF number (70000)"},
        {"12 -1 obj 1", "Error reading PDF number (-1)"},
    });
    ExpectReadError<rtl::EConvertError>({{"1 0 obj 5 stream", "Invalid class typecast"}});
    ExpectReadError<EBooleanError>({{"tru", "Expected boolean (true) object"},
                                    {"fals e", "Expected boolean (false) object"}});
    ExpectReadError<ENullObjectError>({{"nul", "Expected PDF null object"}});
    // The data ends inside a string, array or dictionary.
    ExpectReadError<EStringReadError>({{"(abc", "Error reading PDF string (()"},
                                       {"(abc\\", "Error reading PDF string (()"},
                                       {"<41", "Error reading PDF string (<)"}});
    ExpectReadError<EArrayReadError>({{"[1 2", "Error reading PDF array ([)"}, {"[", "Error reading PDF array ([)"}});
    ExpectReadError<EDictionaryReadError>({{"<< /A 1", "Error reading PDF dictionary (<)"},
                                           {"<<", "Error reading PDF dictionary (<)"}});
    ExpectReadError<ENameReadError>({{"<</A 1 5>>", "Error reading PDF name string (5)"},
                                     {"<</A ]>>", "Error reading PDF name string (])"}});
}

TEST(kxPDFStreamReader, ReadersOfOneKindCheckTheirOpeningByte) {
    Source src("x");
    EXPECT_THROW(src.reader.ReadStringObject(), EStringReadError);
    EXPECT_THROW(src.reader.ReadArrayObject(), EArrayReadError);
    EXPECT_THROW(src.reader.ReadNameObject(), ENameReadError);
    Source dict("<x");
    try {
        dict.reader.ReadDictObject();
        FAIL();
    } catch (const EDictionaryReadError& e) {
        EXPECT_EQ(e.Message(), "Error reading PDF dictionary (x)");
    }
}

// Deep nesting fails cleanly instead of exhausting the stack.
TEST(kxPDFStreamReader, NestingDepthIsBounded) {
    const int32_t deep = kMaxObjectNesting * 40;
    std::string arrays(size_t(deep), '[');
    std::string dicts;
    for (int32_t i = 0; i < deep; ++i) dicts += "<</A ";
    std::string headers;
    for (int32_t i = 0; i < deep; ++i) headers += "1 0 obj ";
    ExpectReadError<EArrayReadError>({{arrays, "Error reading PDF array ([)"}});
    ExpectReadError<EDictionaryReadError>({{dicts, "Error reading PDF dictionary (<)"}});
    ExpectReadError<EUnexpectedError>({{headers, "Unexpected Error"}});

    // Right at the bound it still reads.
    std::string ok = std::string(size_t(kMaxObjectNesting), '[') + std::string(size_t(kMaxObjectNesting), ']');
    Source src(ok);
    EXPECT_NE(src.reader.ReadObject(), nullptr);
}

TEST(kxPDFStreamReader, TokensAndLineEnds) {
    Source src("  abc/def (x)\r\n");
    std::string token;
    src.reader.PeekToken(token);
    EXPECT_EQ(token, "abc");
    EXPECT_EQ(src.Rest(), "abc/def (x)\r\n");   // white space stays skipped
    src.reader.ReadToken(token);
    EXPECT_EQ(token, "abc");
    src.reader.ReadToken(token);   // the first byte is taken whatever it is
    EXPECT_EQ(token, "/def");
    EXPECT_EQ(src.Rest(), "(x)\r\n");
    EXPECT_FALSE(src.reader.AtLineEnd());
    src.reader.ReadStringObject();
    EXPECT_TRUE(src.reader.AtLineEnd());
    src.reader.SkipWhitespace();
    src.reader.ReadToken(token);
    EXPECT_EQ(token, "");

    Source nul(std::string("a\0b c", 5));
    nul.reader.PeekToken(token);   // NUL ends a token like any white space
    EXPECT_EQ(token, "a");
    nul.reader.ReadToken(token);
    EXPECT_EQ(token, "a");
    EXPECT_EQ(nul.Rest(), "b c");
}

// ISO 32000-1 7.2.3 names six white-space characters: NUL, TAB, LF, FF, CR
// and space. Each of them, as the only byte between two tokens, separates
// every kind of token the reader meets: an object's header, names, numbers,
// strings, brackets, references, keywords, the stream keywords, the trailer
// and the (number, offset) pairs of an object stream. A line end stays
// required after "stream"; string contents keep their bytes.
TEST(kxPDFStreamReader, EveryWhiteSpaceCharacterSeparatesTokens) {
    const std::string Text =
        "7~0~obj~<<~/Type~/Catalog~/A~[~1~-2.5~(s t)~<41~42>~3~0~R~true~false~null~]~/B~<<~/C~/D~>>~/Length~3~>>~"
        "stream\nabc\nendstream~endobj~trailer~<<~/Size~9~>>~startxref~12~";
    const std::string Object = "obj(100,7,0)=stream<</Type /Catalog /A [i1 r-2.500000 s(s t) h<41~42> ref(100,3,0) "
                               "true false null] /B <</C /D>> /Length i3>>";
    const auto With = [](std::string S, char W) {
        std::replace(S.begin(), S.end(), '~', W);
        return S;
    };
    for (const char W : {'\0', '\t', '\n', '\f', '\r', ' '}) {
        SCOPED_TRACE(testing::Message() << "white-space byte " << int(W));
        Source src(With(Text, W));
        TkxPDFObjectPtr obj = src.reader.ReadObject();
        EXPECT_EQ(Describe(obj.get()), With(Object, W));
        std::unique_ptr<rtl::TMemoryStream> data = src.reader.ReadStreamData(3, 7, 0);
        EXPECT_EQ(std::string(static_cast<const char*>(data->Memory()), size_t(data->GetSize())), "abc");
        std::unique_ptr<TkxPDFDictObject> trailer = src.reader.ReadTrailer();
        EXPECT_EQ(Describe(trailer.get()), "<</Size i9>>");
        EXPECT_EQ(src.reader.FindStartXRef(), 12);

        Source pairs(With("11~0~12~6~<<>>", W));
        std::vector<std::string> tokens(4);
        for (std::string& token : tokens) pairs.reader.ReadToken(token);
        EXPECT_EQ(tokens, (std::vector<std::string>{"11", "0", "12", "6"}));
        EXPECT_EQ(pairs.Rest(), "<<>>");
    }
}

// ---------------------------------------------------------------------------
// Stream data

struct StreamCase {
    std::string text;   // from "stream" on
    int32_t length;
    std::string data;
    std::string rest;
};

// The data end where the object's own "endstream" says, whatever /Length
// claims: a stated length is kept when "endstream" or the end of the object
// follows it; otherwise the data run up to this object's "endstream" (without
// the line end in front of it), never into the next object.
TEST(kxPDFStreamReader, StreamDataRunsToTheEndstreamKeyword) {
    const std::string Next = "\nendobj\n5 0 obj\n<< /Length 3 >>\nstream\nxyz\nendstream\nendobj\n";
    const StreamCase cases[] = {
        {"stream\r\nabc\r\nendstream endobj", 3, "abc", " endobj"},
        {"stream\nabc\nendstream", 3, "abc", ""},
        {"stream \t\r\nabc endstream", 3, "abc", ""},
        // too long: back to the keyword
        {"stream\nabc\nendstream", 10, "abc", ""},
        {"stream\nabc\nendstream", 2000000000, "abc", ""},
        {"stream\nabc\r\nendstream", 12, "abc", ""},
        // too long, running into the next object: still this object's keyword
        {"stream\nabc\nendstream" + Next, 30, "abc", Next},
        {"stream\nabc\nendstream" + Next, int32_t(Next.size()) + 5, "abc", Next},
        // too short: forwards to the keyword
        {"stream\nabcdef\nendstream", 2, "abcdef", ""},
        {"stream\nabcdef\nendstream", -5, "abcdef", ""},
        {"stream\nabc\nendstream", 0, "abc", ""},
        // binary data ending in white space, then the line end
        {std::string("stream\nab\0 \nendstream", 21), 1, std::string("ab\0 ", 4), ""},
        // data holding the keyword's letters, or the keyword itself when the
        // length says so (an embedded PDF file)
        {"stream\nendstreax\nendstream", 9, "endstreax", ""},
        {"stream\nx endstream y\nendstream", 13, "x endstream y", ""},
        {"stream\nendstream", 1, "", ""},
        {"stream\nendstream", 0, "", ""},
        {"stream\r\n  endstream x", 0, "", " x"},
        // "endstream" misspelt or missing: the stated bytes, when the object
        // ends after them
        {"stream\nabc\nendobj", 3, "abc", "endobj"},
        {"stream\nabc\nenxstream\nendobj", 3, "abc", "enxstream\nendobj"},
        {"stream\nabc\n5 0 obj\n(next)", 3, "abc", "5 0 obj\n(next)"},
        {"stream\nabc", 3, "abc", ""},
        // both "endstream" and "endobj" misspelt: the stated bytes, when the
        // next object or the end of the data follows
        {"stream\nabc\nendstrem\nendobx\n5 0 obj\n(next)", 3, "abc", "endstrem\nendobx\n5 0 obj\n(next)"},
        {"stream\nabc\r\nENDSTREM enobj\r\n", 3, "abc", "ENDSTREM enobj\r\n"},
        // data on the keyword's own line
        {"stream abc\nendstream", 3, "abc", ""},
        {"streamabc endstream", 3, "abc", ""},
        {"stream  abc\nendobj", 3, "abc", "endobj"},
        {"stream abc\nendstream", -1, "abc", ""},
        {"stream abc endstream", 2, "abc ", ""},   // a blank without a line end may be data
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text << " length " << c.length);
        Source src(c.text);
        auto data = src.reader.ReadStreamData(c.length, 1, 0);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(data->Memory()), size_t(data->GetSize())), c.data);
        EXPECT_EQ(data->GetPosition(), 0);
        EXPECT_EQ(src.Rest(), c.rest);
    }
}

TEST(kxPDFStreamReader, StreamDataErrors) {
    {
        Source src("strem\nabc\nendstream");
        try {
            src.reader.ReadStreamData(3, 1, 0);
            FAIL();
        } catch (const EStreamReadError& e) {
            EXPECT_EQ(e.Message(), "Error reading PDF stream");
        }
    }
    // No "endstream" of this object, and a length that does not end where the
    // object ends (or none): the data cannot be told apart from what follows.
    for (auto [text, length] : std::initializer_list<std::pair<std::string, int32_t>>{
             {"stream\nabc", 2000000000},
             {"stream\n", 5},
             {"stream\nabc\nendobj", 5},
             {"stream\nabc\nendobj", -1},
             {"stream\nabc\nendobj\n5 0 obj\n<<>>\nstream\nxyz\nendstream", 1},
             {"stream\nabc\n5 0 obj\n<<>>\nstream\nxyz\nendstream", -1},
             // more than the two end keywords, or data left over, before the
             // next object
             {"stream\nabc\nendstrem\nendobx\nextra\n5 0 obj\n<<>>", 3},
             {"stream\nabcdef\nendstrem\nendobx\n5 0 obj\n<<>>", 3},
         }) {
        SCOPED_TRACE(text);
        Source src(text);
        try {
            src.reader.ReadStreamData(length, 1, 0);
            FAIL();
        } catch (const EEndStreamError& e) {
            EXPECT_EQ(e.Message(), "Expected PDF endstream");
        }
    }
}

// Where the next object starts is known (from the cross-reference data):
// the data end at the last "endstream" before it, whatever the data hold,
// and without an "endstream" the stated bytes are taken when only the
// object's end follows them.
TEST(kxPDFStreamReader, StreamDataEndBeforeTheNextObject) {
    const std::string Tricky = "BT (endobj) Tj (9 0 obj) Tj (endstream) Tj ET";
    const std::string Next = "5 0 obj\n<< /Length 3 >>\nstream\nxyz\nendstream\nendobj\n";
    struct BoundCase {
        std::string text;   // "stream" ... up to the next object, then Next
        int32_t length;
        std::string data;   // empty: no end found
    };
    const BoundCase cases[] = {
        {"stream\n" + Tricky + "\nendstream\nendobj\n", -1, Tricky},
        {"stream\n" + Tricky + "\nendstream\nendobj\n", 10, Tricky},
        {"stream\n" + Tricky + "\nendstream\nendobj\n", int32_t(Tricky.size()), Tricky},
        {"stream\n" + Tricky + "\nendstream\nendobj\n", int32_t(Tricky.size()) + 3, Tricky},
        {"stream\r\n" + Tricky + "\r\nendstream endobj\n\n", -1, Tricky},
        {"stream\n" + Tricky + "\nendstream\n", -1, Tricky},
        // no "endstream" of its own: the stated bytes when only the end follows
        {"stream\nabc endobj 9 0 obj\nendstrem\nendobx\n", 18, "abc endobj 9 0 obj"},
        {"stream\nabc endobj 9 0 obj\nendobj\n", 18, "abc endobj 9 0 obj"},
        {"stream\nabc endobj 9 0 obj\nendobj\n", 5, ""},
        {"stream\nabc endobj 9 0 obj\nendobj\n", -1, ""},
        // an "endstream" in the data that the object's end does not follow
        {"stream\nabc endstream x\nendobj\n", -1, ""},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text << " length " << c.length);
        const std::string text = c.text + Next;
        Source src(text);
        if (c.data.empty()) {
            EXPECT_THROW(src.reader.ReadStreamData(c.length, 1, 0, int64_t(c.text.size())), EEndStreamError);
            continue;
        }
        auto data = src.reader.ReadStreamData(c.length, 1, 0, int64_t(c.text.size()));
        EXPECT_EQ(std::string(static_cast<const char*>(data->Memory()), size_t(data->GetSize())), c.data);
        // The next object reads as it stands.
        src.stream.SetPosition(int64_t(c.text.size()));
        EXPECT_EQ(Describe(src.reader.ReadObject().get()), "obj(100,5,0)=stream<</Length i3>>");
    }
}

// Many streams without their "endstream" and with lengths beyond the data:
// each search for the end stays inside its own object, whether it looks
// forward to the object's end or back from where the next object starts by
// the cross-reference data, so a file of such streams costs one pass, and no
// stream takes in the last one's keyword. Searches that ran on to either end
// of the file would read some 10^11 bytes here: far past the bound on the
// CPU time, which leaves room for the sanitizers (and which a loaded machine
// does not stretch, as it would the clock).
TEST(kxPDFStreamReader, EndSearchesStayInsideTheirObject) {
    const int32_t count = 200000;
    std::string text;
    std::vector<size_t> keywords;
    for (int32_t i = 1; i <= count; ++i) {
        text += std::to_string(i) + " 0 obj\n<< /Length 999999 >>\n";
        keywords.push_back(text.size());
        text += "stream\nxx\nendobj\n";
    }
    const size_t lastObjectEnd = text.size();
    text += "endstream\n";
    Source src(text);
    const double start = klemmo::test::ProcessCpuSeconds();
    int32_t refused = 0;
    for (size_t i = 0; i < keywords.size(); ++i) {
        const int64_t nextObject = int64_t(i + 1 < keywords.size() ? keywords[i] + 17 : lastObjectEnd);
        for (const int64_t limit : {int64_t(0), nextObject}) {
            src.stream.SetPosition(int64_t(keywords[i]));
            try {
                src.reader.ReadStreamData(999999, 1, 0, limit);
            } catch (const EEndStreamError&) {
                ++refused;
            }
        }
    }
    EXPECT_EQ(refused, 2 * count);
    EXPECT_LT(klemmo::test::ProcessCpuSeconds() - start, 60.0);
}

// ---------------------------------------------------------------------------
// Decryption

class RecordingDecryptor : public IkxPDFDecryptor {
public:
    void DecryptString(std::string& data, int32_t objectNumber, int32_t generation) override {
        calls.push_back("string " + data + " " + std::to_string(objectNumber) + " " + std::to_string(generation));
        for (char& c : data) c = char(c ^ 0x20);
    }
    void DecryptStream(rtl::TMemoryStream& data, int32_t objectNumber, int32_t generation) override {
        std::string bytes(static_cast<const char*>(data.Memory()), size_t(data.GetSize()));
        calls.push_back("stream " + bytes + " " + std::to_string(objectNumber) + " " + std::to_string(generation));
        for (int64_t i = 0; i < data.GetSize(); ++i) static_cast<char*>(data.Memory())[i] ^= 0x20;
    }
    std::vector<std::string> calls;
};

TEST(kxPDFStreamReader, StringsAndStreamsAreDecryptedWithTheirObjectNumbers) {
    RecordingDecryptor decryptor;
    Source src("4 1 obj [(ab) <61 62> () <>] endobj stream\nxy\nendstream");
    src.reader.Decryptor = &decryptor;
    TkxPDFObjectPtr obj = src.reader.ReadObject();
    // Hex strings are turned into bytes first and come back as literal strings.
    EXPECT_EQ(Describe(obj.get()), "obj(100,4,1)=[s(AB) s(AB) s() h<>]");
    std::string endobj;
    src.reader.ReadToken(endobj);
    auto data = src.reader.ReadStreamData(2, 9, 3);
    EXPECT_EQ(std::string(static_cast<const char*>(data->Memory()), 2), "XY");
    EXPECT_EQ(decryptor.calls, (std::vector<std::string>{"string ab 4 1", "string ab 4 1", "stream xy 9 3"}));

    // Without usable numbers nothing is decrypted.
    Source strings("(ab)");
    strings.reader.Decryptor = &decryptor;
    strings.reader.ObjectNumber = -1;
    strings.reader.Generation = -1;
    EXPECT_THROW(strings.reader.ReadObject(), EInvalidObjectNo);
    Source stream("stream\nxy\nendstream");
    stream.reader.Decryptor = &decryptor;
    stream.reader.Generation = -1;
    try {
        stream.reader.ReadStreamData(2, 9, 3);
        FAIL();
    } catch (const EInvalidObjectNo& e) {
        EXPECT_EQ(e.Message(), "Invalid object number");
    }
}

// ---------------------------------------------------------------------------
// File-level reads

TEST(kxPDFStreamReader, FindStartXRefTakesTheLastKeyword) {
    struct Case {
        std::string text;
        int64_t offset;
    };
    const Case cases[] = {
        {"startxref\n116\n%%EOF", 116},
        // Ten digits, past 2^32: files that large are read too.
        {"startxref\n4294967396\n%%EOF", 4294967396},
        {"startxref 10 %%EOF\n...startxref\r\n2345\r\n%%EOF\r\n", 2345},
        {"STARTXREF\n77\n%%EOF", 77},
        {"startxref 5 startxrefs 9", 5},   // not a whole word: not taken
        // What follows the end-of-file marker is not read: junk, a second
        // marker, lines that start like objects or sections, an update cut
        // off before its own keyword, the keyword in a comment.
        {"startxref\n9\n%%EOF\r\n" + std::string(2, '\0') + " junk 12 0 R\n%1 0 obj\n<html>xref</html>\n", 9},
        {"startxref\n9\n%%EOF\n%%EOF\n", 9},
        {"startxref\n9\n%%EOF\n5 0 obj\n<< >>\nendobj\n", 9},
        {"startxref\n9\n%%EOF\n5 0 obj << >> endobj xref\n5 1\n", 9},
        {"startxref\n9\n%%EOF\r\n  trailer\r\n<<", 9},
        {"startxref\n9\n%%EOF\nxref\n0 1\n", 9},
        {"startxref\n9\n%%EOF\n%startxref\n", 9},
        {"startxref\n9\n%%EOF\n% see startxref 12\n", 9},
        {"trailer<</T(50%)>>startxref 9 %%EOF", 9},
        // The number after a comment line; the file ends after the number.
        {"startxref\n% written by hand\n9\n", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Source src(c.text);
        src.stream.SetPosition(3);
        EXPECT_EQ(src.reader.FindStartXRef(), c.offset);
    }
    Source none("%PDF-1.4 no keyword");
    try {
        none.reader.FindStartXRef();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid PDF File");
    }
    // Truncated: the file ends after its last keyword.
    for (const char* text : {"startxref\n", "startxref\n9\n%%EOF\n\tstartxref", "startxref\n9\n%%EOF\nstartxref \r\n",
                             "%startxref 9\n"}) {
        Source src(text);
        try {
            src.reader.FindStartXRef();
            FAIL() << text;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), "Invalid PDF File") << text;
        }
    }
    for (const char* text : {"startxref\n%%EOF", "startxref 99999999999999999999"}) {
        Source src(text);
        try {
            src.reader.FindStartXRef();
            FAIL() << text;
        } catch (const EOffsetError& e) {
            EXPECT_EQ(e.Message(), "Error reading document. Unable to read offset");
        }
    }
    rtl::TStringStream other("startxref 5");
    TkxPDFStreamReader reader(kDoc, &other);
    try {
        reader.FindStartXRef();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Unexpected Stream Type");
    }
}

TEST(kxPDFStreamReader, ReadsFromFileStreams) {
    klemmo::test::TempDir dir;
    klemmo::test::WriteFile(dir.file("a.pdf"), "%PDF-1.6\n1 0 obj [1 2] endobj\nstartxref\n9\n%%EOF");
    rtl::TFileStream file(dir.file("a.pdf"), rtl::fmOpenRead);
    TkxPDFStreamReader reader(kDoc, &file);
    EXPECT_EQ(reader.FindStartXRef(), 9);
    EXPECT_EQ(reader.ReadHeaderVersion(), pvPDF16);
    file.SetPosition(9);
    EXPECT_EQ(Describe(reader.ReadObject().get()), "obj(100,1,0)=[i1 i2]");
    EXPECT_EQ(file.GetPosition(), 23);   // before "endobj"
}

TEST(kxPDFStreamReader, ReadTrailer) {
    Source src("xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Size 1 /Root 1 0 R >>\nstartxref");
    auto trailer = src.reader.ReadTrailer();
    EXPECT_EQ(Describe(trailer.get()), "<</Size i1 /Root ref(100,1,0)>>");

    for (const char* text : {"xref 0 1 no keyword", "xref 0 1 tail", ""}) {
        Source bad(text);
        try {
            bad.reader.ReadTrailer();
            FAIL() << text;
        } catch (const ETrailerError& e) {
            EXPECT_EQ(e.Message(), "Error reading PDF trailer");
        }
    }
    Source empty("trailer ");
    EXPECT_EQ(empty.reader.ReadTrailer(), nullptr);
    Source notDict("trailer 5");
    EXPECT_THROW(notDict.reader.ReadTrailer(), EkxInvalidCast);
}

TEST(kxPDFStreamReader, ReadHeaderVersion) {
    struct Case {
        std::string text;
        TkxPDFVersion version;
    };
    const Case good[] = {
        {"%PDF-1.0\n", pvPDF10}, {"%PDF-1.4\r%\xE2\xE3\xCF\xD3", pvPDF14}, {"%PDF-1.7", pvPDF17},
        {"%PDF-1.4%binary", pvPDF14}, {"%PDF-2.0\n", pvPDF20}, {"%PDF-2.x", pvPDF20},
    };
    for (const Case& c : good) {
        Source src(c.text + "\n1 0 obj");
        src.stream.SetPosition(5);   // read from the first byte whatever the position
        EXPECT_EQ(src.reader.ReadHeaderVersion(), c.version) << c.text;
    }
    struct BadCase {
        std::string text;
        std::string message;
    };
    const BadCase bad[] = {
        {"%PDF-1.8\n", "Unsupported PDF Version (%PDF-1.8)"},
        {"%PDF-1.9x\n", "Unsupported PDF Version (%PDF-1.9x)"},
        {"\n%PDF-1.4\n", "Invalid PDF Header (\n)"},   // "%" ends the first token
        {"%FDF-1.2\n", "Invalid PDF Header (%FDF-1.)"},
        {"%PDF", "Invalid PDF Header (%PDF)"},
        {"%PDF-1.\n", "Invalid PDF Header (%PDF-1.)"},
        {"%PDF-1.x\n", "Invalid PDF Header (%PDF-1.x)"},
    };
    for (const BadCase& c : bad) {
        Source src(c.text);
        try {
            src.reader.ReadHeaderVersion();
            FAIL() << c.text;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_THROW(Source("%PDF-1.8").reader.ReadHeaderVersion(), EUnsupportedVersion);
    EXPECT_THROW(Source("%PDF").reader.ReadHeaderVersion(), EInvalidHeader);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files of other producers: every top-level object reads with the numbers of
// its header, every stream's data has exactly its /Length (resolved through
// the store when it is indirect), and the trailer leads to the catalog.

namespace {

TEST(kxPDFStreamReader, ReadsTheObjectsOfOtherProducersFiles) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    for (const char* name : {"cairo-3-pages.pdf", "reportlab-outlines-form.pdf", "ghostscript-2-pages.pdf"}) {
        SCOPED_TRACE(name);
        std::string bytes = klemmo::test::ReadFile(klemmo::test::SharedFixture(name));
        ASSERT_FALSE(bytes.empty());
        Source src(bytes);
        EXPECT_EQ(src.reader.ReadHeaderVersion(), TkxPDFVersion(bytes[7] - '0'));

        TkxPDFObjectStore store;
        std::vector<std::pair<TkxPDFIndirectObject*, int64_t>> streams;   // object, position before "stream"
        static const std::regex header(R"((?:^|[\r\n])(\d+) (\d+) obj\b)");
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), header); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            src.stream.SetPosition(m.position(1));
            TkxPDFObjectPtr obj = src.reader.ReadObject();
            auto* indirect = kxAs<TkxPDFIndirectObject>(obj.get());
            ASSERT_NE(indirect, nullptr) << "at " << m.position(1);
            EXPECT_EQ(indirect->ObjectNumber, std::stoi(m[1]));
            EXPECT_EQ(indirect->Generation, std::stoi(m[2]));
            if (indirect->Value && indirect->Value->IsStream()) {
                std::string next;
                src.reader.PeekToken(next);
                EXPECT_EQ(next, "stream");
                streams.emplace_back(indirect, src.stream.GetPosition());
            } else {
                std::string next;
                src.reader.ReadToken(next);
                EXPECT_EQ(next, "endobj");
            }
            store.Add(kxOwnAs<TkxPDFIndirectObject>(std::move(obj)));
        }
        EXPECT_GT(store.GetCount(), 5);
        ASSERT_FALSE(streams.empty());
        for (auto& [indirect, position] : streams) {
            auto* stream = kxCast<TkxPDFStreamObject>(indirect->Value.get());
            TkxPDFIntegerObject* length = store.ResolveInteger(stream->Dict->FindValue("/Length"));
            ASSERT_NE(length, nullptr) << "object " << indirect->ObjectNumber;
            src.stream.SetPosition(position);
            stream->Data = src.reader.ReadStreamData(length->Value, indirect->ObjectNumber, indirect->Generation);
            EXPECT_EQ(stream->Data->GetSize(), length->Value) << "object " << indirect->ObjectNumber;
            std::string next;
            src.reader.SkipWhitespace();   // the reader stands right after "endstream"
            src.reader.ReadToken(next);
            EXPECT_EQ(next, "endobj");
        }

        // The last startxref leads to a classic table with its trailer, or to
        // a cross-reference stream whose dictionary is the trailer.
        int32_t offset = src.reader.FindStartXRef();
        ASSERT_GT(offset, 0);
        ASSERT_LT(size_t(offset), bytes.size());
        src.stream.SetPosition(offset);
        TkxPDFDictObject* trailer = nullptr;
        std::unique_ptr<TkxPDFDictObject> classic;
        if (bytes.compare(size_t(offset), 4, "xref") == 0) {
            classic = src.reader.ReadTrailer();
            trailer = classic.get();
        } else {
            TkxPDFObjectPtr obj = src.reader.ReadObject();
            auto* indirect = kxAs<TkxPDFIndirectObject>(obj.get());
            ASSERT_NE(indirect, nullptr);
            TkxPDFIndirectObject* stored = store.FindByReference(indirect);
            ASSERT_NE(stored, nullptr);
            trailer = kxCast<TkxPDFStreamObject>(stored->Value.get())->Dict.get();
        }
        ASSERT_NE(trailer, nullptr);
        TkxPDFDictObject* catalog = store.ResolveDict(trailer->FindValue("/Root"));
        ASSERT_NE(catalog, nullptr);
        EXPECT_EQ(kxCast<TkxPDFNameObject>(catalog->FindValue("/Type"))->Text, "/Catalog");
        EXPECT_NE(store.ResolveDict(catalog->FindValue("/Pages")), nullptr);
    }
}

}  // namespace
