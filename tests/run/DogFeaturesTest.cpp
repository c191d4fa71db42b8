#include "run/DogFeatures.h"

#include <gtest/gtest.h>

#include <cmath>

#include <omp.h>

namespace {

// A flat n x n grid of unit size with three smooth colour channels and one constant one in
// the source; the target is 2 x source + 10, channel by channel.
template <unsigned int Channels>
void FillGrid(FlowData<double, Channels, FEM::BASIS_VECTOR_WHITNEY> &flowData, int n) {
  omp_set_num_threads(4);  // tiny problems: a few threads keep a busy machine from spin-waiting
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const double x = double(i) / (n - 1), y = double(j) / (n - 1);
      flowData.vertices.push_back(Point3D<double>(x, y, 0.2 * x * y));
      Point<double, Channels> s;
      s[0] = 100 + 60 * std::sin(6 * x) * std::cos(5 * y);
      s[1] = 50 + 40 * std::cos(9 * x + 4 * y) + (i * 7 + j * 3) % 5;  // with some fine detail
      s[2] = 7;                                                        // constant: no high-pass part
      Point<double, Channels> t;
      for (int c = 0; c < 3; c++) t[c] = 2 * s[c] + 10;
      flowData.signals[0].push_back(s);
      flowData.signals[1].push_back(t);
    }
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int v = j * n + i;
      flowData.triangles.push_back({v, v + 1, v + n + 1});
      flowData.triangles.push_back({v, v + n + 1, v + n});
    }
  flowData.mesh.reset(new FEM::RiemannianMesh<double>(flowData.triangles[0].data(), flowData.triangles.size()));
  flowData.mesh->SetMetricFromEmbedding(flowData.vertices.data());
  ASSERT_TRUE(flowData.mesh->NormalizeArea());
  flowData.InitializeFittingSystem();
}

// Mean and variance over the surface of channel c of signal k.
template <unsigned int Channels>
std::array<double, 2> MeanAndVariance(const FlowData<double, Channels, FEM::BASIS_VECTOR_WHITNEY> &flowData, int k,
                                      int c, double scale = 1) {
  std::vector<double> f, Mf(flowData.vertices.size());
  for (const auto &value : flowData.signals[k]) f.push_back(value[c] / scale);
  flowData.scalarMass.Multiply(f.data(), Mf.data(), 0);
  const double mean = flowData.mesh->Integrate(f.data());
  return {mean, Dot(f.data(), Mf.data(), f.size()) - mean * mean};
}

struct DogWeightSetting {
  explicit DogWeightSetting(float w) : saved(DogWeight.value) { DogWeight.value = w; }
  ~DogWeightSetting() { DogWeight.value = saved; }
  float saved;
};

TEST(DogFeatures, ThreeChannelFeaturesKeepMeanAndVarianceOfTheirChannel) {
  DogWeightSetting weight(1.f);
  FlowData<double, 3, FEM::BASIS_VECTOR_WHITNEY> flowData;
  FillGrid(flowData, 12);
  const auto colors = flowData.signals[0];
  std::array<double, 2> before[3];
  for (int c = 0; c < 3; c++) before[c] = MeanAndVariance(flowData, 0, c);

  SetDifferenceOfGaussiansFeatures(flowData);

  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    const std::array<double, 2> after = MeanAndVariance(flowData, 0, c);
    EXPECT_NEAR(after[0], before[c][0], 1e-9 * std::abs(before[c][0]));
    EXPECT_NEAR(after[1], before[c][1], 1e-6 * before[c][1]);
    double change = 0;  // the features are not the colour itself
    for (size_t v = 0; v < colors.size(); v++) change += std::abs(flowData.signals[0][v][c] - colors[v][c]);
    EXPECT_GT(change, 1.0);
  }
  // A constant channel has no high-pass part: its feature is its mean, never NaN.
  for (const auto &value : flowData.signals[0]) EXPECT_NEAR(value[2], 7.0, 1e-9);
  // The target is 2 x source + 10 channel by channel, and so are its features.
  for (size_t v = 0; v < colors.size(); v++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(flowData.signals[1][v][c], 2 * flowData.signals[0][v][c] + 10, 1e-6) << v << " " << c;
}

TEST(DogFeatures, SixChannelsBlendColourAndTheSameFeatures) {
  FlowData<double, 3, FEM::BASIS_VECTOR_WHITNEY> three;
  FlowData<double, 6, FEM::BASIS_VECTOR_WHITNEY> six;
  {
    DogWeightSetting weight(1.f);
    FillGrid(three, 10);
    SetDifferenceOfGaussiansFeatures(three);
  }
  DogWeightSetting weight(0.25f);
  FillGrid(six, 10);
  const auto colors = six.signals[1];
  SetDifferenceOfGaussiansFeatures(six);
  for (size_t v = 0; v < colors.size(); v++)
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(six.signals[1][v][c], 0.75 * colors[v][c], 1e-12 * std::abs(colors[v][c]));
      EXPECT_NEAR(six.signals[1][v][c + 3], 0.25 * three.signals[1][v][c], 1e-9 * std::abs(three.signals[1][v][c]) + 1e-9);
    }
}

TEST(DogFeatures, ZeroWeightLeavesTheSignalsAlone) {
  DogWeightSetting weight(0.f);
  FlowData<double, 3, FEM::BASIS_VECTOR_WHITNEY> flowData;
  FillGrid(flowData, 6);
  const auto source = flowData.signals[0];
  SetDifferenceOfGaussiansFeatures(flowData);
  for (size_t v = 0; v < source.size(); v++) EXPECT_TRUE(flowData.signals[0][v] == source[v]);
}

TEST(DogFeatures, FeatureScaleWithoutPositiveHighPassVarianceIsZero) {
  struct Case {
    double eF, mF, eG, mG, scale;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {5, 1, 2, 1, 2},          // variances 4 and 1
      {5, 1, 1, 1, 0},          // no high-pass variance
      {5, 1, 0.5, 1, 0},        // negative high-pass variance (rounding)
      {0.5, 1, 2, 1, 0},        // negative channel variance
      {5, 1, 1e-310, 0, 0},     // a quotient too large to be finite
      {1 + 1e-17, 1, 2, 1, 0},  // a channel variance at the rounding level of its values
      {nan, 1, 2, 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(FeatureScale(c.eF, c.mF, c.eG, c.mG), c.scale) << c.eF << " " << c.eG;
}

}  // namespace
