// Charset profiles, model allocation and release (placeholder until implemented).
#include "model/model.h"
#include "zishi/zishi.h"
namespace zishi {
bool CharsetProfileForKind(int32_t, CharsetProfile*) { return false; }
bool AllocateModel(ModelState*, int32_t) { return false; }
void ReleaseModel(ModelState*) {}
bool AllocateRecogWork(const Model*, RecogWork*) { return false; }
void ReleaseRecogWork(RecogWork*) {}
int32_t LoadModelFiles(ModelState*, int32_t, PathService) { return RC_NO_FILE; }
int32_t LoadModel(ModelState*, int32_t, PathService) { return RC_NO_FILE; }
}  // namespace zishi
