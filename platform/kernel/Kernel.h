// Kernel services: files by name, file times, the local time-zone offset, the
// temporary folder, the system code page (Windows-1252) and locale comparison.
// Names are UTF-16 (converted losslessly to the UTF-8 bytes used on disk) or UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace kernel {

// ---------------------------------------------------------------------------
// Files by name

bool FileExists(const std::u16string& fileName);     // exists and is not a directory (symlinks followed)
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::u16string& dirName);
bool DirectoryExists(const std::string& dirName);
bool DeleteFile(const std::u16string& fileName);
bool DeleteFile(const std::string& fileName);
// Replaces an existing target atomically (same file system).
bool RenameFile(const std::u16string& oldName, const std::u16string& newName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::u16string& fileName);
int64_t FileSize(const std::string& fileName);

// Creation (birth time where the file system records it, else last write),
// last write and last access. GetFileTimes answers local time, GetFileTimesUtc
// UTC. False when the file cannot be examined (the times are then 0).
bool GetFileTimes(const std::u16string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                  rtl::TDateTime& lastAccess);
bool GetFileTimes(const std::string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                  rtl::TDateTime& lastAccess);
bool GetFileTimesUtc(const std::u16string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                     rtl::TDateTime& lastAccess);
bool GetFileTimesUtc(const std::string& fileName, rtl::TDateTime& creation, rtl::TDateTime& lastWrite,
                     rtl::TDateTime& lastAccess);

// ---------------------------------------------------------------------------
// Time zone (TZ database; the TZ environment variable is honoured)

// Minutes east of UTC in force at the given local time (e.g. +330, -210).
int32_t LocalTimeZoneOffsetMinutes(rtl::TDateTime local);
// Minutes east of UTC in force at the given UTC time.
int32_t UtcTimeZoneOffsetMinutes(rtl::TDateTime utc);
rtl::TDateTime UtcToLocal(rtl::TDateTime utc);
rtl::TDateTime LocalToUtc(rtl::TDateTime local);
rtl::TDateTime NowUtc();

// ---------------------------------------------------------------------------
// Temporary folder: $TMPDIR when it names a directory, else /tmp; always with a trailing '/'.

std::u16string TempFolder();

// ---------------------------------------------------------------------------
// System code page: fixed as Windows-1252. All 256 bytes round-trip; the five
// bytes 1252 leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to U+0081 etc.

constexpr uint32_t SystemCodePage() { return 1252; }
constexpr bool IsDBCSLeadByte(uint8_t) { return false; }   // a single-byte code page
char16_t AnsiCharToWide(uint8_t c);
// -1 when the character has no byte in the code page.
int32_t WideCharToAnsi(char16_t c);
std::u16string AnsiToWide(const std::string& s);
// Unmappable characters become '?' (one for a surrogate pair).
std::string WideToAnsi(const std::u16string& s);

// ---------------------------------------------------------------------------
// Locale-aware comparison (the process's LC_COLLATE; ordinal under "C").
// Full lengths compared, embedded NULs included. Answers -1, 0 or 1.

int32_t CompareStringLocale(const std::u16string& a, const std::u16string& b, bool ignoreCase);
// Byte strings in the system code page.
int32_t CompareStringAnsi(const std::string& a, const std::string& b, bool ignoreCase);

}  // namespace kernel
