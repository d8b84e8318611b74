// XMP packets, read back with Python's XML parser (not ours) and compared by
// structure: elements by namespace URI, values, instructions and padding.
#include "pdflibrary/SorvikPDFLibraryXMP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/kernel/Com.h"
#include "support/TestSupport.h"

namespace {

using namespace pdflib;

// Prints a packet as one line per node: processing instructions with their
// data, elements by the conventional prefix of their namespace URI (so the
// packet's own prefixes do not matter), attributes of descriptions other than
// namespace declarations, and each property with its container and values.
const char* kOutlinePy = R"(
import sys, json, xml.dom.minidom as M
NS = {'adobe:ns:meta/': 'x', 'http://www.w3.org/1999/02/22-rdf-syntax-ns#': 'rdf',
      'http://purl.org/dc/elements/1.1/': 'dc', 'http://ns.adobe.com/xap/1.0/': 'xmp',
      'http://ns.adobe.com/pdf/1.3/': 'pdf', 'http://www.w3.org/XML/1998/namespace': 'xml'}
def q(n): return NS.get(n.namespaceURI, n.namespaceURI) + ':' + n.localName
def kids(e): return [c for c in e.childNodes if c.nodeType == c.ELEMENT_NODE]
def text(e): return ''.join(c.data for c in e.childNodes if c.nodeType == c.TEXT_NODE)
def js(s): return json.dumps(s)
out = []
def prop(p, ind):
    c = kids(p)
    if not c:
        out.append(ind + q(p) + ' ' + js(text(p))); return
    items = []
    for li in kids(c[0]):
        lang = li.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang')
        items.append((lang + ' ' if lang else '') + js(text(li)))
    out.append(ind + q(p) + ' ' + q(c[0]) + ' [' + ', '.join(items) + ']')
def elem(e, ind):
    line = ind + q(e)
    if q(e) == 'rdf:Description':
        attrs = sorted((a.name if a.name.startswith('xmlns') or not a.namespaceURI else q(a), a.value)
                       for a in e.attributes.values())
        line += ''.join(' ' + n + ('=' + NS.get(v, v) if n.startswith('xmlns') else '=' + js(v)) for n, v in attrs)
        out.append(line)
        for p in kids(e): prop(p, ind + '  ')
        return
    out.append(line)
    for c in kids(e): elem(c, ind + '  ')
data = sys.stdin.buffer.read(); pos = 0
while pos + 4 <= len(data):
    n = int.from_bytes(data[pos:pos + 4], 'big'); packet = data[pos + 4:pos + 4 + n]; pos += 4 + n
    doc = M.parseString(packet)
    for c in doc.childNodes:
        if c.nodeType == c.PROCESSING_INSTRUCTION_NODE: out.append('PI ' + c.target + ' ' + js(c.data))
        elif c.nodeType == c.ELEMENT_NODE: elem(c, '')
    out.append('\x1e')
print('\n'.join(out), end='')
)";

// The outlines of several packets from one run of Python.
std::vector<std::string> Outlines(const std::vector<std::string>& Packets) {
    // Each packet is framed with a 4-byte big-endian length for the Python reader; a 300-byte
    // packet is preceded by 00 00 01 2C.
    std::string input;
    for (const std::string& packet : Packets) {
        for (int shift = 24; shift >= 0; shift -= 8)
            input.push_back(static_cast<char>((packet.size() >> shift) & 0xFF));
        input += packet;
    }
    // All packets go through one Python process, and a non-zero exit carries its error output into
    // the failure message.
    klemmo::test::RunResult r = klemmo::test::Run({"python3", "-c", kOutlinePy}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> result;
    size_t start = 0;
    // The script ends each outline with a \x1e line; the text before it, including the last line's
    // feed, is one outline.
    for (size_t end = r.out.find('\x1e', start); end != std::string::npos; end = r.out.find('\x1e', start)) {
        result.push_back(r.out.substr(start, end - start));
        // A separator after the last packet has no line feed, so start can pass the end, and find
        // then returns npos, which ends the loop.
        start = end + 2;  // the separator and its line feed
    }
    // If Python stopped early, missing outlines become empty strings, so callers can index by
    // packet number without going out of range.
    result.resize(Packets.size());
    return result;
}

std::string Outline(const std::string& Packet) {
    return Outlines({Packet})[0];
}

// A failed save is recorded as a test failure, and whatever text was produced is still returned.
std::string Saved(TSorvikPDFLibraryXMP& Xmp) {
    std::string packet;
    EXPECT_TRUE(Xmp.SaveToText(packet));
    return packet;
}

// The outline of a fresh packet: every property is empty except dc:format, and each schema has its
// own description with only its namespace declared.
const std::string kNewPacket =
    "PI xpacket \"begin=\\\"\\ufeff\\\" id=\\\"W5M0MpCehiHzreSzNTczkc9d\\\"\"\n"
    "x:xmpmeta\n"
    "  rdf:RDF\n"
    "    rdf:Description xmlns:dc=dc\n"
    "      dc:format \"application/pdf\"\n"
    "      dc:creator rdf:Seq [\"\"]\n"
    "      dc:description rdf:Alt [x-default \"\"]\n"
    "      dc:title rdf:Alt [x-default \"\"]\n"
    "    rdf:Description xmlns:xmp=xmp\n"
    "      xmp:CreatorTool \"\"\n"
    "      xmp:CreateDate \"\"\n"
    "      xmp:ModifyDate \"\"\n"
    "    rdf:Description xmlns:pdf=pdf\n"
    "      pdf:Keywords \"\"\n"
    "      pdf:Producer \"\"\n"
    "PI xpacket \"end=\\\"w\\\"\"\n";

// 1023 spaces and a line feed, 1024 bytes in all.
const std::string kPadding = std::string(1023, ' ') + "\n";

TEST(XMPPacket, NewPacketHoldsEveryPropertyPaddingAndEndInstruction) {
    TSorvikPDFLibraryXMP xmp;
    // Disabled is decided at construction and is false while XML components are available.
    ASSERT_FALSE(xmp.GetDisabled());
    EXPECT_TRUE(xmp.IsNewPacket());
    const std::string packet = Saved(xmp);
    EXPECT_EQ(Outline(packet), kNewPacket);
    // No XML declaration: the packet starts with its begin instruction.
    EXPECT_EQ(packet.compare(0, 9, "<?xpacket"), 0) << packet.substr(0, 40);
    // The padding stands right before the end instruction, once.
    const size_t end = packet.rfind("<?xpacket end=");
    ASSERT_NE(end, std::string::npos);
    // Guards the subtraction below against wrapping when the end instruction stands near the
    // start.
    ASSERT_GT(end, kPadding.size());
    EXPECT_EQ(packet.substr(end - kPadding.size(), kPadding.size()), kPadding);
    // find returns the first occurrence, so matching the position before the end instruction shows
    // there is no earlier copy of the padding.
    EXPECT_EQ(packet.find(kPadding), end - kPadding.size());
    // Indented: one element per line.
    EXPECT_NE(packet.find("\n    <rdf:Description"), std::string::npos);
}

TEST(XMPPacket, SettersWriteTheirPropertiesAndRewriteOnlyOnChange) {
    TSorvikPDFLibraryXMP xmp;
    // The title mixes non-ASCII text, XML special characters and a character outside the BMP;
    // json.dumps in the outline escapes the last one as a surrogate pair.
    xmp.SetTitle(u"Caf\u00E9 <&> \U0001F600");
    xmp.SetCreator(u"Ann");
    // An unchanged value is not rewritten; a rewrite would move dc:title after dc:creator, as the
    // second half of the test shows.
    xmp.SetTitle(u"Caf\u00E9 <&> \U0001F600");  // same text: stays before dc:creator
    xmp.SetDescription(u"About");
    xmp.SetKeywords(u"a, b");
    xmp.SetCreatorTool(u"Writer");
    xmp.SetProducer(u"Lib");
    // The create date is given in PDF form and converted; the modify date is already an XMP date
    // and is stored as given.
    xmp.SetCreateDate(u"D:20240315093000+01'00'");
    xmp.SetModifyDate(u"2024-03-16");
    xmp.SetDcSubject(u"topic");
    EXPECT_EQ(Outline(Saved(xmp)),
              "PI xpacket \"begin=\\\"\\ufeff\\\" id=\\\"W5M0MpCehiHzreSzNTczkc9d\\\"\"\n"
              "x:xmpmeta\n"
              "  rdf:RDF\n"
              "    rdf:Description xmlns:dc=dc\n"
              "      dc:format \"application/pdf\"\n"
              "      dc:title rdf:Alt [x-default \"Caf\\u00e9 <&> \\ud83d\\ude00\"]\n"
              "      dc:creator rdf:Seq [\"Ann\"]\n"
              "      dc:description rdf:Alt [x-default \"About\"]\n"
              "      dc:subject rdf:Bag [\"topic\"]\n"
              "    rdf:Description xmlns:xmp=xmp\n"
              "      xmp:CreatorTool \"Writer\"\n"
              "      xmp:CreateDate \"2024-03-15T09:30:00+01:00\"\n"
              "      xmp:ModifyDate \"2024-03-16\"\n"
              "    rdf:Description xmlns:pdf=pdf\n"
              "      pdf:Keywords \"a, b\"\n"
              "      pdf:Producer \"Lib\"\n"
              "PI xpacket \"end=\\\"w\\\"\"\n");

    // A new title moves to the end; an empty keyword removes dc:subject.
    xmp.SetTitle(u"New");
    // An empty subject removes dc:subject rather than writing an empty bag.
    xmp.SetDcSubject(u"");
    const std::string outline = Outline(Saved(xmp));
    EXPECT_NE(outline.find("      dc:description rdf:Alt [x-default \"About\"]\n"
                           "      dc:title rdf:Alt [x-default \"New\"]\n"
                           "    rdf:Description xmlns:xmp=xmp\n"),
              std::string::npos)
        << outline;
    // The removal leaves no dc:subject anywhere in the outline.
    EXPECT_EQ(outline.find("dc:subject"), std::string::npos);
}

TEST(XMPPacket, PDFDatesBecomeXMPDates) {
    // The apostrophe offset +01'00' becomes +01:00, and Z00'00' collapses to Z. An hour without
    // minutes gains ":00", so D:2024031509 gives 09:00. Text that is not "D:" with at least four
    // digits, including a lowercase "d:", is returned unchanged.
    const struct {
        std::u16string pdf;
        std::u16string xmp;
    } cases[] = {
        {u"D:20240315093000+01'00'", u"2024-03-15T09:30:00+01:00"},
        {u"D:20240315093000-05'30'", u"2024-03-15T09:30:00-05:30"},
        {u"D:20240315093000Z", u"2024-03-15T09:30:00Z"},
        {u"D:20240315093000Z00'00'", u"2024-03-15T09:30:00Z"},
        {u"D:20240315093000+01'00", u"2024-03-15T09:30:00+01:00"},
        {u"D:20240315093000+01", u"2024-03-15T09:30:00+01:00"},
        // Fields left out at the end stay out; no dangling separator.
        {u"D:20240315093000", u"2024-03-15T09:30:00"},
        {u"D:202403150930", u"2024-03-15T09:30"},
        {u"D:2024031509", u"2024-03-15T09:00"},
        {u"D:20240315", u"2024-03-15"},
        {u"D:202403", u"2024-03"},
        {u"D:2024", u"2024"},
        // Not PDF dates: stored as they are.
        {u"2024-03-15", u"2024-03-15"},
        {u"D:24", u"D:24"},
        {u"D:", u"D:"},
        {u"", u""},
        {u"d:20240315", u"d:20240315"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pdf.begin(), c.pdf.end()));
        EXPECT_EQ(TSorvikPDFLibraryXMP::PDFDateToXMPDate(c.pdf), c.xmp);
    }
    // The setters compare the converted text: the same date in either form
    // writes once.
    TSorvikPDFLibraryXMP xmp;
    // The second call gives the same instant in XMP form; since the converted texts match,
    // CreateDate is not rewritten and stays before Producer.
    xmp.SetCreateDate(u"D:20240315093000Z");
    xmp.SetProducer(u"P");
    xmp.SetCreateDate(u"2024-03-15T09:30:00Z");
    const std::string outline = Outline(Saved(xmp));
    EXPECT_LT(outline.find("xmp:CreateDate"), outline.find("pdf:Producer"));
}

// A packet as another producer writes it: namespaces declared on rdf:RDF under
// other prefixes, simple properties in the compact (attribute) form, one
// property in two descriptions, and properties this library does not know.
const std::string kCompactPacket =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
    " xmlns:p='http://ns.adobe.com/pdf/1.3/' xmlns:b='http://ns.adobe.com/xap/1.0/'"
    " xmlns:e='http://purl.org/dc/elements/1.1/'>"
    "<rdf:Description rdf:about='' p:Producer='Old producer' p:Keywords='old' b:CreatorTool='Old tool'"
    " b:MetadataDate='2020-01-01'/>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old title</rdf:li></rdf:Alt></dc:title>"
    "<dc:creator><rdf:Seq><rdf:li>Old author</rdf:li></rdf:Seq></dc:creator>"
    "<dc:rights>Kept</dc:rights>"
    "</rdf:Description>"
    "<rdf:Description rdf:about=''><e:title><rdf:Alt><rdf:li xml:lang='x-default'>Second title</rdf:li>"
    "</rdf:Alt></e:title></rdf:Description>"
    "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'><pdf:Producer>Third producer"
    "</pdf:Producer></rdf:Description>"
    "</rdf:RDF></x:xmpmeta>\n"
    "<?xpacket end='w'?>";

// Lines of the outline that hold the property (as element or attribute).
int Occurrences(const std::string& Outline, const std::string& Property) {
    // Counts every occurrence of the text, stepping one character past each match; a property
    // named in a value would count too.
    int count = 0;
    for (size_t p = Outline.find(Property); p != std::string::npos; p = Outline.find(Property, p + 1))
        ++count;
    return count;
}

TEST(XMPPacket, RewrittenPropertiesAppearOnceInACompactFormPacket) {
    TSorvikPDFLibraryXMP xmp;
    // A packet that loads is no longer new.
    xmp.LoadFromText(kCompactPacket);
    EXPECT_FALSE(xmp.IsNewPacket());
    xmp.SetProducer(u"New producer");
    xmp.SetKeywords(u"new");
    xmp.SetCreatorTool(u"New tool");
    xmp.SetTitle(u"New title");
    const std::string packet = Saved(xmp);
    const std::string outline = Outline(packet);
    // Each rewritten property must leave one copy: the attribute forms, the second title under the
    // e prefix (shown as dc:title by namespace) and the third producer all go. dc:creator was not
    // rewritten and also appears once.
    for (const char* property : {"pdf:Producer", "pdf:Keywords", "xmp:CreatorTool", "dc:title", "dc:creator"})
        EXPECT_EQ(Occurrences(outline, property), 1) << property << "\n" << outline;
    EXPECT_NE(outline.find("pdf:Producer \"New producer\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("pdf:Keywords \"new\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("xmp:CreatorTool \"New tool\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("dc:title rdf:Alt [x-default \"New title\"]"), std::string::npos) << outline;
    // What was not rewritten stays as the source had it.
    EXPECT_NE(outline.find("xmp:MetadataDate=\"2020-01-01\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("dc:rights \"Kept\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("dc:creator rdf:Seq [\"Old author\"]"), std::string::npos) << outline;
    // Padding once, before the end instruction.
    EXPECT_EQ(packet.find(kPadding), packet.rfind("<?xpacket end=") - kPadding.size());
}

TEST(XMPPacket, LoadedAuthorAndKeywordAreKnown) {
    TSorvikPDFLibraryXMP xmp;
    xmp.LoadFromText(kCompactPacket);
    // The loaded author is the stored one, so setting it again rewrites nothing:
    // dc:creator stays before dc:rights.
    xmp.SetCreator(u"Old author");
    std::string outline = Outline(Saved(xmp));
    EXPECT_LT(outline.find("dc:creator"), outline.find("dc:rights")) << outline;
    // A different author is rewritten and moves after dc:rights.
    xmp.SetCreator(u"Someone else");
    outline = Outline(Saved(xmp));
    EXPECT_GT(outline.find("dc:creator rdf:Seq [\"Someone else\"]"), outline.find("dc:rights")) << outline;

    TSorvikPDFLibraryXMP bag;
    bag.LoadFromText(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:subject><rdf:Bag><rdf:li>kw</rdf:li></rdf:Bag></dc:subject><dc:format>x</dc:format>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>");
    // A loaded bag keyword equal to the new one is likewise not rewritten, so dc:subject stays
    // before dc:format.
    bag.SetDcSubject(u"kw");
    outline = Outline(Saved(bag));
    EXPECT_LT(outline.find("dc:subject"), outline.find("dc:format")) << outline;
}

// Saving, loading and saving again must give the same outline and byte count, so reloading does
// not add a second padding block.
TEST(XMPPacket, SavedPacketLoadsBackUnchanged) {
    TSorvikPDFLibraryXMP first;
    first.SetTitle(u"Round trip");
    first.SetCreateDate(u"D:20240101000000Z");
    const std::string packet = Saved(first);
    TSorvikPDFLibraryXMP second;
    second.LoadFromText(packet);
    const std::string again = Saved(second);
    EXPECT_EQ(Outline(again), Outline(packet));
    EXPECT_EQ(again.find(kPadding), again.rfind("<?xpacket end=") - kPadding.size());
    EXPECT_EQ(again.size(), packet.size());  // the padding does not grow
}

TEST(XMPPacket, PacketsWithoutInstructionsOrInUTF16KeepTheirContent) {
    const std::string bare =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:rights>Mine</dc:rights>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // FE FF followed by a zero byte before each ASCII byte is UTF-16BE. The copy starts at
    // x:xmpmeta to skip the begin line, whose mark is not ASCII.
    std::string utf16 = "\xFE\xFF";
    for (unsigned char c : kCompactPacket.substr(kCompactPacket.find("<x:xmpmeta"))) {
        utf16.push_back('\0');
        utf16.push_back(static_cast<char>(c));  // the packet is ASCII after its first line
    }
    const struct {
        const char* what;
        std::string packet;
        const char* kept;
    } cases[] = {
        {"no xpacket instructions", bare, "dc:rights \"Mine\""},
        {"UTF-16 with byte-order mark", utf16, "dc:rights \"Kept\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSorvikPDFLibraryXMP xmp;
        xmp.LoadFromText(c.packet);
        EXPECT_FALSE(xmp.IsNewPacket());
        std::string packet;
        ASSERT_TRUE(xmp.SaveToText(packet));
        EXPECT_NE(Outline(packet).find(c.kept), std::string::npos) << packet;
    }
}

// Each text, whether empty, blank, truncated, not XML, a lone byte-order mark or a document type
// with an external entity, must fail to load and leave the saved outline as it was before.
TEST(XMPPacket, AnEmptyOrBrokenPacketNeverReplacesTheMetadata) {
    TSorvikPDFLibraryXMP xmp;
    xmp.LoadFromText(kCompactPacket);
    std::vector<std::string> packets = {Saved(xmp)};
    const std::vector<std::string> texts = {
        std::string(), std::string("   "), std::string("<x:xmpmeta"), std::string("not xml at all"),
        std::string("\xFF\xFE", 2), std::string("<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>")};
    for (const std::string& text : texts) {
        xmp.LoadFromText(text);
        packets.push_back(Saved(xmp));
    }
    // A new object keeps its new packet the same way.
    TSorvikPDFLibraryXMP fresh;
    // A fresh object given a broken packet stays new and saves the default packet.
    fresh.LoadFromText("<unclosed>");
    EXPECT_TRUE(fresh.IsNewPacket());
    packets.push_back(Saved(fresh));
    // One Python run outlines all the saved packets; index 0 is the reference outline.
    const std::vector<std::string> outlines = Outlines(packets);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(outlines[i + 1], outlines[0]) << texts[i];
    EXPECT_EQ(outlines.back(), kNewPacket);
}

TEST(XMPPacket, WithoutXMLComponentsTheObjectIsDisabled) {
    // Components are missing only while the object is constructed, yet it stays disabled after
    // they return; setters and loading are then ignored.
    kernel::SetXmlComponentsAvailable(false);
    TSorvikPDFLibraryXMP xmp;
    kernel::SetXmlComponentsAvailable(true);
    EXPECT_TRUE(xmp.GetDisabled());
    xmp.SetTitle(u"ignored");
    xmp.LoadFromText(kCompactPacket);
    std::string packet = "old";
    // A disabled save returns false and clears the output text.
    EXPECT_FALSE(xmp.SaveToText(packet));
    EXPECT_EQ(packet, "");

    // Components that go away after creation: no packet text either, and the
    // caller is told so it can keep what it has.
    TSorvikPDFLibraryXMP enabled;
    // Components missing at save time make an enabled object fail the same way; once they are
    // back, saving works again.
    kernel::SetXmlComponentsAvailable(false);
    EXPECT_FALSE(enabled.SaveToText(packet));
    kernel::SetXmlComponentsAvailable(true);
    EXPECT_EQ(packet, "");
    EXPECT_TRUE(enabled.SaveToText(packet));
}

TEST(XMPPacket, ANewPacketIsSeededFromTheInformationDictionary) {
    TPDFStructure S;
    // The author is a UTF-16 hex string ending in an unpaired surrogate, which becomes a
    // replacement character. The subject's byte 0x80 is read as PDFDocEncoding, giving a bullet.
    // /Keywords is a reference, /ModDate a number, and /Trapped is not carried over.
    auto* info = dynamic_cast<TPDFDictionary*>(S.ParseText(
        "<< /Title (Report \\(draft\\)) /Author <FEFF004A00F6007200670020D800> /Subject (About \x80 it)"
        " /Keywords 7 0 R /Creator (Tool) /Producer (Maker) /CreationDate (D:20240315093000+01'00')"
        " /ModDate 42 /Trapped /False >>"));
    ASSERT_NE(info, nullptr);
    TPDFString* keywords = S.NewString("k1, k2", smLiteral);
    // Only object 7 resolves, to the keywords string; any other reference resolves to null.
    S.OnResolveReference = [&](TPDFIndRef*, int32_t Number, int32_t, TPDFObject*& Result) {
        Result = Number == 7 ? keywords : nullptr;
    };

    TSorvikPDFLibraryXMP xmp;
    // Empty text with an info dictionary seeds a new packet. Seeded properties are rewritten and
    // move to the end of their description, in the order title, creator, description. The
    // untouched empty ModifyDate therefore stays ahead of CreatorTool and CreateDate, and the
    // number given for /ModDate leaves it empty.
    xmp.LoadFromText(std::string(), info);
    EXPECT_EQ(Outline(Saved(xmp)),
              "PI xpacket \"begin=\\\"\\ufeff\\\" id=\\\"W5M0MpCehiHzreSzNTczkc9d\\\"\"\n"
              "x:xmpmeta\n"
              "  rdf:RDF\n"
              "    rdf:Description xmlns:dc=dc\n"
              "      dc:format \"application/pdf\"\n"
              "      dc:title rdf:Alt [x-default \"Report (draft)\"]\n"
              "      dc:creator rdf:Seq [\"J\\u00f6rg \\ufffd\"]\n"
              "      dc:description rdf:Alt [x-default \"About \\u2022 it\"]\n"
              "    rdf:Description xmlns:xmp=xmp\n"
              "      xmp:ModifyDate \"\"\n"
              "      xmp:CreatorTool \"Tool\"\n"
              "      xmp:CreateDate \"2024-03-15T09:30:00+01:00\"\n"
              "    rdf:Description xmlns:pdf=pdf\n"
              "      pdf:Keywords \"k1, k2\"\n"
              "      pdf:Producer \"Maker\"\n"
              "PI xpacket \"end=\\\"w\\\"\"\n");

    // A packet that loads keeps its own values.
    TSorvikPDFLibraryXMP loaded;
    // When the packet loads, the info dictionary is ignored.
    loaded.LoadFromText(kCompactPacket, info);
    const std::string outline = Outline(Saved(loaded));
    EXPECT_EQ(outline.find("Report"), std::string::npos) << outline;
    EXPECT_NE(outline.find("Old title"), std::string::npos) << outline;

    // Seeding only ever fills a new packet.
    loaded.SeedFromInfo(info);
    EXPECT_EQ(Outline(Saved(loaded)), outline);
    TSorvikPDFLibraryXMP plain;
    // Unparsable text with no dictionary gives the plain default packet.
    plain.LoadFromText("garbage", nullptr);
    EXPECT_EQ(Outline(Saved(plain)), kNewPacket);
}

TEST(XMPPacket, PropertiesGoToTheLastDescriptionOfTheirSchema) {
    // Two descriptions declare dc (the second next to another namespace): a
    // rewritten dc property goes to the last one. No description declares pdf,
    // so one is made, with only its declaration, at the end of rdf:RDF.
    TSorvikPDFLibraryXMP xmp;
    // The loaded text has no xpacket instructions, and the expected outline has none either.
    xmp.LoadFromText(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:rights>First</dc:rights></rdf:Description>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
        " xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:rights>Second</dc:rights><xmp:Label>L</xmp:Label></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>");
    // The title and creator tool go to the second description, the last one declaring dc and xmp.
    // The producer gets a new description at the end of rdf:RDF, with only its namespace declared
    // and no rdf:about.
    xmp.SetTitle(u"T");
    xmp.SetProducer(u"P");
    xmp.SetCreatorTool(u"C");
    EXPECT_EQ(Outline(Saved(xmp)),
              "x:xmpmeta\n"
              "  rdf:RDF\n"
              "    rdf:Description rdf:about=\"\" xmlns:dc=dc\n"
              "      dc:rights \"First\"\n"
              "    rdf:Description rdf:about=\"\" xmlns:dc=dc xmlns:xmp=xmp\n"
              "      dc:rights \"Second\"\n"
              "      xmp:Label \"L\"\n"
              "      dc:title rdf:Alt [x-default \"T\"]\n"
              "      xmp:CreatorTool \"C\"\n"
              "    rdf:Description xmlns:pdf=pdf\n"
              "      pdf:Producer \"P\"\n");
}

}  // namespace
