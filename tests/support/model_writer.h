// Test models: complete or broken model file sets written into a directory,
// built from a ModelSpec that holds every table as a plain vector.
//
// Typical use:
//   zishi_test::TempDir dir;
//   zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(CHARSET_SC, 2, 7);
//   spec.has_user = true; zishi_test::SetRandomUsers(&spec, 12, 7);
//   zishi_test::WriteModelFiles(spec, dir.path());
//   zishi_test::ScopedDataDir data(dir.path());   // for LoadChineseLibrary
//
// This file and model_writer.cpp depend on the standard library and the
// model's layout headers only (model/files.h, no zishi library code nor
// GoogleTest), so that the 32-bit Windows host program can build them in.
// The file names, sizes and the fine-method rule are the loader's own
// (model/files.h).
#ifndef ZISHI_TESTS_SUPPORT_MODEL_WRITER_H
#define ZISHI_TESTS_SUPPORT_MODEL_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/files.h"

namespace zishi_test {

using zishi::kAxisCount;
using zishi::kClusterCount;
using zishi::kCoarseDims;
using zishi::kDiagonalRecord;
using zishi::kDistRatioRecord;
using zishi::kFeatureCount;
using zishi::kReducedDim;
using zishi::kUserCapacity;

// The seven files of a family, in the order the loader reads them.
using ModelFileKind = zishi::ModelFileId;
using zishi::kCodeFile;
using zishi::kDistFile;
using zishi::kExtFile;
using zishi::kModelFileCount;
using zishi::kPrintFile;
using zishi::kRatioFile;
using zishi::kTreeFile;
using zishi::kUserFile;

// Counts of a charset kind (0, 1, 5, 10); 0 for any other kind.
int32_t ClassCountForKind(int32_t kind);
int32_t ExtClassCountForKind(int32_t kind);
int32_t SelectorForKind(int32_t kind);    // 0 simplified, 1 traditional
int32_t CoarseKeepForKind(int32_t kind);  // 800 or 500

// The bare name of a file of a kind's family, e.g. "sctree.dat"; the
// extension print file is "scprint2.dat" for the simplified family and
// "hkprint2.dat" for the traditional one.
std::string ModelFileName(int32_t kind, ModelFileKind file);

// Print file header counts (D, Q) that give a fine method for a class count:
// 0 (0, 0), 1 (classes, 0), 2 (100, classes - 100), 3 (classes - 999, 999),
// 4 (classes - 1500, 1500), 5 (0, classes).
void FineMethodCounts(int32_t classes, int32_t fine_method, int32_t* d, int32_t* q);

// The fine method the loader picks for header counts, or -1 for a refused
// pair (zishi::ChooseFineMethod).
inline int32_t FineMethodForCounts(int32_t classes, int32_t d, int32_t q) {
  return zishi::ChooseFineMethod(classes, d, q);
}

// Every table of a model, as the files store them.  Sizes normally follow the
// counts; the writer writes each vector as it stands, so a vector of the
// wrong size gives a file of the wrong size.
struct ModelSpec {
  int32_t kind = 0;
  int32_t classes = 0;
  int32_t ext_classes = 0;  // 0 unless the kind has extension classes

  // Code file.
  std::vector<uint16_t> codes;      // classes
  std::vector<uint16_t> ext_codes;  // ext_classes, written after codes

  // Tree file.
  std::vector<int16_t> cluster_centres;   // 300 rows of 20
  std::vector<uint16_t> cluster_members;  // classes + 300, each list ended by 0xFFFF
  std::vector<int16_t> cluster_offsets;   // 300

  // Print file.
  int32_t diag_count = 0;  // D, written as the header's first count
  int32_t mqdf_count = 0;  // Q, the second count
  std::vector<float> projection;     // 96 rows of 256
  std::vector<int16_t> class_means;  // classes rows of 96
  std::vector<int8_t> mqdf_axes;     // Q x 20 x 96
  std::vector<float> mqdf_weights;   // Q x 21 (20 weights, then the constant)
  float mqdf_scale = 1.0f;           // written when D, Q give fine method 2 to 5
  std::vector<uint8_t> diagonal;     // D records of 100 bytes (96 divisors, float)

  // Ratio file.
  std::vector<float> coarse_ratio;  // classes
  std::vector<float> fine_ratio;    // classes

  // Distance-ratio file (optional).
  bool has_dist = false;
  std::vector<uint8_t> dist_ratio;  // classes records of 20 bytes

  // Extension print file (kinds 5 and 10).
  bool has_ext = false;
  std::vector<int16_t> ext_templates;  // ext_classes rows of 96

  // User file (optional).
  bool has_user = false;
  std::vector<uint16_t> user_codes;       // 1024; the users end at the first 0xFFFF
  std::vector<int16_t> user_templates;    // user count rows of 96
};

// A complete model of the kind and fine method with plain contents: codes
// 0x4E00 + i (extension codes 0x3400 + i), zero tables, class i in cluster
// i mod 300, ratios 1.5, no optional file.
ModelSpec MakeModelSpec(int32_t kind, int32_t fine_method);

// A complete model with pseudo-random tables from the seed (the same on every
// platform), valid clusters, and no optional file.
ModelSpec MakeRandomModel(int32_t kind, int32_t fine_method, uint32_t seed);

// Sets D and Q for the fine method and resizes the diagonal and MQDF tables;
// new contents are pseudo-random from the seed (seed 0: zeros).
void SetFineMethod(ModelSpec* spec, int32_t fine_method, uint32_t seed);

// Sets the header counts D and Q as given (any pair, refused ones too) and
// sizes the diagonal and MQDF tables for them (negative counts: empty tables).
void SetFineCounts(ModelSpec* spec, int32_t d, int32_t q, uint32_t seed);

// Replaces the cluster index: cluster c holds clusters[c] (clusters beyond
// the vector are empty).  The lists are laid out one after another and the
// rest of the member table is filled with 0xFFFF.  False when they do not fit
// the classes + 300 entries.
bool SetClusters(ModelSpec* spec, const std::vector<std::vector<uint16_t>>& clusters);

// Row setters; a row shorter than the table's row is padded with zeros.
void SetClassMean(ModelSpec* spec, int32_t cls, const std::vector<int16_t>& row);
void SetClusterCentre(ModelSpec* spec, int32_t cluster, const std::vector<int16_t>& row);
void SetExtTemplate(ModelSpec* spec, int32_t index, uint16_t code, const std::vector<int16_t>& row);

// Sets the ratio threshold (bytes 12 to 15 of the class's record) and turns the
// distance-ratio file on, creating its table when absent.
void SetDistRatio(ModelSpec* spec, int32_t cls, float threshold);

// User characters: codes.size() users (at most 1024) with templates of
// codes.size() x 96 values; the rest of the code table is 0xFFFF.  Turns the
// user file on.
void SetUsers(ModelSpec* spec, const std::vector<uint16_t>& codes,
              const std::vector<int16_t>& templates);
// Replaces user i's code and template row (user i must exist).
void SetUserTemplate(ModelSpec* spec, int32_t index, uint16_t code, const std::vector<int16_t>& row);
// count users with codes 0xE000 + i and pseudo-random templates.
void SetRandomUsers(ModelSpec* spec, int32_t count, uint32_t seed);

// The bytes of one file of the spec.
std::vector<uint8_t> ModelFileBytes(const ModelSpec& spec, ModelFileKind file);

// One block of a file's layout, for cutting a file short inside it.
struct FileBlock {
  std::string name;  // e.g. "class means"
  size_t offset;
  size_t size;
  int32_t id;        // the loader's name for it (zishi::ModelBlockId)
};
std::vector<FileBlock> ModelFileBlocks(const ModelSpec& spec, ModelFileKind file);

// Which files to write and how.  By default the four required files, the
// optional ones that the spec turns on, and the extension print file when
// spec.has_ext.
struct WriteOptions {
  bool omit[kModelFileCount] = {};          // leave this file out
  long long truncate[kModelFileCount] = {-1, -1, -1, -1, -1, -1, -1};  // cut to n bytes
};

// Writes the files into dir (which must exist); false on an I/O error.
bool WriteModelFiles(const ModelSpec& spec, const std::string& dir,
                     const WriteOptions& options = WriteOptions());

// Helpers on written files.
bool RemoveModelFile(const std::string& dir, int32_t kind, ModelFileKind file);
bool TruncateModelFile(const std::string& dir, int32_t kind, ModelFileKind file, size_t bytes);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string JoinPath(const std::string& dir, const std::string& name);

// The platform-independent generator behind the random models.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next();
  uint32_t Below(uint32_t bound);                // 0 .. bound - 1
  int32_t Range(int32_t lo, int32_t hi);         // lo .. hi inclusive
  float Uniform(float lo, float hi);             // exact for the same state everywhere
};

}  // namespace zishi_test

#endif  // ZISHI_TESTS_SUPPORT_MODEL_WRITER_H
