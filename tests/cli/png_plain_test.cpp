// The plain grey PNG path (one inflate over the picture) against libpng row by
// row: the same result, levels and message for every file, written by libpng
// in each filter, in many small image data chunks, with ancillary chunks
// before the pixels, in the forms the plain path leaves to libpng, and
// damaged byte by byte (with and without the chunk's CRC made right again).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_io.h"
#include "zishi/zishi.h"

namespace {

struct Form {
  const char* what;
  int width, height, depth, colour;
  int filters;       // PNG_FILTER_* mask
  int level;         // zlib level
  size_t chunk;      // bytes of compressed data a chunk (0: libpng's default)
  bool text, transparency, interlaced;
  bool plain;        // the plain way takes it
};

struct Buffer {
  std::vector<uint8_t> bytes;
};

void Append(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Buffer*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}
void NoFlush(png_structp) {}

// A picture of strokes, a gradient and a little speckle, so that every filter
// has something to predict and meets ties.
uint8_t Level(int x, int y, int width) {
  const int stroke = (x % 11 < 3 || y % 9 < 2) ? 20 : 235;
  const unsigned speckle = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 29;
  return static_cast<uint8_t>((stroke + (x * 255) / (width + 1) + y * 3 + speckle) % 256);
}

std::vector<uint8_t> Write(const Form& f) {
  Buffer out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Append, NoFlush);
  png_set_IHDR(png, info, f.width, f.height, f.depth, f.colour,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, f.filters);
  png_set_compression_level(png, f.level);
  if (f.chunk != 0) png_set_compression_buffer_size(png, f.chunk);
  png_color palette[2] = {{250, 250, 200}, {20, 0, 0}};
  if (f.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  if (f.text) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("a glyph");
    png_set_text(png, info, &text, 1);
    png_set_gAMA(png, info, 0.45455);
  }
  if (f.transparency) {
    png_color_16 grey{};
    grey.gray = 235;
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const int samples = f.colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
  std::vector<uint8_t> row(static_cast<size_t>(f.width) * samples * 2);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const uint8_t v = Level(x, y, f.width);
        if (f.depth == 16) {
          row[2 * x] = v;
          row[2 * x + 1] = static_cast<uint8_t>(x);
        } else if (f.colour == PNG_COLOR_TYPE_PALETTE || f.depth < 8) {
          row[x] = v < 128 ? 1 : 0;
        } else {
          for (int c = 0; c < samples; ++c) row[static_cast<size_t>(x) * samples + c] = static_cast<uint8_t>(v + c);
        }
      }
      if (f.depth < 8) {
        std::vector<uint8_t> packed((f.width + 7) / 8, 0);
        for (int x = 0; x < f.width; ++x) packed[x / 8] |= static_cast<uint8_t>(row[x] << (7 - x % 8));
        png_write_row(png, packed.data());
      } else {
        png_write_row(png, row.data());
      }
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

using zishi_cli::PngDecoder;

// The chosen way against libpng alone; true when the plain way took the file.
bool ExpectSame(const std::vector<uint8_t>& bytes, const std::string& what) {
  zishi_cli::GreyImage plain, libpng, alone;
  std::string plain_error, libpng_error, alone_error;
  const int a = zishi_cli::DecodePng(bytes.data(), bytes.size(), &plain, &plain_error, PngDecoder::kChosen);
  const int b = zishi_cli::DecodePng(bytes.data(), bytes.size(), &libpng, &libpng_error, PngDecoder::kLibpng);
  const bool taken =
      zishi_cli::DecodePng(bytes.data(), bytes.size(), &alone, &alone_error, PngDecoder::kPlain) == RC_OK;
  EXPECT_TRUE(!taken || alone.level == libpng.level) << what;
  EXPECT_EQ(a, b) << what << ": " << plain_error << " / " << libpng_error;
  EXPECT_EQ(plain_error, libpng_error) << what;
  EXPECT_EQ(plain.width, libpng.width) << what;
  EXPECT_EQ(plain.height, libpng.height) << what;
  EXPECT_TRUE(plain.level == libpng.level) << what;
  return taken;
}

// Offsets of the chunks after the signature: (start, length of data).
std::vector<std::pair<size_t, size_t>> Chunks(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t n = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
    if (at + 12 + n > b.size()) break;
    out.push_back({at, n});
    at += 12 + n;
  }
  return out;
}

void FixCrc(std::vector<uint8_t>* b, size_t start, size_t length) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), b->data() + start + 4, static_cast<uInt>(length + 4));
  for (int i = 0; i < 4; ++i) (*b)[start + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

const Form kForms[] = {
    {"60 x 60, every filter", 60, 60, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, false, true},
    {"1 x 1", 1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, false, true},
    {"7 x 3, sub", 7, 3, 8, PNG_COLOR_TYPE_GRAY, PNG_FILTER_SUB, 9, 0, false, false, false, true},
    {"33 x 20, up", 33, 20, 8, PNG_COLOR_TYPE_GRAY, PNG_FILTER_UP, 1, 0, false, false, false, true},
    {"33 x 20, average", 33, 20, 8, PNG_COLOR_TYPE_GRAY, PNG_FILTER_AVG, 6, 0, false, false, false, true},
    {"90 x 40, Paeth", 90, 40, 8, PNG_COLOR_TYPE_GRAY, PNG_FILTER_PAETH, 6, 0, false, false, false, true},
    {"40 x 30, stored", 40, 30, 8, PNG_COLOR_TYPE_GRAY, PNG_FILTER_NONE, 0, 0, false, false, false, true},
    {"300 x 9, wide", 300, 9, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, false, true},
    {"48 x 48 in chunks of 50 bytes", 48, 48, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 50, false, false,
     false, true},
    {"24 x 24 with text and gamma", 24, 24, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, true, false, false, true},
    {"24 x 24 with transparency", 24, 24, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, true, false, false},
    {"24 x 24 interlaced", 24, 24, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, true, false},
    {"24 x 24 of 16 bits", 24, 24, 16, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, false, false},
    {"24 x 24 of 1 bit", 24, 24, 1, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 0, false, false, false, false},
    {"24 x 24 palette", 24, 24, 8, PNG_COLOR_TYPE_PALETTE, PNG_ALL_FILTERS, 6, 0, false, false, false, false},
    {"24 x 24 colour", 24, 24, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 6, 0, false, false, false, false},
};

TEST(PlainPng, EveryFormGivesWhatLibpngGives) {
  for (const Form& f : kForms) {
    const std::vector<uint8_t> bytes = Write(f);
    ASSERT_FALSE(bytes.empty()) << f.what;
    EXPECT_EQ(ExpectSame(bytes, f.what), f.plain) << f.what;
    zishi_cli::GreyImage image;
    std::string error;
    ASSERT_EQ(zishi_cli::DecodePng(bytes.data(), bytes.size(), &image, &error, PngDecoder::kChosen), RC_OK)
        << f.what << error;
    if (f.depth == 8 && f.colour == PNG_COLOR_TYPE_GRAY && !f.transparency) {
      for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
          ASSERT_EQ(image.level[size_t(y) * f.width + x], Level(x, y, f.width)) << f.what << " " << x << "," << y;
    }
  }
}

// Every byte of the smaller files changed (three ways), with the chunk's CRC
// left wrong and made right again, and every length cut short.
TEST(PlainPng, DamagedFilesGiveWhatLibpngGives) {
  const int kDamaged[] = {1, 2, 3, 4, 6, 8, 9, 10};  // forms of kForms
  for (int index : kDamaged) {
    const Form& f = kForms[index];
    const std::vector<uint8_t> bytes = Write(f);
    const auto chunks = Chunks(bytes);
    int taken = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= flip;
        const std::string what = std::string(f.what) + " byte " + std::to_string(at) + " ^ " + std::to_string(flip);
        taken += ExpectSame(damaged, what);
        for (const auto& c : chunks) {
          if (at >= c.first + 8 && at < c.first + 8 + c.second) {
            FixCrc(&damaged, c.first, c.second);
            taken += ExpectSame(damaged, what + " CRC made right");
          }
        }
        if (HasFatalFailure()) return;
      }
    }
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      ExpectSame(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), std::string(f.what) + " cut to " +
                                                                               std::to_string(cut));
    }
    // Changes past the pixels (the end chunk), and some within the pixels
    // with the CRC made right, still leave a file the plain way takes.
    if (f.plain) {
      EXPECT_GT(taken, 0) << f.what;
    }
  }
}

// Files made here byte by byte: random rows under random filters (bad
// filter types now and then), the stream cut into image data chunks of
// random sizes, now and then with bytes after the stream, rows too few or
// too many, or no end chunk.
void PutChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t length) {
  const size_t start = out->size();
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data, data + length);
  out->resize(out->size() + 4);
  FixCrc(out, start, length);
}

TEST(PlainPng, CraftedFilesGiveWhatLibpngGives) {
  uint64_t state = 7;
  auto next = [&](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  };
  int taken = 0;
  for (int round = 0; round < 400; ++round) {
    const uint32_t width = 1 + next(80), height = 1 + next(40);
    const int damage = static_cast<int>(next(8));  // 0..3 none; 4 bad filter, 5 trailing, 6 rows off, 7 no end
    std::vector<uint8_t> raw;
    const uint32_t rows = damage == 6 ? height + (next(2) ? 1 : -1) : height;
    for (uint32_t y = 0; y < rows; ++y) {
      raw.push_back(static_cast<uint8_t>(damage == 4 && next(4) == 0 ? 5 + next(251) : next(5)));
      for (uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<uint8_t>(next(3) ? next(256) : 128 + next(3)));
    }
    std::vector<uint8_t> z(compressBound(static_cast<uLong>(raw.size())) + 8);
    uLongf zlen = static_cast<uLongf>(z.size());
    ASSERT_EQ(compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), static_cast<int>(next(10))), Z_OK);
    z.resize(zlen);
    if (damage == 5) z.push_back(static_cast<uint8_t>(next(256)));
    std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t header[13] = {0};
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
      header[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;
    PutChunk(&file, "IHDR", header, 13);
    for (size_t at = 0; at < z.size();) {
      const size_t n = std::min(z.size() - at, static_cast<size_t>(1 + next(next(2) ? 40 : 4000)));
      PutChunk(&file, "IDAT", z.data() + at, n);
      at += n;
    }
    if (damage != 7) PutChunk(&file, "IEND", nullptr, 0);
    taken += ExpectSame(file, "round " + std::to_string(round) + " damage " + std::to_string(damage));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 100);
}

}  // namespace
