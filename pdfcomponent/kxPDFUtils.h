// Small PDF routines shared by the document component: filter kinds and
// decoding by /Filter value, the object store's key, hexadecimal text strings,
// reading tokens backwards in operator text, references, generated resource
// names, rectangles and numbers from arrays; and the exception classes under
// which the reader, the loaders and the object store report malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxClasses.h"
#include "kxPDFConsts.h"
#include "kxUtils.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

class TkxPDFObject;
class TkxDocumentBudget;
class TkxPDFArrayObject;
class TkxPDFIndirectObject;
class TkxPDFIndirectReference;

// ---------------------------------------------------------------------------
// Exceptions for malformed input. Each derives from rtl::Exception directly
// and carries only its message; the texts are the constants below (the ones
// with a placeholder are built with rtl::Format).
//
// kx::EUnexpectedObjectError here is the reader's and store's class; the
// document class declares its own, distinct class under EPDFException with a
// different C++ name.

#define KX_PDF_PARSE_EXCEPTION(Name)      \
    class Name : public rtl::Exception {  \
    public:                               \
        using rtl::Exception::Exception;  \
    };

KX_PDF_PARSE_EXCEPTION(EUnexpectedError)
KX_PDF_PARSE_EXCEPTION(ETrailerError)
KX_PDF_PARSE_EXCEPTION(EStringReadError)
KX_PDF_PARSE_EXCEPTION(EArrayReadError)
KX_PDF_PARSE_EXCEPTION(ENameReadError)
KX_PDF_PARSE_EXCEPTION(EDictionaryReadError)
KX_PDF_PARSE_EXCEPTION(EStreamReadError)
KX_PDF_PARSE_EXCEPTION(EInvalidObjectNo)
KX_PDF_PARSE_EXCEPTION(EEndStreamError)
KX_PDF_PARSE_EXCEPTION(EBooleanError)
KX_PDF_PARSE_EXCEPTION(ENullObjectError)
KX_PDF_PARSE_EXCEPTION(EOffsetError)
KX_PDF_PARSE_EXCEPTION(ENumberReadError)
KX_PDF_PARSE_EXCEPTION(EInvalidHeader)
KX_PDF_PARSE_EXCEPTION(EUnsupportedVersion)
KX_PDF_PARSE_EXCEPTION(EInvalidPermission)
KX_PDF_PARSE_EXCEPTION(EUnexpectedObjectError)
KX_PDF_PARSE_EXCEPTION(EUnsupportedFilterError)
KX_PDF_PARSE_EXCEPTION(EUnexpectedFilterObject)
KX_PDF_PARSE_EXCEPTION(EInvalidIndex)
#undef KX_PDF_PARSE_EXCEPTION

// Message texts (printf placeholders where the message takes a value).
inline constexpr const char* SUnexpectedError = "Unexpected Error";
inline constexpr const char* SUnexpectedPDFObject = "Unexpected PDF object encountered";
inline constexpr const char* SErrorInsertingPageResource = "Error inserting page resource";
inline constexpr const char* SUnexpectedContentObject = "Unexpected content object for page %d";
inline constexpr const char* STrailerError = "Error reading PDF trailer";
inline constexpr const char* SStringReadError = "Error reading PDF string (%s)";
inline constexpr const char* SArrayReadError = "Error reading PDF array (%s)";
inline constexpr const char* SNameReadError = "Error reading PDF name string (%s)";
inline constexpr const char* SDictionaryReadError = "Error reading PDF dictionary (%s)";
inline constexpr const char* SStreamReadError = "Error reading PDF stream";
inline constexpr const char* SInvalidObjectNo = "Invalid object number";
inline constexpr const char* SEndStreamError = "Expected PDF endstream";
inline constexpr const char* SBooleanError = "Expected boolean (%s) object";
inline constexpr const char* SNullObjectError = "Expected PDF null object";
inline constexpr const char* SOffsetError = "Error reading document. Unable to read offset";
inline constexpr const char* SNumberReadError = "Error reading PDF number (%s)";
inline constexpr const char* SInvalidHeader = "Invalid PDF Header (%s)";
inline constexpr const char* SUnsupportedVersion = "Unsupported PDF Version (%s)";
inline constexpr const char* SInvalidPermission = "Invalid permission in encryption dictionary";
inline constexpr const char* SUnsupportedFilterName = "Unsupported filter (%s)";
inline constexpr const char* SUnsupportedFilter = "Unsupported filter";
inline constexpr const char* SUnexpectedFilterObject = "Unexpected filter object, found (%s)";
inline constexpr const char* SInvalidIndex = "Index Out Of Bounds!";

// ---------------------------------------------------------------------------
// Object store key: the (document, object, generation) triple itself. Two
// different triples are always two different keys (a decimal concatenation
// would make (101, 1, 10) and (101, 11, 0) one key and overflow for object
// numbers of a million and more).

struct TkxObjectKey {
    int32_t DocumentNumber = 0;
    int32_t ObjectNumber = 0;
    int32_t Generation = 0;

    friend bool operator==(const TkxObjectKey&, const TkxObjectKey&) = default;
};

TkxObjectKey MakeObjectKey(int32_t documentNumber, int32_t objectNumber, int32_t generation);
// Decimal digits of n: 1 for 0, else floor(log10(|n|)) + 1.
int32_t DecimalDigitCount(int64_t n);

// A key is a valid list ID when none of its numbers is negative; the number
// reported by EInvalidID is the first negative one.
bool IsValidObjectListID(const TkxObjectKey& key);
int32_t ObjectListIDNumber(const TkxObjectKey& key);

// (ID, object) pairs keyed by the store key (copied page lists and the like).
using TkxKeyedObjectList = TkxObjectListOf<TkxObjectKey>;

}  // namespace kx

template <>
struct std::hash<kx::TkxObjectKey> {
    size_t operator()(const kx::TkxObjectKey& key) const noexcept {
        uint64_t h = static_cast<uint32_t>(key.DocumentNumber);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.ObjectNumber);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.Generation);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

namespace kx {

// ---------------------------------------------------------------------------
// Filters by kind

enum TkxDecodeFilter : uint8_t {
    ftASCIIHexDecode,
    ftASCII85Decode,
    ftFlateDecode,
    ftRunLengthDecode,
    ftLZWDecode,
    ftCCITTFaxDecode,
    ftDCTDecode
};
using TkxDecodeFilters = std::vector<TkxDecodeFilter>;

// The filter names in kind order.
inline constexpr std::array<std::string_view, 7> PDFFilterNames = {
    "/ASCIIHexDecode", "/ASCII85Decode", "/FlateDecode", "/RunLengthDecode",
    "/LZWDecode",      "/CCITTFaxDecode", "/DCTDecode"};

// The kind of a filter name (exact, "/" included; "/A85" is the one
// abbreviation). Raises EUnsupportedFilterError "Unsupported filter (%s)".
TkxDecodeFilter FilterNameToKind(const std::string& name);

// Kinds of a /Filter value: a name gives one, an array one per item (each a
// name). Another kind of value raises EUnexpectedFilterObject; an array item
// that is not a name raises EkxInvalidCast "Invalid class typecast"; an array
// longer than kMaxFilterChain raises EUnsupportedFilterError. Nil gives none.
void GetDecodeFilters(const TkxPDFObject* filterValue, TkxDecodeFilters& kinds);

// Data decoded by one filter kind (trailing LF and CR cut off first; DCT
// answers the data; CCITT and unknown kinds raise EUnsupportedFilterError
// "Unsupported filter").
std::string DecodeStringByFilter(int32_t kind, const std::string& data);
// The same for a stream: a new stream at position 0 (CCITT and DCT answer the
// trimmed data; kinds above DCT raise). The given stream stays as it is.
std::unique_ptr<rtl::TMemoryStream> DecodeStreamByFilter(int32_t kind, rtl::TMemoryStream* stream);
// A new stream at position 0 with Source's data decoded through every filter
// of the /Filter value in order (DCT and CCITT stay encoded); a null value
// gives a plain copy. The source is read from position 0. With a budget, every
// step's output is charged to it and may not go past what it has left
// (EFilterLimitError with SDecodeBudgetExceeded).
std::unique_ptr<rtl::TMemoryStream> DecodeStreamByFilters(rtl::TStream* source, const TkxPDFObject* filterValue,
                                                          TkxDocumentBudget* budget = nullptr);

// ---------------------------------------------------------------------------
// Text strings, tokens, references, names, numbers

// A hexadecimal string's content (without "<" ">") as text: with a leading
// "FEFF" the UTF-16BE code units after it (further FEFF units skipped, a last
// incomplete unit dropped), else the bytes from the system code page.
// Characters that are not hexadecimal digits are skipped.
std::u16string HexTextToWide(const std::string& text);

// ISO 32000-1 7.2.3 names six white-space characters: NUL, TAB, LF, FF, CR
// and space. Any run of them separates two tokens; every reader of the
// component's file text (objects, keywords, cross-reference data, operator
// text) asks this one test. Where a line end is meant (after "stream", at a
// comment's end) only CR and LF count.
constexpr bool IsPDFWhiteSpace(uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The token that ends before position pos (1-based) of text; start receives
// the position of the delimiter before it, or 0 at the start of the text.
std::string ReadTokenBackward(const std::string& text, int32_t pos, int32_t& start);
// The last `count` tokens before pos (white space separates them), each
// run of separators written and counted as one blank; the result begins with
// the blank before the first token unless the text's start was reached.
std::string ReadTokensBackward(const std::string& text, int32_t pos, int32_t count);

// A new reference to the indirect object (same three numbers); the caller owns it.
std::unique_ptr<TkxPDFIndirectReference> MakeReference(const TkxPDFIndirectObject* obj);

// "/MVQFnt", "/MVQImg" or "/GS" followed by a random number below 2^31 - 1.
std::string NewFontResourceName();
std::string NewImageResourceName();
std::string NewGStateResourceName();

// Items 0 to 3 of the array as numbers (Left, Top, Right, Bottom receive
// items 0, 1, 2, 3). A missing or non-numeric item raises
// EUnexpectedObjectError "Unexpected PDF object encountered".
void ReadRectangle(const TkxPDFArrayObject* array, TkxFloatRect& rect);
// The value of an integer or real object; anything else (nil included)
// raises EUnexpectedObjectError "Unexpected PDF object encountered".
double NumberValue(const TkxPDFObject* obj);

}  // namespace kx
