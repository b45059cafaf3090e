// The model configurations and the request stream of the identity check.
// Requests come from an integer-only generator, so both programs build the
// same bitmaps and records bit for bit.
#include "identity_cases.h"

#include <cstdio>
#include <cstring>

namespace identity {
namespace {

// splitmix64: the same sequence on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int32_t Below(int32_t bound) {
    return bound <= 0 ? 0 : static_cast<int32_t>(Next() % static_cast<uint64_t>(bound));
  }
  int32_t Range(int32_t lo, int32_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int32_t percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

// A caller's image: rows of packed pixels, reached through row addresses.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;

  void Reset(int32_t w, int32_t h) {
    width = w;
    height = h;
    stride = (w + 7) / 8 + 1;
    bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(h > 0 ? h : 1), 0);
    rows.resize(static_cast<size_t>(h > 0 ? h : 1));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = bits.data() + y * static_cast<size_t>(stride);
  }
  void Set(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] |=
        static_cast<uint8_t>(0x80 >> (x % 8));
  }
};

// Draws a line of the given thickness from (x0, y0) to (x1, y1).
void DrawLine(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thick) {
  int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  int32_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
  int32_t sx = x0 < x1 ? 1 : -1;
  int32_t sy = y0 < y1 ? 1 : -1;
  int32_t err = dx - dy;
  for (;;) {
    for (int32_t a = 0; a < thick; ++a) {
      for (int32_t b = 0; b < thick; ++b) image->Set(x0 + a, y0 + b);
    }
    if (x0 == x1 && y0 == y1) break;
    int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Fills the box (left, top, w, h) of the image with one kind of content.
void DrawContent(Rng* rng, Image* image, int32_t left, int32_t top, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  int32_t style = rng->Below(10);
  if (style == 0) return;  // blank
  if (style == 1) {        // all ink
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) image->Set(left + x, top + y);
    }
    return;
  }
  if (style == 2) {  // noise
    int32_t density = rng->Range(1, 60);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (rng->Chance(density)) image->Set(left + x, top + y);
      }
    }
    return;
  }
  // Strokes: bars, frames and diagonals, like the parts of a character.
  int32_t strokes = rng->Range(1, 9);
  int32_t thick_max = 1 + (w < h ? w : h) / 8;
  for (int32_t s = 0; s < strokes; ++s) {
    int32_t thick = rng->Range(1, thick_max);
    int32_t x0 = left + rng->Below(w);
    int32_t y0 = top + rng->Below(h);
    int32_t x1 = left + rng->Below(w);
    int32_t y1 = top + rng->Below(h);
    switch (rng->Below(4)) {
      case 0:
        DrawLine(image, x0, y0, x1, y0, thick);
        break;
      case 1:
        DrawLine(image, x0, y0, x0, y1, thick);
        break;
      case 2:
        DrawLine(image, x0, y0, x1, y0, thick);
        DrawLine(image, x1, y0, x1, y1, thick);
        DrawLine(image, x0, y1, x1, y1, thick);
        DrawLine(image, x0, y0, x0, y1, thick);
        break;
      default:
        DrawLine(image, x0, y0, x1, y1, thick);
        break;
    }
  }
  // Strokes may run past the box; the library must not read beyond it, and
  // ink outside the box is part of what both builds ignore.
}

// A request of the stream against a model loaded for loaded_kind.
void MakeRequest(Rng* rng, int32_t loaded_kind, Image* image, RecogRequest* request) {
  std::memset(request, 0, sizeof *request);

  int32_t h;
  int32_t w;
  switch (rng->Below(8)) {
    case 0:  // tiny or thin boxes
      h = rng->Range(0, 4);
      w = rng->Range(0, 70);
      if (rng->Chance(50)) {
        int32_t t = h;
        h = w;
        w = t;
      }
      break;
    case 1:  // large boxes
      h = rng->Range(60, 140);
      w = rng->Range(60, 140);
      break;
    default:
      h = rng->Range(8, 64);
      w = rng->Range(8, 64);
      break;
  }
  int32_t top = rng->Range(0, 12);
  int32_t left = rng->Range(0, 20);
  int32_t margin = rng->Range(0, 10);
  image->Reset(left + w + margin, top + h + margin);
  // Ink around the box, which must not be read.
  if (rng->Chance(50)) {
    for (int32_t y = 0; y < image->height; ++y) {
      for (int32_t x = 0; x < image->width; ++x) {
        bool inside = y >= top && y < top + h && x >= left && x < left + w;
        if (!inside && rng->Chance(30)) image->Set(x, y);
      }
    }
  }
  DrawContent(rng, image, left, top, w, h);

  // Extents: the side is their maximum plus one, at least the box's larger side.
  int32_t e1 = h - 1 + (rng->Chance(70) ? 0 : rng->Range(0, 40));
  int32_t e2 = w - 1 + (rng->Chance(70) ? 0 : rng->Range(0, 40));
  if (rng->Chance(30)) {
    int32_t t = e1;
    e1 = e2;
    e2 = t;
  }
  if (rng->Chance(3)) e1 = e2 = rng->Range(0, 20) - 1;  // possibly too small: refused
  if (h == 0 && w == 0 && rng->Chance(50)) e1 = e2 = -1;

  static const uint8_t kOptions[] = {0x00, 0x01, 0xFC, 0xFD, 0x00, 0x01, 0x00, 0x01};
  uint8_t options = kOptions[rng->Below(8)];
  if (rng->Chance(6)) options = static_cast<uint8_t>(rng->Below(256));  // bit 1 set: refused

  int32_t kind = loaded_kind;
  int32_t pick = rng->Below(100);
  if (pick < 15) {
    static const int32_t kValid[] = {0, 1, 5, 10};
    kind = kValid[rng->Below(4)];
  } else if (pick < 18) {
    static const int32_t kInvalid[] = {-1, 2, 3, 4, 6, 9, 11, 0x7FFFFFFF};
    kind = kInvalid[rng->Below(8)];
  }

  request->kind = kind;
  request->options = options;
  request->rows = image->rows.data();
  request->top = top;
  request->bottom = top + h;
  request->left = left;
  request->right = left + w;
  request->extent1 = e1;
  request->extent2 = e2;
}

// Appends the code and the record, pre-filled with a pattern of the request's
// number so that positions the library does not write compare too.
void CallRecog(const Api& api, const RecogRequest* request, uint32_t number,
               std::vector<uint8_t>* out) {
  RecogResult result;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&result);
  for (size_t i = 0; i < sizeof result; ++i) {
    bytes[i] = static_cast<uint8_t>(0x5A + 7 * i + 13 * number);
  }
  int32_t rc = api.recog(request, &result);
  uint32_t code = static_cast<uint32_t>(rc);
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(code >> (8 * b)));
  out->insert(out->end(), bytes, bytes + sizeof result);
}

void AppendCode(int32_t rc, std::vector<uint8_t>* out) {
  uint32_t code = static_cast<uint32_t>(rc);
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(code >> (8 * b)));
  out->insert(out->end(), sizeof(RecogResult), 0);
}

}  // namespace

const std::vector<ModelConfig>& ModelConfigs() {
  static const std::vector<ModelConfig> configs = {
      {CHARSET_SC, 1, true, 1024, 0, 11, 120, 0},
      {CHARSET_TC, 5, false, 300, 0, 12, 100, 0},
      {CHARSET_SC_EXT, 2, true, 200, 1500, 13, 140, 0},
      {CHARSET_TC_HK, 4, false, 0, 2500, 14, 120, 0},
      {CHARSET_SC, 0, false, 40, 0, 15, 60, 0},
      {CHARSET_TC, 3, true, 0, 0, 16, 60, 0},
      // The fixed confidence limits: rescaled distances of classes spread
      // around the glyphs, whose ratios fall on both sides of each limit.
      {CHARSET_SC, 0, false, 0, 0, 17, 400, 1100},
      {CHARSET_TC, 0, false, 0, 0, 18, 400, 1100},
  };
  return configs;
}

std::string ConfigFolder(size_t index) { return "c" + std::to_string(index); }

std::vector<uint8_t> RunAll(const Api& api, const std::string& models_root,
                            std::vector<RecordLabel>* labels) {
  std::vector<uint8_t> out;
  const std::vector<ModelConfig>& configs = ModelConfigs();
  Image image;
  RecogRequest request;
  uint32_t number = 0;
  for (size_t c = 0; c < configs.size(); ++c) {
    const ModelConfig& config = configs[c];
    Rng rng(0xC0FFEEull * (config.seed + 1));
    api.set_data_dir(models_root + "/" + ConfigFolder(c));

    // No model held yet: a recognition is refused the same way by both.
    MakeRequest(&rng, config.kind, &image, &request);
    CallRecog(api, &request, number++, &out);
    if (labels) labels->push_back({c, -2});

    LibraryRequest library = {0xDEADBEEFu, config.kind};
    AppendCode(api.load(&library), &out);
    if (labels) labels->push_back({c, -1});

    for (int32_t r = 0; r < config.requests; ++r) {
      MakeRequest(&rng, config.kind, &image, &request);
      CallRecog(api, &request, number++, &out);
      if (labels) labels->push_back({c, r});
    }

    AppendCode(api.free(&library), &out);
    if (labels) labels->push_back({c, -1});
    MakeRequest(&rng, config.kind, &image, &request);
    CallRecog(api, &request, number++, &out);
    if (labels) labels->push_back({c, -3});
  }
  return out;
}

std::vector<uint64_t> ConfigHashes(const std::vector<uint8_t>& out) {
  std::vector<uint64_t> hashes;
  size_t at = 0;
  for (const ModelConfig& config : ModelConfigs()) {
    // The call before the load, the load, the requests, the release and the
    // call after it.
    const size_t bytes = (static_cast<size_t>(config.requests) + 4) * kRecordBytes;
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = at; i < at + bytes && i < out.size(); ++i) {
      h = (h ^ out[i]) * 0x100000001B3ull;
    }
    hashes.push_back(h);
    at += bytes;
  }
  return hashes;
}

const std::vector<uint64_t>& GoldenHashes() {
  static const std::vector<uint64_t> golden = {
      0xA2BFA445617F96FEull,
      0x829543D8E840A904ull,
      0x928BAE6D02026FD3ull,
      0x5986602FA3085CC3ull,
      0x17F5520BE75089B3ull,
      0x464B66C749F7BAABull,
      0x7CFB5149BEA35675ull,
      0x38026F8D735209A9ull,
  };
  return golden;
}

namespace {

// A hash as it is written in GoldenHashes().
std::string HashLiteral(uint64_t h) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 60; shift >= 0; shift -= 4) s += kDigits[(h >> shift) & 0xF];
  return s + "ull";
}

}  // namespace

bool MatchesGolden(const std::vector<uint8_t>& out, std::string* report) {
  const std::vector<uint64_t> found = ConfigHashes(out);
  const std::vector<uint64_t>& golden = GoldenHashes();
  bool same = found.size() == golden.size();
  for (size_t c = 0; c < found.size(); ++c) {
    const uint64_t expected = c < golden.size() ? golden[c] : 0;
    if (found[c] == expected) continue;
    same = false;
    *report += "configuration " + std::to_string(c) + ": expected " + HashLiteral(expected) +
               ", found " + HashLiteral(found[c]) + "\n";
  }
  return same;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace identity
