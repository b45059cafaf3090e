// The zishi command end to end over a random test model: the JSON output and
// its keys, the trace, the parallel path against one thread and against the
// exported interface, and the errors of bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "common/request.h"
#include "image_io.h"
#include "models.h"
#include "recognizer.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "text.h"
#include "zishi/zishi.h"

namespace {

using zishi_cli_test::Json;
using zishi_cli_test::RunZishi;

// Characters of the simplified evaluation font used as test images.
const char32_t kChars[] = U"的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可";

// Each test gets a fresh fixture, with its own model folder and its own set of rendered images.
// SetUp fills images in the order of kChars, so images[i] shows kChars[i]; tests may add further
// files to images_ without changing that list.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = zishi_cli_test::SimplifiedFont();
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on the font,
    // the model and the images being there.
    if (font_.empty()) GTEST_SKIP() << "the simplified evaluation font is not installed";
    zishi_cli_test::WriteTestModel(0, models_.path());
    // The array is a string literal, so a zero ends it. The em sizes go round 40, 48 and 56: image
    // 4 has 4 % 3 = 1 and is drawn at 48.
    for (size_t i = 0; kChars[i] != 0; ++i) {
      std::string path = images_.File("c" + std::to_string(i) + ".png");
      ASSERT_TRUE(zishi_cli_test::RenderCharacterPng(font_, kChars[i], 40 + int(i % 3) * 8, path));
      images.push_back(path);
    }
  }

  // Appends the first count images to a copy of head. A count above the number of images takes
  // them all, which is what the 99 in the tests below is for.
  std::vector<std::string> Args(std::vector<std::string> head, size_t count) const {
    for (size_t i = 0; i < count && i < images.size(); ++i) head.push_back(images[i]);
    return head;
  }

  std::string font_;
  zishi_test::TempDir models_{"zishi-cli-models"};
  zishi_test::TempDir images_{"zishi-cli-images"};
  std::vector<std::string> images;
};

// A parse error is recorded as a failure but does not stop the caller, which goes on with whatever
// was read.
Json Parse(const std::string& line) {
  Json value;
  std::string error;
  EXPECT_TRUE(zishi_cli_test::ParseJson(line, &value, &error)) << error << " in " << line;
  return value;
}

TEST_F(CommandTest, JsonLinesKeepTheirKeysAndOrder) {
  std::vector<std::string> args = {"recognize", "--json", "--models", models_.path(), images[0],
                                   images_.File("missing.png"), images[1]};
  zishi_cli_test::CommandResult run = RunZishi(args);
  EXPECT_EQ(run.status, 1) << run.err;  // the missing image fails, the others are done
  std::vector<std::string> lines = zishi_cli_test::Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;

  const std::vector<std::string> kResultKeys = {"file", "rc", "candidates", "confidence1",
                                                "confidence2", "vector"};
  for (size_t k : {size_t(0), size_t(2)}) {
    Json line = Parse(lines[k]);
    EXPECT_EQ(line.Keys(), kResultKeys);
    // The images start at args[4], after the command, --json, --models and the folder. Output line
    // k belongs to args[4 + k], with the missing file at k = 1.
    EXPECT_EQ(line["file"].text, args[4 + k]);
    EXPECT_EQ(line["rc"].number, 0);
    ASSERT_EQ(line["vector"].items.size(), 96u);
    for (const Json& v : line["vector"].items) {
      // The cast drops any fraction, so only whole numbers survive the comparison: -12.5 would
      // become -12 and differ.
      EXPECT_EQ(v.number, double(int16_t(v.number)));
    }
    const Json& candidates = line["candidates"];
    EXPECT_GE(candidates.items.size(), 1u);
    EXPECT_LE(candidates.items.size(), 9u);
    for (const Json& c : candidates.items) {
      EXPECT_EQ(c.Keys(), (std::vector<std::string>{"char", "code", "distance"}));
      std::string utf8;
      // The character is encoded again from its code, so the two fields cannot disagree unnoticed.
      zishi_cli::AppendUtf8(static_cast<uint32_t>(c["code"].number), &utf8);
      EXPECT_EQ(c["char"].text, utf8);
      EXPECT_GE(c["distance"].number, 0);
      EXPECT_LE(c["distance"].number, 254);
    }
    for (const char* flag : {"confidence1", "confidence2"}) {
      EXPECT_TRUE(line[flag].number == 0 || line[flag].number == 1);
    }
  }
  Json error = Parse(lines[1]);
  // A failed image still takes up its place in the output, but its line has only these three keys;
  // a reader has to look at rc before asking for candidates.
  EXPECT_EQ(error.Keys(), (std::vector<std::string>{"file", "rc", "error"}));
  EXPECT_EQ(error["rc"].number, RC_NO_FILE);
}

TEST_F(CommandTest, TraceAddsTheStages) {
  zishi_cli_test::CommandResult run =
      RunZishi({"recognize", "--trace", "--models", models_.path(), images[2]});
  ASSERT_EQ(run.status, 0) << run.err;
  Json line = Parse(zishi_cli_test::Lines(run.out).at(0));
  // The six keys of the plain JSON line come first and in the same order, and the stages follow
  // them. Here --trace is given without --json and the line is JSON all the same.
  EXPECT_EQ(line.Keys(), (std::vector<std::string>{"file", "rc", "candidates", "confidence1",
                                                   "confidence2", "vector", "aspect", "glyph",
                                                   "features", "reduced", "coarse", "fine"}));
  ASSERT_EQ(line["glyph"].items.size(), 48u);
  size_t ink = 0;
  for (const Json& row : line["glyph"].items) {
    ASSERT_EQ(row.text.size(), 48u);
    EXPECT_EQ(row.text.find_first_not_of("#."), std::string::npos);
    // The comparison counts as 1 for each ink cell. The total guards against a blank glyph, which
    // would pass the checks of size and alphabet.
    for (char c : row.text) ink += c == '#';
  }
  EXPECT_GT(ink, 0u);
  EXPECT_EQ(line["features"].items.size(), 256u);
  ASSERT_EQ(line["reduced"].items.size(), 96u);
  // The reported vector is the reduced vector truncated toward zero.
  for (size_t i = 0; i < 96; ++i) {
    double reduced = line["reduced"].items[i].number;
    // For negative values the floor is taken of the magnitude: -2.7 gives -2, where a plain floor
    // would give -3. A value such as -0.5 gives -0.0, which compares equal to 0.
    double truncated = reduced < 0 ? -std::floor(-reduced) : std::floor(reduced);
    EXPECT_EQ(line["vector"].items[i].number, truncated) << i;
  }
  for (const char* list : {"coarse", "fine"}) {
    EXPECT_FALSE(line[list].items.empty()) << list;
    for (const Json& entry : line[list].items) {
      EXPECT_EQ(entry.Keys(), (std::vector<std::string>{"class", "code", "aux", "dist"}));
    }
  }
  EXPECT_LE(line["fine"].items.size(), 10u);
  // The best fine entry is the best candidate (no user file, no extension).
  EXPECT_EQ(line["fine"].items[0]["code"].number, line["candidates"].items[0]["code"].number);
}

// The run in this process, as the benchmarks and other callers run it: every
// line in order, and the descriptors of the calling thread left as they
// were.  Each worker has a file table of its own and holds the folder of its
// images open in it; a descriptor the calling thread opens while the workers
// read (here in the load, after they have started) has the same number there
// and must still be open, and the same file, when the run has returned.
TEST_F(CommandTest, RunInTheProcessLeavesTheCallersFilesAlone) {
  // The model is loaded once and serves both runs below, so it is released only after the loop.
  zishi_cli::LoadedModel loaded;
  std::string error;
  ASSERT_TRUE(zishi_cli::LoadModels(0, models_.path(), &loaded, &error)) << error;
  std::vector<std::string> files;
  // Twenty rounds over the 37 images make 740 files, enough to give several workers something to
  // do.
  for (int round = 0; round < 20; ++round) files.insert(files.end(), images.begin(), images.end());
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    int kept = -1;
    std::vector<std::string> lines;
    // The line callback appends without a lock, so the test relies on calls to it not overlapping.
    const bool ok = zishi_cli::RecogniseFiles(
        files, zishi_cli::ImageSettings(), threads,
        [&]() -> const zishi::Model* {
          // The pause gives the workers time to start and open descriptors of their own before
          // this thread opens one, which makes it likely that the same number is in use on both
          // sides.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          // /dev/null is a character device, while the images are regular files and their folder
          // is a directory. The S_ISCHR check below therefore also notices when the number is open
          // but stands for another file.
          kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
          return loaded.model();
        },
        [&](const zishi_cli::ImageLine& line) { lines.push_back(line.line); }, [] {}, &error);
    ASSERT_TRUE(ok) << error;
    ASSERT_GE(kept, 0);
    struct stat st;
    EXPECT_EQ(fstat(kept, &st), 0) << "the caller's descriptor was closed by the run";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    close(kept);
    ASSERT_EQ(lines.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      // Comparing one character more than the path includes the tab after it, so the whole first
      // field must be equal and not just a prefix of it.
      EXPECT_EQ(lines[i].compare(0, files[i].size() + 1, files[i] + "\t"), 0) << lines[i];
    }
  }
  zishi_cli::ReleaseModels(&loaded);
}

TEST_F(CommandTest, ParallelRunMatchesOneThreadAndTheExportedInterface) {
  zishi_cli_test::CommandResult one =
      RunZishi(Args({"recognize", "--json", "--threads", "1", "--models", models_.path()}, 99));
  zishi_cli_test::CommandResult many =
      RunZishi(Args({"recognize", "--json", "--threads", "8", "--models", models_.path()}, 99));
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(many.status, 0) << many.err;
  // The outputs are compared byte for byte, so the order of the lines must not depend on which of
  // the eight threads finishes first.
  EXPECT_EQ(one.out, many.out);
  std::vector<std::string> lines = zishi_cli_test::Lines(many.out);
  ASSERT_EQ(lines.size(), images.size());

  // The same requests through the exported interface, with the stand-in path
  // service pointed at the same folder.
  zishi_test::ScopedDataDir data(models_.path());
  // The same request is used to load the library and, at the end of the test, to free it.
  LibraryRequest load = {0, CHARSET_SC};
  ASSERT_EQ(LoadChineseLibrary(&load), RC_OK);
  for (size_t i = 0; i < images.size(); ++i) {
    zishi_cli::GreyImage grey;
    std::string error;
    ASSERT_EQ(zishi_cli::ReadGreyImage(images[i], &grey, &error), RC_OK) << error;
    zishi_cli::Bitmap bitmap;
    // The exported interface takes a bitmap, so the image is read and binarised here with the Otsu
    // threshold. No cleaning is done on this side although the command runs without --no-clean, so
    // the match also depends on cleaning leaving these rendered images unchanged.
    zishi_cli::Binarise(grey, zishi_cli::OtsuThreshold(grey), &bitmap);
    // The request is built from a pointer to the rows, so bitmap has to stay alive until the
    // recognition call has returned.
    const RecogRequest request =
        zishi_tools::ImageRequest(CHARSET_SC, 0, bitmap.rows.data(), bitmap.width, bitmap.height);
    RecogResult result;
    // The result is cleared first, so that values left over from the previous image cannot pass
    // for new ones.
    std::memset(&result, 0, sizeof result);
    ASSERT_EQ(RecogChineseChar(&request, &result), RC_OK);

    Json line = Parse(lines[i]);
    EXPECT_EQ(line["file"].text, images[i]);
    EXPECT_EQ(line["confidence1"].number, result.confidence1) << i;
    EXPECT_EQ(line["confidence2"].number, result.confidence2) << i;
    for (int k = 0; k < 96; ++k) EXPECT_EQ(line["vector"].items[k].number, result.vector[k]) << i;
    const std::vector<Json>& candidates = line["candidates"].items;
    // The library's list has nine places and ends early at the code 0xFFFF: if codes[3] is the
    // first such code, n is 3. The JSON has no end mark, so its length must equal n.
    size_t n = 0;
    while (n < 9 && result.codes[n] != 0xFFFF) ++n;
    // This has to stop the test on a mismatch, because the loop below indexes the candidates up to
    // n.
    ASSERT_EQ(candidates.size(), n) << i;
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(candidates[k]["code"].number, result.codes[k]) << i;
      EXPECT_EQ(candidates[k]["distance"].number, result.distances[k]) << i;
    }
  }
  FreeChineseLibrary(&load);
}

TEST_F(CommandTest, PlainOutputIsOneLinePerImageInOrder) {
  zishi_cli_test::CommandResult plain =
      RunZishi(Args({"recognize", "--models", models_.path()}, 5));
  // The JSON output of the same five images serves as the reference, so the plain format is
  // checked against values and not against fixed text, which a random model could not promise.
  zishi_cli_test::CommandResult json =
      RunZishi(Args({"recognize", "--json", "--models", models_.path()}, 5));
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> lines = zishi_cli_test::Lines(plain.out);
  std::vector<std::string> json_lines = zishi_cli_test::Lines(json.out);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    Json j = Parse(json_lines[i]);
    // file, then "char distance" per candidate, then "c1 c2", tab-separated.
    std::string expect = images[i];
    for (const Json& c : j["candidates"].items) {
      // The distance is turned into an int first, since std::to_string of a double would print 12
      // as "12.000000".
      expect += "\t" + c["char"].text + " " + std::to_string(int(c["distance"].number));
    }
    expect += "\t" + std::to_string(int(j["confidence1"].number)) + " " +
              std::to_string(int(j["confidence2"].number));
    EXPECT_EQ(lines[i], expect);
  }
}

// Bad input: the exit status and what the message names.
TEST_F(CommandTest, ErrorsNameTheirCause) {
  zishi_test::TempDir broken("zishi-cli-broken");
  // Every damaged folder below starts from this one model or a copy of it and carries a single
  // defect, so the message can only be about that defect.
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(0, 2, 11);
  zishi_test::WriteOptions no_tree;
  no_tree.omit[zishi_test::kTreeFile] = true;
  ASSERT_TRUE(zishi_test::WriteModelFiles(spec, broken.path(), no_tree));
  zishi_test::TempDir short_print("zishi-cli-short");
  zishi_test::WriteOptions cut;
  // The length 5000 comes back in the expected message, which reports the size found.
  cut.truncate[zishi_test::kPrintFile] = 5000;
  ASSERT_TRUE(zishi_test::WriteModelFiles(spec, short_print.path(), cut));
  // Files of their full size that the loader refuses: the print file's
  // counts, the tree's cluster index, and the user file's templates.
  zishi_test::TempDir bad_counts("zishi-cli-counts");
  zishi_test::ModelSpec counts = spec;
  // The two tens reappear as D = 10 and Q = 10 in the expected message.
  zishi_test::SetFineCounts(&counts, 10, 10, 0);
  ASSERT_TRUE(zishi_test::WriteModelFiles(counts, bad_counts.path()));
  zishi_test::TempDir bad_tree("zishi-cli-tree");
  zishi_test::ModelSpec tree = spec;
  tree.cluster_offsets[7] = -1;
  ASSERT_TRUE(zishi_test::WriteModelFiles(tree, bad_tree.path()));
  zishi_test::TempDir short_user("zishi-cli-user");
  zishi_test::ModelSpec users = spec;
  users.has_user = true;
  zishi_test::SetRandomUsers(&users, 3, 5);
  zishi_test::WriteOptions cut_user;
  // The file is cut at 2048 + 384 + 10 = 2442 bytes, inside the third template. The full layout
  // for the three users is 2048 + 3 * 192 = 2624 bytes, and the message names both sizes.
  cut_user.truncate[zishi_test::kUserFile] = 2048 + 192 * 2 + 10;
  ASSERT_TRUE(zishi_test::WriteModelFiles(users, short_user.path(), cut_user));
  // The name ends in .png but the content is plain text, so the case fails on what is in the file
  // and not on its name.
  std::string not_image = images_.File("not-an-image.png");
  ASSERT_TRUE(zishi_test::WriteFileBytes(not_image, {'h', 'e', 'l', 'l', 'o'}));

  // The statuses in the table fall into three groups: 2 for a command line that is refused, 1 for
  // an image that cannot be processed, and 3 for models that cannot be loaded. A new case should
  // fail for one reason only, or the message it finds may belong to another.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string m = models_.path();
  const Case cases[] = {
      {"unknown kind", {"recognize", "--kind", "3", "--models", m, images[0]}, 2, "unknown kind"},
      {"kind not a number", {"recognize", "--kind", "sc", "--models", m, images[0]}, 2, "unknown kind"},
      {"unknown option", {"recognize", "--colour", "--models", m, images[0]}, 2, "--colour"},
      {"no image", {"recognize", "--models", m}, 2, "no image"},
      {"missing image", {"recognize", "--models", m, images_.File("nope.png")}, 1, "RC_NO_FILE (17)"},
      {"not an image", {"recognize", "--models", m, not_image}, 1, "RC_BAD_FILE (16)"},
      {"box outside", {"recognize", "--box", "0,500,0,10", "--models", m, images[0]}, 1, "outside"},
      {"negative box", {"recognize", "--box", "-1,5,0,10", "--models", m, images[0]}, 1, "outside"},
      {"bad box", {"recognize", "--box", "1,2,3", "--models", m, images[0]}, 2, "--box"},
      {"options bit 1", {"recognize", "--options", "2", "--models", m, images[0]}, 1, "RC_BAD_ARG (2)"},
      {"no models folder", {"recognize", "--models", images_.File("none"), images[0]}, 3, "does not exist"},
      {"missing tree file", {"recognize", "--models", broken.path(), images[0]}, 3,
       "RC_NO_FILE (17): sctree.dat is missing"},
      {"short print file", {"recognize", "--models", short_print.path(), images[0]}, 3,
       "RC_BAD_FILE (16): scprint.dat is 5000 bytes"},
      {"refused counts", {"recognize", "--models", bad_counts.path(), images[0]}, 3,
       "RC_BAD_FILE (16): scprint.dat has inconsistent header counts (D = 10, Q = 10 for 4390 classes)"},
      {"refused cluster index", {"recognize", "--models", bad_tree.path(), images[0]}, 3,
       "RC_BAD_FILE (16): sctree.dat holds an inconsistent cluster index"},
      {"short user file", {"recognize", "--models", short_user.path(), images[0]}, 3,
       "RC_BAD_FILE (16): scuser.dat is 2442 bytes, shorter than its layout (2624 bytes)"},
      // The simplified code file of a kind 0 model lacks the extension codes.
      {"kind 5 on a kind 0 model", {"recognize", "--kind", "5", "--models", m, images[0]}, 3,
       "RC_BAD_FILE (16): sccode.uni is 8780 bytes, shorter than its layout (13798 bytes)"},
      {"line: missing image", {"line", "--models", m, images_.File("nope.png")}, 1, "RC_NO_FILE"},
      {"unknown command", {"recognise"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    zishi_cli_test::CommandResult run = RunZishi(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    // Only a part of the message is searched for, so text around it may change. The failed check
    // prints the name of the case, as all cases share these two lines, and the loop goes on to the
    // next one.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  }
}

TEST_F(CommandTest, LineCommandReadsEveryCharacter) {
  const std::u32string text = U"明天我们去北京";
  std::string path = images_.File("line.png");
  ASSERT_TRUE(zishi_cli_test::RenderTextPng(font_, text, 48, false, path));
  zishi_cli_test::CommandResult run = RunZishi({"line", "--json", "--models", models_.path(), path});
  ASSERT_EQ(run.status, 0) << run.err;
  Json line = Parse(zishi_cli_test::Lines(run.out).at(0));
  EXPECT_EQ(line.Keys(), (std::vector<std::string>{"file", "rc", "text", "chars"}));
  // Only the number of characters is compared with the source text. The model is random, so which
  // characters are read says nothing; the test is about cutting the line and the shape of the
  // output.
  ASSERT_EQ(line["chars"].items.size(), text.size());
  std::vector<uint32_t> read;
  // The text is decoded before counting, because its length in bytes is not its length in
  // characters: the seven source characters take 21 bytes in UTF-8.
  ASSERT_TRUE(zishi_cli::DecodeUtf8(line["text"].text, &read));
  EXPECT_EQ(read.size(), text.size());
  double previous_right = 0;
  std::string text_from_chars;
  for (const Json& c : line["chars"].items) {
    EXPECT_EQ(c.Keys(), (std::vector<std::string>{"box", "rc", "char", "candidates",
                                                  "confidence1", "confidence2"}));
    text_from_chars += c["char"].text;
    ASSERT_EQ(c["box"].items.size(), 4u);
    // Items 2 and 3 of a box are its left and right edges. Boxes may touch, since a left edge
    // equal to the previous right edge passes.
    EXPECT_GE(c["box"].items[2].number, previous_right);  // left to right, no overlap
    previous_right = c["box"].items[3].number;
  }
  EXPECT_EQ(text_from_chars, line["text"].text);
  zishi_cli_test::CommandResult plain = RunZishi({"line", "--models", models_.path(), path});
  // Without --json the line command prints the text alone, with no file name in front, unlike the
  // recognize command.
  EXPECT_EQ(plain.out, line["text"].text + "\n");
}

}  // namespace
