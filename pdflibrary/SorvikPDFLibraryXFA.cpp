// XFA form packets (see the header).
#include "pdflibrary/SorvikPDFLibraryXFA.h"

#include "platform/xml/XmlDocument.h"

namespace pdflib {

namespace {

// AddPacket inserts new packets before the packet of this name, so it stays last.
constexpr const char* kPostamble = "postamble";

// The holder decides which text receives the XML, not Datasets alone: once WholeText holds
// anything, both readers overwrite it.
void ReadXml(TPDFXFAPacketHolder* Holder, xml::Document* Document, bool Datasets)
{
    if (!Holder || !Document)
        return;
    std::string text = Document->Xml();
    if (!Holder->WholeText.empty()) {
        Holder->WholeText = std::move(text);
        Holder->WholeChanged = true;
    } else if (Datasets) {
        Holder->DatasetsText = std::move(text);
        Holder->DatasetsChanged = true;
    } else {
        Holder->TemplateText = std::move(text);
        Holder->TemplateChanged = true;
    }
}

// Answers the /XFA entry of the form dictionary after resolving, or nullptr without a form
// dictionary.
TPDFObject* XFAValue(TPDFXFAForm* Form)
{
    TPDFDictionary* form = Form->GetFormDictionary();
    return form ? ResolveXFAObject(Form, form->GetValue("XFA")) : nullptr;
}

// The packet name at Index of the array, resolved; empty when it is no string.
std::string PacketNameAt(TPDFXFAForm* Form, TPDFArray* Packets, int32_t Index)
{
    auto* name = dynamic_cast<TPDFString*>(ResolveXFAObject(Form, Packets->GetItem(Index)));
    return name ? name->GetValue() : std::string();
}

// Adds (Name, Reference) to the array: before the postamble, whose stream
// closes the XFA document, else at the end.
void AddPacket(TPDFXFAForm* Form, TPDFArray* Packets, const std::string& Name, TPDFIndRef* Reference)
{
    TPDFStructure* S = Form->GetStructure();
    TPDFString* nameString = S->NewString(Name, smLiteral);
    int32_t postamble = -1;
    // Only even indices hold names, so the search steps by two.
    for (int32_t i = 0; i < Packets->Count(); i += 2)
        if (PacketNameAt(Form, Packets, i) == kPostamble) {
            postamble = i;
            break;
        }
    if (postamble < 0) {
        Packets->Add(nameString);
        Packets->Add(Reference);
        return;
    }
    // Shift the tail two places to the right. Every item moved is held at
    // its new place before its old place is overwritten, so none is freed.
    const int32_t count = Packets->Count();
    // E.g. [a A postamble P], with count 4 and postamble 2: the first loop appends items 2 and 3,
    // giving [a A postamble P postamble P]. The second loop has nothing to move, and indices 2 and
    // 3 then take the new pair: [a A Name Ref postamble P].
    for (int32_t j = count; j <= count + 1; ++j)
        Packets->Add(j - 2 >= postamble ? Packets->GetItem(j - 2) : nullptr);
    for (int32_t j = count - 1; j >= postamble + 2; --j)
        Packets->SetItem(j, Packets->GetItem(j - 2));
    Packets->SetItem(postamble, nameString);
    Packets->SetItem(postamble + 1, Reference);
}

}  // namespace

TPDFXFAForm::TPDFXFAForm(TPDFStructure* Structure, TPDFDictionary* FormDictionary)
    : FStructure(Structure), FFormDictionary(FormDictionary)
{
}

TPDFXFAForm::~TPDFXFAForm() = default;

void ReadXFADatasetsXml(TPDFXFAPacketHolder* Holder, xml::Document* Document)
{
    ReadXml(Holder, Document, true);
}

void ReadXFATemplateXml(TPDFXFAPacketHolder* Holder, xml::Document* Document)
{
    ReadXml(Holder, Document, false);
}

TPDFObject* ResolveXFAObject(TPDFXFAForm* Form, TPDFObject* Obj)
{
    if (!Obj)
        return nullptr;
    if (Form && Form->GetResolver())
        return Form->GetResolver()(Obj);
    if (auto* ref = dynamic_cast<TPDFIndRef*>(Obj))
        return ref->Resolve();
    return Obj;
}

TPDFIndRef* RegisterXFAStream(TPDFXFAForm* Form, TPDFStream* Stream)
{
    TPDFStructure* S = Form->GetStructure();
    // The OnRegisterObject handler fills in the number and generation; without a handler the
    // reference is built from 0 and 0.
    int32_t number = 0;
    int32_t generation = 0;
    if (S->OnRegisterObject)
        S->OnRegisterObject(Form, number, generation, Stream);
    return S->NewIndRef(number, generation);
}

bool IsSingleXFAStream(TPDFXFAForm* Form)
{
    return Form && dynamic_cast<TPDFStream*>(XFAValue(Form)) != nullptr;
}

bool WriteXFAPacket(TPDFXFAForm* Form, const std::string& Name, const std::string& Data)
{
    if (!Form || !Form->GetStructure() || !Form->GetFormDictionary())
        return false;
    TPDFStructure* S = Form->GetStructure();
    TPDFDictionary* form = Form->GetFormDictionary();
    TPDFObject* xfa = XFAValue(Form);

    // An empty Name means the single-stream layout: an existing /XFA stream gets the new data, and
    // anything else under /XFA is replaced by a new registered stream.
    if (Name.empty()) {
        if (auto* stream = dynamic_cast<TPDFStream*>(xfa)) {
            stream->SetData(Data, true);
            return true;
        }
        form->SetValue("XFA", RegisterXFAStream(Form, S->NewStream(Data, true)));
        return true;
    }

    auto* packets = dynamic_cast<TPDFArray*>(xfa);
    if (packets) {
        // Looks only at whole name/value pairs, and the first pair whose name matches decides.
        for (int32_t i = 0; i + 1 < packets->Count(); i += 2) {
            if (PacketNameAt(Form, packets, i) != Name)
                continue;
            TPDFObject* item = packets->GetItem(i + 1);
            // A match whose value is not a reference to a stream is left as it is and the call
            // fails, so no second packet with that name is added.
            if (dynamic_cast<TPDFIndRef*>(item))
                if (auto* stream = dynamic_cast<TPDFStream*>(ResolveXFAObject(Form, item))) {
                    stream->SetData(Data, true);
                    return true;
                }
            return false;
        }
    } else {
        // Without an array (no /XFA, or a single stream), /XFA is replaced by a new empty array
        // that the packet is then added to.
        packets = S->NewArray();
        form->SetValue("XFA", packets);
    }
    AddPacket(Form, packets, Name, RegisterXFAStream(Form, S->NewStream(Data, true)));
    return true;
}

void FlushXFAPackets(TPDFXFAForm* Form)
{
    if (!Form)
        return;
    TPDFXFAPacketHolder* holder = Form->GetPackets();
    if (!holder)
        return;
    // Datasets are read again before the layout is checked; when a whole text is held, that
    // reading lands in WholeText, which the single-stream branch writes.
    if (holder->DatasetsChanged)
        ReadXFADatasetsXml(holder, holder->DatasetsDocument);
    if (!IsSingleXFAStream(Form)) {
        if (holder->TemplateChanged)
            ReadXFATemplateXml(holder, holder->TemplateDocument);
        // Empty texts are never written, so an unread packet does not overwrite an existing one.
        if (!holder->DatasetsText.empty())
            WriteXFAPacket(Form, "datasets", holder->DatasetsText);
        if (!holder->TemplateText.empty())
            WriteXFAPacket(Form, "template", holder->TemplateText);
    } else if (!holder->WholeText.empty()) {
        WriteXFAPacket(Form, std::string(), holder->WholeText);
    }
}

}  // namespace pdflib
