// XFA form packets: a PDF form may carry XFA data under /XFA of its
// interactive-form dictionary, either as one stream holding the whole XFA
// document or as an array of alternating packet names and streams. Before a
// document is written, FlushXFAPackets takes the current XML text of the
// "datasets" and "template" documents and stores it back into /XFA.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "platform/rtl/Classes.h"

namespace xml {
class Document;
}

namespace pdflib {

// The texts of the packets and the XML documents they are taken from.
class TPDFXFAPacketHolder : public rtl::TObject {
public:
    // UTF-8 texts. WholeText is non-empty when the XFA is held as one stream.
    std::string WholeText;
    std::string DatasetsText;
    std::string TemplateText;
    bool WholeChanged = false;
    bool DatasetsChanged = false;
    bool TemplateChanged = false;
    // The open documents of the two packets (not owned; may be nullptr).
    xml::Document* TemplateDocument = nullptr;
    xml::Document* DatasetsDocument = nullptr;
};

// Resolves an object read from the form (an indirect reference to what it names).
using TPDFXFAResolver = std::function<TPDFObject*(TPDFObject* Obj)>;

// The XFA form of a document: its structure, the interactive-form dictionary
// that holds /XFA, an optional resolver and the packet holder (owned).
class TPDFXFAForm : public rtl::TObject {
public:
    TPDFXFAForm(TPDFStructure* Structure, TPDFDictionary* FormDictionary);
    ~TPDFXFAForm() override;

    TPDFStructure* GetStructure() const { return FStructure; }
    TPDFDictionary* GetFormDictionary() const { return FFormDictionary; }
    void SetFormDictionary(TPDFDictionary* Value) { FFormDictionary = Value; }
    // Used instead of TPDFIndRef::Resolve when set.
    const TPDFXFAResolver& GetResolver() const { return FResolver; }
    void SetResolver(TPDFXFAResolver Value) { FResolver = std::move(Value); }
    TPDFXFAPacketHolder* GetPackets() const { return FPackets.get(); }
    void SetPackets(std::unique_ptr<TPDFXFAPacketHolder> Value) { FPackets = std::move(Value); }

private:
    TPDFStructure* FStructure;
    TPDFDictionary* FFormDictionary;
    TPDFXFAResolver FResolver;
    std::unique_ptr<TPDFXFAPacketHolder> FPackets;
};

// Writes the packets of the form's holder back into /XFA: the datasets text
// (read again from its document when it changed) and the template text into
// their packets, or the whole text into the single stream. A packet whose
// text is empty is not written, so a packet whose text was never read is not
// replaced by nothing. Nothing happens without a holder.
void FlushXFAPackets(TPDFXFAForm* Form);

// Take the document's XML text (UTF-8) into the holder: as the whole text when
// the holder has one, else as the datasets or template text; the matching
// changed flag is set. Nothing happens without a document.
void ReadXFADatasetsXml(TPDFXFAPacketHolder* Holder, xml::Document* Document);
void ReadXFATemplateXml(TPDFXFAPacketHolder* Holder, xml::Document* Document);

// Stores Data (Flate-compressed) as packet Name of the /XFA array, or, with an
// empty Name, as the single /XFA stream. A packet missing from the array is
// added before the "postamble" packet when there is one (the postamble closes
// the XFA document), else at the end. False when the named packet exists but
// is not a stream, which is then left unchanged.
bool WriteXFAPacket(TPDFXFAForm* Form, const std::string& Name, const std::string& Data);

// True when /XFA (resolved) is a stream.
bool IsSingleXFAStream(TPDFXFAForm* Form);
// The form's resolver when set, else TPDFIndRef::Resolve for a reference;
// any other object is answered as it is.
TPDFObject* ResolveXFAObject(TPDFXFAForm* Form, TPDFObject* Obj);
// Makes Stream indirect through the structure's OnRegisterObject (sender the
// form) and answers a reference to it.
TPDFIndRef* RegisterXFAStream(TPDFXFAForm* Form, TPDFStream* Stream);

}  // namespace pdflib
