// Decoding through Leptonica: the format from the first bytes, the page sizes
// from the headers, then one page at a time converted to 8-bit grey.
#include "decode/decode.h"

#include <leptonica/allheaders.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zishi/reader.h"

namespace zishi_read {
namespace {

// Leptonica reports every refused file on standard error; the reader gives
// its own message instead.
void QuietImageLibrary() {
  // The severity level is one setting for the whole process, so call_once sets it a single time
  // even when several threads open images at once.
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Doubles as the list of accepted formats: OpenEncodedImage refuses a format for which this gives
// null. The TIFF compression variants share one name, and IsTiff relies on that.
const char* FormatName(int format) {
  switch (format) {
    case IFF_BMP: return "BMP";
    case IFF_JFIF_JPEG: return "JPEG";
    case IFF_PNG: return "PNG";
    case IFF_TIFF: case IFF_TIFF_PACKBITS: case IFF_TIFF_RLE: case IFF_TIFF_G3:
    case IFF_TIFF_G4: case IFF_TIFF_LZW: case IFF_TIFF_ZIP: case IFF_TIFF_JPEG:
      return "TIFF";
    case IFF_PNM: return "PNM";
    case IFF_GIF: return "GIF";
    case IFF_WEBP: return "WebP";
    default: return nullptr;
  }
}

// Compares names, so a TIFF variant added to FormatName is recognised here as well. The empty
// string stands in for null, which strcmp must not be given.
bool IsTiff(int format) { return std::strcmp(FormatName(format) ? FormatName(format) : "", "TIFF") == 0; }

// Takes a zero-based page and reports it one-based; error is written only on refusal.
int32_t CheckSize(long long w, long long h, int page, std::string* error) {
  if (w <= 0 || h <= 0) {
    *error = "page " + std::to_string(page + 1) + " declares no pixels";
    return READ_BAD_IMAGE;
  }
  // The sides are tested before the product, so w * h is at most 30000 x 30000 = 900000000 when it
  // is formed. A page of 8000 x 5000 meets the bound of 40000000 exactly and passes; 8000 x 5001
  // is refused.
  if (w > kMaxPageSide || h > kMaxPageSide || w * h > kMaxPagePixels) {
    *error = "page " + std::to_string(page + 1) + " declares " + std::to_string(w) + " x " +
             std::to_string(h) + " pixels, beyond the reader's bound of " +
             std::to_string(kMaxPagePixels) + " pixels and " + std::to_string(kMaxPageSide) +
             " per side";
    return READ_TOO_LARGE;
  }
  return READ_OK;
}

// The page as 8-bit grey without colour map or alpha; null on failure.
PIX* ToGrey(PIX* pix) {
  PIX* flat = nullptr;
  if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
    flat = pixAlphaBlendUniform(pix, 0xffffff00);
  } else {
    // A clone is another reference to the same image, so flat can be destroyed below in either
    // case without taking the caller's pix away.
    flat = pixClone(pix);
  }
  if (flat == nullptr) return nullptr;
  // Bytes under a colour map are indices, not grey levels, so 8-bit pages with a map are converted
  // too.
  PIX* grey = pixGetDepth(flat) == 8 && pixGetColormap(flat) == nullptr ? pixClone(flat)
                                                                          : pixConvertTo8(flat, 0);
  pixDestroy(&flat);
  return grey;
}

}  // namespace

int32_t ReadInputBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  std::FILE* file = nullptr;
  const bool standard_input = path == "-";
  if (standard_input) {
    file = stdin;
  } else {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return READ_NO_FILE;
    }
    // Checked before fopen, because opening a named pipe for reading can block until a writer
    // appears.
    if (!S_ISREG(st.st_mode)) {
      *error = path + " is not a regular file (use - for standard input)";
      return READ_NO_FILE;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxInputBytes) {
      *error = path + " is larger than the reader's bound of " + std::to_string(kMaxInputBytes) + " bytes";
      return READ_TOO_LARGE;
    }
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return READ_NO_FILE;
    }
    // Only saves reallocations; the loop below finds the real length, as the file may change after
    // stat.
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[65536];
  int32_t status = READ_OK;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file);
    // Tested before the insert, so bytes never grows past the bound. This also covers standard
    // input, which has no size to ask for, and a file that grew after stat.
    if (bytes->size() + n > kMaxInputBytes) {
      *error = (standard_input ? std::string("standard input") : path) +
               " is larger than the reader's bound of " + std::to_string(kMaxInputBytes) + " bytes";
      status = READ_TOO_LARGE;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
    // fread returns a short count only at the end or on an error, and ferror tells them apart. A
    // file of 131072 bytes fills two chunks and ends on a third read of 0.
    if (n < sizeof chunk) {
      if (std::ferror(file)) {
        *error = "cannot read " + (standard_input ? std::string("standard input") : path) + ": " +
                 std::strerror(errno);
        status = READ_BAD_IMAGE;
      }
      break;
    }
  }
  if (!standard_input) std::fclose(file);
  // A failed read leaves no partial data for the caller.
  if (status != READ_OK) bytes->clear();
  return status;
}

int32_t OpenEncodedImage(const uint8_t* data, size_t size, EncodedImage* image, std::string* error) {
  QuietImageLibrary();
  *image = EncodedImage();
  image->data = data;
  image->size = size;
  if (data == nullptr || size < 8) {
    *error = size == 0 ? "the image is empty" : "the image is too short to hold any known format";
    return READ_BAD_IMAGE;
  }
  l_int32 format = IFF_UNKNOWN;
  findFileFormatBuffer(data, &format);
  if (FormatName(format) == nullptr) {
    *error = "not an image of a known format (PNG, JPEG, TIFF, WebP, BMP, GIF, PNM/PAM)";
    return READ_BAD_IMAGE;
  }
  image->format = format;
  const std::string name = FormatName(format);
  if (IsTiff(format)) {
    // Every directory's header, until there are no more.
    for (int n = 0;; ++n) {
      l_int32 w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, f = 0;
      // Failure at n = 0 means there is no readable page; at a later n it ends the count. With
      // three directories, n = 0, 1 and 2 succeed, pages becomes 3, and n = 3 leaves the loop.
      if (readHeaderMemTiff(data, size, n, &w, &h, &bps, &spp, &res, &cmap, &f) != 0) {
        if (n == 0) {
          *error = "damaged TIFF header";
          return READ_BAD_IMAGE;
        }
        break;
      }
      int32_t rc = CheckSize(w, h, n, error);
      if (rc != READ_OK) return rc;
      if (n + 1 >= kMaxPages) {
        *error = "more than " + std::to_string(kMaxPages) + " pages";
        return READ_TOO_LARGE;
      }
      image->pages = n + 1;
    }
    return READ_OK;
  }
  l_int32 w = 0, h = 0, bps = 0, spp = 0, cmap = 0, f = 0;
  if (pixReadHeaderMem(data, size, &f, &w, &h, &bps, &spp, &cmap) != 0) {
    *error = "damaged " + name + " header";
    return READ_BAD_IMAGE;
  }
  int32_t rc = CheckSize(w, h, 0, error);
  if (rc != READ_OK) return rc;
  image->pages = 1;
  return READ_OK;
}

int32_t DecodeNextPage(EncodedImage* image, GreyImage* page, std::string* error) {
  // A default EncodedImage has no pages and stops here, before a null FormatName could reach the
  // string below.
  if (image->next_page >= image->pages) {
    *error = "no more pages";
    return READ_BAD_ARG;
  }
  const std::string name = FormatName(image->format);
  // Advanced before decoding, so a call that fails still uses up its page.
  const int index = image->next_page++;
  PIX* pix = nullptr;
  if (IsTiff(image->format)) {
    // Reads the page at tiff_offset and moves the offset to the next one; 0 means the first page.
    // This is why pages can only be taken in order.
    pix = pixReadMemFromMultipageTiff(image->data, image->size, &image->tiff_offset);
  } else {
    pix = pixReadMem(image->data, image->size);
  }
  if (pix == nullptr) {
    *error = "damaged or truncated " + name + " data" +
             (image->pages > 1 ? " (page " + std::to_string(index + 1) + ")" : std::string());
    return READ_BAD_IMAGE;
  }
  // The decoder may disagree with the header it was checked by.
  int32_t rc = CheckSize(pixGetWidth(pix), pixGetHeight(pix), index, error);
  if (rc != READ_OK) {
    pixDestroy(&pix);
    return rc;
  }
  PIX* grey = ToGrey(pix);
  pixDestroy(&pix);
  if (grey == nullptr) {
    *error = "cannot convert the " + name + " page to grey levels";
    return READ_NO_MEMORY;
  }
  const int w = pixGetWidth(grey);
  const int h = pixGetHeight(grey);
  page->width = w;
  page->height = h;
  page->level.resize(static_cast<size_t>(w) * h);
  const l_uint32* data = pixGetData(grey);
  // Leptonica pads rows to whole 32-bit words, while level has no padding: a row 10 pixels wide
  // takes 3 words here and 10 bytes there.
  const int wpl = pixGetWpl(grey);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    uint8_t* out = &page->level[static_cast<size_t>(y) * w];
    // Pixels run from the high byte of each word, so on a little-endian machine pixel 0 is at byte
    // 3. The macro allows for this; a plain memcpy would reverse every four pixels.
    for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
  }
  // Only now, since data points into grey.
  pixDestroy(&grey);
  return READ_OK;
}

}  // namespace zishi_read
