// PDF name tables of the document component (names with their leading "/")
// and the type-name table of its object model. The index in a table is the
// value of the enumeration it stands for.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kx {

// Header version of a file, as the object reader answers it.
enum TkxPDFVersion : uint8_t { pvPDF10, pvPDF11, pvPDF12, pvPDF13, pvPDF14, pvPDF15, pvPDF16, pvPDF17, pvPDF20 };

enum TkxPageMode : uint8_t { pmNone, pmUseOutlines, pmUseThumbs, pmFullScreen, pmUseAttachments };
enum TkxPageLayout : uint8_t { plNone, plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };

inline constexpr std::array<std::string_view, 5> PDFPageModeNames = {
    "/UseNone", "/UseOutlines", "/UseThumbs", "/FullScreen", "/UseAttachments"};

inline constexpr std::array<std::string_view, 5> PDFPageLayoutNames = {
    "/None", "/SinglePage", "/OneColumn", "/TwoColumnLeft", "/TwoColumnRight"};

inline constexpr std::array<std::string_view, 3> PDFNonFullScreenPageModeNames = {
    "/UseNone", "/UseOutlines", "/UseThumbs"};

// Names of the object kinds 0, 1 and 3 to 11 (the 64-bit integer kind 2 has
// no entry of its own).
inline constexpr std::array<std::string_view, 11> PDFObjectTypeNames = {
    "Boolean Object", "Integer Object",    "Real Object", "String Object",
    "Name Object",    "Array Object",      "Dictionary Object", "Stream Object",
    "Null Object",    "IndirectReference Object", "Indirect Object"};

inline constexpr std::array<std::string_view, 8> PDFResourceCategoryNames = {
    "/Font", "/XObject", "/ExtGState", "/ColorSpace", "/Pattern", "/Shading", "/ProcSet", "/Properties"};

inline constexpr std::array<std::string_view, 8> PDFDestinationKindNames = {
    "/XYZ", "/Fit", "/FitH", "/FitV", "/FitR", "/FitB", "/FitBH", "/FitBV"};

// Index of the first entry equal to `text` (exact, case-sensitive); -1 when none.
int32_t IndexOfText(std::span<const std::string_view> table, std::string_view text);

}  // namespace kx
