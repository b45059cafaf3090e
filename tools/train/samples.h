// Rendering plans: which sizes and degradations each training, validation or
// evaluation sample gets, and the threaded rendering of a class list into
// feature samples.
#ifndef ZISHI_TOOLS_TRAIN_SAMPLES_H
#define ZISHI_TOOLS_TRAIN_SAMPLES_H

#include <array>
#include <cstdint>
#include <vector>

#include "train/common.h"

namespace zishi_tools {

// The kinds of the damage of real scans the renderings can carry.
enum ScanDamageKind {
  kDamageDust,         // specks inside the box, as a host hands it
  kDamagePinholes,     // holes in the strokes
  kDamageSaltPepper,   // flipped pixels, 0.5 to 3 %
  kDamageBlurFixed,    // blur and a fixed threshold: thin strokes lost or broken
  kDamageErosion,      // thinned strokes
  kDamageDilation,     // thickened strokes
  kDamagePrintScan,    // blur, grey noise and a threshold
  kScanDamageKinds
};

// How the variants of one (class, face) pair are drawn.
struct SamplePlan {
  std::vector<int> sizes{48, 32, 64, 40, 28, 56};  // em sizes, cycled by variant
  int variants = 12;   // renderings per class and face; variant 0 is clean
  bool degrade = true; // variants after the first get random degradations
  uint32_t stream = 0; // seed stream: training 0, validation 1
  double low_res = 0.2; // share of degraded variants (40 px and up) at low resolution
  double scan_damage = 0.0; // share of degraded variants that also get the damage of real
                            // scans: dust in the box, pinholes, salt and pepper, blur with a
                            // fixed threshold, erosion or dilation, print and scan
  bool damage_hanzi_only = true; // that damage for the hanzi only: the symbols, digits and
                                 // Latin letters stay as print draws them
  // Relative frequency of each kind among the damaged variants: dust and salt
  // and pepper, which move the box the most, come twice as often as the others.
  std::array<double, kScanDamageKinds> damage_kinds{{2, 1, 2, 1, 1, 1, 1}};
  // Renderings per class and face after the variants, each with one kind of
  // the damage of real scans (the hanzi only when damage_hanzi_only; the
  // other classes leave these rows empty).  The variants stay as they are.
  int damaged_variants = 0;
  // Sizes whose first variant (the first round of sizes) is rendered clean,
  // as variant 0 is at sizes[0]: the only clean print of a small size the
  // training would otherwise see is degraded.
  std::vector<int> clean_sizes;
  // Sizes the damaged renderings cycle through instead of sizes (empty: the
  // sizes, as the variants).
  std::vector<int> damage_sizes;
  int Rows() const { return variants + damaged_variants; }
};

// The variant v of the class code rendered with face f: variant 0 is a clean
// rendering at sizes[0]; the others draw stroke weight, scale, rotation,
// threshold, blur, edge noise and low resolution from a generator seeded by
// (stream, code, f, v) alone; a share plan.scan_damage of them then one kind
// of the damage of real scans, and so does every damaged variant (from
// plan.variants to plan.Rows() - 1).
Variant MakeVariant(const SamplePlan& plan, uint16_t code, int f, int v);

// One flag per row of RenderSamples' layout for these codes and faces count:
// 1 when the variant carries the damage of real scans.
std::vector<uint8_t> ScanDamagedRows(const std::vector<uint16_t>& codes, int faces,
                                     const SamplePlan& plan);

// Renders every code with every face and plan.Rows() variants.  Sample
// (i, f, v) lands in row (i * faces + f) * plan.Rows() + v with label
// label_base + i, or label -1 when the face lacks the glyph or it has no ink,
// or v is a damaged variant that the class does not get.
void RenderSamples(const std::vector<uint16_t>& codes, int label_base,
                   const std::vector<FaceSpec>& faces, const SamplePlan& plan, int threads,
                   Progress* progress, Samples* out);

// One extra rendering per code for validation: face (i + 1) mod faces, a
// degraded variant of seed stream 1 (clean when plan.degrade is false).
void RenderValidation(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                      const SamplePlan& plan, int per_class, int threads, Samples* out);

// A condition of damaged print: a damage kind at a size, read bare (the box
// as a host hands it) or after the reading layer's cleaning.
struct ScanCondition {
  int kind = kDamageDust;
  int px = 48;
  bool cleaned = false;
};
constexpr int kScanConditions = kScanDamageKinds * 2 * 2;

// Condition g of the kScanConditions: the kinds cycle fastest, then the
// sizes 48 and 32, then bare and cleaned.
ScanCondition ScanConditionOf(int group);

// Clean renderings of sizes the training does not render, for the summary
// only: per code one at each of sizes, face (i + 1 + k) mod faces for the
// k-th size.  Labels are class indices (-1 when the face lacks the glyph).
void RenderCleanHeldOut(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                        const std::vector<int>& sizes, int threads, Samples* out);

// Renderings for calibrating the confidence only, never trained on:
// per_class per code, faces (i + 2 + k) mod faces, seed stream 2, each with
// the light degradations of the training renderings and one condition of
// damaged print; the conditions cycle over the rows, and groups[row] tells
// the row's condition (0 .. kScanConditions - 1).
void RenderScanCalibration(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                           const SamplePlan& plan, int per_class, int threads, Samples* out,
                           std::vector<int>* groups);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_SAMPLES_H
