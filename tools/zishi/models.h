// Where the command finds its models, and loading them with a report that
// names the file behind a failure.
#ifndef ZISHI_TOOLS_ZISHI_MODELS_H
#define ZISHI_TOOLS_ZISHI_MODELS_H

#include <cstdint>
#include <memory>
#include <string>

#include "common/loaded_model.h"
#include "model/files.h"
#include "model/model.h"

namespace zishi_cli {

// True for the four charset kinds 0, 1, 5 and 10.
bool IsKnownKind(long kind);

// "sc" for kinds 0 and 5, "tc" for kinds 1 and 10.
const char* FamilyPrefix(int kind);

// The models folder of the kind's family when no --models is given: the
// reader library's ZishiFindModels, else the first existing folder of the
// search path (paths.h), or, when none exists, the folder `zishi train`
// writes by default.
std::string DefaultModelsDir(int kind);

// The same, but empty when no folder of the search path exists.
std::string FoundModelsDir(int kind);

// The user file of the kind's family in a models folder.
std::string UserFilePath(const std::string& dir, int kind);

// "RC_NO_FILE (17)" and the like.
std::string ResultCodeName(int32_t rc);

// Describes where a load of the kind's model from dir failed with rc, from
// the loader's report: the file that is missing or cannot be read, shorter
// than its layout (model/files.h) or refused at a block; empty when the load
// did not reach the files.
std::string DescribeLoadFailure(int kind, const std::string& dir, int32_t rc, const zishi::LoadReport& report);

using zishi_tools::LoadedModel;

// Loads the kind's model from dir through a path service that maps each bare
// file name to dir/name.  On failure error says which file and which result
// code; nothing is held.  Loads run one at a time.
bool LoadModels(int kind, const std::string& dir, LoadedModel* out, std::string* error);

// Releases a loaded model.
void ReleaseModels(LoadedModel* model);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_MODELS_H
