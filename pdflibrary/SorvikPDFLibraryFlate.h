// Stream codecs of the PDF library: the zlib wrappers (Flate encoding and
// decoding), the PNG and TIFF predictors, and the ASCIIHex and RunLength
// decoders. The filter chain of a stream (TPDFStream::Decode), which also
// drives the LZW and ASCII85 decoders of their own units, and the stream
// operations that compress (TPDFStream::SetData, TPDFStream::LoadFromFileStream,
// TPDFStructure::NewStream) are implemented in SorvikPDFLibraryFlate.cpp too.
//
// Decoding never fails on bad data: every decoder answers what it could
// decode before the fault, and its output is cut at a limit (by default
// kMaxDecodedStreamBytes) so that a tiny crafted stream cannot exhaust memory.
// Encoding is the one operation that can fail; it raises EPDFFlateError so
// that a failed compression is never mistaken for empty data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

class TPDFStream;

// A zlib failure while encoding (or a zlib set-up failure while decoding,
// which the public decoders turn into an empty result).
class EPDFFlateError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Predictor parameters of /FlateDecode and /LZWDecode (/DecodeParms).
// Parameters that describe no sensible row are treated as no predictor.
struct TPDFFlateParms {
    int32_t Predictor = 1;
    int32_t Colors = 1;
    int32_t BitsPerComponent = 8;
    int32_t Columns = 1;
};

// Compression level index of CompressBuffer / CompressString.
constexpr int kFlateLevelNone = 0;     // zlib level 0 (stored blocks)
constexpr int kFlateLevelFastest = 1;  // zlib level 1
constexpr int kFlateLevelDefault = 2;  // zlib's default level
constexpr int kFlateLevelBest = 3;     // zlib level 9

// ---------------------------------------------------------------------------
// Flate

// A complete zlib stream of Data at the default level. Empty Data gives a
// valid zlib stream of no bytes, so the result can always stand under
// /Filter /FlateDecode. Raises EPDFFlateError when zlib fails.
std::string FlateEncode(const std::string& Data);

// Inflated Data. Corrupt or truncated data gives everything inflated before
// the fault; empty Data, data that needs a preset dictionary or a zlib set-up
// failure give an empty result. The output is cut at Limit bytes.
std::string FlateDecodeString(const std::string& Data, size_t Limit = kMaxDecodedStreamBytes);

// FlateDecodeString followed by UndoPredictor.
std::string FlateDecodePredicted(const std::string& Data, const TPDFFlateParms& Parms,
                                 size_t Limit = kMaxDecodedStreamBytes);

// Undoes a PNG (Predictor >= 10, one filter-type byte per row) or TIFF
// (Predictor 2) predictor in place. Predictor values below 2, or 3 to 9,
// leave the data as it is, and so do parameters that describe no sensible
// row: Colors or Columns below 1, BitsPerComponent other than 1, 2, 4, 8, 16,
// or a row longer than kMaxDecodedStreamBytes. A short last row is undone
// as far as its bytes reach; nothing is invented for the missing part.
void UndoPredictor(std::string& Data, const TPDFFlateParms& Parms);

// The PNG Paeth predictor: of Left, Above and UpperLeft the one nearest to
// Left + Above - UpperLeft, ties going to Left, then Above.
uint8_t PaethPredictor(uint8_t Left, uint8_t Above, uint8_t UpperLeft);

// Deflates Length bytes at Source into Output (replaced) at the level of
// LevelIndex (0 to 3, see kFlateLevel...). Answers Output's length. Raises
// EPDFFlateError on a zlib failure or a LevelIndex out of range.
size_t CompressBuffer(const void* Source, size_t Length, std::string& Output, int LevelIndex);
std::string CompressString(const std::string& Data, int LevelIndex);

// Inflates Length bytes at Source into Output (replaced), starting with a
// buffer of SizeHint bytes (0: chosen from Length). A data error or
// truncated input ends decoding and keeps the output so far; the output is
// cut at Limit bytes. Answers Output's length. Raises EPDFFlateError when
// zlib cannot be set up or fails otherwise.
size_t DecompressBuffer(const void* Source, size_t Length, std::string& Output, size_t SizeHint,
                        size_t Limit = kMaxDecodedStreamBytes);
std::string DecompressString(const std::string& Data, size_t Limit = kMaxDecodedStreamBytes);

// True when Data are exactly one complete zlib stream: inflating them reaches
// the end of the stream, its Adler-32 checksum matches, and no byte is left
// over. What is inflated is counted, not kept; past Limit bytes the answer is
// false. Tells where the raw bytes of a Flate stream end when the file leaves
// it open.
bool ZlibStreamWhole(std::string_view Data, size_t Limit = kMaxDecodedStreamBytes);

// Test seam: while set, every memory request of zlib fails, so that the
// failure paths of encoding and decoding can be exercised. The program never
// sets it.
void SetFlateAllocationFailure(bool Fail);

// ---------------------------------------------------------------------------
// ASCIIHex, RunLength (LZW and ASCII85 have units of their own:
// SorvikPDFLibraryLZW, SorvikPDFLibraryAscii85)

// Text must begin with "<" and end with ">" (else the result is empty). The
// hexadecimal digits before the first ">" are decoded; white space and other
// characters are skipped, an odd last digit is followed by 0, and a pair with a
// letter beyond F gives the byte 0.
std::string ASCIIHexDecodeString(const std::string& Text);

// PDF RunLength data: 0-127 copy the next n+1 bytes, 129-255 repeat the next
// byte 257-n times, 128 ends the data. Cut (when given) tells data that stop
// before that end mark, in the middle of a run or between runs: what comes
// out is then only the beginning of what was encoded. Output cut at Limit
// does not count.
std::string RunLengthDecodeString(const std::string& Data, size_t Limit = kMaxDecodedStreamBytes,
                                  bool* Cut = nullptr);

// ---- parallel block deflate (large data) ----------------------------------
// Large data is compressed in independent blocks on several threads and joined
// into one standard zlib stream at the default level: every block is deflated
// raw at that level, primed with the 32 KiB of data before it as its
// dictionary, and ends with a full flush (the last one with the final block);
// the zlib header goes in front and the Adler-32 of the whole data, combined
// from the blocks' own, behind. Any inflater reads the result as one stream.
// The bytes depend only on the data and the block size, never on the number
// of threads, so the same input always gives the same file.

// Size of one block. Large enough that priming costs little, small enough
// that a 20 MiB attachment keeps eight cores busy.
constexpr size_t kFlateParallelBlock = size_t(512) * 1024;
// FlateEncode and TPDFStream::LoadFromFileStream take the block path from
// this size on; below it one zlib call is cheaper than starting threads.
constexpr size_t kFlateParallelThreshold = size_t(2) * kFlateParallelBlock;
// Blocks never shrink below the dictionary, so a block's dictionary always
// lies in the block before it.
constexpr size_t kFlateMinBlock = size_t(32) * 1024;

// The block-wise zlib stream of Data. Threads 0 means one per processor
// (at most 16); 1 compresses on the calling thread. BlockSize is clamped to at
// least kFlateMinBlock. Raises EPDFFlateError when zlib fails.
std::string FlateEncodeBlocks(const std::string& Data, size_t BlockSize = kFlateParallelBlock,
                              unsigned Threads = 0);

// The same stream built from data that arrives in pieces (a file read once,
// straight into the compressor): complete blocks are compressed in the
// background while the caller reads on; at most two blocks per thread are in
// flight, so memory stays bounded whatever the data's size. SizeHint (the
// expected total, 0 when unknown) only sizes the output buffer.
class TFlateBlockEncoder {
public:
    explicit TFlateBlockEncoder(size_t BlockSize = kFlateParallelBlock, unsigned Threads = 0,
                                size_t SizeHint = 0);
    ~TFlateBlockEncoder();
    TFlateBlockEncoder(const TFlateBlockEncoder&) = delete;
    TFlateBlockEncoder& operator=(const TFlateBlockEncoder&) = delete;

    // Appends Length bytes. Raises EPDFFlateError when a block failed.
    void Write(const void* Data, size_t Length);
    // Bytes written so far.
    uint64_t Size() const;
    // The complete zlib stream of everything written (a valid empty stream
    // when nothing was). The encoder cannot be used afterwards.
    std::string Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
// Reads Stream from its position to the end, once, straight into the
// compressor, and answers the zlib stream of what was read (FlateEncode's
// bytes for the same data); Size receives the number of bytes read. Nothing
// read gives an empty result. The whole data never sit in memory
// uncompressed when they reach kFlateParallelThreshold. Raises what reading
// raises, and EPDFFlateError.
std::string FlateEncodeStream(rtl::TStream* Stream, uint64_t& Size);

// Asks the system for huge pages behind the Length bytes at Address (only
// advice; nothing changes where it is declined). A buffer of tens of megabytes
// is then faulted in 2 MiB at a time instead of 4 KiB, which on some machines
// costs more than filling it. Used for the large buffers of reading and
// compressing; small buffers gain nothing.
void AdviseHugePages(void* Address, size_t Length);

// Packed (a zlib stream) becomes Stream's data under /Filter /FlateDecode,
// exactly as TPDFStream::SetData with compression leaves it.
void StoreFlateEncoded(TPDFStream* Stream, std::string&& Packed);
// ---- end of parallel block deflate ------------------------------------------

}  // namespace pdflib

// The LZW and ASCII85 decoders live in units of their own; callers that decode
// with the whole set of filters reach them through this header too. (Their
// headers include this one first, for TPDFFlateParms and UndoPredictor.)
#include "pdflibrary/SorvikPDFLibraryAscii85.h"
#include "pdflibrary/SorvikPDFLibraryLZW.h"
