// Training on the user's own print: font arguments, labelled image folders
// and manifests, and a quick model trained with --font and --samples through
// the command that reads the added print.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/png.h"
#include "render/render.h"
#include "train/user_data.h"

namespace zishi_tools {
namespace {

// The two font files come from fixed system paths. The model test is skipped when either cannot be
// loaded, while the argument test uses the first path only as text to parse.
const char* kKaiGb = "/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf";
const char* kSungGb = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";

// Owns one temporary directory for the length of a test and deletes it with its contents on
// destruction.
struct Scratch {
  std::string root;
  Scratch() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // holds the real name afterwards. On failure root stays empty.
    char pattern[] = "/tmp/zishi-user-data-XXXXXX";
    root = mkdtemp(pattern) ? pattern : "";
  }
  ~Scratch() {
    // Without a root there is nothing to delete. The quotes keep the path one word for the shell.
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
  // mkdir creates one level only, so a parent must be made first: "folders" before "folders/字".
  std::string Dir(const std::string& name) const {
    std::string path = root + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call reads it. Empty text still creates the file.
  void Write(const std::string& path, const std::string& text) const { std::ofstream(path) << text; }
};

TEST(UserData, FontArguments) {
  struct Case {
    std::string text, path, family;
    int face;
  };
  const std::string existing = kKaiGb;
  // After the last colon a number becomes the face index and other text the family name, with -1
  // for a face that was not given. A colon with nothing behind it stays part of the path.
  const Case cases[] = {
      {"/x/font.ttc:2", "/x/font.ttc", "", 2},
      {"/x/font.ttc:Noto Sans CJK TC", "/x/font.ttc", "Noto Sans CJK TC", -1},
      {"/x/font.ttf", "/x/font.ttf", "", -1},
      {"/x/font.ttf:", "/x/font.ttf:", "", -1},
      {existing, existing, "", -1},
  };
  for (const Case& c : cases) {
    FaceSpec spec = ParseFontArgument(c.text);
    EXPECT_EQ(spec.path, c.path) << c.text;
    EXPECT_EQ(spec.family, c.family) << c.text;
    EXPECT_EQ(spec.face_index, c.face) << c.text;
  }
}

TEST(UserData, FoldersAndManifests) {
  Scratch s;
  std::string folders = s.Dir("folders");
  s.Dir("folders/字");
  s.Dir("folders/U+4E00");
  // Written in the order b, a, so the check that a.png comes first shows sorting and not creation
  // order. The files are empty, so listing them must not depend on decoding them.
  s.Write(folders + "/字/b.png", "");
  s.Write(folders + "/字/a.png", "");
  s.Write(folders + "/U+4E00/x.pbm", "");
  s.Write(folders + "/notes.txt", "");  // files beside the folders are not samples
  std::vector<LabelledImage> images;
  std::string error;
  ASSERT_TRUE(ListLabelledImages(folders, &images, &error)) << error;
  ASSERT_EQ(images.size(), 3u);
  // The folder name U+4E00 is the code of 一, which comes before 字 (U+5B57).
  EXPECT_EQ(images[0].code, U'一');
  EXPECT_EQ(images[1].path, folders + "/字/a.png");
  EXPECT_EQ(images[2].code, U'字');

  std::string listed = s.Dir("listed");
  // Covers a comment line, a blank line, a relative path joined to the folder, an absolute path
  // kept as it is, and 国 given both as itself and as U+56FD with a comment after it.
  s.Write(listed + "/manifest.tsv", "# file, character\nscan/1.png\t国\n\n/abs/2.png\tU+56FD  # same\n");
  ASSERT_TRUE(ListLabelledImages(listed, &images, &error)) << error;
  // The vector still held three images from the first listing, so a size of 2 also shows that the
  // result is replaced and not appended to.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].path, listed + "/scan/1.png");
  EXPECT_EQ(images[1].path, "/abs/2.png");
  EXPECT_EQ(images[1].code, U'国');

  struct Bad {
    const char* what;
    std::string manifest;
  };
  const Bad bad[] = {{"no tab", "a.png 国\n"}, {"two characters", "a.png\t国家\n"}, {"empty label", "a.png\t\n"}};
  for (const Bad& b : bad) {
    // The element's distance from the array start numbers the folders bad0, bad1 and bad2.
    std::string dir = s.Dir(std::string("bad") + std::to_string(&b - bad));
    s.Write(dir + "/manifest.tsv", b.manifest);
    EXPECT_FALSE(ListLabelledImages(dir, &images, &error)) << b.what;
    // Each bad manifest has its fault on the first line, and the message must name file and line.
    EXPECT_NE(error.find("manifest.tsv:1"), std::string::npos) << error;
  }
  s.Dir("badname");
  // A folder name of two characters is neither a single character nor a U+ code, so it cannot be a
  // label.
  s.Dir("badname/ab");
  EXPECT_FALSE(ListLabelledImages(s.root + "/badname", &images, &error));
  EXPECT_FALSE(ListLabelledImages(s.root + "/missing", &images, &error));
  EXPECT_FALSE(ListLabelledImages(s.Dir("empty"), &images, &error));
}

#ifdef ZISHI_EXECUTABLE
// Error output is merged into the returned text so that a failed expectation can print it. The
// exit status is not returned, so callers judge a run by its files and text.
std::string RunZishi(const std::string& args) {
  std::string command = std::string(ZISHI_EXECUTABLE) + " " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// A quick model trained on a user font alone reads that font; the user's
// labelled images teach it their own drawing: here the printed 甲 of another
// font is filed as 乙, and the model then reads that print as 乙.
TEST(UserData, QuickModelReadsTheAddedFontAndSamples) {
  Font kai, sung;
  if (!LoadFont(kKaiGb, 0, &kai) || !LoadFont(kSungGb, 0, &sung)) GTEST_SKIP() << "no evaluation fonts";
  Scratch s;
  std::string samples = s.Dir("samples");
  std::string label = s.Dir("samples/乙");
  Bitmap1 glyph;
  RenderOptions margin;
  margin.margin = 4;
  ASSERT_TRUE(RenderGlyph(sung, U'甲', 48, margin, &glyph));
  std::string error;
  ASSERT_TRUE(WriteBitmapPng(label + "/jia.png", glyph, &error)) << error;
  std::string charsets = std::string(ZISHI_SOURCE_DIR) + "/data/charsets";
  std::string out = s.root + "/model";
  std::string trained = RunZishi("train --family sc --quick --quiet --threads 2 --charsets '" + charsets +
                            "' --only-fonts --font " + kKaiGb + " --samples '" + samples +
                            "' --sample-weight 30 --out '" + out + "'");
  // Training counts as done once scprint.dat is readable, otherwise its output is shown.
  ASSERT_EQ(access((out + "/scprint.dat").c_str(), R_OK), 0) << trained;
  std::vector<std::string> images;
  const std::u32string text = U"我们在北京学习中文";
  for (char32_t c : text) {
    ASSERT_TRUE(RenderGlyph(kai, c, 40, margin, &glyph));
    // The size is taken before the push, so the nine images are named 0.png to 8.png.
    images.push_back(s.root + "/" + std::to_string(images.size()) + ".png");
    ASSERT_TRUE(WriteBitmapPng(images.back(), glyph, &error)) << error;
  }
  std::string args = "recognize --threads 1 --models '" + out + "'";
  for (const std::string& image : images) args += " '" + image + "'";
  std::string read = RunZishi(args);
  for (size_t i = 0; i < images.size(); ++i) {
    // The path ties the match to one image, and the tab and space around the character require it
    // to be the first thing read.
    std::string expect = images[i] + "\t" + ToUtf8(text[i]) + " ";
    EXPECT_NE(read.find(expect), std::string::npos) << read;
  }
  std::string filed = RunZishi("recognize --models '" + out + "' '" + label + "/jia.png'");
  EXPECT_NE(filed.find("jia.png\t乙 "), std::string::npos) << filed;
  ReleaseFont(&kai);
  ReleaseFont(&sung);
}
#endif

}  // namespace
}  // namespace zishi_tools
