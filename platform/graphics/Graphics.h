// Graphics values of the window vocabulary: colours, the font description a
// window or a stamp carries, bitmaps with their pixel formats and palettes,
// and the picture container that loads and saves pictures by file extension
// through the graphic classes registered for it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace graphics {

// ---------------------------------------------------------------------------
// Errors

// A picture that cannot be read or a graphic class that does not fit.
class EInvalidGraphic : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// An operation a graphic cannot carry out (a bad scan line, a size too large).
class EInvalidGraphicOperation : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// ---------------------------------------------------------------------------
// Colours: 0x00BBGGRR, or a system colour (high byte 0xFF, index in the low
// bits) that is resolved through the system colour table.

using TColor = int32_t;

constexpr TColor RGBColor(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr bool IsSystemColor(TColor c) { return (static_cast<uint32_t>(c) & 0xFF000000u) == 0xFF000000u; }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours by index.
constexpr int kSystemColorCount = 31;
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// The RGB value of a system colour index (black for an unknown index). The
// table starts with the desktop's usual light scheme; the user interface may
// set the values of the running desktop.
TColor SystemColor(int index);
void SetSystemColor(int index, TColor rgb);

// A system colour becomes its RGB value; any other colour is answered as it is.
TColor ColorToRGB(TColor color);

// ---------------------------------------------------------------------------
// Font description

constexpr uint8_t fsBold = 0x01;
constexpr uint8_t fsItalic = 0x02;
constexpr uint8_t fsUnderline = 0x04;
constexpr uint8_t fsStrikeOut = 0x08;
using TFontStyles = uint8_t;  // fs* bits

enum class TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;

// What a window control or a stamp asks of a font: face name, size, style,
// character set and colour. Height and size are two views of one value:
// height in pixels (negative: the em height) and size in points at the
// font's pixels per inch.
class TFont : public rtl::TPersistent {
 public:
  TFont();

  void Assign(rtl::TPersistent* source) override;
  bool operator==(const TFont& other) const;
  bool operator!=(const TFont& other) const { return !(*this == other); }

  const std::string& GetName() const { return FName; }  // UTF-8
  void SetName(const std::string& name);
  int32_t GetHeight() const { return FHeight; }
  void SetHeight(int32_t height) { FHeight = height; }
  int32_t GetSize() const;  // points: -height * 72 / pixels per inch, rounded
  void SetSize(int32_t points);
  TFontStyles GetStyle() const { return FStyle; }
  void SetStyle(TFontStyles style) { FStyle = static_cast<TFontStyles>(style & 0x0F); }
  uint8_t GetCharset() const { return FCharset; }
  void SetCharset(uint8_t charset) { FCharset = charset; }
  TColor GetColor() const { return FColor; }
  void SetColor(TColor color) { FColor = color; }
  TFontPitch GetPitch() const { return FPitch; }
  void SetPitch(TFontPitch pitch) { FPitch = pitch; }
  int32_t GetPixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int32_t ppi);  // values below 1 are ignored

 private:
  std::string FName = "Tahoma";
  int32_t FHeight = -11;  // 8 points at 96 pixels per inch
  TFontStyles FStyle = 0;
  uint8_t FCharset = DEFAULT_CHARSET;
  TColor FColor = clWindowText;
  TFontPitch FPitch = TFontPitch::fpDefault;
  int32_t FPixelsPerInch = 96;
};

// ---------------------------------------------------------------------------
// Graphics

// A picture of one kind, loaded from and saved to streams in its own format.
class TGraphic : public rtl::TPersistent {
 public:
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual bool GetEmpty() const { return GetWidth() == 0 || GetHeight() == 0; }
  virtual void LoadFromStream(rtl::TStream* stream) = 0;
  virtual void SaveToStream(rtl::TStream* stream) = 0;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
};

enum class TPixelFormat : uint8_t { pf1bit, pf4bit, pf8bit, pf24bit, pf32bit };

int BitsPerPixel(TPixelFormat format);

struct TPaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

// The largest pixel data a bitmap holds; a larger size is refused, so a
// picture file cannot make the program allocate without bound.
constexpr int64_t kMaxBitmapBytes = int64_t{512} * 1024 * 1024;
constexpr int32_t kMaxBitmapDimension = 1 << 18;

// A device-independent bitmap: rows from top to bottom, each padded to a
// multiple of 4 bytes; 24- and 32-bit pixels are stored blue, green, red
// (and a fourth byte); 1-, 4- and 8-bit pixels are palette indexes, the
// leftmost pixel in the high bits of a byte. Streams hold BMP files.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int32_t width, int32_t height, TPixelFormat format = TPixelFormat::pf24bit);

  void Assign(rtl::TPersistent* source) override;

  int32_t GetWidth() const override { return FWidth; }
  int32_t GetHeight() const override { return FHeight; }
  void SetWidth(int32_t width) { SetSize(width, FHeight); }
  void SetHeight(int32_t height) { SetSize(FWidth, height); }
  // Keeps the pixels of the area both sizes share; new pixels are 0.
  // EInvalidGraphicOperation for a negative or too large size.
  void SetSize(int32_t width, int32_t height);

  TPixelFormat GetPixelFormat() const { return FFormat; }
  // Converts the pixels: indexed pixels take their palette colour, true-colour
  // pixels going to an indexed format the nearest colour of that format's
  // default palette (black and white; the 16 standard colours; 256 greys).
  void SetPixelFormat(TPixelFormat format);

  // Bytes of one row, padding included.
  int32_t RowBytes() const { return FStride; }
  // Row y (0 = top). EInvalidGraphicOperation "Scan line index out of range".
  uint8_t* ScanLine(int32_t y);
  const uint8_t* ScanLine(int32_t y) const;

  // Indexed formats: 2, 16 or 256 entries; true-colour formats: none.
  const std::vector<TPaletteEntry>& GetPalette() const { return FPalette; }
  // Takes at most as many entries as the format has; the rest keep theirs.
  void SetPalette(const std::vector<TPaletteEntry>& entries);
  void SetGreyPalette();  // 8-bit only: entry i is grey level i

  // The colour of a pixel (palette resolved); -1 outside the bitmap.
  TColor GetPixelColor(int32_t x, int32_t y) const;
  // True-colour formats store the colour, indexed ones its nearest palette
  // entry; nothing happens outside the bitmap.
  void SetPixelColor(int32_t x, int32_t y, TColor color);

  // BMP files with uncompressed 1-, 4-, 8-, 24- or 32-bit pixels.
  // EInvalidGraphic "Bitmap image is not valid" for anything else.
  void LoadFromStream(rtl::TStream* stream) override;
  void SaveToStream(rtl::TStream* stream) override;

 private:
  void Allocate(int32_t width, int32_t height, TPixelFormat format, std::vector<uint8_t>& pixels,
                int32_t& stride) const;
  uint8_t NearestIndex(TColor rgb) const;
  uint32_t RawPixel(int32_t x, int32_t y) const;
  void SetRawPixel(int32_t x, int32_t y, uint32_t value);

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPixelFormat FFormat = TPixelFormat::pf24bit;
  int32_t FStride = 0;
  std::vector<uint8_t> FPixels;
  std::vector<TPaletteEntry> FPalette;
};

// The default palette of an indexed format (empty for true colour).
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format);

// ---------------------------------------------------------------------------
// The picture container and its registry of graphic classes

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormat {
  std::string extension;    // lower case, without the dot
  std::string description;  // e.g. "JPEG 2000 Image"
  std::string className;    // the graphic class, e.g. "TJpeg2000Bitmap"
  TGraphicFactory create;
};

// Registers a graphic class for a file extension (given with or without the
// dot, compared without regard to case). A later registration of the same
// extension takes precedence while it lasts.
void RegisterFileFormat(const std::string& extension, const std::string& description, const std::string& className,
                        TGraphicFactory create);
// Removes every registration of the class.
void UnregisterGraphicClass(const std::string& className);
// The registrations in the order they were made ("bmp" for TBitmap and "jpg",
// "jpeg" for TJPEGImage come built in).
std::vector<TFileFormat> RegisteredFileFormats();
std::optional<TFileFormat> FindFileFormat(const std::string& extension);

// Holds one graphic of any registered class.
class TPicture : public rtl::TPersistent {
 public:
  TPicture();
  ~TPicture() override;

  TGraphic* GetGraphic() const { return FGraphic.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic) { FGraphic = std::move(graphic); }
  int32_t GetWidth() const { return FGraphic ? FGraphic->GetWidth() : 0; }
  int32_t GetHeight() const { return FGraphic ? FGraphic->GetHeight() : 0; }

  // Loads by the file's extension; EInvalidGraphic "Unknown picture file
  // extension (.%s)" when no class is registered for it. On failure the
  // picture keeps what it held.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace graphics
