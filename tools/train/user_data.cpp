// User fonts and labelled glyph images for the trainer.
#include "train/user_data.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/args.h"

namespace zishi_tools {
namespace {

// Turns what the user names into training input: a font argument becomes a path with a face index
// or family, and a samples folder or manifest becomes a list of image paths with character codes.
// ListLabelledImages builds that list without opening an image; LoadUserSamples then reads each
// one, maps its code to a class and appends its features. A label that does not parse comes back
// as code 0, which both ways of listing turn into an error.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One character of the Basic Multilingual Plane as UTF-8 or U+XXXX; 0 when
// the text is anything else.
char32_t ParseLabel(const std::string& text) {
  // The size test leaves a bare "U" or "u" to be read as an ordinary character below; "U+4E00"
  // gives 0x4E00.
  if (text.size() > 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '+') {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
    return (*end == 0 && v > 0 && v < 0xFFFF) ? static_cast<char32_t>(v) : 0;
  }
  std::u32string decoded = DecodeUtf8Replacing(text);
  // The upper bound keeps every code within 16 bits, which the cast in LoadUserSamples relies on.
  if (decoded.size() != 1 || decoded[0] == 0xFFFD || decoded[0] >= 0xFFFF) return 0;
  return decoded[0];
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool ReadManifest(const std::string& path, std::vector<LabelledImage>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the manifest " + path;
    return false;
  }
  // The slash is kept: "set/list.tsv" gives "set/", while a path without one gives an empty base.
  std::string base = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    // The comment is cut off before the label is parsed, so the character '#' has to be written as
    // U+0023.
    std::string body = Trim(hash == std::string::npos ? line : line.substr(0, hash));
    if (body.empty()) continue;
    size_t tab = body.find('\t');
    LabelledImage image;
    if (tab != std::string::npos) image.code = ParseLabel(Trim(body.substr(tab + 1)));
    if (tab == std::string::npos || image.code == 0) {
      *error = path + ":" + std::to_string(number) + ": want FILE<TAB>CHARACTER";
      return false;
    }
    std::string file = Trim(body.substr(0, tab));
    // file[0] exists: body was trimmed, so its first tab cannot stand at position 0.
    image.path = file[0] == '/' ? file : base + file;
    out->push_back(image);
  }
  return true;
}

}  // namespace

FaceSpec ParseFontArgument(const std::string& text) {
  FaceSpec spec;
  spec.path = text;
  // Splitting at the last colon turns "a:b.ttc:2" into path "a:b.ttc" and index 2.
  size_t colon = text.rfind(':');
  if (IsFile(text) || colon == std::string::npos || colon + 1 == text.size()) return spec;
  spec.path = text.substr(0, colon);
  std::string face = text.substr(colon + 1);
  long index = 0;
  // ParseInt alone would accept a sign or leading blanks, so the digit test makes "+2" a family
  // name. "70000" becomes one too, being above 65535.
  if (face.find_first_not_of("0123456789") == std::string::npos &&
      zishi_cli::ParseInt(face, 0, 65535, &index)) {
    spec.face_index = static_cast<int>(index);
  } else {
    spec.family = face;
  }
  return spec;
}

bool ListLabelledImages(const std::string& dir, std::vector<LabelledImage>* out, std::string* error) {
  out->clear();
  if (IsFile(dir)) return ReadManifest(dir, out, error);
  if (!IsDir(dir)) {
    *error = "no samples folder or manifest " + dir;
    return false;
  }
  if (IsFile(dir + "/manifest.tsv")) return ReadManifest(dir + "/manifest.tsv", out, error);
  for (const std::string& name : ListFolder(dir)) {
    std::string sub = dir + "/" + name;
    // Loose files beside the character folders are passed over without an error.
    if (!IsDir(sub)) continue;
    char32_t code = ParseLabel(name);
    if (code == 0) {
      *error = "the samples folder " + sub + " is not named by one character (or U+XXXX)";
      return false;
    }
    for (const std::string& file : ListFolder(sub)) {
      if (IsFile(sub + "/" + file)) out->push_back({sub + "/" + file, code});
    }
  }
  if (out->empty()) {
    *error = "no images in " + dir + " (a folder per character, or manifest.tsv)";
    return false;
  }
  return true;
}

bool LoadUserSamples(const std::vector<LabelledImage>& images, const GlyphReader& reader,
                     const std::map<uint16_t, int>& class_of, int copies, Samples* out,
                     size_t* skipped, std::string* error) {
  *skipped = 0;
  if (!reader) {
    *error = "this trainer cannot read images";
    return false;
  }
  for (const LabelledImage& image : images) {
    auto found = class_of.find(static_cast<uint16_t>(image.code));
    if (found == class_of.end()) {
      ++*skipped;
      continue;
    }
    Bitmap1 glyph;
    std::string why;
    if (!reader(image.path, &glyph, &why)) {
      *error = image.path + ": " + why;
      // Samples appended from earlier images stay in out.
      return false;
    }
    uint8_t features[256];
    GlyphFeatures(glyph, features);
    // Every copy adds one label and 256 feature values, which keeps the two arrays in step: three
    // copies add 3 labels and 768 values.
    for (int k = 0; k < copies; ++k) {
      out->labels.push_back(found->second);
      out->features.insert(out->features.end(), features, features + 256);
    }
  }
  return true;
}

}  // namespace zishi_tools
