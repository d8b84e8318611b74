// AES-CBC against the published vectors (FIPS 197 appendix C, NIST SP 800-38A
// F.2) and the IV-prefixed, padded form that PDF strings and streams use.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/TestSupport.h"
#include "pdflibrary/SorvikPDFLibraryAES.h"

using namespace pdflib;

namespace {

using klemmo::test::FromHex;
using klemmo::test::ToHex;

// One published case as hex text: the key length (32, 48 or 64 digits) picks AES-128, -192 or
// -256, and the name only labels the SCOPED_TRACE output.
struct TVector {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

const char kZeroIV[] = "00000000000000000000000000000000";
const char kSP80038AIV[] = "000102030405060708090a0b0c0d0e0f";
// 128 hex digits, so 64 bytes or four 16-byte blocks; all three SP 800-38A cases encrypt this same
// plaintext with the same IV.
const char kSP80038APlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

const TVector kVectors[] = {
    // FIPS 197 appendix C: one block, so CBC with a zero IV is the bare cipher.
    {"FIPS197-C1-AES128", "000102030405060708090a0b0c0d0e0f", kZeroIV, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS197-C2-AES192", "000102030405060708090a0b0c0d0e0f1011121314151617", kZeroIV,
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS197-C3-AES256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", kZeroIV,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A F.2.1, F.2.3, F.2.5: four chained blocks.
    {"SP800-38A-F21-AES128", "2b7e151628aed2a6abf7158809cf4f3c", kSP80038AIV, kSP80038APlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"SP800-38A-F23-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kSP80038AIV, kSP80038APlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"SP800-38A-F25-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kSP80038AIV,
     kSP80038APlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

}  // namespace

// The expected hex is compared as text, so ToHex has to give lowercase digits for these lowercase
// vectors to match.
TEST(AES, CBCMatchesThePublishedVectorsBothWays)
{
    for (const TVector& v : kVectors) {
        SCOPED_TRACE(v.name);
        const std::string key = FromHex(v.key), iv = FromHex(v.iv), plain = FromHex(v.plain);
        EXPECT_EQ(ToHex(AESCBCEncryptString(key, iv, plain)), v.cipher);
        // On input that fills whole blocks, AESCBCEncrypt and AESCBCEncryptString must give the
        // same bytes.
        EXPECT_EQ(ToHex(AESCBCEncrypt(key, iv, plain)), v.cipher);
        EXPECT_EQ(ToHex(AESCBCDecryptString(key, iv, FromHex(v.cipher))), v.plain);

        // The buffer forms, in place.
        std::string buffer = plain;
        auto* data = reinterpret_cast<uint8_t*>(buffer.data());
        // The same pointer is passed as input and output, so the buffer forms must work in place;
        // decrypting with the same key and IV has to restore the original bytes exactly.
        AESCBCEncryptBuffer(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                            reinterpret_cast<const uint8_t*>(iv.data()), data, data, buffer.size());
        EXPECT_EQ(ToHex(buffer), v.cipher);
        AESCBCDecryptBuffer(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                            reinterpret_cast<const uint8_t*>(iv.data()), data, data, buffer.size());
        EXPECT_EQ(buffer, plain);
    }
}

TEST(AES, RawCBCKeepsTheLengthAndLeavesAnIncompleteTailAlone)
{
    const std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = FromHex(kSP80038AIV);
    // 16 bytes plus the 4-byte "tail" make 20 bytes: the first block must match the first block of
    // F.2.1, and the 4 tail bytes come back unchanged, with no padding added.
    const std::string data = FromHex(kSP80038APlain).substr(0, 16) + "tail";
    const std::string out = AESCBCEncryptString(key, iv, data);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_EQ(ToHex(out.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(out.substr(16), "tail");
    EXPECT_EQ(AESCBCEncryptString(key, iv, ""), "");
}

TEST(AES, KeysOfOtherLengthsAreRefused)
{
    // These lengths lie around the valid 16 and 32; 24 is left out because the AES-192 vectors
    // above use it.
    for (size_t length : {0u, 5u, 15u, 17u, 31u, 33u}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        EXPECT_THROW(AESCBCEncryptString(key, std::string(16, '\0'), std::string(16, 'x')), EAESError);
        EXPECT_THROW(AESEncryptWithRandomIV(key, "data"), EAESError);
    }
}

TEST(AES, RandomIVFormRoundTripsEveryLengthAroundTheBlockSize)
{
    for (const std::string& key : {std::string(16, '\x01'), std::string(32, '\x02')}) {
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
            SCOPED_TRACE(std::to_string(key.size()) + "/" + std::to_string(length));
            // The bytes follow i * 7 + 3, taken mod 256 by the char cast, so a round trip that
            // shifted or dropped bytes would show.
            std::string data(length, '\0');
            for (size_t i = 0; i < length; ++i)
                data[i] = static_cast<char>(i * 7 + 3);
            const std::string sealed = AESEncryptWithRandomIV(key, data);
            // IV + data padded to the next whole block (a full block of 16s
            // when the length is already a multiple of 16).
            EXPECT_EQ(sealed.size(), 16 + (length / 16 + 1) * 16);
            EXPECT_EQ(AESDecryptWithIVPrefix(key, sealed), data);
            // The padding is PKCS #5: check it with the raw decryption.
            const std::string plain = AESCBCDecryptString(key, sealed.substr(0, 16), sealed.substr(16));
            // For length 17, pad is 16 - 1 = 15, so fifteen bytes of value 15 follow the data; for
            // length 32, pad is a full 16.
            const size_t pad = 16 - length % 16;
            EXPECT_EQ(plain.substr(length), std::string(pad, static_cast<char>(pad)));
        }
    }
}

TEST(AES, EveryEncryptionDrawsANewIV)
{
    const std::string key(16, '\x05');
    std::set<std::string> ivs;
    // Only the 16-byte IV prefix goes into the set, so 20 members mean no two calls drew the same
    // IV.
    for (int i = 0; i < 20; ++i)
        ivs.insert(AESEncryptWithRandomIV(key, "same text").substr(0, 16));
    EXPECT_EQ(ivs.size(), 20u);
}

TEST(AES, DamagedIVPrefixedDataGivesTheEmptyString)
{
    const std::string key(16, '\x07');
    const std::string iv(16, '\x09');
    // The 32 bytes pass through raw CBC, which adds no padding, so the last bytes of lastBlock act
    // as the padding that AESDecryptWithIVPrefix checks.
    auto sealWithLastBlock = [&](const std::string& lastBlock) {
        return iv + AESCBCEncryptString(key, iv, std::string(16, 'A') + lastBlock);
    };
    // Pad values 0 and 17 fall outside 1 to 16. In "disagree" the last byte says 3, but the byte
    // before it is 01. A valid pad of 3 leaves 16 + 13 = 29 bytes, and sixteen bytes of 0x10 strip
    // the whole last block.
    struct {
        const char* name;
        std::string data;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"IV only", iv, ""},
        {"shorter than the IV", std::string(9, 'x'), ""},
        {"pad byte 0", sealWithLastBlock(std::string(15, 'B') + std::string(1, '\0')), ""},
        {"pad byte 17", sealWithLastBlock(std::string(15, 'B') + "\x11"), ""},
        {"pad bytes disagree", sealWithLastBlock(std::string(13, 'B') + "\x01\x03\x03"), ""},
        {"valid pad of 3", sealWithLastBlock(std::string(13, 'B') + "\x03\x03\x03"),
         std::string(16, 'A') + std::string(13, 'B')},
        {"whole block of padding", sealWithLastBlock(std::string(16, '\x10')), std::string(16, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AESDecryptWithIVPrefix(key, c.data), c.expected);
    }
    // Stray bytes after the last whole block (a /Length that counted an end
    // of line) are ignored instead of breaking the padding check.
    const std::string sealed = AESEncryptWithRandomIV(key, "hello");
    // "hello" seals to 16 + 16 = 32 bytes, and the two extra bytes make 34, which is not a
    // multiple of 16.
    EXPECT_EQ(AESDecryptWithIVPrefix(key, sealed + "\r\n"), "hello");
}

TEST(AES, MemCopyCopiesOverlappingRanges)
{
    char buffer[] = "abcdef";
    // The four bytes "abcd" move one place right and give "aabcdf"; a plain forward byte copy over
    // this overlap would give "aaaaaf" instead.
    AESMemCopy(buffer + 1, buffer, 4);
    EXPECT_STREQ(buffer, "aabcdf");
    // A zero count with a null source must leave the buffer as it is.
    AESMemCopy(buffer, nullptr, 0);
    AESAssert(false);  // does nothing
}
