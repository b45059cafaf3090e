// Shared pieces of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fuzz/check.h"

namespace zishi_fuzz {
namespace {

// Edge values the hostile integers draw from (32 entries).
constexpr int32_t kEdgeValues[32] = {
    -1,        -2,         -8,         -128,       INT32_MIN, INT32_MIN + 1, INT32_MAX,
    INT32_MAX - 1, 65533,  65534,      65535,      65536,     65537,         32767,
    32768,     -32768,     -65536,     255,        256,       1 << 20,       1 << 30,
    -(1 << 30), 47,        48,         49,         4095,      4096,          8191,
    8192,      16383,      16384,      1000000};

// Owns the folder for the life of the process. The destructor deletes just the files listed in
// `written`, and rmdir succeeds only on an empty folder, so files have to be created through
// PutScratchFile for the cleanup to work.
struct Scratch {
  std::string dir;
  std::map<std::string, std::vector<uint8_t>> written;  // what each file holds now
  Scratch() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/zishi-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    ZISHI_CHECK(mkdtemp(name.data()) != nullptr, "cannot make the scratch folder");
    dir = name.data();
  }
  ~Scratch() {
    for (const auto& entry : written) std::remove((dir + "/" + entry.first).c_str());
    rmdir(dir.c_str());
  }
};

// Created on first use, so a target that needs no model files makes no folder.
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// The one buffer behind ScratchPathService: each path built overwrites the one returned before it.
ZishiChar16 g_path[4096];

}  // namespace

const int32_t kFuzzKinds[4] = {CHARSET_SC, CHARSET_TC, CHARSET_SC_EXT, CHARSET_TC_HK};

// The first byte picks the form and sometimes holds the value: 81 05 gives (1 << 8) | 5 = 261, and
// C0..DF index the 32 edge values exactly. Exhausted input gives 0.
int32_t ByteReader::HostileInt() {
  uint8_t t = Byte();
  if (t < 0x80) return t;
  if (t < 0xC0) return static_cast<int32_t>((static_cast<uint32_t>(t - 0x80) << 8) | Byte());
  if (t < 0xE0) return kEdgeValues[t - 0xC0];
  return static_cast<int32_t>(U32());
}

const std::string& ScratchDir() { return TheScratch().dir; }

const ZishiChar16* QZOCRAPI_CALL ScratchPathService(const ZishiChar16* name) {
  if (name == nullptr) return nullptr;
  const std::string& dir = ScratchDir();
  size_t n = 0;
  // Going through unsigned char keeps a byte such as E4 at 00E4 instead of sign-extending it.
  for (char c : dir) g_path[n++] = static_cast<ZishiChar16>(static_cast<unsigned char>(c));
  g_path[n++] = '/';
  for (size_t i = 0; name[i] != 0; ++i) {
    // Stops while there is still room for this character and the terminating zero; an overlong
    // name gives null, not a cut path.
    if (n + 2 >= sizeof g_path / sizeof g_path[0]) return nullptr;
    g_path[n++] = name[i];
  }
  g_path[n] = 0;
  return g_path;
}

void PutScratchFile(const std::string& name, const std::vector<uint8_t>* bytes) {
  Scratch& scratch = TheScratch();
  std::string path = scratch.dir + "/" + name;
  auto held = scratch.written.find(name);
  if (bytes == nullptr) {
    if (held != scratch.written.end()) {
      std::remove(path.c_str());
      scratch.written.erase(held);
    }
    return;
  }
  // Saves rewriting the same model file on repeated calls.
  if (held != scratch.written.end() && held->second == *bytes) return;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ZISHI_CHECK(f != nullptr, "cannot write a scratch file");
  // An empty vector's data() may be null, so fwrite is not called for it.
  bool ok = bytes->empty() || std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  // fclose comes first in the expression so that it runs even after a failed write; it also
  // reports errors from flushing the buffer.
  ok = std::fclose(f) == 0 && ok;
  ZISHI_CHECK(ok, "cannot write a scratch file");
  // Recorded only once the write has succeeded, so the map matches the disk.
  scratch.written[name] = *bytes;
}


void GuardedResult::Reset() { std::memset(bytes, kPattern, sizeof bytes); }

// Covers the guard bytes as well as the record.
bool GuardedResult::Untouched() const {
  for (uint8_t b : bytes) {
    if (b != kPattern) return false;
  }
  return true;
}

void CheckRecognised(const GuardedResult& result, bool extension, const char* where) {
  RecogResult r;
  std::memcpy(&r, result.bytes, sizeof r);
  char detail[160];
  std::snprintf(detail, sizeof detail, "%s: confidence %d %d", where, r.confidence1,
                r.confidence2);
  ZISHI_CHECK(r.confidence1 == 0 || r.confidence1 == 1, detail);
  ZISHI_CHECK(r.confidence2 == 0 || r.confidence2 == 1, detail);

  for (size_t i = sizeof(RecogResult); i < sizeof result.bytes; ++i) {
    std::snprintf(detail, sizeof detail, "%s: byte %zu after the record written", where, i);
    ZISHI_CHECK(result.bytes[i] == GuardedResult::kPattern, detail);
  }
  const size_t reserved = offsetof(RecogResult, reserved);
  std::snprintf(detail, sizeof detail, "%s: reserved written", where);
  ZISHI_CHECK(result.bytes[reserved] == GuardedResult::kPattern &&
                  result.bytes[reserved + 1] == GuardedResult::kPattern,
              detail);

  // n stays 10 when no marker is found; the check below must then stop the run before
  // r.distances[n] is read past the array.
  int n = 0;
  while (n < 10 && r.codes[n] != 0xFFFF) ++n;
  std::snprintf(detail, sizeof detail, "%s: code end marker at %d", where, n);
  ZISHI_CHECK(n <= 9, detail);
  for (int i = 0; i < n; ++i) {
    std::snprintf(detail, sizeof detail, "%s: distance %d at position %d (code %04X)", where,
                  r.distances[i], i, r.codes[i]);
    ZISHI_CHECK(r.distances[i] >= 0 && r.distances[i] <= 254, detail);
  }
  std::snprintf(detail, sizeof detail, "%s: distance end marker %d at %d", where,
                r.distances[n], n);
  ZISHI_CHECK(r.distances[n] == 0x7FFF, detail);

  // Positions after the end markers keep the pattern.
  if (extension) return;
  const size_t codes = offsetof(RecogResult, codes);
  const size_t distances = offsetof(RecogResult, distances);
  // Looks at raw bytes, two per entry: with n = 3, positions 4 to 9 are bytes 8 to 19 of each
  // array.
  for (int i = n + 1; i < 10; ++i) {
    for (int b = 0; b < 2; ++b) {
      std::snprintf(detail, sizeof detail, "%s: position %d after the end (n = %d) written",
                    where, i, n);
      ZISHI_CHECK(result.bytes[codes + 2 * i + b] == GuardedResult::kPattern, detail);
      ZISHI_CHECK(result.bytes[distances + 2 * i + b] == GuardedResult::kPattern, detail);
    }
  }
}

FixedGlyph::FixedGlyph(int32_t kind, uint8_t options) {
  std::memset(pixels, 0, sizeof pixels);
  // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
  auto ink = [this](int x, int y) { pixels[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); };
  // Strokes are three pixels thick and span 6 to 33 both ways; crossings are simply set twice.
  for (int i = 6; i < 34; ++i) {
    for (int w = 0; w < 3; ++w) {
      ink(i, 6 + w);       // top edge
      ink(i, 31 + w);      // bottom edge
      ink(6 + w, i);       // left edge
      ink(31 + w, i);      // right edge
      ink(i, 19 + w);      // cross bar
      ink(19 + w, i);      // upright
    }
  }
  for (int y = 0; y < 40; ++y) rows[y] = pixels[y];
  std::memset(&request, 0, sizeof request);
  request.kind = kind;
  request.options = options;
  request.rows = rows;
  // The box is 36 rows by 34 columns, leaving a blank margin of four rows and three columns around
  // the glyph; its left and right edges fall inside bytes.
  request.top = 2;
  request.bottom = 38;
  request.left = 3;
  request.right = 37;
  // The larger extent plus one is the side, 36, which the box's height just fills.
  request.extent1 = 35;
  request.extent2 = 34;
}

}  // namespace zishi_fuzz
