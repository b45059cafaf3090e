// Loading a kind's model from a folder for the reader, with a message that
// names the file behind a failure.
#ifndef ZISHI_READER_MODEL_LOAD_H
#define ZISHI_READER_MODEL_LOAD_H

#include <cstdint>
#include <string>

#include "model/files.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi_read {

// Loads the kind's model files from dir (UTF-8) into state.  RC_OK, or the
// loader's code with error naming the folder, the code and the last file the
// loader asked for (the one it failed on).  Loads run one at a time.
// report, when given, receives where the loader stopped (model/files.h).
int32_t LoadModelFromFolder(int32_t kind, const std::string& dir, zishi::ModelState* state,
                            std::string* error, zishi::LoadReport* report = nullptr);

// "RC_NO_FILE (17)" and the like.
std::string RecogCodeName(int32_t rc);

}  // namespace zishi_read

#endif  // ZISHI_READER_MODEL_LOAD_H
