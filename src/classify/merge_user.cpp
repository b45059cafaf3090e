// User character merge: the user templates nearest to the glyph are inserted
// into the main list in front of the first model candidate that lies farther
// away, with scores converted to the main list's scale.
#include "classify/merge_user.h"

#include "classify/candidates.h"
#include "classify/convert.h"
#include "platform/heap.h"
#include "zishi/zishi.h"

namespace zishi {
namespace {

constexpr float kPruningFactor = 1.2f;      // 0x3F99999A: limit = 1.2 x aux of entry 4
constexpr int32_t kUserKept = 5;            // user candidates ranked and inserted at most
constexpr float kFirstPlaceFactor = 0.9090909f;  // 0x3F68BA2E
constexpr float kMeanFactor = 0.5f;         // 0x3F000000
constexpr float kLeastScore = 1.0f;         // 0x3F800000
constexpr int kAdjustedPositions = 10;      // positions 0..9 take the whole-number adjustment
constexpr int kSearchedPositions = 9;       // insertion positions 0..8
constexpr int kLastMoved = 9;               // entries up to position 9 move down

// Squared Euclidean distance over all reduced dimensions, summed in order.
float TemplateDistance(const float* x, const int16_t* t) {
  float sum = 0.0f;
  for (int j = 0; j < kReducedDim; ++j) {
    float d = x[j] - static_cast<float>(t[j]);
    sum += d * d;
  }
  return sum;
}

// Position of the end marker among positions 0..limit-1, or limit when the
// list reaches that far.
int EndPosition(const Candidate* list, int limit) {
  int n = 0;
  while (n < limit && list[n].id != kEndMarker) ++n;
  return n;
}

}  // namespace

void InsertUserCandidate(Candidate* list, uint16_t code, float u, float r) {
  int l = 0;
  while (l < kSearchedPositions && list[l].id != kEndMarker && !(list[l].aux > u)) ++l;
  if (l == kSearchedPositions || list[l].id == kEndMarker) return;

  // Move positions l..9 one place down; a shorter list moves its end marker.
  int last = EndPosition(list, kLastMoved + 1);
  if (last > kLastMoved) last = kLastMoved;
  for (int p = last; p >= l; --p) list[p + 1] = list[p];

  float score = u / r;
  float next = list[l + 1].dist;
  if (score > next) {
    score = l == 0 ? next * kFirstPlaceFactor : (list[l - 1].dist + next) * kMeanFactor;
  }
  if (score < kLeastScore) score = kLeastScore;
  list[l].id = code;
  list[l].aux = u;
  list[l].dist = score;
}

int32_t MergeUserCandidates(const Model* model, RecogWork* work) {
  int32_t count = model->user_count;
  if (count <= 0) return RC_OK;
  Candidate* users =
      static_cast<Candidate*>(HeapAllocate((static_cast<size_t>(count) + 1) * sizeof(Candidate)));
  if (users == nullptr) return RC_NO_MEMORY;

  Candidate* list = work->candidates;
  int main_length = EndPosition(list, 5);
  if (main_length == 0) {
    // No model candidate to stand beside: nothing is inserted.
    HeapRelease(users);
    return RC_OK;
  }

  for (int32_t i = 0; i < count; ++i) {
    users[i].id = static_cast<uint16_t>(i);
    users[i].dist = TemplateDistance(work->reduced,
                                     model->user_templates + static_cast<size_t>(i) * kReducedDim);
  }
  users[count].id = kEndMarker;

  // The fifth model candidate's distance, or the last one's in a shorter list.
  float limit = kPruningFactor * list[main_length - 1].aux;
  int32_t n = FilterCandidates(users, limit);
  if (n == 0) {
    HeapRelease(users);
    return RC_OK;
  }
  PartialSortCandidates(users, n, kUserKept);
  for (int k = 0; users[k].id != kEndMarker; ++k) {
    users[k].id = model->user_codes[users[k].id];
    users[k].aux = users[k].dist;
  }

  // Every score gains the adjustment, 0 included (which turns a -0 score into +0).
  float a = static_cast<float>(ScoreAdjustment(list[0].dist));
  for (int p = 0; p < kAdjustedPositions && list[p].id != kEndMarker; ++p) list[p].dist += a;
  float r = list[0].aux / list[0].dist;

  for (int k = 0; users[k].id != kEndMarker; ++k) {
    InsertUserCandidate(list, users[k].id, users[k].dist, r);
  }

  HeapRelease(users);
  return RC_OK;
}

}  // namespace zishi
