/*
 * Converts text between UTF-8 and the UTF-16/UCS-2 forms, and builds PDF text strings. Each public
 * converter first checks the forms. It then pairs a decoder (UTF8Decoder or UTF16Decoder) with a
 * sink (UTF16Sink or UTF8Sink) and hands both to Convert. Convert pulls one Step at a time, tests
 * the value against the target's limit and the invalid set, applies the byte-order-mark mode and
 * the error policy, and writes through the sink. Output is built in a local string and moved into
 * Dest, so Dest keeps its old text until the call ends.
 */
#include "pdflibrary/SorvikPDFLibraryTypes.h"

#include <cstddef>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"

namespace pdflib {

namespace {

// U+FEFF is written at the start by bmWrite, and a leading one is dropped by bmStrip or right
// after the mark by bmWrite.
constexpr uint32_t kByteOrderMark = 0xFEFF;
// U+FFFD is written by epReplace, but IsValidChar also counts it as invalid input, so a U+FFFD
// already in the source goes through the error policy.
constexpr uint32_t kReplacementChar = 0xFFFD;

// Relies on ufUTF16LE..ufUCS2BE being 1..4, so ufUTF8 (0) and any value outside 1..4 are no UTF-16
// form.
bool IsUTF16Form(int32_t form) { return form >= ufUTF16LE && form <= ufUCS2BE; }
bool IsBigEndianForm(int32_t form) { return form == ufUTF16BE || form == ufUCS2BE; }
bool IsUCS2Form(int32_t form) { return form == ufUCS2LE || form == ufUCS2BE; }
// A UCS-2 target holds one unit per character, so anything above U+FFFF is invalid for it.
uint32_t LimitOf(int32_t targetForm) { return IsUCS2Form(targetForm) ? 0xFFFF : 0x10FFFF; }
// Exchanges the two bytes of a unit, e.g. 0x1234 becomes 0x3412; applied on read and on write for
// big-endian forms.
char16_t Swap(char16_t u) { return static_cast<char16_t>((u >> 8) | ((u & 0xFF) << 8)); }
bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A character is valid when it is at most limit and is no surrogate, not U+FFFD and no
// noncharacter. For example 0x1FFFE & 0xFFFE is 0xFFFE, so it fails the last test, as does 0xFFFF.
bool IsValidChar(uint32_t c, uint32_t limit) {
  if (c > limit) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == kReplacementChar) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF of every plane
  return true;
}

// One step of a decoder: either a decoded value, or the raw units of an
// undecodable sequence (kept for the epKeep policy).
struct Step {
  // Either decoded is true with value set, or it is false with the consumed undecodable units in
  // raw[0..rawCount).
  bool decoded = false;
  uint32_t value = 0;
  uint32_t raw[4] = {0, 0, 0, 0};
  int rawCount = 0;
};

// Holds the string by reference, so the string must outlive the decoder; each Next consumes at
// least one byte, so the loop in Convert ends.
class UTF8Decoder {
 public:
  explicit UTF8Decoder(const std::string& s) : s_(s) {}
  bool AtEnd() const { return pos_ >= s_.size(); }

  Step Next() {
    const uint8_t h = Byte(pos_);
    // Counts the bytes that exist after the lead, so the branches below never read past the end.
    const size_t follows = s_.size() - pos_ - 1;
    if (h < 0x80) return Take(1, h);
    if (h <= 0xC1) return Fail(1);  // continuation byte or overlong lead
    if (h <= 0xDF) {
      if (follows < 1) return Fail(1);
      const uint8_t b1 = Byte(pos_ + 1);
      if (!IsTrail(b1)) return Fail(2);
      // E.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      return Take(2, ((h & 0x1Fu) << 6) | (b1 & 0x3Fu));
    }
    if (h <= 0xEF) {
      if (follows < 2) return Fail(1);
      const uint8_t b1 = Byte(pos_ + 1);
      const uint8_t lo = h == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
      const uint8_t hi = h == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
      // On a bad second byte, the lead and that byte are consumed together as one failure.
      if (b1 < lo || b1 > hi) return Fail(2);
      const uint8_t b2 = Byte(pos_ + 2);
      if (!IsTrail(b2)) return Fail(3);
      return Take(3, ((h & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu));
    }
    if (h <= 0xF4) {
      if (follows < 2) return Fail(1);
      if (follows < 3) return Fail(2);
      const uint8_t b1 = Byte(pos_ + 1);
      const uint8_t lo = h == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
      const uint8_t hi = h == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
      if (b1 < lo || b1 > hi) return Fail(2);
      const uint8_t b2 = Byte(pos_ + 2);
      if (!IsTrail(b2)) return Fail(3);
      const uint8_t b3 = Byte(pos_ + 3);
      if (!IsTrail(b3)) return Fail(4);
      return Take(4, ((h & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) |
                         (b3 & 0x3Fu));
    }
    return Fail(1);  // F5..FF never start a sequence
  }

 private:
  static bool IsTrail(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
  uint8_t Byte(size_t i) const { return static_cast<uint8_t>(s_[i]); }
  // Take consumes n bytes and answers the value. Fail copies the n bytes at pos_ into raw before
  // consuming them, so Convert can write them back under epKeep.
  Step Take(size_t n, uint32_t value) {
    pos_ += n;
    Step st;
    st.decoded = true;
    st.value = value;
    return st;
  }
  Step Fail(size_t n) {
    Step st;
    for (size_t i = 0; i < n; ++i) st.raw[st.rawCount++] = Byte(pos_ + i);
    pos_ += n;
    return st;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Swaps units of big-endian forms before any test, so the surrogate checks see character values;
// the string must outlive the decoder.
class UTF16Decoder {
 public:
  UTF16Decoder(const std::u16string& s, int32_t form)
      : s_(s), swap_(IsBigEndianForm(form)), ucs2_(IsUCS2Form(form)) {}
  bool AtEnd() const { return pos_ >= s_.size(); }

  Step Next() {
    Step st;
    const uint32_t u = Unit(pos_++);
    // Non-surrogate units decode to themselves, including U+FEFF and noncharacters, which Convert
    // then judges.
    const bool surrogate = IsHighSurrogate(u) || IsLowSurrogate(u);
    if (!surrogate) {
      st.decoded = true;
      st.value = u;
      return st;
    }
    st.raw[st.rawCount++] = u;
    // A surrogate stays undecoded in a UCS-2 form, when it is a low surrogate, or when a high
    // surrogate is the last unit.
    if (ucs2_ || IsLowSurrogate(u) || pos_ >= s_.size()) return st;
    const uint32_t v = Unit(pos_++);
    if (IsLowSurrogate(v)) {
      st.decoded = true;
      // E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      st.value = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      st.rawCount = 0;
      return st;
    }
    st.raw[st.rawCount++] = v;  // the unit after an unpaired high surrogate goes with it
    return st;
  }

 private:
  uint32_t Unit(size_t i) const { return swap_ ? Swap(s_[i]) : s_[i]; }

  const std::u16string& s_;
  bool swap_;
  bool ucs2_;
  size_t pos_ = 0;
};

// Splits values above U+FFFF into a surrogate pair and swaps each unit for big-endian targets;
// Size and Truncate let Convert record and restore the length after the byte-order mark.
class UTF16Sink {
 public:
  UTF16Sink(std::u16string& out, int32_t form) : out_(out), swap_(IsBigEndianForm(form)) {}
  void Put(uint32_t c) {
    if (c < 0x10000) {
      Unit(static_cast<char16_t>(c));
    } else {
      // E.g. 0x1F600 - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
      // unit is 0xDC00 + 0x200 = 0xDE00.
      c -= 0x10000;
      Unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      Unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  size_t Size() const { return out_.size(); }
  void Truncate(size_t n) { out_.resize(n); }

 private:
  void Unit(char16_t u) { out_.push_back(swap_ ? Swap(u) : u); }
  std::u16string& out_;
  bool swap_;
};

// Encodes each value in one to four bytes chosen by its size; e.g. 0xE9 gives C3 A9 and U+FEFF
// gives EF BB BF.
class UTF8Sink {
 public:
  explicit UTF8Sink(std::string& out) : out_(out) {}
  void Put(uint32_t c) {
    if (c < 0x80) {
      Byte(c);
    } else if (c < 0x800) {
      Byte(0xC0 | (c >> 6));
      Byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      Byte(0xE0 | (c >> 12));
      Byte(0x80 | ((c >> 6) & 0x3F));
      Byte(0x80 | (c & 0x3F));
    } else {
      Byte(0xF0 | (c >> 18));
      Byte(0x80 | ((c >> 12) & 0x3F));
      Byte(0x80 | ((c >> 6) & 0x3F));
      Byte(0x80 | (c & 0x3F));
    }
  }
  size_t Size() const { return out_.size(); }
  void Truncate(size_t n) { out_.resize(n); }

 private:
  void Byte(uint32_t b) { out_.push_back(static_cast<char>(b)); }
  std::string& out_;
};

// Every decoded character goes through the validity test, then the
// byte-order-mark rule, then (when invalid) the error policy.
template <class Decoder, class Sink>
bool Convert(Decoder& in, Sink& out, int32_t policy, int32_t bomMode, uint32_t limit) {
  // markSize is the output length right after the mark, or 0 without bmWrite; epFail truncates
  // back to it and the mark-skip test compares against it.
  size_t markSize = 0;
  if (bomMode == bmWrite) {
    out.Put(kByteOrderMark);
    markSize = out.Size();
  }
  while (!in.AtEnd()) {
    const Step st = in.Next();
    const bool valid = st.decoded && IsValidChar(st.value, limit);
    if (valid) {
      // A U+FEFF is dropped only while nothing beyond the mark has been written, so several
      // leading ones are all dropped, while one after any written character passes through.
      if (st.value == kByteOrderMark &&
          ((bomMode == bmStrip && out.Size() == 0) || (bomMode == bmWrite && out.Size() == markSize)))
        continue;
      out.Put(st.value);
      continue;
    }
    // epStop keeps the partial output, while epSkip and epReplace go on with the next step.
    if (policy == epStop) return false;
    if (policy == epSkip) continue;
    if (policy == epReplace) {
      out.Put(kReplacementChar);
      continue;
    }
    // Under epKeep, a decoded but invalid value (e.g. above a UCS-2 limit) is written as is, and
    // undecodable input is written with each raw byte or unit as its own character.
    if (policy >= epKeep) {
      if (st.decoded) {
        out.Put(st.value);
      } else {
        for (int i = 0; i < st.rawCount; ++i) out.Put(st.raw[i]);
      }
      continue;
    }
    out.Truncate(markSize);  // epFail (and any unknown negative policy)
    return false;
  }
  return true;
}

// Reserves room for the source length plus a tenth plus 40, e.g. 150 for 100; the output is shrunk
// to fit afterwards.
size_t InitialCapacity(size_t sourceLength) { return sourceLength + sourceLength / 10 + 40; }

}  // namespace

// A wrong form on either side empties Dest and returns false without reading Source.
bool UTF8ToUTF16(const std::string& Source, std::u16string& Dest, int32_t SourceForm,
                 int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm) {
  std::u16string out;
  if (SourceForm != ufUTF8 || !IsUTF16Form(TargetForm)) {
    Dest.clear();
    return false;
  }
  out.reserve(InitialCapacity(Source.size()));
  UTF8Decoder in(Source);
  UTF16Sink sink(out, TargetForm);
  // The limit comes from the target form, so ufUCS2LE and ufUCS2BE reject every character above
  // U+FFFF.
  const bool ok = Convert(in, sink, ErrorPolicy, BomMode, LimitOf(TargetForm));
  out.shrink_to_fit();
  Dest = std::move(out);
  return ok;
}

bool UTF16ToUTF16(const std::u16string& Source, std::u16string& Dest, int32_t SourceForm,
                  int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm) {
  std::u16string out;
  if (!IsUTF16Form(SourceForm) || !IsUTF16Form(TargetForm)) {
    Dest.clear();
    return false;
  }
  out.reserve(InitialCapacity(Source.size()));
  // The source form decides the swapping and surrogate pairing on read, and the target form
  // decides them on write, so the call also changes byte order or moves between UTF-16 and UCS-2.
  UTF16Decoder in(Source, SourceForm);
  UTF16Sink sink(out, TargetForm);
  const bool ok = Convert(in, sink, ErrorPolicy, BomMode, LimitOf(TargetForm));
  out.shrink_to_fit();
  Dest = std::move(out);
  return ok;
}

bool UTF16ToUTF8(const std::u16string& Source, std::string& Dest, int32_t SourceForm,
                 int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm) {
  std::string out;
  if (!IsUTF16Form(SourceForm) || TargetForm != ufUTF8) {
    Dest.clear();
    return false;
  }
  out.reserve(InitialCapacity(Source.size()));
  UTF16Decoder in(Source, SourceForm);
  UTF8Sink sink(out);
  // UTF-8 holds the full range, so the limit is fixed at U+10FFFF.
  const bool ok = Convert(in, sink, ErrorPolicy, BomMode, 0x10FFFF);
  out.shrink_to_fit();
  Dest = std::move(out);
  return ok;
}

std::u16string UTF8ToWide(const std::string& Bytes) {
  std::u16string out;
  // With epReplace, Convert always runs to the end, so the result is ignored.
  UTF8ToUTF16(Bytes, out, ufUTF8, epReplace, bmStrip, ufUTF16LE);
  return out;
}

std::string WideToUTF8(const std::u16string& Text) {
  std::string out;
  UTF16ToUTF8(DecodeLengthPrefixedWide(Text), out, ufUTF16LE, epReplace, bmStrip, ufUTF8);
  return out;
}

void WideToPDFTextString(const std::u16string& Text, bool ForceUTF16, std::string& Result) {
  const std::u16string text = DecodeLengthPrefixedWide(Text);
  Result.clear();
  if (text.empty()) return;
  // Tries one byte per character first; the first character without a code (a negative index)
  // abandons the attempt and falls through to UTF-16.
  if (!ForceUTF16) {
    std::string bytes;
    bytes.reserve(text.size());
    bool all = true;
    for (char16_t ch : text) {
      const int32_t code = PDFDocEncodingIndexOf(ch);
      if (code < 0) {
        all = false;
        break;
      }
      bytes.push_back(static_cast<char>(code));
    }
    if (all) {
      Result = std::move(bytes);
      return;
    }
  }
  std::u16string be;
  // bmWrite starts the units with U+FEFF, and epReplace lets the conversion run to the end.
  UTF16ToUTF16(text, be, ufUTF16LE, epReplace, bmWrite, ufUTF16BE);
  // The units are byte-swapped, so their little-endian bytes are the
  // big-endian bytes of the characters: FE FF, then high byte first.
  Result.reserve(be.size() * 2);
  for (char16_t u : be) {
    Result.push_back(static_cast<char>(u & 0xFF));
    Result.push_back(static_cast<char>(u >> 8));
  }
}

std::string WideToPDFTextString(const std::u16string& Text, bool ForceUTF16) {
  std::string result;
  WideToPDFTextString(Text, ForceUTF16, result);
  return result;
}

// Text strings of the object model live here, next to the encoding they use.
void TPDFString::SetText(const std::u16string& Text) {
  SetValue(WideToPDFTextString(Text, false));
  SetWriteMode(smLiteral);
}

TPDFString* TPDFStructure::NewTextString(const std::u16string& Text) {
  // The string is created empty and then filled by SetText, so its bytes go through the
  // PDFDocEncoding or UTF-16BE choice.
  TPDFString* result = NewString(std::string(), smLiteral);
  result->SetText(Text);
  return result;
}

}  // namespace pdflib
