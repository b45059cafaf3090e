// The 32-bit side of the identity check: loads zishi.dll, runs the request
// stream over the model sets in MODELS and writes the output to OUT; or, with
// --golden, writes the model sets itself into a scratch folder, runs the
// stream and compares its hashes with the golden ones (exit status 1 when
// they differ).
//   identity_producer.exe MODELS OUT
//   identity_producer.exe --golden
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "identity_cases.h"
#include "identity_models.h"
#include "support/temp_dir.h"

namespace {

void SetDataDir(const std::string& dir) { zishi_test::SetEnvironment("ZISHI_DATA_DIR", dir); }

// The stream on model sets of its own, against the golden hashes.
int RunGolden(const identity::Api& api) {
  zishi_test::TempDir dir("zishi-golden");
  const std::string models = dir.File("models");
  CreateDirectoryA(models.c_str(), nullptr);
  if (!identity::WriteModelSets(api, models)) {
    std::fprintf(stderr, "identity_producer: cannot write the model sets in %s\n", models.c_str());
    return 1;
  }
  std::string report;
  if (!identity::MatchesGolden(identity::RunAll(api, models, nullptr), &report)) {
    std::fprintf(stderr, "identity_producer: the stream's hashes differ from the golden ones\n%s",
                 report.c_str());
    return 1;
  }
  std::printf("identity_producer: the stream matches its golden hashes\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool golden = argc == 2 && std::strcmp(argv[1], "--golden") == 0;
  if (argc != 3 && !golden) {
    std::fprintf(stderr, "usage: identity_producer MODELS OUT | identity_producer --golden\n");
    return 2;
  }
  HMODULE library = LoadLibraryW(L"zishi.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "identity_producer: cannot load zishi.dll (error %lu)\n", GetLastError());
    return 1;
  }
  identity::Api api;
  api.load = reinterpret_cast<identity::LoadFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "LoadChineseLibrary")));
  api.free = reinterpret_cast<identity::FreeFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "FreeChineseLibrary")));
  api.recog = reinterpret_cast<identity::RecogFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "RecogChineseChar")));
  api.set_data_dir = SetDataDir;
  if (api.load == nullptr || api.free == nullptr || api.recog == nullptr) {
    std::fprintf(stderr, "identity_producer: zishi.dll lacks an export\n");
    return 1;
  }
  if (golden) {
    const int status = RunGolden(api);
    FreeLibrary(library);
    return status;
  }
  std::vector<uint8_t> out = identity::RunAll(api, argv[1], nullptr);
  if (!identity::WriteBytes(argv[2], out)) {
    std::fprintf(stderr, "identity_producer: cannot write %s\n", argv[2]);
    return 1;
  }
  FreeLibrary(library);
  return 0;
}
