// State of the simulated FPGA: plain data only (no pointers, no constructors), so that
// it can live inside a card's shared-memory file and be stepped by any process that
// holds the card's lock. FpgaModel (FpgaModel.h) is the behaviour over it.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nxsim {

// ---- Register map (BAR 3 byte offsets) ----------------------------------------------
inline constexpr uint32_t kFpgaRegisterBytes = 0x400;  // offsets 0x000-0x3FC hold registers
inline constexpr uint32_t kFpgaRegisterWords = kFpgaRegisterBytes / 4;

namespace reg {
inline constexpr uint32_t kMailboxCommand = 0x00;
inline constexpr uint32_t kMailboxAddress = 0x04;
inline constexpr uint32_t kMailboxData = 0x08;
inline constexpr uint32_t kMailboxDone = 0x0C;
inline constexpr uint32_t kStatus = 0x14;
inline constexpr uint32_t kFieldCounter = 0x18;
inline constexpr uint32_t kCardType = 0x1C;
inline constexpr uint32_t kLinePhase = 0x24;
inline constexpr uint32_t kTiming = 0x28;
inline constexpr uint32_t kFieldPhase = 0x2C;
inline constexpr uint32_t kKeyDelay = 0x30;
inline constexpr uint32_t kWindowHStart = 0x3C;
inline constexpr uint32_t kWindowHLength = 0x40;
inline constexpr uint32_t kWindowVStart = 0x44;
inline constexpr uint32_t kWindowVLength = 0x48;
inline constexpr uint32_t kScratch = 0x50;
inline constexpr uint32_t kRegister54 = 0x54;
inline constexpr uint32_t kI2cPort = 0x60;
inline constexpr uint32_t kCardClockLow = 0x68;
inline constexpr uint32_t kL3Port = 0x6C;
inline constexpr uint32_t kAudioFrameIndex = 0xEC;
inline constexpr uint32_t kFpgaVersion = 0xF0;
inline constexpr uint32_t kRegisterF4 = 0xF4;
inline constexpr uint32_t kCardClockHigh = 0x100;
inline constexpr uint32_t kVideoSyncLow = 0x158;
inline constexpr uint32_t kVideoSyncHigh = 0x15C;
inline constexpr uint32_t kAudioSyncLow = 0x160;
inline constexpr uint32_t kAudioSyncHigh = 0x164;
inline constexpr uint32_t kInputStatus = 0x16C;
inline constexpr uint32_t kReferenceLow = 0x35C;
inline constexpr uint32_t kReferenceHigh = 0x360;
inline constexpr uint32_t kInfoWord0 = 0x380;  // nine words, 0x380-0x3A0
inline constexpr uint32_t kPhaseMeasurement = 0x388;
}  // namespace reg

// Control words B0-B3: default offsets, and those of the older card's ids.
inline constexpr uint32_t kDefaultControlOffsets[4] = {0x10, 0x90, 0x200, 0x300};
inline constexpr uint32_t kOlderCardControlOffsets[4] = {0x90, 0x10, 0x200, 0x300};

namespace b0 {
inline constexpr uint32_t kVideoRelay = 1u << 0;  // the video bypass relay engaged
inline constexpr uint32_t kFieldInterruptEnable = 1u << 1;
inline constexpr uint32_t kVideoCaptureRun0 = 1u << 2;
inline constexpr uint32_t kKeyMode = 1u << 3;  // output 1 is the key of output 0's fill
inline constexpr uint32_t kNtsc = 1u << 12;
inline constexpr uint32_t kLogicReset = 1u << 14;
inline constexpr uint32_t kWindowLoad = 1u << 20;
inline constexpr uint32_t kFieldInterruptAck = 1u << 21;
inline constexpr uint32_t kCardClockLatch = 1u << 22;
}  // namespace b0
namespace b1 {
inline constexpr uint32_t kVideoLoopback = 1u << 4;  // audio loops back with it
inline constexpr uint32_t kVideoPathShift = 14;      // bits 15-14: the video input path
inline constexpr uint32_t kAudioPath = 1u << 16;
inline constexpr uint32_t kAudioInputSelect = 1u << 17;  // 1: input 0, 0: input 1
}  // namespace b1
namespace b2 {
inline constexpr uint32_t kDualOutputMode = 1u << 5;     // 1: output 1 repeats output 0
inline constexpr uint32_t kDualChannelOutput = 1u << 6;  // output 1 runs as a channel of its own
inline constexpr uint32_t kAudioPath = 1u << 18;         // card types 0x7320 and 0x7330
}  // namespace b2

// Status-register fields of a ring.
namespace ringstatus {
inline constexpr uint32_t kWriteIndexMask = 0xFF;
inline constexpr uint32_t kReadIndexShift = 8;
inline constexpr uint32_t kAcknowledge = 1u << 29;
inline constexpr uint32_t kEmpty = 1u << 30;
inline constexpr uint32_t kFull = 1u << 31;
}  // namespace ringstatus

// I2C port (0x60) read bits.
namespace i2cport {
inline constexpr uint32_t kSdaOut = 1u << 0;
inline constexpr uint32_t kSdaRelease = 1u << 1;
inline constexpr uint32_t kScl = 1u << 2;
inline constexpr uint32_t kStrobe = 1u << 3;
inline constexpr uint32_t kSdaIn = 1u << 4;
inline constexpr uint32_t kStrobeDone = 1u << 5;
inline constexpr uint32_t kBusy = 1u << 9;
inline constexpr uint32_t kNack = 1u << 15;
inline constexpr uint32_t kReceivedShift = 16;
inline constexpr uint32_t kCmdStart = 0x91;
inline constexpr uint32_t kCmdWrite = 0x11;
inline constexpr uint32_t kCmdWriteStop = 0x51;
inline constexpr uint32_t kCmdReadStop = 0x69;
}  // namespace i2cport

// ---- Rings and card memory -----------------------------------------------------------
inline constexpr uint32_t kSdramBytes = 32u << 20;
inline constexpr uint32_t kRingBuffers = 8;
inline constexpr uint32_t kVideoFrameBytes = 829'440;  // 720 x 576 packed 4:2:2
inline constexpr uint32_t kVideoLineBytes = 1'440;
inline constexpr uint32_t kAudioBufferBytes = 16'384;
inline constexpr uint32_t kAudioFrameSamples = 1'920;  // stereo 16-bit, one 32-bit word each
inline constexpr uint32_t kAudioFrameBytes = 7'680;
// Audio mode 1: one sample per word (first channel over 0, second over 2), 32 KiB buffers.
inline constexpr uint32_t kAudioMode1BufferBytes = 32'768;
inline constexpr uint32_t kAudioMode1FrameBytes = 15'360;
inline constexpr uint32_t kAudioMode1LowFirst = 0;
inline constexpr uint32_t kAudioMode1LowSecond = 2;

// The key output: register 0x30 (bits 7-0) moves the key along its lines by its value
// less 128 samples (a sample is a luma byte and its chroma byte): to the right, later,
// above 128. Samples moved in are black key: luma 16, chroma 128.
inline constexpr uint32_t kKeyDelayNeutral = 128;
inline constexpr uint8_t kKeyBlackLuma = 16;
inline constexpr uint8_t kKeyBlackChroma = 0x80;

// The signal code of the SDI input (group 2, sub-code 3): what its picture shows.
inline constexpr uint32_t kSdiSignalCode = 35;

enum FpgaRing : uint32_t {
  kVideoCapture0,
  kVideoCapture1,
  kVideoPlayback0,
  kVideoPlayback1,
  kAudioCapture0,
  kAudioCapture1,
  kAudioPlayback0,
  kAudioPlayback1,
  kRingCount
};

// ---- Time base -------------------------------------------------------------------------
inline constexpr int64_t kTimeUnitNs = 10'000;         // time registers count 10 us
inline constexpr int64_t kMasterClockHz = 27'000'000;  // master count; 270 ticks per unit
inline constexpr int64_t kPalFieldNs = 20'000'000;
inline constexpr int64_t kNtscFieldNsTimes3 = 50'050'000;  // 1001/60 ms = 50,050,000 / 3 ns
inline constexpr int64_t kAudioBlockNs = 40'000'000;

// The card's audio sample rate (a knob: no register selects it).
enum AudioRate : uint32_t {
  kAudioRate48k = 0,  // 1,920 samples every 40 ms
  kAudioRate52k = 1,  // 52,734.375 Hz: 2,109 or 2,110 samples a block, 16,875 in eight
};

// The field-phase register and the phase measurement count 256 units to a field.
inline constexpr uint32_t kPhaseUnitsPerField = 256;

// ---- Configuration, fault knobs, records ------------------------------------------------
struct FpgaConfig {
  uint32_t cardType;           // 0x1C
  uint32_t fpgaVersion;        // 0xF0
  uint32_t controlOffsets[4];  // B0-B3
  uint32_t status;             // 0x14 apart from the SDI lock bit (bit 0 included)
  uint32_t inputStatus;        // 0x16C apart from the SDI lock bit
  uint32_t register54;
  uint32_t registerF4;
  uint32_t infoWords[9];  // 0x380-0x3A0; word 2 is the phase measurement
  uint32_t sdiLocked;     // 0x14 bit 4 below FPGA version 0x050104, else 0x16C bit 6
  // Knobs of what lies outside the registers.
  uint32_t audioMode;        // 0: one stereo sample per word; 1: one sample per word
  uint32_t audioRate;        // AudioRate
  uint32_t referenceActive;  // a genlock reference at referencePhase; else the reference
                             // follows the card's own output
  int32_t referencePhase;    // the reference's position in field-phase units (256 a field)
};

inline constexpr uint32_t kAckNever = 0xFFFFFFFFu;

struct FpgaFaults {
  // Status-register reads of a ring that must pass after a lock request (capture) or a
  // flush (playback) before its acknowledge bit shows; kAckNever: it never shows.
  uint32_t ackDelayPolls[kRingCount];
  uint32_t scratchStuckOne;   // bits of 0x50 that always read 1
  uint32_t scratchStuckZero;  // bits of 0x50 that always read 0
  // Nonzero: the ring's status register shows this value (8 or more) in both index fields.
  uint32_t badIndex[kRingCount];
  uint32_t noFieldInterrupt;  // the field interrupt is never raised
};

struct FpgaViolations {
  uint64_t releaseWithoutLock;
  uint64_t releaseOnEmpty;
  uint64_t commitToFull;
  uint64_t dmaIntoOnAir;
};

struct FpgaRingState {
  uint32_t writeIndex;                // capture: buffer filled next; playback: buffer committed next
  uint32_t readIndex;                 // capture: buffer read next; playback: buffer played next
  uint32_t count;                     // capture: filled buffers; playback: committed, not yet on air
  uint32_t ackArmed;                  // lock requested (capture) or flush raised (playback)
  uint32_t ackPollsLeft;              // status reads before the acknowledge shows
  int32_t onAir;                      // playback: buffer on air, -1 for none
  uint64_t overruns;                  // capture: frames lost to a full ring
  int64_t dueTime[kRingBuffers];      // playback: time latched at commit (10 us units)
  uint32_t frameIndex[kRingBuffers];  // audio playback: frame index latched at commit
};

// One buffer that went on air.
struct FpgaPlayedFrame {
  uint32_t ring;
  uint32_t index;
  uint32_t frameIndex;  // audio: the latched audio frame index
  uint32_t checksum;    // FrameChecksum of the bytes that went on air
  int64_t dueTime;      // 10 us units, as committed
  int64_t airTime;      // 10 us units, the frame or block it went on air at
  uint32_t samples;     // audio: stereo samples that went on air (video: 0)
  uint32_t pad;
};

// Everything a playback ring put on air since power-on, for tests of any length.
struct FpgaAirRecord {
  uint64_t frames;       // buffers that went on air
  uint64_t hash;         // AirHash over their checksums, in order (kAirHashStart before any)
  uint64_t checksumSum;  // the sum of their checksums: which frames went, in any order
  uint64_t samples;      // audio: stereo samples that went on air
  uint64_t late;         // buffers that went on air a frame or more after their time
  uint64_t flushed;      // committed buffers dropped before going on air (flush, logic reset)
  uint64_t idle;         // frames or blocks with nothing new to play once one had played
};
inline constexpr uint64_t kAirHashStart = 0xCBF29CE484222325ull;  // FNV-1a offset basis

// What video output 1 shows. Separate: playback channel 1's ring, as the outputs always
// did; key: that ring's frame as the key of output 0's fill, moved by the key delay (key
// mode on a dual-channel output); dual: output 0's frame again (dual output mode 1 on a
// dual-channel output).
enum FpgaOutputMode : uint32_t { kOutputSeparate = 0, kOutputKey = 1, kOutputDual = 2 };

// Bits of FpgaOutputFrame::fresh: which side got a new buffer at that frame.
inline constexpr uint32_t kFreshFill = 1u << 0;
inline constexpr uint32_t kFreshKey = 1u << 1;

// One frame of the two video outputs in key or dual mode at which a new buffer went on
// air. The buffers are those on air from that frame on (-1: none yet).
struct FpgaOutputFrame {
  uint32_t mode;      // kOutputKey or kOutputDual
  uint32_t fresh;     // kFreshFill, kFreshKey
  int32_t fillIndex;  // playback 0's buffer on output 0
  int32_t keyIndex;   // key mode: playback 1's buffer behind output 1
  int64_t fillDue;    // their times as committed (10 us units)
  int64_t keyDue;
  int64_t airTime;          // 10 us units
  uint32_t fillChecksum;    // FrameChecksum of output 0's picture
  uint32_t keyChecksum;     // key mode: of playback 1's buffer as committed
  uint32_t outputChecksum;  // of output 1's picture: the key moved by the delay, or output 0's again
  int32_t keyShift;         // key mode: samples the key moved right (left when negative)
};

// Everything the outputs showed in key or dual mode since power-on.
struct FpgaOutputRecord {
  uint64_t frames;          // FpgaOutputFrame records made
  uint64_t hash;            // AirHash over their outputChecksum, in order (kAirHashStart before any)
  uint64_t keyPairs;        // a key went on air at the frame of the fill with its time
  uint64_t keyWithoutFill;  // a key went on air without a fill of its time
  uint64_t fillWithoutKey;  // a fill went on air in key mode without a key of its time
  uint64_t dualFrames;      // output 1 took up a new frame of output 0
};

// One audio channel's output as its loopback hears it: stereo words (first channel in
// bits 15-0) played and not yet captured, and where the input's tone stands.
inline constexpr uint32_t kAirSamples = 8192;
struct FpgaAudioAir {
  uint32_t first;         // the oldest sample held
  uint32_t level;         // samples held
  uint64_t tonePosition;  // the input tone's next sample, at the card's rate
  uint32_t samples[kAirSamples];
};

enum I2cEventKind : uint8_t { kI2cStart = 1, kI2cWrite, kI2cRead, kI2cStop };
struct I2cEvent {
  uint8_t kind;
  uint8_t address;  // 7-bit device address of the transaction
  uint8_t data;     // start: 1 for a read; write/read: the byte
  uint8_t ack;      // start/write: the device acknowledged
};

struct FpgaAccess {
  uint32_t offset;
  uint32_t value;
  uint32_t write;
};

inline constexpr uint32_t kPlayedLogSize = 64;
inline constexpr uint32_t kOutputLogSize = 64;
inline constexpr uint32_t kI2cLogSize = 256;
inline constexpr uint32_t kAccessLogSize = 256;

// Bus-side state of the I2C port shared by the byte engine and the bit-banged pins.
struct FpgaI2cState {
  uint32_t pinLatch;   // bits 3-0 of 0x60 as last written
  uint32_t scl;        // applied levels
  uint32_t sdaMaster;  // 1 when released or driven high
  uint32_t sdaSlave;   // 0 while the addressed device pulls SDA low
  uint32_t nack;
  uint32_t received;
  uint32_t busActive;  // a device acknowledged its address and no STOP came yet
  uint32_t busAddress;
  uint32_t busRead;
  // bit-level decoder
  uint32_t mode;
  uint32_t bits;
  uint32_t shift;
  uint32_t isAddress;
  uint32_t lastAck;
  uint32_t txByte;
  uint32_t masterAck;
};

struct FpgaState {
  uint32_t initialised;
  uint32_t repairs;   // accesses that found the last one unfinished
  uint32_t changing;  // set while an access changes the state: still set at entry means
                      // the last holder of the card's lock died inside one
  FpgaConfig config;
  FpgaFaults faults;
  uint32_t regs[kFpgaRegisterWords];  // control words as written, time registers, scratch

  // time base
  int64_t epochNs;
  int64_t lastNowNs;
  int64_t fieldBaseNs;       // field cadence restarts here when the standard changes
  uint64_t fieldsSinceBase;  // fields processed since fieldBaseNs
  uint32_t ntsc;             // standard of the cadence
  uint64_t fieldCount;       // fields since the epoch (0x18 shows the low word)
  uint64_t audioBlocks;      // audio blocks processed since the epoch
  uint32_t fieldInterruptPending;
  uint64_t latchedClock;     // card clock at the last latch, 10 us units
  uint32_t windowLoaded[4];  // video window registers at the last load pulse
  uint32_t windowLoads;

  FpgaRingState rings[kRingCount];
  FpgaViolations violations;
  FpgaI2cState i2c;
  uint8_t mailbox[256];
  uint32_t mailboxDone;

  FpgaAudioAir audioAir[2];  // per audio channel

  uint64_t playedCount;
  FpgaPlayedFrame played[kPlayedLogSize];
  FpgaAirRecord air[kRingCount];     // playback rings only
  uint32_t airChecksum[kRingCount];  // playback rings: FrameChecksum of the buffer on air
  FpgaOutputRecord output;
  FpgaOutputFrame outputs[kOutputLogSize];  // the last kOutputLogSize of output.frames
  uint64_t i2cEventCount;
  I2cEvent i2cEvents[kI2cLogSize];
  uint64_t accessCount;
  FpgaAccess accesses[kAccessLogSize];

  // The card's bring-ups and shutdowns as the FPGA sees them: each bring-up resets the
  // logic once (a rising edge of B0's logic reset), each shutdown releases the video
  // bypass relay (a falling edge of B0 bit 0; a client's loop-through does too).
  uint64_t logicResets;
  uint64_t relayReleases;
  // Pictures drawn into capture buffers (an input's picture, black, or the output looped
  // back): the costly part of catching up, bounded by the buffers free to take them.
  uint64_t picturesDrawn;
};

static_assert(std::is_trivially_copyable_v<FpgaState> && std::is_standard_layout_v<FpgaState>,
              "the FPGA state lives in shared memory");

}  // namespace nxsim
