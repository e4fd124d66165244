// What the key output must make of a 32-bit picture, written from the rule itself and
// not from the library's code: luma 16 + 0.859 x alpha (single precision, truncated, at
// most 235), chroma 128, the lines in the order the fill goes out; the move by the key
// delay is the simulated card's own (nxsim::ShiftKey).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "FpgaModel.h"

namespace keyref {

inline constexpr size_t kPictureBytes = 1658880;
inline constexpr size_t kKeyBytes = 829440;

// A 32-bit picture of random pixels and alpha.
inline std::vector<uint8_t> Picture(uint32_t seed) {
  std::vector<uint8_t> p(kPictureBytes);
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

// The key of a picture, moved by shift samples (right when positive).
inline std::vector<uint8_t> Key(const std::vector<uint8_t>& picture, bool bottomUp, int shift) {
  std::vector<uint8_t> key(kKeyBytes), moved(kKeyBytes);
  for (int y = 0; y < 576; ++y) {
    const int line = bottomUp ? 575 - y : y;
    for (int x = 0; x < 720; ++x) {
      int luma = int(16.0f + 0.859f * float(picture[size_t(line) * 2880 + size_t(x) * 4 + 3]));
      if (luma > 235) luma = 235;
      key[size_t(y) * 1440 + size_t(x) * 2] = uint8_t(luma);
      key[size_t(y) * 1440 + size_t(x) * 2 + 1] = 0x80;
    }
  }
  nxsim::ShiftKey(moved.data(), key.data(), shift);
  return moved;
}

}  // namespace keyref
