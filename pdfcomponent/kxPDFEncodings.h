// The single-byte encodings a stamp's simple font can declare (the indexes of
// kxEncodingNames: WinAnsiEncoding, MacRomanEncoding, MacExpertEncoding,
// StandardEncoding, PDFDocEncoding): which character each code stands for,
// the /Encoding value the font carries, and a text turned into the codes of
// that encoding. The bytes a stamp shows and the font's /Encoding and
// /Widths are made from the same table, so a reader finds the glyphs the
// user typed.
#pragma once

#include <cstdint>
#include <string>

#include "pdfcomponent/kxPDFObjects.h"

namespace kx {

constexpr uint8_t kxEncodingCount = 5;

// The encoding a template's index stands for: an index outside the table
// means WinAnsiEncoding, as for the font's /Encoding.
uint8_t StampEncodingIndex(uint8_t Index);

// The character code Code stands for in the encoding, 0 when the encoding
// leaves it undefined. Codes below 32 are not glyph codes here (0).
char16_t EncodingCharacter(uint8_t Index, uint8_t Code);

// Text as codes of the encoding. Characters below 32 (line feed, tab ...) are
// kept as they are: the content writer handles them. A character the
// encoding lacks is replaced: by its letter without the accent, or a close
// spelling ("EUR" for the euro sign, "ss", "AE", straight quotes for curly
// ones) when the encoding has those, else by "?", and by a space in an
// encoding without "?" (MacExpertEncoding, which holds figures, fractions and
// ligatures but no letters). Answers the number of characters replaced.
int32_t EncodeText(const std::u16string& Text, uint8_t Index, std::string& Bytes);

// Codes of the encoding back to text (undefined codes become U+FFFD).
std::u16string DecodeText(const std::string& Bytes, uint8_t Index);

// The /Encoding value of a simple font: the name of a predefined font
// encoding (WinAnsiEncoding, MacRomanEncoding, MacExpertEncoding), or, for
// StandardEncoding and PDFDocEncoding, which are no font encoding names of
// PDF (readers take them for the font's own encoding), an encoding
// dictionary: WinAnsiEncoding with /Differences wherever the two part.
TkxPDFObjectPtr FontEncodingValue(uint8_t Index);

// True when a font's /Encoding value (a name's text with its "/") is what
// FontEncodingValue writes as a name for the index.
bool IsFontEncodingName(uint8_t Index, const std::string& EncodingText);

}  // namespace kx
