#include "pdflibrary/SorvikPDFLibraryFlate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryAscii85.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryLZW.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/kernel/HugePages.h"

namespace pdflib {

namespace {

// zlib levels by level index: none, fastest, default, best.
constexpr int kLevelTable[4] = {0, 1, Z_DEFAULT_COMPRESSION, 9};

// zlib counts in uInt; larger buffers are fed in pieces of this size.
constexpr size_t kZlibChunk = static_cast<size_t>(UINT_MAX);

// Inflate grows its buffer by at least this much.
constexpr size_t kInflateMinStep = 8192;

int CheckDeflateResult(int Code) {
    if (Code < 0)
        throw EPDFFlateError(rtl::Format("zlib deflate error %d", Code));
    return Code;
}

int CheckInflateResult(int Code) {
    if (Code < 0)
        throw EPDFFlateError(rtl::Format("zlib inflate error %d", Code));
    return Code;
}

// A data error or a buffer error (input ended early) ends inflating without
// losing what was inflated so far; anything else negative is a real failure.
int CheckInflateStep(int Code) {
    if (Code == Z_DATA_ERROR || Code == Z_BUF_ERROR)
        return Code;
    return CheckInflateResult(Code);
}

// Ends the z_stream whatever happens after it was set up.
struct TDeflateGuard {
    z_stream* Stream;
    ~TDeflateGuard() { deflateEnd(Stream); }
};
struct TInflateGuard {
    z_stream* Stream;
    ~TInflateGuard() { inflateEnd(Stream); }
};

std::atomic<bool> GFailAllocations{false};

voidpf FlateAlloc(voidpf, uInt Items, uInt Size) {
    if (GFailAllocations.load(std::memory_order_relaxed))
        return Z_NULL;
    return std::calloc(Items, Size);
}

void FlateFree(voidpf, voidpf Address) {
    std::free(Address);
}

void PrepareStream(z_stream& Stream) {
    std::memset(&Stream, 0, sizeof(Stream));
    Stream.zalloc = FlateAlloc;
    Stream.zfree = FlateFree;
}

void DeflateInitLevel(z_stream& Stream, int LevelIndex) {
    if (LevelIndex < 0 || LevelIndex > 3)
        throw EPDFFlateError(rtl::Format("Invalid compression level index %d", LevelIndex));
    PrepareStream(Stream);
    CheckDeflateResult(deflateInit(&Stream, kLevelTable[LevelIndex]));
}

// Deflates the whole input into Output. The buffer is sized once from
// deflateBound, so incompressible data is never copied; when the data
// compressed well, the spare room is given back with one copy of the
// (smaller) compressed bytes.
void DeflateBuffer(z_stream& Stream, const uint8_t* Source, size_t Length, std::string& Output) {
    size_t bound = deflateBound(&Stream, static_cast<uLong>(Length));
    Output.clear();
    Output.resize(bound);
    size_t total = 0;
    size_t remaining = Length;
    const uint8_t* next = Source;
    for (;;) {
        if (total == Output.size())
            Output.resize(Output.size() + Output.size() / 2 + 256);
        size_t inChunk = std::min(remaining, kZlibChunk);
        size_t outChunk = std::min(Output.size() - total, kZlibChunk);
        Stream.next_in = const_cast<Bytef*>(next);
        Stream.avail_in = static_cast<uInt>(inChunk);
        Stream.next_out = reinterpret_cast<Bytef*>(Output.data() + total);
        Stream.avail_out = static_cast<uInt>(outChunk);
        int flush = (inChunk == remaining) ? Z_FINISH : Z_NO_FLUSH;
        int rc = deflate(&Stream, flush);
        size_t used = inChunk - Stream.avail_in;
        next += used;
        remaining -= used;
        total += outChunk - Stream.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only says that no progress was possible; more room follows.
        if (rc != Z_BUF_ERROR)
            CheckDeflateResult(rc);
        else if (Stream.avail_out != 0 && used == 0)
            throw EPDFFlateError("zlib deflate made no progress");
    }
    Output.resize(total);
    if (Output.capacity() > 4096 && total < Output.capacity() / 2)
        Output.shrink_to_fit();
}

void InflateInitDefault(z_stream& Stream) {
    PrepareStream(Stream);
    CheckInflateResult(inflateInit(&Stream));
}

// Inflates into Output, growing it in steps of at least S bytes (more as the
// output gets larger) and never beyond Limit.
void InflateBuffer(z_stream& Stream, const uint8_t* Source, size_t Length, std::string& Output,
                   size_t SizeHint, size_t Limit) {
    size_t step = (Length + 255) / 256 * 256;
    if (step < kInflateMinStep || Length > SIZE_MAX / 2)
        step = kInflateMinStep;
    size_t size = SizeHint ? SizeHint : step;
    size = std::min(size, Limit);
    Output.clear();
    Output.resize(size);
    size_t total = 0;
    size_t remaining = Length;
    const uint8_t* next = Source;
    while (total < Limit) {
        if (total == Output.size()) {
            size_t grow = std::max(step, Output.size() / 2);
            Output.resize(Output.size() + std::min(grow, Limit - Output.size()));
        }
        size_t inChunk = std::min(remaining, kZlibChunk);
        size_t outChunk = std::min(Output.size() - total, kZlibChunk);
        Stream.next_in = const_cast<Bytef*>(next);
        Stream.avail_in = static_cast<uInt>(inChunk);
        Stream.next_out = reinterpret_cast<Bytef*>(Output.data() + total);
        Stream.avail_out = static_cast<uInt>(outChunk);
        int rc = CheckInflateStep(inflate(&Stream, Z_NO_FLUSH));
        size_t used = inChunk - Stream.avail_in;
        size_t produced = outChunk - Stream.avail_out;
        next += used;
        remaining -= used;
        total += produced;
        if (rc == Z_STREAM_END || rc == Z_NEED_DICT || rc == Z_DATA_ERROR)
            break;
        // No progress with room left means the input is exhausted (truncated).
        if (used == 0 && produced == 0 && Stream.avail_out != 0)
            break;
    }
    Output.resize(total);
}

// Rows of a predictor, checked once so that the loops below need no further
// arithmetic checks.
struct TPredictorLayout {
    size_t PixelBytes = 0;  // bytes per pixel, at least 1
    size_t RowBytes = 0;    // bytes of one undone row
    size_t Colors = 0;
    size_t Bits = 0;        // bits per component
    size_t Columns = 0;
};

bool PredictorLayout(const TPDFFlateParms& Parms, TPredictorLayout& Layout) {
    if (Parms.Colors < 1 || Parms.Columns < 1)
        return false;
    switch (Parms.BitsPerComponent) {
    case 1: case 2: case 4: case 8: case 16: break;
    default: return false;
    }
    uint64_t pixelBits = static_cast<uint64_t>(Parms.Colors) * static_cast<uint64_t>(Parms.BitsPerComponent);
    // pixelBits < 2^36 and Columns < 2^31: check the product against the limit
    // before forming it.
    uint64_t maxBits = static_cast<uint64_t>(kMaxDecodedStreamBytes) * 8;
    if (static_cast<uint64_t>(Parms.Columns) > maxBits / pixelBits)
        return false;
    uint64_t rowBits = pixelBits * static_cast<uint64_t>(Parms.Columns);
    Layout.PixelBytes = static_cast<size_t>((pixelBits + 7) / 8);
    Layout.RowBytes = static_cast<size_t>((rowBits + 7) / 8);
    Layout.Colors = static_cast<size_t>(Parms.Colors);
    Layout.Bits = static_cast<size_t>(Parms.BitsPerComponent);
    Layout.Columns = static_cast<size_t>(Parms.Columns);
    return Layout.RowBytes > 0;
}

// Undoes PNG rows: each stored row is a type byte and RowBytes bytes; the
// undone rows are written over the data from the front (the write position
// never overtakes the read position), then the data is cut.
void UndoPNG(std::string& Data, const TPredictorLayout& L) {
    uint8_t* d = reinterpret_cast<uint8_t*>(Data.data());
    const size_t n = Data.size();
    const size_t stored = L.RowBytes + 1;
    const size_t B = L.PixelBytes;
    size_t in = 0, out = 0;
    bool first = true;
    while (in < n) {
        const uint8_t type = d[in];
        const size_t count = std::min(L.RowBytes, n - in - 1);
        const uint8_t* src = d + in + 1;
        uint8_t* row = d + out;
        const uint8_t* prev = first ? nullptr : row - L.RowBytes;
        for (size_t j = 0; j < count; ++j) {
            uint8_t left = j >= B ? row[j - B] : 0;
            uint8_t above = prev ? prev[j] : 0;
            uint8_t upperLeft = (prev && j >= B) ? prev[j - B] : 0;
            uint8_t v = src[j];
            switch (type) {
            case 1: v = static_cast<uint8_t>(v + left); break;
            case 2: v = static_cast<uint8_t>(v + above); break;
            case 3: v = static_cast<uint8_t>(v + ((left + above) >> 1)); break;
            case 4: v = static_cast<uint8_t>(v + PaethPredictor(left, above, upperLeft)); break;
            default: break;
            }
            row[j] = v;
        }
        out += count;
        in += stored;
        first = false;
    }
    Data.resize(out);
}

// Undoes TIFF predictor 2 row by row: each sample is the difference to the
// same component of the pixel before it in the row. Samples of a short last
// row are undone while they are complete.
void UndoTIFF(std::string& Data, const TPredictorLayout& L) {
    uint8_t* d = reinterpret_cast<uint8_t*>(Data.data());
    const size_t n = Data.size();
    const size_t samples = L.Colors * L.Columns;
    for (size_t start = 0; start < n; start += L.RowBytes) {
        uint8_t* row = d + start;
        const size_t avail = std::min(L.RowBytes, n - start);
        if (L.Bits == 8) {
            for (size_t j = L.Colors; j < avail; ++j)
                row[j] = static_cast<uint8_t>(row[j] + row[j - L.Colors]);
        } else if (L.Bits == 16) {
            const size_t step = 2 * L.Colors;
            for (size_t j = step; j + 1 < avail; j += 2) {
                unsigned v = (unsigned(row[j]) << 8 | row[j + 1]) +
                             (unsigned(row[j - step]) << 8 | row[j + 1 - step]);
                row[j] = static_cast<uint8_t>(v >> 8);
                row[j + 1] = static_cast<uint8_t>(v);
            }
        } else {
            const size_t bits = L.Bits;
            const unsigned mask = (1u << bits) - 1;
            const size_t availSamples = std::min(samples, avail * 8 / bits);
            auto get = [&](size_t i) -> unsigned {
                size_t bit = i * bits;
                unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
                return (row[bit / 8] >> shift) & mask;
            };
            for (size_t i = L.Colors; i < availSamples; ++i) {
                unsigned v = (get(i) + get(i - L.Colors)) & mask;
                size_t bit = i * bits;
                unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
                row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | (v << shift));
            }
        }
    }
}

}  // namespace

void SetFlateAllocationFailure(bool Fail) {
    GFailAllocations.store(Fail, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Flate

size_t CompressBuffer(const void* Source, size_t Length, std::string& Output, int LevelIndex) {
    z_stream stream;
    DeflateInitLevel(stream, LevelIndex);
    TDeflateGuard guard{&stream};
    DeflateBuffer(stream, static_cast<const uint8_t*>(Source), Length, Output);
    return Output.size();
}

std::string CompressString(const std::string& Data, int LevelIndex) {
    std::string out;
    CompressBuffer(Data.data(), Data.size(), out, LevelIndex);
    return out;
}

std::string FlateEncode(const std::string& Data) {
    // Large data goes through the block path (same format, several threads).
    std::string out = Data.size() >= kFlateParallelThreshold ? FlateEncodeBlocks(Data)
                                                             : CompressString(Data, kFlateLevelDefault);
    if (out.empty())
        throw EPDFFlateError("zlib produced no output");
    return out;
}

size_t DecompressBuffer(const void* Source, size_t Length, std::string& Output, size_t SizeHint, size_t Limit) {
    z_stream stream;
    InflateInitDefault(stream);
    TInflateGuard guard{&stream};
    InflateBuffer(stream, static_cast<const uint8_t*>(Source), Length, Output, SizeHint, Limit);
    return Output.size();
}

std::string DecompressString(const std::string& Data, size_t Limit) {
    std::string out;
    DecompressBuffer(Data.data(), Data.size(), out, 0, Limit);
    return out;
}

std::string FlateDecodeString(const std::string& Data, size_t Limit) {
    if (Data.empty())
        return {};
    try {
        return DecompressString(Data, Limit);
    } catch (const std::bad_alloc&) {
        // Memory that ran short is no damage of the data: read as nothing,
        // a stream would be written empty while the save reports success.
        throw;
    } catch (...) {
        return {};
    }
}

bool ZlibStreamWhole(std::string_view Data, size_t Limit) {
    if (Data.empty())
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    size_t left = Data.size();
    unsigned char out[16384];
    size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK && produced <= Limit) {
        if (z.avail_in == 0) {
            const size_t chunk = std::min<size_t>(left, UINT_MAX);
            z.avail_in = static_cast<uInt>(chunk);
            left -= chunk;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
        // Input used up and nothing more comes out: the stream is cut.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && left == 0 && z.avail_out != 0))
            break;
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && left == 0 && produced <= Limit;
    inflateEnd(&z);
    return whole;
}

std::string FlateDecodePredicted(const std::string& Data, const TPDFFlateParms& Parms, size_t Limit) {
    std::string out = FlateDecodeString(Data, Limit);
    UndoPredictor(out, Parms);
    return out;
}

void UndoPredictor(std::string& Data, const TPDFFlateParms& Parms) {
    if (Parms.Predictor < 2 || Data.empty())
        return;
    if (Parms.Predictor != 2 && Parms.Predictor < 10)
        return;  // no such predictor: rows stay as stored
    TPredictorLayout layout;
    if (!PredictorLayout(Parms, layout))
        return;
    if (Parms.Predictor >= 10)
        UndoPNG(Data, layout);
    else
        UndoTIFF(Data, layout);
}

uint8_t PaethPredictor(uint8_t Left, uint8_t Above, uint8_t UpperLeft) {
    int p = int(Left) + int(Above) - int(UpperLeft);
    int pa = std::abs(p - int(Left));
    int pb = std::abs(p - int(Above));
    int pc = std::abs(p - int(UpperLeft));
    if (pa <= pb && pa <= pc)
        return Left;
    if (pb <= pc)
        return Above;
    return UpperLeft;
}

// ---------------------------------------------------------------------------
// ASCIIHex, RunLength

std::string ASCIIHexDecodeString(const std::string& Text) {
    if (Text.size() < 2 || Text.front() != '<' || Text.back() != '>')
        return {};
    std::string digits;
    digits.reserve(Text.size());
    for (size_t i = 1; i + 1 < Text.size(); ++i) {
        char c = Text[i];
        if (c == '>')
            break;  // end of data; anything after it is not part of the stream
        if (c >= 'a' && c <= 'z')
            digits.push_back(static_cast<char>(c - 'a' + 'A'));
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            digits.push_back(c);
    }
    if (digits.size() % 2)
        digits.push_back('0');
    std::string out;
    out.reserve(digits.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        out.push_back(hi < 0 || lo < 0 ? '\0' : static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string RunLengthDecodeString(const std::string& Data, size_t Limit, bool* Cut) {
    std::string out;
    if (Cut != nullptr)
        *Cut = false;
    if (Data.empty())
        return out;
    out.reserve(std::min(Limit, std::max<size_t>(4096, Data.size())));
    const size_t n = Data.size();
    size_t i = 0;
    bool ended = false;
    while (i < n && out.size() < Limit) {
        unsigned length = static_cast<uint8_t>(Data[i++]);
        if (length == 128) {
            ended = true;
            break;
        }
        size_t room = Limit - out.size();
        if (length < 128) {
            size_t count = std::min<size_t>({length + 1u, n - i, room});
            out.append(Data, i, count);
            i += length + 1u;  // may step past the end; the loop then stops
        } else {
            if (i >= n)
                break;
            out.append(std::min<size_t>(257u - length, room), Data[i]);
            ++i;
        }
    }
    // The end mark is part of the data (ISO 32000-1, 7.4.5): data that stop
    // without it were cut, in a run or between two, and what came out is
    // only the beginning of what was encoded.
    if (Cut != nullptr)
        *Cut = !ended && out.size() < Limit;
    return out;
}

// ---------------------------------------------------------------------------
// Stream data (operations of TPDFStream and TPDFStructure that compress)

namespace {

// The old /DecodeParms described the old filters; left behind they would make
// readers apply a predictor to data that was never predicted.
void DropDecodeParms(TPDFDictionary* Dictionary) {
    Dictionary->DeleteKey("DecodeParms");
    Dictionary->DeleteKey("DP");
}

}  // namespace

void StoreFlateEncoded(TPDFStream* Stream, std::string&& Packed) {
    // Moved in: a large attachment is not copied once more.
    Stream->SetRawData(std::move(Packed));
    if (TPDFDictionary* dictionary = Stream->GetDictionary()) {
        dictionary->DeleteKey("Filter");
        if (TPDFStructure* owner = Stream->GetOwner())
            dictionary->SetValue("Filter", owner->NewName("FlateDecode"));
        DropDecodeParms(dictionary);
    }
}

void TPDFStream::SetData(const std::string& Data, bool Compress) {
    if (Compress) {
        // Encoded first: a failure leaves the stream as it was and reaches the
        // caller, so failed compression never stands under /FlateDecode.
        StoreFlateEncoded(this, FlateEncode(Data));
    } else {
        SetRawData(Data);
        if (FDictionary) {
            FDictionary->DeleteKey("Filter");
            DropDecodeParms(FDictionary);
        }
    }
}

void TPDFStream::LoadFromFileStream(TVelqoPDFWideFileStream* Stream, bool Compress) {
    std::string data;
    if (Stream) {
        Stream->Seek(0, rtl::soBeginning);
        if (Compress) {
            // Read once, straight into the compressor.
            uint64_t size = 0;
            std::string packed = FlateEncodeStream(Stream, size);
            if (size > 0) {
                StoreFlateEncoded(this, std::move(packed));
                return;
            }
        } else {
            const int64_t size = Stream->GetSize();
            if (size > 0)
                data.reserve(static_cast<size_t>(size) + 1);
            // Read in pieces up to the end, so a file that changes size while it is
            // read gives what was there instead of a short buffer of zeros.
            constexpr size_t kPiece = 1 << 20;
            for (;;) {
                const size_t at = data.size();
                data.resize(at + kPiece);
                const int64_t got = Stream->Read(data.data() + at, static_cast<int64_t>(kPiece));
                data.resize(at + static_cast<size_t>(got > 0 ? got : 0));
                if (got <= 0)
                    break;
            }
        }
    }
    // An empty file is stored as empty data without /Filter: empty bytes under
    // /FlateDecode are no zlib stream, and readers reject them.
    SetData(data, Compress && !data.empty());
}

TPDFStream* TPDFStructure::NewStream(const std::string& Data, bool Compress) {
    auto Obj = std::make_unique<TPDFStream>(this);
    AddObject(Obj.get());
    TPDFStream* stream = Obj.release();
    try {
        stream->SetData(Data, Compress);
    } catch (...) {
        stream->Release();
        throw;
    }
    return stream;
}

// ---------------------------------------------------------------------------
// The filter chain

namespace {

TPDFObject* ResolveWith(TPDFObject* Obj, const TPDFReferenceResolver& Resolver) {
    if (auto* ref = dynamic_cast<TPDFIndRef*>(Obj))
        return Resolver ? Resolver(ref) : ref->Resolve();
    return Obj;
}

int32_t ParmInteger(TPDFDictionary* Parms, const char* Key, int32_t Default, const TPDFReferenceResolver& Resolver) {
    if (auto* number = dynamic_cast<TPDFNumeric*>(ResolveWith(Parms->GetValue(Key), Resolver)))
        return number->GetInteger();
    return Default;
}

TPDFFlateParms PredictorParms(TPDFDictionary* Parms, const TPDFReferenceResolver& Resolver) {
    TPDFFlateParms result;
    if (!Parms)
        return result;
    result.Colors = ParmInteger(Parms, "Colors", 1, Resolver);
    result.BitsPerComponent = ParmInteger(Parms, "BitsPerComponent", 8, Resolver);
    result.Columns = ParmInteger(Parms, "Columns", 1, Resolver);
    result.Predictor = ParmInteger(Parms, "Predictor", 1, Resolver);
    return result;
}

}  // namespace

std::string TPDFStream::Decode() {
    return DecodeWithResolver(nullptr);
}

std::string TPDFStream::DecodeWithResolver(const TPDFReferenceResolver& Resolver, size_t Limit, bool* Cut) {
    if (Cut != nullptr)
        *Cut = false;
    // Decoding leaves data that still lies in the file's text where it is.
    std::string result = FViewData ? std::string(FViewData, FViewSize) : FData;
    if (!FDictionary)
        return result;

    std::vector<std::string> filters;
    TPDFObject* filter = ResolveWith(FDictionary->GetValue("Filter"), Resolver);
    if (auto* name = dynamic_cast<TPDFName*>(filter)) {
        filters.push_back(name->GetValue());
    } else if (auto* list = dynamic_cast<TPDFArray*>(filter)) {
        for (int32_t i = 0; i < list->Count() && static_cast<int32_t>(filters.size()) < kMaxFilterChain; ++i)
            if (auto* item = dynamic_cast<TPDFName*>(ResolveWith(list->GetItem(i), Resolver)))
                filters.push_back(item->GetValue());
    }
    if (filters.empty())
        return result;

    std::vector<TPDFDictionary*> parms(filters.size(), nullptr);
    TPDFObject* decodeParms = ResolveWith(FDictionary->GetValue("DecodeParms"), Resolver);
    if (!decodeParms)
        decodeParms = ResolveWith(FDictionary->GetValue("DP"), Resolver);
    if (auto* single = dynamic_cast<TPDFDictionary*>(decodeParms)) {
        parms[0] = single;
    } else if (auto* list = dynamic_cast<TPDFArray*>(decodeParms)) {
        const size_t count = std::min(parms.size(), static_cast<size_t>(list->Count()));
        for (size_t i = 0; i < count; ++i)
            parms[i] = dynamic_cast<TPDFDictionary*>(ResolveWith(list->GetItem(static_cast<int32_t>(i)), Resolver));
    }

    for (size_t i = 0; i < filters.size(); ++i) {
        const std::string& name = filters[i];
        TPDFDictionary* p = parms[i];
        if (name == "FlateDecode" || name == "Fl") {
            const TPDFFlateParms fp = PredictorParms(p, Resolver);
            result = fp.Predictor < 2 ? FlateDecodeString(result, Limit) : FlateDecodePredicted(result, fp, Limit);
        } else if (name == "RunLengthDecode" || name == "RL") {
            bool cut = false;
            result = RunLengthDecodeString(result, Limit, &cut);
            if (cut && Cut != nullptr)
                *Cut = true;
        } else if (name == "ASCII85Decode" || name == "A85") {
            result = ASCII85DecodeString(result, Limit);
        } else if (name == "ASCIIHexDecode") {
            result = ASCIIHexDecodeString("<" + result + ">");
        } else if (name == "LZWDecode") {
            auto lzw = std::make_unique<TPDFLZWDecompressor>();
            lzw->SetEarlyChange((p ? ParmInteger(p, "EarlyChange", 1, Resolver) : 1) == 1);
            lzw->SetOutputLimit(Limit);
            std::string decoded;
            lzw->Decode(result, PredictorParms(p, Resolver), decoded);
            result = std::move(decoded);
        }
        // Any other name (image filters, unknown names) leaves the data as it
        // is for the caller; so does Crypt, which the security handler
        // applied when the stream was read (or whose data are in the clear).
    }
    return result;
}

// ---- parallel block deflate (large data) ----------------------------------

namespace {

// The previous data a block is primed with: deflate's whole window.
constexpr size_t kDictionaryBytes = 32 * 1024;
// Blocks stay far below zlib's 32-bit counters.
constexpr size_t kMaxBlock = size_t(64) * 1024 * 1024;
constexpr unsigned kMaxThreads = 16;

unsigned ThreadCount(unsigned Requested) {
    unsigned n = Requested ? Requested : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxThreads);
}

size_t ClampBlock(size_t BlockSize) {
    return std::clamp(BlockSize, kFlateMinBlock, kMaxBlock);
}

// One block on its way through the pipeline. Its buffers are allocated once
// and used for block after block, so compressing a large file touches the
// same memory again instead of fresh pages.
struct TBlockSlot {
    enum class TState { Free, Ready, Busy, Done };
    TState State = TState::Free;
    std::unique_ptr<char[]> Buffer;     // the block's bytes when the slot owns them
    size_t BufferSize = 0;
    std::string_view Input;             // the block (in Buffer or in the caller's data)
    std::string Dictionary;             // the up to 32 KiB before the block
    bool Last = false;
    std::unique_ptr<Bytef[]> Packed;    // raw deflate output
    size_t PackedCapacity = 0;
    size_t PackedLength = 0;
    uLong Adler = 1;
    std::exception_ptr Failure;
};

// Raw deflate of one block at the default level into the slot, with a
// stream that is reset for each block (its memory stays). A block that is not
// the last ends with a full flush: byte-aligned, no final bit, nothing carried
// over, so the next block's output follows it directly.
void DeflateBlock(z_stream& Stream, TBlockSlot& Slot) {
    CheckDeflateResult(deflateReset(&Stream));
    if (!Slot.Dictionary.empty())
        CheckDeflateResult(deflateSetDictionary(&Stream, reinterpret_cast<const Bytef*>(Slot.Dictionary.data()),
                                                static_cast<uInt>(Slot.Dictionary.size())));
    Slot.Adler = adler32(1, reinterpret_cast<const Bytef*>(Slot.Input.data()), static_cast<uInt>(Slot.Input.size()));
    // deflateBound covers a finished stream; a full flush adds at most an
    // empty stored block and the bits before it.
    const size_t bound = deflateBound(&Stream, static_cast<uLong>(Slot.Input.size())) + 64;
    if (Slot.PackedCapacity < bound) {
        Slot.Packed.reset(new Bytef[bound]);
        Slot.PackedCapacity = bound;
    }
    Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Slot.Input.data()));
    Stream.avail_in = static_cast<uInt>(Slot.Input.size());
    const int flush = Slot.Last ? Z_FINISH : Z_FULL_FLUSH;
    size_t total = 0;
    for (;;) {
        if (total == Slot.PackedCapacity) {
            // Not expected with room for the bound; kept correct all the same.
            const size_t larger = Slot.PackedCapacity + Slot.PackedCapacity / 4 + 256;
            std::unique_ptr<Bytef[]> grown(new Bytef[larger]);
            std::memcpy(grown.get(), Slot.Packed.get(), total);
            Slot.Packed = std::move(grown);
            Slot.PackedCapacity = larger;
        }
        const size_t room = Slot.PackedCapacity - total;
        Stream.next_out = Slot.Packed.get() + total;
        Stream.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&Stream, flush);
        total += room - Stream.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_BUF_ERROR)
            CheckDeflateResult(rc);
        else if (Stream.avail_out != 0)
            throw EPDFFlateError("zlib deflate made no progress");
        // A flush is complete when all input is taken and room is left over.
        if (!Slot.Last && Stream.avail_in == 0 && Stream.avail_out != 0)
            break;
    }
    Slot.PackedLength = total;
}

// A deflate stream for raw blocks at the default level, ended with its owner.
class TRawDeflater {
public:
    TRawDeflater() {
        PrepareStream(FStream);
        CheckDeflateResult(deflateInit2(&FStream, kLevelTable[kFlateLevelDefault], Z_DEFLATED, -MAX_WBITS, 8,
                                        Z_DEFAULT_STRATEGY));
    }
    ~TRawDeflater() { deflateEnd(&FStream); }
    TRawDeflater(const TRawDeflater&) = delete;
    TRawDeflater& operator=(const TRawDeflater&) = delete;
    z_stream& Stream() { return FStream; }

private:
    z_stream FStream;
};

// Blocks go into a ring of slots in order; worker threads compress whichever
// slots are ready, and the caller's thread joins the output in order as the
// slots come back. At most a few blocks more than there are threads are in
// flight, so memory stays bounded whatever the size of the data.
class TBlockPipeline {
public:
    TBlockPipeline(unsigned Threads, size_t SizeHint) : FThreads(ThreadCount(Threads)) {
        FSlots.resize(FThreads == 1 ? 1 : FThreads + 2);
        // Reserved room that is never written costs no memory.
        if (SizeHint > 0 && SizeHint < kMaxDecodedStreamBytes) {
            FOutput.reserve(SizeHint + SizeHint / 1000 + (SizeHint / kFlateMinBlock + 1) * 16 + 64);
            AdviseHugePages(FOutput.data(), FOutput.capacity());
        }
        // The zlib header of a default-level stream with a 32 KiB window.
        FOutput.push_back(static_cast<char>(0x78));
        FOutput.push_back(static_cast<char>(0x9C));
        if (FThreads == 1) {
            FLocal = std::make_unique<TRawDeflater>();
            return;
        }
        FWorkers.reserve(FThreads);
        try {
            for (unsigned i = 0; i < FThreads; ++i)
                FWorkers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for (at least none): the caller's
            // thread compresses what no worker takes; the output is the same.
            if (FWorkers.empty())
                FLocal = std::make_unique<TRawDeflater>();
        }
    }

    ~TBlockPipeline() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread& worker : FWorkers)
            worker.join();
    }

    // The slot for the next block; waits until it has come back and joins
    // what it held.
    TBlockSlot& Acquire() {
        TBlockSlot& slot = FSlots[FNextFill % FSlots.size()];
        Collect(slot);
        return slot;
    }

    void Submit(TBlockSlot& Slot) {
        ++FNextFill;
        if (FWorkers.empty()) {
            try {
                DeflateBlock(FLocal->Stream(), Slot);
            } catch (...) {
                Slot.Failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(FMutex);
            Slot.State = TBlockSlot::TState::Done;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(FMutex);
            Slot.State = TBlockSlot::TState::Ready;
            ++FReady;
        }
        FWake.notify_one();
    }

    std::string Finish() {
        for (size_t i = 0; i < FSlots.size(); ++i)
            Collect(FSlots[(FNextFill + i) % FSlots.size()]);
        for (int shift = 24; shift >= 0; shift -= 8)
            FOutput.push_back(static_cast<char>((FAdler >> shift) & 0xFF));
        return std::move(FOutput);
    }

private:
    // Waits for Slot when it is in flight (it is then the oldest) and
    // appends its output; a free slot is left as it is.
    void Collect(TBlockSlot& Slot) {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            if (Slot.State == TBlockSlot::TState::Free)
                return;
            FDone.wait(lock, [&] { return Slot.State == TBlockSlot::TState::Done; });
            Slot.State = TBlockSlot::TState::Free;
        }
        if (Slot.Failure)
            std::rethrow_exception(std::exchange(Slot.Failure, nullptr));
        FOutput.append(reinterpret_cast<const char*>(Slot.Packed.get()), Slot.PackedLength);
        FAdler = adler32_combine(FAdler, Slot.Adler, static_cast<z_off_t>(Slot.Input.size()));
    }

    void Work() {
        std::unique_ptr<TRawDeflater> deflater;
        std::exception_ptr setupFailure;
        try {
            deflater = std::make_unique<TRawDeflater>();
        } catch (...) {
            setupFailure = std::current_exception();
        }
        for (;;) {
            TBlockSlot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(FMutex);
                FWake.wait(lock, [&] { return FStop || FReady > 0; });
                if (FReady == 0)
                    return;
                for (TBlockSlot& candidate : FSlots)
                    if (candidate.State == TBlockSlot::TState::Ready) {
                        slot = &candidate;
                        break;
                    }
                slot->State = TBlockSlot::TState::Busy;
                --FReady;
            }
            try {
                if (setupFailure)
                    std::rethrow_exception(setupFailure);
                DeflateBlock(deflater->Stream(), *slot);
            } catch (...) {
                slot->Failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(FMutex);
                slot->State = TBlockSlot::TState::Done;
            }
            FDone.notify_all();
        }
    }

    unsigned FThreads;
    std::vector<TBlockSlot> FSlots;
    uint64_t FNextFill = 0;
    std::string FOutput;
    uLong FAdler = 1;
    std::unique_ptr<TRawDeflater> FLocal;   // compresses when there are no workers
    std::mutex FMutex;
    std::condition_variable FWake;          // a slot is ready, or stop
    std::condition_variable FDone;          // a slot is done
    size_t FReady = 0;
    bool FStop = false;
    std::vector<std::thread> FWorkers;      // last: they stop before the rest goes
};

}  // namespace

void AdviseHugePages(void* Address, size_t Length) { kernel::AdviseHugePages(Address, Length); }

std::string FlateEncodeBlocks(const std::string& Data, size_t BlockSize, unsigned Threads) {
    if (Data.empty())
        return CompressString(Data, kFlateLevelDefault);
    BlockSize = ClampBlock(BlockSize);
    const std::string_view all(Data);
    TBlockPipeline pipeline(Threads, Data.size());
    for (size_t at = 0; at < all.size(); at += BlockSize) {
        TBlockSlot& slot = pipeline.Acquire();
        slot.Input = all.substr(at, BlockSize);
        const size_t primed = std::min(at, kDictionaryBytes);
        slot.Dictionary.assign(all.substr(at - primed, primed));
        slot.Last = all.size() - at <= BlockSize;
        pipeline.Submit(slot);
    }
    return pipeline.Finish();
}

struct TFlateBlockEncoder::TImpl {
    TImpl(size_t BlockSize, unsigned Threads, size_t SizeHint)
        : Block(ClampBlock(BlockSize)), Pipeline(Threads, SizeHint) {}

    // Hands the pending block to the pipeline, primed with the end of the
    // block before it (a block is never smaller than the dictionary).
    void Dispatch(bool Last) {
        Pending->Input = std::string_view(Pending->Buffer.get(), Filled);
        Pending->Dictionary.swap(NextDictionary);
        const size_t primed = std::min(Filled, kDictionaryBytes);
        NextDictionary.assign(Pending->Buffer.get() + Filled - primed, primed);
        Pending->Last = Last;
        Pipeline.Submit(*Pending);
        Pending = nullptr;
        Filled = 0;
    }

    size_t Block;
    TBlockPipeline Pipeline;
    TBlockSlot* Pending = nullptr;    // the slot being filled
    size_t Filled = 0;                // bytes in it
    std::string NextDictionary;       // the end of the block dispatched last
    uint64_t Total = 0;
    bool Finished = false;
};

TFlateBlockEncoder::TFlateBlockEncoder(size_t BlockSize, unsigned Threads, size_t SizeHint)
    : FImpl(std::make_unique<TImpl>(BlockSize, Threads, SizeHint)) {}

TFlateBlockEncoder::~TFlateBlockEncoder() = default;

uint64_t TFlateBlockEncoder::Size() const {
    return FImpl->Total;
}

void TFlateBlockEncoder::Write(const void* Data, size_t Length) {
    TImpl& d = *FImpl;
    if (d.Finished)
        throw EPDFFlateError("The block encoder is finished");
    const char* next = static_cast<const char*>(Data);
    while (Length > 0) {
        // A full block is sent only once more data exists: the last block
        // must be known as the last one when it is compressed.
        if (d.Pending && d.Filled == d.Block)
            d.Dispatch(false);
        if (!d.Pending) {
            d.Pending = &d.Pipeline.Acquire();
            if (d.Pending->BufferSize < d.Block) {
                d.Pending->Buffer.reset(new char[d.Block]);
                d.Pending->BufferSize = d.Block;
            }
        }
        const size_t take = std::min(Length, d.Block - d.Filled);
        std::memcpy(d.Pending->Buffer.get() + d.Filled, next, take);
        d.Filled += take;
        next += take;
        Length -= take;
        d.Total += take;
    }
}

std::string TFlateBlockEncoder::Finish() {
    TImpl& d = *FImpl;
    if (d.Finished)
        throw EPDFFlateError("The block encoder is finished");
    d.Finished = true;
    if (d.Total == 0)
        return CompressString(std::string(), kFlateLevelDefault);
    d.Dispatch(true);
    return d.Pipeline.Finish();
}

std::string FlateEncodeStream(rtl::TStream* Stream, uint64_t& Size) {
    Size = 0;
    // Up to the threshold the data are collected and compressed in one zlib
    // call, as FlateEncode does; from there on every further byte goes
    // straight to the block encoder, which gives FlateEncode's bytes too.
    std::string data;
    const int64_t position = Stream->GetPosition();
    const int64_t expected = Stream->GetSize() - (position > 0 ? position : 0);
    data.reserve(static_cast<size_t>(std::clamp<int64_t>(expected, 0, kFlateParallelThreshold)));
    while (data.size() < kFlateParallelThreshold) {
        const size_t at = data.size();
        data.resize(kFlateParallelThreshold);
        const int64_t got = Stream->Read(data.data() + at, static_cast<int64_t>(kFlateParallelThreshold - at));
        data.resize(at + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0)
            break;
    }
    Size = data.size();
    if (data.empty())
        return {};
    if (data.size() < kFlateParallelThreshold)
        return FlateEncode(data);
    TFlateBlockEncoder encoder(kFlateParallelBlock, 0, expected > 0 ? static_cast<size_t>(expected) : 0);
    encoder.Write(data.data(), data.size());
    std::string piece(kFlateParallelBlock, '\0');
    for (;;) {
        const int64_t got = Stream->Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (got <= 0)
            break;
        encoder.Write(piece.data(), static_cast<size_t>(got));
    }
    Size = encoder.Size();
    return encoder.Finish();
}

// ---- end of parallel block deflate ------------------------------------------

}  // namespace pdflib
