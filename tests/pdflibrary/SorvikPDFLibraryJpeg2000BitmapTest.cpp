// JPEG 2000 pictures: lossless round trips, files opj_dump reads, small
// pictures, grey and subsampled sYCC pictures made here with the codec,
// truncated and oversized data, and the picture container's registrations.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryJpeg2000Bitmap.h"
#include "tests/support/TestSupport.h"

using namespace pdflib;
using graphics::TPixelFormat;
namespace kt = klemmo::test;

namespace {

// A picture whose every pixel byte differs from its neighbours'.
void Paint(graphics::TBitmap& Bitmap)
{
    // A pixel holds BitsPerPixel/8 whole bytes, so the inner loop writes Width*bytes bytes a row;
    // for x=1, y=1 the byte is (37 + 101 + 1) & 0xFF = 139, and neighbouring bytes differ by at
    // least the step of 37.
    const int bytes = graphics::BitsPerPixel(Bitmap.GetPixelFormat()) / 8;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        // Only the first Width*bytes bytes of each scan line are written; any bytes after them in
        // the row are left as they were.
        uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t x = 0; x < Bitmap.GetWidth() * bytes; ++x)
            row[x] = static_cast<uint8_t>((x * 37 + y * 101 + (x * y) % 13) & 0xFF);
    }
}

// Fails at once on a different width, height or pixel format, then compares each row over
// Width*bytes bytes only, so bytes after the pixels in a row never count.
bool SamePixels(const graphics::TBitmap& A, const graphics::TBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() || A.GetPixelFormat() != B.GetPixelFormat())
        return false;
    const int bytes = graphics::BitsPerPixel(A.GetPixelFormat()) / 8;
    for (int32_t y = 0; y < A.GetHeight(); ++y)
        if (std::memcmp(A.ScanLine(y), B.ScanLine(y), static_cast<size_t>(A.GetWidth() * bytes)) != 0)
            return false;
    return true;
}

// Writes the whole encoded picture into a string stream and returns its bytes, so tests can
// inspect or cut the file as a string.
std::string SaveToString(TJpeg2000Bitmap& Bitmap)
{
    rtl::TStringStream stream;
    Bitmap.SaveToStream(&stream);
    return stream.DataString();
}

// The stream starts at the first byte of Data; any load error propagates to the caller.
void LoadFromString(TJpeg2000Bitmap& Bitmap, const std::string& Data)
{
    rtl::TStringStream stream(Data);
    Bitmap.LoadFromStream(&stream);
}

// The contents of the code-stream box of a JP2 file.
std::string Codestream(const std::string& Jp2)
{
    // The search stops at the first "jp2c" in the file, and everything after its four type letters
    // is taken as the code stream; input without it gives an empty string.
    const size_t at = Jp2.find("jp2c");
    return at == std::string::npos ? std::string() : Jp2.substr(at + 4);
}

// ---- pictures made with the codec itself ----
struct TComponent {
    // Dx and Dy are the component's subsampling steps on the image grid, Precision its bits per
    // sample.
    uint32_t Dx = 1, Dy = 1, Precision = 8;
    // Called once for each sample of the component's own, possibly subsampled, grid, with x and y
    // in that grid.
    std::function<int32_t(uint32_t x, uint32_t y)> Sample;
};

std::string EncodeWithCodec(uint32_t Width, uint32_t Height, const std::vector<TComponent>& Components,
                            OPJ_COLOR_SPACE ColorSpace, OPJ_CODEC_FORMAT Codec)
{
    std::vector<opj_image_cmptparm_t> params(Components.size());
    for (size_t k = 0; k < Components.size(); ++k) {
        std::memset(&params[k], 0, sizeof params[k]);
        params[k].dx = Components[k].Dx;
        params[k].dy = Components[k].Dy;
        // Rounds up so a partial step still gets a sample: width 6 with Dx 2 gives 3 columns,
        // width 5 also gives (5 + 1) / 2 = 3.
        params[k].w = (Width + Components[k].Dx - 1) / Components[k].Dx;
        params[k].h = (Height + Components[k].Dy - 1) / Components[k].Dy;
        params[k].prec = Components[k].Precision;
    }
    // The codec allocates one sample array per component from these parameters; the array is
    // filled below.
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(params.size()), params.data(), ColorSpace);
    // The image area on the reference grid is the full Width x Height, whatever the components'
    // subsampling.
    image->x1 = Width;
    image->y1 = Height;
    // Samples are stored row by row with the component's own width as the stride.
    for (size_t k = 0; k < Components.size(); ++k)
        for (uint32_t y = 0; y < params[k].h; ++y)
            for (uint32_t x = 0; x < params[k].w; ++x)
                image->comps[k].data[y * params[k].w + x] = Components[k].Sample(x, y);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // Two resolution levels mean a single wavelet decomposition, so pictures as small as the 4 x 2
    // grey case can still be encoded.
    p.numresolution = 2;
    p.tcp_numlayers = 1;
    // A single layer with rate 0 asks the codec for lossless coding, so decoded samples can be
    // compared exactly.
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(Codec);
    opj_setup_encoder(codec, &p, image);
    // The codec writes through these callbacks into data; pos is the current write position,
    // because the codec may skip or seek as well as append.
    struct Sink {
        std::string data;
        size_t pos = 0;
    } sink;
    // OPJ_FALSE makes this an output stream; no free function is given, so the sink on the stack
    // stays owned by this function.
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    // A write past the end grows the string first; a write after a backward seek overwrites bytes
    // in place.
    opj_stream_set_write_function(stream, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(u);
        if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
        std::memcpy(&s->data[s->pos], b, n);
        s->pos += n;
        return n;
    });
    // Skipping forward past the end grows the string, which fills the gap with zero bytes.
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        auto* s = static_cast<Sink*>(u);
        s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
        if (s->pos > s->data.size()) s->data.resize(s->pos);
        return n;
    });
    // Seeks are absolute and only move pos; the string grows on the next write.
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
        static_cast<Sink*>(u)->pos = static_cast<size_t>(n);
        return OPJ_TRUE;
    });
    // The && chain stops at the first failing step, and the later steps are not run.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    // The stream is destroyed before the codec and the image it was encoding; the bytes stay in
    // sink, which is returned even when ok is false.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return sink.data;
}

}  // namespace

// Covers odd sizes, a four-byte format and a larger 300 x 200 picture; the width passed to
// SCOPED_TRACE names the failing case.
TEST(Jpeg2000Bitmap, LosslessRoundTripKeepsEveryPixel)
{
    struct Case {
        TPixelFormat Format;
        int32_t Width, Height;
    };
    for (const Case& c : {Case{TPixelFormat::pf24bit, 37, 23}, Case{TPixelFormat::pf32bit, 64, 9},
                          Case{TPixelFormat::pf24bit, 300, 200}}) {
        SCOPED_TRACE(c.Width);
        TJpeg2000Bitmap original;
        original.SetPixelFormat(c.Format);
        original.SetSize(c.Width, c.Height);
        Paint(original);
        // Lossless coding must be set before saving, or the exact pixel comparison below would not
        // hold.
        original.SetLossless(true);
        const std::string jp2 = SaveToString(original);
        TJpeg2000Bitmap reloaded;
        LoadFromString(reloaded, jp2);
        EXPECT_TRUE(SamePixels(original, reloaded));
    }
}

// opj_dump reads what we write; the header box carries a channel definition
// for the three colour components (the codec itself writes none for them).
TEST(Jpeg2000Bitmap, WrittenFilesReadByOpjDump)
{
    kt::TempDir dir;
    TJpeg2000Bitmap bitmap;
    bitmap.SetSize(40, 30);
    Paint(bitmap);
    // A new bitmap starts with quality 80, and this test saves with it.
    EXPECT_EQ(bitmap.GetQuality(), 80);
    const std::string jp2 = SaveToString(bitmap);
    // Checked first, so the twelve-byte compare below never reads past a short file.
    ASSERT_GE(jp2.size(), 12u);
    EXPECT_EQ(jp2.compare(0, 12, std::string("\x00\x00\x00\x0CjP  \r\n\x87\n", 12)), 0);
    const size_t header = jp2.find("jp2h");
    const size_t cdef = jp2.find("cdef");
    const size_t codestream = jp2.find("jp2c");
    ASSERT_NE(cdef, std::string::npos);
    // The channel definition must lie inside the file after the header box starts and before the
    // code stream.
    EXPECT_LT(header, cdef);
    EXPECT_LT(cdef, codestream);
    // Three channels: (0, colour, red) (1, colour, green) (2, colour, blue).
    EXPECT_EQ(jp2.substr(cdef + 4, 20), std::string("\x00\x03\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x02"
                                                    "\x00\x02\x00\x00\x00\x03",
                                                    20));
    // The JP2 file goes to disk because opj_dump reads files; its output must name the 40 x 30
    // size and three components.
    const std::string path = dir.file("picture.jp2");
    kt::WriteFile(path, jp2);
    const kt::RunResult dump = kt::Run({"opj_dump", "-i", path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("x1=40, y1=30"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("numcomps=3"), std::string::npos);

    TJpeg2000Bitmap reloaded;
    LoadFromString(reloaded, jp2);
    EXPECT_EQ(reloaded.GetWidth(), 40);
    EXPECT_EQ(reloaded.GetHeight(), 30);
    // Three decoded components give back a 24-bit bitmap.
    EXPECT_EQ(reloaded.GetPixelFormat(), TPixelFormat::pf24bit);

    // 32-bit: the fourth byte as opacity, and opj_dump reads that file too.
    TJpeg2000Bitmap alpha;
    alpha.SetPixelFormat(TPixelFormat::pf32bit);
    alpha.SetSize(8, 8);
    Paint(alpha);
    kt::WriteFile(path, SaveToString(alpha));
    EXPECT_EQ(kt::Run({"opj_dump", "-i", path}).exitCode, 0);
    // Reads back the 32-bit file just written to check that it too carries a channel definition.
    EXPECT_NE(kt::ReadFile(path).find("cdef"), std::string::npos);
}

// Images too small for six resolution levels are written with fewer.
TEST(Jpeg2000Bitmap, SmallPicturesEncode)
{
    // Expected levels: 1 for 1 x 1, 2 for 2 x 100, 5 for 31 x 31, 6 for 32 x 4000, so sides of 31
    // and 32 mark the step from five to six.
    EXPECT_EQ(Jpeg2000ResolutionLevels(1, 1), 1);
    EXPECT_EQ(Jpeg2000ResolutionLevels(2, 100), 2);
    EXPECT_EQ(Jpeg2000ResolutionLevels(31, 31), 5);
    EXPECT_EQ(Jpeg2000ResolutionLevels(32, 4000), 6);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{5, 5}, std::pair{17, 1}}) {
        // The trace key packs both sides, so 2 x 3 shows as 203.
        SCOPED_TRACE(w * 100 + h);
        for (bool lossless : {true, false}) {
            TJpeg2000Bitmap bitmap;
            bitmap.SetSize(w, h);
            Paint(bitmap);
            bitmap.SetLossless(lossless);
            const std::string jp2 = SaveToString(bitmap);
            TJpeg2000Bitmap reloaded;
            LoadFromString(reloaded, jp2);
            EXPECT_EQ(reloaded.GetWidth(), w);
            EXPECT_EQ(reloaded.GetHeight(), h);
            // Lossy coding is only held to the size; its pixels may differ.
            if (lossless) {
                EXPECT_TRUE(SamePixels(bitmap, reloaded));
            }
        }
    }
}

TEST(Jpeg2000Bitmap, LayerRate)
{
    // Lossless coding asks for rate 0 whatever the quality.
    EXPECT_EQ(Jpeg2000LayerRate(100, 100, 3, 80, true), 0);
    const double n = 100.0 * 100 * 3;
    // For a 100 x 100 three-component picture n = 30000, so the expected rate is 30000 / (2448.98
    // + 834), about 9.14.
    EXPECT_DOUBLE_EQ(Jpeg2000LayerRate(100, 100, 3, 80, false), n / (n * 100 / (35.0 * 35) + 550 + 284));
}

TEST(Jpeg2000Bitmap, FormatsAndStreamPosition)
{
    TJpeg2000Bitmap source;
    source.SetSize(12, 7);
    Paint(source);
    source.SetLossless(true);
    const std::string jp2 = SaveToString(source);
    const std::string j2k = Codestream(jp2);
    // The lossless JP2 is cut down to its bare code stream, and its first four bytes must match
    // the expected start.
    ASSERT_EQ(j2k.compare(0, 4, "\xFF\x4F\xFF\x51"), 0);

    // Each loads from the middle of a stream and leaves it right after the picture.
    for (const std::string* data : {&jp2, &j2k}) {
        // Four bytes before and after the picture check that loading neither needs to start at
        // offset 0 nor reads into the data that follows.
        rtl::TStringStream stream("HEAD" + *data + "TAIL");
        stream.Seek(4, rtl::soBeginning);
        // Detection must leave the position where it found it, so a load can follow directly.
        EXPECT_EQ(DetectJpeg2000Format(&stream), data == &jp2 ? TJpeg2000Format::JP2 : TJpeg2000Format::J2K);
        EXPECT_EQ(stream.GetPosition(), 4);
        TJpeg2000Bitmap loaded;
        loaded.LoadFromStream(&stream);
        EXPECT_TRUE(SamePixels(source, loaded));
        // After the load the position is right after the picture, with TAIL still unread.
        EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(4 + data->size()));
    }

    // A PNG-like header given with an explicit length of 16 because of its zero bytes, the first
    // two of the four code-stream start bytes alone, and empty data.
    for (const std::string& other : {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), std::string("\xFF\x4F"),
                                     std::string()}) {
        TJpeg2000Bitmap bitmap;
        // Only EJpeg2000Error is caught; any other exception escapes and fails the test.
        try {
            LoadFromString(bitmap, other);
            ADD_FAILURE() << "no error";
        } catch (const EJpeg2000Error& e) {
            EXPECT_EQ(e.Message(), "Unknown JPEG 2000 file type");
        }
    }
}

// A picture the codec cannot decode is an error, not a 1 x 1 grey picture;
// the bitmap keeps what it held.
TEST(Jpeg2000Bitmap, TruncatedDataRaises)
{
    TJpeg2000Bitmap source;
    source.SetSize(64, 48);
    Paint(source);
    source.SetLossless(true);
    const std::string jp2 = SaveToString(source);
    const std::string j2k = Codestream(jp2);
    struct Case {
        const char* Name;
        std::string Data;
    };
    const Case cases[] = {
        {"code-stream header only", j2k.substr(0, 30)},
        {"half a code-stream", j2k.substr(0, j2k.size() / 2)},
        {"code-stream without its last bytes", j2k.substr(0, j2k.size() - 40)},
        {"JP2 cut inside the code-stream", jp2.substr(0, jp2.size() / 2)},
        {"JP2 signature only", jp2.substr(0, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TJpeg2000Bitmap bitmap;
        // The bitmap holds a 3 x 2 picture before the failed load, so the checks below show that a
        // failure leaves it as it was.
        bitmap.SetSize(3, 2);
        EXPECT_THROW(LoadFromString(bitmap, c.Data), EJpeg2000Error);
        EXPECT_EQ(bitmap.GetWidth(), 3);
        EXPECT_EQ(bitmap.GetHeight(), 2);
    }
}

// Sizes announced by the header are checked before the codec sets anything up.
TEST(Jpeg2000Bitmap, OversizedHeadersRaise)
{
    // Saved with the default lossy settings; only the header bytes matter here.
    TJpeg2000Bitmap source;
    source.SetSize(16, 16);
    Paint(source);
    const std::string j2k = Codestream(SaveToString(source));
    // Copies the code stream and overwrites four 32-bit values at byte offsets 8, 12, 24 and 28
    // with the sizes named by the parameters.
    auto patch = [&](uint32_t Width, uint32_t Height, uint32_t TileWidth, uint32_t TileHeight) {
        std::string data = j2k;
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                data[at + static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        };
        put(8, Width);
        put(12, Height);
        put(24, TileWidth);
        put(28, TileHeight);
        return data;
    };
    struct Case {
        const char* Name;
        std::string Data;
    };
    // 60000 x 60000 is 3.6 billion samples in one tile, and 100000 / 16 = 6250 tiles a side is
    // about 39 million tiles.
    const Case cases[] = {
        {"a billion samples in one tile", patch(60000, 60000, 60000, 60000)},
        {"millions of tiles", patch(100000, 100000, 16, 16)},
        {"wider than any bitmap", patch(0x7FFFFFFF, 1, 0x7FFFFFFF, 1)},
        {"no tile size", patch(16, 16, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TJpeg2000Bitmap bitmap;
        EXPECT_THROW(LoadFromString(bitmap, c.Data), EJpeg2000Error);
    }
}

// One grey component of more than 8 bits: an 8-bit grey bitmap, samples
// scaled by 255 / (2^precision - 1) (in 64 bits: 24-bit samples times 255
// pass the 32-bit range).
TEST(Jpeg2000Bitmap, DeepGreyLoadsAsEightBitGrey)
{
    struct Case {
        uint32_t Precision;
        int32_t Levels[4];
    };
    // With 16 bits, 32768 * 255 / 65535 is about 127.5 and the expected value is 127, so the
    // scaling truncates; 16777215 * 255 is more than four billion, beyond 32 bits.
    for (const Case& c : {Case{16, {0, 257, 32768, 65535}}, Case{24, {0, 65793, 8388608, 16777215}}}) {
        SCOPED_TRACE(c.Precision);
        const std::string j2k = EncodeWithCodec(
            4, 2, {TComponent{1, 1, c.Precision, [&](uint32_t x, uint32_t) { return c.Levels[x]; }}},
            OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K);
        TJpeg2000Bitmap bitmap;
        LoadFromString(bitmap, j2k);
        ASSERT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(bitmap.GetPalette().size(), 256u);
        // An 8-bit grey bitmap carries a 256-entry palette in which entry 200 is the grey 200,
        // 200, 200.
        EXPECT_EQ(bitmap.GetPalette()[200], (graphics::TPaletteEntry{200, 200, 200, 0}));
        const uint8_t* row = bitmap.ScanLine(1);
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(row[1], 1);
        EXPECT_EQ(row[2], 127);
        EXPECT_EQ(row[3], 255);
    }
}

// sYCC with 4:2:0 subsampling: a full-size 24-bit RGB bitmap.
TEST(Jpeg2000Bitmap, SubsampledSyccLoadsAsFullSizeRgb)
{
    // A 6 x 4 picture: full-size luma 100 and two chroma components on a 2 x 2 grid, 3 x 2 samples
    // each; Cb stays at 128 and Cr is 200 only in chroma column 0.
    const std::string jp2 = EncodeWithCodec(
        6, 4,
        {TComponent{1, 1, 8, [](uint32_t, uint32_t) { return 100; }},
         TComponent{2, 2, 8, [](uint32_t, uint32_t) { return 128; }},
         TComponent{2, 2, 8, [](uint32_t x, uint32_t) { return x == 0 ? 200 : 128; }}},
        OPJ_CLRSPC_SYCC, OPJ_CODEC_JP2);
    TJpeg2000Bitmap bitmap;
    LoadFromString(bitmap, jp2);
    ASSERT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.GetWidth(), 6);
    EXPECT_EQ(bitmap.GetHeight(), 4);
    // Cr 200 covers the first two columns of every row; elsewhere grey 100.
    for (int32_t y = 0; y < 4; ++y) {
        // With Cr - 128 = 72, R = 100 + 1.402 * 72 gives 201 and G = 100 - 0.714 * 72 gives 49; B
        // stays 100 because Cb is neutral.
        EXPECT_EQ(bitmap.GetPixelColor(0, y), graphics::RGBColor(201, 49, 100)) << y;
        EXPECT_EQ(bitmap.GetPixelColor(1, y), graphics::RGBColor(201, 49, 100)) << y;
        // Column 5 lies in chroma column 2, where Cr is 128, so the pixel stays grey.
        EXPECT_EQ(bitmap.GetPixelColor(5, y), graphics::RGBColor(100, 100, 100)) << y;
    }
}

// A 1-bit bitmap is encoded through a 24-bit copy, so its own format stays 1 bit after saving and
// the reloaded picture is 24 bits with the same black and white pixels.
TEST(Jpeg2000Bitmap, FewerBitsAreSavedThroughA24BitCopy)
{
    TJpeg2000Bitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetSize(10, 4);
    bitmap.SetPixelColor(3, 1, graphics::clWhite);
    bitmap.SetLossless(true);
    const std::string jp2 = SaveToString(bitmap);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf1bit);
    TJpeg2000Bitmap reloaded;
    LoadFromString(reloaded, jp2);
    EXPECT_EQ(reloaded.GetPixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(reloaded.GetPixelColor(3, 1), graphics::clWhite);
    EXPECT_EQ(reloaded.GetPixelColor(4, 1), graphics::clBlack);

    // A bitmap that was never given a size cannot be saved, and the save raises instead of writing
    // an empty file.
    TJpeg2000Bitmap empty;
    EXPECT_THROW(SaveToString(empty), EJpeg2000Error);
}

TEST(Jpeg2000Bitmap, ByteSlots)
{
    struct Case {
        int32_t Type, Index, Count, ColorSpace, Slot;
    };
    const Case cases[] = {{0, 0, 3, 0, 2}, {0, 2, 3, 0, 0}, {1, 0, 3, 1, 2}, {2, 1, 3, 1, 1}, {5, 1, 3, 3, 1},
                          {3, 2, 3, 1, 0}, {6, 2, 3, 3, 0}, {4, 0, 1, 2, 0}, {4, 0, 3, 3, 2}, {7, 3, 4, 1, 3},
                          {9, 0, 3, 1, 0}};
    // Each row gives the four arguments and the expected slot; the message prints Type and Index
    // to name the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(Jpeg2000ByteSlot(c.Type, c.Index, c.Count, c.ColorSpace), c.Slot) << c.Type << " " << c.Index;
}

TEST(Jpeg2000Bitmap, PictureContainerRegistration)
{
    InitJpeg2000BitmapUnit();
    // The uppercase "JP2" entry shows that extension lookup ignores case.
    for (const char* extension : {"jp2", "j2k", "jpc", "JP2"}) {
        const auto format = graphics::FindFileFormat(extension);
        ASSERT_TRUE(format.has_value()) << extension;
        EXPECT_EQ(format->description, "JPEG 2000 Image");
        // The created object is an owning pointer that lives until the end of the statement, long
        // enough for the dynamic_cast check.
        EXPECT_NE(dynamic_cast<TJpeg2000Bitmap*>(format->create().get()), nullptr);
    }
    kt::TempDir dir;
    const std::string path = dir.file("picture.jpc");
    {
        graphics::TPicture picture;
        auto bitmap = std::make_unique<TJpeg2000Bitmap>();
        bitmap->SetSize(5, 6);
        picture.SetGraphic(std::move(bitmap));
        picture.SaveToFile(path);
    }
    graphics::TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.GetWidth(), 5);
    EXPECT_EQ(picture.GetHeight(), 6);

    // Finalizing removes the registrations, so the jp2 extension is no longer found.
    FinalizeJpeg2000BitmapUnit();
    EXPECT_FALSE(graphics::FindFileFormat("jp2").has_value());
}
