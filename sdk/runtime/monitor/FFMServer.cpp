// The framed record area over a platform shared mapping. The other side is another
// process: every length and header word read from the area is checked before use.
#include "FFMServer.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr DWORD kFrameBytes = kFFMDataOffset + 1;  // the header as written, with its last byte
constexpr size_t kSignatureAt = 0, kFlagAt = 4, kSizeAt = 8, kReservedAt = 12;

// The header words sit at 4-byte aligned offsets of a page-aligned view.
DWORD LoadWord(unsigned char* pView, size_t offset) {
  return std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(pView + offset)).load(std::memory_order_acquire);
}

void StoreWord(unsigned char* pView, size_t offset, DWORD value) {
  std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(pView + offset)).store(value, std::memory_order_release);
}

std::string MapName(const char* szMapName) {
  return szMapName && *szMapName ? std::string(szMapName) : std::string(kFFMDefaultMapName);
}

}  // namespace

CFFMServer::CFFMServer(const char* szMapName, DWORD dwSize) { Create(szMapName, dwSize); }

CFFMServer::~CFFMServer() { Close(); }

BOOL CFFMServer::Fail(DWORD dwError) {
  m_dwLastError = dwError;
  return FALSE;
}

BOOL CFFMServer::FailSystem() {
  const DWORD dwError = errno ? DWORD(errno) : DWORD(EIO);
  Close();
  return Fail(dwError);
}

// Takes over a mapping handle and maps dwSize bytes of it (0: all of it).
BOOL CFFMServer::Attach(nxplat::Handle hMapping, DWORD dwSize) {
  m_hMapping = hMapping;
  const size_t available = nxplat::MappingSize(hMapping);
  void* pView = nxplat::MappingView(hMapping);
  if (dwSize == 0) dwSize = available > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(available);
  if (!pView || available < dwSize || dwSize < kFrameBytes) {
    errno = EINVAL;
    return FailSystem();
  }
  m_pView = static_cast<unsigned char*>(pView);
  m_dwSize = dwSize;
  return TRUE;
}

BOOL CFFMServer::Create(const char* szMapName, DWORD dwSize) {
  Close();
  m_strMapName = MapName(szMapName);
  if (dwSize == 0) dwSize = kFFMDefaultSize;
  if (dwSize < kFrameBytes) {
    errno = EINVAL;
    return FailSystem();
  }
  // An area of this name made by another process of ours is mapped as it is.
  errno = 0;
  nxplat::Handle hMapping = nxplat::CreateSharedMapping(m_strMapName, dwSize);
  if (!hMapping) return FailSystem();
  if (!Attach(hMapping, dwSize)) return FALSE;
  m_bCreated = TRUE;
  return TRUE;
}

BOOL CFFMServer::Open(const char* szMapName, DWORD dwSize) {
  Close();
  m_strMapName = MapName(szMapName);
  errno = 0;
  nxplat::Handle hMapping = nxplat::OpenSharedMapping(m_strMapName);
  if (!hMapping) {
    if (errno == 0) errno = ENOENT;
    return FailSystem();
  }
  if (!Attach(hMapping, dwSize)) return FALSE;
  m_bOpened = TRUE;
  return TRUE;
}

void CFFMServer::Close() {
  if (m_hMapping) nxplat::CloseObject(m_hMapping);
  ResetMembers();
}

void CFFMServer::ResetMembers() {
  m_hMapping = nullptr;
  m_pView = nullptr;
  m_strMapName.clear();
  m_dwSize = 0;
  m_bCreated = FALSE;
  m_bOpened = FALSE;
}

BOOL CFFMServer::ReadData(DWORD /*dwFlag*/, DWORD dwSize, PVOID pData) {
  if (!m_pView) return Fail(kFFMErrorNoView);
  if (dwSize > GetCapacity()) return Fail(kFFMErrorTooLong);
  if (dwSize > 0 && !pData) return Fail(kFFMErrorNoData);
  if (dwSize > 0) std::memcpy(pData, m_pView + kFFMDataOffset, dwSize);
  return TRUE;
}

BOOL CFFMServer::WriteData(DWORD dwFlag, DWORD dwSize, const void* pData) {
  if (!m_pView) return Fail(kFFMErrorNoView);
  if (dwFlag == 0) return Fail(kFFMErrorNoRecord);
  if (dwSize > 0 && !pData) return Fail(kFFMErrorNoData);
  if (dwSize > GetCapacity()) return Fail(kFFMErrorTooLong);
  if (dwSize > 0) std::memcpy(m_pView + kFFMDataOffset, pData, dwSize);
  else m_pView[kFFMDataOffset] = 0;
  std::memset(m_pView + kReservedAt, 0, kFFMDataOffset - kReservedAt);
  StoreWord(m_pView, kSignatureAt, kFFMSignature);
  StoreWord(m_pView, kSizeAt, dwSize);
  StoreWord(m_pView, kFlagAt, dwFlag);
  return TRUE;
}

BOOL CFFMServer::GetDataSize(DWORD* pdwSize) {
  if (pdwSize) *pdwSize = 0;
  if (!m_pView) return Fail(kFFMErrorNoView);
  if (!pdwSize) return Fail(kFFMErrorNoData);
  const DWORD dwFlag = LoadWord(m_pView, kFlagAt);
  const DWORD dwSignature = LoadWord(m_pView, kSignatureAt);
  const DWORD dwSize = LoadWord(m_pView, kSizeAt);
  if (dwSignature != kFFMSignature) return Fail(kFFMErrorBadSignature);
  if (dwFlag == 0) return Fail(kFFMErrorNoRecord);
  *pdwSize = dwSize;
  return TRUE;
}
