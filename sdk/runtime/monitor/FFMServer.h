// A named shared-memory area that carries one framed record at a time: another local
// process writes a request record into it, this process answers with a reply record in
// the same place. The area is a platform shared mapping: owner-only (the namespace
// folder is 0700, the object 0600), alive while any process holds it, zero-filled when
// made afresh. There is no file-backed variant; shared memory backs every area.
//
// The frame at the start of the view (little-endian):
//   0  dwSignature  kFFMSignature
//   4  dwFlag       nonzero while a record is present
//   8  dwDataSize   bytes of data
//  12  19 bytes     reserved, written as 0
//  31  the data     (so its 32-bit words are not 4-byte aligned)
// The writer stores the data first and the three header words last, each with release
// order, so a reader that sees a new header word also sees the data behind it.
#pragma once

#include <string>

#include <nxplatform/kernel_objects.h>

#include "NxTypes.h"

inline constexpr DWORD kFFMSignature = 0x1211DBFFu;
inline constexpr DWORD kFFMDataOffset = 31;
inline constexpr DWORD kFFMDefaultSize = 65536;
inline constexpr const char* kFFMDefaultMapName = "_KVT_MAP_";

// What GetLastError reports besides a system error (an errno value).
inline constexpr DWORD kFFMErrorNoRecord = 0xE00001FFu;      // flag 0, or WriteData given flag 0
inline constexpr DWORD kFFMErrorNoView = 0xE00002FFu;        // nothing mapped
inline constexpr DWORD kFFMErrorBadSignature = 0xE00003FFu;  // the frame is not ours
inline constexpr DWORD kFFMErrorNoData = 1784;               // data length above 0 without data
inline constexpr DWORD kFFMErrorTooLong = 122;               // data longer than the area holds

class CFFMServer {
 public:
  CFFMServer() = default;
  // Creates at once (see Create); GetBuffer tells whether it worked.
  CFFMServer(const char* szMapName, DWORD dwSize);
  virtual ~CFFMServer();
  CFFMServer(const CFFMServer&) = delete;
  CFFMServer& operator=(const CFFMServer&) = delete;

  // Creates the named area, or maps it when it exists already (at least dwSize bytes).
  // A null or empty name is kFFMDefaultMapName; size 0 is kFFMDefaultSize; an area must
  // hold the frame and one data byte (32 bytes). Any failure leaves the object closed.
  BOOL Create(const char* szMapName, DWORD dwSize);
  // Maps an existing area; size 0 maps the whole of it. Fails when no live area has
  // the name or it is smaller than dwSize.
  BOOL Open(const char* szMapName, DWORD dwSize);
  void Close();

  PVOID GetBuffer() const { return m_pView; }
  DWORD GetSize() const { return m_dwSize; }
  // The largest record's data: the area less the header.
  DWORD GetCapacity() const { return m_dwSize > kFFMDataOffset ? m_dwSize - kFFMDataOffset : 0; }
  DWORD GetLastError() const { return m_dwLastError; }
  BOOL IsCreated() const { return m_bCreated; }
  BOOL IsOpened() const { return m_bOpened; }

  // Copies dwSize bytes of the record's data; the header is not looked at (dwFlag is
  // not used).
  BOOL ReadData(DWORD dwFlag, DWORD dwSize, PVOID pData);
  // Writes a whole record: data, then the header {kFFMSignature, dwFlag, dwSize}.
  BOOL WriteData(DWORD dwFlag, DWORD dwSize, const void* pData);
  // The data length of the record present; *pdwSize is 0 on every failure.
  BOOL GetDataSize(DWORD* pdwSize);

 private:
  BOOL Fail(DWORD dwError);
  BOOL FailSystem();
  BOOL Attach(nxplat::Handle hMapping, DWORD dwSize);
  void ResetMembers();

  nxplat::Handle m_hMapping = nullptr;
  unsigned char* m_pView = nullptr;
  std::string m_strMapName;
  DWORD m_dwSize = 0;
  BOOL m_bCreated = FALSE;
  BOOL m_bOpened = FALSE;
  DWORD m_dwLastError = 0;
};
