// The document component: creation, reset, clearing and closing, the
// process-wide document counter, the published properties by name and the
// copy of a page's objects.
#include "pdfcomponent/kxCstPDFDoc.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "pdfcomponent/kxPDFCrypt.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

// ---------------------------------------------------------------------------
// Exceptions

EPDFFileCorruptedError::EPDFFileCorruptedError() : EPDFException(SFileCorrupted) {}
// Both default constructors take their message from the unit's resource strings, so the text is
// the same wherever the error is raised.
EDocUnexpectedObjectError::EDocUnexpectedObjectError() : EPDFException(SUnexpectedObject) {}

// Builds the exception with its formatted message and returns it by value; the caller throws it,
// as GetPageObjects does with `throw EInvalidPageError::PageNumber(...)`.
EInvalidPageError EInvalidPageError::PageNumber(int32_t pageNo) {
    return EInvalidPageError(rtl::Format(SInvalidPageNumber, pageNo));
}

EInvalidPageError EInvalidPageError::PageRange(const std::string& range) {
    return EInvalidPageError(rtl::Format(SInvalidPageRange, range.c_str()));
}

// ---------------------------------------------------------------------------
// Unit state

const char* const kxCompressionFilterNames[2] = {"/FlateDecode", "/RunLengthDecode"};
// Indexed by TkxASCIIEncode::Method (0 ASCIIHex, 1 ASCII85), just as the compression names are
// indexed by TkxCompression::Method.
const char* const kxASCIIFilterNames[2] = {"/ASCIIHexDecode", "/ASCII85Decode"};
const char* const kxEncodingNames[5] = {"WinAnsiEncoding", "MacRomanEncoding", "MacExpertEncoding",
                                        "StandardEncoding", "PDFDocEncoding"};
// The style and separator tables are indexed by an off/on flag; entry 0 is empty text, so a style
// that is off adds nothing to a name.
const char* const kxBoldStyleNames[2] = {"", "Bold"};
const char* const kxItalicStyleNames[2] = {"", "Italic"};
const char* const kxStyleSeparators[2] = {"", ","};

namespace {

// Every loaded document gets its own number, which is part of every store key
// and reference; two components in one process never share one. Atomic so
// that reading it without the lock is well defined.
std::atomic<int32_t> DocumentCounter{100};
// Serialises the increment in NextDocumentNumber with the reset in InitCstPDFDocUnit, so no number
// is handed out while the counter is being set back.
std::mutex DocumentCounterLock;

// Pre-increment: the first document after InitCstPDFDocUnit gets 101, the next 102, and so on.
int32_t NextDocumentNumber() {
    std::lock_guard<std::mutex> guard(DocumentCounterLock);
    return ++DocumentCounter;
}

}  // namespace

// Read without the lock, so the answer may already be out of date when the caller uses it.
int32_t GetDocumentCounter() { return DocumentCounter; }

void InitCstPDFDocUnit() {
    {
        std::lock_guard<std::mutex> guard(DocumentCounterLock);
        // After this, the next document number handed out is 101.
        DocumentCounter = 100;
    }
    // Seeds the runtime's random generator that the rest of the component draws on.
    rtl::Randomize();
}

void FinalizeCstPDFDocUnit() {}

// ---------------------------------------------------------------------------
// Document state

TkxPDFDocumentState::TkxPDFDocumentState() = default;
TkxPDFDocumentState::~TkxPDFDocumentState() {
    // Page entries point into the store, and the readers may hold the
    // decryptor: drop them before what they refer to.
    PageList.clear();
    // The reader for object streams is dropped before the main reader; members not cleared here
    // are then destroyed in reverse declaration order, so Loading still outlives both readers.
    ObjStmReader.reset();
    Reader.reset();
}

TkxPageObjectList::~TkxPageObjectList() {
    // The list owns the copies that AddOwned gave it; the base class's Clear releases only the
    // block, not the objects.
    for (int32_t i = 0; i < GetCount(); ++i) delete GetObject(i);
}

void TkxPageObjectList::AddOwned(const TkxObjectKey& Key, std::unique_ptr<TkxPDFIndirectObject> Obj) {
    // Add runs first and may raise EInvalidID or a list error; ownership is released only after it
    // succeeds, so a failed Add still frees the object through Obj.
    Add(Key, Obj.get());
    Obj.release();
}

// ---------------------------------------------------------------------------
// Lifecycle

TkxCustomPDFDocument::TkxCustomPDFDocument(rtl::TComponent* Owner) : TkxComponent(Owner) {
    FMeasurementUnit = muPixels;
    // The e-mail settings belong to the component and survive every Reset and Clear; only FState
    // is rebuilt.
    FEMailInfo = std::make_unique<TkxEMailInfo>();
    // This class's own reset: descendants add nothing to it, and a virtual
    // call would not reach them from here anyway.
    TkxCustomPDFDocument::Reset();
    // Set after Reset, which touches only FState, so these defaults stand for every document the
    // component loads.
    FShowSetupDialog = true;
    FMergeOptions = {moIncludeOutlines, moIncludeFormFields};
}

// Qualified calls stay in this class; in a destructor a virtual call would not reach a
// descendant's override anyway.
TkxCustomPDFDocument::~TkxCustomPDFDocument() {
    FEMailInfo.reset();
    TkxCustomPDFDocument::Clear();
}

// Each call draws a new number from the counter, so two states, even of one component, never share
// a document number.
std::unique_ptr<TkxPDFDocumentState> TkxCustomPDFDocument::NewState() {
    auto state = std::make_unique<TkxPDFDocumentState>();
    state->DocumentNumber = NextDocumentNumber();
    // Output numbers 1 to 3 are the catalog, the information dictionary and the page tree node, so
    // counted objects are numbered from 4.
    state->LastOutputNumber = 3;
    state->OutlineCounter = 0;
    state->IsLoaded = false;
    state->IsEncrypted = false;
    state->StripFilters = false;
    // -1 marks that the shared "q" and "Q" streams have not been made for this document yet.
    state->SaveStateStreamNumber = -1;
    state->RestoreStateStreamNumber = -1;
    state->Store = std::make_unique<TkxPDFObjectStore>();
    state->Encryption = std::make_unique<TkxPDFEncryptionSettings>();
    // A new document starts unencrypted, at the 40-bit level, with empty owner and user passwords.
    state->Encryption->SetEnabled(false);
    state->Encryption->SetLevel(el40bit);
    state->Encryption->SetOwnerPassword("");
    state->Encryption->SetUserPassword("");
    state->Compression = std::make_unique<TkxCompression>();
    state->ASCIIEncoding = std::make_unique<TkxASCIIEncode>();
    state->PDFVersion = pvPDF14;
    // The information object keeps a pointer back to the component that it does not own.
    state->Info = std::make_unique<TkxPDFInfo>(this);
    state->Catalog = std::make_unique<TkxPDFCatalog>();
    state->Trailer = std::make_unique<TkxPDFTrailer>();
    return state;
}

// The new state is complete before the assignment destroys the old one, so the old document's
// objects outlive the building of the new state.
void TkxCustomPDFDocument::Reset() { FState = NewState(); }

// Leaves FState null; every accessor checks FState, so the component stays usable until the next
// Reset.
void TkxCustomPDFDocument::Clear() { FState.reset(); }

// Clear runs first so the old document is freed before the new state is built, rather than both
// being in memory at once.
void TkxCustomPDFDocument::Close() {
    Clear();
    Reset();
}

// ---------------------------------------------------------------------------
// Property accessors

int32_t TkxCustomPDFDocument::GetPageCount() const {
    // Without a document (between Clear and Reset) the count is 0, which makes every page number
    // invalid for GetPageObjects.
    return FState ? static_cast<int32_t>(FState->PageList.size()) : 0;
}

// With no state the value is dropped; GetPDFVersion then answers pvPDF14.
void TkxCustomPDFDocument::SetPDFVersion(TkxPDFVersion Value) {
    if (FState) FState->PDFVersion = Value;
}

void TkxCustomPDFDocument::SetWorkFileName(const std::string& Value) {
    if (FState) FState->WorkFileName = Value;
}

TkxPDFViewerPreferences* TkxCustomPDFDocument::GetViewerPreferences() const {
    if (!FState || !FState->Catalog) return nullptr;
    return FState->Catalog->ViewerPreferences.get();
}

// Assigning a pointer the document already holds would free the object it keeps; releasing Value
// instead leaves one owner.
void TkxCustomPDFDocument::SetEMailInfo(std::unique_ptr<TkxEMailInfo> Value) {
    // Handing back the object the document already holds keeps it as it is.
    if (Value.get() == FEMailInfo.get()) {
        (void)Value.release();
        return;
    }
    FEMailInfo = std::move(Value);
}

void TkxCustomPDFDocument::DoStatusMessage(const std::string& Message) {
    if (OnStatusMessage) OnStatusMessage(this, Message);
}

void TkxCustomPDFDocument::DoIOProgress(int32_t Percentage) {
    if (OnIOProgress) OnIOProgress(this, Percentage);
}

void TkxCustomPDFDocument::DoWarning(const std::string& Warning) {
    if (OnWarning) OnWarning(this, Warning);
}

// ---------------------------------------------------------------------------
// Published properties by name

namespace {

// Compares names ignoring ASCII case: "TRUE", "true" and "True" all match.
bool SameAscii(const std::string& a, const std::string& b) { return rtl::SameText(a, b); }

// Never returns; every text converter below uses it, so a failed conversion always raises
// rtl::EConvertError with the untrimmed text.
[[noreturn]] void BadValue(const std::string& value) {
    throw rtl::EConvertError(rtl::Format(SInvalidPropertyValue, value.c_str()));
}

std::string BoolText(bool v) { return PublishedBoolText(v); }
bool TextBool(const std::string& s) { return PublishedTextToBool(s); }

// Surrounding blanks are trimmed first: " 25 " gives 25, while "25x" raises.
int32_t TextInt(const std::string& s) {
    int32_t v = 0;
    if (!rtl::TryStrToInt(rtl::Trim(s), v)) BadValue(s);
    return v;
}

// An enumeration value by its name in a table indexed by value.
template <size_t N>
uint8_t TextEnum(const std::string& s, const char* const (&names)[N]) {
    // Linear search by name; the index of the match is the enumeration value, so each table must
    // list its names in the enumeration's order. For example, "muMM" gives 3.
    std::string t = rtl::Trim(s);
    for (size_t i = 0; i < N; ++i)
        if (SameAscii(t, names[i])) return static_cast<uint8_t>(i);
    BadValue(s);
}

// Indexed by TkxPDFVersion value; a reordered enumeration would need this table reordered too.
const char* const VersionNames[] = {"pvPDF10", "pvPDF11", "pvPDF12", "pvPDF13", "pvPDF14",
                                    "pvPDF15", "pvPDF16", "pvPDF17", "pvPDF20"};
const char* const UnitNames[] = {"muPixels", "muPoints", "muInches", "muMM", "muTwips"};
const char* const PageModeNames[] = {"pmNone", "pmUseOutlines", "pmUseThumbs", "pmFullScreen",
                                     "pmUseAttachments"};
const char* const PageLayoutNames[] = {"plNone", "plSinglePage", "plOneColumn", "plTwoColumnLeft",
                                       "plTwoColumnRight"};
const char* const MergeOptionNames[] = {"moIncludeOutlines", "moIncludeFormFields"};

template <size_t N>
std::string EnumText(size_t v, const char* const (&names)[N]) {
    // A value past the table comes out as its number, e.g. 7 with UnitNames gives "7".
    return v < N ? names[v] : std::to_string(v);
}

// "[a, b]" as a form stores a set; the elements by their names.
template <size_t N>
std::vector<uint8_t> TextSet(const std::string& s, const char* const (&names)[N]) {
    // Example: "[moIncludeOutlines, moIncludeFormFields]" gives {0, 1}; "[]" gives an empty list;
    // "[a,]" accepts the trailing comma; "[,a]" raises. Duplicates are kept here.
    std::string t = rtl::Trim(s);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') BadValue(s);
    std::vector<uint8_t> result;
    std::string inner = t.substr(1, t.size() - 2);
    size_t start = 0;
    // `<=` lets the text after the last comma, or the whole inner text when there is no comma, be
    // read as an item.
    while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) comma = inner.size();
        std::string item = rtl::Trim(inner.substr(start, comma - start));
        if (!item.empty()) result.push_back(TextEnum(item, names));
        else if (comma < inner.size()) BadValue(s);   // "[a,,b]"
        start = comma + 1;
    }
    return result;
}

template <size_t N>
std::string SetText(const std::vector<uint8_t>& values, const char* const (&names)[N]) {
    // Joins with ", ", which TextSet reads back, so a value written out can be set again.
    std::string result = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) result += ", ";
        result += EnumText(values[i], names);
    }
    return result + "]";
}

}  // namespace

std::string PublishedBoolText(bool Value) { return Value ? "True" : "False"; }

bool PublishedTextToBool(const std::string& Text) {
    std::string t = rtl::Trim(Text);
    if (SameAscii(t, "True")) return true;
    if (SameAscii(t, "False")) return false;
    BadValue(Text);
}

// Starts from the inherited list so that About and Version come first. Properties added without a
// setter (IsLoaded, IsEncrypted, PageCount, IsOwner) have no Set function.
std::vector<TkxPublishedProperty> TkxCustomPDFDocument::PublishedProperties() {
    std::vector<TkxPublishedProperty> p = TkxComponent::PublishedProperties();
    auto add = [&p](std::string name, std::function<std::string()> get,
                    std::function<void(const std::string&)> set = nullptr) {
        p.push_back({std::move(name), std::move(get), std::move(set)});
    };

    // Every accessor captures this, so the list must not be used after the component is destroyed.
    add("OpenAfterSave", [this] { return BoolText(FOpenAfterSave); },
        [this](const std::string& v) { FOpenAfterSave = TextBool(v); });
    add("MergeOptions",
        [this] {
            std::vector<uint8_t> v(FMergeOptions.begin(), FMergeOptions.end());
            return SetText(v, MergeOptionNames);
        },
        [this](const std::string& v) {
            // The set is built completely before it is assigned, so a bad element leaves
            // FMergeOptions as it was; duplicate names collapse in the set.
            TkxMergeOptions options;
            for (uint8_t o : TextSet(v, MergeOptionNames)) options.insert(static_cast<TkxMergeOption>(o));
            FMergeOptions = options;
        });
    add("MeasurementUnit", [this] { return EnumText(FMeasurementUnit, UnitNames); },
        [this](const std::string& v) { SetMeasurementUnit(static_cast<TkxMeasurementUnit>(TextEnum(v, UnitNames))); });
    add("IsLoaded", [this] { return BoolText(GetIsLoaded()); });
    add("IsEncrypted", [this] { return BoolText(GetIsEncrypted()); });
    add("PDFVersion", [this] { return EnumText(GetPDFVersion(), VersionNames); },
        [this](const std::string& v) { SetPDFVersion(static_cast<TkxPDFVersion>(TextEnum(v, VersionNames))); });
    add("PageCount", [this] { return std::to_string(GetPageCount()); });
    add("PageMode", [this] { return EnumText(FPageMode, PageModeNames); },
        [this](const std::string& v) { FPageMode = static_cast<TkxPageMode>(TextEnum(v, PageModeNames)); });
    add("PageLayout", [this] { return EnumText(FPageLayout, PageLayoutNames); },
        [this](const std::string& v) { FPageLayout = static_cast<TkxPageLayout>(TextEnum(v, PageLayoutNames)); });
    // A stored file name loads that file, as assigning the property does.
    add("Filename", [this] { return FFilename; }, [this](const std::string& v) { SetFilename(v); });
    add("ShowSetupDialog", [this] { return BoolText(FShowSetupDialog); },
        [this](const std::string& v) { FShowSetupDialog = TextBool(v); });
    add("IsOwner", [this] { return BoolText(GetIsOwner()); });

    // Encryption settings. The object is rebuilt by every reset, so each
    // accessor looks it up afresh (and does nothing between Clear and Reset,
    // when there is no document).
    std::vector<TkxPublishedProperty> encryption;
    // The names are taken from the encryption object present now; without a document, no
    // "Encryption." entries are listed at all.
    if (GetEncryption()) encryption = GetEncryption()->PublishedProperties();
    for (const TkxPublishedProperty& ep : encryption) {
        const std::string name = ep.Name;
        // Looks the property up by name on every call, because each Reset replaces the encryption
        // object that the first lookup saw. It answers an empty property (no Get, no Set) when
        // there is none.
        auto find = [this, name]() {
            if (GetEncryption())
                for (TkxPublishedProperty& q : GetEncryption()->PublishedProperties())
                    if (q.Name == name) return q;
            return TkxPublishedProperty{};
        };
        add("Encryption." + name,
            [find] {
                TkxPublishedProperty q = find();
                return q.Get ? q.Get() : std::string();
            },
            [find](const std::string& v) {
                TkxPublishedProperty q = find();
                if (q.Set) q.Set(v);
            });
    }

    // Viewer preferences of the catalog.
    for (const TkxPDFViewerPreferences::TProperty& vp : TkxPDFViewerPreferences::PublishedProperties()) {
        // The getter gives "" when there is no catalog. The setter converts the text first, so bad
        // text raises even when there are no preferences to set.
        add(std::string("ViewerPreferences.") + vp.Name,
            [this, vp] { return GetViewerPreferences() ? BoolText((GetViewerPreferences()->*vp.Get)()) : ""; },
            [this, vp](const std::string& v) {
                bool value = TextBool(v);
                if (GetViewerPreferences()) (GetViewerPreferences()->*vp.Set)(value);
            });
    }

    // E-mail settings (only stored).
    struct TextProp {
        const char* Name;
        const std::string& (TkxEMailInfo::*Get)() const;
        void (TkxEMailInfo::*Set)(const std::string&);
    };
    static const TextProp mailTexts[] = {
        {"Host", &TkxEMailInfo::GetHost, &TkxEMailInfo::SetHost},
        {"UserID", &TkxEMailInfo::GetUserID, &TkxEMailInfo::SetUserID},
        {"Password", &TkxEMailInfo::GetPassword, &TkxEMailInfo::SetPassword},
        {"FromAddress", &TkxEMailInfo::GetFromAddress, &TkxEMailInfo::SetFromAddress},
        {"FromName", &TkxEMailInfo::GetFromName, &TkxEMailInfo::SetFromName},
        {"ReplyTo", &TkxEMailInfo::GetReplyTo, &TkxEMailInfo::SetReplyTo},
        {"Subject", &TkxEMailInfo::GetSubject, &TkxEMailInfo::SetSubject},
    };
    // Each entry keeps copies of its member pointers and calls them on whatever FEMailInfo holds
    // at the time of the call.
    for (const TextProp& mp : mailTexts) {
        add(std::string("EMailInfo.") + mp.Name, [this, mp] { return (FEMailInfo.get()->*mp.Get)(); },
            [this, mp](const std::string& v) { (FEMailInfo.get()->*mp.Set)(v); });
    }
    add("EMailInfo.AuthenticationRequired", [this] { return BoolText(FEMailInfo->GetAuthenticationRequired()); },
        [this](const std::string& v) { FEMailInfo->SetAuthenticationRequired(TextBool(v)); });
    // The port text goes through TextInt, so blanks are trimmed and non-numeric text raises.
    add("EMailInfo.Port", [this] { return std::to_string(FEMailInfo->GetPort()); },
        [this](const std::string& v) { FEMailInfo->SetPort(TextInt(v)); });

    add("WorkFileName", [this] { return GetWorkFileName(); },
        [this](const std::string& v) { SetWorkFileName(v); });
    add("EMailAfterSave", [this] { return BoolText(FEMailAfterSave); },
        [this](const std::string& v) { FEMailAfterSave = TextBool(v); });
    return p;
}

// ---------------------------------------------------------------------------
// Copies of a page's objects

std::unique_ptr<TkxPageObjectList> TkxCustomPDFDocument::GetPageObjects(int32_t PageNo) {
    // Page numbers are 1-based: 0, a negative number or one past the count raises, and so does
    // every number when there is no document.
    if (PageNo < 1 || PageNo > GetPageCount()) throw EInvalidPageError::PageNumber(PageNo);
    // A borrowed pointer: the page object itself is owned by the store.
    TkxPDFIndirectObject* page = FState->PageList[static_cast<size_t>(PageNo - 1)];
    auto list = std::make_unique<TkxPageObjectList>();
    auto copy = kxClone(page);
    // The value pointer is taken before the move below, after which copy is empty.
    TkxPDFObject* value = copy->Value.get();
    // The page goes in first, so CollectPageObjects marks its key as seen and any reference back
    // to the page is skipped.
    list->AddOwned(MakeObjectKey(page->DocumentNumber, page->ObjectNumber, page->Generation), std::move(copy));
    CollectPageObjects(list.get(), value);
    return list;
}

namespace {

// Only a direct dictionary whose /Type name is exactly "/Page" counts; "/Pages" page-tree nodes do
// not match.
bool IsPageDict(const TkxPDFObject* Obj) {
    const auto* dict = kxAs<TkxPDFDictObject>(Obj);
    if (!dict) return false;
    const auto* type = kxAs<TkxPDFNameObject>(dict->FindValue("/Type"));
    return type && type->Text == "/Page";
}

}  // namespace

void TkxCustomPDFDocument::CollectPageObjects(TkxPageObjectList* List, TkxPDFObject* Obj) {
    // Depth first, in the order the objects are met, with an explicit stack:
    // a chain of references in a file (a linked list of thousands of
    // objects) must not become a chain of native calls.
    std::unordered_set<TkxObjectKey> seen;
    // Keys already in the list count as seen, so each object is copied at most once.
    for (int32_t i = 0; i < List->GetCount(); ++i) seen.insert(List->GetID(i));
    std::vector<TkxPDFObject*> work{Obj};
    std::vector<TkxPDFObject*> children;
    while (!work.empty()) {
        TkxPDFObject* obj = work.back();
        work.pop_back();
        // Null entries, such as a stream without a dictionary, are skipped.
        if (!obj) continue;
        children.clear();
        if (auto* array = kxAs<TkxPDFArrayObject>(obj)) {
            for (int32_t i = 0; i < array->GetCount(); ++i) children.push_back(array->GetItem(i));
        } else if (auto* dict = kxAs<TkxPDFDictObject>(obj)) {
            for (int32_t i = 0; i < dict->GetCount(); ++i) children.push_back(dict->GetValue(i));
        } else if (auto* stream = kxAs<TkxPDFStreamObject>(obj)) {
            // Only the stream's dictionary is walked; its data cannot hold references.
            children.push_back(stream->Dict.get());
        } else if (auto* ref = kxAs<TkxPDFIndirectReference>(obj)) {
            TkxObjectKey key = MakeObjectKey(ref->DocumentNumber, ref->ObjectNumber, ref->Generation);
            // Skipping seen keys also ends cycles: A → B → A copies each object once.
            if (seen.count(key)) continue;
            TkxPDFIndirectObject* found = FState->Store->FindByReference(ref);
            // A reference the store cannot resolve adds nothing.
            if (!found) continue;
            auto copy = kxClone(found);
            // Other pages are not part of this page's objects.
            if (IsPageDict(copy->Value.get())) continue;
            // Marked before its children are walked, so a reference that leads back to it is
            // skipped.
            seen.insert(key);
            children.push_back(copy->Value.get());
            List->AddOwned(key, std::move(copy));
        }
        // Children are pushed in reverse so that they pop in their own order. For example, array
        // [a b c] pushes c, b, a and walks a first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
    }
}

}  // namespace kx
