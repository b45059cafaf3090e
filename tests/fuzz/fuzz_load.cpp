// Fuzz target of the model loader: the input becomes the seven model files of
// a family, zishi::LoadModel reads them through a path service into a scratch
// folder, and the result must be the one the file sizes and headers call for,
// with nothing held after a failure and a working model after success (the
// fixed glyph, in horizontal and vertical text, and a blank box).
//
// Input layout.  Byte 0 is the mode: bits 0-1 the kind (0, 1, 5, 10), bit 7
// clear for raw files, set for a seeded model.  Both forms also name a heap
// allocation of the load that fails (0: none); the load may then give
// RC_NO_MEMORY instead, with nothing held.
//
// Raw files (bit 7 clear):
//   byte 0       bits 2-6 failing allocation
//   byte 1       presence mask, bit i: file i is there (code, tree, print,
//                ratio, distance-ratio, extension print, user file)
//   7 x 3 bytes  little-endian lengths of the seven files
//   then         the file contents one after another; a length beyond the
//                input's end takes what is left
//
// Seeded model (bit 7 set):
//   byte 0       bits 2-4 fine method (taken mod 6), bit 5 distance-ratio
//                file, bit 6 user file
//   byte 1       bits 0-2 seed of the random model, bits 3-7 failing allocation
//   byte 2       user count: 4 x value, 255 means all 1024
//   then         patches of 9 bytes each, applied in order:
//     byte 0     bits 0-2 file (mod 7), bits 3-4 operation, bit 5 (operation
//                3) removes the file
//     byte 1     block of the file's layout (mod the block count)
//     bytes 2-4  offset in the block (mod its size; truncation: mod size + 1)
//     bytes 5-8  little-endian value
//   operations: 0 XOR 4 bytes, 1 set 4 bytes, 2 cut the file at the offset,
//   3 set 2 bytes (or remove the file).  Writes stop at the file's end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "api/recognize.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_support.h"
#include "model/model.h"
#include "support/model_check.h"
#include "platform/heap.h"
#include "support/model_check.h"
#include "support/model_writer.h"

namespace {

using zishi_test::ModelFileKind;
using zishi_test::kModelFileCount;

struct FileSet {
  bool present[kModelFileCount] = {};
  std::vector<uint8_t> bytes[kModelFileCount];
  std::vector<zishi_test::FileBlock> blocks[kModelFileCount];
};

// ---------------------------------------------------------------------------
// Seeded models.  MakeRandomModel takes a while for the large fine methods,
// so the last few file sets are kept.

struct CachedModel {
  int32_t kind, method;
  uint32_t seed;
  FileSet files;  // every file but the distance-ratio and user files
};

const FileSet& SeededFiles(int32_t kind, int32_t method, uint32_t seed) {
  static std::list<CachedModel> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->kind == kind && it->method == method && it->seed == seed) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().files;
    }
  }
  if (cache.size() >= 4) cache.pop_back();
  cache.push_front(CachedModel{kind, method, seed, FileSet()});
  FileSet& files = cache.front().files;
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(kind, method, seed);
  for (int f = 0; f < kModelFileCount; ++f) {
    ModelFileKind file = static_cast<ModelFileKind>(f);
    if (file == zishi_test::kDistFile || file == zishi_test::kUserFile) continue;
    if (file == zishi_test::kExtFile && !spec.has_ext) continue;
    files.present[f] = true;
    files.bytes[f] = zishi_test::ModelFileBytes(spec, file);
    files.blocks[f] = zishi_test::ModelFileBlocks(spec, file);
  }
  return files;
}

void AddDistFile(int32_t kind, uint32_t seed, FileSet* files) {
  zishi_test::ModelSpec spec;
  spec.kind = kind;
  spec.classes = zishi_test::ClassCountForKind(kind);
  zishi_test::Rng rng(seed ^ 0xD157u);
  for (int32_t c = 0; c < spec.classes; ++c) {
    zishi_test::SetDistRatio(&spec, c, rng.Uniform(1.0f, 2.5f));
  }
  files->present[zishi_test::kDistFile] = true;
  files->bytes[zishi_test::kDistFile] = zishi_test::ModelFileBytes(spec, zishi_test::kDistFile);
  files->blocks[zishi_test::kDistFile] = zishi_test::ModelFileBlocks(spec, zishi_test::kDistFile);
}

void AddUserFile(int32_t count, uint32_t seed, FileSet* files) {
  zishi_test::ModelSpec spec;
  zishi_test::SetRandomUsers(&spec, count, seed);
  files->present[zishi_test::kUserFile] = true;
  files->bytes[zishi_test::kUserFile] = zishi_test::ModelFileBytes(spec, zishi_test::kUserFile);
  files->blocks[zishi_test::kUserFile] = zishi_test::ModelFileBlocks(spec, zishi_test::kUserFile);
}

void ApplyPatch(zishi_fuzz::ByteReader* in, FileSet* files) {
  uint8_t op_byte = in->Byte();
  int file = (op_byte & 7) % kModelFileCount;
  int op = (op_byte >> 3) & 3;
  uint8_t block_index = in->Byte();
  uint32_t offset = in->U24();
  uint32_t value = in->U32();
  if (!files->present[file]) return;
  std::vector<uint8_t>& bytes = files->bytes[file];
  const auto& blocks = files->blocks[file];
  size_t at = 0;
  if (!blocks.empty()) {
    const zishi_test::FileBlock& block = blocks[block_index % blocks.size()];
    size_t span = op == 2 ? block.size + 1 : (block.size == 0 ? 1 : block.size);
    at = block.offset + offset % span;
  }
  uint8_t v[4];
  std::memcpy(v, &value, 4);  // little-endian builds only
  switch (op) {
    case 0:
      for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] ^= v[i];
      break;
    case 1:
      for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = v[i];
      break;
    case 2:
      if (at < bytes.size()) bytes.resize(at);
      break;
    default:
      if (op_byte & 0x20) {
        files->present[file] = false;
      } else {
        for (size_t i = 0; i < 2 && at + i < bytes.size(); ++i) bytes[at + i] = v[i];
      }
      break;
  }
}

// Returns the failing allocation.
int BuildSeeded(int32_t kind, uint8_t mode, zishi_fuzz::ByteReader* in, FileSet* files) {
  int32_t method = ((mode >> 2) & 7) % 6;
  uint8_t seed_byte = in->Byte();
  uint32_t seed = (seed_byte & 7u) + 1u;
  uint8_t users = in->Byte();
  *files = SeededFiles(kind, method, seed);
  if (mode & 0x20) AddDistFile(kind, seed, files);
  if (mode & 0x40) AddUserFile(users == 255 ? 1024 : 4 * users, seed, files);
  while (in->Remaining() > 0) ApplyPatch(in, files);
  return seed_byte >> 3;
}

void BuildRaw(zishi_fuzz::ByteReader* in, FileSet* files) {
  uint8_t mask = in->Byte();
  size_t lengths[kModelFileCount];
  for (size_t& length : lengths) length = in->U24();
  for (int f = 0; f < kModelFileCount; ++f) {
    files->present[f] = (mask >> f) & 1;
    size_t n = lengths[f] < in->Remaining() ? lengths[f] : in->Remaining();
    if (files->present[f]) files->bytes[f].assign(in->Rest(), in->Rest() + n);
    in->Skip(n);
  }
}

// ---------------------------------------------------------------------------
// What the load must give for the files, from their sizes and headers.

struct Expectation {
  int32_t rc = RC_OK;
  int32_t fine_method = -1;
  int32_t user_count = 0;
  bool dist_present = false;
};

template <typename T>
T ValueAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The cluster index the coarse search can walk: every list starts inside the
// member table and ends there with 0xFFFF, holds class indices only, and the
// longest list leaves the coarse collection inside the candidate array.
bool TreeIsUsable(int32_t kind, const std::vector<uint8_t>& tree) {
  const int32_t classes = zishi_test::ClassCountForKind(kind);
  const int32_t members = classes + zishi_test::kClusterCount;
  const size_t member_at = zishi_test::kClusterCount * zishi_test::kCoarseDims * 2;
  const size_t offset_at = member_at + static_cast<size_t>(members) * 2;
  int32_t largest = 0;
  for (int c = 0; c < zishi_test::kClusterCount; ++c) {
    int32_t start = ValueAt<int16_t>(tree, offset_at + 2 * c);
    if (start < 0 || start >= members) return false;
    int32_t pos = start;
    while (pos < members && ValueAt<uint16_t>(tree, member_at + 2 * pos) != 0xFFFF) {
      if (ValueAt<uint16_t>(tree, member_at + 2 * pos) >= classes) return false;
      ++pos;
    }
    if (pos == members) return false;
    if (pos - start > largest) largest = pos - start;
  }
  return static_cast<int64_t>(zishi_test::CoarseKeepForKind(kind)) + largest - 1 <
         classes - zishi_test::kClusterCount;
}

Expectation Expect(int32_t kind, const FileSet& files) {
  Expectation e;
  const size_t classes = static_cast<size_t>(zishi_test::ClassCountForKind(kind));
  const size_t ext = static_cast<size_t>(zishi_test::ExtClassCountForKind(kind));
  const size_t n = zishi_test::kReducedDim;
  const size_t k = zishi_test::kAxisCount;
  auto fail = [&e](int32_t rc) {
    e.rc = rc;
    return e;
  };
  auto size = [&files](int f) { return files.bytes[f].size(); };

  if (!files.present[zishi_test::kCodeFile]) return fail(RC_NO_FILE);
  if (size(zishi_test::kCodeFile) < 2 * (classes + ext)) return fail(RC_BAD_FILE);

  if (!files.present[zishi_test::kTreeFile]) return fail(RC_NO_FILE);
  const size_t tree_size = zishi_test::kClusterCount * zishi_test::kCoarseDims * 2 +
                           (classes + zishi_test::kClusterCount) * 2 +
                           zishi_test::kClusterCount * 2;
  if (size(zishi_test::kTreeFile) < tree_size) return fail(RC_BAD_FILE);
  if (!TreeIsUsable(kind, files.bytes[zishi_test::kTreeFile])) return fail(RC_BAD_FILE);

  if (!files.present[zishi_test::kPrintFile]) return fail(RC_NO_FILE);
  const std::vector<uint8_t>& print = files.bytes[zishi_test::kPrintFile];
  if (print.size() < 8) return fail(RC_BAD_FILE);
  int32_t d = ValueAt<int32_t>(print, 0);
  int32_t q = ValueAt<int32_t>(print, 4);
  int32_t method = zishi_test::FineMethodForCounts(static_cast<int32_t>(classes), d, q);
  if (method < 0) return fail(RC_BAD_FILE);
  // Every accepted pair has 0 <= D, Q <= classes.
  size_t print_size = 8 + n * zishi_test::kFeatureCount * 4 + classes * n * 2 +
                      static_cast<size_t>(q) * k * n + static_cast<size_t>(q) * (k + 1) * 4 +
                      (method >= 2 ? 4 : 0) + static_cast<size_t>(d) * (n + 4);
  if (print.size() < print_size) return fail(RC_BAD_FILE);
  e.fine_method = method;

  if (!files.present[zishi_test::kRatioFile]) return fail(RC_NO_FILE);
  if (size(zishi_test::kRatioFile) < classes * 8) return fail(RC_BAD_FILE);

  e.dist_present = files.present[zishi_test::kDistFile];
  if (e.dist_present && size(zishi_test::kDistFile) < classes * 20) return fail(RC_BAD_FILE);

  if (ext > 0) {
    if (!files.present[zishi_test::kExtFile]) return fail(RC_NO_FILE);
    if (size(zishi_test::kExtFile) < ext * n * 2) return fail(RC_BAD_FILE);
  }

  if (!files.present[zishi_test::kUserFile]) return e;
  const std::vector<uint8_t>& user = files.bytes[zishi_test::kUserFile];
  if (user.size() < 2048) return fail(RC_BAD_FILE);
  int32_t count = 0;
  while (count < 1024 && ValueAt<uint16_t>(user, 2 * count) != 0xFFFF) ++count;
  if (user.size() < 2048 + static_cast<size_t>(count) * n * 2) return fail(RC_BAD_FILE);
  e.user_count = count;
  return e;
}

// ---------------------------------------------------------------------------

// One recognition of the fixed glyph (blank: an empty box) over the loaded
// model.
void RecogniseFixedGlyph(zishi::ModelState* state, int32_t kind, uint8_t options, bool blank) {
  zishi_fuzz::FixedGlyph glyph(kind, options);
  if (blank) glyph.request.bottom = glyph.request.top;
  zishi_fuzz::GuardedResult result;
  result.Reset();
  long blocks = zishi::HeapBlocksInUse();
  int32_t rc = zishi::RecognizeCharacter(&state->model, &state->work, &glyph.request,
                                         result.record(), nullptr);
  ZISHI_CHECK_EQ(rc, RC_OK);
  ZISHI_CHECK_EQ(zishi::HeapBlocksInUse(), blocks);
  zishi_fuzz::CheckRecognised(result, state->model.extension != 0, "fixed glyph");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zishi::ModelState state;  // zero: no table held
  zishi_fuzz::ByteReader in(data, size);
  uint8_t mode = in.Byte();
  int32_t kind = zishi_fuzz::kFuzzKinds[mode & 3];
  FileSet files;
  int failing;
  if (mode & 0x80) {
    failing = BuildSeeded(kind, mode, &in, &files);
  } else {
    failing = (mode >> 2) & 31;
    BuildRaw(&in, &files);
  }
  for (int f = 0; f < kModelFileCount; ++f) {
    zishi_fuzz::PutScratchFile(zishi_test::ModelFileName(kind, static_cast<ModelFileKind>(f)),
                               files.present[f] ? &files.bytes[f] : nullptr);
  }
  Expectation expect = Expect(kind, files);

  long blocks = zishi::HeapBlocksInUse();
  int descriptors = zishi_test::OpenFileCount();
  zishi::HeapFailAfter(failing, false);
  int32_t rc = zishi::LoadModel(&state, kind, zishi_fuzz::ScratchPathService);
  zishi::HeapFailAfter(0, false);
  ZISHI_CHECK(rc == RC_OK || rc == RC_BAD_FILE || rc == RC_NO_FILE || rc == RC_NO_MEMORY);
  if (!(failing > 0 && rc == RC_NO_MEMORY)) ZISHI_CHECK_EQ(rc, expect.rc);
  ZISHI_CHECK_EQ(zishi_test::OpenFileCount(), descriptors);
  if (rc != RC_OK) {
    ZISHI_CHECK(zishi_test::HeldTables(state).empty(), zishi_test::HeldTables(state).c_str());
    ZISHI_CHECK_EQ(zishi::HeapBlocksInUse(), blocks);
    return 0;
  }

  ZISHI_CHECK_EQ(state.model.fine_method, expect.fine_method);
  ZISHI_CHECK_EQ(state.model.user_count, expect.user_count);
  ZISHI_CHECK_EQ(state.model.dist_ratio_present, expect.dist_present);
  RecogniseFixedGlyph(&state, kind, 0, false);
  RecogniseFixedGlyph(&state, kind == CHARSET_SC ? CHARSET_TC : CHARSET_SC, OPTION_VERTICAL_TEXT,
                      false);
  RecogniseFixedGlyph(&state, kind, 0, true);
  zishi::ReleaseModel(&state);
  ZISHI_CHECK(zishi_test::HeldTables(state).empty(), zishi_test::HeldTables(state).c_str());
  ZISHI_CHECK_EQ(zishi::HeapBlocksInUse(), blocks);
  return 0;
}
