// The FPGA's register map, held against offsets and bits written out in this file by
// hand, never against the library's own constants: every operation is driven on a
// recording register window and the registers and bits it touches are compared with
// the map below, under both control-word layouts (the older card's ids swap B0 and B1).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Fpga.h"
#include "fpga_test_window.h"

using namespace fpgatest;

namespace {

// ---- the map ----------------------------------------------------------------------------

// A register: a control word (B0-B3, placed by the card's ids) or a fixed offset.
struct Reg {
  // The value of word selects the resolution in Where: 0 to 3 index Layout::words, and any
  // negative value uses offset instead.
  int word;  // 0-3 for B0-B3, -1 for a fixed offset
  uint32_t offset;
};
constexpr Reg B(int n) { return {n, 0}; }
constexpr Reg R(uint32_t offset) { return {-1, offset}; }

// vendor and device are passed to GetControlRegisterOffsets. Here the vendor ids are equal, so
// only the device id tells the two layouts apart.
struct Layout {
  const char* name;
  UINT vendor, device;
  uint32_t words[4];  // offsets of B0-B3
};
const Layout kLayouts[] = {
    {"default", 0x6A3C, 0x7300, {0x10, 0x90, 0x200, 0x300}},
    {"older card", 0x6A3C, 0x2600, {0x90, 0x10, 0x200, 0x300}},
};

// Resolves a register under one layout. For example, B(0) is 0x10 in "default" and 0x90 in "older
// card", while R(0x6C) is 0x6C in both.
uint32_t Where(Reg r, const Layout& l) { return r.word < 0 ? r.offset : l.words[r.word]; }

enum Kind {
  kSet,    // the masked bits end at `value`, whatever they held
  kPulse,  // the bit goes 1 and back to 0
  kWord,   // the whole register is written with `value`
};

struct Effect {
  Reg reg;
  Kind kind;
  uint32_t mask;
  uint32_t value;
};
// The mask is the single bit, and the expected value is level moved into place. For example,
// Set(B(1), 12, 1) expects 0x1000 under a mask of Bit(12), and level 0 expects 0 there.
Effect Set(Reg r, uint32_t bit, uint32_t level) { return {r, kSet, Bit(bit), level << bit}; }
Effect Bits(Reg r, uint32_t high, uint32_t low, uint32_t value) {
  // The mask is high - low + 1 bits wide, moved up to low. A 32-bit field takes the literal
  // 0xFFFFFFFF, because shifting 1u by 32 is undefined. For example, Bits(B(1), 25, 24, 0b10)
  // gives mask 0x03000000 and value 0x02000000.
  const uint32_t mask = ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1)) << low;
  return {r, kSet, mask, value << low};
}
Effect Pulse(Reg r, uint32_t bit) { return {r, kPulse, Bit(bit), 0}; }
// A whole-word write always names a fixed offset, and the full mask makes every bit of it
// expected.
Effect Word(uint32_t offset, uint32_t value) { return {R(offset), kWord, 0xFFFFFFFFu, value}; }

// Chooses the class that RunOnce instantiates for the case.
enum Class { kIoCard, kProduct };

// effects give every bit the operation may change. reads adds registers it may read without
// writing. cardType is stored at 0x1C before the operation runs.
struct MapCase {
  const char* name;
  Class cls;
  std::function<void(CIoCardFpga&)> op;
  std::vector<Effect> effects;
  std::vector<Reg> reads = {};  // registers read beside those written
  UINT cardType = 0x7300;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Used by cases that call through the product class. The static_cast is valid only for kProduct
// cases, because RunOnce builds a CNx4400ioFpga for those.
CNx4400ioFpga& P(CIoCardFpga& f) { return static_cast<CNx4400ioFpga&>(f); }

// A playback time of 0x0000000A12345678 register units (10 us each).
constexpr LONGLONG kPlayTime = LONGLONG(0x0000000A12345678ll) * 100;

// A table, one case a line as written; the formatter leaves it.
// clang-format off
const std::vector<MapCase> kMap = {
    // ---- signal and timing ----
    {"SelectSyncInternal", kProduct, [](auto& f) { f.SelectSyncInternal(); }, {Set(B(0), 4, 0), Set(B(1), 12, 0)}},
    {"SelectSyncPath0", kProduct, [](auto& f) { f.SelectSyncPath0(); }, {Set(B(0), 4, 1), Set(B(1), 12, 0)}},
    {"SelectSyncPath1", kProduct, [](auto& f) { f.SelectSyncPath1(); }, {Set(B(0), 4, 1), Set(B(1), 12, 1)}},
    {"SelectSyncPath2", kProduct, [](auto& f) { f.SelectSyncPath2(); }, {Set(B(0), 4, 0), Set(B(1), 12, 1)}},
    {"SelectSyncPath3", kProduct, [](auto& f) { f.SelectSyncPath3(); }, {}},
    {"IoCardSelectSyncInternal", kIoCard, [](auto& f) { f.SelectSyncInternal(); },
     {Set(B(0), 4, 0), Set(B(1), 12, 0)}},
    {"IoCardSelectSyncPath0", kIoCard, [](auto& f) { f.SelectSyncPath0(); }, {Set(B(0), 4, 1), Set(B(1), 12, 0)}},
    {"IoCardSelectSyncPath1", kIoCard, [](auto& f) { f.SelectSyncPath1(); }, {Set(B(0), 4, 1), Set(B(1), 12, 1)}},
    {"IoCardSelectSyncPath2", kIoCard, [](auto& f) { f.SelectSyncPath2(); }, {}},
    {"SetVideoStandardPal", kProduct, [](auto& f) { f.SetVideoStandardPal(); }, {Set(B(0), 12, 0)}},
    {"SetVideoStandardNtsc", kProduct, [](auto& f) { f.SetVideoStandardNtsc(); }, {Set(B(0), 12, 1)}},
    {"SetLinePhase", kProduct, [](auto& f) { f.SetLinePhase(0x1234); }, {Word(0x24, 0x1234)}},
    {"SetFieldPhase", kProduct, [](auto& f) { f.SetFieldPhase(132); }, {Word(0x2C, 132)}},
    {"SetKeyDelay", kProduct, [](auto& f) { f.SetKeyDelay(128); }, {Word(0x30, 128)}},
    {"SetTimingRegister28", kProduct, [](auto& f) { f.SetTimingRegister28(120); }, {Word(0x28, 120)}},
    {"SetControl0Bit3", kProduct, [](auto& f) { f.SetControl0Bit3(); }, {Set(B(0), 3, 1)}},
    {"ClearControl0Bit3", kProduct, [](auto& f) { f.ClearControl0Bit3(); }, {Set(B(0), 3, 0)}},
    {"PulseControl0Bit2", kProduct, [](auto& f) { f.PulseControl0Bit2(); }, {Pulse(B(0), 2)}},
    {"EnableFieldInterrupt", kProduct, [](auto& f) { f.EnableFieldInterrupt(); }, {Set(B(0), 1, 1)}},
    {"DisableFieldInterrupt", kProduct, [](auto& f) { f.DisableFieldInterrupt(); }, {Set(B(0), 1, 0)}},
    {"ClearFieldInterrupt", kProduct, [](auto& f) { f.ClearFieldInterrupt(); }, {Pulse(B(0), 21)}},
    {"SetControl0Bit13", kProduct, [](auto& f) { f.SetControl0Bit13(); }, {Set(B(0), 13, 1)}},
    {"ResetLogic", kProduct, [](auto& f) { f.ResetLogic(); }, {Pulse(B(0), 14)}},
    {"SetDefaultVideoWindow", kProduct, [](auto& f) { f.SetDefaultVideoWindow(); },
     {Word(0x3C, 0), Word(0x40, 720), Word(0x44, 0), Word(0x48, 288), Pulse(B(0), 20)}},
    {"SetControl0Bit19", kProduct, [](auto& f) { f.SetControl0Bit19(); }, {Set(B(0), 19, 1)}},
    {"ClearControl0Bit19", kProduct, [](auto& f) { f.ClearControl0Bit19(); }, {Set(B(0), 19, 0)}},
    {"SetControl0Bit10", kProduct, [](auto& f) { f.SetControl0Bit10(); }, {Set(B(0), 10, 1)}},
    {"ClearControl0Bit10", kProduct, [](auto& f) { f.ClearControl0Bit10(); }, {Set(B(0), 10, 0)}},
    {"SetControl0Bit29", kProduct, [](auto& f) { f.SetControl0Bit29(); }, {Set(B(0), 29, 1)}},
    {"ClearControl0Bit29", kProduct, [](auto& f) { f.ClearControl0Bit29(); }, {Set(B(0), 29, 0)}},
    {"EnableChannelSwitch0", kProduct, [](auto& f) { f.EnableChannelSwitch(0); }, {Set(B(0), 17, 0)}},
    {"DisableChannelSwitch0", kProduct, [](auto& f) { f.DisableChannelSwitch(0); }, {Set(B(0), 17, 1)}},
    {"EnableChannelSwitch1", kProduct, [](auto& f) { f.EnableChannelSwitch(1); }, {Set(B(0), 18, 1)}},
    {"DisableChannelSwitch1", kProduct, [](auto& f) { f.DisableChannelSwitch(1); }, {Set(B(0), 18, 0)}},
    {"EnableVideoLoopback", kProduct, [](auto& f) { f.EnableVideoLoopback(); }, {Set(B(1), 4, 1)}},
    {"DisableVideoLoopback", kProduct, [](auto& f) { f.DisableVideoLoopback(); }, {Set(B(1), 4, 0)}},
    {"SetGenlockEnable1", kProduct, [](auto& f) { f.SetGenlockEnable(1); }, {Set(B(1), 23, 1)}},
    {"SetGenlockEnable0", kProduct, [](auto& f) { f.SetGenlockEnable(0); }, {Set(B(1), 23, 0)}},
    {"SetGenlockEnable2", kProduct, [](auto& f) { f.SetGenlockEnable(2); }, {}, {B(1)}},
    {"SetControl1Bit19", kProduct, [](auto& f) { f.SetControl1Bit19(); }, {Set(B(1), 19, 1)}},
    {"ClearControl1Bit19", kProduct, [](auto& f) { f.ClearControl1Bit19(); }, {Set(B(1), 19, 0)}},
    {"SelectPhaseSource0", kProduct, [](auto& f) { f.SelectPhaseSource(0); }, {Bits(B(1), 25, 24, 0b01)}},
    {"SelectPhaseSource1", kProduct, [](auto& f) { f.SelectPhaseSource(1); }, {Bits(B(1), 25, 24, 0b00)}},
    {"SelectPhaseSource2", kProduct, [](auto& f) { f.SelectPhaseSource(2); }, {Bits(B(1), 25, 24, 0b10)}},
    {"SelectPhaseSource3", kProduct, [](auto& f) { f.SelectPhaseSource(3); }, {Bits(B(1), 25, 24, 0b11)}},
    {"LatchCardTime32", kProduct, [](auto& f) { ULONG t; f.LatchCardTime32(&t); }, {Pulse(B(0), 22)}, {R(0x68)}},
    {"LatchCardTime64", kProduct, [](auto& f) { uint64_t t; f.LatchCardTime64(&t); }, {Pulse(B(0), 22)},
     {R(0x68), R(0x100)}},

    // ---- relays: the I/O card's and the product's ----
    {"IoCardVideoRelay0On", kIoCard, [](auto& f) { f.VideoRelayOn(0); }, {Set(B(0), 0, 1)}},
    {"IoCardVideoRelay0Off", kIoCard, [](auto& f) { f.VideoRelayOff(0); }, {Set(B(0), 0, 0)}},
    {"IoCardVideoRelay1On", kIoCard, [](auto& f) { f.VideoRelayOn(1); }, {}},
    {"IoCardAudioRelay0On", kIoCard, [](auto& f) { f.AudioRelayOn(0); }, {Set(R(0x6C), 7, 1)}},
    {"IoCardAudioRelay0Off", kIoCard, [](auto& f) { f.AudioRelayOff(0); }, {Set(R(0x6C), 7, 0)}},
    {"VideoRelay0On", kProduct, [](auto& f) { f.VideoRelayOn(0); }, {Set(B(1), 20, 1)}},
    {"VideoRelay0Off", kProduct, [](auto& f) { f.VideoRelayOff(0); }, {Set(B(1), 20, 0)}},
    {"VideoRelay1On", kProduct, [](auto& f) { f.VideoRelayOn(1); }, {Set(B(0), 0, 1)}},
    {"VideoRelay1Off", kProduct, [](auto& f) { f.VideoRelayOff(1); }, {Set(B(0), 0, 0)}},
    {"AudioRelay0On", kProduct, [](auto& f) { f.AudioRelayOn(0); }, {Set(B(1), 21, 1)}},
    {"AudioRelay0Off", kProduct, [](auto& f) { f.AudioRelayOff(0); }, {Set(B(1), 21, 0)}},
    {"AudioRelay1On", kProduct, [](auto& f) { f.AudioRelayOn(1); }, {Set(B(1), 22, 1)}},
    {"AudioRelay1Off", kProduct, [](auto& f) { f.AudioRelayOff(1); }, {Set(B(1), 22, 0)}},

    // ---- the product's paths, input select and dual output ----
    {"VideoInputPath0", kProduct, [](auto& f) { f.SetVideoInputPath(0, 0); }, {Bits(B(1), 15, 14, 0b00)}, {R(0x1C)}},
    {"VideoInputPath1", kProduct, [](auto& f) { f.SetVideoInputPath(0, 1); }, {Bits(B(1), 15, 14, 0b10)}, {R(0x1C)}},
    {"VideoInputPath2", kProduct, [](auto& f) { f.SetVideoInputPath(0, 2); }, {Bits(B(1), 15, 14, 0b11)}, {R(0x1C)}},
    {"VideoInputPath0Type7320", kProduct, [](auto& f) { f.SetVideoInputPath(0, 0); }, {Bits(B(1), 15, 14, 0b01)},
     {R(0x1C)}, 0x7320},
    {"VideoInputPath2Type7330", kProduct, [](auto& f) { f.SetVideoInputPath(0, 2); }, {Bits(B(1), 15, 14, 0b10)},
     {R(0x1C)}, 0x7330},
    {"AudioInputPath0", kProduct, [](auto& f) { f.SetAudioInputPath(0, 0); }, {Set(B(1), 16, 0)}, {R(0x1C)}},
    {"AudioInputPath1", kProduct, [](auto& f) { f.SetAudioInputPath(0, 1); }, {Set(B(1), 16, 1)}, {R(0x1C)}},
    {"AudioInputPath0Type7320", kProduct, [](auto& f) { f.SetAudioInputPath(0, 0); },
     {Set(B(1), 16, 1), Set(B(2), 18, 0)}, {R(0x1C)}, 0x7320},
    {"AudioInputPath1Type7330", kProduct, [](auto& f) { f.SetAudioInputPath(0, 1); },
     {Set(B(1), 16, 0), Set(B(2), 18, 1)}, {R(0x1C)}, 0x7330},
    {"SelectAudioInput0", kProduct, [](auto& f) { f.SelectAudioInput(0); }, {Set(B(1), 17, 1)}},
    {"SelectAudioInput1", kProduct, [](auto& f) { f.SelectAudioInput(1); }, {Set(B(1), 17, 0)}},
    {"SelectAudioInput16", kProduct, [](auto& f) { f.SelectAudioInput(16); }, {}},
    {"SetAudioInputSelectHigh", kProduct, [](auto& f) { P(f).SetAudioInputSelectHigh(); }, {Set(B(1), 17, 0)}},
    {"SetAudioInputSelectLow", kProduct, [](auto& f) { P(f).SetAudioInputSelectLow(); }, {Set(B(1), 17, 1)}},
    {"EnableVideoDualChannelOutput", kProduct, [](auto& f) { P(f).EnableVideoDualChannelOutput(); },
     {Set(B(2), 6, 1)}},
    {"DisableVideoDualChannelOutput", kProduct, [](auto& f) { P(f).DisableVideoDualChannelOutput(); },
     {Set(B(2), 6, 0)}},
    {"SetDualOutputMode0", kProduct, [](auto& f) { P(f).SetDualOutputMode(0); }, {Set(B(2), 5, 0)}},
    {"InitialControlBits", kProduct, [](auto& f) { P(f).InitialControlBits(); }, {Set(B(0), 6, 1), Set(B(0), 5, 0)}},

    // ---- stream rings: run, lock, release, commit, flush ----
    {"VideoCaptureStart0", kProduct, [](auto& f) { f.VideoCaptureStart(0); }, {Set(B(0), 2, 1)}},
    {"VideoCaptureStop0", kProduct, [](auto& f) { f.VideoCaptureStop(0); }, {Set(B(0), 2, 0)}},
    {"VideoCaptureStart1", kProduct, [](auto& f) { f.VideoCaptureStart(1); }, {Set(B(2), 4, 1)}},
    {"VideoCaptureStop1", kProduct, [](auto& f) { f.VideoCaptureStop(1); }, {Set(B(2), 4, 0)}},
    {"AudioCaptureStart0", kProduct, [](auto& f) { f.AudioCaptureStart(0); }, {Set(B(1), 11, 1)}},
    {"AudioCaptureStop0", kProduct, [](auto& f) { f.AudioCaptureStop(0); }, {Set(B(1), 11, 0)}},
    {"AudioCaptureStart1", kProduct, [](auto& f) { f.AudioCaptureStart(1); }, {Set(B(3), 11, 1)}},
    {"AudioCaptureStop1", kProduct, [](auto& f) { f.AudioCaptureStop(1); }, {Set(B(3), 11, 0)}},
    {"LockVideoCaptureBuffer0", kProduct, [](auto& f) { f.LockVideoCaptureBuffer(0); }, {Set(B(1), 5, 1)}},
    {"UnlockVideoCaptureBuffer0", kProduct, [](auto& f) { f.UnlockVideoCaptureBuffer(0); }, {Set(B(1), 5, 0)}},
    {"LockVideoCaptureBuffer1", kProduct, [](auto& f) { f.LockVideoCaptureBuffer(1); }, {Set(B(2), 1, 1)}},
    {"UnlockVideoCaptureBuffer1", kProduct, [](auto& f) { f.UnlockVideoCaptureBuffer(1); }, {Set(B(2), 1, 0)}},
    {"LockAudioCaptureBuffer0", kProduct, [](auto& f) { f.LockAudioCaptureBuffer(0); }, {Set(B(1), 9, 1)}},
    {"UnlockAudioCaptureBuffer0", kProduct, [](auto& f) { f.UnlockAudioCaptureBuffer(0); }, {Set(B(1), 9, 0)}},
    {"LockAudioCaptureBuffer1", kProduct, [](auto& f) { f.LockAudioCaptureBuffer(1); }, {Set(B(3), 9, 1)}},
    {"UnlockAudioCaptureBuffer1", kProduct, [](auto& f) { f.UnlockAudioCaptureBuffer(1); }, {Set(B(3), 9, 0)}},
    {"ReleaseVideoCaptureBuffer0", kProduct, [](auto& f) { f.ReleaseVideoCaptureBuffer(0); }, {Pulse(B(1), 2)}},
    {"ReleaseVideoCaptureBuffer1", kProduct, [](auto& f) { f.ReleaseVideoCaptureBuffer(1); }, {Pulse(B(2), 0)}},
    {"ReleaseAudioCaptureBuffer0", kProduct, [](auto& f) { f.ReleaseAudioCaptureBuffer(0); }, {Pulse(B(1), 7)}},
    {"ReleaseAudioCaptureBuffer1", kProduct, [](auto& f) { f.ReleaseAudioCaptureBuffer(1); }, {Pulse(B(3), 7)}},
    {"CommitVideoPlaybackBuffer0", kProduct, [](auto& f) { f.CommitVideoPlaybackBuffer(0); }, {Pulse(B(1), 3)}},
    {"CommitVideoPlaybackBuffer1", kProduct, [](auto& f) { f.CommitVideoPlaybackBuffer(1); }, {Pulse(B(2), 2)}},
    {"CommitAudioPlaybackBuffer0", kProduct, [](auto& f) { f.CommitAudioPlaybackBuffer(0); }, {Pulse(B(1), 8)}},
    {"CommitAudioPlaybackBuffer1", kProduct, [](auto& f) { f.CommitAudioPlaybackBuffer(1); }, {Pulse(B(3), 8)}},
    {"FlushVideoPlayback0", kProduct, [](auto& f) { f.FlushVideoPlayback(0); }, {Pulse(B(1), 6)}, {R(0x98)}},
    {"FlushVideoPlayback1", kProduct, [](auto& f) { f.FlushVideoPlayback(1); }, {Pulse(B(2), 3)}, {R(0x250)}},
    {"FlushAudioPlayback0", kProduct, [](auto& f) { f.FlushAudioPlayback(0); }, {Pulse(B(1), 10)}, {R(0xC4)}},
    {"FlushAudioPlayback1", kProduct, [](auto& f) { f.FlushAudioPlayback(1); }, {Pulse(B(3), 10)}, {R(0x358)}},
    {"SetControl0Bit11", kProduct, [](auto& f) { f.SetControl0Bit11(0); }, {Set(B(0), 11, 1)}},
    {"ClearControl0Bit11", kProduct, [](auto& f) { f.ClearControl0Bit11(0); }, {Set(B(0), 11, 0)}},

    // ---- stream rings: playback times and the audio cadence position ----
    {"SetVideoPlaybackTime0", kProduct, [](auto& f) { f.SetVideoPlaybackTime(kPlayTime, 0); },
     {Word(0xBC, 0x12345678), Word(0x110, 0xA)}},
    {"SetVideoPlaybackTime1", kProduct, [](auto& f) { f.SetVideoPlaybackTime(kPlayTime, 1); },
     {Word(0x254, 0x12345678), Word(0x258, 0xA)}},
    {"SetAudioPlaybackTime0", kProduct, [](auto& f) { f.SetAudioPlaybackTime(kPlayTime, 0); },
     {Word(0xE8, 0x12345678), Word(0x114, 0xA)}},
    {"SetAudioPlaybackTime1", kProduct, [](auto& f) { f.SetAudioPlaybackTime(kPlayTime, 1); },
     {Word(0x350, 0x12345678), Word(0x354, 0xA)}},
    {"SetVideoPlaybackTime32_0", kProduct, [](auto& f) { f.SetVideoPlaybackTime32(0x87654321, 0); },
     {Word(0xBC, 0x87654321)}},
    {"SetVideoPlaybackTime32_1", kProduct, [](auto& f) { f.SetVideoPlaybackTime32(0x87654321, 1); },
     {Word(0x254, 0x87654321)}},
    {"SetAudioPlaybackTime32_0", kProduct, [](auto& f) { f.SetAudioPlaybackTime32(0x87654321, 0); },
     {Word(0xE8, 0x87654321)}},
    {"SetAudioPlaybackTime32_1", kProduct, [](auto& f) { f.SetAudioPlaybackTime32(0x87654321, 1); },
     {Word(0x350, 0x87654321)}},
    {"SetAudioPlaybackFrameIndex0", kProduct, [](auto& f) { f.SetAudioPlaybackFrameIndex(5, 0); }, {Word(0xEC, 5)}},
    {"SetAudioPlaybackFrameIndex1", kProduct, [](auto& f) { f.SetAudioPlaybackFrameIndex(6, 1); }, {Word(0xEC, 6)}},
};
// clang-format on

// ---- one operation on the window --------------------------------------------------------

// What one run of an operation did to the window.
struct Footprint {
  // moved ORs in the XOR of each write against the word's previous value. A bit written 1 and then
  // back to 0 therefore still counts as moved.
  std::map<uint32_t, uint32_t> moved;   // bits that changed at some write
  std::map<uint32_t, uint32_t> raised;  // bits written 1 at some write
  std::map<uint32_t, uint32_t> after;   // every word once the operation returned
  std::set<uint32_t> touched;           // offsets read or written
};

// Every word from 0 to 0xFFC is filled and compared; this range covers the highest offset used
// here, 0x3A0.
constexpr uint32_t kWindowBytes = 0x1000;

// Runs the operation once with every word cleared (except what lets the waits end: the
// playback rings' acknowledge bits) and once with every word all ones.
template <typename T>
Footprint RunOnce(const MapCase& c, const Layout& l, bool ones) {
  FpgaOnWindow<T> f;
  UINT o[4] = {};
  // Before any operation, the library's own offsets for these ids must equal the hand-written
  // ones. Only then are they installed into the object under test.
  EXPECT_EQ(f.fpga.GetControlRegisterOffsets(l.vendor, l.device, &o[0], &o[1], &o[2], &o[3]), TRUE);
  EXPECT_EQ(std::vector<uint32_t>(o, o + 4), std::vector<uint32_t>(l.words, l.words + 4)) << l.name;
  f.fpga.SetControlRegisterOffsets(o[0], o[1], o[2], o[3]);
  for (uint32_t offset = 0; offset < kWindowBytes; offset += 4) f.window.Set(offset, ones ? 0xFFFFFFFFu : 0);
  if (!ones)
    for (uint32_t status : {0x98u, 0x250u, 0xC4u, 0x358u}) f.window.Set(status, Bit(29));
  // The card type is written after the fill, so 0x1C holds the case's type in both runs, not all
  // zeros or all ones.
  f.window.Set(0x1C, c.cardType);

  std::map<uint32_t, uint32_t> word;
  // This snapshot is the baseline that the first write to each word is compared with.
  for (uint32_t offset = 0; offset < kWindowBytes; offset += 4) word[offset] = f.window.Get(offset);
  c.op(f.fpga);

  Footprint fp;
  for (const Access& a : f.window.Log()) {
    fp.touched.insert(a.offset);
    if (!a.write) continue;
    // Example: the word holds 0, and the operation writes 0x4 and then 0. The first write adds 0x4
    // to moved and the second adds 0x4 again, so moved is 0x4 and raised is 0x4.
    fp.moved[a.offset] |= a.value ^ word[a.offset];
    fp.raised[a.offset] |= a.value;
    word[a.offset] = a.value;
  }
  // The final contents come from the window itself, so the effect of any write ordering ends up
  // here.
  for (uint32_t offset = 0; offset < kWindowBytes; offset += 4) fp.after[offset] = f.window.Get(offset);
  return fp;
}

class FpgaRegisterMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(FpgaRegisterMap, TouchesExactlyItsRegistersAndBits) {
  const MapCase& c = GetParam();
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    // The operation runs once from all zeros and once from all ones. A Set to 1 changes nothing in
    // the ones run and a Set to 0 changes nothing in the zeros run, so only the two runs together
    // show every bit the operation drives.
    const Footprint zeros = c.cls == kProduct ? RunOnce<CNx4400ioFpga>(c, l, false) : RunOnce<CIoCardFpga>(c, l, false);
    const Footprint ones = c.cls == kProduct ? RunOnce<CNx4400ioFpga>(c, l, true) : RunOnce<CIoCardFpga>(c, l, true);

    // Starting from all zeros and from all ones, the union of the bits that moved is
    // exactly the map's bits: nothing else is written anywhere.
    std::map<uint32_t, uint32_t> expected, moved;
    // This set starts as the registers the effects write, and the reads listed in the case are
    // added later.
    std::set<uint32_t> registers;
    for (const Effect& e : c.effects) {
      expected[Where(e.reg, l)] |= e.mask;
      registers.insert(Where(e.reg, l));
    }
    for (const Footprint* fp : {&zeros, &ones})
      for (auto [offset, bits] : fp->moved)
        if (bits) moved[offset] |= bits;
    EXPECT_EQ(moved, expected);

    // Each bit ends where the map says.
    for (const Effect& e : c.effects) {
      const uint32_t at = Where(e.reg, l);
      SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << at);
      switch (e.kind) {
        case kSet:
        case kWord:
          // Set and whole-word effects must end at their value from either starting state.
          EXPECT_EQ(zeros.after.at(at) & e.mask, e.value);
          EXPECT_EQ(ones.after.at(at) & e.mask, e.value);
          break;
        case kPulse:
          // A pulse is judged in the zeros run. The bit must have been written 1 at some point and
          // must end 0. count guards the lookup, because a register never written has no raised
          // entry.
          EXPECT_EQ(zeros.raised.count(at) ? zeros.raised.at(at) & e.mask : 0u, e.mask);
          EXPECT_EQ(zeros.after.at(at) & e.mask, 0u);
          break;
      }
    }

    // Nothing is read but the registers written and those the map names.
    std::set<uint32_t> touched = zeros.touched;
    touched.insert(ones.touched.begin(), ones.touched.end());
    for (Reg r : c.reads) registers.insert(Where(r, l));
    // Registers read and written must be exactly the mapped ones. For LatchCardTime32 under
    // "default" this is {0x10, 0x68}: the pulsed control word plus the latch register. A
    // read-modify-write of a mapped register passes because its offset is already in the set.
    EXPECT_EQ(touched, registers);
  }
}

// Each instance is named after its case, so gtest needs every name to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, FpgaRegisterMap, ::testing::ValuesIn(kMap),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- registers read -----------------------------------------------------------------------

// Each word of the window holds a value that names its own offset.
uint32_t Tag(uint32_t offset) { return 0xC0DE0000u | offset; }

// A getter under test, the register or low/high pair its value must come from, and a factor the
// raw value is multiplied by.
struct ReadCase {
  const char* name;
  std::function<uint64_t(CNx4400ioFpga&)> get;
  std::vector<uint32_t> offsets;  // one word, or a low / high pair
  uint64_t scale = 1;             // time registers count 10 us; time stamps are 100 ns
};

// A table, one case a line as written; the formatter leaves it.
// clang-format off
const std::vector<ReadCase> kReads = {
    {"GetFieldNumber", [](auto& f) { ULONG v = 0; f.GetFieldNumber(&v); return uint64_t(v); }, {0x18}},
    {"GetCardType", [](auto& f) { UINT v = 0; f.GetCardType(&v); return uint64_t(v); }, {0x1C}},
    {"GetFpgaVersion", [](auto& f) { UINT v = 0; f.GetFpgaVersion(&v); return uint64_t(v); }, {0xF0}},
    {"GetStatusRegister", [](auto& f) { ULONG v = 0; f.GetStatusRegister(&v); return uint64_t(v); }, {0x14}},
    {"GetStatus", [](auto& f) { ULONG v = 0; f.GetStatus(&v); return uint64_t(v); }, {0x14}},
    {"ReadStatusRegister", [](auto& f) { ULONG v = 0; f.ReadStatusRegister(&v); return uint64_t(v); }, {0x14}},
    {"GetTsStatus", [](auto& f) { ULONG v = 0; f.GetTsStatus(&v); return uint64_t(v); }, {0x16C}},
    {"GetLinePhase", [](auto& f) { ULONG v = 0; f.GetLinePhase(&v); return uint64_t(v); }, {0x24}},
    {"GetRegisterF4", [](auto& f) { ULONG v = 0; f.GetRegisterF4(&v); return uint64_t(v); }, {0xF4}},
    {"GetRegister50", [](auto& f) { ULONG v = 0; f.GetRegister50(&v); return uint64_t(v); }, {0x50}},
    {"GetRegister54", [](auto& f) { ULONG v = 0; f.GetRegister54(&v); return uint64_t(v); }, {0x54}},
    {"GetInfoWord0", [](auto& f) { ULONG v = 0; f.GetInfoWord0(&v); return uint64_t(v); }, {0x380}},
    {"GetInfoWord1", [](auto& f) { ULONG v = 0; f.GetInfoWord1(&v); return uint64_t(v); }, {0x384}},
    {"GetInfoWord2", [](auto& f) { ULONG v = 0; f.GetInfoWord2(&v); return uint64_t(v); }, {0x388}},
    {"GetInfoWord3", [](auto& f) { ULONG v = 0; f.GetInfoWord3(&v); return uint64_t(v); }, {0x38C}},
    {"GetInfoWord4", [](auto& f) { ULONG v = 0; f.GetInfoWord4(&v); return uint64_t(v); }, {0x390}},
    {"GetInfoWord5", [](auto& f) { ULONG v = 0; f.GetInfoWord5(&v); return uint64_t(v); }, {0x394}},
    {"GetInfoWord6", [](auto& f) { ULONG v = 0; f.GetInfoWord6(&v); return uint64_t(v); }, {0x398}},
    {"GetInfoWord7", [](auto& f) { ULONG v = 0; f.GetInfoWord7(&v); return uint64_t(v); }, {0x39C}},
    {"GetInfoWord8", [](auto& f) { ULONG v = 0; f.GetInfoWord8(&v); return uint64_t(v); }, {0x3A0}},
    {"GetPhaseMeasurement",
     [](auto& f) {
       UINT ref2Lock = 0, lock2Ref = 0;
       f.GetPhaseMeasurement(&ref2Lock, &lock2Ref);
       // Packs both outputs into one value. It equals Tag(0x388) only if ref2Lock comes from the
       // upper 16 bits of 0x388 and lock2Ref from the lower 16.
       return (uint64_t(ref2Lock) << 16) | lock2Ref;
     },
     {0x388}},
    {"LatchCardTime32", [](auto& f) { ULONG v = 0; f.LatchCardTime32(&v); return uint64_t(v); }, {0x68}},
    {"LatchCardTime64", [](auto& f) { uint64_t v = 0; f.LatchCardTime64(&v); return v; }, {0x68, 0x100}},
    {"GetVideoSyncTimeStamp0", [](auto& f) { LONGLONG v = 0; f.GetVideoSyncTimeStamp(&v, 0); return uint64_t(v); },
     {0x158, 0x15C}, 100},
    {"GetVideoSyncTimeStamp1", [](auto& f) { LONGLONG v = 0; f.GetVideoSyncTimeStamp(&v, 1); return uint64_t(v); },
     {0x158, 0x15C}, 100},
    {"GetAudioSyncTimeStamp0", [](auto& f) { LONGLONG v = 0; f.GetAudioSyncTimeStamp(&v, 0); return uint64_t(v); },
     {0x160, 0x164}, 100},
    {"GetAudioSyncTimeStamp1", [](auto& f) { LONGLONG v = 0; f.GetAudioSyncTimeStamp(&v, 1); return uint64_t(v); },
     {0x160, 0x164}, 100},
    {"ReferenceTimeOnTheInternalReference",
     [](auto& f) { LONGLONG v = 0; f.GetReferenceTimeStamp(1, &v, 128); return uint64_t(v); }, {0x158, 0x15C}, 100},
    {"ReferenceTime", [](auto& f) { LONGLONG v = 0; f.GetReferenceTimeStamp(0, &v, 0); return uint64_t(v); },
     {0x35C, 0x360}, 100},
    {"ReferenceTimeOfCaptureBuffer0",
     [](auto& f) { LONGLONG v = 0; f.GetReferenceTimeStamp(1, &v, 0); return uint64_t(v); }, {0x9C, 0x118}, 100},
};
// clang-format on

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

uint64_t Expected(const std::vector<uint32_t>& offsets, uint64_t scale) {
  // One offset yields its tag. A pair puts the second offset's tag in the high 32 bits and the
  // first's in the low 32. For {0x158, 0x15C} with scale 100, the result is (Tag(0x15C) << 32 |
  // Tag(0x158)) * 100.
  const uint64_t raw = offsets.size() == 1 ? Tag(offsets[0]) : (uint64_t(Tag(offsets[1])) << 32) | Tag(offsets[0]);
  return raw * scale;
}

class FpgaRegisterReads : public ::testing::TestWithParam<ReadCase> {};

// The value comes from the map's registers and from no other (the card-clock latch
// writes its control word as well).
TEST_P(FpgaRegisterReads, DeliversItsOwnRegisters) {
  const ReadCase& c = GetParam();
  FpgaOnWindow<CNx4400ioFpga> f;
  // Every word holds its own tag, so a value taken from a wrong offset cannot match the expected
  // one.
  for (uint32_t offset = 0; offset < kWindowBytes; offset += 4) f.window.Set(offset, Tag(offset));
  EXPECT_EQ(c.get(f.fpga), Expected(c.offsets, c.scale));
  std::set<uint32_t> read;
  for (const Access& a : f.window.Log())
    if (!a.write) read.insert(a.offset);
  // 0x10 is dropped because the card-clock latch also reads the control word it pulses there. No
  // case lists 0x10 as a source of its value.
  read.erase(0x10);
  // The getter must read exactly its listed registers, so one that reads an extra register fails
  // even when the value it returns is right.
  EXPECT_EQ(read, std::set<uint32_t>(c.offsets.begin(), c.offsets.end()));
}

INSTANTIATE_TEST_SUITE_P(Registers, FpgaRegisterReads, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// Capture rings keep one time pair per buffer: low word at base + 4 x buffer, high word
// at its own base + 4 x buffer.
TEST(FpgaRegisterMapTimes, CaptureTimeOfEveryBufferOfEveryRing) {
  // Each ring has separate bases for the low and high words of a buffer's time. The 64-bit getter
  // reads both, and the 32-bit one reads only the low word.
  struct Ring {
    const char* name;
    uint32_t low, high;
    std::function<void(CFpga&, UINT, LONGLONG*)> get64;
    std::function<void(CFpga&, UINT, ULONG*)> get32;
  };
  const Ring rings[] = {
      {"video capture 0", 0x9C, 0x118, [](CFpga& f, UINT i, LONGLONG* t) { f.GetVideoCaptureTimeStamp(i, t, 0); },
       [](CFpga& f, UINT i, ULONG* t) { f.GetVideoCaptureTimeStamp32(i, t, 0); }},
      {"video capture 1", 0x210, 0x230, [](CFpga& f, UINT i, LONGLONG* t) { f.GetVideoCaptureTimeStamp(i, t, 1); },
       [](CFpga& f, UINT i, ULONG* t) { f.GetVideoCaptureTimeStamp32(i, t, 1); }},
      {"audio capture 0", 0xC8, 0x138, [](CFpga& f, UINT i, LONGLONG* t) { f.GetAudioCaptureTimeStamp(i, t, 0); },
       [](CFpga& f, UINT i, ULONG* t) { f.GetAudioCaptureTimeStamp32(i, t, 0); }},
      {"audio capture 1", 0x310, 0x330, [](CFpga& f, UINT i, LONGLONG* t) { f.GetAudioCaptureTimeStamp(i, t, 1); },
       [](CFpga& f, UINT i, ULONG* t) { f.GetAudioCaptureTimeStamp32(i, t, 1); }},
  };
  for (const Ring& r : rings) {
    for (UINT i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << r.name << " buffer " << i);
      FpgaOnWindow<CNx4400ioFpga> f;
      for (uint32_t offset = 0; offset < kWindowBytes; offset += 4) f.window.Set(offset, Tag(offset));
      // Example: for video capture 1, buffer 3, the low word is 0x210 + 12 = 0x21C and the high
      // word is 0x230 + 12 = 0x23C.
      const uint32_t low = r.low + 4 * i, high = r.high + 4 * i;
      LONGLONG t64 = 0;
      r.get64(f.fpga, i, &t64);
      // The 64-bit time is the tagged pair multiplied by 100, the same scale as the sync time
      // stamps.
      EXPECT_EQ(uint64_t(t64), Expected({low, high}, 100));
      ULONG t32 = 0;
      r.get32(f.fpga, i, &t32);
      // The 32-bit getter must return the low word unscaled.
      EXPECT_EQ(t32, Tag(low));
      const auto touched = f.window.Touched();
      // Both getters together may touch only this buffer's two words, so the 32-bit one reads
      // nothing beyond the low word.
      EXPECT_EQ(std::set<uint32_t>(touched.begin(), touched.end()), (std::set<uint32_t>{low, high}));
    }
  }
}

// ---- the audio codec's L3 pins and the mailbox ------------------------------------------

// Each pin is one bit of register 0x6C; the whole shadow is written each time.
TEST(FpgaRegisterMapPins, L3PinsAreBitsZeroToThreeOf0x6C) {
  struct Pin {
    const char* name;
    std::function<void(CIoCardFpga&)> high, low;
    uint32_t bit;
  };
  const Pin pins[] = {
      {"mode", [](auto& f) { f.L3ModeHigh(); }, [](auto& f) { f.L3ModeLow(); }, 0},
      {"clock", [](auto& f) { f.L3ClockHigh(); }, [](auto& f) { f.L3ClockLow(); }, 1},
      {"data", [](auto& f) { f.L3DataHigh(); }, [](auto& f) { f.L3DataLow(); }, 2},
      {"fourth", [](auto& f) { f.L3Pin3High(); }, [](auto& f) { f.L3Pin3Low(); }, 3},
  };
  for (const Pin& p : pins) {
    SCOPED_TRACE(p.name);
    FpgaOnWindow<CIoCardFpga> f;
    // On a fresh object the first write carries only the pin's bit, so the shadow starts at 0.
    p.high(f.fpga);
    // This changes the register without a logged access, as the expected log shows, so the next
    // read reveals whether the driver takes its shadow from the hardware.
    f.window.Set(0x6C, 0xF);
    // In the expected log, L3Settle reads 0x6C and gets 0xF.
    f.fpga.L3Settle();
    p.low(f.fpga);
    // The low write clears only the pin's bit from the value L3Settle read. For the clock pin on
    // bit 1, the log is write 0x2, read 0xF, write 0xD.
    EXPECT_EQ(f.window.Log(),
              (std::vector<Access>{{true, 0x6C, Bit(p.bit)}, {false, 0x6C, 0xF}, {true, 0x6C, 0xF & ~Bit(p.bit)}}));
  }
}

TEST(FpgaRegisterMapMailbox, AddressDataCommandThenDone) {
  FpgaOnWindow<CNx4400ioFpga> f;
  // The word at 0x0C is preset to 1, and the expected log shows exactly one read of it, so the
  // wait ends on its first poll.
  f.window.Set(0x0C, 1);
  f.window.Set(0x08, 0xAB);
  UINT value = 0;
  EXPECT_EQ(f.fpga.MailboxReadByte(0x12, &value), TRUE);
  EXPECT_EQ(value, 0xABu);
  EXPECT_EQ(f.window.Log(),
            (std::vector<Access>{{true, 0x04, 0x12}, {true, 0x00, 2}, {false, 0x0C, 1}, {false, 0x08, 0xAB}}));
  // Emptying the log leaves only the write's accesses for the next comparison.
  f.window.ClearLog();
  value = 0x5A;
  EXPECT_EQ(f.fpga.MailboxWriteByte(0x34, &value), TRUE);
  EXPECT_EQ(f.window.Log(),
            (std::vector<Access>{{true, 0x04, 0x34}, {true, 0x08, 0x5A}, {true, 0x00, 1}, {false, 0x0C, 1}}));
}

}  // namespace
