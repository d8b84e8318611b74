// Embedded files: a file from disk stored whole inside the document, as a
// file specification (/Type /Filespec) whose /EF dictionary refers to a
// Flate-compressed embedded-file stream carrying the file's size and dates.
#include "pdflibrary/SorvikPDFLibraryDocument.h"

#include <memory>
#include <utility>

#include "pdflibrary/SorvikPDFLibraryExtra.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/RegularFile.h"
#include "platform/rtl/SysUtils.h"

namespace pdflib {

namespace {

// A user's file read through kernel::TRegularFile: only a regular file
// (links followed) is read, and only up to the size it had when it was
// opened. A device (/dev/zero, /dev/urandom) would otherwise be read forever,
// and a FIFO without a writer would be attached as an empty file.
class TRegularFileStream : public rtl::TStream {
public:
    bool Open(const std::u16string& FileName) { return FFile.Open(FileName); }
    bool Failed() const { return FFailed; }
    int64_t Size() const { return FFile.Size(); }
    bool EndsAtSize() const { return FFile.EndsAtSize(); }

    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t got = FFile.Read(Buffer, Count);
        if (got < 0) {
            FFailed = true;
            return 0;
        }
        FPosition += got;
        return got;
    }
    int64_t Write(const void* /*Buffer*/, int64_t /*Count*/) override { return 0; }
    // Only the position questions of the reader are answered; the file is
    // read once from its start.
    int64_t Seek(int64_t /*Offset*/, rtl::TSeekOrigin /*Origin*/) override { return FPosition; }
    int64_t GetSize() override { return FFile.Size(); }
    void SetSize(int64_t /*Size*/) override {}

private:
    kernel::TRegularFile FFile;
    int64_t FPosition = 0;
    bool FFailed = false;
};

// The whole file by its wide name, read once and compressed as it is read (a
// large file never sits in memory uncompressed), or nothing when the file
// cannot be opened as a regular file or a read fails. Size receives the bytes
// read: a file that grows while it is read is stored as it was when opened,
// one that shrinks as far as it still reaches, with /Size telling the truth
// about the stored bytes.
bool ReadAndCompressWholeFile(const std::u16string& FileName, std::string& Packed, uint64_t& Size)
{
    TRegularFileStream file;
    if (!file.Open(FileName))
        return false;
    // A file of size 0 that still has bytes to give (the system's pseudo
    // files: /proc/self/mem, /proc/cpuinfo) would be attached as an empty
    // file with a success message: it is refused like a device.
    if (file.Size() == 0 && !file.EndsAtSize())
        return false;
    Packed = FlateEncodeStream(&file, Size);
    return !file.Failed();
}

}  // namespace

double TPDFDocument::FileTimeToDateTime(uint32_t LowPart, uint32_t HighPart)
{
    const double units = static_cast<double>(LowPart) + static_cast<double>(HighPart) * 4294967296.0;
    return units / 8.64e11 - 109205.0;
}

TPDFIndRef* TPDFDocument::CreateEmbeddedFile(const std::u16string& FileName, const std::string& MimeType)
{
    // The file is read (and compressed) completely before any object is made,
    // so a file that cannot be opened or read leaves the document as it was.
    std::string packed;
    uint64_t fileSize = 0;
    try {
        if (!ReadAndCompressWholeFile(FileName, packed, fileSize))
            return nullptr;
    } catch (...) {
        return nullptr;
    }
    rtl::TDateTime created = 0, written = 0, accessed = 0;
    kernel::GetFileTimesUtc(FileName, created, written, accessed);

    // Only the name: the caller's folders say nothing about the attachment
    // but reveal the sender's folder layout, and extractors refuse to write
    // names that hold path separators.
    const std::u16string name = rtl::ExtractFileName(FileName);

    TPDFStructure& s = *FStructure;
    TPDFNumeric* size = dynamic_cast<TPDFNumeric*>(FTrailer->GetValue("Size"));
    const bool hadSize = size != nullptr;
    const double oldSize = hadSize ? size->GetValue() : 0;
    int32_t specNumber = 0, streamNumber = 0;
    TPDFDictionary* spec = nullptr;
    TPDFStream* stream = nullptr;
    try {
        spec = s.NewDictionary();
        specNumber = AppendIndirectObject(spec, true)->GetObjectNumber();
        spec->SetValue("Type", s.NewName("Filespec"));
        spec->SetValue("UF", s.NewTextString(name));
        spec->SetValue("F", s.NewString(WideToAnsi(name), smLiteral));
        TPDFDictionary* ef = s.NewDictionary();
        spec->SetValue("EF", ef);

        stream = s.NewStream(std::string(), false);
        streamNumber = AppendIndirectObject(stream, true)->GetObjectNumber();
        ef->SetValue("F", s.NewIndRef(streamNumber, 0));

        TPDFDictionary* dict = stream->GetDictionary();
        TPDFDictionary* params = s.NewDictionary();
        dict->SetValue("Params", params);
        // An empty file stays empty data without /Filter: empty bytes under
        // /FlateDecode are no zlib stream.
        if (fileSize > 0)
            StoreFlateEncoded(stream, std::move(packed));
        else
            stream->SetData(std::string(), false);
        NameEmbeddedFileCryptFilter(stream);
        params->SetValue("Size", s.NewNumeric(static_cast<double>(fileSize)));
        params->SetValue("CreationDate", s.NewString(DateTimeToPDFDate(created, true), smLiteral));
        params->SetValue("ModDate", s.NewString(DateTimeToPDFDate(written, true), smLiteral));
        dict->SetValue("Subtype", s.NewName(MimeType));
        return s.NewIndRef(specNumber, 0);
    } catch (...) {
        // Nothing half-made may stay behind: a file specification without
        // its stream (or the reverse) would be written into the document.
        try {
            if (streamNumber != 0)
                DeleteIndirectObject(streamNumber, 0);
            if (specNumber != 0)
                DeleteIndirectObject(specNumber, 0);
            if (stream != nullptr)
                stream->Release();
            if (spec != nullptr)
                spec->Release();
            if (!hadSize)
                FTrailer->DeleteKey("Size");
            else if (auto* now = dynamic_cast<TPDFNumeric*>(FTrailer->GetValue("Size")))
                now->SetValue(oldSize);
        } catch (...) {
            // the objects are unreachable from the table; the pool frees them later
        }
        return nullptr;
    }
}

}  // namespace pdflib
