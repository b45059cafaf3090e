// The model's path service over one folder, set for the duration of a load.
#include "reader/model_load.h"

#include <sys/stat.h>

#include <mutex>

namespace zishi_read {
namespace {

// Held by LoadModelFromFolder for a whole load. It guards the two strings below, which FolderPath
// uses without taking the lock itself.
std::mutex load_mutex;
std::u16string service_dir;
std::string last_name;

// The callback handed to the loader: joins service_dir, a slash and the requested name, and
// records the name for the error message. The returned pointer stays valid until the next call on
// the same thread.
const ZishiChar16* QZOCRAPI_CALL FolderPath(const ZishiChar16* name) {
  thread_local std::u16string path;
  path = service_dir;
  path += u'/';
  last_name.clear();
  for (const ZishiChar16* p = name; *p != 0; ++p) {
    path += static_cast<char16_t>(*p);
    // The record is kept in ASCII for the message, while the path above keeps the full UTF-16
    // unit.
    last_name += *p < 0x80 ? static_cast<char>(*p) : '?';
  }
  return reinterpret_cast<const ZishiChar16*>(path.c_str());
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    int extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its continuation bytes are
    // read: E4 B8 alone gives 0 + 2 >= 2.
    if (i + static_cast<size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
      code -= 0x10000;
      *out += static_cast<char16_t>(0xD800 + (code >> 10));
      *out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *out += static_cast<char16_t>(code);
    }
  }
  return true;
}

}  // namespace

std::string RecogCodeName(int32_t rc) {
  const char* name = "unknown code";
  switch (rc) {
    case RC_OK: name = "RC_OK"; break;
    case RC_BAD_ARG: name = "RC_BAD_ARG"; break;
    case RC_NO_MEMORY: name = "RC_NO_MEMORY"; break;
    case RC_BAD_FILE: name = "RC_BAD_FILE"; break;
    case RC_NO_FILE: name = "RC_NO_FILE"; break;
    default: break;
  }
  return std::string(name) + " (" + std::to_string(rc) + ")";
}

int32_t LoadModelFromFolder(int32_t kind, const std::string& dir, zishi::ModelState* state,
                            std::string* error, zishi::LoadReport* report) {
  zishi::LoadReport stopped{zishi::kModelFileCount, zishi::kNoBlock};
  // From here on report is never null, and the early returns below leave it at these starting
  // values.
  if (report == nullptr) report = &stopped;
  *report = stopped;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "the models folder " + dir + " does not exist";
    return RC_NO_FILE;
  }
  std::u16string dir16;
  if (!ToUtf16(dir, &dir16)) {
    *error = "the models folder " + dir + " is not a UTF-8 path";
    return RC_BAD_ARG;
  }
  // Held until return, because last_name is still read after the loader has failed.
  std::lock_guard<std::mutex> lock(load_mutex);
  service_dir = dir16;
  // Otherwise a load that fails before asking for a file would blame one from an earlier load.
  last_name.clear();
  const int32_t rc = zishi::LoadModelReporting(state, kind, FolderPath, report);
  if (rc != RC_OK) {
    std::string file = last_name;
    std::string what;
    if (!file.empty()) {
      struct stat fs;
      // Tells an absent file from one that is there but at which the load stopped.
      what = stat((dir + "/" + file).c_str(), &fs) != 0 ? ": " + file + " is missing"
                                                        : ": at " + file;
    }
    *error = "cannot load the kind " + std::to_string(kind) + " model from " + dir +
             ": the library returned " + RecogCodeName(rc) + what;
  }
  return rc;
}

}  // namespace zishi_read
