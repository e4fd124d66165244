// Several client processes on one card through the exports: the first open in the
// system brings the card up and the last close shuts it down, whatever the order; a
// process that died with the card open is not counted for ever; a process that joins
// leaves the others' stream and the card's settings alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EepromStore.h"
#include "export_card_rig.h"
#include "nxplatform/kernel_objects.h"

using namespace cardtest;

namespace {

// The client processes the tests start (this program again). "open" opens card 0, says
// "OPEN <result>" and closes it when told "close" ("CLOSED <result>"); "hold" opens it
// and waits to be killed; "events" opens it, makes three field events named after its
// process id, says "EVENTS <made>" and waits to be killed; "count" counts the cards
// ("COUNT <result> <cards>") and ends.
TEST(ExportChild, Main) {
  const char* role = std::getenv("NX_EXPORT_CHILD");
  if (!role) GTEST_SKIP() << "a client process of the sharing tests";
  if (std::string(role) == "count") {
    UINT cards = 0;
    const BOOL result = Corvane_Nx4kio_GetTotalCardNumber(&cards);
    std::cout << "COUNT " << result << " " << cards << std::endl;
    return;
  }
  std::cout << "OPEN " << Corvane_Nx4kio_OpenCard(0) << std::endl;
  if (std::string(role) == "events") {
    int made = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "field " + std::to_string(getpid()) + " " + std::to_string(i);
      HANDLE event = nullptr;
      made += Corvane_Nx4kio_InitialFieldEvent(name.c_str(), &event, 0) && event;
    }
    std::cout << "EVENTS " << made << std::endl;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "close" && std::string(role) == "open") {
      std::cout << "CLOSED " << Corvane_Nx4kio_CloseCard(0) << std::endl;
      return;
    }
  }
}

// A process that only counts the cards, alone in its namespace root, leaves none of the
// simulated card's state there: its device search tries every driver's name, and those
// that are no device attach nothing. (This process never attaches in that root.)
TEST(CardCount, ACountingProcessLeavesNothingInTheRoot) {
  const std::filesystem::path root = std::filesystem::path(nxplat::NamespaceRoot()) / "count";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  nxtest::ChildProcess counter = nxtest::ChildProcess::ThisProgram(
      "ExportChild.Main", {"NX_EXPORT_CHILD=count", "NX4K_NAMESPACE=" + root.string()});
  EXPECT_EQ(counter.Expect("COUNT"), "COUNT 1 1");
  EXPECT_EQ(counter.Wait(), 0);
  std::vector<std::string> mappings;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("mapping-")) mappings.push_back(name);
  }
  EXPECT_EQ(mappings, std::vector<std::string>{});
}

// A process killed holding the card and three field events leaves their files (the
// events' names carry its process id: nobody creates them again) and the simulated
// card's state in the root; the next process to start there, one that only counts the
// cards, removes every object file that no live process holds. The guard and the
// stored memories stay. (This process never attaches in that root.)
TEST(CardCount, WhatAKilledProcessLeftGoesAtTheNextStart) {
  ClockSpeed("20");
  const std::filesystem::path root = std::filesystem::path(nxplat::NamespaceRoot()) / "killed";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  const auto objects = [&](const char* prefix) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root))
      count += entry.path().filename().string().starts_with(prefix);
    return count;
  };
  {
    nxtest::ChildProcess holder = nxtest::ChildProcess::ThisProgram(
        "ExportChild.Main", {"NX_EXPORT_CHILD=events", "NX4K_NAMESPACE=" + root.string()},
        nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
    ASSERT_EQ(holder.Expect("OPEN"), "OPEN 1");
    ASSERT_EQ(holder.Expect("EVENTS"), "EVENTS 3");
    holder.Kill();
    EXPECT_EQ(holder.Wait(), -SIGKILL);
  }
  EXPECT_EQ(objects("event-field"), 3u) << "the killed process left its field events";
  EXPECT_GT(objects("mapping-"), 0u) << "and the card's state";

  nxtest::ChildProcess counter = nxtest::ChildProcess::ThisProgram(
      "ExportChild.Main", {"NX_EXPORT_CHILD=count", "NX4K_NAMESPACE=" + root.string()});
  EXPECT_EQ(counter.Expect("COUNT"), "COUNT 1 1");
  EXPECT_EQ(counter.Wait(), 0);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".guard", ".members", nxsim::EepromStore::FileName(0)}));
}

class CardSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSpeed("20");
    ASSERT_TRUE(nxsim::Configure("cards=1"));
  }
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }

  static void Open(nxtest::ChildProcess& client) { ASSERT_EQ(client.Expect("OPEN"), "OPEN 1"); }
  static void Close(nxtest::ChildProcess& client) {
    client.Send("close");
    EXPECT_EQ(client.Expect("CLOSED"), "CLOSED 1");
    EXPECT_EQ(client.Wait(), 0);
  }
  static void Kill(nxtest::ChildProcess& client) {
    client.Kill();
    EXPECT_EQ(client.Wait(), -SIGKILL);
  }
};

TEST_F(CardSharing, TwoProcessesOpenAndCloseInBothOrders) {
  for (bool firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst ? "the first to open closes first" : "the first to open closes last");
    ASSERT_TRUE(nxsim::Configure("cards=1"));  // powered on again: nothing recorded yet
    nxtest::ChildProcess first = ExportChild("open");
    Open(first);
    nxtest::ChildProcess second = ExportChild("open");
    Open(second);
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "one reload and one bring-up, by the first";

    Close(firstClosesFirst ? first : second);
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "no shutdown while another process has the card";
    Close(firstClosesFirst ? second : first);
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1})) << "the last close shut the card down";
  }
}

// A process killed with the card open leaves nothing that counts: the survivor's close
// is the last and shuts the card down, and the next open brings it up again.
TEST_F(CardSharing, ProcessKilledWithTheCardOpenIsNotCountedForEver) {
  // The survivor opened first.
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  nxtest::ChildProcess joined = ExportChild("hold");
  Open(joined);
  Kill(joined);
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1}));

  // The killed process opened first.
  nxtest::ChildProcess first = ExportChild("hold");
  Open(first);
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  EXPECT_EQ(ReadCardLife(), (CardLife{2, 1, 2})) << "this process joined";
  Kill(first);
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
  EXPECT_EQ(ReadCardLife(), (CardLife{2, 2, 2})) << "this close was the last";

  // Killed while alone with the card: the next opener is first in the system.
  nxtest::ChildProcess alone = ExportChild("hold");
  Open(alone);
  Kill(alone);
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  EXPECT_EQ(ReadCardLife().bringUps, 4u);
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
}

// A process opens and closes the card while this one captures: its frames keep coming
// in order, the card breaks no rule, and its settings stay as this process set them.
TEST_F(CardSharing, AJoiningProcessLeavesTheStreamAlone) {
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  ASSERT_EQ(Corvane_Nx4kio_SetVideoSource(NX4K_VIDEO_SOURCE_SVIDEO, 0), 1);
  ASSERT_EQ(Corvane_Nx4kio_SetLinePhase(40, 0), 1);
  ASSERT_EQ(Corvane_Nx4kio_SetKeyDelay(100, 0), 1);

  std::atomic<bool> stop{false};
  std::atomic<size_t> count{0};
  std::vector<uint32_t> numbers;
  numbers.reserve(4096);
  std::thread reader([&] {
    std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
    LONGLONG stamp = 0;
    while (!stop) {
      if (Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0)) {
        numbers.push_back(frame[0]);
        ++count;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return count >= 10; }));
  const CardLife life = ReadCardLife();
  // The control words and phases, without the read handshake the reader is in the middle
  // of (capture 0's lock and release bits, 5 and 2 of the word at 0x90).
  const auto readSettings = [] {
    std::vector<uint32_t> values;
    for (uint32_t offset : {0x10u, 0x90u, 0x200u, 0x300u, 0x24u, 0x28u, 0x30u})
      values.push_back(FpgaRegister(offset) & (offset == 0x90u ? ~((1u << 5) | (1u << 2)) : ~0u));
    return values;
  };
  const std::vector<uint32_t> settings = readSettings();
  nxsim::StreamRecord before{};
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &before));
  // Gaps are counted between frames the card stored after this point: the ring may hold
  // a full ring of older frames, and behind them drops counted before it.
  const size_t checkedFrom = count + nxsim::kRingBuffers + 1;

  nxtest::ChildProcess other = ExportChild("open");
  Open(other);
  Close(other);
  const size_t afterJoin = count;
  ASSERT_TRUE(WaitUntil([&] { return count >= afterJoin + 10; }));
  stop = true;
  reader.join();

  nxsim::StreamRecord after{};
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &after));
  EXPECT_EQ(ReadCardLife(), life) << "no reload, bring-up or shutdown";
  EXPECT_EQ(readSettings(), settings);
  EXPECT_EQ(after.violations.releaseWithoutLock + after.violations.releaseOnEmpty + after.violations.commitToFull +
                after.violations.dmaIntoOnAir,
            0u);
  const uint64_t lost = after.overruns[nxsim::kVideoCapture0] - before.overruns[nxsim::kVideoCapture0];
  EXPECT_TRUE(FramesInOrder(numbers, checkedFrom, lost));
  UINT source = 0;
  EXPECT_EQ(Corvane_Nx4kio_GetVideoSource(&source, 0), 1);
  EXPECT_EQ(source, NX4K_VIDEO_SOURCE_SVIDEO);
}

// A capture this process stopped and read empty stays stopped whatever another process
// does with the card: its open makes its own channels and starts nothing, and its close
// stops nothing either.
struct StoppedCase {
  const char* name;
  bool video;        // which capture this process stopped
  bool otherCloses;  // the other process closes again before the card is looked at
};

class StoppedCapture : public CardSharing, public ::testing::WithParamInterface<StoppedCase> {
 protected:
  BOOL Stop() { return GetParam().video ? Corvane_Nx4kio_VideoCaptureStop(0) : Corvane_Nx4kio_AudioCaptureStop(0); }
  BOOL Read() {
    LONGLONG stamp = 0;
    return GetParam().video ? Corvane_Nx4kio_ReadOneVideoFrame(&stamp, m_frame.data(), 0)
                            : Corvane_Nx4kio_ReadOneAudioFrame(&stamp, m_frame.data(), 0);
  }
  UINT Status() {
    UINT status = 0;
    EXPECT_EQ(GetParam().video ? Corvane_Nx4kio_GetVideoCaptureBufferStatus(&status, 0)
                               : Corvane_Nx4kio_GetAudioCaptureBufferStatus(&status, 0),
              1);
    return status;
  }
  // Reads until the ring says it is empty (a read may fail with frames left).
  void Drain() {
    for (int reads = 0; reads < 1000 && Status() != 1; ++reads) Read();
    ASSERT_EQ(Status(), 1u);
  }
  // Lets the card run `fields` fields: a running capture stores a frame (video or audio)
  // in every two.
  static void LetFieldsPass(UINT fields) {
    UINT start = 0, now = 0;
    ASSERT_EQ(Corvane_Nx4kio_GetFieldNumber(&start, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Corvane_Nx4kio_GetFieldNumber(&now, 0) && now - start >= fields; }));
  }

  std::vector<ULONG> m_frame = std::vector<ULONG>(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
};

TEST_P(StoppedCapture, StaysStoppedWhenAnotherProcessOpensTheCard) {
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  // The first open in the system started the capture.
  LetFieldsPass(6);
  ASSERT_NE(Status(), 1u) << "the card's first open starts the capture";
  ASSERT_EQ(Stop(), 1);
  Drain();

  nxtest::ChildProcess other = ExportChild("open");
  Open(other);
  if (GetParam().otherCloses) Close(other);
  LetFieldsPass(8);
  EXPECT_EQ(Status(), 1u);
  EXPECT_EQ(Read(), 0);
  if (!GetParam().otherCloses) Close(other);
}

INSTANTIATE_TEST_SUITE_P(Captures, StoppedCapture,
                         ::testing::Values(StoppedCase{"VideoOtherOpens", true, false},
                                           StoppedCase{"VideoOtherOpensAndCloses", true, true},
                                           StoppedCase{"AudioOtherOpens", false, false},
                                           StoppedCase{"AudioOtherOpensAndCloses", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
