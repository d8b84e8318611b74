// Document information, text strings, page ranges, units and the small
// document settings.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcomponent/kxConsts.h"
#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxUtils.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

using namespace kx;

namespace {

// Builds a byte string from integer values, casting each to char so values 0x80 to 0xFF land as
// single raw bytes. For example, Bytes({0xFE, 0xFF, 0x00, 0x41}) is a UTF-16BE "A" preceded by its
// byte-order mark.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The message of the exception Fn raises, "" when it raises none.
template <class E, class Fn>
std::string MessageOf(Fn fn) {
    // Only exceptions of type E are caught, so any other exception type propagates and fails the
    // test. Returning "" when nothing is thrown lets EXPECT_EQ print an empty message instead of
    // aborting.
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// A document with PageCount pages (objects 1..n, generation 0) in its page list.
void AddPages(TkxCustomPDFDocument& doc, int32_t count) {
    // Page i is stored as indirect object i with generation 0, so PageList[i-1] holds page i.
    // Object numbers 1..count are then taken, which is why PageRotation adds its extra object as
    // number 10.
    TkxPDFDocumentState* st = doc.State();
    for (int32_t n = 1; n <= count; ++n) {
        // Each page dictionary holds only /Type /Page, so tests start with no /Rotate, /Trans or
        // /Dur entry.
        auto page = std::make_unique<TkxPDFDictObject>();
        page->AddName("/Type", "/Page");
        st->PageList.push_back(
            st->Store->Add(std::make_unique<TkxPDFIndirectObject>(st->DocumentNumber, n, 0, std::move(page))));
    }
}

TkxPDFDictObject* PageDict(TkxCustomPDFDocument& doc, int32_t pageNo) {
    // pageNo is 1-based and indexes PageList directly, so callers must pass a number in 1..count.
    return kxAs<TkxPDFDictObject>(doc.State()->PageList[static_cast<size_t>(pageNo - 1)]->Value.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// Text strings

TEST(kxCstPDFDocSettings, TextStringsSurviveEncodingAndReadingBack) {
    TkxPDFDocument doc(nullptr);
    // Texts whose UTF-16BE bytes hold TAB, CR, LF, parentheses, backslashes and
    // NUL; each must come back unchanged after the reader's unescaping.
    const std::vector<std::u16string> texts = {
        u"A",
        u"a\tb",                   // TAB: 00 09
        u"\u0109",                 // 01 09: a TAB byte inside a code unit
        u"\u0928\u0A0D",           // 09 28 0A 0D
        u" leading blank",
        u"(paren) \\back\\slash",  // 00 28, 00 5C
        u"\u5C5C\u285C",           // 5C 5C 28 5C
        u"\u0000nul",
        u"\U0001F4CE clip",        // a surrogate pair
        u"",
    };
    for (const std::u16string& text : texts) {
        // The result is the literal's body without the enclosing parentheses, which is why it is
        // unescaped as is. The same 2 is passed to EncryptData in the encrypted test.
        std::string body = doc.EncodeTextString(text, 2);
        // The body holds no raw TAB expanded to blanks: it reads back to the
        // exact UTF-16BE bytes with the byte-order mark.
        std::string read = UnescapePDFLiteral(body);
        // The raw bytes must equal the UTF-16BE encoding with its FE FF mark. Any TAB, CR, LF,
        // parenthesis, backslash or NUL byte must survive escaping, including when it sits inside
        // a code unit.
        EXPECT_EQ(read, WideToUTF16BEText(text)) << body;
        // DecodeTextString is given the unescaped bytes wrapped in parentheses, as the reader
        // leaves a literal, and must return the original text.
        EXPECT_EQ(DecodeTextString(&doc, "(" + read + ")"), text) << body;
    }
    // For "A" the body is exactly the mark plus 00 41, because bytes that need no escaping are
    // copied through unchanged.
    EXPECT_EQ(doc.EncodeTextString(u"A", 2), Bytes({0xFE, 0xFF, 0x00, 0x41}));
}

TEST(kxCstPDFDocSettings, DecodeTextStringCases) {
    struct Case {
        const char* name;
        std::string value;   // a string object's Text as the reader leaves it
        std::u16string expected;
    };
    // A value starting with FE FF, after hex decoding for angle brackets, is read as UTF-16BE
    // pairs, and an odd trailing byte is dropped. Any other value is mapped byte by byte through
    // PDFDocEncoding: 0x80 becomes U+2022, 0xA0 becomes U+20AC, 0x18 becomes U+02D8 and 0xE9
    // becomes U+00E9. A hex string without a mark keeps its digits as text. Bytes are never
    // unescaped a second time.
    const std::vector<Case> cases = {
        {"hex with mark", "<FEFF0041>", u"A"},
        {"hex with mark, lower case", "<feff00480069>", u"Hi"},
        {"literal with mark", "(" + Bytes({0xFE, 0xFF, 0x00, 0x41}) + ")", u"A"},
        {"plain literal", "(Hello)", u"Hello"},
        {"hex without mark keeps its digits", "<48656C6C6F>", u"48656C6C6F"},
        {"leading blank is PDFDocEncoding", "( Title)", u" Title"},
        {"leading control byte is PDFDocEncoding", "(\x01" "abc)", u"\u0001abc"},
        {"TAB first", "(\tX)", u"\tX"},
        {"backslash units are not unescaped again", "(" + Bytes({0xFE, 0xFF, 0x00, 0x5C, 0x5C, 0x00}) + ")",
         u"\u005C\u5C00"},
        {"escape-looking bytes stay", "(" + Bytes({0xFE, 0xFF, 0x5C, 0x6E}) + ")", u"\u5C6E"},
        {"a dot byte is not skipped", "(" + Bytes({0xFE, 0xFF, 0x2E, 0x2E, 0x00, 0x41}) + ")", u"\u2E2E\u0041"},
        {"odd last byte is no character", "(" + Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}) + ")", u"A"},
        {"mark only", "(" + Bytes({0xFE, 0xFF}) + ")", u""},
        {"PDFDocEncoding bullet and euro", "(" + Bytes({0x80, 0xA0, 0x18}) + ")", u"\u2022\u20AC\u02D8"},
        {"Latin-1 range", "(" + Bytes({0xE9}) + ")", u"\u00E9"},
        {"empty literal", "()", u""},
        {"empty hex", "<>", u""},
        {"empty text", "", u""},
    };
    // A null document is passed because none of these cases is encrypted.
    for (const Case& c : cases) EXPECT_EQ(DecodeTextString(nullptr, c.value), c.expected) << c.name;
}

TEST(kxCstPDFDocSettings, EncryptedTextStringsAreEncryptedWithTheirMark) {
    TkxPDFDocument doc(nullptr);
    doc.GetEncryption()->SetEnabled(true);
    std::string plain = WideToUTF16BEText(u"A\tB");
    std::string read = UnescapePDFLiteral(doc.EncodeTextString(u"A\tB", 2));
    // The unescaped body equals the encryption of the whole UTF-16BE text under number 2, so the
    // FE FF mark is encrypted along with the characters rather than left in clear.
    EXPECT_EQ(read, doc.EncryptData(plain, 2));
    EXPECT_NE(read, plain);
}

// ---------------------------------------------------------------------------
// Document information

TEST(kxCstPDFDocSettings, InfoPropertiesCacheAndStoreFinishedLiterals) {
    TkxPDFDocument doc(nullptr);
    TkxPDFInfo* info = doc.GetInfo();
    info->SetTitle(u"A");
    EXPECT_EQ(info->GetTitle(), u"A");
    // The entry is a name object whose Text is the finished literal, parentheses included, so it
    // is written out verbatim.
    auto* title = kxAs<TkxPDFNameObject>(info->GetDict()->FindValue("/Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Text, "(" + Bytes({0xFE, 0xFF, 0x00, 0x41}) + ")");
    info->SetTitle(u"B");   // replaces the entry in place
    // Setting the title again replaces the existing /Title rather than adding a second one.
    EXPECT_EQ(info->GetDict()->GetCount(), 1);

    info->SetCreationDate("D:20240101");
    auto* date = kxAs<TkxPDFNameObject>(info->GetDict()->FindValue("/CreationDate"));
    ASSERT_NE(date, nullptr);
    // Dates are given as narrow strings but are stored as UTF-16BE literals too. Stripping the two
    // parentheses and unescaping recovers the marked bytes.
    EXPECT_EQ(UnescapePDFLiteral(date->Text.substr(1, date->Text.size() - 2)),
              WideToUTF16BEText(u"D:20240101"));

    // A source file's dictionary taken over: values assigned before stay.
    auto source = std::make_unique<TkxPDFDictObject>();
    source->AddValue("/Title", std::make_unique<TkxPDFStringObject>("(Other)"));
    source->AddValue("/Author", std::make_unique<TkxPDFStringObject>("(Hello)"));
    source->AddValue("/Subject", std::make_unique<TkxPDFStringObject>("<FEFF00480069>", true));
    source->AddValue("/Keywords", std::make_unique<TkxPDFStringObject>("<4869>", true));
    source->AddValue("/Creator", std::make_unique<TkxPDFStringObject>("( Leading)"));
    source->AddValue("/Producer", std::make_unique<TkxPDFIntegerObject>(7));
    source->AddValue("/ModDate", std::make_unique<TkxPDFStringObject>("(D:2024)"));
    // The source dictionary is taken over, yet /Title and /CreationDate keep the values set
    // earlier, not "(Other)".
    info->SetDictionary(std::move(source));
    EXPECT_EQ(info->GetTitle(), u"B");
    EXPECT_EQ(info->GetCreationDate(), "D:20240101");
    EXPECT_EQ(info->GetAuthor(), u"Hello");
    EXPECT_EQ(info->GetSubject(), u"Hi");
    // This string object is flagged as hex (second constructor argument true), so without a mark
    // it reads as its bytes, "Hi". Compare DecodeTextString, which keeps the digits of a raw
    // "<...>" text.
    EXPECT_EQ(info->GetKeywords(), u"Hi");
    EXPECT_EQ(info->GetCreator(), u" Leading");
    // A non-string value reads as empty rather than failing.
    EXPECT_EQ(info->GetProducer(), u"");   // not a string
    EXPECT_EQ(info->GetModDate(), "D:2024");

    TkxPDFInfo fresh(&doc);
    auto hexDate = std::make_unique<TkxPDFDictObject>();
    hexDate->AddValue("/CreationDate", std::make_unique<TkxPDFStringObject>("<443A32303234>", true));
    fresh.SetDictionary(std::move(hexDate));
    // A hex date is decoded to its bytes, and absent keys read as empty strings.
    EXPECT_EQ(fresh.GetCreationDate(), "D:2024");
    EXPECT_EQ(fresh.GetModDate(), "");
    EXPECT_EQ(fresh.GetTitle(), u"");
}

// ---------------------------------------------------------------------------
// Page ranges and units

TEST(kxCstPDFDocSettings, ParsePageRangeNamesPagesInOrder) {
    struct Case {
        std::string range;
        int32_t pageCount;
        TkxPageNumbers pages;
    };
    // An empty range means every page, and nothing when there are no pages. Items are split by
    // commas, blanks or both. "3-" runs to the last page and "-4" starts at page 1. Duplicates and
    // order are kept. With blanks, "1 - 3" becomes three items, and the lone "-" names every page,
    // giving 1, 1..4, 3. Quotes are dropped.
    const std::vector<Case> cases = {
        {"", 3, {1, 2, 3}},
        {"", 0, {}},
        {"1,3,5-12", 12, {1, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"2,2", 3, {2, 2}},
        {"3-", 5, {3, 4, 5}},
        {"-4", 10, {1, 2, 3, 4}},
        {"1, 3", 10, {1, 3}},
        {"1,3", 10, {1, 3}},
        {"1 3", 10, {1, 3}},
        {"1 - 3", 4, {1, 1, 2, 3, 4, 3}},   // three items: 1, "-" (every page), 3
        {"\"2-3\",4", 10, {2, 3, 4}},
        {" 4 ", 10, {4}},
    };
    for (const Case& c : cases) {
        // The list starts with 99 so that each case proves parsing replaces the list rather than
        // appending to it.
        TkxPageNumbers pages{99};
        ParsePageRange(c.range, c.pageCount, pages);
        EXPECT_EQ(pages, c.pages) << "range '" << c.range << "'";
    }
}

TEST(kxCstPDFDocSettings, ParsePageRangeRejectsBadRanges) {
    struct Case {
        std::string range;
        std::string message;
    };
    // A single number outside 1..count gives "Invalid page number". Anything else that is
    // malformed gives "Invalid page range", quoting the whole range text, not just the bad item.
    // This includes "0-2", reversed or overlong ranges, empty items, a trailing comma, two dashes
    // and a number too large.
    const std::vector<Case> cases = {
        {"0", "Invalid page number (0)"},
        {"11", "Invalid page number (11)"},
        {"x", "Invalid page range (x)"},
        {"5-3", "Invalid page range (5-3)"},
        {"2-99", "Invalid page range (2-99)"},
        {"1-2-3", "Invalid page range (1-2-3)"},
        {"0-2", "Invalid page range (0-2)"},
        {"1,,3", "Invalid page range (1,,3)"},
        {"1,", "Invalid page range (1,)"},
        {"1,a-2", "Invalid page range (1,a-2)"},
        {"4-b", "Invalid page range (4-b)"},
        {"99999999999", "Invalid page range (99999999999)"},
    };
    for (const Case& c : cases) {
        TkxPageNumbers pages;
        EXPECT_EQ(MessageOf<EInvalidPageError>([&] { ParsePageRange(c.range, 10, pages); }), c.message)
            << "range '" << c.range << "'";
    }
}

TEST(kxCstPDFDocSettings, ToPointsPerUnit) {
    // The millimetre factor is 2.83464 points per mm (10 mm is 28.3464). There are 20 twips per
    // point and 72 points per inch. ScreenPixelsPerInch pixels make one inch. An unknown unit
    // returns its value unchanged.
    EXPECT_DOUBLE_EQ(ToPoints(muMM, 10), 28.3464);
    EXPECT_DOUBLE_EQ(ToPoints(muTwips, 20), 1);
    EXPECT_DOUBLE_EQ(ToPoints(muPoints, 7.5), 7.5);
    EXPECT_DOUBLE_EQ(ToPoints(muInches, 2), 144);
    EXPECT_DOUBLE_EQ(ToPoints(muPixels, ScreenPixelsPerInch), 72);
    EXPECT_DOUBLE_EQ(ToPoints(static_cast<TkxMeasurementUnit>(42), 5), 5);
}

// ---------------------------------------------------------------------------
// Document settings

TEST(kxCstPDFDocSettings, CompressionIsOnlyTurnedOffByAReset) {
    TkxPDFDocument doc(nullptr);
    // Method 1 and level 3 are stored as given, and compression is switched on.
    doc.SetCompression(1, 3);
    EXPECT_TRUE(doc.State()->Compression->Enabled);
    EXPECT_EQ(doc.State()->Compression->Method, 1);
    EXPECT_EQ(doc.State()->Compression->Level, 3);
    // Close resets the compression settings to disabled.
    doc.Close();
    EXPECT_FALSE(doc.State()->Compression->Enabled);
}

TEST(kxCstPDFDocSettings, TransitionDictionaries) {
    TkxPDFDocument doc(nullptr);
    struct Case {
        uint8_t effect;
        std::vector<std::string> keys;
        std::string s;
    };
    // Every dictionary starts with /Type, /D, /S in that order, which matters because keys are
    // compared by index. Split adds /Dm and /M, Blinds adds /Dm, Box adds /M, and Wipe and Glitter
    // add /Di. Effects 0 and 20 both give /R.
    const std::vector<Case> cases = {
        {0, {"/Type", "/D", "/S"}, "/R"},
        {1, {"/Type", "/D", "/S", "/Dm", "/M"}, "/Split"},
        {6, {"/Type", "/D", "/S", "/Dm"}, "/Blinds"},
        {8, {"/Type", "/D", "/S", "/M"}, "/Box"},
        {12, {"/Type", "/D", "/S", "/Di"}, "/Wipe"},
        {16, {"/Type", "/D", "/S", "/Di"}, "/Glitter"},
        {20, {"/Type", "/D", "/S"}, "/R"},
    };
    for (const Case& c : cases) {
        auto dict = doc.MakeTransitionDict(c.effect, 2);
        std::vector<std::string> keys;
        for (int32_t i = 0; i < dict->GetCount(); ++i) keys.push_back(dict->GetKey(i)->Text);
        EXPECT_EQ(keys, c.keys) << int(c.effect);
        EXPECT_EQ(kxAs<TkxPDFNameObject>(dict->FindValue("/S"))->Text, c.s) << int(c.effect);
    }
    // Glitter's direction defaults to 315. The float duration 0.1f is written with ten decimals,
    // "0.1000000000".
    auto glitter = doc.MakeTransitionDict(16, 0.1f);
    EXPECT_EQ(kxAs<TkxPDFIntegerObject>(glitter->FindValue("/Di"))->Value, 315);
    EXPECT_EQ(kxAs<TkxPDFRealObject>(glitter->FindValue("/D"))->GetText(), "0.1000000000");
}

TEST(kxCstPDFDocSettings, PageTransitionsReachTheNamedPagesOnly) {
    TkxPDFDocument doc(nullptr);
    AddPages(doc, 3);
    // The empty range reaches all three pages. Effect 9 gives /Wipe with /Di 0, and /Dur is stored
    // as a real.
    doc.SetPageTransitions("", 9, 2);
    for (int32_t p = 1; p <= 3; ++p) {
        TkxPDFDictObject* page = PageDict(doc, p);
        EXPECT_DOUBLE_EQ(kxAs<TkxPDFRealObject>(page->FindValue("/Dur"))->Value, 2);
        auto* trans = kxAs<TkxPDFDictObject>(page->FindValue("/Trans"));
        ASSERT_NE(trans, nullptr);
        EXPECT_EQ(kxAs<TkxPDFNameObject>(trans->FindValue("/S"))->Text, "/Wipe");
        EXPECT_EQ(kxAs<TkxPDFIntegerObject>(trans->FindValue("/Di"))->Value, 0);
    }
    // A second call replaces the entries in place.
    doc.SetPageTransitions("2", 13, 5);
    // Three entries means /Type, /Dur and /Trans were each replaced in place, not duplicated.
    EXPECT_EQ(PageDict(doc, 2)->GetCount(), 3);
    EXPECT_EQ(kxAs<TkxPDFNameObject>(kxAs<TkxPDFDictObject>(PageDict(doc, 2)->FindValue("/Trans"))->FindValue("/S"))->Text,
              "/Dissolve");

    // A bad range is refused before any page changes.
    TkxPDFDocument other(nullptr);
    AddPages(other, 3);
    EXPECT_THROW(other.SetPageTransitions("1,x", 9, 2), EInvalidPageError);
    // Page 1 is still untouched, so the whole range is parsed before any page is written.
    EXPECT_EQ(PageDict(other, 1)->FindValue("/Trans"), nullptr);
}

TEST(kxCstPDFDocSettings, PageRotation) {
    TkxPDFDocument doc(nullptr);
    AddPages(doc, 3);
    PageDict(doc, 2)->SetInteger("/Rotate", 90);
    TkxPDFDocumentState* st = doc.State();
    // Object 10 lies outside the page numbers 1..3 and holds the rotation that page 3 reaches by
    // reference.
    st->Store->Add(std::make_unique<TkxPDFIndirectObject>(st->DocumentNumber, 10, 0,
                                                          std::make_unique<TkxPDFIntegerObject>(270)));
    PageDict(doc, 3)->SetValue("/Rotate", std::make_unique<TkxPDFIndirectReference>(st->DocumentNumber, 10, 0));
    // A missing /Rotate reads as 0, and an indirect value is resolved through the store.
    EXPECT_EQ(doc.GetPageRotation(1), 0);
    EXPECT_EQ(doc.GetPageRotation(2), 90);
    EXPECT_EQ(doc.GetPageRotation(3), 270);
    EXPECT_EQ(MessageOf<EInvalidPageError>([&] { doc.GetPageRotation(0); }), "Invalid page number (0)");
    EXPECT_EQ(MessageOf<EInvalidPageError>([&] { doc.GetPageRotation(4); }), "Invalid page number (4)");
    PageDict(doc, 1)->SetName("/Rotate", "/Ninety");
    // A /Rotate of a non-integer kind raises EUnexpectedObjectError instead of reading as 0.
    EXPECT_THROW(doc.GetPageRotation(1), kx::EUnexpectedObjectError);
}

TEST(kxCstPDFDocSettings, NeedAppearances) {
    TkxPDFDocument doc(nullptr);
    TkxPDFDocumentState* st = doc.State();
    // No form: nothing to do, for every mode.
    doc.SetNeedAppearances(0);
    doc.SetNeedAppearances(2);
    // Without a form, no mode creates an /AcroForm entry.
    EXPECT_EQ(st->Catalog->AcroForm, nullptr);

    // A referenced form dictionary is changed in the store.
    auto* form = st->Store->Add(std::make_unique<TkxPDFIndirectObject>(st->DocumentNumber, 5, 0,
                                                                       std::make_unique<TkxPDFDictObject>()));
    st->Catalog->AcroForm = std::make_unique<TkxPDFIndirectReference>(st->DocumentNumber, 5, 0);
    auto* dict = kxAs<TkxPDFDictObject>(form->Value.get());
    doc.SetNeedAppearances(2);
    // Mode 2 leaves the entry alone, mode 0 sets it true and mode 1 sets it false.
    EXPECT_EQ(dict->FindValue("/NeedAppearances"), nullptr);
    doc.SetNeedAppearances(0);
    EXPECT_TRUE(kxAs<TkxPDFBooleanObject>(dict->FindValue("/NeedAppearances"))->Value);
    doc.SetNeedAppearances(1);
    EXPECT_FALSE(kxAs<TkxPDFBooleanObject>(dict->FindValue("/NeedAppearances"))->Value);
    // Repeated calls replace the single /NeedAppearances entry.
    EXPECT_EQ(dict->GetCount(), 1);

    // A direct form dictionary is changed in the catalog's copy; an entry of
    // another kind becomes the Boolean.
    auto direct = std::make_unique<TkxPDFDictObject>();
    // The integer entry is replaced by a Boolean, in the catalog's own dictionary.
    direct->AddInteger("/NeedAppearances", 1);
    st->Catalog->AcroForm = std::move(direct);
    doc.SetNeedAppearances(0);
    EXPECT_TRUE(kxAs<TkxPDFBooleanObject>(
                    kxAs<TkxPDFDictObject>(st->Catalog->AcroForm.get())->FindValue("/NeedAppearances"))
                    ->Value);

    // A form entry that is no dictionary is no form (saving must not fail on it).
    st->Catalog->AcroForm = std::make_unique<TkxPDFNullObject>();
    EXPECT_NO_THROW(doc.SetNeedAppearances(0));
    // Object 77 is never added, so the reference cannot be resolved, and the call must still not
    // throw.
    st->Catalog->AcroForm = std::make_unique<TkxPDFIndirectReference>(st->DocumentNumber, 77, 0);
    EXPECT_NO_THROW(doc.SetNeedAppearances(1));
}

// ---------------------------------------------------------------------------
// Information as readers we did not write see it

namespace {

// The value of one "Key:   value" line of pdfinfo's output, "" when absent.
std::string PdfInfoField(const klemmo::test::RunResult& r, const std::string& key) {
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 is a prefix test: the line must start with "key:". Blanks after
        // the colon are skipped, so "Title:    Foo" gives "Foo" for key "Title".
        if (line.rfind(key + ":", 0) != 0) continue;
        size_t p = key.size() + 1;
        while (p < line.size() && line[p] == ' ') ++p;
        return line.substr(p);
    }
    return "";
}

}  // namespace

TEST(kxCstPDFDocSettings, InformationOfAnotherProducerReadsAsPdfinfoShowsIt) {
    // Skipped when the shared fixtures are absent.
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    // ReportLab writes its title in PDFDocEncoding with byte 0x85 (an en dash
    // there, an ellipsis in Windows-1252).
    const std::string source = klemmo::test::SharedFixture("reportlab-outlines-form.pdf").string();
    TkxPDFDocument doc(nullptr);
    ASSERT_TRUE(doc.LoadFromFile(source));
    klemmo::test::RunResult info = klemmo::test::PdfInfo(source);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // Each decoded field, converted to UTF-8, must match what pdfinfo prints for the same file.
    EXPECT_EQ(rtl::WideToUtf8(doc.GetInfo()->GetTitle()), PdfInfoField(info, "Title"));
    EXPECT_EQ(rtl::WideToUtf8(doc.GetInfo()->GetAuthor()), PdfInfoField(info, "Author"));
    EXPECT_EQ(rtl::WideToUtf8(doc.GetInfo()->GetKeywords()), PdfInfoField(info, "Keywords"));
    // The date comes back as the file's raw text, with no conversion.
    EXPECT_EQ(doc.GetInfo()->GetCreationDate(), "D:20261212140627+00'00'");
}

TEST(kxCstPDFDocSettings, WrittenTextStringsKeepEveryCharacter) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    klemmo::test::TempDir dir;
    const std::string source = klemmo::test::SharedFixture("cairo-3-pages.pdf").string();
    // TAB, backslash, parentheses and a code unit with a TAB byte (U+0109).
    const std::u16string title = u"Q1\t(draft) C:\\docs \u0109\u00E9";
    const std::string expected = rtl::WideToUtf8(title);
    // The same edits are saved once in plain form and once with 128-bit encryption. Each file must
    // then pass qpdf's check, pdfinfo's title and qpdf's object dump.
    for (bool encrypted : {false, true}) {
        TkxPDFDocument doc(nullptr);
        ASSERT_TRUE(doc.LoadFromFile(source));
        if (encrypted) {
            doc.GetEncryption()->SetEnabled(true);
            doc.GetEncryption()->SetLevel(el128bit);
            doc.GetEncryption()->SetUserPassword("user");
            doc.GetEncryption()->SetOwnerPassword("owner");
        }
        doc.GetInfo()->SetTitle(title);
        doc.GetInfo()->SetSubject(u" leading blank");
        const std::string out = dir.file(encrypted ? "encrypted.pdf" : "plain.pdf");
        doc.SaveToFile(out, 2);
        // The user password opens the encrypted file; the plain file needs none.
        const std::string password = encrypted ? "user" : "";
        klemmo::test::RunResult check = klemmo::test::QpdfCheck(out, password);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        klemmo::test::RunResult info = klemmo::test::PdfInfo(out, password);
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(PdfInfoField(info, "Title"), expected) << (encrypted ? "encrypted" : "plain");
        klemmo::test::QpdfObjects objects(out, password);
        ASSERT_TRUE(objects.ok()) << objects.error();
        // The trailer's /Info is a reference, so it is resolved before reading the title and
        // subject.
        const klemmo::test::Json& written = objects.Resolve(objects.Trailer()["/Info"]);
        EXPECT_EQ(klemmo::test::QpdfText(written["/Title"]), expected);
        EXPECT_EQ(klemmo::test::QpdfText(written["/Subject"]), " leading blank");
    }
}
