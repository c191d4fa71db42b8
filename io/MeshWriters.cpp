/*
 * Writes meshes as PLY files from vertex and face records held in memory. Both writers take the
 * same path: check the counts, open the file, declare the vertex and face elements from property
 * tables, complete the header, write the records, then close. The elements are written in the
 * order they were declared, because a PLY body has no markers and is read by the header alone. A
 * count that does not fit or a failed open returns 0 early, while the result of the close decides
 * the rest.
 */
#include "io/MeshWriters.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "io/OutputFiles.h"

const PlyPropertyDescription PlyVertex::Properties[PlyVertex::PropertyCount] = {
    {"x", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVertex, z), 0, 0, 0, 0},
};

// The list row carries two offsets, one for the pointer to the indices and one for the field
// holding their number, so count must match the array behind vertices in each record.
const PlyPropertyDescription PlyVectorFace::Properties[PlyVectorFace::PropertyCount] = {
    {"vertex_indices", PLY_INT, PLY_INT, offsetof(PlyVectorFace, vertices), 1, PLY_INT, PLY_INT,
     offsetof(PlyVectorFace, count)},
    {"vx", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVectorFace, vx), 0, 0, 0, 0},
    {"vy", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVectorFace, vy), 0, 0, 0, 0},
    {"vz", PLY_FLOAT, PLY_FLOAT, offsetof(PlyVectorFace, vz), 0, 0, 0, 0},
};

namespace {

PlyFile *OpenForWriting(const char *fileName, PlyFormat format) {
  float version;
  PlyFile *plyfile = ply_open_write(fileName, format, &version);
  if (!plyfile) {
    // Takes errno before anything else runs, since building the path or printing could change it.
    const ErrorText reason(errno);
    std::fprintf(stderr, "[ERROR] Failed to open file for writing: %s (%s)\n", ply_file_path(fileName).c_str(),
                 reason.c_str());
  }
  return plyfile;
}

// Closes the file and puts it under its name; data lost on the way (a full disk) is reported
// here with the reason, once per file.
int CloseAfterWriting(PlyFile *plyfile, const char *fileName) {
  if (ply_close(plyfile) != 0) {
    const ErrorText reason(errno);
    std::fprintf(stderr, "[ERROR] Failed to write file: %s (%s)\n", ply_file_path(fileName).c_str(), reason.c_str());
    return 0;
  }
  return 1;
}

// Element counts are ints in the header.
bool CountsFit(const char *fileName, size_t vertexCount, size_t faceCount) {
  // Runs before the file is opened, so 2147483648 faces (INT_MAX + 1) are refused without creating
  // anything.
  if (vertexCount <= INT_MAX && faceCount <= INT_MAX) return true;
  std::fprintf(stderr, "[ERROR] Too many elements to write: %s\n", ply_file_path(fileName).c_str());
  return false;
}

// Declares an element of count instances (at most INT_MAX, see CountsFit) with every
// property of the table.
template <size_t N>
void DescribeElement(PlyFile *plyfile, const char *elementName, size_t count,
                     const PlyPropertyDescription (&properties)[N]) {
  ply_element_count(plyfile, elementName, static_cast<int>(count));
  // N comes from the array itself, so a row added to a table is declared here without a separate
  // count to update.
  for (const PlyPropertyDescription &property : properties) ply_describe_property(plyfile, elementName, &property);
}

// Writes every record as an instance of the element.
template <typename Record>
void WriteElements(PlyFile *plyfile, const char *elementName, const std::vector<Record> &records) {
  ply_elements_setup(plyfile, elementName);
  // The record goes over as a bare address and is read through the declared offsets, so Record
  // must be the struct whose table described this element.
  for (const Record &record : records) ply_write_element(plyfile, &record);
}

}  // namespace

int WriteFaceVectorPly(const char *fileName, const std::vector<PlyVertex> &vertices,
                       const std::vector<PlyVectorFace> &faces) {
  if (!CountsFit(fileName, vertices.size(), faces.size())) return 0;
  PlyFile *plyfile = OpenForWriting(fileName, PLY_BINARY_NATIVE);
  if (!plyfile) return 0;
  DescribeElement(plyfile, "vertex", vertices.size(), PlyVertex::Properties);
  DescribeElement(plyfile, "face", faces.size(), PlyVectorFace::Properties);
  ply_header_complete(plyfile);

  WriteElements(plyfile, "vertex", vertices);
  WriteElements(plyfile, "face", faces);
  return CloseAfterWriting(plyfile, fileName);
}

int WriteColoredTrianglePly(const char *fileName, const std::vector<PlyColorVertex> &vertices,
                            const std::vector<TriangleCorners> &triangles, PlyFormat format) {
  if (!CountsFit(fileName, vertices.size(), triangles.size())) return 0;
  PlyFile *plyfile = OpenForWriting(fileName, format);
  if (!plyfile) return 0;
  DescribeElement(plyfile, "vertex", vertices.size(), PlyColorVertex::WriteProperties);
  DescribeElement(plyfile, "face", triangles.size(), PlyIndexFace::Properties);
  ply_header_complete(plyfile);

  WriteElements(plyfile, "vertex", vertices);

  // One face record serves all triangles.
  int corners[3];
  // The face points at corners, so refilling that array changes what the next write sends: (0, 1,
  // 2), then (2, 1, 3), with count staying 3 and no allocation per triangle.
  PlyIndexFace face{3, corners};
  ply_elements_setup(plyfile, "face");
  for (const TriangleCorners &triangle : triangles) {
    corners[0] = triangle[0];
    corners[1] = triangle[1];
    corners[2] = triangle[2];
    ply_write_element(plyfile, &face);
  }
  return CloseAfterWriting(plyfile, fileName);
}
