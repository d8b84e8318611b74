// Stream filters of the document component with one common interface: Flate,
// ASCIIHex, ASCII85, RunLength and LZW. Every stream operation reads its whole
// source from position 0 and answers a new memory stream at position 0 that the
// caller owns; every string operation is the stream operation on the bytes of
// the string. An operation a filter lacks answers nil or empty text.
//
// Decoding is bounded: a filter never produces more than MaxOutputBytes
// (kMaxDecodedStreamBytes unless set lower) and fails with EFilterLimitError
// instead. Malformed data raises rtl::Exception with the filter's message;
// the caller's source stays unchanged. Decoding reads a memory stream's bytes
// in place and hands its result over without copying it again, so a chain of
// filters holds only one step's input and output at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kxDZLIB.h"
#include "kxPDFLimits.h"
#include "platform/rtl/Classes.h"

namespace kx {

// Decoded data that would exceed the filter's output limit.
class EFilterLimitError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Encoded data that break the filter's own rules: "Invalid LZW code (%d)"
// for a code beyond the table with no code before it to extend.
class EFilterDataError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TkxFilter : public rtl::TObject {
public:
    virtual std::unique_ptr<rtl::TMemoryStream> EncodeStreamLevel(rtl::TStream* source, TCompressionLevel level);
    virtual std::string EncodeStringLevel(const std::string& data, TCompressionLevel level);
    virtual std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source);
    virtual std::string EncodeString(const std::string& data);
    virtual std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) = 0;
    virtual std::string DecodeString(const std::string& data) = 0;
    // The decode operation on bytes held elsewhere (the string operation
    // without a copy of its input); the base class copies them for
    // DecodeString.
    virtual std::string DecodeBytes(std::string_view data);

    // Bytes a decode operation may produce.
    int64_t MaxOutputBytes = kMaxDecodedStreamBytes;

protected:
    // Raises EFilterLimitError when `size` bytes exceed MaxOutputBytes.
    void CheckOutputSize(int64_t size) const;
};

class TkxFlateFilter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStreamLevel(rtl::TStream* source, TCompressionLevel level) override;
    std::string EncodeStringLevel(const std::string& data, TCompressionLevel level) override;
    // Data cut short gives what could be inflated; damaged data raises
    // EZDecompressionError with zlib's text.
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
    std::string DecodeBytes(std::string_view data) override;
};

class TkxAsciiHexFilter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
    std::string DecodeBytes(std::string_view data) override;

    // When set, data without the final ">" decode as if it were there (the
    // decoding by kind adds a missing marker).
    bool ImpliedEndMarker = false;
};

class TkxAscii85Filter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
    std::string DecodeBytes(std::string_view data) override;
};

class TkxRLEFilter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
    std::string DecodeBytes(std::string_view data) override;
};

// LZWDecode with early change; decode only.
class TkxLZWFilter : public TkxFilter {
public:
    TkxLZWFilter();
    ~TkxLZWFilter() override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
    std::string DecodeBytes(std::string_view data) override;

private:
    void ResetDictionary();
    std::unique_ptr<rtl::TStringList> Dictionary;
};

// The whole of a stream from position 0 as bytes (the position is restored).
std::string StreamToString(rtl::TStream* source);
// A new memory stream at position 0 holding the bytes.
std::unique_ptr<rtl::TMemoryStream> StringToMemoryStream(const std::string& data);
// The whole of a stream's bytes: a memory stream's own bytes in place (valid
// while the stream is neither changed nor freed), any other stream read into
// Holder.
std::string_view StreamBytesView(rtl::TStream* source, std::string& holder);
// Makes Stream show Data's bytes without copying them (Data must stay alive
// and unchanged while the stream is used; a change to the stream copies them).
void ShowBytes(rtl::TMemoryStream& stream, std::string_view data);
// A new memory stream at position 0 that owns the bytes without copying them.
std::unique_ptr<rtl::TMemoryStream> AdoptIntoMemoryStream(std::string data);

}  // namespace kx
