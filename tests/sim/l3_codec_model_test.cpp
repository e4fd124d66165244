// The simulated UDA1345TS codec on the L3 pins, fed pin values the way the library
// drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "L3Codec.h"

using namespace nxsim;

namespace {

// Drives the pins like the codec driver: one pin change per register write.
class L3Pins {
 public:
  explicit L3Pins(L3Codec& codec) : m_codec(codec) {}
  // Every single pin change hands the whole pin word to the codec, so it sees each edge on its
  // own.
  void Set(uint32_t pin, bool high) {
    m_pins = high ? (m_pins | pin) : (m_pins & ~pin);
    m_codec.PinsWritten(m_pins);
  }
  void Mode(bool h) { Set(l3pin::kMode, h); }
  void Clock(bool h) { Set(l3pin::kClock, h); }
  void Data(bool h) { Set(l3pin::kData, h); }
  // Bits go out LSB first by default, and data changes only while the clock is low; changing it
  // with the clock high is the kL3DataWhileClockHigh case.
  void SendByte(uint8_t b, bool msbFirst = false) {
    for (int i = 0; i < 8; ++i) {
      Clock(false);
      Data((b >> (msbFirst ? 7 - i : i)) & 1);
      Clock(true);
    }
  }
  // Mode and clock high is the resting level that every scenario starts from.
  void Idle() {
    Mode(true);
    Clock(true);
  }
  void Address(uint8_t a) {
    Mode(false);
    SendByte(a);
    Mode(true);
  }
  void Transfer(uint8_t address, std::vector<uint8_t> bytes) {
    Address(address);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Between data bytes a low-then-high pulse on mode separates them; the same pulse in the
      // middle of a byte is flagged kL3PartialByte.
      if (i) {
        Mode(false);
        Mode(true);
      }
      SendByte(bytes[i]);
    }
  }

 private:
  L3Codec& m_codec;
  uint32_t m_pins = 0;
};

class L3CodecModelTest : public ::testing::Test {
 protected:
  // With no register targeted yet, data that arrives before any address is reported as
  // kL3NoAddress.
  void SetUp() override {
    std::memset(&state, 0, sizeof state);
    state.present = 1;
    state.target = kL3NoRegister;
  }
  L3CodecState state;
  L3Codec codec{state};
  L3Pins pins{codec};
};

TEST_F(L3CodecModelTest, DecodesStatusAndData0TransfersLikeTheDriverSendsThem) {
  pins.Idle();
  pins.Transfer(0x16, {0x21});
  pins.Transfer(0x14, {0x00, 0x40, 0x80, 0xC3});
  pins.Transfer(0x14, {0x00});
  // According to the formatted record, address 0x16 reaches STATUS and 0x14 reaches DATA0. The
  // argument is the index of the first transfer shown, so 3 below lists only the fourth transfer.
  EXPECT_EQ(codec.FormatTransfers(0), "[STATUS 21] [DATA0 00 40 80 C3] [DATA0 00]");
  EXPECT_EQ(state.protocolErrors, 0u);
  EXPECT_EQ(state.status, 0x21);
  EXPECT_EQ(std::vector<uint8_t>(state.data0, state.data0 + 4), (std::vector<uint8_t>{0x00, 0x40, 0x80, 0xC3}));

  pins.Transfer(0x14, {0x3F});  // volume to the bottom: muted
  EXPECT_EQ(state.data0[0], 0x3F);
  EXPECT_EQ(codec.FormatTransfers(3), "[DATA0 3F]");
}

TEST_F(L3CodecModelTest, ProtocolErrorsAreFlagged) {
  struct Case {
    const char* name;
    void (*drive)(L3Pins&);
    L3Error error;
  };
  const Case cases[] = {
      {"seven address bits",
       [](L3Pins& p) {
         p.Mode(false);
         for (int i = 0; i < 7; ++i) {
           p.Clock(false);
           p.Clock(true);
         }
         p.Mode(true);
       },
       kL3AddressBits},
      {"another device", [](L3Pins& p) { p.Address(0x24); }, kL3ForeignAddress},
      {"register type 3", [](L3Pins& p) { p.Address(0x17); }, kL3ForeignAddress},
      {"data with no address", [](L3Pins& p) { p.SendByte(0x21); }, kL3NoAddress},
      {"byte cut by a mode pulse",
       [](L3Pins& p) {
         p.Address(0x14);
         for (int i = 0; i < 3; ++i) {
           p.Clock(false);
           p.Clock(true);
         }
         p.Mode(false);
         p.Mode(true);
       },
       kL3PartialByte},
      {"data moved with the clock high",
       [](L3Pins& p) {
         p.Address(0x14);
         p.Clock(false);
         p.Clock(true);
         p.Data(true);
       },
       kL3DataWhileClockHigh},
      {"nine bytes",
       [](L3Pins& p) {
         p.Transfer(0x14, {1, 2, 3, 4, 5, 6, 7, 8, 9});
       },
       kL3TooManyBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs again for every scenario so the error count starts at zero, and a new L3Pins
    // starts with all pins low.
    SetUp();
    L3Pins p(codec);
    p.Idle();
    c.drive(p);
    // Each scenario must count exactly one error and record its kind.
    EXPECT_EQ(state.protocolErrors, 1u);
    EXPECT_EQ(state.lastError, c.error);
  }
}

TEST_F(L3CodecModelTest, WrongBitOrderDeliversAnotherByte) {
  pins.Idle();
  pins.Mode(false);
  pins.SendByte(0x16, /*msbFirst=*/true);  // 0x68 LSB first: another device's address
  pins.Mode(true);
  EXPECT_EQ(state.lastError, kL3ForeignAddress);
  pins.Address(0x16);
  pins.SendByte(0x21, /*msbFirst=*/true);
  // Sent MSB first, 0x21 (0010 0001) arrives reversed as 1000 0100, which is 0x84.
  EXPECT_EQ(codec.FormatTransfers(0), "[STATUS 84]");
}

TEST_F(L3CodecModelTest, AbsentCodecHearsNothing) {
  state.present = 0;
  pins.Idle();
  pins.Transfer(0x16, {0x21});
  // The absent codec records no transfer at all, not even a failed one.
  EXPECT_EQ(state.transferCount, 0u);
}

}  // namespace
