// The three exported functions over the one process-wide model.
#include "api/recognize.h"
#include "model/model.h"
#include "zishi/qzocrapi.h"
#include "zishi/zishi.h"

namespace {

// The model and the per-recognition tables behind the exported interface; the
// caller serialises every call.  Zero-initialised: no table is held.
zishi::ModelState g_state;

bool IsValidKind(int32_t kind) { return kind == 0 || kind == 1 || kind == 5 || kind == 10; }

}  // namespace

extern "C" {

ZISHI_API int32_t ZISHI_CALL LoadChineseLibrary(const LibraryRequest* request) {
  if (request == nullptr) return RC_BAD_ARG;
  return zishi::LoadModel(&g_state, request->kind, MakeSystemPathDataW);
}

ZISHI_API int32_t ZISHI_CALL FreeChineseLibrary(const LibraryRequest* request) {
  if (request == nullptr || !IsValidKind(request->kind)) return RC_BAD_ARG;
  zishi::ReleaseModel(&g_state);
  return RC_OK;
}

ZISHI_API int32_t ZISHI_CALL RecogChineseChar(const RecogRequest* request, RecogResult* result) {
  return zishi::RecognizeCharacter(&g_state.model, &g_state.work, request, result, nullptr);
}

}  // extern "C"
