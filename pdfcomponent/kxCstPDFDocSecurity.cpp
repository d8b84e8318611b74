// The document's side of the standard security handler: opening an encrypted
// file with a password, and the encryptor, the /Encrypt dictionary and the new
// /ID of an encrypted save.
#include <string>
#include <unordered_set>

#include "platform/kernel/Com.h"
#include "platform/kernel/Kernel.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"

namespace kx {

namespace {

// The first seed of the file identifier of every encrypted save.
const char* const kFileIDSeed = "Output1.pdf";

// An integer entry of /Encrypt, Default when absent; any other kind than a
// direct integer (a /Length of 128.0) is a damaged file.
int32_t IntegerEntry(TkxPDFDictObject* Dict, const char* Key, int32_t Default) {
    TkxPDFObject* Value = Dict->FindValue(Key);
    if (!Value || Value->IsNull()) return Default;
    auto* Integer = kxAs<TkxPDFIntegerObject>(Value);
    if (!Integer) throw EPDFFileCorruptedError();
    return Integer->Value;
}

// The /Encrypt entries that decide how the file is encrypted; anything this
// handler cannot decrypt is refused here, before a decryptor exists.
void ReadHandler(TkxPDFDictObject* Encrypt, TkxPDFDecrypt& Decryptor) {
    TkxPDFObject* Filter = Encrypt->FindValue("/Filter");
    auto* FilterName = kxAs<TkxPDFNameObject>(Filter);
    if (!FilterName || FilterName->Text != "/Standard")
        throw EkxUnsupportedEncryption(rtl::Format(
            "Unsupported security handler (%s): only the standard security handler can be read",
            FilterName ? FilterName->Text.c_str() : (Filter ? Filter->GetTypeName().c_str() : "none")));
    const int32_t V = IntegerEntry(Encrypt, "/V", 0);
    const int32_t R = IntegerEntry(Encrypt, "/R", 0);
    if ((V != 1 && V != 2) || (R != 2 && R != 3))
        throw EkxUnsupportedEncryption(
            rtl::Format("Unsupported encryption (/V %d, /R %d): only RC4 encryption of revisions 2 and 3 "
                        "can be read",
                        V, R));
    // /V 1 is always 40 bits; /V 2 names its key length (40 when absent).
    const int32_t Bits = V == 1 ? 40 : IntegerEntry(Encrypt, "/Length", 40);
    if (Bits < 40 || Bits > 128 || Bits % 8 != 0)
        throw EkxUnsupportedEncryption(
            rtl::Format("Unsupported encryption key length (%d bits): RC4 keys of 40 to 128 bits can be read", Bits));
    Decryptor.SetHandler(R, Bits / 8);
}

// The bytes of a string object as a file holds them (hex digits turned into
// bytes; the reader has already resolved a literal's escapes).
std::string StringBytes(const TkxPDFStringObject& Str) {
    return Str.IsHex ? HexTextToString(Str.GetContent()) : Str.GetContent();
}

}  // namespace

bool TkxCustomPDFDocument::OpenEncrypted(const std::string& Password) {
    TkxPDFDocumentState& S = *FState;
    auto* Encrypt = kxAs<TkxPDFDictObject>(S.Trailer ? S.Trailer->Encrypt.get() : nullptr);
    if (!Encrypt) throw EkxUnsupportedEncryption("The encryption dictionary of the document is missing");

    auto Decryptor = std::make_unique<TkxPDFDecrypt>();
    ReadHandler(Encrypt, *Decryptor);

    // The first /ID string is used as it stands, whatever its length.
    if (S.Trailer->IDArray && S.Trailer->IDArray->GetCount() > 0)
        Decryptor->SetFileID(StringBytes(*kxCast<TkxPDFStringObject>(S.Trailer->IDArray->GetItem(0))));

    TkxPDFObject* O = Encrypt->FindValue("/O");
    TkxPDFObject* U = Encrypt->FindValue("/U");
    Decryptor->SetOwnerEntry(O ? kxCast<TkxPDFStringObject>(O)->Text : std::string());
    Decryptor->SetUserEntry(U ? kxCast<TkxPDFStringObject>(U)->Text : std::string());

    TkxPDFObject* PObj = Encrypt->FindValue("/P");
    int64_t P;
    if (auto* I = kxAs<TkxPDFIntegerObject>(PObj))
        P = I->Value;
    else if (auto* I64 = kxAs<TkxPDFInt64Object>(PObj))
        P = I64->Value;
    else
        throw EInvalidPermission(SInvalidPermission);
    Decryptor->SetPermissionsValue(P);

    TkxPDFEncryptionSettings& Settings = *S.Encryption;
    S.Decryptor = std::move(Decryptor);
    Settings.SetEnabled(true);
    Settings.SetLevel(S.Decryptor->GetLevel());
    // Revision 3 carries the four extended permission bits whatever its key length.
    Settings.SetUserPermissions(
        PermissionsFromP(S.Decryptor->GetRevision() >= 3 ? 128 : S.Decryptor->GetKeyLength() * 8, P));

    const bool Accepted = S.Decryptor->Authenticate(Settings, Password);
    // A reader with a decryptor whose key was never found would turn every
    // string into noise; it gets one only for an accepted password.
    if (Accepted && S.Reader) S.Reader->Decryptor = S.Decryptor.get();
    return Accepted;
}

bool TkxCustomPDFDocument::GetIsOwner() const {
    return !FState || !FState->Decryptor || FState->Decryptor->GetIsOwner();
}

bool TkxCustomPDFDocument::IsEncryptionEnabled() const {
    return FState && FState->Encryption && FState->Encryption->GetEnabled();
}

void TkxCustomPDFDocument::CreateEncryptor() {
    TkxPDFDocumentState& S = *FState;
    if (S.Encryptor && S.Encryptor->MadeFrom(*S.Encryption)) return;
    // The identifier must differ between documents and between saves with
    // other settings (ISO 32000 asks for a unique one): the creation date
    // alone repeats for every copy of a document. Time, size and 16 bytes of
    // the cryptographic generator make it unique.
    std::string Seed2 = S.Info ? S.Info->GetCreationDate() : std::string();
    Seed2 += rtl::Format("|%.9f|%lld|%d|", rtl::Now(), static_cast<long long>(kernel::FileSize(S.WorkFileName)),
                         S.Store ? S.Store->GetCount() : 0);
    const std::array<uint8_t, 16> Random = kernel::UniqueBytes();
    Seed2.append(reinterpret_cast<const char*>(Random.data()), Random.size());
    std::unique_ptr<TkxPDFEncryption> Previous = std::move(S.Encryptor);
    S.Encryptor = std::make_unique<TkxPDFEncryption>(kFileIDSeed, *S.Encryption, Seed2);
    if (Previous) ReencryptInfoTexts(*Previous);
}

void TkxCustomPDFDocument::ReencryptInfoTexts(const TkxPDFEncryption& Previous) {
    // Texts set through the information properties are held as finished,
    // encrypted literals (name objects "(...)" of object 2); they were made
    // with the previous encryptor's key, so they are turned over to the new one.
    TkxPDFDictObject* Dict = FState->Info ? FState->Info->GetDict() : nullptr;
    if (!Dict) return;
    for (int32_t i = 0; i < Dict->GetCount(); ++i) {
        auto* Name = kxAs<TkxPDFNameObject>(Dict->GetValue(i));
        if (!Name || Name->Text.size() < 2 || Name->Text.front() != '(' || Name->Text.back() != ')') continue;
        const std::string Plain =
            Previous.EncryptData(UnescapePDFLiteral(Name->Text.substr(1, Name->Text.size() - 2)), 2);
        Name->Text = "(" + EscapePDFLiteral(FState->Encryptor->EncryptData(Plain, 2)) + ")";
    }
}

std::string TkxCustomPDFDocument::EncryptData(const std::string& Data, int32_t ObjectNumber) {
    if (!FState->Encryptor) CreateEncryptor();
    return FState->Encryptor->EncryptData(Data, ObjectNumber, 0);
}

std::unique_ptr<TkxPDFDictObject> TkxCustomPDFDocument::BuildEncryptDictionary() {
    TkxPDFDocumentState& S = *FState;
    if (!S.Encryptor) CreateEncryptor();
    const TkxPDFEncryption& E = *S.Encryptor;
    const bool Is40 = E.GetLevel() == el40bit;
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddName("/Filter", "/Standard");
    Dict->AddValue("/O", std::make_unique<TkxPDFStringObject>("<" + StrToHexText(E.GetOwnerEntry()) + ">", true));
    Dict->AddValue("/U", std::make_unique<TkxPDFStringObject>("<" + StrToHexText(E.GetUserEntry()) + ">", true));
    Dict->AddInteger("/P", E.GetPermissionsValue());
    Dict->AddInteger("/V", Is40 ? 1 : 2);
    Dict->AddInteger("/R", Is40 ? 2 : 3);
    Dict->AddInteger("/Length", Is40 ? 40 : 128);

    auto ID = std::make_unique<TkxPDFArrayObject>();
    const std::string IDText = "<" + StrToHexText(E.GetFileID()) + ">";
    ID->Add(std::make_unique<TkxPDFStringObject>(IDText, true));
    ID->Add(std::make_unique<TkxPDFStringObject>(IDText, true));
    S.Trailer->IDArray = std::move(ID);
    return Dict;
}

// ---------------------------------------------------------------------------
// Signature values of form fields

namespace {

bool TypedSignature(const TkxPDFDictObject& Dict) {
    auto* Type = kxAs<TkxPDFNameObject>(Dict.FindValue("/Type"));
    return Type && (Type->Text == "/Sig" || Type->Text == "/DocTimeStamp");
}

}  // namespace

void TkxCustomPDFDocument::NoteFieldSignatures() {
    TkxPDFDocumentState& S = *State();
    TkxPDFObjectStore& Store = *S.Store;
    TkxPDFDictObject* Form = S.Catalog && S.Catalog->AcroForm ? Store.ResolveDict(S.Catalog->AcroForm.get()) : nullptr;
    auto* Fields = Form ? kxAs<TkxPDFArrayObject>(Store.ResolveObject(Form->FindValue("/Fields"))) : nullptr;
    if (!Fields) return;
    // The /Contents of a signature value was never encrypted. The reader
    // knows a signature dictionary by its /Type, or as the direct /V of a
    // field whose own /FT is /Sig; one without /Type that a field names by
    // reference, or that a field inheriting /FT holds, had its /Contents
    // decrypted as it was read: that is undone (RC4 applied again gives back
    // the bytes), and the writer is told to leave it in the clear.
    auto Keep = [&](TkxPDFDictObject& Signature, const TkxPDFIndirectObject& Holder, bool UndoneByReader) {
        // A value that two fields name is turned back once.
        if (!S.SignatureValues.insert(&Signature).second) return;
        // Members of object streams were never decrypted string by string.
        if (UndoneByReader || !S.IsEncrypted || !S.Decryptor || GetObjectOffset(Holder.ObjectNumber) == 0) return;
        auto* Contents = kxAs<TkxPDFStringObject>(Signature.FindValue("/Contents"));
        std::string Bytes = Contents && !Contents->IsHex ? Contents->GetContent() : std::string();
        if (Bytes.empty()) return;
        S.Decryptor->DecryptString(Bytes, Holder.ObjectNumber, Holder.Generation);
        Contents->Text = "<" + StrToHexText(Bytes) + ">";
        Contents->IsHex = true;
    };
    struct TStep {
        TkxPDFObject* Field;
        bool Signature;   // /FT /Sig inherited
        int32_t Depth;
    };
    std::vector<TStep> Work;
    for (int32_t I = Fields->GetCount() - 1; I >= 0; --I) Work.push_back({Fields->GetItem(I), false, 0});
    std::unordered_set<const TkxPDFIndirectObject*> Seen;
    while (!Work.empty()) {
        const TStep Step = Work.back();
        Work.pop_back();
        TkxPDFIndirectObject* FieldObject = Store.FindByReference(Step.Field);
        if (!FieldObject || Step.Depth > kMaxFormFieldDepth || !Seen.insert(FieldObject).second) continue;
        auto* Field = kxAs<TkxPDFDictObject>(FieldObject->Value.get());
        if (!Field) continue;
        bool Signature = Step.Signature;
        if (auto* Type = kxAs<TkxPDFNameObject>(Store.ResolveObject(Field->FindValue("/FT"))))
            Signature = Type->Text == "/Sig";
        if (Signature) {
            TkxPDFObject* V = Field->FindValue("/V");
            if (TkxPDFIndirectObject* Held = Store.FindByReference(V)) {
                if (auto* Value = kxAs<TkxPDFDictObject>(Held->Value.get()))
                    Keep(*Value, *Held, TypedSignature(*Value));
            } else if (auto* Value = kxAs<TkxPDFDictObject>(V)) {
                Keep(*Value, *FieldObject, TypedSignature(*Value) || SignatureDictionaryOf(*Field));
            }
        }
        if (auto* Kids = kxAs<TkxPDFArrayObject>(Store.ResolveObject(Field->FindValue("/Kids"))))
            for (int32_t I = Kids->GetCount() - 1; I >= 0; --I)
                Work.push_back({Kids->GetItem(I), Signature, Step.Depth + 1});
    }
}

}  // namespace kx
