// Kill loops against the simulated card, run by hand (not part of the suite): a
// worker process is SIGKILLed at a random moment, over and over, and after each kill
// the next process says what it found.
//
//   nx_kill_loops flash  N   a configuration-flash programmer (erase, program, verify)
//   nx_kill_loops eeprom N   a settings writer (one EEPROM byte after another)
//   nx_kill_loops dma    N   a DMA loop (lock, block to the card and back, unlock)
//
// Runs in a namespace root of its own, with NX4K_CLOCK_SPEED=100 unless set. Prints
// one summary line per loop; exits 1 when the next process ever found the card unusable.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

#include "AlteraFpgaAsConfig.h"
#include "ChipsModel.h"
#include "EepromStore.h"
#include "EpcsModel.h"
#include "SimControl.h"
#include "card_objects.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr char kRole[] = "NX4K_KILL_LOOP_ROLE";
constexpr uint32_t kImageBytes = 16 * 256 + 100;
constexpr UINT kDmaBytes = 64 * 1024;

std::vector<unsigned char> Image(unsigned seed) {
  std::vector<unsigned char> v(kImageBytes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + seed * 7 + (i >> 8));
  return v;
}

std::string ImagePath(unsigned seed) { return nxplat::NamespaceRoot() + "/image" + std::to_string(seed) + ".rbf"; }

// Card 0's objects, with the DMA channels set up as a first bring-up does.
struct Card : CardObjects {
  bool Open(bool firstBringUp) { return CardObjects::Open() && SetUpDmaChannels(bridge, firstBringUp); }
  bool DmaRound(UINT engine, uint32_t seed) {
    std::vector<uint32_t> out(kDmaBytes / 4, seed), back(kDmaBytes / 4, 0);
    const UINT local = 0x100000 + engine * kDmaBytes;
    auto transfer = [&](void* buffer, BOOL toHost) {
      if (!bridge.LockDma(engine)) return false;
      const bool ok = bridge.DmaTransfer(engine, buffer, local, kDmaBytes, toHost) && bridge.WaitDmaInterrupt(engine);
      bridge.UnlockDma(engine);
      return ok;
    };
    return transfer(out.data(), FALSE) && transfer(back.data(), TRUE) && back == out;
  }
};

// ---- The workers, killed by the loop ---------------------------------------------------

[[noreturn]] void Worker(const std::string& role) {
  if (role.rfind("eeprom-check:", 0) == 0) {  // the next process: attach, write, read back
    const UINT value = UINT(std::atoi(role.c_str() + 13)) & 0xFF;
    Card card;
    UINT back = 0;
    std::_Exit(card.Open(false) && card.nvram->WriteKeyDelay(value) && card.nvram->ReadKeyDelay(&back) && back == value
                   ? 0
                   : 1);
  }
  if (role == "flash") {
    CNx4400ioPciBridge bridge;
    CNx2200ioFpgaConfig programmer(0, &bridge);
    std::fclose(stdout);  // progress texts are not wanted
    for (unsigned seed = 1;; seed ^= 3) {
      programmer.SetFileName(ImagePath(seed));
      programmer.ProgramAndVerify();
    }
  }
  Card card;
  if (!card.Open(false)) std::_Exit(2);
  for (uint32_t i = 0;; ++i) {
    if (role == "eeprom") {
      card.nvram->WriteLinePhase(i & 0xFF);
      card.nvram->WriteBrightness(1, (i * 3) & 0xFF);
      card.nvram->WriteVideoOutput(0, 2, i & 0x3F);
    } else {
      card.DmaRound(i & 1, 0xA5000000u + i);
    }
  }
}

// ---- The loops -------------------------------------------------------------------------

struct Tally {
  std::map<std::string, int> found;  // what the next process found, counted
  int unusable = 0;
  void Note(const std::string& what, bool usable) {
    ++found[what];
    if (!usable) ++unusable;
  }
  void Print(const char* loop, int kills, double seconds) const {
    std::printf("%-6s %4d kills in %5.1f s:", loop, kills, seconds);
    for (const auto& [what, n] : found) std::printf(" %s %d;", what.c_str(), n);
    std::printf(" unusable afterwards %d\n", unusable);
    std::fflush(stdout);
  }
};

nxtest::ChildProcess StartWorker(const std::string& role) {
  return nxtest::ChildProcess({nxplat::HostProgramPath()}, {std::string(kRole) + "=" + role}, 0);
}

// Where the killed programmer was, as the flash saw it.
std::string FlashMoment() {
  std::string moment = "idle";
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    const nxsim::EpcsFlashState& f = nxsim::EpcsSlot(ctx).flash;
    const bool erasing = f.busy && f.busyUntilNs - ctx.NowNs() > nxsim::kEpcsPageProgramNs;
    if (erasing) moment = "mid-erase";
    else if (f.busy) moment = "mid-page-program (busy)";
    else if (!f.nCs && f.command == nxsim::kEpcsPageProgram) moment = "mid-page (sending)";
    else if (!f.nCs && f.command == nxsim::kEpcsReadBytes) moment = "mid-read or verify";
    else if (!f.nCs) moment = "mid-command";
  });
  return moment;
}

int FlashLoop(int kills, std::mt19937& rng) {
  for (unsigned seed : {1u, 2u}) {
    const auto bytes = Image(seed);
    std::ofstream(ImagePath(seed), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const auto check = Image(9);
  std::ofstream(ImagePath(9), std::ios::binary)
      .write(reinterpret_cast<const char*>(check.data()), std::streamsize(check.size()));
  nxsim::EpcsSetup setup;
  setup.densityMbit = nxsim::kEpcs1;
  nxsim::SetUpEpcsFlash(0, setup);
  CNx4400ioPciBridge bridge;
  CNx2200ioFpgaConfig programmer(0, &bridge);
  std::uniform_int_distribution<int> delay(0, 400);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    std::string moment;
    {
      nxtest::ChildProcess worker = StartWorker("flash");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
      moment = FlashMoment();
      worker.Kill();
      worker.Wait();
    }
    // The next programmer: program and verify another image.
    programmer.SetFileName(ImagePath(9));
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    const bool ok = programmer.ProgramAndVerify();
    std::fclose(stdout);
    stdout = saved;
    tally.Note("killed " + moment + (ok ? " -> programmed+verified" : " -> FAILED"), ok);
  }
  tally.Print("flash", kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return tally.unusable;
}

int EepromLoop(int kills, std::mt19937& rng) {
  std::uniform_int_distribution<int> delay(0, 300);
  Tally tally;
  const std::string file = nxplat::NamespaceRoot() + "/" + nxsim::EepromStore::FileName(0);
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    {
      nxtest::ChildProcess worker = StartWorker("eeprom");
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + delay(rng)));
      worker.Kill();
      worker.Wait();
    }
    // What the kill left: the file against the card's bytes.
    auto compare = [&](bool* whole, bool* same, bool* dirty, int* leftovers) {
      uint8_t stored[256] = {}, live[256] = {};
      const int folderFd = nxplat::OpenNamespaceRootFolder();
      *whole = fs::exists(file) && fs::file_size(file) == 256 &&
               nxsim::EepromStore::Load(folderFd, 0, stored) == nxsim::EepromStore::LoadResult::Loaded;
      if (folderFd >= 0) close(folderFd);
      nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
        std::memcpy(live, nxsim::Chips(ctx).eeprom.cells, 256);
        *dirty = nxsim::Chips(ctx).eeprom.dirty != 0;
      });
      *same = std::memcmp(stored, live, 256) == 0;
      *leftovers = 0;
      for (const auto& entry : fs::directory_iterator(nxplat::NamespaceRoot()))
        *leftovers += entry.path().filename().string().rfind(nxsim::EepromStore::FileName(0) + ".new.", 0) == 0;
    };
    bool whole = false, same = false, dirty = false;
    int leftovers = 0;
    compare(&whole, &same, &dirty, &leftovers);
    std::string what = !whole  ? "file TORN"
                       : same  ? "file current"
                       : dirty ? "file a write ahead, marked"
                               : "file STALE";
    if (leftovers) what += " + leftover temp file";
    // The next process attaches, writes and reads back; afterwards file and card agree.
    nxtest::ChildProcess next = StartWorker("eeprom-check:" + std::to_string(k));
    const bool usable = next.Wait() == 0;
    compare(&whole, &same, &dirty, &leftovers);
    const bool healed = whole && same && !dirty && leftovers == 0;
    tally.Note(what + (usable && healed ? " -> next process wrote and read back, file = card"
                       : usable         ? " -> NOT HEALED"
                                        : " -> UNUSABLE"),
               usable && healed);
  }
  tally.Print("eeprom", kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return tally.unusable;
}

int DmaLoop(int kills, std::mt19937& rng) {
  Card first;
  if (!first.Open(true)) {
    std::printf("dma: the card cannot be opened\n");
    return 1;
  }
  std::uniform_int_distribution<int> delay(0, 200);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    {
      nxtest::ChildProcess worker = StartWorker("dma");
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + delay(rng)));
      worker.Kill();
      worker.Wait();
    }
    // The next process's transfers on both engines: taken over if abandoned, and right.
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = first.DmaRound(0, 0x11110000u + k) && first.DmaRound(1, 0x22220000u + k);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    tally.Note(ok ? (ms < 500 ? "both engines at once" : "both engines after a wait") : "transfer FAILED", ok);
  }
  tally.Print("dma", kills, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return tally.unusable;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv(kRole)) Worker(role);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s flash|eeprom|dma KILLS\n", argv[0]);
    return 64;
  }
  setenv("NX4K_CLOCK_SPEED", "100", 0);
  char root[] = "/tmp/nx4k-kill-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("NX4K_NAMESPACE", root, 1);
  const std::string loop = argv[1];
  const int kills = std::atoi(argv[2]);
  std::mt19937 rng(std::random_device{}());
  nxsim::Configure(nxsim::DefaultConfig());
  int unusable = 1;
  if (loop == "flash") unusable = FlashLoop(kills, rng);
  else if (loop == "eeprom") unusable = EepromLoop(kills, rng);
  else if (loop == "dma") unusable = DmaLoop(kills, rng);
  std::error_code ec;
  fs::remove_all(root, ec);
  return unusable == 0 ? 0 : 1;
}
