/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the target,
 * so a reader of the path sees either the old content or the new. The old file's mode and owner
 * are read first and applied to the temporary file before the rename. Each failure after the
 * temporary file is made removes it again.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zishi_tools {
namespace {

// A temporary file beside path: "path.XXXXXX", opened for writing.
int OpenTemporaryBeside(const std::string& path, std::string* temp_path) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // sizeof counts the terminating null, which mkstemp needs as it rewrites the X's in place.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  int fd = mkstemp(name.data());
  if (fd >= 0) *temp_path = name.data();
  return fd;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The permission bits and owner the new file takes: the old file's, or the
  // usual ones under the umask.
  struct stat old;
  const bool replacing = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // umask can be read only by setting it, so the old mask is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~mask);

  std::string temp;
  int fd = OpenTemporaryBeside(path, &temp);
  if (fd < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    *error = why;
    close(fd);
    unlink(temp.c_str());
    return false;
  };
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from done.
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  if (replacing) {
    struct stat now;
    if (fstat(fd, &now) != 0) return fail("cannot write " + temp + ": " + std::strerror(errno));
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
      return fail("cannot give the new " + path + " the owner of the old one: " + std::strerror(errno));
    }
  }
  // After the owner: a change of owner may clear the set-id bits.
  if (fchmod(fd, mode) != 0) return fail("cannot set the mode of " + temp + ": " + std::strerror(errno));
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(fd) != 0) return fail("cannot write " + temp + ": " + std::strerror(errno));
  // Does not go through fail, which would close the descriptor a second time.
  if (close(fd) != 0) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace zishi_tools
