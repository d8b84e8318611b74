// Font services on fontconfig (finding the installed font), FreeType (reading
// the font's own tables and character maps) and HarfBuzz (subsetting).
#include "platform/fonts/FontServices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb-subset.h>
#include <hb.h>

#include "platform/kernel/Kernel.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined when the build runs under AddressSanitizer, through GCC's predefined macro here or
// clang's __has_feature test below, so that InitLocked can use the leak checker's interface.
#define KLEMMO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer only through __has_feature, hence the nested test.
#define KLEMMO_LSAN 1
#endif
#endif
#ifdef KLEMMO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace fonts {

namespace {

// Font files larger than this are not read whole (the largest CJK fonts are a
// few tens of megabytes).
constexpr int64_t kMaxFontFileBytes = 256 * 1024 * 1024;
// Largest em height a selection accepts, in pixels.
constexpr int64_t kMaxEmHeight = 1 << 20;

// Process-wide state of the font services, guarded by mutex. liveFaces counts the FreeType faces
// kept by OpenFace and not yet released by ~Impl. While it is above zero, FinalizeFontServices
// only sets finalizePending, and the FreeType library outlives the call. installedFiles mirrors
// the application fonts added to config, so that a removal can rebuild them.
struct Services {
  // Recursive, so a thread that already holds it may lock it again without deadlock.
  std::recursive_mutex mutex;
  bool initialized = false;
  // Created by the first InitLocked that succeeds and destroyed by FinalizeFontServices. Null
  // while fontconfig has not loaded.
  FcConfig* config = nullptr;  // our own: installed files stay private to it
  FT_Library ft = nullptr;
  int liveFaces = 0;
  bool finalizePending = false;
  std::vector<std::string> installedFiles;
};

// Allocated on first use and never deleted, so the mutex and counters stay usable however late a
// SelectedFont is destroyed.
Services& Svc() {
  static Services* services = new Services;  // lives for the whole process
  return *services;
}

// Screen resolution used for default em heights and the digitized aspect, 96 until
// SetScreenPixelsPerInch changes it. It is atomic because it is read and written without the
// services mutex.
std::atomic<int32_t> gScreenPpi{96};

// The caller holds s.mutex. Only what is missing is created, so every entry point may call this. A
// failed FreeType init leaves ft null, which callers treat as failure. It also cancels a pending
// finalize, so a library kept alive by live faces is reused rather than destroyed with the last
// face.
void InitLocked(Services& s) {
  if (!s.config) {
#ifdef KLEMMO_LSAN
    // fontconfig keeps parts of its configuration through encoded offsets a
    // leak checker cannot follow; FcConfigDestroy (FinalizeFontServices)
    // releases them, so they are not leaks.
    __lsan::ScopedDisabler reachableThroughOffsets;
#endif
    // Null when fontconfig cannot load, and every later call tries again.
    s.config = FcInitLoadConfigAndFonts();
  }
  if (!s.ft && FT_Init_FreeType(&s.ft) != 0) s.ft = nullptr;
  s.initialized = true;
  s.finalizePending = false;
}

// ASCII-only case folding: bytes outside A-Z, UTF-8 sequences included, must match exactly.
// Strings of different lengths never match.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The fontconfig language that stands for a character set, so that a request
// in that set prefers families covering it.
const char* LangForCharset(uint8_t charset) {
  // Charsets not listed, ANSI and default among them, give null, and SelectFont then adds no
  // language to the pattern.
  switch (charset) {
    case kCharsetShiftJis: return "ja";
    case kCharsetHangul:
    case kCharsetJohab: return "ko";
    case kCharsetGb2312: return "zh-cn";
    case kCharsetChineseBig5: return "zh-tw";
    case kCharsetGreek: return "el";
    case kCharsetTurkish: return "tr";
    case kCharsetVietnamese: return "vi";
    case kCharsetHebrew: return "he";
    case kCharsetArabic: return "ar";
    case kCharsetBaltic: return "lt";
    case kCharsetRussian: return "ru";
    case kCharsetThai: return "th";
    case kCharsetEastEurope: return "pl";
    default: return nullptr;
  }
}

// Code-page bits of the OS/2 table (ulCodePageRange1) and the character set
// each stands for, in the order the sets are reported.
struct CodePageBit {
  int bit;
  uint8_t charset;
  char32_t probe;  // a character the set needs, for fonts without code-page bits
};
// Entries follow ascending bit order, which ComputeCharsets keeps. Hangul and Johab share one
// probe, so a font found by probing reports both.
constexpr CodePageBit kCodePageBits[] = {
    {0, kCharsetAnsi, 0x00E9},        {1, kCharsetEastEurope, 0x0150}, {2, kCharsetRussian, 0x0416},
    {3, kCharsetGreek, 0x03A9},       {4, kCharsetTurkish, 0x011E},    {5, kCharsetHebrew, 0x05D0},
    {6, kCharsetArabic, 0x0627},      {7, kCharsetBaltic, 0x0172},     {8, kCharsetVietnamese, 0x01B0},
    {16, kCharsetThai, 0x0E01},       {17, kCharsetShiftJis, 0x3042},  {18, kCharsetGb2312, 0x4E2D},
    {19, kCharsetHangul, 0xAC00},     {20, kCharsetChineseBig5, 0x5011}, {21, kCharsetJohab, 0xAC00},
    {29, kCharsetMac, 0x00C4},        {30, kCharsetOem, 0x2591},
};

// LanguageInfo answers 1 for these sets and 0 for any other.
bool IsDoubleByteCharset(uint8_t c) {
  return c == kCharsetShiftJis || c == kCharsetHangul || c == kCharsetJohab || c == kCharsetGb2312 ||
         c == kCharsetChineseBig5;
}

// v == v is false only for NaN, which gives 0. Values out of range saturate instead of overflowing
// the cast. Values in range round half away from zero, so 2.5 gives 3 and -2.5 gives -3.
int32_t ClampToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::lround(v));
}

// Fails on an open error, an empty file, a size above kMaxFontFileBytes or a short read. After a
// short read, out may hold part of the file.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > kMaxFontFileBytes) return false;
  in.seekg(0, std::ios::beg);
  out.resize(static_cast<size_t>(size));
  in.read(out.data(), size);
  return static_cast<std::streamoff>(in.gcount()) == size;
}

// Big-endian readers over a byte string; the caller checks the bounds.
uint32_t U32(const std::string& d, size_t at) {
  // Each byte is cast to uint8_t first, so a signed char does not sign-extend into the high bits.
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) | static_cast<uint8_t>(d[at + 3]);
}
uint16_t U16(const std::string& d, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(d[at]) << 8) | static_cast<uint8_t>(d[at + 1]));
}
// Overwrites four bytes that already exist, so at + 3 must lie inside d.
void PutU32(std::string& d, size_t at, uint32_t v) {
  d[at] = static_cast<char>(v >> 24);
  d[at + 1] = static_cast<char>(v >> 16);
  d[at + 2] = static_cast<char>(v >> 8);
  d[at + 3] = static_cast<char>(v);
}
void AppendU32(std::string& d, uint32_t v) {
  d.push_back(static_cast<char>(v >> 24));
  d.push_back(static_cast<char>(v >> 16));
  d.push_back(static_cast<char>(v >> 8));
  d.push_back(static_cast<char>(v));
}

// The tags accepted as the first four bytes of a single, non-collection font.
bool IsSfntVersion(uint32_t v) {
  return v == 0x00010000u || v == 0x4F54544Fu /* OTTO */ || v == 0x74727565u /* true */;
}
// Tags are compared as big-endian 32-bit values, as U32 reads them.
constexpr uint32_t kTagTtcf = 0x74746366u;
constexpr uint32_t kTagHead = 0x68656164u;

// Sum of big-endian 32-bit words, wrapping modulo 2^32. A trailing partial word is padded with
// zeros: bytes 01 02 03 04 05 sum 0x01020304 + 0x05000000.
uint32_t Checksum(const std::string& d) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= d.size(); i += 4) sum += U32(d, i);
  if (i < d.size()) {
    uint32_t last = 0;
    for (size_t k = 0; k < 4; ++k) last = (last << 8) | (i + k < d.size() ? static_cast<uint8_t>(d[i + k]) : 0u);
    sum += last;
  }
  return sum;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void InitializeFontServices() {
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  InitLocked(s);
}

// Drops fontconfig and the installed list at once, but releases FreeType only when no face is
// live; otherwise the last ~Impl finishes the job.
void FinalizeFontServices() {
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // There is nothing to do before any InitLocked or after a finalize that completed.
  if (!s.initialized) return;
  // The list goes with the configuration, so a later InstallFontFile of the same path adds it
  // again.
  s.installedFiles.clear();
  // The configuration holds its data through encoded offsets that leak checkers
  // cannot follow; destroying it releases all of it.
  if (s.config) FcConfigDestroy(s.config);
  s.config = nullptr;
  // Faces still selected keep the library; it goes when the last one does.
  if (s.liveFaces > 0) {
    s.finalizePending = true;
    return;
  }
  if (s.ft) FT_Done_FreeType(s.ft);
  s.ft = nullptr;
  s.initialized = false;
}

// ---------------------------------------------------------------------------
// The selected font

struct SelectedFont::Impl {
  // Owned. ~Impl releases it and decrements liveFaces.
  FT_Face face = nullptr;
  std::string file;
  // The low 16 bits of ftIndex, as set by OpenFace.
  int32_t faceIndex = 0;       // within a collection
  long ftIndex = 0;            // as FreeType opens it (named instances in the high bits)
  bool collection = false;
  std::string family;
  std::string requested;
  std::string style;
  FontMatch match = FontMatch::Fallback;
  FontRequest request;
  // trueType: the face has a glyf table of non-zero length.
  bool trueType = false;
  bool symbol = false;
  // Em height in pixels from EmHeightFor, 1 to kMaxEmHeight. Scale converts design units with it.
  int32_t ppem = 16;
  int32_t upem = 1000;
  // charsets lists every set the face supports, from ComputeCharsets. charset is the one
  // ChooseCharset picked from them.
  uint8_t charset = kCharsetAnsi;
  std::vector<uint8_t> charsets;

  // These tables belong to the face and stay valid while it lives. Each is null when the font
  // lacks that table.
  const TT_OS2* os2 = nullptr;
  const TT_HoriHeader* hhea = nullptr;
  const TT_Header* head = nullptr;
  const TT_Postscript* post = nullptr;
  FT_CharMap unicodeMap = nullptr;
  FT_CharMap symbolMap = nullptr;  // platform 3, encoding 0
  FT_CharMap customMap = nullptr;  // the built-in encoding of a CFF font

  // Runs under the services mutex because liveFaces and the library are shared. If this is the
  // last face and FinalizeFontServices ran in the meantime, it completes that finalize, releasing
  // the face before the library.
  ~Impl() {
    if (!face) return;
    Services& s = Svc();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    FT_Done_Face(face);
    face = nullptr;
    if (--s.liveFaces == 0 && s.finalizePending) {
      if (s.ft) FT_Done_FreeType(s.ft);
      s.ft = nullptr;
      s.initialized = false;
      s.finalizePending = false;
    }
  }

  // An OS/2 table whose version field is 0xFFFF is treated as absent.
  bool HasOs2() const { return os2 && os2->version != 0xFFFF; }

  // Design units to pixels: 1800 units at ppem 16 and upem 2048 give 14.06, rounded to 14.
  int32_t Scale(double designUnits) const { return ClampToInt32(designUnits * ppem / upem); }

  // Makes map the face's active charmap when it is not already, so lookups through different maps
  // keep switching it. A null map or a failed switch gives glyph 0.
  uint32_t LookupIn(FT_CharMap map, uint32_t code) const {
    if (!map) return 0;
    if (face->charmap != map && FT_Set_Charmap(face, map) != 0) return 0;
    return FT_Get_Char_Index(face, code);
  }

  // Glyph of a one-byte code of a symbol font (its own encoding).
  uint32_t SymbolCodeGlyph(uint32_t code) const {
    // The private-use form is tried first: code 0x41 looks up 0xF041, then 0x41.
    uint32_t g = 0;
    if (symbolMap) {
      g = LookupIn(symbolMap, 0xF000u + code);
      if (!g) g = LookupIn(symbolMap, code);
      return g;
    }
    // Symbol fonts without a symbol cmap list their codes in the Unicode cmap
    // (as the codes themselves or in the private-use block), else in the
    // font's built-in encoding.
    g = LookupIn(unicodeMap, code);
    if (!g) g = LookupIn(unicodeMap, 0xF000u + code);
    if (!g) g = LookupIn(customMap, code);
    return g;
  }

  // Glyph of a character, 0 when the font has none.
  uint32_t Glyph(char32_t ch) const {
    // Codes below 0x100 and their private-use forms 0xF000-0xF0FF reduce to one byte, so 0xF041
    // and 0x41 both ask for code 0x41. If that finds nothing, the Unicode map is tried with the
    // original character.
    if (symbol && (ch < 0x100 || (ch >= 0xF000 && ch <= 0xF0FF))) {
      if (uint32_t g = SymbolCodeGlyph(ch & 0xFF)) return g;
    }
    return LookupIn(unicodeMap, ch);
  }

  int32_t AdvanceOfGlyph(uint32_t glyph) const {
    FT_Fixed advance = 0;
    // Unscaled advance in design units. A glyph FreeType cannot measure counts as 0. A character
    // without a glyph arrives here as glyph 0 and so measures as that glyph.
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    return Scale(static_cast<double>(advance));
  }

  int32_t Width(char32_t ch) const { return AdvanceOfGlyph(Glyph(ch)); }

  // Coverage ignores the symbol path: only the Unicode map counts.
  bool Covers(char32_t ch) const { return LookupIn(unicodeMap, ch) != 0; }

  // Symbol faces report the symbol set alone. Other faces use ulCodePageRange1 from OS/2 version 1
  // or later. When those bits are zero or absent, each set except Mac and OEM is probed by its
  // character in the Unicode map. Order follows kCodePageBits, with duplicates dropped.
  void ComputeCharsets() {
    charsets.clear();
    if (symbol) {
      charsets.push_back(kCharsetSymbol);
      return;
    }
    const uint32_t bits = (HasOs2() && os2->version >= 1) ? static_cast<uint32_t>(os2->ulCodePageRange1) : 0u;
    for (const auto& cp : kCodePageBits) {
      const bool has = bits != 0 ? ((bits >> cp.bit) & 1u) != 0 : (cp.charset != kCharsetMac && cp.charset != kCharsetOem &&
                                                                     Covers(cp.probe));
      if (has && std::find(charsets.begin(), charsets.end(), cp.charset) == charsets.end())
        charsets.push_back(cp.charset);
    }
  }

  // Preference order: symbol for symbol faces; then the wanted set when it is supported and not
  // default; then ANSI when it is supported or nothing was found; else the first set reported. A
  // font reporting only Russian and Greek, asked for default, gets Russian.
  void ChooseCharset(uint8_t wanted) {
    if (symbol) {
      charset = kCharsetSymbol;
      return;
    }
    if (wanted != kCharsetDefault && std::find(charsets.begin(), charsets.end(), wanted) != charsets.end()) {
      charset = wanted;
      return;
    }
    if (charsets.empty() || std::find(charsets.begin(), charsets.end(), kCharsetAnsi) != charsets.end())
      charset = kCharsetAnsi;
    else
      charset = charsets.front();
  }

  // The post table's flag wins. Otherwise a PANOSE text family (kind 2) with proportion 9 counts
  // as fixed pitch.
  bool FixedPitch() const {
    if (post && post->isFixedPitch != 0) return true;
    return HasOs2() && os2->panose[0] == 2 && os2->panose[3] == 9;
  }

  // Fixed pitch overrides everything. Next, the family class in the high byte of sFamilyClass
  // decides. Classes not listed fall through to the PANOSE kind and serif style. With neither, the
  // answer is don't-care.
  uint8_t FamilyBits() const {
    if (FixedPitch()) return kFamilyModern;
    if (HasOs2()) {
      switch (os2->sFamilyClass >> 8) {
        case 1: case 2: case 3: case 4: case 5: case 7: return kFamilyRoman;
        case 8: return kFamilySwiss;
        case 10: return kFamilyScript;
        case 9: case 12: return kFamilyDecorative;
        default: break;
      }
      const uint8_t kind = os2->panose[0], serif = os2->panose[1];
      if (kind == 2) {
        if (serif >= 11 && serif <= 15) return kFamilySwiss;
        if (serif >= 2 && serif <= 10) return kFamilyRoman;
      } else if (kind == 3) {
        return kFamilyScript;
      } else if (kind == 4 || kind == 5) {
        return kFamilyDecorative;
      }
    }
    return kFamilyDontCare;
  }

  // Ascent and descent of the cell (the Windows metrics of the font, else hhea).
  void CellDesign(double& ascent, double& descent) const {
    // Without hhea the cell defaults to 80% ascent and 20% descent, so upem 1000 gives 800 and
    // 200. hhea stores its descender as a negative value below the baseline, hence the negation.
    ascent = hhea ? hhea->Ascender : upem * 0.8;
    descent = hhea ? -static_cast<double>(hhea->Descender) : upem * 0.2;
    // The Windows values replace hhea's when either of them is non-zero.
    if (HasOs2() && (os2->usWinAscent != 0 || os2->usWinDescent != 0)) {
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
    }
  }
};

SelectedFont::SelectedFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectedFont::~SelectedFont() = default;

const std::string& SelectedFont::FaceName() const { return impl_->family; }
const std::string& SelectedFont::RequestedFaceName() const { return impl_->requested; }
FontMatch SelectedFont::Match() const { return impl_->match; }
const std::string& SelectedFont::StyleName() const { return impl_->style; }
const std::string& SelectedFont::FilePath() const { return impl_->file; }
int32_t SelectedFont::FaceIndex() const { return impl_->faceIndex; }
bool SelectedFont::IsCollectionFace() const { return impl_->collection; }
bool SelectedFont::IsTrueType() const { return impl_->trueType; }
// In pixels, fixed by EmHeightFor at selection.
int32_t SelectedFont::EmHeight() const { return impl_->ppem; }
int32_t SelectedFont::UnitsPerEm() const { return impl_->upem; }
uint8_t SelectedFont::Charset() const { return impl_->charset; }
// ---- glyph count (added for the TrueType table reader's checks) ----
int32_t SelectedFont::GlyphCount() const { return static_cast<int32_t>(impl_->face->num_glyphs); }
// ---- end of glyph count ----

TextMetrics SelectedFont::GetTextMetrics() const {
  const Impl& f = *impl_;
  TextMetrics tm;
  // Values are scaled from design units at ppem, so height can exceed ppem, and the excess is
  // internal leading. Ascent 1900 and descent 500 at upem 2048 and ppem 16 give 15 and 4: height
  // 19, internal leading 3.
  double ascent = 0, descent = 0;
  f.CellDesign(ascent, descent);
  tm.ascent = f.Scale(ascent);
  tm.descent = f.Scale(descent);
  tm.height = tm.ascent + tm.descent;
  tm.internalLeading = std::max(0, tm.height - f.ppem);
  if (f.hhea) {
    // The line gap the Windows metrics leave over the font's own line spacing.
    const double hheaHeight = static_cast<double>(f.hhea->Ascender) - f.hhea->Descender;
    // With hhea 1854/-434, gap 67 and Windows values 1900/500, the Windows cell of 2400 exceeds
    // hhea's 2288 by 112. The gap becomes 67 - 112 = -45, and external leading is 0.
    const double gap = f.hhea->Line_Gap - ((ascent + descent) - hheaHeight);
    tm.externalLeading = std::max(0, f.Scale(gap));
  }
  // When xAvgCharWidth is missing or not positive, the advance of 'x' is used.
  if (f.HasOs2() && f.os2->xAvgCharWidth > 0)
    tm.aveCharWidth = f.Scale(f.os2->xAvgCharWidth);
  else
    tm.aveCharWidth = f.Width(U'x');
  tm.maxCharWidth = f.hhea ? f.Scale(f.hhea->advance_Width_Max) : tm.aveCharWidth;
  // Without an OS/2 weight, head's macStyle bit 0 decides between bold and normal.
  tm.weight = f.HasOs2() && f.os2->usWeightClass > 0 ? f.os2->usWeightClass
                                                     : ((f.head && (f.head->Mac_Style & 1)) ? kWeightBold : kWeightNormal);
  // A bold request on a face without a bold design is drawn emboldened.
  if (f.request.weight >= 600 && tm.weight < 600) tm.weight = f.request.weight;
  // Italic when requested, or when OS/2 fsSelection bit 0 or head macStyle bit 1 is set.
  tm.italic = f.request.italic || (f.HasOs2() && (f.os2->fsSelection & 1)) || (f.head && (f.head->Mac_Style & 2));
  const int32_t ppi = ScreenPixelsPerInch();
  tm.digitizedAspectX = ppi;
  tm.digitizedAspectY = ppi;
  if (f.HasOs2()) {
    tm.firstChar = static_cast<char16_t>(f.os2->usFirstCharIndex);
    tm.lastChar = static_cast<char16_t>(f.os2->usLastCharIndex);
  }
  tm.breakChar = u' ';
  // The default and break characters exist only from OS/2 version 2 on. A zero break character
  // keeps the space.
  if (f.HasOs2() && f.os2->version >= 2) {
    tm.defaultChar = static_cast<char16_t>(f.os2->usDefaultChar);
    if (f.os2->usBreakChar) tm.breakChar = static_cast<char16_t>(f.os2->usBreakChar);
  }
  // Fixed-pitch faces leave the variable-pitch bit clear. The family bits share the same byte.
  tm.pitchAndFamily = static_cast<uint8_t>((f.FixedPitch() ? 0 : kPitchVariable) | kPitchVector |
                                           (f.trueType ? kPitchTrueType : 0) | f.FamilyBits());
  tm.charset = f.charset;
  return tm;
}

OutlineTextMetrics SelectedFont::GetOutlineTextMetrics() const {
  const Impl& f = *impl_;
  OutlineTextMetrics otm;
  // Built on the text metrics, so their fallbacks and the chosen charset carry over.
  otm.textMetrics = GetTextMetrics();
  otm.emSquare = static_cast<uint32_t>(f.upem);
  const bool os2 = f.HasOs2();
  if (os2) {
    std::copy(std::begin(f.os2->panose), std::end(f.os2->panose), otm.panose.begin());
    otm.fsSelection = f.os2->fsSelection;
    otm.fsType = f.os2->fsType;
  }
  if (f.hhea) {
    otm.charSlopeRise = f.hhea->caret_Slope_Rise;
    otm.charSlopeRun = f.hhea->caret_Slope_Run;
    otm.macAscent = f.Scale(f.hhea->Ascender);
    otm.macDescent = f.Scale(f.hhea->Descender);
    otm.macLineGap = static_cast<uint32_t>(std::max(0, f.Scale(f.hhea->Line_Gap)));
  }
  if (f.post) {
    // italicAngle is 16.16 fixed point: -786432 is -12.0 degrees, or -120 tenths.
    otm.italicAngle = static_cast<double>(f.post->italicAngle) / 65536.0;
    otm.italicAngleTenths = ClampToInt32(otm.italicAngle * 10.0);
    otm.underscoreSize = f.Scale(f.post->underlineThickness);
    otm.underscorePosition = f.Scale(f.post->underlinePosition);
  }
  // The typographic values replace hhea's when either is non-zero. The descent is then made
  // negative, whatever sign the font stored.
  const bool typo = os2 && (f.os2->sTypoAscender != 0 || f.os2->sTypoDescender != 0);
  otm.ascent = typo ? f.Scale(f.os2->sTypoAscender) : otm.macAscent;
  otm.descent = typo ? f.Scale(f.os2->sTypoDescender) : otm.macDescent;
  otm.lineGap = typo ? static_cast<uint32_t>(std::max(0, f.Scale(f.os2->sTypoLineGap))) : otm.macLineGap;
  if (otm.descent > 0) otm.descent = -otm.descent;
  // Without OS/2 version 2 values, cap height falls back to the ascent and x-height to two thirds
  // of the cap height, so a cap height of 12 gives 8.
  if (os2 && f.os2->version >= 2 && f.os2->sCapHeight > 0)
    otm.capEmHeight = static_cast<uint32_t>(f.Scale(f.os2->sCapHeight));
  else
    otm.capEmHeight = static_cast<uint32_t>(std::max(0, otm.ascent));
  if (os2 && f.os2->version >= 2 && f.os2->sxHeight > 0)
    otm.xHeight = static_cast<uint32_t>(f.Scale(f.os2->sxHeight));
  else
    otm.xHeight = otm.capEmHeight * 2 / 3;
  // The top is yMax because y grows upward in design units.
  otm.fontBox.left = f.Scale(f.face->bbox.xMin);
  otm.fontBox.top = f.Scale(f.face->bbox.yMax);
  otm.fontBox.right = f.Scale(f.face->bbox.xMax);
  otm.fontBox.bottom = f.Scale(f.face->bbox.yMin);
  if (f.head) otm.minimumPPEM = f.head->Lowest_Rec_PPEM;
  if (os2) {
    otm.subscriptSize = {f.Scale(f.os2->ySubscriptXSize), f.Scale(f.os2->ySubscriptYSize)};
    otm.subscriptOffset = {f.Scale(f.os2->ySubscriptXOffset), f.Scale(f.os2->ySubscriptYOffset)};
    otm.superscriptSize = {f.Scale(f.os2->ySuperscriptXSize), f.Scale(f.os2->ySuperscriptYSize)};
    otm.superscriptOffset = {f.Scale(f.os2->ySuperscriptXOffset), f.Scale(f.os2->ySuperscriptYOffset)};
    otm.strikeoutSize = static_cast<uint32_t>(std::max(0, f.Scale(f.os2->yStrikeoutSize)));
    otm.strikeoutPosition = f.Scale(f.os2->yStrikeoutPosition);
  }
  if (otm.strikeoutSize == 0) {
    // Fonts without the values: an underline's stroke at half the x-height.
    otm.strikeoutSize = static_cast<uint32_t>(std::max(0, otm.underscoreSize));
    otm.strikeoutPosition = static_cast<int32_t>(otm.xHeight / 2);
  }
  return otm;
}

// 0xFFFF marks a character without a glyph, and also a glyph above 0xFFFE that the 16-bit result
// cannot hold.
uint16_t SelectedFont::GlyphIndex(char32_t ch) const {
  const uint32_t g = impl_->Glyph(ch);
  return g == 0 || g > 0xFFFE ? 0xFFFF : static_cast<uint16_t>(g);
}

std::vector<uint16_t> SelectedFont::GlyphIndices() const {
  const Impl& f = *impl_;
  // One slot per BMP code unit, 0xFFFF where the font has nothing.
  std::vector<uint16_t> result(65536, 0xFFFF);
  if (f.unicodeMap && FT_Set_Charmap(f.face, f.unicodeMap) == 0) {
    FT_UInt glyph = 0;
    // FreeType ends the walk by answering glyph 0.
    for (FT_ULong ch = FT_Get_First_Char(f.face, &glyph); glyph != 0; ch = FT_Get_Next_Char(f.face, ch, &glyph)) {
      if (ch > 0xFFFF) break;  // characters come in ascending order
      if (glyph <= 0xFFFE) result[ch] = static_cast<uint16_t>(glyph);
    }
  }
  // Symbol faces then give each one-byte code and its private-use form the symbol glyph, so both
  // forms map alike and override the Unicode map's entries.
  if (f.symbol) {
    for (uint32_t code = 0; code < 0x100; ++code) {
      const uint32_t g = f.SymbolCodeGlyph(code);
      if (g == 0 || g > 0xFFFE) continue;
      result[code] = static_cast<uint16_t>(g);
      result[0xF000 + code] = static_cast<uint16_t>(g);
    }
  }
  return result;
}

int32_t SelectedFont::CharWidth(char32_t ch) const { return impl_->Width(ch); }

TextSize SelectedFont::TextExtent(const std::string& ansiText) const {
  const Impl& f = *impl_;
  int64_t width = 0;
  for (unsigned char b : ansiText) {
    // Symbol faces take each byte as their own code. Other faces map the byte through
    // kernel::AnsiCharToWide first, one byte at a time.
    const uint32_t glyph = f.symbol ? f.SymbolCodeGlyph(b) : f.Glyph(kernel::AnsiCharToWide(b));
    width += f.AdvanceOfGlyph(glyph);
  }
  // The sum is kept in 64 bits and clamped, so a very long string saturates instead of wrapping.
  return {ClampToInt32(static_cast<double>(width)), GetTextMetrics().height};
}

TextSize SelectedFont::TextExtent(const std::u16string& text) const {
  const Impl& f = *impl_;
  int64_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    // A high surrogate followed by a low one becomes one character: D83D DE00 gives 0x1F600. An
    // unpaired surrogate is measured as itself.
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    width += f.Width(ch);
  }
  return {ClampToInt32(static_cast<double>(width)), GetTextMetrics().height};
}

uint32_t SelectedFont::LanguageInfo() const { return IsDoubleByteCharset(impl_->charset) ? 1u : 0u; }

bool SelectedFont::CanEmbed() const {
  const Impl& f = *impl_;
  // A font without a usable OS/2 table counts as embeddable.
  if (f.HasOs2()) {
    const unsigned fsType = f.os2->fsType;
    if ((fsType & 0x000F) == 0x0002) return false;  // restricted licence embedding
    if (fsType & 0x0200) return false;              // bitmap embedding only
  }
  return true;
}

std::optional<std::string> SelectedFont::FontFileBytes() const {
  if (!CanEmbed()) return std::nullopt;
  std::string data;
  if (!ReadWholeFile(impl_->file, data)) return std::nullopt;
  // Only the selected face comes back; a collection member is rebuilt as a standalone font.
  return FontFaceProgram(data, impl_->faceIndex);
}

// ---------------------------------------------------------------------------
// Selection

namespace {

// Gives the empty string for a missing value. SelectFont's family loop uses that as the end of the
// list.
std::string PatternString(FcPattern* p, const char* object, int id = 0) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, id, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

// Opens the face and reads what a selection needs; false when it is no
// scalable sfnt font FreeType can read.
bool OpenFace(Services& s, const std::string& file, long ftIndex, SelectedFont::Impl& f) {
  if (!s.ft) return false;
  FT_Face face = nullptr;
  if (FT_New_Face(s.ft, file.c_str(), ftIndex, &face) != 0 || !face) return false;
  // Bitmap-only and non-sfnt faces are closed again and never counted.
  if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    FT_Done_Face(face);
    return false;
  }
  // Counted only once the face is kept; ~Impl undoes the count.
  ++s.liveFaces;
  f.face = face;
  f.file = file;
  f.ftIndex = ftIndex;
  // FreeType keeps the named-instance number above the low 16 bits, so 0x20003 is face 3 of the
  // collection.
  f.faceIndex = static_cast<int32_t>(ftIndex & 0xFFFF);
  f.upem = face->units_per_EM;
  f.os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  f.hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  f.head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  f.post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  FT_ULong glyfLength = 0;
  // A query with a null buffer only reports the length of glyf. A font without glyf leaves
  // trueType false.
  f.trueType = FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyfLength) == 0 && glyfLength > 0;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    // A later symbol map replaces an earlier one, while the first custom-encoding map is kept.
    if (cm->platform_id == 3 && cm->encoding_id == 0) f.symbolMap = cm;
    if (cm->encoding == FT_ENCODING_ADOBE_CUSTOM && !f.customMap) f.customMap = cm;
  }
  // The selection also makes this map the active one.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) f.unicodeMap = face->charmap;
  // A face is a symbol face when it has a Windows symbol cmap, OS/2 family class 12 or code-page
  // bit 31.
  const bool symbolClass = f.HasOs2() && (f.os2->sFamilyClass >> 8) == 12;
  const bool symbolCodePage = f.HasOs2() && f.os2->version >= 1 && (f.os2->ulCodePageRange1 & 0x80000000u);
  f.symbol = f.symbolMap != nullptr || symbolClass || symbolCodePage;
  // A file whose first tag is "ttcf" is a collection.
  std::ifstream in(file, std::ios::binary);
  char tag[4] = {};
  // A file that cannot be read here leaves collection false even though the face opened.
  f.collection = in.read(tag, 4) && std::memcmp(tag, "ttcf", 4) == 0;
  return true;
}

int32_t EmHeightFor(const FontRequest& r, const SelectedFont::Impl& f) {
  int64_t ppem;
  // A negative height asks for the em itself. A positive height asks for the cell, converted
  // through the design cell. Zero gives a 12-point em at the screen resolution. Height 20 with a
  // cell of 2400 and upem 2048 gives 17; zero at 96 ppi gives 16. The result is clamped to
  // 1..kMaxEmHeight.
  if (r.height < 0) {
    ppem = -static_cast<int64_t>(r.height);
  } else if (r.height > 0) {
    double ascent = 0, descent = 0;
    f.CellDesign(ascent, descent);
    const double cell = ascent + descent;
    ppem = cell > 0 ? std::llround(static_cast<double>(r.height) * f.upem / cell) : r.height;
  } else {
    ppem = std::llround(12.0 * ScreenPixelsPerInch() / 72.0);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(ppem, 1, kMaxEmHeight));
}

}  // namespace

std::unique_ptr<SelectedFont> SelectFont(const FontRequest& request) {
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  InitLocked(s);
  // Either library missing means there is no selection.
  if (!s.ft || !s.config) return nullptr;

  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  if (!request.faceName.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.faceName.c_str()));
  // Weights outside 1..1000 are clamped, and zero or negative asks for normal.
  const int weight = request.weight <= 0 ? kWeightNormal : std::clamp(request.weight, 1, 1000);
  FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Only scalable fonts are requested, since OpenFace accepts nothing else.
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (const char* lang = LangForCharset(request.charset))
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  // The configuration's substitutions run before the defaults, and both before the binding scan
  // and the sort below, because they are what add the alias families.
  FcConfigSubstitute(s.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  // The families put in the face's place by the configuration's aliases (a
  // metric-compatible family, for example) are bound strongly; the generic
  // fallbacks appended after them are bound weakly.
  std::vector<std::string> strongFamilies;
  {
    FcValue v;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i)
      if (v.type == FcTypeString && binding != FcValueBindingWeak)
        strongFamilies.emplace_back(reinterpret_cast<const char*>(v.u.s));
  }

  FcResult result = FcResultNoMatch;
  // The full sorted list, best first and untrimmed; the loop takes the first entry that opens.
  FcFontSet* set = FcFontSort(s.config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!set) return nullptr;

  auto impl = std::make_unique<SelectedFont::Impl>();
  bool found = false;
  for (int i = 0; i < set->nfont && !found; ++i) {
    FcPattern* font = set->fonts[i];
    const std::string format = PatternString(font, FC_FONTFORMAT);
    // Only TrueType and CFF formats are opened; entries in any other format are skipped.
    if (format != "TrueType" && format != "CFF") continue;
    const std::string file = PatternString(font, FC_FILE);
    int index = 0;
    // index stays 0 when the pattern holds none.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // A rejected face moves the loop to the next candidate. impl can be reused because OpenFace
    // changes it only on success.
    if (file.empty() || !OpenFace(s, file, index, *impl)) continue;
    found = true;

    std::vector<std::string> families;
    for (int k = 0;; ++k) {
      std::string name = PatternString(font, FC_FAMILY, k);
      if (name.empty()) break;
      families.push_back(std::move(name));
    }
    // The family name is fontconfig's first, else FreeType's, else empty.
    impl->family = families.empty() ? std::string(impl->face->family_name ? impl->face->family_name : "") : families[0];
    impl->match = FontMatch::Fallback;
    // Exact when any of the face's family names equals the requested name, ignoring ASCII case;
    // that name becomes the reported family.
    for (const auto& name : families) {
      if (!request.faceName.empty() && EqualsIgnoreCase(name, request.faceName)) {
        impl->match = FontMatch::Exact;
        impl->family = name;
        break;
      }
    }
    // Alias when one of the face's names is a strongly bound substitute from the configuration;
    // otherwise Fallback. An empty request always ends as Fallback.
    if (impl->match != FontMatch::Exact && !request.faceName.empty()) {
      for (const auto& name : families)
        for (const auto& strong : strongFamilies)
          if (EqualsIgnoreCase(name, strong)) impl->match = FontMatch::Alias;
    }
    impl->style = PatternString(font, FC_STYLE);
  }
  // Every value needed from the set was copied into std::string before it is destroyed.
  FcFontSetDestroy(set);
  if (!found) return nullptr;

  impl->requested = request.faceName;
  impl->request = request;
  // Charsets must be computed before one is chosen.
  impl->ComputeCharsets();
  impl->ChooseCharset(request.charset);
  impl->ppem = EmHeightFor(request, *impl);
  return std::unique_ptr<SelectedFont>(new SelectedFont(std::move(impl)));
}

std::vector<uint8_t> FontFamilyCharsets(const std::string& faceName) {
  FontRequest request;
  request.faceName = faceName;
  auto font = SelectFont(request);
  // Only a face that matched the name exactly or through an alias answers; a fallback face stands
  // for another family.
  if (!font || font->Match() == FontMatch::Fallback) return {};
  return font->impl_->charsets;
}

// ---------------------------------------------------------------------------
// Font programs

std::optional<std::string> FontFaceProgram(const std::string& fileData, int32_t faceIndex) {
  const size_t size = fileData.size();
  // Fewer than 12 bytes cannot hold an offset table.
  if (size < 12 || faceIndex < 0) return std::nullopt;
  const uint32_t first = U32(fileData, 0);
  // A single font is returned whole, and only as face 0.
  if (first != kTagTtcf) {
    if (faceIndex != 0 || !IsSfntVersion(first)) return std::nullopt;
    return fileData;
  }
  // Collection header: tag, version, number of fonts, one offset per font.
  const uint32_t numFonts = U32(fileData, 8);
  // The whole offset array must lie in the data, so 3 fonts need 24 bytes.
  if (static_cast<uint32_t>(faceIndex) >= numFonts || 12 + 4 * static_cast<uint64_t>(numFonts) > size)
    return std::nullopt;
  const uint64_t start = U32(fileData, 12 + 4 * static_cast<size_t>(faceIndex));
  // Each offset points at that member's 12-byte offset table.
  if (start + 12 > size) return std::nullopt;
  const uint32_t version = U32(fileData, static_cast<size_t>(start));
  if (!IsSfntVersion(version)) return std::nullopt;
  const uint16_t numTables = U16(fileData, static_cast<size_t>(start) + 4);
  // The directory is the 12-byte header plus 16 bytes per table.
  const uint64_t directoryEnd = start + 12 + 16 * static_cast<uint64_t>(numTables);
  if (numTables == 0 || directoryEnd > size) return std::nullopt;

  struct Entry {
    uint32_t tag, checksum, offset, length;
  };
  std::vector<Entry> entries(numTables);
  // total is the size of the output: the directory plus each table padded to 4 bytes, so a table
  // of length 13 takes 16.
  uint64_t total = 12 + 16 * static_cast<uint64_t>(numTables);
  for (uint16_t i = 0; i < numTables; ++i) {
    const size_t at = static_cast<size_t>(start) + 12 + 16 * static_cast<size_t>(i);
    Entry e{U32(fileData, at), U32(fileData, at + 4), U32(fileData, at + 8), U32(fileData, at + 12)};
    // Every table must lie within the file. The sum is taken in 64 bits, so offset plus length
    // cannot wrap.
    if (static_cast<uint64_t>(e.offset) + e.length > size) return std::nullopt;
    total += (static_cast<uint64_t>(e.length) + 3) & ~uint64_t{3};
    entries[i] = e;
  }
  if (total > static_cast<uint64_t>(kMaxFontFileBytes)) return std::nullopt;

  // Offset table and directory keep their values; only the offsets change.
  std::string out = fileData.substr(static_cast<size_t>(start), 12);
  out.reserve(static_cast<size_t>(total));
  // Tables follow the directory in directory order, each at a 4-byte boundary, so with 10 tables
  // the first starts at 172.
  uint32_t next = static_cast<uint32_t>(12 + 16 * static_cast<uint32_t>(numTables));
  for (const Entry& e : entries) {
    AppendU32(out, e.tag);
    AppendU32(out, e.checksum);
    AppendU32(out, next);
    AppendU32(out, e.length);
    next += (e.length + 3u) & ~3u;
  }
  size_t headAt = std::string::npos;
  for (const Entry& e : entries) {
    // Records where head lands in the output; a later head entry replaces an earlier one.
    if (e.tag == kTagHead && e.length >= 12) headAt = out.size();
    out.append(fileData, e.offset, e.length);
    // Zero padding up to the next multiple of 4, none when the table is already aligned.
    out.append((4 - e.length % 4) % 4, '\0');
  }
  // The whole-font checksum in head changes with the directory.
  if (headAt != std::string::npos) {
    // The adjustment field at offset 8 of head must be zero while the checksum is taken. It is
    // then set to the constant minus that sum.
    PutU32(out, headAt + 8, 0);
    PutU32(out, headAt + 8, 0xB1B0AFBAu - Checksum(out));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Subsetting

namespace {

// Owning wrappers that release their HarfBuzz object on every return path of SubsetFont.
struct HbBlob {
  hb_blob_t* p;
  ~HbBlob() { hb_blob_destroy(p); }
};
struct HbFace {
  hb_face_t* p;
  ~HbFace() { hb_face_destroy(p); }
};
struct HbInput {
  hb_subset_input_t* p;
  ~HbInput() { hb_subset_input_destroy(p); }
};

// Glyphs of the keep list, read through the cmap the caller names.
bool GlyphsOfCharacters(const std::string& fontData, const std::vector<uint32_t>& keep, SubsetCmap cmap,
                        std::vector<uint32_t>& glyphs) {
  // Takes the services lock because the FreeType library object is shared.
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  InitLocked(s);
  if (!s.ft) return false;
  FT_Face face = nullptr;
  // The face reads fontData in place, so fontData must outlive it; the face is closed before
  // return.
  if (FT_New_Memory_Face(s.ft, reinterpret_cast<const FT_Byte*>(fontData.data()),
                         static_cast<FT_Long>(fontData.size()), 0, &face) != 0)
    return false;
  FT_CharMap windowsUnicode = nullptr, windowsSymbol = nullptr, unicode = nullptr;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    // A later map of the same platform and encoding replaces an earlier one.
    if (cm->platform_id == 3 && cm->encoding_id == 1) windowsUnicode = cm;
    if (cm->platform_id == 3 && cm->encoding_id == 0) windowsSymbol = cm;
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) unicode = face->charmap;
  auto lookup = [&](FT_CharMap map, uint32_t code) -> uint32_t {
    if (!map || FT_Set_Charmap(face, map) != 0) return 0;
    return FT_Get_Char_Index(face, code);
  };
  // Characters without a glyph are dropped. A glyph reached by several characters is appended once
  // per character.
  for (uint32_t ch : keep) {
    uint32_t g = 0;
    switch (cmap) {
      // Symbol mode tries the symbol map, with the private-use form for one-byte codes, then the
      // Unicode map.
      case SubsetCmap::WindowsSymbol:
        if (windowsSymbol) {
          g = lookup(windowsSymbol, ch);
          if (!g && ch < 0x100) g = lookup(windowsSymbol, 0xF000 + ch);
        }
        if (!g) g = lookup(unicode, ch);
        break;
      case SubsetCmap::WindowsUnicode:
        g = lookup(windowsUnicode ? windowsUnicode : unicode, ch);
        break;
      case SubsetCmap::Unicode:
        // The symbol map stands in only when the face has no Unicode map at all.
        g = lookup(unicode ? unicode : windowsSymbol, ch);
        if (!g && !unicode && windowsSymbol && ch < 0x100) g = lookup(windowsSymbol, 0xF000 + ch);
        break;
    }
    if (g) glyphs.push_back(g);
  }
  FT_Done_Face(face);
  // True even when no character found a glyph.
  return true;
}

}  // namespace

bool SubsetFont(const std::string& fontData, const std::vector<uint32_t>& keepCharacters, SubsetCmap cmap,
                std::string& subset) {
  // subset stays empty on every failure.
  subset.clear();
  // The size bound also keeps the unsigned length passed to HarfBuzz exact.
  if (fontData.size() < 12 || fontData.size() > static_cast<size_t>(kMaxFontFileBytes)) return false;
  // Collections are refused; only a single sfnt font is subset.
  if (!IsSfntVersion(U32(fontData, 0))) return false;

  // Read-only mode makes HarfBuzz read fontData in place, so fontData must outlive every HarfBuzz
  // object below. The wrappers destroy them before return.
  HbBlob blob{hb_blob_create_or_fail(fontData.data(), static_cast<unsigned>(fontData.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr)};
  if (!blob.p) return false;
  HbFace face{hb_face_create(blob.p, 0)};
  if (!face.p || hb_face_get_glyph_count(face.p) == 0) return false;
  {
    // Only glyf outlines are subset here.
    HbBlob glyf{hb_face_reference_table(face.p, HB_TAG('g', 'l', 'y', 'f'))};
    HbBlob loca{hb_face_reference_table(face.p, HB_TAG('l', 'o', 'c', 'a'))};
    // A font lacking either table is refused.
    if (hb_blob_get_length(glyf.p) == 0 || hb_blob_get_length(loca.p) == 0) return false;
  }

  std::vector<uint32_t> glyphs;
  // The glyphs found through the cmap the caller names are kept explicitly, alongside the
  // characters.
  if (!GlyphsOfCharacters(fontData, keepCharacters, cmap, glyphs)) return false;

  HbInput input{hb_subset_input_create_or_fail()};
  if (!input.p) return false;
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.p);
  hb_set_t* glyphSet = hb_subset_input_glyph_set(input.p);
  for (uint32_t ch : keepCharacters) {
    hb_set_add(unicodes, ch);
    // For the symbol cmap, each one-byte code's private-use form is kept too.
    if (cmap == SubsetCmap::WindowsSymbol && ch < 0x100) hb_set_add(unicodes, 0xF000 + ch);
  }
  for (uint32_t g : glyphs) hb_set_add(glyphSet, g);
  // Retaining glyph ids keeps every kept glyph at its original index, so ids found before
  // subsetting stay valid. The notdef glyph keeps its outline.
  hb_subset_input_set_flags(input.p, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);

  HbFace out{hb_subset_or_fail(face.p, input.p)};
  if (!out.p) return false;
  HbBlob outBlob{hb_face_reference_blob(out.p)};
  unsigned length = 0;
  const char* data = hb_blob_get_data(outBlob.p, &length);
  if (!data || length == 0) return false;
  // Copied out because the blob's memory goes with the wrappers at return.
  subset.assign(data, length);
  return true;
}

// ---------------------------------------------------------------------------
// Screen, palette, installed font files

int32_t ScreenPixelsPerInch() { return gScreenPpi.load(); }

// Values below 1 are ignored, so the resolution never becomes zero or negative.
void SetScreenPixelsPerInch(int32_t pixelsPerInch) {
  if (pixelsPerInch >= 1) gScreenPpi.store(pixelsPerInch);
}

// Entry i is grey level i in all three colour components, with the last field 0.
std::array<PaletteEntry, 256> GreyPalette() {
  std::array<PaletteEntry, 256> palette{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    palette[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return palette;
}

bool InstallFontFile(const std::string& path) {
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  InitLocked(s);
  if (path.empty() || !s.config) return false;
  // Installing a path a second time succeeds without adding it again.
  if (std::find(s.installedFiles.begin(), s.installedFiles.end(), path) != s.installedFiles.end()) return true;
  if (!FcConfigAppFontAddFile(s.config, reinterpret_cast<const FcChar8*>(path.c_str()))) return false;
  s.installedFiles.push_back(path);
  return true;
}

bool RemoveInstalledFontFile(const std::string& path) {
  Services& s = Svc();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  auto it = std::find(s.installedFiles.begin(), s.installedFiles.end(), path);
  if (it == s.installedFiles.end()) return false;
  s.installedFiles.erase(it);
  // fontconfig forgets application fonts only all at once: the others are added again.
  if (!s.config) return true;
  FcConfigAppFontClear(s.config);
  // Failures while adding a file again are ignored, and that path stays in the list.
  for (const auto& other : s.installedFiles)
    FcConfigAppFontAddFile(s.config, reinterpret_cast<const FcChar8*>(other.c_str()));
  return true;
}

}  // namespace fonts
