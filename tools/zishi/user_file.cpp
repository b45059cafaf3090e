// The user file: reading, writing and making templates.
#include "user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "image_io.h"

namespace zishi_cli {

// Keeps a file of user characters: a code table of fixed size, then one row of 16-bit values per
// character, both low byte first. Reading and serialising mirror each other, so a change of layout
// has to be made in both. A writer first acquires the lock, which settles the real target and
// clears leftover temporary files, and then replaces or clears the file through that lock. Reading
// takes no lock itself. The remaining functions look up a code and average samples into a
// template.
UserFileStatus ReadUserFile(const std::string& path, UserFile* file, std::string* error) {
  *file = UserFile();
  int fd = -1;
  OpenStatus opened = OpenRegularFile(path, &fd, error);
  // A missing file is reported apart from a damaged one, and leaves an empty UserFile.
  if (opened == OpenStatus::kMissing) return UserFileStatus::kAbsent;
  if (opened == OpenStatus::kRefused) return UserFileStatus::kDamaged;
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    // fdopen takes over the descriptor only when it succeeds, so on failure it is closed here;
    // afterwards fclose closes it.
    close(fd);
    return UserFileStatus::kDamaged;
  }
  const size_t table = zishi::kUserCapacity * 2;
  std::vector<uint8_t> bytes(table);
  size_t got = std::fread(bytes.data(), 1, table, f);
  if (got < table) {
    std::fclose(f);
    *error = path + " is damaged: " + std::to_string(got) + " bytes, shorter than its code table";
    return UserFileStatus::kDamaged;
  }
  for (int i = 0; i < zishi::kUserCapacity; ++i) {
    // Low byte first: 57 5B gives 0x5B57.
    uint16_t code = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // The marker ends the list of codes, not the table: the whole table was already read, so the
    // file position stands at the first template whatever the number of codes.
    if (code == zishi::kEndMarker) break;
    file->codes.push_back(code);
  }
  const size_t row = zishi::kReducedDim * 2;
  std::vector<uint8_t> rows(file->codes.size() * row);
  // With no codes there is nothing to read, and rows.data() may be null.
  got = rows.empty() ? 0 : std::fread(rows.data(), 1, rows.size(), f);
  std::fclose(f);
  if (got < rows.size()) {
    *error = path + " is damaged: the templates of its " + std::to_string(file->codes.size()) +
             " characters are cut short";
    *file = UserFile();
    return UserFileStatus::kDamaged;
  }
  file->templates.resize(file->codes.size());
  for (size_t c = 0; c < file->codes.size(); ++c) {
    for (int j = 0; j < zishi::kReducedDim; ++j) {
      const uint8_t* p = &rows[c * row + 2 * j];
      // Going through uint16_t restores the sign: FF FF is 65535 and becomes -1.
      file->templates[c][j] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    }
  }
  return UserFileStatus::kRead;
}

namespace {

// A bare name gives the current folder, and "/name" gives "/" rather than an empty string.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for "NAME.XXXXXX", the temporary files that WriteFileAtomically makes
// beside NAME (six letters or digits).
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  // The 7 is the dot and six characters: for the name "user", only entries of 11 bytes can match,
  // such as "user.aB3x9Z".
  if (entry.size() != name.size() + 7 || entry.compare(0, name.size(), name) != 0) return false;
  if (entry[name.size()] != '.') return false;
  for (size_t i = name.size() + 1; i < entry.size(); ++i) {
    char c = entry[i];
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

UserFileLock::~UserFileLock() {
  // Closing the descriptor also releases the lock, so the lock lasts as long as this object.
  if (fd_ >= 0) close(fd_);
}

bool UserFileLock::Acquire(const std::string& path, int timeout_ms, std::string* error) {
  target_ = path;
  struct stat st;
  // A symbolic link is resolved first, so that the folder locked is the one holding the real file,
  // and writers coming through the link or directly compete for the same lock.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      *error = path + " is a symbolic link to a file that cannot be reached (" +
               std::strerror(errno) + "); nothing was changed";
      return false;
    }
    target_ = resolved;
  }
  const std::string folder = FolderOf(target_);
  // The folder is locked rather than the file, since an atomic replacement puts a new file under
  // the name and a lock on the old one would no longer keep writers apart.
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Non-blocking attempts are repeated every 2 ms so that the deadline can be honoured; the first
  // attempt is made even when timeout_ms is 0. Errors other than a held lock or an interrupted
  // call end the wait at once.
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot lock the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "another writer has held " + target_ + " for " + std::to_string(timeout_ms / 1000) +
               " s; nothing was changed";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Writers take the lock before they make a temporary file, so with the
  // lock held every temporary file of this user file is a dead writer's.
  const std::string name = BaseName(target_);
  // closedir closes the descriptor it was given, so it gets a duplicate. The duplicate shares the
  // lock, which stays held while fd_ is open. If the folder cannot be listed, the clearing is
  // skipped and the lock still counts as acquired.
  int listing = dup(fd_);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr && listing >= 0) close(listing);
  if (dir != nullptr) {
    // Names are gathered first and removed after the listing, so the folder does not change while
    // readdir walks it.
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
      if (IsTemporaryOf(entry->d_name, name)) stale.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& entry : stale) unlinkat(fd_, entry.c_str(), 0);
  }
  return true;
}

bool ReplaceUserFile(const UserFileLock& lock, const std::vector<uint8_t>& bytes,
                     std::string* error) {
  // Writes to the resolved target, so a symbolic link at the original path stays a link.
  return WriteFileAtomically(lock.target(), bytes, error);
}

bool ClearUserFile(const std::string& path, const UserFileLock& lock, std::string* error) {
  // The target differs from path when a link was resolved. Removing path would then delete only
  // the link, so the real file is overwritten with an empty table instead.
  if (lock.target() != path) return ReplaceUserFile(lock, SerializeUserFile(UserFile()), error);
  if (unlink(path.c_str()) != 0) {
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Expects at most kUserCapacity codes, with templates in the same order and number. Unused table
// entries are filled with kEndMarker, so the table keeps its full size even for an empty file.
std::vector<uint8_t> SerializeUserFile(const UserFile& file) {
  std::vector<uint8_t> bytes;
  bytes.reserve(zishi::kUserCapacity * 2 + file.codes.size() * zishi::kReducedDim * 2);
  for (int i = 0; i < zishi::kUserCapacity; ++i) {
    uint16_t code = static_cast<size_t>(i) < file.codes.size() ? file.codes[i] : zishi::kEndMarker;
    bytes.push_back(static_cast<uint8_t>(code & 0xFF));
    bytes.push_back(static_cast<uint8_t>(code >> 8));
  }
  for (const Template& t : file.templates) {
    for (int16_t v : t) {
      // Converted to unsigned before it is split: -2 is 0xFFFE and is written as FE FF.
      uint16_t u = static_cast<uint16_t>(v);
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return bytes;
}

// Gives the index shared by codes and templates, or -1; with duplicates the first one wins.
int FindUserCode(const UserFile& file, uint16_t code) {
  for (size_t i = 0; i < file.codes.size(); ++i) {
    if (file.codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

// Averages each dimension by itself and rounds halves away from zero: 10 and 11 give 10.5, stored
// as 11. On a range failure the dimensions before the failing one are already written to out, so
// callers must not use it after false.
bool MeanTemplate(const std::vector<std::array<float, zishi::kReducedDim>>& samples, Template* out,
                  std::string* error) {
  if (samples.empty()) {
    *error = "no sample";
    return false;
  }
  for (int j = 0; j < zishi::kReducedDim; ++j) {
    double sum = 0;
    for (const auto& s : samples) sum += static_cast<double>(s[j]);
    double mean = std::round(sum / static_cast<double>(samples.size()));
    // The range test comes first: a NaN fails it, and no out-of-range value is
    // ever converted.
    if (!(mean >= -32768.0 && mean <= 32767.0)) {
      *error = "the mean of reduced dimension " + std::to_string(j) + " lies outside the 16-bit range";
      return false;
    }
    (*out)[j] = static_cast<int16_t>(mean);
  }
  return true;
}

}  // namespace zishi_cli
