// The standard security handler: RC4 against published vectors, password
// checks and file keys of every revision against files that qpdf encrypted
// (and the keys qpdf reports for them), decryption of their strings and
// streams, and files we encrypt ourselves that qpdf must open.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryAES.h"
#include "pdflibrary/SorvikPDFLibraryDigest.h"
#include "pdflibrary/SorvikPDFLibraryDocument.h"
#include "pdflibrary/SorvikPDFLibrarySecurityCore.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"
#include "support/TestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;

namespace {

using klemmo::test::FromHex;
using klemmo::test::ToHex;

// The unencrypted source of every fixture: a page with an uncompressed
// content stream, an information dictionary with a PDFDocEncoded and a
// UTF-16 title, and an XMP metadata stream.
const char kContent[] = "BT /F1 12 Tf 72 712 Td (Hello world) Tj ET";
const char kXmp[] = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

// Returns the plain fixture file with objects 1 to 6 and leaves {xref}, {size} and {startxref} as
// placeholders; kt::FixupPdf is applied to the text before it is written. Each stream's /Length is
// taken from the actual text, so RawObjects can later cut the data by /Length. The fixed /ID
// matters because the RC4 and AES-128 file keys of every fixture depend on its first string.
std::string BaseText()
{
    const std::string content = kContent;
    const std::string xmp = kXmp;
    return "%PDF-1.7\n"
           "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>\nendobj\n"
           "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
           "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
           "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream\nendobj\n"
           "5 0 obj\n<< /Title (Secret title) /Author <FEFF00C400F6> >>\nendobj\n"
           "6 0 obj\n<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >>\nstream\n" +
           xmp + "\nendstream\nendobj\n"
           "{xref}trailer\n<< /Size {size} /Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
           "<00112233445566778899AABBCCDDEEFF>] >>\nstartxref\n{startxref}\n%%EOF\n";
}

// Puts "qpdf" in front of the arguments as the program name and runs it through kt::Run; callers
// read the output, error text and exit code from the result.
kt::RunResult Qpdf(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kt::Run(argv);
}

// The encryption key qpdf derives for a password ("" when it refuses it).
std::string QpdfFileKey(const std::string& file, const std::string& password)
{
    // --show-encryption-key makes qpdf print the "Encryption key = ..." line that the regex below
    // captures; with a refused password that line is absent and the function returns "".
    const kt::RunResult r = Qpdf({"--show-encryption-key", "--show-encryption", "--password=" + password, file});
    std::smatch m;
    // The capture holds only lowercase hex digits, so callers compare it with ToHex of a key,
    // which also produces lowercase.
    if (std::regex_search(r.out, m, std::regex("Encryption key = ([0-9a-f]+)")))
        return m[1];
    return std::string();
}

// One object of a file as text: "N 0 obj" ... "endobj" without the frame.
struct TRawObject {
    // For a stream this is the dictionary text in front of the "stream" keyword, which
    // TStructure::ParseText can read as a dictionary.
    std::string head;  // the value's text up to "stream" (or all of it)
    // Holds exactly /Length bytes that start after the end-of-line following "stream"; it stays
    // empty when the head has no direct /Length number.
    std::string data;  // raw stream data (nullopt-like: empty and !isStream)
    bool isStream = false;
};

// Splits file text into objects keyed by object number, assuming generation 0. If a number appears
// twice, the later object overwrites the earlier one.
std::map<int, TRawObject> RawObjects(const std::string& file)
{
    std::map<int, TRawObject> objects;
    // A header must follow a CR or LF (or stand at the very start). Without that, the search could
    // match "0 0 obj" inside "10 0 obj", because \d+ can begin in the middle of a number.
    static const std::regex header("(^|[\\r\\n])(\\d+) 0 obj");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), header); it != std::sregex_iterator(); ++it) {
        const int number = std::stoi((*it)[2]);
        // start points just past "obj", so head and data exclude the "N 0 obj" frame.
        const size_t start = static_cast<size_t>(it->position(0) + it->length(0));
        TRawObject raw;
        const size_t end = file.find("endobj", start);
        const size_t stream = file.find("stream", start);
        // The object is a stream only when "stream" comes before this object's "endobj". A
        // "stream" found later belongs to some other object.
        if (stream != std::string::npos && stream < end) {
            raw.isStream = true;
            raw.head = file.substr(start, stream - start);
            // Skips the 6 letters of "stream" and then its end-of-line marker, which is 2 bytes
            // for CRLF and 1 byte otherwise (LF).
            size_t data = stream + 6;
            if (file.compare(data, 2, "\r\n") == 0)
                data += 2;
            else
                data += 1;
            std::smatch m;
            if (std::regex_search(raw.head, m, std::regex("/Length (\\d+)")))
                raw.data = file.substr(data, std::stoul(m[1]));
        } else {
            raw.head = file.substr(start, end - start);
        }
        objects[number] = raw;
    }
    return objects;
}

// Clears the changed flags of Obj and everything it holds, as for a value
// just read from a file.
void MarkUnchanged(TPDFObject* Obj)
{
    // Recursion stops at a null pointer, so entries or items without a value are skipped.
    if (!Obj)
        return;
    Obj->SetChanged(false);
    // The three casts are independent checks, so a value of any of these kinds has its children
    // visited. For a stream this covers the stream's dictionary, which holds its /Length.
    if (auto* list = dynamic_cast<TPDFArray*>(Obj))
        for (int32_t i = 0; i < list->Count(); ++i)
            MarkUnchanged(list->GetItem(i));
    if (auto* dict = dynamic_cast<TPDFDictionary*>(Obj))
        for (int32_t i = 0; i < dict->Count(); ++i)
            MarkUnchanged(dict->GetEntry(i).Value);
    if (auto* stream = dynamic_cast<TPDFStream*>(Obj))
        MarkUnchanged(stream->GetDictionary());
}

// An encrypted fixture made by qpdf.
struct TCase {
    // Also used as the temp file name and as the SCOPED_TRACE label.
    const char* name;
    std::vector<std::string> qpdfArgs;  // key length and options of --encrypt
    std::string user, owner;
    int32_t revision, version;
    // The kind GetHandlerKind must report for the fixture; AesMode is derived from it in
    // EveryRevisionReadsTheEncryptDictionary.
    uint8_t handlerKind;
    // Expected ComputeObjectKey size: the file key length plus 5, capped at 16. For example, a
    // 5-byte 40-bit key gives 10 and a 16-byte key gives 16.
    size_t objectKeyBytes;  // 0 for AES-256 (the 32-byte file key)
    // false only for fixtures made with --cleartext-metadata, whose /Metadata stream qpdf leaves
    // unencrypted.
    bool encryptMetadata = true;
};

const std::vector<TCase>& Cases()
{
    // Fields in order are name, qpdf key-length arguments, user, owner, revision, version, handler
    // kind and object key bytes, with an optional encryptMetadata flag. --force-V4 gives a V 4
    // file that uses RC4 crypt filters, and --force-R5 gives the R5 form of AES-256 in place of
    // R6.
    static const std::vector<TCase> cases = {
        {"R2-40bit", {"40"}, "user", "owner", 2, 1, 0, 10},
        {"R2-40bit-empty-user", {"40"}, "", "owner", 2, 1, 0, 10},
        {"R3-RC4-128", {"128", "--use-aes=n"}, "user", "owner", 3, 2, 1, 16},
        {"R4-RC4-128", {"128", "--use-aes=n", "--force-V4"}, "user", "owner", 4, 4, 1, 16},
        {"R4-AESV2", {"128", "--use-aes=y"}, "user", "owner", 4, 4, 2, 16},
        {"R4-AESV2-cleartext-metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, "user", "owner", 4, 4, 2,
         16, false},
        {"R5-AESV3", {"256", "--force-R5"}, "user", "owner", 5, 5, 3, 0},
        {"R6-AESV3", {"256"}, "user", "owner", 6, 5, 6, 0},
        {"R6-AESV3-empty-user", {"256"}, "", "owner", 6, 5, 6, 0},
        {"R6-AESV3-cleartext-metadata", {"256", "--cleartext-metadata"}, "user", "owner", 6, 5, 6, 0, false},
    };
    return cases;
}

class SecurityFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once for the whole suite and deleted in TearDownTestSuite, so the fixtures are
        // made once for all TEST_F cases.
        dir_ = new kt::TempDir();
        const std::string base = dir_->file("base.pdf");
        kt::WriteFile(base, kt::FixupPdf(BaseText()));
        for (const TCase& c : Cases()) {
            const std::string out = dir_->file(std::string(c.name) + ".pdf");
            // --allow-weak-crypto lets qpdf write RC4 and 40-bit files. Uncompressed streams keep
            // the decrypted data equal to kContent and kXmp. Disabling object streams leaves every
            // object as a top-level "N 0 obj" that RawObjects can find.
            std::vector<std::string> args{"--allow-weak-crypto", "--compress-streams=n", "--object-streams=disable",
                                          "--encrypt", c.user, c.owner};
            args.insert(args.end(), c.qpdfArgs.begin(), c.qpdfArgs.end());
            // In qpdf's syntax "--" ends the --encrypt options, and the input and output files
            // follow it.
            args.insert(args.end(), {"--", base, out});
            const kt::RunResult r = Qpdf(args);
            // qpdf exits with 3 when it succeeds with warnings, so 3 is accepted along with 0.
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << c.name << ": " << r.err;
            // File() looks names up with at(), so a case stored by no successful run makes it
            // throw.
            files_[c.name] = out;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }

    // at() throws std::out_of_range for a name that SetUpTestSuite never stored.
    static std::string File(const TCase& c) { return files_.at(c.name); }

    // A document whose trailer and /Encrypt are those of the fixture; the
    // /Encrypt dictionary becomes the same indirect object number as in the file.
    static std::unique_ptr<TPDFDocument> LoadSecurity(const TCase& c)
    {
        auto doc = std::make_unique<TPDFDocument>();
        TPDFStructure& s = *doc->GetStructure();
        const std::string file = File(c);
        // qpdf is given the owner password, which opens every fixture and lets it print the
        // trailer and the /Encrypt object.
        const std::string trailerText = Qpdf({"--show-object=trailer", "--password=" + c.owner, file}).out;
        // Read apart: the references it holds name no object of this document
        // and would move the numbers new objects get.
        TPDFStructure scratch;
        auto* trailer = dynamic_cast<TPDFDictionary*>(scratch.ParseText(trailerText));
        EXPECT_NE(trailer, nullptr);
        auto* encryptRef = dynamic_cast<TPDFIndRef*>(trailer->GetValue("Encrypt"));
        EXPECT_NE(encryptRef, nullptr);
        // Taken from the fixture so that object keys match the file: the Encrypt object itself
        // must get no key.
        const int32_t encryptNumber = encryptRef->GetRefObjectNumber();
        const std::string encryptText =
            Qpdf({"--show-object=" + std::to_string(encryptNumber), "--password=" + c.owner, file}).out;
        // Pads with null objects until the next appended object gets encryptNumber. For example,
        // with encryptNumber 7 and an empty document, six nulls become objects 1 to 6 and the
        // dictionary becomes 7. The EXPECT_EQ below checks that numbering.
        while (doc->ObjectCount() + 1 < encryptNumber)
            doc->AppendIndirectObject(s.NewNull(), true);
        TPDFIndObj* entry = doc->AppendIndirectObject(s.ParseText(encryptText), true);
        EXPECT_EQ(entry->GetObjectNumber(), encryptNumber);
        // Referenced indirectly, as in the file, rather than put into the trailer as a direct
        // dictionary.
        doc->GetTrailer()->SetValue("Encrypt", s.NewIndRef(encryptNumber, 0));
        std::string idText;
        // Written to text and parsed again so the /ID becomes a value of doc's own structure
        // instead of the scratch one, which goes out of scope at return.
        trailer->GetValue("ID")->WriteToString(idText);
        doc->GetTrailer()->SetValue("ID", s.ParseText(idText));
        return doc;
    }

    // Shared by all tests of the suite; set in SetUpTestSuite and cleared in TearDownTestSuite.
    static kt::TempDir* dir_;
    static std::map<std::string, std::string> files_;
};

kt::TempDir* SecurityFixtures::dir_ = nullptr;
std::map<std::string, std::string> SecurityFixtures::files_;

}  // namespace

// ---------------------------------------------------------------------------
// Pure algorithms

TEST(SecurityCore, RC4MatchesPublishedVectorsForEveryKeyLength)
{
    // Each vector is checked both ways. RC4 applied to the cipher text with the same key must give
    // the plain text back.
    const struct {
        std::string key, plain, cipherHex;
    } cases[] = {
        // The classic short-key vectors.
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // RFC 6229: the first 16 key-stream bytes for a 40-bit and a 128-bit key.
        {FromHex("0102030405"), std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
        {FromHex("0102030405060708090a0b0c0d0e0f10"), std::string(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ToHex(security::RC4Crypt(c.key, c.plain)), c.cipherHex);
        EXPECT_EQ(security::RC4Crypt(c.key, FromHex(c.cipherHex)), c.plain);
    }
    // An empty key is refused with an exception instead of producing a key stream.
    EXPECT_THROW(security::RC4Crypt("", "data"), EPDFSecurityError);
}

TEST(SecurityCore, PasswordPaddingCutsAndFills)
{
    // Takes the first 32 bytes of kPasswordPadding. The length is needed because the table may
    // hold zero bytes.
    const std::string padding(security::kPasswordPadding, 32);
    EXPECT_EQ(ToHex(padding), "28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");
    EXPECT_EQ(security::PadPassword(""), padding);
    // A 3-byte password is followed by the first 29 padding bytes, making 32 in all.
    EXPECT_EQ(security::PadPassword("abc"), "abc" + padding.substr(0, 29));
    // Passwords longer than 32 bytes are cut to their first 32.
    EXPECT_EQ(security::PadPassword(std::string(40, 'x')), std::string(32, 'x'));
}

TEST(SecurityCore, ObjectKeysHaveTheLengthsOfTheStandard)
{
    const std::string key5(5, '\x11'), key7(7, '\x22'), key16(16, '\x33');
    // Object keys are the file key length plus 5, capped at 16: 5 gives 10, 7 gives 12, and 16
    // gives 16.
    EXPECT_EQ(security::ComputeObjectKey(key5, 12, 0, false).size(), 10u);
    EXPECT_EQ(security::ComputeObjectKey(key7, 12, 0, false).size(), 12u);
    EXPECT_EQ(security::ComputeObjectKey(key16, 12, 0, false).size(), 16u);
    // MD5(key + 3 bytes number + 2 bytes generation [+ "sAlT"]).
    const std::string input = key16 + std::string("\x0c\x00\x00\x01\x00", 5);
    EXPECT_EQ(security::ComputeObjectKey(key16, 12, 1, false), DigestToBytes(MD5Digest(input)));
    // The last argument selects AES, which appends "sAlT" before hashing.
    EXPECT_EQ(security::ComputeObjectKey(key16, 12, 1, true), DigestToBytes(MD5Digest(input + "sAlT")));
    // Only the low 3 bytes of the number and 2 of the generation count.
    EXPECT_EQ(security::ComputeObjectKey(key16, 0x0100000c, 0x10001, false),
              security::ComputeObjectKey(key16, 12, 1, false));
}

TEST(SecurityCore, NewAes256EntriesAcceptTheirPasswordsOnly)
{
    // The user password holds non-ASCII UTF-8 bytes, so the check has to handle multi-byte input
    // for both AES-256 revisions.
    for (int32_t revision : {5, 6}) {
        SCOPED_TRACE(revision);
        const std::string fileKey = security::RandomBytes(32);
        const auto e = security::MakeAes256Entries(revision, fileKey, "u\xc3\xa4ser", "owner", -3904, true);
        ASSERT_EQ(e.U.size(), 48u);
        ASSERT_EQ(e.O.size(), 48u);
        ASSERT_EQ(e.UE.size(), 32u);
        ASSERT_EQ(e.OE.size(), 32u);
        ASSERT_EQ(e.Perms.size(), 16u);
        std::string key;
        EXPECT_TRUE(security::CheckAes256UserPassword(revision, "u\xc3\xa4ser", e.U, e.UE, key));
        EXPECT_EQ(key, fileKey);
        EXPECT_TRUE(security::CheckAes256OwnerPassword(revision, "owner", e.O, e.OE, e.U, key));
        EXPECT_EQ(key, fileKey);
        // A wrong password fails and also empties the output key, as EXPECT_TRUE(key.empty())
        // shows.
        EXPECT_FALSE(security::CheckAes256UserPassword(revision, "owner", e.U, e.UE, key));
        EXPECT_TRUE(key.empty());
        EXPECT_FALSE(security::CheckAes256OwnerPassword(revision, "u\xc3\xa4ser", e.O, e.OE, e.U, key));
        int32_t p = 0;
        EXPECT_TRUE(security::DecodePermsEntry(fileKey, e.Perms, p));
        EXPECT_EQ(p, -3904);
        // /Perms checked against an unrelated 32-byte key must fail, so DecodePermsEntry also
        // verifies the key it is given.
        EXPECT_FALSE(security::DecodePermsEntry(security::RandomBytes(32), e.Perms, p));
        // Salts are random: the same passwords give other entries each time.
        const auto again = security::MakeAes256Entries(revision, fileKey, "u\xc3\xa4ser", "owner", -3904, true);
        EXPECT_NE(again.U, e.U);
        EXPECT_NE(again.O, e.O);
    }
}

TEST(SecurityCore, Aes256ChecksRefuseMissingKeyEntries)
{
    // A right password with an empty, short or missing /UE or /OE would give
    // no usable file key: it must be refused, not accepted with an empty key.
    const std::string fileKey = security::RandomBytes(32);
    const auto e = security::MakeAes256Entries(6, fileKey, "user", "owner", -4, true);
    // Starts non-empty, so the EXPECT_TRUE(key.empty()) below shows that a failed check clears it.
    std::string key = "stale";
    // Tries an empty /UE and one cut to 31 bytes. The same bad value also serves as /OE in the
    // owner check.
    for (const std::string& ue : {std::string(), e.UE.substr(0, 31)}) {
        EXPECT_FALSE(security::CheckAes256UserPassword(6, "user", e.U, ue, key));
        EXPECT_TRUE(key.empty());
        EXPECT_FALSE(security::CheckAes256OwnerPassword(6, "owner", e.O, ue, e.U, key));
    }
    // /U or /O cut below 48 bytes carry no salts.
    EXPECT_FALSE(security::CheckAes256UserPassword(6, "user", e.U.substr(0, 47), e.UE, key));
    EXPECT_FALSE(security::CheckAes256OwnerPassword(6, "owner", e.O.substr(0, 47), e.OE, e.U, key));
    // The owner check also reads /U, and a /U cut to 40 bytes fails it even though /O and /OE are
    // whole.
    EXPECT_FALSE(security::CheckAes256OwnerPassword(6, "owner", e.O, e.OE, e.U.substr(0, 40), key));
}

TEST(SecurityCore, Revision2WithALongKeyUsesTheRevision2Algorithms)
{
    // /V 2 /R 2 /Length 128: other readers hash once (no 50 rounds) and
    // compare the full 32-byte /U of algorithm 4, as the revision says.
    const std::string o(32, 'O');
    const std::string id = "0123456789abcdef";
    const int32_t p = -4;
    // With revision 2 the file key is the MD5 of the padded password, /O, /P as 4 little-endian
    // bytes and the ID, with no further rounds, even for a 16-byte key.
    const std::string input = security::PadPassword("pw") + o + security::LittleEndian32(p) + id;
    const std::string expectedKey = DigestToBytes(MD5Digest(input));
    EXPECT_EQ(security::ComputeFileKeyRC4("pw", o, p, id, true, 2, 16), expectedKey);
    const std::string u = security::ComputeUserEntry(expectedKey, id, 2);
    // At revision 2, /U is the padding string RC4-encrypted with the file key, and the ID is not
    // used.
    EXPECT_EQ(u, security::RC4Crypt(expectedKey, std::string(security::kPasswordPadding, 32)));
    EXPECT_TRUE(security::UserEntryMatches(u, u, 2));
    std::string differentTail = u;
    // Flips one bit in byte 20, beyond the first 16 bytes. Revision 2 compares all 32 bytes and
    // fails; revision 3 compares only the first 16 and still matches.
    differentTail[20] ^= 1;
    EXPECT_FALSE(security::UserEntryMatches(differentTail, u, 2));
    EXPECT_TRUE(security::UserEntryMatches(differentTail, u, 3));
}

// ---------------------------------------------------------------------------
// Files encrypted by qpdf

TEST_F(SecurityFixtures, EveryRevisionReadsTheEncryptDictionary)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        auto doc = LoadSecurity(c);
        // 1 means a handler the document supports. The Security tests below show 0 for no /Encrypt
        // and 2 for an unsupported handler.
        EXPECT_EQ(doc->EncryptionState(), 1);
        const TPDFEncryption& e = doc->GetEncryption();
        EXPECT_TRUE(e.Present);
        EXPECT_EQ(e.Revision, c.revision);
        EXPECT_EQ(e.Version, c.version);
        // qpdf was given no restrictions, so every fixture carries P -4.
        EXPECT_EQ(e.P, -4);
        EXPECT_EQ(e.EncryptMetadata, c.encryptMetadata);
        // Handler kind 2 (AESV2) maps to AesMode 1; kinds 3 and above (AESV3 here) map to 2; the
        // RC4 kinds 0 and 1 map to 0.
        EXPECT_EQ(e.AesMode, c.handlerKind == 2 ? 1 : (c.handlerKind >= 3 ? 2 : 0));
        if (c.revision >= 5) {
            EXPECT_EQ(e.UE.size(), 32u);
            EXPECT_EQ(e.OE.size(), 32u);
            EXPECT_EQ(e.Perms.size(), 16u);
        }
        // Reading /Encrypt alone yields no file key; only TryPassword with an accepted password
        // makes objects decryptable.
        EXPECT_FALSE(doc->IsDecryptable());  // nothing accepted yet
    }
}

TEST_F(SecurityFixtures, PasswordsGiveTheAccessAndTheKeyQpdfFinds)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string file = File(c);
        // The owner password opens every fixture, and both passwords must lead to this same file
        // key.
        const std::string qpdfKey = QpdfFileKey(file, c.owner);
        ASSERT_FALSE(qpdfKey.empty());

        struct {
            std::u16string password;
            bool user, owner;
        } tries[] = {
            {std::u16string(c.user.begin(), c.user.end()), true, c.owner.empty()},
            {u"owner", false, true},
            {u"wrong", false, false},
        };
        for (const auto& t : tries) {
            SCOPED_TRACE(std::string(t.password.begin(), t.password.end()));
            auto doc = LoadSecurity(c);
            doc->TryPassword(t.password);
            EXPECT_EQ(doc->IsUserAccepted(), t.user);
            EXPECT_EQ(doc->IsOwnerAccepted(), t.owner);
            EXPECT_EQ(doc->GetHandlerKind(), c.handlerKind);
            if (t.user || t.owner) {
                // Whichever password is accepted, the key in use is the file key qpdf reports.
                EXPECT_EQ(ToHex(doc->GetFileKeyInUse()), qpdfKey);
                EXPECT_EQ(doc->GetPassword(), t.password);
                EXPECT_TRUE(doc->IsDecryptable());
            } else {
                // A refused password leaves no key and no stored password behind.
                EXPECT_TRUE(doc->GetFileKeyInUse().empty());
                EXPECT_TRUE(doc->GetPassword().empty());
                EXPECT_FALSE(doc->IsDecryptable());
            }
        }
        // For an empty user password the empty password opens the file, as
        // user only (the owner password is set).
        if (c.user.empty()) {
            auto doc = LoadSecurity(c);
            // With an empty user password, "" passes the user check; the owner check fails because
            // the owner password is "owner".
            doc->TryPassword(u"");
            EXPECT_TRUE(doc->IsUserAccepted());
            EXPECT_FALSE(doc->IsOwnerAccepted());
        }
    }
}

TEST_F(SecurityFixtures, AWrongLaterTryKeepsTheAcceptedPassword)
{
    // Opening tries the empty password first and then the caller's: a wrong
    // caller's password must not lock out a file the empty one opened.
    for (const char* name : {"R2-40bit-empty-user", "R6-AESV3-empty-user"}) {
        SCOPED_TRACE(name);
        const TCase* c = nullptr;
        // Looks the case up by name in Cases(). c stays null if the name is missing, which the
        // ASSERT_NE catches.
        for (const TCase& k : Cases())
            if (k.name == std::string(name))
                c = &k;
        ASSERT_NE(c, nullptr);
        auto doc = LoadSecurity(*c);
        doc->TryPassword(u"");
        ASSERT_TRUE(doc->IsUserAccepted());
        const std::string key = doc->GetFileKeyInUse();
        doc->TryPassword(u"not the password");
        EXPECT_TRUE(doc->IsUserAccepted());
        EXPECT_EQ(doc->GetFileKeyInUse(), key);
        EXPECT_TRUE(doc->IsDecryptable());
        // The accepted key still yields object keys after the refused attempt.
        EXPECT_FALSE(doc->ComputeObjectKey(5, 0).empty());
        // A right owner password afterwards upgrades the access.
        doc->TryPassword(u"owner");
        EXPECT_TRUE(doc->IsOwnerAccepted());
        // The owner password gives the same file key, so only the access level changes.
        EXPECT_EQ(doc->GetFileKeyInUse(), key);
    }
}

TEST_F(SecurityFixtures, StringsAndStreamsDecryptAndEncryptBackToTheFile)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string file = File(c);
        auto doc = LoadSecurity(c);
        TPDFStructure& s = *doc->GetStructure();
        doc->TryPassword(u"owner");
        ASSERT_TRUE(doc->IsDecryptable());
        const int32_t encryptNumber = doc->GetEncryption().EncryptObjectNumber;
        // The Encrypt dictionary gets an empty key, which means its strings and entries are never
        // decrypted or encrypted.
        EXPECT_TRUE(doc->ComputeObjectKey(encryptNumber, 0).empty());
        // For AES-256 the object key is the 32-byte file key itself, which objectKeyBytes encodes
        // as 0.
        const size_t keyBytes = c.objectKeyBytes ? c.objectKeyBytes : 32;

        bool sawInfo = false, sawContent = false, sawMetadata = false;
        for (const auto& [number, raw] : RawObjects(kt::ReadFile(file))) {
            if (number == encryptNumber)
                continue;
            const std::string key = doc->ComputeObjectKey(number, 0);
            ASSERT_EQ(key.size(), keyBytes);
            // The object is rebuilt in doc's structure as read from the file: its dictionary,
            // plus, for a stream, the still-encrypted raw data.
            TPDFObject* value = s.ParseText(raw.head);
            TPDFStream* stream = nullptr;
            if (raw.isStream) {
                stream = s.NewStream(std::string(), false);
                stream->SetDictionary(dynamic_cast<TPDFDictionary*>(value));
                stream->SetRawData(raw.data);
                value = stream;
            }
            // Flags are cleared first so that the IsChanged check below reflects only what
            // DecryptObjectValue did.
            MarkUnchanged(value);
            doc->DecryptObjectValue(key, value);
            // Decryption is no change of the document.
            EXPECT_FALSE(value->IsChanged());

            auto* dict = stream ? stream->GetDictionary() : dynamic_cast<TPDFDictionary*>(value);
            ASSERT_NE(dict, nullptr);
            // Only the information dictionary has /Title, so this runs once per fixture.
            if (auto* title = dynamic_cast<TPDFString*>(dict->GetValue("Title"))) {
                sawInfo = true;
                EXPECT_EQ(title->GetValue(), "Secret title");
                // The UTF-16 /Author bytes are compared in hex because they are binary. Decryption
                // must restore them exactly, including the FEFF mark.
                EXPECT_EQ(ToHex(dynamic_cast<TPDFString*>(dict->GetValue("Author"))->GetValue()), "feff00c400f6");
            }
            if (stream) {
                // What qpdf finds in the same object after decryption.
                const std::string qpdfData = Qpdf({"--show-object=" + std::to_string(number), "--raw-stream-data",
                                                   "--password=owner", file})
                                                 .out;
                EXPECT_EQ(stream->GetRawData(), qpdfData);
                // Any stream without /Type /Metadata counts as the page content.
                if (dict->GetTypeName() == "Metadata") {
                    sawMetadata = true;
                    EXPECT_EQ(stream->GetRawData().substr(0, 9), "<?xpacket");
                } else {
                    sawContent = true;
                    EXPECT_EQ(stream->GetRawData().substr(0, std::string(kContent).size()), kContent);
                }
                // /Length is updated to the decrypted size. For example, under AES the 42-byte
                // content is stored as a 16-byte IV plus 48 padded bytes, 64 in all, and must read
                // 42 after decryption.
                EXPECT_EQ(dict->GetInteger("Length", -1), static_cast<int32_t>(stream->GetRawData().size()));
            }

            // Encrypting again: RC4 gives the file's bytes back; AES draws a
            // new IV, so the bytes differ but decrypt to the same text.
            const std::string clear = stream ? stream->GetRawData() : std::string();
            doc->EncryptObjectValue(key, value);
            if (stream) {
                // In cleartext-metadata fixtures the metadata stream was never encrypted, so
                // encrypting it must leave it as the file holds it.
                const bool keptInClear = dict->GetTypeName() == "Metadata" && !c.encryptMetadata;
                // Handler kinds 0 and 1 are the RC4 cases. The same key stream reproduces the
                // file's bytes exactly.
                if (c.handlerKind <= 1 || keptInClear) {
                    EXPECT_EQ(stream->GetRawData(), raw.data);
                } else {
                    EXPECT_NE(stream->GetRawData(), raw.data);
                    // Decrypts with the first 16 bytes of the data as IV, which shows that the new
                    // IV and cipher text still carry the same plain text.
                    EXPECT_EQ(AESDecryptWithIVPrefix(key, stream->GetRawData()), clear);
                }
            }
        }
        EXPECT_TRUE(sawInfo);
        EXPECT_TRUE(sawContent);
        EXPECT_TRUE(sawMetadata);
    }
}

TEST_F(SecurityFixtures, CleartextMetadataIsLeftAloneBothWays)
{
    const TCase* c = nullptr;
    for (const TCase& k : Cases())
        if (k.name == std::string("R4-AESV2-cleartext-metadata"))
            c = &k;
    ASSERT_NE(c, nullptr);
    auto doc = LoadSecurity(*c);
    doc->TryPassword(u"user");
    ASSERT_TRUE(doc->IsDecryptable());
    TPDFStructure& s = *doc->GetStructure();
    // A new stream with /Type /Metadata. EncryptMetadata false must make both EncryptObjectValue
    // and DecryptObjectValue pass it through unchanged.
    TPDFStream* metadata = s.NewStream(kXmp, false);
    metadata->GetDictionary()->SetValue("Type", s.NewName("Metadata"));
    metadata->GetDictionary()->SetValue("Subtype", s.NewName("XML"));
    // The key for object 6, the number the metadata stream has in the fixtures.
    const std::string key = doc->ComputeObjectKey(6, 0);
    doc->EncryptObjectValue(key, metadata);
    EXPECT_EQ(metadata->GetRawData(), kXmp);
    doc->DecryptObjectValue(key, metadata);
    EXPECT_EQ(metadata->GetRawData(), kXmp);
    // Any other stream is encrypted.
    TPDFStream* other = s.NewStream(kXmp, false);
    doc->EncryptObjectValue(key, other);
    EXPECT_NE(other->GetRawData(), kXmp);
}

// ---------------------------------------------------------------------------
// In-memory documents

namespace {

// A document whose trailer holds Encrypt (direct) and an /ID.
std::unique_ptr<TPDFDocument> DocumentWithEncrypt(const std::string& encryptText, const std::string& id = "")
{
    auto doc = std::make_unique<TPDFDocument>();
    TPDFStructure& s = *doc->GetStructure();
    // The dictionary is set directly in the trailer, not as an indirect object. EncryptionState
    // reads it all the same.
    doc->GetTrailer()->SetValue("Encrypt", s.ParseText(encryptText));
    // An empty id writes no /ID. Otherwise both /ID strings are the given hex.
    if (!id.empty())
        doc->GetTrailer()->SetValue("ID", s.ParseText("[<" + id + "> <" + id + ">]"));
    return doc;
}

std::string HexString(const std::string& bytes)
{
    // Writes bytes as a PDF hex string, so binary entries such as /O and /U can be pasted into
    // dictionary text.
    return "<" + ToHex(bytes) + ">";
}

}  // namespace

TEST(Security, WithoutEncryptOnlyTheEmptyPasswordIsAccepted)
{
    TPDFDocument doc;
    // 0 means there is no /Encrypt in the trailer.
    EXPECT_EQ(doc.EncryptionState(), 0);
    doc.TryPassword(u"");
    EXPECT_TRUE(doc.IsUserAccepted());
    EXPECT_TRUE(doc.IsOwnerAccepted());
    EXPECT_TRUE(doc.CheckUserPassword(u""));
    EXPECT_FALSE(doc.CheckUserPassword(u"x"));
    EXPECT_FALSE(doc.CheckOwnerPassword(u"x"));
    // The empty password is accepted for user and owner, but without a handler there is no key, so
    // nothing is decryptable.
    EXPECT_FALSE(doc.IsDecryptable());
}

TEST(Security, UnsupportedHandlersAreStateTwoAndAcceptNoPassword)
{
    // State 2 lets opening tell "cannot be read" from "wrong password".
    const char* dictionaries[] = {
        "<< /Filter /FooSecurity /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>",
        "<< /Filter /Standard /V 3 /R 3 /O <00> /U <00> /P -4 >>",
        "<< /Filter /Standard /V 2 /R 7 /O <00> /U <00> /P -4 >>",
        // Two different crypt filters, only /Identity, a filter /CF lacks.
        "<< /Filter /Standard /V 4 /R 4 /StmF /StdCF /StrF /Other /CF << /StdCF << /CFM /AESV2 >> "
        "/Other << /CFM /V2 >> >> >>",
        "<< /Filter /Standard /V 4 /R 4 /StmF /Identity /StrF /Identity /CF << /StdCF << /CFM /AESV2 >> >> >>",
        "<< /Filter /Standard /V 4 /R 4 /StmF /Identity /StrF /Identity /EFF /Files /CF << /StdCF << /CFM /AESV2 >> >> >>",
        "<< /Filter /Standard /V 4 /R 4 /StmF /StdCF /StrF /StdCF /CF << /StdCF << /CFM /None >> >> >>",
        "<< /Filter /Standard /V 5 /R 6 /StmF /StdCF /StrF /StdCF /CF << /StdCF << /CFM /AESV2 >> >> >>",
    };
    for (const char* text : dictionaries) {
        SCOPED_TRACE(text);
        auto doc = DocumentWithEncrypt(text);
        EXPECT_EQ(doc->EncryptionState(), 2);
        doc->TryPassword(u"");
        EXPECT_FALSE(doc->IsUserAccepted());
        EXPECT_FALSE(doc->IsOwnerAccepted());
        EXPECT_FALSE(doc->IsDecryptable());
    }
    // /Encrypt null counts as no /Encrypt.
    EXPECT_EQ(DocumentWithEncrypt("null")->EncryptionState(), 0);
}

TEST(Security, PermissionsFollowPEvenForAnUnsupportedHandler)
{
    // The record keeps nothing of an unsupported handler, but its /P still
    // gives the permission sets.
    auto doc = DocumentWithEncrypt("<< /Filter /FooSecurity /V 2 /R 3 /O <00> /U <00> /P -3904 >>");
    EXPECT_EQ(doc->EncryptionState(), 2);
    // P in the record stays 0 because nothing of the unsupported handler is kept. GetWorkingP
    // still reads /P from the dictionary.
    EXPECT_EQ(doc->GetEncryption().P, 0);
    EXPECT_EQ(doc->GetWorkingP(), -3904);
    EXPECT_EQ(doc->GetPermissions1(), 0);
    EXPECT_EQ(doc->GetPermissions2(), 0);
    // P -4 grants every permission bit, giving 0x0F in both sets even though the handler is
    // unsupported.
    auto open = DocumentWithEncrypt("<< /Filter /FooSecurity /V 2 /R 3 /O <00> /U <00> /P -4 >>");
    EXPECT_EQ(open->EncryptionState(), 2);
    EXPECT_EQ(open->GetPermissions1(), 0x0F);
    EXPECT_EQ(open->GetPermissions2(), 0x0F);
}

TEST(Security, PermissionsDecodeFromBothSpellingsOfP)
{
    // 4294967292 is 2^32 - 4, the unsigned spelling of the same 32 bits as -4, and both must
    // decode to P -4.
    for (const char* p : {"-4", "4294967292"}) {
        SCOPED_TRACE(p);
        auto doc = DocumentWithEncrypt(std::string("<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P ") + p + " >>");
        EXPECT_EQ(doc->EncryptionState(), 1);
        EXPECT_EQ(doc->GetEncryption().P, -4);
        EXPECT_EQ(doc->GetPermissions1(), 0x0F);
        EXPECT_EQ(doc->GetPermissions2(), 0x0F);
    }
    TPDFDocument doc;
    // Each group of four /P bits is spread over the two sets. Here bits 4, 32, 512 and 2048 give
    // 1|8 in the first set and 2|8 in the second.
    doc.DecodePermissions(4 | 32 | 512 | 2048);  // print, annotations, accessibility, high quality
    EXPECT_EQ(doc.GetPermissions1(), 1 | 8);
    EXPECT_EQ(doc.GetPermissions2(), 2 | 8);
    doc.DecodePermissions(8 | 16 | 256 | 1024);  // modify, copy, forms, assemble
    EXPECT_EQ(doc.GetPermissions1(), 4 | 2);
    EXPECT_EQ(doc.GetPermissions2(), 1 | 4);
    // DecodePermissions also stores its argument as the working P.
    EXPECT_EQ(doc.GetWorkingP(), 8 | 16 | 256 | 1024);
}

TEST(Security, FileWithoutIdUsesAnEmptyIdentifier)
{
    // Entries computed with an empty first /ID string open without /ID.
    const std::string user = "pw", owner = "boss";
    const int32_t p = -44;
    // The entries are built as a writer would: the owner key from both passwords, /O from it, the
    // file key from the user password, /O, P and an empty ID, and /U from that key.
    const std::string ownerKey = security::ComputeOwnerKey(owner, user, 3, 16);
    const std::string o = security::ComputeOwnerEntry(ownerKey, user, 3);
    const std::string fileKey = security::ComputeFileKeyRC4(user, o, p, "", true, 3, 16);
    const std::string u = security::ComputeUserEntry(fileKey, "", 3);
    const std::string dict = "<< /Filter /Standard /V 2 /R 3 /Length 128 /O " + HexString(o) + " /U " +
                             HexString(u) + " /P " + std::to_string(p) + " >>";
    // No /ID is passed, so the document must hash an empty identifier to find the same file key.
    auto doc = DocumentWithEncrypt(dict);
    doc->TryPassword(u"pw");
    EXPECT_TRUE(doc->IsUserAccepted());
    EXPECT_EQ(doc->GetFileKeyInUse(), fileKey);
    doc->TryPassword(u"boss");
    EXPECT_TRUE(doc->IsOwnerAccepted());
    EXPECT_EQ(doc->GetFileKeyInUse(), fileKey);
}

TEST(Security, FiftySixBitKeysOpenWithUserAndOwnerPassword)
{
    const std::string id = FromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
    // Key length 7 bytes (56 bits). /Length 56 in the dictionary tells the document to use 7-byte
    // keys.
    const std::string ownerKey = security::ComputeOwnerKey("o", "u", 3, 7);
    const std::string o = security::ComputeOwnerEntry(ownerKey, "u", 3);
    const std::string fileKey = security::ComputeFileKeyRC4("u", o, -4, id, true, 3, 7);
    const std::string u = security::ComputeUserEntry(fileKey, id, 3);
    auto doc = DocumentWithEncrypt("<< /Filter /Standard /V 2 /R 3 /Length 56 /O " + HexString(o) + " /U " +
                                       HexString(u) + " /P -4 >>",
                                   ToHex(id));
    doc->TryPassword(u"u");
    EXPECT_TRUE(doc->IsUserAccepted());
    // The handler kind reported for this RC4 key length.
    EXPECT_EQ(doc->GetHandlerKind(), 5);
    EXPECT_EQ(doc->GetFileKeyInUse().size(), 7u);
    // 7 key bytes plus 5 gives a 12-byte object key.
    EXPECT_EQ(doc->ComputeObjectKey(3, 0).size(), 12u);
    doc->TryPassword(u"o");
    EXPECT_TRUE(doc->IsOwnerAccepted());
    EXPECT_EQ(doc->GetFileKeyInUse(), fileKey);
}

TEST(Security, Aes256WithoutUEOrOEOpensNothing)
{
    const std::string fileKey = security::RandomBytes(32);
    const auto e = security::MakeAes256Entries(6, fileKey, "user", "owner", -4, true);
    // Everything for AES-256 except /UE and /OE, which the loop adds empty or leaves out.
    const std::string common = "/Filter /Standard /V 5 /R 6 /StmF /StdCF /StrF /StdCF "
                               "/CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /P -4 /Perms " +
                               HexString(e.Perms) + " /U " + HexString(e.U) + " /O " + HexString(e.O);
    for (const std::string& keys : {std::string(""), std::string(" /UE <> /OE <>")}) {
        SCOPED_TRACE(keys);
        auto doc = DocumentWithEncrypt("<< " + common + keys + " >>");
        // The handler is still supported (state 1), but without /UE and /OE no password can yield
        // the file key.
        EXPECT_EQ(doc->EncryptionState(), 1);
        doc->TryPassword(u"user");
        EXPECT_FALSE(doc->IsUserAccepted());
        doc->TryPassword(u"owner");
        EXPECT_FALSE(doc->IsOwnerAccepted());
        EXPECT_FALSE(doc->IsDecryptable());
        // Without an accepted password there is no object key.
        EXPECT_TRUE(doc->ComputeObjectKey(1, 0).empty());
    }
    // With the real /UE and /OE added, the same entries open with "user".
    auto doc = DocumentWithEncrypt("<< " + common + " /UE " + HexString(e.UE) + " /OE " + HexString(e.OE) + " >>");
    doc->TryPassword(u"user");
    EXPECT_TRUE(doc->IsUserAccepted());
    EXPECT_EQ(doc->GetFileKeyInUse(), fileKey);
}

TEST(Security, PermsSuppliesPWhenItDecrypts)
{
    const std::string fileKey = security::RandomBytes(32);
    // Entries for an empty user password with permissions -3904. The dictionary text below
    // nevertheless says /P -4.
    const auto e = security::MakeAes256Entries(6, fileKey, "", "owner", -3904, true);
    // /P says -4, the authenticated /Perms says -3904: /Perms wins.
    auto doc = DocumentWithEncrypt("<< /Filter /Standard /V 5 /R 6 /StmF /StdCF /StrF /StdCF "
                                   "/CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /P -4 /Perms " +
                                   HexString(e.Perms) + " /U " + HexString(e.U) + " /O " + HexString(e.O) +
                                   " /UE " + HexString(e.UE) + " /OE " + HexString(e.OE) + " >>");
    doc->TryPassword(u"");
    EXPECT_TRUE(doc->IsUserAccepted());
    EXPECT_FALSE(doc->IsOwnerAccepted());
    // /Perms decrypted with the file key, not the /P entry, supplies the record's P.
    EXPECT_EQ(doc->GetEncryption().P, -3904);
}

TEST(Security, DecryptionNeedsAnAcceptedPasswordAndSkipsCrossReferenceStreams)
{
    auto doc = DocumentWithEncrypt("<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    TPDFStructure& s = *doc->GetStructure();
    TPDFString* text = s.NewString("stored", smLiteral);
    // No password has been accepted, so decryption leaves the string as stored.
    doc->DecryptObjectValue(std::string(10, 'k'), text);
    EXPECT_EQ(text->GetValue(), "stored");

    TPDFDocument plain;
    // The plain document accepts "" as user and owner, so EncryptObjectValue works with any key
    // passed to it.
    plain.TryPassword(u"");
    TPDFStructure& ps = *plain.GetStructure();
    TPDFStream* xref = ps.NewStream("rows", false);
    // Cross-reference streams are never encrypted, so /Type /XRef must stay "rows".
    xref->GetDictionary()->SetValue("Type", ps.NewName("XRef"));
    TPDFStream* identity = ps.NewStream("clear", false);
    // /Crypt without /DecodeParms selects the Identity crypt filter, which leaves the data in the
    // clear.
    identity->GetDictionary()->SetValue("Filter", ps.ParseText("[/Crypt]"));
    TPDFStream* named = ps.NewStream("secret", false);
    named->GetDictionary()->SetValue("Filter", ps.ParseText("/Crypt"));
    // /Crypt named StdCF encrypts the data. With this document's handler that is RC4 with the key
    // passed in.
    named->GetDictionary()->SetValue("DecodeParms", ps.ParseText("<< /Name /StdCF >>"));
    const std::string key(10, 'k');
    for (TPDFStream* stream : {xref, identity, named})
        plain.EncryptObjectValue(key, stream);
    EXPECT_EQ(xref->GetRawData(), "rows");
    EXPECT_EQ(identity->GetRawData(), "clear");
    EXPECT_EQ(named->GetRawData(), security::RC4Crypt(key, "secret"));
}

TEST(Security, SharedAndNestedObjectsAreEncryptedOnce)
{
    TPDFDocument doc;
    doc.TryPassword(u"");
    TPDFStructure& s = *doc.GetStructure();
    TPDFString* shared = s.NewString("twice held", smLiteral);
    auto* outer = dynamic_cast<TPDFDictionary*>(s.ParseText("<< /A [ 1 (x) << /B (y) >> ] /Name /N >>"));
    ASSERT_NE(outer, nullptr);
    // The same string is held twice, as /S1 and inside /A. RC4 applied twice with one key restores
    // the plain text, so the check below that it equals one RC4 pass proves it was encrypted once.
    outer->SetValue("S1", shared);
    dynamic_cast<TPDFArray*>(outer->GetValue("A"))->Add(shared);
    const std::string key(16, 'q');
    MarkUnchanged(outer);
    doc.EncryptObjectValue(key, outer);
    EXPECT_EQ(shared->GetValue(), security::RC4Crypt(key, "twice held"));
    auto* inner = dynamic_cast<TPDFDictionary*>(dynamic_cast<TPDFArray*>(outer->GetValue("A"))->GetItem(2));
    EXPECT_EQ(dynamic_cast<TPDFString*>(inner->GetValue("B"))->GetValue(), security::RC4Crypt(key, "y"));
    // Names are never encrypted; only strings and stream data are.
    EXPECT_EQ(dynamic_cast<TPDFName*>(outer->GetValue("Name"))->GetValue(), "N");
    doc.DecryptObjectValue(key, outer);
    EXPECT_EQ(shared->GetValue(), "twice held");
    // Decrypting restores the values without marking the dictionary changed; MarkUnchanged cleared
    // the flags before.
    EXPECT_FALSE(outer->IsChanged());
}

// ---------------------------------------------------------------------------
// Files we encrypt, checked by qpdf

namespace {

struct TWriteCase {
    const char* name;
    // version and revision go to /V and /R. keyBits goes to /Length, and keyBits/8 to the crypt
    // filter's /Length.
    int32_t version, revision, keyBits;
    const char* cfm;  // nullptr below version 4
    const char* method;  // as qpdf --show-encryption names it
};

// The encryption dictionary text for new RC4/AES-128 entries or the
// document's AES-256 entries.
std::string EncryptDictionary(const TWriteCase& c, const std::string& o, const std::string& u,
                              const std::string& oe = "", const std::string& ue = "",
                              const std::string& perms = "")
{
    // /P is fixed at -4, the value the callers use when computing /O, /U and the AES-256 entries.
    std::string text = "<< /Filter /Standard /V " + std::to_string(c.version) + " /R " +
                       std::to_string(c.revision) + " /Length " + std::to_string(c.keyBits) + " /P -4 /O " +
                       HexString(o) + " /U " + HexString(u);
    // A crypt filter /CF with StdCF for strings and streams is written only when cfm is set, that
    // is, for /V 4 and above.
    if (c.cfm)
        text += std::string(" /StmF /StdCF /StrF /StdCF /CF << /StdCF << /AuthEvent /DocOpen /CFM /") + c.cfm +
                " /Length " + std::to_string(c.keyBits / 8) + " >> >>";
    // /OE, /UE and /Perms are added only when ue is given, which happens for AES-256 cases.
    if (!ue.empty())
        text += " /OE " + HexString(oe) + " /UE " + HexString(ue) + " /Perms " + HexString(perms);
    return text + " >>";
}

// A one-page file whose objects 1 to 5 are encrypted by Doc and whose
// object 6 is Encrypt.
std::string WriteEncryptedFile(TPDFDocument& doc, const std::string& encryptText, const std::string& id)
{
    // Objects 1 to 5 repeat the first five fixture objects, so ExpectQpdfReads can look at the
    // title in 5 and the content in 4.
    TPDFStructure& s = *doc.GetStructure();
    std::vector<TPDFObject*> values = {
        s.ParseText("<< /Type /Catalog /Pages 2 0 R >>"),
        s.ParseText("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        s.ParseText("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"),
        s.NewStream(kContent, false),
        s.ParseText("<< /Title (Secret title) /Author <FEFF00C400F6> >>"),
    };
    std::string text = "%PDF-1.7\n";
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t number = static_cast<int32_t>(i + 1);
        // Each object is encrypted with the key for its own number, generation 0, before it is
        // written. Object 6 (/Encrypt) is written in the clear.
        doc.EncryptObjectValue(doc.ComputeObjectKey(number, 0), values[i]);
        text += std::to_string(number) + " 0 obj\n";
        values[i]->WriteToString(text);
        text += "\nendobj\n";
    }
    text += "6 0 obj\n" + encryptText + "\nendobj\n";
    // The /ID must be the one the document used for its keys, or qpdf would derive a different RC4
    // or AES-128 file key.
    text += "{xref}trailer\n<< /Size {size} /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [<" + id + "> <" + id +
            ">] >>\nstartxref\n{startxref}\n%%EOF\n";
    return kt::FixupPdf(text);
}

void ExpectQpdfReads(const std::string& file, const TWriteCase& c)
{
    // Both passwords must open the file and show the same decrypted objects.
    for (const char* password : {"user", "owner"}) {
        SCOPED_TRACE(password);
        const kt::RunResult check = kt::QpdfCheck(file, password);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        const kt::RunResult shown = kt::QpdfShowEncryption(file, password);
        EXPECT_NE(shown.out.find("R = " + std::to_string(c.revision)), std::string::npos) << shown.out;
        // Below /V 4 there are no crypt filters, so only the revision is checked.
        if (c.version >= 4) {  // qpdf names the method for crypt filters only
            EXPECT_NE(shown.out.find(std::string("stream encryption method: ") + c.method), std::string::npos)
                << shown.out;
        }
        const kt::RunResult info = Qpdf({"--show-object=5", std::string("--password=") + password, file});
        EXPECT_NE(info.out.find("(Secret title)"), std::string::npos) << info.out;
        const kt::RunResult content =
            Qpdf({"--show-object=4", "--filtered-stream-data", std::string("--password=") + password, file});
        EXPECT_EQ(content.out, kContent);
    }
    // A wrong password must make qpdf's check fail.
    EXPECT_NE(kt::QpdfCheck(file, "wrong").exitCode, 0);
}

}  // namespace

TEST(SecurityWrite, Revisions2To4EncryptFilesQpdfReads)
{
    const TWriteCase cases[] = {
        {"R2", 1, 2, 40, nullptr, "RC4"},
        {"R3", 2, 3, 128, nullptr, "RC4"},
        {"R4-RC4", 4, 4, 128, "V2", "RC4"},
        {"R4-AESV2", 4, 4, 128, "AESV2", "AESv2"},
    };
    kt::TempDir dir;
    const std::string idHex = "5f0e1d2c3b4a59687786950413223140";
    const std::string id = FromHex(idHex);
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // n is the key length in bytes: 40 bits give 5 and 128 bits give 16.
        const size_t n = static_cast<size_t>(c.keyBits / 8);
        const std::string ownerKey = security::ComputeOwnerKey("owner", "user", c.revision, n);
        const std::string o = security::ComputeOwnerEntry(ownerKey, "user", c.revision);
        // The file key for the user password with P -4 and the fixed ID. The same values are
        // written into the dictionary and the trailer.
        const std::string fileKey = security::ComputeFileKeyRC4("user", o, -4, id, true, c.revision, n);
        const std::string u = security::ComputeUserEntry(fileKey, id, c.revision);
        const std::string encrypt = EncryptDictionary(c, o, u);
        auto doc = DocumentWithEncrypt(encrypt, idHex);
        // Accepting the user password sets the file key that EncryptObjectValue uses through
        // ComputeObjectKey.
        doc->TryPassword(u"user");
        ASSERT_TRUE(doc->IsUserAccepted());
        const std::string file = dir.file(std::string(c.name) + ".pdf");
        kt::WriteFile(file, WriteEncryptedFile(*doc, encrypt, idHex));
        ExpectQpdfReads(file, c);
    }
}

TEST(SecurityWrite, NewAes256EntriesMakeFilesQpdfReads)
{
    const TWriteCase cases[] = {
        {"R5", 5, 5, 256, "AESV3", "AESv3"},
        {"R6", 5, 6, 256, "AESV3", "AESv3"},
    };
    kt::TempDir dir;
    const std::string idHex = "00112233445566778899aabbccddeeff";
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The document's own computation of new entries: the revision comes
        // from an /Encrypt of that revision, the passwords from the checks.
        const auto seed = security::MakeAes256Entries(c.revision, security::RandomBytes(32), "user", "owner", -4,
                                                      true);
        auto doc = DocumentWithEncrypt(EncryptDictionary(c, seed.O, seed.U, seed.OE, seed.UE, seed.Perms), idHex);
        doc->TryPassword(u"user");
        ASSERT_TRUE(doc->IsUserAccepted());
        // Makes new entries under a new working key. The assertions below show that it is 32 bytes
        // and differs from the key in use.
        doc->MakeAes256Entries();
        const std::string newKey = doc->GetWorkingKey();
        ASSERT_EQ(newKey.size(), 32u);
        EXPECT_NE(newKey, doc->GetFileKeyInUse());
        // Encrypt the objects with the new key: a document with the new entries.
        const std::string encrypt = EncryptDictionary(c, doc->GetComputedO(), doc->GetComputedU(),
                                                      doc->GetComputedOE(), doc->GetComputedUE(),
                                                      doc->GetComputedPerms());
        // A second document holding the new entries. It is the one that encrypts the objects, so
        // they use the new key.
        auto fresh = DocumentWithEncrypt(encrypt, idHex);
        // Both empty passwords were used for the new entries (nothing set them).
        fresh->TryPassword(u"");
        ASSERT_TRUE(fresh->IsUserAccepted());
        EXPECT_EQ(fresh->GetFileKeyInUse(), newKey);
        const std::string file = dir.file(std::string(c.name) + ".pdf");
        kt::WriteFile(file, WriteEncryptedFile(*fresh, encrypt, idHex));
        // Only the empty password is checked, because the new entries were made with empty
        // passwords.
        const kt::RunResult check = kt::QpdfCheck(file, "");
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        const kt::RunResult info = Qpdf({"--show-object=5", "--password=", file});
        EXPECT_NE(info.out.find("(Secret title)"), std::string::npos) << info.out;
    }
}

TEST(SecurityWrite, Aes256FilesWithPasswordsQpdfReads)
{
    const TWriteCase cases[] = {
        {"R5", 5, 5, 256, "AESV3", "AESv3"},
        {"R6", 5, 6, 256, "AESV3", "AESv3"},
    };
    kt::TempDir dir;
    const std::string idHex = "00112233445566778899aabbccddeeff";
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A random file key with both passwords set. The document opens with the owner password
        // and encrypts the objects with the key recovered through /OE.
        const std::string fileKey = security::RandomBytes(32);
        const auto e = security::MakeAes256Entries(c.revision, fileKey, "user", "owner", -4, true);
        const std::string encrypt = EncryptDictionary(c, e.O, e.U, e.OE, e.UE, e.Perms);
        auto doc = DocumentWithEncrypt(encrypt, idHex);
        doc->TryPassword(u"owner");
        ASSERT_TRUE(doc->IsOwnerAccepted());
        const std::string file = dir.file(std::string(c.name) + ".pdf");
        kt::WriteFile(file, WriteEncryptedFile(*doc, encrypt, idHex));
        ExpectQpdfReads(file, c);
    }
}
