/*
 * Prepares frames for the card. LoadTga fills a frame buffer from a file. Move scrolls that frame
 * into the private work picture and hands it on as 32-bit pixels or as packed 4:2:2. The static
 * helpers convert, flip and shift raw pixel buffers. The scroll offset, direction and output
 * format stay in the object between calls, so each Move carries on the scroll where the last one
 * stopped. The 4:2:2 path converts into m_yuv422 first and then flips that into the caller's
 * buffer.
 */
#include "PictureMove.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "TgaFile.h"

namespace {

uint8_t Limit(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// BT.601 studio range, integer form; >> is an arithmetic shift.
int Luma(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
// For grey input the weights of BlueDiff and RedDiff each sum to zero, so both chroma bytes come
// out as 128; Luma maps black to (128 >> 8) + 16 = 16 and white to ((220 * 255 + 128) >> 8) + 16 =
// 235.
int BlueDiff(int r, int g, int b) { return (-38 * r - 74 * g + 112 * b + 128) >> 8; }
int RedDiff(int r, int g, int b) { return (112 * r - 94 * g - 18 * b + 128) >> 8; }

}  // namespace

// Both buffers start zeroed, so until a scroll runs, Move sends the work picture as all-zero
// pixels.
CPictureMove::CPictureMove() : m_yuv422(kFrameBytes, 0), m_workPicture(kFramePixels, 0) {}

int CPictureMove::LoadTga(const std::string& path, std::span<uint32_t> frame, std::string* error) {
  if (path.empty()) return kTgaNotOpened;
  CTgaFile file;
  TgaPicture picture;
  const int result = file.LoadTga(path, picture);
  if (result != kTgaLoaded) {
    if (error) *error = file.LastError();
    return result;
  }
  std::fill(frame.begin(), frame.end(), 0u);
  // The line count is limited to the whole 720-pixel lines the span holds; e.g. a 640 x 480
  // picture fills the left 640 pixels of the top 480 lines, and the rest stays zero.
  const size_t lines = std::min<size_t>(picture.uiHeight, frame.size() / kWidth);
  const size_t width = std::min<size_t>(picture.uiWidth, kWidth);
  for (size_t y = 0; y < lines; ++y)
    std::copy_n(picture.pixels.begin() + ptrdiff_t(y * picture.uiWidth), width, frame.begin() + ptrdiff_t(y * kWidth));
  return result;
}

int CPictureMove::SetOutputFormat(uint32_t uiFormat) {
  if (uiFormat > 8) return 0;
  m_uiOutputFormat = uiFormat == kOutputYuv422 ? kOutputYuv422 : kOutput32Bit;
  return 1;
}

void CPictureMove::ScrollField(std::span<const uint32_t> source, uint32_t firstLine) {
  // The offset steps two lines either way and always stays inside the picture.
  const int step = m_uiDirection == kMoveUp ? 2 : -2;
  // Adding kHeight before the remainder keeps the offset non-negative when moving down: from 0, a
  // step of -2 gives (0 - 2 + 576) % 576 = 574.
  m_nLineOffset = (m_nLineOffset + step + int(kHeight)) % int(kHeight);
  for (uint32_t y = firstLine; y < kHeight; y += 2) {
    const uint32_t from = (y + uint32_t(m_nLineOffset)) % kHeight;
    std::copy_n(source.begin() + ptrdiff_t(from * kWidth), kWidth, m_workPicture.begin() + ptrdiff_t(y * kWidth));
  }
}

int CPictureMove::Move(std::span<const uint32_t> source, std::span<uint8_t> output) {
  if (source.size() < kFramePixels) return 0;
  // With any other direction the work picture is left as it was, and the last scrolled picture (or
  // the zeros) is sent again.
  if (m_uiDirection == kMoveUp || m_uiDirection == kMoveDown) {
    ScrollField(source, 0);
    ScrollField(source, 1);
  }
  if (m_uiOutputFormat == kOutput32Bit) {
    if (output.size() < kFrameBytes) return 0;
    std::memcpy(output.data(), m_workPicture.data(), kFrameBytes);
  } else if (m_uiOutputFormat == kOutputYuv422) {
    if (output.size() < kYuv422FrameBytes) return 0;
    // The work picture is top-down and the conversion reads bottom-up, so its result
    // stands on its head: flipping it into the output puts it right way up.
    ConvertToYuv422(reinterpret_cast<const uint8_t*>(m_workPicture.data()), m_yuv422.data(), kWidth, kHeight, false,
                    true);
    // Both pitches are width x 2 because these 4:2:2 rows carry no alpha.
    FlipVertical(m_yuv422.data(), kWidth * 2, output.data(), kWidth * 2, kWidth, kHeight);
  }
  return 1;
}

int CPictureMove::ConvertToYuv422(const uint8_t* pSource, uint8_t* pDestination, uint32_t uiWidth, uint32_t uiHeight,
                                  bool bAlpha, bool bSource32) {
  if (!pSource || !pDestination) return -1;
  const size_t inStep = bSource32 ? 4 : 3;
  const size_t inPitch = inStep * uiWidth, outPitch = size_t(bAlpha ? 3 : 2) * uiWidth;
  for (uint32_t i = 0; i < uiHeight; ++i) {
    // Output row i reads input row uiHeight - 1 - i, so a source stored bottom row first comes out
    // top row first.
    const uint8_t* in = pSource + (uiHeight - 1 - i) * inPitch;
    uint8_t* out = pDestination + i * outPitch;
    // x + 1 < uiWidth stops before a lone last pixel; e.g. width 5 converts pixels 0 to 3 and
    // leaves the rest of that output row unwritten.
    for (uint32_t x = 0; x + 1 < uiWidth; x += 2, in += 2 * inStep) {
      const int b0 = in[0], g0 = in[1], r0 = in[2];
      // The pair shares one Cb and one Cr: the two pixels' differences are averaged with integer
      // division, which truncates toward zero, and then offset by 128.
      const int b1 = in[inStep], g1 = in[inStep + 1], r1 = in[inStep + 2];
      *out++ = Limit(Luma(r0, g0, b0));
      *out++ = Limit((BlueDiff(r0, g0, b0) + BlueDiff(r1, g1, b1)) / 2 + 128);
      *out++ = Limit(Luma(r1, g1, b1));
      *out++ = Limit((RedDiff(r0, g0, b0) + RedDiff(r1, g1, b1)) / 2 + 128);
      if (bAlpha) {
        *out++ = bSource32 ? in[3] : 255;
        *out++ = bSource32 ? in[inStep + 3] : 255;
      }
    }
  }
  return 0;
}

std::vector<uint8_t> CPictureMove::ConvertToYuv422(const uint8_t* pSource, uint32_t uiWidth, uint32_t uiHeight,
                                                   bool bAlpha, bool bSource32) {
  std::vector<uint8_t> out(size_t(bAlpha ? 3 : 2) * uiWidth * uiHeight, 0);
  // A zero width or height gives an empty vector, and so does a null source.
  if (!pSource || out.empty()) return {};
  ConvertToYuv422(pSource, out.data(), uiWidth, uiHeight, bAlpha, bSource32);
  return out;
}

int CPictureMove::FlipVertical(const uint8_t* pSource, size_t sourcePitch, uint8_t* pDestination,
                               size_t destinationPitch, uint32_t uiWidth, uint32_t uiHeight) {
  if (!pSource || !pDestination) return 0;
  // Whole rows, whatever their length.
  for (uint32_t y = 0; y < uiHeight; ++y)
    std::memcpy(pDestination + size_t(uiHeight - 1 - y) * destinationPitch, pSource + size_t(y) * sourcePitch,
                size_t(uiWidth) * 2);
  return 1;
}

int CPictureMove::ShiftBitmap(uint8_t* pBits, uint32_t uiWidth, uint32_t uiHeight, int dx, int dy) {
  if (!pBits) return 0;
  // Rows are padded up to a multiple of four bytes: a width of 5 gives a pitch of 8.
  const size_t pitch = (size_t(uiWidth) + 3) & ~size_t{3};
  const size_t bytes = pitch * uiHeight;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
  if (!copy) return 0;
  std::memcpy(copy.get(), pBits, bytes);
  // In 64 bits, so that no shift can overflow.
  const int64_t width = uiWidth, height = uiHeight;
  for (int64_t y = 0; y < height; ++y) {  // y counts rows from the top of the picture
    // Stored rows run bottom first, so the row seen as y from the top sits at index height - 1 -
    // y; a shift down by dy = 1 leaves the top row all 0xFF.
    uint8_t* row = pBits + size_t(height - 1 - y) * pitch;
    std::memset(row, 0xFF, uiWidth);
    const int64_t from = y - dy;
    if (from < 0 || from >= height) continue;
    const uint8_t* source = copy.get() + size_t(height - 1 - from) * pitch;
    // Columns x of the row take column x - dx of the source, where that exists.
    const int64_t first = std::max<int64_t>(0, dx), last = std::min<int64_t>(width, width + dx);
    if (first < last) std::memcpy(row + first, source + (first - dx), size_t(last - first));
  }
  return 1;
}
