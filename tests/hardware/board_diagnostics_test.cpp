// Board support phase adjustment and diagnostics: the field-phase step and its
// refusals, convergence against a reference, the diagnostic command, the card-memory
// test's messages, the field-interrupt registrations and the dual-channel output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChipState.h"
#include "Nx4400io.h"
#include "board_rig.h"

using namespace boardtest;

namespace {

// Searches anywhere in the text. Callers pass only the slice of the log gained during the step, so
// older lines cannot satisfy a check.
bool LogHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Genlock (decoder 1's input) chosen as the sync source, channel 0 on decoder 0's
// S-Video input; both groups carry a signal.
class PhaseAdjustTest : public FastClockTest {
 protected:
  // Every phase test starts from this state: the card opened, channel 0 on source 1, sync mode 16
  // (genlock), and EEPROM byte 57 holding 16, which shows the sync mode was saved. The first two
  // initializer fields are the card type and FPGA version, as the dual-output rows below also use
  // them.
  void SetUp() override {
    rig.reset(new BoardRig({0x7320, 0x050104, 0x20100, 0x03, false}));
    ASSERT_TRUE(rig->OpenFirst());
    ASSERT_TRUE(rig->board->SetVideoSource(0, 1));
    ASSERT_TRUE(rig->board->SetSyncMode(16));
    ASSERT_EQ(rig->EepromByte(57), 16);
  }
  // Kept behind a pointer so the rig is built inside SetUp, where a failed ASSERT can stop the
  // test before any case uses it.
  std::unique_ptr<BoardRig> rig;
};

// One row: the starting field phase, the two counts fed to the FPGA model, the expected return,
// and the phase expected afterwards. That phase is checked in the getter, register 0x2C and EEPROM
// byte 63 alike.
struct PhaseCase {
  UINT fieldPhase;
  uint16_t ref2Lock, lock2Ref;
  BOOL result;
  UINT after;
  const char* line;  // a line the log must have gained
};

class PhaseTable : public PhaseAdjustTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseTable, StepRangeAndLogLines) {
  const PhaseCase& c = GetParam();
  ASSERT_TRUE(rig->board->SetFieldPhase(c.fieldPhase));
  rig->SetPhaseMeasurement(c.ref2Lock, c.lock2Ref);
  // Taking the log size first lets the test check only the lines this one PhaseAdjust call added.
  const size_t before = rig->LogText().size();
  const uint64_t start = nxplat::NowMs();
  EXPECT_EQ(rig->board->PhaseAdjust(), c.result);
  const std::string log = rig->LogText().substr(before);
  EXPECT_TRUE(LogHas(log, c.line)) << log;
  // Rebuilds the "before" line from the row's own values, so every row checks that the measurement
  // was logged before any step.
  char first[96];
  std::snprintf(first, sizeof first, "PhaseAdjust:调整前 uiRef2Lock=%u uiLock2Ref=%u  uiFieldPhase=%u ", c.ref2Lock,
                c.lock2Ref, c.fieldPhase);
  EXPECT_TRUE(LogHas(log, first)) << log;
  UINT v = 0;
  EXPECT_TRUE(rig->board->GetFieldPhase(&v));
  EXPECT_EQ(v, c.after);
  EXPECT_EQ(rig->Reg(0x2C), c.after);
  EXPECT_EQ(rig->EepromByte(63), c.after);
  // Only successful adjustments are timed; refusals return without the 500 ms settle and are not
  // bound.
  if (c.result) {
    EXPECT_GE(nxplat::NowMs() - start, 500u);
  }
  // The phase reference is the group of channel 0's source (group 0: B1 bits 25-24 = 01).
  EXPECT_EQ(rig->Control(1) >> 24 & 3, 1u);
}

// The rows read as a rule. A smaller ref2Lock moves the phase up by it (130, 10/20 gives 140). A
// smaller lock2Ref moves it down (130, 20/10 gives 120). A step that would reach 255 (250+5) or 0
// (5-5) is refused and leaves the phase as it was. A zero count or equal counts return TRUE with
// no change.
INSTANTIATE_TEST_SUITE_P(
    Steps, PhaseTable,
    ::testing::Values(
        PhaseCase{130, 10, 20, TRUE, 140, "PhaseAdjust:调整后 uiRef2Lock=10 uiLock2Ref=20  uiFieldPhase=140 "},
        PhaseCase{130, 20, 10, TRUE, 120, "PhaseAdjust:调整后 uiRef2Lock=20 uiLock2Ref=10  uiFieldPhase=120 "},
        PhaseCase{250, 5, 9, FALSE, 250, "PhaseAdjust:场偏移值超过调整范围1:255 "},
        PhaseCase{5, 9, 5, FALSE, 5, "PhaseAdjust:场偏移值超过调整范围2:0 "},
        PhaseCase{130, 0, 20, TRUE, 130, "PhaseAdjust:调整后 uiRef2Lock=0 uiLock2Ref=20  uiFieldPhase=130 "},
        PhaseCase{130, 15, 15, TRUE, 130, "PhaseAdjust:调整后 uiRef2Lock=15 uiLock2Ref=15  uiFieldPhase=130 "}));

// The measurement follows the field phase against a reference 137 units away: one
// adjustment brings the output onto it.
TEST_F(PhaseAdjustTest, ConvergesOnTheReference) {
  const int kReference = 137;
  // Runs each time the board writes a field phase, so the measurement tracks the written value
  // like the real FPGA. Only the low byte counts as the phase.
  rig->onFieldPhase = [&](uint32_t phase) {
    const int d = kReference - int(phase & 0xFF);
    // The FPGA's two counts: reference to lock and lock to reference, one field of
    // 256 units between them.
    const uint16_t r2l = uint16_t((d + 256) % 256), l2r = uint16_t((256 - d) % 256);
    rig->SetPhaseMeasurementUnlocked(r2l, l2r);
  };
  ASSERT_TRUE(rig->board->SetFieldPhase(130));
  EXPECT_TRUE(rig->board->PhaseAdjust());
  EXPECT_EQ(rig->Reg(0x2C), 137u);
  EXPECT_TRUE(LogHas(rig->LogText(), "PhaseAdjust:调整后 uiRef2Lock=0 uiLock2Ref=0  uiFieldPhase=137 "));
  ASSERT_TRUE(rig->board->SetFieldPhase(200));
  EXPECT_TRUE(rig->board->PhaseAdjust());
  EXPECT_EQ(rig->Reg(0x2C), 137u);
}

// The refusals come in this order: genlock input without signal, then channel 0's source without
// signal, then a sync mode other than genlock. None of them writes register 0x2C.
TEST_F(PhaseAdjustTest, RefusedWithoutGenlock) {
  rig->SetPhaseMeasurement(10, 20);
  ASSERT_TRUE(rig->board->SetFieldPhase(130));
  // Mask bit 0 stands for group 0 and bit 1 for group 1. 0x01 leaves only group 0 live.
  rig->SetSignalMask(0x01);  // the genlock input (group 1) carries nothing
  EXPECT_FALSE(rig->board->PhaseAdjust());
  EXPECT_TRUE(LogHas(rig->LogText(), "PhaseAdjust:Genlock信号未锁定！"));
  EXPECT_EQ(rig->Reg(0x2C), 130u);

  rig->SetSignalMask(0x02);  // channel 0's source (group 0) carries nothing
  EXPECT_FALSE(rig->board->PhaseAdjust());
  // The "1" in the message is the source number chosen in SetUp.
  EXPECT_TRUE(LogHas(rig->LogText(), "PhaseAdjust:所选视频源 1 信号未接入！"));

  rig->SetSignalMask(0x03);
  ASSERT_TRUE(rig->board->SetSyncMode(0));
  EXPECT_FALSE(rig->board->PhaseAdjust());
  EXPECT_TRUE(LogHas(rig->LogText(), "PhaseAdjust:未选择Genlock信号作时钟源！"));
  EXPECT_EQ(rig->Reg(0x2C), 130u);
}

// An SDI source (35) moves the reference selection in B1 bits 25-24 to group 2. SDI must be locked
// first, or the source switch would have nothing to measure against.
TEST_F(PhaseAdjustTest, SdiSourceMeasuresAgainstGroupTwo) {
  rig->SetSdiLocked(true);
  ASSERT_TRUE(rig->board->SetVideoSource(0, 35));
  rig->SetPhaseMeasurement(0, 0);
  EXPECT_TRUE(rig->board->PhaseAdjust());
  EXPECT_EQ(rig->Control(1) >> 24 & 3, 2u);
}

// ---- diagnostic command -----------------------------------------------------------------------------

struct TestCase {
  // A record is command, address, data and uiResult, in that order. The data field is what a write
  // command stores.
  stTestCommand cmd;
  BOOL result;
  UINT expectedResult;  // uiResult afterwards
};

class TestCommand : public FastClockTest, public ::testing::WithParamInterface<TestCase> {};

// Each case gets a fresh rig, so a write in one row cannot leak into another. Bridge register 0x6C
// is preset so the 0xE2 read row has a known value to return.
TEST_P(TestCommand, Dispatch) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  rig.bridge.plx.Write32(0x6C, 0x00C0FFEE);
  stTestCommand cmd = GetParam().cmd;
  EXPECT_EQ(rig.board->Test(&cmd, sizeof cmd), GetParam().result);
  EXPECT_EQ(cmd.uiResult, GetParam().expectedResult);
}

// Preset in uiResult so refused rows can show the record was left untouched.
constexpr UINT kUntouched = 0xDEAD;

// In the table, bit 7 of the command turns a write into a read (0x00/0x80 for decoder 0, 0x11/0x91
// for encoder 1). 0xF1/0xF2 write and read FPGA registers, and 0xE1/0xE2 bridge registers. Writes
// echo the value into uiResult. Refused cases are a register number above 0xFF, FPGA offsets
// 0x1000, 0xFFFFFFFC and 0x26 (unaligned), and bridge offsets 0x200 and 0x6E.
INSTANTIATE_TEST_SUITE_P(
    Codes, TestCommand,
    ::testing::Values(
        // decoder 0 (TVP5147): write then read back; read
        TestCase{{0x00, 0x10, 0x55, kUntouched}, TRUE, 0x55}, TestCase{{0x80, 0x1C, 0, kUntouched}, TRUE, 0x00},
        // no decoder 1 / encoder 0 on this card
        TestCase{{0x81, 0x10, 0, kUntouched}, FALSE, kUntouched},
        TestCase{{0x10, 0x26, 0xAA, kUntouched}, FALSE, kUntouched},
        // encoder 1 (SAA7128)
        TestCase{{0x11, 0x26, 0xAA, kUntouched}, TRUE, 0xAA}, TestCase{{0x91, 0x26, 0, kUntouched}, TRUE, 0x00},
        // a chip register number beyond 8 bits
        TestCase{{0x80, 0x110, 0, kUntouched}, FALSE, kUntouched},
        // FPGA registers
        TestCase{{0xF1, 0x24, 0x55, kUntouched}, TRUE, 0x55}, TestCase{{0xF2, 0x1C, 0, kUntouched}, TRUE, 0x7300},
        TestCase{{0xF2, 0x1000, 0, kUntouched}, FALSE, kUntouched},
        TestCase{{0xF1, 0xFFFFFFFC, 1, kUntouched}, FALSE, kUntouched},
        TestCase{{0xF1, 0x26, 1, kUntouched}, FALSE, kUntouched},
        // loopback switch
        TestCase{{0xF0, 1, 0, kUntouched}, TRUE, kUntouched},
        // bridge registers
        TestCase{{0xE2, 0x6C, 0, kUntouched}, TRUE, 0x00C0FFEE},
        TestCase{{0xE1, 0x18, 0x1234, kUntouched}, TRUE, 0x1234},
        TestCase{{0xE2, 0x200, 0, kUntouched}, FALSE, kUntouched},
        TestCase{{0xE2, 0x6E, 0, kUntouched}, FALSE, kUntouched},
        // unknown commands
        TestCase{{0x03, 0, 0, kUntouched}, FALSE, kUntouched}, TestCase{{0x93, 0, 0, kUntouched}, FALSE, kUntouched}),
    [](const ::testing::TestParamInfo<TestCase>& i) {
      // gtest needs a distinct name per case, and every command/address pair in the table differs
      // (for example Cmdf2_Addr1c). The longest name fits easily in 48 bytes.
      char name[48];
      std::snprintf(name, sizeof name, "Cmd%02x_Addr%x", i.param.cmd.uiCommand, i.param.cmd.uiAddress);
      return std::string(name);
    });

// A null record is refused and logged. Command 0xF0 sets control word 1 bit 4 to the address
// field's value, 1 then 0.
TEST_F(FastClockTest, TestRefusesANullRecordAndSwitchesLoopback) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_FALSE(rig.board->Test(nullptr, 16));
  EXPECT_TRUE(BoardRig::LogText().find("no command record") != std::string::npos);
  stTestCommand on{0xF0, 1, 0, 0};
  EXPECT_TRUE(rig.board->Test(&on, 16));
  EXPECT_EQ(rig.Control(1) >> 4 & 1, 1u);
  stTestCommand off{0xF0, 0, 0, 0};
  EXPECT_TRUE(rig.board->Test(&off, 16));
  EXPECT_EQ(rig.Control(1) >> 4 & 1, 0u);
}

// ---- card memory ------------------------------------------------------------------------------------

class SdramTest : public FastClockTest {
 protected:
  // rig is declared before messages, so it is built first; messages takes the address of
  // rig.bridge and depends on that order.
  SdramTest() : rig({0x7300, 0x050104, 0x20100, 0xFF, false}), messages(&rig.bridge) {}
  BoardRig rig;
  MessageCapture messages;
};

TEST_F(SdramTest, PassesOnGoodMemory) {
  EXPECT_TRUE(rig.board->TestSdram());
  EXPECT_TRUE(messages.Messages().empty());
  // On good memory the test runs 16 write DMAs and 16 read DMAs, and the engine is released at the
  // end (dmaHeld 0).
  EXPECT_EQ(rig.bridge.Count("DmaWrite0"), 16);
  EXPECT_EQ(rig.bridge.Count("DmaRead0"), 16);
  EXPECT_EQ(rig.bridge.dmaHeld, 0);
}

// Bit 0x10 is forced high over 0x300000-0x300008. Only the first mismatch is reported, and the
// read pass stops after 4 of its 16 DMAs. The message is shown only after DMA has been released.
TEST_F(SdramTest, StuckBitGivesTheAddressAndBothWords) {
  rig.bridge.stuckOne = 0x10;
  rig.bridge.stuckFrom = 0x300000;
  rig.bridge.stuckTo = 0x300008;
  EXPECT_FALSE(rig.board->TestSdram());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"addr:0x00300000 error! 0x03000010 shall be 0x03000000"});
  EXPECT_EQ(messages.shownWhileDmaHeld, 0);
  EXPECT_EQ(rig.bridge.dmaHeld, 0);
  EXPECT_EQ(rig.bridge.Count("DmaRead0"), 4);
}

// When reads leave the buffer untouched, its 0x55aa55aa preset shows up as the wrong word at
// address 0.
TEST_F(SdramTest, UntouchedReadBufferShowsThePreset) {
  rig.bridge.readsLeaveBuffer = true;
  EXPECT_FALSE(rig.board->TestSdram());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"addr:0x00000000 error! 0x55aa55aa shall be 0x00000000"});
}

// A failed wait on a write DMA gives one message, no read pass runs, and the engine is still
// released before the message is shown.
TEST_F(SdramTest, DmaFailuresReportAfterTheEngineIsFree) {
  rig.bridge.Fail("WaitDmaInterrupt0");
  EXPECT_FALSE(rig.board->TestSdram());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"TestSdram Dma Operation Error!"});
  EXPECT_EQ(messages.shownWhileDmaHeld, 0);
  EXPECT_EQ(rig.bridge.dmaHeld, 0);
  EXPECT_EQ(rig.bridge.Count("DmaRead0"), 0) << "no read pass after a failed write pass";
}

// A read DMA that fails to start returns FALSE without any message.
TEST_F(SdramTest, ReadThatCannotStartFailsSilently) {
  rig.bridge.Fail("DmaRead0");
  EXPECT_FALSE(rig.board->TestSdram());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(rig.bridge.dmaHeld, 0);
}

// Mode 1 only writes (8 DMAs). Mode 0 writes, reads and compares. Modes 3 and 2 run both passes or
// only the read pass, and neither compares. The fault address is 0x7E9000 + 829440 + 8 = 0x8B3808,
// and stuck bit 0x1 turns 0x01000002 into 0x01000003.
TEST_F(SdramTest, RangeTestModes) {
  EXPECT_TRUE(rig.board->TestSdramRange(0, 1));
  EXPECT_EQ(rig.bridge.Count("DmaWrite0"), 8);
  EXPECT_EQ(rig.bridge.Count("DmaRead0"), 0);
  EXPECT_TRUE(rig.board->TestSdramRange(0, 0));
  EXPECT_EQ(rig.bridge.Count("DmaRead0"), 8);
  rig.bridge.stuckOne = 0x1;
  rig.bridge.stuckFrom = 0x7E9000 + 829440 + 8;
  rig.bridge.stuckTo = rig.bridge.stuckFrom + 4;
  EXPECT_TRUE(rig.board->TestSdramRange(0, 3)) << "both passes, nothing compared";
  EXPECT_TRUE(rig.board->TestSdramRange(0, 2)) << "read only, nothing compared";
  EXPECT_FALSE(rig.board->TestSdramRange(0, 0));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"addr:0x008b3808 error! 0x01000003 shall be 0x01000002"});
  EXPECT_EQ(messages.shownWhileDmaHeld, 0);
  EXPECT_EQ(rig.bridge.dmaHeld, 0);
}

// Words are indexed from SDRAM byte 0x195000, so index 3 lands at 0x195000+12. Access is refused
// before MapCardMemory, and for indices 0xFFFFFFFF and 32 MiB/4.
TEST_F(FastClockTest, FrameMemoryWordsStayInsideTheWindow) {
  BoardRig rig;
  ULONG v = 0;
  EXPECT_FALSE(rig.board->ReadFrameMemoryWord(0, &v)) << "nothing mapped";
  ASSERT_TRUE(rig.board->MapCardMemory());
  EXPECT_TRUE(rig.board->WriteFrameMemoryWord(3, 0xABCD1234));
  EXPECT_TRUE(rig.board->ReadFrameMemoryWord(3, &v));
  EXPECT_EQ(v, 0xABCD1234u);
  uint32_t raw = 0;
  rig.bridge.sdram.Read32(0x195000 + 12, &raw);
  EXPECT_EQ(raw, 0xABCD1234u);
  EXPECT_FALSE(rig.board->ReadFrameMemoryWord(0xFFFFFFFF, &v));
  EXPECT_FALSE(rig.board->WriteFrameMemoryWord((32u << 20) / 4, 1));
}

// ---- field interrupt ----------------------------------------------------------------------------------

TEST_F(FastClockTest, FieldInterruptRegistrationsHappenOnce) {
  BoardRig rig;
  ASSERT_TRUE(rig.board->InitialPciBridge(TRUE));
  ASSERT_TRUE(rig.board->MapCardMemory());
  // Attaching again enables the interrupt again but does not register a second time.
  EXPECT_TRUE(rig.board->AttachFieldInterrupt());
  EXPECT_TRUE(rig.board->AttachFieldInterrupt());
  EXPECT_EQ(rig.bridge.Count("RegisterLocalInterrupt1"), 1);
  EXPECT_EQ(rig.bridge.Count("EnableLocalInterrupt1"), 2);

  // The wait export: the first successful wait registers; a timed-out wait does not
  // undo it.
  rig.bridge.Fail("WaitLocalInterruptEx");
  EXPECT_FALSE(rig.board->WaitForFieldInterrupt());
  rig.bridge.failing.clear();
  EXPECT_TRUE(rig.board->WaitForFieldInterrupt());
  EXPECT_TRUE(rig.board->WaitForFieldInterrupt());
  EXPECT_EQ(rig.bridge.Count("RegisterLocalInterruptEx"), 1);
  EXPECT_EQ(rig.Control(0) >> 1 & 1, 1u) << "field interrupt enabled";

  // A registration that fails is tried again.
  BoardRig other;
  ASSERT_TRUE(other.board->MapCardMemory());
  other.bridge.Fail("RegisterLocalInterruptEx");
  EXPECT_FALSE(other.board->WaitForFieldInterrupt());
  other.bridge.failing.clear();
  EXPECT_TRUE(other.board->WaitForFieldInterrupt());
  EXPECT_EQ(other.bridge.Count("RegisterLocalInterruptEx"), 2);

  // After the bridge closed, the next open registers again.
  ASSERT_TRUE(rig.board->ClosePciBridge(TRUE));
  ASSERT_TRUE(rig.board->InitialPciBridge(FALSE));
  EXPECT_TRUE(rig.board->AttachFieldInterrupt());
  EXPECT_EQ(rig.bridge.Count("RegisterLocalInterrupt1"), 2);
}

// ---- dual-channel output -------------------------------------------------------------------------------

TEST_F(FastClockTest, DualOutputSupportByTypeAndVersion) {
  struct Row {
    uint32_t type, fpga;
    BOOL supported;
  };
  // Type 0x7340 supports dual output only from FPGA 0x050100 upward. 0x7300 and 0x7320 support it
  // in these rows, and 0x7310 at 0x0500FF does not. Mode 0 is always accepted; enable, disable and
  // mode 1 follow support.
  for (const Row& r : {Row{0x7340, 0x0500FF, FALSE}, Row{0x7340, 0x050100, TRUE}, Row{0x7300, 0x050104, TRUE},
                       Row{0x7320, 0x050000, TRUE}, Row{0x7310, 0x0500FF, FALSE}}) {
    BoardRig rig({r.type, r.fpga, 0x20100, 0xFF, false});
    ASSERT_TRUE(rig.OpenFirst()) << std::hex << r.type;
    EXPECT_EQ(rig.board->IfSupportVideoDualChannelOutput(), r.supported) << std::hex << r.type << " " << r.fpga;
    EXPECT_TRUE(rig.board->SetDualOutputMode(0));
    EXPECT_EQ(rig.board->EnableVideoDualChannelOutput(), r.supported);
    EXPECT_EQ(rig.board->IsVideoDualChannelOutput(), r.supported);
    EXPECT_EQ(rig.board->SetDualOutputMode(1), r.supported);
    EXPECT_EQ(rig.board->DisableVideoDualChannelOutput(), r.supported);
  }
}

TEST_F(FastClockTest, ProductReads) {
  BoardRig rig;
  ASSERT_TRUE(rig.board->MapCardMemory());
  UINT n = 0;
  EXPECT_TRUE(rig.board->GetMaxChannelNumber(&n));
  EXPECT_EQ(n, 16u);
  ULONG* block = nullptr;
  rig.SetPhaseMeasurement(3, 4);
  // The block is allocated by the board and freed here with delete[]. Word 2 packs ref2Lock in its
  // high 16 bits and lock2Ref in its low 16, so 3 and 4 give 0x00030004.
  ASSERT_TRUE(rig.board->GetFpgaInfoBlock(&block));
  EXPECT_EQ(block[2], 0x00030004u);
  delete[] block;
  UINT type = 0;
  EXPECT_TRUE(rig.board->GetCardTypeNumber(&type));
  EXPECT_EQ(type, 0x7300u);
  UINT reserved = 9;
  EXPECT_TRUE(rig.board->GetReservedValue(&reserved));
  EXPECT_EQ(reserved, 0u);
}

}  // namespace

// ---- chip, EEPROM and register self-tests ----------------------------------------------------------------

namespace {

TEST_F(FastClockTest, SelfTestsFindStuckBitsAndTestEveryChip) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  MessageCapture messages;
  EXPECT_TRUE(rig.board->CheckChipRegisters());
  EXPECT_TRUE(rig.board->TestRegisterAccess());
  EXPECT_TRUE(messages.Messages().empty());

  // A data line of the decoder stuck high: it fails, and the encoder after it is still tested.
  rig.WithChips([](nxsim::ChipsState& s) {
    for (uint32_t i = 0; i < s.chipCount; ++i)
      if (s.chips[i].address == 0x5C) std::fill(std::begin(s.chips[i].stuckOne), std::end(s.chips[i].stuckOne), 0x01);
  });
  const uint64_t mark = rig.Mark();
  EXPECT_FALSE(rig.board->CheckChipRegisters());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"Tvp5147 Wr b8 error!!"});
  // Bus starts recorded since the mark show exactly 0x46 and then 0x5C were addressed.
  EXPECT_EQ(rig.AddressesStarted(mark), (std::vector<uint8_t>{0x46, 0x5C}));

  // A stuck bit 0x100 in the FPGA scratch register is enough to fail TestRegisterAccess.
  rig.WithFpga([](nxsim::FpgaModel& m) { m.State().faults.scratchStuckOne = 0x100; });
  EXPECT_FALSE(rig.board->TestRegisterAccess());
}

TEST_F(FastClockTest, EepromSelfTest) {
  BoardRig rig;
  ASSERT_TRUE(rig.board->MapCardMemory());
  EXPECT_TRUE(rig.board->TestNvRam());
  // A single stuck-zero bit (0x04) in EEPROM byte 7 fails TestNvRam. Only mapped memory is needed,
  // not a full open.
  rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.stuckZero[7] = 0x04; });
  EXPECT_FALSE(rig.board->TestNvRam());
}

}  // namespace
