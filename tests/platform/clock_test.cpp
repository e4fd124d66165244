/*
 * Checks the platform clock: NowNs advances by at least the 2 ms slept, a wall time pinned to the
 * epoch still formats a four-digit year, and HostProgramPath names this test program.
 */
#include <gtest/gtest.h>

#include "nxplatform/clock.h"
#include "nxplatform/system.h"

TEST(Clock, MonotonicAndSleepAdvances) {
  const int64_t a = nxplat::NowNs();
  nxplat::SleepMs(2);
  const int64_t b = nxplat::NowNs();
  EXPECT_GE(b - a, 2'000'000);
}

TEST(Clock, InjectedWallTimeFormats) {
  nxplat::SetWallTimeSource([] { return std::time_t(0); });
  EXPECT_EQ(nxplat::FormatLocalTime("%Y").size(), 4u);
  nxplat::SetWallTimeSource({});
}

TEST(System, HostProgramPathIsThisTest) {
  EXPECT_NE(nxplat::HostProgramPath().find("platform_tests"), std::string::npos);
}
