/*
 * Runs the router as methods over PinRouterState, which is held elsewhere. Ownership changes and
 * pin words both end in Apply, which works out the levels, drives the flash and drives the JTAG
 * chain only while the host owns the pins. Apply also turns nCONFIG edges into FPGA phases and
 * completes any load whose time has come.
 */
#include "PinRouter.h"

#include <cstring>

namespace nxsim {

PinLevels DecodePinWord(uint32_t word) {
  auto bit = [word](uint32_t mask) { return (word & mask) ? 1u : 0u; };
  // The aggregate fills PinLevels in declaration order, so the bits must stay in the struct's
  // field order.
  return PinLevels{bit(kPinNce),       bit(kPinNConfig), bit(kPinAsdi), bit(kPinNcs), bit(kPinDclk),
                   bit(kPinSelectTdo), bit(kPinTck),     bit(kPinTdi),  bit(kPinTms)};
}

PinLevels ReleasedPins() {
  PinLevels p{};
  p.nCe = 0;
  p.nConfig = 1;
  p.nCs = 1;
  return p;
}

bool HostOwnsPins(uint32_t plxRegister18, uint32_t plxRegister6C) {
  // Both must hold: register 0x18 with bit 6 set alone keeps the board holding the pins.
  return (plxRegister18 & kPlxReadyEnableBit) == 0 && (plxRegister6C & kPlxUserOutputBit) == 0;
}

void PinRouterInit(PinRouterState& state) {
  std::memset(&state, 0, sizeof state);
  state.latchedWord = kPinWordIdle;
  state.nConfig = 1;
  state.nCe = 0;
  state.fpgaPhase = kFpgaConfigured;
  state.loadTimeNs = kFpgaLoadTimeNs;
}

PinRouter::PinRouter(PinRouterState& state, EpcsFlash& flash, JtagPins* jtag, FpgaLoadHooks* hooks)
    : m_state(state), m_flash(flash), m_jtag(jtag), m_hooks(hooks) {}

void PinRouter::BridgeRegistersChanged(uint32_t plxRegister18, uint32_t plxRegister6C, int64_t nowNs) {
  const uint32_t owns = HostOwnsPins(plxRegister18, plxRegister6C) ? 1 : 0;
  // A write that leaves ownership unchanged drives nothing.
  if (owns == m_state.hostOwns) return;
  m_state.hostOwns = owns;
  // Taking the pins starts from the idle word: what the host wrote before it owned
  // them went to memory, and an old session's levels must not pulse anything.
  if (owns) m_state.latchedWord = kPinWordIdle;
  Apply(nowNs);
}

bool PinRouter::WindowWrite(uint64_t byteOffset, int64_t nowNs) {
  if (!m_state.hostOwns) return false;
  // The pin word is the write's word index, not its data: byte offset 0x4CB0 gives 0x132C, the
  // idle word.
  m_state.latchedWord = static_cast<uint32_t>(byteOffset >> 2);
  ++m_state.pinWrites;
  Apply(nowNs);
  return true;
}

void PinRouter::Apply(int64_t nowNs) {
  // On release, the board's levels are driven, so nCS goes high and the flash is deselected.
  const PinLevels pins = m_state.hostOwns ? DecodePinWord(m_state.latchedWord) : ReleasedPins();
  m_flash.Drive(pins.nCs, pins.dclk, pins.asdi);
  if (m_state.hostOwns && m_jtag) m_jtag->Drive(pins.tck, pins.tms, pins.tdi, nowNs);

  // Only a high-to-low edge counts: holding nCONFIG low across writes resets once.
  if (m_state.nConfig && !pins.nConfig) {
    ++m_state.nConfigPulses;
    m_state.fpgaPhase = kFpgaInReset;
    if (m_hooks) m_hooks->FpgaReset(nowNs);
  }
  m_state.nConfig = pins.nConfig;
  m_state.nCe = pins.nCe;
  // A reset FPGA starts loading once nCONFIG is high and it is enabled.
  if (m_state.fpgaPhase == kFpgaInReset && m_state.nConfig && !m_state.nCe) {
    m_state.fpgaPhase = kFpgaLoading;
    // A zero or negative loadTimeNs makes the load due at once, and the CatchUp below completes it
    // in this same call.
    m_state.loadDoneNs = nowNs + (m_state.loadTimeNs > 0 ? m_state.loadTimeNs : 0);
  }
  CatchUp(nowNs);
}

void PinRouter::CatchUp(int64_t nowNs) {
  // For example, a load started at 5 ms with 100 ms load time completes at the first call at 105
  // ms or later.
  if (m_state.fpgaPhase != kFpgaLoading || nowNs < m_state.loadDoneNs) return;
  m_state.fpgaPhase = kFpgaConfigured;
  ++m_state.fpgaLoads;
  if (m_hooks) m_hooks->FpgaLoaded(nowNs);
}

bool PinRouter::FpgaConfigured(int64_t nowNs) {
  CatchUp(nowNs);
  return m_state.fpgaPhase == kFpgaConfigured;
}

uint32_t PinRouter::UserInput() {
  if (!m_state.hostOwns) return 0;  // nothing drives USERI while the board holds the pins
  // With TDO selected and no JTAG chain attached, USERI reads 1.
  if (m_state.latchedWord & kPinSelectTdo) return m_jtag ? (m_jtag->Tdo() & 1) : 1;
  return m_flash.Data();
}

}  // namespace nxsim
