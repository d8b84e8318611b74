// Resources that stamps refer to: image XObjects, graphics states for
// opacity and font objects with their descriptors, font programs and
// ToUnicode maps. Every object made here is a new counted object of the
// document's store, so the writer writes it.
#include <cmath>
#include <memory>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocStamp.h"
#include "pdfcomponent/kxDZLIB.h"
#include "pdfcomponent/kxPDFEncodings.h"
#include "pdfcomponent/kxPDFFont.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "platform/graphics/JpegImage.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

// A new counted indirect object under the store's next number.
TkxPDFIndirectObject* AddCountedObject(TkxCustomPDFDocument& Doc, TkxPDFObjectPtr Value) {
    // The number is taken from the store before the object is added, so the new object carries the
    // number the store hands out next, with generation 0.
    TkxPDFObjectStore& Store = *Doc.State()->Store;
    const int32_t Number = Store.NextObjectNumber();
    return Store.Add(TkxPDFIndirectObject::CreateCounted(Doc.GetDocumentNumber(), Number, 0, true, std::move(Value)));
}

// A number written exactly as FloatToPDFText gives it.
std::unique_ptr<TkxPDFNameObject> NumberText(double Value) {
    return std::make_unique<TkxPDFNameObject>(FloatToPDFText(Value));
}

// A Flate-compressed stream of Data whose /Length is the compressed byte count. An empty Data
// writes nothing into Source, but CompressData still finishes a compressed stream for it.
std::unique_ptr<TkxPDFStreamObject> CompressedStream(const std::string& Data) {
    rtl::TMemoryStream Source;
    if (!Data.empty()) Source.Write(Data.data(), int64_t(Data.size()));
    auto Dest = std::make_unique<rtl::TMemoryStream>();
    const int32_t Length = CompressData(Source, *Dest);
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddInteger("/Length", Length);
    Dict->AddName("/Filter", "/FlateDecode");
    return std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Dest));
}

// Six capital letters naming one embedded subset (ISO 32000-1, 9.6.4): each
// subset gets its own tag, so two subsets of one font never share a name.
std::string NewSubsetTag() {
    std::string Tag;
    for (int I = 0; I < 6; ++I) Tag.push_back(char('A' + rtl::Random(26)));
    return Tag;
}

// False sends AddFontResource to the Type0/CID path. DEFAULT_CHARSET counts as simple only where
// the system code page is 1252.
bool IsSimpleFontCharset(uint8_t Charset) {
    return Charset == graphics::ANSI_CHARSET || Charset == graphics::SYMBOL_CHARSET ||
           (Charset == graphics::DEFAULT_CHARSET && kernel::SystemCodePage() == 1252);
}

}  // namespace

int32_t CompressData(rtl::TMemoryStream& Source, rtl::TMemoryStream& Dest) {
    // Compressed bytes are appended after whatever Dest already holds. The result counts only the
    // bytes added by this call: for example, a Dest of 10 bytes that grows to 74 gives 64.
    const int64_t Before = Dest.GetSize();
    Dest.SetPosition(Before);
    {
        // The inner scope ends the compression stream before Dest's size is measured, so the bytes
        // written by Finish and by destruction are counted.
        TCompressionStream Z(clDefault, &Dest);
        if (Source.GetSize() > 0) Z.Write(Source.Memory(), Source.GetSize());
        Z.Finish();
    }
    return int32_t(Dest.GetSize() - Before);
}

// Spaces are dropped from the face name, and the three tables are indexed by whether the style is
// set (0 or 1). So "Times New Roman" in bold takes separator[1], bold[1] and italic[0] after
// "TimesNewRoman".
void StampFontBaseName(const graphics::TFont& Font, std::string& Name) {
    Name.clear();
    for (char C : Font.GetName())
        if (C != ' ') Name.push_back(C);
    const bool Bold = Font.GetStyle() & graphics::fsBold, Italic = Font.GetStyle() & graphics::fsItalic;
    Name += kxStyleSeparators[Bold || Italic];
    Name += kxBoldStyleNames[Bold];
    Name += kxItalicStyleNames[Italic];
}

std::unique_ptr<rtl::TMemoryStream> TkxCustomPDFDocument::BitmapToRGBData(const graphics::TBitmap& Bitmap) {
    // Converting a copy leaves the caller's bitmap untouched while forcing three bytes per pixel.
    graphics::TBitmap Copy;
    Copy.Assign(const_cast<graphics::TBitmap*>(&Bitmap));
    Copy.SetPixelFormat(graphics::TPixelFormat::pf24bit);
    auto Result = std::make_unique<rtl::TMemoryStream>();
    const int32_t W = Copy.GetWidth(), H = Copy.GetHeight();
    // Rows are written without padding: W*3 bytes each, W*3*H in all. A zero width leaves Row
    // empty, so no row writes anything.
    std::string Row(size_t(W) * 3, '\0');
    for (int32_t Y = 0; Y < H; ++Y) {
        const uint8_t* Line = Copy.ScanLine(Y);
        for (int32_t X = 0; X < W; ++X) {
            // Each pixel's first and third bytes swap places, turning the 24-bit scan line's
            // blue-green-red order into the red-green-blue order that /DeviceRGB expects.
            Row[3 * X] = char(Line[3 * X + 2]);
            Row[3 * X + 1] = char(Line[3 * X + 1]);
            Row[3 * X + 2] = char(Line[3 * X]);
        }
        if (!Row.empty()) Result->Write(Row.data(), int64_t(Row.size()));
    }
    // The stream is rewound, so a reader starting at its position sees the first row.
    Result->SetPosition(0);
    return Result;
}

std::unique_ptr<TkxPDFIndirectReference> TkxCustomPDFDocument::AddImageXObject(graphics::TGraphic* Graphic,
                                                                               const std::string& Name) {
    graphics::TBitmap Bitmap;
    // A JPEG is decoded through its bitmap, so every image is stored as 8-bit RGB under
    // /FlateDecode. A null Graphic, or any other graphic class, raises EUnsupportedImageError
    // naming the class, or "nil" for null.
    if (auto* B = dynamic_cast<graphics::TBitmap*>(Graphic))
        Bitmap.Assign(B);
    else if (auto* J = dynamic_cast<graphics::TJPEGImage*>(Graphic))
        Bitmap.Assign(const_cast<graphics::TBitmap*>(&J->GetBitmap()));
    else
        throw EUnsupportedImageError(
            rtl::Format(SUnsupportedImage, Graphic ? Graphic->ClassName().c_str() : "nil"));

    auto RGB = BitmapToRGBData(Bitmap);
    auto Data = std::make_unique<rtl::TMemoryStream>();
    const int32_t Length = CompressData(*RGB, *Data);
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddName("/Type", "/XObject");
    Dict->AddName("/Subtype", "/Image");
    // /Name is written only when a name is given.
    if (!Name.empty()) Dict->AddName("/Name", Name);
    Dict->AddInteger("/Width", Bitmap.GetWidth());
    Dict->AddInteger("/Height", Bitmap.GetHeight());
    Dict->AddInteger("/BitsPerComponent", 8);
    Dict->AddName("/ColorSpace", "/DeviceRGB");
    Dict->AddName("/Filter", "/FlateDecode");
    Dict->AddInteger("/Length", Length);
    return MakeReference(
        AddCountedObject(*this, std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data))));
}

std::unique_ptr<TkxPDFIndirectReference> TkxCustomPDFDocument::AddExtGState(double StrokeOpacity,
                                                                            double FillOpacity) {
    // Opacities run from 0 to 100. Fully opaque strokes and fills need no graphics state, so the
    // caller gets null and no object is made. Otherwise both keys are written: stroke 50 with fill
    // 100 gives /CA 0.5 and /ca 1.
    if (StrokeOpacity == 100 && FillOpacity == 100) return nullptr;
    auto Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddValue("/CA", NumberText(StrokeOpacity / 100));
    Dict->AddValue("/ca", NumberText(FillOpacity / 100));
    Dict->AddName("/Type", "/ExtGState");
    return MakeReference(AddCountedObject(*this, std::move(Dict)));
}

namespace {

// The font descriptor of Font (not yet stored); embeds the font program as
// its own object when asked to.
std::unique_ptr<TkxPDFDictObject> AddFontDescriptor(TkxCustomPDFDocument& Doc, TkxPDFFont& PdfFont,
                                                    const std::u16string& Text, uint8_t EmbedMode,
                                                    const std::string& SubsetPrefix) {
    const TkxPDFFontInfo& Info = *PdfFont.FontInfo;
    // The program is embedded only when EmbedMode is nonzero and the font is an embeddable
    // TrueType. Mode 1 embeds the whole font file; any other nonzero mode embeds a subset.
    const bool Embedded = EmbedMode != 0 && Info.Kind == fkEmbeddableTrueType;
    std::string Face;
    for (char C : PdfFont.Font->GetName())
        if (C != ' ') Face.push_back(C);
    auto D = std::make_unique<TkxPDFDictObject>();
    D->AddName("/Type", "/FontDescriptor");
    // Only an embedded subset (mode 2) carries the tag, as in "ABCDEF+Arial". A whole embedded
    // font, or one not embedded, keeps the bare face name.
    D->AddName("/FontName", "/" + (Embedded && EmbedMode == 2 ? SubsetPrefix : std::string()) + Face);
    D->AddInteger("/Flags", Info.Flags);
    auto BBox = std::make_unique<TkxPDFArrayObject>();
    BBox->AddInteger(Info.BBoxLeft);
    BBox->AddInteger(Info.BBoxBottom);
    BBox->AddInteger(Info.BBoxRight);
    BBox->AddInteger(Info.BBoxTop);
    D->AddValue("/FontBBox", std::move(BBox));
    D->AddValue("/Ascent", NumberText(Info.Ascent));
    D->AddValue("/Descent", NumberText(Info.Descent));
    D->AddValue("/CapHeight", NumberText(Info.CapHeight));
    D->AddInteger("/AvgWidth", Info.AvgWidth);
    D->AddInteger("/MaxWidth", Info.MaxWidth);
    D->AddInteger("/MissingWidth", Info.MaxWidth);
    D->AddInteger("/StemV", Info.StemV);
    D->AddInteger("/ItalicAngle", Info.ItalicAngle);
    if (Embedded) {
        TkxExtMemStream Program;
        if (EmbedMode == 1) {
            PdfFont.GetFontFileData(Program);
        } else {
            std::string Hex;
            // Glyph codes are worked out for the text before the subset data is asked for; the hex
            // output itself is not used.
            PdfFont.TextToGlyphCodes(Text, PdfFont.Font->GetCharset(), Hex);
            PdfFont.GetSubsetFontData(Program);
        }
        // An empty program adds no /FontFile2, and the descriptor is still returned.
        if (Program.GetSize() > 0) {
            auto Data = std::make_unique<rtl::TMemoryStream>();
            const int32_t Length = CompressData(Program, *Data);
            auto Dict = std::make_unique<TkxPDFDictObject>();
            // /Length1 is the program's uncompressed size, and /Length is its compressed size.
            Dict->AddInteger("/Length1", int32_t(Program.GetSize()));
            Dict->AddInteger("/Length", Length);
            Dict->AddName("/Filter", "/FlateDecode");
            // The font file is stored and numbered here, before the descriptor, which its caller
            // stores only after this function returns.
            TkxPDFIndirectObject* File = AddCountedObject(
                Doc, std::make_unique<TkxPDFStreamObject>(std::move(Dict), std::move(Data)));
            D->AddValue("/FontFile2", MakeReference(File));
        }
    }
    return D;
}

}  // namespace

// Widths are grouped into runs of equal neighbours starting at index 1, and each run is written as
// "first last width". For example, {0, 500, 500, 600} gives 1 2 500 3 3 600. Index 0 is never
// listed, and fewer than two entries give an empty array.
std::unique_ptr<TkxPDFArrayObject> BuildCIDWidths(const std::vector<int32_t>& Widths) {
    auto W = std::make_unique<TkxPDFArrayObject>();
    const int32_t Count = int32_t(Widths.size());
    int32_t I = 1;
    while (I < Count) {
        int32_t J = I;
        while (J + 1 < Count && Widths[J + 1] == Widths[I]) ++J;
        W->AddInteger(I);
        W->AddInteger(J);
        W->AddInteger(Widths[I]);
        I = J + 1;
    }
    return W;
}

std::unique_ptr<TkxPDFIndirectReference> TkxCustomPDFDocument::AddFontResource(const graphics::TFont& Font,
                                                                               const std::string& ResourceName,
                                                                               const std::u16string& Text,
                                                                               uint8_t Encoding, uint8_t EmbedMode) {
    TkxPDFFont PdfFont(Font, 0, true, false);
    const TkxPDFFontInfo& Info = *PdfFont.FontInfo;
    std::string BaseName;
    StampFontBaseName(Font, BaseName);
    // One tag per call is shared by the descriptor, the CID font and the Type0 font, so their
    // names agree.
    const std::string SubsetPrefix = EmbedMode == 2 ? NewSubsetTag() + "+" : std::string();

    if (!IsSimpleFontCharset(Font.GetCharset())) {
        // Text outside the simple charsets is shown through glyph identifiers, which needs an
        // embeddable TrueType program; any other kind raises EUnsupportedFontError.
        if (Info.Kind != fkEmbeddableTrueType)
            throw EUnsupportedFontError(rtl::Format(SUnsupportedFont, Font.GetName().c_str()));
        // ToUnicode map first, then the font program, the descriptor, the CID
        // font and the Type0 font, each numbered as it is made.
        rtl::TMemoryStream CMap;
        PdfFont.WriteCMapResource(CMap);
        // The ToUnicode stream is compressed from PdfFont.CMapText, read after WriteCMapResource
        // has run.
        TkxPDFIndirectObject* ToUnicode = AddCountedObject(*this, CompressedStream(PdfFont.CMapText));
        TkxPDFIndirectObject* Descriptor =
            AddCountedObject(*this, AddFontDescriptor(*this, PdfFont, Text, EmbedMode, SubsetPrefix));

        auto CID = std::make_unique<TkxPDFDictObject>();
        CID->AddName("/Type", "/Font");
        CID->AddName("/Subtype", "/CIDFontType2");
        CID->AddName("/BaseFont", "/" + SubsetPrefix + BaseName);
        CID->AddValue("/FontDescriptor", MakeReference(Descriptor));
        auto SystemInfo = std::make_unique<TkxPDFDictObject>();
        SystemInfo->AddValue("/Registry", std::make_unique<TkxPDFStringObject>("(Adobe)"));
        SystemInfo->AddValue("/Ordering", std::make_unique<TkxPDFStringObject>("(Identity)"));
        SystemInfo->AddInteger("/Supplement", 0);
        CID->AddValue("/CIDSystemInfo", std::move(SystemInfo));
        // Without glyph widths, /W is empty, and every glyph falls back to the /DW of 1000.
        CID->AddValue("/W", BuildCIDWidths(PdfFont.GlyphWidths ? *PdfFont.GlyphWidths : std::vector<int32_t>()));
        CID->AddInteger("/DW", 1000);
        // With /Identity-H encoding and an identity /CIDToGIDMap, each two-byte code in the text
        // is used directly as the TrueType glyph index.
        CID->AddName("/CIDToGIDMap", "/Identity");
        TkxPDFIndirectObject* CIDFont = AddCountedObject(*this, std::move(CID));

        auto Type0 = std::make_unique<TkxPDFDictObject>();
        Type0->AddName("/Type", "/Font");
        Type0->AddName("/Subtype", "/Type0");
        Type0->AddName("/Name", ResourceName);
        Type0->AddName("/BaseFont", "/" + SubsetPrefix + BaseName);
        Type0->AddName("/Encoding", "/Identity-H");
        Type0->AddValue("/ToUnicode", MakeReference(ToUnicode));
        auto Descendants = std::make_unique<TkxPDFArrayObject>();
        Descendants->Add(MakeReference(CIDFont));
        Type0->AddValue("/DescendantFonts", std::move(Descendants));
        // The Type0 font is stored last, and its reference is the one the stamp uses.
        return MakeReference(AddCountedObject(*this, std::move(Type0)));
    }

    // A subset holds the glyphs the page shows: the substitutes of the
    // characters the encoding lacks ("EUR" for the euro sign ...) included.
    std::u16string Shown = Text;
    // Round-tripping the text through the encoding replaces each character the encoding lacks with
    // its substitute, so the subset holds the glyphs actually drawn. Symbol fonts skip the round
    // trip and keep the text as given.
    if (!TkxPDFFont::IsSymbolFont(Font)) {
        std::string Bytes;
        EncodeText(Text, Encoding, Bytes);
        Shown = DecodeText(Bytes, Encoding);
    }
    TkxPDFIndirectObject* Descriptor =
        AddCountedObject(*this, AddFontDescriptor(*this, PdfFont, Shown, EmbedMode, SubsetPrefix));
    auto F = std::make_unique<TkxPDFDictObject>();
    F->AddName("/Type", "/Font");
    // A font that cannot be embedded is named as Type1 without a subset tag; its descriptor got no
    // /FontFile2.
    if (Info.Kind != fkEmbeddableTrueType) {
        F->AddName("/Subtype", "/Type1");
        F->AddName("/BaseFont", "/" + BaseName);
    } else {
        F->AddName("/Subtype", "/TrueType");
        F->AddName("/BaseFont", "/" + SubsetPrefix + BaseName);
    }
    F->AddName("/Name", ResourceName);
    // The stamp's text is written in this encoding's codes (EncodeText), and
    // the widths are those of the characters the codes stand for.
    F->AddValue("/Encoding", FontEncodingValue(Encoding));
    F->AddInteger("/FirstChar", 32);
    F->AddInteger("/LastChar", 255);
    // Info refers to PdfFont's font info, so the widths must be measured here, before the loop
    // copies Info.Widths as the widths for codes 32 to 255.
    PdfFont.MeasureEncodingWidths(StampEncodingIndex(Encoding));
    auto Widths = std::make_unique<TkxPDFArrayObject>();
    for (int32_t W : Info.Widths) Widths->AddInteger(W);
    F->AddValue("/Widths", std::move(Widths));
    F->AddValue("/FontDescriptor", MakeReference(Descriptor));
    return MakeReference(AddCountedObject(*this, std::move(F)));
}

}  // namespace kx
