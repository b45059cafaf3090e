// Recognition of boxes of binarised images over one shared model, one set of
// per-recognition tables per worker thread, results in input order.
#include "recognizer.h"

#include <algorithm>
#include <malloc.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/request.h"
namespace zishi_cli {

namespace {

// The box scaled down by factor into a bitmap of its own: a pixel is ink when
// at least a quarter of its factor x factor block is.
void ScaleBoxDown(const Bitmap& bitmap, const Box& box, int factor, Bitmap* out) {
  const int width = (box.right - box.left + factor - 1) / factor;
  const int height = (box.bottom - box.top + factor - 1) / factor;
  out->width = width;
  out->height = height;
  out->stride = (width + 7) >> 3;
  out->bits.assign(size_t(out->stride) * height, 0);
  out->rows.resize(height);
  std::vector<int> counts(width);
  for (int y = 0; y < height; ++y) {
    std::fill(counts.begin(), counts.end(), 0);
    const int y0 = box.top + y * factor;
    const int y1 = std::min(box.bottom, y0 + factor);
    for (int sy = y0; sy < y1; ++sy) {
      for (int sx = box.left; sx < box.right; ++sx) counts[(sx - box.left) / factor] += bitmap.Ink(sx, sy);
    }
    uint8_t* row = &out->bits[size_t(y) * out->stride];
    for (int x = 0; x < width; ++x) {
      const int x0 = box.left + x * factor;
      const int area = (y1 - y0) * (std::min(box.right, x0 + factor) - x0);
      if (4 * counts[x] >= area) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    out->rows[y] = row;
  }
}

bool AllZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

void RecognizeBox(const zishi::Model* model, zishi::RecogWork* work, const Bitmap& bitmap,
                  const Box& box, int32_t kind, uint8_t options, bool want_trace,
                  CharOutcome* outcome) {
  const int longest = std::max(box.bottom - box.top, box.right - box.left);
  if (longest > kMaxGlyphSide) {
    const int factor = (longest + kMaxGlyphSide - 1) / kMaxGlyphSide;
    Bitmap scaled;
    ScaleBoxDown(bitmap, box, factor, &scaled);
    Box whole;
    whole.bottom = scaled.height;
    whole.right = scaled.width;
    RecognizeBox(model, work, scaled, whole, kind, options, want_trace, outcome);
    return;
  }
  const RecogRequest request = zishi_tools::BoxRequest(kind, options, bitmap.rows.empty() ? nullptr : bitmap.rows.data(),
                                                       box.top, box.bottom, box.left, box.right);
  std::memset(&outcome->result, 0, sizeof outcome->result);
  if (want_trace) {
    outcome->trace.reset(new zishi::RecogTrace());
  } else {
    outcome->trace.reset();
  }
  outcome->rc = zishi::RecognizeCharacter(model, work, &request, &outcome->result, outcome->trace.get());
  std::memcpy(outcome->reduced, work->reduced, sizeof outcome->reduced);
  if (outcome->rc == RC_OK && AllZero(work->unpacked, sizeof work->unpacked)) {
    // The normalised glyph is empty: whatever the library ranked came from
    // an all-zero feature vector.
    outcome->rc = kRcNoInk;
    outcome->error = "no ink: the box holds no glyph that can be recognised";
  } else if (outcome->rc == RC_BAD_ARG) {
    outcome->error = "the library refused the request";
  } else if (outcome->rc == RC_NO_MEMORY) {
    outcome->error = "out of memory";
  } else if (outcome->rc != RC_OK) {
    outcome->error = "recognition failed";
  }
}

bool RunInOrder(const zishi::Model* model, size_t count, int threads,
                const std::function<void(size_t, zishi::RecogWork*)>& task,
                const std::function<void(size_t)>& emit, std::string* error) {
  // One heap arena for every thread: an arena of its own would reserve 64 MB
  // of address space per thread beyond what the thread uses.  The large
  // blocks of an image are mapped and returned one by one anyway.
  static std::once_flag arenas;
  std::call_once(arenas, [] { mallopt(M_ARENA_MAX, 1); });
  const int workers = zishi_tools::PoolWorkers(count, threads);
  std::vector<zishi::RecogWork> works(workers);
  for (int t = 0; t < workers; ++t) {
    std::memset(&works[t], 0, sizeof works[t]);
    if (!zishi::AllocateRecogWork(model, &works[t])) {
      for (int k = 0; k < t; ++k) zishi::ReleaseRecogWork(&works[k]);
      *error = "cannot allocate the recognition tables";
      return false;
    }
  }
  zishi_tools::RunPool(count, workers, [&](size_t i, int t) { task(i, &works[t]); }, emit);
  for (zishi::RecogWork& work : works) zishi::ReleaseRecogWork(&work);
  return true;
}

}  // namespace zishi_cli
