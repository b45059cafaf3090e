// Scratch directories and environment settings for tests, on Linux and on
// Windows (the win32 test programs run under Wine).
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <process.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace zishi_test {
namespace {

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// Keeps the names of directories made by one process apart, even when two are made within the same
// clock tick or on different threads.
std::atomic<unsigned> g_counter{0};

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string leaf = prefix + "-" + std::to_string(ProcessId()) + "-" +
                       std::to_string(g_counter++) + "-" + std::to_string(ticks % 1000000);
    std::filesystem::path candidate = base / leaf;
    // create_directory returns false without an error when the name already exists. Either way the
    // next attempt takes a new counter value and so a new name.
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      path_ = candidate.string();
      return;
    }
  }
  std::fprintf(stderr, "TempDir: cannot create a directory under %s\n", base.string().c_str());
  // Stops the test program here, since with an empty path_ File would give names relative to the
  // working directory.
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, which a destructor
  // must not do. A directory that cannot be removed is left behind silently.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

void SetEnvironment(const std::string& name, const std::string& value, bool unset) {
#if defined(_WIN32)
  // The CRT keeps its own copy of the environment, which _wgetenv reads; the
  // wide form keeps the narrow and wide copies in step.
  std::string entry = name + "=" + (unset ? std::string() : value);
  // A length of -1 makes the call convert up to and including the terminator, so wide_len counts
  // it too.
  int wide_len = MultiByteToWideChar(CP_UTF8, 0, entry.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, entry.c_str(), -1, &wide[0], wide_len);
  // With unset the entry ends at its equals sign, which the CRT takes as a request to remove the
  // variable.
  _wputenv(wide.c_str());
  std::wstring wname(name.begin(), name.end());
  std::wstring wvalue(value.begin(), value.end());
  SetEnvironmentVariableW(wname.c_str(), unset ? nullptr : wvalue.c_str());
#else
  if (unset) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name.c_str());
  had_old_ = old != nullptr;
  // Copied before SetEnvironment runs, because changing the environment may invalidate the pointer
  // from getenv.
  if (had_old_) old_ = old;
  SetEnvironment(name, value);
}

// Nested objects for the same name must go in reverse order of creation, as scopes ensure, or an
// inner value would be put back last.
ScopedEnv::~ScopedEnv() { SetEnvironment(name_, old_, !had_old_); }

long long FileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

}  // namespace zishi_test
