// Stream filters of the document component with one common interface: Flate,
// ASCIIHex, ASCII85, RunLength and LZW. Every stream operation reads its whole
// source from position 0 and answers a new memory stream at position 0 that the
// caller owns; every string operation is the stream operation on the bytes of
// the string. An operation a filter lacks answers nil or empty text.
//
// Decoding is bounded: a filter never produces more than MaxOutputBytes
// (kMaxDecodedStreamBytes unless set lower) and fails with EFilterLimitError
// instead. Malformed data raises rtl::Exception with the filter's message;
// the caller's source stays unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kxDZLIB.h"
#include "kxPDFLimits.h"
#include "platform/rtl/Classes.h"

namespace kx {

// Decoded data that would exceed the filter's output limit.
class EFilterLimitError : public rtl::Exception {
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
};

class TkxAsciiHexFilter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
};

class TkxAscii85Filter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
};

class TkxRLEFilter : public TkxFilter {
public:
    std::unique_ptr<rtl::TMemoryStream> EncodeStream(rtl::TStream* source) override;
    std::string EncodeString(const std::string& data) override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;
};

// LZWDecode with early change; decode only.
class TkxLZWFilter : public TkxFilter {
public:
    TkxLZWFilter();
    ~TkxLZWFilter() override;
    std::unique_ptr<rtl::TMemoryStream> DecodeStream(rtl::TStream* source) override;
    std::string DecodeString(const std::string& data) override;

private:
    void ResetDictionary();
    std::unique_ptr<rtl::TStringList> Dictionary;
};

// The whole of a stream from position 0 as bytes (the position is restored).
std::string StreamToString(rtl::TStream* source);
// A new memory stream at position 0 holding the bytes.
std::unique_ptr<rtl::TMemoryStream> StringToMemoryStream(const std::string& data);

}  // namespace kx
