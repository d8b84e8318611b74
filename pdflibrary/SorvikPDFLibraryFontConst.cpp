#include "pdflibrary/SorvikPDFLibraryFontConst.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace pdflib {

// The compressed glyph-name table (SorvikPDFLibraryGlyphListData.cpp, generated
// by tools/gen-glyphlist.py).
extern const uint8_t GlyphListCompressed[];
extern const size_t GlyphListCompressedSize;
extern const size_t GlyphListInflatedSize;

namespace {

// Layout of the unpacked table: 58 three-byte little-endian numbers, one per
// first byte "A".."z", each the 1-based position of that byte's first entry;
// then the entries (length byte, name, 16-bit little-endian value), sorted.
constexpr uint8_t kFirstGlyphByte = 0x41;  // "A"
constexpr uint8_t kLastGlyphByte = 0x7A;   // "z"
constexpr size_t kGlyphHeaderSize = (kLastGlyphByte - kFirstGlyphByte + 1) * 3;

std::mutex GInitLock;
std::atomic<bool> GInitialized{false};
std::string GGlyphList;
std::array<uint16_t, 256> GPDFDocEncoding{};

// PDFDocEncoding differs from Latin-1 in these bytes.
constexpr uint16_t kPDFDoc18To1F[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                       0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr uint16_t kPDFDoc80To9E[31] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr uint16_t kReplacementChar = 0xFFFD;

bool IsUndefinedPDFDocByte(int b) { return b == 0x7F || b == 0x9F || b == 0xAD; }

std::string InflateGlyphList() {
  std::string out(GlyphListInflatedSize, '\0');
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw rtl::Exception("The glyph list cannot be unpacked");
  zs.next_in = const_cast<Bytef*>(GlyphListCompressed);
  zs.avail_in = static_cast<uInt>(GlyphListCompressedSize);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != out.size())
    throw rtl::Exception("The glyph list cannot be unpacked");
  return out;
}

void EnsureInitialized() {
  if (!GInitialized.load(std::memory_order_acquire)) InitializeSorvikPDFLibraryFontConst();
}

uint32_t ReadHeaderNumber(const std::string& text, size_t index) {
  const size_t at = index * 3;
  return static_cast<uint8_t>(text[at]) | (static_cast<uint8_t>(text[at + 1]) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[at + 2])) << 16);
}

// Scans only the entries of the name's first byte; every step is checked
// against the table's length.
uint16_t LookUpGlyphList(const std::string& name) {
  const std::string& text = GGlyphList;
  const uint8_t first = static_cast<uint8_t>(name[0]);
  if (first < kFirstGlyphByte || first > kLastGlyphByte || text.size() < kGlyphHeaderSize)
    return 0;
  const uint32_t start = ReadHeaderNumber(text, first - kFirstGlyphByte);
  if (start == 0) return 0;
  size_t pos = start - 1;  // 1-based in the header
  while (pos < text.size()) {
    const size_t n = static_cast<uint8_t>(text[pos]);
    if (n == 0 || text.size() - pos < n + 3) break;
    if (static_cast<uint8_t>(text[pos + 1]) != first) break;  // next group reached
    if (n == name.size() && text.compare(pos + 1, n, name) == 0) {
      return static_cast<uint16_t>(static_cast<uint8_t>(text[pos + 1 + n]) |
                                   (static_cast<uint8_t>(text[pos + 2 + n]) << 8));
    }
    pos += n + 3;
  }
  return 0;
}

}  // namespace

void InitializeSorvikPDFLibraryFontConst() {
  std::lock_guard<std::mutex> lock(GInitLock);
  if (GInitialized.load(std::memory_order_relaxed)) return;
  GGlyphList = InflateGlyphList();
  BuildPDFDocEncodingTables();
  GInitialized.store(true, std::memory_order_release);
}

void FinalizeSorvikPDFLibraryFontConst() {
  std::lock_guard<std::mutex> lock(GInitLock);
  GInitialized.store(false, std::memory_order_release);
  std::string().swap(GGlyphList);
  GPDFDocEncoding.fill(0);
}

void BuildPDFDocEncodingTables() {
  for (int b = 0; b < 256; ++b) GPDFDocEncoding[b] = static_cast<uint16_t>(b);
  GPDFDocEncoding[0x16] = 0x0017;
  for (int i = 0; i < 8; ++i) GPDFDocEncoding[0x18 + i] = kPDFDoc18To1F[i];
  for (int i = 0; i < 31; ++i) GPDFDocEncoding[0x80 + i] = kPDFDoc80To9E[i];
  GPDFDocEncoding[0xA0] = 0x20AC;
  GPDFDocEncoding[0x7F] = kReplacementChar;
  GPDFDocEncoding[0x9F] = kReplacementChar;
  GPDFDocEncoding[0xAD] = kReplacementChar;
}

uint16_t PDFDocEncodingToUnicode(uint8_t Code) {
  EnsureInitialized();
  return GPDFDocEncoding[Code];
}

int32_t PDFDocEncodingIndexOf(uint16_t Value) {
  EnsureInitialized();
  const int own = Value & 0xFF;
  if (GPDFDocEncoding[own] == Value && !IsUndefinedPDFDocByte(own)) return own;
  // The undefined bytes decode to U+FFFD but never stand for it: writing U+FFFD
  // as one of them would store a byte that readers take for no character.
  for (int b = 0; b < 256; ++b) {
    if (GPDFDocEncoding[b] == Value && !IsUndefinedPDFDocByte(b)) return b;
  }
  return -1;
}

uint16_t GlyphNameToUnicode(const std::string& Name) {
  if (Name.empty()) return 0;
  EnsureInitialized();
  uint32_t result = LookUpGlyphList(Name);
  // "C" followed by a decimal code ("C65"). A number beyond the 32-bit range
  // makes the name unknown instead of failing the caller.
  if (Name.size() >= 2 && Name[0] == 'C') {
    uint64_t value = 0;
    bool digits = true;
    bool fits = true;
    for (size_t i = 1; i < Name.size(); ++i) {
      const char ch = Name[i];
      if (ch < '0' || ch > '9') {
        digits = false;
        break;
      }
      if (fits) {
        value = value * 10 + static_cast<uint64_t>(ch - '0');
        if (value > 0x7FFFFFFFu) fits = false;
      }
    }
    if (digits) result = fits ? static_cast<uint32_t>(value) & 0xFFFFu : 0;
  }
  return static_cast<uint16_t>(result);
}

}  // namespace pdflib
