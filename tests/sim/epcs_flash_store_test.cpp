/*
 * Tests the file store for a part's cells. Each card and density has its own file, inside a folder
 * that is passed in as an open descriptor. Load fills a caller's buffer, reads erased 0xFF
 * wherever the file is missing or short, and creates nothing. Program writes one range, makes the
 * file owner-only and fills it out erased to the full device size. Erase sets every cell back to
 * erased. The last test puts a folder, FIFO, symbolic link or another user's file where the part's
 * file belongs, and each call must refuse it without touching the link's target.
 */
#include "EpcsFlashStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "EpcsFlash.h"

using namespace nxsim;
namespace fs = std::filesystem;

namespace {

class FlashStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nx4k-cells-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // O_DIRECTORY makes the open fail unless dir is a folder; the descriptor stays open for the
    // whole test and is closed in TearDown.
    dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
  }
  void TearDown() override {
    if (dirFd >= 0) close(dirFd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
  int dirFd = -1;  // the store works in the folder it is given open
};

TEST_F(FlashStoreTest, StoredRangesSurviveAndOtherPartsKeepTheirOwn) {
  // Filled with 0x00 so that reading 0xFF proves Load wrote erased cells and did not just leave
  // the buffer alone.
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0x00);
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 3, kEpcs1, cells.data(), cells.size()));
  EXPECT_EQ(cells.front(), 0xFF) << "never programmed: erased";
  EXPECT_EQ(cells.back(), 0xFF);
  EXPECT_FALSE(fs::exists(dir + "/epcs1-card3.bin")) << "a load creates nothing";

  cells[256] = 0x12;
  cells[511] = 0x34;
  cells[0] = 0x56;  // outside the stored range: not persisted
  // Only cells 256 to 511 go to the file (offset 256, count 256), so the 0x56 at cell 0 stays in
  // memory and reloads as 0xFF.
  ASSERT_TRUE(EpcsFlashStore::Program(dirFd, 3, kEpcs1, 256, cells.data() + 256, 256));
  const std::string path = dir + "/epcs1-card3.bin";
  // Programming one page is enough to leave the file at the EPCS1's full 131072 bytes.
  EXPECT_EQ(fs::file_size(path), 131072u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::vector<uint8_t> again(cells.size(), 0);
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 3, kEpcs1, again.data(), again.size()));
  EXPECT_EQ(again[0], 0xFF);
  EXPECT_EQ(again[256], 0x12);
  EXPECT_EQ(again[511], 0x34);

  std::vector<uint8_t> otherCard(cells.size()), otherPart(EpcsDeviceBytes(kEpcs4));
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 4, kEpcs1, otherCard.data(), otherCard.size()));
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 3, kEpcs4, otherPart.data(), otherPart.size()));
  EXPECT_EQ(otherCard[256], 0xFF);
  EXPECT_EQ(otherPart[256], 0xFF);
}

TEST_F(FlashStoreTest, ShortFileKeepsItsBytesAndTheRestReadsErased) {
  { std::ofstream(dir + "/epcs1-card0.bin", std::ios::binary) << "AB"; }
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0);
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 0, kEpcs1, cells.data(), cells.size()));
  EXPECT_EQ(cells[0], 'A');
  EXPECT_EQ(cells[1], 'B');
  EXPECT_EQ(cells[2], 0xFF);
  // Programming a single byte at offset 2 still fills the file out to the device size.
  ASSERT_TRUE(EpcsFlashStore::Program(dirFd, 0, kEpcs1, 2, cells.data() + 2, 1));
  EXPECT_EQ(fs::file_size(dir + "/epcs1-card0.bin"), 131072u) << "completed erased";
  ASSERT_TRUE(EpcsFlashStore::Erase(dirFd, 0, kEpcs1));
  // After Erase, cell 0, which held 'A', loads as 0xFF again.
  ASSERT_TRUE(EpcsFlashStore::Load(dirFd, 0, kEpcs1, cells.data(), cells.size()));
  EXPECT_EQ(cells[0], 0xFF);
}

TEST_F(FlashStoreTest, BadRequestsAndUnreadableFilesAreRefused) {
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0);
  EXPECT_FALSE(EpcsFlashStore::Load(dirFd, 0, kEpcsAbsent, cells.data(), cells.size()));
  // Offset 131072 is one past the last EPCS1 cell, and 131073 bytes from 0 is one more than the
  // part holds, so both ranges are refused.
  EXPECT_FALSE(EpcsFlashStore::Program(dirFd, 0, kEpcs1, 131072, cells.data(), 1));
  EXPECT_FALSE(EpcsFlashStore::Program(dirFd, 0, kEpcs1, 0, cells.data(), 131073));
  // -1 is not an open descriptor, so there is no folder to write in.
  EXPECT_FALSE(EpcsFlashStore::Program(-1, 0, kEpcs1, 0, cells.data(), 1)) << "no folder";
  EXPECT_FALSE(EpcsFlashStore::Erase(dirFd, 0, kEpcsAbsent));
}

// What someone put where the part's file belongs is refused without waiting and never
// read or written through: a folder, a FIFO, a symbolic link, another user's file.
TEST_F(FlashStoreTest, SpecialFilesAndOtherUsersFilesAreRefused) {
  // The link case points at this file, and its text must still read "keep" at the end.
  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link", [&](const std::string& p) { fs::create_symlink(victim, p); }},
      {"foreign",
       [](const std::string& p) {
         { std::ofstream(p) << "planted"; }
         // Giving the file to uid and gid 65534 needs root, which is why the loop skips this case
         // for other users.
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       }},
  };
  uint32_t card = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own card number, starting at 1, so what one case planted never sits under
    // a later case's file name.
    ++card;
    if (std::string(c.name) == "foreign" && geteuid() != 0) continue;
    const std::string path = dir + "/" + EpcsFlashStore::FileName(card, kEpcs1);
    c.plant(path);
    std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0);
    std::string why;
    // why must come back with a reason for the refusal.
    EXPECT_FALSE(EpcsFlashStore::Load(dirFd, card, kEpcs1, cells.data(), cells.size(), &why));
    EXPECT_FALSE(why.empty());
    // The buffer started at 0x00, so a refused Load still writes erased cells into it.
    EXPECT_EQ(cells[0], 0xFF) << "cells read erased";
    EXPECT_FALSE(EpcsFlashStore::Program(dirFd, card, kEpcs1, 0, cells.data(), 1));
    EXPECT_FALSE(EpcsFlashStore::Erase(dirFd, card, kEpcs1));
  }
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
}

}  // namespace
