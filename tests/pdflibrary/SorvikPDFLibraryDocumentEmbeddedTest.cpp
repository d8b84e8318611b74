// Embedded files of a document: the file specification and its compressed
// embedded-file stream, their keys in order, names without folders, dates in
// local time, and a failure that leaves the document as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestSupport.h"

using namespace pdflib;
using klemmo::test::TempDir;

namespace {

std::vector<std::string> KeysOf(const TPDFDictionary* Dict)
{
    std::vector<std::string> keys;
    for (int32_t i = 0; i < Dict->Count(); ++i)
        keys.push_back(Dict->GetEntry(i).Key->GetValue());
    return keys;
}

std::string TextOf(const TPDFObject* Obj)
{
    std::string text;
    if (Obj != nullptr)
        Obj->WriteToString(text);
    return text;
}

std::u16string W(const std::string& Utf8)
{
    return rtl::Utf8ToWide(Utf8);
}

struct Embedded {
    TPDFDictionary* Spec = nullptr;
    TPDFStream* Stream = nullptr;
    int32_t SpecNumber = 0;
};

// The file specification a reference names and the stream its /EF names.
Embedded Follow(TPDFDocument& Doc, TPDFIndRef* Ref)
{
    Embedded e;
    if (Ref == nullptr)
        return e;
    e.SpecNumber = Ref->GetRefObjectNumber();
    e.Spec = dynamic_cast<TPDFDictionary*>(Ref->Resolve());
    if (e.Spec == nullptr)
        return e;
    auto* ef = dynamic_cast<TPDFDictionary*>(e.Spec->GetValue("EF"));
    if (ef == nullptr)
        return e;
    auto* streamRef = dynamic_cast<TPDFIndRef*>(ef->GetValue("F"));
    if (streamRef != nullptr)
        e.Stream = dynamic_cast<TPDFStream*>(Doc.FindIndirectObject(streamRef->GetRefObjectNumber())->LoadValue());
    return e;
}

// Sets the TZ variable for the life of the object.
class ScopedZone {
public:
    explicit ScopedZone(const char* Zone)
    {
        if (const char* old = std::getenv("TZ"))
            FOld = old;
        setenv("TZ", Zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        if (FOld)
            setenv("TZ", FOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> FOld;
};

class EmbeddedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(doc.MakeBlankDocument(), 1); }

    TPDFDocument doc;
    TempDir dir;
};

}  // namespace

TEST_F(EmbeddedFileTest, StoresTheWholeFileCompressedWithKeysInOrder)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>((i * 7) % 256);   // NULs and high bytes included
    const std::string path = dir.file("data.bin");
    klemmo::test::WriteFile(path, bytes);
    const int32_t before = doc.ObjectCount();

    TPDFIndRef* ref = doc.CreateEmbeddedFile(W(path), "text/example");
    ASSERT_NE(ref, nullptr);
    const Embedded e = Follow(doc, ref);
    ASSERT_NE(e.Spec, nullptr);
    ASSERT_NE(e.Stream, nullptr);
    EXPECT_EQ(doc.ObjectCount(), before + 2);
    EXPECT_EQ(e.Stream->GetObjectNumber(), e.SpecNumber + 1);
    EXPECT_EQ(doc.GetTrailer()->GetInteger("Size", 0), e.SpecNumber + 2);

    EXPECT_EQ(KeysOf(e.Spec), (std::vector<std::string>{"Type", "UF", "F", "EF"}));
    EXPECT_EQ(TextOf(e.Spec->GetValue("Type")), "/Filespec");
    EXPECT_EQ(TextOf(e.Spec->GetValue("UF")), "(data.bin)");
    EXPECT_EQ(TextOf(e.Spec->GetValue("F")), "(data.bin)");

    TPDFDictionary* dict = e.Stream->GetDictionary();
    EXPECT_EQ(KeysOf(dict), (std::vector<std::string>{"Length", "Params", "Filter", "Subtype"}));
    EXPECT_EQ(TextOf(dict->GetValue("Filter")), "/FlateDecode");
    EXPECT_EQ(TextOf(dict->GetValue("Subtype")), "/text#2Fexample");
    EXPECT_EQ(dict->GetInteger("Length", -1), static_cast<int32_t>(e.Stream->GetRawData().size()));
    EXPECT_LT(e.Stream->GetRawData().size(), bytes.size());
    EXPECT_EQ(e.Stream->Decode(), bytes);

    auto* params = dynamic_cast<TPDFDictionary*>(dict->GetValue("Params"));
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(KeysOf(params), (std::vector<std::string>{"Size", "CreationDate", "ModDate"}));
    EXPECT_EQ(params->GetInteger("Size", -1), 5000);
    const std::regex date(R"(\(D:\d{14}(Z|[+-]\d\d'\d\d')\))");
    EXPECT_TRUE(std::regex_match(TextOf(params->GetValue("CreationDate")), date))
        << TextOf(params->GetValue("CreationDate"));
    EXPECT_TRUE(std::regex_match(TextOf(params->GetValue("ModDate")), date)) << TextOf(params->GetValue("ModDate"));
}

TEST_F(EmbeddedFileTest, EmptyFileHasNoFilterAndSizeZero)
{
    const std::string path = dir.file("empty.txt");
    klemmo::test::WriteFile(path, "");
    const Embedded e = Follow(doc, doc.CreateEmbeddedFile(W(path), "text/example"));
    ASSERT_NE(e.Stream, nullptr);
    TPDFDictionary* dict = e.Stream->GetDictionary();
    EXPECT_EQ(KeysOf(dict), (std::vector<std::string>{"Length", "Params", "Subtype"}));
    EXPECT_EQ(dict->GetInteger("Length", -1), 0);
    EXPECT_TRUE(e.Stream->GetRawData().empty());
    EXPECT_EQ(dynamic_cast<TPDFDictionary*>(dict->GetValue("Params"))->GetInteger("Size", -1), 0);
}

// The specification names the file without its folders, in both entries:
// a full path would tell every reader of the document where the sender keeps
// files, and extractors refuse names with separators.
TEST_F(EmbeddedFileTest, NamesTheFileWithoutFolders)
{
    std::filesystem::create_directories(dir.path() / "private" / "reports");
    struct Case {
        std::string name;   // UTF-8
        std::string uf;     // expected /UF bytes
        std::string f;      // expected /F bytes
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt", "plain.txt"},
        // Latin-1 letters map in PDFDocEncoding and in the code page.
        {"caf\xc3\xa9.txt", "caf\xe9.txt", "caf\xe9.txt"},
        // Greek does not: /UF is UTF-16BE with its mark, /F holds the code
        // page's replacement characters.
        {"\xce\xb1\xce\xb2.txt", std::string("\xfe\xff\x03\xb1\x03\xb2\x00.\x00t\x00x\x00t", 14), "??.txt"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir.path() / "private" / "reports" / c.name).string();
        klemmo::test::WriteFile(path, "x");
        const Embedded e = Follow(doc, doc.CreateEmbeddedFile(W(path), "text/example"));
        ASSERT_NE(e.Spec, nullptr) << c.name;
        auto* uf = dynamic_cast<TPDFString*>(e.Spec->GetValue("UF"));
        auto* f = dynamic_cast<TPDFString*>(e.Spec->GetValue("F"));
        ASSERT_NE(uf, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(uf->GetValue(), c.uf) << c.name;
        EXPECT_EQ(f->GetValue(), c.f) << c.name;
        EXPECT_EQ(f->GetWriteMode(), smLiteral);
    }
}

TEST_F(EmbeddedFileTest, SameFileTwiceGivesTwoIndependentPairs)
{
    const std::string path = dir.file("twice.txt");
    klemmo::test::WriteFile(path, "twice");
    TPDFIndRef* first = doc.CreateEmbeddedFile(W(path), "text/example");
    TPDFIndRef* second = doc.CreateEmbeddedFile(W(path), "text/example");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const Embedded a = Follow(doc, first), b = Follow(doc, second);
    EXPECT_EQ(b.SpecNumber, a.SpecNumber + 2);
    EXPECT_NE(a.Stream, b.Stream);
    EXPECT_EQ(a.Stream->Decode(), "twice");
    EXPECT_EQ(b.Stream->Decode(), "twice");
}

TEST_F(EmbeddedFileTest, FileThatCannotBeOpenedChangesNothing)
{
    std::filesystem::create_directories(dir.path() / "folder");
    const int32_t before = doc.ObjectCount();
    const std::string beforeSize = TextOf(doc.GetTrailer()->GetValue("Size"));
    for (const std::string& path : {dir.file("missing.txt"), dir.file("folder")}) {
        EXPECT_EQ(doc.CreateEmbeddedFile(W(path), "text/example"), nullptr) << path;
        EXPECT_EQ(doc.ObjectCount(), before);
        EXPECT_EQ(TextOf(doc.GetTrailer()->GetValue("Size")), beforeSize);
    }
}

// A file that opens but whose reading fails part way: the embed fails as a
// whole instead of storing what happened to arrive. Reading the process's own
// memory file at offset 0 fails with an I/O error on Linux.
TEST_F(EmbeddedFileTest, FileWhoseReadingFailsChangesNothing)
{
    const std::string path = "/proc/self/mem";
    if (!std::filesystem::is_regular_file(path))
        GTEST_SKIP() << path << " is not available";
    const int32_t before = doc.ObjectCount();
    EXPECT_EQ(doc.CreateEmbeddedFile(W(path), "text/example"), nullptr);
    EXPECT_EQ(doc.ObjectCount(), before);
}

// When the objects cannot all be made (here: every number a cross-reference
// table can hold is taken once the file specification took the last free
// one), the file specification made first is taken out again, so no
// half-made attachment is ever written. Numbering then fails instead of
// overflowing; the number given out and taken back is not given again.
TEST_F(EmbeddedFileTest, FailureAfterTheFirstObjectLeavesNothingBehind)
{
    TPDFDocument full;
    for (int32_t n = 1; n <= kMaxObjectNumber; ++n)
        if (n != 7)
            full.AppendTableEntry(n, 0, 0, 0, false, 0, 0);
    full.SortObjectIndex();
    const std::string path = dir.file("late.txt");
    klemmo::test::WriteFile(path, "late");
    const int32_t before = full.ObjectCount();
    const std::string beforeSize = TextOf(full.GetTrailer()->GetValue("Size"));

    EXPECT_EQ(full.CreateEmbeddedFile(W(path), "text/example"), nullptr);
    EXPECT_EQ(full.ObjectCount(), before);
    EXPECT_EQ(full.FindIndirectObject(7), nullptr);
    EXPECT_EQ(TextOf(full.GetTrailer()->GetValue("Size")), beforeSize);
    EXPECT_THROW(full.AppendIndirectObject(full.GetStructure()->NewNull(), true), EPDFDocumentError);
    EXPECT_EQ(full.ObjectCount(), before);
}

// The file's times are universal time; the document shows them in local time
// with the zone suffix of that moment.
TEST_F(EmbeddedFileTest, ModificationDateIsLocalTimeWithZone)
{
    const std::string path = dir.file("noon.txt");
    klemmo::test::WriteFile(path, "noon");
    // 2021-03-04 12:00:00 UTC.
    const time_t noon = 1614859200;
    utimbuf times{noon, noon};
    ASSERT_EQ(utime(path.c_str(), &times), 0);

    ScopedZone zone("UTC-1");   // POSIX: one hour east of universal time
    const Embedded e = Follow(doc, doc.CreateEmbeddedFile(W(path), "text/example"));
    ASSERT_NE(e.Stream, nullptr);
    auto* params = dynamic_cast<TPDFDictionary*>(e.Stream->GetDictionary()->GetValue("Params"));
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(TextOf(params->GetValue("ModDate")), "(D:20210304130000+01'00')");
}

TEST(EmbeddedFileTimes, FileTimeToDateTime)
{
    // 1 January 1970 is 116444736000000000 units after 1 January 1601.
    const uint64_t unixEpoch = 116444736000000000ull;
    EXPECT_DOUBLE_EQ(TPDFDocument::FileTimeToDateTime(static_cast<uint32_t>(unixEpoch),
                                                      static_cast<uint32_t>(unixEpoch >> 32)),
                     25569.0);
    EXPECT_DOUBLE_EQ(TPDFDocument::FileTimeToDateTime(0, 0), -109205.0);
    // The low part counts unsigned: 0xFFFFFFFF units, not -1.
    EXPECT_GT(TPDFDocument::FileTimeToDateTime(0xFFFFFFFFu, 0), -109205.0);
}
