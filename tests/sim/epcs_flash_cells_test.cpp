/*
 * Tests the file-backed EPCS cell mapping: opening a card and part maps one file per pair inside a
 * fresh temporary folder, new cells read erased as 0xFF, writes through one mapping show in a
 * second mapping of the same file and remain after both close, and a short file keeps its bytes
 * with the rest erased. Open is refused with no part, no folder, an empty path or a folder in the
 * file's place. SetUp makes each test's folder and TearDown removes it.
 */
#include "EpcsFlashCells.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EpcsFlash.h"

using namespace nx4ksim;
namespace fs = std::filesystem;

namespace {

class FlashCellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nx4k-cells-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so dir takes the unique name only after
    // the call succeeds.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(FlashCellsTest, NewCellsAreErasedAndOutliveTheirMapping) {
  {
    EpcsFlashCells cells;
    ASSERT_TRUE(cells.Open(dir, 3, kEpcs1));
    ASSERT_EQ(cells.Size(), 131072u);
    // A step of 4093 samples about 32 cells across the 131072-byte EPCS1 instead of checking each
    // one.
    for (size_t i = 0; i < cells.Size(); i += 4093) ASSERT_EQ(cells.Data()[i], 0xFF) << i;
    cells.Data()[0] = 0x12;
    cells.Data()[131071] = 0x34;

    EpcsFlashCells other;  // another process's view of the same card
    ASSERT_TRUE(other.Open(dir, 3, kEpcs1));
    EXPECT_EQ(other.Data()[0], 0x12);
  }
  // Once both mappings are closed, the file may be read and written by its owner only.
  EXPECT_EQ(fs::status(dir + "/epcs1-card3.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EpcsFlashCells again;
  ASSERT_TRUE(again.Open(dir, 3, kEpcs1));
  EXPECT_EQ(again.Data()[0], 0x12);
  EXPECT_EQ(again.Data()[131071], 0x34);

  EpcsFlashCells otherCard, otherPart;
  ASSERT_TRUE(otherCard.Open(dir, 4, kEpcs1));
  EXPECT_EQ(otherCard.Data()[0], 0xFF);
  ASSERT_TRUE(otherPart.Open(dir, 3, kEpcs4));
  EXPECT_EQ(otherPart.Size(), 524288u);
  EXPECT_EQ(otherPart.Data()[0], 0xFF);
  EXPECT_EQ(again.Data()[0], 0x12) << "another part keeps its own file";
}

TEST_F(FlashCellsTest, ShortFileKeepsItsBytesAndIsCompletedErased) {
  { std::ofstream(dir + "/epcs1-card0.bin", std::ios::binary) << "AB"; }
  EpcsFlashCells cells;
  ASSERT_TRUE(cells.Open(dir, 0, kEpcs1));
  EXPECT_EQ(cells.Data()[0], 'A');
  EXPECT_EQ(cells.Data()[1], 'B');
  EXPECT_EQ(cells.Data()[2], 0xFF);
  EXPECT_EQ(cells.Data()[131071], 0xFF);
}

TEST_F(FlashCellsTest, NoDeviceOrNoFolderMapsNothing) {
  EpcsFlashCells cells;
  EXPECT_FALSE(cells.Open(dir, 0, kEpcsAbsent));
  EXPECT_FALSE(cells.Open(dir + "/missing", 0, kEpcs1));
  EXPECT_FALSE(cells.Open("", 0, kEpcs1));
  fs::create_directory(dir + "/epcs1-card1.bin");
  EXPECT_FALSE(cells.Open(dir, 1, kEpcs1)) << "not a file";
  // After nothing but refused opens, Data() is still null.
  EXPECT_EQ(cells.Data(), nullptr);
}

}  // namespace
