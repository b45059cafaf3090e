// The command's conventions: the option parser, help and version, unknown
// options named, and where the models are found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/args.h"
#include "cli_support.h"
#include "common/paths.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

using zishi_cli::OptionSpec;
using zishi_cli::ParsedArgs;
using zishi_cli_test::RunZishi;

// Each case is parsed against the same two specs, one option that takes a value and one flag, so a
// result depends on the form of the arguments alone. A refused case is judged by its message, an
// accepted one by the value of --kind and the positional list.
TEST(ArgsTest, ParsesEveryFormAndNamesWhatIsWrong) {
  const std::vector<OptionSpec> specs = {{"kind", true, "k"}, {"json", false, "j"}};
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    std::string kind;   // --kind's value ("-" when absent)
    std::vector<std::string> positional;
  };
  // An option that takes a value takes the next argument as it stands, so --kind -1 yields "-1".
  // Where no value is awaited, -3 is positional but -x is an unknown option, a lone dash is
  // positional, and -- makes all that follows positional, even --json. When an option is repeated
  // the last value wins.
  const Case cases[] = {
      {{"--kind", "5", "a.png"}, "", "5", {"a.png"}},
      {{"--kind=10", "a.png", "--json"}, "", "10", {"a.png"}},
      {{"--kind=", "a.png"}, "", "", {"a.png"}},
      {{"--kind", "-1"}, "", "-1", {}},
      {{"-", "--", "--json", "-x"}, "", "-", {"-", "--json", "-x"}},
      {{"-3"}, "", "-", {"-3"}},
      {{"--kind", "1", "--kind", "0"}, "", "0", {}},
      {{"-h"}, "", "-", {}},
      {{"--bogus"}, "unknown option --bogus", "-", {}},
      {{"--bogus=1"}, "unknown option --bogus", "-", {}},
      {{"-x", "a.png"}, "unknown option -x", "-", {}},
      {{"--kind"}, "option --kind needs a value", "-", {}},
      {{"--json=1"}, "option --json takes no value", "-", {}},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed;
    std::string error;
    bool ok = zishi_cli::ParseArgs(c.args, specs, &parsed, &error);
    std::string label = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(ok, c.error.empty()) << label << ": " << error;
    EXPECT_EQ(error, c.error) << label;
    // After a failed parse the contents of parsed are not looked at, so the cases make no promise
    // about them.
    if (!ok) continue;
    // The dash marks absence, which keeps --kind= (given, with nothing after the sign) distinct
    // from no --kind at all.
    EXPECT_EQ(parsed.Has("kind") ? parsed.Get("kind") : "-", c.kind) << label;
    EXPECT_EQ(parsed.positional, c.positional) << label;
  }
  ParsedArgs help;
  std::string error;
  // The specs hold no help option, so the parser has to know -h by itself and store it under the
  // long name.
  ASSERT_TRUE(zishi_cli::ParseArgs({"-h"}, specs, &help, &error));
  EXPECT_TRUE(help.Has("help"));
}

// The checked number readers every tool uses instead of atoi and atof: the
// whole text is one number inside the range, or it is refused.
TEST(ArgsTest, NumbersAreWholeAndInRange) {
  // The range passed below is -3 to 10 with both ends allowed, so -3 and 10 pass while -4 and 11
  // fail. The twenty-digit number does not fit a 64-bit long and must be refused, not wrapped or
  // clamped; a leading blank, which strtol would skip, is refused too.
  const struct {
    const char* text;
    bool ok;
  } ints[] = {{"7", true},  {"-3", true}, {"10", true},  {"11", false}, {"-4", false},
              {"", false},  {"7x", false}, {"x7", false}, {"0x7", false},
              {"99999999999999999999", false}, {" 7", false}};
  for (const auto& c : ints) {
    long value = 0;
    EXPECT_EQ(zishi_cli::ParseInt(c.text, -3, 10, &value), c.ok) << c.text;
  }
  double real = 0.0;
  EXPECT_TRUE(zishi_cli::ParseDouble("0.5", 0.0, 1.0, &real));
  EXPECT_EQ(real, 0.5);
  // NaN compares false with both bounds, so a plain test for being below or above the range would
  // let it through, and 1e999 overflows a double to infinity.
  for (const char* bad : {"1.5", "nan", "inf", "0.5.", "", "1e999"}) {
    EXPECT_FALSE(zishi_cli::ParseDouble(bad, 0.0, 1.0, &real)) << bad;
  }
  std::vector<long> list;
  EXPECT_TRUE(zishi_cli::ParseIntList("8,48,512", 8, 512, &list));
  EXPECT_EQ(list, (std::vector<long>{8, 48, 512}));
  // The list still holds the three numbers of the good call when the first bad text arrives, so
  // the emptiness check proves that a failure clears it. "8,513" fails only at its second item,
  // and the 8 already read must not remain.
  for (const char* bad : {"8,,48", "8,", ",8", "8,513", "8;48", ""}) {
    EXPECT_FALSE(zishi_cli::ParseIntList(bad, 8, 512, &list)) << bad;
    EXPECT_TRUE(list.empty()) << bad;
  }
  // Exactly four numbers are wanted: three or five are refused. Negative ones are allowed here, as
  // no range is passed.
  long box[4];
  EXPECT_TRUE(zishi_cli::ParseIntList4("0,10,-2,5", box));
  EXPECT_EQ(box[2], -2);
  EXPECT_FALSE(zishi_cli::ParseIntList4("0,10,5", box));
  EXPECT_FALSE(zishi_cli::ParseIntList4("0,10,5,6,7", box));
}

// The second option is there for its length: two blanks, two dashes and 25 letters make 29
// characters, past the column where descriptions start, and its description needs more than one
// line.
TEST(ArgsTest, HelpDescribesEveryOption) {
  const std::vector<OptionSpec> specs = {
      {"models", true, "the folder of the model files", "DIR"},
      {"a-rather-long-option-name", true, "a description long enough to be wrapped onto a second "
       "line of the help so that no line is wider than the terminal"}};
  std::string help = zishi_cli::FormatHelp("usage: x [--models DIR]\n", specs);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // formatter adds the blank line and the heading after the usage text.
  EXPECT_EQ(help.rfind("usage: x [--models DIR]\n\noptions:\n", 0), 0u) << help;
  // "  --models DIR" is 14 characters and is padded with 12 blanks, so the description starts
  // after 26. The help line below is padded to the same column.
  EXPECT_NE(help.find("  --models DIR            the folder of the model files\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -h, --help              show this help and exit\n"), std::string::npos) << help;
  for (const std::string& line : zishi_cli_test::Lines(help)) EXPECT_LE(line.size(), 79u) << line;
}

// What the command says for its conventions, case by case.
TEST(CommandConventionsTest, HelpVersionAndUnknownOptions) {
  // Both texts are searched for as substrings, so a case pins only the fragment it names, not the
  // whole output.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  const std::string version = std::string("zishi ") + ZISHI_VERSION_STRING + "\n";
  // Status 2 goes with every misuse listed here, and help and version requests end with 0. The
  // train command puts its own name into the message for an unknown option, while recognize and
  // line report under the plain program name.
  const Case cases[] = {
      {{"--version"}, 0, version, ""},
      {{"help", "line"}, 0, "usage: zishi line", ""},
      {{"line", "-h"}, 0, "  --threshold T ", ""},
      {{"recognize", "--help"}, 0, "  --box T,B,L,R ", ""},
      {{"user", "add", "--help"}, 0, "  --char C ", ""},
      {{"train", "-h"}, 0, "  --force ", ""},
      {{"eval", "--help"}, 0, "  --sheet FILE ", ""},
      {{"help"}, 0, "  recognize IMAGE...", ""},
      {{"help", "nosuch"}, 2, "", "unknown command \"nosuch\""},
      {{"recognize", "--bogus", "a.png"}, 2, "", "zishi: unknown option --bogus"},
      {{"line", "-x", "a.png"}, 2, "", "zishi: unknown option -x"},
      {{"train", "--bogus"}, 2, "", "zishi train: unknown option --bogus"},
      {{"train", "--family=xx"}, 2, "", "unknown family \"xx\""},
      {{"train", "--threads=many"}, 2, "", "--threads wants a whole number"},
      {{"eval", "--kind=3"}, 2, "", "unknown kind \"3\""},
  };
  for (const Case& c : cases) {
    zishi_cli_test::CommandResult r = RunZishi(c.args);
    // The label reads the first argument unchecked, so every case needs at least one.
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << label << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << label << "\n" << r.err;
  }
}

TEST(CommandConventionsTest, EveryOptionOfEveryCommandHasADescription) {
  for (const char* command : {"recognize", "read", "line", "user", "render", "train", "eval"}) {
    zishi_cli_test::CommandResult r = RunZishi({"help", command});
    ASSERT_EQ(r.status, 0) << command;
    std::vector<std::string> lines = zishi_cli_test::Lines(r.out);
    bool in_options = false;
    int options = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "options:") in_options = true;
      // Usage text ahead of the heading may also hold lines that begin with a dash, hence the
      // flag. Wrapped description lines begin with 26 blanks and are not counted as options.
      if (!in_options || lines[i].rfind("  -", 0) != 0) continue;
      ++options;
      // The description follows from column 26, or on the next line there.
      std::string line = lines[i];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Trailing blanks were removed first, otherwise the padding of an option without a
      // description could pass for one.
      bool described = line.size() > 26 ||
                       (i + 1 < lines.size() && lines[i + 1].rfind(std::string(26, ' '), 0) == 0 &&
                        lines[i + 1].size() > 26);
      EXPECT_TRUE(described) << command << ": " << lines[i];
    }
    // The help option accounts for one line, so a command must list at least one more.
    EXPECT_GT(options, 1) << command;
    EXPECT_EQ(r.out.find("  --help\n"), std::string::npos) << command;
  }
}

// The search list, the folder picked from it and the command itself are checked in turn, with the
// same temporary folder named by the environment.
TEST(ModelsSearchTest, EnvironmentFolderComesFirstAndMissingOnesAreSkipped) {
  zishi_test::TempDir root;
  const std::string exe = zishi_cli::ExecutableDir();
  {
    zishi_test::ScopedEnv env("ZISHI_MODELS", root.path());
    std::vector<std::string> path = zishi_cli::ModelsSearchPath("sc");
    ASSERT_EQ(path.size(), 4u);
    // The list names the folder before it has been created, so the list itself is not filtered;
    // skipping what is absent is the work of FindModelsDir.
    EXPECT_EQ(path[0], root.path() + "/sc");
    EXPECT_EQ(path[1], exe + "/../models/sc");
    EXPECT_EQ(zishi_cli::DefaultTrainingRoot(), root.path());
    // The folder does not exist: the search goes on past it.
    EXPECT_NE(zishi_cli::FindModelsDir("sc"), root.path() + "/sc");
    ASSERT_EQ(mkdir(root.File("sc").c_str(), 0755), 0);
    zishi_cli_test::WriteTestModel(0, root.File("sc"));
    EXPECT_EQ(zishi_cli::FindModelsDir("sc"), root.path() + "/sc");
    // The command takes the same folder without --models.
    zishi_cli_test::CommandResult r = RunZishi({"user", "list", "--kind", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunZishi({"recognize", "--kind", "0", root.File("none.png")});
    // An absent image ends with status 1, unlike the 2 of a misused option, and the message names
    // the image.
    EXPECT_NE(r.err.find("none.png"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
  }
  zishi_test::ScopedEnv unset("ZISHI_MODELS", "");
  // Outside the block above, the search starts at the models folder next to the executable's own,
  // and the training root falls back to it as well.
  EXPECT_EQ(zishi_cli::ModelsSearchPath("tc").front(), exe + "/../models/tc");
  EXPECT_EQ(zishi_cli::DefaultTrainingRoot(), exe + "/../models");
}

}  // namespace
