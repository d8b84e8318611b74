// Runtime basics: string types, the root exception, Format, number and file-name
// helpers, UTF-8 <-> UTF-16, dates and the process-wide random generator.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace rtl {

using ByteString = std::string;      // bytes; may hold NUL
using WideString = std::u16string;   // UTF-16 code units
template <class T>
using TArray = std::vector<T>;       // dynamic array
using TBytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Exceptions

class Exception : public std::exception {
public:
    Exception();
    explicit Exception(std::string message);          // UTF-8
    explicit Exception(const char* message);          // UTF-8
    explicit Exception(const std::u16string& message);
    ~Exception() override;

    const std::string& Message() const noexcept { return FMessage; }
    std::u16string WideMessage() const;
    void SetMessage(std::string message);
    void SetMessage(const std::u16string& message);
    const char* what() const noexcept override;

private:
    std::string FMessage;
};

#define KLEMMO_RTL_EXCEPTION(Name, Base) \
    class Name : public Base {           \
    public:                              \
        using Base::Base;                \
    };

KLEMMO_RTL_EXCEPTION(EConvertError, Exception)
KLEMMO_RTL_EXCEPTION(EListError, Exception)
KLEMMO_RTL_EXCEPTION(EStringListError, EListError)
KLEMMO_RTL_EXCEPTION(EStreamError, Exception)
KLEMMO_RTL_EXCEPTION(EFOpenError, EStreamError)
KLEMMO_RTL_EXCEPTION(EFCreateError, EStreamError)
KLEMMO_RTL_EXCEPTION(EComponentError, Exception)
KLEMMO_RTL_EXCEPTION(EInvalidOperation, Exception)
#undef KLEMMO_RTL_EXCEPTION

// "Stream read error" unless a message is given.
class EReadError : public EStreamError {
public:
    EReadError();
    using EStreamError::EStreamError;
};

// "Stream write error" unless a message is given.
class EWriteError : public EStreamError {
public:
    EWriteError();
    using EStreamError::EStreamError;
};

// "Out of memory" unless a message is given.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
    using Exception::Exception;
};

// The silent exception: "Operation aborted" unless a message is given.
class EAbort : public Exception {
public:
    EAbort();
    using Exception::Exception;
};

[[noreturn]] void Abort();   // raises EAbort

// ---------------------------------------------------------------------------
// Formatting (always the C locale: "." as decimal separator whatever the
// process locale). For messages; PDF number text uses std::to_chars.

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// ---------------------------------------------------------------------------
// Integers <-> text

// Optional sign, then decimal digits or "$"/"0x"/"0X" and hex digits.
// No blanks anywhere. Raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& s);
int32_t StrToInt(const std::u16string& s);
int64_t StrToInt64(const std::string& s);
int64_t StrToInt64(const std::u16string& s);
bool TryStrToInt(const std::string& s, int32_t& value);
bool TryStrToInt(const std::u16string& s, int32_t& value);
bool TryStrToInt64(const std::string& s, int64_t& value);
bool TryStrToInt64(const std::u16string& s, int64_t& value);
int32_t StrToIntDef(const std::string& s, int32_t def);
int32_t StrToIntDef(const std::u16string& s, int32_t def);

std::string IntToStr(int64_t value);
std::u16string IntToWideStr(int64_t value);
// Upper-case hex, at least `digits` digits (zero-padded).
std::string IntToHex(uint64_t value, int digits);

// ---------------------------------------------------------------------------
// Strings

// Remove characters <= ' ' (control characters and space) from the ends.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::u16string Trim(const std::u16string& s);
std::u16string TrimLeft(const std::u16string& s);
std::u16string TrimRight(const std::u16string& s);

// ASCII letters only; other bytes / code units unchanged.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
std::u16string UpperCase(const std::u16string& s);
std::u16string LowerCase(const std::u16string& s);

// Ordinal comparisons (<0, 0, >0); the *Text forms fold ASCII case.
int CompareStr(const std::string& a, const std::string& b);
int CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);
int CompareStr(const std::u16string& a, const std::u16string& b);
int CompareText(const std::u16string& a, const std::u16string& b);
bool SameText(const std::u16string& a, const std::u16string& b);

// ---------------------------------------------------------------------------
// File names ('/' is the only separator: a backslash belongs to the name)

std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);   // with trailing separator
std::string ExtractFileExt(const std::string& path);    // with the dot, or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::u16string ExtractFileName(const std::u16string& path);
std::u16string ExtractFilePath(const std::u16string& path);
std::u16string ExtractFileExt(const std::u16string& path);
std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& ext);

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16, lossless for file names: bytes that are not valid UTF-8
// become U+DC80..U+DCFF and turn back into the same bytes.

std::u16string Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::u16string& s);

// ---------------------------------------------------------------------------
// Dates: days since 1899-12-30; the fraction is the time of day.

using TDateTime = double;

TDateTime Now();   // local time
// Raise EConvertError on an invalid date or time.
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
TDateTime EncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec);
bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& date);
bool TryEncodeTime(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, TDateTime& time);
void DecodeDate(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime time, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
bool IsLeapYear(uint16_t year);
// Seconds since 1970-01-01 (no zone conversion).
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);

// ---------------------------------------------------------------------------
// The one process-wide random generator (a linear congruential generator).
//   seed := seed * 134775813 + 1 (mod 2^32); Random(n) = upper 32 bits of n * seed.

uint32_t RandSeed();
void SetRandSeed(uint32_t seed);
uint32_t Random(uint32_t n);   // steps the seed, then answers a number in [0, n)
double RandomDouble();         // steps the seed, then answers seed / 2^32 in [0, 1)
void Randomize();              // seeds from the high-resolution clock

}  // namespace rtl
