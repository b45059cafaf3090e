// A charset model loaded from a folder through the reader's path service, as
// every tool holds one.
#ifndef ZISHI_TOOLS_COMMON_LOADED_MODEL_H
#define ZISHI_TOOLS_COMMON_LOADED_MODEL_H

#include <cstdint>
#include <memory>
#include <string>

#include "model/files.h"
#include "model/model.h"

namespace zishi_tools {

// A loaded model, released when it goes.  The state is large and must not
// move: it stays behind the pointer.
struct LoadedModel {
  std::unique_ptr<zishi::ModelState> state;
  int kind = 0;
  std::string dir;
  const zishi::Model* model() const { return &state->model; }
  LoadedModel() = default;
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;
  ~LoadedModel();
};

// Loads the kind's model files from the folder dir (a UTF-8 path) into out,
// releasing what out held.  Returns the library's result code (RC_BAD_ARG
// for a folder name that is not UTF-8); on failure error names the folder,
// the code and the file the loader failed on, and out holds nothing.  Loads
// run one at a time.  report, when given, receives the file and block the
// loader stopped at (model/files.h).
int32_t LoadModelFolder(int kind, const std::string& dir, LoadedModel* out, std::string* error,
                        zishi::LoadReport* report = nullptr);

// Releases what the model holds (nothing when it holds nothing).
void UnloadModel(LoadedModel* model);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_LOADED_MODEL_H
