// JPEG pictures (libjpeg-turbo): the picture keeps the file's bytes as they
// were loaded, and decodes them into a bitmap when one is asked for.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Graphics.h"

namespace graphics {

// A JPEG file that cannot be read: "JPEG error #%d" with the decoder's message
// number.
class EJPEGError : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;

  void Assign(rtl::TPersistent* source) override;

  int32_t GetWidth() const override { return FWidth; }
  int32_t GetHeight() const override { return FHeight; }
  bool GetGrayscale() const { return FGrayscale; }

  // Reads the rest of the stream as one JPEG file; its header must read and
  // its size must fit a bitmap. On failure the picture keeps what it held.
  void LoadFromStream(rtl::TStream* stream) override;
  // Writes the bytes as they were loaded.
  void SaveToStream(rtl::TStream* stream) override;

  // The decoded picture: 24-bit, or 8-bit with a grey palette for a grey
  // JPEG. Decoded once, on first use; damaged data after a good header gives
  // what could be decoded. EJPEGError when decoding cannot start.
  const TBitmap& GetBitmap() const;

 protected:
  // A TBitmap destination receives the decoded picture.
  void AssignTo(rtl::TPersistent* dest) override;

 private:
  std::string FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FGrayscale = false;
  mutable std::unique_ptr<TBitmap> FBitmap;
};

}  // namespace graphics
