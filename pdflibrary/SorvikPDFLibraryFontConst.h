// Character tables of the PDF library: PDFDocEncoding (both ways) and the
// glyph-name table (Adobe Glyph List names to Unicode values).
#pragma once
#include <cstdint>
#include <string>

namespace pdflib {

// Unpacks the built-in glyph-name table and builds the PDFDocEncoding table.
// Idempotent; the lookups below call it themselves when it has not run yet.
// Raises rtl::Exception only when the built-in data cannot be unpacked.
void InitializeSorvikPDFLibraryFontConst();
// Releases the tables (a later lookup builds them again).
void FinalizeSorvikPDFLibraryFontConst();

// Fills the PDFDocEncoding-to-Unicode table (part of the unit's initialisation).
void BuildPDFDocEncodingTables();

// The Unicode value of a PDFDocEncoding byte. The bytes that PDFDocEncoding
// leaves undefined (0x7F, 0x9F, 0xAD) give U+FFFD.
uint16_t PDFDocEncodingToUnicode(uint8_t Code);

// The PDFDocEncoding byte for a Unicode value, -1 when it has none. U+FFFD
// has none: the undefined bytes never stand for a character.
int32_t PDFDocEncodingIndexOf(uint16_t Value);

// The Unicode value of a glyph name, 0 when unknown. Names of the Adobe Glyph
// List (exact, case-sensitive), and "C" followed by decimal digits as that
// number modulo 65536 (a number beyond the 32-bit range makes the name
// unknown). Other forms ("uniXXXX", "uXXXXX", "gNN") have no rule here.
uint16_t GlyphNameToUnicode(const std::string& Name);

}  // namespace pdflib
