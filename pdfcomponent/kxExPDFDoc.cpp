#include "pdfcomponent/kxExPDFDoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFOutlines.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/HugePages.h"
#include "platform/kernel/RegularFile.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

TkxPDFFileAttachment::~TkxPDFFileAttachment() = default;

TkxExPDFDocument::TkxExPDFDocument(rtl::TComponent* Owner) : TkxCustomPDFDocument(Owner) {}
TkxExPDFDocument::~TkxExPDFDocument() = default;

namespace {

// <FEFF + four upper-case hex digits per UTF-16 unit>: a text string that
// keeps every character whatever the code page.
std::unique_ptr<TkxPDFStringObject> HexTextString(const std::u16string& Text) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string hex = "<FEFF";
    hex.reserve(hex.size() + Text.size() * 4 + 1);
    for (char16_t unit : Text)
        for (int shift = 12; shift >= 0; shift -= 4) hex += Digits[(unit >> shift) & 0xF];
    hex += '>';
    return TkxPDFStringObject::CreateWithHexFlag(std::move(hex), true);
}

// A PDF date of the local time with the computer's real zone offset
// ("D:YYYYMMDDHHmmSS+HH'mm'").
std::string LocalPDFDate() {
    const rtl::TDateTime now = rtl::Now();
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDate(now, year, month, day);
    rtl::DecodeTime(now, hour, minute, second, msec);
    const int32_t offset = kernel::LocalTimeZoneOffsetMinutes(now);
    const int32_t magnitude = std::abs(offset);
    char text[48];
    std::snprintf(text, sizeof text, "D:%04u%02u%02u%02u%02u%02u%c%02d'%02d'", unsigned(year), unsigned(month),
                  unsigned(day), unsigned(hour), unsigned(minute), unsigned(second), offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

const char* IconName(uint8_t Icon) {
    switch (Icon) {
        case 0: return "/Graph";
        case 2: return "/PushPin";
        case 3: return "/Tag";
        default: return "/Paperclip";
    }
}

// A size as the smallest integer object that holds it.
TkxPDFObjectPtr SizeObject(int64_t Size) {
    if (Size <= INT32_MAX) return std::make_unique<TkxPDFIntegerObject>(static_cast<int32_t>(Size));
    return std::make_unique<TkxPDFInt64Object>(Size);
}

// True when the name's code page bytes, which /F holds, read back as the
// name: readers take /F as PDFDocEncoding, which puts the euro sign, the
// curly quotes and the dashes at other codes than code page 1252 does.
bool ReadsBackFromCodePage(const std::u16string& Text) {
    return PDFDocEncodingToWide(kernel::WideToAnsi(Text)) == Text;
}

// The references to each object of Held that the written document holds:
// in the counted objects of the store (but for Held's own, which only lead
// from one link of a chain to the next), the catalog entries the writer puts
// back, the information dictionary, the trailer's carried entries and the
// outline items. One pass, without recursion.
std::unordered_map<const TkxPDFIndirectObject*, int32_t> ReferencesTo(
    const TkxPDFDocumentState& S, const std::vector<TkxPDFIndirectObject*>& Held) {
    std::unordered_map<const TkxPDFIndirectObject*, int32_t> Count;
    for (const TkxPDFIndirectObject* Obj : Held) Count[Obj] = 0;
    std::vector<const TkxPDFObject*> Work;
    auto Walk = [&](const TkxPDFObject* Root) {
        Work.push_back(Root);
        while (!Work.empty()) {
            const TkxPDFObject* Obj = Work.back();
            Work.pop_back();
            if (auto* Array = kxAs<TkxPDFArrayObject>(Obj)) {
                for (int32_t I = 0; I < Array->GetCount(); ++I) Work.push_back(Array->GetItem(I));
            } else if (auto* Dict = kxAs<TkxPDFDictObject>(Obj)) {
                for (int32_t I = 0; I < Dict->GetCount(); ++I) Work.push_back(Dict->GetValue(I));
            } else if (auto* Stream = kxAs<TkxPDFStreamObject>(Obj)) {
                Work.push_back(Stream->Dict.get());
            } else if (auto* Indirect = kxAs<TkxPDFIndirectObject>(Obj)) {
                Work.push_back(Indirect->Value.get());
            } else if (Obj && Obj->IsReference()) {
                auto Found = Count.find(S.Store->FindByReference(Obj));
                if (Found != Count.end()) ++Found->second;
            }
        }
    };
    for (int32_t I = 0; I < S.Store->GetCount(); ++I) {
        const TkxPDFIndirectObject* Obj = S.Store->GetItem(I);
        if (Obj->UseCount != 0 && !Count.count(Obj)) Walk(Obj->Value.get());
    }
    if (const TkxPDFCatalog* Catalog = S.Catalog.get()) {
        for (const TkxPDFObjectPtr* Entry : {&Catalog->Names, &Catalog->Outlines, &Catalog->OpenAction,
                                             &Catalog->AcroForm, &Catalog->Metadata, &Catalog->AA})
            Walk(Entry->get());
        Walk(Catalog->Carried.get());
        if (Catalog->ViewerPreferences) Walk(Catalog->ViewerPreferences->GetDict());
    }
    if (S.Info) Walk(S.Info->GetDict());
    if (S.Trailer) Walk(S.Trailer->Carried.get());
    // The outline items: children and siblings by a work list of their own.
    std::vector<const TkxPDFOutline*> Items{S.OutlineRoot.get()};
    while (!Items.empty()) {
        const TkxPDFOutline* Item = Items.back();
        Items.pop_back();
        if (!Item) continue;
        Walk(Item->Value.get());
        Items.push_back(Item->FirstChild.get());
        Items.push_back(Item->Next.get());
    }
    return Count;
}

}  // namespace

void TkxExPDFDocument::AttachFileToPage(TkxPDFFileAttachment* Attachment, int32_t PageNo) {
    TkxPDFDocumentState* state = State();
    // 1. Everything that can fail is checked before anything changes, so a
    //    refused attachment leaves no unreferenced objects behind.
    if (!state || PageNo < 1 || PageNo > static_cast<int32_t>(state->PageList.size()))
        throw EInvalidPageError::PageNumber(PageNo);
    TkxPDFObjectStore* store = state->Store.get();
    TkxPDFIndirectObject* pageObject = state->PageList[PageNo - 1];
    kxCast<TkxPDFDictObject>(pageObject ? pageObject->Value.get() : nullptr);

    // /Annots: a missing entry, null, a reference to nothing and a name all
    // mean "no annotations yet"; an array (direct or reached through any
    // chain of references) is extended; anything else is damage we refuse.
    auto annotsArray = [&](TkxPDFDictObject* page) -> TkxPDFArrayObject* {
        TkxPDFObject* annots = page->FindValue("/Annots");
        if (!annots) return nullptr;
        TkxPDFObject* direct = store->ResolveObject(annots);
        if (!direct || direct->IsNull() || direct->IsName()) return nullptr;
        if (auto* array = kxAs<TkxPDFArrayObject>(direct)) return array;
        throw EUnexpectedObjectError(SUnexpectedPDFObject);
    };
    // Decided now, before new objects exist: a dangling /Annots reference
    // must not come to name one of them.
    TkxPDFArrayObject* annots = annotsArray(static_cast<TkxPDFDictObject*>(pageObject->Value.get()));

    // The file: a regular file only, read once, straight into the stream's data.
    auto data = std::make_unique<rtl::TMemoryStream>();
    {
        kernel::TRegularFile file;
        // A file of size 0 that still has bytes to give (the system's pseudo
        // files, /proc/self/status) would be attached as an empty file
        // without a word: it is refused like a device.
        if (!file.Open(Attachment->FileName) || (file.Size() == 0 && !file.EndsAtSize()))
            throw EFileNotFound(rtl::Format(SFileNotFound, rtl::WideToUtf8(Attachment->FileName).c_str()));
        // Sized once, backed by large pages where the system allows it (a
        // 20 MiB attachment costs a few page faults instead of thousands).
        data->SetCapacity(file.Size());
        kernel::AdviseHugePages(data->Memory(), static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
        data->SetSize(file.Size());
        const int64_t got = file.Read(data->Memory(), file.Size());
        if (got < 0) throw EFileNotFound(rtl::Format(SFileNotFound, rtl::WideToUtf8(Attachment->FileName).c_str()));
        data->SetSize(got);
        data->SetPosition(0);
    }
    const int64_t size = data->GetSize();

    // 2. The annotation's rectangle and icon.
    auto point = [&](double v) { return FloatToPDFText(ToPoints(GetMeasurementUnit(), v)); };
    const std::string rect = "[" + point(Attachment->X2) + " " + point(Attachment->Y2) + " " + point(Attachment->X1) +
                             " " + point(Attachment->Y1) + "]";

    // 3. The shown name defaults to the file's.
    if (Attachment->DisplayName.empty()) Attachment->DisplayName = Attachment->FileName;
    // Only the name is shown and stored: a full local path would leak the
    // user's folders, and extractors refuse names with folders in them.
    const std::u16string shownName = rtl::ExtractFileName(Attachment->DisplayName);

    // 4. The annotation, up to its subtype.
    auto annot = std::make_unique<TkxPDFDictObject>();
    annot->AddInteger("/F", 0);
    annot->AddValue("/Contents", HexTextString(Attachment->Description));
    annot->AddName("/Type", "/Annot");
    annot->AddValue("/Subj", HexTextString(Attachment->Title));
    annot->AddValue("/T", HexTextString(Attachment->Author));
    annot->AddValue("/M", std::make_unique<TkxPDFStringObject>("(" + LocalPDFDate() + ")"));
    // A name holding the finished text: the writer emits it unchanged.
    annot->AddValue("/Rect", std::make_unique<TkxPDFNameObject>(rect));
    annot->AddName("/Name", IconName(Attachment->Icon));
    annot->AddName("/Subtype", "/FileAttachment");

    const int32_t doc = GetDocumentNumber();

    // 5. The embedded-file stream (the bytes as read, no filter) and its file
    //    specification. No /Subtype: it would have to be a MIME-type name, and
    //    nothing tells us the file's type.
    auto streamDict = std::make_unique<TkxPDFDictObject>();
    streamDict->AddValue("/Length", SizeObject(size));
    streamDict->AddName("/Type", "/EmbeddedFile");
    streamDict->AddValue("/Size", SizeObject(size));
    const int32_t streamNumber = store->NextObjectNumber();
    store->Add(TkxPDFIndirectObject::CreateCounted(
        doc, streamNumber, 0, true, TkxPDFStreamObject::CreateWithData(std::move(streamDict), std::move(data))));

    auto fileSpec = std::make_unique<TkxPDFDictObject>();
    fileSpec->AddValue("/F", std::make_unique<TkxPDFStringObject>("(" + kernel::WideToAnsi(shownName) + ")"));
    fileSpec->AddName("/Type", "/Filespec");
    // A name outside the code page would reach /F as "?", and one with a
    // euro sign or curly quotes would read back otherwise: /UF keeps it whole.
    if (!ReadsBackFromCodePage(shownName)) fileSpec->AddValue("/UF", HexTextString(shownName));
    auto ef = std::make_unique<TkxPDFDictObject>();
    ef->AddValue("/F", std::make_unique<TkxPDFIndirectReference>(doc, streamNumber, 0));
    fileSpec->AddValue("/EF", std::move(ef));
    const int32_t fileSpecNumber = store->NextObjectNumber();
    store->Add(TkxPDFIndirectObject::CreateCounted(doc, fileSpecNumber, 0, true, std::move(fileSpec)));

    // 6., 7. The annotation points at the file specification.
    annot->AddValue("/FS", std::make_unique<TkxPDFIndirectReference>(doc, fileSpecNumber, 0));
    annot->AddValue("/C", std::make_unique<TkxPDFNameObject>("[" + ColorToPDFRGB(Attachment->Color) + "]"));
    const int32_t annotNumber = store->NextObjectNumber();
    store->Add(TkxPDFIndirectObject::CreateCounted(doc, annotNumber, 0, true, std::move(annot)));

    // 8. The page. A page object that the page tree lists more than once
    //    gets a copy of its own for this slot; else the annotation would show
    //    on every occurrence.
    for (size_t i = 0; i < state->PageList.size(); ++i) {
        if (static_cast<int32_t>(i) == PageNo - 1 || state->PageList[i] != pageObject) continue;
        const int32_t copyNumber = store->NextObjectNumber();
        pageObject = store->Add(
            TkxPDFIndirectObject::CreateCounted(doc, copyNumber, 0, true, pageObject->Value->Clone()));
        state->PageList[PageNo - 1] = pageObject;
        // A direct array was copied with the page; one reached through a
        // reference is still the same (and is now shared, see below).
        if (auto* own = kxAs<TkxPDFArrayObject>(static_cast<TkxPDFDictObject*>(pageObject->Value.get())->FindValue("/Annots")))
            annots = own;
        break;
    }
    auto* page = static_cast<TkxPDFDictObject*>(pageObject->Value.get());
    auto ref = std::make_unique<TkxPDFIndirectReference>(doc, annotNumber, 0);
    if (!annots) {
        auto fresh = std::make_unique<TkxPDFArrayObject>();
        fresh->Add(std::move(ref));
        page->SetValue("/Annots", std::move(fresh));
        return;
    }
    // An array reached through references is this page's alone only when
    // the page's entry is the one reference to it and to every link of the
    // chain leading there. Anything else that refers to it keeps it as the
    // source has it, so the page gets a copy of its own: another page, a form
    // whose fields are its widgets (/Annots and /AcroForm /Fields the same
    // array, where the annotation would become a field), any other entry.
    std::vector<TkxPDFIndirectObject*> chain;
    TkxPDFObject* link = page->FindValue("/Annots");
    for (int32_t hops = 0; hops <= kMaxReferenceHops && link && link->IsReference(); ++hops) {
        TkxPDFIndirectObject* held = store->FindByReference(link);
        if (!held || std::find(chain.begin(), chain.end(), held) != chain.end()) break;
        chain.push_back(held);
        link = held->Value.get();
    }
    std::unordered_map<const TkxPDFIndirectObject*, int32_t> references;
    if (!chain.empty()) references = ReferencesTo(*state, chain);
    // Besides the page's entry (to the first link) and the link before it.
    auto heldElsewhere = [&](const TkxPDFIndirectObject* held) {
        return references.at(held) > (held == chain.front() ? 1 : 0);
    };
    if (std::any_of(chain.begin(), chain.end(), heldElsewhere)) {
        // The links that only this page's entry led to would be written
        // with nothing referring to them.
        for (TkxPDFIndirectObject* held : chain) {
            if (heldElsewhere(held)) break;
            held->UseCount = 0;
        }
        auto copy = kxClone(annots);
        copy->Add(std::move(ref));
        page->SetValue("/Annots", std::move(copy));
        return;
    }
    annots->Add(std::move(ref));
}

}  // namespace kx
