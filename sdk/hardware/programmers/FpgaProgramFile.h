// The byte stream through which the configuration programmers read the image they
// write into a configuration device and store what they read back from it. A stream
// works over a named file or over a memory block the caller owns; a read-mode open
// loads the whole content into a buffer of the stream's own.
#pragma once

#include <cstdio>
#include <string>

#include "NxTypes.h"

class CFpgaProgramFile {
 public:
  // The largest file, block or written stream accepted. Configuration images are at
  // most a few megabytes (2 MiB for the largest serial flash); anything far beyond that
  // is not an image and is not loaded into memory.
  static constexpr ULONG kMaxSize = 16u * 1024u * 1024u;

  CFpgaProgramFile() = default;
  virtual ~CFpgaProgramFile();
  CFpgaProgramFile(const CFpgaProgramFile&) = delete;
  CFpgaProgramFile& operator=(const CFpgaProgramFile&) = delete;

  // Memory source: the caller's block of ulSize bytes, read by a read-mode open and
  // filled by the Close of a write-mode one. Ignored while the stream is open.
  virtual void SetBuffer(unsigned char* pData, ULONG ulSize);
  // File source. Ignored while the stream is open.
  virtual void SetFileName(const std::string& strPath);
  // 0 = read, nonzero = write. Fails (and changes nothing) while already open.
  virtual BOOL Open(ULONG ulWriteMode);
  // Never fails; the source stays set so the stream can be opened again.
  virtual void Close();
  virtual BOOL GetSize(ULONG* pulSize);
  // Only on a read-mode stream, within the content loaded at Open.
  virtual BOOL Read(unsigned char* pBuffer, ULONG ulCount);
  // Only on a write-mode stream; a memory source is bounded by the block's size.
  virtual BOOL Write(const unsigned char* pBuffer, ULONG ulCount);
  virtual void SeekToBegin();
  virtual BOOL GetBuffer(unsigned char** ppData);

  // Pushes what was written to a file to the system and reports whether every write
  // reached it (a full disk shows only here). TRUE for every other kind of stream.
  BOOL Flush();
  // A write to the file was refused by the system (latched until the next Open).
  BOOL WriteFailed() const { return m_bWriteFailed; }
  BOOL IsOpen() const { return m_bOpen; }
  ULONG GetPosition() const { return m_ulPosition; }

 private:
  BOOL OpenFileForReading();
  void FreeData();

  std::string m_strPath;
  std::FILE* m_pFile = nullptr;
  ULONG m_ulOpenMode = 0;
  ULONG m_ulSize = 0;
  unsigned char* m_pucData = nullptr;
  BOOL m_bFromFile = TRUE;
  unsigned char* m_pucSource = nullptr;
  ULONG m_ulPosition = 0;
  BOOL m_bOpen = FALSE;
  BOOL m_bWriteFailed = FALSE;
};

// The stream of the serial-flash programmer.
class CAlteraFpgaProgramFile : public CFpgaProgramFile {
 public:
  CAlteraFpgaProgramFile() = default;
  ~CAlteraFpgaProgramFile() override = default;
};

// The stream of the CPLD programmer.
class CAlteraCpldProgramFile : public CFpgaProgramFile {
 public:
  CAlteraCpldProgramFile() = default;
  ~CAlteraCpldProgramFile() override = default;
};
