// Replaces settings/Fatal.cpp in the fuzz builds (see FuzzFatal.h). Messages are printed only
// when SURFFLOW_FUZZ_VERBOSE is set, so that long runs stay quiet.
#include "fuzz/FuzzFatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "settings/Fatal.h"

namespace {

std::string &LastMessage() {
  static std::string message;
  return message;
}

void Report(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string &message = LastMessage();
  message.assign(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) {
    va_copy(copy, args);
    std::vsnprintf(&message[0], message.size() + 1, format, copy);
    va_end(copy);
  }
  if (FuzzVerbose()) std::fputs(message.c_str(), stderr);
}

}  // namespace

bool FuzzVerbose() {
  static const bool verbose = std::getenv("SURFFLOW_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

const char *LastFatalMessage() { return LastMessage().c_str(); }

namespace {

[[noreturn]] void Throw(int status) { throw FuzzExit{status == 0 ? 1 : status}; }

}  // namespace

// Called directly by code that has printed its own message.
[[noreturn]] void FlushAndExit(int status) {
  LastMessage() = "exit with status " + std::to_string(status) + " after a message of its own\n";
  Throw(status);
}

[[noreturn]] void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report(format, args);
  va_end(args);
  Throw(1);
}

[[noreturn]] void FatalWithStatus(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report(format, args);
  va_end(args);
  Throw(status);
}

// The process never ends here, so there is nothing to clean up before it does.
void SetFatalCleanup(void (*)()) {}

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

void Fault(const char *stage) {
  std::fprintf(stderr, "fault: fatal error in %s of an accepted input: %s", stage, LastFatalMessage());
  __builtin_trap();
}
