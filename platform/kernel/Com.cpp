/*
 * Keeps a per-thread count of component-model initialisations, draws random bytes from OpenSSL,
 * and answers whether an identifier names one of the listed XML component classes. The answer also
 * depends on one process-wide switch that tests can turn off.
 */
#include "platform/kernel/Com.h"

#include <atomic>
#include <cctype>

#include <openssl/rand.h>

#include "platform/rtl/SysUtils.h"

namespace kernel {

namespace {

// Initialisations of the calling thread still open.
thread_local int tComInitCount = 0;

// Atomic because a test may flip it while other threads call ClassRegistered.
std::atomic<bool> gXmlComponentsAvailable{true};

// The component classes the XML layer stands in for: versioned and unversioned names.
constexpr const char* kXmlProgIds[] = {
    "msxml2.domdocument.6.0", "msxml2.domdocument.3.0", "msxml2.domdocument",
    "msxml2.saxxmlreader.6.0", "msxml2.saxxmlreader.3.0", "msxml2.saxxmlreader",
    "msxml2.mxxmlwriter.6.0", "msxml2.mxxmlwriter.3.0", "msxml2.mxxmlwriter",
};

// Goes through unsigned char so bytes above 0x7F stay as they are instead of reaching tolower as
// negative values.
std::string AsciiLower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// Always answers true, so every call may be paired with ComUninitialize.
bool ComInitialize() {
  ++tComInitCount;
  return true;
}

void ComUninitialize() {
  if (tComInitCount > 0) --tComInitCount;
}

std::array<uint8_t, 16> UniqueBytes() {
  std::array<uint8_t, 16> bytes{};
  // Any result but 1 raises, so the caller never gets zeroed bytes.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw rtl::Exception("The random generator could not deliver unique bytes");
  return bytes;
}

bool ClassRegistered(const std::string& progId) {
  if (!gXmlComponentsAvailable.load()) return false;
  const std::string wanted = AsciiLower(progId);
  for (const char* id : kXmlProgIds)
    if (wanted == id) return true;
  return false;
}

void SetXmlComponentsAvailable(bool available) { gXmlComponentsAvailable.store(available); }

bool XmlComponentsAvailable() { return gXmlComponentsAvailable.load(); }

}  // namespace kernel
