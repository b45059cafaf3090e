// The model files of a family as the trainer writes them.
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "model/files.h"
#include "train/common.h"

namespace zishi_tools {

const char* CodeFileName(int f) { return zishi::FamilyFileName(f, zishi::kCodeFile); }
const char* TreeFileName(int f) { return zishi::FamilyFileName(f, zishi::kTreeFile); }
const char* PrintFileName(int f) { return zishi::FamilyFileName(f, zishi::kPrintFile); }
const char* RatioFileName(int f) { return zishi::FamilyFileName(f, zishi::kRatioFile); }
const char* DistFileName(int f) { return zishi::FamilyFileName(f, zishi::kDistFile); }
const char* ExtFileName(int f) { return zishi::FamilyFileName(f, zishi::kExtFile); }
const char* UserFileName(int f) { return zishi::FamilyFileName(f, zishi::kUserFile); }

namespace {

// Little-endian block writer.
struct Writer {
  std::string bytes;
  template <typename T>
  void Put(const T& value) {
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
  return WriteFileAtomically(path, bytes, error);
}

}  // namespace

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
      // The threshold is bytes 12..15 of the record.
      for (int i = 0; i < 12; ++i) dist.Put(static_cast<uint8_t>(0));
      dist.Put(threshold);
      for (int i = 16; i < zishi::kDistRatioRecord; ++i) dist.Put(static_cast<uint8_t>(0));
    }
    if (!WriteFile(base + DistFileName(f), dist.bytes, error)) return false;
  } else {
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

}  // namespace zishi_tools
