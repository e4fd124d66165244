#include "EpcsFlashStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(FlashStoreTest, StoredRangesSurviveAndOtherPartsKeepTheirOwn) {
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0x00);
  ASSERT_TRUE(EpcsFlashStore::Load(dir, 3, kEpcs1, cells.data(), cells.size()));
  EXPECT_EQ(cells.front(), 0xFF) << "never programmed: erased";
  EXPECT_EQ(cells.back(), 0xFF);
  EXPECT_FALSE(fs::exists(dir + "/epcs1-card3.bin")) << "a load creates nothing";

  cells[256] = 0x12;
  cells[511] = 0x34;
  cells[0] = 0x56;  // outside the stored range: not persisted
  ASSERT_TRUE(EpcsFlashStore::Store(dir, 3, kEpcs1, cells.data(), 256, 512));
  const std::string path = dir + "/epcs1-card3.bin";
  EXPECT_EQ(fs::file_size(path), 131072u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::vector<uint8_t> again(cells.size(), 0);
  ASSERT_TRUE(EpcsFlashStore::Load(dir, 3, kEpcs1, again.data(), again.size()));
  EXPECT_EQ(again[0], 0xFF);
  EXPECT_EQ(again[256], 0x12);
  EXPECT_EQ(again[511], 0x34);

  std::vector<uint8_t> otherCard(cells.size()), otherPart(EpcsDeviceBytes(kEpcs4));
  ASSERT_TRUE(EpcsFlashStore::Load(dir, 4, kEpcs1, otherCard.data(), otherCard.size()));
  ASSERT_TRUE(EpcsFlashStore::Load(dir, 3, kEpcs4, otherPart.data(), otherPart.size()));
  EXPECT_EQ(otherCard[256], 0xFF);
  EXPECT_EQ(otherPart[256], 0xFF);
}

TEST_F(FlashStoreTest, ShortFileKeepsItsBytesAndTheRestReadsErased) {
  { std::ofstream(dir + "/epcs1-card0.bin", std::ios::binary) << "AB"; }
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0);
  ASSERT_TRUE(EpcsFlashStore::Load(dir, 0, kEpcs1, cells.data(), cells.size()));
  EXPECT_EQ(cells[0], 'A');
  EXPECT_EQ(cells[1], 'B');
  EXPECT_EQ(cells[2], 0xFF);
  ASSERT_TRUE(EpcsFlashStore::Store(dir, 0, kEpcs1, cells.data(), 2, 3));
  EXPECT_EQ(fs::file_size(dir + "/epcs1-card0.bin"), 131072u) << "completed erased";
}

TEST_F(FlashStoreTest, BadRequestsAndUnreadableFilesAreRefused) {
  std::vector<uint8_t> cells(EpcsDeviceBytes(kEpcs1), 0);
  EXPECT_FALSE(EpcsFlashStore::Load(dir, 0, kEpcsAbsent, cells.data(), cells.size()));
  EXPECT_FALSE(EpcsFlashStore::Store(dir, 0, kEpcs1, cells.data(), 10, 5));
  EXPECT_FALSE(EpcsFlashStore::Store(dir, 0, kEpcs1, cells.data(), 0, 131073));
  EXPECT_FALSE(EpcsFlashStore::Store(dir + "/missing", 0, kEpcs1, cells.data(), 0, 1));
  fs::create_directory(dir + "/epcs1-card1.bin");
  cells[5] = 0;
  EXPECT_FALSE(EpcsFlashStore::Load(dir, 1, kEpcs1, cells.data(), cells.size())) << "a folder";
  EXPECT_EQ(cells[5], 0xFF) << "cells read erased";
  EXPECT_FALSE(EpcsFlashStore::Store(dir, 1, kEpcs1, cells.data(), 0, 1));
}

}  // namespace
