// Attacks on the zishi command and the model loader.  Every command runs
// under `timeout`, so that one that would wait forever fails instead of
// hanging the suite.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "image_io.h"
#include "model/model.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

using zishi_cli_test::CommandResult;
using zishi_cli_test::Json;

constexpr int kTimedOut = 124;  // timeout's status

CommandResult Zishi(std::vector<std::string> args, const char* input = nullptr) {
  args.insert(args.begin(), {"timeout", "20", "{zishi}"});
  return zishi_cli_test::RunProgram(args, input);
}

Json ParseLine(const std::string& line) {
  Json value;
  std::string error;
  EXPECT_TRUE(zishi_cli_test::ParseJson(line, &value, &error)) << error << " in " << line;
  return value;
}

void Put32(uint32_t v, std::vector<uint8_t>* out) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// One PNG chunk; the length field is the data's unless declared is given.
void Chunk(const char* type, const std::vector<uint8_t>& data, std::vector<uint8_t>* out,
           long long declared = -1) {
  Put32(declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(data.size()), out);
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  Put32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))), out);
}

// A PNG of the given IHDR size (8-bit grey) whose image data is one
// compressed row of white, and an extra chunk before it when asked.
std::vector<uint8_t> HandMadePng(uint32_t width, uint32_t height, const char* extra = nullptr,
                                 long long extra_length = 0) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(width, &ihdr);
  Put32(height, &ihdr);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Chunk("IHDR", ihdr, &png);
  if (extra != nullptr) {
    // The declared length, and only a few bytes of it.
    Chunk(extra, {'k', 'e', 'y', 0, 'v'}, &png, extra_length);
    return png;
  }
  std::vector<uint8_t> raw(1 + std::min<uint32_t>(width, 4096), 255);
  raw[0] = 0;
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  Chunk("IDAT", packed, &png);
  Chunk("IEND", {}, &png);
  return png;
}

// An interlaced grey-and-alpha PNG, white and opaque, with one black square.
bool WriteInterlacedPng(const std::string& path, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(size_t(width) * 2);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        bool ink = x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2;
        row[2 * x] = ink ? 0 : 255;
        row[2 * x + 1] = 255;
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

class AttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zishi_cli_test::WriteTestModel(0, models_.path());
    // A plain black square on white: a glyph every model recognises as
    // something.
    square_ = files_.File("square.pgm");
    std::string pgm = "P5 16 16 255\n";
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) pgm.push_back(x >= 3 && x < 13 && y >= 3 && y < 13 ? '\0' : '\377');
    }
    ASSERT_TRUE(zishi_test::WriteFileBytes(square_, std::vector<uint8_t>(pgm.begin(), pgm.end())));
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = files_.File(name);
    EXPECT_TRUE(zishi_test::WriteFileBytes(path, bytes));
    return path;
  }

  std::string Write(const std::string& name, const std::string& text) {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // An all-black PNG.
  std::string WriteBlackPng(const std::string& name, int width, int height) {
    zishi_cli::GreyImage black;
    black.width = width;
    black.height = height;
    black.level.assign(size_t(width) * height, 0);
    std::string path = files_.File(name);
    std::string error;
    EXPECT_TRUE(zishi_cli::WriteGreyPng(path, black, &error)) << error;
    return path;
  }

  zishi_test::TempDir models_{"zishi-attack-models"};
  zishi_test::TempDir files_{"zishi-attack-files"};
  std::string square_;
};

// A FIFO, a directory or a device where an image, a model file or the user
// file should be: refused at once with what it is, never waited on.
TEST_F(AttackTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  const std::string fifo = files_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = files_.File("folder");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const struct {
    std::string path;
    const char* what;
  } kinds[] = {{fifo, "is a FIFO"}, {dir, "is a directory"}, {"/dev/zero", "is a character device"}};

  const std::string m = models_.path();
  for (const auto& kind : kinds) {
    for (const char* command : {"recognize", "line"}) {
      CommandResult run = Zishi({command, "--models", m, kind.path});
      EXPECT_EQ(run.status, 1) << command << " " << kind.path << ": " << run.err;
      EXPECT_NE(run.err.find(kind.what), std::string::npos) << command << ": " << run.err;
      EXPECT_NE(run.err.find("RC_NO_FILE (17)"), std::string::npos) << run.err;
    }
    // In place of a required model file, an optional one and the user file,
    // through a symbolic link.
    for (const char* name : {"sctree.dat", "scdist.dat", "scuser.dat"}) {
      zishi_test::TempDir folder("zishi-attack-swap");
      zishi_cli_test::WriteTestModel(0, folder.path());
      const std::string file = folder.File(name);
      unlink(file.c_str());
      ASSERT_EQ(symlink(kind.path.c_str(), file.c_str()), 0);
      CommandResult run = Zishi({"recognize", "--models", folder.path(), square_});
      EXPECT_EQ(run.status, 3) << name << " as " << kind.path << ": " << run.err;
      EXPECT_NE(run.err.find(std::string(name) + " " + kind.what), std::string::npos) << run.err;
    }
    // The user file itself for the user commands.
    zishi_test::TempDir folder("zishi-attack-user");
    zishi_cli_test::WriteTestModel(0, folder.path());
    ASSERT_EQ(symlink(kind.path.c_str(), folder.File("scuser.dat").c_str()), 0);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"user", "add", "--kind", "0", "--char", "口", square_},
          std::vector<std::string>{"user", "list", "--kind", "0"},
          std::vector<std::string>{"user", "remove", "--kind", "0", "--char", "口"}}) {
      args.insert(args.end(), {"--models", folder.path()});
      CommandResult run = Zishi(args);
      EXPECT_NE(run.status, 0) << args[1] << " " << kind.path;
      EXPECT_NE(run.status, kTimedOut) << args[1] << " " << kind.path;
      EXPECT_NE(run.err.find(kind.what), std::string::npos) << args[1] << ": " << run.err;
    }
  }
}

// The library's own open: a required file that is not a regular file cannot
// be opened, an optional one is as good as absent, and neither blocks.
TEST_F(AttackTest, LoaderOpensOnlyRegularFiles) {
  const std::string fifo = files_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = files_.File("folder");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(0, 2, 11);
  spec.has_user = true;
  zishi_test::SetRandomUsers(&spec, 3, 5);
  for (const std::string& target : {fifo, dir, std::string("/dev/zero")}) {
    for (zishi_test::ModelFileKind file :
         {zishi_test::kTreeFile, zishi_test::kDistFile, zishi_test::kUserFile}) {
      zishi_test::TempDir folder("zishi-attack-load");
      ASSERT_TRUE(zishi_test::WriteModelFiles(spec, folder.path()));
      const std::string path = folder.File(zishi_test::ModelFileName(0, file));
      unlink(path.c_str());
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      zishi_test::ScopedDataDir data(folder.path());
      LibraryRequest load = {0, CHARSET_SC};
      int32_t rc = LoadChineseLibrary(&load);
      EXPECT_EQ(rc, file == zishi_test::kTreeFile ? RC_NO_FILE : RC_OK) << target << " " << path;
      FreeChineseLibrary(&load);
    }
  }
}

// Declared sizes and chunk lengths far beyond the bytes are refused before
// any memory is taken for them; under a 400 MB address-space limit none of
// them runs out of memory.
TEST_F(AttackTest, DeclaredSizesCannotReserveMemory) {
  std::vector<std::string> images;
  std::vector<std::string> reasons;
  auto add = [&](const std::string& path, const char* reason) {
    images.push_back(path);
    reasons.push_back(reason);
  };
  add(Write("wide.png", HandMadePng(65535, 65535)), "too large");
  add(Write("ok-size.png", HandMadePng(4000, 4000)), "cannot come from");
  for (const char* chunk : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP"}) {
    add(Write(std::string("bomb-") + chunk + ".png", HandMadePng(1, 1, chunk, 0x7ffffff0)), "damaged PNG");
  }
  add(Write("p5.pgm", "P5 60000 60000 255\n\xff\xff"), "too large");
  add(Write("p5-fits.pgm", "P5 4000 4000 255\n\xff\xff"), "cannot come from");
  add(Write("p7.pam", "P7\nWIDTH 4000\nHEIGHT 4000\nDEPTH 1\nMAXVAL 255\nENDHDR\n\xff"), "cannot come from");
  add(Write("p7-bad.pam", "P7\nWIDTH 4\nHEIGHT x\nDEPTH 1\nMAXVAL 255\nENDHDR\n\xff"), "PAM header");
  add(Write("p7-unknown.pam", "P7\nWIDTH 4\nCOLOUR 4\nENDHDR\n"), "PAM header");
  add(Write("p7-bare-type.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE\nENDHDR\n\xff"),
      "PAM header");
  std::vector<std::string> args = {"prlimit", "--as=400000000", "{zishi}", "recognize", "--json",
                                   "--threads", "2", "--models", models_.path()};
  args.insert(args.end(), images.begin(), images.end());
  CommandResult run = zishi_cli_test::RunProgram(args);
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<std::string> lines = zishi_cli_test::Lines(run.out);
  ASSERT_EQ(lines.size(), images.size()) << run.out << run.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    Json line = ParseLine(lines[i]);
    EXPECT_EQ(line["rc"].number, RC_BAD_FILE) << images[i] << ": " << lines[i];
    EXPECT_NE(line["error"].text.find(reasons[i]), std::string::npos) << images[i] << ": " << lines[i];
    EXPECT_EQ(line["error"].text.find("memory"), std::string::npos) << images[i] << ": " << lines[i];
  }
}

// Boxes the library sees as blank (one pixel high or wide, no ink, empty)
// are reported as no ink, and cannot become user characters.
TEST_F(AttackTest, BlankIsBlank) {
  const std::string row = Write("row.pbm", std::string("P4\n8 1\n") + '\xff');
  const std::string column = Write("column.pbm", std::string("P1\n1 8\n1 1 1 1 1 1 1 1\n"));
  const std::string blank = Write("blank.pgm", std::string("P5\n1 1\n255\n") + '\xff');
  const std::string white = Write("white.pgm", std::string("P2 3 3 255 9 9 9 9 9 9 9 9 9\n"));
  // 65534 x 1: wider than a glyph box may be; scaled down, and still a row.
  const std::string long_row = WriteBlackPng("long-row.png", 65534, 1);

  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{row}}, {{column}}, {{blank}}, {{white}}, {{long_row}}, {{"--box", "4,4,4,4", square_}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"recognize", "--json", "--models", models_.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult run = Zishi(args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    std::vector<std::string> lines = zishi_cli_test::Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    Json json = ParseLine(lines[0]);
    EXPECT_EQ(json.Keys(), (std::vector<std::string>{"file", "rc", "error"})) << lines[0];
    EXPECT_EQ(json["rc"].number, 32) << c.args.back() << ": " << lines[0];
  }
  for (const std::string& image : {row, column, long_row}) {
    CommandResult add = Zishi({"user", "add", "--models", models_.path(), "--char", "口", image});
    EXPECT_EQ(add.status, 1) << image << ": " << add.err;
    EXPECT_NE(add.err.find("no ink"), std::string::npos) << add.err;
    EXPECT_NE(access(models_.File("scuser.dat").c_str(), F_OK), 0) << image;
  }
  // A real glyph still recognises.
  CommandResult run = Zishi({"recognize", "--models", models_.path(), square_});
  EXPECT_EQ(run.status, 0) << run.err;
}

// With 4 threads and images at the command's largest, the command stays
// under an address-space limit of the model, the program and 64 MB per
// thread; a line of specks is refused at once instead of recognised speck
// by speck.
TEST_F(AttackTest, MemoryStaysUnderTheCeiling) {
  const std::string interlaced = files_.File("interlaced.png");
  ASSERT_TRUE(WriteInterlacedPng(interlaced, 4096, 4096));
  std::string p5 = "P5 4096 4096 255\n";
  p5.resize(p5.size() + 4096 * 4096, '\xff');
  for (int y = 1000; y < 1100; ++y) std::memset(&p5[17 + size_t(y) * 4096 + 1000], 0, 100);
  const std::string big_pgm = Write("big.pgm", p5);
  const std::string column = WriteBlackPng("column.png", 1, 65535);
  std::string error;
  std::vector<std::string> images = {interlaced, big_pgm, column, interlaced, big_pgm, column,
                                     interlaced, big_pgm};
  std::vector<std::string> args = {"prlimit", "--as=" + std::to_string(640LL << 20), "{zishi}",
                                   "recognize", "--json", "--threads", "4", "--models",
                                   models_.path()};
  args.insert(args.end(), images.begin(), images.end());
  CommandResult run = zishi_cli_test::RunProgram(args);
  std::vector<std::string> lines = zishi_cli_test::Lines(run.out);
  ASSERT_EQ(lines.size(), images.size()) << run.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    Json line = ParseLine(lines[i]);
    // The column is a blank glyph; the others are read and recognised.
    EXPECT_EQ(line["rc"].number, images[i] == column ? 32 : 0) << images[i] << ": " << lines[i];
  }

  zishi_cli::GreyImage specks;
  specks.width = 65535;
  specks.height = 67;
  specks.level.assign(size_t(specks.width) * specks.height, 255);
  for (int x = 0; x < specks.width; x += 2) specks.level[size_t(30) * specks.width + x] = 0;
  const std::string dotted = files_.File("dotted.png");
  ASSERT_TRUE(zishi_cli::WriteGreyPng(dotted, specks, &error)) << error;
  CommandResult line = zishi_cli_test::RunProgram(
      {"prlimit", "--as=" + std::to_string(640LL << 20), "timeout", "20", "{zishi}", "line", "--json",
       "--models", models_.path(), dotted});
  EXPECT_EQ(line.status, 1) << line.err.substr(0, 200);
  Json json = ParseLine(zishi_cli_test::Lines(line.out).at(0));
  EXPECT_EQ(json["rc"].number, RC_BAD_ARG) << line.out.substr(0, 200);
  EXPECT_NE(json["error"].text.find("boxes"), std::string::npos) << line.out.substr(0, 200);
}

// Standard input is read whole, so a pipe works, once or several times.
TEST_F(AttackTest, PipeOnStandardInput) {
  CommandResult file = Zishi({"recognize", "--json", "--models", models_.path(), square_});
  ASSERT_EQ(file.status, 0) << file.err;
  const std::string expect = file.out.substr(file.out.find(",\"rc\""));
  CommandResult pipe = zishi_cli_test::RunProgram(
      {"sh", "-c", "cat \"$0\" | timeout 20 \"$1\" recognize --json --models \"$2\" - -", square_,
       zishi_cli_test::ZishiExecutable(), models_.path()});
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  std::vector<std::string> lines = zishi_cli_test::Lines(pipe.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_EQ(l, "{\"file\":\"-\"" + expect.substr(0, expect.size() - 1));
  CommandResult empty = Zishi({"recognize", "--models", models_.path(), "-"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("empty standard input"), std::string::npos) << empty.err;
}

// A name cannot forge a line of plain output, and JSON gives back the bytes
// of a name that is not UTF-8.
TEST_F(AttackTest, NamesCannotForgeOutput) {
  const std::string forged = files_.File("x\t字 1\t1 1\nforged.pgm");
  ASSERT_EQ(link(square_.c_str(), forged.c_str()), 0);
  const std::string raw = files_.File("raw\xff.pgm");
  ASSERT_EQ(link(square_.c_str(), raw.c_str()), 0);
  CommandResult plain = Zishi({"recognize", "--models", models_.path(), forged, raw});
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> lines = zishi_cli_test::Lines(plain.out);
  ASSERT_EQ(lines.size(), 2u) << plain.out;
  EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), files_.File("x\\t字 1\\t1 1\\nforged.pgm"));
  EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), files_.File("raw\\xFF.pgm"));
  CommandResult json = Zishi({"recognize", "--json", "--models", models_.path(), raw});
  Json line = ParseLine(zishi_cli_test::Lines(json.out).at(0));
  std::string hex;
  for (unsigned char c : raw) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  EXPECT_EQ(line["file_hex"].text, hex);
}

}  // namespace
