// PNG output of packed 1-bit bitmaps.
#include <png.h>

#include <cstdio>

#include "render/render.h"

namespace zishi_tools {

bool WriteBitmapPng(const Bitmap1& bitmap, const std::string& path) {
  if (bitmap.width <= 0 || bitmap.height <= 0) return false;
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
  png_set_IHDR(png, info, bitmap.width, bitmap.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG greyscale 1 is white; our 1 is ink, so the rows are inverted.
  std::vector<uint8_t> row(bitmap.stride);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int i = 0; i < bitmap.stride; ++i) {
      row[i] = static_cast<uint8_t>(~bitmap.bits[static_cast<size_t>(y) * bitmap.stride + i]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace zishi_tools
