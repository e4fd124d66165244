// The driver side of the requests: device paths, the search, the version, PLX
// registers, configuration space, BAR windows and BAR-space requests, the bridge
// EEPROM, fault rules and the request log.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim_test_util.h"

namespace {

using simtest::CardPath;
using simtest::Device;
using simtest::DevicePath;

// Fixture that puts the simulator back on its default configuration and then resets it before
// every test, so a layout configured by one test is not seen by the next. Configure applies a
// layout string and puts the parser's error text into the failure message.
class SimDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure(nxsim::DefaultConfig()));
    nxsim::Reset();
  }
  void Configure(const char* text) {
    std::string error;
    ASSERT_TRUE(nxsim::Configure(text, &error)) << error;
  }
};

// Every byte of the key is set to 0xFF, which the search treats as a wildcard for each field.
// Callers overwrite only the fields they want matched, as the vendor and device ids below.
PlxDeviceKey AnyKey() {
  PlxDeviceKey k;
  std::memset(&k, 0xFF, sizeof k);
  return k;
}

// Sends a search for the zero-based match index n, passed in value[0]. If the call itself fails,
// status becomes 0xFFFFFFFF, so callers need to check only the status and never see a stale value.
PlxIoctlParams Find(Device& d, const PlxDeviceKey& key, int64_t n) {
  PlxIoctlParams p{};
  p.key = key;
  p.value[0] = uint64_t(n);
  if (!d.Send(PlxReqDeviceFind, p)) p.status = 0xFFFFFFFFu;
  return p;
}

TEST_F(SimDriver, OpensExactlyTheConfiguredPaths) {
  Configure("layout=NX4KIO[card,card]+PlxSvc[]");
  // Two cards are configured, so index 2 does not open. The other refusals show that matching is
  // exact: a suffix on the service path, a leading zero, a missing or hex index, another version,
  // lower case, no device prefix, and a driver that is not in the layout.
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {CardPath(0), true},
      {CardPath(1), true},
      {CardPath(2), false},
      {simtest::kServicePath, true},
      {simtest::kServicePath + "-0", false},
      {"\\\\.\\NX4KIO_v631-01", false},
      {"\\\\.\\NX4KIO_v631-", false},
      {"\\\\.\\NX4KIO_v631-0x", false},
      {"\\\\.\\NX4KIO_v630-0", false},
      {"\\\\.\\nx4kio_v631-0", false},
      {"NX4KIO_v631-0", false},
      {DevicePath("NX4KPLAY", 0), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Device d(c.path);
    EXPECT_EQ(d.ok(), c.opens);
  }
  // The platform call refuses the empty path as well, not only the Device wrapper.
  EXPECT_EQ(nxplat::OpenDevice(""), nxplat::kNoDevice);
}

TEST_F(SimDriver, FindAnswersPerDriverWithCountsWhenShort) {
  // NX4KIO serves a card, a foreign device and a second card, and NX4KPLAY serves one card. With
  // vendor 0x6A3C and device 0x7300 fixed, the foreign device is left out of the matches.
  Configure("layout=NX4KIO[card,10b5:9054,card]+NX4KPLAY[card]");
  Device nx4kio(CardPath(0));
  ASSERT_TRUE(nx4kio.ok());
  PlxDeviceKey key = AnyKey();
  key.vendorId = 0x6A3C;
  key.deviceId = 0x7300;

  // Device numbers count every device of the driver, the foreign one included. The matches are
  // numbers 0 and 2, so match index 1 yields device number 2.
  PlxIoctlParams p = Find(nx4kio, key, 1);  // the second matching device is device number 2
  ASSERT_EQ(p.status, ApiSuccess);
  EXPECT_EQ(p.key.deviceNumber, 2);
  EXPECT_EQ(p.key.ApiIndex, PlxApiIndexNx4kio);
  EXPECT_EQ(p.key.tag, PlxTagValid);
  EXPECT_EQ(p.key.vendorId, 0x6A3C);
  EXPECT_EQ(p.key.subVendorId, 0x6A3C);
  EXPECT_EQ(p.key.bus, 4);  // card 1

  // An index past the end, a negative one or a very large one all give ApiInvalidDeviceInfo. Each
  // of them still reports the number of matches, so asking for an out-of-range index tells a
  // caller how many there are.
  for (int64_t n : {int64_t(2), int64_t(-1), int64_t(200)}) {
    SCOPED_TRACE(n);
    p = Find(nx4kio, key, n);
    EXPECT_EQ(p.status, ApiInvalidDeviceInfo);
    EXPECT_EQ(p.value[0], 2u);  // matching devices this driver serves
  }
  // Wildcards match the foreign device as well.
  p = Find(nx4kio, AnyKey(), 1);
  ASSERT_EQ(p.status, ApiSuccess);
  EXPECT_EQ(p.key.deviceId, 0x9054);
  EXPECT_EQ(p.key.deviceNumber, 1);

  // The search is per driver: NX4KPLAY numbers its own card from 0 and reports its own ApiIndex,
  // 7, whatever NX4KIO serves.
  Device play(DevicePath("NX4KPLAY", 0));
  ASSERT_TRUE(play.ok());
  p = Find(play, key, 0);
  ASSERT_EQ(p.status, ApiSuccess);
  EXPECT_EQ(p.key.deviceNumber, 0);
  EXPECT_EQ(p.key.ApiIndex, 7);
  key.bus = 4;  // bus of card 1, which NX4KPLAY does not serve
  // A count of 0 in value[0] means that no device matched the bus restriction.
  EXPECT_EQ(Find(play, key, 0).value[0], 0u);
}

TEST_F(SimDriver, ReportsTheConfiguredVersion) {
  Device d(CardPath(0));
  PlxIoctlParams p = d.Request(PlxReqDriverVersion);
  EXPECT_EQ(p.status, ApiSuccess);
  // The version is packed one byte per part: 6, 3, 1 gives 0x060301, and SetDriverVersion(6, 3, 0)
  // gives 0x060300.
  EXPECT_EQ(p.value[0], 0x060301u);
  nxsim::SetDriverVersion(6, 3, 0);
  EXPECT_EQ(d.Request(PlxReqDriverVersion).value[0], 0x060300u);
  // The service driver answers the version too.
  Configure("layout=PlxSvc[]");
  Device svc(simtest::kServicePath);
  ASSERT_TRUE(svc.ok());
  EXPECT_EQ(svc.Request(PlxReqDriverVersion).value[0], 0x060301u);
  EXPECT_EQ(Find(svc, AnyKey(), 0).status, ApiInvalidDeviceInfo);
  EXPECT_EQ(svc.Status(PlxReqPlxRegRead, 0x6C), nxsim::kStatusUnsupported);
}

TEST_F(SimDriver, PlxRegistersHaveTheirResetValuesAndUseriIsReadOnly) {
  Device d(CardPath(0));
  PlxIoctlParams p = d.Request(PlxReqPlxRegRead, PlxRegLocalBusRegion0);
  ASSERT_EQ(p.status, ApiSuccess);
  // Reset values: LocalBusRegion0 reads 1 << 6 and Control reads 1 << 16.
  EXPECT_EQ(p.value[1], 1u << 6);
  p = d.Request(PlxReqPlxRegRead, PlxRegControl);
  EXPECT_EQ(p.value[1], 1u << 16);

  EXPECT_EQ(d.Status(PlxReqPlxRegWrite, PlxRegControl, 0xFFFFFFFFu), ApiSuccess);
  // Writing all ones reads back with bit 17 cleared, 0xFFFFFFFF & ~(1 << 17) = 0xFFFDFFFF.
  EXPECT_EQ(d.Request(PlxReqPlxRegRead, PlxRegControl).value[1], 0xFFFDFFFFu);  // bit 17 stays 0
  // Offset 0x40 is written here so that the BAR 0 window below can show it sees the same value.
  EXPECT_EQ(d.Status(PlxReqPlxRegWrite, 0x40, 0x12345678), ApiSuccess);

  // The BAR 0 window is the same register file.
  nxplat::IoWindow* bar0 = d.Map(0);
  ASSERT_NE(bar0, nullptr);
  EXPECT_EQ(bar0->Size(), PlxRegisterFileSize);
  // Both directions are checked: a value written by request is read through the window, and a
  // window write is seen by the request.
  uint32_t v = 0;
  ASSERT_TRUE(bar0->Read32(0x40, &v));
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_TRUE(bar0->Write32(PlxRegControl, 0));
  EXPECT_EQ(d.Request(PlxReqPlxRegRead, PlxRegControl).value[1], 0u);

  // Offsets outside the register file or unaligned are refused.
  for (uint64_t off : {uint64_t(PlxRegisterFileSize), uint64_t(0x6E), uint64_t(1) << 32}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(d.Status(PlxReqPlxRegRead, off), nxsim::kStatusInvalidOffset);
    EXPECT_EQ(d.Status(PlxReqPlxRegWrite, off, 1), nxsim::kStatusInvalidOffset);
  }

  // A device reset restores the reset values.
  EXPECT_EQ(d.Status(PlxReqDeviceReset), ApiSuccess);
  // The reset also clears the ordinary register at 0x40 that was written earlier.
  EXPECT_EQ(d.Request(PlxReqPlxRegRead, PlxRegControl).value[1], 1u << 16);
  EXPECT_EQ(d.Request(PlxReqPlxRegRead, 0x40).value[1], 0u);
}

TEST_F(SimDriver, ConfigurationSpaceOfTheDeviceAndOfAnyLocation) {
  Configure("cards=2;hostbridge=0x25808086");
  Device d(CardPath(1));
  PlxIoctlParams p = d.Request(PlxReqPciRegRead, 0, 0xFFFFFFFFu);
  ASSERT_EQ(p.status, ApiSuccess);
  // In the standard configuration layout the device id is in the high half and the vendor id in
  // the low half. Offset 0x2C, the subsystem ids, holds the same value.
  EXPECT_EQ(p.value[1], 0x73006A3Cu);
  EXPECT_EQ(d.Request(PlxReqPciRegRead, 0x2C, 0xFFFFFFFFu).value[1], 0x73006A3Cu);

  // Reads configuration space at any bus, slot and function. The key is otherwise a wildcard, and
  // value[1] is preset to all ones before the request.
  auto readAt = [&](uint8_t bus, uint8_t slot, uint8_t fn, uint64_t offset) {
    PlxIoctlParams q{};
    std::memset(&q.key, 0xFF, sizeof q.key);
    q.key.bus = bus;
    q.key.slot = slot;
    q.key.function = fn;
    q.value[0] = offset;
    q.value[1] = 0xFFFFFFFFu;
    if (!d.Send(PlxReqPciRegReadAny, q)) q.status = 0xFFFFFFFFu;
    return q;
  };
  p = readAt(0, 0, 0, 0);
  EXPECT_EQ(p.status, ApiSuccess);
  // Bus 0, slot 0 is the host bridge, and it answers the id given in the configuration.
  EXPECT_EQ(p.value[1], 0x25808086u);
  EXPECT_EQ(readAt(1, 0, 0, 0).value[1], 0x811110B5u);  // card 0's PCI Express bridge
  EXPECT_EQ(readAt(1, 0, 0, 0x68).value[1] & 0xFFFF, 0x2810u);
  EXPECT_EQ(readAt(4, 0, 0, 0).value[1], 0x73006A3Cu);  // card 1
  // An empty location is not an error: it answers success with all ones, as PCI reads of an absent
  // function do.
  p = readAt(9, 3, 1, 0);                               // nothing there
  EXPECT_EQ(p.status, ApiSuccess);
  EXPECT_EQ(p.value[1], 0xFFFFFFFFu);
  // Offset 2 is unaligned, and 256 lies past the 256-byte configuration space.
  EXPECT_EQ(readAt(0, 0, 0, 2).status, nxsim::kStatusInvalidOffset);
  EXPECT_EQ(readAt(0, 0, 0, 256).status, nxsim::kStatusInvalidOffset);

  // The test interface writes configuration space (a later bring-up step needs it).
  EXPECT_TRUE(nxsim::PciConfigWrite32(1, 0, 0, 0x68, 0x5000));
  EXPECT_EQ(nxsim::PciConfigRead32(1, 0, 0, 0x68), 0x5000u);
  // The test interface reads all ones at an empty location too.
  EXPECT_EQ(nxsim::PciConfigRead32(9, 9, 9, 0), 0xFFFFFFFFu);
}

TEST_F(SimDriver, BarWindowsCheckBoundsAndAlignment) {
  Device d(CardPath(0));
  uint32_t status = 0;
  // Only BARs 0, 2 and 3 exist. Map reports the refusal through its status argument.
  for (uint32_t bar : {1u, 4u, 5u, 6u}) {
    SCOPED_TRACE(bar);
    EXPECT_EQ(d.Map(bar, &status), nullptr);
    EXPECT_EQ(status, ApiInvalidIndex);
  }
  nxplat::IoWindow* sdram = d.Map(2);
  nxplat::IoWindow* regs = d.Map(3);
  ASSERT_NE(sdram, nullptr);
  ASSERT_NE(regs, nullptr);
  // 32u << 20 is 33554432 bytes (32 MiB) of frame memory. The register BAR is one 4 KiB page.
  EXPECT_EQ(sdram->Size(), 32u << 20);
  EXPECT_EQ(regs->Size(), 4096u);

  uint32_t v = 0;
  EXPECT_TRUE(regs->Read32(0x1C, &v));
  EXPECT_EQ(v, 0x7300u);  // card type
  EXPECT_TRUE(regs->Read32(0xF0, &v));
  EXPECT_EQ(v, 0x050104u);  // FPGA version
  EXPECT_TRUE(regs->Write32(0xFFC, 0xA5A5A5A5u));
  EXPECT_TRUE(regs->Read32(0xFFC, &v));
  EXPECT_EQ(v, 0xA5A5A5A5u);
  v = 7;
  EXPECT_FALSE(regs->Read32(0x1000, &v));
  EXPECT_FALSE(regs->Read32(0x1E, &v));
  EXPECT_FALSE(regs->Write32(0x1001, 0));
  // At ~0 - 1 a 4-byte read would wrap past the top of the address space, and it is refused rather
  // than wrapped.
  EXPECT_FALSE(regs->Read32(~uint64_t(0) - 1, &v));
  EXPECT_EQ(v, 7u);
  uint8_t block[16] = {};
  EXPECT_FALSE(regs->ReadBlock(0x2, block, 8));  // registers move in whole words
  // 0xFF8 + 16 = 0x1008, which passes the 0x1000 end even though the start is aligned.
  EXPECT_FALSE(regs->ReadBlock(0xFF8, block, 16));

  // BAR 2 moves blocks at any alignment, not beyond its end.
  const char text[] = "frame memory";
  // sizeof text includes the terminator, so 13 bytes go to the odd offset 3. ReadSdram then reads
  // card 0's memory directly, without the window.
  EXPECT_TRUE(sdram->WriteBlock(3, text, sizeof text));
  char back[sizeof text] = {};
  EXPECT_TRUE(sdram->ReadBlock(3, back, sizeof back));
  EXPECT_STREQ(back, text);
  EXPECT_TRUE(nxsim::ReadSdram(0, 3, back, sizeof back));
  EXPECT_STREQ(back, text);
  // The last whole word, at size - 4, is accepted. A word at size, or 8 bytes from size - 4, would
  // cross the end.
  EXPECT_TRUE(sdram->Write32((32u << 20) - 4, 0x11223344));
  EXPECT_FALSE(sdram->Write32(32u << 20, 0));
  EXPECT_FALSE(sdram->WriteBlock((32u << 20) - 4, block, 8));
  EXPECT_FALSE(sdram->ReadBlock(~uint64_t(0), block, 2));

  // Unmap: the address must be this handle's window of that BAR.
  PlxIoctlParams p = d.Request(PlxReqBarUnmap, 3, reinterpret_cast<uint64_t>(sdram));
  EXPECT_EQ(p.status, ApiInvalidAddress);
  EXPECT_EQ(d.Status(PlxReqBarUnmap, 3, 0x1234), ApiInvalidAddress);
  EXPECT_EQ(d.Status(PlxReqBarUnmap, 3, reinterpret_cast<uint64_t>(regs)), ApiSuccess);
  EXPECT_EQ(d.Status(PlxReqBarUnmap, 3, reinterpret_cast<uint64_t>(regs)), ApiInvalidAddress);
  EXPECT_FALSE(regs->Read32(0x1C, &v));  // a stale window refuses, it does not crash
}

TEST_F(SimDriver, EveryMapIsAWindowOfItsOwn) {
  Device d(CardPath(0));
  // Two maps of one BAR give distinct windows onto the same memory. Unmapping one of them leaves
  // the other usable.
  nxplat::IoWindow* a = d.Map(2);
  nxplat::IoWindow* b = d.Map(2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->Write32(0, 0x5A5A));
  uint32_t v = 0;
  EXPECT_TRUE(b->Read32(0, &v));
  EXPECT_EQ(v, 0x5A5Au);
  EXPECT_EQ(d.Status(PlxReqBarUnmap, 2, reinterpret_cast<uint64_t>(a)), ApiSuccess);
  EXPECT_TRUE(b->Read32(0, &v));
}

TEST_F(SimDriver, BarSpaceRequestsGoThroughTheDriver) {
  Device d(CardPath(0));
  // value[0] carries the BAR, value[1] the access width and value[2] a local address. The barSpace
  // union carries the buffer, offset and byte count. A failed call returns 0xFFFFFFFF.
  auto barSpace = [&](uint32_t code, uint64_t bar, void* buffer, uint32_t offset, uint32_t bytes,
                      int64_t width = PlxBarAccess32Bit, uint64_t local = 0) {
    PlxIoctlParams p{};
    p.value[0] = bar;
    p.value[1] = uint64_t(width);
    p.value[2] = local;
    p.u.barSpace.userBuffer = reinterpret_cast<uint64_t>(buffer);
    p.u.barSpace.offset = offset;
    p.u.barSpace.byteCount = bytes;
    return d.Send(code, p) ? p.status : 0xFFFFFFFFu;
  };
  uint32_t v = 0;
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1C, 4), ApiSuccess);
  EXPECT_EQ(v, 0x7300u);
  v = 0xCAFE;
  EXPECT_EQ(barSpace(PlxReqBarSpaceWrite, 3, &v, 0x40, 4), ApiSuccess);
  uint32_t back = 0;
  // ReadBar reads the register directly, confirming that the driver wrote it.
  ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x40, &back));
  EXPECT_EQ(back, 0xCAFEu);
  uint32_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(barSpace(PlxReqBarSpaceWrite, 2, words, 0x100, sizeof words), ApiSuccess);
  uint8_t byte = 0;
  // Width 0 is a byte access. It is accepted on BAR 2 at 0x104, the start of the second word
  // written above.
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 2, &byte, 0x104, 1, 0), ApiSuccess);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 0, &v, PlxRegControl, 4), ApiSuccess);
  EXPECT_EQ(v, 1u << 16);

  // Refusals, each leaving the buffer as it was.
  v = 0x77;
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 6, &v, 0, 4), ApiInvalidIndex);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 1, &v, 0, 4), ApiInvalidIndex);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1E, 4), nxsim::kStatusInvalidData);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1C, 4, 0), nxsim::kStatusInvalidData);  // bytes of registers
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1C, 4, 7), nxsim::kStatusInvalidData);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1C, 4, PlxBarAccess32Bit, 1), nxsim::kStatusInvalidData);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, &v, 0x1000, 4), nxsim::kStatusInvalidSize);
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, nullptr, 0x1C, 4), ApiInvalidAddress);
  EXPECT_EQ(v, 0x77u);
  // A buffer address that is not mapped fails without a crash.
  EXPECT_EQ(barSpace(PlxReqBarSpaceRead, 3, reinterpret_cast<void*>(16), 0x1C, 4), ApiInvalidAddress);
  EXPECT_EQ(barSpace(PlxReqBarSpaceWrite, 3, reinterpret_cast<void*>(16), 0x1C, 4), ApiInvalidAddress);
}

TEST_F(SimDriver, BridgeEeprom) {
  Device d(CardPath(0));
  PlxIoctlParams p = d.Request(PlxReqEepromPresent);
  EXPECT_EQ(p.status, ApiSuccess);
  // value[0] of 1 reports that the bridge EEPROM is present.
  EXPECT_EQ(p.value[0], 1u);
  EXPECT_EQ(d.Status(PlxReqEepromWrite, 8, 0xABCD1234u), ApiSuccess);
  EXPECT_EQ(d.Request(PlxReqEepromRead, 8).value[1], 0xABCD1234u);
  // Offset 2 is not word aligned, and kBridgeEepromSize is one past the end.
  EXPECT_EQ(d.Status(PlxReqEepromRead, 2), nxsim::kStatusInvalidOffset);
  EXPECT_EQ(d.Status(PlxReqEepromWrite, nxsim::kBridgeEepromSize, 0), nxsim::kStatusInvalidOffset);
}

TEST_F(SimDriver, ForeignDevicesAnswerOnlySearchVersionAndConfiguration) {
  Configure("layout=NX4KIO[card,10b5:9054]");
  Device d(CardPath(1));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.Request(PlxReqDriverVersion).status, ApiSuccess);
  // The foreign device answers the id from its 10b5:9054 layout entry, in the same vendor-low
  // packing as above.
  EXPECT_EQ(d.Request(PlxReqPciRegRead, 0).value[1], 0x905410B5u);
  EXPECT_EQ(d.Status(PlxReqBarMap, 2), nxsim::kStatusUnsupported);
  EXPECT_EQ(d.Status(PlxReqDmaChannelOpen, 0), nxsim::kStatusUnsupported);
}

// Every request code the driver knows, and whether a device with no card behind it
// serves it; codes the driver does not know fail as calls on any device.
struct RequestNeed {
  // Request code as sent to the driver.
  uint32_t code;
  // True when a device with no card behind it must answer with some status other than
  // kStatusUnsupported.
  bool servedWithoutCard;
};

// Only the first four codes are served by a device without a card: version, search, any-location
// configuration read and own configuration read.
const RequestNeed kRequestNeeds[] = {
    {PlxReqDriverVersion, true},     {PlxReqDeviceFind, true},        {PlxReqPciRegReadAny, true},
    {PlxReqPciRegRead, true},        {PlxReqDeviceReset, false},      {PlxReqBarMap, false},
    {PlxReqBarUnmap, false},         {PlxReqPlxRegRead, false},       {PlxReqPlxRegWrite, false},
    {PlxReqBarSpaceRead, false},     {PlxReqBarSpaceWrite, false},    {PlxReqEepromPresent, false},
    {PlxReqEepromRead, false},       {PlxReqEepromWrite, false},      {PlxReqInterruptEnable, false},
    {PlxReqInterruptDisable, false}, {PlxReqNotifyRegister, false},   {PlxReqNotifyCancel, false},
    {PlxReqDmaChannelOpen, false},   {PlxReqDmaSetProperties, false}, {PlxReqDmaControl, false},
    {PlxReqDmaStatus, false},        {PlxReqDmaTransferBlock, false}, {PlxReqDmaChannelClose, false},
};

TEST_F(SimDriver, EveryKnownRequestIsAnsweredAndADeviceWithoutCardServesOnlySomeOfThem) {
  Configure("layout=NX4KIO[card,10b5:9054]");
  Device card(CardPath(0));
  Device foreign(CardPath(1));
  ASSERT_TRUE(card.ok() && foreign.ok());
  for (const RequestNeed& r : kRequestNeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << r.code);
    PlxIoctlParams p{};
    // An all-zero record is enough: only the fact that the call succeeds is checked for the card,
    // not the status it answers.
    ASSERT_TRUE(card.Send(r.code, p));  // answered with a status, whatever it is
    p = PlxIoctlParams{};
    ASSERT_TRUE(foreign.Send(r.code, p));
    if (r.servedWithoutCard) EXPECT_NE(p.status, nxsim::kStatusUnsupported);
    else EXPECT_EQ(p.status, nxsim::kStatusUnsupported);
  }
  // Codes the driver does not know fail the call itself on both devices, whether or not a card is
  // behind them.
  for (uint32_t code : {0u, 0x222004u, PlxRequestCode(0x838), PlxReqDriverVersion + 1}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    PlxIoctlParams p{};
    EXPECT_FALSE(card.Send(code, p));
    EXPECT_FALSE(foreign.Send(code, p));
  }
}

TEST_F(SimDriver, FaultRulesAndTheRequestLog) {
  Configure("layout=NX4KIO[card]+NX4KPLAY[card]");
  Device a(CardPath(0));
  Device b(DevicePath("NX4KPLAY", 0));
  nxsim::ClearRequestLog();

  // A status answered twice, on one driver only.
  nxsim::FailRequest(PlxReqDriverVersion, 0x2AB, 2, PlxApiIndexNx4kio);
  PlxIoctlParams p = a.Request(PlxReqDriverVersion, 0x55);
  EXPECT_EQ(p.status, 0x2ABu);
  // value[0] keeps the 0x55 that was sent, because the failing request does no work.
  EXPECT_EQ(p.value[0], 0x55u);  // nothing done
  EXPECT_EQ(b.Request(PlxReqDriverVersion).status, ApiSuccess);
  EXPECT_EQ(a.Request(PlxReqDriverVersion).status, 0x2ABu);
  EXPECT_EQ(a.Request(PlxReqDriverVersion).status, ApiSuccess);

  // A failing call leaves the record as it was.
  nxsim::FailRequestCall(PlxReqDeviceFind, 1);
  p = PlxIoctlParams{};
  p.status = 0x1234;
  p.value[0] = 3;
  EXPECT_FALSE(a.Send(PlxReqDeviceFind, p));
  EXPECT_EQ(p.status, 0x1234u);
  EXPECT_EQ(p.value[0], 3u);

  // Unknown request codes fail as calls.
  p = PlxIoctlParams{};
  EXPECT_FALSE(a.Send(0x222004, p));
  // A record too small fails as a call.
  uint8_t small[64] = {};
  // A 64-byte buffer is smaller than the request record, so the call fails.
  EXPECT_FALSE(nxplat::DeviceControl(a.handle(), PlxReqDriverVersion, small, sizeof small, nullptr));

  // Opens of one device can fail.
  nxsim::FailOpen(7, 0, 1);
  EXPECT_FALSE(Device(DevicePath("NX4KPLAY", 0)).ok());
  EXPECT_TRUE(Device(DevicePath("NX4KPLAY", 0)).ok());
  nxsim::FailRequest(PlxReqDeviceReset, 0x201);
  EXPECT_EQ(a.Status(PlxReqDeviceReset), 0x201u);
  // ClearFailures removes the reset rule, so the next reset succeeds.
  nxsim::ClearFailures();
  EXPECT_EQ(a.Status(PlxReqDeviceReset), ApiSuccess);

  std::vector<nxsim::RequestLogEntry> log = nxsim::RequestLog(PlxReqDriverVersion);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].status, 0x2ABu);
  // The entry records the record as it was answered, which here kept the 0x55 that was sent.
  EXPECT_EQ(log[0].value[0], 0x55u);
  EXPECT_EQ(log[0].apiIndex, PlxApiIndexNx4kio);
  EXPECT_EQ(log[1].apiIndex, 7);
  EXPECT_EQ(log[1].status, ApiSuccess);
  EXPECT_EQ(log[0].pid, getpid());
  EXPECT_LT(log[0].seq, log[1].seq);
  std::vector<nxsim::RequestLogEntry> finds = nxsim::RequestLog(PlxReqDeviceFind);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0].callOk, 0);
  EXPECT_EQ(nxsim::RequestLog(nxsim::kLogOpen).size(), 2u);  // the failed and the good open
}

TEST_F(SimDriver, CloseEndsTheHandlesWindowsAndNotifications) {
  Device d(CardPath(0));
  Device other(CardPath(0));
  nxplat::IoWindow* w = d.Map(3);
  ASSERT_NE(w, nullptr);
  simtest::Notification n1, n2;
  ASSERT_EQ(d.Register(&n1.record, PlxIntLocal1), ApiSuccess);
  ASSERT_EQ(other.Register(&n2.record, PlxIntLocal1), ApiSuccess);
  EXPECT_EQ(nxsim::NotificationCount(), 2u);
  EXPECT_TRUE(nxsim::WaiterRunning());
  EXPECT_EQ(nxsim::OpenDeviceCount(), 2u);

  const nxplat::DeviceHandle closed = d.handle();
  // Closing one handle removes only its own notification and makes its window refuse. The waiter
  // keeps running while another handle is open, and a second close of the same handle fails.
  d.Close();
  EXPECT_EQ(nxsim::NotificationCount(), 1u);
  uint32_t v = 0;
  EXPECT_FALSE(w->Read32(0x1C, &v));
  EXPECT_TRUE(nxsim::WaiterRunning());  // another handle is open
  EXPECT_FALSE(nxplat::CloseDevice(closed));

  // The closed handle's record no longer hears interrupts; the other one does.
  ASSERT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1, true));
  EXPECT_TRUE(n2.Signalled(20000));
  EXPECT_FALSE(n1.Signalled(0));

  const nxplat::DeviceHandle last = other.handle();
  // When the last handle closes, no notifications are left, the waiter stops and no device stays
  // open.
  other.Close();
  EXPECT_EQ(nxsim::NotificationCount(), 0u);
  EXPECT_FALSE(nxsim::WaiterRunning());
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
  // Requests on a closed handle fail as calls.
  PlxIoctlParams p{};
  EXPECT_FALSE(nxplat::DeviceControl(last, PlxReqDriverVersion, &p, sizeof p, nullptr));
}

}  // namespace
