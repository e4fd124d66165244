#include "nxplatform/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "nxplatform/system.h"
#include "process_locks.h"

namespace nxplat {
namespace {

constexpr double kMaxSpeed = 100.0;

double ReadSpeed() {
  auto text = GetSetting("NX4K_CLOCK_SPEED");
  if (!text) return 1.0;
  char* end = nullptr;
  double v = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || !(v >= 1.0)) return 1.0;
  // Scaled time is the system's monotonic nanoseconds times the speed, so that every
  // process agrees on it; capping the speed keeps that product inside 64 bits for
  // almost three years of uptime.
  return v > kMaxSpeed ? kMaxSpeed : v;
}

int64_t RealMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A fork holds it (process_locks.h).
std::mutex g_wallMutex;
std::function<std::time_t()> g_wallSource;

}  // namespace

std::mutex& detail::WallClockMutex() { return g_wallMutex; }

// Read at the first call, without a lock (two first calls read the same setting): a
// child made by fork never waits for a reading its parent's other thread was making.
double ClockSpeed() {
  static std::atomic<double> speed{0.0};
  double value = speed.load(std::memory_order_relaxed);
  if (value == 0.0) {
    value = ReadSpeed();
    speed.store(value, std::memory_order_relaxed);
  }
  return value;
}

int64_t NowNs() {
  const double speed = ClockSpeed();
  const int64_t real = RealMonotonicNs();
  return speed == 1.0 ? real : int64_t(double(real) * speed);
}

int64_t NowUs() { return NowNs() / 1000; }
uint64_t NowMs() { return uint64_t(NowNs() / 1000000); }

std::chrono::nanoseconds RealDuration(uint64_t ms) {
  const double ns = double(ms) * 1e6 / ClockSpeed();
  return std::chrono::nanoseconds(int64_t(ns));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(RealDuration(ms)); }

void SleepUs(uint64_t us) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(int64_t(double(us) * 1e3 / ClockSpeed())));
}

std::time_t WallTime() {
  {
    std::lock_guard<std::mutex> lock(g_wallMutex);
    if (g_wallSource) return g_wallSource();
  }
  return std::time(nullptr);
}

void SetWallTimeSource(std::function<std::time_t()> source) {
  std::lock_guard<std::mutex> lock(g_wallMutex);
  g_wallSource = std::move(source);
}

std::string FormatLocalTime(const char* format) {
  std::time_t t = WallTime();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace nxplat
