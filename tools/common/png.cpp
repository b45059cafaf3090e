/*
 * Encodes grey images as PNG in memory with libpng's simplified API, then sends the bytes to
 * standard output or to a file. Bitmaps are first expanded to grey and take the same route, so
 * both share one set of checks.
 */
#include "common/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"

namespace zishi_tools {

bool WriteGreyPng(const std::string& path, const zishi_read::GreyImage& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0) {
    *error = "cannot write an empty image to " + path;
    return false;
  }
  png_image png;
  // The simplified API wants the structure zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer the call only stores the size needed; the second call encodes. A row stride
  // of 0 means rows packed without padding.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.level.data(), 0, nullptr)) {
    *error = std::string("cannot encode PNG: ") + png.message;
    return false;
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.level.data(), 0, nullptr)) {
    *error = std::string("cannot encode PNG: ") + png.message;
    return false;
  }
  bytes.resize(size);
  if (path == "-") {
    // fwrite may only fill stdio's buffer, so the flush is needed to see a write that fails.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
      *error = std::string("cannot write the PNG to standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  return WriteFileAtomically(path, bytes, error);
}

bool WriteBitmapPng(const std::string& path, const zishi_read::BitImage& bitmap, std::string* error) {
  zishi_read::GreyImage grey;
  grey.width = bitmap.width;
  grey.height = bitmap.height;
  grey.level.resize(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height));
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) grey.At(x, y) = bitmap.Ink(x, y) ? 0 : 255;
  }
  return WriteGreyPng(path, grey, error);
}

}  // namespace zishi_tools
