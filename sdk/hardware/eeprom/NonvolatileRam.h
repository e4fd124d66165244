// The card's settings EEPROM (256 bytes on the I2C bus at 0xA0): the board version, the
// board information record with the serial number and every stored setting. The store
// knows each value's byte address, converts between bytes and the values board support
// works with, and clamps what it writes. Every byte is an I2C transaction of its own
// followed by a 20 ms pause; nothing is cached.
//
// Byte map (others are never touched):
//   0-47     self-test area            123      channel-switch default flag
//   56       video standard (1 PAL)    124-127  board version, least significant first
//   57       sync code                 176-187  brightness, contrast, saturation, hue of
//   58, 208  video source, ch. 0 / 1            channels 1-3 (4 bytes per channel)
//   59       stored value 0-3          192-195  second saturation, channels 0-3
//   60       video input option        209-212  channel tag of bytes 90-93
//   61-64    subcarrier phase, line    213      audio source, channel 1
//            phase, field phase, key   214-217  audio output code, groups 0-3
//            delay                     218-221  channel tag of bytes 214-217
//   65       key mode flag             223-226  four stored bytes
//   66-69    brightness, contrast,     240-252  board information record
//            saturation, hue, ch. 0
//   70       stored value 0-5
//   89       audio source, channel 0
//   90-93    video output code, groups 0-3
//   94, 95   bytes of the I/O-card level
//   96, 100  stored bytes
//
// Writing: codes (sync, sources, outputs, channel tags) above 0xFF are refused, not
// stored as their low byte; picture values, phases and the I/O-card bytes above 255 are
// stored as 255; a channel the store keeps no byte for is refused. A value of several
// bytes (board version, output code with its tag, board information) is written with
// the bus held, so no other writer gets in between its bytes. Each byte keeps the bus
// through its pause, in which the part's write cycle ends, so no transfer of another
// thread or process meets a busy part; a part still busy is polled (bounded) rather
// than the byte lost. Write results say whether every byte was taken.
//
// Reading: a byte that cannot be read is 0xFF, as on a blank part, so a missing or blank
// EEPROM answers as never written: board version 0xFFFFFFFF, no board information,
// channel-switch default 0, flags 1, bytes 59 and 70 as 3 and 5, every other value 255.
// A caller that must tell a failed read from a blank byte runs its reads through
// ReadsAnswered.
//
// A part that does not answer: the first read that finds no acknowledge within the poll
// time marks the part silent (one log line). From then on every byte gets a single try,
// without the poll, and a byte the part does not take or give costs no pause (nothing
// moved); the first byte it answers again clears the mark. So a card whose EEPROM is
// dead or missing opens at about the speed of one with a blank part.
//
// Settings pass: between BeginSettingsPass and EndSettingsPass each byte is read from
// the part at most once; a later read of it, or a check of the settings area, takes the
// byte already read (a write in the pass updates it). A process's first open of the card
// runs in one pass: the bring-up and the restore of the stored settings (or the attach
// to a card already up), under the card's mutex, and the main function's start just
// after it. A write another process makes meanwhile is seen as if it came after the
// open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "NxTypes.h"

class CIicMaster;

class CNonvolatileRam {
 public:
  explicit CNonvolatileRam(CIicMaster* pIicMaster) : m_pIicMaster(pIicMaster) {}
  CNonvolatileRam(const CNonvolatileRam&) = delete;
  CNonvolatileRam& operator=(const CNonvolatileRam&) = delete;
  virtual ~CNonvolatileRam() = default;

  // uiCount bytes from ucStart on (wrapping at 256), one transaction and a 20 ms pause
  // each. TRUE at once for a count of 0.
  BOOL WriteBytes(uint8_t ucStart, const void* pData, UINT uiCount);
  BOOL ReadBytes(uint8_t ucStart, void* pData, UINT uiCount);
  // Write-and-read-back test of bytes 0-47 with their own addresses, then 0xFF.
  BOOL SelfTest();
  // An output group never written gets its code and then its channel tag, the tag only
  // once the code was taken: a writer cut off between the two leaves the group as
  // never written (its tag blank), not a blank code under the channel's tag. FALSE, as
  // the Write operations, when a byte was not taken.
  BOOL FillVideoOutput(UINT uiChannel, UINT uiGroup, UINT uiCode);
  BOOL FillAudioOutput(UINT uiChannel, UINT uiGroup, UINT uiCode);

  virtual BOOL WriteBoardVersion(const uint8_t* pData);
  virtual BOOL ReadBoardVersion(uint8_t* pData);
  virtual BOOL WriteBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4);
  virtual BOOL ReadBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4);
  virtual BOOL WriteChannelSwitchDefault(BOOL bFlag);
  virtual BOOL ReadChannelSwitchDefault(BOOL* pbFlag);
  virtual BOOL ReadVideoMode(BOOL* pbPal);
  virtual BOOL WriteVideoMode(BOOL bPal);
  virtual BOOL ReadSyncMode(UINT* puiMode);
  virtual BOOL WriteSyncMode(UINT uiMode);
  virtual BOOL ReadVideoSource(UINT uiChannel, UINT* puiSource);
  virtual BOOL WriteVideoSource(UINT uiChannel, UINT uiSource);
  virtual BOOL ReadVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL WriteVideoOutput(UINT uiChannel, UINT uiGroup, UINT uiCode);
  virtual BOOL ReadByte59(UINT* puiValue);
  virtual BOOL WriteByte59(UINT uiValue);
  virtual BOOL ReadVideoInputOption(BOOL* pbFlag);
  virtual BOOL WriteVideoInputOption(BOOL bFlag);
  virtual BOOL ReadAudioSource(UINT uiChannel, UINT* puiSource);
  virtual BOOL WriteAudioSource(UINT uiChannel, UINT uiSource);
  virtual BOOL ReadAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL WriteAudioOutput(UINT uiChannel, UINT uiGroup, UINT uiCode);
  virtual BOOL ReadSubcarrierPhase(UINT* puiValue);
  virtual BOOL WriteSubcarrierPhase(UINT uiValue);
  virtual BOOL ReadLinePhase(UINT* puiValue);
  virtual BOOL WriteLinePhase(UINT uiValue);
  virtual BOOL ReadFieldPhase(UINT* puiValue);
  virtual BOOL WriteFieldPhase(UINT uiValue);
  virtual BOOL ReadKeyDelay(UINT* puiValue);
  virtual BOOL WriteKeyDelay(UINT uiValue);
  virtual BOOL ReadByte70(UINT* puiValue);
  virtual BOOL WriteByte70(UINT uiValue);
  virtual BOOL ReadKeyMode(BOOL* pbFlag);
  virtual BOOL WriteKeyMode(BOOL bFlag);
  virtual BOOL ReadContrast(UINT uiChannel, UINT* puiValue);
  virtual BOOL WriteContrast(UINT uiChannel, UINT uiValue);
  virtual BOOL ReadBrightness(UINT uiChannel, UINT* puiValue);
  virtual BOOL WriteBrightness(UINT uiChannel, UINT uiValue);
  virtual BOOL ReadHue(UINT uiChannel, UINT* puiValue);
  virtual BOOL WriteHue(UINT uiChannel, UINT uiValue);
  virtual BOOL ReadSaturation(UINT uiChannel, UINT uiSelector, UINT* puiValue);
  virtual BOOL WriteSaturation(UINT uiChannel, UINT uiSelector, UINT uiValue);
  virtual BOOL WriteByte94(UINT uiValue);
  virtual BOOL ReadByte94(UINT* puiValue);
  virtual BOOL WriteByte95(UINT uiValue);
  virtual BOOL ReadByte95(UINT* puiValue);
  virtual BOOL WriteByte96(UINT uiValue);
  virtual BOOL ReadByte96(uint8_t* pucValue);
  virtual BOOL WriteByte100(UINT uiValue);
  virtual BOOL ReadByte100(uint8_t* pucValue);
  virtual BOOL WriteBytes223(const uint8_t* pData);
  virtual BOOL ReadBytes223(uint8_t* pData);

  void BeginSettingsPass();
  void EndSettingsPass();
  // Runs reads of the store's Read operations and tells whether the part gave every byte
  // they read: false when a transfer failed (the Read then delivered 0xFF, as from a
  // blank part, and its own result as specified). Counts the calling thread's reads.
  static bool ReadsAnswered(const std::function<void()>& reads);
  // Whether the part is known not to answer (see above).
  bool IsSilent() const { return m_bSilent.load(std::memory_order_relaxed); }
  // The I2C master the store's transfers go through (a caller holds its bus across
  // several transfers with CIicBusHold).
  CIicMaster* GetIicMaster() const { return m_pIicMaster; }
  // Set by the card's open before other threads have the card.
  void SetOfflineMode() { m_bOffline = TRUE; }
  BOOL IsOffline() const { return m_bOffline; }

  static constexpr uint32_t kBytePauseMs = 20;
  // How long a byte keeps being offered while the part is busy with a write cycle
  // (a 24C02 needs at most 10 ms).
  static constexpr uint32_t kAckPollMs = 50;

 protected:
  uint8_t m_ucWriteAddress = 0;
  uint8_t m_ucReadAddress = 0;
  CIicMaster* m_pIicMaster;
  BOOL m_bOffline = FALSE;

 private:
  BOOL WriteByte(uint8_t ucAddress, uint8_t ucValue);
  uint8_t ReadByte(uint8_t ucAddress, bool* pbOk = nullptr);
  BOOL WriteTaggedCode(uint8_t ucTagByte, uint8_t ucCodeByte, UINT uiChannel, UINT uiCode, bool bCodeFirst = false);
  BOOL ReadTaggedCode(uint8_t ucTagByte, uint8_t ucCodeByte, UINT uiChannel, UINT* puiCode);
  BOOL ReadFlag(uint8_t ucAddress, BOOL* pbFlag);
  BOOL ReadValue(uint8_t ucAddress, UINT* puiValue);
  // The settings pass's copy of a byte; false when the pass does not hold it.
  bool PassByte(uint8_t ucAddress, uint8_t* pucValue);
  void KeepPassByte(uint8_t ucAddress, uint8_t ucValue, bool bValid);
  // A transfer's outcome for the silent mark.
  void NoteAnswer(bool bAnswered, bool bRead);

  std::atomic<bool> m_bSilent{false};
  std::mutex m_csPass;
  bool m_bPassOpen = false;
  bool m_bPassValid[256] = {};
  uint8_t m_ucPass[256] = {};
};

// The store the card builds: the EEPROM at 0xA0.
class CNx2200ioNvRam : public CNonvolatileRam {
 public:
  explicit CNx2200ioNvRam(CIicMaster* pIicMaster) : CNonvolatileRam(pIicMaster) {
    m_ucWriteAddress = 0xA0;
    m_ucReadAddress = 0xA0;
  }
};
