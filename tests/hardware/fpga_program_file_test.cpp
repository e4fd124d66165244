/*
 * Tests the program-file streams, which serve a program image from a named file or from a caller's
 * memory block. Each test gets a fresh temporary directory from the fixture and fills files with a
 * byte pattern. It then drives a stream through SetFileName or SetBuffer, Open(0) to read or
 * Open(1) to write, Read, Write, SeekToBegin, Flush and Close. It checks the return values, the
 * position, and the bytes that reach the block or the file. The fixture's directory is the only
 * state the tests share, and TearDown removes it after every test.
 */
#include "FpgaProgramFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nx4k-stream-XXXXXX").string();
    // mkdtemp rewrites the trailing X's in place, so it needs the writable buffer of tmpl. The
    // ASSERT ends SetUp at once if no directory could be made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(m_dir, ec);
  }
  std::string PathOf(const char* name) const { return (m_dir / name).string(); }
  std::string WriteFile(const char* name, const std::vector<unsigned char>& bytes) const {
    std::string path = PathOf(name);
    // The temporary ofstream is destroyed at the end of this statement, so the file is closed and
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> v(n);
    // Values are i*7+3 truncated to a byte: 3, 10, 17, and then 262 wraps to 6 at i = 37. Because
    // 7 is odd, the first 256 bytes all differ, so a read from a shifted offset shows as a
    // mismatch.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
  }
  static std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator copies the raw bytes with no whitespace skipping, so the vector matches
    // the file exactly.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path m_dir;
};

TEST_F(ProgramFileTest, FileReadIsBoundedAndRewinds) {
  const auto image = Pattern(300);
  CAlteraFpgaProgramFile stream;
  stream.SetFileName(WriteFile("image.bin", image));
  ASSERT_TRUE(stream.Open(0));
  ULONG size = 0;
  ASSERT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(size, 300u);

  // The second pass proves that SeekToBegin rewinds the position to 0 after the first pass reached
  // the end.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<unsigned char> got(300);
    ASSERT_TRUE(stream.Read(got.data(), 100));
    ASSERT_TRUE(stream.Read(got.data() + 100, 200));
    EXPECT_EQ(got, image) << "pass " << pass;
    unsigned char extra = 0;
    // Asking for one byte past 300 must fail, and the next line shows the failure leaves the
    // position at the end rather than moving it.
    EXPECT_FALSE(stream.Read(&extra, 1));
    EXPECT_EQ(stream.GetPosition(), 300u);
    // A zero-byte read at the end still succeeds, because nothing beyond the content is requested.
    EXPECT_TRUE(stream.Read(&extra, 0));
    stream.SeekToBegin();
  }
  unsigned char* data = nullptr;
  // After Close-free reading, GetBuffer hands out the loaded content; its last byte must match the
  // file's byte 299.
  ASSERT_TRUE(stream.GetBuffer(&data));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[299], image[299]);
  stream.Close();
}

// A count near 2^32 must not wrap past the end of the content.
TEST_F(ProgramFileTest, HugeCountsAreRefusedWithoutMoving) {
  auto block = Pattern(100);
  CFpgaProgramFile reader;
  reader.SetBuffer(block.data(), 100);
  ASSERT_TRUE(reader.Open(0));
  unsigned char buf[10];
  ASSERT_TRUE(reader.Read(buf, 10));
  // After reading 10 bytes, the position plus each count overruns the 100-byte block. In 32-bit
  // sums, 10 + 0xFFFFFFF6 wraps to 0 and 10 + 0xFFFFFFF7 wraps to 1, so both would look in range.
  // 91 overruns by exactly one byte (10 + 91 = 101).
  for (ULONG count : {0xFFFFFFFFu, 0xFFFFFFF6u, 0xFFFFFFF7u, 91u}) {
    EXPECT_FALSE(reader.Read(buf, count)) << count;
    EXPECT_EQ(reader.GetPosition(), 10u);
  }
  reader.Close();

  std::vector<unsigned char> target(100, 0);
  CFpgaProgramFile writer;
  writer.SetBuffer(target.data(), 100);
  ASSERT_TRUE(writer.Open(1));
  ASSERT_TRUE(writer.Write(buf, 10));
  // The writer must apply the same bounds and leave its position at 10 after each refusal.
  for (ULONG count : {0xFFFFFFFFu, 0xFFFFFFF6u, 0xFFFFFFF7u, 91u}) {
    EXPECT_FALSE(writer.Write(buf, count)) << count;
    EXPECT_EQ(writer.GetPosition(), 10u);
  }
  writer.Close();
}

// Reading a stream that holds no loaded content (closed, or opened for writing) is
// refused instead of reading a freed or absent buffer.
TEST_F(ProgramFileTest, ReadsOnlyFromAnOpenReadStream) {
  auto block = Pattern(64);
  unsigned char buf[4] = {};

  CFpgaProgramFile memory;
  memory.SetBuffer(block.data(), 64);
  ASSERT_TRUE(memory.Open(0));
  memory.Close();
  EXPECT_FALSE(memory.Read(buf, 4)) << "after close";
  ASSERT_TRUE(memory.Open(1));
  EXPECT_FALSE(memory.Read(buf, 4)) << "memory write mode";
  memory.Close();

  CFpgaProgramFile file;
  file.SetFileName(WriteFile("a.bin", Pattern(64)));
  ASSERT_TRUE(file.Open(0));
  file.Close();
  file.SetFileName(PathOf("out.bin"));
  ASSERT_TRUE(file.Open(1));
  // After a read Open and Close, reopening for writing leaves a size but no readable content, so
  // reads fail, even those of zero bytes.
  EXPECT_FALSE(file.Read(buf, 4)) << "file write mode keeps the old size, not a buffer";
  EXPECT_FALSE(file.Read(buf, 0));
  file.Close();
  EXPECT_FALSE(file.Write(buf, 1)) << "after close";
}

TEST_F(ProgramFileTest, WriteOnReadStreamFails) {
  CFpgaProgramFile stream;
  stream.SetFileName(WriteFile("a.bin", Pattern(16)));
  ASSERT_TRUE(stream.Open(0));
  unsigned char b = 1;
  // A read stream refuses writes, and the position stays at 0.
  EXPECT_FALSE(stream.Write(&b, 1));
  EXPECT_EQ(stream.GetPosition(), 0u);
  stream.Close();
}

TEST_F(ProgramFileTest, MemoryWriteFillsTheBlockOnCloseAndNoFurther) {
  // The stream is told about only 100 of the 110 bytes, so any write past its size would change a
  // 0xEE guard byte.
  std::vector<unsigned char> block(110, 0xEE);  // 100 for the stream, 10 guard bytes
  CAlteraCpldProgramFile stream;
  stream.SetBuffer(block.data(), 100);
  ASSERT_TRUE(stream.Open(1));
  for (int i = 0; i < 100; ++i) {
    unsigned char b = static_cast<unsigned char>(i);
    ASSERT_TRUE(stream.Write(&b, 1)) << i;
  }
  unsigned char b = 0x55;
  EXPECT_FALSE(stream.Write(&b, 1));
  // Written bytes are held inside the stream and copied into the caller's block only by Close.
  EXPECT_EQ(block[0], 0xEE) << "nothing reaches the caller before Close";
  stream.Close();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], i);
  for (int i = 100; i < 110; ++i) EXPECT_EQ(block[i], 0xEE);
}

// Close copies only the bytes written: three bytes land, and byte 3 keeps its 0xEE.
TEST_F(ProgramFileTest, PartialMemoryWriteCopiesOnlyWhatWasWritten) {
  std::vector<unsigned char> block(50, 0xEE);
  CFpgaProgramFile stream;
  stream.SetBuffer(block.data(), 50);
  ASSERT_TRUE(stream.Open(1));
  const unsigned char bytes[3] = {1, 2, 3};
  ASSERT_TRUE(stream.Write(bytes, 3));
  stream.Close();
  EXPECT_EQ(block[2], 3);
  EXPECT_EQ(block[3], 0xEE);
}

TEST_F(ProgramFileTest, MissingFileReadFailsWriteCreatesIt) {
  CFpgaProgramFile stream;
  stream.SetFileName(PathOf("missing.bin"));
  EXPECT_FALSE(stream.Open(0));
  // A failed read Open must not leave the stream marked open.
  EXPECT_FALSE(stream.IsOpen());
  // Write mode creates the missing file, and Close leaves it empty.
  ASSERT_TRUE(stream.Open(1));
  stream.Close();
  ASSERT_TRUE(fs::exists(PathOf("missing.bin")));
  EXPECT_EQ(fs::file_size(PathOf("missing.bin")), 0u);

  CFpgaProgramFile nameless;  // constructed with a file source and no name
  EXPECT_FALSE(nameless.Open(0));
  EXPECT_FALSE(nameless.Open(1));
}

TEST_F(ProgramFileTest, FileWriteTruncatesAndStoresBytes) {
  // The 500-byte file already in place must shrink to the 20 bytes written.
  const std::string path = WriteFile("out.bin", Pattern(500));
  CFpgaProgramFile stream;
  stream.SetFileName(path);
  ASSERT_TRUE(stream.Open(1));
  const auto bytes = Pattern(20);
  ASSERT_TRUE(stream.Write(bytes.data(), 20));
  EXPECT_TRUE(stream.Flush());
  stream.Close();
  EXPECT_EQ(ReadFile(path), bytes);
}

// A second Open while open would leak the buffer or file and lose the position.
TEST_F(ProgramFileTest, ReopenWithoutCloseIsRefusedAndKeepsState) {
  auto block = Pattern(32);
  CFpgaProgramFile stream;
  stream.SetBuffer(block.data(), 32);
  ASSERT_TRUE(stream.Open(0));
  unsigned char buf[8];
  ASSERT_TRUE(stream.Read(buf, 8));
  // A second Open in either mode fails while the stream is open, so the read position and the
  // loaded content stay as they were.
  EXPECT_FALSE(stream.Open(0));
  EXPECT_FALSE(stream.Open(1));
  EXPECT_EQ(stream.GetPosition(), 8u);
  ASSERT_TRUE(stream.Read(buf, 8)) << "still a read stream";
  // The next read continues at byte 8, which shows the refused Open changed nothing.
  EXPECT_EQ(buf[0], block[8]);
  stream.Close();
  EXPECT_TRUE(stream.Open(0)) << "after Close the source opens again";
  stream.Close();
}

// Changing the block while open would let Close copy into a smaller block.
TEST_F(ProgramFileTest, SourceChangesWhileOpenAreIgnored) {
  std::vector<unsigned char> big(100, 0), small(4, 0xEE);
  CFpgaProgramFile stream;
  stream.SetBuffer(big.data(), 100);
  ASSERT_TRUE(stream.Open(1));
  // Both new sources are ignored while the stream is open. Close copies into the 100-byte block it
  // opened with, and x.bin is never created.
  stream.SetBuffer(small.data(), 4);
  stream.SetFileName(PathOf("x.bin"));
  const auto bytes = Pattern(100);
  ASSERT_TRUE(stream.Write(bytes.data(), 100));
  stream.Close();
  EXPECT_EQ(big, bytes);
  EXPECT_EQ(small, std::vector<unsigned char>(4, 0xEE));
  EXPECT_FALSE(fs::exists(PathOf("x.bin")));
}

TEST_F(ProgramFileTest, OutsizedOrUntrustworthySourcesAreRefused) {
  // A block no device holds is not copied into memory.
  std::vector<unsigned char> one(1);
  CFpgaProgramFile block;
  // The size exceeds kMaxSize, so Open fails before anything would be copied out of the 1-byte
  // vector.
  block.SetBuffer(one.data(), CFpgaProgramFile::kMaxSize + 1);
  EXPECT_FALSE(block.Open(0));
  EXPECT_FALSE(block.Open(1));
  block.SetBuffer(nullptr, 10);
  EXPECT_FALSE(block.Open(0)) << "null block with a size";
  EXPECT_FALSE(block.Open(1));
  block.SetBuffer(nullptr, 0);
  // A null block is accepted only with size 0, giving a stream with nothing to read.
  EXPECT_TRUE(block.Open(0)) << "an empty block is an empty stream";
  unsigned char b;
  EXPECT_FALSE(block.Read(&b, 1));
  block.Close();

  const std::string big = PathOf("big.bin");
  { std::ofstream(big, std::ios::binary); }
  // resize_file extends the empty file without writing data, so the over-limit file costs no disk
  // blocks.
  fs::resize_file(big, CFpgaProgramFile::kMaxSize + 1);  // sparse: no disk used
  const std::string fifo = PathOf("fifo.rbf");
  // With no writer, opening a FIFO for reading can block. The case list expects Open to refuse it
  // without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {big, "larger than any image"},
      {"/dev/zero", "not a regular file: no trustworthy length"},
      {"/proc/self/status", "content longer than the length reported: a short read"},
      {m_dir.string(), "a folder"},
      {fifo, "a FIFO nobody writes to: refused without waiting"},
  };
  for (const auto& c : cases) {
    CFpgaProgramFile stream;
    stream.SetFileName(c.path);
    EXPECT_FALSE(stream.Open(0)) << c.why;
    EXPECT_FALSE(stream.IsOpen()) << c.why;
    // The non-null sentinel is never dereferenced. It proves that GetBuffer overwrites the pointer
    // with nullptr when nothing was loaded.
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    stream.GetBuffer(&data);
    EXPECT_EQ(data, nullptr) << c.why << ": nothing loaded";
  }
}

TEST_F(ProgramFileTest, EmptyFileOpensEmpty) {
  CFpgaProgramFile stream;
  stream.SetFileName(WriteFile("empty.bin", {}));
  ASSERT_TRUE(stream.Open(0));
  // Presetting 99 shows that GetSize really stores 0 for an empty file.
  ULONG size = 99;
  stream.GetSize(&size);
  EXPECT_EQ(size, 0u);
  unsigned char b;
  EXPECT_FALSE(stream.Read(&b, 1));
  EXPECT_TRUE(stream.Read(&b, 0));
  stream.Close();
}

// A write the system refuses (here: a full device) shows at the latest in Flush.
TEST_F(ProgramFileTest, WriteErrorIsReported) {
  CFpgaProgramFile stream;
  // /dev/full opens normally, but every write to it fails with no space left.
  stream.SetFileName("/dev/full");
  ASSERT_TRUE(stream.Open(1));
  const auto bytes = Pattern(64);
  // The return value is not checked, since 64 bytes may sit in the stream's buffer without
  // reaching the device.
  stream.Write(bytes.data(), 64);  // may be buffered
  EXPECT_FALSE(stream.WriteFailed()) << "nothing reached the device yet";
  EXPECT_FALSE(stream.Flush());
  EXPECT_TRUE(stream.WriteFailed());
  // Past the buffer the refusal shows in Write itself.
  std::vector<unsigned char> big(1 << 16, 1);
  EXPECT_FALSE(stream.Write(big.data(), ULONG(big.size())));
  stream.Close();
}

TEST_F(ProgramFileTest, DestructorReleasesAnOpenStream) {
  const std::string path = PathOf("late.bin");
  {
    // The stream leaves scope while still open, so its destructor must close it and write the two
    // buffered bytes to the file.
    CFpgaProgramFile stream;
    stream.SetFileName(path);
    ASSERT_TRUE(stream.Open(1));
    const unsigned char bytes[2] = {9, 8};
    ASSERT_TRUE(stream.Write(bytes, 2));
  }
  EXPECT_EQ(ReadFile(path), (std::vector<unsigned char>{9, 8}));
}

}  // namespace
