// Run instances: double precision, 6 channels, "vector conforming" basis, every search dimension.
#include "run/RunPipeline.inl"

SURFFLOW_INSTANTIATE_RUNS(double, 6, FEM::BASIS_VECTOR_CONFORMING)
