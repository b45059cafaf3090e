// Result assembly: class indices to character codes, the result record and its
// confidence flags.
#ifndef ZISHI_API_RESULT_H
#define ZISHI_API_RESULT_H

#include <cstdint>

#include "classify/merge_ext.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi {

// Notes the top class T (0xFFFF for an empty list), then translates the class
// indices of the first nine entries to character codes.  Returns T.
uint16_t TranslateCandidateCodes(const Model* model, RecogWork* work);

// Writes the candidates' codes and distances and the end markers after them;
// later positions are not written.  The one writer of the record's lists.
void WriteReportedCandidates(const ReportedCandidates& list, RecogResult* result);

// Writes codes, distances, vector and both confidence flags by the request's
// kind; positions after the end markers and reserved are not written.
void FillRecogResult(const Model* model, const RecogWork* work, int32_t kind,
                     uint16_t top_class, RecogResult* result);

}  // namespace zishi

#endif  // ZISHI_API_RESULT_H
