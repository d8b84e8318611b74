// AES (FIPS 197) in CBC mode for the standard security handler: raw CBC over
// whole blocks without padding (the callers pad), and the PDF form of an
// encrypted string or stream, a 16-byte IV followed by the ciphertext of the
// data padded as in RFC 8018 (PKCS #5).
//
// The key length selects the variant: 16 bytes AES-128, 24 bytes AES-192,
// 32 bytes AES-256. Any other key length raises EAESError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace pdflib {

// Raised for a key of an unsupported length and when the cipher library
// itself fails (out of memory).
class EAESError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

constexpr size_t AESBlockSize = 16;

// CBC over Length bytes of In into Out (which may be In). Only whole blocks
// are enciphered; the bytes of an incomplete last block are copied as they
// are (the callers pad, so this happens only with damaged input). IV is 16 bytes.
void AESCBCEncryptBuffer(const uint8_t* Key, size_t KeyLength, const uint8_t* IV, const uint8_t* In,
                         uint8_t* Out, size_t Length);
void AESCBCDecryptBuffer(const uint8_t* Key, size_t KeyLength, const uint8_t* IV, const uint8_t* In,
                         uint8_t* Out, size_t Length);

// CBC over the whole data without padding; the result is as long as Data
// (an incomplete last block passes unchanged, see above). IV must hold 16
// bytes; a shorter IV is filled up with zero bytes, a longer one cut.
std::string AESCBCEncryptString(const std::string& Key, const std::string& IV, const std::string& Data);
std::string AESCBCDecryptString(const std::string& Key, const std::string& IV, const std::string& Data);
// The same operation as AESCBCEncryptString.
std::string AESCBCEncrypt(const std::string& Key, const std::string& IV, const std::string& Data);

// A fresh random IV (from the system's cryptographic generator) followed by
// the ciphertext of Data padded with p bytes of value p, p = 16 - (length mod
// 16), so a multiple of 16 gains a whole block of 16s.
std::string AESEncryptWithRandomIV(const std::string& Key, const std::string& Data);
// The plaintext of IV + ciphertext with its padding removed. A value of 16
// bytes or less, or a plaintext whose padding is not valid, gives the empty
// string. Bytes after the last whole block are ignored (damaged data).
std::string AESDecryptWithIVPrefix(const std::string& Key, const std::string& Data);

// The memory-copy and assertion routines of the AES code; AESAssert does nothing.
void AESMemCopy(void* Dest, const void* Source, size_t Count);
void AESAssert(bool Condition);

}  // namespace pdflib
