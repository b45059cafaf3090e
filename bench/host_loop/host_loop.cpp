// A host's recognition loop over a fixed set of glyph boxes, the same program
// in both builds: natively it renders the set and writes it to a file (the
// native build has the font renderer), and in either build it loads a model,
// recognises every glyph of the file in rounds and prints the median time per
// recognition, the SIMD level and a hash of the result records.  Running the
// native and the 32-bit (Wine) programs on one file gives the ratio of the
// two builds on exactly the same work.
//
//   zishi_host_loop --write FILE --kind K --em E [--count N]   (native only)
//   zishi_host_loop --read FILE --models DIR [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/recognize.h"
#include "model/model.h"
#include "platform/cpu.h"
#include "zishi/zishi.h"

#ifdef ZISHI_HOST_LOOP_RENDER
#include "render/render.h"
#endif

namespace {

struct GlyphBox {
  int32_t kind = 0;
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
};

std::u16string g_dir, g_path;

const ZishiChar16* QZOCRAPI_CALL ResolvePath(const ZishiChar16* name) {
  g_path = g_dir;
  g_path += u'/';
  for (const ZishiChar16* p = name; *p; ++p) g_path += static_cast<char16_t>(*p);
  return reinterpret_cast<const ZishiChar16*>(g_path.c_str());
}

bool ReadAll(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }

// File: "ZGLY", count, then per glyph kind, width, height, stride (int32)
// and height x stride bytes of rows.
bool LoadGlyphs(const char* path, std::vector<GlyphBox>* glyphs) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char magic[4];
  int32_t count = 0;
  bool ok = ReadAll(f, magic, 4) && std::memcmp(magic, "ZGLY", 4) == 0 && ReadAll(f, &count, 4) &&
            count > 0 && count <= 100000;
  for (int32_t i = 0; ok && i < count; ++i) {
    int32_t head[4];
    ok = ReadAll(f, head, sizeof head) && head[1] > 0 && head[2] > 0 && head[1] <= 4096 &&
         head[2] <= 4096 && head[3] == (head[1] + 7) / 8;
    if (!ok) break;
    GlyphBox g;
    g.kind = head[0], g.width = head[1], g.height = head[2], g.stride = head[3];
    g.bits.resize(static_cast<size_t>(g.height) * g.stride);
    ok = ReadAll(f, g.bits.data(), g.bits.size());
    glyphs->push_back(std::move(g));
  }
  std::fclose(f);
  return ok;
}

#ifdef ZISHI_HOST_LOOP_RENDER
bool WriteAll(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

bool SaveGlyphs(const char* path, const std::vector<GlyphBox>& glyphs) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = WriteAll(f, "ZGLY", 4);
  const int32_t count = static_cast<int32_t>(glyphs.size());
  ok = ok && WriteAll(f, &count, 4);
  for (const GlyphBox& g : glyphs) {
    const int32_t head[4] = {g.kind, g.width, g.height, g.stride};
    ok = ok && WriteAll(f, head, sizeof head) && WriteAll(f, g.bits.data(), g.bits.size());
  }
  return std::fclose(f) == 0 && ok;
}

int Write(const char* path, int32_t kind, int em, int count) {
  const bool simplified = kind == 0 || kind == 5;
  const char* font_path = simplified ? "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"
                                     : "/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf";
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(font_path, 0, &font)) {
    std::fprintf(stderr, "zishi_host_loop: font not found: %s\n", font_path);
    return 1;
  }
  // Ideographs of the common block the font draws, spread evenly over them.
  std::vector<uint16_t> codes;
  for (int code = 0x4E00; code <= 0x9FA5; ++code) {
    if (zishi_tools::HasGlyph(font, static_cast<uint16_t>(code))) codes.push_back(static_cast<uint16_t>(code));
  }
  std::vector<GlyphBox> glyphs;
  const size_t step = codes.size() > static_cast<size_t>(count) ? codes.size() / count : 1;
  for (size_t i = 0; i < codes.size() && static_cast<int>(glyphs.size()) < count; i += step) {
    zishi_tools::Bitmap1 bitmap;
    if (!zishi_tools::RenderGlyph(font, codes[i], em, zishi_tools::RenderOptions(), &bitmap)) continue;
    GlyphBox g;
    g.kind = kind, g.width = bitmap.width, g.height = bitmap.height, g.stride = bitmap.stride;
    g.bits = bitmap.bits;
    glyphs.push_back(std::move(g));
  }
  zishi_tools::ReleaseFont(&font);
  if (glyphs.empty() || !SaveGlyphs(path, glyphs)) {
    std::fprintf(stderr, "zishi_host_loop: cannot write %s\n", path);
    return 1;
  }
  std::printf("%zu glyphs of kind %d at %d px written to %s\n", glyphs.size(), kind, em, path);
  return 0;
}
#endif

uint32_t HashBytes(uint32_t h, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

int Read(const char* path, const std::string& models, int rounds) {
  std::vector<GlyphBox> glyphs;
  if (!LoadGlyphs(path, &glyphs)) {
    std::fprintf(stderr, "zishi_host_loop: cannot read the glyph file %s\n", path);
    return 1;
  }
  g_dir.assign(models.begin(), models.end());
  static zishi::ModelState state;
  const int32_t kind = glyphs[0].kind;
  const int32_t rc = zishi::LoadModel(&state, kind, &ResolvePath);
  zishi::RecogWork work{};
  if (rc != RC_OK || !zishi::AllocateRecogWork(&state.model, &work)) {
    std::fprintf(stderr, "zishi_host_loop: no loadable kind %d model in %s (code %d)\n", kind,
                 models.c_str(), rc);
    return 1;
  }
  std::vector<std::vector<const uint8_t*>> rows(glyphs.size());
  std::vector<RecogRequest> requests(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    for (int32_t y = 0; y < glyphs[i].height; ++y) {
      rows[i].push_back(glyphs[i].bits.data() + static_cast<size_t>(y) * glyphs[i].stride);
    }
    RecogRequest& r = requests[i];
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.rows = rows[i].data();
    r.bottom = glyphs[i].height;
    r.right = glyphs[i].width;
    r.extent1 = glyphs[i].width;
    r.extent2 = glyphs[i].height;
  }
  uint32_t hash = 2166136261u;
  std::vector<double> per_round;
  for (int round = 0; round <= rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const RecogRequest& r : requests) {
      // Zeros where the library writes nothing (after the end markers).
      RecogResult result;
      std::memset(&result, 0, sizeof result);
      zishi::RecognizeCharacter(&state.model, &work, &r, &result, nullptr);
      if (round == 0) hash = HashBytes(hash, &result, sizeof result);
    }
    const auto end = std::chrono::steady_clock::now();
    // Round 0 warms the caches and takes the hash.
    if (round > 0) {
      per_round.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                          static_cast<double>(requests.size()));
    }
  }
  std::sort(per_round.begin(), per_round.end());
  static const char* const kLevels[] = {"scalar", "sse2", "avx2", "avx512"};
  // The fastest round is the one least disturbed by other work on the core.
  std::printf("kind %d  glyphs %zu  rounds %d  simd %s  median %.0f ns  best %.0f ns  result hash %08x\n",
              kind, requests.size(), rounds, kLevels[zishi::DetectSimdLevel()],
              per_round[per_round.size() / 2], per_round[0], hash);
  zishi::ReleaseRecogWork(&work);
  zishi::ReleaseModel(&state);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_path, read_path, models;
  int32_t kind = 0;
  int em = 48, count = 1000, rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--write") write_path = value;
    else if (flag == "--read") read_path = value;
    else if (flag == "--models") models = value;
    else if (flag == "--kind") kind = std::atoi(value);
    else if (flag == "--em") em = std::atoi(value);
    else if (flag == "--count") count = std::atoi(value);
    else if (flag == "--rounds") rounds = std::atoi(value);
    else {
      std::fprintf(stderr, "zishi_host_loop: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (!read_path.empty() && !models.empty() && rounds > 0) return Read(read_path.c_str(), models, rounds);
#ifndef ZISHI_HOST_LOOP_RENDER
  (void)kind, (void)em, (void)count;
#endif
#ifdef ZISHI_HOST_LOOP_RENDER
  if (!write_path.empty() && count > 0) return Write(write_path.c_str(), kind, em, count);
#endif
  std::fprintf(stderr,
               "usage: zishi_host_loop --read FILE --models DIR [--rounds R]\n"
#ifdef ZISHI_HOST_LOOP_RENDER
               "       zishi_host_loop --write FILE --kind K --em E [--count N]\n"
#endif
  );
  return 2;
}
