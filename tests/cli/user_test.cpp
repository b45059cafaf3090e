// zishi user add|list|remove: the user file round trip, and that a failure
// never changes the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "common/dirs.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "text.h"
#include "user_file.h"

namespace {

using zishi_cli_test::RunZishi;

// Drives the zishi command's user add, list and remove and checks what they leave on disk: bytes,
// character codes, permission bits and stray files. Samples renders images, Add passes them to the
// command, and UserBytes or ReadUserFile reads the result back. The temporary folders belong to
// the fixture object, which googletest builds anew for every test, so no user file carries over
// from one test to the next. SetUp has to run first, since font_ and user_file_ are empty until
// then. The last test calls MeanTemplate directly and needs neither font nor model.
class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = zishi_cli_test::SimplifiedFont();
    // The skip returns from SetUp at once and googletest then leaves out the test body, so no test
    // runs without a model or a user file path.
    if (font_.empty()) GTEST_SKIP() << "the simplified evaluation font is not installed";
    zishi_cli_test::WriteTestModel(0, models_.path());
    user_file_ = models_.File("scuser.dat");
  }

  // Renderings of a character at several sizes.
  std::vector<std::string> Samples(char32_t code, std::vector<int> sizes) {
    std::vector<std::string> paths;
    for (int px : sizes) {
      // The name is built from the decimal code and the size, so 鑫 at 48 gives u37995-48.png, and
      // asking again for the same pair writes the same path.
      std::string path = images_.File("u" + std::to_string(code) + "-" + std::to_string(px) + ".png");
      // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
      // returns void.
      EXPECT_TRUE(zishi_cli_test::RenderCharacterPng(font_, code, px, path));
      paths.push_back(path);
    }
    return paths;
  }

  // The character goes through unchanged, so callers can pass a literal, a code such as U+68EE or
  // a malformed one. Images come last as plain arguments, and an empty list gives a command line
  // with no image.
  zishi_cli_test::CommandResult Add(const std::string& ch, const std::vector<std::string>& images) {
    std::vector<std::string> args = {"user", "add", "--kind", "0", "--models", models_.path(),
                                     "--char", ch};
    args.insert(args.end(), images.begin(), images.end());
    return RunZishi(args);
  }

  zishi_cli_test::CommandResult Remove(const std::string& ch) {
    return RunZishi({"user", "remove", "--models", models_.path(), "--char", ch});
  }

  std::string UserBytes(bool* exists) { return zishi_cli_test::ReadFile(user_file_, exists); }

  std::string font_;
  std::string user_file_;
  zishi_test::TempDir models_{"zishi-user-models"};
  zishi_test::TempDir images_{"zishi-user-images"};
};

TEST_F(UserTest, AddedCharacterIsRecognisedFirstAndRemovingRestoresTheFile) {
  // Starts as true so that the check below proves the read itself reported the file missing.
  bool exists = true;
  UserBytes(&exists);
  ASSERT_FALSE(exists);

  // 鑫 and 森 are outside the test model's codes.
  zishi_cli_test::CommandResult add = Add("鑫", Samples(U'鑫', {36, 48, 60}));
  ASSERT_EQ(add.status, 0) << add.err;
  std::string one = UserBytes(&exists);
  ASSERT_TRUE(exists);
  // The file is a fixed 2048 bytes plus 192 for each character: 2240 with one, 2432 with two.
  EXPECT_EQ(one.size(), 2048u + 192u);

  zishi_cli::UserFile file;
  std::string error;
  ASSERT_EQ(zishi_cli::ReadUserFile(user_file_, &file, &error), zishi_cli::UserFileStatus::kRead);
  ASSERT_EQ(file.codes, std::vector<uint16_t>{0x946B});

  // Another rendering of it comes out first.
  std::string probe = Samples(U'鑫', {42})[0];
  zishi_cli_test::CommandResult run =
      RunZishi({"recognize", "--json", "--models", models_.path(), probe});
  ASSERT_EQ(run.status, 0) << run.err;
  zishi_cli_test::Json line;
  ASSERT_TRUE(zishi_cli_test::ParseJson(zishi_cli_test::Lines(run.out).at(0), &line, &error));
  EXPECT_EQ(line["candidates"].items.at(0)["char"].text, "鑫");

  // A second character, then its removal: the one-character file comes back.
  ASSERT_EQ(Add("U+68EE", Samples(U'森', {40, 56})).status, 0);
  std::string two = UserBytes(&exists);
  EXPECT_EQ(two.size(), 2048u + 2 * 192u);
  zishi_cli_test::CommandResult list = RunZishi({"user", "list", "--kind", "0", "--models", models_.path()});
  EXPECT_NE(list.out.find("2 user characters"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("森 (U+68EE)"), std::string::npos) << list.out;

  ASSERT_EQ(Remove("森").status, 0);
  // Whole bytes are compared, not just codes, so whatever the removed character occupied in the
  // fixed part must also be back to its earlier value.
  EXPECT_EQ(UserBytes(&exists), one);

  // Removing the first of two re-packs the rows in order.
  ASSERT_EQ(Add("森", Samples(U'森', {40, 56})).status, 0);
  // The same images must give the same bytes again, which the row comparison below relies on.
  EXPECT_EQ(UserBytes(&exists), two);
  ASSERT_EQ(Remove("鑫").status, 0);
  ASSERT_EQ(zishi_cli::ReadUserFile(user_file_, &file, &error), zishi_cli::UserFileStatus::kRead);
  EXPECT_EQ(file.codes, std::vector<uint16_t>{0x68EE});
  // In the two-character file the row of 鑫 is at 2048 and that of 森 at 2240. With 鑫 gone, the row
  // of 森 must have moved down to 2048 with its 192 bytes unchanged.
  EXPECT_EQ(two.substr(2048 + 192), UserBytes(&exists).substr(2048));

  // The last removal leaves the folder as it was before the first add.
  ASSERT_EQ(Remove("森").status, 0);
  UserBytes(&exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(Remove("森").status, 1);
}

TEST_F(UserTest, AddingAgainReplacesTheTemplate) {
  ASSERT_EQ(Add("鑫", Samples(U'鑫', {48})).status, 0);
  ASSERT_EQ(Add("鑫", Samples(U'鑫', {36, 60})).status, 0);
  zishi_cli::UserFile file;
  std::string error;
  // A single code after two adds shows that the second add took over the existing entry and did
  // not append another.
  ASSERT_EQ(zishi_cli::ReadUserFile(user_file_, &file, &error), zishi_cli::UserFileStatus::kRead);
  EXPECT_EQ(file.codes.size(), 1u);
}

// Every failing add leaves the user file as it was (or absent).
TEST_F(UserTest, FailedAddChangesNothing) {
  // A 2 x 2 grey picture with all four pixels at 255, the maximum: a readable image with nothing
  // drawn on it.
  std::string blank = images_.File("blank.pgm");
  ASSERT_TRUE(zishi_test::WriteFileBytes(blank, {'P', '5', ' ', '2', ' ', '2', ' ', '2', '5', '5', '\n',
                                                 255, 255, 255, 255}));
  std::vector<std::string> good = Samples(U'鑫', {48});
  struct Case {
    const char* what;
    std::string ch;
    std::vector<std::string> images;
    int status;
  };
  // Status 1 is expected where an image fails, 2 where the arguments are refused. Both image cases
  // put a good picture first, so the failure comes after one image has already been usable.
  const Case cases[] = {
      {"missing image", "鑫", {good[0], images_.File("none.png")}, 1},
      {"blank image", "鑫", {good[0], blank}, 1},
      {"two characters", "鑫森", good, 2},
      {"end marker", "U+FFFF", good, 2},
      {"surrogate", "U+D800", good, 2},
      {"space in a code", "U+ 41", good, 2},
      {"sign in a code", "0x+41", good, 2},
      {"negative code", "U+-0", good, 2},
      {"control code", "U+0000", good, 2},
      {"noncharacter", "U+FFFE", good, 2},
      {"no image", "鑫", {}, 2},
  };
  // The pass without a file has to come first, since nothing removes the file that the second pass
  // creates.
  for (bool with_file : {false, true}) {
    if (with_file) {
      ASSERT_EQ(Add("森", Samples(U'森', {48})).status, 0);
    }
    bool existed = false;
    std::string before = UserBytes(&existed);
    for (const Case& c : cases) {
      zishi_cli_test::CommandResult run = Add(c.ch, c.images);
      EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
      bool exists = false;
      EXPECT_EQ(UserBytes(&exists), before) << c.what;
      // Existence is checked apart from the bytes, so that an empty file left where there was none
      // is also caught.
      EXPECT_EQ(exists, existed) << c.what;
    }
  }
}

TEST_F(UserTest, FullOrDamagedFileIsLeftAlone) {
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(0, 2, 11);
  zishi_test::SetRandomUsers(&spec, 1024, 5);
  std::vector<uint8_t> full = zishi_test::ModelFileBytes(spec, zishi_test::kUserFile);
  // One file has 1024 characters. Its first 3000 bytes end inside a row: 952 bytes follow the
  // fixed part, which is four rows of 192 and 184 over. The last, at 100 bytes, is shorter than
  // the fixed part.
  std::vector<std::vector<uint8_t>> files = {full, std::vector<uint8_t>(full.begin(), full.begin() + 3000),
                                             std::vector<uint8_t>(100, 0)};
  std::vector<std::string> good = Samples(U'鑫', {48});
  for (const std::vector<uint8_t>& bytes : files) {
    ASSERT_TRUE(zishi_test::WriteFileBytes(user_file_, bytes));
    zishi_cli_test::CommandResult run = Add("鑫", good);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(zishi_cli_test::ReadFile(user_file_), std::string(bytes.begin(), bytes.end()));
  }
}

// Names in the models folder other than the model files themselves.
std::vector<std::string> StrayFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : zishi_tools::ListFolder(dir)) {
    if (name == "scuser.dat") continue;
    // The length test also keeps size() - 4 from wrapping below zero. A temporary name such as
    // scuser.dat.k1LL3d has neither ending and so counts as stray.
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".dat") == 0 ||
                            name.compare(name.size() - 4, 4, ".uni") == 0)) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

std::vector<uint16_t> UserCodes(const std::string& path) {
  zishi_cli::UserFile file;
  std::string error;
  zishi_cli::UserFileStatus status = zishi_cli::ReadUserFile(path, &file, &error);
  EXPECT_NE(status, zishi_cli::UserFileStatus::kDamaged) << error;
  std::vector<uint16_t> codes = file.codes;
  // The order in the file depends on which writer came first, so codes are sorted here and callers
  // must list the expected ones in ascending order.
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Writers running at the same time each take effect: every add of a
// different character is kept, and a remove beside an add is not undone.
TEST_F(UserTest, ConcurrentWritersKeepEveryChange) {
  const std::u32string chars = U"鑫森淼焱晶品磊众";
  std::vector<std::string> images;
  // All pictures are rendered before any thread starts, so the threads do nothing but run the
  // command.
  for (char32_t c : chars) images.push_back(Samples(c, {48})[0]);
  for (int round = 0; round < 3; ++round) {
    unlink(user_file_.c_str());
    std::vector<std::thread> writers;
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // no reference is moved by growth.
    std::vector<int> status(chars.size(), -1);
    for (size_t i = 0; i < chars.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest is captured
      // by reference and outlives the threads, which are joined below.
      writers.emplace_back([&, i] {
        std::string ch;
        zishi_cli::AppendUtf8(chars[i], &ch);
        status[i] = Add(ch, {images[i]}).status;
      });
    }
    for (std::thread& t : writers) t.join();
    for (size_t i = 0; i < chars.size(); ++i) EXPECT_EQ(status[i], 0) << round << " " << i;
    std::vector<uint16_t> expect(chars.begin(), chars.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(UserCodes(user_file_), expect) << "round " << round;
  }
  for (int round = 0; round < 3; ++round) {
    unlink(user_file_.c_str());
    ASSERT_EQ(Add("鑫", {images[0]}).status, 0);
    int add_status = -1;
    int remove_status = -1;
    // Either order must end with 森 alone. If the add is first, the remove takes 鑫 out of two; if
    // the remove is first, the add starts again from no characters. A writer working from a stale
    // copy would bring 鑫 back or lose 森.
    std::thread adder([&] { add_status = Add("森", {images[1]}).status; });
    std::thread remover([&] { remove_status = Remove("鑫").status; });
    adder.join();
    remover.join();
    EXPECT_EQ(add_status, 0);
    EXPECT_EQ(remove_status, 0);
    EXPECT_EQ(UserCodes(user_file_), std::vector<uint16_t>{0x68EE}) << "round " << round;
  }
  EXPECT_TRUE(StrayFiles(models_.path()).empty());
}

// Replacing the file keeps its permission bits whatever the umask, and a
// user file that is a symbolic link is updated at its target.
TEST_F(UserTest, ReplacementKeepsTheModeAndTheLink) {
  std::vector<std::string> a = Samples(U'鑫', {48});
  std::vector<std::string> b = Samples(U'森', {48});
  for (mode_t mask : {mode_t(022), mode_t(0)}) {
    // None of these modes equals 0666 or 0644, which a file newly created with 0666 would get
    // under the two masks, so a mode that was not carried over shows up.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
      unlink(user_file_.c_str());
      ASSERT_EQ(Add("鑫", a).status, 0);
      ASSERT_EQ(chmod(user_file_.c_str(), mode), 0);
      // The umask belongs to the whole process and is inherited by the command it starts, so it is
      // put back straight after the add, before any assertion can leave the test.
      mode_t old_mask = umask(mask);
      zishi_cli_test::CommandResult add = Add("森", b);
      umask(old_mask);
      ASSERT_EQ(add.status, 0) << add.err;
      struct stat st;
      ASSERT_EQ(stat(user_file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode << " under umask " << mask;
      ASSERT_EQ(Remove("森").status, 0);
      ASSERT_EQ(stat(user_file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode << " after remove";
    }
  }

  zishi_test::TempDir elsewhere("zishi-user-target");
  const std::string target = elsewhere.File("shared.dat");
  unlink(user_file_.c_str());
  ASSERT_EQ(symlink(target.c_str(), user_file_.c_str()), 0);
  // A link to nothing is refused: the add would not reach any file.
  zishi_cli_test::CommandResult dangling = Add("鑫", a);
  EXPECT_EQ(dangling.status, 1);
  EXPECT_NE(dangling.err.find("symbolic link"), std::string::npos) << dangling.err;
  // 2048 bytes of 0xFF stand for a user file with no characters, which gives the link a target
  // that exists.
  ASSERT_TRUE(zishi_test::WriteFileBytes(target, std::vector<uint8_t>(2048, 0xFF)));
  ASSERT_EQ(Add("鑫", a).status, 0);
  ASSERT_EQ(Add("森", b).status, 0);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a plain file.
  ASSERT_EQ(lstat(user_file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(UserCodes(target), (std::vector<uint16_t>{0x68EE, 0x946B}));
  // Removing every character keeps the link and leaves its target empty.
  ASSERT_EQ(Remove("鑫").status, 0);
  ASSERT_EQ(Remove("森").status, 0);
  ASSERT_EQ(lstat(user_file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(UserCodes(target).empty());
  // The target's own folder is searched here, since a temporary file may be written beside the
  // target and not beside the link. shared.dat is passed over for its ending.
  EXPECT_TRUE(StrayFiles(elsewhere.path()) == std::vector<std::string>{}) << StrayFiles(elsewhere.path()).size();
  unlink(user_file_.c_str());
}

// A writer killed at any moment leaves a readable user file (the old one or
// the new one), and the next write clears what it left behind.
TEST_F(UserTest, KilledWriterLeavesAValidFileAndTheNextWriteCleansUp) {
  std::vector<std::string> a = Samples(U'鑫', {48});
  std::vector<std::string> b = Samples(U'森', {48});
  ASSERT_EQ(Add("鑫", a).status, 0);
  const std::string before = UserBytes(nullptr);
  // A temporary file as a killed writer leaves it.
  ASSERT_TRUE(zishi_test::WriteFileBytes(user_file_ + ".k1LL3d", {1, 2, 3}));
  // The fixed seed repeats the same delays on each run, though the point that the writer has
  // reached still depends on the machine.
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> args = {"user", "add", "--kind", "0", "--models", models_.path(),
                                     "--char", "森", b[0]};
    int pid = zishi_cli_test::StartZishi(args);
    ASSERT_GT(pid, 0);
    // The delay is under 40 ms, so kills can fall at different stages of the write or after it.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the writer is gone before the file is read, and reaps it.
    waitpid(pid, &status, 0);
    std::vector<uint16_t> codes = UserCodes(user_file_);
    EXPECT_TRUE(codes == std::vector<uint16_t>{0x946B} ||
                codes == (std::vector<uint16_t>{0x68EE, 0x946B}))
        << round;
    // The add finished before the kill, so 森 is taken out again and the next round starts from 鑫
    // alone.
    if (codes.size() == 2) {
      ASSERT_EQ(Remove("森").status, 0);
    }
  }
  // An add that runs to its end must clear the hand-made temporary file and whatever the killed
  // writers left, even if no round above got as far as a remove.
  ASSERT_EQ(Add("森", b).status, 0);
  EXPECT_TRUE(StrayFiles(models_.path()).empty());
  ASSERT_EQ(Remove("森").status, 0);
  EXPECT_EQ(UserBytes(nullptr), before);
}

TEST(UserFileTest, MeanTemplateRoundsAndRefusesOutOfRange) {
  std::array<float, 96> a{};
  std::array<float, 96> b{};
  a[0] = 1.0f, b[0] = 2.0f;      // 1.5 -> 2
  a[1] = -1.0f, b[1] = -2.0f;    // -1.5 -> -2
  a[2] = 0.2f, b[2] = 0.2f;      // 0.2 -> 0
  // 32767.4 lies above the largest 16-bit value but rounds to it, so the range has to be judged on
  // the rounded mean.
  a[3] = 32767.4f, b[3] = 32767.4f;
  zishi_cli::Template t;
  std::string error;
  ASSERT_TRUE(zishi_cli::MeanTemplate({a, b}, &t, &error));
  EXPECT_EQ(t[0], 2);
  EXPECT_EQ(t[1], -2);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 32767);
  for (float bad : {40000.0f, -40000.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    // Both inputs get the bad value so that the mean is bad too: 40000 with 0 would average 20000,
    // which is in range.
    a[5] = bad;
    b[5] = bad;
    EXPECT_FALSE(zishi_cli::MeanTemplate({a, b}, &t, &error)) << bad;
  }
  // With no templates there is nothing to divide by, so an empty list must be refused.
  EXPECT_FALSE(zishi_cli::MeanTemplate({}, &t, &error));
}

}  // namespace
