#pragma once
// Millisecond wall clock for the progress lines of the fitting step.

#include <chrono>

// Seconds since the epoch, truncated to whole milliseconds. The difference of two readings is
// (end ms - start ms) / 1000 + (end s - start s).
inline double WallClockSeconds() {
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return double(ms / 1000) + double(ms % 1000) / 1000.0;
}
