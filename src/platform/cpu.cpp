// Processor feature detection and the ZISHI_SIMD override.
#include "platform/cpu.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

#if ZISHI_HAVE_AVX2_PATH
#  include <cpuid.h>
#endif

namespace zishi {
namespace {

#if ZISHI_HAVE_AVX2_PATH
// The features register the operating system enables (XCR0).
uint64_t EnabledStateComponents() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// AVX2 needs the instructions (CPUID leaf 7, EBX bit 5; AVX itself, leaf 1,
// ECX bit 28) and the operating system saving the SSE and AVX register
// state (OSXSAVE, then XCR0 bits 1 and 2).
bool HasAvx2() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  if ((EnabledStateComponents() & 0x6) != 0x6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0;
}

// AVX-512 (F, leaf 7 EBX bit 16) with the opmask and the upper halves of the
// wide registers saved too (XCR0 bits 5 to 7).
bool HasAvx512() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!HasAvx2()) return false;
  if ((EnabledStateComponents() & 0xE6) != 0xE6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 16)) != 0;
}
#endif

SimdLevel ProbeProcessor() {
#if ZISHI_HAVE_AVX2_PATH
  if (HasAvx512()) return SIMD_AVX512;
  if (HasAvx2()) return SIMD_AVX2;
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
  if (std::strcmp(forced, "avx2") == 0 && level > SIMD_AVX2) return SIMD_AVX2;
  return level;
}

std::atomic<int> g_level{-1};

}  // namespace

namespace {

// Whether CPUID leaf 7 (subleaf 0) reports every bit of ebx_bits in EBX and
// of ecx_bits in ECX; false where the leaf is missing or the build has no
// path that would use them.
bool Leaf7Has(unsigned int ebx_bits, unsigned int ecx_bits) {
#if ZISHI_HAVE_AVX2_PATH
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & ebx_bits) == ebx_bits && (ecx & ecx_bits) == ecx_bits;
#else
  (void)ebx_bits;
  (void)ecx_bits;
  return false;
#endif
}

}  // namespace

bool ProcessorHasBmi2() { return Leaf7Has(1u << 8, 0); }

// BW (EBX bit 30), VBMI (ECX bit 1) and BITALG (ECX bit 12).
bool ProcessorHasBitShuffle() { return Leaf7Has(1u << 30, (1u << 1) | (1u << 12)); }

bool ProcessorHasVectorLengths() { return Leaf7Has(1u << 31, 0); }

SimdLevel DetectSimdLevel() {
  int level = g_level.load(std::memory_order_acquire);
  if (level < 0) {
    level = ApplyOverride(ProbeProcessor());
    g_level.store(level, std::memory_order_release);
  }
  return static_cast<SimdLevel>(level);
}

}  // namespace zishi
