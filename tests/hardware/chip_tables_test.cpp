// The chips' register tables as they reach the bus. For every chip, standard and input,
// the (register, value) writes the simulated chips saw, address by address, against the
// tables written out in this file by hand, never against the library's own tables: a
// wrong byte in the library cannot pass by being compared with itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "chips_rig.h"
#include "hardware_test_access.h"

using namespace chipstest;
using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

namespace {

// "E8=02, E9=00, ..." as (register, value) pairs.
Pairs Parse(const std::string& text) {
  // Splits a table written as "E8=02, E9=00, ..." into (register, value) pairs by finding each '='
  // and reading the two hex digits before and after it; "E8=02" finds '=' at index 2, scans from
  // index 0 and yields (0xE8, 0x02). Every '=' needs two hex digits in front of it. An empty
  // string yields no pairs, which is how the "sends nothing" cases expect an empty bus.
  Pairs out;
  // Stepping past the '=' just found makes the next find start after it, so each pair is read
  // once.
  for (size_t at = 0; (at = text.find('=', at)) != std::string::npos; ++at) {
    unsigned reg = 0, value = 0;
    // A pair that does not scan fails the test and prints the five characters around its '=', but
    // the loop still appends it, so the comparison that follows fails too.
    EXPECT_EQ(std::sscanf(text.c_str() + at - 2, "%2x=%2x", &reg, &value), 2) << text.substr(at - 2, 5);
    out.emplace_back(uint8_t(reg), uint8_t(value));
  }
  return out;
}

// ---- the tables -------------------------------------------------------------------------

// TVP5147: the initial table in two parts with a pause of at least 10 ms between them.
const std::string kTvp5147Initial1 =
    "E8=02, E9=00, EA=80, E0=01, E8=60, E9=00, EA=B0, E0=01, E8=16, E9=00, EA=A0, E0=16, E8=60, E9=00, EA=B0, "
    "E0=00, 03=01, 03=00";
// The second part, sent only after the pause; Tvp5147InitialPausesAfterItsEighteenthWrite relies
// on the first part holding exactly 18 pairs.
const std::string kTvp5147Initial2 =
    "00=0C, 02=00, 04=23, 05=04, 06=00, 07=04, 08=00, 0E=0E, 1E=70, 1F=02, 2D=00, 2E=8A, 33=40, 34=11, 35=6A, "
    "36=AF, 75=16, E8=61, E9=00, EA=80, E0=11, E8=4D, E9=00, EA=80, E0=08";
// The PAL pair repeats the values the second part of the initial table already gives registers 1E
// and 1F.
const std::string kTvp5147Pal = "1E=70, 1F=02";
const std::string kTvp5147Ntsc = "1E=02, 1F=00";

// ADV7180.
const std::string kAdv7180Ntsc = "04=D7";
// The CVBS tables differ in the value written to register 00; the variants at 0x42 leave out the
// writes to 34, 35 and 36.
const std::string kAdv7180Cvbs =
    "00=01, 04=D7, 0C=12, 0D=88, 27=58, 17=41, 31=02, 34=66, 35=37, 36=35, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, "
    "0E=00";
const std::string kAdv7180Cvbs42 =
    "00=03, 04=D7, 0C=12, 0D=88, 27=58, 17=41, 31=02, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, 0E=00";
// Shorter again: the second input set at 0x42 also skips registers 0C, 0D and 27.
const std::string kAdv7180Cvbs42Second = "00=04, 04=D7, 17=41, 31=02, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, 0E=00";
// Unlike the CVBS tables, this one writes 27=D8 and never touches 17.
const std::string kAdv7180Component =
    "00=09, 04=D7, 0C=12, 0D=88, 27=D8, 31=02, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, 0E=00";
const std::string kAdv7180Cvbs2 =
    "00=00, 04=D7, 0C=12, 0D=88, 27=58, 17=41, 31=02, 34=66, 35=37, 36=35, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, "
    "0E=00";
const std::string kAdv7180Cvbs3 =
    "00=03, 04=D7, 0C=12, 0D=88, 27=58, 17=41, 31=02, 34=66, 35=37, 36=35, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, "
    "0E=00";
const std::string kAdv7180Cvbs4 =
    "00=04, 04=D7, 0C=12, 0D=88, 27=58, 17=41, 31=02, 34=66, 35=37, 36=35, 3D=A2, 3E=6A, 3F=A0, 0E=80, 55=81, "
    "0E=00";
// The S-video tables add 58=04 and never write 17; the second set changes only the value of
// register 00.
const std::string kAdv7180Svideo =
    "00=08, 04=D7, 0C=12, 0D=88, 27=58, 31=02, 3D=A2, 3E=6A, 3F=A0, 58=04, 0E=80, 55=81, 0E=00";
const std::string kAdv7180SvideoSecond =
    "00=06, 04=D7, 0C=12, 0D=88, 27=58, 31=02, 3D=A2, 3E=6A, 3F=A0, 58=04, 0E=80, 55=81, 0E=00";

// SAA7128.
const std::string kSaa7128Initial =
    "01=00, 02=00, 03=00, 04=00, 05=00, 06=00, 07=00, 08=00, 09=00, 0A=00, 0B=00, 0C=00, 0D=00, 0E=00, 0F=00, "
    "10=00, 11=00, 12=00, 13=00, 14=00, 15=00, 16=00, 17=00, 18=00, 19=00, 1A=00, 1B=00, 1C=00, 1D=00, 1E=00, "
    "1F=00, 20=00, 21=00, 22=00, 23=00, 24=00, 25=00, 26=00, 27=00, 28=21, 29=1D, 2A=00, 2B=00, 2C=00, 2D=38, "
    "2E=00, 2F=00, 30=00, 31=00, 32=00, 33=00, 34=00, 35=00, 36=00, 37=00, 38=1A, 39=1A, 3A=1B, 4E=00, 50=00, "
    "54=0C, 55=00, 56=00, 57=00, 58=00, 59=00, 5A=0F, 5B=7D, 5C=AF, 5D=33, 5E=35, 5F=35, 60=00, 61=86, 62=33, "
    "63=CB, 64=8A, 65=09, 66=2A, 67=00, 68=00, 69=00, 6A=00, 6B=00, 6C=02, 6D=20, 6E=A0, 6F=14, 70=49, 71=49, "
    "72=00, 73=42, 74=08, 75=03, 76=05, 77=16, 78=04, 79=16, 7A=00, 7B=00, 7C=00, 7D=00, 7E=00, 7F=00";
// PAL and NTSC write the same twelve registers in the same order, and the PAL values equal those
// the initial table leaves in them.
const std::string kSaa7128Pal = "5A=0F, 5B=7D, 5C=AF, 63=CB, 64=8A, 65=09, 66=2A, 73=42, 76=05, 77=16, 78=04, 79=16";
const std::string kSaa7128Ntsc = "5A=35, 5B=76, 5C=A5, 63=1F, 64=7C, 65=F0, 66=21, 73=54, 76=06, 77=10, 78=05, 79=10";

// ADV7343.
const std::string kAdv7343Pal = "17=02, 00=FC, 01=80, 80=0D, 82=C3, 87=20, 8C=CB, 8D=8A, 8E=09, 8F=2A";
// Both standards begin with the same three writes and then write the same seven registers,
// differing in 80, 82 and 8C to 8F.
const std::string kAdv7343Ntsc = "17=02, 00=FC, 01=80, 80=08, 82=CB, 87=20, 8C=1F, 8D=7C, 8E=F0, 8F=21";

// SAA7105 (no card fits it; its driver is complete all the same).
const std::string kSaa7105Initial =
    "01=00, 03=00, 04=00, 05=00, 06=00, 07=00, 08=00, 10=00, 11=00, 12=00, 14=00, 15=00, 16=00, 17=1B, 18=1B, "
    "19=1F, 1A=20, 1B=07, 1C=05, 20=00, 21=00, 24=00, 25=00, 26=FF, 27=3F, 28=21, 29=1D, 2A=FF, 2B=FF, 2C=0F, "
    "2D=72, 30=00, 31=00, 33=00, 36=00, 37=00, 38=00, 39=00, 3A=1D, 54=02, 55=FF, 56=FF, 57=FF, 58=FB, 59=FF, "
    "5A=88, 5B=7D, 5C=AF, 5D=33, 5E=35, 5F=35, 60=00, 61=06, 62=33, 63=CB, 64=8A, 65=09, 66=2A, 67=FF, 68=FF, "
    "69=FF, 6A=FF, 6C=00, 6D=00, 6E=20, 6F=14, 70=16, 71=92, 72=61, 73=42, 74=02, 75=00, 76=05, 77=16, 78=04, "
    "79=16, 7A=13, 7B=36, 7C=40, 7D=00, 7E=00, 7F=00, 80=00, 81=73, 82=5A, 83=1B, 84=B5, 85=88, 90=03, 91=BE, "
    "92=10, 93=10, 94=08, 95=20, 96=31, 97=EA, 98=BF, 99=06, 9A=00, 9B=00, 9C=08, 9D=FF, 9E=FF, 9F=FF, A0=00, "
    "A1=00, A2=10, A3=80, A4=80, F0=EB, F1=EB, F2=EB, F3=10, F4=10, F5=10, F6=10, F7=10, F8=EB, F9=FF, FA=07, "
    "FB=FF, FC=03, FD=93";
// Formats 0 and 2 write register 2D and then 17 to 19; formats 1 and 3 write nothing, as their
// cases below expect.
const std::string kSaa7105Format0 = "2D=B0, 17=1B, 18=1B, 19=1F";
const std::string kSaa7105Format2 = "2D=80, 17=1B, 18=1B, 19=1B";

// A bit field a standard writes after (or, on the SAA7105, instead of) its table.
struct Field {
  // The register holding the field; a register may appear in several fields, which are then
  // applied in turn.
  uint8_t reg;
  // Inclusive bit positions, high >= low; a whole byte is 7..0.
  uint8_t high, low;  // bits high..low
  // The field's value for each standard, unshifted: it is moved up to bit `low` before it is
  // masked in.
  uint8_t pal, ntsc;
};

// Register 0x61 has three one-bit fields; each is computed from what the previous ones left in it.
const std::vector<Field> kSaa7128Fields = {
    {0x28, 5, 0, 0x21, 0x19}, {0x5D, 5, 0, 0x33, 0x3A}, {0x5E, 5, 0, 0x35, 0x2E}, {0x5F, 5, 0, 0x35, 0x2E},
    {0x61, 4, 4, 0, 1},       {0x61, 1, 1, 1, 0},       {0x61, 0, 0, 0, 1},       {0x62, 6, 0, 0x33, 0x42},
};

// Most fields here cover whole bytes and so replace the register outright; 0x61 is built from two
// fields and 0x99 keeps its top four bits.
const std::vector<Field> kSaa7105Fields = {
    {0x28, 5, 0, 0x21, 0x19}, {0x29, 5, 0, 0x1D, 0x1D}, {0x5B, 7, 0, 0x7D, 0x76}, {0x5C, 7, 0, 0xAF, 0xA5},
    {0x5D, 7, 0, 0x33, 0x3A}, {0x5E, 7, 0, 0x35, 0x2E}, {0x5F, 7, 0, 0x35, 0x2E}, {0x61, 1, 0, 0x02, 0x01},
    {0x61, 4, 4, 0x00, 0x01}, {0x62, 6, 0, 0x33, 0x43}, {0x63, 7, 0, 0xCB, 0x1F}, {0x64, 7, 0, 0x8A, 0x7C},
    {0x65, 7, 0, 0x09, 0xF0}, {0x66, 7, 0, 0x2A, 0x21}, {0x70, 7, 0, 0x16, 0x14}, {0x71, 7, 0, 0x92, 0xA0},
    {0x72, 7, 0, 0x61, 0x61}, {0x73, 7, 0, 0x42, 0x54}, {0x76, 7, 0, 0x05, 0x06}, {0x77, 7, 0, 0x16, 0x10},
    {0x78, 7, 0, 0x04, 0x05}, {0x79, 7, 0, 0x16, 0x10}, {0x7B, 7, 0, 0x36, 0x02}, {0x81, 7, 0, 0x73, 0x3B},
    {0x82, 7, 0, 0x5A, 0xF6}, {0x83, 7, 0, 0x1B, 0x20}, {0x91, 7, 0, 0xBE, 0xC6}, {0x98, 7, 0, 0xBF, 0xB3},
    {0x99, 3, 0, 0x06, 0x06},
};

// The writes a chip whose registers all hold `preset` sees for a table followed by bit
// fields: each field is read back from what the chip holds by then.
Pairs TableThenFields(const std::string& table, const std::vector<Field>& fields, bool pal, uint8_t preset) {
  // A model of the chip's registers: any register not written yet reads as `preset`.
  std::map<uint8_t, uint8_t> regs;
  // The count check keeps a read from inserting an entry, so the map holds only written registers.
  auto held = [&](uint8_t r) { return regs.count(r) ? regs[r] : preset; };
  Pairs out = Parse(table);
  // The table's writes land first, so a field on a register the table wrote starts from the
  // table's value, not from `preset`.
  for (auto [reg, value] : out) regs[reg] = value;
  for (const Field& f : fields) {
    // The field's width is high - low + 1 ones, shifted to `low`: 5..0 gives 0x3F, bit 4 alone
    // gives 0x10, 7..0 gives 0xFF.
    const uint8_t mask = uint8_t(((1u << (f.high - f.low + 1)) - 1) << f.low);
    // Bits outside the mask come from the held value and bits inside from the standard's value;
    // register 0x28 over 0xFF for PAL gives (0xFF & 0xC0) | 0x21 = 0xE1.
    const uint8_t value = uint8_t((held(f.reg) & ~mask) | (((pal ? f.pal : f.ntsc) << f.low) & mask));
    // Storing the result lets a later field on the same register keep this one: NTSC over 0x00 on
    // 0x61 writes 0x10, then 0x10, then 0x11.
    regs[f.reg] = value;
    out.emplace_back(f.reg, value);
  }
  return out;
}

// ---- every table on the bus -------------------------------------------------------------

struct TableCase {
  const char* name;
  uint32_t cardType;
  uint32_t boardVersion;
  // The rig's own calls take the 7-bit address, this value shifted right once.
  uint8_t address;  // the chip's write address (8-bit)
  // The driver operation under test; it must return TRUE.
  std::function<BOOL(CIicMaster*)> op;
  std::string table;  // empty: the operation sends nothing
};

// Makes gtest print the case's name in failure messages instead of its bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ChipTableOnTheBus : public FastClockTest, public ::testing::WithParamInterface<TableCase> {};

// The chip at its address sees exactly the table's writes in order, and nothing else
// crosses the bus (one START per pair).
TEST_P(ChipTableOnTheBus, WritesTheTableAddressByAddress) {
  const TableCase& c = GetParam();
  ChipsRig rig(c.cardType, c.boardVersion);
  // The SAA7105 is not among the rig's chips by default, so its cases first add one at 7-bit
  // address 0x44 (0x88 >> 1).
  if (c.address == 0x88) rig.AddChip(nxsim::kChipSaa7105, 0x88 >> 1);
  // Taken before the operation runs, so the comparison below counts only its writes and STARTs.
  const uint64_t mark = rig.Mark();
  const uint64_t starts = rig.starts;
  EXPECT_TRUE(c.op(&rig.master));
  const Pairs expected = Parse(c.table);
  // The chip's writes since the mark, in order, must equal the parsed table pair for pair.
  EXPECT_EQ(rig.Writes(c.address >> 1, mark), expected);
  // The rise in STARTs counts the whole bus, so a stray transaction to any other address also
  // fails the case.
  EXPECT_EQ(rig.starts - starts, expected.size());
}

// Decoders and encoders as a card builds them.
template <typename Chip>
std::function<BOOL(CIicMaster*)> On(std::function<void(Chip&)> setUp, BOOL (Chip::*op)()) {
  // Each call builds a fresh driver on the given master, so no case inherits another's driver
  // state; setUp, if any, runs before the operation.
  return [setUp, op](CIicMaster* m) {
    Chip chip(m);
    if (setUp) setUp(chip);
    return (chip.*op)();
  };
}
template <typename Chip>
std::function<BOOL(CIicMaster*)> On(BOOL (Chip::*op)()) {
  // The null pointer becomes an empty std::function, which the check in the lambda above skips.
  return On<Chip>(nullptr, op);
}

using Tvp = CVideoDecoderTvp5147;
using Adv7180 = CVideoDecoderAdv7180;
using Saa7128 = CVideoEncoderSaa7128;
using Saa7105 = CVideoEncoderSaa7105;
using Adv7343 = CVideoEncoderAdv7343;

void At42(Adv7180& d) { d.SetIicAddress42(); }
// The address must be moved before the input map is switched, as both settings are needed for the
// at-0x42 second-set tables.
void At42Second(Adv7180& d) {
  d.SetIicAddress42();
  HardwareTestAccess::AltInputMap(d) = TRUE;
}
// At 0x40 this flag leaves the CVBS table unchanged but turns the S-video table into its
// second-set form.
void At40Second(Adv7180& d) { HardwareTestAccess::AltInputMap(d) = TRUE; }
void At8C(Saa7128& e) { e.SetIicAddress8C(); }

// Builds the ADV7343 with explicit addresses 0x56 and 0x57 and calls the operation through a
// CVideoEncoder member pointer; the 0x54 cases use its one-argument constructor on other card
// types and board versions instead.
std::function<BOOL(CIicMaster*)> Adv7343At56(BOOL (CVideoEncoder::*op)()) {
  return [op](CIicMaster* m) {
    Adv7343 e(m, 0x56, 0x57);
    return (e.*op)();
  };
}

// Test names come from the cases' names, so each name must be unique and a valid gtest name; Cvbs5
// expects the same table at 0x40 as at 0x42.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChipTableOnTheBus,
    ::testing::Values(
        TableCase{"Tvp5147Initial", 0x7300, 0x20100, 0xB8, On<Tvp>(&Tvp::Initial),
                  kTvp5147Initial1 + ", " + kTvp5147Initial2},
        TableCase{"Tvp5147Pal", 0x7300, 0x20100, 0xB8, On<Tvp>(&Tvp::SetStandardPal), kTvp5147Pal},
        TableCase{"Tvp5147Ntsc", 0x7300, 0x20100, 0xB8, On<Tvp>(&Tvp::SetStandardNtsc), kTvp5147Ntsc},
        TableCase{"Adv7180Ntsc", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SetStandardNtsc), kAdv7180Ntsc},
        TableCase{"Adv7180PalSendsNothing", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SetStandardPal), ""},
        TableCase{"Adv7180InitialSendsNothing", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::Initial), ""},
        TableCase{"Adv7180At42Ntsc", 0x7320, 0x20100, 0x42, On<Adv7180>(At42, &Adv7180::SetStandardNtsc), kAdv7180Ntsc},
        TableCase{"Adv7180Cvbs", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputCvbs), kAdv7180Cvbs},
        TableCase{"Adv7180CvbsSecondSetOnlyAt42", 0x7320, 0x20100, 0x40,
                  On<Adv7180>(At40Second, &Adv7180::SelectInputCvbs), kAdv7180Cvbs},
        TableCase{"Adv7180At42Cvbs", 0x7320, 0x20100, 0x42, On<Adv7180>(At42, &Adv7180::SelectInputCvbs),
                  kAdv7180Cvbs42},
        TableCase{"Adv7180At42CvbsSecondSet", 0x7320, 0x20100, 0x42, On<Adv7180>(At42Second, &Adv7180::SelectInputCvbs),
                  kAdv7180Cvbs42Second},
        TableCase{"Adv7180Cvbs2", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputCvbs2), kAdv7180Cvbs2},
        TableCase{"Adv7180Cvbs3", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputCvbs3), kAdv7180Cvbs3},
        TableCase{"Adv7180Cvbs4", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputCvbs4), kAdv7180Cvbs4},
        TableCase{"Adv7180Cvbs5", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputCvbs5), kAdv7180Cvbs42},
        TableCase{"Adv7180At42Cvbs5", 0x7320, 0x20100, 0x42, On<Adv7180>(At42, &Adv7180::SelectInputCvbs5),
                  kAdv7180Cvbs42},
        TableCase{"Adv7180Svideo", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputSvideo), kAdv7180Svideo},
        TableCase{"Adv7180SvideoSecondSet", 0x7320, 0x20100, 0x40, On<Adv7180>(At40Second, &Adv7180::SelectInputSvideo),
                  kAdv7180SvideoSecond},
        TableCase{"Adv7180At42SvideoSecondSet", 0x7320, 0x20100, 0x42,
                  On<Adv7180>(At42Second, &Adv7180::SelectInputSvideo), kAdv7180SvideoSecond},
        TableCase{"Adv7180Component", 0x7320, 0x20100, 0x40, On<Adv7180>(&Adv7180::SelectInputComponent),
                  kAdv7180Component},
        TableCase{"Saa7128Initial", 0x7300, 0x20100, 0x8C, On<Saa7128>(At8C, &Saa7128::Initial), kSaa7128Initial},
        TableCase{"Adv7343At56Pal", 0x7320, 0x20100, 0x56, Adv7343At56(&CVideoEncoder::SetStandardPal), kAdv7343Pal},
        TableCase{"Adv7343At56Ntsc", 0x7330, 0x20100, 0x56, Adv7343At56(&CVideoEncoder::SetStandardNtsc), kAdv7343Ntsc},
        TableCase{"Adv7343At54Pal", 0x7320, 0x20000, 0x54, On<Adv7343>(&Adv7343::SetStandardPal), kAdv7343Pal},
        TableCase{"Adv7343At54Ntsc", 0x7330, 0x10000, 0x54, On<Adv7343>(&Adv7343::SetStandardNtsc), kAdv7343Ntsc},
        TableCase{"Adv7343InitialSendsNothing", 0x7320, 0x20100, 0x56, Adv7343At56(&CVideoEncoder::Initial), ""},
        TableCase{"Saa7105Initial", 0x7300, 0x20100, 0x88, On<Saa7105>(&Saa7105::Initial), kSaa7105Initial},
        TableCase{"Saa7105Format0", 0x7300, 0x20100, 0x88, On<Saa7105>(&Saa7105::SelectOutputFormat0), kSaa7105Format0},
        TableCase{"Saa7105Format1SendsNothing", 0x7300, 0x20100, 0x88, On<Saa7105>(&Saa7105::SelectOutputFormat1), ""},
        TableCase{"Saa7105Format2", 0x7300, 0x20100, 0x88, On<Saa7105>(&Saa7105::SelectOutputFormat2), kSaa7105Format2},
        TableCase{"Saa7105Format3SendsNothing", 0x7300, 0x20100, 0x88, On<Saa7105>(&Saa7105::SelectOutputFormat3), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Register operations of the chips not held elsewhere: a bit or a byte of one register,
// the bits around it kept.
struct RegisterCase {
  const char* name;
  uint32_t cardType;
  uint8_t address;  // write address (8-bit)
  std::function<BOOL(CIicMaster*)> op;
  // The register the operation changes, its value set in the chip beforehand and the value it must
  // hold afterwards.
  uint8_t reg, before, after;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class ChipRegisterOperation : public FastClockTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(ChipRegisterOperation, ChangesItsRegister) {
  const RegisterCase& c = GetParam();
  ChipsRig rig(c.cardType);
  if (c.address == 0x88) rig.AddChip(nxsim::kChipSaa7105, 0x88 >> 1);
  // The register is written straight into the simulated chip, not over the bus, so only the
  // operation's own effect is seen.
  rig.SetRegister(c.address >> 1, c.reg, c.before);
  EXPECT_TRUE(c.op(&rig.master));
  // Reading the register back checks the result, not the bus traffic; Adv7180OutputOptionOff takes
  // 0xFF to 0xFD, clearing bit 1 alone.
  EXPECT_EQ(rig.Register(c.address >> 1, c.reg), c.after);
}

// For operations that need arguments: the lambda calls the driver with them on a fresh chip.
template <typename Chip>
std::function<BOOL(CIicMaster*)> With(std::function<BOOL(Chip&)> op) {
  return [op](CIicMaster* m) {
    Chip chip(m);
    return op(chip);
  };
}

// Bits that are cleared start from 0xFF and bits that are set start from 0x00, so a change to any
// neighbouring bit shows in `after`.
INSTANTIATE_TEST_SUITE_P(
    Registers, ChipRegisterOperation,
    ::testing::Values(
        RegisterCase{"Adv7180OutputOptionOff", 0x7320, 0x40, On<Adv7180>(&Adv7180::DisableOutputOption), 0x04, 0xFF,
                     0xFD},
        RegisterCase{"Saa7128Register5EBit6", 0x7300, 0x8C, On<Saa7128>(At8C, &Saa7128::SetReg5EBit6), 0x5E, 0x00,
                     0x40},
        RegisterCase{"Saa7128OutputOptionOff", 0x7300, 0x8C, On<Saa7128>(At8C, &Saa7128::DisableOutputOption), 0x3A,
                     0xFF, 0x7F},
        RegisterCase{"Adv7343OutputOptionOff", 0x7320, 0x56, Adv7343At56(&CVideoEncoder::DisableOutputOption), 0x84,
                     0xFF, 0xBF},
        RegisterCase{"Saa7105MasterTiming", 0x7300, 0x88, On<Saa7105>(&Saa7105::SetSyncInternal), 0x62, 0xFF, 0x7F},
        RegisterCase{"Saa7105OutputOptionOn", 0x7300, 0x88, On<Saa7105>(&Saa7105::EnableOutputOption), 0x3A, 0x00,
                     0x80},
        RegisterCase{"Saa7105OutputOptionOff", 0x7300, 0x88, On<Saa7105>(&Saa7105::DisableOutputOption), 0x3A, 0xFF,
                     0x7F},
        RegisterCase{"Saa7105SubcarrierPhase", 0x7300, 0x88,
                     With<Saa7105>([](Saa7105& e) { return e.SetSubcarrierPhase(0x2C); }), 0x5A, 0x00, 0x2C}),
    [](const auto& info) { return std::string(info.param.name); });

// The TVP5147's processor needs the pause between the two parts of its initial table:
// from the STOP of the 18th write to the START of the 19th.
class ChipTables : public FastClockTest {};

// Uses the default rig, whose TVP5147 sits at 0xB8.
TEST_F(ChipTables, Tvp5147InitialPausesAfterItsEighteenthWrite) {
  ChipsRig rig;
  CVideoDecoderTvp5147 tvp(&rig.master);
  const uint64_t mark = rig.Mark();
  EXPECT_TRUE(tvp.Initial());
  std::vector<int64_t> starts, stops;
  for (const auto& e : rig.Events(mark)) {
    if (e.kind == nxsim::kBusStart) starts.push_back(e.timeNs);
    if (e.kind == nxsim::kBusStop) stops.push_back(e.timeNs);
  }
  // One START per pair, 18 plus the second part's count; this also makes index 18 below valid.
  ASSERT_EQ(starts.size(), Parse(kTvp5147Initial1).size() + Parse(kTvp5147Initial2).size());
  // The index pair below assumes the first part ends at the eighteenth write.
  ASSERT_EQ(Parse(kTvp5147Initial1).size(), 18u);
  // starts[18] is the nineteenth START and stops[17] the eighteenth STOP, both in nanoseconds;
  // 10'000'000 ns is 10 ms.
  EXPECT_GE(starts[18] - stops[17], 10'000'000);
}

// ---- standards that are tables and bit fields -------------------------------------------

struct StandardCase {
  const char* name;
  bool pal;
  // Compared against TableThenFields with the same preset, so model and chip start from the same
  // contents.
  uint8_t preset;  // every register of the chip before the standard is set
};

void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }

class EncoderStandard : public FastClockTest, public ::testing::WithParamInterface<StandardCase> {};

// SAA7128: the standard's table, then its bit fields, each keeping the bits around it.
TEST_P(EncoderStandard, Saa7128TableThenBitFields) {
  const StandardCase& c = GetParam();
  ChipsRig rig;
  rig.With([&](auto&) {
    // All 256 registers of the chip at 0x8C are preset before the driver is built, matching what
    // TableThenFields assumes for registers the table leaves alone.
    for (int r = 0; r < 256; ++r) rig.Chip(0x8C >> 1).regs[r] = c.preset;
  });
  CVideoEncoderSaa7128 saa(&rig.master);
  // The SAA7128 is addressed at 0x8C, as in the table cases.
  saa.SetIicAddress8C();
  const uint64_t mark = rig.Mark();
  EXPECT_TRUE(c.pal ? saa.SetStandardPal() : saa.SetStandardNtsc());
  EXPECT_EQ(rig.Writes(0x8C >> 1, mark),
            TableThenFields(c.pal ? kSaa7128Pal : kSaa7128Ntsc, kSaa7128Fields, c.pal, c.preset));
}

// SAA7105: bit fields alone, no table.
TEST_P(EncoderStandard, Saa7105BitFieldsOnly) {
  const StandardCase& c = GetParam();
  ChipsRig rig;
  // The SAA7105 must be added before its registers can be preset.
  rig.AddChip(nxsim::kChipSaa7105, 0x88 >> 1);
  rig.With([&](auto&) {
    for (int r = 0; r < 256; ++r) rig.Chip(0x88 >> 1).regs[r] = c.preset;
  });
  CVideoEncoderSaa7105 saa(&rig.master);
  const uint64_t mark = rig.Mark();
  EXPECT_TRUE(c.pal ? saa.SetStandardPal() : saa.SetStandardNtsc());
  // The empty table parses to no pairs, so only the field writes are expected, each built from the
  // preset.
  EXPECT_EQ(rig.Writes(0x88 >> 1, mark), TableThenFields("", kSaa7105Fields, c.pal, c.preset));
}

// Presets of 0x00 and 0xFF show every kept bit both clear and set; 0xA5 mixes them within each
// byte.
INSTANTIATE_TEST_SUITE_P(Standards, EncoderStandard,
                         ::testing::Values(StandardCase{"PalOverZeros", true, 0x00},
                                           StandardCase{"PalOverOnes", true, 0xFF},
                                           StandardCase{"NtscOverZeros", false, 0x00},
                                           StandardCase{"NtscOverOnes", false, 0xFF},
                                           StandardCase{"NtscOverA5", false, 0xA5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
