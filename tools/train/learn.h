// Learning the model tables from feature samples: the discriminant projection,
// class means, coarse clusters, per-class diagonal and MQDF statistics, and the
// ratio tables of the coarse search's two prunings.
#ifndef ZISHI_TOOLS_TRAIN_LEARN_H
#define ZISHI_TOOLS_TRAIN_LEARN_H

#include <cstdint>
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

// Class means (classes x 96) from the reduced sample vectors.
std::vector<int16_t> ClassMeans(const Samples& samples, const std::vector<float>& reduced,
                                int classes);

// Extension templates (classes x 96) from samples laid out as RenderSamples
// lays them (faces renderings of variants each per class).  Each face's
// renderings give one mean per class, the clean rendering (variant 0)
// counted clean_weight times and each degraded one once; blend 0 places the template at the
// mean of all renderings, blend 1 at the centre of the smallest ball around
// the faces' means (as near to the farthest design as to the others), and
// values between on the line from one to the other.
// With main_means (main classes x 96), the ball is weighted: each face mean
// by one over its squared distance to the nearest main class mean.
// style[f] groups the faces by design (Ming, Kai, Hei, ...): when given, the
// faces' means are first averaged within each group, and the groups' means
// take the place of the faces' means.
std::vector<int16_t> ExtensionTemplates(const Samples& samples, const std::vector<float>& reduced,
                                        int classes, int faces, int variants, double clean_weight,
                                        double blend, const std::vector<int>& style,
                                        const std::vector<int16_t>& main_means, int threads);

// 300 clusters of the class means over dimensions 0..19 (k-means from a fixed
// farthest-point start), then each class moved to the cluster that the coarse
// search's cluster walk reaches for the most of its training renderings:
// centres, member lists (every class once, each list ended by 0xFFFF) and
// member offsets.
void LearnClusters(const Samples& samples, const std::vector<float>& reduced,
                   const std::vector<int16_t>& means, int classes, int family, int threads,
                   ModelTables* tables);

// Diagonal (D = classes) and MQDF (Q = classes) statistics of every class, with
// the class constants offset by constant_offset.
struct FineStats {
  std::vector<uint8_t> diagonal;
  std::vector<int8_t> axes;
  std::vector<float> weights;
  float mqdf_scale = 1.0f;
};
void LearnFineStats(const Samples& samples, const std::vector<float>& reduced,
                    const std::vector<int16_t>& means, int classes, const LearnOptions& options,
                    double constant_offset, FineStats* stats);

// Ratio tables of the two prunings, chosen so that for every training sample
// the true class survives both prunings whenever the cluster walk collected
// it.  Reports the share of samples whose class reached the final list.
struct RecallStats {
  size_t tried = 0;      // samples of collectable classes
  size_t collected = 0;  // class collected by the cluster walk
  size_t first = 0;      // and among the first fine keep by 20-dimension distance
  size_t final = 0;      // and among the 20 nearest in 96 dimensions
};
void LearnRatioTables(const Samples& samples, const std::vector<float>& reduced,
                      ModelTables* tables, int threads, RecallStats* recall);

// For each class, the squared distance from its mean to the nearest other
// class mean divided by the class's mean squared spread around its own mean:
// below about 1 the class has a twin that its renderings reach.
std::vector<double> TwinRatios(const Samples& samples, const std::vector<float>& reduced,
                               const std::vector<int16_t>& means, int classes, int threads);

// The coarse search's keep counts by family.
int CoarseKeep(int family);
int FirstFineKeep(int family);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_LEARN_H
