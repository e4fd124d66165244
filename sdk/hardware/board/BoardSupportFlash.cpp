// Board support: the configuration-flash operations, each handed to the card's flash
// programmer. A block or a path is handed over first, then the operation runs.
#include "BoardSupport.h"

#include "AlteraFpgaAsConfig.h"

BOOL CBoardSupport::OpenFpgaFlash() { return m_pFpgaConfig->Open(); }
BOOL CBoardSupport::CloseFpgaFlash() { return m_pFpgaConfig->Close(); }

// Each operation hands the programmer its source or destination first, then runs. The buffer
// pointer and size are passed without checks, and the programmer reads the flash into that buffer.
BOOL CBoardSupport::ReadFpgaFlashToBuffer(PVOID pData, ULONG ulSize) {
  m_pFpgaConfig->SetBuffer(static_cast<unsigned char*>(pData), ulSize);
  return m_pFpgaConfig->ReadDevice();
}

BOOL CBoardSupport::ReadFpgaFlashToFile(const char* pszPath) {
  // Only the file variants reject a null path, and they do so before the programmer is touched.
  if (!pszPath) return FALSE;
  m_pFpgaConfig->SetFileName(pszPath);
  return m_pFpgaConfig->ReadDevice();
}

// Programs the flash from the given buffer and size.
BOOL CBoardSupport::ProgramFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  m_pFpgaConfig->SetBuffer(static_cast<unsigned char*>(pData), ulSize);
  return m_pFpgaConfig->ProgramDevice();
}

BOOL CBoardSupport::ProgramFpgaFlashFromFile(const char* pszPath) {
  if (!pszPath) return FALSE;
  m_pFpgaConfig->SetFileName(pszPath);
  return m_pFpgaConfig->ProgramDevice();
}

// Compares the flash with the buffer and returns the programmer's verdict.
BOOL CBoardSupport::VerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  m_pFpgaConfig->SetBuffer(static_cast<unsigned char*>(pData), ulSize);
  return m_pFpgaConfig->VerifyDevice();
}

BOOL CBoardSupport::VerifyFpgaFlashFromFile(const char* pszPath) {
  if (!pszPath) return FALSE;
  m_pFpgaConfig->SetFileName(pszPath);
  return m_pFpgaConfig->VerifyDevice();
}

// Programming and verification run as one programmer call from the same buffer.
BOOL CBoardSupport::ProgramAndVerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize) {
  m_pFpgaConfig->SetBuffer(static_cast<unsigned char*>(pData), ulSize);
  return m_pFpgaConfig->ProgramAndVerify();
}

BOOL CBoardSupport::ProgramAndVerifyFpgaFlashFromFile(const char* pszPath) {
  if (!pszPath) return FALSE;
  m_pFpgaConfig->SetFileName(pszPath);
  return m_pFpgaConfig->ProgramAndVerify();
}

// Reloads the FPGA from its configuration flash.
BOOL CBoardSupport::ReconfigureFpga() { return m_pFpgaConfig->Reconfigure(); }

BOOL CBoardSupport::GetFpgaFlashProgress(UINT* puiOperation, UINT* puiPercent) {
  // Both out pointers are required; a null one fails before the programmer is asked.
  if (!puiOperation || !puiPercent) return FALSE;
  return m_pFpgaConfig->GetProgress(puiOperation, puiPercent);
}

// Reconfigures the FPGA and resets the card in a single programmer call.
BOOL CBoardSupport::ReconfigureFpgaAndReset() { return m_pFpgaConfig->ReconfigureAndReset(); }
