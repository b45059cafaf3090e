// The folder of trained models (sc/ and tc/) the benchmarks read:
// ZISHI_BENCH_MODELS, else the build's default.
#ifndef ZISHI_BENCH_BENCH_MODELS_H
#define ZISHI_BENCH_BENCH_MODELS_H

#include <cstdlib>
#include <string>

inline std::string ModelsRoot() {
  if (const char* env = std::getenv("ZISHI_BENCH_MODELS")) {
    if (*env) return env;
  }
#ifdef ZISHI_BENCH_MODELS_DIR
  return ZISHI_BENCH_MODELS_DIR;
#else
  return "build/models";
#endif
}

#endif  // ZISHI_BENCH_BENCH_MODELS_H
