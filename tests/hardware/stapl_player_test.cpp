// The byte-code player on generated programs: header and action rules, procedures,
// the instruction set's edges, arrays, the CRC, a chain read through pre- and
// postambles, and malformed files that must give a status and nothing worse.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "cpld_programs.h"
#include "jtag_test_support.h"
#include "stapl_assembler.h"

namespace {

using namespace stapl;
using C = CAlteraJtagConfig;
using jtagtest::ClockRecorder;
using jtagtest::DirectJtag;

// Sentinel that no field of the player's reports starts with, so a test can tell a value the
// player never wrote from a real zero.
constexpr LONG kUnset = -99;

// What one RunByteCode call reports: its return status and the three values it writes through its
// out-pointers, each left at kUnset until written.
struct Outcome {
  LONG status = kUnset;
  LONG exitCode = kUnset;
  LONG errorAddress = kUnset;
  LONG version = kUnset;
};

// Clocks that go nowhere and waits that take no time.
class NoPins : public CAlteraJtagConfig {
 public:
  // Every clock reports 0 as its return and every wait returns at once, so runs that scan or wait
  // cost no time and read back only zeros.
  ULONG ClockTap(ULONG, ULONG, ULONG) override { return 0; }
  void DelayMicroseconds(LONG) override {}
};

// Points the player at the file's bytes, selects the action by name and runs it. The status comes
// back together with the error address, exit code and version the player chose to write.
Outcome Play(CAlteraJtagConfig& j, const std::vector<uint8_t>& file, const char* action = "PROGRAM") {
  j.SetProgram(file.data(), static_cast<LONG>(file.size()));
  j.SetAction(action);
  Outcome o;
  o.status = j.RunByteCode(TRUE, &o.errorAddress, &o.exitCode, &o.version);
  return o;
}

// A fresh NoPins for each call, so no program, action or run limit carries over from an earlier
// run.
Outcome Play(const std::vector<uint8_t>& file, const char* action = "PROGRAM") {
  NoPins j;
  return Play(j, file, action);
}

// A format-0 program built by `body`.
template <typename F>
std::vector<uint8_t> Format0(F body) {
  Assembler a(0);
  body(a);
  return a.Build();
}

// A format-1 program whose action "PROGRAM" is the one procedure `body` builds.
template <typename F>
std::vector<uint8_t> Format1(F body) {
  // The label is taken before `body` emits anything, so the single procedure starts at the body's
  // first instruction.
  Assembler a(1);
  auto entry = a.LabelHere();
  body(a);
  a.Action("PROGRAM", {a.Procedure("MAIN", entry)});
  return a.Build();
}

template <typename F>
std::vector<uint8_t> Build(int format, F body) {
  // Any format other than 0 builds a format-1 program.
  return format == 0 ? Format0(body) : Format1(body);
}

// The first three files share one tag word and differ in length and in its last byte. At 52 bytes
// the version stays kUnset. At 53 bytes (tag ending 02) the version reads 1, and at 67 bytes (tag
// ending 01) it reads 2. Loading still fails with no error address.
TEST(StaplHeader, ShortAndForeignFiles) {
  std::vector<uint8_t> f(52, 0);
  Assembler::Put32(f, 0, 0x4A414D00);
  Outcome o = Play(f);
  EXPECT_EQ(o.status, C::kStatusFileError);
  EXPECT_EQ(o.version, kUnset) << "52 bytes: the version is not written";

  f.resize(53);
  Assembler::Put32(f, 0, 0x4A414D02);
  o = Play(f);
  EXPECT_EQ(o.status, C::kStatusFileError);
  EXPECT_EQ(o.version, 1);

  f.assign(67, 0);
  Assembler::Put32(f, 0, 0x4A414D01);
  o = Play(f);
  EXPECT_EQ(o.status, C::kStatusFileError);
  EXPECT_EQ(o.version, 2);
  EXPECT_EQ(o.errorAddress, kUnset);

  // A null program with a nonzero length must fail as a file error, and null error-address and
  // exit-code pointers must be accepted.
  NoPins j;
  j.SetProgram(nullptr, 100);
  LONG version = kUnset;
  EXPECT_EQ(j.RunByteCode(TRUE, nullptr, nullptr, &version), C::kStatusFileError);
}

TEST(StaplRun, ExitCodesCallAndReturn) {
  // call SUB; push 40; add; exit -- SUB: push 2; swap; return
  const auto program = [](Assembler& a) {
    // Trace: the call leaves its return address on the stack, SUB pushes 2, and the swap puts the
    // address back on top for the return, leaving 2. Then 2 + 40 = 42 is the exit code, which
    // shows calls share the value stack.
    auto sub = a.NewLabel();
    a.Emit(kCall, sub).Push(40).Emit(kAdd).Emit(kExit);
    a.Bind(sub);
    a.Push(2).Emit(kSwap).Emit(kReturn);
  };
  // The same code must behave alike whether it runs bare in format 0 or as the body of format 1's
  // single procedure.
  for (const auto& file : {Format0(program), Format1(program)}) {
    const Outcome o = Play(file);
    EXPECT_EQ(o.status, C::kStatusOk);
    EXPECT_EQ(o.exitCode, 42);
    EXPECT_EQ(o.errorAddress, kUnset);
  }
  // The action's last procedure returning with an empty stack: exit code 0.
  EXPECT_EQ(Play(Format1([](Assembler& a) { a.Emit(kReturn); })).exitCode, 0);
  // Format 0 has no procedures to return from.
  EXPECT_EQ(Play(Format0([](Assembler& a) { a.Emit(kReturn); })).status, C::kStatusStack);
}

TEST(StaplRun, StackLimits) {
  // Each push is an opcode and a 4-byte argument, 5 bytes in all. So the failing 128th push starts
  // at 127 * 5 = 635, and the exit after it never runs.
  Outcome o = Play(Format0([](Assembler& a) {
    for (int i = 0; i < 128; ++i) a.Push(i);
    a.Emit(kExit);
  }));
  EXPECT_EQ(o.status, C::kStatusStack);
  EXPECT_EQ(o.errorAddress, 127 * 5) << "the 128th push";
  EXPECT_EQ(o.exitCode, kUnset);

  struct Case {
    std::vector<uint8_t> code;
    LONG status;
  };
  // Each entry underflows or reaches past the stack. It is an empty stack for pop, exit, add and
  // rearrange, a swap of depth 0, and a dup reaching 1 or 0xFFFFFFFF below the top with one value
  // on the stack.
  const Case cases[] = {
      {{kPop}, C::kStatusStack},
      {{kExit}, C::kStatusStack},
      {{kAdd}, C::kStatusStack},
      {{kRearrange}, C::kStatusStack},
      {{kSwapN, 0, 0, 0, 0}, C::kStatusStack},
      {{kPush, 0, 0, 0, 1, kDupN, 0, 0, 0, 1}, C::kStatusStack},
      {{kPush, 0, 0, 0, 1, kDupN, 0xFF, 0xFF, 0xFF, 0xFF}, C::kStatusStack},
  };
  for (const Case& c : cases) {
    // The bytes go in raw, so bad arguments reach the player unchecked; a failure prints the
    // opcode in hex.
    EXPECT_EQ(Play(Format0([&](Assembler& a) {
                for (uint8_t b : c.code) a.Raw({b});
              })).status,
              c.status)
        << std::hex << int(c.code[0]);
  }
}

TEST(StaplRun, UnknownOpcodes) {
  for (uint8_t op :
       {0x19, 0x1B, 0x28, 0x2B, 0x2E, 0x30, 0x3F, 0x46, 0x5B, 0x5D, 0x7F, 0x81, 0x85, 0xBF, 0xC1, 0xC2, 0xFF}) {
    const Outcome o = Play(Format0([&](Assembler& a) {
      // Twelve zero bytes follow each opcode, so an argument cut by the end of the code cannot be
      // the reason; the failure must be the opcode itself, at offset 0.
      a.Raw({op}).Raw(std::initializer_list<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }));
    EXPECT_EQ(o.status, C::kStatusUnknownOpcode) << std::hex << int(op);
    EXPECT_EQ(o.errorAddress, 0);
  }
  // Export of bits exists in format 1 only.
  const auto exportBits = [](Assembler& a) { a.Push({0, 0, 0}).Emit(kExportBits, 0).Push(5).Emit(kExit); };
  EXPECT_EQ(Play(Format0(exportBits)).status, C::kStatusUnknownOpcode);
  EXPECT_EQ(Play(Format1(exportBits)).exitCode, 5);
}

TEST(StaplActions, SelectionByName) {
  Assembler a(1);
  auto read = a.LabelHere();
  a.Push(3).Emit(kExit);
  a.Action("READ", {a.Procedure("R", read)});
  const auto file = a.Build();
  // Only "READ" exists, so a missing name, a prefix and a longer name must all be not found.
  EXPECT_EQ(Play(file, "PROGRAM").status, C::kStatusActionNotFound);
  EXPECT_EQ(Play(file, nullptr).status, C::kStatusActionNotFound);
  EXPECT_EQ(Play(file, "REA").status, C::kStatusActionNotFound);
  EXPECT_EQ(Play(file, "READX").status, C::kStatusActionNotFound);
  // A name that runs to the end of the file with no NUL, even one that differs at once.
  for (uint8_t last : {'R', 'X'}) {
    std::vector<uint8_t> cut = file;
    cut.push_back(last);
    // Reads a big-endian word, the order Put32 writes.
    const auto get32 = [&](size_t at) {
      return uint32_t(cut[at]) << 24 | uint32_t(cut[at + 1]) << 16 | uint32_t(cut[at + 2]) << 8 | cut[at + 3];
    };
    // Stores, at the position held in header word 4, the appended byte's offset measured from the
    // position in header word 12. The action's name then starts at that last byte and has no NUL.
    // 'R' matches the first letter and 'X' differs at once; both must stop at the file's end.
    Assembler::Put32(cut, get32(4), static_cast<uint32_t>(cut.size() - 1 - get32(12)));
    EXPECT_EQ(Play(cut, "READ").status, C::kStatusBounds) << last;
  }
  // Names match regardless of case: "rEaD" selects READ.
  const Outcome o = Play(file, "rEaD");
  EXPECT_EQ(o.status, C::kStatusOk);
  EXPECT_EQ(o.exitCode, 3);
  EXPECT_EQ(o.version, 2);

  // Format 0 runs from the start of its code whatever the action.
  const auto f0 = Format0([](Assembler& b) { b.Push(9).Emit(kExit); });
  // Format 0 ignores the action: a null name and an unknown one both run from the code's start.
  EXPECT_EQ(Play(f0, nullptr).exitCode, 9);
  EXPECT_EQ(Play(f0, "ANYTHING").exitCode, 9);
}

// Procedures that append their digit to X, and a last one that exits with X.
struct DigitProgram {
  // Each Digit procedure does X = X * 10 + d. With X starting at 0, running digits 1, 3 and 4 in
  // order leaves 134 for Report to exit with.
  Assembler a{1};
  uint32_t x = a.Scalar("X");
  uint32_t Digit(int d, uint8_t attributes) {
    auto entry = a.LabelHere();
    a.Emit(kPushVar, x).Push(10).Emit(kMul).Push(d).Emit(kAdd).Emit(kStoreVar, x).Emit(kReturn);
    return a.Procedure("D", entry, attributes);
  }
  uint32_t Report() {
    auto entry = a.LabelHere();
    a.Emit(kPushVar, x).Emit(kExit);
    return a.Procedure("REPORT", entry);
  }
};

TEST(StaplActions, ProcedureAttributesAndLists) {
  {
    DigitProgram p;
    // Procedure 0 is taken by a digit kept out of the lists, so the listed procedures have nonzero
    // indexes; the third case shows procedure 0 at a list's head behaves differently.
    const uint32_t zero = p.Digit(9, 0);  // procedure 0, in no list
    (void)zero;
    // The attributes 0 to 3 are given in list order. Attribute 1 skips D2, so X goes 0, 1, 13,
    // 134.
    p.a.Action("PROGRAM", {p.Digit(1, 0), p.Digit(2, 1), p.Digit(3, 2), p.Digit(4, 3), p.Report()});
    const Outcome o = Play(p.a.Build());
    EXPECT_EQ(o.status, C::kStatusOk);
    EXPECT_EQ(o.exitCode, 134) << "value 1 is skipped; 0, 2 and 3 run, in list order";
  }
  {
    DigitProgram p;
    p.Digit(9, 0);
    p.a.Action("PROGRAM", {p.Digit(1, 1), p.Digit(2, 1)});
    const Outcome o = Play(p.a.Build());
    EXPECT_EQ(o.status, C::kStatusOk);
    EXPECT_EQ(o.exitCode, kUnset) << "every procedure skipped: nothing runs";
  }
  {
    DigitProgram p;
    const uint32_t head = p.Digit(9, 1);  // procedure 0 heads the list and is skipped
    const uint32_t report = p.Report();
    p.a.Action("PROGRAM", {head, report});
    const Outcome o = Play(p.a.Build());
    EXPECT_EQ(o.status, C::kStatusOk);
    EXPECT_EQ(o.exitCode, kUnset) << "a skipped procedure 0 at the head ends the list";
  }
  {
    DigitProgram p;
    p.Digit(9, 0);
    const uint32_t one = p.Digit(1, 0), two = p.Digit(2, 0);
    p.a.Action("PROGRAM", {one, two});
    // The list goes one, two, one again; loading must reject it before any code runs, so no error
    // address is written.
    p.a.SetNext(two, one);  // a list that comes back on itself
    const Outcome o = Play(p.a.Build());
    EXPECT_EQ(o.status, C::kStatusBounds);
    EXPECT_EQ(o.errorAddress, kUnset) << "a loading failure";
  }
  {
    DigitProgram p;
    p.Digit(9, 0);
    const uint32_t one = p.Digit(1, 0);
    p.a.Action("PROGRAM", {one});
    // Procedure 77 does not exist, so following this link must fail.
    p.a.SetNext(one, 77);  // beyond the table
    EXPECT_EQ(Play(p.a.Build()).status, C::kStatusBounds);
  }
}

TEST(StaplRun, JumpsAndReturnsStayInTheCodeSection) {
  // Return to offset 0.
  Outcome o = Play(Format0([](Assembler& a) { a.Push(0).Emit(kReturn); }));
  EXPECT_EQ(o.status, C::kStatusBounds);
  EXPECT_EQ(o.errorAddress, 5);
  // A jump to the debug section's first byte, one to the code's last byte.
  Assembler a(0);
  // The jump is 5 bytes and the nop 1, so this target lies just past the code's end.
  a.Emit(kJump, a.Here() + 5 + 1);  // the code is this jump and one byte
  a.Raw({kNop});
  EXPECT_EQ(Play(a.Build()).status, C::kStatusBounds);
  // Running off the end of the code, or an argument cut by it.
  EXPECT_EQ(Play(Format0([](Assembler& b) { b.Emit(kNop); })).status, C::kStatusBounds);
  // A push whose 4-byte argument has only two bytes before the code ends.
  EXPECT_EQ(Play(Format0([](Assembler& b) { b.Raw({kPush, 0, 0}); })).status, C::kStatusBounds);
  // A loop back to the start: the run's work limit ends it.
  NoPins j;
  // Without a limit this jump would loop forever; the limit turns the endless loop into a bounds
  // status.
  j.SetRunLimit(100000);
  o = Play(j, Format0([](Assembler& b) {
             auto top = b.LabelHere();
             b.Emit(kJump, top);
           }));
  EXPECT_EQ(o.status, C::kStatusBounds);
}

TEST(StaplRun, Arithmetic) {
  struct Case {
    int32_t b, a;
    uint8_t op;
    LONG status;
    int32_t result;
  };
  // `b` is pushed first and `a` on top, and the result is b op a. Division truncates (7 / -2 =
  // -3), and the remainder takes the dividend's sign (-7 % 2 = -1). Add, sub and mul wrap (0x10000
  // * 0x10000 = 2^32 becomes 0). Shift counts use their low 5 bits: 33 shifts by 1, 32 by 0, and
  // -1 by 31, so -8 >> 31 = -1. Zero divisors and INT32_MIN / -1 are refused.
  const Case cases[] = {
      {7, -2, kDiv, C::kStatusOk, -3},
      {-7, 2, kRem, C::kStatusOk, -1},
      {5, 0, kDiv, C::kStatusBounds, 0},
      {5, 0, kRem, C::kStatusBounds, 0},
      {INT32_MIN, -1, kDiv, C::kStatusBounds, 0},
      {INT32_MIN, -1, kRem, C::kStatusBounds, 0},
      {INT32_MAX, 1, kAdd, C::kStatusOk, INT32_MIN},
      {INT32_MIN, 1, kSub, C::kStatusOk, INT32_MAX},
      {0x10000, 0x10000, kMul, C::kStatusOk, 0},
      {3, 33, kShl, C::kStatusOk, 6},
      {1, 31, kShl, C::kStatusOk, INT32_MIN},
      {-8, 1, kShr, C::kStatusOk, -4},
      {-8, 32, kShr, C::kStatusOk, -8},
      {-8, -1, kShr, C::kStatusOk, -1},
      {6, 5, kGreater, C::kStatusOk, 1},
      {6, 5, kLess, C::kStatusOk, 0},
      {6, 6, kEqual, C::kStatusOk, 1},
  };
  for (const Case& c : cases) {
    const Outcome o = Play(Format0([&](Assembler& a) { a.Push({c.b, c.a}).Emit(c.op).Emit(kExit); }));
    EXPECT_EQ(o.status, c.status) << c.b << " op " << int(c.op) << " " << c.a;
    if (c.status == C::kStatusOk) {
      EXPECT_EQ(o.exitCode, c.result) << c.b << " op " << int(c.op) << " " << c.a;
    }
  }
  // Abs wraps too: INT32_MIN has no positive form and comes back unchanged.
  EXPECT_EQ(Play(Format0([](Assembler& a) { a.Push(INT32_MIN).Emit(kAbs).Emit(kExit); })).exitCode, INT32_MIN);
  EXPECT_EQ(Play(Format0([](Assembler& a) { a.Push(-5).Emit(kAbs).Emit(kExit); })).exitCode, 5);
}

TEST(StaplRun, MaskedCompare) {
  // a b c d: a = 0x10, b = 0, mask 0xFF, d low bits.
  const auto compare = [](int32_t d) {
    // 0x10 and 0 differ only in bit 4. Comparing the low 4 bits finds them equal (1), and 5 or 32
    // bits see the difference (0). Counts outside 1 to 32 are refused.
    return Play(Format0([&](Assembler& a) { a.Push({d, 0xFF, 0, 0x10}).Emit(kCompareMasked).Emit(kExit); }));
  };
  EXPECT_EQ(compare(4).exitCode, 1) << "bit 4 lies above the low 4 bits";
  EXPECT_EQ(compare(5).exitCode, 0);
  EXPECT_EQ(compare(32).exitCode, 0);
  EXPECT_EQ(compare(33).status, C::kStatusBounds);
  EXPECT_EQ(compare(0).status, C::kStatusBounds);
}

TEST(StaplArrays, ScalarAndArrayKindsAreKeptApart) {
  for (int format : {0, 1}) {
    EXPECT_EQ(Play(Build(format,
                         [](Assembler& a) {
                           // An integer array written as if it were a scalar must fail, in both
                           // formats.
                           const uint32_t ints = a.IntArray("INTS", std::vector<int32_t>{5, 6});
                           a.Push(1).Emit(kStoreVar, ints).Push(0).Emit(kExit);
                         }))
                  .status,
              C::kStatusBounds)
        << "no scalar write to an array";
    EXPECT_EQ(Play(Build(format,
                         [](Assembler& a) {
                           const uint32_t bits = a.BoolArray("B", 8);
                           // A loop step whose variable is a Boolean array must fail.
                           a.Push({0, 10, 1}).Emit(kLoopStep, bits);
                         }))
                  .status,
              C::kStatusBounds)
        << "no loop variable that is an array";
  }
}

TEST(StaplArrays, IntegerArrays) {
  // Read from the file; format 0 cannot write an initialised array, format 1 copies it.
  for (int format : {0, 1}) {
    const Outcome o = Play(Build(format, [](Assembler& a) {
      const uint32_t ints = a.IntArray("INTS", std::vector<int32_t>{-5, 600000, 7});
      // Format 0 must refuse this write to an array loaded from the file. Format 1 writes a copy,
      // so the sum is 99 + 600000 + (-5).
      a.Push(99).Push(2).Emit(kStoreElement, ints);  // INTS[2] = 99
      a.Push(2).Emit(kPushElement, ints).Push(1).Emit(kPushElement, ints).Emit(kAdd);
      a.Push(0).Emit(kPushElement, ints).Emit(kAdd).Emit(kExit);
    }));
    if (format == 0) {
      EXPECT_EQ(o.status, C::kStatusBounds);
    } else {
      EXPECT_EQ(o.status, C::kStatusOk);
      EXPECT_EQ(o.exitCode, 99 + 600000 - 5);
    }
  }
  // Indexes outside the array.
  for (int32_t index : {-1, 3, INT32_MAX}) {
    EXPECT_EQ(Play(Format1([&](Assembler& a) {
                const uint32_t ints = a.IntArray("INTS", std::vector<int32_t>{1, 2, 3});
                a.Push(index).Emit(kPushElement, ints).Emit(kExit);
              })).status,
              C::kStatusBounds)
        << index;
  }
  // Growing leaves every element 0, whatever it held.
  const Outcome o = Play(Format1([](Assembler& a) {
    const uint32_t ints = a.IntArray("INTS", std::vector<int32_t>{5, 6});
    // Grows INTS from 2 to 4 elements. The old 5 and 6 also become 0, so elements 0 and 3 OR to 0.
    a.Push(4).Emit(kGrow, ints);
    a.Push(0).Emit(kPushElement, ints).Push(3).Emit(kPushElement, ints).Emit(kOr).Emit(kExit);
  }));
  EXPECT_EQ(o.status, C::kStatusOk);
  EXPECT_EQ(o.exitCode, 0);
}

TEST(StaplArrays, BooleanArraysCompressedAndPlain) {
  std::vector<uint32_t> words = cpldtest::Image(100);
  // Forty equal words give the compressed stream repeats to refer back to.
  for (int i = 20; i < 60; ++i) words[i] = 0xA5A5A5A5;  // something for the back-references
  for (int format : {0, 1}) {
    for (bool compressed : {false, true}) {
      const Outcome o = Play(Build(format, [&](Assembler& a) {
        // 3200 bits are all 100 words. Reading 32 bits from bit 32 * 77 must return word 77
        // unchanged, whether the array was stored packed or plain.
        const uint32_t bits = a.BoolArray("D", BitsOfWords(words), 3200, compressed);
        // 32 bits from bit 32 * 77: format 0 takes count, start; format 1 end, start.
        if (format == 0) {
          a.Push({32 * 77, 32});
        } else {
          a.Push({32 * 77, 32 * 77 + 31});
        }
        a.Emit(kPushBits, bits).Emit(kExit);
      }));
      EXPECT_EQ(o.status, C::kStatusOk) << format << compressed;
      EXPECT_EQ(static_cast<uint32_t>(o.exitCode), words[77]) << format << compressed;
    }
  }
  // A stream that says it holds nothing: an array of size 0.
  EXPECT_EQ(Play(Format1([](Assembler& a) {
              // A packed stream declaring 0 bits makes an empty array, so even a read of bit 0 is
              // out of range.
              const uint32_t none = a.BoolArray("E", {}, 0, true);
              a.Push({0, 0}).Emit(kPushBits, none).Emit(kExit);
            })).status,
            C::kStatusBounds);
  // A stream cut short does not unpack to its length.
  std::vector<uint8_t> packed = Pack(BitsOfWords(words), 1);
  packed.resize(packed.size() / 2);
  // The half stream is never read by the code, yet the run must fail with a file error, so loading
  // itself unpacks initialised arrays.
  EXPECT_EQ(Play(Format1([&](Assembler& a) {
              const uint32_t at = a.RawData(packed);
              a.Symbol(kArray | kInitialised | kCompressed, "C", at, static_cast<uint32_t>(packed.size()));
              a.Push(0).Emit(kExit);
            })).status,
            C::kStatusFileError);
}

TEST(StaplArrays, ReversedScanSendsTheHighestIndexFirst) {
  const auto file = Format1([](Assembler& a) {
    const uint32_t bits = a.BoolArray("B", {0x01, 0x00}, 16);  // only bit 0 set
    // Bits 7 down to 0 sent from an array with only bit 0 set: seven 0s, then the 1.
    a.Push({8, 0, 7}).Emit(kDrScanArray, bits);                // c = 8 bits, b = 0, a = 7
    a.Push({8, 7, 0}).Emit(kDrScanArray, bits);                // upward
    a.Push(0).Emit(kExit);
  });
  ClockRecorder r;
  ASSERT_EQ(Play(r, file).status, C::kStatusOk);
  // Each scan from IDLE: TMS 1, 0, 0 and then the bits.
  std::vector<ULONG> sent;
  for (size_t i = 0; i < r.clocks.size(); ++i) sent.push_back(r.clocks[i].tdi);
  // Ten clocks come before the first data bit: 6 to reach IDLE, 1 start clock, 3 to the shift
  // state.
  const size_t first = 6 + 1 + 3;  // reset to IDLE, the start clock, the way in
  EXPECT_EQ(std::vector<ULONG>(sent.begin() + first, sent.begin() + first + 8),
            (std::vector<ULONG>{0, 0, 0, 0, 0, 0, 0, 1}));
  // After the first 8 data bits come 1 clock to PAUSE, 3 back to IDLE and 3 into the shift state
  // again; the upward scan then sends bit 0 first.
  const size_t second = first + 8 + 1 + 3 + 3;  // to PAUSE, back to IDLE, in again
  EXPECT_EQ(std::vector<ULONG>(sent.begin() + second, sent.begin() + second + 8),
            (std::vector<ULONG>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StaplChain, IdcodeOfTheMiddleDeviceOfThree) {
  for (int format : {0, 1}) {
    DirectJtag j;
    nxsim::JtagChainInit(j.state);
    ASSERT_TRUE(nxsim::JtagChainAddDevice(j.state, 4, 0x1111'10DD, 0x1, false));  // at TDI
    ASSERT_TRUE(nxsim::JtagChainAddDevice(j.state, 8, 0x2222'20DD, 0x55, false));
    ASSERT_TRUE(nxsim::JtagChainAddDevice(j.state, 5, 0x3333'30DD, 0x3, false));  // at TDO
    // The preambles cover the devices towards TDO, the postambles those towards TDI.
    const auto file = cpldtest::IdcodeProgram(format, 8, 0x55, 5, 4, 1, 1);
    const Outcome o = Play(j, file, "READ");
    EXPECT_EQ(o.status, C::kStatusOk) << format;
    EXPECT_EQ(static_cast<uint32_t>(o.exitCode), 0x2222'20DDu) << format;
    // devices[2] is the device added last, at TDO.
    EXPECT_EQ(j.state.devices[2].tap, uint32_t(nxsim::kTapIdle)) << "left in IDLE after the run";
  }
}

TEST(StaplCrc, MatchesMismatchesAndBounds) {
  Assembler::Layout l{};
  Assembler a(1);
  auto entry = a.LabelHere();
  a.Push(0).Emit(kExit);
  a.Action("PROGRAM", {a.Procedure("P", entry)});
  std::vector<uint8_t> f = a.Build(&l);
  NoPins j;
  j.SetProgram(f.data(), static_cast<LONG>(f.size()));
  uint16_t expected = 0, computed = 1;
  // A freshly built file must check out, with the stored and computed values equal; null
  // out-pointers are allowed.
  EXPECT_EQ(j.ComputeProgramCrc(&expected, &computed), C::kStatusOk);
  EXPECT_EQ(expected, computed);
  EXPECT_EQ(j.ComputeProgramCrc(nullptr, nullptr), C::kStatusOk);

  // Flipping one code bit must change the computed value, and flipping it back restores the file
  // for the cases below.
  f[l.codeSection] ^= 0x01;
  EXPECT_EQ(j.ComputeProgramCrc(&expected, &computed), C::kStatusCrcMismatch);
  EXPECT_NE(expected, computed);
  f[l.codeSection] ^= 0x01;

  // Header word 40 set to the last byte, the file's size or 0xFFFFFFFF must each be refused before
  // any CRC is reported.
  for (uint32_t offset : {uint32_t(f.size() - 1), uint32_t(f.size()), 0xFFFFFFFFu}) {
    std::vector<uint8_t> g = f;
    Assembler::Put32(g, 40, offset);
    j.SetProgram(g.data(), static_cast<LONG>(g.size()));
    EXPECT_EQ(j.ComputeProgramCrc(&expected, &computed), C::kStatusFileError) << offset;
  }
  std::vector<uint8_t> shortFile(f.begin(), f.begin() + 52);
  j.SetProgram(shortFile.data(), 52);
  EXPECT_EQ(j.ComputeProgramCrc(nullptr, nullptr), C::kStatusFileError);
}

// ---- Malformed files ---------------------------------------------------------------

std::vector<uint8_t> SmallIsp() {
  // Three image words and a 1 µs erase wait keep this program small and quick for the exhaustive
  // mutation loops.
  cpldtest::IspOptions o;
  o.words = cpldtest::Image(3);
  o.eraseWaitUs = 1;
  return cpldtest::IspProgram(o);
}

TEST(StaplMalformed, HeaderFieldsPointingAnywhere) {
  const std::vector<uint8_t> good = SmallIsp();
  ASSERT_EQ(Play(good).status, C::kStatusOk);
  // Every header word of format 1 set to values past the end, huge and zero.
  for (size_t field = 4; field < 68; field += 4) {
    for (uint32_t value : {0u, uint32_t(good.size()), uint32_t(good.size() - 1), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      std::vector<uint8_t> f = good;
      Assembler::Put32(f, field, value);
      for (const char* action : {"PROGRAM", "VERIFY", "READ"}) {
        NoPins j;
        j.SetRunLimit(1u << 22);
        const Outcome o = Play(j, f, action);
        EXPECT_GE(o.status, C::kStatusOk) << field << " " << value;
      }
    }
  }
}

TEST(StaplMalformed, TruncationsAndFlippedBytesGiveAStatus) {
  cpldtest::IspOptions options;
  options.words = cpldtest::Image(3);
  cpldtest::IspAssembler isp(options);
  Assembler::Layout l{};
  const std::vector<uint8_t> good = isp.Build(&l);
  // Every prefix of the file, from empty up to one byte short. A prefix that cuts into anything
  // before the debug section must not run successfully.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> f(good.begin(), good.begin() + n);
    const Outcome o = Play(f);
    // Only the debug section and the CRC may go: the player reads neither.
    if (n < l.debugSection) {
      EXPECT_NE(o.status, C::kStatusOk) << "cut at " << n;
    }
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // Three flip masks on every byte, run under a small work limit; only finishing matters, not
    // which status comes back.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> f = good;
      f[i] ^= flip;
      NoPins j;
      j.SetRunLimit(1u << 16);
      Play(j, f);  // any status; no crash, no hang
    }
  }
}

TEST(StaplMalformed, HugeCountsAndSizes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    LONG status;
    uint64_t limit = C::kDefaultRunLimit;
  };
  std::vector<Case> cases;
  {
    Assembler a(1);
    auto e = a.LabelHere();
    a.Push(0).Emit(kExit);
    a.Action("PROGRAM", {a.Procedure("P", e)});
    // Each count is written into a freshly built file, so every case changes only one header word:
    // 64 for symbols, 52 for procedures and 48 for actions.
    std::vector<uint8_t> f = a.Build();
    Assembler::Put32(f, 64, 0xFFFFFFFF);
    cases.push_back({"symbol count", f, C::kStatusBounds});
    f = a.Build();
    Assembler::Put32(f, 52, 0xFFFFFFFF);
    cases.push_back({"procedure count", f, C::kStatusBounds});
    f = a.Build();
    Assembler::Put32(f, 48, 0xFFFFFFFF);
    cases.push_back({"action count", f, C::kStatusBounds});
  }
  // Sizes that cannot be allocated must report out of memory rather than fail elsewhere.
  cases.push_back({"integer array of 2^32 - 1", Format1([](Assembler& a) {
                     a.IntArray("I", 0xFFFFFFFFu);
                     a.Push(0).Emit(kExit);
                   }),
                   C::kStatusOutOfMemory});
  cases.push_back({"Boolean array of 2^32 - 1", Format1([](Assembler& a) {
                     a.BoolArray("B", 0xFFFFFFFFu);
                     a.Push(0).Emit(kExit);
                   }),
                   C::kStatusOutOfMemory});
  cases.push_back({"compressed length far beyond its stream", Format1([](Assembler& a) {
                     // A 6-byte stream whose declared length is far more than those bytes can
                     // unpack to must be a file error.
                     const uint32_t at = a.RawData({0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00});
                     a.Symbol(kArray | kInitialised | kCompressed, "C", at, 6);
                     a.Push(0).Emit(kExit);
                   }),
                   C::kStatusFileError});
  cases.push_back({"a long stream unpacking to 3 bytes, beyond the work limit", Format1([](Assembler& a) {
                     // 20000 back-references that copy nothing, then one literal token.
                     BitWriter s;
                     // Declares 3 bytes. Each reference costs 10 bits and copies nothing, so 20000
                     // of them are 200000 bits of work against a limit of 2^14 = 16384.
                     s.Put(3, 32);
                     for (int k = 0; k < 20000; ++k) s.Put(1, 1), s.Put(0, 1), s.Put(0, 8);
                     s.Put(0, 1);
                     s.Put(0xABCDEF, 24);
                     const uint32_t at = a.RawData(s.Bytes());
                     a.Symbol(kArray | kInitialised | kCompressed, "C", at, static_cast<uint32_t>(s.Bytes().size()));
                     a.Push(0).Emit(kExit);
                   }),
                   C::kStatusBounds, 1u << 14});
  cases.push_back({"initialised array past the file", Format1([](Assembler& a) {
                     // Data claimed at 0xFFFFFF00 for 4096 bytes lies past any file this size and
                     // must be refused.
                     a.Symbol(kArray | kInitialised, "B", 0xFFFFFF00u, 4096);
                     a.Push(0).Emit(kExit);
                   }),
                   C::kStatusBounds});
  // The same preamble opcode gives out of memory at 2^31 - 1 under the default limit, and bounds
  // for 2^21 under a 2^20 limit below.
  cases.push_back({"preamble of 2^31 - 1 ones",
                   Format1([](Assembler& a) { a.Push(INT32_MAX).Emit(kDrPreambleOnes).Push(0).Emit(kExit); }),
                   C::kStatusOutOfMemory});
  cases.push_back({"33 bits of a value", Format1([](Assembler& a) {
                     // A value holds 32 bits, so a 33-bit scan of it is out of range.
                     a.Push({33, 0}).Emit(kDrScanValue).Push(0).Emit(kExit);
                   }),
                   C::kStatusBounds});
  cases.push_back({"scan past the array", Format1([](Assembler& a) {
                     const uint32_t b = a.BoolArray("B", 16);
                     // 17 bits starting from a 16-bit array's bit 15 must be refused.
                     a.Push({17, 15, 0}).Emit(kDrScanArray, b).Push(0).Emit(kExit);
                   }),
                   C::kStatusBounds});
  cases.push_back(
      {"variable past the table", Format1([](Assembler& a) { a.Emit(kPushVar, 1000).Emit(kExit); }), C::kStatusBounds});
  cases.push_back({"grow to 2^31 - 1 integers", Format1([](Assembler& a) {
                     const uint32_t i = a.IntArray("I", 1);
                     a.Push(INT32_MAX).Emit(kGrow, i).Push(0).Emit(kExit);
                   }),
                   C::kStatusOutOfMemory});
  cases.push_back({"2^31 - 1 clocks beyond the work limit", Format1([](Assembler& a) {
                     // 2^31 - 1 clocks from IDLE to IDLE would cost no time with NoPins, so only
                     // the 2^20 work limit can stop them.
                     a.Push({0, 0, 0, INT32_MAX}).Emit(kWait, kIdle, kIdle).Push(0).Emit(kExit);
                   }),
                   C::kStatusBounds, 1u << 20});
  cases.push_back({"a preamble beyond the work limit",
                   Format1([](Assembler& a) { a.Push(1 << 21).Emit(kDrPreambleOnes).Push(0).Emit(kExit); }),
                   C::kStatusBounds, 1u << 20});
  // Each case runs on its own NoPins with its own limit, so one case's limit never carries into
  // the next.
  for (const Case& c : cases) {
    NoPins j;
    j.SetRunLimit(c.limit);
    EXPECT_EQ(Play(j, c.file).status, c.status) << c.what;
  }
}

}  // namespace
