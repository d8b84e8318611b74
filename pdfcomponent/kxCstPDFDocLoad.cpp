// Structure loading of TkxCustomPDFDocument: the catalog, the flattened page
// tree with its inherited attributes, the kept catalog entries, everything
// they reach (loaded into the store and counted), objects read at file
// positions with their stream data, and the unpacking of object streams.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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

namespace kx {

namespace {

// The reader's position, put back when the scope ends (a nested read must not
// move the reader away from what an outer read is in the middle of).
class TPositionKeeper {
public:
    explicit TPositionKeeper(rtl::TStream* Source) : FSource(Source), FPosition(Source ? Source->GetPosition() : 0) {}
    ~TPositionKeeper() {
        if (FSource) FSource->Seek(FPosition, rtl::soBeginning);
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
    rtl::TStream* FSource;
    int64_t FPosition;
};

// Marks an object number as being read until the scope ends.
class TReadingMark {
public:
    TReadingMark(TkxLoadContext& Ctx, int32_t Number) : FCtx(Ctx), FNumber(Number) {
        FInserted = FCtx.ObjectsBeingRead.insert(Number).second;
        ++FCtx.NestedReads;
    }
    ~TReadingMark() {
        --FCtx.NestedReads;
        if (FInserted) FCtx.ObjectsBeingRead.erase(FNumber);
    }
    TReadingMark(const TReadingMark&) = delete;
    TReadingMark& operator=(const TReadingMark&) = delete;

private:
    TkxLoadContext& FCtx;
    int32_t FNumber;
    bool FInserted;
};

// Walks an object tree: direct containers by recursion (their depth is bounded
// by the reader's nesting limit), references through the context's work list.
// The outermost walker of a document drains the list, so a long chain of
// objects each referring to the next costs no stack.
class TTreeLoader {
public:
    explicit TTreeLoader(TkxCustomPDFDocument& Document)
        : Doc(Document), S(*Document.State()), Ctx(LoadContext(Document)), Outermost(!Ctx.Walking) {
        Ctx.Walking = true;
    }
    ~TTreeLoader() {
        if (Outermost) {
            Ctx.Walking = false;
            Ctx.PendingWalks.clear();
        }
    }
    TTreeLoader(const TTreeLoader&) = delete;
    TTreeLoader& operator=(const TTreeLoader&) = delete;

    void Visit(TkxPDFObject* Obj, int32_t Depth = 0);
    void VisitArray(TkxPDFArrayObject* Array, int32_t Depth);
    // StreamDict: the dictionary of a stream, whose /Length the writer
    // writes anew.
    void VisitDict(TkxPDFDictObject* Dict, int32_t Depth, bool StreamDict = false);
    void VisitReference(TkxPDFIndirectReference* Ref);
    // Walks what the walk so far has queued (only the outermost walker).
    void Finish();

private:
    TkxCustomPDFDocument& Doc;
    TkxPDFDocumentState& S;
    TkxLoadContext& Ctx;
    const bool Outermost;
};

void TTreeLoader::Visit(TkxPDFObject* Obj, int32_t Depth) {
    if (!Obj || Depth > kMaxObjectNesting) return;
    switch (Obj->Kind) {
        case pkArray: VisitArray(static_cast<TkxPDFArrayObject*>(Obj), Depth); break;
        case pkDictionary: VisitDict(static_cast<TkxPDFDictObject*>(Obj), Depth); break;
        case pkStream: VisitDict(static_cast<TkxPDFStreamObject*>(Obj)->Dict.get(), Depth, true); break;
        case pkReference: VisitReference(static_cast<TkxPDFIndirectReference*>(Obj)); break;
        case pkIndirectObject: Visit(static_cast<TkxPDFIndirectObject*>(Obj)->Value.get(), Depth + 1); break;
        default: break;
    }
}

void TTreeLoader::VisitArray(TkxPDFArrayObject* Array, int32_t Depth) {
    for (int32_t I = 0; I < Array->GetCount(); ++I) {
        TkxPDFObject* Item = Array->GetItem(I);
        if (!Item) continue;
        if (Item->IsStream())
            Doc.DoWarning(SStreamInsideArray);
        else if (Item->IsArray() || Item->IsDictionary() || Item->IsReference())
            Visit(Item, Depth + 1);
    }
}

void TTreeLoader::VisitDict(TkxPDFDictObject* Dict, int32_t Depth, bool StreamDict) {
    // The /D of a remote or embedded go-to (or a thread action) names a
    // destination of another document: this document's tables say nothing
    // about it.
    const auto* Action = kxAs<TkxPDFNameObject>(Dict->FindValue("/S"));
    const bool LocalNames = !Action || Action->Text == "/GoTo";
    // A page's /Parent is not followed: the pages of the tree are written
    // below the one node the writer makes, and a page outside the tree (named
    // by an annotation's /P, say) does not bring its old parent along as a
    // second page tree node.
    auto* Type = kxAs<TkxPDFNameObject>(Dict->FindValue("/Type"));
    const bool IsPage = Type && Type->Text == "/Page";
    for (int32_t I = 0; I < Dict->GetCount(); ++I) {
        TkxPDFObject* Value = Dict->GetValue(I);
        if (!Value || (IsPage && Dict->GetKey(I)->Text == "/Parent")) continue;
        // A stream's length object is only read for its data (and counts as
        // unknown when the file cannot give it): the writer writes the
        // number of bytes it writes, so the output needs no such object.
        if (StreamDict && Value->IsReference() && Dict->GetKey(I)->Text == "/Length") continue;
        if (Value->IsString() || Value->IsName()) {
            const std::string& Key = Dict->GetKey(I)->Text;
            if ((Key != "/Dest" && Key != "/D") || !LocalNames) continue;
            // A destination given by name becomes the explicit destination:
            // readers then find it whatever they make of the tables.
            std::string Name = Value->IsString() ? static_cast<TkxPDFStringObject*>(Value)->GetBytes()
                                                 : static_cast<TkxPDFNameObject*>(Value)->GetBareName();
            if (std::unique_ptr<TkxPDFObject> Dest = Doc.FindNamedDestination(Name))
                (void)Dict->PutValue(I, std::move(Dest));
        } else if (Value->IsArray() || Value->IsDictionary() || Value->IsReference()) {
            Visit(Value, Depth + 1);
        }
    }
}

void TTreeLoader::VisitReference(TkxPDFIndirectReference* Ref) {
    const int32_t Number = Ref->ObjectNumber;
    if (Number <= 0) {
        Doc.DoWarning(rtl::Format(SInvalidObjectNumber, Number));
        return;
    }
    // New objects are numbered above every number referred to, so a
    // reference to a missing object (which means null) never comes to name
    // an object made later, such as an embedded file. Above kMaxObjectNumber
    // (where every object the file holds is below LastObjectNumber already)
    // the number is only kept from new objects, so that a stray reference to
    // 2000000000 does not use up the numbers below it.
    if (Number <= kMaxObjectNumber)
        S.Store->LastObjectNumber = std::max(S.Store->LastObjectNumber, Number);
    else
        S.Store->ReserveNumber(Number);
    if (TkxPDFIndirectObject* Found = S.Store->FindByReference(Ref)) {
        Found->AddUse();
        return;
    }
    // A reference under another generation than the file lists designates
    // an object that no longer exists.
    if (Ref->Generation != Doc.GetObjectGeneration(Number)) return;
    // What is written needs every object it reaches, under an entry that is
    // only carried (a structure tree, page labels, a private key) as under a
    // page: an object the file lists and cannot give ends the load, it is
    // not written as null with success reported.
    TkxCustomPDFDocument::TkxDesignatedObject Read = Doc.GetDesignatedObject(Number, false);
    if (!Read) return;
    Read.Object->AddUse();
    // Stored before what it refers to is loaded, so reference cycles end.
    Ctx.PendingWalks.push_back(Doc.StoreDesignatedObject(Read));
}

void TTreeLoader::Finish() {
    if (!Outermost) return;
    while (!Ctx.PendingWalks.empty()) {
        TkxPDFIndirectObject* Next = Ctx.PendingWalks.back();
        Ctx.PendingWalks.pop_back();
        Visit(Next->Value.get());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Objects by number

namespace {

// Whether "Number Generation obj" starts at Offset of Data, after white
// space and comments (which the reader skips there too), each token ended by
// white space, a delimiter or the end of the data as the reader ends it.
// Looked at in place: every object read from the file passes here.
bool HeaderStandsAt(std::string_view Data, int64_t Offset, int32_t Number, int32_t Generation) {
    if (Offset < 0 || uint64_t(Offset) >= Data.size()) return false;
    size_t P = size_t(Offset);
    const auto TokenEnds = [&] {
        if (P >= Data.size()) return true;
        const uint8_t C = uint8_t(Data[P]);
        return IsPDFWhiteSpace(C) || std::string_view("()<>[]/%").find(char(C)) != std::string_view::npos;
    };
    const auto SkipWhite = [&] {
        while (P < Data.size()) {
            const uint8_t C = uint8_t(Data[P]);
            if (IsPDFWhiteSpace(C)) {
                ++P;
            } else if (C == '%') {
                while (P < Data.size() && Data[P] != '\r' && Data[P] != '\n') ++P;
            } else {
                break;
            }
        }
    };
    // An integer token ("+" and leading zeros allowed) equal to Value.
    const auto Is = [&](int32_t Value) {
        SkipWhite();
        if (P < Data.size() && Data[P] == '+') ++P;
        const size_t Start = P;
        while (P < Data.size() && Data[P] == '0') ++P;
        int64_t Read = 0;
        size_t Significant = 0;
        while (P < Data.size() && Data[P] >= '0' && Data[P] <= '9' && ++Significant <= 10)
            Read = Read * 10 + (Data[P++] - '0');
        return P > Start && Significant <= 10 && TokenEnds() && Read == Value;
    };
    if (!Is(Number) || !Is(Generation)) return false;
    SkipWhite();
    if (Data.size() - P < 3) return false;
    for (const char C : {'o', 'b', 'j'})
        if ((Data[P++] | 0x20) != C) return false;
    return TokenEnds();
}

}  // namespace

bool TkxCustomPDFDocument::InObjectStream(int32_t ObjectNumber) const {
    auto Row = FState->XRefStreamRows.find(ObjectNumber);
    return Row != FState->XRefStreamRows.end() && Row->second->EntryType == 2 && GetObjectOffset(ObjectNumber) == 0;
}

TkxCustomPDFDocument::TkxDesignatedObject TkxCustomPDFDocument::GetDesignatedObject(int32_t ObjectNumber,
                                                                                    bool LoadStreamDict) {
    TkxPDFDocumentState& S = *State();
    TkxDesignatedObject Result;
    if (ObjectNumber <= 0) return Result;
    const int32_t Generation = GetObjectGeneration(ObjectNumber);
    int32_t Index = S.Store->IndexOf(S.DocumentNumber, ObjectNumber, Generation);
    if (Index >= 0) {
        Result.Object = S.Store->GetItem(Index);
        return Result;
    }
    TkxLoadContext& Ctx = LoadContext(*this);
    const int64_t Offset = GetObjectOffset(ObjectNumber);
    if (Offset == 0) {
        // A member of an object stream is answered like an object read at
        // its offset: lent until the structure is read, moved into the store
        // when the caller stores it (StoreDesignatedObject).
        auto Member = Ctx.StreamMembers.find(ObjectNumber);
        if (Member != Ctx.StreamMembers.end() && Member->second && Generation == 0) {
            Result.Object = Member->second.get();
            return Result;
        }
        // An entry in use that the file cannot give is damage: one that
        // points past the end of the file, or a member of an object stream
        // that its stream does not hold once the streams are unpacked (the
        // stream is missing, unreadable or holds another number). Reading
        // it as null would write the document without the object (a page
        // without its contents, a catalog without its structure tree) and
        // report success.
        if (ObjectLiesPastEnd(ObjectNumber) || (Ctx.StreamMembersKnown && InObjectStream(ObjectNumber)))
            throw EPDFFileCorruptedError();
        return Result;
    }
    if (!S.Reader || !Ctx.SourceData) return Result;
    // An object whose own dictionary leads back to it before it is stored,
    // or a chain of such reads too deep to follow, is not read again.
    if (Ctx.ObjectsBeingRead.count(ObjectNumber) || Ctx.NestedReads >= kMaxNestedObjectReads) return Result;
    TReadingMark Mark(Ctx, ObjectNumber);
    TPositionKeeper Keeper(Ctx.SourceData.get());
    // What stands at the offset must be the header of the object the entry
    // is for; anything else (another object, the middle of one) means the
    // file cannot give the object, as for an offset past its end.
    if (!HeaderStandsAt(
            std::string_view(static_cast<const char*>(std::as_const(*Ctx.SourceData).Memory()),
                             size_t(Ctx.SourceData->GetSize())),
            Offset, ObjectNumber, Generation))
        throw EPDFFileCorruptedError();
    Ctx.SourceData->Seek(Offset, rtl::soBeginning);
    std::unique_ptr<TkxPDFIndirectObject> Obj = ReadIndirectObjectAtPosition(LoadStreamDict);
    if (!Obj || Obj->ObjectNumber != ObjectNumber || Obj->Generation != Generation) throw EPDFFileCorruptedError();
    Result.Object = Obj.get();
    Result.Owned = std::move(Obj);
    return Result;
}

TkxPDFIndirectObject* TkxCustomPDFDocument::StoreDesignatedObject(TkxDesignatedObject& Designated) {
    if (Designated.Owned) {
        State()->Store->Add(std::move(Designated.Owned));
    } else if (Designated.Object) {
        TkxLoadContext& Ctx = LoadContext(*this);
        auto Member = Ctx.StreamMembers.find(Designated.Object->ObjectNumber);
        if (Member != Ctx.StreamMembers.end() && Member->second.get() == Designated.Object) {
            State()->Store->Add(std::move(Member->second));
            Ctx.StreamMembers.erase(Member);
        }
    }
    return Designated.Object;
}

namespace {

// Keeps an object read from the file for a lookup alive until the structure
// is read; answers it.
TkxPDFIndirectObject* KeepLoose(TkxCustomPDFDocument& Doc, TkxCustomPDFDocument::TkxDesignatedObject& Read) {
    if (Read.Owned) LoadContext(Doc).LooseObjects.push_back(std::move(Read.Owned));
    return Read.Object;
}

// The value of a stream's length entry: direct, or through a reference to an
// object in the store or in the file (read for this, neither stored nor
// counted). Nothing when it does not lead to an integer.
std::optional<int64_t> ResolveStreamLength(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Dict, const char* Key) {
    TkxPDFObject* Value = Dict.FindValue(Key);
    TkxCustomPDFDocument::TkxDesignatedObject Read;
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Value)) {
        if (TkxPDFIndirectObject* Found = Doc.State()->Store->FindByReference(Ref)) {
            Value = Found->Value.get();
        } else if (Ref->Generation == Doc.GetObjectGeneration(Ref->ObjectNumber)) {
            // A length the file cannot give (its entry past the end of the
            // file, or at a place where another object stands) is only
            // unknown: the data end where "endstream" stands, and the writer
            // writes a length of its own.
            try {
                Read = Doc.GetDesignatedObject(Ref->ObjectNumber, false);
            } catch (const EPDFFileCorruptedError&) {
            }
            Value = Read ? Read.Object->Value.get() : nullptr;
        } else {
            Value = nullptr;
        }
    }
    return kxIntegerValue(Value);
}

// The stream's first filter is /FlateDecode (the whole /Filter, or the
// first of its array).
bool FirstFilterIsFlate(TkxPDFDictObject& Dict) {
    const TkxPDFObject* Filter = Dict.FindValue("/Filter");
    if (const auto* List = kxAs<TkxPDFArrayObject>(Filter)) Filter = List->GetCount() > 0 ? List->GetItem(0) : nullptr;
    const auto* Name = kxAs<TkxPDFNameObject>(Filter);
    return Name && Name->Text == "/FlateDecode";
}

// Where the text of the object that starts at Offset ends at the latest:
// where the next object or cross-reference section starts by the
// cross-reference data, else the end of the file. -1 while those data are
// still being read (a cross-reference stream is read before them).
int64_t ObjectLimitAfter(TkxCustomPDFDocument& Doc, int64_t Offset) {
    TkxLoadContext& Ctx = LoadContext(Doc);
    if (!Ctx.CrossReferenceRead) return -1;
    if (!Ctx.ObjectStartsSorted) {
        Ctx.ObjectStartsSorted = true;
        std::vector<int64_t>& Starts = Ctx.ObjectStarts;
        Starts.insert(Starts.end(), Ctx.SectionsVisited.begin(), Ctx.SectionsVisited.end());
        std::sort(Starts.begin(), Starts.end());
    }
    auto Next = std::upper_bound(Ctx.ObjectStarts.begin(), Ctx.ObjectStarts.end(), Offset);
    return Next == Ctx.ObjectStarts.end() ? Ctx.FileSize : std::min(*Next, Ctx.FileSize);
}

}  // namespace

std::unique_ptr<TkxPDFIndirectObject> TkxCustomPDFDocument::ReadIndirectObjectAtPosition(bool LoadStreamDict) {
    TkxPDFDocumentState& S = *State();
    TkxLoadContext& Ctx = LoadContext(*this);
    if (!S.Reader || !Ctx.SourceData || Ctx.SourceData->GetPosition() == 0) return nullptr;
    const int64_t ObjectStart = Ctx.SourceData->GetPosition();
    TkxPDFObjectPtr Read = S.Reader->ReadObject();
    // Anything but "N G obj ... endobj" at the offset (bare values, the
    // middle of a stream's data) is no object.
    if (!Read || !Read->IsIndirectObject()) return nullptr;
    std::unique_ptr<TkxPDFIndirectObject> Obj = kxOwnAs<TkxPDFIndirectObject>(std::move(Read));
    auto* Stream = kxAs<TkxPDFStreamObject>(Obj->Value.get());
    if (!Stream) return Obj;

    const int64_t BeforeKeyword = Ctx.SourceData->GetPosition();
    TReadingMark Mark(Ctx, Obj->ObjectNumber);
    auto* Type = kxAs<TkxPDFNameObject>(Stream->Dict->FindValue("/Type"));
    if (LoadStreamDict && !(Type && Type->Text == "/XRef")) LoadStreamObjects(Stream);

    // /Length, else /Length1; a value that does not lead to the data (or does
    // not resolve at all) leaves the data to be found by its end keyword,
    // searched no further than where the next object starts.
    const int64_t Room = Ctx.FileSize - BeforeKeyword;
    const int64_t ObjectLimit = ObjectLimitAfter(*this, ObjectStart);
    const bool Flate = FirstFilterIsFlate(*Stream->Dict);
    for (const char* Key : {"/Length", "/Length1"}) {
        std::optional<int64_t> Length = ResolveStreamLength(*this, *Stream->Dict, Key);
        if (!Length || *Length < 0 || *Length > Room) continue;
        Ctx.SourceData->Seek(BeforeKeyword, rtl::soBeginning);
        try {
            Stream->Data = S.Reader->ReadStreamData(*Length, Obj->ObjectNumber, Obj->Generation, ObjectLimit, Flate);
            return Obj;
        } catch (const rtl::Exception&) {
        }
    }
    // Without a usable length the reader ends the data at this object's own
    // "endstream". Data whose end cannot be found are not guessed at: empty
    // data written as if nothing had happened would lose a page or an
    // attached file, so the file is refused as damaged.
    Ctx.SourceData->Seek(BeforeKeyword, rtl::soBeginning);
    try {
        Stream->Data = S.Reader->ReadStreamData(-1, Obj->ObjectNumber, Obj->Generation, ObjectLimit, Flate);
    } catch (const EEndStreamError&) {
        throw EPDFFileCorruptedError();
    }
    return Obj;
}

// ---------------------------------------------------------------------------
// Object trees

void TkxCustomPDFDocument::LoadObjectTree(TkxPDFObject* Obj) {
    TTreeLoader Loader(*this);
    Loader.Visit(Obj);
    Loader.Finish();
}

void TkxCustomPDFDocument::LoadArrayObjects(TkxPDFArrayObject* Obj) {
    TTreeLoader Loader(*this);
    if (Obj) Loader.VisitArray(Obj, 0);
    Loader.Finish();
}

void TkxCustomPDFDocument::LoadDictObjects(TkxPDFDictObject* Obj) {
    TTreeLoader Loader(*this);
    if (Obj) Loader.VisitDict(Obj, 0);
    Loader.Finish();
}

void TkxCustomPDFDocument::LoadStreamObjects(TkxPDFStreamObject* Obj) {
    TTreeLoader Loader(*this);
    if (Obj) Loader.VisitDict(Obj->Dict.get(), 0, true);
    Loader.Finish();
}

void TkxCustomPDFDocument::LoadIndirectObjectValue(TkxPDFIndirectObject* Obj) {
    if (Obj) LoadObjectTree(Obj->Value.get());
}

void TkxCustomPDFDocument::LoadReferencedObject(TkxPDFIndirectReference* Ref) {
    TTreeLoader Loader(*this);
    if (Ref) Loader.VisitReference(Ref);
    Loader.Finish();
}

// ---------------------------------------------------------------------------
// Lookups used by outline and form reading

namespace {

// Obj as an object of class T, following references: a reference found in the
// store continues with that object's value (not counted), one read from the
// file is counted and either stored or kept until the structure is read.
template <class T>
T* FollowTo(TkxCustomPDFDocument& Doc, TkxPDFObject* Obj, bool AddToStore) {
    TkxPDFDocumentState& S = *Doc.State();
    for (int32_t Hops = 0;; ++Hops) {
        // Null, like a reference to nothing, is an absent value.
        if (!Obj || Obj->IsNull()) return nullptr;
        if (auto* Found = kxAs<T>(Obj)) return Found;
        auto* Ref = kxAs<TkxPDFIndirectReference>(Obj);
        if (!Ref) throw EDocUnexpectedObjectError();
        if (Hops >= kMaxReferenceHops) return nullptr;
        if (TkxPDFIndirectObject* Stored = S.Store->FindByReference(Ref)) {
            Obj = Stored->Value.get();
            continue;
        }
        if (Ref->Generation != Doc.GetObjectGeneration(Ref->ObjectNumber)) return nullptr;
        TkxCustomPDFDocument::TkxDesignatedObject Read = Doc.GetDesignatedObject(Ref->ObjectNumber);
        if (!Read) return nullptr;
        Read.Object->AddUse();
        Obj = (AddToStore ? Doc.StoreDesignatedObject(Read) : KeepLoose(Doc, Read))->Value.get();
    }
}

}  // namespace

TkxPDFArrayObject* TkxCustomPDFDocument::LoadArray(TkxPDFObject* Obj, bool AddToStore) {
    return FollowTo<TkxPDFArrayObject>(*this, Obj, AddToStore);
}

TkxPDFDictObject* TkxCustomPDFDocument::GetDictionary(TkxPDFObject* Obj, bool AddToStore) {
    return FollowTo<TkxPDFDictObject>(*this, Obj, AddToStore);
}

std::unique_ptr<TkxPDFObject> TkxCustomPDFDocument::CopyReferencedValue(TkxPDFIndirectReference* Ref) {
    if (!Ref) return nullptr;
    std::unordered_set<int32_t> Seen;
    int32_t Number = Ref->ObjectNumber;
    int32_t Generation = Ref->Generation;
    for (;;) {
        if (!Seen.insert(Number).second || int32_t(Seen.size()) > kMaxReferenceHops) return nullptr;
        if (Generation != GetObjectGeneration(Number)) return nullptr;
        TkxDesignatedObject Read = GetDesignatedObject(Number);
        if (!Read) return nullptr;
        Read.Object->AddUse();
        auto* Next = kxAs<TkxPDFIndirectReference>(Read.Object->Value.get());
        if (!Next) return Read.Object->Value ? Read.Object->Value->Clone() : nullptr;
        Number = Next->ObjectNumber;
        Generation = Next->Generation;
    }
}

namespace {

template <class T>
std::unique_ptr<T> CopyOf(TkxCustomPDFDocument& Doc, TkxPDFObject* Obj) {
    if (!Obj) return nullptr;
    if (auto* Direct = kxAs<T>(Obj)) return kxClone(Direct);
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Obj)) {
        TkxPDFObjectPtr Value = Doc.CopyReferencedValue(Ref);
        if (kxAs<T>(Value.get())) return kxOwnAs<T>(std::move(Value));
    }
    throw EDocUnexpectedObjectError();
}

template <class TEnum, size_t N>
TEnum IndexOfName(TkxPDFDictObject* Catalog, const char* Key, const std::array<std::string_view, N>& Names) {
    TkxPDFObject* Value = Catalog ? Catalog->FindValue(Key) : nullptr;
    // Anything but a name of the table (null included) is no setting; an
    // unknown name is carried to the output as read.
    auto* Name = kxAs<TkxPDFNameObject>(Value);
    if (!Name) return TEnum(0);
    const std::string& Text = Name->Text;
    for (size_t I = 0; I < Names.size(); ++I)
        if (Names[I] == Text) return TEnum(I);
    return TEnum(0);
}

}  // namespace

std::unique_ptr<TkxPDFStringObject> TkxCustomPDFDocument::CopyString(TkxPDFObject* Obj) {
    return CopyOf<TkxPDFStringObject>(*this, Obj);
}

std::unique_ptr<TkxPDFNameObject> TkxCustomPDFDocument::CopyName(TkxPDFObject* Obj) {
    return CopyOf<TkxPDFNameObject>(*this, Obj);
}

TkxPDFIndirectObject* TkxCustomPDFDocument::LoadObjectByNumber(int32_t ObjectNumber) {
    TkxDesignatedObject Read = GetDesignatedObject(ObjectNumber);
    if (!Read) return nullptr;
    Read.Object->AddUse();
    return StoreDesignatedObject(Read);
}

TkxPageMode TkxCustomPDFDocument::PageModeFromCatalog(TkxPDFDictObject* Catalog) {
    return IndexOfName<TkxPageMode>(Catalog, "/PageMode", PDFPageModeNames);
}

TkxPageLayout TkxCustomPDFDocument::PageLayoutFromCatalog(TkxPDFDictObject* Catalog) {
    return IndexOfName<TkxPageLayout>(Catalog, "/PageLayout", PDFPageLayoutNames);
}

void TkxCustomPDFDocument::AddInheritedEntry(std::unique_ptr<TkxPDFDictObject>& Dict, const std::string& Key,
                                             std::unique_ptr<TkxPDFObject> Value) {
    if (!Dict) Dict = std::make_unique<TkxPDFDictObject>();
    Dict->AddValue(Key, std::move(Value));
}

// ---------------------------------------------------------------------------
// Page tree

namespace {

// The entries a page inherits from the nodes above it.
constexpr const char* kInheritedPageKeys[] = {"/Rotate", "/MediaBox", "/Resources", "/CropBox"};

// True for the name of one of them; their lengths tell them apart, so a
// page's other entries cost one comparison of lengths each.
bool IsInheritedPageKey(std::string_view Key) {
    switch (Key.size()) {
        case 7: return Key == "/Rotate";
        case 8: return Key == "/CropBox";
        case 9: return Key == "/MediaBox";
        case 10: return Key == "/Resources";
        default: return false;
    }
}

// True when Value reads as null: null itself, or a reference (through
// further references) to an object that is null, that the file does not
// hold or that an update freed. An entry with such a value is the same as no
// entry, so it hides nothing a node above holds; poppler, qpdf and MuPDF all
// give such a page its ancestor's box, rotation and fonts. What is read from
// the file for this is neither stored nor counted.
bool ReadsAsNull(TkxCustomPDFDocument& Doc, TkxPDFObject* Value) {
    TkxCustomPDFDocument::TkxDesignatedObject Read;
    for (int32_t Hops = 0; Hops <= kMaxReferenceHops; ++Hops) {
        if (!Value || Value->IsNull()) return true;
        auto* Ref = kxAs<TkxPDFIndirectReference>(Value);
        if (!Ref) return false;
        if (Ref->Generation != Doc.GetObjectGeneration(Ref->ObjectNumber)) return true;
        Read = Doc.GetDesignatedObject(Ref->ObjectNumber, false);
        if (!Read) return true;
        Value = Read.Object->Value.get();
    }
    return false;   // a chain that does not end is left as it stands
}

template <class T>
bool SameScalar(const TkxPDFObject* A, const TkxPDFObject* B) {
    return static_cast<const T*>(A)->Value == static_cast<const T*>(B)->Value;
}

// Two values the same, entry by entry (references by their numbers). Values
// from a file nest no deeper than the reader allows.
bool SameValue(const TkxPDFObject* A, const TkxPDFObject* B) {
    if (!A || !B || A->Kind != B->Kind) return A == B;
    switch (A->Kind) {
        case pkBoolean: return SameScalar<TkxPDFBooleanObject>(A, B);
        case pkInteger: return SameScalar<TkxPDFIntegerObject>(A, B);
        case pkInt64: return SameScalar<TkxPDFInt64Object>(A, B);
        case pkReal: return SameScalar<TkxPDFRealObject>(A, B);
        case pkString:
            return static_cast<const TkxPDFStringObject*>(A)->GetBytes() ==
                   static_cast<const TkxPDFStringObject*>(B)->GetBytes();
        case pkName:
            return static_cast<const TkxPDFNameObject*>(A)->Text == static_cast<const TkxPDFNameObject*>(B)->Text;
        case pkNull: return true;
        case pkReference: {
            auto* X = static_cast<const TkxPDFIndirectReference*>(A);
            auto* Y = static_cast<const TkxPDFIndirectReference*>(B);
            return X->DocumentNumber == Y->DocumentNumber && X->ObjectNumber == Y->ObjectNumber &&
                   X->Generation == Y->Generation;
        }
        case pkArray: {
            auto* X = static_cast<const TkxPDFArrayObject*>(A);
            auto* Y = static_cast<const TkxPDFArrayObject*>(B);
            if (X->GetCount() != Y->GetCount()) return false;
            for (int32_t I = 0; I < X->GetCount(); ++I)
                if (!SameValue(X->GetItem(I), Y->GetItem(I))) return false;
            return true;
        }
        case pkDictionary: {
            auto* X = static_cast<const TkxPDFDictObject*>(A);
            auto* Y = static_cast<const TkxPDFDictObject*>(B);
            if (X->GetCount() != Y->GetCount()) return false;
            for (int32_t I = 0; I < X->GetCount(); ++I)
                if (X->GetKey(I)->Text != Y->GetKey(I)->Text || !SameValue(X->GetValue(I), Y->GetValue(I)))
                    return false;
            return true;
        }
        default: return A == B;
    }
}

// Objects in a value, each counted as the reader counts what it builds.
int64_t ObjectCost(const TkxPDFObject* Obj) {
    int64_t Cost = kParsedObjectCost;
    if (auto* Array = kxAs<TkxPDFArrayObject>(Obj)) {
        for (int32_t I = 0; I < Array->GetCount(); ++I) Cost += ObjectCost(Array->GetItem(I));
    } else if (auto* Dict = kxAs<TkxPDFDictObject>(Obj)) {
        for (int32_t I = 0; I < Dict->GetCount(); ++I) Cost += kParsedObjectCost + ObjectCost(Dict->GetValue(I));
    } else if (auto* Str = kxAs<TkxPDFStringObject>(Obj)) {
        Cost += int64_t(Str->Text.size());
    }
    return Cost;
}

// The page's dictionary at a further place of the tree, whose nodes give
// Inherited: its own entries (all but the keys Taken from the nodes above
// its first place) with what Inherited gives for the keys it lacks. Nil when
// this place is given the same keys and values as the first. A copy counts
// against the load's object budget, as what the reader builds does: a page
// listed thousands of times below nodes that give it other values must not
// take gigabytes.
std::unique_ptr<TkxPDFDictObject> PageAtOtherPlace(const TkxPDFDictObject& Page, const std::vector<std::string>& Taken,
                                                   const TkxPDFDictObject* Inherited, TkxDocumentBudget& Budget) {
    auto IsTaken = [&](const std::string& Key) { return std::find(Taken.begin(), Taken.end(), Key) != Taken.end(); };
    bool Same = true;
    size_t Given = 0;
    for (int32_t I = 0; Inherited && I < Inherited->GetCount(); ++I) {
        const std::string& Key = Inherited->GetKey(I)->Text;
        if (Page.IndexOfKey(Key) >= 0 && !IsTaken(Key)) continue;
        ++Given;
        Same = Same && IsTaken(Key) && SameValue(Page.FindValue(Key), Inherited->GetValue(I));
    }
    if (Same && Given == Taken.size()) return nullptr;
    Budget.ChargeValue(ObjectCost(&Page) + ObjectCost(Inherited));
    auto Own = std::make_unique<TkxPDFDictObject>();
    for (int32_t I = 0; I < Page.GetCount(); ++I)
        if (!IsTaken(Page.GetKey(I)->Text)) Own->Add(kxClone(Page.GetKey(I)), kxClone(Page.GetValue(I)));
    for (int32_t I = 0; Inherited && I < Inherited->GetCount(); ++I)
        if (Own->IndexOfKey(Inherited->GetKey(I)->Text) < 0)
            Own->Add(kxClone(Inherited->GetKey(I)), kxClone(Inherited->GetValue(I)));
    return Own;
}

// Loads what a page's entries refer to; its annotations are loaded with all
// pages' once the tree is read. Its beads (/B) are the catalog's article
// threads' own objects: kept, they are written once, and /B stays the only
// record of the order in which the page's articles are read.
void LoadPageEntries(TkxCustomPDFDocument& Doc, TkxPDFDictObject& Page) {
    TTreeLoader Loader(Doc);
    for (int32_t I = 0; I < Page.GetCount(); ++I)
        if (Page.GetKey(I)->Text != "/Annots") Loader.Visit(Page.GetValue(I));
    Loader.Finish();
}

}  // namespace

void TkxCustomPDFDocument::ReadPageTreeNode(int32_t ObjectNumber, TkxPDFDictObject* Inherited) {
    TkxPDFDocumentState& S = *State();
    TkxLoadContext& Ctx = LoadContext(*this);
    // A /Kids entry that leads back to a node above it (a loop) is passed
    // over. A page listed twice is a page twice, as other readers count it;
    // subtrees shared that way are bounded by the bytes that can name them
    // (each /Kids entry takes at least four), so no crafted tree makes the
    // walk explode.
    if (int32_t(Ctx.PageTreePath.size()) >= kMaxPageTreeDepth ||
        ++Ctx.PageTreeVisits > kMinXRefEntryLimit + Ctx.FileSize / 4)
        throw EPDFFileCorruptedError();
    if (Ctx.PageTreePath.count(ObjectNumber)) {
        DoWarning(rtl::Format(SPageTreeNodeRepeated, ObjectNumber));
        return;
    }
    TkxDesignatedObject Node = GetDesignatedObject(ObjectNumber);
    // A page-tree node that is not there leaves the document without pages
    // it must have.
    if (!Node) throw EPDFFileCorruptedError();
    auto* Dict = kxCast<TkxPDFDictObject>(Node.Object->Value.get());
    // Which nodes are pages, as other readers take them in damaged trees: a
    // node typed /Page is a page; any other node is an inner node when it
    // has a /Kids array, and a page when it has none, whatever its /Type
    // says (a leaf typed /Pages, one with no /Type or a misspelt one). The
    // root stays the tree's root without /Kids: no reader takes it for a
    // page unless it is typed /Page.
    auto* Type = kxAs<TkxPDFNameObject>(Dict->FindValue("/Type"));
    const bool TypedPage = Type && Type->Text == "/Page";
    TkxPDFArrayObject* Kids = nullptr;
    if (!TypedPage) {
        TkxPDFObject* KidsValue = Dict->FindValue("/Kids");
        if (KidsValue && (KidsValue->IsArray() || KidsValue->IsReference())) Kids = LoadArray(KidsValue, false);
    }

    if (!TypedPage && (Kids || Ctx.PageTreePath.empty())) {
        std::unique_ptr<TkxPDFDictObject> Set = Inherited ? kxClone(Inherited) : nullptr;
        for (const char* Key : kInheritedPageKeys) {
            TkxPDFObject* Value = Dict->FindValue(Key);
            // A null on a node between the root and the page leaves the
            // value of a node above it in force.
            if (!Value || ReadsAsNull(*this, Value)) continue;
            if (Set && Set->IndexOfKey(Key) >= 0)
                Set->SetValue(Key, Value->Clone());
            else
                AddInheritedEntry(Set, Key, Value->Clone());
        }
        Ctx.PageTreePath.insert(ObjectNumber);
        struct TLeave {
            TkxLoadContext& Ctx;
            int32_t Number;
            ~TLeave() { Ctx.PageTreePath.erase(Number); }
        } Leave{Ctx, ObjectNumber};
        for (int32_t I = 0; Kids && I < Kids->GetCount(); ++I)
            ReadPageTreeNode(kxCast<TkxPDFIndirectReference>(Kids->GetItem(I))->ObjectNumber, Set.get());
        return;   // /Pages nodes are neither stored nor counted
    }

    Node.Object->AddUse();
    TkxPDFIndirectObject* Page = StoreDesignatedObject(Node);
    if (!Ctx.PagesMet.insert(ObjectNumber).second) {
        static const std::vector<std::string> kNoKeys;
        const auto Met = Ctx.InheritedKeys.find(Page);
        // A page listed again. Its dictionary holds what the nodes above its
        // first place gave; the nodes above this place may give other values
        // (one page object below two branches of other sizes or rotations),
        // which must not reach the first place: this place gets its own.
        const std::vector<std::string>& Taken = Met != Ctx.InheritedKeys.end() ? Met->second : kNoKeys;
        if (std::unique_ptr<TkxPDFDictObject> Own = PageAtOtherPlace(*Dict, Taken, Inherited, Ctx.Budget)) {
            LoadPageEntries(*this, *Own);
            Ctx.OwnPagePlaces.emplace_back(S.PageList.size(), std::move(Own));
        }
        S.PageList.push_back(Page);
        return;
    }
    std::vector<std::string> Taken;
    Dict->RemoveKey("/Parent");
    // Written, a page says it is one; a /Kids array left on it would make
    // readers that go by /Kids take it for a node above other pages.
    if (!TypedPage) Dict->SetName("/Type", "/Page");
    Dict->RemoveKey("/Kids");
    // The one node the writer makes holds nothing to inherit, so the page
    // gets what it inherits as its own entries, also in place of an entry
    // that reads as null: such an entry goes first (one pass over the
    // page's own entries), and what the nodes above give takes its place.
    for (int32_t I = Dict->GetCount() - 1; I >= 0; --I)
        if (IsInheritedPageKey(Dict->GetKey(I)->Text) && ReadsAsNull(*this, Dict->GetValue(I)))
            Dict->RemoveKey(std::string(Dict->GetKey(I)->Text));
    if (Inherited)
        for (int32_t I = 0; I < Inherited->GetCount(); ++I) {
            TkxPDFNameObject* Key = Inherited->GetKey(I);
            if (Dict->IndexOfKey(Key->Text) >= 0) continue;
            Dict->Add(kxClone(Key), kxClone(Inherited->GetValue(I)));
            Taken.push_back(Key->Text);
        }
    if (!Taken.empty()) Ctx.InheritedKeys.emplace(Page, std::move(Taken));
    LoadPageEntries(*this, *Dict);
    S.PageList.push_back(Page);
}

// ---------------------------------------------------------------------------
// Object streams

namespace {

void UnpackObjectStream(TkxCustomPDFDocument& Doc, int32_t StreamNumber) {
    TkxPDFDocumentState& S = *Doc.State();
    TkxLoadContext& Ctx = LoadContext(Doc);
    // Read without walking its dictionary: an object stream is not written,
    // and neither is what only it names (the older stream its /Extends names,
    // whose objects count only where the cross-reference data place them).
    // A stream the file cannot give (listed past the end of the file, or at
    // a place where no such object stands) is unpacked into nothing; its
    // members are damage when something needs one (GetDesignatedObject).
    TkxCustomPDFDocument::TkxDesignatedObject Holder;
    try {
        Holder = Doc.GetDesignatedObject(StreamNumber, false);
    } catch (const EPDFFileCorruptedError&) {
        return;
    }
    if (!Holder) return;
    auto* Stream = kxCast<TkxPDFStreamObject>(Holder.Object->Value.get());
    // The entries that unpacking reads are taken as their references lead,
    // without storing the objects named.
    if (Holder.FromFile())
        for (const char* Key : {"/Type", "/Filter", "/DecodeParms", "/N", "/First"})
            if (auto* Ref = kxAs<TkxPDFIndirectReference>(Stream->Dict->FindValue(Key))) {
                TkxPDFObjectPtr Value = Doc.CopyReferencedValue(Ref);
                Stream->Dict->SetValue(Key, Value ? std::move(Value) : std::make_unique<TkxPDFNullObject>());
            }
    auto* Type = kxAs<TkxPDFNameObject>(S.Store->ResolveObject(Stream->Dict->FindValue("/Type")));
    if (!Type || Type->Text != "/ObjStm" || !Stream->Data) return;
    TkxPDFObject* Filter = S.Store->ResolveObject(Stream->Dict->FindValue("/Filter"));
    TkxDecodeFilters Kinds;
    if (Filter) GetDecodeFilters(Filter, Kinds);
    // Image codecs never hold objects; any other filter (or none: object
    // streams may be stored uncompressed) is decoded.
    for (TkxDecodeFilter Kind : Kinds)
        if (Kind == ftDCTDecode || Kind == ftCCITTFaxDecode) return;
    // Positions inside the stream's data are 64-bit like those of the file.
    const std::optional<int64_t> N = kxIntegerValue(S.Store->ResolveObject(Stream->Dict->FindValue("/N")));
    const std::optional<int64_t> First = kxIntegerValue(S.Store->ResolveObject(Stream->Dict->FindValue("/First")));
    if (!N || !First || *N < 0 || *First < 0) return;

    // A predictor (PNG rows, as writers use for cross-reference streams) is
    // undone too; none is named unless /DecodeParms has /Predictor.
    Ctx.ObjStmData = UndoStreamPredictor(Doc, *Stream->Dict,
                                         DecodeStreamByFilters(Stream->Data.get(), Filter, &Ctx.Budget), 1, 1);
    struct TRelease {
        TkxPDFDocumentState& S;
        TkxLoadContext& Ctx;
        ~TRelease() {
            S.ObjStmReader.reset();
            Ctx.ObjStmData.reset();
        }
    } Release{S, Ctx};
    const int64_t Size = Ctx.ObjStmData->GetSize();
    if (*First > Size) return;
    S.ObjStmReader = std::make_unique<TkxPDFStreamReader>(S.DocumentNumber, Ctx.ObjStmData.get());
    S.ObjStmReader->Budget = &Ctx.Budget;
    TkxPDFStreamReader& Reader = *S.ObjStmReader;
    Ctx.ObjStmData->SetPosition(0);

    for (int64_t I = 0; I < *N; ++I) {
        // The (number, offset) pairs stand before /First; a count beyond them
        // is damage.
        Reader.SkipWhitespace();
        if (Ctx.ObjStmData->GetPosition() >= *First) break;
        std::string NumberText, OffsetText;
        Reader.ReadToken(NumberText);
        Reader.ReadToken(OffsetText);
        // A pair that does not read is damage to the file, not a conversion
        // error for the user to correct.
        int32_t Number = 0;
        int64_t Offset = 0;
        if (!rtl::TryStrToInt(NumberText, Number) || !rtl::TryStrToInt64(OffsetText, Offset))
            throw EPDFFileCorruptedError();
        const int64_t Next = Ctx.ObjStmData->GetPosition();
        // Offset < Size - First: no sum that could run over.
        if (Offset < 0 || Offset >= Size - *First) continue;
        Ctx.ObjStmData->Seek(*First + Offset, rtl::soBeginning);
        TkxPDFObjectPtr Obj = Reader.ReadObject();
        Ctx.ObjStmData->Seek(Next, rtl::soBeginning);
        if (!Obj || Number <= 0) continue;
        // Only objects that the cross-reference data place in this stream: an
        // older copy superseded by an update is not taken.
        auto Row = S.XRefStreamRows.find(Number);
        if (Row == S.XRefStreamRows.end() || Row->second->EntryType != 2 || Row->second->Field2 != StreamNumber ||
            Doc.GetObjectOffset(Number) != 0 || S.Store->IndexOf(S.DocumentNumber, Number, 0) >= 0)
            continue;
        // Kept aside, uncounted: the structure loading reads members as it
        // reads objects in the file, once the destination tables are known
        // (a member walked now would keep named destinations as names, and
        // one counted now would be written although nothing keeps it, such
        // as the source's outline items and page-tree nodes).
        Ctx.StreamMembers.emplace(Number,
                                  std::make_unique<TkxPDFIndirectObject>(S.DocumentNumber, Number, 0, std::move(Obj)));
    }
}

}  // namespace

void TkxCustomPDFDocument::UnpackObjectStreams() {
    TkxPDFDocumentState& S = *State();
    TkxLoadContext& Ctx = LoadContext(*this);
    if (Ctx.ObjectStreamsUnpacked) return;
    Ctx.ObjectStreamsUnpacked = true;
    std::unordered_set<int32_t> Done;
    std::vector<int32_t> Streams;
    // A type-2 row's stream number fits 32 bits (the loader made rows whose
    // field does not into free ones).
    for (const auto& [Number, Row] : S.XRefStreamRows)
        if (Row->EntryType == 2 && Done.insert(int32_t(Row->Field2)).second) Streams.push_back(int32_t(Row->Field2));
    for (int32_t StreamNumber : Streams) UnpackObjectStream(*this, StreamNumber);
    Ctx.StreamMembersKnown = true;
}

// ---------------------------------------------------------------------------
// The whole structure

namespace {

// Catalog entries that the writer builds itself (from the page list, the
// settings and the holders of the catalog); every other entry is carried.
bool RebuiltCatalogEntry(const std::string& Key) {
    for (const char* Rebuilt : {"/Type", "/Pages", "/Metadata", "/PageMode", "/PageLayout", "/Names", "/Outlines",
                                "/ViewerPreferences", "/AcroForm", "/OpenAction", "/AA"})
        if (Key == Rebuilt) return true;
    return false;
}

// A name of the table that the settings hold and the writer writes: a page
// mode or layout other than the first (none, which the writer leaves out, so
// a source's /UseNone is carried as read).
template <size_t N>
bool KnownName(TkxPDFObject* Value, const std::array<std::string_view, N>& Names) {
    auto* Name = kxAs<TkxPDFNameObject>(Value);
    return Name && std::find(Names.begin() + 1, Names.end(), Name->Text) != Names.end();
}

// Value with a reference resolved (a copy); nothing for null or a reference
// to nothing.
TkxPDFObjectPtr ResolvedCopy(TkxCustomPDFDocument& Doc, const TkxPDFObject* Value) {
    TkxPDFObjectPtr Copy;
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Value))
        Copy = Doc.CopyReferencedValue(const_cast<TkxPDFIndirectReference*>(Ref));
    else if (Value)
        Copy = Value->Clone();
    return Copy && !Copy->IsNull() ? std::move(Copy) : nullptr;
}

bool PlainInformationValue(const TkxPDFObject& Value) {
    return Value.IsString() || Value.IsName() || Value.IsInteger() || Value.IsInt64() || Value.IsReal() ||
           Value.IsBoolean();
}

// A value of the information dictionary with its references resolved:
// text, dates, names, numbers and flags, and arrays and dictionaries of them
// (a keyword array, a page size). Nothing when it is anything else: null, a
// reference to nothing, a stream, or a container holding more than plain
// values (an /Info that names the catalog would bring the page tree and its
// streams, which cannot stand inside the written information dictionary).
TkxPDFObjectPtr InformationValue(TkxCustomPDFDocument& Doc, const TkxPDFObject* Value) {
    TkxPDFObjectPtr Copy = ResolvedCopy(Doc, Value);
    if (!Copy || PlainInformationValue(*Copy)) return Copy;
    if (auto* Array = kxAs<TkxPDFArrayObject>(Copy.get())) {
        for (int32_t I = 0; I < Array->GetCount(); ++I) {
            // An item that is null keeps its place.
            TkxPDFObjectPtr Item = ResolvedCopy(Doc, Array->GetItem(I));
            if (Item && !PlainInformationValue(*Item)) return nullptr;
            (void)Array->SetItem(I, Item ? std::move(Item) : std::make_unique<TkxPDFNullObject>());
        }
        return Copy;
    }
    if (auto* Dict = kxAs<TkxPDFDictObject>(Copy.get())) {
        for (int32_t I = Dict->GetCount() - 1; I >= 0; --I) {
            // A member that is null is an absent member.
            TkxPDFObjectPtr Item = ResolvedCopy(Doc, Dict->GetValue(I));
            if (!Item)
                Dict->Delete(I);
            else if (!PlainInformationValue(*Item))
                return nullptr;
            else
                (void)Dict->PutValue(I, std::move(Item));
        }
        return Copy;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<TkxPDFDictObject> TkxCustomPDFDocument::InformationEntries(const TkxPDFDictObject& Source) {
    auto Kept = std::make_unique<TkxPDFDictObject>();
    for (int32_t I = 0; I < Source.GetCount(); ++I)
        if (TkxPDFObjectPtr Value = InformationValue(*this, Source.GetValue(I)))
            Kept->Add(kxClone(Source.GetKey(I)), std::move(Value));
    return Kept;
}

void TkxCustomPDFDocument::ReadDocumentStructure() {
    TkxPDFDocumentState& S = *State();
    TkxLoadContext& Ctx = LoadContext(*this);
    TkxDesignatedObject CatalogHolder;
    struct TRelease {
        TkxPDFDocumentState& S;
        TkxLoadContext& Ctx;
        ~TRelease() {
            S.ObjStmReader.reset();
            S.Reader.reset();
            Ctx.ObjStmData.reset();
            Ctx.SourceData.reset();
            Ctx.LooseObjects.clear();
            Ctx.PendingWalks.clear();
            Ctx.StreamMembers.clear();
            Ctx.PagesMet.clear();
            Ctx.InheritedKeys.clear();
            Ctx.OwnPagePlaces.clear();
        }
    } Release{S, Ctx};

    // An encrypted file's object streams are unpacked now that its reader
    // decrypts: each stream's data with the stream's own object key.
    if (S.IsEncrypted) UnpackObjectStreams();

    // Document information: every entry of the source, values given by
    // reference as what they lead to (the writer sets the producer itself).
    // An /Info that is not a dictionary is no information; one written
    // directly in the trailer (found in damaged files) is information too.
    TkxPDFTrailer& T = *S.Trailer;
    if ((T.Info || T.DirectInfo) && (!S.Info->GetDict() || S.Info->GetDict()->GetCount() == 0)) {
        TkxPDFDictObject* InfoDict = T.DirectInfo.get();
        if (!InfoDict) try {
                InfoDict = GetDictionary(T.Info.get(), false);
            } catch (const EDocUnexpectedObjectError&) {
            }
        if (InfoDict) S.Info->SetDictionary(InformationEntries(*InfoDict));
    }

    // The catalog: from the store, else read at its offset, else taken from
    // its object stream; it is neither stored nor counted. A file without
    // one has no document in it.
    if (T.RootObjectNumber <= 0) throw EPDFFileCorruptedError();
    {
        const int32_t Generation = GetObjectGeneration(T.RootObjectNumber);
        int32_t Index = S.Store->IndexOf(S.DocumentNumber, T.RootObjectNumber, Generation);
        const int64_t Offset = GetObjectOffset(T.RootObjectNumber);
        if (Index >= 0) {
            CatalogHolder.Object = S.Store->GetItem(Index);
        } else if (Offset == 0) {
            CatalogHolder = GetDesignatedObject(T.RootObjectNumber, false);
            if (!CatalogHolder) throw EPDFFileCorruptedError();
        } else {
            if (!S.Reader) throw EPDFFileCorruptedError();
            Ctx.SourceData->Seek(Offset, rtl::soBeginning);
            TkxPDFObjectPtr Obj = S.Reader->ReadObject();
            if (!Obj || !Obj->IsIndirectObject()) throw EPDFFileCorruptedError();
            std::unique_ptr<TkxPDFIndirectObject> Read = kxOwnAs<TkxPDFIndirectObject>(std::move(Obj));
            if (Read->ObjectNumber != T.RootObjectNumber) throw EPDFFileCorruptedError();
            CatalogHolder.Object = Read.get();
            CatalogHolder.Owned = std::move(Read);
        }
    }
    // A catalog that is no dictionary (a stream, an object that holds null)
    // leaves no document to read.
    auto* Catalog = kxAs<TkxPDFDictObject>(CatalogHolder.Object->Value.get());
    if (!Catalog) throw EPDFFileCorruptedError();
    TkxPDFCatalog& Holder = *S.Catalog;
    // Null, a reference to nothing and a reference (or chain of them) to an
    // object that holds null mean an absent entry. Carried entries are only
    // checked for a reference to nothing (ReadHeld false): the writer leaves
    // out one whose object holds null, and no object is read twice for them.
    auto PresentValue = [&](TkxPDFObject* Value, bool ReadHeld = true) -> TkxPDFObject* {
        TkxPDFObject* Held = Value;
        TkxDesignatedObject Read;
        for (int32_t Hops = 0; Hops <= kMaxReferenceHops; ++Hops) {
            if (!Held || Held->IsNull()) return nullptr;
            auto* Ref = kxAs<TkxPDFIndirectReference>(Held);
            if (!Ref) return Value;
            if (TkxPDFIndirectObject* Found = S.Store->FindByReference(Ref)) {
                Held = Found->Value.get();
            } else {
                const int32_t Number = Ref->ObjectNumber;
                if (Ref->Generation != GetObjectGeneration(Number)) return nullptr;
                if (GetObjectOffset(Number) == 0 && !InObjectStream(Number) && !ObjectLiesPastEnd(Number))
                    return nullptr;
                if (!ReadHeld) return Value;
                Read = GetDesignatedObject(Number, false);
                if (!Read) return nullptr;
                Held = Read.Object->Value.get();
            }
            if (!ReadHeld) return Value;
        }
        return Value;
    };
    auto Present = [&](const char* Key) { return PresentValue(Catalog->FindValue(Key)); };

    SetPageMode(PageModeFromCatalog(Catalog));
    SetPageLayout(PageLayoutFromCatalog(Catalog));

    if (TkxPDFDictObject* Preferences = GetDictionary(Present("/ViewerPreferences"), false)) {
        // Values given by reference (a /PrintPageRange array, say) are taken
        // as they read: the dictionary is written without its source objects.
        auto Copy = kxClone(Preferences);
        // Replaced where they stand, not looked up by key (a dictionary of
        // many thousand entries is read in one pass).
        for (int32_t i = 0; i < Copy->GetCount(); ++i)
            if (kxAs<TkxPDFIndirectReference>(Copy->GetValue(i)))
                (void)Copy->PutValue(i, MakeDirectCopy(Copy->GetValue(i)));
        Holder.SetViewerPreferencesDict(std::move(Copy));
    }

    if (auto* Metadata = kxAs<TkxPDFIndirectReference>(Present("/Metadata"))) {
        LoadObjectTree(Metadata);
        if (S.Store->FindByReference(Metadata)) Holder.Metadata = kxClone(Metadata);
    }

    // The destination tables are read before anything that may name one of
    // their destinations is loaded: pages (their /AA), annotations, actions
    // and outline items then get the explicit destinations.
    if (TkxPDFObject* Dests = Present("/Dests")) {
        DoStatusMessage(SProcessingDestinations);
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(Dests)) {
            ReadDestsDictionary(Ref->ObjectNumber);
        } else if (auto* Dict = kxAs<TkxPDFDictObject>(Dests)) {
            std::unique_ptr<TkxPDFDictObject> Copy = kxClone(Dict);
            ReadDirectDests(Copy.get());
        }
    }
    TkxPDFObject* Names = Present("/Names");
    if (Names) {
        TkxPDFDictObject* NamesDict = nullptr;
        try {
            NamesDict = GetDictionary(Names, false);
        } catch (const EDocUnexpectedObjectError&) {
        }
        ReadDirectNamesDestinations(NamesDict);
    }

    DoIOProgress(10);
    DoStatusMessage(STraversingPages);
    TkxPDFObject* Pages = Catalog->FindValue("/Pages");
    auto* PagesRef = kxAs<TkxPDFIndirectReference>(Pages);
    if (!PagesRef) throw EPDFFileCorruptedError();
    ReadPageTreeNode(PagesRef->ObjectNumber, nullptr);
    DoIOProgress(75);
    DoIOProgress(30);

    DoStatusMessage(SProcessingAnnotations);
    for (TkxPDFIndirectObject* Page : S.PageList)
        if (auto* PageDict = kxAs<TkxPDFDictObject>(Page->Value.get())) LoadObjectTree(PageDict->FindValue("/Annots"));
    DoIOProgress(90);

    if (TkxPDFObject* AcroForm = Present("/AcroForm")) {
        Holder.AcroForm = AcroForm->Clone();
        if (auto* Ref = kxAs<TkxPDFIndirectReference>(AcroForm))
            ReadAcroFormByNumber(Ref->ObjectNumber);
        else if (auto* Dict = kxAs<TkxPDFDictObject>(Holder.AcroForm.get()))
            ReadAcroForm(Dict);
        NoteFieldSignatures();
        DoStatusMessage(SAcroFormsProcessed);
    }

    if (TkxPDFObject* OpenAction = Present("/OpenAction")) {
        Holder.OpenAction = OpenAction->Clone();
        LoadObjectTree(Holder.OpenAction.get());
    }
    if (TkxPDFObject* AA = Present("/AA")) {
        Holder.AA = AA->Clone();
        LoadObjectTree(Holder.AA.get());
    }

    if (Names) {
        // Written back as it stands in the catalog, with what its trees refer
        // to (embedded files, scripts, destinations).
        DoStatusMessage(SProcessingNameTree);
        Holder.Names = Names->Clone();
        LoadObjectTree(Holder.Names.get());
    }

    DoIOProgress(60);
    DoStatusMessage(SReadingOutlines);
    if (Present("/Outlines")) ReadOutlines(Catalog);

    // An entry that is only carried: a copy of its value, with what it
    // reaches loaded (pages it names are the pages written), put into Into.
    auto Carry = [&](const std::string& Key, TkxPDFObject* Value, std::unique_ptr<TkxPDFDictObject>& Into) {
        if (!Into) Into = std::make_unique<TkxPDFDictObject>();
        TkxPDFObjectPtr Copy = Value->Clone();
        LoadObjectTree(Copy.get());
        Into->AddValue(Key, std::move(Copy));
    };

    // Every other entry is carried as read. A page mode or layout the
    // settings hold is written from them; an unknown name is carried.
    // Each entry is taken where it stands (a catalog of many thousand keys
    // is read in one pass); of a key written twice, the first counts.
    std::unordered_set<std::string_view> Seen;
    for (int32_t I = 0; I < Catalog->GetCount(); ++I) {
        const std::string& Key = Catalog->GetKey(I)->Text;
        if (!Seen.insert(Key).second) continue;
        TkxPDFObject* Value = PresentValue(Catalog->GetValue(I), false);
        if (!Value) continue;
        if (Key == "/PageMode" ? KnownName(Value, PDFPageModeNames)
            : Key == "/PageLayout" ? KnownName(Value, PDFPageLayoutNames)
                                   : RebuiltCatalogEntry(Key))
            continue;
        Carry(Key, Value, Holder.Carried);
    }

    // The trailer's entries of the producer's own (a checksum, the editable
    // original of a hybrid file) are carried the same way; a reference to an
    // object number an update gave a newer generation names nothing and
    // goes with its entry.
    if (std::unique_ptr<TkxPDFDictObject> TrailerEntries = std::move(T.Carried))
        for (int32_t I = 0; I < TrailerEntries->GetCount(); ++I)
            if (TkxPDFObject* Value = PresentValue(TrailerEntries->GetValue(I), false))
                Carry(TrailerEntries->GetKey(I)->Text, Value, T.Carried);

    // The pages with places of their own, numbered now that every number the
    // document refers to is known (a reference to a missing object must
    // still lead nowhere). What refers to the page (a destination, an
    // annotation's /P) names its first place.
    for (auto& [Place, Own] : Ctx.OwnPagePlaces)
        S.PageList[Place] = S.Store->Add(TkxPDFIndirectObject::CreateCounted(
            S.DocumentNumber, S.Store->NextObjectNumber(), 0, true, std::move(Own)));
    DoIOProgress(100);
}

}  // namespace kx
