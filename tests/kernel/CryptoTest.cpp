/*
 * Checks the kernel's MD5 digest and RC4 stream cipher against fixed vectors, in both the string
 * form and the pointer-plus-length form, including the limits on key length and use from several
 * threads at once. Results are compared as lowercase hex through ToHex, and binary keys are built
 * from hex text with FromHex.
 */
#include "platform/kernel/Crypto.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::FromHex;
using klemmo::test::ToHex;

TEST(KernelCrypto, Md5MatchesRfc1321Vectors) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  // The failure message prints the input's length rather than the input itself, since the case
  // with an embedded NUL would not print readably.
  for (const Case& c : cases) EXPECT_EQ(ToHex(kernel::Md5(c.input)), c.digest) << c.input.size();
}

// Published RC4 test vectors (RFC 6229) for a 40-bit key, plus the classic
// "Key"/"Plaintext" vector; a 5-byte key must not be widened to 16 bytes.
TEST(KernelCrypto, Rc4UsesTheKeyLengthGiven) {
  const std::string zeros(16, '\0');
  EXPECT_EQ(ToHex(kernel::Rc4(FromHex("0102030405"), zeros)), "b2396305f03dc027ccc3524a0a1118a8");
  EXPECT_EQ(ToHex(kernel::Rc4(FromHex("0102030405060708090a"), zeros)), "ede3b04643e586cc907dc21851709902");
  EXPECT_EQ(ToHex(kernel::Rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
}

TEST(KernelCrypto, Rc4InPlaceAndRoundTrip) {
  const std::string key = FromHex("00112233445566778899aabbccddeeff");
  std::string data = "stream contents \0 with a zero byte";
  const std::string original = data;
  // Source and destination are the same buffer here, so encrypting in place must give the same
  // bytes as the copying string form, and a second pass with the same key must restore the input.
  kernel::Rc4(key.data(), key.size(), data.data(), data.data(), data.size());
  EXPECT_NE(data, original);
  EXPECT_EQ(data, kernel::Rc4(key, original));
  EXPECT_EQ(kernel::Rc4(key, data), original);
}

TEST(KernelCrypto, Rc4RefusesKeysOutOfRange) {
  EXPECT_THROW(kernel::Rc4(std::string(), "x"), rtl::Exception);
  EXPECT_THROW(kernel::Rc4(std::string(257, 'k'), "x"), rtl::Exception);
  // Keys from 1 to 256 bytes are accepted. 256 is the upper edge, and empty data with a valid key
  // answers empty output rather than an error.
  EXPECT_EQ(kernel::Rc4(std::string(256, 'k'), "").size(), 0u);
}

// The provider is loaded on first use; concurrent first uses must agree.
TEST(KernelCrypto, ConcurrentUseGivesTheSameResults) {
  const std::string expected = kernel::Rc4(std::string("secret"), std::string(1000, 'p'));
  std::vector<std::thread> threads;
  // The flags are int rather than bool because vector<bool> packs bits, and two threads writing
  // neighbouring entries would then race. Each thread writes only its own slot, and the slots are
  // read only after every join.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      bool same = true;
      for (int i = 0; i < 50; ++i)
        same = same && kernel::Rc4(std::string("secret"), std::string(1000, 'p')) == expected &&
               ToHex(kernel::Md5("abc")) == "900150983cd24fb0d6963f7d28e17f72";
      ok[t] = same ? 1 : 0;
    });
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
