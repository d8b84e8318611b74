// The LZW decoder of /LZWDecode streams: codes of 9 to 12 bits packed from
// the most significant bit, 256 the clear code, 257 the end of the data
// (ISO 32000-1, 7.4.4), followed by the PNG or TIFF predictor of the stream's
// parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"
#include "pdflibrary/SorvikPDFLibraryFlate.h"
#include "pdflibrary/SorvikPDFLibraryLimits.h"

namespace pdflib {

// Predictor parameters of /LZWDecode (the same as those of /FlateDecode).
using TPDFLZWParms = TPDFFlateParms;

class TPDFLZWDecompressor : public rtl::TObject {
public:
    TPDFLZWDecompressor();

    // With EarlyChange the code width grows one code earlier (PDF's default,
    // /EarlyChange 1): the first 10-bit code follows the creation of table
    // entry 511 instead of 512.
    bool GetEarlyChange() const { return FEarlyChange; }
    void SetEarlyChange(bool Value) { FEarlyChange = Value; }
    // Output beyond this many bytes is dropped and decoding stops.
    size_t GetOutputLimit() const { return FOutputLimit; }
    void SetOutputLimit(size_t Value) { FOutputLimit = Value; }

    // Decodes Data into Result, then undoes the predictor of Parms. Never
    // fails: damaged data gives what was decoded before the damage. The data
    // ends at the end-of-data code or where fewer bits are left than one code
    // takes (the encoder's padding of the last byte is never a code).
    void Decode(const std::string& Data, const TPDFLZWParms& Parms, std::string& Result);

private:
    static constexpr int kTableSize = 4096;

    void Reset();
    int32_t ReadCode();
    int32_t ReadCodeMSBFirst();
    // Answers false once the output limit is reached.
    bool AppendOutput(const std::string& Entry);
    void SetWidth(int32_t Width);

    bool FEarlyChange = false;
    int32_t FInitialCodeWidth = 9;
    int32_t FCodeWidth = 9;
    const std::string* FInput = nullptr;  // the data being decoded
    size_t FInputPosition = 0;            // 0-based byte position
    int32_t FBitPosition = 0;             // 0..7 within the current byte
    int32_t FCodeMask = 0;
    size_t FInputLength = 0;
    int32_t FEndOfDataCode = 257;
    int32_t FClearCode = 256;
    int32_t FNextCode = 258;
    std::string FOutput;
    size_t FOutputLimit = kMaxDecodedStreamBytes;
    std::string FStringTable[kTableSize];
    int32_t FChangeCode = 511;
};

}  // namespace pdflib
