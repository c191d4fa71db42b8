#pragma once
// Difference-of-Gaussians features: every colour channel of both signals minus one implicit
// diffusion step of itself, rescaled to the channel's own mean and variance over the surface.
// With 3 channels the features replace the colour; with 6 they fill channels 3 to 5 and the
// two halves are weighted by 1 - dogWeight and dogWeight.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <vector>

#include "flow/FlowData.h"
#include "linalg/SparseMatrix.h"
#include "settings/Clock.h"
#include "settings/CmdLineOptions.h"

// === Feature scale

// The factor that gives the high-pass part g the variance of its channel f:
// sqrt((eF - mF²) / (eG - mG²)), with mF, mG the means and eF, eG the means of the squares.
// A channel whose variance is at the rounding level of its values (a constant channel), a
// high-pass part whose variance is at the rounding level of the channel, or a quotient that is
// not a positive finite number give 0: the feature is then the channel's mean. g = f - x is a
// difference of two nearly equal values, so its rounding is some units of f's magnitude, not
// of its variance: with `dogSmooth` 0 the smoothed copy x equals f up to the solve's rounding,
// and g is noise of about eps² eF variance that the scale would blow up to the channel's whole
// variance.
template <class Real>
Real FeatureScale(Real eF, Real mF, Real eG, Real mG) {
  const Real varF = eF - mF * mF, varG = eG - mG * mG;
  const Real eps = std::numeric_limits<Real>::epsilon();
  if (!(varF > Real(16) * eps * eF)) return Real(0);
  if (!(varG > Real(256) * eps * eps * eF)) return Real(0);
  const Real quotient = varF / varG;
  if (!(quotient > Real(0)) || !std::isfinite(quotient)) return Real(0);
  return std::sqrt(quotient);
}

// === Feature stage

// Replaces or extends the signals of the fitting problem by their features when `dogWeight`
// is positive (a NaN or 0 skips the stage). Needs the set-up fitting problem: its mesh of unit
// area, scalar mass and stiffness, scalar system and solver. With `verbose` prints
// "Set comparison values: %.2f (s)".
template <class Real, unsigned int Channels, FEM::BasisType BType>
void SetDifferenceOfGaussiansFeatures(FlowData<Real, Channels, BType> &flowData) {
  static_assert(Channels == 3 || Channels == 6, "signals have 3 or 6 channels");
  if (!(DogWeight.value > 0)) return;
  const ClockReading start = ReadClock();

  const Real w = Real(DogSmooth.value);
  const ptrdiff_t n = ptrdiff_t(flowData.vertices.size());
  // value: the channel f, then its smoothed copy x, then the high-pass part g.
  // product: M f (the right-hand side of the solve), then M g.
  std::vector<Real> value(size_t(n), Real(0)), product(size_t(n), Real(0));

  flowData.SetScalarSystem(w);
  flowData.scalarSolver->update(flowData.scalarSystem);

  for (int k = 0; k < 2; k++) {
    auto &signal = flowData.signals[k];
    for (int c = 0; c < 3; c++) {
#pragma omp parallel for schedule(static)
      for (ptrdiff_t v = 0; v < n; v++) value[size_t(v)] = signal[size_t(v)][c];
      flowData.scalarMass.Multiply(value.data(), product.data(), 0);
      const Real mF = flowData.mesh->Integrate(value.data());
      const Real eF = Dot(value.data(), product.data(), size_t(n));

      flowData.scalarSolver->solve(product.data(), value.data());
#pragma omp parallel for schedule(static)
      for (ptrdiff_t v = 0; v < n; v++) value[size_t(v)] = signal[size_t(v)][c] - value[size_t(v)];
      flowData.scalarMass.Multiply(value.data(), product.data(), 0);
      const Real mG = flowData.mesh->Integrate(value.data());
      const Real eG = Dot(value.data(), product.data(), size_t(n));

      const Real s = FeatureScale(eF, mF, eG, mG);
      if constexpr (Channels == 6) {
#pragma omp parallel for schedule(static)
        for (ptrdiff_t v = 0; v < n; v++) signal[size_t(v)][c + 3] = (value[size_t(v)] - mG) * s + mF;
      } else {
        for (ptrdiff_t v = 0; v < n; v++) signal[size_t(v)][c] = (value[size_t(v)] - mG) * s + mF;
      }
    }
  }

  if constexpr (Channels == 6)
    for (int k = 0; k < 2; k++) {
      auto &signal = flowData.signals[k];
      for (int c = 0; c < 3; c++) {
#pragma omp parallel for schedule(static)
        for (ptrdiff_t v = 0; v < n; v++) {
          signal[size_t(v)][c] *= Real(1.0 - double(DogWeight.value));
          signal[size_t(v)][c + 3] *= Real(DogWeight.value);
        }
      }
    }

  if (Verbose.isSet) std::printf("Set comparison values: %.2f (s)\n", SecondsSince(start));
}
