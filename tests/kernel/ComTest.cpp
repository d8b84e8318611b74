// Component services: thread start-up answers, unique bytes, and the probe
// for the XML component classes with its switch for tests.
#include "platform/kernel/Com.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

TEST(Com, InitialiseAnswersInitialisedForFirstAndRepeatedCallsOnEveryThread) {
  // A caller pairs every successful initialise with one uninitialise.
  ASSERT_TRUE(kernel::ComInitialize());
  EXPECT_TRUE(kernel::ComInitialize());
  kernel::ComUninitialize();
  kernel::ComUninitialize();
  // Unpaired calls change nothing and do not fail.
  kernel::ComUninitialize();
  EXPECT_TRUE(kernel::ComInitialize());
  kernel::ComUninitialize();

  bool other = false;
  std::thread t([&] {
    other = kernel::ComInitialize();
    kernel::ComUninitialize();
  });
  t.join();
  EXPECT_TRUE(other);
}

TEST(Com, UniqueBytesDifferFromCallToCall) {
  std::set<std::array<uint8_t, 16>> seen;
  size_t zeroBytes = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto bytes = kernel::UniqueBytes();
    EXPECT_TRUE(seen.insert(bytes).second) << "repeated at call " << i;
    for (uint8_t b : bytes) zeroBytes += b == 0;
  }
  // Random bytes, not a counter: about one byte in 256 is zero.
  EXPECT_LT(zeroBytes, 2000u * 16u / 64u);
}

TEST(Com, ProbeAnswersRegisteredForTheXmlComponentsOnly) {
  struct Case {
    const char* progId;
    bool registered;
  } cases[] = {
      {"MSXML2.DOMDocument.6.0", true},   {"MSXML2.DOMDocument.3.0", true},
      {"MSXML2.DOMDocument", true},       {"MSXML2.SAXXMLReader.6.0", true},
      {"MSXML2.SAXXMLReader.3.0", true},  {"MSXML2.SAXXMLReader", true},
      {"MSXML2.MXXMLWriter.6.0", true},   {"MSXML2.MXXMLWriter.3.0", true},
      {"MSXML2.MXXMLWriter", true},       {"msxml2.domdocument.6.0", true},
      {"MSXML2.DOMDocument.4.0", false},  {"MSXML2.DOMDocument.6.0 ", false},
      {"Excel.Application", false},       {"", false},
      {"MSXML2", false},
  };
  ASSERT_TRUE(kernel::XmlComponentsAvailable());
  for (const auto& c : cases) EXPECT_EQ(kernel::ClassRegistered(c.progId), c.registered) << c.progId;

  // Switched off, no XML component is registered; switched on again, all are.
  kernel::SetXmlComponentsAvailable(false);
  EXPECT_FALSE(kernel::XmlComponentsAvailable());
  for (const auto& c : cases) EXPECT_FALSE(kernel::ClassRegistered(c.progId)) << c.progId;
  kernel::SetXmlComponentsAvailable(true);
  EXPECT_TRUE(kernel::ClassRegistered("MSXML2.SAXXMLReader.6.0"));
}

}  // namespace
