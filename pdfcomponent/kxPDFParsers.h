// The object reader: turns the bytes of a PDF file (or of a decoded object
// stream) into objects of the component's object model, one object at a time
// from the source's current position, and offers the file-level reads the
// loader needs first (header version, the offset after the last "startxref",
// the trailer dictionary).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdfcomponent/kxClasses.h"
#include "pdfcomponent/kxPDFConsts.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "platform/rtl/Classes.h"

namespace kx {

class TkxDocumentBudget;

// Decrypts strings and stream data as the reader reads them. The document
// sets one on its reader after authenticating an encrypted file; the reader
// only borrows it.
class IkxPDFDecryptor {
public:
    virtual ~IkxPDFDecryptor() = default;
    virtual void DecryptString(std::string& data, int32_t objectNumber, int32_t generation) = 0;
    virtual void DecryptStream(rtl::TMemoryStream& data, int32_t objectNumber, int32_t generation) = 0;
};

// The signature dictionary whose /Contents a string of Dict's stands in:
// Dict itself when its /Type is /Sig or /DocTimeStamp, the direct /V of a
// signature field (/FT /Sig) otherwise; nil when neither. The /Contents of a
// signature dictionary is never encrypted (ISO 32000-1, 7.6.1).
TkxPDFDictObject* SignatureDictionaryOf(const TkxPDFDictObject& Dict);

// Reads through its base filter from a source stream it does not own.
// Callers position it by setting the source's position; every read starts
// there and leaves the source standing after what was read (also when a read
// fails: then wherever the failure happened).
//
// Malformed text raises the parse exceptions of kxPDFUtils (EStringReadError,
// EArrayReadError, ...); a token where a number must stand that is none, or
// fits no integer, raises ENumberReadError "Error reading PDF number (%s)".
// Names keep their bytes, except that a "#" escape of an ordinary printable
// character becomes that character. Text nested deeper than
// kMaxObjectNesting, or a string, array or dictionary that the data ends
// inside, raises the reader error of that kind. Nothing reads past the end
// of the data.
class TkxPDFStreamReader : public TkxRandomAccessFilter {
public:
    // A nil source raises EInvalidStream.
    TkxPDFStreamReader(int32_t documentNumber, rtl::TStream* source);
    ~TkxPDFStreamReader() override;

    // Number of the owning document, written into every reference and
    // indirect object the reader makes.
    int32_t DocumentNumber;
    // Borrowed, never freed by the reader; nil until the document sets it.
    IkxPDFDecryptor* Decryptor = nullptr;
    // When set, the owner of the source's bytes (a memory stream that stays
    // unchanged): stream data read without a decryptor are then views into
    // those bytes instead of copies, so a file's images are held once.
    std::shared_ptr<const void> SharedSource;
    // Numbers of the last "n g obj" header read (0 until the first). Strings
    // are decrypted with them.
    int32_t ObjectNumber = 0;
    int32_t Generation = 0;
    // When set, every object read is charged to it (the document's budget
    // for parsed values); a read past the budget raises EObjectLimitError.
    TkxDocumentBudget* Budget = nullptr;

    // The object starting at the next non-white byte; nil at a closing
    // delimiter ("]", ">", ")", "}", nothing consumed) or at the end of the
    // data. "n g R" gives a reference, "n g obj" an indirect object around
    // the value that follows (a dictionary followed by "stream" becomes a
    // stream object without data; the reader then stands before "stream").
    // The caller owns the result.
    TkxPDFObjectPtr ReadObject();
    std::unique_ptr<TkxPDFStringObject> ReadStringObject();
    std::unique_ptr<TkxPDFArrayObject> ReadArrayObject();
    std::unique_ptr<TkxPDFNameObject> ReadNameObject();
    // Every key keeps its value in file order; a key without a value
    // (<< /A >>) is stored with a null object.
    std::unique_ptr<TkxPDFDictObject> ReadDictObject();

    // The data of the stream whose dictionary was just read; the reader must
    // stand before "stream", and stands after "endstream" afterwards (after
    // the data when the keyword is missing or misspelt). Length bytes are
    // taken when "endstream", or the end of the object (at most a misspelt
    // "endstream" and a misspelt "endobj", then "endobj", the next "n g obj"
    // or the end of the data), follows them; otherwise the data run up to
    // the object's own "endstream", without the line end in front of it, and
    // never into the next "n g obj". A negative Length counts as unknown.
    // ObjectLimit, when given (>= 0), is where the next object starts by the
    // cross-reference data: when the Length bytes are not followed by
    // "endstream", the data end at the last "endstream" before it that only
    // the object's end follows (or, with none, are the Length bytes when
    // only the object's end follows them up to ObjectLimit), so text in the
    // data that looks like the end of an object ("endobj", "9 0 obj") does
    // not end them; an end found before ObjectLimit in any other way is not
    // taken. No end found raises EEndStreamError. Decrypted with the given
    // numbers when a decryptor is set. The caller owns the result, which
    // stands at position 0.
    // Flate: the stream's first filter is FlateDecode, so a complete zlib
    // stream tells where data end that a line end before "endstream" leaves
    // open.
    std::unique_ptr<rtl::TMemoryStream> ReadStreamData(int64_t Length, int32_t ObjectNumber, uint16_t Generation,
                                                       int64_t ObjectLimit = -1, bool Flate = false);

    // The next token (consumed, white space after it skipped) / (not
    // consumed; the white space before it stays skipped).
    void ReadToken(std::string& Token);
    void PeekToken(std::string& Token);
    // Skips white space (NUL, TAB, LF, FF, CR, space) and "%" comments.
    void SkipWhitespace();
    // The next byte is CR or LF (not consumed).
    bool AtLineEnd();

    // The offset written after the last "startxref" of the data (whole word,
    // any case). Only memory and file (handle) streams can be searched:
    // another source raises Exception "Unexpected Stream Type"; no keyword
    // raises Exception "Invalid PDF File", no number after it (or one that
    // does not fit 64 bits) EOffsetError.
    int64_t FindStartXRef();
    // The dictionary after the next "trailer" keyword (nil when no object
    // follows).
    std::unique_ptr<TkxPDFDictObject> ReadTrailer();
    // The version in the header line at the first byte of the data.
    TkxPDFVersion ReadHeaderVersion();

private:
    class TAccess;
    class TNesting;
    friend class TAccess;
    friend class TNesting;

    // Byte access on a window over the source's data (the source's own
    // memory for a memory stream, a copy of the source's bytes otherwise).
    // FPos is the reading position while a read is under way; the source's
    // position is set from it when the outermost read ends.
    void BeginAccess();
    void EndAccess();
    int Peek();                          // -1 at the end of the data
    int Next();                          // -1 at the end of the data
    bool AtDataEnd() const { return FPos >= FSize; }
    std::string Take(int64_t Count);    // up to Count bytes

    TkxPDFObjectPtr ReadNumberOrReference();
    void Charge(int64_t Bytes);
    bool MatchesAt(int64_t Position, std::string_view Text) const;

    const uint8_t* FData = nullptr;
    int64_t FSize = 0;
    int64_t FPos = 0;
    int32_t FAccessDepth = 0;
    int32_t FNesting = 0;
    rtl::TMemoryStream* FMemory = nullptr;   // the source, when it is a memory stream
    std::string FCopy;                       // the source's bytes otherwise
    bool FHaveCopy = false;
};

}  // namespace kx
