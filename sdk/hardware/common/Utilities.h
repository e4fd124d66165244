// Small utilities of the card layer: block copies and fills of frame-sized buffers,
// the SDK version word and the error-trace hook.
#pragma once

#include <cstddef>

#include "NxTypes.h"

// n counts 32-bit words. The pair routines move n/2 64-bit words (nothing when n < 2),
// the block routines n/4 blocks of 16 bytes (nothing when n < 4). Any alignment is
// accepted; a null pointer does nothing.
void CopyDwordPairs(void* pDestination, const void* pSource, size_t n);
void FillDwordPairs(void* pDestination, ULONG ulValue, size_t n);
void CopyBlocks16(void* pDestination, const void* pSource, size_t n);
void FillBlocks16(void* pDestination, ULONG ulValue, size_t n);

// Stores the SDK version word (major 23-16, minor 15-8, revision 7-0); 0 for null.
BOOL GetSdkVersion(UINT* puiVersion);

// Hook for DMA and capture errors: builds the trace text and drops it.
class CErrorTrace {
 public:
  static BOOL Report(const char* pszModule, const char* pszFunction, const char* pszMessage, int nFirst, int nSecond);
};
