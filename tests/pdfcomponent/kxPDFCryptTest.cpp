// The standard security handler against files that qpdf encrypts at test time
// and against qpdf reading what our encryptor makes.
#include "pdfcomponent/kxPDFCrypt.h"

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "platform/kernel/Crypto.h"
#include "platform/rtl/Classes.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "kxSecurityTestSupport.h"

namespace {

using namespace kx;
using klemmo::test::FixupPdf;
using klemmo::test::FromHex;
using klemmo::test::Json;
using klemmo::test::QpdfObjects;
using klemmo::test::QpdfStringBytes;
using klemmo::test::TempDir;
using klemmo::test::ToHex;

using kxtest::kSecretContent;
using kxtest::kSecretTitle;

// What qpdf says about an encrypted file: its /Encrypt entries, the first /ID
// string and the file key.
struct TQpdfEncryption {
    std::string O, U, Id, Key;
    int64_t P = 0;
    int32_t V = 0, R = 0, Length = 40;
};

// Answers the number truncated to int32 only when J holds a number, so a missing /V, /R or /Length
// falls back to Default (0, 0 and 40 below).
int32_t JsonInt(const Json& J, int32_t Default) { return J.kind == Json::Kind::Number ? int32_t(J.number) : Default; }

// Reads the encryption through qpdf's JSON view, resolving /Encrypt in case it is an indirect
// reference, then runs qpdf a second time to print the file key. If that text has no "Encryption
// key =" line, Key stays empty, and the key-size check in FixturesAreWhatTheCasesName fails.
TQpdfEncryption ReadQpdfEncryption(const std::string& File, const std::string& Password) {
    TQpdfEncryption E;
    QpdfObjects objects(File, Password);
    EXPECT_TRUE(objects.ok()) << objects.error();
    const Json& encrypt = objects.Resolve(objects.Trailer()["/Encrypt"]);
    E.O = QpdfStringBytes(encrypt["/O"]);
    E.U = QpdfStringBytes(encrypt["/U"]);
    // Read through int64 so that negative /P values such as -4 keep their sign.
    E.P = static_cast<int64_t>(encrypt["/P"].number);
    E.V = JsonInt(encrypt["/V"], 0);
    E.R = JsonInt(encrypt["/R"], 0);
    E.Length = JsonInt(encrypt["/Length"], 40);
    // Only the first /ID string is kept, since that is the one the file key is derived from.
    E.Id = QpdfStringBytes(objects.Trailer()["/ID"][0]);
    const auto shown = klemmo::test::Run({"qpdf", "--show-encryption", "--show-encryption-key", "--password=" + Password, File});
    std::smatch m;
    if (std::regex_search(shown.out, m, std::regex("Encryption key = ([0-9a-f]+)"))) E.Key = FromHex(m[1].str());
    return E;
}

// A decryptor filled from what qpdf reports, as the document fills it from
// the file.
std::unique_ptr<TkxPDFDecrypt> MakeDecryptor(const TQpdfEncryption& E) {
    auto D = std::make_unique<TkxPDFDecrypt>();
    // A /V of 1 means a 40-bit key whatever /Length says, so 5 bytes are passed. Otherwise /Length
    // is given in bits and divided by 8, e.g. 128 becomes 16 bytes.
    D->SetHandler(E.R, E.V == 1 ? 5 : E.Length / 8);
    D->SetFileID(E.Id);
    // The owner entry is handed over in hex form and the user entry in literal form, so both
    // spellings of an entry go through the decryptor's parsing.
    D->SetOwnerEntry("<" + ToHex(E.O) + ">");
    D->SetUserEntry("(" + E.U + ")");
    D->SetPermissionsValue(E.P);
    return D;
}

// Object N of a file without object streams, read by the component's reader
// with the decryptor set: the string or stream data comes out decrypted.
struct TReadObject {
    std::unique_ptr<TkxPDFIndirectObject> Object;
    std::string StreamData;
};

// Finds "N 0 obj" at the start of the file or just after a CR or LF, and reads the object there
// with the decryptor attached. Only generation 0 is looked for, and a missing or non-indirect
// object adds a failure and answers an empty result.
TReadObject ReadObjectDecrypted(const std::string& FileBytes, int32_t Number, IkxPDFDecryptor* Decryptor) {
    TReadObject result;
    rtl::TMemoryStream source;
    source.Write(FileBytes.data(), static_cast<int64_t>(FileBytes.size()));
    std::smatch m;
    const std::regex header("(^|[\\r\\n])" + std::to_string(Number) + " 0 obj");
    if (!std::regex_search(FileBytes, m, header)) {
        ADD_FAILURE() << "object " << Number << " not found";
        return result;
    }
    // Group 1 is empty at the file's start and one newline byte otherwise, so the reader starts
    // exactly on the object number.
    source.Seek(m.position(0) + m[1].length(), rtl::soBeginning);
    TkxPDFStreamReader reader(1, &source);
    reader.Decryptor = Decryptor;
    TkxPDFObjectPtr obj = reader.ReadObject();
    // Ownership moves to result.Object only when the cast succeeds. If it fails, obj still owns
    // the value and frees it on return.
    result.Object.reset(kxAs<TkxPDFIndirectObject>(obj.get()));
    if (!result.Object) {
        ADD_FAILURE() << "no indirect object at " << Number;
        return result;
    }
    // Released only after reset has taken the pointer: releasing first would leak the value on a
    // failed cast, and not releasing would free it twice.
    obj.release();
    if (auto* stream = kxAs<TkxPDFStreamObject>(result.Object->Value.get())) {
        // /Length is used only when it is a direct integer; otherwise 0 is passed. The object
        // number and generation 0 go along because stream data is decrypted with a key tied to its
        // object.
        auto* length = kxAs<TkxPDFIntegerObject>(stream->Dict->FindValue("/Length"));
        auto data = reader.ReadStreamData(length ? length->Value : 0, Number, 0);
        result.StreamData.resize(static_cast<size_t>(data->GetSize()));
        data->Read(result.StreamData.data(), data->GetSize());
    }
    return result;
}

// Answers "<no title>" when the object was not read, is not a dictionary or has no string /Title,
// so a failed read shows as a mismatch instead of a crash.
std::string TitleOf(const TReadObject& Info) {
    auto* dict = kxAs<TkxPDFDictObject>(Info.Object ? Info.Object->Value.get() : nullptr);
    auto* title = dict ? kxAs<TkxPDFStringObject>(dict->FindValue("/Title")) : nullptr;
    return title ? title->GetContent() : std::string("<no title>");
}

// Files encrypted by qpdf, made once for the suite.
struct TCase {
    // Name is also the file's base name in the suite directory.
    std::string Name;
    std::vector<std::string> Args;   // qpdf's --encrypt arguments after the passwords
    std::string User, Owner;
    // When IdHex is given, kxtest::QpdfEncrypted gets it to place in the source file.
    std::string IdHex;               // the source's /ID (empty: qpdf makes one)
    // Revision and KeyBits are what the qpdf file is expected to carry;
    // FixturesAreWhatTheCasesName checks them.
    int32_t Revision, KeyBits;
};

// Built once as a function-local static, so SetUpTestSuite and every test walk the same list in
// the same order.
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"rc4-40", {"40"}, "user", "owner", "", 2, 40},
        {"rc4-40-empty-user", {"40"}, "", "owner", "", 2, 40},
        {"rc4-128", {"128", "--use-aes=n"}, "user", "owner", "", 3, 128},
        {"rc4-128-restricted",
         {"128", "--use-aes=n", "--print=none", "--modify=none", "--extract=n", "--annotate=n"},
         "", "owner-pw", "", 3, 128},
        // File identifiers of other lengths than MD5's 16 bytes.
        {"rc4-128-id20", {"128", "--use-aes=n"}, "u", "o", "0102030405060708090a0b0c0d0e0f1011121314", 3, 128},
        {"rc4-40-id8", {"40"}, "u", "o", "a1b2c3d4e5f60718", 2, 40},
        {"rc4-128-id1", {"128", "--use-aes=n"}, "u", "o", "7f", 3, 128},
    };
    return cases;
}

// Writes one qpdf-encrypted file per case when the suite starts and deletes the directory when it
// ends; tests reach the files only through File.
class SecurityFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        for (const TCase& c : Cases()) {
            // The user password and the owner password come first, then the key length and
            // options, matching the order of qpdf's --encrypt arguments.
            std::vector<std::string> args = {c.User, c.Owner};
            args.insert(args.end(), c.Args.begin(), c.Args.end());
            klemmo::test::WriteFile(dir_->file(c.Name + ".pdf"), kxtest::QpdfEncrypted(args, c.IdHex));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string File(const TCase& c) { return dir_->file(c.Name + ".pdf"); }
    static TempDir* dir_;
};
TempDir* SecurityFiles::dir_ = nullptr;

// The qpdf files carry what the cases ask for, so the checks below run on the
// revisions and identifier lengths they name.
TEST_F(SecurityFiles, FixturesAreWhatTheCasesName) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TQpdfEncryption e = ReadQpdfEncryption(File(c), c.Owner);
        EXPECT_EQ(e.R, c.Revision);
        // As in MakeDecryptor, V 1 counts as 40 bits; the key qpdf prints must then be KeyBits / 8
        // bytes, e.g. 5 bytes for 40 and 16 bytes for 128.
        EXPECT_EQ(e.V == 1 ? 40 : e.Length, c.KeyBits);
        // An empty IdHex means qpdf chose the identifier, so there is nothing to compare.
        if (!c.IdHex.empty()) {
            EXPECT_EQ(ToHex(e.Id), c.IdHex);
        }
        EXPECT_EQ(e.Key.size(), size_t(c.KeyBits / 8));
    }
}

// The user password is accepted with the key qpdf finds, gives the
// permissions /P grants and, through the reader, the title and the content
// stream in the clear (as qpdf shows them); the owner password is recognised
// and hands back the user password; a wrong password is refused and changes
// no setting.
TEST_F(SecurityFiles, PasswordsAuthenticateAndDecryptAsQpdfDoes) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TQpdfEncryption e = ReadQpdfEncryption(File(c), c.Owner);

        auto asUser = MakeDecryptor(e);
        TkxPDFEncryptionSettings userSettings;
        // An ASSERT here ends the whole test, leaving the remaining cases unchecked.
        ASSERT_TRUE(asUser->Authenticate(userSettings, c.User));
        EXPECT_FALSE(asUser->GetIsOwner());
        EXPECT_EQ(ToHex(asUser->GetDecryptionKey()), ToHex(e.Key));
        EXPECT_TRUE(userSettings.GetEnabled());
        EXPECT_EQ(userSettings.GetUserPassword(), c.User);
        // A user-opened document may not edit its security settings, unlike the owner case below.
        EXPECT_FALSE(userSettings.GetEditable());
        const TkxUserPermissions granted = userSettings.GetUserPermissions();
        EXPECT_EQ(granted, asUser->GetPermissions());
        // Only the restricted case refuses permissions; each of the five named ones must be
        // missing from the granted set.
        if (c.Name == "rc4-128-restricted") {
            for (TkxUserPermissionsType refused : {AllowPrint, AllowModify, AllowCopy, AllowAnnotation, AllowHighResPrint})
                EXPECT_FALSE(kxHasPermission(granted, refused)) << int(refused);
        } else {
            EXPECT_EQ(granted, kxAllPermissions);
        }

        const std::string bytes = klemmo::test::ReadFile(File(c));
        // Proves the title is not in the file as plain text, so finding it below really comes from
        // decryption.
        ASSERT_EQ(bytes.find(kSecretTitle), std::string::npos);   // really encrypted
        EXPECT_EQ(TitleOf(ReadObjectDecrypted(bytes, 2, asUser.get())), kSecretTitle);
        // qpdf's raw stream data is decrypted but not decompressed, which is what ReadStreamData
        // answers.
        EXPECT_EQ(ReadObjectDecrypted(bytes, 5, asUser.get()).StreamData,
                  klemmo::test::Run({"qpdf", "--password=" + c.Owner, "--show-object=5", "--raw-stream-data", File(c)})
                      .out);

        // A fresh decryptor for each password, so nothing left by the user authentication can make
        // the owner checks pass.
        auto asOwner = MakeDecryptor(e);
        TkxPDFEncryptionSettings ownerSettings;
        ASSERT_TRUE(asOwner->Authenticate(ownerSettings, c.Owner));
        EXPECT_TRUE(asOwner->GetIsOwner());
        EXPECT_EQ(ToHex(asOwner->GetDecryptionKey()), ToHex(e.Key));
        EXPECT_EQ(ownerSettings.GetOwnerPassword(), c.Owner);
        EXPECT_EQ(ownerSettings.GetUserPassword(), c.User);
        EXPECT_EQ(ownerSettings.GetUserPermissions(), kxAllPermissions);
        EXPECT_EQ(ownerSettings.GetLevel(), c.Revision == 2 ? el40bit : el128bit);
        EXPECT_TRUE(ownerSettings.GetEditable());

        // A refused password must leave the settings at their defaults: disabled, editable, with
        // no user password.
        auto wrong = MakeDecryptor(e);
        TkxPDFEncryptionSettings untouched;
        EXPECT_FALSE(wrong->Authenticate(untouched, "not the password"));
        EXPECT_FALSE(untouched.GetEnabled());
        EXPECT_TRUE(untouched.GetEditable());
        EXPECT_EQ(untouched.GetUserPassword(), "");
    }
}

// A document opened with its user password gets an owner password nobody
// knows: the fixed word, 14 digits of date and time, a random number. The
// settings are then locked.
TEST(SecuritySettings, UserOpenedSettingsAreLockedWithAGeneratedOwnerPassword) {
    TkxPDFEncryptionSettings s;
    s.SetEnabled(true);
    s.SetOwnerPassword(MakeGeneratedOwnerPassword());
    const std::string generated = s.StoredOwnerPassword();
    // The pattern means eight letters plus 15 to 24 digits, i.e. the 14 digits of date and time
    // followed by a random part of 1 to 10 digits. That gives 8 + 15 = 23 to 8 + 24 = 32
    // characters, the bounds checked next.
    EXPECT_TRUE(std::regex_match(generated, std::regex("Haldrune[0-9]{15,24}"))) << generated;
    EXPECT_GE(generated.size(), 23u);
    EXPECT_LE(generated.size(), 32u);
    // Two calls within the same second still differ, because of the random part.
    EXPECT_NE(MakeGeneratedOwnerPassword(), MakeGeneratedOwnerPassword());

    // After Lock, GetOwnerPassword answers empty while the stored value is kept for writing the
    // file.
    s.Lock();
    EXPECT_EQ(s.GetOwnerPassword(), "");
    EXPECT_EQ(s.StoredOwnerPassword(), generated);
    // Checks the exact message; FAIL runs only if no setter threw.
    try {
        s.SetOwnerPassword("mine");
        FAIL() << "a locked setting changed";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "User cannot change encryption settings");
    }
    EXPECT_THROW(s.SetEnabled(false), rtl::Exception);
    EXPECT_THROW(s.SetLevel(el40bit), rtl::Exception);
    EXPECT_THROW(s.SetUserPassword("x"), rtl::Exception);
    EXPECT_THROW(s.SetUserPermissions(0), rtl::Exception);
    // The refused setters changed nothing.
    EXPECT_TRUE(s.GetEnabled());
    EXPECT_EQ(s.StoredOwnerPassword(), generated);

    // The word is a setting of its own.
    const std::string before = GetGeneratedOwnerPasswordWord();
    // The word is restored right after, so later tests see the default again.
    SetGeneratedOwnerPasswordWord("Otherwrd");
    EXPECT_EQ(MakeGeneratedOwnerPassword().rfind("Otherwrd", 0), 0u);
    SetGeneratedOwnerPasswordWord(before);
    // An empty word is refused.
    EXPECT_THROW(SetGeneratedOwnerPasswordWord(""), rtl::Exception);
}

TEST(SecuritySettings, PublishedPropertiesReadAndWriteTheirTexts) {
    TkxPDFEncryptionSettings s;
    std::map<std::string, TkxPublishedProperty> byName;
    // Indexed by name, so the size check proves there are exactly five distinct properties.
    for (auto& p : s.PublishedProperties()) byName[p.Name] = p;
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["Enabled"].Get(), "False");
    EXPECT_EQ(byName["Level"].Get(), "el128bit");
    EXPECT_EQ(byName["UserPermissions"].Get(),
              "[AllowCopy, AllowModify, AllowPrint, AllowAnnotation, AllowFormFill, AllowAccessibility, "
              "AllowDocAssembly, AllowHighResPrint]");
    byName["Enabled"].Set("true");
    byName["Level"].Set("el40bit");
    byName["UserPermissions"].Set("[AllowPrint, AllowCopy]");
    byName["OwnerPassword"].Set("o");
    EXPECT_TRUE(s.GetEnabled());
    EXPECT_EQ(s.GetLevel(), el40bit);
    EXPECT_EQ(s.GetUserPermissions(), kxPermission(AllowPrint) | kxPermission(AllowCopy));
    EXPECT_EQ(s.GetOwnerPassword(), "o");
    byName["UserPermissions"].Set("[]");
    EXPECT_EQ(s.GetUserPermissions(), 0);
    // "el56bit" is sent to Level because of its "el" prefix; the other bad texts go to
    // UserPermissions, where a missing bracket, an unknown member and an empty item each raise
    // EConvertError.
    for (const char* bad : {"el56bit", "[AllowEverything]", "AllowPrint", "[AllowPrint,,AllowCopy]"}) {
        const std::string text = bad;
        const char* key = text.rfind("el", 0) == 0 ? "Level" : "UserPermissions";
        EXPECT_THROW(byName[key].Set(text), rtl::EConvertError) << text;
    }
    // Enabled accepts "true" in any case but not other words for yes.
    EXPECT_THROW(byName["Enabled"].Set("yes"), rtl::EConvertError);
}

// /P from permissions and back, at both levels.
TEST(SecurityPermissions, PValuesAndPermissionSets) {
    // -4 is every bit set but bits 1 and 2. With nothing allowed at 40 bits, bits 3 to 6 (4 + 8 +
    // 16 + 32 = 60) are cleared, giving -64. At 128 bits, bits 9 to 12 (256 + 512 + 1024 + 2048 =
    // 3840) are cleared too, giving -3904.
    struct Case {
        TkxPDFEncryptionLevel Level;
        TkxUserPermissions Permissions;
        int32_t P;
    } cases[] = {
        {el128bit, kxAllPermissions, -4},
        {el40bit, kxAllPermissions, -4},
        {el128bit, 0, -3904},
        {el40bit, 0, -64},
        // High-resolution printing without printing leaves bit 2048 clear.
        {el128bit, static_cast<TkxUserPermissions>(kxAllPermissions & ~kxPermission(AllowPrint)), -4 - 4 - 2048},
        {el128bit, kxPermission(AllowCopy) | kxPermission(AllowAccessibility), -3904 + 16 + 512},
    };
    for (const Case& c : cases) {
        TkxPDFEncryptionSettings s;
        s.SetLevel(c.Level);
        s.SetUserPermissions(c.Permissions);
        s.SetUserPassword("u");
        TkxPDFEncryption e("seed", s, "");
        EXPECT_EQ(e.GetPermissionsValue(), c.P) << int(c.Permissions);
    }
    // At 40 and 56 bits only the four basic permissions (0x0F) come from /P, and 4294967292 is -4
    // read as an unsigned 32-bit value.
    EXPECT_EQ(PermissionsFromP(128, -4), kxAllPermissions);
    EXPECT_EQ(PermissionsFromP(40, -4), 0x0F);
    EXPECT_EQ(PermissionsFromP(56, -4), 0x0F);
    EXPECT_EQ(PermissionsFromP(128, -3904), 0);
    EXPECT_EQ(PermissionsFromP(128, 4294967292LL), kxAllPermissions);   // /P written unsigned

    // A user's permissions from /P: revision 2 has no extended bits, so they
    // stay; revision 3 removes every member whose bit is clear.
    const int64_t printOnly = 0xFFFFF0C4LL;
    for (int32_t revision : {2, 3}) {
        TkxPDFDecrypt d;
        d.SetHandler(revision, revision == 2 ? 5 : 16);
        d.SetPermissionsValue(printOnly);
        d.ApplyPermissions();
        EXPECT_EQ(d.GetPermissions(), revision == 2 ? TkxUserPermissions(kxExtendedPermissions | kxPermission(AllowPrint))
                                                    : kxPermission(AllowPrint))
            << revision;
    }
}

// A file that our encryptor makes (strings and streams encrypted with the
// object keys, /Encrypt with /O /U /P) opens in qpdf with both passwords and
// shows the plain text; our decryptor reads it back the same.
TEST(SecurityEncryption, QpdfReadsWhatTheEncryptorMakes) {
    struct Case {
        TkxPDFEncryptionLevel Level;
        std::string User, Owner;
        TkxUserPermissions Permissions;
    } cases[] = {
        {el40bit, "user", "owner", kxAllPermissions},
        {el128bit, "user", "owner", kxAllPermissions},
        {el128bit, "", "owner", static_cast<TkxUserPermissions>(kxPermission(AllowPrint) | kxPermission(AllowCopy))},
        {el40bit, "same", "", kxAllPermissions},   // no owner password: the user password serves
        {el128bit, std::string(40, 'L'), "a-password-longer-than-32-bytes-is-cut", kxAllPermissions},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.User + "/" + c.Owner);
        TkxPDFEncryptionSettings s;
        s.SetEnabled(true);
        s.SetLevel(c.Level);
        s.SetUserPassword(c.User);
        s.SetOwnerPassword(c.Owner);
        s.SetUserPermissions(c.Permissions);
        // The name and the second text seed the file identifier, as FileIdentifierIsMd5OfTheSeeds
        // shows.
        TkxPDFEncryption e("Output1.pdf", s, "D:20240101");
        const bool is40 = c.Level == el40bit;
        const std::string hexId = ToHex(e.GetFileID());
        // The object number passed must match the object that holds the data, 5 for the content
        // stream and 2 for the title, because each object is encrypted with its own key.
        const std::string stream = e.EncryptData(kSecretContent, 5);
        // The xref table, /Size and startxref offset are left as placeholders for FixupPdf.
        const std::string text =
            std::string("%PDF-1.4\n") + "1 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n" +
            "2 0 obj << /Title <" + ToHex(e.EncryptData(kSecretTitle, 2)) + "> >> endobj\n" +
            "3 0 obj << /Type /Pages /Kids [4 0 R] /Count 1 >> endobj\n"
            "4 0 obj << /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >> endobj\n"
            "5 0 obj << /Length " + std::to_string(stream.size()) + " >> stream\n" + stream +
            "\nendstream endobj\n" + "6 0 obj << /Filter /Standard /O <" + ToHex(e.GetOwnerEntry()) + "> /U <" +
            ToHex(e.GetUserEntry()) + "> /P " + std::to_string(e.GetPermissionsValue()) +
            (is40 ? " /V 1 /R 2 /Length 40" : " /V 2 /R 3 /Length 128") + " >> endobj\n" +
            "{xref}trailer << /Size {size} /Root 1 0 R /Info 2 0 R /Encrypt 6 0 R /ID [<" + hexId + "><" + hexId +
            ">] >>\nstartxref\n{startxref}\n%%EOF\n";
        const std::string file = dir.file("ours.pdf");
        const std::string bytes = FixupPdf(text);
        klemmo::test::WriteFile(file, bytes);

        // With no owner password the user password serves as owner password, so qpdf is given that
        // one.
        const std::string owner = c.Owner.empty() ? c.User : c.Owner;
        const auto asOwner = klemmo::test::QpdfShowEncryption(file, owner);
        EXPECT_NE(asOwner.out.find(is40 ? "R = 2" : "R = 3"), std::string::npos) << asOwner.out << asOwner.err;
        EXPECT_NE(asOwner.out.find("P = " + std::to_string(e.GetPermissionsValue())), std::string::npos);
        // qpdf reports at most 32 bytes of the user password, so the 40-byte password is compared
        // cut to 32.
        EXPECT_NE(asOwner.out.find("User password = " + c.User.substr(0, 32)), std::string::npos);
        EXPECT_NE(asOwner.out.find("Supplied password is owner password"), std::string::npos);
        if (!c.User.empty() && !c.Owner.empty()) {
            const auto asUser = klemmo::test::QpdfShowEncryption(file, c.User);
            EXPECT_NE(asUser.out.find("Supplied password is user password"), std::string::npos) << asUser.out;
        }
        const auto check = klemmo::test::QpdfCheck(file, owner);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        QpdfObjects objects(file, owner);
        ASSERT_TRUE(objects.ok()) << objects.error();
        EXPECT_EQ(QpdfStringBytes(objects.Object("2 0 R")["/Title"]), kSecretTitle);
        // The content stream has no filter, so qpdf's raw data must equal the plain content
        // exactly.
        EXPECT_EQ(klemmo::test::Run({"qpdf", "--password=" + owner, "--show-object=5", "--raw-stream-data", file}).out, kSecretContent);

        // And back through our own decryptor.
        TkxPDFDecrypt d;
        d.SetHandler(is40 ? 2 : 3, is40 ? 5 : 16);
        d.SetFileID(e.GetFileID());
        // Here both entries are passed in hex form, unlike MakeDecryptor, which gives the user
        // entry in literal form.
        d.SetOwnerEntry("<" + ToHex(e.GetOwnerEntry()) + ">");
        d.SetUserEntry("<" + ToHex(e.GetUserEntry()) + ">");
        d.SetPermissionsValue(e.GetPermissionsValue());
        TkxPDFEncryptionSettings back;
        ASSERT_TRUE(d.Authenticate(back, c.User));
        EXPECT_EQ(ToHex(d.GetDecryptionKey()), ToHex(e.GetKey()));
        EXPECT_EQ(TitleOf(ReadObjectDecrypted(bytes, 2, &d)), kSecretTitle);
        EXPECT_EQ(ReadObjectDecrypted(bytes, 5, &d).StreamData, kSecretContent);
    }
}

TEST(SecurityEncryption, FileIdentifierIsMd5OfTheSeeds) {
    // The identifier is the MD5 of the two seeds joined with no separator.
    EXPECT_EQ(ToHex(TkxPDFEncryption::ComputeFileID("Output1.pdf", "D:2024")),
              ToHex(kernel::Md5("Output1.pdfD:2024")));
}

// Entries that cannot be keys, and handlers outside revisions 2 and 3.
TEST(SecurityDecryption, MalformedEntriesAndHandlersAreRefused) {
    TkxPDFDecrypt d;
    // Empty entries, whether bare, in parentheses or in angle brackets, cannot hold a key and are
    // refused by both setters.
    for (const std::string bad : {"", "()", "<>"}) {
        EXPECT_THROW(d.SetOwnerEntry(bad), rtl::Exception) << bad;
        EXPECT_THROW(d.SetUserEntry(bad), rtl::Exception) << bad;
    }
    // The two setters raise distinct messages, naming the owner and the user key.
    try {
        d.SetOwnerEntry("");
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid Owner Key.");
    }
    try {
        d.SetUserEntry("");
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid User Key.");
    }
    struct Case {
        int32_t Revision, KeyLength;
    } refused[] = {{4, 16}, {5, 32}, {6, 32}, {1, 5}, {3, 4}, {3, 17}, {0, 5}};
    for (const Case& c : refused)
        EXPECT_THROW(d.SetHandler(c.Revision, c.KeyLength), EkxUnsupportedEncryption) << c.Revision;
    // Revision 2 forces a 5-byte key even when 16 is asked for.
    d.SetHandler(2, 16);   // revision 2 keys are 40 bits whatever /Length says
    EXPECT_EQ(d.GetKeyLength(), 5);
    EXPECT_EQ(d.GetLevel(), el40bit);
    d.SetHandler(3, 7);
    EXPECT_EQ(d.GetKeyLength(), 7);
    EXPECT_EQ(d.GetLevel(), el128bit);
}

}  // namespace
