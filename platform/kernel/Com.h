// Component services of the platform: start-up of the component model for the
// calling thread, unique random bytes, and the probe that tells whether a
// component class (named by its programmatic identifier) is available.
//
// Here the only components are the XML services of platform/xml (DOM document,
// SAX reader and XML writer); they are part of the program, so they are always
// available, unless a test switches them off to reach the "XML components
// missing" paths of their callers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kernel {

// Initialises the component model for the calling thread. Answers true when the
// thread is initialised afterwards (first call or a repeated one alike); only then
// may the caller pair it with ComUninitialize.
bool ComInitialize();

// Ends one ComInitialize of the calling thread; an unpaired call does nothing.
void ComUninitialize();

// 16 random bytes from the cryptographic generator, different on every call.
// Raises rtl::Exception when the generator cannot deliver.
std::array<uint8_t, 16> UniqueBytes();

// True when the component class with this programmatic identifier is available
// (compared without regard to case), e.g. "MSXML2.DOMDocument.6.0",
// "MSXML2.SAXXMLReader.3.0", "MSXML2.MXXMLWriter". Unknown identifiers answer false.
bool ClassRegistered(const std::string& progId);

// Test switch: false makes every XML component unavailable to ClassRegistered.
void SetXmlComponentsAvailable(bool available);
bool XmlComponentsAvailable();

}  // namespace kernel
