// The user file: 1024 UTF-16 codes (the list ends at the first 0xFFFF), then
// one row of 96 signed 16-bit values per listed character.
#ifndef ZISHI_TOOLS_ZISHI_USER_FILE_H
#define ZISHI_TOOLS_ZISHI_USER_FILE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"

namespace zishi_cli {

using Template = std::array<int16_t, zishi::kReducedDim>;

struct UserFile {
  std::vector<uint16_t> codes;     // at most kUserCapacity
  std::vector<Template> templates; // one per code
};

enum class UserFileStatus { kAbsent, kRead, kDamaged };

// Reads the user file; kDamaged (with the reason in error) when it is not a
// regular file (it is opened without waiting, so a FIFO never blocks), or is
// shorter than its code table or than the templates its codes announce.
UserFileStatus ReadUserFile(const std::string& path, UserFile* file, std::string* error);

// The exclusive right to change one user file.  Every change of a user file
// (read, change, replace) runs with the lock held, so that writers running
// at the same time take effect one after the other and none undoes another.
// The lock is the kernel's flock on the folder that holds the file (the
// link's target's folder for a symbolic link): it goes with the process, so
// a killed writer never leaves a lock behind, and it leaves no file in the
// folder.
class UserFileLock {
 public:
  UserFileLock() = default;
  ~UserFileLock();
  UserFileLock(const UserFileLock&) = delete;
  UserFileLock& operator=(const UserFileLock&) = delete;

  // Resolves the user file (a symbolic link to its target; a link to nothing
  // is refused), waits for the lock of its folder (at most timeout_ms), and
  // removes the temporary files that killed writers left beside it.  False
  // with the reason in error.
  bool Acquire(const std::string& path, int timeout_ms, std::string* error);

  // The file to read and replace: the user file, or the target of its link.
  const std::string& target() const { return target_; }

 private:
  int fd_ = -1;
  std::string target_;
};

// Replaces the locked user file with the bytes: a temporary file beside it,
// written, given the old file's permission bits and owner (the umask's
// defaults for a new file), flushed and renamed over it.  On failure nothing
// is left behind and the old file is untouched.
bool ReplaceUserFile(const UserFileLock& lock, const std::vector<uint8_t>& bytes,
                     std::string* error);

// Takes the last character out: deletes a plain user file (a folder without
// user characters has no user file), and writes an empty code table through
// a symbolic link, so that the link keeps working.
bool ClearUserFile(const std::string& path, const UserFileLock& lock, std::string* error);

// The file's bytes: the codes, 0xFFFF in every unused entry, then the rows.
// A file written here and read back gives the same bytes.
std::vector<uint8_t> SerializeUserFile(const UserFile& file);

// Position of the code in the file, or -1.
int FindUserCode(const UserFile& file, uint16_t code);

// The template of a character: the mean of its samples' reduced vectors,
// rounded to the nearest integer (halves away from zero).  False when there
// is no sample, or a mean is not a number or lies outside the 16-bit range.
bool MeanTemplate(const std::vector<std::array<float, zishi::kReducedDim>>& samples, Template* out,
                  std::string* error);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_USER_FILE_H
