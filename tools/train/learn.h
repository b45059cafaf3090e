// Learning the model tables from feature samples: the discriminant projection,
// class means, coarse clusters, per-class diagonal and MQDF statistics, and the
// ratio tables of the coarse search's two prunings.
#ifndef ZISHI_TOOLS_TRAIN_LEARN_H
#define ZISHI_TOOLS_TRAIN_LEARN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "train/common.h"

namespace zishi_tools {

struct LearnOptions {
  double lda_shrink = 0.1;    // weight of the scaled identity in the within-class scatter
  double cov_prior = 20.0;    // pseudo-samples of the pooled covariance per class
  double minor_factor = 0.7;  // MQDF minor-axis variance: factor on the mean minor eigenvalue
  double score_scale = 0.4;   // fine score units per unit of squared Mahalanobis distance
  double int16_peak = 12000;  // largest absolute reduced value of any training sample
  int threads = 1;
};

// Projection and the per-class means in the reduced space.
struct Projection {
  std::vector<float> matrix;          // 96 x 256, as written
  std::vector<double> feature_means;  // classes x 256
  std::vector<int32_t> counts;        // samples per class
};

// Regularised LDA 256 -> 96 over the samples' labels 0..classes-1 (others
// ignored), scaled so that every training sample's reduced values stay within
// int16_peak.  Fills projection->matrix and the feature means.
void LearnProjection(const Samples& samples, int classes, const LearnOptions& options,
                     Projection* projection);

// Reduced vectors of the samples (count x 96 floats).
std::vector<float> ReduceSamples(const Samples& samples, const std::vector<float>& matrix,
                                 int threads);

// Rounds a reduced vector to signed 16 bits.
int16_t ToInt16(double v);

// Class means (classes x 96) from the reduced sample vectors, sample i
// weighted by weights[i] (1 for the samples beyond the weights given).
std::vector<int16_t> ClassMeans(const Samples& samples, const std::vector<float>& reduced,
                                int classes, const std::vector<float>& weights = {});

// How ExtensionTemplates places a template among its class's renderings.
struct ExtensionPlacement {
  double clean_weight = 1.0;  // weight of the clean rendering (variant 0) in its face's mean
  // style[f] groups the faces by design (Ming, Kai, Hei, ...) and typeface[f]
  // by the typeface they come from (the weights and regional versions of one
  // family); empty: every face its own.
  std::vector<int> style;
  std::vector<int> typeface;
  // Main class means (main classes x 96), needed by the two weightings below.
  std::vector<int16_t> main_means;
  // Each design's mean weighs (its distance to the nearest main class)^-p:
  // designs whose print lies near a main class need the template nearer.
  double tolerance_power = 0.0;
  double blend = 0.0;          // 0: the weighted mean; 1: the centre of the smallest ball
  bool weighted_ball = false;  // the ball's points weighted by 1 / their nearest main distance
};

// Extension templates (classes x 96) from samples laid out as RenderSamples
// lays them (faces renderings of variants each per class).  Each face's
// renderings give one mean per class, the clean rendering counted
// clean_weight times and each degraded one once.  With style, the faces of
// one typeface are averaged first, the typefaces of one design next, and the
// template is the designs' means' mean, each weighted as tolerance_power
// says; without it, the mean of all renderings.  blend moves the template
// on the line to the centre of the smallest ball around the designs' (or
// faces') means.
std::vector<int16_t> ExtensionTemplates(const Samples& samples, const std::vector<float>& reduced,
                                        int classes, int faces, int variants,
                                        const ExtensionPlacement& placement, int threads);

// 300 clusters of the class means over dimensions 0..19 (k-means from a fixed
// farthest-point start), then each class moved to the cluster that the
// library's collection visits for the most of its training renderings, on
// the library's model of the tables so far (load returns it, nullptr on
// failure; three rounds, each on the assignment of the round before):
// centres, member lists (every class once, each list ended by 0xFFFF) and
// member offsets.  False when a model does not load.
using ClusterModelLoader = std::function<LoadedModel*(const ModelTables& tables)>;
bool LearnClusters(const Samples& samples, const std::vector<int16_t>& means, int classes, int threads,
                   const ClusterModelLoader& load, ModelTables* tables);

// Diagonal (D = classes) and MQDF (Q = classes) statistics of every class, with
// the class constants offset by constant_offset.
struct FineStats {
  std::vector<uint8_t> diagonal;
  std::vector<int8_t> axes;
  std::vector<float> weights;
  float mqdf_scale = 1.0f;
};
// Sample i weighs weights[i] in the covariances (1 beyond the weights given).
void LearnFineStats(const Samples& samples, const std::vector<float>& reduced,
                    const std::vector<int16_t>& means, int classes, const LearnOptions& options,
                    double constant_offset, FineStats* stats, const std::vector<float>& weights = {});

// Ratio tables of the two prunings, learned on the library's own coarse
// search: model is the library's model of the tables learned so far (loaded
// by its loader; its ratio tables are overwritten with the learned ones).
// Every sample is projected and searched by the library, in each reading
// direction its class is collected in (a bracket class only in its own, the
// ellipsis in neither, every other class in both); each class's ratio is the
// largest that any list whose best class it is needs to keep the true class,
// so that the true class survives both prunings whenever the collection
// gathered it and the keep counts leave room for it (ratios above the
// ceiling of 32 are not learned; the floor and margin only widen).  The
// coarse ratios come first; the fine ones are learned on the lists that the
// learned coarse ratios leave.  Counts are of samples and directions.
struct RecallStats {
  size_t tried = 0;      // samples and directions of collectable classes
  size_t collected = 0;  // class collected
  size_t first = 0;      // and kept by the first pruning
  size_t final = 0;      // and kept by the second (the final list)
};
struct RatioLearning {
  std::vector<float> coarse_ratio;  // classes
  std::vector<float> fine_ratio;    // classes
  RecallStats recall;
  // Per sample: bit d set when the tables keep its class in the final list
  // of the search with options bit 0 = d (1: vertical text).
  std::vector<uint8_t> kept;
};
struct RatioLimits {
  // Smallest pruning ratio of any class (of squared distances).  At 8 the
  // first pruning kept 150 to 180 classes and the final list was nearly
  // full; 3 keeps about 10, costs one symbol of the clean 48 px renderings of
  // fonts outside training and halves the classification's time.
  float floor = 3.0f;
  // Factor on the largest ratio any training sample needs.  The ratios are
  // learned on the library's own search, so the training renderings need no
  // factor; it is for renderings unlike them (other fonts, stronger
  // degradations): without it the evaluation fonts lose about 0.03 point of
  // coarse recall and 0.02 of top-1 on average over the conditions.  The keep
  // counts bound the cost of a generous ratio, while a tight one loses the
  // true class for good.
  float margin = 1.25f;
};
void LearnRatioTables(zishi::Model* model, const Samples& samples, int threads, RatioLearning* out,
                      const RatioLimits& limits = RatioLimits());

// For each class, the squared distance from its mean to the nearest other
// class mean divided by the class's mean squared spread around its own mean:
// below about 1 the class has a twin that its renderings reach.
std::vector<double> TwinRatios(const Samples& samples, const std::vector<float>& reduced,
                               const std::vector<int16_t>& means, int classes, int threads);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_LEARN_H
