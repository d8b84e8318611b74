// Reading a PDF file into the document: the whole file is kept in memory, the
// version is taken from the header, the cross-reference data are read (or
// rebuilt by the raw scan when they are unusable), the object table is built
// with each object's position and extent, the standard security handler is
// tried with the empty and the given password, and the page tree is made with
// page 1 selected. Objects are parsed on first use (SorvikPDFLibraryDocumentLoad).
//
// Repairs run as separate steps, each at most once per open: the raw scan
// when the cross-reference data cannot be read or lead to no catalog and page
// tree; once the password is known, the objects of the object streams that
// the scan came across and no cross-reference stream lists; and the
// correction of single entries whose offset does not lead to their object
// header. A file without a "%PDF-" header is read as version 1.4 when its
// catalog and page tree are found.
#include "pdflibrary/SorvikPDFLibraryDocument.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryRebuild.h"
#include "pdflibrary/SorvikPDFLibraryXRef.h"

namespace pdflib {

namespace {

// A read-only stream over text that stays alive and unchanged while the
// stream is used (the document's file text), without a copy of the text.
class TTextViewStream : public rtl::TStream {
public:
    explicit TTextViewStream(std::string_view Text) : FText(Text) {}

    int64_t Read(void* Buffer, int64_t Count) override
    {
        const auto size = static_cast<int64_t>(FText.size());
        if (Count <= 0 || FPosition >= size)
            return 0;
        const int64_t n = std::min(Count, size - FPosition);
        std::memcpy(Buffer, FText.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }

    int64_t Write(const void* /*Buffer*/, int64_t /*Count*/) override { return 0; }

    int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override
    {
        int64_t base = 0;
        if (Origin == rtl::soCurrent)
            base = FPosition;
        else if (Origin == rtl::soEnd)
            base = static_cast<int64_t>(FText.size());
        FPosition = std::max<int64_t>(0, SaturatingAdd(base, Offset));
        return FPosition;
    }

    int64_t GetSize() override { return static_cast<int64_t>(FText.size()); }
    void SetSize(int64_t /*Size*/) override {}

private:
    std::string_view FText;
    int64_t FPosition = 0;
};

bool IsWhiteSpaceByte(char C)
{
    return C == 0 || C == 9 || C == 10 || C == 12 || C == 13 || C == 32;
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// The leading run of "0123456789." in Text.
std::string LeadingVersionRun(std::string_view Text)
{
    size_t n = 0;
    while (n < Text.size() && (IsDigit(Text[n]) || Text[n] == '.'))
        ++n;
    return std::string(Text.substr(0, n));
}

// A version text the writer can put back into a header: numeric and holding
// at least one digit ("%PDF-" followed by nothing, or by ".", is no version).
bool IsVersionText(const std::string& Run)
{
    return IsNumericText(Run) && std::any_of(Run.begin(), Run.end(), IsDigit);
}

// True when "Number Generation obj" starts exactly at Position of Text (the
// number not preceded by another digit). White space between the tokens
// reaches at most 64 bytes; comments of any length may stand there too, and
// between the generation and "obj" nothing need stand, as the loader reads
// them.
bool HeaderStartsAt(std::string_view Text, size_t Position, int32_t Number, int32_t Generation)
{
    if (Position >= Text.size() || (Position > 0 && IsDigit(Text[Position - 1])))
        return false;
    int64_t number = 0;
    int64_t generation = 0;
    size_t end = 0;
    return ObjectHeaderStartsAt(Text, Position, 64, number, generation, end, false, kWholeComments) &&
           number == Number && generation == Generation;
}

// True when "1 0 obj" stands at Position as the off-by-one numbering check
// takes it: single blanks, or comments between the tokens ("1 0 %note", a
// line end, "obj").
bool FirstObjectHeaderAt(std::string_view Text, size_t Position)
{
    if (Text.compare(Position, 7, "1 0 obj") == 0)
        return true;
    int64_t number = 0;
    int64_t generation = 0;
    size_t end = 0;
    return ObjectHeaderStartsAt(Text, Position, 1, number, generation, end, true, kWholeComments) && number == 1 &&
           generation == 0 &&
           Text.substr(Position, end - Position).find('%') != std::string_view::npos;
}

// Where the object loader finds a header for an offset: it starts reading at
// a few positions around the offset and passes over anything that cannot
// start a number (white space, the end of the object before).
constexpr int64_t kLoaderSlackBefore = 7;
constexpr int64_t kLoaderSlackAfter = 4;
constexpr int64_t kLoaderSkipLimit = 256;

bool IsNumberByte(char C)
{
    return IsDigit(C) || C == '.';
}

// True when the loader will find "Number Generation obj" for Offset.
bool HeaderNear(std::string_view Text, int64_t Offset, int32_t Number, int32_t Generation)
{
    const auto size = static_cast<int64_t>(Text.size());
    if (Offset <= 0 || Offset >= size)
        return false;
    const int64_t from = std::max<int64_t>(0, Offset - kLoaderSlackBefore);
    const int64_t to = std::min<int64_t>(size - 1, SaturatingAdd(Offset, kLoaderSlackAfter));
    for (int64_t p = from; p <= to; ++p) {
        int64_t q = p;
        while (q < size && q - p < kLoaderSkipLimit && !IsNumberByte(Text[static_cast<size_t>(q)]))
            ++q;
        if (q < size && HeaderStartsAt(Text, static_cast<size_t>(q), Number, Generation))
            return true;
    }
    return false;
}

// Keys of a cross-reference stream's dictionary that describe the stream,
// not the document: they must not reach a classic trailer.
constexpr const char* kStreamOnlyTrailerKeys[] = {"Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms"};

}  // namespace

// ---------------------------------------------------------------------------
// Reading

int32_t TPDFDocument::ReadFromStream(rtl::TStream* Stream, const std::u16string& Password)
{
    int32_t result = 2;
    try {
        // Nothing of an earlier document survives into this one.
        ClearDocument();
        FObjectStreamBytesDecoded = 0;
        if (Stream == nullptr) {
            ClearDocument();
            return 2;
        }
        FFileSize = Stream->GetSize();
        FStructure->SetParseBudget(
            std::max(kMinParsedValueBudget, FFileSize > INT64_MAX / kParsedValueBytesPerFileByte
                                                ? INT64_MAX
                                                : FFileSize * kParsedValueBytesPerFileByte));
        std::string text;
        if (FFileSize > 0) {
            // Huge pages behind a large file's text: touching tens of megabytes
            // of fresh memory in 4 KiB faults costs more than reading it.
            text.reserve(static_cast<size_t>(FFileSize));
            AdviseHugePages(text.data(), text.capacity());
            text.resize(static_cast<size_t>(FFileSize));
            Stream->Seek(0, rtl::soBeginning);
            Stream->ReadBuffer(text.data(), FFileSize);
        }
        FFileText = std::move(text);

        result = OpenStructure(Password);
        if (result == 2) {
            const size_t header = FFileText.find("%PDF-");
            if (header != std::string::npos && header > 0) {
                // Bytes in front of the header (a mail or download wrapper)
                // can hide the header or shift every offset: one more try
                // without them.
                std::string rest = FFileText.substr(header);
                ClearDocument();
                FFileText = std::move(rest);
                FNumbersSeen.Clear();
                result = OpenStructure(Password);
            }
        }
        // A value lost to the parse budget (its exception passed over by a
        // reader that goes on without the object) must not open as null, nor
        // an object that could not be read whole (nested deeper than the
        // parser reads, or cut short) as what was left of it.
        if (result == 0 && (FStructure->ParseBudgetSpent() || FStructure->NestingExceeded() || FUnreadableObject))
            result = 2;
        if (result != 0)
            ClearDocument();
    } catch (...) {
        try {
            ClearDocument();
        } catch (...) {
        }
        result = 2;
    }
    return result;
}

int32_t TPDFDocument::OpenStructure(const std::u16string& Password)
{
    FForceRawScan = false;
    FScanDropsSections = false;
    bool noPages = false;
    const auto retry = [&](bool DropSections) {
        std::string text = std::move(FFileText);
        const int64_t fileSize = FFileSize;
        ClearDocument();
        FFileText = std::move(text);
        FFileSize = fileSize;
        FNumbersSeen.Clear();
        FForceRawScan = true;
        FScanDropsSections = DropSections;
        const int32_t again = OpenStructureAttempt(Password, noPages);
        FForceRawScan = false;
        FScanDropsSections = false;
        return again;
    };
    int32_t result = OpenStructureAttempt(Password, noPages);
    // A classic table can read without an error and still be garbage (rows
    // numbered wrongly, rows missing), and a /Prev that loops back hides the
    // older sections: when the data lead to no catalog or no page tree, the
    // raw scan adds the objects that no section lists.
    if (result == 2 && noPages && !FRawScanRan)
        result = retry(false);
    // When even that finds no page tree, the sections' entries and free
    // rows are not trusted at all and the scan alone decides.
    if (result == 2 && noPages && !FDecidedBySections.empty())
        result = retry(true);
    return result;
}

int32_t TPDFDocument::OpenStructureAttempt(const std::u16string& Password, bool& NoPages)
{
    NoPages = false;
    FRawScanRan = false;
    // A retry starts from a clean state: the security handler reads the
    // /Encrypt of this attempt's trailer, not of an earlier one.
    ClearSecurityState();
    FObjectStreamCaches.clear();
    FLinearized = false;

    // 1. Header and cross-reference data. A file without a "%PDF-" header
    // (objects and a table that other readers use) is read as version 1.4
    // when a catalog and its page tree are found; a header further on is
    // taken by the caller's second attempt without the bytes before it.
    if (!ReadHeaderVersion()) {
        const size_t later = FFileText.find("%PDF-");
        if (later != std::string::npos && later > 0)
            return 2;
        FVersion = "1.4";
    }
    if (!ReadCrossReference())
        return 2;
    if (FTrailer == nullptr) {
        // The scan found no trailer and no catalog among the objects with a
        // header: the catalog may still be a member of an object stream.
        if (!FRawScanRan)
            return 2;
        FTrailer = FStructure->NewDictionary();
    }
    // Objects read while the trailer was not known yet (a /Length, the
    // stream found by the repair) may have made the handler read /Encrypt
    // from nothing: it must read the trailer that was found.
    ClearSecurityState();

    // 2. Encryption. Only a dictionary or a reference makes the file encrypted.
    TPDFObject* encrypt = FTrailer->GetValue("Encrypt", false);
    if (dynamic_cast<TPDFDictionary*>(encrypt) != nullptr || dynamic_cast<TPDFIndRef*>(encrypt) != nullptr) {
        // Another handler, or a version, revision or crypt filter the standard
        // handler does not support: no password can ever open the file, so
        // it counts as unreadable instead of asking for a password.
        if (EncryptionState() != 1)
            return 2;
        TryPassword(std::u16string());
        TryPassword(Password);
        if (!IsDecryptable())
            return 1;
        // A file without /ID keeps its encryption: its keys were computed
        // with an empty identifier (as other readers do), and the writer
        // encrypts the saved file again with the same handler and key. The
        // identifier it is read with is written out, so that the saved file
        // has the /ID an encrypted file must have and opens with the same key.
        if (dynamic_cast<TPDFArray*>(FTrailer->GetValue("ID", true)) == nullptr) {
            FTrailer->DeleteKey("ID");
            FTrailer->SetValue("ID", FStructure->NewArrayOf({FStructure->NewString(std::string(), smHexadecimal),
                                                             NewFileIdentifier()}));
        }
    }

    // Objects of object streams that the repaired entries do not list yet;
    // their streams can be read now that the password is known.
    if (FRawScanRan) {
        ExpandScannedObjectStreams();
        if (!RootListed())
            RootFromObjectStreams();
    }

    // An object numbered past what a table may hold cannot be written under
    // its number: a document that refers to one is refused, not saved
    // without it. Checked before the page tree is read, which puts stand-ins
    // in place of content it cannot find.
    if (ReferencesObjectPastLimit())
        return 3;

    // 3. The page tree root.
    TPDFDictionary* pagesRoot = GetPagesRoot();
    if (pagesRoot == nullptr) {
        NoPages = true;
        return 2;
    }

    // 4. The page tree, page 1 selected.
    NewPageTree(pagesRoot, true);
    SelectPageNumber(1);

    // 5. Linearization: the dictionary is written back empty, since the
    // rewritten file is not linearized any more.
    FLinearized = false;
    const std::string_view head = std::string_view(FFileText).substr(0, std::min<size_t>(1024, FFileText.size()));
    if (head.find("/Linearized") != std::string_view::npos) {
        // The first "obj" after white space of any kind ("1\t0\tobj").
        size_t obj = head.find("obj", 1);
        while (obj != std::string_view::npos && !IsWhiteSpaceByte(head[obj - 1]))
            obj = head.find("obj", obj + 1);
        if (obj != std::string_view::npos) {
            // The header whose "obj" that is: white space or comments
            // ("1 0 %note" and a line end) stand between its tokens.
            int64_t number = -1;
            for (size_t p = 0; p < obj && number < 0; ++p) {
                if (!IsDigit(head[p]) || (p > 0 && IsDigit(head[p - 1])))
                    continue;
                int64_t generation = 0;
                size_t end = 0;
                if (!ObjectHeaderStartsAt(head, p, head.size(), number, generation, end) || end != obj + 3)
                    number = -1;
            }
            TPDFIndObj* entry = number > 0 ? FindIndirectObject(static_cast<int32_t>(number)) : nullptr;
            auto* dict = entry != nullptr ? dynamic_cast<TPDFDictionary*>(entry->LoadValue()) : nullptr;
            if (dict != nullptr && dict->IndexOfKey("Linearized") >= 0) {
                FLinearized = true;
                dict->DeleteAll();
            }
        }
    }

    // 6. An outline whose links run in a circle is cut once here, so that
    // the saved file is read the same way by every reader. Damage met on the
    // way ends the mending there rather than failing the document.
    try {
        MendOutlineTree();
    } catch (...) {
    }

    // 7.
    return 0;
}

bool TPDFDocument::ReadHeaderVersion()
{
    const std::string_view head = std::string_view(FFileText).substr(0, std::min<size_t>(1024, FFileText.size()));
    bool found = false;
    const size_t pdf = head.find("%PDF-");
    if (pdf != std::string_view::npos) {
        const std::string run = LeadingVersionRun(std::string_view(FFileText).substr(pdf + 5, 10));
        if (IsVersionText(run)) {
            FVersion = run;
            found = true;
        }
    }
    const size_t ps = head.find("%!PS-Adobe-");
    if (ps != std::string_view::npos) {
        const std::string_view after = head.substr(ps + 11, 20);
        const size_t inner = after.find("PDF-");
        if (inner != std::string_view::npos) {
            // The 10 bytes after "PDF-" may run past the 20-byte window.
            const std::string run = LeadingVersionRun(std::string_view(FFileText).substr(ps + 11 + inner + 4, 10));
            if (IsVersionText(run)) {
                FVersion = run;
                found = true;
            }
        }
    }
    return found;
}

bool TPDFDocument::ReadCrossReference()
{
    try {
        TTextViewStream stream(FFileText);

        // 1. A fresh start.
        FTrailer = nullptr;
        FLastStartXRef = -1;
        FEntries.clear();
        FEntries.reserve(1000);
        FEntryCount = 0;
        FSectionOffsets.clear();
        FNumbersSeen.Clear();
        FPendingFree.clear();
        FDecidedBySections.clear();
        FEntryOverflow = false;
        FFalseContainerRows = false;
        FRowsPastLimit.clear();
        FMemberPastReach = false;
        // Entries taken from the cross-reference data are bounded by the
        // bytes of the file, so that rows inflated from a small compressed
        // stream cannot fill the memory with table entries.
        FMaxEntries = static_cast<int64_t>(kMinXRefEntryLimit) +
                      static_cast<int64_t>(FFileText.size()) * kMaxXRefEntriesPerFileByte;
        FMaxEntries = std::min<int64_t>(FMaxEntries, static_cast<int64_t>(kMaxObjectNumber) + 1);

        // 2. The cross-reference data from the startxref offset on.
        bool readOk = false;
        {
            TPDFXRefReader reader(&stream);
            reader.OnXRefEntry = [this](int64_t Number, int32_t GenOrIndex, int64_t Value, char Kind) {
                OnXRefEntry(Number, GenOrIndex, Value, Kind);
            };
            reader.OnTrailer = [this](const std::string& Text) { OnXRefTrailer(Text); };
            reader.OnSectionOffset = [this](int64_t Offset) { OnXRefSection(Offset); };
            const int64_t startXRef = reader.FindStartXRef();
            readOk = reader.ReadXRefAt(startXRef);
            if (readOk)
                FLastStartXRef = startXRef;
        }
        FPendingFree.clear();
        FEntries.resize(static_cast<size_t>(FEntryCount));

        // 3. Off-by-one numbering: a table numbered from 2 whose first object
        // is really "1 0 obj". Its rows list the numbers 2 to /Size, one past
        // what /Size allows: every row in use, or with free rows among them
        // (a deleted object), every number of that run listed once. The
        // numbers seen, free rows among them, move down with the entries, so
        // that a free row does not delete the object after it.
        bool renumbered = false;
        if (FEntryCount > 0 && FEntries[0].ObjectNumber == 2 && FTrailer != nullptr) {
            auto* size = dynamic_cast<TPDFNumeric*>(FTrailer->GetValue("Size", false));
            const int64_t offset = FEntries[0].Offset;
            std::vector<uint32_t> seen = FNumbersSeen.Values();
            const bool runToSize =
                size != nullptr && (size->GetValue() == static_cast<double>(FEntryCount) + 1 ||
                                    (!seen.empty() && seen.front() == 2 &&
                                     static_cast<double>(seen.back()) == size->GetValue() &&
                                     static_cast<double>(seen.size()) + 1 == size->GetValue()));
            if (runToSize && offset >= 0 && static_cast<uint64_t>(offset) < FFileText.size() &&
                FirstObjectHeaderAt(FFileText, static_cast<size_t>(offset))) {
                for (TPDFXRefEntry& entry : FEntries)
                    --entry.ObjectNumber;
                FNumbersSeen.Clear();
                for (const uint32_t number : seen)
                    if (number > 0)
                        FNumbersSeen.TestAndAdd(number - 1);
                renumbered = true;
            }
        }

        // 4.-5. Unusable data: more than 5 entries, every one of them in use
        // at offset 0; or more entries than the file can hold.
        int32_t atZero = 0;
        for (const TPDFXRefEntry& entry : FEntries)
            if (entry.InUse && entry.Offset == 0)
                ++atZero;
        const bool unusable = FEntryOverflow || (atZero > 5 && atZero == FEntryCount);

        if (!readOk || unusable || FForceRawScan) {
            // 6. The raw scan completes the entries, or replaces entries that
            // cannot be trusted (more than the file holds, all at offset 0).
            RebuildEntriesFromScan(stream, !unusable && !FScanDropsSections && !renumbered);
            FRawScanRan = true;
        } else {
            // Entries whose offset does not lead to their header are taken
            // from the raw scan, one by one.
            RepairEntryOffsets(stream);
        }
        BuildObjectTable();
        // A row naming an ordinary object as the object stream of another is
        // damage, so the rows around it are not trusted either: the raw scan
        // decides. Its entries are checked the same way, and the objects the
        // false rows named are looked for in the object streams it found.
        if (DropEntriesInFalseContainers() && !FRawScanRan) {
            RebuildEntriesFromScan(stream, false);
            FRawScanRan = true;
            BuildObjectTable();
            DropEntriesInFalseContainers();
        }
        // 7.
        return true;
    } catch (...) {
        return false;
    }
}

bool TPDFDocument::DropEntriesInFalseContainers()
{
    std::unordered_map<int32_t, bool> isObjectStream;   // container number -> verdict
    bool dropped = false;
    for (const TPDFXRefEntry& entry : FEntries) {
        if (!entry.InUse || !entry.Compressed)
            continue;
        auto [it, added] = isObjectStream.try_emplace(entry.ObjectStreamNumber, false);
        if (added) {
            // Only the stream's dictionary is parsed here; its data are
            // decoded when a member is first asked for.
            TPDFIndObj* container = FindIndirectObject(entry.ObjectStreamNumber);
            if (container != nullptr && !container->FCompressed) {
                try {
                    auto* stream = dynamic_cast<TPDFStream*>(container->LoadValue());
                    it->second = stream != nullptr && IsObjectStream(stream);
                } catch (...) {
                    it->second = false;
                }
            }
        }
        dropped = dropped || !it->second;
    }
    if (!dropped)
        return false;
    std::erase_if(FEntries, [&](const TPDFXRefEntry& Entry) {
        return Entry.InUse && Entry.Compressed && !isObjectStream[Entry.ObjectStreamNumber];
    });
    FEntryCount = static_cast<int32_t>(FEntries.size());
    FFalseContainerRows = true;
    BuildObjectTable();
    return true;
}

void TPDFDocument::RebuildEntriesFromScan(rtl::TStream& Stream, bool KeepSections)
{
    TVPLRawAnalyser analyser;
    analyser.ScanObjectHeaders(FFileText);
    for (const int64_t number : analyser.NumbersPastLimit())
        NoteNumberPastLimit(number);
    for (const auto& header : analyser.HeadersPastLimit())
        KeepRowPastLimit(header.Number, header.Generation, header.Offset, true);

    std::vector<TPDFXRefEntry> read;
    read.swap(FEntries);
    FEntries.reserve(static_cast<size_t>(analyser.GetCount()));
    std::unordered_set<int32_t> scanned;
    for (int32_t i = 0; i < analyser.GetCount(); ++i)
        scanned.insert(analyser.ObjectNumberAt(i));
    // An entry in an object stream needs a container the scan found (one
    // numbered past the limit included).
    const auto containerFound = [&](int32_t Container) {
        return scanned.count(Container) != 0 || FRowsPastLimit.count(Container) != 0;
    };

    // The sections that were read stand, the newest entry of a number first
    // (the reader reports each number once, from the newest section that
    // lists it): an object the newest update deleted or replaced must not
    // come back from its old header. A direct entry whose offset does not
    // lead to its header is left to the scan; an entry in an object stream
    // needs a container the scan found.
    std::unordered_set<int32_t> listed;
    std::unordered_set<int32_t> readInUse;
    if (KeepSections) {
        for (const TPDFXRefEntry& entry : read) {
            if (!entry.InUse)
                continue;
            readInUse.insert(entry.ObjectNumber);
            const bool usable =
                entry.Compressed
                    ? containerFound(entry.ObjectStreamNumber)
                    : entry.Generation >= 0 && HeaderNear(FFileText, entry.Offset, entry.ObjectNumber, entry.Generation);
            if (usable && listed.insert(entry.ObjectNumber).second)
                FEntries.push_back(entry);
        }
    }
    // A number that a completed section marks free (and no newer one lists
    // in use) stays deleted: the numbers the sections decided are those kept
    // and those seen without an entry in use.
    FDecidedBySections.clear();
    if (KeepSections) {
        FDecidedBySections = listed;
        for (const uint32_t number : FNumbersSeen.Values())
            if (readInUse.count(static_cast<int32_t>(number)) == 0)
                FDecidedBySections.insert(static_cast<int32_t>(number));
    }
    for (int32_t i = 0; i < analyser.GetCount(); ++i) {
        TPDFXRefEntry entry;
        entry.ObjectNumber = analyser.ObjectNumberAt(i);
        entry.Generation = analyser.GenerationAt(i);
        entry.Offset = analyser.OffsetAt(i);
        entry.InUse = true;
        if (FDecidedBySections.count(entry.ObjectNumber) != 0)
            continue;
        FEntries.push_back(entry);
    }

    // Objects inside object streams have no header in the raw bytes. The
    // newest cross-reference stream the scan came across still lists them,
    // and so may what was readable of the data read before.
    std::vector<TPDFXRefEntry> streamed;
    std::string streamTrailer;
    int64_t streamTrailerAt = -1;
    ReadScannedXRefStream(Stream, analyser, streamed, streamTrailer, streamTrailerAt);
    std::unordered_set<int32_t> added;
    for (const std::vector<TPDFXRefEntry>* source : {&read, &streamed})
        for (const TPDFXRefEntry& entry : *source)
            if (entry.InUse && entry.Compressed && scanned.count(entry.ObjectNumber) == 0 &&
                containerFound(entry.ObjectStreamNumber) && FDecidedBySections.count(entry.ObjectNumber) == 0 &&
                added.insert(entry.ObjectNumber).second)
                FEntries.push_back(entry);
    FEntryCount = static_cast<int32_t>(FEntries.size());

    // The trailer: the last classic one, else the newest cross-reference
    // stream's dictionary, else the one read before, else one made from the
    // catalog. A cross-reference stream that stands after the last classic
    // trailer belongs to a newer revision (an update written as a stream to
    // a file with tables): its dictionary comes first.
    TPDFDictionary* readTrailer = FTrailer;
    TPDFDictionary* found = nullptr;
    const std::string& classicTrailer = analyser.GetTrailer();
    bool streamIsNewer = false;
    if (!streamTrailer.empty() && !classicTrailer.empty() && streamTrailerAt >= 0 &&
        static_cast<uint64_t>(streamTrailerAt) < FFileText.size()) {
        // The classic trailer's text stands before the stream and nowhere after it.
        const std::boyer_moore_horspool_searcher text(classicTrailer.begin(), classicTrailer.end());
        const auto streamAt = FFileText.begin() + static_cast<std::ptrdiff_t>(streamTrailerAt);
        streamIsNewer = std::search(streamAt, FFileText.end(), text) == FFileText.end() &&
                        std::search(FFileText.begin(), streamAt, text) != streamAt;
    }
    for (const std::string* text : {streamIsNewer ? &streamTrailer : &classicTrailer,
                                    streamIsNewer ? &classicTrailer : &streamTrailer}) {
        if (found != nullptr || text->empty())
            continue;
        found = dynamic_cast<TPDFDictionary*>(FStructure->ParseText(*text));
    }
    if (found != nullptr) {
        for (const char* key : kStreamOnlyTrailerKeys)
            found->DeleteKey(key);
        // The scanned trailer may be an older one than the trailer that was
        // read: it must not lose the file's encryption.
        if (readTrailer != nullptr) {
            for (const char* key : {"Encrypt", "ID"}) {
                if (found->GetValue(key, false) != nullptr)
                    continue;
                if (TPDFObject* value = readTrailer->GetValue(key, false)) {
                    std::string valueText;
                    value->WriteToString(valueText);
                    found->SetValue(key, FStructure->ParseText(valueText));
                }
            }
        }
        FTrailer = found;
    }
    if (FTrailer == nullptr) {
        FTrailer = TrailerFromScan();
    } else if (!RootListed()) {
        // The trailer kept (an update's, or an old one) names no catalog that
        // the scan found: the catalog the scan finds takes its place.
        if (TPDFDictionary* made = TrailerFromScan()) {
            for (const char* key : {"Root", "Info", "Encrypt"}) {
                auto* ref = dynamic_cast<TPDFIndRef*>(made->GetValue(key, false));
                if (ref == nullptr || (std::string_view(key) != "Root" && FTrailer->GetValue(key, false) != nullptr))
                    continue;
                FTrailer->DeleteKey(key);
                FTrailer->SetValue(key, FStructure->NewIndRef(ref->GetRefObjectNumber(), ref->GetRefGeneration()));
            }
        }
    }
}

void TPDFDocument::ExpandScannedObjectStreams()
{
    // Containers that an entry already names are listed by a cross-reference
    // stream, and so are the numbers of those entries.
    std::unordered_set<int32_t> listedContainers;
    std::unordered_set<int32_t> listedNumbers;
    std::unordered_map<int32_t, int64_t> direct;   // number -> offset of the header that wins
    for (const TPDFXRefEntry& entry : FEntries) {
        if (!entry.InUse)
            continue;
        if (entry.Compressed) {
            listedContainers.insert(entry.ObjectStreamNumber);
            listedNumbers.insert(entry.ObjectNumber);
        } else {
            direct[entry.ObjectNumber] = entry.Offset;   // the last entry of a number wins
        }
    }

    struct TMember {
        int32_t Container;
        int32_t Index;
        int64_t At;   // the container's offset: later in the file is newer
    };
    std::unordered_map<int32_t, TMember> members;
    std::unordered_set<int32_t> containers;
    int32_t tried = 0;
    for (size_t i = 0; i < FObjectTable.size() && tried < kMaxScannedObjectStreams; ++i) {
        TPDFIndObj* entry = FObjectTable[i].get();
        // Listed containers are known already, unless rows naming a false
        // container were dropped: their objects may live in any of them.
        if (entry->FCompressed || entry->FOffset <= 0 || static_cast<uint64_t>(entry->FOffset) >= FFileText.size() ||
            (listedContainers.count(entry->FObjectNumber) != 0 && !FFalseContainerRows))
            continue;
        // Only objects whose dictionary names /N and /First are parsed.
        if (!HeadNamesObjectStream(entry->FOffset, entry->FLength))
            continue;
        ++tried;
        TPDFObjectStream* cache = LoadObjectStream(entry);
        if (cache == nullptr)
            continue;
        ObjectStreamMember(*cache, entry->FObjectNumber, 0);   // makes the member list
        containers.insert(entry->FObjectNumber);
        for (const auto& [number, index] : cache->Members) {
            if (listedNumbers.count(number) != 0 || FDecidedBySections.count(number) != 0)
                continue;
            // The newest definition of a number wins: a header later in the
            // file, or the member of a later object stream.
            const auto header = direct.find(number);
            if (header != direct.end() && header->second > entry->FOffset)
                continue;
            const auto known = members.find(number);
            if (known != members.end() && known->second.At > entry->FOffset)
                continue;
            members[number] = TMember{entry->FObjectNumber, index, entry->FOffset};
        }
    }
    // An object stream is never a member of another one.
    for (int32_t number : containers)
        members.erase(number);
    if (members.empty())
        return;

    std::erase_if(FEntries, [&](const TPDFXRefEntry& Entry) {
        return Entry.InUse && !Entry.Compressed && members.count(Entry.ObjectNumber) != 0;
    });
    for (const auto& [number, member] : members) {
        TPDFXRefEntry entry;
        entry.ObjectNumber = number;
        entry.InUse = true;
        entry.Compressed = true;
        entry.ObjectStreamNumber = member.Container;
        entry.Index = member.Index;
        FEntries.push_back(entry);
    }
    FEntryCount = static_cast<int32_t>(FEntries.size());
    BuildObjectTable();
}

void TPDFDocument::RootFromObjectStreams()
{
    // The trailer names no catalog the scan found: the last catalog among
    // the members of object streams.
    TPDFIndObj* catalog = nullptr;
    for (const auto& entry : FObjectTable) {
        if (!entry->FCompressed)
            continue;
        auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
        if (dict != nullptr && dict->GetTypeName() == "Catalog")
            catalog = entry.get();
    }
    if (catalog == nullptr)
        return;
    FTrailer->DeleteKey("Root");
    FTrailer->SetValue("Root", FStructure->NewIndRef(catalog->FObjectNumber, catalog->FGeneration));
}

bool TPDFDocument::RootListed() const
{
    // Only the entries are looked at: nothing may be loaded before the
    // password is known (an object stream decoded now would stay undecrypted).
    auto* root = dynamic_cast<TPDFIndRef*>(FTrailer->GetValue("Root", false));
    if (root == nullptr)
        return false;
    const int32_t number = root->GetRefObjectNumber();
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [number](const TPDFXRefEntry& Entry) { return Entry.InUse && Entry.ObjectNumber == number; });
}

void TPDFDocument::ReadScannedXRefStream(rtl::TStream& Stream, const TVPLRawAnalyser& Analyser,
                                         std::vector<TPDFXRefEntry>& Entries, std::string& TrailerText,
                                         int64_t& TrailerAt)
{
    // Every cross-reference stream the scan came across is read, newest
    // (last in the file) first, each with its /Prev chain: an update's
    // stream may list only its own objects while an older one lists the
    // members of the object streams (/Pages among them). The first entry met
    // for a number, the newest, wins. One reader serves all of them, so a
    // section that several chains reach is read once.
    Entries.clear();
    TrailerText.clear();
    TrailerAt = -1;
    TVPLSortedUniqueIntegerList seen;
    TPDFXRefReader reader(&Stream);
    int64_t section = -1;   // the section being read
    reader.OnSectionOffset = [&](int64_t Offset) {
        if (Offset >= 0)
            section = Offset;
    };
    const auto limit = static_cast<size_t>(FMaxEntries);
    reader.OnXRefEntry = [&](int64_t Number, int32_t Index, int64_t Container, char Kind) {
        if (Number > kMaxObjectNumber && Kind == 'c')
            NoteNumberPastLimit(Number);
        if (Number < 0 || Number > kMaxObjectNumber || Entries.size() >= limit)
            return;
        if (!seen.TestAndAdd(static_cast<uint32_t>(Number)) || Kind != 'c' || Container <= 0)
            return;
        if (Container > INT32_MAX) {
            FMemberPastReach = true;
            return;
        }
        TPDFXRefEntry entry;
        entry.ObjectNumber = static_cast<int32_t>(Number);
        entry.InUse = true;
        entry.Compressed = true;
        entry.ObjectStreamNumber = static_cast<int32_t>(Container);
        entry.Index = Index;
        Entries.push_back(entry);
    };
    // The newest dictionary that names /Root, else the newest: a linearized
    // file's last stream holds /Size alone, its first-page stream the rest.
    bool rootNamed = false;
    reader.OnTrailer = [&](const std::string& Text) {
        const bool root = !rootNamed && TVPLRawAnalyser::NamesRoot(Text);
        if (TrailerText.empty() || root) {
            TrailerText = Text;
            TrailerAt = section;
            rootNamed = root;
        }
    };
    // Only headers whose object names /XRef before any stream data are read.
    int32_t streams = 0;
    for (int32_t i = Analyser.GetCount() - 1; i >= 0 && streams < kMaxScannedXRefStreamTries; --i) {
        const int64_t offset = Analyser.OffsetAt(i);
        if (offset < 0 || static_cast<uint64_t>(offset) >= FFileText.size())
            continue;
        std::string_view head = std::string_view(FFileText).substr(static_cast<size_t>(offset), 4096);
        head = head.substr(0, head.find("stream"));
        if (head.find("/XRef") == std::string_view::npos)
            continue;
        ++streams;
        reader.ReadXRefAt(offset);
    }
}

TPDFDictionary* TPDFDocument::TrailerFromScan()
{
    // A file cut off before its trailer: the last catalog becomes /Root, the
    // last information dictionary /Info, and the last dictionary of the
    // standard security handler /Encrypt, so that an encrypted file is never
    // taken for a plain one. The table is built
    // first so that the objects the scan found can be read like any others.
    BuildObjectTable();
    std::vector<TPDFIndObj*> candidates;
    for (const auto& entry : FObjectTable)
        if (!entry->FCompressed && entry->FOffset > 0 && static_cast<uint64_t>(entry->FOffset) < FFileText.size())
            candidates.push_back(entry.get());
    // Newest (last in the file) first.
    std::sort(candidates.begin(), candidates.end(),
              [](const TPDFIndObj* A, const TPDFIndObj* B) { return A->FOffset > B->FOffset; });
    // Only objects whose text names Word before any stream data are parsed.
    const auto mentions = [this](const TPDFIndObj* Entry, std::string_view Word) {
        const auto window =
            static_cast<size_t>(std::min<int64_t>(Entry->FLength > 0 ? Entry->FLength : 65536, 65536));
        std::string_view head = std::string_view(FFileText).substr(static_cast<size_t>(Entry->FOffset), window);
        head = head.substr(0, head.find("stream"));
        return head.find(Word) != std::string_view::npos;
    };
    TPDFDictionary* trailer = nullptr;
    for (TPDFIndObj* entry : candidates) {
        if (!mentions(entry, "/Catalog"))
            continue;
        auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
        if (dict == nullptr || dict->GetTypeName() != "Catalog")
            continue;
        trailer = FStructure->NewDictionary();
        trailer->SetValue("Root", FStructure->NewIndRef(entry->FObjectNumber, entry->FGeneration));
        break;
    }
    if (trailer == nullptr)
        return nullptr;
    // The information dictionary: the last one without /Type or /Parent
    // (outline items have titles too) that holds a document information key.
    for (TPDFIndObj* entry : candidates) {
        static constexpr const char* kInfoKeys[] = {"Title", "Author", "Subject", "Keywords",
                                                    "Creator", "Producer", "CreationDate", "ModDate"};
        const bool named = std::any_of(std::begin(kInfoKeys), std::end(kInfoKeys), [&](const char* Key) {
            return mentions(entry, std::string("/") + Key);
        });
        if (!named)
            continue;
        auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
        if (dict == nullptr || dict->GetValue("Type") != nullptr || dict->GetValue("Parent") != nullptr)
            continue;
        if (std::none_of(std::begin(kInfoKeys), std::end(kInfoKeys),
                         [&](const char* Key) { return dict->GetValue(Key) != nullptr; }))
            continue;
        trailer->SetValue("Info", FStructure->NewIndRef(entry->FObjectNumber, entry->FGeneration));
        break;
    }
    for (TPDFIndObj* entry : candidates) {
        if (!mentions(entry, "/Standard"))
            continue;
        auto* dict = dynamic_cast<TPDFDictionary*>(entry->LoadValue());
        if (dict == nullptr || dict->GetValue("O") == nullptr || dict->GetValue("U") == nullptr)
            continue;
        auto* filter = dynamic_cast<TPDFName*>(dict->GetValue("Filter"));
        if (filter == nullptr || filter->GetValue() != "Standard")
            continue;
        trailer->SetValue("Encrypt", FStructure->NewIndRef(entry->FObjectNumber, entry->FGeneration));
        break;
    }
    return trailer;
}

void TPDFDocument::RepairEntryOffsets(rtl::TStream& Stream)
{
    std::vector<size_t> wrong;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const TPDFXRefEntry& entry = FEntries[i];
        if (!entry.InUse || entry.Compressed || entry.Generation < 0)
            continue;
        if (!HeaderNear(FFileText, entry.Offset, entry.ObjectNumber, entry.Generation))
            wrong.push_back(i);
    }
    if (wrong.empty())
        return;
    TVPLRawAnalyser analyser;
    analyser.ScanObjectHeaders(FFileText);
    // The last header of a number is its newest version.
    std::unordered_map<int32_t, int32_t> lastHeader;
    for (int32_t i = 0; i < analyser.GetCount(); ++i)
        lastHeader[analyser.ObjectNumberAt(i)] = i;
    for (size_t i : wrong) {
        TPDFXRefEntry& entry = FEntries[i];
        const auto found = lastHeader.find(entry.ObjectNumber);
        if (found == lastHeader.end())
            continue;
        entry.Offset = analyser.OffsetAt(found->second);
        entry.Generation = analyser.GenerationAt(found->second);
    }
}

bool TPDFDocument::HeadNamesObjectStream(int64_t Offset, int64_t Length) const
{
    if (Offset <= 0 || static_cast<uint64_t>(Offset) >= FFileText.size())
        return false;
    const auto window = static_cast<size_t>(std::min<int64_t>(Length > 0 ? Length : 4096, 4096));
    std::string_view head = std::string_view(FFileText).substr(static_cast<size_t>(Offset), window);
    head = head.substr(0, head.find("stream"));
    return head.find("/N") != std::string_view::npos && head.find("/First") != std::string_view::npos;
}

void TPDFDocument::KeepRowPastLimit(int64_t Number, int32_t Generation, int64_t Offset, bool Replace)
{
    if (Number <= kMaxObjectNumber || Number > INT32_MAX)
        return;
    const auto number = static_cast<int32_t>(Number);
    const auto kept = FRowsPastLimit.find(number);
    if (kept != FRowsPastLimit.end()) {
        const TPDFXRefEntry& row = kept->second;
        if (!Replace || (row.Generation >= 0 && HeaderNear(FFileText, row.Offset, row.ObjectNumber, row.Generation)))
            return;
    } else if (FRowsPastLimit.size() >= kMaxNumbersPastLimitKept) {
        return;
    }
    TPDFXRefEntry& row = FRowsPastLimit[number];
    row.ObjectNumber = number;
    row.Generation = Generation;
    row.Offset = Offset;
    row.InUse = true;
}

void TPDFDocument::AddObjectStreamsPastLimit()
{
    if (FRowsPastLimit.empty())
        return;
    std::unordered_set<int32_t> present;
    std::set<int32_t> wanted;   // ordered, so that the entries come out the same on every run
    for (const TPDFXRefEntry& entry : FEntries) {
        if (entry.ObjectNumber > kMaxObjectNumber)
            present.insert(entry.ObjectNumber);
        else if (entry.InUse && entry.Compressed && entry.ObjectStreamNumber > kMaxObjectNumber)
            wanted.insert(entry.ObjectStreamNumber);
    }
    // The scan found them without a row naming their members: their
    // members are looked for like those of any object stream it found.
    if (FRawScanRan)
        for (const auto& [number, row] : FRowsPastLimit)
            if (HeadNamesObjectStream(row.Offset, 0))
                wanted.insert(number);
    for (const int32_t number : wanted) {
        const auto row = FRowsPastLimit.find(number);
        if (row != FRowsPastLimit.end() && present.count(number) == 0)
            FEntries.push_back(row->second);
    }
    FEntryCount = static_cast<int32_t>(FEntries.size());
}

// ---------------------------------------------------------------------------
// Events of the cross-reference reader

void TPDFDocument::OnXRefEntry(int64_t WideNumber, int32_t GenerationOrIndex, int64_t OffsetOrStreamNumber, char Kind)
{
    if (WideNumber > kMaxObjectNumber && (Kind == 'n' || Kind == 'c'))
        NoteNumberPastLimit(WideNumber);
    if (WideNumber > kMaxObjectNumber && Kind == 'n')
        KeepRowPastLimit(WideNumber, GenerationOrIndex, OffsetOrStreamNumber, false);
    if (WideNumber < 0 || WideNumber > kMaxObjectNumber)
        return;
    const auto Number = static_cast<int32_t>(WideNumber);
    if (Kind == 'f') {
        // A free entry of a newer section deletes the object: older sections
        // must not bring it back. A classic table of a hybrid file marks the
        // objects of its /XRefStm free, so this waits for the section's
        // trailer (see OnXRefTrailer).
        if (!FNumbersSeen.Contains(static_cast<uint32_t>(Number)))
            FPendingFree.push_back(Number);
        return;
    }
    if (Kind != 'n' && Kind != 'c')
        return;
    if (FNumbersSeen.Contains(static_cast<uint32_t>(Number)))
        return;
    // A member's object stream may be numbered past the limit (its entry is
    // added with AddObjectStreamsPastLimit), not past what an entry holds.
    if (Kind == 'c' && OffsetOrStreamNumber > INT32_MAX)
        FMemberPastReach = true;
    if (Kind == 'c' && (OffsetOrStreamNumber <= 0 || OffsetOrStreamNumber > INT32_MAX))
        return;
    if (static_cast<int64_t>(FEntryCount) >= FMaxEntries) {
        FEntryOverflow = true;
        return;
    }
    FNumbersSeen.TestAndAdd(static_cast<uint32_t>(Number));
    TPDFXRefEntry entry;
    entry.ObjectNumber = Number;
    entry.InUse = true;
    if (Kind == 'n') {
        entry.Generation = GenerationOrIndex;
        entry.Offset = OffsetOrStreamNumber;
    } else {
        entry.Generation = 0;
        entry.Offset = 0;
        entry.Compressed = true;
        entry.ObjectStreamNumber = static_cast<int32_t>(OffsetOrStreamNumber);
        entry.Index = GenerationOrIndex;
    }
    FEntries.push_back(entry);
    FEntryCount = static_cast<int32_t>(FEntries.size());
}

void TPDFDocument::OnXRefTrailer(const std::string& Text)
{
    // The free entries of this section count now, unless the section is a
    // classic table that leaves some of its objects to a /XRefStm stream.
    if (Text.find("/XRefStm") == std::string::npos)
        for (int32_t number : FPendingFree)
            FNumbersSeen.TestAndAdd(static_cast<uint32_t>(number));
    FPendingFree.clear();

    if (FTrailer != nullptr)
        return;
    auto* dict = dynamic_cast<TPDFDictionary*>(FStructure->ParseText(Text));
    if (dict == nullptr)
        return;
    for (const char* key : kStreamOnlyTrailerKeys)
        dict->DeleteKey(key);
    FTrailer = dict;
}

void TPDFDocument::OnXRefSection(int64_t Offset)
{
    // Free entries of a section whose trailer never came are not trusted.
    FPendingFree.clear();
    if (Offset >= 0) {
        FSectionOffsets.push_back(Offset);
        return;
    }
    const int64_t failed = -Offset;
    for (int64_t& offset : FSectionOffsets)
        if (offset == failed)
            offset = 0;
}

// ---------------------------------------------------------------------------
// The object table

void TPDFDocument::BuildObjectTable()
{
    AddObjectStreamsPastLimit();

    // 1. One item per section offset and per entry in use, ordered by offset;
    // of two entries at one offset the lower number comes first.
    struct TItem {
        int64_t Offset;
        int32_t Entry;   // index into the entries, -1 for a section offset
    };
    std::vector<TItem> items;
    items.reserve(FSectionOffsets.size() + FEntries.size());
    for (int64_t offset : FSectionOffsets)
        items.push_back({offset, -1});
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].InUse)
            items.push_back({FEntries[i].Offset, static_cast<int32_t>(i)});
    std::stable_sort(items.begin(), items.end(), [this](const TItem& A, const TItem& B) {
        if (A.Offset != B.Offset)
            return A.Offset < B.Offset;
        if (A.Entry >= 0 && B.Entry >= 0)
            return FEntries[static_cast<size_t>(A.Entry)].ObjectNumber <
                   FEntries[static_cast<size_t>(B.Entry)].ObjectNumber;
        return false;
    });

    // Of several entries for one number (the raw scan reports every header),
    // the last one in entry order is the newest and the only one in the table.
    std::unordered_map<int32_t, int32_t> newest;
    newest.reserve(FEntries.size());
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].InUse && FEntries[i].Generation >= 0)
            newest[FEntries[i].ObjectNumber] = static_cast<int32_t>(i);

    // 2.-3. Each object extends up to the next larger offset (an object or a
    // cross-reference section), the last one up to the end of the file.
    FObjectTable.clear();
    FObjectTable.reserve(newest.size());
    const auto fileSize = static_cast<int64_t>(FFileText.size());
    size_t next = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].Entry < 0)
            continue;
        const TPDFXRefEntry& entry = FEntries[static_cast<size_t>(items[i].Entry)];
        const auto it = newest.find(entry.ObjectNumber);
        if (it == newest.end() || it->second != items[i].Entry)
            continue;
        int64_t length = 0;
        if (!entry.Compressed) {
            next = std::max(next, i + 1);
            while (next < items.size() && items[next].Offset <= entry.Offset)
                ++next;
            const int64_t end = next < items.size() ? std::min(items[next].Offset, fileSize) : fileSize;
            length = std::max<int64_t>(0, end - entry.Offset);
        }
        AppendTableEntry(entry.ObjectNumber, entry.Generation, entry.Offset, length, entry.Compressed,
                         entry.ObjectStreamNumber, entry.Index);
    }

    // 4.
    SortObjectIndex();
}

// ---------------------------------------------------------------------------
// Removing the encryption

bool TPDFDocument::RemoveEncryption()
{
    if (!IsDecryptable())
        return false;
    LoadAllObjects(false);
    // Every value now holds clear text for good.
    for (const auto& entry : FObjectTable)
        entry->FHeldDecrypted = false;
    const int32_t encryptNumber = FEncryption.EncryptObjectNumber;
    const bool byReference = dynamic_cast<TPDFIndRef*>(FTrailer->GetValue("Encrypt", false)) != nullptr;
    FTrailer->DeleteKey("Encrypt");
    if (byReference && encryptNumber != 0) {
        if (TPDFIndObj* entry = FindIndirectObject(encryptNumber)) {
            if (dynamic_cast<TPDFDictionary*>(entry->GetValue()) != nullptr)
                DeleteIndirectObject(entry->FObjectNumber, entry->FGeneration);
        }
    }
    // /Encrypt is read afresh on the next question: state 0.
    ClearSecurityState();
    return true;
}

void TPDFDocument::LoadAllObjects(bool Stash)
{
    if (Stash)
        OpenStashFile();
    for (size_t i = 0; i < FObjectTable.size(); ++i) {
        TPDFIndObj* entry = FObjectTable[i].get();
        if (entry->FCompressed)
            continue;
        try {
            entry->LoadValue();
            if (Stash)
                entry->StashObjectText();
        } catch (...) {
            // an object that cannot be read stays as it is; the others go on
        }
    }
    if (Stash)
        CloseStashFile();
}

}  // namespace pdflib
