// `zishi train`: renders the classes of a family from the training fonts, runs
// every rendering through the library's glyph and feature stages, learns the
// tables and writes the seven model files.  The fine method and the score
// offset are chosen on a validation set of extra renderings through the
// library's own classification.
#include "train/train.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <thread>

#include "classify/fine.h"
#include "image/bitmask.h"
#include "train/common.h"
#include "train/learn.h"
#include "train/samples.h"
#include "train/user_data.h"

namespace zishi_tools {
namespace {

struct TrainOptions {
  std::string out;
  std::string charsets;
  int fonts = 0;                // 0: all training faces
  std::vector<int> sizes;       // empty: the plan's default sizes
  int variants = 0;             // 0: the family's default
  int ext_variants = 3;
  double ext_blend = 0.0;       // extension template: 0 mean of the renderings, 1 minimax centre
  bool ext_styles = true;       // extension template over the designs' means
  bool ext_weighted = false;
  bool lda_designs = false;     // designs weigh the same in the discriminant's clean copies
  std::vector<FaceSpec> user_fonts;  // --font: added to the training faces
  bool only_fonts = false;      // --only-fonts: the user fonts replace the training faces
  std::string samples;          // --samples: labelled glyph images
  int sample_weight = 0;        // copies of each sample; 0: one face's renderings
  GlyphReader reader;    // minimax weighted by the distance to the main classes
  int threads = 0;              // 0: every core
  std::string method = "auto";
  double twin_ratio = 0.35;     // classes with a twin closer than this never get the first flag
  double flag_target = 0.9995;  // precision of the first flag on the calibration set
  double low_res = 0.2;         // share of the variants (40 px and up) at low resolution
  double scan_damage = 0.3;     // share of the degraded variants with the damage of real scans
  bool quick = false;
  int lda_clean_weight = -1;  // extra copies of the clean renderings in the LDA; -1: variants
  bool verbose = true;
  LearnOptions learn;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Share(size_t part, size_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; }

void Usage() {
  std::fprintf(stderr,
               "usage: zishi train [--family sc|tc|all] [--out DIR] [--fonts N] [--sizes 48,32]\n"
               "                   [--variants N] [--ext-variants N] [--threads N]\n"
               "                   [--method auto|mqdf|diag] [--charsets DIR] [--quick] [--quiet]\n"
               "                   [--shrink G] [--minor F] [--prior K] [--twin R]\n"
               "                   [--flag-target P] [--low-res P] [--lda-clean W] [--lda-designs]\n"
               "                   [--ext-all-faces] [--ext-blend B] [--ext-weighted] [--scan-damage P]\n"
               "                   [--font FILE[:FACE]]... [--only-fonts] [--samples DIR|MANIFEST]\n"
               "                   [--sample-weight N]\n"
               "Without --out the models go to build/models/sc and build/models/tc of the\n"
               "source tree; with --family all and --out DIR to DIR/sc and DIR/tc.\n"
               "--quick: one font, size 48, three renderings per class (for tests).\n"
               "--font adds a font (FACE: a face index or family name of a collection);\n"
               "--only-fonts trains on the --font fonts alone.  --samples adds labelled glyph\n"
               "images: a folder per character (named by it or U+XXXX), or manifest.tsv\n"
               "lines FILE<TAB>CHARACTER.\n"
               "docs/TRAINING.md describes the method and every option.\n");
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    int v = std::atoi(text.substr(pos, comma - pos).c_str());
    if (v >= 8 && v <= 512) sizes.push_back(v);
    pos = comma + 1;
  }
  return sizes;
}

// One classification outcome of a validation sample.
struct Outcome {
  int32_t truth = -1;
  int count = 0;
  uint16_t ids[10];
  float dist[10];
};

std::vector<Outcome> Classify(LoadedModel* loaded, const Samples& samples,
                              const std::vector<uint16_t>& codes, int threads) {
  std::vector<Outcome> outcomes(samples.count());
  const size_t kChunk = 256;
  int chunks = static_cast<int>((samples.count() + kChunk - 1) / kChunk);
  const zishi::Model* model = &loaded->state.model;
  ParallelFor(chunks, threads, [&](int chunk) {
    zishi::RecogWork work;
    std::memset(&work, 0, sizeof(work));
    if (!zishi::AllocateRecogWork(model, &work)) return;
    size_t first = static_cast<size_t>(chunk) * kChunk;
    size_t last = std::min(samples.count(), first + kChunk);
    float features[256];
    for (size_t i = first; i < last; ++i) {
      int t = samples.labels[i];
      if (t < 0) continue;
      uint16_t code = codes[t];
      work.options = (code >= 0xFE35 && code <= 0xFE44) ? 1 : 0;
      const uint8_t* row = samples.row(i);
      for (int k = 0; k < 256; ++k) features[k] = row[k];
      zishi::ClassifyFeatures(model, &work, features);
      Outcome& o = outcomes[i];
      o.truth = t;
      o.count = 0;
      while (o.count < 10 && work.candidates[o.count].id != 0xFFFF) {
        o.ids[o.count] = work.candidates[o.count].id;
        o.dist[o.count] = work.candidates[o.count].dist;
        ++o.count;
      }
    }
    zishi::ReleaseRecogWork(&work);
  });
  return outcomes;
}

double TopOne(const std::vector<Outcome>& outcomes) {
  size_t n = 0, right = 0;
  for (const Outcome& o : outcomes) {
    if (o.truth < 0) continue;
    ++n;
    if (o.count > 0 && o.ids[0] == o.truth) ++right;
  }
  return n ? static_cast<double>(right) / n : 0.0;
}

// The ratio test of the first confidence flag after the scores were shifted
// by offset (the provisional offset removed) and the floor of 5 applied.
bool FlagAfterOffset(const Outcome& o, int pos, double offset, double provisional, float limit) {
  if (o.count <= pos) return false;
  float d0 = static_cast<float>(o.dist[0] - provisional + offset);
  float dk = static_cast<float>(o.dist[pos] - provisional + offset);
  float lift = d0 < 5.0f ? 5.0f - d0 : 0.0f;
  d0 += lift;
  dk += lift;
  float g = d0 > 0.0f ? d0 : 1.0f;
  return dk / g > limit;
}

// Chooses the offset of the class constants that gives the most flags whose
// precision on the outcomes reaches target.
double ChooseOffset(const std::vector<Outcome>& outcomes, int pos, float limit, double provisional,
                    double target, double* coverage, double* precision) {
  double best_offset = 0.0, best_cover = -1.0, best_precision = 0.0;
  for (int step = -40; step <= 560; ++step) {
    double offset = step <= 160 ? step * 0.5 : 80.0 + (step - 160) * 2.0;
    size_t n = 0, flagged = 0, right = 0;
    for (const Outcome& o : outcomes) {
      if (o.truth < 0) continue;
      ++n;
      if (!FlagAfterOffset(o, pos, offset, provisional, limit)) continue;
      ++flagged;
      if (o.ids[0] == o.truth) ++right;
    }
    double p = flagged ? static_cast<double>(right) / flagged : 1.0;
    double c = n ? static_cast<double>(flagged) / n : 0.0;
    if (p >= target && c > best_cover) {
      best_cover = c;
      best_offset = offset;
      best_precision = p;
    }
  }
  if (best_cover < 0.0) {
    best_offset = 880.0;
    best_cover = 0.0;
  }
  *coverage = best_cover;
  *precision = best_precision;
  return best_offset;
}

void ApplyMethod(const FineStats& stats, int classes, bool mqdf, double shift, ModelTables* t) {
  t->axes.clear();
  t->weights.clear();
  t->diagonal.clear();
  if (mqdf) {
    t->diag_classes = 0;
    t->mqdf_classes = classes;
    t->axes = stats.axes;
    t->weights = stats.weights;
    for (int c = 0; c < classes; ++c) {
      float& u = t->weights[static_cast<size_t>(c) * 21 + 20];
      u = static_cast<float>(static_cast<double>(u) + shift);
    }
    t->mqdf_scale = stats.mqdf_scale;
  } else {
    t->diag_classes = classes;
    t->mqdf_classes = 0;
    t->diagonal = stats.diagonal;
    for (int c = 0; c < classes; ++c) {
      float k;
      std::memcpy(&k, &t->diagonal[static_cast<size_t>(c) * 100 + 96], 4);
      k = static_cast<float>(static_cast<double>(k) + shift);
      std::memcpy(&t->diagonal[static_cast<size_t>(c) * 100 + 96], &k, 4);
    }
  }
}

// The design a face belongs to, by its family name: Kai, Hei (sans serif) or
// Ming/Song (serif).
int DesignOf(const FaceSpec& face) {
  const std::string& name = face.family.empty() ? face.path : face.family;
  if (name.find("Kai") != std::string::npos || name.find("kai") != std::string::npos) return 1;
  if (name.find("Sans") != std::string::npos || name.find("Hei") != std::string::npos) return 2;
  return 0;
}

int TrainFamily(int family, const std::string& out, const TrainOptions& opt) {
  auto start = std::chrono::steady_clock::now();
  const char* name = family == kFamilySimplified ? "sc" : "tc";
  std::string error;
  ClassSet set;
  if (!LoadClassSet(opt.charsets, family, &set, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return 1;
  }
  std::vector<FaceSpec> faces = TrainingFaces(family);
  if (opt.fonts > 0 && opt.fonts < static_cast<int>(faces.size())) faces.resize(opt.fonts);
  if (opt.only_fonts) faces.clear();
  size_t first_user_font = faces.size();
  faces.insert(faces.end(), opt.user_fonts.begin(), opt.user_fonts.end());
  for (size_t f = 0; f < faces.size(); ++f) {
    FaceSpec& face = faces[f];
    if (f >= first_user_font && face.face_index >= 0) {
      Font probe;
      bool ok = LoadFont(face.path, face.face_index, &probe);
      ReleaseFont(&probe);
      if (ok) continue;
      std::fprintf(stderr, "zishi train: cannot open face %d of the font %s\n", face.face_index,
                   face.path.c_str());
      return 1;
    }
    if (!ResolveFace(&face)) {
      std::fprintf(stderr, "zishi train: font %s (%s) not found\n", face.path.c_str(),
                   face.family.c_str());
      return 1;
    }
  }
  int classes = static_cast<int>(set.codes.size());
  int ext = static_cast<int>(set.ext_codes.size());

  // Coverage: every class should be rendered by at least two faces.
  {
    std::vector<Font> fonts(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) LoadFont(faces[f].path, faces[f].face_index, &fonts[f]);
    int thin = 0;
    for (uint16_t code : set.codes) {
      int have = 0;
      for (const Font& font : fonts) have += HasGlyph(font, code) ? 1 : 0;
      if (have < std::min<int>(2, static_cast<int>(faces.size()))) ++thin;
    }
    for (Font& font : fonts) ReleaseFont(&font);
    if (opt.verbose && thin > 0) {
      std::fprintf(stderr, "%s: %d classes rendered by fewer than two of the faces used\n", name, thin);
    }
  }

  SamplePlan plan;
  if (!opt.sizes.empty()) plan.sizes = opt.sizes;
  plan.variants = opt.variants > 0 ? opt.variants : (family == kFamilySimplified ? 12 : 8);
  if (opt.quick) plan.variants = opt.variants > 0 ? opt.variants : 3;
  plan.low_res = opt.low_res;
  plan.scan_damage = opt.scan_damage;

  Progress progress;
  Samples train, ext_samples, validation;
  progress.Start(std::string("render ") + name, set.codes.size() + set.ext_codes.size());
  RenderSamples(set.codes, 0, faces, plan, opt.threads, &progress, &train);
  SamplePlan ext_plan = plan;
  ext_plan.variants = std::min(plan.variants, std::max(1, opt.ext_variants));
  // A template is a mean: damaged renderings only pull it off the print.
  ext_plan.scan_damage = 0.0;
  RenderSamples(set.ext_codes, 0, faces, ext_plan, opt.threads, &progress, &ext_samples);
  progress.Finish();
  RenderValidation(set.codes, faces, plan, opt.quick ? 1 : 2, opt.threads, &validation);
  // The user's labelled images join the renderings, each as many times as a
  // face renders a class (--sample-weight), after them.
  const size_t rendered = train.count();
  if (!opt.samples.empty()) {
    std::vector<LabelledImage> images;
    std::map<uint16_t, int> class_of;
    for (size_t i = 0; i < set.codes.size(); ++i) class_of[set.codes[i]] = static_cast<int>(i);
    size_t skipped = 0;
    int copies = opt.sample_weight > 0 ? opt.sample_weight : plan.variants;
    if (!ListLabelledImages(opt.samples, &images, &error) ||
        !LoadUserSamples(images, opt.reader, class_of, copies, &train, &skipped, &error)) {
      std::fprintf(stderr, "zishi train: %s\n", error.c_str());
      return 1;
    }
    if (opt.verbose) {
      std::fprintf(stderr, "%s: %zu labelled images%s\n", name, images.size() - skipped,
                   skipped ? (", " + std::to_string(skipped) + " of characters outside the " + name +
                              " main classes left out").c_str()
                           : "");
    }
  }
  double t_render = Seconds(start);

  Projection projection;
  // Learning steps: projection, reduction, clusters, ratios, statistics, the
  // two validation runs and the calibration run.
  Progress steps;
  steps.Start(std::string("learn ") + name, 8);
  int clean_weight = opt.lda_clean_weight >= 0 ? opt.lda_clean_weight : plan.variants;
  if (clean_weight > 0) {
    // The clean renderings count clean_weight more times in the
    // discriminant (by default as much as all renderings together): their
    // within-class scatter is the scatter between font designs, which the
    // reduced space must suppress most, since the fonts it reads are not the
    // training fonts.
    Samples weighted = train;
    // With --lda-designs every design (Ming, Kai, Hei) weighs the same in
    // the clean copies, however many of the faces draw it.
    std::vector<int> copies(faces.size(), clean_weight);
    if (opt.lda_designs) {
      std::map<int, int> per_design;
      for (const FaceSpec& face : faces) ++per_design[DesignOf(face)];
      for (size_t f = 0; f < faces.size(); ++f) {
        double share = static_cast<double>(faces.size()) /
                       (static_cast<double>(per_design.size()) * per_design[DesignOf(faces[f])]);
        copies[f] = static_cast<int>(std::lround(clean_weight * share));
      }
    }
    for (size_t i = 0; i < rendered; i += static_cast<size_t>(plan.variants)) {
      size_t f = (i / static_cast<size_t>(plan.variants)) % faces.size();
      for (int copy = 0; copy < copies[f]; ++copy) {
        weighted.labels.push_back(train.labels[i]);
        weighted.features.insert(weighted.features.end(), train.row(i), train.row(i) + 256);
      }
    }
    LearnProjection(weighted, classes, opt.learn, &projection);
  } else {
    LearnProjection(train, classes, opt.learn, &projection);
  }
  steps.Add(1);
  std::vector<float> reduced = ReduceSamples(train, projection.matrix, opt.threads);
  steps.Add(1);
  ModelTables tables;
  tables.family = family;
  tables.classes = classes;
  tables.codes = set.codes;
  tables.ext_codes = set.ext_codes;
  tables.projection = projection.matrix;
  tables.means = ClassMeans(train, reduced, classes);
  std::vector<float> ext_reduced = ReduceSamples(ext_samples, projection.matrix, opt.threads);
  std::vector<int> styles;
  if (opt.ext_styles) {
    for (const FaceSpec& face : faces) styles.push_back(DesignOf(face));
  }
  tables.ext_templates = ExtensionTemplates(ext_samples, ext_reduced, ext, static_cast<int>(faces.size()),
                                            ext_plan.variants, opt.ext_blend, styles,
                                            opt.ext_weighted ? tables.means : std::vector<int16_t>(),
                                            opt.threads);
  LearnClusters(train, reduced, tables.means, classes, family, opt.threads, &tables);
  steps.Add(1);
  RecallStats recall;
  LearnRatioTables(train, reduced, &tables, opt.threads, &recall);
  steps.Add(1);
  std::vector<double> twins = TwinRatios(train, reduced, tables.means, classes, opt.threads);
  FineStats stats;
  LearnFineStats(train, reduced, tables.means, classes, opt.learn, 0.0, &stats);
  steps.Add(1);
  double t_learn = Seconds(start) - t_render;

  // Fine method by validation accuracy; the provisional offset keeps the
  // score floor out of the way so the raw scores can be read back.
  const double kProvisional = 1000.0;
  int kind = family == kFamilySimplified ? 0 : 1;
  std::vector<Outcome> chosen;
  bool use_mqdf = opt.method != "diag";
  double top_mqdf = -1.0, top_diag = -1.0;
  for (int m = 0; m < 2; ++m) {
    bool mqdf = m == 0;
    if (opt.method == "mqdf" && !mqdf) continue;
    if (opt.method == "diag" && mqdf) continue;
    ApplyMethod(stats, classes, mqdf, kProvisional, &tables);
    tables.dist_threshold.clear();
    if (!WriteModelFiles(tables, out, &error)) {
      std::fprintf(stderr, "zishi train: %s\n", error.c_str());
      return 1;
    }
    LoadedModel* loaded = nullptr;
    int32_t rc = LoadWrittenModel(out, kind, &loaded);
    if (rc != 0) {
      std::fprintf(stderr, "zishi train: the written %s model does not load (code %d)\n", name, rc);
      return 1;
    }
    std::vector<Outcome> outcomes = Classify(loaded, validation, set.codes, opt.threads);
    steps.Add(1);
    ReleaseLoadedModel(loaded);
    double top = TopOne(outcomes);
    (mqdf ? top_mqdf : top_diag) = top;
    if (chosen.empty() || (mqdf ? false : top > top_mqdf)) {
      chosen = outcomes;
      use_mqdf = mqdf;
    }
  }

  // Calibration set: the validation renderings and every eighth training
  // rendering (the wrong answers among those show the confusable classes),
  // classified by the chosen model with the provisional offset.
  ApplyMethod(stats, classes, use_mqdf, kProvisional, &tables);
  tables.dist_threshold.clear();
  if (!WriteModelFiles(tables, out, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return 1;
  }
  std::vector<Outcome> calibration = chosen;
  {
    Samples subset;
    for (size_t i = 0; i < train.count(); i += 8) {
      subset.labels.push_back(train.labels[i]);
      subset.features.insert(subset.features.end(), train.row(i), train.row(i) + 256);
    }
    LoadedModel* loaded = nullptr;
    if (LoadWrittenModel(out, kind, &loaded) != 0) return 1;
    std::vector<Outcome> more = Classify(loaded, subset, set.codes, opt.threads);
    steps.Add(1);
    ReleaseLoadedModel(loaded);
    calibration.insert(calibration.end(), more.begin(), more.end());
  }

  // Score offset: the most first flags at 99.8% precision on the calibration
  // set.  The traditional family has only the fixed test d4/d0 > 1.7; the
  // simplified family's test d3/d0 > threshold(top class) takes per-class
  // thresholds: above every ratio of a wrong top candidate seen for the
  // class, and at least one floor (from 1.4 up) that brings the flags to the
  // target.  Offset and floor are searched together.
  int pos = family == kFamilySimplified ? 3 : 4;
  float limit = family == kFamilySimplified ? 1.4f : 1.7f;
  const double kTarget = opt.flag_target;
  const double kTwinRatio = opt.twin_ratio;
  double coverage = 0.0, precision = 0.0, offset = 0.0;
  if (family == kFamilyTraditional) {
    offset = ChooseOffset(calibration, pos, limit, kProvisional, kTarget, &coverage, &precision);
  } else {
    double best_cover = -1.0;
    float best_floor = 4.0f;
    std::vector<float> best_wrong;
    const double offsets[] = {0, 5, 10, 20, 30, 40, 60, 80, 100, 150, 200, 300, 500};
    for (double candidate : offsets) {
      std::vector<float> ratio(calibration.size(), 0.0f);
      std::vector<float> wrong(classes, 0.0f);
      for (size_t i = 0; i < calibration.size(); ++i) {
        const Outcome& o = calibration[i];
        if (o.truth < 0 || o.count <= pos) continue;
        float d0 = static_cast<float>(o.dist[0] - kProvisional + candidate);
        float dk = static_cast<float>(o.dist[pos] - kProvisional + candidate);
        float lift = d0 < 5.0f ? 5.0f - d0 : 0.0f;
        ratio[i] = (dk + lift) / (d0 + lift);
        if (o.ids[0] != o.truth) {
          wrong[o.ids[0]] = std::max(wrong[o.ids[0]], std::min(4.0f, ratio[i] * 1.02f));
        }
      }
      for (float floor = limit; floor < 4.0f; floor += 0.02f) {
        size_t flagged = 0, right = 0, n = 0;
        for (size_t i = 0; i < calibration.size(); ++i) {
          const Outcome& o = calibration[i];
          if (o.truth < 0) continue;
          ++n;
          if (o.count <= pos || twins[o.ids[0]] < kTwinRatio) continue;
          if (!(ratio[i] > std::max(floor, wrong[o.ids[0]]))) continue;
          ++flagged;
          right += o.ids[0] == o.truth ? 1 : 0;
        }
        double p = flagged ? static_cast<double>(right) / flagged : 1.0;
        if (p < kTarget) continue;
        double c = n ? static_cast<double>(flagged) / n : 0.0;
        if (c > best_cover) {
          best_cover = c;
          best_floor = floor;
          best_wrong = wrong;
          offset = candidate;
          coverage = c;
          precision = p;
        }
        break;
      }
    }
    tables.dist_threshold.assign(classes, best_floor);
    for (int c = 0; c < classes && !best_wrong.empty(); ++c) {
      tables.dist_threshold[c] = std::max(best_floor, best_wrong[c]);
    }
    // A class with a twin (another class mean within 0.35 of its own squared
    // spread: small and large kana, Greek and Latin capitals) is never
    // flagged: a font that draws the twins alike makes any ratio unreliable.
    for (int c = 0; c < classes; ++c) {
      if (twins[c] < kTwinRatio) tables.dist_threshold[c] = 1e30f;
    }
  }
  ApplyMethod(stats, classes, use_mqdf, offset, &tables);
  steps.Finish();
  if (!WriteModelFiles(tables, out, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return 1;
  }
  if (opt.verbose) {
    std::fprintf(stderr,
                 "%s: %d classes, %d extension classes, %zu training renderings from %zu faces\n"
                 "%s: coarse search on the training renderings: collected %.4f, first keep %.4f, final 20 %.4f\n"
                 "%s: validation top-1 mqdf %.4f diagonal %.4f -> %s\n"
                 "%s: score offset %.1f, first flag on %.1f%% of the calibration set at precision %.4f\n"
                 "%s: rendering %.1f s, learning %.1f s, total %.1f s -> %s\n",
                 name, classes, ext, train.count(), faces.size(), name, Share(recall.collected, recall.tried), Share(recall.first, recall.tried),
                 Share(recall.final, recall.tried), name, top_mqdf,
                 top_diag, use_mqdf ? "MQDF (fine method 5)" : "diagonal (fine method 1)", name,
                 offset, coverage * 100.0, precision, name, t_render, t_learn, Seconds(start),
                 out.c_str());
    // The validation renderings come per class clean, then degraded: the
    // clean share tells whether the degradations cost the clean print.
    const size_t per_class = opt.quick ? 1 : 2;
    std::vector<Outcome> clean_part, degraded_part;
    for (size_t i = 0; i < chosen.size(); ++i) (i % per_class == 0 ? clean_part : degraded_part).push_back(chosen[i]);
    std::fprintf(stderr, "%s: validation top-1 of the chosen method: clean %.4f, degraded %.4f\n", name,
                 TopOne(clean_part), TopOne(degraded_part));
  }
  return 0;
}

}  // namespace

int RunTrain(int argc, char** argv, const GlyphReader& reader) {
  TrainOptions opt;
  opt.reader = reader;
  std::string family = "all";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--family" && value(&v)) {
      family = v;
    } else if (a == "--out" && value(&v)) {
      opt.out = v;
    } else if (a == "--charsets" && value(&v)) {
      opt.charsets = v;
    } else if (a == "--fonts" && value(&v)) {
      opt.fonts = std::atoi(v.c_str());
    } else if (a == "--sizes" && value(&v)) {
      opt.sizes = ParseSizes(v);
    } else if (a == "--variants" && value(&v)) {
      opt.variants = std::atoi(v.c_str());
    } else if (a == "--ext-variants" && value(&v)) {
      opt.ext_variants = std::atoi(v.c_str());
    } else if (a == "--font" && value(&v)) {
      opt.user_fonts.push_back(ParseFontArgument(v));
    } else if (a == "--only-fonts") {
      opt.only_fonts = true;
    } else if (a == "--samples" && value(&v)) {
      opt.samples = v;
    } else if (a == "--sample-weight" && value(&v)) {
      opt.sample_weight = std::max(0, std::atoi(v.c_str()));
    } else if (a == "--lda-designs") {
      opt.lda_designs = true;
    } else if (a == "--ext-weighted") {
      opt.ext_weighted = true;
    } else if (a == "--ext-all-faces") {
      opt.ext_styles = false;
    } else if (a == "--ext-blend" && value(&v)) {
      opt.ext_blend = std::atof(v.c_str());
    } else if (a == "--threads" && value(&v)) {
      opt.threads = std::atoi(v.c_str());
    } else if (a == "--method" && value(&v)) {
      opt.method = v;
    } else if (a == "--shrink" && value(&v)) {
      opt.learn.lda_shrink = std::atof(v.c_str());
    } else if (a == "--minor" && value(&v)) {
      opt.learn.minor_factor = std::atof(v.c_str());
    } else if (a == "--prior" && value(&v)) {
      opt.learn.cov_prior = std::atof(v.c_str());
    } else if (a == "--flag-target" && value(&v)) {
      opt.flag_target = std::atof(v.c_str());
    } else if (a == "--twin" && value(&v)) {
      opt.twin_ratio = std::atof(v.c_str());
    } else if (a == "--scan-damage" && value(&v)) {
      opt.scan_damage = std::atof(v.c_str());
    } else if (a == "--low-res" && value(&v)) {
      opt.low_res = std::atof(v.c_str());
    } else if (a == "--lda-clean" && value(&v)) {
      opt.lda_clean_weight = std::max(0, std::atoi(v.c_str()));
    } else if (a == "--quick") {
      opt.quick = true;
    } else if (a == "--quiet") {
      opt.verbose = false;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  if (family != "sc" && family != "tc" && family != "all") {
    Usage();
    return 2;
  }
  if (opt.only_fonts && opt.user_fonts.empty()) {
    std::fprintf(stderr, "zishi train: --only-fonts wants at least one --font\n");
    return 2;
  }
  if (opt.method != "auto" && opt.method != "mqdf" && opt.method != "diag") {
    Usage();
    return 2;
  }
  if (opt.quick && opt.fonts == 0 && !opt.only_fonts) opt.fonts = 1;
  if (opt.quick && opt.sizes.empty()) opt.sizes = {48};
  if (opt.threads <= 0) opt.threads = std::max(1u, std::thread::hardware_concurrency());
  opt.learn.threads = opt.threads;
  if (opt.charsets.empty()) opt.charsets = DefaultCharsetDir();
  zishi::BuildBitMasks();
  for (int f = 0; f < 2; ++f) {
    const char* name = f == 0 ? "sc" : "tc";
    if (family != "all" && family != name) continue;
    std::string out;
    if (opt.out.empty()) {
      out = DefaultModelsRoot() + "/" + name;
    } else {
      out = family == "all" ? opt.out + "/" + name : opt.out;
    }
    int rc = TrainFamily(f, out, opt);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace zishi_tools
