// The eight buffer rings over an in-test register window: status words, indexes and
// counts, time scaling, channel dispatch, flushes and the bounded lock wait.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Fpga.h"
#include "fpga_test_window.h"
#include "nxplatform/clock.h"

using namespace fpgatest;

namespace {

// Control words the ring operations write: channel 0 uses B0 and B1 and channel 1 uses B2 and B3,
// as the dispatch and control-bit tables below expect.
constexpr uint32_t B0 = 0x10, B1 = 0x90, B2 = 0x200, B3 = 0x300;
using Product = FpgaOnWindow<CNx4400ioFpga>;

// Packs a ring status word with the write index from bit 0, the read index from bit 8, the
// acknowledge at bit 29, empty at bit 30 and full at bit 31; for example Status(5, 2, false,
// false, false) is 0x205.
uint32_t Status(uint32_t write, uint32_t read, bool ack, bool empty, bool full) {
  return write | (read << 8) | (ack ? Bit(29) : 0) | (empty ? Bit(30) : 0) | (full ? Bit(31) : 0);
}

// ---- status words -----------------------------------------------------------------------

struct StatusCase {
  const char* name;
  uint32_t word;
  // Expected answers of the full, empty and locked queries; locked follows the acknowledge bit, so
  // "wrapped" and "full_and_empty" expect TRUE.
  BOOL full, empty, locked;
  // TRUE only when both index getters succeed; a read index of 0x0C or a write index of 8 makes it
  // FALSE.
  BOOL indexesOk;
  // The getters hand out the raw field even when they fail, so "write_index_8" still expects 8.
  UINT write, read;  // as delivered
  BOOL countOk;
  // Filled count for capture rings and free count for playback rings, with eight buffers: write 5
  // and read 2 give 3 filled and 5 free; write 1 and read 6 wrap to (1 - 6) mod 8 = 3; equal
  // indexes fall to the empty or full flag, and full wins when both are set.
  UINT captureCount, playbackFree;
};

class StatusWordTable : public ::testing::TestWithParam<StatusCase> {};

// Every ring decodes its status word the same way; each is checked through its own
// registers.
TEST_P(StatusWordTable, DecodesOnEveryRing) {
  const StatusCase& c = GetParam();
  struct Ring {
    uint32_t status;
    bool capture;
    bool video;
    UINT channel;
  };
  // Status-word offset, direction, kind and channel of each of the eight rings; the four getters
  // are chosen by direction and kind.
  const Ring rings[] = {{0x94, true, true, 0},   {0x204, true, true, 1},  {0xC0, true, false, 0},
                        {0x304, true, false, 1}, {0x98, false, true, 0},  {0x250, false, true, 1},
                        {0xC4, false, false, 0}, {0x358, false, false, 1}};
  for (const Ring& r : rings) {
    SCOPED_TRACE(r.status);
    // A fresh window per ring, so Touched() below holds only this ring's accesses.
    Product f;
    f.window.Set(r.status, c.word);
    CFpga& x = f.fpga;
    // The sentinel 99 shows whether a getter wrote its output at all.
    UINT w = 99, rd = 99, count = 99;
    if (r.capture && r.video) {
      EXPECT_EQ(x.IsVideoCaptureFull(r.channel), c.full);
      EXPECT_EQ(x.IsVideoCaptureEmpty(r.channel), c.empty);
      EXPECT_EQ(x.IsVideoCaptureLocked(r.channel), c.locked);
      // The && short-circuits: when the write getter fails, the read getter never runs and rd
      // keeps 99.
      EXPECT_EQ(x.GetVideoCaptureWriteIndex(&w, r.channel) && x.GetVideoCaptureReadIndex(&rd, r.channel), c.indexesOk);
      EXPECT_EQ(x.GetVideoCaptureFrameCount(&count, r.channel), c.countOk);
      EXPECT_EQ(count, c.captureCount);
    } else if (r.capture) {
      EXPECT_EQ(x.IsAudioCaptureFull(r.channel), c.full);
      EXPECT_EQ(x.IsAudioCaptureEmpty(r.channel), c.empty);
      EXPECT_EQ(x.IsAudioCaptureLocked(r.channel), c.locked);
      EXPECT_EQ(x.GetAudioCaptureWriteIndex(&w, r.channel) && x.GetAudioCaptureReadIndex(&rd, r.channel), c.indexesOk);
      EXPECT_EQ(x.GetAudioCaptureFrameCount(&count, r.channel), c.countOk);
      EXPECT_EQ(count, c.captureCount);
    } else if (r.video) {
      EXPECT_EQ(x.IsVideoPlaybackFull(r.channel), c.full);
      EXPECT_EQ(x.IsVideoPlaybackEmpty(r.channel), c.empty);
      EXPECT_EQ(x.GetVideoPlaybackWriteIndex(&w, r.channel) && x.GetVideoPlaybackReadIndex(&rd, r.channel),
                c.indexesOk);
      EXPECT_EQ(x.GetVideoPlaybackFreeCount(&count, r.channel), c.countOk);
      EXPECT_EQ(count, c.playbackFree);
    } else {
      EXPECT_EQ(x.IsAudioPlaybackFull(r.channel), c.full);
      EXPECT_EQ(x.IsAudioPlaybackEmpty(r.channel), c.empty);
      EXPECT_EQ(x.GetAudioPlaybackWriteIndex(&w, r.channel) && x.GetAudioPlaybackReadIndex(&rd, r.channel),
                c.indexesOk);
      EXPECT_EQ(x.GetAudioPlaybackFreeCount(&count, r.channel), c.countOk);
      EXPECT_EQ(count, c.playbackFree);
    }
    EXPECT_EQ(w, c.write);
    // rd is only meaningful when the read getter ran, which the short-circuit above allows only
    // when the write index was below 8.
    if (c.indexesOk || c.write < 8) {
      EXPECT_EQ(rd, c.read);
    }
    // Every status query is one reading of the ring's own status word.
    for (uint32_t offset : f.window.Touched()) EXPECT_EQ(offset, r.status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, StatusWordTable,
    ::testing::Values(
        StatusCase{"idle", Status(0, 0, false, false, false), FALSE, FALSE, FALSE, TRUE, 0, 0, TRUE, 0, 0},
        StatusCase{"three_filled", Status(5, 2, false, false, false), FALSE, FALSE, FALSE, TRUE, 5, 2, TRUE, 3, 5},
        StatusCase{"wrapped", Status(1, 6, true, false, false), FALSE, FALSE, TRUE, TRUE, 1, 6, TRUE, 3, 5},
        StatusCase{"empty", Status(4, 4, false, true, false), FALSE, TRUE, FALSE, TRUE, 4, 4, TRUE, 0, 8},
        StatusCase{"full", Status(4, 4, false, false, true), TRUE, FALSE, FALSE, TRUE, 4, 4, TRUE, 8, 0},
        StatusCase{"full_and_empty", Status(3, 3, true, true, true), TRUE, TRUE, TRUE, TRUE, 3, 3, TRUE, 8, 0},
        StatusCase{"read_index_0x0C", Status(2, 0x0C, false, false, false), FALSE, FALSE, FALSE, FALSE, 2, 0x0C, FALSE,
                   0, 0},
        StatusCase{"write_index_8", Status(8, 1, false, false, false), FALSE, FALSE, FALSE, FALSE, 8, 1, FALSE, 0, 0},
        // full or empty decide the count even when an index is out of range
        StatusCase{"bad_index_but_full", Status(9, 0, false, false, true), TRUE, FALSE, FALSE, FALSE, 9, 0, TRUE, 8,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Offline, no register is read: the status word set below claims empty and full, yet both queries
// say FALSE, the counts are 0, any channel reads as locked and the lock wait succeeds at once.
TEST(FpgaStream, OfflineRingsAreNeitherFullNorEmptyAndLockedAtOnce) {
  Product f;
  f.fpga.SetOfflineMode();
  f.window.Set(0x94, Status(3, 1, false, true, true));
  UINT count = 99;
  EXPECT_EQ(f.fpga.IsVideoCaptureEmpty(0), FALSE);
  EXPECT_EQ(f.fpga.IsVideoCaptureFull(0), FALSE);
  EXPECT_EQ(f.fpga.IsVideoCaptureLocked(1), TRUE);
  EXPECT_EQ(f.fpga.IsAudioCaptureLocked(0), TRUE);
  EXPECT_EQ(f.fpga.GetVideoCaptureFrameCount(&count, 0), TRUE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f.fpga.GetVideoPlaybackFreeCount(&count, 0), TRUE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f.fpga.WaitVideoCaptureLocked(0), TRUE);
  EXPECT_TRUE(f.window.Log().empty());
}

// ---- time scaling -------------------------------------------------------------------------

struct TimeCase {
  // Low and high time registers of one capture buffer and the 64-bit value they should yield after
  // multiplying by 100.
  uint32_t low, high;
  int64_t scaled;
};

class CaptureTimeTable : public ::testing::TestWithParam<TimeCase> {};

// Buffer 3 of video capture channel 0 has its low word at 0x9C + 12 and its high word at 0x118 +
// 12, so each buffer's time registers lie 4 bytes apart.
TEST_P(CaptureTimeTable, TimesAHundredIn64Bits) {
  const TimeCase& c = GetParam();
  Product f;
  f.window.Set(0x9C + 4 * 3, c.low);
  f.window.Set(0x118 + 4 * 3, c.high);
  LONGLONG t = 0;
  EXPECT_EQ(f.fpga.GetVideoCaptureTimeStamp(3, &t, 0), TRUE);
  EXPECT_EQ(t, c.scaled);
  ULONG raw = 0;
  // The 32-bit reading returns the low register unscaled.
  EXPECT_EQ(f.fpga.GetVideoCaptureTimeStamp32(3, &raw, 0), TRUE);
  EXPECT_EQ(raw, c.low);
}

// All ones in both words is -1 as a signed 64-bit value, so the scaled time is -100.
INSTANTIATE_TEST_SUITE_P(Pairs, CaptureTimeTable,
                         ::testing::Values(TimeCase{4000, 0, 400000}, TimeCase{0xFFFFFFFF, 0, 0xFFFFFFFFll * 100},
                                           TimeCase{0, 1, 0x100000000ll * 100},
                                           // high word at or above 2^31: the product wraps modulo 2^64
                                           TimeCase{0, 0x80000000u, int64_t(uint64_t(0x8000000000000000ull) * 100u)},
                                           TimeCase{0xFFFFFFFF, 0xFFFFFFFF, -100},
                                           TimeCase{5, 0x80000001u, int64_t(0x8000000100000005ull * 100u)}));

struct PlaybackTimeCase {
  // Time handed to the setter, and the low and high words it must write after dividing by 100.
  int64_t time;
  uint32_t low, high;
};

class PlaybackTimeTable : public ::testing::TestWithParam<PlaybackTimeCase> {};

// Video playback channel 1 writes 0x254 then 0x258 and audio playback channel 0 writes 0xE8 then
// 0x114; the log is cleared between the two calls, so each comparison sees one setter's writes
// only.
TEST_P(PlaybackTimeTable, DividedByAHundredLowWordFirst) {
  const PlaybackTimeCase& c = GetParam();
  Product f;
  EXPECT_EQ(f.fpga.SetVideoPlaybackTime(c.time, 1), TRUE);
  EXPECT_EQ(f.window.Writes(), (std::vector<Access>{{true, 0x254, c.low}, {true, 0x258, c.high}}));
  f.window.ClearLog();
  EXPECT_EQ(f.fpga.SetAudioPlaybackTime(c.time, 0), TRUE);
  EXPECT_EQ(f.window.Writes(), (std::vector<Access>{{true, 0xE8, c.low}, {true, 0x114, c.high}}));
}

// The division truncates toward zero: -150 gives -1, all ones in both words; -99 gives 0 and 199
// gives 1; 2^32 * 100 + 250 gives 2^32 + 2, that is low 2 and high 1.
INSTANTIATE_TEST_SUITE_P(Times, PlaybackTimeTable,
                         ::testing::Values(PlaybackTimeCase{400000, 4000, 0},
                                           PlaybackTimeCase{-150, 0xFFFFFFFF, 0xFFFFFFFF}, PlaybackTimeCase{-99, 0, 0},
                                           PlaybackTimeCase{199, 1, 0},
                                           PlaybackTimeCase{0x100000000ll * 100 + 250, 2, 1}));

// The 32-bit setters write their value as given; the audio frame index goes to 0xEC for either
// channel.
TEST(FpgaStream, ThirtyTwoBitPlaybackTimesAndFrameIndexAreUnscaled) {
  Product f;
  EXPECT_EQ(f.fpga.SetVideoPlaybackTime32(400000, 0), TRUE);
  EXPECT_EQ(f.fpga.SetAudioPlaybackTime32(7, 1), TRUE);
  EXPECT_EQ(f.fpga.SetAudioPlaybackFrameIndex(5, 1), TRUE);
  EXPECT_EQ(f.fpga.SetAudioPlaybackFrameIndex(6, 0), TRUE);
  EXPECT_EQ(f.window.Writes(),
            (std::vector<Access>{{true, 0xBC, 400000}, {true, 0x350, 7}, {true, 0xEC, 5}, {true, 0xEC, 6}}));
}

// An index of 8 or more is a failure, never buffer 7's or buffer 0's time.
TEST(FpgaStream, TimeStampOfABufferThatDoesNotExistFails) {
  // Audio capture channel 0 buffer i has its low time word at 0xC8 + 4 * i, preset to 100 + i,
  // while the high words stay unset.
  Product f;
  for (uint32_t i = 0; i < 8; ++i) f.window.Set(0xC8 + 4 * i, 100 + i);
  LONGLONG t = 1;
  ULONG raw = 1;
  // Out-of-range indexes fail before any access and still zero both outputs, which were set to 1
  // beforehand.
  for (UINT index : {8u, 9u, 255u}) {
    EXPECT_EQ(f.fpga.GetAudioCaptureTimeStamp(index, &t, 0), FALSE);
    EXPECT_EQ(f.fpga.GetVideoCaptureTimeStamp32(index, &raw, 1), FALSE);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(raw, 0u);
  }
  EXPECT_TRUE(f.window.Log().empty());
  EXPECT_EQ(f.fpga.GetAudioCaptureTimeStamp(7, &t, 0), TRUE);
  // Buffer 7 reads 107 at 0xE4, scaled by 100 to 10700.
  EXPECT_EQ(t, 10700);
  EXPECT_EQ(f.fpga.GetAudioCaptureTimeStamp(0, &t, 0), TRUE);
  EXPECT_EQ(t, 10000);
}

struct ReferenceCase {
  // Selector and sync mode passed in, and the pair of registers whose contents must make up the
  // result.
  UINT select, syncMode;
  uint32_t low, high;
};

class ReferenceTimeTable : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceTimeTable, PairBySyncModeAndSelect) {
  const ReferenceCase& c = GetParam();
  Product f;
  // Each candidate register holds its own offset, so the returned time shows which pair was read.
  for (uint32_t offset : {0x158u, 0x15Cu, 0x9Cu, 0x118u, 0x35Cu, 0x360u}) f.window.Set(offset, offset);
  LONGLONG t = 0;
  EXPECT_EQ(f.fpga.GetReferenceTimeStamp(c.select, &t, c.syncMode), TRUE);
  EXPECT_EQ(t, int64_t(((uint64_t(c.high) << 32) + c.low) * 100));
  // No register outside the expected pair is read.
  for (uint32_t offset : f.window.Touched()) EXPECT_TRUE(offset == c.low || offset == c.high) << offset;
}

// Sync mode 128 reads 0x158/0x15C whatever the selector; with sync mode 0, select 1 reads
// 0x9C/0x118; select 0 reads 0x35C/0x360 with sync mode 0 or 16.
INSTANTIATE_TEST_SUITE_P(Modes, ReferenceTimeTable,
                         ::testing::Values(ReferenceCase{0, 128, 0x158, 0x15C}, ReferenceCase{1, 128, 0x158, 0x15C},
                                           ReferenceCase{1, 0, 0x9C, 0x118}, ReferenceCase{0, 0, 0x35C, 0x360},
                                           ReferenceCase{0, 16, 0x35C, 0x360}));

// ---- channel dispatch ---------------------------------------------------------------------

struct DispatchCase {
  const char* name;
  std::function<void(CFpga&, UINT)> op;
  // Expected register offsets for channel 0 and for channel 1, compared as sets, so order and
  // repeated accesses do not matter.
  std::set<uint32_t> channel0, channel1;  // registers the operation touches
};

class ChannelDispatchTable : public ::testing::TestWithParam<DispatchCase> {};

// Channel 1 reaches channel 1's registers; 0, 2 and 7 reach channel 0's.
TEST_P(ChannelDispatchTable, ChannelOneOrElseZero) {
  const DispatchCase& c = GetParam();
  // Channels 2 and 7 must behave exactly like channel 0.
  for (UINT channel : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(channel);
    Product f;
    // Bit 29 preset on all four playback status words acknowledges the flushes, so they return at
    // once instead of waiting for the timeout.
    f.window.Set(0x98, Bit(29));  // flushes acknowledge at once
    f.window.Set(0x250, Bit(29));
    f.window.Set(0xC4, Bit(29));
    f.window.Set(0x358, Bit(29));
    c.op(f.fpga, channel);
    const auto touched = f.window.Touched();
    EXPECT_EQ(std::set<uint32_t>(touched.begin(), touched.end()), channel == 1 ? c.channel1 : c.channel0);
  }
}

using F = CFpga;
// The sync-time pairs and the audio frame index register are the same for both channels; every
// other operation moves to channel 1's registers.
INSTANTIATE_TEST_SUITE_P(
    Operations, ChannelDispatchTable,
    ::testing::Values(
        DispatchCase{"VideoCaptureStart", [](F& f, UINT c) { f.VideoCaptureStart(c); }, {B0}, {B2}},
        DispatchCase{"VideoCaptureStop", [](F& f, UINT c) { f.VideoCaptureStop(c); }, {B0}, {B2}},
        DispatchCase{"AudioCaptureStart", [](F& f, UINT c) { f.AudioCaptureStart(c); }, {B1}, {B3}},
        DispatchCase{"AudioCaptureStop", [](F& f, UINT c) { f.AudioCaptureStop(c); }, {B1}, {B3}},
        DispatchCase{"FlushVideo", [](F& f, UINT c) { f.FlushVideoPlayback(c); }, {B1, 0x98}, {B2, 0x250}},
        DispatchCase{"FlushAudio", [](F& f, UINT c) { f.FlushAudioPlayback(c); }, {B1, 0xC4}, {B3, 0x358}},
        DispatchCase{"LockVideo", [](F& f, UINT c) { f.LockVideoCaptureBuffer(c); }, {B1}, {B2}},
        DispatchCase{"UnlockVideo", [](F& f, UINT c) { f.UnlockVideoCaptureBuffer(c); }, {B1}, {B2}},
        DispatchCase{"LockAudio", [](F& f, UINT c) { f.LockAudioCaptureBuffer(c); }, {B1}, {B3}},
        DispatchCase{"UnlockAudio", [](F& f, UINT c) { f.UnlockAudioCaptureBuffer(c); }, {B1}, {B3}},
        DispatchCase{"ReleaseVideo", [](F& f, UINT c) { f.ReleaseVideoCaptureBuffer(c); }, {B1}, {B2}},
        DispatchCase{"ReleaseAudio", [](F& f, UINT c) { f.ReleaseAudioCaptureBuffer(c); }, {B1}, {B3}},
        DispatchCase{"CommitVideo", [](F& f, UINT c) { f.CommitVideoPlaybackBuffer(c); }, {B1}, {B2}},
        DispatchCase{"CommitAudio", [](F& f, UINT c) { f.CommitAudioPlaybackBuffer(c); }, {B1}, {B3}},
        DispatchCase{"VideoCaptureLocked", [](F& f, UINT c) { f.IsVideoCaptureLocked(c); }, {0x94}, {0x204}},
        DispatchCase{"AudioCaptureLocked", [](F& f, UINT c) { f.IsAudioCaptureLocked(c); }, {0xC0}, {0x304}},
        DispatchCase{"VideoCaptureEmpty", [](F& f, UINT c) { f.IsVideoCaptureEmpty(c); }, {0x94}, {0x204}},
        DispatchCase{"VideoPlaybackFull", [](F& f, UINT c) { f.IsVideoPlaybackFull(c); }, {0x98}, {0x250}},
        DispatchCase{"AudioCaptureFull", [](F& f, UINT c) { f.IsAudioCaptureFull(c); }, {0xC0}, {0x304}},
        DispatchCase{"AudioPlaybackEmpty", [](F& f, UINT c) { f.IsAudioPlaybackEmpty(c); }, {0xC4}, {0x358}},
        DispatchCase{"VideoReadIndex", [](F& f, UINT c) { UINT i; f.GetVideoCaptureReadIndex(&i, c); }, {0x94},
                     {0x204}},
        DispatchCase{"VideoPlaybackWriteIndex",
                     [](F& f, UINT c) { UINT i; f.GetVideoPlaybackWriteIndex(&i, c); }, {0x98}, {0x250}},
        DispatchCase{"AudioCaptureCount", [](F& f, UINT c) { UINT i; f.GetAudioCaptureFrameCount(&i, c); },
                     {0xC0}, {0x304}},
        DispatchCase{"AudioPlaybackFree", [](F& f, UINT c) { UINT i; f.GetAudioPlaybackFreeCount(&i, c); },
                     {0xC4}, {0x358}},
        DispatchCase{"VideoTime", [](F& f, UINT c) { LONGLONG t; f.GetVideoCaptureTimeStamp(2, &t, c); },
                     {0xA4, 0x120}, {0x218, 0x238}},
        DispatchCase{"VideoTime32", [](F& f, UINT c) { ULONG t; f.GetVideoCaptureTimeStamp32(2, &t, c); },
                     {0xA4}, {0x218}},
        DispatchCase{"AudioTime", [](F& f, UINT c) { LONGLONG t; f.GetAudioCaptureTimeStamp(1, &t, c); },
                     {0xCC, 0x13C}, {0x314, 0x334}},
        DispatchCase{"AudioTime32", [](F& f, UINT c) { ULONG t; f.GetAudioCaptureTimeStamp32(1, &t, c); },
                     {0xCC}, {0x314}},
        DispatchCase{"VideoSync", [](F& f, UINT c) { LONGLONG t; f.GetVideoSyncTimeStamp(&t, c); },
                     {0x158, 0x15C}, {0x158, 0x15C}},
        DispatchCase{"AudioSync", [](F& f, UINT c) { LONGLONG t; f.GetAudioSyncTimeStamp(&t, c); },
                     {0x160, 0x164}, {0x160, 0x164}},
        DispatchCase{"VideoPlayTime", [](F& f, UINT c) { f.SetVideoPlaybackTime(1000, c); }, {0xBC, 0x110},
                     {0x254, 0x258}},
        DispatchCase{"VideoPlayTime32", [](F& f, UINT c) { f.SetVideoPlaybackTime32(10, c); }, {0xBC}, {0x254}},
        DispatchCase{"AudioPlayTime", [](F& f, UINT c) { f.SetAudioPlaybackTime(1000, c); }, {0xE8, 0x114},
                     {0x350, 0x354}},
        DispatchCase{"AudioPlayTime32", [](F& f, UINT c) { f.SetAudioPlaybackTime32(10, c); }, {0xE8}, {0x350}},
        DispatchCase{"AudioFrameIndex", [](F& f, UINT c) { f.SetAudioPlaybackFrameIndex(3, c); }, {0xEC},
                     {0xEC}}),
    [](const auto& info) { return std::string(info.param.name); });

// Which bit each control operation drives, channel 0 and 1.
TEST(FpgaStream, ControlBitsOfTheRings) {
  struct Case {
    std::function<BOOL(CFpga&)> op;
    uint32_t offset;
    uint32_t bit;
    // The value of the ring's bit in each write, in order: one level for start, lock and unlock,
    // and a 0, 1, 0 pulse for release and commit.
    std::vector<uint32_t> levels;
  };
  const Case cases[] = {
      {[](CFpga& f) { return f.VideoCaptureStart(0); }, B0, 2, {1}},
      {[](CFpga& f) { return f.VideoCaptureStart(1); }, B2, 4, {1}},
      {[](CFpga& f) { return f.AudioCaptureStart(0); }, B1, 11, {1}},
      {[](CFpga& f) { return f.AudioCaptureStart(1); }, B3, 11, {1}},
      {[](CFpga& f) { return f.LockVideoCaptureBuffer(0); }, B1, 5, {1}},
      {[](CFpga& f) { return f.LockVideoCaptureBuffer(1); }, B2, 1, {1}},
      {[](CFpga& f) { return f.LockAudioCaptureBuffer(0); }, B1, 9, {1}},
      {[](CFpga& f) { return f.UnlockAudioCaptureBuffer(1); }, B3, 9, {0}},
      {[](CFpga& f) { return f.ReleaseVideoCaptureBuffer(0); }, B1, 2, {0, 1, 0}},
      {[](CFpga& f) { return f.ReleaseVideoCaptureBuffer(1); }, B2, 0, {0, 1, 0}},
      {[](CFpga& f) { return f.ReleaseAudioCaptureBuffer(1); }, B3, 7, {0, 1, 0}},
      {[](CFpga& f) { return f.CommitVideoPlaybackBuffer(0); }, B1, 3, {0, 1, 0}},
      {[](CFpga& f) { return f.CommitVideoPlaybackBuffer(1); }, B2, 2, {0, 1, 0}},
      {[](CFpga& f) { return f.CommitAudioPlaybackBuffer(0); }, B1, 8, {0, 1, 0}},
      {[](CFpga& f) { return f.CommitAudioPlaybackBuffer(1); }, B3, 8, {0, 1, 0}},
      {[](CFpga& f) { return f.SetControl0Bit11(0); }, B0, 11, {1}},
  };
  // A fresh window per case keeps one case's writes out of the next.
  for (const Case& c : cases) {
    Product f;
    EXPECT_EQ(c.op(f.fpga), TRUE);
    std::vector<uint32_t> levels;
    for (const Access& a : f.window.Writes()) {
      EXPECT_EQ(a.offset, c.offset);
      // Every write carries no bit set except the ring's own.
      EXPECT_EQ(a.value & ~Bit(c.bit), 0u) << "only the ring's bit moves";
      levels.push_back((a.value >> c.bit) & 1u);
    }
    EXPECT_EQ(levels, c.levels) << c.offset << "/" << c.bit;
  }
}

// ---- flush --------------------------------------------------------------------------------

TEST(FpgaStream, FlushWaitsForTheAcknowledgeAndDropsItsBit) {
  Product f;
  int polls = 0;
  // The status word reads as acknowledged from the third poll on.
  f.window.OnRead(0x98, [&](uint32_t) { return ++polls >= 3 ? Bit(29) : 0u; });
  EXPECT_EQ(f.fpga.FlushVideoPlayback(0), TRUE);
  // Exactly three polls: polling stops at the first acknowledge.
  EXPECT_EQ(polls, 3);
  std::vector<uint32_t> levels;
  // Bit 6 carries the channel 0 video flush; it is written low, raised, then dropped after the
  // acknowledge.
  for (const Access& a : f.window.Writes()) levels.push_back((a.value >> 6) & 1u);
  EXPECT_EQ(levels, (std::vector<uint32_t>{0, 1, 0}));
}

TEST(FpgaStream, FlushThatIsNeverAcknowledgedGivesUpAfterASecond) {
  // No read handler is installed, so the acknowledge never arrives and the flush can only end by
  // its timeout.
  Product f;
  const uint64_t start = nxplat::NowMs();
  EXPECT_EQ(f.fpga.FlushAudioPlayback(1), FALSE);
  const uint64_t elapsed = nxplat::NowMs() - start;
  // Bounded below by the flush timeout, and above by ten times it so a stalled wait also fails.
  EXPECT_GE(elapsed, CFpga::kFlushTimeoutMs);
  EXPECT_LT(elapsed, 10 * CFpga::kFlushTimeoutMs);
  EXPECT_EQ((f.window.Get(B3) >> 10) & 1u, 0u);  // the flush bit is down again
}

// Offline flushes report success without a single register access.
TEST(FpgaStream, OfflineFlushReturnsAtOnce) {
  Product f;
  f.fpga.SetOfflineMode();
  EXPECT_EQ(f.fpga.FlushVideoPlayback(1), TRUE);
  EXPECT_EQ(f.fpga.FlushAudioPlayback(0), TRUE);
  EXPECT_TRUE(f.window.Log().empty());
}

// ---- lock acknowledge ---------------------------------------------------------------------

TEST(FpgaStream, LockWaitSeesTheAcknowledge) {
  Product f;
  int polls = 0;
  // Video capture channel 1's status word 0x204 shows the acknowledge from the fourth poll, and
  // the wait must stop right there.
  f.window.OnRead(0x204, [&](uint32_t) { return ++polls >= 4 ? Bit(29) : 0u; });
  EXPECT_EQ(f.fpga.WaitVideoCaptureLocked(1), TRUE);
  EXPECT_EQ(polls, 4);
}

// Without an acknowledge the wait fails after at least kRingLockTimeoutMs and well within ten
// times that.
TEST(FpgaStream, LockWaitWithoutAcknowledgeIsBounded) {
  Product f;
  const uint64_t start = nxplat::NowMs();
  EXPECT_EQ(f.fpga.WaitAudioCaptureLocked(0), FALSE);
  const uint64_t elapsed = nxplat::NowMs() - start;
  EXPECT_GE(elapsed, CFpga::kRingLockTimeoutMs);
  EXPECT_LT(elapsed, 10 * CFpga::kRingLockTimeoutMs);
}

}  // namespace
