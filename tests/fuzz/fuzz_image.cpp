// Fuzz target of the command's image decoders: the input becomes an image
// file (PNG: the signature followed by the input; netpbm: "P", a form digit
// from the first byte, then the rest), which ReadGreyImage reads as the
// command does.  The result must be RC_OK, RC_BAD_FILE or RC_NO_MEMORY; a
// read image lies within the command's bounds, and never holds more pixels
// than its bytes can carry; a refused one holds nothing and says why.  Then
// the image is binarised as the command does, and the command's own read
// (ReadBinaryImage, which takes a plain raw PBM straight into the bitmap)
// must give the same code, message and bits.  A PNG must also give the same
// code, message and levels through libpng alone as through the command's
// choice (which inflates a plain grey picture in one piece itself).
//
// Built twice, once per format: ZISHI_FUZZ_PNG selects the PNG form.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "image_io.h"
#include "zishi/zishi.h"

namespace {

std::string scratch_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  scratch_path = std::string(base) + "/zishi-fuzz-image-" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
#if defined(ZISHI_FUZZ_PNG)
  bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes.insert(bytes.end(), data, data + size);
#else
  if (size == 0) return 0;
  bytes = {'P', static_cast<uint8_t>('1' + data[0] % 7)};
  bytes.insert(bytes.end(), data + 1, data + size);
#endif
  std::FILE* file = std::fopen(scratch_path.c_str(), "wb");
  ZISHI_CHECK(file != nullptr, "cannot write the scratch file");
  ZISHI_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  ZISHI_CHECK(std::fclose(file) == 0);

  zishi_cli::GreyImage image;
  std::string error;
  int rc = zishi_cli::ReadGreyImage(scratch_path, &image, &error);
  zishi_cli::ImageScratch scratch;
  zishi_cli::Bitmap direct;
  std::string direct_error;
  const int direct_rc = zishi_cli::ReadBinaryImage(scratch_path, -1, &scratch, &direct, &direct_error);
  unlink(scratch_path.c_str());
  ZISHI_CHECK(rc == RC_OK || rc == RC_BAD_FILE || rc == RC_NO_MEMORY, "unexpected result code");
  ZISHI_CHECK(direct_rc == rc && direct_error == error, "the command's read differs from the grey path");
#if defined(ZISHI_FUZZ_PNG)
  zishi_cli::GreyImage libpng;
  std::string libpng_error;
  const int libpng_rc =
      zishi_cli::DecodePng(bytes.data(), bytes.size(), &libpng, &libpng_error, zishi_cli::PngDecoder::kLibpng);
  ZISHI_CHECK(libpng_rc == rc && libpng_error == error, "libpng alone gives another result");
  ZISHI_CHECK(libpng.width == image.width && libpng.height == image.height && libpng.level == image.level,
              "libpng alone gives other levels");
#endif
  if (rc != RC_OK) {
    ZISHI_CHECK(image.width == 0 && image.height == 0 && image.level.empty(), "a refused image holds pixels");
    ZISHI_CHECK(!error.empty(), "a refusal without a reason");
    return 0;
  }
  ZISHI_CHECK(image.width > 0 && image.height > 0);
  ZISHI_CHECK(image.width <= zishi_cli::kMaxImageSide && image.height <= zishi_cli::kMaxImageSide);
  const long long pixels = static_cast<long long>(image.width) * image.height;
  ZISHI_CHECK(pixels <= zishi_cli::kMaxImagePixels);
  ZISHI_CHECK_EQ(image.level.size(), pixels);
  ZISHI_CHECK(pixels <= static_cast<long long>(bytes.size()) * 8 * 1032, "more pixels than the bytes hold");

  zishi_cli::Bitmap bitmap;
  zishi_cli::Binarise(image, zishi_cli::OtsuThreshold(image), &bitmap);
  ZISHI_CHECK_EQ(bitmap.width, image.width);
  ZISHI_CHECK_EQ(bitmap.height, image.height);
  ZISHI_CHECK_EQ(bitmap.rows.size(), image.height);
  ZISHI_CHECK(direct.width == bitmap.width && direct.height == bitmap.height && direct.bits == bitmap.bits,
              "the command's read gives other ink than the grey path");
  zishi_cli::Box box;
  box.bottom = bitmap.height;
  box.right = bitmap.width;
  zishi_cli::BoxHasInk(bitmap, box);
  return 0;
}
