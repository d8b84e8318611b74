// The document writer: a blank document checked by independent readers, the
// exact form of the header and cross-reference table, atomic saving, the
// trailer of a full rewrite, object streams, the incremental form and the
// stash file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;

namespace {

std::u16string Wide(const std::string& Path)
{
    return rtl::Utf8ToWide(Path);
}

std::string WriteToString(TPDFDocument& Doc, bool Incremental = false)
{
    rtl::TStringStream stream;
    EXPECT_TRUE(Doc.WriteToStream(&stream, Incremental));
    return stream.DataString();
}

// The blank document as the API object makes it: information entries set
// through SetInfoEntry (which also gives it its XMP object when that unit is built).
void MakeApiBlank(TPDFDocument& Doc)
{
    Doc.MakeBlankDocument();
    Doc.SetInfoEntry("Producer", u"Klemmo test producer");
    Doc.SetInfoEntry("Creator", u"Klemmo test creator");
    Doc.SetInfoEntry("CreationDate", u"D:20240102030405+01'00'");
    Doc.SetInfoEntry("ModDate", u"D:20240102030406+01'00'");
}

// Entries a full rewrite of Doc has: its highest object number + 1. (Page
// selection may add a content stream to the blank document, so tests do not
// fix the object count.)
size_t EntryCount(const TPDFDocument& Doc)
{
    int32_t highest = 0;
    for (int32_t i = 0; i < Doc.ObjectCount(); ++i)
        highest = std::max(highest, Doc.ObjectAt(i)->GetObjectNumber());
    return static_cast<size_t>(highest) + 1;
}

struct TXRefSection {
    int64_t Offset = -1;           // of "xref"
    int64_t StartXRef = -1;        // the number after "startxref"
    std::vector<std::string> Lines;  // entry lines with their line feed
};

// Reads the single classic section of a full rewrite.
TXRefSection ParseSection(const std::string& Pdf)
{
    TXRefSection s;
    const size_t at = Pdf.rfind("\nxref\n");
    if (at == std::string::npos)
        return s;
    s.Offset = static_cast<int64_t>(at + 1);
    size_t p = at + 6;
    const size_t eol = Pdf.find('\n', p);
    const std::string head = Pdf.substr(p, eol - p);
    const int count = std::stoi(head.substr(head.find(' ') + 1));
    p = eol + 1;
    for (int i = 0; i < count && p + 20 <= Pdf.size(); ++i, p += 20)
        s.Lines.push_back(Pdf.substr(p, 20));
    const size_t sx = Pdf.rfind("startxref\n");
    if (sx != std::string::npos)
        s.StartXRef = std::stoll(Pdf.substr(sx + 10));
    return s;
}

// Builds a document over PDF text: every "N G obj" at a line start becomes a
// table entry that runs to the next one, as the opener builds its table.
void LoadText(TPDFDocument& Doc, const std::string& Text)
{
    Doc.SetFileText(Text);
    std::regex header(R"((^|[\r\n])(\d+) (\d+) obj)");
    std::vector<std::tuple<int64_t, int32_t, int32_t>> found;
    for (auto it = std::sregex_iterator(Text.begin(), Text.end(), header); it != std::sregex_iterator(); ++it)
        found.emplace_back(it->position(0) + (*it)[1].length(), std::stoi((*it)[2]), std::stoi((*it)[3]));
    for (size_t i = 0; i < found.size(); ++i) {
        const int64_t end = i + 1 < found.size() ? std::get<0>(found[i + 1]) : static_cast<int64_t>(Text.size());
        Doc.AppendTableEntry(std::get<1>(found[i]), std::get<2>(found[i]), std::get<0>(found[i]),
                             end - std::get<0>(found[i]), false, 0, 0);
    }
    Doc.SortObjectIndex();
}

// A stream that takes every byte and reports positions from a given start,
// to stand for a file that has already grown large.
class TFarStream : public rtl::TStream {
public:
    explicit TFarStream(int64_t Start) : FPosition(Start) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t Count) override
    {
        FPosition += Count;
        return Count;
    }
    int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override
    {
        if (Origin == rtl::soBeginning)
            FPosition = Offset;
        else
            FPosition += Offset;
        return FPosition;
    }

private:
    int64_t FPosition;
};

}  // namespace

TEST(PDFDocumentWriter, BlankDocumentPassesIndependentReaders)
{
    kt::TempDir dir;
    const std::string path = dir.file("blank.pdf");
    TPDFDocument doc;
    MakeApiBlank(doc);
    ASSERT_TRUE(doc.WriteToFile(Wide(path)));
    EXPECT_EQ(doc.GetFileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));

    const kt::RunResult check = kt::QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    EXPECT_EQ(check.err, "");

    const kt::RunResult info = kt::PdfInfo(path);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Pages:           1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("612 x 792"), std::string::npos) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Producer: +Klemmo test producer\n"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Creator: +Klemmo test creator\n"))) << info.out;

    // The /Info entries in the order they were set.
    const std::string pdf = kt::ReadFile(path);
    const size_t producer = pdf.find("/Producer");
    const size_t creator = pdf.find("/Creator (");
    const size_t created = pdf.find("/CreationDate");
    const size_t modified = pdf.find("/ModDate");
    ASSERT_NE(modified, std::string::npos);
    EXPECT_LT(producer, creator);
    EXPECT_LT(creator, created);
    EXPECT_LT(created, modified);

    // With an XMP object the packet is the catalog's metadata stream, and it parses.
    if (doc.GetXMP() != nullptr) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(/Metadata (\d+) 0 R)")));
        const kt::RunResult meta =
            kt::Run({"qpdf", "--show-object=" + m[1].str(), "--filtered-stream-data", path});
        ASSERT_EQ(meta.exitCode, 0) << meta.err;
        const kt::RunResult xml = kt::Run({"xmllint", "--noout", "-"}, meta.out);
        EXPECT_EQ(xml.exitCode, 0) << xml.err << meta.out;
        EXPECT_NE(meta.out.find("Klemmo test producer"), std::string::npos);
    }
}

TEST(PDFDocumentWriter, HeaderAndTwentyByteCrossReferenceLines)
{
    TPDFDocument doc;
    MakeApiBlank(doc);
    const std::string pdf = WriteToString(doc);
    const std::string head = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<\n");
    EXPECT_EQ(pdf.substr(0, head.size()), head);

    // Pages, page, catalog, information, and the metadata stream when there is an XMP object.
    const size_t expected = EntryCount(doc);
    EXPECT_GE(expected, doc.GetXMP() != nullptr ? 6u : 5u);
    const TXRefSection section = ParseSection(pdf);
    ASSERT_EQ(section.Lines.size(), expected);
    EXPECT_NE(pdf.find("xref\n0 " + std::to_string(expected) + "\n"), std::string::npos);
    EXPECT_EQ(section.Lines[0], "0000000000 65535 f \n");
    for (size_t i = 1; i < expected; ++i) {
        const std::string& line = section.Lines[i];
        ASSERT_EQ(line.size(), 20u);
        EXPECT_EQ(line.substr(10), " 00000 n \n");
        // Each offset points at the first digit of "N 0 obj".
        const int64_t offset = std::stoll(line.substr(0, 10));
        EXPECT_EQ(pdf.substr(static_cast<size_t>(offset), std::to_string(i).size() + 6), std::to_string(i) + " 0 obj");
    }
    EXPECT_EQ(section.StartXRef, section.Offset);
    EXPECT_EQ(pdf.substr(static_cast<size_t>(section.StartXRef), 5), "xref\n");
    EXPECT_NE(pdf.find("/Size " + std::to_string(expected)), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

    // qpdf reads the same table.
    kt::TempDir dir;
    kt::WriteFile(dir.file("x.pdf"), pdf);
    const kt::RunResult xref = kt::Run({"qpdf", "--show-xref", dir.file("x.pdf")});
    ASSERT_EQ(xref.exitCode, 0) << xref.err;
    for (size_t i = 1; i < expected; ++i)
        EXPECT_NE(xref.out.find(std::to_string(i) + "/0: uncompressed; offset = " +
                                std::to_string(std::stoll(section.Lines[i].substr(0, 10)))),
                  std::string::npos)
            << xref.out;
}

TEST(PDFDocumentWriter, NumbersNoObjectCarriesAreFreeEntries)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    doc.DeleteIndirectObject(2, 0);   // a gap below the highest number
    const std::string pdf = WriteToString(doc);
    const TXRefSection section = ParseSection(pdf);
    ASSERT_EQ(section.Lines.size(), EntryCount(doc));
    EXPECT_EQ(section.Lines[2], "0000000000 00000 f \n");
    EXPECT_EQ(pdf.find("\n2 0 obj"), std::string::npos);
}

TEST(PDFDocumentWriter, FullRewriteTrailerHasNoPrevOrXRefStm)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    TPDFStructure& s = *doc.GetStructure();
    doc.GetTrailer()->SetValue("Prev", s.NewNumeric(123456));
    doc.GetTrailer()->SetValue("XRefStm", s.NewNumeric(654321));
    doc.GetTrailer()->SetValue("Size", s.NewNumeric(77));   // stale /Size of a source
    const std::string pdf = WriteToString(doc);
    const std::string trailer = pdf.substr(pdf.rfind("trailer\n"));
    EXPECT_EQ(trailer.find("/Prev"), std::string::npos) << trailer;
    EXPECT_EQ(trailer.find("/XRefStm"), std::string::npos) << trailer;
    EXPECT_NE(trailer.find("/Size " + std::to_string(EntryCount(doc))), std::string::npos) << trailer;

    kt::TempDir dir;
    kt::WriteFile(dir.file("t.pdf"), pdf);
    const kt::RunResult check = kt::QpdfCheck(dir.file("t.pdf"));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST(PDFDocumentWriter, FailedSaveLeavesTheTargetUntouched)
{
    kt::TempDir dir;
    const std::string target = dir.file("existing.pdf");
    const std::string original = "original bytes that must survive\n";
    kt::WriteFile(target, original);

    // A document whose writing fails half-way (a stream inside an array
    // cannot be written).
    TPDFDocument broken;
    broken.MakeBlankDocument();
    TPDFArray* bad = broken.GetStructure()->NewArray();
    bad->Add(broken.GetStructure()->NewStream("x", false));
    broken.GetRootDict()->SetValue("Bad", bad);
    EXPECT_FALSE(broken.WriteToFile(Wide(target)));
    EXPECT_EQ(kt::ReadFile(target), original);

    // A target that is a directory, and a folder that does not exist.
    TPDFDocument doc;
    doc.MakeBlankDocument();
    const std::string folder = dir.file("folder.pdf");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(doc.WriteToFile(Wide(folder)));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(doc.WriteToFile(Wide(dir.file("missing/out.pdf"))));
    EXPECT_FALSE(doc.WriteToFile(u""));
    // A pipe is no document: refused, and it stays a pipe.
    const std::string pipe = dir.file("pipe.pdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_FALSE(doc.WriteToFile(Wide(pipe)));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));

    // Nothing but the three entries made here is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3u);

    // A folder that cannot be written (the check means nothing for root,
    // who may write anywhere).
    if (::geteuid() != 0) {
        const std::string locked = dir.file("locked");
        std::filesystem::create_directory(locked);
        const std::string inside = locked + "/existing.pdf";
        kt::WriteFile(inside, original);
        ::chmod(locked.c_str(), 0500);
        EXPECT_FALSE(doc.WriteToFile(Wide(inside)));
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(kt::ReadFile(inside), original);
        std::filesystem::remove_all(locked);
    }

    // A good save replaces the target and keeps its permission bits.
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(doc.WriteToFile(Wide(target)));
    EXPECT_EQ(kt::ReadFile(target).substr(0, 8), "%PDF-1.4");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(PDFDocumentWriter, OffsetsBeyondTenDigitsFailTheSave)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    TFarStream far(9999999950LL);   // the objects run past 9,999,999,999
    EXPECT_FALSE(doc.WriteToStream(&far, false));
    TFarStream near(1000000000LL);
    EXPECT_TRUE(doc.WriteToStream(&near, false));
}

TEST(PDFDocumentWriter, SavingOverTheSourceKeepsEveryObject)
{
    kt::TempDir dir;
    const std::string path = dir.file("source.pdf");
    const std::string source = kt::FixupPdf(
        "%PDF-1.5\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>\nendobj\n"
        "4 0 obj\n<< /Length 9 >>\nstream\nBT ET q Q\nendstream\nendobj\n"
        "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
    kt::WriteFile(path, source);
    TPDFDocument doc;
    LoadText(doc, kt::ReadFile(path));
    doc.SetVersion("1.5");
    TPDFStructure& s = *doc.GetStructure();
    doc.GetTrailer()->SetValue("Size", s.NewNumeric(5));
    doc.GetTrailer()->SetValue("Root", s.NewIndRef(1, 0));
    ASSERT_TRUE(doc.WriteToFile(Wide(path)));
    const kt::RunResult check = kt::QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(kt::PdfInfoPages(path), 1);
    const kt::RunResult content = kt::Run({"qpdf", "--show-object=4", "--filtered-stream-data", path});
    EXPECT_EQ(content.out, "BT ET q Q");
}

TEST(PDFDocumentWriter, ObjectStreamContainerIsNotWrittenButItsMembersAre)
{
    // Object 5 is an (unfiltered) object stream holding objects 2 and 3.
    const std::string member2 = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>     ";
    const std::string member3 = "(in a stream)";
    const std::string members = "2 0 3 " + std::to_string(member2.size()) + " ";
    const std::string data = members + member2 + member3;
    const std::string text =
        "%PDF-1.5\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>\nendobj\n"
        "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
        "5 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(members.size()) +
        " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    TPDFDocument doc;
    doc.AppendTableEntry(2, 0, 0, 0, true, 5, 0);
    doc.AppendTableEntry(3, 0, 0, 0, true, 5, 1);
    LoadText(doc, text);
    TPDFStructure& s = *doc.GetStructure();
    doc.GetTrailer()->SetValue("Size", s.NewNumeric(6));
    doc.GetTrailer()->SetValue("Root", s.NewIndRef(1, 0));
    doc.SetVersion("1.5");

    const std::string pdf = WriteToString(doc);
    const TXRefSection section = ParseSection(pdf);
    ASSERT_EQ(section.Lines.size(), 6u);
    EXPECT_EQ(section.Lines[5], "0000000000 00000 f \n");
    EXPECT_EQ(pdf.find("/ObjStm"), std::string::npos);
    EXPECT_NE(pdf.find("2 0 obj\n<<"), std::string::npos);
    EXPECT_NE(pdf.find("3 0 obj\n(in a stream)\nendobj\n"), std::string::npos);
    // Members come first: the table is in offset order, object-stream entries at offset 0.
    EXPECT_LT(pdf.find("2 0 obj"), pdf.find("1 0 obj"));

    kt::TempDir dir;
    kt::WriteFile(dir.file("o.pdf"), pdf);
    const kt::RunResult check = kt::QpdfCheck(dir.file("o.pdf"));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(kt::PdfInfoPages(dir.file("o.pdf")), 1);
}

TEST(PDFDocumentWriter, IncrementalFormWritesChangedObjectsInSubsections)
{
    TPDFDocument blank;
    blank.MakeBlankDocument();
    const std::string full = WriteToString(blank);
    // The written file read back: its objects count as unchanged.
    TPDFDocument doc;
    LoadText(doc, full);
    TPDFStructure& s = *doc.GetStructure();
    doc.GetTrailer()->SetValue("Size", s.NewNumeric(5));
    doc.GetTrailer()->SetValue("Root", s.NewIndRef(3, 0));
    doc.GetTrailer()->SetValue("Info", s.NewIndRef(4, 0));
    for (int32_t i = 0; i < doc.ObjectCount(); ++i) {
        ASSERT_NE(doc.ObjectAt(i)->LoadValue(), nullptr);
        ASSERT_FALSE(doc.ObjectAt(i)->IsChanged()) << i;
    }
    doc.GetInfoDict()->SetValue("Title", doc.GetStructure()->NewString("changed", smLiteral));

    rtl::TStringStream stream(full);
    stream.Seek(0, rtl::soEnd);
    ASSERT_TRUE(doc.WriteToStream(&stream, true));
    const std::string update = stream.DataString().substr(full.size());
    EXPECT_EQ(update.find("%PDF"), std::string::npos);
    EXPECT_EQ(update.substr(0, 8), "4 0 obj\n");
    const std::string table = update.substr(update.find("xref\n"));
    EXPECT_EQ(table.substr(0, table.find("trailer")),
              "xref\n0 1\n0000000000 65535 f \n4 1\n" + IntToZeroPadded(static_cast<int64_t>(full.size()), 10) +
                  " 00000 n \n");
    EXPECT_EQ(update.find("1 0 obj"), std::string::npos);
}

TEST(PDFDocumentWriter, EncryptedDocumentsGetNoMetadataStream)
{
    TPDFDocument doc;
    MakeApiBlank(doc);
    TPDFStructure& s = *doc.GetStructure();
    TPDFDictionary* encrypt = s.NewDictionary();
    encrypt->SetValue("Filter", s.NewName("Standard"));
    doc.GetTrailer()->SetValue("Encrypt", encrypt);
    ASSERT_NE(doc.EncryptionState(), 0);
    const std::string pdf = WriteToString(doc);
    EXPECT_EQ(pdf.find("/Metadata"), std::string::npos);
}

TEST(PDFDocumentWriter, ExtraHeaderTextGetsItsLineFeed)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    doc.SetExtraHeaderText("%extra header");
    const std::string pdf = WriteToString(doc);
    const std::string head = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n%extra header\n1 0 obj\n");
    EXPECT_EQ(pdf.substr(0, head.size()), head);
    const TXRefSection section = ParseSection(pdf);
    ASSERT_EQ(section.Lines.size(), EntryCount(doc));
    EXPECT_EQ(pdf.substr(static_cast<size_t>(std::stoll(section.Lines[1].substr(0, 10))), 7), "1 0 obj");
}

TEST(PDFDocumentWriter, StashedTextsComeBackFromTheStashFile)
{
    kt::TempDir dir;
    TPDFDocument doc;
    doc.MakeBlankDocument();
    doc.SetStashFileName(Wide(dir.file("stash.bin")));
    TPDFStructure& s = *doc.GetStructure();
    const std::string big(3000, 'a');
    TPDFIndObj* large = doc.AppendIndirectObject(s.NewString(big, smLiteral), true);
    TPDFIndObj* small = doc.AppendIndirectObject(s.NewString("tiny", smLiteral), true);

    doc.OpenStashFile();
    large->StashObjectText();
    small->StashObjectText();
    doc.CloseStashFile();
    EXPECT_TRUE(large->IsTextInStashFile());
    EXPECT_TRUE(large->GetOwnText().empty());
    EXPECT_FALSE(small->IsTextInStashFile());
    EXPECT_FALSE(large->IsLoaded());

    // Both parse again on use, the large one from the (closed) stash file.
    auto* value = dynamic_cast<TPDFString*>(large->LoadValue());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValue(), big);
    auto* tiny = dynamic_cast<TPDFString*>(small->LoadValue());
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->GetValue(), "tiny");

    // A record's search restarts from the beginning of the file.
    std::string text;
    doc.ReadStashedText(large->GetObjectNumber(), text);
    EXPECT_NE(text.find(big), std::string::npos);
    doc.ReadStashedText(12345, text);
    EXPECT_TRUE(text.empty());
}

TEST(PDFDocumentWriter, EncryptedDocumentIsWrittenEncryptedAndStaysPlainInMemory)
{
    kt::TempDir dir;
    TPDFDocument blank;
    blank.MakeBlankDocument();
    blank.SetInfoString("Title", "Secret (title)");
    const std::string plain = dir.file("plain.pdf");
    ASSERT_TRUE(blank.WriteToFile(Wide(plain)));
    const std::string source = dir.file("rc4.pdf");
    ASSERT_TRUE(kt::QpdfMake(plain, source,
                             {"--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--"}));

    TPDFDocument doc;
    rtl::TStringStream input(kt::ReadFile(source));
    ASSERT_EQ(doc.ReadFromStream(&input, u"u"), 0);
    ASSERT_EQ(doc.EncryptionState(), 1);
    auto* title = dynamic_cast<TPDFString*>(doc.GetInfoDict()->GetValue("Title", true));
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->GetValue(), "Secret (title)");

    // Two saves in a row: the values are decrypted again after each, so the
    // second file is the first one byte for byte (RC4 has no random part).
    const std::string first = WriteToString(doc);
    EXPECT_EQ(title->GetValue(), "Secret (title)");
    const std::string second = WriteToString(doc);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("Secret"), std::string::npos);

    const std::string out = dir.file("saved.pdf");
    kt::WriteFile(out, second);
    const kt::RunResult check = kt::QpdfCheck(out, "u");
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const kt::RunResult info = kt::PdfInfo(out, "u");
    EXPECT_NE(info.out.find("Secret (title)"), std::string::npos) << info.out << info.err;
    // The /Encrypt dictionary itself is written as it is: its /O is the source's.
    const kt::RunResult encSource = kt::QpdfShowEncryption(source, "u");
    const kt::RunResult encSaved = kt::QpdfShowEncryption(out, "u");
    EXPECT_EQ(encSaved.exitCode, 0) << encSaved.err;
    EXPECT_EQ(encSaved.out, encSource.out);
}

TEST(PDFDocumentWriter, APageThatCannotBeSelectedAgainDoesNotFailAWrittenFile)
{
    TPDFDocument doc;
    doc.MakeBlankDocument();
    // Selecting page 1 again after writing must append a content stream, and
    // making that stream an indirect object fails.
    auto* page = dynamic_cast<TPDFDictionary*>(doc.FindIndirectObject(2)->LoadValue());
    ASSERT_NE(page, nullptr);
    page->DeleteKey("Contents");
    doc.GetStructure()->OnRegisterObject = [](rtl::TObject*, int32_t&, int32_t&, TPDFObject*) {
        throw EPDFDocumentError("no more objects");
    };
    rtl::TStringStream stream;
    EXPECT_TRUE(doc.WriteToStream(&stream, false));
    const std::string pdf = stream.DataString();
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    EXPECT_EQ(doc.GetFileSize(), static_cast<int64_t>(pdf.size()));
    // The selection did fail: the page got no content stream.
    EXPECT_EQ(page->GetValue("Contents"), nullptr);
}
