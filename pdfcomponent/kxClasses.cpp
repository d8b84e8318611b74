/*
 * Implements the component base with its two published properties, a stream that reads and writes
 * big-endian integers, and filter streams that pass reads or writes through to another stream. It
 * also holds the object lists' error helpers and capacity growth rule. TkxComponent looks up a
 * property by name in the list PublishedProperties builds and calls its setter. The filters need a
 * non-null stream at construction. The read-only filter throws on Write and the write-only filter
 * throws on Read. TkxRandomAccessFilter peeks by reading from its source and then seeking back by
 * the number of bytes read.
 */
#include "kxClasses.h"

#include <algorithm>

#include "kxPDFLimits.h"

namespace kx {

namespace {
// Messages for the errors thrown below; each %d is filled in by rtl::Format with the offending ID
// or index.
constexpr const char* SInvalidID = "Invalid unique ID (%d)";
constexpr const char* SInvalidStream = "Invalid Stream! Cannot create with null stream";
constexpr const char* SWriteOnlyFilter = "A write-only filter cannot read";
constexpr const char* SListIndexError = "List index out of bounds (%d)";

}  // namespace

// ---------------------------------------------------------------------------
// TkxComponent

TkxComponent::TkxComponent(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TkxComponent::~TkxComponent() = default;

// The two texts are informational only: stored values are accepted and dropped
// so that forms saved with any text still load.
void TkxComponent::SetAbout(const std::string&) {}
void TkxComponent::SetVersion(const std::string&) {}

std::vector<TkxPublishedProperty> TkxComponent::PublishedProperties() {
    return {
        {"About", [this] { return GetAbout(); }, [this](const std::string& v) { SetAbout(v); }},
        {"Version", [this] { return GetVersion(); }, [this](const std::string& v) { SetVersion(v); }},
    };
}

// The name is matched case-insensitively against a freshly built property list. The result is true
// for any known name, even one without a setter, and false for an unknown name.
bool TkxComponent::SetPublishedProperty(const std::string& name, const std::string& value) {
    for (const TkxPublishedProperty& property : PublishedProperties()) {
        if (rtl::SameText(property.Name, name)) {
            if (property.Set) property.Set(value);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// TkxExtMemStream

TkxExtMemStream::TkxExtMemStream() = default;

uint8_t TkxExtMemStream::ReadByte() {
    uint8_t b = 0;
    Read(&b, 1);
    return b;
}

// Big-endian: bytes 0x12 0x34 give 0x1234. If Read delivers fewer bytes, the missing ones stay
// zero.
uint16_t TkxExtMemStream::ReadWord() {
    uint8_t b[2] = {0, 0};
    Read(b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// The cast reinterprets the word's bits, so 0xFFFE reads as -2.
int16_t TkxExtMemStream::ReadShort() { return static_cast<int16_t>(ReadWord()); }

uint32_t TkxExtMemStream::ReadLong() {
    uint8_t b[4] = {0, 0, 0, 0};
    Read(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

namespace {

// Reads up to `count` bytes into s. A count from a file may be absurd (a font
// table claiming two gigabytes): the string never holds more than the bytes
// that are there, so no request can exhaust the memory.
int64_t ReadIntoString(rtl::TStream& stream, int64_t count, std::string& s) {
    // With a size of 10, a position of 8 and a count of 5, length is 2. Negative counts and
    // positions past the end give 0.
    const int64_t remaining = std::max<int64_t>(0, stream.GetSize() - stream.GetPosition());
    const int64_t length = std::clamp<int64_t>(count, 0, remaining);
    s.assign(static_cast<size_t>(length), '\0');
    if (length == 0) return 0;
    const int64_t got = stream.Read(s.data(), length);
    // Shrinks the string to what Read actually returned, treating a negative result as nothing
    // read.
    s.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return s.size();
}

}  // namespace

int32_t TkxExtMemStream::ReadString(int32_t count, std::string& s) {
    return static_cast<int32_t>(ReadIntoString(*this, count, s));
}

// The target is kept within the stream: at position 5 of 10, Skip(-20) lands on 0 and Skip(20)
// lands on 10. The result is always 0.
int32_t TkxExtMemStream::Skip(int64_t n) {
    int64_t target = kxSaturatingAdd(GetPosition(), n);
    target = std::clamp<int64_t>(target, 0, GetSize());
    Seek(target, rtl::soBeginning);
    return 0;
}

void TkxExtMemStream::WriteByte(uint8_t b) { WriteBuffer(&b, 1); }

void TkxExtMemStream::WriteBytes(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TkxExtMemStream::WriteString(const std::string& s) {
    for (char c : s) WriteByte(static_cast<uint8_t>(c));
}

void TkxExtMemStream::WriteWord(uint16_t w) {
    const uint8_t b[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    WriteBuffer(b, 2);
}

void TkxExtMemStream::WriteLong(uint32_t l) {
    const uint8_t b[4] = {static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16),
                          static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
    WriteBuffer(b, 4);
}

// Seeks to the end first so the zeros are appended. A size of 10 gives PadCount 2 and a size of
// 12; an aligned size leaves PadCount 0.
void TkxExtMemStream::PadToLongBoundary() {
    Seek(0, rtl::soEnd);
    const int64_t rest = GetSize() % 4;
    PadCount = 0;
    if (rest != 0) {
        PadCount = 4 - rest;
        const uint8_t zeros[4] = {0, 0, 0, 0};
        WriteBuffer(zeros, PadCount);
    }
}

// ---------------------------------------------------------------------------
// TkxReadOnlyFilter

TkxReadOnlyFilter::TkxReadOnlyFilter(rtl::TStream* source) : FSource(source), FSourceSize(0) {
    // A null source is refused here, so later calls can use FSource without checking it.
    if (!source) throw EInvalidStream(SInvalidStream);
    FSourceSize = source->GetSize();
}

int64_t TkxReadOnlyFilter::Read(void* buffer, int64_t count) { return FSource->Read(buffer, count); }

int64_t TkxReadOnlyFilter::Write(const void*, int64_t) { throw EReadError(SWriteOnlyFilter); }

int64_t TkxReadOnlyFilter::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    // An offset of -1 is answered with -1 without moving the source, whatever the origin.
    if (offset == -1) return -1;
    return FSource->Seek(offset, origin);
}

int64_t TkxReadOnlyFilter::GetSize() { return FSource->GetSize(); }

// ---------------------------------------------------------------------------
// TkxRandomAccessFilter

TkxRandomAccessFilter::TkxRandomAccessFilter(rtl::TStream* source) : TkxReadOnlyFilter(source) {}

// AtEnd is taken after the read and before the seek back, so it is true when the peeked byte is
// the source's last. At the end of the source, nothing is read, 0 is returned and the position is
// unchanged.
uint8_t TkxRandomAccessFilter::PeekByte() {
    uint8_t b = 0;
    const int64_t got = FSource->Read(&b, 1);
    AtEnd = FSource->GetPosition() >= FSource->GetSize();
    if (got == 1) FSource->Seek(-1, rtl::soCurrent);
    return got == 1 ? b : 0;
}

void TkxRandomAccessFilter::PeekString(int32_t n, std::string& s) {
    // Seeks back only by the bytes actually read, so the position ends where it started.
    const int64_t got = ReadIntoString(*FSource, n, s);
    if (got > 0) FSource->Seek(-got, rtl::soCurrent);
}

uint8_t TkxRandomAccessFilter::ReadByte() {
    uint8_t b = 0;
    FSource->Read(&b, 1);
    return b;
}

void TkxRandomAccessFilter::ReadString(int32_t n, std::string& s) { ReadIntoString(*FSource, n, s); }

// StepBack and Skip seek relative to the current position with no clamping, unlike
// TkxExtMemStream::Skip.
void TkxRandomAccessFilter::StepBack() { FSource->Seek(-1, rtl::soCurrent); }

void TkxRandomAccessFilter::Skip(int64_t n) { FSource->Seek(n, rtl::soCurrent); }

// ---------------------------------------------------------------------------
// TkxWriteOnlyFilter

TkxWriteOnlyFilter::TkxWriteOnlyFilter(rtl::TStream* dest) : FDest(dest) {
    if (!dest) throw EInvalidStream(SInvalidStream);
}

int64_t TkxWriteOnlyFilter::Read(void*, int64_t) { throw EReadError(SWriteOnlyFilter); }

int64_t TkxWriteOnlyFilter::Write(const void* buffer, int64_t count) { return FDest->Write(buffer, count); }

int64_t TkxWriteOnlyFilter::Seek(int64_t offset, rtl::TSeekOrigin origin) { return FDest->Seek(offset, origin); }

int64_t TkxWriteOnlyFilter::GetSize() { return FDest->GetSize(); }

// ---------------------------------------------------------------------------
// TkxObjectList support

void RaiseInvalidID(int32_t id) { throw EInvalidID(rtl::Format(SInvalidID, id)); }

void RaiseListIndexError(int32_t index) { throw rtl::Exception(rtl::Format(SListIndexError, index)); }

// Small lists grow by 4, middling ones by 16 and large ones by a quarter: 8 becomes 12, 16 becomes
// 32, 64 becomes 80 and 100 becomes 125.
int32_t GrowObjectListCapacity(int32_t capacity) {
    if (capacity > 64) return capacity + capacity / 4;
    if (capacity > 8) return capacity + 16;
    return capacity + 4;
}

}  // namespace kx
