// The card object and its exports on the simulated card, at the SDK clock's normal
// speed. Run on their own (they power the simulated card on again):
//
//   build/bin/nx_bench --benchmark_filter=BM_Card
//
// Opening: the first open in the system (FPGA reload, bridge reset, bring-up, the stored
// settings) with a written EEPROM, a blank one and one that does not answer; and the
// open and the close of a card another process holds (a joining open). Goals: a blank
// EEPROM costs no more than a written one; with a silent one the open ends within 2 s;
// a joining open takes under 50 ms. Wall time, a few iterations each.
//
// A count and a join in a process of their own (a fresh process, as a program that
// starts does them), beside the start of a process that does nothing and beside the
// count in a process that counted before. Goal: a few milliseconds beyond the
// process's own start.
//
// Streaming: the calling thread's CPU time for one captured and one played 4:2:2 frame,
// and for a capture-to-playback loop (each frame played eight frames after it came in),
// through the main function directly and through the exports, alternately on one open
// card, so that the two differ only by what the exports add (the card check, holding
// the card for the call, the argument checks). Goal: a few microseconds at most.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BoardSupport.h"
#include "Card.h"
#include "CardTable.h"
#include "ChipsModel.h"
#include "Nx4400io.h"
#include "Nx4400ioMainFunc.h"
#include "SdkApi.h"
#include "SimControl.h"
#include "child_process.h"
#include "nxplatform/clock.h"
#include "nxplatform/system.h"
#include "thread_cpu.h"

namespace {

constexpr const char* kHolderVariable = "NX_BENCH_CARD_HOLDER";

// The other process of the joining benchmark is this program again, running only this
// role (registered only there): it opens card 0, says "OPEN <result>" and closes it when
// told "close" ("CLOSED").
void HolderRole(benchmark::State& state) {
  for (auto _ : state) {
    CNx4400ioCard card(0);
    const BOOL opened = card.OpenCard(TRUE);
    std::printf("OPEN %d\n", opened);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "close", 5) != 0) {
    }
    if (opened) card.CloseCard(TRUE);
    std::printf("CLOSED\n");
    std::fflush(stdout);
  }
}
[[maybe_unused]] const bool g_holderRole =
    std::getenv(kHolderVariable) && benchmark::RegisterBenchmark("CardHolderRole", HolderRole)->Iterations(1);

class HolderProcess {
 public:
  HolderProcess()
      : m_child({nxplat::HostProgramPath(), "--benchmark_filter=^CardHolderRole/"},
                {std::string(kHolderVariable) + "=1"}, nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput) {
    m_open = m_child.Expect("OPEN") == "OPEN 1";
  }
  ~HolderProcess() {
    m_child.Send("close");
    m_child.Expect("CLOSED");
  }
  bool open() const { return m_open; }

 private:
  nxtest::ChildProcess m_child;
  bool m_open = false;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

enum class Eeprom { Written, Blank, Silent };

// A card powered on afresh with its EEPROM as asked: written (the factory defaults
// stored through the card, as Corvane_Nx4kio_RestoreDefault stores them), blank (every
// byte erased) or not answering at all.
bool PrepareCard(Eeprom eeprom) {
  if (!nxsim::Configure("cards=1")) return false;
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::SeedCardEepromFactory(ctx); });
  if (eeprom == Eeprom::Written) {
    CNx4400ioCard card(0);
    if (!card.OpenCard(TRUE) || !card.GetSdkApi()->RestoreDefault()) return false;
    card.CloseCard(TRUE);
  }
  if (eeprom == Eeprom::Blank) nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::SeedCardEepromBlank(ctx); });
  if (eeprom == Eeprom::Silent)
    nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.present = 0; });
  return true;
}

// The card's I2C traffic from the moment it is made: bus events, EEPROM bytes the part
// gave and transfers offered to it, as counters.
class BusTraffic {
 public:
  BusTraffic() {
    nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { m_before = nxsim::Chips(ctx).busEventCount; });
  }
  void Report(benchmark::State& state) const {
    uint64_t after = 0, eepromStarts = 0, eepromTries = 0;
    nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
      auto& c = nxsim::Chips(ctx);
      after = c.busEventCount;
      for (uint64_t i = m_before; i < after; ++i) {
        auto& e = c.busEvents[i % nxsim::kChipBusLogSize];
        if (e.kind == nxsim::kBusStart && e.address == 0x50 && e.data == 1) ++eepromStarts;
        if (e.kind == nxsim::kBusStart && e.address == 0x50 && e.data == 0) ++eepromTries;
      }
    });
    state.counters["bus"] = double(after - m_before);
    state.counters["eepromreads"] = double(eepromStarts);
    state.counters["eepromtries"] = double(eepromTries);
  }

 private:
  uint64_t m_before = 0;
};

void BM_CardFirstOpen(benchmark::State& state) {
  const auto eeprom = static_cast<Eeprom>(state.range(0));
  if (!PrepareCard(eeprom)) return state.SkipWithError("no card");
  for (auto _ : state) {
    CNx4400ioCard card(0);
    const auto start = std::chrono::steady_clock::now();
    const BusTraffic traffic;
    const BOOL opened = card.OpenCard(TRUE);
    state.SetIterationTime(Seconds(start));
    traffic.Report(state);
    if (!opened) return state.SkipWithError("open failed");
    card.CloseCard(TRUE);
  }
}
BENCHMARK(BM_CardFirstOpen)
    ->ArgName("eeprom_written0_blank1_silent2")
    ->Arg(int(Eeprom::Written))
    ->Arg(int(Eeprom::Blank))
    ->Arg(int(Eeprom::Silent))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The open of a card another process holds, which takes the settings in force from the
// card's shared block and reads nothing from the EEPROM; the close's time is the counter
// close_ms.
void BM_CardJoiningOpen(benchmark::State& state) {
  if (!PrepareCard(static_cast<Eeprom>(state.range(0)))) return state.SkipWithError("no card");
  HolderProcess holder;
  if (!holder.open()) return state.SkipWithError("the other process did not open the card");
  std::vector<double> closes;
  for (auto _ : state) {
    CNx4400ioCard card(0);
    auto start = std::chrono::steady_clock::now();
    const BusTraffic traffic;
    const BOOL opened = card.OpenCard(TRUE);
    state.SetIterationTime(Seconds(start));
    traffic.Report(state);
    if (!opened) return state.SkipWithError("open failed");
    start = std::chrono::steady_clock::now();
    card.CloseCard(TRUE);
    closes.push_back(Seconds(start));
  }
  std::sort(closes.begin(), closes.end());
  state.counters["close_ms"] = closes[closes.size() / 2] * 1e3;
}
BENCHMARK(BM_CardJoiningOpen)
    ->ArgName("eeprom_written0_blank1")
    ->Arg(int(Eeprom::Written))
    ->Arg(int(Eeprom::Blank))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// ---- A count and a join in a process of their own ---------------------------------------------

constexpr const char* kProbeVariable = "NX_BENCH_CARD_PROBE";

// The probe of the benchmarks below is this program again, running only this role: it
// does nothing ("none"), counts the cards ("count") or opens and closes card 0 while
// another process holds it ("join"), through the exports, and says how long that took
// inside the process: "US <microseconds>".
void ProbeRole(benchmark::State& state) {
  const std::string what = std::getenv(kProbeVariable);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (what == "count") {
      UINT uiCards = 0;
      ok = Corvane_Nx4kio_GetTotalCardNumber(&uiCards) && uiCards == 1;
    } else if (what == "join") {
      ok = Corvane_Nx4kio_OpenCard(0) && Corvane_Nx4kio_CloseCard(0);
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("US %.0f\n", ok ? us : -1.0);
    std::fflush(stdout);
  }
}
[[maybe_unused]] const bool g_probeRole =
    std::getenv(kProbeVariable) && benchmark::RegisterBenchmark("CardProbeRole", ProbeRole)->Iterations(1);

enum class Probe { None, Count, Join };

// The wall time of a process of its own, from its start to its end, that does nothing,
// counts the cards, or opens and closes card 0 while another process holds it (the
// joining open, which takes the settings in force and reads nothing from the EEPROM);
// the counter call_ms is what the call itself took inside the process. A count and a
// join cost what call_ms says beyond the process's own start (Probe::None).
void BM_CardInFreshProcess(benchmark::State& state) {
  const auto probe = static_cast<Probe>(state.range(0));
  if (!PrepareCard(Eeprom::Written)) return state.SkipWithError("no card");
  std::unique_ptr<HolderProcess> holder;
  if (probe == Probe::Join) {
    holder = std::make_unique<HolderProcess>();
    if (!holder->open()) return state.SkipWithError("the other process did not open the card");
  }
  const char* names[] = {"none", "count", "join"};
  std::vector<double> calls;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    nxtest::ChildProcess child({nxplat::HostProgramPath(), "--benchmark_filter=^CardProbeRole/"},
                               {std::string(kProbeVariable) + "=" + names[state.range(0)]},
                               nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
    const std::string line = child.Expect("US");
    const int status = child.Wait();
    state.SetIterationTime(Seconds(start));
    double us = -1;
    if (status != 0 || std::sscanf(line.c_str(), "US %lf", &us) != 1 || us < 0)
      return state.SkipWithError("the probe failed");
    calls.push_back(us / 1e3);
  }
  std::sort(calls.begin(), calls.end());
  state.counters["call_ms"] = calls[calls.size() / 2];
}
BENCHMARK(BM_CardInFreshProcess)
    ->ArgName("none0_count1_join2")
    ->Arg(int(Probe::None))
    ->Arg(int(Probe::Count))
    ->Arg(int(Probe::Join))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A card count in a process that counted before (its driver attached): the in-process
// figure beside the fresh process's.
void BM_CardCountInProcess(benchmark::State& state) {
  if (!nxsim::Configure("cards=1")) return state.SkipWithError("no card");
  UINT uiCards = 0;
  Corvane_Nx4kio_GetTotalCardNumber(&uiCards);
  for (auto _ : state) {
    if (!Corvane_Nx4kio_GetTotalCardNumber(&uiCards) || uiCards != 1) return state.SkipWithError("no card");
  }
}
BENCHMARK(BM_CardCountInProcess)->Unit(benchmark::kMillisecond);

// ---- Streaming through the exports ------------------------------------------------------------

// Card 0 opened through the exports for one benchmark, closed after it, so that the
// benchmarks that open the card by other ways can run in the same program.
class ExportedCard {
 public:
  ExportedCard() {
    if (nxsim::Configure("cards=1") && Corvane_Nx4kio_OpenCard(0)) m_pCard = PublishedCard(0);
  }
  ~ExportedCard() {
    if (m_pCard) Corvane_Nx4kio_CloseCard(0);
  }
  ExportedCard(const ExportedCard&) = delete;
  ExportedCard& operator=(const ExportedCard&) = delete;
  CNx4400ioCard* get() const { return m_pCard; }

 private:
  CNx4400ioCard* m_pCard = nullptr;
};

// The CPU time of each call, median of each side.
struct SideTimes {
  std::vector<double> direct, exported;
  void Report(benchmark::State& state) {
    for (auto* v : {&direct, &exported}) std::sort(v->begin(), v->end());
    const double d = direct[direct.size() / 2] * 1e6, e = exported[exported.size() / 2] * 1e6;
    state.counters["direct_us"] = d;
    state.counters["export_us"] = e;
    state.counters["added_us"] = e - d;
  }
};

// Runs step(viaExport) once an iteration, alternately through the main function and
// through the exports, once ready() holds; the step's CPU time is the iteration's time.
template <class Ready, class Step>
void Alternately(benchmark::State& state, Ready ready, Step step) {
  SideTimes times;
  bool viaExport = false;
  for (auto _ : state) {
    while (!ready()) nxplat::SleepMs(1);
    const double start = ThreadCpuSeconds();
    const bool done = step(viaExport);
    const double spent = ThreadCpuSeconds() - start;
    state.SetIterationTime(spent);
    (viaExport ? times.exported : times.direct).push_back(spent);
    if (!done) return state.SkipWithError("the call failed");
    viaExport = !viaExport;
  }
  times.Report(state);
}

bool CaptureHasFrame() {
  UINT status = 0;
  return Corvane_Nx4kio_GetVideoCaptureBufferStatus(&status, 0) && status != NX4K_BUFFER_STATUS_EMPTY;
}
bool PlaybackHasRoom() {
  UINT status = 0;
  return Corvane_Nx4kio_GetVideoPlaybackBufferStatus(&status, 0) && status != NX4K_BUFFER_STATUS_FULL;
}

// One captured 4:2:2 frame; the wait for the frame is not timed.
void BM_CardExportCapture(benchmark::State& state) {
  const ExportedCard card;
  if (!card.get()) return state.SkipWithError("no card");
  CNx4400ioMainFunc* main = card.get()->GetMainFunc();
  std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
  LONGLONG stamp = 0;
  Alternately(state, CaptureHasFrame, [&](bool viaExport) {
    return viaExport ? Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0)
                     : main->ReadOneVideoFrame(0, &stamp, frame.data());
  });
}
BENCHMARK(BM_CardExportCapture)->UseManualTime()->Iterations(200);

// One played 4:2:2 frame, the frames a frame apart from two frames ahead; the wait for a
// free buffer is not timed.
void BM_CardExportPlay(benchmark::State& state) {
  const ExportedCard card;
  if (!card.get()) return state.SkipWithError("no card");
  CNx4400ioMainFunc* main = card.get()->GetMainFunc();
  std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4, 0x80108010);
  constexpr LONGLONG kFrame = 400000;
  LONGLONG t = 0;
  Corvane_Nx4kio_GetCardTimeStamp(&t, 0);
  t = t - t % kFrame + 2 * kFrame;
  Alternately(state, PlaybackHasRoom, [&](bool viaExport) {
    const BOOL written = viaExport ? Corvane_Nx4kio_WriteOneVideoFrame(t, frame.data(), 0)
                                   : main->WriteOneVideoFrame(0, t, frame.data());
    t += kFrame;
    return written;
  });
  Corvane_Nx4kio_FlushVideoPlaybackBuffer(0);
}
BENCHMARK(BM_CardExportPlay)->UseManualTime()->Iterations(200);

// A client's capture-to-playback loop: each captured 4:2:2 frame written back to be
// played eight frames after it was captured; the CPU time of the read and the write
// together, the waits left out.
void BM_CardExportLoop(benchmark::State& state) {
  const ExportedCard card;
  if (!card.get()) return state.SkipWithError("no card");
  CNx4400ioMainFunc* main = card.get()->GetMainFunc();
  std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
  constexpr LONGLONG kDelay = 8 * 400000;
  LONGLONG stamp = 0;
  Alternately(
      state, [] { return CaptureHasFrame() && PlaybackHasRoom(); },
      [&](bool viaExport) {
        return viaExport ? Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0) &&
                               Corvane_Nx4kio_WriteOneVideoFrame(stamp + kDelay, frame.data(), 0)
                         : main->ReadOneVideoFrame(0, &stamp, frame.data()) &&
                               main->WriteOneVideoFrame(0, stamp + kDelay, frame.data());
      });
  Corvane_Nx4kio_FlushVideoPlaybackBuffer(0);
}
BENCHMARK(BM_CardExportLoop)->UseManualTime()->Iterations(200);

}  // namespace
