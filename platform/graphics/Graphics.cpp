/*
 * Keeps a mutex-guarded table of system colours, converts font heights between pixels and points,
 * and stores bitmaps as packed rows in 1-, 4-, 8-, 24- or 32-bit formats with a palette for the
 * indexed ones. Pixel access goes through RawPixel and SetRawPixel, and colour-level calls map to
 * palette indexes or strip the alpha byte as the format needs. BMP files are parsed into a
 * temporary bitmap that is only assigned to this one once every row has been read, so a failed
 * load leaves the bitmap unchanged. A registry maps lower-case file extensions to graphic
 * factories, and TPicture uses it to choose the graphic class from a file name's extension.
 */
#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/graphics/JpegImage.h"

namespace graphics {

// ---------------------------------------------------------------------------
// Colours

namespace {

// The usual light desktop scheme, as RGB hex values 0xRRGGBB.
constexpr uint32_t kDefaultSystemColors[kSystemColorCount] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

// Guards the table returned by SystemColors, which takes no lock itself; every reader and writer
// holds this mutex.
std::mutex gSystemColorsMutex;
// Built on the first call from kDefaultSystemColors by splitting each 0xRRGGBB value into bytes
// for RGBColor, so 0x0078D7 gives red 0x00, green 0x78 and blue 0xD7. The reference is mutable and
// shared by all callers.
std::array<TColor, kSystemColorCount>& SystemColors() {
  static std::array<TColor, kSystemColorCount> colors = [] {
    std::array<TColor, kSystemColorCount> c{};
    for (int i = 0; i < kSystemColorCount; ++i) {
      const uint32_t v = kDefaultSystemColors[i];
      c[static_cast<size_t>(i)] = RGBColor(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                           static_cast<uint8_t>(v));
    }
    return c;
  }();
  return colors;
}

}  // namespace

// An index outside the table gives clBlack instead of throwing.
TColor SystemColor(int index) {
  if (index < 0 || index >= kSystemColorCount) return clBlack;
  std::lock_guard<std::mutex> lock(gSystemColorsMutex);
  return SystemColors()[static_cast<size_t>(index)];
}

void SetSystemColor(int index, TColor rgb) {
  if (index < 0 || index >= kSystemColorCount) return;
  std::lock_guard<std::mutex> lock(gSystemColorsMutex);
  // Only the low 24 bits are stored, so any flag byte in the top byte of rgb is dropped and the
  // table holds plain RGB values.
  SystemColors()[static_cast<size_t>(index)] = rgb & 0xFFFFFF;
}

TColor ColorToRGB(TColor color) {
  // For a system colour the low 24 bits index the table, so an index beyond it resolves to
  // clBlack; any other value is returned unchanged.
  if (IsSystemColor(color)) return SystemColor(static_cast<int>(color & 0x00FFFFFF));
  return color;
}

// ---------------------------------------------------------------------------
// Font description

namespace {

// a * b / c rounded half away from zero, without intermediate overflow.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // A zero divisor, and a result outside the int32 range, both give -1.
  if (c == 0) return -1;
  const double v = static_cast<double>(a) * b / c;
  // std::round rounds halves away from zero, so MulDiv(-16, 72, 96) is -12 and MulDiv(3, 1, 2) is
  // 2.
  const double r = std::round(v);
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<int32_t>(r);
}

}  // namespace

TFont::TFont() = default;

// Copies all seven fields, including the pixels per inch, so the copy converts sizes the same way;
// any other source type is handed to the base Assign.
void TFont::Assign(rtl::TPersistent* source) {
  if (auto* other = dynamic_cast<TFont*>(source)) {
    FName = other->FName;
    FHeight = other->FHeight;
    FStyle = other->FStyle;
    FCharset = other->FCharset;
    FColor = other->FColor;
    FPitch = other->FPitch;
    FPixelsPerInch = other->FPixelsPerInch;
    return;
  }
  rtl::TPersistent::Assign(source);
}

// The pixels per inch count as well, so two fonts of the same height at different resolutions are
// unequal.
bool TFont::operator==(const TFont& o) const {
  return FName == o.FName && FHeight == o.FHeight && FStyle == o.FStyle && FCharset == o.FCharset &&
         FColor == o.FColor && FPitch == o.FPitch && FPixelsPerInch == o.FPixelsPerInch;
}

void TFont::SetName(const std::string& name) { FName = name; }

// A height of -16 at 96 ppi gives -MulDiv(-16, 72, 96) = 12 points; a positive height gives a
// negative size.
int32_t TFont::GetSize() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }

// At 96 ppi, 12 points gives -16 pixels. Rounding makes the round trip lossy: 11 points gives
// -MulDiv(11, 96, 72) = -15 pixels, and -15 reads back as 11.
void TFont::SetSize(int32_t points) { FHeight = -MulDiv(points, FPixelsPerInch, 72); }

// Rejecting values below 1 keeps the MulDiv divisor in GetSize non-zero.
void TFont::SetPixelsPerInch(int32_t ppi) {
  if (ppi >= 1) FPixelsPerInch = ppi;
}

// ---------------------------------------------------------------------------
// Graphic

void TGraphic::LoadFromFile(const std::string& fileName) {
  // The stream exists only for this call; the subclass's LoadFromStream does all the parsing.
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  rtl::TFileStream stream(fileName, rtl::fmCreate);
  SaveToStream(&stream);
}

// ---------------------------------------------------------------------------
// Bitmap

int BitsPerPixel(TPixelFormat format) {
  // Maps each format to its bits per pixel; any value not listed falls back to 24.
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
  }
  return 24;
}

namespace {

// Formats of 8 bits or fewer store palette indexes instead of colours.
bool IsIndexed(TPixelFormat f) { return BitsPerPixel(f) <= 8; }

int32_t StrideFor(int32_t width, TPixelFormat format) {
  // Rows are padded to a multiple of 4 bytes, computed in 64 bits. Width 3 at 24 bits gives (72 +
  // 31) / 32 * 4 = 12 bytes; width 33 at 1 bit gives 8 bytes.
  return static_cast<int32_t>(((static_cast<int64_t>(width) * BitsPerPixel(format) + 31) / 32) * 4);
}

}  // namespace

// 1-bit gets black and white, 4-bit the 16 standard colours and 8-bit a grey ramp with entry i at
// level i; 24- and 32-bit get an empty palette.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format) {
  std::vector<TPaletteEntry> p;
  switch (format) {
    case TPixelFormat::pf1bit:
      p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
      break;
    case TPixelFormat::pf4bit:
      // The 16 standard colours in their usual palette order.
      p = {{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
           {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
           {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
           {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
      break;
    case TPixelFormat::pf8bit:
      p.resize(256);
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        p[static_cast<size_t>(i)] = {v, v, v, 0};
      }
      break;
    default: break;
  }
  return p;
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int32_t width, int32_t height, TPixelFormat format) {
  // The format is set first so that Allocate in SetSize uses its bits per pixel.
  SetPixelFormat(format);
  SetSize(width, height);
}

void TBitmap::Allocate(int32_t width, int32_t height, TPixelFormat format, std::vector<uint8_t>& pixels,
                       int32_t& stride) const {
  // Only validates and fills the out-parameters, never members, so a throw leaves the bitmap
  // unchanged.
  if (width < 0 || height < 0 || width > kMaxBitmapDimension || height > kMaxBitmapDimension)
    throw EInvalidGraphicOperation(rtl::Format("Bitmap size %d x %d is not supported", width, height));
  stride = StrideFor(width, format);
  const int64_t bytes = static_cast<int64_t>(stride) * height;
  // The byte limit is checked in 64 bits before any memory is requested.
  if (bytes > kMaxBitmapBytes)
    throw EInvalidGraphicOperation(rtl::Format("Bitmap size %d x %d is not supported", width, height));
  pixels.assign(static_cast<size_t>(bytes), 0);
}

// Keeps the overlapping top-left area of the old pixels and zero-fills the rest; members change
// only after Allocate has succeeded.
void TBitmap::SetSize(int32_t width, int32_t height) {
  if (width == FWidth && height == FHeight) return;
  std::vector<uint8_t> pixels;
  int32_t stride = 0;
  Allocate(width, height, FFormat, pixels, stride);
  const int32_t rows = std::min(height, FHeight);
  // The bytes that hold the common width, rounded up: a 1-bit width of 10 needs (10 + 7) / 8 = 2
  // bytes.
  const int32_t copyBytes =
      static_cast<int32_t>((static_cast<int64_t>(std::min(width, FWidth)) * BitsPerPixel(FFormat) + 7) / 8);
  // The copyBytes test skips memcpy when either width is 0, when the old buffer may hold no row.
  for (int32_t y = 0; y < rows; ++y)
    if (copyBytes > 0)
      std::memcpy(pixels.data() + static_cast<size_t>(y) * stride, FPixels.data() + static_cast<size_t>(y) * FStride,
                  static_cast<size_t>(copyBytes));
  // A partly copied byte of a narrower 1- or 4-bit row keeps pixels beyond the
  // new width; they are cleared so the padding stays 0.
  if (width < FWidth && BitsPerPixel(FFormat) < 8) {
    const int bits = BitsPerPixel(FFormat);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = width; x < static_cast<int32_t>(static_cast<int64_t>(copyBytes) * 8 / bits); ++x) {
        const int64_t bit = static_cast<int64_t>(x) * bits;
        uint8_t& b = pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(bit / 8)];
        // Pixels are packed from the most significant bits down; 4-bit x = 3 lies at bit 12, so
        // shift is 8 - 4 - 4 = 0, the low nibble.
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        b = static_cast<uint8_t>(b & ~(((1 << bits) - 1) << shift));
      }
  }
  FPixels = std::move(pixels);
  FStride = stride;
  FWidth = width;
  FHeight = height;
}

// Does no bounds check, so callers check x and y first. Indexed formats return the palette index;
// 24- and 32-bit rows store blue, green, red, and 32-bit adds its fourth byte in the top 8 bits.
uint32_t TBitmap::RawPixel(int32_t x, int32_t y) const {
  const uint8_t* row = FPixels.data() + static_cast<size_t>(y) * FStride;
  switch (FFormat) {
    // Pixel 0 of each byte is bit 7.
    case TPixelFormat::pf1bit: return (row[x / 8] >> (7 - x % 8)) & 1u;
    // Even x is the high nibble and odd x the low one.
    case TPixelFormat::pf4bit: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xFu;
    case TPixelFormat::pf8bit: return row[x];
    case TPixelFormat::pf24bit: {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      return RGBColor(p[2], p[1], p[0]);
    }
    case TPixelFormat::pf32bit: {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      return static_cast<uint32_t>(RGBColor(p[2], p[1], p[0])) | (static_cast<uint32_t>(p[3]) << 24);
    }
  }
  return 0;
}

// The inverse of RawPixel, also without bounds checks; sub-byte formats mask v and leave the
// neighbouring pixels in the byte intact.
void TBitmap::SetRawPixel(int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = FPixels.data() + static_cast<size_t>(y) * FStride;
  switch (FFormat) {
    case TPixelFormat::pf1bit: {
      const int shift = 7 - x % 8;
      row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(1 << shift)) | ((v & 1u) << shift));
      break;
    }
    case TPixelFormat::pf4bit: {
      const int shift = x % 2 ? 0 : 4;
      row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0xF << shift)) | ((v & 0xFu) << shift));
      break;
    }
    case TPixelFormat::pf8bit: row[x] = static_cast<uint8_t>(v); break;
    case TPixelFormat::pf24bit: {
      uint8_t* p = row + static_cast<size_t>(x) * 3;
      p[0] = GetBValue(static_cast<TColor>(v));
      p[1] = GetGValue(static_cast<TColor>(v));
      p[2] = GetRValue(static_cast<TColor>(v));
      break;
    }
    case TPixelFormat::pf32bit: {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      p[0] = GetBValue(static_cast<TColor>(v));
      p[1] = GetGValue(static_cast<TColor>(v));
      p[2] = GetRValue(static_cast<TColor>(v));
      p[3] = static_cast<uint8_t>(v >> 24);
      break;
    }
  }
}

// Picks the entry with the least squared RGB distance. Ties keep the lower index because the test
// is strict, an exact match ends the search, and an empty palette gives 0.
uint8_t TBitmap::NearestIndex(TColor rgb) const {
  uint8_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < FPalette.size(); ++i) {
    const auto& e = FPalette[i];
    const int64_t dr = int64_t{e.red} - GetRValue(rgb), dg = int64_t{e.green} - GetGValue(rgb),
                  db = int64_t{e.blue} - GetBValue(rgb);
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint8_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  // Returns early for the same format unless it is indexed and has no palette yet, in which case
  // the default palette is built and the pixels are mapped into it.
  if (format == FFormat && (IsIndexed(format) ? !FPalette.empty() : true)) return;
  TBitmap converted;
  converted.FFormat = format;
  // Conversion always targets the default palette, so converting to an indexed format maps each
  // colour to the nearest entry of that palette and drops any custom one.
  converted.FPalette = DefaultPalette(format);
  converted.SetSize(FWidth, FHeight);
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x) {
      const uint32_t raw = RawPixel(x, y);
      if (IsIndexed(format)) {
        converted.SetRawPixel(x, y, converted.NearestIndex(GetPixelColor(x, y)));
      } else if (format == TPixelFormat::pf32bit && FFormat == TPixelFormat::pf32bit) {
        converted.SetRawPixel(x, y, raw);
      } else {
        converted.SetRawPixel(x, y, static_cast<uint32_t>(GetPixelColor(x, y)));
      }
    }
  // Width and height stay as they are; only the format, stride, pixels and palette are taken from
  // the converted copy.
  FFormat = format;
  FStride = converted.FStride;
  FPixels = std::move(converted.FPixels);
  FPalette = std::move(converted.FPalette);
}

// The returned row is FStride bytes long, padding included.
uint8_t* TBitmap::ScanLine(int32_t y) {
  if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
  return FPixels.data() + static_cast<size_t>(y) * FStride;
}

const uint8_t* TBitmap::ScanLine(int32_t y) const {
  if (y < 0 || y >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
  return FPixels.data() + static_cast<size_t>(y) * FStride;
}

// Overwrites entries from the start and copies no more than the palette holds: extra entries are
// dropped, and entries not given keep their values. Formats of 24 and 32 bits have an empty
// default palette, so nothing is copied.
void TBitmap::SetPalette(const std::vector<TPaletteEntry>& entries) {
  if (FPalette.empty()) FPalette = DefaultPalette(FFormat);
  const size_t n = std::min(entries.size(), FPalette.size());
  std::copy(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n), FPalette.begin());
}

// Only 8-bit bitmaps are affected.
void TBitmap::SetGreyPalette() {
  if (FFormat == TPixelFormat::pf8bit) FPalette = DefaultPalette(TPixelFormat::pf8bit);
}

TColor TBitmap::GetPixelColor(int32_t x, int32_t y) const {
  // Coordinates outside the bitmap give -1.
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return -1;
  const uint32_t raw = RawPixel(x, y);
  if (IsIndexed(FFormat)) {
    // An index beyond the palette reads as black.
    if (raw >= FPalette.size()) return clBlack;
    const auto& e = FPalette[raw];
    return RGBColor(e.red, e.green, e.blue);
  }
  return static_cast<TColor>(raw & 0xFFFFFF);
}

void TBitmap::SetPixelColor(int32_t x, int32_t y, TColor color) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  // System colours are resolved before the colour is stored.
  const TColor rgb = ColorToRGB(color) & 0xFFFFFF;
  if (IsIndexed(FFormat)) {
    if (FPalette.empty()) FPalette = DefaultPalette(FFormat);
    SetRawPixel(x, y, NearestIndex(rgb));
  } else if (FFormat == TPixelFormat::pf32bit) {
    // Keeps the pixel's existing alpha byte and replaces only the colour.
    SetRawPixel(x, y, static_cast<uint32_t>(rgb) | (RawPixel(x, y) & 0xFF000000u));
  } else {
    SetRawPixel(x, y, static_cast<uint32_t>(rgb));
  }
}

void TBitmap::Assign(rtl::TPersistent* source) {
  if (auto* other = dynamic_cast<TBitmap*>(source)) {
    // Self-assignment returns early; otherwise the pixel and palette vectors are copied, so the
    // two bitmaps share no storage afterwards.
    if (other == this) return;
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    FFormat = other->FFormat;
    FStride = other->FStride;
    FPixels = other->FPixels;
    FPalette = other->FPalette;
    return;
  }
  rtl::TPersistent::Assign(source);
}

// BMP files: a 14-byte file header, an information header of at least 40
// bytes, the palette, then rows from the bottom up (top down for a negative
// height), each padded to 4 bytes.
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

}  // namespace

void TBitmap::LoadFromStream(rtl::TStream* stream) {
  uint8_t fileHeader[14];
  // Reads the 14-byte file header, which must begin with "BM".
  if (stream->Read(fileHeader, 14) != 14 || fileHeader[0] != 'B' || fileHeader[1] != 'M') InvalidBitmap();
  uint8_t sizeBytes[4];
  if (stream->Read(sizeBytes, 4) != 4) InvalidBitmap();
  const uint32_t infoSize = Le32(sizeBytes);
  // Bounding the information header to 40..1024 bytes bounds the allocation that follows.
  if (infoSize < 40 || infoSize > 1024) InvalidBitmap();
  std::vector<uint8_t> info(infoSize);
  std::memcpy(info.data(), sizeBytes, 4);
  if (stream->Read(info.data() + 4, infoSize - 4) != static_cast<int64_t>(infoSize - 4)) InvalidBitmap();
  const int32_t width = static_cast<int32_t>(Le32(&info[4]));
  // A negative height marks top-down rows. INT32_MIN is rejected because negating it would
  // overflow.
  const int32_t rawHeight = static_cast<int32_t>(Le32(&info[8]));
  const uint16_t bits = Le16(&info[14]);
  const uint32_t compression = Le32(&info[16]);
  uint32_t colorsUsed = Le32(&info[32]);
  // Only uncompressed data (compression 0) is accepted.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || compression != 0) InvalidBitmap();
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  TPixelFormat format;
  switch (bits) {
    case 1: format = TPixelFormat::pf1bit; break;
    case 4: format = TPixelFormat::pf4bit; break;
    case 8: format = TPixelFormat::pf8bit; break;
    case 24: format = TPixelFormat::pf24bit; break;
    case 32: format = TPixelFormat::pf32bit; break;
    // InvalidBitmap never returns, so format is always set after the switch.
    default: InvalidBitmap();
  }
  std::vector<TPaletteEntry> palette;
  if (bits <= 8) {
    const uint32_t maxColors = 1u << bits;
    // A colour count of 0 means the full palette: 256 entries, or 1024 bytes, for 8 bits.
    if (colorsUsed == 0) colorsUsed = maxColors;
    if (colorsUsed > maxColors) InvalidBitmap();
    std::vector<uint8_t> quads(colorsUsed * 4);
    if (stream->Read(quads.data(), static_cast<int64_t>(quads.size())) != static_cast<int64_t>(quads.size()))
      InvalidBitmap();
    // Each palette quad is stored as blue, green, red and a reserved byte.
    for (uint32_t i = 0; i < colorsUsed; ++i) palette.push_back({quads[i * 4 + 2], quads[i * 4 + 1], quads[i * 4], 0});
  }
  // The pixel data starts where the file header says; it may lie further on.
  const int64_t fileStart = stream->GetPosition() - 14 - infoSize - static_cast<int64_t>(palette.size()) * 4;
  const int64_t dataAt = fileStart + Le32(&fileHeader[10]);
  // A data offset that points back into the headers is rejected.
  if (dataAt < stream->GetPosition()) InvalidBitmap();

  // Every row must be present before the pixels are allocated.
  if (width > kMaxBitmapDimension || height > kMaxBitmapDimension) InvalidBitmap();
  // Width 3 at 24 bits and height 2 need 12 * 2 = 24 bytes, checked against what the stream holds
  // before anything is allocated.
  const int64_t needed = static_cast<int64_t>(StrideFor(width, format)) * height;
  if (stream->GetSize() - dataAt < needed) InvalidBitmap();

  // Decoding goes into a temporary, so any failure leaves this bitmap as it was.
  TBitmap loaded;
  loaded.FFormat = format;
  loaded.FPalette = DefaultPalette(format);
  try {
    loaded.SetSize(width, height);
  } catch (const EInvalidGraphicOperation&) {
    InvalidBitmap();
  }
  // The file's palette is laid over the default one, so an 8-bit file with 16 colours keeps the
  // grey entries 16..255.
  if (!palette.empty()) loaded.SetPalette(palette);
  stream->Seek(dataAt, rtl::soBeginning);
  for (int32_t row = 0; row < height; ++row) {
    // Bottom-up files store the last row first.
    const int32_t y = topDown ? row : height - 1 - row;
    // Each read takes the whole padded stride.
    if (stream->Read(loaded.ScanLine(y), loaded.FStride) != loaded.FStride) InvalidBitmap();
  }
  Assign(&loaded);
}

// Always writes a 40-byte header, bottom-up rows and a positive height. An 8-bit bitmap with 256
// palette entries gets a data offset of 14 + 40 + 1024 = 1078.
void TBitmap::SaveToStream(rtl::TStream* stream) {
  const uint32_t paletteBytes = static_cast<uint32_t>(FPalette.size() * 4);
  const uint32_t dataOffset = 14 + 40 + paletteBytes;
  const uint32_t dataBytes = static_cast<uint32_t>(static_cast<int64_t>(FStride) * FHeight);
  std::string out;
  out.reserve(dataOffset);
  out += "BM";
  PutLe32(out, dataOffset + dataBytes);
  PutLe32(out, 0);
  PutLe32(out, dataOffset);
  PutLe32(out, 40);
  PutLe32(out, static_cast<uint32_t>(FWidth));
  PutLe32(out, static_cast<uint32_t>(FHeight));
  PutLe16(out, 1);
  PutLe16(out, static_cast<uint16_t>(BitsPerPixel(FFormat)));
  PutLe32(out, 0);  // uncompressed
  PutLe32(out, dataBytes);
  PutLe32(out, 3780);  // 96 pixels per inch, in pixels per metre
  PutLe32(out, 3780);
  // The number of palette entries; 0 for 24- and 32-bit bitmaps, which have none.
  PutLe32(out, static_cast<uint32_t>(FPalette.size()));
  PutLe32(out, 0);
  for (const auto& e : FPalette) {
    out.push_back(static_cast<char>(e.blue));
    out.push_back(static_cast<char>(e.green));
    out.push_back(static_cast<char>(e.red));
    out.push_back(0);
  }
  stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  // Rows go out bottom-up to match the positive height written above.
  for (int32_t y = FHeight - 1; y >= 0; --y) stream->WriteBuffer(ScanLine(y), FStride);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// Drops one leading dot and lower-cases the rest, so ".JPG" becomes "jpg".
std::string NormalExtension(const std::string& ext) {
  std::string e = ext;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

struct Registry {
  std::mutex mutex;
  std::vector<TFileFormat> formats;
};

Registry& TheRegistry() {
  // Allocated once and never deleted, so it stays valid for calls made during static destruction.
  static Registry* registry = [] {
    auto* r = new Registry;
    r->formats.push_back({"bmp", "Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }});
    r->formats.push_back({"jpg", "JPEG Image File", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }});
    r->formats.push_back({"jpeg", "JPEG Image File", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }});
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description, const std::string& className,
                        TGraphicFactory create) {
  const std::string ext = NormalExtension(extension);
  // An empty extension or an empty factory is ignored. Duplicates are appended, and
  // FindFileFormat's reverse search makes the latest one win.
  if (ext.empty() || !create) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.formats.push_back({ext, description, className, std::move(create)});
}

void UnregisterGraphicClass(const std::string& className) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Removes every entry with this class name, built-in ones included.
  std::erase_if(r.formats, [&](const TFileFormat& f) { return f.className == className; });
}

std::vector<TFileFormat> RegisteredFileFormats() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Returns a copy, so callers can iterate over it without holding the lock.
  return r.formats;
}

std::optional<TFileFormat> FindFileFormat(const std::string& extension) {
  const std::string ext = NormalExtension(extension);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Searches from the end, so a later registration overrides an earlier one for the same
  // extension.
  for (auto it = r.formats.rbegin(); it != r.formats.rend(); ++it)
    if (it->extension == ext) return *it;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Picture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

namespace {
// Returns the text after the last dot, or nothing when that dot lies before the last '/':
// "a/b.c/file" gives "", "x.tar.gz" gives "gz".
std::string ExtensionOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}
}  // namespace

// FGraphic is replaced only after the new graphic has loaded, so an exception keeps the previous
// picture.
void TPicture::LoadFromFile(const std::string& fileName) {
  const std::string ext = ExtensionOf(fileName);
  auto format = FindFileFormat(ext);
  if (!format) throw EInvalidGraphic(rtl::Format("Unknown picture file extension (.%s)", ext.c_str()));
  std::unique_ptr<TGraphic> graphic = format->create();
  if (!graphic) throw EInvalidGraphic(rtl::Format("Unknown picture file extension (.%s)", ext.c_str()));
  graphic->LoadFromFile(fileName);
  FGraphic = std::move(graphic);
}

void TPicture::SaveToFile(const std::string& fileName) {
  // With no graphic, nothing is written and no file is created.
  if (FGraphic) FGraphic->SaveToFile(fileName);
}

}  // namespace graphics
