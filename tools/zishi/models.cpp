// Where the command finds its models, and loading them with a report that
// names the file behind a failure.
#include "models.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_io.h"
#include "recognizer.h"
#include "reader/model_load.h"
#include "common/paths.h"
#include "text.h"
#include "zishi/reader.h"
#include "zishi/zishi.h"

namespace zishi_cli {
namespace {

// Size of the file, or -1 when it does not exist or is not a regular file.
long long FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The file's first bytes, at most n.
std::vector<uint8_t> FileHead(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes(n);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  bytes.resize(std::fread(bytes.data(), 1, n, f));
  std::fclose(f);
  return bytes;
}

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

std::string Short(const std::string& name, long long size, long long need) {
  return name + " is " + std::to_string(size) + " bytes, shorter than its layout (" +
         std::to_string(need) + " bytes)";
}

// The print file's size for its header counts, or -1 for a refused pair.
long long PrintFileSize(int32_t classes, int32_t d, int32_t q) {
  const long long n = zishi::kReducedDim;
  long long base = 8 + n * zishi::kFeatureCount * 4 + static_cast<long long>(classes) * n * 2;
  bool mixed = d > 0 && d < classes && static_cast<long long>(d) + q == classes;
  if (d == 0 && q == 0) return base;
  if (d == classes && q == 0) return base + static_cast<long long>(d) * zishi::kDiagonalRecord;
  if (!mixed && !(d == 0 && q == classes)) return -1;
  long long mqdf = static_cast<long long>(q) * (zishi::kAxisCount * n + (zishi::kAxisCount + 1) * 4);
  return base + mqdf + 4 + static_cast<long long>(d) * zishi::kDiagonalRecord;
}

}  // namespace

bool IsKnownKind(long kind) { return kind == 0 || kind == 1 || kind == 5 || kind == 10; }

const char* FamilyPrefix(int kind) { return kind == 0 || kind == 5 ? "sc" : "tc"; }

std::string FoundModelsDir(int kind) {
  char buffer[4096];
  if (ZishiFindModels(kind, buffer, sizeof buffer) == READ_OK) return buffer;
  return FindModelsDir(FamilyPrefix(kind));
}

std::string DefaultModelsDir(int kind) {
  std::string found = FoundModelsDir(kind);
  // None exists: name the folder `zishi train` writes by default.
  return found.empty() ? DefaultTrainingRoot() + "/" + FamilyPrefix(kind) : found;
}

std::string UserFilePath(const std::string& dir, int kind) {
  return dir + "/" + FamilyPrefix(kind) + "user.dat";
}

std::string ResultCodeName(int32_t rc) {
  return rc == kRcNoInk ? "NO_INK (" + std::to_string(rc) + ")" : zishi_read::RecogCodeName(rc);
}

std::string DiagnoseModelFiles(int kind, const std::string& dir) {
  zishi::CharsetProfile profile;
  if (!zishi::CharsetProfileForKind(kind, &profile)) return "";
  const std::string family = FamilyPrefix(kind);
  const long long classes = profile.classes;
  const long long ext = profile.extension ? profile.extension_classes : 0;
  const long long n = zishi::kReducedDim;

  struct Required {
    std::string name;
    long long size;  // -1: worked out from the file (print file)
  };
  const long long tree = zishi::kClusterCount * zishi::kCoarseDims * 2 + (classes + zishi::kClusterCount) * 2 +
                         zishi::kClusterCount * 2;
  std::vector<Required> files = {
      {family + "code.uni", (classes + ext) * 2},
      {family + "tree.dat", tree},
      {family + "print.dat", -1},
      {family + "serht.dat", classes * 8},
  };
  for (const Required& file : files) {
    std::string path = dir + "/" + file.name;
    long long size = FileSize(path);
    struct stat st;
    if (size < 0 && stat(path.c_str(), &st) == 0) {
      return file.name + " is " + FileKindName(st.st_mode) + ", not a regular file";
    }
    if (size < 0) return file.name + " is missing";
    if (access(path.c_str(), R_OK) != 0) return file.name + " cannot be read: " + std::strerror(errno);
    long long need = file.size;
    if (need < 0) {
      std::vector<uint8_t> head = FileHead(path, 8);
      if (head.size() < 8) return Short(file.name, size, 8);
      int32_t d = ReadInt32(&head[0]);
      int32_t q = ReadInt32(&head[4]);
      need = PrintFileSize(profile.classes, d, q);
      if (need < 0) {
        return file.name + " has inconsistent header counts (D = " + std::to_string(d) +
               ", Q = " + std::to_string(q) + " for " + std::to_string(classes) + " classes)";
      }
    }
    if (size < need) return Short(file.name, size, need);
  }
  std::string dist = family + "dist.dat";
  long long dist_size = FileSize(dir + "/" + dist);
  if (dist_size >= 0 && dist_size < classes * zishi::kDistRatioRecord) {
    return Short(dist, dist_size, classes * zishi::kDistRatioRecord);
  }
  if (profile.extension) {
    std::string name = kind == 5 ? "scprint2.dat" : "hkprint2.dat";
    long long size = FileSize(dir + "/" + name);
    if (size < 0) return name + " is missing (kind " + std::to_string(kind) + " needs it)";
    if (size < ext * n * 2) return Short(name, size, ext * n * 2);
  }
  std::string user = family + "user.dat";
  std::string user_path = dir + "/" + user;
  long long user_size = FileSize(user_path);
  if (user_size >= 0) {
    const long long table = zishi::kUserCapacity * 2;
    if (user_size < table) return Short(user, user_size, table);
    std::vector<uint8_t> head = FileHead(user_path, table);
    long long count = 0;
    while (count < zishi::kUserCapacity &&
           (head[2 * count] | head[2 * count + 1] << 8) != zishi::kEndMarker) {
      ++count;
    }
    if (user_size < table + count * n * 2) return Short(user, user_size, table + count * n * 2);
  }
  return "";
}

namespace {

// The first of the kind's model files (the optional ones too) that is there
// but is not a regular file, described; empty when there is none.  The
// library refuses such a file as one it cannot open, and would pass over an
// optional one without a word.
std::string NonRegularModelFile(int kind, const std::string& dir) {
  const std::string family = FamilyPrefix(kind);
  std::vector<std::string> names = {family + "code.uni",  family + "tree.dat", family + "print.dat",
                                    family + "serht.dat", family + "dist.dat", family + "user.dat"};
  if (kind == 5) names.push_back("scprint2.dat");
  if (kind == 10) names.push_back("hkprint2.dat");
  for (const std::string& name : names) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return name + " is " + FileKindName(st.st_mode) + ", not a regular file";
    }
  }
  return "";
}

}  // namespace

bool LoadModels(int kind, const std::string& dir, LoadedModel* out, std::string* error) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    *error = "models directory " + dir + " does not exist";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "models directory " + dir + " is " + FileKindName(st.st_mode) + ", not a directory";
    return false;
  }
  std::string refused = NonRegularModelFile(kind, dir);
  if (!refused.empty()) {
    *error = "cannot load the kind " + std::to_string(kind) + " model from " + dir + ": " + refused;
    return false;
  }
  std::string reason;
  const int32_t rc = zishi_tools::LoadModelFolder(kind, dir, out, &reason);
  if (rc == RC_BAD_ARG) {
    *error = "models directory " + dir + " is not a UTF-8 path";
    return false;
  }
  if (rc != RC_OK) {
    std::string why = DiagnoseModelFiles(kind, dir);
    *error = "cannot load the kind " + std::to_string(kind) + " model from " + dir +
             ": the library returned " + ResultCodeName(rc);
    if (!why.empty()) {
      *error += ": " + why;
    } else if (rc == RC_BAD_FILE) {
      *error += ": every file has its full size, so the contents of one were refused"
                " (for example an inconsistent cluster index in " + std::string(FamilyPrefix(kind)) +
                "tree.dat)";
    }
    return false;
  }
  return true;
}

void ReleaseModels(LoadedModel* model) { zishi_tools::UnloadModel(model); }

}  // namespace zishi_cli
