// The CPLD's JTAG chain as a plain state machine over its pins: TCK, TMS and TDI in,
// TDO out. Every device has an IEEE 1149.1 TAP controller, an instruction register of
// its own length, BYPASS and IDCODE; a device with an in-system-programming (ISP) array
// also takes the programming instructions below. Devices are numbered from TDI: the
// chain's TDI enters device 0 and the last device drives the chain's TDO.
//
// Timing follows the standard: TMS and TDI are sampled and registers capture or shift
// on the rising edge of TCK; an update and the TDO level change on the falling edge.
// TDO is driven only in Shift-DR and Shift-IR and is pulled high otherwise.
//
// The ISP array (kJtagArrayWords 32-bit cells) is programmed like flash: a program only
// clears bits, so it must follow an erase. An erase starts when the TAP enters
// Run-Test/Idle with ERASE in force and ISP enabled, and completes only if the TAP stays
// there for the erase time; leaving earlier cuts it short and the cells keep their
// contents. Time is an argument, so tests step the chain without a clock.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nxsim {

// The chain's pins as the configuration-pin router (sim/flash/PinRouter.h) drives them.
class JtagPins {
 public:
  virtual ~JtagPins() = default;
  virtual void Drive(uint32_t tck, uint32_t tms, uint32_t tdi, int64_t nowNs) = 0;
  virtual uint32_t Tdo() = 0;
};

inline constexpr uint32_t kJtagMaxDevices = 4;
inline constexpr uint32_t kJtagArrayWords = 64;
inline constexpr uint32_t kJtagMaxIrLength = 32;
inline constexpr int64_t kJtagEraseTimeNs = 50'000'000;  // default: 50 ms

// TAP controller states, in the numbering the byte-code uses.
enum JtagTapState : uint32_t {
  kTapReset = 0,
  kTapIdle = 1,
  kTapDrSelect = 2,
  kTapDrCapture = 3,
  kTapDrShift = 4,
  kTapDrExit1 = 5,
  kTapDrPause = 6,
  kTapDrExit2 = 7,
  kTapDrUpdate = 8,
  kTapIrSelect = 9,
  kTapIrCapture = 10,
  kTapIrShift = 11,
  kTapIrExit1 = 12,
  kTapIrPause = 13,
  kTapIrExit2 = 14,
  kTapIrUpdate = 15,
};
// The state after one TCK rising edge with the TMS level.
uint32_t JtagNextState(uint32_t state, uint32_t tms);

// Instructions of an ISP device (its instruction register is kJtagIspIrLength bits).
// BYPASS is all ones on every device; IDCODE is each device's own opcode.
inline constexpr uint32_t kJtagIspIrLength = 10;
inline constexpr uint32_t kJtagIspEnable = 0x2A0;   // enter programming mode
inline constexpr uint32_t kJtagIspDisable = 0x2A1;  // leave it
inline constexpr uint32_t kJtagIspAddress = 0x2A2;  // DR: 8-bit cell address
inline constexpr uint32_t kJtagIspErase = 0x2A3;    // erase while in Run-Test/Idle
inline constexpr uint32_t kJtagIspProgram = 0x2A4;  // DR: 32 bits, programmed at Update-DR
inline constexpr uint32_t kJtagIspRead = 0x2A5;     // DR: 32 bits, the cell at Capture-DR
inline constexpr uint32_t kJtagIspAddressBits = 8;

// The card's CPLD, the default chain's only device.
inline constexpr uint32_t kJtagCpldIdcode = 0x0A7150DD;
inline constexpr uint32_t kJtagCpldIdcodeOpcode = 0x006;

enum JtagTdoFault : uint32_t {
  kTdoFree = 0,
  kTdoStuckLow = 1,
  kTdoStuckHigh = 2,
};

struct JtagDeviceState {
  // Configuration.
  uint32_t irLength;  // 2..kJtagMaxIrLength
  uint32_t idcode;
  uint32_t idcodeOpcode;  // the instruction that selects IDCODE
  uint32_t hasIsp;        // 1: the ISP instructions and array
  uint32_t stuckWord;     // fault: cell whose stuckBits never program to 0
  uint32_t stuckBits;

  // TAP.
  uint32_t tap;  // JtagTapState
  uint32_t ir;   // instruction in force
  uint32_t irShift;
  uint32_t tdo;       // level on TDO since the last falling edge
  uint64_t drShift;   // selected data register, bit 0 next out on TDO
  uint32_t drLength;  // its length since Capture-DR

  // ISP.
  uint32_t ispEnabled;
  uint32_t address;
  uint32_t erasing;
  uint32_t reserved;
  int64_t eraseStartNs;
  uint32_t cells[kJtagArrayWords];

  // Record for tests.
  uint64_t resets;  // entries into Test-Logic-Reset
  uint64_t irUpdates;
  uint64_t drUpdates;
  uint64_t erases;          // completed
  uint64_t erasesCutShort;  // Run-Test/Idle left before the erase time
  uint64_t wordsProgrammed;
  uint64_t wordsRead;
  uint64_t ispRefused;  // programming instructions outside ISP mode, bad addresses
};

struct JtagChainState {
  uint32_t deviceCount;
  uint32_t tck, tms, tdi;  // pins as last seen
  int64_t eraseTimeNs;     // how long an erase needs in Run-Test/Idle
  uint32_t tdoFault;       // JtagTdoFault
  uint32_t reserved;
  // Record for tests.
  uint64_t risingEdges;
  JtagDeviceState devices[kJtagMaxDevices];
};

static_assert(std::is_trivially_copyable_v<JtagChainState> && std::is_standard_layout_v<JtagChainState>,
              "the chain state lives in shared memory");

// An empty chain (TDO pulled high) with the default erase time.
void JtagChainInit(JtagChainState& state);
// Appends a device (all TAPs in Test-Logic-Reset, cells erased). False when the chain
// is full or the instruction length is out of range.
bool JtagChainAddDevice(JtagChainState& state, uint32_t irLength, uint32_t idcode, uint32_t idcodeOpcode, bool hasIsp);
// The card's chain at power-on: the CPLD alone.
void JtagChainInitCard(JtagChainState& state);

// A view over the chain's state for one access; cheap to build each time.
class JtagChain : public JtagPins {
 public:
  explicit JtagChain(JtagChainState& state) : m_state(state) {}

  void Drive(uint32_t tck, uint32_t tms, uint32_t tdi, int64_t nowNs) override;
  uint32_t Tdo() override;

 private:
  uint32_t DeviceCount() const;
  void RisingEdge(uint32_t tms, uint32_t tdi, int64_t nowNs);
  void FallingEdge();
  void SettleErases(int64_t nowNs);
  static void Clock(JtagDeviceState& d, uint32_t tms, uint32_t tdi, int64_t nowNs);
  static void Capture(JtagDeviceState& d);
  static void UpdateInstruction(JtagDeviceState& d);
  static void UpdateData(JtagDeviceState& d);
  static void TestLogicReset(JtagDeviceState& d);

  JtagChainState& m_state;
};

}  // namespace nxsim
