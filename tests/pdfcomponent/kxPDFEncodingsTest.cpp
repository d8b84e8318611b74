// The stamp encodings: the codes a text becomes, the substitutes for what an
// encoding lacks, and every character of every encoding stamped with the
// font's declared /Encoding and read back by poppler.
#include <gtest/gtest.h>

#include <string>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocWatermark.h"
#include "pdfcomponent/kxPDFEncodings.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestSupport.h"
#include "kxStampTestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;
using namespace kxstamp;

TEST(kxPDFEncodings, TextBecomesTheCodesOfTheEncoding) {
    struct TRow {
        uint8_t Encoding;
        std::u16string Text;
        std::string Bytes;
        int32_t Replaced;
    };
    const TRow Rows[] = {
        {0, u"Caf\u00e9 \u20ac \u00fc", "Caf\xe9 \x80 \xfc", 0},
        {1, u"Caf\u00e9 \u20ac \u00fc", "Caf\x8e EUR \x9f", 1},
        {2, u"\u00bd\ufb01 a?", "\x48\x57   ", 2},   // no letters, no "?": blanks
        {3, u"Caf\u00e9 \u2019\u0141\u00df", "Cafe \x27\xe8\xfb", 1},
        {4, u"Caf\u00e9 \u20ac \u0141", "Caf\xe9 \xa0 \x95", 0},
        {9, u"\u00fc", "\xfc", 0},
        // Line feeds and tabs stay for the content writer; one substitute
        // for a character beyond 16 bits; the no-break space is a blank.
        {3, u"a\nb\t\U0001F600\u00a0", "a\nb\t? ", 2},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(int(Row.Encoding));
        std::string Bytes;
        EXPECT_EQ(EncodeText(Row.Text, Row.Encoding, Bytes), Row.Replaced);
        EXPECT_EQ(Bytes, Row.Bytes);
    }
    EXPECT_EQ(DecodeText("Caf\x8e\x7f", 1), u"Caf\u00e9\ufffd");
}

TEST(kxPDFEncodings, FontDeclaresPredefinedNamesOrADictionary) {
    for (uint8_t Index : {0, 1, 2}) {
        auto Value = FontEncodingValue(Index);
        EXPECT_EQ(kxCast<TkxPDFNameObject>(Value.get())->Text, std::string("/") + kxEncodingNames[Index]);
    }
    for (uint8_t Index : {3, 4}) {
        auto Value = FontEncodingValue(Index);
        auto* Dict = kxCast<TkxPDFDictObject>(Value.get());
        EXPECT_EQ(kxCast<TkxPDFNameObject>(Dict->FindValue("/BaseEncoding"))->Text, "/WinAnsiEncoding");
        auto* Differences = kxCast<TkxPDFArrayObject>(Dict->FindValue("/Differences"));
        ASSERT_GT(Differences->GetCount(), 2);
        // Code 39 is the closing quote in StandardEncoding, the straight one
        // in PDFDocEncoding (as in WinAnsiEncoding: no difference there).
        const bool Starts39 = kxAs<TkxPDFIntegerObject>(Differences->GetItem(0)) &&
                              kxAs<TkxPDFIntegerObject>(Differences->GetItem(0))->Value == 39;
        EXPECT_EQ(Starts39, Index == 3);
        if (Index == 3) {
            EXPECT_EQ(kxCast<TkxPDFNameObject>(Differences->GetItem(1))->Text, "/quoteright");
        }
    }
}

// Every character each encoding holds, stamped in a named TrueType font and
// in a standard font, reads back from the saved file as itself.
TEST(kxPDFEncodings, EveryCharacterOfEveryEncodingReadsBack) {
    kt::TempDir Dir;
    for (const char* Face : {"Arial", "Helvetica"}) {
        for (uint8_t Index = 0; Index < kxEncodingCount; ++Index) {
            SCOPED_TRACE(std::string(Face) + " " + kxEncodingNames[Index]);
            std::u16string Text;
            for (int Code = 33; Code < 256; ++Code) {
                const char16_t Ch = EncodingCharacter(Index, uint8_t(Code));
                // Readers show the no-break space as a space and the soft
                // hyphen as a hyphen; ligatures as their letters.
                if (Ch && Ch != 0xA0 && Ch != 0xAD && (Ch < 0xFB00 || Ch > 0xFB04)) Text.push_back(Ch);
            }
            std::string Bytes;
            EXPECT_EQ(EncodeText(Text, Index, Bytes), 0);
            auto Doc = LoadedDocument(PagesPdf({"[0 0 3000 100]"}));
            TkxTextWatermarkTemplate T;
            graphics::TFont F;
            F.SetName(Face);
            F.SetSize(8);
            T.SetFont(F);
            T.Text = Text;
            T.Encoding = Index;
            T.HorzAlign = 0;
            T.VertAlign = 1;
            Doc->ApplyWatermark(&T, "");
            const std::string Out = Dir.file("out.pdf");
            Doc->SaveToFile(Out, 2);
            std::string Read = PageText(Out, 1);
            while (!Read.empty() && (Read.back() == '\n' || Read.back() == '\f')) Read.pop_back();
            EXPECT_EQ(Read, rtl::WideToUtf8(Text));
        }
    }
}

}  // namespace
