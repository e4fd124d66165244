// Builds TGA files byte by byte for the reader's tests and the fuzzer's seeds, from a
// top-down picture of 32-bit B, G, R, alpha pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace tgatest {

struct TgaLayout {
  uint8_t imageType = 2;
  uint8_t depth = 32;
  uint8_t descriptor = 0;  // 0x20 top first, 0x10 right to left
  uint8_t idLength = 0;
  uint8_t colourMapType = 0;
  uint16_t colourMapLength = 0;
  uint8_t colourMapBits = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int maxRawPacket = 3;  // short raw packets, so that packets cross rows
};

inline void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// One pixel in the file's depth: 32 as is, 24 without alpha, 16 as A1 R5 G5 B5.
inline void PutPixel(std::vector<uint8_t>& out, uint32_t bgra, unsigned depth) {
  const uint32_t b = bgra & 0xFF, g = (bgra >> 8) & 0xFF, r = (bgra >> 16) & 0xFF, a = bgra >> 24;
  if (depth == 16) {
    PutWord(out, (b >> 3) | (g >> 3) << 5 | (r >> 3) << 10 | (a & 0x80 ? 0x8000u : 0u));
    return;
  }
  for (unsigned i = 0; i < depth / 8; ++i) out.push_back(uint8_t(bgra >> (8 * i)));
}

// What the reader makes of a pixel written by PutPixel: the depth's precision, and
// black (the key colour) as 0.
inline uint32_t Expected(uint32_t bgra, unsigned depth) {
  uint32_t v = bgra;
  if (depth == 24) v |= 0xFF000000u;
  if (depth == 16) v = (bgra & 0x00F8F8F8u) | (bgra & 0x80000000u ? 0xFF000000u : 0u);
  return (v & 0x00FFFFFFu) ? v : 0;
}

// Header, ID and colour map (their bytes 0xA5).
inline std::vector<uint8_t> Header(const TgaLayout& t) {
  std::vector<uint8_t> out{t.idLength, t.colourMapType, t.imageType};
  PutWord(out, 0);
  PutWord(out, t.colourMapLength);
  out.push_back(t.colourMapBits);
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, t.width);
  PutWord(out, t.height);
  out.push_back(t.depth);
  out.push_back(t.descriptor);
  out.insert(out.end(), t.idLength, 0xA5);
  if (t.colourMapType == 1) out.insert(out.end(), size_t(t.colourMapLength) * ((t.colourMapBits + 7) / 8), 0xA5);
  return out;
}

// The picture's pixels in the order the file stores them.
inline std::vector<uint32_t> StorageOrder(const TgaLayout& t, const std::vector<uint32_t>& picture) {
  std::vector<uint32_t> out;
  for (int s = 0; s < t.height; ++s) {
    const int y = (t.descriptor & 0x20) ? s : t.height - 1 - s;
    for (int i = 0; i < t.width; ++i) {
      const int x = (t.descriptor & 0x10) ? t.width - 1 - i : i;
      out.push_back(picture[size_t(y) * t.width + size_t(x)]);
    }
  }
  return out;
}

// The pixel data: raw, or run-length packets over the whole stream (runs of equal
// pixels as run packets, the rest as raw packets of at most maxRawPacket).
inline std::vector<uint8_t> PixelData(const TgaLayout& t, const std::vector<uint32_t>& stored) {
  std::vector<uint8_t> out;
  if (t.imageType != 10) {
    for (uint32_t p : stored) PutPixel(out, p, t.depth);
    return out;
  }
  for (size_t i = 0; i < stored.size();) {
    size_t run = 1;
    while (run < 128 && i + run < stored.size() && stored[i + run] == stored[i]) ++run;
    if (run > 1) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      PutPixel(out, stored[i], t.depth);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (raw < size_t(t.maxRawPacket) && i + raw < stored.size() &&
           (i + raw + 1 >= stored.size() || stored[i + raw] != stored[i + raw + 1]))
      ++raw;
    out.push_back(uint8_t(raw - 1));
    for (size_t k = 0; k < raw; ++k) PutPixel(out, stored[i + k], t.depth);
    i += raw;
  }
  return out;
}

inline std::vector<uint8_t> File(const TgaLayout& t, const std::vector<uint32_t>& picture) {
  std::vector<uint8_t> out = Header(t);
  const std::vector<uint8_t> data = PixelData(t, StorageOrder(t, picture));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A w x h picture with a run that crosses from each row into the next and, from four
// pixels on, a black pixel and a half-transparent one.
inline std::vector<uint32_t> SamplePicture(int w, int h) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[size_t(y * w + x)] = 0xFF000000u | uint32_t((x * 40 + 8) << 16 | (y * 48 + 16) << 8 | 0x38);
  for (int y = 0; y + 1 < h; ++y) {  // the row's last pixel equals the next row's first two
    p[size_t(y * w + w - 1)] = 0xFF205080u;
    p[size_t((y + 1) * w)] = p[size_t((y + 1) * w + 1)] = 0xFF205080u;
  }
  if (p.size() >= 4) {
    p[1] = 0xFF000000u;             // black: becomes fully transparent
    p[p.size() - 2] = 0x80C0C0C0u;  // half transparent
  }
  return p;
}

}  // namespace tgatest
