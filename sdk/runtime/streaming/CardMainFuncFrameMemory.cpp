// The older accessors of the mapped frame memory: 32-bit pixels, 720 to a line, word
// y x 720 + x for pixel (x, y). Every bound is checked in 64-bit arithmetic against the
// numbers the caller gave, so no count wraps around into an address it did not mean; what
// passes still goes through the window, which refuses anything outside it.
#include <vector>

#include "BoardSupport.h"
#include "CardMainFunc.h"
#include "nxplatform/device_io.h"

namespace {
// PAL frames take 576 lines and NTSC frames 488, as StandardLines picks from the board's state.
constexpr UINT kPalLines = 576;
constexpr UINT kNtscLines = 488;
constexpr uint64_t kWordBytes = 4;
}  // namespace

// The line count of one frame is chosen by the board's current standard, so GetColumn, GetFrame
// and GetCaptureFrame move a different number of words under PAL and NTSC.
UINT CCardMainFunc::StandardLines() const { return m_pBoardSupport->IsPalInForce() ? kPalLines : kNtscLines; }

uint64_t CCardMainFunc::WindowLines() const {
  // Counts only whole lines, because integer division drops a partial last line. It is 0 with no
  // window, so every y then fails the bounds checks.
  return m_pFrameMemory ? m_pFrameMemory->Size() / (uint64_t{kLineWords} * kWordBytes) : 0;
}

// Turns a word index and count into the byte offset and length the window takes. A zero count
// succeeds without touching the window, but only once a window and buffer exist.
BOOL CCardMainFunc::ReadWords(uint64_t ullWord, ULONG* pulBuffer, uint64_t ullCount) {
  if (!m_pFrameMemory || !pulBuffer) return FALSE;
  if (ullCount == 0) return TRUE;
  return m_pFrameMemory->ReadBlock(ullWord * kWordBytes, pulBuffer, ullCount * kWordBytes) ? TRUE : FALSE;
}

BOOL CCardMainFunc::WriteWords(uint64_t ullWord, const ULONG* pulBuffer, uint64_t ullCount) {
  if (!m_pFrameMemory || !pulBuffer) return FALSE;
  if (ullCount == 0) return TRUE;
  return m_pFrameMemory->WriteBlock(ullWord * kWordBytes, pulBuffer, ullCount * kWordBytes) ? TRUE : FALSE;
}

// Reads one word per line, stepping kLineWords words each time. On the first failure it stops, and
// the words already read stay in the buffer.
BOOL CCardMainFunc::ReadColumn(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer) {
  if (!pulBuffer) return FALSE;
  for (UINT i = 0; i < uiCount; ++i)
    if (!ReadWords((uint64_t{y} + i) * kLineWords + x, pulBuffer + i, 1)) return FALSE;
  return TRUE;
}

BOOL CCardMainFunc::WriteColumn(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer) {
  if (!pulBuffer) return FALSE;
  for (UINT i = 0; i < uiCount; ++i)
    if (!WriteWords((uint64_t{y} + i) * kLineWords + x, pulBuffer + i, 1)) return FALSE;
  return TRUE;
}

// Row r lands at buffer offset r × uiWidth, so the buffer must hold uiWidth × uiHeight words. A
// zero width makes every row an empty read that succeeds.
BOOL CCardMainFunc::ReadRows(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer) {
  if (!pulBuffer) return FALSE;
  for (UINT row = 0; row < uiHeight; ++row)
    if (!ReadWords((uint64_t{y} + row) * kLineWords + x, pulBuffer + uint64_t{row} * uiWidth, uiWidth)) return FALSE;
  return TRUE;
}

BOOL CCardMainFunc::WriteRows(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer) {
  if (!pulBuffer) return FALSE;
  for (UINT row = 0; row < uiHeight; ++row)
    if (!WriteWords((uint64_t{y} + row) * kLineWords + x, pulBuffer + uint64_t{row} * uiWidth, uiWidth)) return FALSE;
  return TRUE;
}

// Hands out the window itself, which is null when nothing is mapped; the call still returns TRUE
// then.
BOOL CCardMainFunc::GetFrameBufferAddress(nxplat::IoWindow** ppWindow) {
  if (!ppWindow) return FALSE;
  *ppWindow = m_pFrameMemory;
  return TRUE;
}

BOOL CCardMainFunc::GetPixel(UINT x, UINT y, ULONG* pulValue) {
  // x must fall inside a line and y inside the whole lines the window holds.
  if (x >= kLineWords || y >= WindowLines()) return FALSE;
  return ReadWords(uint64_t{y} * kLineWords + x, pulValue, 1);
}

BOOL CCardMainFunc::SetPixel(UINT x, UINT y, ULONG ulValue) {
  if (x >= kLineWords || y >= WindowLines()) return FALSE;
  return WriteWords(uint64_t{y} * kLineWords + x, &ulValue, 1);
}

BOOL CCardMainFunc::GetLine(UINT y, ULONG* pulBuffer) {
  if (y >= WindowLines()) return FALSE;
  return ReadWords(uint64_t{y} * kLineWords, pulBuffer, kLineWords);
}

BOOL CCardMainFunc::SetLine(UINT y, const ULONG* pulBuffer) {
  if (y >= WindowLines()) return FALSE;
  return WriteWords(uint64_t{y} * kLineWords, pulBuffer, kLineWords);
}

BOOL CCardMainFunc::GetLineSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer) {
  // The subtraction runs only after x < kLineWords holds, so it cannot wrap, and comparing the
  // count against it avoids an addition that could.
  if (x >= kLineWords || uiCount > kLineWords - x || y >= WindowLines()) return FALSE;
  // An empty segment at a valid position succeeds without a read.
  if (uiCount == 0) return TRUE;
  return ReadWords(uint64_t{y} * kLineWords + x, pulBuffer, uiCount);
}

BOOL CCardMainFunc::SetLineSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer) {
  if (x >= kLineWords || uiCount > kLineWords - x || y >= WindowLines()) return FALSE;
  if (uiCount == 0) return TRUE;
  return WriteWords(uint64_t{y} * kLineWords + x, pulBuffer, uiCount);
}

BOOL CCardMainFunc::GetColumn(UINT x, ULONG* pulBuffer) {
  if (x >= kLineWords) return FALSE;
  return ReadColumn(x, 0, StandardLines(), pulBuffer);
}

BOOL CCardMainFunc::SetColumn(UINT x, const ULONG* pulBuffer) {
  if (x >= kLineWords) return FALSE;
  return WriteColumn(x, 0, StandardLines(), pulBuffer);
}

BOOL CCardMainFunc::GetColumnSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer) {
  // The bound is the PAL line count whatever the standard. y may equal 576 only with a count of 0.
  // For example, y = 570 allows a count of up to 6, and 7 is refused.
  if (x >= kLineWords || y > kPalLines || uiCount > kPalLines - y) return FALSE;
  if (uiCount == 0) return TRUE;
  return ReadColumn(x, y, uiCount, pulBuffer);
}

BOOL CCardMainFunc::SetColumnSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer) {
  if (x >= kLineWords || y > kPalLines || uiCount > kPalLines - y) return FALSE;
  if (uiCount == 0) return TRUE;
  return WriteColumn(x, y, uiCount, pulBuffer);
}

BOOL CCardMainFunc::GetFrame(ULONG* pulBuffer, UINT uiFrame) {
  // Only frames 0 to 3 are taken; each starts kFrameWords words after the previous one.
  if (uiFrame > 3) return FALSE;
  return ReadWords(uint64_t{uiFrame} * kFrameWords, pulBuffer, uint64_t{StandardLines()} * kLineWords);
}

BOOL CCardMainFunc::SetFrame(const ULONG* pulBuffer, UINT uiFrame) {
  if (uiFrame > 3) return FALSE;
  return WriteWords(uint64_t{uiFrame} * kFrameWords, pulBuffer, uint64_t{StandardLines()} * kLineWords);
}

BOOL CCardMainFunc::GetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer) {
  // x and y may sit on the far edge when the matching size is 0. Rows are bounded by kRectLines
  // here, while SetRect bounds them by kPalLines.
  if (x > kLineWords || uiWidth > kLineWords - x || y > kRectLines || uiHeight > kRectLines - y) return FALSE;
  // A zero height succeeds at once; a zero width with rows goes on to ReadRows and succeeds row by
  // row.
  if (uiHeight == 0) return TRUE;
  return ReadRows(x, y, uiWidth, uiHeight, pulBuffer);
}

BOOL CCardMainFunc::SetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer) {
  if (x > kLineWords || uiWidth > kLineWords - x || y > kPalLines || uiHeight > kPalLines - y) return FALSE;
  if (uiHeight == 0) return TRUE;
  return WriteRows(x, y, uiWidth, uiHeight, pulBuffer);
}

BOOL CCardMainFunc::SetRect2(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer) {
  return SetRect(x, y, uiWidth, uiHeight, pulBuffer);
}

BOOL CCardMainFunc::GetCaptureFrame(ULONG* pulBuffer) {
  // The capture frame sits at the fixed word kCaptureFrameWord, and its length follows the current
  // standard.
  return ReadWords(kCaptureFrameWord, pulBuffer, uint64_t{StandardLines()} * kLineWords);
}

// Black in 32-bit pixels: the first 2,304 lines 0, the next 576 lines 0x00808010.
BOOL CCardMainFunc::ClearFrameMemory() {
  constexpr UINT kZeroLines = kRectLines;
  constexpr ULONG kBlackPixel = 0x00808010;
  // One line of words is reused for every write, so the whole memory is never buffered at once.
  std::vector<ULONG> line(kLineWords, 0);
  for (UINT y = 0; y < kZeroLines; ++y)
    if (!WriteWords(uint64_t{y} * kLineWords, line.data(), kLineWords)) return FALSE;
  line.assign(kLineWords, kBlackPixel);
  // The black lines follow straight after the zeroed ones. A failure stops the clear and leaves
  // the lines already written in place.
  for (UINT y = kZeroLines; y < kZeroLines + kPalLines; ++y)
    if (!WriteWords(uint64_t{y} * kLineWords, line.data(), kLineWords)) return FALSE;
  return TRUE;
}
