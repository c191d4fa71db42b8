#pragma once
// Wall-clock readings for the timing lines: whole seconds and milliseconds, as the
// progress lines of the fitting step and the run and the total-time line measure them.

#include <chrono>
#include <cstdint>

// === Clock readings

// One reading of the wall clock.
struct ClockReading {
  int64_t seconds;        // whole seconds since the clock's epoch
  uint16_t milliseconds;  // 0 to 999
};

// The current wall-clock time.
inline ClockReading ReadClock() {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  int64_t seconds = ms / 1000, rest = ms % 1000;
  if (rest < 0) rest += 1000, seconds -= 1;
  return ClockReading{seconds, uint16_t(rest)};
}

// Seconds from `earlier` to `later`: the difference of the whole seconds plus the difference
// of the millisecond parts (which may be negative) over 1000, in double precision.
inline double SecondsBetween(const ClockReading &earlier, const ClockReading &later) {
  return double(later.milliseconds - int(earlier.milliseconds)) / 1000.0 + double(later.seconds - earlier.seconds);
}

// Seconds from `earlier` to now.
inline double SecondsSince(const ClockReading &earlier) { return SecondsBetween(earlier, ReadClock()); }
