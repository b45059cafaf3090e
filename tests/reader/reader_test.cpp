// The whole reader through its C interface and the `zishi read` command,
// over a model trained in the reduced setting: the same page in every format
// and through a pipe gives the same text, the tree's structure, the writers
// against their schemas, and the errors.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "zishi/reader.h"

namespace {

using zishi_read::GreyImage;
using zishi_read_test::Encode;
using zishi_read_test::RenderPage;
using zishi_read_test::WriteBytes;

struct ShellRun {
  int status = -1;
  std::string out;
};

// Runs a shell command line and collects its standard output.
ShellRun Shell(const std::string& command) {
  ShellRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A model of the simplified family trained once for the whole program
// (ZISHI_TEST_MODELS names a folder of trained models to use instead).
std::string ModelsFolder() {
  static std::string folder = [] {
    const char* given = std::getenv("ZISHI_TEST_MODELS");
    if (given != nullptr && *given != 0) return std::string(given);
#ifdef ZISHI_EXECUTABLE
    std::string dir = zishi_read_test::TempFolder();
    ShellRun r = Shell(std::string(ZISHI_EXECUTABLE) + " train --family sc --quick --quiet --threads 4 --out " + dir +
                  " >/dev/null 2>&1");
    if (r.status == 0 && Exists(dir + "/sctree.dat")) return dir;
#endif
    return std::string();
  }();
  return folder;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zishi_read_test::SimplifiedFont().empty()) GTEST_SKIP() << "the evaluation font is not installed";
    models_ = ModelsFolder();
    if (models_.empty()) GTEST_SKIP() << "no model could be trained";
    ZishiReaderOptions options = {};
    options.models_dir = models_.c_str();
    options.threads = 2;
    char error[512];
    ASSERT_EQ(ZishiOpenReader(&options, &reader_, error, sizeof error), READ_OK) << error;
  }
  void TearDown() override { ZishiCloseReader(reader_); }

  // The document of an encoded image, formatted.
  std::string Read(const std::vector<uint8_t>& bytes, int32_t format = READ_FORMAT_TEXT) {
    ZishiDocument* doc = nullptr;
    char error[512];
    int32_t rc = ZishiReadMemory(reader_, bytes.data(), bytes.size(), &doc, error, sizeof error);
    EXPECT_EQ(rc, READ_OK) << error;
    if (rc != READ_OK) return "";
    std::string text = Format(doc, format);
    ZishiFreeDocument(doc);
    return text;
  }
  static std::string Format(const ZishiDocument* doc, int32_t format) {
    char* text = nullptr;
    size_t size = 0;
    EXPECT_EQ(ZishiFormatDocument(doc, format, "page.png", &text, &size), READ_OK);
    std::string out(text == nullptr ? "" : text, size);
    ZishiFreeText(text);
    return out;
  }

  std::string models_;
  ZishiReader* reader_ = nullptr;
};

const std::vector<std::string> kPage = {"我们在北京买了书", "他说明天见"};

TEST_F(ReaderTest, EveryFormatReadsTheSameText) {
  GreyImage page = RenderPage(kPage, 32, false, 12);
  const std::string png = Read(Encode(page, IFF_PNG));
  ASSERT_EQ(std::count(png.begin(), png.end(), '\n'), 2) << png;
  for (int format : {IFF_TIFF_ZIP, IFF_TIFF_G4, IFF_BMP, IFF_GIF, IFF_PNM, IFF_WEBP, IFF_JFIF_JPEG}) {
    EXPECT_EQ(Read(Encode(page, format)), png) << "format " << format;
  }
  // The grey levels directly, with a stride wider than the page.
  std::vector<uint8_t> padded(static_cast<size_t>(page.width + 3) * page.height, 0);
  for (int y = 0; y < page.height; ++y) {
    std::memcpy(&padded[static_cast<size_t>(y) * (page.width + 3)], &page.level[static_cast<size_t>(y) * page.width],
                page.width);
  }
  ZishiDocument* doc = nullptr;
  ASSERT_EQ(ZishiReadGrey(reader_, padded.data(), page.width, page.height, page.width + 3, &doc, nullptr, 0), READ_OK);
  EXPECT_EQ(Format(doc, READ_FORMAT_TEXT), png);
  ZishiFreeDocument(doc);
}

TEST_F(ReaderTest, PagesOfATiffAreReadInOrder) {
  GreyImage one = RenderPage({kPage[0]}, 32, false, 0);
  GreyImage two = RenderPage({kPage[1]}, 32, false, 0);
  PIXA* pixa = pixaCreate(2);
  for (const GreyImage* g : {&one, &two}) {
    std::vector<uint8_t> bytes = Encode(*g, IFF_PNG);
    pixaAddPix(pixa, pixReadMem(bytes.data(), bytes.size()), L_INSERT);
  }
  const std::string path = zishi_read_test::TempFolder() + "/pages.tif";
  ASSERT_EQ(pixaWriteMultipageTiff(path.c_str(), pixa), 0);
  pixaDestroy(&pixa);
  ZishiDocument* doc = nullptr;
  ASSERT_EQ(ZishiReadFile(reader_, path.c_str(), &doc, nullptr, 0), READ_OK);
  ASSERT_EQ(ZishiPageCount(doc), 2u);
  EXPECT_EQ(ZishiGetPage(doc, 2), nullptr);
  EXPECT_EQ(Format(doc, READ_FORMAT_TEXT), Read(Encode(one, IFF_PNG)) + "\f" + Read(Encode(two, IFF_PNG)));
  ZishiFreeDocument(doc);
}

TEST_F(ReaderTest, TreeOfBlocksLinesWordsAndCharacters) {
  struct Case {
    const char* name;
    GreyImage page;
    int32_t direction;
    int32_t inverted;
    double skew;
  };
  GreyImage plain = RenderPage(kPage, 32, false, 12, 40);
  GreyImage negative = plain;
  for (uint8_t& v : negative.level) v = static_cast<uint8_t>(255 - v);
  GreyImage skewed;
  {
    // Rotated by 2 degrees through Leptonica, as a scanner would.
    std::vector<uint8_t> bytes = Encode(plain, IFF_PNG);
    PIX* pix = pixReadMem(bytes.data(), bytes.size());
    PIX* rotated = pixRotate(pix, 2.0f * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
    skewed.width = pixGetWidth(rotated);
    skewed.height = pixGetHeight(rotated);
    skewed.level.resize(static_cast<size_t>(skewed.width) * skewed.height);
    for (int y = 0; y < skewed.height; ++y) {
      for (int x = 0; x < skewed.width; ++x) {
        l_uint32 v = 0;
        pixGetPixel(rotated, x, y, &v);
        skewed.level[static_cast<size_t>(y) * skewed.width + x] = static_cast<uint8_t>(v);
      }
    }
    pixDestroy(&rotated);
    pixDestroy(&pix);
  }
  // Specks of dust, two pixels across, between the lines, in the margins
  // and in the gaps between characters (clear of the strokes, which only
  // cleaning could tell from dust).
  GreyImage dusty = plain;
  for (int i = 0; i < 60; ++i) {
    const int x = 3 + (i * 97) % (plain.width - 8), y = 3 + (i * 61) % (plain.height - 8);
    bool clear = true;
    for (int dy = -3; dy < 5; ++dy) {
      for (int dx = -3; dx < 5; ++dx) clear = clear && plain.At(x + dx, y + dy) == 255;
    }
    if (!clear) continue;
    for (int d = 0; d < 4; ++d) dusty.level[static_cast<size_t>(y + d / 2) * plain.width + x + d % 2] = 0;
  }
  std::vector<Case> cases = {
      {"plain", plain, READ_DIRECTION_HORIZONTAL, 0, 0.0},
      {"dusty", dusty, READ_DIRECTION_HORIZONTAL, 0, 0.0},
      {"inverted", negative, READ_DIRECTION_HORIZONTAL, 1, 0.0},
      {"skewed", skewed, READ_DIRECTION_HORIZONTAL, 0, 2.0},
      {"vertical", RenderPage(kPage, 32, true, 12, 40), READ_DIRECTION_VERTICAL, 0, 0.0},
  };
  for (const Case& c : cases) {
    ZishiDocument* doc = nullptr;
    ASSERT_EQ(ZishiReadGrey(reader_, c.page.level.data(), c.page.width, c.page.height, c.page.width, &doc, nullptr, 0),
              READ_OK);
    const ZishiPage* page = ZishiGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->inverted, c.inverted) << c.name;
    EXPECT_NEAR(page->skew_degrees, c.skew, 0.4) << c.name;
    ASSERT_EQ(page->block_count, 1u) << c.name;
    EXPECT_EQ(page->blocks[0].direction, c.direction) << c.name;
    ASSERT_EQ(page->line_count, 2u) << c.name;
    // One character per box in the page's order: 8 and 5 hanzi, each its own
    // word, boxes inside their line and in reading order.
    EXPECT_EQ(page->char_count, 13u) << c.name << "\n" << Format(doc, READ_FORMAT_TEXT);
    for (uint32_t l = 0; l < page->line_count; ++l) {
      const ZishiLine& line = page->lines[l];
      for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
        const ZishiChar& ch = page->chars[page->words[w].first_char];
        EXPECT_GE(ch.box.left, line.box.left);
        EXPECT_LE(ch.box.right, line.box.right);
        EXPECT_GE(ch.confidence, 0.0f);
        EXPECT_LE(ch.confidence, 100.0f);
      }
    }
    if (c.direction == READ_DIRECTION_VERTICAL) {
      EXPECT_GT(page->lines[0].box.left, page->lines[1].box.left) << "columns right to left";
    } else {
      EXPECT_LT(page->lines[0].box.top, page->lines[1].box.top);
    }
    ZishiFreeDocument(doc);
  }
}

// The cutting of lines: proportional letters and digits set tight next to
// hanzi, one box per glyph, read as ASCII; a comma set tight after a hanzi
// stays its own box (what follows a full-width comma is the empty rest of its
// cell); touching glyphs, spaces, vertical columns, a broken stroke and dust
// below.
// The text needs a fully trained model.
TEST(TrainedReaderTest, CutsOfRunningText) {
  ZishiReader* reader = zishi_read_test::OpenTrainedReader();
  if (reader == nullptr) GTEST_SKIP() << "no trained models (scripts/demo trains them) or no evaluation font";
  struct Case {
    const char* text;
    int gap;
  };
  const Case cases[] = {
      {"Linux2026", 3},
      {"我们用Linux", 3},
      {"好，", 2},
      {"我们日，", 2},
      {"C++", 2},
  };
  auto read = [&](const GreyImage& page) { return zishi_read_test::ReadText(reader, page); };
  for (const Case& c : cases) EXPECT_EQ(read(zishi_read_test::RenderTight(c.text, 40, c.gap)), std::string(c.text) + "\n");
  // Running text at the font's own advances: two plus signs that touch by
  // their arms, a web address whose dots are full stops, digits by a comma.
  // Spaces between Latin words and digits, and none where the text has none.
  // Vertical columns: the turned corner brackets, the dot of ？ set in a
  // corner of its cell, ： of two dots.
  struct Running {
    const char* text;
    int px;
    bool vertical;
  };
  const Running running[] = {
      {"我们用Python和C++开发了新的系统。", 32, false},
      {"我们用Python和C++开发了新的系统。", 48, false},
      {"他的网站是www.zishi.com，", 48, false},
      {"这本书的价格是45元，比去年贵了", 24, false},
      {"老师说：「学习要有耐心，不能着急。」", 24, true},
      {"请问，去火车站怎么走？", 24, true},
      {"我们用 Linux 和 Python 写代码。", 24, false},
      {"版本 3.5 发布于 12 月", 32, false},
      {"版本3.5发布于12月", 32, false},
  };
  for (const Running& r : running) {
    EXPECT_EQ(read(zishi_read_test::RenderRunning(r.text, r.px, r.vertical)), std::string(r.text) + "\n")
        << r.px << (r.vertical ? " vertical" : "");
  }
  // A grey scan at 24 px whose thresholds break the foot of the L from its
  // stem: the low piece after the stem is part of the letter, not a mark
  // (the rest of the word is beyond what such damage leaves readable).
  for (uint32_t seed : {1u, 5u, 6u}) {
    GreyImage scan = zishi_read_test::RenderRunning("他用Linux写了一个程序，大约有1500行代码。", 24);
    zishi_read_test::ScanLike(seed, &scan);
    EXPECT_EQ(read(scan).rfind("他用L", 0), 0u) << seed;
  }
  // A speck of dust of an eighth of the em set close to a character (above
  // it, or just after it at mid height) is no part of it: the places along
  // the line are in ninths of the ink's length.
  const std::string digits = "共有200人";
  const GreyImage clean = zishi_read_test::RenderRunning(digits, 32);
  int left = clean.width, right = 0, top = clean.height, bottom = 0;
  for (int y = 0; y < clean.height; ++y) {
    for (int x = 0; x < clean.width; ++x) {
      if (clean.At(x, y) >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  ASSERT_LT(left, right);
  struct Speck {
    int ninths;
    bool above;
  };
  for (const Speck& sp : {Speck{4, true}, Speck{5, true}, Speck{6, true}, Speck{4, false}, Speck{5, false}}) {
    GreyImage page = clean;
    const int x0 = left + (right - left) * sp.ninths / 9;
    const int y0 = sp.above ? std::max(0, top - 6) : (top + bottom) / 2 - 2;
    for (int y = y0; y < y0 + 4; ++y) {
      for (int x = x0; x < x0 + 4; ++x) page.At(x, y) = 0;
    }
    EXPECT_EQ(read(page), digits + "\n") << sp.ninths << (sp.above ? " above" : " middle");
  }
  ZishiCloseReader(reader);
}

TEST_F(ReaderTest, ThreadCountDoesNotChangeTheResult) {
  GreyImage page = RenderPage(kPage, 24, false, 8);
  std::vector<uint8_t> png = Encode(page, IFF_PNG);
  const std::string many = Read(png, READ_FORMAT_JSON);
  ZishiReader* single = nullptr;
  ZishiReaderOptions options = {};
  options.models_dir = models_.c_str();
  options.threads = 1;
  ASSERT_EQ(ZishiOpenReader(&options, &single, nullptr, 0), READ_OK);
  std::swap(single, reader_);
  EXPECT_EQ(Read(png, READ_FORMAT_JSON), many);
  std::swap(single, reader_);
  ZishiCloseReader(single);
}

// The schema folder shared beside the source tree, or "".
std::string SchemaFolder() {
  for (const char* up : {"/../shared/schemas", "/../../shared/schemas"}) {
    std::string dir = std::string(ZISHI_SOURCE_DIR) + up;
    if (Exists(dir + "/alto-4-4.xsd")) return dir;
  }
  return "";
}

TEST_F(ReaderTest, WritersFollowTheirFormats) {
  GreyImage page = RenderPage({"我们在北京", "Linux 2026"}, 32, false, 12);
  std::vector<uint8_t> png = Encode(page, IFF_PNG);
  const std::string dir = zishi_read_test::TempFolder();

  // TSV: Tesseract's twelve columns, a row per page, block, paragraph, line
  // and word; word rows carry a confidence and their text.
  const std::string tsv = Read(png, READ_FORMAT_TSV);
  ASSERT_EQ(tsv.rfind("level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n", 0),
            0u);
  size_t rows = 0, words = 0;
  for (size_t start = 0, end; (end = tsv.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string row = tsv.substr(start, end - start);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 11) << row;
    if (row[0] == '5') {
      ++words;
      EXPECT_NE(row.substr(row.rfind('\t') + 1), "") << row;
    }
    ++rows;
  }
  EXPECT_GE(words, 6u);
  EXPECT_EQ(rows, 1 + 1 + 2 + 2 + words);

  if (!Exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // hOCR: well-formed XHTML holding every class.
  const std::string hocr = Read(png, READ_FORMAT_HOCR);
  ASSERT_TRUE(WriteBytes(dir + "/page.hocr", std::vector<uint8_t>(hocr.begin(), hocr.end())));
  EXPECT_EQ(Shell("xmllint --noout --nonet " + dir + "/page.hocr 2>&1").status, 0);
  for (const char* cls : {"ocr_page", "ocr_carea", "ocr_par", "ocr_line", "ocrx_word", "ocrx_cinfo"}) {
    EXPECT_NE(hocr.find(std::string("class=\"") + cls + "\""), std::string::npos) << cls;
  }
  // ALTO against the 4.4 schema.
  const std::string alto = Read(png, READ_FORMAT_ALTO);
  ASSERT_TRUE(WriteBytes(dir + "/page.xml", std::vector<uint8_t>(alto.begin(), alto.end())));
  const std::string schemas = SchemaFolder();
  if (schemas.empty()) {
    EXPECT_EQ(Shell("xmllint --noout --nonet " + dir + "/page.xml 2>&1").status, 0);
  } else {
    ShellRun r = Shell("cd " + schemas + " && xmllint --noout --nonet --schema alto-4-4.xsd " + dir + "/page.xml 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // JSON: one value.
  const std::string json = Read(png, READ_FORMAT_JSON);
  ASSERT_TRUE(WriteBytes(dir + "/page.json", std::vector<uint8_t>(json.begin(), json.end())));
  if (Exists("/usr/bin/python3")) {
    EXPECT_EQ(Shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + dir + "/page.json").status, 0);
  }
}

TEST_F(ReaderTest, ErrorsOfTheInterface) {
  char error[256];
  ZishiDocument* doc = reinterpret_cast<ZishiDocument*>(1);
  const uint8_t level = 255;
  struct Case {
    const char* name;
    int32_t rc;
    int32_t want;
  };
  std::vector<Case> cases;
  cases.push_back({"null reader", ZishiReadFile(nullptr, "x.png", &doc, error, sizeof error), READ_BAD_ARG});
  EXPECT_EQ(doc, nullptr);
  cases.push_back({"missing file", ZishiReadFile(reader_, "/nonexistent/x.png", &doc, error, sizeof error), READ_NO_FILE});
  cases.push_back({"a folder", ZishiReadFile(reader_, "/tmp", &doc, error, sizeof error), READ_NO_FILE});
  cases.push_back({"zero width", ZishiReadGrey(reader_, &level, 0, 1, 1, &doc, error, sizeof error), READ_BAD_ARG});
  cases.push_back({"short stride", ZishiReadGrey(reader_, &level, 4, 1, 3, &doc, error, sizeof error), READ_BAD_ARG});
  cases.push_back({"huge page", ZishiReadGrey(reader_, &level, 30000, 30000, 30000, &doc, error, sizeof error),
                   READ_TOO_LARGE});
  ZishiReader* other = nullptr;
  ZishiReaderOptions options = {};
  options.kind = 3;
  cases.push_back({"unknown kind", ZishiOpenReader(&options, &other, error, sizeof error), READ_BAD_ARG});
  options.kind = 0;
  options.models_dir = "/nonexistent/models";
  cases.push_back({"no models", ZishiOpenReader(&options, &other, error, sizeof error), READ_NO_MODEL});
  EXPECT_NE(std::string(error).find("/nonexistent/models"), std::string::npos) << error;
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.name;
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ZishiFormatDocument(nullptr, READ_FORMAT_TEXT, nullptr, nullptr, nullptr), READ_BAD_ARG);
  // A message is cut to its buffer and always ended.
  char tiny[8];
  std::memset(tiny, 'x', sizeof tiny);
  ZishiReadFile(reader_, "/nonexistent/x.png", &doc, tiny, sizeof tiny);
  EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

TEST(FindModels, SearchOrderAndBuffer) {
  const std::string dir = zishi_read_test::TempFolder();
  ASSERT_EQ(mkdir((dir + "/tc").c_str(), 0700), 0);
  setenv("ZISHI_MODELS", dir.c_str(), 1);
  char buffer[4096];
  EXPECT_EQ(ZishiFindModels(CHARSET_TC_HK, buffer, sizeof buffer), READ_OK);
  EXPECT_EQ(std::string(buffer), dir + "/tc");
  char small[4];
  EXPECT_EQ(ZishiFindModels(CHARSET_TC, small, sizeof small), READ_BAD_ARG);
  EXPECT_EQ(ZishiFindModels(7, buffer, sizeof buffer), READ_BAD_ARG);
  unsetenv("ZISHI_MODELS");
}

#ifdef ZISHI_EXECUTABLE
TEST_F(ReaderTest, CommandReadsFilesPipesAndSaysWhenThereIsNoText) {
  const std::string dir = zishi_read_test::TempFolder();
  const std::string zishi = std::string(ZISHI_EXECUTABLE) + " read --models " + models_;
  GreyImage page = RenderPage(kPage, 32, false, 12);
  ASSERT_TRUE(WriteBytes(dir + "/page.png", Encode(page, IFF_PNG)));
  ASSERT_TRUE(WriteBytes(dir + "/page.jpg", Encode(page, IFF_JFIF_JPEG)));
  GreyImage blank = page;
  std::fill(blank.level.begin(), blank.level.end(), 250);
  ASSERT_TRUE(WriteBytes(dir + "/blank.png", Encode(blank, IFF_PNG)));
  std::vector<uint8_t> cut = Encode(page, IFF_PNG);
  cut.resize(cut.size() / 2);
  ASSERT_TRUE(WriteBytes(dir + "/cut.png", cut));

  ShellRun file = Shell(zishi + " " + dir + "/page.png");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, Read(Encode(page, IFF_PNG)));
  ShellRun pipe = Shell("cat " + dir + "/page.jpg | " + zishi + " -");
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, file.out);
  struct Case {
    const char* args;
    int status;
    const char* message;  // on standard error
  };
  const Case cases[] = {
      {"/blank.png", 1, "no text found"},
      {"/cut.png", 1, "damaged or truncated PNG"},
      {"/missing.png", 1, "cannot open"},
      {"/page.png --format pdf", 2, "unknown format"},
      {"/page.png --vertical --horizontal", 2, "exclude each other"},
  };
  for (const Case& c : cases) {
    std::string args = c.args;
    size_t space = args.find(' ');
    std::string path = dir + args.substr(0, space);
    std::string rest = space == std::string::npos ? "" : args.substr(space);
    ShellRun r = Shell(zishi + rest + " " + path + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  ShellRun no_models = Shell(std::string(ZISHI_EXECUTABLE) + " read --models /nonexistent " + dir + "/page.png 2>/dev/null");
  EXPECT_EQ(no_models.status, 3);
}
#endif

}  // namespace
