// Cross-reference loading of TkxCustomPDFDocument: the header, the classic
// cross-reference sections and cross-reference streams with their /Prev and
// /XRefStm chains, the trailer entries, the direct copy of /Encrypt and the
// question "where in the file does object n start".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdfcomponent/kxCstPDFDoc.h"
#include "pdfcomponent/kxCstPDFDocLoad.h"
#include "pdfcomponent/kxFilters.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFObjects.h"
#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFResStrs.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "platform/kernel/HugePages.h"

namespace kx {

TkxLoadContext& LoadContext(TkxCustomPDFDocument& Document) {
    TkxPDFDocumentState& S = *Document.State();
    if (!S.Loading) S.Loading = TakeLateOwned(new TkxLoadContext());
    return *S.Loading;
}

namespace {

enum class TSectionKind { None, Table, Stream };

// A row of a cross-reference stream as taken. Free rows (type 0) that follow
// one another are kept as one run: Number is the first, Field2 the count. A
// stream of millions of free entries then costs a few bytes instead of a row
// each; only rows in use count against the entry budget.
struct TXRefRow {
    int32_t Number;
    int32_t Type;
    int64_t Field2;
    int32_t Field3;
};

// One step of the walk over the sections: reading a section's trailer (which
// names the older sections), or, after everything older was read, taking its
// own entries, so that the newest entry for a number wins whatever the kind of
// its section. Revision tells the sections of one update apart: a classic
// section and the stream its /XRefStm names share the classic section's.
struct TSectionStep {
    TSectionKind Kind = TSectionKind::None;
    int64_t Offset = 0;
    bool TakeEntries = false;
    std::vector<TXRefRow> Rows;   // a stream's rows, decoded when its dictionary was read
    int64_t Revision = 0;
};

bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }

// A field of a classic table's row: a sign, then decimal digits. Negative
// tells "-0" from "0".
struct TRowField {
    int64_t Value = 0;
    bool Negative = false;
};

std::optional<TRowField> ReadRowField(std::string_view Text) {
    size_t P = 0;
    TRowField Field;
    if (P < Text.size() && (Text[P] == '+' || Text[P] == '-')) Field.Negative = Text[P++] == '-';
    if (P == Text.size()) return std::nullopt;
    // At most 18 digits (a row's bytes): inside 64 bits.
    for (; P < Text.size(); ++P) {
        if (!IsDigit(uint8_t(Text[P]))) return std::nullopt;
        Field.Value = Field.Value * 10 + (Text[P] - '0');
    }
    if (Field.Negative) Field.Value = -Field.Value;
    return Field;
}

// What a classic table's 20-byte row says, read as the readers of such
// tables read it: white space (spaces or tabs) in front of and between its
// fields wherever they stand, so that offsets right- or left-aligned with
// spaces, a generation padded either way, a tab between the fields or in
// front of the row all read as the numbers they hold. The fields and the
// type letter stand in the row's first 18 bytes; the last two are its line
// end, as before.
struct TTableRow {
    enum TState {
        Read,         // offset, generation and type letter as written
        Unreadable,   // only digits, signs and white space, no two fields ("+ 0000837", "00 00")
        Damage,       // other bytes in its fields ("0x00000837", "$"), an offset past ten digits
    } State = Damage;
    TRowField Offset, Generation;
    char Kind = 0;   // the type letter; 0 when the row has none
};

TTableRow ReadTableRow(std::string_view Row) {
    auto RowSpace = [](char C) { return C == ' ' || C == '\t'; };
    auto Numeral = [](char C) { return IsDigit(uint8_t(C)) || C == '+' || C == '-'; };
    // The row's words (at most 9 fit 18 bytes).
    std::string_view Words[9];
    size_t Count = 0;
    const std::string_view Body = Row.substr(0, 18);
    for (size_t P = 0; P < Body.size();) {
        if (RowSpace(Body[P])) {
            ++P;
            continue;
        }
        size_t End = P;
        while (End < Body.size() && !RowSpace(Body[End])) ++End;
        Words[Count++] = Body.substr(P, End - P);
        P = End;
    }
    TTableRow Result;
    // An offset of more than ten digits (2^62 and up, from a damaged
    // writer) runs over the eleventh byte and breaks the 20-byte rows: the
    // rest would be read shifted, so the table is damage.
    if (Count > 0 && Words[0].data() - Body.data() + Words[0].size() > 10) return Result;
    // The last word is the type letter when it is one byte and no digit or
    // sign ("n", "f", or a letter no reader knows).
    size_t Fields = Count;
    if (Count > 0 && Words[Count - 1].size() == 1 && !Numeral(Words[Count - 1][0])) Result.Kind = Words[--Fields][0];
    for (size_t I = 0; I < Fields; ++I)
        if (!std::all_of(Words[I].begin(), Words[I].end(), Numeral)) return Result;
    const std::optional<TRowField> Offset = Fields == 2 ? ReadRowField(Words[0]) : std::nullopt;
    const std::optional<TRowField> Generation = Fields == 2 ? ReadRowField(Words[1]) : std::nullopt;
    if (Result.Kind && Offset && Generation) {
        Result.State = TTableRow::Read;
        Result.Offset = *Offset;
        Result.Generation = *Generation;
    } else {
        Result.State = TTableRow::Unreadable;
    }
    return Result;
}

// The offset given to an entry in use that names no place this reader can
// reach (a negative offset or generation, an unknown entry type, an object
// stream numbered past what a reference can name): like an offset past the
// end of the file, the entry stays in use and its object reads as damage
// (ObjectLiesPastEnd). Read as free, the object would be written as null and
// success reported on a document that lost it.
constexpr int64_t kUnreachableOffset = std::numeric_limits<int64_t>::max();

// More entries in use than a file of this size can hold (kxPDFLimits.h): the
// refusal names the limit, it does not call a file that may be valid damaged.
[[noreturn]] void EntryLimitReached(const TkxLoadContext& Ctx) {
    const int64_t Limit = kMinXRefEntryLimit + kMaxXRefEntriesPerFileByte * Ctx.FileSize;
    throw EObjectLimitError(rtl::Format(SXRefEntriesExceeded, static_cast<long long>(Limit)));
}

// The file's bytes while they are loaded.
std::string_view SourceBytes(TkxLoadContext& Ctx) {
    if (!Ctx.SourceData) return {};
    return std::string_view(static_cast<const char*>(Ctx.SourceData->Memory()), size_t(Ctx.SourceData->GetSize()));
}

// A cross-reference section found from an offset that names it.
struct TSectionAt {
    TSectionKind Kind = TSectionKind::None;
    int64_t Offset = 0;   // where its "xref" or "n g obj" starts
};

// What stands at Offset, after the white space and comments that a
// "startxref" or /Prev may point at in front of the section (the end of the
// line before it, padding): "xref" is a classic section, a digit starts a
// cross-reference stream's "n g obj"; nothing is consumed. The header line
// at the start of the file is no comment in front of a section: an offset of
// 0 names no section.
TSectionAt SectionAt(TkxLoadContext& Ctx, int64_t Offset) {
    std::string_view Data = SourceBytes(Ctx);
    if (Offset < 0 || Offset >= int64_t(Data.size())) return {};
    size_t P = size_t(Offset);
    while (P < Data.size()) {
        const uint8_t C = uint8_t(Data[P]);
        if (IsPDFWhiteSpace(C)) {
            ++P;
        } else if (C == '%' && P > 0) {
            while (P < Data.size() && Data[P] != '\r' && Data[P] != '\n') ++P;
        } else {
            break;
        }
    }
    if (P >= Data.size()) return {};
    if (Data.substr(P, 4) == "xref") return {TSectionKind::Table, int64_t(P)};
    if (IsDigit(uint8_t(Data[P]))) return {TSectionKind::Stream, int64_t(P)};
    return {};
}

class TXRefLoader {
public:
    explicit TXRefLoader(TkxCustomPDFDocument& Document)
        : Doc(Document), S(*Document.State()), Ctx(LoadContext(Document)) {}

    // Every section from (Kind, Offset) on, each once.
    void ReadSections(TSectionKind Kind, int64_t Offset);
    std::vector<TXRefRow> ReadStreamRows(TkxPDFDictObject& Dict, rtl::TMemoryStream& Data);

private:
    void ReadTableTrailer(const TSectionStep& Step, std::vector<TSectionStep>& Work);
    void ReadStreamDictionary(TSectionStep& Step, std::vector<TSectionStep>& Work);
    void TakeTableEntries(int64_t Offset);
    void TakeEntry(int64_t Number, int64_t Offset, int64_t Generation, char Kind, int64_t Revision);
    void TakeRow(const TXRefRow& Row, int64_t Revision);
    void NoteNumber(int64_t Number, bool InUse);
    void ApplyTrailerEntries(TkxPDFDictObject& Dict, bool StreamDictionary);
    void PushOlder(TkxPDFDictObject& Dict, const char* Key, bool StreamOnly, int64_t Revision,
                   std::vector<TSectionStep>& Work);

    TkxCustomPDFDocument& Doc;
    TkxPDFDocumentState& S;
    TkxLoadContext& Ctx;
    // The revision each stored stream row came from.
    std::unordered_map<int32_t, int64_t> RowRevision;
    // The newest section's trailer was met (the first one read).
    bool NewestTrailerRead = false;
};

void TXRefLoader::ReadSections(TSectionKind Kind, int64_t Offset) {
    // The section itself, not the white space or comments in front of it
    // that the offset may name.
    const TSectionAt At = SectionAt(Ctx, Offset);
    if (At.Kind == Kind) Offset = At.Offset;
    std::vector<TSectionStep> Work;
    Work.push_back({Kind, Offset, false, {}, Offset});
    while (!Work.empty()) {
        TSectionStep Step = std::move(Work.back());
        Work.pop_back();
        if (Step.TakeEntries) {
            if (Step.Kind == TSectionKind::Table)
                TakeTableEntries(Step.Offset);
            else
                for (const TXRefRow& Row : Step.Rows) TakeRow(Row, Step.Revision);
            continue;
        }
        // A /Prev or /XRefStm that leads back to a section already read (a
        // loop, or two updates naming the same stream) is not read again.
        if (!Ctx.SectionsVisited.insert(Step.Offset).second) continue;
        if (++Ctx.SectionsRead > kMaxXRefSections) throw EPDFFileCorruptedError();
        if (Step.Kind == TSectionKind::Table)
            ReadTableTrailer(Step, Work);
        else
            ReadStreamDictionary(Step, Work);
    }
}

// A classic section: its trailer is read first and applied (the newest value
// wins), then the older sections it names, then its own entries.
void TXRefLoader::ReadTableTrailer(const TSectionStep& Step, std::vector<TSectionStep>& Work) {
    Doc.DoStatusMessage(SReadingXRefTable);
    Ctx.SourceData->Seek(Step.Offset, rtl::soBeginning);
    std::unique_ptr<TkxPDFDictObject> Trailer = S.Reader->ReadTrailer();
    if (!Trailer) throw ETrailerError(STrailerError);
    ApplyTrailerEntries(*Trailer, false);
    Work.push_back({TSectionKind::Table, Step.Offset, true, {}, Step.Offset});
    // Pushed last, read first: /Prev before /XRefStm, before the section's
    // own entries. A reader that knows cross-reference streams looks for an
    // object in the classic section first, then in the stream its /XRefStm
    // names, then in the older sections (ISO 32000 7.5.8.4); taking them in
    // the opposite order, each replacing what was there, gives that answer.
    PushOlder(*Trailer, "/XRefStm", true, Step.Offset, Work);
    PushOlder(*Trailer, "/Prev", false, 0, Work);
}

// Revision 0: the older section starts a revision of its own.
void TXRefLoader::PushOlder(TkxPDFDictObject& Dict, const char* Key, bool StreamOnly, int64_t Revision,
                            std::vector<TSectionStep>& Work) {
    TkxPDFObject* Value = Dict.FindValue(Key);
    if (!Value) return;
    // Damage in the chain is reported as damage, not as a type error. An
    // offset past 2 GB reads as a 64-bit integer.
    std::optional<int64_t> OffsetValue = kxIntegerValue(Value);
    if (!OffsetValue) throw EPDFFileCorruptedError();
    const TSectionAt At = SectionAt(Ctx, *OffsetValue);
    // An offset at which neither "xref" nor an object starts is passed over.
    if (At.Kind == TSectionKind::None || (StreamOnly && At.Kind != TSectionKind::Stream)) return;
    Work.push_back({At.Kind, At.Offset, false, {}, Revision ? Revision : At.Offset});
}

void TXRefLoader::ReadStreamDictionary(TSectionStep& Step, std::vector<TSectionStep>& Work) {
    Ctx.SourceData->Seek(Step.Offset, rtl::soBeginning);
    std::unique_ptr<TkxPDFIndirectObject> Obj = Doc.ReadIndirectObjectAtPosition();
    if (!Obj) throw EPDFFileCorruptedError();
    // An offset that leads to an object other than a stream (a "startxref"
    // pointing at the wrong object) is a damaged file.
    auto* Stream = kxAs<TkxPDFStreamObject>(Obj->Value.get());
    if (!Stream) throw EPDFFileCorruptedError();
    TkxPDFDictObject& Dict = *Stream->Dict;

    std::unique_ptr<rtl::TMemoryStream> Data;
    TkxPDFObject* Filter = S.Store->ResolveObject(Dict.FindValue("/Filter"));
    TkxDecodeFilters Kinds;
    if (Filter) GetDecodeFilters(Filter, Kinds);
    bool Decode = Filter && std::find(Kinds.begin(), Kinds.end(), ftDCTDecode) == Kinds.end();
    if (Decode) {
        Data = DecodeStreamByFilters(Stream->Data.get(), Filter, &Ctx.Budget);
        // PNG rows are what every writer uses (/Predictor 10 to 15); a
        // /DecodeParms without /Predictor is taken as PNG rows too, and
        // without /Columns as rows as wide as /W says.
        int32_t Columns = 0;
        if (auto* W = kxAs<TkxPDFArrayObject>(S.Store->ResolveObject(Dict.FindValue("/W"))))
            for (int32_t I = 0; I < W->GetCount(); ++I)
                if (auto* Width = kxAs<TkxPDFIntegerObject>(W->GetItem(I))) Columns += Width->Value;
        Data = UndoStreamPredictor(Doc, Dict, std::move(Data), 12, Columns);
    } else {
        Data = std::make_unique<rtl::TMemoryStream>();
        if (Stream->Data) {
            Stream->Data->SetPosition(0);
            Data->CopyFrom(Stream->Data.get(), 0);
        }
    }
    Data->SetPosition(0);

    ApplyTrailerEntries(Dict, true);
    Step.Rows = ReadStreamRows(Dict, *Data);
    Step.TakeEntries = true;
    Work.push_back(std::move(Step));
    PushOlder(Dict, "/Prev", false, 0, Work);
}

std::vector<TXRefRow> TXRefLoader::ReadStreamRows(TkxPDFDictObject& Dict, rtl::TMemoryStream& Data) {
    auto* W = kxAs<TkxPDFArrayObject>(S.Store->ResolveObject(Dict.FindValue("/W")));
    if (!W || W->GetCount() < 3) throw EPDFFileCorruptedError();
    int32_t Widths[3];
    int64_t RowSize = 0;
    for (int32_t I = 0; I < 3; ++I) {
        auto* Width = kxAs<TkxPDFIntegerObject>(S.Store->ResolveObject(W->GetItem(I)));
        if (!Width || Width->Value < 0 || Width->Value > kMaxXRefFieldWidth) throw EPDFFileCorruptedError();
        Widths[I] = Width->Value;
        RowSize += Width->Value;
    }
    if (RowSize == 0) throw EPDFFileCorruptedError();

    // (first, count) pairs from /Index, else one run 0 .. /Size - 1; without
    // either the rows the data holds, from object 0.
    const uint8_t* Bytes = static_cast<const uint8_t*>(std::as_const(Data).Memory());
    const int64_t RowCount = Data.GetSize() / RowSize;
    std::vector<std::pair<int64_t, int64_t>> Runs;
    if (auto* Index = kxAs<TkxPDFArrayObject>(S.Store->ResolveObject(Dict.FindValue("/Index")))) {
        for (int32_t I = 0; I + 1 < Index->GetCount(); I += 2) {
            std::optional<int64_t> First = kxIntegerValue(S.Store->ResolveObject(Index->GetItem(I)));
            std::optional<int64_t> Count = kxIntegerValue(S.Store->ResolveObject(Index->GetItem(I + 1)));
            if (!First || !Count || *First < 0 || *Count < 0) throw EPDFFileCorruptedError();
            // An empty run lists nothing; the runs after it still count.
            if (*Count == 0) continue;
            // A run starting past 2^31 - 1 names nothing (its rows are
            // passed over); the bound keeps First + K far inside 64 bits.
            Runs.emplace_back(std::min<int64_t>(*First, int64_t(std::numeric_limits<int32_t>::max()) + 1), *Count);
        }
    } else if (std::optional<int64_t> Size = kxIntegerValue(S.Store->ResolveObject(Dict.FindValue("/Size")))) {
        if (*Size > 0) Runs.emplace_back(0, *Size);
    } else {
        Runs.emplace_back(0, RowCount);
    }

    std::vector<TXRefRow> Rows;
    int64_t Row = 0;
    for (const auto& [First, Count] : Runs) {
        for (int64_t K = 0; K < Count && Row < RowCount; ++K, ++Row) {
            const uint8_t* P = Bytes + Row * RowSize;
            uint64_t Fields[3];
            for (int32_t F = 0; F < 3; ++F) {
                uint64_t V = 0;
                for (int32_t B = 0; B < Widths[F]; ++B) V = (V << 8) | *P++;
                Fields[F] = V;
            }
            // A missing type field means type 1 (ISO 32000 table 17).
            if (Widths[0] == 0) Fields[0] = 1;
            const int64_t Number = First + K;
            // A number no reference can name stands for nothing.
            if (Number > std::numeric_limits<int32_t>::max()) continue;
            // A type other than 0, 1 and 2 is a reference to null (ISO
            // 32000 table 18): a free entry. An offset (type 1) beyond 63
            // bits lies past the end of any file. An object stream's number
            // (type 2) must be one a reference can name, and a generation or
            // index must fit 32 bits. A row in use that addresses nothing
            // this reader can reach stays in use, its object unreachable.
            const bool InUse = Fields[0] == 1 || Fields[0] == 2;
            if (InUse && (Fields[2] > uint64_t(std::numeric_limits<int32_t>::max()) ||
                          (Fields[0] == 2 && Fields[1] > uint64_t(std::numeric_limits<int32_t>::max())))) {
                Fields[0] = 1;
                Fields[1] = uint64_t(kUnreachableOffset);
                Fields[2] = 0;
            }
            if (Fields[0] == 1) Fields[1] = std::min<uint64_t>(Fields[1], uint64_t(kUnreachableOffset));
            NoteNumber(Number, InUse);
            if (!InUse) {
                if (!Rows.empty() && Rows.back().Type == 0 && Rows.back().Number + Rows.back().Field2 == Number) {
                    ++Rows.back().Field2;
                    continue;
                }
                Rows.push_back({int32_t(Number), 0, 1, 0});
            } else {
                Rows.push_back({int32_t(Number), int32_t(Fields[0]), int64_t(Fields[1]), int32_t(Fields[2])});
            }
            if (int64_t(Rows.size()) > Ctx.EntryBudget) EntryLimitReached(Ctx);
        }
        if (Row >= RowCount) break;
    }
    return Rows;
}

// Numbers up to kMaxObjectNumber count whatever names them; above it only
// objects the file holds (see kxPDFLimits.h).
void TXRefLoader::NoteNumber(int64_t Number, bool InUse) {
    if (Number <= kMaxObjectNumber || (InUse && Number <= std::numeric_limits<int32_t>::max()))
        Ctx.HighestObjectNumber = std::max(Ctx.HighestObjectNumber, Number);
}

// Sections are taken oldest first, so what a section says about a number
// replaces whatever an older section of either kind said: a row of a newer
// cross-reference stream hides an older classic entry, a free row included.
void TXRefLoader::TakeRow(const TXRefRow& Row, int64_t Revision) {
    if (--Ctx.EntryBudget < 0) EntryLimitReached(Ctx);
    if (Row.Type == 0) {
        // A run of free rows deletes what older sections said of each number
        // (nothing to look up while no entry is held yet).
        if (S.XRefEntries.empty() && S.XRefStreamRows.empty()) return;
        for (int64_t K = 0; K < Row.Field2; ++K) {
            const int32_t N = int32_t(Row.Number + K);
            S.XRefEntries.erase(N);
            S.XRefStreamRows.erase(N);
            RowRevision.erase(N);
        }
        return;
    }
    S.XRefEntries.erase(Row.Number);
    S.XRefStreamRows[Row.Number] = std::make_unique<TkxXRefStmItem>(Row.Type, Row.Field2, Row.Field3);
    RowRevision[Row.Number] = Revision;
    if (Row.Type == 1 && Row.Field2 > 0) Ctx.ObjectStarts.push_back(Row.Field2);
}

void TXRefLoader::TakeEntry(int64_t Number, int64_t Offset, int64_t Generation, char Kind, int64_t Revision) {
    // A number no reference can name stands for nothing.
    if (Number > std::numeric_limits<int32_t>::max()) return;
    // Offsets have ten digits: files past 4 GB are addressed in full. One
    // past the end of the file stays in the table and reads as no object.
    NoteNumber(Number, Kind == 'n' && Offset > 0);
    if (--Ctx.EntryBudget < 0) EntryLimitReached(Ctx);
    const int32_t N = int32_t(Number);
    if (Kind != 'n' || Offset <= 0) {
        // A free entry deletes the object: older entries of the number, of
        // either kind, no longer count (a deleted bookmark stays deleted).
        // In a hybrid file the classic section lists the objects of its
        // /XRefStm stream as free for readers that know only tables; the
        // stream's row of the same update stands.
        S.XRefEntries.erase(N);
        auto Row = RowRevision.find(N);
        if (Row == RowRevision.end() || Row->second != Revision) {
            S.XRefStreamRows.erase(N);
            RowRevision.erase(N);
        }
        return;
    }
    int32_t Gen = int32_t(std::min<int64_t>(Generation, std::numeric_limits<int32_t>::max()));
    S.XRefEntries[N] = std::make_unique<TkxXRefItem>(Offset, Gen, 'n', N);
    Ctx.ObjectStarts.push_back(Offset);
    S.XRefStreamRows.erase(N);
    RowRevision.erase(N);
}

// The subsections of the classic section at Offset: "first count" headers,
// each followed by count entries of exactly 20 bytes, up to "trailer".
void TXRefLoader::TakeTableEntries(int64_t Offset) {
    std::string_view Data = SourceBytes(Ctx);
    const int64_t Size = int64_t(Data.size());
    int64_t Pos = Offset;
    // To the next number; a row's may be negative ("-000000001"), and that
    // row is still one of the 20-byte rows.
    auto SkipToDigit = [&](bool Signed = false) {
        while (Pos < Size && !IsDigit(uint8_t(Data[size_t(Pos)])) && !(Signed && Data[size_t(Pos)] == '-')) ++Pos;
    };
    auto Token = [&] {
        while (Pos < Size && IsPDFWhiteSpace(uint8_t(Data[size_t(Pos)]))) ++Pos;
        int64_t Start = Pos;
        while (Pos < Size && !IsPDFWhiteSpace(uint8_t(Data[size_t(Pos)]))) ++Pos;
        return std::string(Data.substr(size_t(Start), size_t(Pos - Start)));
    };
    // A number that does not read is damage to the file, reported as such
    // (not as a conversion error the user would take for a bad input).
    auto Number = [](const std::string& Text) {
        int64_t Value = 0;
        if (!rtl::TryStrToInt64(Text, Value)) throw EPDFFileCorruptedError();
        return Value;
    };
    SkipToDigit();
    for (;;) {
        int64_t First = Number(Token());
        int64_t Count = Number(Token());
        if (First < 0 || Count < 0) throw EPDFFileCorruptedError();
        // A subsection past 2^31 - 1 names nothing (its entries are passed
        // over); the bound keeps First + K far inside 64 bits.
        First = std::min<int64_t>(First, int64_t(std::numeric_limits<int32_t>::max()) + 1);
        // An empty subsection ("50 0") lists nothing: the next header, or
        // "trailer", follows it. The rows start on the line after the
        // header, past any blank line or trailing spaces, and keep their own
        // leading white space: a row may begin with a space, a tab or a sign. A row on
        // the header's own line, or after something that starts no row (a
        // comment line), starts at the first digit.
        if (Count > 0) {
            int64_t LineEnd = -1, RunEnd = Pos;
            for (; RunEnd < Size && IsPDFWhiteSpace(uint8_t(Data[size_t(RunEnd)])); ++RunEnd)
                if (Data[size_t(RunEnd)] == '\r' || Data[size_t(RunEnd)] == '\n') LineEnd = RunEnd;
            const bool RowStart = RunEnd < Size && (IsDigit(uint8_t(Data[size_t(RunEnd)])) ||
                                                    Data[size_t(RunEnd)] == '+' || Data[size_t(RunEnd)] == '-');
            if (LineEnd >= 0 && RowStart)
                Pos = LineEnd + 1;
            else
                SkipToDigit(true);
        }
        // The entries must be there: a count the bytes cannot hold is damage,
        // not a reason to loop or to reserve anything.
        if (Count > (Size - Pos) / 20) throw EPDFFileCorruptedError();
        for (int64_t K = 0; K < Count; ++K, Pos += 20) {
            std::string_view Entry = Data.substr(size_t(Pos), 20);
            // A row of 19 bytes (a one-byte line end) breaks the 20-byte
            // rows: its last byte would be the first digit of the next
            // subsection's header, and "11 1" would be read as "1 1".
            if (!IsPDFWhiteSpace(uint8_t(Entry[19]))) throw EPDFFileCorruptedError();
            const TTableRow Row = ReadTableRow(Entry);
            if (Row.State == TTableRow::Damage) throw EPDFFileCorruptedError();
            int64_t EntryOffset = Row.Offset.Value;
            int64_t Generation = Row.Generation.Value;
            char Kind = Row.Kind;
            // A row that says nothing readable about its object (a negative
            // offset, "-0000000000" too, or generation, a type other than
            // "n" or "f", numbers that other readers do not read either and
            // rebuild their table for) lists it in use at no place this
            // reader can reach: damage only where something written needs
            // it. A free row stays free whatever its numbers: they place no
            // object.
            if (Kind != 'f' &&
                (Kind != 'n' || Row.State == TTableRow::Unreadable || Row.Offset.Negative || Generation < 0)) {
                EntryOffset = kUnreachableOffset;
                Generation = std::max<int64_t>(Generation, 0);
                Kind = 'n';
            }
            TakeEntry(First + K, EntryOffset, Generation, Kind, Offset);
        }
        while (Pos < Size && IsPDFWhiteSpace(uint8_t(Data[size_t(Pos)]))) ++Pos;
        if (Data.substr(size_t(std::min(Pos, Size)), 7) == "trailer") return;
    }
}

// Trailer entries that the writer makes itself or that describe the file's
// own layout; of a cross-reference stream's dictionary, its stream entries
// too. Any other entry is the producer's own data.
bool TrailerOwnEntry(const std::string& Key, bool StreamDictionary) {
    for (const char* Own : {"/Size", "/Root", "/Info", "/ID", "/Encrypt", "/Prev", "/XRefStm"})
        if (Key == Own) return true;
    if (StreamDictionary)
        for (const char* Own : {"/Type", "/W", "/Index", "/Length", "/Filter", "/DecodeParms"})
            if (Key == Own) return true;
    return false;
}

// /Root, /ID, /Encrypt and /Info of the newest section that has them, the
// largest /Size, and the newest trailer's other entries, as readers take them
// (only the trailer of the newest section counts; of a key written twice, the
// first).
void TXRefLoader::ApplyTrailerEntries(TkxPDFDictObject& Dict, bool StreamDictionary) {
    TkxPDFTrailer& T = *S.Trailer;
    if (!NewestTrailerRead) {
        NewestTrailerRead = true;
        std::unordered_set<std::string_view> Seen;
        for (int32_t I = 0; I < Dict.GetCount(); ++I) {
            const std::string& Key = Dict.GetKey(I)->Text;
            TkxPDFObject* Value = Dict.GetValue(I);
            if (!Seen.insert(Key).second || !Value || TrailerOwnEntry(Key, StreamDictionary)) continue;
            if (!T.Carried) T.Carried = std::make_unique<TkxPDFDictObject>();
            T.Carried->Add(kxClone(Dict.GetKey(I)), Value->Clone());
        }
    }
    if (T.RootObjectNumber == -1)
        if (TkxPDFObject* Root = Dict.FindValue("/Root")) {
            auto* RootRef = kxAs<TkxPDFIndirectReference>(Root);
            if (!RootRef) throw EPDFFileCorruptedError();
            T.RootObjectNumber = RootRef->ObjectNumber;
        }
    if (!S.PendingID)
        if (TkxPDFObject* ID = Dict.FindValue("/ID")) S.PendingID = ID->Clone();
    if (!T.Encrypt)
        if (TkxPDFObject* Encrypt = Dict.FindValue("/Encrypt")) T.Encrypt = Encrypt->Clone();
    // The newest trailer's /Info: a reference, or (written so by a few
    // producers, and common in damaged files) a dictionary standing in the
    // trailer itself. Anything else is passed over.
    if (!T.Info && !T.DirectInfo) {
        TkxPDFObject* Info = Dict.FindValue("/Info");
        if (auto* InfoRef = kxAs<TkxPDFIndirectReference>(Info))
            T.Info = kxClone(InfoRef);
        else if (auto* InfoDict = kxAs<TkxPDFDictObject>(Info))
            T.DirectInfo = kxClone(InfoDict);
    }
    if (std::optional<int64_t> Size = kxIntegerValue(Dict.FindValue("/Size")))
        if (*Size > 0) NoteNumber(*Size - 1, false);
}

bool EncryptPresent(const TkxPDFDocumentState& S) {
    return S.Trailer->Encrypt && !S.Trailer->Encrypt->IsNull();
}

// The /ID value met first becomes the trailer holder's /ID array when it is
// an array of strings (direct, or through a reference). Only decryption
// needs it: on an encrypted file another /ID is damage; on any other file it
// is read as absent (and the output gets none from it).
void TakePendingID(TkxCustomPDFDocument& Doc) {
    TkxPDFDocumentState& S = *Doc.State();
    if (!S.PendingID) return;
    std::unique_ptr<TkxPDFObject> Pending = std::move(S.PendingID);
    if (Pending->IsNull()) return;
    TkxPDFArrayObject* Found = nullptr;
    try {
        Found = Doc.LoadArray(Pending.get(), false);
    } catch (const EDocUnexpectedObjectError&) {
    }
    bool Strings = Found && Found->GetCount() > 0;
    for (int32_t I = 0; Strings && I < Found->GetCount(); ++I) Strings = kxAs<TkxPDFStringObject>(Found->GetItem(I));
    if (Strings)
        S.Trailer->IDArray = kxClone(Found);
    else if (EncryptPresent(S))
        throw EPDFFileCorruptedError();
}

// New objects are numbered above every number the file uses: the entries of
// both kinds of section and /Size - 1, whichever is highest (in a hybrid file
// the stream rows may name numbers above the classic table's). A file whose
// objects leave too little room for them below 2^31 is refused now.
int32_t SetLastObjectNumber(TkxCustomPDFDocument& Doc) {
    TkxPDFDocumentState& S = *Doc.State();
    TkxLoadContext& Ctx = LoadContext(Doc);
    if (Ctx.HighestObjectNumber > int64_t(std::numeric_limits<int32_t>::max()) - kNewObjectNumberRoom)
        throw EPDFFileCorruptedError(SObjectNumbersSpent);
    S.Store->LastObjectNumber = std::max<int32_t>(S.Store->LastObjectNumber, int32_t(Ctx.HighestObjectNumber));
    return S.Store->LastObjectNumber;
}

void FreeReaders(TkxCustomPDFDocument& Doc) {
    TkxPDFDocumentState& S = *Doc.State();
    S.ObjStmReader.reset();
    S.Reader.reset();
    if (S.Loading) {
        S.Loading->ObjStmData.reset();
        S.Loading->SourceData.reset();
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void TkxCustomPDFDocument::ParseFileStructure(rtl::TStream* Source) {
    TkxPDFDocumentState& S = *State();
    // A load starts from empty cross-reference data, whatever an earlier load
    // that failed half-way left behind.
    S.ObjStmReader.reset();
    S.Reader.reset();
    S.Loading = TakeLateOwned(new TkxLoadContext());
    TkxLoadContext& Ctx = *S.Loading;
    S.XRefEntries.clear();
    S.XRefStreamRows.clear();
    S.Trailer = std::make_unique<TkxPDFTrailer>();
    S.PendingID.reset();

    // The file is read once into memory; the reader works on those bytes in
    // place, and nothing depends on Source after this (the caller may close it).
    // Offsets of any size the cross-reference data can write are read, so
    // a file past 2 or 4 GB is read like any other.
    int64_t Size = Source->GetSize();
    if (Size < 0) throw EPDFFileCorruptedError();
    Ctx.SourceData = std::make_shared<rtl::TMemoryStream>();
    Source->Seek(0, rtl::soBeginning);
    if (Size > 0) {
        // Sized once: growing step by step would hold the old and the new
        // block at once, twice the file at the peak.
        Ctx.SourceData->SetCapacity(Size);
        kernel::AdviseHugePages(Ctx.SourceData->Memory(), size_t(Size));
        Ctx.SourceData->CopyFrom(Source, Size);
    }
    Ctx.SourceData->SetPosition(0);
    Ctx.FileSize = Ctx.SourceData->GetSize();
    Ctx.EntryBudget = kMinXRefEntryLimit + kMaxXRefEntriesPerFileByte * Ctx.FileSize;
    Ctx.Budget = TkxDocumentBudget(Ctx.FileSize);
    S.Reader = std::make_unique<TkxPDFStreamReader>(S.DocumentNumber, Ctx.SourceData.get());
    S.Reader->Budget = &Ctx.Budget;
    S.Reader->SharedSource = Ctx.SourceData;

    try {
        S.PDFVersion = S.Reader->ReadHeaderVersion();
        const int64_t Start = S.Reader->FindStartXRef();
        switch (SectionAt(Ctx, Start).Kind) {
            case TSectionKind::Table: ReadXRefTables(); break;
            case TSectionKind::Stream: ReadXRefStreams(); break;
            default: throw EPDFFileCorruptedError();
        }
        if (EncryptPresent(S)) {
            S.Trailer->Encrypt = MakeDirectCopy(S.Trailer->Encrypt.get());
            S.IsEncrypted = true;
        } else {
            S.IsEncrypted = false;
        }
    } catch (...) {
        FreeReaders(*this);
        throw;
    }
    S.IsLoaded = true;
}

int32_t TkxCustomPDFDocument::ReadXRefTables() {
    TkxPDFDocumentState& S = *State();
    ReadXRefSection(S.Reader->FindStartXRef());
    LoadContext(*this).CrossReferenceRead = true;
    // Hybrid file. An encrypted file's object streams wait until its password
    // is accepted: their data must be decrypted before it is parsed.
    if (!S.XRefStreamRows.empty() && !EncryptPresent(S)) UnpackObjectStreams();
    TakePendingID(*this);
    return SetLastObjectNumber(*this);
}

void TkxCustomPDFDocument::ReadXRefStreams() {
    TkxPDFDocumentState& S = *State();
    DoStatusMessage(SReadingXRefStream);
    ReadXRefStream(S.Reader->FindStartXRef());
    LoadContext(*this).CrossReferenceRead = true;
    if (!S.XRefStreamRows.empty() && !EncryptPresent(S)) UnpackObjectStreams();
    TakePendingID(*this);
    SetLastObjectNumber(*this);
}

void TkxCustomPDFDocument::ReadXRefSection(int64_t Offset) {
    TXRefLoader(*this).ReadSections(TSectionKind::Table, Offset);
}

void TkxCustomPDFDocument::ReadXRefStream(int64_t Offset) {
    TXRefLoader(*this).ReadSections(TSectionKind::Stream, Offset);
}

// ---------------------------------------------------------------------------

int32_t TkxCustomPDFDocument::XRefPaethPredictor(int32_t Left, int32_t Up, int32_t UpperLeft) {
    int32_t P = Left + Up - UpperLeft;
    int32_t PA = std::abs(P - Left), PB = std::abs(P - Up), PC = std::abs(P - UpperLeft);
    if (PA <= PB && PA <= PC) return Left;
    if (PB <= PC) return Up;
    return UpperLeft;
}

std::unique_ptr<rtl::TMemoryStream> TkxCustomPDFDocument::UndoPNGPredictor(rtl::TStream* Data, int32_t Columns,
                                                                         int32_t BytesPerPixel) {
    if (Columns <= 0 || BytesPerPixel <= 0) throw EPDFFileCorruptedError();
    const size_t Back = size_t(BytesPerPixel);
    int64_t Remaining = std::max<int64_t>(Data->GetSize() - Data->GetPosition(), 0);
    // The rows are read in place (a memory stream's bytes are not copied).
    std::string Holder;
    const std::string_view All = StreamBytesView(Data, Holder);
    const std::string_view In = All.substr(All.size() - std::min(All.size(), size_t(Remaining)));
    Data->Seek(0, rtl::soEnd);
    auto Result = std::make_unique<rtl::TMemoryStream>();
    // "Left" is the byte one pixel before, "up" the same column of the
    // previous reconstructed row (zeros left of the first pixel and above
    // the first row). A row cut short by the end of the data gives the bytes
    // it has.
    const size_t Width = size_t(std::min<int64_t>(Columns, Remaining));
    std::string Prev(Width, '\0'), Row(Width, '\0');
    size_t Pos = 0;
    while (Pos < In.size()) {
        const uint8_t Tag = uint8_t(In[Pos++]);
        size_t N = std::min(Width, In.size() - Pos);
        if (Tag > 4) throw EImproperPNGAlgorithm("Improper PNG algorithm tag in stream");
        for (size_t I = 0; I < N; ++I) {
            int32_t Raw = uint8_t(In[Pos + I]);
            int32_t Left = I >= Back ? uint8_t(Row[I - Back]) : 0;
            int32_t Up = uint8_t(Prev[I]);
            int32_t UpperLeft = I >= Back ? uint8_t(Prev[I - Back]) : 0;
            int32_t Add = 0;
            switch (Tag) {
                case 1: Add = Left; break;
                case 2: Add = Up; break;
                case 3: Add = (Left + Up) / 2; break;
                case 4: Add = XRefPaethPredictor(Left, Up, UpperLeft); break;
                default: break;
            }
            Row[I] = char(uint8_t(Raw + Add));
        }
        Result->WriteBuffer(Row.data(), int64_t(N));
        Pos += N;
        // Rows wider than the data never repeat; the stated width is kept.
        if (size_t(Columns) > Width) Pos = In.size();
        std::swap(Prev, Row);
    }
    Result->SetPosition(0);
    return Result;
}

std::unique_ptr<rtl::TMemoryStream> UndoStreamPredictor(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Dict,
                                                        std::unique_ptr<rtl::TMemoryStream> Data,
                                                        int32_t DefaultPredictor, int32_t DefaultColumns) {
    TkxPDFDocumentState& S = *Doc.State();
    const auto Resolved = [&](TkxPDFObject* Value) { return S.Store->ResolveObject(Value); };
    TkxPDFObject* Parms = Resolved(Dict.FindValue("/DecodeParms"));
    // /DecodeParms may be an array parallel to /Filter: its dictionary is
    // the one that carries the predictor.
    if (auto* Items = kxAs<TkxPDFArrayObject>(Parms)) {
        Parms = nullptr;
        for (int32_t I = 0; I < Items->GetCount() && !Parms; ++I)
            if (kxAs<TkxPDFDictObject>(Resolved(Items->GetItem(I)))) Parms = Resolved(Items->GetItem(I));
    }
    auto* ParmDict = kxAs<TkxPDFDictObject>(Parms);
    if (!ParmDict) return Data;
    const auto Number = [&](const char* Key, int32_t Default) {
        auto* Value = kxAs<TkxPDFIntegerObject>(Resolved(ParmDict->FindValue(Key)));
        return Value ? Value->Value : Default;
    };
    // An explicit /Predictor 1 means no prediction (ISO 32000 7.4.4.4); the
    // TIFF predictor never describes cross-reference rows or object text.
    const int32_t Predictor = Number("/Predictor", DefaultPredictor);
    if (Predictor == 2) throw EPDFFileCorruptedError();
    if (Predictor < 10) return Data;
    const int64_t Colors = Number("/Colors", 1), Bits = Number("/BitsPerComponent", 8);
    const int64_t Columns = Number("/Columns", DefaultColumns);
    if (Colors <= 0 || Colors > kMaxPredictorColors || (Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8 && Bits != 16) ||
        Columns <= 0)
        throw EPDFFileCorruptedError();
    const int64_t RowBytes = (Colors * Bits * Columns + 7) / 8;
    if (RowBytes > std::numeric_limits<int32_t>::max()) throw EPDFFileCorruptedError();
    Data->SetPosition(0);
    return TkxCustomPDFDocument::UndoPNGPredictor(Data.get(), int32_t(RowBytes), int32_t((Colors * Bits + 7) / 8));
}

// ---------------------------------------------------------------------------

namespace {

class TDirectCopier {
public:
    explicit TDirectCopier(TkxCustomPDFDocument& Document) : Doc(Document) {}

    TkxPDFObjectPtr Copy(const TkxPDFObject* Obj, int32_t Depth) {
        if (!Obj) return nullptr;
        if (Depth > kMaxObjectNesting) return std::make_unique<TkxPDFNullObject>();
        switch (Obj->Kind) {
            case pkArray: {
                auto* Source = static_cast<const TkxPDFArrayObject*>(Obj);
                auto Result = std::make_unique<TkxPDFArrayObject>();
                for (int32_t I = 0; I < Source->GetCount(); ++I) Result->Add(Copy(Source->GetItem(I), Depth + 1));
                return Result;
            }
            case pkDictionary: {
                auto* Source = static_cast<const TkxPDFDictObject*>(Obj);
                auto Result = std::make_unique<TkxPDFDictObject>();
                for (int32_t I = 0; I < Source->GetCount(); ++I)
                    Result->Add(kxClone(Source->GetKey(I)), Copy(Source->GetValue(I), Depth + 1));
                return Result;
            }
            case pkIndirectObject:
                return Copy(static_cast<const TkxPDFIndirectObject*>(Obj)->Value.get(), Depth + 1);
            case pkReference: return CopyReferenced(static_cast<const TkxPDFIndirectReference*>(Obj), Depth);
            default: return Obj->Clone();
        }
    }

private:
    TkxPDFObjectPtr CopyReferenced(const TkxPDFIndirectReference* Ref, int32_t Depth) {
        TkxPDFDocumentState& S = *Doc.State();
        const int32_t Number = Ref->ObjectNumber;
        // A reference back into what is being copied would copy forever.
        if (Active.count(Number)) return std::make_unique<TkxPDFNullObject>();
        TkxPDFIndirectObject* Found = S.Store->FindByReference(Ref);
        TkxCustomPDFDocument::TkxDesignatedObject Read;
        if (Found) {
            Found->AddUse();
        } else if (Ref->Generation == Doc.GetObjectGeneration(Number)) {
            Read = Doc.GetDesignatedObject(Number);
            Found = Read.Object;
            if (Found && !Read.FromFile()) Found->AddUse();
        }
        if (!Found) return std::make_unique<TkxPDFNullObject>();
        Active.insert(Number);
        TkxPDFObjectPtr Result = Copy(Found->Value.get(), Depth + 1);
        Active.erase(Number);
        return Result;
    }

    TkxCustomPDFDocument& Doc;
    std::unordered_set<int32_t> Active;
};

}  // namespace

std::unique_ptr<TkxPDFObject> TkxCustomPDFDocument::MakeDirectCopy(const TkxPDFObject* Obj) {
    return TDirectCopier(*this).Copy(Obj, 0);
}

namespace {

// The usable place of an object in the file: its classic entry, else its
// type-1 stream row, with an offset inside the file. Nil for objects in
// object streams and numbers without such an entry. An entry in use whose
// offset lies at or past the end of the file has no place but keeps its
// generation and says so (PastEnd). The loader keeps only the newest
// section's word on a number, in one list or the other, so the order of the
// two lookups decides nothing.
struct TObjectPlace {
    int64_t Offset = 0;
    int32_t Generation = 0;
    bool PastEnd = false;
};

TObjectPlace PlaceOf(const TkxPDFDocumentState& S, int32_t ObjectNumber) {
    const int64_t FileSize = S.Loading ? S.Loading->FileSize : std::numeric_limits<int64_t>::max();
    auto Place = [&](int64_t Offset, int32_t Generation) {
        return Offset < FileSize ? TObjectPlace{Offset, Generation, false} : TObjectPlace{0, Generation, true};
    };
    auto Entry = S.XRefEntries.find(ObjectNumber);
    if (Entry != S.XRefEntries.end() && Entry->second->Offset > 0)
        return Place(Entry->second->Offset, Entry->second->Generation);
    auto Row = S.XRefStreamRows.find(ObjectNumber);
    if (Row != S.XRefStreamRows.end() && Row->second->EntryType == 1 && Row->second->Field2 > 0)
        return Place(Row->second->Field2, Row->second->Field3);
    return {};
}

}  // namespace

int64_t TkxCustomPDFDocument::GetObjectOffset(int32_t ObjectNumber) const {
    return PlaceOf(*FState, ObjectNumber).Offset;
}

bool TkxCustomPDFDocument::ObjectLiesPastEnd(int32_t ObjectNumber) const {
    if (PlaceOf(*FState, ObjectNumber).PastEnd) return true;
    auto Row = FState->XRefStreamRows.find(ObjectNumber);
    return Row != FState->XRefStreamRows.end() && Row->second->EntryType == 2 &&
           PlaceOf(*FState, int32_t(Row->second->Field2)).PastEnd;
}

int32_t TkxCustomPDFDocument::GetObjectGeneration(int32_t ObjectNumber) const {
    return PlaceOf(*FState, ObjectNumber).Generation;
}

}  // namespace kx
