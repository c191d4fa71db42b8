// Replaces settings/Fatal.cpp in the fuzz builds (see FuzzFatal.h). Messages are printed only
// when SURFFLOW_FUZZ_VERBOSE is set, so that long runs stay quiet.
#include "fuzz/FuzzFatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "settings/Fatal.h"

namespace {

void Report(const char *format, va_list args) {
  if (std::getenv("SURFFLOW_FUZZ_VERBOSE")) std::vfprintf(stderr, format, args);
}

}  // namespace

[[noreturn]] void FlushAndExit(int status) { throw FuzzExit{status == 0 ? 1 : status}; }

[[noreturn]] void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report(format, args);
  va_end(args);
  FlushAndExit(1);
}

[[noreturn]] void FatalWithStatus(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report(format, args);
  va_end(args);
  FlushAndExit(status);
}

// === Stream tracking

extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" int __real_fclose(FILE *stream);

namespace {

std::set<FILE *> &OpenStreams() {
  static std::set<FILE *> streams;
  return streams;
}

}  // namespace

extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
  FILE *stream = __real_fopen(path, mode);
  if (stream) OpenStreams().insert(stream);
  return stream;
}

extern "C" int __wrap_fclose(FILE *stream) {
  OpenStreams().erase(stream);
  return __real_fclose(stream);
}

void CloseLeakedStreams() {
  for (FILE *stream : OpenStreams()) __real_fclose(stream);
  OpenStreams().clear();
}
