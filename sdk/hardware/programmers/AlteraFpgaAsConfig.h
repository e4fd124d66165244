// The programmer of the card's serial configuration flash (EPCS1, EPCS4 or EPCS16) and
// of the FPGA's reload from it. The host drives the active-serial pins itself through
// the PCI bridge: CAlteraFpgaAsConfig speaks the flash's protocol over abstract pin
// operations; CNx2200ioFpgaConfig drives those pins on the card (each pin change is one
// write into the BAR 2 window whose word index carries the levels; DATA comes back on
// the bridge's USERI input).
//
// Every operation opens the card's bridge itself and closes it again, so it runs on a
// bridge object that is not open. Progress and results are texts on standard output;
// another thread may poll GetProgress while an operation runs.
#pragma once

#include <mutex>
#include <string>

#include <nxplatform/device_io.h>

#include "ConfigPinWindow.h"
#include "FpgaProgramFile.h"
#include "NxTypes.h"

class CPlxPciBridge;

class CAlteraFpgaAsConfig {
 public:
  // m_ulOperation codes.
  static constexpr ULONG kOperationNone = 0;
  static constexpr ULONG kOperationProgram = 1;
  static constexpr ULONG kOperationRead = 2;
  static constexpr ULONG kOperationVerify = 3;

  // Flash commands.
  static constexpr unsigned char kCmdWriteEnable = 0x06;
  static constexpr unsigned char kCmdPageProgram = 0x02;
  static constexpr unsigned char kCmdReadStatus = 0x05;
  static constexpr unsigned char kCmdBulkErase = 0xC7;
  static constexpr unsigned char kCmdReadBytes = 0x03;
  static constexpr unsigned char kCmdReadSiliconId = 0xAB;

  // Status register: write in progress; and the bits by which a part says its last
  // erase or page program failed (the EPCS parts keep them at 0).
  static constexpr unsigned char kStatusBusy = 0x01;
  static constexpr unsigned char kStatusEraseFailed = 0x20;
  static constexpr unsigned char kStatusProgramFailed = 0x40;

  // What reading passes to CheckSiliconId in place of an image size.
  static constexpr ULONG kNoImageSize = 255;
  // CheckSiliconId's result for an image larger than the flash.
  static constexpr int kWrongProgrammingFile = -20;

  // Longest wait for the flash's write-in-progress bit: above the parts' worst-case
  // page-program time (5 ms) and bulk-erase times (6, 10 and 40 s), with margin for a
  // slow bus.
  static constexpr ULONG kPageProgramBoundMs = 500;
  static ULONG BulkEraseBoundMs(ULONG ulDensityMbit);

  CAlteraFpgaAsConfig();
  virtual ~CAlteraFpgaAsConfig();
  CAlteraFpgaAsConfig(const CAlteraFpgaAsConfig&) = delete;
  CAlteraFpgaAsConfig& operator=(const CAlteraFpgaAsConfig&) = delete;

  virtual BOOL Open() { return TRUE; }
  virtual BOOL Close() { return TRUE; }
  // The whole flash into the stream.
  virtual BOOL ReadDevice();
  // Erase, program and verify from the stream.
  virtual BOOL ProgramAndVerify();
  virtual BOOL ProgramDevice();
  virtual BOOL VerifyDevice();
  // Makes the FPGA reload its configuration from the flash.
  virtual BOOL Reconfigure();
  virtual BOOL GetProgress(ULONG* pulOperation, ULONG* pulPercent);
  virtual BOOL ReconfigureAndReset();
  virtual BOOL CloseAndReset() { return TRUE; }
  virtual BOOL GetDataOut(ULONG* /*pulLevel*/) { return TRUE; }
  virtual BOOL SetDclk(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetNConfig(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetAsdi(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetNcs(ULONG /*ulLevel*/) { return TRUE; }
  virtual BOOL SetNce(ULONG /*ulLevel*/) { return TRUE; }
  // Kept for the slot order; nothing calls them.
  virtual BOOL Reserved1(ULONG /*ulA*/) { return TRUE; }
  virtual BOOL Reserved2(ULONG /*ulA*/, ULONG /*ulB*/, ULONG /*ulC*/) { return TRUE; }
  virtual BOOL Reserved3(ULONG /*ulA*/, ULONG /*ulB*/) { return TRUE; }
  virtual BOOL Reserved4(ULONG /*ulA*/) { return TRUE; }
  // Called after each command phase; a pin driver that batches writes sends them here.
  virtual BOOL FlushPins() { return TRUE; }

  // The source (image) or destination (read-back) of the next operation.
  void SetBuffer(unsigned char* pData, ULONG ulSize);
  void SetFileName(const std::string& strPath);

  ULONG GetDensityMbit() const { return m_ulDensityMbit; }
  ULONG GetDeviceSize() const { return m_ulDeviceSize; }

 protected:
  BOOL ProgramStart();
  BOOL ProgramDone();
  int CheckSiliconId(ULONG ulImageSize);
  BOOL BulkErase();
  BOOL ProgramPages(ULONG ulSize);
  BOOL ReadPages();
  BOOL VerifyPages(ULONG ulSize);
  BOOL Finish();

  BOOL SendByteLsbFirst(unsigned char ucByte);
  BOOL SendByteMsbFirst(unsigned char ucByte);
  BOOL ReadByteLsbFirst(unsigned char* pucByte);
  BOOL ReadByteMsbFirst(unsigned char* pucByte);
  static unsigned char ReverseBits(unsigned char ucByte);
  BOOL ReadFileByte(unsigned char* pucByte);

 private:
  BOOL SendBit(ULONG ulBit);
  BOOL ReadBit(ULONG* pulBit);
  BOOL SendCommand(unsigned char ucCommand);
  BOOL SendAddress(ULONG ulAddress);
  // Reads status bytes, within the frame the caller opened, until the write-in-progress
  // bit clears; FALSE when it has not within the bound. The last status read comes back.
  BOOL WaitWhileBusy(ULONG ulBoundMs, const char* pszWhat, unsigned char* pucStatus = nullptr);
  // Waits in a frame of its own until a part busy with an operation it was given before
  // (by a programmer that died) is done; a part that does not answer (DATA high) is
  // left to the silicon ID.
  BOOL WaitUntilIdle();
  void SetProgress(ULONG ulOperation, ULONG ulPercent);
  // Opens the image for an operation that writes or compares the flash; refuses a
  // missing or empty one before the card is touched.
  BOOL OpenImage(const char* pszOperation, ULONG* pulSize);
  BOOL RunImageOperation(const char* pszOperation, BOOL bProgram, BOOL bVerify);

  CAlteraFpgaProgramFile* m_pProgramFile;
  ULONG m_ulOperation = kOperationNone;
  ULONG m_ulProgress = 0;
  ULONG m_ulDensityMbit = 0;
  ULONG m_ulDeviceSize = 0;
  std::mutex* m_pLock;
};

// The card's pin driver (ConfigPinWindow.h): nCE, nCONFIG, ASDI, nCS and DCLK in the pin
// word, DATA on USERI.
class CNx2200ioFpgaConfig : public CAlteraFpgaAsConfig {
 public:
  static constexpr ULONG kPinNce = 0x04;
  static constexpr ULONG kPinNConfig = 0x08;
  static constexpr ULONG kPinAsdi = 0x10;
  static constexpr ULONG kPinNcs = 0x20;
  static constexpr ULONG kPinDclk = 0x40;
  static constexpr ULONG kPinDataSelect = 0x300;  // set before DATA is read
  static constexpr ULONG kPinWordInitial = 0x132C;

  CNx2200ioFpgaConfig(ULONG ulCardNumber, CPlxPciBridge* pPciBridge)
      : m_Pins(ulCardNumber, pPciBridge, kPinWordInitial) {}
  ~CNx2200ioFpgaConfig() override = default;

  BOOL Open() override;
  BOOL Close() override;
  BOOL CloseAndReset() override;
  BOOL GetDataOut(ULONG* pulLevel) override;
  BOOL SetDclk(ULONG ulLevel) override;
  BOOL SetNConfig(ULONG ulLevel) override;
  BOOL SetAsdi(ULONG ulLevel) override;
  BOOL SetNcs(ULONG ulLevel) override;
  BOOL SetNce(ULONG ulLevel) override;

  ULONG GetPinState() const { return m_Pins.GetPinState(); }

 private:
  void DrivePinsIdle();

  CConfigPinWindow m_Pins;
};
