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
#include "model/files.h"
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
  // Shrinks to what was really read, so callers recognise a short file by the vector's size.
  bytes.resize(std::fread(bytes.data(), 1, n, f));
  std::fclose(f);
  return bytes;
}

// Reads four bytes, lowest first, whatever the host's byte order: 01 02 00 00 gives 513. Widening
// to unsigned before the shift keeps a high top byte out of the sign bit of an int. The caller
// must have four bytes at p.
int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

std::string Short(const std::string& name, long long size, long long need) {
  return name + " is " + std::to_string(size) + " bytes, shorter than its layout (" +
         std::to_string(need) + " bytes)";
}

}  // namespace

bool IsKnownKind(long kind) { return kind == 0 || kind == 1 || kind == 5 || kind == 10; }

// Any kind other than 0 and 5 gets "tc", unknown ones included, so a kind from the user needs
// IsKnownKind first.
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
  // The no-ink code is set by this command in RecognizeBox rather than returned by the library, so
  // it is named here.
  return rc == kRcNoInk ? "NO_INK (" + std::to_string(rc) + ")" : zishi_read::RecogCodeName(rc);
}

std::string DescribeLoadFailure(int kind, const std::string& dir, int32_t rc, const zishi::LoadReport& report) {
  zishi::CharsetProfile profile;
  // An unknown kind or a file number out of range leaves no file to name; the caller then reports
  // the result code alone.
  if (!zishi::CharsetProfileForKind(kind, &profile) || report.file < 0 || report.file >= zishi::kModelFileCount) {
    return "";
  }
  const auto file = static_cast<zishi::ModelFileId>(report.file);
  const std::string name = zishi::FamilyFileName(profile.selector, file);
  const std::string path = dir + "/" + name;
  // The block number indexes the table of names, so one out of range is replaced by kNoBlock
  // before it is used.
  const int block = report.block >= 0 && report.block < zishi::kModelBlockCount ? report.block : zishi::kNoBlock;
  const std::string where = std::string(zishi::kModelBlockNames[block]) + " of " + name;
  if (rc == RC_NO_MEMORY) return "out of memory at the " + where;
  struct stat st;
  if (rc == RC_NO_FILE) {
    // The load has already failed, so the file is examined again to find out why. The order
    // matters: absence first, then the file type, then permission, each test assuming the one
    // before it passed.
    if (stat(path.c_str(), &st) != 0) {
      return name + " is missing" +
             (file == zishi::kExtFile ? " (kind " + std::to_string(kind) + " needs it)" : std::string());
    }
    if (!S_ISREG(st.st_mode)) return name + " is " + FileKindName(st.st_mode) + ", not a regular file";
    if (access(path.c_str(), R_OK) != 0) return name + " cannot be read: " + std::strerror(errno);
    return name + " cannot be opened";
  }
  if (rc != RC_BAD_FILE) return "";
  // The size the file's layout asks for, from its counts.
  const long long size = FileSize(path);
  const long long classes = profile.classes;
  const long long ext = profile.extension ? profile.extension_classes : 0;
  // Stays -1 for a file without a case below, and then no size counts as too short.
  long long need = -1;
  switch (file) {
    case zishi::kCodeFile: need = zishi::CodeFileBytes(classes, ext); break;
    case zishi::kTreeFile: need = zishi::TreeFileBytes(classes); break;
    case zishi::kRatioFile: need = zishi::RatioFileBytes(classes); break;
    case zishi::kDistFile: need = zishi::DistFileBytes(classes); break;
    case zishi::kExtFile: need = zishi::ExtFileBytes(ext); break;
    case zishi::kPrintFile: {
      std::vector<uint8_t> head = FileHead(path, 8);
      // Without the 8 header bytes the two counts cannot be read, so the header itself is the
      // least size to ask for.
      if (head.size() < 8) {
        need = 8;
        break;
      }
      const int32_t d = ReadInt32(&head[0]);
      const int32_t q = ReadInt32(&head[4]);
      need = zishi::PrintFileBytes(profile.classes, d, q);
      // A negative size means that the counts fit no layout; it must be reported here, since the
      // size comparison below would never catch it.
      if (need < 0) {
        return name + " has inconsistent header counts (D = " + std::to_string(d) + ", Q = " +
               std::to_string(q) + " for " + std::to_string(classes) + " classes)";
      }
      break;
    }
    case zishi::kUserFile: {
      std::vector<uint8_t> head = FileHead(path, zishi::kUserCapacity * 2);
      long long users = 0;
      // Counts two-byte codes, low byte first, up to the end marker; the bound makes sure that
      // both bytes of a code are there. Two codes followed by the marker give users = 2.
      while (2 * users + 1 < static_cast<long long>(head.size()) &&
             (head[2 * users] | head[2 * users + 1] << 8) != zishi::kEndMarker) {
        ++users;
      }
      // When the code table itself is cut short the count means nothing, so the size is worked out
      // for 0 users.
      need = zishi::UserFileBytes(head.size() < zishi::kUserCapacity * 2u ? 0 : users);
      break;
    }
    default: break;
  }
  // A size of -1 means the file is gone or no longer regular, which is not the same as short.
  if (size >= 0 && size < need) return Short(name, size, need);
  if (block == zishi::kTreeIndexCheck) return name + " holds an inconsistent cluster index";
  return name + " has its full size, but its " + zishi::kModelBlockNames[block] + " were refused";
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
  // Only kinds 5 and 10 have a second print file; their other names are shared with kinds 0 and 1.
  if (kind == 5) names.push_back("scprint2.dat");
  if (kind == 10) names.push_back("hkprint2.dat");
  for (const std::string& name : names) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes. A missing file passes too:
    // whether it is required is left to the loader.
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
  // Has to come before the load, which would silently skip an optional file of the wrong type.
  std::string refused = NonRegularModelFile(kind, dir);
  if (!refused.empty()) {
    *error = "cannot load the kind " + std::to_string(kind) + " model from " + dir + ": " + refused;
    return false;
  }
  std::string reason;
  zishi::LoadReport report;
  const int32_t rc = zishi_tools::LoadModelFolder(kind, dir, out, &reason, &report);
  if (rc == RC_BAD_ARG) {
    *error = "models directory " + dir + " is not a UTF-8 path";
    return false;
  }
  if (rc != RC_OK) {
    std::string why = DescribeLoadFailure(kind, dir, rc, report);
    *error = "cannot load the kind " + std::to_string(kind) + " model from " + dir +
             ": the library returned " + ResultCodeName(rc);
    // The explanation may be empty, and then the message ends at the result code. With one it
    // reads like "the library returned RC_NO_FILE (17): sctree.dat is missing".
    if (!why.empty()) *error += ": " + why;
    return false;
  }
  return true;
}

void ReleaseModels(LoadedModel* model) { zishi_tools::UnloadModel(model); }

}  // namespace zishi_cli
