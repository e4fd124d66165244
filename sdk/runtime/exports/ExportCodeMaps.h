// The public signal codes of the exports and the internal codes of board support, both
// ways. A code a map does not know goes to the map's fallback.
#pragma once

#include <cstddef>

#include "NxTypes.h"

struct CodePair {
  UINT uiPublic;
  UINT uiInternal;
};

class CCodeMap {
 public:
  template <std::size_t N>
  constexpr CCodeMap(const CodePair (&pairs)[N], UINT uiInternalFallback, UINT uiPublicFallback)
      : m_pPairs(pairs), m_nPairs(N), m_uiInternalFallback(uiInternalFallback), m_uiPublicFallback(uiPublicFallback) {}

  UINT ToInternal(UINT uiPublic) const;
  UINT ToPublic(UINT uiInternal) const;

 private:
  const CodePair* m_pPairs;
  std::size_t m_nPairs;
  UINT m_uiInternalFallback;
  UINT m_uiPublicFallback;
};

// Sync: 128 internal, 0 composite, 32 genlock (internal 16), 4 SDI (internal 35).
extern const CCodeMap SyncSourceMap;
// Video source: 0 CVBS, 1 S-Video, 2 YUV, 4 SDI (35), 5/6/7 composite on Y, U, V (8-10).
extern const CCodeMap VideoSourceMap;
// Audio source: 0 RCA, 2 XLR (1), 1 SDI (16).
extern const CCodeMap AudioSourceMap;
// The sources of the input-status query: the sync codes and the video codes 0-2 (the
// public 128 is answered without the card).
extern const CCodeMap InputStatusSourceMap;
// Video relays are numbered 10 and 11 at the exports.
constexpr UINT kPublicVideoRelayBase = 10;
