// Checks on a ModelState: which tables are held, and open files.
#include "support/model_check.h"

#if !defined(_WIN32)
#  include <dirent.h>
#endif

namespace zishi_test {

// Reports resources held by the process or a model state, so that two readings can be compared:
// table pointers of the model and its work area are gathered into one list and the names of the
// non-null ones joined by single spaces, and descriptors are counted from the system's own
// directory of them.
std::string HeldTables(const zishi::ModelState& state) {
  const zishi::Model& m = state.model;
  const zishi::RecogWork& w = state.work;
  struct Entry {
    const char* name;
    const void* pointer;
  };
  const Entry entries[] = {
      {"codes", m.codes},
      {"projection", m.projection},
      {"class_means", m.class_means},
      {"cluster_rows", m.cluster_rows},
      {"cluster_offsets", m.cluster_offsets},
      {"cluster_members", m.cluster_members},
      {"coarse_ratio", m.coarse_ratio},
      {"fine_ratio", m.fine_ratio},
      {"diagonal", m.diagonal},
      {"mqdf_axes", m.mqdf_axes},
      {"mqdf_weights", m.mqdf_weights},
      {"dist_ratio", m.dist_ratio},
      {"ext_codes", m.ext_codes},
      {"ext_templates", m.ext_templates},
      {"ext_lanes", m.ext_lanes},
      {"member_block", m.member_block},
      {"user_templates", m.user_templates},
      {"reduced", w.reduced},
      {"proj_scratch", w.proj_scratch},
      {"candidates", w.candidates},
      {"ext_scratch", w.ext_scratch},
  };
  std::string held;
  for (const Entry& e : entries) {
    if (e.pointer == nullptr) continue;
    if (!held.empty()) held += " ";
    held += e.name;
  }
  return held;
}

// Entries for "." and "..", and the descriptor that opendir itself holds, are in the total, so the
// difference between two calls tells more than one figure.
int OpenFileCount() {
#if defined(_WIN32)
  return -1;
#else
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
#endif
}

}  // namespace zishi_test
