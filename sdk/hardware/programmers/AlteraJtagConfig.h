// The CPLD programmer: plays a STAPL program in its compiled byte-code form (JBC,
// formats 0 and 1) into the JTAG chain of the card's CPLD. Three layers share the one
// class CAlteraJtagConfig:
//   - the programmer's operations (read, program, verify one action of the file set on
//     the program-file object), the one-clock primitive ClockTap and the coarse wait;
//   - the byte-code player (RunByteCode, ComputeProgramCrc; StaplPlayer.cpp);
//   - the TAP and scan layer that turns the player's JTAG statements into clocks
//     (AlteraJtagTap.cpp).
// CNx2200ioCpldConfig drives the pins on the card: TCK, TDI and TMS travel in the word
// index of writes into the bridge's BAR 2 window and TDO comes back on USERI, through
// the same local-bus window the configuration-flash programmer uses (the two must not
// run at the same time). ProgramAndShowResult wraps a run in the writes of a
// parallel-port cable (JtagCable.h).
//
// The byte-code file is outside input: every offset, index, count and size taken from
// it is checked, and a file that does not fit gives a status, never a crash, a hang or
// a huge allocation. One thread at a time may use a programmer.
#pragma once

#include <string>
#include <vector>

#include <nxplatform/device_io.h>

#include "ConfigPinWindow.h"
#include "FpgaProgramFile.h"
#include "NxTypes.h"

class CPlxPciBridge;

class CAlteraJtagConfig {
 public:
  // TAP controller states, as the byte-code numbers them.
  static constexpr LONG kTapUndetermined = -1;
  static constexpr LONG kTapReset = 0;
  static constexpr LONG kTapIdle = 1;
  static constexpr LONG kTapDrSelect = 2;
  static constexpr LONG kTapDrCapture = 3;
  static constexpr LONG kTapDrShift = 4;
  static constexpr LONG kTapDrExit1 = 5;
  static constexpr LONG kTapDrPause = 6;
  static constexpr LONG kTapDrExit2 = 7;
  static constexpr LONG kTapDrUpdate = 8;
  static constexpr LONG kTapIrSelect = 9;
  static constexpr LONG kTapIrCapture = 10;
  static constexpr LONG kTapIrShift = 11;
  static constexpr LONG kTapIrExit1 = 12;
  static constexpr LONG kTapIrPause = 13;
  static constexpr LONG kTapIrExit2 = 14;
  static constexpr LONG kTapIrUpdate = 15;

  // Status codes of the player; the TAP layer gives 0, 1 and 10.
  static constexpr LONG kStatusOk = 0;
  static constexpr LONG kStatusOutOfMemory = 1;
  static constexpr LONG kStatusFileError = 2;
  static constexpr LONG kStatusCrcMismatch = 9;
  static constexpr LONG kStatusTapState = 10;
  static constexpr LONG kStatusBounds = 11;
  static constexpr LONG kStatusStack = 20;
  static constexpr LONG kStatusUnknownOpcode = 21;
  static constexpr LONG kStatusActionNotFound = 24;

  // Each pin operation of a clock is repeated this often: the repeats are the only time
  // that passes between pin changes.
  static constexpr ULONG kPinRepeats = 50;
  // The longest scan (preamble, target bits and postamble together).
  static constexpr uint64_t kMaxScanBits = 1ull << 24;
  // All the memory one run's arrays may take.
  static constexpr uint64_t kMaxPlayerBytes = 64ull << 20;
  // The work one run may do: instructions executed plus clocks asked for by waits and
  // scans. A file that loops for ever ends with status 11 here instead of hanging.
  static constexpr uint64_t kDefaultRunLimit = 1ull << 32;

  CAlteraJtagConfig();
  virtual ~CAlteraJtagConfig();
  CAlteraJtagConfig(const CAlteraJtagConfig&) = delete;
  CAlteraJtagConfig& operator=(const CAlteraJtagConfig&) = delete;

  // Take over / hand back the JTAG pins (the pin driver's).
  virtual BOOL Open() { return TRUE; }
  virtual BOOL Close() { return TRUE; }
  // Play the program file's action "READ", "PROGRAM" or "VERIFY". TRUE only when the
  // file's CRC matches, the pins opened and closed, and the run ended with status 0 and
  // exit code 0; a file whose CRC does not match is refused before the chain is touched.
  virtual BOOL ReadDevice();
  // "PROGRAM" between the parallel-port cable's writes, with the exit code shown.
  virtual BOOL ProgramAndShowResult();
  virtual BOOL ProgramDevice();
  virtual BOOL VerifyDevice();
  // Kept for the slot order; nothing calls them.
  virtual BOOL Reserved6() { return TRUE; }
  virtual BOOL Reserved7(ULONG /*ulA*/, ULONG /*ulB*/) { return TRUE; }
  virtual BOOL SetTck(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetTms(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetTdi(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL GetTdo(ULONG* /*pulLevel*/) { return TRUE; }
  // One TCK cycle: TMS, TDI, TDO sampled while TCK is low (when ulRead), TCK high, low.
  // Returns the TDO level read (0 when not read).
  virtual ULONG ClockTap(ULONG ulTms, ULONG ulTdi, ULONG ulRead);
  // Waits at least the time asked for, in whole milliseconds on the SDK clock.
  virtual void DelayMicroseconds(LONG lMicroseconds);
  // The milliseconds DelayMicroseconds sleeps: rounded up, at least 1.
  static uint32_t DelayMilliseconds(LONG lMicroseconds);

  // The program file of the next operation.
  void SetBuffer(unsigned char* pData, ULONG ulSize);
  void SetFileName(const std::string& strPath);
  // What the last operation's run gave (status, exit code, error address; -1 for a value
  // the run did not produce).
  LONG GetLastStatus() const { return m_lLastStatus; }
  LONG GetLastExitCode() const { return m_lLastExitCode; }
  LONG GetLastErrorAddress() const { return m_lLastErrorAddress; }

  // ---- The byte-code player (StaplPlayer.cpp) ---------------------------------------
  // The program to play and its action, for a run started directly. The program is not
  // copied: it must outlive the run.
  void SetProgram(const unsigned char* pProgram, LONG lSize);
  void SetAction(const char* pszAction) { m_pszAction = pszAction; }
  void SetRunLimit(uint64_t ullSteps) { m_ullRunLimit = ullSteps; }
  // Plays m_pszAction of m_pProgram. Writes the format version (1 or 2) once the file is
  // longer than 52 bytes, the exit code only when the program ends normally and the
  // error address only when an instruction fails. With bReset the TAP is left in IDLE
  // when its state is known. Returns the status.
  LONG RunByteCode(BOOL bReset, LONG* plErrorAddress, LONG* plExitCode, LONG* plFormatVersion);
  // The file's stored and computed CRC (either pointer may be null): 0, 2 or 9.
  LONG ComputeProgramCrc(uint16_t* pusExpected, uint16_t* pusComputed);
  // Unpacks a compressed Boolean array; the unpacked length, or 0 when the stream is
  // longer than the destination or broken.
  ULONG UnpackArray(const unsigned char* pSource, ULONG ulSourceSize, unsigned char* pDestination,
                    ULONG ulDestinationSize, ULONG ulFormat);
  // The next ulBits (at most 16) of the packed stream, first bit in bit 0. Reading past
  // the source sets m_bPackedOverrun and gives 0 bits.
  ULONG ReadPackedBits(const unsigned char* pSource, ULONG ulBits);

  // ---- The TAP and scan layer (AlteraJtagTap.cpp) ----------------------------------
  // Bit arrays: bit i lies in byte i / 8 at position i % 8, shifted bit 0 first.
  LONG InitTapState();
  void ResetTapToIdle();
  LONG MoveTapToState(LONG lTarget);
  LONG WaitClockCycles(LONG lCycles, LONG lWaitState);
  LONG WaitMicroseconds(LONG lMicroseconds, LONG lWaitState);
  LONG SetDrPreamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource);
  LONG SetDrPostamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource);
  LONG SetIrPreamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource);
  LONG SetIrPostamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource);
  LONG ScanData(ULONG ulCount, const unsigned char* pSource, ULONG ulStart);
  LONG ScanInstruction(ULONG ulCount, const unsigned char* pSource, ULONG ulStart);
  LONG ScanDataCapture(ULONG ulCount, const unsigned char* pSource, ULONG ulStart, unsigned char* pCapture,
                       ULONG ulCaptureStart);
  LONG ScanInstructionCapture(ULONG ulCount, const unsigned char* pSource, ULONG ulStart, unsigned char* pCapture,
                              ULONG ulCaptureStart);
  void ReleaseScanBuffers(BOOL bReset);
  // Entry modes 0 (from IDLE), 1 (from DRPAUSE), 2 (from IRPAUSE); FALSE for another.
  BOOL ShiftDr(ULONG ulMode, uint64_t ullCount, const unsigned char* pBits, unsigned char* pCapture);
  BOOL ShiftIr(ULONG ulMode, uint64_t ullCount, const unsigned char* pBits, unsigned char* pCapture);
  static void BuildScanBuffer(unsigned char* pDestination, const unsigned char* pPreamble, ULONG ulPreambleBits,
                              const unsigned char* pSource, ULONG ulStart, ULONG ulCount,
                              const unsigned char* pPostamble, ULONG ulPostambleBits);
  static void ExtractCapturedBits(const unsigned char* pScanBuffer, unsigned char* pCapture, ULONG ulCaptureStart,
                                  ULONG ulPreambleBits, ULONG ulCount);
  void SetDrStopState(LONG lState) { m_lDrStopState = lState; }
  void SetIrStopState(LONG lState) { m_lIrStopState = lState; }
  LONG GetTapState() const { return m_lTapState; }
  // Clocks the layer has issued since the last InitTapState.
  uint64_t GetClockCount() const { return m_ullClocks; }

 protected:
  // One read, program or verify: CRC checked, pins opened, the action played, pins
  // closed; the program file is closed on every path.
  BOOL RunAction(const char* pszOperation, const char* pszAction);
  // Opens the program file and checks its CRC; on failure the file is closed again.
  BOOL LoadProgram(const char* pszOperation);
  // Plays the action of the loaded program on the opened pins and records its status,
  // exit code and error address; TRUE when it ended with status 0 and exit code 0.
  // *plExitCode: the exit code the run gave (0 when it gave none).
  BOOL PlayAction(const char* pszAction, LONG* plExitCode);
  void ForgetProgram();

  CAlteraCpldProgramFile* m_pProgramFile;
  const unsigned char* m_pProgram = nullptr;
  LONG m_lProgramSize = 0;
  const char* m_pszAction = nullptr;

 private:
  struct Amble {
    ULONG ulBits = 0;
    std::vector<unsigned char> bits;
  };
  struct ScanBuffer {
    ULONG ulCapacityBits = 0;  // a multiple of 8
    std::vector<unsigned char> bits;
  };
  LONG SetAmble(Amble& amble, ULONG ulCount, ULONG ulStart, const unsigned char* pSource);
  ULONG Clock(ULONG ulTms, ULONG ulTdi, ULONG ulRead) {
    ++m_ullClocks;
    return ClockTap(ulTms, ulTdi, ulRead);
  }
  LONG Scan(BOOL bData, ULONG ulCount, const unsigned char* pSource, ULONG ulStart, unsigned char* pCapture,
            ULONG ulCaptureStart);
  BOOL Shift(BOOL bData, ULONG ulMode, uint64_t ullCount, const unsigned char* pBits, unsigned char* pCapture);

  // TAP and scan state of one run.
  LONG m_lTapState = kTapUndetermined;
  LONG m_lDrStopState = kTapIdle;
  LONG m_lIrStopState = kTapIdle;
  Amble m_DrPreamble, m_DrPostamble, m_IrPreamble, m_IrPostamble;
  ScanBuffer m_DrScanBuffer, m_IrScanBuffer;
  uint64_t m_ullClocks = 0;

  // Unpacking state.
  ULONG m_ulPackedSize = 0;
  ULONG m_ulPackedIndex = 0;
  ULONG m_ulPackedBitsLeft = 8;
  BOOL m_bPackedOverrun = FALSE;

  uint64_t m_ullRunLimit = kDefaultRunLimit;
  LONG m_lLastStatus = -1;
  LONG m_lLastExitCode = -1;
  LONG m_lLastErrorAddress = -1;
};

// The card's pin driver (ConfigPinWindow.h): TCK, TDI and TMS in the pin word, TDO on
// USERI.
class CNx2200ioCpldConfig : public CAlteraJtagConfig {
 public:
  static constexpr ULONG kPinTck = 0x400;
  static constexpr ULONG kPinTdi = 0x800;
  static constexpr ULONG kPinTms = 0x1000;
  static constexpr ULONG kPinTdoSelect = 0x380;  // set before TDO is read
  static constexpr ULONG kPinWordInitial = 0x13AC;

  CNx2200ioCpldConfig(ULONG ulCardNumber, CPlxPciBridge* pPciBridge)
      : m_Pins(ulCardNumber, pPciBridge, kPinWordInitial) {}
  ~CNx2200ioCpldConfig() override = default;

  BOOL Open() override;
  BOOL Close() override;
  BOOL SetTck(ULONG ulLevel) override;
  BOOL SetTms(ULONG ulLevel) override;
  BOOL SetTdi(ULONG ulLevel) override;
  BOOL GetTdo(ULONG* pulLevel) override;

  ULONG GetPinState() const { return m_Pins.GetPinState(); }

 private:
  void DrivePinsIdle();

  CConfigPinWindow m_Pins;
};
