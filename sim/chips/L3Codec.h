// The UDA1345TS audio codec as it listens on its L3 pins (bits 3-0 of FPGA register
// 0x6C: mode, clock, data and a fourth pin it ignores). A plain state machine over
// L3CodecState (ChipState.h), fed every value written to the register.
//
// The protocol as the codec decodes it: with the mode line low, eight bits clocked in
// least significant first on rising clock edges form an address byte (device address in
// bits 7-2, register in bits 1-0: 0 DATA0, 1 DATA1, 2 STATUS); with the mode line high,
// every eight bits form a data byte for that register. A mode pulse low with no clock
// between two data bytes separates them within one transfer. Anything else counts as a
// protocol error (L3Error), kept in the transfer record and in the error counter.
#pragma once

#include <cstdint>
#include <string>

#include "ChipState.h"

namespace nxsim {

class L3Codec {
 public:
  explicit L3Codec(L3CodecState& state) : m_state(state) {}

  // One write of the pins' register (only bits 3-0 count).
  void PinsWritten(uint32_t value);

  // The n-th transfer since power-on; null once it left the record.
  const L3Transfer* TransferAt(uint64_t n) const;
  // The transfers from index `from` on as text, "[STATUS 21] [DATA0 00 40 80 C3]"; an
  // error shows as "!<code>" after the bytes.
  std::string FormatTransfers(uint64_t from) const;

 private:
  void Flag(L3Error error);
  void AddressByteDone();
  void DataByteDone(uint8_t value);
  L3Transfer* OpenTransfer();

  L3CodecState& m_state;
};

}  // namespace nxsim
