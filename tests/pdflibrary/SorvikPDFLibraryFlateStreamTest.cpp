// Stream data through the object model: the filter chain of TPDFStream::Decode
// over data made by Python's zlib, base64 and binascii, and the operations
// that store data compressed, checked with qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "support/TestSupport.h"

namespace {

using namespace pdflib;
using klemmo::test::Run;

// Turns each pair of hex digits into one byte, high digit first, and reads letters in either case;
// for example "4a" gives 4 * 16 + 10 = 74. An odd trailing digit is dropped, because the loop
// needs two characters left.
std::string Unhex(const std::string& Hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(Hex[i]) * 16 + nibble(Hex[i + 1])));
    return out;
}

// Writes each byte as two lowercase hex digits, high half first, so 0xD8 becomes "d8". Comparing
// hexed strings makes a failed expectation print readable text instead of raw binary.
std::string Hexed(const std::string& Bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : Bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Splits at every single space. Two spaces in a row give an empty field, and a trailing space
// gives no extra field; "a  b" yields "a", "" and "b".
std::vector<std::string> Fields(const std::string& Line) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < Line.size()) {
        size_t q = Line.find(' ', p);
        if (q == std::string::npos)
            q = Line.size();
        out.push_back(Line.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

// Encoded samples, one per line: name, encoded bytes, decoded bytes (hex).
const char* kSamplesPy = R"(
import zlib, base64, binascii, random
r = random.Random(7)
def lzw(data, early):
    out = []; acc = 0; n = 0
    def emit(code, width):
        nonlocal acc, n
        acc = (acc << width) | code; n += width
        while n >= 8:
            n -= 8; out.append((acc >> n) & 255)
        acc &= (1 << n) - 1
    table = {bytes([i]): i for i in range(256)}; nxt = 258; width = 9
    emit(256, width); w = b''
    for ch in data:
        c = bytes([ch])
        if w + c in table: w += c; continue
        emit(table[w], width); table[w + c] = nxt; nxt += 1
        if nxt - 1 == (1 << width) - early and width < 12: width += 1
        w = c
    emit(table[w], width)
    if nxt == (1 << width) - early and width < 12: width += 1
    emit(257, width)
    if n: out.append((acc << (8 - n)) & 255)
    return bytes(out)
text = bytes(r.choice(b'abcd \n') for _ in range(3000))
rows4 = [bytes(r.randrange(256) for _ in range(4)) for _ in range(6)]
up4 = b''.join(bytes([2]) + bytes((row[j] - (rows4[i-1][j] if i else 0)) % 256 for j in range(4)) for i, row in enumerate(rows4))
rows5 = [bytes(r.randrange(256) for _ in range(5)) for _ in range(4)]
sub5 = b''.join(bytes([1]) + bytes((row[j] - (row[j-1] if j else 0)) % 256 for j in range(5)) for row in rows5)
print('flate', zlib.compress(text).hex(), text.hex())
print('png4', zlib.compress(up4).hex(), b''.join(rows4).hex())
print('png5hex', binascii.hexlify(zlib.compress(sub5)).hex(), b''.join(rows5).hex())
print('a85', (base64.a85encode(zlib.compress(text)) + b'~>').hex(), text.hex())
print('lzw1', lzw(text, 1).hex(), text.hex())
print('lzw0', lzw(text, 0).hex(), text.hex())
)";

// The encoded bytes go into a stream's raw data unchanged. The decoded bytes are what the filter
// chain must give back.
struct Sample {
    std::string encoded, decoded;
};

// Runs the sample script once and keys each output line by its first field. Lines without exactly
// three fields are skipped, so a failing script gives a short map, and the callers' size check or
// at() lookup then stops the test.
std::map<std::string, Sample> Samples() {
    klemmo::test::RunResult r = Run({"python3", "-c", kSamplesPy});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, Sample> out;
    size_t p = 0;
    while (p < r.out.size()) {
        size_t q = r.out.find('\n', p);
        if (q == std::string::npos)
            q = r.out.size();
        auto f = Fields(r.out.substr(p, q - p));
        if (f.size() == 3)
            out[f[0]] = {Unhex(f[1]), Unhex(f[2])};
        p = q + 1;
    }
    return out;
}

// A stream whose dictionary is parsed from Dict and whose raw bytes are Raw.
TPDFStream* MakeStream(TPDFStructure& S, const std::string& Dict, const std::string& Raw) {
    // Starts from an empty stream stored without compression, then puts in the parsed dictionary
    // and sets the raw bytes directly. Raw therefore reaches Decode exactly as given, and no
    // filter is applied while the stream is built.
    TPDFStream* stream = S.NewStream(std::string(), false);
    auto* dict = dynamic_cast<TPDFDictionary*>(S.ParseText(Dict));
    EXPECT_NE(dict, nullptr) << Dict;
    stream->SetDictionary(dict);
    stream->SetRawData(Raw);
    return stream;
}

// Covers full and abbreviated filter names, single-item filter arrays, /DP for /DecodeParms,
// Predictor 1 as no prediction, and a null item in a parameter array for a filter that takes none.
// LZW without DecodeParms must decode the EarlyChange 1 sample, which fixes 1 as the default.
TEST(FilterChain, DecodesThroughTheNamedFilters) {
    const auto samples = Samples();
    ASSERT_EQ(samples.size(), 6u);
    const Sample& flate = samples.at("flate");
    const Sample& png4 = samples.at("png4");
    const Sample& png5hex = samples.at("png5hex");
    // Holds a reference into samples, which lives longer than the loop below.
    struct Case {
        const char* dict;
        const Sample& sample;
    } cases[] = {
        {"<< /Filter /FlateDecode >>", flate},
        {"<< /Filter /Fl >>", flate},
        {"<< /Filter [ /FlateDecode ] /DecodeParms << /Predictor 1 >> >>", flate},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>", png4},
        {"<< /Filter /FlateDecode /DP << /Predictor 12 /Columns 4 >> >>", png4},
        {"<< /Filter [ /ASCIIHexDecode /FlateDecode ] /DecodeParms [ null << /Predictor 12 /Columns 5 >> ] >>", png5hex},
        {"<< /Filter [ /A85 /Fl ] >>", samples.at("a85")},
        {"<< /Filter [ /ASCII85Decode /FlateDecode ] >>", samples.at("a85")},
        {"<< /Filter /LZWDecode >>", samples.at("lzw1")},
        {"<< /Filter /LZWDecode /DecodeParms << /EarlyChange 1 >> >>", samples.at("lzw1")},
        {"<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>", samples.at("lzw0")},
    };
    // A fresh structure for each case keeps the objects of one case from reaching the next.
    for (const Case& c : cases) {
        TPDFStructure S;
        TPDFStream* stream = MakeStream(S, c.dict, c.sample.encoded);
        EXPECT_EQ(Hexed(stream->Decode()), Hexed(c.sample.decoded)) << c.dict;
    }
}

TEST(FilterChain, UnknownAndImageFiltersLeaveTheDataEncoded) {
    // Any decoder that ran would change or reject these bytes, so equal output shows that no
    // filter was applied.
    const std::string raw = "\xFF\xD8 not really a JPEG 4142";
    // Splitting "\x81" from "A" stops the hex escape from taking in the letter A, which is a hex
    // digit. When decoded, 0x81 repeats the next byte 257 - 129 = 128 times, 0x01 copies the two
    // literal bytes "zy", and 0x80 ends the data.
    const std::string runs("\x81" "A\x01zy\x80", 6);
    struct Case {
        const char* dict;
        std::string data, expected;
    } cases[] = {
        {"<< >>", raw, raw},
        {"<< /Filter /DCTDecode >>", raw, raw},
        {"<< /Filter /AHx >>", raw, raw},                 // abbreviations belong to inline images
        {"<< /Filter /Crypt >>", raw, raw},
        {"<< /Filter (FlateDecode) >>", raw, raw},        // not a name
        {"<< /Filter [ 5 /NoSuchFilter ] >>", raw, raw},  // other items are passed over
        {"<< /Filter /RunLengthDecode >>", runs, std::string(128, 'A') + "zy"},
        {"<< /Filter [ /DCTDecode /RL ] >>", runs, std::string(128, 'A') + "zy"},
    };
    for (const Case& c : cases) {
        TPDFStructure S;
        TPDFStream* stream = MakeStream(S, c.dict, c.data);
        EXPECT_EQ(stream->Decode(), c.expected) << c.dict;
    }
}

// Indirect references may stand for the filter name, for array items, for the parameter dictionary
// and for a value inside it. The lambda maps object numbers 7, 8 and 9 to objects made in S, so
// every stream here shares that one structure.
TEST(FilterChain, ReferencesAreResolvedThroughTheResolver) {
    const auto samples = Samples();
    const Sample& png4 = samples.at("png4");
    TPDFStructure S;
    TPDFName* flate = S.NewName("FlateDecode");
    auto* parms = dynamic_cast<TPDFDictionary*>(S.ParseText("<< /Predictor 12 /Columns 4 >>"));
    TPDFNumeric* columns = S.NewNumeric(4);
    auto resolver = [&](TPDFIndRef* Ref) -> TPDFObject* {
        switch (Ref->GetRefObjectNumber()) {
        case 7: return flate;
        case 8: return parms;
        case 9: return columns;
        default: return nullptr;
        }
    };
    const char* dicts[] = {
        "<< /Filter 7 0 R /DecodeParms 8 0 R >>",
        "<< /Filter [ 7 0 R ] /DecodeParms [ 8 0 R ] >>",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 9 0 R >> >>",
    };
    for (const char* d : dicts) {
        TPDFStream* stream = MakeStream(S, d, png4.encoded);
        EXPECT_EQ(Hexed(stream->DecodeWithResolver(resolver)), Hexed(png4.decoded)) << d;
    }
    // Without a resolver the structure's own callback resolves.
    S.OnResolveReference = [&](TPDFIndRef* Ref, int32_t, int32_t, TPDFObject*& Result) { Result = resolver(Ref); };
    TPDFStream* stream = MakeStream(S, dicts[0], png4.encoded);
    EXPECT_EQ(Hexed(stream->Decode()), Hexed(png4.decoded));
    // A reference that names nothing is no filter.
    TPDFStream* dangling = MakeStream(S, "<< /Filter 99 0 R >>", png4.encoded);
    EXPECT_EQ(dangling->Decode(), png4.encoded);
}

// Each pass hexes the previous layer, so "A" becomes "41" after one pass. kMaxFilterChain + 1
// passes need as many decodes; stopping after kMaxFilterChain filters leaves the single layer
// "41". The dictionary's 1000 entries take the limit to be below that count.
TEST(FilterChain, OverlongChainsStopAtTheLimit) {
    // The byte "A" hex-encoded kMaxFilterChain + 1 times: the filters beyond the
    // limit are passed over, so one hex layer stays.
    std::string data = "A";
    // Runs kMaxFilterChain + 1 times, because i goes from 0 through kMaxFilterChain inclusive.
    for (int i = 0; i <= kMaxFilterChain; ++i)
        data = Hexed(data);
    std::string dict = "<< /Filter [";
    for (int i = 0; i < 1000; ++i)
        dict += " /ASCIIHexDecode";
    dict += " ] >>";
    TPDFStructure S;
    TPDFStream* stream = MakeStream(S, dict, data);
    EXPECT_EQ(stream->Decode(), "41");
}

TEST(FilterChain, DamagedDataNeverFails) {
    // Predictor parameters that describe no row, truncated data, garbage: the
    // chain answers what it can instead of raising.
    const auto samples = Samples();
    const Sample& flate = samples.at("flate");
    const char* dicts[] = {
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 0 >> >>",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 0 >> >>",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 2147483647 /Colors 2147483647 >> >>",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 10 /BitsPerComponent 0 >> >>",
    };
    // The decoder must ignore every one of these parameter sets, so the output must equal plain
    // inflation of the sample.
    for (const char* d : dicts) {
        TPDFStructure S;
        TPDFStream* stream = MakeStream(S, d, flate.encoded);
        std::string out;
        EXPECT_NO_THROW(out = stream->Decode()) << d;
        EXPECT_EQ(out, flate.decoded) << d;
    }
    TPDFStructure S;
    // Half of the zlib bytes go through four filters in a row. LZW, ASCII85 and RunLength then see
    // whatever the cut inflation gave, and only the absence of an exception is checked.
    TPDFStream* cut = MakeStream(S, "<< /Filter [ /FlateDecode /LZWDecode /A85 /RL ] >>",
                                 flate.encoded.substr(0, flate.encoded.size() / 2));
    EXPECT_NO_THROW(cut->Decode());
}

// Streams of real files against qpdf's decoding. The Python part asks qpdf for
// every stream's raw and decoded data (only streams whose filters are all
// general-purpose ones, which qpdf decodes fully) and hands each over as the
// PDF text of its /Filter and /DecodeParms, the raw bytes and qpdf's result.
const char* kQpdfStreamsPy = R"(
import sys, json, base64, subprocess, struct
GENERAL = {'/FlateDecode', '/Fl', '/LZWDecode', '/ASCII85Decode', '/A85', '/ASCIIHexDecode', '/RunLengthDecode', '/RL'}
def objects(path, level):
    out = subprocess.run(['qpdf', '--json=2', '--json-key=qpdf', '--json-stream-data=inline',
                          '--decode-level=' + level, path], capture_output=True, check=True).stdout
    return json.loads(out)['qpdf'][1]
def pdf(v):
    if isinstance(v, dict): return '<< ' + ' '.join(k + ' ' + pdf(x) for k, x in v.items()) + ' >>'
    if isinstance(v, list): return '[ ' + ' '.join(pdf(x) for x in v) + ' ]'
    if isinstance(v, bool): return 'true' if v else 'false'
    if v is None: return 'null'
    return str(v)
raw, decoded = objects(sys.argv[1], 'none'), objects(sys.argv[1], 'generalized')
frames = []
for key, obj in raw.items():
    if 'stream' not in obj: continue
    d = obj['stream']['dict']
    f = d.get('/Filter')
    names = f if isinstance(f, list) else [f] if f else []
    if not all(isinstance(n, str) and n in GENERAL for n in names): continue
    parms = {k: d[k] for k in ('/Filter', '/DecodeParms', '/DP') if k in d}
    frames += [pdf(parms).encode(), base64.b64decode(obj['stream']['data']),
               base64.b64decode(decoded[key]['stream']['data'])]
sys.stdout.buffer.write(b''.join(struct.pack('>I', len(b)) + b for b in frames))
)";

// Each fixture that exists is used as it is and again after qpdf rewrites it with object streams.
// Missing fixtures are passed over, and when none is present the test is skipped rather than
// failed.
TEST(FilterChain, RealFilesDecodeAsQpdfDecodesThem) {
    std::vector<std::string> files;
    klemmo::test::TempDir dir;
    for (const char* name : {"cairo-3-pages.pdf", "ghostscript-2-pages.pdf", "reportlab-outlines-form.pdf"}) {
        const auto path = klemmo::test::SharedFixture(name);
        if (!std::filesystem::exists(path))
            continue;
        files.push_back(path.string());
        // Object and cross-reference streams (the latter with a PNG predictor).
        const std::string packed = dir.file(std::string("objstm-") + name);
        ASSERT_TRUE(klemmo::test::QpdfMake(path.string(), packed, {"--object-streams=generate"}));
        files.push_back(packed);
    }
    if (files.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    int streams = 0;
    bool predictor = false;
    for (const std::string& file : files) {
        klemmo::test::RunResult r = klemmo::test::Run({"python3", "-c", kQpdfStreamsPy, file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> frames;
        // Each frame is a 4-byte big-endian length followed by that many bytes. The loop stops
        // when fewer than four bytes remain, and substr clamps a length that runs past the end.
        for (size_t p = 0; p + 4 <= r.out.size();) {
            size_t n = 0;
            for (int i = 0; i < 4; ++i)
                n = n << 8 | static_cast<uint8_t>(r.out[p + i]);
            frames.push_back(r.out.substr(p + 4, n));
            p += 4 + n;
        }
        // Frames come in threes: the dictionary text, the raw bytes and qpdf's decoded bytes.
        ASSERT_EQ(frames.size() % 3, 0u);
        for (size_t i = 0; i < frames.size(); i += 3) {
            TPDFStructure S;
            TPDFStream* stream = MakeStream(S, frames[i], frames[i + 1]);
            EXPECT_EQ(stream->Decode(), frames[i + 2]) << file << ": " << frames[i];
            // Records whether any stream went through the predictor path, which the checks below
            // require.
            predictor = predictor || frames[i].find("/Predictor") != std::string::npos;
            ++streams;
        }
    }
    // More than ten streams and at least one predictor stream show that the fixtures really drove
    // the chain.
    EXPECT_GT(streams, 10);
    EXPECT_TRUE(predictor);
}

// ---------------------------------------------------------------------------
// Storing data

std::string Text(const TPDFObject* Obj) {
    std::string out;
    // WriteToString appends the object's PDF text to out. Callers use it to embed a stream in a
    // file and to compare a stream before and after a failed change.
    Obj->WriteToString(out);
    return out;
}

// Writes the stream as object 3 of a small PDF and answers what qpdf decodes
// from it (after checking the file).
std::string QpdfDecoded(const TPDFStream* Stream) {
    // The stream's PDF text is written as it is, and the {xref}, {size} and {startxref}
    // placeholders are left to FixupPdf. The page tree is empty. qpdf must accept the file before
    // its filtered data for object 3 is returned.
    klemmo::test::TempDir dir;
    const std::string pdf = dir.file("stream.pdf");
    klemmo::test::WriteFile(pdf, klemmo::test::FixupPdf(
                                     "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                     "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                     "3 0 obj\n" + Text(Stream) + "\nendobj\n"
                                     "{xref}trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n"));
    auto check = klemmo::test::QpdfCheck(pdf);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    auto shown = Run({"qpdf", "--show-object=3", "--filtered-stream-data", pdf});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    return shown.out;
}

std::string FilterOf(const TPDFStream* Stream) {
    // Answers "(none)" both when no /Filter is set and when the value is not a single name, such
    // as an array.
    auto* name = dynamic_cast<TPDFName*>(Stream->GetDictionary()->GetValue("Filter"));
    return name ? name->GetValue() : std::string("(none)");
}

TEST(StreamData, SetDataCompressesOrStoresAsItIs) {
    const std::string content = "BT /F1 12 Tf (Hello) Tj ET\n" + std::string(5000, 'x');
    TPDFStructure S;
    TPDFStream* stream = S.NewStream(content, true);
    EXPECT_TRUE(S.Contains(stream));
    // The stream's dictionary must belong to the structure as well.
    EXPECT_TRUE(S.Contains(stream->GetDictionary()));
    EXPECT_EQ(FilterOf(stream), "FlateDecode");
    // 5000 repeated x characters compress well, so the stored bytes must be fewer than the
    // content.
    EXPECT_LT(stream->GetRawData().size(), content.size());
    // -1 cannot be a byte count, so a missing /Length fails this check.
    EXPECT_EQ(stream->GetDictionary()->GetInteger("Length", -1), static_cast<int32_t>(stream->GetRawData().size()));
    EXPECT_EQ(stream->Decode(), content);
    EXPECT_EQ(QpdfDecoded(stream), content);

    // Stale parameters of earlier filters go with them.
    stream->GetDictionary()->SetValue("DecodeParms", S.ParseText("<< /Predictor 12 /Columns 3 >>"));
    stream->SetData("plain", false);
    EXPECT_EQ(FilterOf(stream), "(none)");
    EXPECT_EQ(stream->GetDictionary()->GetValue("DecodeParms"), nullptr);
    EXPECT_EQ(stream->GetRawData(), "plain");
    EXPECT_EQ(stream->GetDictionary()->GetInteger("Length", -1), 5);
    EXPECT_EQ(QpdfDecoded(stream), "plain");

    // The same for the /DP abbreviation, this time when compressed data is stored.
    stream->GetDictionary()->SetValue("DP", S.ParseText("<< /Predictor 2 /Colors 3 >>"));
    stream->SetData(content, true);
    EXPECT_EQ(stream->GetDictionary()->GetValue("DP"), nullptr);
    EXPECT_EQ(QpdfDecoded(stream), content);
}

// Compressing nothing still writes a zlib stream under FlateDecode. Storing nothing without
// compression leaves no filter and a Length of 0.
TEST(StreamData, EmptyDataIsAValidStream) {
    TPDFStructure S;
    TPDFStream* packed = S.NewStream(std::string(), true);
    EXPECT_EQ(FilterOf(packed), "FlateDecode");
    EXPECT_FALSE(packed->GetRawData().empty());  // an empty zlib stream, not no bytes
    EXPECT_EQ(packed->Decode(), "");
    EXPECT_EQ(QpdfDecoded(packed), "");

    TPDFStream* plain = S.NewStream(std::string(), false);
    EXPECT_EQ(FilterOf(plain), "(none)");
    EXPECT_EQ(plain->GetDictionary()->GetInteger("Length", -1), 0);
    EXPECT_EQ(QpdfDecoded(plain), "");
}

// Both the change to an existing stream and the creation of a new one must throw. Afterwards the
// stream's PDF text and the structure's object count must be as before. The switch is turned off
// before the checks so that later compression works again.
TEST(StreamData, AFailedCompressionChangesNothingAndReachesTheCaller) {
    TPDFStructure S;
    TPDFStream* stream = S.NewStream("old data", false);
    const std::string before = Text(stream);
    const int32_t objects = S.ObjectCount();
    SetFlateAllocationFailure(true);
    EXPECT_THROW(stream->SetData("new data", true), EPDFFlateError);
    EXPECT_THROW(S.NewStream("more data", true), EPDFFlateError);
    SetFlateAllocationFailure(false);
    EXPECT_EQ(Text(stream), before);
    EXPECT_EQ(FilterOf(stream), "(none)");
    EXPECT_EQ(S.ObjectCount(), objects);  // the failed new stream did not stay behind
}

TEST(StreamData, LoadFromFileStreamStoresTheWholeFile) {
    klemmo::test::TempDir dir;
    std::string big;
    for (uint32_t i = 0; i < 300000; ++i)
        big += static_cast<char>((i * 7919u) % 251u);
    struct Case {
        const char* name;
        std::string bytes;
        bool compress;
    } cases[] = {
        {"big.bin", big, true},
        {"big-plain.bin", big, false},
        {"one.bin", "x", true},
        {"empty.bin", "", true},
        {"empty-plain.bin", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        klemmo::test::WriteFile(path, c.bytes);
        TPDFStructure S;
        // The stream starts plain and is then given a /Filter by hand, so loading must replace or
        // remove it.
        TPDFStream* stream = S.NewStream(std::string(), false);
        // An earlier filter must not stay on empty data: empty bytes are no zlib stream.
        stream->GetDictionary()->SetValue("Filter", S.NewName("FlateDecode"));
        TVelqoPDFWideFileStream file(rtl::Utf8ToWide(path), VelqoPDFFileOpenRead);
        // The position is 7 for the big files, 7 % 2 = 1 (the end) for the one-byte file, and 0
        // for the empty ones. Every case must still store the whole file.
        file.Seek(7 % (c.bytes.size() + 1), rtl::soBeginning);  // read from the start whatever the position
        stream->LoadFromFileStream(&file, c.compress);
        // Compressed loading of an empty file stores no filter, unlike NewStream with empty data
        // and compression, which keeps FlateDecode.
        const bool packed = c.compress && !c.bytes.empty();
        EXPECT_EQ(FilterOf(stream), packed ? "FlateDecode" : "(none)");
        if (!packed) {
            EXPECT_EQ(stream->GetRawData(), c.bytes);
        }
        // Length must match the stored bytes whether or not they were compressed.
        EXPECT_EQ(stream->GetDictionary()->GetInteger("Length", -1), static_cast<int32_t>(stream->GetRawData().size()));
        EXPECT_EQ(stream->Decode(), c.bytes);
        EXPECT_EQ(QpdfDecoded(stream), c.bytes);
    }
}

}  // namespace
