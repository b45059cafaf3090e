// A written model loaded through the library's own loader.
#include <cstring>
#include <mutex>

#include "train/common.h"
#include "zishi/zishi.h"

namespace zishi_tools {

namespace {

// The model folder the path service resolves names into; loads run on one
// thread at a time.
std::string g_load_dir;
std::u16string g_load_path;

const ZishiChar16* ResolveModelPath(const ZishiChar16* name) {
  g_load_path.assign(g_load_dir.begin(), g_load_dir.end());  // ASCII folder names
  g_load_path += u'/';
  for (const ZishiChar16* p = name; *p; ++p) g_load_path += static_cast<char16_t>(*p);
  return reinterpret_cast<const ZishiChar16*>(g_load_path.c_str());
}

}  // namespace

int32_t LoadWrittenModel(const std::string& dir, int32_t kind, LoadedModel** out) {
  static std::mutex load_mutex;
  std::lock_guard<std::mutex> lock(load_mutex);
  *out = nullptr;
  LoadedModel* model = new LoadedModel();
  std::memset(&model->state, 0, sizeof(model->state));
  g_load_dir = dir;
  int32_t rc = zishi::LoadModel(&model->state, kind, &ResolveModelPath);
  if (rc != RC_OK) {
    zishi::ReleaseModel(&model->state);
    delete model;
    return rc;
  }
  *out = model;
  return rc;
}

void ReleaseLoadedModel(LoadedModel* model) {
  if (model == nullptr) return;
  zishi::ReleaseModel(&model->state);
  delete model;
}

}  // namespace zishi_tools
