/*
 * Reads and writes true-colour TGA pictures as 32-bit B, G, R, alpha pixels. LoadTga reads at most
 * kMaxFileBytes of a regular file into memory and passes the bytes to DecodeImage. DecodeImage
 * checks the header, the size and the length of the data before it allocates anything. It then
 * decodes the rows in stored order, reading raw rows directly and run-length rows through
 * DecodeRleRow, whose RleCarry keeps packet state from one row to the next, and places each row by
 * the descriptor bits. Fail records the reason that LastError returns, and DecodeImage clears that
 * reason when it starts. SaveTga checks its arguments, builds the bytes with EncodeTga and writes
 * them in a loop that retries.
 */
#include "TgaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The header is a fixed 18 bytes, and every header field read below lies at an offset inside it.
constexpr size_t kHeaderBytes = 18;
// The most a file can need: header, ID, the largest colour map and the largest picture
// in its longest form (a one-pixel packet per 32-bit pixel). Anything after is not read.
constexpr size_t kMaxFileBytes = kHeaderBytes + 255 + 65535 * 4 + kTgaMaxPixels * 5;

// Little-endian 16-bit field: the bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// One stored pixel of 2, 3 or 4 bytes as B, G, R, alpha.
uint32_t ToBgra(const uint8_t* p, unsigned bytesPerPixel) {
  // Any byte count other than 3 or 4 is decoded as 16-bit; DecodeImage only ever passes 2, 3 or 4.
  switch (bytesPerPixel) {
    // Stored bytes are already in B, G, R, A order, so each one goes straight into the next byte
    // up.
    case 4: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // A 24-bit pixel has no alpha, so it is made fully opaque.
    case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
    default: {  // A1 R5 G5 B5: each colour moves to the top of its byte
      const uint32_t v = Word(p);
      // Shifting left by 3 maps 0..31 onto 0..248, so a full 5-bit channel of 31 becomes 248, not
      // 255.
      const uint32_t b = (v & 0x1F) << 3, g = ((v >> 5) & 0x1F) << 3, r = ((v >> 10) & 0x1F) << 3;
      // The top bit of the word is the single alpha bit: when set, alpha is 255; when clear, alpha
      // is 0.
      return b | g << 8 | r << 16 | ((v & 0x8000) ? 0xFF000000u : 0u);
    }
  }
}

// Reads at most maxBytes of a regular file. The open never blocks (a FIFO or device is
// refused by its type, not waited on).
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string& error) {
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  // fstat checks the descriptor that was opened, so the type test applies to exactly the object
  // that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return false;
  }
  // A file larger than maxBytes is read only up to that limit; the comparison is done in 64 bits
  // before the result is narrowed.
  const size_t want = std::min<uint64_t>(uint64_t(st.st_size), maxBytes);
  try {
    // A failed allocation becomes a false result with a reason instead of an escaping exception.
    out.assign(want, 0);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    ::close(fd);
    return false;
  }
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "read failed: " + std::string(std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank; what was read is judged as it is
    got += size_t(n);
  }
  // Trims the buffer to the bytes actually read, so the decoder sees the true length.
  out.resize(got);
  ::close(fd);
  return true;
}

}  // namespace

// Stores the reason and returns the code unchanged, so callers can write return Fail(code, text).
int CTgaFile::Fail(int result, std::string reason) {
  m_strError = std::move(reason);
  return result;
}

int CTgaFile::LoadTga(const std::string& path, TgaPicture& picture) {
  std::vector<uint8_t> file;
  std::string error;
  // Every open or read failure maps to kTgaNotOpened, with the system's error text as the reason.
  if (!ReadRegularFile(path, kMaxFileBytes, file, error)) return Fail(kTgaNotOpened, error);
  return DecodeImage(file, picture);
}

int CTgaFile::DecodeImage(std::span<const uint8_t> file, TgaPicture& picture) {
  // Cleared first so that LastError describes only this decode.
  m_strError.clear();
  if (file.size() < kHeaderBytes) return Fail(kTgaMalformed, "short header");
  const uint8_t* h = file.data();
  // Header offsets: byte 0 is the ID length, 1 the colour map type, 2 the image type, 5-6 the map
  // length, 7 the map entry bits, 12-13 the width, 14-15 the height, 16 the depth and 17 the
  // descriptor.
  const unsigned idLength = h[0], colourMapType = h[1], imageType = h[2];
  const unsigned colourMapLength = Word(h + 5), colourMapEntryBits = h[7];
  const uint32_t width = Word(h + 12), height = Word(h + 14);
  const unsigned depth = h[16], descriptor = h[17];

  if (imageType != kTgaTypeTrueColour && imageType != kTgaTypeTrueColourRle)
    return Fail(kTgaUnsupportedType, "image type " + std::to_string(imageType) + " is not 2 or 10");
  if (width == 0 || height == 0) return Fail(kTgaMalformed, "no pixels");
  // Each factor is at most 65535, so the product fits in 64 bits; 65535 x 65535 is about 4.3
  // billion, far above the cap of 16,777,216.
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > kTgaMaxPixels) return Fail(kTgaTooLarge, "picture too large");
  if (depth != 16 && depth != 24 && depth != 32)
    return Fail(kTgaUnsupportedDepth, "pixel depth " + std::to_string(depth) + " is not 16, 24 or 32");
  // Depths of 16, 24 and 32 give 2, 3 and 4 bytes per pixel.
  const unsigned bpp = depth / 8;

  // A colour map, when present, sits between the ID and the pixels; entries take whole bytes.
  uint64_t dataStart = kHeaderBytes + idLength;
  // Only map type 1 is skipped. For example, 256 entries of 24 bits add 768 bytes, and 15-bit
  // entries round up to 2 bytes each.
  if (colourMapType == 1) dataStart += uint64_t{(colourMapEntryBits + 7) / 8} * colourMapLength;
  // The comparison is made in 64 bits, so a large ID plus a large map cannot wrap around.
  if (dataStart > file.size()) return Fail(kTgaMalformed, "image ID or colour map past the end of the file");
  const std::span<const uint8_t> data = file.subspan(size_t(dataStart));

  // Enough data for every pixel, judged before the picture is allocated.
  const uint64_t leastBytes = imageType == kTgaTypeTrueColour ? pixels * bpp : (pixels + 127) / 128 * (1 + bpp);
  if (data.size() < leastBytes) return Fail(kTgaMalformed, "pixel data truncated");

  std::vector<uint32_t> pixelsOut;
  try {
    // At most 2^24 pixels, which is 64 MiB of words; a failed allocation is reported as
    // kTgaTooLarge.
    pixelsOut.assign(size_t(pixels), 0);
  } catch (const std::bad_alloc&) {
    return Fail(kTgaTooLarge, "out of memory");
  }

  std::vector<uint32_t> row(width);
  // One carry serves the whole image because a packet may continue into the next row.
  RleCarry carry;
  const bool topFirst = descriptor & kTgaTopFirst, rightToLeft = descriptor & kTgaRightToLeft;
  for (uint32_t stored = 0; stored < height; ++stored) {
    if (imageType == kTgaTypeTrueColourRle) {
      // Each call resumes from carry.position, so rows must be decoded in stored order.
      if (!DecodeRleRow(data, bpp, width, carry, row.data())) return Fail(kTgaMalformed, "run-length data truncated");
    } else {
      // The leastBytes check above guarantees that every raw row lies inside data.
      const uint8_t* p = data.data() + size_t(stored) * width * bpp;
      for (uint32_t x = 0; x < width; ++x) row[x] = ToBgra(p + size_t(x) * bpp, bpp);
    }
    // In a bottom-first file (bit 0x20 clear), stored row 0 goes to the last output row: with a
    // height of 4, stored row 0 becomes row 3.
    uint32_t* out = pixelsOut.data() + size_t(topFirst ? stored : height - 1 - stored) * width;
    // Pixels with black colour are skipped whatever their alpha, so they keep the 0 from assign.
    for (uint32_t x = 0; x < width; ++x)
      // Black is the key colour: it stays 0, fully transparent.
      if (row[x] & 0x00FFFFFFu) out[rightToLeft ? width - 1 - x : x] = row[x];
  }
  // The picture is only touched after a full decode, so any failure leaves it as it was.
  picture.uiWidth = width;
  picture.uiHeight = height;
  picture.pixels = std::move(pixelsOut);
  return kTgaLoaded;
}

bool CTgaFile::DecodeRleRow(std::span<const uint8_t> data, unsigned bytesPerPixel, uint32_t uiWidth, RleCarry& carry,
                            uint32_t* pRow) {
  for (uint32_t x = 0; x < uiWidth; ++x) {
    if (carry.uiLeft == 0) {
      if (carry.position >= data.size()) return false;
      const uint8_t header = data[carry.position++];
      // The low seven bits hold the count minus one: header 0x85 is a run of 6, and 0x02 is a raw
      // packet of 3.
      carry.uiLeft = (header & 0x7Fu) + 1;
      carry.bRun = header & 0x80;
      if (carry.bRun) {
        // Written as a subtraction so it cannot overflow; position is at most data.size() here.
        if (data.size() - carry.position < bytesPerPixel) return false;
        carry.uiPixel = ToBgra(&data[carry.position], bytesPerPixel);
        carry.position += bytesPerPixel;
      }
    }
    // The count drops before the pixel is taken, so uiLeft reaches 0 exactly after the packet's
    // last pixel.
    --carry.uiLeft;
    if (!carry.bRun) {
      if (data.size() - carry.position < bytesPerPixel) return false;
      carry.uiPixel = ToBgra(&data[carry.position], bytesPerPixel);
      carry.position += bytesPerPixel;
    }
    // A run's pixel stays in carry.uiPixel for its remaining steps, including those that fall in
    // the next row.
    pRow[x] = carry.uiPixel;
  }
  return true;
}

std::vector<uint8_t> CTgaFile::EncodeTga(const uint32_t* pPixels, uint32_t uiWidth, uint32_t uiHeight,
                                         uint8_t imageType, uint16_t xOrigin, uint16_t yOrigin) {
  // All-zero start: no image ID and no colour map.
  std::vector<uint8_t> file(kHeaderBytes, 0);
  file[2] = imageType;
  file[8] = uint8_t(xOrigin), file[9] = uint8_t(xOrigin >> 8);
  file[10] = uint8_t(yOrigin), file[11] = uint8_t(yOrigin >> 8);
  // Width and height are cut to 16 bits here; SaveTga refuses values that would not fit.
  file[12] = uint8_t(uiWidth), file[13] = uint8_t(uiWidth >> 8);
  file[14] = uint8_t(uiHeight), file[15] = uint8_t(uiHeight >> 8);
  // The depth is always 32 bits, written in the B, G, R, A byte order that DecodeImage reads back.
  file[16] = 32;
  file[17] = 8;  // 8 alpha bits, rows bottom first, left to right
  // Appends one pixel with its low byte first: 0xFF102030 becomes the bytes 30 20 10 FF.
  auto put = [&file](uint32_t px) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(px >> (8 * i)));
  };
  // The unsigned counter runs from uiHeight - 1 down to 0, so the bottom row is written first, as
  // byte 17 declares.
  for (uint32_t y = uiHeight; y-- > 0;) {
    const uint32_t* row = pPixels + size_t(y) * uiWidth;
    // Any image type other than 2 is written as run-length data.
    if (imageType == kTgaTypeTrueColour) {
      for (uint32_t x = 0; x < uiWidth; ++x) put(row[x]);
      continue;
    }
    // Every packet is a run packet, even for a single pixel, so three different pixels in a row
    // cost 3 x 5 bytes.
    for (uint32_t x = 0; x < uiWidth;) {
      uint32_t n = 1;
      while (n < 128 && x + n < uiWidth && row[x + n] == row[x]) ++n;
      // n is between 1 and 128, so n - 1 fits in the seven count bits.
      file.push_back(uint8_t(0x80 | (n - 1)));
      put(row[x]);
      x += n;
    }
  }
  return file;
}

int CTgaFile::SaveTga(const std::string& path, const uint32_t* pPixels, uint32_t uiWidth, uint32_t uiHeight,
                      uint8_t imageType, uint16_t xOrigin, uint16_t yOrigin) {
  // Bad arguments return 0 before any file is created.
  if (!pPixels || uiWidth == 0 || uiHeight == 0 || uiWidth > 0xFFFF || uiHeight > 0xFFFF ||
      (imageType != kTgaTypeTrueColour && imageType != kTgaTypeTrueColourRle))
    return 0;
  std::vector<uint8_t> file;
  try {
    // Encoding comes before the open, so a failed allocation leaves no file behind.
    file = EncodeTga(pPixels, uiWidth, uiHeight, imageType, xOrigin, yOrigin);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // An existing file is truncated; a new file gets mode 0644, less the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < file.size()) {
    const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 also ends the loop as an error, instead of spinning.
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += size_t(n);
  }
  // close can report a deferred write error, so a failing close counts as -1.
  return ::close(fd) == 0 ? 1 : -1;
}
