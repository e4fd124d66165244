// libFuzzer target on the byte-code player: any file, played for its PROGRAM and
// VERIFY actions over a chain whose TDO answers a pseudo-random stream, must give a
// status and never crash, hang or take huge memory. Built with clang whatever compiles
// the rest (cmake/NxFuzzer.cmake).
#include <cstddef>
#include <cstdint>

#include "AlteraJtagConfig.h"

namespace {

class FuzzJtag : public CAlteraJtagConfig {
 public:
  ULONG ClockTap(ULONG ulTms, ULONG ulTdi, ULONG ulRead) override {
    m_state = m_state * 1103515245u + 12345u + (ulTms << 1) + ulTdi;
    return ulRead ? (m_state >> 16) & 1 : 0;
  }
  void DelayMicroseconds(LONG) override {}

 private:
  uint32_t m_state = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  for (const char* action : {"PROGRAM", "VERIFY"}) {
    FuzzJtag jtag;
    jtag.SetRunLimit(1u << 18);
    jtag.SetProgram(data, static_cast<LONG>(size));
    jtag.SetAction(action);
    LONG lErrorAddress = 0, lExitCode = 0, lFormatVersion = 0;
    jtag.RunByteCode(TRUE, &lErrorAddress, &lExitCode, &lFormatVersion);
    uint16_t usExpected = 0, usComputed = 0;
    jtag.ComputeProgramCrc(&usExpected, &usComputed);
  }
  return 0;
}
