// The evaluation fonts, and finding a family's face in a font collection.
#include "train/common.h"

namespace zishi_tools {

// Lists a family's font files and finds which face inside a file bears a wanted name. The entries
// here leave the family name empty, so ResolveFace takes face 0 for them if it loads.
std::vector<FaceSpec> EvaluationFaces(int family) {
  const std::string base = "/usr/share/fonts/truetype/";
  if (family == kFamilySimplified) {
    return {{base + "arphic-gbsn00lp/gbsn00lp.ttf", ""}, {base + "arphic-gkai00mp/gkai00mp.ttf", ""}};
  }
  return {{base + "arphic-bsmi00lp/bsmi00lp.ttf", ""}, {base + "arphic-bkai00mp/bkai00mp.ttf", ""}};
}

bool ResolveFace(FaceSpec* spec) {
  for (int index = 0; index < 16; ++index) {
    Font font;
    if (!LoadFont(spec->path, index, &font)) return false;
    std::string family = font.family;  // "family style"
    ReleaseFont(&font);
    // The added space keeps a wanted name from matching a longer word that merely starts with it.
    if (spec->family.empty() || family.rfind(spec->family + " ", 0) == 0 ||
        family == spec->family) {
      spec->face_index = index;
      return true;
    }
  }
  return false;
}

}  // namespace zishi_tools
