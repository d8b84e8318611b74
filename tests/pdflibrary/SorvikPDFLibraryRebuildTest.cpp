// The raw repair scan: object headers in hand-made byte strings (white space,
// window limits, block boundaries, absurd numbers, duplicates), the trailer
// text (balanced dictionaries, strings holding ">>"), and a qpdf-written file
// whose object offsets qpdf itself reports.
#include "pdflibrary/SorvikPDFLibraryRebuild.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

using namespace pdflib;

// "number/generation@offset" for every header found, in order.
std::vector<std::string> Headers(const TVPLRawAnalyser& A) {
    std::vector<std::string> Out;
    for (int32_t I = 0; I < A.GetCount(); ++I)
        Out.push_back(std::to_string(A.ObjectNumberAt(I)) + "/" + std::to_string(A.GenerationAt(I)) + "@" +
                      std::to_string(A.OffsetAt(I)));
    return Out;
}

TVPLRawAnalyser& Scan(TVPLRawAnalyser& A, const std::string& Bytes) {
    rtl::TStringStream Stream(Bytes);
    A.ScanObjectHeaders(&Stream);
    return A;
}

std::vector<std::string> HeadersOf(const std::string& Bytes) {
    TVPLRawAnalyser A;
    return Headers(Scan(A, Bytes));
}

using Strings = std::vector<std::string>;

TEST(RawAnalyser, FindsObjectHeaders) {
    struct Case {
        const char* Name;
        std::string Bytes;
        Strings Expected;
    } Cases[] = {
        {"after a line break", "%PDF-1.4\n12 0 obj\n<< >>\nendobj\n", {"12/0@9"}},
        {"mixed white space", std::string("%PDF\n7\r\n0\t obj"), {"7/0@5"}},
        {"NUL and form feed count as white space", std::string("x\0" "8\f1\0obj", 9), {"8/1@2"}},
        {"no white space before obj", "%PDF\n7 0obj", {}},
        {"letter right before the number", "%PDF\nx7 0 obj", {}},
        {"no white space between the numbers", "%PDF\n70 obj", {}},
        {"at the very first byte", "1 0 obj\n<< >>\nendobj\n", {}},
        {"nothing after obj is checked", "%PDF\n1 0 object", {"1/0@5"}},
        {"several headers in file order", "%PDF\n1 0 obj 2 0 obj\n3 5 obj", {"1/0@5", "2/0@13", "3/5@21"}},
        {"a later header of the same number is reported too", "%PDF\n4 0 obj (old) endobj\n4 0 obj (new) endobj",
         {"4/0@5", "4/0@26"}},
        {"more than 47 bytes before obj", "%PDF\n1" + std::string(50, ' ') + "0 obj", {}},
        {"file ends inside the keyword", "%PDF\n1 0 ob", {}},
        // Comments count as white space between the tokens, whatever the
        // line end, also where they reach back past the first 47 bytes.
        {"comment before obj, LF", "%PDF\n12 0 %c\nobj", {"12/0@5"}},
        {"comment before obj, CR", "%PDF\n12 0 %c\robj", {"12/0@5"}},
        {"comment before obj, CR LF", "%PDF\n12 0 %c\r\nobj", {"12/0@5"}},
        {"comment touching the generation", "%PDF\n12 0%c\nobj", {"12/0@5"}},
        {"two comments", "%PDF\n12 0 %a\n%b\nobj", {"12/0@5"}},
        {"comments in both gaps", "%PDF\n12 %a\n0 %b\r\nobj", {"12/0@5"}},
        {"digits in the comments", "%PDF\n12 %3 4\n0 %5 6\nobj", {"12/0@5"}},
        {"long comment", "%PDF\n12 0 %" + std::string(300, 'x') + "\nobj", {"12/0@5"}},
        {"comment with no number before it", "%PDF\nx 0 %c\nobj", {}},
        {"comment touching the number", "%PDF\nx12 0 %c\nobj", {}},
        // Digits, "obj" or a whole header inside a comment are the comment's
        // text: the header is the one in front of the comment, if any.
        {"a header's numbers in its comment", "%PDF\n11 0 %x 10 0\nobj", {"11/0@5"}},
        {"a one-digit number in the comment", "%PDF\n44 0 %x 9 0\nobj", {"44/0@5"}},
        {"three numbers in the comment", "%PDF\n4 0 %12 0 7\nobj", {"4/0@5"}},
        {"a word and numbers in the comment", "%PDF\n10 0 %note 11 0\r\nobj", {"10/0@5"}},
        {"a whole header in a comment line", "%PDF\n%x 1 0 obj\n", {}},
        {"a header in the comment after a header", "%PDF\n5 0 obj %x 6 0 obj\n", {"5/0@5"}},
        {"a header after a comment line", "%PDF\n%x 1 0 obj\n2 0 obj", {"2/0@16"}},
        // A "%" inside a string on the header's line starts no comment; an
        // escaped parenthesis does not end the string.
        {"a percent sign in a string before it", "%PDF\n(100%) endobj 5 0 obj", {"5/0@19"}},
        {"an escaped parenthesis in that string", "%PDF\n(a\\) 5%) endobj 5 0 obj", {"5/0@21"}},
        {"a comment after a string", "%PDF\n(a) %x 5 0 obj", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(HeadersOf(C.Bytes), C.Expected) << C.Name;
}

// A string or stream data hold no comment, header or trailer, as a reader's
// tokenizer reads them: strings across line ends, stream data as long as a
// direct /Length says when "endstream" follows them, else up to the next
// "endstream". A line that starts with a header ends a string or stream data
// still open there (other readers take it for an object too), and a string
// still open at the end of the file is a stray "(" that hides nothing.
TEST(RawAnalyser, StringsAndStreamDataHideNothingAndShowNothing) {
    const std::string Binary("\x01%(\xff\x02z", 6);
    struct Case {
        std::string Name;
        std::string Bytes;
        Strings Expected;
    };
    std::vector<Case> Cases;
    for (const auto& [Eol, EolName] : {std::pair<std::string, const char*>{"\n", "LF"}, {"\r", "CR"}, {"\r\n", "CR LF"}}) {
        const auto named = [&](const char* Name) { return std::string(Name) + ", " + EolName; };
        const std::string Head = "%PDF" + Eol + "5 0 obj" + Eol;
        const auto header = [&](const std::string& Bytes, const std::string& Of) {
            return Of + "@" + std::to_string(Bytes.rfind(Of.substr(0, Of.find('/')) + " 0 obj"));
        };
        const auto add = [&](const char* Name, const std::string& Body, const Strings& Others) {
            const std::string Bytes = Head + Body;
            Strings Expected{"5/0@" + std::to_string(4 + Eol.size())};
            for (const std::string& O : Others) Expected.push_back(header(Bytes, O));
            Cases.push_back({named(Name), Bytes, Expected});
        };
        for (const std::string& Length : {std::string("6"), std::string("60"), std::string("7 0 R")})
            add(("a percent sign in binary data that run into endstream, /Length " + Length).c_str(),
                "<< /Length " + Length + " >>" + Eol + "stream" + Eol + Binary + " endstream endobj 11 0 obj" + Eol,
                {"11/0"});
        add("a percent sign on a string's second line",
            "<< /Title (INFO9 first line" + Eol + "second 50% line) >> endobj 10 0 obj" + Eol, {"10/0"});
        add("an escaped line end in a string", "(a\\" + Eol + "50% b) endobj 10 0 obj" + Eol, {"10/0"});
        add("a header in a string", "(PRIV43 see 11 0 obj (FAKE11) endobj here)" + Eol + "endobj" + Eol, {});
        add("a header in a string over lines", "(one" + Eol + "two 11 0 obj" + Eol + "three)" + Eol + "endobj", {});
        add("escaped parentheses", "(a\\) 11 0 obj \\( b) 12 0 obj", {"12/0"});
        add("an escaped backslash before the end", "(a\\\\) 12 0 obj", {"12/0"});
        add("a header in stream data of a right /Length",
            "<< /Length 9 >>" + Eol + "stream" + Eol + "11 0 obj " + Eol + "endstream" + Eol + "endobj", {});
        add("stream data whose /Length is wrong",
            "<< /Length 3 >>" + Eol + "stream" + Eol + "(11 0 obj " + Eol + "endstream" + Eol + "endobj 12 0 obj",
            {"12/0"});
        // Data that hold "endstream" and a stray "(": only the stream's own
        // /Length tells where they end.
        add("a /Length1 is no /Length", "<< /Length1 2 /Length 14 >>" + Eol + "stream" + Eol + "%(endstream (x" +
                                            Eol + "endstream 12 0 obj)", {"12/0"});
        // Damaged bytes.
        add("a line that starts with a header ends a string",
            "(one" + Eol + "11 0 obj (FAKE) endobj" + Eol + "three)" + Eol, {"11/0"});
        add("a stray parenthesis", "<< /T (cut" + Eol + "endobj 6 0 obj (x) endobj 7 0 obj (y) endobj" + Eol,
            {"6/0", "7/0"});
        add("a stray parenthesis on the last line", "<< /T (cut endobj 6 0 obj (x) endobj 7 0 obj (y) endobj",
            {"6/0", "7/0"});
        add("stream data without endstream",
            "<< /Length 99 >>" + Eol + "stream" + Eol + "(%" + Eol + "6 0 obj (x) endobj 7 0 obj", {"6/0", "7/0"});
    }
    for (const auto& C : Cases) EXPECT_EQ(HeadersOf(C.Bytes), C.Expected) << C.Name;
}

TEST(RawAnalyser, SkipsNegativeAndAbsurdNumbers) {
    const std::string Bytes = "%PDF\n"
                              "0 0 obj\n"                  // object 0 is the free-list head
                              "99999999999 0 obj\n"        // too long for 32 bits
                              "8388608 0 obj\n"            // beyond the largest object number
                              "5 70000 obj\n"              // generation beyond 65535
                              "6 99999999999 obj\n"
                              "8388607 65535 obj\n";       // the largest that counts
    TVPLRawAnalyser A;
    Scan(A, Bytes);
    EXPECT_EQ(Headers(A), Strings({"8388607/65535@" + std::to_string(Bytes.find("8388607 65535"))}));
    // The log shows the numbers as read: -1 for a run too long for 32 bits.
    EXPECT_NE(A.GetLog().find("Object (-1 0 obj) ignored at"), std::string::npos);
    // A header past the limit that 32 bits hold is kept apart with its
    // offset (it may be an object stream whose members count); the one too
    // long for 32 bits is not.
    ASSERT_EQ(A.HeadersPastLimit().size(), 1u);
    EXPECT_EQ(A.HeadersPastLimit()[0].Number, 8388608);
    EXPECT_EQ(A.HeadersPastLimit()[0].Generation, 0);
    EXPECT_EQ(A.HeadersPastLimit()[0].Offset, static_cast<int64_t>(Bytes.find("8388608 0")));
}

TEST(RawAnalyser, LogShowsNumbersNotDigitText) {
    TVPLRawAnalyser A;
    Scan(A, "%PDF-1.4\n007 00 obj\n");
    EXPECT_EQ(Headers(A), Strings({"7/0@9"}));
    EXPECT_EQ(A.GetLog(),
              "1 \"o\" characters in the file\r\nObject (7 0 obj) found at 9\r\n1 \"obj\" tokens in the file\r\n");
}

TEST(RawAnalyser, HeadersAcrossReadBlocks) {
    // The scan reads 64 KiB blocks; put the keyword's bytes on each side of a
    // block boundary in turn.
    const std::string Header = "\n12 3 obj";
    for (size_t Shift = 0; Shift < Header.size() + 2; ++Shift) {
        std::string Bytes(65536 - Header.size() + Shift, ' ');
        Bytes[0] = '%';
        const size_t At = Bytes.size() + 1;
        Bytes += Header + "\n<< >>\nendobj\n";
        EXPECT_EQ(HeadersOf(Bytes), Strings({"12/3@" + std::to_string(At)})) << Shift;
    }
}

TEST(RawAnalyser, CommentedHeadersAcrossReadBlocks) {
    // A header whose comment lies on both sides of a 64 KiB block boundary.
    const std::string Header = "\n12 3 %" + std::string(100, 'x') + "\nobj";
    for (const size_t Shift : {size_t(0), size_t(50), size_t(104), Header.size() + 1}) {
        std::string Bytes(65536 - Header.size() + Shift, ' ');
        Bytes[0] = '%';
        Bytes.back() = '\n';
        const size_t At = Bytes.size() + 1;
        Bytes += Header + "\n<< >>\nendobj\n";
        EXPECT_EQ(HeadersOf(Bytes), Strings({"12/3@" + std::to_string(At)})) << Shift;
    }
}

TEST(RawAnalyser, AccessorsAndLog) {
    TVPLRawAnalyser A;
    Scan(A, "hello world");
    EXPECT_EQ(A.GetCount(), 0);
    EXPECT_EQ(A.GetLog(), "2 \"o\" characters in the file\r\n0 \"obj\" tokens in the file\r\n");
    EXPECT_EQ(A.GetTrailer(), "");

    Scan(A, "%PDF-1.4\n12 0 obj\n");
    EXPECT_EQ(A.GetCount(), 1);  // the earlier scan is forgotten
    EXPECT_EQ(A.GetLog(),
              "1 \"o\" characters in the file\r\nObject (12 0 obj) found at 9\r\n1 \"obj\" tokens in the file\r\n");
    for (int32_t Index : {-1, 1, 1000}) {
        EXPECT_EQ(A.ObjectNumberAt(Index), 0);
        EXPECT_EQ(A.GenerationAt(Index), 0);
        EXPECT_EQ(A.OffsetAt(Index), 0);
    }

    // The stream's position does not matter.
    rtl::TStringStream Stream(std::string("%PDF-1.4\n12 0 obj\n"));
    Stream.Seek(10, rtl::soBeginning);
    TVPLRawAnalyser B;
    B.ScanObjectHeaders(&Stream);
    EXPECT_EQ(Headers(B), Strings({"12/0@9"}));
}

TEST(RawAnalyser, TrailerIsTheLastBalancedDictionary) {
    const std::string Encrypt =
        "<< /Size 5 /Root 1 0 R /Encrypt << /Filter /Standard /V 2 /R 3 /O (x>>y\\)<<) /U <41424344> >> "
        "/Info << /Title (a (nested) title) >> % a comment with >> in it\n/ID [<01> <02>] >>";
    const std::string TooLong = "<< /Size 5 /Title (" + std::string(kMaxRepairTrailerBytes, 'T') + ") >>";
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Trailer;
    } Cases[] = {
        {"the last of two", "%PDF\ntrailer\n<< /Size 1 >>\nstuff\ntrailer\n<< /Size 2 >>\n%%EOF", "<< /Size 2 >>"},
        {"nested dictionaries and strings holding >>", "%PDF\ntrailer\n" + Encrypt + "\nstartxref\n0\n%%EOF",
         Encrypt},
        {"compact", "%PDF\ntrailer<</Size 3/Info<</T(x)>>>>", "<</Size 3/Info<</T(x)>>>>"},
        {"no trailer", "%PDF\n1 0 obj\n<< >>\nendobj\n", ""},
        // A keyword cut off before its dictionary: the one before it.
        {"no dictionary after the last trailer", "%PDF\ntrailer\n<< /Size 1 >>\ntrailer\n", "<< /Size 1 >>"},
        // The newest that names /Root of its own: a linearized file's last
        // trailer holds /Size alone.
        {"linearized", "%PDF\ntrailer\n<< /Size 9 /Root 1 0 R /Info 2 0 R /Prev 99 >>\nstuff\ntrailer\n<< /Size 9 >>\n",
         "<< /Size 9 /Root 1 0 R /Info 2 0 R /Prev 99 >>"},
        {"both name /Root", "%PDF\ntrailer\n<< /Root 1 0 R >>\ntrailer\n<</Root 3 0 R>>\n", "<</Root 3 0 R>>"},
        {"/Root inside an inner dictionary, a string, a comment or a longer name",
         "%PDF\ntrailer\n<< /Root 1 0 R >>\ntrailer\n<< /Info << /Root 5 0 R >> /T (/Root) /A [/Root] /RootX 2 % /Root\n>>\n",
         "<< /Root 1 0 R >>"},
        {"none names /Root", "%PDF\ntrailer\n<< /Size 1 >>\ntrailer\n<< /Size 2 >>\n", "<< /Size 2 >>"},
        {"dictionary that does not close", "%PDF\ntrailer\n<< /Size 1 /Info << /T (x) >>\n", ""},
        {"dictionary longer than the limit", "%PDF\ntrailer\n" + TooLong + "\n", ""},
        // A "trailer" inside a comment is text, wherever on its line.
        {"a trailer in a comment line after the end",
         "%PDF\ntrailer\n<< /Size 1 >>\n%%EOF\n%trailer << /Size 9 >>\n", "<< /Size 1 >>"},
        {"several on one comment line", "%PDF\ntrailer\n<< /Size 1 >>\n% trailer trailer<< /Size 9 >>\n",
         "<< /Size 1 >>"},
        {"a comment after the keyword", "%PDF\ntrailer % trailer\n<< /Size 1 >>\n", "<< /Size 1 >>"},
        {"a percent sign in a string before it", "%PDF\n(50%) trailer\n<< /Size 1 >>\n", "<< /Size 1 >>"},
        // Nor is one in a string or in stream data, wherever the string's
        // line ends fall.
        {"a trailer in a string", "%PDF\ntrailer\n<< /Size 1 >>\n1 0 obj (100% trailer << /Root 99 0 R >>) endobj\n",
         "<< /Size 1 >>"},
        {"a trailer in a string over lines",
         "%PDF\ntrailer\n<< /Size 1 >>\n1 0 obj (see the\rtrailer << /Root 3 0 R >>) endobj\n", "<< /Size 1 >>"},
        {"a trailer in stream data",
         "%PDF\ntrailer\n<< /Size 1 >>\n5 0 obj << /Length 2 0 R >>\nstream\ntrailer << /Size 9 >>\nendstream\n",
         "<< /Size 1 >>"},
        {"a dictionary in a comment after the keyword", "%PDF\ntrailer % << /Size 9 >>\n<< /Size 1 >>\n",
         "<< /Size 1 >>"},
        {"many comment lines", "%PDF\ntrailer\n<< /Size 1 >>\n" + [] {
             std::string Lines;
             for (int I = 0; I < 20000; ++I) Lines += "%trailer<< /Size 9 >>\r";
             return Lines;
         }(), "<< /Size 1 >>"},
    };
    for (const auto& C : Cases) {
        TVPLRawAnalyser A;
        EXPECT_EQ(Scan(A, C.Bytes).GetTrailer(), C.Trailer) << C.Name;
    }

    // The direct /Encrypt survives parsing of the text that the scan found.
    TVPLRawAnalyser A;
    Scan(A, "%PDF\ntrailer\n" + Encrypt);
    TPDFStructure S;
    auto* Trailer = dynamic_cast<TPDFDictionary*>(S.ParseText(A.GetTrailer()));
    ASSERT_NE(Trailer, nullptr);
    EXPECT_NE(dynamic_cast<TPDFDictionary*>(Trailer->GetValue("Encrypt")), nullptr);
    EXPECT_NE(Trailer->GetValue("ID"), nullptr);
}

TEST(RawAnalyser, BalancedDictionaryLength) {
    struct Case {
        const char* Text;
        size_t Length;
    } Cases[] = {
        {"<< >>", 5},
        {"<< /A << /B 1 >> >> tail", 19},
        {"<< /S (>>) >>", 13},
        {"<< /S (\\) >>) >>", 16},
        {"<< /S (a(b)c) >>", 16},
        {"<< /H <3E3E> >>", 15},
        {"<< % >>\n>>", 10},
        {"<< /A 1", 0},
        {"not a dictionary", 0},
        {"", 0},
    };
    for (const auto& C : Cases) EXPECT_EQ(TVPLRawAnalyser::BalancedDictionaryLength(C.Text), C.Length) << C.Text;
}

TEST(RawAnalyser, FindsEveryObjectOfAQpdfFile) {
    klemmo::test::TempDir Dir;
    const std::string Base = Dir.file("base.pdf");
    klemmo::test::WriteFile(Base, klemmo::test::FixupPdf(
                                      "%PDF-1.4\n"
                                      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                                      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n"
                                      "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n"));
    const std::string Out = Dir.file("out.pdf");
    ASSERT_TRUE(klemmo::test::QpdfMake(Base, Out, {"--encrypt", "user", "owner", "256", "--"}));
    TVPLRawAnalyser A;
    Scan(A, klemmo::test::ReadFile(Out));

    klemmo::test::RunResult R = klemmo::test::Run({"qpdf", "--password=user", "--show-xref", Out});
    ASSERT_EQ(R.exitCode, 0) << R.err;
    std::map<int32_t, std::string> Expected;
    std::istringstream Lines(R.out);
    std::string Line;
    std::regex Plain(R"((\d+)/(\d+): uncompressed; offset = (\d+))");
    while (std::getline(Lines, Line)) {
        std::smatch M;
        if (std::regex_search(Line, M, Plain)) Expected[std::stoi(M[1].str())] = M[2].str() + "@" + M[3].str();
    }
    std::map<int32_t, std::string> Found;
    for (int32_t I = 0; I < A.GetCount(); ++I)
        Found[A.ObjectNumberAt(I)] = std::to_string(A.GenerationAt(I)) + "@" + std::to_string(A.OffsetAt(I));
    EXPECT_FALSE(Expected.empty());
    EXPECT_EQ(Found, Expected);

    // The trailer of an encrypted file keeps its /Encrypt and /ID.
    TPDFStructure S;
    auto* Trailer = dynamic_cast<TPDFDictionary*>(S.ParseText(A.GetTrailer()));
    ASSERT_NE(Trailer, nullptr);
    EXPECT_NE(Trailer->GetValue("Encrypt"), nullptr);
    EXPECT_NE(Trailer->GetValue("ID"), nullptr);
    EXPECT_NE(Trailer->GetValue("Root"), nullptr);
}

}  // namespace
