// The document writer: the full rewrite (header, every object in table order,
// one classic cross-reference section, the trailer), its incremental form,
// the metadata stream, the encryption around each object, and the stash file
// that can hold object texts outside memory.
#include "pdflibrary/SorvikPDFLibraryDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kernel/AtomicFile.h"
#include "platform/kernel/Kernel.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"
#include "pdflibrary/SorvikPDFLibraryXFA.h"

namespace pdflib {

namespace {

// "M.m" with digits on both sides of the point: the only form of the header's
// version that every reader takes (qpdf reports "can't find PDF header" on
// "%PDF-1." and on "%PDF-17").
bool IsHeaderVersion(std::string_view Version)
{
    const size_t point = Version.find('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == Version.size())
        return false;
    return std::all_of(Version.begin(), Version.end(), [](char C) { return C == '.' || (C >= '0' && C <= '9'); }) &&
           Version.find('.', point + 1) == std::string_view::npos;
}

// Output collected in a buffer and handed to the stream in large blocks; the
// position counts every byte put, so offsets are right before the flush.
class TBufferedOutput {
public:
    explicit TBufferedOutput(rtl::TStream* Stream) : FStream(Stream)
    {
        const int64_t position = Stream->GetPosition();
        FPosition = position > 0 ? position : 0;
        FBuffer.reserve(kBlock);
    }

    void Put(std::string_view Text)
    {
        if (FBuffer.size() + Text.size() > kBlock)
            Flush();
        if (Text.size() >= kBlock)
            FStream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
        else
            FBuffer.append(Text);
        FPosition += static_cast<int64_t>(Text.size());
    }

    // Raises rtl::EWriteError when the stream takes fewer bytes.
    void Flush()
    {
        if (FBuffer.empty())
            return;
        // Emptied even when the write fails, so that a later flush does not
        // repeat the block; the capacity stays for the next one.
        struct TClear {
            std::string& Buffer;
            ~TClear() { Buffer.clear(); }
        } clear{FBuffer};
        FStream->WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    }

    int64_t Position() const { return FPosition; }

private:
    static constexpr size_t kBlock = size_t(1) << 20;
    rtl::TStream* FStream;
    std::string FBuffer;
    int64_t FPosition = 0;
};

// A stream of a loaded object with at least this many bytes of data is
// written straight from its data instead of through a copy in the object's
// text (an embedded file of many megabytes would otherwise be held twice).
constexpr size_t kDirectStreamBytes = size_t(1) << 20;

TPDFStream* LargeLoadedStream(TPDFObject* Value)
{
    auto* stream = dynamic_cast<TPDFStream*>(Value);
    if (stream == nullptr || stream->GetDictionary() == nullptr || stream->GetRawSize() < kDirectStreamBytes)
        return nullptr;
    return stream;
}

// The largest offset that a 10-digit cross-reference field holds.
constexpr int64_t kMaxXRefOffset = 9999999999LL;
// The largest generation that a 5-digit field holds.
constexpr int32_t kMaxXRefGeneration = 99999;

// One 20-byte cross-reference line. Raises EPDFDocumentError for values that
// do not fit their fields: a longer line would make the whole table unreadable.
std::string XRefLine(const TPDFXRefEntry& Entry)
{
    if (Entry.Offset < 0 || Entry.Offset > kMaxXRefOffset)
        throw EPDFDocumentError(rtl::Format("Offset %lld of object %d does not fit a cross-reference table",
                                            static_cast<long long>(Entry.Offset), Entry.ObjectNumber));
    if (Entry.Generation < 0 || Entry.Generation > kMaxXRefGeneration)
        throw EPDFDocumentError(rtl::Format("Generation %d of object %d does not fit a cross-reference table",
                                            Entry.Generation, Entry.ObjectNumber));
    std::string line = IntToZeroPadded(Entry.Offset, 10);
    line += ' ';
    line += IntToZeroPadded(Entry.Generation, 5);
    line += Entry.InUse ? " n \n" : " f \n";
    return line;
}

void PutLE32(std::string& Text, uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Text += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

uint32_t GetLE32(const uint8_t* Bytes)
{
    return uint32_t(Bytes[0]) | (uint32_t(Bytes[1]) << 8) | (uint32_t(Bytes[2]) << 16) | (uint32_t(Bytes[3]) << 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPDFIndObj: text and encryption around writing

void TPDFIndObj::ObjectToText(std::string& Text)
{
    Text.clear();
    if (!FLoaded)
        ParseOwnText();
    if (FValue == nullptr)
        return;
    Text = IntToText(FObjectNumber);
    Text += ' ';
    Text += IntToText(FGeneration);
    Text += " obj\n";
    if (dynamic_cast<TPDFIndRef*>(FValue) != nullptr)
        WriteReferencedValue(Text);
    else
        FValue->WriteToString(Text);
    if (Text.back() != '\n')
        Text += '\n';
    Text += "endobj\n";
}

void TPDFIndObj::WriteReferencedValue(std::string& Text)
{
    // An object that is only a reference to another ("8 0 obj 9 0 R endobj",
    // an /Annots reached through a chain) is refused by other readers: one
    // drops the whole page. It is written as a copy of what the chain names;
    // both objects then hold the same value.
    TPDFObject* target = ResolveReferenceChain(FValue);
    if (target == nullptr) {
        Text += "null";
        return;
    }
    const int32_t state = FDocument->EncryptionState();
    if (dynamic_cast<TPDFStream*>(target) != nullptr || state == 2) {
        // A stream is not copied, nor a value whose encryption is unknown.
        FValue->WriteToString(Text);
        return;
    }
    if (state == 0) {
        target->WriteToString(Text);
        return;
    }
    // Strings are encrypted with the key of the object that holds them.
    std::string plain;
    target->WriteToString(plain);
    TPDFStructure& structure = *FDocument->FStructure;
    TPDFObject* copy = structure.ParseText(plain);
    const std::string key = FDocument->ComputeObjectKey(FObjectNumber, FGeneration);
    if (!key.empty())
        FDocument->EncryptObjectValue(key, copy);
    copy->WriteToString(Text);
}

void TPDFIndObj::EncryptBeforeWrite()
{
    if (FValue == nullptr || !FHeldDecrypted)
        return;
    const std::string key = FDocument->ComputeObjectKey(FObjectNumber, FGeneration);
    if (!key.empty())
        FDocument->EncryptObjectValue(key, FValue);
    FHeldDecrypted = false;
}

void TPDFIndObj::DecryptAfterLoad()
{
    if (FValue == nullptr || FHeldDecrypted || !FDocument->IsDecryptable())
        return;
    FHeldDecrypted = true;
    const std::string key = FDocument->ComputeObjectKey(FObjectNumber, FGeneration);
    if (!key.empty())
        FDocument->DecryptObjectValue(key, FValue);
}

void TPDFIndObj::StashObjectText()
{
    if (!FLoaded || FValue == nullptr)
        return;
    std::string text = IntToText(FObjectNumber) + ' ' + IntToText(FGeneration) + " obj\n";
    FValue->WriteToString(text);
    if (dynamic_cast<TPDFDictionary*>(FValue) == nullptr)
        text += '\n';
    text += "endobj\n";
    // The value stays in the structure's pool (others may hold it); the entry
    // is parsed again from the kept text on its next use.
    FValue = nullptr;
    FLoaded = false;
    FTextKept = true;
    FTextInStashFile = false;
    FOwnText = std::move(text);
    TPDFDocument& doc = *FDocument;
    // Only an open stash file can take the text; otherwise it stays in memory.
    if (FOwnText.size() > 1024 && !doc.FStashFileName.empty() && doc.FStashFile) {
        doc.WriteStashedText(FObjectNumber, FOwnText);
        FOwnText.clear();
        FTextInStashFile = true;
    }
}

std::string TPDFIndObj::GetSourceText()
{
    std::string text;
    if (!FTextKept)
        FDocument->ReadObjectText(this, text);
    else if (FTextInStashFile)
        FDocument->ReadStashedText(FObjectNumber, text);
    else
        text = FOwnText;
    return text;
}

// ---------------------------------------------------------------------------
// Writing the document

bool TPDFDocument::WriteToFile(const std::u16string& FileName)
{
    if (FileName.empty())
        return false;
    // The new file is written next to the target and renamed over it only
    // when every byte, the flush to disk and the close succeeded: a failed
    // save leaves the target as it was, so saving over the source never
    // destroys it (links, permission bits and read-only targets: see
    // kernel::TAtomicFileStream).
    try {
        kernel::TAtomicFileStream stream(FileName);
        if (!WriteToStream(&stream, false))
            return false;   // the temporary file goes with the stream
        stream.Commit();
        return true;
    } catch (...) {
        return false;
    }
}

bool TPDFDocument::IsSourceStructure(const TPDFObject* Value)
{
    const auto* stream = dynamic_cast<const TPDFStream*>(Value);
    TPDFDictionary* dict = stream != nullptr ? stream->GetDictionary() : nullptr;
    const auto* type = dict != nullptr ? dynamic_cast<TPDFName*>(dict->GetValue("Type", true)) : nullptr;
    return type != nullptr && (type->GetValue() == "ObjStm" || type->GetValue() == "XRef");
}

std::string TPDFDocument::HeaderVersion()
{
    if (IsHeaderVersion(FVersion))
        return FVersion;
    // A header the source spelt in a form readers refuse ("%PDF-1.", which
    // the repair reads anyway) gets the version of what is written: the
    // metadata stream and the annotations' transparency are 1.4, crypt
    // filters 1.5, AES-128 1.6, AES-256 2.0; a source of major version 2
    // stays 2.0.
    if (FVersion.starts_with("2"))
        return "2.0";
    if (EncryptionState() == 1) {
        if (FEncryption.Version >= 5)
            return "2.0";
        if (FEncryption.Version == 4)
            return FEncryption.AesMode != 0 ? "1.6" : "1.5";
    }
    return "1.4";
}

bool TPDFDocument::WriteToStream(rtl::TStream* Stream, bool Incremental)
{
    if (Stream == nullptr)
        return false;
    bool ok = true;
    int32_t selectedPage = 0;
    std::unique_ptr<TBufferedOutput> out;
    try {
        // 1.-3. Bring the metadata packet, form packets and font subsets up to date.
        if (FXMP) {
            std::string packet;
            if (SaveXMPPacket(packet))
                WriteMetadataStream(packet);
        }
        if (auto* form = dynamic_cast<TPDFXFAForm*>(FXFAHolder.get()))
            FlushXFAPackets(form);
        RefreshFontSubsets();

        // 4. Remember the selected page; the table is built anew.
        selectedPage = SelectedPageNumber();
        FEntries.clear();
        out = std::make_unique<TBufferedOutput>(Stream);

        // 5. Header.
        if (!Incremental) {
            out->Put("%PDF-" + HeaderVersion() + "\n");
            out->Put("%\xE2\xE3\xCF\xD3\n");
            if (!FExtraHeaderText.empty()) {
                out->Put(FExtraHeaderText);
                if (FExtraHeaderText.back() != '\n')
                    out->Put("\n");
            }
        }

        // 6. Highest object number and the object-stream containers. Numbers
        // a table cannot hold are damage from the source; they neither size
        // the table nor get written.
        SortObjectIndex();
        int32_t highest = 0;
        TVPLSortedUniqueIntegerList containers;
        for (const auto& entry : FObjectTable) {
            if (entry->FObjectNumber > 0 && entry->FObjectNumber <= kMaxObjectNumber)
                highest = std::max(highest, entry->FObjectNumber);
            if (entry->FCompressed && entry->FObjectStreamNumber > 0)
                containers.TestAndAdd(static_cast<uint32_t>(entry->FObjectStreamNumber));
        }

        // 7. A row for each number an object is written for (the others are
        // free). Only these rows are held: a source whose one high object is
        // number 8,000,000 must not make millions of rows in memory or on disk.
        std::vector<TPDFXRefEntry> rows;
        rows.reserve(FObjectTable.size() + 2);
        {
            TPDFXRefEntry first;
            first.Generation = 65535;
            rows.push_back(first);
        }

        // 8. The encryption state, once.
        const int32_t state = EncryptionState();
        const int32_t encryptNumber = FEncryption.EncryptObjectNumber;

        // 9. The objects, in table order.
        std::vector<int32_t> written;
        std::string text;
        for (size_t position = 0; position < FObjectTable.size(); ++position) {
            TPDFIndObj* entry = FObjectTable[position].get();
            const int32_t number = entry->FObjectNumber;
            if (number <= 0 || number > kMaxObjectNumber)
                continue;
            // The object streams go: their members are written one by one. A
            // number that a row names as a container but that holds something
            // else (the catalog, a page-tree node) is written like any object,
            // since what is written may refer to it.
            if (containers.Contains(static_cast<uint32_t>(number)) && !entry->FCompressed) {
                auto* stream = dynamic_cast<TPDFStream*>(entry->LoadValue());
                if (stream != nullptr && IsObjectStream(stream))
                    continue;
            }
            // The source's own structure goes too, though no row names it: an
            // object stream that a newer one replaced or that only /Extends
            // names (it holds old versions of objects, a second catalog among
            // them) and a cross-reference stream (its /Root, /Prev and offsets
            // describe the source). Nothing the document keeps reaches them.
            if (!entry->FCompressed && IsSourceStructure(entry->LoadValue()))
                continue;
            // Of several entries with one number (a damaged source), the one
            // that lookups answer is the one written.
            if (FindIndirectObject(number) != entry)
                continue;
            if (Incremental && !entry->IsChanged())
                continue;
            written.push_back(number);
            if (entry->FCompressed && !entry->FLoaded)
                entry->LoadValue();
            text.clear();
            bool direct = false;             // text ends before the stream's data
            std::string_view directData;
            if (state == 1) {
                entry->LoadValue();
                if (number != encryptNumber) {
                    entry->EncryptBeforeWrite();
                    try {
                        entry->ObjectToText(text);
                    } catch (...) {
                        entry->DecryptAfterLoad();
                        throw;
                    }
                    entry->DecryptAfterLoad();
                } else {
                    entry->ObjectToText(text);
                }
            } else if (TPDFStream* large = LargeLoadedStream(entry->FLoaded ? entry->FValue : nullptr)) {
                // The same text as ObjectToText's, but the data go to the
                // output from where they lie instead of through a copy.
                text = IntToText(number);
                text += ' ';
                text += IntToText(entry->FGeneration);
                text += " obj\n";
                large->GetDictionary()->WriteToString(text);
                text += "stream\n";
                directData = large->GetRawView();
                direct = true;
            } else {
                entry->ObjectToText(text);
            }
            TPDFXRefEntry& e = rows.emplace_back();
            e.ObjectNumber = number;
            if (text.empty()) {
                e.InUse = false;
                e.Generation = 0;
                e.Offset = 0;
                if (entry->FCompressed) {
                    e.ObjectStreamNumber = entry->FObjectStreamNumber;
                    e.Index = entry->FIndexInObjectStream;
                }
                continue;
            }
            if (text.back() != '\n' && text.back() != '\r')
                text += '\n';
            e.InUse = true;
            e.Offset = out->Position();
            e.Generation = std::max(entry->FGeneration, 0);
            if (e.Generation > kMaxXRefGeneration)
                throw EPDFDocumentError(rtl::Format("Generation %d of object %d does not fit a cross-reference table",
                                                    e.Generation, number));
            out->Put(text);
            if (direct) {
                out->Put(directData);
                out->Put("\nendstream\nendobj\n");
            }
        }
        std::string().swap(text);

        // 10.-11. The cross-reference section. The rows in number order; the
        // table's numbering reaches up to the highest number (/Size).
        std::sort(written.begin(), written.end());
        std::stable_sort(rows.begin(), rows.end(), [](const TPDFXRefEntry& A, const TPDFXRefEntry& B) {
            return A.ObjectNumber < B.ObjectNumber;
        });
        if (!Incremental && rows.back().ObjectNumber < highest) {
            TPDFXRefEntry last;
            last.ObjectNumber = highest;
            rows.push_back(last);
        }
        const auto rowOf = [&rows](int32_t Number) -> const TPDFXRefEntry& {
            const auto it = std::lower_bound(rows.begin(), rows.end(), Number,
                                             [](const TPDFXRefEntry& Row, int32_t N) { return Row.ObjectNumber < N; });
            return *it;
        };
        const int64_t xrefOffset = out->Position();
        if (xrefOffset > kMaxXRefOffset)
            throw EPDFDocumentError("The cross-reference offset does not fit its field");
        out->Put("xref\n");
        if (!Incremental) {
            // One subsection per run of numbers in use. A short run of free
            // numbers stays inside a subsection as free rows (cheaper than a
            // new subsection header); a longer one is left out of the table,
            // and the numbers of the objects stay as they are.
            constexpr int32_t kMaxFreeRowsInSubsection = 8;
            TPDFXRefEntry freeRow;
            size_t i = 0;
            while (i < rows.size()) {
                size_t j = i + 1;
                while (j < rows.size() &&
                       rows[j].ObjectNumber - rows[j - 1].ObjectNumber - 1 <= kMaxFreeRowsInSubsection)
                    ++j;
                const int32_t from = rows[i].ObjectNumber;
                const int32_t to = rows[j - 1].ObjectNumber;
                out->Put(IntToText(from) + " " + IntToText(static_cast<int64_t>(to) - from + 1) + "\n");
                for (size_t k = i; k < j; ++k) {
                    if (k > i)
                        for (int32_t gap = rows[k - 1].ObjectNumber + 1; gap < rows[k].ObjectNumber; ++gap)
                            out->Put(XRefLine(freeRow));
                    out->Put(XRefLine(rows[k]));
                }
                i = j;
            }
        } else {
            // One subsection per run of consecutive numbers; the first run
            // starts at 0 with the free entry 0.
            std::vector<int32_t> numbers;
            numbers.reserve(written.size() + 1);
            numbers.push_back(0);
            for (int32_t n : written)
                if (n != numbers.back())
                    numbers.push_back(n);
            size_t i = 0;
            while (i < numbers.size()) {
                size_t j = i + 1;
                while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1)
                    ++j;
                out->Put(IntToText(numbers[i]) + " " + IntToText(static_cast<int64_t>(j - i)) + "\n");
                for (size_t k = i; k < j; ++k)
                    out->Put(XRefLine(rowOf(numbers[k])));
                i = j;
            }
        }
        FEntries = std::move(rows);

        // 12. The trailer. A full rewrite is one self-contained section: it
        // never points at older sections of the source.
        FTrailer->DeleteKey("XRefStm");
        if (!Incremental) {
            FTrailer->DeleteKey("Prev");
            FTrailer->SetValue("Size", FStructure->NewNumeric(static_cast<double>(highest) + 1));
        } else {
            FTrailer->DeleteKey("Prev");
            if (FLastStartXRef >= 0)
                FTrailer->SetValue("Prev", FStructure->NewNumeric(static_cast<double>(FLastStartXRef)));
            const int32_t size = FTrailer->GetInteger("Size", 0);
            if (size < highest + 1)
                FTrailer->SetValue("Size", FStructure->NewNumeric(static_cast<double>(highest) + 1));
        }
        std::string trailer = "trailer\n";
        FTrailer->WriteToString(trailer);
        if (trailer.back() != '\n')
            trailer += '\n';
        out->Put(trailer);

        // 13. The end.
        out->Put("startxref\n" + IntToText(xrefOffset) + "\n%%EOF\n");
        out->Flush();
        // An object that could not be parsed within the document's memory
        // budget, or not read whole (nested deeper than the parser reads, or
        // cut short), would have been written as null or without its data:
        // the file is not the document, so the write fails.
        if (FStructure->ParseBudgetSpent() || FStructure->NestingExceeded() || FUnreadableObject)
            ok = false;
    } catch (...) {
        ok = false;
        // What was written so far stays in the stream.
        if (out) {
            try {
                out->Flush();
            } catch (...) {
            }
        }
    }
    // 14. Whatever happened.
    try {
        FFileSize = Stream->GetSize();
    } catch (...) {
    }
    // The selection is only the document's working state: a file that was
    // written completely is a success even when the page cannot be selected
    // again (the caller would otherwise discard a good file).
    try {
        SelectPageNumber(selectedPage);
    } catch (...) {
    }
    return ok;
}

void TPDFDocument::WriteMetadataStream(const std::string& PacketText)
{
    if (EncryptionState() == 0 && !FMetadataKept) {
        TPDFDictionary* catalog = GetRootDict();
        OwnInfoAndMetadata();
        auto* stream = dynamic_cast<TPDFStream*>(ResolveReferenceChain(catalog->GetValue("Metadata")));
        if (stream == nullptr) {
            stream = FStructure->NewStream(std::string(), false);
            catalog->SetValue("Metadata", AppendIndirectRef(stream));
            FOwnMetadata = stream;
        }
        TPDFDictionary* dict = stream->GetDictionary();
        dict->SetValue("Type", FStructure->NewName("Metadata"));
        dict->SetValue("Subtype", FStructure->NewName("XML"));
        // The packet is stored as plain text, so that it can be found and
        // edited in place without decoding.
        dict->DeleteKey("Filter");
        dict->DeleteKey("DecodeParms");
        stream->SetRawData(PacketText);
    }
    NewXMP(PacketText);
}

// ---------------------------------------------------------------------------
// Stash file

void TPDFDocument::OpenStashFile()
{
    FStashFile.reset();
    FStashReadPosition = 0;
    if (FStashFileName.empty())
        return;
    if (FindWideFile(FStashFileName))
        WideDeleteFile(FStashFileName);
    FStashFile = std::make_unique<TVelqoPDFWideFileStream>(FStashFileName, VelqoPDFFileCreate);
}

void TPDFDocument::CloseStashFile()
{
    FStashFile.reset();
}

void TPDFDocument::WriteStashedText(int32_t Number, const std::string& Text)
{
    if (FStashFileName.empty() || !FStashFile || Text.empty())
        return;
    if (Text.size() > UINT32_MAX)
        throw EPDFDocumentError("Object text too long for the stash file");
    FStashFile->Seek(0, rtl::soEnd);
    std::string record;
    PutLE32(record, static_cast<uint32_t>(Number));
    PutLE32(record, static_cast<uint32_t>(Text.size()));
    FStashFile->WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    FStashFile->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void TPDFDocument::ReadStashedText(int32_t Number, std::string& Text)
{
    Text.clear();
    if (FStashFileName.empty())
        return;
    // Texts moved to the stash file stay readable after the loading that
    // wrote them has closed it.
    if (!FStashFile) {
        if (!FindWideFile(FStashFileName))
            return;
        FStashFile = std::make_unique<TVelqoPDFWideFileStream>(FStashFileName, VelqoPDFFileOpenRead);
    }
    const int64_t size = FStashFile->GetSize();
    if (size <= 0)
        return;
    const auto search = [&](int64_t From) -> bool {
        int64_t position = From;
        while (size - position >= 8) {
            uint8_t head[8];
            FStashFile->Seek(position, rtl::soBeginning);
            FStashFile->ReadBuffer(head, 8);
            const auto number = static_cast<int32_t>(GetLE32(head));
            const int64_t length = GetLE32(head + 4);
            position += 8;
            if (length > size - position)
                return false;   // a damaged record ends the search
            if (number == Number) {
                Text.resize(static_cast<size_t>(length));
                if (length > 0)
                    FStashFile->ReadBuffer(Text.data(), length);
                FStashReadPosition = position + length;
                return true;
            }
            position += length;
        }
        return false;
    };
    if (search(std::clamp<int64_t>(FStashReadPosition, 0, size)))
        return;
    Text.clear();
    if (!search(0))
        Text.clear();
}

}  // namespace pdflib
