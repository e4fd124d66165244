// The PLX driver protocol and access layer, against a fake driver with exact answers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "PlxApi.h"
#include "plx_fake_driver.h"
#include "plx_test_support.h"

namespace {

// Every byte not set below stays 0xFF, so the search is steered by the vendor and device ids
// alone; the fake's Matches compares only these two fields. The tag starts invalid, and a
// successful find sets it valid (see TwoDriversOneCardEach).
PlxDeviceKey CardKey() {
  PlxDeviceKey key{};
  std::memset(&key, 0xFF, sizeof(key));
  key.tag = PlxTagInvalid;
  key.vendorId = 0x6A3C;
  key.deviceId = 0x7300;
  return key;
}

// An open device on a fake NX4KIO driver with one card.
struct OpenDevice : ::testing::Test {
  // One card under NX4KIO lets the open succeed. The ASSERT stops the test if it does not.
  void SetUp() override {
    fake.drivers["NX4KIO"].devices.resize(1);
    PlxDeviceKey key = CardKey();
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), ApiSuccess);
    // The open's own requests are dropped from the log, so each test counts only the requests it
    // makes.
    fake.log.clear();
  }
  // Closes only a record that is still valid, because a second close answers ApiInvalidDeviceInfo
  // (see OpenRecordRefusesASecondOpen). The fake's destructor, which runs after this, removes the
  // backend.
  void TearDown() override {
    if (device.tag == PlxTagValid) PlxPci_DeviceClose(&device);
  }
  FakePlxDriver fake;
  PlxDeviceObject device{};
};

}  // namespace

// Pins the size and field offsets of every record passed to the driver, because the driver reads
// these bytes at fixed places. For example, the key is 36 bytes, and ApiIndex, deviceNumber and
// accessMode are single bytes at 21, 22 and 23.
TEST(PlxProtocol, RecordLayout) {
  struct Field {
    const char* name;
    size_t actual, expected;
  };
  const Field fields[] = {
      {"PlxDeviceKey", sizeof(PlxDeviceKey), 36},
      {"PlxIoctlParams", sizeof(PlxIoctlParams), 136},
      {"PlxInterruptMask", sizeof(PlxInterruptMask), 12},
      {"PlxNotifyObject", sizeof(PlxNotifyObject), 24},
      {"PlxDmaProperties", sizeof(PlxDmaProperties), 12},
      {"PlxDmaParams", sizeof(PlxDmaParams), 48},
      {"key.ApiIndex", offsetof(PlxDeviceKey, ApiIndex), 21},
      {"key.deviceNumber", offsetof(PlxDeviceKey, deviceNumber), 22},
      {"key.accessMode", offsetof(PlxDeviceKey, accessMode), 23},
      {"params.key", offsetof(PlxIoctlParams, key), 4},
      {"params.value", offsetof(PlxIoctlParams, value), 40},
      {"params.u", offsetof(PlxIoctlParams, u), 64},
      {"bar space offset", offsetof(PlxIoctlParams, u.barSpace.offset), 96},
      {"bar space count", offsetof(PlxIoctlParams, u.barSpace.byteCount), 100},
      {"mask.select", offsetof(PlxInterruptMask, select), 4},
      {"notify.eventHandle", offsetof(PlxNotifyObject, eventHandle), 16},
      {"dma.localAddress", offsetof(PlxDmaParams, localAddress), 32},
      {"dma.byteCount", offsetof(PlxDmaParams, byteCount), 36},
      {"dma.direction", offsetof(PlxDmaParams, direction), 40},
  };
  // The row's name is streamed into the failure, so a wrong size or offset names its field.
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
  // Addresses travel whole.
  EXPECT_EQ(sizeof(PlxNotifyObject::eventHandle), sizeof(uint64_t));
  EXPECT_EQ(sizeof(PlxDmaParams::hostAddress), sizeof(uint64_t));
  // A pointer must fit in the 64-bit fields, because host addresses and event handles are stored
  // there as integers.
  EXPECT_GE(sizeof(uint64_t), sizeof(void*));
}

// Each request constant must keep its exact value, because the driver dispatches on the number
// itself.
TEST(PlxProtocol, RequestCodes) {
  const std::pair<uint32_t, uint32_t> codes[] = {
      {PlxReqDriverVersion, 0x222000},    {PlxReqDeviceReset, 0x222018},      {PlxReqDeviceFind, 0x22201C},
      {PlxReqBarMap, 0x222024},           {PlxReqBarUnmap, 0x222028},         {PlxReqPciRegRead, 0x22202C},
      {PlxReqPciRegReadAny, 0x222034},    {PlxReqPlxRegRead, 0x22203C},       {PlxReqPlxRegWrite, 0x222040},
      {PlxReqBarSpaceRead, 0x222068},     {PlxReqBarSpaceWrite, 0x22206C},    {PlxReqEepromPresent, 0x222078},
      {PlxReqEepromRead, 0x22208C},       {PlxReqEepromWrite, 0x222090},      {PlxReqInterruptEnable, 0x2220A4},
      {PlxReqInterruptDisable, 0x2220A8}, {PlxReqNotifyRegister, 0x2220B0},   {PlxReqNotifyCancel, 0x2220B4},
      {PlxReqDmaChannelOpen, 0x2220C0},   {PlxReqDmaSetProperties, 0x2220C8}, {PlxReqDmaControl, 0x2220CC},
      {PlxReqDmaStatus, 0x2220D0},        {PlxReqDmaTransferBlock, 0x2220D8}, {PlxReqDmaChannelClose, 0x2220DC},
  };
  for (auto [code, expected] : codes) EXPECT_EQ(code, expected);
  EXPECT_STREQ(PlxDriverNameTable[6], "NX4KIO");
  EXPECT_STREQ(PlxDriverNameTable[20], "PlxDma");
  EXPECT_STREQ(PlxDriverNameTable[21], "PlxSvc");
  // Entry 22 begins with the character '0', and DevicePath treats index 22 as past the table.
  EXPECT_EQ(PlxDriverNameTable[22][0], '0');
}

// A path is the device namespace prefix, the table name, "_v631", then "-" and the device number.
// PlxSvc takes no number, and an index past the table gives an empty string. The fake's ParsePath
// reads this same shape back.
TEST(PlxProtocol, DevicePaths) {
  EXPECT_EQ(PlxDevicePath(6, 0), "\\\\.\\NX4KIO_v631-0");
  EXPECT_EQ(PlxDevicePath(0, 12), "\\\\.\\NX1K_v631-12");
  EXPECT_EQ(PlxDevicePath(21, 3), "\\\\.\\PlxSvc_v631");  // the service driver has no number
  EXPECT_EQ(PlxDevicePath(22, 0), "");                    // past the table
  // The chip type is written in hex after "Plx", so 0x8311 becomes "Plx8311".
  EXPECT_EQ(PlxDevicePathByPciType(0x8311, 1), "\\\\.\\Plx8311_v631-1");
  EXPECT_EQ(PlxDevicePathByPciType(0x9054, 0), "\\\\.\\Plx9054_v631-0");
}

// ---- Search ----------------------------------------------------------------------------

TEST(PlxSearch, NoDriverAnswers204) {
  // The capture is made before the first call, so the layer's log lines land in its folder.
  LogCapture log;
  // A fake with no drivers refuses every open, so no driver is active.
  FakePlxDriver fake;
  PlxDeviceKey key = CardKey();
  EXPECT_EQ(PlxPci_DeviceFind(&key, 0), ApiNoActiveDriver);
  EXPECT_TRUE(log.Contains("PlxPci_DeviceFind DriverOpened FALSE!"));
  PlxStatusCode status = 0;
  // A register read with no driver answers all ones and reports its failure through the status
  // pointer.
  EXPECT_EQ(PlxPci_PciRegisterRead(0, 0, 0, 0, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, ApiNoActiveDriver);
  EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), ApiNullParam);
  EXPECT_TRUE(log.Contains("PlxPci_DeviceFind pKey is Null"));
}

// Two matching cards exist, numbered 0 and 1, so asking for number 2 fails.
TEST(PlxSearch, TooFewDevicesAnswers206) {
  LogCapture log;
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(2);
  PlxDeviceKey key = CardKey();
  EXPECT_EQ(PlxPci_DeviceFind(&key, 2), ApiInvalidDeviceInfo);
  EXPECT_TRUE(log.Contains("PlxPci_DeviceFind InvalidDeviceInfo!"));
  // Every driver handle the failed search opened has been closed again.
  EXPECT_EQ(fake.OpenHandles(), 0);  // every driver handle of the search is closed
}

// Numbering runs across the drivers in table order: NX4KIO's card is number 0 and NX4KPLAY's card
// is number 1.
TEST(PlxSearch, TwoDriversOneCardEach) {
  LogCapture log;
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(1);    // index 6
  fake.drivers["NX4KPLAY"].devices.resize(1);  // index 7
  PlxDeviceKey first = CardKey();
  ASSERT_EQ(PlxPci_DeviceFind(&first, 0), ApiSuccess);
  EXPECT_EQ(first.ApiIndex, 6);
  EXPECT_EQ(first.tag, PlxTagValid);
  EXPECT_EQ(first.accessMode, PlxAccessModeDriver);
  EXPECT_TRUE(log.Contains("PlxPci_DeviceFind Success!"));

  // The first search's requests are dropped, so only the second search's finds are counted.
  fake.log.clear();
  PlxDeviceKey second = CardKey();
  ASSERT_EQ(PlxPci_DeviceFind(&second, 1), ApiSuccess);
  EXPECT_EQ(second.ApiIndex, 7);
  // deviceNumber counts within the driver that holds the card, not across the whole search.
  EXPECT_EQ(second.deviceNumber, 0);
  const auto finds = fake.Requests(PlxReqDeviceFind);
  ASSERT_EQ(finds.size(), 2u);
  // NX4KIO is asked for 1. The fake answers ApiInvalidDeviceInfo with the one card it saw in
  // value[0], and NX4KPLAY is then asked for 1 - 1 = 0.
  EXPECT_EQ(finds[0].params.value[0], 1u);
  EXPECT_EQ(finds[1].params.value[0], 0u);  // the second driver is asked for its first
}

// NX2KIO's find call itself fails, so its card must not count. If it did, number 1 would land on
// NX4KIO's first card.
TEST(PlxSearch, FailingDriverDoesNotShiftNumbering) {
  FakePlxDriver fake;
  fake.drivers["NX2KIO"].devices.resize(1);  // index 2: its find request fails
  fake.drivers["NX4KIO"].devices.resize(2);  // index 6
  // std::nullopt hands every other request to the fake's Serve.
  fake.override = [](const std::string& path, uint32_t code, PlxIoctlParams&) -> std::optional<bool> {
    if (code == PlxReqDeviceFind && path.find("NX2KIO") != std::string::npos) return false;
    return std::nullopt;
  };
  PlxDeviceKey key = CardKey();
  ASSERT_EQ(PlxPci_DeviceFind(&key, 1), ApiSuccess);
  EXPECT_EQ(key.ApiIndex, 6);
  EXPECT_EQ(key.deviceNumber, 1);  // the second card, not the first
}

// ---- Open, version, single requests ------------------------------------------------------

TEST(PlxOpen, WrongDriverVersionLeavesRecordClosed) {
  // 0x060300 differs from the default 0x060301 that DriverVersionFailsWhenTheRequestFails expects
  // from an open device, so the open is refused. The handle opened for the version check is closed
  // again.
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(1);
  fake.drivers["NX4KIO"].version = 0x060300;
  PlxDeviceKey key = CardKey();
  PlxDeviceObject device{};
  EXPECT_EQ(PlxPci_DeviceOpen(&key, &device), ApiInvalidDriverVersion);
  EXPECT_NE(device.tag, PlxTagValid);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// A record that is already valid is refused without a new driver handle. Closing it twice fails
// the second time, and that leaves no handle open.
TEST(PlxOpen, OpenRecordRefusesASecondOpen) {
  FakePlxDriver fake;
  fake.drivers["NX4KIO"].devices.resize(1);
  PlxDeviceKey key = CardKey();
  PlxDeviceObject device{};
  ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), ApiSuccess);
  EXPECT_EQ(PlxPci_DeviceOpen(&key, &device), ApiInvalidDeviceInfo);
  EXPECT_EQ(fake.OpenHandles(), 1);
  EXPECT_EQ(PlxPci_DeviceClose(&device), ApiSuccess);
  EXPECT_EQ(PlxPci_DeviceClose(&device), ApiInvalidDeviceInfo);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST_F(OpenDevice, DriverVersionFailsWhenTheRequestFails) {
  uint8_t major = 9, minor = 9, revision = 9;
  ASSERT_EQ(PlxPci_DriverVersion(&device, &major, &minor, &revision), ApiSuccess);
  // The three parts are packed back into one number: major 6, minor 3 and revision 1 give
  // 0x060301.
  EXPECT_EQ((major << 16) | (minor << 8) | revision, 0x060301);
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams&) -> std::optional<bool> {
    if (code == PlxReqDriverVersion) return false;
    return std::nullopt;
  };
  EXPECT_NE(PlxPci_DriverVersion(&device, &major, &minor, &revision), ApiSuccess);
  // The outputs were preset to 9, so this shows a failed request clears all three.
  EXPECT_EQ(major | minor | revision, 0);
}

// A request whose call fails, or that the driver answers without a status, must never
// read as success.
TEST_F(OpenDevice, FailedRequestNeverReadsAsSuccess) {
  // Two failure modes are checked against every entry point: the call fails, or the call succeeds
  // but the driver leaves the status untouched.
  for (const bool callFails : {true, false}) {
    fake.override = [callFails](const std::string&, uint32_t, PlxIoctlParams&) -> std::optional<bool> {
      return !callFails;  // no status written either way
    };
    SCOPED_TRACE(callFails ? "call fails" : "no status written");
    // The status is preset to ApiSuccess, so the check below sees that the read overwrote it.
    PlxStatusCode status = ApiSuccess;
    uint32_t value = 0;
    PlxInterruptMask mask{};
    nxplat::IoWindow* window = nullptr;
    EXPECT_NE(PlxPci_DeviceReset(&device), ApiSuccess);
    PlxPci_PlxRegisterRead(&device, 0x6C, &status);
    EXPECT_NE(status, ApiSuccess);
    EXPECT_NE(PlxPci_PlxRegisterWrite(&device, 0x6C, 1), ApiSuccess);
    EXPECT_NE(PlxPci_EepromReadByOffset(&device, 0, &value), ApiSuccess);
    // A failed EEPROM read leaves all ones in the output, not the 0 preset above.
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_NE(PlxPci_PciBarSpaceRead(&device, 3, 0, &value, 4, PlxBarAccess32Bit, 0), ApiSuccess);
    EXPECT_NE(PlxPci_InterruptEnable(&device, &mask), ApiSuccess);
    EXPECT_NE(PlxPci_DmaChannelOpen(&device, 0, nullptr), ApiSuccess);
    EXPECT_NE(PlxPci_DmaControl(&device, 0, PlxDmaAbort), ApiSuccess);
    EXPECT_NE(PlxPci_PciBarMap(&device, 2, &window), ApiSuccess);
    EXPECT_EQ(window, nullptr);
  }
}

// ---- BAR mappings -------------------------------------------------------------------------

TEST_F(OpenDevice, BarMapsAreUseCounted) {
  nxplat::IoWindow* first = nullptr;
  nxplat::IoWindow* second = nullptr;
  ASSERT_EQ(PlxPci_PciBarMap(&device, 2, &first), ApiSuccess);
  ASSERT_EQ(PlxPci_PciBarMap(&device, 2, &second), ApiSuccess);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(fake.Requests(PlxReqBarMap).size(), 1u);

  // The window address is kept in a separate variable, because an unmap writes null into the
  // pointer it is given.
  nxplat::IoWindow* address = first;
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &address), ApiSuccess);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(fake.Requests(PlxReqBarUnmap).size(), 0u);  // one use remains

  address = first;
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &address), ApiSuccess);
  ASSERT_EQ(fake.Requests(PlxReqBarUnmap).size(), 1u);
  EXPECT_EQ(fake.Requests(PlxReqBarUnmap)[0].params.value[0], 2u);
  EXPECT_EQ(fake.Requests(PlxReqBarUnmap)[0].params.value[1], reinterpret_cast<uintptr_t>(first));

  address = first;
  // Once the last use is gone the address is refused by the layer itself, with no request to the
  // driver.
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &address), ApiInvalidAddress);
  EXPECT_EQ(fake.Requests(PlxReqBarUnmap).size(), 1u);
}

// The window is preset to a non-null value to show a refused map clears it.
TEST_F(OpenDevice, BarIndexAboveFiveIsRefused) {
  nxplat::IoWindow* window = reinterpret_cast<nxplat::IoWindow*>(uintptr_t{0x1234});
  EXPECT_EQ(PlxPci_PciBarMap(&device, 6, &window), ApiInvalidIndex);
  EXPECT_EQ(window, nullptr);
  uint32_t word = 0;
  EXPECT_EQ(PlxPci_PciBarSpaceRead(&device, 6, 0, &word, 4, PlxBarAccess32Bit, 0), ApiInvalidIndex);
  // Both BAR 6 calls are refused before any request reaches the driver.
  EXPECT_TRUE(fake.log.empty());
}

// Mappings are matched by their whole address: one that agrees only in its low 32 bits
// is not the mapping.
TEST_F(OpenDevice, UnmapMatchesTheFullAddress) {
  // The address has bits above 32, so an alias can match its low half. The test assumes a 64-bit
  // build.
  const uint64_t mapped = 0x00007F0012345000ull;
  fake.override = [mapped](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code != PlxReqBarMap) return std::nullopt;
    p.status = ApiSuccess;
    p.value[1] = mapped;  // never touched by the layer
    return true;
  };
  nxplat::IoWindow* window = nullptr;
  ASSERT_EQ(PlxPci_PciBarMap(&device, 3, &window), ApiSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(window), mapped);
  // This alias keeps only the low 32 bits, 0x12345000.
  nxplat::IoWindow* alias = reinterpret_cast<nxplat::IoWindow*>(uintptr_t{mapped & 0xFFFFFFFFull});
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &alias), ApiInvalidAddress);
  EXPECT_TRUE(fake.Requests(PlxReqBarUnmap).empty());
}

// ---- Notifications ---------------------------------------------------------------------------

TEST_F(OpenDevice, NotificationRegisterWaitCancel) {
  // The walk covers a wait before registering, registering, a repeat registration, a time-out, a
  // wait that is met, and cancel.
  PlxNotifyObject notify{};
  PlxInterruptMask mask{};
  mask.select = PlxIntLocal1;
  // A wait on a record that was never registered fails at once.
  EXPECT_EQ(PlxPci_NotificationWait(&device, &notify, 0), ApiFailed);  // not registered
  ASSERT_EQ(PlxPci_NotificationRegisterFor(&device, &mask, &notify), ApiSuccess);
  EXPECT_EQ(notify.tag, PlxTagValid);
  const uint64_t event = notify.eventHandle;
  ASSERT_NE(event, 0u);
  ASSERT_EQ(fake.Requests(PlxReqNotifyRegister).size(), 1u);
  // The record's own address goes to the driver in value[0]; the fake uses it as the key of the
  // mask.
  EXPECT_EQ(fake.Requests(PlxReqNotifyRegister)[0].params.value[0], reinterpret_cast<uintptr_t>(&notify));

  // Registered already: no second event, no second registration.
  EXPECT_EQ(PlxPci_NotificationRegisterFor(&device, &mask, &notify), ApiSuccess);
  EXPECT_EQ(notify.eventHandle, event);
  EXPECT_EQ(fake.Requests(PlxReqNotifyRegister).size(), 1u);

  // Nothing has been raised yet, so the wait of 5 ends in a time-out.
  EXPECT_EQ(PlxPci_NotificationWait(&device, &notify, 5), ApiWaitTimeout);
  // Local1 is in the registered mask, so the fake signals this record's event.
  fake.Raise(PlxIntLocal1);
  EXPECT_EQ(PlxPci_NotificationWait(&device, &notify, 1000), ApiSuccess);
  EXPECT_EQ(PlxPci_NotificationWait(&device, &notify, 0), ApiWaitTimeout);  // the wait reset it

  EXPECT_EQ(PlxPci_NotificationCancel(&device, &notify), ApiSuccess);
  EXPECT_EQ(notify.tag, PlxTagInvalid);
  // CloseObject fails on the event handle, which shows cancel already closed the event.
  EXPECT_FALSE(nxplat::CloseObject(reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(event))));  // closed
  // A second cancel of the same record fails.
  EXPECT_EQ(PlxPci_NotificationCancel(&device, &notify), ApiFailed);
}

// The driver's refusal code is passed back to the caller unchanged. No event is kept, and the
// handle is left at zero.
TEST_F(OpenDevice, RefusedRegistrationClosesItsEvent) {
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code != PlxReqNotifyRegister) return std::nullopt;
    p.status = 0x209;
    return true;
  };
  PlxNotifyObject notify{};
  PlxInterruptMask mask{};
  mask.select = PlxIntLocal1;
  EXPECT_EQ(PlxPci_NotificationRegisterFor(&device, &mask, &notify), 0x209u);
  EXPECT_NE(notify.tag, PlxTagValid);
  EXPECT_EQ(notify.eventHandle, 0u);
}

// ---- Waited block transfers -------------------------------------------------------------------

TEST_F(OpenDevice, BlockTransferChannelChecks) {
  PlxDmaParams params{};
  // With a wait, channel 4 is refused before any request is sent.
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 4, &params, 100), ApiDmaChannelInvalid);
  EXPECT_TRUE(fake.log.empty());
  // Without a wait the layer does not check the channel, and channel 4 goes to the driver in
  // value[0].
  PlxPci_DmaTransferBlock(&device, 4, &params, 0);  // unwaited: the driver decides
  ASSERT_EQ(fake.Requests(PlxReqDmaTransferBlock).size(), 1u);
  EXPECT_EQ(fake.Requests(PlxReqDmaTransferBlock)[0].params.value[0], 4u);
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 0, nullptr, 100), ApiNullParam);
}

// A waited block registers for its channel's done interrupt first, then starts the block, waits,
// and cancels. The fake raises done during the block request itself, so a registration made after
// the start would miss it.
TEST_F(OpenDevice, BlockTransferWaitsForItsDoneInterrupt) {
  std::vector<uint8_t> buffer(64);
  PlxDmaParams params{};
  params.hostAddress = reinterpret_cast<uintptr_t>(buffer.data());
  params.byteCount = 64;
  params.direction = PlxDmaCardToHost;
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 1, &params, 1000), ApiSuccess);
  const auto sent = fake.Requests(PlxReqDmaTransferBlock);
  ASSERT_EQ(sent.size(), 1u);
  // The host address reaches the driver unchanged.
  EXPECT_EQ(sent[0].params.u.dmaParams.hostAddress, reinterpret_cast<uintptr_t>(buffer.data()));
  ASSERT_EQ(fake.Requests(PlxReqNotifyRegister).size(), 1u);
  // For channel 1 the registration selects 0x20.
  EXPECT_EQ(fake.Requests(PlxReqNotifyRegister)[0].params.u.interruptMask.select, 0x20);
  EXPECT_EQ(fake.Requests(PlxReqNotifyCancel).size(), 1u);
}

// The driver refuses the registration with a status, and the layer then does not start the block.
TEST_F(OpenDevice, FailedRegistrationDoesNotStartTheBlock) {
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code != PlxReqNotifyRegister) return std::nullopt;
    p.status = 0x209;
    return true;
  };
  PlxDmaParams params{};
  EXPECT_NE(PlxPci_DmaTransferBlock(&device, 0, &params, 1000), ApiSuccess);
  EXPECT_TRUE(fake.Requests(PlxReqDmaTransferBlock).empty());
}

// A wait that fails for any reason but its time-out stops the running block before the
// caller gets its buffer back.
TEST_F(OpenDevice, FailedWaitAbortsTheChannel) {
  // The override closes the done event while the block starts. The wait then fails for a reason
  // other than a time-out, which calls for an abort.
  fake.override = [this](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    // The empty check keeps the override off a block that has no registered notification.
    if (code != PlxReqDmaTransferBlock || fake.notifications.empty()) return std::nullopt;
    // The block starts, but its done event is gone before anyone waits on it.
    nxplat::CloseObject(
        reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(fake.notifications.back()->eventHandle)));
    p.status = ApiSuccess;
    return true;
  };
  PlxDmaParams params{};
  EXPECT_NE(PlxPci_DmaTransferBlock(&device, 0, &params, 1000), ApiSuccess);
  const auto controls = fake.Requests(PlxReqDmaControl);
  ASSERT_EQ(controls.size(), 1u);
  // The abort is sent for channel 0, the block's own channel.
  EXPECT_EQ(controls[0].params.value[0], 0u);
  EXPECT_EQ(controls[0].params.value[1], PlxDmaAbort);
  // The next block gets a working done event again.
  fake.override = nullptr;
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 0, &params, 1000), ApiSuccess);
}

// Done events are reused from block to block; a done that came in late for an earlier
// block must not end the wait of the next one.
TEST_F(OpenDevice, LateDoneOfAnEarlierBlockDoesNotEndTheNextWait) {
  // The first block never finishes. Its done is raised while its cancel is served, after its wait
  // has timed out; the raise runs before Serve removes the mask, so the event is signalled.
  fake.override = [this](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code == PlxReqDmaTransferBlock) {
      p.status = ApiSuccess;  // started, never done
      return true;
    }
    // Raise runs before Serve removes the mask, so the event is still registered and becomes
    // signalled.
    if (code == PlxReqNotifyCancel) fake.Raise(PlxIntDmaDone(0));  // just too late
    return std::nullopt;
  };
  PlxDmaParams params{};
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 0, &params, 10), ApiWaitTimeout);
  fake.override = [](const std::string&, uint32_t code, PlxIoctlParams& p) -> std::optional<bool> {
    if (code != PlxReqDmaTransferBlock) return std::nullopt;
    p.status = ApiSuccess;
    return true;
  };
  // The second block also never finishes. It can time out only if the layer cleared the leftover
  // signal on the reused event before waiting.
  EXPECT_EQ(PlxPci_DmaTransferBlock(&device, 0, &params, 10), ApiWaitTimeout);
  // Each block registers its own notification, two in all.
  EXPECT_EQ(fake.Requests(PlxReqNotifyRegister).size(), 2u);
}
