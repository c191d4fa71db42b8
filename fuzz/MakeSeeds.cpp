// Writes small seed inputs for the fuzz targets: PLY meshes in the three formats with lists,
// strips, texture coordinates and extra elements, and PNG and JPEG images of every colour type
// the readers handle. Usage: make_seeds <ply seed dir> <image seed dir>
#include <cstdio>
#include <string>
#include <vector>

#include "io/MeshWriters.h"
#include "tests/io/ImageFixtures.h"

namespace {

void WriteText(const std::string &path, const char *text) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (!fp) return;
  std::fputs(text, fp);
  std::fclose(fp);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 1;
  const std::string ply = argv[1], image = argv[2];

  WriteText(ply + "/ascii_quad.ply",
            "ply\nformat ascii 1.0\ncomment seed\nelement vertex 4\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
            "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n"
            "0 1 0 9 9 9\n4 0 1 2 3\n");
  WriteText(ply + "/ascii_textured.ply",
            "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty double x\r\nproperty double y\r\n"
            "property double z\r\nproperty float texture_u\r\nproperty float texture_v\r\nelement face 1\r\n"
            "property list uchar int vertex_indices\r\nproperty list uchar float texcoord\r\nelement edge 1\r\n"
            "property int vertex1\r\nproperty int vertex2\r\nend_header\r\n0 0 0 0 0\r\n1 0 0 1 0\r\n0 1 0 0 1\r\n"
            "3 0 1 2 6 0 0 1 0 0 1\r\n0 1\r\n");
  WriteText(ply + "/ascii_strips.ply",
            "ply\nformat ascii 1.0\nobj_info strips\nelement tristrips 1\nproperty list int int vertex_indices\n"
            "element vertex 6\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
            "7 0 1 2 -1 3 4 5\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n2 0 0\n2 1 0\n");

  std::vector<Point3D<float>> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0.5f, 2, 0}};
  std::vector<Point3D<float>> colors = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}, {255, 0, 128}};
  std::vector<TriangleCorners> triangles = {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}};
  WriteColoredMesh((ply + "/binary_le.ply").c_str(), positions, colors, triangles, PLY_BINARY_LE);
  WriteColoredMesh((ply + "/binary_be.ply").c_str(), positions, colors, triangles, PLY_BINARY_BE);

  std::vector<uint16_t> rgb, rgba, grey, greyAlpha, indices;
  for (int i = 0; i < 16; i++) {
    rgb.insert(rgb.end(), {uint16_t(i * 16), uint16_t(255 - i), uint16_t(i * 7)});
    rgba.insert(rgba.end(), {uint16_t(i * 16), uint16_t(255 - i), uint16_t(i * 7), uint16_t(i * 3)});
    grey.push_back(uint16_t(i * 16));
    greyAlpha.insert(greyAlpha.end(), {uint16_t(i * 16), uint16_t(200)});
    indices.push_back(uint16_t(i % 3));
  }
  std::vector<uint16_t> rgb16;
  for (uint16_t s : rgb) rgb16.push_back(uint16_t(s * 257));
  std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  using ImageFixtures::WritePng;
  WritePng((image + "/rgb.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB, 8, rgb);
  WritePng((image + "/rgba_interlaced.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, {}, true);
  WritePng((image + "/grey.png").c_str(), 4, 4, PNG_COLOR_TYPE_GRAY, 8, grey);
  WritePng((image + "/grey_alpha.png").c_str(), 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlpha);
  WritePng((image + "/rgb16.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB, 16, rgb16);
  WritePng((image + "/palette4.png").c_str(), 4, 4, PNG_COLOR_TYPE_PALETTE, 4, indices, palette);

  std::vector<uint8_t> rgbBytes, greyBytes;
  for (int i = 0; i < 64; i++) {
    rgbBytes.insert(rgbBytes.end(), {uint8_t(i * 4), uint8_t(255 - i), uint8_t(i * 3)});
    greyBytes.push_back(uint8_t(i * 4));
  }
  ImageFixtures::WriteJpeg((image + "/rgb.jpg").c_str(), 8, 8, 3, rgbBytes);
  ImageFixtures::WriteJpeg((image + "/progressive.jpg").c_str(), 8, 8, 3, rgbBytes, true);
  ImageFixtures::WriteJpeg((image + "/grey.jpg").c_str(), 8, 8, 1, greyBytes);
  return 0;
}
