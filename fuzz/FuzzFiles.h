#pragma once
// Scratch files of the fuzz targets: the readers under test take paths, so every input is
// written to a file of the fuzzing process's own before it is read.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// === Scratch files

// "<dir>/surfflow-fuzz-<pid>-<name>", dir $TMPDIR or /tmp: one set of files per fuzzing process.
inline std::string FuzzScratchPath(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/surfflow-fuzz-" + std::to_string(getpid()) + "-" + name;
}

// Replaces the file's contents by the bytes; false when it cannot be written.
inline bool WriteFuzzFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool written = std::fwrite(data, 1, size, fp) == size;
  return std::fclose(fp) == 0 && written;
}

// === Split inputs

// The byte sequence that separates the two files of a two-file input.
constexpr char FuzzFileSeparator[] = "\n~~~~\n";
constexpr size_t FuzzFileSeparatorSize = sizeof(FuzzFileSeparator) - 1;

// The two files of an input: the bytes before the first separator and those after it, or the
// whole input twice when it holds no separator (so that a mutated file meets the checks of a
// matching pair as often as those of a mismatched one).
struct FuzzFilePair {
  const uint8_t *data[2];
  size_t size[2];
};

inline FuzzFilePair SplitFuzzInput(const uint8_t *data, size_t size) {
  FuzzFilePair pair = {{data, data}, {size, size}};
  if (size < FuzzFileSeparatorSize) return pair;
  for (size_t i = 0; i + FuzzFileSeparatorSize <= size; i++) {
    size_t k = 0;
    while (k < FuzzFileSeparatorSize && data[i + k] == uint8_t(FuzzFileSeparator[k])) k++;
    if (k == FuzzFileSeparatorSize) {
      pair.size[0] = i;
      pair.data[1] = data + i + FuzzFileSeparatorSize;
      pair.size[1] = size - i - FuzzFileSeparatorSize;
      break;
    }
  }
  return pair;
}
