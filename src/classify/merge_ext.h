// Merge of the extension classes (kinds 5 and 10) with the main candidates.
#ifndef ZISHI_CLASSIFY_MERGE_EXT_H
#define ZISHI_CLASSIFY_MERGE_EXT_H

#include <cstdint>

#include "classify/best_six.h"
#include "classify/sums.h"
#include "model/model.h"

namespace zishi {

// Candidates as the result record reports them, best first: character codes
// and reported distances.
constexpr int kReportedCandidates = 9;
struct ReportedCandidates {
  int32_t count;  // 0 to kReportedCandidates
  uint16_t codes[kReportedCandidates];
  int16_t distances[kReportedCandidates];
};

// Merges at most five penalised extension candidates among the main ones
// (the candidate list after the user merge, codes translated).  Sets *merged
// to true and fills out with the merged list when an extension candidate is
// within reach; sets it to false, and leaves out alone, when the main list
// stands as it is.  Returns RC_OK, or RC_NO_MEMORY (*merged false) when the
// work list cannot be allocated.
int32_t MergeExtensionCandidates(const Model* model, const RecogWork* work,
                                 ReportedCandidates* out, bool* merged);

// The six nearest extension templates on the first 20 dimensions, found
// through the leaves of the templates (model/ext_leaves.h) from the leaf whose
// centre lies nearest to x: a leaf is left out, after a few dimensions, when
// all its templates lie farther than the sixth distance found so far, so the
// six found are the six nearest of all.  True, with them in top (ascending),
// when their distances are distinct, below the search's initial best, and
// every other template is farther: the first cut of the full search is then
// exactly these six, since its limit (twice a distance never below the sixth
// smallest) lies above them.  False otherwise (top undefined); the full
// search then decides.  room: the distance room of the work room (count
// rounded up to 16 values, at a line boundary); list: room for one entry
// per leaf (count / 16 rounded up).  *lines: the lines of the leaf lanes
// read.
bool NearestExtensionSix(const Model* model, const float* x, float* room, uint16_t* list,
                         Candidate top[kBestSix], int32_t* lines);

// True when the templates with d below limit (count of them in d), partially
// sorted to six, give exactly top (the six smallest as TrackTopSix leaves
// them): the six smallest distances are distinct, below the limit, and every
// other template is farther than all six.  Otherwise the partial sort alone
// decides the order of equal distances.
bool IsFirstCutPlain(const SumKernels& sums, const Candidate top[6], const float* d,
                     int32_t count, float limit);

}  // namespace zishi

#endif  // ZISHI_CLASSIFY_MERGE_EXT_H
