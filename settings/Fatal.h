#pragma once
// Process-ending errors. Every fatal error of the tool goes through here, so that both
// streams are flushed and the exit status is never 0. Safe to call from a worker thread
// inside an OpenMP loop: std::_Exit ends the process without running static destructors
// or unwinding other threads.

#include <cstdarg>

// Prints the printf-style message to the standard error stream exactly as given,
// flushes stdout and stderr and ends the process with status 1.
[[noreturn]] void Fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As Fatal, with the given exit status (the PLY routines end with -1 or 1).
[[noreturn]] void FatalWithStatus(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Flushes both streams, runs the fatal-error clean-up when one is set, and ends the process
// with the given status.
[[noreturn]] void FlushAndExit(int status);

// Sets the clean-up that every fatal error runs before the process ends (the removal of
// half-written outputs). It must be safe to run from any thread at any time.
void SetFatalCleanup(void (*cleanup)());
