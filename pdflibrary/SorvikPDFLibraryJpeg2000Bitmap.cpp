// JPEG 2000 pictures through OpenJPEG 2 (see the header).
#include "pdflibrary/SorvikPDFLibraryJpeg2000Bitmap.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

namespace {

const char* const kClassName = "TJpeg2000Bitmap";
const char* const kDescription = "JPEG 2000 Image";
const char* const kUnknownType = "Unknown JPEG 2000 file type";
const char* const kCreateFailed = "Failed to create JPEG 2000 image struct for saving";
const char* const kEncodeFailed = "JPEG 2000 image encoding failed";
const char* const kDecodeFailed = "JPEG 2000 image decoding failed";

constexpr uint8_t kJp2Signature[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Channel types written when saving, by component: red, green, blue, fourth byte.
constexpr int32_t kSaveChannelTypes[4] = {1, 2, 3, 7};
// The pixel byte each saved component is taken from.
constexpr int32_t kSaveByteSlots[4] = {2, 1, 0, 3};

constexpr int32_t kMaxResolutionLevels = 6;

// ---- OpenJPEG objects released on every path ----
struct TCodec {
    // Owner of an OpenJPEG handle: the destructor frees it on every exit, including the throws
    // from DecodeFailed and EJpeg2000Error.
    opj_codec_t* P = nullptr;
    ~TCodec() { if (P) opj_destroy_codec(P); }
};
struct TCodecStream {
    opj_stream_t* P = nullptr;
    ~TCodecStream() { if (P) opj_stream_destroy(P); }
};
struct TCodecImage {
    opj_image_t* P = nullptr;
    ~TCodecImage() { if (P) opj_image_destroy(P); }
};

// ---- byte reader and writer over memory ----
struct TMemorySource {
    const uint8_t* Data;
    OPJ_SIZE_T Size;
    OPJ_SIZE_T Position;
};

// Reading at or past the end answers (OPJ_SIZE_T)-1, which OpenJPEG takes as end of stream.
// Otherwise it copies what is left, up to Count.
OPJ_SIZE_T SourceRead(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* s = static_cast<TMemorySource*>(User);
    if (s->Position >= s->Size)
        return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_SIZE_T n = std::min(Count, s->Size - s->Position);
    std::memcpy(Buffer, s->Data + s->Position, n);
    s->Position += n;
    return n;
}

// Moves by at most what the data allows and answers the distance actually moved. A backward skip
// stops at the start and is answered as a negative count.
OPJ_OFF_T SourceSkip(OPJ_OFF_T Count, void* User)
{
    auto* s = static_cast<TMemorySource*>(User);
    if (Count < 0) {
        const OPJ_OFF_T back = std::min<OPJ_OFF_T>(-Count, static_cast<OPJ_OFF_T>(s->Position));
        s->Position -= static_cast<OPJ_SIZE_T>(back);
        return -back;
    }
    const OPJ_OFF_T n = std::min<OPJ_OFF_T>(Count, static_cast<OPJ_OFF_T>(s->Size - s->Position));
    s->Position += static_cast<OPJ_SIZE_T>(n);
    return n;
}

// Position may equal Size (end of data) but not go beyond it.
OPJ_BOOL SourceSeek(OPJ_OFF_T Position, void* User)
{
    auto* s = static_cast<TMemorySource*>(User);
    if (Position < 0 || static_cast<OPJ_SIZE_T>(Position) > s->Size)
        return OPJ_FALSE;
    s->Position = static_cast<OPJ_SIZE_T>(Position);
    return OPJ_TRUE;
}

struct TMemorySink {
    std::string Data;
    size_t Position = 0;
};

// Grows the string to cover the write. A write after a seek back overwrites the bytes already
// there instead of inserting.
OPJ_SIZE_T SinkWrite(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* s = static_cast<TMemorySink*>(User);
    if (s->Position + Count > s->Data.size())
        s->Data.resize(s->Position + Count);
    std::memcpy(s->Data.data() + s->Position, Buffer, Count);
    s->Position += Count;
    return Count;
}

// A forward skip past the end zero-fills the gap through resize. A backward skip before the start
// is refused with -1 and moves nothing.
OPJ_OFF_T SinkSkip(OPJ_OFF_T Count, void* User)
{
    auto* s = static_cast<TMemorySink*>(User);
    if (Count < 0 && static_cast<size_t>(-Count) > s->Position)
        return -1;
    s->Position = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->Position) + Count);
    if (s->Position > s->Data.size())
        s->Data.resize(s->Position);
    return Count;
}

OPJ_BOOL SinkSeek(OPJ_OFF_T Position, void* User)
{
    auto* s = static_cast<TMemorySink*>(User);
    if (Position < 0)
        return OPJ_FALSE;
    s->Position = static_cast<size_t>(Position);
    if (s->Position > s->Data.size())
        s->Data.resize(s->Position);
    return OPJ_TRUE;
}

// ---- boxes and markers ----
uint32_t Be32(const uint8_t* P)
{
    // Big-endian, as every JP2 box field and code-stream marker field is stored.
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | P[3];
}

void PutBe16(std::string& S, uint32_t V)
{
    S.push_back(static_cast<char>((V >> 8) & 0xFF));
    S.push_back(static_cast<char>(V & 0xFF));
}

void PutBe32(std::string& S, uint32_t V)
{
    PutBe16(S, V >> 16);
    PutBe16(S, V);
}

// Packs four characters in the same byte order Be32 reads, so a box's type field compares equal to
// BoxType of its name.
constexpr uint32_t BoxType(const char (&T)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(T[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(T[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(T[2])) << 8) | static_cast<uint8_t>(T[3]);
}

// One box of a JP2 file between Start and Limit.
struct TBox {
    uint32_t Type = 0;
    size_t Start = 0;
    size_t Header = 0;  // 8, or 16 with an extended length
    size_t End = 0;     // the box's end (the limit for a box that runs to it)
    bool PlainLength = false;
};

// Length 0 means the box runs to Limit. Length 1 means a 64-bit length follows in the next 8
// bytes. Anything else is the whole box length. Example: length 20 at Start 32 gives End 52.
// Lengths below the header size or past Limit are refused.
bool ReadBox(const uint8_t* D, size_t Start, size_t Limit, TBox& Box)
{
    if (Start > Limit || Limit - Start < 8)
        return false;
    const uint32_t length = Be32(D + Start);
    Box.Type = Be32(D + Start + 4);
    Box.Start = Start;
    Box.PlainLength = false;
    if (length == 0) {
        Box.Header = 8;
        Box.End = Limit;
    } else if (length == 1) {
        if (Limit - Start < 16)
            return false;
        const uint64_t extended = (static_cast<uint64_t>(Be32(D + Start + 8)) << 32) | Be32(D + Start + 12);
        if (extended < 16 || extended > Limit - Start)
            return false;
        Box.Header = 16;
        Box.End = Start + static_cast<size_t>(extended);
    } else {
        if (length < 8 || length > Limit - Start)
            return false;
        Box.Header = 8;
        Box.End = Start + length;
        Box.PlainLength = true;
    }
    return true;
}

// The end of a raw code-stream: after its EOC marker, found by stepping over
// the marker segments and tile-parts; the data's end when it cannot be found.
size_t CodestreamEnd(const uint8_t* D, size_t Size)
{
    // A raw code-stream must open with the SOC marker, or no end is searched for.
    if (Size < 4 || D[0] != 0xFF || D[1] != 0x4F)
        return Size;
    size_t p = 2;
    while (p + 4 <= Size) {
        if (D[p] != 0xFF)
            return Size;
        const uint8_t marker = D[p + 1];
        if (marker == 0xD9)
            return p + 2;
        if (marker == 0x90) {  // SOT: Psot counts from the marker to the tile-part's end
            if (p + 12 > Size)
                return Size;
            const uint32_t psot = Be32(D + p + 6);
            if (psot == 0) {
                // The last tile-part runs to the EOC marker; coded data never
                // holds FF followed by a byte above 8F.
                for (size_t q = p + 12; q + 1 < Size; ++q)
                    if (D[q] == 0xFF && D[q + 1] == 0xD9)
                        return q + 2;
                return Size;
            }
            // Psot must cover at least the SOT segment itself and stay inside the data.
            if (psot < 12 || psot > Size - p)
                return Size;
            p += psot;
            continue;
        }
        // The two-byte segment length counts itself but not the marker, hence the step of 2 +
        // length.
        const size_t length = (static_cast<size_t>(D[p + 2]) << 8) | D[p + 3];
        if (length < 2)
            return Size;
        p += 2 + length;
    }
    return Size;
}

// The end of the picture in the data: the end of the JP2 file's code-stream
// box, or of the raw code-stream.
size_t PictureEnd(const std::string& Data, TJpeg2000Format Format)
{
    const auto* d = reinterpret_cast<const uint8_t*>(Data.data());
    if (Format == TJpeg2000Format::J2K)
        return CodestreamEnd(d, Data.size());
    TBox box;
    // Walks only top-level boxes, each starting at the end of the one before.
    for (size_t p = 0; ReadBox(d, p, Data.size(), box); p = box.End) {
        if (box.Type == BoxType("jp2c"))
            return box.End;
        if (box.End <= p)
            break;
    }
    return Data.size();
}

// Checks the image and tile sizes of the code-stream's SIZ marker against
// the decoding limits before the codec sees them: a header of a few bytes can
// announce gigabytes of samples or millions of tiles, which the codec would
// set up before decoding a single one.
bool CodestreamSizesAcceptable(const std::string& Data, TJpeg2000Format Format)
{
    const auto* d = reinterpret_cast<const uint8_t*>(Data.data());
    size_t start = 0;
    size_t end = Data.size();
    if (Format == TJpeg2000Format::JP2) {
        TBox box;
        bool found = false;
        for (size_t p = 0; ReadBox(d, p, Data.size(), box); p = box.End) {
            if (box.Type == BoxType("jp2c")) {
                found = true;
                break;
            }
            if (box.End <= p)
                break;
        }
        if (!found)
            return false;
        // The code-stream starts after the jp2c box header, which is 8 or 16 bytes.
        start = box.Start + box.Header;
        end = box.End;
    }
    // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz
    // YTOsiz Csiz and three bytes per component.
    if (end < start || end - start < 42 || d[start] != 0xFF || d[start + 1] != 0x4F || d[start + 2] != 0xFF ||
        d[start + 3] != 0x51)
        return false;
    // siz points at Lsiz, so Xsiz is at +4, Csiz at +36 and the first component entry at +38.
    const uint8_t* siz = d + start + 4;
    const uint64_t xsiz = Be32(siz + 4), ysiz = Be32(siz + 8);
    const uint64_t xosiz = Be32(siz + 12), yosiz = Be32(siz + 16);
    const uint64_t xtsiz = Be32(siz + 20), ytsiz = Be32(siz + 24);
    const uint64_t xtosiz = Be32(siz + 28), ytosiz = Be32(siz + 32);
    const uint32_t csiz = (static_cast<uint32_t>(siz[36]) << 8) | siz[37];
    // The image must have a positive area and at least one component, and the tile grid's origin
    // may not lie beyond the image origin.
    if (xsiz <= xosiz || ysiz <= yosiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz || ytosiz > yosiz || csiz == 0)
        return false;
    const uint64_t width = xsiz - xosiz;
    const uint64_t height = ysiz - yosiz;
    if (width > static_cast<uint64_t>(graphics::kMaxBitmapDimension) ||
        height > static_cast<uint64_t>(graphics::kMaxBitmapDimension))
        return false;
    // Tiles per direction are rounded up. Example: Xsiz 1000, XTOsiz 0, XTsiz 256 gives 4 columns.
    const uint64_t tiles = ((xsiz - xtosiz + xtsiz - 1) / xtsiz) * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);
    if (tiles > static_cast<uint64_t>(kMaxJpeg2000Tiles))
        return false;
    // The bytes after the fixed part must hold all csiz three-byte component entries before they
    // are read.
    if (static_cast<size_t>(end - start - 42) < 3 * static_cast<size_t>(csiz))
        return false;
    uint64_t samples = 0;
    for (uint32_t k = 0; k < csiz; ++k) {
        const uint64_t dx = siz[38 + 3 * k + 1];
        const uint64_t dy = siz[38 + 3 * k + 2];
        if (dx == 0 || dy == 0)
            return false;
        // Per component the sample count is rounded up in each direction. Example: width 100 with
        // dx 2 gives 50 columns.
        samples += ((width + dx - 1) / dx) * ((height + dy - 1) / dy);
        if (samples > static_cast<uint64_t>(kMaxJpeg2000DecodedSamples))
            return false;
    }
    return true;
}

// OpenJPEG writes a channel-definition box only for an opacity channel; the
// box is added to the header box when it is missing, so every component's
// meaning is stated.
std::string AddChannelDefinitionBox(std::string Jp2, int32_t Components)
{
    // The header is changed only when its length is a plain 32-bit field, because only those 4
    // bytes are rewritten below.
    const auto* d = reinterpret_cast<const uint8_t*>(Jp2.data());
    TBox header;
    bool found = false;
    for (size_t p = 0; ReadBox(d, p, Jp2.size(), header); p = header.End) {
        if (header.Type == BoxType("jp2h")) {
            found = true;
            break;
        }
        if (header.End <= p)
            break;
    }
    if (!found || !header.PlainLength)
        return Jp2;
    TBox inner;
    for (size_t p = header.Start + header.Header; ReadBox(d, p, header.End, inner); p = inner.End) {
        if (inner.Type == BoxType("cdef"))
            return Jp2;
        if (inner.End <= p)
            break;
    }
    std::string cdef;
    // The length covers an 8-byte box header, a 2-byte channel count and 6 bytes per channel.
    // Example: 3 components give 28.
    PutBe32(cdef, static_cast<uint32_t>(8 + 2 + 6 * Components));
    cdef += "cdef";
    PutBe16(cdef, static_cast<uint32_t>(Components));
    for (int32_t k = 0; k < Components; ++k) {
        // Components is 3 or 4 (from SaveToStream), so the index stays inside kSaveChannelTypes.
        const int32_t type = kSaveChannelTypes[k];
        PutBe16(cdef, static_cast<uint32_t>(k));
        PutBe16(cdef, type == 7 ? 1 : 0);     // colour channel, or opacity
        PutBe16(cdef, type == 7 ? 0 : type);  // red, green, blue; opacity of the whole image
    }
    const size_t headerEnd = header.End;
    const uint32_t newLength = static_cast<uint32_t>(header.End - header.Start + cdef.size());
    // jp2h is a top-level box, so its length is the only one that has to grow. Both edits keep
    // header.Start valid: the insert is after it, and the replace swaps 4 bytes for 4.
    Jp2.insert(headerEnd, cdef);
    std::string lengthBytes;
    PutBe32(lengthBytes, newLength);
    Jp2.replace(header.Start, 4, lengthBytes);
    return Jp2;
}

// The channel type of a decoded component (the codec has already ordered the
// colour channels by the channel-definition box and flagged opacity).
int32_t ChannelTypeOf(const opj_image_t& Image, uint32_t Index)
{
    // Types used here: 1 to 3 red, green, blue; 4 grey, or Y in sYCC; 5 and 6 Cb and Cr; 7
    // opacity; 0 unknown. colourIndex counts only the non-opacity components before Index.
    if (Image.comps[Index].alpha != 0)
        return 7;
    uint32_t colourIndex = 0;
    for (uint32_t k = 0; k < Index; ++k)
        if (Image.comps[k].alpha == 0)
            ++colourIndex;
    switch (Image.color_space) {
        case OPJ_CLRSPC_SRGB: return colourIndex < 3 ? static_cast<int32_t>(colourIndex) + 1 : 0;
        case OPJ_CLRSPC_GRAY: return colourIndex == 0 ? 4 : 0;
        case OPJ_CLRSPC_SYCC: return colourIndex < 3 ? static_cast<int32_t>(colourIndex) + 4 : 0;
        default: return 0;
    }
}

uint8_t ClampToByte(double Value)
{
    // Rounds to the nearest integer before clamping to 0 to 255.
    const long v = std::lround(Value);
    return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
}

// Y in byte 2, Cb in byte 1, Cr in byte 0 become red, green, blue.
void YCbCrToRGBPixel(uint8_t* Pixel)
{
    const double y = Pixel[2];
    const double cb = Pixel[1] - 128.0;
    const double cr = Pixel[0] - 128.0;
    // Neutral chroma leaves grey as it is: Y 128 with Cb and Cr at 128 gives 128, 128, 128.
    Pixel[2] = ClampToByte(y + 1.402 * cr);
    Pixel[1] = ClampToByte(y - 0.34414 * cb - 0.71414 * cr);
    Pixel[0] = ClampToByte(y + 1.772 * cb);
}

[[noreturn]] void DecodeFailed()
{
    throw EJpeg2000Error(kDecodeFailed);
}

// Copies one component into its byte of every pixel it covers; a subsampled
// sample fills dx pixels of its row and its row fills the following dy - 1
// rows (of this component's byte only).
void CopyComponentToScanlines(graphics::TBitmap& Bitmap, const opj_image_comp_t& Comp, int32_t Slot, int32_t Step)
{
    const int64_t width = Bitmap.GetWidth();
    const int64_t height = Bitmap.GetHeight();
    // A zero subsampling factor is treated as 1.
    const int64_t dx = std::max<OPJ_UINT32>(Comp.dx, 1);
    const int64_t dy = std::max<OPJ_UINT32>(Comp.dy, 1);
    const uint32_t precision = Comp.prec;
    // Sample scaling in 64 bits: precisions up to 31 bits.
    const int64_t maxValue = (int64_t{1} << precision) - 1;
    // Signed samples are lifted by half the range. Example: 8-bit signed -128 becomes 0.
    const int64_t offset = Comp.sgnd ? (int64_t{1} << (precision - 1)) : 0;
    for (int64_t i = 0; i < static_cast<int64_t>(Comp.h); ++i) {
        const int64_t y = i * dy;
        if (y >= height)
            break;
        uint8_t* row = Bitmap.ScanLine(static_cast<int32_t>(y));
        const OPJ_INT32* samples = Comp.data + i * static_cast<int64_t>(Comp.w);
        for (int64_t j = 0; j < static_cast<int64_t>(Comp.w); ++j) {
            const int64_t x = j * dx;
            if (x >= width)
                break;
            const int64_t sample = static_cast<int64_t>(samples[j]) + offset;
            uint8_t value;
            // Eight-bit samples are used as they are, without scaling.
            if (precision == 8)
                value = static_cast<uint8_t>(sample & 0xFF);
            else
                value = static_cast<uint8_t>(std::clamp<int64_t>(sample * 255 / maxValue, 0, 255));
            for (int64_t r = 0; r < dx && x + r < width; ++r)
                row[(x + r) * Step + Slot] = value;
        }
        // Copies only this component's byte of the finished row into the rows it also covers.
        for (int64_t r = 1; r < dy && y + r < height; ++r) {
            uint8_t* target = Bitmap.ScanLine(static_cast<int32_t>(y + r));
            for (int64_t x = 0; x < width; ++x)
                target[x * Step + Slot] = row[x * Step + Slot];
        }
    }
}

void SetJpeg2000EncoderParameters(opj_cparameters_t& Parameters, int32_t Width, int32_t Height, int32_t Components,
                                  uint8_t Quality, bool Lossless)
{
    Parameters.cod_format = 1;  // JP2
    // Resolution levels and the rate of the single quality layer both come from the image size.
    // The rate uses the distortion-allocation mode set by cp_disto_alloc.
    Parameters.numresolution = Jpeg2000ResolutionLevels(Width, Height);
    Parameters.tcp_numlayers = 1;
    Parameters.cp_disto_alloc = 1;
    Parameters.tcp_rates[0] = static_cast<float>(Jpeg2000LayerRate(Width, Height, Components, Quality, Lossless));
}

}  // namespace

// ---------------------------------------------------------------------------

TJpeg2000Format DetectJpeg2000Format(rtl::TStream* Stream)
{
    // Reads 8 bytes and seeks back by what was read, so the stream keeps its position for
    // LoadFromStream.
    uint8_t head[8] = {};
    const int64_t got = Stream->Read(head, 8);
    if (got > 0)
        Stream->Seek(-got, rtl::soCurrent);
    if (got < 8)
        return TJpeg2000Format::Unknown;
    if (std::memcmp(head, kJp2Signature, 8) == 0)
        return TJpeg2000Format::JP2;
    if (std::memcmp(head, kCodestreamStart, 4) == 0)
        return TJpeg2000Format::J2K;
    return TJpeg2000Format::Unknown;
}

// Maps a channel type to its byte in a pixel, with bytes 2, 1, 0 holding red, green, blue (and 3
// opacity). An unknown type (0) takes the components in reverse. Example: component 0 of 3 goes to
// byte 2.
int32_t Jpeg2000ByteSlot(int32_t ChannelType, int32_t ComponentIndex, int32_t ComponentCount, int32_t ColorSpace)
{
    switch (ChannelType) {
        case 0: return ComponentCount - ComponentIndex - 1;
        case 1: return 2;
        case 2:
        case 5: return 1;
        case 3:
        case 6: return 0;
        case 4: return ColorSpace == OPJ_CLRSPC_SYCC ? 2 : 0;
        case 7: return 3;
        default: return 0;
    }
}

// Example: 20 by 10 gives side 10. With 6 and 5 levels, 10 shifted by 5 or 4 is 0, so the answer
// is 4 (10 >> 3 is 1).
int32_t Jpeg2000ResolutionLevels(int32_t Width, int32_t Height)
{
    // Each further level halves the image; the lowest level must keep at
    // least one sample in each direction, else the codec refuses the image.
    const int64_t side = std::max<int64_t>(std::min(Width, Height), 1);
    int32_t levels = kMaxResolutionLevels;
    while (levels > 1 && (side >> (levels - 1)) == 0)
        --levels;
    return levels;
}

// 0 is OpenJPEG's rate for lossless. Otherwise the rate is a compression ratio, and qualities
// above 100 count as 100. Example: 100 by 100 by 3 at quality 100 gives about 2.1, and at quality
// 50 about 19.4.
double Jpeg2000LayerRate(int32_t Width, int32_t Height, int32_t Components, uint8_t Quality, bool Lossless)
{
    if (Lossless)
        return 0;
    const double n = static_cast<double>(Width) * Height * Components;
    const double q = std::min<int32_t>(Quality, 100);
    return n / (n * 100 / ((115 - q) * (115 - q)) + 550 + 142.0 * (Components - 1));
}

TJpeg2000Bitmap::TJpeg2000Bitmap() = default;

void TJpeg2000Bitmap::LoadFromStream(rtl::TStream* Stream)
{
    const TJpeg2000Format format = DetectJpeg2000Format(Stream);
    if (format == TJpeg2000Format::Unknown)
        throw EJpeg2000Error(kUnknownType);

    // Detection left the stream where the picture starts.
    const int64_t start = Stream->GetPosition();
    const int64_t available = Stream->GetSize() - start;
    if (available <= 0 || available > kMaxJpeg2000FileBytes)
        DecodeFailed();
    std::string data(static_cast<size_t>(available), '\0');
    const int64_t got = Stream->Read(data.data(), available);
    // A short read shrinks the data to what was actually read.
    data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    // The stream stands right after the picture, whatever follows it.
    Stream->Seek(start + static_cast<int64_t>(PictureEnd(data, format)), rtl::soBeginning);

    if (!CodestreamSizesAcceptable(data, format))
        DecodeFailed();

    TCodec codec{opj_create_decompress(format == TJpeg2000Format::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)};
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!codec.P || !opj_setup_decoder(codec.P, &parameters))
        DecodeFailed();
    // A truncated code-stream is an error, not a picture with missing parts.
    opj_decoder_set_strict_mode(codec.P, OPJ_TRUE);

    TMemorySource source{reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0};
    // OPJ_TRUE makes this an input stream that reads through the source callbacks.
    TCodecStream stream{opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE)};
    if (!stream.P)
        DecodeFailed();
    opj_stream_set_user_data(stream.P, &source, nullptr);
    opj_stream_set_user_data_length(stream.P, data.size());
    opj_stream_set_read_function(stream.P, SourceRead);
    opj_stream_set_skip_function(stream.P, SourceSkip);
    opj_stream_set_seek_function(stream.P, SourceSeek);

    TCodecImage image;
    // Only the header is read here, so the sizes can be checked before decoding allocates
    // anything.
    if (!opj_read_header(stream.P, codec.P, &image.P) || !image.P)
        DecodeFailed();

    // The sizes the header announces are capped before anything is decoded:
    // a few bytes can claim a picture of gigabytes.
    const opj_image_t& header = *image.P;
    if (header.x1 <= header.x0 || header.y1 <= header.y0 || header.numcomps == 0)
        DecodeFailed();
    const int64_t width = static_cast<int64_t>(header.x1) - header.x0;
    const int64_t height = static_cast<int64_t>(header.y1) - header.y0;
    if (width > graphics::kMaxBitmapDimension || height > graphics::kMaxBitmapDimension)
        DecodeFailed();
    int64_t samples = 0;
    for (uint32_t k = 0; k < header.numcomps; ++k) {
        const opj_image_comp_t& comp = header.comps[k];
        // Precision 0 would make the scaling divide by zero, and precisions above 31 would
        // overflow its 64-bit shift.
        if (comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31)
            DecodeFailed();
        samples += ((width + comp.dx - 1) / comp.dx) * ((height + comp.dy - 1) / comp.dy);
        if (samples > kMaxJpeg2000DecodedSamples)
            DecodeFailed();
    }

    if (!opj_decode(codec.P, stream.P, image.P) || !opj_end_decompress(codec.P, stream.P))
        DecodeFailed();

    const opj_image_t& decoded = *image.P;
    const uint32_t count = decoded.numcomps;
    if (count == 0)
        DecodeFailed();
    // The components are checked again after decoding, since CopyComponentToScanlines reads their
    // data and precision.
    for (uint32_t k = 0; k < count; ++k)
        if (!decoded.comps[k].data || decoded.comps[k].prec == 0 || decoded.comps[k].prec > 31)
            DecodeFailed();

    // Pictures of 3 or 4 components become 24- or 32-bit. Any other count becomes 8-bit grey from
    // the first component only.
    graphics::TPixelFormat pixelFormat = graphics::TPixelFormat::pf8bit;
    int32_t used = 1;
    if (count == 3) {
        pixelFormat = graphics::TPixelFormat::pf24bit;
        used = 3;
    } else if (count == 4) {
        pixelFormat = graphics::TPixelFormat::pf32bit;
        used = 4;
    }

    // Built aside, so that a failure leaves this bitmap as it was.
    graphics::TBitmap result;
    result.SetPixelFormat(pixelFormat);
    if (pixelFormat == graphics::TPixelFormat::pf8bit)
        result.SetGreyPalette();
    result.SetSize(static_cast<int32_t>(decoded.x1 - decoded.x0), static_cast<int32_t>(decoded.y1 - decoded.y0));
    for (int32_t k = 0; k < used; ++k) {
        const int32_t type = ChannelTypeOf(decoded, static_cast<uint32_t>(k));
        int32_t slot = Jpeg2000ByteSlot(type, k, used, decoded.color_space);
        // A channel whose slot lies outside the pixel (an opacity channel of a
        // three-component picture, say) would write into the next pixel.
        if (slot < 0 || slot >= used)
            slot = used - k - 1;
        CopyComponentToScanlines(result, decoded.comps[k], slot, used);
    }
    // Conversion runs only after every component has reached its byte, since each pixel needs Y,
    // Cb and Cr together.
    if (decoded.color_space == OPJ_CLRSPC_SYCC && (used == 3 || used == 4)) {
        for (int32_t y = 0; y < result.GetHeight(); ++y) {
            uint8_t* row = result.ScanLine(y);
            for (int32_t x = 0; x < result.GetWidth(); ++x)
                YCbCrToRGBPixel(row + static_cast<size_t>(x) * static_cast<size_t>(used));
        }
    }
    // Only a fully built picture reaches this bitmap.
    Assign(&result);
}

void TJpeg2000Bitmap::SaveToStream(rtl::TStream* Stream)
{
    const graphics::TBitmap* source = this;
    std::unique_ptr<graphics::TBitmap> copy;
    const graphics::TPixelFormat format = GetPixelFormat();
    // Any other pixel format is saved from a 24-bit copy, so the encoder only ever sees 3 or 4
    // bytes per pixel.
    if (format != graphics::TPixelFormat::pf24bit && format != graphics::TPixelFormat::pf32bit) {
        copy = std::make_unique<graphics::TBitmap>();
        copy->Assign(const_cast<TJpeg2000Bitmap*>(this));
        copy->SetPixelFormat(graphics::TPixelFormat::pf24bit);
        source = copy.get();
    }
    const int32_t width = source->GetWidth();
    const int32_t height = source->GetHeight();
    const int32_t components = source->GetPixelFormat() == graphics::TPixelFormat::pf32bit ? 4 : 3;
    if (width <= 0 || height <= 0)
        throw EJpeg2000Error(kCreateFailed);

    opj_image_cmptparm_t parameters[4];
    std::memset(parameters, 0, sizeof parameters);
    for (int32_t k = 0; k < components; ++k) {
        parameters[k].dx = 1;
        parameters[k].dy = 1;
        parameters[k].w = static_cast<OPJ_UINT32>(width);
        parameters[k].h = static_cast<OPJ_UINT32>(height);
        parameters[k].prec = 8;
        parameters[k].sgnd = 0;
    }
    TCodecImage image{opj_image_create(static_cast<OPJ_UINT32>(components), parameters, OPJ_CLRSPC_SRGB)};
    if (!image.P)
        throw EJpeg2000Error(kCreateFailed);
    image.P->x0 = 0;
    image.P->y0 = 0;
    image.P->x1 = static_cast<OPJ_UINT32>(width);
    image.P->y1 = static_cast<OPJ_UINT32>(height);
    // Only the fourth component is flagged as opacity, the one AddChannelDefinitionBox describes
    // with type 7.
    for (int32_t k = 0; k < components; ++k)
        image.P->comps[k].alpha = kSaveChannelTypes[k] == 7 ? 1 : 0;

    TCodec codec{opj_create_compress(OPJ_CODEC_JP2)};
    opj_cparameters_t encoder;
    opj_set_default_encoder_parameters(&encoder);
    SetJpeg2000EncoderParameters(encoder, width, height, components, FQuality, FLossless);
    if (!codec.P || !opj_setup_encoder(codec.P, &encoder, image.P))
        throw EJpeg2000Error(kEncodeFailed);

    TMemorySink sink;
    {
        // The stream lives in this scope so it is destroyed before sink.Data is moved out.
        TCodecStream stream{opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE)};
        if (!stream.P)
            throw EJpeg2000Error(kEncodeFailed);
        opj_stream_set_user_data(stream.P, &sink, nullptr);
        opj_stream_set_write_function(stream.P, SinkWrite);
        opj_stream_set_skip_function(stream.P, SinkSkip);
        opj_stream_set_seek_function(stream.P, SinkSeek);

        const int32_t step = components;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = source->ScanLine(y);
            for (int32_t k = 0; k < components; ++k) {
                OPJ_INT32* target = image.P->comps[k].data + static_cast<size_t>(y) * static_cast<size_t>(width);
                for (int32_t x = 0; x < width; ++x)
                    target[x] = row[static_cast<size_t>(x) * step + kSaveByteSlots[k]];
            }
        }
        if (!opj_start_compress(codec.P, image.P, stream.P) || !opj_encode(codec.P, stream.P) ||
            !opj_end_compress(codec.P, stream.P))
            throw EJpeg2000Error(kEncodeFailed);
    }
    const std::string bytes = AddChannelDefinitionBox(std::move(sink.Data), components);
    Stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------

void InitJpeg2000BitmapUnit()
{
    // Each extension gets a factory that makes a new TJpeg2000Bitmap, all under one class name so
    // they can be unregistered together.
    for (const char* extension : {"jp2", "j2k", "jpc"})
        graphics::RegisterFileFormat(extension, kDescription, kClassName,
                                     [] { return std::make_unique<TJpeg2000Bitmap>(); });
}

void FinalizeJpeg2000BitmapUnit()
{
    // Removes by class name every extension that InitJpeg2000BitmapUnit registered.
    graphics::UnregisterGraphicClass(kClassName);
}

}  // namespace pdflib
