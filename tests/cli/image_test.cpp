// Reading images: every netpbm form gives the same ink as the PNG of the same
// picture; Otsu's threshold; line segmentation of rendered text.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "image_io.h"
#include "segment.h"
#include "support/model_writer.h"
#include "support/temp_dir.h"
#include "zishi/zishi.h"

namespace {

// A 13 x 7 picture: ink where the pattern holds '#'.
const char* const kPattern[] = {
    "#...........#",
    ".#.........#.",
    "..###...###..",
    "...#.#.#.#...",
    "..###...###..",
    ".#.........#.",
    "#....###....#",
};
// These must agree with the rows and columns of kPattern. A width of 13 is no multiple of 8, so
// packed one-bit rows end in a partly used byte.
constexpr int kW = 13;
constexpr int kH = 7;

// The row is the first index, so y comes before x here although the arguments are x, y. Nothing
// checks the range.
bool InkAt(int x, int y) { return kPattern[y][x] == '#'; }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The picture in each netpbm form, ink dark, paper light (levels chosen so
// that only a threshold between them separates them).
std::vector<uint8_t> Netpbm(const std::string& form) {
  // The form is a label, not always the magic number: P7rgb also writes a file that starts with
  // P7. A label without a branch falls through to an empty result.
  std::string header;
  std::vector<uint8_t> out;
  auto dims = std::to_string(kW) + " " + std::to_string(kH);
  if (form == "P1") {
    std::string t = "P1\n# a comment\n" + dims + "\n";
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) t += InkAt(x, y) ? "1 " : "0 ";
      t += "\n";
    }
    return Bytes(t);
  }
  if (form == "P4") {
    out = Bytes("P4 " + dims + "\n");
    for (int y = 0; y < kH; ++y) {
      // Each row takes (13 + 7) / 8 = 2 bytes and starts on a fresh byte.
      for (int b = 0; b < (kW + 7) / 8; ++b) {
        uint8_t byte = 0;
        // The second condition stops at column 13, which leaves the last three bits of the second
        // byte as zero padding.
        for (int k = 0; k < 8 && b * 8 + k < kW; ++k) {
          // The leftmost pixel is the highest bit: x = 12 is byte 1, k = 4, mask 0x08.
          if (InkAt(b * 8 + k, y)) byte |= 0x80 >> k;
        }
        out.push_back(byte);
      }
    }
    return out;
  }
  if (form == "P2") {
    // The comment sits between the size and the maxval, so a reader has to accept comments there
    // and not only after the magic number.
    std::string t = "P2\n" + dims + "\n# maxval follows\n65535\n";
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) t += InkAt(x, y) ? "9000 " : "60000 ";
      t += "\n";
    }
    return Bytes(t);
  }
  if (form == "P5") {
    out = Bytes("P5\n" + dims + "\n65535\n");
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint16_t v = InkAt(x, y) ? 12000 : 50000;
        // Samples with a maxval above 255 take two bytes, high byte first: 12000 is written as
        // 0x2E 0xE0 and 50000 as 0xC3 0x50.
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v & 0xFF));
      }
    }
    return out;
  }
  if (form == "P3") {
    std::string t = "P3\n" + dims + " 255\n";
    for (int y = 0; y < kH; ++y) {
      // Red is 200 in the ink and 250 in the paper, so most of the contrast lies in green and
      // blue.
      for (int x = 0; x < kW; ++x) t += InkAt(x, y) ? "200 0 0 " : "250 250 240 ";
      t += "\n";
    }
    return Bytes(t);
  }
  if (form == "P7") {  // grey and alpha, 16 bits: ink opaque dark, paper half transparent
    out = Bytes("P7\n# a comment\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
                "\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Blended on white, paper comes to 30000 * 20000 / 65535 + 45535, about 54690, while
        // opaque ink stays at 9000. Blended on black, paper would drop to about 9155 and hardly
        // differ from ink.
        uint16_t v[2] = {uint16_t(InkAt(x, y) ? 9000 : 30000), uint16_t(InkAt(x, y) ? 65535 : 20000)};
        for (uint16_t u : v) {
          out.push_back(uint8_t(u >> 8));
          out.push_back(uint8_t(u & 0xFF));
        }
      }
    }
    return out;
  }
  if (form == "P7rgb") {
    // This header has no TUPLTYPE line, so the three channels must be known from DEPTH alone.
    out = Bytes("P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
                "\nDEPTH 3\nMAXVAL 255\nENDHDR\n");
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t v[3] = {200, 0, 0};
        if (!InkAt(x, y)) v[0] = v[1] = v[2] = 240;
        out.insert(out.end(), v, v + 3);
      }
    }
    return out;
  }
  if (form == "P6") {
    // With a maxval of 100 a sample of 95 is nearly white. A reader that took the bytes as levels
    // out of 255 would see the whole picture as dark.
    out = Bytes("P6 " + dims + " 100\n");
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t v[3] = {10, 20, 30};
        if (!InkAt(x, y)) v[0] = v[1] = v[2] = 95;
        out.insert(out.end(), v, v + 3);
      }
    }
    return out;
  }
  return out;
}

// A failed size check returns from this helper only and the calling test goes on; it comes first
// because the loops below read the bitmap up to kW and kH.
void ExpectPattern(const zishi_cli::Bitmap& bitmap, const std::string& what) {
  ASSERT_EQ(bitmap.width, kW) << what;
  ASSERT_EQ(bitmap.height, kH) << what;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) EXPECT_EQ(bitmap.Ink(x, y), InkAt(x, y)) << what << " " << x << "," << y;
  }
}

// The PNG and the eight netpbm files hold different levels for the same picture, so agreement is
// asked of the ink after thresholding, not of the grey values.
TEST(ImageTest, EveryFormGivesTheSameInk) {
  zishi_test::TempDir dir("zishi-images");
  zishi_cli::GreyImage grey;
  grey.width = kW;
  grey.height = kH;
  for (int y = 0; y < kH; ++y) {
    // Levels are stored row by row, so y has to be the outer loop.
    for (int x = 0; x < kW; ++x) grey.level.push_back(InkAt(x, y) ? 40 : 230);
  }
  std::string error;
  std::vector<std::string> paths = {dir.File("p.png")};
  ASSERT_TRUE(zishi_cli::WriteGreyPng(paths[0], grey, &error)) << error;
  for (const char* form : {"P1", "P4", "P2", "P5", "P3", "P6", "P7", "P7rgb"}) {
    // All netpbm files get the same extension, which leaves only their contents to tell the forms
    // apart.
    paths.push_back(dir.File(std::string(form) + ".pnm"));
    ASSERT_TRUE(zishi_test::WriteFileBytes(paths.back(), Netpbm(form)));
  }
  for (const std::string& path : paths) {
    zishi_cli::GreyImage image;
    ASSERT_EQ(zishi_cli::ReadGreyImage(path, &image, &error), RC_OK) << path << ": " << error;
    zishi_cli::Bitmap bitmap;
    // The threshold is worked out anew for each image because no fixed level is shared by the
    // forms.
    zishi_cli::Binarise(image, zishi_cli::OtsuThreshold(image), &bitmap);
    ExpectPattern(bitmap, path);
  }
}

// The picture as a PNG of a colour type, bit depth and interlacing, written
// with libpng: ink dark red, paper light yellow, or in grey levels.
bool WritePatternPng(const std::string& path, int colour, int depth, bool interlaced) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // With null handlers libpng uses its own, and its error handler jumps back to the setjmp below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when first called and nonzero when libpng jumps here after an error, so this
  // branch is the one place that frees the structures and closes the file for all the libpng calls
  // below.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kW, kH, depth, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Index 0 is paper and index 1 is ink, so in palette rows a set bit means ink. The palette has
  // to be set before png_write_info writes the header chunks.
  png_color palette[2] = {{250, 250, 200}, {120, 0, 0}};
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  // A depth of 1 gives 0 by division and is raised to 1. The palette row is then 13 bytes long
  // although only the first 2 are used.
  const int bytes = depth / 8 > 0 ? depth / 8 : 1;
  std::vector<uint8_t> row(size_t(kW) * channels * bytes);
  // This gives 7 for Adam7 and 1 without interlacing. Every pass is handed the full picture, and
  // libpng picks the pixels that belong to the pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < kH; ++y) {
      // The palette branch only sets bits, so ink of the previous row would stay without this.
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < kW; ++x) {
        const bool ink = InkAt(x, y);
        if (colour == PNG_COLOR_TYPE_PALETTE) {
          row[x >> 3] |= ink ? 0x80 >> (x & 7) : 0;  // 1-bit indices
          continue;
        }
        const uint8_t rgb[3] = {uint8_t(ink ? 120 : 250), uint8_t(ink ? 0 : 250), uint8_t(ink ? 0 : 200)};
        // With two channels the second one is alpha: ink is opaque at 255 and paper is partly
        // transparent at 100. Grey forms take the red value as their level, 120 against 250.
        const uint8_t v[3] = {rgb[0], channels == 2 ? uint8_t(ink ? 255 : 100) : rgb[1], rgb[2]};
        for (int c = 0; c < channels; ++c) {
          // Both bytes of a 16-bit sample get the same value, so 120 becomes 0x7878 and the byte
          // order does not matter.
          for (int b = 0; b < bytes; ++b) row[(size_t(x) * channels + c) * bytes + b] = v[c];
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at the close, so a failure there counts as a failed
  // write.
  return std::fclose(file) == 0;
}

// Every combination of colour type and interlacing is written over the same file, then read,
// thresholded and compared with the pattern.
TEST(ImageTest, EveryPngFormGivesTheSameInk) {
  zishi_test::TempDir dir("zishi-images");
  const struct {
    int colour;
    int depth;
  } forms[] = {{PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16}, {PNG_COLOR_TYPE_RGB, 8},
               {PNG_COLOR_TYPE_RGB, 16},       {PNG_COLOR_TYPE_PALETTE, 1},
               {PNG_COLOR_TYPE_GRAY_ALPHA, 8}};
  for (const auto& form : forms) {
    for (bool interlaced : {false, true}) {
      std::string what = std::to_string(form.colour) + "/" + std::to_string(form.depth) +
                         (interlaced ? " interlaced" : "");
      std::string path = dir.File("form.png");
      ASSERT_TRUE(WritePatternPng(path, form.colour, form.depth, interlaced)) << what;
      zishi_cli::GreyImage image;
      std::string error;
      ASSERT_EQ(zishi_cli::ReadGreyImage(path, &image, &error), RC_OK) << what << ": " << error;
      zishi_cli::Bitmap bitmap;
      zishi_cli::Binarise(image, zishi_cli::OtsuThreshold(image), &bitmap);
      ExpectPattern(bitmap, what);
    }
  }
}

// A file that exists but cannot be decoded gives RC_BAD_FILE with a message, and an absent one
// gives RC_NO_FILE, so callers can tell the two apart.
TEST(ImageTest, DamagedAndMissingFilesAreReported) {
  zishi_test::TempDir dir("zishi-images");
  std::vector<uint8_t> png;
  {
    // This block only makes the bytes of a valid PNG, which the short PNG case then cuts in half.
    zishi_cli::GreyImage grey;
    grey.width = 20;
    grey.height = 20;
    grey.level.assign(400, 128);
    std::string error;
    ASSERT_TRUE(zishi_cli::WriteGreyPng(dir.File("whole.png"), grey, &error));
    std::string bytes = zishi_cli_test::ReadFile(dir.File("whole.png"));
    png.assign(bytes.begin(), bytes.end());
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The halved PNG keeps its signature, so it is recognised and must fail while being decoded,
  // whereas the plain text matches no format. The last case exceeds 65535, the largest maxval the
  // format allows.
  const Case cases[] = {
      {"empty", {}},
      {"text", Bytes("hello")},
      {"short PNG", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"PGM without pixels", Bytes("P5 4 4 255\n")},
      {"PGM of zero width", Bytes("P2 0 4 255\n")},
      {"PBM with a bad digit", Bytes("P1 2 1\n1 7\n")},
      {"PGM maxval too large", Bytes("P2 1 1 70000\n5\n")},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("bad");
    ASSERT_TRUE(zishi_test::WriteFileBytes(path, c.bytes));
    zishi_cli::GreyImage image;
    // The message is declared inside the loop, so one left by an earlier case cannot satisfy the
    // check.
    std::string error;
    EXPECT_EQ(zishi_cli::ReadGreyImage(path, &image, &error), RC_BAD_FILE) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  zishi_cli::GreyImage image;
  std::string error;
  EXPECT_EQ(zishi_cli::ReadGreyImage(dir.File("absent.png"), &image, &error), RC_NO_FILE);
}

TEST(ImageTest, OtsuSeparatesTwoLevelsAndFindsNoInkInAFlatImage) {
  zishi_cli::GreyImage image;
  image.width = 4;
  image.height = 1;
  image.level = {100, 100, 180, 180};
  int t = zishi_cli::OtsuThreshold(image);
  // The bounds fit ink being strictly below the threshold: anything from 101 to 180 puts 100 in
  // the ink and 180 in the paper. By the same rule the 0 expected for a flat image leaves no level
  // below it.
  EXPECT_GT(t, 100);
  EXPECT_LE(t, 180);
  image.level = {77, 77, 77, 77};
  EXPECT_EQ(zishi_cli::OtsuThreshold(image), 0);
}

// Renders the text to a PNG, reads it back and thresholds it. Failure at any step returns the
// bitmap as it was constructed, so callers check the width before using it. The temporary folder
// is needed only until the file has been read.
zishi_cli::Bitmap Rendered(const std::u32string& text, bool vertical) {
  zishi_cli::Bitmap bitmap;
  std::string font = zishi_cli_test::SimplifiedFont();
  if (font.empty()) return bitmap;
  zishi_test::TempDir dir("zishi-segment");
  std::string path = dir.File("line.png");
  if (!zishi_cli_test::RenderTextPng(font, text, 40, vertical, path)) return bitmap;
  std::string error;
  zishi_cli::GreyImage grey;
  if (zishi_cli::ReadGreyImage(path, &grey, &error) != RC_OK) return bitmap;
  zishi_cli::Binarise(grey, zishi_cli::OtsuThreshold(grey), &bitmap);
  return bitmap;
}

// Lines of characters that fall apart into several runs along the line:
// left-right characters across, top-bottom ones down, and punctuation.
TEST(SegmentTest, RenderedLinesGiveOneBoxPerCharacter) {
  if (zishi_cli_test::SimplifiedFont().empty()) GTEST_SKIP() << "no evaluation font";
  const struct {
    std::u32string text;
    bool vertical;
  } cases[] = {
      {U"林川儿八小明的", false},
      {U"北京欢迎你，我们很好。", false},
      {U"二三星思旱昌意", true},
      {U"今天下雨了，明天是晴天。", true},
  };
  for (const auto& c : cases) {
    zishi_cli::Bitmap bitmap = Rendered(c.text, c.vertical);
    ASSERT_GT(bitmap.width, 0);
    std::vector<zishi_cli::Box> boxes = zishi_cli::SegmentLine(bitmap, c.vertical);
    // A UTF-32 string has one element per character, punctuation included, so its size is the
    // number of boxes wanted.
    EXPECT_EQ(boxes.size(), c.text.size()) << (c.vertical ? "vertical " : "horizontal ") << boxes.size();
    for (size_t i = 1; i < boxes.size(); ++i) {
      if (c.vertical) {
        EXPECT_LE(boxes[i - 1].bottom, boxes[i].top);
      } else {
        // Boxes must come in reading order without overlap. Equality is allowed, as neighbours may
        // share a cut.
        EXPECT_LE(boxes[i - 1].right, boxes[i].left);
      }
    }
  }
}

// Characters that touch (joined here by a rule through the middle of the
// line) are cut at the pitch; a line of flat characters keeps its pitch.
TEST(SegmentTest, TouchingAndFlatCharactersKeepThePitch) {
  if (zishi_cli_test::SimplifiedFont().empty()) GTEST_SKIP() << "no evaluation font";
  // The first text has dense, wide characters; the second is nearly all single strokes, whose ink
  // height says little about the size of a character.
  const std::u32string texts[] = {U"林林林森", U"一一一二一"};
  for (const std::u32string& text : texts) {
    zishi_cli::Bitmap bitmap = Rendered(text, false);
    ASSERT_GT(bitmap.width, 0);
    EXPECT_EQ(zishi_cli::SegmentLine(bitmap, false).size(), text.size());
    // Join the first three characters with a rule two pixels thick along the
    // middle: one run of three characters and the last ones apart.
    const std::vector<zishi_cli::Box> apart = zishi_cli::SegmentLine(bitmap, false);
    // The rule below is drawn from the first and third boxes, so the count has to be right before
    // they are indexed.
    ASSERT_EQ(apart.size(), text.size());
    int y = (apart[0].top + apart[0].bottom) / 2;
    for (int x = apart[0].left; x < apart[2].right; ++x) {
      // The bitmap is packed with the leftmost pixel in the highest bit: x = 10 is byte 1 of the
      // row, mask 0x20.
      for (int t = 0; t < 2; ++t) bitmap.bits[size_t(y + t) * bitmap.stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
    std::vector<zishi_cli::Box> boxes = zishi_cli::SegmentLine(bitmap, false);
    // The joined picture must give the same count as the untouched one, although its first three
    // characters are now a single run.
    EXPECT_EQ(boxes.size(), text.size());
  }
}

// Small marks of a horizontal line are placed by the height of their ink in
// the body of the full-size characters.
TEST(SegmentTest, SmallMarksAreToldApartByTheirHeight) {
  if (zishi_cli_test::SimplifiedFont().empty()) GTEST_SKIP() << "no evaluation font";
  const std::u32string text = U"好，好’好·好。好";
  // One entry per character of the text, in the same order: full-size characters have no zone, the
  // comma and full stop are low, the quote high and the dot in the middle.
  const zishi_cli::MarkZone expect[] = {
      zishi_cli::MarkZone::kNone, zishi_cli::MarkZone::kLow,    zishi_cli::MarkZone::kNone,
      zishi_cli::MarkZone::kHigh, zishi_cli::MarkZone::kNone,   zishi_cli::MarkZone::kMiddle,
      zishi_cli::MarkZone::kNone, zishi_cli::MarkZone::kLow,    zishi_cli::MarkZone::kNone};
  zishi_cli::Bitmap bitmap = Rendered(text, false);
  ASSERT_GT(bitmap.width, 0);
  std::vector<zishi_cli::Box> boxes = zishi_cli::SegmentLine(bitmap, false);
  ASSERT_EQ(boxes.size(), text.size());
  std::vector<zishi_cli::Box> inks(boxes.size());
  // Zones are judged by the ink, not by the segment box, so each box is narrowed to its ink first.
  for (size_t i = 0; i < boxes.size(); ++i) ASSERT_TRUE(zishi_cli::InkBounds(bitmap, boxes[i], &inks[i]));
  int top = 0;
  int bottom = 0;
  // The body is worked out from the inks of the whole line, and every mark is then measured
  // against that one top and bottom.
  zishi_cli::LineBody(inks, boxes[0].top, boxes[0].bottom, &top, &bottom);
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(zishi_cli::SmallMarkZone(inks[i], top, bottom), expect[i]) << i;
  }
  // 0xFF0C is the full-width comma, which belongs to the low zone and not the high one; 0x597D is
  // an ordinary character and is refused.
  EXPECT_TRUE(zishi_cli::MarkBelongsTo(0xFF0C, zishi_cli::MarkZone::kLow));
  EXPECT_FALSE(zishi_cli::MarkBelongsTo(0xFF0C, zishi_cli::MarkZone::kHigh));
  EXPECT_FALSE(zishi_cli::MarkBelongsTo(0x597D, zishi_cli::MarkZone::kLow));
}

TEST(SegmentTest, SmallMarksTakeTheCandidateOfTheirZone) {
  using zishi_cli::MarkZone;
  // The codes are in order of rank, best first, and pick is an index into them. With kAnywhere the
  // full stop at 3 beats the degree sign at 2, so the choice is not simply the first mark found.
  const struct {
    std::vector<uint16_t> codes;
    MarkZone zone;
    int pick;
  } cases[] = {
      {{0x2019, 0xFF0C, 0x3015}, MarkZone::kLow, 1},         // ’ ， 〕: low takes ，
      {{0x2019, 0xFF0C, 0x3015}, MarkZone::kHigh, 0},        // high keeps ’
      {{0xFF10, 0xFF4F, 0x00B0, 0x3002}, MarkZone::kAnywhere, 3},  // ０ ｏ ° 。: 。 before °
      {{0xFF10, 0xFF4F, 0x00B0}, MarkZone::kAnywhere, 2},    // no low or middle mark: °
      {{0x597D, 0x5B57}, MarkZone::kLow, 0},                 // no mark at all: the best
      {{0x2019, 0xFF0C}, MarkZone::kNone, 0},                // not a small mark
      {{}, MarkZone::kLow, 0},
  };
  for (const auto& c : cases) {
    // An empty list also gives 0, so a caller has to check the count before using the index. The
    // data pointer of an empty vector may be null.
    EXPECT_EQ(zishi_cli::ChooseMarkCandidate(c.codes.data(), int(c.codes.size()), c.zone), c.pick)
        << int(c.zone) << " " << c.codes.size();
  }
}

// The threshold is fixed at 128 here, so the test does not depend on Otsu's handling of a flat
// image. Both directions are tried because each looks for runs along a different axis.
TEST(SegmentTest, BlankLineGivesNoBox) {
  zishi_cli::GreyImage grey;
  grey.width = 30;
  grey.height = 10;
  grey.level.assign(300, 255);
  zishi_cli::Bitmap bitmap;
  zishi_cli::Binarise(grey, 128, &bitmap);
  EXPECT_TRUE(zishi_cli::SegmentLine(bitmap, false).empty());
  EXPECT_TRUE(zishi_cli::SegmentLine(bitmap, true).empty());
}

}  // namespace
