// The NX4K_SIM setting: population and identity of the simulated cards, as items
// "key=value" separated by ';' (blanks around them ignored). The keys, what each sets
// and its help text are one table (kItems below).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "SimCore.h"

namespace nxsim::core {
namespace {

// Cuts leading and trailing blanks. Bytes are cast to unsigned char first because std::isspace is
// undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Every separator ends a part and the end of the text ends the last, so the result always has at
// least one part. Empty parts are kept: "a;;b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The loop runs to i == s.size() so that the text after the last separator is emitted as the
  // final part.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Returns -1 for anything that is not a hex digit. Callers reject on that.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal or 0x-prefixed hexadecimal, at most `max`.
bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
  s = Trim(s);
  if (s.empty()) return false;
  uint64_t v = 0;
  // The prefix counts only when digits follow it. A bare "0x" falls to the decimal branch and
  // fails at 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // Sixteen hex digits are at most 2^64 - 1, so v cannot wrap.
    if (s.size() > 16) return false;
    for (char c : s) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + uint64_t(d);
    }
  } else {
    // Nineteen decimal digits are at most 9999999999999999999, below 2^64 (about 1.8e19). The
    // accumulation cannot wrap, and the bound is checked after.
    if (s.size() > 19) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// One to four hex digits with no 0x prefix, as in the VVVV:DDDD layout form. Four digits always
// fit 16 bits.
bool ParseHexId(std::string_view s, uint16_t* out) {
  if (s.empty() || s.size() > 4) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  *out = uint16_t(v);
  return true;
}

// Exact, case-sensitive match against the driver name table. The table index is what becomes
// DriverConfig::apiIndex.
int DriverIndex(std::string_view name) {
  for (unsigned i = 0; i < PlxDriverCount; ++i)
    if (name == PlxDriverNameTable[i]) return int(i);
  return -1;
}

DeviceConfig CardDevice(int card) {
  DeviceConfig d{};
  d.vendorId = kCardVendorId;
  d.deviceId = kCardDeviceId;
  d.subVendorId = kCardVendorId;
  d.subDeviceId = kCardDeviceId;
  d.revision = 0xAA;
  // Behind each card's PCI Express bridge function (bus 2n+1) sits the card (bus 2n+2).
  d.bus = uint8_t(2 * card + 2);
  d.slot = 0;
  d.function = 0;
  d.card = int8_t(card);
  return d;
}

DeviceConfig ForeignDevice(uint16_t vendor, uint16_t device, int foreignIndex) {
  DeviceConfig d{};
  d.vendorId = vendor;
  d.deviceId = device;
  d.subVendorId = vendor;
  d.subDeviceId = device;
  d.revision = 0x01;
  // Foreign devices take buses from 0x40 up in the order they appear across the whole layout, so
  // the third one is on bus 0x42.
  d.bus = uint8_t(0x40 + foreignIndex);
  d.slot = 0;
  d.function = 0;
  d.card = kForeignDevice;
  return d;
}

// Functions: the host bridge, two per card, one per foreign device.
constexpr uint32_t kMaxForeignDevices = kMaxPciFunctions - 1 - 2 * kMaxCards;

// Rebuilds the drivers and the card count from scratch, keeping the per-card settings in c->cards.
// Card numbers and foreign indices run on across drivers. For example,
// "NX4KIO[card,card]+PlxSvc[10B5:9056]" gives cards 0 and 1 on buses 2 and 4, and a foreign device
// on 0x40.
bool ParseLayout(std::string_view text, SimConfig* c, std::string* error) {
  c->driverCount = 0;
  c->cardCount = 0;
  int foreign = 0;
  for (std::string_view part : Split(text, '+')) {
    part = Trim(part);
    size_t open = part.find('[');
    // An empty part has no '[', so back() is only reached on a non-empty part.
    if (open == std::string_view::npos || part.back() != ']') {
      *error = "layout: expected DRIVER[devices] in '" + std::string(part) + "'";
      return false;
    }
    std::string_view name = Trim(part.substr(0, open));
    int index = DriverIndex(name);
    if (index < 0) {
      *error = "layout: unknown driver '" + std::string(name) + "'";
      return false;
    }
    // A driver may appear only once. Duplicates are found by table index, not by spelling.
    for (uint32_t i = 0; i < c->driverCount; ++i)
      if (c->drivers[i].apiIndex == index) {
        *error = "layout: driver '" + std::string(name) + "' given twice";
        return false;
      }
    if (c->driverCount == kMaxDrivers) {
      *error = "layout: more than " + std::to_string(kMaxDrivers) + " drivers";
      return false;
    }
    DriverConfig& drv = c->drivers[c->driverCount++];
    drv = DriverConfig{};
    drv.apiIndex = uint8_t(index);
    // This is the text strictly between the first '[' and the final ']'. "NX4KIO[]" is accepted as
    // a driver with no devices.
    std::string_view list = Trim(part.substr(open + 1, part.size() - open - 2));
    if (list.empty()) continue;
    for (std::string_view item : Split(list, ',')) {
      item = Trim(item);
      // Checked before each item, so the limit is reached exactly, not exceeded.
      if (drv.deviceCount == kMaxDevicesPerDriver) {
        *error = "layout: more than " + std::to_string(kMaxDevicesPerDriver) + " devices under " + std::string(name);
        return false;
      }
      if (item == "card") {
        if (c->cardCount == kMaxCards) {
          *error = "layout: more than " + std::to_string(kMaxCards) + " cards";
          return false;
        }
        drv.devices[drv.deviceCount++] = CardDevice(int(c->cardCount++));
        continue;
      }
      size_t colon = item.find(':');
      uint16_t vendor = 0, device = 0;
      if (colon == std::string_view::npos || !ParseHexId(item.substr(0, colon), &vendor) ||
          !ParseHexId(item.substr(colon + 1), &device)) {
        *error = "layout: device '" + std::string(item) + "' is neither card nor VVVV:DDDD";
        return false;
      }
      if (uint32_t(foreign) == kMaxForeignDevices) {
        *error = "layout: too many foreign devices";
        return false;
      }
      drv.devices[drv.deviceCount++] = ForeignDevice(vendor, device, foreign++);
    }
  }
  return true;
}

// A per-card comma list whose last value repeats; parse(item, &value) reads one value.
template <typename Parse>
bool ParseList(std::string_view key, std::string_view text, uint32_t CardConfig::*field, SimConfig* c,
               std::string* error, Parse&& parse) {
  // Split always yields at least one item, so index 0 is always parsed and the initial 0 in `last`
  // is never stored unparsed. An empty value fails as a bad value.
  std::vector<std::string_view> items = Split(text, ',');
  if (items.size() > kMaxCards) {
    *error = std::string(key) + ": more than " + std::to_string(kMaxCards) + " values";
    return false;
  }
  uint32_t last = 0;
  // Every card slot is written, not just those listed. With "1,2", card 0 gets 1 and all later
  // cards get 2.
  for (uint32_t i = 0; i < kMaxCards; ++i) {
    if (i < items.size() && !parse(Trim(items[i]), &last)) {
      *error = std::string(key) + ": bad value '" + std::string(Trim(items[i])) + "'";
      return false;
    }
    c->cards[i].*field = last;
  }
  return true;
}

bool ParseList(std::string_view key, std::string_view text, uint64_t max, uint32_t CardConfig::*field, SimConfig* c,
               std::string* error) {
  // The narrowing to uint32_t is lossless, because every caller passes a max of at most 0xFFFFFFFF
  // and ParseNumber has already enforced it.
  return ParseList(key, text, field, c, error, [max](std::string_view item, uint32_t* value) {
    uint64_t v = 0;
    if (!ParseNumber(item, max, &v)) return false;
    *value = uint32_t(v);
    return true;
  });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A configuration flash part by name: its size in Mbit, 0 for none.
bool ParseFlashPart(std::string_view name, uint32_t* mbit) {
  // Names match case-insensitively, so "epcs4" sets 4 Mbit. "none" maps to 0.
  static constexpr struct {
    const char* name;
    uint32_t mbit;
  } kParts[] = {{"EPCS1", 1}, {"EPCS4", 4}, {"EPCS16", 16}, {"none", 0}};
  for (const auto& part : kParts) {
    if (EqualsIgnoringCase(name, part.name)) {
      *mbit = part.mbit;
      return true;
    }
  }
  return false;
}

// Packs A.B.C one byte each, most significant first: "6.3.1" becomes 0x060301.
bool ParseVersion(std::string_view text, uint32_t* out) {
  std::vector<std::string_view> parts = Split(Trim(text), '.');
  if (parts.size() != 3) return false;
  uint32_t v = 0;
  for (std::string_view p : parts) {
    if (p.empty() || p.size() > 3) return false;
    // Plain digits are checked here because ParseNumber alone would accept "0x1" and parts with
    // inner blanks that it trims.
    for (char ch : p)
      if (ch < '0' || ch > '9') return false;
    uint64_t n = 0;
    if (!ParseNumber(p, 255, &n)) return false;
    v = (v << 8) | uint32_t(n);
  }
  *out = v;
  return true;
}

// All cards are placed under the NX4KIO driver as devices 0..count-1. With count 0 no driver is
// listed, but drivers[0] is still cleared.
void SetCards(SimConfig* c, uint32_t count) {
  c->driverCount = count ? 1 : 0;
  c->drivers[0] = DriverConfig{};
  c->drivers[0].apiIndex = PlxApiIndexNx4kio;
  c->drivers[0].deviceCount = uint8_t(count);
  for (uint32_t i = 0; i < count; ++i) c->drivers[0].devices[i] = CardDevice(int(i));
  c->cardCount = count;
}

}  // namespace

SimConfig DefaultConfig() {
  SimConfig c{};
  SetCards(&c, 1);
  // Defaults fill every card slot, not just the one populated, so a later cards= or layout= finds
  // identities ready. Serials count up from the base by card number.
  for (uint32_t i = 0; i < kMaxCards; ++i) {
    c.cards[i].cardType = kDefaultCardType;
    c.cards[i].fpgaVersion = kDefaultFpgaVersion;
    c.cards[i].boardVersion = kDefaultBoardVersion;
    c.cards[i].serial = kDefaultSerialBase + i;
    c.cards[i].signalMask = kDefaultSignalMask;
    c.cards[i].referenceLock = kDefaultReferenceLock;
    c.cards[i].flashMbit = kDefaultFlashMbit;
  }
  c.driverVersion = kDefaultDriverVersion;
  c.hostBridgeId = kDefaultHostBridgeId;
  return c;
}

namespace {

// One NX4K_SIM item: its key, how its value sets the configuration (false with a reason
// in *error on a bad value) and its help (lines after the first indented to the text).
struct ConfigItem {
  const char* key;
  bool (*set)(std::string_view key, std::string_view value, SimConfig* c, std::string* error);
  const char* help;
};

// The lambdas capture nothing, so they convert to the plain function pointers ConfigItem holds and
// the table can be constexpr.
constexpr ConfigItem kItems[] = {
    {"cards",
     [](std::string_view, std::string_view value, SimConfig* c, std::string* error) {
       uint64_t n = 0;
       if (!ParseNumber(value, kMaxCards, &n)) {
         *error = "cards: expected 0.." + std::to_string(kMaxCards);
         return false;
       }
       SetCards(c, uint32_t(n));
       return true;
     },
     "cards=N                  N cards (0..16) under the NX4KIO driver; default 1"},
    {"layout",
     [](std::string_view, std::string_view value, SimConfig* c, std::string* error) {
       return ParseLayout(value, c, error);
     },
     "layout=DRV[DEV,...]+...  the drivers and their devices in device-number order, in place of\n"
     "                         cards=; DRV is a driver name (NX4KIO, NX4KPLAY, Plx8311, PlxDma,\n"
     "                         PlxSvc, ...), DEV is card (the next card) or VVVV:DDDD (hex ids\n"
     "                         of a device with no card)"},
    {"type",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 0xFFFFFFFFu, &CardConfig::cardType, c, error);
     },
     "type=T,...               per card: card type word (0x7300)"},
    {"fpga",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 0xFFFFFFFFu, &CardConfig::fpgaVersion, c, error);
     },
     "fpga=V,...               per card: FPGA version (0x050104)"},
    {"board",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 0xFFFFFFFFu, &CardConfig::boardVersion, c, error);
     },
     "board=V,...              per card: board version (0x20100)"},
    {"serial",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 0xFFFFFFFFu, &CardConfig::serial, c, error);
     },
     "serial=N,...             per card: serial number (1001 + card number)"},
    {"signal",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 0xFFFFFFFFu, &CardConfig::signalMask, c, error);
     },
     "signal=M,...             per card: mask of the inputs that carry a signal (0xFF)"},
    {"lock",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, 1, &CardConfig::referenceLock, c, error);
     },
     "lock=0|1,...             per card: reference lock (1)"},
    {"flash",
     [](std::string_view key, std::string_view value, SimConfig* c, std::string* error) {
       return ParseList(key, value, &CardConfig::flashMbit, c, error, ParseFlashPart);
     },
     "flash=PART,...           per card: configuration flash EPCS1, EPCS4, EPCS16 or none (EPCS16)"},
    {"hostbridge",
     [](std::string_view, std::string_view value, SimConfig* c, std::string* error) {
       uint64_t v = 0;
       if (!ParseNumber(value, 0xFFFFFFFFu, &v)) {
         *error = "hostbridge: bad value '" + std::string(value) + "'";
         return false;
       }
       c->hostBridgeId = uint32_t(v);
       return true;
     },
     "hostbridge=0xDDDDVVVV    configuration word 0 of the host bridge at 0:0.0 (0x29A08086)"},
    {"version",
     [](std::string_view, std::string_view value, SimConfig* c, std::string* error) {
       if (ParseVersion(value, &c->driverVersion)) return true;
       *error = "version: expected A.B.C, got '" + std::string(value) + "'";
       return false;
     },
     "version=A.B.C            the version every driver reports (6.3.1)"},
};

// Keys match exactly and case-sensitively, after ParseConfig has trimmed them.
const ConfigItem* FindItem(std::string_view key) {
  for (const ConfigItem& item : kItems)
    if (key == item.key) return &item;
  return nullptr;
}

}  // namespace

std::string ConfigHelp() {
  std::string help =
      "NX4K_SIM items, key=value separated by ';'; numbers decimal or 0x-hexadecimal, per-card lists\n"
      "repeat their last value:\n";
  // Every help line is indented two spaces. Continuation lines carry their own extra indent, so
  // they line up under the first line's text.
  for (const ConfigItem& item : kItems)
    for (std::string_view line : Split(item.help, '\n')) help += "  " + std::string(line) + "\n";
  return help;
}

// Items are applied in order to a copy that starts from DefaultConfig. *config is only assigned
// after everything succeeds, so a failure leaves it as it was.
bool ParseConfig(std::string_view text, SimConfig* config, std::string* error) {
  SimConfig c = DefaultConfig();
  std::string dummy;
  // A null error is allowed. Messages then go to a local string that is discarded.
  if (!error) error = &dummy;
  std::vector<std::string> seen;
  for (std::string_view item : Split(text, ';')) {
    item = Trim(item);
    // Empty items are skipped, so stray or trailing ';' such as "cards=2;;" are harmless.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      *error = "expected key=value in '" + std::string(item) + "'";
      return false;
    }
    std::string key(Trim(item.substr(0, eq)));
    // Only the first '=' splits, so a value may itself contain '='.
    std::string_view value = Trim(item.substr(eq + 1));
    // Duplicates are rejected by key before the key is looked up, so an unknown key given twice
    // reports "given twice".
    for (const std::string& k : seen)
      if (k == key) {
        *error = key + " given twice";
        return false;
      }
    seen.push_back(key);
    const ConfigItem* known = FindItem(key);
    if (!known) {
      *error = "unknown key '" + key + "'";
      return false;
    }
    if (!known->set(key, value, &c, error)) return false;
  }
  bool hasCards = false, hasLayout = false;
  for (const std::string& k : seen) {
    hasCards |= k == "cards";
    hasLayout |= k == "layout";
  }
  // This is checked only after every item has parsed, since either key alone rebuilds the driver
  // list. A bad value in one of them is reported before this conflict.
  if (hasCards && hasLayout) {
    *error = "cards and layout exclude each other";
    return false;
  }
  *config = c;
  return true;
}

}  // namespace nxsim::core
