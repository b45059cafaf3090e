// Processor feature detection and the ZISHI_SIMD override.
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace zishi {
namespace {

SimdLevel ProbeProcessor() {
#if ZISHI_HAVE_AVX2_PATH
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SIMD_AVX2;
#endif
#if ZISHI_HAVE_SSE2
  return SIMD_SSE2;
#else
  return SIMD_SCALAR;
#endif
}

SimdLevel ApplyOverride(SimdLevel level) {
  const char* forced = std::getenv("ZISHI_SIMD");
  if (forced == nullptr) return level;
  if (std::strcmp(forced, "scalar") == 0) return SIMD_SCALAR;
  if (std::strcmp(forced, "sse2") == 0 && level > SIMD_SSE2) return SIMD_SSE2;
  return level;
}

std::atomic<int> g_level{-1};

}  // namespace

SimdLevel DetectSimdLevel() {
  int level = g_level.load(std::memory_order_acquire);
  if (level < 0) {
    level = ApplyOverride(ProbeProcessor());
    g_level.store(level, std::memory_order_release);
  }
  return static_cast<SimdLevel>(level);
}

}  // namespace zishi
