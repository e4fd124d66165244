// The card's configuration-pin router. While the bridge's READY# input enable of local
// space 0 (PLX register 0x18 bit 6) is clear and its user output USERO (register 0x6C
// bit 16) is low, the host owns the configuration pins: a write into the BAR 2 window
// then carries the pin levels in its word index (byte offset / 4) and does not reach
// frame memory. Otherwise BAR 2 is frame memory and the board holds the pins idle.
// When the host takes the pins they start from the programmer's idle word (nCE,
// nCONFIG and nCS high).
// While the host owns the pins, USERI (register 0x6C bit 17) shows the flash's DATA, or
// the JTAG chain's TDO while the pin word selects it; otherwise it reads 0.
//
// nCONFIG driven low resets the FPGA; once it is high again with nCE low the FPGA loads
// its configuration, which takes a while. Until the load completes, FPGA register reads
// answer 0xFFFFFFFF and writes are lost; when it completes the FPGA starts from its
// power-on state. Time is an argument, so tests step the router without a clock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "EpcsFlash.h"
#include "JtagChain.h"  // JtagPins

namespace nxsim {

inline constexpr uint32_t kPinNce = 0x04;        // FPGA chip enable, active low
inline constexpr uint32_t kPinNConfig = 0x08;    // FPGA reload, active low
inline constexpr uint32_t kPinAsdi = 0x10;       // data to the flash
inline constexpr uint32_t kPinNcs = 0x20;        // flash chip select, active low
inline constexpr uint32_t kPinDclk = 0x40;       // flash clock
inline constexpr uint32_t kPinSelectTdo = 0x80;  // USERI shows TDO instead of DATA
inline constexpr uint32_t kPinTck = 0x400;
inline constexpr uint32_t kPinTdi = 0x800;
inline constexpr uint32_t kPinTms = 0x1000;
inline constexpr uint32_t kPinWordIdle = 0x132C;  // the programmer's word at rest

inline constexpr uint32_t kPlxLocalSpace0Register = 0x18;
inline constexpr uint32_t kPlxReadyEnableBit = 1u << 6;
inline constexpr uint32_t kPlxControlRegister = 0x6C;
inline constexpr uint32_t kPlxUserOutputBit = 1u << 16;
inline constexpr uint32_t kPlxUserInputBit = 1u << 17;

inline constexpr int64_t kFpgaLoadTimeNs = 100'000'000;  // default: 100 ms

struct PinLevels {
  uint32_t nCe, nConfig, asdi, nCs, dclk, selectTdo, tck, tdi, tms;  // 0 or 1 each
};

// The levels a pin word carries.
PinLevels DecodePinWord(uint32_t word);
// The levels the board holds while the host does not own the pins: FPGA enabled,
// nCONFIG and nCS high, clock and data low.
PinLevels ReleasedPins();
// Whether the bridge's register values give the host the pins.
bool HostOwnsPins(uint32_t plxRegister18, uint32_t plxRegister6C);

enum FpgaLoadPhase : uint32_t {
  kFpgaConfigured = 0,
  kFpgaInReset = 1,  // nCONFIG low, or high with nCE high
  kFpgaLoading = 2,
};

struct PinRouterState {
  uint32_t hostOwns;     // the host owns the pins (bridge registers as above)
  uint32_t latchedWord;  // the last pin word the host wrote while owning them
  uint32_t nConfig;      // nCONFIG as the FPGA last saw it
  uint32_t nCe;          // nCE as the FPGA last saw it
  uint32_t fpgaPhase;    // FpgaLoadPhase
  uint32_t reserved;
  int64_t loadTimeNs;  // how long a configuration load takes
  int64_t loadDoneNs;  // when the load in progress completes
  // Record for tests.
  uint64_t pinWrites;      // window writes taken as pin words
  uint64_t nConfigPulses;  // falling edges of nCONFIG
  uint64_t fpgaLoads;      // completed loads
};

static_assert(std::is_trivially_copyable_v<PinRouterState> && std::is_standard_layout_v<PinRouterState>,
              "the router state lives in shared memory");

// Power-on: the FPGA configured, the board holding the pins.
void PinRouterInit(PinRouterState& state);

// What the FPGA model does when nCONFIG resets it and when a load completes.
class FpgaLoadHooks {
 public:
  virtual ~FpgaLoadHooks() = default;
  virtual void FpgaReset(int64_t nowNs) { (void)nowNs; }
  virtual void FpgaLoaded(int64_t nowNs) { (void)nowNs; }
};

// A view over the router's state for one access; cheap to build each time.
class PinRouter {
 public:
  PinRouter(PinRouterState& state, EpcsFlash& flash, JtagPins* jtag = nullptr, FpgaLoadHooks* hooks = nullptr);

  // The bridge's registers 0x18 or 0x6C were written: the host may take or give back
  // the pins.
  void BridgeRegistersChanged(uint32_t plxRegister18, uint32_t plxRegister6C, int64_t nowNs);
  // A 32-bit write into BAR 2 at the byte offset. True when it was a pin word; the
  // caller must then leave memory alone.
  bool WindowWrite(uint64_t byteOffset, int64_t nowNs);
  // USERI as register 0x6C shows it (0 or 1; 0 while the host does not own the pins).
  uint32_t UserInput();
  // Completes a load whose time has come.
  void CatchUp(int64_t nowNs);
  // False while the FPGA is held in reset or loading: its registers read 0xFFFFFFFF.
  bool FpgaConfigured(int64_t nowNs);

 private:
  void Apply(int64_t nowNs);

  PinRouterState& m_state;
  EpcsFlash& m_flash;
  JtagPins* m_jtag;
  FpgaLoadHooks* m_hooks;
};

}  // namespace nxsim
