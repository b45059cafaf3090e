// `zishi train`: renders the classes of a family from the training fonts, runs
// every rendering through the library's glyph and feature stages, learns the
// tables and writes the seven model files.  The fine method and the score
// offset are chosen on a validation set of extra renderings through the
// library's own classification.
#include "train/train.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <numeric>
#include <thread>

#include "classify/coarse.h"
#include "classify/confidence.h"
#include "classify/fine.h"
#include "train/common.h"
#include "train/flag.h"
#include "train/learn.h"
#include "train/samples.h"
#include "common/args.h"
#include "common/splitmix.h"
#include "train/user_data.h"

namespace zishi_tools {
namespace {

struct TrainOptions {
  std::string out;
  std::string charsets;
  int fonts = 0;                // 0: all training faces
  std::vector<int> sizes;       // empty: the plan's default sizes
  std::vector<int> clean_sizes; // sizes whose first variant is rendered clean
  std::vector<int> damage_sizes; // sizes of the damaged renderings (empty: the plan's sizes)
  int variants = 0;             // 0: the family's default
  int ext_variants = 0;           // 0: the plan's variants
  double ext_clean_weight = -1.0;  // -1: as much as the degraded renderings together
  double ext_blend = 0.0;       // extension template: 0 mean of the renderings, 1 minimax centre
  bool ext_styles = true;       // extension template over the designs' means
  bool ext_weighted = false;
  bool ext_typefaces = true;    // the faces of one typeface count once in a design
  double ext_tolerance = 0.15;  // designs weighted by (nearest main distance)^-P
  bool lda_designs = false;     // designs weigh the same in the discriminant's clean copies
  std::vector<FaceSpec> user_fonts;  // --font: added to the training faces
  bool only_fonts = false;      // --only-fonts: the user fonts replace the training faces
  std::string samples;          // --samples: labelled glyph images
  int sample_weight = 0;        // copies of each sample; 0: one face's renderings
  GlyphReader reader;    // minimax weighted by the distance to the main classes
  int threads = 0;              // 0: every core
  std::string method = "auto";
  double twin_ratio = 0.35;     // classes with a twin closer than this never get the first flag
  double flag_target = 0.9995;  // precision of the first flag on the print as trained and validated
  double flag_damaged_target = 0.0;  // the same under each damage of scans (0: chosen, 99.5 % at least)
  double flag_floor = 0.0;      // the simplified flag's lowest ratio floor (0: the test's own limit)
  double flag_confidence = FlagCalibration().confidence;  // a calibration part's wrong flags must show it
                                                          // below its target at this confidence
  int calibrate_damage = 8;     // damaged held-out renderings per class in the calibration set
  double low_res = 0.2;         // share of the variants (40 px and up) at low resolution
  double scan_damage = 0.0;     // share of the degraded variants with the damage of real scans (off by default)
  bool scan_damage_all = false; // that damage for every class, not only the hanzi
  std::array<double, kScanDamageKinds> damage_kinds = SamplePlan().damage_kinds;
  int damaged_variants = 0;     // renderings per class and face with the damage of scans, beyond the variants
  double damage_mean_weight = 1.0;
  double damage_cov_weight = 1.0;   // weight of a damaged rendering in the class covariances  // weight of a damaged rendering in the class means
  int damage_lda_weight = 1;    // copies of each damaged rendering in the discriminant's scatter
  bool quick = false;
  int lda_clean_weight = -1;  // extra copies of the clean renderings in the LDA; -1: variants
  bool verbose = true;
  LearnOptions learn;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Share(size_t part, size_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; }

const char kTrainUsage[] =
    "usage: zishi train [--family sc|tc|all] [--out DIR] [--force] [--fonts N] [--sizes 48,32]\n"
    "                   [--clean-sizes LIST] [--damage-sizes LIST] [--variants N] [--ext-variants N] [--threads N]\n"
    "                   [--method auto|mqdf|diag] [--charsets DIR] [--quick] [--quiet]\n"
    "                   [--shrink G] [--minor F] [--prior K] [--twin R]\n"
    "                   [--flag-target P] [--flag-damaged-target P] [--flag-confidence C] [--calibrate-damage N] [--low-res P] [--lda-clean W] [--lda-designs]\n"
    "                   [--ext-all-faces] [--ext-blend B] [--ext-weighted] [--ext-clean W] [--ext-faces]\n"
    "                   [--ext-tolerance P] [--scan-damage P]\n"
    "                   [--scan-damage-all] [--damage-kinds LIST] [--damage-means W]\n"
    "                   [--damaged-variants N] [--damage-lda N] [--damage-cov W]\n"
    "                   [--font FILE[:FACE]]... [--only-fonts] [--samples DIR|MANIFEST]\n"
    "                   [--sample-weight N]\n"
    "Trains the model files of a family from the training fonts.  Without --out they go\n"
    "to $ZISHI_MODELS/sc and /tc when ZISHI_MODELS is set, else to the models folder\n"
    "beside the command (its ../models/sc and ../models/tc), where the commands look\n"
    "for them; with --family all and --out DIR to DIR/sc and DIR/tc.  A complete model\n"
    "already there is only replaced with --force.  Each family is written to DIR.training\n"
    "and moved into place when it is finished.  --font adds a font (FACE: a face index or\n"
    "family name of a collection); --only-fonts trains on the --font fonts alone.  --samples\n"
    "adds labelled glyph images: a folder per character (named by it or U+XXXX), or\n"
    "manifest.tsv lines FILE<TAB>CHARACTER.  docs/TRAINING.md describes the method.\n";

const std::vector<zishi_cli::OptionSpec> kTrainOptions = {
    {"family", true, "the family to train: sc, tc or all (default all)", "FAMILY"},
    {"out", true, "the folder of the model files (with --family all: DIR/sc and DIR/tc)", "DIR"},
    {"force", false, "replace a complete model already in the output folder"},
    {"fonts", true, "use only the first N training faces (default: all)", "N"},
    {"sizes", true, "the rendering sizes in pixels, comma-separated (from 8 to 512)", "LIST"},
    {"clean-sizes", true, "sizes whose first degraded variant is rendered clean instead, comma-separated (default none)", "LIST"},
    {"damage-sizes", true, "sizes the damaged renderings cycle through, comma-separated (default: the rendering sizes)", "LIST"},
    {"variants", true, "degraded renderings per class, size and face (default: the family's)", "N"},
    {"ext-variants", true, "renderings per extension class and face (default: as the main classes)", "N"},
    {"threads", true, "worker threads (default: every core)", "N"},
    {"method", true, "the fine method: auto (chosen on a validation set), mqdf or diag", "METHOD"},
    {"charsets", true, "the folder of the class lists (default: the installed ones)", "DIR"},
    {"quick", false, "a reduced model in seconds: one face, 48 px, three renderings per class"},
    {"quiet", false, "no progress and no summary on standard error"},
    {"shrink", true, "shrinkage of the discriminant analysis", "G"},
    {"minor", true, "factor of the minor eigenvalues of the quadratic discriminant", "F"},
    {"prior", true, "weight of the shared covariance prior", "K"},
    {"twin", true, "classes with a twin closer than this ratio never get the first flag", "R"},
    {"flag-target", true, "precision of the first confidence flag on the print as trained", "P"},
    {"flag-damaged-target", true, "precision of the first flag under each damage of scans (default: the strictest from 0.999 to 0.995 that keeps the clean flags)", "P"},
    {"flag-confidence", true, "confidence at which a part of the calibration set must show the first flag below its precision before it moves the flag (default 0: the precision as measured)", "C"},
    {"flag-floor", true, "simplified family: the lowest ratio floor of the first flag", "F"},
    {"calibrate-damage", true, "renderings per class with the damage of scans that calibrate the first flag (default 8; 0: none)", "N"},
    {"low-res", true, "share of the variants rendered at low resolution", "P"},
    {"lda-clean", true, "extra weight of the clean renderings in the discriminant analysis", "W"},
    {"lda-designs", false, "weigh the font designs alike in the discriminant analysis"},
    {"ext-all-faces", false, "extension templates from every face's renderings at once"},
    {"ext-clean", true, "weight of the clean rendering in an extension template (default: 15, at least the degraded ones' count)", "W"},
    {"ext-blend", true, "blend of the extension templates towards the designs' means, 0 to 1", "B"},
    {"ext-weighted", false, "extension templates weighted by the renderings of each design"},
    {"ext-faces", false, "every face counts once in its design's extension template, not every typeface"},
    {"ext-tolerance", true, "weigh each design in an extension template by its nearest main class distance to the power -P (default 0.15)", "P"},
    {"scan-damage", true, "share of the degraded renderings given the damage of real scans (default 0)", "P"},
    {"scan-damage-all", false, "give the damage of scans to every class, not only the hanzi"},
    {"damage-kinds", true, "relative frequency of dust, pinholes, salt and pepper, blur with a fixed threshold, erosion, dilation and print and scan among the damaged renderings (default 2,1,2,1,1,1,1)", "LIST"},
    {"damaged-variants", true, "renderings per hanzi and face with the damage of scans, beside the degraded ones (default 0)", "N"},
    {"damage-means", true, "weight of a damaged rendering in the class means (default 1; 0: the means from the undamaged renderings)", "W"},
    {"damage-cov", true, "weight of a damaged rendering in the class covariances (default 1)", "W"},
    {"damage-lda", true, "copies of each damaged rendering in the discriminant analysis (default 1; 0 leaves them out)", "N"},
    {"font", true, "add a training font (may be given more than once)", "FILE[:FACE]"},
    {"only-fonts", false, "train on the --font fonts alone"},
    {"samples", true, "add labelled glyph images: a folder per character, or a manifest", "DIR"},
    {"sample-weight", true, "copies of each sample image (default: as many as a face has renderings)", "N"},
};

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<long> values;
  zishi_cli::ParseIntList(text, 8, 512, &values);
  return std::vector<int>(values.begin(), values.end());
}

std::vector<Outcome> Classify(LoadedModel* loaded, const Samples& samples,
                              const std::vector<uint16_t>& codes, int threads) {
  std::vector<Outcome> outcomes(samples.count());
  const size_t kChunk = 256;
  int chunks = static_cast<int>((samples.count() + kChunk - 1) / kChunk);
  const zishi::Model* model = loaded->model();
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
      work.options = zishi::IsVerticalPresentationForm(code) ? 1 : 0;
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

// The faces of a family's training: the training faces (the first --fonts of
// them, none with --only-fonts) and the user's --font fonts, each resolved to
// a face of its file.  False with a message when one is missing.
bool ResolveTrainingFaces(int family, const TrainOptions& opt, std::vector<FaceSpec>* out) {
  std::vector<FaceSpec>& faces = *out;
  faces = TrainingFaces(family);
  if (opt.fonts > 0 && opt.fonts < static_cast<int>(faces.size())) faces.resize(opt.fonts);
  if (opt.only_fonts) faces.clear();
  size_t first_user_font = faces.size();
  faces.insert(faces.end(), opt.user_fonts.begin(), opt.user_fonts.end());
  for (size_t f = 0; f < faces.size(); ++f) {
    FaceSpec& face = faces[f];
    if (f >= first_user_font && face.face_index >= 0) {
      Font probe;
      bool ok = LoadFont(face.path, face.face_index, &probe);
      // A font given by its file alone is known by its family name too
      // (its design and typeface are told by it), here and below.
      if (ok && face.family.empty()) face.family = probe.family;
      ReleaseFont(&probe);
      if (ok) continue;
      std::fprintf(stderr, "zishi train: cannot open face %d of the font %s\n", face.face_index,
                   face.path.c_str());
      return false;
    }
    if (!ResolveFace(&face)) {
      std::fprintf(stderr, "zishi train: font %s (%s) not found\n", face.path.c_str(),
                   face.family.c_str());
      return false;
    }
    if (face.family.empty()) {
      Font probe;
      if (LoadFont(face.path, face.face_index, &probe)) face.family = probe.family;
      ReleaseFont(&probe);
    }
  }
  return true;
}

// Coverage: every class should be rendered by at least two faces.
void ReportThinCoverage(const char* name, const ClassSet& set, const std::vector<FaceSpec>& faces,
                        const TrainOptions& opt) {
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

// The rendered sample sets of a family's training.
struct TrainingSets {
  SamplePlan plan;
  SamplePlan ext_plan;
  Samples train;
  Samples ext_samples;
  Samples validation;
  Samples damaged;      // held-out renderings with the damage of scans, for the first flag only
  std::vector<int> damaged_groups;  // the condition of each (ScanConditionOf)
  size_t rendered = 0;  // the training renderings, before the user's images
  std::vector<uint8_t> scan_damaged;  // per training rendering: 1 with the damage of scans
};

// Renders the main and extension classes and the validation set, and adds
// the user's labelled images.  False with a message on error.
bool RenderTrainingSets(int family, const char* name, const ClassSet& set,
                        const std::vector<FaceSpec>& faces, const TrainOptions& opt,
                        TrainingSets* sets) {
  SamplePlan& plan = sets->plan;
  if (!opt.sizes.empty()) plan.sizes = opt.sizes;
  plan.variants = opt.variants > 0 ? opt.variants : (family == kFamilySimplified ? 12 : 8);
  if (opt.quick) plan.variants = opt.variants > 0 ? opt.variants : 3;
  plan.low_res = opt.low_res;
  plan.scan_damage = opt.scan_damage;
  plan.damage_hanzi_only = !opt.scan_damage_all;
  plan.damage_kinds = opt.damage_kinds;
  plan.damaged_variants = opt.damaged_variants;
  plan.clean_sizes = opt.clean_sizes;
  plan.damage_sizes = opt.damage_sizes;

  Progress progress;
  progress.Start(std::string("render ") + name, set.codes.size() + set.ext_codes.size());
  RenderSamples(set.codes, 0, faces, plan, opt.threads, &progress, &sets->train);
  sets->scan_damaged = ScanDamagedRows(set.codes, static_cast<int>(faces.size()), plan);
  SamplePlan& ext_plan = sets->ext_plan;
  ext_plan = plan;
  ext_plan.variants = opt.ext_variants > 0 ? std::min(plan.variants, opt.ext_variants) : plan.variants;
  // A template is a mean: damaged renderings only pull it off the print.
  ext_plan.scan_damage = 0.0;
  ext_plan.damaged_variants = 0;
  ext_plan.clean_sizes.clear();
  RenderSamples(set.ext_codes, 0, faces, ext_plan, opt.threads, &progress, &sets->ext_samples);
  progress.Finish();
  RenderValidation(set.codes, faces, plan, opt.quick ? 1 : 2, opt.threads, &sets->validation);
  if (opt.calibrate_damage > 0) {
    RenderScanCalibration(set.codes, faces, plan, opt.quick ? 1 : opt.calibrate_damage, opt.threads,
                          &sets->damaged, &sets->damaged_groups);
  }
  // The user's labelled images join the renderings, each as many times as a
  // face renders a class (--sample-weight), after them.
  sets->rendered = sets->train.count();
  if (opt.samples.empty()) return true;
  std::string error;
  std::vector<LabelledImage> images;
  std::map<uint16_t, int> class_of;
  for (size_t i = 0; i < set.codes.size(); ++i) class_of[set.codes[i]] = static_cast<int>(i);
  size_t skipped = 0;
  int copies = opt.sample_weight > 0 ? opt.sample_weight : plan.variants;
  if (!ListLabelledImages(opt.samples, &images, &error) ||
      !LoadUserSamples(images, opt.reader, class_of, copies, &sets->train, &skipped, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return false;
  }
  if (opt.verbose) {
    std::fprintf(stderr, "%s: %zu labelled images%s\n", name, images.size() - skipped,
                 skipped ? (", " + std::to_string(skipped) + " of characters outside the " + name +
                            " main classes left out").c_str()
                         : "");
  }
  return true;
}

// The discriminant projection.  The clean renderings count clean_weight
// more times (by default as much as all renderings together): their
// within-class scatter is the scatter between font designs, which the
// reduced space must suppress most, since the fonts it reads are not the
// training fonts.
void LearnWeightedProjection(const TrainingSets& sets, const std::vector<FaceSpec>& faces, int classes,
                             const TrainOptions& opt, Projection* projection) {
  const SamplePlan& plan = sets.plan;
  const Samples& train = sets.train;
  int clean_weight = opt.lda_clean_weight >= 0 ? opt.lda_clean_weight : plan.variants;
  if (clean_weight <= 0 && opt.damage_lda_weight == 1) {
    LearnProjection(train, classes, opt.learn, projection);
    return;
  }
  Samples weighted = train;
  // The damaged renderings' scatter is what teaches the reduced space to
  // pass over specks and broken strokes (without them the bare library reads
  // salt and pepper on Kai print 13 to 25 points worse; docs/TRAINING.md).
  for (size_t i = 0; i < sets.scan_damaged.size(); ++i) {
    if (!sets.scan_damaged[i] || train.labels[i] < 0) continue;
    if (opt.damage_lda_weight == 0) weighted.labels[i] = -1;
    for (int copy = 1; copy < opt.damage_lda_weight; ++copy) {
      weighted.labels.push_back(train.labels[i]);
      weighted.features.insert(weighted.features.end(), train.row(i), train.row(i) + 256);
    }
  }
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
  for (size_t i = 0; i < sets.rendered; i += static_cast<size_t>(plan.Rows())) {
    size_t f = (i / static_cast<size_t>(plan.Rows())) % faces.size();
    for (int copy = 0; copy < copies[f]; ++copy) {
      weighted.labels.push_back(train.labels[i]);
      weighted.features.insert(weighted.features.end(), train.row(i), train.row(i) + 256);
    }
  }
  LearnProjection(weighted, classes, opt.learn, projection);
}

// Per training rendering: weight for a damaged one, 1 for the others; empty
// (every weight 1) when weight is 1.
std::vector<float> DamageWeights(const TrainingSets& sets, double weight) {
  std::vector<float> weights;
  if (weight == 1.0) return weights;
  weights.assign(sets.scan_damaged.size(), 1.0f);
  for (size_t i = 0; i < weights.size(); ++i) {
    if (sets.scan_damaged[i]) weights[i] = static_cast<float>(weight);
  }
  return weights;
}

// The clean rendering's weight in an extension template.  By default it
// counts as 15 renderings, and never less than a face's degraded renderings
// together: the merge compares the template with main class means, and a
// mean of mostly degraded renderings is a blurred picture of the class that
// sits off the print of any one font.
double ExtensionCleanWeight(int variants, double given) {
  return given >= 0.0 ? given : std::max(15.0, static_cast<double>(variants - 1));
}

// What the statistical learning gives: every table but the fine method's
// choice and the score offset, and what those choices need.
struct LearnedTables {
  ModelTables tables;
  FineStats stats;
  std::vector<double> twins;
  RecallStats recall;
};

// The provisional offset keeps the score floor out of the way so the raw
// scores can be read back.
constexpr double kProvisional = 1000.0;

int KindOf(int family) { return family == kFamilySimplified ? 0 : 1; }

// Writes the tables to out and loads them by the library's loader; nullptr
// with a message on error.
LoadedModel* WriteAndLoad(int family, const char* name, const std::string& out,
                          const ModelTables& tables) {
  std::string error;
  if (!WriteModelFiles(tables, out, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return nullptr;
  }
  LoadedModel* loaded = nullptr;
  int32_t rc = LoadWrittenModel(out, KindOf(family), &loaded);
  if (rc != 0) {
    std::fprintf(stderr, "zishi train: the written %s model does not load (code %d)\n", name, rc);
    return nullptr;
  }
  return loaded;
}

// The library's model of the tables learned so far: written to out with
// the fine statistics (MQDF, provisional offset) and the ratio tables at
// their ceiling, and loaded by the library's loader.  The coarse search
// does not depend on the fine method (any but the plain one) nor, in its
// collection, on the ratio tables.  nullptr with a message on error.
LoadedModel* LoadTablesSoFar(int family, const char* name, const std::string& out,
                             const FineStats& stats, ModelTables tables) {
  ApplyMethod(stats, tables.classes, true, kProvisional, &tables);
  tables.dist_threshold.clear();
  tables.coarse_ratio.assign(tables.classes, 32.0f);
  tables.fine_ratio.assign(tables.classes, 32.0f);
  return WriteAndLoad(family, name, out, tables);
}

// Every table but the ratios, the fine method's choice and the score
// offset.  The clusters' walk runs on the library's model of the tables so
// far, written to out.  False with a message on error.
bool LearnTables(int family, const char* name, const std::string& out, const ClassSet& set,
                 const std::vector<FaceSpec>& faces, const TrainingSets& sets,
                 const TrainOptions& opt, Progress* steps, LearnedTables* learned) {
  const int classes = static_cast<int>(set.codes.size());
  const int ext = static_cast<int>(set.ext_codes.size());
  const Samples& train = sets.train;
  Projection projection;
  LearnWeightedProjection(sets, faces, classes, opt, &projection);
  steps->Add(1);
  std::vector<float> reduced = ReduceSamples(train, projection.matrix, opt.threads);
  steps->Add(1);
  ModelTables& tables = learned->tables;
  tables.family = family;
  tables.classes = classes;
  tables.codes = set.codes;
  tables.ext_codes = set.ext_codes;
  tables.projection = projection.matrix;
  // A damaged rendering may weigh otherwise in the means and covariances
  // than in the discriminant's scatter.
  tables.means = ClassMeans(train, reduced, classes, DamageWeights(sets, opt.damage_mean_weight));
  std::vector<float> ext_reduced = ReduceSamples(sets.ext_samples, projection.matrix, opt.threads);
  ExtensionPlacement placement;
  placement.clean_weight = ExtensionCleanWeight(sets.ext_plan.variants, opt.ext_clean_weight);
  if (opt.ext_styles) {
    std::vector<std::string> names;
    for (const FaceSpec& face : faces) {
      placement.style.push_back(DesignOf(face));
      if (!opt.ext_typefaces) continue;
      std::string name = TypefaceOf(face);
      size_t i = std::find(names.begin(), names.end(), name) - names.begin();
      if (i == names.size()) names.push_back(name);
      placement.typeface.push_back(static_cast<int>(i));
    }
  }
  placement.tolerance_power = opt.ext_tolerance;
  placement.blend = opt.ext_blend;
  placement.weighted_ball = opt.ext_weighted;
  if (opt.ext_weighted || opt.ext_tolerance != 0.0) placement.main_means = tables.means;
  tables.ext_templates = ExtensionTemplates(sets.ext_samples, ext_reduced, ext, static_cast<int>(faces.size()),
                                            sets.ext_plan.variants, placement, opt.threads);
  learned->twins = TwinRatios(train, reduced, tables.means, classes, opt.threads);
  LearnFineStats(train, reduced, tables.means, classes, opt.learn, 0.0, &learned->stats,
                 DamageWeights(sets, opt.damage_cov_weight));
  steps->Add(1);
  auto load = [&](const ModelTables& so_far) {
    return LoadTablesSoFar(family, name, out, learned->stats, so_far);
  };
  if (!LearnClusters(train, tables.means, classes, opt.threads, load, &tables)) return false;
  steps->Add(1);
  return true;
}

// The ratio tables, learned on the library's own coarse search over the
// model of the tables learned so far.  False with a message on error.
bool LearnRatiosOnLibrarySearch(int family, const char* name, const std::string& out,
                                const TrainingSets& sets, const TrainOptions& opt, Progress* steps,
                                LearnedTables* learned) {
  ModelTables& tables = learned->tables;
  LoadedModel* loaded = LoadTablesSoFar(family, name, out, learned->stats, tables);
  if (loaded == nullptr) return false;
  RatioLearning learning;
  LearnRatioTables(&loaded->state->model, sets.train, opt.threads, &learning);
  ReleaseLoadedModel(loaded);
  tables.coarse_ratio = learning.coarse_ratio;
  tables.fine_ratio = learning.fine_ratio;
  learned->recall = learning.recall;
  steps->Add(1);
  return true;
}

// Writes the tables with the fine method and the provisional offset, loads
// them through the library and classifies the samples.  False with a
// message on error.
bool ClassifyWritten(int family, const char* name, const std::string& out, bool mqdf,
                     const Samples& samples, const ClassSet& set, const TrainOptions& opt,
                     LearnedTables* learned, std::vector<Outcome>* outcomes) {
  ModelTables& tables = learned->tables;
  ApplyMethod(learned->stats, tables.classes, mqdf, kProvisional, &tables);
  tables.dist_threshold.clear();
  LoadedModel* loaded = WriteAndLoad(family, name, out, tables);
  if (loaded == nullptr) return false;
  *outcomes = Classify(loaded, samples, set.codes, opt.threads);
  ReleaseLoadedModel(loaded);
  return true;
}

// The fine method by validation accuracy (or as --method asks).
struct MethodChoice {
  bool use_mqdf = true;
  double top_mqdf = -1.0;
  double top_diag = -1.0;
  std::vector<Outcome> chosen;  // the validation outcomes of the chosen method
};

bool ChooseFineMethodByValidation(int family, const char* name, const std::string& out,
                                  const TrainingSets& sets, const ClassSet& set,
                                  const TrainOptions& opt, Progress* steps, LearnedTables* learned,
                                  MethodChoice* choice) {
  choice->use_mqdf = opt.method != "diag";
  for (int m = 0; m < 2; ++m) {
    bool mqdf = m == 0;
    if (opt.method == "mqdf" && !mqdf) continue;
    if (opt.method == "diag" && mqdf) continue;
    std::vector<Outcome> outcomes;
    if (!ClassifyWritten(family, name, out, mqdf, sets.validation, set, opt, learned, &outcomes)) {
      return false;
    }
    steps->Add(1);
    double top = TopOne(outcomes);
    (mqdf ? choice->top_mqdf : choice->top_diag) = top;
    if (choice->chosen.empty() || (mqdf ? false : top > choice->top_mqdf)) {
      choice->chosen = outcomes;
      choice->use_mqdf = mqdf;
    }
  }
  return true;
}

// Calibration set: the validation renderings, every eighth training
// rendering (the wrong answers among those show the confusable classes) and
// the damaged held-out renderings (which show how far a damaged glyph of a
// font not trained on strays), classified by the chosen model with the
// provisional offset; each part keeps its group.
bool CalibrationSet(int family, const char* name, const std::string& out, const TrainingSets& sets,
                    const ClassSet& set, const TrainOptions& opt, const MethodChoice& choice,
                    Progress* steps, LearnedTables* learned, std::vector<Outcome>* calibration) {
  *calibration = choice.chosen;
  // The validation renderings come per class clean, then degraded.
  const size_t per_class = opt.quick ? 1 : 2;
  for (size_t i = 0; i < calibration->size(); ++i) {
    if (i % per_class != 0) (*calibration)[i].group = FlagTally::kDegradedPart;
  }
  Samples subset;
  for (size_t i = 0; i < sets.train.count(); i += 8) {
    subset.labels.push_back(sets.train.labels[i]);
    subset.features.insert(subset.features.end(), sets.train.row(i), sets.train.row(i) + 256);
  }
  std::vector<Outcome> more, damaged;
  if (!ClassifyWritten(family, name, out, choice.use_mqdf, subset, set, opt, learned, &more) ||
      (sets.damaged.count() > 0 &&
       !ClassifyWritten(family, name, out, choice.use_mqdf, sets.damaged, set, opt, learned, &damaged))) {
    return false;
  }
  steps->Add(1);
  for (size_t i = 0; i < damaged.size(); ++i) damaged[i].group = 1 + sets.damaged_groups[i];
  calibration->insert(calibration->end(), more.begin(), more.end());
  calibration->insert(calibration->end(), damaged.begin(), damaged.end());
  // Two halves, mixed over classes, faces and conditions.
  for (size_t i = 0; i < calibration->size(); ++i) {
    (*calibration)[i].fold = static_cast<int>((SplitMix64{i}.Next() >> 17) & 1u);
  }
  return true;
}

const char* const kKinds[kScanDamageKinds] = {"dust", "pinholes", "s&p", "blur fixed",
                                              "erosion", "dilation", "print-scan"};

// Top-1 of the damaged held-out renderings of the calibration set per kind of
// damage (both sizes), bare and cleaned: the figures that choose the damaged
// renderings' share and weights on the training faces alone.
void PrintDamagedTopOne(const char* name, const std::vector<Outcome>& calibration) {
  for (int cleaned = 0; cleaned < 2; ++cleaned) {
    std::string line;
    for (int kind = 0; kind < kScanDamageKinds; ++kind) {
      std::vector<Outcome> part;
      for (const Outcome& o : calibration) {
        if (o.group < 1 || o.group > kScanConditions) continue;
        ScanCondition c = ScanConditionOf(o.group - 1);
        if (c.kind == kind && c.cleaned == (cleaned == 1)) part.push_back(o);
      }
      char cell[64];
      std::snprintf(cell, sizeof(cell), "%s %s %.4f", kind ? "," : "", kKinds[kind], TopOne(part));
      line += cell;
    }
    std::fprintf(stderr, "%s: damaged held-out top-1, %s:%s\n", name, cleaned ? "cleaned" : "bare", line.c_str());
  }
}

// Clean renderings at sizes between the trained ones (30 and 34 px, beside
// 28, 32 and 40), which no training rendering is: how the small clean print
// fares, measured on the training faces.  Classified into *outcomes, every
// size's rendering of a class in a row.
const std::vector<int> kHeldOutCleanSizes = {30, 34};

bool ClassifyCleanHeldOut(int family, const char* name, const std::string& out, const ClassSet& set,
                          const std::vector<FaceSpec>& faces, const TrainOptions& opt,
                          const MethodChoice& choice, LearnedTables* learned,
                          std::vector<Outcome>* outcomes) {
  Samples held_out;
  RenderCleanHeldOut(set.codes, faces, kHeldOutCleanSizes, opt.threads, &held_out);
  return ClassifyWritten(family, name, out, choice.use_mqdf, held_out, set, opt, learned, outcomes);
}

void PrintCleanHeldOut(const char* name, const std::vector<Outcome>& outcomes) {
  std::string line;
  const size_t n = kHeldOutCleanSizes.size();
  for (size_t k = 0; k < n; ++k) {
    std::vector<Outcome> part;
    for (size_t i = k; i < outcomes.size(); i += n) part.push_back(outcomes[i]);
    char cell[64];
    std::snprintf(cell, sizeof(cell), "%s %d px %.4f", k ? "," : "", kHeldOutCleanSizes[k], TopOne(part));
    line += cell;
  }
  std::fprintf(stderr, "%s: held-out clean top-1 between the trained sizes:%s\n", name, line.c_str());
}

// The traditional flag's one lever is the offset: the parts of the
// calibration set that stay below the precision asked for at a lower offset
// are what raised it.  Printed for the offset the reader's line limits were
// set with (its kScaleConstantTc; a higher one saturates more distances at
// 254), as right / flagged per part.
constexpr double kReaderOffsetTc = 96.0;

void PrintFlagBindingParts(const char* name, const std::vector<Outcome>& calibration, const FlagChoice& flag,
                           double offset, double confidence) {
  if (flag.offset <= offset) return;
  const int pos = zishi::FirstFlagPosition(false);
  const float limit = zishi::FirstFlagLimit(false);
  FlagTally tally;
  for (const Outcome& o : calibration) {
    if (o.truth >= 0) tally.Add(o, FlagAfterOffset(o, pos, offset, kProvisional, limit));
  }
  std::string line;
  for (int k = 1; k < FlagTally::kParts; ++k) {
    if (!tally.PartBelow(k, flag.damaged_target, confidence)) continue;
    std::string part = "degraded validation";
    if (k != FlagTally::kDegradedPart) {
      ScanCondition c = ScanConditionOf(k - 1);
      part = std::to_string(c.px) + " " + kKinds[c.kind] + (c.cleaned ? " cleaned" : "");
    }
    char cell[96];
    std::snprintf(cell, sizeof(cell), "%s %s %zu/%zu", line.empty() ? "" : ",", part.c_str(), tally.right[k],
                  tally.flagged[k]);
    line += cell;
  }
  std::fprintf(stderr, "%s: below %.4f at offset %.0f:%s\n", name, flag.damaged_target, offset, line.c_str());
}

// The score offset and the simplified family's thresholds of the first flag,
// written into the tables.  Under damage the flag's precision is asked for
// from strict to loose (--flag-damaged-target fixes it): the strictest that
// costs the print as trained at most kCleanCost of its flags, down to the
// precision a reader is promised on every condition, 99.5 %.
FlagChoice ChooseFlagOffset(int family, const std::vector<Outcome>& calibration,
                            const TrainOptions& opt, LearnedTables* learned) {
  constexpr double kCleanCost = 0.01;
  const double kLadder[] = {0.999, 0.998, 0.997, 0.996, 0.995};
  std::vector<double> targets(std::begin(kLadder), std::end(kLadder));
  if (opt.flag_damaged_target > 0.0) targets = {opt.flag_damaged_target};
  FlagCalibration calib;
  calib.target = opt.flag_target;
  calib.min_floor = opt.flag_floor;
  calib.confidence = opt.flag_confidence;
  calib.twin_ratio = opt.twin_ratio;
  calib.provisional = kProvisional;
  std::vector<FlagChoice> choices;
  std::vector<std::vector<float>> thresholds;
  for (double target : targets) {
    calib.damaged_target = target;
    thresholds.emplace_back();
    choices.push_back(family == kFamilyTraditional
                          ? ChooseOffset(calibration, calib)
                          : ChooseRatioThresholds(calibration, learned->twins, calib, &thresholds.back()));
    choices.back().damaged_target = target;
  }
  size_t pick = 0;
  while (pick + 1 < choices.size() && choices[pick].clean_coverage < choices.back().clean_coverage - kCleanCost) {
    ++pick;
  }
  learned->tables.dist_threshold = thresholds[pick];
  return choices[pick];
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
  std::vector<FaceSpec> faces;
  if (!ResolveTrainingFaces(family, opt, &faces)) return 1;
  const int classes = static_cast<int>(set.codes.size());
  const int ext = static_cast<int>(set.ext_codes.size());
  ReportThinCoverage(name, set, faces, opt);

  TrainingSets sets;
  if (!RenderTrainingSets(family, name, set, faces, opt, &sets)) return 1;
  double t_render = Seconds(start);

  // Learning steps: projection, reduction, statistics, clusters, ratios, the
  // two validation runs and the calibration run.
  Progress steps;
  steps.Start(std::string("learn ") + name, 8);
  LearnedTables learned;
  if (!LearnTables(family, name, out, set, faces, sets, opt, &steps, &learned) ||
      !LearnRatiosOnLibrarySearch(family, name, out, sets, opt, &steps, &learned)) {
    return 1;
  }
  double t_learn = Seconds(start) - t_render;

  MethodChoice choice;
  std::vector<Outcome> calibration;
  if (!ChooseFineMethodByValidation(family, name, out, sets, set, opt, &steps, &learned, &choice) ||
      !CalibrationSet(family, name, out, sets, set, opt, choice, &steps, &learned, &calibration)) {
    return 1;
  }
  // Measured for the summary only, before the final tables are written.
  std::vector<Outcome> held_out_clean;
  if (opt.verbose && !ClassifyCleanHeldOut(family, name, out, set, faces, opt, choice, &learned, &held_out_clean)) {
    return 1;
  }
  FlagChoice flag = ChooseFlagOffset(family, calibration, opt, &learned);
  ApplyMethod(learned.stats, classes, choice.use_mqdf, flag.offset, &learned.tables);
  steps.Finish();
  if (!WriteModelFiles(learned.tables, out, &error)) {
    std::fprintf(stderr, "zishi train: %s\n", error.c_str());
    return 1;
  }
  if (opt.verbose) {
    const RecallStats& recall = learned.recall;
    std::fprintf(stderr,
                 "%s: %d classes, %d extension classes, %zu training renderings from %zu faces\n"
                 "%s: the library's coarse search on the training renderings: collected %.4f, first pruning %.4f, final list %.4f\n"
                 "%s: validation top-1 mqdf %.4f diagonal %.4f -> %s\n"
                 "%s: first flag at precision %.4f under damage: score offset %.1f, ratio floor %.2f, on %.1f%% of the calibration set at precision %.4f\n"
                 "%s: rendering %.1f s, learning %.1f s, total %.1f s -> %s\n",
                 name, classes, ext, sets.train.count(), faces.size(), name, Share(recall.collected, recall.tried), Share(recall.first, recall.tried),
                 Share(recall.final, recall.tried), name, choice.top_mqdf,
                 choice.top_diag, choice.use_mqdf ? "MQDF (fine method 5)" : "diagonal (fine method 1)", name,
                 flag.damaged_target, flag.offset, flag.floor, flag.coverage * 100.0, flag.precision, name, t_render, t_learn, Seconds(start),
                 out.c_str());
    // The validation renderings come per class clean, then degraded: the
    // clean share tells whether the degradations cost the clean print.
    const size_t per_class = opt.quick ? 1 : 2;
    std::vector<Outcome> clean_part, degraded_part;
    for (size_t i = 0; i < choice.chosen.size(); ++i) {
      (i % per_class == 0 ? clean_part : degraded_part).push_back(choice.chosen[i]);
    }
    std::fprintf(stderr, "%s: validation top-1 of the chosen method: clean %.4f, degraded %.4f\n", name,
                 TopOne(clean_part), TopOne(degraded_part));
    if (sets.damaged.count() > 0) PrintDamagedTopOne(name, calibration);
    PrintCleanHeldOut(name, held_out_clean);
    if (family == kFamilyTraditional) {
      PrintFlagBindingParts(name, calibration, flag, kReaderOffsetTc, opt.flag_confidence);
    }
  }
  return 0;
}

// The files training writes for a family; a folder holding the required
// ones holds a complete model.
std::vector<std::string> TrainedFileNames(int family, bool required_only) {
  std::vector<std::string> names = {CodeFileName(family), TreeFileName(family), PrintFileName(family),
                                    RatioFileName(family), ExtFileName(family)};
  if (!required_only) names.push_back(DistFileName(family));
  return names;
}

bool HoldsCompleteModel(int family, const std::string& dir) {
  for (const std::string& name : TrainedFileNames(family, true)) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
      return false;
    }
  }
  return true;
}

// Moves a finished model from staging into dir.  The files of dir that
// training does not write (the user file, anything else) move into the new
// folder first; then the old folder is set aside, the new one renamed into
// its place and the old one removed, so dir always holds a whole model (or,
// for a moment, none).
bool MoveModelIntoPlace(int family, const std::string& staging, const std::string& dir,
                        std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  };
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (std::rename(staging.c_str(), dir.c_str()) != 0) return fail("cannot rename " + staging + " to " + dir);
    return true;
  }
  const std::vector<std::string> written = TrainedFileNames(family, false);
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return fail("cannot read " + dir);
  std::vector<std::string> kept;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." ||
        std::find(written.begin(), written.end(), name) != written.end()) {
      continue;
    }
    kept.push_back(name);
  }
  closedir(folder);
  for (const std::string& name : kept) {
    if (std::rename((dir + "/" + name).c_str(), (staging + "/" + name).c_str()) != 0) {
      return fail("cannot move " + dir + "/" + name + " into the new model");
    }
  }
  const std::string old = dir + ".old";
  RemoveFolder(old);
  if (std::rename(dir.c_str(), old.c_str()) != 0) return fail("cannot rename " + dir + " to " + old);
  if (std::rename(staging.c_str(), dir.c_str()) != 0) return fail("cannot rename " + staging + " to " + dir);
  RemoveFolder(old);
  return true;
}

}  // namespace

int RunTrain(int argc, char** argv, const GlyphReader& reader) {
  zishi_cli::ParsedArgs args;
  int status = 0;
  if (!zishi_cli::ParseCommandLine("zishi train", std::vector<std::string>(argv + 1, argv + argc),
                                   kTrainOptions, kTrainUsage, &args, &status)) {
    return status;
  }
  TrainOptions opt;
  opt.reader = reader;
  const std::string family = args.Get("family", "all");
  std::string error;
  auto integer = [&](const char* name, long low, long high, int* out) {
    long value = 0;
    if (!args.Has(name)) return true;
    if (!zishi_cli::ParseInt(args.Get(name), low, high, &value)) {
      error = std::string("--") + name + " wants a whole number from " + std::to_string(low) +
              " to " + std::to_string(high);
      return false;
    }
    *out = static_cast<int>(value);
    return true;
  };
  auto real = [&](const char* name, double low, double high, double* out) {
    if (!args.Has(name) || zishi_cli::ParseDouble(args.Get(name), low, high, out)) return true;
    error = std::string("--") + name + " wants a number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  };
  double shrink = opt.learn.lda_shrink, minor = opt.learn.minor_factor, prior = opt.learn.cov_prior;
  bool ok = integer("fonts", 0, 64, &opt.fonts) && integer("variants", 0, 10000, &opt.variants) &&
            integer("ext-variants", 0, 10000, &opt.ext_variants) &&
            integer("damaged-variants", 0, 1000, &opt.damaged_variants) &&
            integer("damage-lda", 0, 100, &opt.damage_lda_weight) &&
            integer("threads", 0, 1024, &opt.threads) &&
            integer("lda-clean", 0, 10000, &opt.lda_clean_weight) &&
            integer("sample-weight", 0, 10000, &opt.sample_weight) &&
            integer("calibrate-damage", 0, 100, &opt.calibrate_damage) &&
            real("ext-blend", 0.0, 1.0, &opt.ext_blend) && real("ext-tolerance", 0.0, 4.0, &opt.ext_tolerance) &&
            real("ext-clean", 0.0, 1000.0, &opt.ext_clean_weight) && real("scan-damage", 0.0, 1.0, &opt.scan_damage) &&
            real("damage-means", 0.0, 1000.0, &opt.damage_mean_weight) &&
            real("damage-cov", 0.0, 1000.0, &opt.damage_cov_weight) &&
            real("shrink", 0.0, 1e9, &shrink) && real("minor", 0.0, 1e9, &minor) &&
            real("prior", 0.0, 1e9, &prior) && real("flag-target", 0.0, 1.0, &opt.flag_target) &&
            real("flag-damaged-target", 0.0, 1.0, &opt.flag_damaged_target) &&
            real("flag-floor", 0.0, 4.0, &opt.flag_floor) &&
            real("flag-confidence", 0.0, 0.9999, &opt.flag_confidence) &&
            real("twin", 0.0, 1e9, &opt.twin_ratio) && real("low-res", 0.0, 1.0, &opt.low_res);
  opt.learn.lda_shrink = shrink;
  opt.learn.minor_factor = minor;
  opt.learn.cov_prior = prior;
  if (ok && args.Has("clean-sizes")) {
    opt.clean_sizes = ParseSizes(args.Get("clean-sizes"));
    if (opt.clean_sizes.empty()) {
      error = "--clean-sizes wants sizes from 8 to 512 pixels, comma-separated";
      ok = false;
    }
  }
  if (ok && args.Has("damage-sizes")) {
    opt.damage_sizes = ParseSizes(args.Get("damage-sizes"));
    if (opt.damage_sizes.empty()) {
      error = "--damage-sizes wants sizes from 8 to 512 pixels, comma-separated";
      ok = false;
    }
  }
  if (ok && args.Has("sizes")) {
    opt.sizes = ParseSizes(args.Get("sizes"));
    if (opt.sizes.empty()) {
      error = "--sizes wants sizes from 8 to 512 pixels, comma-separated";
      ok = false;
    }
  }
  opt.method = args.Get("method", "auto");
  if (ok && family != "sc" && family != "tc" && family != "all") {
    error = "unknown family \"" + family + "\" (the families are sc, tc and all)";
    ok = false;
  }
  if (ok && opt.method != "auto" && opt.method != "mqdf" && opt.method != "diag") {
    error = "unknown method \"" + opt.method + "\" (auto, mqdf or diag)";
    ok = false;
  }
  for (const std::string& font : args.GetAll("font")) opt.user_fonts.push_back(ParseFontArgument(font));
  opt.only_fonts = args.Has("only-fonts");
  opt.scan_damage_all = args.Has("scan-damage-all");
  if (ok && args.Has("damage-kinds")) {
    std::vector<double> kinds;
    std::string list = args.Get("damage-kinds") + ",";
    bool parsed = true;
    for (size_t at = 0, comma; parsed && (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
      double w = 0.0;
      parsed = zishi_cli::ParseDouble(list.substr(at, comma - at), 0.0, 1000.0, &w);
      kinds.push_back(w);
    }
    if (!parsed || kinds.size() != opt.damage_kinds.size() ||
        std::accumulate(kinds.begin(), kinds.end(), 0.0) <= 0.0) {
      error = "--damage-kinds wants seven weights from 0 to 1000, comma-separated, not all 0";
      ok = false;
    } else {
      std::copy(kinds.begin(), kinds.end(), opt.damage_kinds.begin());
    }
  }
  opt.samples = args.Get("samples");
  opt.lda_designs = args.Has("lda-designs");
  opt.ext_weighted = args.Has("ext-weighted");
  if (args.Has("ext-all-faces")) opt.ext_styles = false;
  if (args.Has("ext-faces")) opt.ext_typefaces = false;
  if (ok && opt.only_fonts && opt.user_fonts.empty()) {
    error = "--only-fonts wants at least one --font";
    ok = false;
  }
  if (ok && !args.positional.empty()) {
    error = "unexpected argument \"" + args.positional[0] + "\"";
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "zishi train: %s\n%s", error.c_str(), kTrainUsage);
    return 2;
  }
  opt.out = args.Get("out");
  opt.charsets = args.Get("charsets");
  opt.quick = args.Has("quick");
  opt.verbose = !args.Has("quiet");
  const bool force = args.Has("force");
  if (opt.quick && opt.fonts == 0 && !opt.only_fonts) opt.fonts = 1;
  if (opt.quick && opt.sizes.empty()) opt.sizes = {48};
  if (opt.threads <= 0) opt.threads = std::max(1u, std::thread::hardware_concurrency());
  opt.learn.threads = opt.threads;
  if (opt.charsets.empty()) opt.charsets = DefaultCharsetDir();
  // Every folder is checked before anything is trained.
  std::vector<std::pair<int, std::string>> plan;
  for (int f = 0; f < 2; ++f) {
    const char* name = f == 0 ? "sc" : "tc";
    if (family != "all" && family != name) continue;
    std::string out;
    if (opt.out.empty()) {
      out = DefaultModelsRoot() + "/" + name;
    } else {
      out = family == "all" ? opt.out + "/" + name : opt.out;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (!force && HoldsCompleteModel(f, out)) {
      std::fprintf(stderr,
                   "zishi train: %s already holds a complete %s model; --force replaces it "
                   "(nothing was trained)\n",
                   out.c_str(), name);
      return 1;
    }
    plan.emplace_back(f, out);
  }
  for (const auto& item : plan) {
    const std::string& out = item.second;
    const std::string staging = out + ".training";
    RemoveFolder(staging);
    int rc = TrainFamily(item.first, staging, opt);
    if (rc != 0) {
      RemoveFolder(staging);
      return rc;
    }
    if (!MoveModelIntoPlace(item.first, staging, out, &error)) {
      std::fprintf(stderr, "zishi train: %s\n", error.c_str());
      return 1;
    }
    if (opt.verbose) std::fprintf(stderr, "zishi train: the model is in %s\n", out.c_str());
  }
  return 0;
}

}  // namespace zishi_tools
