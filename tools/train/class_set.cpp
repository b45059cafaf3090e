// The class lists of a family, read from the charset folder.
#include <cstdio>
#include <fstream>

#include "train/common.h"

namespace zishi_tools {
namespace {

// Appends the codes in file order, duplicates included. After a bad line, the codes read before it
// remain in the vector.
bool ReadList(const std::string& path, std::vector<uint16_t>* codes, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    unsigned value = 0;
    // Only the start of the line is parsed, so text after the code is ignored. U+4E00 passes,
    // while U+20000 is refused because codes are stored in 16 bits.
    if (std::sscanf(line.c_str(), "U+%x", &value) != 1 || value == 0 || value > 0xFFFF ||
        value == 0xFFFF) {
      *error = path + ":" + std::to_string(number) + ": not a BMP code point line";
      return false;
    }
    codes->push_back(static_cast<uint16_t>(value));
  }
  return true;
}

}  // namespace

bool LoadClassSet(const std::string& dir, int family, ClassSet* set, std::string* error) {
  // ReadList appends, so a reused set must be emptied first.
  set->codes.clear();
  set->ext_codes.clear();
  // Any family other than simplified gets the traditional lists and counts.
  std::string main = family == kFamilySimplified ? "simplified.txt" : "traditional.txt";
  std::string ext =
      family == kFamilySimplified ? "simplified_extension.txt" : "hongkong_extension.txt";
  if (!ReadList(dir + "/" + main, &set->codes, error)) return false;
  if (!ReadList(dir + "/" + ext, &set->ext_codes, error)) return false;
  size_t want = family == kFamilySimplified ? 4390 : 5549;
  size_t want_ext = family == kFamilySimplified ? 2509 : 4172;
  // The counts must match exactly, so a shortened or extended list is refused. The set stays
  // filled, so callers must check the result.
  if (set->codes.size() != want || set->ext_codes.size() != want_ext) {
    *error = "class lists in " + dir + " have the wrong counts";
    return false;
  }
  return true;
}

}  // namespace zishi_tools
