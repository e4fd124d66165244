// The I2C masters over the simulated FPGA port and chips: transaction shapes, faults,
// bit fields, shadows, routing and the exclusion of transfers across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chips_rig.h"
#include "hardware_test_access.h"

using namespace chipstest;

namespace {

constexpr uint8_t kTvp = 0xB8;  // 7-bit 0x5C
constexpr uint8_t kSaa = 0x8C;  // 7-bit 0x46
constexpr uint8_t kTvp7 = 0x5C;
constexpr uint8_t kSaa7 = 0x46;

class IicMasterTest : public FastClockTest {
 protected:
  ChipsRig rig;
};

TEST_F(IicMasterTest, EngineTransactionsOneByteEach) {
  uint64_t mark = rig.Mark();
  const uint8_t data[3] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(rig.master.Write(kTvp, 0x10, data, 3));
  EXPECT_EQ(rig.Record(mark),
            "S 5C W A | 10 A | 11 A | P\n"
            "S 5C W A | 11 A | 22 A | P\n"
            "S 5C W A | 12 A | 33 A | P\n");

  mark = rig.Mark();
  uint8_t in[2] = {0, 0};
  EXPECT_TRUE(rig.master.Read(kTvp | 1, 0x11, in, 2));
  EXPECT_EQ(in[0], 0x22);
  EXPECT_EQ(in[1], 0x33);
  EXPECT_EQ(rig.Record(mark),
            "S 5C W A | 11 A | Sr 5C R A | <22 N | P\n"
            "S 5C W A | 12 A | Sr 5C R A | <33 N | P\n");

  // A count of 0 moves nothing, whatever the operation.
  mark = rig.Mark();
  uint8_t shadow[256] = {};
  EXPECT_TRUE(rig.master.Write(kTvp, 0x10, nullptr, 0));
  EXPECT_TRUE(rig.master.Read(kTvp, 0x10, nullptr, 0));
  EXPECT_TRUE(rig.master.WriteShadowed(kTvp, 0x10, data, 0, shadow));
  EXPECT_EQ(rig.Record(mark), "");
  EXPECT_EQ(rig.starts, 7u);  // three writes, two reads of two STARTs each
}

TEST_F(IicMasterTest, FaultsFailTheTransferAndFillReadsWith0xFF) {
  struct Case {
    const char* name;
    std::function<void(ChipsRig&)> fault;
    const char* writeRecord;  // the first transaction the write left
  };
  const Case cases[] = {
      {"address not acknowledged", [](ChipsRig& r) { r.With([&](auto&) { r.Chip(kTvp7).present = 0; }); }, "S 5C W N"},
      {"data not acknowledged", [](ChipsRig& r) { r.With([&](auto&) { r.Chip(kTvp7).nackData = 1; }); },
       "S 5C W A | 40 N"},
      {"engine stays busy", [](ChipsRig& r) { r.busyStuck = true; }, nullptr},
      {"read START not acknowledged", [](ChipsRig& r) { r.nackReadStart = true; }, "S 5C W A | 40 A | 01 A | P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipsRig r;
    r.SetRegister(kTvp7, 0x40, 0x5A);
    c.fault(r);
    const uint64_t mark = r.Mark();
    const uint8_t one = 0x01;
    const BOOL wrote = r.master.Write(kTvp, 0x40, &one, 1);
    if (c.writeRecord) {
      EXPECT_EQ(r.Record(mark).substr(0, std::strlen(c.writeRecord)), c.writeRecord);
    }
    if (std::string(c.name) != "read START not acknowledged") {
      EXPECT_FALSE(wrote);
    }
    uint8_t in[3] = {1, 2, 3};
    EXPECT_FALSE(r.master.Read(kTvp, 0x40, in, 3));
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  }
}

TEST_F(IicMasterTest, ReadFailingAtItsSecondByteLeavesEveryByte0xFF) {
  rig.SetRegister(kTvp7, 0x20, 0x12);
  rig.SetRegister(kTvp7, 0x21, 0x34);
  rig.goneChip = kTvp7;
  rig.goneAfterStarts = 2;  // the first byte's two STARTs pass
  uint8_t in[2] = {0, 0};
  EXPECT_FALSE(rig.master.Read(kTvp, 0x20, in, 2));
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(in[1], 0xFF);
}

TEST_F(IicMasterTest, BitFieldsReplaceOnlyTheirBits) {
  struct Case {
    uint8_t before, value, shift, width, after;
  };
  const Case cases[] = {
      {0xFF, 0x00, 6, 2, 0x3F}, {0x00, 0x05, 0, 3, 0x05}, {0xF0, 0x07, 0, 3, 0xF7}, {0xAA, 0x01, 0, 0, 0xAA},
      {0x12, 0xC3, 0, 8, 0xC3}, {0x12, 0xC3, 0, 9, 0xC3}, {0x00, 0xFF, 4, 1, 0x10}, {0x5A, 0xFF, 8, 2, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << int(c.shift) << " width " << int(c.width));
    rig.SetRegister(kSaa7, 0x61, c.before);
    EXPECT_TRUE(rig.master.WriteBits(kSaa, kSaa, 0x61, &c.value, c.shift, c.width));
    EXPECT_EQ(rig.Register(kSaa7, 0x61), c.after);
  }
}

TEST_F(IicMasterTest, BitFieldWhoseReadFailsWritesNothing) {
  rig.SetRegister(kSaa7, 0x61, 0x0F);
  rig.nackReadStart = true;
  const uint64_t mark = rig.Mark();
  const uint8_t value = 1;
  EXPECT_FALSE(rig.master.WriteBits(kSaa, kSaa, 0x61, &value, 7, 1));
  EXPECT_EQ(rig.Register(kSaa7, 0x61), 0x0F);
  EXPECT_TRUE(rig.Writes(kSaa7, mark).empty()) << rig.Record(mark);
}

TEST_F(IicMasterTest, ShadowFollowsTheBytesWritten) {
  uint8_t shadow[256];
  std::memset(shadow, 0xEE, sizeof shadow);
  const uint8_t data[3] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(rig.master.WriteShadowed(kTvp, 0x10, data, 3, shadow));
  EXPECT_EQ(std::vector<uint8_t>(shadow + 0x10, shadow + 0x13), std::vector<uint8_t>(data, data + 3));
  EXPECT_EQ(rig.Register(kTvp7, 0x12), 0x33);

  // ReadShadow never touches the bus.
  uint64_t mark = rig.Mark();
  uint8_t out[3] = {};
  EXPECT_TRUE(rig.master.ReadShadow(kTvp, 0x10, out, 3, shadow));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(data, data + 3));
  EXPECT_EQ(rig.Record(mark), "");

  // Past index 255: refused, nothing moves, the shadow stays.
  EXPECT_FALSE(rig.master.WriteShadowed(kTvp, 0xFE, data, 3, shadow));
  EXPECT_FALSE(rig.master.ReadShadow(kTvp, 0xFE, out, 3, shadow));
  EXPECT_EQ(rig.Record(mark), "");
  EXPECT_EQ(shadow[0xFE], 0xEE);

  // The second byte is lost: the write fails and the shadow keeps its old byte there.
  rig.goneChip = kTvp7;
  rig.goneAfterStarts = rig.starts + 1;
  const uint8_t next[3] = {0x44, 0x55, 0x66};
  EXPECT_FALSE(rig.master.WriteShadowed(kTvp, 0x20, next, 2, shadow));
  EXPECT_EQ(shadow[0x20], 0x44);
  EXPECT_EQ(shadow[0x21], 0xEE);
  // The plain write says so too.
  EXPECT_FALSE(rig.master.Write(kTvp, 0x20, next, 3));

  // A shadowed bit field: from the shadow's byte, written through.
  rig.goneAfterStarts = 0;
  rig.With([&](auto&) { rig.Chip(kTvp7).present = 1; });
  shadow[0x30] = 0xF0;
  const uint8_t value = 0x3;
  EXPECT_TRUE(rig.master.WriteBitsShadowed(kTvp, kTvp, 0x30, &value, 0, 2, shadow));
  EXPECT_EQ(shadow[0x30], 0xF3);
  EXPECT_EQ(rig.Register(kTvp7, 0x30), 0xF3);
}

TEST_F(IicMasterTest, ProductMasterAlwaysUsesTheEngine) {
  HardwareTestAccess::UsePro(rig.master) = FALSE;
  const uint8_t value = 0x42;
  EXPECT_TRUE(rig.master.Write(kTvp, 0x05, &value, 1));
  EXPECT_EQ(rig.strobes, 0u);
  EXPECT_EQ(rig.engineCommands, 3u);
  EXPECT_EQ(HardwareTestAccess::UsePro(rig.master), TRUE);
  EXPECT_EQ(rig.Register(kTvp7, 0x05), 0x42);
}

TEST_F(IicMasterTest, BitBangedMasterMovesTheSameBytes) {
  CIicMasterPro router(&rig.fpga, &rig.globals);  // m_bUsePro 0: the bit-banged master
  uint64_t mark = rig.Mark();
  const uint8_t data[2] = {0xA5, 0x3C};
  EXPECT_TRUE(router.Write(kSaa, 0x70, data, 2));
  EXPECT_EQ(rig.engineCommands, 0u);
  EXPECT_GT(rig.strobes, 0u);
  EXPECT_EQ(rig.Record(mark), "S 46 W A | 70 A | A5 A | 3C A | P\n");

  mark = rig.Mark();
  uint8_t in[2] = {};
  EXPECT_TRUE(router.Read(kSaa | 1, 0x70, in, 2));
  EXPECT_EQ(in[0], 0xA5);
  EXPECT_EQ(in[1], 0x3C);
  EXPECT_EQ(rig.Record(mark), "S 46 W A | 70 A | Sr 46 R A | <A5 A | <3C N | P\n");

  const uint8_t field = 0;
  EXPECT_TRUE(router.WriteBits(kSaa, kSaa, 0x70, &field, 0, 4));
  EXPECT_EQ(rig.Register(kSaa7, 0x70), 0xA0);

  // Nobody at the address: both directions fail, the read gives 0xFF.
  rig.With([&](auto&) { rig.Chip(kSaa7).present = 0; });
  EXPECT_FALSE(router.Write(kSaa, 0x70, data, 2));
  EXPECT_FALSE(router.Read(kSaa, 0x70, in, 2));
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(in[1], 0xFF);
}

TEST_F(IicMasterTest, BitBangedMasterGivesUpWhenTheStrobeNeverCompletes) {
  CIicMasterPro router(&rig.fpga, &rig.globals);
  rig.strobeStuck = true;
  const uint8_t data = 0x12;
  const uint64_t before = rig.strobes;
  EXPECT_FALSE(router.Write(kSaa, 0x10, &data, 1));
  // The first pin step's bounded wait ends the transfer (with the STOP it still
  // tries), instead of a wait for every one of the hundred or so pin steps.
  EXPECT_LT(rig.strobes - before, 8u);
}

// Plain transfers and bit-field transfers from several threads never meet on the bus:
// every transaction in the record is whole and every register gets its own value.
TEST_F(IicMasterTest, TransfersOfAllKindsAreExclusive) {
  constexpr int kRounds = 60;
  const uint64_t mark = rig.Mark();
  std::atomic<bool> failed{false};
  std::thread plain([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t v = uint8_t(i);
      if (!rig.master.Write(kTvp, uint8_t(0x80 + (i % 16)), &v, 1)) failed = true;
      uint8_t back = 0;
      if (!rig.master.Read(kTvp, uint8_t(0x80 + (i % 16)), &back, 1) || back != v) failed = true;
    }
  });
  std::thread fields([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t v = uint8_t(i & 0x0F);
      if (!rig.master.WriteBits(kSaa, kSaa, uint8_t(0x20 + (i % 8)), &v, 4, 4)) failed = true;
    }
  });
  std::thread shadowed([&] {
    uint8_t shadow[256] = {};
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t v = uint8_t(0xC0 | (i & 0x3F));
      if (!rig.master.WriteShadowed(kSaa, 0x40, &v, 1, shadow)) failed = true;
    }
  });
  plain.join();
  fields.join();
  shadowed.join();
  EXPECT_FALSE(failed);

  // Each line is one transaction addressed to one chip from START to STOP.
  std::istringstream lines(rig.Record(mark));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const std::string address = line.substr(2, 2);
    EXPECT_EQ(line.back(), 'P') << line;
    for (size_t at = line.find("Sr "); at != std::string::npos; at = line.find("Sr ", at + 1)) {
      EXPECT_EQ(line.substr(at + 3, 2), address) << line;
    }
  }
  EXPECT_GT(count, 4 * kRounds);
}

}  // namespace
