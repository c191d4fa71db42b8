#pragma once
// End-to-end test support: runs the built tool in a scratch folder and captures what it
// prints, and writes and reads the small PLY files that the tests exchange with it. The PLY
// code here is independent of io/, so that the tests check the files, not the readers.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

// === Scratch folder

// A fresh folder under the temporary directory, removed with its files when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/surfflow-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
  }
  ~ScratchDir() {
    for (const std::string &name : Files()) std::remove(File(name).c_str());
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // Names of the plain files in the folder.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
      while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  // Files in the folder other than the given inputs.
  std::set<std::string> FilesExcept(const std::set<std::string> &inputs) const {
    std::set<std::string> names = Files();
    for (const std::string &name : inputs) names.erase(name);
    return names;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// === Running the tool

struct ToolResult {
  int status;       // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended the tool, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
  double seconds = 0;    // wall-clock time of the run
  double peakMB = 0;     // peak resident memory of the tool, in MB (10^6 bytes)
};

// The thread count of a tool run unless a test asks for another. The tests' figures (memory
// estimates under an address-space limit above all: every thread reserves address space) are
// taken at this count, so it holds whatever OMP_NUM_THREADS says.
constexpr int kToolThreads = 4;

// A user to run the tool as.
struct Account {
  uid_t uid;
  gid_t gid;
};

// The unprivileged account "nobody" (65534 when the system has no such entry).
inline Account Nobody() {
  const passwd *entry = getpwnam("nobody");
  return entry ? Account{entry->pw_uid, entry->pw_gid} : Account{65534, 65534};
}

// The status of a run that could not take the account it was to run as.
constexpr int kNoAccount = 125;

// Runs the tool (argv[0] = "surfflow") with the arguments, in the folder, on `threads` OpenMP
// threads; as `account` when one is given (the run then ends with kNoAccount when the test may
// not take that account's identity). With `stopSeconds` a run still going after that many
// seconds (rounded up) is ended by SIGALRM, whose timer the tool keeps across exec, so that a
// runaway run fails at its bound instead of holding the test until the runner's limit.
inline ToolResult RunTool(const ScratchDir &dir, const std::vector<std::string> &args, int threads = kToolThreads,
                          const Account *account = nullptr, double stopSeconds = 0) {
  const std::string outPath = dir.Path() + "/../" + "." + std::to_string(getpid()) + ".out";
  const std::string errPath = dir.Path() + "/../" + "." + std::to_string(getpid()) + ".err";
  std::vector<std::string> words = {"surfflow"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The tool's environment, formed before the fork: this one with OMP_NUM_THREADS replaced.
  std::vector<std::string> environment = {"OMP_NUM_THREADS=" + std::to_string(threads)};
  for (char **variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "OMP_NUM_THREADS=", 16) != 0) environment.push_back(*variable);
  std::vector<char *> envp;
  for (std::string &variable : environment) envp.push_back(&variable[0]);
  envp.push_back(nullptr);

  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(dir.Path().c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    if (account && (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0))
      _exit(kNoAccount);
    if (stopSeconds > 0) alarm(unsigned(std::ceil(stopSeconds)));
    execve(SURFFLOW_TOOL, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  ToolResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakMB = double(usage.ru_maxrss) * 1024 / 1e6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

// Whether the text ends with the given end.
inline bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// === Coloured PLY meshes written for the tool

struct ColoredMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> colors;  // 0 to 255
  std::vector<std::vector<int>> faces;
};

// Writes the mesh as PLY: format "ascii", "binary_little_endian" or "binary_big_endian";
// colours as uchar (rounded) or float properties.
inline void WriteColoredPly(const std::string &path, const ColoredMesh &mesh, const std::string &format,
                            bool floatColors = false) {
  std::ostringstream out;
  out.precision(9);  // every float exactly
  out << "ply\nformat " << format << " 1.0\nelement vertex " << mesh.positions.size()
      << "\nproperty float x\nproperty float y\nproperty float z\n";
  const char *colorType = floatColors ? "float" : "uchar";
  out << "property " << colorType << " red\nproperty " << colorType << " green\nproperty " << colorType << " blue\n";
  out << "element face " << mesh.faces.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
  const bool ascii = format == "ascii", big = format == "binary_big_endian";
  auto put = [&](const void *data, size_t size) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++) out.put(char(bytes[big ? size - 1 - i : i]));
  };
  for (size_t v = 0; v < mesh.positions.size(); v++) {
    if (ascii) {
      out << mesh.positions[v][0] << ' ' << mesh.positions[v][1] << ' ' << mesh.positions[v][2];
      for (int c = 0; c < 3; c++) {
        if (floatColors)
          out << ' ' << mesh.colors[v][c];
        else
          out << ' ' << int(mesh.colors[v][c] + 0.5f);
      }
      out << '\n';
    } else {
      for (int c = 0; c < 3; c++) put(&mesh.positions[v][c], 4);
      for (int c = 0; c < 3; c++) {
        if (floatColors)
          put(&mesh.colors[v][c], 4);
        else {
          const unsigned char byte = (unsigned char)(int(mesh.colors[v][c] + 0.5f));
          put(&byte, 1);
        }
      }
    }
  }
  for (const std::vector<int> &face : mesh.faces) {
    if (ascii) {
      out << face.size();
      for (int i : face) out << ' ' << i;
      out << '\n';
    } else {
      const unsigned char count = (unsigned char)face.size();
      put(&count, 1);
      for (int i : face) put(&i, 4);
    }
  }
  WriteFile(path, out.str());
}

// === PLY files read back from the tool

struct PlyElement {
  std::string name;
  std::vector<std::string> properties;             // in header order
  std::vector<std::map<std::string, std::vector<double>>> records;  // property -> value(s)
};

struct PlyData {
  std::string format;
  std::vector<PlyElement> elements;
  const PlyElement *Find(const std::string &name) const {
    for (const PlyElement &e : elements)
      if (e.name == name) return &e;
    return nullptr;
  }
};

inline size_t PlyTypeSize(const std::string &type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" || type == "float32")
    return 4;
  if (type == "double" || type == "float64") return 8;
  throw std::runtime_error("unknown PLY type " + type);
}

// Reads an ASCII or binary PLY file completely; throws on anything unexpected.
inline PlyData ReadPly(const std::string &path) {
  const std::string bytes = ReadFile(path);
  const size_t headerEnd = bytes.find("end_header\n");
  if (bytes.compare(0, 4, "ply\n") != 0 || headerEnd == std::string::npos) throw std::runtime_error("no PLY header");
  struct Property {
    std::string name, type, countType;
    bool list;
  };
  std::vector<std::vector<Property>> layouts;
  std::vector<size_t> counts;
  PlyData data;
  std::stringstream header(bytes.substr(0, headerEnd));
  for (std::string line; std::getline(header, line);) {
    std::stringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "format")
      words >> data.format;
    else if (keyword == "element") {
      PlyElement e;
      size_t count;
      words >> e.name >> count;
      data.elements.push_back(e);
      counts.push_back(count);
      layouts.emplace_back();
    } else if (keyword == "property") {
      Property p;
      std::string type;
      words >> type;
      p.list = type == "list";
      if (p.list) words >> p.countType >> p.type;
      else p.type = type;
      words >> p.name;
      layouts.back().push_back(p);
      data.elements.back().properties.push_back(p.name);
    }
  }
  size_t at = headerEnd + std::string("end_header\n").size();
  const bool ascii = data.format == "ascii", big = data.format == "binary_big_endian";
  std::stringstream text(ascii ? bytes.substr(at) : std::string());
  auto binary = [&](const std::string &type) -> double {
    const size_t size = PlyTypeSize(type);
    if (at + size > bytes.size()) throw std::runtime_error("PLY body too short");
    unsigned char raw[8];
    for (size_t i = 0; i < size; i++) raw[i] = (unsigned char)bytes[at + (big ? size - 1 - i : i)];
    at += size;
    if (type == "char" || type == "int8") return double(int8_t(raw[0]));
    if (type == "uchar" || type == "uint8") return double(raw[0]);
    int16_t s; uint16_t us; int32_t i; uint32_t ui; float f; double d;
    if (type == "short" || type == "int16") return std::memcpy(&s, raw, 2), double(s);
    if (type == "ushort" || type == "uint16") return std::memcpy(&us, raw, 2), double(us);
    if (type == "int" || type == "int32") return std::memcpy(&i, raw, 4), double(i);
    if (type == "uint" || type == "uint32") return std::memcpy(&ui, raw, 4), double(ui);
    if (type == "float" || type == "float32") return std::memcpy(&f, raw, 4), double(f);
    return std::memcpy(&d, raw, 8), d;
  };
  auto value = [&](const std::string &type) -> double {
    if (!ascii) return binary(type);
    double v;
    if (!(text >> v)) throw std::runtime_error("PLY body too short");
    return v;
  };
  for (size_t e = 0; e < data.elements.size(); e++)
    for (size_t r = 0; r < counts[e]; r++) {
      std::map<std::string, std::vector<double>> record;
      for (const Property &p : layouts[e]) {
        std::vector<double> &values = record[p.name];
        if (p.list) {
          const size_t n = size_t(value(p.countType));
          for (size_t i = 0; i < n; i++) values.push_back(value(p.type));
        } else
          values.push_back(value(p.type));
      }
      data.elements[e].records.push_back(record);
    }
  return data;
}

}  // namespace harness

namespace harness {

// === Grid fixtures

// An n x n grid of vertices over [0, 1]^2 (z from the height function), two triangles per
// cell, with colours from the colour function of (x, y).
template <class Height, class Color>
ColoredMesh GridMesh(int n, Height height, Color color) {
  ColoredMesh mesh;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const float x = float(i) / float(n - 1), y = float(j) / float(n - 1);
      mesh.positions.push_back({x, y, float(height(x, y))});
      const std::array<double, 3> c = color(x, y);
      mesh.colors.push_back({float(c[0]), float(c[1]), float(c[2])});
    }
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int v = j * n + i;
      mesh.faces.push_back({v, v + 1, v + n + 1});
      mesh.faces.push_back({v, v + n + 1, v + n});
    }
  return mesh;
}

// A smooth colour pattern of a few frequencies, shifted by (dx, dy): colour(p - d).
inline std::array<double, 3> SmoothPattern(double x, double y, double dx = 0, double dy = 0) {
  const double pi = 3.14159265358979323846;
  const double u = x - dx, v = y - dy;
  return {128 + 50 * std::sin(2 * pi * u) * std::cos(2 * pi * v) + 20 * std::sin(4 * pi * (u + v)),
          128 + 50 * std::cos(2 * pi * (u - 0.3 * v)) + 15 * std::sin(6 * pi * v),
          128 + 40 * std::sin(2 * pi * (0.7 * u + v)) + 20 * std::cos(4 * pi * u)};
}

// Writes a source/target pair of small coloured grids named a.ply and b.ply into the folder.
// (Grids of fewer than 10 x 10 vertices can meet exactly singular vector systems in the
// "vector conforming" basis, whose factorisation then fails now and then.)
inline void WriteGridPair(const ScratchDir &dir, int n = 10, const std::string &format = "ascii") {
  auto flat = [](double, double) { return 0.0; };
  WriteColoredPly(dir.File("a.ply"), GridMesh(n, flat, [](double x, double y) { return SmoothPattern(x, y); }), format);
  WriteColoredPly(dir.File("b.ply"), GridMesh(n, flat, [](double x, double y) { return SmoothPattern(x, y, 0.05, 0); }),
                  format);
}

}  // namespace harness

#include <png.h>

namespace harness {

// === Images exchanged with the tool (8-bit RGB, rows from the top)

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes per texel, row by row from the top
  unsigned char &At(int x, int row, int c) { return rgb[(size_t(row) * size_t(width) + size_t(x)) * 3 + size_t(c)]; }
  unsigned char At(int x, int row, int c) const { return rgb[(size_t(row) * size_t(width) + size_t(x)) * 3 + size_t(c)]; }
};

inline Image MakeImage(int width, int height) {
  Image image;
  image.width = width, image.height = height;
  image.rgb.assign(size_t(width) * size_t(height) * 3, 0);
  return image;
}

inline void WritePng(const std::string &path, const Image &image) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < image.height; row++)
    png_write_row(png, image.rgb.data() + size_t(row) * size_t(image.width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Reads an 8-bit RGB PNG as written by the tool; throws on anything else.
inline Image ReadPng(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  Image image = MakeImage(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
  const bool rgb8 = png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB;
  if (rgb8)
    for (int row = 0; row < image.height; row++)
      png_read_row(png, image.rgb.data() + size_t(row) * size_t(image.width) * 3, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!rgb8) throw std::runtime_error(path + " is not an 8-bit RGB PNG");
  return image;
}

// Whether the file starts like a JPEG (SOI marker) or a PNG (signature).
inline bool IsJpegFile(const std::string &path) { return ReadFile(path).compare(0, 2, "\xff\xd8") == 0; }
inline bool IsPngFile(const std::string &path) { return ReadFile(path).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

}  // namespace harness
