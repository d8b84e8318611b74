/*
 * Keeps an XMP metadata packet as an XML document and keeps it in step with the document's
 * properties. The constructor builds a fresh packet when a DOM entry is registered; otherwise it
 * marks the object disabled, which the later operations check first. Each setter stores the new
 * text and, when it changed, rewrites that one property through PrepareProperty, which removes
 * earlier occurrences and finds or creates the rdf:Description of its namespace. LoadFromText
 * replaces the packet with a parsed one and clears FNewPacket, after which SeedFromInfo does
 * nothing. SaveToText serializes, indents and pads the packet.
 */
#include "pdflibrary/SorvikPDFLibraryXMP.h"

#include <cstdint>
#include <functional>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFontConst.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "pdflibrary/SorvikPDFLibraryTypes.h"

namespace pdflib {

// These namespace URIs are used both when creating elements and as the bindings of the selection
// prefixes x, rdf, dc, xmp, pdf and pdfaid.
const char* const kXMPNamespaceMeta = "adobe:ns:meta/";
const char* const kXMPNamespaceRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char* const kXMPNamespaceDC = "http://purl.org/dc/elements/1.1/";
const char* const kXMPNamespaceXMP = "http://ns.adobe.com/xap/1.0/";
const char* const kXMPNamespacePDF = "http://ns.adobe.com/pdf/1.3/";
const char* const kXMPNamespacePDFAID = "http://www.aiim.org/pdfa/ns/id/";

namespace {

// The packet id that the XMP specification prescribes for the xpacket
// instruction, and the byte-order-mark character of its begin attribute.
const char* const kPacketBegin = "begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"";
const char* const kPacketEnd = "end=\"w\"";
// Selects every rdf:Description under the root, using the x and rdf prefixes bound by
// SetSelectionNamespaces.
const char* const kDescriptionsPath = "/x:xmpmeta/rdf:RDF/rdf:Description";
// Room for an editor to grow the packet in place: 1,023 blanks and a line feed.
constexpr size_t kPaddingBlanks = 1023;

// Registered entries probed before use: the constructor needs one DOM entry, and SaveToText needs
// one reader and one writer entry. Each list is tried in order, and the first registered entry
// suffices.
const char16_t* const kDomProgIDs[] = {u"MSXML2.DOMDocument.6.0", u"MSXML2.DOMDocument.3.0", u"MSXML2.DOMDocument"};
const char16_t* const kReaderProgIDs[] = {u"MSXML2.SAXXMLReader.6.0", u"MSXML2.SAXXMLReader.3.0", u"MSXML2.SAXXMLReader"};
const char16_t* const kWriterProgIDs[] = {u"MSXML2.MXXMLWriter.6.0", u"MSXML2.MXXMLWriter.3.0", u"MSXML2.MXXMLWriter"};

template <size_t N>
bool AnyRegistered(const char16_t* const (&ProgIDs)[N]) {
    for (const char16_t* id : ProgIDs)
        if (IsProgIDRegistered(id))
            return true;
    return false;
}

// Runs Step and swallows what it raises: no operation of the class raises to
// its caller.
void Guarded(const std::function<void()>& Step) {
    try {
        Step();
    } catch (...) {
    }
}

std::string ToUTF8(const std::u16string& Text) {
    return WideToUTF8(Text);
}

std::u16string FromUTF8(const std::string& Text) {
    return UTF8ToWide(Text);
}

// The packet as UTF-8 text for the parser. A packet may be stored in UTF-16
// (it then starts with a byte-order mark); UTF-8 sequences that are invalid
// become U+FFFD instead of making the whole packet unreadable.
std::string PacketToUTF8(const std::string& Packet) {
    // A UTF-16 packet is recognized only by its first two bytes. E.g. FF FE 41 00 is
    // little-endian, so hi is byte 3 (0x00) and lo is byte 2 (0x41), giving unit 0x0041. The i + 1
    // bound drops an odd last byte.
    if (Packet.size() >= 2) {
        const uint8_t b0 = static_cast<uint8_t>(Packet[0]), b1 = static_cast<uint8_t>(Packet[1]);
        const bool big = b0 == 0xFE && b1 == 0xFF;
        const bool little = b0 == 0xFF && b1 == 0xFE;
        if (big || little) {
            std::u16string units;
            units.reserve(Packet.size() / 2);
            for (size_t i = 2; i + 1 < Packet.size(); i += 2) {
                const uint8_t hi = static_cast<uint8_t>(Packet[big ? i : i + 1]);
                const uint8_t lo = static_cast<uint8_t>(Packet[big ? i + 1 : i]);
                // Units are assembled as numeric values, so they are passed on as ufUTF16LE, the
                // form without swapping.
                units.push_back(static_cast<char16_t>(hi << 8 | lo));
            }
            std::string out;
            UTF16ToUTF8(units, out, ufUTF16LE, epReplace, bmStrip, ufUTF8);
            return out;
        }
    }
    std::string out;
    // Without a mark, the bytes are taken as UTF-8 and sent through UTF-16 and back, so invalid
    // sequences become U+FFFD and a leading U+FEFF is dropped.
    UTF16ToUTF8(UTF8ToWide(Packet), out, ufUTF16LE, epReplace, bmStrip, ufUTF8);
    return out;
}

// The text of a PDF text string: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// else PDFDocEncoding.
std::u16string PDFTextStringToWide(const std::string& Bytes) {
    std::u16string out;
    const size_t n = Bytes.size();
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(Bytes[i]); };
    // The UTF-16BE branch combines byte pairs without validation, and an odd last byte is dropped.
    if (n >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
        for (size_t i = 2; i + 1 < n; i += 2)
            out.push_back(static_cast<char16_t>(byteAt(i) << 8 | byteAt(i + 1)));
        return out;
    }
    if (n >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF)
        return UTF8ToWide(Bytes.substr(3));
    // Each byte maps through PDFDocEncodingToUnicode to exactly one unit.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char16_t>(PDFDocEncodingToUnicode(byteAt(i))));
    return out;
}

bool IsDigit(char16_t C) {
    return C >= u'0' && C <= u'9';
}

}  // namespace

void InitializeSorvikPDFLibraryXMP() {
    xml::InitializeXml();
}

// ---------------------------------------------------------------------------

TSorvikPDFLibraryXMP::TSorvikPDFLibraryXMP() {
    // Without a registered DOM entry the object stays disabled with no document, so the guarded
    // setters, loading, seeding and saving do nothing.
    try {
        if (!AnyRegistered(kDomProgIDs)) {
            FDisabled = true;
            return;
        }
        InitializeSorvikPDFLibraryXMP();
        FDocument = std::make_unique<xml::Document>();
    } catch (...) {
        FDocument.reset();
        FDisabled = true;
        return;
    }
    // NewPacket runs outside the try block above; an exception from it is swallowed and the object
    // stays enabled.
    Guarded([this] { NewPacket(); });
}

TSorvikPDFLibraryXMP::~TSorvikPDFLibraryXMP() = default;

// ---------------------------------------------------------------------------
// Helpers

xml::Node TSorvikPDFLibraryXMP::SelectNode(const std::string& XPath) {
    try {
        // An empty node stands for no document, no match, or a query that threw; callers test it
        // with IsAssigned.
        return FDocument ? FDocument->SelectSingleNode(XPath) : xml::Node();
    } catch (...) {
        return {};
    }
}

xml::Node TSorvikPDFLibraryXMP::SelectChildNode(const xml::Node& Node, const std::string& XPath) {
    try {
        return Node.SelectSingleNode(XPath);
    } catch (...) {
        return {};
    }
}

void TSorvikPDFLibraryXMP::SetSelectionNamespaces() {
    // Builds one space-separated list of xmlns:prefix="uri" declarations for the document. The
    // prefixed paths in PrepareProperty, FindDescription and LoadFromText depend on these
    // bindings, so NewPacket and LoadFromText set them before selecting.
    const std::pair<const char*, const char*> prefixes[] = {
        {"x", kXMPNamespaceMeta}, {"rdf", kXMPNamespaceRDF}, {"xmp", kXMPNamespaceXMP},
        {"dc", kXMPNamespaceDC},  {"pdf", kXMPNamespacePDF}, {"pdfaid", kXMPNamespacePDFAID},
    };
    std::string declarations;
    for (const auto& [prefix, uri] : prefixes) {
        if (!declarations.empty())
            declarations += ' ';
        declarations += std::string("xmlns:") + prefix + "=\"" + uri + "\"";
    }
    FDocument->SetSelectionNamespaces(declarations);
}

// The last rdf:Description that declares the namespace itself.
xml::Node TSorvikPDFLibraryXMP::FindDescription(const std::string& NamespaceURI) {
    // Every description and attribute is visited and result is overwritten on each match, so the
    // last matching description wins; only prefixed declarations count, and a plain xmlns
    // attribute is not matched.
    xml::Node result;
    for (const xml::Node& description : FDocument->SelectNodes(kDescriptionsPath))
        for (const xml::AttributeItem& attribute : description.Attributes())
            if (attribute.name.compare(0, 6, "xmlns:") == 0 && attribute.value == NamespaceURI)
                result = description;
    return result;
}

xml::Node TSorvikPDFLibraryXMP::NewSimpleElement(const std::string& Name, const std::string& URI,
                                                 const std::string& Text) {
    xml::Node element = FDocument->CreateElement(Name, URI);
    element.SetText(Text);
    return element;
}

namespace {

// Name / rdf:<Container> / rdf:li holding Text.
xml::Node NewContainerElement(xml::Document& Doc, const std::string& Name, const std::string& URI,
                              const char* Container, const std::string& Text, bool DefaultLanguage) {
    // Builds Name > Container > rdf:li with Text as the single item, e.g. dc:creator > rdf:Seq >
    // rdf:li.
    xml::Node element = Doc.CreateElement(Name, URI);
    xml::Node container = Doc.CreateElement(Container, kXMPNamespaceRDF);
    xml::Node item = Doc.CreateElement("rdf:li", kXMPNamespaceRDF);
    // Only NewAltElement passes true, so only Alt items get xml:lang="x-default".
    if (DefaultLanguage)
        item.SetAttribute("xml:lang", "x-default");
    item.SetText(Text);
    container.AppendChild(item);
    element.AppendChild(container);
    return element;
}

}  // namespace

xml::Node TSorvikPDFLibraryXMP::NewBagElement(const std::string& Name, const std::string& URI, const std::string& Text) {
    return NewContainerElement(*FDocument, Name, URI, "rdf:Bag", Text, false);
}

xml::Node TSorvikPDFLibraryXMP::NewSeqElement(const std::string& Name, const std::string& URI, const std::string& Text) {
    return NewContainerElement(*FDocument, Name, URI, "rdf:Seq", Text, false);
}

xml::Node TSorvikPDFLibraryXMP::NewAltElement(const std::string& Name, const std::string& URI, const std::string& Text) {
    return NewContainerElement(*FDocument, Name, URI, "rdf:Alt", Text, true);
}

// ---------------------------------------------------------------------------
// Properties

xml::Node TSorvikPDFLibraryXMP::PrepareProperty(const TSchema& Schema, const std::string& Name) {
    // Every occurrence goes, wherever the source packet put it: as an element
    // of any description, or as an attribute (the compact form that XMP allows
    // for simple values). Left behind, it would be written twice with two
    // values. The prefixes of the selection stand for the namespaces, so a
    // source that uses other prefixes is matched too.
    const std::string qualified = std::string(Schema.Prefix) + ":" + Name;
    for (xml::Node element : FDocument->SelectNodes(std::string(kDescriptionsPath) + "/" + qualified))
        element.Parent().RemoveChild(element);
    for (const xml::Node& attribute : FDocument->SelectNodes(std::string(kDescriptionsPath) + "/@" + qualified))
        attribute.Parent().RemoveAttribute(attribute.Name());

    // The description is looked up after the removal. When none declares the namespace and rdf:RDF
    // is known, a new one with its own xmlns declaration is appended; without FRdf the result may
    // be empty.
    xml::Node description = FindDescription(Schema.URI);
    if (!IsAssigned(description) && IsAssigned(FRdf)) {
        description = FDocument->CreateElement("rdf:Description", kXMPNamespaceRDF);
        description.SetAttribute(std::string("xmlns:") + Schema.Prefix, Schema.URI);
        FRdf.AppendChild(description);
    }
    return description;
}

void TSorvikPDFLibraryXMP::SetSimpleProperty(const TSchema& Schema, const std::string& Name,
                                             const std::u16string& Text) {
    xml::Node description = PrepareProperty(Schema, Name);
    // An empty description leaves no place to write, so the property is only removed.
    if (IsAssigned(description))
        description.AppendChild(NewSimpleElement(std::string(Schema.Prefix) + ":" + Name, Schema.URI, ToUTF8(Text)));
}

void TSorvikPDFLibraryXMP::SetDcProperty(const std::string& Name, const std::u16string& Text) {
    xml::Node description = PrepareProperty({"dc", kXMPNamespaceDC}, Name);
    if (!IsAssigned(description))
        return;
    const std::string qualified = "dc:" + Name;
    const std::string text = ToUTF8(Text);
    xml::Node element;
    // Chooses the layout by name: creator as an rdf:Seq, title and description as an rdf:Alt,
    // subject as an rdf:Bag, and everything else as a simple element.
    if (Name == "creator")
        element = NewSeqElement(qualified, kXMPNamespaceDC, text);
    else if (Name == "title" || Name == "description")
        element = NewAltElement(qualified, kXMPNamespaceDC, text);
    else if (Name == "subject") {
        // PrepareProperty has already removed the old dc:subject, so an empty text clears it.
        if (text.empty())
            return;  // no keyword: no element at all
        element = NewBagElement(qualified, kXMPNamespaceDC, text);
    } else
        element = NewSimpleElement(qualified, kXMPNamespaceDC, text);
    description.AppendChild(element);
}

void TSorvikPDFLibraryXMP::SetXmpProperty(const std::string& Name, const std::u16string& Text) {
    SetSimpleProperty({"xmp", kXMPNamespaceXMP}, Name, Text);
}

void TSorvikPDFLibraryXMP::SetPdfProperty(const std::string& Name, const std::u16string& Text) {
    SetSimpleProperty({"pdf", kXMPNamespacePDF}, Name, Text);
}

// Writes every stored value once, empty ones included. dc:format is fixed, and dc:subject is not
// among these, so it appears only through SetDcSubject.
void TSorvikPDFLibraryXMP::WriteAllProperties() {
    SetDcProperty("format", u"application/pdf");
    SetDcProperty("creator", FAuthor);
    SetDcProperty("description", FDescription);
    SetDcProperty("title", FTitle);
    SetXmpProperty("CreatorTool", FCreatorTool);
    SetXmpProperty("CreateDate", FCreateDate);
    SetXmpProperty("ModifyDate", FModifyDate);
    SetPdfProperty("Keywords", FKeywords);
    SetPdfProperty("Producer", FProducer);
}

void TSorvikPDFLibraryXMP::NewPacket() {
    if (FDisabled)
        return;
    xml::Document& doc = *FDocument;
    // Lays out the xpacket begin instruction, then x:xmpmeta holding rdf:RDF, then the xpacket end
    // instruction. FXmpMeta and FRdf keep the two elements for later property writes.
    doc.AppendChild(doc.CreateProcessingInstruction("xpacket", kPacketBegin));
    FXmpMeta = doc.CreateElement("x:xmpmeta", kXMPNamespaceMeta);
    doc.AppendChild(FXmpMeta);
    FRdf = doc.CreateElement("rdf:RDF", kXMPNamespaceRDF);
    FXmpMeta.AppendChild(FRdf);
    doc.AppendChild(doc.CreateProcessingInstruction("xpacket", kPacketEnd));
    // FNewPacket marks a packet not taken from a source, which is what lets SeedFromInfo fill it.
    FNewPacket = true;
    SetSelectionNamespaces();
    // The namespaces must be set first, because each property write selects through the prefixes.
    WriteAllProperties();
}

// ---------------------------------------------------------------------------
// Setters

bool TSorvikPDFLibraryXMP::Changed(std::u16string& Stored, const std::u16string& Text) const {
    // Stored is updated before the DOM write, so it holds the new text even if the write then
    // fails; an equal text causes no write at all.
    if (FDisabled || Stored == Text)
        return false;
    Stored = Text;
    return true;
}

void TSorvikPDFLibraryXMP::SetTitle(const std::u16string& Text) {
    if (Changed(FTitle, Text))
        Guarded([this] { SetDcProperty("title", FTitle); });
}

void TSorvikPDFLibraryXMP::SetCreator(const std::u16string& Text) {
    if (Changed(FAuthor, Text))
        Guarded([this] { SetDcProperty("creator", FAuthor); });
}

void TSorvikPDFLibraryXMP::SetDescription(const std::u16string& Text) {
    if (Changed(FDescription, Text))
        Guarded([this] { SetDcProperty("description", FDescription); });
}

void TSorvikPDFLibraryXMP::SetKeywords(const std::u16string& Text) {
    if (Changed(FKeywords, Text))
        Guarded([this] { SetPdfProperty("Keywords", FKeywords); });
}

void TSorvikPDFLibraryXMP::SetCreatorTool(const std::u16string& Text) {
    if (Changed(FCreatorTool, Text))
        Guarded([this] { SetXmpProperty("CreatorTool", FCreatorTool); });
}

void TSorvikPDFLibraryXMP::SetProducer(const std::u16string& Text) {
    if (Changed(FProducer, Text))
        Guarded([this] { SetPdfProperty("Producer", FProducer); });
}

void TSorvikPDFLibraryXMP::SetDcSubject(const std::u16string& Text) {
    if (Changed(FSubjectKeyword, Text))
        Guarded([this] { SetDcProperty("subject", FSubjectKeyword); });
}

void TSorvikPDFLibraryXMP::SetCreateDate(const std::u16string& Text) {
    // The comparison is made against the converted date, so the same PDF date given twice is
    // written once.
    if (Changed(FCreateDate, PDFDateToXMPDate(Text)))
        Guarded([this] { SetXmpProperty("CreateDate", FCreateDate); });
}

void TSorvikPDFLibraryXMP::SetModifyDate(const std::u16string& Text) {
    if (Changed(FModifyDate, PDFDateToXMPDate(Text)))
        Guarded([this] { SetXmpProperty("ModifyDate", FModifyDate); });
}

// A PDF date is D:YYYY followed by optional MM, DD, HH, mm, SS and a zone
// ("Z", or a sign, HH and optionally 'mm'); missing fields may be left out
// from the end. The XMP date carries the same fields: YYYY[-MM[-DD[Thh:mm[:ss]
// [zone]]]]. Building it field by field, instead of copying fixed character
// positions, keeps a date without zone or seconds a valid XMP date (no
// dangling ":").
std::u16string TSorvikPDFLibraryXMP::PDFDateToXMPDate(const std::u16string& Text) {
    // Text that does not start with D: is kept as it is.
    if (Text.size() < 2 || Text[0] != u'D' || Text[1] != u':')
        return Text;
    const std::u16string& t = Text;
    size_t p = 2;
    // digits(count) is true when count decimal digits start at p; the size test comes first, so
    // the loop never indexes past the end.
    auto digits = [&](size_t count) -> bool {
        if (t.size() - p < count)
            return false;
        for (size_t i = 0; i < count; ++i)
            if (!IsDigit(t[p + i]))
                return false;
        return true;
    };
    if (!digits(4))
        return Text;  // not a PDF date: stored as it is
    std::u16string out = t.substr(p, 4);
    p += 4;
    // Month, day, hour, minute, second: each present only when the one before is.
    const char16_t* separators[] = {u"-", u"-", u"T", u":", u":"};
    int fields = 0;
    // E.g. D:YYYYMMDDHHmmSS yields YYYY-MM-DDTHH:mm:SS; the groups stop at the first pair that is
    // missing or not numeric.
    while (fields < 5 && digits(2)) {
        out += separators[fields];
        out += t.substr(p, 2);
        p += 2;
        ++fields;
    }
    // fields counts the two-digit groups after the year: 0 to 2 is a date, 3 is an hour alone, 4
    // is hours and minutes, and 5 adds seconds.
    if (fields < 3)
        return out;  // a date without time has no zone in XMP
    if (fields == 3)
        out += u":00";  // an hour alone: XMP times have hours and minutes
    // Z is copied as the zone. A sign needs two hour digits or the zone is dropped; e.g. +05'30'
    // becomes +05:30, and +05 alone becomes +05:00.
    if (p < t.size()) {
        const char16_t sign = t[p];
        if (sign == u'Z') {
            out += u'Z';
        } else if (sign == u'+' || sign == u'-') {
            ++p;
            if (digits(2)) {
                out += sign;
                out += t.substr(p, 2);
                p += 2;
                if (p < t.size() && t[p] == u'\'')
                    ++p;
                out += u':';
                out += digits(2) ? t.substr(p, 2) : std::u16string(u"00");
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Seeding from the information dictionary

void TSorvikPDFLibraryXMP::SeedFromInfo(const std::vector<TXMPInfoEntry>& Entries) {
    // Only a new packet is seeded, so a loaded packet keeps its own values.
    if (FDisabled || !FNewPacket)
        return;
    using Setter = void (TSorvikPDFLibraryXMP::*)(const std::u16string&);
    // Maps Info keys to setters, e.g. Author to dc:creator, Subject to dc:description and Creator
    // to xmp:CreatorTool. Because each entry goes through its setter, dates are converted,
    // unchanged values are not rewritten, and a repeated key is applied in order so the last one
    // stays.
    const std::pair<const char*, Setter> map[] = {
        {"Title", &TSorvikPDFLibraryXMP::SetTitle},
        {"Author", &TSorvikPDFLibraryXMP::SetCreator},
        {"Subject", &TSorvikPDFLibraryXMP::SetDescription},
        {"Keywords", &TSorvikPDFLibraryXMP::SetKeywords},
        {"Creator", &TSorvikPDFLibraryXMP::SetCreatorTool},
        {"Producer", &TSorvikPDFLibraryXMP::SetProducer},
        {"CreationDate", &TSorvikPDFLibraryXMP::SetCreateDate},
        {"ModDate", &TSorvikPDFLibraryXMP::SetModifyDate},
    };
    for (const TXMPInfoEntry& entry : Entries)
        for (const auto& [key, setter] : map)
            if (entry.first == key)
                (this->*setter)(entry.second);
}

void TSorvikPDFLibraryXMP::SeedFromInfo(const TPDFDictionary* Info) {
    if (!Info || FDisabled || !FNewPacket)
        return;
    std::vector<TXMPInfoEntry> entries;
    // Only string values are taken; if reading throws, the entries collected so far are still
    // applied.
    Guarded([&] {
        for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"})
            if (auto* text = dynamic_cast<TPDFString*>(Info->GetValue(key, true)))
                entries.emplace_back(key, PDFTextStringToWide(text->GetValue()));
    });
    SeedFromInfo(entries);
}

// ---------------------------------------------------------------------------
// Loading and saving

void TSorvikPDFLibraryXMP::LoadFromText(const std::string& Packet) {
    if (FDisabled || Packet.empty())
        return;
    try {
        // The packet is converted to UTF-8 first; a failed parse or a throw returns before
        // FNewPacket or the node members change.
        if (!FDocument->LoadXml(PacketToUTF8(Packet)))
            return;  // the packet held so far stays
    } catch (...) {
        return;
    }
    // From here on, FNewPacket is cleared so SeedFromInfo no longer applies, and both node members
    // are reset so neither names a node of the previous packet.
    FNewPacket = false;
    FXmpMeta = {};
    FRdf = {};
    Guarded([this] {
        SetSelectionNamespaces();
        FXmpMeta = SelectNode("/x:xmpmeta");
        if (IsAssigned(FXmpMeta)) {
            FRdf = SelectNode("/x:xmpmeta/rdf:RDF");
            // A packet with x:xmpmeta but no rdf:RDF gets an empty one, so new properties have a
            // place to go; without x:xmpmeta, FRdf stays empty and PrepareProperty creates no
            // description.
            if (!IsAssigned(FRdf)) {
                FRdf = FDocument->CreateElement("rdf:RDF", kXMPNamespaceRDF);
                FXmpMeta.AppendChild(FRdf);
            }
        }
        const std::string base = std::string(kDescriptionsPath) + "/";
        auto firstChildText = [this](const std::string& XPath, std::u16string& Into) {
            xml::Node item = SelectNode(XPath);
            if (IsAssigned(item) && IsAssigned(item.FirstChild()))
                Into = FromUTF8(item.FirstChild().Value());
        };
        // Only the creator and the subject keyword are read back; the other stored fields keep
        // their values. A Seq creator is read after a Bag one, so it wins when both exist, and a
        // missing item leaves its field unchanged.
        firstChildText(base + "dc:creator/rdf:Bag/rdf:li", FAuthor);
        firstChildText(base + "dc:creator/rdf:Seq/rdf:li", FAuthor);
        firstChildText(base + "dc:subject/rdf:Bag/rdf:li", FSubjectKeyword);
    });
}

void TSorvikPDFLibraryXMP::LoadFromText(const std::string& Packet, const TPDFDictionary* Info) {
    LoadFromText(Packet);
    // FNewPacket is still set when the packet was empty or failed to parse, and only then does the
    // information dictionary fill the fresh packet.
    if (FNewPacket)
        SeedFromInfo(Info);
}

bool TSorvikPDFLibraryXMP::SaveToText(std::string& Packet) {
    Packet.clear();
    // Packet is cleared first, so every false return leaves it empty.
    if (FDisabled || !AnyRegistered(kReaderProgIDs) || !AnyRegistered(kWriterProgIDs))
        return false;
    try {
        const std::string text = FDocument->Xml();
        if (text.empty())
            return false;
        std::string indented;
        // The serialized text is re-indented, and a formatting failure gives no packet.
        if (!xml::FormatIndented(text, indented))
            return false;
        // Only the XML declaration goes: a packet without xpacket instructions
        // keeps all of its content.
        if (indented.compare(0, 5, "<?xml") == 0) {
            // The declaration ends at its ?> or, if none is found, takes the whole text; the line
            // breaks right after it go too.
            size_t end = indented.find("?>");
            end = end == std::string::npos ? indented.size() : end + 2;
            while (end < indented.size() && (indented[end] == '\r' || indented[end] == '\n'))
                ++end;
            indented.erase(0, end);
        }
        const size_t endInstruction = indented.rfind("<?xpacket end=");
        // 1,023 blanks and a line feed go right before the last end instruction; when that
        // instruction is missing or at position 0, no padding is added.
        if (endInstruction != std::string::npos && endInstruction > 0)
            indented.insert(endInstruction, std::string(kPaddingBlanks, ' ') + "\n");
        Packet = std::move(indented);
    } catch (...) {
        Packet.clear();
    }
    return !Packet.empty();
}

}  // namespace pdflib
