/*
 * Registers the chain as a card model whose power-on puts back the CPLD alone, and gives tests two
 * calls through WithCard and the Jtag slot: one swaps in a chain built from a setup, one copies
 * the state out.
 */
#include "JtagModel.h"

#include <cstring>

namespace nxsim {
namespace {

class JtagModel : public CardModel {
 public:
  const char* Name() const override { return "CPLD JTAG chain"; }
  void PowerOn(CardContext& ctx) override { JtagChainInitCard(JtagSlot(ctx).chain); }
};

JtagModel g_jtagModel;
CardModelRegistration g_jtagRegistration(ModelSlot::Jtag, &g_jtagModel);

// Stuck-cell faults are set on the device just appended, at deviceCount - 1, after
// JtagChainAddDevice has accepted it.
bool BuildChain(const JtagSetup& setup, JtagChainState* chain) {
  JtagChainInit(*chain);
  chain->eraseTimeNs = setup.eraseTimeNs;
  chain->tdoFault = setup.tdoFault;
  for (const JtagDeviceSetup& d : setup.devices) {
    if (!JtagChainAddDevice(*chain, d.irLength, d.idcode, d.idcodeOpcode, d.hasIsp)) return false;
    JtagDeviceState& added = chain->devices[chain->deviceCount - 1];
    added.stuckWord = d.stuckWord;
    added.stuckBits = d.stuckBits;
  }
  return true;
}

}  // namespace

JtagSlotState& JtagSlot(CardContext& ctx) { return ctx.Slot<JtagSlotState>(ModelSlot::Jtag); }

bool SetUpJtagChain(uint32_t card, const JtagSetup& setup) {
  // Built outside the card first, so a refused setup returns false and leaves the card's chain as
  // it was.
  JtagChainState chain;
  if (!BuildChain(setup, &chain)) return false;
  return WithCard(card, [&](CardContext& ctx) {
    // Pins as the router last drove them, so that the new chain sees no false edge.
    const JtagChainState& old = JtagSlot(ctx).chain;
    chain.tck = old.tck;
    chain.tms = old.tms;
    chain.tdi = old.tdi;
    JtagSlot(ctx).chain = chain;
  });
}

bool ReadJtagState(uint32_t card, JtagChainState* state) {
  if (state == nullptr) return false;
  return WithCard(card, [&](CardContext& ctx) { std::memcpy(state, &JtagSlot(ctx).chain, sizeof *state); });
}

}  // namespace nxsim
