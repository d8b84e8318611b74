// Small helpers of the whole PDF library: the one rule for writing numbers
// into PDF text, the locale-free number readers, and the library's containers
// and utilities.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// ---- Numbers ----

// The text of Value for PDF object text and page content, with at most
// Decimals digits after the point: the value scaled by 10^Decimals is rounded
// to the nearest integer (a tie goes to the even one), trailing zeros and a
// trailing point are dropped, and zero is always "0" (never "-0"). The decimal
// separator is "." whatever the locale. A value too large for Decimals keeps
// as many decimals as fit in 64 bits; magnitudes from 2^63 on (infinities
// included) are written as +-9223372036854775807, and NaN as 0, so the text is
// always a valid PDF number.
std::string RealToPDFNumber(double Value, int32_t Decimals);

// Reads a decimal number: leading blanks (0x20) are skipped, one or more "-"
// make it negative, then digits, optionally "." and more digits; reading stops
// at the first other character (no "+", no exponent). An empty or unreadable
// text gives 0. Independent of the locale.
double StrToFloatPDF(std::string_view Text);
void ParseDecimalText(std::string_view Text, double& Value);

// A number written with an exponent letter "E": the text before the first "E"
// by StrToFloatPDF times ten to the integer after it (0 when that is not an
// integer). Without an "E" the result is 0. Can answer an infinity or NaN for
// extreme exponents (the number writer turns those into valid text).
double StrToFloatWithExponent(std::string_view Text);

// True when the trimmed text consists of digits, at most one ".", and "-"
// only in front (an empty text counts as numeric).
bool IsNumericText(std::string_view Text);

// ---- Object headers ----

// The position after the white space and comments at Position of Text, as
// they may stand between the tokens of an object header "N G obj". A comment
// runs from "%" to the next CR or LF. White space alone is passed over for at
// most BlankLimit bytes (each header reader keeps its own reach); once a
// comment starts, comments and white space are passed over for at most
// CommentLimit more bytes. A comment cut by that bound ends nothing: the
// answer is then its "%", which no token starts with. Readers that look at
// one place (an entry's offset) pass kWholeComments; the searches that look
// at many places keep kMaxHeaderCommentBytes.
constexpr size_t kWholeComments = std::string_view::npos;
size_t SkipHeaderGap(std::string_view Text, size_t Position, size_t BlankLimit,
                     size_t CommentLimit = kMaxHeaderCommentBytes);

// True when the object header "N G obj" starts at Position of Text: two runs
// of at most 10 digits, each followed by white space or comments
// (SkipHeaderGap, with BlankLimit and CommentLimit), then "obj"; with
// KeywordNeedsGap false "obj" may follow the generation at once ("4 0obj").
// Number and Generation are the runs' values (-1 when one does not fit 32
// bits); End is the position after "obj".
bool ObjectHeaderStartsAt(std::string_view Text, size_t Position, size_t BlankLimit, int64_t& Number,
                          int64_t& Generation, size_t& End, bool KeywordNeedsGap = true,
                          size_t CommentLimit = kMaxHeaderCommentBytes);

// ---- Stream data ----

// The end of a stream's data before an "endstream" keyword at End: the line
// end that must precede the keyword is not data, nor are blanks after that
// line end. Blanks with no line end before them may be data (binary bytes
// 0x00, 0x20 ...) and are kept. Start is where the data begin.
size_t StreamDataEndBefore(std::string_view Text, size_t Start, size_t End);

// Whether Data, taken for a stream's raw bytes, are whole by the stream's own
// structure: AES data are the 16-byte IV and whole 16-byte blocks, Flate data
// one complete zlib stream whose checksum matches. For RC4 data without Flate
// nothing tells, and every length is whole: the bytes are read as qpdf's
// recovery reads them. Empty for data in the clear that nothing tells of.
using TStreamDataCheck = std::function<bool(std::string_view Data)>;

// The end of the data of a stream that start at Start and that an
// "endstream" at Keyword closes, when no stated length says where they end.
// A last 0x0A or 0x0D before the keyword may be data or the line end in front
// of it (writers of encrypted files put "endstream" straight after the data):
// the longest of the ends that Whole takes, from every byte up to the keyword
// down to the end without the line end (StreamDataEndBefore); that last one
// when Whole is empty or takes none.
size_t StreamDataEndAtKeyword(std::string_view Text, size_t Start, size_t Keyword, const TStreamDataCheck& Whole);

// The end of the data of a stream that start at Start when white space and
// "endstream" follow the stated end StatedEnd: StatedEnd, unless the
// structure shows the data whole only with some of that white space (a last
// 0x0A, 0x0D, blank or NUL of encrypted data taken for the white space before
// the keyword by a /Length short by it), looked at up to
// kStreamDataWhiteReach bytes on.
constexpr size_t kStreamDataWhiteReach = 16;
size_t StatedStreamDataEnd(std::string_view Text, size_t Start, size_t StatedEnd, const TStreamDataCheck& Whole);

// Bytes past the start of an "endstream" keyword that StreamDataEndInClosing
// looks at, at most: the keyword, "endobj", the next object's header (with
// comments in its gaps) and the white space between them.
constexpr size_t kStreamClosingReach = 9 + 6 + 3 + 2 * 10 + 4 * kMaxStreamClosingBlanks + 2 * kMaxHeaderCommentBytes;

// Where the data of a stream that start at DataStart end when their stated
// end StatedEnd runs into the sequence that closes the stream: "endstream",
// white space, "endobj" (which some writers leave out), white space, then
// the next object's header "N G obj", a "xref", "trailer" or "startxref"
// keyword or the end of Text. StatedEnd must lie past the start of that
// "endstream" (the last one before StatedEnd, at or after DataStart) and no
// further than the end of the sequence; the answer is then the end of the
// data before the keyword (StreamDataEndBefore). npos otherwise. Looks at no
// byte from StatedEnd + kStreamClosingReach on, so a reader that holds that
// many bytes past the stated end (or the rest of the file) can ask.
size_t StreamDataEndInClosing(std::string_view Text, size_t DataStart, size_t StatedEnd,
                              const TStreamDataCheck& Whole = {});

// Where the data of a stream that start at DataStart end when their stated
// end StatedEnd is short (no line end and "endstream" follow it): at the
// first "endstream" from StatedEnd on that the sequence closing a stream
// follows (see StreamDataEndInClosing). npos when Text holds none.
size_t StreamDataEndPastShortLength(std::string_view Text, size_t DataStart, size_t StatedEnd,
                                   const TStreamDataCheck& Whole = {});

// ---- Utilities ----

}  // namespace pdflib

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

namespace pdflib {

// Containers and helpers used throughout the library; bodies in
// SorvikPDFLibraryExtraUtilities.cpp.

// Seeds the process-wide random generator (once; later calls do nothing).
void InitializeSorvikPDFLibraryExtra();

// Byte-string comparison in the system code page over the full lengths
// (embedded NULs included): -1, 0 or 1.
int32_t CompareTextCaseSensitive(const std::string& A, const std::string& B);
int32_t CompareTextIgnoreCase(const std::string& A, const std::string& B);

// One item of TVelqoPDFStringList. The object is any caller value (an object
// pointer, or a small integer cast to a pointer); the list never frees it.
struct TVelqoPDFStringItem {
    std::string FString;
    void* FObject = nullptr;
};

// The library's own string list: items in one block that grows
// geometrically; optionally sorted (placement by binary search) with a
// duplicate policy. The library's lists stay unsorted and call Sort where
// they need order.
class TVelqoPDFStringList : public rtl::TObject {
public:
    // Duplicate policies of a sorted list.
    static constexpr uint8_t dupIgnoreExisting = 0;   // answer the existing index, add nothing
    static constexpr uint8_t dupLeftmost = 1;         // accept; Find answers the leftmost equal item
    static constexpr uint8_t dupInsertAtMatch = 2;    // accept at the equal item the search met

    TVelqoPDFStringList();
    ~TVelqoPDFStringList() override;

    int32_t Add(const std::string& S);
    int32_t AddObject(const std::string& S, void* Obj);
    // Index from 0 to Count; raises rtl::EListError outside that range.
    void InsertItem(int32_t Index, const std::string& S, void* Obj);
    // Binary search over the whole list (meaningful on a sorted list).
    bool Find(const std::string& S, int32_t& Index) const;

    // An index outside 0..Count-1 gives an empty text.
    std::string GetString(int32_t Index) const;
    // An index outside 0..Count-1 gives nil / changes nothing.
    void* GetObject(int32_t Index) const;
    void SetObject(int32_t Index, void* Obj);
    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }

    // Swaps strings and objects; indexes outside the list change nothing.
    void ExchangeItems(int32_t I, int32_t J);
    // Sorts the whole list (not stable); the sorted flag is left alone.
    void Sort();
    // Replaces the contents by the non-empty lines of Text (CR, LF and NUL
    // break lines); an empty text gives one empty item.
    void SetText(const std::string& Text);
    void Clear();
    int32_t CompareStrings(const std::string& A, const std::string& B) const;
    // Reallocates the block to NewCapacity items (items past it are dropped).
    void SetCapacity(int32_t NewCapacity);

    bool GetSorted() const { return FSorted; }
    void SetSorted(bool Value) { FSorted = Value; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
    uint8_t GetDuplicates() const { return FDuplicates; }
    void SetDuplicates(uint8_t Value) { FDuplicates = Value; }

protected:
    void Grow();
    void QuickSort(int32_t Low, int32_t High);

    std::unique_ptr<TVelqoPDFStringItem[]> FItems;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    bool FSorted = false;
    bool FCaseSensitive = false;
    uint8_t FDuplicates = 0;
};

class TVelqoPDFCaseSensitiveStringList : public TVelqoPDFStringList {
public:
    TVelqoPDFCaseSensitiveStringList();
};

// Ascending order of two 32-bit integers: negative, 0 or positive.
int CompareIntegers(int32_t A, int32_t B);

// A TList whose item slots hold 32-bit integers.
class TVelqoPDFIntegerList : public rtl::TList {
public:
    int32_t AddValue(int32_t Value);
    int32_t Value(int32_t Index) const;   // raises rtl::EListError on a bad index
    void SortAscending();
    int32_t IndexOfValue(int32_t Value) const;   // -1 when absent
};

// A set of unsigned 32-bit numbers with constant-time test-and-insert for
// dense ranges. Numbers are grouped by their high 16 bits; a group starts as
// a short sorted array and becomes a 65,536-bit map once it is large enough
// to pay for it, so memory follows the numbers actually stored (input that
// spreads a few numbers over many groups cannot make it large), and asking
// about a number never allocates.
class TVPLSortedUniqueIntegerList : public rtl::TObject {
public:
    TVPLSortedUniqueIntegerList();
    ~TVPLSortedUniqueIntegerList() override;

    // True when Value was absent; it is present afterwards.
    bool TestAndAdd(uint32_t Value);
    bool Contains(uint32_t Value) const;
    void Clear();
    // Number of distinct values held.
    int64_t Count() const { return FCount; }
    // Every value held, ascending.
    std::vector<uint32_t> Values() const;

private:
    struct TGroup;
    std::map<uint16_t, std::unique_ptr<TGroup>> FGroups;
    int64_t FCount = 0;
};

// Files by wide name. A handle is a file descriptor; VelqoPDFInvalidHandle
// when nothing is open.
using TVelqoPDFFileHandle = int;
constexpr TVelqoPDFFileHandle VelqoPDFInvalidHandle = -1;
// Modes of TVelqoPDFWideFileStream: bits 0-1 access (0 read, 1 write, 2 both),
// bits 4-7 sharing (0 to 4; accepted, not enforced on this platform);
// VelqoPDFFileCreate creates or truncates the file.
constexpr uint16_t VelqoPDFFileOpenRead = 0x0020;   // read, others may read
constexpr uint16_t VelqoPDFFileCreate = 0xFFFF;

// Opens an existing regular file; a mode with access 3 or sharing above 4,
// a missing file or a directory gives VelqoPDFInvalidHandle.
TVelqoPDFFileHandle WideFileOpen(const std::u16string& Path, uint32_t Mode);
// Creates or truncates a file for reading and writing.
TVelqoPDFFileHandle WideFileCreate(const std::u16string& Path);
TVelqoPDFFileHandle WideFileCreateWithRights(const std::u16string& Path, uint32_t Rights);
void WideFileClose(TVelqoPDFFileHandle Handle);
// True for an existing entry that is not a directory.
bool FindWideFile(const std::u16string& Path);
bool WideFileExists(const std::u16string& Path);
bool WideDeleteFile(const std::u16string& Path);

// A stream over a file opened by wide name. Read and Write move all the
// bytes asked for (looping over partial transfers); a read stops short only
// at the end of the file. A failing system call raises rtl::EReadError /
// rtl::EWriteError instead of answering a short count.
class TVelqoPDFWideFileStream : public rtl::TStream {
public:
    // Mode VelqoPDFFileCreate creates the file, any other mode opens it.
    // Raises rtl::EFCreateError "Error" when that fails.
    TVelqoPDFWideFileStream(const std::u16string& Path, uint16_t Mode);
    TVelqoPDFWideFileStream(const std::u16string& Path, uint16_t Mode, uint32_t Rights);
    ~TVelqoPDFWideFileStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // The new position, -1 when the system refuses the move.
    int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
    // Sets the end of the file at Size (the position moves there); raises
    // rtl::EStreamError with the system's error text on failure.
    void SetSize(int64_t Size) override;
    void SetSize64(int64_t Size);
    TVelqoPDFFileHandle Handle() const { return FHandle; }

private:
    TVelqoPDFFileHandle FHandle = VelqoPDFInvalidHandle;
};

std::unique_ptr<TVelqoPDFWideFileStream> OpenWideFileStream(const std::u16string& Path, uint16_t Mode);

// PDF date text "D:yyyymmddhhmmss" followed by the zone: "Z" at offset 0,
// else +hh'mm' / -hh'mm' with the offset in force at that moment. With Shift
// the time is taken as universal time and moved to local time first.
// Raises rtl::EConvertError for a time outside the years 1 to 9999.
std::string DateTimeToPDFDate(rtl::TDateTime Time, bool Shift);
std::string NowToPDFDate();

// 8 lower-case hexadecimal characters, different on every call.
std::string NewUniqueTag();
// Decimal text with leading zeros up to Width; a negative value gives Width zeros.
std::string IntToZeroPadded(int64_t Value, int32_t Width);
// The system temporary folder with a trailing separator.
std::u16string GetTempFolder();

// One step of long division: (Remainder * 2^32 + Word) mod Divisor.
uint32_t LongDivideStep(uint32_t Remainder, uint32_t Word, uint32_t Divisor);
// Remainder of the 128-bit unsigned value Words[3]:Words[2]:Words[1]:Words[0]
// (the last word most significant) divided by Divisor; raises rtl::EConvertError
// for a divisor of 0.
uint32_t Remainder128(const std::array<uint32_t, 4>& Words, uint32_t Divisor);

// True when a component with that ProgID is available.
bool IsProgIDRegistered(const std::u16string& ProgID);

// Removes a two-character length prefix (U+E7xx, U+F8xx: low and high byte of
// the length) and cuts the rest to that length; other text is returned unchanged.
std::u16string DecodeLengthPrefixedWide(const std::u16string& Text);

std::string RealToPDFNumberValue(double Value, int32_t Decimals);

// Thin text and number helpers.
int32_t PosStr(const std::string& Sub, const std::string& Text);   // 1-based, 0 when absent
std::string TrimStr(const std::string& Text);                       // drops codes <= 32 at both ends
std::string CopyStr(const std::string& Text, int64_t Start, int64_t Count);   // Start 1-based
bool EndsWithStr(const std::string& Text, const std::string& Suffix);
int32_t StrToIntStrict(const std::string& Text);                    // raises rtl::EConvertError
int32_t StrToIntDefault(const std::string& Text, int32_t Default);
int64_t StrToInt64Default(const std::string& Text, int64_t Default);
std::string IntToHexStr(int32_t Value, int32_t Digits);             // upper case, two's complement
std::string IntToHexStr(int64_t Value, int32_t Digits);
std::string UpperCaseStr(const std::string& Text);                  // ASCII letters only
std::string IntToText(int64_t Value);
// General format: up to 15 significant digits, "." as decimal separator,
// scientific notation (1E20, 1.5E-10) for very large or small magnitudes.
std::string FloatToText(double Value);
// Picture formatting of numbers: "0" and "#" digit places, "." decimal point,
// "," thousands, "E+"/"E-" exponent, quoted literals, ";" sections
// (positive;negative;zero). Ties round away from zero.
std::string FormatFloatText(const std::string& Picture, double Value);
// Picture formatting of date-times: y yy yyyy, m mm mmm mmmm, d dd ddd dddd,
// h hh, n nn, s ss, z zzz, am/pm a/p ampm, "/" and ":", quoted literals;
// m right after an hour means minutes. English month and day names.
std::string FormatDateTimeText(const std::string& Picture, rtl::TDateTime Time);
std::string WideToAnsi(const std::u16string& Text);                 // system code page
// A new byte string with the same bytes.
std::string CopyBytes(const std::string& Text);
// ---- end of Utilities ----

}  // namespace pdflib
