/*
 * Decodes the codec's L3 pins from each value written to them. PinsWritten compares the value with
 * the last one and handles, in this order, a mode edge (opening an address phase or closing one),
 * a data line moving while the clock is high, and a bit shifted in on a rising clock edge.
 * AddressByteDone opens a new record in a ring of kL3LogSize transfers; DataByteDone adds a byte
 * to the open record and sets the addressed register. Flag counts every error and keeps only the
 * first one in the open record.
 */
#include "L3Codec.h"

#include <cstdio>

namespace nxsim {

L3Transfer* L3Codec::OpenTransfer() {
  // A transfer is open only while a register is targeted; it is always the newest record, at
  // (transferCount - 1) mod 64.
  if (m_state.target == kL3NoRegister || m_state.transferCount == 0) return nullptr;
  return &m_state.transfers[(m_state.transferCount - 1) % kL3LogSize];
}

void L3Codec::Flag(L3Error error) {
  ++m_state.protocolErrors;
  m_state.lastError = error;
  if (L3Transfer* t = OpenTransfer(); t && t->error == kL3Ok) t->error = error;
}

void L3Codec::AddressByteDone() {
  const uint8_t byte = uint8_t(m_state.shift);
  const uint8_t reg = byte & 0x03;
  // Cleared first, so a foreign address also closes the transfer before it and later data bytes
  // are flagged as having no address.
  m_state.target = kL3NoRegister;
  // Byte 0x16 gives device 0x05 and register 2, STATUS; 0x17 names register 3 and is refused.
  if ((byte >> 2) != kUda1345DeviceAddress || reg == 3) {
    Flag(kL3ForeignAddress);
    return;
  }
  L3Transfer& t = m_state.transfers[m_state.transferCount % kL3LogSize];
  t = L3Transfer{reg, 0, kL3Ok, 0, {}};
  ++m_state.transferCount;
  m_state.target = reg;
}

void L3Codec::DataByteDone(uint8_t value) {
  L3Transfer* t = OpenTransfer();
  if (!t) {
    Flag(kL3NoAddress);
    return;
  }
  // A ninth byte is flagged and left out of the record but still reaches the register below.
  if (t->count >= kL3TransferBytes) {
    Flag(kL3TooManyBytes);
  } else {
    t->bytes[t->count++] = value;
  }
  switch (m_state.target) {
    case kL3Status: m_state.status = value; break;
    // The top two bits pick the slot: 0xC3 lands in data0[3], 0x40 in data0[1].
    case kL3Data0: m_state.data0[value >> 6] = value; break;
    case kL3Data1: m_state.data1 = value; break;
    default: break;
  }
}

void L3Codec::PinsWritten(uint32_t value) {
  if (!m_state.present) return;
  const uint32_t old = m_state.pins;
  const uint32_t now = value & 0xF;
  m_state.pins = now;
  const uint32_t changed = old ^ now;
  const bool clockHigh = now & l3pin::kClock;

  if (changed & l3pin::kMode) {
    if (!(now & l3pin::kMode)) {
      // Mode falls: an address phase begins; a data byte in the middle is cut off. Clock
      // edges while no transfer is open (the lines coming to rest) mean nothing.
      if (!m_state.addressMode && m_state.bits != 0 && m_state.target != kL3NoRegister) {
        Flag(kL3PartialByte);
      }
      m_state.addressMode = 1;
    } else {
      // Mode rises: eight bits make an address; none is a separator between data bytes.
      if (m_state.addressMode && m_state.bits == 8) {
        AddressByteDone();
      } else if (m_state.bits != 0) {
        Flag(kL3AddressBits);
        // A wrong count closes the transfer, so data that follows is flagged as having no address.
        m_state.target = kL3NoRegister;
      }
      m_state.addressMode = 0;
    }
    // Every mode edge drops whatever bits were shifted in so far.
    m_state.bits = 0;
    m_state.shift = 0;
  }

  // Counted only in the middle of a byte (one to seven bits in) and only when the clock did not
  // change in the same write.
  if ((changed & l3pin::kData) && clockHigh && !(changed & l3pin::kClock) && m_state.bits != 0 && m_state.bits < 8) {
    Flag(kL3DataWhileClockHigh);
  }

  if ((changed & l3pin::kClock) && clockHigh) {
    const uint32_t bit = (now & l3pin::kData) ? 1u : 0u;
    // Bits past the eighth are counted but not shifted, so nine address bits fail the check of
    // exactly eight when mode rises.
    if (m_state.bits < 8) m_state.shift |= bit << m_state.bits;
    ++m_state.bits;
    if (!m_state.addressMode && m_state.bits == 8) {
      DataByteDone(uint8_t(m_state.shift));
      m_state.bits = 0;
      m_state.shift = 0;
    }
  }
}

const L3Transfer* L3Codec::TransferAt(uint64_t n) const {
  // With 70 transfers recorded, n below 6 has been overwritten and n of 70 or more does not exist
  // yet.
  if (n >= m_state.transferCount || m_state.transferCount - n > kL3LogSize) return nullptr;
  return &m_state.transfers[n % kL3LogSize];
}

std::string L3Codec::FormatTransfers(uint64_t from) const {
  std::string out;
  char text[16];
  for (uint64_t n = from; n < m_state.transferCount; ++n) {
    const L3Transfer* t = TransferAt(n);
    if (!t) continue;
    if (!out.empty()) out += ' ';
    // Any register other than STATUS and DATA1 prints as DATA0.
    out += t->reg == kL3Status ? "[STATUS" : t->reg == kL3Data1 ? "[DATA1" : "[DATA0";
    for (uint8_t i = 0; i < t->count; ++i) {
      std::snprintf(text, sizeof text, " %02X", t->bytes[i]);
      out += text;
    }
    if (t->error != kL3Ok) {
      std::snprintf(text, sizeof text, " !%u", t->error);
      out += text;
    }
    out += ']';
  }
  return out;
}

}  // namespace nxsim
