#include "FrameFormat.h"

#include <cstdlib>

#include "ColorConvert.h"

namespace {

constexpr std::size_t kBufferAlignment = 64;  // a cache line; the vector code wants 16 at least
static_assert(kYuv422FrameBytes % kBufferAlignment == 0, "aligned_alloc needs a multiple of the alignment");

void* DefaultAlloc(std::size_t bytes) { return std::aligned_alloc(kBufferAlignment, bytes); }
void DefaultFree(void* p) { std::free(p); }

}  // namespace

CVideoFrameFormat::CVideoFrameFormat() : CVideoFrameFormat(DefaultAlloc, DefaultFree) {}

CVideoFrameFormat::CVideoFrameFormat(BufferAlloc alloc, BufferFree free)
    : m_alloc(alloc ? alloc : DefaultAlloc), m_free(free ? free : DefaultFree) {}

CVideoFrameFormat::~CVideoFrameFormat() { FreeBuffers(); }

void CVideoFrameFormat::FreeBuffers() {
  for (uint8_t*& buffer : m_pConvertBuffer) {
    if (buffer) m_free(buffer);
    buffer = nullptr;
  }
}

bool CVideoFrameFormat::SetFrameType(uint32_t uiType) {
  std::unique_lock lock(m_mutex);
  const bool need0 = FrameTypeIs32Bit(uiType);
  const bool need1 = uiType == kFrameType32BitBottomUp;
  if (!need0) {
    FreeBuffers();
    m_uiFrameType = uiType;
    return true;
  }
  // Allocate what is missing first and commit only when everything is there, so that a
  // refused type leaves the channel working as before.
  uint8_t* fresh[2] = {nullptr, nullptr};
  const bool missing[2] = {!m_pConvertBuffer[0], need1 && !m_pConvertBuffer[1]};
  for (int i = 0; i < 2; ++i) {
    if (!missing[i]) continue;
    fresh[i] = static_cast<uint8_t*>(m_alloc(kYuv422FrameBytes));
    if (!fresh[i]) {
      if (fresh[0]) m_free(fresh[0]);
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fresh[i]) m_pConvertBuffer[i] = fresh[i];
  }
  m_uiFrameType = uiType;
  return true;
}

uint32_t CVideoFrameFormat::GetFrameType() const {
  std::shared_lock lock(m_mutex);
  return m_uiFrameType;
}

const uint8_t* CVideoFrameFormat::ConvertBuffer(int index) const {
  std::shared_lock lock(m_mutex);
  return index == 0 || index == 1 ? m_pConvertBuffer[index] : nullptr;
}

uint8_t* CVideoFrameFormat::CaptureTarget(uint8_t* pClient) const {
  return FrameTypeIs32Bit(m_uiFrameType) ? m_pConvertBuffer[0] : pClient;
}

// A bottom-up frame is the same conversion walking the card side's lines from the last
// up: one pass over the frame instead of a flip into buffer 1 and a conversion after it.
// The client's frame, the larger and the colder, is always walked forward.
bool CVideoFrameFormat::ConvertCaptured(uint8_t* pClient) const {
  if (!pClient) return false;
  const uint8_t* pCard = m_pConvertBuffer[0];
  switch (m_uiFrameType) {
    case kFrameType32Bit:
      return ConvertYuv422To32Bit(pCard, kYuv422LineStep, pClient, kRgb32LineStep, kFrameWidth, kFrameHeight,
                                  kCaptureAlpha);
    case kFrameType32BitBottomUp:
      return ConvertYuv422To32Bit(pCard + std::size_t{kYuv422LineStep} * (kFrameHeight - 1), -kYuv422LineStep, pClient,
                                  kRgb32LineStep, kFrameWidth, kFrameHeight, kCaptureAlpha);
    default: return true;  // the frame already lies in the client's buffer
  }
}

const uint8_t* CVideoFrameFormat::PreparePlayback(const uint8_t* pClient) const {
  if (!pClient) return nullptr;
  uint8_t* pCard = m_pConvertBuffer[0];
  switch (m_uiFrameType) {
    case kFrameType32Bit:
      return Convert32BitToYuv422(pClient, kRgb32LineStep, pCard, kYuv422LineStep, kFrameWidth, kFrameHeight) ? pCard
                                                                                                              : nullptr;
    case kFrameType32BitBottomUp:
      return Convert32BitToYuv422(pClient, kRgb32LineStep, pCard + std::size_t{kYuv422LineStep} * (kFrameHeight - 1),
                                  -kYuv422LineStep, kFrameWidth, kFrameHeight)
                 ? pCard
                 : nullptr;
    default: return pClient;
  }
}
