#pragma once
// The optical-flow fitting problem: a surface, two per-vertex signals (source and target),
// the finite-element matrices of the scalar and the vector basis, the two sparse solvers over
// them, the chart transitions of the surface, and the flow coefficients with a tangent-vector-
// field view over them.
//
// Life of a record: the run fills `vertices`, `triangles`, both `signals` and `mesh` (metric
// set and normalised to unit area), calls InitializeFittingSystem once, and then lets
// UpdateFlowField (flow/UpdateFlowField.h) improve `flow` step by step. After set-up:
//   - `mesh` reads the storage of `triangles` and `vectorField` that of `flow`: neither array
//     is resized again; updates change `flow` in place.
//   - scalarSystem, scalarMass and scalarStiffness share one sparsity pattern.
//   - vectorSystem, vectorMass and vectorStiffness share one pattern, and the first
//     RowSize(i) entries of row i of each hold the columns of dataMatrix's row i in its order,
//     so systems are combined position by position with no column search.
//   - each solver's ordering and symbolic analysis were made on its system's pattern.
//
// Vector basis size n: the edge count for "vector whitney" (one coefficient per edge, signed
// by the edge's first half-edge), twice the vertex count for "vector conforming" (gradient
// part at 2v, rotated part at 2v + 1).

#include <array>
#include <memory>
#include <type_traits>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/RightTriangle.h"
#include "fem/SurfacePoint.h"
#include "fem/SurfaceWalk.h"
#include "fem/TangentVectorField.h"
#include "fem/VertexAdvection.h"
#include "linalg/EigenSolvers.h"
#include "linalg/Point.h"
#include "linalg/SparseMatrix.h"
#include "linalg/SquareMatrix.h"

// === Statistics of one flow update step
// Values that a step does not compute are 0.
template <class Real>
struct FlowFieldStats {
  Real errorBefore[2] = {Real(0), Real(0)};  // fitting error before the update: [0] symmetric, [1] midpoint form
  Real errorAfter[2] = {Real(0), Real(0)};   // the same after the update
  Real flowMass = Real(0);                   // flow' * vectorMass * flow after the update
  Real flowStiffness = Real(0);              // flow' * vectorStiffness * flow after the update
};

// === The fitting problem
template <class Real, unsigned int Channels, FEM::BasisType BasisType>
class FlowData {
  static_assert(BasisType == FEM::BASIS_VECTOR_WHITNEY || BasisType == FEM::BASIS_VECTOR_CONFORMING,
                "the flow is expanded in a vector basis");

 public:
  using Signal = Point<Real, Channels>;                          // one signal value of a vertex
  using Triangle = std::array<int, 3>;                           // three vertex indices, corner order as read
  using Entry = MatrixEntry<Real, int>;                          // one stored sparse matrix entry
  using ScalarSolver = EigenSolverCholeskyLLt<Real, const Entry *>;
  using SystemEntry = MatrixEntry<double, int>;                 // one entry of a vector matrix
  using VectorSolver = typename std::conditional<BasisType == FEM::BASIS_VECTOR_WHITNEY,
                                                 EigenSolverCholeskyLLt<double, const SystemEntry *>,
                                                 EigenSolverCholeskyLDLt<double, const SystemEntry *>>::type;
  using VectorField = FEM::TangentVectorFieldWrapper<Real, BasisType>;

  // === Fields (public: the run fills the first ones and reads several of the others)
  std::unique_ptr<FEM::RiemannianMesh<Real>> mesh;    // the surface, built by the run over `triangles`
  std::unique_ptr<VectorField> vectorField;           // the flow as a field over `mesh` and `flow` (set-up)
  std::vector<Point3D<Real>> vertices;                // vertex positions
  std::vector<Triangle> triangles;                    // the triangle list
  std::vector<Signal> signals[2];                     // [0] source, [1] target, one value per vertex
  std::unique_ptr<ScalarSolver> scalarSolver;         // LLt over scalarSystem (analysed at set-up)
  std::unique_ptr<VectorSolver> vectorSolver;         // LLt (whitney) or LDLt (conforming) over vectorSystem
  SparseMatrix<Real, int> scalarSystem;               // V x V: scalarMass + w scalarStiffness
  SparseMatrix<Real, int> scalarMass;                 // V x V full "scalar whitney" mass
  SparseMatrix<Real, int> scalarStiffness;            // V x V "scalar whitney" stiffness
  SparseMatrix<double, int> vectorSystem;              // n x n: vfMass vectorMass + vfSmooth vectorStiffness + dataMatrix
  SparseMatrix<double, int> vectorMass;                // n x n full vector mass, on the pattern of vectorStiffness
  SparseMatrix<double, int> vectorStiffness;           // n x n vector stiffness (double in both precisions)
  SparseMatrix<double, int> dataMatrix;                // n x n vector mass weighted by per-triangle structure tensors
  std::unique_ptr<FEM::ChartXForm<Real>[]> xForms;    // 3T chart transitions, entry 3t + k across side k of t
  std::vector<Real> flow;                             // the n flow coefficients
  // "vector conforming": the connected component of every vertex and the vertex count of
  // every component (set-up); empty for "vector whitney".
  std::vector<int> vertexComponents, componentSizes;

  // === Construction and destruction
  FlowData() = default;
  FlowData(const FlowData &) = delete;
  FlowData &operator=(const FlowData &) = delete;
  ~FlowData();

  // === Set-up (once, after the mesh has its normalised metric)
  // Builds xForms, the scalar and vector matrices with aligned patterns, both solvers
  // (symbolic analysis only), `flow` (n zeros) and `vectorField`. Fatal when the builders'
  // patterns do not fit together.
  void InitializeFittingSystem();

  // === Null space of the basis
  // Removes from v (n values, double precision) its part along the coefficient vectors that
  // give the zero field: in "vector conforming", a constant gradient part or a constant rotated
  // part over one connected component (the hat functions' gradients sum to zero). Every
  // matrix of the fit is singular along them, so a right-hand side that rounding leaves with
  // such a part gets a solution with a huge one, which the field's evaluation then cancels
  // out in its own precision. "vector whitney" has no such vectors; v is left alone.
  void RemoveNullSpace(double *v) const;

  // === Systems and smoothing
  // scalarSystem = scalarMass + w scalarStiffness, position by position.
  void SetScalarSystem(Real w);
  // vectorSystem = massWeight vectorMass + stiffnessWeight vectorStiffness + dataMatrix.
  void SetVectorSystem(Real massWeight, Real stiffnessWeight);
  // Fills smoothed[0] and smoothed[1] with the source and target after one backward-Euler heat
  // step of length sSmooth: (M + sSmooth S) x = M f, channel by channel. With `centre`, f is
  // the signal minus centre (the heat step keeps a constant, so this only moves the result by
  // the constant, while the rounding of the solve scales with what is left). Refactorises
  // scalarSolver; leaves `signals` unchanged. Prints its timing line when verbose.
  void SmoothSignals(std::vector<Signal> (&smoothed)[2], Real sSmooth, bool verbose, const Signal *centre = nullptr);

  // === Data term
  // From the warped source [0] and target [1], fills rhs (n values) and rebuilds dataMatrix:
  // per triangle, the structure tensor sum g g' and the corner covectors sum g (source -
  // target) over the channels, g the mean of both gradients (meanGradient) or each of them.
  void SetDataTerm(const std::vector<Signal> (&warped)[2], Real *rhs, bool meanGradient);

  // === Fitting error
  // Area-weighted squared difference of the stored signals moved along the flow, sampled at
  // every triangle's barycentre: the midpoint form compares the source half a step back with
  // the target half a step forward; the symmetric form averages the two one-sided comparisons
  // over a whole step. useExp walks along the tangent vector instead of integrating the field.
  Real FittingError(bool useExp, bool midpoint) const;

 private:
  // Adds the gradient g of one channel to a triangle's tensor, and g times the corner
  // differences d[k] (source - target) to its corner covectors r[k].
  static void AccumulateStructureTensor(const Point2D<Real> &g, const Real d[3], SquareMatrix<Real, 2> &tensor,
                                        Point2D<Real> r[3]);
};

// === Advection along the fitted flow
// The signal carried along flowData's field for the time t (see fem/VertexAdvection.h).
template <class Real, unsigned int Channels, FEM::BasisType BasisType, class Value>
void AdvectVertexSignal(const FlowData<Real, Channels, BasisType> &flowData, const Value *in, Value *out,
                        typename std::common_type<Real>::type t, bool useExp) {
  AdvectVertexSignal(*flowData.mesh, *flowData.vectorField, flowData.xForms.get(), in, out, t, useExp);
}

#include "flow/FittingSystem.inl"
#include "flow/DataTerm.inl"
#include "flow/FittingError.inl"
