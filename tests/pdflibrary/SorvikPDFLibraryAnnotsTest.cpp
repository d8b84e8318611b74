// File-attachment annotations: the annotation dictionary and its key order,
// every icon kind with its appearance, the page's /Annots array in its
// direct, indirect and shared forms, text strings, and the cases in which
// nothing may be added. Written documents are checked with qpdf and poppler.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "pdflibrary/SorvikPDFLibraryAnnots.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "tests/pdflibrary/PageTreeTestSupport.h"

using namespace pdflib;
namespace kt = klemmo::test;
using kt::pages::JsonMember;
using kt::pages::KeysOf;
using kt::pages::Obj;
using kt::pages::Pdf;
using kt::pages::StreamObj;
using kt::pages::TextOf;
using kt::pages::TLoadedPdf;

namespace {

// The attachment holds a line feed and two control bytes, so the byte-for-byte comparison after
// pdfdetach fails if line ends are translated or the stream is re-encoded.
const std::string kAttachment = "attached bytes\n\x01\x02 end";

// Two pages (objects 3 and 4) with the given extra keys, and object 9 as a
// spare value for /Annots to refer to.
std::string TwoPages(const std::string& Page1, const std::string& Page2, const std::string& Object9 = "[8 0 R]")
{
    // Both pages draw the same content stream 5. Object 8 is an existing text annotation, so a
    // page given " /Annots [8 0 R]" starts with one entry. Object 9 is an array by default, and
    // callers replace it (for example with "7") to test a reference to a non-array.
    return Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"),
                Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R" + Page1 + " >>"),
                Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R" + Page2 + " >>"),
                StreamObj(5, "", "BT ET"),
                Obj(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (old note) >>"),
                Obj(9, Object9)});
}

// A file specification with an embedded file, made the way the embedding
// code makes one: an indirect dictionary referred to by a reference.
TPDFIndRef* MakeFileSpec(TPDFDocument& Doc, const std::string& Name = "hello.txt")
{
    TPDFStructure& s = *Doc.GetStructure();
    TPDFStream* file = s.NewStream(kAttachment, true);
    file->GetDictionary()->SetValue("Type", s.NewName("EmbeddedFile"));
    // The embedded stream is registered before the specification, so it gets the lower object
    // number; the workflow test relies on the specification's number being below every object the
    // annotation adds.
    TPDFIndRef* fileRef = Doc.AppendIndirectRef(file);
    TPDFDictionary* fileSpec = s.NewDictionary();
    fileSpec->SetValue("Type", s.NewName("Filespec"));
    fileSpec->SetValue("F", s.NewString(Name, smLiteral));
    // /F holds the name as a literal byte string and /UF holds it as a text string made from the
    // wide form of the same name.
    fileSpec->SetValue("UF", s.NewTextString(rtl::Utf8ToWide(Name)));
    TPDFDictionary* ef = s.NewDictionary();
    ef->SetValue("F", fileRef);
    fileSpec->SetValue("EF", ef);
    // The caller passes this reference to AddFileAttachmentAnnot, and the workflow test expects
    // /FS to hold this very pointer.
    return Doc.AppendIndirectRef(fileSpec);
}

// Follows a single level of indirection. A direct value is returned unchanged, and a nullptr stays
// nullptr because dynamic_cast of a null pointer yields null.
TPDFObject* Resolve(TPDFObject* Value)
{
    auto* ref = dynamic_cast<TPDFIndRef*>(Value);
    return ref != nullptr ? ref->Resolve() : Value;
}

// The annotation last appended to the selected page.
TPDFDictionary* LastAnnot(TPDFPageTree& Tree)
{
    // /Annots may be direct or a reference, so it is resolved before the cast. A missing key or a
    // non-array gives nullptr.
    auto* annots = dynamic_cast<TPDFArray*>(Resolve(Tree.GetSelectedPage()->GetValue("Annots")));
    if (annots == nullptr || annots->Count() == 0)
        return nullptr;
    // The new annotation is appended after any existing ones, so the last item is the one just
    // added. For example, [8 0 R 12 0 R] gives object 12.
    return dynamic_cast<TPDFDictionary*>(Resolve(annots->GetItem(annots->Count() - 1)));
}

TPDFStream* AppearanceOf(TPDFDictionary* Annot)
{
    // /AP is expected as a direct dictionary; only its /N entry is resolved.
    auto* ap = dynamic_cast<TPDFDictionary*>(Annot->GetValue("AP"));
    return ap != nullptr ? dynamic_cast<TPDFStream*>(Resolve(ap->GetValue("N"))) : nullptr;
}

// The single graphics state of an appearance: its resource name and dictionary.
std::pair<std::string, TPDFDictionary*> StateOf(TPDFStream* Form)
{
    auto* resources = dynamic_cast<TPDFDictionary*>(Form->GetDictionary()->GetValue("Resources"));
    auto* states = resources != nullptr ? dynamic_cast<TPDFDictionary*>(resources->GetValue("ExtGState")) : nullptr;
    // Any count other than one gives an empty pair, so a missing or extra graphics state makes the
    // callers' ASSERT_NE(state, nullptr) fail.
    if (states == nullptr || states->Count() != 1)
        return {};
    const TPDFDictionaryEntry entry = states->GetEntry(0);
    return {entry.Key->GetValue(), dynamic_cast<TPDFDictionary*>(Resolve(entry.Value))};
}

// True when Data is one complete zlib stream (header, deflate data to its
// final block, checksum) that inflates to exactly Expected. Stricter than the
// library's own decoding, which keeps what it got from a broken stream.
bool InflatesCompletelyTo(const std::string& Data, const std::string& Expected)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // The 64 spare bytes let data that inflates to slightly more than Expected be produced and
    // compared, instead of stopping at the expected size. Output beyond the buffer never reaches
    // Z_STREAM_END.
    std::string out(Expected.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // All input and output are supplied in one Z_FINISH call. Z_STREAM_END comes back only once
    // the final block and the Adler-32 checksum have been read, so a truncated stream or empty
    // Data fails.
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    // Bytes left after the checksum also count as failure.
    const bool allRead = z.avail_in == 0;
    inflateEnd(&z);
    return rc == Z_STREAM_END && allRead && out.substr(0, produced) == Expected;
}

// Returns -1 when the value is a direct object rather than an indirect reference.
int32_t NumberOf(TPDFObject* Value)
{
    auto* ref = dynamic_cast<TPDFIndRef*>(Value);
    return ref != nullptr ? ref->GetRefObjectNumber() : -1;
}

// Every written document must pass qpdf and give the attachment back
// through poppler byte for byte.
void ExpectReadersAgree(const std::string& Path, int Attachments = 1)
{
    // qpdf --check exits 0 only when it finds neither errors nor warnings.
    const kt::RunResult check = kt::QpdfCheck(Path);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const kt::RunResult list = kt::Run({"pdfdetach", "-list", Path});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // pdfdetach counts the document's attachments, and the count must match Attachments exactly.
    EXPECT_NE(list.out.find(std::to_string(Attachments) + " embedded files"), std::string::npos) << list.out;
    kt::TempDir dir;
    const std::string saved = dir.file("saved.bin");
    // Only the first attachment is saved and compared; every annotation in these tests refers to
    // the same file specification.
    EXPECT_EQ(kt::Run({"pdfdetach", "-save", "1", "-o", saved, Path}).exitCode, 0);
    EXPECT_EQ(kt::ReadFile(saved), kAttachment);
}

}  // namespace

// A fresh list has no array and selected index -1. AttachArray adopts the given array, and Reset
// returns both values to that initial state.
TEST(PDFAnnots, ListAttachesAndResets)
{
    TPDFStructure s;
    TPDFAnnots annots;
    EXPECT_EQ(annots.GetArray(), nullptr);
    EXPECT_EQ(annots.GetSelectedIndex(), -1);
    TPDFArray* array = s.NewArray();
    annots.AttachArray(array);
    EXPECT_EQ(annots.GetArray(), array);
    EXPECT_EQ(annots.ItemCount(), 0u);
    annots.Reset();
    EXPECT_EQ(annots.GetArray(), nullptr);
    EXPECT_EQ(annots.GetSelectedIndex(), -1);
}

TEST(PDFAnnots, WorkflowAnnotationHasItsKeysInOrder)
{
    TLoadedPdf pdf(TwoPages("", ""));
    TPDFIndRef* fileSpec = MakeFileSpec(*pdf.Doc);
    const int32_t objectsBefore = pdf.Doc->ObjectCount();
    const int32_t fileSpecNumber = fileSpec->GetRefObjectNumber();

    // Arguments: file specification, title, x, y, width, height, author, icon kind 2, transparency
    // 100.
    ASSERT_TRUE(pdf.Tree->AddFileAttachmentAnnot(fileSpec, u"Quarterly report", 1, 1, 1, 1, u"Jane Roe", 2, 100));

    // Graphics state, appearance stream and annotation, registered in this order.
    ASSERT_EQ(pdf.Doc->ObjectCount(), objectsBefore + 3);
    // The value is cast without Resolve, so this passes only if the page got a direct array.
    auto* annots = dynamic_cast<TPDFArray*>(pdf.Dict(3)->GetValue("Annots"));
    ASSERT_NE(annots, nullptr) << "a direct array";
    ASSERT_EQ(annots->Count(), 1);
    // The tree's annotation list must point at the very array on the page, not a copy.
    EXPECT_EQ(pdf.Tree->GetAnnots()->GetArray(), annots);
    const int32_t annotNumber = NumberOf(annots->GetItem(0));
    TPDFDictionary* annot = pdf.Dict(annotNumber);
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(KeysOf(annot), "Type Subtype Rect FS Contents T AP");
    EXPECT_EQ(TextOf(annot->GetValue("Type")), "/Annot");
    EXPECT_EQ(TextOf(annot->GetValue("Subtype")), "/FileAttachment");
    // Rect is [x, y, x+width, y−height], so 1, 1, 1, 1 gives [1 1 2 0].
    EXPECT_EQ(TextOf(annot->GetValue("Rect")), "[1 1 2 0]");
    EXPECT_EQ(annot->GetValue("FS"), fileSpec);
    // The second text argument (the author) lands in /Contents and the first (the title) in /T.
    EXPECT_EQ(TextOf(annot->GetValue("Contents")), "(Jane Roe)");
    EXPECT_EQ(TextOf(annot->GetValue("T")), "(Quarterly report)");
    EXPECT_EQ(KeysOf(dynamic_cast<TPDFDictionary*>(annot->GetValue("AP"))), "N");

    TPDFStream* form = AppearanceOf(annot);
    ASSERT_NE(form, nullptr);
    // Keys are checked in written order, not just for presence.
    EXPECT_EQ(KeysOf(form->GetDictionary()), "Length Filter Subtype Resources BBox");
    EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("Filter")), "/FlateDecode");
    EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("Subtype")), "/Form");
    EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("BBox")), "[0 0 10 10]");
    // Nothing is drawn, yet the data is a whole zlib stream as /FlateDecode
    // promises (zero bytes are none), and /Length counts it.
    EXPECT_TRUE(InflatesCompletelyTo(form->GetRawData(), ""));
    EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("Length")), std::to_string(form->GetRawData().size()));
    const auto [stateName, state] = StateOf(form);
    // The name is a fixed prefix plus eight hexadecimal digits; EveryIconKind checks that the
    // names differ between annotations.
    EXPECT_TRUE(std::regex_match(stateName, std::regex("VelqoPDFGS[0-9A-Fa-f]{8}"))) << stateName;
    ASSERT_NE(state, nullptr);
    // Alpha is 1 − transparency/100, so transparency 100 gives 0 for both fill and stroke.
    EXPECT_EQ(TextOf(state), "<</Type/ExtGState/SMask/None/ca 0/CA 0>>");
    // Object numbers rise in registration order: file specification, graphics state, appearance,
    // annotation.
    EXPECT_LT(fileSpecNumber, state->GetObjectNumber());
    EXPECT_LT(state->GetObjectNumber(), form->GetObjectNumber());
    EXPECT_LT(form->GetObjectNumber(), annotNumber);
    // The page's own resources are not touched.
    EXPECT_EQ(pdf.Dict(3)->GetValue("Resources"), nullptr);

    kt::TempDir dir;
    const std::string out = dir.file("out.pdf");
    ASSERT_TRUE(pdf.Save(out));
    ExpectReadersAgree(out);
    const std::string json = kt::QpdfJson(out).out;
    // The page object's JSON must contain the annotation reference, while page 4 must get no
    // /Annots at all.
    EXPECT_NE(JsonMember(json, "obj:3 0 R").find(std::to_string(annotNumber) + " 0 R"), std::string::npos);
    const std::string annotJson = JsonMember(json, "obj:" + std::to_string(annotNumber) + " 0 R");
    EXPECT_NE(annotJson.find("\"/Subtype\": \"/FileAttachment\""), std::string::npos) << annotJson;
    EXPECT_NE(annotJson.find("\"/FS\": \"" + std::to_string(fileSpecNumber) + " 0 R\""), std::string::npos);
    // qpdf's JSON prefixes text strings it can show as Unicode with "u:".
    EXPECT_NE(annotJson.find("\"/T\": \"u:Quarterly report\""), std::string::npos);
    EXPECT_NE(annotJson.find("\"/Contents\": \"u:Jane Roe\""), std::string::npos);
    EXPECT_EQ(JsonMember(json, "obj:4 0 R").find("/Annots"), std::string::npos);
}

TEST(PDFAnnots, EveryIconKind)
{
    // cNone means the annotation gets /CA (and possibly /Name) instead of /AP. The other three
    // values mean an appearance stream with nothing drawn, a white square, or an inline picture.
    enum TContent { cNone, cEmpty, cSquare, cPicture };
    struct TCase {
        int32_t Kind;
        int32_t Transparency;
        const char* Alpha;   // /CA, or the graphics state's /ca and /CA
        const char* Name;    // /Name, nullptr for none
        TContent Content;
    };
    // Kinds 0, 3, 4 and 5 get no appearance; 3, 4 and 5 also carry a /Name. Kind 1 draws the
    // picture and kind 6 the square. Kinds 2, 9 and −1 get an empty appearance, and transparency
    // 150 gives alpha −0.5.
    const TCase cases[] = {
        {0, 0, "1", nullptr, cNone},          {3, 100, "0", "/Graph", cNone},
        {4, 50, "0.5", "/Paperclip", cNone},  {5, 10, "0.9", "/Tag", cNone},
        {1, 0, "1", nullptr, cPicture},       {6, 25, "0.75", nullptr, cSquare},
        {2, 100, "0", nullptr, cEmpty},       {9, 100, "0", nullptr, cEmpty},
        {-1, 150, "-0.5", nullptr, cEmpty},   // transparency is not clamped
    };
    TLoadedPdf pdf(TwoPages("", ""));
    TPDFIndRef* fileSpec = MakeFileSpec(*pdf.Doc);
    std::set<std::string> stateNames;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        ASSERT_TRUE(pdf.Tree->AddFileAttachmentAnnot(fileSpec, u"t", 10.5, 700.25, 20, 30.125, u"c", c.Kind,
                                                     c.Transparency));
        TPDFDictionary* annot = LastAnnot(*pdf.Tree);
        ASSERT_NE(annot, nullptr);
        // Traced with the Rect rule: 10.5+20 = 30.5 and 700.25−30.125 = 670.125.
        EXPECT_EQ(TextOf(annot->GetValue("Rect")), "[10.5 700.25 30.5 670.125]");
        if (c.Content == cNone) {
            EXPECT_EQ(KeysOf(annot), c.Name != nullptr ? "Type Subtype Rect FS Contents T CA Name"
                                                       : "Type Subtype Rect FS Contents T CA");
            EXPECT_EQ(TextOf(annot->GetValue("CA")), c.Alpha);
            if (c.Name != nullptr) {
                EXPECT_EQ(TextOf(annot->GetValue("Name")), c.Name);
            }
            continue;
        }
        EXPECT_EQ(KeysOf(annot), "Type Subtype Rect FS Contents T AP");
        TPDFStream* form = AppearanceOf(annot);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("Filter")), "/FlateDecode");
        const auto [name, state] = StateOf(form);
        ASSERT_NE(state, nullptr);
        // insert returns false for a name already seen, which would mean two annotations share a
        // graphics state name.
        EXPECT_TRUE(stateNames.insert(name).second) << "graphics state names differ per annotation";
        EXPECT_EQ(TextOf(state), std::string("<</Type/ExtGState/SMask/None/ca ") + c.Alpha + "/CA " + c.Alpha + ">>");
        // Every drawn appearance opens by saving the state and applying its own graphics state
        // under the name from /Resources.
        const std::string prefix = "q /" + name + " gs ";
        const std::string content = FlateDecodeString(form->GetRawData());
        if (c.Content == cEmpty) {
            EXPECT_TRUE(InflatesCompletelyTo(form->GetRawData(), ""));
            EXPECT_EQ(TextOf(form->GetDictionary()->GetValue("Length")), std::to_string(form->GetRawData().size()));
        } else if (c.Content == cSquare) {
            // The white fill covers 0 0 10 10, the same square as /BBox.
            EXPECT_TRUE(InflatesCompletelyTo(form->GetRawData(), prefix + "1 1 1 rg 0 0 10 10 re f Q"));
        } else {
            // A 28×28 RGB image with 8 bits per sample, encoded with ASCIIHex over Flate, is
            // scaled by cm to the 10×10 box.
            const std::string head = prefix + "10 0 0 10 0 0 cm BI /W 28 /H 28 /CS /RGB /BPC 8 /F [ /AHx /Fl ] ID ";
            ASSERT_EQ(content.substr(0, head.size()), head);
            // The hex data ends with the ">" end marker, followed by EI and the closing Q.
            ASSERT_EQ(content.substr(content.size() - 6), "> EI Q");
            const std::string hex = content.substr(head.size(), content.size() - head.size() - 6);
            EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9A-F]+")));
            // The "<" is added in front so the data reads as a complete hex string for decoding.
            const std::string samples = FlateDecodeString(ASCIIHexDecodeString("<" + hex + ">"));
            // 28 × 28 pixels × 3 samples = 2352 bytes.
            EXPECT_EQ(samples.size(), 28u * 28u * 3u);
            EXPECT_EQ(samples, AttachmentPictureSamples());
        }
    }

    // All of them in one written file: qpdf takes it, and poppler renders
    // every appearance (the inline picture among them) without complaint.
    kt::TempDir dir;
    const std::string out = dir.file("kinds.pdf");
    ASSERT_TRUE(pdf.Save(out));
    // pdfdetach must list one embedded file per annotation, nine in all, even though they share
    // one file specification.
    ExpectReadersAgree(out, static_cast<int>(std::size(cases)));
    // Page 1 is rendered at 30 dpi, and any message on stderr fails the test.
    const kt::RunResult render = kt::Run({"pdftoppm", "-r", "30", "-png", "-f", "1", "-l", "1", out, dir.file("r")});
    EXPECT_EQ(render.exitCode, 0);
    EXPECT_EQ(render.err, "");
}

TEST(PDFAnnots, DiskettePictureLooksLikeADiskette)
{
    const std::string& samples = AttachmentPictureSamples();
    ASSERT_EQ(samples.size(), kAttachmentPictureBytes);
    // Pixel (x, y) starts at byte (y·28 + x)·3; for example, (4, 12) starts at 1020.
    auto pixel = [&samples](int x, int y) { return samples.substr(static_cast<size_t>((y * 28 + x) * 3), 3); };
    EXPECT_EQ(pixel(0, 0), std::string("\xFF\xFF\xFF", 3));   // white around the case
    EXPECT_EQ(pixel(2, 12), std::string("\0\0\0", 3));        // black outline
    const std::string body = pixel(4, 12);
    // A red sample below the blue one in the same pixel gives the body its bluish tint.
    EXPECT_LT(static_cast<uint8_t>(body[0]), static_cast<uint8_t>(body[2]));   // blue-grey body
    EXPECT_EQ(pixel(27, 0), std::string("\xFF\xFF\xFF", 3));
    // Upper-case hexadecimal of the zlib data.
    EXPECT_TRUE(std::regex_match(AttachmentPictureHex(), std::regex("[0-9A-F]+")));
    // The hex text and the raw samples must describe the same picture.
    EXPECT_EQ(FlateDecodeString(ASCIIHexDecodeString("<" + AttachmentPictureHex() + ">")), samples);
}

TEST(PDFAnnots, AnnotsArrayInEveryForm)
{
    struct TCase {
        const char* Name;
        std::string Page1, Page2, Object9;
        int32_t Select;
        const char* AnnotsAfter;   // regex: the selected page's /Annots text afterwards
        const char* Object9After;  // regex: object 9's text afterwards
        const char* OtherAfter;    // the other page's /Annots text afterwards ("" none)
    };
    // Each row gives the source pages' /Annots, object 9, the page to select, and patterns for the
    // selected page, object 9 and the other page afterwards.
    const TCase cases[] = {
        {"none: a direct array", "", "", "[8 0 R]", 1, R"(\[\d+ 0 R\])", R"(\[8 0 R\])", ""},
        {"direct: grows", " /Annots [8 0 R]", "", "[8 0 R]", 1, R"(\[8 0 R \d+ 0 R\])", R"(\[8 0 R\])", ""},
        {"indirect, this page only: keeps the reference", " /Annots 9 0 R", "", "[8 0 R]", 1, R"(9 0 R)",
         R"(\[8 0 R \d+ 0 R\])", ""},
        {"indirect, shared: page 1 gets its own copy", " /Annots 9 0 R", " /Annots 9 0 R", "[8 0 R]", 1,
         R"(\[8 0 R \d+ 0 R\])", R"(\[8 0 R\])", "9 0 R"},
        {"indirect, shared: page 2 gets its own copy", " /Annots 9 0 R", " /Annots 9 0 R", "[8 0 R]", 2,
         R"(\[8 0 R \d+ 0 R\])", R"(\[8 0 R\])", "9 0 R"},
        {"a number: replaced", " /Annots 5", "", "[8 0 R]", 1, R"(\[\d+ 0 R\])", R"(\[8 0 R\])", ""},
        {"a reference to a non-array: replaced", " /Annots 9 0 R", "", "7", 1, R"(\[\d+ 0 R\])", "7", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadedPdf pdf(TwoPages(c.Page1, c.Page2, c.Object9));
        TPDFIndRef* fileSpec = MakeFileSpec(*pdf.Doc);
        pdf.Tree->SelectPage(c.Select);
        ASSERT_TRUE(pdf.Tree->AddFileAttachmentAnnot(fileSpec, u"title", 1, 1, 1, 1, u"author", 2, 100));
        // Page 1 is object 3 and page 2 is object 4, as TwoPages builds them.
        const int32_t selected = c.Select == 1 ? 3 : 4;
        const int32_t other = c.Select == 1 ? 4 : 3;
        const std::string annots = TextOf(pdf.Dict(selected)->GetValue("Annots"));
        EXPECT_TRUE(std::regex_match(annots, std::regex(c.AnnotsAfter))) << annots;
        const std::string object9 = TextOf(pdf.Value(9));
        EXPECT_TRUE(std::regex_match(object9, std::regex(c.Object9After))) << object9;
        // "" is expected where the page has no /Annots.
        EXPECT_EQ(TextOf(pdf.Dict(other)->GetValue("Annots")), c.OtherAfter);
        // The annotation list follows the array that grew.
        EXPECT_EQ(pdf.Tree->GetAnnots()->GetArray(), Resolve(pdf.Dict(selected)->GetValue("Annots")));

        // Independent readers see the attachment on the asked page only.
        kt::TempDir dir;
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf.Save(out));
        ExpectReadersAgree(out);
        const std::string json = kt::QpdfJson(out).out;
        const std::string annotRef = "\"" + std::to_string(LastAnnot(*pdf.Tree)->GetObjectNumber()) + " 0 R\"";
        const std::string selectedJson = JsonMember(json, "obj:" + std::to_string(selected) + " 0 R");
        const std::string object9Json = JsonMember(json, "obj:9 0 R");
        // A page that keeps "9 0 R" gets the new entry inside object 9, so its reference is looked
        // for there instead of in the page.
        const bool throughObject9 = annots == "9 0 R";
        EXPECT_NE((throughObject9 ? object9Json : selectedJson).find(annotRef), std::string::npos) << selectedJson;
        EXPECT_EQ(JsonMember(json, "obj:" + std::to_string(other) + " 0 R").find(annotRef), std::string::npos);
        // Otherwise object 9 must not gain the reference, which shows a shared array was copied
        // for the page rather than grown.
        if (!throughObject9) {
            EXPECT_EQ(object9Json.find(annotRef), std::string::npos) << object9Json;
        }
    }
}

TEST(PDFAnnots, TitlesAndContentsAsTextStrings)
{
    struct TCase {
        std::u16string Title;
        std::string Bytes;   // the string's bytes
        const char* Json;    // qpdf's reading
    };
    // The first row keeps parentheses and backslash as plain bytes in the string value. The second
    // stores the accented letter as one byte. The third is a two-byte mark followed by eight
    // two-byte units, 18 bytes in all.
    const TCase cases[] = {
        {u"Report (final) \\ 2024", "Report (final) \\ 2024", "u:Report (final) \\\\ 2024"},
        {u"Caf\u00e9", "Caf\xe9", "b:436166e9"},   // PDFDocEncoding, which qpdf shows as bytes
        {u"\u041e\u0442\u0447\u0451\u0442 \u65e5\u672c",
         std::string("\xFE\xFF\x04\x1E\x04\x42\x04\x47\x04\x51\x04\x42\x00\x20\x65\xE5\x67\x2C", 18),
         "u:\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        TLoadedPdf pdf(TwoPages("", ""));
        TPDFIndRef* fileSpec = MakeFileSpec(*pdf.Doc);
        ASSERT_TRUE(pdf.Tree->AddFileAttachmentAnnot(fileSpec, c.Title, 1, 1, 1, 1, c.Title, 2, 100));
        TPDFDictionary* annot = LastAnnot(*pdf.Tree);
        for (const char* key : {"T", "Contents"}) {
            auto* text = dynamic_cast<TPDFString*>(annot->GetValue(key));
            ASSERT_NE(text, nullptr);
            // The raw bytes are compared; escaping belongs to writing, not to the stored value.
            EXPECT_EQ(text->GetValue(), c.Bytes) << key;
        }
        kt::TempDir dir;
        const std::string out = dir.file("out.pdf");
        ASSERT_TRUE(pdf.Save(out));
        ExpectReadersAgree(out);
        const std::string annotJson = JsonMember(kt::QpdfJson(out).out, "obj:" + std::to_string(annot->GetObjectNumber()) + " 0 R");
        EXPECT_NE(annotJson.find(std::string("\"/T\": \"") + c.Json + "\""), std::string::npos) << annotJson;
        EXPECT_NE(annotJson.find(std::string("\"/Contents\": \"") + c.Json + "\""), std::string::npos);
    }
}

TEST(PDFAnnots, NothingIsAddedWhereNothingCanBe)
{
    // No page could be selected: nothing is made, no object number is used.
    TLoadedPdf broken(Pdf({Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), Obj(2, "<< /Type /Pages /Kids 7 /Count 2 >>")}));
    TPDFIndRef* fileSpec = MakeFileSpec(*broken.Doc);
    const int32_t objects = broken.Doc->ObjectCount();
    // The structure's own pool is counted as well, to show nothing was even created, let alone
    // registered.
    const int32_t pooled = broken.S().ObjectCount();
    EXPECT_FALSE(broken.Tree->AddFileAttachmentAnnot(fileSpec, u"t", 1, 1, 1, 1, u"c", 2, 100));
    EXPECT_EQ(broken.Doc->ObjectCount(), objects);
    EXPECT_EQ(broken.S().ObjectCount(), pooled);

    // No file specification, or no way to register objects.
    TLoadedPdf pdf(TwoPages("", ""));
    TPDFIndRef* good = MakeFileSpec(*pdf.Doc);
    EXPECT_FALSE(pdf.Tree->AddFileAttachmentAnnot(nullptr, u"t", 1, 1, 1, 1, u"c", 2, 100));
    // The handler is kept so it can be restored once registration has been disabled.
    TPDFRegisterObjectEvent registration = pdf.S().OnRegisterObject;
    pdf.S().OnRegisterObject = nullptr;
    EXPECT_FALSE(pdf.Tree->AddFileAttachmentAnnot(good, u"t", 1, 1, 1, 1, u"c", 2, 100));
    pdf.S().OnRegisterObject = registration;
    // None of the failed adds left /Annots on page 1.
    EXPECT_EQ(pdf.Dict(3)->GetValue("Annots"), nullptr);

    // A tree without root.
    TPDFPageTree empty(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(empty.AddFileAttachmentAnnot(good, u"t", 1, 1, 1, 1, u"c", 2, 100));

    // A failure while the objects are made leaves the page without a
    // half-made annotation and is reported.
    int32_t calls = 0;
    // The first registration passes and the second throws, so the add fails part-way through
    // making its objects.
    pdf.S().OnRegisterObject = [&calls, registration](rtl::TObject* Sender, int32_t& Number, int32_t& Generation,
                                                       TPDFObject* Value) {
        if (++calls == 2)
            throw EPDFDocumentError("no object number left");
        registration(Sender, Number, Generation, Value);
    };
    // The exception does not escape AddFileAttachmentAnnot; it comes back as false.
    EXPECT_FALSE(pdf.Tree->AddFileAttachmentAnnot(good, u"t", 1, 1, 1, 1, u"c", 2, 100));
    EXPECT_EQ(pdf.Dict(3)->GetValue("Annots"), nullptr);
    pdf.S().OnRegisterObject = registration;
    // With the handler restored, the same tree and file specification succeed.
    EXPECT_TRUE(pdf.Tree->AddFileAttachmentAnnot(good, u"t", 1, 1, 1, 1, u"c", 2, 100));
}

TEST(PDFAnnots, BlankDocumentCarriesTheAttachment)
{
    TPDFDocument doc;
    // MakeBlankDocument reports success as 1, and the new blank page is where the annotation goes.
    ASSERT_EQ(doc.MakeBlankDocument(), 1);
    TPDFIndRef* fileSpec = MakeFileSpec(doc, "notes.txt");
    ASSERT_TRUE(doc.GetPageTree()->AddFileAttachmentAnnot(fileSpec, u"Notes", 1, 1, 1, 1, u"Author", 2, 100));
    kt::TempDir dir;
    const std::string out = dir.file("blank.pdf");
    ASSERT_TRUE(doc.WriteToFile(rtl::Utf8ToWide(out)));
    ExpectReadersAgree(out);
    // The listing shows the name given to MakeFileSpec.
    EXPECT_NE(kt::Run({"pdfdetach", "-list", out}).out.find("notes.txt"), std::string::npos);
}
