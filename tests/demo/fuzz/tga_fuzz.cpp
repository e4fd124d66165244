// libFuzzer target: any bytes as a TGA file. The reader must refuse or decode them
// without reading outside the data, and a decoded picture must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "TgaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CTgaFile file;
  TgaPicture picture;
  const int result = file.DecodeImage({data, size}, picture);
  if (result == kTgaLoaded) {
    if (picture.uiWidth == 0 || picture.uiHeight == 0 ||
        picture.pixels.size() != size_t(picture.uiWidth) * picture.uiHeight)
      std::abort();
  } else if (!picture.pixels.empty() || file.LastError().empty()) {
    std::abort();
  }
  return 0;
}
