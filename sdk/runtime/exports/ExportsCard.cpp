// The exports of the card table, the card's identity and versions: counting, opening
// and closing cards, card type, serial number and the three version words.
#include <cinttypes>
#include <memory>

#include "Card.h"
#include "ExportFrame.h"
#include "Nx4400io.h"
#include "PciBridge.h"
#include "SdkApi.h"

namespace {

void CloseCardAtUnload(CNx4400ioCard* pCard) {
  pCard->CloseCard(TRUE);
  delete pCard;
}

// A card already open here stays as it is; a failed open leaves the number empty.
BOOL OpenCardNumber(UINT uiCardNumber) {
  auto life = LockCardLife(uiCardNumber);
  if (IsCardPublished(uiCardNumber)) return TRUE;
  SetUnloadCardCloser(&CloseCardAtUnload);
  auto pCard = std::make_unique<CNx4400ioCard>(uiCardNumber);
  if (!pCard->OpenCard(TRUE)) return FALSE;
  PublishCard(uiCardNumber, pCard.release());
  return TRUE;
}

// The version exports: the word is stored and logged only when the read succeeded.
template <class Read>
BOOL VersionExport(const ExportFrame& frame, UINT* puiVersion, UINT uiCardNumber, Read read) {
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(frame, "puiVersion", puiVersion)) return FALSE;
    UINT uiVersion = 0;
    if (!(api.*read)(&uiVersion)) return FALSE;
    *puiVersion = uiVersion;
    line.Format("%s uiCardNumber=%d Version=%x", frame.pszName, AsInt(uiCardNumber), uiVersion);
    return TRUE;
  });
}

}  // namespace

extern "C" {

// Counts the cards through a bridge object of its own; building it starts the log's
// default name afresh, so the lines go to the file of this minute.
BOOL NX4K_CALL Corvane_Nx4kio_GetTotalCardNumber(UINT* puiTotalCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetTotalCardNumber", __LINE__, ExportLog::EntryResult};
  CNx4400ioPciBridge bridge;
  WriteEntryLine(kFrame);
  if (RefuseNullArgument(kFrame, "puiTotalCardNumber", puiTotalCardNumber)) return FALSE;
  const BOOL result = bridge.GetCardNumber(puiTotalCardNumber);
  ExportLine line;
  line.Format("%s uiTotalCardNumber=%d result=%d", kFrame.pszName, AsInt(*puiTotalCardNumber), result);
  WriteExportLine(line.Text());
  return result;
}

BOOL NX4K_CALL Corvane_Nx4kio_CardIsOpened(BOOL* pbIsOpened, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_CardIsOpened", __LINE__, ExportLog::ResultOnly};
  return RunCardExport(kFrame, uiCardNumber, [&](CNx4400ioCard& card, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "pbIsOpened", pbIsOpened)) return FALSE;
    const BOOL result = card.CardIsOpened(pbIsOpened);
    line.Format("%s uiCardNumber=%d  bIsOpened=%d result=%d", kFrame.pszName, AsInt(uiCardNumber), *pbIsOpened, result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_OpenCard(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_OpenCard", __LINE__, ExportLog::EntryResult};
  WriteEntryLine(kFrame);
  if (uiCardNumber >= kCardTableSize) return FALSE;
  const BOOL result = OpenCardNumber(uiCardNumber);
  ExportLine line;
  line.Format("%s uiCardNumber=%d  result=%d", kFrame.pszName, AsInt(uiCardNumber), result);
  WriteExportLine(line.Text());
  return result;
}

// New calls on the number fail from the start of the close; the close waits for the
// calls already inside, then closes and destroys the card.
BOOL NX4K_CALL Corvane_Nx4kio_CloseCard(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_CloseCard", __LINE__, ExportLog::EntryResult};
  WriteEntryLine(kFrame);
  if (uiCardNumber >= kCardTableSize) return FALSE;
  auto life = LockCardLife(uiCardNumber);
  std::unique_ptr<CNx4400ioCard> pCard(WithdrawCard(uiCardNumber));
  if (!pCard) return FALSE;
  const BOOL result = pCard->CloseCard(TRUE);
  pCard.reset();
  ExportLine line;
  line.Format("%s uiCardNumber=%d  result=%d", kFrame.pszName, AsInt(uiCardNumber), result);
  WriteExportLine(line.Text());
  return result;
}

BOOL NX4K_CALL Corvane_Nx4kio_GetCardTypeNumber(UINT* puiCardTypeNo, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetCardTypeNumber", __LINE__, ExportLog::CheckedEntry};
  return GetValueExport(kFrame, uiCardNumber, "puiCardTypeNo", puiCardTypeNo,
                        "%s uiCardNumber=%d  uiCardTypeNo=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetCardTypeNumber(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetSerialNumber(ULONG* pulSerialNumber, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetSerialNumber", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "pulSerialNumber", pulSerialNumber)) return FALSE;
    const BOOL result = api.GetSerialNumber(pulSerialNumber);
    line.Format("%s uiCardNumber=%d ulSerialNumber=%x result=%d", kFrame.pszName, AsInt(uiCardNumber), *pulSerialNumber,
                result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetBoardVersion(UINT* puiVersion, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetBoardVersion", __LINE__, ExportLog::VersionOnSuccess};
  return VersionExport(kFrame, puiVersion, uiCardNumber, &CSdkApi::GetBoardVersion);
}

BOOL NX4K_CALL Corvane_Nx4kio_GetFPGAVersion(UINT* puiVersion, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetFPGAVersion", __LINE__, ExportLog::VersionOnSuccess};
  return VersionExport(kFrame, puiVersion, uiCardNumber, &CSdkApi::GetFPGAVersion);
}

BOOL NX4K_CALL Corvane_Nx4kio_GetDriverVersion(UINT* puiVersion, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetDriverVersion", __LINE__, ExportLog::VersionOnSuccess};
  return VersionExport(kFrame, puiVersion, uiCardNumber, &CSdkApi::GetDriverVersion);
}

}  // extern "C"
