#pragma once
// Mesh readers over the PLY routines: a textured mesh (positions with per-vertex texture
// coordinates or per-corner texture-coordinate lists) and coloured meshes, whose polygons and
// triangle strips become one triangle list, the same for the two meshes of a pair with one
// polygon list. The readers select the properties the caller asks
// for through property tables, read the "vertex" and "face" (and "tristrips") elements into the
// caller's records, read every other element through and report the file's PlyFormat.
//
// Face and strip corner indices are checked against the vertex count once the whole file is
// read (faces may come before vertices): an index out of range prints an "[ERROR] " line and
// the reader returns 0 with empty outputs. Malformed bodies end the process (PLY routines), as
// do texture coordinates that are not finite numbers (status 1, "[ERROR] Texture coordinate is
// not a finite number: <path>, vertex <i>" or "..., face <f>").

#include <vector>

#include "io/Ply.h"
#include "io/PolygonTriangulator.h"

// === Records

// Vertex of a textured mesh. Fields the file does not provide stay zero.
struct PlyTexturedVertex {
  float x, y, z;  // position
  float u, v;     // texture coordinate ("u"/"v" or "texture_u"/"texture_v")

  static constexpr int PropertyCount = 7;
  // "x", "y", "z", "u", "v", "texture_u", "texture_v" (all float into float)
  static const PlyPropertyDescription Properties[PropertyCount];
};

// Face of a textured mesh; owns its two lists (malloc'd by the PLY reader, freed with it).
struct PlyTexturedFace {
  int vertexCount;    // number of corners
  int texCoordCount;  // number of floats in texCoords (u and v per corner)
  int *vertices;      // vertexCount corner vertex indices, or null
  float *texCoords;   // texCoordCount values, u then v per corner, or null

  static constexpr int PropertyCount = 2;
  // "vertex_indices" (int list into vertexCount/vertices), "texcoord" (float list into texCoordCount/texCoords)
  static const PlyPropertyDescription Properties[PropertyCount];

  PlyTexturedFace() : vertexCount(0), texCoordCount(0), vertices(nullptr), texCoords(nullptr) {}
  PlyTexturedFace(const PlyTexturedFace &other);
  PlyTexturedFace(PlyTexturedFace &&other) noexcept;
  PlyTexturedFace &operator=(PlyTexturedFace other) noexcept;
  ~PlyTexturedFace();
};

// Vertex of a coloured mesh.
struct PlyColorVertex {
  float x, y, z;           // position
  float red, green, blue;  // colour as stored in the file (0 to 255 for "uchar" colours)

  static constexpr int ReadPropertyCount = 9;
  // "x", "y", "z"; "red", "green", "blue"; "diffuse_red", "diffuse_green", "diffuse_blue"
  static const PlyPropertyDescription ReadProperties[ReadPropertyCount];
  static constexpr int WritePropertyCount = 6;
  // "x", "y", "z" as float; "red", "green", "blue" as uchar
  static const PlyPropertyDescription WriteProperties[WritePropertyCount];
};

// Face as a plain index list; the reader hands over the malloc'd array, the user frees it.
struct PlyIndexFace {
  int count;      // number of corner indices
  int *vertices;  // the indices, or null

  static constexpr int PropertyCount = 1;
  // "vertex_indices" (int count into count, int items into vertices)
  static const PlyPropertyDescription Properties[PropertyCount];
};

// === Readers

// Reads a textured mesh. For the "vertex" and "face" elements every table row is selected (its
// found flag, when flags are given, says whether the file has a property of that name and kind)
// and the records are refilled from the file (new records zero). Comments, when asked for,
// become a new malloc'd array of copies (room for the file's comments plus *commentCount) and
// *commentCount the file's comment count. Returns 1 when read; 0 when the file cannot be opened
// or its header is rejected (nothing written) or a corner index is out of range (outputs emptied).
int ReadTexturedMesh(const char *fileName, std::vector<PlyTexturedVertex> &vertices,
                     std::vector<PlyTexturedFace> &faces, const PlyPropertyDescription *vertexProperties,
                     bool *vertexPropertiesFound, int vertexPropertyCount,
                     const PlyPropertyDescription *faceProperties, bool *facePropertiesFound,
                     int facePropertyCount, PlyFormat *format, char ***comments = nullptr,
                     int *commentCount = nullptr);

// Reads a coloured mesh with its "face" polygons (a face element replaces the list) and its
// "tristrips" strips (appended as triangles, negative indices restarting a strip). Returns as
// ReadTexturedMesh.
int ReadPolygonMesh(const char *fileName, std::vector<PlyColorVertex> &vertices,
                    std::vector<std::vector<int>> &polygons, const PlyPropertyDescription *vertexProperties,
                    bool *vertexPropertiesFound, int vertexPropertyCount, PlyFormat *format,
                    char ***comments = nullptr, int *commentCount = nullptr);

// The polygon list of the first mesh of a pair, kept while the second is read, so that equal
// face lists get equal triangles although least-area splits depend on each mesh's positions.
// A run of triangles is held as its length alone (the triangles stand in the first mesh's
// triangle list, borrowed), every other polygon as its corner count and corners: less than the
// triangles of a second triangulation would take, for polygons of four corners or more.
class PolygonList {
 public:
  // Whether a list is held.
  bool Recorded() const { return triangles_ != nullptr; }
  // Holds `polygons`, whose triangulation by ReadTriangleMesh is `triangles` (borrowed until Clear).
  void Record(const std::vector<std::vector<int>> &polygons, const std::vector<TriangleCorners> &triangles);
  // Whether `polygons` is the held list, corner for corner.
  bool Matches(const std::vector<std::vector<int>> &polygons) const;
  // The triangles of the held list.
  const std::vector<TriangleCorners> &Triangles() const { return *triangles_; }
  // Releases the list.
  void Clear();

 private:
  std::vector<int> entries_;  // -r: r triangles in a row; c >= 0: a polygon of c corners, then its corners
  const std::vector<TriangleCorners> *triangles_ = nullptr;
};
// Whether the vertices have every colour channel (red, green, blue) that rows of the table fill,
// by any of the names the table gives it; found holds the found flags of a read. Prints
// "[ERROR] Vertex colour is missing: <path>, property <first name of the channel>" when not.
bool ColorChannelsFound(const char *fileName, const PlyPropertyDescription *rows, const bool *found, int rowCount);

// ReadPolygonMesh, then every polygon triangulated with one PolygonTriangulator (least area,
// corner order kept). The triangle list is replaced (empty when the result is 0). A polygon past
// the triangulator's cap that has no triangulation without folds is refused with an "[ERROR] "
// line naming the file and the face (result 0, outputs emptied). With `pair` (the two meshes of
// a pair, first to second): the first mesh's polygon list is recorded there; the second, when
// its list is the same, takes the first mesh's triangles instead of its own triangulation, and
// the list is cleared.
int ReadTriangleMesh(const char *fileName, std::vector<PlyColorVertex> &vertices,
                     std::vector<TriangleCorners> &triangles, const PlyPropertyDescription *vertexProperties,
                     bool *vertexPropertiesFound, int vertexPropertyCount, PlyFormat *format,
                     char ***comments = nullptr, int *commentCount = nullptr, PolygonList *pair = nullptr);
