// The CPLD programmer programming and verifying the simulated chain's whole array
// (64 words) from a byte-code file: through the pin path (BAR 2 pin words and USERI on
// the simulated card, 200 or 250 pin operations per clock) beside the direct path (the
// same programmer's pins wired straight to a chain model in this process). Each
// iteration is one PROGRAM run (with its own verify) and one VERIFY run; the erase wait
// is 1 ms in both.
#include <benchmark/benchmark.h>

#include <vector>

#include "AlteraJtagConfig.h"
#include "JtagModel.h"
#include "PciBridge.h"
#include "cpld_programs.h"
#include "jtag_test_support.h"

namespace {

constexpr int32_t kEraseWaitUs = 1000;

std::vector<uint8_t> BenchProgram() {
  cpldtest::IspOptions o;
  o.words = cpldtest::Image(nxsim::kJtagArrayWords);
  o.eraseWaitUs = kEraseWaitUs;
  return cpldtest::IspProgram(o);
}

// The card's pin driver, counting its pin operations.
class CountingCpldConfig : public CNx2200ioCpldConfig {
 public:
  using CNx2200ioCpldConfig::CNx2200ioCpldConfig;
  BOOL SetTck(ULONG l) override { return ++pinOperations, CNx2200ioCpldConfig::SetTck(l); }
  BOOL SetTms(ULONG l) override { return ++pinOperations, CNx2200ioCpldConfig::SetTms(l); }
  BOOL SetTdi(ULONG l) override { return ++pinOperations, CNx2200ioCpldConfig::SetTdi(l); }
  BOOL GetTdo(ULONG* p) override { return ++pinOperations, CNx2200ioCpldConfig::GetTdo(p); }
  uint64_t pinOperations = 0;
};

template <typename Programmer>
void ProgramAndVerify(benchmark::State& state, Programmer& programmer, uint64_t& pinOperations) {
  std::vector<uint8_t> file = BenchProgram();
  programmer.SetBuffer(file.data(), static_cast<ULONG>(file.size()));
  pinOperations = 0;
  for (auto _ : state) {
    if (!programmer.ProgramDevice() || !programmer.VerifyDevice()) {
      state.SkipWithError("programming or verifying failed");
      return;
    }
  }
  state.counters["pin_ops_per_s"] = benchmark::Counter(static_cast<double>(pinOperations), benchmark::Counter::kIsRate);
  state.counters["pin_ops_per_run"] =
      benchmark::Counter(static_cast<double>(pinOperations), benchmark::Counter::kAvgIterations);
}

void BM_CpldProgramVerifyPinPath(benchmark::State& state) {
  nxsim::JtagSetup setup;
  setup.eraseTimeNs = kEraseWaitUs * 1000;
  if (!nxsim::SetUpJtagChain(0, setup)) {
    state.SkipWithError("no simulated card");
    return;
  }
  CNx4400ioPciBridge bridge;
  CountingCpldConfig programmer(0, &bridge);
  ProgramAndVerify(state, programmer, programmer.pinOperations);
}
BENCHMARK(BM_CpldProgramVerifyPinPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpldProgramVerifyDirectPath(benchmark::State& state) {
  jtagtest::DirectJtag programmer;
  programmer.state.eraseTimeNs = kEraseWaitUs * 1000;
  ProgramAndVerify(state, programmer, programmer.pinOperations);
}
BENCHMARK(BM_CpldProgramVerifyDirectPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
