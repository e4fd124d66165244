// Truevision TGA pictures: the reader the demo loads its key picture with, and a writer.
//
// The reader takes uncompressed (type 2) and run-length (type 10) true-colour files of
// 16, 24 or 32 bits per pixel, rows stored either way up and either way across, and
// delivers 32-bit pixels B, G, R, alpha (blue in the low byte), rows top to bottom.
// A pixel whose colour is black becomes 0 (fully transparent), so black is the key
// colour of the picture. Files are outside input: anything malformed is refused with a
// result code and a reason, nothing is read past the data, and the picture size is
// capped before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// 32-bit pixels B, G, R, alpha (blue in the low byte), rows top to bottom.
struct TgaPicture {
  uint32_t uiWidth = 0;
  uint32_t uiHeight = 0;
  std::vector<uint32_t> pixels;
};

// Results of CTgaFile::LoadTga. 0, 1 and 255 are the long-standing codes.
enum TgaResult : int {
  kTgaNotOpened = 0,  // missing, unreadable, or not a regular file
  kTgaLoaded = 1,
  kTgaMalformed = 2,          // short header, no rows, colour map or pixel data past the end
  kTgaUnsupportedDepth = 3,   // not 16, 24 or 32 bits per pixel
  kTgaTooLarge = 4,           // more than kTgaMaxPixels
  kTgaUnsupportedType = 255,  // not type 2 or 10 (colour-mapped, grey, ...)
};

// Largest picture the reader accepts: 64 MiB of pixels, far above a video frame.
inline constexpr uint64_t kTgaMaxPixels = uint64_t{1} << 24;

// Image types and descriptor bits.
inline constexpr uint8_t kTgaTypeTrueColour = 2;
inline constexpr uint8_t kTgaTypeTrueColourRle = 10;
inline constexpr uint8_t kTgaRightToLeft = 0x10;
inline constexpr uint8_t kTgaTopFirst = 0x20;

class CTgaFile {
 public:
  // Reads the file at path into picture. On any result but kTgaLoaded the picture is
  // left as it was and LastError() says why. The file is opened without blocking and
  // must be a regular file, so a FIFO or device name cannot stall the caller.
  int LoadTga(const std::string& path, TgaPicture& picture);
  // The same on a file's contents in memory.
  int DecodeImage(std::span<const uint8_t> file, TgaPicture& picture);

  // Writes width x height pixels (top row first) as a 32-bit file of image type 2 or
  // 10 with rows stored bottom first and 8 alpha bits; type 10 writes every run of equal
  // pixels (at most 128) as a run packet. 1 on success, 0 when the arguments are bad or
  // the file cannot be created, -1 on a write error (the partial file stays).
  static int SaveTga(const std::string& path, const uint32_t* pPixels, uint32_t uiWidth, uint32_t uiHeight,
                     uint8_t imageType, uint16_t xOrigin = 0, uint16_t yOrigin = 0);
  // The file's bytes, as SaveTga would write them.
  static std::vector<uint8_t> EncodeTga(const uint32_t* pPixels, uint32_t uiWidth, uint32_t uiHeight, uint8_t imageType,
                                        uint16_t xOrigin = 0, uint16_t yOrigin = 0);

  const std::string& LastError() const { return m_strError; }

 private:
  // Where a run-length image's packets go on, and what the last packet of a row leaves
  // for the next one.
  struct RleCarry {
    size_t position = 0;   // next byte of the pixel data
    uint32_t uiLeft = 0;   // pixels the current packet still holds
    bool bRun = false;     // the current packet repeats uiPixel
    uint32_t uiPixel = 0;  // as B, G, R, alpha
  };
  // One row of a run-length image: the next width pixels of the packets as B, G, R,
  // alpha into pRow; a packet may run on into the next row. false when the data ends first.
  static bool DecodeRleRow(std::span<const uint8_t> data, unsigned bytesPerPixel, uint32_t uiWidth, RleCarry& carry,
                           uint32_t* pRow);
  int Fail(int result, std::string reason);

  std::string m_strError;
};
