// Compiler, operating system and processor facts, in one place.  Stage code
// uses these macros and never tests the platform itself.
#ifndef ZISHI_PLATFORM_PLATFORM_H
#define ZISHI_PLATFORM_PLATFORM_H

#if defined(__GNUC__) || defined(__clang__)
#  define ZISHI_INLINE inline __attribute__((always_inline))
#  define ZISHI_NOINLINE __attribute__((noinline))
#  define ZISHI_LIKELY(x) __builtin_expect(!!(x), 1)
#  define ZISHI_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#  define ZISHI_INLINE inline
#  define ZISHI_NOINLINE
#  define ZISHI_LIKELY(x) (x)
#  define ZISHI_UNLIKELY(x) (x)
#endif

#if defined(__x86_64__) || defined(_M_X64)
#  define ZISHI_X86_64 1
#else
#  define ZISHI_X86_64 0
#endif

// Both builds have SSE2: x86-64 always, i686 by -msse2 -mfpmath=sse.
#if defined(__SSE2__)
#  define ZISHI_HAVE_SSE2 1
#else
#  define ZISHI_HAVE_SSE2 0
#endif

#if defined(__i386__) || defined(_M_IX86)
#  define ZISHI_X86_32 1
#else
#  define ZISHI_X86_32 0
#endif

// An AVX2 path chosen at run time exists in both builds, x86-64 and i686
// (the DLL): its kernels are compiled for that target only, and used where
// the processor has AVX2 and the operating system saves the wide registers.
#if (ZISHI_X86_64 || ZISHI_X86_32) && (defined(__GNUC__) || defined(__clang__))
#  define ZISHI_HAVE_AVX2_PATH 1
#  define ZISHI_TARGET_AVX2 __attribute__((target("avx2")))
#  define ZISHI_TARGET_AVX512 __attribute__((target("avx2,avx512f")))
#  define ZISHI_TARGET_AVX512_VL __attribute__((target("avx2,avx512f,avx512vl")))
#  define ZISHI_TARGET_BMI2 __attribute__((target("bmi2")))
#  define ZISHI_TARGET_BITSHUFFLE __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512bitalg")))
#else
#  define ZISHI_HAVE_AVX2_PATH 0
#  define ZISHI_TARGET_AVX2
#  define ZISHI_TARGET_AVX512
#  define ZISHI_TARGET_AVX512_VL
#  define ZISHI_TARGET_BMI2
#  define ZISHI_TARGET_BITSHUFFLE
#endif

// GCC 12's AVX-512 integer intrinsics pass an undefined merge source to
// their builtins, which its uninitialised-use checks report at each call:
// code that uses them stands between these two marks.
#if defined(__GNUC__) && !defined(__clang__)
#  define ZISHI_BEGIN_AVX512_INTRINSICS                                   \
    _Pragma("GCC diagnostic push")                                       \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")        \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#  define ZISHI_END_AVX512_INTRINSICS _Pragma("GCC diagnostic pop")
#else
#  define ZISHI_BEGIN_AVX512_INTRINSICS
#  define ZISHI_END_AVX512_INTRINSICS
#endif

#endif  // ZISHI_PLATFORM_PLATFORM_H
