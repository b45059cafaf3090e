// The statistical learning of the model tables.
//
// Projection: linear discriminant analysis of the 256 contour features.  The
// within-class scatter Sw is estimated over all training renderings and shrunk
// toward a multiple of the identity, Sw' = (1 - g) Sw + g (tr Sw / 256) I, so
// that directions in which the fonts barely vary do not dominate; the
// between-class scatter Sb weighs every class equally.  The 96 generalised
// eigenvectors of Sb v = l Sw' v with the largest l are the rows of the
// projection, in decreasing order of l: the first 20 dimensions, which the
// coarse search uses alone, are the most discriminant ones.  Each row is
// normalised to unit within-class variance and all rows are then multiplied by
// one factor that brings the largest absolute reduced value of any training
// sample to int16_peak, which leaves the means and templates (averages of such
// values) well inside signed 16 bits.
//
// Fine statistics: each class's covariance in the reduced space around its
// stored (rounded) mean, shrunk toward the pooled covariance with cov_prior
// pseudo-samples.  The diagonal model keeps its variances; the MQDF keeps the
// 20 leading eigenpairs and replaces the remaining 76 eigenvalues by one
// model-wide minor variance, so that the score is
//   tau * [ sum_j p_j^2 / l_j + (|d|^2 - sum_j p_j^2) / delta ] + u,
// p_j the projection of d = x - mean on axis j.  In the library's form
//   ((E - 2^-14 sum_j w_j y_j^2) / s) + u
// this gives y_j = e_j . d with the int8 axis e_j, w_j = (1 - delta / l_j) *
// 2^14 / |e_j|^2, s = delta / tau, and u = tau * (sum_j ln l_j + 76 ln delta)
// less its mean over the classes, plus the calibrated offset.
#include "train/learn.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "classify/coarse.h"

namespace zishi_tools {
namespace {

constexpr int kDim = 96;
constexpr int kFeat = 256;
constexpr int kAxes = 20;
constexpr int kCoarse = 20;
constexpr int kClusters = 300;

}  // namespace

int16_t ToInt16(double v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

void LearnProjection(const Samples& samples, int classes, const LearnOptions& options,
                     Projection* projection) {
  size_t n = samples.count();
  projection->feature_means.assign(static_cast<size_t>(classes) * kFeat, 0.0);
  projection->counts.assign(classes, 0);
  for (size_t i = 0; i < n; ++i) {
    int c = samples.labels[i];
    if (c < 0 || c >= classes) continue;
    double* mean = &projection->feature_means[static_cast<size_t>(c) * kFeat];
    const uint8_t* row = samples.row(i);
    for (int k = 0; k < kFeat; ++k) mean[k] += row[k];
    ++projection->counts[c];
  }
  for (int c = 0; c < classes; ++c) {
    if (projection->counts[c] == 0) continue;
    double* mean = &projection->feature_means[static_cast<size_t>(c) * kFeat];
    for (int k = 0; k < kFeat; ++k) mean[k] /= projection->counts[c];
  }

  // Within-class scatter over fixed chunks of samples, summed in chunk order.
  const size_t kChunk = 4096;
  int chunks = static_cast<int>((n + kChunk - 1) / kChunk);
  std::vector<Eigen::MatrixXd> partial(chunks);
  ParallelFor(chunks, options.threads, [&](int chunk) {
    size_t first = static_cast<size_t>(chunk) * kChunk;
    size_t last = std::min(n, first + kChunk);
    Eigen::MatrixXd x(kFeat, static_cast<Eigen::Index>(last - first));
    Eigen::Index cols = 0;
    for (size_t i = first; i < last; ++i) {
      int c = samples.labels[i];
      if (c < 0 || c >= classes) continue;
      const double* mean = &projection->feature_means[static_cast<size_t>(c) * kFeat];
      const uint8_t* row = samples.row(i);
      for (int k = 0; k < kFeat; ++k) x(k, cols) = row[k] - mean[k];
      ++cols;
    }
    partial[chunk] = x.leftCols(cols) * x.leftCols(cols).transpose();
  });
  Eigen::MatrixXd sw = Eigen::MatrixXd::Zero(kFeat, kFeat);
  size_t used = 0;
  for (int c = 0; c < classes; ++c) used += projection->counts[c];
  for (int chunk = 0; chunk < chunks; ++chunk) sw += partial[chunk];
  partial.clear();
  sw /= static_cast<double>(std::max<size_t>(used, 1));
  double g = options.lda_shrink;
  Eigen::MatrixXd swr = (1.0 - g) * sw;
  double floor = sw.trace() / kFeat;
  swr.diagonal().array() += g * (floor > 0.0 ? floor : 1.0);

  // Between-class scatter, every class with data weighted equally.
  Eigen::VectorXd grand = Eigen::VectorXd::Zero(kFeat);
  int present = 0;
  for (int c = 0; c < classes; ++c) {
    if (projection->counts[c] == 0) continue;
    grand += Eigen::Map<const Eigen::VectorXd>(&projection->feature_means[static_cast<size_t>(c) * kFeat], kFeat);
    ++present;
  }
  grand /= std::max(present, 1);
  Eigen::MatrixXd centred(kFeat, present);
  int col = 0;
  for (int c = 0; c < classes; ++c) {
    if (projection->counts[c] == 0) continue;
    centred.col(col++) =
        Eigen::Map<const Eigen::VectorXd>(&projection->feature_means[static_cast<size_t>(c) * kFeat], kFeat) -
        grand;
  }
  Eigen::MatrixXd sb = centred * centred.transpose() / std::max(present, 1);

  Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(sb, swr);
  // Eigenvalues ascending; vectors normalised to v' Sw' v = 1.
  Eigen::MatrixXd w(kDim, kFeat);
  for (int i = 0; i < kDim; ++i) {
    Eigen::VectorXd v = solver.eigenvectors().col(kFeat - 1 - i);
    Eigen::Index big = 0;
    v.cwiseAbs().maxCoeff(&big);
    if (v(big) < 0) v = -v;  // a fixed sign for every row
    w.row(i) = v.transpose();
  }

  // One scale for all rows: the largest |reduced value| of any sample.
  std::vector<double> peaks(chunks, 0.0);
  ParallelFor(chunks, options.threads, [&](int chunk) {
    size_t first = static_cast<size_t>(chunk) * kChunk;
    size_t last = std::min(n, first + kChunk);
    Eigen::VectorXd f(kFeat);
    double peak = 0.0;
    for (size_t i = first; i < last; ++i) {
      if (samples.labels[i] < 0) continue;
      const uint8_t* row = samples.row(i);
      for (int k = 0; k < kFeat; ++k) f(k) = row[k];
      peak = std::max(peak, (w * f).cwiseAbs().maxCoeff());
    }
    peaks[chunk] = peak;
  });
  double peak = *std::max_element(peaks.begin(), peaks.end());
  double scale = peak > 0.0 ? options.int16_peak / peak : 1.0;
  projection->matrix.resize(static_cast<size_t>(kDim) * kFeat);
  for (int i = 0; i < kDim; ++i) {
    for (int k = 0; k < kFeat; ++k) {
      projection->matrix[static_cast<size_t>(i) * kFeat + k] = static_cast<float>(w(i, k) * scale);
    }
  }
}

std::vector<float> ReduceSamples(const Samples& samples, const std::vector<float>& matrix,
                                 int threads) {
  size_t n = samples.count();
  std::vector<float> out(n * kDim, 0.0f);
  const size_t kChunk = 2048;
  int chunks = static_cast<int>((n + kChunk - 1) / kChunk);
  Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> w(
      matrix.data(), kDim, kFeat);
  ParallelFor(chunks, threads, [&](int chunk) {
    size_t first = static_cast<size_t>(chunk) * kChunk;
    size_t last = std::min(n, first + kChunk);
    Eigen::MatrixXf f(kFeat, static_cast<Eigen::Index>(last - first));
    for (size_t i = first; i < last; ++i) {
      const uint8_t* row = samples.row(i);
      for (int k = 0; k < kFeat; ++k) f(k, static_cast<Eigen::Index>(i - first)) = row[k];
    }
    Eigen::MatrixXf y = w * f;
    for (size_t i = first; i < last; ++i) {
      for (int d = 0; d < kDim; ++d) out[i * kDim + d] = y(d, static_cast<Eigen::Index>(i - first));
    }
  });
  return out;
}

std::vector<int16_t> ClassMeans(const Samples& samples, const std::vector<float>& reduced,
                                int classes, const std::vector<float>& weights) {
  std::vector<double> sums(static_cast<size_t>(classes) * kDim, 0.0);
  std::vector<double> counts(classes, 0.0);
  for (size_t i = 0; i < samples.count(); ++i) {
    int c = samples.labels[i];
    if (c < 0 || c >= classes) continue;
    double w = i < weights.size() ? weights[i] : 1.0;
    if (w <= 0.0) continue;
    for (int d = 0; d < kDim; ++d) sums[static_cast<size_t>(c) * kDim + d] += w * reduced[i * kDim + d];
    counts[c] += w;
  }
  std::vector<int16_t> means(static_cast<size_t>(classes) * kDim, 0);
  for (int c = 0; c < classes; ++c) {
    if (counts[c] <= 0.0) continue;
    for (int d = 0; d < kDim; ++d) {
      means[static_cast<size_t>(c) * kDim + d] = ToInt16(sums[static_cast<size_t>(c) * kDim + d] / counts[c]);
    }
  }
  return means;
}

namespace {

// Squared distance from a point to the nearest of the main class means (at
// least 1), stopping each sum once it passes the best so far.
double NearestMainDistance(const double* point, const std::vector<int16_t>& main_means) {
  double best = 1e300;
  for (size_t k = 0; k + kDim <= main_means.size(); k += kDim) {
    double s2 = 0.0;
    for (int d = 0; d < kDim && s2 < best; ++d) {
      double t = point[d] - main_means[k + d];
      s2 += t * t;
    }
    best = std::min(best, s2);
  }
  return std::max(best, 1.0);
}

// Replaces the points (rows of kDim in point, those listed in present) by
// the mean of each group's members, in the slot of the group's first member
// present; present keeps those slots.  With near (one value per slot), each
// group's near becomes its members' mean too.
void AverageGroups(const std::vector<int>& group, std::vector<double>* point, std::vector<double>* near,
                   std::vector<int>* present) {
  std::vector<int> kept;
  for (size_t i = 0; i < present->size(); ++i) {
    int f = (*present)[i];
    bool first = true;
    for (size_t j = 0; j < i; ++j) first = first && group[(*present)[j]] != group[f];
    if (!first) continue;
    double* m = &(*point)[static_cast<size_t>(f) * kDim];
    int n = 1;
    for (size_t j = i + 1; j < present->size(); ++j) {
      int g = (*present)[j];
      if (group[g] != group[f]) continue;
      const double* o = &(*point)[static_cast<size_t>(g) * kDim];
      for (int d = 0; d < kDim; ++d) m[d] += o[d];
      if (near) (*near)[f] += (*near)[g];
      ++n;
    }
    for (int d = 0; d < kDim; ++d) m[d] /= n;
    if (near) (*near)[f] /= n;
    kept.push_back(f);
  }
  *present = kept;
}

}  // namespace

std::vector<int16_t> ExtensionTemplates(const Samples& samples, const std::vector<float>& reduced,
                                        int classes, int faces, int variants,
                                        const ExtensionPlacement& placement, int threads) {
  std::vector<int16_t> templates(static_cast<size_t>(classes) * kDim, 0);
  const std::vector<int16_t>& main_means = placement.main_means;
  const bool tolerance = placement.tolerance_power != 0.0 && !main_means.empty() && !placement.style.empty();
  ParallelFor(classes, threads, [&](int c) {
    std::vector<double> face_mean(static_cast<size_t>(faces) * kDim);
    std::vector<double> near(faces, 1.0);  // nearest main distance of each face's clean rendering
    std::vector<double> all(kDim, 0.0), centre(kDim);
    std::vector<int> present;
    double total = 0.0;
    for (int f = 0; f < faces; ++f) {
      double* m = &face_mean[static_cast<size_t>(f) * kDim];
      double n = 0.0;
      for (int v = 0; v < variants; ++v) {
        size_t row = (static_cast<size_t>(c) * faces + f) * variants + v;
        if (row >= samples.count() || samples.labels[row] != c) continue;
        double w = v == 0 ? placement.clean_weight : 1.0;
        for (int d = 0; d < kDim; ++d) m[d] += w * reduced[row * kDim + d];
        n += w;
        if (v == 0 && tolerance) {
          double clean[kDim];
          for (int d = 0; d < kDim; ++d) clean[d] = reduced[row * kDim + d];
          near[f] = NearestMainDistance(clean, main_means);
        }
      }
      if (n <= 0.0) continue;
      for (int d = 0; d < kDim; ++d) {
        all[d] += m[d];
        m[d] /= n;
      }
      total += n;
      present.push_back(f);
    }
    if (total <= 0.0) return;
    for (double& a : all) a /= total;
    if (!placement.style.empty()) {
      // The faces of a typeface become one point, then the typefaces of a
      // design; the designs' means, weighted, give the starting point.
      if (!placement.typeface.empty()) AverageGroups(placement.typeface, &face_mean, &near, &present);
      AverageGroups(placement.style, &face_mean, &near, &present);
      std::fill(all.begin(), all.end(), 0.0);
      double weights = 0.0;
      for (int f : present) {
        double w = tolerance ? std::pow(near[f], -placement.tolerance_power) : 1.0;
        const double* m = &face_mean[static_cast<size_t>(f) * kDim];
        for (int d = 0; d < kDim; ++d) all[d] += w * m[d];
        weights += w;
      }
      for (double& a : all) a /= weights;
    }
    // Each point's weight in the ball: one over its squared distance to the
    // nearest main class mean (every weight 1 without it).  The merge takes
    // an extension template when its distance, penalised, stays below the
    // main candidates' distance: the ball's centre is where the worst of
    // those ratios over the points is least.
    std::vector<double> weight(faces, 1.0);
    if (placement.weighted_ball && !main_means.empty()) {
      for (int f : present) weight[f] = 1.0 / NearestMainDistance(&face_mean[static_cast<size_t>(f) * kDim], main_means);
    }
    // Smallest weighted enclosing ball by repeated, shrinking steps toward
    // the farthest point (Badoiu and Clarkson).
    centre = all;
    const int kSteps = placement.blend != 0.0 ? 400 : 0;
    for (int step = 1; step <= kSteps; ++step) {
      int far = present[0];
      double far_d = -1.0;
      for (int f : present) {
        double s2 = 0.0;
        for (int d = 0; d < kDim; ++d) {
          double t = face_mean[static_cast<size_t>(f) * kDim + d] - centre[d];
          s2 += t * t;
        }
        s2 *= weight[f];
        if (s2 > far_d) {
          far_d = s2;
          far = f;
        }
      }
      for (int d = 0; d < kDim; ++d) {
        centre[d] += (face_mean[static_cast<size_t>(far) * kDim + d] - centre[d]) / (step + 1);
      }
    }
    for (int d = 0; d < kDim; ++d) {
      templates[static_cast<size_t>(c) * kDim + d] = ToInt16(all[d] + placement.blend * (centre[d] - all[d]));
    }
  });
  return templates;
}

namespace {

// The class means over the coarse dimensions, and squared distances from
// them to cluster centres (kClusters x kCoarse doubles).
struct CoarsePoints {
  const std::vector<int16_t>& means;
  int classes;
  double point(int c, int d) const { return static_cast<double>(means[static_cast<size_t>(c) * kDim + d]); }
  double dist(int c, const std::vector<double>& centre, int j) const {
    double s = 0.0;
    for (int d = 0; d < kCoarse; ++d) {
      double t = point(c, d) - centre[static_cast<size_t>(j) * kCoarse + d];
      s += t * t;
    }
    return s;
  }
};

// Farthest-point start: the first centre is the class nearest the grand
// mean, each next one the class farthest from the centres so far.
std::vector<double> FarthestPointCentres(const CoarsePoints& p) {
  const int classes = p.classes;
  std::vector<double> centre(static_cast<size_t>(kClusters) * kCoarse, 0.0);
  std::vector<double> grand(kCoarse, 0.0);
  for (int c = 0; c < classes; ++c) {
    for (int d = 0; d < kCoarse; ++d) grand[d] += p.point(c, d) / classes;
  }
  int first = 0;
  double best = 1e300;
  for (int c = 0; c < classes; ++c) {
    double s = 0.0;
    for (int d = 0; d < kCoarse; ++d) s += (p.point(c, d) - grand[d]) * (p.point(c, d) - grand[d]);
    if (s < best) {
      best = s;
      first = c;
    }
  }
  std::vector<double> nearest(classes, 1e300);
  int pick = first;
  for (int j = 0; j < kClusters; ++j) {
    for (int d = 0; d < kCoarse; ++d) centre[static_cast<size_t>(j) * kCoarse + d] = p.point(pick, d);
    double far = -1.0;
    for (int c = 0; c < classes; ++c) {
      nearest[c] = std::min(nearest[c], p.dist(c, centre, j));
      if (nearest[c] > far) {
        far = nearest[c];
        pick = c;
      }
    }
  }
  return centre;
}

// Lloyd iterations from the given centres (at most 40): moves the centres
// and returns each class's nearest centre.
std::vector<int> LloydIterations(const CoarsePoints& p, std::vector<double>* centres) {
  const int classes = p.classes;
  std::vector<double>& centre = *centres;
  std::vector<int> assign(classes, 0);
  for (int iteration = 0; iteration < 40; ++iteration) {
    bool changed = false;
    for (int c = 0; c < classes; ++c) {
      int arg = 0;
      double low = 1e300;
      for (int j = 0; j < kClusters; ++j) {
        double s = p.dist(c, centre, j);
        if (s < low) {
          low = s;
          arg = j;
        }
      }
      if (arg != assign[c] || iteration == 0) changed = changed || arg != assign[c];
      assign[c] = arg;
    }
    std::vector<double> sum(static_cast<size_t>(kClusters) * kCoarse, 0.0);
    std::vector<int> size(kClusters, 0);
    for (int c = 0; c < classes; ++c) {
      for (int d = 0; d < kCoarse; ++d) sum[static_cast<size_t>(assign[c]) * kCoarse + d] += p.point(c, d);
      ++size[assign[c]];
    }
    for (int j = 0; j < kClusters; ++j) {
      if (size[j] == 0) continue;  // keeps its centre; may win members next round
      for (int d = 0; d < kCoarse; ++d) {
        centre[static_cast<size_t>(j) * kCoarse + d] = sum[static_cast<size_t>(j) * kCoarse + d] / size[j];
      }
    }
    if (!changed && iteration > 0) break;
  }
  return assign;
}

// The member lists and offsets of the tables from a class-to-cluster
// assignment: every class once, in class order, each list ended by 0xFFFF.
void SetMembers(const std::vector<int>& assign, ModelTables* tables) {
  const int classes = static_cast<int>(assign.size());
  tables->members.clear();
  tables->offsets.assign(kClusters, 0);
  for (int j = 0; j < kClusters; ++j) {
    tables->offsets[j] = static_cast<int16_t>(tables->members.size());
    for (int c = 0; c < classes; ++c) {
      if (assign[c] == j) tables->members.push_back(static_cast<uint16_t>(c));
    }
    tables->members.push_back(0xFFFF);
  }
}

// Reassignment by the cluster walk: a sample's walk visits the nearest
// clusters until their members reach the coarse keep; its class should sit
// in one of them.  Each class votes with its renderings for the clusters
// that the library's collection visits for them (on the model of the
// round's assignment, in the direction the class is read in) and moves to
// the most voted one (ties: the nearer centre).  Three rounds.
bool ReassignByWalk(const Samples& samples, const CoarsePoints& p, const std::vector<double>& centre,
                    int threads, const ClusterModelLoader& load, ModelTables* tables,
                    std::vector<int>* assignment) {
  const int classes = p.classes;
  std::vector<int>& assign = *assignment;
  std::vector<std::vector<size_t>> rows(classes);
  for (size_t i = 0; i < samples.count(); ++i) {
    int c = samples.labels[i];
    if (c >= 0 && c < classes) rows[c].push_back(i);
  }
  for (int round = 0; round < 3; ++round) {
    SetMembers(assign, tables);
    LoadedModel* loaded = load(*tables);
    if (loaded == nullptr) return false;
    const zishi::Model* model = loaded->model();
    std::vector<int> next(assign);
    ParallelFor(classes, threads, [&](int c) {
      std::vector<int> votes(kClusters, 0);
      // The sample that last voted for each cluster: one vote per walk.
      std::vector<size_t> voted(kClusters, SIZE_MAX);
      std::vector<zishi::Candidate> list(static_cast<size_t>(model->classes) + 1);
      float features[kFeat];
      float x[kDim];
      const uint8_t options = zishi::IsVerticalPresentationForm(tables->codes[c]) ? 1 : 0;
      for (size_t row : rows[c]) {
        const uint8_t* f = samples.row(row);
        for (int k = 0; k < kFeat; ++k) features[k] = f[k];
        zishi::ProjectFeatures(model, features, x);
        const int32_t n = zishi::CollectCoarse(model, x, options, list.data());
        for (int32_t e = 0; e < n; ++e) {
          const int j = assign[list[e].id];
          if (voted[j] == row) continue;
          voted[j] = row;
          ++votes[j];
        }
      }
      int best_j = assign[c];
      double best_d = p.dist(c, centre, best_j);
      for (int j = 0; j < kClusters; ++j) {
        double d = p.dist(c, centre, j);
        if (votes[j] > votes[best_j] || (votes[j] == votes[best_j] && d < best_d)) {
          best_j = j;
          best_d = d;
        }
      }
      next[c] = best_j;
    });
    ReleaseLoadedModel(loaded);
    assign.swap(next);
  }
  return true;
}

}  // namespace

bool LearnClusters(const Samples& samples, const std::vector<int16_t>& means, int classes, int threads,
                   const ClusterModelLoader& load, ModelTables* tables) {
  const CoarsePoints points{means, classes};
  std::vector<double> centre = FarthestPointCentres(points);
  std::vector<int> assign = LloydIterations(points, &centre);
  tables->centres.assign(static_cast<size_t>(kClusters) * kCoarse, 0);
  for (size_t i = 0; i < centre.size(); ++i) tables->centres[i] = ToInt16(centre[i]);
  if (!ReassignByWalk(samples, points, centre, threads, load, tables, &assign)) return false;
  SetMembers(assign, tables);
  return true;
}

void LearnFineStats(const Samples& samples, const std::vector<float>& reduced,
                    const std::vector<int16_t>& means, int classes, const LearnOptions& options,
                    double constant_offset, FineStats* stats, const std::vector<float>& weights) {
  auto weight = [&](size_t i) { return i < weights.size() ? static_cast<double>(weights[i]) : 1.0; };
  // Sample rows of each class, and their weights' sums.
  std::vector<std::vector<size_t>> rows(classes);
  std::vector<double> mass(classes, 0.0);
  for (size_t i = 0; i < samples.count(); ++i) {
    int c = samples.labels[i];
    if (c < 0 || c >= classes || weight(i) <= 0.0) continue;
    rows[c].push_back(i);
    mass[c] += weight(i);
  }
  std::vector<Eigen::MatrixXd> cov(classes);
  ParallelFor(classes, options.threads, [&](int c) {
    Eigen::MatrixXd d(static_cast<Eigen::Index>(rows[c].size()), kDim);
    for (size_t r = 0; r < rows[c].size(); ++r) {
      size_t i = rows[c][r];
      for (int k = 0; k < kDim; ++k) {
        d(static_cast<Eigen::Index>(r), k) = reduced[i * kDim + k] - means[static_cast<size_t>(c) * kDim + k];
      }
      if (i < weights.size()) d.row(static_cast<Eigen::Index>(r)) *= std::sqrt(weight(i));
    }
    cov[c] = d.transpose() * d;  // scatter; divided below
  });
  Eigen::MatrixXd pooled = Eigen::MatrixXd::Zero(kDim, kDim);
  double total = 0.0;
  for (int c = 0; c < classes; ++c) {
    pooled += cov[c];
    total += mass[c];
  }
  pooled /= std::max(total, 1.0);
  double kappa = options.cov_prior;
  for (int c = 0; c < classes; ++c) cov[c] = (cov[c] + kappa * pooled) / (mass[c] + kappa);

  // Eigen decomposition per class.
  std::vector<Eigen::VectorXd> values(classes);
  std::vector<Eigen::MatrixXd> vectors(classes);
  ParallelFor(classes, options.threads, [&](int c) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(cov[c]);
    values[c] = solver.eigenvalues();    // ascending
    vectors[c] = solver.eigenvectors();
  });
  double minor = 0.0;
  for (int c = 0; c < classes; ++c) minor += values[c].head(kDim - kAxes).mean();
  double delta = options.minor_factor * minor / classes;
  if (!(delta > 0.0)) delta = 1.0;
  double tau = options.score_scale;

  // MQDF tables.
  stats->axes.assign(static_cast<size_t>(classes) * kAxes * kDim, 0);
  stats->weights.assign(static_cast<size_t>(classes) * (kAxes + 1), 0.0f);
  std::vector<double> logdet(classes, 0.0);
  for (int c = 0; c < classes; ++c) {
    double ld = (kDim - kAxes) * std::log(delta);
    for (int j = 0; j < kAxes; ++j) {
      double lambda = std::max(values[c](kDim - 1 - j), 1e-9);
      Eigen::VectorXd phi = vectors[c].col(kDim - 1 - j);
      double peak = phi.cwiseAbs().maxCoeff();
      double norm2 = 0.0;
      int8_t* e = &stats->axes[(static_cast<size_t>(c) * kAxes + j) * kDim];
      for (int k = 0; k < kDim; ++k) {
        long q = std::lround(phi(k) / peak * 127.0);
        q = std::max(-127L, std::min(127L, q));
        e[k] = static_cast<int8_t>(q);
        norm2 += static_cast<double>(q) * q;
      }
      stats->weights[static_cast<size_t>(c) * (kAxes + 1) + j] =
          static_cast<float>((1.0 - delta / lambda) * 16384.0 / norm2);
      ld += std::log(lambda);
    }
    logdet[c] = ld;
  }
  double mean_ld = 0.0;
  for (int c = 0; c < classes; ++c) mean_ld += logdet[c] / classes;
  for (int c = 0; c < classes; ++c) {
    stats->weights[static_cast<size_t>(c) * (kAxes + 1) + kAxes] =
        static_cast<float>(tau * (logdet[c] - mean_ld) + constant_offset);
  }
  stats->mqdf_scale = static_cast<float>(delta / tau);

  // Diagonal tables: divisors v = variance / (64000 t), t chosen so that the
  // median variance gets the divisor 48.
  std::vector<double> all;
  all.reserve(static_cast<size_t>(classes) * kDim);
  for (int c = 0; c < classes; ++c) {
    for (int k = 0; k < kDim; ++k) all.push_back(cov[c](k, k));
  }
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  double t = all[all.size() / 2] / (64000.0 * 48.0);
  stats->diagonal.assign(static_cast<size_t>(classes) * (kDim + 4), 0);
  std::vector<double> diag_ld(classes, 0.0);
  for (int c = 0; c < classes; ++c) {
    uint8_t* record = &stats->diagonal[static_cast<size_t>(c) * (kDim + 4)];
    double ld = 0.0;
    for (int k = 0; k < kDim; ++k) {
      long v = std::lround(cov[c](k, k) / (64000.0 * t));
      v = std::max(1L, std::min(255L, v));
      record[k] = static_cast<uint8_t>(v);
      ld += std::log(static_cast<double>(v) * 64000.0 * t);
    }
    diag_ld[c] = ld;
  }
  double mean_dld = 0.0;
  for (int c = 0; c < classes; ++c) mean_dld += diag_ld[c] / classes;
  for (int c = 0; c < classes; ++c) {
    float k = static_cast<float>(t * (diag_ld[c] - mean_dld) + constant_offset);
    std::memcpy(&stats->diagonal[static_cast<size_t>(c) * (kDim + 4) + kDim], &k, 4);
  }
}

std::vector<double> TwinRatios(const Samples& samples, const std::vector<float>& reduced,
                               const std::vector<int16_t>& means, int classes, int threads) {
  std::vector<double> spread(classes, 0.0);
  std::vector<int> count(classes, 0);
  for (size_t i = 0; i < samples.count(); ++i) {
    int c = samples.labels[i];
    if (c < 0 || c >= classes) continue;
    double s = 0.0;
    for (int d = 0; d < kDim; ++d) {
      double e = reduced[i * kDim + d] - means[static_cast<size_t>(c) * kDim + d];
      s += e * e;
    }
    spread[c] += s;
    ++count[c];
  }
  std::vector<double> out(classes, 1e30);
  ParallelFor(classes, threads, [&](int c) {
    if (count[c] == 0) return;
    double nearest = 1e300;
    for (int o = 0; o < classes; ++o) {
      if (o == c) continue;
      double s = 0.0;
      for (int d = 0; d < kDim; ++d) {
        double e = static_cast<double>(means[static_cast<size_t>(c) * kDim + d]) -
                   means[static_cast<size_t>(o) * kDim + d];
        s += e * e;
      }
      nearest = std::min(nearest, s);
    }
    out[c] = nearest / std::max(spread[c] / count[c], 1e-9);
  });
  return out;
}

namespace {

// The largest ratio a table holds; larger needs are not learned.
constexpr float kRatioCeiling = 32.0f;

// The smallest ratio r with r x b0 > d in single precision, as the pruning
// limit computes it; +infinity when no ratio reaches d (b0 not above 0, or d
// not finite).
float RatioReaching(float d, float b0) {
  if (!(b0 > 0.0f) || !(d < std::numeric_limits<float>::infinity())) {
    return std::numeric_limits<float>::infinity();
  }
  float r = d / b0;
  while (!(r * b0 > d)) r = std::nextafter(r, std::numeric_limits<float>::infinity());
  return r;
}

// The ratio a list's best class needs for the entry at distance d to stay:
// none when d is below b[5] (the limit is never below it), else the ratio
// that brings ratio x b[0] above d.
float RatioNeeded(float d, const zishi::CoarseBest& best) {
  return d < best.b[5] ? 0.0f : RatioReaching(d, best.b[0]);
}

// The position of class t among the first count entries, or -1.
int32_t PositionOf(const zishi::Candidate* list, int32_t count, int t) {
  for (int32_t e = 0; e < count; ++e) {
    if (list[e].id == t) return e;
  }
  return -1;
}

// What the two prunings meant for one sample read in one direction.
struct SearchTrace {
  bool collected = false;
  uint16_t best1 = 0;  // the best class of the collection
  float need1 = 0.0f;  // the ratio best1 needs to keep the true class
  bool first = false;  // the true class among the first keep (second pass)
  uint16_t best2 = 0;  // the best class after the completion
  float need2 = 0.0f;
  bool final = false;  // at most second keep entries as near as the true class
};

// Runs the library's coarse search on the chunked samples, for each sample
// in each direction its class is read in (bit d of directions[i]: options
// bit 0 = d), and hands every trace to visit(sample, direction, trace).  The
// first pass (second = false) stops at the collection; the second runs the
// first pruning with the model's coarse ratios and the completion.
template <typename Visit>
void TraceSearch(const zishi::Model* model, const Samples& samples, const std::vector<uint8_t>& directions,
                 int chunk, size_t chunk_size, bool second, Visit visit) {
  const zishi::CoarseKeeps keeps = zishi::CoarseKeepsOf(model);
  std::vector<zishi::Candidate> list(static_cast<size_t>(model->classes) + 1);
  float features[kFeat];
  float x[kDim];
  const size_t first = static_cast<size_t>(chunk) * chunk_size;
  const size_t last = std::min(samples.count(), first + chunk_size);
  for (size_t i = first; i < last; ++i) {
    if (directions[i] == 0) continue;
    const int t = samples.labels[i];
    const uint8_t* row = samples.row(i);
    for (int k = 0; k < kFeat; ++k) features[k] = row[k];
    zishi::ProjectFeatures(model, features, x);
    for (uint8_t d = 0; d < 2; ++d) {
      if ((directions[i] & (1u << d)) == 0) continue;
      SearchTrace trace;
      int32_t n = zishi::CollectCoarse(model, x, d, list.data());
      const int32_t at = PositionOf(list.data(), n, t);
      trace.collected = at >= 0;
      if (trace.collected) {
        zishi::CoarseBest best;
        zishi::TrackCoarseBest(list.data(), n, &best);
        trace.best1 = best.best;
        trace.need1 = RatioNeeded(list[at].dist, best);
        if (second) {
          n = zishi::PruneCoarse(model, list.data(), n,
                                 zishi::CoarsePruningLimit(model->coarse_ratio[best.best], best), keeps.first);
          const int32_t kept = PositionOf(list.data(), n, t);
          trace.first = kept >= 0;
          if (trace.first) {
            zishi::CompleteCoarse(model, x, list.data(), n);
            zishi::TrackCoarseBest(list.data(), n, &best);
            const float dt = list[kept].dist;
            trace.best2 = best.best;
            trace.need2 = RatioNeeded(dt, best);
            // However the final sort orders equal distances, the true class
            // is in the final list when no more than the final keep are as
            // near.
            int32_t as_near = 0;
            for (int32_t e = 0; e < n; ++e) as_near += list[e].dist <= dt ? 1 : 0;
            trace.final = as_near <= keeps.second;
          }
        }
      }
      visit(i, d, trace);
    }
  }
}

// The largest need of every best class, over the chunks in order.
// A ratio table entry: the largest need of the class times the margin, at
// least the floor, at most kRatioCeiling.
std::vector<float> RatioTable(const std::vector<std::vector<float>>& needs, int classes,
                              const RatioLimits& limits) {
  std::vector<float> table(classes, 0.0f);
  for (const std::vector<float>& chunk : needs) {
    for (int c = 0; c < classes; ++c) table[c] = std::max(table[c], chunk[c]);
  }
  for (float& r : table) r = std::max(limits.floor, std::min(kRatioCeiling, r * limits.margin));
  return table;
}

}  // namespace

void LearnRatioTables(zishi::Model* model, const Samples& samples, int threads, RatioLearning* out,
                      const RatioLimits& limits) {
  const int classes = model->classes;
  // The directions each sample's class is read in: a bracket class only in
  // the one that collects it, the ellipsis in neither.
  std::vector<uint8_t> directions(samples.count(), 0);
  for (size_t i = 0; i < samples.count(); ++i) {
    const int t = samples.labels[i];
    if (t < 0 || t >= classes) continue;
    const uint16_t cls = static_cast<uint16_t>(t);
    const bool horizontal = zishi::IsHorizontalBracketClass(model, cls);
    const bool vertical = zishi::IsVerticalBracketClass(model, cls);
    directions[i] = static_cast<uint8_t>((vertical ? 0 : 1) | (horizontal ? 0 : 2));
  }
  const size_t kChunk = 1024;
  const int chunks = static_cast<int>((samples.count() + kChunk - 1) / kChunk);
  std::vector<std::vector<float>> needs(chunks);

  // First pass: the coarse ratios, from the collection alone.
  ParallelFor(chunks, threads, [&](int chunk) {
    std::vector<float>& need = needs[chunk];
    need.assign(classes, 0.0f);
    TraceSearch(model, samples, directions, chunk, kChunk, false,
                [&](size_t, uint8_t, const SearchTrace& trace) {
                  if (trace.collected && trace.need1 <= kRatioCeiling) {
                    need[trace.best1] = std::max(need[trace.best1], trace.need1);
                  }
                });
  });
  out->coarse_ratio = RatioTable(needs, classes, limits);
  std::copy(out->coarse_ratio.begin(), out->coarse_ratio.end(), model->coarse_ratio);

  // Second pass: the first pruning as the learned table makes it, then the
  // fine ratios.  The traces are kept for the claims.
  std::vector<SearchTrace> traces(samples.count() * 2);
  ParallelFor(chunks, threads, [&](int chunk) {
    std::vector<float>& need = needs[chunk];
    need.assign(classes, 0.0f);
    TraceSearch(model, samples, directions, chunk, kChunk, true,
                [&](size_t i, uint8_t d, const SearchTrace& trace) {
                  traces[i * 2 + d] = trace;
                  if (trace.first && trace.need2 <= kRatioCeiling) {
                    need[trace.best2] = std::max(need[trace.best2], trace.need2);
                  }
                });
  });
  out->fine_ratio = RatioTable(needs, classes, limits);
  std::copy(out->fine_ratio.begin(), out->fine_ratio.end(), model->fine_ratio);

  out->recall = RecallStats();
  out->kept.assign(samples.count(), 0);
  for (size_t i = 0; i < samples.count(); ++i) {
    for (uint8_t d = 0; d < 2; ++d) {
      if ((directions[i] & (1u << d)) == 0) continue;
      const SearchTrace& trace = traces[i * 2 + d];
      ++out->recall.tried;
      if (!trace.collected) continue;
      ++out->recall.collected;
      if (!trace.first) continue;  // the second pass pruned with the learned table
      ++out->recall.first;
      if (!(trace.need2 <= out->fine_ratio[trace.best2]) || !trace.final) continue;
      ++out->recall.final;
      out->kept[i] |= static_cast<uint8_t>(1u << d);
    }
  }
}

}  // namespace zishi_tools
