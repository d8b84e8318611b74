// Interactive forms as the component reads and writes them: field names,
// values, /MaxLen and /Q given by reference, the field font from a font
// dictionary written directly in /DR, a form dictionary held in the catalog,
// and /DR entries that are null or lead nowhere. Each source is read plain
// and repacked with object streams; the written form is judged by qpdf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxLoadTestSupport.h"
#include "kxRoundTripSupport.h"
#include "pdfcomponent/kxPDFForms.h"
#include "support/PdfJson.h"
#include "support/TestSupport.h"

namespace {

namespace kt = klemmo::test;
using namespace kx;
using kxtest::TPdfText;

// One page with a text field (11) and a check box (12); the form dictionary
// is AcroForm (a reference to object 10, or a dictionary in the catalog),
// Objects from 10 on.
std::string FormSource(const std::string& AcroForm, const std::vector<std::string>& Objects) {
    TPdfText Pdf("%PDF-1.4\n");
    Pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm " + AcroForm + " >>");
    Pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>");
    Pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R 12 0 R] >>");
    Pdf.Stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    Pdf.Stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
    std::vector<int32_t> Numbers = {0, 1, 2, 3, 4, 5};
    kxtest::AddObjects(Pdf, 10, Objects, Numbers);
    Pdf.XRefTable(Numbers, "/Size " + std::to_string(Numbers.back() + 1) + " /Root 1 0 R");
    return Pdf.Data;
}

const std::string TextField =
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Zo\\351) /MaxLen 13 0 R /Q 14 0 R /Rect [10 10 100 30]"
    " /P 3 0 R /DA (/Helv 12 Tf 0 0 1 rg) >>";
const std::string CheckBox =
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [10 40 20 50] /P 3 0 R"
    " /AP << /N << /Yes 4 0 R /Off 5 0 R >> >> >>";

struct TFormCase {
    const char* Name;
    std::string AcroForm;
    std::vector<std::string> Objects;
    const char* FontName;   // the text field's font face, "" when the font is not there
    bool Bold;
};

std::vector<TFormCase> FormCases() {
    const std::string Fields = "/Fields [11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g)";
    const std::string DirectFont = "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >> >>";
    return {
        {"a font dictionary written directly in /DR",
         "10 0 R",
         {"<< " + Fields + " /DR " + DirectFont + " >>", TextField, CheckBox, "20", "2"},
         "Helvetica",
         true},
        {"a font dictionary by reference",
         "10 0 R",
         {"<< " + Fields + " /DR << /Font << /Helv 15 0 R >> >> >>", TextField, CheckBox, "20", "2",
          "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
         "Courier",
         false},
        {"the form dictionary held in the catalog",
         "<< " + Fields + " /DR " + DirectFont + " >>",
         {"null", TextField, CheckBox, "20", "2"},
         "Helvetica",
         true},
        {"/DR /Font leads to a missing object",
         "10 0 R",
         {"<< " + Fields + " /DR << /Font 99 0 R >> >>", TextField, CheckBox, "20", "2"},
         "",
         false},
        {"/DR /Font is null",
         "10 0 R",
         {"<< " + Fields + " /DR << /Font null >> >>", TextField, CheckBox, "20", "2"},
         "",
         false},
        {"/DR is null",
         "10 0 R",
         {"<< " + Fields + " /DR null >>", TextField, CheckBox, "20", "2"},
         "",
         false},
    };
}

TEST(kxPDFForms, FieldsAreReadAndWrittenFromPlainAndObjectStreamSources) {
    kt::TempDir Dir;
    int Stem = 0;
    for (const TFormCase& Case : FormCases()) {
        for (const kxtest::TSourceVariant& V :
             kxtest::PlainAndObjectStreams(Dir, "form" + std::to_string(Stem++), FormSource(Case.AcroForm, Case.Objects))) {
            SCOPED_TRACE(std::string(Case.Name) + ", " + V.Name);
            {
                TkxPDFDocument Doc(nullptr);
                Doc.SetShowSetupDialog(false);
                ASSERT_TRUE(Doc.LoadFromFile(V.Source));
                const auto& Fields = Doc.State()->FormFields;
                ASSERT_EQ(Fields.size(), 2u);
                const TkxAcroFormField& Text = *Fields[0];
                EXPECT_EQ(Text.FieldName, "name");
                EXPECT_EQ(Text.FieldKind, fkText);
                EXPECT_EQ(Text.FieldValue, "Zo\xE9");
                EXPECT_EQ(Text.MaxLen, 20);
                EXPECT_EQ(Text.Quadding, 2);
                // Without font resources the field has no font to tell.
                EXPECT_EQ(bool(Text.FontInfo), *Case.FontName != 0);
                if (Text.FontInfo) {
                    EXPECT_EQ(Text.FontInfo->ResourceName, "/Helv");
                    EXPECT_EQ(Text.FontInfo->Font->GetName(), Case.FontName);
                    EXPECT_EQ(Text.FontInfo->Font->GetSize(), 12);
                    EXPECT_EQ(Text.FontInfo->ColorText, "0 0 1 rg");
                    EXPECT_EQ(bool(Text.FontInfo->Font->GetStyle() & graphics::fsBold), Case.Bold);
                }
                const TkxAcroFormField& Box = *Fields[1];
                EXPECT_EQ(Box.FieldName, "agree");
                EXPECT_EQ(Box.FieldKind, fkCheckBox);
                EXPECT_EQ(Box.FieldValue, "Yes");
                EXPECT_GE(Box.Options->IndexOf("Yes"), 0);
            }
            kxtest::LoadAttachSave(V.Source, V.Output);
            ASSERT_TRUE(kxtest::ReadsBack(V.Output));
            kt::QpdfObjects Source(V.Source), Written(V.Output);
            ASSERT_TRUE(Source.ok() && Written.ok());
            const kt::Json& Form = Written.Resolve(kxtest::CatalogOf(Written)["/AcroForm"]);
            ASSERT_TRUE(Form.IsObject());
            // The form as the source has it, the fields being the page's widgets.
            EXPECT_EQ(kxtest::Canonical(Written, Form["/Fields"]),
                      kxtest::Canonical(Source, Source.Resolve(kxtest::CatalogOf(Source)["/AcroForm"])["/Fields"]));
            if (*Case.FontName) {
                EXPECT_EQ(kxtest::Canonical(Written, Form["/DR"]),
                          kxtest::Canonical(Source, Source.Resolve(kxtest::CatalogOf(Source)["/AcroForm"])["/DR"]));
            }
            const std::vector<const kt::Json*> Annots = Written.PageAnnotations(1);
            ASSERT_EQ(Annots.size(), 3u);   // the two widgets and the attachment
            EXPECT_EQ(Written.Resolve((*Annots[0])["/MaxLen"]).number, 20);
            EXPECT_EQ(Written.Resolve((*Annots[0])["/Q"]).number, 2);
        }
    }
}

// A real producer's form: the fields qpdf sees in the source it sees in the
// output, with their values.
TEST(kxPDFForms, ReportLabFormSurvives) {
    KLEMMO_SKIP_WITHOUT_SHARED_FIXTURES();
    kt::TempDir Dir;
    const std::string Real = kt::SharedFixture("reportlab-outlines-form.pdf").string();
    for (const kxtest::TSourceVariant& V : kxtest::PlainAndObjectStreamsOf(Dir, "reportlab", Real)) {
        SCOPED_TRACE(V.Name);
        kxtest::LoadAttachSave(V.Source, V.Output);
        ASSERT_TRUE(kxtest::ReadsBack(V.Output));
        kt::QpdfObjects Source(V.Source), Written(V.Output);
        ASSERT_TRUE(Source.ok() && Written.ok());
        const kt::Json& Before = Source.Resolve(kxtest::CatalogOf(Source)["/AcroForm"]);
        const kt::Json& After = Written.Resolve(kxtest::CatalogOf(Written)["/AcroForm"]);
        ASSERT_GE(Before["/Fields"].size(), 2u);
        EXPECT_EQ(kxtest::Canonical(Written, After), kxtest::Canonical(Source, Before));
    }
}

}  // namespace
