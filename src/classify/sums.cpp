// The one choice of summation kernels per process, made at the first use.
#include "classify/sums.h"

namespace zishi {

const SumKernels* SumKernelsForLevel(SimdLevel level) {
  switch (level) {
    case SIMD_SCALAR:
      return &kScalarSumKernels;
    case SIMD_SSE2:
      return Sse2SumKernels();
    case SIMD_AVX2:
      return Avx2SumKernels();
    case SIMD_AVX512:
      return Avx512SumKernels();
  }
  return nullptr;
}

const SumKernels& ActiveSumKernels() {
  static const SumKernels* const chosen = [] {
    // The best table at or below the processor's level.
    for (int level = DetectSimdLevel(); level > SIMD_SCALAR; --level) {
      const SumKernels* kernels = SumKernelsForLevel(static_cast<SimdLevel>(level));
      if (kernels != nullptr) return kernels;
    }
    return &kScalarSumKernels;
  }();
  return *chosen;
}

}  // namespace zishi
