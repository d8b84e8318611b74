// Opening encrypted documents and making the encryptor, through the document
// component's own loading steps, on files that qpdf encrypts at test time.
#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/rtl/Classes.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"
#include "kxLoadTestSupport.h"
#include "kxSecurityTestSupport.h"

namespace {

using namespace kx;
using klemmo::test::TempDir;
using klemmo::test::ToHex;

using kxtest::kSecretContent;
using kxtest::kSecretTitle;

std::string Encrypted(const std::vector<std::string>& EncryptArgs, const std::string& IdHex = "",
                      const std::string& ObjectStreams = "disable") {
    return kxtest::QpdfEncrypted(EncryptArgs, IdHex, ObjectStreams);
}

// Replaces the first occurrence of From by To (same length, so no offset moves).
std::string Patched(std::string Bytes, const std::string& From, const std::string& To) {
    EXPECT_EQ(From.size(), To.size());
    const size_t at = Bytes.find(From);
    EXPECT_NE(at, std::string::npos) << From;
    if (at != std::string::npos) Bytes.replace(at, From.size(), To);
    return Bytes;
}

// A document with the file's cross-reference data read (the step before any
// password is tried); the bytes are copied by the loader.
std::unique_ptr<TkxCustomPDFDocument> Parsed(const std::string& Bytes) {
    auto doc = std::make_unique<TkxCustomPDFDocument>(nullptr);
    rtl::TMemoryStream source;
    source.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    doc->ParseFileStructure(&source);
    EXPECT_TRUE(doc->GetIsEncrypted());
    return doc;
}

std::string StringContent(TkxPDFObject* Obj) {
    auto* str = kxAs<TkxPDFStringObject>(Obj);
    if (!str) return "<not a string>";
    return str->IsHex ? HexTextToString(str->GetContent()) : str->GetContent();
}

struct TOpenCase {
    std::string Name;
    std::string Bytes;
    std::string Password;
    bool Owner;
};

// Both passwords open the document; its title and page content come out in
// the clear, also from object streams and with a 20-byte literal /ID.
TEST(DocumentSecurity, EncryptedDocumentsOpenAndLoadInTheClear) {
    const std::string id20 = "0102030405060708090a0b0c0d0e0f1011121314";
    const std::string r3id20 = Encrypted({"u", "o", "128", "--use-aes=n"}, id20);
    // The same identifier written as a literal string of its 20 bytes.
    std::string literal;
    for (char c : klemmo::test::FromHex(id20))
        literal += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    // The trailer follows the cross-reference table, so its length may change.
    std::string literalId = r3id20;
    const size_t idAt = literalId.rfind("/ID [<" + id20 + ">");
    ASSERT_NE(idAt, std::string::npos);
    literalId.replace(idAt, 47, "/ID [(" + literal + ")");
    const std::vector<TOpenCase> cases = {
        {"rc4-40 user", Encrypted({"user", "owner", "40"}), "user", false},
        {"rc4-40 empty user", Encrypted({"", "owner", "40"}), "", false},
        {"rc4-40 owner", Encrypted({"user", "owner", "40"}), "owner", true},
        {"rc4-128 user", Encrypted({"user", "owner", "128", "--use-aes=n"}), "user", false},
        {"rc4-128 owner", Encrypted({"user", "owner", "128", "--use-aes=n"}), "owner", true},
        {"rc4-128 object streams", Encrypted({"user", "owner", "128", "--use-aes=n"}, "", "generate"), "user",
         false},
        {"rc4-128 20-byte hex id", r3id20, "u", false},
        {"rc4-128 20-byte literal id", literalId, "o", true},
    };
    for (const TOpenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto doc = Parsed(c.Bytes);
        ASSERT_TRUE(doc->OpenEncrypted(c.Password));
        EXPECT_EQ(doc->GetIsOwner(), c.Owner);
        EXPECT_TRUE(doc->IsEncryptionEnabled());
        ASSERT_NE(doc->State()->Reader, nullptr);
        EXPECT_EQ(doc->State()->Reader->Decryptor, doc->State()->Decryptor.get());
        TkxPDFEncryptionSettings& settings = *doc->GetEncryption();
        EXPECT_EQ(settings.GetEditable(), c.Owner);
        if (!c.Owner) {
            EXPECT_EQ(settings.GetUserPassword(), c.Password);
        }

        doc->ReadDocumentStructure();
        ASSERT_EQ(doc->GetPageCount(), 1);
        EXPECT_EQ(StringContent(doc->GetInfo()->GetDict()->FindValue("/Title")), kSecretTitle);
        auto* page = kxCast<TkxPDFDictObject>(doc->State()->PageList.at(0)->Value.get());
        auto* ref = kxCast<TkxPDFIndirectReference>(page->FindValue("/Contents"));
        TkxPDFIndirectObject* contents = nullptr;
        for (int32_t i = 0; i < doc->State()->Store->GetCount(); ++i)
            if (doc->State()->Store->GetItem(i)->ObjectNumber == ref->ObjectNumber)
                contents = doc->State()->Store->GetItem(i);
        ASSERT_NE(contents, nullptr);
        auto* stream = kxCast<TkxPDFStreamObject>(contents->Value.get());
        ASSERT_NE(stream->Data, nullptr);
        std::string data(static_cast<size_t>(stream->Data->GetSize()), '\0');
        stream->Data->SetPosition(0);
        stream->Data->Read(data.data(), stream->Data->GetSize());
        EXPECT_EQ(data, kSecretContent);
    }
}

// A refused password attaches nothing to the reader, so nothing is read as
// noise; the settings say the document is encrypted.
TEST(DocumentSecurity, WrongPasswordAttachesNoDecryptor) {
    auto doc = Parsed(Encrypted({"user", "owner", "128", "--use-aes=n"}));
    EXPECT_FALSE(doc->OpenEncrypted("wrong"));
    EXPECT_FALSE(doc->OpenEncrypted(""));
    EXPECT_EQ(doc->State()->Reader->Decryptor, nullptr);
    EXPECT_FALSE(doc->GetIsOwner());
    EXPECT_TRUE(doc->GetEncryption()->GetEnabled());
    EXPECT_TRUE(doc->GetEncryption()->GetEditable());
    // A later right password still opens it.
    EXPECT_TRUE(doc->OpenEncrypted("user"));
}

// AES (revisions 4 and 6), RC4 behind crypt filters (/V 4) and other security
// handlers are refused with a clear error before anything is decrypted, with
// any password.
TEST(DocumentSecurity, UnsupportedEncryptionIsRefusedBeforeAnythingIsDecrypted) {
    const std::string rc4 = Encrypted({"u", "o", "128", "--use-aes=n"});
    const struct {
        std::string Name, Bytes, Message;
    } cases[] = {
        {"aes-128 R4", Encrypted({"u", "o", "128", "--use-aes=y"}), "/V 4, /R 4"},
        {"aes-256 R6", Encrypted({"u", "o", "256"}), "/V 5, /R 6"},
        {"rc4 crypt filters V4", Encrypted({"u", "o", "128", "--use-aes=n", "--force-V4"}), "/V 4, /R 4"},
        {"other handler", Patched(rc4, "/Filter /Standard", "/Filter /Standerd"), "/Standerd"},
        {"unknown revision", Patched(rc4, "/R 3", "/R 7"), "/R 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const std::string password : {"u", "o", ""}) {
            auto doc = Parsed(c.Bytes);
            try {
                doc->OpenEncrypted(password);
                ADD_FAILURE() << "opened";
            } catch (const EkxUnsupportedEncryption& e) {
                EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("Unsupported"), std::string::npos) << e.what();
            }
            EXPECT_EQ(doc->State()->Reader->Decryptor, nullptr);
            EXPECT_EQ(doc->State()->Decryptor, nullptr);
            EXPECT_FALSE(doc->IsEncryptionEnabled());
        }
    }
}

TEST(DocumentSecurity, MalformedEncryptEntriesEndTheOpen) {
    const std::string r2 = Encrypted({"u", "o", "40"});
    const std::string r3 = Encrypted({"u", "o", "128", "--use-aes=n"});
    const struct {
        const std::string* Source;
        std::string From, To, Message;
    } cases[] = {
        {&r2, "/P -", "/Q -", "Invalid permission in encryption dictionary"},
        {&r2, "/P -4", "/P ()", "Invalid permission in encryption dictionary"},
        {&r2, "/O <", "/X <", "Invalid Owner Key."},
        {&r2, "/U <", "/X <", "Invalid User Key."},
        // An entry of another kind than an integer is damage to the file.
        {&r2, "/V 1", "/V()", "File is corrupted"},
        {&r3, "/Length 128", "/Length 1.8", "File is corrupted"},
        {&r3, "/Length 128", "/Length 120", ""},   // a 120-bit key is read, not refused
        {&r3, "/Length 128", "/Length 136", "Unsupported encryption key length (136 bits)"},
        {&r3, "/Length 128", "/Length 100", "Unsupported encryption key length (100 bits)"},
        {&r3, "/Filter /Standard", "/Filter (Standar)", "Unsupported security handler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From + " -> " + c.To);
        auto doc = Parsed(Patched(*c.Source, c.From, c.To));
        try {
            doc->OpenEncrypted("u");
            EXPECT_EQ(c.Message, "") << "opened";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(c.Message, "");
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        EXPECT_EQ(doc->State()->Reader->Decryptor, nullptr);
    }
}

// The encryptor follows the settings: the same settings keep it (a second
// save writes the same /O, /U and /ID), changed passwords make a new one.
// Identifiers differ between documents even with the same creation date.
TEST(DocumentSecurity, EncryptorFollowsTheSettingsAndIdentifiersAreUnique) {
    TkxCustomPDFDocument doc(nullptr);
    TkxPDFEncryptionSettings& s = *doc.GetEncryption();
    EXPECT_FALSE(doc.IsEncryptionEnabled());
    s.SetEnabled(true);
    s.SetLevel(el128bit);
    s.SetUserPassword("first");
    s.SetOwnerPassword("owner");
    EXPECT_TRUE(doc.IsEncryptionEnabled());

    const std::string cipher = doc.EncryptData("abc", 7);   // makes the encryptor
    TkxPDFEncryption* first = doc.State()->Encryptor.get();
    ASSERT_NE(first, nullptr);
    const std::string firstId = first->GetFileID();
    const std::string firstU = first->GetUserEntry();
    doc.CreateEncryptor();
    EXPECT_EQ(doc.State()->Encryptor->GetFileID(), firstId);
    EXPECT_EQ(doc.EncryptData("abc", 7), cipher);

    s.SetUserPassword("second");
    doc.CreateEncryptor();
    EXPECT_NE(doc.State()->Encryptor->GetUserEntry(), firstU);
    EXPECT_NE(doc.State()->Encryptor->GetFileID(), firstId);
    std::unique_ptr<TkxPDFDictObject> dict = doc.BuildEncryptDictionary();

    // What the dictionary and the new /ID say opens with the new password.
    TkxPDFDecrypt d;
    d.SetHandler(kxCast<TkxPDFIntegerObject>(dict->FindValue("/R"))->Value,
                 kxCast<TkxPDFIntegerObject>(dict->FindValue("/Length"))->Value / 8);
    d.SetFileID(HexTextToString(kxCast<TkxPDFStringObject>(doc.State()->Trailer->IDArray->GetItem(0))->GetContent()));
    d.SetOwnerEntry(kxCast<TkxPDFStringObject>(dict->FindValue("/O"))->Text);
    d.SetUserEntry(kxCast<TkxPDFStringObject>(dict->FindValue("/U"))->Text);
    d.SetPermissionsValue(kxCast<TkxPDFIntegerObject>(dict->FindValue("/P"))->Value);
    TkxPDFEncryptionSettings back;
    EXPECT_TRUE(d.Authenticate(back, "second"));
    TkxPDFEncryptionSettings old;
    EXPECT_FALSE(d.Authenticate(old, "first"));

    // Two documents with the same settings and the same (empty) creation date.
    TkxCustomPDFDocument other(nullptr);
    other.GetEncryption()->SetEnabled(true);
    other.GetEncryption()->SetLevel(el128bit);
    other.GetEncryption()->SetUserPassword("second");
    other.GetEncryption()->SetOwnerPassword("owner");
    other.CreateEncryptor();
    EXPECT_NE(other.State()->Encryptor->GetFileID(), doc.State()->Encryptor->GetFileID());
}

TEST(DocumentSecurity, EncryptDictionaryEntriesAndNewIdentifier) {
    for (TkxPDFEncryptionLevel level : {el40bit, el128bit}) {
        TkxCustomPDFDocument doc(nullptr);
        TkxPDFEncryptionSettings& s = *doc.GetEncryption();
        s.SetEnabled(true);
        s.SetLevel(level);
        s.SetUserPassword("u");
        std::unique_ptr<TkxPDFDictObject> dict = doc.BuildEncryptDictionary();
        const TkxPDFEncryption& e = *doc.State()->Encryptor;
        const std::vector<std::string> keys = {"/Filter", "/O", "/U", "/P", "/V", "/R", "/Length"};
        ASSERT_EQ(dict->GetCount(), int32_t(keys.size()));
        for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(dict->GetKey(int32_t(i))->Text, keys[i]);
        EXPECT_EQ(kxCast<TkxPDFNameObject>(dict->FindValue("/Filter"))->Text, "/Standard");
        EXPECT_EQ(kxCast<TkxPDFStringObject>(dict->FindValue("/O"))->Text, "<" + StrToHexText(e.GetOwnerEntry()) + ">");
        EXPECT_EQ(kxCast<TkxPDFStringObject>(dict->FindValue("/U"))->Text, "<" + StrToHexText(e.GetUserEntry()) + ">");
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(dict->FindValue("/P"))->Value, -4);
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(dict->FindValue("/V"))->Value, level == el40bit ? 1 : 2);
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(dict->FindValue("/R"))->Value, level == el40bit ? 2 : 3);
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(dict->FindValue("/Length"))->Value, level == el40bit ? 40 : 128);
        TkxPDFArrayObject* id = doc.State()->Trailer->IDArray.get();
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(id->GetCount(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            auto* str = kxCast<TkxPDFStringObject>(id->GetItem(i));
            EXPECT_TRUE(str->IsHex);
            EXPECT_EQ(str->Text, "<" + StrToHexText(e.GetFileID()) + ">");
        }
    }
}

// A document opened with its user password is saved with that password, its
// permissions and locked settings; the source's owner password (kept in /O)
// still opens the copy as owner, at both levels.
TEST(DocumentSecurity, UserOpenedDocumentIsSavedWithTheSourcePasswords) {
    const struct {
        std::vector<std::string> Args;
        int32_t Revision, KeyLength;
    } cases[] = {{{"user", "owner", "40", "--print=n"}, 2, 5},
                 {{"user", "owner", "128", "--use-aes=n", "--print=none"}, 3, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Revision);
        auto doc = Parsed(Encrypted(c.Args));
        ASSERT_TRUE(doc->OpenEncrypted("user"));
        TkxPDFEncryptionSettings& s = *doc->GetEncryption();
        EXPECT_FALSE(s.GetEditable());
        EXPECT_EQ(s.GetOwnerPassword(), "");
        EXPECT_NE(s.StoredOwnerPassword(), "owner");
        EXPECT_EQ(s.GetLevel(), c.Revision == 2 ? el40bit : el128bit);
        EXPECT_FALSE(kxHasPermission(s.GetUserPermissions(), AllowPrint));
        EXPECT_THROW(s.SetUserPassword("mine"), rtl::Exception);
        std::unique_ptr<TkxPDFDictObject> dict = doc->BuildEncryptDictionary();
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(dict->FindValue("/P"))->Value & 4, 0);
        auto reopen = [&](const std::string& Password, bool& Owner) {
            TkxPDFDecrypt d;
            d.SetHandler(c.Revision, c.KeyLength);
            d.SetFileID(HexTextToString(
                kxCast<TkxPDFStringObject>(doc->State()->Trailer->IDArray->GetItem(0))->GetContent()));
            d.SetOwnerEntry(kxCast<TkxPDFStringObject>(dict->FindValue("/O"))->Text);
            d.SetUserEntry(kxCast<TkxPDFStringObject>(dict->FindValue("/U"))->Text);
            d.SetPermissionsValue(kxCast<TkxPDFIntegerObject>(dict->FindValue("/P"))->Value);
            TkxPDFEncryptionSettings back;
            const bool accepted = d.Authenticate(back, Password);
            Owner = d.GetIsOwner();
            return accepted;
        };
        bool owner = false;
        EXPECT_TRUE(reopen("user", owner));
        EXPECT_FALSE(owner);
        EXPECT_TRUE(reopen("owner", owner));
        EXPECT_TRUE(owner);
        EXPECT_FALSE(reopen("", owner));
    }
}

// A title set while encrypting is held encrypted; when changed passwords make
// a new encryptor, the title is turned over to the new key, so the saved file
// shows it and not noise.
TEST(DocumentSecurity, InformationTextsFollowANewEncryptor) {
    TkxCustomPDFDocument doc(nullptr);
    TkxPDFEncryptionSettings& s = *doc.GetEncryption();
    s.SetEnabled(true);
    s.SetUserPassword("first");
    doc.GetInfo()->SetTitle(u"Tab\there");
    s.SetUserPassword("second");
    doc.CreateEncryptor();
    auto* title = kxCast<TkxPDFNameObject>(doc.GetInfo()->GetDict()->FindValue("/Title"));
    ASSERT_GE(title->Text.size(), 2u);
    const std::string held = UnescapePDFLiteral(title->Text.substr(1, title->Text.size() - 2));
    EXPECT_EQ(doc.State()->Encryptor->EncryptData(held, 2), std::string("\xFE\xFF\0T\0a\0b\0\t\0h\0e\0r\0e", 18));
}

// A kept /O serves only the level it was made for; another level computes
// its own from the owner password.
TEST(DocumentSecurity, KeptOwnerEntryServesOnlyItsOwnLevel) {
    TkxPDFEncryptionSettings s;
    s.SetUserPassword("u");
    s.SetOwnerPassword("o");
    s.SetLevel(el40bit);
    const std::string kept(32, 'K');
    s.KeepOwnerEntry(kept, el128bit);
    EXPECT_NE(TkxPDFEncryption("a", s, "b").GetOwnerEntry(), kept);
    s.SetLevel(el128bit);
    EXPECT_EQ(TkxPDFEncryption("a", s, "b").GetOwnerEntry(), kept);
}

// The /Contents of a signature dictionary is never encrypted: an RC4 source
// signed in the clear (as qpdf leaves /Type /Sig dictionaries) is read and
// saved encrypted again with every byte of its signatures as it was: one
// dictionary an object of its own, one a field's direct /V. Then the same
// file with some signature values untyped (a field's /V without /Type, named
// by reference, or held by a field whose /FT /Sig is inherited from its
// parent): they are signature dictionaries as well, also one that two
// fields name.
TEST(DocumentSecurity, SignatureContentsStayInTheClear) {
    std::vector<std::string> sigs(5);
    for (int i = 0; i < 6000; ++i)
        for (size_t k = 0; k < sigs.size(); ++k) sigs[k] += static_cast<char>((i * (73 + 2 * k) + 11 * k + 7) & 0xFF);
    const std::string sigKeys = "/Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] ";
    const auto sigDict = [&](size_t k) { return "<< /Type /Sig " + sigKeys + "/Contents <" + ToHex(sigs[k]) + "> >>"; };
    const std::string widget = "/Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R ";
    kxtest::TPdfText pdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R 8 0 R 10 0 R 14 0 R] /SigFlags 3 >> >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
               " /Annots [5 0 R 7 0 R 8 0 R 11 0 R 12 0 R 14 0 R] >>");
    pdf.Stream(4, "", kxtest::kSecretContent);
    pdf.Obj(5, "<< /FT /Sig /T (Signature1) " + widget + "/V 6 0 R >>");
    pdf.Obj(6, "<< /Type /Sig " + sigKeys + "/M (D:20240101000000Z) /Contents <" + ToHex(sigs[0]) + "> >>");
    pdf.Obj(7, "<< /FT /Sig /T (Stamp) " + widget + "/V " + sigDict(1) + " >>");
    // Made untyped below, once qpdf has encrypted the file.
    pdf.Obj(8, "<< /FT /Sig /T (Untyped) " + widget + "/V 9 0 R >>");
    pdf.Obj(9, sigDict(2));
    pdf.Obj(10, "<< /FT /Sig /T (Group) /Kids [11 0 R 12 0 R] >>");
    pdf.Obj(11, "<< /Parent 10 0 R /T (ByReference) " + widget + "/V 13 0 R >>");
    pdf.Obj(12, "<< /Parent 10 0 R /T (Direct) " + widget + "/V " + sigDict(4) + " >>");
    pdf.Obj(13, sigDict(3));
    pdf.Obj(14, "<< /FT /Sig /T (SameValue) " + widget + "/V 9 0 R >>");   // a second field naming 9
    pdf.XRefTable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                  "/Size 15 /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    TempDir dir;
    klemmo::test::WriteFile(dir.file("plain.pdf"), pdf.Data);
    ASSERT_TRUE(klemmo::test::QpdfMake(dir.file("plain.pdf"), dir.file("rc4.pdf"),
                                       {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}));
    std::vector<std::string> expected = sigs;
    std::sort(expected.begin(), expected.end());
    // (Compared as a whole: a difference would print kilobytes of bytes.)
    ASSERT_TRUE(klemmo::test::QpdfObjects(dir.file("rc4.pdf")).SignatureContents() == expected);

    const auto upper = [](std::string Text) {
        std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
        return Text;
    };
    const auto saveAgain = [&](const std::string& source, const std::string& out) {
        TkxPDFDocument doc(nullptr);
        doc.SetShowSetupDialog(false);
        ASSERT_TRUE(doc.LoadFromFile(source));
        doc.SaveToFile(out, 2);
        const klemmo::test::RunResult shown = klemmo::test::QpdfShowEncryption(out);
        EXPECT_NE(shown.out.find("R = 3"), std::string::npos) << shown.out << shown.err;
        EXPECT_EQ(klemmo::test::QpdfCheck(out).exitCode, 0) << klemmo::test::QpdfCheck(out).out;
        // The signatures stand in the saved file as they are, in hexadecimal.
        const std::string saved = upper(klemmo::test::ReadFile(out));
        for (size_t k = 0; k < sigs.size(); ++k) EXPECT_NE(saved.find(upper(ToHex(sigs[k]))), std::string::npos) << k;
    };
    saveAgain(dir.file("rc4.pdf"), dir.file("out.pdf"));
    const klemmo::test::QpdfObjects json(dir.file("out.pdf"));
    ASSERT_TRUE(json.ok()) << json.error();
    EXPECT_TRUE(json.SignatureContents() == expected) << "the signatures changed";

    // The encrypted file with the /Type of signatures 2, 3 and 4 renamed in
    // place (qpdf writes the keys in order, /Type after /Contents): the
    // offsets stay right, and their /Contents stay in the clear.
    std::string untyped = klemmo::test::ReadFile(dir.file("rc4.pdf"));
    const std::string folded = upper(untyped);
    for (size_t k = 2; k < sigs.size(); ++k) {
        const size_t at = folded.find(upper(ToHex(sigs[k])));
        ASSERT_NE(at, std::string::npos) << k;
        const size_t type = untyped.find("/Type /Sig", at);
        ASSERT_LT(type, untyped.find(">>", at)) << k;
        untyped.replace(type, 5, "/Tzpe");
    }
    klemmo::test::WriteFile(dir.file("rc4-untyped.pdf"), untyped);
    ASSERT_EQ(klemmo::test::QpdfCheck(dir.file("rc4-untyped.pdf")).exitCode, 0);
    saveAgain(dir.file("rc4-untyped.pdf"), dir.file("out-untyped.pdf"));
}

}  // namespace
