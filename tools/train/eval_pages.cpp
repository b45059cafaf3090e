// `zishi eval --pages`: renders the sentences of data/corpus/ with the
// evaluation fonts (never used in training) as single lines and as pages of
// one and two columns, horizontal and vertical, at several sizes, in five
// conditions (clean, scan-like, dust, photo, inverted), reads every image
// through the reader library and, when it is installed, through Tesseract in
// page mode, and reports the character accuracy of both (on all characters
// and on the hanzi alone), the accuracy as written (width forms counted) and
// the seconds per page, with a picture of the worst lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/args.h"
#include "common/png.h"
#include "render/page.h"
#include "text/text.h"
#include "train/common.h"
#include "train/train.h"
#ifdef ZISHI_HAVE_READER
#include "zishi/reader.h"
#endif

namespace zishi_tools {
namespace {

// The position of a name is its number: Sample::condition holds it, the switch in MakeImage and
// the tests for 3 (photo, stored as JPEG) rely on it. A name added in the middle would move the
// later ones to the wrong treatment, so the list, the switch and those tests change together.
const char* const kConditions[] = {"clean", "scan", "dust", "photo", "inverted"};
// Indexed by Sample::layout: 0 is a single sentence on one line, 1 and 2 are pages. MakeImage,
// RunTesseract and the choice of the worst lines test these numbers directly.
const char* const kLayouts[] = {"line", "one column", "two columns"};

// Defaults of the command line. Empty paths and a thread count of 0 mean "not given"; RunEvalPages
// replaces them with folders derived from the default roots and with the default thread count
// before they are used.
struct PagesOptions {
  std::string family = "all";
  std::string models;
  std::vector<int> sizes = {24, 32, 48};
  std::vector<std::string> conditions = {"clean", "scan", "dust", "photo", "inverted"};
  std::vector<std::string> directions = {"horizontal", "vertical"};
  int lines = 6;            // line images per font, direction, size and condition
  int threads = 0;
  bool tesseract = true;
  bool markdown = false;
  bool keep = false;        // keep the rendered images
  bool text_stage = false;  // the text decided again from the candidates by the text stage
  std::string out;          // folder of the images
  std::string sheet;        // picture of the worst lines
  std::string corpus;       // folder of simplified.txt and traditional.txt
};

const char kPagesUsage[] =
    "usage: zishi eval --pages [--family sc|tc|all] [--models DIR] [--sizes 24,32,48]\n"
    "                  [--conditions clean,scan,dust,photo,inverted]\n"
    "                  [--directions horizontal,vertical] [--lines N] [--threads N]\n"
    "                  [--no-tesseract] [--markdown] [--out DIR] [--keep]\n"
    "                  [--sheet FILE.png] [--corpus DIR] [--text-stage]\n"
    "Renders the corpus sentences (data/corpus/) with the evaluation fonts as lines\n"
    "and pages, reads them with the reader and with tesseract (page mode) when it is\n"
    "installed, and prints the character accuracy per condition, direction, layout\n"
    "and size.\n";

// The ranges quoted in these help texts are enforced separately in RunEvalPages (8 to 200 for
// sizes, 1 to 1024 for threads), so a change of a limit has to be made in both places.
const std::vector<zishi_cli::OptionSpec> kPagesOptions = {
    {"pages", false, "evaluate whole lines and pages (this evaluation)"},
    {"family", true, "sc, tc or all (default all)", "FAMILY"},
    {"models", true, "the models root (sc and tc below it)", "DIR"},
    {"sizes", true, "em sizes in pixels, comma-separated, from 8 to 200 (default 24,32,48)", "LIST"},
    {"conditions", true, "conditions, comma-separated: clean, scan, dust, photo, inverted", "LIST"},
    {"directions", true, "horizontal, vertical or both, comma-separated", "LIST"},
    {"lines", true, "line images per font, direction, size and condition (default 6)", "N"},
    {"threads", true, "worker threads, 1 to 1024 (default: one per core)", "N"},
    {"no-tesseract", false, "do not read the images with tesseract"},
    {"markdown", false, "print the tables as Markdown"},
    {"out", true, "where the images go (removed afterwards unless --keep)", "DIR"},
    {"keep", false, "keep the images, and the truth of each beside it as NAME.txt"},
    {"sheet", true, "picture of the worst lines", "FILE.png"},
    {"corpus", true, "folder of simplified.txt and traditional.txt", "DIR"},
    {"text-stage", false,
     "decide the text of every line again by the text stage from the reader's boxes and candidates"},
};

// One image of the evaluation.
struct Sample {
  // A kFamily constant, which also serves as the index into the corpus, faces, font_names and
  // readers tables of RunEvalPages.
  int family = 0;
  int font = 0;            // index into the family's evaluation faces
  bool vertical = false;
  int layout = 0;          // index into kLayouts
  int px = 32;
  int condition = 0;       // index into kConditions
  // May run past the end of the corpus; MakeImage wraps it around.
  int first = 0;           // first sentence
  int count = 1;           // sentences
  std::string path;
};

// Raw counts rather than percentages, so that sums stay exact and a long page weighs more than a
// short line. Adding 10 edits in 100 characters to 0 edits in 900 gives 10 in 1000, or 99 %, where
// the mean of the two percentages would be 95 %.
struct Score {
  size_t chars = 0, edits = 0;        // after the compatibility fold, whitespace removed
  size_t hanzi = 0, hanzi_edits = 0;  // hanzi alone
  size_t exact = 0, exact_edits = 0;  // as written, whitespace removed
  size_t images = 0, failed = 0;
  double seconds = 0;
  void Add(const Score& o) {
    chars += o.chars;
    edits += o.edits;
    hanzi += o.hanzi;
    hanzi_edits += o.hanzi_edits;
    exact += o.exact;
    exact_edits += o.exact_edits;
    images += o.images;
    failed += o.failed;
    seconds += o.seconds;
  }
};

// Covers CJK Extension A, the unified ideographs, the compatibility ideographs and the ideographic
// zero U+3007, which lies outside those blocks. Ideographs beyond the basic plane (Extension B and
// later) are not counted as hanzi.
bool IsHanziChar(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || c == 0x3007;
}

// Takes out line breaks and the ideographic space U+3000 as well as ASCII blanks. The truth has a
// newline after every printed line, so without this a different line division would count as
// reading errors.
std::u32string WithoutSpace(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s) {
    if (c != U' ' && c != U'\n' && c != U'\t' && c != U'\r' && c != U'\f' && c != 0x3000) out.push_back(c);
  }
  return out;
}

// Compares one reading with its truth in three ways, each with its own alignment. For the truth
// 你好A read as 你好, the first score is 1 edit in 3 characters while the hanzi score is 0 edits in 2.
// The caller fills in seconds and failed.
Score ScoreText(const std::u32string& truth, const std::u32string& read) {
  using zishi::text::EditDistance;
  using zishi::text::FoldForComparison;
  Score s;
  std::u32string t = FoldForComparison(truth), r = FoldForComparison(read);
  s.chars = t.size();
  // A reading much longer than the truth can need more edits than the truth has characters. The
  // cap keeps the accuracy from going below zero: 25 characters read for a truth of 10 need at
  // least 15 edits, which are counted as 10, giving 0 %.
  s.edits = std::min(EditDistance(t, r), t.size());
  // The hanzi are picked from the folded strings and aligned again on their own, so a missed Latin
  // letter or punctuation mark between them costs nothing here.
  std::u32string th, rh;
  for (char32_t c : t) {
    if (IsHanziChar(c)) th.push_back(c);
  }
  for (char32_t c : r) {
    if (IsHanziChar(c)) rh.push_back(c);
  }
  s.hanzi = th.size();
  s.hanzi_edits = std::min(EditDistance(th, rh), th.size());
  // Starts again from the unfolded text, so a full-width letter read as its half-width form is an
  // edit here although the fold makes the two equal above.
  std::u32string te = WithoutSpace(truth), re = WithoutSpace(read);
  s.exact = te.size();
  s.exact_edits = std::min(EditDistance(te, re), te.size());
  s.images = 1;
  return s;
}

// 3 edits in 120 characters give 97.5. With no characters the result is 0 rather than a division
// by zero, so a row without hanzi shows 0.00.
double Pct(size_t edits, size_t n) { return n ? 100.0 * (1.0 - static_cast<double>(edits) / n) : 0.0; }

// One sentence per line, appended to out; blank lines are dropped and a carriage return from a DOS
// line ending is removed. A file without a single sentence counts as a failure, which also
// guarantees that the later remainders by the corpus size never divide by zero.
bool ReadLines(const std::string& path, std::vector<std::u32string>* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out->push_back(DecodeUtf8Replacing(line));
  }
  return !out->empty();
}

// Empty items vanish, so "24,,32," gives 24 and 32. Blanks are kept: "clean, dust" gives " dust",
// which is then refused as an unknown condition.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Renders a sample and applies its condition; the truth is the printed text,
// line by line.
bool MakeImage(const Sample& s, const FaceSpec& face, const std::vector<std::u32string>& corpus,
               GreyImage* image, std::u32string* truth) {
  // The font is loaded and released within each call, so workers running side by side share no
  // font object. Every failure returns before truth is written, and callers rely on the truth
  // staying empty then.
  Font font;
  if (!LoadFont(face.path, face.face_index, &font)) return false;
  std::vector<std::u32string> paragraphs;
  // Wraps around at the end of the corpus: with 10 sentences, first = 8 and count = 5 take
  // sentences 8, 9, 0, 1 and 2.
  for (int k = 0; k < s.count; ++k) paragraphs.push_back(corpus[(s.first + k) % corpus.size()]);
  PageLayout layout;
  layout.px = s.px;
  layout.vertical = s.vertical;
  layout.traditional = s.family == kFamilyTraditional;
  layout.columns = s.layout == 2 ? 2 : 1;
  if (s.layout == 0) {
    layout.line_ems = 60;  // one sentence, one line
  } else {
    // Line length in ems: 12 in each of two columns, 16 for a single vertical column, 22 for a
    // single horizontal one. Sentences longer than that are broken by RenderPage, and the truth
    // follows the lines it reports.
    layout.line_ems = s.layout == 2 ? 12 : (s.vertical ? 16 : 22);
  }
  std::vector<std::u32string> lines;
  bool ok = RenderPage(font, paragraphs, layout, image, &lines);
  ReleaseFont(&font);
  if (!ok) return false;
  truth->clear();
  for (const std::u32string& line : lines) {
    *truth += line;
    truth->push_back(U'\n');
  }
  // Derived from the sample alone, so rendering the same sample again gives the same noise;
  // WriteWorstSheet depends on that to show the image that was read. For sentence 3 at 32 px, font
  // 1, photo, one horizontal line: 393 + 224 + 3 + 3 = 623.
  uint32_t seed = static_cast<uint32_t>(s.first * 131 + s.px * 7 + s.font * 3 + s.condition +
                                        (s.vertical ? 1000 : 0) + s.layout * 5000);
  switch (s.condition) {
    case 1:  // scan: grey paper and grey ink, blurred, with sensor noise
      // Squeezes the full range 0 to 255 into 45 to 228, so ink is no longer black nor paper
      // white: 0 becomes 45, 128 becomes 136 and 255 becomes 228. The product is computed as int,
      // so it does not overflow the byte.
      for (uint8_t& v : image->level) v = static_cast<uint8_t>(45 + v * (228 - 45) / 255);
      BlurGrey(0.9f, image);
      // Noise follows the blur, which would otherwise smooth it away; the photo condition keeps
      // the same order.
      AddGreyNoise(10.0f, seed, image);
      break;
    case 2: {  // dust: specks on the page
      long area = static_cast<long>(image->width) * image->height;
      // Scales the dust with the text, one speck for every three em squares of the image and at
      // least 4. A page of 1600 by 400 pixels at 32 px gives 640000 / 3072 = 208, with a size of
      // 32 / 16 = 2; below 32 px the size is 1.
      AddDust(static_cast<int>(std::max(4L, area / (static_cast<long>(s.px) * s.px * 3))),
              std::max(1, s.px / 16), seed, image);
      break;
    }
    case 3:  // photo: grey paper lit from a corner, slightly turned, JPEG 50
      LightGradient(0.92f, 0.62f, image);
      // The parity of the seed picks the direction of the tilt, so it varies over the samples but
      // is the same on every run.
      RotateGrey(seed % 2 ? 1.5f : -1.5f, image);
      BlurGrey(0.6f, image);
      AddGreyNoise(3.0f, seed, image);
      break;
    case 4:  // light text on dark
      InvertGrey(image);
      break;
    default:
      break;
  }
  return true;
}

// The shell returns a non-zero status when the program is not found. This tells only that
// Tesseract starts, not that the Chinese language data are installed.
bool HaveTesseract() { return std::system("tesseract --version > /dev/null 2>&1") == 0; }

// Runs one Tesseract process on the stored image and takes the text from its standard output. The
// seconds include starting the process and loading its data, whereas the reader is opened once
// before any timing begins.
std::u32string RunTesseract(const Sample& s, double* seconds, bool* ok) {
  // Gives chi_sim or chi_tra, with _vert appended for vertical text, such as chi_tra_vert.
  std::string language = s.family == kFamilySimplified ? "chi_sim" : "chi_tra";
  if (s.vertical) language += "_vert";
  // Page mode; a vertical block with the vertical data; a single line as a line.
  const char* psm = s.vertical ? "5" : (s.layout == 0 ? "7" : "3");
  // One OpenMP thread per process keeps the timing comparable with the reader, which is also
  // opened with one thread, and keeps the parallel workers from competing for the cores.
  std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + s.path + "' stdout --psm " + psm +
                        " -l " + language + " 2>/dev/null";
  auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  // The output is read to its end before pclose, which waits for the process. Only an exit status
  // of 0 counts as success; text received before a failure is still returned and scored.
  if (pipe != nullptr) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
    *ok = pclose(pipe) == 0;
  } else {
    *ok = false;
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return DecodeUtf8Replacing(text);
}

#ifdef ZISHI_HAVE_READER
// The text of a read document decided again from its boxes and candidates
// by the text stage, line by line.
std::u32string TextStageText(const ZishiDocument* document) {
  // The document is a set of flat arrays per page: a block names a range of lines, a line a range
  // of words and a word a range of characters, each by first index and count. The nested loops
  // follow these ranges, so all indices are relative to the page and not to the parent.
  std::string text;
  for (uint32_t p = 0; p < ZishiPageCount(document); ++p) {
    const ZishiPage* page = ZishiGetPage(document, p);
    for (uint32_t b = 0; b < page->block_count; ++b) {
      const ZishiBlock& block = page->blocks[b];
      for (uint32_t l = block.first_line; l < block.first_line + block.line_count; ++l) {
        const ZishiLine& line = page->lines[l];
        std::vector<zishi::text::Box> boxes;
        for (uint32_t w = line.first_word; w < line.first_word + line.word_count; ++w) {
          const ZishiWord& word = page->words[w];
          for (uint32_t c = word.first_char; c < word.first_char + word.char_count; ++c) {
            const ZishiChar& ch = page->chars[c];
            zishi::text::Box box;
            box.left = ch.box.left;
            box.top = ch.box.top;
            box.right = ch.box.right;
            box.bottom = ch.box.bottom;
            // A character whose recognition returned an error keeps its box but gets no
            // candidates, so its place in the line is still known to the text stage.
            box.count = ch.rc == 0 ? ch.count : 0;
            // At most nine candidates are copied, the number of slots this function uses in a Box.
            for (int k = 0; k < box.count && k < 9; ++k) {
              box.codes[k] = ch.codes[k];
              box.distances[k] = ch.distances[k];
            }
            // The reader's own choice (a mark placed by its zone in the
            // line) goes first; when it is none of the candidates, it comes
            // in before them at the best distance.
            std::u32string chosen = DecodeUtf8Replacing(ch.text);
            // Candidate codes have 16 bits, so only a single character of the basic plane can be
            // put among them. A box without candidates is left alone, as there is no best distance
            // to borrow.
            if (chosen.size() == 1 && box.count > 0 && chosen[0] <= 0xFFFF) {
              char32_t c = chosen[0];
              // Printable ASCII is moved to its full-width form before it is looked up among the
              // candidates: A (0x41) becomes 0x41 - 0x21 + 0xFF01 = 0xFF21. Without this, a
              // half-width choice would miss its full-width candidate and be added a second time.
              if (c > 0x20 && c < 0x7F) c = c - 0x21 + 0xFF01;
              int k = 0;
              while (k < box.count && box.codes[k] != c) ++k;
              if (k == box.count) {
                // With room left, the choice is appended: 3 candidates become 4, with the new one
                // in slot 3. With all nine slots taken, it replaces the last and weakest one in
                // slot 8 and the count stays 9.
                k = std::min(box.count, 8);
                box.count = std::min(box.count + 1, 9);
                box.codes[k] = static_cast<uint16_t>(c);
                box.distances[k] = box.distances[0];
              }
              // The chosen candidate moves to the front, the ones before it move down.
              const auto code = box.codes[k];
              const auto distance = box.distances[k];
              // Shifts from the back to the front so that no entry is overwritten before it has
              // been copied: A, B, C with C chosen becomes C, A, B. Distances travel with their
              // codes, so a promoted candidate keeps its own, possibly larger, distance.
              for (int j = k; j > 0; --j) {
                box.codes[j] = box.codes[j - 1];
                box.distances[j] = box.distances[j - 1];
              }
              box.codes[0] = code;
              box.distances[0] = distance;
            }
            boxes.push_back(box);
          }
        }
        // The direction belongs to the block and applies to all its lines. Each line ends with a
        // newline, as in the truth.
        text += zishi::text::LineText(zishi::text::ReadLine(boxes, block.direction == READ_DIRECTION_VERTICAL));
        text += "\n";
      }
    }
  }
  return DecodeUtf8Replacing(text);
}

// Reads one stored image through the public interface of the library. When staged is not null it
// also receives the text stage's version; after a failure staged is left untouched and the
// returned text is normally empty.
std::u32string RunReader(ZishiReader* reader, const std::string& path, double* seconds, bool* ok,
                         std::u32string* staged) {
  char error[256] = {0};
  ZishiDocument* document = nullptr;
  auto start = std::chrono::steady_clock::now();
  int32_t rc = ZishiReadFile(reader, path.c_str(), &document, error, sizeof(error));
  char* text = nullptr;
  size_t size = 0;
  // Formatting is timed together with reading, and its result replaces rc, so a failure of either
  // step is reported through ok.
  if (rc == READ_OK) rc = ZishiFormatDocument(document, READ_FORMAT_TEXT, nullptr, &text, &size);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *ok = rc == READ_OK;
  // Runs after the clock has stopped, so --text-stage does not change the seconds per image, and
  // before the document is freed, because it walks the document's arrays.
  if (rc == READ_OK && staged != nullptr) *staged = TextStageText(document);
  std::u32string out = text != nullptr ? DecodeUtf8Replacing(std::string(text, size)) : std::u32string();
  ZishiFreeText(text);
  ZishiFreeDocument(document);
  return out;
}
#endif

// Everything learned from one sample, filled by the one worker that handles it. An empty truth
// marks a sample that could not be rendered; the tables and the worst lines pass over it.
// staged_text is filled only with --text-stage.
struct Result {
  Score zishi, tesseract;
  std::u32string truth, zishi_text, tesseract_text, staged_text;
  bool tesseract_run = false;
};

const char* FamilyName(int family) { return family == kFamilySimplified ? "sc" : "tc"; }

// Prints the rows in the order of keys, since the map alone would always give them alphabetically.
// Each pair holds zishi's score first and Tesseract's second. The header and the row formats list
// the same columns and have to be changed together, in both the Markdown and the plain form.
void PrintTable(const std::string& title, const std::vector<std::string>& keys,
                const std::map<std::string, std::pair<Score, Score>>& rows, bool tesseract,
                bool markdown) {
  if (markdown) {
    std::printf("\n%s\n\n| rows | images | chars | zishi %% | zishi hanzi %% | zishi as written %% | zishi s/image |%s\n",
                title.c_str(), tesseract ? " tesseract % | tesseract hanzi % | tesseract s/image |" : "");
    std::printf("|---|---|---|---|---|---|---|%s\n", tesseract ? "---|---|---|" : "");
  } else {
    std::printf("\n%s\n%-34s %6s %7s %8s %8s %8s %8s%s\n", title.c_str(), "rows", "images", "chars",
                "zishi", "hanzi", "written", "s/image", tesseract ? "  tesseract    hanzi  s/image" : "");
  }
  for (const std::string& key : keys) {
    auto it = rows.find(key);
    if (it == rows.end()) continue;
    const Score& z = it->second.first;
    const Score& t = it->second.second;
    // Mean time over all images of the row, failed ones included; a row without images gives 0.
    double zs = z.images ? z.seconds / z.images : 0, ts = t.images ? t.seconds / t.images : 0;
    if (markdown) {
      std::printf("| %s | %zu | %zu | %.2f | %.2f | %.2f | %.3f |", key.c_str(), z.images, z.chars,
                  Pct(z.edits, z.chars), Pct(z.hanzi_edits, z.hanzi), Pct(z.exact_edits, z.exact), zs);
      if (tesseract) {
        std::printf(" %.2f | %.2f | %.2f |", Pct(t.edits, t.chars), Pct(t.hanzi_edits, t.hanzi), ts);
      }
    } else {
      std::printf("%-34s %6zu %7zu %8.2f %8.2f %8.2f %8.3f", key.c_str(), z.images, z.chars,
                  Pct(z.edits, z.chars), Pct(z.hanzi_edits, z.hanzi), Pct(z.exact_edits, z.exact), zs);
      if (tesseract) {
        std::printf(" %10.2f %8.2f %8.2f", Pct(t.edits, t.chars), Pct(t.hanzi_edits, t.hanzi), ts);
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Puts a reading on one line, so that it fits a table row or a label: the lines A and B become "A
// / B". Separators left at the end by trailing newlines are cut off.
std::string Flatten(const std::u32string& text) {
  std::string s;
  for (char32_t c : text) s += c == U'\n' ? std::string(" / ") : ToUtf8(c);
  while (s.size() >= 3 && s.compare(s.size() - 3, 3, " / ") == 0) s.resize(s.size() - 3);
  return s;
}

// The picture of the worst lines: each line image as it was read (a vertical
// one turned a quarter to the left), with the truth, zishi's reading and
// tesseract's beneath it.
void WriteWorstSheet(const std::vector<std::pair<const Sample*, const Result*>>& worst,
                     const std::vector<std::vector<FaceSpec>>& faces,
                     const std::vector<std::vector<std::u32string>>& corpus, const std::string& path) {
  const int width = 1600, label_px = 20;
  Font label;
  // The labels need a font with both Latin and Chinese characters. When it is missing, the
  // function returns without a picture.
  if (!LoadFont("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, &label)) return;
  std::vector<GreyImage> parts;
  for (const auto& entry : worst) {
    GreyImage image;
    std::u32string truth;
    // Renders the sample again instead of loading its file, which has normally been deleted by
    // now. The fixed seed makes it the same image, apart from the JPEG compression of the photo
    // condition.
    if (!MakeImage(*entry.first, faces[entry.first->family][entry.first->font],
                   corpus[entry.first->family], &image, &truth)) {
      continue;
    }
    if (entry.first->vertical) {
      // A column turned a quarter to the left: it reads left to right.
      GreyImage turned;
      turned.width = image.height;
      turned.height = image.width;
      turned.level.resize(image.level.size());
      for (int y = 0; y < turned.height; ++y) {
        // The rightmost column of the image becomes the top row. An image 40 wide and 900 high
        // turns into 900 by 40; its top right pixel (39, 0) lands at (0, 0) and its left column
        // becomes row 39.
        for (int x = 0; x < turned.width; ++x) turned.At(x, y) = image.At(image.width - 1 - y, x);
      }
      image = turned;
    }
    parts.push_back(image);
    const Result& r = *entry.second;
    const std::pair<const char*, const std::u32string*> rows[] = {
        {"truth: ", &r.truth}, {"zishi: ", &r.zishi_text}, {"tesseract: ", &r.tesseract_text}};
    for (const auto& row : rows) {
      // Rows are told apart by the address of their text, so the Tesseract row is left out when it
      // did not run, while an empty reading from a run that took place is still shown.
      if (row.second == &r.tesseract_text && !r.tesseract_run) continue;
      std::u32string text = DecodeUtf8Replacing(row.first + Flatten(*row.second));
      GreyImage line;
      std::vector<std::u32string> printed;
      PageLayout layout;
      layout.px = label_px;
      // 1600 / 20 - 2 = 78 ems, two less than the sheet is wide. A longer text is broken by
      // RenderPage into further lines of the same part.
      layout.line_ems = width / label_px - 2;
      layout.margin_ems = 0;
      layout.line_gap = 0.3f;
      if (RenderPage(label, {text}, layout, &line, &printed)) parts.push_back(line);
    }
  }
  ReleaseFont(&label);
  GreyImage sheet;
  sheet.width = width;
  // The heights are added up first, with 6 rows of space after each part, because the sheet is
  // allocated once, in white, before the parts are copied in.
  for (const GreyImage& p : parts) sheet.height += p.height + 6;
  if (sheet.height == 0) return;
  sheet.level.assign(static_cast<size_t>(sheet.width) * sheet.height, 255);
  int y0 = 0;
  for (const GreyImage& p : parts) {
    for (int y = 0; y < p.height; ++y) {
      // The sheet has a fixed width: a wider part is cut off at the right, a narrower one leaves
      // white beside it.
      for (int x = 0; x < p.width && x < width; ++x) sheet.At(x, y0 + y) = p.At(x, y);
    }
    y0 += p.height + 6;
  }
  std::string error;
  if (!WriteGreyPng(path, sheet, &error)) std::fprintf(stderr, "zishi eval: %s\n", error.c_str());
}

}  // namespace

// Checks the arguments, then corpora, fonts and models, and only then renders, so a wrong setting
// ends the run before the long work starts. Returns 2 for bad arguments and 1 for missing files,
// fonts or models; images the reader fails on are reported at the end but still give 0.
int RunEvalPages(int argc, char** argv) {
  zishi_cli::ParsedArgs args;
  int status = 0;
  if (!zishi_cli::ParseCommandLine("zishi eval", std::vector<std::string>(argv + 1, argv + argc),
                                   kPagesOptions, kPagesUsage, &args, &status)) {
    // The parser decides the exit status whenever it ends the run itself.
    return status;
  }
  PagesOptions opt;
  std::string error;
  opt.family = args.Get("family", opt.family);
  opt.models = args.Get("models");
  opt.out = args.Get("out");
  opt.sheet = args.Get("sheet");
  opt.corpus = args.Get("corpus");
  opt.tesseract = !args.Has("no-tesseract");
  opt.markdown = args.Has("markdown");
  opt.text_stage = args.Has("text-stage");
  opt.keep = args.Has("keep");
  if (args.Has("conditions")) opt.conditions = SplitList(args.Get("conditions"));
  if (args.Has("directions")) opt.directions = SplitList(args.Get("directions"));
  if (args.Has("sizes")) {
    std::vector<long> sizes;
    // A bad list only sets the message here; the run ends at the common check below, before the
    // sizes are used.
    if (!zishi_cli::ParseIntList(args.Get("sizes"), 8, 200, &sizes)) {
      error = "--sizes wants em sizes from 8 to 200 pixels, comma-separated";
    }
    opt.sizes.assign(sizes.begin(), sizes.end());
  }
  // Each reader stops at the first bad value, with its message in error.
  if (error.empty() && zishi_cli::ReadIntOption(args, "lines", 0, 1000000, "a number from 0 up", &opt.lines, &error)) {
    zishi_cli::ReadIntOption(args, "threads", 1, 1024, "a number from 1 to 1024", &opt.threads, &error);
  }
  if (opt.family != "sc" && opt.family != "tc" && opt.family != "all") {
    error = "unknown family \"" + opt.family + "\" (the families are sc, tc and all)";
  }
  if (!args.positional.empty()) error = "unexpected argument \"" + args.positional[0] + "\"";
  if (!error.empty()) {
    std::fprintf(stderr, "zishi eval: %s\n%s", error.c_str(), kPagesUsage);
    return 2;
  }
  std::vector<int> conditions;
  for (const std::string& name : opt.conditions) {
    // Turns each name into its position in kConditions, which is the number the samples carry:
    // "dust" gives 2.
    auto it = std::find_if(std::begin(kConditions), std::end(kConditions),
                           [&](const char* c) { return name == c; });
    if (it == std::end(kConditions)) {
      std::fprintf(stderr, "zishi eval: unknown condition %s\n", name.c_str());
      return 2;
    }
    conditions.push_back(static_cast<int>(it - std::begin(kConditions)));
  }
  std::vector<bool> directions;
  for (const std::string& name : opt.directions) {
    if (name != "horizontal" && name != "vertical") {
      std::fprintf(stderr, "zishi eval: unknown direction %s\n", name.c_str());
      return 2;
    }
    directions.push_back(name == "vertical");
  }
  if (opt.threads <= 0) opt.threads = DefaultThreadCount();
  std::string root = DefaultModelsRoot();
  // Drops the last component of the models root, so a root of build/models puts the images in
  // build/eval_pages and the sheet beside that folder. The corpus folder is found in the same way,
  // as a sibling of the charset folder.
  std::string build = root.substr(0, root.rfind('/'));
  if (opt.out.empty()) opt.out = build + "/eval_pages";
  if (opt.sheet.empty()) opt.sheet = build + "/eval_worst_lines.png";
  if (opt.corpus.empty()) {
    std::string charsets = DefaultCharsetDir();
    opt.corpus = charsets.substr(0, charsets.rfind('/')) + "/corpus";
  }
  if (!MakeDirs(opt.out)) {
    std::fprintf(stderr, "zishi eval: cannot make %s\n", opt.out.c_str());
    return 1;
  }
  // Tesseract is not probed when it was switched off. When it is wanted but absent, the run goes
  // on and the tables lose its columns.
  bool tesseract = opt.tesseract && HaveTesseract();
  if (opt.tesseract && !tesseract) std::fprintf(stderr, "zishi eval: tesseract is not installed; zishi alone\n");

  std::vector<int> families;
  if (opt.family != "tc") families.push_back(kFamilySimplified);
  if (opt.family != "sc") families.push_back(kFamilyTraditional);
  // Two slots each, indexed by the family constant; the slots of a family that was not asked for
  // stay empty.
  std::vector<std::vector<std::u32string>> corpus(2);
  std::vector<std::vector<FaceSpec>> faces(2);
  std::vector<std::vector<std::string>> font_names(2);
#ifdef ZISHI_HAVE_READER
  ZishiReader* readers[2] = {nullptr, nullptr};
#endif
  for (int family : families) {
    std::string file = opt.corpus + (family == kFamilySimplified ? "/simplified.txt" : "/traditional.txt");
    if (!ReadLines(file, &corpus[family])) {
      std::fprintf(stderr, "zishi eval: cannot read the corpus %s\n", file.c_str());
      return 1;
    }
    faces[family] = EvaluationFaces(family);
    // By reference, because ResolveFace updates the entry and the workers later load the font from
    // it. Each font is loaded once here as a test, so a missing one stops the run instead of
    // silently losing its samples.
    for (FaceSpec& face : faces[family]) {
      Font probe;
      if (!ResolveFace(&face) || !LoadFont(face.path, face.face_index, &probe)) {
        std::fprintf(stderr, "zishi eval: font %s not found\n", face.path.c_str());
        return 1;
      }
      // Stays parallel to faces[family]: Sample::font indexes both.
      font_names[family].push_back(probe.family);
      ReleaseFont(&probe);
    }
#ifdef ZISHI_HAVE_READER
    // With --models and a single family, the folder given is used as it is; with all families, the
    // family name is added. So "--models m" means m for --family sc, but m/sc and m/tc for all.
    std::string dir = opt.models.empty() ? root + "/" + FamilyName(family)
                      : opt.family == "all" ? opt.models + "/" + FamilyName(family)
                                            : opt.models;
    ZishiReaderOptions options = {};
    options.kind = family == kFamilySimplified ? CHARSET_SC : CHARSET_TC;
    options.models_dir = dir.c_str();
    options.threads = 1;  // seconds per page on one core; pages run side by side
    char error[512] = {0};
    if (ZishiOpenReader(&options, &readers[family], error, sizeof(error)) != READ_OK) {
      std::fprintf(stderr, "zishi eval: %s\n", error);
      return 1;
    }
#endif
  }

  // The samples: for every family, font, direction, size and condition, a few
  // line images and a page of one and of two columns.
  std::vector<Sample> samples;
  for (int family : families) {
    for (size_t font = 0; font < faces[family].size(); ++font) {
      for (bool vertical : directions) {
        for (size_t size = 0; size < opt.sizes.size(); ++size) {
          for (int condition : conditions) {
            int corpus_size = static_cast<int>(corpus[family].size());
            // The same sentences in every condition, so that the conditions
            // differ only by what they do to the image.
            int start = static_cast<int>((font * 7 + size * 5 + (vertical ? 11 : 0)) % corpus_size);
            Sample s;
            s.family = family;
            s.font = static_cast<int>(font);
            s.vertical = vertical;
            s.px = opt.sizes[size];
            s.condition = condition;
            for (int k = 0; k < opt.lines; ++k) {
              s.layout = 0;
              s.first = start + k;
              s.count = 1;
              samples.push_back(s);
            }
            s.layout = 1;
            s.first = start;
            s.count = 5;
            samples.push_back(s);
            s.layout = 2;
            s.first = start + 5;
            s.count = 8;
            samples.push_back(s);
          }
        }
      }
    }
  }
  // The running number at the end keeps the names unique even if a size or condition is given
  // twice, so no two workers write the same file. A name looks like sc-0-v-0-32-photo-17.jpg. The
  // extension matches the format written below.
  for (size_t i = 0; i < samples.size(); ++i) {
    Sample& s = samples[i];
    s.path = opt.out + "/" + FamilyName(s.family) + "-" + std::to_string(s.font) + "-" +
             (s.vertical ? "v" : "h") + "-" + std::to_string(s.layout) + "-" + std::to_string(s.px) +
             "-" + kConditions[s.condition] + "-" + std::to_string(i) +
             (s.condition == 3 ? ".jpg" : ".png");
  }

  // Sized before the workers start: each writes only to its own element, so no lock is needed, and
  // the pointers collected later for the worst lines stay valid.
  std::vector<Result> results(samples.size());
  Progress progress;
  progress.Start("pages", samples.size());
  ParallelFor(static_cast<int>(samples.size()), opt.threads, [&](int index) {
    const Sample& s = samples[index];
    Result& r = results[index];
    GreyImage image;
    // The truth stays empty here, which takes the sample out of the tables. Progress is still
    // advanced, so that the count reaches its total.
    if (!MakeImage(s, faces[s.family][s.font], corpus[s.family], &image, &r.truth)) {
      progress.Add(1);
      return;
    }
    std::string error;
    bool written = s.condition == 3 ? WriteGreyJpeg(image, 50, s.path) : WriteGreyPng(s.path, image, &error);
    // These values stand when the image could not be written or the reader is not built in: the
    // sample then counts as failed, and its empty reading is scored as all characters missed.
    double seconds = 0;
    bool ok = false;
#ifdef ZISHI_HAVE_READER
    if (written) {
      r.zishi_text = RunReader(readers[s.family], s.path, &seconds, &ok, opt.text_stage ? &r.staged_text : nullptr);
    }
#endif
    // Replaces the reader's text even when the reading failed; the staged text is then empty and
    // scores 0 %.
    if (opt.text_stage) r.zishi_text = r.staged_text;
    r.zishi = ScoreText(r.truth, r.zishi_text);
    r.zishi.seconds = seconds;
    r.zishi.failed = ok ? 0 : 1;
    if (tesseract && written) {
      // Reuses seconds and ok, whose values for zishi have already been stored in r.
      r.tesseract_text = RunTesseract(s, &seconds, &ok);
      r.tesseract = ScoreText(r.truth, r.tesseract_text);
      r.tesseract.seconds = seconds;
      r.tesseract.failed = ok ? 0 : 1;
      r.tesseract_run = true;
    }
    if (opt.keep) {
      // The truth beside the image, line by line.
      std::ofstream truth(s.path.substr(0, s.path.rfind('.')) + ".txt");
      for (char32_t c : r.truth) truth << ToUtf8(c);
    } else {
      // Deleted as soon as both programs are done with it, so the folder does not fill up with the
      // images of the whole run.
      std::remove(s.path.c_str());
    }
    progress.Add(1);
  });
  progress.Finish();
#ifdef ZISHI_HAVE_READER
  // One reader per family is shared by all workers, so the readers are closed only after the
  // parallel loop.
  for (ZishiReader* reader : readers) ZishiCloseReader(reader);
#else
  std::fprintf(stderr, "zishi eval: built without the reader library: the zishi columns are empty\n");
#endif

  // Tables: by family, direction and condition; by layout and size; by font.
  std::map<std::string, std::pair<Score, Score>> by_condition, by_layout, by_font;
  std::vector<std::string> condition_keys, layout_keys, font_keys;
  // Adds a result to the row named key and notes the key when it first appears. A sample without a
  // Tesseract run adds zeros to the second score. Fonts with the same family name fall into one
  // row.
  auto add = [](std::map<std::string, std::pair<Score, Score>>* rows, std::vector<std::string>* keys,
                const std::string& key, const Result& r) {
    if (!rows->count(key)) keys->push_back(key);
    (*rows)[key].first.Add(r.zishi);
    (*rows)[key].second.Add(r.tesseract);
  };
  size_t failed = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const Result& r = results[i];
    if (r.truth.empty()) continue;
    failed += r.zishi.failed;
    std::string family = FamilyName(s.family), direction = s.vertical ? "vertical" : "horizontal";
    add(&by_condition, &condition_keys, family + " " + direction + " " + kConditions[s.condition], r);
    add(&by_layout, &layout_keys,
        family + " " + direction + " " + kLayouts[s.layout] + " " + std::to_string(s.px) + " px", r);
    add(&by_font, &font_keys, font_names[s.family][s.font] + " " + direction, r);
  }
  // These keys are put in alphabetical order, which brings family and direction together. The font
  // keys keep the order in which the samples were made.
  std::sort(condition_keys.begin(), condition_keys.end());
  std::sort(layout_keys.begin(), layout_keys.end());
  PrintTable("By condition (every layout and size)", condition_keys, by_condition, tesseract, opt.markdown);
  PrintTable("By layout and size (every condition)", layout_keys, by_layout, tesseract, opt.markdown);
  PrintTable("By font (every layout, size and condition)", font_keys, by_font, tesseract, opt.markdown);

  // The worst lines read by zishi.
  std::vector<std::pair<const Sample*, const Result*>> worst;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Only single-line images with at least one edit after the fold; a line that differs only in
    // width forms is not listed.
    if (samples[i].layout == 0 && !results[i].truth.empty() && results[i].zishi.edits > 0) {
      worst.push_back({&samples[i], &results[i]});
    }
  }
  // Lowest accuracy first; lines with equal accuracy keep the order of the samples, so the choice
  // of the 12 shown does not depend on how the threads ran.
  std::stable_sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) {
    return Pct(a.second->zishi.edits, a.second->zishi.chars) < Pct(b.second->zishi.edits, b.second->zishi.chars);
  });
  if (worst.size() > 12) worst.resize(12);
  if (!worst.empty()) {
    // The string is used as a format without arguments, so %% prints a single percent sign in the
    // Markdown heading.
    std::printf(opt.markdown ? "\nWorst lines\n\n| image | zishi %% | truth | zishi | tesseract |\n|---|---|---|---|---|\n"
                             : "\nWorst lines\n");
    for (const auto& entry : worst) {
      const Sample& s = *entry.first;
      const Result& r = *entry.second;
      std::string name = std::string(FamilyName(s.family)) + " " + font_names[s.family][s.font] + " " +
                         (s.vertical ? "vertical" : "horizontal") + " " + std::to_string(s.px) + " px " +
                         kConditions[s.condition];
      double accuracy = Pct(r.zishi.edits, r.zishi.chars);
      if (opt.markdown) {
        std::printf("| %s | %.1f | %s | %s | %s |\n", name.c_str(), accuracy, Flatten(r.truth).c_str(),
                    Flatten(r.zishi_text).c_str(), Flatten(r.tesseract_text).c_str());
      } else {
        std::printf("%s  %.1f %%\n  truth:     %s\n  zishi:     %s\n  tesseract: %s\n", name.c_str(), accuracy,
                    Flatten(r.truth).c_str(), Flatten(r.zishi_text).c_str(), Flatten(r.tesseract_text).c_str());
      }
    }
    WriteWorstSheet(worst, faces, corpus, opt.sheet);
    std::fprintf(stderr, "worst lines: %s\n", opt.sheet.c_str());
  }
  if (failed) std::fprintf(stderr, "zishi eval: the reader failed on %zu images\n", failed);
  return 0;
}

}  // namespace zishi_tools
