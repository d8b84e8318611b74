// Digests against the published test vectors (RFC 1321, FIPS 180).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryDigest.h"
#include "platform/rtl/Classes.h"

using namespace pdflib;

namespace {

// Hex writes each byte as two lowercase digits, high nibble first, so a 32-byte digest becomes 64
// characters; for example, byte 0xBA gives 'b' (0xBA >> 4 = 11) and then 'a' (0xBA & 15 = 10).
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The SHA table below checks SHA-256 only on the first of these messages, and SHA-384 and SHA-512
// only on the second; null entries skip the other algorithms.
const char kTwoBlock448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kTwoBlock896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

}  // namespace

TEST(Digest, MD5MatchesTheRfc1321Suite)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case compares the returned digest with the expected hex, then compares the
        // buffer-filling form with the returned digest, so both entry points must agree byte for
        // byte.
        const TMD5Digest digest = MD5Digest(c.message);
        EXPECT_EQ(DigestToHex(digest), c.digest);
        TMD5Digest buffer{};
        MD5OfString(c.message, buffer);
        EXPECT_EQ(buffer, digest);
    }
}

TEST(Digest, BytesAndHexFormsAgree)
{
    const TMD5Digest digest = MD5Digest("abc");
    // The hex digits are rebuilt here with the same digit table as Hex above, which confirms that
    // DigestToHex and DigestToBytes describe the same 16 bytes in the same order.
    const std::string bytes = DigestToBytes(digest);
    const std::string hex = DigestToHex(digest);
    ASSERT_EQ(bytes.size(), 16u);
    ASSERT_EQ(hex.size(), 32u);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        EXPECT_EQ(hex[2 * i], digits[b >> 4]) << i;
        EXPECT_EQ(hex[2 * i + 1], digits[b & 15]) << i;
    }
}

TEST(Digest, StreamDigestCoversTheWholeContentWhateverThePosition)
{
    // Several blocks, bytes of every value, zero bytes included.
    std::string content;
    // The char cast wraps i * 7; because 7 is odd, each run of 256 consecutive i covers every byte
    // value once, zero included.
    for (int i = 0; i < 1000; ++i)
        content.push_back(static_cast<char>(i * 7));
    rtl::TMemoryStream stream;
    stream.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    // The position is moved to 123 after writing, yet the expected digest covers all 1000 bytes,
    // so MD5OfStream must read from the start of the stream and not from its current position.
    stream.SetPosition(123);
    EXPECT_EQ(MD5OfStream(stream), DigestToBytes(MD5Digest(content)));

    // This stream keeps the position that writing left at its end, so the case checks that a
    // stream positioned at its end still digests its whole content.
    rtl::TMemoryStream abc;
    abc.WriteBuffer("abc", 3);
    EXPECT_EQ(MD5OfStream(abc), DigestToBytes(MD5Digest("abc")));
}

TEST(Digest, ShaFamilyMatchesFips180Vectors)
{
    // A million 'a' characters take the digest through many blocks; only SHA-256 is checked on
    // this message.
    const std::string a1m(1000000, 'a');
    const struct {
        std::string message;
        const char* sha256;
        const char* sha384;
        const char* sha512;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
         "81a538327af927da3e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
         "0e2a9ac94fa54ca49f"},
        {kTwoBlock448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr, nullptr},
        {kTwoBlock896, nullptr,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26"
         "545e96e55b874be909"},
        {a1m, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        // The byte vector and the string hold the same content, so comparing fromString with
        // fromBytes shows that the two SHA-256 overloads agree; SHA-384 and SHA-512 are checked
        // only through the byte form.
        const std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
        if (c.sha256) {
            TSHA256Buffer fromBytes{}, fromString{};
            SHA256Digest(bytes, fromBytes);
            SHA256Digest(c.message, fromString);
            EXPECT_EQ(Hex(fromBytes), c.sha256);
            EXPECT_EQ(fromString, fromBytes);
        }
        if (c.sha384) {
            TSHA384Buffer buffer{};
            SHA384Digest(bytes, buffer);
            EXPECT_EQ(Hex(buffer), c.sha384);
        }
        if (c.sha512) {
            TSHA512Buffer buffer{};
            SHA512Digest(bytes, buffer);
            EXPECT_EQ(Hex(buffer), c.sha512);
        }
    }
}

TEST(Digest, RawBufferFormsWriteExactlyTheDigestLength)
{
    // The caller's buffer is larger; bytes past the digest stay untouched.
    std::array<uint8_t, 80> buffer;
    const uint8_t abc[] = {'a', 'b', 'c'};
    const struct {
        // The exact signature of this function pointer picks the raw overload (input pointer,
        // length, output pointer) out of each digest's overload set.
        void (*fn)(const uint8_t*, size_t, uint8_t*);
        size_t length;
    } forms[] = {{SHA256Digest, 32}, {SHA384Digest, 48}, {SHA512Digest, 64}};
    for (const auto& f : forms) {
        buffer.fill(0xEE);
        f.fn(abc, sizeof abc, buffer.data());
        // A changed last byte shows that the whole digest length was written, and the loop below
        // shows that nothing past it was touched.
        EXPECT_NE(buffer[f.length - 1], 0xEE);   // last byte of each "abc" digest is not 0xEE
        for (size_t i = f.length; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << f.length << " " << i;
    }
}
