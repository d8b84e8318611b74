// Stamping pages through the component's own methods: resources, content
// streams added to /Contents, page boxes, fonts a page already has, and
// shapes. Stamped documents are saved and read back by readers we did not
// write: qpdf --check, pdftotext, pdffonts, and pdftoppm where position
// matters (with a tolerance of a few pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxPDFDoc.h"
#include "pdfcomponent/kxPDFFont.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "support/TestSupport.h"
#include "kxRenderTestSupport.h"
#include "kxTestHelpers.h"
#include "platform/kernel/Kernel.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;

// Page 1: one content stream; page 2: /Contents refers to an array object;
// page 3: a direct /Contents array; page 4: neither /Contents nor /Resources.
// The media box is inherited from the page tree.
std::string FourPageSource() {
    // Pages 1 to 3 use font /F1, object 20. Page 4 can show text only after resources are added to
    // it.
    return kt::FixupPdf(
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 612 792] >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Resources << /Font << /F1 20 0 R >> >> >>\nendobj\n"
        "4 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /Font << /F1 20 0 R >> >> >>\nendobj\n"
        "5 0 obj\n<< /Type /Page /Parent 2 0 R /Contents [13 0 R] /Resources << /Font << /F1 20 0 R >> >> >>\nendobj\n"
        "6 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n"
        "10 0 obj\n<< /Length 42 >>\nstream\nBT /F1 12 Tf 72 720 Td (Base one) Tj ET \nendstream\nendobj\n"
        "11 0 obj\n[12 0 R]\nendobj\n"
        "12 0 obj\n<< /Length 42 >>\nstream\nBT /F1 12 Tf 72 720 Td (Base two) Tj ET \nendstream\nendobj\n"
        "13 0 obj\n<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 720 Td (Base three) Tj ET\nendstream\nendobj\n"
        "20 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
        "{xref}trailer\n<< /Size 21 /Root 1 0 R >>\nstartxref\n{startxref}\n%%EOF\n");
}

// Unlike the shape fixture, this one leaves the measurement unit as loaded.
struct TFixture {
    kt::TempDir Dir;
    std::unique_ptr<TkxPDFDocument> Doc;
    std::string Out;

    explicit TFixture(const std::string& Bytes = FourPageSource()) {
        kt::WriteFile(Dir.file("in.pdf"), Bytes);
        Doc = std::make_unique<TkxPDFDocument>(nullptr);
        Doc->SetShowSetupDialog(false);
        EXPECT_TRUE(Doc->LoadFromFile(Dir.file("in.pdf")));
        Out = Dir.file("out.pdf");
    }
    // Tests number pages from 1; PageList and the document's page methods count from 0.
    TkxPDFDictObject* Page(int32_t PageNo) const {
        return kxCast<TkxPDFDictObject>(Doc->State()->PageList[PageNo - 1]->Value.get());
    }
    TkxPDFObjectStore& Store() const { return *Doc->State()->Store; }
    // A new counted content stream.
    std::unique_ptr<TkxPDFIndirectReference> AddContent(const std::string& Text) const {
        auto Data = std::make_unique<rtl::TMemoryStream>();
        Data->Write(Text.data(), int64_t(Text.size()));
        auto Dict = std::make_unique<TkxPDFDictObject>();
        Dict->AddInteger("/Length", int32_t(Text.size()));
        const int32_t N = Store().NextObjectNumber();
        return MakeReference(Store().Add(TkxPDFIndirectObject::CreateCounted(
            Doc->GetDocumentNumber(), N, 0, true, std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data)))));
    }
    // The page's current /Contents value, possibly null, goes along with a zero-based index. An
    // overlay lands after the old content and an underlay before it, as the expected arrays show.
    void Stamp(int32_t PageNo, const TkxPDFIndirectReference* Ref, bool Overlay) const {
        Doc->AddToPageContents(PageNo - 1, Page(PageNo)->FindValue("/Contents"), Ref, Overlay);
    }
    // qpdf's output is attached to a failing check.
    void Save() const {
        Doc->SaveToFile(Out, 2);
        const kt::RunResult Check = kt::QpdfCheck(Out);
        EXPECT_EQ(Check.exitCode, 0) << Check.out << Check.err;
    }
    // Extracts one page with pdftotext -layout, writing to standard output.
    std::string PageText(int32_t PageNo) const {
        const std::string N = std::to_string(PageNo);
        return kt::Run({"pdftotext", "-f", N, "-l", N, "-layout", Out, "-"}).out;
    }
};

// Object numbers of a /Contents array, resolved through the store.
std::vector<int32_t> ContentNumbers(TFixture& F, int32_t PageNo) {
    std::vector<int32_t> Numbers;
    auto* Items = kxAs<TkxPDFArrayObject>(F.Store().ResolveObject(F.Page(PageNo)->FindValue("/Contents")));
    if (!Items) return Numbers;
    for (int32_t I = 0; I < Items->GetCount(); ++I)
        Numbers.push_back(kxCast<TkxPDFIndirectReference>(Items->GetItem(I))->ObjectNumber);
    return Numbers;
}

TEST(kxStampContents, EveryFormOfContentsTakesUnderlaysAndOverlays) {
    TFixture F;
    // Page 2's array object number is kept to check later that the reference is not replaced.
    const int32_t ArrayObject = kxCast<TkxPDFIndirectReference>(F.Page(2)->FindValue("/Contents"))->ObjectNumber;
    std::vector<std::unique_ptr<TkxPDFIndirectReference>> Under, Over1, Over2;
    // Each page gets its own underlay and two overlays, each a separate object.
    for (int32_t P = 1; P <= 4; ++P) {
        Under.push_back(F.AddContent("0 0 1 rg 10 10 20 20 re f\r"));
        Over1.push_back(F.AddContent("BT /F1 10 Tf 72 100 Td (Over one) Tj ET\r"));
        Over2.push_back(F.AddContent("BT /F1 10 Tf 72 80 Td (Over two) Tj ET\r"));
    }
    // Page 4 has no /Resources: it gets them, with the font of the other pages.
    TkxPDFIndirectReference Helvetica(F.Doc->GetDocumentNumber(), 20, 0);
    // Index 3 is page 4. Its new resources get the shared Helvetica object under /F1, so its
    // overlay text can be shown.
    F.Doc->AddPageResource(F.Doc->EnsurePageResources(3), "/Font", &Helvetica, "/F1");
    // For every page the underlay is stamped first, then the two overlays in order.
    for (int32_t P = 1; P <= 4; ++P) {
        F.Stamp(P, Under[P - 1].get(), false);
        F.Stamp(P, Over1[P - 1].get(), true);
        F.Stamp(P, Over2[P - 1].get(), true);
    }
    // The save and restore streams are made by the stamping itself; -1 would mean none was made.
    const int32_t Q = F.Doc->State()->SaveStateStreamNumber, R = F.Doc->State()->RestoreStateStreamNumber;
    ASSERT_NE(Q, -1);
    auto U = [&](int P) { return Under[P - 1]->ObjectNumber; };
    auto O1 = [&](int P) { return Over1[P - 1]->ObjectNumber; };
    auto O2 = [&](int P) { return Over2[P - 1]->ObjectNumber; };
    // The save/restore pair is inserted once, around the old content and the underlay.
    EXPECT_EQ(ContentNumbers(F, 1), (std::vector<int32_t>{Q, U(1), 10, R, O1(1), O2(1)}));
    EXPECT_EQ(ContentNumbers(F, 2), (std::vector<int32_t>{Q, U(2), 12, R, O1(2), O2(2)}));
    EXPECT_EQ(ContentNumbers(F, 3), (std::vector<int32_t>{Q, U(3), 13, R, O1(3), O2(3)}));
    // A referenced array object keeps its reference and grows.
    EXPECT_EQ(kxCast<TkxPDFIndirectReference>(F.Page(2)->FindValue("/Contents"))->ObjectNumber, ArrayObject);
    // A page without content is stamped all the same.
    EXPECT_EQ(ContentNumbers(F, 4), (std::vector<int32_t>{Q, U(4), R, O1(4), O2(4)}));

    F.Save();
    const std::string Names[] = {"one", "two", "three"};
    // Pages 1 to 3 must still show their base text. Every page, page 4 included through its added
    // resources, must show both overlays.
    for (int32_t P = 1; P <= 4; ++P) {
        const std::string Text = F.PageText(P);
        if (P <= 3) {
            EXPECT_NE(Text.find("Base " + Names[P - 1]), std::string::npos) << P;
        }
        EXPECT_NE(Text.find("Over one"), std::string::npos) << P;
        EXPECT_NE(Text.find("Over two"), std::string::npos) << P;
    }
}

TEST(kxStampContents, OddContentsValues) {
    TFixture F;
    auto Stamp = F.AddContent("BT /F1 10 Tf 72 100 Td (Stamped) Tj ET\r");
    // A single stream under an overlay: [q old Q stamp] as a direct array.
    F.Stamp(1, Stamp.get(), true);
    // The single reference is replaced by a direct array rather than a new array object.
    EXPECT_TRUE(F.Page(1)->FindValue("/Contents")->IsArray());
    EXPECT_EQ(ContentNumbers(F, 1).size(), 4u);
    // Neither a reference nor an array.
    F.Page(3)->SetValue("/Contents", std::make_unique<TkxPDFIntegerObject>(7));
    EXPECT_EQ(kxtest::MessageOf<EUnexpectedError>([&] { F.Stamp(3, Stamp.get(), true); }),
              "Unexpected content object for page 3");
    // A reference to nothing is replaced by the stamp.
    F.Page(2)->SetValue("/Contents", std::make_unique<TkxPDFIndirectReference>(F.Doc->GetDocumentNumber(), 999, 0));
    F.Stamp(2, Stamp.get(), false);
    EXPECT_EQ(kxCast<TkxPDFIndirectReference>(F.Page(2)->FindValue("/Contents"))->ObjectNumber, Stamp->ObjectNumber);
}

TEST(kxStampResources, RegisteringResourcesAndGraphicsStates) {
    TFixture F;
    // With both values at 100 no graphics state is made.
    EXPECT_EQ(F.Doc->AddExtGState(100, 100), nullptr);
    // The first value becomes /CA and the second /ca, so 50 gives "0.5" and 100 gives "1".
    auto GS = F.Doc->AddExtGState(50, 100);
    ASSERT_TRUE(GS);
    auto* GSDict = kxCast<TkxPDFDictObject>(F.Store().FindByReference(GS.get())->Value.get());
    // Exactly three entries, with /Type the third key.
    ASSERT_EQ(GSDict->GetCount(), 3);
    EXPECT_EQ(kxCast<TkxPDFNameObject>(GSDict->FindValue("/CA"))->Text, "0.5");
    EXPECT_EQ(kxCast<TkxPDFNameObject>(GSDict->FindValue("/ca"))->Text, "1");
    EXPECT_EQ(GSDict->GetKey(2)->Text, "/Type");

    // A null resources dictionary makes AddPageResource throw.
    EXPECT_EQ(kxtest::MessageOf<EUnexpectedError>([&] { F.Doc->AddPageResource(nullptr, "/Font", GS.get(), "/X"); }),
              "Error inserting page resource");
    // Pages without /Resources get them before the graphics state is registered.
    for (int32_t P : {1, 4}) F.Doc->AddPageExtGState(P - 1, u"/GS7", GS.get());
    auto Other = F.Doc->AddExtGState(20, 20);
    F.Doc->AddPageExtGState(0, u"/GS7", Other.get());   // the first registration stays
    for (int32_t P : {1, 4}) {
        // Both dictionaries are resolved whether they are direct or referenced.
        TkxPDFDictObject* Res = F.Store().ResolveDict(F.Page(P)->FindValue("/Resources"));
        ASSERT_TRUE(Res) << P;
        auto* Ext = F.Store().ResolveDict(Res->FindValue("/ExtGState"));
        ASSERT_TRUE(Ext) << P;
        EXPECT_EQ(kxCast<TkxPDFIndirectReference>(Ext->FindValue("/GS7"))->ObjectNumber, GS->ObjectNumber);
    }
    // Page 4 draws through /GS7. In qpdf's JSON the saved /CA is the number 0.5.
    auto Stamp = F.AddContent("q /GS7 gs 1 0 0 rg 100 100 200 200 re f Q\r");
    F.Stamp(4, Stamp.get(), true);
    F.Save();
    const kt::RunResult Json = kt::QpdfJson(F.Out);
    EXPECT_NE(Json.out.find("\"/CA\": 0.5"), std::string::npos);
}

TEST(kxStampResources, CIDWidthRuns) {
    struct Case {
        std::vector<int32_t> Widths;
        std::vector<int32_t> W;
    };
    // Widths are indexed by glyph, and the output is flat triples of first glyph, last glyph and
    // width. In the first case glyph 1 gives 1 1 500 and glyphs 2 to 4 give 2 4 600. The leading 0
    // width of glyph 0 yields no run, so a lone 0 gives an empty array.
    const Case Cases[] = {
        {{0, 500, 600, 600, 600}, {1, 1, 500, 2, 4, 600}},
        {{0, 500, 500, 700}, {1, 2, 500, 3, 3, 700}},
        {{0}, {}},
        {{}, {}},
    };
    for (const Case& C : Cases) {
        auto W = BuildCIDWidths(C.Widths);
        std::vector<int32_t> Got;
        // Every item is read back as an integer.
        for (int32_t I = 0; I < W->GetCount(); ++I) Got.push_back(kxCast<TkxPDFIntegerObject>(W->GetItem(I))->Value);
        EXPECT_EQ(Got, C.W);
    }
}

// A font subset per call, each with its own tag; the stamped text reads back
// and the fonts are embedded subsets with ToUnicode maps.
TEST(kxStampResources, EmbeddedSubsetFontsReadBack) {
    struct Case {
        uint8_t Charset;
        std::u16string Text;
        std::string Expected;   // UTF-8
        std::string Type;       // as pdffonts names it
        uint8_t Objects;        // made by one call
        std::string EmbSubUni;  // pdffonts' three columns
    };
    // A simple font's text is read through its encoding; a composite one's
    // through its ToUnicode map.
    const Case Cases[] = {
        {161, u"Stamp \u03a9\u03bb (x) \\", "Stamp \xce\xa9\xce\xbb (x) \\", "CID TrueType", 5, "yes yes yes"},
        {0, u"Plain (x) \\ text", "Plain (x) \\ text", "TrueType", 3, "yes yes no"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        // Each case starts from a fresh fixture, so object counts do not mix.
        TFixture F;
        auto Font = std::make_unique<graphics::TFont>();
        Font->SetName("Liberation Sans");
        Font->SetCharset(C.Charset);
        Font->SetSize(20);
        std::vector<std::string> Tags;
        for (int32_t P = 1; P <= 4; ++P) {
            const int32_t Before = F.Store().GetCount();
            // Encoding 0 and embedding mode 2, the mode that adds a subset tag in
            // EmbeddingModesOfASimpleFont.
            auto Ref = F.Doc->AddFontResource(*Font, "/MVQFnt1", C.Text, 0, 2);
            // Each call adds its full set of objects, so no call shares objects with an earlier
            // one.
            EXPECT_EQ(F.Store().GetCount() - Before, C.Objects);
            auto* Dict = kxCast<TkxPDFDictObject>(F.Store().FindByReference(Ref.get())->Value.get());
            Tags.push_back(kxCast<TkxPDFNameObject>(Dict->FindValue("/BaseFont"))->Text);
            // The tag is six capital letters and a plus sign; the face name loses its space.
            EXPECT_TRUE(std::regex_match(Tags.back(), std::regex("/[A-Z]{6}\\+LiberationSans")));
            std::string Shown;
            // The simple font gets its text converted to ANSI and escaped as a literal, since it
            // holds parentheses and a backslash. The composite font gets hex glyph codes from a
            // TkxPDFFont built on the same font.
            if (C.Charset == 0) {
                Shown = "(" + EscapePDFLiteral(kernel::WideToAnsi(C.Text)) + ")";
            } else {
                TkxPDFFont Codes(*Font, 0, false, false);
                std::string Hex;
                Codes.TextToGlyphCodes(C.Text, C.Charset, Hex);
                Shown = "<" + Hex + ">";
            }
            auto Content = F.AddContent("q BT /MVQFnt1 20 Tf 1 0 0 1 72 400 Tm " + Shown + " Tj ET Q\r");
            // The font must be in the page's resources before the content naming /MVQFnt1 is
            // stamped; page 4's resources are created here.
            F.Doc->AddPageResource(F.Doc->EnsurePageResources(P - 1), "/Font", Ref.get(), "/MVQFnt1");
            F.Stamp(P, Content.get(), true);
        }
        std::sort(Tags.begin(), Tags.end());
        // After sorting, std::unique returns the end only if no two tags are equal.
        EXPECT_EQ(std::unique(Tags.begin(), Tags.end()), Tags.end()) << "every subset has its own tag";
        F.Save();
        for (int32_t P = 1; P <= 4; ++P) EXPECT_NE(F.PageText(P).find(C.Expected), std::string::npos) << P;
        const kt::RunResult Fonts = kt::Run({"pdffonts", F.Out});
        int Subsets = 0;
        std::istringstream Lines(Fonts.out);
        // Only pdffonts lines naming LiberationSans count. Each must show the expected type,
        // Identity-H or WinAnsi, and the emb, sub and uni columns.
        for (std::string Line; std::getline(Lines, Line);) {
            if (Line.find("LiberationSans") == std::string::npos) continue;
            ++Subsets;
            EXPECT_TRUE(std::regex_search(Line, std::regex(" " + C.Type + " +(Identity-H|WinAnsi) +" + C.EmbSubUni + " ")))
                << Line;
        }
        EXPECT_EQ(Subsets, 4) << Fonts.out;
        // Rendering uses the embedded programs without complaint.
        const kt::RunResult Render = kt::Run({"pdftoppm", "-r", "20", "-f", "1", "-l", "1", F.Out, F.Dir.file("r")});
        EXPECT_EQ(Render.exitCode, 0);
        EXPECT_EQ(Render.err, "");
    }
}

TEST(kxStampResources, EmbeddingModesOfASimpleFont) {
    TFixture F;
    graphics::TFont Font;
    Font.SetName("Liberation Sans");
    Font.SetStyle(graphics::fsBold);
    struct Case {
        uint8_t EmbedMode;
        uint8_t Encoding;
        const char* BaseFont;   // a regular expression
        bool Program;
        const char* EncodingName;
    };
    // Mode 0 embeds no program and adds no tag, mode 1 embeds the program untagged, and mode 2
    // embeds a tagged subset. Encoding 1 gives /MacRomanEncoding and 0 gives /WinAnsiEncoding.
    const Case Cases[] = {
        {0, 1, "/LiberationSans,Bold", false, "/MacRomanEncoding"},
        {1, 0, "/LiberationSans,Bold", true, "/WinAnsiEncoding"},
        {2, 9, "/[A-Z]{6}\\+LiberationSans,Bold", true, "/WinAnsiEncoding"},   // an unknown encoding falls back
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(int(C.EmbedMode));
        auto Ref = F.Doc->AddFontResource(Font, "/F7", u"Embed", C.Encoding, C.EmbedMode);
        auto* Dict = kxCast<TkxPDFDictObject>(F.Store().FindByReference(Ref.get())->Value.get());
        // Every mode keeps a simple /TrueType font with a bold ",Bold" suffix and a 224-entry
        // /Widths array.
        EXPECT_EQ(kxCast<TkxPDFNameObject>(Dict->FindValue("/Subtype"))->Text, "/TrueType");
        EXPECT_TRUE(std::regex_match(kxCast<TkxPDFNameObject>(Dict->FindValue("/BaseFont"))->Text,
                                     std::regex(C.BaseFont)));
        EXPECT_EQ(kxCast<TkxPDFNameObject>(Dict->FindValue("/Encoding"))->Text, C.EncodingName);
        EXPECT_EQ(kxCast<TkxPDFArrayObject>(Dict->FindValue("/Widths"))->GetCount(), 224);
        auto* Descriptor = F.Store().ResolveDict(Dict->FindValue("/FontDescriptor"));
        ASSERT_TRUE(Descriptor);
        // The descriptor's /MissingWidth equals its /MaxWidth.
        EXPECT_EQ(kxCast<TkxPDFIntegerObject>(Descriptor->FindValue("/MissingWidth"))->Value,
                  kxCast<TkxPDFIntegerObject>(Descriptor->FindValue("/MaxWidth"))->Value);
        EXPECT_EQ(Descriptor->FindValue("/FontFile2") != nullptr, C.Program);
    }
}

TEST(kxStampResources, CompositeFontThatCannotBeEmbeddedIsRefused) {
    TFixture F;
    graphics::TFont Font;
    Font.SetName("Nimbus Sans");   // CFF outlines: no TrueType program to embed
    Font.SetCharset(161);
    const int32_t Before = F.Store().GetCount();
    EXPECT_EQ(kxtest::MessageOf<EUnsupportedFontError>([&] { F.Doc->AddFontResource(Font, "/F9", u"x", 0, 2); }),
              "Unsupported Font (Nimbus Sans)");
    // The store holds as many objects as before the call, so the refused font leaves nothing
    // behind.
    EXPECT_EQ(F.Store().GetCount(), Before);
}

// A 1 by 1 graphic that is neither a bitmap nor a JPEG; AddImageXObject rejects it, naming its
// class.
class TNotAPicture : public graphics::TGraphic {
public:
    int32_t GetWidth() const override { return 1; }
    int32_t GetHeight() const override { return 1; }
    void LoadFromStream(rtl::TStream*) override {}
    void SaveToStream(rtl::TStream*) override {}
};

TEST(kxStampResources, ImagesFromBitmapsAndJpegs) {
    graphics::TBitmap Two(2, 1);
    Two.SetPixelColor(0, 0, graphics::clBlue);
    Two.SetPixelColor(1, 0, graphics::clRed);
    // Three bytes per pixel in red, green, blue order, left to right: blue is 00 00 ff and red is
    // ff 00 00.
    auto RGB = TkxCustomPDFDocument::BitmapToRGBData(Two);
    EXPECT_EQ(kt::ToHex(std::string(static_cast<const char*>(RGB->Memory()), size_t(RGB->GetSize()))), "0000ffff0000");

    TFixture F;
    TNotAPicture Odd;
    EXPECT_EQ(kxtest::MessageOf<EUnsupportedImageError>([&] { F.Doc->AddImageXObject(&Odd, "/Im0"); }),
              "Unsupported image format (TNotAPicture)");
    auto Image = F.Doc->AddImageXObject(&Two, "/MVQImg1");
    auto* Stream = kxCast<TkxPDFStreamObject>(F.Store().FindByReference(Image.get())->Value.get());
    EXPECT_EQ(kxCast<TkxPDFIntegerObject>(Stream->Dict->FindValue("/Width"))->Value, 2);
    // The image stream records the bitmap's width and the resource name it was given.
    EXPECT_EQ(kxCast<TkxPDFNameObject>(Stream->Dict->FindValue("/Name"))->Text, "/MVQImg1");
    // Drawn 200 x 100 points with its top-left corner at (100, 92) from the page's top left.
    F.Doc->AddPageResource(F.Doc->EnsurePageResources(3), "/XObject", Image.get(), "/MVQImg1");
    // The matrix scales the unit image to 200 by 100 at (100, 600) in page space. Its top is 700,
    // which is 792 - 700 = 92 from the page's top.
    auto Content = F.AddContent("q 200 0 0 100 100 600 cm /MVQImg1 Do Q\r");
    F.Stamp(4, Content.get(), true);
    F.Save();
    kxtest::TRendering R;
    ASSERT_TRUE(R.Load(F.Out, 4, 36, F.Dir));
    // The blue pixel covers x 100 to 200 and the red one 200 to 300. x 80 lies left of the image,
    // and y 210 lies below its bottom at 192.
    EXPECT_EQ(R.At(140, 140), 'b');
    EXPECT_EQ(R.At(260, 140), 'r');
    EXPECT_EQ(R.At(80, 140), 'w');
    EXPECT_EQ(R.At(140, 210), 'w');
}

TEST(kxStampPages, PageBoxesInEveryUnit) {
    TFixture F;
    TkxFloatRect Box;
    double W = 0, H = 0;
    // Page 1 inherits 612 by 792 points, which is 8.5 by 11 inches; Bottom holds the 11.
    F.Doc->GetCropBox(1, muInches, Box);
    EXPECT_DOUBLE_EQ(Box.Left, 0);
    EXPECT_DOUBLE_EQ(Box.Right, 8.5);
    EXPECT_DOUBLE_EQ(Box.Bottom, 11);
    F.Doc->GetMediaBox(1, muInches, W, H);
    EXPECT_DOUBLE_EQ(W, 8.5);
    EXPECT_DOUBLE_EQ(H, 11);
    F.Doc->GetMediaBox(1, muMM, W, H);
    // 612 points are 215.9 mm, and 792 points are 15840 twips at 20 per point.
    EXPECT_NEAR(W, 215.9, 0.01);
    F.Doc->GetMediaBox(1, muTwips, W, H);
    EXPECT_NEAR(H, 15840, 1e-6);

    // A crop box that does not start at 0 is the visible box; the stamp's
    // origin is measured from its top-left corner.
    auto Crop = std::make_unique<TkxPDFArrayObject>();
    // The crop box [50 100 550 700] makes GetMediaBox report 500 by 600.
    for (int32_t V : {50, 100, 550, 700}) Crop->AddInteger(V);
    F.Page(2)->SetValue("/CropBox", std::move(Crop));
    F.Doc->GetMediaBox(2, muPoints, W, H);
    EXPECT_DOUBLE_EQ(W, 500);
    EXPECT_DOUBLE_EQ(H, 600);
    // GenerateContent does nothing; the template only receives the placement.
    struct TStampTemplate : TkxCustomWatermarkTemplate {
        void GenerateContent(const std::string&, const std::string&, double, double, TkxMeasurementUnit,
                             std::string&) override {}
    } T;
    F.Doc->SetMeasurementUnit(muPoints);
    TkxFloatRect PageBox;
    // On page 2, X is 10 + 50 = 60, Y is 700 - 20 = 680, the angle is kept, and PageBox.Top is the
    // crop's lower y of 100.
    F.Doc->PlaceStampOnPage(&T, 2, 30, 10, 20, PageBox);
    EXPECT_EQ(T.Angle, 30);
    EXPECT_DOUBLE_EQ(T.X, 60);
    EXPECT_DOUBLE_EQ(T.Y, 680);
    EXPECT_DOUBLE_EQ(PageBox.Top, 100);
    // Page 1 has no crop box: X and Y come back as given, and PageBox.Bottom is 792.
    F.Doc->PlaceStampOnPage(&T, 1, 0, 10, 20, PageBox);
    EXPECT_DOUBLE_EQ(T.X, 10);
    EXPECT_DOUBLE_EQ(T.Y, 20);
    EXPECT_DOUBLE_EQ(PageBox.Bottom, 792);
}

TEST(kxStampPages, FindingAFontThePageAlreadyHas) {
    TFixture F;
    auto Fonts = std::make_unique<TkxPDFDictObject>();
    // Builds a font dictionary; a null Subtype leaves that key out.
    auto Entry = [](const char* Subtype, const char* Base, const char* Encoding) {
        auto D = std::make_unique<TkxPDFDictObject>();
        D->AddName("/Type", "/Font");
        if (Subtype) D->AddName("/Subtype", Subtype);
        D->AddName("/BaseFont", Base);
        D->AddName("/Encoding", Encoding);
        return D;
    };
    Fonts->AddValue("/F0", std::make_unique<TkxPDFIntegerObject>(1));   // no dictionary: passed over
    Fonts->AddValue("/F1", Entry("/TrueType", "/Arial", "/WinAnsiEncoding"));
    Fonts->AddValue("/F2", Entry("/TrueType", "/Arial,Bold", "/MacRomanEncoding"));
    Fonts->AddValue("/F3", Entry("/Type1", "/Helvetica", "/WinAnsiEncoding"));
    // No font encoding names: readers take them for the font's own encoding,
    // so the stamp's StandardEncoding or PDFDocEncoding text never uses them.
    Fonts->AddValue("/F4", Entry("/TrueType", "/Arial,Italic", "/StandardEncoding"));
    Fonts->AddValue("/F5", Entry("/TrueType", "/Arial,Italic", "/PDFDocEncoding"));
    Fonts->AddValue("/F6", Entry("/TrueType", "/Arial,Italic", "/MacExpertEncoding"));
    struct Case {
        const char* Face;
        graphics::TFontStyles Style;
        uint8_t Encoding;
        const char* Expected;
    };
    // A match needs the face with its style suffix and the encoding: bold Arial with encoding 0
    // skips /F2's MacRoman. Helvetica is found in a Type1 entry. Encodings 3 and 4 find nothing
    // although /F4 and /F5 have the italic face.
    const Case Cases[] = {
        {"Arial", 0, 0, "/F1"},
        {"Arial", graphics::fsBold, 0, "/kept"},   // wants /Arial,Bold with WinAnsi
        {"Arial", graphics::fsBold, 1, "/F2"},
        {"Helvetica", 0, 0, "/F3"},
        {"Arial", graphics::fsItalic, 0, "/kept"},
        {"Arial", graphics::fsItalic, 3, "/kept"},
        {"Arial", graphics::fsItalic, 4, "/kept"},
        {"Arial", graphics::fsItalic, 2, "/F6"},
    };
    for (const Case& C : Cases) {
        graphics::TFont Font;
        Font.SetName(C.Face);
        Font.SetStyle(C.Style);
        // Name starts as "/kept", so an unchanged value shows that nothing matched.
        std::string Name = "/kept";
        F.Doc->FindFontResourceName(Fonts.get(), Font, Name, C.Encoding);
        EXPECT_EQ(Name, C.Expected) << C.Face << int(C.Style);
    }
    std::string Name = "/kept";
    graphics::TFont Arial;
    Arial.SetName("Arial");
    // A null font dictionary leaves the name as it was.
    F.Doc->FindFontResourceName(nullptr, Arial, Name, 0);
    EXPECT_EQ(Name, "/kept");
}

}  // namespace
