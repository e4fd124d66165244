/*
 * Keeps the card's settings as single bytes at fixed addresses of an I2C EEPROM reached through
 * the shared CIicMaster. Every typed accessor comes down to WriteByte or ReadByte. Each holds the
 * bus with CIicBusHold, retries for up to kAckPollMs unless the part is known to be silent, and
 * then pauses kBytePauseMs. Between BeginSettingsPass and EndSettingsPass, every byte read or
 * written successfully is kept, so a repeated read inside the pass causes no bus traffic. A failed
 * read returns 0xFF, as a blank part would. It also marks the part silent (logged once) and is
 * counted per thread for ReadsAnswered. Output codes sit beside a tag byte naming the channel they
 * were written for.
 */
#include "NonvolatileRam.h"

#include <algorithm>

#include "IicMaster.h"
#include "LogFile.h"
#include "nxplatform/clock.h"

namespace {

// Byte addresses in the part. A "+ group" or "+ channel" entry is the first of four consecutive
// bytes. For example, kVideoOutputTag covers 209–212, so kAudioSource1 at 213 follows it directly,
// and kAudioOutputTag covers 218–221.
constexpr uint8_t kVideoMode = 56;
constexpr uint8_t kSyncMode = 57;
constexpr uint8_t kVideoSource0 = 58;
constexpr uint8_t kByte59 = 59;
constexpr uint8_t kVideoInputOption = 60;
constexpr uint8_t kSubcarrierPhase = 61;
constexpr uint8_t kLinePhase = 62;
constexpr uint8_t kFieldPhase = 63;
constexpr uint8_t kKeyDelay = 64;
constexpr uint8_t kKeyMode = 65;
constexpr uint8_t kByte70 = 70;
constexpr uint8_t kAudioSource0 = 89;
constexpr uint8_t kVideoOutputCode = 90;  // + group
constexpr uint8_t kByte94 = 94;
constexpr uint8_t kByte95 = 95;
constexpr uint8_t kByte96 = 96;
constexpr uint8_t kByte100 = 100;
constexpr uint8_t kChannelSwitchDefault = 123;
constexpr uint8_t kBoardVersion = 124;
constexpr uint8_t kSecondSaturation = 192;  // + channel
constexpr uint8_t kVideoSource1 = 208;
constexpr uint8_t kVideoOutputTag = 209;  // + group
constexpr uint8_t kAudioSource1 = 213;
constexpr uint8_t kAudioOutputCode = 214;  // + group
constexpr uint8_t kAudioOutputTag = 218;   // + group
constexpr uint8_t kBytes223 = 223;
// The 13-byte board record fills 240–252. The marker at 242 is the record's third byte.
constexpr uint8_t kBoardInfo = 240;
constexpr uint8_t kBoardInfoMarker = 242;
constexpr uint8_t kSelfTestBytes = 48;

// Picture values per channel 0-3.
constexpr uint8_t kBrightness[4] = {66, 176, 180, 184};
constexpr uint8_t kContrast[4] = {67, 177, 181, 185};
constexpr uint8_t kSaturation[4] = {68, 178, 182, 186};
constexpr uint8_t kHue[4] = {69, 179, 183, 187};

// Saturates rather than wraps: Clamp(300, 255) gives 255 and Clamp(7, 3) gives 3.
uint8_t Clamp(UINT uiValue, UINT uiMax) { return uint8_t(std::min(uiValue, uiMax)); }

// Only channels 0 and 1 have a byte. Any other channel gives false and leaves *pucAddress
// unchanged.
bool SourceByte(UINT uiChannel, uint8_t ucChannel0, uint8_t ucChannel1, uint8_t* pucAddress) {
  if (uiChannel > 1) return false;
  *pucAddress = uiChannel == 0 ? ucChannel0 : ucChannel1;
  return true;
}

// The calling thread's reads whose transfer failed, for ReadsAnswered.
thread_local uint64_t t_ullFailedReads = 0;

// Logs the refused value and returns FALSE, so a caller can return this call directly without
// writing anything.
BOOL RefuseCode(const char* pszWhat, UINT uiValue) {
  g_LogFile.Write("CNonvolatileRam: %s %u does not fit its byte, not stored", pszWhat, uiValue);
  return FALSE;
}

}  // namespace

// ---- Settings pass and the silent mark -----------------------------------------------

void CNonvolatileRam::BeginSettingsPass() {
  // Clearing every valid flag makes a new pass start empty, so the first read of each address goes
  // to the part.
  std::lock_guard<std::mutex> lock(m_csPass);
  m_bPassOpen = true;
  std::fill(std::begin(m_bPassValid), std::end(m_bPassValid), false);
}

void CNonvolatileRam::EndSettingsPass() {
  std::lock_guard<std::mutex> lock(m_csPass);
  m_bPassOpen = false;
}

// Answers from the pass copy only while a pass is open and the address was last transferred
// successfully.
bool CNonvolatileRam::PassByte(uint8_t ucAddress, uint8_t* pucValue) {
  std::lock_guard<std::mutex> lock(m_csPass);
  if (!m_bPassOpen || !m_bPassValid[ucAddress]) return false;
  *pucValue = m_ucPass[ucAddress];
  return true;
}

void CNonvolatileRam::KeepPassByte(uint8_t ucAddress, uint8_t ucValue, bool bValid) {
  std::lock_guard<std::mutex> lock(m_csPass);
  // Outside a pass nothing is kept. A failed transfer is stored as not valid, so the next read of
  // that address inside the pass asks the part again.
  if (!m_bPassOpen) return;
  m_ucPass[ucAddress] = ucValue;
  m_bPassValid[ucAddress] = bValid;
}

// Only a read marks the part silent: a write may be refused for other reasons (a full
// store behind a simulated part) while the part still answers.
void CNonvolatileRam::NoteAnswer(bool bAnswered, bool bRead) {
  // The exchange means only the thread that actually flips the flag writes the log line. Each
  // change between answering and silent is therefore logged once, however many threads see it.
  if (bAnswered) {
    if (m_bSilent.exchange(false))
      g_LogFile.Write("CNonvolatileRam: the EEPROM at 0x%02X answers again", m_ucReadAddress);
    return;
  }
  if (bRead && !m_bSilent.exchange(true)) {
    g_LogFile.Write("CNonvolatileRam: the EEPROM at 0x%02X does not answer; its values read as never written",
                    m_ucReadAddress);
  }
}

// ---- Byte transfers ---------------------------------------------------------------------

BOOL CNonvolatileRam::WriteByte(uint8_t ucAddress, uint8_t ucValue) {
  BOOL bOk = FALSE;
  // The bus stays ours until the part has finished writing (its write cycle ends within
  // the pause), so no other transfer ever meets a busy part. Should it still be busy
  // (a cycle another process started before it died), the byte is offered again until
  // it is taken or the poll time is over; a part known to be silent gets one try.
  CIicBusHold hold(m_pIicMaster);
  if (m_pIicMaster) {
    // A silent part gets a deadline of "now", so the loop makes exactly one attempt.
    const uint64_t ullDeadline = nxplat::NowMs() + (IsSilent() ? 0 : kAckPollMs);
    while (!(bOk = m_pIicMaster->Write(m_ucWriteAddress, ucAddress, &ucValue, 1)) && nxplat::NowMs() < ullDeadline) {
      nxplat::SleepMs(1);
    }
  }
  // Only a successful write clears the silent mark; a failed write never sets it.
  if (bOk) NoteAnswer(true, false);
  // The written value enters the pass copy. If the part refused it, the entry is marked not valid,
  // so a later read checks the part.
  KeepPassByte(ucAddress, ucValue, bOk != FALSE);
  // A byte the part took starts its write cycle; one it refused started nothing.
  if (bOk || !IsSilent()) nxplat::SleepMs(kBytePauseMs);
  return bOk;
}

uint8_t CNonvolatileRam::ReadByte(uint8_t ucAddress, bool* pbOk) {
  uint8_t ucValue = 0xFF;
  if (PassByte(ucAddress, &ucValue)) {
    if (pbOk) *pbOk = true;
    return ucValue;
  }
  BOOL bOk = FALSE;
  if (m_pIicMaster) {
    CIicBusHold hold(m_pIicMaster);
    // As in WriteByte, a part known to be silent gets a single attempt.
    const uint64_t ullDeadline = nxplat::NowMs() + (IsSilent() ? 0 : kAckPollMs);
    while (!(bOk = m_pIicMaster->Read(m_ucReadAddress, ucAddress, &ucValue, 1)) && nxplat::NowMs() < ullDeadline) {
      nxplat::SleepMs(1);
    }
  }
  // Without a bus master nothing is noted, so that case never marks the part silent.
  if (m_pIicMaster) NoteAnswer(bOk != FALSE, true);
  if (!bOk) {
    ucValue = 0xFF;  // as a blank part answers
    // The per-thread count is what lets ReadsAnswered see a failure that the 0xFF value alone
    // would hide.
    ++t_ullFailedReads;
  }
  KeepPassByte(ucAddress, ucValue, bOk != FALSE);
  // A part that gave no byte needs no pause.
  if (bOk || !m_pIicMaster) nxplat::SleepMs(kBytePauseMs);
  if (pbOk) *pbOk = bOk != FALSE;
  return ucValue;
}

// Only reads made by this thread inside the callback are counted, and reads answered from the pass
// copy never fail. For example, three reads with one failure raise the count by one, and the
// result is false.
bool CNonvolatileRam::ReadsAnswered(const std::function<void()>& reads) {
  const uint64_t ullBefore = t_ullFailedReads;
  reads();
  return t_ullFailedReads == ullBefore;
}

BOOL CNonvolatileRam::WriteBytes(uint8_t ucStart, const void* pData, UINT uiCount) {
  if (uiCount == 0) return TRUE;
  if (!pData) return FALSE;
  // A value of several bytes goes in whole before anyone else uses the bus.
  CIicBusHold hold(uiCount > 1 ? m_pIicMaster : nullptr);
  // Addresses wrap through the uint8_t cast: a start of 254 with 4 bytes writes 254, 255, 0, 1. A
  // single byte needs no outer hold, because WriteByte holds the bus itself.
  const uint8_t* pucData = static_cast<const uint8_t*>(pData);
  BOOL bOk = TRUE;
  // A failed byte does not stop the rest; the result is FALSE if any byte failed.
  for (UINT i = 0; i < uiCount; ++i) {
    if (!WriteByte(uint8_t(ucStart + i), pucData[i])) bOk = FALSE;
  }
  return bOk;
}

BOOL CNonvolatileRam::ReadBytes(uint8_t ucStart, void* pData, UINT uiCount) {
  if (uiCount == 0) return TRUE;
  if (!pData) return FALSE;
  CIicBusHold hold(uiCount > 1 ? m_pIicMaster : nullptr);
  uint8_t* pucData = static_cast<uint8_t*>(pData);
  BOOL bOk = TRUE;
  for (UINT i = 0; i < uiCount; ++i) {
    bool bByte = false;
    // A byte that could not be read is stored as 0xFF, and the loop carries on.
    pucData[i] = ReadByte(uint8_t(ucStart + i), &bByte);
    if (!bByte) bOk = FALSE;
  }
  return bOk;
}

// Writes each address 0–47 with its own number and reads it back, then writes 0xFF there and
// checks again. It stops at the first mismatch. Write results are not checked, so a refused write
// shows up as a mismatch on read-back. Inside an open settings pass, successfully written bytes
// are answered from the pass copy, not the part. On success the first 48 bytes are left at 0xFF.
BOOL CNonvolatileRam::SelfTest() {
  for (uint8_t a = 0; a < kSelfTestBytes; ++a) WriteByte(a, a);
  for (uint8_t a = 0; a < kSelfTestBytes; ++a) {
    if (ReadByte(a) != a) return FALSE;
  }
  for (uint8_t a = 0; a < kSelfTestBytes; ++a) WriteByte(a, 0xFF);
  for (uint8_t a = 0; a < kSelfTestBytes; ++a) {
    if (ReadByte(a) < 0xFF) return FALSE;
  }
  return TRUE;
}

// ---- Helpers ----------------------------------------------------------------------------

BOOL CNonvolatileRam::ReadFlag(uint8_t ucAddress, BOOL* pbFlag) {
  // Any nonzero byte reads as TRUE, including a blank or failed 0xFF. The result is TRUE even when
  // the read failed; only ReadsAnswered shows that.
  if (!pbFlag) return FALSE;
  *pbFlag = ReadByte(ucAddress) != 0 ? TRUE : FALSE;
  return TRUE;
}

// A failed read stores 255 and still returns TRUE.
BOOL CNonvolatileRam::ReadValue(uint8_t ucAddress, UINT* puiValue) {
  if (!puiValue) return FALSE;
  *puiValue = ReadByte(ucAddress);
  return TRUE;
}

BOOL CNonvolatileRam::WriteTaggedCode(uint8_t ucTagByte, uint8_t ucCodeByte, UINT uiChannel, UINT uiCode,
                                      bool bCodeFirst) {
  // Both values are checked before any byte is written, so a refusal leaves the stored pair as it
  // was.
  if (uiChannel > 0xFF) return RefuseCode("channel", uiChannel);
  if (uiCode > 0xFF) return RefuseCode("output code", uiCode);
  // The tag and its code go in together: a reader never finds one writer's tag beside
  // another writer's code.
  CIicBusHold hold(m_pIicMaster);
  // Code first: the && means the tag is written only after the part took the code. A failed code
  // write leaves the old tag in place.
  if (bCodeFirst) return WriteByte(ucCodeByte, uint8_t(uiCode)) && WriteByte(ucTagByte, uint8_t(uiChannel));
  const BOOL bTag = WriteByte(ucTagByte, uint8_t(uiChannel));
  const BOOL bCode = WriteByte(ucCodeByte, uint8_t(uiCode));
  return bTag && bCode;
}

// A tag that does not match returns FALSE and leaves *puiCode untouched. For example, a tag of 2
// read for channel 1 fails. A blank or failed tag reads as 255, which matches only channel 255.
BOOL CNonvolatileRam::ReadTaggedCode(uint8_t ucTagByte, uint8_t ucCodeByte, UINT uiChannel, UINT* puiCode) {
  if (!puiCode) return FALSE;
  CIicBusHold hold(m_pIicMaster);
  if (ReadByte(ucTagByte) != uiChannel) return FALSE;  // last written for another channel
  *puiCode = ReadByte(ucCodeByte);
  return TRUE;
}

// ---- Board version and information ------------------------------------------------------

BOOL CNonvolatileRam::WriteBoardVersion(const uint8_t* pData) {
  // Four bytes at 124–127.
  return pData ? WriteBytes(kBoardVersion, pData, 4) : FALSE;
}

// Returns TRUE whatever the transfer did; unread bytes come back as 0xFF.
BOOL CNonvolatileRam::ReadBoardVersion(uint8_t* pData) {
  if (!pData) return FALSE;
  ReadBytes(kBoardVersion, pData, 4);
  return TRUE;
}

BOOL CNonvolatileRam::WriteBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4) {
  // Only marker value 1 is accepted. It is stored as the constant 1 in the record's third byte.
  if (uiMarker != 1) return FALSE;
  // Big-endian layout: only the low 16 bits of uiWord1 and uiWord2 are kept, and all 32 bits of
  // uiWord3 and uiWord4. For example, uiWord1 = 0x1234 puts 0x12 at 240 and 0x34 at 241.
  const uint8_t record[13] = {uint8_t(uiWord1 >> 8),  uint8_t(uiWord1),       1,
                              uint8_t(uiWord2 >> 8),  uint8_t(uiWord2),       uint8_t(uiWord3 >> 24),
                              uint8_t(uiWord3 >> 16), uint8_t(uiWord3 >> 8),  uint8_t(uiWord3),
                              uint8_t(uiWord4 >> 24), uint8_t(uiWord4 >> 16), uint8_t(uiWord4 >> 8),
                              uint8_t(uiWord4)};
  return WriteBytes(kBoardInfo, record, sizeof record);
}

BOOL CNonvolatileRam::ReadBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4) {
  if (!puiWord1 || !puiMarker || !puiWord2 || !puiWord3 || !puiWord4) return FALSE;
  CIicBusHold hold(m_pIicMaster);
  *puiMarker = ReadByte(kBoardInfoMarker);
  // A blank part (0xFF) or any marker other than 1 gives FALSE, with the four words left
  // untouched.
  if (*puiMarker != 1) return FALSE;
  uint8_t b[13];
  // The marker byte at 242 is skipped; b[2] is never filled and never used.
  ReadBytes(kBoardInfo, b, 2);
  ReadBytes(kBoardInfo + 3, b + 3, 10);
  *puiWord1 = UINT(b[0]) << 8 | b[1];
  *puiWord2 = UINT(b[3]) << 8 | b[4];
  *puiWord3 = UINT(b[5]) << 24 | UINT(b[6]) << 16 | UINT(b[7]) << 8 | b[8];
  *puiWord4 = UINT(b[9]) << 24 | UINT(b[10]) << 16 | UINT(b[11]) << 8 | b[12];
  return TRUE;
}

// ---- Flags ------------------------------------------------------------------------------

BOOL CNonvolatileRam::WriteChannelSwitchDefault(BOOL bFlag) { return WriteByte(kChannelSwitchDefault, bFlag ? 1 : 0); }

BOOL CNonvolatileRam::ReadChannelSwitchDefault(BOOL* pbFlag) {
  if (!pbFlag) return FALSE;
  *pbFlag = ReadByte(kChannelSwitchDefault) == 1 ? TRUE : FALSE;  // a blank 0xFF is no
  return TRUE;
}

BOOL CNonvolatileRam::ReadVideoMode(BOOL* pbPal) {
  if (!pbPal) return FALSE;
  // With m_bOffline set, the mode reads as PAL without touching the bus.
  if (m_bOffline) {
    *pbPal = TRUE;
    return TRUE;
  }
  return ReadFlag(kVideoMode, pbPal);
}

BOOL CNonvolatileRam::WriteVideoMode(BOOL bPal) { return WriteByte(kVideoMode, bPal ? 1 : 0); }
BOOL CNonvolatileRam::ReadVideoInputOption(BOOL* pbFlag) { return ReadFlag(kVideoInputOption, pbFlag); }
BOOL CNonvolatileRam::WriteVideoInputOption(BOOL bFlag) { return WriteByte(kVideoInputOption, bFlag ? 1 : 0); }
BOOL CNonvolatileRam::ReadKeyMode(BOOL* pbFlag) { return ReadFlag(kKeyMode, pbFlag); }
BOOL CNonvolatileRam::WriteKeyMode(BOOL bFlag) { return WriteByte(kKeyMode, bFlag ? 1 : 0); }

// ---- Codes ------------------------------------------------------------------------------

BOOL CNonvolatileRam::ReadSyncMode(UINT* puiMode) { return ReadValue(kSyncMode, puiMode); }

BOOL CNonvolatileRam::WriteSyncMode(UINT uiMode) {
  // A sync code above 255 is refused and logged, not clamped the way the phase values are.
  if (uiMode > 0xFF) return RefuseCode("sync code", uiMode);
  return WriteByte(kSyncMode, uint8_t(uiMode));
}

// Channels above 1 give FALSE.
BOOL CNonvolatileRam::ReadVideoSource(UINT uiChannel, UINT* puiSource) {
  uint8_t ucAddress = 0;
  if (!SourceByte(uiChannel, kVideoSource0, kVideoSource1, &ucAddress)) return FALSE;
  return ReadValue(ucAddress, puiSource);
}

BOOL CNonvolatileRam::WriteVideoSource(UINT uiChannel, UINT uiSource) {
  uint8_t ucAddress = 0;
  if (!SourceByte(uiChannel, kVideoSource0, kVideoSource1, &ucAddress)) return FALSE;
  if (uiSource > 0xFF) return RefuseCode("video source", uiSource);
  return WriteByte(ucAddress, uint8_t(uiSource));
}

BOOL CNonvolatileRam::ReadAudioSource(UINT uiChannel, UINT* puiSource) {
  uint8_t ucAddress = 0;
  if (!SourceByte(uiChannel, kAudioSource0, kAudioSource1, &ucAddress)) return FALSE;
  return ReadValue(ucAddress, puiSource);
}

BOOL CNonvolatileRam::WriteAudioSource(UINT uiChannel, UINT uiSource) {
  uint8_t ucAddress = 0;
  // The store keeps channels 0 and 1 only: another channel is not stored and says so.
  if (!SourceByte(uiChannel, kAudioSource0, kAudioSource1, &ucAddress)) return FALSE;
  if (uiSource > 0xFF) return RefuseCode("audio source", uiSource);
  return WriteByte(ucAddress, uint8_t(uiSource));
}

BOOL CNonvolatileRam::ReadVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  if (uiGroup > 3) return FALSE;
  // Group 0–3 picks the pair. For example, group 2 reads tag 211 and code 92.
  return ReadTaggedCode(uint8_t(kVideoOutputTag + uiGroup), uint8_t(kVideoOutputCode + uiGroup), uiChannel, puiCode);
}

BOOL CNonvolatileRam::WriteVideoOutput(UINT uiChannel, UINT uiGroup, UINT uiCode) {
  if (uiGroup > 3) return FALSE;
  return WriteTaggedCode(uint8_t(kVideoOutputTag + uiGroup), uint8_t(kVideoOutputCode + uiGroup), uiChannel, uiCode);
}

BOOL CNonvolatileRam::ReadAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  if (uiGroup > 3) return FALSE;
  return ReadTaggedCode(uint8_t(kAudioOutputTag + uiGroup), uint8_t(kAudioOutputCode + uiGroup), uiChannel, puiCode);
}

BOOL CNonvolatileRam::WriteAudioOutput(UINT uiChannel, UINT uiGroup, UINT uiCode) {
  if (uiGroup > 3) return FALSE;
  return WriteTaggedCode(uint8_t(kAudioOutputTag + uiGroup), uint8_t(kAudioOutputCode + uiGroup), uiChannel, uiCode);
}

BOOL CNonvolatileRam::FillVideoOutput(UINT uiChannel, UINT uiGroup, UINT uiCode) {
  if (uiGroup > 3) return FALSE;
  // The fill form writes the code before the tag (see WriteTaggedCode).
  return WriteTaggedCode(uint8_t(kVideoOutputTag + uiGroup), uint8_t(kVideoOutputCode + uiGroup), uiChannel, uiCode,
                         true);
}

BOOL CNonvolatileRam::FillAudioOutput(UINT uiChannel, UINT uiGroup, UINT uiCode) {
  if (uiGroup > 3) return FALSE;
  return WriteTaggedCode(uint8_t(kAudioOutputTag + uiGroup), uint8_t(kAudioOutputCode + uiGroup), uiChannel, uiCode,
                         true);
}

// ---- Clamped values ---------------------------------------------------------------------

BOOL CNonvolatileRam::ReadByte59(UINT* puiValue) {
  if (!puiValue) return FALSE;
  *puiValue = Clamp(ReadByte(kByte59), 3);
  return TRUE;
}

BOOL CNonvolatileRam::WriteByte59(UINT uiValue) { return WriteByte(kByte59, Clamp(uiValue, 3)); }

BOOL CNonvolatileRam::ReadByte70(UINT* puiValue) {
  if (!puiValue) return FALSE;
  *puiValue = Clamp(ReadByte(kByte70), 5);
  return TRUE;
}

BOOL CNonvolatileRam::WriteByte70(UINT uiValue) { return WriteByte(kByte70, Clamp(uiValue, 5)); }

BOOL CNonvolatileRam::ReadSubcarrierPhase(UINT* puiValue) { return ReadValue(kSubcarrierPhase, puiValue); }
// A phase above 255 is stored as 255; 300, for example, becomes 255.
BOOL CNonvolatileRam::WriteSubcarrierPhase(UINT uiValue) { return WriteByte(kSubcarrierPhase, Clamp(uiValue, 255)); }
BOOL CNonvolatileRam::ReadLinePhase(UINT* puiValue) { return ReadValue(kLinePhase, puiValue); }
BOOL CNonvolatileRam::WriteLinePhase(UINT uiValue) { return WriteByte(kLinePhase, Clamp(uiValue, 255)); }
BOOL CNonvolatileRam::ReadFieldPhase(UINT* puiValue) { return ReadValue(kFieldPhase, puiValue); }
BOOL CNonvolatileRam::WriteFieldPhase(UINT uiValue) { return WriteByte(kFieldPhase, Clamp(uiValue, 255)); }
BOOL CNonvolatileRam::ReadKeyDelay(UINT* puiValue) { return ReadValue(kKeyDelay, puiValue); }
BOOL CNonvolatileRam::WriteKeyDelay(UINT uiValue) { return WriteByte(kKeyDelay, Clamp(uiValue, 255)); }

// ---- Picture values ---------------------------------------------------------------------

BOOL CNonvolatileRam::ReadContrast(UINT uiChannel, UINT* puiValue) {
  // Channels 0–3 index the address tables; any higher channel gives FALSE without a transfer.
  return uiChannel <= 3 ? ReadValue(kContrast[uiChannel], puiValue) : FALSE;
}
BOOL CNonvolatileRam::WriteContrast(UINT uiChannel, UINT uiValue) {
  return uiChannel <= 3 ? WriteByte(kContrast[uiChannel], Clamp(uiValue, 255)) : FALSE;
}
BOOL CNonvolatileRam::ReadBrightness(UINT uiChannel, UINT* puiValue) {
  return uiChannel <= 3 ? ReadValue(kBrightness[uiChannel], puiValue) : FALSE;
}
BOOL CNonvolatileRam::WriteBrightness(UINT uiChannel, UINT uiValue) {
  return uiChannel <= 3 ? WriteByte(kBrightness[uiChannel], Clamp(uiValue, 255)) : FALSE;
}
BOOL CNonvolatileRam::ReadHue(UINT uiChannel, UINT* puiValue) {
  return uiChannel <= 3 ? ReadValue(kHue[uiChannel], puiValue) : FALSE;
}
BOOL CNonvolatileRam::WriteHue(UINT uiChannel, UINT uiValue) {
  return uiChannel <= 3 ? WriteByte(kHue[uiChannel], Clamp(uiValue, 255)) : FALSE;
}

BOOL CNonvolatileRam::ReadSaturation(UINT uiChannel, UINT uiSelector, UINT* puiValue) {
  if (uiChannel > 3) return FALSE;
  // Selector 0 picks the first table; any other selector picks 192 + channel, so channel 2 with
  // selector 1 uses 194.
  return ReadValue(uiSelector == 0 ? kSaturation[uiChannel] : uint8_t(kSecondSaturation + uiChannel), puiValue);
}

BOOL CNonvolatileRam::WriteSaturation(UINT uiChannel, UINT uiSelector, UINT uiValue) {
  if (uiChannel > 3) return FALSE;
  return WriteByte(uiSelector == 0 ? kSaturation[uiChannel] : uint8_t(kSecondSaturation + uiChannel),
                   Clamp(uiValue, 255));
}

// ---- Stored bytes -----------------------------------------------------------------------

BOOL CNonvolatileRam::WriteByte94(UINT uiValue) { return WriteByte(kByte94, Clamp(uiValue, 255)); }
BOOL CNonvolatileRam::ReadByte94(UINT* puiValue) { return ReadValue(kByte94, puiValue); }
BOOL CNonvolatileRam::WriteByte95(UINT uiValue) { return WriteByte(kByte95, Clamp(uiValue, 255)); }
BOOL CNonvolatileRam::ReadByte95(UINT* puiValue) { return ReadValue(kByte95, puiValue); }
// Unlike bytes 94 and 95, the value is truncated, not clamped: 300 is stored as 44.
BOOL CNonvolatileRam::WriteByte96(UINT uiValue) { return WriteByte(kByte96, uint8_t(uiValue)); }

BOOL CNonvolatileRam::ReadByte96(uint8_t* pucValue) {
  if (!pucValue) return FALSE;
  *pucValue = ReadByte(kByte96);
  return TRUE;
}

// Truncated the same way, keeping the low 8 bits.
BOOL CNonvolatileRam::WriteByte100(UINT uiValue) { return WriteByte(kByte100, uint8_t(uiValue)); }

BOOL CNonvolatileRam::ReadByte100(uint8_t* pucValue) {
  if (!pucValue) return FALSE;
  *pucValue = ReadByte(kByte100);
  return TRUE;
}

// Four bytes at 223–226.
BOOL CNonvolatileRam::WriteBytes223(const uint8_t* pData) { return pData ? WriteBytes(kBytes223, pData, 4) : FALSE; }

BOOL CNonvolatileRam::ReadBytes223(uint8_t* pData) {
  if (!pData) return FALSE;
  // Returns TRUE whatever the transfer did; failed bytes read as 0xFF.
  ReadBytes(kBytes223, pData, 4);
  return TRUE;
}
