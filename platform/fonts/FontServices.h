// Font services of the platform: finding the installed font that best matches a
// request, its metrics, widths, extents and glyph indices read from the font's
// own tables, its file bytes for embedding, the character sets a family is
// installed in, subsetting of a font program, the screen resolution, a grey
// palette, and temporarily installed font files.
//
// Metric values follow the conventions of the desktop font interface the
// engines were designed against: pixels of a device whose em height is the
// selected size (select an em of 1000 pixels to read values in 1/1000 em),
// descent positive in text metrics and negative in outline metrics, a pitch
// bit that is set for variable-pitch fonts, character-set numbers as below.
//
// Only OpenType/TrueType (sfnt) font files are considered; a font "is TrueType"
// when its outlines are in a glyf table. Texts are UTF-8 unless said otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fonts {

// ---------------------------------------------------------------------------
// Character sets (the numbers fonts are requested and reported with)

constexpr uint8_t kCharsetAnsi = 0;
constexpr uint8_t kCharsetDefault = 1;
constexpr uint8_t kCharsetSymbol = 2;
constexpr uint8_t kCharsetMac = 77;
constexpr uint8_t kCharsetShiftJis = 128;
constexpr uint8_t kCharsetHangul = 129;
constexpr uint8_t kCharsetJohab = 130;
constexpr uint8_t kCharsetGb2312 = 134;
constexpr uint8_t kCharsetChineseBig5 = 136;
constexpr uint8_t kCharsetGreek = 161;
constexpr uint8_t kCharsetTurkish = 162;
constexpr uint8_t kCharsetVietnamese = 163;
constexpr uint8_t kCharsetHebrew = 177;
constexpr uint8_t kCharsetArabic = 178;
constexpr uint8_t kCharsetBaltic = 186;
constexpr uint8_t kCharsetRussian = 204;
constexpr uint8_t kCharsetThai = 222;
constexpr uint8_t kCharsetEastEurope = 238;
constexpr uint8_t kCharsetOem = 255;

// Bits of TextMetrics::pitchAndFamily.
constexpr uint8_t kPitchVariable = 0x01;  // set for variable pitch, clear for fixed pitch
constexpr uint8_t kPitchVector = 0x02;    // outline font
constexpr uint8_t kPitchTrueType = 0x04;  // glyf outlines
constexpr uint8_t kPitchDevice = 0x08;    // never set here
constexpr uint8_t kFamilyMask = 0xF0;
constexpr uint8_t kFamilyDontCare = 0x00;
constexpr uint8_t kFamilyRoman = 0x10;       // serif
constexpr uint8_t kFamilySwiss = 0x20;       // sans serif
constexpr uint8_t kFamilyModern = 0x30;      // fixed pitch
constexpr uint8_t kFamilyScript = 0x40;
constexpr uint8_t kFamilyDecorative = 0x50;

// Font weights.
constexpr int32_t kWeightNormal = 400;
constexpr int32_t kWeightBold = 700;

// ---------------------------------------------------------------------------

struct FontRequest {
  std::string faceName;           // the family asked for, e.g. "Arial"
  // Pixels: negative = the em height, positive = the cell height (ascent +
  // descent), 0 = the default size (12 points on the screen).
  int32_t height = 0;
  int32_t weight = kWeightNormal; // 100..900; 0 means normal
  bool italic = false;
  uint8_t charset = kCharsetDefault;
  // Outline fonts only. Every font selected here is an outline font, so this
  // only records the caller's wish.
  bool outlineOnly = false;
};

// How the installed font relates to the face asked for.
enum class FontMatch {
  Exact,     // the installed family is the face asked for
  Alias,     // a family installed in its place (e.g. a metric-compatible one)
  Fallback,  // nothing like the face is installed; the system's default face
};

struct TextMetrics {
  int32_t height = 0;             // ascent + descent
  int32_t ascent = 0;
  int32_t descent = 0;            // positive, below the baseline
  int32_t internalLeading = 0;    // height - em height
  int32_t externalLeading = 0;
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
  int32_t weight = 0;
  int32_t overhang = 0;
  int32_t digitizedAspectX = 0;
  int32_t digitizedAspectY = 0;
  char16_t firstChar = 0;
  char16_t lastChar = 0;
  char16_t defaultChar = 0;
  char16_t breakChar = 0;
  bool italic = false;
  bool underlined = false;
  bool struckOut = false;
  uint8_t pitchAndFamily = 0;     // kPitch* and kFamily* bits
  uint8_t charset = kCharsetAnsi;

  bool IsFixedPitch() const { return (pitchAndFamily & kPitchVariable) == 0; }
};

struct FontPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct FontBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct OutlineTextMetrics {
  TextMetrics textMetrics;
  std::array<uint8_t, 10> panose{};
  uint32_t fsSelection = 0;
  uint32_t fsType = 0;            // embedding rights as the font states them
  int32_t charSlopeRise = 0;
  int32_t charSlopeRun = 0;
  double italicAngle = 0;         // degrees, negative for a forward slant
  int32_t italicAngleTenths = 0;  // the same in tenths of a degree
  uint32_t emSquare = 0;          // design units per em
  int32_t ascent = 0;             // typographic ascent
  int32_t descent = 0;            // typographic descent, negative
  uint32_t lineGap = 0;
  uint32_t capEmHeight = 0;       // cap height
  uint32_t xHeight = 0;
  FontBox fontBox;                // bounding box of all glyphs (top > bottom)
  int32_t macAscent = 0;
  int32_t macDescent = 0;         // negative
  uint32_t macLineGap = 0;
  uint32_t minimumPPEM = 0;
  FontPoint subscriptSize;
  FontPoint subscriptOffset;
  FontPoint superscriptSize;
  FontPoint superscriptOffset;
  uint32_t strikeoutSize = 0;
  int32_t strikeoutPosition = 0;  // above the baseline
  int32_t underscoreSize = 0;
  int32_t underscorePosition = 0; // negative below the baseline
};

struct TextSize {
  int32_t cx = 0;
  int32_t cy = 0;
};

// An installed font selected for a request, at the requested size.
class SelectedFont {
 public:
  ~SelectedFont();
  SelectedFont(const SelectedFont&) = delete;
  SelectedFont& operator=(const SelectedFont&) = delete;

  // The installed family name (what a device reports as the selected face).
  const std::string& FaceName() const;
  const std::string& RequestedFaceName() const;
  FontMatch Match() const;
  bool IsSubstitute() const { return Match() != FontMatch::Exact; }
  const std::string& StyleName() const;
  const std::string& FilePath() const;
  int32_t FaceIndex() const;        // face within a collection file, else 0
  bool IsCollectionFace() const;
  bool IsTrueType() const;          // glyf outlines
  int32_t EmHeight() const;         // pixels per em of this selection
  int32_t UnitsPerEm() const;       // design units per em
  uint8_t Charset() const;          // the character set the font is selected in
  // ---- glyph count (added for the TrueType table reader's checks) ----
  int32_t GlyphCount() const;       // glyphs in the font program
  // ---- end of glyph count ----

  TextMetrics GetTextMetrics() const;
  OutlineTextMetrics GetOutlineTextMetrics() const;

  // Glyph of one character, 0xFFFF when the font has none.
  uint16_t GlyphIndex(char32_t ch) const;
  // Glyph of every character 0..65535 (65536 entries), 0xFFFF for none.
  std::vector<uint16_t> GlyphIndices() const;

  // Advance width of one character in pixels (a missing character has the
  // width of the font's default glyph).
  int32_t CharWidth(char32_t ch) const;
  // Width (sum of the character advances) and height (the text-metric height)
  // of a text. The byte form reads Windows-1252 bytes (a symbol font: its own codes).
  TextSize TextExtent(const std::string& ansiText) const;
  TextSize TextExtent(const std::u16string& text) const;

  // Language flags of the font: 1 when it is selected in a double-byte
  // character set, else 0.
  uint32_t LanguageInfo() const;

  // Embedding rights: false when the font forbids embedding (restricted
  // licence, or bitmap embedding only) or its file cannot be read.
  bool CanEmbed() const;
  // The whole font program as a stand-alone font file (a collection's face is
  // cut out with its table offsets made relative to its own start); nothing
  // when CanEmbed() is false.
  std::optional<std::string> FontFileBytes() const;

  struct Impl;

 private:
  friend std::unique_ptr<SelectedFont> SelectFont(const FontRequest& request);
  friend std::vector<uint8_t> FontFamilyCharsets(const std::string& faceName);
  explicit SelectedFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The installed font that best matches the request; null only when no usable
// font is installed at all.
std::unique_ptr<SelectedFont> SelectFont(const FontRequest& request);

// Each character set in which the family is installed (the family the face
// name resolves to, as SelectFont resolves it); empty when the face resolves
// to nothing but the default face.
std::vector<uint8_t> FontFamilyCharsets(const std::string& faceName);

// The stand-alone font program of one face of a font file's bytes: a single
// font as it is, a collection's face cut out with its table offsets made
// relative to its own start. Nothing when the bytes are no font file, the face
// does not exist or a table lies outside the bytes.
std::optional<std::string> FontFaceProgram(const std::string& fileData, int32_t faceIndex);

// ---------------------------------------------------------------------------
// Subsetting

// Which cmap the keep list reads characters from.
enum class SubsetCmap {
  Unicode,        // platform 0 (and 3/1)
  WindowsUnicode, // platform 3, encoding 1
  WindowsSymbol,  // platform 3, encoding 0: codes of a symbol font (0xF000+byte or the byte)
};

// A subset of a TrueType font program (glyf outlines) that keeps the glyphs of
// the listed characters, every glyph keeping its index (the others become
// empty), plus glyph 0. False (subset empty) when the data is not a TrueType
// font or cannot be subset.
bool SubsetFont(const std::string& fontData, const std::vector<uint32_t>& keepCharacters, SubsetCmap cmap,
                std::string& subset);

// ---------------------------------------------------------------------------
// Screen, palette, installed font files

// Pixels per inch of the screen: 96 unless the user interface set another.
int32_t ScreenPixelsPerInch();
// Values below 1 are ignored.
void SetScreenPixelsPerInch(int32_t pixelsPerInch);

struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};
// 256 entries, entry i being grey level i.
std::array<PaletteEntry, 256> GreyPalette();

// Installs a font file for this process only, so that SelectFont finds it.
bool InstallFontFile(const std::string& path);
// Removes a font file installed by InstallFontFile (the file itself stays);
// false when it was not installed.
bool RemoveInstalledFontFile(const std::string& path);

// Idempotent set-up (also done on first use); Finalize frees the libraries'
// state and the installed files' registrations.
void InitializeFontServices();
void FinalizeFontServices();

}  // namespace fonts
