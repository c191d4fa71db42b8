#pragma once
// Small file helpers for the io tests: a fresh scratch path per name and whole-file I/O.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The outcome of running a function in a child process.
struct ChildRun {
  bool exited = false;  // ended through exit or _Exit (not a signal)
  int status = -1;      // its exit status when it exited
  std::string errors;   // what it wrote to the standard error stream
};

// Runs the function in a forked child (which ends with status 0 when the function returns),
// so that inputs which end the process can be checked for how they end.
inline ChildRun RunInChild(const std::function<void()> &body) {
  ChildRun run;
  std::string errorPath = Path("child-stderr.txt");
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!std::freopen(errorPath.c_str(), "w", stderr)) std::_Exit(99);
    body();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.errors = Read(errorPath);
  return run;
}

}  // namespace TestFiles
