#pragma once
// One whole run of the tool: inputs, fitting problem, difference-of-Gaussians features, level
// loop, statistics, flow-field file and key-frames. Every setting comes from the option objects.
//
// The template is instantiated for every combination that the command line can select:
//   Real      float or double
//   Channels  3 (colour, or the features alone) or 6 (colour and features blended)
//   Dim       search dimension 1, 2, 4, 8, 16 or 32
//   BType     FEM::BASIS_VECTOR_WHITNEY or FEM::BASIS_VECTOR_CONFORMING
// The single-precision instances are compiled in run/, the double-precision ones in app/.

#include "fem/RightTriangle.h"

// === Run

// Performs one run after the options have been parsed (with `dogWeight` already clamped and
// `search` corrected). Returns 0 after a complete run, 1 after an input error or an output
// file that could not be written, each reported on the standard error stream.
template <class Real, unsigned int Channels, unsigned int Dim, FEM::BasisType BType>
int RunPipeline();
