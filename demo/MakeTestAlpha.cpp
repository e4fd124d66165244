// Draws the demo's key picture, TestAlpha.tga: a 720 x 576 picture whose alpha channel
// is the key. Black is the reader's transparent colour, so nothing visible is pure black.
// Usage: nx_make_test_alpha <output path>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "TgaFile.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

uint32_t Bgra(int b, int g, int r, int a) {
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(std::clamp(a, 0, 255)) << 24;
}

// Coverage of a pixel by a disc, with a one-pixel soft edge.
double Disc(double x, double y, double cx, double cy, double radius) {
  return std::clamp(radius - std::hypot(x - cx, y - cy) + 0.5, 0.0, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.tga>\n", argv[0]);
    return 2;
  }
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0);
  auto at = [&pixels](int x, int y) -> uint32_t& { return pixels[size_t(y) * kWidth + size_t(x)]; };

  // A lower third: a blue band fading in from the left, rounded at both ends, under a white rule.
  for (int y = 420; y < 500; ++y)
    for (int x = 40; x < 680; ++x) {
      const double ends = std::min({Disc(x, y, 80, 460, 40), Disc(x, y, 640, 460, 40), 1.0});
      const double cover = (x >= 80 && x < 640) ? 1.0 : ends;
      if (cover <= 0) continue;
      const int alpha = int(cover * (96 + 144 * (x - 40) / 640.0));
      at(x, y) = Bgra(200, 90 + (y - 420), 24, alpha);
    }
  for (int y = 412; y < 416; ++y)
    for (int x = 80; x < 640; ++x) at(x, y) = Bgra(250, 250, 250, 255);

  // A round orange badge, top right, opaque with a soft edge.
  for (int y = 40; y < 180; ++y)
    for (int x = 530; x < 670; ++x) {
      const double cover = Disc(x, y, 600, 110, 60);
      const bool ring = Disc(x, y, 600, 110, 44) > 0 && Disc(x, y, 600, 110, 36) == 0;
      if (cover > 0) at(x, y) = ring ? Bgra(240, 240, 240, int(cover * 255)) : Bgra(20, 140, 250, int(cover * 255));
    }

  // A row of grey squares, top left, from faint to opaque: the key's steps.
  for (int step = 0; step < 8; ++step)
    for (int y = 40; y < 80; ++y)
      for (int x = 40 + step * 48; x < 80 + step * 48; ++x) at(x, y) = Bgra(230, 230, 230, 32 * (step + 1) - 1);

  if (CTgaFile::SaveTga(argv[1], pixels.data(), kWidth, kHeight, kTgaTypeTrueColourRle) != 1) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
