/*
 * Wraps zlib in stream adapters and a checker. TCompressionStream deflates written bytes into a 64
 * KiB buffer and writes each full buffer to the destination; Finish drains the rest with Z_FINISH.
 * TDecompressionStream fills the same-sized buffer from the source, inflates into the caller's
 * memory, and gives back any read-ahead once zlib reports the end. Both remember FStrmPos and move
 * the underlying stream back to it before each use, so other code may move that stream between
 * calls. Failing zlib codes become exceptions through the check helpers; ZlibStreamWhole tests a
 * byte range on its own z_stream.
 */
#include "kxDZLIB.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kx {

namespace {

constexpr const char* SInvalidStreamOp = "Invalid ZStream operation!";

const char* ZLibErrorText(int code) {
    switch (code) {
        case Z_NEED_DICT: return "need dictionary";
        case Z_ERRNO: return "file error";
        case Z_STREAM_ERROR: return "stream error";
        case Z_DATA_ERROR: return "data error";
        case Z_MEM_ERROR: return "insufficient memory";
        case Z_BUF_ERROR: return "buffer error";
        case Z_VERSION_ERROR: return "incompatible version";
        default: return "unknown zlib error";
    }
}

// Non-negative codes come back to the caller so it can test for Z_STREAM_END. Z_BUF_ERROR is
// negative, so it throws here too.
int CompressCheck(int code) {
    if (code < 0) throw EZCompressionError(ZLibErrorText(code));
    return code;
}

int DecompressCheck(int code) {
    // Data that asks for a preset dictionary cannot be inflated here; going on
    // would make no progress.
    if (code < 0 || code == Z_NEED_DICT) throw EZDecompressionError(ZLibErrorText(code));
    return code;
}

}  // namespace

// clDefault has no case of its own and maps to Z_DEFAULT_COMPRESSION through the default branch.
int ZLibLevel(TCompressionLevel level) {
    switch (level) {
        case clNone: return Z_NO_COMPRESSION;
        case clFastest: return Z_BEST_SPEED;
        case clMax: return Z_BEST_COMPRESSION;
        default: return Z_DEFAULT_COMPRESSION;
    }
}

// ---------------------------------------------------------------------------

TCustomZStream::TCustomZStream(rtl::TStream* strm) : FStrm(strm), FStrmPos(strm ? strm->GetPosition() : 0) {}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::Progress() {
    if (OnProgress) OnProgress(this);
}

// ---------------------------------------------------------------------------

TCompressionStream::TCompressionStream(TCompressionLevel level, rtl::TStream* dest) : TCustomZStream(dest) {
    // The output window covers the whole buffer. Write and Finish reset it each time they empty
    // the buffer into the destination.
    FZRec.next_out = FBuffer.data();
    FZRec.avail_out = static_cast<uInt>(FBuffer.size());
    CompressCheck(deflateInit(&FZRec, ZLibLevel(level)));
}

TCompressionStream::~TCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report; callers that need to know call Finish.
    }
    deflateEnd(&FZRec);
}

void TCompressionStream::Finish() {
    // FFinished is set before any deflate call. A Finish that throws is therefore not run again by
    // the destructor.
    if (FFinished) return;
    FFinished = true;
    FZRec.next_in = nullptr;
    FZRec.avail_in = 0;
    // Another user of the destination may have moved it since the last write; output must continue
    // where this adapter stopped.
    if (FStrm->GetPosition() != FStrmPos) FStrm->SetPosition(FStrmPos);
    for (;;) {
        const int code = CompressCheck(deflate(&FZRec, Z_FINISH));
        // The buffer is written when it is full or the stream has ended. For example, 100000
        // pending bytes go out as 65536 bytes and then 34464 bytes.
        if (FZRec.avail_out == 0 || code == Z_STREAM_END) {
            const int64_t produced = static_cast<int64_t>(FBuffer.size()) - FZRec.avail_out;
            FStrm->WriteBuffer(FBuffer.data(), produced);
            FZRec.next_out = FBuffer.data();
            FZRec.avail_out = static_cast<uInt>(FBuffer.size());
            FStrmPos = FStrm->GetPosition();
        }
        if (code == Z_STREAM_END) break;
    }
}

int64_t TCompressionStream::Read(void*, int64_t) { throw EZCompressionError(SInvalidStreamOp); }

int64_t TCompressionStream::Write(const void* buffer, int64_t count) {
    if (FFinished) throw EZCompressionError(SInvalidStreamOp);
    if (count <= 0) return 0;
    if (FStrm->GetPosition() != FStrmPos) FStrm->SetPosition(FStrmPos);
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        // zlib counts input in 32-bit units; feed large writes in pieces.
        const uInt piece = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
        FZRec.next_in = const_cast<Bytef*>(data);
        FZRec.avail_in = piece;
        while (FZRec.avail_in > 0) {
            CompressCheck(deflate(&FZRec, Z_NO_FLUSH));
            // Only full buffers are written here; partial output waits for later writes or for
            // Finish. Progress fires only on these flushes.
            if (FZRec.avail_out == 0) {
                FStrm->WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
                FZRec.next_out = FBuffer.data();
                FZRec.avail_out = static_cast<uInt>(FBuffer.size());
                FStrmPos = FStrm->GetPosition();
                Progress();
            }
        }
        data += piece;
        left -= piece;
    }
    return count;
}

int64_t TCompressionStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    // Only this form is allowed, because deflated output cannot be repositioned. It reports the
    // uncompressed bytes taken in so far.
    if (offset == 0 && origin == rtl::soCurrent) return static_cast<int64_t>(FZRec.total_in);
    throw EZCompressionError(SInvalidStreamOp);
}

// ---------------------------------------------------------------------------

TDecompressionStream::TDecompressionStream(rtl::TStream* source) : TCustomZStream(source) {
    FZRec.next_in = FBuffer.data();
    FZRec.avail_in = 0;
    DecompressCheck(inflateInit(&FZRec));
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&FZRec); }

int64_t TDecompressionStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Requests above 1 GiB are capped, so the caller gets a short count and must read again.
    const uInt want = static_cast<uInt>(std::min<int64_t>(count, 1 << 30));
    FZRec.next_out = static_cast<Bytef*>(buffer);
    FZRec.avail_out = want;
    if (FStrm->GetPosition() != FStrmPos) FStrm->SetPosition(FStrmPos);
    while (FZRec.avail_out > 0 && !FStreamEnd) {
        if (FZRec.avail_in == 0) {
            const int64_t got = FStrm->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
            if (got <= 0) break;   // the source ended before zlib's end mark
            FZRec.next_in = FBuffer.data();
            FZRec.avail_in = static_cast<uInt>(got);
            FStrmPos = FStrm->GetPosition();
            Progress();
        }
        const int code = inflate(&FZRec, Z_NO_FLUSH);
        // No progress without more input: read on.
        if (code == Z_BUF_ERROR && FZRec.avail_in == 0) continue;
        if (DecompressCheck(code) == Z_STREAM_END) FStreamEnd = true;
    }
    if (FStreamEnd && FZRec.avail_in > 0) {
        // Give back the input read ahead, so that the source stands just
        // behind the compressed data.
        FStrm->Seek(-static_cast<int64_t>(FZRec.avail_in), rtl::soCurrent);
        FZRec.avail_in = 0;
        FStrmPos = FStrm->GetPosition();
    }
    // This is the number of bytes inflated into the caller's buffer by this call. It is 0 once the
    // end has been reached.
    return static_cast<int64_t>(want - FZRec.avail_out);
}

int64_t TDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(SInvalidStreamOp); }

int64_t TDecompressionStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    if (offset == 0 && origin == rtl::soBeginning) {
        DecompressCheck(inflateReset(&FZRec));
        FZRec.next_in = FBuffer.data();
        FZRec.avail_in = 0;
        FStreamEnd = false;
        // This rewinds to position 0 of the source, not to the position the adapter was created
        // at.
        FStrm->SetPosition(0);
        FStrmPos = 0;
        return 0;
    }
    // Forward targets are reached by reading and discarding. For example, with 1000 bytes
    // produced, Seek(5000, soBeginning) skips 4000 bytes. A backward target other than 0 throws.
    const int64_t produced = static_cast<int64_t>(FZRec.total_out);
    int64_t skip = -1;
    if (origin == rtl::soCurrent && offset >= 0) skip = offset;
    else if (origin == rtl::soBeginning && offset > produced) skip = offset - produced;
    else if (!(origin == rtl::soEnd && offset == 0)) throw EZDecompressionError(SInvalidStreamOp);

    uint8_t discard[8192];
    if (skip >= 0) {
        while (skip > 0) {
            const int64_t got = Read(discard, std::min<int64_t>(skip, sizeof discard));
            if (got <= 0) break;
            skip -= got;
        }
    } else {
        while (Read(discard, sizeof discard) > 0) {
        }
    }
    // The result is where inflation actually stopped. It can fall short of the requested target if
    // the data ends first.
    return static_cast<int64_t>(FZRec.total_out);
}

bool ZlibStreamWhole(const uint8_t* Data, size_t Size, size_t Limit) {
    if (Size == 0) return false;
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return false;
    Z.next_in = const_cast<Bytef*>(Data);
    size_t Left = Size;
    std::array<uint8_t, 16384> Out;
    size_t Produced = 0;
    int Rc = Z_OK;
    // The loop stops as soon as the output passes Limit, so large outputs are never fully
    // inflated.
    while (Rc == Z_OK && Produced <= Limit) {
        if (Z.avail_in == 0) {
            // Input is handed over in pieces no larger than uInt can count.
            const size_t Chunk = std::min<size_t>(Left, UINT_MAX);
            Z.avail_in = uInt(Chunk);
            Left -= Chunk;
        }
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
        Rc = inflate(&Z, Z_NO_FLUSH);
        Produced += Out.size() - Z.avail_out;
        // Input used up and nothing more comes out: the stream is cut.
        if (Rc == Z_BUF_ERROR || (Rc == Z_OK && Z.avail_in == 0 && Left == 0 && Z.avail_out != 0)) break;
    }
    // The stream is whole only if it reached Z_STREAM_END with no input left over. Trailing bytes
    // after the end mark therefore give false.
    const bool Whole = Rc == Z_STREAM_END && Z.avail_in == 0 && Left == 0 && Produced <= Limit;
    inflateEnd(&Z);
    return Whole;
}

}  // namespace kx
