// Cryptographic primitives that both PDF engines need and that are not PDF
// themselves: the MD5 digest (RFC 1321) and the RC4 stream cipher, both from
// OpenSSL 3. RC4 lives in OpenSSL's "legacy" provider; it is loaded once, with
// "default", into a library context of our own, so the rest of the process
// keeps OpenSSL's default setup. Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kernel {

constexpr size_t kMd5DigestSize = 16;
// RC4 takes keys of 1 to 256 bytes.
constexpr size_t kRc4MaxKeySize = 256;

// The 16-byte MD5 digest of the bytes.
std::string Md5(const std::string& data);
std::string Md5(const void* data, size_t size);

// RC4 of `size` bytes of `input` into `output` under a key of exactly
// `keySize` bytes (the cipher's key length is set explicitly, so 5-byte and
// 10-byte keys are used as they are, never widened to 16). `output` may be
// `input` itself. Raises rtl::Exception for a key of 0 or more than 256 bytes
// and when the cipher is not available.
void Rc4(const void* key, size_t keySize, const void* input, void* output, size_t size);
// One-shot over byte strings: RC4 of `data` under `key`.
std::string Rc4(const std::string& key, const std::string& data);

}  // namespace kernel
