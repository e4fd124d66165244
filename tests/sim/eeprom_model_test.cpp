// The simulated settings EEPROM stepped directly: byte and page writes committed at
// STOP, sequential reads, the write cycle, write protection, reads that fail, seeds and
// the file it keeps its bytes in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChipBus.h"
#include "EepromStore.h"

using namespace nxsim;

namespace {

constexpr uint8_t kRom = chipaddr::kEeprom;
constexpr int64_t kMs = 1'000'000;

class EepromModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_unique<ChipsState>();
    std::memset(state.get(), 0, sizeof *state);
    PowerOnChips(*state, 0x7300, 0x20100, 0xFF);
    SeedEepromBlank(state->eeprom);
  }
  EepromState& rom() { return state->eeprom; }
  ChipBus Bus(int64_t t) { return ChipBus(*state, t); }

  // A write transaction at time t: START W, word address, bytes, then STOP unless told not to.
  bool Write(int64_t t, uint8_t address, std::vector<uint8_t> bytes, bool stop = true) {
    ChipBus bus = Bus(t);
    if (!bus.Start(kRom, false)) return false;
    bool ok = bus.WriteByte(kRom, address);
    for (uint8_t b : bytes) ok = bus.WriteByte(kRom, b) && ok;
    if (stop) bus.Stop(kRom);
    return ok;
  }
  // Random read: dummy write of the address, repeated START R, n bytes, STOP.
  std::vector<uint8_t> Read(int64_t t, uint8_t address, int n) {
    ChipBus bus = Bus(t);
    std::vector<uint8_t> out;
    if (!bus.Start(kRom, false) || !bus.WriteByte(kRom, address) || !bus.Start(kRom, true)) return out;
    for (int i = 0; i < n; ++i) out.push_back(bus.ReadByte(kRom));
    bus.Stop(kRom);
    return out;
  }

  std::unique_ptr<ChipsState> state;
};

TEST_F(EepromModelTest, BytesAreCommittedOnlyAtStop) {
  ASSERT_TRUE(Write(0, 0x3D, {0x12}, /*stop=*/false));
  EXPECT_EQ(rom().cells[0x3D], 0xFF);
  // A repeated START abandons the latched byte: nothing is written, no write cycle.
  EXPECT_EQ(Read(0, 0x3D, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(rom().commits, 0u);
  // A word address alone (the dummy write of a random read) starts no write cycle.
  ASSERT_TRUE(Write(0, 0x10, {}));
  EXPECT_EQ(rom().commits, 0u);
  EXPECT_TRUE(Bus(0).Start(kRom, false));

  ASSERT_TRUE(Write(0, 0x3D, {0x12}));
  EXPECT_EQ(rom().cells[0x3D], 0x12);
  EXPECT_EQ(rom().commits, 1u);
}

TEST_F(EepromModelTest, WriteCycleRefusesTheAddressUntilItEnds) {
  ASSERT_TRUE(Write(10 * kMs, 0x40, {0x01}));
  EXPECT_FALSE(Bus(10 * kMs).Start(kRom, false));
  EXPECT_FALSE(Bus(14 * kMs).Start(kRom, true));
  EXPECT_EQ(rom().busyNacks, 2u);
  // A write during the cycle is lost, as on the real part.
  EXPECT_FALSE(Write(14 * kMs, 0x41, {0x02}));
  EXPECT_EQ(rom().cells[0x41], 0xFF);
  EXPECT_EQ(Read(15 * kMs, 0x40, 1), std::vector<uint8_t>{0x01});

  rom().writeCycleNs = 0;  // knob: no write cycle
  ASSERT_TRUE(Write(20 * kMs, 0x41, {0x02}));
  EXPECT_TRUE(Write(20 * kMs, 0x42, {0x03}));
  EXPECT_EQ(Read(20 * kMs, 0x41, 2), (std::vector<uint8_t>{0x02, 0x03}));
}

TEST_F(EepromModelTest, PageWritesRollOverWithinThePageAndReadsRunThroughTheArray) {
  // Ten bytes from 0x0E: the page is 0x08-0x0F, so bytes 3-10 land on 0x08-0x0F again.
  ASSERT_TRUE(Write(0, 0x0E, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(rom().commits, 1u);
  EXPECT_EQ(Read(kMs * 10, 0x08, 8), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(rom().cells[0x10], 0xFF);

  // Sequential reads wrap from 255 to 0; a read without an address goes on from there.
  rom().cells[0xFF] = 0xA5;
  rom().cells[0x00] = 0x5A;
  rom().cells[0x01] = 0x77;
  EXPECT_EQ(Read(kMs * 10, 0xFF, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
  ChipBus bus = Bus(kMs * 10);
  ASSERT_TRUE(bus.Start(kRom, true));
  EXPECT_EQ(bus.ReadByte(kRom), 0x77);
  bus.Stop(kRom);
}

TEST_F(EepromModelTest, WriteProtectedPartAcknowledgesButKeepsItsBytes) {
  rom().writeProtect = 1;
  EXPECT_TRUE(Write(0, 0x20, {0x42}));
  EXPECT_EQ(rom().cells[0x20], 0xFF);
  EXPECT_EQ(rom().commits, 0u);
  EXPECT_TRUE(Bus(0).Start(kRom, false));  // no write cycle either
}

// A part that takes two more bytes (a page write's bytes count one by one), then refuses
// every later data byte (1) or acknowledges and drops it (2, its writer killed there),
// while it still answers reads.
TEST_F(EepromModelTest, WriteLimitTakesThatManyBytesThenRefusesOrDropsData) {
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    std::fill(std::begin(rom().cells), std::end(rom().cells), 0xFF);
    rom().writeCycleNs = 0;
    rom().writeLimited = mode;
    rom().writesLeft = 2;
    const bool bTaken = mode == 2;
    ASSERT_TRUE(Write(0, 0x20, {0x01}));
    EXPECT_EQ(Write(0, 0x28, {0x02, 0x03}), bTaken);
    EXPECT_EQ(Write(0, 0x21, {0x04}), bTaken);
    EXPECT_EQ(rom().writesLeft, 0u);
    EXPECT_EQ(Read(0, 0x20, 2), (std::vector<uint8_t>{0x01, 0xFF}));
    EXPECT_EQ(Read(0, 0x28, 2), (std::vector<uint8_t>{0x02, 0xFF}));

    rom().writeLimited = 0;
    EXPECT_TRUE(Write(0, 0x21, {0x04}));
    EXPECT_EQ(Read(0, 0x21, 1), std::vector<uint8_t>{0x04});
  }
}

// A part whose reads fail: the START of a read is not acknowledged (no byte comes back),
// while writes are still taken and committed; with the knob off the written bytes read.
TEST_F(EepromModelTest, ReadNackRefusesReadsAndStillTakesWrites) {
  rom().writeCycleNs = 0;
  rom().readNack = 1;
  EXPECT_TRUE(Read(0, 0x20, 1).empty());
  ChipBus bus = Bus(0);
  EXPECT_TRUE(bus.Start(kRom, false)) << "the dummy write's address";
  EXPECT_TRUE(bus.WriteByte(kRom, 0x20));
  EXPECT_FALSE(bus.Start(kRom, true));
  bus.Stop(kRom);
  EXPECT_EQ(rom().commits, 0u) << "a word address alone commits nothing";
  ASSERT_TRUE(Write(0, 0x20, {0x42}));
  EXPECT_EQ(rom().cells[0x20], 0x42);
  EXPECT_EQ(rom().commits, 1u);

  rom().readNack = 0;
  EXPECT_EQ(Read(0, 0x20, 1), std::vector<uint8_t>{0x42});
}

TEST_F(EepromModelTest, AbsentOrDeafPartAndStuckCells) {
  rom().nackData = 1;
  EXPECT_FALSE(Write(0, 0x20, {0x42}));
  EXPECT_EQ(rom().cells[0x20], 0xFF);
  rom().nackData = 0;

  rom().stuckZero[0x05] = 0x10;
  ASSERT_TRUE(Write(0, 0x05, {0xFF}));
  EXPECT_EQ(Read(kMs * 10, 0x05, 1), std::vector<uint8_t>{0xEF});

  rom().present = 0;
  EXPECT_FALSE(Bus(kMs * 20).Start(kRom, false));
}

TEST_F(EepromModelTest, FactorySeedHoldsBoardVersionAndBoardInformation) {
  SeedEepromFactory(rom(), 0x7320, 0x020103, 0x12345678);
  std::vector<uint8_t> expected(256, 0xFF);
  const uint8_t version[] = {0x03, 0x01, 0x02, 0x00};
  std::memcpy(&expected[124], version, 4);
  const uint8_t record[] = {0x73, 0x20, 0x01, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x56, 0x78};
  std::memcpy(&expected[240], record, sizeof record);
  EXPECT_EQ(std::vector<uint8_t>(rom().cells, rom().cells + 256), expected);

  SeedEepromBlank(rom());
  EXPECT_EQ(std::vector<uint8_t>(rom().cells, rom().cells + 256), std::vector<uint8_t>(256, 0xFF));
}

class EepromStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nx4k-eeprom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root + "/sub/NonVolatile";
    std::filesystem::create_directories(folder);
    folderFd = opener();
    ASSERT_GE(folderFd, 0);
  }
  void TearDown() override {
    if (folderFd >= 0) close(folderFd);
    std::filesystem::remove_all(root);
  }
  std::string root, folder;
  // Opens the folder for each save, as the simulated card opens its namespace root.
  const FolderOpener opener = [this] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
  int folderFd = -1;
};

TEST_F(EepromStoreTest, CommitsAreWrittenThroughAndSurviveAPowerCycle) {
  auto state = std::make_unique<ChipsState>();
  std::memset(state.get(), 0, sizeof *state);
  PowerOnChips(*state, 0x7300, 0x20100, 0xFF);
  SeedEepromBlank(state->eeprom);
  {
    ChipBus bus(*state, 0, &opener, 3);
    ASSERT_TRUE(bus.Start(kRom, false));
    bus.WriteByte(kRom, 61);
    bus.WriteByte(kRom, 0x2C);
    bus.Stop(kRom);
  }
  EXPECT_EQ(state->eeprom.dirty, 0u);
  struct stat st {};
  ASSERT_EQ(stat((folder + "/" + EepromStore::FileName(3)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 256);

  uint8_t cells[256];
  std::memset(cells, 0, sizeof cells);
  ASSERT_EQ(EepromStore::Load(folderFd, 3, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[61], 0x2C);
  EXPECT_EQ(cells[60], 0xFF);
  EXPECT_EQ(EepromStore::Load(folderFd, 4, cells), EepromStore::LoadResult::Missing);
}

TEST_F(EepromStoreTest, ForeignFilesAreReadSafely) {
  const std::string path = folder + "/" + EepromStore::FileName(0);
  uint8_t cells[256];

  {  // short file: the rest reads as never written
    std::ofstream f(path, std::ios::binary);
    f.write("\x01\x02", 2);
  }
  std::memset(cells, 0, sizeof cells);
  ASSERT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[0], 1);
  EXPECT_EQ(cells[1], 2);
  EXPECT_EQ(cells[2], 0xFF);
  EXPECT_EQ(cells[255], 0xFF);

  {  // longer file: only the first 256 bytes count
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string big(1000, '\x11');
    f.write(big.data(), std::streamsize(big.size()));
  }
  ASSERT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[255], 0x11);

  // A folder in place of the file, or a symbolic link, is refused and changes nothing.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  std::memset(cells, 0x33, sizeof cells);
  EXPECT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Failed);
  EXPECT_EQ(cells[0], 0x33);
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/etc/hostname", path);
  EXPECT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Failed);
  EXPECT_EQ(cells[0], 0x33);

  // A FIFO (which would block a plain open for ever) and another user's file too.
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string why;
  EXPECT_EQ(EepromStore::Load(folderFd, 0, cells, &why), EepromStore::LoadResult::Failed);
  EXPECT_EQ(why, "is not a regular file");
  std::filesystem::remove(path);
  if (geteuid() == 0) {
    std::ofstream(path) << "planted";
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Failed);
  }
  EXPECT_EQ(cells[0], 0x33);

  // No folder (one that could not be opened) fails the store and the load, and says so.
  why.clear();
  EXPECT_FALSE(EepromStore::Store(-1, 0, cells, &why));
  EXPECT_EQ(why, "has no folder (it could not be opened)");
  EXPECT_EQ(EepromStore::Load(-1, 0, cells), EepromStore::LoadResult::Failed);
  EXPECT_EQ(cells[0], 0x33);
}

// A byte the file cannot take is not acknowledged (the writer learns of it) and not
// written; once the file can be written again, writes work.
TEST_F(EepromStoreTest, ByteTheFileCannotTakeIsRefused) {
  auto state = std::make_unique<ChipsState>();
  std::memset(state.get(), 0, sizeof *state);
  PowerOnChips(*state, 0x7300, 0x20100, 0xFF);
  SeedEepromBlank(state->eeprom);
  const std::string path = folder + "/" + EepromStore::FileName(0);
  std::filesystem::create_directories(path);  // a folder where the file belongs
  auto write = [&](uint8_t address, uint8_t value, int64_t t) {
    ChipBus bus(*state, t, &opener, 0);
    const bool ok = bus.Start(kRom, false) && bus.WriteByte(kRom, address) && bus.WriteByte(kRom, value);
    bus.Stop(kRom);
    return ok;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write(60, 0x42, 0));
  EXPECT_FALSE(write(60, 0x42, 10 * kMs));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the part refuses writes"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once: " << err;
  EXPECT_EQ(state->eeprom.cells[60], 0xFF);
  EXPECT_EQ(state->eeprom.commits, 0u);
  EXPECT_EQ(state->eeprom.storeFailures, 2u);

  std::filesystem::remove(path);
  EXPECT_TRUE(write(60, 0x42, 20 * kMs));
  uint8_t cells[256];
  ASSERT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[60], 0x42);
  EXPECT_EQ(state->eeprom.dirty, 0u);
}

// The file takes a byte before the part acknowledges it; a transaction abandoned before
// its STOP puts the file back to the cells.
TEST_F(EepromStoreTest, AbandonedWriteLeavesTheFileAsTheCells) {
  auto state = std::make_unique<ChipsState>();
  std::memset(state.get(), 0, sizeof *state);
  PowerOnChips(*state, 0x7300, 0x20100, 0xFF);
  SeedEepromBlank(state->eeprom);
  uint8_t cells[256];
  {
    ChipBus bus(*state, 0, &opener, 0);
    ASSERT_TRUE(bus.Start(kRom, false) && bus.WriteByte(kRom, 61) && bus.WriteByte(kRom, 0x24));
  }
  ASSERT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[61], 0x24) << "kept ahead of the acknowledge";
  EXPECT_EQ(state->eeprom.dirty, 1u);
  {
    ChipBus bus(*state, 0, &opener, 0);
    ASSERT_TRUE(bus.Start(kRom, true));  // a new START: the write is abandoned
    bus.Stop(kRom);
  }
  ASSERT_EQ(EepromStore::Load(folderFd, 0, cells), EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[61], 0xFF);
  EXPECT_EQ(state->eeprom.cells[61], 0xFF);
  EXPECT_EQ(state->eeprom.dirty, 0u);
}

TEST_F(EepromStoreTest, LeftoversOfDeadSaversAreRemoved) {
  pid_t dead = fork();
  if (dead == 0) std::_Exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string base = folder + "/" + EepromStore::FileName(2) + ".new.";
  for (const std::string& name : {base + std::to_string(dead), base + std::to_string(getppid()), base + "x1",
                                  folder + "/" + EepromStore::FileName(3) + ".new." + std::to_string(dead)})
    std::ofstream(name) << "x";
  EXPECT_EQ(EepromStore::RemoveLeftovers(folderFd, 2), 1);
  EXPECT_FALSE(std::filesystem::exists(base + std::to_string(dead)));
  EXPECT_TRUE(std::filesystem::exists(base + std::to_string(getppid()))) << "its saver may still run";
  EXPECT_TRUE(std::filesystem::exists(base + "x1"));
}

}  // namespace
