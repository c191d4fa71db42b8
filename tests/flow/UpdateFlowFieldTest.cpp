// One flow update step: search directions, the Gram system, the update and its reports.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "flow/FlowGrid.h"
#include "flow/UpdateFlowField.h"

namespace {

constexpr double kSSmooth = 0.003, kVfSmooth = 1e6;  // the first level's default weights

Point<double, 3> Wave(double x, double y) {
  return Point<double, 3>(std::sin(2 * M_PI * (1.1 * x + 0.3)) + 0.5 * std::cos(2 * M_PI * 1.7 * y),
                          std::cos(2 * M_PI * (0.8 * x - 1.3 * y)), 0.4 * std::sin(2 * M_PI * (2.1 * x + 0.6 * y)));
}
template <class Real>
Point<Real, 3> Source(double x, double y) {
  const Point<double, 3> p = Wave(x, y);
  return Point<Real, 3>(p[0], p[1], p[2]);
}
template <class Real>
Point<Real, 3> Target(double x, double y) {
  return Source<Real>(x - 0.04, y + 0.025);
}

// Sets the option flags that the step reads, clearing them again on destruction.
struct Flags {
  Flags(bool verbose, bool error, bool stats) {
    Verbose.isSet = verbose;
    Error.isSet = error;
    Stats.isSet = stats;
  }
  ~Flags() { Verbose.isSet = Error.isSet = Stats.isSet = Exp.isSet = Average.isSet = false; }
};

template <unsigned int Dim, class Real, FEM::BasisType B>
FlowFieldStats<Real> Step(FlowData<Real, 3, B> &fd, double vfSmooth = kVfSmooth) {
  return UpdateFlowField<Real, 3, Dim>(fd, Real(kSSmooth), Real(0), Real(vfSmooth));
}

// The update of one step from zero flow, which the flow is reset to afterwards.
template <unsigned int Dim, class Real, FEM::BasisType B>
Eigen::VectorXd StepFromZero(FlowData<Real, 3, B> &fd, double vfSmooth) {
  std::fill(fd.flow.begin(), fd.flow.end(), Real(0));
  Step<Dim>(fd, vfSmooth);
  const Eigen::VectorXd delta = DenseVector(fd.flow.data(), fd.flow.size());
  std::fill(fd.flow.begin(), fd.flow.end(), Real(0));
  return delta;
}

// The flow as plane vectors at every barycentre. "vector conforming" coefficients are unique
// only up to constants (a constant gradient or rotated part is no field), so flows are
// compared as fields.
template <class Real, FEM::BasisType B>
Eigen::VectorXd Field(const FlowData<Real, 3, B> &fd) {
  const int T = (int)fd.triangles.size();
  Eigen::VectorXd f(2 * T);
  for (int t = 0; t < T; t++) f.segment<2>(2 * t) = PlaneFlow(fd, t);
  return f;
}
template <class Real, FEM::BasisType B>
Eigen::VectorXd Field(FlowData<Real, 3, B> &fd, const Eigen::VectorXd &coefficients) {
  const std::vector<Real> kept = fd.flow;
  for (size_t k = 0; k < kept.size(); k++) fd.flow[k] = Real(coefficients[k]);
  const Eigen::VectorXd f = Field(fd);
  fd.flow = kept;
  return f;
}

template <class B>
class UpdateStep : public ::testing::Test {};
struct Whitney {
  static constexpr FEM::BasisType Basis = FEM::BASIS_VECTOR_WHITNEY;
};
struct Conforming {
  static constexpr FEM::BasisType Basis = FEM::BASIS_VECTOR_CONFORMING;
};
using Bases = ::testing::Types<Whitney, Conforming>;
TYPED_TEST_SUITE(UpdateStep, Bases);

// Larger search spaces nest the smaller ones, so the data model q(d) = d'Dd - 2b'd of the
// update never rises with the search dimension; search 1 is the closed formula
// ((x0'b) / (x0'Dx0)) x0 with x0 = A^-1 b, D and b scaled to the stiffness's Frobenius norm.
// At smoothness weight 1 the search vectors stay far from dependent up to 8 of them and become
// numerically dependent beyond; the default weights are taken on the flow-recovery grid.
TYPED_TEST(UpdateStep, SearchDimensionsLowerTheDataModel) {
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, false);
  FlowData<double, 3, B> fd;
  BuildGrid<double, 3, B>(fd, 10, Source<double>, Target<double>);
  const DataModel q = CurrentDataModel(fd, kSSmooth);

  double previous = 0;
  ForEachSearchDimension([&](auto dim) {
    constexpr unsigned int Dim = decltype(dim)::value;
    const Eigen::VectorXd delta = StepFromZero<Dim>(fd, 1.0);
    ASSERT_TRUE(delta.allFinite()) << "search " << Dim;
    const double value = q(delta);
    EXPECT_LE(value, previous + 1e-6 * std::abs(previous)) << "search " << Dim;
    EXPECT_LT(value, 0) << "search " << Dim;
    previous = value;

    if (Dim == 1) {
      const size_t n = fd.flow.size();
      const double sumS = Dense(fd.vectorStiffness, n).squaredNorm();
      double sumD = 0;
      for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < fd.dataMatrix.rowSizes[i]; j++) sumD += std::pow(fd.dataMatrix.rows[i][j].value, 2);
      // After the step the data matrix holds the scaled values: its norm is that of S.
      EXPECT_NEAR(sumD, sumS, 1e-9 * sumS);
      const Eigen::MatrixXd D(q.D);
      const double s = std::sqrt(sumD / D.squaredNorm());
      const Eigen::MatrixXd A = Dense(fd.vectorSystem, n);
      const Eigen::VectorXd x0 = A.ldlt().solve(s * q.b);
      const Eigen::VectorXd expected = (x0.dot(s * q.b) / x0.dot(s * D * x0)) * x0;
      const Eigen::VectorXd field = Field(fd, delta), expectedField = Field(fd, expected);
      EXPECT_LT((field - expectedField).norm(), 1e-7 * expectedField.norm());
    }
  });
}

// A step uses its search vectors by direction alone. With vfMass 0 the system A holds no M, so
// scaling M by 2^-100 shrinks x_k = A^-1 M x_(k-1) by 2^-100k (a power of two, so exactly) and
// leaves every direction as it was: the step must fit the data model as well as before. The
// search vectors are far from dependent at smoothness weight 1, so every search dimension has
// directions to lose. (Each product shrinks a vector by a large factor at the default weights
// too; vectors used at their own length underflow, and the larger search spaces then drop
// directions or fit the rounding noise of the tiny ones.) One thread, so that both steps sum
// in the same order.
template <class C>
class SearchVectorLength : public ::testing::Test {};
TYPED_TEST_SUITE(SearchVectorLength, GridConfigs);

TYPED_TEST(SearchVectorLength, ShrunkenSearchVectorsFitTheDataModelAlike) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, false);
  struct OneThread {
    const int threads = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(threads); }
  } oneThread;
  FlowData<Real, 3, B> plain, shrunken;
  BuildGrid<Real, 3, B>(plain, 10, Source<Real>, Target<Real>);
  BuildGrid<Real, 3, B>(shrunken, 10, Source<Real>, Target<Real>);
  shrunken.vectorMass *= Real(std::ldexp(1.0, -100));
  const DataModel q = CurrentDataModel(plain, kSSmooth);
  ForEachSearchDimension([&](auto dim) {
    constexpr unsigned int Dim = decltype(dim)::value;
    const double expected = q(StepFromZero<Dim>(plain, 1.0)), value = q(StepFromZero<Dim>(shrunken, 1.0));
    EXPECT_LT(expected, 0) << "search " << Dim;
    EXPECT_NEAR(value, expected, 1e-5 * std::abs(expected)) << "search " << Dim;
  });
}

// Equal source and target at zero flow make b = 0 and G = 0: every step warns once and leaves
// the flow exactly as it was, in every search dimension and precision. Constant signals have
// no data term at all, also when source and target differ.
template <class C>
class ZeroRightHandSide : public ::testing::Test {};
TYPED_TEST_SUITE(ZeroRightHandSide, GridConfigs);

TYPED_TEST(ZeroRightHandSide, LeavesFlowUnchanged) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, false);
  struct Case {
    const char *what;
    GridSignal<Real, 3> source, target;
  };
  const Case cases[] = {
      {"equal", Source<Real>, Source<Real>},
      {"equal constants", [](double, double) { return Point<Real, 3>(1, 2, 3); },
       [](double, double) { return Point<Real, 3>(1, 2, 3); }},
      {"different constants", [](double, double) { return Point<Real, 3>(100, 100, 100); },
       [](double, double) { return Point<Real, 3>(120, 110, 100); }},
      // The smoothing solve of a large mesh leaves a constant with noise of some hundred
      // rounding units of the signals less their shared centre (here 10); that noise must not
      // be fitted either.
      {"different constants with rounding noise",
       [](double x, double y) {
         const Real noise = Real(2000) * std::numeric_limits<Real>::epsilon() * Real(std::sin(7 * x + 3 * y));
         return Point<Real, 3>(100, 100, 100) + Point<Real, 3>(noise, noise, noise);
       },
       [](double x, double y) {
         const Real noise = Real(2000) * std::numeric_limits<Real>::epsilon() * Real(std::cos(5 * x - 2 * y));
         return Point<Real, 3>(120, 110, 100) + Point<Real, 3>(noise, noise, noise);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FlowData<Real, 3, B> fd;
    BuildGrid<Real, 3, B>(fd, 6, c.source, c.target);
    const std::vector<Real> before = fd.flow;
    ForEachSearchDimension([&](auto dim) {
      constexpr unsigned int Dim = decltype(dim)::value;
      ::testing::internal::CaptureStderr();
      UpdateFlowField<Real, 3, Dim>(fd, Real(kSSmooth), Real(0), Real(kVfSmooth));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n") << "search " << Dim;
      EXPECT_EQ(0, std::memcmp(before.data(), fd.flow.data(), before.size() * sizeof(Real))) << "search " << Dim;
    });
  }
}

// An offset shared by both signals changes neither the data term nor the test for signals
// without one: colours 1000 + 0.1 c fit as 0.1 c do, in both precisions.
TYPED_TEST(ZeroRightHandSide, SharedOffsetChangesNothing) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, true);
  auto scaled = [](const GridSignal<Real, 3> &f, double offset) {
    return [f, offset](double x, double y) { return f(x, y) * Real(0.1) + Point<Real, 3>(offset, offset, offset); };
  };
  FlowData<Real, 3, B> plain, shifted;
  BuildGrid<Real, 3, B>(plain, 8, scaled(Source<Real>, 0), scaled(Target<Real>, 0));
  BuildGrid<Real, 3, B>(shifted, 8, scaled(Source<Real>, 1000), scaled(Target<Real>, 1000));
  ::testing::internal::CaptureStderr();
  UpdateFlowField<Real, 3, 2>(plain, Real(kSSmooth), Real(0), Real(kVfSmooth));
  const FlowFieldStats<Real> b = UpdateFlowField<Real, 3, 2>(shifted, Real(kSSmooth), Real(0), Real(kVfSmooth));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(b.errorAfter[0], Real(0.5) * b.errorBefore[0]);
  const Eigen::VectorXd fa = Field(plain), fb = Field(shifted);
  // Float keeps about 2^-23 of 1000 of each colour: the fields agree to that.
  EXPECT_LT((fa - fb).norm(), (std::is_same<Real, float>::value ? 2e-2 : 1e-8) * fa.norm());
}

// A step depends on neither the thread timing nor the thread count: its sums are taken in
// blocks that depend only on their number of terms, so two set-ups and two steps on 1 and on 4
// threads give the same flow and statistics bit for bit (an OpenMP reduction would not).
TYPED_TEST(ZeroRightHandSide, StepsRepeatBitForBitAtAnyThreadCount) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, true);
  const int threads = omp_get_max_threads();
  std::vector<Real> flows[2];
  std::vector<FlowFieldStats<Real>> stats[2];
  for (int run = 0; run < 2; run++) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    FlowData<Real, 3, B> fd;
    BuildGrid<Real, 3, B>(fd, 12, Source<Real>, Target<Real>);
    for (int step = 0; step < 2; step++) stats[run].push_back(UpdateFlowField<Real, 3, 2>(fd, Real(kSSmooth), Real(0), Real(kVfSmooth)));
    flows[run] = fd.flow;
  }
  omp_set_num_threads(threads);
  ASSERT_EQ(flows[0].size(), flows[1].size());
  EXPECT_EQ(0, std::memcmp(flows[0].data(), flows[1].data(), flows[0].size() * sizeof(Real)));
  for (int step = 0; step < 2; step++) {
    const FlowFieldStats<Real> &a = stats[0][step], &b = stats[1][step];
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(a.errorBefore[k], b.errorBefore[k]) << "step " << step;
      EXPECT_EQ(a.errorAfter[k], b.errorAfter[k]) << "step " << step;
    }
    EXPECT_EQ(a.flowMass, b.flowMass) << "step " << step;
    EXPECT_EQ(a.flowStiffness, b.flowStiffness) << "step " << step;
  }
}

// A flow along the null space of the conforming basis (constant potentials: no field) has mass
// and stiffness 0 up to the rounding of their sums, which may be negative; the statistics read
// such a form as 0, so that the smoothness ratio of a finite flow is never the root of a
// negative number. The sign of the rounding depends on the grid, so several grids are taken.
// Constant signals leave the flow as it is. The Whitney basis has no such null space.
template <class C>
class ConformingNullSpace : public ::testing::Test {};
using ConformingConfigs = ::testing::Types<GridConfig<float, FEM::BASIS_VECTOR_CONFORMING>,
                                           GridConfig<double, FEM::BASIS_VECTOR_CONFORMING>>;
TYPED_TEST_SUITE(ConformingNullSpace, ConformingConfigs);

TYPED_TEST(ConformingNullSpace, FlowHasNoNegativeMassOrStiffness) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, true);
  const double parts[][2] = {{1, 0}, {0, 1}, {1, 1}, {-3.7, 0.3}, {1e3, -1e3}, {0.1, 7}};
  for (const int n : {6, 9, 12}) {
    FlowData<Real, 3, B> fd;
    BuildGrid<Real, 3, B>(
        fd, n, [](double, double) { return Point<Real, 3>(1, 2, 3); }, [](double, double) { return Point<Real, 3>(1, 2, 3); });
    for (const auto &part : parts) {
      for (size_t v = 0; v < fd.flow.size() / 2; v++) {
        fd.flow[2 * v] = Real(part[0]);
        fd.flow[2 * v + 1] = Real(part[1]);
      }
      ::testing::internal::CaptureStderr();
      const FlowFieldStats<Real> stats = UpdateFlowField<Real, 3, 1>(fd, Real(kSSmooth), Real(0), Real(kVfSmooth));
      ::testing::internal::GetCapturedStderr();
      EXPECT_GE(stats.flowMass, Real(0)) << "grid " << n << ", flow " << part[0] << " " << part[1];
      EXPECT_GE(stats.flowStiffness, Real(0)) << "grid " << n << ", flow " << part[0] << " " << part[1];
    }
  }
}

// Scaling both signals by k leaves the update unchanged (the data term's scale divides k^2
// out) and multiplies the fitting errors by k^2; the errors after one step are the errors
// before the next.
TYPED_TEST(UpdateStep, SignalScaleAndErrorChain) {
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, true);
  const double k = 7;
  FlowData<double, 3, B> plain, scaled;
  BuildGrid<double, 3, B>(plain, 8, Source<double>, Target<double>);
  BuildGrid<double, 3, B>(
      scaled, 8, [&](double x, double y) { return Source<double>(x, y) * k; },
      [&](double x, double y) { return Target<double>(x, y) * k; });
  FlowFieldStats<double> last;
  for (int step = 0; step < 3; step++) {
    const FlowFieldStats<double> a = Step<2>(plain), c = Step<2>(scaled);
    const Eigen::VectorXd fa = Field(plain), fc = Field(scaled);
    EXPECT_LT((fa - fc).norm(), 1e-6 * fa.norm()) << "step " << step;
    for (int f = 0; f < 2; f++) {
      EXPECT_NEAR(c.errorBefore[f], k * k * a.errorBefore[f], 1e-6 * c.errorBefore[f]);
      EXPECT_NEAR(c.errorAfter[f], k * k * a.errorAfter[f], 1e-6 * c.errorAfter[f]);
      if (step == 0) {
        EXPECT_LT(a.errorAfter[f], a.errorBefore[f]);
      }
      if (step > 0) {
        EXPECT_NEAR(a.errorBefore[f], last.errorAfter[f], 1e-10 * last.errorAfter[f]);
      }
    }
    last = a;
  }
}

// Single and double precision take the same steps up to rounding.
TYPED_TEST(UpdateStep, FloatAgreesWithDouble) {
  constexpr FEM::BasisType B = TypeParam::Basis;
  Flags flags(false, false, true);
  FlowData<float, 3, B> f;
  FlowData<double, 3, B> d;
  BuildGrid<float, 3, B>(f, 8, Source<float>, Target<float>);
  BuildGrid<double, 3, B>(d, 8, Source<double>, Target<double>);
  for (int step = 0; step < 2; step++) {
    const FlowFieldStats<float> sf = UpdateFlowField<float, 3, 2>(f, float(kSSmooth), 0.f, float(kVfSmooth));
    const FlowFieldStats<double> sd = Step<2>(d);
    const Eigen::VectorXd ff = Field(f), fd = Field(d);
    EXPECT_LT((ff - fd).norm(), 1e-3 * fd.norm()) << "step " << step;
    EXPECT_NEAR(sf.errorAfter[0], sd.errorAfter[0], 1e-3 * sd.errorAfter[0]);
    EXPECT_NEAR(sf.flowStiffness, sd.flowStiffness, 1e-2 * sd.flowStiffness);
  }
}

// What the flags print (standard output, in this order) and which statistics they compute.
TEST(UpdateStepReports, LinesAndStatisticsPerFlag) {
  FlowData<double, 3, FEM::BASIS_VECTOR_CONFORMING> fd;
  BuildGrid<double, 3, FEM::BASIS_VECTOR_CONFORMING>(fd, 5, Source<double>, Target<double>);
  auto bracket = [](const SparseMatrix<double, int> &m) {
    size_t entries = 0;
    for (size_t i = 0; i < m.rowCount; i++) entries += m.rowSizes[i];
    char s[128];
    snprintf(s, sizeof(s), "\\[%d x %d: %f\\]", (int)m.rowCount, (int)m.rowCount, double(entries) / m.rowCount);
    return std::string(s);
  };
  const std::string time = "[0-9]+\\.[0-9]{2}", g = "[-+0-9.e]+";
  const std::string smoothing = "\tSet / Solved system: " + time + " / " + time + " \\(s\\) " + bracket(fd.scalarSystem) + "\n";
  const std::string solve = "\tSet / Updated / Solved system: " + time + " / " + time + " / " + time + " \\(s\\) " +
                            bracket(fd.vectorSystem) + "\n";
  const std::string norms = "\t\tFlow-field mass/stiffness: " + g + " / " + g + " -> " + g + "\n";
  const std::string error = "\t\\[ERROR\\] \\[" + g + " " + g + "\\] -> \\[" + g + " " + g + "\\]\n";

  struct Case {
    bool verbose, error, stats;
    std::string out;
    bool errors, norms;  // statistics expected to be computed
  };
  const Case cases[] = {
      {false, false, false, "", false, false},
      {true, false, false, smoothing + solve + norms, false, true},
      {false, true, false, error, true, false},
      {false, false, true, "", true, true},
      {true, true, true, smoothing + solve + norms + error, true, true},
  };
  Eigen::VectorXd reference;
  for (const Case &c : cases) {
    Flags flags(c.verbose, c.error, c.stats);
    std::fill(fd.flow.begin(), fd.flow.end(), 0.0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const FlowFieldStats<double> s = Step<4>(fd);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    SCOPED_TRACE(::testing::Message() << "verbose " << c.verbose << " error " << c.error << " stats " << c.stats);
    EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
    EXPECT_EQ(err, "");
    for (double v : {s.errorBefore[0], s.errorBefore[1], s.errorAfter[0], s.errorAfter[1]}) EXPECT_EQ(v > 0, c.errors) << v;
    for (double v : {s.flowMass, s.flowStiffness}) EXPECT_EQ(v > 0, c.norms) << v;
    // The update itself does not depend on what is reported.
    const Eigen::VectorXd flow = Field(fd);
    if (reference.size() == 0) reference = flow;
    EXPECT_LT((flow - reference).norm(), 1e-6 * reference.norm());
  }
}

}  // namespace
