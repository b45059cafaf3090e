// Where training writes and how: the default folder, a complete model kept
// unless --force, the finished set moved into place with the user's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "train/train.h"

namespace zishi_tools {
namespace {

int Train(std::vector<std::string> args) {
  args.insert(args.begin(), "train");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return RunTrain(static_cast<int>(argv.size()), argv.data());
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(TrainOutputTest, KeepsACompleteModelUnlessForcedAndMovesTheFinishedSetIntoPlace) {
  zishi_test::TempDir root;
  zishi_test::ScopedEnv models("ZISHI_MODELS", root.path());
  const std::string dir = root.File("sc");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::vector<std::string> names = {"sccode.uni", "sctree.dat", "scprint.dat", "scserht.dat",
                                          "scprint2.dat"};
  for (const std::string& name : names) Write(dir + "/" + name, "old " + name);
  Write(dir + "/scuser.dat", "the user's characters");
  Write(dir + "/notes.txt", "kept");
  // A staging folder an interrupted run left behind.
  ASSERT_EQ(mkdir((dir + ".training").c_str(), 0755), 0);
  Write(dir + ".training/sccode.uni", "half");

  // Without --out the model goes to $ZISHI_MODELS/sc, which holds a complete
  // model: refused, nothing touched.
  EXPECT_EQ(Train({"--family", "sc", "--quick", "--quiet"}), 1);
  for (const std::string& name : names) EXPECT_EQ(Read(dir + "/" + name), "old " + name);

  ASSERT_EQ(Train({"--family", "sc", "--quick", "--quiet", "--threads", "4", "--force"}), 0);
  for (const std::string& name : names) {
    std::string bytes = Read(dir + "/" + name);
    EXPECT_GT(bytes.size(), 100u) << name;
  }
  EXPECT_EQ(Read(dir + "/scuser.dat"), "the user's characters");
  EXPECT_EQ(Read(dir + "/notes.txt"), "kept");
  EXPECT_FALSE(Exists(dir + ".training"));
  EXPECT_FALSE(Exists(dir + ".old"));
}

}  // namespace
}  // namespace zishi_tools
