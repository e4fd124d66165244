// Board support bring-up and shutdown: chips per card type, the FPGA version gate and
// its message, the control bits and timing, the codec, the bus and window order, relay
// policies at shutdown, the PCI Express fix-up, a joining process's chips.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BoardSupportRules.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "board_rig.h"
#include "hardware_test_access.h"
#include "nxplatform/pci_config.h"

using namespace boardtest;

namespace {

// The full text of the one message expected when a known card type fails bring-up. It is compared
// whole.
constexpr const char* kTooNew = "软件版本太低，不支持此板卡，请更新软件！";

// One row of the bring-up table: card type, FPGA and board versions, the expected result, and the
// chips expected to be reached.
struct BringUpCase {
  uint32_t type, fpga, board;
  bool ok;
  std::vector<uint8_t> addresses;  // 7-bit chips (EEPROM aside) that saw a START
  bool codec;                      // the codec got its L3 set-up
};

class BringUpTable : public FastClockTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUpTable, ChipsVersionGateAndControl) {
  const BringUpCase& c = GetParam();
  BoardRig rig({c.type, c.fpga, c.board, 0xFF, false});
  MessageCapture messages;
  const uint64_t mark = rig.Mark();
  EXPECT_EQ(rig.OpenFirst(), c.ok);
  // The gate message is only queued during bring-up. FlushMessages shows it, so it must run before
  // the check.
  rig.board->FlushMessages();

  // Unknown types fail without a message, so only a known type that fails expects one.
  const bool gated = BoardRules::IsKnownCardType(c.type) && !c.ok;
  EXPECT_EQ(messages.Messages(), gated ? std::vector<std::string>{kTooNew} : std::vector<std::string>{});
  EXPECT_EQ(rig.AddressesStarted(mark), c.addresses);
  EXPECT_EQ(!rig.L3Record().empty(), c.codec);
  // A failed bring-up leaves no decoder object to check further.
  if (!c.ok) {
    EXPECT_EQ(HardwareTestAccess::VideoDecoder(*rig.board)[0], nullptr);
    return;
  }
  EXPECT_EQ(HardwareTestAccess::CardType(*rig.board), c.type);
  const uint32_t b0 = rig.Control(0);
  // Only bits 13, 19 and 29 of control word 0 are required to be set; the other bits are not
  // checked.
  EXPECT_EQ(b0 & (1u << 13 | 1u << 19 | 1u << 29), 1u << 13 | 1u << 19 | 1u << 29) << std::hex << b0;
  EXPECT_EQ(rig.Reg(0x28), 120u);
  // A fresh first bring-up stores nothing.
  EXPECT_EQ(rig.EepromCommits(), 0u);
}

// In the rows, 0x7300 and 0x7340 accept FPGA 0x0501xx and refuse 0x050200. 0x7310 and 0x7330
// accept 0x0500FF and refuse 0x050100. For 0x7320, board 0x200FF is below 2.1.0, so its encoder
// answers at 0x2A.
INSTANTIATE_TEST_SUITE_P(
    Types, BringUpTable,
    ::testing::Values(
        // codec types: TVP5147 (0x5C), SAA7128 (0x46)
        BringUpCase{0x7300, 0x050104, 0x20100, true, {0x46, 0x5C}, true},
        BringUpCase{0x7300, 0x0501FF, 0x10000, true, {0x46, 0x5C}, true},
        BringUpCase{0x7300, 0x050200, 0x20100, false, {}, false},
        BringUpCase{0x7310, 0x0500FF, 0x20100, true, {0x46, 0x5C}, true},
        BringUpCase{0x7310, 0x050100, 0x20100, false, {}, false},
        BringUpCase{0x7340, 0x050104, 0x20100, true, {0x46, 0x5C}, true},
        BringUpCase{0x7340, 0x050200, 0x20100, false, {}, false},
        // two ADV7180 (0x20, 0x21) and the ADV7343, at 0x2B (0x56) from board 2.1.0, else 0x2A (0x54)
        BringUpCase{0x7320, 0x050100, 0x20100, true, {0x20, 0x21, 0x2B}, false},
        BringUpCase{0x7320, 0x0501FF, 0x200FF, true, {0x20, 0x21, 0x2A}, false},
        BringUpCase{0x7320, 0x050200, 0x20100, false, {}, false},
        BringUpCase{0x7330, 0x0500FF, 0x20100, true, {0x20, 0x21, 0x2B}, false},
        BringUpCase{0x7330, 0x050100, 0x20100, false, {}, false},
        // an unknown type is refused without a message
        BringUpCase{0x7350, 0x050104, 0x20100, false, {}, false}),
    [](const ::testing::TestParamInfo<BringUpCase>& i) {
      char name[64];
      // Gives names such as Type7300_Fpga050104_Board20100. They must be unique, and the format
      // keeps them to letters, digits and underscores.
      std::snprintf(name, sizeof name, "Type%x_Fpga%06x_Board%05x", i.param.type, i.param.fpga, i.param.board);
      return std::string(name);
    });

TEST_F(FastClockTest, UnknownTypeOfflineIsTakenAsTheFirstType) {
  BoardRig rig({0x7350});
  rig.board->SetOfflineMode();
  // Set by hand because offline the FPGA reads 0.
  HardwareTestAccess::FpgaVersion(*rig.board) = 0x050104;
  // Offline the FPGA reads 0 and the chips hear nothing; the objects are those of 0x7300.
  EXPECT_TRUE(rig.board->CardDeviceInitial());
  EXPECT_EQ(HardwareTestAccess::CardType(*rig.board), 0x7300u);
  EXPECT_NE(HardwareTestAccess::VideoDecoderTvp5147(*rig.board), nullptr);
}

TEST_F(FastClockTest, Type7340SelectsSdiVideoAndAudio) {
  BoardRig rig({0x7340});
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(HardwareTestAccess::VideoSource(*rig.board)[0], 35u);
  EXPECT_EQ(HardwareTestAccess::AudioSource(*rig.board)[0], 16u);
  EXPECT_EQ(rig.EepromCommits(), 0u);
}

TEST_F(FastClockTest, GateMessageWaitsForTheCaller) {
  BoardRig rig({0x7300, 0x050200});
  MessageCapture messages;
  EXPECT_FALSE(rig.OpenFirst());
  EXPECT_TRUE(messages.Messages().empty()) << "shown under the card's mutex";
  rig.board->FlushMessages();
  EXPECT_EQ(messages.Messages().size(), 1u);
  // The queue was emptied by the first flush, so a second flush shows nothing more.
  rig.board->FlushMessages();
  EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_F(FastClockTest, GateMessageLeftQueuedIsShownWhenTheObjectGoes) {
  BoardRig rig({0x7310, 0x050100});
  MessageCapture messages;
  EXPECT_FALSE(rig.OpenFirst());
  // Destroying the hardware object shows the message still left in its queue.
  rig.hardware.reset();
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{kTooNew});
}

// ---- bus and windows -----------------------------------------------------------------------

TEST_F(FastClockTest, InitialPciBridgeOrderAndCardCountCheck) {
  BoardRig rig;
  rig.bridge.cardCount = 2;
  HardwareTestAccess::CardNumber(*rig.board) = 2;
  // Card number 2 with two cards found fails before Find is called.
  EXPECT_FALSE(rig.board->InitialPciBridge(TRUE));
  EXPECT_FALSE(rig.bridge.Called("Find"));

  BoardRig offline;
  offline.bridge.cardCount = 2;
  HardwareTestAccess::CardNumber(*offline.board) = 2;
  offline.board->SetOfflineMode();
  // Offline, the same number is not checked against the count.
  EXPECT_TRUE(offline.board->InitialPciBridge(FALSE));

  BoardRig first;
  EXPECT_TRUE(first.board->InitialPciBridge(TRUE));
  // A first process resets the bridge and closes both DMA channels before opening them, then
  // enables and registers the interrupts.
  EXPECT_EQ(first.bridge.calls,
            (std::vector<std::string>{"GetCardNumber", "Find", "Open", "Reset", "CloseDmaChannel0", "CloseDmaChannel1",
                                      "OpenDmaChannel0", "OpenDmaChannel1", "EnableDmaInterrupt0",
                                      "EnableDmaInterrupt1", "RegisterDmaInterrupt0", "RegisterDmaInterrupt1"}));
  EXPECT_EQ(first.board->GetPciDeviceId(), 0x7300u);

  BoardRig joining;
  EXPECT_TRUE(joining.board->InitialPciBridge(FALSE));
  // A joining process skips the reset and DMA set-up and only registers the interrupts.
  EXPECT_EQ(joining.bridge.calls, (std::vector<std::string>{"GetCardNumber", "Find", "Open", "RegisterDmaInterrupt0",
                                                            "RegisterDmaInterrupt1"}));
}

TEST_F(FastClockTest, InitialPciBridgeStopsAtAFailedDmaStep) {
  // Whichever step fails ends the sequence, so the last recorded call is that step.
  for (const char* step : {"OpenDmaChannel0", "OpenDmaChannel1", "EnableDmaInterrupt0", "EnableDmaInterrupt1",
                           "RegisterDmaInterrupt0", "RegisterDmaInterrupt1"}) {
    BoardRig rig;
    rig.bridge.Fail(step);
    EXPECT_FALSE(rig.board->InitialPciBridge(TRUE)) << step;
    EXPECT_EQ(rig.bridge.calls.back(), step);
  }
}

// Every close step runs whatever an earlier one gives; the windows are forgotten
// before they are unmapped; only the last process turns the field interrupt off.
TEST_F(FastClockTest, ClosePciBridgeRunsEveryStep) {
  BoardRig rig;
  ASSERT_TRUE(rig.board->InitialPciBridge(TRUE));
  ASSERT_TRUE(rig.board->MapCardMemory());
  EXPECT_EQ(rig.fpga.GetRegisterWindow(), &rig);
  // Two steps fail, yet every later step still runs and the result is FALSE.
  rig.bridge.Fail("DisableDmaInterrupt0");
  rig.bridge.Fail("CloseDmaChannel0");
  rig.bridge.calls.clear();
  EXPECT_FALSE(rig.board->ClosePciBridge(TRUE));
  EXPECT_EQ(rig.bridge.calls, (std::vector<std::string>{"DisableDmaInterrupt0", "DisableDmaInterrupt1",
                                                        "CloseDmaChannel0", "CloseDmaChannel1", "UnmapBar", "UnmapBar",
                                                        "UnmapPlxRegisters", "DisableLocalInterrupt1", "Close"}));
  // The SDRAM window is unmapped first, then the register window, which the rig itself provides.
  EXPECT_EQ(rig.bridge.unmapped, (std::vector<nxplat::IoWindow*>{&rig.bridge.sdram, &rig}));
  EXPECT_EQ(HardwareTestAccess::FrameMemory(*rig.board), nullptr);
  EXPECT_EQ(rig.fpga.GetRegisterWindow(), nullptr);

  BoardRig other;
  ASSERT_TRUE(other.board->InitialPciBridge(FALSE));
  ASSERT_TRUE(other.board->MapCardMemory());
  other.bridge.calls.clear();
  // A non-first close leaves the DMA channels and the local interrupt alone but still closes the
  // bridge.
  EXPECT_TRUE(other.board->ClosePciBridge(FALSE));
  EXPECT_FALSE(other.bridge.Called("DisableLocalInterrupt1"));
  EXPECT_FALSE(other.bridge.Called("CloseDmaChannel0"));
  EXPECT_TRUE(other.bridge.Called("Close"));
}

TEST_F(FastClockTest, MemoryBaseAddressIsNullUntilMapped) {
  BoardRig rig;
  // Seeded with a non-null value to show the call writes null before mapping.
  nxplat::IoWindow* window = &rig;
  EXPECT_TRUE(rig.board->GetMemoryBaseAddress(&window));
  EXPECT_EQ(window, nullptr);
  ASSERT_TRUE(rig.board->InitialPciBridge(TRUE));
  ASSERT_TRUE(rig.board->MapCardMemory());
  EXPECT_TRUE(rig.board->GetMemoryBaseAddress(&window));
  EXPECT_EQ(window, &rig.bridge.sdram);
  // A null out-pointer is refused.
  EXPECT_FALSE(rig.board->GetMemoryBaseAddress(nullptr));
}

// ---- shutdown -------------------------------------------------------------------------------

class RelayPolicy : public FastClockTest, public ::testing::WithParamInterface<UINT> {};

TEST_P(RelayPolicy, ShutdownReleasesRelaysByPolicyAndDeletesTheChips) {
  BoardRig rig;
  ASSERT_TRUE(rig.OpenFirst());
  for (UINT r = 0; r < 4; ++r) {
    ASSERT_TRUE(rig.board->SetVideoRelayMode(r, 1));
    ASSERT_TRUE(rig.board->SetAudioRelayMode(r, 1));
  }
  rig.board->SetRelayPolicy(GetParam());
  // Captured so that, when relays are kept, their bits can be shown unchanged after shutdown.
  const uint32_t relaysBefore = rig.Control(0) ^ rig.Control(1);
  const uint64_t l3Before = rig.L3Record().size();
  EXPECT_TRUE(rig.board->CardDeviceUninitial());
  // Policies 0 and 1 release the relays to mode 0, while policy 2 leaves them at mode 1.
  const bool released = GetParam() <= 1;
  UINT mode = 9;
  ASSERT_TRUE(rig.board->GetVideoRelayMode(2, &mode));
  EXPECT_EQ(mode, released ? 0u : 1u);
  ASSERT_TRUE(rig.board->GetAudioRelayMode(3, &mode));
  EXPECT_EQ(mode, released ? 0u : 1u);
  if (!released) {
    EXPECT_EQ(rig.Control(0) ^ rig.Control(1), relaysBefore);
  }
  // The codec was muted, the field interrupt disabled, every chip deleted.
  EXPECT_GT(rig.L3Record().size(), l3Before);
  EXPECT_EQ(rig.Control(0) & (1u << 1), 0u);
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(HardwareTestAccess::VideoDecoder(*rig.board)[g], nullptr);
    EXPECT_EQ(HardwareTestAccess::VideoEncoder(*rig.board)[g], nullptr);
    EXPECT_EQ(HardwareTestAccess::AudioDecoder(*rig.board)[g], nullptr);
    EXPECT_EQ(HardwareTestAccess::AudioEncoder(*rig.board)[g], nullptr);
  }
  EXPECT_EQ(HardwareTestAccess::AudioCodec(*rig.board), nullptr);
  // With no chips left, settings fail cleanly instead of reaching deleted objects.
  EXPECT_FALSE(rig.board->SetVideoSource(0, 0));
  EXPECT_FALSE(rig.board->SetVideoOutput(0, 17));
}

INSTANTIATE_TEST_SUITE_P(Policies, RelayPolicy, ::testing::Values(0u, 1u, 2u));

// Bring-up twice and close twice on one object: nothing leaks (the sanitizer build
// watches), and the second bring-up works like the first.
TEST_F(FastClockTest, SecondOpenAndCloseCycle) {
  BoardRig rig({0x7320});
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_TRUE(rig.OpenFirst()) << cycle;
    // Bring-up repeated on top of a first one must still succeed and leave the encoder object in
    // place.
    EXPECT_TRUE(rig.board->CardDeviceInitial()) << "a second bring-up on top of the first";
    EXPECT_NE(HardwareTestAccess::VideoEncoder(*rig.board)[1], nullptr);
    EXPECT_TRUE(rig.board->CardDeviceUninitial());
    EXPECT_TRUE(rig.board->ClosePciBridge(TRUE));
  }
}

// ---- a process that joins a card brought up elsewhere -------------------------------------------

TEST_F(FastClockTest, AttachBuildsTheChipsWithoutABusTransfer) {
  // The card is already brought up elsewhere, and this process only maps and attaches.
  BoardRig rig({0x7320, 0x050104, 0x200FF, 0xFF, false});
  ASSERT_TRUE(rig.board->InitialPciBridge(FALSE));
  ASSERT_TRUE(rig.board->MapCardMemory());
  UINT v = 0;
  ASSERT_TRUE(rig.board->GetFPGAVersion(&v));
  const uint64_t mark = rig.Mark();
  const uint32_t b0 = rig.Control(0);
  ASSERT_TRUE(rig.board->AttachCardDevices());
  // Only the board version is read from the EEPROM (for the ADV7343's address).
  EXPECT_EQ(rig.AddressesStarted(mark), std::vector<uint8_t>{});
  // Attaching leaves control word 0 as it found it.
  EXPECT_EQ(rig.Control(0), b0);
  EXPECT_EQ(HardwareTestAccess::CardType(*rig.board), 0x7320u);
  ASSERT_NE(HardwareTestAccess::VideoEncoder(*rig.board)[1], nullptr);
  // Board 0x200FF is below 2.1.0, so the ADV7343 is at 7-bit 0x2A, whose write address is 0x54.
  EXPECT_EQ(HardwareTestAccess::VideoEncoder(*rig.board)[1]->m_ucWriteAddress, 0x54);

  // Settings and status work in this process.
  BOOL locked = FALSE;
  EXPECT_TRUE(rig.board->GetVideoInputStatus(0, &locked));
  EXPECT_TRUE(rig.board->SetVideoSource(0, 1));
}

TEST_F(FastClockTest, AttachRefusesWhatBringUpRefuses) {
  BoardRig tooNew({0x7330, 0x050100});
  ASSERT_TRUE(tooNew.board->MapCardMemory());
  UINT v = 0;
  ASSERT_TRUE(tooNew.board->GetFPGAVersion(&v));
  // A too-new FPGA is refused on attach as it is on bring-up, leaving no chip objects.
  EXPECT_FALSE(tooNew.board->AttachCardDevices());
  EXPECT_EQ(HardwareTestAccess::VideoDecoder(*tooNew.board)[0], nullptr);
  // An unknown type is refused without reading the FPGA version first.
  BoardRig unknown({0x7360});
  ASSERT_TRUE(unknown.board->MapCardMemory());
  EXPECT_FALSE(unknown.board->AttachCardDevices());
  EXPECT_EQ(HardwareTestAccess::VideoDecoder(*unknown.board)[0], nullptr);
}

// ---- PCI Express fix-up ----------------------------------------------------------------------------

struct PciSpace {
  // One bridge function in the fake configuration space, with its bus numbers and the 16-bit value
  // at offset 0x68.
  struct Function {
    nxplat::PciAddress address;
    uint16_t secondary;  // secondary | subordinate << 8
    uint16_t control;
  };
  // false makes the backend report configuration access as unavailable.
  bool ready = true;
  std::vector<Function> functions;
  // Counts writes that reach offset 0x68.
  int writes = 0;
};
// Global because the backend's lambdas capture nothing and reach the fixture's space through this
// pointer.
PciSpace* g_pci = nullptr;

PciSpace::Function* PciAt(nxplat::PciAddress a) {
  for (auto& f : g_pci->functions)
    if (f.address == a) return &f;
  return nullptr;
}

// Only vendor 0x10B5, device 0x8111 is found. Functions are enumerated by index, and an index past
// the end gives kNoPciDevice.
const nxplat::PciConfigBackend kPci = {
    nxplat::kPciConfigAbi,
    [] { return g_pci->ready ? 1 : 0; },
    [](uint16_t v, uint16_t d, uint32_t i) -> nxplat::PciAddress {
      if (v != 0x10B5 || d != 0x8111 || i >= g_pci->functions.size()) return nxplat::kNoPciDevice;
      return g_pci->functions[i].address;
    },
    [](nxplat::PciAddress a, uint32_t off, uint16_t* value) -> int {
      PciSpace::Function* f = PciAt(a);
      if (!f) return 0;
      // A 16-bit read at 0x18 returns the secondary bus in its high byte, with primary 0, and one
      // at 0x1A returns the subordinate bus in its low byte, as in a bridge header. Other offsets
      // read 0.
      if (off == 0x18) *value = uint16_t((f->secondary & 0xFF) << 8);
      else if (off == 0x1A) *value = uint16_t(f->secondary >> 8);
      else if (off == 0x68) *value = f->control;
      else *value = 0;
      return 1;
    },
    [](nxplat::PciAddress a, uint32_t off, uint16_t value) -> int {
      PciSpace::Function* f = PciAt(a);
      // Only offset 0x68 is writable. Any other write fails and is not counted.
      if (!f || off != 0x68) return 0;
      f->control = value;
      ++g_pci->writes;
      return 1;
    },
};

class PciFixUp : public FastClockTest {
 protected:
  // The fake backend is installed for each test and removed in TearDown, so it never outlives
  // space.
  void SetUp() override {
    g_pci = &space;
    nxplat::SetPciConfigBackendForTest(&kPci);
  }
  void TearDown() override {
    nxplat::SetPciConfigBackendForTest(nullptr);
    g_pci = nullptr;
  }
  PciSpace space;
};

// With the card on bus 6, only the bridge whose secondary bus is 6 is changed. The switch whose
// range 2..6 merely covers bus 6 is not, and 0x2810 becomes 0x5000 with exactly one write.
TEST_F(PciFixUp, OnlyTheCardsOwnBridgeIsAdjusted) {
  // Another card's bridge (bus 3 -> 4), a switch above ours (1 -> 2..6), ours (5 -> 6).
  space.functions = {{nxplat::MakePciAddress(3, 0, 0), 0x0404, 0x2810},
                     {nxplat::MakePciAddress(1, 0, 0), 0x0602, 0x2810},
                     {nxplat::MakePciAddress(5, 0, 0), 0x0606, 0x2810}};
  BoardRig rig;
  rig.bridge.cardBus = 6;
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(space.functions[0].control, 0x2810);
  EXPECT_EQ(space.functions[1].control, 0x2810);
  EXPECT_EQ(space.functions[2].control, 0x5000);
  EXPECT_EQ(space.writes, 1);
}

TEST_F(PciFixUp, AValueAlreadyRightIsNotWritten) {
  // The value already reads 0x5000, so no write is made.
  space.functions = {{nxplat::MakePciAddress(1, 0, 0), 0x0202, 0x5000}};
  BoardRig rig;
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(space.writes, 0);
}

TEST_F(PciFixUp, NoConfigurationAccessAndBringUpGoesOn) {
  space.ready = false;
  space.functions = {{nxplat::MakePciAddress(1, 0, 0), 0x0202, 0x2810}};
  BoardRig rig;
  // Bring-up still succeeds when configuration access is unavailable, and the bridge keeps 0x2810.
  EXPECT_TRUE(rig.OpenFirst());
  EXPECT_EQ(space.functions[0].control, 0x2810);
  // Called directly, the fix-up returns FALSE when configuration access is unavailable.
  EXPECT_EQ(FixPciExpressBridge(0x10B5, 0x8111, 0x68, 0x5000, 0xFFFF, 2), FALSE);
}

}  // namespace
