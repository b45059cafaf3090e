// The recognition model: charset profile counts, the model tables read from the
// model files, and the per-recognition tables that every recognition rewrites.
#ifndef ZISHI_MODEL_MODEL_H
#define ZISHI_MODEL_MODEL_H

#include <cstddef>
#include <cstdint>

#include "zishi/qzocrapi.h"

namespace zishi {

// Fixed dimensions of every model.
constexpr int kFeatureCount = 256;  // directional contour features
constexpr int kReducedDim = 96;     // reduced dimension N
constexpr int kAxisCount = 20;      // MQDF principal axes per class K
constexpr int kClusterCount = 300;  // coarse clusters
constexpr int kCoarseDims = 20;     // dimensions of the cluster and first class match
constexpr int kUserCapacity = 1024; // user characters at most
constexpr int kDiagonalRecord = kReducedDim + 4;  // 96 divisors + float constant
constexpr int kDistRatioRecord = 20;              // bytes 12..15: ratio threshold
constexpr uint16_t kEndMarker = 0xFFFF;

// The extension templates' lane table: blocks of kExtLanes templates, each
// block kCoarseDims lines of kExtLanes single-precision values (dimension j of
// templates 16b .. 16b + 15, one 64-byte line per dimension), so that a SIMD
// register holds one dimension of consecutive templates.  Lanes past the last
// template hold 0.
constexpr int kExtLanes = 16;
constexpr int kCentreBlocks = (kClusterCount + kExtLanes - 1) / kExtLanes;
constexpr size_t kLineBytes = 64;

// Floats to allocate for the lane table of count templates, room for the
// alignment to a line included.
// Behind it, from line boundaries, the leaf tables of model/ext_leaves.h: the
// templates again in leaf order, the leaves' centres and the template of each
// lane.
inline size_t ExtensionLaneFloats(int32_t count) {
  const size_t blocks = count > 0 ? (static_cast<size_t>(count) + kExtLanes - 1) / kExtLanes : 0;
  const size_t block_floats = static_cast<size_t>(kExtLanes) * kCoarseDims;
  const size_t centre_blocks = (blocks + kExtLanes - 1) / kExtLanes;
  const size_t id_floats = (blocks * kExtLanes * sizeof(uint16_t) + kLineBytes - 1) / kLineBytes *
                           (kLineBytes / sizeof(float));
  return 2 * blocks * block_floats + centre_blocks * block_floats + id_floats +
         kLineBytes / sizeof(float);
}

// The first line boundary at or after p.
template <typename T>
inline T* AlignToLine(T* p) {
  const uintptr_t at = (reinterpret_cast<uintptr_t>(p) + kLineBytes - 1) & ~(kLineBytes - 1);
  return reinterpret_cast<T*>(at);
}

// The place of feature i's column in the projection by columns: the columns
// of each lane of the eight-lane sums (i modulo 8) one after another, so that
// a lane's terms are read in one pass.
constexpr int32_t ProjectionColumnSlot(int32_t i) { return (i % 8) * 32 + i / 8; }

// The coarse search's members for one setting of options bit 0, built at
// load.  Cluster c's size[c] members, left-out classes dropped, take the lanes
// start[c] .. start[c] + size[c] - 1 (start[c] a multiple of kExtLanes): ids
// holds their class indices, lanes the first kCoarseDims values of their
// means, laid out as the extension lane table (whole blocks of kExtLanes
// lanes from a line boundary, lanes past a cluster's members 0).  largest is
// the largest size.
struct ClusterMembers {
  const int32_t* start;
  const int32_t* size;
  const uint16_t* ids;
  const float* lanes;
  int32_t largest;
};

// One list entry: see classify/candidates.h for the list convention.
struct Candidate {
  uint16_t id;  // class index, cluster index or character code; 0xFFFF ends a list
  float aux;    // squared Euclidean distance in the reduced space
  float dist;   // ranking score, smaller is better
};

// The counts a charset kind fixes.
struct CharsetProfile {
  int32_t selector;          // 0 simplified family, 1 traditional family
  int32_t classes;           // 4390 or 5549
  uint8_t extension;         // kinds 5 and 10
  int32_t extension_classes; // 2509 or 4172 (kinds 5, 10)
};

// Returns true and fills profile for kinds 0, 1, 5 and 10; false otherwise.
bool CharsetProfileForKind(int32_t kind, CharsetProfile* profile);

// The coarse search's keep counts of a family: the classes the collection
// gathers at least (whole clusters at a time), and the entries kept after the
// first and the second pruning.
struct KeepCounts {
  int32_t coarse;
  int32_t first_fine;
  int32_t second_fine;
};
// selector 0: the simplified family, otherwise the traditional one.
KeepCounts KeepCountsForSelector(int32_t selector);

// Model tables and counts, read-only once loaded.  Every table pointer is null
// while the table is not allocated.
struct Model {
  // Counts and flags fixed at load.
  int32_t classes;
  int32_t reduced_dim;   // always kReducedDim
  int32_t axis_count;    // always kAxisCount
  uint8_t extension;
  int32_t extension_classes;
  int32_t cluster_count; // always kClusterCount
  int32_t coarse_keep;
  int32_t first_fine_keep;
  int32_t second_fine_keep;
  int32_t fine_method;   // 0..5, from the print file's header counts
  int32_t diag_classes;  // D: classes 0..D-1 are the diagonal group
  int32_t mqdf_classes;  // Q: classes D..classes-1 are the MQDF group
  float mqdf_scale;
  uint8_t dist_ratio_present;
  int32_t user_count;    // U, 0..1024

  // Tables.
  uint16_t* codes;                 // classes UTF-16 codes
  float* projection;               // kReducedDim rows of kFeatureCount weights
  int16_t* class_means;            // classes rows of kReducedDim
  int16_t** cluster_rows;          // block: 300 row starts, then 300 rows of 20 values
  int16_t* cluster_offsets;        // 300 starts within cluster_members
  uint16_t* cluster_members;       // classes + 300 entries, each cluster ended by 0xFFFF
  float* coarse_ratio;             // classes
  float* fine_ratio;               // classes
  uint8_t* diagonal;               // D records of kDiagonalRecord bytes
  int8_t* mqdf_axes;               // Q blocks of kAxisCount x kReducedDim
  float* mqdf_weights;             // Q records of kAxisCount + 1 (weights, constant)
  uint8_t* dist_ratio;             // classes records of kDistRatioRecord bytes
  uint16_t* ext_codes;             // extension_classes codes
  int16_t* ext_templates;          // extension_classes rows of kReducedDim
  float* ext_lanes;                // lane table of ext_templates (from its first line boundary)
  void* member_block;              // the member tables below, in one block; null when the lists
                                   // were too long to copy (the search then walks the clusters)
  ClusterMembers members[2];       // by options bit 0
  const float* centre_lanes;       // the cluster centres in the lane layout, kCentreBlocks
                                   // blocks (lanes past the last cluster 0); in member_block
  const float* projection_columns; // the projection by columns: column i (kReducedDim weights
                                   // of feature i) at kReducedDim * ProjectionColumnSlot(i),
                                   // from a line boundary; in member_block
  uint8_t projection_finite;       // every projection weight is finite
  uint16_t user_codes[kUserCapacity];
  int16_t* user_templates;         // user_count rows of kReducedDim
};

// Fills the allocated ext_lanes from ext_templates.
void FillExtensionLanes(Model* model);

// Bytes of the extension merge's work room for count templates: the work
// list (count + 1 entries), then the distances of whole lane blocks from a
// line boundary.
inline size_t ExtensionScratchBytes(int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t blocks = (n + kExtLanes - 1) / kExtLanes;
  return (n + 1) * sizeof(Candidate) +
         (blocks * kExtLanes + kLineBytes / sizeof(float)) * sizeof(float);
}

// Per-recognition tables: each thread that recognises needs its own.
struct RecogWork {
  float* reduced;          // kReducedDim: the glyph's ReducedVector
  float* proj_scratch;     // kAxisCount: MQDF axis projections
  Candidate* candidates;   // classes slots: the candidate array
  void* ext_scratch;       // ExtensionScratchBytes of the model (kinds 5 and 10); while
                           // null, the extension merge allocates its own room
  int32_t final_count;     // entries left by the coarse search
  uint8_t options;         // options byte of the current request
  uint16_t side;           // work bitmap side S of the current request
  uint8_t unpacked[48 * 48];  // the unpacked normalised glyph
};

// The process-wide state behind the exported interface.
struct ModelState {
  Model model;
  RecogWork work;
};

// Allocates every table whose size the profile fixes, in a fixed order, after
// the caller has set classes, reduced_dim, axis_count, extension and
// extension_classes.  On failure every table is released and false returned.
bool AllocateModel(ModelState* state, int32_t selector);

// Releases every allocated table of the state and nulls its pointer; counts and
// flags stay.  Running it twice does nothing the second time.
void ReleaseModel(ModelState* state);

// Per-recognition tables for one more thread over a loaded model.
bool AllocateRecogWork(const Model* model, RecogWork* work);
void ReleaseRecogWork(RecogWork* work);

// Resolves a bare model file name to the path to open (the host's path
// service in the DLL); a null result counts as a file that cannot be opened.
typedef const ZishiChar16* (QZOCRAPI_CALL* PathService)(const ZishiChar16* name);

// Reads the model files of the selector's family into the allocated tables.
// Returns RC_OK, RC_NO_FILE, RC_BAD_FILE or RC_NO_MEMORY; on failure the
// caller releases the model.
int32_t LoadModelFiles(ModelState* state, int32_t selector, PathService paths);

// The profile step, AllocateModel and LoadModelFiles for a kind; on failure
// the state holds no table.  Releases a held model first.
int32_t LoadModel(ModelState* state, int32_t kind, PathService paths);

}  // namespace zishi

#endif  // ZISHI_MODEL_MODEL_H
