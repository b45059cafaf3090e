// The model files of a family: their names, the blocks each holds in the
// order the loader reads them, their sizes, and the fine method that the
// print file's header counts select.  The loader, the trainer's writer, the
// test models and the command's messages all take the layout from here.
#ifndef ZISHI_MODEL_FILES_H
#define ZISHI_MODEL_FILES_H

#include <cstdint>

#include "model/model.h"

namespace zishi {

// The seven files of a family, in the order the loader reads them.
enum ModelFileId : int32_t {
  kCodeFile = 0,
  kTreeFile,
  kPrintFile,
  kRatioFile,
  kDistFile,  // optional
  kExtFile,   // extension kinds only
  kUserFile,  // optional
  kModelFileCount
};

// The bare file names, [file][family]: family 0 simplified (kinds 0, 5), 1
// traditional (kinds 1, 10).  The traditional family's extension file holds
// the Hong Kong classes.
constexpr const char* kModelFileNames[kModelFileCount][2] = {
    {"sccode.uni", "tccode.uni"},    {"sctree.dat", "tctree.dat"}, {"scprint.dat", "tcprint.dat"},
    {"scserht.dat", "tcserht.dat"},  {"scdist.dat", "tcdist.dat"}, {"scprint2.dat", "hkprint2.dat"},
    {"scuser.dat", "tcuser.dat"},
};

constexpr const char* FamilyFileName(int32_t family, ModelFileId file) {
  return kModelFileNames[file][family == 0 ? 0 : 1];
}

// The blocks of the files, in file order.  kNoBlock: the file could not be
// opened (or nothing failed).
enum ModelBlockId : int32_t {
  kNoBlock = 0,
  kCodeMainBlock,        // code file: class codes, 2 bytes each
  kCodeExtBlock,         // code file: extension class codes
  kTreeCentreBlock,      // tree file: 300 cluster centres of 20 int16
  kTreeMemberBlock,      // tree file: classes + 300 member indices
  kTreeOffsetBlock,      // tree file: 300 list offsets
  kTreeIndexCheck,       // tree file: the cluster lists as a whole
  kPrintCountBlock,      // print file: the header counts D and Q (int32 each)
  kPrintProjectionBlock, // print file: 96 x 256 float projection
  kPrintMeanBlock,       // print file: classes x 96 int16 means
  kPrintAxisBlock,       // print file: Q x 20 x 96 int8 axes
  kPrintWeightBlock,     // print file: Q x 21 float weights
  kPrintScaleBlock,      // print file: one float, MQDF methods only
  kPrintDiagonalBlock,   // print file: D records of 100 bytes
  kRatioCoarseBlock,     // ratio file: classes coarse ratios (float)
  kRatioFineBlock,       // ratio file: classes fine ratios (float)
  kDistRecordBlock,      // distance-ratio file: classes records of 20 bytes
  kExtTemplateBlock,     // extension file: extension classes x 96 int16
  kUserCodeBlock,        // user file: 1024 codes, 0xFFFF after the last
  kUserTemplateBlock,    // user file: one 96 x int16 template per code
  kModelBlockCount
};

// What each block is, for messages.
constexpr const char* kModelBlockNames[kModelBlockCount] = {
    "the file itself",       "class codes",          "extension class codes",
    "cluster centres",       "cluster members",      "cluster offsets",
    "cluster index",         "header counts",        "projection",
    "class means",           "MQDF axes",            "MQDF weights",
    "MQDF scale",            "diagonal records",     "coarse ratios",
    "fine ratios",           "distance-ratio records", "extension templates",
    "user codes",            "user templates",
};

// The fine method of the print file's header counts (D diagonal classes, Q
// MQDF classes), or -1 for a refused pair.
constexpr int32_t ChooseFineMethod(int32_t classes, int32_t d, int32_t q) {
  if (d == 0 && q == 0) return 0;
  if (d == classes) return q == 0 ? 1 : -1;
  if (d > 0 && d < classes && static_cast<int64_t>(d) + q == classes) {
    if (q >= 2000) return 2;
    if (q >= 1000) return 4;
    return 3;
  }
  if (d == 0 && q == classes) return 5;
  return -1;
}

// The bytes each file holds for its counts.
constexpr int64_t CodeFileBytes(int64_t classes, int64_t ext_classes) { return (classes + ext_classes) * 2; }
constexpr int64_t TreeFileBytes(int64_t classes) {
  return int64_t{kClusterCount} * kCoarseDims * 2 + (classes + kClusterCount) * 2 + int64_t{kClusterCount} * 2;
}
// -1 for a refused pair of header counts.
constexpr int64_t PrintFileBytes(int32_t classes, int32_t d, int32_t q) {
  const int32_t method = ChooseFineMethod(classes, d, q);
  if (method < 0) return -1;
  const int64_t n = kReducedDim;
  return 8 + n * kFeatureCount * 4 + int64_t{classes} * n * 2 + int64_t{q} * (kAxisCount * n + (kAxisCount + 1) * 4) +
         (method >= 2 ? 4 : 0) + int64_t{d} * kDiagonalRecord;
}
constexpr int64_t RatioFileBytes(int64_t classes) { return classes * 8; }
constexpr int64_t DistFileBytes(int64_t classes) { return classes * kDistRatioRecord; }
constexpr int64_t ExtFileBytes(int64_t ext_classes) { return ext_classes * kReducedDim * 2; }
constexpr int64_t UserFileBytes(int64_t users) { return int64_t{kUserCapacity} * 2 + users * kReducedDim * 2; }

// Where a load stopped: the file and the block the loader was at when it
// failed.  file is kModelFileCount and block kNoBlock after a load that did
// not reach the files (bad kind, no memory for the tables) or succeeded.
struct LoadReport {
  int32_t file;
  int32_t block;
};

// LoadModel, noting in *report where it failed.
int32_t LoadModelReporting(ModelState* state, int32_t kind, PathService paths, LoadReport* report);

}  // namespace zishi

#endif  // ZISHI_MODEL_FILES_H
