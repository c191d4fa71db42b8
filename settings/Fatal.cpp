#include "settings/Fatal.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void FlushAndExit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  FlushAndExit(1);
}

[[noreturn]] void FatalWithStatus(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  FlushAndExit(status == 0 ? 1 : status);
}
