// The CPLD programmer's operations: one action of the program file per run, the
// one-clock primitive and the coarse wait.
#include "AlteraJtagConfig.h"

#include <cstdio>

#include <nxplatform/clock.h>
#include <nxplatform/message_sink.h>

#include "JtagCable.h"
#include "LogFile.h"

namespace {

// The cable's port-2 values around a run.
constexpr ULONG kCablePort = 2;
constexpr ULONG kCableEnable = 0x0C;
constexpr ULONG kCableRelease = 0x0E;

}  // namespace

CAlteraJtagConfig::CAlteraJtagConfig() : m_pProgramFile(new CAlteraCpldProgramFile) {}

CAlteraJtagConfig::~CAlteraJtagConfig() {
  m_pProgramFile->Close();
  delete m_pProgramFile;
}

void CAlteraJtagConfig::SetBuffer(unsigned char* pData, ULONG ulSize) { m_pProgramFile->SetBuffer(pData, ulSize); }

void CAlteraJtagConfig::SetFileName(const std::string& strPath) { m_pProgramFile->SetFileName(strPath); }

ULONG CAlteraJtagConfig::ClockTap(ULONG ulTms, ULONG ulTdi, ULONG ulRead) {
  // The repeats are the only time that passes between pin changes. TDO is sampled
  // while TCK is low, before the rising edge.
  ULONG ulTdo = 0;
  for (ULONG i = 0; i < kPinRepeats; ++i) SetTms(ulTms);
  for (ULONG i = 0; i < kPinRepeats; ++i) SetTdi(ulTdi);
  if (ulRead) {
    for (ULONG i = 0; i < kPinRepeats; ++i) GetTdo(&ulTdo);
  }
  for (ULONG i = 0; i < kPinRepeats; ++i) SetTck(1);
  for (ULONG i = 0; i < kPinRepeats; ++i) SetTck(0);
  return ulTdo;
}

uint32_t CAlteraJtagConfig::DelayMilliseconds(LONG lMicroseconds) {
  // A wait in a programming algorithm is a minimum: rounded up to whole milliseconds.
  return lMicroseconds <= 0 ? 1u : static_cast<uint32_t>((int64_t(lMicroseconds) + 999) / 1000);
}

void CAlteraJtagConfig::DelayMicroseconds(LONG lMicroseconds) { nxplat::SleepMs(DelayMilliseconds(lMicroseconds)); }

void CAlteraJtagConfig::ForgetProgram() {
  m_pProgramFile->Close();
  m_pProgram = nullptr;
  m_lProgramSize = 0;
}

BOOL CAlteraJtagConfig::LoadProgram(const char* pszOperation) {
  if (!m_pProgramFile->Open(0)) {
    g_LogFile.Write("CAlteraJtagConfig::%s the program file cannot be read", pszOperation);
    return FALSE;
  }
  unsigned char* pData = nullptr;
  ULONG ulSize = 0;
  m_pProgramFile->GetBuffer(&pData);
  m_pProgramFile->GetSize(&ulSize);
  if (pData != nullptr && ulSize > 0 && ulSize <= CFpgaProgramFile::kMaxSize) {
    SetProgram(pData, static_cast<LONG>(ulSize));
  } else {
    SetProgram(nullptr, 0);
  }
  // A file that is not whole is refused before the chain is touched.
  uint16_t usExpected = 0, usComputed = 0;
  const LONG lStatus = ComputeProgramCrc(&usExpected, &usComputed);
  if (lStatus != kStatusOk) {
    if (lStatus == kStatusCrcMismatch) {
      g_LogFile.Write("CAlteraJtagConfig::%s the program file's CRC does not match (stored %04X, computed %04X)",
                      pszOperation, usExpected, usComputed);
    } else {
      g_LogFile.Write("CAlteraJtagConfig::%s the program file is not a byte-code file", pszOperation);
    }
    m_lLastStatus = lStatus;
    ForgetProgram();
    return FALSE;
  }
  return TRUE;
}

BOOL CAlteraJtagConfig::RunAction(const char* pszOperation, const char* pszAction) {
  m_lLastStatus = m_lLastExitCode = m_lLastErrorAddress = -1;
  if (!LoadProgram(pszOperation)) return FALSE;
  if (!Open()) {
    g_LogFile.Write("CAlteraJtagConfig::%s the JTAG pins cannot be opened", pszOperation);
    ForgetProgram();
    return FALSE;
  }
  LONG lExitCode = 0;
  const BOOL bPlayed = PlayAction(pszAction, &lExitCode);
  const BOOL bClosed = Close();
  ForgetProgram();
  if (!bPlayed) {
    g_LogFile.Write("CAlteraJtagConfig::%s action %s failed: status %d, exit code %d, error address %d", pszOperation,
                    pszAction, static_cast<int>(m_lLastStatus), static_cast<int>(m_lLastExitCode),
                    static_cast<int>(m_lLastErrorAddress));
    return FALSE;
  }
  return bClosed;
}

BOOL CAlteraJtagConfig::PlayAction(const char* pszAction, LONG* plExitCode) {
  m_pszAction = pszAction;
  LONG lErrorAddress = -1, lExitCode = 0, lFormatVersion = 0;
  const LONG lStatus = RunByteCode(TRUE, &lErrorAddress, &lExitCode, &lFormatVersion);
  m_lLastStatus = lStatus;
  m_lLastExitCode = lStatus == kStatusOk ? lExitCode : -1;
  m_lLastErrorAddress = lErrorAddress;
  *plExitCode = lExitCode;
  // A run that says failure, by its status or by the program's exit code, is one.
  return lStatus == kStatusOk && lExitCode == 0 ? TRUE : FALSE;
}

BOOL CAlteraJtagConfig::ReadDevice() { return RunAction("ReadDevice", "READ"); }

BOOL CAlteraJtagConfig::ProgramDevice() { return RunAction("ProgramDevice", "PROGRAM"); }

BOOL CAlteraJtagConfig::VerifyDevice() { return RunAction("VerifyDevice", "VERIFY"); }

BOOL CAlteraJtagConfig::ProgramAndShowResult() {
  // Nothing of an earlier run is reported for this one, whichever way it ends.
  m_lLastStatus = m_lLastExitCode = m_lLastErrorAddress = -1;
  InitCableDriver();  // a cable that failed the check fails at the first write
  if (!WriteCablePort(kCablePort, kCableEnable)) return FALSE;
  // From here on the cable is given back on every path.
  const auto releaseCable = [] {
    const BOOL bWritten = WriteCablePort(kCablePort, kCableRelease);
    CloseCableDriver();
    return bWritten;
  };
  if (!LoadProgram("ProgramAndShowResult")) {
    releaseCable();
    return FALSE;
  }
  if (!Open()) {
    ForgetProgram();
    releaseCable();
    return FALSE;
  }
  LONG lExitCode = 0;
  const BOOL bPlayed = PlayAction("PROGRAM", &lExitCode);
  char szResult[32];
  std::snprintf(szResult, sizeof szResult, "Result : %d", static_cast<int>(lExitCode));
  nxplat::ShowMessage(szResult);
  const BOOL bClosed = Close();
  ForgetProgram();
  const BOOL bReleased = releaseCable();
  if (!bPlayed) {
    g_LogFile.Write("CAlteraJtagConfig::ProgramAndShowResult failed: status %d, exit code %d, error address %d",
                    static_cast<int>(m_lLastStatus), static_cast<int>(m_lLastExitCode),
                    static_cast<int>(m_lLastErrorAddress));
    return FALSE;
  }
  return bClosed && bReleased ? TRUE : FALSE;
}
