// The relays are the card's, not one process's: what one client process sets is what
// every other one reads, and a process that joins the card leaves them as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "export_card_rig.h"

using namespace cardtest;

namespace {

constexpr const char* kChildRole = "NX_RELAY_CHILD";

// The client process of these tests (this program again): opens card 0, says "OPEN
// <result>", then answers each command on its input with one line:
//   "relays" -> "RELAYS <video 10> <video 11> <audio 0> <audio 1>" (255 for a failed Get)
//   "loop10" -> "SET <result>", video relay 10 set to loop-through
//   "close"  -> "CLOSED <result>", and ends.
TEST(RelayChild, Main) {
  if (!std::getenv(kChildRole)) GTEST_SKIP() << "a client process of the relay sharing tests";
  std::cout << "OPEN " << Corvane_Nx4kio_OpenCard(0) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "relays") {
      UINT v10 = 255, v11 = 255, a0 = 255, a1 = 255;
      Corvane_Nx4400io_GetVideoRelayMode(NX4K_VIDEO_RELAY_0, &v10, 0);
      Corvane_Nx4400io_GetVideoRelayMode(NX4K_VIDEO_RELAY_1, &v11, 0);
      Corvane_Nx4400io_GetAudioRelayMode(NX4K_AUDIO_RELAY_0, &a0, 0);
      Corvane_Nx4400io_GetAudioRelayMode(NX4K_AUDIO_RELAY_1, &a1, 0);
      std::cout << "RELAYS " << v10 << " " << v11 << " " << a0 << " " << a1 << std::endl;
    } else if (line == "loop10") {
      std::cout << "SET " << Corvane_Nx4400io_SetVideoRelayMode(NX4K_VIDEO_RELAY_0, NX4K_RELAY_MODE_LOOP_THROUGH, 0)
                << std::endl;
    } else if (line == "close") {
      std::cout << "CLOSED " << Corvane_Nx4kio_CloseCard(0) << std::endl;
      return;
    }
  }
}

nxtest::ChildProcess RelayChild() {
  return nxtest::ChildProcess::ThisProgram("RelayChild.Main", {std::string(kChildRole) + "=1"},
                                           nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

class RelaySharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSpeed("20");
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  }
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }

  static void Close(nxtest::ChildProcess& child) {
    child.Send("close");
    EXPECT_EQ(child.Expect("CLOSED"), "CLOSED 1");
    EXPECT_EQ(child.Wait(), 0);
  }
};

// The card's relays, each with its bit in the FPGA's control words.
struct Relay {
  const char* name;
  bool video;
  UINT number;  // as the relay calls take it
  uint32_t offset;
  uint32_t bit;
};
constexpr Relay kRelays[] = {{"video 10", true, NX4K_VIDEO_RELAY_0, 0x90, 20},
                             {"video 11", true, NX4K_VIDEO_RELAY_1, 0x10, 0},
                             {"audio 0", false, NX4K_AUDIO_RELAY_0, 0x90, 21},
                             {"audio 1", false, NX4K_AUDIO_RELAY_1, 0x90, 22}};

// This process's Gets and the card's bits, in the order of kRelays, as "<get>/<bit>".
std::string RelaysHere() {
  std::string out;
  for (const Relay& r : kRelays) {
    UINT mode = 255;
    if (r.video) Corvane_Nx4400io_GetVideoRelayMode(r.number, &mode, 0);
    else Corvane_Nx4400io_GetAudioRelayMode(r.number, &mode, 0);
    out += (out.empty() ? "" : " ") + std::to_string(mode) + "/" + std::to_string(FpgaRegister(r.offset) >> r.bit & 1);
  }
  return out;
}

// The relays are the card's: the first open sets them normal, a joining open leaves the
// loop-through this process set, and a Set in either process is what both read and what
// the card does.
TEST_F(RelaySharing, RelaysAreTheCardsInEveryProcess) {
  EXPECT_EQ(RelaysHere(), "1/1 1/1 1/1 1/1") << "the first open in the system sets them normal";
  ASSERT_EQ(Corvane_Nx4400io_SetVideoRelayMode(NX4K_VIDEO_RELAY_1, NX4K_RELAY_MODE_LOOP_THROUGH, 0), 1);
  ASSERT_EQ(Corvane_Nx4400io_SetAudioRelayMode(NX4K_AUDIO_RELAY_1, NX4K_RELAY_MODE_LOOP_THROUGH, 0), 1);
  EXPECT_EQ(RelaysHere(), "1/1 0/0 1/1 0/0");

  nxtest::ChildProcess other = RelayChild();
  ASSERT_EQ(other.Expect("OPEN"), "OPEN 1");
  other.Send("relays");
  EXPECT_EQ(other.Expect("RELAYS"), "RELAYS 1 0 1 0") << "the joining process reads the card's relays";
  EXPECT_EQ(RelaysHere(), "1/1 0/0 1/1 0/0") << "its open left them";

  other.Send("loop10");
  EXPECT_EQ(other.Expect("SET"), "SET 1");
  EXPECT_EQ(RelaysHere(), "0/0 0/0 1/1 0/0") << "its Set is what this process reads";
  other.Send("relays");
  EXPECT_EQ(other.Expect("RELAYS"), "RELAYS 0 0 1 0");

  Close(other);
  EXPECT_EQ(RelaysHere(), "0/0 0/0 1/1 0/0") << "a close that is not the last leaves them";
}

}  // namespace
