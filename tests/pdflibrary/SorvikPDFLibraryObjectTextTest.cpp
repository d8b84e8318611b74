// Object text that other readers take and that must never lose an object:
// comments right after "obj" or between the tokens of a value, and streams
// whose /Length is a reference to nothing or too short while their data hold
// "endobj" and "N 0 obj" (a page that shows PDF text, an embedded PDF file).
// Each source runs through the API object (open, embed, annotate, save); the
// saved file is judged by readers we did not write: qpdf --check, pdftotext,
// qpdf --show-object --filtered-stream-data, pdfdetach -list / -save.
#include <map>
#include <string>
#include <vector>

#include "tests/pdflibrary/HostileInputSupport.h"

using namespace hostile;

namespace {

class ObjectTextTest : public HostileInputTest {};

// The number of the object that Ref ("N G R") names.
std::string ObjectNumberOf(const std::string& Ref)
{
    return Ref.substr(0, Ref.find(' '));
}

}  // namespace

// ---------------------------------------------------------------------------
// Comments

// A comment ends where its line ends, wherever it stands: right after "obj"
// (the value on the next line), after a blank, between the tokens of a
// dictionary. The page keeps its text and the file opens when the catalog's
// header is the one with the comment.
TEST_F(ObjectTextTest, CommentsAfterObjAndBetweenTokensAreRead)
{
    const std::string text = "Text after a comment";
    struct TCase {
        const char* Name;
        std::map<int, std::string> HeaderEnds;
        std::map<int, std::string> Bodies;   // replace the one-page document's objects
    };
    const std::vector<TCase> cases = {
        {"comment right after the contents' obj", {{4, "%note\n"}}, {}},
        {"comment right after the catalog's obj", {{1, "%catalog\r\n"}}, {}},
        {"comment right after every obj", {{1, "%1\r"}, {2, "%2\n"}, {3, "%3\n"}, {4, "%4\r\n"}, {5, "%5\n"}}, {}},
        {"comment after a blank and before the value on the same line", {{3, " % the page\n"}}, {}},
        {"comment then a dictionary on the same line", {{4, "%c\n"}, {1, "% x\n% y\n"}}, {}},
        {"comments between the tokens of the values",
         {{3, "%p\n"}},
         {{1, "<< /Type %a\n/Catalog /Pages 2 %b\n0 R >>"},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %m\n300 300] /Resources << /Font << /F1 5 0 "
              "%r\nR >> >> /Contents %c\n4 0 R >>"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::map<int, std::string> objects = OnePage(text);
        for (const auto& [number, body] : c.Bodies)
            objects[number] = body;
        const std::string source = dir.file("comment.pdf");
        const std::string out = dir.file("comment-out.pdf");
        kt::WriteFile(source, ClassicPdf(objects, {}, c.HeaderEnds));
        AttachAndJudge(source, 1, out, 1, {text});
    }
}

// ---------------------------------------------------------------------------
// Streams whose data hold "endobj"

// The data of page 1's contents (object 4) and of an embedded PDF file
// (object 7) hold "endobj", "endstream" and "N 0 obj"; their /Length names an
// object that does not exist or is too short. The data end where the
// "endstream" before the next object stands: the saved contents are the
// source's bytes (qpdf --show-object --filtered-stream-data), the page shows
// its text (pdftotext) and the embedded file comes back whole (pdfdetach).
TEST_F(ObjectTextTest, StreamDataHoldingEndobjKeepTheirBytesWhateverTheirLength)
{
    const std::string pageText = "Shown: 9 0 obj << >> endobj and endstream";
    const std::string contents = "BT /F1 12 Tf 20 100 Td (" + pageText + ") Tj ET";
    const std::string inner = ClassicPdf(OnePage("Page of the embedded file"));
    ASSERT_NE(inner.find("endobj"), std::string::npos);

    const auto stream = [](const std::string& Keys, const std::string& Length, const std::string& Data) {
        return "<< " + Keys + " /Length " + Length + " >>\nstream\n" + Data + "\nendstream";
    };
    struct TCase {
        const char* Name;
        std::string ContentsLength, EmbeddedLength;
    };
    const std::vector<TCase> cases = {
        {"/Length naming no object", "99 0 R", "98 0 R"},
        {"/Length too short", "10", "40"},
        {"/Length naming a number that is too short", "20 0 R", "21 0 R"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::map<int, std::string> objects = OnePage(pageText);
        objects[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(inner.pdf) 6 0 R] >> >> >>";
        objects[4] = stream("", c.ContentsLength, contents);
        objects[6] = "<< /Type /Filespec /F (inner.pdf) /UF (inner.pdf) /EF << /F 7 0 R >> >>";
        objects[7] = stream("/Type /EmbeddedFile", c.EmbeddedLength, inner);
        objects[20] = "12";
        objects[21] = "100";
        const std::string source = dir.file("endobj.pdf");
        const std::string out = dir.file("endobj-out.pdf");
        kt::WriteFile(source, ClassicPdf(objects));

        const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
        ASSERT_EQ(r.Opened, 1);
        EXPECT_NE(r.Handle, 0);
        EXPECT_EQ(r.Annotated, 1);
        ASSERT_EQ(r.Saved, 1);
        const kt::RunResult check = kt::QpdfCheck(out);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_NE(PageText(out, 1).find(pageText), std::string::npos);

        const kt::QpdfObjects json(out);
        ASSERT_TRUE(json.ok()) << json.error();
        // The road may add a stream of its own after the source's contents.
        const kt::Json& pageContents = json.Object(json.PageRef(1))["/Contents"];
        const std::string contentsRef = pageContents.IsArray() ? pageContents[0].text : pageContents.text;
        ASSERT_FALSE(contentsRef.empty());
        const kt::RunResult shown = kt::Run(
            {"qpdf", "--show-object=" + ObjectNumberOf(contentsRef), "--filtered-stream-data", out});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(shown.out, contents);

        const kt::RunResult list = kt::PdfDetachList(out);
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const size_t at = list.out.find(": inner.pdf\n");
        ASSERT_NE(at, std::string::npos) << list.out;
        const int index = list.out[at - 1] - '0';
        const std::string saved = dir.file("inner-saved.pdf");
        ASSERT_EQ(kt::PdfDetachSave(out, index, saved).exitCode, 0);
        EXPECT_TRUE(kt::ReadFile(saved) == inner) << "the embedded file came back with "
                                                  << kt::ReadFile(saved).size() << " bytes of " << inner.size();
    }
}

// Data that hold "endobj" and have no "endstream" before the next object,
// with a /Length that names nothing: no end can be found. The file is
// refused (the open or the save fails and nothing is written), never saved
// with the page's contents or the embedded file emptied.
TEST_F(ObjectTextTest, StreamWithoutAnyPossibleEndIsRefused)
{
    const std::string data = "BT /F1 12 Tf 20 100 Td (a page) Tj ET endobj 9 0 obj (more) ";
    for (const int number : {4, 7}) {
        SCOPED_TRACE(number == 4 ? "page contents" : "embedded file");
        std::map<int, std::string> objects = OnePage("Text of the page");
        objects[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.bin) 6 0 R] >> >> >>";
        objects[6] = "<< /Type /Filespec /F (a.bin) /UF (a.bin) /EF << /F 7 0 R >> >>";
        objects[7] = StreamBody("/Type /EmbeddedFile", "embedded bytes");
        objects[number] = "<< /Length 99 0 R >>\nstream\n" + data;
        const std::string source = dir.file("no-end.pdf");
        const std::string out = dir.file("no-end-out.pdf");
        kt::WriteFile(source, ClassicPdf(objects));

        const TAttachRun r = AttachThroughApi(source, attachment, 1, out);
        EXPECT_FALSE(r.Opened == 1 && r.Saved == 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// ---------------------------------------------------------------------------
// Object streams the source superseded

// The catalog lives in object stream 21; an older version of it lies in
// object stream 20, which no row names any more (21 names it by /Extends, or
// nothing does). The saved file holds neither container nor the source's
// cross-reference stream, and one catalog only (qpdf --json), with the page's
// text (pdftotext).
TEST_F(ObjectTextTest, SupersededObjectStreamsAreNotWritten)
{
    const auto objectStream = [](const std::string& Keys, const std::string& Member) {
        const std::string pairs = "1 0 ";
        return StreamBody("/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()) + " " + Keys, pairs + Member);
    };
    const auto count = [](const std::string& Text, const std::string& Pattern) {
        size_t n = 0;
        for (size_t at = Text.find(Pattern); at != std::string::npos; at = Text.find(Pattern, at + 1))
            ++n;
        return n;
    };
    for (const std::string extends : {"/Extends 20 0 R", ""}) {
        SCOPED_TRACE(extends.empty() ? "container no row names" : "container named by /Extends");
        std::map<int, std::string> objects = OnePage("Text of the newest revision");
        objects.erase(1);
        objects[20] = objectStream("", "<< /Type /Catalog /Pages 2 0 R /Revision (old) >>");
        objects[21] = objectStream(extends, "<< /Type /Catalog /Pages 2 0 R /Revision (new) >>");
        const std::string source = dir.file("superseded.pdf");
        const std::string out = dir.file("superseded-out.pdf");
        kt::WriteFile(source, XRefStreamPdf(objects, {{1, 21, 0}}));
        AttachAndJudge(source, 1, out, 1, {"Text of the newest revision"});

        const kt::RunResult json = kt::QpdfJson(out);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_EQ(count(json.out, "\"/ObjStm\""), 0u);
        EXPECT_EQ(count(json.out, "\"/XRef\""), 0u);
        EXPECT_EQ(count(json.out, "\"/Catalog\""), 1u);
        EXPECT_NE(json.out.find("\"u:new\""), std::string::npos);
        EXPECT_EQ(json.out.find("\"u:old\""), std::string::npos);
    }
}
