// Linked into every test program: it starts on a fixed number of OpenMP threads, whatever
// OMP_NUM_THREADS says, so that no result depends on the environment. The meshes are tiny,
// so a few threads still run every parallel loop on several threads, while ctest runs many
// programs side by side without each one spreading over all cores. Tests that compare thread
// counts set their own around the comparison.
#include <omp.h>

namespace {

const int kTestThreads = [] {
  omp_set_num_threads(4);
  return 4;
}();

}  // namespace
