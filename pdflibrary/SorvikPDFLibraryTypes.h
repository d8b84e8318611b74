// Unicode conversions of the PDF library: UTF-8 <-> UTF-16 converters with a
// shared set of options, and the PDF text string (PDFDocEncoding when every
// character has a byte there, else FE FF and UTF-16BE).
#pragma once
#include <cstdint>
#include <string>

namespace pdflib {

// Encoding forms. A wide string holds 16-bit units in memory order, so a
// big-endian form means byte-swapped units. UTF-16 forms combine surrogate
// pairs (up to U+10FFFF); UCS-2 forms stop at U+FFFF and take every surrogate
// as invalid. The byte-string side is always ufUTF8.
enum : int32_t {
  ufUTF8 = 0,
  ufUTF16LE = 1,
  ufUTF16BE = 2,
  ufUCS2LE = 3,
  ufUCS2BE = 4,
};

// What happens to an invalid character (a malformed sequence, a lone or
// unpaired surrogate, a value above the target's limit, U+FFFD itself, a
// noncharacter U+FDD0..U+FDEF or U+xxFFFE/U+xxFFFF).
enum : int32_t {
  epFail = 0,     // stop, empty the output (keeping a written byte-order mark), answer false
  epStop = 1,     // stop, keep what was converted so far, answer false
  epSkip = 2,     // drop the character
  epReplace = 3,  // write U+FFFD in its place
  epKeep = 4,     // (and above) write it unchanged: a decoded value as it is,
                  // undecodable UTF-8 bytes as one unit each
};

// Byte-order marks.
enum : int32_t {
  bmNone = 0,   // U+FEFF passes like any character
  bmStrip = 1,  // a U+FEFF met while nothing has been written is dropped
  bmWrite = 2,  // the output begins with a mark in the target's byte order
                // (EF BB BF for UTF-8); a U+FEFF met right after it is dropped
};

// The converters never throw. They answer false when the conversion stopped
// (epFail, epStop) or could not start (a wrong form for a side, an unknown
// form); Dest is empty when it could not start.
bool UTF8ToUTF16(const std::string& Source, std::u16string& Dest, int32_t SourceForm,
                 int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm);
bool UTF16ToUTF16(const std::u16string& Source, std::u16string& Dest, int32_t SourceForm,
                  int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm);
bool UTF16ToUTF8(const std::u16string& Source, std::string& Dest, int32_t SourceForm,
                 int32_t ErrorPolicy, int32_t BomMode, int32_t TargetForm);

// UTF-8 bytes to text: invalid sequences become U+FFFD, a leading byte-order
// mark is dropped.
std::u16string UTF8ToWide(const std::string& Bytes);
// Text (after removing a length prefix, see DecodeLengthPrefixedWide) to UTF-8:
// invalid characters become U+FFFD, a leading byte-order mark is dropped.
std::string WideToUTF8(const std::u16string& Text);

// The bytes of a PDF text string for Text (after removing a length prefix):
// one PDFDocEncoding byte per character when every character has one and
// ForceUTF16 is false, else FE FF followed by the text in UTF-16BE (invalid
// characters replaced by U+FFFD). An empty text gives no bytes.
void WideToPDFTextString(const std::u16string& Text, bool ForceUTF16, std::string& Result);
std::string WideToPDFTextString(const std::u16string& Text, bool ForceUTF16 = false);

}  // namespace pdflib
