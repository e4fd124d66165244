// One clock for the whole SDK and the simulated card: monotonic time, sleeps and
// time-outs. NX4K_CLOCK_SPEED=N runs it N times faster than real time, so that a
// one-second wait in a test takes a fraction of a second. Every process started with
// the same setting sees the same scaled time (it is derived from CLOCK_MONOTONIC).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace nxplat {

// The speed factor (1 unless NX4K_CLOCK_SPEED holds a number above 1), read once.
double ClockSpeed();

// Scaled monotonic time since an arbitrary, system-wide origin.
int64_t NowNs();
int64_t NowUs();
uint64_t NowMs();

// Sleeps for ms of scaled time.
void SleepMs(uint32_t ms);
void SleepUs(uint64_t us);

// The real duration that ms of scaled time lasts; what a timed wait hands the kernel.
std::chrono::nanoseconds RealDuration(uint64_t ms);

// Wall-clock time for file names and log lines (never scaled). Tests may replace the
// source with a fixed clock; an empty function restores the system clock.
std::time_t WallTime();
void SetWallTimeSource(std::function<std::time_t()> source);

// Local-time formatting of WallTime() with an strftime format.
std::string FormatLocalTime(const char* format);

}  // namespace nxplat
