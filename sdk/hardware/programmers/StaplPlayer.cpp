// The STAPL byte-code player of the CPLD programmer: runs one action of a program in
// its compiled form (formats 0 and 1) on a stack of 128 signed 32-bit values, with the
// JTAG statements going to the TAP and scan layer. Print and export statements are
// accepted and produce no output.
//
// The file is outside input. Every offset, index, count and size it gives is checked
// with 64-bit arithmetic before use; a value that does not fit ends the run with status
// 11, memory beyond the run's budget with status 1, and a file that loops for ever with
// status 11 once the run's work limit is spent: instructions, clocks and the bits or
// bytes of every bulk array operation count against it before they are done.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "AlteraJtagConfig.h"

namespace {

using C = CAlteraJtagConfig;

// The two accepted first words differ only in bit 0, which Load takes as the format (0 or 1) and
// reports as version 1 or 2.
constexpr uint32_t kFormat0Word = 0x4A414D00;
constexpr uint32_t kFormat1Word = 0x4A414D01;
// Format 0's header is read up to offset 52 (the symbol count at 48), so the shortest accepted
// file holds the whole header and at least one byte more.
constexpr uint64_t kShortestFile = 53;  // 52 bytes or fewer hold no program
// Format 1 reads its symbol count from bytes 64 to 67, so a format-1 file needs 68 bytes before
// that field can be read.
constexpr uint64_t kShortestFormat1File = 68;
// Execute ends a step with the stack status as soon as the stack pointer leaves the range 0 to
// 127.
constexpr int kStackDepth = 128;
// An action entry holds its name's string-table offset at 0 and its head procedure number at 8, so
// it spans 12 bytes.
constexpr uint64_t kActionEntryBytes = 12;
// A procedure entry holds the next procedure's number at 4, its attribute byte at 8 and its code
// offset at 9 to 12, so it spans 13 bytes.
constexpr uint64_t kProcedureEntryBytes = 13;

// Symbol attribute bits.
constexpr uint8_t kAttrCopied = 0x01;  // a writable copy of an initialised array
// LoadSymbol tests these in combinations: 0x0C is initialised plus array, 0x1C adds integer, and
// 0x02 with an initialised Boolean array selects the compressed form.
constexpr uint8_t kAttrInitialised = 0x04;
constexpr uint8_t kAttrArray = 0x08;
constexpr uint8_t kAttrInteger = 0x10;
// LoadSymbol clears bit 7 of the file's attribute byte, so only Replace ever sets this bit.
constexpr uint8_t kAttrOwned = 0x80;  // the player owns the storage

// A procedure with this value in its attribute byte is skipped.
constexpr uint8_t kProcedureSkipped = 1;

// The header, the tables and the file's integer arrays are all big-endian.
uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// Used for the compressed stream's length word and for ValueBits, which keep the lowest byte
// first.
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bit i is bit i % 8 of byte i / 8, lowest bit first: bit 10 is bit 2 of byte 1.
inline uint32_t GetBit(const unsigned char* p, uint64_t i) { return (p[i >> 3] >> (i & 7)) & 1u; }
// Only the chosen bit changes; the other seven bits of the byte keep their values.
inline void PutBit(unsigned char* p, uint64_t i, uint32_t level) {
  const unsigned char mask = static_cast<unsigned char>(1u << (i & 7));
  p[i >> 3] = static_cast<unsigned char>(level ? (p[i >> 3] | mask) : (p[i >> 3] & ~mask));
}

// The bytes of a 32-bit value as the scans take them: bit 0 first.
struct ValueBits {
  // For 0x12345678 the bytes are 78 56 34 12, so bit k of the value is bit k of the byte array, as
  // GetBit counts it.
  explicit ValueBits(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(u >> (8 * i));
  }
  // Reads the bytes back in the same order, so bits captured in place come back as a value with
  // bit 0 as the first bit scanned.
  int32_t Value() const { return static_cast<int32_t>(Le32(bytes)); }
  unsigned char bytes[4];
};

// ASCII letters only; no locale is consulted, so action names match the same way everywhere.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reflected CRC-16 with polynomial 0x8408, start value 0xFFFF and a final complement;
// ComputeProgramCrc runs it over every byte before the stored CRC.
uint16_t Crc16X25(const unsigned char* p, uint64_t n) {
  uint16_t crc = 0xFFFF;
  for (uint64_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ p[i]);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

// Header offsets are read as 32-bit values and held in 64 bits, so the sum of an offset and
// another 32-bit value cannot wrap; format 0 leaves the action and procedure fields at zero.
struct Header {
  uint32_t format = 0;
  uint64_t actionTable = 0, procedureTable = 0, stringTable = 0, symbolTable = 0;
  uint64_t dataSection = 0, codeSection = 0, codeEnd = 0;
  uint64_t actionCount = 0, procedureCount = 0, symbolCount = 0;
};

// value holds a scalar's value; for an array read from the file, LoadSymbol stores the data's file
// offset there instead.
struct Variable {
  int32_t value = 0;
  // Integer arrays count elements of 4 bytes, Boolean arrays count bits.
  uint32_t size = 0;  // elements or bits
  uint8_t attr = 0;
  // An array's storage: in the file or in `owned`. Big-endian elements while the
  // integer array is the file's (initialised, not copied), native ones after a copy.
  const unsigned char* data = nullptr;
  // The number of bytes behind data; integer reads and stores check their index against it as well
  // as against size.
  uint64_t dataBytes = 0;
  // An array is writable only while data points into this vector; Replace keeps data and dataBytes
  // in step with it.
  std::vector<unsigned char> owned;
};

// One run of one action.
class Player {
 public:
  // Only pointers to the file and the action name are kept, so both must stay valid for the whole
  // of Run.
  Player(C& jtag, const unsigned char* file, uint64_t size, const char* action, uint64_t runLimit)
      : m_jtag(jtag), m_file(file), m_size(size), m_action(action), m_runLimit(runLimit) {}

  // Load, InitTapState, SelectEntry and Execute run in that order; the TAP is put in its initial
  // state even after a failed load, and ReleaseScanBuffers runs on every path, so the scan layer
  // is reset whatever status the run ends with.
  LONG Run(BOOL bReset, LONG* plErrorAddress, LONG* plExitCode, LONG* plFormatVersion) {
    LONG lStatus = Load(plFormatVersion);
    m_jtag.InitTapState();
    bool bEnded = false;
    // Set when the action's procedures are all skipped: the run then ends with success and no
    // instruction is executed.
    uint64_t pc = 0;
    if (lStatus == C::kStatusOk) lStatus = SelectEntry(&pc, &bEnded);
    if (lStatus == C::kStatusOk && !bEnded) lStatus = Execute(pc, plErrorAddress, plExitCode);
    m_jtag.ReleaseScanBuffers(bReset);
    return lStatus;
  }

 private:
  // ---- Loading -----------------------------------------------------------------------
  bool Inside(uint64_t offset, uint64_t bytes) const { return offset <= m_size && bytes <= m_size - offset; }

  // Takes bytes from the run's memory budget; false when it is spent.
  bool Reserve(uint64_t bytes) {
    // Written as remaining room, so a huge request cannot overflow m_liveBytes.
    if (bytes > C::kMaxPlayerBytes - m_liveBytes) return false;
    m_liveBytes += bytes;
    return true;
  }
  // Work of the run so far, and a charge for work about to be done; false (nothing
  // charged) when it would pass the run's limit.
  uint64_t Used() const { return m_work + m_jtag.GetClockCount(); }
  // The first test handles a run whose clocks have already passed the limit, and it also keeps the
  // subtraction in the second test from wrapping.
  bool Charge(uint64_t units) {
    const uint64_t used = Used();
    if (used > m_runLimit || units > m_runLimit - used) return false;
    m_work += units;
    return true;
  }

  // A fresh zeroed buffer from the run's budget, into an empty vector.
  LONG NewBuffer(std::vector<unsigned char>& v, uint64_t bytes) {
    // The bytes are first reserved from the memory budget and then charged as work for the
    // zeroing. Every failure returns the reservation, so m_liveBytes always equals the total size
    // of the live buffers.
    if (!Reserve(bytes)) return C::kStatusOutOfMemory;
    if (!Charge(bytes)) {
      m_liveBytes -= bytes;
      return C::kStatusBounds;
    }
    // A throwing allocation leaves the vector empty and the budget as it was before the call.
    try {
      v.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
      m_liveBytes -= bytes;
      return C::kStatusOutOfMemory;
    }
    return C::kStatusOk;
  }
  // The budget is credited first; swapping with an empty vector then frees the capacity itself,
  // which clear would keep.
  void Release(std::vector<unsigned char>& v) {
    m_liveBytes -= v.size();
    std::vector<unsigned char>().swap(v);
  }
  // The variable's storage becomes the fresh buffer; the old one is freed.
  void Replace(Variable& v, std::vector<unsigned char>& fresh) {
    // The old buffer is given back to the budget before the fresh one takes its place, so only the
    // storage in use is counted; Replace also sets the owned bit.
    Release(v.owned);
    v.owned.swap(fresh);
    v.data = v.owned.data();
    v.dataBytes = v.owned.size();
    v.attr |= kAttrOwned;
  }

  // Fills m_h from the header, checks that the code section, the symbol table and (in format 1)
  // the procedure table lie inside the file, then loads every symbol in order. The first failing
  // symbol ends the load.
  LONG Load(LONG* plFormatVersion) {
    // RunByteCode passes a size of 0 when there is no program, so a missing program fails here.
    if (m_file == nullptr || m_size < kShortestFile) return C::kStatusFileError;
    const uint32_t word = Be32(m_file);
    Header& h = m_h;
    // The version output is set from bit 0 before the word itself is checked, so a rejected file
    // still reports 1 or 2.
    h.format = word & 1;
    if (plFormatVersion) *plFormatVersion = static_cast<LONG>(h.format + 1);
    if (h.format == 1 && m_size < kShortestFormat1File) return C::kStatusFileError;
    if (word != kFormat0Word && word != kFormat1Word) return C::kStatusFileError;
    // The two formats keep the same fields at different offsets, and format 0 has no action or
    // procedure tables.
    if (h.format == 0) {
      h.stringTable = Be32(m_file + 4);
      h.symbolTable = Be32(m_file + 16);
      h.dataSection = Be32(m_file + 20);
      h.codeSection = Be32(m_file + 24);
      h.codeEnd = Be32(m_file + 28);
      h.symbolCount = Be32(m_file + 48);
    } else {
      h.actionTable = Be32(m_file + 4);
      h.procedureTable = Be32(m_file + 8);
      h.stringTable = Be32(m_file + 12);
      h.symbolTable = Be32(m_file + 24);
      h.dataSection = Be32(m_file + 28);
      h.codeSection = Be32(m_file + 32);
      h.codeEnd = Be32(m_file + 36);
      h.actionCount = Be32(m_file + 48);
      h.procedureCount = Be32(m_file + 52);
      h.symbolCount = Be32(m_file + 64);
    }
    // The code section must lie in the file: every fetch and jump is checked against it.
    if (h.codeSection > h.codeEnd || h.codeEnd > m_size) return C::kStatusBounds;
    // A format-0 symbol entry keeps its value at 3 and its size at 7 (11 bytes); a format-1 entry
    // keeps them at 5 and 9 (13 bytes).
    const uint64_t entryBytes = h.format ? 13 : 11;
    // symbolCount comes from 32 bits, so its product with 13 cannot overflow 64 bits and Inside
    // sees the true table length.
    if (!Inside(h.symbolTable, h.symbolCount * entryBytes)) return C::kStatusBounds;
    if (h.format == 1 && !Inside(h.procedureTable, h.procedureCount * kProcedureEntryBytes)) {
      return C::kStatusBounds;
    }
    // Budget is taken for the variable records and the procedure bytes before they are allocated,
    // so a huge symbol count is refused without trying to allocate it.
    if (!Reserve(h.symbolCount * sizeof(Variable) + h.procedureCount)) return C::kStatusOutOfMemory;
    try {
      m_vars.resize(static_cast<size_t>(h.symbolCount));
      m_procedureValue.assign(static_cast<size_t>(h.procedureCount), 0);
    } catch (const std::bad_alloc&) {
      return C::kStatusOutOfMemory;
    }
    // The first symbol that fails ends the load; the symbols before it keep the storage they
    // already took, and the budget still counts it.
    for (uint64_t i = 0; i < h.symbolCount; ++i) {
      const LONG lStatus = LoadSymbol(m_vars[static_cast<size_t>(i)], m_file + h.symbolTable + i * entryBytes);
      if (lStatus != C::kStatusOk) return lStatus;
    }
    return C::kStatusOk;
  }

  LONG LoadSymbol(Variable& v, const unsigned char* entry) {
    // The value and size fields below lie at format-dependent offsets.
    const uint8_t attr = entry[0] & 0x7F;  // bit 7 is the player's
    const uint32_t value = m_h.format ? Be32(entry + 5) : Be32(entry + 3);
    const uint32_t size = m_h.format ? Be32(entry + 9) : Be32(entry + 7);
    v.attr = attr;
    // Computed in 64 bits, so a data-section offset plus a 32-bit value cannot wrap.
    const uint64_t offset = m_h.dataSection + value;
    // Initialised but not an array: the entry's value field is the scalar's starting value.
    if ((attr & 0x0C) == 0x04) {  // initialised scalar
      v.value = static_cast<int32_t>(value);
    } else if ((attr & 0x1E) == 0x0E) {  // compressed Boolean array
      // Compressed Boolean array: size is the stream's length in bytes, and the stream must lie in
      // the file.
      if (!Inside(offset, size)) return C::kStatusBounds;
      // The stream starts with a 4-byte little-endian count of the unpacked bytes.
      if (size < 4) return C::kStatusFileError;
      // For a 4-byte stream the check below lets the stated length be at most 4 × 8 × 26 = 832
      // bytes.
      const uint32_t length = Le32(m_file + offset);
      // No stream unpacks to more than about 26 bytes per bit it holds: a longer stated
      // length is a broken stream, refused before any memory is taken for it.
      if (uint64_t(length) > uint64_t(size) * 8 * 26) return C::kStatusFileError;
      std::vector<unsigned char> bytes;
      // NewBuffer also charges length as work, so a large unpacked array uses up the run's limit
      // as well as its memory.
      const LONG lStatus = NewBuffer(bytes, length);
      if (lStatus != C::kStatusOk) return lStatus;
      Replace(v, bytes);
      // Unpacking may read the whole stream for a short result (back-references that
      // copy nothing), and many symbols may share one stream: its bytes count as work.
      if (!Charge(size)) return C::kStatusBounds;
      // UnpackArray gives back the stated length only when the stream decoded to its end without
      // overrun; every other result is treated as a broken stream.
      if (m_jtag.UnpackArray(m_file + offset, size, v.owned.data(), length, m_h.format) != length) {
        return C::kStatusFileError;
      }
      v.size = length * 8;
    } else if ((attr & 0x1E) == 0x0C) {  // initialised Boolean array, read in the file
      // Initialised Boolean array kept in the file: it takes (size + 7) / 8 bytes, so 9 bits need
      // 2. It stays read-only until WritableArray copies it.
      if (!Inside(offset, (uint64_t(size) + 7) / 8)) return C::kStatusBounds;
      v.value = static_cast<int32_t>(offset);
      v.size = size;
      v.data = m_file + offset;
      v.dataBytes = (uint64_t(size) + 7) / 8;
    } else if ((attr & 0x1C) == 0x1C) {  // initialised integer array, big-endian in the file
      // Initialised integer array, 4 big-endian bytes per element, read in place. An entry with
      // the compressed bit and the integer bit both set also lands here, because the Boolean test
      // above requires the integer bit to be clear.
      if (!Inside(offset, uint64_t(size) * 4)) return C::kStatusBounds;
      v.value = static_cast<int32_t>(offset);
      v.size = size;
      v.data = m_file + offset;
      v.dataBytes = uint64_t(size) * 4;
    } else if ((attr & 0x0C) == 0x08) {  // uninitialised array
      // Uninitialised array: zeroed storage of 4 bytes per integer element or one bit per Boolean
      // element, owned by the player from the start.
      std::vector<unsigned char> storage;
      const LONG lStatus = NewBuffer(storage, (attr & kAttrInteger) ? uint64_t(size) * 4 : (uint64_t(size) + 7) / 8);
      if (lStatus != C::kStatusOk) return lStatus;
      Replace(v, storage);
      v.size = size;
    }
    return C::kStatusOk;
  }

  // A NUL-terminated name at a string-table offset, compared without regard to case.
  // nameLimit: one past the file's last NUL; a name must start before it to end inside
  // the file (so a check costs the name's length, not the rest of the file).
  LONG NameMatches(uint32_t nameOffset, uint64_t nameLimit, const char* name, bool* pbMatch) const {
    // The 64-bit sum of the string-table offset and the name offset cannot wrap.
    const uint64_t start = m_h.stringTable + nameOffset;
    // nameLimit lies one past the file's last NUL, so a start below it is followed by a NUL inside
    // the file and the comparison loop ends there.
    if (start >= nameLimit) return C::kStatusBounds;
    const char* fileName = reinterpret_cast<const char*>(m_file + start);
    // The loop stops at the first NUL or the first mismatch; the final test then matches only when
    // both names end at the same index.
    size_t i = 0;
    while (fileName[i] != 0 && Upper(fileName[i]) == Upper(name[i])) ++i;
    *pbMatch = Upper(fileName[i]) == Upper(name[i]);
    return C::kStatusOk;
  }

  // No bounds check is made here: callers pass only numbers below procedureCount, and Load has
  // checked that the table with that many entries lies in the file.
  const unsigned char* Procedure(uint64_t number) const {
    return m_file + m_h.procedureTable + number * kProcedureEntryBytes;
  }

  LONG SelectEntry(uint64_t* pPc, bool* pbEnded) {
    // Format 0 has no actions: the run starts at the first byte of the code section.
    if (m_h.format == 0) {
      *pPc = m_h.codeSection;
      return C::kStatusOk;
    }
    // A format-1 file needs an action name, and at least one action to match it against.
    if (m_action == nullptr || m_h.actionCount == 0) return C::kStatusActionNotFound;
    if (!Inside(m_h.actionTable, m_h.actionCount * kActionEntryBytes)) return C::kStatusBounds;
    // Moves back from the end to just past the last NUL; a file with no NUL gives 0, so every name
    // check fails with the bounds status.
    uint64_t nameLimit = m_size;
    while (nameLimit > 0 && m_file[nameLimit - 1] != 0) --nameLimit;
    bool bFound = false;
    uint64_t head = 0;
    // The first entry whose name matches wins; its head procedure number is read from bytes 8 to
    // 11.
    for (uint64_t i = 0; i < m_h.actionCount && !bFound; ++i) {
      const unsigned char* entry = m_file + m_h.actionTable + i * kActionEntryBytes;
      const LONG lStatus = NameMatches(Be32(entry), nameLimit, m_action, &bFound);
      if (lStatus != C::kStatusOk) return lStatus;
      if (bFound) head = Be32(entry + 8);
    }
    if (!bFound) return C::kStatusActionNotFound;

    // The action's list: the head, then each next number until 0. A number outside the
    // table or a list that comes back on itself is a broken file.
    std::vector<bool> seen;
    try {
      // Both are sized by the procedure count, so the walk below cannot allocate more than the
      // table holds.
      seen.assign(static_cast<size_t>(m_h.procedureCount), false);
      m_list.reserve(static_cast<size_t>(m_h.procedureCount));
    } catch (const std::bad_alloc&) {
      return C::kStatusOutOfMemory;
    }
    uint64_t p = head;
    for (;;) {
      // For example, head 2, then 5, then 2 again is refused when the walk comes back to 2.
      if (p >= m_h.procedureCount || seen[static_cast<size_t>(p)]) return C::kStatusBounds;
      seen[static_cast<size_t>(p)] = true;
      // Only the two low attribute bits are kept; a value of 1 marks the procedure as skipped.
      m_procedureValue[static_cast<size_t>(p)] = Procedure(p)[8] & 3;
      m_list.push_back(p);
      p = Be32(Procedure(p) + 4);
      // A next number of 0 ends the list, so procedure 0 can only ever appear as the head.
      if (p == 0) break;
    }
    // Moves past the leading skipped procedures to the first one that runs.
    for (m_current = 0; m_current < m_list.size(); ++m_current) {
      const uint64_t q = m_list[m_current];
      if (m_procedureValue[static_cast<size_t>(q)] != kProcedureSkipped) break;
      // Since 0 can only be the head, a skipped head 0 ends the whole list, even when later
      // procedures would run.
      if (q == 0) {  // a skipped procedure 0 at the head ends the list
        m_current = m_list.size();
        break;
      }
    }
    // Nothing left to run: the run ends with success before Execute is called.
    if (m_current >= m_list.size()) {
      *pbEnded = true;
      return C::kStatusOk;
    }
    return EntryOf(m_list[m_current], pPc);
  }

  LONG EntryOf(uint64_t procedure, uint64_t* pPc) const {
    // The entry offset in bytes 9 to 12 counts from the code section's start and must land before
    // codeEnd.
    const uint64_t target = m_h.codeSection + Be32(Procedure(procedure) + 9);
    if (target >= m_h.codeEnd) return C::kStatusBounds;
    *pPc = target;
    return C::kStatusOk;
  }

  // ---- Execution ---------------------------------------------------------------------
  LONG Execute(uint64_t pc, LONG* plErrorAddress, LONG* plExitCode) {
    // m_pc is the next instruction; Step moves it past the current one before executing it.
    m_pc = pc;
    for (;;) {
      const uint64_t at = m_pc;
      LONG lStatus = C::kStatusOk;
      bool bDone = false;
      // Every instruction costs one unit before it runs, so a file that loops for ever stops once
      // the run limit is reached.
      if (!Charge(1)) {
        lStatus = C::kStatusBounds;  // the run's work is spent: a file that never ends
      } else {
        lStatus = Step(&bDone, plExitCode);
      }
      // Each step is checked afterwards: Push refuses to write past the top, and every Pop is
      // guarded by Has, so this catches only a pointer moved some other way, such as Loop's or
      // Wait's direct drops.
      if (lStatus == C::kStatusOk && (m_sp < 0 || m_sp >= kStackDepth)) lStatus = C::kStatusStack;
      if (lStatus != C::kStatusOk) {
        // Reported relative to the code section's start, for the instruction that failed rather
        // than the one after it.
        if (plErrorAddress) *plErrorAddress = static_cast<LONG>(at - m_h.codeSection);
        return lStatus;
      }
      if (bDone) return C::kStatusOk;
    }
  }

  // Stack.
  bool Has(int64_t n) const { return m_sp >= n; }
  // No check is made here; every caller tests Has first.
  int32_t Pop() { return m_stack[--m_sp]; }
  // A full stack refuses the push and leaves the pointer unchanged.
  bool Push(int32_t v) {
    if (m_sp >= kStackDepth) return false;
    m_stack[m_sp++] = v;
    return true;
  }
  // Below(0) is the top of the stack, Below(1) the value under it.
  int32_t& Below(int64_t k) { return m_stack[m_sp - 1 - k]; }

  LONG JumpTo(uint32_t offset) {
    // Jump offsets count from the code section's start; the 64-bit sum cannot wrap, and a target
    // at or past codeEnd is refused.
    const uint64_t target = m_h.codeSection + offset;
    if (target >= m_h.codeEnd) return C::kStatusBounds;
    m_pc = target;
    return C::kStatusOk;
  }

  // Variables.
  Variable* Var(uint32_t x) { return x < m_vars.size() ? &m_vars[x] : nullptr; }
  // Only the array bit is tested, so integer and Boolean arrays both count.
  static bool IsArray(const Variable& v) { return (v.attr & kAttrArray) != 0; }

  LONG BoolArray(uint32_t x, Variable** ppVar) {
    Variable* v = Var(x);
    // The 0x18 mask accepts any array without the integer bit, wherever its data is kept, so reads
    // may come straight from the file.
    if (v == nullptr || (v->attr & 0x18) != 0x08) return C::kStatusBounds;
    *ppVar = v;
    return C::kStatusOk;
  }

  // An array an instruction may write, of the kind asked for: format 1 first copies an
  // initialised one into player memory (integer elements from big-endian, Boolean bits
  // one by one); format 0 never does.
  LONG WritableArray(uint32_t x, bool bInteger, Variable** ppVar) {
    // Both the destination of a write and any in-place copy go through here, before the array is
    // touched.
    Variable* v = Var(x);
    if (v == nullptr) return C::kStatusBounds;
    // The same attribute tests LoadSymbol uses to pick out arrays read in place from the file.
    const bool bInitialised = bInteger ? (v->attr & 0x1C) == 0x1C : (v->attr & 0x1E) == 0x0C;
    if (m_h.format == 1 && bInitialised) {
      std::vector<unsigned char> copy;
      const LONG lStatus = NewBuffer(copy, bInteger ? uint64_t(v->size) * 4 : (uint64_t(v->size) + 7) / 8);
      if (lStatus != C::kStatusOk) return lStatus;
      // One unit per element or bit copied, charged before the loop runs.
      if (!Charge(v->size)) return C::kStatusBounds;
      for (uint64_t i = 0; i < v->size; ++i) {
        if (bInteger) {
          // Big-endian file elements become native ones through memcpy, which needs no alignment.
          const int32_t e = static_cast<int32_t>(Be32(v->data + 4 * i));
          std::memcpy(copy.data() + 4 * i, &e, 4);
        } else {
          PutBit(copy.data(), i, GetBit(v->data, i));
        }
      }
      Replace(*v, copy);
      // Clearing the initialised bit and setting the copied bit means the next call finds nothing
      // to copy, so each array is copied at most once.
      v->attr = static_cast<uint8_t>((v->attr & ~kAttrInitialised) | kAttrCopied);
    }
    const uint8_t kind = bInteger ? (kAttrArray | kAttrInteger) : kAttrArray;
    // Only an array whose three kind bits equal the asked-for kind, and whose data is its own
    // buffer, passes. In format 0 an initialised array keeps its initialised bit, so a write to it
    // is refused here.
    if ((v->attr & 0x1C) != kind || v->data != v->owned.data()) return C::kStatusBounds;
    *ppVar = v;
    return C::kStatusOk;
  }
  LONG WritableBoolArray(uint32_t x, Variable** ppVar) { return WritableArray(x, false, ppVar); }
  LONG WritableIntArray(uint32_t x, Variable** ppVar) { return WritableArray(x, true, ppVar); }

  // [start, start + count) inside an array of `size` elements or bits.
  static bool Fits(int64_t start, int64_t count, uint64_t size) {
    // The bounds come from 32-bit values and are added in 64 bits: start 5 and count 3 fit a size
    // of 8 but not a size of 7.
    return start >= 0 && count >= 0 && uint64_t(start) + uint64_t(count) <= size;
  }

  // Negative, zero or not-larger sizes leave the array as it is; a larger size replaces the
  // storage.
  LONG Grow(uint32_t x, int32_t elements) {
    Variable* v = Var(x);
    if (v == nullptr || !IsArray(*v)) return C::kStatusBounds;
    if (elements <= 0 || uint32_t(elements) <= v->size) return C::kStatusOk;
    // The new storage comes from NewBuffer, so every element of the grown array starts at zero.
    std::vector<unsigned char> storage;
    const LONG lStatus =
        NewBuffer(storage, (v->attr & kAttrInteger) ? uint64_t(elements) * 4 : (uint64_t(elements) + 7) / 8);
    if (lStatus != C::kStatusOk) return lStatus;
    Replace(*v, storage);  // the old contents are dropped
    v->size = static_cast<uint32_t>(elements);
    return C::kStatusOk;
  }

  // Scans, pre- and postambles of up to 32 bits of a value.
  LONG ValueScan(bool bData, bool bCapture) {
    // The caller has checked Has(2): the value is on top and the bit count under it.
    const int32_t value = Pop();
    const int32_t count = Pop();
    // ValueBits hold 32 bits, so a count of 0 to 32 is accepted.
    if (count < 0 || count > 32) return C::kStatusBounds;
    ValueBits bits(value);
    LONG lStatus;
    if (bCapture) {
      // Capture scans use one byte array for both the bits sent and the bits captured, and the
      // captured value is pushed in place of the popped one.
      lStatus = bData ? m_jtag.ScanDataCapture(count, bits.bytes, 0, bits.bytes, 0)
                      : m_jtag.ScanInstructionCapture(count, bits.bytes, 0, bits.bytes, 0);
      if (lStatus == C::kStatusOk) Push(bits.Value());
    } else {
      lStatus = bData ? m_jtag.ScanData(count, bits.bytes, 0) : m_jtag.ScanInstruction(count, bits.bytes, 0);
    }
    return lStatus;
  }

  using AmbleSetter = LONG (C::*)(ULONG, ULONG, const unsigned char*);
  // Index 0 and 1 set the DR preamble and postamble, 2 and 3 the IR ones; the & 3 keeps any index
  // inside the table.
  static AmbleSetter Amble(int which) {
    static constexpr AmbleSetter kSetters[4] = {&C::SetDrPreamble, &C::SetDrPostamble, &C::SetIrPreamble,
                                                &C::SetIrPostamble};
    return kSetters[which & 3];
  }

  // Decodes one instruction and executes it; returning with *pbDone set ends the run.
  LONG Step(bool* pbDone, LONG* plExitCode) {
    const uint64_t end = m_h.codeEnd;
    if (m_pc >= end) return C::kStatusBounds;  // ran off the code section
    const uint8_t op = m_file[m_pc];
    // The top two bits of the opcode give the number of 32-bit arguments: none below 0x40, one up
    // to 0x7F, two up to 0xBF, three from 0xC0.
    const uint64_t argc = op >> 6;
    // For opcode 0xC0 the instruction needs 13 bytes before codeEnd.
    if (m_pc + 1 + argc * 4 > end) return C::kStatusBounds;  // arguments inside the code section
    uint32_t arg[3] = {0, 0, 0};
    for (uint64_t i = 0; i < argc; ++i) arg[i] = Be32(m_file + m_pc + 1 + 4 * i);
    // The pc moves before execution, so jumps simply overwrite it and a call pushes the offset of
    // the following instruction.
    m_pc += 1 + argc * 4;
    const uint32_t x = arg[0], y = arg[1], z = arg[2];
    const bool f1 = m_h.format == 1;

    switch (op) {
      // Opcodes 0x00, 0x14 and 0x45 have no effect.
      case 0x00: return C::kStatusOk;
      case 0x01:
        if (!Has(1)) return C::kStatusStack;
        // Duplicates the top value.
        return Push(Below(0)) ? C::kStatusOk : C::kStatusStack;
      case 0x02:
        if (!Has(2)) return C::kStatusStack;
        std::swap(Below(0), Below(1));
        return C::kStatusOk;
      case 0x03:
      case 0x04:
      case 0x05:
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x0F:
      case 0x10:
      case 0x26: return Binary(op);
      case 0x0A:
        if (!Has(1)) return C::kStatusStack;
        Below(0) = ~Below(0);
        return C::kStatusOk;
      case 0x0E:
        if (!Has(1)) return C::kStatusStack;
        // Logical not: zero gives 1, any other value gives 0.
        Below(0) = Below(0) == 0 ? 1 : 0;
        return C::kStatusOk;
      case 0x11: return Return(pbDone, plExitCode);
      case 0x12: {
        if (!Has(4)) return C::kStatusStack;
        const int32_t a = Pop(), b = Pop(), c = Pop(), d = Pop();
        // d is the number of low bits compared, from 1 to 32.
        if (d < 1 || d > 32) return C::kStatusBounds;
        // 32 is handled apart because shifting 1u by 32 is undefined in C++.
        const uint32_t mask = uint32_t(c) & (d == 32 ? 0xFFFFFFFFu : (1u << d) - 1);
        // Pushes 1 when a and b agree on every bit that is set in c within the low d bits.
        Push(((uint32_t(a) ^ uint32_t(b)) & mask) == 0 ? 1 : 0);
        return C::kStatusOk;
      }
      case 0x13:
      case 0x24:
      case 0x27:  // print an integer or a character, discard
        if (!Has(1)) return C::kStatusStack;
        Pop();
        return C::kStatusOk;
      case 0x14: return C::kStatusOk;
      case 0x15:
      case 0x16:
      case 0x17:
      case 0x18:
        if (!Has(2)) return C::kStatusStack;
        // 0x15 and 0x16 scan the data register, 0x17 and 0x18 the instruction register; 0x16 and
        // 0x18 capture and push the value read back.
        return ValueScan(op == 0x15 || op == 0x16, op == 0x16 || op == 0x18);
      case 0x1C:
      case 0x1E:
      case 0x20:
      case 0x22: {  // a ones
        if (!Has(1)) return C::kStatusStack;
        const int32_t count = Pop();
        if (count < 0 || !Charge(count)) return C::kStatusBounds;
        // The count has no upper bound here, so it is charged as work first; (op − 0x1C) / 2 maps
        // 0x1C, 0x1E, 0x20 and 0x22 to setters 0 to 3.
        return (m_jtag.*Amble((op - 0x1C) / 2))(count, 0, nullptr);
      }
      case 0x1D:
      case 0x1F:
      case 0x21:
      case 0x23: {  // a bits of the value b
        if (!Has(2)) return C::kStatusStack;
        const int32_t count = Pop();
        const ValueBits bits(Pop());
        if (count < 0 || count > 32) return C::kStatusBounds;
        // Limited to the 32 bits of one value; 0x1D, 0x1F, 0x21 and 0x23 map to setters 0 to 3 in
        // the same way.
        return (m_jtag.*Amble((op - 0x1D) / 2))(count, 0, bits.bytes);
      }
      case 0x25:
        if (!Has(1)) return C::kStatusStack;
        // The popped value becomes the exit code, and the run ends with success.
        if (plExitCode) *plExitCode = Pop();
        *pbDone = true;
        return C::kStatusOk;
      case 0x2C:
        if (!Has(1)) return C::kStatusStack;
        // Absolute value through unsigned negation, so INT32_MIN stays INT32_MIN without signed
        // overflow.
        if (Below(0) < 0) Below(0) = static_cast<int32_t>(0u - uint32_t(Below(0)));
        return C::kStatusOk;
      case 0x2D: return Rearrange();
      case 0x2F: return Push(0) ? C::kStatusOk : C::kStatusStack;

      case 0x40: return Push(static_cast<int32_t>(x)) ? C::kStatusOk : C::kStatusStack;
      case 0x41: {
        Variable* v = Var(x);
        if (v == nullptr) return C::kStatusBounds;
        return Push(v->value) ? C::kStatusOk : C::kStatusStack;
      }
      case 0x42: return JumpTo(x);
      case 0x43:
        // The return offset counts from the code section's start and is what Return later pops.
        if (!Push(static_cast<int32_t>(m_pc - m_h.codeSection))) return C::kStatusStack;
        return JumpTo(x);
      case 0x44: return Loop(x);
      case 0x45: return C::kStatusOk;
      case 0x47:
      // Both opcodes move the TAP to the state given in the argument.
      case 0x48: return m_jtag.MoveTapToState(static_cast<LONG>(x));
      case 0x49: m_jtag.SetIrStopState(static_cast<LONG>(x)); return C::kStatusOk;
      case 0x4A: m_jtag.SetDrStopState(static_cast<LONG>(x)); return C::kStatusOk;
      case 0x4B:
        // Has takes 64 bits, so x + 1 cannot wrap for an argument near 2^32.
        if (!Has(int64_t(x) + 1)) return C::kStatusStack;
        std::swap(Below(0), Below(x));
        return C::kStatusOk;
      case 0x4C:
        if (!Has(int64_t(x) + 1)) return C::kStatusStack;
        return Push(Below(x)) ? C::kStatusOk : C::kStatusStack;
      case 0x4D: {
        if (!Has(1)) return C::kStatusStack;
        Variable* v = Var(x);
        if (v == nullptr || IsArray(*v)) return C::kStatusBounds;  // no scalar write to an array
        v->value = Pop();
        return C::kStatusOk;
      }
      case 0x4E: return StoreInteger(x);
      case 0x4F: return StoreBits(x);
      case 0x50:
        if (!Has(1)) return C::kStatusStack;
        // Jumps when the popped value is zero; otherwise execution goes on with the next
        // instruction.
        return Pop() == 0 ? JumpTo(x) : C::kStatusOk;
      case 0x51:
      // 0x51 scans the data register and 0x52 the instruction register.
      case 0x52: return ArrayScan(x, op == 0x51);
      case 0x53:
      case 0x54:
      case 0x55:
      // op − 0x53 selects the DR preamble, DR postamble, IR preamble or IR postamble setter.
      case 0x56: return ArrayAmble(x, op - 0x53);
      case 0x57:
        if (!Has(1)) return C::kStatusStack;
        Pop();
        return C::kStatusOk;
      case 0x58: return ReadInteger(x);
      case 0x59: return ReadBits(x);
      case 0x5A: {
        if (!Has(1)) return C::kStatusStack;
        // The popped value is the new element count.
        return Grow(x, Pop());
      }
      case 0x5C: {
        // Format 1 only: pops three values and fails when the second is greater than the third,
        // with no other effect.
        if (!f1) return C::kStatusUnknownOpcode;
        if (!Has(3)) return C::kStatusStack;
        Pop();
        const int32_t b = Pop(), c = Pop();
        return b > c ? C::kStatusBounds : C::kStatusOk;
      }

      case 0x80: return CopyBits(x, y);
      case 0x82:
      case 0x83: return CaptureScan(x, y, op == 0x82);
      case 0x84: return Wait(static_cast<LONG>(x), static_cast<LONG>(y));
      case 0xC0: return Compare(x, y, z);
      default: return C::kStatusUnknownOpcode;
    }
  }

  // a is the top value and b the one under it; the result is b op a, so pushing 7 and then 2 and
  // running 0x04 leaves 5.
  LONG Binary(uint8_t op) {
    if (!Has(2)) return C::kStatusStack;
    const int32_t a = Pop(), b = Pop();
    const uint32_t ua = uint32_t(a), ub = uint32_t(b);
    int32_t r = 0;
    switch (op) {
      // The arithmetic runs on unsigned values, so overflow wraps instead of being undefined.
      case 0x03: r = static_cast<int32_t>(ub + ua); break;
      case 0x04: r = static_cast<int32_t>(ub - ua); break;
      case 0x05: r = static_cast<int32_t>(ub * ua); break;
      case 0x06:
      case 0x07:
        // Division by zero and the one quotient that does not fit are errors.
        if (a == 0 || (b == INT32_MIN && a == -1)) return C::kStatusBounds;
        // Truncating division; the remainder takes the sign of b.
        r = op == 0x06 ? b / a : b % a;
        break;
      // The shift count is masked to 0–31, so a count of 33 shifts by 1.
      case 0x08: r = static_cast<int32_t>(ub << (ua & 31)); break;
      case 0x09: r = b >> (ua & 31); break;
      case 0x0B: r = b & a; break;
      case 0x0C: r = b | a; break;
      case 0x0D: r = b ^ a; break;
      case 0x0F: r = b > a ? 1 : 0; break;
      case 0x10: r = b < a ? 1 : 0; break;
      case 0x26: r = b == a ? 1 : 0; break;
      default: return C::kStatusUnknownOpcode;
    }
    // Two values were popped, so this push always has room.
    Push(r);
    return C::kStatusOk;
  }

  // The two formats share this opcode: a value on the stack is a return offset; with an empty
  // stack, format 1 ends the current procedure.
  LONG Return(bool* pbDone, LONG* plExitCode) {
    if (Has(1)) {
      // Any value on the stack is taken as a return offset; zero is refused, so a return can never
      // land on the code section's first byte.
      const uint32_t offset = static_cast<uint32_t>(Pop());
      if (offset == 0) return C::kStatusBounds;
      return JumpTo(offset);
    }
    // An empty stack has nothing to return to in format 0.
    if (m_h.format == 0) return C::kStatusStack;
    // The action's current procedure has ended: on to the next one that runs.
    for (++m_current; m_current < m_list.size(); ++m_current) {
      // Skipped procedures in the list are passed over, as they are at entry.
      if (m_procedureValue[static_cast<size_t>(m_list[m_current])] != kProcedureSkipped) break;
    }
    if (m_current >= m_list.size()) {
      if (plExitCode) *plExitCode = 0;
      *pbDone = true;
      return C::kStatusOk;
    }
    // Execution goes on at the next procedure's entry, with whatever the stack then holds.
    return EntryOf(m_list[m_current], &m_pc);
  }

  // A fixed series of exchanges and copies below the top, which adds three values overall. A step
  // that finds too few values, or a copy into a full stack, only marks the run short; the
  // following steps still run.
  LONG Rearrange() {
    bool bShort = false;
    auto exchange = [&](int64_t k) {
      if (Has(k + 1)) {
        std::swap(Below(0), Below(k));
      } else {
        bShort = true;
      }
    };
    auto copy = [&](int64_t k) {
      if (!Has(k + 1) || !Push(Below(k))) bShort = true;
    };
    for (int64_t k : {1, 7, 1, 6}) exchange(k);
    copy(8);
    exchange(2);
    exchange(1);
    copy(6);
    copy(6);
    return bShort ? C::kStatusStack : C::kStatusOk;
  }

  // The stack holds start, limit and step, with step on top, and the variable is the counter. The
  // counter is tested before it is raised: with counter 0, limit 3 and step 1 the jump is taken at
  // 0, 1 and 2, and the fourth pass drops the three values.
  LONG Loop(uint32_t x) {
    if (!Has(3)) return C::kStatusStack;
    Variable* v = Var(x);
    if (v == nullptr || IsArray(*v)) return C::kStatusBounds;
    const int32_t step = Below(0), limit = Below(1), start = Below(2);
    if ((step >= 0 && v->value < limit) || (step < 0 && v->value > limit)) {
      // Unsigned addition, so a counter that passes INT32_MAX wraps instead of overflowing.
      v->value = static_cast<int32_t>(uint32_t(v->value) + uint32_t(step));
      return JumpTo(static_cast<uint32_t>(start));
    }
    m_sp -= 3;
    return C::kStatusOk;
  }

  // The index is on top and the value under it; the array is made writable, or refused, before it
  // is checked.
  LONG StoreInteger(uint32_t x) {
    if (!Has(2)) return C::kStatusStack;
    const int32_t index = Pop(), value = Pop();
    Variable* v = nullptr;
    const LONG lStatus = WritableIntArray(x, &v);
    if (lStatus != C::kStatusOk) return lStatus;
    // Checked against both the element count and the bytes behind data.
    if (!Fits(index, 1, v->size) || uint64_t(index) * 4 + 4 > v->dataBytes) return C::kStatusBounds;
    // Stored in native order, matching what WritableArray's copy and ReadInteger's 0x19 case use.
    std::memcpy(v->owned.data() + 4 * uint64_t(index), &value, 4);
    return C::kStatusOk;
  }

  LONG ReadInteger(uint32_t x) {
    if (!Has(1)) return C::kStatusStack;
    const int32_t index = Pop();
    Variable* v = Var(x);
    if (v == nullptr) return C::kStatusBounds;
    // Only two kinds are read: 0x19, a copied player-owned integer array in native order, and
    // 0x1C, an integer array kept big-endian in the file.
    const uint8_t kind = v->attr & 0x1F;
    if ((kind != 0x19 && kind != 0x1C) || !Fits(index, 1, v->size) || uint64_t(index) * 4 + 4 > v->dataBytes) {
      return C::kStatusBounds;
    }
    const unsigned char* p = v->data + 4 * uint64_t(index);
    int32_t e = 0;
    if (kind == 0x19) {
      std::memcpy(&e, p, 4);
    } else {
      e = static_cast<int32_t>(Be32(p));
    }
    Push(e);
    return C::kStatusOk;
  }

  LONG StoreBits(uint32_t x) {
    if (!Has(3)) return C::kStatusStack;
    // c supplies the bits. Format 0 gives the count in a and the start in b; format 1 gives the
    // last index in a and the first in b.
    const int32_t a = Pop(), b = Pop(), c = Pop();
    int64_t start = 0, count = 0;
    if (m_h.format == 0) {
      count = a;
      start = b;
    } else {
      // Format 1 needs first ≤ last: a = 7 and b = 4 give 4 bits starting at index 4.
      if (b > a) return C::kStatusBounds;
      start = b;
      // 64-bit arithmetic, so the extreme int32 bounds cannot overflow.
      count = int64_t(a) - b + 1;
    }
    if (count < 1) return C::kStatusBounds;
    Variable* v = nullptr;
    const LONG lStatus = WritableBoolArray(x, &v);
    if (lStatus != C::kStatusOk) return lStatus;
    if (!Fits(start, count, v->size) || !Charge(count)) return C::kStatusBounds;
    // Bit k of c goes to index start + k; k & 31 repeats c's bits every 32 indices when the count
    // is larger than 32.
    for (int64_t k = 0; k < count; ++k) PutBit(v->owned.data(), start + k, (uint32_t(c) >> (k & 31)) & 1);
    return C::kStatusOk;
  }

  LONG ReadBits(uint32_t x) {
    if (!Has(2)) return C::kStatusStack;
    const int32_t a = Pop(), b = Pop();
    int64_t start = 0, count = 0;
    if (m_h.format == 0) {
      count = a;
      start = b;
    } else {
      start = b;
      // No order check is made here: a last index below the first gives a count below 1, which the
      // next test refuses.
      count = int64_t(a) - b + 1;
    }
    // At most 32 bits, the width of the pushed value.
    if (count < 1 || count > 32) return C::kStatusBounds;
    Variable* v = nullptr;
    const LONG lStatus = BoolArray(x, &v);
    if (lStatus != C::kStatusOk) return lStatus;
    if (!Fits(start, count, v->size)) return C::kStatusBounds;
    uint32_t r = 0;
    // The bit at start + k becomes bit k of the result.
    for (int64_t k = 0; k < count; ++k) r |= GetBit(v->data, start + k) << k;
    Push(static_cast<int32_t>(r));
    return C::kStatusOk;
  }

  // Format 0 pops the start and then the count; format 1 pops the two ends of the range and then
  // the count, and runs the scan from the highest index down when the first end is the greater.
  LONG ArrayScan(uint32_t x, bool bData) {
    int64_t start = 0, count = 0;
    bool bReversed = false;
    if (m_h.format == 0) {
      if (!Has(2)) return C::kStatusStack;
      start = Pop();
      count = Pop();
    } else {
      if (!Has(3)) return C::kStatusStack;
      const int32_t a = Pop(), b = Pop();
      count = Pop();
      bReversed = a > b;
      // The scan starts from the lower end of the range.
      start = bReversed ? b : a;
    }
    Variable* v = nullptr;
    LONG lStatus = BoolArray(x, &v);
    if (lStatus != C::kStatusOk) return lStatus;
    // The bits are charged as work before the scan; the reversed copy made below also charges its
    // own bytes through NewBuffer.
    if (!Fits(start, count, v->size) || !Charge(count)) return C::kStatusBounds;
    const unsigned char* bits = v->data;
    uint64_t from = uint64_t(start);
    std::vector<unsigned char> reversed;
    if (bReversed) {
      // Highest index first: a reversed copy, sent from its bit 0.
      lStatus = NewBuffer(reversed, (uint64_t(count) + 7) / 8);
      if (lStatus != C::kStatusOk) return lStatus;
      // With start 4 and count 3, bit 0 of the copy is bit 6 of the array, bit 1 is bit 5 and bit
      // 2 is bit 4.
      for (int64_t k = 0; k < count; ++k) PutBit(reversed.data(), k, GetBit(bits, start + count - 1 - k));
      bits = reversed.data();
      from = 0;
    }
    lStatus = bData ? m_jtag.ScanData(static_cast<ULONG>(count), bits, static_cast<ULONG>(from))
                    : m_jtag.ScanInstruction(static_cast<ULONG>(count), bits, static_cast<ULONG>(from));
    // Gives the copy's bytes back to the budget; when nothing was reversed the vector is empty and
    // gives back nothing.
    Release(reversed);
    return lStatus;
  }

  LONG ArrayAmble(uint32_t x, int which) {
    if (!Has(2)) return C::kStatusStack;
    const int32_t a = Pop(), b = Pop();
    const int64_t start = a;
    // Format 0 pops the start and then the count; format 1 pops the two ends, first to last, so a
    // = 2 and b = 5 send 4 bits.
    const int64_t count = m_h.format == 0 ? int64_t(b) : int64_t(b) - a + 1;
    Variable* v = nullptr;
    const LONG lStatus = BoolArray(x, &v);
    if (lStatus != C::kStatusOk) return lStatus;
    if (!Fits(start, count, v->size) || !Charge(count)) return C::kStatusBounds;
    // The setter receives the array's bits with the start index, not a copy of them.
    return (m_jtag.*Amble(which))(static_cast<ULONG>(count), static_cast<ULONG>(start), v->data);
  }

  // x is the source array, y the destination; both directions of a format-1 range are supported.
  LONG CopyBits(uint32_t x, uint32_t y) {
    int64_t srcStart = 0, dstStart = 0, count = 0;
    bool bDownward = false;
    if (m_h.format == 0) {
      if (!Has(3)) return C::kStatusStack;
      count = Pop();
      srcStart = Pop();
      dstStart = Pop();
    } else {
      if (!Has(4)) return C::kStatusStack;
      const int32_t a = Pop(), b = Pop(), c = Pop(), d = Pop();
      const bool bSrcDown = a > b, bDstDown = c > d;
      const int64_t srcLength = (bSrcDown ? int64_t(a) - b : int64_t(b) - a) + 1;
      const int64_t dstLength = (bDstDown ? int64_t(c) - d : int64_t(d) - c) + 1;
      // When either range runs downward the two lengths must be equal; when both run upward the
      // shorter length is used.
      if ((bSrcDown || bDstDown) && srcLength != dstLength) return C::kStatusBounds;
      srcStart = std::min(a, b);
      dstStart = std::min(c, d);
      count = std::min(srcLength, dstLength);
      // When the two ranges run in opposite directions the bits are written in reverse order.
      bDownward = bSrcDown != bDstDown;
    }
    if (count < 1) return C::kStatusBounds;
    Variable* dst = nullptr;
    // The destination is resolved first: when it is the same array as the source and gets copied
    // into player memory, the source then reads that copy.
    LONG lStatus = WritableBoolArray(y, &dst);
    if (lStatus != C::kStatusOk) return lStatus;
    Variable* src = nullptr;
    lStatus = BoolArray(x, &src);
    if (lStatus != C::kStatusOk) return lStatus;
    // Two units per bit, for the read and for the write.
    if (!Fits(srcStart, count, src->size) || !Fits(dstStart, count, dst->size) || !Charge(2 * uint64_t(count))) {
      return C::kStatusBounds;
    }
    // The source bits first, so that a copy within one array reads what it held before.
    std::vector<unsigned char> bits;
    lStatus = NewBuffer(bits, (uint64_t(count) + 7) / 8);
    if (lStatus != C::kStatusOk) return lStatus;
    for (int64_t k = 0; k < count; ++k) PutBit(bits.data(), k, GetBit(src->data, srcStart + k));
    for (int64_t k = 0; k < count; ++k) {
      // With dstStart 2, count 3 and opposite directions, source bits 0, 1 and 2 land at 4, 3 and
      // 2.
      const int64_t to = bDownward ? dstStart + count - 1 - k : dstStart + k;
      PutBit(dst->owned.data(), to, GetBit(bits.data(), k));
    }
    Release(bits);
    return C::kStatusOk;
  }

  // x supplies the bits sent and y receives the bits captured; the capture array is made writable
  // before either range is checked.
  LONG CaptureScan(uint32_t x, uint32_t y, bool bData) {
    int64_t captureStart = 0, sourceStart = 0, count = 0;
    if (m_h.format == 0) {
      if (!Has(3)) return C::kStatusStack;
      captureStart = Pop();
      sourceStart = Pop();
      count = Pop();
    } else {
      if (!Has(5)) return C::kStatusStack;
      const int32_t a = Pop(), b = Pop(), c = Pop(), d = Pop(), e = Pop();
      // The count may not exceed either range's length, but it may be shorter than both.
      if (int64_t(e) > int64_t(b) - a + 1 || int64_t(e) > int64_t(d) - c + 1) return C::kStatusBounds;
      captureStart = a;
      sourceStart = c;
      count = e;
    }
    Variable* capture = nullptr;
    LONG lStatus = WritableBoolArray(y, &capture);
    if (lStatus != C::kStatusOk) return lStatus;
    Variable* source = nullptr;
    lStatus = BoolArray(x, &source);
    if (lStatus != C::kStatusOk) return lStatus;
    if (!Fits(sourceStart, count, source->size) || !Fits(captureStart, count, capture->size) || !Charge(count)) {
      return C::kStatusBounds;
    }
    // Fits has bounded these by the 32-bit array sizes, so they fit in ULONG.
    const ULONG n = static_cast<ULONG>(count);
    const ULONG from = static_cast<ULONG>(sourceStart), to = static_cast<ULONG>(captureStart);
    return bData ? m_jtag.ScanDataCapture(n, source->data, from, capture->owned.data(), to)
                 : m_jtag.ScanInstructionCapture(n, source->data, from, capture->owned.data(), to);
  }

  // Format 0 takes two stack values and format 1 four: clocks on top, microseconds next, and two
  // more in format 1 that are dropped.
  LONG Wait(LONG lWaitState, LONG lEndState) {
    const int64_t depth = m_h.format == 0 ? 2 : 4;
    if (!Has(depth)) return C::kStatusStack;
    const int32_t clocks = Pop(), microseconds = Pop();
    // The two remaining format-1 values are dropped unread; Has has checked that they exist.
    if (m_h.format == 1) m_sp -= 2;
    LONG lStatus = C::kStatusOk;
    if (clocks != 0) {
      // Clocks count against the run's work before any is given.
      if (clocks > 0 && (Used() > m_runLimit || uint64_t(clocks) > m_runLimit - Used())) return C::kStatusBounds;
      lStatus = m_jtag.WaitClockCycles(clocks, lWaitState);
    }
    // Clock cycles are given first and the time wait after them, both in the wait state, and each
    // runs only when its count is nonzero.
    if (lStatus == C::kStatusOk && microseconds != 0) lStatus = m_jtag.WaitMicroseconds(microseconds, lWaitState);
    // The TAP moves to the end state only when it differs from the wait state.
    if (lStatus == C::kStatusOk && lEndState != lWaitState) lStatus = m_jtag.MoveTapToState(lEndState);
    return lStatus;
  }

  // Compares bits of x with bits of y wherever the mask array z has a 1, and pushes 1 when every
  // masked bit agrees, else 0.
  LONG Compare(uint32_t x, uint32_t y, uint32_t z) {
    int64_t i = 0, j = 0, maskStart = 0, count = 0;
    if (m_h.format == 0) {
      if (!Has(4)) return C::kStatusStack;
      i = Pop();
      j = Pop();
      maskStart = Pop();
      count = Pop();
    } else {
      if (!Has(6)) return C::kStatusStack;
      const int32_t a = Pop(), b = Pop(), c = Pop(), d = Pop(), e = Pop(), f = Pop();
      i = a;
      j = c;
      maskStart = e;
      // The shortest of the three ranges sets the count.
      count = std::min({int64_t(b) - a + 1, int64_t(d) - c + 1, int64_t(f) - e + 1});
    }
    if (count < 1) {
      Push(1);
      return C::kStatusBounds;
    }
    Variable *vx = nullptr, *vy = nullptr, *vz = nullptr;
    LONG lStatus = BoolArray(x, &vx);
    if (lStatus == C::kStatusOk) lStatus = BoolArray(y, &vy);
    if (lStatus == C::kStatusOk) lStatus = BoolArray(z, &vz);
    if (lStatus != C::kStatusOk) return lStatus;
    if (!Fits(i, count, vx->size) || !Fits(j, count, vy->size) || !Fits(maskStart, count, vz->size) || !Charge(count)) {
      return C::kStatusBounds;
    }
    int32_t r = 1;
    // The loop stops at the first masked difference.
    for (int64_t k = 0; k < count && r; ++k) {
      if (GetBit(vz->data, maskStart + k) && GetBit(vx->data, i + k) != GetBit(vy->data, j + k)) r = 0;
    }
    Push(r);
    return C::kStatusOk;
  }

  // The fields below hold the jtag object, the file, its size, the action name, the run limit, the
  // header, the variables and the run's counters.
  C& m_jtag;
  const unsigned char* m_file;
  uint64_t m_size;
  const char* m_action;
  uint64_t m_runLimit;
  Header m_h;
  std::vector<Variable> m_vars;
  std::vector<uint8_t> m_procedureValue;  // the low two attribute bits, for the action's list
  std::vector<uint64_t> m_list;           // the action's procedures in order
  size_t m_current = 0;                   // the one running
  // Bytes reserved from the memory budget by the buffers that are alive.
  uint64_t m_liveBytes = 0;
  uint64_t m_pc = 0;
  // Units charged for instructions and bulk bit and byte work; clocks are counted by the jtag
  // object, and Used adds the two.
  uint64_t m_work = 0;
  int32_t m_stack[kStackDepth] = {};
  // The number of values on the stack, which is also the index of the next free slot.
  int64_t m_sp = 0;
};

}  // namespace

// The pointer is stored without a copy, so the program must stay valid through RunByteCode and
// ComputeProgramCrc.
void CAlteraJtagConfig::SetProgram(const unsigned char* pProgram, LONG lSize) {
  m_pProgram = pProgram;
  m_lProgramSize = lSize;
}

LONG CAlteraJtagConfig::RunByteCode(BOOL bReset, LONG* plErrorAddress, LONG* plExitCode, LONG* plFormatVersion) {
  // A null program or a size that is not positive becomes 0, which Load and the CRC check refuse
  // as a file error.
  const uint64_t size = (m_pProgram != nullptr && m_lProgramSize > 0) ? uint64_t(m_lProgramSize) : 0;
  // A fresh Player for each run, so no variable or stack state carries over from one run to the
  // next.
  Player player(*this, m_pProgram, size, m_pszAction, m_ullRunLimit);
  return player.Run(bReset, plErrorAddress, plExitCode, plFormatVersion);
}

LONG CAlteraJtagConfig::ComputeProgramCrc(uint16_t* pusExpected, uint16_t* pusComputed) {
  const uint64_t size = (m_pProgram != nullptr && m_lProgramSize > 0) ? uint64_t(m_lProgramSize) : 0;
  if (size < kShortestFile) return kStatusFileError;
  const uint32_t word = Be32(m_pProgram);
  if (word != kFormat0Word && word != kFormat1Word) return kStatusFileError;
  // The stored CRC's offset comes from header byte 32 in format 0 and byte 40 in format 1.
  const uint64_t offset = Be32(m_pProgram + ((word & 1) ? 40 : 32));
  // The stored CRC's two bytes must lie in the file.
  if (offset + 2 > size) return kStatusFileError;
  // The stored CRC is big-endian.
  const uint16_t expected = static_cast<uint16_t>(m_pProgram[offset] << 8 | m_pProgram[offset + 1]);
  // The CRC covers every byte from the file's start up to the stored value.
  const uint16_t computed = Crc16X25(m_pProgram, offset);
  if (pusExpected) *pusExpected = expected;
  if (pusComputed) *pusComputed = computed;
  return expected == computed ? kStatusOk : kStatusCrcMismatch;
}

// Reads up to 16 bits, lowest bit first, across byte boundaries; m_ulPackedBitsLeft is the count
// of unread bits in the current byte. With 3 bits left, a read of 8 takes bits 5 to 7 of this byte
// into result bits 0 to 2 and bits 0 to 4 of the next byte into bits 3 to 7.
ULONG CAlteraJtagConfig::ReadPackedBits(const unsigned char* pSource, ULONG ulBits) {
  ulBits = std::min<ULONG>(ulBits, 16);
  ULONG ulResult = 0;
  ULONG ulGot = 0;
  while (ulGot < ulBits) {
    // Running past the stream sets the overrun flag and returns 0; the callers test the flag
    // instead of the value.
    if (m_ulPackedIndex >= m_ulPackedSize) {
      m_bPackedOverrun = TRUE;
      return 0;
    }
    const ULONG ulPosition = 8 - m_ulPackedBitsLeft;
    const ULONG ulTake = std::min(m_ulPackedBitsLeft, ulBits - ulGot);
    // ulTake is at most 8, so the mask's shift stays in range.
    const ULONG ulPart = (ULONG(pSource[m_ulPackedIndex]) >> ulPosition) & ((1u << ulTake) - 1);
    ulResult |= ulPart << ulGot;
    ulGot += ulTake;
    m_ulPackedBitsLeft -= ulTake;
    if (m_ulPackedBitsLeft == 0) {
      ++m_ulPackedIndex;
      m_ulPackedBitsLeft = 8;
    }
  }
  return ulResult;
}

// Decodes a 4-byte length and then a series of units: a 0 flag bit brings up to three literal
// bytes, and a 1 flag bit brings a back-reference made of an offset and an 8-bit count.
ULONG CAlteraJtagConfig::UnpackArray(const unsigned char* pSource, ULONG ulSourceSize, unsigned char* pDestination,
                                     ULONG ulDestinationSize, ULONG ulFormat) {
  // The destination is zeroed first, so bytes a short stream never reaches stay 0.
  if (ulDestinationSize > 0) std::memset(pDestination, 0, ulDestinationSize);
  m_ulPackedSize = ulSourceSize;
  m_ulPackedIndex = 0;
  m_ulPackedBitsLeft = 8;
  m_bPackedOverrun = FALSE;
  ULONG ulLength = 0;
  for (int i = 0; i < 4; ++i) ulLength |= ReadPackedBits(pSource, 8) << (8 * i);
  // A stated length larger than the destination is refused before anything is written.
  if (m_bPackedOverrun || ulLength > ulDestinationSize) return 0;
  // How far back a reference may reach: 8191 bytes in format 1 and 8192 in format 0.
  const ULONG ulWindow = ulFormat ? 8191 : 8192;
  ULONG p = 0;
  while (p < ulLength) {
    if (ReadPackedBits(pSource, 1) == 0) {
      for (int k = 0; k < 3 && p < ulLength; ++k)
        pDestination[p++] = static_cast<unsigned char>(ReadPackedBits(pSource, 8));
    } else {
      // The offset's width is the bit count of the reach: at p = 5 the offset takes 3 bits, and at
      // p = 0 it takes 1.
      const ULONG ulReach = std::min(p, ulWindow);
      ULONG ulWidth = 1;
      while (ulWidth < 16 && (ulReach >> ulWidth) != 0) ++ulWidth;
      const ULONG ulOffset = ReadPackedBits(pSource, ulWidth);
      const ULONG ulCount = ReadPackedBits(pSource, 8);
      // An offset beyond the bytes written so far is refused, so p − ulOffset never goes below 0.
      if (m_bPackedOverrun || ulOffset > p) return 0;  // before the first byte out
      // Copying byte by byte lets a reference overlap its own output: after "A", offset 1 with
      // count 4 writes "AAAA".
      for (ULONG k = 0; k < ulCount && p < ulLength; ++k, ++p) pDestination[p] = pDestination[p - ulOffset];
    }
    if (m_bPackedOverrun) return 0;
  }
  // On success the stated length comes back, which LoadSymbol compares with the length it
  // expected.
  return ulLength;
}
