// Run instances: float precision, 3 channels, "vector conforming" basis, every search dimension.
#include "run/RunPipeline.inl"

SURFFLOW_INSTANTIATE_RUNS(float, 3, FEM::BASIS_VECTOR_CONFORMING)
