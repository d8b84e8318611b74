// JPEG 2000 pictures: a bitmap that reads JP2 files and raw J2K code-streams
// and writes JP2 files through the OpenJPEG codec, registered with the
// picture container for the extensions "jp2", "j2k" and "jpc".
#pragma once

#include <cstdint>

#include "platform/graphics/Graphics.h"

namespace pdflib {

// A JPEG 2000 picture that cannot be read or written.
class EJpeg2000Error : public graphics::EInvalidGraphic {
public:
    using graphics::EInvalidGraphic::EInvalidGraphic;
};

enum class TJpeg2000Format { Unknown, JP2, J2K };

// Reads 8 bytes and moves the stream back by the bytes read: the JP2
// signature box means JP2, FF 4F FF 51 (start of code-stream, image size) a
// raw code-stream; anything else, or fewer than 8 bytes, is not recognised.
TJpeg2000Format DetectJpeg2000Format(rtl::TStream* Stream);

// The byte of a bitmap pixel (blue, green, red, fourth byte) that a component
// of channel type ChannelType goes to when loading: 0 unspecified (the
// components in reverse order), 1 red, 2 green, 3 blue, 4 luminance (the
// grey byte, or Y of sYCC), 5 Cb, 6 Cr, 7 opacity (fourth byte). ColorSpace
// is OpenJPEG's (1 sRGB, 2 grey, 3 sYCC).
int32_t Jpeg2000ByteSlot(int32_t ChannelType, int32_t ComponentIndex, int32_t ComponentCount, int32_t ColorSpace);

// Resolution levels used for an image of that size: 6, or fewer when the
// smaller side cannot be halved that often (every level needs at least one
// sample).
int32_t Jpeg2000ResolutionLevels(int32_t Width, int32_t Height);

// The compression ratio of the single quality layer for Quality (0..100);
// 0 (lossless) when Lossless.
double Jpeg2000LayerRate(int32_t Width, int32_t Height, int32_t Components, uint8_t Quality, bool Lossless);

class TJpeg2000Bitmap : public graphics::TBitmap {
public:
    TJpeg2000Bitmap();

    // Reads one picture from the stream's current position and leaves the
    // stream right after it. 3 components give 24-bit pixels, 4 components
    // 32-bit pixels, any other count 8-bit grey pixels of the first
    // component. EJpeg2000Error "Unknown JPEG 2000 file type" for data of
    // another kind, "JPEG 2000 image decoding failed" when the data cannot
    // be decoded (damaged, truncated, or larger than the decoding limits);
    // the bitmap then keeps what it held.
    void LoadFromStream(rtl::TStream* Stream) override;
    // Writes the bitmap as a JP2 file (sRGB, with a channel-definition box)
    // at the stream's current position; bitmaps of fewer than 24 bits per
    // pixel are written through a 24-bit copy.
    void SaveToStream(rtl::TStream* Stream) override;

    bool GetLossless() const { return FLossless; }
    void SetLossless(bool Value) { FLossless = Value; }
    uint8_t GetQuality() const { return FQuality; }
    void SetQuality(uint8_t Value) { FQuality = Value > 100 ? 100 : Value; }
    bool GetUseCMYK() const { return FUseCMYK; }
    void SetUseCMYK(bool Value) { FUseCMYK = Value; }

private:
    bool FLossless = false;
    uint8_t FQuality = 80;
    bool FUseCMYK = false;  // carried; no operation here reads it
};

// Registers TJpeg2000Bitmap with the picture container for "jp2", "j2k" and
// "jpc" under "JPEG 2000 Image"; the finalisation removes the registrations.
void InitJpeg2000BitmapUnit();
void FinalizeJpeg2000BitmapUnit();

}  // namespace pdflib
