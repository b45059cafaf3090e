// Stand-in host path service on Windows: a bare UTF-16 name becomes
// %ZISHI_DATA_DIR%\name, or <folder of QZOCRAPI.DLL>\models\name.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "path_join.h"
#include "zishi/qzocrapi.h"

namespace {

// The one buffer every call reuses: a returned path stays valid until the next
// call.
wchar_t g_path[qzocrapi::kPathCapacity];
wchar_t g_dir[qzocrapi::kPathCapacity];

// The data directory: ZISHI_DATA_DIR when set and not empty, otherwise the
// folder "models" beside this DLL.
bool DataDirectory(size_t* len) {
  const wchar_t* env = _wgetenv(L"ZISHI_DATA_DIR");
  if (env != nullptr && env[0] != 0) {
    size_t n = std::wcslen(env);
    if (n + 1 > qzocrapi::kPathCapacity) return false;
    std::wmemcpy(g_dir, env, n + 1);
    *len = n;
    return true;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&MakeSystemPathDataW), &self)) {
    return false;
  }
  DWORD got = GetModuleFileNameW(self, g_dir, qzocrapi::kPathCapacity);
  if (got == 0 || got >= qzocrapi::kPathCapacity) return false;
  size_t n = got;
  while (n > 0 && g_dir[n - 1] != L'\\' && g_dir[n - 1] != L'/') --n;
  static const wchar_t kModels[] = L"models";
  size_t extra = sizeof kModels / sizeof kModels[0] - 1;
  if (n + extra + 1 > qzocrapi::kPathCapacity) return false;
  std::wmemcpy(g_dir + n, kModels, extra + 1);
  *len = n + extra;
  return true;
}

void LogRequest(const wchar_t* name) {
  const wchar_t* log_path = _wgetenv(L"ZISHI_PATH_LOG");
  if (log_path == nullptr || log_path[0] == 0) return;
  std::FILE* log = _wfopen(log_path, L"a");
  qzocrapi::LogName(log, name);
  if (log != nullptr) std::fclose(log);
}

}  // namespace

extern "C" QZOCRAPI_API const ZishiChar16* QZOCRAPI_CALL MakeSystemPathDataW(const ZishiChar16* name) {
  if (name == nullptr) return nullptr;
  LogRequest(name);
  size_t dir_len = 0;
  if (!DataDirectory(&dir_len)) return nullptr;
  if (!qzocrapi::JoinPath(g_dir, dir_len, name, L'\\', g_path)) return nullptr;
  return g_path;
}
