#pragma once
// Checks shared by the run tests: how a run refuses its input, the faces of a field file
// reduced to what the accuracy checks compare (each face's barycentre and its vector), and the
// statistics lines of `stats`.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/ToolHarness.h"

namespace runtest {

// === Input errors

// The run refused its input: status 1, standard error exactly err (empty: any that starts with
// "[ERROR] "), and no file in dir beside the inputs.
inline void ExpectInputError(const harness::ToolResult &r, const std::string &err, const harness::ScratchDir &dir,
                             const std::set<std::string> &inputs) {
  EXPECT_EQ(r.status, 1);
  if (err.empty())
    EXPECT_EQ(r.err.rfind("[ERROR] ", 0), 0u) << r.err;
  else
    EXPECT_EQ(r.err, err);
  EXPECT_EQ(dir.FilesExcept(inputs), std::set<std::string>());
}

// === Field files

// One face of a field file, in the file's units.
struct FaceVector {
  double cx, cy;  // barycentre of the face's corners (x, y)
  double vx, vy;  // the face's vector (vx, vy)
};

// Every face of the field file, in file order.
inline std::vector<FaceVector> FieldFaces(const harness::PlyData &field) {
  const auto &vertices = field.Find("vertex")->records;
  std::vector<FaceVector> faces;
  for (const auto &face : field.Find("face")->records) {
    double cx = 0, cy = 0;
    for (double v : face.at("vertex_indices")) {
      cx += vertices[size_t(v)].at("x")[0] / 3;
      cy += vertices[size_t(v)].at("y")[0] / 3;
    }
    faces.push_back({cx, cy, face.at("vx")[0], face.at("vy")[0]});
  }
  return faces;
}

// === Statistics

// The values of the lines "E: a -> b , c" and "S: s" that `stats` prints; false when either
// line is missing. The values are read as printed, so "nan" and "inf" come back as such.
struct RunStatistics {
  double errorBefore = 0, errorAfter = 0, midpointErrorAfter = 0, smoothness = 0;
};
inline bool ReadStatistics(const std::string &out, RunStatistics &s) {
  const size_t e = out.find("E: "), r = out.find("S: ");
  return e != std::string::npos && r != std::string::npos &&
         std::sscanf(out.c_str() + e, "E: %lf -> %lf , %lf", &s.errorBefore, &s.errorAfter, &s.midpointErrorAfter) == 3 &&
         std::sscanf(out.c_str() + r, "S: %lf", &s.smoothness) == 1;
}

// Every face vector of a field file is finite.
inline bool FieldIsFinite(const harness::PlyData &field) {
  for (const FaceVector &f : FieldFaces(field))
    if (!std::isfinite(f.vx) || !std::isfinite(f.vy)) return false;
  return true;
}

}  // namespace runtest
