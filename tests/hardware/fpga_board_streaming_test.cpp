// Board support's streaming interface over an FPGA on an in-test register window: the
// forwarders reach the ring registers of the channel they are given, and the card-clock
// reads latch the clock or, without a card, follow the SDK clock.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "BoardSupport.h"
#include "fpga_test_window.h"
#include "nxplatform/clock.h"

using namespace fpgatest;

namespace {

// The window wrapper is declared before the board support, so it is constructed first and
// destroyed last, and the FPGA pointer handed to the board stays valid for the board's whole life.
struct Board {
  Board() : board(0, {.pFpga = &f.fpga}) {}
  FpgaOnWindow<CNx4400ioFpga> f;
  CNx4400ioBoardSupport board;
};

// One forwarder under test: the call to make, and the register offsets it must reach on channel 1
// and on every other channel.
struct ForwardCase {
  const char* name;
  std::function<BOOL(CIoCardBoardSupport&, UINT)> op;
  std::set<uint32_t> channel0, channel1;
};

class ForwarderTable : public ::testing::TestWithParam<ForwardCase> {};

// Only channels 1 and 7 are tried besides 0, and 7 is checked against channel 0's set, so any
// channel number other than 1 must land on channel 0's registers.
TEST_P(ForwarderTable, ReachesTheChannelsRegisters) {
  const ForwardCase& c = GetParam();
  for (UINT channel : {0u, 1u, 7u}) {
    SCOPED_TRACE(channel);
    // A fresh board per channel keeps the touched list down to the single call being checked.
    Board b;
    // Every ring status register of both channels starts with bit 29 set, the same preset for
    // every case, so what a case reaches does not depend on which status values it finds.
    for (uint32_t status : {0x94u, 0x204u, 0xC0u, 0x304u, 0x98u, 0x250u, 0xC4u, 0x358u})
      b.f.window.Set(status, Bit(29));
    c.op(b.board, channel);
    // Turning the list into a set ignores order and repeats, so a read-modify-write of one
    // register counts once.
    const auto touched = b.f.window.Touched();
    EXPECT_EQ(std::set<uint32_t>(touched.begin(), touched.end()), channel == 1 ? c.channel1 : c.channel0);
  }
}

using BS = CIoCardBoardSupport;
// Each case is named from its name field, so these strings must stay letters and digits. A 64-bit
// time touches a second register that its 32-bit form leaves alone, and the sync and audio frame
// index cases expect the same registers on both channels.
INSTANTIATE_TEST_SUITE_P(
    Forwarders, ForwarderTable,
    ::testing::Values(
        ForwardCase{"FlushAudio", [](BS& b, UINT c) { return b.FlushAudioPlayback(c); }, {0x90, 0xC4}, {0x300, 0x358}},
        ForwardCase{"FlushVideo", [](BS& b, UINT c) { return b.FlushVideoPlayback(c); }, {0x90, 0x98}, {0x200, 0x250}},
        ForwardCase{"AudioCaptureFull", [](BS& b, UINT c) { return b.IsAudioCaptureFull(c); }, {0xC0}, {0x304}},
        ForwardCase{"AudioCaptureEmpty", [](BS& b, UINT c) { return b.IsAudioCaptureEmpty(c); }, {0xC0}, {0x304}},
        ForwardCase{"AudioPlaybackFull", [](BS& b, UINT c) { return b.IsAudioPlaybackFull(c); }, {0xC4}, {0x358}},
        ForwardCase{"AudioPlaybackEmpty", [](BS& b, UINT c) { return b.IsAudioPlaybackEmpty(c); }, {0xC4}, {0x358}},
        ForwardCase{"VideoCaptureFull", [](BS& b, UINT c) { return b.IsVideoCaptureFull(c); }, {0x94}, {0x204}},
        ForwardCase{"VideoCaptureEmpty", [](BS& b, UINT c) { return b.IsVideoCaptureEmpty(c); }, {0x94}, {0x204}},
        ForwardCase{"VideoPlaybackFull", [](BS& b, UINT c) { return b.IsVideoPlaybackFull(c); }, {0x98}, {0x250}},
        ForwardCase{"VideoPlaybackEmpty", [](BS& b, UINT c) { return b.IsVideoPlaybackEmpty(c); }, {0x98}, {0x250}},
        ForwardCase{"LockVideo", [](BS& b, UINT c) { return b.LockVideoCaptureBuffer(c); }, {0x90}, {0x200}},
        ForwardCase{"UnlockVideo", [](BS& b, UINT c) { return b.UnlockVideoCaptureBuffer(c); }, {0x90}, {0x200}},
        ForwardCase{"VideoLocked", [](BS& b, UINT c) { return b.IsVideoCaptureLocked(c); }, {0x94}, {0x204}},
        ForwardCase{"VideoReadIndex", [](BS& b, UINT c) { UINT i; return b.GetVideoCaptureReadIndex(&i, c); }, {0x94},
                    {0x204}},
        ForwardCase{"VideoWriteIndex", [](BS& b, UINT c) { UINT i; return b.GetVideoCaptureWriteIndex(&i, c); },
                    {0x94}, {0x204}},
        ForwardCase{"VideoCount", [](BS& b, UINT c) { UINT i; return b.GetVideoCaptureFrameCount(&i, c); }, {0x94},
                    {0x204}},
        ForwardCase{"VideoTime", [](BS& b, UINT c) { LONGLONG t; return b.GetVideoCaptureTimeStamp(1, &t, c); },
                    {0xA0, 0x11C}, {0x214, 0x234}},
        ForwardCase{"VideoTime32", [](BS& b, UINT c) { ULONG t; return b.GetVideoCaptureTimeStamp32(1, &t, c); },
                    {0xA0}, {0x214}},
        ForwardCase{"ReleaseVideo", [](BS& b, UINT c) { return b.ReleaseVideoCaptureBuffer(c); }, {0x90}, {0x200}},
        ForwardCase{"VideoSync", [](BS& b, UINT c) { LONGLONG t; return b.GetVideoSyncTimeStamp(&t, c); },
                    {0x158, 0x15C}, {0x158, 0x15C}},
        ForwardCase{"PlayReadIndex", [](BS& b, UINT c) { UINT i; return b.GetVideoPlaybackReadIndex(&i, c); }, {0x98},
                    {0x250}},
        ForwardCase{"PlayWriteIndex", [](BS& b, UINT c) { UINT i; return b.GetVideoPlaybackWriteIndex(&i, c); },
                    {0x98}, {0x250}},
        ForwardCase{"PlayFree", [](BS& b, UINT c) { UINT i; return b.GetVideoPlaybackFreeCount(&i, c); }, {0x98},
                    {0x250}},
        ForwardCase{"PlayTime", [](BS& b, UINT c) { return b.SetVideoPlaybackTime(400000, c); }, {0xBC, 0x110},
                    {0x254, 0x258}},
        ForwardCase{"PlayTime32", [](BS& b, UINT c) { return b.SetVideoPlaybackTime32(4000, c); }, {0xBC}, {0x254}},
        ForwardCase{"CommitVideo", [](BS& b, UINT c) { return b.CommitVideoPlaybackBuffer(c); }, {0x90}, {0x200}},
        ForwardCase{"LockAudio", [](BS& b, UINT c) { return b.LockAudioCaptureBuffer(c); }, {0x90}, {0x300}},
        ForwardCase{"UnlockAudio", [](BS& b, UINT c) { return b.UnlockAudioCaptureBuffer(c); }, {0x90}, {0x300}},
        ForwardCase{"AudioLocked", [](BS& b, UINT c) { return b.IsAudioCaptureLocked(c); }, {0xC0}, {0x304}},
        ForwardCase{"AudioReadIndex", [](BS& b, UINT c) { UINT i; return b.GetAudioCaptureReadIndex(&i, c); }, {0xC0},
                    {0x304}},
        ForwardCase{"AudioWriteIndex", [](BS& b, UINT c) { UINT i; return b.GetAudioCaptureWriteIndex(&i, c); },
                    {0xC0}, {0x304}},
        ForwardCase{"AudioCount", [](BS& b, UINT c) { UINT i; return b.GetAudioCaptureFrameCount(&i, c); }, {0xC0},
                    {0x304}},
        ForwardCase{"AudioTime", [](BS& b, UINT c) { LONGLONG t; return b.GetAudioCaptureTimeStamp(2, &t, c); },
                    {0xD0, 0x140}, {0x318, 0x338}},
        ForwardCase{"AudioTime32", [](BS& b, UINT c) { ULONG t; return b.GetAudioCaptureTimeStamp32(2, &t, c); },
                    {0xD0}, {0x318}},
        ForwardCase{"ReleaseAudio", [](BS& b, UINT c) { return b.ReleaseAudioCaptureBuffer(c); }, {0x90}, {0x300}},
        ForwardCase{"AudioSync", [](BS& b, UINT c) { LONGLONG t; return b.GetAudioSyncTimeStamp(&t, c); },
                    {0x160, 0x164}, {0x160, 0x164}},
        ForwardCase{"AudioPlayReadIndex", [](BS& b, UINT c) { UINT i; return b.GetAudioPlaybackReadIndex(&i, c); },
                    {0xC4}, {0x358}},
        ForwardCase{"AudioPlayWriteIndex", [](BS& b, UINT c) { UINT i; return b.GetAudioPlaybackWriteIndex(&i, c); },
                    {0xC4}, {0x358}},
        ForwardCase{"AudioPlayFree", [](BS& b, UINT c) { UINT i; return b.GetAudioPlaybackFreeCount(&i, c); },
                    {0xC4}, {0x358}},
        ForwardCase{"AudioPlayTime", [](BS& b, UINT c) { return b.SetAudioPlaybackTime(400000, c); },
                    {0xE8, 0x114}, {0x350, 0x354}},
        ForwardCase{"AudioPlayTime32", [](BS& b, UINT c) { return b.SetAudioPlaybackTime32(4000, c); }, {0xE8},
                    {0x350}},
        ForwardCase{"AudioFrameIndex", [](BS& b, UINT c) { return b.SetAudioPlaybackFrameIndex(2, c); }, {0xEC},
                    {0xEC}},
        ForwardCase{"CommitAudio", [](BS& b, UINT c) { return b.CommitAudioPlaybackBuffer(c); }, {0x90}, {0x300}},
        ForwardCase{"WaitVideoLocked", [](BS& b, UINT c) { return b.WaitVideoCaptureLocked(c); }, {0x94}, {0x204}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardStreaming, ResultsAndValuesComeBackUnchanged) {
  Board b;
  // The frame count of 8 expected below comes from the ring size, not from this word; the full
  // flag and the read index are what this value sets.
  b.f.window.Set(0x94, 0x80000305);  // full, read 3, write 5
  // Timestamp slots start at 0x9C, four bytes each: index 5 is 0x9C + 4 * 5 = 0xB0, and the 4000
  // stored there comes back times 100 as 400000.
  b.f.window.Set(0x9C + 4 * 5, 4000);
  UINT index = 0, count = 0;
  LONGLONG t = 0;
  EXPECT_EQ(b.board.IsVideoCaptureFull(0), TRUE);
  EXPECT_EQ(b.board.IsVideoCaptureEmpty(0), FALSE);
  EXPECT_EQ(b.board.GetVideoCaptureReadIndex(&index, 0), TRUE);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(b.board.GetVideoCaptureFrameCount(&count, 0), TRUE);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(b.board.GetVideoCaptureTimeStamp(5, &t, 0), TRUE);
  EXPECT_EQ(t, 400000);
  // Index 8 is one past the last of the 8 frames, so the call fails.
  EXPECT_EQ(b.board.GetVideoCaptureTimeStamp(8, &t, 0), FALSE);

  // The reference timestamp is scaled the same way: 7 in the register reads as 700.
  b.f.window.Set(0x35C, 7);
  EXPECT_EQ(b.board.GetReferenceTimeStamp(0, &t, 0), TRUE);
  EXPECT_EQ(t, 700);
  b.f.window.Set(0x18, 1234);
  UINT fields = 0;
  EXPECT_EQ(b.board.GetFieldNumber(&fields), TRUE);
  EXPECT_EQ(fields, 1234u);
  b.f.window.Set(0xF4, 0xF4F4);
  ULONG f4 = 0;
  EXPECT_EQ(b.board.GetRegisterF4(&f4), TRUE);
  EXPECT_EQ(f4, 0xF4F4u);
}

// Unlike the ring timestamps, the card clock is returned as the register words hold it, with no
// factor of 100.
TEST(BoardStreaming, CardClockIsLatchedAndDeliveredUnscaled) {
  Board b;
  // The low word sits at 0x68 and the high word at 0x100, so the 64-bit read joins them as
  // 0x01234567 above 0x89ABCDEF; the 32-bit read returns the low word alone.
  b.f.window.Set(0x68, 0x89ABCDEF);
  b.f.window.Set(0x100, 0x01234567);
  LONGLONG t = 0;
  EXPECT_EQ(b.board.GetDirectShowTimer(&t), TRUE);
  EXPECT_EQ(t, 0x0123456789ABCDEFll);
  ULONG t32 = 0;
  EXPECT_EQ(b.board.GetDirectShowTimer32(&t32), TRUE);
  EXPECT_EQ(t32, 0x89ABCDEFu);
  // Each read is preceded by its latch pulse on B0 bit 22.
  std::vector<uint32_t> pulses;
  // Every write goes to B0 at 0x10, and each of the two reads makes three of them, with bit 22
  // clear, set, then clear again, giving the six entries expected.
  for (const Access& a : b.f.window.Writes()) {
    EXPECT_EQ(a.offset, 0x10u);
    pulses.push_back((a.value >> 22) & 1u);
  }
  EXPECT_EQ(pulses, (std::vector<uint32_t>{0, 1, 0, 0, 1, 0}));
}

// Without a card both timers follow the SDK clock in the card clock's units
// (milliseconds times 100): 64 bits that only move forward, the 32-bit one its low word.
TEST(BoardStreaming, OfflineTimersFollowTheSdkClock) {
  // Offline mode must answer both timers from the SDK clock, with no register access at all.
  Board b;
  b.board.SetOfflineMode();
  LONGLONG previous = 0;
  for (int i = 0; i < 3; ++i) {
    // The bounds are taken in the same units, milliseconds times 100, on both sides of the reads,
    // so the 64-bit value must fall between them.
    const uint64_t before = nxplat::NowMs() * 100;
    LONGLONG t = 0;
    ULONG t32 = 0;
    EXPECT_EQ(b.board.GetDirectShowTimer(&t), TRUE);
    EXPECT_EQ(b.board.GetDirectShowTimer32(&t32), TRUE);
    const uint64_t after = nxplat::NowMs() * 100;
    EXPECT_GE(uint64_t(t), before);
    EXPECT_LE(uint64_t(t), after);
    EXPECT_GE(t, previous);
    // The 32-bit read is the low word of the same clock, a moment later.
    EXPECT_LE(uint32_t(t32 - uint32_t(t)), uint32_t(after - uint64_t(t)));
    previous = t;
    // The pause lets the clock advance between rounds, so the forward-only check compares distinct
    // moments.
    nxplat::SleepMs(2);
  }
  // An empty log proves that neither timer read nor wrote any register while offline.
  EXPECT_TRUE(b.f.window.Log().empty());
}

}  // namespace
