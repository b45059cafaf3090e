// Charset profiles: the counts a charset kind fixes before the model is
// allocated.
#include "model/model.h"

namespace zishi {

bool CharsetProfileForKind(int32_t kind, CharsetProfile* profile) {
  switch (kind) {
    case 0:  // simplified
      *profile = CharsetProfile{0, 4390, 0, 0};
      return true;
    case 1:  // traditional
      *profile = CharsetProfile{1, 5549, 0, 0};
      return true;
    case 5:  // simplified with its extension classes
      *profile = CharsetProfile{0, 4390, 1, 2509};
      return true;
    case 10:  // traditional with the Hong Kong classes
      *profile = CharsetProfile{1, 5549, 1, 4172};
      return true;
    default:
      return false;
  }
}

KeepCounts KeepCountsForSelector(int32_t selector) {
  return selector == 0 ? KeepCounts{800, 300, 20} : KeepCounts{500, 200, 20};
}

}  // namespace zishi
