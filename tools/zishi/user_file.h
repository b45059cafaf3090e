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

// Reads the user file; kDamaged (with the reason in error) when it is shorter
// than its code table or than the templates its codes announce.
UserFileStatus ReadUserFile(const std::string& path, UserFile* file, std::string* error);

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
