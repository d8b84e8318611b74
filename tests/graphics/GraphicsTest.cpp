// Graphics values: colours, font descriptions, bitmaps with their formats and
// palettes, BMP streams, JPEG pictures and the picture registry.
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/TestSupport.h"

namespace {

using graphics::TBitmap;
using graphics::TColor;
using graphics::TPixelFormat;

TEST(GraphicsColor, ComponentsAndSystemColours) {
  const TColor c = graphics::RGBColor(0x12, 0x34, 0x56);
  // TColor keeps red in the low byte: 0x12, 0x34, 0x56 packs to 0x563412.
  EXPECT_EQ(c, 0x563412);
  EXPECT_EQ(graphics::GetRValue(c), 0x12);
  EXPECT_EQ(graphics::GetGValue(c), 0x34);
  EXPECT_EQ(graphics::GetBValue(c), 0x56);

  EXPECT_TRUE(graphics::IsSystemColor(graphics::clWindow));
  EXPECT_FALSE(graphics::IsSystemColor(graphics::clWhite));
  // System colours convert through a table: window to white, window text to black, and plain RGB
  // colours pass through.
  EXPECT_EQ(graphics::ColorToRGB(graphics::clWindow), graphics::clWhite);
  EXPECT_EQ(graphics::ColorToRGB(graphics::clWindowText), graphics::clBlack);
  EXPECT_EQ(graphics::ColorToRGB(graphics::clRed), graphics::clRed);
  EXPECT_EQ(graphics::ColorToRGB(graphics::clNone), graphics::clNone);  // not a system colour
  // A system colour whose index is outside the table converts to black.
  EXPECT_EQ(graphics::ColorToRGB(graphics::clSystemColor | 200), graphics::clBlack);

  // Index 15 is the entry clBtnFace converts through, as the next check shows. The table is
  // shared, so the old value is saved and put back.
  const TColor before = graphics::SystemColor(15);
  graphics::SetSystemColor(15, graphics::RGBColor(1, 2, 3));
  EXPECT_EQ(graphics::ColorToRGB(graphics::clBtnFace), graphics::RGBColor(1, 2, 3));
  graphics::SetSystemColor(15, before);
  // Indexes -1 and 99 lie outside the table; setting them is ignored, and reading 99 gives black.
  graphics::SetSystemColor(-1, graphics::clRed);  // ignored
  graphics::SetSystemColor(99, graphics::clRed);
  EXPECT_EQ(graphics::SystemColor(99), graphics::clBlack);
}

TEST(GraphicsFont, SizeAndHeightAreOneValue) {
  graphics::TFont font;
  // A default font is Tahoma at 8 points, default charset, window-text colour and no style bits.
  EXPECT_EQ(font.GetName(), "Tahoma");
  EXPECT_EQ(font.GetSize(), 8);
  EXPECT_EQ(font.GetCharset(), graphics::DEFAULT_CHARSET);
  EXPECT_EQ(font.GetColor(), graphics::clWindowText);
  EXPECT_EQ(font.GetStyle(), 0);

  // The height is minus size * ppi / 72, rounded: 8 * 96 / 72 = 10.67 gives -11, 10 * 96 / 72 =
  // 13.33 gives -13, and 9 * 144 / 72 gives -18.
  struct Case {
    int32_t ppi, size, height;
  } cases[] = {{96, 12, -16}, {96, 8, -11}, {96, 10, -13}, {120, 12, -20}, {144, 9, -18}, {72, 30, -30}};
  for (const auto& c : cases) {
    font.SetPixelsPerInch(c.ppi);
    font.SetSize(c.size);
    EXPECT_EQ(font.GetHeight(), c.height) << c.ppi << " " << c.size;
    // Reading the size back from the stored height at the same resolution returns the size set.
    EXPECT_EQ(font.GetSize(), c.size) << c.ppi;
  }
  font.SetPixelsPerInch(0);  // ignored
  // After the ignored call the resolution is still 72, the last case's value.
  EXPECT_EQ(font.GetPixelsPerInch(), 72);

  font.SetName("Arial");
  EXPECT_EQ(font.GetName(), "Arial");
  // Bits other than bold and italic, here 0xF0, are dropped.
  font.SetStyle(graphics::fsBold | graphics::fsItalic | 0xF0);
  EXPECT_EQ(font.GetStyle(), graphics::fsBold | graphics::fsItalic);
  font.SetColor(graphics::clRed);
  font.SetCharset(graphics::SYMBOL_CHARSET);
  font.SetPitch(graphics::TFontPitch::fpFixed);

  graphics::TFont copy;
  // A default font differs from the changed one until Assign copies every property.
  EXPECT_NE(copy, font);
  copy.Assign(&font);
  EXPECT_EQ(copy, font);
  TBitmap bitmap;
  // Assign accepts only another font; a bitmap source throws EConvertError.
  EXPECT_THROW(copy.Assign(&bitmap), rtl::EConvertError);
}

TEST(GraphicsBitmap, RowsArePaddedAndSizesKeepTheSharedArea) {
  // Rows are padded to a multiple of 4 bytes: 33 one-bit pixels need 5 bytes and get 8, and five
  // 24-bit pixels need 15 and get 16.
  struct Case {
    TPixelFormat format;
    int32_t width, stride;
  } cases[] = {
      {TPixelFormat::pf1bit, 1, 4},  {TPixelFormat::pf1bit, 33, 8},  {TPixelFormat::pf4bit, 9, 8},
      {TPixelFormat::pf8bit, 5, 8},  {TPixelFormat::pf24bit, 3, 12}, {TPixelFormat::pf24bit, 5, 16},
      {TPixelFormat::pf32bit, 3, 12},
  };
  for (const auto& c : cases) {
    TBitmap b(c.width, 2, c.format);
    EXPECT_EQ(b.RowBytes(), c.stride) << graphics::BitsPerPixel(c.format) << " " << c.width;
    // Formats of 8 bits or fewer carry 2^bits palette entries (2, 16 or 256); true-colour formats
    // carry none.
    EXPECT_EQ(b.GetPalette().size(), graphics::BitsPerPixel(c.format) <= 8 ? (1u << graphics::BitsPerPixel(c.format)) : 0u);
  }

  TBitmap b(4, 3, TPixelFormat::pf24bit);
  b.SetPixelColor(1, 1, graphics::clRed);
  b.SetPixelColor(3, 2, graphics::clBlue);
  // Shrinking keeps the top-left area the two sizes share; (3,2) falls outside 2x2 and is lost.
  b.SetSize(2, 2);
  EXPECT_EQ(b.GetPixelColor(1, 1), graphics::clRed);
  b.SetSize(5, 5);
  EXPECT_EQ(b.GetPixelColor(1, 1), graphics::clRed);
  EXPECT_EQ(b.GetPixelColor(3, 2), graphics::clBlack);  // was cut away, new pixels are 0
  // Reads outside the bitmap return -1 rather than a colour.
  EXPECT_EQ(b.GetPixelColor(5, 0), -1);
  EXPECT_EQ(b.GetPixelColor(-1, 0), -1);
  b.SetPixelColor(9, 9, graphics::clRed);  // outside: nothing

  // ScanLine accepts rows 0 to height - 1 only; 5 is past the last row of a 5-high bitmap.
  EXPECT_THROW(b.ScanLine(5), graphics::EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), graphics::EInvalidGraphicOperation);
  EXPECT_THROW(b.SetSize(-1, 2), graphics::EInvalidGraphicOperation);
  EXPECT_THROW(b.SetSize(graphics::kMaxBitmapDimension, graphics::kMaxBitmapDimension),
               graphics::EInvalidGraphicOperation);
  EXPECT_EQ(b.GetWidth(), 5);  // a refused size changes nothing

  // Narrowing a 1-bit bitmap leaves no stray pixels beyond the new width.
  TBitmap mono(16, 1, TPixelFormat::pf1bit);
  for (int x = 0; x < 16; ++x) mono.SetPixelColor(x, 0, graphics::clWhite);
  // Narrowing must clear the cut bits in the row's last byte, or widening again would bring back
  // the white pixels.
  mono.SetSize(3, 1);
  mono.SetSize(16, 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(mono.GetPixelColor(x, 0), x < 3 ? graphics::clWhite : graphics::clBlack) << x;
}

TEST(GraphicsBitmap, PixelsAndPaletteOfEveryFormat) {
  const TColor colours[] = {graphics::clBlack, graphics::clWhite, graphics::clRed, graphics::clLime,
                            graphics::RGBColor(200, 100, 50), graphics::clGray};
  // What each format keeps of the colours above.
  struct Case {
    // The 8-bit expectations equal the rounded mean of the three components: red and lime give 255
    // / 3 = 85, and (200,100,50) gives 350 / 3 = 116.7, rounded to 117.
    TPixelFormat format;
    std::vector<TColor> kept;
  } cases[] = {
      {TPixelFormat::pf1bit,
       {graphics::clBlack, graphics::clWhite, graphics::clBlack, graphics::clBlack, graphics::clBlack, graphics::clWhite}},
      {TPixelFormat::pf4bit,
       {graphics::clBlack, graphics::clWhite, graphics::clRed, graphics::clLime, graphics::clOlive, graphics::clGray}},
      {TPixelFormat::pf8bit,
       {graphics::clBlack, graphics::clWhite, graphics::RGBColor(85, 85, 85), graphics::RGBColor(85, 85, 85),
        graphics::RGBColor(117, 117, 117), graphics::clGray}},
      {TPixelFormat::pf24bit, std::vector<TColor>(std::begin(colours), std::end(colours))},
      {TPixelFormat::pf32bit, std::vector<TColor>(std::begin(colours), std::end(colours))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(graphics::BitsPerPixel(c.format));
    TBitmap b(6, 2, c.format);
    for (int x = 0; x < 6; ++x) b.SetPixelColor(x, 1, colours[x]);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.GetPixelColor(x, 1), c.kept[static_cast<size_t>(x)]) << x;
    // Row 0 is never written, so every format reads its zero pixels as black.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.GetPixelColor(x, 0), graphics::clBlack);
  }
  // Byte layout of true colour: blue, green, red (, fourth byte).
  TBitmap rgb(2, 1, TPixelFormat::pf24bit);
  rgb.SetPixelColor(0, 0, graphics::RGBColor(1, 2, 3));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rgb.ScanLine(0)), 3), std::string("\x03\x02\x01", 3));
  // A system colour is stored as its RGB value.
  rgb.SetPixelColor(1, 0, graphics::clWindow);
  EXPECT_EQ(rgb.GetPixelColor(1, 0), graphics::clWhite);

  TBitmap indexed(2, 1, TPixelFormat::pf8bit);
  // Two entries are given, yet the palette keeps 256; index 2, which was not given, reads (2, 2,
  // 2).
  indexed.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
  EXPECT_EQ(indexed.GetPalette().size(), 256u);
  EXPECT_EQ(indexed.GetPalette()[1], (graphics::TPaletteEntry{40, 50, 60, 0}));
  EXPECT_EQ(indexed.GetPalette()[2], (graphics::TPaletteEntry{2, 2, 2, 0}));
  // Writes palette index 1 straight into the row, then reads the colour through the palette.
  indexed.ScanLine(0)[0] = 1;
  EXPECT_EQ(indexed.GetPixelColor(0, 0), graphics::RGBColor(40, 50, 60));
  // After SetGreyPalette, index 1 reads (1, 1, 1).
  indexed.SetGreyPalette();
  EXPECT_EQ(indexed.GetPixelColor(0, 0), graphics::RGBColor(1, 1, 1));
}

TEST(GraphicsBitmap, FormatConversionKeepsColoursAndACopyLeavesTheOriginal) {
  TBitmap mono(9, 2, TPixelFormat::pf1bit);
  mono.SetPixelColor(0, 0, graphics::clWhite);
  mono.SetPixelColor(8, 1, graphics::clWhite);
  TBitmap copy;
  copy.Assign(&mono);
  copy.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(copy.GetPixelFormat(), TPixelFormat::pf24bit);
  // Converting the copy to true colour drops its palette and keeps each pixel's colour; the
  // original keeps its format and 4-byte rows.
  EXPECT_TRUE(copy.GetPalette().empty());
  EXPECT_EQ(copy.GetPixelColor(0, 0), graphics::clWhite);
  EXPECT_EQ(copy.GetPixelColor(8, 1), graphics::clWhite);
  EXPECT_EQ(copy.GetPixelColor(1, 0), graphics::clBlack);
  EXPECT_EQ(mono.GetPixelFormat(), TPixelFormat::pf1bit);
  EXPECT_EQ(mono.RowBytes(), 4);

  TBitmap wide(1, 1, TPixelFormat::pf32bit);
  // Sets the fourth byte of the 32-bit pixel by hand before the colour write.
  wide.ScanLine(0)[3] = 0x7F;
  wide.SetPixelColor(0, 0, graphics::clRed);
  EXPECT_EQ(wide.ScanLine(0)[3], 0x7F);  // colour writes keep the fourth byte
  wide.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(wide.GetPixelColor(0, 0), graphics::clRed);
  wide.SetPixelFormat(TPixelFormat::pf8bit);
  // Converting to 8 bits turns red into 85 grey, as in the table above.
  EXPECT_EQ(wide.GetPixelColor(0, 0), graphics::RGBColor(85, 85, 85));
  // An empty bitmap changes format without pixels.
  TBitmap empty;
  empty.SetPixelFormat(TPixelFormat::pf8bit);
  EXPECT_TRUE(empty.GetEmpty());
  EXPECT_EQ(empty.GetPalette().size(), 256u);
}

// Returns the BMP file bytes of the bitmap.
std::string SaveBitmap(TBitmap& b) {
  rtl::TStringStream s;
  b.SaveToStream(&s);
  return s.DataString();
}

TEST(GraphicsBitmap, BmpStreamsRoundTripEveryFormat) {
  for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit,
                         TPixelFormat::pf32bit}) {
    SCOPED_TRACE(graphics::BitsPerPixel(f));
    TBitmap b(7, 3, f);
    b.SetPixelColor(0, 0, graphics::clWhite);
    b.SetPixelColor(6, 2, graphics::clWhite);
    b.SetPixelColor(3, 1, graphics::clRed);
    // Each format is saved with white in two corners and red in the middle, then loaded back.
    const std::string bytes = SaveBitmap(b);
    EXPECT_EQ(bytes.compare(0, 2, "BM"), 0);
    rtl::TStringStream in(bytes);
    TBitmap back;
    back.LoadFromStream(&in);
    EXPECT_EQ(back.GetWidth(), 7);
    EXPECT_EQ(back.GetHeight(), 3);
    EXPECT_EQ(back.GetPixelFormat(), f);
    // The palette survives the round trip, and so does every pixel.
    EXPECT_EQ(back.GetPalette(), b.GetPalette());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(back.GetPixelColor(x, y), b.GetPixelColor(x, y)) << x << "," << y;
  }
}

TEST(GraphicsBitmap, MalformedBmpStreamsAreRefusedBeforeAllocating) {
  TBitmap good(4, 4, TPixelFormat::pf8bit);
  const std::string bytes = SaveBitmap(good);
  // Copies the good file and overwrites the bytes at a standard BMP header offset: 10 is the data
  // offset, 14 the info header size, 18 width, 22 height, 28 bit count, 30 compression and 46
  // colours used.
  auto patched = [&](size_t at, std::string with) {
    std::string s = bytes;
    s.replace(at, with.size(), with);
    return s;
  };
  const std::string cases[] = {
      "",
      "BM",
      bytes.substr(0, 30),                             // header cut short
      bytes.substr(0, bytes.size() - 1),               // last row cut short
      patched(0, "XX"),                                // not a BMP
      patched(14, std::string("\x0C\0\0\0", 4)),       // old 12-byte header
      patched(30, std::string("\x01\0\0\0", 4)),       // compressed
      patched(28, std::string("\x10\0", 2)),           // 16-bit pixels
      patched(18, std::string("\xFF\xFF\x00\x00", 4)), // 65535 wide: rows missing
      patched(18, std::string("\0\0\0\0", 4)),         // no width
      patched(22, std::string("\0\0\0\x80", 4)),       // height -2^31
      patched(46, std::string("\x01\x01\0\0", 4)),     // 257 palette entries
      patched(10, std::string("\x05\0\0\0", 4)),       // pixels inside the header
  };
  // Each load starts from a 1x1 bitmap that must be left as it was.
  for (const auto& c : cases) {
    rtl::TStringStream in(c);
    TBitmap b(1, 1, TPixelFormat::pf24bit);
    EXPECT_THROW(b.LoadFromStream(&in), graphics::EInvalidGraphic) << c.size();
    EXPECT_EQ(b.GetWidth(), 1);  // kept what it held
  }
  // A top-down file (negative height) reads with its first row on top.
  std::string topDown = bytes;
  TBitmap marked(4, 4, TPixelFormat::pf8bit);
  marked.SetPixelColor(0, 0, graphics::clWhite);
  // topDown now holds the marked bitmap's file, not the unmarked one copied above.
  topDown = SaveBitmap(marked);
  // Turn the rows around and negate the height.
  const size_t dataAt = 14 + 40 + 1024;
  std::string rows = topDown.substr(dataAt);
  std::string flipped;
  // Each of the 4 rows is 4 one-byte pixels, exactly 4 bytes with no padding, so rows are reversed
  // in 4-byte pieces.
  for (int r = 3; r >= 0; --r) flipped += rows.substr(static_cast<size_t>(r) * 4, 4);
  topDown = topDown.substr(0, dataAt) + flipped;
  // 0xFFFFFFFC read little-endian is -4.
  topDown.replace(22, 4, std::string("\xFC\xFF\xFF\xFF", 4));
  rtl::TStringStream in(topDown);
  TBitmap back;
  back.LoadFromStream(&in);
  // The white pixel was stored last and is now stored first; with a negative height the first
  // stored row is the top, so it is still at (0,0).
  EXPECT_EQ(back.GetPixelColor(0, 0), graphics::clWhite);
  EXPECT_EQ(back.GetPixelColor(0, 3), graphics::clBlack);
}

// A JPEG file made with the encoder: left half red, right half blue (or a grey ramp).
std::string MakeJpeg(int width, int height, bool grey, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // jpeg_std_error installs libjpeg's default handlers, whose fatal error ends the process, so the
  // helper expects valid settings.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer and sets out and size when compression finishes; it
  // is released with free below.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  // Quality 95 keeps decoded colours close to the encoded ones, which the tolerance in Near relies
  // on.
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * c.input_components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) {
      if (grey) {
        // The ramp runs from 0 at x = 0 to 255 at x = width - 1, so width must be at least 2; for
        // width 64, x = 63 gives 255.
        row[static_cast<size_t>(x)] = static_cast<unsigned char>(x * 255 / (width - 1));
      } else {
        // For width 32, columns 0 to 15 are red and 16 to 31 blue.
        const bool left = x < width / 2;
        row[static_cast<size_t>(x) * 3] = left ? 255 : 0;
        row[static_cast<size_t>(x) * 3 + 1] = 0;
        row[static_cast<size_t>(x) * 3 + 2] = left ? 0 : 255;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// Each channel may differ by up to tolerance, to absorb JPEG's lossy coding.
bool Near(TColor a, TColor b, int tolerance = 24) {
  return std::abs(graphics::GetRValue(a) - graphics::GetRValue(b)) <= tolerance &&
         std::abs(graphics::GetGValue(a) - graphics::GetGValue(b)) <= tolerance &&
         std::abs(graphics::GetBValue(a) - graphics::GetBValue(b)) <= tolerance;
}

TEST(GraphicsJpeg, DecodesIntoABitmapAndSavesTheBytesItLoaded) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const std::string bytes = MakeJpeg(32, 16, false, progressive);
    rtl::TStringStream in(bytes);
    graphics::TJPEGImage jpeg;
    jpeg.LoadFromStream(&in);
    EXPECT_EQ(jpeg.GetWidth(), 32);
    EXPECT_EQ(jpeg.GetHeight(), 16);
    EXPECT_FALSE(jpeg.GetGrayscale());
    const TBitmap& b = jpeg.GetBitmap();
    EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf24bit);
    // Columns 2 and 29 lie well inside the red and blue halves, away from the blurred border.
    EXPECT_TRUE(Near(b.GetPixelColor(2, 8), graphics::clRed)) << std::hex << b.GetPixelColor(2, 8);
    EXPECT_TRUE(Near(b.GetPixelColor(29, 8), graphics::clBlue)) << std::hex << b.GetPixelColor(29, 8);
    rtl::TStringStream out;
    jpeg.SaveToStream(&out);
    // Saving writes the exact bytes that were loaded, not a new encoding.
    EXPECT_EQ(out.DataString(), bytes);

    TBitmap drawn;
    // A bitmap assigned from the picture gets its decoded pixels.
    drawn.Assign(&jpeg);
    EXPECT_EQ(drawn.GetWidth(), 32);
    EXPECT_EQ(drawn.GetPixelColor(29, 8), b.GetPixelColor(29, 8));
  }

  const std::string grey = MakeJpeg(64, 4, true);
  rtl::TStringStream in(grey);
  graphics::TJPEGImage jpeg;
  jpeg.LoadFromStream(&in);
  EXPECT_TRUE(jpeg.GetGrayscale());
  const TBitmap& b = jpeg.GetBitmap();
  // A greyscale JPEG decodes into an 8-bit bitmap, with the ramp's ends near black and white.
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_TRUE(Near(b.GetPixelColor(0, 1), graphics::clBlack, 8));
  EXPECT_TRUE(Near(b.GetPixelColor(63, 1), graphics::clWhite, 8));
}

TEST(GraphicsJpeg, DamagedFilesFailCleanlyOrDecodeWhatIsThere) {
  const std::string bytes = MakeJpeg(32, 32, false);
  // No readable header: an error, and the picture keeps what it held.
  graphics::TJPEGImage jpeg;
  {
    // The picture first holds a good 32x32 image, so the failures below can be shown to leave it.
    rtl::TStringStream in(bytes);
    jpeg.LoadFromStream(&in);
  }
  // The bad inputs are: empty, only the start-of-image marker, a GIF signature, and the first 40
  // bytes of the good file.
  for (const std::string& bad : {std::string(), std::string("\xFF\xD8"), std::string("GIF89a........"),
                                 bytes.substr(0, 40)}) {
    rtl::TStringStream in(bad);
    try {
      jpeg.LoadFromStream(&in);
      ADD_FAILURE() << "loaded " << bad.size() << " bytes";
    } catch (const graphics::EJPEGError& e) {
      // Every failure message starts with "JPEG error #".
      EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
    }
    EXPECT_EQ(jpeg.GetWidth(), 32);
  }
  // A good header with the picture data cut short decodes what it can.
  const size_t scan = bytes.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  // Keeps everything before the scan marker and three quarters of the data after it, so the top
  // rows survive.
  std::string cut = bytes.substr(0, scan + (bytes.size() - scan) * 3 / 4);
  rtl::TStringStream in(cut);
  graphics::TJPEGImage partial;
  partial.LoadFromStream(&in);
  const TBitmap& b = partial.GetBitmap();
  EXPECT_EQ(b.GetWidth(), 32);
  // (2,2) lies in the top rows that were decoded.
  EXPECT_TRUE(Near(b.GetPixelColor(2, 2), graphics::clRed));
  // A header claiming a picture far larger than any bitmap is refused.
  std::string huge = bytes;
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // In a baseline frame header, bytes 5 and 6 after the marker are the height and 7 and 8 the
  // width, so this claims 65535 by 65535.
  huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = '\xFF';
  rtl::TStringStream hugeIn(huge);
  graphics::TJPEGImage tooLarge;
  EXPECT_THROW(tooLarge.LoadFromStream(&hugeIn), graphics::EJPEGError);
}

// The JPEG 2000 class of the PDF library registers itself this way.
class FakeJpeg2000 : public TBitmap {};

TEST(GraphicsPicture, RegistryFindsClassesByExtension) {
  // Lookup ignores case and an optional leading dot.
  auto builtIn = graphics::FindFileFormat("BMP");
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->className, "TBitmap");
  EXPECT_EQ(graphics::FindFileFormat(".jpg")->className, "TJPEGImage");
  EXPECT_EQ(graphics::FindFileFormat("jpeg")->description, "JPEG Image File");
  EXPECT_FALSE(graphics::FindFileFormat("jp2"));

  const size_t before = graphics::RegisteredFileFormats().size();
  // The three extensions are registered under one class name.
  for (const char* ext : {"jp2", "j2k", "jpc"})
    graphics::RegisterFileFormat(ext, "JPEG 2000 Image", "TJpeg2000Bitmap",
                                 [] { return std::make_unique<FakeJpeg2000>(); });
  EXPECT_EQ(graphics::RegisteredFileFormats().size(), before + 3);
  auto found = graphics::FindFileFormat("J2K");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->description, "JPEG 2000 Image");
  // The entry keeps the extension as it was registered, lowercase and without a dot, though it was
  // found through "J2K".
  EXPECT_EQ(found->extension, "j2k");
  // create makes a new object of the registered class.
  EXPECT_TRUE(dynamic_cast<FakeJpeg2000*>(found->create().get()));

  // A later registration of an extension wins while it lasts.
  graphics::RegisterFileFormat(".BMP", "Other bitmaps", "TOther", [] { return std::make_unique<TBitmap>(); });
  EXPECT_EQ(graphics::FindFileFormat("bmp")->className, "TOther");
  // Unregistering the overriding class brings back the built-in TBitmap entry.
  graphics::UnregisterGraphicClass("TOther");
  EXPECT_EQ(graphics::FindFileFormat("bmp")->className, "TBitmap");

  // Removing the class removes all three of its extensions.
  graphics::UnregisterGraphicClass("TJpeg2000Bitmap");
  EXPECT_FALSE(graphics::FindFileFormat("jp2"));
  EXPECT_FALSE(graphics::FindFileFormat("jpc"));
  EXPECT_EQ(graphics::RegisteredFileFormats().size(), before);
  // An empty extension and a null factory are not registered, so the count is unchanged.
  graphics::RegisterFileFormat("", "nothing", "TNothing", [] { return std::make_unique<TBitmap>(); });
  graphics::RegisterFileFormat("x", "no factory", "TNothing", nullptr);
  EXPECT_EQ(graphics::RegisteredFileFormats().size(), before);
}

TEST(GraphicsPicture, LoadsFilesThroughTheClassOfTheirExtension) {
  klemmo::test::TempDir dir;
  TBitmap b(3, 2, TPixelFormat::pf24bit);
  b.SetPixelColor(2, 1, graphics::clLime);
  // The uppercase extension is still matched to TBitmap.
  b.SaveToFile(dir.file("p.BMP"));
  klemmo::test::WriteFile(dir.file("p.jpg"), MakeJpeg(8, 8, true));
  klemmo::test::WriteFile(dir.file("p.xyz"), "whatever");
  klemmo::test::WriteFile(dir.file("bad.jpg"), "not a jpeg");

  graphics::TPicture picture;
  EXPECT_EQ(picture.GetWidth(), 0);
  picture.LoadFromFile(dir.file("p.BMP"));
  auto* loaded = dynamic_cast<TBitmap*>(picture.GetGraphic());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetPixelColor(2, 1), graphics::clLime);

  try {
    // An unknown extension throws EInvalidGraphic, and its message names the extension with its
    // dot.
    picture.LoadFromFile(dir.file("p.xyz"));
    ADD_FAILURE();
  } catch (const graphics::EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Unknown picture file extension (.xyz)");
  }
  EXPECT_THROW(picture.LoadFromFile(dir.file("bad.jpg")), graphics::EJPEGError);
  // A missing file fails with the runtime's file-open error.
  EXPECT_THROW(picture.LoadFromFile(dir.file("missing.bmp")), rtl::EFOpenError);
  EXPECT_EQ(picture.GetGraphic(), loaded);  // failures keep what it held

  picture.LoadFromFile(dir.file("p.jpg"));
  // Loading a JPEG replaces the bitmap held before.
  EXPECT_TRUE(dynamic_cast<graphics::TJPEGImage*>(picture.GetGraphic()));
  EXPECT_EQ(picture.GetWidth(), 8);
  // Saving writes back the bytes the JPEG was loaded from.
  picture.SaveToFile(dir.file("copy.jpg"));
  EXPECT_EQ(klemmo::test::ReadFile(dir.file("copy.jpg")), klemmo::test::ReadFile(dir.file("p.jpg")));
}

}  // namespace
