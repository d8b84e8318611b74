// zlib wrapped in two one-directional streams: TCompressionStream deflates what
// is written to it into a destination stream, TDecompressionStream inflates a
// source stream while it is read. All Flate work of the component goes
// through them.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// A failed zlib call raises the class of the adapter's direction with zlib's
// text for the code ("file error", "stream error", "data error",
// "insufficient memory", "buffer error", "incompatible version", and "need
// dictionary" for data that asks for a preset dictionary); use in the wrong
// direction raises "Invalid ZStream operation!".
class EZLibError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
class EZCompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

// Compression level index: zlib levels 0, 1, -1 (zlib's default) and 9.
enum TCompressionLevel : uint8_t { clNone, clFastest, clDefault, clMax };

// zlib's level for an index (values outside 0..3 give zlib's default).
int ZLibLevel(TCompressionLevel level);

class TCustomZStream : public rtl::TStream {
public:
    explicit TCustomZStream(rtl::TStream* strm);
    ~TCustomZStream() override;

    std::function<void(rtl::TObject*)> OnProgress;

protected:
    void Progress();

    rtl::TStream* FStrm;     // not owned
    int64_t FStrmPos;        // where in FStrm the adapter continues
    z_stream FZRec{};
    std::array<uint8_t, 65536> FBuffer{};
};

class TCompressionStream : public TCustomZStream {
public:
    // Raises EZCompressionError when deflate cannot be set up.
    TCompressionStream(TCompressionLevel level, rtl::TStream* dest);
    // Finishes (errors are swallowed here: call Finish to see them) and ends deflate.
    ~TCompressionStream() override;

    // Deflates with finishing until zlib reports the end of the stream and
    // writes the rest to the destination. Runs once; raises on failure.
    void Finish();

    int64_t Read(void* buffer, int64_t count) override;   // refused
    int64_t Write(const void* buffer, int64_t count) override;
    // Seek(0, soCurrent) answers the input bytes taken so far; others are refused.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

private:
    bool FFinished = false;
};

class TDecompressionStream : public TCustomZStream {
public:
    explicit TDecompressionStream(rtl::TStream* source);
    ~TDecompressionStream() override;

    // Inflates up to count bytes; answers the bytes produced (0 at the end of
    // the compressed data or of the source). Damaged data raises.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;   // refused
    // Seek(0, soBeginning) starts anew from position 0 of the source; forward
    // seeks read and discard; Seek(0, soEnd) reads to the end. Others are refused.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

private:
    bool FStreamEnd = false;
};

// True when the Size bytes at Data are exactly one complete zlib stream: it
// inflates to its end, its Adler-32 checksum matches, and no byte is left
// over. What is inflated is counted, not kept; past Limit bytes the answer is
// false. Tells where a Flate stream's raw bytes end when the file leaves it
// open (a last 0x0A or 0x0D before "endstream").
bool ZlibStreamWhole(const uint8_t* Data, size_t Size, size_t Limit);

}  // namespace kx
