/*
 * Computes MD5 digests and RC4 through OpenSSL's EVP interface. RC4 needs the legacy provider, so
 * Rc4Cipher builds, once per process under call_once, a private library context with legacy and
 * default loaded and fetches the cipher from it. Any failure there leaves both fields null, and
 * every later Rc4 call with data raises. Each Rc4 call makes its own cipher context, freed by
 * TCipherCtxFree, so calls share only the fetched cipher.
 */
#include "platform/kernel/Crypto.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "platform/rtl/SysUtils.h"

namespace kernel {

namespace {

// The context and the fetched cipher stay for the life of the process:
// freeing them at exit could run after OpenSSL's own clean-up.
struct TRc4Cipher {
  OSSL_LIB_CTX* Context = nullptr;
  EVP_CIPHER* Cipher = nullptr;
};

const TRc4Cipher& Rc4Cipher() {
  static TRc4Cipher cipher;
  static std::once_flag once;
  // The lambda returns normally even when setup fails, so call_once counts it as done and a failed
  // setup is never retried.
  std::call_once(once, [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(ctx, "default");
    // The fetch is tried only when both providers loaded; otherwise everything made so far is
    // released before returning.
    EVP_CIPHER* fetched = (legacy && deflt) ? EVP_CIPHER_fetch(ctx, "RC4", nullptr) : nullptr;
    if (!fetched) {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      if (deflt) OSSL_PROVIDER_unload(deflt);
      OSSL_LIB_CTX_free(ctx);
      return;
    }
    // Context is stored only together with a fetched cipher, so a non-null Cipher always comes
    // with a live context.
    cipher.Context = ctx;
    cipher.Cipher = fetched;
  });
  return cipher;
}

struct TCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string Md5(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  // Empty input is digested from this address with length 0, so no null pointer reaches
  // EVP_Digest.
  static const unsigned char kEmpty = 0;
  if (EVP_Digest(size > 0 ? data : &kEmpty, size, digest, &written, EVP_md5(), nullptr) != 1 ||
      written != kMd5DigestSize)
    throw rtl::Exception("The MD5 digest could not be computed");
  // Raw 16 bytes, not hex text.
  return std::string(reinterpret_cast<const char*>(digest), kMd5DigestSize);
}

std::string Md5(const std::string& data) { return Md5(data.data(), data.size()); }

void Rc4(const void* key, size_t keySize, const void* input, void* output, size_t size) {
  // The key is checked before the size, so an invalid key raises even for empty data.
  if (keySize == 0 || keySize > kRc4MaxKeySize)
    throw rtl::Exception(rtl::Format("Invalid RC4 key length (%zu bytes)", keySize));
  // Empty data returns before the cipher is fetched, so an unavailable cipher is reported only
  // when there is something to encrypt.
  if (size == 0) return;
  const TRc4Cipher& rc4 = Rc4Cipher();
  if (!rc4.Cipher) throw rtl::Exception("The RC4 cipher is not available");
  std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw rtl::Exception("RC4 cipher context unavailable");
  // The provider's RC4 defaults to 16-byte keys; shorter PDF keys (5 bytes for
  // 40-bit files, 10 for their object keys) need the length set first.
  if (EVP_CipherInit_ex2(ctx.get(), rc4.Cipher, nullptr, nullptr, 1, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keySize)) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, static_cast<const unsigned char*>(key), nullptr, 1, nullptr) != 1)
    throw rtl::Exception("RC4 initialisation failed");
  // EVP_CipherUpdate counts in int: large data goes in slices.
  constexpr size_t kSlice = size_t(1) << 30;
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  size_t done = 0;
  // One context carries the keystream across slices, so 3 GiB in three 1 GiB slices gives the same
  // bytes as one pass; each slice must come back whole.
  while (done < size) {
    const size_t part = std::min(kSlice, size - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(part)) != 1 ||
        static_cast<size_t>(written) != part)
      throw rtl::Exception("RC4 computation failed");
    done += part;
  }
}

// The output is sized to the data; the key rules of the pointer form apply unchanged.
std::string Rc4(const std::string& key, const std::string& data) {
  std::string out(data.size(), '\0');
  Rc4(key.data(), key.size(), data.data(), out.data(), data.size());
  return out;
}

}  // namespace kernel
