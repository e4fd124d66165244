// The demo's picture preparation: loads a TGA picture into a frame buffer, scrolls a
// 720 x 576 picture of 32-bit pixels two lines per field, and turns 24-bit or 32-bit
// pixels into the card's packed 4:2:2 (Y0, Cb, Y1, Cr) with the integer BT.601
// studio-range formulas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CPictureMove {
 public:
  static constexpr uint32_t kWidth = 720;
  static constexpr uint32_t kHeight = 576;
  static constexpr size_t kFramePixels = size_t{kWidth} * kHeight;
  static constexpr size_t kFrameBytes = kFramePixels * 4;        // 1,658,880
  static constexpr size_t kYuv422FrameBytes = kFramePixels * 2;  // 829,440

  enum OutputFormat : uint32_t { kOutput32Bit = 0, kOutputYuv422 = 1 };
  enum Direction : uint32_t { kMoveUp = 1, kMoveDown = 2 };

  CPictureMove();
  virtual ~CPictureMove() = default;
  CPictureMove(const CPictureMove&) = delete;
  CPictureMove& operator=(const CPictureMove&) = delete;

  // Loads the picture at path into frame, taken as lines of 720 pixels: the picture's
  // rows go to the frame's lines from the top, cut at 720 pixels and at the frame's last
  // line, and the rest of the frame becomes 0. An empty path does nothing; a file that
  // does not load leaves the frame as it was. Returns the TgaResult; when error is given
  // it receives the reason of a failure.
  static int LoadTga(const std::string& path, std::span<uint32_t> frame, std::string* error = nullptr);

  // Above 8: 0, nothing changed. Else 4:2:2 output for 1 and 32-bit output for any other
  // value; 1.
  int SetOutputFormat(uint32_t uiFormat);
  uint32_t GetOutputFormat() const { return m_uiOutputFormat; }
  void SetDirection(uint32_t uiDirection) { m_uiDirection = uiDirection; }
  uint32_t GetLineOffset() const { return uint32_t(m_nLineOffset); }
  void SetLineOffset(uint32_t uiOffset) { m_nLineOffset = int(uiOffset % kHeight); }

  // One frame of the scroll (two field steps of two lines each) from source (720 x 576
  // pixels) into the work picture, then the output: 32-bit pixels (1,658,880 bytes) or
  // the 4:2:2 frame right way up (829,440 bytes). 0 when a buffer is too small.
  int Move(std::span<const uint32_t> source, std::span<uint8_t> output);
  std::span<const uint32_t> WorkPicture() const { return m_workPicture; }

  // Converts a picture stored bottom row first (B, G, R and, for 32-bit sources, alpha;
  // rows of width x 3 or width x 4 bytes) into 4:2:2 rows top first. Rows are width x 2
  // bytes, or width x 3 with bAlpha (two alpha bytes after each Y0 Cb Y1 Cr; 255 for a
  // 24-bit source). An odd last pixel is not converted. -1 when a pointer is null, else 0.
  static int ConvertToYuv422(const uint8_t* pSource, uint8_t* pDestination, uint32_t uiWidth, uint32_t uiHeight,
                             bool bAlpha, bool bSource32);
  // The same into a new buffer of the right size (zero where nothing is converted).
  static std::vector<uint8_t> ConvertToYuv422(const uint8_t* pSource, uint32_t uiWidth, uint32_t uiHeight, bool bAlpha,
                                              bool bSource32);
  // Copies height rows of width x 2 bytes, the source's top row into the destination's
  // last row and upwards. 0 when a pointer is null, else 1.
  static int FlipVertical(const uint8_t* pSource, size_t sourcePitch, uint8_t* pDestination, size_t destinationPitch,
                          uint32_t uiWidth, uint32_t uiHeight);
  // Shifts an 8-bit bitmap stored bottom row first, rows padded to whole 4-byte words, by
  // dx columns (positive: right) and dy rows (positive: down, as the picture is seen);
  // the pixels uncovered become 0xFF and the padding bytes are left alone. 0 when the
  // copy it works from cannot be allocated (or there is no bitmap), else 1.
  static int ShiftBitmap(uint8_t* pBits, uint32_t uiWidth, uint32_t uiHeight, int dx, int dy);

 private:
  void ScrollField(std::span<const uint32_t> source, uint32_t firstLine);

  uint32_t m_uiOutputFormat = kOutputYuv422;
  uint32_t m_uiDirection = kMoveUp;
  int m_nLineOffset = 0;  // 0..kHeight-1
  std::vector<uint8_t> m_yuv422;
  std::vector<uint32_t> m_workPicture;
};
