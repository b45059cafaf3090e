// Shared pieces of the trainer and the evaluation: class lists, fonts,
// rendered samples run through the library's glyph and feature stages, and
// the model tables as they are written.
#ifndef ZISHI_TOOLS_TRAIN_COMMON_H
#define ZISHI_TOOLS_TRAIN_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/dirs.h"
#include "common/loaded_model.h"
#include "common/progress.h"
#include "common/thread_pool.h"
#include "common/utf8.h"
#include "model/model.h"
#include "render/render.h"

namespace zishi_tools {

// Charset families: 0 simplified (kinds 0, 5), 1 traditional (kinds 1, 10).
constexpr int kFamilySimplified = 0;
constexpr int kFamilyTraditional = 1;

// The class codes of a family: the main classes in class order, then the
// extension classes.
struct ClassSet {
  std::vector<uint16_t> codes;
  std::vector<uint16_t> ext_codes;
};

// Reads data/charsets/<family lists> from dir; false with a message on error.
bool LoadClassSet(const std::string& dir, int family, ClassSet* set, std::string* error);
// The default charset folder: $ZISHI_CHARSETS, else the installed class lists
// (share/zishi/charsets; the build folder holds a copy).
std::string DefaultCharsetDir();

// One face of a font file.
struct FaceSpec {
  std::string path;
  std::string family;  // family name to look for in a collection
  int face_index = -1; // resolved by ResolveFace
};

// The training faces of a family (fonts-noto-cjk, fonts-arphic-uming,
// fonts-arphic-ukai, fonts-wqy-zenhei) and the evaluation faces (the four
// fonts-arphic-*00lp/mp fonts), never mixed.
std::vector<FaceSpec> TrainingFaces(int family);
std::vector<FaceSpec> EvaluationFaces(int family);
// The typeface a face comes from: its family name (else its file) without a
// trailing region code, so "AR PL UMing TW" and "AR PL UMing HK" are one
// typeface, and so are the Regular and Bold files of "Noto Serif CJK SC".
std::string TypefaceOf(const FaceSpec& face);
// Finds the face index of spec.family in the file; false when absent.
bool ResolveFace(FaceSpec* spec);

// A CJK unified or compatibility ideograph (the hanzi of the class lists).
inline bool IsHanzi(uint16_t code) {
  return (code >= 0x3400 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF);
}

// A rendering variant: size and degradations.
struct Variant {
  int px = 48;
  RenderOptions options;
  Damage damage;  // applied to the binarised glyph
  int scan_damage = -1;  // the kind of damage of real scans it carries, -1 none
};

// Runs the library's glyph path (zishi::PrepareRequestGlyph, the front half
// of every recognition) on a rendered glyph as a whole-image request: the 256
// contour features, stored as bytes (every feature is a whole number
// 0..255); all zero when the work bitmap cannot be allocated.
void GlyphFeatures(const Bitmap1& glyph, uint8_t features[256]);

// Samples: features of many renderings, and the class of each.
struct Samples {
  std::vector<uint8_t> features;  // count rows of 256
  std::vector<int32_t> labels;    // class index; -1 for a missing rendering
  size_t count() const { return labels.size(); }
  const uint8_t* row(size_t i) const { return features.data() + i * 256; }
};

// The model tables of a family as they are written to the files.
struct ModelTables {
  int family = 0;
  int classes = 0;
  std::vector<uint16_t> codes;
  std::vector<uint16_t> ext_codes;
  std::vector<float> projection;      // 96 x 256
  std::vector<int16_t> means;         // classes x 96
  std::vector<int16_t> centres;       // 300 x 20
  std::vector<uint16_t> members;      // classes + 300
  std::vector<int16_t> offsets;       // 300
  std::vector<float> coarse_ratio;    // classes
  std::vector<float> fine_ratio;      // classes
  int32_t diag_classes = 0;           // D
  int32_t mqdf_classes = 0;           // Q
  std::vector<uint8_t> diagonal;      // D x 100
  std::vector<int8_t> axes;           // Q x 20 x 96
  std::vector<float> weights;         // Q x 21
  float mqdf_scale = 1.0f;
  std::vector<float> dist_threshold;  // classes, empty: no distance-ratio file
  std::vector<int16_t> ext_templates; // ext x 96
};

// The family's file names (model/files.h).
const char* CodeFileName(int family);
const char* TreeFileName(int family);
const char* PrintFileName(int family);
const char* RatioFileName(int family);
const char* DistFileName(int family);
const char* ExtFileName(int family);
const char* UserFileName(int family);

// Writes the family's seven files into dir (created when missing); the user
// file holds no user character (its first code is 0xFFFF).
bool WriteModelFiles(const ModelTables& tables, const std::string& dir, std::string* error);

// Loads a written model for a kind (common/loaded_model.h); the returned
// model is deleted with ReleaseLoadedModel.  Returns the loader's result code.
int32_t LoadWrittenModel(const std::string& dir, int32_t kind, LoadedModel** out);
void ReleaseLoadedModel(LoadedModel* model);

// Where training writes without --out (DIR/sc and DIR/tc): $ZISHI_MODELS, else
// the models folder beside the command.
std::string DefaultModelsRoot();

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_COMMON_H
