// The 32-bit side of the identity check: loads zishi.dll, runs the request
// stream over the model sets in MODELS and writes the output to OUT.
//   identity_producer.exe MODELS OUT
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "identity_cases.h"

namespace {

// The stand-in path service reads the C runtime's wide environment; the
// process environment is set too.
void SetDataDir(const std::string& dir) {
  std::wstring wide(dir.begin(), dir.end());
  std::wstring entry = L"ZISHI_DATA_DIR=" + wide;
  _wputenv(entry.c_str());
  SetEnvironmentVariableW(L"ZISHI_DATA_DIR", wide.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: identity_producer MODELS OUT\n");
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
  std::vector<uint8_t> out = identity::RunAll(api, argv[1], nullptr);
  if (!identity::WriteBytes(argv[2], out)) {
    std::fprintf(stderr, "identity_producer: cannot write %s\n", argv[2]);
    return 1;
  }
  FreeLibrary(library);
  return 0;
}
