// Which SIMD paths this processor and this process may use, decided once.
#ifndef ZISHI_PLATFORM_CPU_H
#define ZISHI_PLATFORM_CPU_H

namespace zishi {

enum SimdLevel {
  SIMD_SCALAR = 0,  // the plain reference kernels
  SIMD_SSE2 = 1,
  SIMD_AVX2 = 2,
  SIMD_AVX512 = 3   // AVX2 and, where they pay, AVX-512 (F) kernels
};

// The best level the processor supports, lowered by the environment variable
// ZISHI_SIMD ("scalar", "sse2", "avx2"), which the tests use to force the reference
// kernels.  Decided at the first call and fixed afterwards.
SimdLevel DetectSimdLevel();

// Whether the processor has the BMI2 bit gather and deposit (PEXT, PDEP),
// used by the image stages at the AVX-512 level only, on whose processors
// they take a few cycles (on some older ones far more).
bool ProcessorHasBmi2();

// Whether the processor has the AVX-512 byte and bit shuffles (BW, VBMI and
// BITALG: byte permutes across a register and the bit select within each
// 64-bit lane), used by the image stages at the AVX-512 level only.
bool ProcessorHasBitShuffle();

// Whether the processor has the AVX-512 forms of 128- and 256-bit
// instructions (VL), which reach all 32 vector registers.
bool ProcessorHasVectorLengths();

}  // namespace zishi

#endif  // ZISHI_PLATFORM_CPU_H
