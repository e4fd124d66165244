// The product's FPGA: sync selection over two select bits, relays for two channels,
// input paths wired by card type, the audio input select, the dual-channel output,
// the information words and the SDI lock bit that moved with FPGA version 0x050104.
#include "Fpga.h"

namespace {
constexpr UINT kB0Relay1 = 0;
// The sync source is the pair formed by this bit and B1 bit 12: internal 00, path 0 10, path 1 11,
// path 2 01, with this bit written first.
constexpr UINT kB0SyncSelectA = 4;
constexpr UINT kB0InitBit5 = 5;
constexpr UINT kB0InitBit6 = 6;
constexpr UINT kB1SyncSelectB = 12;
constexpr UINT kB1VideoPathLow = 14;
constexpr UINT kB1VideoPathHigh = 15;
constexpr UINT kB1AudioPath = 16;
constexpr UINT kB1AudioInputSelect = 17;
// Channel 0's video relay sits in B1, while channel 1's is bit 0 of B0.
constexpr UINT kB1VideoRelay0 = 20;
constexpr UINT kB1AudioRelay0 = 21;
constexpr UINT kB1AudioRelay1 = 22;
constexpr UINT kB2DualOutputMode = 5;
constexpr UINT kB2DualChannelOutput = 6;
constexpr UINT kB2AudioPath = 18;
// Used before kSdiLockMovedVersion; from that version on, bit 6 of the input status register is
// read instead.
constexpr UINT kStatusSdiLockBit = 4;
constexpr UINT kInputStatusSdiLockBit = 6;
}  // namespace

CNx4400ioFpga::CNx4400ioFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars) : CIoCardFpga(pPciBridge, pGlobalVars) {}

// Bit write results are ignored and TRUE is always returned; the same holds for the other three
// selections.
BOOL CNx4400ioFpga::SelectSyncInternal() {
  // Writes go A then B, so switching from path 1 (11) to internal passes briefly through 01, which
  // is path 2.
  SetRegisterBit(B0(), kB0SyncSelectA, 0);
  SetRegisterBit(B1(), kB1SyncSelectB, 0);
  return TRUE;
}

BOOL CNx4400ioFpga::SelectSyncPath0() {
  SetRegisterBit(B0(), kB0SyncSelectA, 1);
  SetRegisterBit(B1(), kB1SyncSelectB, 0);
  return TRUE;
}

BOOL CNx4400ioFpga::SelectSyncPath1() {
  SetRegisterBit(B0(), kB0SyncSelectA, 1);
  SetRegisterBit(B1(), kB1SyncSelectB, 1);
  return TRUE;
}

BOOL CNx4400ioFpga::SelectSyncPath2() {
  SetRegisterBit(B0(), kB0SyncSelectA, 0);
  SetRegisterBit(B1(), kB1SyncSelectB, 1);
  return TRUE;
}

// Channels other than 0 and 1 change nothing and still return TRUE.
BOOL CNx4400ioFpga::VideoRelayOn(UINT uiChannel) {
  if (uiChannel == 0) SetRegisterBit(B1(), kB1VideoRelay0, 1);
  if (uiChannel == 1) SetRegisterBit(B0(), kB0Relay1, 1);
  return TRUE;
}

BOOL CNx4400ioFpga::VideoRelayOff(UINT uiChannel) {
  if (uiChannel == 0) SetRegisterBit(B1(), kB1VideoRelay0, 0);
  if (uiChannel == 1) SetRegisterBit(B0(), kB0Relay1, 0);
  return TRUE;
}

BOOL CNx4400ioFpga::AudioRelayOn(UINT uiChannel) {
  if (uiChannel == 0) SetRegisterBit(B1(), kB1AudioRelay0, 1);
  if (uiChannel == 1) SetRegisterBit(B1(), kB1AudioRelay1, 1);
  return TRUE;
}

BOOL CNx4400ioFpga::AudioRelayOff(UINT uiChannel) {
  if (uiChannel == 0) SetRegisterBit(B1(), kB1AudioRelay0, 0);
  if (uiChannel == 1) SetRegisterBit(B1(), kB1AudioRelay1, 0);
  return TRUE;
}

// B1 bits 15-14 by path: 01, 10, 10 on 0x7320/0x7330; 00, 10, 11 on the other types.
BOOL CNx4400ioFpga::SetVideoInputPath(UINT, UINT uiPath) {
  if (uiPath > 2) return FALSE;
  // Refreshes m_uiCardType on every call; SetAudioInputPath0 and SetAudioInputPath1 rely on the
  // value cached here.
  GetCardType(&m_uiCardType);
  UINT high = 0, low = 0;
  if (HasOwnInputWiring(m_uiCardType)) {
    // On own-wiring types both bits are cleared first, so a change from 01 to 10 passes through 00
    // rather than 11.
    SetRegisterBit(B1(), kB1VideoPathHigh, 0);
    SetRegisterBit(B1(), kB1VideoPathLow, 0);
    static constexpr UINT kHigh[3] = {0, 1, 1};
    static constexpr UINT kLow[3] = {1, 0, 0};
    high = kHigh[uiPath];
    low = kLow[uiPath];
  } else {
    static constexpr UINT kHigh[3] = {0, 1, 1};
    static constexpr UINT kLow[3] = {0, 0, 1};
    high = kHigh[uiPath];
    low = kLow[uiPath];
  }
  SetRegisterBit(B1(), kB1VideoPathHigh, high);
  SetRegisterBit(B1(), kB1VideoPathLow, low);
  return TRUE;
}

// A path that does not exist is refused before anything is read or cleared, so the
// paths stay as they were.
BOOL CNx4400ioFpga::SetAudioInputPath(UINT, UINT uiPath) {
  if (uiPath > 1) return FALSE;
  GetCardType(&m_uiCardType);
  if (HasOwnInputWiring(m_uiCardType)) {
    SetRegisterBit(B2(), kB2AudioPath, 0);
    SetRegisterBit(B1(), kB1AudioPath, 0);
  }
  // Path 0 and path 1 map to the two helpers; the clearing above makes their single-bit writes
  // start from 00.
  return uiPath == 0 ? SetAudioInputPath0() : SetAudioInputPath1();
}

// Values other than 0 and 1 leave the select bit unchanged and still return TRUE.
BOOL CNx4400ioFpga::SelectAudioInput(UINT uiInput) {
  if (uiInput == 0) SetAudioInputSelectLow();
  if (uiInput == 1) SetAudioInputSelectHigh();
  return TRUE;
}

// Clears B1 bit 17, and SetAudioInputSelectLow sets it; SelectAudioInput maps input 1 here.
BOOL CNx4400ioFpga::SetAudioInputSelectHigh() {
  SetRegisterBit(B1(), kB1AudioInputSelect, 0);
  return TRUE;
}

BOOL CNx4400ioFpga::SetAudioInputSelectLow() {
  SetRegisterBit(B1(), kB1AudioInputSelect, 1);
  return TRUE;
}

// Uses the cached m_uiCardType, so call SetAudioInputPath or GetCardType first when calling this
// directly.
BOOL CNx4400ioFpga::SetAudioInputPath1() {
  if (HasOwnInputWiring(m_uiCardType)) {
    SetRegisterBit(B2(), kB2AudioPath, 1);
    SetRegisterBit(B1(), kB1AudioPath, 0);
  } else {
    SetRegisterBit(B1(), kB1AudioPath, 1);
  }
  return TRUE;
}

BOOL CNx4400ioFpga::SetAudioInputPath0() {
  if (HasOwnInputWiring(m_uiCardType)) {
    SetRegisterBit(B2(), kB2AudioPath, 0);
    SetRegisterBit(B1(), kB1AudioPath, 1);
  } else {
    SetRegisterBit(B1(), kB1AudioPath, 0);
  }
  return TRUE;
}

// Mode 1 (fill and key on two channels) needs the dual-channel output on.
BOOL CNx4400ioFpga::SetDualOutputMode(UINT uiMode) {
  // The dual-channel bit is read back from B2 at call time; the mode value itself is written to
  // bit 5 as given.
  if (uiMode == 1 && !IsVideoDualChannelOutput()) return FALSE;
  return SetRegisterBit(B2(), kB2DualOutputMode, uiMode);
}

BOOL CNx4400ioFpga::EnableVideoDualChannelOutput() { return SetRegisterBit(B2(), kB2DualChannelOutput, 1); }
BOOL CNx4400ioFpga::DisableVideoDualChannelOutput() { return SetRegisterBit(B2(), kB2DualChannelOutput, 0); }

BOOL CNx4400ioFpga::IsVideoDualChannelOutput() {
  UINT bit = 0;
  // A failed read leaves bit at 0 and reports the dual-channel output as off.
  GetRegisterBit(B2(), kB2DualChannelOutput, &bit);
  return bit ? TRUE : FALSE;
}

// Each word is 4 bytes after the previous one, so GetInfoWord3 reads kInfoWord0 + 12; the read
// result is dropped and TRUE returned.
#define NX_INFO_WORD(n)                                    \
  BOOL CNx4400ioFpga::GetInfoWord##n(ULONG* pulValue) {    \
    ReadRegister(FpgaReg::kInfoWord0 + 4 * (n), pulValue); \
    return TRUE;                                           \
  }
NX_INFO_WORD(0)
NX_INFO_WORD(1)
NX_INFO_WORD(2)
NX_INFO_WORD(3)
NX_INFO_WORD(4)
NX_INFO_WORD(5)
NX_INFO_WORD(6)
NX_INFO_WORD(7)
NX_INFO_WORD(8)
#undef NX_INFO_WORD

BOOL CNx4400ioFpga::GetRegister54(ULONG* pulValue) {
  ReadRegister(FpgaReg::kRegister54, pulValue);
  return TRUE;
}

BOOL CNx4400ioFpga::GetRegister50(ULONG* pulValue) {
  ReadRegister(FpgaReg::kScratch, pulValue);
  return TRUE;
}

BOOL CNx4400ioFpga::ReadStatusRegister(ULONG* pulValue) {
  ReadRegister(FpgaReg::kStatus, pulValue);
  return TRUE;
}

BOOL CNx4400ioFpga::GetSdiInputLocked(UINT* puiLocked) {
  UINT version = 0;
  // If no version is stored, version stays 0, which selects the older status-register bit.
  GetFpgaVersion(&version);
  UINT bit = 0;
  if (version < kSdiLockMovedVersion) GetRegisterBit(FpgaReg::kStatus, kStatusSdiLockBit, &bit);
  else GetRegisterBit(FpgaReg::kInputStatus, kInputStatusSdiLockBit, &bit);
  *puiLocked = bit;
  return TRUE;
}

// Sets B0 bit 6 and then clears bit 5; only the second write's result is returned.
BOOL CNx4400ioFpga::InitialControlBits() {
  SetRegisterBit(B0(), kB0InitBit6, 1);
  return SetRegisterBit(B0(), kB0InitBit5, 0);
}
