// User character merge (placeholder until implemented).
#include "classify/merge_user.h"
#include "zishi/zishi.h"
namespace zishi {
int32_t MergeUserCandidates(const Model*, RecogWork*) { return RC_OK; }
}  // namespace zishi
