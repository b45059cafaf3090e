// The user file: reading, writing and making templates.
#include "user_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zishi_cli {

UserFileStatus ReadUserFile(const std::string& path, UserFile* file, std::string* error) {
  *file = UserFile();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return UserFileStatus::kAbsent;
    *error = "cannot open " + path + ": " + std::strerror(errno);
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
    uint16_t code = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (code == zishi::kEndMarker) break;
    file->codes.push_back(code);
  }
  const size_t row = zishi::kReducedDim * 2;
  std::vector<uint8_t> rows(file->codes.size() * row);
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
      file->templates[c][j] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    }
  }
  return UserFileStatus::kRead;
}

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
      uint16_t u = static_cast<uint16_t>(v);
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return bytes;
}

int FindUserCode(const UserFile& file, uint16_t code) {
  for (size_t i = 0; i < file.codes.size(); ++i) {
    if (file.codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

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
