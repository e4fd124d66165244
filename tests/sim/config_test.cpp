// The NX4K_SIM setting: what it accepts, what it refuses, and that a bad setting leaves
// the defaults (one card that passes bring-up) with a line on standard error.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_test_util.h"

namespace {

using nxsim::SimConfig;

// The defaults that a failed parse or a bad NX4K_SIM leaves in effect: one driver holding exactly
// one device, which points at card 0, with card 0's fields as checked here.
TEST(SimConfig, DefaultsAreOneCardThatPassesBringUp) {
  SimConfig c = nxsim::DefaultConfig();
  ASSERT_EQ(c.cardCount, 1u);
  ASSERT_EQ(c.driverCount, 1u);
  EXPECT_EQ(c.drivers[0].apiIndex, PlxApiIndexNx4kio);
  ASSERT_EQ(c.drivers[0].deviceCount, 1u);
  EXPECT_EQ(c.drivers[0].devices[0].vendorId, 0x6A3C);
  EXPECT_EQ(c.drivers[0].devices[0].deviceId, 0x7300);
  EXPECT_EQ(c.drivers[0].devices[0].card, 0);
  EXPECT_EQ(c.cards[0].cardType, 0x7300u);
  EXPECT_EQ(c.cards[0].fpgaVersion, 0x050104u);
  EXPECT_EQ(c.cards[0].boardVersion, 0x20100u);
  EXPECT_EQ(c.cards[0].flashMbit, 16u);  // an EPCS16
  EXPECT_EQ(c.driverVersion, 0x060301u);
  EXPECT_EQ(c.hostBridgeId, 0x29A08086u);
}

// Pairs a setting text with a checker run on what it parses to; check is a plain function pointer,
// so only captureless lambdas fit in kGood.
struct GoodCase {
  const char* text;
  void (*check)(const SimConfig&);
};

// Each text must parse, and its checker reads only the fields it names. A list shorter than the
// card count repeats its last value: fpga=0x050100,0x050200 gives card 1 and card 5 both 0x050200.
const GoodCase kGood[] = {
    {"", [](const SimConfig& c) { EXPECT_EQ(c.cardCount, 1u); }},
    {"  ;; ", [](const SimConfig& c) { EXPECT_EQ(c.cardCount, 1u); }},
    {"cards=0",
     [](const SimConfig& c) {
       EXPECT_EQ(c.cardCount, 0u);
       EXPECT_EQ(c.driverCount, 0u);  // no driver at all
     }},
    {"cards=16",
     [](const SimConfig& c) {
       EXPECT_EQ(c.cardCount, 16u);
       EXPECT_EQ(c.drivers[0].deviceCount, 16u);
       // With cards=N, device i of the single driver points at card i, so device 15 of sixteen is
       // card 15.
       EXPECT_EQ(c.drivers[0].devices[15].card, 15);
     }},
    {" cards = 2 ; type=0x7320 ; fpga=0x050100,0x050200 ",
     [](const SimConfig& c) {
       EXPECT_EQ(c.cardCount, 2u);
       EXPECT_EQ(c.cards[0].cardType, 0x7320u);
       EXPECT_EQ(c.cards[1].cardType, 0x7320u);  // the last value repeats
       EXPECT_EQ(c.cards[0].fpgaVersion, 0x050100u);
       EXPECT_EQ(c.cards[1].fpgaVersion, 0x050200u);
       // cards[5] lies beyond cardCount 2 yet still takes the repeated value, so the repeat fills
       // every slot, not just the used ones.
       EXPECT_EQ(c.cards[5].fpgaVersion, 0x050200u);
     }},
    {"serial=4660,0x10;board=0x10301;signal=0x3;lock=0",
     [](const SimConfig& c) {
       // Numbers take decimal or 0x hex: 4660 and 0x10 are both accepted.
       EXPECT_EQ(c.cards[0].serial, 4660u);
       EXPECT_EQ(c.cards[1].serial, 0x10u);
       EXPECT_EQ(c.cards[0].boardVersion, 0x10301u);
       EXPECT_EQ(c.cards[0].signalMask, 3u);
       EXPECT_EQ(c.cards[0].referenceLock, 0u);
     }},
    {"cards=3;flash=EPCS1, none",
     [](const SimConfig& c) {
       EXPECT_EQ(c.cards[0].flashMbit, 1u);
       EXPECT_EQ(c.cards[1].flashMbit, 0u);
       EXPECT_EQ(c.cards[2].flashMbit, 0u);  // the last value repeats
       EXPECT_EQ(c.cards[15].flashMbit, 0u);
     }},
    {"flash=epcs4,EPCS16,None",
     [](const SimConfig& c) {
       // Part names match without regard to case, and none gives 0 Mbit.
       EXPECT_EQ(c.cards[0].flashMbit, 4u);
       EXPECT_EQ(c.cards[1].flashMbit, 16u);
       EXPECT_EQ(c.cards[2].flashMbit, 0u);
     }},
    {"hostbridge=0x25708086;version=6.3.0",
     [](const SimConfig& c) {
       EXPECT_EQ(c.hostBridgeId, 0x25708086u);
       // The version packs one byte per part: 6.3.0 gives 0x06, 0x03, 0x00, that is 0x060300.
       EXPECT_EQ(c.driverVersion, 0x060300u);
     }},
    {"layout=NX4KIO[card,10b5:9054]+NX4KPLAY[card]+PlxDma[6a3c:7300]+PlxSvc[]",
     [](const SimConfig& c) {
       // Drivers are joined by '+', and each bracket lists its devices. card takes the next card,
       // and vid:did adds a device with no card. Two card entries make cardCount 2, and empty
       // brackets give a driver with no devices.
       ASSERT_EQ(c.driverCount, 4u);
       EXPECT_EQ(c.cardCount, 2u);
       EXPECT_EQ(c.drivers[0].apiIndex, 6);
       ASSERT_EQ(c.drivers[0].deviceCount, 2u);
       EXPECT_EQ(c.drivers[0].devices[1].card, nxsim::kForeignDevice);
       EXPECT_EQ(c.drivers[0].devices[1].deviceId, 0x9054);
       EXPECT_EQ(c.drivers[1].apiIndex, 7);
       EXPECT_EQ(c.drivers[1].devices[0].card, 1);
       EXPECT_EQ(c.drivers[2].apiIndex, PlxApiIndexPlxDma);
       EXPECT_EQ(c.drivers[3].apiIndex, PlxApiIndexPlxSvc);
       EXPECT_EQ(c.drivers[3].deviceCount, 0u);
     }},
};

TEST(SimConfig, AcceptsGoodText) {
  for (const GoodCase& g : kGood) {
    SCOPED_TRACE(g.text);
    // c starts zeroed, yet the empty text still gives one card, so ParseConfig fills in the
    // defaults itself instead of keeping what c held.
    SimConfig c{};
    std::string error;
    ASSERT_TRUE(nxsim::ParseConfig(g.text, &c, &error)) << error;
    g.check(c);
  }
}

// Every key of today, with a value it takes; the help names each of them and no other.
const struct {
  const char* key;
  const char* text;
} kKeys[] = {
    {"cards", "cards=2"},         {"layout", "layout=NX4KIO[card]"},
    {"type", "type=0x7320"},      {"fpga", "fpga=0x050100"},
    {"board", "board=0x10301"},   {"serial", "serial=7"},
    {"signal", "signal=0x3"},     {"lock", "lock=0"},
    {"flash", "flash=EPCS4"},     {"hostbridge", "hostbridge=1"},
    {"version", "version=6.3.0"},
};

TEST(SimConfig, TheHelpNamesEveryKeyThatParses) {
  const std::string help = nxsim::ConfigHelp();
  std::vector<std::string> named;  // the key of each item line ("  key=...")
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    // An item line starts with exactly two spaces and then a non-space, and its key runs to the
    // '='. Lines indented further are not counted.
    const std::string line = help.substr(at, end - at);
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      named.push_back(line.substr(2, line.find('=') - 2));
  }
  // expected follows kKeys order, so the help must name the same keys in the same order, none
  // missing and none added.
  std::vector<std::string> expected;
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.text);
    expected.push_back(k.key);
    SimConfig c{};
    std::string error;
    EXPECT_TRUE(nxsim::ParseConfig(k.text, &c, &error)) << error;
  }
  EXPECT_EQ(named, expected) << help;
}

// Each text must fail with a message and leave c untouched. Counts above 16, including 17 listed
// values or 17 card entries, are refused, as is setting the card count twice through cards and
// layout.
TEST(SimConfig, RefusesBadText) {
  const char* bad[] = {
      "cards",     // no value
      "cards=17",  // too many
      "cards=-1",
      "cards=2x",
      "cards=0x",
      "cards=1;cards=2",   // twice
      "card=1",            // unknown key
      "CARDS=1",           // keys are lower case
      "type=0x1FFFFFFFF",  // above 32 bits
      "type=",
      "type=1,,2",
      "type=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
      "lock=2",
      "version=6.3",
      "version=6.3.256",
      "version=a.b.c",
      "layout=NX4KIO",
      "layout=NOSUCH[card]",
      "layout=NX4KIO[card]+NX4KIO[card]",
      "layout=NX4KIO[card,xyz]",
      "layout=NX4KIO[card,12345:1]",
      "layout=NX4KIO[card,card,card,card,card,card,card,card,card,card,card,card,card,card,card,card,card]",
      "cards=1;layout=NX4KIO[card]",
      "hostbridge=host",
      "flash=EPCS8",  // no such part
      "flash=16",
      "flash=",
      "flash=EPCS1,,EPCS4",
      "\xff\xfe=\x01",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SimConfig c = nxsim::DefaultConfig();
    // 99 is no card count a parse could produce, so finding it afterwards shows that a failing
    // ParseConfig wrote nothing to c.
    c.cardCount = 99;  // untouched on failure
    std::string error;
    EXPECT_FALSE(nxsim::ParseConfig(text, &c, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(c.cardCount, 99u);
  }
}

TEST(SimConfig, BadEnvironmentFallsBackToDefaultsWithTheReasonAndTheHelp) {
  // The bus reads NX4K_SIM when it is first made; a child process in a namespace of its
  // own shows what a client would see.
  char dir[] = "/tmp/nx4k-simcfg-XXXXXX";
  // mkdtemp replaces the X's in dir in place, so the child gets a fresh namespace folder of its
  // own.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out;
  {
    // The bad key rejects the whole setting, cards=2 included, so the child sees one card and
    // opening card 1 fails.
    simtest::Child child({"open", simtest::CardPath(1)},
                         {std::string("NX4K_NAMESPACE=") + dir, "NX4K_SIM=cards=2;bogus=1"}, true);
    ASSERT_TRUE(child.started());
    // Output is gathered until ReadLine gives an empty string.
    for (std::string line; !(line = child.ReadLine()).empty();) out += line + "\n";
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_NE(out.find("NX4K_SIM: unknown key 'bogus'"), std::string::npos) << out;
  EXPECT_NE(out.find(nxsim::ConfigHelp()), std::string::npos) << out;
  EXPECT_NE(out.find("nodevice"), std::string::npos) << out;  // one card: no device 1
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(SimConfig, ConfigureTakesEffectAndRefusesBadText) {
  ASSERT_TRUE(nxsim::Configure("cards=3;serial=7"));
  EXPECT_EQ(nxsim::CurrentConfig().cardCount, 3u);
  std::string error;
  // A refused Configure leaves the earlier configuration in force, as the checks below show.
  EXPECT_FALSE(nxsim::Configure("cards=3;serial=x", &error));
  EXPECT_EQ(nxsim::CurrentConfig().cardCount, 3u);  // unchanged
  // A single serial value repeats, so card 2 gets 7 too.
  EXPECT_EQ(nxsim::CurrentConfig().cards[2].serial, 7u);
  // The new card count reaches device opening: card 2 of three opens, and card 3 does not.
  simtest::Device third(simtest::CardPath(2));
  EXPECT_TRUE(third.ok());
  simtest::Device fourth(simtest::CardPath(3));
  EXPECT_FALSE(fourth.ok());
}

}  // namespace
