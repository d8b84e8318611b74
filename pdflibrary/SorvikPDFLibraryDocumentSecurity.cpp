// The standard security handler of TPDFDocument: reading /Encrypt, password
// checks for revisions 2 to 6, file and object keys, and the in-place
// encryption and decryption of an object's strings and streams. The
// computations themselves are in SorvikPDFLibrarySecurityCore.
#include <algorithm>
#include <unordered_set>

#include "pdflibrary/SorvikPDFLibraryAES.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibrarySecurityCore.h"
#include "pdflibrary/SorvikPDFLibraryTypes.h"

namespace pdflib {

namespace {

// Handler kinds (see TPDFDocument::GetHandlerKind).
constexpr uint8_t hkRC4_40 = 0;
constexpr uint8_t hkRC4_128 = 1;
constexpr uint8_t hkAESV2 = 2;
constexpr uint8_t hkAESV3R5 = 3;
constexpr uint8_t hkRC4Other = 5;
constexpr uint8_t hkAESV3R6 = 6;

bool IsAes256Kind(uint8_t Kind)
{
    return Kind == hkAESV3R5 || Kind == hkAESV3R6;
}

TPDFDictionary* AsDictionary(TPDFObject* Obj)
{
    return dynamic_cast<TPDFDictionary*>(Obj);
}

// The name value of a key (resolved), else an empty text.
std::string NameOf(const TPDFDictionary* Dict, std::string_view Key)
{
    if (auto* name = dynamic_cast<TPDFName*>(Dict->GetValue(Key, true)))
        return name->GetValue();
    return std::string();
}

// The number value of a key (resolved) as TPDFNumeric::GetInteger: rounded,
// low 32 bits kept, so 4294967292 and -4 give the same bits.
int32_t IntegerOf(const TPDFDictionary* Dict, std::string_view Key, int32_t Default)
{
    if (auto* number = dynamic_cast<TPDFNumeric*>(Dict->GetValue(Key, true)))
        return number->GetInteger();
    return Default;
}

std::string StringOf(const TPDFDictionary* Dict, std::string_view Key)
{
    if (auto* text = dynamic_cast<TPDFString*>(Dict->GetValue(Key, true)))
        return text->GetValue();
    return std::string();
}

// A stream whose data the handler must leave as stored: cross-reference
// streams are never encrypted (readers parse them before they know any key),
// a stream whose first filter is the Identity crypt filter is stored in clear
// on purpose, with /EncryptMetadata false so is the metadata stream, and so
// are the streams whose crypt filter (/StmF, or /EFF for embedded files) is
// /Identity.
bool KeepsStreamData(const TPDFDictionary* dict, const TPDFEncryption& Encryption)
{
    if (!dict)
        return false;
    const std::string type = NameOf(dict, "Type");
    if (type == "XRef")
        return true;
    if (type == "Metadata" && !Encryption.EncryptMetadata)
        return true;
    // An embedded-file stream: /Type /EmbeddedFile, or the /Params only such
    // streams have (this program's own carry no /Type). Taken from the
    // dictionary alone, so that loading and saving decide alike.
    const bool file = type == "EmbeddedFile" || AsDictionary(dict->GetValue("Params", true)) != nullptr;
    if (file ? Encryption.FilesClear : Encryption.StreamsClear)
        return true;
    TPDFObject* filter = dict->GetValue("Filter", true);
    TPDFObject* parms = dict->GetValue("DecodeParms", true);
    std::string first;
    if (auto* name = dynamic_cast<TPDFName*>(filter)) {
        first = name->GetValue();
    } else if (auto* list = dynamic_cast<TPDFArray*>(filter)) {
        if (auto* name = dynamic_cast<TPDFName*>(ResolveReferenceChain(list->GetItem(0))))
            first = name->GetValue();
        if (auto* parmList = dynamic_cast<TPDFArray*>(parms))
            parms = parmList->GetItem(0);
        else
            parms = nullptr;
    }
    if (first != "Crypt")
        return false;
    // Identity (the default name) and crypt filters of method /None leave the
    // data in the clear; a crypt filter whose method the handler does not
    // apply leaves them as stored, since decrypting them with another method
    // would only turn them into noise that the save then writes.
    const std::string cryptName = CryptFilterName(parms);
    return Encryption.CryptFilterClear(cryptName) || Encryption.CryptFilterForeign(cryptName);
}

}  // namespace

std::string CryptFilterName(TPDFObject* Parms)
{
    const TPDFDictionary* dict = AsDictionary(ResolveReferenceChain(Parms));
    return dict != nullptr ? NameOf(dict, "Name") : std::string();
}

bool TPDFEncryption::CryptFilterClear(const std::string& Name) const
{
    return Name.empty() || Name == "Identity" ||
           std::find(ClearFilters.begin(), ClearFilters.end(), Name) != ClearFilters.end();
}

bool TPDFEncryption::CryptFilterForeign(const std::string& Name) const
{
    return std::find(ForeignFilters.begin(), ForeignFilters.end(), Name) != ForeignFilters.end();
}

// ---------------------------------------------------------------------------
// Reading /Encrypt

int32_t TPDFDocument::EncryptionState()
{
    if (!FEncryption.Read)
        ReadEncryptDictionary();
    if (!FEncryption.Present)
        return 0;
    return FEncryption.Version != 0 ? 1 : 2;
}

bool TPDFDocument::IsDecryptable()
{
    return EncryptionState() == 1 && (FUserAccepted || FOwnerAccepted);
}

void TPDFDocument::ReadEncryptDictionary()
{
    FEncryption.KeyLength = 0;
    FEncryption.Revision = 0;
    FEncryption.Version = 0;
    FEncryption.P = 0;
    FEncryption.EncryptObjectNumber = 0;
    FEncryption.O.clear();
    FEncryption.U.clear();
    FEncryption.OE.clear();
    FEncryption.UE.clear();
    FEncryption.Perms.clear();
    FEncryption.AesMode = 0;
    FEncryption.EncryptMetadata = true;
    FEncryption.StringsClear = false;
    FEncryption.StreamsClear = false;
    FEncryption.FilesClear = false;
    FEncryption.UsedFilterName.clear();
    FEncryption.ClearFilters.clear();
    FEncryption.ForeignFilters.clear();
    FEncryption.Read = true;
    FEncryption.Present = false;
    if (!FTrailer)
        return;
    TPDFObject* value = FTrailer->GetValue("Encrypt", false);
    // Only a dictionary or a reference makes the document encrypted, as when
    // opening; /Encrypt null is the same as no entry.
    TPDFDictionary* dict = AsDictionary(value);
    if (auto* ref = dynamic_cast<TPDFIndRef*>(value)) {
        FEncryption.Present = true;
        FEncryption.EncryptObjectNumber = ref->GetRefObjectNumber();
        dict = AsDictionary(ref->Resolve());
    } else if (dict) {
        FEncryption.Present = true;
    }
    if (!dict)
        return;

    const std::string filter = NameOf(dict, "Filter");
    const int32_t v = IntegerOf(dict, "V", 0);
    const int32_t r = IntegerOf(dict, "R", 0);
    const int32_t length = IntegerOf(dict, "Length", 40);
    const std::string o = StringOf(dict, "O");
    const std::string u = StringOf(dict, "U");
    const int32_t p = IntegerOf(dict, "P", 0);

    auto storeValues = [&] {
        FEncryption.Revision = r;
        FEncryption.Version = v;
        FEncryption.O = o;
        FEncryption.U = u;
        FEncryption.P = p;
    };
    auto readEncryptMetadata = [&] {
        if (auto* flag = dynamic_cast<TPDFBoolean*>(dict->GetValue("EncryptMetadata", true)))
            FEncryption.EncryptMetadata = flag->GetValue();
    };
    // The crypt filter of /CF that /StrF, /StmF and /EFF name, else nullptr.
    // Each may name /Identity instead (their default; /EFF defaults to
    // /StmF): files that encrypt their embedded files only name /Identity
    // for strings and streams. Names other than /Identity must all be one.
    auto standardCryptFilter = [&]() -> TPDFDictionary* {
        const auto filterName = [&](std::string_view Key, const std::string& Absent) {
            const std::string name = NameOf(dict, Key);
            return name.empty() ? Absent : name;
        };
        const std::string strings = filterName("StrF", "Identity");
        const std::string streams = filterName("StmF", "Identity");
        const std::string files = filterName("EFF", streams);
        std::string used;
        for (const std::string* name : {&strings, &streams, &files}) {
            if (*name == "Identity")
                continue;
            if (!used.empty() && used != *name)
                return nullptr;
            used = *name;
        }
        if (used.empty())
            return nullptr;
        TPDFDictionary* filters = AsDictionary(dict->GetValue("CF", true));
        TPDFDictionary* filter = filters ? AsDictionary(filters->GetValue(used, true)) : nullptr;
        if (filter) {
            FEncryption.StringsClear = strings == "Identity";
            FEncryption.StreamsClear = streams == "Identity";
            FEncryption.FilesClear = files == "Identity";
            FEncryption.UsedFilterName = used;
        }
        return filter;
    };
    // The crypt filter's /Length counts bytes for the standard handler.
    auto filterKeyLength = [&](TPDFDictionary* CryptFilter, int32_t Absent) {
        if (dynamic_cast<TPDFNumeric*>(CryptFilter->GetValue("Length", true)))
            return static_cast<int32_t>(static_cast<int64_t>(IntegerOf(CryptFilter, "Length", 0)) * 8);
        return Absent;
    };

    if (filter == "Standard") {
        if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
            storeValues();
            FEncryption.KeyLength = (v == 2 || (v == 1 && r == 3)) ? length : 40;
        } else if (v == 4 && r == 4) {
            readEncryptMetadata();
            if (TPDFDictionary* cf = standardCryptFilter()) {
                const std::string method = NameOf(cf, "CFM");
                if (method == "AESV2") {
                    storeValues();
                    FEncryption.KeyLength = filterKeyLength(cf, 128);
                    FEncryption.AesMode = 1;
                    FHandlerKind = hkAESV2;
                } else if (method == "V2") {
                    storeValues();
                    // Without /Length the key is 128 bits, as every writer of
                    // version 4 files makes it and other readers assume.
                    FEncryption.KeyLength = filterKeyLength(cf, 128);
                }
            }
        } else if (v == 5 && (r == 5 || r == 6)) {
            readEncryptMetadata();
            if (TPDFDictionary* cf = standardCryptFilter()) {
                if (NameOf(cf, "CFM") == "AESV3") {
                    storeValues();
                    FEncryption.OE = StringOf(dict, "OE");
                    FEncryption.UE = StringOf(dict, "UE");
                    FEncryption.Perms = StringOf(dict, "Perms");
                    FEncryption.KeyLength = filterKeyLength(cf, 128);
                    FEncryption.AesMode = 2;
                    FHandlerKind = r == 5 ? hkAESV3R5 : hkAESV3R6;
                }
            }
        }
    }
    // The other crypt filters of /CF, which streams may name one by one:
    // /None (the default method) leaves their data in the clear; a method
    // or key length other than the handler's cannot be applied here.
    if (FEncryption.Version >= 4) {
        if (TPDFDictionary* filters = AsDictionary(dict->GetValue("CF", true))) {
            for (int32_t i = 0; i < filters->Count(); ++i) {
                const TPDFDictionaryEntry entry = filters->GetEntry(i);
                auto* cf = AsDictionary(ResolveReferenceChain(entry.Value));
                if (entry.Key == nullptr || cf == nullptr || entry.Key->GetValue() == "Identity")
                    continue;
                const std::string method = NameOf(cf, "CFM");
                if (method.empty() || method == "None") {
                    FEncryption.ClearFilters.push_back(entry.Key->GetValue());
                    continue;
                }
                const int32_t mode = method == "V2" ? 0 : method == "AESV2" ? 1 : method == "AESV3" ? 2 : -1;
                if (mode != FEncryption.AesMode ||
                    (mode == 0 && filterKeyLength(cf, 128) != FEncryption.KeyLength))
                    FEncryption.ForeignFilters.push_back(entry.Key->GetValue());
            }
        }
    }
    // The permissions follow the dictionary's /P even when its handler is
    // not understood (the record then keeps P = 0).
    DecodePermissions(p);
}

void TPDFDocument::DecodePermissions(int32_t P)
{
    FWorkingP = P;
    const uint32_t bits = static_cast<uint32_t>(P);
    FPermissions1 = static_cast<uint8_t>(((bits & 4) ? 1 : 0) | ((bits & 16) ? 2 : 0) | ((bits & 8) ? 4 : 0) |
                                         ((bits & 32) ? 8 : 0));
    FPermissions2 = static_cast<uint8_t>((bits >> 8) & 0x0F);
}

void TPDFDocument::ClearSecurityState()
{
    FEncryption = TPDFEncryption{};
    FPassword.clear();
    FUserAccepted = false;
    FOwnerAccepted = false;
    FFileKeyInUse.clear();
    FWorkingKey.clear();
    FWorkingP = 0;
    FPermissions1 = 0;
    FPermissions2 = 0;
    FHandlerKind = 0;
    FComputedO.clear();
    FComputedU.clear();
    FComputedOE.clear();
    FComputedUE.clear();
    FComputedPerms.clear();
    FOwnerPasswordBytes.clear();
    FUserPasswordBytes.clear();
    FSignatureValueNumbers.clear();
    FSignatureValuesRead = false;
}

// ---------------------------------------------------------------------------
// Passwords

void TPDFDocument::TryPassword(const std::u16string& Password)
{
    const bool user = CheckUserPassword(Password);
    const std::string userKey = FWorkingKey;
    // For AES-256 the empty password is never taken as owner password.
    const bool owner =
        CheckOwnerPassword(Password) && (!IsAes256Kind(FHandlerKind) || !Password.empty());
    const std::string ownerKey = FWorkingKey;
    if (!user && !owner) {
        // A refused try must not take away what an earlier one opened (the
        // empty password is tried first, then the caller's): the accepted
        // password and its key stay in force.
        if (!FUserAccepted && !FOwnerAccepted) {
            FPassword.clear();
            FFileKeyInUse.clear();
        }
        FWorkingKey = FFileKeyInUse;
        return;
    }
    FUserAccepted = user;
    FOwnerAccepted = owner;
    FPassword = Password;
    // The owner check runs last and its key wins.
    FFileKeyInUse = owner ? ownerKey : userKey;
}

void TPDFDocument::SelectHandlerKind()
{
    const int32_t bits = FEncryption.KeyLength;
    if (bits == 40)
        FHandlerKind = hkRC4_40;
    else if (bits > 40 && bits < 128)
        FHandlerKind = hkRC4Other;
    else
        FHandlerKind = hkRC4_128;
    if (FEncryption.AesMode == 1)
        FHandlerKind = hkAESV2;
    else if (FEncryption.AesMode == 2)
        FHandlerKind = FEncryption.Revision == 6 ? hkAESV3R6 : hkAESV3R5;
}

size_t TPDFDocument::FileKeyBytes() const
{
    switch (FHandlerKind) {
    case hkRC4_40: return 5;
    case hkRC4Other: return static_cast<size_t>(FEncryption.KeyLength / 8);
    default: return 16;
    }
}

std::string TPDFDocument::FirstFileIdentifier() const
{
    if (!FTrailer)
        return std::string();
    // A file without /ID is read with an empty identifier, as other readers do.
    if (auto* ids = dynamic_cast<TPDFArray*>(FTrailer->GetValue("ID", true))) {
        TPDFObject* first = ids->GetItem(0);
        if (auto* ref = dynamic_cast<TPDFIndRef*>(first))
            first = ref->Resolve();
        if (auto* text = dynamic_cast<TPDFString*>(first))
            return text->GetValue();
    }
    return std::string();
}

std::string TPDFDocument::PasswordBytes(const std::u16string& Password) const
{
    if (FEncryption.AesMode == 2)
        return WideToUTF8(Password).substr(0, security::kMaxAes256PasswordBytes);
    return WideToAnsi(Password);
}

bool TPDFDocument::CheckAes256Password(const std::u16string& Password, bool Owner)
{
    const std::string bytes = PasswordBytes(Password);
    std::string key;
    const bool accepted =
        Owner ? security::CheckAes256OwnerPassword(FEncryption.Revision, bytes, FEncryption.O, FEncryption.OE,
                                                   FEncryption.U, key)
              : security::CheckAes256UserPassword(FEncryption.Revision, bytes, FEncryption.U, FEncryption.UE, key);
    FWorkingKey = accepted ? key : std::string();
    if (!accepted)
        return false;
    int32_t p = 0;
    if (security::DecodePermsEntry(FWorkingKey, FEncryption.Perms, p) && p != FEncryption.P)
        FEncryption.P = p;
    return true;
}

bool TPDFDocument::CheckUserPassword(const std::u16string& Password)
{
    const int32_t state = EncryptionState();
    if (state == 0) {
        FWorkingKey.clear();
        return Password.empty();
    }
    if (state != 1) {
        FWorkingKey.clear();
        return false;
    }
    SelectHandlerKind();
    if (FEncryption.AesMode == 2)
        return CheckAes256Password(Password, false);
    FUserPasswordBytes = PasswordBytes(Password);
    FOwnerPasswordBytes.clear();
    FComputedO = FEncryption.O;
    FComputedU.clear();
    ComputeFileKey();
    return security::UserEntryMatches(FComputedU, FEncryption.U, FEncryption.Revision);
}

bool TPDFDocument::CheckOwnerPassword(const std::u16string& Password)
{
    const int32_t state = EncryptionState();
    if (state == 0) {
        FWorkingKey.clear();
        return Password.empty();
    }
    if (state != 1) {
        FWorkingKey.clear();
        return false;
    }
    SelectHandlerKind();
    if (FEncryption.AesMode == 2)
        return CheckAes256Password(Password, true);
    // The owner key (left in the working key because a computed U is given)
    // recovers the user password from /O; that must then pass the user check.
    const std::string bytes = PasswordBytes(Password);
    FOwnerPasswordBytes = bytes;
    FUserPasswordBytes = bytes;
    FComputedO.clear();
    FComputedU = FEncryption.U;
    ComputeFileKey();
    const std::string ownerKey = FWorkingKey;
    FUserPasswordBytes = security::RecoverUserPassword(ownerKey, FEncryption.O, FEncryption.Revision);
    FComputedO = FEncryption.O;
    FComputedU.clear();
    ComputeFileKey();
    return security::UserEntryMatches(FComputedU, FEncryption.U, FEncryption.Revision);
}

void TPDFDocument::ComputeFileKey()
{
    FWorkingKey.clear();
    if (IsAes256Kind(FHandlerKind)) {
        FEncryption.AesMode = 2;
        MakeAes256Entries();
        return;
    }
    const size_t n = FileKeyBytes();
    // The revision alone decides between the single and the iterated hashes
    // and between the two /U algorithms, as the standard and other readers
    // have it (a revision 2 file with a longer key is hashed once).
    const int32_t revision = FEncryption.Revision;
    const std::string id0 = FirstFileIdentifier();
    bool keySet = false;
    if (FComputedO.empty()) {
        const std::string ownerKey = security::ComputeOwnerKey(FOwnerPasswordBytes, FUserPasswordBytes, revision, n);
        if (!FComputedU.empty()) {
            FWorkingKey = ownerKey;
            keySet = true;
        }
        FComputedO = security::ComputeOwnerEntry(ownerKey, FComputedU.empty() ? FUserPasswordBytes : FComputedU,
                                                 revision);
    }
    const std::string fileKey = security::ComputeFileKeyRC4(FUserPasswordBytes, FComputedO, FWorkingP, id0,
                                                            FEncryption.EncryptMetadata, revision, n);
    if (!keySet)
        FWorkingKey = fileKey;
    FComputedU = security::ComputeUserEntry(fileKey, id0, revision);
}

void TPDFDocument::MakeAes256Entries()
{
    // File keys, salts and padding come from the system's cryptographic
    // generator: a predictable key would make the encryption worthless.
    FWorkingKey = security::RandomBytes(32);
    const int32_t revision = FHandlerKind == hkAESV3R6 ? 6 : 5;
    const security::TAes256Entries entries =
        security::MakeAes256Entries(revision, FWorkingKey, FUserPasswordBytes, FOwnerPasswordBytes, FWorkingP,
                                    FEncryption.EncryptMetadata);
    FComputedU = entries.U;
    FComputedUE = entries.UE;
    FComputedO = entries.O;
    FComputedOE = entries.OE;
    FComputedPerms = entries.Perms;
}

std::string TPDFDocument::HashRevision6(const std::string& Input, const std::string& Password, const std::string* U,
                                        int32_t PasswordLength)
{
    const size_t length = PasswordLength < 0 ? 0 : static_cast<size_t>(PasswordLength);
    return security::HashRevision6(Input, Password.substr(0, length), U ? *U : std::string());
}

bool TPDFDocument::HandlerDecryptsStream(const TPDFStream* Stream)
{
    return Stream != nullptr && IsDecryptable() && !KeepsStreamData(Stream->GetDictionary(), FEncryption);
}

TStreamDataCheck TPDFDocument::StreamDataCheck(TPDFDictionary* Dict, int32_t Number, int32_t Generation,
                                               bool CheapOnly)
{
    if (Dict == nullptr)
        return {};
    TPDFObject* filter = Dict->GetValue("Filter", true);
    if (auto* list = dynamic_cast<TPDFArray*>(filter))
        filter = list->Count() > 0 ? ResolveReferenceChain(list->GetItem(0)) : nullptr;
    const auto* name = dynamic_cast<TPDFName*>(filter);
    const bool flate = name != nullptr && (name->GetValue() == "FlateDecode" || name->GetValue() == "Fl");
    const bool encrypted = EncryptionState() != 0 && IsDecryptable() && !KeepsStreamData(Dict, FEncryption) &&
                           (FEncryption.EncryptObjectNumber == 0 || Number != FEncryption.EncryptObjectNumber);
    if (!encrypted)
        return flate && !CheapOnly ? TStreamDataCheck([](std::string_view Data) { return ZlibStreamWhole(Data); })
                     : TStreamDataCheck();
    // AES data: the IV, then whole blocks, the last one padded.
    if (FEncryption.AesMode != 0)
        return [](std::string_view Data) { return Data.size() >= 32 && Data.size() % 16 == 0; };
    // RC4 data without Flate: nothing tells, and writers of encrypted files
    // put "endstream" straight after the data, so every byte is kept, as
    // qpdf's recovery reads them.
    if (!flate)
        return [](std::string_view) { return true; };
    // RC4 Flate data are checked whenever asked: the stream is decrypted
    // anyway.
    if (Number < 0)
        return {};
    const std::string key = ComputeObjectKey(Number, Generation);
    if (key.empty())
        return {};
    return [key](std::string_view Data) { return ZlibStreamWhole(security::RC4Crypt(key, std::string(Data))); };
}

// ---------------------------------------------------------------------------
// Object keys and values

std::string TPDFDocument::ComputeObjectKey(int32_t Number, int32_t Generation)
{
    if (FEncryption.EncryptObjectNumber != 0 && Number == FEncryption.EncryptObjectNumber)
        return std::string();
    // No key in use (nothing accepted): nothing can be encrypted or decrypted.
    if (FFileKeyInUse.empty())
        return std::string();
    // Revisions 5 and 6 use the file key itself for every object. It is the
    // key of the accepted password, never the working key of a later try.
    if (FEncryption.AesMode == 2)
        return FFileKeyInUse;
    return security::ComputeObjectKey(FFileKeyInUse, Number, Generation, FEncryption.AesMode == 1);
}

void TPDFDocument::DecryptObjectValue(const std::string& Key, TPDFObject* Value)
{
    if (!FUserAccepted && !FOwnerAccepted)
        return;
    CryptObjectValue(Key, Value, false);
}

void TPDFDocument::EncryptObjectValue(const std::string& Key, TPDFObject* Value)
{
    CryptObjectValue(Key, Value, true);
}

void TPDFDocument::CryptObjectValue(const std::string& Key, TPDFObject* Value, bool Encrypt)
{
    if (Key.empty() || !Value)
        return;
    const uint8_t mode = FEncryption.AesMode;
    auto crypt = [&](const std::string& Bytes) -> std::string {
        if (mode == 0)
            return security::RC4Crypt(Key, Bytes);
        return Encrypt ? AESEncryptWithRandomIV(Key, Bytes) : AESDecryptWithIVPrefix(Key, Bytes);
    };
    // An object held in two places of one value is changed once: RC4 applied
    // twice would restore the clear text.
    std::unordered_set<const TPDFObject*> done;
    // The /Contents of a signature dictionary is never encrypted (ISO
    // 32000-1, 7.6.1): it holds the signature's bytes as they are, and
    // passing it through the cipher would turn a signature of kilobytes into
    // noise. A signature dictionary is one of /Type /Sig or /DocTimeStamp,
    // or the /V of a signature field (/FT /Sig), direct or by reference.
    const auto signatureContents = [&](TPDFDictionary* Dict, bool FieldValue, int32_t Depth) -> TPDFObject* {
        auto* contents = dynamic_cast<TPDFString*>(Dict->GetValue("Contents", false));
        if (contents == nullptr)
            return nullptr;
        const std::string type = Dict->GetTypeName();
        if (FieldValue || type == "Sig" || type == "DocTimeStamp")
            return contents;
        if (Depth == 0 && Value->IsIndirect() && IsSignatureFieldValue(Value->GetObjectNumber()))
            return contents;
        return nullptr;
    };
    // Decryption and encryption do not count as changes of the document.
    auto walk = [&](auto& self, TPDFObject* Obj, int32_t Depth, bool FieldValue) -> void {
        if (!Obj || !done.insert(Obj).second)
            return;
        if (Depth > kMaxObjectDepth)
            throw EPDFObjectError("Object nested too deeply to encrypt or decrypt");
        if (auto* dict = dynamic_cast<TPDFDictionary*>(Obj)) {
            if (TPDFObject* kept = signatureContents(dict, FieldValue, Depth))
                done.insert(kept);
            auto* fieldType = dynamic_cast<TPDFName*>(dict->GetValue("FT", false));
            TPDFObject* signatureValue =
                fieldType != nullptr && fieldType->GetValue() == "Sig" ? dict->GetValue("V", false) : nullptr;
            for (int32_t i = 0; i < dict->Count(); ++i) {
                TPDFObject* entry = dict->GetEntry(i).Value;
                self(self, entry, Depth + 1, entry == signatureValue);
            }
            return;
        }
        if (auto* text = dynamic_cast<TPDFString*>(Obj)) {
            if (FEncryption.StringsClear)
                return;
            const bool changed = text->IsChanged();
            text->SetValue(crypt(text->GetValue()));
            text->SetChanged(changed);
        } else if (auto* list = dynamic_cast<TPDFArray*>(Obj)) {
            for (int32_t i = 0; i < list->Count(); ++i)
                self(self, list->GetItem(i), Depth + 1, false);
        } else if (auto* stream = dynamic_cast<TPDFStream*>(Obj)) {
            TPDFDictionary* streamDict = stream->GetDictionary();
            if (!KeepsStreamData(streamDict, FEncryption)) {
                const bool streamChanged = stream->IsChanged();
                const bool dictChanged = streamDict && streamDict->IsChanged();
                stream->SetRawData(crypt(stream->GetRawData()));
                stream->SetChanged(streamChanged);
                if (streamDict && !dictChanged) {
                    streamDict->SetChanged(false);
                    if (TPDFObject* length = streamDict->GetValue("Length", false))
                        length->SetChanged(false);
                }
            }
            if (streamDict)
                self(self, streamDict, Depth + 1, false);
        }
        // Names, numbers, Booleans, null and references stay as they are.
    };
    walk(walk, Value, 0, false);
}

void TPDFDocument::NameEmbeddedFileCryptFilter(TPDFStream* Stream)
{
    // /EFF chooses the crypt filter of embedded-file streams (ISO 32000-1,
    // 7.6.5), but qpdf, poppler and MuPDF decrypt every stream by /StmF: a
    // file left in clear under /EFF /Identity, or encrypted under /EFF when
    // /StmF is /Identity, comes out of them as noise. A Crypt filter of the
    // stream's own, first in its chain (7.4.10), takes precedence over both,
    // so the stream states what /EFF says: all three read /Identity so, and
    // qpdf and MuPDF a named filter (poppler keeps to /StmF there). Documents
    // whose /EFF and /StmF agree are written as ever.
    if (Stream == nullptr || EncryptionState() != 1 || FEncryption.FilesClear == FEncryption.StreamsClear)
        return;
    TPDFDictionary* dict = Stream->GetDictionary();
    if (dict == nullptr)
        return;
    TPDFStructure& s = *FStructure;
    TPDFDictionary* parms = s.NewDictionary();
    parms->SetValue("Type", s.NewName("CryptFilterDecodeParms"));
    parms->SetValue("Name", s.NewName(FEncryption.FilesClear ? std::string("Identity") : FEncryption.UsedFilterName));
    TPDFArray* filters = s.NewArray();
    TPDFArray* decodeParms = s.NewArray();
    filters->Add(s.NewName("Crypt"));
    decodeParms->Add(parms);
    // The stream's own filter (FlateDecode for a file with bytes) follows,
    // with a null for its absent parameters.
    if (auto* filter = dynamic_cast<TPDFName*>(dict->GetValue("Filter", true))) {
        filters->Add(s.NewName(filter->GetValue()));
        decodeParms->Add(s.NewNull());
    }
    dict->SetValue("Filter", filters);
    dict->SetValue("DecodeParms", decodeParms);
}

bool TPDFDocument::IsSignatureFieldValue(int32_t Number)
{
    if (!FSignatureValuesRead && !FSignatureValuesReading) {
        // Reading the fields loads (and decrypts) them: a question asked
        // meanwhile answers false, since only /V targets are collected and
        // none of them is loaded here.
        FSignatureValuesReading = true;
        try {
            TPDFDictionary* catalog = GetRootDict();
            auto* form = catalog != nullptr ? dynamic_cast<TPDFDictionary*>(catalog->GetValue("AcroForm", true))
                                            : nullptr;
            auto* fields = form != nullptr ? dynamic_cast<TPDFArray*>(form->GetValue("Fields", true)) : nullptr;
            std::unordered_set<const TPDFDictionary*> seen;
            auto visit = [&](auto& self, TPDFArray* Kids, bool InheritedSig, int32_t Depth) -> void {
                if (Kids == nullptr || Depth > kMaxPageTreeDepth)
                    return;
                for (int32_t i = 0; i < Kids->Count(); ++i) {
                    auto* field = dynamic_cast<TPDFDictionary*>(ResolveReferenceChain(Kids->GetItem(i)));
                    if (field == nullptr || !seen.insert(field).second)
                        continue;
                    bool sig = InheritedSig;
                    if (auto* type = dynamic_cast<TPDFName*>(field->GetValue("FT", true)))
                        sig = type->GetValue() == "Sig";
                    if (auto* value = dynamic_cast<TPDFIndRef*>(field->GetValue("V", false)); value != nullptr && sig)
                        FSignatureValueNumbers.insert(value->GetRefObjectNumber());
                    self(self, dynamic_cast<TPDFArray*>(field->GetValue("Kids", true)), sig, Depth + 1);
                }
            };
            visit(visit, fields, false, 0);
        } catch (...) {
            // a damaged form: the signatures found so far are kept
        }
        FSignatureValuesReading = false;
        FSignatureValuesRead = true;
    }
    return FSignatureValueNumbers.count(Number) != 0;
}

}  // namespace pdflib
