/*
 * Reads JPEG pictures into a TJPEGImage that keeps the compressed bytes and decodes them into a
 * TBitmap only when asked. LoadFromStream reads the rest of the stream and runs Decode on the
 * header alone to check the size limits; only then does it keep the bytes, size and greyscale
 * flag. GetBitmap later runs the full Decode into a bitmap sized from those values and caches it
 * until the next load or assign. Decoder failures reach callers as EJPEGError carrying the
 * library's message number.
 */
#include "platform/graphics/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace graphics {

namespace {

// A JPEG file larger than this is not read.
constexpr int64_t kMaxJpegBytes = int64_t{256} * 1024 * 1024;
// A progressive file may hold any number of scans, each a pass over the whole
// picture; real encoders write about ten.
constexpr int kMaxJpegScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int code = 0;
};

void ErrorExit(j_common_ptr cinfo) {
  // The cast holds because pub is the first member of ErrorManager, the struct whose address
  // cinfo->err points to.
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  std::longjmp(err->jump, 1);
}

// Swallows the library's warnings and trace messages instead of printing them.
void SilentMessage(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Raised through error_exit, so Decode's setjmp branch answers JERR_NOTIMPL.
    if (d->input_scan_number > kMaxJpegScans) {
      cinfo->err->msg_code = JERR_NOTIMPL;
      cinfo->err->error_exit(cinfo);
    }
  }
}

struct HeaderInfo {
  int32_t width = 0;
  int32_t height = 0;
  bool grayscale = false;
};

// Decodes the data; with out null only the header is read. Answers 0, or the
// decoder's message number on failure. Nothing with a destructor lives in this
// frame: the decoder leaves it by longjmp on errors.
int Decode(const std::string& data, HeaderInfo& info, TBitmap* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = SilentMessage;
  // Nonzero only when ErrorExit jumps back here; a zero message code becomes -1 so callers still
  // see a failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.code != 0 ? err.code : -1;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = LimitScans;
  cinfo.progress = &progress;
  // Caps the decoder's own working memory at the bitmap byte limit.
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxBitmapBytes);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  info.width = static_cast<int32_t>(cinfo.image_width);
  info.height = static_cast<int32_t>(cinfo.image_height);
  info.grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (!out) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = info.grayscale ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_EXT_BGR);
  jpeg_start_decompress(&cinfo);
  // The bitmap was sized from the header, so a different output size is refused with
  // JERR_IMAGE_TOO_BIG rather than writing rows of the wrong length.
  if (static_cast<int32_t>(cinfo.output_width) != out->GetWidth() ||
      static_cast<int32_t>(cinfo.output_height) != out->GetHeight()) {
    cinfo.err->msg_code = JERR_IMAGE_TOO_BIG;
    cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  JSAMPROW cmykRow = nullptr;
  // Allocated in the image pool, which jpeg_destroy_decompress frees on every path, longjmp
  // included.
  if (cmyk)
    cmykRow = static_cast<JSAMPROW>((*cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                              static_cast<size_t>(cinfo.output_width) * 4));
  while (cinfo.output_scanline < cinfo.output_height) {
    const auto y = static_cast<int32_t>(cinfo.output_scanline);
    uint8_t* line = out->ScanLine(y);
    // Greyscale and BGR samples decode straight into the bitmap row; CMYK goes through the 4-byte
    // temporary row.
    JSAMPROW row = cmyk ? cmykRow : line;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) {
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
        int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], ye = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          ye = 255 - ye;
          k = 255 - k;
        }
        // Example with inverted inks: c=0, m=255, ye=255, k=255 gives blue 255, green 255, red 0,
        // which is cyan.
        line[3 * x] = static_cast<uint8_t>(ye * k / 255);
        line[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
        line[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
      }
    }
  }
  // Damaged data after a good start leaves the rest of the picture blank.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

[[noreturn]] void RaiseJpegError(int code) { throw EJPEGError(rtl::Format("JPEG error #%d", code)); }

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(rtl::TPersistent* source) {
  if (auto* other = dynamic_cast<TJPEGImage*>(source)) {
    if (other == this) return;
    FData = other->FData;
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    FGrayscale = other->FGrayscale;
    FBitmap.reset();
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::LoadFromStream(rtl::TStream* stream) {
  const int64_t available = stream->GetSize() - stream->GetPosition();
  if (available <= 0) RaiseJpegError(JERR_INPUT_EMPTY);
  if (available > kMaxJpegBytes) RaiseJpegError(JERR_IMAGE_TOO_BIG);
  std::string data(static_cast<size_t>(available), '\0');
  stream->ReadBuffer(data.data(), available);
  HeaderInfo info;
  if (const int code = Decode(data, info, nullptr)) RaiseJpegError(code);
  // Example: 16384 × 16384 × 3 = 805,306,368 bytes exceeds the 512 MiB limit, so that picture is
  // refused.
  if (info.width <= 0 || info.height <= 0 || info.width > kMaxBitmapDimension || info.height > kMaxBitmapDimension ||
      static_cast<int64_t>(info.width) * 3 * info.height > kMaxBitmapBytes)
    RaiseJpegError(JERR_IMAGE_TOO_BIG);
  // Fields change only after every check has passed, so a failed load leaves the image as it was.
  FData = std::move(data);
  FWidth = info.width;
  FHeight = info.height;
  FGrayscale = info.grayscale;
  // Drops the decoded bitmap of the previous data.
  FBitmap.reset();
}

void TJPEGImage::SaveToStream(rtl::TStream* stream) {
  // Writes the stored bytes unchanged; an empty image writes nothing.
  if (!FData.empty()) stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

const TBitmap& TJPEGImage::GetBitmap() const {
  // A throwing decode leaves FBitmap unset, so the next call tries again.
  if (FBitmap) return *FBitmap;
  auto bitmap = std::make_unique<TBitmap>();
  if (!FData.empty()) {
    // Greyscale pictures decode one byte per pixel into an 8-bit bitmap, whose default palette is
    // 256 greys.
    bitmap->SetPixelFormat(FGrayscale ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    bitmap->SetSize(FWidth, FHeight);
    HeaderInfo info;
    if (const int code = Decode(FData, info, bitmap.get())) RaiseJpegError(code);
  }
  FBitmap = std::move(bitmap);
  return *FBitmap;
}

void TJPEGImage::AssignTo(rtl::TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Assign takes a non-const pointer; the cached bitmap is only read from.
    bitmap->Assign(const_cast<TBitmap*>(&GetBitmap()));
    return;
  }
  TGraphic::AssignTo(dest);
}

}  // namespace graphics
