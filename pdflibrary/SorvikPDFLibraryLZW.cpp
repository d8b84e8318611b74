#include "pdflibrary/SorvikPDFLibraryLZW.h"

#include <utility>

namespace pdflib {

TPDFLZWDecompressor::TPDFLZWDecompressor() {
    for (int i = 0; i < 256; ++i)
        FStringTable[i] = std::string(1, static_cast<char>(i));
}

void TPDFLZWDecompressor::SetWidth(int32_t Width) {
    FCodeWidth = Width;
    FCodeMask = (1 << Width) - 1;
    // The decoder makes each entry one code after the encoder did, so it
    // widens one entry earlier than the encoder: after entry 510 (early
    // change) or 511, for the encoder's 511 or 512.
    FChangeCode = FEarlyChange ? FCodeMask - 1 : FCodeMask;
}

void TPDFLZWDecompressor::Reset() {
    FOutput.clear();
    FOutput.reserve(4096);
    FInputPosition = 0;
    FBitPosition = 0;
    FClearCode = 1 << (FInitialCodeWidth - 1);
    FEndOfDataCode = FClearCode + 1;
    FNextCode = FClearCode + 2;
    SetWidth(FInitialCodeWidth);
    for (int i = 256; i < kTableSize; ++i)
        FStringTable[i].clear();
}

int32_t TPDFLZWDecompressor::ReadCode() {
    return ReadCodeMSBFirst();
}

// Codes are packed from the most significant bit. The encoder pads its last
// byte with zero bits, fewer than one code takes; reading those (and the zero
// bits beyond the data) as a code would append a byte that was never encoded,
// so fewer bits than the code width mean the end of the data.
int32_t TPDFLZWDecompressor::ReadCodeMSBFirst() {
    if (FInputPosition >= FInputLength)
        return FEndOfDataCode;
    const size_t bitsLeft = (FInputLength - FInputPosition) * 8 - static_cast<size_t>(FBitPosition);
    if (bitsLeft < static_cast<size_t>(FCodeWidth))
        return FEndOfDataCode;
    uint32_t window = 0;
    for (size_t i = 0; i < 3; ++i) {
        size_t p = FInputPosition + i;
        window = (window << 8) | (p < FInputLength ? static_cast<uint8_t>((*FInput)[p]) : 0u);
    }
    int32_t code = static_cast<int32_t>((window >> (24 - FBitPosition - FCodeWidth)) & static_cast<uint32_t>(FCodeMask));
    int32_t bits = FBitPosition + FCodeWidth;
    FInputPosition += static_cast<size_t>(bits / 8);
    FBitPosition = bits % 8;
    return code;
}

bool TPDFLZWDecompressor::AppendOutput(const std::string& Entry) {
    if (FOutput.size() >= FOutputLimit)
        return false;
    size_t room = FOutputLimit - FOutput.size();
    if (Entry.size() > room) {
        FOutput.append(Entry, 0, room);
        return false;
    }
    FOutput.append(Entry);
    return true;
}

void TPDFLZWDecompressor::Decode(const std::string& Data, const TPDFLZWParms& Parms, std::string& Result) {
    FInput = &Data;
    FInputLength = Data.size();
    Reset();
    int32_t code = ReadCode();
    if (code == FClearCode)
        code = ReadCode();
    bool room = code != FEndOfDataCode;
    if (room)
        room = AppendOutput(FStringTable[code]);
    int32_t previous = code;
    while (room) {
        code = ReadCode();
        if (code == FEndOfDataCode)
            break;
        if (code == FClearCode) {
            SetWidth(FInitialCodeWidth);
            FNextCode = FClearCode + 1;
            // The previous code is kept, so the first code after a clear fills
            // the spare entry 257 (never read: 257 is end-of-data) and new
            // entries continue at 258 as usual.
            continue;
        }
        if (code < FNextCode) {
            const std::string& entry = FStringTable[code];
            room = AppendOutput(entry);
            if (!entry.empty()) {
                std::string s;
                s.reserve(FStringTable[previous].size() + 1);
                s = FStringTable[previous];
                s.push_back(entry[0]);
                FStringTable[FNextCode] = std::move(s);
            }
        } else {
            std::string s = FStringTable[previous];
            if (!s.empty())
                s.push_back(s[0]);
            room = AppendOutput(s);
            FStringTable[FNextCode] = std::move(s);
        }
        if (FNextCode == FChangeCode && FCodeWidth < 12)
            SetWidth(FCodeWidth + 1);
        if (FNextCode < kTableSize - 1)
            ++FNextCode;
        previous = code;
    }
    FInput = nullptr;
    Result = std::move(FOutput);
    FOutput = std::string();
    // ISO 32000 gives /LZWDecode the same predictors as /FlateDecode, PNG
    // rows included.
    UndoPredictor(Result, Parms);
}

}  // namespace pdflib
