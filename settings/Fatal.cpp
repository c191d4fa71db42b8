/*
 * Both message functions print to stderr and end in FlushAndExit, which flushes, runs the
 * registered clean-up if there is one and leaves.
 */
#include "settings/Fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<void (*)()> fatalCleanup{nullptr};
}  // namespace

void SetFatalCleanup(void (*cleanup)()) { fatalCleanup.store(cleanup); }

[[noreturn]] void FlushAndExit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (void (*cleanup)() = fatalCleanup.load()) cleanup();
  // _Exit skips atexit handlers and need not write out stdio buffers, hence the flushes above.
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
