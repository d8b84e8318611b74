// One PDF file held in memory: TPDFDocument with its table of indirect objects
// (TPDFIndObj, each parsed from the file text on first use), the
// cross-reference entries read from the file or prepared by the writer
// (TPDFXRefEntry), the trailer, the object structure that owns every PDF
// object of the document, the page tree, the fonts, the XMP packet and the
// state of the standard security handler (TPDFEncryption).
//
// The class is implemented in several files, one per concern; each section of
// the class below names its file:
//   SorvikPDFLibraryDocument.cpp          model, numbering, lookups, blank document
//   SorvikPDFLibraryDocumentWrite.cpp     the writer (full rewrite, incremental, stash)
//   SorvikPDFLibraryDocumentLoad.cpp      parsing indirect objects on first use
//   SorvikPDFLibraryDocumentOpen.cpp      reading a file into the model
//   SorvikPDFLibraryDocumentEmbedded.cpp  embedded files
//   SorvikPDFLibraryDocumentSecurity.cpp  the standard security handler
//
// Ownership: the document owns its structure (and through it every PDF
// object), its object table, page tree, lists, fonts, XMP object, object-stream
// caches and XFA holder. A TPDFIndObj refers to its value but never frees it.
//
// Everything read from a file is untrusted: offsets and lengths are 64-bit and
// checked against the file text before use; object numbers above
// kMaxObjectNumber never size a table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryHolders.h"
#include "pdflibrary/SorvikPDFLibraryStructure.h"

namespace pdflib {

class TPDFDocument;
class TPDFPageTree;           // SorvikPDFLibraryPageTree
class TPDFFont;               // SorvikPDFLibraryFont
class TSorvikPDFLibraryXMP;   // SorvikPDFLibraryXMP
class TPDFXRefReader;         // SorvikPDFLibraryXRef
class TVPLRawAnalyser;        // the raw repair scan

// A document operation that cannot complete (for example numbering a new
// object when every number a cross-reference table can hold is taken, or
// writing an offset that does not fit its 10-digit field).
class EPDFDocumentError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// One cross-reference entry as read from the file or prepared by the writer.
struct TPDFXRefEntry {
    int32_t ObjectNumber = 0;
    int32_t Generation = 0;          // the writer stores 65535 for entry 0
    int64_t Offset = 0;              // byte offset of "N G obj"; 0 for entries in an object stream
    bool InUse = false;
    int32_t ObjectStreamNumber = 0;  // for an entry in an object stream
    int32_t Index = 0;               // position inside that object stream
    bool Compressed = false;         // true for an entry in an object stream
};

// The decoded form of one object stream, cached on its TPDFStream and kept in
// the document's object-stream caches.
class TPDFObjectStream : public rtl::TObject {
public:
    std::string Data;            // decoded data
    TPDFArray* Pairs = nullptr;  // number/offset pairs (owned by the structure), or nullptr
    int32_t First = 0;           // /First
    int32_t Count = 0;           // /N
    // (object number, pair index) of every pair but one naming the stream
    // itself, sorted by number (the first pair of a number kept); made on
    // the first member not found at its stated index.
    std::vector<std::pair<int32_t, int32_t>> Members;
    bool MembersMade = false;
    // The decoded data are freed once every table entry that names the
    // stream has taken its text (Pending entries, counted at the first one;
    // -1 before); a later request decodes them again.
    int32_t Pending = -1;
    std::unordered_set<int32_t> Served;
    bool DataFreed = false;
    // The data stop short of the stream's: the document's budget cut the
    // decoding, a filter could not be applied, or the encoded data stop
    // before their filter's end mark. A member that lies beyond them, or
    // that runs to their end and is not closed there, is unreadable, never
    // null or cut.
    bool Incomplete = false;
};

// The standard security handler's reading of the /Encrypt dictionary.
struct TPDFEncryption {
    bool Present = false;            // the trailer has /Encrypt
    bool Read = false;               // /Encrypt has been read (once, on demand)
    int32_t KeyLength = 0;           // bits; 0 until a supported handler is recognised
    int32_t Revision = 0;            // /R; 0 when the handler is not supported
    int32_t Version = 0;             // /V; 0 when the handler is not supported
    std::string O, U, OE, UE, Perms; // raw bytes (OE, UE, Perms: revisions 5 and 6)
    int32_t P = 0;                   // /P
    uint8_t AesMode = 0;             // 0 RC4, 1 AESV2, 2 AESV3
    int32_t EncryptObjectNumber = 0; // object number of /Encrypt when it is a reference, else 0
    bool EncryptMetadata = true;     // /EncryptMetadata
    // Crypt filter /Identity for strings (/StrF), streams (/StmF) and
    // embedded-file streams (/EFF, which defaults to /StmF): left in clear.
    bool StringsClear = false;
    bool StreamsClear = false;
    bool FilesClear = false;
    // The one crypt filter of /CF that those not /Identity name (/StdCF).
    std::string UsedFilterName;

    // Crypt filters of /CF that a stream may name in a /Crypt filter of its
    // own (ISO 32000-1, 7.4.10): those with /CFM /None leave its data in the
    // clear; those whose method or key length differ from what the handler
    // applies cannot be decrypted here, and their data stay as stored.
    std::vector<std::string> ClearFilters;
    std::vector<std::string> ForeignFilters;

    // How a stream's /Crypt filter of this /Name (empty: none given) reads:
    // in the clear (Identity, the default, or /CFM /None), not readable
    // here, or else decrypted by the handler like any stream.
    bool CryptFilterClear(const std::string& Name) const;
    bool CryptFilterForeign(const std::string& Name) const;
};

// The /Name of a /Crypt filter's parameters (a dictionary, or null), or
// empty when there is none.
std::string CryptFilterName(TPDFObject* Parms);

// ---------------------------------------------------------------------------
// TPDFIndObj: one indirect object of a document.

class TPDFIndObj : public rtl::TObject {
public:
    // Not loaded, no value, nothing kept, not missing, parse mode 2.
    explicit TPDFIndObj(TPDFDocument* Document);

    TPDFDocument* GetDocument() const { return FDocument; }
    int32_t GetObjectNumber() const { return FObjectNumber; }
    int32_t GetGeneration() const { return FGeneration; }
    bool IsLoaded() const { return FLoaded; }
    // The value as held (nullptr until loaded); LoadValue parses it first.
    TPDFObject* GetValue() const { return FValue; }
    int64_t GetOffset() const { return FOffset; }
    int64_t GetLength() const { return FLength; }
    bool IsHeldDecrypted() const { return FHeldDecrypted; }
    bool IsTextKept() const { return FTextKept; }
    const std::string& GetOwnText() const { return FOwnText; }
    bool IsTextInStashFile() const { return FTextInStashFile; }
    bool IsCompressed() const { return FCompressed; }
    int32_t GetObjectStreamNumber() const { return FObjectStreamNumber; }
    int32_t GetIndexInObjectStream() const { return FIndexInObjectStream; }
    bool IsMissing() const { return FMissing; }
    int32_t GetParseMode() const { return FParseMode; }
    void SetParseMode(int32_t Value) { FParseMode = Value; }
    // Keeps Text as the object's own text ("N G obj" ... "endobj"); the entry
    // is parsed from it on the next LoadValue.
    void SetOwnText(const std::string& Text);

    // The value's IsChanged; false without a value.
    bool IsChanged() const;

    // ---- loading objects (SorvikPDFLibraryDocumentLoad.cpp) ----
    // The value, parsed on first use and decrypted once after loading; a null
    // object when parsing failed.
    TPDFObject* LoadValue();
    // Parses the entry (ParseAtOffset for parse modes above 0).
    void ParseOwnText();
    void ParseAtOffset();
    // Stream data finders. Text is the text that holds the object; Start is
    // the 0-based position in Text where the object's value begins (after
    // "obj"). On success Start becomes the 0-based position of the first data
    // byte and Length the number of data bytes.
    bool FindStreamDataStrict(std::string_view Text, int64_t& Start, int64_t& Length);
    bool FindStreamDataNone(std::string_view Text, int64_t& Start, int64_t& Length);
    bool FindStreamDataLenient(std::string_view Text, int64_t& Start, int64_t& Length);
    // Token readers. The Take forms remove the token from the start of Text;
    // the Read forms read at a 1-based position of the document's file text
    // and move the position past the token. An empty text when none is found.
    static std::string TakeNumberToken(std::string_view& Text);
    static std::string TakeKeywordToken(std::string_view& Text);
    std::string ReadNumberAt(int64_t& Position) const;
    std::string ReadKeywordAt(int64_t& Position) const;

    // ---- writing (SorvikPDFLibraryDocumentWrite.cpp) ----
    // The text of the object: "N G obj" LF value LF "endobj" LF.
    void ObjectToText(std::string& Text);
    // A value that is a reference written as a copy of what it names.
    void WriteReferencedValue(std::string& Text);
    // Encrypts the value held decrypted with its object key (security handler).
    void EncryptBeforeWrite();
    // Decrypts a value not yet held decrypted when the document can be decrypted.
    void DecryptAfterLoad();
    // Moves the value's text out of the object (own text or stash file).
    void StashObjectText();
    // The text the entry is parsed from: the file text, the stash file or the own text.
    std::string GetSourceText();

private:
    friend class TPDFDocument;

    TPDFDocument* FDocument;
    int32_t FObjectNumber = 0;
    int32_t FGeneration = 0;
    bool FLoaded = false;
    TPDFObject* FValue = nullptr;      // owned by the document's structure
    int64_t FOffset = 0;               // 0-based offset of "N G obj" in the file text; <= 0: none
    int64_t FLength = 0;               // bytes from the offset up to the next object or section
    bool FHeldDecrypted = false;
    bool FTextKept = false;
    std::string FOwnText;
    bool FTextInStashFile = false;
    bool FCompressed = false;
    int32_t FObjectStreamNumber = 0;
    int32_t FIndexInObjectStream = 0;
    bool FMissing = false;
    int32_t FParseMode = 2;
};

// ---------------------------------------------------------------------------
// TPDFDocument

class TPDFDocument : public rtl::TObject {
public:
    // =======================================================================
    // ---- model (SorvikPDFLibraryDocument.cpp) ----
    // =======================================================================
    TPDFDocument();
    ~TPDFDocument() override;

    void InitFields();
    // Empties the document: structure, trailer (a new empty one), object
    // table, file text, page tree (a new one without root), lists, fonts,
    // passwords, extra header text and the security state.
    void ClearDocument();
    // The blank one-page document (612 x 792); result 1.
    int32_t MakeBlankDocument();

    // Makes Value a new indirect object numbered one above the highest number
    // in the table, in any reference and the trailer's /Size - 1 (generation
    // 0) and keeps /Size up to date. When that number would exceed
    // kMaxObjectNumber, the lowest number that no object has and no reference
    // names is taken instead (FreeObjectNumber); EPDFDocumentError when there
    // is none.
    TPDFIndObj* AppendIndirectObject(TPDFObject* Value, bool Sort);
    TPDFIndRef* AppendIndirectRef(TPDFObject* Value);
    // The entry with that number (the generation is not compared), else nullptr.
    TPDFIndObj* FindIndirectObject(int32_t Number) const;
    // What tells from the raw bytes of object Number's stream (dictionary
    // Dict) whether they are whole (SorvikPDFLibraryDocumentSecurity.cpp):
    // AES blocks, or a complete zlib stream (decrypted first under RC4).
    // Number -1: not known, and RC4 Flate data then tell nothing. CheapOnly:
    // no inflating of data in the clear, for the check of every stated
    // length (encrypted data are decrypted anyway).
    TStreamDataCheck StreamDataCheck(TPDFDictionary* Dict, int32_t Number, int32_t Generation,
                                     bool CheapOnly = false);
    void SortObjectIndex();
    // Removes (and frees) the first entry with that number and generation.
    void DeleteIndirectObject(int32_t Number, int32_t Generation);

    TPDFDictionary* GetRootDict();
    TPDFDictionary* GetInfoDict();
    // The page tree root; nullptr when the catalog has no /Pages dictionary.
    TPDFDictionary* GetPagesRoot();
    // Cuts the outline where a /First or /Next comes back to an item already
    // in the tree, so that every item is reached once; the parents whose
    // children changed get /Last, /Prev, /Parent and /Count that match the
    // items written, and items no longer reached are removed. An outline
    // without such a loop is left exactly as it is.
    void MendOutlineTree();

    // Sets an information entry (and its XMP property when the XMP unit is
    // present). Flag is passed on and has no effect.
    void SetInfoEntry(const std::string& Name, const std::u16string& Text, int32_t Flag = 0);
    void SetInfoString(const std::string& Name, const std::string& Bytes);
    // The trailer's /ID array, made when missing.
    TPDFArray* EnsureTrailerId();
    // The XMP packet text of the catalog's /Metadata (empty when there is none).
    void ReadMetadataStream(std::string& Text);

    int32_t FontCount() const;
    TPDFFont* FontAt(int32_t Index) const;
    bool OwnsFont(const TPDFFont* Font) const;
    int32_t ListItemCount() const;
    rtl::TObject* ListItem(int32_t Index) const;

    // Loads (and decrypts when due) the object and everything it refers to.
    void LoadObjectTree(int32_t Number);
    void LoadReferencedObjects(TPDFObject* Value);
    // 1-based page number of a page reference; 0 when none matches.
    int32_t PageNumberOfRef(TPDFIndRef* Ref);

    // Fills in, for each number among Holders' keys, who refers to it among
    // the objects that the trailer reaches (what a reader of the saved file
    // finds; objects nothing reaches hold nothing). Every object of a file
    // read is parsed first, as before the first new object number is given
    // out. One walk over the document: asked once per operation, and only
    // for an object about to change that is indirect.
    void FindReferenceHolders(TPDFReferenceHolders& Holders);
    // Gives the trailer an information dictionary and the catalog a metadata
    // stream of their own where another object refers to the same one (or
    // to a link of the chain to it), before either is changed in place;
    // done once for each of them.
    void OwnInfoAndMetadata();

    // Structure callbacks.
    void ResolveObjectNumber(TPDFIndRef* Sender, int32_t ObjectNumber, int32_t Generation, TPDFObject*& Result);
    void RegisterNewObject(rtl::TObject* Sender, int32_t& ObjectNumber, int32_t& Generation, TPDFObject* Value);

    // Appends a table entry that is parsed on first use (not loaded), with the
    // document's parse mode; the number index is not rebuilt.
    TPDFIndObj* AppendTableEntry(int32_t Number, int32_t Generation, int64_t Offset, int64_t Length,
                                 bool Compressed, int32_t ObjectStreamNumber, int32_t Index);

    // Accessors.
    TPDFStructure* GetStructure() const { return FStructure.get(); }
    TPDFDictionary* GetTrailer() const { return FTrailer; }
    TPDFPageTree* GetPageTree() const { return FPageTree.get(); }
    TSorvikPDFLibraryXMP* GetXMP() const { return FXMP.get(); }
    int32_t ObjectCount() const { return static_cast<int32_t>(FObjectTable.size()); }
    TPDFIndObj* ObjectAt(int32_t Index) const;   // nullptr out of range
    const std::string& GetVersion() const { return FVersion; }
    void SetVersion(const std::string& Value) { FVersion = Value; }
    const std::string& GetFileText() const { return FFileText; }
    void SetFileText(std::string Text) { FFileText = std::move(Text); }
    int32_t GetParseMode() const { return FParseMode; }
    void SetParseMode(int32_t Value) { FParseMode = Value; }
    const std::u16string& GetFileName() const { return FFileName; }
    void SetFileName(const std::u16string& Value) { FFileName = Value; }
    int64_t GetFileSize() const { return FFileSize; }
    bool GetKeepModificationDate() const { return FKeepModificationDate; }
    void SetKeepModificationDate(bool Value) { FKeepModificationDate = Value; }
    double GetUnitScale() const { return FUnitScale; }
    int32_t GetOrigin() const { return FOrigin; }
    const std::string& GetExtraHeaderText() const { return FExtraHeaderText; }
    void SetExtraHeaderText(const std::string& Value) { FExtraHeaderText = Value; }
    const std::u16string& GetStashFileName() const { return FStashFileName; }
    void SetStashFileName(const std::u16string& Value) { FStashFileName = Value; }
    bool IsLinearized() const { return FLinearized; }
    const std::vector<TPDFXRefEntry>& GetEntries() const { return FEntries; }
    int64_t GetLastStartXRef() const { return FLastStartXRef; }
    rtl::TObjectList* GetUnownedList() const { return FUnownedList.get(); }
    rtl::TObjectList* GetOwnedList(int32_t Index) const;   // 0..2, nullptr otherwise
    rtl::TObjectList* GetFontList() const { return FFonts.get(); }

private:
    // Page tree, font and XMP calls, kept together in one block of
    // SorvikPDFLibraryDocument.cpp; the other files of the class make, free
    // and call those objects only through these.
    void NewPageTree(TPDFDictionary* Root, bool WithDeleteEvent);
    int32_t SelectedPageNumber() const;
    void SelectPageNumber(int32_t Number);
    void RefreshFontSubsets();
    void NewXMP(const std::string& PacketText);
    void SetXMPProperty(const std::string& Name, const std::u16string& Text);
    bool SaveXMPPacket(std::string& PacketText);
    // A new hexadecimal string holding the MD5 of the current time's text.
    TPDFString* NewFileIdentifier();
    // The highest object number that a reference names or the trailer's
    // /Size reserves (up to kMaxObjectNumber); parses every object of a file
    // read on its first call.
    int32_t HighestNumberReferenced();
    bool FEveryObjectParsed = false;
    // The lowest number up to kMaxObjectNumber that no object of the table
    // has and no reference of the document names (a reference to a number
    // without an object reads as null, and must go on doing so), taken for
    // the new object; 0 when every number is taken. The numbers taken are
    // gathered on the first call and kept up to date by the calls after it.
    int32_t FreeObjectNumber();
    std::vector<bool> FNumbersTaken;
    int32_t FFreeNumberCursor = 1;
    // Calls Visit for every reference in the trailer and in the values of
    // the objects parsed so far; with OutputOnly, not in the source's own
    // structure (IsSourceStructure), which is never written.
    void ForEachReference(const std::function<void(const TPDFIndRef*)>& Visit, bool OutputOnly = false) const;
    // Numbers past kMaxObjectNumber, 2^31 and beyond included (PastLimitKey),
    // that the cross-reference data, the raw scan or an object stream's
    // member list hold as objects (at most kMaxNumbersPastLimitKept). Such an
    // object cannot be written under its number; a document whose values
    // refer to one is refused (ReferencesObjectPastLimit) rather than saved
    // without it.
    std::unordered_set<int64_t> FHeldPastLimit;
    // Keeps Number (as PastLimitKey gives it) when it is past the limit.
    void NoteNumberPastLimit(int64_t Number);
    // True when a value that is written refers to an object held past the
    // limit, or an object in use lies in an object stream that cannot be
    // reached (FMemberPastReach).
    bool ReferencesObjectPastLimit();
    // The information dictionary and the metadata stream that
    // OwnInfoAndMetadata found the document's own.
    const TPDFObject* FOwnInfo = nullptr;
    const TPDFObject* FOwnMetadata = nullptr;

    TVPLSortedUniqueIntegerList FNumbersSeen;   // object numbers taken from the xref data
    std::vector<TPDFXRefEntry> FEntries;
    int32_t FEntryCount = 0;
    int64_t FStashReadPosition = 0;
    int64_t FLastStartXRef = -1;
    std::vector<int64_t> FSectionOffsets;
    std::vector<std::unique_ptr<TPDFObjectStream>> FObjectStreamCaches;
    std::unique_ptr<TSorvikPDFLibraryXMP> FXMP;
    std::unique_ptr<rtl::TObjectList> FUnownedList;
    bool FKeepModificationDate = false;
    std::string FVersion;
    std::string FFileText;
    std::unique_ptr<TPDFStructure> FStructure;
    std::vector<std::unique_ptr<TPDFIndObj>> FObjectTable;
    std::vector<int32_t> FNumberIndex;     // object numbers, ascending
    std::vector<int32_t> FPositionIndex;   // table positions, parallel to FNumberIndex
    TPDFDictionary* FTrailer = nullptr;    // belongs to the structure
    std::unique_ptr<TPDFPageTree> FPageTree;
    std::unique_ptr<rtl::TObjectList> FOwnedLists[3];
    std::unique_ptr<rtl::TObjectList> FFonts;   // owns TPDFFont objects
    bool FLinearized = false;
    double FUnitScale = 1.0;
    int32_t FOrigin = 0;
    std::u16string FStashFileName;
    std::unique_ptr<TVelqoPDFWideFileStream> FStashFile;
    std::string FExtraHeaderText;
    std::unique_ptr<rtl::TObject> FXFAHolder;   // nothing in this system sets it
    int32_t FParseMode = 2;
    std::u16string FFileName;
    int64_t FFileSize = 0;

public:
    // =======================================================================
    // ---- writing (SorvikPDFLibraryDocumentWrite.cpp) ----
    // =======================================================================
    // Writes the whole document to FileName: into a new temporary file in
    // the same folder, every write and the close checked, then renamed over
    // the target. False (target untouched) when anything fails.
    bool WriteToFile(const std::u16string& FileName);
    // Full rewrite (Incremental false) or the changed objects appended behind
    // an existing file (Incremental true). False when an exception stopped the
    // writing; the stream then holds what was written so far.
    bool WriteToStream(rtl::TStream* Stream, bool Incremental);
    // The version the header is written with: the source's, or where that
    // is no version readers take, the one the written contents need.
    std::string HeaderVersion();
    void WriteMetadataStream(const std::string& PacketText);
    // Stash facility (nothing in this system sets a stash file name).
    void ReadStashedText(int32_t Number, std::string& Text);
    void WriteStashedText(int32_t Number, const std::string& Text);
    // Creates (anew) and closes the stash file around LoadAllObjects.
    void OpenStashFile();
    void CloseStashFile();

    // =======================================================================
    // ---- loading objects (SorvikPDFLibraryDocumentLoad.cpp) ----
    // =======================================================================
    // The text of an entry: the file text at its offset for its length, or
    // "N G obj" CR + the member's bytes from its object stream.
    void ReadObjectText(TPDFIndObj* Entry, std::string& Text);
    // The entry's offset in the file text; 0 for an entry in an object stream
    // or without offset.
    int64_t FileOffsetOf(const TPDFIndObj* Entry) const;
    // Bytes decoded from object streams since the file was read (every
    // decode counts, a second one of the same stream too), and the decoded
    // bytes held now.
    int64_t GetObjectStreamBytesDecoded() const { return FObjectStreamBytesDecoded; }
    int64_t ObjectStreamBytesHeld() const;
    // True once an object of the file could not be read whole: a stream
    // whose data have no end that can be found, or an object-stream member
    // whose stream cannot be decoded. Written without it, the document would
    // lose that object, so the file is not opened (or not saved) at all.
    bool HasUnreadableObject() const { return FUnreadableObject; }

private:
    friend class TPDFIndObj;
    bool FUnreadableObject = false;
    // The metadata stream stands behind a filter that cannot be applied: its
    // packet cannot be read, and the stream is written as the source holds it.
    bool FMetadataKept = false;
    // The cached decoded form of an object stream container, made on first
    // use; members it names past kMaxObjectNumber are noted then
    // (NoteNumberPastLimit).
    TPDFObjectStream* ObjectStreamOf(TPDFStream* Container);
    // The decoded object stream of a container entry (loaded and decrypted
    // once), nullptr when it is no object stream or has no pairs.
    TPDFObjectStream* LoadObjectStream(TPDFIndObj* ContainerEntry);
    // A stream of /Type /ObjStm, or one with a numeric /N and /First.
    static bool IsObjectStream(TPDFStream* Stream);
    // A stream of /Type /ObjStm or /Type /XRef: how the source stored its
    // objects, never a value of the document (SorvikPDFLibraryDocumentWrite.cpp).
    static bool IsSourceStructure(const TPDFObject* Value);
    // The pair index of object Number in the object stream, -1 when no pair
    // names it (pairs naming the container itself are passed over).
    static int32_t ObjectStreamMember(TPDFObjectStream& Cache, int32_t ContainerNumber, int32_t Number);
    // Nesting of object loads in progress (a /Length or container that is
    // itself being loaded); bounded by kMaxNestedObjectLoads.
    int32_t FLoadDepth = 0;
    // The stream's data (an object stream's, the metadata packet) decoded
    // within what is left of the document's budget for decoded data (empty
    // once it is spent). Complete: false when the budget cut them, a filter
    // could not be applied or the memory ran short while decoding. Cut (when
    // given): a filter whose end mark is required found the data stopping
    // before it, so that they hold only the beginning of what was encoded.
    std::string DecodeWithinBudget(TPDFStream* Container, bool& Complete, bool* Cut = nullptr);
    // True when every filter of the stream is one the filter chain applies
    // (a /Crypt filter: one whose data are in the clear, or that the
    // security handler decrypted), and there are no more of them than it
    // applies: otherwise the data it decodes are still encoded, and whatever
    // is parsed from them is no object.
    bool FiltersDecodable(TPDFStream* Stream);
    // True when the security handler decrypts the stream's data as it is
    // read (SorvikPDFLibraryDocumentSecurity.cpp).
    bool HandlerDecryptsStream(const TPDFStream* Stream);
    static bool DecodedToNothing(TPDFStream* Container, const std::string& Data);
    // Records that Number took its text from the object stream; frees the
    // data when every table entry naming the stream has.
    void ObjectStreamMemberServed(TPDFObjectStream& Cache, int32_t ContainerNumber, int32_t Number);
    int64_t FObjectStreamBytesDecoded = 0;
    // Table entries per object-stream container (entries that lookups
    // answer); made on first use, dropped whenever the table is indexed anew.
    std::unordered_map<int32_t, int32_t> FMembersPerObjectStream;
    bool FMembersPerObjectStreamValid = false;

public:
    // =======================================================================
    // ---- opening (SorvikPDFLibraryDocumentOpen.cpp) ----
    // =======================================================================
    // The table is filled with AppendTableEntry, the page tree made with
    // NewPageTree(root, true), and LoadAllObjects' stash option brackets the
    // loading with OpenStashFile / CloseStashFile.
    // 0 opened; 1 encrypted and no password accepted; 2 damaged; 3 its
    // values refer to an object numbered past kMaxObjectNumber.
    int32_t ReadFromStream(rtl::TStream* Stream, const std::u16string& Password);
    int32_t OpenStructure(const std::u16string& Password);
    bool ReadHeaderVersion();
    bool ReadCrossReference();
    void BuildObjectTable();
    void OnXRefEntry(int64_t Number, int32_t GenerationOrIndex, int64_t OffsetOrStreamNumber, char Kind);
    void OnXRefTrailer(const std::string& Text);
    void OnXRefSection(int64_t Offset);
    bool RemoveEncryption();
    void LoadAllObjects(bool Stash);

private:
    // Repairs of the cross-reference data, each run at most once per open.
    // The raw scan gives the entries and the trailer. With KeepSections the
    // entries read from the sections stand (the newest per number) where
    // they lead to their object, and the scan adds only objects that no
    // section lists, never one that a section marks free; without it the
    // scan replaces the entries (keeping what the data said about objects
    // inside object streams).
    void RebuildEntriesFromScan(rtl::TStream& Stream, bool KeepSections);
    // Removes the entries of objects said to lie in an object stream whose
    // number names something else (a catalog, a page-tree node, nothing)
    // and builds the object table again; true when there were such entries.
    bool DropEntriesInFalseContainers();
    // Every cross-reference stream among the objects the scan found, newest
    // first, each read with its /Prev chain: their entries for objects in
    // object streams (the newest per number) and the newest dictionary's
    // text (empty when there is none), with the offset of the section it
    // came from in TrailerAt (-1 when none).
    void ReadScannedXRefStream(rtl::TStream& Stream, const TVPLRawAnalyser& Analyser,
                               std::vector<TPDFXRefEntry>& Entries, std::string& TrailerText, int64_t& TrailerAt);
    // A trailer made from the objects the scan found when the file has no
    // readable one: /Root (the last catalog), /Info and /Encrypt (the last
    // dictionary of the standard handler); nullptr without a catalog.
    TPDFDictionary* TrailerFromScan();
    // True when the trailer's /Root is a reference to an object the entries
    // hold.
    bool RootListed() const;
    // Entries whose offset does not lead to their "N G obj" header take the
    // offset of the last such header in the file.
    void RepairEntryOffsets(rtl::TStream& Stream);

    // The dictionary of the object whose "N G obj" stands at Offset (up to
    // Length bytes of it, 4096 at most) names /N and /First before any
    // stream data: it may be an object stream.
    bool HeadNamesObjectStream(int64_t Offset, int64_t Length) const;
    // Rows and scanned headers of objects numbered past kMaxObjectNumber (up
    // to 2^31 - 1, at most kMaxNumbersPastLimitKept of them), the newest per
    // number. Such an object cannot be written under its number, but an
    // object stream among them holds members numbered within the limit:
    // the stream gets an entry of its own (AddObjectStreamsPastLimit), and
    // its members are read from it and written like any others.
    std::unordered_map<int32_t, TPDFXRefEntry> FRowsPastLimit;
    // Keeps the row of Number when it is past the limit and no row of it is
    // kept yet (Replace: also in place of a kept row whose offset does not
    // lead to the object's header).
    void KeepRowPastLimit(int64_t Number, int32_t Generation, int64_t Offset, bool Replace);
    // Adds to the entries the kept row of every object stream numbered past
    // the limit that an entry in use names as its container, and, after the
    // raw scan, of every one the scan found; the writer never writes those
    // numbers.
    void AddObjectStreamsPastLimit();
    // An entry in use lies in an object stream numbered from 2^31 on, which
    // no entry can hold: the member cannot be read, and the document is
    // refused like one that refers to an object past the limit.
    bool FMemberPastReach = false;

    std::vector<int32_t> FPendingFree;   // free entries of the section being read
    bool FEntryOverflow = false;         // more entries than the file can hold
    int64_t FMaxEntries = 0;
    // One attempt of OpenStructure; NoPages is set when it failed for want
    // of a catalog or a page tree only.
    int32_t OpenStructureAttempt(const std::u16string& Password, bool& NoPages);
    // Objects of object streams that no cross-reference stream lists, found
    // through the dictionaries of the streams the raw scan came across; run
    // once the password is known, since the streams may be encrypted.
    void ExpandScannedObjectStreams();
    // /Root from the last catalog among the members of object streams.
    void RootFromObjectStreams();
    bool FForceRawScan = false;          // the next ReadCrossReference rebuilds from the raw scan
    bool FScanDropsSections = false;     // ... and the scan takes no entry of the sections read
    // Numbers that the sections decided when the scan kept them (listed in
    // use or marked free): no object stream the scan finds brings them back.
    std::unordered_set<int32_t> FDecidedBySections;
    bool FRawScanRan = false;            // the entries of this attempt come from the raw scan
    bool FFalseContainerRows = false;    // rows naming no object stream were dropped in this attempt

public:

    // =======================================================================
    // ---- embedded files (SorvikPDFLibraryDocumentEmbedded.cpp) ----
    // =======================================================================
    // Reference to a new file specification holding the whole file (named
    // in /UF and /F without its folders), or nullptr when the file cannot be
    // opened or read or the objects cannot be made; the document is then
    // unchanged.
    TPDFIndRef* CreateEmbeddedFile(const std::u16string& FileName, const std::string& MimeType);
    // Days since 30 December 1899 of a count of 100-nanosecond units since
    // 1 January 1601 given as its low and high 32-bit parts.
    static double FileTimeToDateTime(uint32_t LowPart, uint32_t HighPart);

    // =======================================================================
    // ---- fonts (SorvikPDFLibraryDocumentFonts.cpp) ----
    // =======================================================================
    // Adds standard font Index (0..13) to the font list.
    TPDFFont* AddStandardFont(int32_t Index);

    // =======================================================================
    // ---- security (SorvikPDFLibraryDocumentSecurity.cpp) ----
    // =======================================================================
    // 0 without /Encrypt, 1 standard handler understood, 2 otherwise (another
    // handler, or a /V, /R or crypt filter it does not support: no password
    // can ever open such a file); reads /Encrypt once.
    int32_t EncryptionState();
    // State 1 with a user or owner password accepted.
    bool IsDecryptable();
    void ReadEncryptDictionary();
    // Tries Password as user and as owner password. An accepted password
    // replaces the accepted state; a refused one leaves an earlier accepted
    // password (and its key) in force.
    void TryPassword(const std::u16string& Password);
    // Both leave the file key in the working key on success. Without /Encrypt
    // they succeed exactly for the empty password.
    bool CheckUserPassword(const std::u16string& Password);
    bool CheckOwnerPassword(const std::u16string& Password);
    // Revisions 2 to 4: from the owner and user password bytes, working P,
    // the first /ID string (empty without /ID) and the record, the computed O
    // (when empty), the working key and the computed U. Handler kinds 3 and 6:
    // AES mode 2 and MakeAes256Entries.
    void ComputeFileKey();
    // A new random 32-byte working key and the computed U, UE, O, OE and Perms
    // for revisions 5 and 6 from the password bytes and working P.
    void MakeAes256Entries();
    // The revision 6 hash of Input; U is nullptr for the user password.
    // Password is used up to PasswordLength bytes.
    std::string HashRevision6(const std::string& Input, const std::string& Password, const std::string* U,
                              int32_t PasswordLength);
    void DecodePermissions(int32_t P);
    // Empty for the /Encrypt dictionary's own object and while no key is in use.
    std::string ComputeObjectKey(int32_t Number, int32_t Generation);
    // Change the value's strings and streams in place (recursively; each object
    // once per call). Decryption does nothing unless a password was accepted;
    // an empty key does nothing. Cross-reference streams, streams behind an
    // Identity crypt filter and, with /EncryptMetadata false, /Metadata streams
    // keep their data as it is both ways.
    void DecryptObjectValue(const std::string& Key, TPDFObject* Value);
    void EncryptObjectValue(const std::string& Key, TPDFObject* Value);
    // Gives a new embedded-file stream its own crypt filter, the one /EFF
    // names, when the document's /EFF and /StmF differ (see the definition).
    void NameEmbeddedFileCryptFilter(TPDFStream* Stream);
    // Resets the record and every field of the security state.
    void ClearSecurityState();
    const TPDFEncryption& GetEncryption() const { return FEncryption; }
    bool IsUserAccepted() const { return FUserAccepted; }
    bool IsOwnerAccepted() const { return FOwnerAccepted; }
    const std::u16string& GetPassword() const { return FPassword; }
    const std::string& GetFileKeyInUse() const { return FFileKeyInUse; }
    const std::string& GetWorkingKey() const { return FWorkingKey; }
    int32_t GetWorkingP() const { return FWorkingP; }
    // Bit 0 print, 1 copy, 2 modify, 3 annotations.
    uint8_t GetPermissions1() const { return FPermissions1; }
    // Bit 0 fill forms, 1 extract for accessibility, 2 assemble, 3 print at high quality.
    uint8_t GetPermissions2() const { return FPermissions2; }
    // 0 RC4 40-bit, 1 RC4 128-bit (and other lengths outside 41..127), 2 AESV2,
    // 3 AESV3 revision 5, 5 RC4 41..127-bit, 6 AESV3 revision 6.
    uint8_t GetHandlerKind() const { return FHandlerKind; }
    const std::string& GetComputedO() const { return FComputedO; }
    const std::string& GetComputedU() const { return FComputedU; }
    const std::string& GetComputedOE() const { return FComputedOE; }
    const std::string& GetComputedUE() const { return FComputedUE; }
    const std::string& GetComputedPerms() const { return FComputedPerms; }

private:
    // The handler kind for the record's key length, AES mode and revision.
    void SelectHandlerKind();
    // File key length n in bytes for the handler kind (revisions 2 to 4).
    size_t FileKeyBytes() const;
    // The first string of the trailer's /ID; empty when there is none.
    std::string FirstFileIdentifier() const;
    // UTF-8 cut to 127 bytes for AES-256, else the system code page.
    std::string PasswordBytes(const std::u16string& Password) const;
    bool CheckAes256Password(const std::u16string& Password, bool Owner);
    void CryptObjectValue(const std::string& Key, TPDFObject* Value, bool Encrypt);
    // True when indirect object Number is the /V of a signature field
    // (/FT /Sig, possibly inherited) of the /AcroForm; the fields are read
    // once, on the first question.
    bool IsSignatureFieldValue(int32_t Number);

    TPDFEncryption FEncryption;
    // Numbers of the signature dictionaries that fields name by reference.
    std::unordered_set<int32_t> FSignatureValueNumbers;
    bool FSignatureValuesRead = false;
    bool FSignatureValuesReading = false;
    std::u16string FPassword;          // the password last accepted
    bool FUserAccepted = false;
    bool FOwnerAccepted = false;
    std::string FFileKeyInUse;         // the key object keys are made from
    std::string FWorkingKey;           // the key the last computation produced
    int32_t FWorkingP = 0;
    uint8_t FPermissions1 = 0;
    uint8_t FPermissions2 = 0;
    uint8_t FHandlerKind = 0;
    std::string FComputedO, FComputedU, FComputedOE, FComputedUE, FComputedPerms;
    std::string FOwnerPasswordBytes, FUserPasswordBytes;
    // ---- end of security ----
};

}  // namespace pdflib
