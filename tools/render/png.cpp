// PNG output of packed 1-bit bitmaps and 8-bit grey images.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "render/page.h"
#include "render/render.h"

namespace zishi_tools {

namespace {

// Writes a greyscale PNG of the given bit depth; row(y, buffer) fills the
// packed bytes of row y.
template <typename RowFn>
bool WriteGreyRows(const std::string& path, int width, int height, int depth, size_t row_bytes,
                   RowFn row) {
  if (width <= 0 || height <= 0) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> buffer(row_bytes);
  for (int y = 0; y < height; ++y) {
    row(y, buffer.data());
    png_write_row(png, buffer.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

bool WriteBitmapPng(const Bitmap1& bitmap, const std::string& path) {
  // PNG greyscale 1 is white; our 1 is ink, so the rows are inverted.
  return WriteGreyRows(path, bitmap.width, bitmap.height, 1, static_cast<size_t>(bitmap.stride),
                       [&](int y, uint8_t* out) {
                         for (int i = 0; i < bitmap.stride; ++i) {
                           out[i] = static_cast<uint8_t>(~bitmap.bits[static_cast<size_t>(y) * bitmap.stride + i]);
                         }
                       });
}

bool WriteGreyPng(const GreyImage& image, const std::string& path) {
  return WriteGreyRows(path, image.width, image.height, 8, static_cast<size_t>(image.width),
                       [&](int y, uint8_t* out) {
                         std::copy_n(image.level.data() + static_cast<size_t>(y) * image.width, image.width, out);
                       });
}

}  // namespace zishi_tools
