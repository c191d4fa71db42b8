#pragma once
// One step of the flow fit.
//
//   1. smooth both signals, less their shared centre, with the scalar system (weight sSmooth);
//   2. warp the smoothed source half a flow step back and the smoothed target half a step on;
//   3. build the linearised data term of the warped pair (matrix D and right-hand side b) and
//      scale both so that D has the Frobenius norm of the vector stiffness S;
//   4. factorise A = vfMass M + vfSmooth S + D (all held in double in both precisions);
//   5. solve, in double, for Dim search vectors x_0 = A^-1 b, x_k = A^-1 M x_(k-1), each freed
//      of the basis's null space and scaled to unit length before it feeds the next solve (at
//      the default weights every product shrinks the vector by about 10^-7, which underflows
//      within a few steps);
//   6. add the combination of them that minimises the data model d'Dd - 2b'd over their span
//      to the flow, through a Gram system solved so that it stays bounded when the vectors are
//      nearly dependent (a vector dependent on the earlier ones up to rounding is left out);
//   7. report fitting errors, flow mass and stiffness as the options ask.
//
// Reads the flags of the options `verbose`, `exp`, `average`, `error` and `stats`. Progress
// lines go to the standard output: the smoothing line, the set / update / solve line and the
// flow mass and stiffness line (verbose), then the error line (error).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "flow/FlowData.h"
#include "linalg/GramSolve.h"
#include "linalg/OrderedSum.h"
#include "settings/Clock.h"
#include "settings/CmdLineOptions.h"

// Scales v (n values) to unit Euclidean length; a zero or non-finite length leaves it as it is.
// The squares are summed in double so that single-precision vectors of tiny entries keep their
// direction.
template <class Real>
void NormalizeSearchVector(Real *v, int n) {
  const double sum = OrderedSum(n, [v](long long k) { return double(v[k]) * double(v[k]); });
  if (!(sum > 0) || !std::isfinite(sum)) return;
  const double inverse = 1 / std::sqrt(sum);
#pragma omp parallel for schedule(static)
  for (int k = 0; k < n; k++) v[k] = Real(double(v[k]) * inverse);
}

// Per channel, the midpoint of the range of both signals: the constant that SmoothSignals
// takes off, so that the smoothed signals and their rounding do not depend on an offset that
// both signals share (the data term sees only their differences and gradients).
template <class Real, unsigned int Channels>
Point<Real, Channels> SignalCentre(const std::vector<Point<Real, Channels>> (&signals)[2]) {
  Point<Real, Channels> centre;
  for (unsigned int c = 0; c < Channels; c++) {
    bool any = false;
    Real lo = Real(0), hi = Real(0);
    for (const std::vector<Point<Real, Channels>> &signal : signals)
      for (const Point<Real, Channels> &value : signal) {
        if (!any || value[c] < lo) lo = value[c];
        if (!any || value[c] > hi) hi = value[c];
        any = true;
      }
    centre[c] = lo + (hi - lo) / Real(2);
  }
  return centre;
}

// True when every channel of both centred signals is constant up to rounding: its values differ
// by no more than the square root of Real's rounding unit times the largest magnitude of either
// signal. The signals are centred (see SignalCentre), so an offset shared by both changes
// neither side of the test. The smoothing solve leaves a constant signal constant only up to
// its own rounding, which grows with the mesh (about 100 rounding units at 65 thousand
// triangles), and a real signal varies far more than that (a colour level is 1/255 of its
// range).
template <class Real, unsigned int Channels>
bool ConstantUpToRounding(const std::vector<Point<Real, Channels>> (&signals)[2]) {
  Real magnitude = Real(0);
  for (const std::vector<Point<Real, Channels>> &signal : signals)
    for (const Point<Real, Channels> &value : signal)
      for (unsigned int c = 0; c < Channels; c++) magnitude = std::max(magnitude, Real(std::abs(value[c])));
  const Real tolerance = std::sqrt(std::numeric_limits<Real>::epsilon()) * magnitude;
  for (const std::vector<Point<Real, Channels>> &signal : signals)
    for (unsigned int c = 0; c < Channels; c++) {
      if (signal.empty()) continue;
      Real lo = signal[0][c], hi = lo;
      for (const Point<Real, Channels> &value : signal) {
        lo = std::min(lo, value[c]);
        hi = std::max(hi, value[c]);
        if (!(hi - lo <= tolerance)) return false;
      }
    }
  return true;
}

// Threshold of the Gram solve: a search vector whose squared sine to the span of the earlier
// ones (under the data term) is not above the square root of Real's rounding unit is left out.
// A vector closer to that span adds a direction made mostly of the rounding and solve errors
// of the vectors, which its large coefficient would put into the flow; on the flow-recovery
// grid smaller thresholds let the larger search spaces fit that noise.
template <class Real>
double SearchRankTolerance() {
  return std::sqrt(double(std::numeric_limits<Real>::epsilon()));
}

// Dim search directions; Real, Channels and the basis come from the record. Fields of the
// result that the options do not ask for are 0.
template <class Real, unsigned int Channels, unsigned int Dim, FEM::BasisType BasisType>
FlowFieldStats<Real> UpdateFlowField(FlowData<Real, Channels, BasisType> &flowData, Real sSmooth, Real vfMass,
                                     Real vfSmooth) {
  static_assert(Dim == 1 || Dim == 2 || Dim == 4 || Dim == 8 || Dim == 16 || Dim == 32,
                "search dimensions are 1, 2, 4, 8, 16 and 32");
  using Signal = typename FlowData<Real, Channels, BasisType>::Signal;
  FlowFieldStats<Real> stats;
  const bool verbose = Verbose.isSet;
  const SparseMatrix<double, int> &M = flowData.vectorMass;
  const SparseMatrix<double, int> &S = flowData.vectorStiffness;
  SparseMatrix<double, int> &D = flowData.dataMatrix;
  SparseMatrix<double, int> &A = flowData.vectorSystem;

  // Smoothing and warping. Each step starts from the stored signals.
  std::vector<Signal> smoothed[2], warped[2];
  const Signal centre = SignalCentre(flowData.signals);
  flowData.SmoothSignals(smoothed, sSmooth, verbose, &centre);
  for (int i = 0; i < 2; i++) {
    warped[i].resize(smoothed[i].size());
    AdvectVertexSignal(flowData, smoothed[i].data(), warped[i].data(), i == 0 ? Real(-0.5) : Real(0.5), Exp.isSet);
  }

  const ClockReading t0 = ReadClock();
  const size_t n = A.rowCount;
  std::unique_ptr<Real[]> x[Dim];
  for (unsigned int k = 0; k < Dim; k++) x[k].reset(new Real[n]);
  std::unique_ptr<Real[]> b(new Real[n]);

  flowData.SetDataTerm(warped, b.get(), !Average.isSet);
  // Signals without a gradient (plain images of two colours, features without a high-pass
  // part) leave a data term of rounding noise, which the scale below would blow up to the
  // stiffness's norm and fit with a flow of enormous length. Such a data term counts as none:
  // b = 0, so the step leaves the flow as it is; the system is then neither factorised nor
  // solved (the search vectors are 0), which also spares the conforming basis's singular
  // system a data term that is exactly zero.
  const bool noDataTerm = ConstantUpToRounding(warped);
  if (noDataTerm)
    for (size_t k = 0; k < D.rowCount; k++) b[k] = Real(0);

  // Scale the data term to the Frobenius norm of the stiffness. A data matrix without a
  // non-zero value (signals constant after smoothing) keeps the scale 1.
  {
    double sumD = 0, sumS = 0;
    for (size_t i = 0; i < D.rowCount; i++)
      for (size_t j = 0; j < D.rowSizes[i]; j++) {
        const double v = D.rows[i][j].value;
        sumD += v * v;
      }
    for (size_t i = 0; i < S.rowCount; i++)
      for (size_t j = 0; j < S.rowSizes[i]; j++) {
        const double v = S.rows[i][j].value;
        sumS += v * v;
      }
    const double scale = sumD > 0 ? std::sqrt(sumS / sumD) : 1.0;
    D *= scale;
    for (size_t k = 0; k < D.rowCount; k++) b[k] = Real(double(b[k]) * scale);
  }
  flowData.SetVectorSystem(vfMass, vfSmooth);
  const ClockReading t1 = ReadClock();

  const ClockReading t2 = ReadClock();
  if (!noDataTerm) flowData.vectorSolver->update(A);
  const ClockReading t3 = ReadClock();

  const ClockReading t4 = ReadClock();
  // Each solve runs in double precision between right-hand sides and solutions without a part
  // along the basis's null space (see FlowData::RemoveNullSpace).
  if (noDataTerm) {
    for (unsigned int k = 0; k < Dim; k++) std::fill(x[k].get(), x[k].get() + n, Real(0));
  } else {
    std::unique_ptr<double[]> rhs(new double[n]), solution(new double[n]);
    for (size_t k = 0; k < n; k++) rhs[k] = double(b[k]);
    for (unsigned int k = 0; k < Dim; k++) {
      flowData.RemoveNullSpace(rhs.get());
      flowData.vectorSolver->Solve(rhs.get(), solution.get());
      flowData.RemoveNullSpace(solution.get());
      NormalizeSearchVector(solution.get(), (int)n);
      Real *xk = x[k].get();
#pragma omp parallel for schedule(static)
      for (int i = 0; i < (int)n; i++) xk[i] = Real(solution[i]);
      if (k + 1 < Dim) M.Multiply(solution.get(), rhs.get(), 0);
    }
  }
  const ClockReading t5 = ReadClock();

  if (verbose) {
    size_t entries = 0;
    for (size_t i = 0; i < A.Rows(); i++) entries += A.RowSize(i);
    printf("\tSet / Updated / Solved system: %.2f / %.2f / %.2f (s) [%d x %d: %f]\n", SecondsBetween(t0, t1), SecondsBetween(t2, t3), SecondsBetween(t4, t5),
           (int)n, (int)n, (double)(Real(entries) / Real(A.Rows())));
  }

  const bool errors = Error.isSet || Stats.isSet;
  if (errors) {
    stats.errorBefore[0] = flowData.FittingError(Exp.isSet, false);
    stats.errorBefore[1] = flowData.FittingError(Exp.isSet, true);
  }

  // Gram system of the search vectors under the scaled data term, summed in double: its
  // solve leans on the small differences between nearly dependent vectors.
  SquareMatrix<double, (int)Dim> G;
  Point<double, Dim> r;
  const int rows = (int)D.rowCount;
  for (unsigned int i = 0; i < Dim; i++) {
    const Real *xi = x[i].get();
    const Real *bk = b.get();
    r[i] = OrderedSum(rows, [xi, bk](long long k) { return double(xi[k]) * double(bk[k]); });
    for (unsigned int j = 0; j <= i; j++) {
      const Real *xj = x[j].get();
      const double gij = OrderedSum(rows, [&D, xi, xj](long long k) {
        double rowSum = 0;
        for (size_t e = 0; e < D.rowSizes[k]; e++)
          rowSum += double(xj[D.rows[k][e].column]) * double(D.rows[k][e].value);
        return double(xi[k]) * rowSum;
      });
      G(i, j) = G(j, i) = gij;
    }
  }

  // Coefficients: zero when G has no positive diagonal entry (b = 0), so the flow stays as it
  // is. The update is formed in double, as its coefficients can be large and of both signs.
  Point<double, Dim> c;
  SolveGramSystem(G, r, SearchRankTolerance<Real>(), c);

#pragma omp parallel for schedule(static)
  for (int k = 0; k < rows; k++) {
    double delta = 0;
    for (unsigned int i = 0; i < Dim; i++) delta += double(x[i][k]) * c[i];
    flowData.flow[k] = Real(delta + double(flowData.flow[k]));
  }

  if (errors) {
    stats.errorAfter[0] = flowData.FittingError(Exp.isSet, false);
    stats.errorAfter[1] = flowData.FittingError(Exp.isSet, true);
  }

  for (unsigned int k = 0; k < Dim; k++) x[k].reset();
  b.reset();

  if (verbose || Stats.isSet) {
    // Both forms are summed in double; rounding of a value near 0 is clamped to 0, so that the
    // smoothness ratio of a finite field is never the root of a negative number.
    const Real *f = flowData.flow.data();
    auto form = [f](const SparseMatrix<double, int> &A) {
      return std::max(0.0, OrderedSum((long long)A.rowCount, [&A, f](long long i) {
                        double row = 0;
                        for (size_t j = 0; j < A.rowSizes[i]; j++) row += A.rows[i][j].value * double(f[A.rows[i][j].column]);
                        return double(f[i]) * row;
                      }));
    };
    stats.flowMass = Real(form(M));
    stats.flowStiffness = Real(form(S));
    if (verbose)
      // A zero flow has no smoothness ratio (0 / 0): it prints 0, as the statistics line does.
      printf("\t\tFlow-field mass/stiffness: %g / %g -> %g\n", (double)std::sqrt(stats.flowMass),
             (double)std::sqrt(stats.flowStiffness),
             stats.flowMass > 0 ? (double)std::sqrt(stats.flowStiffness / stats.flowMass) : 0.0);
  }

  if (Error.isSet)
    printf("\t[ERROR] [%g %g] -> [%g %g]\n", (double)stats.errorBefore[0], (double)stats.errorBefore[1],
           (double)stats.errorAfter[0], (double)stats.errorAfter[1]);
  return stats;
}
