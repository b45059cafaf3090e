// Images in and out: PNG through libpng, PBM/PGM/PPM through libnetpbm, PAM
// read here, all with bounds on what a file may make them allocate; Otsu
// binarisation; atomic file writes.
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <pam.h>
}

#include "zishi/zishi.h"

namespace zishi_cli {
namespace {

// Lays a grey level with 8-bit opacity over white.
uint8_t OverWhite(unsigned grey, unsigned alpha) {
  return static_cast<uint8_t>((grey * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// ITU-R BT.601 luminance weights in thousandths.
uint8_t Luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Declared sizes the bytes cannot hold are refused before any pixel memory
// is taken: deflate makes at most 1032 bytes of one, and a byte of a 1-bit
// image holds 8 pixels; a raw netpbm byte holds at most 8 pixels, a plain one
// at most one.
constexpr long long kPngPixelsPerByte = 8 * 1032;
constexpr long long kNetpbmPixelsPerByte = 8;

bool SizeAcceptable(long long width, long long height, long long bytes, long long per_byte,
                    std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "image has no pixels";
    return false;
  }
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    *error = "image too large (" + std::to_string(width) + " x " + std::to_string(height) +
             "; at most " + std::to_string(kMaxImagePixels) + " pixels, " +
             std::to_string(kMaxImageSide) + " along a side)";
    return false;
  }
  if (width * height > bytes * per_byte) {
    *error = "damaged image: " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels cannot come from " + std::to_string(bytes) + " bytes";
    return false;
  }
  return true;
}

// Memory for one PNG decode.  libpng's and zlib's blocks (the structures,
// the inflate state and window, the row buffers of a glyph-sized image) are
// carved from one block kept by each thread and taken back all at once when
// the decode ends; what does not fit comes from malloc.  So decoding many
// small images costs no heap traffic, and threads do not meet in the heap.
class DecodeArena {
 public:
  void* Allocate(size_t size) {
    const size_t rounded = (size + 15) & ~size_t(15);
    if (block_ == nullptr) block_.reset(new (std::nothrow) unsigned char[kBytes]);
    if (block_ != nullptr && rounded >= size && rounded <= kBytes - used_) {
      void* p = block_.get() + used_;
      used_ += rounded;
      return p;
    }
    return std::malloc(size);
  }
  void Release(void* p) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    if (block_ != nullptr && c >= block_.get() && c < block_.get() + kBytes) return;
    std::free(p);
  }
  // Everything carved so far is free again.
  void Reset() { used_ = 0; }

 private:
  static constexpr size_t kBytes = 192 << 10;
  std::unique_ptr<unsigned char[]> block_;
  size_t used_ = 0;
};

thread_local DecodeArena decode_arena;

// What a PNG read tells its callbacks and learns from them, and the bytes it
// reads from.
struct PngContext {
  std::string message;
  bool out_of_memory = false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
};

void PngReadBytes(png_structp png, png_bytep out, size_t length) {
  PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (length > context->size - context->offset) png_error(png, "Read Error");
  std::memcpy(out, context->data + context->offset, length);
  context->offset += length;
}

void PngError(png_structp png, png_const_charp message) {
  static_cast<PngContext*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  void* p = decode_arena.Allocate(size);
  if (p == nullptr) static_cast<PngContext*>(png_get_mem_ptr(png))->out_of_memory = true;
  return p;
}

void PngRelease(png_structp, png_voidp p) { decode_arena.Release(p); }

// Converts one decoded row (grey, or grey and alpha) to levels over white.
void PngRowToLevels(const uint8_t* row, int channels, int width, uint8_t* out) {
  if (channels == 1) {
    std::memcpy(out, row, static_cast<size_t>(width));
    return;
  }
  for (int x = 0; x < width; ++x) out[x] = OverWhite(row[2 * x], row[2 * x + 1]);
}

// The plain 8-bit grey PNG that glyph images mostly are, decoded in one
// inflate over the whole picture: libpng inflates a row at a time, and into
// rows narrower than 258 bytes zlib cannot use its fast loop, which made the
// inflate of a glyph three times slower than the picture's bytes need.  Taken
// only when the file is in order through its image data: the signature, the
// header first (8-bit grey, not interlaced, within the limits), then only
// ancillary chunks of the kinds that ReadPng skips, each of at most 64 KB,
// then the image data in chunks one after another, every chunk's CRC right,
// one zlib stream ending with its check exactly at the end of the last image
// data chunk and making exactly the rows, each with a filter type of 0 to 4.
// Anything else (any damage included) goes to ReadPng below, which gives
// the same levels for all that this takes and its own messages for the rest.
struct Chunk {
  uint32_t length = 0;
  uint32_t type = 0;
  const uint8_t* data = nullptr;
};

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

constexpr uint32_t ChunkType(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kPlainChunkMax = 64 << 10;

// The chunk at offset (its length, type, data and a right CRC), or false.
bool TakeChunk(const uint8_t* data, size_t bytes, size_t* offset, Chunk* chunk) {
  if (bytes - *offset < 12) return false;
  const uint8_t* p = data + *offset;
  chunk->length = BigEndian32(p);
  if (chunk->length > kPlainChunkMax || bytes - *offset - 12 < chunk->length) return false;
  chunk->type = BigEndian32(p + 4);
  chunk->data = p + 8;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + 4, chunk->length + 4);
  if (crc != BigEndian32(p + 8 + chunk->length)) return false;
  *offset += 12 + size_t(chunk->length);
  return true;
}

// The ancillary chunks ReadPng passes over unread (the list it gives libpng).
bool SkippedChunk(uint32_t type) {
  static const uint32_t kTypes[] = {
      ChunkType("bKGD"), ChunkType("cHRM"), ChunkType("eXIf"), ChunkType("gAMA"), ChunkType("hIST"),
      ChunkType("iCCP"), ChunkType("iTXt"), ChunkType("oFFs"), ChunkType("pCAL"), ChunkType("pHYs"),
      ChunkType("sBIT"), ChunkType("sCAL"), ChunkType("sPLT"), ChunkType("sRGB"), ChunkType("tEXt"),
      ChunkType("tIME"), ChunkType("zTXt")};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

voidpf ZlibAllocate(voidpf, uInt items, uInt size) {
  return size != 0 && items > SIZE_MAX / size ? nullptr : decode_arena.Allocate(size_t(items) * size);
}
void ZlibRelease(voidpf, voidpf p) { decode_arena.Release(p); }

// Paeth's predictor: of left (a), up (b) and up-left (c), the one nearest to
// a + b - c, ties to a, then b.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int near_bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : near_bc;
}

// Undoes the row filters of 8-bit grey (one byte a pixel) into the levels.
// Above the first row everything is zero: there up adds nothing, average
// halves the left pixel alone and Paeth's predictor is the left pixel.
bool Unfilter(const uint8_t* raw, uint32_t width, uint32_t height, uint8_t* levels) {
  const uint8_t* prior = nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = raw[size_t(y) * (width + 1)];
    const uint8_t* in = raw + size_t(y) * (width + 1) + 1;
    uint8_t* out = levels + size_t(y) * width;
    if (filter > 4) return false;
    if (filter == 0 || (filter == 2 && prior == nullptr)) {
      std::memcpy(out, in, width);
    } else if (filter == 1 || (filter == 4 && prior == nullptr)) {
      unsigned a = out[0] = in[0];
      for (uint32_t x = 1; x < width; ++x) a = out[x] = uint8_t(in[x] + a);
    } else if (filter == 2) {
      for (uint32_t x = 0; x < width; ++x) out[x] = uint8_t(in[x] + prior[x]);
    } else if (filter == 3) {
      unsigned a = 0;
      for (uint32_t x = 0; x < width; ++x) a = out[x] = uint8_t(in[x] + ((a + (prior ? prior[x] : 0u)) >> 1));
    } else if (y + 1 < height && raw[size_t(y + 1) * (width + 1)] == 4) {
      // Two Paeth rows side by side: the lower one's pixel needs the upper
      // one's above it, not its next, so the two chains of left pixels run
      // together.
      const uint8_t* in1 = in + width + 1;
      uint8_t* out1 = out + width;
      int a0 = out[0] = uint8_t(in[0] + prior[0]);
      int c0 = prior[0];
      int a1 = out1[0] = uint8_t(in1[0] + a0);
      int c1 = a0;
      for (uint32_t x = 1; x < width; ++x) {
        const int b0 = prior[x];
        a0 = out[x] = uint8_t(in[x] + PaethPredictor(a0, b0, c0));
        c0 = b0;
        const int b1 = a0;
        a1 = out1[x] = uint8_t(in1[x] + PaethPredictor(a1, b1, c1));
        c1 = b1;
      }
      out = out1;
      ++y;
    } else {
      // On the first column a and c are zero, and the predictor is b.
      int a = out[0] = uint8_t(in[0] + prior[0]);
      int c = prior[0];
      for (uint32_t x = 1; x < width; ++x) {
        const int b = prior[x];
        a = out[x] = uint8_t(in[x] + PaethPredictor(a, b, c));
        c = b;
      }
    }
    prior = out;
  }
  return true;
}

bool ReadPlainGreyPng(const uint8_t* data, size_t bytes, GreyImage* image) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t offset = 8;
  Chunk chunk;
  if (!TakeChunk(data, bytes, &offset, &chunk) || chunk.type != ChunkType("IHDR") || chunk.length != 13) {
    return false;
  }
  const uint32_t width = BigEndian32(chunk.data), height = BigEndian32(chunk.data + 4);
  const uint8_t* form = chunk.data + 8;  // depth, colour, compression, filter, interlace
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || form[0] != 8 ||
      form[1] != 0 || form[2] != 0 || form[3] != 0 || form[4] != 0) {
    return false;
  }
  std::string unused;
  if (!SizeAcceptable(width, height, static_cast<long long>(bytes), kPngPixelsPerByte, &unused)) return false;
  do {
    if (!TakeChunk(data, bytes, &offset, &chunk)) return false;
  } while (chunk.type != ChunkType("IDAT") && SkippedChunk(chunk.type));
  if (chunk.type != ChunkType("IDAT")) return false;

  const size_t raw_bytes = size_t(height) * (width + 1);
  decode_arena.Reset();
  uint8_t* raw = static_cast<uint8_t*>(decode_arena.Allocate(raw_bytes));
  if (raw == nullptr) return false;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  zs.zalloc = ZlibAllocate;
  zs.zfree = ZlibRelease;
  bool ok = inflateInit(&zs) == Z_OK;
  if (!ok) {
    decode_arena.Release(raw);
    return false;
  }
  zs.next_out = raw;
  zs.avail_out = static_cast<uInt>(raw_bytes);
  int ret = Z_OK;
  for (;;) {
    zs.next_in = const_cast<Bytef*>(chunk.data);
    zs.avail_in = chunk.length;
    ret = inflate(&zs, Z_SYNC_FLUSH);
    if (ret == Z_STREAM_END || ret != Z_OK || zs.avail_in != 0) break;
    // The stream goes on in the next chunk, which must be image data.
    if (!TakeChunk(data, bytes, &offset, &chunk) || chunk.type != ChunkType("IDAT")) {
      ret = Z_DATA_ERROR;
      break;
    }
  }
  ok = ret == Z_STREAM_END && zs.avail_in == 0 && zs.avail_out == 0;
  inflateEnd(&zs);
  if (ok) {
    try {
      image->level.resize(size_t(width) * height);
      ok = Unfilter(raw, width, height, image->level.data());
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  decode_arena.Release(raw);
  if (!ok) return false;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  return true;
}

// Reads a PNG with libpng's limits set: sides up to kMaxImageSide, ancillary
// chunks of at most 1 MB, at most 128 of them cached, and every ancillary
// chunk but the transparency skipped.  Palette and low bit
// depths are expanded, 16 bits scaled to 8, colour made luminance (0.299 R +
// 0.587 G + 0.114 B); a picture that is not interlaced is read row by row
// (grey rows straight into the levels).
// No object with a destructor is made or ended across the long jump (the
// levels live in the caller's image, which the caller clears on failure).
int ReadPngWithLibpng(const uint8_t* data, size_t bytes, GreyImage* image, std::string* error) {
  PngContext context;
  context.data = data;
  context.size = bytes;
  decode_arena.Reset();
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning,
                                             &context, PngAllocate, PngRelease);
  if (png == nullptr) {
    *error = "out of memory";
    return RC_NO_MEMORY;
  }
  png_infop info = png_create_info_struct(png);
  uint8_t* volatile scratch = nullptr;
  png_bytep* volatile rows = nullptr;
  volatile int rc = RC_OK;
  if (setjmp(png_jmpbuf(png)) != 0) {
    decode_arena.Release(scratch);
    decode_arena.Release(rows);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (context.out_of_memory) {
      *error = "out of memory";
      return RC_NO_MEMORY;
    }
    *error = "damaged PNG: " + context.message;
    return RC_BAD_FILE;
  }
  if (info == nullptr) png_error(png, "out of memory");
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_cache_max(png, 128);
  png_set_chunk_malloc_max(png, 1 << 20);
  // Only the pixels and their transparency matter: every other ancillary
  // chunk is passed over unread, however long it says it is.
  static const png_byte kSkipped[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
      "tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 17);
  png_set_read_fn(png, &context, PngReadBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!SizeAcceptable(width, height, static_cast<long long>(bytes), kPngPixelsPerByte, error)) {
    rc = RC_BAD_FILE;
  } else {
    png_set_expand(png);
    png_set_scale_16(png);
    const png_byte colour = png_get_color_type(png, info);
    if ((colour & PNG_COLOR_MASK_COLOR) != 0) png_set_rgb_to_gray_fixed(png, 1, 29900, 58700);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (channels < 1 || channels > 2 || row_bytes != static_cast<size_t>(width) * channels) {
      png_error(png, "unexpected decoded form");
    }
    // The levels, and one decoded row at a time beside them (all rows when
    // the picture comes in interlaced passes).
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t kept_rows = passes > 1 ? height : 1;
    bool no_memory = false;
    try {
      image->level.resize(pixels);
    } catch (const std::bad_alloc&) {
      no_memory = true;
    }
    scratch = no_memory ? nullptr : static_cast<uint8_t*>(decode_arena.Allocate(kept_rows * row_bytes));
    rows = scratch == nullptr ? nullptr
                              : static_cast<png_bytep*>(decode_arena.Allocate(kept_rows * sizeof(png_bytep)));
    if (rows == nullptr) {
      context.out_of_memory = true;
      png_error(png, "out of memory");
    }
    uint8_t* levels = image->level.data();
    for (size_t y = 0; y < kept_rows; ++y) rows[y] = scratch + y * row_bytes;
    if (passes > 1) {
      png_read_image(png, rows);
      for (png_uint_32 y = 0; y < height; ++y) {
        PngRowToLevels(rows[y], channels, width, levels + size_t(y) * width);
      }
    } else if (channels == 1) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, levels + size_t(y) * width, nullptr);
    } else {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, rows[0], nullptr);
        PngRowToLevels(rows[0], channels, width, levels + size_t(y) * width);
      }
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  decode_arena.Release(scratch);
  decode_arena.Release(rows);
  return rc;
}

int ReadPng(const uint8_t* data, size_t bytes, GreyImage* image, std::string* error) {
  if (ReadPlainGreyPng(data, bytes, image)) return RC_OK;
  return ReadPngWithLibpng(data, bytes, image, error);
}

// libnetpbm reports errors through a message callback and a long jump, and
// keeps both in process-wide state: one reader at a time.
std::mutex netpbm_mutex;
std::string netpbm_message;
bool netpbm_ready = false;

void NoteNetpbmError(const char* message) { netpbm_message = message; }
void IgnoreNetpbmMessage(const char*) {}

// Scales a sample of maxval to 0..255.
uint8_t Scale(sample value, sample maxval) {
  if (value > maxval) value = maxval;
  return static_cast<uint8_t>((static_cast<unsigned long long>(value) * 255u + maxval / 2) / maxval);
}

// A sample's level over white: depth 1 grey, 2 grey and alpha, 3 RGB, 4 RGB
// and alpha, each sample of 0..maxval.
uint8_t TupleLevel(const sample* s, int depth, sample maxval) {
  uint8_t grey;
  unsigned alpha = 255;
  if (depth >= 3) {
    grey = Luminance(Scale(s[0], maxval), Scale(s[1], maxval), Scale(s[2], maxval));
    if (depth >= 4) alpha = Scale(s[3], maxval);
  } else {
    grey = Scale(s[0], maxval);
    if (depth == 2) alpha = Scale(s[1], maxval);
  }
  return OverWhite(grey, alpha);
}

// What a PAM (P7) header gives.
struct PamHeader {
  long width = 0;
  long height = 0;
  long depth = 0;
  long maxval = 0;
};

// Reads a PAM header up to and with its ENDHDR line: "P7", then lines of a
// keyword and its value (WIDTH and HEIGHT up to kMaxImageSide, DEPTH 1 to
// 4, MAXVAL 1 to 65535, each once; TUPLTYPE lines with a value), comments
// and blank lines, at most 4 KB in all.
bool ReadPamHeader(std::FILE* file, PamHeader* header, std::string* error) {
  char line[256];
  bool first = true;
  size_t total = 0;
  *error = "damaged PAM header";
  while (total < 4096 && std::fgets(line, sizeof line, file) != nullptr) {
    size_t n = std::strlen(line);
    total += n;
    if (n == 0 || line[n - 1] != '\n') return false;
    line[--n] = 0;
    if (first) {
      first = false;
      if (std::strcmp(line, "P7") != 0) return false;
      continue;
    }
    char* rest = line;
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest == 0 || *rest == '#') continue;
    char key[16] = {0};
    if (std::sscanf(rest, "%15s", key) != 1) return false;
    rest += std::strlen(key);
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    if (std::strcmp(key, "ENDHDR") == 0) {
      return *rest == 0 && header->width > 0 && header->height > 0 && header->depth > 0 &&
             header->maxval > 0;
    }
    if (std::strcmp(key, "TUPLTYPE") == 0) {
      if (*rest == 0) return false;
      continue;
    }
    char* end = nullptr;
    long value = std::strtol(rest, &end, 10);
    while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == rest || end == nullptr || *end != 0 || value < 1) return false;
    long* slot = nullptr;
    long high = 0;
    if (std::strcmp(key, "WIDTH") == 0) {
      slot = &header->width;
      high = kMaxImageSide;
    } else if (std::strcmp(key, "HEIGHT") == 0) {
      slot = &header->height;
      high = kMaxImageSide;
    } else if (std::strcmp(key, "DEPTH") == 0) {
      slot = &header->depth;
      high = 4;
    } else if (std::strcmp(key, "MAXVAL") == 0) {
      slot = &header->maxval;
      high = 65535;
    }
    if (slot == nullptr || *slot != 0 || value > high) return false;
    *slot = value;
  }
  return false;
}

// Reads a PAM image (P7) itself: libnetpbm keeps memory of some headers it
// refuses.  Samples are one byte for a maxval below 256, else two, most
// significant first.
int ReadPam(std::FILE* file, long long bytes, GreyImage* image, std::string* error) {
  PamHeader header;
  if (!ReadPamHeader(file, &header, error)) return RC_BAD_FILE;
  if (!SizeAcceptable(header.width, header.height, bytes, kNetpbmPixelsPerByte, error)) {
    return RC_BAD_FILE;
  }
  const int depth = static_cast<int>(header.depth);
  const size_t wide = header.maxval > 255 ? 2 : 1;
  std::vector<uint8_t> row(size_t(header.width) * depth * wide);
  image->level.resize(size_t(header.width) * header.height);
  sample tuple[4] = {0, 0, 0, 0};
  for (long y = 0; y < header.height; ++y) {
    if (std::fread(row.data(), 1, row.size(), file) != row.size()) {
      *error = "damaged PAM image: the pixels end in row " + std::to_string(y) + " of " +
               std::to_string(header.height);
      return RC_BAD_FILE;
    }
    uint8_t* out = &image->level[size_t(y) * header.width];
    const uint8_t* in = row.data();
    for (long x = 0; x < header.width; ++x) {
      for (int c = 0; c < depth; ++c, in += wide) tuple[c] = wide == 2 ? (sample(in[0]) << 8 | in[1]) : in[0];
      out[x] = TupleLevel(tuple, depth, static_cast<sample>(header.maxval));
    }
  }
  image->width = static_cast<int>(header.width);
  image->height = static_cast<int>(header.height);
  return RC_OK;
}

// Reads the first image of a netpbm stream.  Runs with netpbm_mutex held; no
// object with a destructor is made or ended across the long jump.
int ReadNetpbmLocked(std::FILE* file, long long bytes, GreyImage* image, std::string* error) {
  struct pam pam;
  tuple* volatile row = nullptr;
  jmp_buf jump;
  netpbm_message.clear();
  pm_setjmpbuf(&jump);
  if (setjmp(jump) != 0) {
    if (row != nullptr) pnm_freepamrow(row);
    pm_setjmpbuf(nullptr);
    if (netpbm_message.find("memory") != std::string::npos) {
      *error = "out of memory";
      return RC_NO_MEMORY;
    }
    *error = "damaged netpbm image: " + netpbm_message;
    return RC_BAD_FILE;
  }
  // libnetpbm's PAM_STRUCT_SIZE reaches the member through a null pointer;
  // offsetof gives the same size without it.
  pnm_readpaminit(file, &pam, offsetof(struct pam, tuple_type) + sizeof pam.tuple_type);
  if (!SizeAcceptable(pam.width, pam.height, bytes, kNetpbmPixelsPerByte, error)) {
    pm_setjmpbuf(nullptr);
    return RC_BAD_FILE;
  }
  if (pam.depth < 1 || pam.depth > 4) {
    pm_setjmpbuf(nullptr);
    *error = "netpbm image of depth " + std::to_string(pam.depth) + " (1 to 4 are read)";
    return RC_BAD_FILE;
  }
  // A failed allocation must not leave libnetpbm with this frame's jump.
  bool no_memory = false;
  try {
    image->level.resize(size_t(pam.width) * pam.height);
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  if (no_memory) {
    pm_setjmpbuf(nullptr);
    *error = "out of memory";
    return RC_NO_MEMORY;
  }
  image->width = pam.width;
  image->height = pam.height;
  row = pnm_allocpamrow(&pam);
  sample maxval = pam.maxval == 0 ? 1 : pam.maxval;
  for (int y = 0; y < pam.height; ++y) {
    pnm_readpamrow(&pam, row);
    uint8_t* out = &image->level[size_t(y) * pam.width];
    for (int x = 0; x < pam.width; ++x) out[x] = TupleLevel(row[x], pam.depth, maxval);
  }
  pnm_freepamrow(row);
  row = nullptr;
  pm_setjmpbuf(nullptr);
  return RC_OK;
}

int ReadNetpbm(std::FILE* file, long long bytes, GreyImage* image, std::string* error) {
  std::lock_guard<std::mutex> lock(netpbm_mutex);
  if (!netpbm_ready) {
    pm_init("zishi", 0);
    pm_setusererrormsgfn(NoteNetpbmError);
    pm_setusermessagefn(IgnoreNetpbmMessage);
    netpbm_ready = true;
  }
  return ReadNetpbmLocked(file, bytes, image, error);
}

// Standard input, read whole once (at most kMaxImageBytes) and kept for every
// "-" of the command line.
std::mutex stdin_mutex;
bool stdin_read = false;
bool stdin_too_large = false;
std::vector<uint8_t> stdin_bytes;

const std::vector<uint8_t>* StandardInput(std::string* error) {
  std::lock_guard<std::mutex> lock(stdin_mutex);
  if (!stdin_read) {
    stdin_read = true;
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      ssize_t n = read(0, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (stdin_bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxImageBytes)) {
        stdin_too_large = true;
        stdin_bytes = std::vector<uint8_t>();
        break;
      }
      stdin_bytes.insert(stdin_bytes.end(), chunk.data(), chunk.data() + n);
    }
  }
  if (stdin_too_large) {
    *error = "standard input holds more than " + std::to_string(kMaxImageBytes) + " bytes";
    return nullptr;
  }
  return &stdin_bytes;
}

// OpenRegularFile without clearing the non-blocking flag, which reads of a
// regular file ignore: for a descriptor read here and closed at once.  st
// is what fstat said of the open file.  Through folder when one is given.
OpenStatus OpenRegularFileAndStat(const std::string& path, int* fd, struct stat* st, std::string* error,
                                  ImageFolder* folder = nullptr) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  *fd = folder != nullptr ? folder->Open(path, flags) : open(path.c_str(), flags);
  if (*fd < 0) {
    if (errno == ENOENT) return OpenStatus::kMissing;
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return OpenStatus::kRefused;
  }
  if (fstat(*fd, st) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    close(*fd);
    *fd = -1;
    return OpenStatus::kRefused;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = path + " is " + FileKindName(st->st_mode) + ", not a regular file";
    close(*fd);
    *fd = -1;
    return OpenStatus::kRefused;
  }
  return OpenStatus::kOpened;
}

// The bytes of the image at path: standard input's kept bytes for "-", else
// the whole regular file read into buffer (opened through folder when one is
// given).  Returns ReadGreyImage's codes.
int ReadImageBytes(const std::string& path, std::vector<uint8_t>* buffer, const uint8_t** data,
                   size_t* size, std::string* error, ImageFolder* folder = nullptr) {
  if (path == "-") {
    const std::vector<uint8_t>* input = StandardInput(error);
    if (input == nullptr) return RC_BAD_FILE;
    if (input->empty()) {
      *error = "empty standard input";
      return RC_BAD_FILE;
    }
    *data = input->data();
    *size = input->size();
    return RC_OK;
  }
  int fd = -1;
  std::string why;
  struct stat st;
  OpenStatus opened = OpenRegularFileAndStat(path, &fd, &st, &why, folder);
  if (opened == OpenStatus::kMissing) {
    *error = "cannot open image: " + std::string(std::strerror(ENOENT));
    return RC_NO_FILE;
  }
  if (opened == OpenStatus::kRefused) {
    // The reason without the path, which the message already begins with.
    *error = why.compare(0, path.size() + 1, path + " ") == 0 ? why.substr(path.size() + 1) : why;
    if (error->compare(0, 3, "is ") != 0) *error = "cannot open image: " + *error;
    if (error->compare(0, 9, "is a FIFO") == 0) *error += " (a pipe is read as - on standard input)";
    return RC_NO_FILE;
  }
  const long long bytes = static_cast<long long>(st.st_size);
  auto too_large = [&](long long n) {
    *error = "image file of " + std::to_string(n) + " bytes (at most " + std::to_string(kMaxImageBytes) +
             " are read)";
    return RC_BAD_FILE;
  };
  if (bytes > kMaxImageBytes) {
    close(fd);
    return too_large(bytes);
  }
  // The size the file had when it was opened, and one byte more to see
  // whether it has grown since; it is read to its end either way.
  size_t got = 0;
  try {
    buffer->resize(static_cast<size_t>(bytes) + 1);
    for (;;) {
      if (got == buffer->size()) {
        if (got > static_cast<size_t>(kMaxImageBytes)) {
          close(fd);
          return too_large(static_cast<long long>(got));
        }
        buffer->resize(std::min(2 * got, static_cast<size_t>(kMaxImageBytes) + 1));
      }
      ssize_t n = read(fd, buffer->data() + got, buffer->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int why_not = errno;
        close(fd);
        *error = std::string("cannot read image: ") + std::strerror(why_not);
        return why_not == ENOMEM ? RC_NO_MEMORY : RC_NO_FILE;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      // All the bytes fstat counted, and not the one more asked for: the
      // end, without another read to see it.
      if (got == static_cast<size_t>(bytes) && got < buffer->size()) break;
    }
  } catch (const std::bad_alloc&) {
    close(fd);
    *error = "out of memory";
    return RC_NO_MEMORY;
  }
  close(fd);
  *data = buffer->data();
  *size = got;
  return RC_OK;
}

bool IsPngSignature(const uint8_t* data, size_t size) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
}

// Decodes an image held in memory as grey levels; a PNG by the decoder given.
int DecodeGreyImage(const uint8_t* data, size_t size, GreyImage* image, std::string* error,
                    PngDecoder png = PngDecoder::kChosen) {
  image->width = 0;
  image->height = 0;
  image->level.clear();
  int rc;
  try {
    if (IsPngSignature(data, size)) {
      if (png == PngDecoder::kLibpng) {
        rc = ReadPngWithLibpng(data, size, image, error);
      } else if (png == PngDecoder::kPlain) {
        rc = ReadPlainGreyPng(data, size, image) ? RC_OK : RC_BAD_FILE;
        if (rc != RC_OK) *error = "not a plain grey PNG in order";
      } else {
        rc = ReadPng(data, size, image, error);
      }
    } else if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') {
      // The netpbm reader and the PAM reader read a stream.
      std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
      if (file == nullptr) {
        *error = std::string("cannot read image: ") + std::strerror(errno);
        return errno == ENOMEM ? RC_NO_MEMORY : RC_NO_FILE;
      }
      const long long bytes = static_cast<long long>(size);
      rc = data[1] == '7' ? ReadPam(file, bytes, image, error) : ReadNetpbm(file, bytes, image, error);
      std::fclose(file);
    } else {
      *error = size == 0 ? "empty file" : "not a PNG, PBM, PGM, PPM or PAM image";
      rc = RC_BAD_FILE;
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    rc = RC_NO_MEMORY;
  }
  if (rc != RC_OK) {
    image->width = 0;
    image->height = 0;
    image->level.clear();
  }
  return rc;
}

// Netpbm's white space between the numbers of a header.
bool NetpbmSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A header number of up to 5 digits, 1 to kMaxImageSide.
bool PlainNumber(const uint8_t* data, size_t size, size_t* at, long* value) {
  size_t i = *at;
  long v = 0;
  while (i < size && i - *at < 6 && data[i] >= '0' && data[i] <= '9') v = v * 10 + (data[i++] - '0');
  if (i == *at || i - *at > 5 || v < 1 || v > kMaxImageSide) return false;
  *at = i;
  *value = v;
  return true;
}

// The rows of a raw PBM whose header is "P4", white space, the width, white
// space, the height and one white-space byte, when they are all there and
// the picture is within the limits: the form `zishi render` and most tools
// write.  Netpbm reads such a file the same way; anything else (comments,
// short rows, sizes out of range) is left to it, with its own messages.
bool PlainRawPbm(const uint8_t* data, size_t size, long* width, long* height, size_t* raster) {
  if (size < 3 || data[0] != 'P' || data[1] != '4' || !NetpbmSpace(data[2])) return false;
  size_t at = 2;
  while (at < size && NetpbmSpace(data[at])) ++at;
  if (!PlainNumber(data, size, &at, width) || at >= size || !NetpbmSpace(data[at])) return false;
  while (at < size && NetpbmSpace(data[at])) ++at;
  if (!PlainNumber(data, size, &at, height) || at >= size || !NetpbmSpace(data[at])) return false;
  ++at;
  if (*width * *height > kMaxImagePixels) return false;
  const size_t stride = static_cast<size_t>((*width + 7) >> 3);
  if (size - at < stride * static_cast<size_t>(*height)) return false;
  *raster = at;
  return true;
}

// The most memory of file bytes and of grey levels a scratch keeps for the
// next image: a glyph's is far less.
constexpr size_t kKeptScratchBytes = size_t(4) << 20;

// Bit 7 - k of the byte is bit k of index: the order of a movemask in the
// order of a packed row.
struct BitReversal {
  uint8_t table[256];
  BitReversal() {
    for (int v = 0; v < 256; ++v) {
      int r = 0;
      for (int k = 0; k < 8; ++k) r |= ((v >> k) & 1) << (7 - k);
      table[v] = static_cast<uint8_t>(r);
    }
  }
};
const BitReversal kBitReversal;

// The 8 pixels from x as one packed byte, ink below threshold (1 to 255).
inline uint8_t PackEight(const uint8_t* in, int threshold) {
  unsigned byte = 0;
  for (int k = 0; k < 8; ++k) byte = (byte << 1) | (in[k] < threshold ? 1u : 0u);
  return static_cast<uint8_t>(byte);
}

// One row of levels as packed ink, threshold 1 to 255; out holds (width + 7)
// / 8 bytes, the bits beyond width cleared.
void BinariseRow(const uint8_t* in, int width, int threshold, uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  // level < threshold exactly when min(level, threshold - 1) == level.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold - 1));
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    out[x >> 3] = kBitReversal.table[mask & 0xFF];
    out[(x >> 3) + 1] = kBitReversal.table[mask >> 8];
  }
#endif
  for (; x + 8 <= width; x += 8) out[x >> 3] = PackEight(in + x, threshold);
  if (x < width) {
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k) byte = (byte << 1) | (x + k < width && in[x + k] < threshold ? 1u : 0u);
    out[x >> 3] = static_cast<uint8_t>(byte);
  }
}

// Takes the picture's dimensions and sizes the bitmap for them, the memory
// of the last picture reused.
void ShapeBitmap(int width, int height, Bitmap* out) {
  out->width = width;
  out->height = height;
  out->stride = (width + 7) >> 3;
  out->bits.resize(size_t(out->stride) * height);
  out->rows.resize(height);
  for (int y = 0; y < height; ++y) out->rows[y] = out->bits.data() + size_t(y) * out->stride;
}

// The mask of the bits of a row's last byte that lie within width.
uint8_t LastByteMask(int width) { return static_cast<uint8_t>(0xFF00u >> (((width - 1) & 7) + 1)); }

// A plain raw PBM into the bitmap, as its grey levels (ink 0, paper 255)
// would binarise: Otsu's threshold is 1 when both levels occur and 0 (no
// ink) otherwise; a threshold of 1 to 255 keeps the ink, 0 leaves none, 256
// makes every pixel ink.
void RawPbmToBitmap(const uint8_t* raster, int width, int height, int threshold, Bitmap* out) {
  ShapeBitmap(width, height, out);
  const size_t stride = static_cast<size_t>(out->stride);
  const uint8_t last = LastByteMask(width);
  bool any_ink = false;
  bool any_paper = false;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &out->bits[size_t(y) * stride];
    std::memcpy(row, raster + size_t(y) * stride, stride);
    row[stride - 1] &= last;
    if (threshold >= 0) continue;
    for (size_t b = 0; b + 1 < stride; ++b) {
      any_ink |= row[b] != 0;
      any_paper |= row[b] != 0xFF;
    }
    any_ink |= row[stride - 1] != 0;
    any_paper |= row[stride - 1] != last;
  }
  if (threshold < 0) threshold = any_ink && any_paper ? 1 : 0;
  if (threshold >= 1 && threshold <= 255) return;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &out->bits[size_t(y) * stride];
    std::memset(row, threshold == 0 ? 0 : 0xFF, stride);
    row[stride - 1] &= last;
  }
}

}  // namespace

int DecodePng(const uint8_t* data, size_t size, GreyImage* image, std::string* error, PngDecoder decoder) {
  return DecodeGreyImage(data, size, image, error, decoder);
}

int ReadGreyImage(const std::string& path, GreyImage* image, std::string* error) {
  std::vector<uint8_t> buffer;
  const uint8_t* data = nullptr;
  size_t size = 0;
  image->width = 0;
  image->height = 0;
  image->level.clear();
  int rc = ReadImageBytes(path, &buffer, &data, &size, error);
  return rc != RC_OK ? rc : DecodeGreyImage(data, size, image, error);
}

int ReadBinaryImage(const std::string& path, int threshold, ImageScratch* scratch, Bitmap* out,
                    std::string* error) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int rc = ReadImageBytes(path, &scratch->bytes, &data, &size, error, &scratch->folder);
  struct ShrinkBytes {
    std::vector<uint8_t>* bytes;
    ~ShrinkBytes() {
      if (bytes->capacity() > kKeptScratchBytes) *bytes = std::vector<uint8_t>();
    }
  } shrink{&scratch->bytes};
  long width = 0;
  long height = 0;
  size_t raster = 0;
  if (rc == RC_OK && PlainRawPbm(data, size, &width, &height, &raster)) {
    RawPbmToBitmap(data + raster, static_cast<int>(width), static_cast<int>(height), threshold, out);
    return RC_OK;
  }
  if (rc == RC_OK) rc = DecodeGreyImage(data, size, &scratch->grey, error);
  if (rc != RC_OK) {
    ShapeBitmap(0, 0, out);
    return rc;
  }
  GreyImage& grey = scratch->grey;
  Binarise(grey, threshold < 0 ? OtsuThreshold(grey) : threshold, out);
  // The memory of a large picture goes back rather than stay with the
  // worker.
  if (grey.level.capacity() > kKeptScratchBytes) grey.level = std::vector<uint8_t>();
  return RC_OK;
}

int OtsuThreshold(const GreyImage& image) {
  // Four histograms side by side, so that runs of one level (the paper) do
  // not wait on the count they just wrote; sixteen pixels of one level (the
  // paper, solid ink) count at once.
  uint32_t part[4][256] = {};
  const uint8_t* level = image.level.data();
  const size_t n = image.level.size();
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(level[i])))) == 0xFFFF) {
      part[0][level[i]] += 16;
      continue;
    }
    for (size_t k = i; k < i + 16; k += 4) {
      ++part[0][level[k]];
      ++part[1][level[k + 1]];
      ++part[2][level[k + 2]];
      ++part[3][level[k + 3]];
    }
  }
#endif
  for (; i + 4 <= n; i += 4) {
    ++part[0][level[i]];
    ++part[1][level[i + 1]];
    ++part[2][level[i + 2]];
    ++part[3][level[i + 3]];
  }
  for (; i < n; ++i) ++part[0][level[i]];
  long long histogram[256];
  for (int v = 0; v < 256; ++v) {
    histogram[v] = static_cast<long long>(part[0][v]) + part[1][v] + part[2][v] + part[3][v];
  }
  double total = static_cast<double>(n);
  double sum_all = 0;
  for (int v = 0; v < 256; ++v) sum_all += double(v) * double(histogram[v]);
  // An empty level changes neither sum, so its split is the one before,
  // which cannot beat the best so far: only the levels that occur are
  // tried, listed first (without a branch on each level's count).
  int present[255];
  int levels = 0;
  for (int t = 0; t < 255; ++t) {
    present[levels] = t;
    levels += histogram[t] != 0;
  }
  double weight0 = 0;
  double sum0 = 0;
  double best = -1;
  int threshold = 0;
  for (int k = 0; k < levels; ++k) {
    const int t = present[k];
    weight0 += double(histogram[t]);
    sum0 += double(t) * double(histogram[t]);
    double weight1 = total - weight0;
    if (weight0 == 0 || weight1 == 0) continue;
    double mean0 = sum0 / weight0;
    double mean1 = (sum_all - sum0) / weight1;
    double between = weight0 * weight1 * (mean0 - mean1) * (mean0 - mean1);
    if (between > best) {
      best = between;
      threshold = t + 1;
    }
  }
  return threshold;
}

void Binarise(const GreyImage& image, int threshold, Bitmap* out) {
  ShapeBitmap(image.width, image.height, out);
  if (image.width <= 0 || image.height <= 0) return;
  const size_t stride = static_cast<size_t>(out->stride);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = &out->bits[size_t(y) * stride];
    if (threshold <= 0 || threshold > 255) {
      // No level is below 0; every level is below 256 and above.
      std::memset(row, threshold <= 0 ? 0 : 0xFF, stride);
      row[stride - 1] &= LastByteMask(image.width);
      continue;
    }
    BinariseRow(&image.level[size_t(y) * image.width], image.width, threshold, row);
  }
}

bool BoxHasInk(const Bitmap& bitmap, const Box& box) {
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (bitmap.Ink(x, y)) return true;
    }
  }
  return false;
}

std::string FileKindName(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

ImageFolder& ImageFolder::operator=(const ImageFolder& other) {
  static_cast<void>(other);
  return *this;
}

ImageFolder::~ImageFolder() { Close(); }

void ImageFolder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

int ImageFolder::Open(const std::string& path, int flags) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return open(path.c_str(), flags);
  if (fd_ < 0 || path_.size() != slash || path.compare(0, slash, path_) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.assign(path, 0, slash);
    fd_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      path_.clear();
      return open(path.c_str(), flags);
    }
  }
  return openat(fd_, path.c_str() + slash + 1, flags);
}

OpenStatus OpenRegularFile(const std::string& path, int* fd, std::string* error) {
  struct stat st;
  const OpenStatus status = OpenRegularFileAndStat(path, fd, &st, error);
  // Reads of a regular file never wait; the flag goes so that nothing else
  // sees it.
  if (status == OpenStatus::kOpened) fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  return status;
}

}  // namespace zishi_cli
