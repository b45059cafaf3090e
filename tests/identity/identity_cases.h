// The native-versus-DLL identity check: a fixed list of model configurations
// and a fixed stream of random recognition requests, run through the three
// exported functions, with every result code and every 242-byte result record
// written out.  Built into both the native test and the 32-bit producer
// program, so it uses the standard library only.
#ifndef ZISHI_TESTS_IDENTITY_IDENTITY_CASES_H
#define ZISHI_TESTS_IDENTITY_IDENTITY_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "zishi/zishi.h"

namespace identity {

// The exported functions as the program reaches them.
typedef int32_t(ZISHI_CALL* LoadFn)(const LibraryRequest*);
typedef int32_t(ZISHI_CALL* FreeFn)(const LibraryRequest*);
typedef int32_t(ZISHI_CALL* RecogFn)(const RecogRequest*, RecogResult*);

struct Api {
  LoadFn load;
  FreeFn free;
  RecogFn recog;
  // Points the host path service at a directory.
  void (*set_data_dir)(const std::string& dir);
};

// One model set: its kind, fine method and optional files.
struct ModelConfig {
  int32_t kind;
  int32_t fine_method;
  bool dist_ratio;     // distance-ratio file with random thresholds
  int32_t users;       // user characters (0: no user file)
  int32_t ext_near;    // extension templates moved near the glyphs (kinds 5, 10)
  uint32_t seed;
  int32_t requests;    // recognitions run on this model
  int32_t far_spread;  // > 0: every class mean this far (half to all of it) from a glyph
};

const std::vector<ModelConfig>& ModelConfigs();

// The folder of configuration i below the models folder ("c0", "c1", ...).
std::string ConfigFolder(size_t index);

// Size of one record in the output: the result code, then the record.
constexpr size_t kRecordBytes = 4 + sizeof(RecogResult);

// What the output holds at a record position, for reports.
struct RecordLabel {
  size_t config;     // index into ModelConfigs()
  int32_t request;   // -1: the load's result code (no record), -2: a call with
                     // no model loaded, -3: a call after the release
};

// Runs every configuration (models_root/<ConfigFolder(i)>) and returns the
// output: per configuration a call before the load, the load's code, the
// requests, the release and a call after it.  labels, when not null,
// receives one label per record.
std::vector<uint8_t> RunAll(const Api& api, const std::string& models_root,
                            std::vector<RecordLabel>* labels);

// FNV-1a (64-bit) of the records of each configuration in an output of
// RunAll, one value per configuration.
std::vector<uint64_t> ConfigHashes(const std::vector<uint8_t>& out);

// The hashes that the stream gives on the fixed model sets: any change to
// what a recognition returns, in either build, changes at least one.
const std::vector<uint64_t>& GoldenHashes();

// Compares an output's hashes with the golden ones; on a difference, report
// receives a line per configuration (expected and found value).
bool MatchesGolden(const std::vector<uint8_t>& out, std::string* report);

// Writes bytes to a file; false on failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace identity

#endif  // ZISHI_TESTS_IDENTITY_IDENTITY_CASES_H
