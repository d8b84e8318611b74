// One-shot message digests over byte strings and byte arrays: MD5 (RFC 1321)
// for keys, file identifiers and unique tags; SHA-256/384/512 (FIPS 180) for
// the AES-256 revisions of the standard security handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtl {
class TMemoryStream;
}

namespace pdflib {

using TMD5Digest = std::array<uint8_t, 16>;
using TSHA256Buffer = std::array<uint8_t, 32>;
using TSHA384Buffer = std::array<uint8_t, 48>;
using TSHA512Buffer = std::array<uint8_t, 64>;

TMD5Digest MD5Digest(const std::string& Data);
void MD5OfString(const std::string& Data, TMD5Digest& Buffer);
// MD5 of the stream's whole content, read from position 0, as 16 bytes.
std::string MD5OfStream(rtl::TMemoryStream& Stream);
// 32 lower-case hexadecimal digits, high nibble first.
std::string DigestToHex(const TMD5Digest& Digest);
std::string DigestToBytes(const TMD5Digest& Digest);

// The buffer receives 32, 48 or 64 bytes respectively.
void SHA256Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer);
void SHA384Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer);
void SHA512Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer);
void SHA256Digest(const std::vector<uint8_t>& Data, TSHA256Buffer& Buffer);
void SHA384Digest(const std::vector<uint8_t>& Data, TSHA384Buffer& Buffer);
void SHA512Digest(const std::vector<uint8_t>& Data, TSHA512Buffer& Buffer);
void SHA256Digest(const std::string& Data, TSHA256Buffer& Buffer);
void SHA384Digest(const std::string& Data, TSHA384Buffer& Buffer);
void SHA512Digest(const std::string& Data, TSHA512Buffer& Buffer);

}  // namespace pdflib
