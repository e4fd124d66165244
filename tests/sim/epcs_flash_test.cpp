#include "EpcsFlash.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace nxsim;

namespace {

// A part with its cells and the time of the next access; `now` moves only when a test
// moves it.
struct Part {
  EpcsFlashState state{};
  std::vector<uint8_t> cells;
  int64_t now = 0;
  EpcsBacking* backing = nullptr;
  EpcsFlash Flash() { return EpcsFlash(state, cells.data(), cells.size(), now, backing); }
};

// Drives the flash's pins the way the host programmer does: one pin change per step,
// bits shifted in on the rising clock edge, DATA read after it.
class FlashHost {
 public:
  explicit FlashHost(Part& part) : m_part(part) { Set(); }

  void Select() { m_ncs = 0, Set(); }
  void Deselect() { m_ncs = 1, Set(); }
  void SendBit(uint32_t bit) {
    m_dclk = 0, Set();
    m_asdi = bit & 1, Set();
    m_dclk = 1, Set();
  }
  void Send(uint8_t byte) {
    for (int i = 7; i >= 0; --i) SendBit((byte >> i) & 1);
  }
  uint8_t Receive() {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      m_dclk = 0, Set();
      m_dclk = 1, Set();
      value = static_cast<uint8_t>((value << 1) | m_part.Flash().Data());
    }
    return value;
  }
  void Command(std::initializer_list<uint8_t> bytes) {
    Select();
    for (uint8_t b : bytes) Send(b);
    Deselect();
  }
  uint8_t SiliconId() {
    Select();
    for (uint8_t b : {0xAB, 0x00, 0x00, 0x00}) Send(b);
    const uint8_t id = Receive();
    Deselect();
    return id;
  }
  // Status bytes read in one frame, time standing still, until WIP clears (at most
  // limit); their count.
  int PollReady(int limit = 1000) {
    Select();
    Send(kEpcsReadStatus);
    int reads = 0;
    while (reads < limit) {
      ++reads;
      if ((Receive() & kEpcsStatusWip) == 0) break;
    }
    Deselect();
    return reads;
  }
  uint8_t Status() {
    Select();
    Send(kEpcsReadStatus);
    const uint8_t status = Receive();
    Deselect();
    return status;
  }
  void Program(uint32_t address, const std::vector<uint8_t>& bytes) {
    Command({kEpcsWriteEnable});
    Select();
    for (uint8_t b : {uint8_t(0x02), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}) Send(b);
    for (uint8_t b : bytes) Send(b);
    Deselect();
  }
  std::vector<uint8_t> Read(uint32_t address, size_t count) {
    Select();
    for (uint8_t b : {uint8_t(0x03), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}) Send(b);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = Receive();
    Deselect();
    return out;
  }

 private:
  void Set() { m_part.Flash().Drive(m_ncs, m_dclk, m_asdi); }

  Part& m_part;
  uint32_t m_ncs = 1, m_dclk = 0, m_asdi = 0;
};

struct Device : Part {
  explicit Device(uint32_t density) {
    cells.assign(EpcsDeviceBytes(density), 0xFF);
    EpcsFlashInit(state, density);
  }
  FlashHost host{*this};
};

std::vector<uint8_t> Pattern(size_t n, unsigned seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

TEST(EpcsFlash, SiliconIdAndSizeByDensity) {
  struct Case {
    uint32_t density;
    uint8_t id;
    uint32_t bytes;
  };
  for (const Case& c : {Case{kEpcs1, 0x10, 131072}, Case{kEpcs4, 0x12, 524288}, Case{kEpcs16, 0x14, 2097152},
                        Case{kEpcsAbsent, 0xFF, 0}, Case{7, 0xFF, 0}}) {
    Device d(c.density);
    EXPECT_EQ(EpcsDeviceBytes(c.density), c.bytes) << c.density;
    EXPECT_EQ(d.host.SiliconId(), c.id) << c.density;
    EXPECT_EQ(d.host.SiliconId(), c.id) << c.density << " (again)";
  }
}

TEST(EpcsFlash, CellsSmallerThanTheDeviceActAbsent) {
  Part part;
  EpcsFlashInit(part.state, kEpcs4);
  part.cells.assign(EpcsDeviceBytes(kEpcs1), 0xFF);
  FlashHost host(part);
  EXPECT_EQ(host.SiliconId(), 0xFF);
  host.Command({kEpcsWriteEnable});
  host.Command({kEpcsBulkErase});
  EXPECT_EQ(part.state.bulkErases, 0u);
}

TEST(EpcsFlash, PageProgramAndReadBack) {
  Device d(kEpcs1);
  const auto page0 = Pattern(256), tail = Pattern(44, 7);
  d.host.Program(0, page0);
  EXPECT_EQ(d.host.PollReady(5), 5) << "busy however often it is asked";
  d.now += kEpcsPageProgramNs;
  EXPECT_EQ(d.host.PollReady(), 1) << "done once its time has passed";
  d.host.Program(256, tail);
  d.now += kEpcsPageProgramNs;
  EXPECT_EQ(d.state.pagePrograms, 2u);
  EXPECT_EQ(d.state.bytesProgrammed, 300u);

  auto back = d.host.Read(0, 512);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 256), page0);
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 256, back.begin() + 300), tail);
  for (size_t i = 300; i < 512; ++i) ASSERT_EQ(back[i], 0xFF) << i;
  EXPECT_EQ(d.cells[1], page0[1]) << "cells hold the bytes as shifted in";
  EXPECT_EQ(d.state.ignoredCommands, 0u);
}

TEST(EpcsFlash, ProgrammingOnlyClearsBitsAndEraseSetsThemAll) {
  Device d(kEpcs1);
  d.host.Program(0x100, {0xF0, 0x3C});
  d.now += kEpcsPageProgramNs;
  d.host.Program(0x100, {0x0F, 0xFF});
  d.now += kEpcsPageProgramNs;
  EXPECT_EQ(d.host.Read(0x100, 2), (std::vector<uint8_t>{0x00, 0x3C}));

  d.host.Command({kEpcsWriteEnable});
  d.host.Command({kEpcsBulkErase});
  EXPECT_EQ(d.state.bulkErases, 1u);
  d.now += EpcsBulkEraseNs(kEpcs1) - 1;
  EXPECT_EQ(d.host.Status() & kEpcsStatusWip, kEpcsStatusWip) << "3 s for an EPCS1, less 1 ns";
  d.now += 1;
  EXPECT_EQ(d.host.Status(), 0);
  EXPECT_EQ(d.host.Read(0x100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// Writes need the write-enable latch and whole bytes; a refused or spoilt command
// leaves the cells as they were.
TEST(EpcsFlash, RefusedWrites) {
  Device d(kEpcs1);
  d.cells[0] = 0x5A;

  d.host.Command({kEpcsBulkErase});  // no write enable
  EXPECT_EQ(d.state.bulkErases, 0u);

  d.host.Select();  // write enable with a ninth bit does not latch
  d.host.Send(kEpcsWriteEnable);
  d.host.SendBit(1);
  d.host.Deselect();
  d.host.Command({kEpcsBulkErase});

  d.host.Select();  // page program without write enable
  for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00}) d.host.Send(b);
  d.host.Deselect();

  d.host.Command({0x9F});  // a command the device does not know

  d.host.Command({kEpcsWriteEnable});
  d.host.Select();  // cut in the middle of a data byte
  for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0x00}) d.host.Send(b);
  d.host.SendBit(0);
  d.host.Deselect();

  EXPECT_EQ(d.cells[0], 0x5A);
  EXPECT_EQ(d.state.bulkErases, 0u);
  EXPECT_EQ(d.state.pagePrograms, 0u);
  EXPECT_EQ(d.state.ignoredCommands, 6u);
}

TEST(EpcsFlash, OverlongPageWrapsWithinThePageKeepingTheLastBytes) {
  Device d(kEpcs1);
  std::vector<uint8_t> data(260);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  d.host.Program(0x200, data);
  d.now += kEpcsPageProgramNs;
  auto back = d.host.Read(0x200, 256);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back[i], (256 + i) & 0xFF) << i;
  for (size_t i = 4; i < 256; ++i) EXPECT_EQ(back[i], i) << i;
  EXPECT_EQ(d.host.Read(0x300, 1)[0], 0xFF) << "the next page is untouched";
}

TEST(EpcsFlash, ReadWrapsAtTheEndAndIgnoresHighAddressBits) {
  Device d(kEpcs1);
  d.cells.front() = 0x11;
  d.cells.back() = 0x22;
  EXPECT_EQ(d.host.Read(0x01FFFF, 2), (std::vector<uint8_t>{0x22, 0x11}));
  EXPECT_EQ(d.host.Read(0xFE0000, 1)[0], 0x11) << "0xFE0000 is address 0 of a 1 Mbit part";
}

TEST(EpcsFlash, StuckBusyNeverClearsAndRefusesOtherCommands) {
  Device d(kEpcs4);
  d.state.stuckBusy = 1;
  d.host.Command({kEpcsWriteEnable});
  d.host.Command({kEpcsBulkErase});
  EXPECT_EQ(d.host.PollReady(5000), 5000);
  EXPECT_EQ(d.host.PollReady(10), 10) << "a new frame sees it busy too";
  EXPECT_EQ(d.host.SiliconId(), 0xFF) << "only the status answers while busy";
  d.host.Program(0, {0x00});
  EXPECT_EQ(d.state.pagePrograms, 0u);
}

TEST(EpcsFlash, BusyRefusesCommandsUntilItsTimeHasPassed) {
  Device d(kEpcs1);
  d.host.Program(0, {0x00});
  EXPECT_EQ(d.host.Read(0, 1)[0], 0xFF) << "a read while busy is not answered";
  d.now += kEpcsPageProgramNs;
  EXPECT_EQ(d.host.Read(0, 1)[0], 0x00) << "nobody polled the status: done all the same";
}

// A host that stops in the middle (killed) and a new one that takes the pins: raising
// nCS inside a byte ends the command without programming; an erase runs on alone.
TEST(EpcsFlash, HostThatStopsHalfWayLeavesNothingHalfDone) {
  Device d(kEpcs1);
  d.host.Command({kEpcsWriteEnable});
  d.host.Select();
  for (uint8_t b : {0x02, 0x00, 0x01, 0x00, 0x12}) d.host.Send(b);
  for (int bit = 0; bit < 5; ++bit) d.host.SendBit(0);  // stopped inside the second data byte
  d.host.Deselect();                                    // the next host's idle pins
  EXPECT_EQ(d.cells[0x100], 0xFF);
  EXPECT_EQ(d.state.pagePrograms, 0u);
  EXPECT_EQ(d.host.SiliconId(), 0x10) << "not busy: nothing was programmed";

  d.host.Command({kEpcsWriteEnable});
  d.host.Command({kEpcsBulkErase});
  d.now += EpcsBulkEraseNs(kEpcs1) / 2;
  EXPECT_EQ(d.host.SiliconId(), 0xFF) << "still erasing";
  d.now += EpcsBulkEraseNs(kEpcs1) / 2;
  EXPECT_EQ(d.host.SiliconId(), 0x10);
}

// The keeper of the cells refuses: the part changes nothing and says so in its status
// until the next write enable.
TEST(EpcsFlash, ChangeThatCannotBeKeptFailsInTheStatus) {
  struct Refusing : EpcsBacking {
    bool Program(uint32_t, const uint8_t*, uint32_t) override { return ++programs, false; }
    bool Erase() override { return ++erases, false; }
    int programs = 0, erases = 0;
  } refusing;
  Device d(kEpcs1);
  d.cells[0] = 0x5A;
  d.backing = &refusing;
  d.host.Program(0, {0x00});
  d.now += kEpcsPageProgramNs;
  EXPECT_EQ(d.host.Status(), kEpcsStatusProgramError);
  EXPECT_EQ(d.cells[0], 0x5A);
  d.host.Command({kEpcsWriteEnable});
  d.host.Command({kEpcsBulkErase});
  d.now += EpcsBulkEraseNs(kEpcs1);
  EXPECT_EQ(d.host.Status(), kEpcsStatusEraseError);
  EXPECT_EQ(d.cells[0], 0x5A);
  EXPECT_EQ(refusing.programs, 1);
  EXPECT_EQ(refusing.erases, 1);
  EXPECT_EQ(d.state.pagePrograms + d.state.bulkErases, 0u);
}

}  // namespace
