// One recognition from the caller's request to the result record, over a
// loaded model and a set of per-recognition tables.
#ifndef ZISHI_API_RECOGNIZE_H
#define ZISHI_API_RECOGNIZE_H

#include <cstdint>

#include "image/normalise.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi {

// What a recognition passed through, for tools that show the stages.
struct RecogTrace {
  int32_t aspect;                 // NormaliseGlyph's result
  uint8_t norm[288];              // the packed 48 x 48 glyph
  float features[kFeatureCount];
  Candidate coarse[32];           // the coarse list (at most 30 entries)
  int32_t coarse_count;
  Candidate fine[11];             // the ranked list before translation
  int32_t fine_count;
};

// Runs the request's glyph path, the front half of every recognition: checks
// the request's limits (RC_BAD_ARG, nothing written), then the work bitmap of
// side S (*side), the copy of the box, normalisation (trim, smoothing, the
// 48 x 48 mapping; NormaliseGlyph's result in *aspect), unpacking and the
// 256 contour features.  The kind and options are not looked at.  Returns
// RC_OK, RC_BAD_ARG or RC_NO_MEMORY (the work bitmap; *side is set).
int32_t PrepareRequestGlyph(const RecogRequest* request, int32_t* side, uint8_t norm[kNormBytes],
                            uint8_t unpacked[kUnpackedBytes], float features[kFeatureCount],
                            int32_t* aspect);

// Checks the request (kind, options, limits) and runs the whole sequence.
// Reentrant: the model is only read, work belongs to the caller.  trace may be
// null.  Returns the codes of RecogChineseChar.
int32_t RecognizeCharacter(const Model* model, RecogWork* work, const RecogRequest* request,
                           RecogResult* result, RecogTrace* trace);

}  // namespace zishi

#endif  // ZISHI_API_RECOGNIZE_H
