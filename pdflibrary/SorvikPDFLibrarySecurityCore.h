// The computations of the standard security handler (ISO 32000-2, 7.6.4),
// free of any document state: password padding, RC4, the owner and user
// entries and the file key of revisions 2 to 4 (algorithms 2 to 7), the
// object keys (algorithm 1), and the hashes, key checks and new entries of the
// AES-256 revisions 5 and 6 (algorithms 2.A, 2.B, 8 to 13).
//
// Byte strings hold raw bytes. Passwords are already converted to bytes
// (the system code page for revisions 2 to 4, UTF-8 for 5 and 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace pdflib {

// A cipher or random source of the security handler failed (the RC4
// provider could not be loaded, no random bytes, a key of a wrong length).
class EPDFSecurityError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

namespace security {

// The 32-byte padding string of the standard security handler.
extern const char kPasswordPadding[32];

// Password cut to 32 bytes and filled up from the padding string (32 bytes).
std::string PadPassword(const std::string& Password);

// RC4 of Data under Key (1 to 256 bytes); encryption and decryption are the
// same operation.
std::string RC4Crypt(const std::string& Key, const std::string& Data);

// Every byte of Key XORed with Value (the per-pass keys of revisions 3 and 4).
std::string XorKey(const std::string& Key, uint8_t Value);

// Cryptographically strong random bytes (raises EPDFSecurityError when the
// system cannot supply them).
std::string RandomBytes(size_t Count);

// P as 4 bytes, low-order first.
std::string LittleEndian32(int32_t Value);

// ---- Revisions 2 to 4 ----

// Algorithm 3, steps a to d: the RC4 key made from the owner password (the
// user password when the owner password is empty). Revision 3 and later hash
// 50 more times. KeyBytes is the file key length (5 to 16).
std::string ComputeOwnerKey(const std::string& OwnerPassword, const std::string& UserPassword,
                            int32_t Revision, size_t KeyBytes);

// Algorithm 3, steps e to h: the /O value, the padded user password under
// the owner key (20 passes from revision 3 on).
std::string ComputeOwnerEntry(const std::string& OwnerKey, const std::string& UserPassword, int32_t Revision);

// Algorithm 7, step b: the padded user password recovered from /O with the
// owner key (the inverse of ComputeOwnerEntry).
std::string RecoverUserPassword(const std::string& OwnerKey, const std::string& O, int32_t Revision);

// Algorithm 2: the file key. Id0 is the first /ID string (empty when the
// file has none); the 4 bytes FF FF FF FF are hashed in when metadata is not
// encrypted (revision 4).
std::string ComputeFileKeyRC4(const std::string& UserPassword, const std::string& O, int32_t P,
                              const std::string& Id0, bool EncryptMetadata, int32_t Revision, size_t KeyBytes);

// Algorithms 4 (revision 2: RC4 of the padding, 32 bytes) and 5 (revision 3
// and later: MD5 of padding and Id0 through 20 RC4 passes, then 16 zero bytes).
std::string ComputeUserEntry(const std::string& FileKey, const std::string& Id0, int32_t Revision);

// Algorithm 6's comparison: revision 2 compares all 32 bytes, later
// revisions the first 16 (the rest of /U is arbitrary padding).
bool UserEntryMatches(const std::string& Computed, const std::string& U, int32_t Revision);

// Algorithm 1: MD5 of file key + 3 bytes of the object number + 2 bytes of
// the generation (+ "sAlT" for AES-128), cut to key length + 5, at most 16.
std::string ComputeObjectKey(const std::string& FileKey, int32_t Number, int32_t Generation, bool Aes128);

// ---- Revisions 5 and 6 ----

// Longest password of revisions 5 and 6, in UTF-8 bytes.
constexpr size_t kMaxAes256PasswordBytes = 127;

// Algorithm 2.B: the revision 6 hash of Input (password + salt [+ the 48
// bytes of /U for the owner]); UData is empty for the user password.
std::string HashRevision6(const std::string& Input, const std::string& Password, const std::string& UData);

// The hash that both AES-256 revisions use: SHA-256 of Password + Salt +
// UData for revision 5, algorithm 2.B for revision 6.
std::string HashAes256(int32_t Revision, const std::string& Password, const std::string& Salt,
                       const std::string& UData);

// Algorithms 11 and 2.A: when Password is the user password, FileKey
// receives the 32-byte file key decrypted from /UE and the answer is true.
// A /U shorter than 48 bytes or a /UE shorter than 32 bytes refuses every
// password: a key cannot be made from them.
bool CheckAes256UserPassword(int32_t Revision, const std::string& Password, const std::string& U,
                             const std::string& UE, std::string& FileKey);
// Algorithms 12 and 2.A for the owner password, with /O, /OE and /U.
bool CheckAes256OwnerPassword(int32_t Revision, const std::string& Password, const std::string& O,
                              const std::string& OE, const std::string& U, std::string& FileKey);

// Algorithm 13's decryption: when /Perms decrypts under FileKey to a block
// with "adb" in bytes 9 to 11, P receives its first 4 bytes (low-order
// first) and the answer is true.
bool DecodePermsEntry(const std::string& FileKey, const std::string& Perms, int32_t& P);

// New entries of revisions 5 and 6 (algorithms 8 to 10) for a given 32-byte
// file key; salts and the filler bytes of /Perms are random.
struct TAes256Entries {
    std::string U, UE, O, OE, Perms;
};
TAes256Entries MakeAes256Entries(int32_t Revision, const std::string& FileKey, const std::string& UserPassword,
                                 const std::string& OwnerPassword, int32_t P, bool EncryptMetadata);

}  // namespace security
}  // namespace pdflib
