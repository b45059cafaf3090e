// Scratch directories for test model sets, and pointing the stand-in path
// service (ZISHI_DATA_DIR) at one.
#ifndef ZISHI_TESTS_SUPPORT_TEMP_DIR_H
#define ZISHI_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace zishi_test {

// A fresh empty directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zishi");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const;  // path/name

 private:
  std::string path_;
};

// Sets an environment variable for the object's lifetime and restores the
// earlier value (or its absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_;
};

// Points the stand-in path service at dir.
class ScopedDataDir {
 public:
  explicit ScopedDataDir(const std::string& dir) : env_("ZISHI_DATA_DIR", dir) {}

 private:
  ScopedEnv env_;
};

// Sets (or, with unset, removes) an environment variable of this process in a
// way the stand-in path service sees on both platforms.
void SetEnvironment(const std::string& name, const std::string& value, bool unset = false);

// The file's size in bytes, or -1 when it cannot be read.
long long FileSize(const std::string& path);

}  // namespace zishi_test

#endif  // ZISHI_TESTS_SUPPORT_TEMP_DIR_H
