/*
 * Computes one-shot digests through OpenSSL's EVP interface, and every MD5 and SHA entry point
 * ends in RunDigest. RunDigest creates a context, runs init, update and final, and throws on any
 * failure. The string and vector overloads pass their bytes and size to the pointer forms, and the
 * fixed-size array types supply the matching output length. MD5OfStream reads the whole memory
 * stream into a string before hashing, and DigestToHex and DigestToBytes turn a 16-byte result
 * into text.
 */
#include "pdflibrary/SorvikPDFLibraryDigest.h"

#include <memory>

#include <openssl/evp.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace pdflib {

namespace {

struct TMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One hash object per call, freed on every path (also when an exception passes).
void RunDigest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out)
{
    // The custom deleter frees the context even when a throw below leaves the function early.
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    // A context that could not be made, or a null algorithm, is reported as EOutOfMemory.
    if (!ctx || !md)
        throw rtl::EOutOfMemory();
    unsigned int written = 0;
    // The update step is skipped for empty input, so data may be null there; out must hold the
    // algorithm's full digest length.
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (length > 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out, &written) != 1)
        throw rtl::Exception("Digest computation failed");
}

const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace

TMD5Digest MD5Digest(const std::string& Data)
{
    // Empty input returns these fixed 16 bytes without creating a hash context.
    if (Data.empty())
        return {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
    TMD5Digest result{};
    MD5OfString(Data, result);
    return result;
}

void MD5OfString(const std::string& Data, TMD5Digest& Buffer)
{
    RunDigest(EVP_md5(), Bytes(Data), Data.size(), Buffer.data());
}

std::string MD5OfStream(rtl::TMemoryStream& Stream)
{
    const int64_t size = Stream.GetSize();
    std::string content;
    if (size > 0) {
        content.resize(static_cast<size_t>(size));
        // The stream's position is moved to 0 for the read, so a caller cannot rely on its earlier
        // position; an empty stream hashes the empty string.
        Stream.SetPosition(0);
        Stream.ReadBuffer(content.data(), size);
    }
    TMD5Digest digest{};
    MD5OfString(content, digest);
    return DigestToBytes(digest);
}

std::string DigestToHex(const TMD5Digest& Digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint8_t b : Digest) {
        // The high nibble comes first: byte 0xA7 gives "a7".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::string DigestToBytes(const TMD5Digest& Digest)
{
    // The length-taking constructor keeps zero bytes inside the digest instead of stopping at
    // them.
    return std::string(reinterpret_cast<const char*>(Digest.data()), Digest.size());
}

void SHA256Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer)
{
    RunDigest(EVP_sha256(), Data, Length, Buffer);
}

void SHA384Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer)
{
    RunDigest(EVP_sha384(), Data, Length, Buffer);
}

void SHA512Digest(const uint8_t* Data, size_t Length, uint8_t* Buffer)
{
    RunDigest(EVP_sha512(), Data, Length, Buffer);
}

void SHA256Digest(const std::vector<uint8_t>& Data, TSHA256Buffer& Buffer)
{
    // An empty vector may pass a null data pointer with length 0, which RunDigest accepts because
    // it skips the update step.
    SHA256Digest(Data.data(), Data.size(), Buffer.data());
}

void SHA384Digest(const std::vector<uint8_t>& Data, TSHA384Buffer& Buffer)
{
    SHA384Digest(Data.data(), Data.size(), Buffer.data());
}

void SHA512Digest(const std::vector<uint8_t>& Data, TSHA512Buffer& Buffer)
{
    SHA512Digest(Data.data(), Data.size(), Buffer.data());
}

void SHA256Digest(const std::string& Data, TSHA256Buffer& Buffer)
{
    SHA256Digest(Bytes(Data), Data.size(), Buffer.data());
}

void SHA384Digest(const std::string& Data, TSHA384Buffer& Buffer)
{
    SHA384Digest(Bytes(Data), Data.size(), Buffer.data());
}

void SHA512Digest(const std::string& Data, TSHA512Buffer& Buffer)
{
    SHA512Digest(Bytes(Data), Data.size(), Buffer.data());
}

}  // namespace pdflib
