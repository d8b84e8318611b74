// The block-wise (parallel) deflate: whatever the size, the block size and the
// number of threads, the result is one valid zlib stream at the default level
// that inflates to the input. Checked with zlib's own inflater (which also
// verifies the Adler-32 trailer), with Python's zlib as a reader we did not
// write, and on the embedded-file path end to end with pdfdetach.
#include "pdflibrary/SorvikPDFLibraryFlate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibrary1111.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlDocument.h"
#include "support/TestSupport.h"

namespace {

using namespace pdflib;

// Data that compresses well for a while, then not at all, then repeats text
// from far back: matches across block boundaries and stored blocks both occur.
std::string MixedData(size_t Size, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string out;
    out.reserve(Size);
    const std::string phrase = "The quick brown fox attaches a file to a PDF document. ";
    while (out.size() < Size) {
        switch (random() % 3) {
        case 0:
            for (int i = 0; i < 40 && out.size() < Size; ++i)
                out += phrase;
            break;
        case 1:
            for (int i = 0; i < 3000 && out.size() < Size; ++i)
                out.push_back(static_cast<char>(random()));
            break;
        default:
            if (out.size() > 1000) {
                const size_t from = random() % (out.size() - 500);
                out.append(out, from, 500);
            }
            break;
        }
    }
    out.resize(Size);
    return out;
}

std::string RandomData(size_t Size, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string out(Size, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// Inflates Packed with zlib, insisting on a complete stream: Z_STREAM_END
// (which zlib only answers after the Adler-32 matched) exactly at the end of
// the input. Answers false with a note otherwise.
::testing::AssertionResult InflatesTo(const std::string& Packed, const std::string& Expected) {
    if (Packed.size() < 6)
        return ::testing::AssertionFailure() << "too short: " << Packed.size();
    // A zlib header: deflate, 32 KiB window, default level, check bits right.
    const auto cmf = static_cast<uint8_t>(Packed[0]), flg = static_cast<uint8_t>(Packed[1]);
    if (cmf != 0x78 || flg != 0x9C)
        return ::testing::AssertionFailure() << "header " << int(cmf) << " " << int(flg);
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return ::testing::AssertionFailure() << "inflateInit";
    std::string out(Expected.size() + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Packed.data()));
    s.avail_in = static_cast<uInt>(Packed.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const size_t produced = out.size() - s.avail_out;
    const uInt left = s.avail_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        return ::testing::AssertionFailure() << "inflate answered " << rc;
    if (left != 0)
        return ::testing::AssertionFailure() << left << " bytes after the end of the stream";
    out.resize(produced);
    if (out != Expected)
        return ::testing::AssertionFailure() << "inflated " << out.size() << " bytes differ from the "
                                             << Expected.size() << " expected";
    return ::testing::AssertionSuccess();
}

// Sizes around the block boundaries of a 64 KiB block (and the 32 KiB
// dictionary inside it).
TEST(FlateEncodeBlocks, SizesAroundBlockBoundariesInflateToTheInput) {
    const size_t block = 64 * 1024;
    const std::vector<size_t> sizes = {1,         2,         32767,     32768,         32769,
                                       block - 1, block,     block + 1, 2 * block - 1, 2 * block,
                                       2 * block + 1, 3 * block + 17, 5 * block};
    for (size_t size : sizes) {
        for (unsigned threads : {1u, 3u}) {
            const std::string mixed = MixedData(size, static_cast<unsigned>(size));
            EXPECT_TRUE(InflatesTo(FlateEncodeBlocks(mixed, block, threads), mixed))
                << "mixed, size " << size << ", threads " << threads;
            const std::string random = RandomData(size, static_cast<unsigned>(size) + 1);
            EXPECT_TRUE(InflatesTo(FlateEncodeBlocks(random, block, threads), random))
                << "random, size " << size << ", threads " << threads;
        }
    }
}

// The bytes depend on the data and the block size only; the dictionary keeps
// the ratio close to one zlib call even with small blocks.
TEST(FlateEncodeBlocks, ThreadCountDoesNotChangeTheBytesAndPrimingKeepsTheRatio) {
    const std::string data = MixedData(700 * 1024 + 5, 7);
    const std::string one = FlateEncodeBlocks(data, kFlateMinBlock, 1);
    EXPECT_EQ(FlateEncodeBlocks(data, kFlateMinBlock, 2), one);
    EXPECT_EQ(FlateEncodeBlocks(data, kFlateMinBlock, 8), one);
    EXPECT_EQ(FlateEncodeBlocks(data, kFlateMinBlock, 0), one);
    const std::string whole = CompressString(data, kFlateLevelDefault);
    EXPECT_LT(one.size(), whole.size() + whole.size() / 20) << "blocks lost what they share";
    // A block smaller than the dictionary is taken as the smallest block.
    EXPECT_EQ(FlateEncodeBlocks(data, 100, 4), one);
}

// Data pieces of every shape give the same stream as the whole data at once,
// and an encoder that got nothing gives a valid empty stream.
TEST(FlateBlockEncoder, PiecesGiveTheSameStreamAsTheWholeData) {
    const size_t block = 48 * 1024;
    const std::string data = MixedData(5 * block + 333, 11);
    const std::string expected = FlateEncodeBlocks(data, block, 1);
    for (size_t piece : {size_t(1) << 20, block, block - 1, block + 1, size_t(4093)}) {
        TFlateBlockEncoder encoder(block, 4, data.size());
        for (size_t at = 0; at < data.size(); at += piece)
            encoder.Write(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(encoder.Size(), data.size());
        EXPECT_EQ(encoder.Finish(), expected) << "pieces of " << piece;
    }
    // Exactly one block: the last block is complete, not followed by an empty one.
    const std::string exact = data.substr(0, block);
    TFlateBlockEncoder single(block, 2);
    single.Write(exact.data(), exact.size());
    EXPECT_TRUE(InflatesTo(single.Finish(), exact));

    TFlateBlockEncoder empty;
    EXPECT_TRUE(InflatesTo(empty.Finish(), std::string()));
    EXPECT_THROW(empty.Finish(), EPDFFlateError);
}

// FlateEncode takes the block path for large data, and the result is read by
// Python's zlib (a reader we did not write) and by our own decoder.
TEST(FlateEncodeBlocks, LargeFlateEncodeIsReadByOtherInflaters) {
    const std::string data = MixedData(kFlateParallelThreshold + kFlateParallelBlock / 2 + 9, 3);
    const std::string packed = FlateEncode(data);
    EXPECT_EQ(packed, FlateEncodeBlocks(data)) << "FlateEncode did not take the block path";
    EXPECT_TRUE(InflatesTo(packed, data));
    EXPECT_EQ(FlateDecodeString(packed), data);

    klemmo::test::TempDir dir;
    const std::string path = dir.file("packed.z");
    const std::string back = dir.file("back.bin");
    klemmo::test::WriteFile(path, packed);
    const auto r = klemmo::test::Run(
        {"python3", "-c",
         "import sys, zlib; open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))",
         path, back});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(klemmo::test::ReadFile(back) == data);
}

// A zlib failure inside a worker thread reaches the caller as the encoding
// failure, not as a crash or as empty data.
TEST(FlateEncodeBlocks, ZlibFailureInAThreadIsAnError) {
    const std::string data = MixedData(3 * kFlateMinBlock, 5);
    SetFlateAllocationFailure(true);
    EXPECT_THROW(FlateEncodeBlocks(data, kFlateMinBlock, 4), EPDFFlateError);
    EXPECT_THROW(FlateEncodeBlocks(data, kFlateMinBlock, 1), EPDFFlateError);
    SetFlateAllocationFailure(false);
    EXPECT_TRUE(InflatesTo(FlateEncodeBlocks(data, kFlateMinBlock, 4), data));
}

// The embedded-file path reads a large file straight into the block
// compressor; the attach calls of the tool write it, and qpdf and pdfdetach
// read it back whole.
TEST(FlateBlockEncoder, LargeEmbeddedFileComesBackWhole) {
    xml::InitializeXml();
    InitializeSorvikPDFLibraryFontConst();
    InitializeSorvikPDFLibraryExtra();
    klemmo::test::TempDir dir;
    const std::string attachment = dir.file("large.bin");
    const std::string data = MixedData(kFlateParallelThreshold + 3 * kFlateParallelBlock + 1, 9);
    klemmo::test::WriteFile(attachment, data);
    const std::string pdf = dir.file("out.pdf");
    {
        TSorvikPDFLibrary1111 library;
        const int32_t handle = library.EmbedFileFromDisk(rtl::Utf8ToWide(attachment), u"application/octet-stream");
        ASSERT_NE(handle, 0);
        ASSERT_EQ(library.GoToPage(1), 1);
        ASSERT_EQ(library.AddAttachmentAnnotation(handle, u"Large", 1, 1, 1, 1, u"test", 2, 100), 1);
        ASSERT_EQ(library.SaveAs(rtl::Utf8ToWide(pdf)), 1);
    }
    const auto check = klemmo::test::QpdfCheck(pdf);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::string back = dir.file("back.bin");
    const auto r = klemmo::test::Run({"pdfdetach", "-save", "1", "-o", back, pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(klemmo::test::ReadFile(back) == data);
}

// A large stream is written from its data instead of through the object's
// text: the bytes in the file are exactly the object's text all the same,
// for a stream made by the program and for one read from a file.
TEST(FlateBlockEncoder, LargeStreamsAreWrittenAsTheirObjectText) {
    klemmo::test::TempDir dir;
    const std::string data = RandomData(3 * 1024 * 1024 + 7, 21);
    TPDFDocument document;
    document.MakeBlankDocument();
    TPDFStream* stream = document.GetStructure()->NewStream(data, true);
    stream->GetDictionary()->SetValue("Type", document.GetStructure()->NewName("EmbeddedFile"));
    const int32_t number = document.AppendIndirectRef(stream)->GetRefObjectNumber();
    std::string expected;
    document.FindIndirectObject(number)->ObjectToText(expected);
    const std::string first = dir.file("first.pdf");
    ASSERT_TRUE(document.WriteToFile(rtl::Utf8ToWide(first)));
    const std::string written = klemmo::test::ReadFile(first);
    const size_t at = written.find("\n" + std::to_string(number) + " 0 obj\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(written.compare(at + 1, expected.size(), expected) == 0) << "the object's bytes differ";

    // Read back, the stream's data stay in the file's text; written again,
    // the object is the same bytes once more.
    TPDFDocument again;
    auto source = OpenWideFileStream(rtl::Utf8ToWide(first), VelqoPDFFileOpenRead);
    ASSERT_EQ(again.ReadFromStream(source.get(), u""), 0);
    auto* value = dynamic_cast<TPDFStream*>(again.FindIndirectObject(number)->LoadValue());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetRawSize(), stream->GetRawSize());
    const std::string second = dir.file("second.pdf");
    ASSERT_TRUE(again.WriteToFile(rtl::Utf8ToWide(second)));
    const std::string rewritten = klemmo::test::ReadFile(second);
    const size_t at2 = rewritten.find("\n" + std::to_string(number) + " 0 obj\n");
    ASSERT_NE(at2, std::string::npos);
    EXPECT_TRUE(rewritten.compare(at2 + 1, expected.size(), expected) == 0);
    EXPECT_EQ(value->GetRawData(), stream->GetRawData());
    EXPECT_EQ(FlateDecodeString(value->GetRawData()), data);
}

}  // namespace
