// Decoding of encoded images (PNG, JPEG, TIFF with all its pages, WebP, BMP,
// GIF, PNM/PAM) into grey pages, with their declared sizes checked before any
// page is decoded whole.
#ifndef ZISHI_DECODE_DECODE_H
#define ZISHI_DECODE_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/records.h"

namespace zishi_read {

// The largest page decoded: pixels (A4 at 600 dpi is 35 M) and pixels along
// either side.  A page beyond them is refused from its header (READ_TOO_LARGE)
// before its pixels are decoded, so a small file declaring a huge image costs
// nothing.
constexpr long long kMaxPagePixels = 40000000;
constexpr int kMaxPageSide = 30000;

// The largest encoded input read (a file or standard input), and the most
// pages of one file.
constexpr size_t kMaxInputBytes = size_t(1) << 30;
constexpr int kMaxPages = 10000;

// Reads a whole file by path, or standard input for "-", into bytes.
// READ_OK; READ_NO_FILE when it cannot be opened or is not a regular file
// (pipes and terminals only through "-"); READ_TOO_LARGE beyond
// kMaxInputBytes; READ_BAD_IMAGE when reading fails midway.
int32_t ReadInputBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// An encoded image in memory and its pages.  The data must outlive it.
struct EncodedImage {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int format = 0;        // the image library's format number
  int pages = 0;         // pages found by OpenEncodedImage
  size_t tiff_offset = 0;  // where the next TIFF page starts
  int next_page = 0;
};

// Recognises the format from the first bytes and checks every page's
// declared size.  READ_OK; READ_BAD_IMAGE for an unknown format or a header
// that cannot be read; READ_TOO_LARGE for a page beyond the bounds.
int32_t OpenEncodedImage(const uint8_t* data, size_t size, EncodedImage* image, std::string* error);

// Decodes the next page (pages come in order) into grey levels: colour
// becomes luminance, transparency is laid over white, colour maps and other
// depths are converted.  READ_OK, READ_BAD_IMAGE (damaged or truncated data),
// READ_NO_MEMORY.
int32_t DecodeNextPage(EncodedImage* image, GreyImage* page, std::string* error);

}  // namespace zishi_read

#endif  // ZISHI_DECODE_DECODE_H
