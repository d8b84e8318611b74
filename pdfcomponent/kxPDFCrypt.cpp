/*
 * Implements the RC4 security handler of revisions 2 and 3 in both directions. TkxPDFEncryption
 * takes the settings when a document is written and derives the file ID, /O, /P, the file key and
 * /U in that order, then encrypts object data. TkxPDFDecrypt is given /O, /U, /P, the file ID and
 * the revision of a document being read. Its Authenticate tries the password as owner, then as
 * user, and writes what it learns into the settings, locking them after a user login. Both share
 * TkxBasePDFCrypt's key storage, password padding and per-object key, and every generated owner
 * password starts with a process-wide word guarded by a mutex.
 */
#include "pdfcomponent/kxPDFCrypt.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/kernel/Com.h"
#include "platform/kernel/Crypto.h"
#include "platform/kernel/Kernel.h"
#include "pdfcomponent/kxPDFResStrs.h"

namespace kx {

// Key length in bytes, indexed by level: 5 for el40bit, 16 for el128bit; SetLevel and Authenticate
// index it with the level.
const int32_t kxEncryptionKeyLengths[2] = {5, 16};

// The 32 bytes that fill out a password shorter than 32 bytes; Padding() and PadPassword take them
// from the start.
const uint8_t kxPasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                       0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                       0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Message of CheckEditable, which every setter, KeepOwnerEntry and Assign call first.
const char* const kSettingsLocked = "User cannot change encryption settings";
const char* const kInvalidOwnerKey = "Invalid Owner Key.";
const char* const kInvalidUserKey = "Invalid User Key.";

// /P bit of each permission, in the order of TkxUserPermissionsType.
constexpr int64_t kPermissionBits[8] = {16, 8, 4, 32, 256, 512, 1024, 2048};

// Form names of the permissions, in the same order as kPermissionBits; UserPermissionsToText
// writes them and TextToUserPermissions looks them up.
const char* const kPermissionNames[8] = {"AllowCopy",     "AllowModify",        "AllowPrint",       "AllowAnnotation",
                                         "AllowFormFill", "AllowAccessibility", "AllowDocAssembly", "AllowHighResPrint"};
const char* const kLevelNames[2] = {"el40bit", "el128bit"};

std::string Bytes(const uint8_t* Data, size_t Size) { return std::string(reinterpret_cast<const char*>(Data), Size); }

// Size is cut to N, so asking for more than the array holds gives the whole array.
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& Data, size_t Size = N) {
    return Bytes(Data.data(), std::min(Size, N));
}

std::string Padding() { return Bytes(kxPasswordPadding, 32); }

// RC4 twenty times over Data, the key of pass i being Key with every byte
// XORed with i; i runs upwards for encrypting and downwards for decrypting
// (algorithms 3, 5 and 7 of revision 3).
std::string Rc4TwentyPasses(const std::string& Key, std::string Data, bool Upwards) {
    // Built once and rewritten each pass: pass i XORs every key byte with i, so pass 0 uses Key
    // unchanged. Running downwards from 19 to 0 undoes an upwards run, because RC4 with the same
    // key is its own inverse.
    std::string PassKey(Key.size(), '\0');
    for (int32_t Step = 0; Step < 20; ++Step) {
        const uint8_t I = static_cast<uint8_t>(Upwards ? Step : 19 - Step);
        for (size_t k = 0; k < Key.size(); ++k) PassKey[k] = static_cast<char>(static_cast<uint8_t>(Key[k]) ^ I);
        Data = kernel::Rc4(PassKey, Data);
    }
    return Data;
}

// Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty string.
std::string Trim(const std::string& S) {
    size_t B = S.find_first_not_of(" \t\r\n");
    if (B == std::string::npos) return std::string();
    size_t E = S.find_last_not_of(" \t\r\n");
    return S.substr(B, E - B + 1);
}

[[noreturn]] void InvalidPropertyValue(const std::string& Text) {
    throw rtl::EConvertError(rtl::Format(SInvalidPropertyValue, Text.c_str()));
}

// Boolean values as a form stores them.
std::string BoolText(bool Value) { return Value ? "True" : "False"; }
// Anything but the two words after trimming raises EConvertError with SInvalidPropertyValue and
// the untrimmed text.
bool TextToBool(const std::string& Text) {
    const std::string T = Trim(Text);
    if (kernel::CompareStringAnsi(T, "True", true) == 0) return true;
    if (kernel::CompareStringAnsi(T, "False", true) == 0) return false;
    InvalidPropertyValue(Text);
}

std::mutex gWordLock;
// A function-local static, so the word exists before its first use; callers read or change it only
// while holding gWordLock.
std::string& GeneratedWord() {
    static std::string Word = "Haldrune";
    return Word;
}

}  // namespace

// ---------------------------------------------------------------------------
// Permissions and texts

TkxUserPermissions PermissionsFromP(int32_t KeyLengthBits, int64_t P) {
    TkxUserPermissions Result = 0;
    // A 40-bit key knows only the first four permissions, so higher bits of P are ignored for it.
    // Example: 128 with P = -3900 (0xFFFFF0C4) has bit 4 set and none of the other seven, giving
    // AllowPrint alone.
    const int32_t Members = KeyLengthBits == 128 ? 8 : 4;
    for (int32_t m = 0; m < Members; ++m)
        if (P & kPermissionBits[m]) Result |= kxPermission(static_cast<TkxUserPermissionsType>(m));
    return Result;
}

// Any level other than el40bit gives el128bit's name.
std::string EncryptionLevelToText(TkxPDFEncryptionLevel Level) { return kLevelNames[Level == el40bit ? 0 : 1]; }

TkxPDFEncryptionLevel TextToEncryptionLevel(const std::string& Text) {
    const std::string T = Trim(Text);
    // The loop index doubles as the level, since the names are in level order.
    for (int32_t i = 0; i < 2; ++i)
        if (kernel::CompareStringAnsi(T, kLevelNames[i], true) == 0) return static_cast<TkxPDFEncryptionLevel>(i);
    InvalidPropertyValue(Text);
}

std::string UserPermissionsToText(TkxUserPermissions Permissions) {
    // Example: AllowCopy and AllowPrint give "[AllowCopy, AllowPrint]", and no permission gives
    // "[]"; the order is kPermissionNames' order, not the order they were set in.
    std::string Result = "[";
    for (int32_t m = 0; m < 8; ++m) {
        if (!kxHasPermission(Permissions, static_cast<TkxUserPermissionsType>(m))) continue;
        if (Result.size() > 1) Result += ", ";
        Result += kPermissionNames[m];
    }
    return Result + "]";
}

TkxUserPermissions TextToUserPermissions(const std::string& Text) {
    const std::string T = Trim(Text);
    if (T.size() < 2 || T.front() != '[' || T.back() != ']') InvalidPropertyValue(Text);
    TkxUserPermissions Result = 0;
    std::string Items = T.substr(1, T.size() - 2);
    size_t Start = 0;
    // Runs once past the last comma so the last item is read. An empty last item, as in "[]" or
    // after a trailing comma, is skipped, while an empty first or middle item fails;
    // "[AllowCopy,,AllowPrint]" fails at the second comma.
    while (Start <= Items.size()) {
        size_t Comma = Items.find(',', Start);
        if (Comma == std::string::npos) Comma = Items.size();
        const std::string Item = Trim(Items.substr(Start, Comma - Start));
        if (!Item.empty()) {
            int32_t Found = -1;
            // Each item must match a name in full; one unknown name rejects the whole text.
            for (int32_t m = 0; m < 8 && Found < 0; ++m)
                if (kernel::CompareStringAnsi(Item, kPermissionNames[m], true) == 0) Found = m;
            if (Found < 0) InvalidPropertyValue(Text);
            Result |= kxPermission(static_cast<TkxUserPermissionsType>(Found));
        } else if (Comma < Items.size()) {
            InvalidPropertyValue(Text);   // an empty item between commas
        }
        Start = Comma + 1;
    }
    return Result;
}

// ---------------------------------------------------------------------------
// TkxPDFEncryptionSettings

TkxPDFEncryptionSettings::TkxPDFEncryptionSettings() = default;
TkxPDFEncryptionSettings::~TkxPDFEncryptionSettings() = default;

void TkxPDFEncryptionSettings::CheckEditable() const {
    // Once the settings are not editable (Authenticate locks them after a user-password login),
    // each setter and Assign throw before changing anything.
    if (!FEditable) throw rtl::Exception(kSettingsLocked);
}

void TkxPDFEncryptionSettings::SetEnabled(bool Value) {
    CheckEditable();
    FEnabled = Value;
}

void TkxPDFEncryptionSettings::SetLevel(TkxPDFEncryptionLevel Value) {
    CheckEditable();
    // Any value other than el40bit is stored as el128bit, as TkxBasePDFCrypt::SetLevel does.
    FLevel = Value == el40bit ? el40bit : el128bit;
}

void TkxPDFEncryptionSettings::SetOwnerPassword(const std::string& Value) {
    CheckEditable();
    FOwnerPassword = Value;
}

void TkxPDFEncryptionSettings::SetUserPassword(const std::string& Value) {
    CheckEditable();
    FUserPassword = Value;
}

void TkxPDFEncryptionSettings::SetUserPermissions(TkxUserPermissions Value) {
    CheckEditable();
    FUserPermissions = Value;
}

// Stores a /O value to reuse instead of computing one; TkxPDFEncryption takes it only when it has
// 32 bytes and its level still equals the level in use.
void TkxPDFEncryptionSettings::KeepOwnerEntry(const std::string& OwnerEntry, TkxPDFEncryptionLevel Level) {
    CheckEditable();
    FKeptOwnerEntry = OwnerEntry;
    FKeptOwnerEntryLevel = Level;
}

void TkxPDFEncryptionSettings::Assign(rtl::TPersistent* Source) {
    // A source of another type goes to the base class; only the same type copies the fields.
    auto* Other = dynamic_cast<TkxPDFEncryptionSettings*>(Source);
    if (!Other) {
        rtl::TPersistent::Assign(Source);
        return;
    }
    CheckEditable();
    FEnabled = Other->FEnabled;
    FLevel = Other->FLevel;
    // The owner password is read through the getter, while the other fields are read directly.
    FOwnerPassword = Other->GetOwnerPassword();
    FUserPassword = Other->FUserPassword;
    FUserPermissions = Other->FUserPermissions;
    FKeptOwnerEntry = Other->FKeptOwnerEntry;
    FKeptOwnerEntryLevel = Other->FKeptOwnerEntryLevel;
}

// Each lambda captures this, so the returned list must not be used after the settings are freed;
// setting a property on locked settings throws, as the setters do.
std::vector<TkxPublishedProperty> TkxPDFEncryptionSettings::PublishedProperties() {
    return {
        {"Enabled", [this] { return BoolText(GetEnabled()); },
         [this](const std::string& v) { SetEnabled(TextToBool(v)); }},
        {"Level", [this] { return EncryptionLevelToText(GetLevel()); },
         [this](const std::string& v) { SetLevel(TextToEncryptionLevel(v)); }},
        {"OwnerPassword", [this] { return GetOwnerPassword(); },
         [this](const std::string& v) { SetOwnerPassword(v); }},
        {"UserPassword", [this] { return GetUserPassword(); }, [this](const std::string& v) { SetUserPassword(v); }},
        {"UserPermissions", [this] { return UserPermissionsToText(GetUserPermissions()); },
         [this](const std::string& v) { SetUserPermissions(TextToUserPermissions(v)); }},
    };
}

// ---------------------------------------------------------------------------
// TkxBasePDFCrypt

TkxBasePDFCrypt::TkxBasePDFCrypt() = default;
TkxBasePDFCrypt::~TkxBasePDFCrypt() = default;

std::string TkxBasePDFCrypt::GetFileID() const {
    return std::string(reinterpret_cast<const char*>(FFileID.data()), FFileID.size());
}
std::string TkxBasePDFCrypt::GetOwnerEntry() const { return Bytes(FOwnerEntry); }
std::string TkxBasePDFCrypt::GetUserEntry() const { return Bytes(FUserEntry); }
// Only the first FKeyLength bytes of FKey are the key: 5 or 16 by level, or 5 to 16 after
// SetHandler.
std::string TkxBasePDFCrypt::GetKey() const { return Bytes(FKey, static_cast<size_t>(FKeyLength)); }

void TkxBasePDFCrypt::SetLevel(TkxPDFEncryptionLevel Level) {
    FLevel = Level == el40bit ? el40bit : el128bit;
    // The revision follows the level (2 for 40-bit, 3 for 128-bit), as the key length does through
    // kxEncryptionKeyLengths.
    FRevision = FLevel == el40bit ? 2 : 3;
    FKeyLength = kxEncryptionKeyLengths[FLevel];
}

void TkxBasePDFCrypt::PadPassword(const std::string& Password, uint8_t (&Destination)[32]) {
    // A password over 32 bytes is cut to 32, a 5-byte password gets the first 27 padding bytes,
    // and an empty one becomes the padding itself.
    const size_t Used = std::min<size_t>(Password.size(), 32);
    std::memcpy(Destination, Password.data(), Used);
    std::memcpy(Destination + Used, kxPasswordPadding, 32 - Used);
}

std::string TkxBasePDFCrypt::PadPassword(const std::string& Password) {
    uint8_t Padded[32];
    PadPassword(Password, Padded);
    return Bytes(Padded, 32);
}

std::string TkxBasePDFCrypt::ObjectKey(int32_t ObjectNumber, int32_t Generation) const {
    std::string Input = GetKey();
    // The numbers go in low byte first: three bytes of the object number and two of the
    // generation, so higher bytes play no part.
    const uint32_t N = static_cast<uint32_t>(ObjectNumber);
    const uint32_t G = static_cast<uint32_t>(Generation);
    Input += static_cast<char>(N & 0xFF);
    Input += static_cast<char>((N >> 8) & 0xFF);
    Input += static_cast<char>((N >> 16) & 0xFF);
    Input += static_cast<char>(G & 0xFF);
    Input += static_cast<char>((G >> 8) & 0xFF);
    // Key length plus 5, at most 16: a 5-byte file key gives a 10-byte object key, and a 16-byte
    // one gives 16.
    return kernel::Md5(Input).substr(0, static_cast<size_t>(std::min(FKeyLength + 5, 16)));
}

// ---------------------------------------------------------------------------
// TkxPDFEncryption

TkxPDFEncryption::TkxPDFEncryption(const std::string& IDSeed1, const TkxPDFEncryptionSettings& Settings,
                                   const std::string& IDSeed2) {
    // Copies the passwords, level and permissions once; MadeFrom compares them later to tell
    // whether these settings would build the same encryption.
    FOwnerPassword = Settings.StoredOwnerPassword();
    FUserPassword = Settings.GetUserPassword();
    SetLevel(Settings.GetLevel());
    FPermissions = Settings.GetUserPermissions();
    // A kept /O is used only when it has 32 bytes and was made at the same level; otherwise
    // ComputeKeys computes a new one.
    if (Settings.KeptOwnerEntry().size() == 32 && Settings.KeptOwnerEntryLevel() == FLevel)
        FKeptOwnerEntry = Settings.KeptOwnerEntry();
    // The file ID must be set before ComputeKeys, because the key and the revision 3 /U both hash
    // it.
    const std::string ID = ComputeFileID(IDSeed1, IDSeed2);
    FFileID.assign(ID.begin(), ID.end());
    ComputeKeys();
}

TkxPDFEncryption::~TkxPDFEncryption() = default;

std::string TkxPDFEncryption::ComputeFileID(const std::string& IDSeed1, const std::string& IDSeed2) {
    // MD5 of the two seeds joined gives a 16-byte ID.
    return kernel::Md5(IDSeed1 + IDSeed2);
}

bool TkxPDFEncryption::MadeFrom(const TkxPDFEncryptionSettings& Settings) const {
    // A kept /O of another level is compared as empty, since the constructor does not keep it
    // then.
    return FOwnerPassword == Settings.StoredOwnerPassword() && FUserPassword == Settings.GetUserPassword() &&
           FLevel == Settings.GetLevel() && FPermissions == Settings.GetUserPermissions() &&
           FKeptOwnerEntry == (Settings.KeptOwnerEntryLevel() == FLevel ? Settings.KeptOwnerEntry() : std::string());
}

int32_t TkxPDFEncryption::GetPermissionsValue() const {
    // Starts with every bit set except the permission bits (bits 1 to 6, plus bits 9 to 12 for
    // 128-bit), then sets one bit per granted permission. Example: 128-bit with none granted gives
    // 0xFFFFF0C0, which is -3904; 40-bit with only AllowPrint gives 0xFFFFFFC4, which is -60.
    uint32_t P = FLevel == el40bit ? 0xFFFFFFC0u : 0xFFFFF0C0u;
    for (int32_t m = 0; m < 4; ++m)
        if (kxHasPermission(FPermissions, static_cast<TkxUserPermissionsType>(m)))
            P |= static_cast<uint32_t>(kPermissionBits[m]);
    if (FLevel == el128bit) {
        // Covers indexes 4 to 6 (bits 256, 512 and 1024); AllowHighResPrint is handled separately
        // below.
        for (int32_t m = AllowFormFill; m <= AllowDocAssembly; ++m)
            if (kxHasPermission(FPermissions, static_cast<TkxUserPermissionsType>(m)))
                P |= static_cast<uint32_t>(kPermissionBits[m]);
        // High-resolution printing means nothing without printing.
        if (kxHasPermission(FPermissions, AllowHighResPrint) && kxHasPermission(FPermissions, AllowPrint))
            P |= 2048u;
    }
    return static_cast<int32_t>(P);
}

void TkxPDFEncryption::ComputeOwnerEntry() {
    // Revision 2 hashes the padded owner password once; revision 3 hashes the 16-byte digest 50
    // more times. The first FKeyLength bytes then serve as the RC4 key for the padded user
    // password.
    std::string Digest = kernel::Md5(FPaddedOwnerPassword, 32);
    if (FRevision >= 3)
        for (int32_t i = 0; i < 50; ++i) Digest = kernel::Md5(Digest);
    const std::string OwnerKey = Digest.substr(0, static_cast<size_t>(FKeyLength));
    const std::string User = Bytes(FPaddedUserPassword, 32);
    const std::string O = FRevision >= 3 ? Rc4TwentyPasses(OwnerKey, User, true) : kernel::Rc4(OwnerKey, User);
    std::memcpy(FOwnerEntry.data(), O.data(), 32);
}

void TkxPDFEncryption::ComputeUserEntry() {
    const std::string Key = GetKey();
    // Revision 3 fills only the first 16 bytes and leaves the rest zero; revision 2 writes all 32.
    FUserEntry.fill(0);
    if (FRevision >= 3) {
        // Revision 3 encrypts the MD5 of the padding and the file ID twenty times with the file
        // key.
        const std::string U = Rc4TwentyPasses(Key, kernel::Md5(Padding() + GetFileID()), true);
        std::memcpy(FUserEntry.data(), U.data(), 16);
    } else {
        const std::string U = kernel::Rc4(Key, Padding());
        std::memcpy(FUserEntry.data(), U.data(), 32);
    }
}

void TkxPDFEncryption::ComputeKeys() {
    // An empty owner password falls back to the user password, so /O is then made from the user
    // password.
    PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword, FPaddedOwnerPassword);
    PadPassword(FUserPassword, FPaddedUserPassword);
    // /O must be in place first because its bytes are part of the key's input below; a kept /O
    // keeps the source document's owner password, whatever FOwnerPassword holds.
    if (FKeptOwnerEntry.empty())
        ComputeOwnerEntry();
    else
        std::memcpy(FOwnerEntry.data(), FKeptOwnerEntry.data(), 32);
    const uint32_t P = static_cast<uint32_t>(GetPermissionsValue());
    // The key input is the padded user password, the 32 bytes of /O, /P as four bytes low first,
    // then the file ID.
    std::string Input = Bytes(FPaddedUserPassword, 32) + GetOwnerEntry();
    for (int32_t i = 0; i < 4; ++i) Input += static_cast<char>((P >> (8 * i)) & 0xFF);
    Input += GetFileID();
    std::string Digest = kernel::Md5(Input);
    // Revision 3 rehashes the first FKeyLength digest bytes 50 times; with a 16-byte key this is
    // the whole digest.
    if (FRevision >= 3)
        for (int32_t i = 0; i < 50; ++i) Digest = kernel::Md5(Digest.substr(0, static_cast<size_t>(FKeyLength)));
    FKey.fill(0);
    std::memcpy(FKey.data(), Digest.data(), static_cast<size_t>(FKeyLength));
    // /U comes last because it is encrypted with the key just made.
    ComputeUserEntry();
}

void TkxPDFEncryption::EncryptData(const uint8_t* Input, uint8_t* Output, int64_t Count, int32_t Generation,
                                   int32_t ObjectNumber) const {
    // Zero or negative Count returns at once, so no cipher is set up for empty data.
    if (Count <= 0) return;
    const std::string Key = InitObjectCipher(ObjectNumber, Generation);
    kernel::Rc4(Key.data(), Key.size(), Input, Output, static_cast<size_t>(Count));
}

// This overload takes the object number, then the generation, and passes them to the pointer
// overload, which takes the generation, then the object number.
std::string TkxPDFEncryption::EncryptData(const std::string& Data, int32_t ObjectNumber, int32_t Generation) const {
    std::string Out(Data.size(), '\0');
    EncryptData(reinterpret_cast<const uint8_t*>(Data.data()), reinterpret_cast<uint8_t*>(Out.data()),
                static_cast<int64_t>(Data.size()), Generation, ObjectNumber);
    return Out;
}

// ---------------------------------------------------------------------------
// TkxPDFDecrypt

TkxPDFDecrypt::TkxPDFDecrypt() = default;
TkxPDFDecrypt::~TkxPDFDecrypt() = default;

bool TkxPDFDecrypt::IsHexDelimited(const std::string& Text) {
    return !Text.empty() && Text.front() == '<' && Text.back() == '>';
}

void TkxPDFDecrypt::SetFileID(const std::string& Bytes) { FFileID.assign(Bytes.begin(), Bytes.end()); }

void TkxPDFDecrypt::SetEntry(const std::string& Text, std::array<uint8_t, 32>& Entry, const char* ErrorMessage) {
    // Text still carries its delimiters, so two characters or fewer hold no bytes and raise the
    // entry's message.
    if (Text.size() <= 2) throw rtl::Exception(ErrorMessage);
    const std::string Content = Text.substr(1, Text.size() - 2);
    Entry.fill(0);
    // The reader has already resolved a literal's escapes: its content is
    // the bytes themselves.
    const std::string Value = IsHexDelimited(Text) ? HexTextToString(Content) : Content;
    // At most 32 bytes are kept, and a shorter value leaves zeros after it.
    std::memcpy(Entry.data(), Value.data(), std::min<size_t>(Value.size(), 32));
}

void TkxPDFDecrypt::SetOwnerEntry(const std::string& Text) { SetEntry(Text, FOwnerEntry, kInvalidOwnerKey); }
void TkxPDFDecrypt::SetUserEntry(const std::string& Text) { SetEntry(Text, FUserEntry, kInvalidUserKey); }

void TkxPDFDecrypt::SetPermissionsValue(int64_t P) {
    // The key takes /P as a 32-bit value, low-order byte first; writers put
    // it in the file both signed (-3904) and unsigned (4294963392).
    const uint32_t Value = static_cast<uint32_t>(static_cast<uint64_t>(P));
    // Example: both forms give 0xFFFFF0C0, stored as the bytes C0 F0 FF FF.
    for (int32_t i = 0; i < 4; ++i) FP[i] = static_cast<uint8_t>((Value >> (8 * i)) & 0xFF);
}

void TkxPDFDecrypt::SetHandler(int32_t Revision, int32_t KeyLength) {
    if (Revision == 2) KeyLength = 5;   // revision 2 knows only 40-bit keys, whatever /Length says
    // KeyLength is in bytes: 5 to 16 pass for revision 3, and the message reports it times 8, in
    // bits.
    if ((Revision != 2 && Revision != 3) || KeyLength < 5 || KeyLength > 16)
        throw EkxUnsupportedEncryption(
            rtl::Format("Unsupported encryption (revision %d, %d-bit key)", Revision, KeyLength * 8));
    FRevision = Revision;
    FKeyLength = KeyLength;
    // Revision 3 counts as el128bit even with a shorter key; Authenticate uses FKeyLength to tell
    // these cases apart.
    FLevel = Revision == 2 ? el40bit : el128bit;
}

void TkxPDFDecrypt::SetLevel(TkxPDFEncryptionLevel Level) { TkxBasePDFCrypt::SetLevel(Level); }

std::string TkxPDFDecrypt::GetDecryptionKey() const { return Bytes(FDecryptionKey, static_cast<size_t>(FKeyLength)); }

bool TkxPDFDecrypt::UserPasswordMatches(const uint8_t (&Padded)[32]) {
    // Recomputes the file key from the candidate padded password as ComputeKeys does, using the
    // stored /O, /P bytes and file ID, then tests that key against /U.
    std::string Input = Bytes(Padded, 32) + GetOwnerEntry() + Bytes(FP);
    Input += GetFileID();
    std::string Digest = kernel::Md5(Input);
    const size_t N = static_cast<size_t>(FKeyLength);
    if (FRevision >= 3)
        for (int32_t i = 0; i < 50; ++i) Digest = kernel::Md5(Digest.substr(0, N));
    const std::string Key = Digest.substr(0, N);
    bool Accepted;
    if (FRevision >= 3) {
        const std::string Plain = Rc4TwentyPasses(Key, GetUserEntry(), false);
        // Only the first 16 decrypted bytes are checked, since a revision 3 /U carries 16
        // meaningful bytes; revision 2 compares all 32 with the padding.
        Accepted = Plain.compare(0, 16, kernel::Md5(Padding() + GetFileID())) == 0;
    } else {
        Accepted = kernel::Rc4(Key, GetUserEntry()) == Padding();
    }
    // Only an accepted password replaces the key, so a failed try leaves any earlier key in place.
    if (Accepted) {
        FKey.fill(0);
        std::memcpy(FKey.data(), Key.data(), N);
        FDecryptionKey = FKey;
    }
    return Accepted;
}

int32_t TkxPDFDecrypt::CheckUserPassword(const std::string& Password) {
    uint8_t Padded[32];
    PadPassword(Password, Padded);
    return UserPasswordMatches(Padded) ? 0 : -1;
}

int32_t TkxPDFDecrypt::CheckOwnerPassword(const std::string& Password, std::string& UserPassword) {
    uint8_t Padded[32];
    PadPassword(Password, Padded);
    // Derives the owner key as ComputeOwnerEntry does; decrypting /O with it gives back the padded
    // user password.
    std::string Digest = kernel::Md5(Padded, 32);
    if (FRevision >= 3)
        for (int32_t i = 0; i < 50; ++i) Digest = kernel::Md5(Digest);
    const std::string OwnerKey = Digest.substr(0, static_cast<size_t>(FKeyLength));
    const std::string User =
        FRevision >= 3 ? Rc4TwentyPasses(OwnerKey, GetOwnerEntry(), false) : kernel::Rc4(OwnerKey, GetOwnerEntry());
    // The user password ends where the padding string begins.
    size_t End = 0;
    // Example: user password "ab" decrypts to 'a', 'b', then the padding, so End stops at 2; a
    // 32-byte password never meets the padding's first two bytes and keeps all 32.
    while (End < User.size() &&
           !(End + 1 < User.size() && static_cast<uint8_t>(User[End]) == kxPasswordPadding[0] &&
             static_cast<uint8_t>(User[End + 1]) == kxPasswordPadding[1]))
        ++End;
    uint8_t PaddedUser[32];
    std::memcpy(PaddedUser, User.data(), 32);
    // The recovered padded password must itself pass the /U test; only then is the owner password
    // accepted and the file key set.
    if (!UserPasswordMatches(PaddedUser)) return -1;
    UserPassword = User.substr(0, End);
    return 0;
}

void TkxPDFDecrypt::ApplyPermissions() {
    // Reads only the low two bytes of /P, since every permission bit (up to 2048) lies in them.
    const int64_t P = static_cast<int64_t>(FP[0]) | (static_cast<int64_t>(FP[1]) << 8);
    const int32_t Members = FRevision >= 3 ? 8 : 4;
    // Only clears: each permission whose /P bit is missing is removed from FPermissions, and
    // revision 2 leaves the last four untouched.
    for (int32_t m = 0; m < Members; ++m)
        if (!(P & kPermissionBits[m])) FPermissions &= static_cast<TkxUserPermissions>(~kxPermission(
                                           static_cast<TkxUserPermissionsType>(m)));
}

bool TkxPDFDecrypt::Authenticate(TkxPDFEncryptionSettings& Settings, const std::string& Password) {
    std::string UserPassword;
    // The owner test comes first, so a password that works for both logs in as owner. On that path
    // FPermissions stay as they are and the settings stay editable.
    if (CheckOwnerPassword(Password, UserPassword) == 0) {
        FIsOwner = true;
        Settings.SetEnabled(true);
        Settings.SetOwnerPassword(Password);
        Settings.SetUserPassword(UserPassword);
        Settings.SetUserPermissions(FPermissions);
        Settings.SetLevel(FLevel);
        return true;
    }
    if (CheckUserPassword(Password) != 0) return false;
    FIsOwner = false;
    ApplyPermissions();
    Settings.SetEnabled(true);
    Settings.SetUserPassword(Password);
    // Nobody who opened the document with the user password may learn or
    // choose the owner password of the copy that is saved from it.
    Settings.SetOwnerPassword(MakeGeneratedOwnerPassword());
    Settings.SetUserPermissions(FPermissions);
    Settings.SetLevel(FLevel);
    // The source's owner keeps the owner password on the copy: /O holds it
    // for as long as the user password and the key length stay the same.
    if (FKeyLength == kxEncryptionKeyLengths[FLevel]) Settings.KeepOwnerEntry(GetOwnerEntry(), FLevel);
    // Locking comes last because each setter above checks that the settings are still editable.
    Settings.Lock();
    return true;
}

void TkxPDFDecrypt::DecryptString(std::string& Data, int32_t ObjectNumber, int32_t Generation) {
    if (Data.empty()) return;
    // RC4 in place with the object's key; the same call would encrypt, and empty data is left
    // alone.
    const std::string Key = ObjectKey(ObjectNumber, Generation);
    kernel::Rc4(Key.data(), Key.size(), Data.data(), Data.data(), Data.size());
}

void TkxPDFDecrypt::DecryptStream(rtl::TMemoryStream& Data, int32_t ObjectNumber, int32_t Generation) {
    const int64_t Size = Data.GetSize();
    if (Size <= 0) return;
    const std::string Key = ObjectKey(ObjectNumber, Generation);
    // Works on the stream's whole buffer in place, whatever its position.
    kernel::Rc4(Key.data(), Key.size(), Data.Memory(), Data.Memory(), static_cast<size_t>(Size));
}

// ---------------------------------------------------------------------------
// Generated owner password

std::string GetGeneratedOwnerPasswordWord() {
    std::lock_guard<std::mutex> Guard(gWordLock);
    // Returns a copy taken under the lock, so a concurrent SetGeneratedOwnerPasswordWord cannot
    // change it halfway.
    return GeneratedWord();
}

void SetGeneratedOwnerPasswordWord(const std::string& Word) {
    // An empty word is refused before the lock is taken.
    if (Word.empty()) throw rtl::Exception("The generated owner password needs a word");
    std::lock_guard<std::mutex> Guard(gWordLock);
    GeneratedWord() = Word;
}

std::string MakeGeneratedOwnerPassword() {
    uint16_t Year, Month, Day, Hour, Minute, Second, Msec;
    const rtl::TDateTime Now = rtl::Now();
    rtl::DecodeDate(Now, Year, Month, Day);
    rtl::DecodeTime(Now, Hour, Minute, Second, Msec);
    // A number below 2^31 - 1 from the cryptographic generator: the
    // process-wide linear generator is seeded from the clock and so is guessable.
    const std::array<uint8_t, 16> Random = kernel::UniqueBytes();
    uint64_t Value = 0;
    // Takes the first 8 of the 16 random bytes, most significant first, and reduces them modulo
    // 2147483647 to a number from 0 to 2147483646.
    for (int32_t i = 0; i < 8; ++i) Value = (Value << 8) | Random[i];
    const uint64_t Number = Value % 2147483647u;
    std::string Word;
    {
        std::lock_guard<std::mutex> Guard(gWordLock);
        Word = GeneratedWord();
    }
    // The word, then the date and time as fourteen digits YYYYMMDDhhmmss, then the number without
    // leading zeros.
    return Word + rtl::Format("%04u%02u%02u%02u%02u%02u", Year, Month, Day, Hour, Minute, Second) +
           std::to_string(Number);
}

}  // namespace kx
