// Reference chains and the copies that give a holder an object of its own.
#include "pdflibrary/SorvikPDFLibraryHolders.h"

#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// Follows Value through at most kMaxReferenceHops references. Each value it reaches must be an
// indirect object, or the answer is empty. Example: a reference to object 5, whose value is a
// reference to object 7, whose value is a dictionary, gives the value of 5 and then the dictionary
// of 7.
std::vector<TPDFObject*> ReferenceChainLinks(TPDFObject* Value) {
    std::vector<TPDFObject*> links;
    for (int32_t hop = 0; hop < kMaxReferenceHops; ++hop) {
        auto* ref = dynamic_cast<TPDFIndRef*>(Value);
        if (ref == nullptr) break;
        Value = ref->Resolve();
        // A reference that resolves to nothing, or to a value that is not an indirect object,
        // breaks the chain, so nothing of it is answered.
        if (Value == nullptr || !Value->IsIndirect()) return {};
        links.push_back(Value);
    }
    // Still standing on a reference after the last hop means the chain ran past the limit (a loop
    // does too), so the links gathered are dropped.
    if (dynamic_cast<TPDFIndRef*>(Value) != nullptr) links.clear();
    return links;
}

std::vector<int32_t> ReferenceChainNumbers(TPDFObject* Value) {
    std::vector<int32_t> numbers;
    for (const TPDFObject* link : ReferenceChainLinks(Value)) numbers.push_back(link->GetObjectNumber());
    return numbers;
}

// Stops at the first link whose holder list is not exactly the one expected entry. Example: Chain
// {5, 7}, Holder 3, Holders {5: [3], 7: [5, 9]} answers 1, because 9 also refers to 7.
size_t LinksHeldOnlyByChain(const std::vector<int32_t>& Chain, int32_t Holder, const TPDFReferenceHolders& Holders) {
    for (size_t i = 0; i < Chain.size(); ++i) {
        const auto found = Holders.find(Chain[i]);
        const int32_t expected = i == 0 ? Holder : Chain[i - 1];
        if (found == Holders.end() || found->second.size() != 1 || found->second.front() != expected) return i;
    }
    return Chain.size();
}

// OwnReferencedValue tells "no copy needed" by pointer equality, so a value that is neither a
// container nor a stream must come back unchanged.
TPDFObject* CopyValueThroughText(TPDFStructure& S, TPDFObject* Value) {
    if (auto* stream = dynamic_cast<TPDFStream*>(Value)) {
        std::string text;
        stream->GetDictionary()->WriteToString(text);
        auto* dict = dynamic_cast<TPDFDictionary*>(S.ParseText(text));
        if (dict == nullptr) return nullptr;
        TPDFStream* copy = S.NewStream(std::string(), false);
        copy->SetDictionary(dict);
        copy->SetRawData(std::string(stream->GetRawView()));
        return copy;
    }
    if (dynamic_cast<TPDFDictionary*>(Value) == nullptr && dynamic_cast<TPDFArray*>(Value) == nullptr) return Value;
    std::string text;
    Value->WriteToString(text);
    TPDFObject* copy = S.ParseText(text);
    const bool sameKind = dynamic_cast<TPDFDictionary*>(Value) != nullptr
                              ? dynamic_cast<TPDFDictionary*>(copy) != nullptr
                              : dynamic_cast<TPDFArray*>(copy) != nullptr;
    return sameKind ? copy : nullptr;
}

TPDFObject* OwnReferencedValue(TPDFDictionary* Holder, int32_t HolderNumber, const std::string& Key,
                               const TPDFFindHoldersEvent& FindHolders,
                               const std::function<TPDFObject*(TPDFObject* Copy)>& Store,
                               const std::function<void(int32_t Number, int32_t Generation)>& Drop) {
    TPDFObject* current = Holder->GetValue(Key);
    TPDFObject* value = ResolveReferenceChain(current);
    // When Key holds the value directly, the value already sits inside Holder and is answered
    // without asking for holders.
    if (value == nullptr || dynamic_cast<TPDFIndRef*>(current) == nullptr || !FindHolders) return value;
    const std::vector<TPDFObject*> links = ReferenceChainLinks(current);
    std::vector<int32_t> chain;
    for (const TPDFObject* link : links) chain.push_back(link->GetObjectNumber());
    TPDFReferenceHolders holders;
    // operator[] puts in an empty entry for each chain number, so FindHolders learns which objects
    // to report on.
    for (const int32_t number : chain) holders[number];
    FindHolders(holders);
    const size_t own = LinksHeldOnlyByChain(chain, HolderNumber, holders);
    // Every link is reached only through Holder, so an in-place change touches Holder alone.
    if (own == chain.size()) return value;
    TPDFObject* copy = Holder->GetOwner() != nullptr ? CopyValueThroughText(*Holder->GetOwner(), value) : nullptr;
    if (copy == nullptr) return nullptr;
    if (copy == value) return value;   // no container: nothing of it is changed in place
    TPDFObject* stored = Store ? Store(copy) : copy;
    if (stored == nullptr) return nullptr;
    Holder->SetValue(Key, stored);
    // Only the first own links are dropped. Holder's Key no longer names chain[0], so those links
    // are now unreachable, while later links still have other holders.
    if (Drop)
        for (size_t i = 0; i < own; ++i) Drop(chain[i], links[i]->GetGeneration());
    return copy;
}

}  // namespace pdflib
