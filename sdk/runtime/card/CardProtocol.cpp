// The card's cross-process open and close protocol (CBaseCard). See Card.h.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include <nxplatform/clock.h>
#include <nxplatform/system.h>

#include "BoardSupport.h"
#include "Card.h"
#include "CardMainFunc.h"
#include "LogFile.h"

namespace {

std::string Formatted(const char* pszFormat, const std::string& strPrefix, UINT uiNumber) {
  char text[64];
  std::snprintf(text, sizeof text, pszFormat, uiNumber);
  return strPrefix + text;
}

// A registration's mapping holds the process id, for whoever looks at the namespace.
// It stands for its process alone: a child made by fork holds none of it, so a
// registration ends with its process whatever the process's children do (even the
// open that tests another's, should a fork come meanwhile).
constexpr size_t kRegistrationBytes = sizeof(int64_t);
constexpr nxplat::OnFork kRegistrationOnFork = nxplat::OnFork::ParentOnly;

// The settings pass of a process's first open: each EEPROM byte read once, from the
// bring-up to the end of the main function's start, which takes the sync mode and key
// delay in force, reading the stored ones (and, on a blank part, the bytes that tell a
// blank settings area) only when the bring-up has not applied them yet. A process that
// joins a card already up finds them in force and reads no byte. Each byte costs 20 ms.
class CSettingsPass {
 public:
  explicit CSettingsPass(CBoardSupport* pBoard) : m_pBoard(pBoard) { m_pBoard->BeginSettingsPass(); }
  ~CSettingsPass() { m_pBoard->EndSettingsPass(); }
  CSettingsPass(const CSettingsPass&) = delete;
  CSettingsPass& operator=(const CSettingsPass&) = delete;

 private:
  CBoardSupport* m_pBoard;
};

// Saving off for the length of a scope: re-applied settings are not written back.
class CSavingOff {
 public:
  explicit CSavingOff(CBoardSupport* pBoard) : m_pBoard(pBoard), m_bSaved(pBoard->GetSaveSettings()) {
    pBoard->SetSaveSettings(FALSE);
  }
  ~CSavingOff() { m_pBoard->SetSaveSettings(m_bSaved); }
  CSavingOff(const CSavingOff&) = delete;
  CSavingOff& operator=(const CSavingOff&) = delete;

 private:
  CBoardSupport* m_pBoard;
  BOOL m_bSaved;
};

// Video relays 0-3, then audio relays 0-3, to normal; FALSE at the first that fails.
BOOL SetRelaysNormal(CBoardSupport* pBoard) {
  for (UINT r = 0; r < 4; ++r)
    if (!pBoard->SetVideoRelayMode(r, 1)) return FALSE;
  for (UINT r = 0; r < 4; ++r)
    if (!pBoard->SetAudioRelayMode(r, 1)) return FALSE;
  return TRUE;
}

}  // namespace

CBaseCard::CBaseCard(UINT uiCardNumber) : m_uiCardNumber(uiCardNumber) {}

// A card object that never closed (its process is ending) lets go of its named objects;
// the kernel would drop them with the process anyway.
CBaseCard::~CBaseCard() {
  if (m_hRegistration) nxplat::CloseObject(m_hRegistration);
  if (m_hFileMapping) nxplat::CloseObject(m_hFileMapping);
  if (m_pCardMutex) nxplat::CloseObject(m_pCardMutex);
}

BOOL CBaseCard::Reserved0() { return TRUE; }
BOOL CBaseCard::Reserved1() { return TRUE; }
BOOL CBaseCard::OnReleaseFileMapping() { return TRUE; }
BOOL CBaseCard::OnAttachOpenedCard() { return TRUE; }
BOOL CBaseCard::OnFileMappingMapped() { return TRUE; }
void CBaseCard::SetCardNumber(UINT uiCardNumber) { m_uiCardNumber = uiCardNumber; }

// ---- The card mutex -----------------------------------------------------------------------

BOOL CBaseCard::LockCard() {
  if (!m_pCardMutex) {
    m_strMutexName = Formatted("CardBoardInfMutex%x", m_strCardName, m_uiCardNumber);
    m_pCardMutex = nxplat::CreateNamedMutex(m_strMutexName, false);
    if (!m_pCardMutex) {
      g_LogFile.Write("card %u: the card mutex cannot be made", m_uiCardNumber);
      return FALSE;
    }
  }
  const nxplat::WaitResult result = nxplat::WaitOn(m_pCardMutex, nxplat::kInfinite);
  if (result == nxplat::WaitResult::Abandoned) {
    g_LogFile.Write("card %u: the card mutex was left by a process that died; taken over", m_uiCardNumber);
  }
  if (result == nxplat::WaitResult::Signalled || result == nxplat::WaitResult::Abandoned) return TRUE;
  g_LogFile.Write("card %u: the card mutex cannot be taken", m_uiCardNumber);
  return FALSE;
}

void CBaseCard::UnlockCard() { nxplat::ReleaseNamedMutex(m_pCardMutex); }

// ---- Registrations ------------------------------------------------------------------------

std::string CBaseCard::RegistrationName(uint32_t uiSerial) const {
  return Formatted("CardUser%u_", m_strCardName, m_uiCardNumber) + std::to_string(uiSerial);
}

UINT CBaseCard::OtherLiveUsers() {
  if (!m_pShareData) return 0;
  UINT uiOthers = 0;
  for (stCardUser& user : m_pShareData->users) {
    if (user.uiSerial == 0 || user.uiSerial == m_uiRegistrationSerial) continue;
    // Opening a registration succeeds only while its process holds it.
    if (nxplat::Handle h = nxplat::OpenSharedMapping(RegistrationName(user.uiSerial), kRegistrationOnFork)) {
      nxplat::CloseObject(h);
      ++uiOthers;
    } else {
      g_LogFile.Write("card %u: process %d ended without closing the card; no longer counted", m_uiCardNumber,
                      user.iPid);
      user = stCardUser{};
    }
  }
  return uiOthers;
}

BOOL CBaseCard::Register() {
  OtherLiveUsers();  // frees the entries of dead processes
  // Killed processes' registrations outlive the block that listed them (a block made
  // afresh starts its serials again): their files go now, not when a serial comes round.
  // A block that existed lists its dead users, whose files the check above removed.
  if (m_bMappingCreator) nxplat::RemoveUnheldMappings(Formatted("CardUser%u_", m_strCardName, m_uiCardNumber));
  stCardUser* pEntry = nullptr;
  for (stCardUser& user : m_pShareData->users) {
    if (user.uiSerial == 0) {
      pEntry = &user;
      break;
    }
  }
  if (!pEntry) {
    g_LogFile.Write("card %u: %u processes have the card open; no room for another", m_uiCardNumber,
                    stCardShareData::kMaxUsers);
    return FALSE;
  }
  // A fresh serial names a mapping nobody holds (the serial 0 marks a free entry).
  for (int tries = 0; tries < 4 && !m_hRegistration; ++tries) {
    uint32_t uiSerial = ++m_pShareData->uiNextSerial;
    if (uiSerial == 0) uiSerial = ++m_pShareData->uiNextSerial;
    bool bExisted = false;
    nxplat::Handle h =
        nxplat::CreateSharedMapping(RegistrationName(uiSerial), kRegistrationBytes, &bExisted, kRegistrationOnFork);
    if (!h) break;
    if (bExisted) {
      nxplat::CloseObject(h);
      continue;
    }
    const int64_t llPid = getpid();
    std::memcpy(nxplat::MappingView(h), &llPid, sizeof llPid);
    m_hRegistration = h;
    m_uiRegistrationSerial = uiSerial;
  }
  if (!m_hRegistration) {
    g_LogFile.Write("card %u: this process cannot register as a user of the card", m_uiCardNumber);
    return FALSE;
  }
  *pEntry = stCardUser{m_uiRegistrationSerial, int32_t(getpid())};
  return TRUE;
}

void CBaseCard::Unregister() {
  if (m_pShareData) {
    for (stCardUser& user : m_pShareData->users)
      if (user.uiSerial == m_uiRegistrationSerial && m_uiRegistrationSerial != 0) user = stCardUser{};
  }
  if (m_hRegistration) nxplat::CloseObject(m_hRegistration);
  m_hRegistration = nullptr;
  m_uiRegistrationSerial = 0;
}

// ---- The shared block -------------------------------------------------------------------------

BOOL CBaseCard::CreateCardFileMapping() {
  m_strFileMappingName = Formatted("CardFileMappingObject%d", m_strCardName, m_uiCardNumber);
  bool bExisted = false;
  m_hFileMapping = nxplat::CreateSharedMapping(m_strFileMappingName, sizeof(stCardShareData), &bExisted);
  if (!m_hFileMapping) {
    nxplat::DebugOutput(m_strFileMappingName);
    g_LogFile.Write("card %u: the shared block %s cannot be made", m_uiCardNumber, m_strFileMappingName.c_str());
    return FALSE;
  }
  // A new block starts zero-filled: nobody holds the card.
  m_bMappingCreator = bExisted ? FALSE : TRUE;
  m_pShareData = static_cast<stCardShareData*>(nxplat::MappingView(m_hFileMapping));
  if (!m_pShareData || !OnFileMappingMapped()) {
    ReleaseFileMapping();
    return FALSE;
  }
  m_pBoardSupport->AttachSettingsInForce(&m_pShareData->settingsInForce);
  return TRUE;
}

void CBaseCard::ReleaseFileMapping() {
  if (m_pBoardSupport) m_pBoardSupport->AttachSettingsInForce(nullptr);
  m_pShareData = nullptr;
  if (m_hFileMapping) nxplat::CloseObject(m_hFileMapping);
  m_hFileMapping = nullptr;
}

BOOL CBaseCard::InitialCardBoardInfo() {
  CBoardSupport* pBoard = m_pBoardSupport;
  if (!pBoard->InitialPciBridge(m_bFirstOpenInSystem)) return FALSE;
  m_uiPciDeviceId = pBoard->GetPciDeviceId();
  if (!pBoard->MapCardMemory() || !pBoard->GetHostBridgeType(&m_uiHostBridgeType)) return FALSE;
  if (m_bFirstOpenInSystem) {
    if (!pBoard->GetCardVersion(&m_uiCardVersion)) {
      g_LogFile.Write("%s", "getcard version err");
      return FALSE;
    }
    if (!pBoard->GetBoardVersion(&m_uiBoardVersion)) {
      g_LogFile.Write("%s", "getboard version err");
      return FALSE;
    }
    m_pShareData->uiBoardVersion = m_uiBoardVersion;
  } else {
    // The board version the bring-up read: a joining process reads nothing from the
    // EEPROM, whose bytes cost 20 ms each.
    m_uiCardVersion = m_uiBoardVersion = m_pShareData->uiBoardVersion;
    pBoard->AdoptBoardVersion(m_uiBoardVersion);
  }
  if (!pBoard->GetFPGAVersion(&m_uiFpgaVersion)) {
    g_LogFile.Write("%s", "getfpga version err");
    return FALSE;
  }
  if (!pBoard->GetDriverVersion(&m_uiDriverVersion)) {
    g_LogFile.Write("%s", "getdriver version err");
    return FALSE;
  }
  return TRUE;
}

// ---- Open ----------------------------------------------------------------------------------------

BOOL CBaseCard::CardInitial(UINT uiCardType, UINT uiFlags, CCardMainFunc* pMainFunc, CBoardSupport* pBoardSupport,
                            CDmaManager* /*pDmaManager*/) {
  m_pCardMainFunc = pMainFunc;
  m_pBoardSupport = pBoardSupport;
  CBoardSupport* pBoard = pBoardSupport;
  if (uiFlags & kFlagOffline) {
    m_bOffline = TRUE;
    pBoard->SetOfflineMode();
    pMainFunc->SetOfflineMode();
  }
  if (uiFlags & kFlagKeepRelays) pBoard->SetRelayPolicy(1);
  m_uiMode = uiFlags & kModeMask;
  pBoard->SetOpenCardType(uiCardType, m_uiMode);
  pMainFunc->SetOpenCardType(uiCardType, m_uiMode);
  pBoard->SetCardName(m_strCardName);

  // Processes meet on a card only in one namespace root: where this one looks is said
  // once, at its first open, so that a program that did not meet another shows why.
  static std::atomic<bool> s_rootSaid{false};
  if (!s_rootSaid.exchange(true)) g_LogFile.Write("Namespace root: %s", nxplat::NamespaceRoot().c_str());

  // The card's state lives from the start of the first open in the system to the end of
  // the last close, as a powered card's does: this process holds the card's device from
  // before it decides whether it joins (so that the state it joins cannot go with the
  // process that held it) until its last close has ended.
  const BOOL bHoldsDevice = m_uiOpenCountInProcess == 0 ? TRUE : FALSE;
  if (bHoldsDevice && !pBoard->HoldCardDevice()) {
    g_LogFile.Write("card %u: the card's device cannot be opened", m_uiCardNumber);
    return FALSE;
  }
  if (!LockCard()) {
    if (bHoldsDevice) pBoard->ReleaseCardDevice();
    return FALSE;
  }
  m_bFirstOpenInProcess = m_uiOpenCountInProcess == 0 ? TRUE : FALSE;
  ++m_uiOpenCountInProcess;
  UINT uiStoredSync = 0;
  std::optional<CSettingsPass> pass;
  if (m_bFirstOpenInProcess) {
    pass.emplace(pBoard);
    bool bBridgeTried = false, bBroughtUp = false;
    BOOL bOk = CreateCardFileMapping() && Register();
    if (bOk) {
      // First in the system when nobody else holds the card, or when a bring-up was
      // left half done (its process died under the card mutex).
      const UINT uiOthers = OtherLiveUsers();
      const uint32_t uiState = m_pShareData->uiCardState;
      if (uiState == stCardShareData::kCardBringingUp || uiState == stCardShareData::kCardShuttingDown) {
        g_LogFile.Write("card %u: a process died bringing the card up or down; the card is brought up again",
                        m_uiCardNumber);
      }
      m_bFirstOpenInSystem = (uiOthers == 0 || uiState != stCardShareData::kCardUp) ? TRUE : FALSE;
    }
    if (bOk && m_bFirstOpenInSystem) {
      m_pShareData->uiCardState = stCardShareData::kCardBringingUp;
      m_pShareData->settingsInForce.Forget();
      // The FPGA reloads its configuration from the flash: only here, where nobody else
      // streams on the card.
      if (!pBoard->ReconfigureFpga()) g_LogFile.Write("card %u: the FPGA reload failed", m_uiCardNumber);
      nxplat::SleepMs(kReloadSettleMs);
      bBridgeTried = true;
      bOk = InitialCardBoardInfo();
      if (bOk) {
        bBroughtUp = true;
        bOk = pBoard->CardDeviceInitial();
      }
      if (bOk) {
        CSavingOff savingOff(pBoard);
        bOk = pBoard->RestoreSettings();
        pBoard->GetSyncMode(&uiStoredSync);
        // In force for the processes that join from here on: the sync mode the restore
        // applied (the stored one, should the card have refused it) and the stored key
        // delay, both read in this pass already.
        UINT uiInForce = 0;
        pBoard->GetAppliedSyncMode(&uiInForce);
        pBoard->GetKeyDelayInForce(&uiInForce);
      }
      // The card starts with its relays normal, before another process can join and set
      // one; a joining process leaves them as the others set them.
      if (bOk && pBoard->GetRelayPolicy() == 0) bOk = SetRelaysNormal(pBoard);
      if (bOk) m_pShareData->uiCardState = stCardShareData::kCardUp;
    } else if (bOk) {
      bBridgeTried = true;
      bOk = InitialCardBoardInfo() && OnAttachOpenedCard();
    }
    if (!bOk) {
      UndoFailedAttach(bBridgeTried, bBroughtUp);
      return FALSE;
    }
    m_pShareData->uiOpenCount = OtherLiveUsers() + 1;
  }
  UnlockCard();
  pBoard->FlushMessages();

  const BOOL bFinished = FinishOpen(uiStoredSync);
  pass.reset();
  if (!bFinished) {
    CardUninitial();
    return FALSE;
  }
  return TRUE;
}

void CBaseCard::UndoFailedAttach(bool bBridgeTried, bool bBroughtUp) {
  CBoardSupport* pBoard = m_pBoardSupport;
  if (bBroughtUp) pBoard->CardDeviceUninitial();
  if (bBridgeTried) pBoard->ClosePciBridge(m_bFirstOpenInSystem);
  if (m_pShareData && m_bFirstOpenInSystem) m_pShareData->uiCardState = stCardShareData::kCardDown;
  Unregister();
  if (m_pShareData) m_pShareData->uiOpenCount = OtherLiveUsers();
  ReleaseFileMapping();
  m_uiOpenCountInProcess = 0;
  m_bFirstOpenInProcess = TRUE;
  m_bFirstOpenInSystem = FALSE;
  UnlockCard();
  nxplat::CloseObject(m_pCardMutex);
  m_pCardMutex = nullptr;
  pBoard->ReleaseCardDevice();
  pBoard->FlushMessages();
}

BOOL CBaseCard::FinishOpen(UINT uiStoredSync) {
  CBoardSupport* pBoard = m_pBoardSupport;
  m_pCardMainFunc->SetPciIdentity(m_uiPciDeviceId, m_uiHostBridgeType);
  if (!m_pCardMainFunc->Initial(m_bFirstOpenInSystem, m_bFirstOpenInProcess)) return FALSE;
  // The stored sync source goes on again once the card has settled, without writing a
  // fallback (a reference that does not lock) over the stored choice. A joining process
  // leaves the sync as the card runs it: re-applying it would stop the genlock under the
  // others' streams.
  if (m_bFirstOpenInSystem) {
    nxplat::SleepMs(kSyncReapplyDelayMs);
    CSavingOff savingOff(pBoard);
    pBoard->SetSyncMode(uiStoredSync);
  }
  return TRUE;
}

// ---- Close --------------------------------------------------------------------------------------

BOOL CBaseCard::CardUninitial() {
  CBoardSupport* pBoard = m_pBoardSupport;
  BOOL bOk = TRUE;
  // Without the mutex the close still tears down this process's part, but cannot tell
  // whether it is the last: the card is left up.
  const BOOL bLocked = LockCard();
  if (!bLocked) bOk = FALSE;
  if (m_uiOpenCountInProcess > 0) --m_uiOpenCountInProcess;
  m_bLastCloseInProcess = m_uiOpenCountInProcess == 0 ? TRUE : FALSE;
  const UINT uiOthers = bLocked ? OtherLiveUsers() : 1;
  m_bLastCloseInSystem = (m_bLastCloseInProcess && uiOthers == 0) ? TRUE : FALSE;

  if (!m_pCardMainFunc->Uninitial(m_bLastCloseInSystem, m_bLastCloseInProcess)) bOk = FALSE;
  if (m_bLastCloseInProcess) {
    if (!OnReleaseFileMapping()) bOk = FALSE;
    if (m_bLastCloseInSystem) {
      if (m_pShareData) m_pShareData->uiCardState = stCardShareData::kCardShuttingDown;
      if (!pBoard->CardDeviceUninitial()) bOk = FALSE;
    }
    if (!pBoard->ClosePciBridge(m_bLastCloseInSystem)) bOk = FALSE;
    if (m_pShareData) {
      if (m_bLastCloseInSystem) m_pShareData->uiCardState = stCardShareData::kCardDown;
      m_pShareData->uiOpenCount = uiOthers;
    }
    Unregister();
    ReleaseFileMapping();
    if (m_bLastCloseInSystem) m_bMappingCreator = TRUE;
    m_bFirstOpenInProcess = TRUE;
    m_bFirstOpenInSystem = FALSE;
  }
  if (bLocked) UnlockCard();
  if (m_pCardMutex) nxplat::CloseObject(m_pCardMutex);
  m_pCardMutex = nullptr;
  if (m_bLastCloseInProcess) pBoard->ReleaseCardDevice();
  pBoard->FlushMessages();
  return bOk;
}
