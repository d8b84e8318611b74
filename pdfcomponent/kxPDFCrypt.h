// The standard security handler of ISO 32000 with RC4: 40-bit keys (revision 2)
// and keys of up to 128 bits (revision 3), for reading and for writing.
//
//   TkxBasePDFCrypt           state common to both directions (level, file
//                             identifier, /O, /U, file key, permissions)
//   TkxPDFDecrypt             password authentication and decryption while a
//                             file is read; the object reader's decryptor
//   TkxPDFEncryption          /O, /U, /P, file key and file identifier for a
//                             document about to be written, and encryption
//   TkxPDFEncryptionSettings  the document's published Encryption property
//
// MD5 and RC4 come from the platform (kernel::Md5, kernel::Rc4). Nothing here
// reads a file: the document hands over the entries of /Encrypt and /ID.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "pdfcomponent/kxClasses.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxUtils.h"

namespace kx {

// ---------------------------------------------------------------------------
// Levels and permissions

// The level written when saving: el40bit is revision 2 with 5-byte keys (/V 1
// /R 2 /Length 40), el128bit revision 3 with 16-byte keys (/V 2 /R 3 /Length 128).
enum TkxPDFEncryptionLevel : uint8_t { el40bit, el128bit };
// Key length in bytes by level.
extern const int32_t kxEncryptionKeyLengths[2];   // 5, 16

enum TkxUserPermissionsType : uint8_t {
    AllowCopy,
    AllowModify,
    AllowPrint,
    AllowAnnotation,
    AllowFormFill,
    AllowAccessibility,
    AllowDocAssembly,
    AllowHighResPrint
};
// A set of TkxUserPermissionsType, one bit a member (AllowCopy = bit 0 ...
// AllowHighResPrint = bit 7).
using TkxUserPermissions = uint8_t;
constexpr TkxUserPermissions kxPermission(TkxUserPermissionsType Member) {
    return static_cast<TkxUserPermissions>(1u << Member);
}
constexpr bool kxHasPermission(TkxUserPermissions Set, TkxUserPermissionsType Member) {
    return (Set & kxPermission(Member)) != 0;
}
constexpr TkxUserPermissions kxAllPermissions = 0xFF;
// The four members that only revision 3 (el128bit) carries in /P.
constexpr TkxUserPermissions kxExtendedPermissions = 0xF0;

// The 32-byte padding string of ISO 32000 (algorithm 2).
extern const uint8_t kxPasswordPadding[32];

// The permissions that /P grants: the member of every bit that is set; the
// last four only when KeyLengthBits is 128 (any other length gives at most
// the first four).
TkxUserPermissions PermissionsFromP(int32_t KeyLengthBits, int64_t P);

// Text forms used for stored property values: "el40bit"/"el128bit" and
// "[AllowCopy, AllowPrint]". Text that does not convert raises
// rtl::EConvertError "Invalid property value (%s)".
std::string EncryptionLevelToText(TkxPDFEncryptionLevel Level);
TkxPDFEncryptionLevel TextToEncryptionLevel(const std::string& Text);
std::string UserPermissionsToText(TkxUserPermissions Permissions);
TkxUserPermissions TextToUserPermissions(const std::string& Text);

// ---------------------------------------------------------------------------
// Exceptions

// An /Encrypt dictionary this handler cannot serve (another /Filter, AES or
// any /V other than 1 and 2, /R other than 2 and 3, a key length outside 40
// to 128 bits). Raised before any object is decrypted, so that such a file is
// never "decrypted" with the wrong algorithm and written back as garbage.
class EkxUnsupportedEncryption : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// ---------------------------------------------------------------------------
// Settings (the document's published Encryption property)

class TkxPDFEncryptionSettings : public rtl::TPersistent {
public:
    TkxPDFEncryptionSettings();
    ~TkxPDFEncryptionSettings() override;

    // Every setter raises rtl::Exception "User cannot change encryption
    // settings" and changes nothing once the settings are locked.
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TkxPDFEncryptionLevel GetLevel() const { return FLevel; }
    void SetLevel(TkxPDFEncryptionLevel Value);
    // The stored text while editable; empty once locked (the owner password
    // of a document opened with its user password is not shown to anyone).
    std::string GetOwnerPassword() const { return FEditable ? FOwnerPassword : std::string(); }
    void SetOwnerPassword(const std::string& Value);
    const std::string& GetUserPassword() const { return FUserPassword; }
    void SetUserPassword(const std::string& Value);
    TkxUserPermissions GetUserPermissions() const { return FUserPermissions; }
    void SetUserPermissions(TkxUserPermissions Value);

    bool GetEditable() const { return FEditable; }
    // Locks the settings until the document is closed (a new document gets
    // new settings).
    void Lock() { FEditable = false; }
    // The owner password as stored, for the encryptor only.
    const std::string& StoredOwnerPassword() const { return FOwnerPassword; }
    // The source's /O of a document opened with its user password: with the
    // user password unchanged (the settings are locked) it still holds the
    // owner password of the source, so a copy saved at the same level keeps
    // working with both of the source's passwords. Empty when there is none.
    void KeepOwnerEntry(const std::string& OwnerEntry, TkxPDFEncryptionLevel Level);
    const std::string& KeptOwnerEntry() const { return FKeptOwnerEntry; }
    TkxPDFEncryptionLevel KeptOwnerEntryLevel() const { return FKeptOwnerEntryLevel; }

    // The published properties by name ("Enabled", "Level", "OwnerPassword",
    // "UserPassword", "UserPermissions") with texts as a form stores them.
    std::vector<TkxPublishedProperty> PublishedProperties();

    void Assign(rtl::TPersistent* Source) override;

private:
    void CheckEditable() const;

    bool FEditable = true;
    bool FEnabled = false;
    TkxPDFEncryptionLevel FLevel = el128bit;
    std::string FOwnerPassword;
    std::string FUserPassword;
    TkxUserPermissions FUserPermissions = kxAllPermissions;
    std::string FKeptOwnerEntry;
    TkxPDFEncryptionLevel FKeptOwnerEntryLevel = el128bit;
};

// ---------------------------------------------------------------------------
// Common state

class TkxBasePDFCrypt : public rtl::TObject {
public:
    TkxBasePDFCrypt();
    ~TkxBasePDFCrypt() override;

    // The file identifier, /O and /U as byte strings (/O and /U 32 bytes).
    std::string GetFileID() const;
    std::string GetOwnerEntry() const;
    std::string GetUserEntry() const;
    // The file key (5 to 16 bytes).
    std::string GetKey() const;
    TkxPDFEncryptionLevel GetLevel() const { return FLevel; }
    virtual void SetLevel(TkxPDFEncryptionLevel Level);
    TkxUserPermissions GetPermissions() const { return FPermissions; }
    // Revision of the standard handler's rules (2 or 3) and key length in bytes.
    int32_t GetRevision() const { return FRevision; }
    int32_t GetKeyLength() const { return FKeyLength; }

    // The first 32 bytes of Password followed by the first 32 - length bytes of
    // the padding string (an empty password gives the padding string).
    static void PadPassword(const std::string& Password, uint8_t (&Destination)[32]);
    static std::string PadPassword(const std::string& Password);

protected:
    // RC4 key of one object: MD5 of the file key, the object number's three
    // low bytes and the generation's two low bytes (low-order first), cut to
    // key length + 5 bytes, at most 16.
    std::string ObjectKey(int32_t ObjectNumber, int32_t Generation) const;

    TkxPDFEncryptionLevel FLevel = el128bit;
    int32_t FRevision = 3;
    int32_t FKeyLength = 16;
    TkxByteArray FFileID;
    std::array<uint8_t, 32> FOwnerEntry{};
    std::array<uint8_t, 32> FUserEntry{};
    std::array<uint8_t, 16> FKey{};
    TkxUserPermissions FPermissions = kxAllPermissions;
};

// ---------------------------------------------------------------------------
// Writing

class TkxPDFEncryption : public TkxBasePDFCrypt {
public:
    // Copies the settings' stored passwords, level and permissions; the file
    // identifier is MD5 of IDSeed1 followed by IDSeed2; then the keys.
    TkxPDFEncryption(const std::string& IDSeed1, const TkxPDFEncryptionSettings& Settings,
                     const std::string& IDSeed2);
    ~TkxPDFEncryption() override;

    // RC4 of Count bytes of Input into Output (which may be Input) under the
    // key of object (ObjectNumber, Generation).
    void EncryptData(const uint8_t* Input, uint8_t* Output, int64_t Count, int32_t Generation,
                     int32_t ObjectNumber) const;
    std::string EncryptData(const std::string& Data, int32_t ObjectNumber, int32_t Generation = 0) const;
    // The /P value (32-bit signed) of the permissions at this level.
    int32_t GetPermissionsValue() const;

    // What the encryptor was made from, so that a caller can tell whether the
    // settings changed since.
    bool MadeFrom(const TkxPDFEncryptionSettings& Settings) const;

    static std::string ComputeFileID(const std::string& IDSeed1, const std::string& IDSeed2);

private:
    void ComputeKeys();
    void ComputeOwnerEntry();
    void ComputeUserEntry();
    std::string InitObjectCipher(int32_t ObjectNumber, int32_t Generation) const {
        return ObjectKey(ObjectNumber, Generation);
    }

    std::string FOwnerPassword;
    std::string FUserPassword;
    std::string FKeptOwnerEntry;   // the source's /O, used in place of a computed one
    uint8_t FPaddedOwnerPassword[32] = {};
    uint8_t FPaddedUserPassword[32] = {};
};

// ---------------------------------------------------------------------------
// Reading

class TkxPDFDecrypt : public TkxBasePDFCrypt, public IkxPDFDecryptor {
public:
    TkxPDFDecrypt();
    ~TkxPDFDecrypt() override;

    // The raw bytes of the first /ID string, of whatever length (hex strings
    // already turned into their bytes); empty when the file has no /ID.
    void SetFileID(const std::string& Bytes);
    // The /O or /U string object's text with its delimiters: "<hex>" or
    // "(bytes)" (a literal's escapes already resolved, as the reader keeps
    // it). Missing or empty text raises rtl::Exception "Invalid Owner Key." /
    // "Invalid User Key."; at most 32 bytes are kept, from the start.
    void SetOwnerEntry(const std::string& Text);
    void SetUserEntry(const std::string& Text);
    // /P; its low 32 bits are the four bytes used in the key.
    void SetPermissionsValue(int64_t P);
    // Revision (2 or 3) and key length in bytes (5 to 16) as the /Encrypt
    // dictionary gives them (revision 2 always uses 5 bytes); the level
    // follows: el40bit for revision 2, el128bit for revision 3, which is what
    // a copy saved from the document uses. A revision other than 2 and 3 or a
    // revision-3 key length outside 5 to 16 raises EkxUnsupportedEncryption.
    void SetHandler(int32_t Revision, int32_t KeyLength);
    void SetLevel(TkxPDFEncryptionLevel Level) override;

    // Tries Password as owner password, then as user password; on success
    // fills Settings and answers true. As owner: both passwords, all
    // permissions, the level; the settings stay editable. As user: the user
    // password, the permissions /P grants, the level, a generated owner
    // password and, when the file's key length is the level's own, the file's
    // /O to keep; then the settings are locked. A rejected password leaves
    // Settings untouched.
    bool Authenticate(TkxPDFEncryptionSettings& Settings, const std::string& Password);
    // 0 when accepted, -1 otherwise. The owner check hands back the user
    // password that /O holds.
    int32_t CheckOwnerPassword(const std::string& Password, std::string& UserPassword);
    int32_t CheckUserPassword(const std::string& Password);
    // Removes from the permissions each member whose /P bit is clear (at
    // revision 2 the last four stay as they are).
    void ApplyPermissions();

    // The reader's hook: decrypts in place with the object's key. A stream's
    // position is left where it was.
    void DecryptString(std::string& Data, int32_t ObjectNumber, int32_t Generation) override;
    void DecryptStream(rtl::TMemoryStream& Data, int32_t ObjectNumber, int32_t Generation) override;

    bool GetIsOwner() const { return FIsOwner; }
    std::string GetDecryptionKey() const;
    static bool IsHexDelimited(const std::string& Text);

private:
    // Sets FKey and FDecryptionKey from the padded password when it is the
    // user password.
    bool UserPasswordMatches(const uint8_t (&Padded)[32]);
    void SetEntry(const std::string& Text, std::array<uint8_t, 32>& Entry, const char* ErrorMessage);

    std::array<uint8_t, 4> FP{};
    bool FIsOwner = false;
    std::array<uint8_t, 16> FDecryptionKey{};
};

// ---------------------------------------------------------------------------
// The owner password made for a document opened with its user password: a
// fixed word, the local date and time as "yyyymmddhhnnss" and a random number
// below 2^31 - 1 from the cryptographic generator. The word is a setting of
// the process (default "Haldrune"); it must not be empty.
std::string GetGeneratedOwnerPasswordWord();
void SetGeneratedOwnerPasswordWord(const std::string& Word);
std::string MakeGeneratedOwnerPassword();

}  // namespace kx
