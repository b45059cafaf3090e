// Result assembly (placeholder until implemented).
#include "api/result.h"
namespace zishi {
uint16_t TranslateCandidateCodes(const Model*, RecogWork* work) { return work->candidates[0].id; }
void FillRecogResult(const Model*, const RecogWork*, int32_t, uint16_t, RecogResult* result) {
  result->codes[0] = 0xFFFF;
  result->distances[0] = 0x7FFF;
}
}  // namespace zishi
