// Constants of the document component read once at start-up (the screen's
// resolution) and the code tables of CCITT Group 3 fax coding (ITU-T T.4).
#pragma once

#include <array>
#include <cstdint>

namespace kx {

// Pixels per inch of the screen and that value / 72. 96 until
// InitializekxConsts() takes the platform's value.
extern int32_t ScreenPixelsPerInch;
extern double ScreenPixelsPerPoint;

// Reads the screen values; called once by the program's start-up.
void InitializekxConsts();

// CCITT Group 3 (T.4) modified Huffman codes as bit strings, index i being
// run length i (terminating codes) or (i + 1) * 64 (make-up codes). The
// 40-entry make-up tables run from 64 to 2560 (the last 13 being the extended
// codes shared by both colours); the 27-entry ones stop at 1728; the 13-entry
// table holds the extended codes 1792 to 2560 alone.
extern const std::array<const char*, 64> CCITTWhiteTerminatingCodes;
extern const std::array<const char*, 64> CCITTBlackTerminatingCodes;
extern const std::array<const char*, 40> CCITTWhiteMakeUpCodes;
extern const std::array<const char*, 40> CCITTBlackMakeUpCodes;
extern const std::array<const char*, 27> CCITTWhiteMakeUpBasicCodes;
extern const std::array<const char*, 27> CCITTBlackMakeUpBasicCodes;
extern const std::array<const char*, 13> CCITTExtendedMakeUpCodes;

}  // namespace kx
