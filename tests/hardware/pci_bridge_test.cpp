// The PCI bridge family against a fake driver with exact answers: card count and Find,
// open and close, registers, USERO/USERI, host-bridge types, interrupt masks, DMA
// channel handling and the transfer recovery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nxplatform/system.h>

#include "PciBridge.h"
#include "hardware_test_access.h"
#include "plx_fake_driver.h"
#include "plx_test_support.h"

namespace {

// Gives the fake NX4KIO driver two devices; each test counts and opens cards from that list.
struct Bridge : ::testing::Test {
  void SetUp() override { fake.drivers["NX4KIO"].devices.resize(2); }
  // Count, find and open card n.
  void OpenCard(UINT n) {
    UINT total = 0;
    ASSERT_TRUE(bridge.GetCardNumber(&total));
    ASSERT_TRUE(bridge.Find(n));
    ASSERT_TRUE(bridge.Open());
    fake.log.clear();
  }
  // Declared before fake and bridge, so it is destroyed last; bridge goes first and its destructor
  // still finds the fake driver in place.
  LogCapture log;
  FakePlxDriver fake;
  CNx4400ioPciBridge bridge;
};

// Overrides return true through this helper to answer a request with the given status; for every
// other request code they return std::nullopt.
std::optional<bool> Answer(PlxIoctlParams& p, uint32_t status) {
  p.status = status;
  return true;
}

}  // namespace

TEST_F(Bridge, CountsAndFindsCards) {
  // Only the two NX4KIO devices count, so the total is 2 and card type entry 0 records the same 2.
  fake.drivers["PlxDma"].devices.resize(1);  // a DMA helper device is never a card
  UINT total = 99;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(HardwareTestAccess::TypeCardCount(bridge)[0], 2u);
  ASSERT_TRUE(bridge.Find(1));
  EXPECT_EQ(HardwareTestAccess::OpenIndex(bridge), 1u);
  EXPECT_EQ(bridge.GetCardTypeNo(), 0x7300u);
  EXPECT_EQ(bridge.GetVendorId(), 0x6A3Cu);
  EXPECT_EQ(bridge.GetDeviceId(), 0x7300u);
  EXPECT_EQ(HardwareTestAccess::DeviceKey(bridge).deviceNumber, 1);
}

TEST_F(Bridge, FindEdgeCases) {
  // Find needs a count first: with no GetCardNumber yet, every card type still has zero cards.
  EXPECT_FALSE(bridge.Find(0));  // before any count: every type has 0 cards
  EXPECT_TRUE(log.Contains("CPlxPciBridge::Find CardNumber No Valid"));
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  // Index 16 and index 2 log different messages: 2 is past the two counted cards, and 16 fails
  // before that check.
  EXPECT_FALSE(bridge.Find(16));
  EXPECT_TRUE(log.Contains("CPlxPciBridge::Find CardNumber err:16"));
  const std::string before = log.Text();
  EXPECT_FALSE(bridge.Find(2));
  EXPECT_NE(log.Text().substr(before.size()).find("CPlxPciBridge::Find CardNumber No Valid"), std::string::npos);
}

TEST_F(Bridge, FindReportsASearchThatFails) {
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  // The count said two, but the driver now lists one, so the search for card 1 itself fails and
  // its return code goes to the log.
  fake.drivers["NX4KIO"].devices.resize(1);  // a card went away after the count
  EXPECT_FALSE(bridge.Find(1));
  EXPECT_TRUE(log.Contains("CPlxPciBridge::Find Failed,rc = 518"));
}

TEST_F(Bridge, NoHardwareModeTouchesNoDriver) {
  // In offline mode the count is 1, any index is found, a DmaTransfer with a null buffer succeeds
  // and user input reads 0, yet fake.opens stays 0 and no request is logged.
  bridge.SetOfflineMode();
  UINT total = 0;
  EXPECT_TRUE(bridge.GetCardNumber(&total));
  EXPECT_EQ(total, 1u);
  EXPECT_TRUE(bridge.Find(5));
  EXPECT_TRUE(bridge.Open());
  EXPECT_TRUE(bridge.FindDevice(0, 0));
  // Only device 0 of card 0 exists offline.
  EXPECT_FALSE(bridge.FindDevice(0, 1));
  EXPECT_TRUE(bridge.LockDma(0));
  EXPECT_TRUE(bridge.DmaTransfer(0, nullptr, 0, 16, TRUE));
  EXPECT_TRUE(bridge.UnlockDma(0));
  UINT level = 7;
  EXPECT_TRUE(bridge.GetUserInput(0, &level));
  EXPECT_EQ(level, 0u);
  EXPECT_FALSE(bridge.EnableLocalInterrupt(3));  // argument checks still come first
  EXPECT_TRUE(bridge.Close());
  EXPECT_EQ(fake.opens, 0);
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(Bridge, SixtyFourBitHostSearchesByChipType) {
  // The chip-type search runs only in this forced mode; the -1 at the end hands the choice back.
  nxplat::ForceRunsAs32BitOn64BitHostForTest(1);
  fake.drivers.clear();
  auto& chip = fake.drivers["Plx8311"];
  chip.devices.resize(2);
  // This device carries other vendor and device ids, so the count skips it and finds 1.
  chip.devices[0].vendorId = 0x10B5;  // a foreign PEX 8311 board
  chip.devices[0].deviceId = 0x8311;
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  EXPECT_EQ(total, 1u);
  EXPECT_TRUE(log.Contains("CPlxPciBridge::GetCardNumber Find 8311"));
  ASSERT_TRUE(bridge.Find(0));
  // The open path is cleared after the count and Find, so back() is the path that Open used.
  fake.openPaths.clear();
  ASSERT_TRUE(bridge.Open());
  ASSERT_FALSE(fake.openPaths.empty());
  EXPECT_EQ(fake.openPaths.back(), "\\\\.\\Plx8311_v631-1");
  EXPECT_TRUE(log.Contains("Driver_Connect_Card_ByPciType CreateFile Success:\\\\.\\Plx8311_v631-1"));
  EXPECT_TRUE(bridge.Close());
  nxplat::ForceRunsAs32BitOn64BitHostForTest(-1);
}

TEST_F(Bridge, OpenCloseAndTheDmaMutexes) {
  OpenCard(0);
  // One mutex per engine; the decimal numbers in the name equal the vendor id 0x6A3C (27196) and
  // device id 0x7300 (29440) that Find reports, followed by the card index.
  EXPECT_EQ(bridge.DmaMutexName(0), "CorvanePciBridgeDma0Mutex_27196_29440_0");
  EXPECT_EQ(bridge.DmaMutexName(1), "CorvanePciBridgeDma1Mutex_27196_29440_0");
  // The named mutex exists while the bridge is open, so another handle can open it by name.
  nxplat::UniqueHandle other(nxplat::OpenNamedMutex("CorvanePciBridgeDma1Mutex_27196_29440_0"));
  EXPECT_TRUE(other);
  EXPECT_FALSE(bridge.Open());  // one owner at a time
  UINT version = 0;
  EXPECT_TRUE(bridge.GetDriverVersion(&version));
  EXPECT_EQ(version, 0x060301u);
  EXPECT_TRUE(bridge.Close());
  // Close returns every driver handle, and LockDma then fails because the mutexes went with it.
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_FALSE(bridge.LockDma(0));  // closed: no mutex to take
}

TEST_F(Bridge, WrongDriverVersionFailsTheOpen) {
  // One below the 0x060301 the driver reports elsewhere, which is enough to refuse the open; the
  // device handle is closed again.
  fake.drivers["NX4KIO"].version = 0x060300;
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  ASSERT_TRUE(bridge.Find(0));
  EXPECT_FALSE(bridge.Open());
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_FALSE(bridge.LockDma(0));
}

TEST_F(Bridge, OpenFailsWhenTheDmaMutexesCannotBeMade) {
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  ASSERT_TRUE(bridge.Find(0));
  // Holding the engine-1 name keeps Open from creating that mutex; once it is removed, Open on the
  // same bridge object succeeds.
  MutexBlocker blocked("CorvanePciBridgeDma1Mutex_27196_29440_0");
  EXPECT_FALSE(bridge.Open());
  EXPECT_TRUE(log.Contains("CPlxPciBridge::Open CreateMutex Failed:CorvanePciBridgeDma1Mutex_27196_29440_0"));
  EXPECT_EQ(fake.OpenHandles(), 0);  // the device is closed again
  EXPECT_FALSE(bridge.LockDma(0));
  blocked.Remove();
  EXPECT_TRUE(bridge.Open());
  EXPECT_TRUE(bridge.LockDma(0));
  EXPECT_TRUE(bridge.UnlockDma(0));
  EXPECT_TRUE(bridge.Close());
}

TEST(BridgeLife, DestructorClosesADeviceStillOpen) {
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(1);
  {
    CNx4400ioPciBridge bridge;
    UINT total = 0;
    ASSERT_TRUE(bridge.GetCardNumber(&total));
    ASSERT_TRUE(bridge.Find(0));
    ASSERT_TRUE(bridge.Open());
    // A registered done notification is still open when the scope ends, and the destructor closes
    // it along with the device.
    ASSERT_TRUE(bridge.RegisterDmaInterrupt(0));
    EXPECT_EQ(fake.OpenHandles(), 1);
  }
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(BridgeLife, LockDmaNeedsAnOpenBridge) {
  CNx4400ioPciBridge bridge;
  EXPECT_FALSE(bridge.LockDma(0));
  EXPECT_FALSE(bridge.LockDma(1));
}

TEST_F(Bridge, LockDmaOfAnyOtherEngineTakesEngineOne) {
  OpenCard(0);
  // Any engine number other than 0 takes the engine-1 mutex.
  ASSERT_TRUE(bridge.LockDma(5));
  auto tryTake = [](const char* name) {
    nxplat::UniqueHandle m(nxplat::OpenNamedMutex(name));
    const auto r = nxplat::WaitOn(m.get(), 0);
    if (r == nxplat::WaitResult::Signalled) nxplat::ReleaseNamedMutex(m.get());
    return r;
  };
  nxplat::WaitResult engine1 = nxplat::WaitResult::Failed, engine0 = nxplat::WaitResult::Failed;
  // The probes run on another thread, so each wait asks whether a thread other than the locking
  // one could take the mutex; a zero timeout that times out means it is held.
  std::thread([&] {
    engine1 = tryTake("CorvanePciBridgeDma1Mutex_27196_29440_0");
    engine0 = tryTake("CorvanePciBridgeDma0Mutex_27196_29440_0");
  }).join();
  EXPECT_EQ(engine1, nxplat::WaitResult::TimedOut);
  EXPECT_EQ(engine0, nxplat::WaitResult::Signalled);
  EXPECT_TRUE(bridge.UnlockDma(5));
}

// ---- Registers --------------------------------------------------------------------------------

TEST_F(Bridge, PlxRegisterOffsetsAreBounded) {
  OpenCard(0);
  // PLX registers are stored as 32-bit words, so byte offset 0x6C is word index 0x1B.
  fake.drivers["NX4KIO"].devices[0].plx[0x6C / 4] = 0x12345678;
  UINT value = 0;
  EXPECT_TRUE(bridge.ReadPlxRegister(0x6C, &value));
  EXPECT_EQ(value, 0x12345678u);
  fake.log.clear();
  // 0x6D and 0x6E are not word aligned, PlxRegisterFileSize is one past the end, and 0xFFFFFFFC
  // would wrap if a word were added; each is refused with no request to the driver.
  for (UINT offset : {0x6Du, 0x6Eu, PlxRegisterFileSize, 0xFFFFFFFCu}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(bridge.ReadPlxRegister(offset, &value));
    EXPECT_FALSE(bridge.WritePlxRegister(offset, 1));
    EXPECT_FALSE(bridge.SetPlxRegisterBit(offset, 0, 1));
  }
  // Bit 32 is outside a 32-bit register.
  EXPECT_FALSE(bridge.SetPlxRegisterBit(0x18, 32, 1));
  EXPECT_TRUE(fake.log.empty());
  // The log prints the bad offset in lower-case hex.
  EXPECT_TRUE(log.Contains("CPlxPciBridge::ReadPlxRegister Offset err:0x6d"));
}

TEST_F(Bridge, SetPlxRegisterBit) {
  OpenCard(0);
  uint32_t& reg18 = fake.drivers["NX4KIO"].devices[0].plx[0x18 / 4];
  reg18 = 0xFFFFFFFF;
  EXPECT_TRUE(bridge.SetPlxRegisterBit(0x18, 6, 0));
  // Clearing bit 6 removes 0x40: 0xFFFFFFFF becomes 0xFFFFFFBF.
  EXPECT_EQ(reg18, 0xFFFFFFBFu);
  EXPECT_TRUE(bridge.SetPlxRegisterBit(0x18, 6, 1));
  EXPECT_EQ(reg18, 0xFFFFFFFFu);
  fake.log.clear();
  // The register is read before the value is checked, so a value of 2 costs one read and no write.
  EXPECT_FALSE(bridge.SetPlxRegisterBit(0x18, 6, 2));
  EXPECT_EQ(fake.Requests(PlxReqPlxRegRead).size(), 1u);  // read, then refused
  EXPECT_TRUE(fake.Requests(PlxReqPlxRegWrite).empty());
}

TEST_F(Bridge, UserOutputAndInput) {
  OpenCard(0);
  uint32_t& reg6c = fake.drivers["NX4KIO"].devices[0].plx[0x6C / 4];
  // Bit 17 (0x00020000) is USERI and bit 16 (0x00010000) is USERO: setting the output gives
  // 0x00030000, clearing it gives 0x00020000 again.
  reg6c = 0x00020000;  // USERI high
  // Only 0 and 1 are output levels; 2 is refused before any request.
  EXPECT_FALSE(bridge.SetUserOutput(0, 2));
  EXPECT_TRUE(fake.log.empty());
  EXPECT_TRUE(bridge.SetUserOutput(0, 1));
  EXPECT_EQ(reg6c, 0x00030000u);
  EXPECT_TRUE(bridge.SetUserOutput(0, 0));
  EXPECT_EQ(reg6c, 0x00020000u);
  UINT level = 0;
  EXPECT_TRUE(bridge.GetUserInput(0, &level));
  EXPECT_EQ(level, 1u);
  // Every register read now answers with a failing status; SetUserOutput fails too because it
  // reads the register before writing it.
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code == PlxReqPlxRegRead) return Answer(p, 0x208);
    return std::nullopt;
  };
  EXPECT_FALSE(bridge.GetUserInput(0, &level));
  EXPECT_FALSE(bridge.SetUserOutput(0, 1));
}

TEST_F(Bridge, MappedPlxRegistersSkipTheDriver) {
  OpenCard(0);
  ASSERT_TRUE(bridge.MapPlxRegisters());
  EXPECT_TRUE(HardwareTestAccess::PlxRegistersMapped(bridge));
  ASSERT_NE(HardwareTestAccess::PlxRegisters(bridge), nullptr);
  // A write straight through the mapped window; the read below returns it with no driver request,
  // so reads go through the mapping while it exists.
  ASSERT_TRUE(HardwareTestAccess::PlxRegisters(bridge)->Write32(0x6C, 0xCAFE0000));
  fake.log.clear();
  UINT value = 0;
  EXPECT_TRUE(bridge.ReadPlxRegister(0x6C, &value));
  EXPECT_EQ(value, 0xCAFE0000u);
  EXPECT_TRUE(fake.log.empty());
  EXPECT_TRUE(bridge.UnmapPlxRegisters());
  EXPECT_FALSE(HardwareTestAccess::PlxRegistersMapped(bridge));
  // Unmapping sends exactly one BAR unmap request.
  EXPECT_EQ(fake.Requests(PlxReqBarUnmap).size(), 1u);
}

TEST_F(Bridge, BarMapAndBarSpace) {
  OpenCard(0);
  nxplat::IoWindow* bar2 = nullptr;
  ASSERT_TRUE(bridge.MapBar(2, &bar2));
  EXPECT_NE(bar2, nullptr);
  nxplat::IoWindow* bar6 = nullptr;
  EXPECT_FALSE(bridge.MapBar(6, &bar6));
  // 0x100 has a low byte of 0 yet is refused, so the BAR index is range-checked rather than
  // masked; only the BAR 2 map reached the driver.
  EXPECT_FALSE(bridge.MapBar(0x100, &bar6));  // not cut down to BAR 0
  EXPECT_EQ(fake.Requests(PlxReqBarMap).size(), 1u);
  EXPECT_TRUE(bridge.UnmapBar(&bar2));
  // UnmapBar sets the caller's pointer back to null.
  EXPECT_EQ(bar2, nullptr);

  UINT word = 0x11223344;
  EXPECT_TRUE(bridge.WriteBarSpace(3, 0x40, &word));
  EXPECT_TRUE(bridge.ReadBarSpace(3, 0x40, &word));
  const auto reads = fake.Requests(PlxReqBarSpaceRead);
  ASSERT_EQ(reads.size(), 1u);
  // A BAR-space read carries the BAR in value[0] and the access width in value[1], and the
  // caller's own variable as the user buffer for 4 bytes.
  EXPECT_EQ(reads[0].params.value[0], 3u);
  EXPECT_EQ(reads[0].params.value[1], PlxBarAccess32Bit);
  EXPECT_EQ(reads[0].params.value[2], 0u);
  EXPECT_EQ(reads[0].params.u.barSpace.offset, 0x40u);
  EXPECT_EQ(reads[0].params.u.barSpace.byteCount, 4u);
  EXPECT_EQ(reads[0].params.u.barSpace.userBuffer, reinterpret_cast<uintptr_t>(&word));
}

TEST(BridgeHost, HostBridgeTypes) {
  // Each 32-bit host-bridge word maps to a type; words missing from the table, such as the last
  // two, give 0.
  const std::pair<uint32_t, UINT> table[] = {
      {0x25608086, 1000}, {0x1A308086, 1000}, {0x25708086, 2000}, {0x25808086, 3000},
      {0x27708086, 4000}, {0x29808086, 5000}, {0x29908086, 5000}, {0x29A08086, 5000},
      {0x255F8086, 100},  {0x25618086, 0},    {0x25601022, 0},
  };
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(1);
  CNx4400ioPciBridge bridge;
  // The bridge is never opened: GetHostBridgeType works on a fresh object and succeeds for every
  // word.
  for (auto [word, type] : table) {
    fake.hostBridgeWord = word;
    UINT result = 99;
    EXPECT_TRUE(bridge.GetHostBridgeType(&result));
    EXPECT_EQ(result, type) << std::hex << word;
  }
  fake.drivers.clear();  // no PLX device: type 0, still a success
  UINT result = 99;
  EXPECT_TRUE(bridge.GetHostBridgeType(&result));
  EXPECT_EQ(result, 0u);
}

// ---- Interrupts and DMA channels -----------------------------------------------------------------

TEST_F(Bridge, InterruptMasks) {
  OpenCard(0);
  struct Case {
    BOOL (CPlxPciBridge::*op)(UINT);
    UINT arg;
    uint32_t code;
    int mask;  // -1: refused without a request
  };
  // Local source 1 uses 0x04 and 2 uses 0x08, DMA engine 0 uses 0x10 and 1 uses 0x20; enables add
  // 0x01, local disables omit it, DMA disables keep it, and registering never adds it.
  const Case cases[] = {
      {&CPlxPciBridge::EnableLocalInterrupt, 1, PlxReqInterruptEnable, 0x05},
      {&CPlxPciBridge::EnableLocalInterrupt, 2, PlxReqInterruptEnable, 0x09},
      {&CPlxPciBridge::EnableLocalInterrupt, 0, 0, -1},
      {&CPlxPciBridge::EnableLocalInterrupt, 3, 0, -1},
      {&CPlxPciBridge::DisableLocalInterrupt, 1, PlxReqInterruptDisable, 0x04},
      {&CPlxPciBridge::DisableLocalInterrupt, 2, PlxReqInterruptDisable, 0x08},
      {&CPlxPciBridge::EnableDmaInterrupt, 0, PlxReqInterruptEnable, 0x11},
      {&CPlxPciBridge::EnableDmaInterrupt, 1, PlxReqInterruptEnable, 0x21},
      {&CPlxPciBridge::EnableDmaInterrupt, 2, 0, -1},
      {&CPlxPciBridge::DisableDmaInterrupt, 0, PlxReqInterruptDisable, 0x11},
      {&CPlxPciBridge::DisableDmaInterrupt, 1, PlxReqInterruptDisable, 0x21},
      {&CPlxPciBridge::RegisterLocalInterrupt, 1, PlxReqNotifyRegister, 0x04},
      {&CPlxPciBridge::RegisterLocalInterrupt, 2, PlxReqNotifyRegister, 0x08},
      {&CPlxPciBridge::RegisterDmaInterrupt, 0, PlxReqNotifyRegister, 0x10},
      {&CPlxPciBridge::RegisterDmaInterrupt, 1, PlxReqNotifyRegister, 0x20},
      {&CPlxPciBridge::RegisterDmaInterrupt, 2, 0, -1},
  };
  for (const Case& c : cases) {
    fake.log.clear();
    const BOOL ok = (bridge.*c.op)(c.arg);
    if (c.mask < 0) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(fake.log.empty());
      continue;
    }
    EXPECT_TRUE(ok);
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].code, c.code);
    EXPECT_EQ(fake.log[0].params.u.interruptMask.select, c.mask);
  }
  fake.log.clear();
  EXPECT_TRUE(bridge.RegisterLocalInterruptEx());
  ASSERT_EQ(fake.log.size(), 1u);
  // The Ex registration passes the address of its own notification record, separate from the one
  // RegisterLocalInterrupt(1) uses.
  EXPECT_EQ(fake.log[0].params.value[0], reinterpret_cast<uintptr_t>(HardwareTestAccess::NotifyLocal1Ex(bridge)));
}

TEST_F(Bridge, WaitsOnTheRegisteredRecords) {
  OpenCard(0);
  ASSERT_TRUE(bridge.RegisterLocalInterrupt(1));
  ASSERT_TRUE(bridge.RegisterLocalInterruptEx());
  ASSERT_TRUE(bridge.RegisterDmaInterrupt(1));
  // One raise satisfies both waits below because each registration has its own record.
  fake.Raise(PlxIntLocal1);
  EXPECT_TRUE(bridge.WaitLocalInterrupt(1));
  EXPECT_TRUE(bridge.WaitLocalInterruptEx());  // each waiter has its own record
  fake.Raise(PlxIntDmaDone(1));
  EXPECT_TRUE(bridge.WaitDmaInterrupt(1));
  // Engine 0 has no registered done notification, so its wait fails rather than blocking.
  EXPECT_FALSE(bridge.WaitDmaInterrupt(0));  // not registered
  EXPECT_FALSE(bridge.WaitLocalInterrupt(3));
  EXPECT_TRUE(bridge.CancelDmaInterrupt(1));
  // Cancelling removes the registration, so a second cancel has nothing to cancel.
  EXPECT_FALSE(bridge.CancelDmaInterrupt(1));
}

TEST_F(Bridge, OpenDmaChannelSendsItsProperties) {
  OpenCard(0);
  EXPECT_TRUE(bridge.OpenDmaChannel(1));
  const auto props = fake.Requests(PlxReqDmaSetProperties);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].params.value[0], 1u);
  // The channel's 12-byte property block is compared byte for byte.
  const uint8_t expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0x02, 0};
  EXPECT_EQ(std::memcmp(props[0].params.u.dmaProperties.bytes, expected, 12), 0);
}

TEST_F(Bridge, CloseDmaChannelOnABusyChannelResetsAndCloses) {
  OpenCard(0);
  int closes = 0;
  fake.override = [&closes](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    // The first close answers ApiDmaInProgress, which makes the bridge reset the device and close
    // again; that second close succeeds.
    if (code == PlxReqDmaChannelClose) return Answer(p, ++closes == 1 ? ApiDmaInProgress : ApiSuccess);
    return std::nullopt;
  };
  EXPECT_TRUE(bridge.CloseDmaChannel(0));
  ASSERT_EQ(fake.log.size(), 3u);
  EXPECT_EQ(fake.log[0].code, PlxReqDmaChannelClose);
  EXPECT_EQ(fake.log[1].code, PlxReqDeviceReset);
  EXPECT_EQ(fake.log[2].code, PlxReqDmaChannelClose);

  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    // Any other failing status fails the close after one request, with no reset.
    if (code == PlxReqDmaChannelClose) return Answer(p, 0x216);
    return std::nullopt;
  };
  fake.log.clear();
  EXPECT_FALSE(bridge.CloseDmaChannel(0));
  EXPECT_EQ(fake.log.size(), 1u);
}

// The DMA control commands that a transfer sent, in order.
std::vector<uint64_t> Controls(const FakePlxDriver& fake) {
  // value[1] of each control request is the command; value[0] holds the engine.
  std::vector<uint64_t> out;
  for (const auto& r : fake.Requests(PlxReqDmaControl)) out.push_back(r.params.value[1]);
  return out;
}

TEST_F(Bridge, StalledTransferRunsTheRecovery) {
  // FastClock shortens the waits so the recovery runs quickly.
  FastClock();
  OpenCard(0);
  bool stall = true;
  fake.override = [&stall](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    // The block request succeeds but the done notification never comes, so the bridge's own done
    // wait times out and the recovery starts.
    if (code == PlxReqDmaTransferBlock && stall) return Answer(p, ApiSuccess);  // never done
    return std::nullopt;
  };
  std::vector<uint8_t> buffer(256);
  EXPECT_FALSE(bridge.DmaTransfer(0, buffer.data(), 0, 256, TRUE));
  // The recovery sends control commands 0, 0, 2, 3 in that order and polls the status five times;
  // the next transfer, no longer stalled, sends no control command.
  EXPECT_EQ(Controls(fake), (std::vector<uint64_t>{0, 0, 2, 3}));
  EXPECT_EQ(fake.Requests(PlxReqDmaStatus).size(), 5u);
  stall = false;
  fake.log.clear();
  EXPECT_TRUE(bridge.DmaTransfer(0, buffer.data(), 0, 256, TRUE));
  EXPECT_TRUE(Controls(fake).empty());
}

TEST_F(Bridge, BusyChannelIsAborted) {
  OpenCard(0);
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    // A channel reported busy at the start gets a single control command 3 on the same engine, and
    // the transfer still fails.
    if (code == PlxReqDmaTransferBlock) return Answer(p, ApiDmaInProgress);
    return std::nullopt;
  };
  std::vector<uint8_t> buffer(256);
  EXPECT_FALSE(bridge.DmaTransfer(1, buffer.data(), 0, 256, FALSE));
  EXPECT_EQ(Controls(fake), (std::vector<uint64_t>{3}));
  EXPECT_EQ(fake.Requests(PlxReqDmaControl)[0].params.value[0], 1u);
}

TEST_F(Bridge, TransferParameters) {
  OpenCard(0);
  std::vector<uint8_t> buffer(512);
  EXPECT_TRUE(bridge.DmaTransfer(1, buffer.data(), 0x1000, 512, FALSE));
  const auto blocks = fake.Requests(PlxReqDmaTransferBlock);
  ASSERT_EQ(blocks.size(), 1u);
  const PlxDmaParams& d = blocks[0].params.u.dmaParams;
  EXPECT_EQ(blocks[0].params.value[0], 1u);
  EXPECT_EQ(d.hostAddress, reinterpret_cast<uintptr_t>(buffer.data()));
  EXPECT_EQ(d.localAddress, 0x1000u);
  EXPECT_EQ(d.byteCount, 512u);
  // toHost FALSE maps to the host-to-card direction.
  EXPECT_EQ(d.direction, PlxDmaHostToCard);
  // Engine 0x100 is not reduced to engine 0: it is refused and no second block request is sent.
  EXPECT_FALSE(bridge.DmaTransfer(0x100, buffer.data(), 0, 512, TRUE));  // not channel 0
  EXPECT_EQ(fake.Requests(PlxReqDmaTransferBlock).size(), 1u);
}
