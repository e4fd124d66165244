// Writes the TGA fuzzer's seed files into a folder: one small picture of each layout
// the reader takes, so that a short run starts from inside every decoding path.
// Usage: tga_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "../tga_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    tgatest::TgaLayout layout;
  };
  const Seed seeds[] = {
      {"raw32", {2, 32, 0x00, 0, 0, 0, 0, 4, 3}},
      {"raw24_top_mirrored_id", {2, 24, 0x30, 3, 0, 0, 0, 3, 2}},
      {"raw16_colour_map", {2, 16, 0x20, 0, 1, 2, 24, 3, 2}},
      {"rle32", {10, 32, 0x00, 0, 0, 0, 0, 5, 3}},
      {"rle24_top", {10, 24, 0x20, 0, 0, 0, 0, 4, 4}},
      {"rle16_mirrored", {10, 16, 0x10, 0, 0, 0, 0, 3, 3}},
  };
  for (const Seed& seed : seeds) {
    const auto bytes = tgatest::File(seed.layout, tgatest::SamplePicture(seed.layout.width, seed.layout.height));
    const std::string path = std::string(argv[1]) + "/" + seed.name + ".tga";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
