#include "run/WeldVertices.h"

#include <cmath>
#include <unordered_map>

namespace {

// The cell of coordinate c on an axis from lo to hi: t = (c - lo) / (hi - lo) clamped to
// [0, 1] (a NaN t becomes 1), then floor(t * 2^21) capped at 2^21 - 1.
uint64_t AxisCell(float c, float lo, float hi) {
  float t = (c - lo) / (hi - lo);
  t = t < 1.f ? t : 1.f;
  t = t > 0.f ? t : 0.f;
  const uint64_t cell = uint64_t(std::floor(t * float(WeldCellsPerAxis)));
  return cell < WeldCellsPerAxis - 1 ? cell : WeldCellsPerAxis - 1;
}

}  // namespace

WeldedVertices WeldVertices(const std::vector<std::array<float, 3>> &positions) {
  WeldedVertices welded;
  if (positions.empty()) return welded;

  // Bounding box from the first vertex on; a NaN coordinate never replaces a bound.
  std::array<float, 3> lo = positions[0], hi = positions[0];
  for (const std::array<float, 3> &p : positions)
    for (int a = 0; a < 3; a++) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }

  std::unordered_map<uint64_t, int> cellIndex;
  cellIndex.reserve(positions.size());
  std::vector<int> counts;
  welded.index.resize(positions.size());
  for (size_t i = 0; i < positions.size(); i++) {
    const std::array<float, 3> &p = positions[i];
    const uint64_t key = AxisCell(p[0], lo[0], hi[0]) + WeldCellsPerAxis * AxisCell(p[1], lo[1], hi[1]) +
                         WeldCellsPerAxis * WeldCellsPerAxis * AxisCell(p[2], lo[2], hi[2]);
    auto found = cellIndex.find(key);
    if (found == cellIndex.end()) {
      const int j = int(welded.positions.size());
      cellIndex.emplace(key, j);
      welded.positions.push_back(p);
      counts.push_back(1);
      welded.index[i] = j;
    } else {
      const int j = found->second;
      for (int a = 0; a < 3; a++) welded.positions[j][a] += p[a];
      counts[j]++;
      welded.index[i] = j;
    }
  }
  for (size_t j = 0; j < welded.positions.size(); j++)
    for (int a = 0; a < 3; a++) welded.positions[j][a] /= float(counts[j]);
  return welded;
}
