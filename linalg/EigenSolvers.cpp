#include "linalg/EigenSolvers.h"

// The four solver instances, compiled here once instead of in every user.
template class EigenSolverCholeskyLDLt<float>;
template class EigenSolverCholeskyLDLt<double>;
template class EigenSolverCholeskyLLt<float>;
template class EigenSolverCholeskyLLt<double>;
