/*
 * Owns the life of a loaded model. A load builds a fresh state and hands it over only on success,
 * and reloading and destruction both go through UnloadModel.
 */
#include "common/loaded_model.h"

#include "reader/model_load.h"
#include "zishi/zishi.h"

namespace zishi_tools {

LoadedModel::~LoadedModel() { UnloadModel(this); }

int32_t LoadModelFolder(int kind, const std::string& dir, LoadedModel* out, std::string* error,
                        zishi::LoadReport* report) {
  UnloadModel(out);
  std::unique_ptr<zishi::ModelState> state(new zishi::ModelState());
  const int32_t rc = zishi_read::LoadModelFromFolder(kind, dir, state.get(), error, report);
  if (rc != RC_OK) {
    // ReleaseModel needs the state alive, so it runs before the unique_ptr deletes it.
    zishi::ReleaseModel(state.get());
    return rc;
  }
  out->state = std::move(state);
  out->kind = kind;
  out->dir = dir;
  return rc;
}

void UnloadModel(LoadedModel* model) {
  if (model->state) zishi::ReleaseModel(model->state.get());
  model->state.reset();
}

}  // namespace zishi_tools
