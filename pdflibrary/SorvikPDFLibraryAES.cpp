/*
 * Implements the AES-CBC routines on OpenSSL's EVP interface. Every buffer and string entry point
 * ends in RunCBC, which picks the cipher by key length, turns padding off, enciphers only whole
 * 16-byte blocks and copies any tail unchanged. The string forms first force the IV to exactly 16
 * bytes. The IV-prefix pair adds the PDF layout: encryption draws a random IV, pads PKCS #5 style
 * and puts the IV in front; decryption splits the IV off, drops stray bytes and strips and checks
 * the padding, answering empty on any bad shape.
 */
#include "pdflibrary/SorvikPDFLibraryAES.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace pdflib {

namespace {

// Deleter for the unique_ptr below, so the EVP context is freed on every exit, the throws
// included.
struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* Ctx) const { EVP_CIPHER_CTX_free(Ctx); }
};

const EVP_CIPHER* CipherForKey(size_t KeyLength)
{
    switch (KeyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: throw EAESError(rtl::Format("Invalid AES key length (%zu bytes)", KeyLength));
    }
}

// One CBC pass over the whole blocks of In; the tail of an incomplete block
// is copied unchanged.
void RunCBC(bool Encrypt, const uint8_t* Key, size_t KeyLength, const uint8_t* IV, const uint8_t* In,
            uint8_t* Out, size_t Length)
{
    const EVP_CIPHER* cipher = CipherForKey(KeyLength);
    // For example, Length 37 gives whole 32 and tail 5; the tail is copied only when Out differs
    // from In, since in place it is already there.
    const size_t whole = Length - Length % AESBlockSize;
    const size_t tail = Length - whole;
    if (tail > 0 && In != Out)
        std::memmove(Out + whole, In + whole, tail);
    // Returning here means data shorter than one block never reaches OpenSSL, though a bad key
    // length has already thrown above.
    if (whole == 0)
        return;
    std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw EAESError("AES cipher context unavailable");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Key, IV, Encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw EAESError("AES initialisation failed");
    // EVP takes int lengths; feed large data in slices that fit.
    constexpr size_t kSlice = size_t(1) << 30;
    size_t done = 0;
    // Each slice is at most 2^30 bytes, so the int cast stays positive; the context carries the
    // CBC chaining across updates, so slicing gives the same bytes as one call.
    while (done < whole) {
        const size_t part = std::min(kSlice, whole - done);
        int written = 0;
        // With padding off and whole-block input, EVP must write exactly part bytes; any other
        // count counts as failure.
        if (EVP_CipherUpdate(ctx.get(), Out + done, &written, In + done, static_cast<int>(part)) != 1 ||
            static_cast<size_t>(written) != part)
            throw EAESError("AES computation failed");
        done += part;
    }
    int final = 0;
    // Padding is off and all input was whole blocks, so the final step must add no bytes.
    if (EVP_CipherFinal_ex(ctx.get(), Out + done, &final) != 1 || final != 0)
        throw EAESError("AES computation failed");
}

const uint8_t* Bytes(const std::string& S)
{
    return reinterpret_cast<const uint8_t*>(S.data());
}

std::string NormalisedIV(const std::string& IV)
{
    // A 5-byte IV becomes those bytes plus 11 zero bytes; a 20-byte IV loses its last 4.
    std::string iv = IV.substr(0, AESBlockSize);
    iv.resize(AESBlockSize, '\0');
    return iv;
}

std::string RunString(bool Encrypt, const std::string& Key, const std::string& IV, const std::string& Data)
{
    const std::string iv = NormalisedIV(IV);
    std::string out(Data.size(), '\0');
    RunCBC(Encrypt, Bytes(Key), Key.size(), Bytes(iv), Bytes(Data), reinterpret_cast<uint8_t*>(out.data()),
           Data.size());
    return out;
}

}  // namespace

void AESCBCEncryptBuffer(const uint8_t* Key, size_t KeyLength, const uint8_t* IV, const uint8_t* In,
                         uint8_t* Out, size_t Length)
{
    RunCBC(true, Key, KeyLength, IV, In, Out, Length);
}

void AESCBCDecryptBuffer(const uint8_t* Key, size_t KeyLength, const uint8_t* IV, const uint8_t* In,
                         uint8_t* Out, size_t Length)
{
    RunCBC(false, Key, KeyLength, IV, In, Out, Length);
}

std::string AESCBCEncryptString(const std::string& Key, const std::string& IV, const std::string& Data)
{
    return RunString(true, Key, IV, Data);
}

std::string AESCBCDecryptString(const std::string& Key, const std::string& IV, const std::string& Data)
{
    return RunString(false, Key, IV, Data);
}

std::string AESCBCEncrypt(const std::string& Key, const std::string& IV, const std::string& Data)
{
    return AESCBCEncryptString(Key, IV, Data);
}

std::string AESEncryptWithRandomIV(const std::string& Key, const std::string& Data)
{
    // Fail before drawing randomness when the key is unusable.
    CipherForKey(Key.size());
    // IVs must be unpredictable (CBC): the system's cryptographic generator,
    // never the library's seeded sequence.
    std::string iv(AESBlockSize, '\0');
    // A failed draw throws instead of going on with an all-zero IV.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1)
        throw EAESError("No random bytes available for the AES IV");
    // Data of 20 bytes gives pad 12; data of 32 bytes gives pad 16, a whole extra block, so pad is
    // never 0.
    const size_t pad = AESBlockSize - Data.size() % AESBlockSize;
    std::string padded;
    padded.reserve(Data.size() + pad);
    padded.append(Data);
    padded.append(pad, static_cast<char>(pad));
    return iv + AESCBCEncryptString(Key, iv, padded);
}

std::string AESDecryptWithIVPrefix(const std::string& Key, const std::string& Data)
{
    // Sixteen bytes or fewer hold at most the IV and no ciphertext.
    if (Data.size() <= AESBlockSize)
        return std::string();
    const std::string iv = Data.substr(0, AESBlockSize);
    std::string body = Data.substr(AESBlockSize);
    // Bytes after the last whole block cannot be part of valid CBC data.
    body.resize(body.size() - body.size() % AESBlockSize);
    if (body.empty())
        return std::string();
    std::string plain = AESCBCDecryptString(Key, iv, body);
    const uint8_t pad = static_cast<uint8_t>(plain.back());
    // Every one of the last pad bytes must equal pad; a plaintext ending in three 0x03 bytes loses
    // those three, and any mismatch gives the empty string.
    if (pad < 1 || pad > AESBlockSize || pad > plain.size())
        return std::string();
    for (size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<uint8_t>(plain[i]) != pad)
            return std::string();
    plain.resize(plain.size() - pad);
    return plain;
}

void AESMemCopy(void* Dest, const void* Source, size_t Count)
{
    // memmove allows overlapping ranges; a zero count skips the call entirely.
    if (Count > 0)
        std::memmove(Dest, Source, Count);
}

void AESAssert(bool /*Condition*/) {}

}  // namespace pdflib
