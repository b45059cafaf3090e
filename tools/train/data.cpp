// Class lists, font faces, the library's glyph stages on rendered samples,
// threads and progress, and the model files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "features/features.h"
#include "image/normalise.h"
#include "image/work_bitmap.h"
#include "text/text.h"
#include "train/common.h"
#include "zishi/paths.h"
#include "zishi/zishi.h"

namespace zishi_tools {
namespace {

// Appends to codes rather than replacing them, so the caller clears the list first. The list keeps
// the file's order, and codes read before a bad line stay in it when the result is false.
bool ReadList(const std::string& path, std::vector<uint16_t>* codes, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Empty lines and # lines carry no code but are still counted, so the number in an error
    // message matches the line an editor shows.
    if (line.empty() || line[0] == '#') continue;
    unsigned value = 0;
    // Only the start of the line has to parse: "U+4E00 one" gives 0x4E00 and the rest is ignored.
    // Zero and 0xFFFF are refused although both fit in 16 bits; the evaluation takes 0xFFFF in a
    // result as the end of the candidates.
    if (std::sscanf(line.c_str(), "U+%x", &value) != 1 || value == 0 || value > 0xFFFF ||
        value == 0xFFFF) {
      *error = path + ":" + std::to_string(number) + ": not a BMP code point line";
      return false;
    }
    codes->push_back(static_cast<uint16_t>(value));
  }
  return true;
}

}  // namespace

std::string DefaultCharsetDir() { return zishi_cli::CharsetsDir(); }

std::string DefaultModelsRoot() { return zishi_cli::DefaultTrainingRoot(); }

// Fills both lists of one family from two files in dir. A code's place in codes serves as its
// class index in the evaluation, so reordering a list file renumbers the classes.
bool LoadClassSet(const std::string& dir, int family, ClassSet* set, std::string* error) {
  set->codes.clear();
  set->ext_codes.clear();
  std::string main = family == kFamilySimplified ? "simplified.txt" : "traditional.txt";
  std::string ext =
      family == kFamilySimplified ? "simplified_extension.txt" : "hongkong_extension.txt";
  if (!ReadList(dir + "/" + main, &set->codes, error)) return false;
  if (!ReadList(dir + "/" + ext, &set->ext_codes, error)) return false;
  // The sizes are fixed per family, so a shortened or extended list fails here. A change to a list
  // file needs the matching number changed too.
  size_t want = family == kFamilySimplified ? 4390 : 5549;
  size_t want_ext = family == kFamilySimplified ? 2509 : 4172;
  if (set->codes.size() != want || set->ext_codes.size() != want_ext) {
    *error = "class lists in " + dir + " have the wrong counts";
    return false;
  }
  return true;
}

// The .ttc files hold several faces, so each entry names the family wanted and ResolveFace finds
// its index. The same file may therefore appear more than once, as uming.ttc does with its TW and
// HK faces.
std::vector<FaceSpec> TrainingFaces(int family) {
  const std::string noto = "/usr/share/fonts/opentype/noto/";
  const std::string arphic = "/usr/share/fonts/truetype/arphic/";
  const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
  if (family == kFamilySimplified) {
    return {{noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
            {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK SC"},
            {arphic + "uming.ttc", "AR PL UMing CN"},
            {arphic + "ukai.ttc", "AR PL UKai CN"},
            {wqy, "WenQuanYi Zen Hei"},
            {noto + "NotoSansCJK-Bold.ttc", "Noto Sans CJK SC"},
            {noto + "NotoSerifCJK-Bold.ttc", "Noto Serif CJK SC"}};
  }
  return {{noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK TC"},
          {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK TC"},
          {arphic + "uming.ttc", "AR PL UMing TW"},
          {arphic + "ukai.ttc", "AR PL UKai TW"},
          {wqy, "WenQuanYi Zen Hei"},
          {noto + "NotoSansCJK-Bold.ttc", "Noto Sans CJK TC"},
          {noto + "NotoSerifCJK-Bold.ttc", "Noto Serif CJK TC"},
          {arphic + "uming.ttc", "AR PL UMing HK"},
          {arphic + "ukai.ttc", "AR PL UKai HK"},
          {noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK HK"},
          {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK HK"}};
}

// The empty family name makes ResolveFace accept the first face of each file.
std::vector<FaceSpec> EvaluationFaces(int family) {
  const std::string base = "/usr/share/fonts/truetype/";
  if (family == kFamilySimplified) {
    return {{base + "arphic-gbsn00lp/gbsn00lp.ttf", ""}, {base + "arphic-gkai00mp/gkai00mp.ttf", ""}};
  }
  return {{base + "arphic-bsmi00lp/bsmi00lp.ttf", ""}, {base + "arphic-bkai00mp/bkai00mp.ttf", ""}};
}

// Tries the faces of the file in order and stores the first match in face_index. A face that fails
// to load ends the search with false, and face_index then keeps its old value.
bool ResolveFace(FaceSpec* spec) {
  for (int index = 0; index < 16; ++index) {
    Font font;
    if (!LoadFont(spec->path, index, &font)) return false;
    std::string family = font.family;  // "family style"
    ReleaseFont(&font);
    // The loaded name carries the style after the family, so "Noto Sans CJK SC" matches "Noto Sans
    // CJK SC Regular". The added space keeps a family from matching a longer word that merely
    // begins the same way.
    if (spec->family.empty() || family.rfind(spec->family + " ", 0) == 0 ||
        family == spec->family) {
      spec->face_index = index;
      return true;
    }
  }
  return false;
}

// Takes a rendered glyph through the library's own steps: copy into a square bitmap, normalise,
// unpack, extract. Training thus sees features made by the library's code, rounded down to bytes.
void GlyphFeatures(const Bitmap1& glyph, uint8_t features[256]) {
  int w = glyph.width, h = glyph.height;
  // The square is one pixel larger than the longer side. A glyph of 40 by 48 gives side 49, a
  // stride of (49 + 7) >> 3 = 7 bytes and a buffer of 343 bytes.
  int side = (w > h ? w : h) + 1;
  zishi::WorkBitmap bitmap;
  bitmap.side = static_cast<uint16_t>(side);
  bitmap.stride = (side + 7) >> 3;
  std::vector<uint8_t> bits(static_cast<size_t>(side) * bitmap.stride, 0);
  // The work bitmap only points at bits, which must outlive the calls below.
  bitmap.bits = bits.data();
  std::vector<const uint8_t*> rows = glyph.Rows();
  zishi::CopyCharacterBox(rows.data(), 0, h, 0, w, &bitmap);
  // The box holds the last column and row, not the width and height: 40 by 48 ends at 39 and 47.
  // An empty dimension stays at 0 instead of going to -1.
  zishi::GlyphBox box{0, 0, w > 1 ? w - 1 : 0, h > 1 ? h - 1 : 0};
  uint8_t norm[zishi::kNormBytes];
  zishi::NormaliseGlyph(&bitmap, &box, norm);
  uint8_t unpacked[zishi::kUnpackedBytes];
  zishi::UnpackGlyph(norm, unpacked);
  float values[256];
  zishi::ExtractFeatures(unpacked, values);
  for (int i = 0; i < 256; ++i) {
    // Clamping comes before the cast because converting an out-of-range float to a byte is
    // undefined. 12.9 becomes 12, 300 becomes 255, and negative values and NaN fall through to 0.
    float v = values[i];
    features[i] = v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
  }
}

// Runs body once for each chunk number and returns when all have finished. With several threads
// the order is not fixed and calls overlap, so body should write to storage of its own chunk, as
// the evaluation does with one tally per chunk.
void ParallelFor(int chunks, int threads, const std::function<void(int)>& body) {
  if (threads <= 1 || chunks <= 1) {
    for (int c = 0; c < chunks; ++c) body(c);
    return;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&]() {
      for (;;) {
        // Each worker claims the next number atomically, so slow chunks do not hold up the others.
        // Every worker ends by drawing one number past the last chunk.
        int c = next.fetch_add(1);
        if (c >= chunks) return;
        body(c);
      }
    });
  }
  // The workers hold references to next and body, so they must be joined before this function
  // returns.
  for (std::thread& worker : workers) worker.join();
}

namespace {
// Shared by all Progress objects, which also keeps their bars from mixing on stderr.
std::mutex g_progress_mutex;
}

// Call this before the workers begin to add units, since the fields are reset without the lock.
// Setting last_percent to -1 lets Add(0) draw the bar at 0%.
void Progress::Start(const std::string& what, size_t total_units) {
  label = what;
  total = total_units;
  done = 0;
  last_percent = -1;
  tty = isatty(2) != 0;
  Add(0);
}

void Progress::Add(size_t units) {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  done += units;
  if (!tty || total == 0) return;
  int percent = static_cast<int>(done * 100 / total);
  // Redraws only when the whole percentage changes, so frequent small additions cost little
  // output.
  if (percent == last_percent) return;
  last_percent = percent;
  // The bar has 30 cells: 37 of 80 units give 46%, and 46 * 30 / 100 fills 13 cells and leaves 17
  // dots. The units added must not exceed the total.
  int filled = percent * 30 / 100;
  std::fprintf(stderr, "\r%-24s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
               std::string(30 - filled, '.').c_str(), percent);
  std::fflush(stderr);
}

void Progress::Finish() {
  // The word "done" is as wide as the percentage field, so it covers the last figure exactly.
  if (tty) std::fprintf(stderr, "\r%-24s [%s] done\n", label.c_str(), std::string(30, '#').c_str());
}

// In all these name functions 0 selects the simplified name and any other value the second one.
const char* CodeFileName(int f) { return f == 0 ? "sccode.uni" : "tccode.uni"; }
const char* TreeFileName(int f) { return f == 0 ? "sctree.dat" : "tctree.dat"; }
const char* PrintFileName(int f) { return f == 0 ? "scprint.dat" : "tcprint.dat"; }
const char* RatioFileName(int f) { return f == 0 ? "scserht.dat" : "tcserht.dat"; }
const char* DistFileName(int f) { return f == 0 ? "scdist.dat" : "tcdist.dat"; }
const char* ExtFileName(int f) { return f == 0 ? "scprint2.dat" : "hkprint2.dat"; }
const char* UserFileName(int f) { return f == 0 ? "scuser.dat" : "tcuser.dat"; }

// Meant for flat folders: entries are removed one by one without descending. A subfolder with
// content stays, and then the folder itself stays too, without an error.
void RemoveFolder(const std::string& dir) {
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") std::remove((dir + "/" + name).c_str());
  }
  closedir(folder);
  rmdir(dir.c_str());
}

// Creates each level in turn: "/a/b" makes "/a/" and then "/a/b/". Levels that already exist are
// accepted, and doubled slashes are skipped.
bool MakeDirs(const std::string& dir) {
  std::string path;
  std::stringstream parts(dir);
  std::string part;
  if (!dir.empty() && dir[0] == '/') path = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    path += part + "/";
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

namespace {

// Little-endian block writer.
struct Writer {
  std::string bytes;
  template <typename T>
  void Put(const T& value) {
    // Copies the value's raw bytes, with no length or type stored. The reader must know the order
    // and sizes, so T has to be a plain number type.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));  // x86 hosts are little-endian
  }
  template <typename T>
  void PutAll(const std::vector<T>& values) {
    for (const T& v : values) Put(v);
  }
};

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the single check after it catches a failed open, write or flush
  // alike.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

// Writes the files one after another and stops at the first failure, leaving the earlier ones
// already replaced. The order of the Put calls is the file format.
bool WriteModelFiles(const ModelTables& t, const std::string& dir, std::string* error) {
  if (!MakeDirs(dir)) {
    *error = "cannot create " + dir;
    return false;
  }
  int f = t.family;
  Writer code;
  code.PutAll(t.codes);
  code.PutAll(t.ext_codes);
  Writer tree;
  tree.PutAll(t.centres);
  tree.PutAll(t.members);
  tree.PutAll(t.offsets);
  Writer print;
  print.Put(t.diag_classes);
  print.Put(t.mqdf_classes);
  print.PutAll(t.projection);
  print.PutAll(t.means);
  print.PutAll(t.axes);
  print.PutAll(t.weights);
  // The scale is present only when there are MQDF classes, so the place where the diagonal begins
  // depends on the count written at the head.
  if (t.mqdf_classes > 0) print.Put(t.mqdf_scale);
  print.PutAll(t.diagonal);
  Writer ratio;
  ratio.PutAll(t.coarse_ratio);
  ratio.PutAll(t.fine_ratio);
  Writer ext;
  ext.PutAll(t.ext_templates);
  std::string base = dir + "/";
  if (!WriteFile(base + CodeFileName(f), code.bytes, error)) return false;
  if (!WriteFile(base + TreeFileName(f), tree.bytes, error)) return false;
  if (!WriteFile(base + PrintFileName(f), print.bytes, error)) return false;
  if (!WriteFile(base + RatioFileName(f), ratio.bytes, error)) return false;
  if (!t.dist_threshold.empty()) {
    Writer dist;
    for (float threshold : t.dist_threshold) {
      // Each threshold takes a 20-byte record: 12 zero bytes, the 4-byte float, then 4 zero bytes.
      for (int i = 0; i < 12; ++i) dist.Put(static_cast<uint8_t>(0));
      dist.Put(threshold);
      for (int i = 0; i < 4; ++i) dist.Put(static_cast<uint8_t>(0));
    }
    if (!WriteFile(base + DistFileName(f), dist.bytes, error)) return false;
  } else {
    // A file left by an earlier training would otherwise be paired with the new tables.
    std::remove((base + DistFileName(f)).c_str());
  }
  if (!WriteFile(base + ExtFileName(f), ext.bytes, error)) return false;
  // The user file is the user's: training writes none, and one already in the
  // folder is kept.  Its templates lie in the previous model's reduced space,
  // so the characters should be added again under the new model.
  if (std::FILE* user = std::fopen((base + UserFileName(f)).c_str(), "rb")) {
    std::fclose(user);
    std::fprintf(stderr,
                 "zishi train: kept %s%s; its templates were made under the previous model, "
                 "add its characters again (zishi user add)\n",
                 base.c_str(), UserFileName(f));
  }
  return true;
}

namespace {

// The model folder the path service resolves names into; loads run on one
// thread at a time.
std::string g_load_dir;
// Holds the last resolved path, because the resolver returns a pointer into it. That pointer is
// good only until the next call.
std::u16string g_load_path;

const ZishiChar16* ResolveModelPath(const ZishiChar16* name) {
  g_load_path.assign(g_load_dir.begin(), g_load_dir.end());  // ASCII folder names
  g_load_path += u'/';
  for (const ZishiChar16* p = name; *p; ++p) g_load_path += static_cast<char16_t>(*p);
  return reinterpret_cast<const ZishiChar16*>(g_load_path.c_str());
}

}  // namespace

// The resolver callback receives just a file name, so the folder reaches it through a global, and
// the lock covers the whole load. On success the caller owns the model and frees it with
// ReleaseLoadedModel; on failure out is null.
int32_t LoadWrittenModel(const std::string& dir, int32_t kind, LoadedModel** out) {
  static std::mutex load_mutex;
  std::lock_guard<std::mutex> lock(load_mutex);
  *out = nullptr;
  LoadedModel* model = new LoadedModel();
  // The state starts as zeros so that the release after a failed load does not meet uninitialised
  // fields.
  std::memset(&model->state, 0, sizeof(model->state));
  g_load_dir = dir;
  int32_t rc = zishi::LoadModel(&model->state, kind, &ResolveModelPath);
  if (rc != RC_OK) {
    zishi::ReleaseModel(&model->state);
    delete model;
    return rc;
  }
  *out = model;
  return rc;
}

// Accepts null. The library's tables are released before the object that holds their state is
// deleted.
void ReleaseLoadedModel(LoadedModel* model) {
  if (model == nullptr) return;
  zishi::ReleaseModel(&model->state);
  delete model;
}

std::string ToUtf8(char32_t c) { return zishi::text::Utf8(c); }

}  // namespace zishi_tools
