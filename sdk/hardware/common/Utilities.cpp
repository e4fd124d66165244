/*
 * Implements the word-count copy and fill routines, the version query and the error-trace hook. A
 * copy is one memcpy of whole pairs or whole blocks. A fill builds a 64-bit pattern that holds the
 * value twice and stores it through FillPattern64.
 */
#include "Utilities.h"

#include "Nx4400io.h"  // the SDK version word

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Writes count 8-byte copies of pattern; memcpy keeps unaligned destinations legal and
// lets the compiler use wide stores.
void FillPattern64(unsigned char* p, uint64_t pattern, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(p + i * 8, &pattern, 8);
}

// Puts the value in both halves, so 0x12345678 becomes 0x1234567812345678. Because the halves are
// equal, each 8-byte store leaves the same bytes on any byte order.
uint64_t TwoWords(ULONG ulValue) { return (uint64_t(ulValue) << 32) | ulValue; }

}  // namespace

void CopyDwordPairs(void* pDestination, const void* pSource, size_t n) {
  if (n < 2 || pDestination == nullptr || pSource == nullptr) return;
  // Only whole pairs are copied: n = 5 moves 2 pairs (16 bytes) and leaves the fifth word alone.
  std::memcpy(pDestination, pSource, (n / 2) * 8);
}

void FillDwordPairs(void* pDestination, ULONG ulValue, size_t n) {
  if (n < 2 || pDestination == nullptr) return;
  FillPattern64(static_cast<unsigned char*>(pDestination), TwoWords(ulValue), n / 2);
}

void CopyBlocks16(void* pDestination, const void* pSource, size_t n) {
  if (n < 4 || pDestination == nullptr || pSource == nullptr) return;
  std::memcpy(pDestination, pSource, (n / 4) * 16);
}

void FillBlocks16(void* pDestination, ULONG ulValue, size_t n) {
  if (n < 4 || pDestination == nullptr) return;
  // Two 8-byte stores fill each 16-byte block. For n = 10 that is 2 blocks and 4 stores (32
  // bytes), and words 8 and 9 stay as they were.
  FillPattern64(static_cast<unsigned char*>(pDestination), TwoWords(ulValue), (n / 4) * 2);
}

BOOL GetSdkVersion(UINT* puiVersion) {
  if (puiVersion == nullptr) return FALSE;
  *puiVersion = NX4K_SDK_VERSION;
  return TRUE;
}

BOOL CErrorTrace::Report(const char* pszModule, const char* pszFunction, const char* pszMessage, int nFirst,
                         int nSecond) {
  // The message is text, never a format.
  std::string text = "\n";
  text += pszModule ? pszModule : "";
  text += " - ";
  text += pszFunction ? pszFunction : "";
  text += " - " + std::to_string(nFirst) + " - ";
  text += pszMessage ? pszMessage : "";
  text += " -" + std::to_string(nSecond);
  (void)text;
  return TRUE;
}
