// The stream codecs against data made by independent encoders (Python's zlib,
// base64 and binascii, and a small reference LZW and predictor encoder
// written here in Python), hand-checked sequences, and damaged input.
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryAscii85.h"
#include "pdflibrary/SorvikPDFLibraryLZW.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using namespace pdflib;
using klemmo::test::Run;

// Turns hex digit pairs into bytes as in the stream tests, and reserves half the input length up
// front.
std::string Unhex(const std::string& Hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    out.reserve(Hex.size() / 2);
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(Hex[i]) * 16 + nibble(Hex[i + 1])));
    return out;
}

// Builds bytes from integers. Values from 128 to 255 are narrowed to char, so 0xFE stays the byte
// 0xFE.
std::string Bytes(std::initializer_list<int> Values) {
    std::string out;
    for (int v : Values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Runs a Python snippet and answers its standard output (the test fails when
// Python fails).
std::string Python(const std::string& Code, const std::string& Input = {}) {
    // Input goes to the snippet's standard input. The output is returned even when the exit code
    // check fails.
    klemmo::test::RunResult r = Run({"python3", "-c", Code}, Input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Lines of blank-separated fields.
std::vector<std::vector<std::string>> Records(const std::string& Text) {
    // Splits each line at white space. A lone "-" field becomes empty, since the snippets print
    // "-" for empty hex, and a blank line still gives an empty record.
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        std::string field;
        while (f >> field)
            fields.push_back(field == "-" ? std::string() : field);
        out.push_back(fields);
    }
    return out;
}

// Length-prefixed blobs, the framing of binary data to and from Python.
std::string Frame(const std::vector<std::string>& Blobs) {
    // Each blob is preceded by its size as four big-endian bytes, so "ab" becomes 00 00 00 02 61
    // 62, matching struct '>I' on the Python side.
    std::string out;
    for (const std::string& b : Blobs) {
        uint32_t n = static_cast<uint32_t>(b.size());
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        out += b;
    }
    return out;
}

// Reverses Frame. It stops when fewer than four bytes remain, and substr clamps a size larger than
// what follows.
std::vector<std::string> Unframe(const std::string& Data) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p + 4 <= Data.size()) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n = (n << 8) | static_cast<uint8_t>(Data[p + i]);
        p += 4;
        out.push_back(Data.substr(p, n));
        p += n;
    }
    return out;
}

// Python counterparts of Frame and Unframe, put in front of snippets that exchange binary blobs
// over standard input and output.
const char* kFramePy = R"(
import sys, struct
def read_frames():
    d = sys.stdin.buffer.read(); p = 0; out = []
    while p + 4 <= len(d):
        n = struct.unpack('>I', d[p:p+4])[0]; out.append(d[p+4:p+4+n]); p += 4 + n
    return out
def write_frames(blobs):
    sys.stdout.buffer.write(b''.join(struct.pack('>I', len(b)) + b for b in blobs))
)";

// Takes the low byte of each Mersenne Twister draw; the seed makes the bytes the same on every
// run.
std::string PseudoRandom(size_t Size, uint32_t Seed) {
    std::mt19937 gen(Seed);
    std::string out(Size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Picks among six PDF-like fragments with a fixed seed and cuts the result to exactly Size bytes,
// giving text that compresses well.
std::string Text(size_t Size) {
    static const char* words[] = {"stream ", "endobj\n", "/Type /Page ", "0 0 612 792 re f\n", "BT /F1 12 Tf ", "(Hello) Tj ET\n"};
    std::string out;
    std::mt19937 gen(5);
    while (out.size() < Size)
        out += words[gen() % 6];
    out.resize(Size);
    return out;
}

// ---------------------------------------------------------------------------
// Flate

TEST(FlateDecode, InflatesWhatZlibWrote) {
    // Six samples, each compressed at levels 0, 1, 6 and 9, give 24 lines of original and
    // compressed hex; the empty sample prints "-".
    const std::string out = Python(R"(
import zlib, random
r = random.Random(3)
samples = [b'', b'a', b'Hello, PDF world! ' * 50, bytes(r.randrange(256) for _ in range(70000)),
           bytes(1024 * 1024), bytes(r.choice(b'ab ') for _ in range(300000))]
for s in samples:
    for level in (0, 1, 6, 9):
        print(s.hex() or '-', zlib.compress(s, level).hex())
)");
    auto records = Records(out);
    ASSERT_EQ(records.size(), 24u);
    for (const auto& rec : records) {
        ASSERT_EQ(rec.size(), 2u);
        const std::string original = Unhex(rec[0]);
        EXPECT_EQ(FlateDecodeString(Unhex(rec[1])), original) << "size " << original.size();
        std::string viaBuffer;
        const std::string packed = Unhex(rec[1]);
        // DecompressBuffer answers the number of bytes it produced and fills viaBuffer, which must
        // agree with the string decoder.
        EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), viaBuffer, 16), original.size());
        EXPECT_EQ(viaBuffer, original);
    }
}

TEST(FlateEncode, ZlibReadsEveryLevel) {
    // Empty data, one byte, text, random bytes and zeros cover outputs that are stored, tiny and
    // large.
    const std::vector<std::string> inputs = {std::string(), "a", Text(50000), PseudoRandom(200000, 9),
                                             std::string(2 * 1024 * 1024, '\0')};
    std::vector<std::string> packed;
    for (const std::string& in : inputs)
        for (int level = kFlateLevelNone; level <= kFlateLevelBest; ++level)
            packed.push_back(CompressString(in, level));
    // After the per-level blobs, one default encoding per input is appended.
    for (const std::string& in : inputs)
        packed.push_back(FlateEncode(in));
    const std::vector<std::string> unpacked =
        Unframe(Python(std::string(kFramePy) + "import zlib\nwrite_frames([zlib.decompress(b) for b in read_frames()])\n",
                       Frame(packed)));
    // Python must answer one blob for each blob sent.
    ASSERT_EQ(unpacked.size(), packed.size());
    for (size_t i = 0; i < unpacked.size(); ++i) {
        // The first inputs.size() * 4 blobs hold four levels per input, so blob i belongs to input
        // i / 4. Later blobs are the FlateEncode ones, one per input. With five inputs, blob 7 is
        // input 1 and blob 22 is input 2. This mapping needs exactly four level indices from
        // kFlateLevelNone to kFlateLevelBest.
        const std::string& original = inputs[i < inputs.size() * 4 ? i / 4 : i - inputs.size() * 4];
        EXPECT_EQ(unpacked[i], original) << "blob " << i;
    }
}

TEST(FlateEncode, LevelTableReachesZlib) {
    // The second header byte carries zlib's level class: 01 for levels 0 and
    // 1, 9C for the default, DA for the best level. Level 0 stores the data.
    const std::string text = Text(100000);
    struct Case {
        int index;
        uint8_t flg;
    } cases[] = {{kFlateLevelNone, 0x01}, {kFlateLevelFastest, 0x01}, {kFlateLevelDefault, 0x9C}, {kFlateLevelBest, 0xDA}};
    std::vector<size_t> sizes;
    for (const Case& c : cases) {
        std::string out = CompressString(text, c.index);
        ASSERT_GE(out.size(), 2u);
        // 0x78 is the zlib header byte for deflate with a 32 KiB window.
        EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x78);
        EXPECT_EQ(static_cast<uint8_t>(out[1]), c.flg) << "level index " << c.index;
        sizes.push_back(out.size());
    }
    EXPECT_GT(sizes[0], text.size());  // stored blocks
    // Even the fastest level must shrink this repetitive text to below a third of its size.
    EXPECT_LT(sizes[1], text.size() / 3);
    // FlateEncode uses the default level.
    EXPECT_EQ(static_cast<uint8_t>(FlateEncode(text)[1]), 0x9C);
    // Indices outside kFlateLevelNone to kFlateLevelBest must throw rather than be clamped.
    for (int bad : {-1, 4, INT_MIN})
        EXPECT_THROW(CompressString(text, bad), EPDFFlateError) << bad;
}

TEST(FlateEncode, EmptyDataIsAValidZlibStream) {
    const std::string packed = FlateEncode(std::string());
    EXPECT_FALSE(packed.empty());
    EXPECT_EQ(FlateDecodeString(packed), "");
    // Python's zlib must read the stream back to an empty bytes object, which repr prints as b''.
    EXPECT_EQ(Python("import sys, zlib\nsys.stdout.write(repr(zlib.decompress(sys.stdin.buffer.read())))", packed), "b''");
}

TEST(FlateEncode, AllocationFailureIsAFailureNotEmptyData) {
    SetFlateAllocationFailure(true);
    // Encoding must throw even for empty input, rather than answer an empty string, which is no
    // zlib stream.
    EXPECT_THROW(FlateEncode("some data"), EPDFFlateError);
    EXPECT_THROW(FlateEncode(std::string()), EPDFFlateError);
    // Decoding never fails: a set-up failure gives an empty result.
    const std::string packed = Unhex("789c4b4c4a0600024d0127");  // zlib.compress(b"abc")
    // FlateDecodeString swallows the failure and answers empty, while DecompressString reports it.
    // Once the switch is off, the same bytes decode to "abc", which shows that the empty result
    // came from the failure.
    EXPECT_EQ(FlateDecodeString(packed), "");
    EXPECT_THROW(DecompressString(packed), EPDFFlateError);
    SetFlateAllocationFailure(false);
    EXPECT_EQ(FlateDecodeString(packed), "abc");
}

TEST(FlateDecode, DamagedDataKeepsWhatWasInflated) {
    // A full flush after the first part makes that part decodable on its own;
    // what follows it is damaged in different ways.
    const std::string out = Python(R"(
import zlib, random
r = random.Random(11)
first = bytes(r.choice(b'abcdefgh \n') for _ in range(40000))
second = bytes(r.choice(b'ijklmnop \n') for _ in range(40000))
c = zlib.compressobj(6)
head = c.compress(first) + c.flush(zlib.Z_FULL_FLUSH)
tail = c.compress(second) + c.flush()
print(first.hex(), head.hex(), tail.hex(), (first + second).hex())
)");
    auto rec = Records(out).at(0);
    // The fields are the first part alone, the flushed head, the tail and the whole input.
    const std::string first = Unhex(rec[0]), head = Unhex(rec[1]), tail = Unhex(rec[2]), whole = Unhex(rec[3]);
    // Precondition: the undamaged stream decodes to the whole input.
    ASSERT_EQ(FlateDecodeString(head + tail), whole);

    struct Case {
        const char* what;
        std::string data;
        std::string expected;
    } cases[] = {
        {"stream cut after the flush", head, first},
        {"reserved block type after the flush", head + std::string(200, '\xFF'), first},
        {"checksum damaged", head + tail.substr(0, tail.size() - 1) + std::string(1, tail.back() ^ 0x55), whole},
        {"trailing bytes after the end", head + tail + "garbage", whole},
    };
    // A full flush ends on a byte boundary, so head alone decodes to first. A 0xFF byte after it
    // is read low bit first as a final block of type 3, which is reserved, so inflation stops with
    // first. Flipping bits of the last byte breaks the trailing Adler-32 check, yet all the data
    // has already come out. Bytes after the end of the stream are ignored.
    for (const Case& c : cases)
        EXPECT_EQ(FlateDecodeString(c.data), c.expected) << c.what;

    // Cut in the middle of the second part: the first part and a prefix of the
    // second come out.
    const std::string cut = FlateDecodeString(head + tail.substr(0, tail.size() / 2));
    // The prefix must reach well into the second part, more than 1000 bytes beyond the first.
    EXPECT_GT(cut.size(), first.size() + 1000);
    EXPECT_EQ(cut, whole.substr(0, cut.size()));

    // Data that is no zlib stream at all, and a stream that needs a preset
    // dictionary, give nothing.
    EXPECT_EQ(FlateDecodeString(PseudoRandom(5000, 1)), "");
    // A single byte cannot even hold the two-byte header.
    EXPECT_EQ(FlateDecodeString("x"), "");
    // The data is compressed against a preset dictionary that the decoder does not have, so
    // nothing comes out.
    const std::string dict = Unhex(Python(
        "import zlib\nc = zlib.compressobj(zdict=b'abcdefgh' * 4)\nprint((c.compress(b'abcdefgh' * 40) + c.flush()).hex())"));
    EXPECT_EQ(FlateDecodeString(dict), "");
}

TEST(FlateDecode, OutputIsCutAtTheLimit) {
    // 64 MiB of zeros packed into some 64 KiB: with a 1 MiB limit exactly
    // 1 MiB comes out, and no failure.
    const std::string bomb = CompressString(std::string(64u * 1024 * 1024, '\0'), kFlateLevelBest);
    // The best level packs 64 MiB of zeros below 100 KiB, so the input stays small while its
    // output would be huge.
    ASSERT_LT(bomb.size(), 100u * 1024);
    const size_t limit = 1024 * 1024;
    const std::string out = FlateDecodeString(bomb, limit);
    EXPECT_EQ(out.size(), limit);
    // The output must be exactly limit bytes, every one of them zero.
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
    // A limit of 0 gives nothing, rather than meaning no limit. "exactly" has seven bytes, so a
    // limit of 7 keeps it whole and a limit of 3 keeps "exa".
    EXPECT_EQ(FlateDecodeString(bomb, 0), "");
    EXPECT_EQ(FlateDecodeString(FlateEncode("exactly"), 7), "exactly");
    EXPECT_EQ(FlateDecodeString(FlateEncode("exactly"), 3), "exa");
}

// ---------------------------------------------------------------------------
// Predictors

// Python reference encoders: PNG rows (each row with its own filter type)
// and TIFF predictor 2 over packed samples of 1 to 16 bits.
const char* kPredictorPy = R"(
import zlib, random
r = random.Random(21)
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
def pack(samples, bpc, rowbytes):
    bits = ''.join(format(s, '0%db' % bpc) for s in samples)
    bits += '0' * (rowbytes * 8 - len(bits))
    return bytes(int(bits[i:i+8], 2) for i in range(0, len(bits), 8))
for bpc in (1, 2, 4, 8, 16):
    for colors in (1, 3, 12):
        columns, rows = 7, 6
        rowbytes = (colors * bpc * columns + 7) // 8
        bpp = max(1, (colors * bpc + 7) // 8)
        samples = [[r.randrange(1 << bpc) for _ in range(colors * columns)] for _ in range(rows)]
        img = [pack(s, bpc, rowbytes) for s in samples]
        unit = max(1, bpc // 8)
        cut = max(unit, rowbytes // 2 // unit * unit)   # bytes missing from the last row
        for shift in range(5):
            enc = b''
            for i, row in enumerate(img):
                t = (i + shift) % 5
                f = bytearray()
                for j in range(rowbytes):
                    a = row[j - bpp] if j >= bpp else 0
                    b = img[i - 1][j] if i > 0 else 0
                    c = img[i - 1][j - bpp] if i > 0 and j >= bpp else 0
                    f.append((row[j] - [0, a, b, (a + b) // 2, paeth(a, b, c)][t]) & 255)
                enc += bytes([t]) + f
            full = b''.join(img)
            print(10 + shift, colors, bpc, columns, zlib.compress(enc).hex(), full.hex(),
                  zlib.compress(enc[:-cut]).hex(), full[:-cut].hex())
        enc = b''
        for s in samples:
            d = [s[i] if i < colors else (s[i] - s[i - colors]) % (1 << bpc) for i in range(len(s))]
            enc += pack(d, bpc, rowbytes)
        full = b''.join(img)
        print(2, colors, bpc, columns, zlib.compress(enc).hex(), full.hex(),
              zlib.compress(enc[:-cut]).hex(), full[:-cut].hex())
)";

// 5 depths times 3 color counts, each with five PNG lines (predictors 10 to 14) and one TIFF line,
// give 90 records. Each record holds the four parameters, the full packed and decoded data, and
// the same with bytes cut from the last row. The PNG filter type changes with the row index, so
// the decoder must follow each row's type byte, not the predictor number. For 3 colors of 4 bits
// over 7 columns, a row is (84 + 7) / 8 = 11 bytes and the left neighbour is 2 bytes back.
TEST(Predictors, UndoPNGAndTIFFRowsOfEveryDepth) {
    auto records = Records(Python(kPredictorPy));
    ASSERT_EQ(records.size(), 5u * 3u * 6u);
    for (const auto& rec : records) {
        ASSERT_EQ(rec.size(), 8u);
        TPDFFlateParms parms;
        parms.Predictor = std::stoi(rec[0]);
        parms.Colors = std::stoi(rec[1]);
        parms.BitsPerComponent = std::stoi(rec[2]);
        parms.Columns = std::stoi(rec[3]);
        const std::string label = "predictor " + rec[0] + " colors " + rec[1] + " bpc " + rec[2];
        EXPECT_EQ(FlateDecodePredicted(Unhex(rec[4]), parms), Unhex(rec[5])) << label;
        // The short last row must be undone as far as it goes and kept.
        EXPECT_EQ(FlateDecodePredicted(Unhex(rec[6]), parms), Unhex(rec[7])) << label << " (short last row)";
    }
}

// Paeth computes p = left + above - upperLeft and picks the input nearest to p. For 10, 20 and 15,
// p = 15 and the distances are 5, 5 and 0, so upper-left wins.
TEST(Predictors, PaethChoosesTheNearestWithTiesToLeftThenAbove) {
    struct Case {
        int left, above, upperLeft, expected;
    } cases[] = {
        {10, 20, 10, 20},   // p = 20: above exact
        {20, 10, 10, 20},   // p = 20: left exact
        {1, 2, 3, 1},       // p = 0: left nearest
        {30, 0, 10, 30},    // left and upper-left tie: left
        {0, 30, 10, 30},    // above and upper-left tie: above
        {10, 10, 0, 10},    // left and above tie
        {10, 20, 15, 15},   // upper-left exact
        {255, 255, 0, 255}, // p = 510 is outside the byte range
        {0, 0, 255, 0},     // p = -255
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaethPredictor(c.left, c.above, c.upperLeft), c.expected)
            << c.left << " " << c.above << " " << c.upperLeft;
}

// These sets must all leave the inflated bytes unchanged: zero or negative counts, depths 0, 3 and
// 32, sizes near INT32_MAX whose row length overflows, and predictor values outside 1, 2 and 10 to
// 15. Predictor 1 means no prediction anyway.
TEST(Predictors, ParametersThatDescribeNoRowLeaveTheDataAsItIs) {
    const std::string plain = Text(1000);
    const std::string packed = FlateEncode(plain);
    struct Case {
        int32_t predictor, colors, bpc, columns;
    } cases[] = {
        {12, 0, 8, 4},           {12, 1, 8, 0},          {2, 1, 8, 0},           {12, 1, 0, 4},
        {2, 1, 3, 4},            {12, 1, 32, 4},         {2, -1, 8, 4},          {12, 1, 8, -5},
        {12, INT32_MAX, 16, INT32_MAX}, {2, 32, 16, INT32_MAX}, {12, 1, 8, INT32_MAX}, {15, INT32_MAX, 8, 1},
        {1, 1, 8, 4},            {0, 1, 8, 4},           {-7, 1, 8, 4},          {5, 1, 8, 4},
        {9, 3, 8, 4},
    };
    for (const Case& c : cases) {
        TPDFFlateParms parms{c.predictor, c.colors, c.bpc, c.columns};
        EXPECT_EQ(FlateDecodePredicted(packed, parms), plain)
            << c.predictor << " " << c.colors << " " << c.bpc << " " << c.columns;
    }
    // A row longer than the data is one short row, not a reason to give up.
    TPDFFlateParms wide{12, 1, 8, 1000000};
    // Tag byte 1 is Sub: 5, then 1 + 5 = 6, then 1 + 6 = 7. One three-byte row thus decodes even
    // though a million columns were declared.
    EXPECT_EQ(FlateDecodePredicted(FlateEncode(Bytes({1, 5, 1, 1})), wide), Bytes({5, 6, 7}));
    std::string empty;
    // Empty input must stay empty.
    UndoPredictor(empty, wide);
    EXPECT_EQ(empty, "");
}

// ---------------------------------------------------------------------------
// LZW

// Reference LZW encoder: MSB-first codes from 9 to 12 bits, a clear code
// first and whenever the table nears its end, the end code last. Also
// answers, for every code written, the bits written so far and the bytes it
// covers, so tests can cut the data exactly after a code.
const char* kLzwPy = R"(
def lzw(data, early):
    buf = bytearray(); st = {'acc': 0, 'n': 0, 'bits': 0}
    marks = []
    def emit(code, width):
        st['acc'] = (st['acc'] << width) | code; st['n'] += width; st['bits'] += width
        while st['n'] >= 8:
            st['n'] -= 8; buf.append((st['acc'] >> st['n']) & 255)
        st['acc'] &= (1 << st['n']) - 1
    def reset():
        return {bytes([i]): i for i in range(256)}, 258, 9
    table, nxt, width = reset()
    emit(256, width)
    w = b''; done = 0
    for ch in data:
        c = bytes([ch])
        if w + c in table:
            w += c; continue
        emit(table[w], width); done += len(w); marks.append((st['bits'], done))
        table[w + c] = nxt; nxt += 1
        if nxt - 1 == (1 << width) - early and width < 12: width += 1
        if nxt - 1 >= 4000:
            emit(256, width); table, nxt, width = reset()
        w = c
    if w:
        emit(table[w], width); done += len(w); marks.append((st['bits'], done))
        if nxt == (1 << width) - early and width < 12: width += 1
    emit(257, width)
    if st['n']: buf.append((st['acc'] << (8 - st['n'])) & 255)
    return bytes(buf), marks
)";

// Uses a fresh decompressor for each call. Parms defaults to a default-constructed set and Limit
// to kMaxDecodedStreamBytes.
std::string LzwDecode(const std::string& Data, bool EarlyChange, TPDFLZWParms Parms = {},
                      size_t Limit = kMaxDecodedStreamBytes) {
    TPDFLZWDecompressor lzw;
    lzw.SetEarlyChange(EarlyChange);
    lzw.SetOutputLimit(Limit);
    std::string out;
    lzw.Decode(Data, Parms, out);
    return out;
}

TEST(LZW, DecodesTheHandCheckedSequence) {
    // Codes 256 45 258 258 65 259 66 257 in 9 bits: "-----A---B".
    const std::string data = Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
    // Code 258 arrives before it is defined, so it is the previous string "-" plus its own first
    // byte, "--", and "-" then "--" gives "---". The second 258 gives "--" and defines 259 =
    // "---". Then 65 gives "A", 259 gives "---" and 66 gives "B". The table never nears 511
    // entries, so both EarlyChange settings agree here.
    EXPECT_EQ(LzwDecode(data, true), "-----A---B");
    EXPECT_EQ(LzwDecode(data, false), "-----A---B");
    // Without the leading clear code, and with a clear code in the middle.
    // 45 258 257: "---".
    EXPECT_EQ(LzwDecode(Bytes({0x16, 0xC0, 0xA0, 0x20}), true), "---");
    // 65 256 66 257: the table restarts and "AB" comes out.
    EXPECT_EQ(LzwDecode(Bytes({0x20, 0xC0, 0x08, 0x50, 0x10}), true), "AB");
    // 65 66 without an end code: the six zero bits that pad the last byte
    // are no code, so nothing is added after "AB".
    EXPECT_EQ(LzwDecode(Bytes({0x20, 0x90, 0x80}), true), "AB");
    // The end code first: nothing at all.
    EXPECT_EQ(LzwDecode(Bytes({0x80, 0x80}), true), "");
}

TEST(LZW, EarlyChangeDecidesWhenCodesWiden) {
    // Widening one code earlier or later shifts every later code boundary, so decoding with the
    // opposite setting must differ. The cut is taken at the first mark in the second half that
    // falls on a whole byte, so no partial code remains and no end code is present.
    const std::string out = Python(std::string(kLzwPy) + R"(
import random
r = random.Random(4)
data = bytes(r.choice(b'abcd') for _ in range(60000))
for early in (1, 0):
    enc, marks = lzw(data, early)
    cut = next((bits // 8, done) for bits, done in marks[len(marks) // 2:] if bits % 8 == 0)
    print(early, data.hex(), enc.hex(), enc[:cut[0]].hex(), data[:cut[1]].hex())
)");
    auto records = Records(out);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& rec : records) {
        // Each record holds the setting, the data, the full encoding, the cut encoding and the
        // bytes that the cut encoding's codes cover.
        const bool early = rec[0] == "1";
        const std::string data = Unhex(rec[1]), enc = Unhex(rec[2]);
        // 60000 bytes of four letters take codes of every width and several clears.
        EXPECT_EQ(LzwDecode(enc, early), data) << "EarlyChange " << early;
        EXPECT_NE(LzwDecode(enc, !early), data) << "EarlyChange " << early;
        // Cut right after a code: exactly the bytes of the codes before come out.
        EXPECT_EQ(LzwDecode(Unhex(rec[3]), early), Unhex(rec[4])) << "EarlyChange " << early;
    }
}

TEST(LZW, PredictorsApplyAfterDecoding) {
    // The TIFF data subtracts the sample three bytes back within each row. The PNG data tags every
    // row 2 (Up) and subtracts the row above. The braced parameters repeat the Python values 2 or
    // 12, then 3 colors, 8 bits and 10 columns.
    const std::string out = Python(std::string(kLzwPy) + R"(
import random
r = random.Random(8)
colors, columns, rows = 3, 10, 5
img = [bytes(r.randrange(256) for _ in range(colors * columns)) for _ in range(rows)]
tiff = b''.join(bytes(row[i] if i < colors else (row[i] - row[i - colors]) % 256 for i in range(len(row))) for row in img)
png = b''.join(bytes([2]) + bytes((row[j] - (img[i - 1][j] if i else 0)) % 256 for j in range(len(row))) for i, row in enumerate(img))
print(b''.join(img).hex(), lzw(tiff, 1)[0].hex(), lzw(png, 1)[0].hex())
)");
    auto rec = Records(out).at(0);
    EXPECT_EQ(LzwDecode(Unhex(rec[1]), true, TPDFLZWParms{2, 3, 8, 10}), Unhex(rec[0]));
    EXPECT_EQ(LzwDecode(Unhex(rec[2]), true, TPDFLZWParms{12, 3, 8, 10}), Unhex(rec[0]));
}

TEST(LZW, OutputIsCutAtTheLimit) {
    const std::string enc = Unhex(Python(std::string(kLzwPy) + "print(lzw(bytes(4 * 1024 * 1024), 1)[0].hex())"));
    // 4 MiB of zeros must decode in full under the default limit and stop at exactly 100000 bytes
    // under the smaller one.
    EXPECT_EQ(LzwDecode(enc, true), std::string(4 * 1024 * 1024, '\0'));
    const std::string cut = LzwDecode(enc, true, {}, 100000);
    EXPECT_EQ(cut, std::string(100000, '\0'));
    // Code 4095 over and over once the table is full makes every entry one
    // byte longer than the last; the limit bounds that too.
    std::string codes;
    {
        uint64_t acc = 0;
        int n = 0;
        auto emit = [&](unsigned code, int width) {
            acc = (acc << width) | code;
            n += width;
            while (n >= 8) {
                n -= 8;
                codes.push_back(static_cast<char>((acc >> n) & 0xFF));
            }
        };
        // The first 'x' defines no entry. Each later one adds the next code, and the width grows
        // when next reaches 2^width - 2, that is at 510, 1022 and 2046, until codes reach 4094.
        int width = 9;
        emit('x', width);
        for (unsigned next = 258; next < 4095; ++next) {
            emit('x', width);
            if (next == (1u << width) - 2 && width < 12)
                ++width;
        }
        for (int i = 0; i < 20000; ++i)
            emit(4095, 12);
    }
    // After 20000 codes of 4095 at 12 bits, the output must stop at exactly the 2000000-byte
    // limit.
    const std::string grown = LzwDecode(codes, true, {}, 2000000);
    EXPECT_EQ(grown.size(), 2000000u);
}

// ---------------------------------------------------------------------------
// ASCII85, ASCIIHex, RunLength

TEST(ASCII85, DecodesWhatPythonEncoded) {
    // There are 15 random samples of 0 to 12, 1000 and 4097 bytes, plus three with zero runs and
    // 0xFF bytes, 18 in all. Each is encoded in the Adobe form, with "<~", "~>" and line breaks
    // every 30 characters, and in the plain form with "~>" appended.
    const std::string out = Python(R"(
import base64, random
r = random.Random(2)
samples = [bytes(r.randrange(256) for _ in range(n)) for n in list(range(0, 13)) + [1000, 4097]]
samples += [bytes(16), b'\0\0\0\0abc\0\0\0\0\0', b'\xff' * 9]
for s in samples:
    adobe = base64.a85encode(s, adobe=True, wrapcol=30)   # "<~" ... "~>" with line breaks
    plain = base64.a85encode(s) + b'~>'
    print(s.hex() or '-', adobe.hex(), plain.hex())
)");
    auto records = Records(out);
    ASSERT_EQ(records.size(), 18u);
    for (const auto& rec : records) {
        const std::string original = Unhex(rec[0]);
        EXPECT_EQ(ASCII85DecodeString(Unhex(rec[1])), original) << rec[1];
        EXPECT_EQ(ASCII85DecodeString(Unhex(rec[2])), original) << rec[2];
    }
}

// ":ddb" shows that a final group of four characters gives three bytes, and "uuuuu", above 2^32 -
// 1, must yield four zero bytes. Each "z" gives four zero bytes, so 1000 of them under a limit of
// 10 must stop inside the third group.
TEST(ASCII85, EdgeCases) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"FCfN8~>", "test"},
        {":ddb~>", "PDF"},                          // final group of four characters
        {"z~>", std::string(4, '\0')},
        {"FCfN8:~>", "test"},                       // a single leftover character adds nothing
        {"F C\nf\r\nN\t8 ~>", "test"},              // white space is ignored
        {"FCfN8", "test"},                          // no end mark: decode what is there
        {"FCfN8~>:ddb~>", "test"},                  // nothing after the end mark
        {"FCfN8~", "test"},
        {"uuuuu~>", std::string(4, '\0')},          // above 2^32 - 1
        {"FCfN8{|}vwxy~>", "test"},                 // characters beyond "u" are not data
        {"~>", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ASCII85DecodeString(c.text), c.expected) << c.text;
    EXPECT_EQ(ASCII85DecodeString(std::string(1000, 'z'), 10), std::string(10, '\0'));
}

TEST(ASCIIHex, DecodesWhatPythonEncoded) {
    // The lengths are 0, 1, 2, 17 and 3000. The second form is uppercase, with " \n" after every
    // seven digits, so the two digits of one byte can be split by white space.
    const std::string out = Python(R"(
import binascii, random
r = random.Random(6)
for n in (0, 1, 2, 17, 3000):
    s = bytes(r.randrange(256) for _ in range(n))
    h = binascii.hexlify(s)
    spaced = b' \n'.join(h[i:i+7] for i in range(0, len(h), 7)).upper()
    print(s.hex() or '-', h.hex() or '-', spaced.hex() or '-')
)");
    for (const auto& rec : Records(out)) {
        const std::string original = Unhex(rec[0]);
        EXPECT_EQ(ASCIIHexDecodeString("<" + Unhex(rec[1]) + ">"), original);
        EXPECT_EQ(ASCIIHexDecodeString("<" + Unhex(rec[2]) + ">"), original);
    }
}

// An odd trailing digit counts as followed by 0, so "4" gives 0x40. A pair holding G or g gives a
// zero byte and decoding goes on, while the control and high bytes of the last case are passed
// over. Without both "<" and ">" nothing comes out, and the data ends at the first ">".
TEST(ASCIIHex, EdgeCases) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"<41 42 4>", Bytes({0x41, 0x42, 0x40})},
        {"<4G>", Bytes({0x00})},
        {"<4g41>", Bytes({0x00, 0x41})},
        {"41", ""},
        {"<41", ""},
        {"41>", ""},
        {"<>", ""},
        {"<6a6B>", "jk"},
        {"<41>42>", "A"},  // data ends at its ">"
        {std::string("<\x00\x01\xff" "41>", 7), "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ASCIIHexDecodeString(c.text), c.expected) << c.text;
}

// A length byte n of 0 to 127 copies the next n + 1 bytes, 129 to 255 repeats the next byte 257 -
// n times, and 128 ends the data, so 0xFE gives three z. A short literal run keeps what is there,
// and a repeat without its byte adds nothing. The 10000 pairs of 0x81 'x' would give 1280000 bytes
// and must be cut at 1000.
TEST(RunLength, DecodesRunsAndStopsAtTheEnd) {
    struct Case {
        const char* what;
        std::string data;
        std::string expected;
    } cases[] = {
        {"literal and repeat", Bytes({0x02, 'a', 'b', 'c', 0xFE, 'z', 0x80}), "abczzz"},
        {"data after the end mark", Bytes({0x00, 'a', 0x80, 0x00, 'b'}), "a"},
        {"no end mark", Bytes({0x01, 'a', 'b', 0xFF, 'c'}), "abcc"},
        {"literal run longer than the data", Bytes({0x05, 'a', 'b'}), "ab"},
        {"repeat without its byte", Bytes({0x00, 'a', 0x81}), "a"},
        {"longest runs", Bytes({0x81, 'q', 0x7F}) + std::string(128, 'r'), std::string(128, 'q') + std::string(128, 'r')},
        {"empty", "", ""},
        {"end mark only", Bytes({0x80}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunLengthDecodeString(c.data), c.expected) << c.what;
    std::string bomb;
    for (int i = 0; i < 10000; ++i)
        bomb += Bytes({0x81, 'x'});
    EXPECT_EQ(RunLengthDecodeString(bomb, 1000), std::string(1000, 'x'));
}

// ---------------------------------------------------------------------------

TEST(Decoders, ArbitraryBytesNeverCrashOrOverrun) {
    // The sanitizers watch every read; the results only need to be bounded.
    std::mt19937 gen(12345);
    // Each decoder gets the same bytes under a 1 MiB limit.
    const size_t limit = 1 << 20;
    for (int round = 0; round < 300; ++round) {
        std::string data = PseudoRandom(gen() % 3000, gen());
        // Rounds divisible by 15 get both bytes, the common zlib header 78 9C, so inflation
        // reaches the random deflate data instead of ending at the header.
        if (round % 3 == 0 && !data.empty())
            data[0] = '\x78';  // a plausible zlib header now and then
        if (round % 5 == 0 && data.size() > 1)
            data[1] = '\x9c';
        EXPECT_LE(FlateDecodeString(data, limit).size(), limit);
        EXPECT_LE(LzwDecode(data, round % 2 == 0, {}, limit).size(), limit);
        EXPECT_LE(LzwDecode(data, false, TPDFLZWParms{12, 3, 16, 5}, limit).size(), limit);
        EXPECT_LE(ASCII85DecodeString(data, limit).size(), limit);
        // ASCIIHex takes no limit here. Its output must not exceed the input length.
        EXPECT_LE(ASCIIHexDecodeString("<" + data + ">").size(), data.size());
        EXPECT_LE(RunLengthDecodeString(data, limit).size(), limit);
        // Predictors 0 to 16, colors 0 to 13, depths of 1, 2, 4, 8 or 16 bits and 0 to 39 columns
        // mix valid and invalid sets. Undoing a predictor must never make the data longer.
        TPDFFlateParms parms{static_cast<int32_t>(gen() % 17), static_cast<int32_t>(gen() % 14),
                             static_cast<int32_t>(1 << (gen() % 5)), static_cast<int32_t>(gen() % 40)};
        std::string rows = data;
        UndoPredictor(rows, parms);
        EXPECT_LE(rows.size(), data.size());
    }
}

}  // namespace
