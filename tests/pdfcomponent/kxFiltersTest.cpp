// Filters and zlib adapters of the document component, checked against data
// made at test time by Python's zlib and base64.a85encode and by an LZW
// encoder written from the LZW definition, and against the filters' own
// error texts for malformed data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxDZLIB.h"
#include "kxFilters.h"
#include "kxTestHelpers.h"
#include "support/TestSupport.h"

namespace {

using klemmo::test::FromHex;
using klemmo::test::ToHex;

// Runs a Python program that prints one hexadecimal line per result.
std::vector<std::string> PythonHexLines(const std::string& program, const std::string& input = {}) {
    klemmo::test::RunResult r = klemmo::test::Run({"python3", "-c", program}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(FromHex(line));
    return lines;
}

// A sample with long repeats and varied bytes, the same in C++ and Python.
const char* const kSamplePy =
    "import random\n"
    "rnd = random.Random(7)\n"
    "data = bytes(rnd.choice(b'ABCD \\n\\t\\x00\\xff') for _ in range(150000)) + bytes(70000)\n";

using kxtest::MessageOf;

// ---------------------------------------------------------------------------
// Flate

TEST(kxFlateFilter, DecodesPythonZlibAtEveryLevel) {
    const auto lines = PythonHexLines(std::string(kSamplePy) +
                                      "import zlib\n"
                                      "print(data.hex())\n"
                                      "for level in (0, 1, 6, 9): print(zlib.compress(data, level).hex())\n");
    ASSERT_EQ(lines.size(), 5u);
    kx::TkxFlateFilter filter;
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(filter.DecodeString(lines[i]), lines[0]) << "level case " << i;
}

TEST(kxFlateFilter, EncodesWhatPythonZlibInflates) {
    const std::string data = PythonHexLines(std::string(kSamplePy) + "print(data.hex())\n").at(0);
    kx::TkxFlateFilter filter;
    const kx::TCompressionLevel levels[] = {kx::clNone, kx::clFastest, kx::clDefault, kx::clMax};
    std::string encoded;
    for (kx::TCompressionLevel level : levels) encoded += ToHex(filter.EncodeStringLevel(data, level)) + "\n";
    encoded += ToHex(filter.EncodeStringLevel("", kx::clDefault)) + "\n";
    const auto inflated = PythonHexLines(
        "import sys, zlib\n"
        "for line in sys.stdin.read().split():\n"
        "    print(zlib.decompress(bytes.fromhex(line)).hex())\n",
        encoded);
    ASSERT_EQ(inflated.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(inflated[i], data) << "level " << i;
    EXPECT_EQ(inflated[4], "");   // zlib's complete encoding of no data
    // Stored data is not smaller; the best level is not larger than the fastest.
    EXPECT_GT(filter.EncodeStringLevel(data, kx::clNone).size(), data.size());
    EXPECT_LE(filter.EncodeStringLevel(data, kx::clMax).size(), filter.EncodeStringLevel(data, kx::clFastest).size());
}

TEST(kxFlateFilter, DataCutShortGivesWhatCouldBeInflated) {
    const auto lines = PythonHexLines(std::string(kSamplePy) +
                                      "import zlib\nprint(data.hex())\nprint(zlib.compress(data, 6).hex())\n");
    const std::string& data = lines.at(0);
    const std::string cut = lines.at(1).substr(0, lines.at(1).size() / 2);
    kx::TkxFlateFilter filter;
    const std::string decoded = filter.DecodeString(cut);
    EXPECT_GT(decoded.size(), 1000u);
    EXPECT_LT(decoded.size(), data.size());
    EXPECT_EQ(decoded, data.substr(0, decoded.size()));
    EXPECT_EQ(filter.DecodeString(""), "");
}

TEST(kxFlateFilter, DamagedDataRaisesZlibText) {
    kx::TkxFlateFilter filter;
    // Not a zlib header at all.
    EXPECT_EQ(MessageOf<kx::EZDecompressionError>([&] { filter.DecodeString("this is no zlib data"); }), "data error");
    // A zlib stream that asks for a preset dictionary must fail, not spin.
    const std::string withDictionary =
        PythonHexLines("import zlib\nc = zlib.compressobj(zdict=b'klemmo')\n"
                       "print((c.compress(b'klemmo klemmo') + c.flush()).hex())\n")
            .at(0);
    EXPECT_EQ(MessageOf<kx::EZDecompressionError>([&] { filter.DecodeString(withDictionary); }), "need dictionary");
}

// A few kilobytes of Flate data must not inflate into all the memory there is.
TEST(kxFlateFilter, InflatingIsBoundedByTheOutputLimit) {
    const std::string bomb = PythonHexLines("import zlib\nprint(zlib.compress(bytes(8 << 20), 9).hex())\n").at(0);
    ASSERT_LT(bomb.size(), 20000u);
    kx::TkxFlateFilter filter;
    EXPECT_EQ(filter.DecodeString(bomb).size(), size_t(8) << 20);   // below the limit: all of it
    filter.MaxOutputBytes = 1 << 20;
    EXPECT_THROW(filter.DecodeString(bomb), kx::EFilterLimitError);
    EXPECT_GE(kx::kMaxDecodedStreamBytes, int64_t(64) << 20);
}

// ---------------------------------------------------------------------------
// zlib adapters

TEST(kxDZLIB, CompressionStreamCountsInputAndRefusesOtherUse) {
    rtl::TMemoryStream dest;
    kx::TCompressionStream compressor(kx::clDefault, &dest);
    compressor.WriteBuffer("hello hello hello", 17);
    EXPECT_EQ(compressor.Seek(0, rtl::soCurrent), 17);
    EXPECT_EQ(MessageOf<kx::EZCompressionError>([&] { compressor.Seek(1, rtl::soCurrent); }),
              "Invalid ZStream operation!");
    char buffer[4];
    EXPECT_EQ(MessageOf<kx::EZCompressionError>([&] { compressor.Read(buffer, 4); }), "Invalid ZStream operation!");
}

TEST(kxDZLIB, DecompressionStreamGivesBackReadAheadAndRestarts) {
    const std::string packed = PythonHexLines("import zlib\nprint(zlib.compress(b'0123456789' * 50).hex())\n").at(0);
    rtl::TMemoryStream source;
    source.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    source.WriteBuffer("TRAILER", 7);
    source.SetPosition(0);

    kx::TDecompressionStream inflater(&source);
    std::string out(600, '\0');
    EXPECT_EQ(inflater.Read(out.data(), 600), 500);
    EXPECT_EQ(out.substr(0, 20), "01234567890123456789");
    EXPECT_EQ(inflater.Read(out.data(), 600), 0);
    // The source stands just behind the compressed data.
    EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(packed.size()));

    // Seek to the start inflates anew from position 0 of the source.
    EXPECT_EQ(inflater.Seek(0, rtl::soBeginning), 0);
    EXPECT_EQ(inflater.Read(out.data(), 10), 10);
    EXPECT_EQ(out.substr(0, 10), "0123456789");
    EXPECT_EQ(inflater.Seek(5, rtl::soCurrent), 15);     // forward seek reads and discards
    EXPECT_EQ(inflater.Seek(0, rtl::soEnd), 500);
    EXPECT_EQ(MessageOf<kx::EZDecompressionError>([&] { inflater.Seek(-1, rtl::soCurrent); }),
              "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<kx::EZDecompressionError>([&] { inflater.Write("x", 1); }), "Invalid ZStream operation!");
}

// ---------------------------------------------------------------------------
// ASCIIHex, ASCII85, RunLength: the error texts and the edge cases

struct DecodeCase {
    const char* Name;
    std::string Input;
    std::string Expected;   // decoded bytes, or the exception text
    bool Fails;
};

void CheckDecodeCases(kx::TkxFilter& filter, const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        if (c.Fails) {
            EXPECT_EQ(MessageOf<rtl::Exception>([&] { filter.DecodeString(c.Input); }), c.Expected) << c.Name;
        } else {
            EXPECT_EQ(ToHex(filter.DecodeString(c.Input)), ToHex(c.Expected)) << c.Name;
            // The stream form gives the same, at position 0.
            auto source = kx::StringToMemoryStream(c.Input);
            source->SetPosition(source->GetSize());
            auto decoded = filter.DecodeStream(source.get());
            EXPECT_EQ(decoded->GetPosition(), 0) << c.Name;
            EXPECT_EQ(kx::StreamToString(decoded.get()), c.Expected) << c.Name;
        }
    }
}

TEST(kxAsciiHexFilter, DecodesAndReportsMalformedData) {
    kx::TkxAsciiHexFilter filter;
    CheckDecodeCases(filter, {
        {"blank between pairs", "48 65>", "He", false},
        {"lone last digit", "486>", "\x48\x60", false},
        {"white space of every kind", "4\r\n8\t6\f5>", "He", false},
        {"end mark only", ">", "", false},
        {"bytes after the first end mark", "48>zz>", "H", false},
        {"no end mark", "4865", "EndOfData marker is wrong", true},
        {"empty", "", "EndOfData marker is wrong", true},
        {"not a digit", "48G5>", "Illeagal character within stream", true},
    });
    EXPECT_EQ(filter.EncodeString(std::string("\x0A\xFF", 2)), "0AFF>");
}

TEST(kxAscii85Filter, MatchesPythonA85) {
    // Python's a85encode writes neither "<~" nor "~>"; the filter writes the end mark.
    const auto lines = PythonHexLines(
        "import base64, random\n"
        "rnd = random.Random(3)\n"
        "samples = [b'', b'\\x01', b'\\x01\\x00', b'abc', bytes(4), bytes(9), b'\\xff' * 7]\n"
        "samples += [bytes(rnd.randrange(256) for _ in range(n)) for n in (1, 2, 3, 4, 5, 1000, 1003)]\n"
        "for s in samples: print(s.hex()); print(base64.a85encode(s).hex())\n");
    ASSERT_EQ(lines.size() % 2, 0u);
    kx::TkxAscii85Filter filter;
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(filter.EncodeString(lines[i]), lines[i + 1] + "~>") << ToHex(lines[i]);
        EXPECT_EQ(ToHex(filter.DecodeString(lines[i + 1] + "~>")), ToHex(lines[i])) << lines[i + 1];
    }
    // Line breaks inside the data are white space.
    const std::string wrapped = PythonHexLines("import base64\nprint(base64.a85encode(b'klemmo' * 40, wrapcol=20).hex())\n").at(0);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "klemmo";
    EXPECT_EQ(filter.DecodeString(wrapped + "~>"), expected);
}

TEST(kxAscii85Filter, DecodesAndReportsMalformedData) {
    kx::TkxAscii85Filter filter;
    CheckDecodeCases(filter, {
        {"z group", "z~>", std::string(4, '\0'), false},
        {"two final characters", "!<~>", std::string(1, '\x01'), false},
        {"z inside a group", "!!z~>", "\"z\" found at inappropriate position", true},
        {"single final character", "!~>", "Single Final Character", true},
        {"character outside ! to u", "ab{~>", "Illeagal character within stream", true},
        {"no end mark", "abc", "EndOfData marker is wrong", true},
        {"nothing", "", "EndOfData marker is wrong", true},
        {"group above 32 bits", "uuuuu~>", "ASCII85 group value out of range", true},
    });
    const std::string bytes("\x01\x00", 2);
    EXPECT_EQ(filter.EncodeString(bytes).size(), 3u + 2u);
    EXPECT_EQ(filter.DecodeString(filter.EncodeString(bytes)), bytes);
}

TEST(kxRLEFilter, DecodesAndReportsMalformedData) {
    kx::TkxRLEFilter filter;
    CheckDecodeCases(filter, {
        {"literal run", FromHex("0241424380"), "ABC", false},
        {"repeat run", FromHex("fe4180"), "AAA", false},
        {"only the end mark", FromHex("80"), "", false},
        {"premature end mark", FromHex("804180"), "Premature EndOfData Marker found", true},
        {"literal run past the end", FromHex("054180"), "Unexpected EndOfFile found", true},
        {"repeat run without its byte", FromHex("ff80"), "Unexpected EndOfFile found", true},
        {"no end mark", FromHex("0041"), "EndOfData Marker is wrong", true},
        {"empty", "", "EndOfData Marker is wrong", true},
    });
}

TEST(kxRLEFilter, EncodesRunsAndLiteralsThatDecodeBack) {
    kx::TkxRLEFilter filter;
    const std::pair<std::string, std::string> fixed[] = {
        {"AAAA", "fd4180"},
        {"AB", "01414280"},
        {"AA", "ff4180"},
        {"ABB", "02414242" "80"},          // a pair after a literal joins it
        {"ABBCC", "0041" "ff42" "ff43" "80"},   // ... unless another run follows it
        {std::string(130, 'A'), "8141" "ff41" "80"},
        {std::string(129, 'A'), "8141" "0041" "80"},   // a rest of one is a literal run
        {"", "80"},
    };
    for (const auto& [data, hex] : fixed) EXPECT_EQ(ToHex(filter.EncodeString(data)), hex) << data;

    // Mixed runs, literals longer than 128 and runs longer than 128 come back unchanged.
    std::string mixed;
    for (int i = 0; i < 300; ++i) mixed.push_back(static_cast<char>(i * 7));
    mixed += std::string(300, 'x') + "ab" + std::string(2, 'c') + "d" + std::string(129, '\0') + "e";
    for (int i = 0; i < 1000; ++i) mixed.push_back(static_cast<char>((i / 3) % 5));
    EXPECT_EQ(filter.DecodeString(filter.EncodeString(mixed)), mixed);
}

TEST(kxRLEFilter, DecodingIsBoundedByTheOutputLimit) {
    std::string bomb;
    for (int i = 0; i < 20000; ++i) bomb += FromHex("8141");   // 128 bytes from every 2
    bomb += FromHex("80");
    kx::TkxRLEFilter filter;
    EXPECT_EQ(filter.DecodeString(bomb).size(), 20000u * 128u);
    filter.MaxOutputBytes = 100000;
    EXPECT_THROW(filter.DecodeString(bomb), kx::EFilterLimitError);
}

// ---------------------------------------------------------------------------
// LZW

// Encoder written from the LZW definition (PDF LZWDecode with early change):
// 9-bit codes at first, one bit more after the table entries 511, 1023 and
// 2047 were made, a clear code once entry 4095 was made.
const char* const kLzwEncoderPy =
    "def lzw(data):\n"
    "    bits = []\n"
    "    width = 9\n"
    "    def emit(code): bits.append(format(code, '0%db' % width))\n"
    "    table = {bytes([i]): i for i in range(256)}; nxt = 258\n"
    "    emit(256)\n"
    "    w = b''\n"
    "    for b in data:\n"
    "        wc = w + bytes([b])\n"
    "        if wc in table: w = wc; continue\n"
    "        emit(table[w]); table[wc] = nxt; nxt += 1\n"
    "        if nxt == 4096:\n"
    "            emit(256); table = {bytes([i]): i for i in range(256)}; nxt = 258; width = 9\n"
    "        elif nxt in (512, 1024, 2048): width += 1\n"
    "        w = bytes([b])\n"
    "    if w:\n"
    "        emit(table[w]); nxt += 1\n"
    "        if nxt in (512, 1024, 2048): width += 1\n"
    "    emit(257)\n"
    "    s = ''.join(bits); s += '0' * (-len(s) % 8)\n"
    "    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))\n";

TEST(kxLZWFilter, DecodesTheStandardExample) {
    kx::TkxLZWFilter filter;
    EXPECT_EQ(ToHex(filter.DecodeString(FromHex("800b6050220c0c8501"))), "2d2d2d2d2d412d2d2d42");
}

TEST(kxLZWFilter, DecodesDataThatFillsTheTableAndGoesOnAfterAClearCode) {
    const auto lines = PythonHexLines(std::string(kLzwEncoderPy) +
                                      "import random\n"
                                      "rnd = random.Random(11)\n"
                                      "for n, alphabet in ((40000, b'ab'), (60000, bytes(range(256))), (3, b'x'), (0, b'')):\n"
                                      "    data = bytes(rnd.choice(alphabet) for _ in range(n))\n"
                                      "    print(data.hex()); print(lzw(data).hex())\n");
    ASSERT_EQ(lines.size(), 8u);
    kx::TkxLZWFilter filter;
    for (size_t i = 0; i < lines.size(); i += 2)
        EXPECT_EQ(filter.DecodeString(lines[i + 1]) == lines[i], true) << "sample " << i / 2 << " of "
                                                                        << lines[i].size() << " bytes";
    // The same filter object decodes again from a fresh table.
    EXPECT_EQ(filter.DecodeString(lines[1]), lines[0]);
}

TEST(kxLZWFilter, MalformedCodesNeverReadOutOfBounds) {
    kx::TkxLZWFilter filter;
    // A code beyond the table with no code before it is reported as what it
    // is (not as a list index out of bounds).
    try {
        filter.DecodeString(FromHex("ffffffff"));
        ADD_FAILURE() << "decoded";
    } catch (const kx::EFilterDataError& e) {
        EXPECT_EQ(e.Message(), "Invalid LZW code (511)");
    }
    // Codes without an end mark and truncated bit strings end decoding quietly.
    EXPECT_EQ(filter.DecodeString(FromHex("801040")), "A");
    EXPECT_EQ(filter.DecodeString(""), "");
    // Arbitrary bytes either decode or fail cleanly (the sanitizers watch the rest).
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>((i * 2654435761u) >> 13));
    try {
        filter.DecodeString(noise);
    } catch (const rtl::Exception&) {
    }
}

TEST(kxLZWFilter, DecodingIsBoundedByTheOutputLimit) {
    const std::string packed = PythonHexLines(std::string(kLzwEncoderPy) + "print(lzw(bytes(4 << 20)).hex())\n").at(0);
    kx::TkxLZWFilter filter;
    EXPECT_EQ(filter.DecodeString(packed).size(), size_t(4) << 20);
    filter.MaxOutputBytes = 1 << 20;
    EXPECT_THROW(filter.DecodeString(packed), kx::EFilterLimitError);
}

// ---------------------------------------------------------------------------
// Output limit of every decoder

// Each decoder, through its string and its stream operation, gives all of
// data that decode to exactly its limit and refuses one byte less. ASCII85
// once had no limit at all ("z" is one byte of input for four of output).
TEST(kxFilters, EveryDecoderStopsAtItsOutputLimit) {
    const int64_t size = int64_t(1) << 20;
    std::string hex(size_t(size) * 2, '0');
    hex += '>';
    std::string a85(size_t(size) / 4, 'z');
    a85 += "~>";
    std::string rle;
    for (int64_t i = 0; i < size / 128; ++i) rle += FromHex("8141");
    rle += FromHex("80");
    const std::string flate =
        PythonHexLines("import zlib\nprint(zlib.compress(bytes(" + std::to_string(size) + "), 9).hex())\n").at(0);
    const std::string lzw =
        PythonHexLines(std::string(kLzwEncoderPy) + "print(lzw(bytes(" + std::to_string(size) + ")).hex())\n").at(0);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<kx::TkxFilter>()> make;
        const std::string& data;
    };
    const std::vector<Case> cases = {
        {"ASCIIHex", [] { return std::make_unique<kx::TkxAsciiHexFilter>(); }, hex},
        {"ASCII85", [] { return std::make_unique<kx::TkxAscii85Filter>(); }, a85},
        {"RunLength", [] { return std::make_unique<kx::TkxRLEFilter>(); }, rle},
        {"Flate", [] { return std::make_unique<kx::TkxFlateFilter>(); }, flate},
        {"LZW", [] { return std::make_unique<kx::TkxLZWFilter>(); }, lzw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kx::TkxFilter> filter = c.make();
        auto source = kx::StringToMemoryStream(c.data);
        filter->MaxOutputBytes = size;
        EXPECT_EQ(static_cast<int64_t>(filter->DecodeString(c.data).size()), size);
        std::unique_ptr<rtl::TMemoryStream> decoded = filter->DecodeStream(source.get());
        EXPECT_EQ(decoded->GetSize(), size);
        EXPECT_EQ(decoded->GetPosition(), 0);
        EXPECT_EQ(kx::StreamToString(source.get()), c.data);   // the source stays as it was
        filter->MaxOutputBytes = size - 1;
        EXPECT_EQ(MessageOf<kx::EFilterLimitError>([&] { filter->DecodeString(c.data); }),
                  "Decoded stream data exceed the limit of " + std::to_string(size - 1) + " bytes");
        EXPECT_THROW(filter->DecodeStream(source.get()), kx::EFilterLimitError);
    }
}

// The stream operations hand over what they decoded as a stream of its own:
// it can be written to and grown like any other, and changing it leaves the
// next decode of the same source unchanged.
TEST(kxFilters, DecodedStreamsAreOrdinaryMemoryStreams) {
    kx::TkxAscii85Filter filter;
    auto source = kx::StringToMemoryStream("87cURD]j7BEbo7~>");
    std::unique_ptr<rtl::TMemoryStream> decoded = filter.DecodeStream(source.get());
    EXPECT_EQ(kx::StreamToString(decoded.get()), "Hello world");
    decoded->Seek(0, rtl::soEnd);
    decoded->WriteBuffer("!", 1);
    static_cast<char*>(decoded->Memory())[0] = 'J';
    EXPECT_EQ(kx::StreamToString(decoded.get()), "Jello world!");
    EXPECT_EQ(kx::StreamToString(filter.DecodeStream(source.get()).get()), "Hello world");
}

}  // namespace

namespace {

// Damaged stream data of every kind either decodes or fails with an exception
// of the component; the sanitizers see any read outside the data.
TEST(kxFilters, ArbitraryDataNeverCrashesADecoder) {
    uint32_t seed = 20261212;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const std::string tails[] = {"", ">", "~>", std::string(1, '\x80')};
    for (int round = 0; round < 3000; ++round) {
        std::string data(next() % 64, '\0');
        for (char& c : data) {
            // Mostly bytes each filter expects, some anything at all.
            const uint32_t r = next();
            c = (r & 3) == 0 ? static_cast<char>(r >> 8) : "0123456789abcdefz!~u>\x80\xff "[(r >> 8) % 25];
        }
        data += tails[round % 4];
        if (round % 5 == 0) data.insert(0, "\x78\x9c");   // a zlib header, so that inflate gets to work
        std::unique_ptr<kx::TkxFilter> filters[] = {
            std::make_unique<kx::TkxFlateFilter>(), std::make_unique<kx::TkxAsciiHexFilter>(),
            std::make_unique<kx::TkxAscii85Filter>(), std::make_unique<kx::TkxRLEFilter>(),
            std::make_unique<kx::TkxLZWFilter>()};
        for (auto& filter : filters) {
            filter->MaxOutputBytes = 1 << 20;
            try {
                filter->DecodeString(data);
            } catch (const rtl::Exception&) {
            }
        }
    }
}

}  // namespace
