// A small assembler of STAPL byte-code files (formats 0 and 1) for the tests, the
// benchmark and the fuzzer's seed corpus: header, string, action, procedure and symbol
// tables, the data section (with compressed Boolean arrays), the code with labels, and
// the CRC. It is written from the file format alone and shares nothing with the player.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace stapl {

// Opcodes, by what they do.
// A table, one case a line as written; the formatter leaves it.
// clang-format off
enum Op : uint8_t {
  kNop = 0x00, kDup = 0x01, kSwap = 0x02, kAdd = 0x03, kSub = 0x04, kMul = 0x05, kDiv = 0x06,
  kRem = 0x07, kShl = 0x08, kShr = 0x09, kNot = 0x0A, kAnd = 0x0B, kOr = 0x0C, kXor = 0x0D,
  kLogicalNot = 0x0E, kGreater = 0x0F, kLess = 0x10, kReturn = 0x11, kCompareMasked = 0x12,
  kPrintInt = 0x13, kPrint = 0x14, kDrScanValue = 0x15, kDrScanValueCapture = 0x16,
  kIrScanValue = 0x17, kIrScanValueCapture = 0x18, kDrPreambleOnes = 0x1C, kDrPreambleValue = 0x1D,
  kDrPostambleOnes = 0x1E, kDrPostambleValue = 0x1F, kIrPreambleOnes = 0x20, kIrPreambleValue = 0x21,
  kIrPostambleOnes = 0x22, kIrPostambleValue = 0x23, kPrintChar = 0x24, kExit = 0x25, kEqual = 0x26,
  kPop = 0x27, kAbs = 0x2C, kRearrange = 0x2D, kPushZero = 0x2F,
  kPush = 0x40, kPushVar = 0x41, kJump = 0x42, kCall = 0x43, kLoopStep = 0x44, kPrintString = 0x45,
  kGoTo = 0x47, kState = 0x48, kIrStop = 0x49, kDrStop = 0x4A, kSwapN = 0x4B, kDupN = 0x4C,
  kStoreVar = 0x4D, kStoreElement = 0x4E, kStoreBits = 0x4F, kJumpIfZero = 0x50, kDrScanArray = 0x51,
  kIrScanArray = 0x52, kDrPreambleArray = 0x53, kDrPostambleArray = 0x54, kIrPreambleArray = 0x55,
  kIrPostambleArray = 0x56, kExportInt = 0x57, kPushElement = 0x58, kPushBits = 0x59, kGrow = 0x5A,
  kExportBits = 0x5C,
  kCopyBits = 0x80, kDrScanArrayCapture = 0x82, kIrScanArrayCapture = 0x83, kWait = 0x84,
  kCompareArrays = 0xC0,
};
// clang-format on

// TAP states as the byte-code numbers them.
enum State : uint32_t {
  kReset = 0,
  kIdle = 1,
  kDrSelect = 2,
  kDrCapture = 3,
  kDrShift = 4,
  kDrExit1 = 5,
  kDrPause = 6,
  kDrExit2 = 7,
  kDrUpdate = 8,
  kIrSelect = 9,
  kIrCapture = 10,
  kIrShift = 11,
  kIrExit1 = 12,
  kIrPause = 13,
  kIrExit2 = 14,
  kIrUpdate = 15,
};

// Symbol attribute bits.
inline constexpr uint8_t kCompressed = 0x02;
inline constexpr uint8_t kInitialised = 0x04;
inline constexpr uint8_t kArray = 0x08;
inline constexpr uint8_t kInteger = 0x10;

// CRC-16/X-25 (reflected 0x8408, initial 0xFFFF, complemented), bitwise.
inline uint16_t Crc16(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 8; ++b) {
      const uint32_t mix = (crc ^ (p[i] >> b)) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8408;
    }
  }
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// Writes bits least significant first, as the packed stream is read.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (m_used % 8 == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | (1u << (m_used % 8)));
      ++m_used;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_used = 0;
};

// The compressed form of a byte block: its length (32 bits), then tokens of a flag bit
// and either up to three literal bytes or a back-reference (offset in the bit length
// of the reachable window, 8-bit count). Greedy, with a plain search.
inline std::vector<uint8_t> Pack(const std::vector<uint8_t>& in, int format) {
  const size_t window = format ? 8191 : 8192;
  BitWriter out;
  out.Put(static_cast<uint32_t>(in.size()), 32);
  size_t p = 0;
  while (p < in.size()) {
    size_t bestLength = 0, bestOffset = 0;
    for (size_t offset = 1; offset <= std::min(p, window); ++offset) {
      size_t n = 0;
      while (n < 255 && p + n < in.size() && in[p + n - offset] == in[p + n]) ++n;
      if (n > bestLength) bestLength = n, bestOffset = offset;
    }
    if (bestLength >= 4) {
      const size_t reach = std::min(p, window);
      int width = 1;
      while (width < 16 && (reach >> width) != 0) ++width;
      out.Put(1, 1);
      out.Put(static_cast<uint32_t>(bestOffset), width);
      out.Put(static_cast<uint32_t>(bestLength), 8);
      p += bestLength;
    } else {
      out.Put(0, 1);
      for (int k = 0; k < 3 && p < in.size(); ++k) out.Put(in[p++], 8);
    }
  }
  return out.Bytes();
}

// Bit arrays: bit i in byte i / 8 at position i % 8.
inline std::vector<uint8_t> BitsOfWords(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return bytes;
}

class Assembler {
 public:
  struct Label {
    size_t id;
  };

  explicit Assembler(int format) : m_format(format) {}
  int Format() const { return m_format; }

  // ---- Code ------------------------------------------------------------------------
  uint32_t Here() const { return static_cast<uint32_t>(m_code.size()); }
  Label NewLabel() {
    m_labels.push_back(UINT32_MAX);
    return Label{m_labels.size() - 1};
  }
  Label LabelHere() {
    Label l = NewLabel();
    Bind(l);
    return l;
  }
  void Bind(Label l) { m_labels[l.id] = Here(); }

  Assembler& Emit(uint8_t op) {
    m_code.push_back(op);
    return *this;
  }
  Assembler& Emit(uint8_t op, uint32_t a) {
    m_code.push_back(op);
    Word(a);
    return *this;
  }
  Assembler& Emit(uint8_t op, uint32_t a, uint32_t b) {
    Emit(op, a);
    Word(b);
    return *this;
  }
  Assembler& Emit(uint8_t op, uint32_t a, uint32_t b, uint32_t c) {
    Emit(op, a, b);
    Word(c);
    return *this;
  }
  // An instruction whose argument is a code address.
  Assembler& Emit(uint8_t op, Label target) {
    m_code.push_back(op);
    m_fixups.push_back({m_code.size(), target.id});
    Word(0);
    return *this;
  }
  Assembler& Push(int32_t v) { return Emit(kPush, static_cast<uint32_t>(v)); }
  // Pushes the values in order: the last ends on top.
  Assembler& Push(std::initializer_list<int32_t> values) {
    for (int32_t v : values) Push(v);
    return *this;
  }
  // The offset of a label, for pushing a code address.
  Assembler& PushAddress(Label target) {
    m_code.push_back(kPush);
    m_fixups.push_back({m_code.size(), target.id});
    Word(0);
    return *this;
  }
  // Raw bytes into the code (malformed programs).
  Assembler& Raw(std::initializer_list<uint8_t> bytes) {
    m_code.insert(m_code.end(), bytes);
    return *this;
  }

  // ---- Variables ---------------------------------------------------------------------
  uint32_t Symbol(uint8_t attributes, const std::string& name, uint32_t value, uint32_t size) {
    m_symbols.push_back({attributes, String(name), value, size});
    return static_cast<uint32_t>(m_symbols.size() - 1);
  }
  uint32_t Scalar(const std::string& name, int32_t value = 0) {
    return Symbol(kInitialised, name, static_cast<uint32_t>(value), 0);
  }
  uint32_t IntArray(const std::string& name, const std::vector<int32_t>& values) {
    const uint32_t at = Data();
    for (int32_t v : values) {
      const uint32_t u = static_cast<uint32_t>(v);
      for (int s = 24; s >= 0; s -= 8) m_data.push_back(static_cast<uint8_t>(u >> s));
    }
    return Symbol(kArray | kInteger | kInitialised, name, at, static_cast<uint32_t>(values.size()));
  }
  uint32_t IntArray(const std::string& name, uint32_t size) { return Symbol(kArray | kInteger, name, 0, size); }
  // An initialised Boolean array of `bits` bits, in the file or compressed.
  uint32_t BoolArray(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t bits,
                     bool compressed = false) {
    const uint32_t at = Data();
    if (compressed) {
      const std::vector<uint8_t> packed = Pack(bytes, m_format);
      m_data.insert(m_data.end(), packed.begin(), packed.end());
      return Symbol(kArray | kInitialised | kCompressed, name, at, static_cast<uint32_t>(packed.size()));
    }
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return Symbol(kArray | kInitialised, name, at, bits);
  }
  uint32_t BoolArray(const std::string& name, uint32_t bits) { return Symbol(kArray, name, 0, bits); }
  // Raw bytes into the data section; their offset.
  uint32_t RawData(const std::vector<uint8_t>& bytes) {
    const uint32_t at = Data();
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return at;
  }

  // ---- Procedures and actions (format 1) -------------------------------------------
  uint32_t Procedure(const std::string& name, Label entry, uint8_t attributes = 0) {
    m_procedures.push_back({String(name), 0, attributes, entry.id});
    return static_cast<uint32_t>(m_procedures.size() - 1);
  }
  // The action's list: each procedure's next number is the one after it, the last 0.
  void Action(const std::string& name, const std::vector<uint32_t>& procedures) {
    for (size_t i = 0; i < procedures.size(); ++i) {
      m_procedures[procedures[i]].next = i + 1 < procedures.size() ? procedures[i + 1] : 0;
    }
    m_actions.push_back({String(name), procedures.empty() ? 0 : procedures[0]});
  }
  void SetNext(uint32_t procedure, uint32_t next) { m_procedures[procedure].next = next; }

  // ---- The file --------------------------------------------------------------------
  struct Layout {
    uint32_t stringTable, actionTable, procedureTable, symbolTable, dataSection, codeSection, debugSection, crcOffset;
  };

  std::vector<uint8_t> Build(Layout* layout = nullptr) const {
    std::vector<uint8_t> code = m_code;
    for (const Fixup& f : m_fixups) Put32(code, f.at, m_labels[f.label]);
    Layout l{};
    std::vector<uint8_t> f(m_format ? 68 : 52, 0);
    l.stringTable = Size(f);
    f.insert(f.end(), m_strings.begin(), m_strings.end());
    l.actionTable = Size(f);
    for (const ActionEntry& a : m_actions) {
      Append32(f, a.name);
      Append32(f, 0);
      Append32(f, a.first);
    }
    l.procedureTable = Size(f);
    for (const ProcedureEntry& p : m_procedures) {
      Append32(f, p.name);
      Append32(f, p.next);
      f.push_back(p.attributes);
      Append32(f, m_labels[p.entry]);
    }
    l.symbolTable = Size(f);
    for (const SymbolEntry& s : m_symbols) {
      f.push_back(s.attributes);
      if (m_format) {
        Append32(f, s.name);
      } else {
        f.push_back(static_cast<uint8_t>(s.name >> 8));
        f.push_back(static_cast<uint8_t>(s.name));
      }
      Append32(f, s.value);
      Append32(f, s.size);
    }
    l.dataSection = Size(f);
    f.insert(f.end(), m_data.begin(), m_data.end());
    l.codeSection = Size(f);
    f.insert(f.end(), code.begin(), code.end());
    l.debugSection = Size(f);
    f.insert(f.end(), {0xDE, 0xB6});  // a debug section the code must not reach
    l.crcOffset = Size(f);

    Put32(f, 0, m_format ? 0x4A414D01 : 0x4A414D00);
    if (m_format) {
      Put32(f, 4, l.actionTable);
      Put32(f, 8, l.procedureTable);
      Put32(f, 12, l.stringTable);
      Put32(f, 24, l.symbolTable);
      Put32(f, 28, l.dataSection);
      Put32(f, 32, l.codeSection);
      Put32(f, 36, l.debugSection);
      Put32(f, 40, l.crcOffset);
      Put32(f, 48, static_cast<uint32_t>(m_actions.size()));
      Put32(f, 52, static_cast<uint32_t>(m_procedures.size()));
      Put32(f, 64, static_cast<uint32_t>(m_symbols.size()));
    } else {
      Put32(f, 4, l.stringTable);
      Put32(f, 16, l.symbolTable);
      Put32(f, 20, l.dataSection);
      Put32(f, 24, l.codeSection);
      Put32(f, 28, l.debugSection);
      Put32(f, 32, l.crcOffset);
      Put32(f, 48, static_cast<uint32_t>(m_symbols.size()));
    }
    f.push_back(0);
    f.push_back(0);
    SealCrc(f, l.crcOffset);
    if (layout) *layout = l;
    return f;
  }

  // Writes the CRC of bytes [0, offset) at offset (after a test changed the file).
  static void SealCrc(std::vector<uint8_t>& f, uint32_t offset) {
    const uint16_t crc = Crc16(f.data(), offset);
    f[offset] = static_cast<uint8_t>(crc >> 8);
    f[offset + 1] = static_cast<uint8_t>(crc);
  }
  static void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

 private:
  struct Fixup {
    size_t at, label;
  };
  struct SymbolEntry {
    uint8_t attributes;
    uint32_t name, value, size;
  };
  struct ProcedureEntry {
    uint32_t name, next;
    uint8_t attributes;
    size_t entry;
  };
  struct ActionEntry {
    uint32_t name, first;
  };

  static uint32_t Size(const std::vector<uint8_t>& f) { return static_cast<uint32_t>(f.size()); }
  static void Append32(std::vector<uint8_t>& f, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(v >> s));
  }
  void Word(uint32_t v) { Append32(m_code, v); }
  uint32_t Data() const { return static_cast<uint32_t>(m_data.size()); }
  uint32_t String(const std::string& s) {
    auto it = m_stringAt.find(s);
    if (it != m_stringAt.end()) return it->second;
    const uint32_t at = static_cast<uint32_t>(m_strings.size());
    m_strings.insert(m_strings.end(), s.begin(), s.end());
    m_strings.push_back(0);
    m_stringAt[s] = at;
    return at;
  }

  int m_format;
  std::vector<uint8_t> m_code, m_data, m_strings;
  std::map<std::string, uint32_t> m_stringAt;
  std::vector<uint32_t> m_labels;
  std::vector<Fixup> m_fixups;
  std::vector<SymbolEntry> m_symbols;
  std::vector<ProcedureEntry> m_procedures;
  std::vector<ActionEntry> m_actions;
};

}  // namespace stapl
