// Extension charset merge (placeholder until implemented).
#include "classify/merge_ext.h"
namespace zishi {
int32_t MergeExtensionCandidates(const Model*, const RecogWork*, RecogResult*) { return RC_OK; }
}  // namespace zishi
