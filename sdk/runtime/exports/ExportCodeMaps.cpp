/*
 * Translates signal codes between the exports' public numbering and the internal one by a linear
 * search over fixed pair tables, and answers each map's fallback for a code its table lacks.
 */
#include "ExportCodeMaps.h"

namespace {

constexpr UINT kInternalReference = 128;

constexpr CodePair kSyncPairs[] = {{128, 128}, {0, 0}, {32, 16}, {4, 35}};
constexpr CodePair kVideoPairs[] = {{0, 0}, {1, 1}, {2, 2}, {4, 35}, {5, 8}, {6, 9}, {7, 10}};
constexpr CodePair kAudioPairs[] = {{0, 0}, {2, 1}, {1, 16}};
constexpr CodePair kInputStatusPairs[] = {{0, 0}, {1, 1}, {2, 2}, {32, 16}, {4, 35}};

}  // namespace

UINT CCodeMap::ToInternal(UINT uiPublic) const {
  for (std::size_t i = 0; i < m_nPairs; ++i)
    if (m_pPairs[i].uiPublic == uiPublic) return m_pPairs[i].uiInternal;
  return m_uiInternalFallback;
}

UINT CCodeMap::ToPublic(UINT uiInternal) const {
  for (std::size_t i = 0; i < m_nPairs; ++i)
    if (m_pPairs[i].uiInternal == uiInternal) return m_pPairs[i].uiPublic;
  return m_uiPublicFallback;
}

// Sync and input status fall back to 128 in both directions, video and audio to 0; the constructor
// takes each table's element count from its array type.
const CCodeMap SyncSourceMap(kSyncPairs, kInternalReference, kInternalReference);
const CCodeMap VideoSourceMap(kVideoPairs, 0, 0);
const CCodeMap AudioSourceMap(kAudioPairs, 0, 0);
const CCodeMap InputStatusSourceMap(kInputStatusPairs, kInternalReference, kInternalReference);
