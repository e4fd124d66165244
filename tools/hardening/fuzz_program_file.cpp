// A bounded fuzz run of the programming-file stream, run by hand under the
// AddressSanitizer build (not part of the suite):
//
//   nx_fuzz_program_file [ITERATIONS] [SEED]
//
// Each round makes an input (random bytes, a mutation of an earlier one, an empty or
// oversized file, a FIFO, a folder, a device, a memory block with or without a buffer)
// and drives a stream over it with a random sequence of operations, with counts and
// pointers at the edges. Every answer is checked against a model of what the stream must
// do; the sanitizers check every access. Exits 1 at the first wrong answer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FpgaProgramFile.h"

namespace fs = std::filesystem;

namespace {

std::mt19937_64 g_rng;

uint64_t Pick(uint64_t n) { return n ? g_rng() % n : 0; }

bool Fail(const char* what, uint64_t round) {
  std::fprintf(stderr, "round %llu: %s\n", static_cast<unsigned long long>(round), what);
  return false;
}

std::vector<unsigned char> Mutate(std::vector<unsigned char> v) {
  const int edits = 1 + int(Pick(8));
  for (int e = 0; e < edits; ++e) {
    switch (Pick(5)) {
      case 0:
        if (!v.empty()) v[Pick(v.size())] ^= static_cast<unsigned char>(1u << Pick(8));
        break;
      case 1: v.insert(v.begin() + long(Pick(v.size() + 1)), static_cast<unsigned char>(g_rng())); break;
      case 2:
        if (!v.empty()) v.erase(v.begin() + long(Pick(v.size())));
        break;
      case 3: v.resize(Pick(v.size() * 2 + 2), static_cast<unsigned char>(g_rng())); break;
      default:
        if (!v.empty()) std::fill(v.begin() + long(Pick(v.size())), v.end(), 0xFF);
        break;
    }
  }
  return v;
}

ULONG EdgeCount(ULONG size) {
  const ULONG edges[] = {0,
                         1,
                         2,
                         255,
                         256,
                         257,
                         size,
                         size + 1,
                         size ? size - 1 : 0,
                         0x7FFFFFFFu,
                         0xFFFFFFFFu,
                         CFpgaProgramFile::kMaxSize,
                         ULONG(Pick(size + 16))};
  return edges[Pick(sizeof edges / sizeof edges[0])];
}

// One stream over one input, with a random run of operations checked against the model.
bool Round(uint64_t round, const std::string& dir, std::vector<unsigned char>& corpus) {
  CFpgaProgramFile stream;
  std::vector<unsigned char> content;
  bool readable = true;  // a read-mode open must succeed
  std::vector<unsigned char> block;
  const std::string path = dir + "/input.rbf";
  fs::remove_all(path);
  const uint64_t kind = Pick(12);
  if (kind < 7) {  // a file of random or mutated bytes
    content = kind < 3 || corpus.empty() ? std::vector<unsigned char>(Pick(2048)) : Mutate(corpus);
    if (kind < 3)
      for (auto& b : content) b = static_cast<unsigned char>(g_rng());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    stream.SetFileName(path);
    corpus = content;
  } else if (kind == 7) {  // larger than any image: refused
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, CFpgaProgramFile::kMaxSize + 1 + Pick(4096));
    stream.SetFileName(path);
    readable = false;
  } else if (kind == 8) {  // not a regular file: refused without waiting
    const char* specials[] = {"fifo", "folder", "/dev/zero", "/dev/null", "/proc/self/status", "missing", ""};
    const std::string which = specials[Pick(7)];
    if (which == "fifo") mkfifo(path.c_str(), 0600);
    if (which == "folder") fs::create_directory(path);
    stream.SetFileName(which[0] == '/' ? which : which.empty() ? std::string() : path);
    readable = false;
  } else {  // a memory block, maybe with no buffer behind an empty size
    block.resize(Pick(1024));
    for (auto& b : block) b = static_cast<unsigned char>(g_rng());
    content = block;
    stream.SetBuffer(block.empty() && Pick(2) ? nullptr : block.data(), ULONG(block.size()));
  }

  if (bool(stream.Open(0)) != readable)
    return Fail(readable ? "a readable input did not open" : "a bad input opened", round);
  if (!readable) return true;
  ULONG size = 0;
  stream.GetSize(&size);
  if (size != content.size()) return Fail("wrong size", round);
  ULONG position = 0;
  std::vector<unsigned char> buffer;
  for (int op = 0, ops = int(Pick(64)); op < ops; ++op) {
    switch (Pick(5)) {
      case 0:
      case 1: {  // read a count at an edge
        // The buffer is only as large as a right answer needs: a read that wrongly
        // succeeds past the end overruns it, which the sanitizer reports.
        const ULONG count = EdgeCount(size);
        const bool fits = count <= size - position;
        buffer.assign(fits ? count : 1, 0xEE);
        const BOOL ok = stream.Read(count == 0 && Pick(2) ? nullptr : buffer.data(), count);
        if (bool(ok) != fits)
          return Fail(fits ? "a read within the content failed" : "a read past the end succeeded", round);
        if (fits && count && !std::equal(buffer.begin(), buffer.end(), content.begin() + position))
          return Fail("a read gave other bytes", round);
        if (fits) position += count;
        break;
      }
      case 2:
        stream.SeekToBegin();
        position = 0;
        break;
      case 3: {
        unsigned char b = 0;
        if (stream.Write(&b, 1)) return Fail("a write on a read stream succeeded", round);
        break;
      }
      default: {
        unsigned char* data = nullptr;
        stream.GetBuffer(&data);
        if (size && (!data || std::memcmp(data, content.data(), size) != 0)) return Fail("the buffer differs", round);
        break;
      }
    }
    if (stream.GetPosition() != position) return Fail("the position moved wrongly", round);
  }
  stream.Close();
  if (stream.IsOpen()) return Fail("still open after Close", round);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  g_rng.seed(seed);
  char dir[] = "/tmp/nx4k-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::vector<unsigned char> corpus;
  uint64_t done = 0;
  bool ok = true;
  for (; done < iterations && ok; ++done) ok = Round(done, dir, corpus);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("programming-file stream: %llu rounds, seed %llu: %s\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(seed), ok ? "no fault" : "FAULT");
  return ok ? 0 : 1;
}
