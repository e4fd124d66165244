// The configuration flash and the pin router as a model of the simulated card. Its
// state (the flash's bus state and cells, the router, the FPGA's load phase) sits in
// the card's Epcs slot; the cells are loaded from the card's flash file at power-on and
// every erase or page program is written to it first (EpcsFlashStore, in the
// platform's namespace root): one that cannot be written fails in the part's status,
// with a line on standard error.
//
// For the FPGA model: while FpgaConfigured() is false the FPGA is held in reset or is
// loading; its registers then read 0xFFFFFFFF and writes are lost (this model answers
// BAR 3 so until a model before it claims the access). When a load completes, the
// plain BAR 3 register file and the FPGA model's slot return to their power-on state
// and the FPGA model's PowerOn hook runs again.
#pragma once

#include <cstdint>

#include "CardModel.h"
#include "EpcsFlash.h"
#include "PinRouter.h"

namespace nxsim {

inline constexpr uint32_t kDefaultEpcsDensity = kEpcs16;
static_assert(kDefaultEpcsDensity == kDefaultFlashMbit, "the part a card is configured with by default");

struct EpcsSlotState {
  EpcsFlashState flash;
  PinRouterState router;
  uint32_t storeFailures;  // erases and page programs the flash file could not take
  uint32_t pausePoint;     // EpcsPausePoint armed by a test; cleared when reached
  uint32_t pausedPid;      // the process stopped there (0: none yet)
  alignas(64) uint8_t cells[kEpcsMaxBytes];
};
static_assert(std::is_trivially_copyable_v<EpcsSlotState>);
static_assert(sizeof(EpcsSlotState) <= kModelSlotSize[static_cast<size_t>(ModelSlot::Epcs)]);

EpcsSlotState& EpcsSlot(CardContext& ctx);
// False while nCONFIG holds the FPGA in reset or it is loading its configuration.
bool FpgaConfigured(CardContext& ctx);

// ---- Test interface ------------------------------------------------------------------
struct EpcsSetup {
  uint32_t densityMbit = kDefaultEpcsDensity;  // kEpcsAbsent for no part fitted
  int64_t programTimeNs = kEpcsPageProgramNs;  // a page program keeps the part busy so long
  int64_t eraseTimeNs = -1;                    // ... a bulk erase (-1: the density's typical time)
  bool stuckBusy = false;                      // WIP never clears
};
// Fits another part (its cells come from its own file) and sets the busy behaviour;
// the bus state starts afresh. A power-on (Configure, Reset) fits the card's configured
// part again (NX4K_SIM flash=, EPCS16 by default). False when the card cannot be reached.
bool SetUpEpcsFlash(uint32_t card, const EpcsSetup& setup);
// Where the process driving the pins stops, so that a test can kill it at that very
// point: the part busy with a bulk erase just begun, or a page program's frame after
// three whole pages with some of its bytes sent.
enum EpcsPausePoint : uint32_t {
  kEpcsPauseNone = 0,
  kEpcsPauseInBulkErase = 1,
  kEpcsPauseInPage = 2,
};
// Arms a pause point (the next process whose pin write reaches it stops there after
// that access, holding nothing, until it is killed). Fitting a part disarms it.
bool ArmEpcsPause(uint32_t card, EpcsPausePoint point);
// Waits for a process to stop at the armed point: its process id, or 0 after boundMs of
// real time.
int32_t WaitForEpcsPause(uint32_t card, int64_t boundMs);
// The model's state as it stands (cells included).
bool ReadEpcsState(uint32_t card, EpcsSlotState* state);
// Cells straight from the part, outside its protocol.
bool ReadEpcsCells(uint32_t card, uint32_t offset, void* destination, uint32_t bytes);

}  // namespace nxsim
