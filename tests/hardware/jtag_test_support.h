// Pin drivers of the CPLD programmer for tests and the benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <nxplatform/clock.h>

#include "AlteraJtagConfig.h"
#include "JtagChain.h"

namespace jtagtest {

// The direct path: the programmer's pins wired straight to a chain model of its own in
// this process, with no bridge or card between. Time is the SDK clock, so the
// programmer's waits count towards the chain's erase time as they do on the card.
class DirectJtag : public CAlteraJtagConfig {
 public:
  DirectJtag() { nxsim::JtagChainInitCard(state); }

  BOOL SetTck(ULONG ulLevel) override { return Set(m_tck, ulLevel); }
  BOOL SetTms(ULONG ulLevel) override { return Set(m_tms, ulLevel); }
  BOOL SetTdi(ULONG ulLevel) override { return Set(m_tdi, ulLevel); }
  BOOL GetTdo(ULONG* pulLevel) override {
    ++pinOperations;
    *pulLevel = m_chain.Tdo();
    return TRUE;
  }

  nxsim::JtagChainState state{};
  uint64_t pinOperations = 0;

 private:
  BOOL Set(uint32_t& pin, ULONG ulLevel) {
    if (ulLevel > 1) return FALSE;
    ++pinOperations;
    pin = ulLevel;
    m_chain.Drive(m_tck, m_tms, m_tdi, nxplat::NowNs());
    return TRUE;
  }

  nxsim::JtagChain m_chain{state};
  uint32_t m_tck = 0, m_tms = 1, m_tdi = 0;
};

// Records every clock the TAP layer gives, and every wait; TDO comes from a function.
class ClockRecorder : public CAlteraJtagConfig {
 public:
  struct Clock {
    ULONG tms, tdi, read;
  };
  ULONG ClockTap(ULONG ulTms, ULONG ulTdi, ULONG ulRead) override {
    clocks.push_back({ulTms, ulTdi, ulRead});
    return ulRead && tdo ? tdo() : 0;
  }
  void DelayMicroseconds(LONG lMicroseconds) override { delays.push_back(lMicroseconds); }

  std::vector<ULONG> Tms() const {
    std::vector<ULONG> v;
    for (const Clock& c : clocks) v.push_back(c.tms);
    return v;
  }
  std::vector<Clock> clocks;
  std::vector<LONG> delays;
  std::function<ULONG()> tdo;
};

}  // namespace jtagtest
