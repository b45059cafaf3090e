// `zishi eval`: renders the classes with the evaluation fonts (never used in
// training) at several sizes, clean and degraded, recognises every rendering
// through the library's whole recognition path, and reports top-1, top-9,
// the coarse search's recall and the first confidence flag's precision per
// font and condition, with a picture sheet of the most frequent confusions.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "api/recognize.h"
#include "classify/coarse.h"
#include "clean/clean.h"
#include "clean/readings.h"
#include "common/png.h"
#include "common/request.h"
#include "train/common.h"
#include "common/args.h"
#include "common/paths.h"
#include "train/train.h"
#include "train/user_data.h"
#include "zishi/zishi.h"

namespace zishi_tools {
namespace {

struct Condition {
  std::string name;
  int px;
  RenderOptions options;
  Damage damage;       // applied to the binarised glyph
  bool clean = false;  // cleaned as the command cleans a box before recognition
};

// The damage of real scans at both sizes, each read as the host hands the box
// (a margin of an eighth of the size around the ink, no cleaning) and after
// the command's cleaning.
std::vector<Condition> ScanConditions() {
  std::vector<Condition> out;
  for (int px : {48, 32}) {
    float scale = static_cast<float>(px) / 48.0f;
    auto add = [&](const char* what, const RenderOptions& options, const Damage& damage) {
      for (int clean = 0; clean < 2; ++clean) {
        Condition c;
        c.name = std::to_string(px) + " " + what + (clean ? ", cleaned" : "");
        c.px = px;
        c.options = options;
        if (c.options.margin == RenderOptions().margin) c.options.margin = px / 8;
        c.damage = damage;
        c.clean = clean == 1;
        out.push_back(c);
      }
    };
    RenderOptions plain;
    Damage none;
    Damage dust;
    dust.dust = 0.003f;
    RenderOptions wide;
    wide.margin = px / 6;
    add("dust", wide, dust);
    Damage pinholes;
    pinholes.pinholes = 0.01f;
    add("pinholes", plain, pinholes);
    Damage sp1, sp2;
    sp1.salt_pepper = 0.01f;
    sp2.salt_pepper = 0.02f;
    add("s&p 1%", plain, sp1);
    add("s&p 2%", plain, sp2);
    RenderOptions fixed;
    fixed.blur = 1.0f * scale;
    fixed.fixed_threshold = true;
    add("blur fixed", fixed, none);
    RenderOptions thin, bold;
    thin.embolden = -0.02f * static_cast<float>(px);
    bold.embolden = 0.04f * static_cast<float>(px);
    add("erosion", thin, none);
    add("dilation", bold, none);
    RenderOptions scan;
    scan.blur = 0.7f * scale;
    scan.grey_noise = 0.12f;
    add("print-scan", scan, none);
  }
  return out;
}

std::vector<Condition> Conditions(const std::string& which) {
  std::vector<Condition> all;
  Condition c;
  c.name = "48 clean";
  c.px = 48;
  all.push_back(c);
  c.name = "32 clean";
  c.px = 32;
  all.push_back(c);
  c.name = "48 noise";
  c.px = 48;
  c.options = RenderOptions();
  c.options.edge_noise = 0.08f;
  c.options.speckle = 0.0005f;
  all.push_back(c);
  c.name = "48 blur";
  c.options = RenderOptions();
  c.options.blur = 1.0f;
  all.push_back(c);
  c.name = "48 lowres";
  c.options = RenderOptions();
  c.options.low_res = 2;
  all.push_back(c);
  std::vector<Condition> scans = ScanConditions();
  if (which == "robust") return scans;
  all.insert(all.end(), scans.begin(), scans.end());
  if (which == "all") return all;
  if (which == "clean") return {all[0], all[1]};
  std::vector<Condition> picked;
  for (const Condition& one : all) {
    if (one.name.find(which) != std::string::npos) picked.push_back(one);
  }
  return picked;
}

struct Tally {
  size_t n = 0, top1 = 0, top9 = 0, coarse = 0, flagged = 0, flagged_right = 0;
  size_t hanzi = 0, hanzi_top1 = 0;
  size_t other = 0, other_top1 = 0;  // the side-by-side engine's subset
  void Add(const Tally& o) {
    n += o.n;
    top1 += o.top1;
    top9 += o.top9;
    coarse += o.coarse;
    flagged += o.flagged;
    flagged_right += o.flagged_right;
    hanzi += o.hanzi;
    hanzi_top1 += o.hanzi_top1;
    other += o.other;
    other_top1 += o.other_top1;
  }
};

double Pct(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / b : 0.0; }

// True when the tesseract command is on the PATH.
bool HaveTesseract() { return std::system("tesseract --version > /dev/null 2>&1") == 0; }

// Reads one glyph with tesseract in single-character mode (one thread per
// process); returns the first code point it prints, or 0.
char32_t ReadWithTesseract(const Bitmap1& glyph, const std::string& language,
                           const std::string& scratch) {
  // A white border of 16 pixels: the engine wants background around the ink.
  Bitmap1 padded;
  padded.Reset(glyph.width + 32, glyph.height + 32);
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      if (glyph.Ink(x, y)) padded.Set(x + 16, y + 16);
    }
  }
  std::string error;
  if (!WriteBitmapPng(scratch, padded, &error)) return 0;
  std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + scratch + "' stdout --psm 10 -l " +
                        language + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  for (char32_t c : DecodeUtf8Replacing(text)) {
    if (c > 0x20 && c != 0xFFFD) return c;
  }
  return 0;
}

struct Confusion {
  uint16_t truth;
  uint16_t got;
  int count;
  std::string font;
};

// A sheet of the confusions: each row shows the rendering that was misread
// and the class it was read as, both in the evaluation font.
void WriteConfusionSheet(const std::vector<Confusion>& list, const std::string& path) {
  const int cell = 64, rows_per_col = 25, label_width = 200;
  int n = static_cast<int>(list.size());
  if (n == 0) return;
  int columns = (n + rows_per_col - 1) / rows_per_col;
  int row_count = std::min(n, rows_per_col);
  Bitmap1 sheet;
  sheet.Reset(columns * (cell * 2 + label_width), row_count * cell);
  Font label;
  bool have_label = LoadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &label);
  std::map<std::string, std::unique_ptr<Font>> fonts;
  auto blit = [&](const Bitmap1& b, int x0, int y0) {
    for (int y = 0; y < b.height && y < cell; ++y) {
      for (int x = 0; x < b.width && x < label_width; ++x) {
        if (b.Ink(x, y)) sheet.Set(x0 + x, y0 + y);
      }
    }
  };
  for (int i = 0; i < n; ++i) {
    const Confusion& c = list[i];
    int x0 = (i / rows_per_col) * (cell * 2 + label_width);
    int y0 = (i % rows_per_col) * cell;
    if (!fonts.count(c.font)) {
      fonts[c.font].reset(new Font());
      LoadFont(c.font, 0, fonts[c.font].get());
    }
    Bitmap1 glyph;
    RenderOptions clean;
    clean.margin = 4;
    if (RenderGlyph(*fonts[c.font], c.truth, 48, clean, &glyph)) blit(glyph, x0, y0);
    if (c.got != 0xFFFF && RenderGlyph(*fonts[c.font], c.got, 48, clean, &glyph)) blit(glyph, x0 + cell, y0);
    if (have_label) {
      char text[32];
      std::snprintf(text, sizeof(text), "%04X > %04X  %dx", c.truth, c.got, c.count);
      Bitmap1 t;
      if (RenderText(label, DecodeUtf8Replacing(text), 13, false, &t)) blit(t, x0 + 2 * cell, y0 + cell / 3);
    }
  }
  for (auto& entry : fonts) ReleaseFont(entry.second.get());
  if (have_label) ReleaseFont(&label);
  std::string error;
  if (!WriteBitmapPng(path, sheet, &error)) std::fprintf(stderr, "zishi eval: %s\n", error.c_str());
}

const char kEvalUsage[] =
    "usage: zishi eval [--family sc|tc|all] [--models DIR] [--kind K]\n"
    "                  [--conditions all|clean|noise|blur|lowres|32|robust|...] [--every N]\n"
    "                  [--threads N] [--sheet FILE.png] [--markdown] [--extension]\n"
    "                  [--misses] [--wrong DIR] [--tesseract N] [--charsets DIR]\n"
    "                  [--font FILE[:FACE]]...\n"
    "       zishi eval --pages ... (lines and pages of text; zishi eval --pages --help)\n"
    "Recognises renderings of the evaluation fonts and prints top-1 and top-9 accuracy,\n"
    "coarse recall and flag precision per font and condition.  The models are found as\n"
    "by every command (with --family all and --models DIR: DIR/sc and DIR/tc).\n"
    "Conditions: 48 clean, 32 clean, 48 noise, 48 blur, 48 lowres, and at 48 and\n"
    "32 px (robust): dust, pinholes, s&p 1%, s&p 2%, blur fixed, erosion, dilation,\n"
    "print-scan, each also cleaned as the command cleans a box.\n";

const std::vector<zishi_cli::OptionSpec> kEvalOptions = {
    {"family", true, "the family to measure: sc, tc or all (default all)", "FAMILY"},
    {"models", true, "the models folder (with --family all: DIR/sc and DIR/tc)", "DIR"},
    {"kind", true, "the charset kind to load (default 0 for sc, 1 for tc)", "K"},
    {"conditions", true, "all, clean, noise, blur, lowres, 32 (32 px renderings), robust, or one robust condition", "SET"},
    {"every", true, "evaluate every N-th class only", "N"},
    {"threads", true, "worker threads (default: every core)", "N"},
    {"sheet", true, "draw the most frequent confusions into this PNG", "FILE"},
    {"markdown", false, "print the table as Markdown"},
    {"extension", false, "with --kind 5 or 10: read the extension classes instead"},
    {"misses", false, "list the coarse-search misses and the wrong results flagged confident"},
    {"wrong", true, "write every wrong reading as a PNG into this folder (the damaged box, and beside it the box as read)", "DIR"},
    {"tesseract", true, "also read every N-th rendering with tesseract when it is installed", "N"},
    {"charsets", true, "the folder of the class lists (default: the installed ones)", "DIR"},
    {"font", true, "read renderings of this font instead of the evaluation fonts (repeatable)", "FILE[:FACE]"},
};

struct EvalOptions {
  std::string family = "all";
  std::string models;
  int kind = -1;
  std::string conditions = "all";
  int every = 1;
  int threads = 0;
  std::string sheet;       // the confusion sheet, only when asked for
  bool extension = false;  // evaluate the extension classes (kinds 5 and 10)
  bool misses = false;     // list coarse misses and wrong flagged results on stderr
  std::string wrong_dir;   // --wrong: every wrong reading as a picture
  int tesseract_every = 0; // read every N-th rendering with tesseract too (0: never)
  bool markdown = false;
  std::string charsets;
  std::vector<FaceSpec> fonts;  // --font: read these instead of the evaluation fonts
};

// What every reading of one family's evaluation shares.
struct FamilyEval {
  const EvalOptions* opt;
  const zishi::Model* model;
  int kind;
  std::map<uint16_t, int> class_of;  // main class index of each code
  bool tesseract;
  std::string language;              // tesseract's
};

// The codes of the family's pool the face has a glyph for (every opt.every-th,
// U+2026 left out: the coarse search never collects it), and the face's
// family name.  False when the font cannot be loaded.
bool FaceCodes(const FaceSpec& face, const ClassSet& set, const EvalOptions& opt, std::string* font_name,
               std::vector<uint16_t>* codes) {
  Font probe;
  if (!LoadFont(face.path, face.face_index, &probe)) return false;
  *font_name = probe.family;
  const std::vector<uint16_t>& pool = opt.extension ? set.ext_codes : set.codes;
  for (size_t i = 0; i < pool.size(); i += static_cast<size_t>(opt.every)) {
    uint16_t code = pool[i];
    if (code == 0x2026) continue;
    if (HasGlyph(probe, code)) codes->push_back(code);
  }
  ReleaseFont(&probe);
  return true;
}

// A wrong reading as a picture: the damaged box and, a gap to its right, the
// box as it was read (the same unless cleaned), named after the condition,
// the font file, the code and the code read.
void WriteWrongReading(const std::string& dir, const std::string& condition, const FaceSpec& face, uint16_t code,
                       uint16_t got, const Bitmap1& damaged, const Bitmap1& read) {
  Bitmap1 pair;
  pair.Reset(damaged.width + 8 + read.width, std::max(damaged.height, read.height));
  for (int y = 0; y < damaged.height; ++y) {
    for (int x = 0; x < damaged.width; ++x) {
      if (damaged.Ink(x, y)) pair.Set(x, y);
    }
  }
  for (int y = 0; y < read.height; ++y) {
    for (int x = 0; x < read.width; ++x) {
      if (read.Ink(x, y)) pair.Set(damaged.width + 8 + x, y);
    }
  }
  std::string name;
  for (char ch : condition) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  std::string font = face.path.substr(face.path.find_last_of('/') + 1);
  char codes[32];
  std::snprintf(codes, sizeof(codes), "-%04X-%04X.png", code, got);
  std::string path = dir + "/" + name + "-" + font + codes;
  std::string error;
  if (!WriteBitmapPng(path, pair, &error)) std::fprintf(stderr, "zishi eval: %s\n", error.c_str());
  std::fprintf(stderr, "wrong %s %s U+%04X %s read U+%04X %s\n", condition.c_str(), font.c_str(), code,
               ToUtf8(code).c_str(), got, ToUtf8(got).c_str());
}

// Renders code under the condition, reads it and counts the outcome; index
// is the code's place in the face's list (every opt.tesseract_every-th is
// read with tesseract too).
void ReadRendering(const FamilyEval& eval, const Condition& condition, const FaceSpec& face, const Font& font,
                   uint16_t code, size_t index, zishi::RecogWork* work, const std::string& scratch, Tally* t,
                   std::vector<Confusion>* wrong) {
  const EvalOptions& opt = *eval.opt;
  RenderOptions options = condition.options;
  options.seed = static_cast<uint32_t>(code) * 7919u + 17u;
  Bitmap1 glyph;
  if (!RenderGlyph(font, code, condition.px, options, &glyph)) return;
  Damage damage = condition.damage;
  damage.seed = options.seed;
  DamageGlyph(damage, &glyph);
  Bitmap1 damaged;
  if (!opt.wrong_dir.empty()) damaged = glyph;
  std::vector<uint8_t> as_came;
  zishi_clean::CleanReport cleaning;
  if (condition.clean) {
    zishi_clean::InkBitmap view{glyph.width, glyph.height, glyph.stride, glyph.bits.data()};
    zishi_clean::CleanForReading(&view, 0, glyph.height, 0, glyph.width, &as_came, &cleaning);
  }
  const uint8_t options_of_code = zishi::IsVerticalPresentationForm(code) ? OPTION_VERTICAL_TEXT : 0;
  // As the command reads a box: the readings of a cleaned box, the nearest
  // to its class kept and its flag cleared when they leave the class in
  // doubt (a box the cleaning left alone is read once).
  RecogResult result, reading;
  zishi::RecogTrace trace, reading_trace;
  std::vector<const uint8_t*> rows(static_cast<size_t>(glyph.height));
  const uint8_t* reading_bits = nullptr;
  std::vector<uint8_t> kept_bits;  // the bits of the reading kept, when not the cleaned ones
  auto read = [&](const zishi_clean::InkView& box, zishi_clean::ReadingWay) {
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = box.bits + y * static_cast<size_t>(box.stride);
    const RecogRequest request = ImageRequest(eval.kind, options_of_code, rows.data(), box.width, box.height);
    std::memset(&reading, 0, sizeof(reading));
    reading_bits = box.bits;
    zishi_clean::Reading r;
    r.read = zishi::RecognizeCharacter(eval.model, work, &request, &reading, &reading_trace) == RC_OK;
    r.first = reading.codes[0];
    r.distance = reading.distances[0];
    r.flagged = reading.confidence1 == 1;
    return r;
  };
  auto keep = [&] {
    result = reading;
    trace = reading_trace;
    if (reading_bits == glyph.bits.data()) {
      kept_bits.clear();
    } else {
      kept_bits.assign(reading_bits, reading_bits + glyph.bits.size());
    }
  };
  const zishi_clean::InkView view{glyph.width, glyph.height, glyph.stride, glyph.bits.data()};
  zishi_clean::BoxReadings readings;
  const bool any =
      zishi_clean::ReadCleanedBox(view, as_came, cleaning, 0, glyph.height, 0, glyph.width, read, keep, &readings).read;
  if (zishi_clean::ClearsFirstFlag(readings)) result.confidence1 = 0;
  // The box as read, for the picture of a wrong reading and for tesseract.
  if (!kept_bits.empty()) glyph.bits.swap(kept_bits);
  if (!any) return;
  ++t->n;
  bool right = result.codes[0] == code;
  t->top1 += right ? 1 : 0;
  for (int k = 0; k < 9 && result.codes[k] != 0xFFFF; ++k) {
    if (result.codes[k] == code) {
      ++t->top9;
      break;
    }
  }
  auto found = eval.class_of.find(code);
  int cls = found == eval.class_of.end() ? -1 : found->second;
  bool in_coarse = cls < 0;  // extension classes have no coarse stage
  for (int k = 0; k < trace.coarse_count; ++k) in_coarse = in_coarse || trace.coarse[k].id == cls;
  t->coarse += in_coarse ? 1 : 0;
  if (!in_coarse && opt.misses) {
    std::fprintf(stderr, "miss %s U+%04X %s (read %s, coarse list %d)\n", condition.name.c_str(), code,
                 ToUtf8(code).c_str(), ToUtf8(result.codes[0]).c_str(), trace.coarse_count);
  }
  if (result.confidence1 == 1) {
    if (!right && opt.misses) {
      std::fprintf(stderr, "flagged %s U+%04X %s read %s\n", condition.name.c_str(), code, ToUtf8(code).c_str(),
                   ToUtf8(result.codes[0]).c_str());
    }
    ++t->flagged;
    t->flagged_right += right ? 1 : 0;
  }
  if (IsHanzi(code)) {
    ++t->hanzi;
    t->hanzi_top1 += right ? 1 : 0;
  }
  if (!right) wrong->push_back({code, result.codes[0], 1, face.path});
  if (!right && !opt.wrong_dir.empty()) WriteWrongReading(opt.wrong_dir, condition.name, face, code, result.codes[0], damaged, glyph);
  if (eval.tesseract && index % static_cast<size_t>(opt.tesseract_every) == 0) {
    ++t->other;
    t->other_top1 += ReadWithTesseract(glyph, eval.language, scratch) == code ? 1 : 0;
  }
}

// Reads every code of the face under the condition on the option's threads,
// in chunks of 64 codes each with its own font, tables and scratch file.
Tally EvalCondition(const FamilyEval& eval, const FaceSpec& face, const std::vector<uint16_t>& codes,
                    const Condition& condition, std::vector<Confusion>* confusions) {
  const size_t kChunk = 64;
  int chunks = static_cast<int>((codes.size() + kChunk - 1) / kChunk);
  std::vector<Tally> tallies(chunks);
  std::vector<std::vector<Confusion>> wrong(chunks);
  ParallelFor(chunks, eval.opt->threads, [&](int chunk) {
    Font font;
    if (!LoadFont(face.path, face.face_index, &font)) return;
    zishi::RecogWork work;
    std::memset(&work, 0, sizeof(work));
    if (!zishi::AllocateRecogWork(eval.model, &work)) return;
    std::string scratch =
        "/tmp/zishi-eval-" + std::to_string(getpid()) + "-" + std::to_string(chunk) + ".png";
    size_t first = static_cast<size_t>(chunk) * kChunk;
    size_t last = std::min(codes.size(), first + kChunk);
    for (size_t i = first; i < last; ++i) {
      ReadRendering(eval, condition, face, font, codes[i], i, &work, scratch, &tallies[chunk], &wrong[chunk]);
    }
    zishi::ReleaseRecogWork(&work);
    ReleaseFont(&font);
    std::remove(scratch.c_str());
  });
  Tally total;
  for (const Tally& t : tallies) total.Add(t);
  for (const auto& list : wrong) confusions->insert(confusions->end(), list.begin(), list.end());
  return total;
}

// One row of the table (the header is RunEval's).
void PrintTallyRow(const char* family, const std::string& font_name, const std::string& condition,
                   const Tally& total, const EvalOptions& opt) {
  if (opt.markdown) {
    std::printf("| %s | %s | %s | %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |", family, font_name.c_str(),
                condition.c_str(), total.n, Pct(total.top1, total.n), Pct(total.hanzi_top1, total.hanzi),
                Pct(total.top9, total.n), Pct(total.coarse, total.n), Pct(total.flagged, total.n),
                Pct(total.flagged_right, total.flagged));
    if (opt.tesseract_every > 0) {
      if (total.other) {
        std::printf(" %.2f (%zu) |", Pct(total.other_top1, total.other), total.other);
      } else {
        std::printf(" - |");
      }
    }
  } else {
    std::printf("%-3s %-26s %-10s %6zu %7.2f %7.2f %7.2f %7.2f %7.2f %8.2f", family, font_name.c_str(),
                condition.c_str(), total.n, Pct(total.top1, total.n), Pct(total.hanzi_top1, total.hanzi),
                Pct(total.top9, total.n), Pct(total.coarse, total.n), Pct(total.flagged, total.n),
                Pct(total.flagged_right, total.flagged));
    if (total.other) std::printf(" %8.2f (%zu)", Pct(total.other_top1, total.other), total.other);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The family's evaluation: its class lists and model, then a row per face
// and condition.  The confusions of the "48 clean" condition are kept for the
// sheet.
int EvalFamily(int family, const std::string& dir, const EvalOptions& opt,
               std::vector<Confusion>* confusions) {
  const char* name = family == kFamilySimplified ? "sc" : "tc";
  std::string error;
  ClassSet set;
  if (!LoadClassSet(opt.charsets, family, &set, &error)) {
    std::fprintf(stderr, "zishi eval: %s\n", error.c_str());
    return 1;
  }
  FamilyEval eval;
  eval.opt = &opt;
  eval.kind = opt.kind >= 0 ? opt.kind : family;
  if (opt.extension && eval.kind != 5 && eval.kind != 10) eval.kind = family == kFamilySimplified ? 5 : 10;
  LoadedModel loaded;
  if (LoadModelFolder(eval.kind, dir, &loaded, &error) != RC_OK) {
    std::fprintf(stderr, "zishi eval: %s\n", error.c_str());
    return 1;
  }
  eval.model = loaded.model();
  eval.tesseract = opt.tesseract_every > 0 && HaveTesseract();
  eval.language = family == kFamilySimplified ? "chi_sim" : "chi_tra";
  for (size_t i = 0; i < set.codes.size(); ++i) eval.class_of[set.codes[i]] = static_cast<int>(i);
  std::vector<FaceSpec> faces = opt.fonts.empty() ? EvaluationFaces(family) : opt.fonts;
  std::vector<Condition> conditions = Conditions(opt.conditions);
  for (FaceSpec& face : faces) {
    if (face.face_index < 0) ResolveFace(&face);
    std::string font_name;
    std::vector<uint16_t> codes;
    if (!FaceCodes(face, set, opt, &font_name, &codes)) {
      std::fprintf(stderr, "zishi eval: font %s not found\n", face.path.c_str());
      continue;
    }
    for (const Condition& condition : conditions) {
      std::vector<Confusion> wrong;
      const Tally total = EvalCondition(eval, face, codes, condition, &wrong);
      PrintTallyRow(name, font_name, condition.name, total, opt);
      if (condition.name == "48 clean") confusions->insert(confusions->end(), wrong.begin(), wrong.end());
    }
  }
  return 0;
}

}  // namespace

int RunEval(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pages") == 0) return RunEvalPages(argc, argv);
  }
  zishi_cli::ParsedArgs args;
  int status = 0;
  if (!zishi_cli::ParseCommandLine("zishi eval", std::vector<std::string>(argv + 1, argv + argc),
                                   kEvalOptions, kEvalUsage, &args, &status)) {
    return status;
  }
  EvalOptions opt;
  std::string error;
  long value = 0;
  opt.family = args.Get("family", "all");
  opt.models = args.Get("models");
  opt.conditions = args.Get("conditions", "all");
  opt.sheet = args.Get("sheet");
  opt.charsets = args.Get("charsets");
  opt.misses = args.Has("misses");
  opt.wrong_dir = args.Get("wrong");
  opt.extension = args.Has("extension");
  opt.markdown = args.Has("markdown");
  for (const std::string& font : args.GetAll("font")) opt.fonts.push_back(ParseFontArgument(font));
  if (args.Has("kind")) {
    if (!zishi_cli::ParseInt(args.Get("kind"), 0, 10, &value) ||
        (value != 0 && value != 1 && value != 5 && value != 10)) {
      error = "unknown kind \"" + args.Get("kind") + "\" (the kinds are 0, 1, 5 and 10)";
    }
    opt.kind = static_cast<int>(value);
  }
  // Each reader stops at the first bad value, with its message in error.
  bool numbers = error.empty() &&
                 zishi_cli::ReadIntOption(args, "every", 1, 1000000, "a number from 1 up", &opt.every, &error) &&
                 zishi_cli::ReadIntOption(args, "threads", 1, 1024, "a number from 1 to 1024", &opt.threads, &error);
  if (numbers) {
    zishi_cli::ReadIntOption(args, "tesseract", 0, 1000000, "a number from 0 up", &opt.tesseract_every, &error);
  }
  if (opt.family != "sc" && opt.family != "tc" && opt.family != "all") {
    error = "unknown family \"" + opt.family + "\" (the families are sc, tc and all)";
  }
  if (!args.positional.empty()) error = "unexpected argument \"" + args.positional[0] + "\"";
  if (!error.empty()) {
    std::fprintf(stderr, "zishi eval: %s\n%s", error.c_str(), kEvalUsage);
    return 2;
  }
  if (opt.threads <= 0) opt.threads = DefaultThreadCount();
  if (opt.charsets.empty()) opt.charsets = DefaultCharsetDir();
  if (opt.markdown) {
    std::printf("| set | font | condition | n | top-1 %% | hanzi top-1 %% | top-9 %% | coarse recall %% | flag1 rate %% | flag1 precision %% |%s\n",
                opt.tesseract_every > 0 ? " tesseract top-1 % (n) |" : "");
    std::printf("|---|---|---|---|---|---|---|---|---|---|%s\n", opt.tesseract_every > 0 ? "---|" : "");
  } else {
    std::printf("%-3s %-26s %-10s %6s %7s %7s %7s %7s %7s %8s%s\n", "set", "font", "condition", "n",
                "top1", "hanzi1", "top9", "coarse", "flag1", "flag1ok",
                opt.tesseract_every > 0 ? " tesseract" : "");
  }
  std::vector<Confusion> confusions;
  for (int f = 0; f < 2; ++f) {
    const char* name = f == 0 ? "sc" : "tc";
    if (opt.family != "all" && opt.family != name) continue;
    std::string dir;
    if (opt.models.empty()) {
      dir = zishi_cli::FindModelsDir(name);
      if (dir.empty()) dir = DefaultModelsRoot() + "/" + name;
    } else {
      dir = opt.family == "all" ? opt.models + "/" + name : opt.models;
    }
    int rc = EvalFamily(f, dir, opt, &confusions);
    if (rc != 0) return rc;
  }
  // The most frequent confusions first (each rendering counts once).
  std::map<std::pair<uint16_t, uint16_t>, Confusion> merged;
  for (const Confusion& c : confusions) {
    auto key = std::make_pair(c.truth, c.got);
    auto it = merged.find(key);
    if (it == merged.end()) {
      merged[key] = c;
    } else {
      ++it->second.count;
    }
  }
  std::vector<Confusion> sorted;
  for (auto& entry : merged) sorted.push_back(entry.second);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Confusion& a, const Confusion& b) { return a.count > b.count; });
  if (sorted.size() > 100) sorted.resize(100);
  if (!opt.sheet.empty() && !sorted.empty()) {
    WriteConfusionSheet(sorted, opt.sheet);
    std::fprintf(stderr, "confusions of the 48 px clean renderings: %s\n", opt.sheet.c_str());
  }
  return 0;
}

}  // namespace zishi_tools
