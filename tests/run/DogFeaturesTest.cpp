#include "run/DogFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A flat n x n grid of unit size with three smooth colour channels and one constant one in
// the source; the target is scale x source + 10, channel by channel.
template <class Real, unsigned int Channels>
void FillGrid(FlowData<Real, Channels, FEM::BASIS_VECTOR_WHITNEY> &flowData, int n, double scale = 2) {
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const double x = double(i) / (n - 1), y = double(j) / (n - 1);
      flowData.vertices.push_back(Point3D<Real>(x, y, 0.2 * x * y));
      Point<Real, Channels> s;
      s[0] = 100 + 60 * std::sin(6 * x) * std::cos(5 * y);
      s[1] = 50 + 40 * std::cos(9 * x + 4 * y) + (i * 7 + j * 3) % 5;  // with some fine detail
      s[2] = 7;                                                        // constant: no high-pass part
      Point<Real, Channels> t;
      for (int c = 0; c < 3; c++) t[c] = Real(scale * s[c] + 10);
      flowData.signals[0].push_back(s);
      flowData.signals[1].push_back(t);
    }
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int v = j * n + i;
      flowData.triangles.push_back({v, v + 1, v + n + 1});
      flowData.triangles.push_back({v, v + n + 1, v + n});
    }
  flowData.mesh.reset(new FEM::RiemannianMesh<Real>(flowData.triangles[0].data(), flowData.triangles.size()));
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

// Sets a float option for the scope of a test.
struct OptionSetting {
  OptionSetting(cmdLineParameter<float> &option, float value) : option(option), saved(option.value) {
    option.value = value;
  }
  ~OptionSetting() { option.value = saved; }
  cmdLineParameter<float> &option;
  float saved;
};
struct DogWeightSetting : OptionSetting {
  explicit DogWeightSetting(float w) : OptionSetting(DogWeight, w) {}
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
      {5, 1, 1e-29, 0, 0},      // a high-pass variance at the rounding level of the channel
      {5, 1, 1e-26, 0, 2e13},   // a small one above it
      {nan, 1, 2, 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(FeatureScale(c.eF, c.mF, c.eG, c.mG), c.scale) << c.eF << " " << c.eG;
}

// Without smoothing the smoothed copy is the channel itself and the high-pass part is rounding
// noise, which must not be blown up to the channel's variance: the features of source + 10
// are the source's plus 10, in both precisions.
template <class Real>
class DogFeaturesWithoutSmoothing : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DogFeaturesWithoutSmoothing, Reals);

TYPED_TEST(DogFeaturesWithoutSmoothing, SourcePlusConstantShiftsTheFeaturesByTheConstant) {
  using Real = TypeParam;
  DogWeightSetting weight(1.f);
  OptionSetting smooth(DogSmooth, 0.f);
  FlowData<Real, 3, FEM::BASIS_VECTOR_WHITNEY> flowData;
  FillGrid(flowData, 12, 1.0);
  SetDifferenceOfGaussiansFeatures(flowData);
  const Real tolerance = 64 * std::numeric_limits<Real>::epsilon() * 200;
  for (size_t v = 0; v < flowData.vertices.size(); v++)
    for (int c = 0; c < 3; c++)
      ASSERT_NEAR(flowData.signals[1][v][c], flowData.signals[0][v][c] + 10, tolerance) << v << " " << c;
}

}  // namespace
