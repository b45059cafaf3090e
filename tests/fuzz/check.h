// The fuzz targets' one assertion: always on, whatever the build type, so
// that a broken property stops the run at once with a message and a stack.
#ifndef ZISHI_TESTS_FUZZ_CHECK_H
#define ZISHI_TESTS_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace zishi_fuzz {

// Prints where and what failed, then aborts (libFuzzer and the sanitizers
// turn the abort into a crash report with the input saved).
[[noreturn]] inline void CheckFailed(const char* file, int line, const char* condition,
                                     const char* detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, condition,
               detail[0] != 0 ? " -- " : "", detail);
  std::fflush(stderr);
  std::abort();
}

// The optional detail of ZISHI_CHECK.
inline const char* CheckDetail() { return ""; }
inline const char* CheckDetail(const char* detail) { return detail; }

}  // namespace zishi_fuzz

// ZISHI_CHECK(condition) or ZISHI_CHECK(condition, "detail"): never compiled out.
#define ZISHI_CHECK(condition, ...)                                                    \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      ::zishi_fuzz::CheckFailed(__FILE__, __LINE__, #condition,                         \
                                ::zishi_fuzz::CheckDetail(__VA_ARGS__));             \
    }                                                                                  \
  } while (0)

// ZISHI_CHECK_EQ(a, b): both sides are integers; prints both values.
#define ZISHI_CHECK_EQ(a, b)                                                           \
  do {                                                                                 \
    long long zishi_check_a = static_cast<long long>(a);                              \
    long long zishi_check_b = static_cast<long long>(b);                              \
    if (zishi_check_a != zishi_check_b) {                                              \
      char zishi_check_text[96];                                                       \
      std::snprintf(zishi_check_text, sizeof zishi_check_text, "%lld != %lld",        \
                    zishi_check_a, zishi_check_b);                                     \
      ::zishi_fuzz::CheckFailed(__FILE__, __LINE__, #a " == " #b, zishi_check_text);   \
    }                                                                                  \
  } while (0)

#endif  // ZISHI_TESTS_FUZZ_CHECK_H
