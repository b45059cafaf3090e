// Sample rendering: deterministic variants, one worker per chunk of classes,
// each worker with its own font faces.
#include "train/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "clean/clean.h"
#include "common/splitmix.h"

namespace zishi_tools {
namespace {

// splitmix64 over a key: the variant parameters depend on the key alone.
using Draw = SplitMix64;

// Fonts of one worker thread, opened on first use.
struct FaceCache {
  std::map<std::pair<std::string, int>, std::unique_ptr<Font>> fonts;
  ~FaceCache() {
    for (auto& entry : fonts) ReleaseFont(entry.second.get());
  }
  const Font* Get(const FaceSpec& spec) {
    auto key = std::make_pair(spec.path, spec.face_index);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second.get();
    std::unique_ptr<Font> font(new Font());
    if (!LoadFont(spec.path, spec.face_index < 0 ? 0 : spec.face_index, font.get())) {
      font.reset();
    }
    const Font* result = font.get();
    fonts[key] = std::move(font);
    return result;
  }
};

thread_local FaceCache t_faces;

// A full-width form of ASCII (！ to ～) also stands for the narrow ASCII
// glyph the same text sets in running Chinese.  The variants form rounds of
// one per size; those where the size's place plus the round is odd, half of
// them and spread over every size, draw the face's ASCII glyph instead when
// it has one.  Variant 0, the clean rendering, stays the full-width glyph.
// Marks whose ASCII glyph is a mere sliver (quotes, brackets, bars, stops)
// keep their full-width glyph: normalised to the box, a sliver looks like the
// box-drawing and vertical forms, and trained on it the full-width ｛ ｝ ＇
// read as ┊ ︴ ／.
bool NarrowVariant(const SamplePlan& plan, uint16_t code, int v) {
  static const char kSlivers[] = "!\"'(),-.:;[]_`{|}";
  if (code < 0xFF01 || code > 0xFF5E) return false;
  if (std::strchr(kSlivers, static_cast<char>(code - 0xFEE0u)) != nullptr) return false;
  int n = static_cast<int>(plan.sizes.size());
  return (v % n + v / n) % 2 == 1;
}

// Renders, damages and (when clean is set, as the reading layer cleans a box)
// cleans one variant into its features.
void RenderOne(const FaceSpec& face, uint16_t code, bool narrow, const Variant& variant,
               uint8_t* features, int32_t* label, int32_t value, bool clean = false) {
  const Font* font = t_faces.Get(face);
  Bitmap1 glyph;
  if (font != nullptr && narrow && HasGlyph(*font, code - 0xFEE0u)) {
    code = static_cast<uint16_t>(code - 0xFEE0u);
  }
  if (font == nullptr || !RenderGlyph(*font, code, variant.px, variant.options, &glyph)) {
    *label = -1;
    return;
  }
  DamageGlyph(variant.damage, &glyph);
  if (clean) {
    zishi_clean::InkBitmap view{glyph.width, glyph.height, glyph.stride, glyph.bits.data()};
    zishi_clean::CleanGlyphBitmap(&view, zishi_clean::CleanOptions(), nullptr);
  }
  GlyphFeatures(glyph, features);
  *label = value;
}

// One kind of the damage of real scans (ScanDamageKind) with its strength
// drawn from draw; px is the size the outline is rendered at.
void DrawScanDamage(int kind, double px, Draw* draw, Variant* variant) {
  RenderOptions& o = variant->options;
  Damage& d = variant->damage;
  double scale = px / 48.0;
  switch (kind) {
    case kDamageDust:  // dust inside the box, as a host hands it
      o.margin = std::max(2, variant->px / 6);
      d.dust = static_cast<float>(draw->Uniform(0.001, 0.005));
      break;
    case kDamagePinholes:
      d.pinholes = static_cast<float>(draw->Uniform(0.005, 0.02));
      break;
    case kDamageSaltPepper:
      o.margin = std::max(2, variant->px / 8);
      d.salt_pepper = static_cast<float>(draw->Uniform(0.005, 0.03));
      break;
    case kDamageBlurFixed:  // thin strokes lost or broken
      o.blur = static_cast<float>(draw->Uniform(0.6, 1.2) * scale);
      o.threshold = 128;
      o.fixed_threshold = true;
      break;
    case kDamageErosion:
      o.embolden = static_cast<float>(draw->Uniform(-0.025, -0.01) * px);
      break;
    case kDamageDilation:
      o.embolden = static_cast<float>(draw->Uniform(0.03, 0.05) * px);
      break;
    default:  // print and scan
      o.blur = static_cast<float>(draw->Uniform(0.5, 0.9) * scale);
      o.grey_noise = static_cast<float>(draw->Uniform(0.05, 0.15));
      break;
  }
}

}  // namespace

Variant MakeVariant(const SamplePlan& plan, uint16_t code, int f, int v) {
  Variant variant;
  int n = static_cast<int>(plan.sizes.size());
  variant.px = plan.sizes[static_cast<size_t>(v % n)];
  if (v >= plan.variants && !plan.damage_sizes.empty()) {
    variant.px = plan.damage_sizes[static_cast<size_t>(v - plan.variants) % plan.damage_sizes.size()];
  }
  if (v == 0 || !plan.degrade) return variant;
  if (v < n && std::find(plan.clean_sizes.begin(), plan.clean_sizes.end(), variant.px) != plan.clean_sizes.end()) {
    return variant;
  }
  Draw draw{(static_cast<uint64_t>(plan.stream) << 48) ^ (static_cast<uint64_t>(code) << 24) ^
            (static_cast<uint64_t>(f) << 12) ^ static_cast<uint64_t>(v)};
  RenderOptions& o = variant.options;
  // Low resolution first: stroke weight and blur are relative to the size the
  // outline is actually rendered at.
  if (variant.px >= 40 && draw.Uniform(0, 1) < plan.low_res) o.low_res = variant.px >= 56 ? 3 : 2;
  double px = o.low_res > 1 ? variant.px / o.low_res : variant.px;
  o.embolden = static_cast<float>(draw.Uniform(-0.015, 0.03) * px);
  o.scale_x = static_cast<float>(draw.Uniform(0.85, 1.15));
  o.scale_y = static_cast<float>(draw.Uniform(0.85, 1.15));
  o.rotate_deg = static_cast<float>(draw.Uniform(-2.0, 2.0));
  o.threshold = static_cast<int>(draw.Uniform(80, 180));
  if (draw.Uniform(0, 1) < 0.3) o.blur = static_cast<float>(draw.Uniform(0.4, 1.2) * px / 48.0);
  if (draw.Uniform(0, 1) < 0.3) {
    o.edge_noise = static_cast<float>(draw.Uniform(0.02, 0.12));
    o.speckle = static_cast<float>(draw.Uniform(0.0, 0.001));
  }
  o.seed = static_cast<uint32_t>(draw.Next());
  // Drawn after the rest, so that the other variants' parameters stay as
  // they are whatever the share.
  bool damaged = (v >= plan.variants && v < plan.Rows()) || (plan.scan_damage > 0.0 && draw.Uniform(0, 1) < plan.scan_damage);
  if (damaged && (IsHanzi(code) || !plan.damage_hanzi_only)) {
    variant.damage.seed = static_cast<uint32_t>(draw.Next());
    double total = 0.0;
    for (double w : plan.damage_kinds) total += w;
    double u = draw.Uniform(0, total);
    int kind = 0;
    while (kind + 1 < kScanDamageKinds && (u >= plan.damage_kinds[kind] || plan.damage_kinds[kind] <= 0.0)) {
      u -= plan.damage_kinds[kind];
      ++kind;
    }
    variant.scan_damage = kind;
    DrawScanDamage(kind, px, &draw, &variant);
  }
  return variant;
}

std::vector<uint8_t> ScanDamagedRows(const std::vector<uint16_t>& codes, int faces,
                                     const SamplePlan& plan) {
  std::vector<uint8_t> damaged(codes.size() * static_cast<size_t>(faces) * plan.Rows(), 0);
  if (plan.scan_damage <= 0.0 && plan.damaged_variants == 0) return damaged;
  size_t row = 0;
  for (uint16_t code : codes) {
    for (int f = 0; f < faces; ++f) {
      for (int v = 0; v < plan.Rows(); ++v) {
        damaged[row++] = MakeVariant(plan, code, f, v).scan_damage >= 0 ? 1 : 0;
      }
    }
  }
  return damaged;
}

void RenderSamples(const std::vector<uint16_t>& codes, int label_base,
                   const std::vector<FaceSpec>& faces, const SamplePlan& plan, int threads,
                   Progress* progress, Samples* out) {
  size_t n_faces = faces.size();
  size_t per_class = n_faces * static_cast<size_t>(plan.Rows());
  size_t total = codes.size() * per_class;
  out->features.assign(total * 256, 0);
  out->labels.assign(total, -1);
  const int kChunkClasses = 8;
  int chunks = static_cast<int>((codes.size() + kChunkClasses - 1) / kChunkClasses);
  ParallelFor(chunks, threads, [&](int chunk) {
    size_t first = static_cast<size_t>(chunk) * kChunkClasses;
    size_t last = std::min(codes.size(), first + kChunkClasses);
    for (size_t i = first; i < last; ++i) {
      for (size_t f = 0; f < n_faces; ++f) {
        for (int v = 0; v < plan.Rows(); ++v) {
          size_t row = (i * n_faces + f) * plan.Rows() + v;
          Variant variant = MakeVariant(plan, codes[i], static_cast<int>(f), v);
          if (v >= plan.variants && variant.scan_damage < 0) continue;
          RenderOne(faces[f], codes[i], NarrowVariant(plan, codes[i], v), variant,
                    &out->features[row * 256], &out->labels[row],
                    label_base + static_cast<int32_t>(i));
        }
      }
      if (progress) progress->Add(1);
    }
  });
}

namespace {

// Renders per_class rows per code, row i * per_class + k by render(i, k,
// row), the codes in chunks over the threads.
template <typename RenderRow>
void RenderPerClass(const std::vector<uint16_t>& codes, int per_class, int threads, Samples* out,
                    RenderRow render) {
  size_t total = codes.size() * static_cast<size_t>(per_class);
  out->features.assign(total * 256, 0);
  out->labels.assign(total, -1);
  const int kChunkClasses = 32;
  int chunks = static_cast<int>((codes.size() + kChunkClasses - 1) / kChunkClasses);
  ParallelFor(chunks, threads, [&](int chunk) {
    size_t first = static_cast<size_t>(chunk) * kChunkClasses;
    size_t last = std::min(codes.size(), first + kChunkClasses);
    for (size_t i = first; i < last; ++i) {
      for (int k = 0; k < per_class; ++k) render(i, k, i * per_class + k);
    }
  });
}

// Held-out renderings, per_class per code: rendering k of code i comes from
// face (i + face_shift + k) mod faces and seed stream plan.stream; variant 0
// (clean) when k is 0 and clean_first, else the degraded variant 1 + k.
void RenderHeldOut(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                   const SamplePlan& plan, int per_class, size_t face_shift, bool clean_first,
                   int threads, Samples* out) {
  RenderPerClass(codes, per_class, threads, out, [&](size_t i, int k, size_t row) {
    size_t f = (i + face_shift + static_cast<size_t>(k)) % faces.size();
    int v = k == 0 && clean_first ? 0 : 1 + k;
    Variant variant = MakeVariant(plan, codes[i], static_cast<int>(f), v);
    RenderOne(faces[f], codes[i], NarrowVariant(plan, codes[i], v), variant, &out->features[row * 256],
              &out->labels[row], static_cast<int32_t>(i));
  });
}

}  // namespace

void RenderValidation(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                      const SamplePlan& plan, int per_class, int threads, Samples* out) {
  SamplePlan vplan = plan;
  vplan.stream = 1;
  vplan.damaged_variants = 0;  // the held-out variants are numbered past the plan's
  vplan.clean_sizes.clear();
  vplan.damage_sizes.clear();
  RenderHeldOut(codes, faces, vplan, per_class, 1, true, threads, out);
}

void RenderCleanHeldOut(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                        const std::vector<int>& sizes, int threads, Samples* out) {
  RenderPerClass(codes, static_cast<int>(sizes.size()), threads, out, [&](size_t i, int k, size_t row) {
    Variant variant;
    variant.px = sizes[static_cast<size_t>(k)];
    size_t f = (i + 1 + static_cast<size_t>(k)) % faces.size();
    RenderOne(faces[f], codes[i], false, variant, &out->features[row * 256], &out->labels[row],
              static_cast<int32_t>(i));
  });
}

ScanCondition ScanConditionOf(int group) {
  ScanCondition c;
  c.kind = group % kScanDamageKinds;
  c.px = (group / kScanDamageKinds) % 2 == 0 ? 48 : 32;
  c.cleaned = group / (2 * kScanDamageKinds) == 1;
  return c;
}

void RenderScanCalibration(const std::vector<uint16_t>& codes, const std::vector<FaceSpec>& faces,
                           const SamplePlan& plan, int per_class, int threads, Samples* out,
                           std::vector<int>* groups) {
  groups->assign(codes.size() * static_cast<size_t>(per_class), 0);
  RenderPerClass(codes, per_class, threads, out, [&](size_t i, int k, size_t row) {
    int group = static_cast<int>(row % kScanConditions);
    ScanCondition condition = ScanConditionOf(group);
    size_t f = (i + 2 + static_cast<size_t>(k)) % faces.size();
    // The light degradations of the training renderings (stroke weight,
    // scale, rotation, threshold) at the condition's size, from seed
    // stream 2, then the condition's damage.
    SamplePlan dplan = plan;
    dplan.stream = 2;
    dplan.degrade = true;
    dplan.low_res = 0.0;
    dplan.scan_damage = 0.0;
    dplan.damaged_variants = 0;
    dplan.clean_sizes.clear();
    dplan.damage_sizes.clear();
    dplan.sizes = {condition.px};
    Variant variant = MakeVariant(dplan, codes[i], static_cast<int>(f), 1 + k);
    variant.options.blur = 0.0f;
    variant.options.edge_noise = 0.0f;
    variant.options.speckle = 0.0f;
    Draw draw{(uint64_t{2} << 48) ^ (static_cast<uint64_t>(codes[i]) << 24) ^
              (static_cast<uint64_t>(f) << 12) ^ static_cast<uint64_t>(0x800 + k)};
    variant.damage.seed = static_cast<uint32_t>(draw.Next());
    DrawScanDamage(condition.kind, condition.px, &draw, &variant);
    RenderOne(faces[f], codes[i], NarrowVariant(dplan, codes[i], 1 + k), variant,
              &out->features[row * 256], &out->labels[row], static_cast<int32_t>(i),
              condition.cleaned);
    (*groups)[row] = group;
  });
}

}  // namespace zishi_tools
