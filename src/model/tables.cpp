// Tables built at load from the tables read from the model files, laid out for
// the SIMD kernels.
#include "model/model.h"

#include "model/ext_leaves.h"

namespace zishi {

void FillExtensionLanes(Model* model) {
  const int32_t count = model->extension_classes > 0 ? model->extension_classes : 0;
  float* lanes = AlignToLine(model->ext_lanes);
  const int32_t blocks = (count + kExtLanes - 1) / kExtLanes;
  for (int32_t b = 0; b < blocks; ++b) {
    for (int32_t j = 0; j < kCoarseDims; ++j) {
      float* line = lanes + (static_cast<size_t>(b) * kCoarseDims + j) * kExtLanes;
      for (int32_t l = 0; l < kExtLanes; ++l) {
        const int32_t t = b * kExtLanes + l;
        line[l] = t < count ? static_cast<float>(model->ext_templates[static_cast<size_t>(t) * kReducedDim + j])
                            : 0.0f;
      }
    }
  }
  BuildExtensionLeaves(model);
}

}  // namespace zishi
