/*
 * Forwards the SDK's card calls to the main function object and board support object handed to the
 * constructor, mostly one call each, and adds a few behaviours of its own: memory tests that run
 * only through an exclusive-use callback and pause the capture rings around the test, and RGB to
 * YCbCr conversion. CIoCardSdkApi adds the streaming and timer calls and serialises most of them
 * under a recursive mutex; the timer calls take a second mutex. CNx4400ioSdkApi applies key delay
 * and defaults to both the main function object and the board support object, main function first.
 */
#include "SdkApi.h"

#include <algorithm>
#include <utility>

#include "BoardSupport.h"
#include "CardMainFunc.h"
#include "LogFile.h"
#include "Nx4400ioMainFunc.h"
#include "Utilities.h"
#include "nxplatform/clock.h"

namespace {

using ApiLock = std::lock_guard<std::recursive_mutex>;

// The capture rings a memory test stops: channels 0 and 1 (other channel numbers name
// channel 0's ring).
constexpr UINT kCaptureRings = 2;

// Truncation toward zero after the clamp; the 0.5 the formulas add makes it the nearest
// integer.
uint8_t Clamped(double dValue, double dLow, double dHigh) {
  // Example: 235.545 is clamped to 235 and stays 235; 16.5 becomes 16; a negative value cannot
  // reach the cast because the low bound is at least 16.
  return static_cast<uint8_t>(static_cast<int>(std::clamp(dValue, dLow, dHigh)));
}

}  // namespace

// =============================================================================================
// CSdkApi
// =============================================================================================

CSdkApi::CSdkApi(CCardMainFunc* pCardMainFunc, CBoardSupport* pBoardSupport)
    : m_pCardMainFunc(pCardMainFunc), m_pBoardSupport(pBoardSupport) {}

CSdkApi::~CSdkApi() = default;

// Replaces any callback set before. An empty callback makes every later memory test refuse. The
// mutex guards only the stored function, not its use.
void CSdkApi::SetExclusiveUse(ExclusiveUse exclusiveUse) {
  std::lock_guard lock(m_csExclusiveUse);
  m_exclusiveUse = std::move(exclusiveUse);
}

// The callback is copied under the mutex and called after the mutex is released. A concurrent
// SetExclusiveUse therefore neither blocks for the length of a test nor changes the callback
// already in use. The callback decides whether the lambda runs at all.
BOOL CSdkApi::RunMemoryTest(const char* pszName, const ExclusiveTest& test) {
  ExclusiveUse exclusiveUse;
  {
    std::lock_guard lock(m_csExclusiveUse);
    exclusiveUse = m_exclusiveUse;
  }
  // No callback set means the card's other users cannot be checked, so the test is refused and
  // FALSE is returned without touching the card.
  if (!exclusiveUse) {
    g_LogFile.Write("%s refused: whether another process uses the card is not known", pszName);
    return FALSE;
  }
  // Tells a refused test apart from one that ran and failed. The callback's own return value is
  // used only when the lambda actually ran.
  bool bRan = false;
  const BOOL bResult = exclusiveUse([&]() -> BOOL {
    bRan = true;
    // Only the rings found running are restarted afterwards. The arrays start as FALSE and the
    // query results are ignored, so a ring whose query fails counts as stopped and is not
    // restarted.
    BOOL bAudio[kCaptureRings] = {}, bVideo[kCaptureRings] = {};
    for (UINT c = 0; c < kCaptureRings; ++c) {
      m_pBoardSupport->IsAudioCaptureRunning(c, &bAudio[c]);
      m_pBoardSupport->IsVideoCaptureRunning(c, &bVideo[c]);
    }
    // Both audio rings stop first, then both video rings. The restart after the test keeps the
    // same order, audio before video.
    for (UINT c = 0; c < kCaptureRings; ++c) m_pBoardSupport->AudioCaptureStop(c);
    for (UINT c = 0; c < kCaptureRings; ++c) m_pBoardSupport->VideoCaptureStop(c);
    // The test's result is what the call returns. Failures to restart a ring are not reported.
    const BOOL bTest = test();
    for (UINT c = 0; c < kCaptureRings; ++c)
      if (bAudio[c]) m_pBoardSupport->AudioCaptureStart(c);
    for (UINT c = 0; c < kCaptureRings; ++c)
      if (bVideo[c]) m_pBoardSupport->VideoCaptureStart(c);
    return bTest;
  });
  // The callback may return anything when it does not run the test, so a refusal is logged here
  // and FALSE is returned in place of its value.
  if (!bRan) g_LogFile.Write("%s refused: another process uses the card", pszName);
  return bRan ? bResult : FALSE;
}

BOOL CSdkApi::RestoreDefault() { return m_pBoardSupport->RestoreDefault(); }
BOOL CSdkApi::InitialFieldEvent(const char* szName, HANDLE* phEvent) {
  return m_pCardMainFunc->InitialFieldEvent(szName, phEvent);
}
BOOL CSdkApi::CloseFieldEvent(HANDLE hEvent) { return m_pCardMainFunc->CloseFieldEvent(hEvent); }
BOOL CSdkApi::CloseFieldEventByName(const char* szName) { return m_pCardMainFunc->CloseFieldEventByName(szName); }

// The event counts as existing when it can be opened. The handle is closed again at once, and the
// close's result becomes the answer, so a failed close reports FALSE even though the open
// succeeded.
BOOL CSdkApi::IsEventExist(const char* szName) {
  HANDLE hEvent = m_pBoardSupport->OpenNamedEvent(szName);
  if (!hEvent) return FALSE;
  return m_pBoardSupport->CloseEventHandle(hEvent);
}

BOOL CSdkApi::CloseEventHandle(HANDLE hEvent) { return m_pBoardSupport->CloseEventHandle(hEvent); }

// Handle-returning form of the field-event lookup: null on failure instead of a BOOL.
HANDLE CSdkApi::GetFieldEvent(const char* szName) {
  HANDLE hEvent = nullptr;
  return m_pCardMainFunc->GetFieldEvent(szName, &hEvent) ? hEvent : nullptr;
}

// Same call as InitialFieldEvent, returning the handle, or null when it fails.
HANDLE CSdkApi::CreateFieldEvent(const char* szName) {
  HANDLE hEvent = nullptr;
  return m_pCardMainFunc->InitialFieldEvent(szName, &hEvent) ? hEvent : nullptr;
}

// Same as CloseFieldEvent; kept as a second name.
BOOL CSdkApi::ReleaseFieldEvent(HANDLE hEvent) { return m_pCardMainFunc->CloseFieldEvent(hEvent); }
void CSdkApi::DoNothing() {}
BOOL CSdkApi::GetCardTypeNumber(UINT* puiType) { return m_pBoardSupport->GetCardTypeNumber(puiType); }
BOOL CSdkApi::GetReservedValue(UINT* puiValue) { return m_pBoardSupport->GetReservedValue(puiValue); }

// A null pointer is refused. Otherwise the board's device id is copied out, and the call cannot
// fail.
BOOL CSdkApi::GetPciDeviceId(UINT* puiId) {
  if (!puiId) return FALSE;
  *puiId = m_pBoardSupport->GetPciDeviceId();
  return TRUE;
}

BOOL CSdkApi::GetMemoryBaseAddress(nxplat::IoWindow** ppWindow) {
  return m_pBoardSupport->GetMemoryBaseAddress(ppWindow);
}
BOOL CSdkApi::GetFrameBufferAddress(nxplat::IoWindow** ppWindow) {
  return m_pCardMainFunc->GetFrameBufferAddress(ppWindow);
}
// Counts are in 32-bit words and are passed to the utility routines unchanged.
void CSdkApi::CopyDwords(void* pDestination, const void* pSource, size_t nDwords) {
  CopyDwordPairs(pDestination, pSource, nDwords);
}
void CSdkApi::FillDwords(void* pDestination, ULONG ulValue, size_t nDwords) {
  FillDwordPairs(pDestination, ulValue, nDwords);
}
void CSdkApi::CopyDwordsFast(void* pDestination, const void* pSource, size_t nDwords) {
  CopyBlocks16(pDestination, pSource, nDwords);
}
BOOL CSdkApi::GetFieldNumber(UINT* puiField) { return m_pCardMainFunc->GetFieldNumber(puiField); }

BOOL CSdkApi::GetVideoMode(UINT* puiMode) { return m_pBoardSupport->GetVideoMode(puiMode); }
BOOL CSdkApi::SetVideoMode(BOOL bPal) { return m_pBoardSupport->SetVideoMode(bPal); }
// The SDK's sync source is the board support object's sync mode under another name.
BOOL CSdkApi::GetSyncSource(UINT* puiMode) { return m_pBoardSupport->GetSyncMode(puiMode); }
BOOL CSdkApi::SetSyncSource(UINT uiMode) { return m_pBoardSupport->SetSyncMode(uiMode); }
BOOL CSdkApi::GetVideoInputStatus(UINT uiCode, BOOL* pbLocked) {
  return m_pBoardSupport->GetVideoInputStatus(uiCode, pbLocked);
}
BOOL CSdkApi::GetVideoSource(UINT uiChannel, UINT* puiCode) {
  return m_pBoardSupport->GetVideoSource(uiChannel, puiCode);
}
BOOL CSdkApi::SetVideoSource(UINT uiChannel, UINT uiCode) { return m_pBoardSupport->SetVideoSource(uiChannel, uiCode); }
BOOL CSdkApi::GetVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  return m_pBoardSupport->GetVideoOutput(uiChannel, uiGroup, puiCode);
}
BOOL CSdkApi::SetVideoOutput(UINT uiChannel, UINT uiCode) { return m_pBoardSupport->SetVideoOutput(uiChannel, uiCode); }
// Black level is not supported here: the setter does nothing and reports success.
BOOL CSdkApi::SetVideoBlackLevel(UINT, UINT) { return TRUE; }
// Reports success without writing the output value, so the caller's variable keeps whatever it
// held.
BOOL CSdkApi::GetVideoBlackLevel(UINT, UINT*) { return TRUE; }
BOOL CSdkApi::GetVideoInputOption(UINT uiUnused, BOOL* pbOn) {
  return m_pBoardSupport->GetVideoInputOption(uiUnused, pbOn);
}
BOOL CSdkApi::SetVideoInputOption(UINT uiUnused, BOOL bOn) {
  return m_pBoardSupport->SetVideoInputOption(uiUnused, bOn);
}
BOOL CSdkApi::GetAudioSource(UINT uiChannel, UINT* puiCode) {
  return m_pBoardSupport->GetAudioSource(uiChannel, puiCode);
}
BOOL CSdkApi::SetAudioSource(UINT uiChannel, UINT uiCode) { return m_pBoardSupport->SetAudioSource(uiChannel, uiCode); }
BOOL CSdkApi::GetAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  return m_pBoardSupport->GetAudioOutput(uiChannel, uiGroup, puiCode);
}
BOOL CSdkApi::SetAudioOutput(UINT uiChannel, UINT uiCode) { return m_pBoardSupport->SetAudioOutput(uiChannel, uiCode); }
BOOL CSdkApi::GetSubcarrierPhase(UINT* puiValue) { return m_pBoardSupport->GetSubcarrierPhase(puiValue); }
BOOL CSdkApi::SetSubcarrierPhase(UINT uiValue) { return m_pBoardSupport->SetSubcarrierPhase(uiValue); }
BOOL CSdkApi::GetLinePhase(UINT* puiValue) { return m_pBoardSupport->GetLinePhase(puiValue); }
BOOL CSdkApi::SetLinePhase(UINT uiValue) { return m_pBoardSupport->SetLinePhase(uiValue); }
BOOL CSdkApi::SetTimingRegister28(UINT uiValue) { return m_pBoardSupport->SetTimingRegister28(uiValue); }
BOOL CSdkApi::GetFieldPhase(UINT* puiValue) { return m_pBoardSupport->GetFieldPhase(puiValue); }
BOOL CSdkApi::SetFieldPhase(UINT uiValue) { return m_pBoardSupport->SetFieldPhase(uiValue); }
BOOL CSdkApi::GetKeyDelay(UINT* puiValue) { return m_pBoardSupport->GetKeyDelay(puiValue); }
BOOL CSdkApi::SetKeyDelay(UINT uiValue) { return m_pBoardSupport->SetKeyDelay(uiValue); }
BOOL CSdkApi::GetKeyMode(BOOL* pbOn) { return m_pBoardSupport->GetKeyMode(pbOn); }
BOOL CSdkApi::SetKeyMode(BOOL bOn) { return m_pBoardSupport->SetKeyMode(bOn); }
BOOL CSdkApi::GetVideoInputContrast(UINT uiChannel, UINT* puiValue) {
  return m_pBoardSupport->GetVideoInputContrast(uiChannel, puiValue);
}
BOOL CSdkApi::SetVideoInputContrast(UINT uiChannel, UINT uiValue) {
  return m_pBoardSupport->SetVideoInputContrast(uiChannel, uiValue);
}
BOOL CSdkApi::GetVideoInputBrightness(UINT uiChannel, UINT* puiValue) {
  return m_pBoardSupport->GetVideoInputBrightness(uiChannel, puiValue);
}
BOOL CSdkApi::SetVideoInputBrightness(UINT uiChannel, UINT uiValue) {
  return m_pBoardSupport->SetVideoInputBrightness(uiChannel, uiValue);
}
BOOL CSdkApi::GetVideoInputHue(UINT uiChannel, UINT* puiValue) {
  return m_pBoardSupport->GetVideoInputHue(uiChannel, puiValue);
}
BOOL CSdkApi::SetVideoInputHue(UINT uiChannel, UINT uiValue) {
  return m_pBoardSupport->SetVideoInputHue(uiChannel, uiValue);
}
BOOL CSdkApi::GetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT* puiValue) {
  return m_pBoardSupport->GetVideoInputSubSaturation(uiChannel, uiSelector, puiValue);
}
BOOL CSdkApi::GetVideoInputSaturation(UINT uiChannel, UINT* puiValue) {
  return m_pBoardSupport->GetVideoInputSaturation(uiChannel, puiValue);
}
BOOL CSdkApi::SetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT uiValue) {
  return m_pBoardSupport->SetVideoInputSubSaturation(uiChannel, uiSelector, uiValue);
}
BOOL CSdkApi::SetVideoInputSaturation(UINT uiChannel, UINT uiValue) {
  return m_pBoardSupport->SetVideoInputSaturation(uiChannel, uiValue);
}

BOOL CSdkApi::GetPixel(UINT x, UINT y, ULONG* pulValue) { return m_pCardMainFunc->GetPixel(x, y, pulValue); }
BOOL CSdkApi::SetPixel(UINT x, UINT y, ULONG ulValue) { return m_pCardMainFunc->SetPixel(x, y, ulValue); }
BOOL CSdkApi::GetLine(UINT y, ULONG* pulBuffer) { return m_pCardMainFunc->GetLine(y, pulBuffer); }
BOOL CSdkApi::SetLine(UINT y, const ULONG* pulBuffer) { return m_pCardMainFunc->SetLine(y, pulBuffer); }
BOOL CSdkApi::GetLineSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer) {
  return m_pCardMainFunc->GetLineSegment(x, y, uiCount, pulBuffer);
}
BOOL CSdkApi::SetLineSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer) {
  return m_pCardMainFunc->SetLineSegment(x, y, uiCount, pulBuffer);
}
BOOL CSdkApi::GetColumn(UINT x, ULONG* pulBuffer) { return m_pCardMainFunc->GetColumn(x, pulBuffer); }
BOOL CSdkApi::SetColumn(UINT x, const ULONG* pulBuffer) { return m_pCardMainFunc->SetColumn(x, pulBuffer); }
BOOL CSdkApi::GetColumnSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer) {
  return m_pCardMainFunc->GetColumnSegment(x, y, uiCount, pulBuffer);
}
BOOL CSdkApi::SetColumnSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer) {
  return m_pCardMainFunc->SetColumnSegment(x, y, uiCount, pulBuffer);
}
BOOL CSdkApi::GetFrame(ULONG* pulBuffer, UINT uiFrame) { return m_pCardMainFunc->GetFrame(pulBuffer, uiFrame); }
BOOL CSdkApi::SetFrame(const ULONG* pulBuffer, UINT uiFrame) { return m_pCardMainFunc->SetFrame(pulBuffer, uiFrame); }
BOOL CSdkApi::ClearFrameMemory() { return m_pCardMainFunc->ClearFrameMemory(); }
BOOL CSdkApi::GetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer) {
  return m_pCardMainFunc->GetRect(x, y, uiWidth, uiHeight, pulBuffer);
}
BOOL CSdkApi::SetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer) {
  return m_pCardMainFunc->SetRect(x, y, uiWidth, uiHeight, pulBuffer);
}
// Identical to SetRect.
BOOL CSdkApi::SetRect2(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer) {
  return SetRect(x, y, uiWidth, uiHeight, pulBuffer);
}
BOOL CSdkApi::PulseControl0Bit2() { return m_pCardMainFunc->PulseControl0Bit2(); }
BOOL CSdkApi::GetStatusBit0() { return m_pCardMainFunc->GetStatusBit0(); }
BOOL CSdkApi::GetCaptureFrame(ULONG* pulBuffer) { return m_pCardMainFunc->GetCaptureFrame(pulBuffer); }

// Studio-range conversion: Y is clamped to 16..235, Cb and Cr to 16..240, and a null output
// pointer skips that component. Worked example for white (255, 255, 255): Y = 65.535 + 128.52 +
// 24.99 + 16.5 = 235.545, which becomes 235. Cb = 111.945 - (37.74 + 74.205) + 128.5 = 128.5,
// which becomes 128. Black gives Y 16, Cb 128, Cr 128.
void CSdkApi::RgbToYuv(uint8_t R, uint8_t G, uint8_t B, uint8_t* pY, uint8_t* pCb, uint8_t* pCr) {
  const double r = R, g = G, b = B;
  if (pY) *pY = Clamped(0.257 * r + 0.504 * g + 0.098 * b + 16.5, 16.0, 235.0);
  if (pCb) *pCb = Clamped(0.439 * b - (0.148 * r + 0.291 * g) + 128.5, 16.0, 240.0);
  if (pCr) *pCr = Clamped(128.5 + (0.439 * r - 0.368 * g - 0.071 * b), 16.0, 240.0);
}

// Each source pixel is read as red in bits 16-23, green in 8-15 and blue in 0-7; the top byte is
// ignored. Source rows are uiWidth words apart, output rows (uiWidth+1)/2 words apart. A null
// buffer returns at once with nothing written, and a zero width or height writes nothing.
void CSdkApi::Rgb32ToYuv422(const ULONG* pSource, ULONG* pDestination, UINT uiWidth, UINT uiHeight) {
  if (!pSource || !pDestination) return;
  // Example: a width of 5 gives 3 output words per row. The third word is built from pixel 4
  // alone.
  const size_t uiPairs = (size_t(uiWidth) + 1) / 2;
  for (size_t y = 0; y < uiHeight; ++y) {
    const ULONG* pRow = pSource + y * uiWidth;
    ULONG* pOut = pDestination + y * uiPairs;
    for (size_t p = 0; p < uiPairs; ++p) {
      const ULONG p0 = pRow[2 * p];
      // The last pair of an odd row has one pixel: it gives the second sample as well.
      const ULONG p1 = 2 * p + 1 < uiWidth ? pRow[2 * p + 1] : p0;
      uint8_t y0 = 0, cb0 = 0, y1 = 0, cr1 = 0;
      // Cb is taken from the first pixel of the pair and Cr from the second, each pixel's other
      // chroma being discarded.
      RgbToYuv(uint8_t(p0 >> 16), uint8_t(p0 >> 8), uint8_t(p0), &y0, &cb0, nullptr);
      RgbToYuv(uint8_t(p1 >> 16), uint8_t(p1 >> 8), uint8_t(p1), &y1, nullptr, &cr1);
      // Packed from the high byte down as Cb0, Y0, Cr1, Y1. Pure black, for instance, gives
      // 0x80108010.
      pOut[p] = ULONG(cb0) << 24 | ULONG(y0) << 16 | ULONG(cr1) << 8 | ULONG(y1);
    }
  }
}

BOOL CSdkApi::SetChannelSwitch(UINT uiChannel, BOOL bOn) { return m_pBoardSupport->SetChannelSwitch(uiChannel, bOn); }
BOOL CSdkApi::TestRegisterAccess() { return m_pBoardSupport->TestRegisterAccess(); }
BOOL CSdkApi::CheckChipRegisters() { return m_pBoardSupport->CheckChipRegisters(); }
BOOL CSdkApi::TestNvRam() { return m_pBoardSupport->TestNvRam(); }
BOOL CSdkApi::ReservedOperation(UINT, UINT) { return TRUE; }
// Goes through RunMemoryTest, so it runs only when the exclusive-use callback lets it, with the
// capture rings paused around it.
BOOL CSdkApi::TestSdram() {
  return RunMemoryTest("TestSdram", [this] { return m_pBoardSupport->TestSdram(); });
}
BOOL CSdkApi::OpenFpgaFlash() { return m_pBoardSupport->OpenFpgaFlash(); }
BOOL CSdkApi::CloseFpgaFlash() { return m_pBoardSupport->CloseFpgaFlash(); }
BOOL CSdkApi::ReadFpgaFlashToBuffer(PVOID pData, ULONG ulSize) {
  return m_pBoardSupport->ReadFpgaFlashToBuffer(pData, ulSize);
}
// The string is taken by value, so the pointer passed down stays valid for the whole board call.
BOOL CSdkApi::ReadFpgaFlashToFile(std::string strFileName) {
  return m_pBoardSupport->ReadFpgaFlashToFile(strFileName.c_str());
}
BOOL CSdkApi::ProgramFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  return m_pBoardSupport->ProgramFpgaFlashFromBuffer(pData, ulSize);
}
BOOL CSdkApi::ProgramFpgaFlashFromFile(std::string strFileName) {
  return m_pBoardSupport->ProgramFpgaFlashFromFile(strFileName.c_str());
}
BOOL CSdkApi::VerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  return m_pBoardSupport->VerifyFpgaFlashFromBuffer(pData, ulSize);
}
BOOL CSdkApi::VerifyFpgaFlashFromFile(std::string strFileName) {
  return m_pBoardSupport->VerifyFpgaFlashFromFile(strFileName.c_str());
}
BOOL CSdkApi::ProgramAndVerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  return m_pBoardSupport->ProgramAndVerifyFpgaFlashFromBuffer(pData, ulSize);
}
BOOL CSdkApi::ProgramAndVerifyFpgaFlashFromFile(std::string strFileName) {
  return m_pBoardSupport->ProgramAndVerifyFpgaFlashFromFile(strFileName.c_str());
}
BOOL CSdkApi::GetFpgaFlashProgress(UINT* puiOperation, UINT* puiPercent) {
  return m_pBoardSupport->GetFpgaFlashProgress(puiOperation, puiPercent);
}
BOOL CSdkApi::ReconfigureFpga() { return m_pBoardSupport->ReconfigureFpga(); }
BOOL CSdkApi::WaitForFieldInterrupt() { return m_pBoardSupport->WaitForFieldInterrupt(); }
BOOL CSdkApi::SetChannelSwitchDefault(BOOL bFlag, BOOL bSave) {
  return m_pBoardSupport->SetChannelSwitchDefault(bFlag, bSave);
}
BOOL CSdkApi::GetVideoRelayMode(UINT uiRelay, UINT* puiMode) {
  return m_pBoardSupport->GetVideoRelayMode(uiRelay, puiMode);
}
BOOL CSdkApi::SetVideoRelayMode(UINT uiRelay, UINT uiMode) {
  return m_pBoardSupport->SetVideoRelayMode(uiRelay, uiMode);
}
BOOL CSdkApi::GetAudioRelayMode(UINT uiRelay, UINT* puiMode) {
  return m_pBoardSupport->GetAudioRelayMode(uiRelay, puiMode);
}
BOOL CSdkApi::SetAudioRelayMode(UINT uiRelay, UINT uiMode) {
  return m_pBoardSupport->SetAudioRelayMode(uiRelay, uiMode);
}
BOOL CSdkApi::GetSerialNumber(ULONG* pulSerial) { return m_pBoardSupport->GetSerialNumber(pulSerial); }
BOOL CSdkApi::Test(PVOID pCommand, UINT uiLength) { return m_pBoardSupport->Test(pCommand, uiLength); }
BOOL CSdkApi::ReconfigureFpgaAndReset() { return m_pBoardSupport->ReconfigureFpgaAndReset(); }
BOOL CSdkApi::GetBoardVersion(UINT* puiVersion) { return m_pBoardSupport->GetBoardVersion(puiVersion); }
BOOL CSdkApi::SetBoardVersion(UINT uiVersion) { return m_pBoardSupport->SetBoardVersion(uiVersion); }
BOOL CSdkApi::GetFPGAVersion(UINT* puiVersion) { return m_pBoardSupport->GetFPGAVersion(puiVersion); }
BOOL CSdkApi::GetDriverVersion(UINT* puiVersion) { return m_pBoardSupport->GetDriverVersion(puiVersion); }
BOOL CSdkApi::SetBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4) {
  return m_pBoardSupport->SetBoardInfo(uiWord1, uiMarker, uiWord2, uiWord3, uiWord4);
}
BOOL CSdkApi::GetBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4) {
  return m_pBoardSupport->GetBoardInfo(puiWord1, puiMarker, puiWord2, puiWord3, puiWord4);
}
BOOL CSdkApi::GetStatusRegister(ULONG* pulValue) { return m_pBoardSupport->GetStatusRegister(pulValue); }
BOOL CSdkApi::SetWriteFlag(BOOL bWrite) { return m_pBoardSupport->SetWriteFlag(bWrite); }
BOOL CSdkApi::SetWriteLogFileName(std::string strFileName) {
  return m_pBoardSupport->SetWriteLogFileName(strFileName.c_str());
}

// =============================================================================================
// CIoCardSdkApi
// =============================================================================================

CIoCardSdkApi::CIoCardSdkApi(CIoCardMainFunc* pCardMainFunc, CIoCardBoardSupport* pBoardSupport)
    : CSdkApi(pCardMainFunc, pBoardSupport), m_pCardMainFunc(pCardMainFunc), m_pBoardSupport(pBoardSupport) {}

CIoCardSdkApi::~CIoCardSdkApi() = default;

// m_csApi is a recursive mutex: a thread already holding it can call another locked method of this
// object without blocking itself.
BOOL CIoCardSdkApi::AudioCaptureStart(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->AudioCaptureStart(c);
}
BOOL CIoCardSdkApi::AudioCaptureStop(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->AudioCaptureStop(c);
}
BOOL CIoCardSdkApi::VideoCaptureStart(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->VideoCaptureStart(c);
}
BOOL CIoCardSdkApi::VideoCaptureStop(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->VideoCaptureStop(c);
}
BOOL CIoCardSdkApi::EnableVideoLoopback() {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->EnableVideoLoopback(0);
}
BOOL CIoCardSdkApi::DisableVideoLoopback() {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->DisableVideoLoopback(0);
}
BOOL CIoCardSdkApi::FlushAudioPlaybackBuffer(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->FlushAudioPlaybackBuffer(c);
}
BOOL CIoCardSdkApi::FlushVideoPlaybackBuffer(UINT c) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->FlushVideoPlaybackBuffer(c);
}
BOOL CIoCardSdkApi::GetAudioCaptureBufferStatus(UINT c, UINT* puiStatus) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->GetAudioCaptureBufferStatus(c, puiStatus);
}
BOOL CIoCardSdkApi::GetAudioPlaybackBufferStatus(UINT c, UINT* puiStatus) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->GetAudioPlaybackBufferStatus(c, puiStatus);
}
BOOL CIoCardSdkApi::SetVideoCaptureFrameType(UINT c, UINT uiType) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->SetVideoCaptureFrameType(c, uiType);
}
BOOL CIoCardSdkApi::SetVideoPlaybackFrameType(UINT c, UINT uiType) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->SetVideoPlaybackFrameType(c, uiType);
}
BOOL CIoCardSdkApi::GetVideoCaptureBufferStatus(UINT c, UINT* puiStatus) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->GetVideoCaptureBufferStatus(c, puiStatus);
}
BOOL CIoCardSdkApi::GetVideoPlaybackBufferStatus(UINT c, UINT* puiStatus) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->GetVideoPlaybackBufferStatus(c, puiStatus);
}
// The frame reads take no lock, so they run alongside locked calls from other threads; the writes
// below do lock.
BOOL CIoCardSdkApi::ReadOneVideoFrame(UINT c, LONGLONG* pllTimeStamp, void* pBuffer) {
  return m_pCardMainFunc->ReadOneVideoFrame(c, pllTimeStamp, pBuffer);
}
BOOL CIoCardSdkApi::ReadOneVideoFrame32(UINT c, ULONG* pulTime32, void* pBuffer) {
  return m_pCardMainFunc->ReadOneVideoFrame32(c, pulTime32, pBuffer);
}
BOOL CIoCardSdkApi::ReadOneVideoFrameAndSyncFrameTimeDiffer(UINT c, LONGLONG* pllTimeStamp, LONG* plDiffer,
                                                            void* pBuffer) {
  return m_pCardMainFunc->ReadOneVideoFrameAndSyncFrameTimeDiffer(c, pllTimeStamp, plDiffer, pBuffer);
}
BOOL CIoCardSdkApi::WriteOneVideoFrame(UINT c, LONGLONG llTimeStamp, const void* pBuffer) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->WriteOneVideoFrame(c, llTimeStamp, pBuffer);
}
BOOL CIoCardSdkApi::WriteOneVideoFrame32(UINT c, ULONG ulTime32, const void* pBuffer) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->WriteOneVideoFrame32(c, ulTime32, pBuffer);
}
BOOL CIoCardSdkApi::ReadOneAudioFrame(UINT c, LONGLONG* pllTimeStamp, void* pBuffer) {
  return m_pCardMainFunc->ReadOneAudioFrame(c, pllTimeStamp, pBuffer);
}
BOOL CIoCardSdkApi::ReadOneAudioFrame32(UINT c, ULONG* pulTime32, void* pBuffer) {
  return m_pCardMainFunc->ReadOneAudioFrame32(c, pulTime32, pBuffer);
}
BOOL CIoCardSdkApi::WriteOneAudioFrame(UINT c, LONGLONG llTimeStamp, const void* pBuffer) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->WriteOneAudioFrame(c, llTimeStamp, pBuffer);
}
BOOL CIoCardSdkApi::WriteOneAudioFrame32(UINT c, ULONG ulTime32, const void* pBuffer) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->WriteOneAudioFrame32(c, ulTime32, pBuffer);
}
BOOL CIoCardSdkApi::GetCardTimeStamp(UINT c, LONGLONG* pllTimeStamp) {
  ApiLock lock(m_csApi);
  return m_pCardMainFunc->GetCardTimeStamp(c, pllTimeStamp);
}

// Timer calls lock m_csTimer rather than m_csApi, so they do not wait behind streaming calls. The
// current sync mode is read first and passed along. Its result is ignored, so mode 0 is used if
// the read fails.
BOOL CIoCardSdkApi::GetVideoSyncTimeStamp(UINT uiChannel, LONGLONG* pllTimeStamp) {
  ApiLock lock(m_csTimer);
  UINT uiMode = 0;
  m_pBoardSupport->GetSyncMode(&uiMode);
  return m_pBoardSupport->GetReferenceTimeStamp(uiChannel, pllTimeStamp, uiMode);
}
BOOL CIoCardSdkApi::GetDirectShowTimer(LONGLONG* pllTime) {
  ApiLock lock(m_csTimer);
  // A null pointer returns FALSE before the board is asked.
  return pllTime && m_pBoardSupport->GetDirectShowTimer(pllTime);
}
BOOL CIoCardSdkApi::GetDirectShowTimer32(ULONG* pulTime) {
  ApiLock lock(m_csTimer);
  return pulTime && m_pBoardSupport->GetDirectShowTimer32(pulTime);
}
BOOL CIoCardSdkApi::GetReservedValue2(UINT* puiValue) {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->GetReservedValue2(puiValue);
}

// The qualified call runs CIoCardBoardSupport's own TestSdramRange, bypassing any override in a
// derived board support class. Capturing by reference is sound because the lambda runs within this
// call or not at all.
BOOL CIoCardSdkApi::TestSdramRange(UINT uiDmaChannel, UINT uiMode) {
  return RunMemoryTest("TestSdramRange",
                       [&] { return m_pBoardSupport->CIoCardBoardSupport::TestSdramRange(uiDmaChannel, uiMode); });
}

// The card takes half a second to settle after a new field phase; that wait runs after
// the lock is let go, so streaming calls of other threads go on meanwhile.
BOOL CIoCardSdkApi::PhaseAdjust() {
  {
    ApiLock lock(m_csApi);
    if (!m_pBoardSupport->PhaseAdjustApply()) return FALSE;
  }
  nxplat::SleepMs(CIoCardBoardSupport::kPhaseSettleMs);
  // The report's result is not checked; once the apply has succeeded the call returns TRUE.
  m_pBoardSupport->PhaseAdjustReport();
  return TRUE;
}

// =============================================================================================
// CNx4400ioSdkApi
// =============================================================================================

CNx4400ioSdkApi::CNx4400ioSdkApi(CNx4400ioMainFunc* pCardMainFunc, CNx4400ioBoardSupport* pBoardSupport)
    : CIoCardSdkApi(pCardMainFunc, pBoardSupport), m_pCardMainFunc(pCardMainFunc), m_pBoardSupport(pBoardSupport) {}

CNx4400ioSdkApi::~CNx4400ioSdkApi() = default;

// Under the lock, the main function object's key delay is reset to no shift before the board
// restores its defaults. The result of that reset is ignored.
BOOL CNx4400ioSdkApi::RestoreDefault() {
  ApiLock lock(m_csApi);
  m_pCardMainFunc->SetKeyDelay(CNx4400ioMainFunc::kNoKeyShift);
  return m_pBoardSupport->RestoreDefault();
}

// The main function object takes the value first. If it refuses, the board is left untouched; if
// the board then fails, the main function object keeps the new value.
BOOL CNx4400ioSdkApi::SetKeyDelay(UINT uiValue) {
  ApiLock lock(m_csApi);
  if (!m_pCardMainFunc->SetKeyDelay(uiValue)) return FALSE;
  return m_pBoardSupport->SetKeyDelay(uiValue);
}

BOOL CNx4400ioSdkApi::EnableVideoDualChannelOutput() {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->EnableVideoDualChannelOutput();
}
BOOL CNx4400ioSdkApi::DisableVideoDualChannelOutput() {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->DisableVideoDualChannelOutput();
}
BOOL CNx4400ioSdkApi::IfSupportVideoDualChannelOutput() {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->IfSupportVideoDualChannelOutput();
}
BOOL CNx4400ioSdkApi::GetMaxChannelNumber(UINT* puiNumber) {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->GetMaxChannelNumber(puiNumber);
}
BOOL CNx4400ioSdkApi::GetFpgaInfoBlock(ULONG** ppBlock) {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->GetFpgaInfoBlock(ppBlock);
}
BOOL CNx4400ioSdkApi::ReadFrameMemoryWord(UINT uiIndex, ULONG* pulValue) {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->ReadFrameMemoryWord(uiIndex, pulValue);
}
BOOL CNx4400ioSdkApi::WriteFrameMemoryWord(UINT uiIndex, ULONG ulValue) {
  ApiLock lock(m_csApi);
  return m_pBoardSupport->WriteFrameMemoryWord(uiIndex, ulValue);
}
