// The simulated FPGA: the register map behind BAR 3, its control words, time base,
// buffer rings and I2C port, as a plain state machine over FpgaState. Time is an
// argument (ns of the SDK clock): every access first catches the model up to it, so no
// thread or sleep is needed and unit tests step it directly. What lies outside the FPGA
// (card memory, the bridge's interrupt input, the I2C chips, the audio codec's L3 pins)
// is reached through FpgaHost (FpgaBus.h), which the card core implements.
#pragma once

#include <cstdint>
#include <limits>

#include "FpgaBus.h"
#include "FpgaState.h"
#include "InputPicture.h"

namespace nxsim {

// Checksum of a frame's bytes as the played-frame record keeps it.
uint32_t FrameChecksum(const uint8_t* data, uint32_t bytes);
// The same checksum over bytes handed over in pieces, each but the last a multiple of
// four bytes long.
class FrameChecksummer {
 public:
  void Add(const uint8_t* data, uint32_t bytes);
  uint32_t Value() const;

 private:
  uint64_t m_a = 0;
  uint64_t m_b = 0;
};
// The key output's picture: every line of the 720 x 576 4:2:2 `key` moved `shift` samples
// to the right (left when negative), black key samples moved in; `out` may not be `key`.
// The checksum is FrameChecksum of that picture, without a copy of it.
void ShiftKey(uint8_t* out, const uint8_t* key, int32_t shift);
uint32_t ShiftedKeyChecksum(const uint8_t* key, int32_t shift);
// The air record's running hash after one more frame: FNV-1a over the frame's checksum
// (four bytes, least significant first), starting from kAirHashStart.
uint64_t AirHash(uint64_t hash, uint32_t checksum);
// The phase counts for a field phase against a reference: reference to lock in the
// high half, lock to reference in the low half (both 0 when they coincide).
uint32_t PhaseMeasurementFor(int32_t reference, uint32_t fieldPhase);

// Where a ring lies in card memory and which register bits drive it.
struct RingLayout {
  bool capture;
  bool video;
  uint32_t channel;
  uint32_t statusOffset;
  uint32_t word;     // control word (0-3) with the lock/release or commit/flush bits
  uint32_t runWord;  // capture: control word and bit of the run bit
  uint32_t runBit;
  uint32_t lockBit;     // capture
  uint32_t releaseBit;  // capture
  uint32_t commitBit;   // playback
  uint32_t flushBit;    // playback
  uint32_t timeLow;     // capture: buffer 0's time pair (+4 per buffer); playback: playback time
  uint32_t timeHigh;
  uint32_t base;  // card byte address of buffer 0
  uint32_t stride;
  uint32_t frameBytes;
};
// The layout in audio mode 0; audio rings of mode 1 have 32 KiB buffers and frames of
// 3,840 words, and audio playback starts at 0xE7D000.
const RingLayout& RingLayoutOf(uint32_t ring);
const RingLayout& RingLayoutOf(uint32_t ring, uint32_t audioMode);

inline constexpr int64_t kFpgaIdle = std::numeric_limits<int64_t>::max();

class FpgaModel {
 public:
  FpgaModel(FpgaState& state, FpgaHost& host) : m_state(state), m_host(host) {}

  // Default configuration: the first card type with versions that pass bring-up.
  static FpgaConfig DefaultConfig();
  // Puts the FPGA into its power-up state with time starting at nowNs.
  static void Initialise(FpgaState& state, const FpgaConfig& config, int64_t nowNs);

  // One 32-bit access of BAR 3 at a byte offset (unaligned or outside the register
  // file: reads give 0, writes do nothing).
  uint32_t Read(uint32_t offset, int64_t nowNs);
  void Write(uint32_t offset, uint32_t value, int64_t nowNs);
  // Runs fields, frames and audio blocks up to nowNs.
  void CatchUp(int64_t nowNs);

  // Card-core hooks.
  // A DMA towards the card into [localAddress, +bytes): false, and counted, when it
  // touches a playback buffer that is on air.
  bool CheckDmaToCard(uint64_t localAddress, uint64_t bytes, int64_t nowNs);
  // Time (ns) of the next field after the last one run.
  int64_t NextFieldNs() const;
  // When the model must run with nobody accessing it: the next field while the field
  // interrupt is enabled; kFpgaIdle when nothing would happen that an access does not see.
  int64_t NextDueNs() const;
  bool FieldInterruptAsserted() const;
  // A process died inside an access: puts every ring and the I2C decoder back into a
  // consistent state (indexes in range, counts matching them). Every access does this
  // by itself when it finds the last one unfinished.
  void Repair();

  // Test interface (the card's configuration and faults are plain fields of the state).
  FpgaState& State() { return m_state; }
  void SetSdiLocked(bool locked) { m_state.config.sdiLocked = locked ? 1 : 0; }
  void SetPhaseMeasurement(uint16_t ref2Lock, uint16_t lock2Ref) {
    m_state.config.infoWords[2] = (uint32_t(ref2Lock) << 16) | lock2Ref;
  }
  // The n-th frame that went on air (n counts from 0); null once it left the log.
  const FpgaPlayedFrame* PlayedFrame(uint64_t n) const;
  // The n-th record of the outputs in key or dual mode; null once it left the log.
  const FpgaOutputFrame* OutputFrame(uint64_t n) const;
  // What video output 1 shows under the control words now, and the key delay's shift.
  FpgaOutputMode OutputMode() const;
  int32_t KeyShift() const;
  // Video output 0 or 1's picture now (kVideoFrameBytes); false when nothing is on air there.
  bool RenderOutput(uint32_t output, uint8_t* frame);
  // What the capture rings see: the decoder group the video input path selects (2 is
  // the SDI input) and the audio source the audio path and input select choose.
  uint32_t SelectedVideoGroup() const;
  uint32_t SelectedAudioSource() const;
  // The latest edge of the genlock reference (ns of the SDK clock) at the time of the
  // last access: the card's own field when no reference is set, else earlier by
  // ReferenceOffsetNs.
  int64_t ReferenceTimeNs() const;
  // How far the reference's field edge lies before the output's (0 up to a field): the
  // phase measurement's reference-to-lock count in 256ths of a field, plus the line
  // phase (register 0x24, low byte) in 256ths of a line.
  int64_t ReferenceOffsetNs() const;
  const I2cEvent* I2cEventAt(uint64_t n) const;
  const FpgaAccess* AccessAt(uint64_t n) const;
  // The card time (10 us units) at nowNs.
  int64_t CardTime(int64_t nowNs) const;

 private:
  class Change;
  void CatchUpLocked(int64_t nowNs);
  uint32_t& Reg(uint32_t offset) { return m_state.regs[offset / 4]; }
  uint32_t ControlWord(uint32_t word) const { return m_state.regs[m_state.config.controlOffsets[word] / 4]; }
  int ControlWordIndex(uint32_t offset) const;
  bool IsReadOnly(uint32_t offset) const;
  uint32_t ReadRegister(uint32_t offset);
  void WriteControlWord(uint32_t word, uint32_t value);
  void Record(uint32_t offset, uint32_t value, bool write);

  // time base
  int64_t FieldTimeNs(uint64_t fieldsSinceBase) const;
  int64_t AudioBlockNs(uint64_t block) const;
  void RunField(int64_t timeNs);
  void RunAudioBlock(int64_t timeNs);
  int64_t FieldNs() const;
  bool Quiescent() const;
  bool SkipQuietPeriod(int64_t nowNs);
  void SetFieldInterrupt(bool asserted);
  void WriteTime(uint32_t lowOffset, uint32_t highOffset, int64_t units);

  // rings
  uint32_t RingStatus(uint32_t ring);
  bool RingLocked(uint32_t ring) const;
  bool PlaybackFull(uint32_t ring) const;
  void ResetRings();
  void RingEdges(uint32_t word, uint32_t rising, uint32_t falling);
  void Release(uint32_t ring);
  void Commit(uint32_t ring);
  void Flush(uint32_t ring);
  const RingLayout& Layout(uint32_t ring) const { return RingLayoutOf(ring, m_state.config.audioMode); }
  uint8_t* BufferOf(uint32_t ring, uint32_t index);
  bool CaptureRunning(uint32_t ring) const;
  // The next free capture buffer, or null (counted as an overrun) when the ring is full
  // or stopped.
  uint8_t* CaptureBuffer(uint32_t ring);
  void CaptureDone(uint32_t ring, int64_t timeNs);
  void CaptureVideo(uint32_t ring, int64_t timeNs, uint64_t number);
  void CaptureInputPicture(uint8_t* buffer, uint64_t number);
  void RunAudioChannel(uint32_t channel, int64_t timeNs);
  // The head buffer of a playback ring when it is due at timeNs (it is on air from now
  // on), or -1 when nothing new goes on air.
  int32_t NextOnAir(uint32_t ring, int64_t timeNs, int64_t halfPeriodNs);
  void RecordOnAir(uint32_t ring, uint32_t index, const uint8_t* bytes, uint32_t bytesOnAir, uint32_t samples,
                   int64_t timeNs);
  // True when a new buffer went on air.
  bool PlayVideo(uint32_t ring, int64_t timeNs, int64_t halfPeriodNs);
  // The outputs after a frame's playback: records key and dual mode.
  void RunOutputs(bool fillFresh, bool keyFresh, int64_t timeNs);
  // The buffer on air on a playback ring, or null.
  const uint8_t* OnAirBuffer(uint32_t ring);
  void AirPush(uint32_t channel, const uint32_t* stereo, uint32_t count);
  void AirTake(uint32_t channel, uint32_t* stereo, uint32_t count);

  // I2C port
  uint32_t ReadI2cPort() const;
  void WriteI2cPort(uint32_t value);
  bool BusStart(uint8_t address7, bool read);
  bool BusWrite(uint8_t value);
  uint8_t BusRead();
  void BusStop();
  void LogI2c(uint8_t kind, uint8_t address, uint8_t data, bool ack);
  void SetSda(uint32_t level);
  void SetScl(uint32_t level);
  void SclRose();
  void SclFell();
  uint32_t SdaLine() const { return m_state.i2c.sdaMaster & m_state.i2c.sdaSlave; }

  FpgaState& m_state;
  FpgaHost& m_host;
};

}  // namespace nxsim
