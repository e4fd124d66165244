// The card object: one card number in one process. It builds and owns every object that
// serves the card (the hardware through CCardHardware, then the DMA manager, the main
// function and the API object) and runs the protocol by which processes share the card.
//
// Sharing. Open and close of a card are serialised across processes by the card mutex
// (card name + "CardBoardInfMutex%x") and decided from a 4 KiB shared block (card name +
// "CardFileMappingObject%d"). Every process that has the card open holds a registration
// of its own in the block, backed by a named mapping of its own whose liveness the
// kernel tracks: a process that dies drops it. Under the card mutex each open and close
// first forgets the registrations of dead processes, so:
// - the first open in the system (no other live registration, or a bring-up some
//   process left half done) reloads the FPGA from its flash, resets the bridge, brings
//   the card up, re-applies the stored settings without saving them and sets the
//   relays to normal (unless asked to keep them);
// - a process that joins a card already up changes nothing the others rely on: no
//   reload, no bridge reset, no frame-memory clear, no relay change, no sync re-apply;
//   it attaches its own chip objects and takes the standard, the relays, the sync mode
//   and the key delay in force from the block, reading nothing from the EEPROM or the
//   FPGA;
// - the last close in the system (no other live registration) shuts the card down.
// A process killed while it holds the card mutex leaves it abandoned: the next opener
// gets it and, when the bring-up was left half done, brings the card up again. Messages
// for the user are delivered only after the card mutex is released.
//
// Within a process: a second open of an open card returns TRUE and builds nothing; a
// failed open is undone completely (nothing stays registered, open or built); a close
// runs every step of the teardown even when one fails, and reports whether all did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nxplatform/kernel_objects.h>

#include "CardHardware.h"
#include "NxTypes.h"
#include "SettingsInForce.h"

class CBoardSupport;
class CCardMainFunc;
class CDmaManager;
class CNx4400ioBoardSupport;
class CNx4400ioMainFunc;
class CNx4400ioSdkApi;

// One process that has the card open: its registration's serial (0: a free entry) and
// its process id (for the log).
struct stCardUser {
  uint32_t uiSerial;
  int32_t iPid;
};

// The card's shared block. Read and written only under the card mutex, but for the
// settings in force.
struct stCardShareData {
  static constexpr uint32_t kMaxUsers = 64;
  // uiCardState
  static constexpr uint32_t kCardDown = 0;
  static constexpr uint32_t kCardBringingUp = 1;  // a first open is bringing it up
  static constexpr uint32_t kCardUp = 2;
  static constexpr uint32_t kCardShuttingDown = 3;

  uint32_t uiOpenCount;  // processes that have the card open (live registrations)
  uint32_t uiCardState;
  uint32_t uiNextSerial;    // serial of the next registration
  uint32_t uiBoardVersion;  // the board version the bring-up read, for joining processes
  stCardUser users[kMaxUsers];
  // The sync mode, key delay, video standard and relays in force, for every process at
  // once: written whole (atomically) whenever one is applied, so they are read and
  // written without the card mutex; forgotten by the first open in the system, whose
  // bring-up applies them.
  stCardSettingsInForce settingsInForce;
  uint8_t reserved[4096 - 16 - kMaxUsers * sizeof(stCardUser) - sizeof(stCardSettingsInForce)];
};
static_assert(sizeof(stCardShareData) == 4096, "the shared block is 4 KiB");
static_assert(offsetof(stCardShareData, settingsInForce) == 16 + stCardShareData::kMaxUsers * sizeof(stCardUser),
              "the settings in force stay where they were; new words come out of the reserved bytes");

class CBaseCard {
 public:
  // Open flags (uiFlags of CardInitial).
  static constexpr UINT kFlagOffline = 0x8000;
  static constexpr UINT kFlagKeepRelays = 0x4000;
  static constexpr UINT kModeMask = 0xFF;
  static constexpr uint32_t kReloadSettleMs = 500;  // after the reload's own wait
  static constexpr uint32_t kSyncReapplyDelayMs = 200;

  explicit CBaseCard(UINT uiCardNumber);
  virtual ~CBaseCard();
  CBaseCard(const CBaseCard&) = delete;
  CBaseCard& operator=(const CBaseCard&) = delete;

  virtual BOOL Reserved0();
  virtual BOOL Reserved1();
  // The open protocol (see above); TRUE when the card is open in this process.
  virtual BOOL CardInitial(UINT uiCardType, UINT uiFlags, CCardMainFunc* pMainFunc, CBoardSupport* pBoardSupport,
                           CDmaManager* pDmaManager);
  // The close protocol; every step runs, TRUE when all succeeded.
  virtual BOOL CardUninitial();
  // Creates or opens the shared block; m_bMappingCreator tells which.
  virtual BOOL CreateCardFileMapping();
  // Maps the shared block, opens the bridge (with its reset and the DMA channels when
  // first in the system), maps the card's memory and reads the host-bridge type and
  // the versions. Under the card mutex, at this process's first open.
  virtual BOOL InitialCardBoardInfo();
  virtual BOOL OnReleaseFileMapping();
  // A process joining a card another process brought up: its own view of the card.
  virtual BOOL OnAttachOpenedCard();
  virtual BOOL OnFileMappingMapped();
  virtual void SetCardNumber(UINT uiCardNumber);

  // Runs fn under the card mutex when no other live process has the card open; FALSE
  // without running it otherwise (the memory tests overwrite the rings).
  template <class F>
  BOOL RunAsOnlyUser(F fn) {
    if (!LockCard()) return FALSE;
    BOOL bResult = FALSE;
    if (OtherLiveUsers() == 0) bResult = fn();
    UnlockCard();
    return bResult;
  }

  UINT m_uiCardNumber;
  std::string m_strCardName;
  UINT m_uiMode = 0;
  CCardMainFunc* m_pCardMainFunc = nullptr;
  CBoardSupport* m_pBoardSupport = nullptr;
  BOOL m_bOpened = FALSE;
  UINT m_uiCardVersion = 0;
  UINT m_uiBoardVersion = 0;
  UINT m_uiFpgaVersion = 0;
  UINT m_uiDriverVersion = 0;
  UINT m_uiPciDeviceId = 0;
  UINT m_uiHostBridgeType = 0;
  std::string m_strFileMappingName;
  BOOL m_bOffline = FALSE;
  BOOL m_bMappingCreator = TRUE;  // no other process held the shared block
  BOOL m_bFirstOpenInProcess = TRUE;
  BOOL m_bFirstOpenInSystem = FALSE;  // decided from the live registrations
  BOOL m_bLastCloseInSystem = FALSE;
  BOOL m_bLastCloseInProcess = FALSE;
  nxplat::Handle m_hFileMapping = nullptr;
  stCardShareData* m_pShareData = nullptr;
  std::string m_strMutexName;
  nxplat::Handle m_pCardMutex = nullptr;
  UINT m_uiOpenCountInProcess = 0;

 protected:
  // The card mutex, waited for without limit. An abandoned mutex (its holder died) is
  // taken all the same, with a log line. FALSE when it cannot be made or waited on.
  BOOL LockCard();
  void UnlockCard();
  // Forgets the entries of dead processes; the live registrations other than this
  // process's own. Card mutex held, block mapped.
  UINT OtherLiveUsers();

 private:
  // This process's registration: a named mapping it holds while the card is open here,
  // and its entry in the block. Card mutex held.
  BOOL Register();
  void Unregister();
  std::string RegistrationName(uint32_t uiSerial) const;
  // Undoes what the steps under the mutex built after one failed: the bring-up, the
  // bridge, the registration, the block. Card mutex held.
  void UndoFailedAttach(bool bBridgeOpen, bool bBroughtUp);
  void ReleaseFileMapping();
  // The steps of an open after the card mutex is released.
  BOOL FinishOpen(UINT uiStoredSyncMode);

  nxplat::Handle m_hRegistration = nullptr;
  uint32_t m_uiRegistrationSerial = 0;
};

class CIoCard : public CBaseCard {
 public:
  using CBaseCard::CBaseCard;
};

class CNx4400ioCard : public CIoCard {
 public:
  static constexpr const char* kCardName = "CorvaneNx4400io";
  static constexpr UINT kOpenCardType = 0x7300;

  explicit CNx4400ioCard(UINT uiCardNumber);
  ~CNx4400ioCard() override;

  // Builds the object graph and, when bInitial, runs the open protocol. An open card
  // returns TRUE at once; a failed open releases everything it built.
  virtual BOOL OpenCard(BOOL bInitial);
  // Runs the close protocol when bRelease, then stops the DMA manager and releases the
  // object graph, whatever the protocol gave; its result.
  virtual BOOL CloseCard(BOOL bRelease);
  BOOL CardIsOpened(BOOL* pbIsOpened);

  BOOL OnAttachOpenedCard() override;

  CNx4400ioSdkApi* GetSdkApi() const { return m_pSdkApi.get(); }
  CNx4400ioMainFunc* GetMainFunc() const { return m_pMainFunc.get(); }
  CNx4400ioBoardSupport* GetBoardSupport() const;
  CCardHardware* GetHardware() const { return m_pHardware.get(); }

 protected:
  // Test seam: the hardware's build options (a bridge of the test's own); the card adds
  // its DMA manager maker.
  virtual void AdjustHardwareOptions(CCardHardware::Options& options);

 private:
  BOOL BuildObjects();
  void ReleaseObjects();

  // The graph, in the order of building: the hardware (per-card globals with their
  // mutexes, bridge, FPGA, I2C master, EEPROM store, the two programmers, and board
  // support, with the DMA manager made between the programmers and board support), the
  // main function and the API object.
  std::unique_ptr<CCardHardware> m_pHardware;
  std::unique_ptr<CDmaManager> m_pDmaManager;
  std::unique_ptr<CNx4400ioMainFunc> m_pMainFunc;
  std::unique_ptr<CNx4400ioSdkApi> m_pSdkApi;
};
