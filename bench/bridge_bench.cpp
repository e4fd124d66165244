// PCI bridge on the simulated card: FPGA register access through BAR 3 (the mapped
// window and the one-request-per-word driver path) and one video frame of DMA each way,
// beside a plain memcpy of the same block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "PciBridge.h"
#include "hardware_test_access.h"

namespace {

constexpr UINT kFrameBytes = 829440;  // 720 x 576 x 2, 4:2:2

// One opened card 0, set up as the first process's bring-up leaves it.
struct OpenCard {
  // Bring-up stops at the first failed step and leaves ok false, so every benchmark skips instead
  // of using an unopened bridge. Each DMA channel is closed before it is opened, so the open
  // starts from a closed channel whatever state it was in.
  OpenCard() {
    UINT total = 0;
    if (!bridge.GetCardNumber(&total) || total == 0 || !bridge.Find(0) || !bridge.Open()) return;
    for (UINT channel = 0; channel < 2; ++channel) {
      bridge.CloseDmaChannel(channel);
      bridge.OpenDmaChannel(channel);
      bridge.EnableDmaInterrupt(channel);
      bridge.RegisterDmaInterrupt(channel);
    }
    if (!bridge.MapBar(3, &bar3)) return;
    ok = true;
  }
  // bar3 is unmapped only if MapBar set it. Close is called unconditionally, including when Find
  // or Open failed.
  ~OpenCard() {
    if (bar3) bridge.UnmapBar(&bar3);
    bridge.Close();
  }
  CNx4400ioPciBridge bridge;
  nxplat::IoWindow* bar3 = nullptr;
  bool ok = false;
};

// The function-local static opens the card once, on first use, so bring-up never falls inside a
// timed loop. All benchmarks in this file share this one card, and its destructor runs at program
// exit.
OpenCard& Card() {
  static OpenCard card;
  return card;
}

// This reads offset 0x40 through the mapped window. BM_ReadBarSpace reads the same offset through
// ReadBarSpace, so the difference between the two is the cost of a driver request per word.
void BM_Bar3WindowRead(benchmark::State& state) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  uint32_t value = 0;
  for (auto _ : state) {
    card.bar3->Read32(0x40, &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Bar3WindowRead);

void BM_Bar3WindowWrite(benchmark::State& state) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  uint32_t value = 0;
  // An incrementing value makes each store differ from the one before it.
  for (auto _ : state) card.bar3->Write32(0x40, ++value);
}
BENCHMARK(BM_Bar3WindowWrite);

void BM_ReadBarSpace(benchmark::State& state) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  UINT value = 0;
  for (auto _ : state) {
    card.bridge.ReadBarSpace(3, 0x40, &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadBarSpace);

void BM_WriteBarSpace(benchmark::State& state) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  UINT value = 0;
  for (auto _ : state) {
    ++value;
    card.bridge.WriteBarSpace(3, 0x40, &value);
  }
}
BENCHMARK(BM_WriteBarSpace);

// The frame sequence every stream channel runs: lock, transfer, done wait, unlock.
void DmaFrames(benchmark::State& state, BOOL bToHost) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  std::vector<uint8_t> buffer(kFrameBytes, 0x5A);
  for (auto _ : state) {
    card.bridge.LockDma(0);
    // The card-side address is 0. BM_DmaFrameToHost passes TRUE for bToHost and BM_DmaFrameToCard
    // passes FALSE.
    const BOOL moved = card.bridge.DmaTransfer(0, buffer.data(), 0, kFrameBytes, bToHost);
    const BOOL done = card.bridge.WaitDmaInterrupt(0);
    card.bridge.UnlockDma(0);
    if (!moved || !done) return state.SkipWithError("transfer failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}

void BM_DmaFrameToHost(benchmark::State& state) { DmaFrames(state, TRUE); }
// Real time is used because an iteration is mostly spent waiting on the transfer rather than on
// the thread's CPU.
BENCHMARK(BM_DmaFrameToHost)->UseRealTime();

void BM_DmaFrameToCard(benchmark::State& state) { DmaFrames(state, FALSE); }
BENCHMARK(BM_DmaFrameToCard)->UseRealTime();

// The bare block request (no done notification, no lock): what the driver's copy costs.
void BM_DmaRequestOnlyToHost(benchmark::State& state) {
  OpenCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  std::vector<uint8_t> buffer(kFrameBytes, 0x5A);
  // The parameters are value-initialised and set once outside the loop. Every request reuses the
  // same host buffer, byte count and direction.
  PlxDmaParams params{};
  params.hostAddress = reinterpret_cast<uintptr_t>(buffer.data());
  params.byteCount = kFrameBytes;
  params.direction = PlxDmaCardToHost;
  for (auto _ : state) {
    // The request goes straight to the device handle through HardwareTestAccess, skipping LockDma,
    // UnlockDma and the per-frame WaitDmaInterrupt.
    if (PlxPci_DmaTransferBlock(HardwareTestAccess::Device(card.bridge), 0, &params, 0) != ApiSuccess)
      return state.SkipWithError("transfer failed");
    benchmark::ClobberMemory();
  }
  // One done wait follows the loop and is outside the timed iterations.
  card.bridge.WaitDmaInterrupt(0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_DmaRequestOnlyToHost)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> source(kFrameBytes, 0x5A), destination(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_MemcpyFrame)->UseRealTime();

}  // namespace
