// The PDF document component: one PDF file loaded completely into an object
// store, changed by the editing operations and written back as a whole new
// file. This header declares the component class TkxCustomPDFDocument with all
// of its fields, its published properties and events, the document's small
// property objects (information, e-mail, compression, ASCII encoding), the
// settings-dialog base TkxBaseDlg and the component's exception classes.
//
// The class's methods are defined over several units by subject
// (kxCstPDFDoc.cpp, kxCstPDFDocSettings.cpp, kxCstPDFDocXRef.cpp,
// kxCstPDFDocLoad.cpp, kxCstPDFDocDests.cpp, kxCstPDFDocSecurity.cpp,
// kxCstPDFDocWrite.cpp, kxCstPDFDocFile.cpp ...); each subject declares its
// methods in its own marked section below.
//
// Everything that belongs to one loaded document lives in TkxPDFDocumentState
// (FState): Reset builds a new state with a new document number, Clear drops
// it. The component's own settings (the published flags, the measurement unit,
// the e-mail settings, the events) live on the component and survive both.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "pdfcomponent/kxClasses.h"
#include "pdfcomponent/kxPDFConsts.h"
#include "pdfcomponent/kxPDFUtils.h"

namespace graphics {
class TFont;
class TGraphic;
class TBitmap;
}

namespace kx {

// Classes of the units below and beside this one. The document's state holds
// them through std::unique_ptr; the state's destructor is defined in
// kxCstPDFDoc.cpp, where they are complete.
class TkxPDFStreamReader;        // kxPDFParsers
class TkxXRefItem;               // kxPDFTypes
class TkxXRefStmItem;            // kxPDFTypes
class TkxPDFObjectStore;         // kxPDFTypes
class TkxPDFTrailer;             // kxPDFTypes
class TkxPDFCatalog;             // kxPDFTypes
class TkxPDFViewerPreferences;   // kxPDFTypes
class TkxPDFObject;              // kxPDFObjects
class TkxPDFDictObject;          // kxPDFObjects
class TkxPDFIndirectObject;      // kxPDFObjects
class TkxPDFDecrypt;             // kxPDFCrypt
class TkxPDFEncryption;          // kxPDFCrypt
class TkxPDFEncryptionSettings;  // kxPDFCrypt
class TkxPDFOutline;             // kxPDFOutlines (built on top of this unit)
class TkxAcroFormField;          // kxPDFForms (built on top of this unit)
class TkxFontInfo;               // kxPDFForms
class TkxCustomPDFDocument;
class TkxPDFArrayObject;         // kxPDFObjects
class TkxPDFStreamObject;        // kxPDFObjects
class TkxPDFStringObject;        // kxPDFObjects
class TkxPDFNameObject;          // kxPDFObjects
class TkxPDFIndirectReference;   // kxPDFObjects
struct TkxLoadContext;           // kxCstPDFDocXRef.cpp: bookkeeping of one load
class TkxWatermarkTemplate;      // kxCstPDFDocStamp.h
class TkxCustomWatermarkTemplate;  // kxCstPDFDocStamp.h

// ---------------------------------------------------------------------------
// Ownership of objects whose classes live in units built on top of this one
// (outlines, form fields): the deleter is fixed where the object is made, so
// neither this header nor the state's destructor needs the class. Assign only
// through TakeLateOwned.

template <class T>
struct TkxErasedDelete {
    void (*Free)(T*) = nullptr;
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T>
using TkxLateOwned = std::unique_ptr<T, TkxErasedDelete<T>>;
template <class T>
TkxLateOwned<T> TakeLateOwned(T* p) {
    return TkxLateOwned<T>(p, TkxErasedDelete<T>{[](T* q) { delete q; }});
}

// ---------------------------------------------------------------------------
// Enumerations

// TkxPDFVersion (the header version the object reader answers), TkxPageMode
// and TkxPageLayout come from kxPDFConsts.
enum TkxMeasurementUnit : uint8_t { muPixels, muPoints, muInches, muMM, muTwips };
enum TkxMergeOption : uint8_t { moIncludeOutlines, moIncludeFormFields };
using TkxMergeOptions = std::set<TkxMergeOption>;
// Operation reported by OnOperationProgress; the component never raises it.
enum TkxOperation : int32_t {};

// Page numbers, 1-based, in the order a range text names them (duplicates kept).
using TkxPageNumbers = std::vector<int32_t>;

// ---------------------------------------------------------------------------
// Events (fired only when set)

using TkxNotifyEvent = std::function<void(rtl::TObject* Sender)>;
using TkxProgressEvent = std::function<void(rtl::TObject* Sender, int32_t Percentage)>;
using TkxStatusMessageEvent = std::function<void(rtl::TObject* Sender, const std::string& StatMsg)>;
using TkxWarningEvent = std::function<void(rtl::TObject* Sender, const std::string& Warning)>;
using TkxOperationProgressEvent =
    std::function<void(rtl::TObject* Sender, TkxOperation CurrentOperation, int32_t CurrentCount, int32_t TotalCount)>;
using TkxPasswordEvent =
    std::function<void(rtl::TObject* Sender, std::string& Password, bool& Continue, int32_t Tries)>;
using TkxOnCalcVariablesEvent = std::function<void(rtl::TObject* Sender, const std::u16string& Variable,
                                                   std::u16string& Value, int32_t PageNo)>;
using TkxOnRenameFieldEvent = std::function<void(rtl::TObject* Sender, const std::string& OldFieldName,
                                                 std::string& NewFieldName, int32_t PageNumber, bool& Rename)>;

// ---------------------------------------------------------------------------
// Exceptions of the document component

class EPDFException : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
// "File is corrupted"
class EPDFFileCorruptedError : public EPDFException {
public:
    EPDFFileCorruptedError();
    using EPDFException::EPDFException;
};
// "Unexpected PDF object encountered". kxPDFUtils has its own class of the
// same meaning under Exception (raised by the object store's resolving); this
// one descends from EPDFException, so it carries the document prefix.
class EDocUnexpectedObjectError : public EPDFException {
public:
    EDocUnexpectedObjectError();
    using EPDFException::EPDFException;
};
// "Invalid page number (%d)" / "Invalid page range (%s)"
class EInvalidPageError : public EPDFException {
public:
    using EPDFException::EPDFException;
    static EInvalidPageError PageNumber(int32_t pageNo);
    static EInvalidPageError PageRange(const std::string& range);
};
// "Unsupported image format (%s)"
class EUnsupportedImageError : public EPDFException {
public:
    using EPDFException::EPDFException;
};
// "Unsupported Font (%s)"
class EUnsupportedFontError : public EPDFException {
public:
    using EPDFException::EPDFException;
};
// Raised by the cross-reference stream predictor.
class EImproperPNGAlgorithm : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
// "%s File Not Found"
class EFileNotFound : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// ---------------------------------------------------------------------------
// Unit state

// Filter, encoding and style names the writer and the stamping use.
extern const char* const kxCompressionFilterNames[2];   // "/FlateDecode", "/RunLengthDecode"
extern const char* const kxASCIIFilterNames[2];         // "/ASCIIHexDecode", "/ASCII85Decode"
extern const char* const kxEncodingNames[5];            // "WinAnsiEncoding" ... "PDFDocEncoding"
extern const char* const kxBoldStyleNames[2];           // "", "Bold"
extern const char* const kxItalicStyleNames[2];         // "", "Italic"
extern const char* const kxStyleSeparators[2];          // "", ","

// The process-wide document counter (read without its lock).
int32_t GetDocumentCounter();
// Unit start (counter := 100, random generator seeded) and end.
void InitCstPDFDocUnit();
void FinalizeCstPDFDocUnit();

// Start and stop of the platform's drawing services; nothing in the component
// needs them, so they are kept as no-ops for the start-up order.
void InitGdiUnits();
void FinalizeGdiUnits();

// ---------------------------------------------------------------------------
// Text strings, page ranges, units (shared by the whole component)

// Converts a coordinate in Unit to PDF points.
double ToPoints(TkxMeasurementUnit Unit, double Value);
// Page numbers named by a range text ("1,3,5-12", "3-", "-4"); an empty range
// names every page. Raises EInvalidPageError.
void ParsePageRange(const std::string& Range, int32_t PageCount, TkxPageNumbers& Pages);
// The text of a string object's Text (delimiters included): UTF-16BE when the
// bytes begin with FE FF (or hex digits with FEFF), PDFDocEncoding otherwise.
// The document is kept for symmetry with EncodeTextString; it may be null.
std::u16string DecodeTextString(TkxCustomPDFDocument* Document, const std::string& Value);
// UTF-16BE bytes with their byte-order mark, without any escaping.
std::string WideToUTF16BEText(const std::u16string& Text);
// PDFDocEncoding bytes to UTF-16 (ISO 32000 annex D).
std::u16string PDFDocEncodingToWide(const std::string& Bytes);

// Boolean property values as a form stores them ("True"/"False", any ASCII
// case); other text raises rtl::EConvertError "Invalid property value (%s)".
std::string PublishedBoolText(bool Value);
bool PublishedTextToBool(const std::string& Text);

// ---------------------------------------------------------------------------
// Settings objects

// Output stream compression: Method 0 Flate, 1 RunLength; Level 0 none,
// 1 fastest, 2 zlib's default, 3 best.
class TkxCompression : public rtl::TObject {
public:
    bool Enabled = false;
    uint8_t Method = 0;
    uint8_t Level = 0;
};

// Output stream ASCII encoding: Method 0 ASCIIHex, 1 ASCII85.
class TkxASCIIEncode : public rtl::TObject {
public:
    bool Enabled = false;
    uint8_t Method = 0;
};

// E-mail settings. Only stored and edited: the component sends no mail.
class TkxEMailInfo : public rtl::TPersistent {
public:
    TkxEMailInfo();
    ~TkxEMailInfo() override;

    const std::string& GetHost() const { return FHost; }
    void SetHost(const std::string& v) { FHost = v; }
    const std::string& GetUserID() const { return FUserID; }
    void SetUserID(const std::string& v) { FUserID = v; }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& v) { FPassword = v; }
    rtl::TStringList* GetAttachments() const { return FAttachments.get(); }
    rtl::TStringList* GetBody() const { return FBody.get(); }
    rtl::TDateTime GetDate() const { return FDate; }
    void SetDate(rtl::TDateTime v) { FDate = v; }
    const std::string& GetFromAddress() const { return FFromAddress; }
    void SetFromAddress(const std::string& v) { FFromAddress = v; }
    const std::string& GetFromName() const { return FFromName; }
    void SetFromName(const std::string& v) { FFromName = v; }
    const std::string& GetReplyTo() const { return FReplyTo; }
    void SetReplyTo(const std::string& v) { FReplyTo = v; }
    const std::string& GetSubject() const { return FSubject; }
    void SetSubject(const std::string& v) { FSubject = v; }
    rtl::TStringList* GetRecipientList() const { return FRecipientList.get(); }
    rtl::TStringList* GetCCList() const { return FCCList.get(); }
    rtl::TStringList* GetBCCList() const { return FBCCList.get(); }
    bool GetAuthenticationRequired() const { return FAuthenticationRequired; }
    void SetAuthenticationRequired(bool v) { FAuthenticationRequired = v; }
    int32_t GetPort() const { return FPort; }
    void SetPort(int32_t v) { FPort = v; }

private:
    std::string FHost, FUserID, FPassword;
    std::unique_ptr<rtl::TStringList> FAttachments, FBody;
    rtl::TDateTime FDate = 0;
    std::string FFromAddress, FFromName, FReplyTo, FSubject;
    std::unique_ptr<rtl::TStringList> FRecipientList, FCCList, FBCCList;
    bool FAuthenticationRequired = false;
    int32_t FPort = 25;
};

// The document information dictionary (written as object 2) with its eight
// properties. Values assigned through a property are cached and answered from
// the cache from then on.
class TkxPDFInfo : public rtl::TPersistent {
public:
    explicit TkxPDFInfo(TkxCustomPDFDocument* Document);
    ~TkxPDFInfo() override;

    std::u16string GetTitle();
    void SetTitle(const std::u16string& Value);
    std::u16string GetAuthor();
    void SetAuthor(const std::u16string& Value);
    std::u16string GetSubject();
    void SetSubject(const std::u16string& Value);
    std::u16string GetKeywords();
    void SetKeywords(const std::u16string& Value);
    std::u16string GetCreator();
    void SetCreator(const std::u16string& Value);
    std::u16string GetProducer();
    void SetProducer(const std::u16string& Value);
    std::string GetCreationDate();
    void SetCreationDate(const std::string& Value);
    std::string GetModDate();
    void SetModDate(const std::string& Value);

    TkxPDFDictObject* GetDict() const { return FDict.get(); }
    // Takes Dict in place of the current dictionary (the cached values stay).
    void SetDictionary(std::unique_ptr<TkxPDFDictObject> Dict);
    TkxCustomPDFDocument* GetDocument() const { return FDocument; }

private:
    std::u16string ReadText(const char* Key, const std::u16string& Cached);
    void WriteText(const char* Key, std::u16string& Cached, const std::u16string& Value);
    std::string ReadDate(const char* Key, const std::string& Cached);
    void WriteDate(const char* Key, std::string& Cached, const std::string& Value);

    std::unique_ptr<TkxPDFDictObject> FDict;
    TkxCustomPDFDocument* FDocument;   // not owned
    std::u16string FTitle, FAuthor, FSubject, FKeywords, FCreator, FProducer;
    std::string FCreationDate, FModDate;
};

// Base of the settings dialog shown before saving; the real dialog lives in the
// dialog target (it needs the window library). A host may supply its own.
class TkxBaseDlg : public rtl::TComponent {
public:
    explicit TkxBaseDlg(rtl::TComponent* Owner) : rtl::TComponent(Owner) {}
    // Binds the dialog to a document (nullptr unbinds).
    void SetDocument(TkxCustomPDFDocument* Document) { FDocument = Document; }
    TkxCustomPDFDocument* GetDocument() const { return FDocument; }
    // Shows the dialog modally; answers 1 for OK, 2 for Cancel.
    virtual int32_t ShowModal() = 0;

protected:
    TkxCustomPDFDocument* FDocument = nullptr;   // not owned
};

// Copies of a page's objects under their store keys; the list owns the copies.
class TkxPageObjectList : public TkxKeyedObjectList {
public:
    TkxPageObjectList() = default;
    ~TkxPageObjectList() override;
    void AddOwned(const TkxObjectKey& Key, std::unique_ptr<TkxPDFIndirectObject> Obj);
};

// ---------------------------------------------------------------------------
// One loaded document. Reset makes a new one, Clear drops it.

struct TkxPDFDocumentState {
    TkxPDFDocumentState();
    ~TkxPDFDocumentState();
    TkxPDFDocumentState(const TkxPDFDocumentState&) = delete;
    TkxPDFDocumentState& operator=(const TkxPDFDocumentState&) = delete;

    int32_t DocumentNumber = 0;   // from the unit counter; part of every store key
    std::string WorkFileName;     // the file actually opened
    TkxPDFVersion PDFVersion = pvPDF14;
    // The bytes of the file being loaded and the loaders' bookkeeping (walk
    // queue, objects being read, visited sets). Declared before the readers,
    // which read from those bytes, so that it outlives them.
    TkxLateOwned<TkxLoadContext> Loading;
    std::unique_ptr<TkxPDFStreamReader> Reader;         // from the start of loading until the structure is read
    std::unique_ptr<TkxPDFStreamReader> ObjStmReader;   // object stream being unpacked
    // Cross-reference entries by object number (only the numbers the file names).
    std::map<int32_t, std::unique_ptr<TkxXRefItem>> XRefEntries;
    std::map<int32_t, std::unique_ptr<TkxXRefStmItem>> XRefStreamRows;
    TkxLateOwned<TkxPDFOutline> OutlineRoot;
    bool IsLoaded = false;
    bool IsEncrypted = false;
    bool StripFilters = false;
    std::unique_ptr<TkxCompression> Compression;
    std::unique_ptr<TkxASCIIEncode> ASCIIEncoding;
    std::unique_ptr<TkxPDFDecrypt> Decryptor;
    std::unique_ptr<TkxPDFEncryptionSettings> Encryption;
    std::unique_ptr<TkxPDFEncryption> Encryptor;
    std::unique_ptr<TkxPDFObjectStore> Store;
    std::unique_ptr<TkxPDFObjectStore> WriteStore;   // only while writing
    // The values of the pages the written page tree lists (only while writing).
    std::unordered_set<const TkxPDFObject*> WrittenPages;
    std::unique_ptr<TkxPDFObject> PendingID;         // /ID between the steps of cross-reference loading
    std::vector<TkxPDFIndirectObject*> PageList;     // pages in order; owned by Store
    std::unique_ptr<TkxPDFTrailer> Trailer;
    std::unique_ptr<TkxPDFInfo> Info;
    std::unique_ptr<TkxPDFCatalog> Catalog;
    // Named destinations: name -> destination; null until they are read.
    std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<TkxPDFObject>>> NamedDestinations;
    int32_t OutlineCounter = 0;
    int32_t LastOutputNumber = 3;
    std::unique_ptr<TkxWriteOnlyFilter> OutputFilter;   // only while SaveToFile writes
    int32_t CatalogNumber = 0, InfoNumber = 0, PagesNumber = 0;
    std::vector<int64_t> XRefOffsets;   // written object offsets
    int32_t SaveStateStreamNumber = -1;
    int32_t RestoreStateStreamNumber = -1;
    std::vector<TkxLateOwned<TkxAcroFormField>> FormFields;
    // Field objects read while the form loads: a /Kids cycle reads each once.
    std::set<int32_t> FormFieldsRead;
    // Signature values of form fields that are known as such only through
    // their field (no /Type of their own, or an inherited /FT): the writer
    // leaves their /Contents unencrypted.
    std::unordered_set<const TkxPDFDictObject*> SignatureValues;
};

// ---------------------------------------------------------------------------

class TkxCustomPDFDocument : public TkxComponent {
public:
    explicit TkxCustomPDFDocument(rtl::TComponent* Owner);
    ~TkxCustomPDFDocument() override;

    // ---- lifecycle ----
    // A new empty document with a new number (follows Clear or runs on a new component).
    virtual void Reset();
    // Frees everything the document holds.
    virtual void Clear();
    void Close();

    // The loaded document (null only between Clear and Reset).
    TkxPDFDocumentState* State() const { return FState.get(); }

    // ---- published properties ----
    bool GetOpenAfterSave() const { return FOpenAfterSave; }
    void SetOpenAfterSave(bool Value) { FOpenAfterSave = Value; }
    const TkxMergeOptions& GetMergeOptions() const { return FMergeOptions; }
    void SetMergeOptions(const TkxMergeOptions& Value) { FMergeOptions = Value; }
    TkxMeasurementUnit GetMeasurementUnit() const { return FMeasurementUnit; }
    void SetMeasurementUnit(TkxMeasurementUnit Value);
    bool GetIsLoaded() const { return FState && FState->IsLoaded; }
    bool GetIsEncrypted() const { return FState && FState->IsEncrypted; }
    TkxPDFVersion GetPDFVersion() const { return FState ? FState->PDFVersion : pvPDF14; }
    void SetPDFVersion(TkxPDFVersion Value);
    int32_t GetPageCount() const;
    TkxPageMode GetPageMode() const { return FPageMode; }
    void SetPageMode(TkxPageMode Value) { FPageMode = Value; }
    TkxPageLayout GetPageLayout() const { return FPageLayout; }
    void SetPageLayout(TkxPageLayout Value) { FPageLayout = Value; }
    const std::string& GetFilename() const { return FFilename; }
    void SetFilename(const std::string& Value);   // loading and saving
    TkxBaseDlg* GetSetupDialog() const { return FSetupDialog; }
    void SetSetupDialog(TkxBaseDlg* Value) { FSetupDialog = Value; }
    bool GetShowSetupDialog() const { return FShowSetupDialog; }
    void SetShowSetupDialog(bool Value) { FShowSetupDialog = Value; }
    bool GetIsOwner() const;                     // security
    TkxPDFEncryptionSettings* GetEncryption() const { return FState ? FState->Encryption.get() : nullptr; }
    TkxPDFViewerPreferences* GetViewerPreferences() const;
    TkxEMailInfo* GetEMailInfo() const { return FEMailInfo.get(); }
    // The document owns the given settings from then on.
    void SetEMailInfo(std::unique_ptr<TkxEMailInfo> Value);
    std::string GetWorkFileName() const { return FState ? FState->WorkFileName : std::string(); }
    void SetWorkFileName(const std::string& Value);
    bool GetEMailAfterSave() const { return FEMailAfterSave; }
    void SetEMailAfterSave(bool Value) { FEMailAfterSave = Value; }
    // Not published, used throughout the component.
    TkxPDFInfo* GetInfo() const { return FState ? FState->Info.get() : nullptr; }
    int32_t GetDocumentNumber() const { return FState ? FState->DocumentNumber : 0; }

    // The published properties by name, so that stored values (a window's
    // form) can be applied after construction (SetPublishedProperty). Values
    // are texts as a form stores them: "True"/"False", decimal integers,
    // enumeration names ("pvPDF14", "muPoints", "el40bit"), sets as
    // "[moIncludeOutlines, moIncludeFormFields]"; nested property objects by a
    // dotted name ("Encryption.Level", "EMailInfo.Port"). A value that does not
    // convert raises rtl::EConvertError "Invalid property value (%s)".
    std::vector<TkxPublishedProperty> PublishedProperties() override;

    // ---- events (fired only when set) ----
    TkxProgressEvent OnIOProgress;
    TkxStatusMessageEvent OnStatusMessage;
    TkxWarningEvent OnWarning;
    TkxOperationProgressEvent OnOperationProgress;
    TkxPasswordEvent OnPassword;
    TkxOnCalcVariablesEvent OnCalcVariables;
    TkxNotifyEvent OnBeginRead;
    TkxNotifyEvent OnEndRead;
    TkxOnRenameFieldEvent OnRenameField;

    // Event helpers: each fires only when the event is set.
    void DoStatusMessage(const std::string& Message);
    void DoIOProgress(int32_t Percentage);
    void DoWarning(const std::string& Warning);

    // ---- virtual operations of the loading and saving subject ----
    // (defined in kxCstPDFDoc.cpp so that the class's table is complete)
    // Copies of page PageNo and of every object it reaches, under their store
    // keys; the caller owns the list and the copies. Raises EInvalidPageError.
    virtual std::unique_ptr<TkxPageObjectList> GetPageObjects(int32_t PageNo);
    virtual void CollectPageObjects(TkxPageObjectList* List, TkxPDFObject* Obj);

    // ---- document settings ----
    // Text-string body (without parentheses) of Text: FE FF + UTF-16BE,
    // encrypted with ObjectNumber's key when encryption is enabled, escaped.
    std::string EncodeTextString(const std::u16string& Text, int32_t ObjectNumber);
    void SetCompression(uint8_t Method, uint8_t Level);
    void SetASCIIEncoding(uint8_t Method);
    // A new transition dictionary (/Type /Trans /D Duration /S ...); caller owns it.
    std::unique_ptr<TkxPDFDictObject> MakeTransitionDict(uint8_t Effect, float Duration);
    // /Dur and /Trans on every page of PageRange (empty: every page).
    void SetPageTransitions(const std::string& PageRange, uint8_t Effect, float Duration);
    int32_t GetPageRotation(int32_t PageNo);
    // 0: /NeedAppearances true, 1: false, anything else: nothing.
    void SetNeedAppearances(uint8_t Mode);
    double ToPoints(TkxMeasurementUnit Unit, double Value) const { return kx::ToPoints(Unit, Value); }
    void ParsePageRange(const std::string& Range, int32_t PageCount, TkxPageNumbers& Pages) const {
        kx::ParsePageRange(Range, PageCount, Pages);
    }

    // ---- cross-reference loading ----
    // Reads the header, the cross-reference data (classic sections and
    // streams with their /Prev and /XRefStm chains) and the trailer entries of
    // the file that Source holds. Source's bytes are copied once, from its
    // position 0; the caller keeps Source and may close it afterwards. The
    // reader made here lives until ReadDocumentStructure ends. Object streams
    // are unpacked here for a file that is not encrypted; an encrypted file's
    // are unpacked by ReadDocumentStructure, after its password was accepted,
    // so that they are decrypted with their own object keys.
    void ParseFileStructure(rtl::TStream* Source);
    // The two roads from the "startxref" offset; ReadXRefTables answers the
    // last object number it sets in the store.
    int32_t ReadXRefTables();
    void ReadXRefStreams();
    // One classic section / one cross-reference stream and every section
    // older than it (reached through /Prev and /XRefStm, each section once).
    // Offsets are 64-bit: sections past 2 or 4 GB are read like any other.
    void ReadXRefSection(int64_t Offset);
    void ReadXRefStream(int64_t Offset);
    // PNG rows (tag byte + Columns bytes) from Data's position on, undone;
    // a new stream at position 0. A tag above 4 raises EImproperPNGAlgorithm.
    // BytesPerPixel: how far back "left" lies in a row.
    static std::unique_ptr<rtl::TMemoryStream> UndoPNGPredictor(rtl::TStream* Data, int32_t Columns,
                                                                int32_t BytesPerPixel = 1);
    static int32_t XRefPaethPredictor(int32_t Left, int32_t Up, int32_t UpperLeft);
    // A copy of Obj in which every reference is replaced, recursively, by a
    // copy of the value it designates (a reference that leads back into the
    // object being copied, or to nothing, becomes a null object).
    std::unique_ptr<TkxPDFObject> MakeDirectCopy(const TkxPDFObject* Obj);
    // Where object ObjectNumber starts in the file: its classic entry's offset,
    // else its type-1 stream row's; 0 when it has no usable entry (objects in
    // object streams among them, and offsets at or past the end of the file).
    int64_t GetObjectOffset(int32_t ObjectNumber) const;
    // The generation under which the cross-reference data list ObjectNumber
    // (0 for objects in object streams and numbers without an entry).
    int32_t GetObjectGeneration(int32_t ObjectNumber) const;
    // True when the cross-reference data list ObjectNumber in use at an
    // offset at or past the end of the file, directly or as a member of an
    // object stream listed so: an object the file says it holds and cannot
    // give. Such an entry is damage, not a free one.
    bool ObjectLiesPastEnd(int32_t ObjectNumber) const;
    // True when the cross-reference data list ObjectNumber in use as a
    // member of an object stream (and at no place in the file of its own).
    bool InObjectStream(int32_t ObjectNumber) const;

    // ---- structure loading ----
    // An object found for an object number: in the store (Owned empty) or
    // read from the file (Owned holds it until it is stored or dropped).
    struct TkxDesignatedObject {
        TkxPDFIndirectObject* Object = nullptr;
        std::unique_ptr<TkxPDFIndirectObject> Owned;
        bool FromFile() const { return Owned != nullptr; }
        explicit operator bool() const { return Object != nullptr; }
    };
    // The designated object of ObjectNumber: the store's object under the
    // number and its generation in the cross-reference data, else the object
    // read from the file at GetObjectOffset, else the member of its object
    // stream (nil for a number without an entry in use). An entry in use
    // that the file cannot give raises EPDFFileCorruptedError: one past the
    // end of the file (ObjectLiesPastEnd), one at an offset where another
    // object or no object header stands, and (once the object streams are
    // unpacked) a member that its stream does not hold.
    // LoadStreamDict as for ReadIndirectObjectAtPosition.
    TkxDesignatedObject GetDesignatedObject(int32_t ObjectNumber, bool LoadStreamDict = true);
    // Adds an object that was read from the file to the store (nothing for a
    // stored one) and answers it.
    TkxPDFIndirectObject* StoreDesignatedObject(TkxDesignatedObject& Designated);

    // Loads the catalog, the flattened page tree, the kept catalog entries and
    // everything they reach into the store, counting each use, then frees the
    // reader. Missing catalog or page tree: EPDFFileCorruptedError.
    void ReadDocumentStructure();
    // One page-tree node (and everything below it) with the inheritable page
    // attributes collected above it (nil at the root).
    void ReadPageTreeNode(int32_t ObjectNumber, TkxPDFDictObject* Inherited);
    // Loads and counts what Obj refers to. References are followed through a
    // work list, not by recursion, so long chains of objects cannot exhaust
    // the stack; each object is stored before what it refers to is loaded.
    void LoadObjectTree(TkxPDFObject* Obj);
    void LoadArrayObjects(TkxPDFArrayObject* Obj);
    void LoadDictObjects(TkxPDFDictObject* Obj);
    void LoadStreamObjects(TkxPDFStreamObject* Obj);
    void LoadIndirectObjectValue(TkxPDFIndirectObject* Obj);
    void LoadReferencedObject(TkxPDFIndirectReference* Ref);
    // The indirect object at the reader's position, with its stream data; nil
    // at position 0. A stream's data runs for its /Length, else its /Length1,
    // else up to its "endstream" keyword. LoadStreamDict loads (and counts)
    // what a stream's dictionary refers to, except for cross-reference
    // streams. The caller owns the result.
    std::unique_ptr<TkxPDFIndirectObject> ReadIndirectObjectAtPosition(bool LoadStreamDict = true);
    // Unpacks, once each, the object streams that the stream rows name.
    void UnpackObjectStreams();
    // Obj as an array / a dictionary, following references (a reference not in
    // the store is read from the file, counted, and stored when AddToStore).
    // Nil stays nil; another kind raises EDocUnexpectedObjectError. The answer
    // is lent: by the store, by Obj, or by the document until the structure
    // is read (for objects read from the file and not stored).
    TkxPDFArrayObject* LoadArray(TkxPDFObject* Obj, bool AddToStore);
    TkxPDFDictObject* GetDictionary(TkxPDFObject* Obj, bool AddToStore);
    // Copies of the string / name that Obj is or that its references lead to
    // (nil for nil); another kind raises EDocUnexpectedObjectError.
    std::unique_ptr<TkxPDFStringObject> CopyString(TkxPDFObject* Obj);
    std::unique_ptr<TkxPDFNameObject> CopyName(TkxPDFObject* Obj);
    // A copy of the value a chain of references leads to (each object on the
    // way counted); nil when the chain ends at nothing or runs in a circle.
    std::unique_ptr<TkxPDFObject> CopyReferencedValue(TkxPDFIndirectReference* Ref);
    // The entries of a source's information dictionary that the written one
    // keeps (plain values, and arrays and dictionaries of them), references
    // resolved.
    std::unique_ptr<TkxPDFDictObject> InformationEntries(const TkxPDFDictObject& Source);
    // The designated object of ObjectNumber, counted and stored; nil when it
    // cannot be read.
    TkxPDFIndirectObject* LoadObjectByNumber(int32_t ObjectNumber);
    // The catalog's /PageMode and /PageLayout (absent or unknown: pmNone, plNone).
    static TkxPageMode PageModeFromCatalog(TkxPDFDictObject* Catalog);
    static TkxPageLayout PageLayoutFromCatalog(TkxPDFDictObject* Catalog);
    // Appends (Key, Value) to Dict, creating Dict when it is nil.
    static void AddInheritedEntry(std::unique_ptr<TkxPDFDictObject>& Dict, const std::string& Key,
                                  std::unique_ptr<TkxPDFObject> Value);

    // ---- named destinations ----
    // The catalog's /Dests dictionary object, its /Names dictionary object
    // with the /Dests name tree, one name-tree node with everything below it
    // (each node once), and the direct-dictionary forms of the first two.
    void ReadDestsDictionary(int32_t ObjectNumber);
    void ReadNamesDestinations(int32_t ObjectNumber);
    void ReadDestsNameTree(TkxPDFDictObject* Node);
    void ReadDirectDests(TkxPDFDictObject* Dests);
    void ReadDirectNamesDestinations(TkxPDFDictObject* Names);
    // A copy of the explicit destination stored under Name (exact match); nil
    // when there is none. The first destination read under a name wins.
    std::unique_ptr<TkxPDFObject> FindNamedDestination(const std::string& Name);

    // ---- security ----
    // Opens the encrypted document with Password (called by TryPassword):
    // reads /Encrypt and the first /ID string, refuses with
    // EkxUnsupportedEncryption anything but /Filter /Standard with /V 1 or 2
    // and /R 2 or 3 (AES among them) before anything is decrypted, fills the
    // Encryption settings and answers whether the password is the owner or the
    // user password. Only an accepted password attaches the decryptor to the
    // reader. Malformed entries raise "Invalid Owner Key.", "Invalid User
    // Key." (rtl::Exception) or EInvalidPermission.
    bool OpenEncrypted(const std::string& Password);
    // Encryption.Enabled.
    bool IsEncryptionEnabled() const;
    // Makes the encryptor for the coming save; the writer calls it at the
    // start of every save while encryption is enabled, before anything is
    // encrypted. A new encryptor (new /O, /U, key and a new file identifier
    // from the time, the document's size and random bytes) is made unless the
    // current one was made from exactly the current settings, so changed
    // passwords, level or permissions always take effect.
    void CreateEncryptor();
    // Turns the information texts that the previous encryptor encrypted
    // (set through the properties) over to the current one.
    void ReencryptInfoTexts(const TkxPDFEncryption& Previous);
    // Encrypted bytes of Data under the key of object ObjectNumber,
    // generation 0 (makes the encryptor when there is none).
    std::string EncryptData(const std::string& Data, int32_t ObjectNumber);
    // A new /Encrypt dictionary for the encryptor (/Filter /Standard /O /U /P
    // /V /R /Length; makes the encryptor when there is none) and a new /ID of
    // two copies of its file identifier in the trailer. The caller owns it.
    std::unique_ptr<TkxPDFDictObject> BuildEncryptDictionary();

    // ---- writer ----
    // Writes the whole document to OutputFilter (prepared by SaveToFile):
    // catalog 1, information 2, page tree node 3, every counted object
    // renumbered from 4 in store order, then WriteStore's, the encryption
    // dictionary when encrypting, one cross-reference section, the trailer.
    void WriteDocument();
    // The text of Obj inside the object written as ObjectNumber (which selects
    // the encryption key; -1: strings are not encrypted). Nil gives "".
    std::string ObjectToText(int32_t ObjectNumber, TkxPDFObject* Obj);
    std::string StreamToText(int32_t ObjectNumber, TkxPDFStreamObject* Stream);
    std::string ArrayToText(int32_t ObjectNumber, TkxPDFArrayObject* Array);
    std::string DictToText(int32_t ObjectNumber, TkxPDFDictObject* Dict);
    // "N 0 R" for an object that is written, "null" for any other.
    std::string ReferenceToText(TkxPDFIndirectReference* Reference);
    void WriteIndirectObject(TkxPDFIndirectObject* Obj);
    // The catalog's /ViewerPreferences: the published entries, then the
    // source's other entries as they were read; "" when there is none.
    std::string ViewerPreferencesText();
    // Key + " " + ValueText + CR LF; "" when ValueText is empty.
    static std::string EntryLine(const std::string& Key, const std::string& ValueText);
    // The entry line of Value inside the object written as ObjectNumber; ""
    // when the value comes out as null.
    std::string PresentEntryLine(const std::string& Key, TkxPDFObject* Value, int32_t ObjectNumber);
    static std::string ObjectHeader(int32_t N);                                 // "N 0 obj"
    static std::string ReferenceText(int32_t N);                                // "N 0 R"
    static std::string WrapObject(int32_t N, const std::string& Body);          // CR LF "N 0 obj" ... "endobj" CR LF
    static std::string WrapDictionary(const std::string& Entries);              // "<<" CR LF Entries ">>"
    // "%.10d %.5d %s" (18 characters; the caller adds CR LF).
    static std::string FormatXRefEntry(int64_t Offset, int32_t Generation, const std::string& Kind);
    // Records the offset of the "N 0 obj" line that Text holds, then writes Text.
    void WriteRecorded(const std::string& Text, int32_t N);
    void RecordOffset(int64_t Offset);
    int32_t NextOutputNumber();
    void WriteHeader();
    void WriteCatalogInfoAndPages();
    void WritePagesAndObjects();
    void WriteXRefAndTrailer();
    // Method 0 Flate at Level, 1 RunLength; false (Result untouched) for others.
    static bool EncodeCompressed(const std::string& Data, uint8_t Method, uint8_t Level, std::string& Result);
    // Method 0 ASCIIHex, 1 ASCII85.
    static std::string EncodeASCII(const std::string& Data, uint8_t Method);
    // The stream steps: each answers the new data and changes Dict (a copy of
    // the stream's dictionary: /Filter and /DecodeParms built anew, aligned).
    std::string CompressStreamData(TkxPDFDictObject* Dict, const std::string& Data);
    std::string ASCIIEncodeStreamData(TkxPDFDictObject* Dict, const std::string& Data);
    std::string RemoveDecodableFilters(TkxPDFDictObject* Dict, const std::string& Data);

    // ---- loading and saving ----
    // Loads FileName (".pdf" appended when it has no extension) into a freshly
    // cleared document. An encrypted file is opened with the passwords that
    // OnPassword supplies, or with the empty password when it is not set; a
    // refused empty password raises EPDFException (SInvalidPassword). Answers
    // IsLoaded (false when OnPassword gave up).
    bool LoadFromFile(const std::string& FileName);
    // Opens an encrypted document with Password and reads its structure when
    // it is accepted; true for a document that is not encrypted.
    bool TryPassword(const std::string& Password);
    // Reads the structure and raises OnBeginRead / OnEndRead.
    void FinishLoading();
    // Writes the document to FileName (".pdf" appended unless its extension is
    // ".pdf" in any case) atomically: a failed save leaves an existing file as
    // it was. NeedAppearancesMode: see SetNeedAppearances.
    void SaveToFile(const std::string& FileName, int32_t NeedAppearancesMode);
    // The setup dialog's modal result (1 OK, 2 Cancel): SetupDialog when set,
    // else one made by the registered factory; 1 when there is none.
    int32_t RunSetupDialog();
    // Makes the settings dialog shown when no SetupDialog is set (registered
    // by the dialog's own target, which needs the window library).
    using TkxSetupDialogFactory = std::function<std::unique_ptr<TkxBaseDlg>()>;
    static void SetSetupDialogFactory(TkxSetupDialogFactory Factory);

    // ---- settings dialog ----

    // ---- outlines ----
    // The outline tree under the catalog's /Outlines (called by structure loading).
    void ReadOutlines(TkxPDFDictObject* Catalog);
    // The outline item ObjectNumber with its children and its following
    // siblings; nil when the object cannot be found. An item reached a second
    // time (a /First or /Next cycle) ends its chain.
    std::unique_ptr<TkxPDFOutline> ReadOutlineItem(int32_t ObjectNumber, TkxPDFOutline* Parent,
                                                   TkxPDFOutline* Prev);
    // An outline /Dest (or an action's /D) made explicit where the named
    // destinations know it; a copy of Dest otherwise.
    std::unique_ptr<TkxPDFObject> ConvertOutlineDestination(TkxPDFObject* Dest);
    // Makes an action's destination explicit and loads what the action uses.
    void ConvertOutlineAction(TkxPDFDictObject* Action);
    // Builds the outline objects into WriteStore and points the catalog's
    // /Outlines at the new root (called by the writer before numbering).
    void BuildOutlineRoot();
    // Builds the written items of the chain that starts at Item; answers the
    // reference to its first written item (nil when none is written), sets
    // Last to its last one and adds the number written to Count.
    std::unique_ptr<TkxPDFIndirectReference> BuildOutlineItems(TkxPDFOutline* Parent, TkxPDFOutline* Prev,
                                                               TkxPDFOutline* Item,
                                                               std::unique_ptr<TkxPDFIndirectReference>& Last,
                                                               int32_t& Count);

    // ---- forms ----
    // The interactive form: a form dictionary object / one held in the catalog
    // (called by structure loading).
    void ReadAcroFormByNumber(int32_t ObjectNumber);
    void ReadAcroForm(TkxPDFDictObject* AcroForm);
    // Marks every form field's signature value (the /V of a field whose /FT,
    // its own or inherited, is /Sig) as a signature dictionary, whose
    // /Contents stays in the clear.
    void NoteFieldSignatures();
    // One field dictionary and, below it, its /Kids. Depth counts the levels
    // above it; a field met again (a /Kids cycle) is not read twice.
    void ReadFormField(TkxAcroFormField* Parent, const std::string& ParentName, TkxPDFIndirectReference* FieldRef,
                       TkxPDFDictObject* ParentFonts, const std::string& ParentDA, int32_t Depth = 0);
    void ReadFieldValue(TkxAcroFormField* Field, TkxPDFDictObject* Dict);
    void ReadFieldProperties(TkxAcroFormField* Field, TkxPDFDictObject* Dict);
    // The font and colour of a default-appearance string; nil when DA is
    // empty or there are no font resources.
    std::unique_ptr<TkxFontInfo> ReadFieldFont(const std::string& DA, TkxPDFDictObject* Fonts);
    static uint8_t FormFieldKind(const std::string& FT, int32_t Flags);
    static void FontFromBaseFontName(const std::string& BaseFont, graphics::TFont& Font);

    // ---- stamping resources ----
    // (kxCstPDFDocResources.cpp) Each makes new counted objects in the store
    // and answers a new reference to the main one; the caller owns it.
    // An image XObject of a bitmap or JPEG picture (RGB, Flate); any other
    // graphic raises EUnsupportedImageError. Name empty: no /Name entry.
    std::unique_ptr<TkxPDFIndirectReference> AddImageXObject(graphics::TGraphic* Graphic, const std::string& Name);
    // << /CA /ca /Type /ExtGState >> from percentages; nil when both are 100.
    std::unique_ptr<TkxPDFIndirectReference> AddExtGState(double StrokeOpacity, double FillOpacity);
    // A new font object for Font (simple TrueType/Type1, or Type0 with a
    // CIDFontType2 descendant for other character sets). EmbedMode 0 not
    // embedded, 1 whole font file, 2 a subset of the characters of Text (its
    // names carry a new six-letter subset tag). Encoding indexes
    // kxEncodingNames; a simple font declares it as FontEncodingValue gives
    // it, with the widths of the characters its codes stand for.
    // EUnsupportedFontError for a composite font that cannot be embedded.
    std::unique_ptr<TkxPDFIndirectReference> AddFontResource(const graphics::TFont& Font,
                                                             const std::string& ResourceName,
                                                             const std::u16string& Text, uint8_t Encoding,
                                                             uint8_t EmbedMode);
    // width x height x 3 bytes, rows top to bottom, red green blue.
    static std::unique_ptr<rtl::TMemoryStream> BitmapToRGBData(const graphics::TBitmap& Bitmap);

    // ---- page stamping ----
    // (kxCstPDFDocStamp.cpp) Page numbers are 1-based, page indexes 0-based.
    // Name -> a copy of Ref in Resources' Category dictionary ("/Font",
    // "/XObject", "/ExtGState"); an existing Name is kept. Resources nil:
    // EUnexpectedError "Error inserting page resource".
    void AddPageResource(TkxPDFDictObject* Resources, const std::string& Category, const TkxPDFIndirectReference* Ref,
                         const std::string& Name);
    // The page's /Resources dictionary; a page without one first gets a new
    // counted dictionary object referred to from the page.
    TkxPDFDictObject* EnsurePageResources(int32_t PageIndex);
    // Registers Ref under the page's /Resources /ExtGState as Name (nil Ref: nothing).
    void AddPageExtGState(int32_t PageIndex, const std::u16string& Name, const TkxPDFIndirectReference* Ref);
    // The document's shared "q" and "Q" streams, made once per document.
    void EnsureSaveRestoreStreams();
    // True when an item of Items refers to ObjectNumber; an item that is no
    // reference raises EkxInvalidCast.
    static bool ArrayHasReference(const TkxPDFArrayObject* Items, int32_t ObjectNumber);
    // Underlay: a copy of StampRef first. Overlay: the old content wrapped in
    // the shared q/Q streams once, then a copy of StampRef last.
    void InsertIntoContentsArray(TkxPDFArrayObject* Items, const TkxPDFIndirectReference* StampRef, bool Overlay);
    // Puts a copy of StampRef into the page's /Contents (Contents: its
    // current value, nil when it has none). EUnexpectedError "Unexpected
    // content object for page %d" for a value that is neither a reference
    // nor an array.
    void AddToPageContents(int32_t PageIndex, TkxPDFObject* Contents, const TkxPDFIndirectReference* StampRef,
                           bool Overlay);
    // Width and height of the visible page box (/CropBox, else /MediaBox,
    // else US Letter) / its four coordinates, in Unit. EInvalidPageError for
    // a page number outside the document.
    void GetMediaBox(int32_t PageNo, TkxMeasurementUnit Unit, double& Width, double& Height);
    void GetCropBox(int32_t PageNo, TkxMeasurementUnit Unit, TkxFloatRect& Box);
    // The page's visible box array (/CropBox, else /MediaBox); nil when none.
    TkxPDFArrayObject* GetPageBoxArray(int32_t PageNo);
    // Sets Template's Angle (SavedAngle), X and Y for page PageNo from the
    // saved position (measured from the visible box's top-left corner) and
    // answers the page box in points in PageBox.
    void PlaceStampOnPage(TkxCustomWatermarkTemplate* Template, int32_t PageNo, int32_t SavedAngle, double SavedX,
                          double SavedY, TkxFloatRect& PageBox);
    // Sets Name to the key of FontDict's first entry describing Font (base
    // font, subtype, encoding); Name keeps its value when nothing matches.
    void FindFontResourceName(TkxPDFDictObject* FontDict, const graphics::TFont& Font, std::string& Name,
                              uint8_t EncodingIndex);

    // ---- shape drawing ----
    // (kxCstPDFDocShapes.cpp) The content that draws Shape on page PageNo,
    // line width and graphics state set before the path; empty for a class
    // that is no shape.
    void DrawShapeContent(const TkxWatermarkTemplate* Shape, int32_t PageNo, const std::u16string& GSName,
                          std::string& Content);

    // ---- watermarks ----
    // (kxCstPDFDocWatermark.cpp) Puts Template onto every page of PageRange
    // (empty: every page): a text template (kxCstPDFDocWatermark.h) gets its
    // placeholders resolved ("<%PageNo%>", "<%TotPage%>", dates, information
    // texts, others through OnCalcVariables) and one new content stream per
    // page, under or over the page's content; a shape is drawn over it.
    // Other templates draw nothing. Afterwards a text template's Text holds
    // the last page's text and its Angle lies in -359..359; its X and Y are
    // as they were. Range errors are raised before any page changes.
    void ApplyWatermark(TkxWatermarkTemplate* Template, const std::string& PageRange);

    // ---- attachments ----

private:
    // Writer internals (kxCstPDFDocWrite.cpp).
    int64_t OutputPosition() const;
    void PutText(const std::string& Text);
    bool WriterEncrypts() const;
    std::string ValueText(int32_t ObjectNumber, TkxPDFObject* Obj);
    void PrepareStream(int32_t ObjectNumber, TkxPDFStreamObject* Stream, std::string& DictText, std::string& Data,
                       bool& Direct);
    TkxPDFObject* ResolveFilterValue(TkxPDFDictObject* Dict, bool& IsArray, std::vector<std::string>& Names);
    void PutFilterFirst(TkxPDFDictObject* Dict, const std::string& FilterName, const std::vector<std::string>& OldNames);

protected:
    // Builds a fresh state (new document number, new store, lists and holders).
    std::unique_ptr<TkxPDFDocumentState> NewState();

    std::unique_ptr<TkxPDFDocumentState> FState;

    // The component's own settings; Reset and Clear leave them alone.
    TkxMeasurementUnit FMeasurementUnit = muPixels;
    TkxPageLayout FPageLayout = plNone;
    TkxPageMode FPageMode = pmNone;
    bool FOpenAfterSave = false;
    TkxMergeOptions FMergeOptions;
    bool FShowSetupDialog = true;
    std::unique_ptr<TkxEMailInfo> FEMailInfo;
    bool FEMailAfterSave = false;
    TkxBaseDlg* FSetupDialog = nullptr;   // not owned (a component of the host)
    std::string FFilename;
};

}  // namespace kx
