/*
 * Computes the standard security handler's values as free functions over raw byte strings, sharing
 * no state beyond constants. Small helpers (padding, RC4, key XOR, random bytes, little-endian
 * integers) feed the functions for revisions 2 to 4, which derive the owner key, the /O and /U
 * entries, the file key and per-object keys. The AES-256 functions hash passwords with SHA-2 and
 * AES rounds, unwrap the file key from /UE or /OE, and build new entries. The RC4 file key hashes
 * in /O, so /O must be computed before the file key and /U. Cipher and random-source failures
 * surface as EPDFSecurityError.
 */
#include "pdflibrary/SorvikPDFLibrarySecurityCore.h"

#include <array>
#include <memory>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "pdflibrary/SorvikPDFLibraryAES.h"
#include "pdflibrary/SorvikPDFLibraryDigest.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "platform/kernel/Crypto.h"

namespace pdflib {
namespace security {

// The fixed 32 bytes both fill short passwords and serve as the plaintext behind /U.
const char kPasswordPadding[32] = {
    '\x28', '\xBF', '\x4E', '\x5E', '\x4E', '\x75', '\x8A', '\x41', '\x64', '\x00', '\x4E',
    '\x56', '\xFF', '\xFA', '\x01', '\x08', '\x2E', '\x2E', '\x00', '\xB6', '\xD0', '\x68',
    '\x3E', '\x80', '\x2F', '\x0C', '\xA9', '\xFE', '\x64', '\x53', '\x69', '\x7A'};

namespace {

const uint8_t* Bytes(const std::string& S)
{
    return reinterpret_cast<const uint8_t*>(S.data());
}

std::string MD5(const std::string& Data)
{
    return DigestToBytes(MD5Digest(Data));
}

// Kind 0 gives 32 bytes of SHA-256, 1 gives 48 of SHA-384, any other value 64 of SHA-512; the
// 64-byte buffer fits the largest.
std::string SHA(int Kind, const std::string& Data)
{
    std::array<uint8_t, 64> buffer{};
    size_t size = 32;
    switch (Kind) {
    case 0: SHA256Digest(Bytes(Data), Data.size(), buffer.data()); size = 32; break;
    case 1: SHA384Digest(Bytes(Data), Data.size(), buffer.data()); size = 48; break;
    default: SHA512Digest(Bytes(Data), Data.size(), buffer.data()); size = 64; break;
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

// One AES block of zeros, the IV for the /UE, /OE and /Perms encryptions below.
const std::string kZeroIV(AESBlockSize, '\0');

}  // namespace

std::string PadPassword(const std::string& Password)
{
    // Example: a 5-byte password keeps its 5 bytes and takes the first 27 padding bytes; a 40-byte
    // one is cut to 32 and takes none.
    std::string padded = Password.substr(0, 32);
    padded.append(kPasswordPadding, 32 - padded.size());
    return padded;
}

std::string RC4Crypt(const std::string& Key, const std::string& Data)
{
    // Key lengths outside 1..256 are refused before the cipher runs; platform errors are rethrown
    // as EPDFSecurityError so callers catch one type.
    if (Key.empty() || Key.size() > 256)
        throw EPDFSecurityError(rtl::Format("Invalid RC4 key length (%zu bytes)", Key.size()));
    try {
        return kernel::Rc4(Key, Data);
    } catch (const rtl::Exception& e) {
        throw EPDFSecurityError(e.Message());
    }
}

std::string XorKey(const std::string& Key, uint8_t Value)
{
    std::string out = Key;
    for (char& c : out)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ Value);
    return out;
}

std::string RandomBytes(size_t Count)
{
    std::string out(Count, '\0');
    // RAND_bytes takes an int count; a zero count skips the call and returns an empty string.
    if (Count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(Count)) != 1)
        throw EPDFSecurityError("No random bytes available");
    return out;
}

std::string LittleEndian32(int32_t Value)
{
    // The cast keeps the two's-complement bits, so P = -4 yields FC FF FF FF.
    const uint32_t v = static_cast<uint32_t>(Value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// ---- Revisions 2 to 4 ----

std::string ComputeOwnerKey(const std::string& OwnerPassword, const std::string& UserPassword, int32_t Revision,
                            size_t KeyBytes)
{
    // An empty owner password falls back to the user password; revision 3 and later rehash the
    // whole 16-byte digest 50 times before it is cut to KeyBytes.
    std::string digest = MD5(PadPassword(OwnerPassword.empty() ? UserPassword : OwnerPassword));
    if (Revision >= 3)
        for (int i = 0; i < 50; ++i)
            digest = MD5(digest);
    return digest.substr(0, KeyBytes);
}

std::string ComputeOwnerEntry(const std::string& OwnerKey, const std::string& UserPassword, int32_t Revision)
{
    // Later passes use the owner key XORed with the pass number 1 to 19; the first pass uses the
    // key itself.
    std::string value = RC4Crypt(OwnerKey, PadPassword(UserPassword));
    if (Revision >= 3)
        for (uint8_t i = 1; i <= 19; ++i)
            value = RC4Crypt(XorKey(OwnerKey, i), value);
    return value;
}

std::string RecoverUserPassword(const std::string& OwnerKey, const std::string& O, int32_t Revision)
{
    if (Revision < 3)
        return RC4Crypt(OwnerKey, O);
    std::string value = O;
    // Runs the passes backwards from 19 to 0; pass 0 XORs with zero, which leaves the owner key
    // unchanged and so matches the plain first pass of ComputeOwnerEntry.
    for (int i = 19; i >= 0; --i)
        value = RC4Crypt(XorKey(OwnerKey, static_cast<uint8_t>(i)), value);
    return value;
}

std::string ComputeFileKeyRC4(const std::string& UserPassword, const std::string& O, int32_t P,
                              const std::string& Id0, bool EncryptMetadata, int32_t Revision, size_t KeyBytes)
{
    // Hash input: padded password (32 bytes), /O, P as 4 low-order-first bytes, Id0, then four FF
    // bytes when metadata stays plain.
    std::string input = PadPassword(UserPassword);
    input += O;
    input += LittleEndian32(P);
    input += Id0;
    if (!EncryptMetadata)
        input.append(4, '\xFF');
    std::string digest = MD5(input);
    if (Revision >= 3)
        for (int i = 0; i < 50; ++i)
            digest = MD5(digest.substr(0, KeyBytes));
    return digest.substr(0, KeyBytes);
}

std::string ComputeUserEntry(const std::string& FileKey, const std::string& Id0, int32_t Revision)
{
    if (Revision < 3)
        return RC4Crypt(FileKey, std::string(kPasswordPadding, 32));
    // The 16-byte MD5 of padding and Id0 runs through the same 20 passes as /O; 16 zero bytes then
    // fill /U to 32 bytes.
    std::string value = RC4Crypt(FileKey, MD5(std::string(kPasswordPadding, 32) + Id0));
    for (uint8_t i = 1; i <= 19; ++i)
        value = RC4Crypt(XorKey(FileKey, i), value);
    value.append(16, '\0');
    return value;
}

bool UserEntryMatches(const std::string& Computed, const std::string& U, int32_t Revision)
{
    const size_t compared = Revision < 3 ? 32 : 16;
    // Short strings are refused here, since compare would otherwise match on a shorter prefix.
    if (Computed.size() < compared || U.size() < compared)
        return false;
    return Computed.compare(0, compared, U, 0, compared) == 0;
}

std::string ComputeObjectKey(const std::string& FileKey, int32_t Number, int32_t Generation, bool Aes128)
{
    std::string input = FileKey;
    const uint32_t number = static_cast<uint32_t>(Number);
    const uint32_t generation = static_cast<uint32_t>(Generation);
    input.push_back(static_cast<char>(number & 0xFF));
    input.push_back(static_cast<char>((number >> 8) & 0xFF));
    input.push_back(static_cast<char>((number >> 16) & 0xFF));
    input.push_back(static_cast<char>(generation & 0xFF));
    input.push_back(static_cast<char>((generation >> 8) & 0xFF));
    if (Aes128)
        input += "sAlT";
    // Only the low 3 bytes of the number and low 2 of the generation go in; a 5-byte file key
    // gives a 10-byte object key, a 16-byte one stays at 16.
    return MD5(input).substr(0, std::min<size_t>(FileKey.size() + 5, 16));
}

// ---- Revisions 5 and 6 ----

std::string HashRevision6(const std::string& Input, const std::string& Password, const std::string& UData)
{
    // K starts as SHA-256 of Input; each round encrypts 64 copies of password + K + UData with
    // AES-128-CBC, keyed by K's first 16 bytes with the next 16 as IV.
    std::string k = SHA(0, Input);
    for (int round = 0;; ++round) {
        std::string k1 = Password + k + UData;
        std::string repeated;
        repeated.reserve(k1.size() * 64);
        for (int i = 0; i < 64; ++i)
            repeated += k1;
        // K1 is 64 copies of a string, so its length is a multiple of 16.
        const std::string e = AESCBCEncrypt(k.substr(0, 16), k.substr(16, 16), repeated);
        std::array<uint32_t, 4> words{};
        for (int w = 0; w < 4; ++w) {
            // Words[3] is the most significant: the big-endian bytes 0 to 3.
            uint32_t value = 0;
            for (int b = 0; b < 4; ++b)
                value = (value << 8) | static_cast<uint8_t>(e[(3 - w) * 4 + b]);
            words[w] = value;
        }
        // The first 16 bytes of E, packed as four words with the most significant last, pass
        // through Remainder128 with 3, and its result is the Kind for SHA.
        k = SHA(static_cast<int>(Remainder128(words, 3)), e);
        // At least 64 rounds run; from round 63 on the loop stops once E's last byte is at most
        // round - 31, e.g. a last byte of 40 continues at round 63 and stops by round 71.
        if (round >= 63 && static_cast<int>(static_cast<uint8_t>(e.back())) <= round - 31)
            break;
    }
    // After a SHA-384 or SHA-512 round K is longer than 32 bytes; only the first 32 form the hash.
    return k.substr(0, 32);
}

std::string HashAes256(int32_t Revision, const std::string& Password, const std::string& Salt,
                       const std::string& UData)
{
    // The cut password is used both in the initial input and in every round's K1.
    const std::string password = Password.substr(0, kMaxAes256PasswordBytes);
    if (Revision >= 6)
        return HashRevision6(password + Salt + UData, password, UData);
    return SHA(0, password + Salt + UData);
}

namespace {

// Shared by the user and owner checks: Entry is /U or /O (hash, validation
// salt, key salt), KeyEntry /UE or /OE, UData empty or the 48 bytes of /U.
bool CheckAes256(int32_t Revision, const std::string& Password, const std::string& Entry,
                 const std::string& KeyEntry, const std::string& UData, std::string& FileKey)
{
    // Cleared first so that a refused password never leaves an earlier key in FileKey.
    FileKey.clear();
    // Without the 48 bytes there are no salts, and without /UE or /OE there is
    // no file key: accepting the password would leave nothing to decrypt with.
    if (Entry.size() < 48 || KeyEntry.size() < 32)
        return false;
    // Bytes 32 to 39 of the entry are the validation salt, 40 to 47 the key salt; CRYPTO_memcmp
    // takes the same time wherever the bytes differ.
    const std::string hash = HashAes256(Revision, Password, Entry.substr(32, 8), UData);
    if (CRYPTO_memcmp(hash.data(), Entry.data(), 32) != 0)
        return false;
    const std::string intermediate = HashAes256(Revision, Password, Entry.substr(40, 8), UData);
    // The intermediate hash is the AES-256 key for the first 32 bytes of /UE or /OE, decrypted
    // with a zero IV.
    FileKey = AESCBCDecryptString(intermediate, kZeroIV, KeyEntry.substr(0, 32));
    return true;
}

}  // namespace

bool CheckAes256UserPassword(int32_t Revision, const std::string& Password, const std::string& U,
                             const std::string& UE, std::string& FileKey)
{
    return CheckAes256(Revision, Password, U, UE, std::string(), FileKey);
}

bool CheckAes256OwnerPassword(int32_t Revision, const std::string& Password, const std::string& O,
                              const std::string& OE, const std::string& U, std::string& FileKey)
{
    FileKey.clear();
    // The owner hash mixes in the 48 bytes of /U, so without them no owner password can be
    // checked.
    if (U.size() < 48)
        return false;
    return CheckAes256(Revision, Password, O, OE, U.substr(0, 48), FileKey);
}

bool DecodePermsEntry(const std::string& FileKey, const std::string& Perms, int32_t& P)
{
    // Only the first block of /Perms is decrypted, and only under a 32-byte key.
    if (FileKey.size() != 32 || Perms.size() < AESBlockSize)
        return false;
    const std::string block = AESCBCDecryptString(FileKey, kZeroIV, Perms.substr(0, AESBlockSize));
    if (block.compare(9, 3, "adb") != 0)
        return false;
    uint32_t value = 0;
    // Bytes 0 to 3 read low-order first: FC FF FF FF gives P = -4.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(block[i]);
    P = static_cast<int32_t>(value);
    return true;
}

TAes256Entries MakeAes256Entries(int32_t Revision, const std::string& FileKey, const std::string& UserPassword,
                                 const std::string& OwnerPassword, int32_t P, bool EncryptMetadata)
{
    if (FileKey.size() != 32)
        throw EPDFSecurityError("The AES-256 file key must have 32 bytes");
    TAes256Entries entries;
    // The first 8 random bytes are the validation salt appended to the /U hash, the last 8 the key
    // salt for /UE.
    const std::string userSalts = RandomBytes(16);
    entries.U = HashAes256(Revision, UserPassword, userSalts.substr(0, 8), std::string()) + userSalts;
    entries.UE = AESCBCEncryptString(HashAes256(Revision, UserPassword, userSalts.substr(8, 8), std::string()),
                                     kZeroIV, FileKey);
    const std::string ownerSalts = RandomBytes(16);
    // The owner hashes take the finished 48-byte /U, so /U must be built before /O and /OE.
    entries.O = HashAes256(Revision, OwnerPassword, ownerSalts.substr(0, 8), entries.U) + ownerSalts;
    entries.OE = AESCBCEncryptString(HashAes256(Revision, OwnerPassword, ownerSalts.substr(8, 8), entries.U),
                                     kZeroIV, FileKey);
    // The 16-byte block: P (4 bytes), four FF bytes, T or F, "adb", 4 random bytes, then encrypted
    // under the file key.
    std::string perms = LittleEndian32(P);
    perms.append(4, '\xFF');
    // Byte 8 tells readers whether metadata is encrypted; it must agree with
    // /EncryptMetadata or careful readers report the /Perms entry as damaged.
    perms.push_back(EncryptMetadata ? 'T' : 'F');
    perms += "adb";
    perms += RandomBytes(4);
    entries.Perms = AESCBCEncryptString(FileKey, kZeroIV, perms);
    return entries;
}

}  // namespace security
}  // namespace pdflib
