// The document writer: the whole document written anew. A new catalog
// (object 1), the information dictionary (2), one flat page tree node (3),
// every counted object renumbered from 4 in store order, the objects made
// while writing (outlines), the encryption dictionary when encrypting, one
// classic cross-reference section and the trailer. Every line ends in CR LF.
#include "pdfcomponent/kxCstPDFDoc.h"

#include <algorithm>
#include <limits>

#include "pdfcomponent/kxFilters.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"

namespace kx {

namespace {

constexpr const char* kCRLF = "\r\n";
constexpr const char* kProducer = "Haldrune PDFlathe V2.5";
// Nesting of the value being turned into text (the writer runs on one thread).
int32_t WriteDepth = 0;

// A cross-reference entry holds the offset in ten digits.
constexpr int64_t kMaxXRefOffset = 9999999999LL;

const char* VersionText(TkxPDFVersion Version)
{
    switch (Version) {
        case pvPDF10: return "1.0";
        case pvPDF11: return "1.1";
        case pvPDF12: return "1.2";
        case pvPDF13: return "1.3";
        case pvPDF14: return "1.4";
        case pvPDF15: return "1.5";
        case pvPDF16: return "1.6";
        case pvPDF17: return "1.7";
        case pvPDF20: return "2.0";
    }
    return "1.4";
}

// Index of a filter name in the filter table (ASCIIHex, ASCII85, Flate,
// RunLength, LZW, CCITTFax, DCT), -1 for any other name.
int32_t FilterIndex(const std::string& Name)
{
    for (size_t i = 0; i < PDFFilterNames.size(); ++i)
        if (PDFFilterNames[i] == Name)
            return static_cast<int32_t>(i);
    return -1;
}

// The first five filters can be decoded here.
bool IsDecodableFilter(const std::string& Name)
{
    const int32_t Index = FilterIndex(Name);
    return Index >= 0 && Index <= 4;
}

// The bytes of a stream's data without moving its position; empty when the
// stream has none.
std::string StreamBytes(const TkxPDFStreamObject* Stream)
{
    if (!Stream->Data)
        return std::string();
    const int64_t Size = Stream->Data->GetSize();
    const rtl::TMemoryStream& Held = *Stream->Data;   // read only: shared file bytes stay shared
    if (Size <= 0 || Held.Memory() == nullptr)
        return std::string();
    return std::string(static_cast<const char*>(Held.Memory()), static_cast<size_t>(Size));
}

// The bytes a string object stands for (a hexadecimal string's digit pairs,
// a literal string's content as the reader resolved it).
std::string StringBytes(const TkxPDFStringObject* Str)
{
    return Str->IsHex ? HexTextToString(Str->GetContent()) : Str->GetContent();
}

// The /Contents string of the signature dictionary being written, which the
// writer never encrypts (ISO 32000-1, 7.6.1); set while that dictionary, or
// the signature field holding it directly, is turned into text.
thread_local const TkxPDFStringObject* KeptSignatureContents = nullptr;

class TKeepSignatureContents {
public:
    explicit TKeepSignatureContents(const TkxPDFStringObject* Contents) : FPrevious(KeptSignatureContents)
    {
        if (Contents)
            KeptSignatureContents = Contents;
    }
    ~TKeepSignatureContents() { KeptSignatureContents = FPrevious; }
    TKeepSignatureContents(const TKeepSignatureContents&) = delete;
    TKeepSignatureContents& operator=(const TKeepSignatureContents&) = delete;

private:
    const TkxPDFStringObject* FPrevious;
};

// Entries of the information dictionary that were set through its
// properties hold their finished literal text, encrypted (or not) when they
// were set. They are built again with the encryption state of this save, so
// that a title set before encryption was switched on (or under other
// settings) is not written as plain or foreign bytes into the file.
void RefreshInfoTexts(TkxPDFInfo& Info)
{
    TkxPDFDictObject* Dict = Info.GetDict();
    if (!Dict)
        return;
    auto Built = [Dict](const char* Key) {
        auto* Name = kxAs<TkxPDFNameObject>(Dict->FindValue(Key));
        return Name && !Name->Text.empty() && Name->Text.front() == '(';
    };
    if (Built("/Title")) Info.SetTitle(Info.GetTitle());
    if (Built("/Author")) Info.SetAuthor(Info.GetAuthor());
    if (Built("/Subject")) Info.SetSubject(Info.GetSubject());
    if (Built("/Keywords")) Info.SetKeywords(Info.GetKeywords());
    if (Built("/Creator")) Info.SetCreator(Info.GetCreator());
    if (Built("/CreationDate")) Info.SetCreationDate(Info.GetCreationDate());
    if (Built("/ModDate")) Info.SetModDate(Info.GetModDate());
}

}  // namespace

// ---------------------------------------------------------------------------
// Small text helpers

std::string TkxCustomPDFDocument::EntryLine(const std::string& Key, const std::string& ValueText)
{
    if (ValueText.empty())
        return std::string();
    return Key + " " + ValueText + kCRLF;
}

std::string TkxCustomPDFDocument::ViewerPreferencesText() {
    TkxPDFViewerPreferences& Preferences = *FState->Catalog->ViewerPreferences;
    std::string Text = Preferences.GetDictText();
    std::string Others;
    if (TkxPDFDictObject* Dict = Preferences.GetDict())
        for (int32_t i = 0; i < Dict->GetCount(); ++i)
            if (!TkxPDFViewerPreferences::IsTextKey(Dict->GetKey(i)->Text))
                Others += EntryLine(Dict->GetKey(i)->Text, ObjectToText(FState->CatalogNumber, Dict->GetValue(i)));
    if (Others.empty()) return Text;
    // Inside the published entries' "<< ... >>", or a dictionary of its own.
    return Text.empty() ? WrapDictionary(Others) : Text.substr(0, Text.size() - 2) + Others + ">>";
}

// An entry whose value comes out as null (a reference to an object that is
// not written, or to one that holds null) is left out: absent is what it
// means, and readers that expect a dictionary there need not meet a null.
std::string TkxCustomPDFDocument::PresentEntryLine(const std::string& Key, TkxPDFObject* Value, int32_t ObjectNumber)
{
    if (TkxPDFIndirectObject* Held = FState->Store->FindByReference(Value);
        Held && (!Held->Value || Held->Value->IsNull()))
        return std::string();
    const std::string Text = ObjectToText(ObjectNumber, Value);
    return Text == "null" ? std::string() : EntryLine(Key, Text);
}

std::string TkxCustomPDFDocument::ObjectHeader(int32_t N) { return std::to_string(N) + " 0 obj"; }

std::string TkxCustomPDFDocument::ReferenceText(int32_t N) { return std::to_string(N) + " 0 R"; }

std::string TkxCustomPDFDocument::WrapObject(int32_t N, const std::string& Body)
{
    return std::string(kCRLF) + ObjectHeader(N) + kCRLF + Body + kCRLF + "endobj" + kCRLF;
}

std::string TkxCustomPDFDocument::WrapDictionary(const std::string& Entries)
{
    return std::string("<<") + kCRLF + Entries + ">>";
}

std::string TkxCustomPDFDocument::FormatXRefEntry(int64_t Offset, int32_t Generation, const std::string& Kind)
{
    return rtl::Format("%.10lld %.5d %s", static_cast<long long>(Offset), Generation, Kind.c_str());
}

int32_t TkxCustomPDFDocument::NextOutputNumber() { return ++FState->LastOutputNumber; }

// ---------------------------------------------------------------------------
// Output

int64_t TkxCustomPDFDocument::OutputPosition() const
{
    return FState->OutputFilter->Seek(0, rtl::soCurrent);
}

void TkxCustomPDFDocument::PutText(const std::string& Text)
{
    if (!Text.empty())
        FState->OutputFilter->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void TkxCustomPDFDocument::RecordOffset(int64_t Offset)
{
    if (Offset < 0 || Offset > kMaxXRefOffset)
        throw rtl::EWriteError(rtl::Format("Object offset %lld does not fit a cross-reference entry",
                                           static_cast<long long>(Offset)));
    FState->XRefOffsets.push_back(Offset);
}

void TkxCustomPDFDocument::WriteRecorded(const std::string& Text, int32_t N)
{
    // The object's text begins with CR LF; its offset is that of "N 0 obj".
    const bool LeadingBreak = Text.compare(0, 2, kCRLF) == 0;
    RecordOffset(OutputPosition() + (LeadingBreak ? 2 : 0));
    PutText(Text);
}

bool TkxCustomPDFDocument::WriterEncrypts() const
{
    return FState->Encryption && IsEncryptionEnabled();
}

// ---------------------------------------------------------------------------
// Objects to text

std::string TkxCustomPDFDocument::ObjectToText(int32_t ObjectNumber, TkxPDFObject* Obj)
{
    if (!Obj)
        return std::string();
    switch (Obj->Kind) {
        case pkBoolean: return static_cast<TkxPDFBooleanObject*>(Obj)->GetText();
        case pkInteger: return static_cast<TkxPDFIntegerObject*>(Obj)->GetText();
        case pkInt64: return static_cast<TkxPDFInt64Object*>(Obj)->GetText();
        case pkReal: return static_cast<TkxPDFRealObject*>(Obj)->GetText();
        case pkString: {
            auto* Str = static_cast<TkxPDFStringObject*>(Obj);
            // Encrypted from the bytes the string holds, whatever they are
            // (a UTF-16 text keeps its byte-order mark and every character).
            if (ObjectNumber != -1 && WriterEncrypts() && Str != KeptSignatureContents)
                return "<" + StrToHexText(EncryptData(StringBytes(Str), ObjectNumber)) + ">";
            if (Str->IsHex)
                return Str->Text;
            return "(" + EscapePDFLiteral(Str->GetContent()) + ")";
        }
        case pkName: return static_cast<TkxPDFNameObject*>(Obj)->Text;
        case pkArray: return ArrayToText(ObjectNumber, static_cast<TkxPDFArrayObject*>(Obj));
        case pkDictionary: return DictToText(ObjectNumber, static_cast<TkxPDFDictObject*>(Obj));
        case pkStream: return StreamToText(ObjectNumber, static_cast<TkxPDFStreamObject*>(Obj));
        case pkNull: return "null";
        case pkReference: return ReferenceToText(static_cast<TkxPDFIndirectReference*>(Obj));
        case pkIndirectObject:
            // Never put there by the loaders or the editing operations; writing
            // it out in the middle of another object would break the numbering
            // the cross-reference section relies on, so its value stands here.
            return ObjectToText(ObjectNumber, static_cast<TkxPDFIndirectObject*>(Obj)->Value.get());
    }
    return std::string();
}

// The text of a value inside an array or dictionary: a missing value (or one
// that yields no text) is written as null, never as nothing.
std::string TkxCustomPDFDocument::ValueText(int32_t ObjectNumber, TkxPDFObject* Obj)
{
    // Objects from files are bounded by the reader; this guards values that
    // program code nests without end.
    struct TDepth {
        int32_t& Depth;
        explicit TDepth(int32_t& d) : Depth(d) { ++Depth; }
        ~TDepth() { --Depth; }
    } Guard(WriteDepth);
    if (WriteDepth > 2 * kMaxObjectNesting)
        return "null";
    std::string Text = ObjectToText(ObjectNumber, Obj);
    return Text.empty() ? std::string("null") : Text;
}

std::string TkxCustomPDFDocument::ArrayToText(int32_t ObjectNumber, TkxPDFArrayObject* Array)
{
    std::string Text = "[ ";
    for (int32_t i = 0; i < Array->GetCount(); ++i) {
        Text += ValueText(ObjectNumber, Array->GetItem(i));
        Text += ' ';
    }
    Text += ']';
    return Text;
}

std::string TkxCustomPDFDocument::DictToText(int32_t ObjectNumber, TkxPDFDictObject* Dict)
{
    auto* Type = kxAs<TkxPDFNameObject>(Dict->FindValue("/Type"));
    const bool IsPage = Type && Type->Text == "/Page";
    const TkxPDFDictObject* Signature = SignatureDictionaryOf(*Dict);
    if (!Signature && FState->SignatureValues.count(Dict))
        Signature = Dict;
    const TKeepSignatureContents Keep(Signature ? kxAs<TkxPDFStringObject>(Signature->FindValue("/Contents")) : nullptr);
    // Pages hang below the one page tree node written; a /Parent of their
    // own would stand twice. A page that the tree does not list (one an
    // annotation's /P or a structure element's /Pg names, outside the
    // source's page tree) is no child of it: it keeps its own /Parent only
    // where that is written.
    const bool Listed = IsPage && FState->WrittenPages.count(Dict);
    std::string Lines;
    for (int32_t i = 0; i < Dict->GetCount(); ++i) {
        const TkxPDFNameObject* Key = Dict->GetKey(i);
        if (IsPage && Key->Text == "/Parent") {
            const std::string Parent = Listed ? std::string() : ValueText(ObjectNumber, Dict->GetValue(i));
            if (!Parent.empty() && Parent != "null")
                Lines += Key->Text + " " + Parent + kCRLF;
            continue;
        }
        Lines += Key->Text + " " + ValueText(ObjectNumber, Dict->GetValue(i)) + kCRLF;
    }
    if (Listed)
        Lines += "/Parent " + ReferenceText(FState->PagesNumber) + kCRLF;
    return WrapDictionary(Lines);
}

std::string TkxCustomPDFDocument::ReferenceToText(TkxPDFIndirectReference* Reference)
{
    TkxPDFIndirectObject* Target = FState->Store->FindByReference(Reference);
    if (!Target && FState->WriteStore)
        Target = FState->WriteStore->FindByReference(Reference);
    // Every written object is generation 0; an object that is not written
    // (or not there at all) is null, as a missing object means in PDF.
    if (Target && Target->UseCount != 0 && Target->OutputNumber != 0)
        return ReferenceText(Target->OutputNumber);
    return "null";
}

void TkxCustomPDFDocument::PrepareStream(int32_t ObjectNumber, TkxPDFStreamObject* Stream, std::string& DictText,
                                         std::string& Data, bool& Direct)
{
    // The stored stream is never changed: the steps work on copies. When no
    // step applies the data is written as it is held (Direct), without a copy.
    const bool Encrypting = ObjectNumber != -1 && WriterEncrypts();
    const bool Compressing = FState->Compression && FState->Compression->Enabled;
    const bool Encoding = FState->ASCIIEncoding && FState->ASCIIEncoding->Enabled;
    Direct = !FState->StripFilters && !Compressing && !Encoding && !Encrypting;
    std::unique_ptr<TkxPDFDictObject> Dict =
        Stream->Dict ? kxClone(Stream->Dict.get()) : std::make_unique<TkxPDFDictObject>();
    int64_t Length = 0;
    if (Direct) {
        Data.clear();
        Length = Stream->Data ? std::max<int64_t>(Stream->Data->GetSize(), 0) : 0;
    } else {
        Data = StreamBytes(Stream);
        if (FState->StripFilters)
            Data = RemoveDecodableFilters(Dict.get(), Data);
        if (Compressing)
            Data = CompressStreamData(Dict.get(), Data);
        if (Encoding)
            Data = ASCIIEncodeStreamData(Dict.get(), Data);
        if (Encrypting)
            Data = EncryptData(Data, ObjectNumber);   // RC4 keeps the length
        Length = static_cast<int64_t>(Data.size());
    }
    // /Length is always the number of bytes written, whatever the source said.
    if (Length <= std::numeric_limits<int32_t>::max())
        Dict->SetInteger("/Length", static_cast<int32_t>(Length));
    else
        Dict->SetValue("/Length", std::make_unique<TkxPDFInt64Object>(Length));
    DictText = ObjectToText(ObjectNumber, Dict.get());
}

std::string TkxCustomPDFDocument::StreamToText(int32_t ObjectNumber, TkxPDFStreamObject* Stream)
{
    std::string DictText, Data;
    bool Direct = false;
    PrepareStream(ObjectNumber, Stream, DictText, Data, Direct);
    return DictText + kCRLF + "stream" + kCRLF + (Direct ? StreamBytes(Stream) : Data) + kCRLF + "endstream";
}

void TkxCustomPDFDocument::WriteIndirectObject(TkxPDFIndirectObject* Obj)
{
    const int32_t N = Obj->OutputNumber;
    if (auto* Stream = kxAs<TkxPDFStreamObject>(Obj->Value.get())) {
        // The same bytes as WrapObject(N, StreamToText(...)), but the data goes
        // to the file as it is instead of through more copies.
        std::string DictText, Data;
        bool Direct = false;
        PrepareStream(N, Stream, DictText, Data, Direct);
        WriteRecorded(std::string(kCRLF) + ObjectHeader(N) + kCRLF + DictText + kCRLF + "stream" + kCRLF, N);
        if (!Direct)
            PutText(Data);
        else if (const rtl::TMemoryStream* Held = Stream->Data.get(); Held && Stream->Data->GetSize() > 0 && Held->Memory())
            FState->OutputFilter->WriteBuffer(Held->Memory(), Stream->Data->GetSize());
        PutText(std::string(kCRLF) + "endstream" + kCRLF + "endobj" + kCRLF);
        return;
    }
    TkxPDFObject* Value = Obj->Value.get();
    // An object whose whole value is a reference ("5 0 obj 6 0 R endobj") is
    // written as what the reference leads to: other readers take the
    // reference's number for the object and then miss "endobj" (some drop the
    // page that uses it). A stream cannot be copied into a second object, so
    // a reference to one stays; a reference to nothing is null.
    if (Value && Value->IsReference()) {
        TkxPDFObject* Target = FState->Store->ResolveObject(Value);
        if (!Target)
            Value = nullptr;
        else if (!Target->IsStream())
            Value = Target;
    }
    std::string Text = ObjectToText(N, Value);
    if (Text.empty())
        Text = "null";
    WriteRecorded(WrapObject(N, Text), N);
}

// ---------------------------------------------------------------------------
// Stream encoding steps

bool TkxCustomPDFDocument::EncodeCompressed(const std::string& Data, uint8_t Method, uint8_t Level, std::string& Result)
{
    switch (Method) {
        case 0: {
            TkxFlateFilter Filter;
            Result = Filter.EncodeStringLevel(Data, static_cast<TCompressionLevel>(std::min<uint8_t>(Level, 3)));
            return true;
        }
        case 1: {
            TkxRLEFilter Filter;
            Result = Filter.EncodeString(Data);
            return true;
        }
    }
    return false;
}

std::string TkxCustomPDFDocument::EncodeASCII(const std::string& Data, uint8_t Method)
{
    if (Method == 1) {
        TkxAscii85Filter Filter;
        return Filter.EncodeString(Data);
    }
    TkxAsciiHexFilter Filter;
    return Filter.EncodeString(Data);
}

TkxPDFObject* TkxCustomPDFDocument::ResolveFilterValue(TkxPDFDictObject* Dict, bool& IsArray,
                                                       std::vector<std::string>& Names)
{
    Names.clear();
    IsArray = false;
    TkxPDFObject* F = FState->Store->ResolveObject(Dict->FindValue("/Filter"));
    if (!F || F->IsNull())
        return nullptr;
    if (auto* Name = kxAs<TkxPDFNameObject>(F)) {
        Names.push_back(Name->Text);
        return F;
    }
    if (auto* Array = kxAs<TkxPDFArrayObject>(F)) {
        IsArray = true;
        for (int32_t i = 0; i < Array->GetCount(); ++i) {
            // Each item must be a name (an item reached through a reference counts).
            auto* Item = kxCast<TkxPDFNameObject>(FState->Store->ResolveObject(Array->GetItem(i)));
            Names.push_back(Item->Text);
        }
        // An empty array names no filter.
        return Names.empty() ? nullptr : F;
    }
    throw EUnexpectedFilterObject(rtl::Format(SUnexpectedFilterObject, F->GetTypeName().c_str()));
}

void TkxCustomPDFDocument::PutFilterFirst(TkxPDFDictObject* Dict, const std::string& FilterName,
                                          const std::vector<std::string>& OldNames)
{
    // The filter list is built anew in the (copied) stream dictionary: an
    // array reached through a reference may be shared by other streams and is
    // never changed.
    if (OldNames.empty()) {
        Dict->SetName("/Filter", FilterName);
        // Parameters for no filter would be taken as the new filter's.
        Dict->DeleteKey("/DecodeParms");
        return;
    }
    auto Filters = std::make_unique<TkxPDFArrayObject>();
    Filters->Add(std::make_unique<TkxPDFNameObject>(FilterName));
    for (const std::string& Name : OldNames)
        Filters->Add(std::make_unique<TkxPDFNameObject>(Name));
    Dict->SetValue("/Filter", std::move(Filters));

    // /DecodeParms stays aligned with /Filter: null for the new first filter,
    // then the old parameters in their places.
    TkxPDFObject* Parms = FState->Store->ResolveObject(Dict->FindValue("/DecodeParms"));
    if (!Parms || Parms->IsNull()) {
        Dict->DeleteKey("/DecodeParms");
        return;
    }
    auto Aligned = std::make_unique<TkxPDFArrayObject>();
    Aligned->Add(std::make_unique<TkxPDFNullObject>());
    if (auto* Array = kxAs<TkxPDFArrayObject>(Parms)) {
        for (int32_t i = 0; i < Array->GetCount(); ++i) {
            TkxPDFObject* Item = FState->Store->ResolveObject(Array->GetItem(i));
            Aligned->Add(Item ? Item->Clone() : std::make_unique<TkxPDFNullObject>());
        }
    } else {
        Aligned->Add(Parms->Clone());
    }
    while (Aligned->GetCount() < static_cast<int32_t>(OldNames.size()) + 1)
        Aligned->Add(std::make_unique<TkxPDFNullObject>());
    Dict->SetValue("/DecodeParms", std::move(Aligned));
}

std::string TkxCustomPDFDocument::CompressStreamData(TkxPDFDictObject* Dict, const std::string& Data)
{
    const uint8_t Method = FState->Compression->Method;
    if (Method > 1)
        return Data;
    const std::string Chosen = kxCompressionFilterNames[Method];
    bool IsArray = false;
    std::vector<std::string> Names;
    ResolveFilterValue(Dict, IsArray, Names);
    if (!Names.empty()) {
        if (!IsArray) {
            const std::string& F = Names.front();
            if (F == "/DCTDecode" || F == "/JBIG2Decode" || F == Chosen || F == "/CCITTFaxDecode")
                return Data;
        } else {
            for (const std::string& F : Names)
                if (F == kxCompressionFilterNames[0] || F == kxCompressionFilterNames[1] || F == "/CCITTFaxDecode")
                    return Data;
        }
    }
    std::string Result;
    if (!EncodeCompressed(Data, Method, FState->Compression->Level, Result))
        return Data;
    PutFilterFirst(Dict, Chosen, Names);
    return Result;
}

std::string TkxCustomPDFDocument::ASCIIEncodeStreamData(TkxPDFDictObject* Dict, const std::string& Data)
{
    const uint8_t Method = FState->ASCIIEncoding->Method > 1 ? 0 : FState->ASCIIEncoding->Method;
    const std::string Chosen = kxASCIIFilterNames[Method];
    bool IsArray = false;
    std::vector<std::string> Names;
    ResolveFilterValue(Dict, IsArray, Names);
    if (!Names.empty() && Names.front() == Chosen)
        return Data;
    std::string Result = EncodeASCII(Data, Method);
    PutFilterFirst(Dict, Chosen, Names);
    return Result;
}

std::string TkxCustomPDFDocument::RemoveDecodableFilters(TkxPDFDictObject* Dict, const std::string& Data)
{
    bool IsArray = false;
    std::vector<std::string> Names;
    ResolveFilterValue(Dict, IsArray, Names);
    if (Names.empty())
        return Data;
    // The parameters of each filter, null where there are none.
    std::vector<std::unique_ptr<TkxPDFObject>> Parms;
    TkxPDFObject* ParmsValue = FState->Store->ResolveObject(Dict->FindValue("/DecodeParms"));
    if (auto* Array = kxAs<TkxPDFArrayObject>(ParmsValue)) {
        for (int32_t i = 0; i < Array->GetCount(); ++i) {
            TkxPDFObject* Item = FState->Store->ResolveObject(Array->GetItem(i));
            Parms.push_back(Item ? Item->Clone() : nullptr);
        }
    } else if (ParmsValue && !ParmsValue->IsNull()) {
        Parms.push_back(ParmsValue->Clone());
    }
    Parms.resize(std::max(Parms.size(), Names.size()));

    std::string Result = Data;
    size_t Removed = 0;
    // Leading filters are undone while they can be: a decodable one without
    // parameters (a predictor, for one, is not undone here).
    while (Removed < Names.size() && IsDecodableFilter(Names[Removed]) &&
           (!Parms[Removed] || Parms[Removed]->IsNull())) {
        Result = DecodeStringByFilter(FilterIndex(Names[Removed]), Result);
        ++Removed;
    }
    if (Removed == 0)
        return Data;
    if (Removed == Names.size()) {
        Dict->DeleteKey("/Filter");
        Dict->DeleteKey("/DecodeParms");
        return Result;
    }
    auto Filters = std::make_unique<TkxPDFArrayObject>();
    auto Aligned = std::make_unique<TkxPDFArrayObject>();
    bool AnyParms = false;
    for (size_t i = Removed; i < Names.size(); ++i) {
        Filters->Add(std::make_unique<TkxPDFNameObject>(Names[i]));
        AnyParms = AnyParms || (Parms[i] && !Parms[i]->IsNull());
        Aligned->Add(Parms[i] ? std::move(Parms[i]) : std::make_unique<TkxPDFNullObject>());
    }
    Dict->SetValue("/Filter", std::move(Filters));
    if (AnyParms)
        Dict->SetValue("/DecodeParms", std::move(Aligned));
    else
        Dict->DeleteKey("/DecodeParms");
    return Result;
}

// ---------------------------------------------------------------------------
// The steps of a write

void TkxCustomPDFDocument::WriteHeader()
{
    PutText(std::string("%PDF-") + VersionText(GetPDFVersion()) + kCRLF + "%\xE2\xE3\xCF\xD3" + kCRLF);
}

void TkxCustomPDFDocument::WriteCatalogInfoAndPages()
{
    TkxPDFCatalog* Catalog = FState->Catalog.get();
    auto Entry = [this](const std::string& Key, TkxPDFObject* Value) {
        return PresentEntryLine(Key, Value, FState->CatalogNumber);
    };
    std::string Body = EntryLine("/Type", "/Catalog") + EntryLine("/Pages", ReferenceText(FState->PagesNumber));
    if (Catalog && Catalog->Metadata)
        Body += Entry("/Metadata", Catalog->Metadata.get());
    if (FPageMode != pmNone && static_cast<size_t>(FPageMode) < PDFPageModeNames.size())
        Body += EntryLine("/PageMode", std::string(PDFPageModeNames[FPageMode]));
    if (FPageLayout != plNone && static_cast<size_t>(FPageLayout) < PDFPageLayoutNames.size())
        Body += EntryLine("/PageLayout", std::string(PDFPageLayoutNames[FPageLayout]));
    if (Catalog) {
        Body += Entry("/Names", Catalog->Names.get());
        Body += Entry("/Outlines", Catalog->Outlines.get());
        if (Catalog->ViewerPreferences) Body += EntryLine("/ViewerPreferences", ViewerPreferencesText());
        Body += Entry("/AcroForm", Catalog->AcroForm.get());
        Body += Entry("/OpenAction", Catalog->OpenAction.get());
        Body += Entry("/AA", Catalog->AA.get());
        // The source's other entries, after those built here; a page mode or
        // layout set on the document replaces an unknown one carried.
        for (int32_t i = 0; Catalog->Carried && i < Catalog->Carried->GetCount(); ++i) {
            const std::string& Key = Catalog->Carried->GetKey(i)->Text;
            if ((Key == "/PageMode" && FPageMode != pmNone) || (Key == "/PageLayout" && FPageLayout != plNone))
                continue;
            Body += Entry(Key, Catalog->Carried->GetValue(i));
        }
    }
    WriteRecorded(WrapObject(FState->CatalogNumber, WrapDictionary(Body)), FState->CatalogNumber);

    TkxPDFDictObject* InfoDict = FState->Info ? FState->Info->GetDict() : nullptr;
    std::string InfoText = InfoDict ? ObjectToText(FState->InfoNumber, InfoDict) : WrapDictionary("");
    WriteRecorded(WrapObject(FState->InfoNumber, InfoText), FState->InfoNumber);

    WritePagesAndObjects();
}

void TkxCustomPDFDocument::WritePagesAndObjects()
{
    DoStatusMessage(SWritingPages);
    std::string Kids = "[ ";
    for (TkxPDFIndirectObject* Page : FState->PageList) {
        Kids += ReferenceText(Page->OutputNumber);
        Kids += ' ';
    }
    Kids += ']';
    const std::string Body = std::string("/Type /Pages") + kCRLF + "/Count " +
                             std::to_string(FState->PageList.size()) + kCRLF + "/Kids " + Kids + kCRLF;
    WriteRecorded(WrapObject(FState->PagesNumber, WrapDictionary(Body)), FState->PagesNumber);

    TkxPDFObjectStore* Stores[2] = {FState->Store.get(), FState->WriteStore.get()};
    int64_t Total = 0;
    for (TkxPDFObjectStore* S : Stores)
        Total += S ? S->GetCount() : 0;
    int64_t K = 0;
    for (TkxPDFObjectStore* S : Stores) {
        if (!S)
            continue;
        for (int32_t i = 0; i < S->GetCount(); ++i) {
            TkxPDFIndirectObject* Obj = S->GetItem(i);
            if (Obj->UseCount != 0)
                WriteIndirectObject(Obj);
            ++K;
            if (OnIOProgress)
                DoIOProgress(static_cast<int32_t>(K * 100 / Total));
        }
    }
}

void TkxCustomPDFDocument::WriteXRefAndTrailer()
{
    int32_t EncryptNumber = 0;
    if (WriterEncrypts()) {
        std::unique_ptr<TkxPDFDictObject> Dict = BuildEncryptDictionary();
        const std::string Text = ObjectToText(-1, Dict.get());   // its strings are not encrypted
        EncryptNumber = NextOutputNumber();
        WriteRecorded(WrapObject(EncryptNumber, Text), EncryptNumber);
    }

    const int64_t XRefOffset = OutputPosition();
    const size_t Count = FState->XRefOffsets.size();
    std::string Table = std::string("xref") + kCRLF + "0 " + std::to_string(Count + 1) + kCRLF;
    Table.reserve(Table.size() + (Count + 1) * 20);
    Table += FormatXRefEntry(0, 65535, "f") + kCRLF;
    for (int64_t Offset : FState->XRefOffsets)
        Table += FormatXRefEntry(Offset, 0, "n") + kCRLF;
    PutText(Table);

    std::string Entries = EntryLine("/Size", std::to_string(Count + 1)) + EntryLine("/Root", ReferenceText(1)) +
                          EntryLine("/Info", ReferenceText(2));
    if (FState->Trailer && FState->Trailer->IDArray)
        Entries += EntryLine("/ID", ObjectToText(-1, FState->Trailer->IDArray.get()));
    if (EncryptNumber != 0)
        Entries += EntryLine("/Encrypt", ReferenceText(EncryptNumber));
    // The source trailer's entries of the producer's own, after those built
    // here. Strings standing in a trailer are never encrypted.
    if (const TkxPDFDictObject* Carried = FState->Trailer ? FState->Trailer->Carried.get() : nullptr)
        for (int32_t i = 0; i < Carried->GetCount(); ++i)
            Entries += PresentEntryLine(Carried->GetKey(i)->Text, Carried->GetValue(i), -1);
    PutText(std::string("trailer") + kCRLF + WrapDictionary(Entries) + kCRLF + "startxref" + kCRLF +
            std::to_string(XRefOffset) + kCRLF + "%%EOF" + kCRLF);
}

void TkxCustomPDFDocument::WriteDocument()
{
    if (!FState || !FState->OutputFilter)
        throw EPDFException("No output for the document");
    TkxPDFDocumentState& S = *FState;
    // Whatever happens, the write's own bookkeeping goes with it.
    struct TCleanup {
        TkxPDFDocumentState& State;
        ~TCleanup() {
            State.WriteStore.reset();
            State.WrittenPages.clear();
            State.XRefOffsets.clear();
        }
    } Cleanup{S};

    S.CatalogNumber = 1;
    S.InfoNumber = 2;
    S.PagesNumber = 3;
    S.XRefOffsets.clear();
    S.LastOutputNumber = 3;
    WriteDepth = 0;

    // The encryptor is made anew for every save, before any text is encrypted,
    // so that changed passwords take effect and every string and stream of
    // this file is encrypted with this file's key.
    if (WriterEncrypts())
        CreateEncryptor();
    if (S.Info) {
        RefreshInfoTexts(*S.Info);
        S.Info->SetProducer(rtl::Utf8ToWide(kProducer));
    }

    S.WriteStore = std::make_unique<TkxPDFObjectStore>();
    S.WrittenPages.clear();
    for (const TkxPDFIndirectObject* Page : S.PageList)
        S.WrittenPages.insert(Page->Value.get());
    DoStatusMessage(SBuildingOutlines);
    BuildOutlineRoot();

    DoStatusMessage(SBuildingObjects);
    for (TkxPDFObjectStore* Store : {S.Store.get(), S.WriteStore.get()}) {
        for (int32_t i = 0; i < Store->GetCount(); ++i) {
            TkxPDFIndirectObject* Obj = Store->GetItem(i);
            if (Obj->UseCount != 0)
                Obj->OutputNumber = NextOutputNumber();
        }
    }

    WriteHeader();
    WriteCatalogInfoAndPages();
    DoStatusMessage(SWritingXRefTable);
    WriteXRefAndTrailer();
}

}  // namespace kx
