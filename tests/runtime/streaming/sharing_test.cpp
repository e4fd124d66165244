// Several processes on one card: two reading one capture ring, two writing one playback
// ring, and a process killed inside a transfer. The simulated card counts every protocol
// violation and records what went on air.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr LONGLONG kPalFrame = 400000;

class Sharing : public OpenedCard {
 protected:
  void SetUp() override { OpenCard("10"); }
};

// Two readers share one ring for a few hundred frames: every frame the card stored goes
// to exactly one of them, and the only frames missing are the ones the card itself could
// not store (the ring was full while both were busy). No read of a ring with a frame in
// it fails.
TEST_F(Sharing, TwoProcessesReadOneRingWithoutLossOrRepeat) {
  ASSERT_TRUE(card.main->VideoCaptureStop(0));
  DrainVideo(*card.main);
  const uint64_t overrunsBefore = Record().overruns[nxsim::kVideoCapture0];
  nxtest::ChildProcess a = StreamChild("read"), b = StreamChild("read");
  ASSERT_EQ(a.Expect("READY"), "READY");
  ASSERT_EQ(b.Expect("READY"), "READY");
  ASSERT_TRUE(card.main->VideoCaptureStart(0));

  std::vector<uint32_t> numbers;
  auto collect = [&](nxtest::ChildProcess& child, int timeoutMs) {
    const std::string line = child.Expect("", timeoutMs);
    if (line.rfind("F ", 0) == 0) numbers.push_back(static_cast<uint32_t>(std::stoul(line.substr(2))));
    return line;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (numbers.size() < 300 && std::chrono::steady_clock::now() < until) {
    collect(a, 20);
    collect(b, 20);
  }
  ASSERT_GE(numbers.size(), 300u);
  // Stopped while the ring has room, so that no frame is lost after the last one stored.
  UINT status = 2;
  while (card.main->GetVideoCaptureBufferStatus(0, &status) && status == 2) {
    collect(a, 5);
    collect(b, 5);
  }
  ASSERT_TRUE(card.main->VideoCaptureStop(0));
  a.Send("drain");
  b.Send("drain");
  for (nxtest::ChildProcess* child : {&a, &b}) {
    std::string line;
    do {
      line = collect(*child, 30000);
    } while (!line.empty() && line.rfind("DONE", 0) != 0);
    EXPECT_EQ(line, "DONE 0") << "a read of a ring with frames failed";
    EXPECT_EQ(child->Wait(), 0);
  }
  const nxsim::StreamRecord after = Record();
  const std::set<uint32_t> unique(numbers.begin(), numbers.end());
  EXPECT_EQ(unique.size(), numbers.size()) << "a frame was delivered twice";
  const uint64_t span = *unique.rbegin() - *unique.begin() + 1;
  // Every frame missing is one the card could not store (a frame lost while the ring was
  // full at the stop leaves no gap behind it, so the count may be larger).
  EXPECT_LE(span - unique.size(), after.overruns[nxsim::kVideoCapture0] - overrunsBefore)
      << "a frame the card stored was lost";
  EXPECT_EQ(Violations(after.violations), 0u);
}

// Two writers share one ring for a few hundred frames: every frame either accepted goes
// on air exactly once, and nothing else does. No write to a ring with room fails.
TEST_F(Sharing, TwoProcessesWriteOneRingWithoutLossOrRepeat) {
  const nxsim::StreamRecord before = Record();
  const LONGLONG base = FreshFrameTime(*card.main) + 50 * kPalFrame;
  constexpr int kEach = 150;
  nxtest::ChildProcess a = StreamChild("write", "0 " + std::to_string(base) + " " + std::to_string(kEach));
  nxtest::ChildProcess b = StreamChild("write", "1 " + std::to_string(base) + " " + std::to_string(kEach));
  uint64_t written = 0, sum = 0;
  for (nxtest::ChildProcess* child : {&a, &b}) {
    const std::string line = child->Expect("DONE", 120000);
    ASSERT_FALSE(line.empty());
    std::istringstream in(line.substr(5));
    uint64_t n = 0, s = 0, failed = 0;
    in >> n >> s >> failed;
    written += n;
    sum += s;
    EXPECT_EQ(failed, 0u) << "a write to a ring with room failed";
    EXPECT_EQ(child->Wait(), 0);
  }
  EXPECT_EQ(written, 2u * kEach);
  // Everything committed goes on air within the ring's eight frames.
  ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kVideoPlayback0].count == 0; }, 30000));
  const nxsim::StreamRecord after = Record();
  const nxsim::FpgaAirRecord& air = after.air[nxsim::kVideoPlayback0];
  const nxsim::FpgaAirRecord& was = before.air[nxsim::kVideoPlayback0];
  EXPECT_EQ(air.frames - was.frames, written);
  EXPECT_EQ(air.checksumSum - was.checksumSum, sum) << "the frames on air are the frames written";
  EXPECT_EQ(air.flushed, was.flushed);
  EXPECT_EQ(Violations(after.violations), 0u);
}

// A process killed while its transfer hangs leaves the engine's mutex abandoned: the next
// user takes it over, and the ring goes on: the buffer the dead reader held is read by
// the next one, and the buffer a dead writer never committed is not played.
TEST_F(Sharing, ProcessKilledMidTransferLeavesTheRingUsable) {
  for (const char* role : {"stall-read", "stall-write"}) {
    SCOPED_TRACE(role);
    const bool write = std::string(role) == "stall-write";
    if (!write) {
      ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kVideoCapture0].count >= 2; }));
      ASSERT_TRUE(card.main->VideoCaptureStop(0));
    }
    const FpgaState before = Fpga();
    nxtest::ChildProcess child = StreamChild(role);
    ASSERT_EQ(child.Expect("READY"), "READY");
    nxsim::StallDma(0, 0, 1);
    child.Send("go");
    ASSERT_TRUE(WaitUntil([] { return nxsim::DmaChannel(0, 0).stalled != 0; }, 20000));
    child.Kill();
    EXPECT_EQ(child.Expect("FINISHED", 200), "") << "killed inside the transfer";
    child.Wait();

    // The card's time stands still until the ring is looked at, so that the parent's frame,
    // due 20 frames after the card's time, is still in it however slowly the calls run.
    nxsim::CardTimeHold hold;
    ASSERT_TRUE(hold.held());
    LONGLONG t = 0;
    ASSERT_TRUE(card.main->GetCardTimeStamp(0, &t));
    t += 20 * kPalFrame;
    // The next user's first call finds the transfer nobody finished still running on the
    // engine: it stops it and fails, leaving the ring as it was; the second goes through.
    std::vector<uint8_t> frame(829440);
    LONGLONG ts = 0;
    auto call = [&] {
      return write ? card.main->WriteOneVideoFrame(0, t, frame.data())
                   : card.main->ReadOneVideoFrame(0, &ts, frame.data());
    };
    EXPECT_EQ(call(), FALSE) << "the dead process's transfer was still running";
    EXPECT_EQ(nxsim::DmaChannel(0, 0).stalled, 0u) << "and is stopped";
    ASSERT_EQ(call(), TRUE);
    const FpgaState after = Fpga();
    if (write) {
      EXPECT_EQ(after.rings[nxsim::kVideoPlayback0].count, before.rings[nxsim::kVideoPlayback0].count + 1)
          << "only the parent's frame was committed";
    } else {
      EXPECT_EQ(HeaderOf(frame.data()).index, before.rings[nxsim::kVideoCapture0].readIndex)
          << "the buffer the dead reader held comes next";
      ASSERT_TRUE(card.main->VideoCaptureStart(0));
    }
    EXPECT_EQ(Violations(after), 0u);
  }
}

// The first process's open clears the rings to black; a later process's open clears
// nothing, makes its own channels, and its last close takes them away again while the
// first process's capture runs on.
TEST_F(Sharing, LaterProcessOpensWithoutClearingAndClosesWithoutStoppingTheCapture) {
  const std::vector<uint8_t> black = [] {
    std::vector<uint8_t> b(829440);
    for (size_t i = 0; i < b.size(); i += 4) {
      const uint32_t w = 0x80108010;
      std::memcpy(&b[i], &w, 4);
    }
    return b;
  }();
  EXPECT_EQ(CardBuffer(0x7E9000 + 5 * 829440, 829440), black) << "playback buffer 5 cleared";
  const std::vector<uint8_t> mark = NumberedFrame422(9);
  ASSERT_TRUE(nxsim::WriteSdram(0, 0x7E9000 + 5 * 829440, mark.data(), mark.size()));

  nxtest::ChildProcess child = StreamChild("join");
  EXPECT_EQ(child.Expect("JOINED"), "JOINED 1") << "the joining process reads through channels of its own";
  EXPECT_EQ(CardBuffer(0x7E9000 + 5 * 829440, 829440), mark) << "its open cleared nothing";
  child.Send("close");
  EXPECT_EQ(child.Expect("CLOSED"), "CLOSED 0") << "its channels went with its last close";
  EXPECT_EQ(child.Wait(), 0);
  // The capture runs on for this process.
  FreshFrameTime(*card.main);
  std::vector<uint8_t> frame(829440);
  LONGLONG ts = 0;
  EXPECT_TRUE(WaitUntil([&] { return card.main->ReadOneVideoFrame(0, &ts, frame.data()) == TRUE; }));
}

// The field a time stamp is moved by is the one of the standard the card runs, also in a
// process that did not set it.
TEST_F(Sharing, JoiningProcessAddsTheFieldOfTheCardsStandard) {
  ASSERT_TRUE(card.board->SetVideoMode(FALSE));
  nxtest::ChildProcess child = StreamChild("standard");
  EXPECT_EQ(child.Expect("FIELD"), "FIELD 166833");
  const std::string audio = child.Expect("AUDIO");
  std::istringstream in(audio.substr(6));
  long long written = 0, t = 0, due = 0;
  in >> written >> t >> due;
  EXPECT_EQ(written, 1);
  EXPECT_EQ(due, (t + 166833) / 100) << "played one NTSC field after its stamp";
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_TRUE(card.board->SetVideoMode(TRUE));  // the EEPROM outlives the test
}

// Another process holds a DMA engine and stops there (a debugger, SIGSTOP): a frame call
// on that engine gives up after a second of the SDK clock with 0 and a log line, and
// leaves the ring as it was; once the engine is let go, the same call goes through.
struct EngineCase {
  const char* name;
  UINT engine;    // the product's engine of the stream
  uint32_t ring;  // the simulated card's ring of the stream
  bool capture;
  // The call; a write gives the same time stamp each time, a read its stamp back.
  std::function<BOOL(CIoCardMainFunc&, LONGLONG*, void*)> call;
};

class EngineHeldElsewhere : public Sharing, public ::testing::WithParamInterface<EngineCase> {
 protected:
  void SetUp() override {
    PowerOn();
    UseOwnLog();
    card.bProduct = true;
    Open();
  }
};

TEST_P(EngineHeldElsewhere, FrameCallGivesUpAndLeavesTheRingAsItWas) {
  const EngineCase& c = GetParam();
  LONGLONG stamp = 0;
  if (c.capture) {
    // A stopped ring with frames in it: nothing moves it but a read.
    ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[c.ring].count >= 2; }));
    ASSERT_TRUE(c.ring == nxsim::kVideoCapture0 ? card.main->VideoCaptureStop(0) : card.main->AudioCaptureStop(0));
  } else {
    stamp = FreshFrameTime(*card.main) + 20 * kPalFrame;
  }
  std::vector<uint8_t> frame(829440, 0x5A);

  nxtest::ChildProcess holder = StreamChild("hold-engine", std::to_string(c.engine));
  ASSERT_EQ(holder.Expect("HELD"), "HELD");
  const nxsim::FpgaRingState before = Fpga().rings[c.ring];
  LONGLONG given = stamp;
  EXPECT_EQ(c.call(*card.main, &given, frame.data()), FALSE);
  EXPECT_TRUE(LogHas("DMA engine " + std::to_string(c.engine) + " not free within 1000 ms"));
  const FpgaState after = Fpga();
  EXPECT_EQ(after.rings[c.ring].readIndex, before.readIndex);
  EXPECT_EQ(after.rings[c.ring].writeIndex, before.writeIndex);
  EXPECT_EQ(after.rings[c.ring].count, before.count);
  EXPECT_EQ(after.rings[c.ring].ackArmed, 0u);
  EXPECT_EQ(given, stamp) << "a failed read delivers no time stamp";

  holder.Send("release");
  ASSERT_EQ(holder.Expect("RELEASED"), "RELEASED");
  EXPECT_EQ(holder.Wait(), 0);
  // The engine is free now: the same call goes through.
  EXPECT_EQ(c.call(*card.main, &given, frame.data()), TRUE);
  const FpgaState done = Fpga();
  if (c.capture) {
    EXPECT_EQ(done.rings[c.ring].readIndex, (before.readIndex + 1) % 8) << "the buffer the failed read left";
  } else {
    EXPECT_EQ(done.rings[c.ring].writeIndex, (before.writeIndex + 1) % 8) << "the same frame, written again";
  }
  EXPECT_EQ(Violations(done), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FrameCalls, EngineHeldElsewhere,
    ::testing::Values(
        EngineCase{"VideoRead", 0, nxsim::kVideoCapture0, true,
                   [](CIoCardMainFunc& m, LONGLONG* t, void* b) { return m.ReadOneVideoFrame(0, t, b); }},
        EngineCase{"VideoWrite", 1, nxsim::kVideoPlayback0, false,
                   [](CIoCardMainFunc& m, LONGLONG* t, void* b) { return m.WriteOneVideoFrame(0, *t, b); }},
        EngineCase{"AudioRead", 0, nxsim::kAudioCapture0, true,
                   [](CIoCardMainFunc& m, LONGLONG* t, void* b) { return m.ReadOneAudioFrame(0, t, b); }},
        EngineCase{"AudioWrite", 1, nxsim::kAudioPlayback0, false,
                   [](CIoCardMainFunc& m, LONGLONG* t, void* b) { return m.WriteOneAudioFrame(0, *t, b); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
