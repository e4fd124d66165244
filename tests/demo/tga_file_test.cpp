// The TGA reader on files built byte by byte: every supported layout, the cases that
// show the format's corners, and malformed files that must be refused cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TgaFile.h"
#include "temp_dir.h"
#include "tga_builder.h"

using demotest::TempDir;
using tgatest::TgaLayout;

namespace {

// Passes each source pixel through tgatest::Expected at the file's depth, so a whole decoded
// picture can be compared in one check.
std::vector<uint32_t> ExpectedPicture(const std::vector<uint32_t>& picture, unsigned depth) {
  std::vector<uint32_t> out;
  for (uint32_t p : picture) out.push_back(tgatest::Expected(p, depth));
  return out;
}

// Uses a fresh reader for each call and returns its result code, so one decode's state cannot
// reach the next.
int Decode(const std::vector<uint8_t>& file, TgaPicture& picture) { return CTgaFile().DecodeImage(file, picture); }

// ---- Valid files ---------------------------------------------------------------------

struct ValidCase {
  uint8_t type, depth, descriptor;
  uint16_t width, height;
};

class TgaValid : public ::testing::TestWithParam<ValidCase> {};

// Each case builds a file from the sample picture with the given layout and expects the reader to
// return it top-down, converted as Expected says.
TEST_P(TgaValid, DecodesEveryLayoutTopDownWithBlackTransparent) {
  const ValidCase c = GetParam();
  TgaLayout layout;
  layout.imageType = c.type, layout.depth = c.depth, layout.descriptor = c.descriptor;
  layout.width = c.width, layout.height = c.height;
  // Header writes five 0xA5 bytes after the 18-byte header, which the reader has to step over
  // before the pixel data.
  layout.idLength = 5;  // an image ID to skip
  const auto source = tgatest::SamplePicture(c.width, c.height);
  TgaPicture picture;
  ASSERT_EQ(Decode(tgatest::File(layout, source), picture), kTgaLoaded);
  EXPECT_EQ(picture.uiWidth, c.width);
  EXPECT_EQ(picture.uiHeight, c.height);
  EXPECT_EQ(picture.pixels, ExpectedPicture(source, c.depth));
}

// Makes 2 types × 3 depths × 4 descriptors = 24 cases of 5x4, plus the two below, for 26 in all.
std::vector<ValidCase> ValidCases() {
  std::vector<ValidCase> cases;
  for (uint8_t type : {2, 10})
    for (uint8_t depth : {32, 24, 16})
      for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) cases.push_back({type, depth, descriptor, 5, 4});
  // A width of 300 needs the high byte of the little-endian width word as well as the low one.
  cases.push_back({10, 32, 0x00, 300, 3});  // runs longer than a row, rows wider than 256
  // At 1x1, SamplePicture's row-crossing loop never runs and its black and half-transparent pixels
  // are skipped, because there are fewer than four pixels.
  cases.push_back({2, 24, 0x20, 1, 1});
  return cases;
}
// Names must differ from case to case: type 10, 16-bit, descriptor 0x30, 5x4 gives
// "type10_16bit_top_mirrored_5x4".
INSTANTIATE_TEST_SUITE_P(Layouts, TgaValid, ::testing::ValuesIn(ValidCases()), [](const auto& info) {
  const ValidCase& c = info.param;
  return "type" + std::to_string(c.type) + "_" + std::to_string(c.depth) + "bit_" +
         ((c.descriptor & 0x20) ? "top" : "bottom") + ((c.descriptor & 0x10) ? "_mirrored" : "") + "_" +
         std::to_string(c.width) + "x" + std::to_string(c.height);
});

// Descriptor 0 stores the bottom row first, so bytes 1–6 are the bottom row and 7–12 the top row.
// Bytes B, G, R = 7, 8, 9 come out as 0xFF090807, with alpha forced to 0xFF at 24 bits.
TEST(TgaFile, Stored24BitBottomFirstComesOutTopDownOpaque) {
  TgaLayout t;
  t.depth = 24, t.width = 2, t.height = 2;
  std::vector<uint8_t> file = tgatest::Header(t);
  for (uint8_t b = 1; b <= 12; ++b) file.push_back(b);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, picture), kTgaLoaded);
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}));
}

// Each 5-bit channel of 31 becomes 31 << 3 = 0xF8. The top bit gives alpha 0xFF, so 0xFFFF gives
// 0xFFF8F8F8, while 0x7FFF has no alpha bit and gives 0x00F8F8F8.
TEST(TgaFile, ConvertsSixteenBitPixels) {
  TgaLayout t;
  t.depth = 16, t.width = 3, t.height = 1;
  std::vector<uint8_t> file = tgatest::Header(t);
  for (uint32_t v : {0xFFFFu, 0x7FFFu, 0x8000u}) tgatest::PutWord(file, v);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, picture), kTgaLoaded);
  // 0x8000 is black with its alpha bit: black is the key colour, so 0.
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0xFFF8F8F8, 0x00F8F8F8, 0}));
}

// Three pixels a row and rows top first: the run of five fills row 0 and two pixels of row 1, then
// the one-pixel raw packet ends the picture.
TEST(TgaFile, RunPacketCarriesIntoTheNextRow) {
  TgaLayout t;
  t.imageType = 10, t.width = 3, t.height = 2, t.descriptor = 0x20;
  std::vector<uint8_t> file = tgatest::Header(t);
  file.push_back(0x84);  // a run of 5
  tgatest::PutPixel(file, 0x11223344, 32);
  file.push_back(0x00);  // one raw pixel
  tgatest::PutPixel(file, 0x55667788, 32);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, picture), kTgaLoaded);
  EXPECT_EQ(picture.pixels,
            (std::vector<uint32_t>{0x11223344, 0x11223344, 0x11223344, 0x11223344, 0x11223344, 0x55667788}));
}

// A colour map of 3 entries of (15 + 7) / 8 = 2 bytes puts 6 bytes of 0xA5 before the pixels.
// Alpha 0x80 over black still gives 0.
TEST(TgaFile, SkipsColourMapAndKeepsBlackTransparentWhateverItsAlpha) {
  TgaLayout t;
  t.width = 2, t.height = 1, t.descriptor = 0x20;
  t.colourMapType = 1, t.colourMapLength = 3, t.colourMapBits = 15;  // 15-bit entries take 2 bytes
  std::vector<uint8_t> file = tgatest::Header(t);
  tgatest::PutPixel(file, 0x80000000, 32);
  tgatest::PutPixel(file, 0x01020304, 32);
  TgaPicture picture;
  ASSERT_EQ(Decode(file, picture), kTgaLoaded);
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0, 0x01020304}));
}

// ---- Malformed files -------------------------------------------------------------------

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> file;
  // The code DecodeImage must return.
  int result;
};

// Uses the default descriptor, so rows are bottom first. Any type but 10 is written raw, so types
// 1, 3 and 9 still carry pixel data and only their type byte differs.
std::vector<uint8_t> Valid(uint8_t type, uint8_t depth, uint16_t w, uint16_t h) {
  TgaLayout t;
  t.imageType = type, t.depth = depth, t.width = w, t.height = h;
  return tgatest::File(t, tgatest::SamplePicture(w, h));
}
// Only the 18 header bytes, with no ID, colour map or pixels.
std::vector<uint8_t> HeaderOnly(uint8_t type, uint8_t depth, uint16_t w, uint16_t h) {
  TgaLayout t;
  t.imageType = type, t.depth = depth, t.width = w, t.height = h;
  return tgatest::Header(t);
}
// Drops the last bytes from a copy; bytes must not exceed the file's size.
std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t bytes) {
  file.resize(file.size() - bytes);
  return file;
}
// Patches a copy by header offset: 0 is the ID length, 1 the colour-map type, 5–6 the map length,
// 7 the entry bits and 16 the depth.
template <typename F>
std::vector<uint8_t> Edit(std::vector<uint8_t> file, F f) {
  f(file);
  return file;
}

class TgaMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Gives the picture values first; a refusal must leave them as they were and set a non-empty
// LastError.
TEST_P(TgaMalformed, IsRefusedAndLeavesThePictureAlone) {
  const MalformedCase& c = GetParam();
  TgaPicture picture;
  picture.uiWidth = 7;
  picture.pixels = {1, 2, 3};
  CTgaFile reader;
  EXPECT_EQ(reader.DecodeImage(c.file, picture), c.result);
  EXPECT_FALSE(reader.LastError().empty());
  EXPECT_EQ(picture.uiWidth, 7u);
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{1, 2, 3}));
}

// Huge and HugeRle have no pixel data at all, so the size limit has to be checked before the data
// length for kTgaTooLarge to come back.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaMalformed,
    ::testing::Values(
        MalformedCase{"Empty", {}, kTgaMalformed},
        MalformedCase{"ShortHeader", Cut(HeaderOnly(2, 32, 1, 1), 1), kTgaMalformed},
        MalformedCase{"ColourMapped", Valid(1, 32, 2, 2), kTgaUnsupportedType},
        MalformedCase{"ColourMappedRle", Valid(9, 32, 2, 2), kTgaUnsupportedType},
        MalformedCase{"Grey", Valid(3, 32, 2, 2), kTgaUnsupportedType},
        MalformedCase{"ZeroWidth", HeaderOnly(2, 32, 0, 5), kTgaMalformed},
        MalformedCase{"ZeroHeight", HeaderOnly(10, 32, 5, 0), kTgaMalformed},
        MalformedCase{"Huge", HeaderOnly(2, 32, 65535, 65535), kTgaTooLarge},
        MalformedCase{"HugeRle", HeaderOnly(10, 32, 65535, 65535), kTgaTooLarge},
        MalformedCase{"EightBit", Edit(Valid(2, 32, 2, 2), [](auto& f) { f[16] = 8; }), kTgaUnsupportedDepth},
        MalformedCase{"FifteenBit", Edit(Valid(2, 16, 2, 2), [](auto& f) { f[16] = 15; }), kTgaUnsupportedDepth},
        MalformedCase{"ZeroDepth", Edit(Valid(2, 32, 2, 2), [](auto& f) { f[16] = 0; }), kTgaUnsupportedDepth},
        MalformedCase{"IdPastTheEnd", Edit(HeaderOnly(2, 32, 1, 1), [](auto& f) { f[0] = 200; }), kTgaMalformed},
        MalformedCase{"ColourMapPastTheEnd",
                      Edit(Valid(2, 32, 2, 2), [](auto& f) { f[1] = 1, f[5] = 0xFF, f[6] = 0xFF, f[7] = 32; }),
                      kTgaMalformed},
        MalformedCase{"RawOneByteShort", Cut(Valid(2, 24, 4, 3), 1), kTgaMalformed},
        MalformedCase{"RawNoPixels", HeaderOnly(2, 16, 4, 3), kTgaMalformed},
        MalformedCase{"RleNoPackets", HeaderOnly(10, 32, 4, 3), kTgaMalformed},
        MalformedCase{"RleLastPixelCut", Cut(Valid(10, 32, 5, 4), 1), kTgaMalformed},
        // As many bytes as the shortest packets for 10,000 pixels need, but in packets of one.
        MalformedCase{"RleTooFewPackets",
                      Edit(HeaderOnly(10, 24, 100, 100),
                           [](auto& f) {
                             // Covering 10,000 pixels takes at least ⌈10000 / 128⌉ = 79 run
                             // packets of 1 + 3 bytes, which is 316 bytes. Here each packet header
                             // 0x80 is a run of one, so only 79 pixels arrive and a length check
                             // alone would pass.
                             for (int i = 0; i < 79; ++i) f.insert(f.end(), {0x80, 1, 2, 3});
                           }),
                      kTgaMalformed},
        MalformedCase{"RleRunWithoutPixel", Edit(HeaderOnly(10, 32, 1, 1), [](auto& f) { f.push_back(0x80); }),
                      kTgaMalformed},
        MalformedCase{"RleRawPacketCut",
                      Edit(HeaderOnly(10, 32, 4, 1),
                           [](auto& f) {
                             // Header 0x03 is a raw packet of four pixels, which needs 16 bytes,
                             // but only 6 follow.
                             f.insert(f.end(), {0x03, 1, 2, 3, 4, 5, 6});
                           }),
                      kTgaMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files on disk -----------------------------------------------------------------------

TEST(TgaFile, LoadsOnlyRegularFilesWithoutBlocking) {
  TempDir dir;
  TgaPicture picture;
  CTgaFile reader;
  // A missing file and a folder both give kTgaNotOpened.
  EXPECT_EQ(reader.LoadTga(dir.Path() + "/missing.tga", picture), kTgaNotOpened);
  EXPECT_EQ(reader.LoadTga(dir.Path(), picture), kTgaNotOpened);
  // A FIFO with no writer would block a plain open forever.
  const std::string fifo = dir.Path() + "/fifo.tga";
  // ASSERT stops the test if the FIFO cannot be made, so the load below never runs on a missing
  // path.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reader.LoadTga(fifo, picture), kTgaNotOpened);
  EXPECT_EQ(reader.LastError(), "not a regular file");
  // Failed loads leave the picture empty.
  EXPECT_TRUE(picture.pixels.empty());

  const auto source = tgatest::SamplePicture(6, 5);
  // dir.File writes the bytes and returns their path.
  ASSERT_EQ(reader.LoadTga(dir.File("ok.tga", Valid(10, 16, 6, 5)), picture), kTgaLoaded);
  EXPECT_EQ(picture.pixels, ExpectedPicture(source, 16));
}

TEST(TgaFile, SavedFilesLoadBackAndRunsStopAt128) {
  TempDir dir;
  // The top row is pixels 0–299 and ends in the odd 0xFF445566. The bottom row starts with the odd
  // 0x01020304, followed by 299 equal pixels.
  std::vector<uint32_t> pixels(300 * 2, 0x80112233);
  pixels[299] = 0xFF445566;
  pixels[300] = 0x01020304;
  for (uint8_t type : {kTgaTypeTrueColour, kTgaTypeTrueColourRle}) {
    const std::string path = dir.Path() + "/saved" + std::to_string(type) + ".tga";
    // Returns 1 on success for both the raw and the run-length type.
    ASSERT_EQ(CTgaFile::SaveTga(path, pixels.data(), 300, 2, type, 7, 9), 1);
    TgaPicture picture;
    ASSERT_EQ(CTgaFile().LoadTga(path, picture), kTgaLoaded);
    // At 32 bits the pixels come back unchanged, alpha 0x80 included.
    EXPECT_EQ(picture.pixels, pixels);
  }
  // Bottom row first: 128 + 128 + 43 equal pixels and the odd one, then the top row.
  const auto rle = CTgaFile::EncodeTga(pixels.data(), 300, 2, kTgaTypeTrueColourRle);
  // Offset 17 is the descriptor byte, and 8 has neither 0x20 nor 0x10 set: bottom row first, left
  // to right.
  EXPECT_EQ(rle[17], 8);
  // Pixel data starts right after the 18-byte header. Each 32-bit packet is a header byte and four
  // pixel bytes, hence the steps of 5.
  EXPECT_EQ(rle[18], 0x80);  // the bottom row's first pixel alone
  // 0x80 | 127 is a run of 128, the longest one header byte can hold.
  EXPECT_EQ(rle[18 + 5], 0x80 | 127);
  EXPECT_EQ(rle[18 + 10], 0x80 | 127);
  // 42 + 1 = 43 pixels, making 128 + 128 + 43 = 299.
  EXPECT_EQ(rle[18 + 15], 0x80 | 42);
  // Type 3 is refused with 0.
  EXPECT_EQ(CTgaFile::SaveTga(dir.Path() + "/bad.tga", pixels.data(), 300, 2, 3), 0);
  // A path into a folder that does not exist fails with 0.
  EXPECT_EQ(CTgaFile::SaveTga(dir.Path() + "/none/x.tga", pixels.data(), 300, 2, 2), 0);
}

}  // namespace
