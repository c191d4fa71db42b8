/*
 * Reads PLY meshes into vectors of records and checks them before a caller sees them. Each reader
 * opens the file, walks its elements in file order, selects the properties named by a table of
 * rows, reads or skips every instance, closes the file and then tests the vertex indices. Polygon
 * meshes go one step further: strips are cut into triangles and larger polygons are triangulated.
 * PolygonList carries state between two such reads, so that a second mesh with the same polygons
 * takes over the triangles of the first. Some bad input gives a return of 0, while other faults
 * end the process through the fatal routines.
 */
#include "io/MeshReaders.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "settings/Fatal.h"

// === Property tables

const PlyPropertyDescription PlyTexturedVertex::Properties[PlyTexturedVertex::PropertyCount] = {
    {"x", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, z), 0, 0, 0, 0},
    {"u", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, u), 0, 0, 0, 0},
    {"v", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, v), 0, 0, 0, 0},
    {"texture_u", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, u), 0, 0, 0, 0},
    {"texture_v", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedVertex, v), 0, 0, 0, 0},
};

// Both rows are lists: the reader stores a pointer to the values at the first offset and their
// number at the last one. The record then owns the arrays, which its destructor frees.
const PlyPropertyDescription PlyTexturedFace::Properties[PlyTexturedFace::PropertyCount] = {
    {"vertex_indices", PLY_INT, PLY_INT, offsetof(PlyTexturedFace, vertices), 1, PLY_INT, PLY_INT,
     offsetof(PlyTexturedFace, vertexCount)},
    {"texcoord", PLY_FLOAT, PLY_FLOAT, offsetof(PlyTexturedFace, texCoords), 1, PLY_INT, PLY_INT,
     offsetof(PlyTexturedFace, texCoordCount)},
};

// The colour rows name a byte type for the file and float for the record. "red" and "diffuse_red"
// share one offset, so either name fills the same field; ColorChannelsFound relies on that to
// treat them as alternatives.
const PlyPropertyDescription PlyColorVertex::ReadProperties[PlyColorVertex::ReadPropertyCount] = {
    {"x", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, z), 0, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, red), 0, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, green), 0, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, blue), 0, 0, 0, 0},
    {"diffuse_red", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, red), 0, 0, 0, 0},
    {"diffuse_green", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, green), 0, 0, 0, 0},
    {"diffuse_blue", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, blue), 0, 0, 0, 0},
};

// Here each channel has a single name, so the table describes a colour once, unlike the reading
// table with its alternative names.
const PlyPropertyDescription PlyColorVertex::WriteProperties[PlyColorVertex::WritePropertyCount] = {
    {"x", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, offsetof(PlyColorVertex, z), 0, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, red), 0, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, green), 0, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, offsetof(PlyColorVertex, blue), 0, 0, 0, 0},
};

// Serves both polygon faces and triangle strips, since each is one "vertex_indices" list per
// instance.
const PlyPropertyDescription PlyIndexFace::Properties[PlyIndexFace::PropertyCount] = {
    {"vertex_indices", PLY_INT, PLY_INT, offsetof(PlyIndexFace, vertices), 1, PLY_INT, PLY_INT,
     offsetof(PlyIndexFace, count)},
};

// === Textured face ownership

namespace {

// Copies with malloc because the face's destructor releases its arrays with free. T must be
// trivially copyable, as the bytes are copied with memcpy.
template <typename T>
T *CopyArray(const T *values, int count) {
  // The face's count member is copied separately and is not reset here, so a null array can stand
  // beside a positive count. Code that walks the arrays has to test the pointer too.
  if (!values || count <= 0) return nullptr;
  T *copy = static_cast<T *>(std::malloc(sizeof(T) * static_cast<size_t>(count)));
  if (!copy) ply_allocation_failed(__LINE__, __FILE__);
  std::memcpy(copy, values, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

}  // namespace

// Deep copy: two faces that shared one array would both free it.
PlyTexturedFace::PlyTexturedFace(const PlyTexturedFace &other)
    : vertexCount(other.vertexCount),
      texCoordCount(other.texCoordCount),
      vertices(CopyArray(other.vertices, other.vertexCount)),
      texCoords(CopyArray(other.texCoords, other.texCoordCount)) {}

// Being noexcept lets std::vector move faces when it grows, instead of copying each array.
PlyTexturedFace::PlyTexturedFace(PlyTexturedFace &&other) noexcept
    : vertexCount(other.vertexCount),
      texCoordCount(other.texCoordCount),
      vertices(other.vertices),
      texCoords(other.texCoords) {
  // The emptied source still runs its destructor, which must find null pointers or it would free
  // the arrays now held here.
  other.vertexCount = other.texCoordCount = 0;
  other.vertices = nullptr;
  other.texCoords = nullptr;
}

// The argument is taken by value, so it is already a copy or a moved face. After the swaps it
// holds the old arrays and frees them on return, which also makes self-assignment harmless.
PlyTexturedFace &PlyTexturedFace::operator=(PlyTexturedFace other) noexcept {
  std::swap(vertexCount, other.vertexCount);
  std::swap(texCoordCount, other.texCoordCount);
  std::swap(vertices, other.vertices);
  std::swap(texCoords, other.texCoords);
  return *this;
}

PlyTexturedFace::~PlyTexturedFace() {
  std::free(vertices);
  std::free(texCoords);
}

// === Readers

namespace {

// A binary element without properties takes no bytes, so neither the file's size nor the data
// bounds its count: as the vertices, faces or strips of a surface it is refused.
void RefuseInstancesWithoutBytes(const PlyFile *plyfile, size_t count) {
  // Looks at the current element, so callers set plyfile->current before they come here.
  const PlyElementDescription *element = plyfile->current;
  if (count > 0 && plyfile->format != PLY_ASCII && element->propertyCount == 0)
    FatalWithStatus(1, "[ERROR] PLY element '%s' has %zu instances but no properties\n", element->name, count);
}

// Reads count instances of the current element into records, one at a time. A count that the
// header check bounded by the file's size is reserved at once; from a stream of unknown size
// (a pipe) the array grows only as instances arrive, so a false count meets the end of the
// stream instead of an allocation of its size. Either way the array is counted against the
// memory budget before it is allocated.
template <typename Record, typename ReadOne>
void ReadInstances(PlyFile *plyfile, size_t count, std::vector<Record> &records, ReadOne readOne) {
  records.clear();
  RefuseInstancesWithoutBytes(plyfile, count);
  if (plyfile->bytesLeft != UINT64_MAX) {
    // The product is formed in double, so a huge count cannot wrap around as it could in size_t.
    ply_require_memory(plyfile, double(count) * sizeof(Record));
    records.reserve(count);
  }
  for (size_t k = 0; k < count; ++k) {
    // After the reserve above, the capacity already covers count and this branch is not taken. For
    // a stream it charges the doubled array before the vector grows: capacities 0, 1, 2, 4 ask for
    // 1, 2, 4, 8 records.
    if (records.size() == records.capacity())
      ply_require_memory(plyfile, double(std::max<size_t>(1, 2 * records.capacity())) * sizeof(Record));
    // The new record is value-initialised, so a field whose property the file lacks keeps its
    // initial value instead of leftover memory.
    records.emplace_back();
    readOne(records.back());
  }
}

// Opens the file and copies out its comments; null when it cannot be opened or is rejected.
PlyFile *OpenForReading(const char *fileName, PlyFormat *format, char ***comments, int *commentCount) {
  int elementCount;
  char **elementNames;
  int fileFormat;
  float version;
  PlyFile *plyfile = ply_open_read(fileName, &elementCount, &elementNames, &fileFormat, &version);
  if (!plyfile) return nullptr;
  // The caller gets the name array and its strings to free; the readers take the names from
  // plyfile->elements instead.
  for (int i = 0; i < elementCount; ++i) std::free(elementNames[i]);
  std::free(elementNames);
  *format = fileFormat;
  if (comments) {
    // On entry *commentCount is the number of spare slots wanted, on return the number of comments
    // copied. With 3 comments in the file and 2 on entry, 5 slots are allocated, the first 3 are
    // filled, the last 2 stay null and 3 is returned.
    int extra = commentCount && *commentCount > 0 ? *commentCount : 0;
    size_t room = static_cast<size_t>(plyfile->commentCount) + static_cast<size_t>(extra);
    // At least one slot is requested, because calloc may return null for a size of zero and that
    // would look like a failed allocation.
    char **copies = static_cast<char **>(std::calloc(room ? room : 1, sizeof(char *)));
    if (!copies) ply_allocation_failed(__LINE__, __FILE__);
    for (int i = 0; i < plyfile->commentCount; ++i) {
      // The strings are duplicated so that the caller's array stays valid after ply_close; the
      // caller frees them.
      copies[i] = strdup(plyfile->comments[i]);
      if (!copies[i]) ply_allocation_failed(__LINE__, __FILE__);
    }
    *comments = copies;
    if (commentCount) *commentCount = plyfile->commentCount;
  }
  return plyfile;
}

// Selects every row of a table for an element, recording the found flags when asked for.
void SelectRows(PlyFile *plyfile, const char *elementName, const PlyPropertyDescription *rows, bool *found,
                int rowCount) {
  // Flags are written just when the element occurs in the file. A caller that passes found must
  // therefore initialise it, or a file without the element leaves it unset.
  for (int r = 0; r < rowCount; ++r) {
    bool selected = ply_select_property(plyfile, elementName, &rows[r]);
    if (found) found[r] = selected;
  }
}

// Makes the element current, selects the table's rows for it and reads all its instances.
template <typename Record>
void ReadSelectedRows(PlyFile *plyfile, PlyElementDescription *element, const PlyPropertyDescription *rows,
                      bool *found, int rowCount, std::vector<Record> &records) {
  // The element is made current and its rows are selected before the first instance is read, since
  // the selection decides which values ply_get_element stores in the record.
  plyfile->current = element;
  SelectRows(plyfile, element->name, rows, found, rowCount);
  ReadInstances(plyfile, static_cast<size_t>(element->count), records,
                [&](Record &record) { ply_get_element(plyfile, &record); });
}

// Checks corner indices against the vertex count; prints the first bad one.
bool IndicesInRange(const char *fileName, const int *indices, size_t count, size_t vertexCount) {
  // A count of zero passes without touching indices, which may then be null. With 4 vertices the
  // accepted indices are 0 to 3.
  for (size_t k = 0; k < count; ++k) {
    if (indices[k] < 0 || static_cast<size_t>(indices[k]) >= vertexCount) {
      std::fprintf(stderr, "[ERROR] %s: vertex index %d out of range (%zu vertices)\n", fileName, indices[k],
                   vertexCount);
      return false;
    }
  }
  return true;
}

// Ends the run when a texture coordinate, per vertex or per corner, is not a finite number: it
// would spread through the fit.
void RequireFiniteTextureCoordinates(const char *fileName, const std::vector<PlyTexturedVertex> &vertices,
                                     const std::vector<PlyTexturedFace> &faces) {
  for (size_t i = 0; i < vertices.size(); i++) {
    if (!std::isfinite(vertices[i].u) || !std::isfinite(vertices[i].v))
      FatalWithStatus(1, "[ERROR] Texture coordinate is not a finite number: %s, vertex %zu\n",
                      ply_file_path(fileName).c_str(), i);
  }
  for (size_t f = 0; f < faces.size(); f++) {
    // The pointer is tested along with the count, since a face without the list has no array to
    // read.
    for (int k = 0; k < faces[f].texCoordCount && faces[f].texCoords; k++) {
      if (!std::isfinite(faces[f].texCoords[k]))
        FatalWithStatus(1, "[ERROR] Texture coordinate is not a finite number: %s, face %zu\n",
                        ply_file_path(fileName).c_str(), f);
    }
  }
}

// Reads one "vertex_indices" list into a polygon.
void ReadIndexList(PlyFile *plyfile, std::vector<int> &indices) {
  // Starting from zero and null makes an instance without the selected list come out as an empty
  // polygon, and keeps the free below valid.
  PlyIndexFace face{0, nullptr};
  ply_get_element(plyfile, &face);
  if (face.count > 0 && face.vertices) {
    // The values are copied into the vector, so the array allocated for this instance can be freed
    // at once.
    indices.assign(face.vertices, face.vertices + face.count);
  } else {
    indices.clear();
  }
  std::free(face.vertices);
}

}  // namespace

// Returns 1 on success. A file that cannot be opened gives 0 with both vectors as they were; an
// index out of range gives 0 with both cleared.
int ReadTexturedMesh(const char *fileName, std::vector<PlyTexturedVertex> &vertices,
                     std::vector<PlyTexturedFace> &faces, const PlyPropertyDescription *vertexProperties,
                     bool *vertexPropertiesFound, int vertexPropertyCount,
                     const PlyPropertyDescription *faceProperties, bool *facePropertiesFound,
                     int facePropertyCount, PlyFormat *format, char ***comments, int *commentCount) {
  PlyFile *plyfile = OpenForReading(fileName, format, comments, commentCount);
  if (!plyfile) return 0;

  for (int i = 0; i < plyfile->elementCount; ++i) {
    PlyElementDescription *element = plyfile->elements[i];
    if (std::strcmp(element->name, "vertex") == 0) {
      ReadSelectedRows(plyfile, element, vertexProperties, vertexPropertiesFound, vertexPropertyCount, vertices);
    } else if (std::strcmp(element->name, "face") == 0) {
      ReadSelectedRows(plyfile, element, faceProperties, facePropertiesFound, facePropertyCount, faces);
    } else {
      // Element data lies one after another in the file, so an element of no interest must still
      // be read past before the next one can be decoded.
      plyfile->current = element;
      ply_get_other_element(plyfile, element->name, element->count);
    }
  }
  ply_close(plyfile);
  // Runs ahead of the index test, so a file with both faults ends the process here instead of
  // returning 0.
  RequireFiniteTextureCoordinates(fileName, vertices, faces);

  // Indices are tested after all elements are read because a file may list its faces before its
  // vertices, when the vertex count is not yet known.
  for (const PlyTexturedFace &face : faces) {
    if (!IndicesInRange(fileName, face.vertices, face.vertices ? static_cast<size_t>(face.vertexCount) : 0,
                        vertices.size())) {
      vertices.clear();
      faces.clear();
      return 0;
    }
  }
  return 1;
}

// Leaves polygons of any size, including empty ones, for the caller to deal with; the indices of
// all of them are in range when it returns 1.
int ReadPolygonMesh(const char *fileName, std::vector<PlyColorVertex> &vertices,
                    std::vector<std::vector<int>> &polygons, const PlyPropertyDescription *vertexProperties,
                    bool *vertexPropertiesFound, int vertexPropertyCount, PlyFormat *format, char ***comments,
                    int *commentCount) {
  PlyFile *plyfile = OpenForReading(fileName, format, comments, commentCount);
  if (!plyfile) return 0;

  std::vector<int> strip;
  for (int i = 0; i < plyfile->elementCount; ++i) {
    PlyElementDescription *element = plyfile->elements[i];
    const size_t count = static_cast<size_t>(element->count);
    if (std::strcmp(element->name, "vertex") == 0) {
      ReadSelectedRows(plyfile, element, vertexProperties, vertexPropertiesFound, vertexPropertyCount, vertices);
    } else if (std::strcmp(element->name, "face") == 0) {
      // Without a "vertex_indices" list every face reads as an empty polygon.
      plyfile->current = element;
      ply_select_property(plyfile, "face", &PlyIndexFace::Properties[0]);
      ReadInstances(plyfile, count, polygons, [&](std::vector<int> &polygon) { ReadIndexList(plyfile, polygon); });
    } else if (std::strcmp(element->name, "tristrips") == 0) {
      plyfile->current = element;
      ply_select_property(plyfile, "tristrips", &PlyIndexFace::Properties[0]);
      // Strips do not pass through ReadInstances, so the refusal and the memory charge are made
      // here.
      RefuseInstancesWithoutBytes(plyfile, count);
      for (size_t k = 0; k < count; ++k) {
        ReadIndexList(plyfile, strip);
        // Each triangle takes a polygon of its own (a small block and its record).
        ply_require_memory(plyfile, double(strip.size()) * (sizeof(std::vector<int>) + 32));
        // Alternate windows flip so that every triangle keeps the strip's orientation; the
        // parity counts the triangles emitted from this list, and a negative index skips.
        size_t emitted = 0;
        // Written as j + 2 < size, because size - 2 would wrap around for a strip of fewer than
        // two indices. The strip 0 1 2 3 gives {0, 1, 2} and then, with one triangle emitted, {2,
        // 1, 3}.
        for (size_t j = 0; j + 2 < strip.size(); ++j) {
          int a = strip[j], b = strip[j + 1], c = strip[j + 2];
          if (a < 0 || b < 0 || c < 0) continue;
          if (emitted % 2 == 0) {
            polygons.push_back({a, b, c});
          } else {
            polygons.push_back({b, a, c});
          }
          ++emitted;
        }
      }
    } else {
      plyfile->current = element;
      ply_get_other_element(plyfile, element->name, element->count);
    }
  }
  ply_close(plyfile);

  for (const std::vector<int> &polygon : polygons) {
    if (!IndicesInRange(fileName, polygon.data(), polygon.size(), vertices.size())) {
      vertices.clear();
      polygons.clear();
      return 0;
    }
  }
  return 1;
}

// Packs the polygons into one int array: a run of triangles becomes its negated length, and any
// other polygon its size followed by its corners. Sizes 3, 3, 4, 3 give -2, 4, the four corners,
// -1, which is 7 entries. Corners of triangles are not stored, as they can be read from the
// triangle list.
void PolygonList::Record(const std::vector<std::vector<int>> &polygons, const std::vector<TriangleCorners> &triangles) {
  // Sized exactly: a growing array could take twice the room.
  size_t size = 0;
  // Counts one entry per run, on the run's first triangle.
  bool inRun = false;
  for (const std::vector<int> &polygon : polygons) {
    const bool triangle = polygon.size() == 3;
    if (!triangle) size += 1 + polygon.size();
    if (triangle && !inRun) ++size;
    inRun = triangle;
  }
  entries_.clear();
  entries_.reserve(size);
  int run = 0;
  auto endRun = [&] {
    if (run > 0) entries_.push_back(-run);
    run = 0;
  };
  for (const std::vector<int> &polygon : polygons) {
    if (polygon.size() == 3) {
      // A run's length must fit an int, so a longer one is split into two entries.
      if (run == INT32_MAX) endRun();
      ++run;
      continue;
    }
    endRun();
    entries_.push_back(static_cast<int>(polygon.size()));
    entries_.insert(entries_.end(), polygon.begin(), polygon.end());
  }
  endRun();
  // Keeps the address and not a copy: the vector must stay alive and unchanged until the list is
  // matched or cleared.
  triangles_ = &triangles;
}

// Walks the entries and the given polygons in step, needing equal sizes and equal corners in the
// same order. Vertex positions play no part. It reads through triangles_, so a Record must have
// come before it with no Clear since.
bool PolygonList::Matches(const std::vector<std::vector<int>> &polygons) const {
  const std::vector<TriangleCorners> &triangles = *triangles_;
  size_t e = 0, t = 0, i = 0;  // next entry, triangle of the held list, polygon
  while (e < entries_.size()) {
    const int entry = entries_[e++];
    if (entry < 0) {
      // The recorded corners of these polygons are found in the held triangle list, where Record's
      // caller put each three-cornered polygon unchanged.
      for (int r = 0; r < -entry; ++r, ++i, ++t) {
        if (i >= polygons.size() || polygons[i].size() != 3 || t >= triangles.size()) return false;
        if (!std::equal(polygons[i].begin(), polygons[i].end(), triangles[t].begin())) return false;
      }
    } else {
      const size_t corners = static_cast<size_t>(entry);
      if (i >= polygons.size() || polygons[i].size() != corners) return false;
      if (!std::equal(polygons[i].begin(), polygons[i].end(), entries_.begin() + static_cast<std::ptrdiff_t>(e))) return false;
      e += corners;
      // Steps over the pieces of this polygon in the held list, counting on n - 2 triangles for n
      // corners: 2 for a quad, none for fewer than 3 corners. A wrong step would compare later
      // triangles with the wrong ones.
      t += corners < 3 ? 0 : corners - 2;
      ++i;
    }
  }
  // Polygons left over after the last entry mean that the second mesh has more than the first.
  return i == polygons.size();
}

void PolygonList::Clear() {
  entries_.clear();
  // clear alone would keep the capacity, so the shrink asks for the memory back.
  entries_.shrink_to_fit();
  triangles_ = nullptr;
}

// With a pair, the first mesh's polygons are recorded and the next call tries to match them. The
// two calls need different triangle vectors, since the pair points at the first one and this call
// empties its own.
int ReadTriangleMesh(const char *fileName, std::vector<PlyColorVertex> &vertices,
                     std::vector<TriangleCorners> &triangles, const PlyPropertyDescription *vertexProperties,
                     bool *vertexPropertiesFound, int vertexPropertyCount, PlyFormat *format, char ***comments,
                     int *commentCount, PolygonList *pair) {
  std::vector<std::vector<int>> polygons;
  int result = ReadPolygonMesh(fileName, vertices, polygons, vertexProperties, vertexPropertiesFound,
                               vertexPropertyCount, format, comments, commentCount);
  triangles.clear();
  if (pair && pair->Recorded()) {
    const bool same = pair->Matches(polygons);
    if (same) {
      // The polygons are released before the triangles are copied, so the two are not held in
      // memory together.
      polygons.clear();
      polygons.shrink_to_fit();
      // The diagonals chosen from the first mesh's positions are reused, so both meshes get
      // identical triangles even where their shapes differ.
      triangles = pair->Triangles();
    }
    // The record is dropped whether or not it matched; after a mismatch this mesh is triangulated
    // and recorded in its place below.
    pair->Clear();
    if (same) return result;
  }
  PolygonTriangulator triangulator;
  std::vector<Point3D<double>> corners;
  std::vector<TriangleCorners> pieces;
  for (size_t f = 0; f < polygons.size(); ++f) {
    const std::vector<int> &polygon = polygons[f];
    // Polygons of fewer than 3 corners yield no triangle, but they stay in polygons and so take
    // part in the record and its comparison.
    if (polygon.size() < 3) continue;
    if (polygon.size() == 3) {
      triangles.push_back({polygon[0], polygon[1], polygon[2]});
      continue;
    }
    corners.resize(polygon.size());
    for (size_t j = 0; j < polygon.size(); ++j) {
      // The index needs no test here, since ReadPolygonMesh has checked it or returned an empty
      // list.
      const PlyColorVertex &v = vertices[static_cast<size_t>(polygon[j])];
      corners[j] = Point3D<double>(v.x, v.y, v.z);
    }
    // A polygon that cannot be triangulated rejects the whole mesh: both outputs are emptied and
    // nothing is recorded in the pair.
    if (!triangulator.Triangulate(corners, pieces)) {
      PolygonTriangulator::ReportFold(ply_file_path(fileName), f, polygon.size());
      vertices.clear();
      triangles.clear();
      return 0;
    }
    // Pieces number the corners within the polygon and are mapped back to mesh vertices: piece {0,
    // 2, 3} of polygon {7, 2, 9, 4} becomes {7, 9, 4}.
    for (const TriangleCorners &piece : pieces) {
      triangles.push_back({polygon[static_cast<size_t>(piece[0])], polygon[static_cast<size_t>(piece[1])],
                           polygon[static_cast<size_t>(piece[2])]});
    }
  }
  triangulator.ReportEarClipping();
  if (pair) pair->Record(polygons, triangles);
  return result;
}

// Rows are grouped by the field they fill, so a channel counts as present when any of its names
// was found. A table with no row for a channel does not require it.
bool ColorChannelsFound(const char *fileName, const PlyPropertyDescription *rows, const bool *found, int rowCount) {
  const size_t channels[3] = {offsetof(PlyColorVertex, red), offsetof(PlyColorVertex, green),
                              offsetof(PlyColorVertex, blue)};
  for (size_t channel : channels) {
    const char *first = nullptr;  // the first name the table gives the channel
    bool present = false;
    for (int r = 0; r < rowCount; r++) {
      if (rows[r].isList || static_cast<size_t>(rows[r].offset) != channel) continue;
      // The first name in the table is the one reported, for example "red" when neither "red" nor
      // "diffuse_red" is in the file.
      if (!first) first = rows[r].name;
      present = present || found[r];
    }
    if (first && !present) {
      std::fprintf(stderr, "[ERROR] Vertex colour is missing: %s, property %s\n", ply_file_path(fileName).c_str(),
                   first);
      return false;
    }
  }
  return true;
}
