#include "FpgaProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <nxplatform/files.h>

CFpgaProgramFile::~CFpgaProgramFile() {
  // The owner closes the stream before it deletes it; one that did not must not leak
  // the buffer or leave written bytes unflushed.
  Close();
}

void CFpgaProgramFile::SetBuffer(unsigned char* pData, ULONG ulSize) {
  if (m_bOpen) return;  // Close would copy back into a block of another size
  m_pucSource = pData;
  m_ulSize = ulSize;
  m_bFromFile = FALSE;
}

void CFpgaProgramFile::SetFileName(const std::string& strPath) {
  if (m_bOpen) return;
  m_strPath = strPath;
  m_bFromFile = TRUE;
}

BOOL CFpgaProgramFile::Open(ULONG ulWriteMode) {
  if (m_bOpen) return FALSE;  // the open content stays as it is
  m_ulOpenMode = ulWriteMode;
  m_ulPosition = 0;
  m_bWriteFailed = FALSE;

  if (m_bFromFile) {
    if (m_strPath.empty()) return FALSE;
    if (ulWriteMode == 0) return OpenFileForReading();
    m_pFile = std::fopen(m_strPath.c_str(), "w+b");
    if (!m_pFile) return FALSE;
    m_bOpen = TRUE;
    return TRUE;
  }

  if (m_ulSize > kMaxSize) return FALSE;
  if (!m_pucSource && m_ulSize != 0) return FALSE;
  // One byte at least, so that an empty block still has a buffer to point at.
  m_pucData = new (std::nothrow) unsigned char[m_ulSize ? m_ulSize : 1];
  if (!m_pucData) return FALSE;
  if (ulWriteMode == 0 && m_ulSize != 0) std::memcpy(m_pucData, m_pucSource, m_ulSize);
  m_bOpen = TRUE;
  return TRUE;
}

BOOL CFpgaProgramFile::OpenFileForReading() {
  // Without waiting, and a regular file only: a FIFO or device would block the open or
  // feed for ever, and only a regular file has a length to trust.
  const int fd = nxplat::OpenRegularFile(m_strPath, O_RDONLY);
  if (fd < 0) return FALSE;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxSize) {
    close(fd);
    return FALSE;
  }
  const ULONG ulLength = static_cast<ULONG>(st.st_size);
  unsigned char* pucData = new (std::nothrow) unsigned char[ulLength ? ulLength : 1];
  if (!pucData) {
    close(fd);
    return FALSE;
  }
  // The whole file or nothing: a short read (the file shrank, an I/O error) or a file
  // that grew since its length was taken is not the image.
  ULONG ulGot = 0;
  bool bFailed = false;
  while (ulGot < ulLength) {
    const ssize_t n = read(fd, pucData + ulGot, ulLength - ulGot);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bFailed = true;
      break;
    }
    ulGot += static_cast<ULONG>(n);
  }
  unsigned char ucMore = 0;
  ssize_t nMore;
  do {
    nMore = bFailed ? 0 : read(fd, &ucMore, 1);
  } while (nMore < 0 && errno == EINTR);
  close(fd);
  if (bFailed || nMore != 0) {
    delete[] pucData;
    return FALSE;
  }
  m_pucData = pucData;
  m_ulSize = ulLength;
  m_bOpen = TRUE;
  return TRUE;
}

void CFpgaProgramFile::Close() {
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  // A write into memory reaches the caller's block only now; the position never
  // passes the block's size, so the copy stays inside it.
  if (m_bOpen && !m_bFromFile && m_ulOpenMode != 0 && m_pucSource && m_pucData && m_ulPosition != 0) {
    std::memcpy(m_pucSource, m_pucData, m_ulPosition);
  }
  FreeData();
  m_bOpen = FALSE;
}

void CFpgaProgramFile::FreeData() {
  delete[] m_pucData;
  m_pucData = nullptr;
}

BOOL CFpgaProgramFile::GetSize(ULONG* pulSize) {
  if (!pulSize) return FALSE;
  *pulSize = m_ulSize;
  return TRUE;
}

BOOL CFpgaProgramFile::Read(unsigned char* pBuffer, ULONG ulCount) {
  if (!m_bOpen || m_ulOpenMode != 0 || !m_pucData) return FALSE;
  // Compared as remaining room, so that a huge count cannot wrap past the end.
  if (ulCount > m_ulSize - m_ulPosition) return FALSE;
  if (ulCount == 0) return TRUE;
  if (!pBuffer) return FALSE;
  std::memcpy(pBuffer, m_pucData + m_ulPosition, ulCount);
  m_ulPosition += ulCount;
  return TRUE;
}

BOOL CFpgaProgramFile::Write(const unsigned char* pBuffer, ULONG ulCount) {
  if (!m_bOpen || m_ulOpenMode == 0) return FALSE;
  const ULONG ulLimit = m_bFromFile ? kMaxSize : m_ulSize;
  if (ulCount > ulLimit - m_ulPosition) return FALSE;
  if (ulCount == 0) return TRUE;
  if (!pBuffer) return FALSE;
  if (m_bFromFile) {
    if (!m_pFile || std::fwrite(pBuffer, 1, ulCount, m_pFile) != ulCount) {
      m_bWriteFailed = TRUE;
      return FALSE;
    }
  } else {
    std::memcpy(m_pucData + m_ulPosition, pBuffer, ulCount);
  }
  m_ulPosition += ulCount;
  return TRUE;
}

void CFpgaProgramFile::SeekToBegin() {
  if (m_pFile && m_ulOpenMode != 0) std::fseek(m_pFile, 0, SEEK_SET);
  m_ulPosition = 0;
}

BOOL CFpgaProgramFile::GetBuffer(unsigned char** ppData) {
  if (!ppData) return FALSE;
  *ppData = m_pucData;
  return TRUE;
}

BOOL CFpgaProgramFile::Flush() {
  if (!m_bOpen || !m_bFromFile || m_ulOpenMode == 0 || !m_pFile) return TRUE;
  if (std::fflush(m_pFile) != 0) m_bWriteFailed = TRUE;
  if (std::ferror(m_pFile)) m_bWriteFailed = TRUE;
  return m_bWriteFailed ? FALSE : TRUE;
}
