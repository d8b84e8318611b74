/*
 * Implements the PDF stream filters (Flate, ASCIIHex, ASCII85, RunLength and LZW) over strings,
 * byte views and streams, with helpers that move bytes between streams and strings. A DecodeStream
 * gets its input through StreamBytesView, which looks straight into a memory stream's buffer. It
 * decodes the bytes with DecodeBytes and hands the result to a memory stream that keeps the
 * decoded string alive. Every decoder checks its growing output against MaxOutputBytes through
 * CheckOutputSize before appending, so output past the limit raises EFilterLimitError and nothing
 * beyond it is built.
 */
#include "kxFilters.h"

#include <algorithm>

#include "kxUtils.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

namespace {

constexpr const char* SEndOfDataMarker = "EndOfData marker is wrong";
constexpr const char* SEndOfDataMarkerRLE = "EndOfData Marker is wrong";
constexpr const char* SIllegalCharacter = "Illeagal character within stream";
constexpr const char* SMisplacedZ = "\"z\" found at inappropriate position";
constexpr const char* SSingleFinalCharacter = "Single Final Character";
constexpr const char* SPrematureEndOfData = "Premature EndOfData Marker found";
constexpr const char* SUnexpectedEndOfFile = "Unexpected EndOfFile found";
constexpr const char* SASCII85GroupTooLarge = "ASCII85 group value out of range";
constexpr const char* SDecodeLimit = "Decoded stream data exceed the limit of %lld bytes";

// Size of each read from the inflater. A read shorter than this ends Inflate's loop, so it is also
// the step at which the output limit is checked.
constexpr int64_t kFlateReadPiece = 10240;

// White space between the digits of the ASCII filters: the PDF white-space
// characters (blank, LF, CR, TAB, and the rarer form feed and NUL).
bool IsFilterWhiteSpace(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Copies all of source, from position 0, into a string and then restores the old position, so the
// caller's reading place is undisturbed. A null stream gives an empty string. Size only reserves
// space; reading goes on until Read answers 0 or less.
std::string StreamToString(rtl::TStream* source) {
    std::string data;
    if (!source) return data;
    const int64_t saved = source->GetPosition();
    const int64_t size = source->GetSize();
    source->SetPosition(0);
    if (size > 0) data.reserve(static_cast<size_t>(size));
    char piece[65536];
    for (;;) {
        const int64_t got = source->Read(piece, sizeof piece);
        if (got <= 0) break;
        data.append(piece, static_cast<size_t>(got));
    }
    source->SetPosition(saved);
    return data;
}

// The returned stream holds a copy of data and is rewound to 0, so it can be read at once.
std::unique_ptr<rtl::TMemoryStream> StringToMemoryStream(const std::string& data) {
    auto stream = std::make_unique<rtl::TMemoryStream>();
    if (!data.empty()) stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream->SetPosition(0);
    return stream;
}

// Gives source's bytes without a copy when it is a memory stream: a view of its whole buffer of
// GetSize bytes, whatever its position, which is valid only while that stream is unchanged. Any
// other stream is read into holder, which must outlive the view. Null, or a memory stream without
// a buffer, gives an empty view.
std::string_view StreamBytesView(rtl::TStream* source, std::string& holder) {
    if (!source) return {};
    if (const auto* memory = dynamic_cast<const rtl::TMemoryStream*>(source)) {
        if (!memory->Memory()) return {};
        return std::string_view(static_cast<const char*>(memory->Memory()), static_cast<size_t>(source->GetSize()));
    }
    holder = StreamToString(source);
    return holder;
}

// Moves data into a shared string that the new stream reads from and keeps alive, so decoded bytes
// are passed on without copying them again. Empty data gives an empty stream.
std::unique_ptr<rtl::TMemoryStream> AdoptIntoMemoryStream(std::string data) {
    auto stream = std::make_unique<rtl::TMemoryStream>();
    if (!data.empty()) {
        auto owner = std::make_shared<const std::string>(std::move(data));
        stream->ShareMemory(owner, owner->data(), static_cast<int64_t>(owner->size()));
    }
    stream->SetPosition(0);
    return stream;
}

// Points stream at data without owning it, since the deleter does nothing. data must therefore
// stay alive for as long as stream is read.
void ShowBytes(rtl::TMemoryStream& stream, std::string_view data) {
    if (data.empty()) return;
    stream.ShareMemory(std::shared_ptr<const void>(data.data(), [](const void*) {}), data.data(),
                       static_cast<int64_t>(data.size()));
    stream.SetPosition(0);
}

namespace {

std::string MemoryStreamToString(std::unique_ptr<rtl::TMemoryStream> stream) {
    if (!stream) return {};
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TkxFilter

std::unique_ptr<rtl::TMemoryStream> TkxFilter::EncodeStreamLevel(rtl::TStream*, TCompressionLevel) { return nullptr; }
std::string TkxFilter::EncodeStringLevel(const std::string&, TCompressionLevel) { return {}; }
std::unique_ptr<rtl::TMemoryStream> TkxFilter::EncodeStream(rtl::TStream*) { return nullptr; }
std::string TkxFilter::EncodeString(const std::string&) { return {}; }
// Falls back to DecodeString on a copy of the bytes. Every filter below overrides both and routes
// DecodeString to DecodeBytes instead.
std::string TkxFilter::DecodeBytes(std::string_view data) { return DecodeString(std::string(data)); }

// size is the total output so far; a size equal to MaxOutputBytes still passes.
void TkxFilter::CheckOutputSize(int64_t size) const {
    if (size > MaxOutputBytes)
        throw EFilterLimitError(rtl::Format(SDecodeLimit, static_cast<long long>(MaxOutputBytes)));
}

// ---------------------------------------------------------------------------
// Flate

std::unique_ptr<rtl::TMemoryStream> TkxFlateFilter::EncodeStreamLevel(rtl::TStream* source,
                                                                      TCompressionLevel level) {
    auto result = std::make_unique<rtl::TMemoryStream>();
    {
        // The compressor writes into result and lives only in this block, so all of its output is
        // in result before result is rewound.
        TCompressionStream compressor(level, result.get());
        const std::string data = StreamToString(source);
        if (!data.empty()) compressor.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        compressor.Finish();
    }
    result->SetPosition(0);
    return result;
}

// Runs the stream encoder on a copy of data and copies the compressed bytes back out.
std::string TkxFlateFilter::EncodeStringLevel(const std::string& data, TCompressionLevel level) {
    auto source = StringToMemoryStream(data);
    return MemoryStreamToString(EncodeStreamLevel(source.get(), level));
}

namespace {

// Inflates Source from position 0, handing each piece to Append after
// checking the output limit with Check.
template <class TCheck, class TAppend>
void Inflate(rtl::TStream* source, TCheck check, TAppend append) {
    // Inflation always starts at position 0, whatever position the caller left.
    source->SetPosition(0);
    TDecompressionStream inflater(source);
    uint8_t piece[kFlateReadPiece];
    int64_t produced = 0;
    for (;;) {
        const int64_t got = inflater.Read(piece, kFlateReadPiece);
        if (got > 0) {
            produced += got;
            // check sees the running total before append, so a piece that passes the limit is
            // never stored.
            check(produced);
            append(piece, got);
        }
        // A short read is taken as the end. For example, 25000 bytes of output arrive as 10240,
        // 10240 and 4520, and the third read ends the loop; output that is an exact multiple of
        // the piece size ends after one more read that answers 0.
        if (got < kFlateReadPiece) break;
    }
}

}  // namespace

// A null source gives an empty stream rather than an error.
std::unique_ptr<rtl::TMemoryStream> TkxFlateFilter::DecodeStream(rtl::TStream* source) {
    auto result = std::make_unique<rtl::TMemoryStream>();
    if (!source) return result;
    Inflate(
        source, [this](int64_t size) { CheckOutputSize(size); },
        [&result](const uint8_t* piece, int64_t got) { result->WriteBuffer(piece, got); });
    result->SetPosition(0);
    return result;
}

std::string TkxFlateFilter::DecodeString(const std::string& data) { return DecodeBytes(data); }

// ShowBytes lets the inflater read data in place, and data outlives the call. Empty input gives
// empty output.
std::string TkxFlateFilter::DecodeBytes(std::string_view data) {
    std::string out;
    if (data.empty()) return out;
    rtl::TMemoryStream source;
    ShowBytes(source, data);
    Inflate(
        &source, [this](int64_t size) { CheckOutputSize(size); },
        [&out](const uint8_t* piece, int64_t got) {
            out.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(got));
        });
    return out;
}

// ---------------------------------------------------------------------------
// ASCIIHex

std::unique_ptr<rtl::TMemoryStream> TkxAsciiHexFilter::EncodeStream(rtl::TStream* source) {
    return StringToMemoryStream(EncodeString(StreamToString(source)));
}

// Each byte becomes two uppercase digits, high nibble first, and '>' ends the text; "\x1F\xA0"
// gives "1FA0>".
std::string TkxAsciiHexFilter::EncodeString(const std::string& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2 + 1);
    for (unsigned char c : data) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    out.push_back('>');
    return out;
}

std::unique_ptr<rtl::TMemoryStream> TkxAsciiHexFilter::DecodeStream(rtl::TStream* source) {
    std::string holder;
    return AdoptIntoMemoryStream(DecodeBytes(StreamBytesView(source, holder)));
}

std::string TkxAsciiHexFilter::DecodeString(const std::string& data) { return DecodeBytes(data); }

std::string TkxAsciiHexFilter::DecodeBytes(std::string_view data) {
    // The data is refused when its last byte is not '>', unless ImpliedEndMarker is set. Decoding
    // stops at the first '>', so anything after it is ignored.
    if ((data.empty() || data.back() != '>') && !ImpliedEndMarker) throw rtl::Exception(SEndOfDataMarker);
    const size_t end = std::min(data.find('>'), data.size());
    int64_t digits = 0;
    // This first pass only counts the digits and rejects any byte that is neither a digit nor
    // white space, so the limit is checked before any output is built.
    for (size_t i = 0; i < end; ++i) {
        const uint8_t c = static_cast<uint8_t>(data[i]);
        if (HexDigitValue(c) >= 0)
            ++digits;
        else if (!IsFilterWhiteSpace(c))
            throw rtl::Exception(SIllegalCharacter);
    }
    // A lone final digit still makes a byte: 5 digits give (5 + 1) / 2 = 3 bytes.
    CheckOutputSize((digits + 1) / 2);
    // Only digits and white space are left: pair the digits (a lone last one
    // counts as followed by 0).
    return HexTextToString(data.substr(0, end));
}

// ---------------------------------------------------------------------------
// ASCII85

std::unique_ptr<rtl::TMemoryStream> TkxAscii85Filter::EncodeStream(rtl::TStream* source) {
    return StringToMemoryStream(EncodeString(StreamToString(source)));
}

// Each four bytes become five base-85 digits offset by '!', most significant first, and four zero
// bytes become "z". A final group of count bytes is padded with zeros, and only its first count +
// 1 digits are kept. For example, byte 0x41 gives the value 0x41000000, digits 20 75 61 75 65,
// kept as "5l", so the output is "5l~>".
std::string TkxAscii85Filter::EncodeString(const std::string& data) {
    std::string out;
    out.reserve(data.size() / 4 * 5 + 7);
    const size_t n = data.size();
    for (size_t i = 0; i < n; i += 4) {
        const size_t count = std::min<size_t>(4, n - i);
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k)
            value = (value << 8) | (k < count ? static_cast<uint8_t>(data[i + k]) : 0u);
        if (count == 4 && value == 0) {
            out.push_back('z');
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        out.append(group, count + 1);
    }
    out += "~>";
    return out;
}

std::unique_ptr<rtl::TMemoryStream> TkxAscii85Filter::DecodeStream(rtl::TStream* source) {
    std::string holder;
    return AdoptIntoMemoryStream(DecodeBytes(StreamBytesView(source, holder)));
}

std::string TkxAscii85Filter::DecodeString(const std::string& data) { return DecodeBytes(data); }

std::string TkxAscii85Filter::DecodeBytes(std::string_view data) {
    const size_t n = data.size();
    // The data must end with "~>", and everything before it is decoded; white space anywhere in
    // between is skipped.
    if (n < 2 || data[n - 2] != '~' || data[n - 1] != '>') throw rtl::Exception(SEndOfDataMarker);
    std::string out;
    out.reserve(n / 5 * 4 + 4);
    uint8_t group[5];
    int count = 0;
    // Combines the five digits in base 85 and writes the top bytes of the value, high byte first.
    // Fewer than 4 bytes come only from a final partial group.
    auto emit = [&](int bytes) {
        uint64_t value = 0;
        for (int k = 0; k < 5; ++k) value = value * 85 + group[k];
        // Five digits can reach 85^5 - 1 = 4437053124, above 2^32 - 1; "uuuuu" is such a group.
        if (value > 0xFFFFFFFFull) throw rtl::Exception(SASCII85GroupTooLarge);
        CheckOutputSize(static_cast<int64_t>(out.size()) + bytes);
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(value >> (24 - 8 * k)));
    };
    for (size_t i = 0; i < n - 2; ++i) {
        const uint8_t c = static_cast<uint8_t>(data[i]);
        if (IsFilterWhiteSpace(c)) continue;
        if (c == 'z') {
            if (count != 0) throw rtl::Exception(SMisplacedZ);
            // One byte of input for four of output: the limit is what
            // stops a run of "z".
            CheckOutputSize(static_cast<int64_t>(out.size()) + 4);
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') throw rtl::Exception(SIllegalCharacter);
        group[count++] = static_cast<uint8_t>(c - '!');
        if (count == 5) {
            emit(4);
            count = 0;
        }
    }
    // A single leftover digit cannot carry a byte.
    if (count == 1) throw rtl::Exception(SSingleFinalCharacter);
    if (count > 1) {
        // A final partial group is completed with "u" and gives count - 1 bytes.
        for (int k = count; k < 5; ++k) group[k] = 84;
        // For example, "5l" becomes 20 75 84 84 84, which is 0x41028C2F, and only 0x41 is written.
        // Padding with the highest digit keeps the kept bytes equal to the encoded ones.
        emit(count - 1);
    }
    return out;
}

// ---------------------------------------------------------------------------
// RunLength

std::unique_ptr<rtl::TMemoryStream> TkxRLEFilter::EncodeStream(rtl::TStream* source) {
    return StringToMemoryStream(EncodeString(StreamToString(source)));
}

// Runs of three or more equal bytes become repeat records (length byte 257 - run, then the byte).
// Other bytes gather in literal and go out as records of at most 128 bytes, whose length byte is
// one less than their size. Byte 128 ends the data.
std::string TkxRLEFilter::EncodeString(const std::string& data) {
    std::string out;
    std::string literal;
    auto flushLiteral = [&] {
        size_t pos = 0;
        // A full literal record of 128 bytes carries length byte 127.
        while (literal.size() - pos > 128) {
            out.push_back(static_cast<char>(127));
            out.append(literal, pos, 128);
            pos += 128;
        }
        if (literal.size() > pos) {
            out.push_back(static_cast<char>(literal.size() - pos - 1));
            out.append(literal, pos, std::string::npos);
        }
        literal.clear();
    };
    auto writeRepeat = [&](char byte, size_t run) {
        // A repeat record holds at most 128 copies, written with length byte 129; a run of 130
        // gives 129 x, then 255 x.
        while (run >= 128) {
            out.push_back(static_cast<char>(129));
            out.push_back(byte);
            run -= 128;
        }
        // A run of 5 becomes 252 and the byte. A single byte left over becomes a one-byte literal
        // record with length 0.
        if (run >= 2) {
            out.push_back(static_cast<char>(257 - run));
            out.push_back(byte);
        } else if (run == 1) {
            out.push_back(0);
            out.push_back(byte);
        }
    };

    const size_t n = data.size();
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && data[i + run] == data[i]) ++run;
        if (run >= 3) {
            flushLiteral();
            writeRepeat(data[i], run);
        } else if (run == 2) {
            // A pair becomes a two-byte repeat record when no literal is pending or when the next
            // two bytes are also equal. Otherwise it joins the pending literal.
            const bool nextRun = i + 3 < n && data[i + 2] == data[i + 3];
            if (literal.empty() || nextRun) {
                flushLiteral();
                writeRepeat(data[i], 2);
            } else {
                literal.append(2, data[i]);
            }
        } else {
            literal.push_back(data[i]);
        }
        i += run;
    }
    flushLiteral();
    // The end-of-data marker.
    out.push_back(static_cast<char>(128));
    return out;
}

std::unique_ptr<rtl::TMemoryStream> TkxRLEFilter::DecodeStream(rtl::TStream* source) {
    std::string holder;
    return AdoptIntoMemoryStream(DecodeBytes(StreamBytesView(source, holder)));
}

std::string TkxRLEFilter::DecodeString(const std::string& data) { return DecodeBytes(data); }

std::string TkxRLEFilter::DecodeBytes(std::string_view data) {
    // The last byte must be 128, and a 128 before it is refused. A length L below 128 copies the
    // next L + 1 bytes; above 128, the next byte is repeated 257 - L times. For example, 02 'a'
    // 'b' 'c' FE 'x' 80 gives "abcxxx".
    if (data.empty() || static_cast<uint8_t>(data.back()) != 128) throw rtl::Exception(SEndOfDataMarkerRLE);
    const size_t end = data.size() - 1;   // index of the final marker
    std::string out;
    size_t i = 0;
    while (i < end) {
        const uint8_t length = static_cast<uint8_t>(data[i]);
        if (length == 128) throw rtl::Exception(SPrematureEndOfData);
        if (length < 128) {
            const size_t count = size_t(length) + 1;
            // The copied bytes must all lie before the final marker.
            if (i + 1 + count > end) throw rtl::Exception(SUnexpectedEndOfFile);
            CheckOutputSize(static_cast<int64_t>(out.size() + count));
            out.append(data.substr(i + 1, count));
            i += 1 + count;
        } else {
            if (i + 1 >= end) throw rtl::Exception(SUnexpectedEndOfFile);
            const size_t count = 257 - size_t(length);
            CheckOutputSize(static_cast<int64_t>(out.size() + count));
            out.append(count, data[i + 1]);
            i += 2;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// LZW

TkxLZWFilter::TkxLZWFilter() : Dictionary(std::make_unique<rtl::TStringList>()) { ResetDictionary(); }

TkxLZWFilter::~TkxLZWFilter() = default;

// Entries 0 to 255 are the single bytes, so a code below 256 stands for its own byte.
void TkxLZWFilter::ResetDictionary() {
    Dictionary->Clear();
    for (int i = 0; i < 256; ++i) Dictionary->Add(std::string(1, static_cast<char>(i)));
    // Index 256 stands for the clear code; its content is never used.
    Dictionary->Add(std::string(1, '\0'));
}

std::unique_ptr<rtl::TMemoryStream> TkxLZWFilter::DecodeStream(rtl::TStream* source) {
    std::string holder;
    return AdoptIntoMemoryStream(DecodeBytes(StreamBytesView(source, holder)));
}

std::string TkxLZWFilter::DecodeString(const std::string& data) { return DecodeBytes(data); }

std::string TkxLZWFilter::DecodeBytes(std::string_view data) {
    // Codes are read high bit first, 9 bits wide at the start, and grow to 10, 11 and 12 bits as
    // the table fills. Code 256 clears the table and 257 ends the data; decoding also stops when
    // fewer bits remain than the current width.
    static constexpr uint32_t kMasks[4] = {511, 1023, 2047, 4095};
    ResetDictionary();
    std::string out;
    uint32_t bitBuffer = 0;
    int bits = 0;
    int width = 9;
    int maskIndex = 0;
    size_t in = 0;
    bool hasPrevious = false;
    int32_t previous = 0;

    for (;;) {
        // Bytes are shifted in while at most 16 bits are buffered. This gives at least 12 bits
        // whenever input remains and never holds more than 24 bits in the 32-bit buffer.
        while (bits <= 16 && in < data.size()) {
            bitBuffer = (bitBuffer << 8) | static_cast<uint8_t>(data[in++]);
            bits += 8;
        }
        if (bits < width) break;
        const int32_t code = static_cast<int32_t>((bitBuffer >> (bits - width)) & kMasks[maskIndex]);
        bits -= width;
        // Keeps only the unread low bits.
        bitBuffer &= (1u << bits) - 1;

        if (code == 256) {
            ResetDictionary();
            width = 9;
            maskIndex = 0;
            continue;
        }
        if (code == 257) break;

        const int32_t count = Dictionary->Count();
        // After the table is reset at 4095 entries, previous can lie beyond the new table, so it
        // counts only when it names a current entry.
        const bool previousKnown = hasPrevious && previous < count;
        std::string current;
        if (code < count) {
            current = Dictionary->Get(code);
        } else {
            // A code beyond the table names the entry being made, which
            // extends the code before it: without one it stands for nothing.
            if (!previousKnown) throw EFilterDataError(rtl::Format("Invalid LZW code (%d)", code));
            const std::string& prior = Dictionary->Get(previous);
            // For example, when previous is "ab" and code equals the table size, the output is
            // "aba".
            current = prior + prior[0];
        }
        CheckOutputSize(static_cast<int64_t>(out.size() + current.size()));
        out += current;

        // The entry that the encoder made at this step: the previous string
        // and the first byte of this one. The first code after a clear makes
        // a placeholder at index 257, so that real entries start at 258.
        Dictionary->Add((previousKnown ? Dictionary->Get(previous) : std::string()) + current[0]);
        previous = code;
        hasPrevious = true;

        // Each width grows as soon as the table holds one entry less than the next power of two.
        // At 511 entries, for example, the next code is read at 10 bits.
        switch (Dictionary->Count()) {
            case 511: width = 10; maskIndex = 1; break;
            case 1023: width = 11; maskIndex = 2; break;
            case 2047: width = 12; maskIndex = 3; break;
            case 4095:
                // The encoder's table is full: it writes a clear code next, at
                // 12 bits, whose low 9 bits are read.
                ResetDictionary();
                maskIndex = 0;
                break;
            default: break;
        }
    }
    return out;
}

}  // namespace kx
