// Where the tools find their data: the models folders in the one search order
// of every command, the trainer's default output, and the class lists.
#ifndef ZISHI_TOOLS_COMMON_PATHS_H
#define ZISHI_TOOLS_COMMON_PATHS_H

#include <string>
#include <vector>

namespace zishi_cli {

// The folder of the running executable ("." when it cannot be found).
std::string ExecutableDir();

// The models folders of a family ("sc" or "tc") in search order:
//   $ZISHI_MODELS/<family>            when ZISHI_MODELS is set
//   <executable>/../models/<family>   the build tree's models, or a folder set beside the command
//   <prefix>/share/zishi/models/<family> under the prefix the tree was built for
//   the same under the prefix found from the executable (an installed tree
//   that was moved)
// This is the reader library's ZishiFindModels order, and one more place for
// a moved tree.  A --models option of a command comes before all of them.
std::vector<std::string> ModelsSearchPath(const std::string& family);

// The first folder of the search path that exists, or an empty string.
std::string FindModelsDir(const std::string& family);

// Where `zishi train` writes without --out: $ZISHI_MODELS when set, else the
// models folder beside the executable (<executable>/../models), the place the
// search looks at right after.  The families go to its sc and tc folders.
std::string DefaultTrainingRoot();

// The class lists of the trainer: $ZISHI_CHARSETS when set, else the
// installed share/zishi/charsets (beside the build tree's executable:
// share/zishi/charsets of the build folder).
std::string CharsetsDir();

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_COMMON_PATHS_H
