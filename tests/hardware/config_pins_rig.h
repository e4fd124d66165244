// Helpers of the configuration programmers' tests on the simulated card: a programming
// file in the test's folder, the bridge's pin registers, and the card as a programmer
// must leave it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SimControl.h"

namespace pinrig {

inline constexpr uint32_t kReg18 = 0x18;
inline constexpr uint32_t kReg6C = 0x6C;
inline constexpr uint32_t kUsero = 1u << 16;
inline constexpr uint32_t kReadyEnable = 1u << 6;

inline std::string WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// A PLX register of card 0 as the bridge reads it.
inline uint32_t Plx(uint32_t offset) {
  uint32_t value = 0;
  EXPECT_TRUE(nxsim::ReadPlxRegister(0, offset, &value));
  return value;
}

// Pins given back to the board, bridge closed.
inline void ExpectCardReleased(const char* why) {
  EXPECT_NE(Plx(kReg6C) & kUsero, 0u) << why << ": USERO high";
  EXPECT_NE(Plx(kReg18) & kReadyEnable, 0u) << why << ": READY# input enable set";
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u) << why << ": bridge closed";
}

}  // namespace pinrig
