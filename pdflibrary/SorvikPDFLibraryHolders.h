// Who refers to an object, and how a holder gets an object of its own before
// it changes it in place: the links of a chain of references, whether
// anything but the chain and its holder refers to them, and a copy of the
// value that the holder then takes instead. The holders themselves are
// found by the document (TPDFDocument::FindReferenceHolders), which alone
// sees every object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdflibrary/SorvikPDFLibraryStructure.h"

namespace pdflib {

// Who refers to an object: for each object number among the keys, the
// holders of the references to it, once per reference. A holder is the
// number of the indirect object whose value holds the reference, 0 for the
// trailer (see TPDFDocument::FindReferenceHolders).
using TPDFReferenceHolders = std::unordered_map<int32_t, std::vector<int32_t>>;
using TPDFFindHoldersEvent = std::function<void(TPDFReferenceHolders& Holders)>;

// The values of the indirect objects that the reference Value passes
// through, in order: the last is the value it names, the others are
// references to the next (each with its object's number and generation).
// Empty when Value is no reference or its chain does not end in a value.
std::vector<TPDFObject*> ReferenceChainLinks(TPDFObject* Value);
// Their object numbers.
std::vector<int32_t> ReferenceChainNumbers(TPDFObject* Value);

// How many links of Chain, from its first, only the chain itself refers to:
// the first link is referred to once, by Holder (an object number, 0 for the
// trailer), every other once, by the link before it. Chain.size() when
// nothing else refers to any link, so that a change to what the chain names
// reaches Holder alone. Holders must hold the chain's numbers.
size_t LinksHeldOnlyByChain(const std::vector<int32_t>& Chain, int32_t Holder, const TPDFReferenceHolders& Holders);

// A copy of Value for another holder: dictionaries and arrays copied
// through their text (references keep naming the same objects), a stream's
// dictionary the same way with its data copied; any other value is answered
// as it is. nullptr when the text does not read back as the same kind.
TPDFObject* CopyValueThroughText(TPDFStructure& S, TPDFObject* Value);

// The value that Key of Holder names through references, made Holder's own
// before it is changed in place. Holder is the indirect object HolderNumber
// (0 for the trailer). When anything else refers to that value or to a link
// of the chain to it, Holder's Key gets a copy (CopyValueThroughText) in the
// same place, as Store answers it (a reference to a new indirect object, or
// the copy itself when Store is empty), and the leading links that then
// nothing refers to go to Drop, so that no object is left unreachable.
// Answers the value to change (the copy, or the value itself when Holder
// alone reaches it); nullptr when Key names nothing or the copy cannot be
// made. Nothing is asked of FindHolders unless Key holds a reference.
TPDFObject* OwnReferencedValue(TPDFDictionary* Holder, int32_t HolderNumber, const std::string& Key,
                               const TPDFFindHoldersEvent& FindHolders,
                               const std::function<TPDFObject*(TPDFObject* Copy)>& Store,
                               const std::function<void(int32_t Number, int32_t Generation)>& Drop);

}  // namespace pdflib
