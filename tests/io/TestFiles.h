#pragma once
// Small file helpers for the io tests: a fresh scratch path per name and whole-file I/O.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace TestFiles {

// A path in the test's scratch directory, unique per process and name.
inline std::string Path(const std::string &name) {
  return ::testing::TempDir() + "surfflow-io-" + std::to_string(getpid()) + "-" + name;
}

inline void Write(const std::string &path, const std::string &bytes) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
}

inline std::string Read(const std::string &path) {
  std::string bytes;
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (!fp) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), fp)) > 0) bytes.append(buffer, n);
  std::fclose(fp);
  return bytes;
}

// Writes the bytes to a scratch file of that name and returns its path.
inline std::string Make(const std::string &name, const std::string &bytes) {
  std::string path = Path(name);
  Write(path, bytes);
  return path;
}

}  // namespace TestFiles
