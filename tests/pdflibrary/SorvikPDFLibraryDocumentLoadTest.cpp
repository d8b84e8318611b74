// Loading indirect objects on first use: the header search around an offset,
// the stream data finders, object-stream members and the bounds that keep
// damaged or hostile input harmless.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <tuple>

#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"

using namespace pdflib;

namespace {

// A document over PDF text: every "N G obj" at a line start becomes a table
// entry that runs to the next one (as the opener builds its table).
void LoadText(TPDFDocument& Doc, const std::string& Text)
{
    Doc.SetFileText(Text);
    std::regex header(R"((^|[\r\n])(\d+) (\d+) obj)");
    std::vector<std::tuple<int64_t, int32_t, int32_t>> found;
    for (auto it = std::sregex_iterator(Text.begin(), Text.end(), header); it != std::sregex_iterator(); ++it)
        found.emplace_back(it->position(0) + (*it)[1].length(), std::stoi((*it)[2]), std::stoi((*it)[3]));
    for (size_t i = 0; i < found.size(); ++i) {
        const int64_t end = i + 1 < found.size() ? std::get<0>(found[i + 1]) : static_cast<int64_t>(Text.size());
        Doc.AppendTableEntry(std::get<1>(found[i]), std::get<2>(found[i]), std::get<0>(found[i]),
                             end - std::get<0>(found[i]), false, 0, 0);
    }
    Doc.SortObjectIndex();
}

TPDFStream* StreamOf(TPDFDocument& Doc, int32_t Number)
{
    TPDFIndObj* entry = Doc.FindIndirectObject(Number);
    return entry != nullptr ? dynamic_cast<TPDFStream*>(entry->LoadValue()) : nullptr;
}

std::string TextOf(const TPDFObject* Obj)
{
    std::string text;
    if (Obj != nullptr)
        Obj->WriteToString(text);
    return text;
}

}  // namespace

TEST(PDFDocumentLoad, HeaderIsFoundNearAWrongOffset)
{
    const std::string text = "%PDF-1.4\n%comment line\n12 0 obj\n<< /Key (value) >>\nendobj\n";
    const auto start = static_cast<int64_t>(text.find("12 0 obj"));
    struct TCase {
        int64_t Shift;
        bool Found;
    };
    for (const TCase c : {TCase{0, true}, TCase{-3, true}, TCase{-6, true}, TCase{2, true}, TCase{5, true},
                          TCase{20, false}}) {
        TPDFDocument doc;
        doc.SetFileText(text);
        TPDFIndObj* entry =
            doc.AppendTableEntry(12, 0, start + c.Shift, static_cast<int64_t>(text.size()) - start, false, 0, 0);
        doc.SortObjectIndex();
        TPDFObject* value = entry->LoadValue();
        ASSERT_NE(value, nullptr) << c.Shift;
        EXPECT_EQ(entry->IsMissing(), !c.Found) << c.Shift;
        if (c.Found) {
            auto* dict = dynamic_cast<TPDFDictionary*>(value);
            ASSERT_NE(dict, nullptr) << c.Shift;
            EXPECT_EQ(TextOf(dict->GetValue("Key")), "(value)");
        } else {
            EXPECT_NE(dynamic_cast<TPDFNull*>(value), nullptr);
        }
        EXPECT_TRUE(value->IsIndirect());
        EXPECT_EQ(value->GetObjectNumber(), 12);
    }

    // A wrong generation, an offset past the end or no offset at all: a null value.
    for (const auto& [generation, offset] : {std::pair{1, start}, std::pair{0, int64_t(1) << 40}, std::pair{0, int64_t(0)}}) {
        TPDFDocument doc;
        doc.SetFileText(text);
        TPDFIndObj* entry = doc.AppendTableEntry(12, generation, offset, 0, false, 0, 0);
        EXPECT_NE(dynamic_cast<TPDFNull*>(entry->LoadValue()), nullptr);
        EXPECT_TRUE(entry->IsMissing());
    }
}

// White space and comments may stand between the tokens of a header, with
// any line end after a comment: the object is found at its offset, near a
// slightly wrong one, and as the next object that ends a stream whose
// "endstream" is misspelt.
TEST(PDFDocumentLoad, CommentsBetweenHeaderTokens)
{
    const char* const forms[] = {
        " 0 %c\nobj\n",  " 0 %c\robj\n", " 0 %c\r\nobj\n",     " 0%c\nobj\n",
        " 0 %a\n%b\nobj\n", " %a\n0 %b\r\nobj\n", " 0 %v2 1\nobj\n", " 0 %a\r\n  %b\n\tobj ",
    };
    for (const char* form : forms) {
        const std::string text = std::string("%PDF-1.4\n%comment line\n12") + form + "<< /Key (value) >>\nendobj\n";
        const auto start = static_cast<int64_t>(text.find("12"));
        for (const int64_t shift : {0, -3, 2}) {
            TPDFDocument doc;
            doc.SetFileText(text);
            TPDFIndObj* entry =
                doc.AppendTableEntry(12, 0, start + shift, static_cast<int64_t>(text.size()) - start, false, 0, 0);
            doc.SortObjectIndex();
            auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
            ASSERT_NE(dict, nullptr) << form << shift;
            EXPECT_FALSE(entry->IsMissing()) << form << shift;
            EXPECT_EQ(TextOf(dict->GetValue("Key")), "(value)") << form << shift;
        }

        // The strict finder takes a /Length whose data the next object's
        // header follows (after a misspelt "endstream", or two misspelt words).
        for (const char* words : {"endstrem", "endstrem endobk"}) {
            TPDFDocument doc;
            doc.SetParseMode(2);
            doc.SetFileText(std::string("%PDF-1.4\n1 0 obj\n<< /Length 5 >>\nstream\nabcde\n") + words + "\n2" +
                            form + "(next)\nendobj\n");
            TPDFIndObj* entry = doc.AppendTableEntry(1, 0, 9, 60, false, 0, 0);
            doc.SortObjectIndex();
            auto* stream = dynamic_cast<TPDFStream*>(entry->LoadValue());
            ASSERT_NE(stream, nullptr) << form << words;
            EXPECT_EQ(stream->GetRawData(), "abcde") << form << words;
        }
    }

    // Read at its entry's offset, a header's comment counts whatever its
    // length; one that swallows "obj", or that no line end ends, leaves no
    // header.
    const std::pair<std::string, bool> cases[] = {
        {"12 0 %" + std::string(5000, 'x') + "\nobj\n<< >>", true},
        {"12 %" + std::string(5000, 'x') + "\r0 %" + std::string(5000, 'y') + "\r\nobj\n<< >>", true},
        {"12 0 %c obj\n<< >>", false},
        {"12 0 %" + std::string(5000, 'x'), false},
    };
    for (const auto& [text, read] : cases) {
        TPDFDocument doc;
        doc.SetFileText(text);
        TPDFIndObj* entry = doc.AppendTableEntry(12, 0, 1, static_cast<int64_t>(text.size()), false, 0, 0);
        doc.SortObjectIndex();
        EXPECT_EQ(dynamic_cast<TPDFDictionary*>(entry->LoadValue()) != nullptr, read) << text.substr(0, 20);
        EXPECT_EQ(entry->IsMissing(), !read) << text.substr(0, 20);
    }
}

TEST(PDFDocumentLoad, StreamExtents)
{
    struct TCase {
        const char* Name;
        std::string Object;     // the text of object 1 after its header
        bool IsStream;
        std::string Data;
    };
    const std::string binary("AB\0 \0", 5);
    const TCase cases[] = {
        {"exact length", "<< /Length 5 >>\nstream\nabcde\nendstream\n", true, "abcde"},
        {"CR LF around the data", "<< /Length 5 >>\nstream\r\nabcde\r\nendstream\n", true, "abcde"},
        {"blanks before endstream", "<< /Length 5 >>\nstream\nabcde\n   endstream\n", true, "abcde"},
        {"length 10 too short", "<< /Length 5 >>\nstream\nabcdefghijklmno\nendstream\n", true, "abcdefghijklmno"},
        {"length too long", "<< /Length 500 >>\nstream\nabc\nendstream\nendobj\n", true, "abc"},
        {"data holding endstream and endobj",
         "<< /Length 26 >>\nstream\nx endstream\nendobj\n1 0 obj\n\nendstream\n", true, "x endstream\nendobj\n1 0 obj"},
        {"binary tail without a line end kept", "<< /Length 99 >>\nstream\n" + binary + "endstream\nendobj\n", true,
         binary},
        {"blanks after the line end are not data", "<< /Length 1 >>\nstream\n" + binary + "\n \t endstream\n", true,
         binary},
        // Data on the "stream" line are taken where the /Length ends before "endstream".
        {"no line end after stream", "<< /Length 5 >>\nstream  abcde\nendstream\n", true, "abcde"},
        {"no line end and a wrong length", "<< /Length 3 >>\nstream  abcde\nendstream\n", false, ""},
        {"no line end and a length into endstream", "<< /Length 9 >>\nstream  abcde\nendstream\n", true, "abcde"},
        // Damaged files lose /Length: the data still runs up to "endstream".
        {"length not a number", "<< /Length /Five >>\nstream\nabcde\nendstream\n", true, "abcde"},
        {"no length at all", "<< /Filter /X >>\nstream\n" + binary + "\nendstream\n", true, binary},
        // "endobj" and a header inside the data, while the table says the
        // object runs on: the data end at the last "endstream" of its extent.
        {"endobj before endstream", "<< /Length 99 >>\nstream\nabc\nendobj\n2 0 obj\n(x)\nendstream\n", true,
         "abc\nendobj\n2 0 obj\n(x)"},
        {"no stream at all", "<< /Length 5 >>\nendobj\n", false, ""},
        // A /Length that ends before the data's last operator or inside a
        // misspelt keyword, no "endstream" anywhere: "Q" is the data's, the
        // cut "en" no keyword; the data run up to the misspelt or missing
        // keyword.
        {"short before Q and a misspelt endstream", "<< /Length 6 >>\nstream\nq 1 w Q\nendstrem\n", true, "q 1 w Q"},
        {"short before Q and ENDSTREAM", "<< /Length 5 >>\nstream\nq 1 w Q\nENDSTREAM\n", true, "q 1 w Q"},
        {"short before Q, no endstream", "<< /Length 6 >>\nstream\nq 1 w Q\n", true, "q 1 w Q"},
        {"too large into a misspelt endstream", "<< /Length 10 >>\nstream\nq 1 w Q\ne1dstream\n", true, "q 1 w Q"},
        {"too large into endstream9", "<< /Length 13 >>\nstream\nq 1 w Q\nendstream9\n", true, "q 1 w Q"},
        {"too large by a misspelt endstream", "<< /Length 17 >>\nstream\nq 1 w Q\nENDSTREAM\n", true, "q 1 w Q"},
        {"right before a split endstream", "<< /Length 7 >>\nstream\nq 1 w Q\nendstre m\n", true, "q 1 w Q"},
        // Binary data straight against a misspelt keyword: a right /Length
        // keeps them whole.
        {"right against a misspelt endstream", std::string("<< /Length 4 >>\nstream\nab\x93\x01") + "endstre1m\nendobj\n",
         true, std::string("ab\x93\x01")},
    };
    for (const TCase& c : cases) {
        TPDFDocument doc;
        const std::string text = "%PDF-1.4\n1 0 obj\n" + c.Object + "endobj\n";
        doc.SetFileText(text);
        TPDFIndObj* entry = doc.AppendTableEntry(1, 0, 9, static_cast<int64_t>(text.size()) - 9, false, 0, 0);
        doc.SortObjectIndex();
        TPDFObject* value = entry->LoadValue();
        auto* stream = dynamic_cast<TPDFStream*>(value);
        EXPECT_EQ(stream != nullptr, c.IsStream) << c.Name;
        if (stream != nullptr) {
            EXPECT_EQ(stream->GetRawData(), c.Data) << c.Name;
            EXPECT_EQ(stream->GetDictionary()->GetInteger("Length", -1), static_cast<int32_t>(c.Data.size())) << c.Name;
            EXPECT_FALSE(stream->IsChanged() && c.Data.size() == 5 && std::string(c.Name) == "exact length");
        } else {
            EXPECT_NE(dynamic_cast<TPDFDictionary*>(value), nullptr) << c.Name;
        }
    }
}

// A /Length too large by a few bytes ends inside the keywords that close the
// stream: the data still end where "endstream" starts (only a length one
// line end too large keeps that line end), in every parse mode, whatever
// the data and whatever follows the stream. A length past the closing
// keywords is left to the search for "endstream".
// Where a last 0x0A or 0x0D before "endstream" may be data or the line end,
// the stream's structure decides: a complete zlib stream (its checksum
// checked), AES's whole blocks; a check that takes every length keeps every
// byte (RC4 data, as qpdf reads them); none leaves the line end out.
TEST(PDFDocumentLoad, StreamStructureDecidesALastLineEndByte)
{
    // A zlib stream whose last byte (of the Adler-32 sum) is 0x0A: the last
    // byte of the content runs through every value.
    std::string packed;
    for (int i = 0; i < 256 && (packed.empty() || packed.back() != '\n'); ++i)
        packed = FlateEncode("content " + std::string(1, static_cast<char>(i)));
    ASSERT_EQ(packed.back(), '\n');
    EXPECT_TRUE(ZlibStreamWhole(packed));
    EXPECT_FALSE(ZlibStreamWhole(packed.substr(0, packed.size() - 1)));   // the checksum cut
    EXPECT_FALSE(ZlibStreamWhole(packed + "\n"));                          // a byte left over
    const TStreamDataCheck flate = [](std::string_view Data) { return ZlibStreamWhole(Data); };
    const TStreamDataCheck blocks = [](std::string_view Data) { return Data.size() >= 32 && Data.size() % 16 == 0; };
    const TStreamDataCheck every = [](std::string_view) { return true; };
    const std::string aes = std::string(31, 'a') + "\r";
    struct TCase {
        const char* name;
        std::string data;   // what stands between "stream\n" and "endstream"
        TStreamDataCheck check;
        size_t end;         // of the data
    };
    const TCase cases[] = {
        {"Flate ending in 0x0A, endstream straight after", packed, flate, packed.size()},
        {"Flate, then a line end", packed + "\n", flate, packed.size()},
        {"Flate, then CR LF", packed + "\r\n", flate, packed.size()},
        {"AES ending in 0x0D, endstream straight after", aes, blocks, 32},
        {"AES, then CR LF", aes + "\r\n", blocks, 32},
        {"RC4: every byte", "abc\n", every, 4},
        {"in the clear: the line end left out", "abc\n", {}, 3},
        {"RC4: blanks after the line end kept too", "abc\n  ", every, 6},
    };
    for (const TCase& c : cases) {
        const std::string text = "stream\n" + c.data + "endstream";
        EXPECT_EQ(StreamDataEndAtKeyword(text, 7, text.size() - 9, c.check) - 7, c.end) << c.name;
    }
    // A stated length that white space and "endstream" follow is taken,
    // unless the structure shows it short by that white space's first bytes:
    // AES data may end in 0x0D, 0x0A, a blank or NUL, or in two such bytes.
    for (const std::string& last : {std::string("\r"), std::string("\n"), std::string(" "), std::string(1, '\0'),
                                   std::string("\t\f")}) {
        const std::string data = std::string(32 - last.size(), 'a') + last;
        const std::string text = "stream\n" + data + "endstream";
        const size_t stated = 7 + 32 - last.size();
        EXPECT_EQ(StatedStreamDataEnd(text, 7, stated, blocks) - 7, 32u) << int(last[0]);
        EXPECT_EQ(StatedStreamDataEnd(text, 7, stated, {}) - 7, 32 - last.size()) << int(last[0]);
        // More white space after the data: the shortest whole end.
        const std::string spaced = "stream\n" + data + "\n  endstream";
        EXPECT_EQ(StatedStreamDataEnd(spaced, 7, stated, blocks) - 7, 32u) << int(last[0]);
    }
    const std::string right = "stream\n" + std::string(32, 'a') + "\nendstream";
    EXPECT_EQ(StatedStreamDataEnd(right, 7, 7 + 32, blocks) - 7, 32u);
}

TEST(PDFDocumentLoad, StatedLengthsThatRunIntoEndstream)
{
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::pair<const char*, std::string> datas[] = {
        {"text", "BT /F1 12 Tf (Page speaks) Tj ET"},
        {"Flate data", FlateEncode(std::string("BT /F1 12 Tf (Page speaks) Tj ET\n") + std::string(40, 'x'))},
        // (The test's table takes a header at a line start for an object of the file.)
        {"an embedded PDF", "%PDF-1.4\n 7 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n%%EOF"},
    };
    struct TTail {
        const char* Name;
        std::string Text;    // after "endstream" and a line end; EOL stands for the line end
        const char* Closes;  // the last word of the closing sequence ("" for the end of the text)
    };
    const TTail tails[] = {
        {"the next object", "endobjEOL12 0 objEOL" + font + "EOLendobjEOL", "12 0 obj"},
        {"the next object without endobj", "12 0 objEOL" + font + "EOLendobjEOL", "12 0 obj"},
        // Past its header no misspelt keyword can be taken for the end: "(next)" is no word.
        {"a short next object", "endobjEOL12 0 objEOL(next)EOLendobjEOL", "12 0 obj"},
        {"a short next object with a number", "endobjEOL12 0 objEOL42EOLendobjEOL", "12 0 obj"},
        {"the table", "endobjEOLxrefEOL0 1EOL0000000000 65535 f EOLtrailerEOL<< /Size 1 >>EOL", "xref"},
        {"the end of the text", "", ""},
    };
    for (const std::string eol : {"\n", "\r\n"}) {
        for (const auto& [dataName, data] : datas) {
            for (const TTail& tail : tails) {
                std::string after = tail.Text;
                for (size_t at = after.find("EOL"); at != std::string::npos; at = after.find("EOL", at))
                    after.replace(at, 3, eol);
                const std::string head = "%PDF-1.4" + eol + "1 0 obj" + eol + "<< /Length ";
                const std::string rest = " >>" + eol + "stream" + eol + data + eol + "endstream" + eol + after;
                // Where the data end and the closing sequence ends.
                const size_t dataEnd = rest.find("stream" + eol) + 6 + eol.size() + data.size();
                const size_t closes = *tail.Closes ? rest.find(tail.Closes, dataEnd) + std::strlen(tail.Closes)
                                                   : rest.size();
                // Past the sequence only the search for "endstream" is left, which
                // stops at the first one: the embedded PDF's own. So it is
                // in mode 0 past the object's own text, which ends where the
                // next object starts.
                const bool embedded = dataName == std::string("an embedded PDF");
                const size_t largest = closes - dataEnd + (!embedded && *tail.Closes ? 15 : 0);
                const size_t ownText = std::min(rest.find("12 0 obj", dataEnd), rest.size()) - dataEnd;
                for (size_t over = 0; over <= largest; ++over) {
                    const std::string text = head + std::to_string(data.size() + over) + rest;
                    std::string expected = data;
                    if (over <= eol.size())
                        expected += eol.substr(0, over);
                    for (const int32_t mode : {0, 1, 2}) {
                        if (mode == 0 && embedded && over > ownText)
                            continue;
                        SCOPED_TRACE(std::string(dataName) + ", " + tail.Name + (eol.size() == 2 ? ", CR LF" : ", LF") +
                                     ", " + std::to_string(over) + " too large, mode " + std::to_string(mode));
                        TPDFDocument doc;
                        doc.SetParseMode(mode);
                        LoadText(doc, text);
                        TPDFStream* stream = StreamOf(doc, 1);
                        ASSERT_NE(stream, nullptr);
                        EXPECT_EQ(stream->GetRawData(), expected);
                        EXPECT_EQ(stream->GetDictionary()->GetInteger("Length", -1),
                                  static_cast<int32_t>(expected.size()));
                    }
                }
            }
        }
    }

    // A right /Length keeps data that hold the closing keywords, and one
    // short by the line end keeps every byte.
    const std::string ends = "abc\nendstream\nendobj\n2 0 obj";
    for (const auto& [length, expected] : {std::pair<size_t, std::string>{ends.size(), ends},
                                          std::pair<size_t, std::string>{4, "abcd"}}) {
        const std::string data = expected == ends ? ends : "abcd";
        TPDFDocument doc;
        LoadText(doc, "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(length - (expected == ends ? 0 : 1)) +
                          " >>\nstream\n" + data + "\nendstream\nendobj\n3 0 obj\n(next)\nendobj\n");
        TPDFStream* stream = StreamOf(doc, 1);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetRawData(), expected);
    }

    // An object stream's container: its members are read from the data alone.
    const std::string pairs = "4 0 5 12 ";
    const std::string members = "<< /A 1 >>  [5 5 5]";
    const std::string packed = FlateEncode(pairs + members);
    for (const size_t over : {2, 9, 17, 19}) {
        TPDFDocument doc;
        TPDFIndObj* four = doc.AppendTableEntry(4, 0, 0, 0, true, 3, 0);
        TPDFIndObj* five = doc.AppendTableEntry(5, 0, 0, 0, true, 3, 1);
        LoadText(doc, "%PDF-1.5\n3 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(pairs.size()) +
                          " /Filter /FlateDecode /Length " + std::to_string(packed.size() + over) + " >>\nstream\n" +
                          packed + "\nendstream\nendobj\n6 0 obj\n" + font + "\nendobj\n");
        TPDFStream* container = StreamOf(doc, 3);
        ASSERT_NE(container, nullptr) << over;
        EXPECT_EQ(container->GetRawData(), packed) << over;
        EXPECT_EQ(TextOf(four->LoadValue()), TextOf(doc.GetStructure()->ParseText("<< /A 1 >>"))) << over;
        auto* array = dynamic_cast<TPDFArray*>(five->LoadValue());
        ASSERT_NE(array, nullptr) << over;
        EXPECT_EQ(array->Count(), 3) << over;
    }
}

TEST(PDFDocumentLoad, IndirectAndSelfReferringLengths)
{
    const std::string text =
        "%PDF-1.4\n"
        "1 0 obj\n<< /Length 2 0 R >>\nstream\nabcdefgh\nendstream\nendobj\n"
        "2 0 obj\n8\nendobj\n"
        "3 0 obj\n<< /Length 3 0 R >>\nstream\nxyz\nendstream\nendobj\n"
        "4 0 obj\n<< /Length 9 0 R >>\nstream\nmissing length\nendstream\nendobj\n";
    TPDFDocument doc;
    LoadText(doc, text);
    TPDFStream* first = StreamOf(doc, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetRawData(), "abcdefgh");
    // A length that refers to the object being loaded, or names no object, is
    // no number: the data runs up to "endstream" and is kept.
    TPDFStream* self = StreamOf(doc, 3);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->GetRawData(), "xyz");
    TPDFStream* missing = StreamOf(doc, 4);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetRawData(), "missing length");
}

TEST(PDFDocumentLoad, LongChainsOfLengthReferencesEndCleanly)
{
    // Object k's /Length names object k+1, itself a stream whose /Length
    // names k+2, and so on: each load needs the next one first.
    std::string text = "%PDF-1.4\n";
    const int32_t count = 400;
    for (int32_t k = 1; k <= count; ++k)
        text += std::to_string(k) + " 0 obj\n<< /Length " + std::to_string(k + 1) +
                " 0 R >>\nstream\ndata\nendstream\nendobj\n";
    text += std::to_string(count + 1) + " 0 obj\n4\nendobj\n";
    TPDFDocument doc;
    LoadText(doc, text);
    TPDFObject* value = doc.FindIndirectObject(1)->LoadValue();
    ASSERT_NE(value, nullptr);
    // Every object still loads on its own afterwards.
    for (int32_t k = 1; k <= count + 1; ++k)
        ASSERT_NE(doc.FindIndirectObject(k)->LoadValue(), nullptr) << k;
    TPDFStream* last = StreamOf(doc, count);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetRawData(), "data");
}

TEST(PDFDocumentLoad, ObjectStreamMembers)
{
    const std::string member4 = "<< /A 1 >> ";
    const std::string member5 = "(five)  ";
    const std::string member6 = "[6 6 6]";
    const std::string pairs = "4 0 5 " + std::to_string(member4.size()) + " 6 " +
                              std::to_string(member4.size() + member5.size()) + " ";
    const std::string data = FlateEncode(pairs + member4 + member5 + member6);
    const std::string text = "%PDF-1.5\n3 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(pairs.size()) +
                             " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                             "\nendstream\nendobj\n";
    TPDFDocument doc;
    TPDFIndObj* e4 = doc.AppendTableEntry(4, 0, 0, 0, true, 3, 0);
    TPDFIndObj* e5 = doc.AppendTableEntry(5, 0, 0, 0, true, 3, 1);
    TPDFIndObj* e6 = doc.AppendTableEntry(6, 0, 0, 0, true, 3, 2);
    // Damaged entries: an index past /N, a number that the pairs do not give,
    // a container that is not an object stream, no container at all.
    TPDFIndObj* pastN = doc.AppendTableEntry(7, 0, 0, 0, true, 3, 3);
    TPDFIndObj* wrongNumber = doc.AppendTableEntry(8, 0, 0, 0, true, 3, 1);
    TPDFIndObj* notObjStm = doc.AppendTableEntry(9, 0, 0, 0, true, 4, 0);
    TPDFIndObj* noContainer = doc.AppendTableEntry(10, 0, 0, 0, true, 77, 0);
    LoadText(doc, text);

    std::string memberText;
    doc.ReadObjectText(e5, memberText);
    EXPECT_EQ(memberText, "5 0 obj\r" + member5);
    EXPECT_EQ(doc.FileOffsetOf(e5), 0);

    EXPECT_EQ(TextOf(e4->LoadValue()), TextOf(doc.GetStructure()->ParseText(member4)));
    auto* five = dynamic_cast<TPDFString*>(e5->LoadValue());
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->GetValue(), "five");
    EXPECT_TRUE(e5->IsHeldDecrypted());
    // The last member runs to the end of the decoded data.
    auto* six = dynamic_cast<TPDFArray*>(e6->LoadValue());
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->Count(), 3);
    EXPECT_EQ(e6->GetValue()->GetObjectNumber(), 6);

    // The container is decoded once for all its members.
    TPDFStream* container = StreamOf(doc, 3);
    ASSERT_NE(container, nullptr);
    TPDFObjectStream* cache = container->GetLinkedCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Count, 3);
    doc.ReadObjectText(e4, memberText);
    EXPECT_EQ(container->GetLinkedCache(), cache);

    for (TPDFIndObj* bad : {pastN, wrongNumber, notObjStm, noContainer}) {
        doc.ReadObjectText(bad, memberText);
        EXPECT_EQ(memberText, std::to_string(bad->GetObjectNumber()) + " 0 obj\rnull\rendobj");
        EXPECT_NE(dynamic_cast<TPDFNull*>(bad->LoadValue()), nullptr);
    }
}

TEST(PDFDocumentLoad, ObjectStreamOffsetsAreBoundsChecked)
{
    struct TCase {
        const char* Name;
        std::string Pairs;
        int32_t First;   // -1: the pairs' length
        int32_t N;
    };
    const std::string body = "(one) (two)";
    const TCase cases[] = {
        {"offset past the data", "1 0 2 100000 ", -1, 2},
        {"negative offset", "1 0 2 -5 ", -1, 2},
        {"huge offset", "1 0 2 99999999999999999999 ", -1, 2},
        {"first past the data", "1 0 2 6 ", 100000, 2},
        {"fewer pairs than N", "1 0 ", -1, 2},
        {"huge N", "1 0 2 6 ", -1, 2147483647},
        {"offsets out of order", "1 6 2 0 ", -1, 2},
    };
    for (const TCase& c : cases) {
        const std::string data = c.Pairs + body;
        const int32_t first = c.First < 0 ? static_cast<int32_t>(c.Pairs.size()) : c.First;
        const std::string text = "%PDF-1.5\n3 0 obj\n<< /Type /ObjStm /N " + std::to_string(c.N) + " /First " +
                                 std::to_string(first) + " /Length " + std::to_string(data.size()) +
                                 " >>\nstream\n" + data + "\nendstream\nendobj\n";
        TPDFDocument doc;
        TPDFIndObj* one = doc.AppendTableEntry(1, 0, 0, 0, true, 3, 0);
        TPDFIndObj* two = doc.AppendTableEntry(2, 0, 0, 0, true, 3, 1);
        LoadText(doc, text);
        // Whatever the damage, loading answers a value and stays inside the data.
        ASSERT_NE(one->LoadValue(), nullptr) << c.Name;
        ASSERT_NE(two->LoadValue(), nullptr) << c.Name;
    }
    // A member whose offsets are right still loads when a later one is bad.
    {
        const std::string data = "1 0 2 100000 " + body;
        const std::string text = "%PDF-1.5\n3 0 obj\n<< /Type /ObjStm /N 2 /First 13 /Length " +
                                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        TPDFDocument doc;
        TPDFIndObj* one = doc.AppendTableEntry(1, 0, 0, 0, true, 3, 0);
        TPDFIndObj* two = doc.AppendTableEntry(2, 0, 0, 0, true, 3, 1);
        LoadText(doc, text);
        EXPECT_EQ(TextOf(one->LoadValue()), "(one)");
        EXPECT_NE(dynamic_cast<TPDFNull*>(two->LoadValue()), nullptr);
    }
}

TEST(PDFDocumentLoad, ParseModes)
{
    const std::string text =
        "%PDF-1.4\n1 0 obj\n<< /Length 500 >>\nstream\nabc\nendstream\nendobj\n";
    // Mode 3 reads no stream data; the lenient mode takes a /Length that runs
    // past the text up to the last "endstream"; mode 0 parses the object's own text.
    struct TCase {
        int32_t Mode;
        bool IsStream;
    };
    for (const TCase c : {TCase{3, false}, TCase{1, true}, TCase{2, true}, TCase{0, true}}) {
        TPDFDocument doc;
        doc.SetParseMode(c.Mode);
        LoadText(doc, text);
        auto* stream = dynamic_cast<TPDFStream*>(doc.FindIndirectObject(1)->LoadValue());
        EXPECT_EQ(stream != nullptr, c.IsStream) << c.Mode;
        if (stream != nullptr) {
            EXPECT_EQ(stream->GetRawData(), "abc") << c.Mode;
        }
    }
}

TEST(PDFDocumentLoad, OwnTextIsParsedInsteadOfTheFileText)
{
    TPDFDocument doc;
    doc.SetFileText("%PDF-1.4\n5 0 obj\n(from the file)\nendobj\n");
    TPDFIndObj* entry = doc.AppendTableEntry(5, 0, 9, 30, false, 0, 0);
    doc.SortObjectIndex();
    entry->SetOwnText("5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n");
    auto* stream = dynamic_cast<TPDFStream*>(entry->LoadValue());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetRawData(), "abc");
    EXPECT_EQ(entry->GetSourceText().substr(0, 7), "5 0 obj");
}

TEST(PDFDocumentLoad, PublicStreamFinders)
{
    TPDFDocument doc;
    TPDFIndObj entry(&doc);
    const std::string text = "<< /Length 5 >>\nstream\r\nabcde\r\nendstream";
    int64_t start = 0;
    int64_t length = 0;
    ASSERT_TRUE(entry.FindStreamDataStrict(text, start, length));
    EXPECT_EQ(start, static_cast<int64_t>(text.find("abcde")));
    EXPECT_EQ(length, 5);
    start = 0;
    ASSERT_TRUE(entry.FindStreamDataLenient(text, start, length));
    EXPECT_EQ(length, 5);
    start = 0;
    EXPECT_FALSE(entry.FindStreamDataNone(text, start, length));
    EXPECT_EQ(length, 0);
    // No "stream" in the text, or a start outside it.
    start = 0;
    EXPECT_FALSE(entry.FindStreamDataStrict("<< /Length 5 >>", start, length));
    start = 1000;
    EXPECT_FALSE(entry.FindStreamDataStrict(text, start, length));
}

TEST(PDFDocumentLoad, TokenReaders)
{
    struct TCase {
        const char* Text;
        const char* Number1;
        const char* Number2;
        const char* Keyword;
        const char* Rest;
    };
    const TCase cases[] = {
        {"12 0 obj\n<< >>", "12", "0", "obj", "<< >>"},
        {"  \n7 3 obj<</A 1>>", "7", "3", "obj", "<</A 1>>"},
        {"7 0 obj(text)", "7", "0", "obj", "(text)"},
        {"7 0 obj[1]", "7", "0", "obj", "[1]"},
        {"7 0 obj/Name", "7", "0", "obj", "/Name"},
        {"7 0 objx 1", "7", "0", "objx", "1"},
        {"xx7.5 0 obj 1", "7.5", "0", "obj", "1"},
        // Comments between the tokens count as white space; digits in them are no token.
        {"12 0 %c\nobj\n<< >>", "12", "0", "obj", "<< >>"},
        {"12 0%c\r\nobj 1", "12", "0", "obj", "1"},
        {"12 %v3\n0 %a\r%b\robj 1", "12", "0", "obj", "1"},
        {"12 0 %c", "12", "0", "", ""},
        {"", "", "", "", ""},
    };
    for (const TCase& c : cases) {
        std::string_view text(c.Text);
        EXPECT_EQ(TPDFIndObj::TakeNumberToken(text), c.Number1) << c.Text;
        EXPECT_EQ(TPDFIndObj::TakeNumberToken(text), c.Number2) << c.Text;
        EXPECT_EQ(TPDFIndObj::TakeKeywordToken(text), c.Keyword) << c.Text;
        EXPECT_EQ(text, c.Rest) << c.Text;
    }

    // The readers at a 1-based position of the file text move past the token.
    TPDFDocument doc;
    doc.SetFileText("abc 12 0 obj  <<");
    TPDFIndObj entry(&doc);
    int64_t position = 1;
    EXPECT_EQ(entry.ReadNumberAt(position), "12");
    EXPECT_EQ(position, 7);
    EXPECT_EQ(entry.ReadNumberAt(position), "0");
    EXPECT_EQ(entry.ReadKeywordAt(position), "obj");
    EXPECT_EQ(position, 15);
    EXPECT_EQ(entry.ReadNumberAt(position), "");
    position = 1000;
    EXPECT_EQ(entry.ReadKeywordAt(position), "");
}
