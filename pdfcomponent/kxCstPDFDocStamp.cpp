// Page-level operations of stamping: registering resources on a page, the
// shared save/restore streams that isolate a page's old content, adding a
// stamp's content stream to /Contents, the visible page box in the caller's
// unit, placing a stamp's origin, and finding a font a page already has.
#include "pdfcomponent/kxCstPDFDocStamp.h"

#include <cmath>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxPDFEncodings.h"
#include "pdfcomponent/kxPDFFont.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "platform/kernel/Kernel.h"

namespace kx {

namespace {

TkxPDFDictObject* PageDict(TkxCustomPDFDocument& Doc, int32_t PageIndex) {
    const auto& Pages = Doc.State()->PageList;
    if (PageIndex < 0 || PageIndex >= int32_t(Pages.size())) throw EInvalidPageError::PageNumber(PageIndex + 1);
    TkxPDFDictObject* Dict = kxAs<TkxPDFDictObject>(Pages[PageIndex]->Value.get());
    if (!Dict) throw EDocUnexpectedObjectError();
    return Dict;
}

// A stream of one byte, not yet counted: the writer writes it only once a
// page's /Contents uses it.
std::unique_ptr<TkxPDFIndirectObject> OneByteStream(int32_t DocumentNumber, int32_t Number, char Byte,
                                                    const TkxPDFDictObject* Dict) {
    auto Data = std::make_unique<rtl::TMemoryStream>();
    Data->Write(&Byte, 1);
    std::unique_ptr<TkxPDFDictObject> D;
    if (Dict) {
        D = kxClone(Dict);
    } else {
        D = std::make_unique<TkxPDFDictObject>();
        D->AddInteger("/Length", 1);
    }
    return std::make_unique<TkxPDFIndirectObject>(
        DocumentNumber, Number, 0, std::make_unique<TkxPDFStreamObject>(std::move(D), std::move(Data)));
}

double FromPoints(TkxMeasurementUnit Unit, double Value) {
    switch (Unit) {
        case muPixels: return PointsToPixels(Value);
        case muPoints: return Value;
        case muInches: return Value / 72;
        case muMM: return Value / 2.83464;
        case muTwips: return Value / 0.05;
    }
    return Value;
}

// The four numbers of a box array; false when it is no usable rectangle.
bool ReadBox(TkxPDFArrayObject* Box, TkxFloatRect& Rect) {
    if (!Box || Box->GetCount() < 4) return false;
    try {
        ReadRectangle(Box, Rect);
    } catch (const rtl::Exception&) {
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Resources

void TkxCustomPDFDocument::AddPageResource(TkxPDFDictObject* Resources, const std::string& Category,
                                           const TkxPDFIndirectReference* Ref, const std::string& Name) {
    if (!Resources) throw EUnexpectedError(SErrorInsertingPageResource);
    if (!Ref) return;
    TkxPDFObject* Entry = Resources->FindValue(Category);
    // A category that several pages share through a reference changes for all of them.
    TkxPDFDictObject* Dict = FState->Store->ResolveDict(Entry);
    if (!Dict) {
        auto NewDict = std::make_unique<TkxPDFDictObject>();
        NewDict->AddValue(Name, Ref->Clone());
        // A category entry that leads nowhere (a dangling reference, null) is replaced.
        if (Entry)
            Resources->SetValue(Category, std::move(NewDict));
        else
            Resources->AddValue(Category, std::move(NewDict));
        return;
    }
    if (Dict->IndexOfKey(Name) < 0) Dict->AddValue(Name, Ref->Clone());
}

TkxPDFDictObject* TkxCustomPDFDocument::EnsurePageResources(int32_t PageIndex) {
    TkxPDFDictObject* Page = PageDict(*this, PageIndex);
    if (TkxPDFDictObject* Resources = FState->Store->ResolveDict(Page->FindValue("/Resources"))) return Resources;
    TkxPDFObjectStore& Store = *FState->Store;
    const int32_t Number = Store.NextObjectNumber();
    TkxPDFIndirectObject* Obj = Store.Add(TkxPDFIndirectObject::CreateCounted(
        GetDocumentNumber(), Number, 0, true, std::make_unique<TkxPDFDictObject>()));
    Page->SetValue("/Resources", MakeReference(Obj));
    return static_cast<TkxPDFDictObject*>(Obj->Value.get());
}

void TkxCustomPDFDocument::AddPageExtGState(int32_t PageIndex, const std::u16string& Name,
                                            const TkxPDFIndirectReference* Ref) {
    if (!Ref) return;
    // A page without /Resources gets them first: registering on nothing
    // would fail the whole stamp.
    AddPageResource(EnsurePageResources(PageIndex), "/ExtGState", Ref, kernel::WideToAnsi(Name));
}

// ---------------------------------------------------------------------------
// Contents

void TkxCustomPDFDocument::EnsureSaveRestoreStreams() {
    if (FState->SaveStateStreamNumber != -1) return;
    TkxPDFObjectStore& Store = *FState->Store;
    FState->SaveStateStreamNumber = Store.NextObjectNumber();
    TkxPDFIndirectObject* Save =
        Store.Add(OneByteStream(GetDocumentNumber(), FState->SaveStateStreamNumber, 'q', nullptr));
    if (FState->RestoreStateStreamNumber == -1) {
        FState->RestoreStateStreamNumber = Store.NextObjectNumber();
        Store.Add(OneByteStream(GetDocumentNumber(), FState->RestoreStateStreamNumber, 'Q',
                                static_cast<TkxPDFStreamObject*>(Save->Value.get())->Dict.get()));
    }
}

bool TkxCustomPDFDocument::ArrayHasReference(const TkxPDFArrayObject* Items, int32_t ObjectNumber) {
    if (!Items) return false;
    for (int32_t I = 0; I < Items->GetCount(); ++I)
        if (const auto* Ref = kxAs<TkxPDFIndirectReference>(Items->GetItem(I)))
            if (Ref->ObjectNumber == ObjectNumber) return true;
    return false;
}

namespace {

// A new reference to one of the shared streams, the stream counted as used.
std::unique_ptr<TkxPDFIndirectReference> UseSharedStream(TkxCustomPDFDocument& Doc, int32_t Number) {
    auto Ref = std::make_unique<TkxPDFIndirectReference>(Doc.GetDocumentNumber(), Number, 0);
    if (TkxPDFIndirectObject* Obj = Doc.State()->Store->FindByReference(Ref.get())) Obj->AddUse();
    return Ref;
}

}  // namespace

void TkxCustomPDFDocument::InsertIntoContentsArray(TkxPDFArrayObject* Items, const TkxPDFIndirectReference* StampRef,
                                                   bool Overlay) {
    if (!Overlay) {
        Items->Insert(0, StampRef->Clone());
        return;
    }
    EnsureSaveRestoreStreams();
    if (!ArrayHasReference(Items, FState->SaveStateStreamNumber)) {
        Items->Insert(0, UseSharedStream(*this, FState->SaveStateStreamNumber));
        Items->Add(UseSharedStream(*this, FState->RestoreStateStreamNumber));
    }
    Items->Add(StampRef->Clone());
}

void TkxCustomPDFDocument::AddToPageContents(int32_t PageIndex, TkxPDFObject* Contents,
                                             const TkxPDFIndirectReference* StampRef, bool Overlay) {
    TkxPDFDictObject* Page = PageDict(*this, PageIndex);
    if (!StampRef) return;
    // A page without content (a blank page) gets the stamp as its only content.
    if (!Contents || Contents->IsNull()) {
        Page->SetValue("/Contents", StampRef->Clone());
        return;
    }
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Contents)) {
        TkxPDFIndirectObject* Target = FState->Store->FindByReference(Ref);
        if (!Target) {
            // The content the page names does not exist: the stamp replaces it.
            Page->SetValue("/Contents", StampRef->Clone());
            return;
        }
        if (auto* Items = kxAs<TkxPDFArrayObject>(Target->Value.get())) {
            InsertIntoContentsArray(Items, StampRef, Overlay);
            return;
        }
        auto Items = std::make_unique<TkxPDFArrayObject>();
        if (Overlay) {
            EnsureSaveRestoreStreams();
            Items->Add(UseSharedStream(*this, FState->SaveStateStreamNumber));
            Items->Add(Ref->Clone());
            Items->Add(UseSharedStream(*this, FState->RestoreStateStreamNumber));
            Items->Add(StampRef->Clone());
        } else {
            Items->Add(StampRef->Clone());
            Items->Add(Ref->Clone());
        }
        Page->SetValue("/Contents", std::move(Items));
        return;
    }
    if (auto* Items = kxAs<TkxPDFArrayObject>(Contents)) {
        InsertIntoContentsArray(Items, StampRef, Overlay);
        return;
    }
    throw EUnexpectedError(rtl::Format(SUnexpectedContentObject, PageIndex + 1));
}

// ---------------------------------------------------------------------------
// Page boxes and placement

TkxPDFArrayObject* TkxCustomPDFDocument::GetPageBoxArray(int32_t PageNo) {
    TkxPDFDictObject* Page = PageDict(*this, PageNo - 1);
    TkxFloatRect Rect;
    for (const char* Key : {"/CropBox", "/MediaBox"}) {
        TkxPDFArrayObject* Box = nullptr;
        try {
            Box = FState->Store->ResolveArray(Page->FindValue(Key));
        } catch (const rtl::Exception&) {
            Box = nullptr;   // a box of another kind counts as none
        }
        if (ReadBox(Box, Rect)) return Box;
    }
    return nullptr;
}

namespace {

// The visible box of a page in points; a page without a usable box is US Letter.
TkxFloatRect VisibleBoxInPoints(TkxCustomPDFDocument& Doc, int32_t PageNo) {
    TkxFloatRect Rect{0, 0, 612, 792};
    ReadBox(Doc.GetPageBoxArray(PageNo), Rect);
    return Rect;
}

}  // namespace

void TkxCustomPDFDocument::GetMediaBox(int32_t PageNo, TkxMeasurementUnit Unit, double& Width, double& Height) {
    const TkxFloatRect R = VisibleBoxInPoints(*this, PageNo);
    Width = FromPoints(Unit, R.Right - R.Left);
    Height = FromPoints(Unit, R.Bottom - R.Top);
}

void TkxCustomPDFDocument::GetCropBox(int32_t PageNo, TkxMeasurementUnit Unit, TkxFloatRect& Box) {
    const TkxFloatRect R = VisibleBoxInPoints(*this, PageNo);
    Box = TkxFloatRect{FromPoints(Unit, R.Left), FromPoints(Unit, R.Top), FromPoints(Unit, R.Right),
                       FromPoints(Unit, R.Bottom)};
}

void TkxCustomPDFDocument::PlaceStampOnPage(TkxCustomWatermarkTemplate* Template, int32_t PageNo,
                                            int32_t SavedAngle, double SavedX, double SavedY,
                                            TkxFloatRect& PageBox) {
    Template->Angle = SavedAngle;
    PageBox = VisibleBoxInPoints(*this, PageNo);
    TkxFloatRect Crop;
    GetCropBox(PageNo, FMeasurementUnit, Crop);
    if (std::lround(Crop.Left) == 0 && std::lround(Crop.Top) == 0) {
        Template->X = SavedX;
        Template->Y = SavedY;
    } else {
        // X from the left edge of the visible box, Y down from its top edge.
        Template->X = Crop.Left + SavedX;
        Template->Y = Crop.Bottom - SavedY;
    }
    // The visible box is used both for the page size and for the origin, so
    // a rotated page needs no further shift.
}

// ---------------------------------------------------------------------------
// Existing font resources

void TkxCustomPDFDocument::FindFontResourceName(TkxPDFDictObject* FontDict, const graphics::TFont& Font,
                                                std::string& Name, uint8_t EncodingIndex) {
    // Only the kind of font is needed here: without subsetting, an ANSI font's
    // tables are not read, which matters when every page is searched.
    TkxPDFFont PdfFont(Font, 0, false, false);
    std::string Base;
    StampFontBaseName(Font, Base);
    Base = "/" + Base;
    const bool Standard = PdfFont.FontInfo->Kind != fkEmbeddableTrueType;
    std::string Subtype, Encoding;
    const uint8_t Charset = PdfFont.Font->GetCharset();
    if (Charset == graphics::ANSI_CHARSET || Charset == graphics::SYMBOL_CHARSET ||
        (Charset == graphics::DEFAULT_CHARSET && kernel::SystemCodePage() == 1252)) {
        Subtype = Standard ? "/Type1" : "/TrueType";
        Encoding = std::string("/") + kxEncodingNames[StampEncodingIndex(EncodingIndex)];
    } else if (!Standard) {
        Subtype = "/Type0";
        Encoding = "/Identity-H";
    }
    if (!FontDict) return;
    TkxPDFObjectStore& Store = *FState->Store;
    auto NameText = [&](TkxPDFDictObject* D, const char* Key) -> const std::string* {
        TkxPDFObject* V = Store.ResolveObject(D->FindValue(Key));
        if (auto* N = kxAs<TkxPDFNameObject>(V)) return &N->Text;
        return nullptr;
    };
    for (int32_t I = 0; I < FontDict->GetCount(); ++I) {
        TkxPDFDictObject* Entry = nullptr;
        try {
            Entry = Store.ResolveDict(FontDict->GetValue(I));
        } catch (const rtl::Exception&) {
            Entry = nullptr;
        }
        if (!Entry) continue;
        const std::string* Sub = NameText(Entry, "/Subtype");
        if (!Entry->FindValue("/Subtype")) {
            Name.clear();
            continue;
        }
        const std::string* BaseFont = NameText(Entry, "/BaseFont");
        const std::string* Enc = NameText(Entry, "/Encoding");
        // StandardEncoding and PDFDocEncoding are no font encoding names: a
        // stamp declares them as encoding dictionaries (FontEncodingValue),
        // and a font that names them reads differently from reader to
        // reader, so it is never taken for the stamp's text.
        const bool EncodingMatches =
            Enc && *Enc == Encoding && (Subtype == "/Type0" || IsFontEncodingName(EncodingIndex, *Enc));
        if (Sub && BaseFont && EncodingMatches && *Sub == Subtype && *BaseFont == Base) {
            Name = FontDict->GetKey(I)->Text;
            return;
        }
    }
}

}  // namespace kx
