// A document's XMP metadata packet: an XML element tree (platform/xml) that
// mirrors the document information entries, loaded from and saved to the
// packet text of the catalog's /Metadata stream.
//
// A new packet holds, between the xpacket begin and end instructions, an
// x:xmpmeta element with an rdf:RDF element and one rdf:Description per
// schema (dc, xmp, pdf, created on first use). The saved text is indented,
// carries no XML declaration, and has 1,024 bytes of padding (1,023 blanks and
// a line feed) before the end instruction so that an editor can grow the
// packet in place.
//
// No operation raises to the caller. When the XML components are not
// available the object is disabled: the setters do nothing and the saved
// packet text is empty.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/xml/XmlDocument.h"

namespace pdflib {

class TPDFDictionary;

// Namespaces of the packet.
extern const char* const kXMPNamespaceMeta;    // x      adobe:ns:meta/
extern const char* const kXMPNamespaceRDF;     // rdf
extern const char* const kXMPNamespaceDC;      // dc     Dublin Core elements 1.1
extern const char* const kXMPNamespaceXMP;     // xmp    XMP basic
extern const char* const kXMPNamespacePDF;     // pdf    Adobe PDF 1.3 schema
extern const char* const kXMPNamespacePDFAID;  // pdfaid PDF/A identification

// Unit set-up (the XML library); idempotent, also done by the first object.
void InitializeSorvikPDFLibraryXMP();

// One information entry handed to SeedFromInfo: the /Info key ("Title",
// "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate",
// "ModDate") and its text.
using TXMPInfoEntry = std::pair<std::string, std::u16string>;

class TSorvikPDFLibraryXMP : public rtl::TObject {
public:
    // Empty texts and a new packet; disabled when no XML document component
    // is available.
    TSorvikPDFLibraryXMP();
    ~TSorvikPDFLibraryXMP() override;

    bool GetDisabled() const { return FDisabled; }
    // True while the packet is the one this object made (no packet text was
    // loaded into it).
    bool IsNewPacket() const { return FNewPacket; }

    // Takes the packet text (UTF-8; invalid sequences read as U+FFFD). An
    // empty text, or one that does not parse, changes nothing: the current
    // packet stays.
    void LoadFromText(const std::string& Packet);
    // LoadFromText, then, when the packet is still a new one (nothing could be
    // loaded), SeedFromInfo(Info), so that a packet made for a document with
    // an information dictionary agrees with it. Info may be nullptr.
    void LoadFromText(const std::string& Packet, const TPDFDictionary* Info);

    // The packet text (UTF-8). Answers false with an empty text when the
    // object is disabled or the XML components cannot write the packet; the
    // caller then keeps the metadata it has instead of storing an empty packet.
    bool SaveToText(std::string& Packet);

    // Each setter does nothing when disabled or when Text equals the text
    // stored last; otherwise it stores Text and rewrites one property, which
    // moves to the end of its schema's description. Every other occurrence of
    // that property in the packet (in another rdf:Description, or as an
    // attribute in the compact form) is removed, so it is written once.
    void SetTitle(const std::u16string& Text);        // dc:title
    void SetCreator(const std::u16string& Text);      // dc:creator (the author)
    void SetDescription(const std::u16string& Text);  // dc:description (the subject)
    void SetKeywords(const std::u16string& Text);     // pdf:Keywords
    void SetCreatorTool(const std::u16string& Text);  // xmp:CreatorTool (the creator)
    void SetProducer(const std::u16string& Text);     // pdf:Producer
    void SetDcSubject(const std::u16string& Text);    // dc:subject; empty removes it
    // PDF dates ("D:20240315093000+01'00'") become XMP dates
    // ("2024-03-15T09:30:00+01:00"); other texts are stored as they are.
    void SetCreateDate(const std::u16string& Text);   // xmp:CreateDate
    void SetModifyDate(const std::u16string& Text);   // xmp:ModifyDate

    // Sets title, author, subject, keywords, creator, producer and the two
    // dates from the text strings of an information dictionary (PDFDocEncoding
    // or UTF-16BE, references resolved); entries that are missing or not
    // strings are left alone. Does nothing unless the packet is a new one: a
    // loaded packet keeps its own values.
    void SeedFromInfo(const TPDFDictionary* Info);
    void SeedFromInfo(const std::vector<TXMPInfoEntry>& Entries);

    // The XMP date text of a PDF date; a text that is not a PDF date unchanged.
    static std::u16string PDFDateToXMPDate(const std::u16string& Text);

protected:
    // Helpers of the operations above.
    static bool IsAssigned(const xml::Node& Value) { return !Value.IsNull(); }
    xml::Node SelectNode(const std::string& XPath);
    xml::Node SelectChildNode(const xml::Node& Node, const std::string& XPath);
    void SetSelectionNamespaces();
    xml::Node FindDescription(const std::string& NamespaceURI);
    xml::Node NewSimpleElement(const std::string& Name, const std::string& URI, const std::string& Text);
    xml::Node NewBagElement(const std::string& Name, const std::string& URI, const std::string& Text);
    xml::Node NewSeqElement(const std::string& Name, const std::string& URI, const std::string& Text);
    xml::Node NewAltElement(const std::string& Name, const std::string& URI, const std::string& Text);
    void SetDcProperty(const std::string& Name, const std::u16string& Text);
    void SetXmpProperty(const std::string& Name, const std::u16string& Text);
    void SetPdfProperty(const std::string& Name, const std::u16string& Text);
    void WriteAllProperties();
    void NewPacket();

private:
    struct TSchema {
        const char* Prefix;
        const char* URI;
    };
    // Finds or makes the schema's description and removes every occurrence of
    // the property from the packet; answers the description (null when the
    // packet has no rdf:RDF to put one in).
    xml::Node PrepareProperty(const TSchema& Schema, const std::string& Name);
    void SetSimpleProperty(const TSchema& Schema, const std::string& Name, const std::u16string& Text);
    // Stores Text in Stored and answers true when it differs (and the object
    // is enabled).
    bool Changed(std::u16string& Stored, const std::u16string& Text) const;

    std::unique_ptr<xml::Document> FDocument;
    bool FDisabled = false;
    bool FNewPacket = false;
    xml::Node FXmpMeta;
    xml::Node FRdf;
    std::u16string FTitle;
    std::u16string FAuthor;
    std::u16string FDescription;
    std::u16string FKeywords;
    std::u16string FCreatorTool;
    std::u16string FProducer;
    std::u16string FCreateDate;
    std::u16string FModifyDate;
    std::u16string FSubjectKeyword;
};

}  // namespace pdflib
