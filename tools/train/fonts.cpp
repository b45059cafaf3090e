// The fonts the models are trained from.
#include "train/common.h"

#include <cctype>

namespace zishi_tools {

// Names a family's training fonts and reduces a face to its typeface. A .ttc collection holds
// several faces, so each entry pairs a path with the family name to find in it, and one path can
// recur under different names, as uming.ttc does for TW and HK. Any value other than
// kFamilySimplified gets the second list.
std::vector<FaceSpec> TrainingFaces(int family) {
  const std::string noto = "/usr/share/fonts/opentype/noto/";
  const std::string arphic = "/usr/share/fonts/truetype/arphic/";
  const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
  if (family == kFamilySimplified) {
    return {{noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
            {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK SC"},
            {arphic + "uming.ttc", "AR PL UMing CN"},
            {arphic + "ukai.ttc", "AR PL UKai CN"},
            {wqy, "WenQuanYi Zen Hei"},
            {noto + "NotoSansCJK-Bold.ttc", "Noto Sans CJK SC"},
            {noto + "NotoSerifCJK-Bold.ttc", "Noto Serif CJK SC"}};
  }
  return {{noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK TC"},
          {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK TC"},
          {arphic + "uming.ttc", "AR PL UMing TW"},
          {arphic + "ukai.ttc", "AR PL UKai TW"},
          {wqy, "WenQuanYi Zen Hei"},
          {noto + "NotoSansCJK-Bold.ttc", "Noto Sans CJK TC"},
          {noto + "NotoSerifCJK-Bold.ttc", "Noto Serif CJK TC"},
          {arphic + "uming.ttc", "AR PL UMing HK"},
          {arphic + "ukai.ttc", "AR PL UKai HK"},
          {noto + "NotoSansCJK-Regular.ttc", "Noto Sans CJK HK"},
          {noto + "NotoSerifCJK-Regular.ttc", "Noto Serif CJK HK"}};
}

std::string TypefaceOf(const FaceSpec& face) {
  std::string name = face.family.empty() ? face.path : face.family;
  size_t space = name.rfind(' ');
  // Cuts a suffix of one space and two capitals: "AR PL UMing CN" has its last space at 11 of 14
  // characters, so 3 remain and "AR PL UMing" is left, while "WenQuanYi Zen Hei" stays whole.
  if (space != std::string::npos && name.size() - space == 3 && std::isupper(static_cast<unsigned char>(name[space + 1])) &&
      std::isupper(static_cast<unsigned char>(name[space + 2]))) {
    name.resize(space);
  }
  return name;
}

}  // namespace zishi_tools
