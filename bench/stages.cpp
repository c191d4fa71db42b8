// bench_stages: the run's stages timed one by one on the tool's own inputs, beside bare Eigen
// factorisations and solves of the same systems.
//
//   bench_stages <tool options>          e.g. --in S.png T.png --eLength 0.004
//   bench_stages --exec <command ...>    runs the command and prints its wall time and peak
//                                        resident memory (getrusage), for machines without
//                                        /usr/bin/time
//
// With the tool's options the program builds the fitting problem exactly as a run does
// (double precision, 3 channels, the basis that `whitney` selects), takes one real flow step
// so that the flow is not zero, and then times on that state, each once:
//   - the pieces of one flow step: smoothing (scalar factorisation and solves through the
//     wrapper), warp (two vertex advections), data term, vector-system combination, vector
//     factorisation and `search` solves through the wrapper;
//   - bare Eigen on copies of the same matrices (simplicial LLT for the scalar system, LDLT or
//     LLT for the vector system as the tool's basis has it, AMD ordering): the symbolic analysis,
//     the numerical factorisation (best of two) and the solves;
//   - the key-frame advection (texels in texture mode, two vertex advections in mesh mode).
// The set-up's parallel builders (chart transitions, scalar and vector mass and stiffness) are
// timed again one by one. With BENCH_STAGES_NO_BARE=1 the wrapper's vector factorisation and
// the bare Eigen runs are left out (minutes at large sizes, and single-threaded).
// Every line is "<name>: <seconds>" (or a count), so that scripts can pick them out. The line
// "bare step" is what one flow step needs of Eigen: scalar factorisation + 2 x 3 scalar solves +
// vector factorisation + `search` vector solves.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/TexelAdvection.h"
#include "fem/TexelMap.h"
#include "fem/TextureData.h"
#include "flow/FlowData.h"
#include "flow/UpdateFlowField.h"
#include "io/ImageFiles.h"
#include "run/ColoredMeshData.h"
#include "run/DogFeatures.h"
#include "run/MeshModeInputs.h"
#include "run/SurfaceChecks.h"
#include "run/TextureModeInputs.h"
#include "settings/CmdLineOptions.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const char *name, double seconds) { std::printf("%s: %.4f\n", name, seconds); }

// === Command line: the tool's options, matched the way the tool matches them
bool ParseOptions(int count, char **words) {
  while (count > 0) {
    const char *word = words[0];
    cmdLineReadable *option = nullptr;
    if (word[0] == '-' && word[1] == '-')
      for (int i = 0; cmdLineOptions[i]; i++)
        if (!strcasecmp(word + 2, cmdLineOptions[i]->name)) option = cmdLineOptions[i];
    if (!option) {
      std::fprintf(stderr, "[ERROR] Unknown option: %s\n", word);
      return false;
    }
    const int consumed = option->parseArguments(words + 1, count - 1);
    words += consumed + 1;
    count -= consumed + 1;
  }
  return In.isSet;
}

// === Bare Eigen on a copy of one of the tool's matrices
Eigen::SparseMatrix<double> ToEigenLower(const SparseMatrix<double, int> &M) {
  std::vector<Eigen::Triplet<double>> triplets;
  for (size_t i = 0; i < M.rowCount; i++)
    for (size_t j = 0; j < M.rowSizes[i]; j++)
      if (M.rows[i][j].column <= int(i)) triplets.emplace_back(int(i), M.rows[i][j].column, M.rows[i][j].value);
  Eigen::SparseMatrix<double> m(int(M.rowCount), int(M.rowCount));
  m.setFromTriplets(triplets.begin(), triplets.end());
  m.makeCompressed();
  return m;
}

// Analysis, best-of-two factorisation and `solves` solves of one matrix; returns factorisation +
// solves.
template <class Solver>
double BareEigen(const char *label, const SparseMatrix<double, int> &M, int solves) {
  const Eigen::SparseMatrix<double> m = ToEigenLower(M);
  Solver solver;
  char name[128];
  double t = Now();
  solver.analyzePattern(m);
  std::snprintf(name, sizeof name, "bare %s analyse", label);
  Report(name, Now() - t);
  double factor = 1e300;
  for (int r = 0; r < 2; r++) {
    t = Now();
    solver.factorize(m);
    factor = std::min(factor, Now() - t);
  }
  if (solver.info() != Eigen::Success) std::fprintf(stderr, "[WARNING] bare %s factorisation failed\n", label);
  std::snprintf(name, sizeof name, "bare %s factorise", label);
  Report(name, factor);
  Eigen::VectorXd b = Eigen::VectorXd::Ones(m.rows()), x;
  t = Now();
  for (int s = 0; s < solves; s++) {
    x = solver.solve(b);
    b = x;
  }
  const double solve = Now() - t;
  std::snprintf(name, sizeof name, "bare %s solves x%d", label, solves);
  Report(name, solve);
  std::printf("bare %s nonzeros of L: %ld\n", label, (long)solver.matrixL().nestedExpression().nonZeros());
  return factor + solve;
}

// === The staged run
template <FEM::BasisType BType>
int Run() {
  using Real = double;
  constexpr unsigned int Channels = 3;
  FlowData<Real, Channels, BType> flowData;
  TextureData<Real> textureData;
  ColoredMeshData<Real> coloredMeshData;
  PlyFormat plyFormat = PLY_BINARY_LE;
  const bool textureMode = IsTextureModeRun();
  const int dim = Search.value < 1 ? 1 : Search.value;

  double t = Now();
  if (textureMode) {
    std::vector<TexturedTriangle<Real>> texturedTriangles;
    if (!ReadTextureModeInputs(textureData, flowData.vertices, texturedTriangles, plyFormat)) return 1;
    if (!RefineAndSampleTexture<Real, Channels>(textureData, flowData.vertices, texturedTriangles,
                                                flowData.triangles, flowData.signals))
      return 1;
  } else if (!ReadMeshModeInputs(flowData, coloredMeshData, plyFormat))
    return 1;
  if (!CheckSurface(flowData.triangles, flowData.vertices.size())) return 1;
  Report("inputs and refinement", Now() - t);
  std::printf("vertices: %zu\ntriangles: %zu\n", flowData.vertices.size(), flowData.triangles.size());

  t = Now();
  flowData.mesh.reset(new FEM::RiemannianMesh<Real>(flowData.triangles[0].data(), flowData.triangles.size()));
  flowData.mesh->SetMetricFromEmbedding(flowData.vertices.data());
  flowData.mesh->NormalizeArea();
  Report("mesh and metric", Now() - t);

  t = Now();
  flowData.InitializeFittingSystem();
  Report("fitting set-up", Now() - t);

  // The parallel builders inside the set-up, timed again one by one; the rest of the set-up is
  // the serial alignment of the patterns and the two symbolic analyses.
  {
    const FEM::RiemannianMesh<Real> &m = *flowData.mesh;
    t = Now();
    std::unique_ptr<FEM::ChartXForm<Real>[]> xForms(m.GetEdgeXForms());
    Report("assembly - chart transitions", Now() - t);
    t = Now();
    SparseMatrix<Real, int> a = m.template MassMatrix<FEM::BASIS_SCALAR_WHITNEY>(false, nullptr);
    Report("assembly - scalar mass", Now() - t);
    t = Now();
    a = m.template StiffnessMatrix<FEM::BASIS_SCALAR_WHITNEY>();
    Report("assembly - scalar stiffness", Now() - t);
    t = Now();
    a = m.template MassMatrix<BType>(false, nullptr);
    Report("assembly - vector mass", Now() - t);
    t = Now();
    a = m.template StiffnessMatrix<BType>();
    Report("assembly - vector stiffness", Now() - t);
  }

  if (textureMode) {
    t = Now();
    textureData.texelMap = BuildTexelMap(*flowData.mesh, flowData.xForms.get(), textureData.cornerTexCoords,
                                         textureData.width, textureData.height, Pad.value);
    Report("texel map", Now() - t);
  }

  t = Now();
  SetDifferenceOfGaussiansFeatures(flowData);
  Report("difference of Gaussians", Now() - t);

  const Real sSmooth = Real(SSmooth.value), vfMass = Real(VfMass.value), vfSmooth = Real(VfSmooth.value);
  t = Now();
  UpdateFlowField<Real, Channels, 1, BType>(flowData, sSmooth, vfMass, vfSmooth);
  Report("whole flow step (search 1)", Now() - t);

  // The pieces of one step, on the state after it.
  using Signal = typename FlowData<Real, Channels, BType>::Signal;
  std::vector<Signal> smoothed[2], warped[2];
  t = Now();
  flowData.SmoothSignals(smoothed, sSmooth, false);
  Report("step - smoothing", Now() - t);

  t = Now();
  for (int i = 0; i < 2; i++) {
    warped[i].resize(smoothed[i].size());
    AdvectVertexSignal(flowData, smoothed[i].data(), warped[i].data(), i == 0 ? Real(-0.5) : Real(0.5), Exp.isSet);
  }
  Report("step - warp (2 vertex advections)", Now() - t);

  const size_t n = flowData.vectorSystem.rowCount;
  std::vector<Real> b(n), x(n), work(n);
  t = Now();
  flowData.SetDataTerm(warped, b.data(), !Average.isSet);
  Report("step - data term", Now() - t);

  t = Now();
  flowData.SetVectorSystem(vfMass, vfSmooth);
  Report("step - vector system", Now() - t);

  // BENCH_STAGES_NO_BARE=1 leaves out the wrapper's vector factorisation and the bare Eigen
  // runs, which cost minutes at large sizes and do not use threads (thread-scaling runs).
  const char *noBare = std::getenv("BENCH_STAGES_NO_BARE");
  const bool bare = !(noBare && noBare[0] == '1');
  if (bare) {
    t = Now();
    flowData.vectorSolver->update(flowData.vectorSystem);
    Report("step - vector factorisation (wrapper)", Now() - t);
  }

  t = Now();
  work = b;
  for (int k = 0; k < dim; k++) {
    flowData.vectorSolver->solve(work.data(), x.data());
    if (k + 1 < dim) flowData.vectorMass.Multiply(x.data(), work.data(), 0);
  }
  Report("step - vector solves (wrapper)", Now() - t);

  t = Now();
  flowData.scalarSolver->update(flowData.scalarSystem);
  Report("step - scalar factorisation (wrapper)", Now() - t);
  {
    std::vector<Real> f(flowData.scalarSystem.rowCount, Real(1)), y(f.size());
    t = Now();
    for (int s = 0; s < 2 * int(Channels); s++) flowData.scalarSolver->solve(f.data(), y.data());
    Report("step - scalar solves x6 (wrapper)", Now() - t);
  }

  std::printf("vector rows: %zu\nscalar rows: %zu\n", n, flowData.scalarSystem.rowCount);
  if (bare) {
    const double scalar = BareEigen<Eigen::SimplicialLLT<Eigen::SparseMatrix<double>>>(
        "scalar LLT", flowData.scalarSystem, 2 * int(Channels));
    double vector;
    if (BType == FEM::BASIS_VECTOR_WHITNEY)
      vector = BareEigen<Eigen::SimplicialLLT<Eigen::SparseMatrix<double>>>("vector LLT", flowData.vectorSystem, dim);
    else
      vector =
          BareEigen<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>>("vector LDLT", flowData.vectorSystem, dim);
    Report("bare step", scalar + vector);
  }

  // Key-frame advection.
  const int keyFrames = KeyFrames.value > 0 ? KeyFrames.value : 2;
  if (textureMode) {
    const size_t texels = size_t(textureData.width) * size_t(textureData.height) * 3;
    std::vector<std::vector<Real>> storage(size_t(2 * keyFrames), std::vector<Real>(texels, Real(0)));
    std::vector<Real *> pointers[2];
    for (int k = 0; k < 2; k++)
      for (int i = 0; i < keyFrames; i++) pointers[k].push_back(storage[size_t(k * keyFrames + i)].data());
    Real **const frames[2] = {pointers[0].data(), pointers[1].data()};
    t = Now();
    AdvectTexels(textureData, *flowData.mesh, *flowData.vectorField, flowData.xForms.get(), keyFrames, frames,
                 Exp.isSet, Nearest.isSet);
    Report("key-frames - texel advection", Now() - t);
  } else {
    std::vector<Point3D<Real>> out(coloredMeshData.colors[0].size());
    t = Now();
    AdvectVertexSignal(flowData, coloredMeshData.colors[0].data(), out.data(), Real(-1), Exp.isSet);
    AdvectVertexSignal(flowData, coloredMeshData.colors[1].data(), out.data(), Real(1), Exp.isSet);
    Report("key-frames - 2 vertex advections", Now() - t);
  }
  return 0;
}

// === Peak memory of a command, through getrusage
int Exec(char **command) {
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(command[0], command);
    std::perror("execvp");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 1;
  }
  std::fprintf(stderr, "\tElapsed (wall clock) time (seconds): %.2f\n", Now() - start);
  std::fprintf(stderr, "\tMaximum resident set size (kbytes): %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && !std::strcmp(argv[1], "--exec")) return Exec(argv + 2);
  if (!ParseOptions(argc - 1, argv + 1)) {
    std::fprintf(stderr, "Usage: %s --in <source> <target> [tool options]\n       %s --exec <command ...>\n", argv[0],
                 argv[0]);
    return 1;
  }
  DogWeight.value = DogWeight.value > 0 ? DogWeight.value : 0.f;
  DogWeight.value = DogWeight.value < 1 ? DogWeight.value : 1.f;
  if (DogWeight.value > 0 && DogWeight.value < 1)
    std::fprintf(stderr, "[WARNING] The features are timed with 3 channels\n");
  return Whitney.isSet ? Run<FEM::BASIS_VECTOR_WHITNEY>() : Run<FEM::BASIS_VECTOR_CONFORMING>();
}
