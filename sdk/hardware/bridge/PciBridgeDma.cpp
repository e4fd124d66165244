// PCI bridge: interrupts, notification records, DMA channels and DMA transfers.
#include <cstdarg>
#include <cstdio>

#include "PciBridge.h"
#include "Utilities.h"

namespace {

// Timeout for each wait on a local-interrupt notification, in milliseconds.
constexpr uint64_t kLocalWaitMs = 1000;
// Timeout for WaitDmaInterrupt's wait on a DMA-done notification. It is twice the block wait.
constexpr uint64_t kDmaDoneWaitMs = 2000;
// Passed to PlxPci_DmaTransferBlock as its wait for the done notification. A nonzero value makes
// that call wait for the block instead of only starting it.
constexpr uint64_t kBlockWaitMs = 1000;

// One report to the error-trace hook, module "PlxPciBridge". The hook keeps nothing;
// the callers of the failed operation log their own lines.
void Trace(const char* pszFunction, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Trace(const char* pszFunction, const char* pszFormat, ...) {
  // vsnprintf cuts a longer message to 127 characters plus the terminator.
  char szMessage[128];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
  va_end(args);
  CErrorTrace::Report("PlxPciBridge", pszFunction, szMessage, 0, 0);
}

// Clamps rather than truncates. For example, 300 becomes 0xFF, where a plain cast would give 44,
// so an out-of-range channel number cannot alias a low channel.
uint8_t ToU8(UINT value) { return value <= 0xFF ? static_cast<uint8_t>(value) : 0xFF; }

}  // namespace

// Shared by the four enable/disable methods. select carries the interrupt bits, and any status
// other than ApiSuccess becomes FALSE.
BOOL CPlxPciBridge::InterruptRequest(BOOL bEnable, uint8_t select) {
  PlxInterruptMask mask{};
  mask.select = select;
  const PlxStatusCode status =
      bEnable ? PlxPci_InterruptEnable(m_pDevice, &mask) : PlxPci_InterruptDisable(m_pDevice, &mask);
  return status == ApiSuccess ? TRUE : FALSE;
}

// Any value other than 1 yields the local 2 record, so callers check for 1 or 2 first.
PlxNotifyObject* CPlxPciBridge::NotifyForLocal(UINT uiLocal) const {
  return uiLocal == 1 ? m_pNotifyLocal1 : m_pNotifyLocal2;
}

// Channel 0 gives the DMA 0 record and any other value gives the DMA 1 record. Callers reject
// channels above 1 first.
PlxNotifyObject* CPlxPciBridge::NotifyForDma(UINT uiChannel) const {
  return uiChannel == 0 ? m_pNotifyDma0 : m_pNotifyDma1;
}

BOOL CPlxPciBridge::EnableLocalInterrupt(UINT uiLocal) {
  // The argument check runs before the offline check, so a bad number fails even offline. Offline,
  // every other path returns TRUE without touching the device.
  if (uiLocal != 1 && uiLocal != 2) return FALSE;
  if (m_bOffline) return TRUE;
  // The main PCI interrupt bit is set together with the local bit.
  return InterruptRequest(TRUE, static_cast<uint8_t>(PlxIntPci | (uiLocal == 1 ? PlxIntLocal1 : PlxIntLocal2)));
}

BOOL CPlxPciBridge::DisableLocalInterrupt(UINT uiLocal) {
  if (uiLocal != 1 && uiLocal != 2) return FALSE;
  if (m_bOffline) return TRUE;
  // The main PCI interrupt stays enabled for the DMA channels.
  return InterruptRequest(FALSE, uiLocal == 1 ? PlxIntLocal1 : PlxIntLocal2);
}

BOOL CPlxPciBridge::EnableDmaInterrupt(UINT uiChannel) {
  if (uiChannel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  // As with the local sources, the PCI bit is set together with the channel's done bit.
  return InterruptRequest(TRUE, static_cast<uint8_t>(PlxIntPci | PlxIntDmaDone(uiChannel)));
}

BOOL CPlxPciBridge::DisableDmaInterrupt(UINT uiChannel) {
  if (uiChannel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  // Unlike DisableLocalInterrupt, this mask also carries PlxIntPci.
  return InterruptRequest(FALSE, static_cast<uint8_t>(PlxIntPci | PlxIntDmaDone(uiChannel)));
}

// Offline, this returns TRUE without opening anything. The channel number is clamped by ToU8.
BOOL CPlxPciBridge::OpenDmaChannel(UINT uiChannel) {
  if (m_bOffline) return TRUE;
  PlxDmaProperties properties{};
  // Only these two property bytes are set; the rest stay zero from value initialisation.
  properties.bytes[8] = 0x07;
  properties.bytes[10] = 0x02;
  return PlxPci_DmaChannelOpen(m_pDevice, ToU8(uiChannel), &properties) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::CloseDmaChannel(UINT uiChannel) {
  if (m_bOffline) return TRUE;
  const PlxStatusCode status = PlxPci_DmaChannelClose(m_pDevice, ToU8(uiChannel));
  if (status == ApiSuccess) return TRUE;
  // Any failure other than a running transfer returns FALSE with no retry.
  if (status != ApiDmaInProgress) return FALSE;
  // A transfer still runs: the device reset clears it, then the close can succeed.
  if (PlxPci_DeviceReset(m_pDevice) != ApiSuccess) return FALSE;
  return PlxPci_DmaChannelClose(m_pDevice, ToU8(uiChannel)) == ApiSuccess ? TRUE : FALSE;
}

// Blocks until the engine's mutex is taken.
BOOL CPlxPciBridge::LockDma(UINT uiEngine) { return WaitForDmaMutex(uiEngine, nxplat::kInfinite); }

// Like LockDma, but gives up after uiWaitMs and then returns FALSE.
BOOL CPlxPciBridge::LockDmaWithin(UINT uiEngine, uint32_t uiWaitMs) { return WaitForDmaMutex(uiEngine, uiWaitMs); }

BOOL CPlxPciBridge::WaitForDmaMutex(UINT uiEngine, uint32_t uiWaitMs) {
  if (m_bOffline) return TRUE;
  // Engine 0 uses the first mutex and every other number uses the second, so engines 1 and 5 share
  // one lock.
  nxplat::Handle mutex = m_pDmaMutex[uiEngine == 0 ? 0 : 1];
  // Fails when the device is not open or the mutex was never made. Offline mode skips this check
  // entirely.
  if (!IsOpen() || mutex == nullptr) return FALSE;
  // A holder that died leaves the mutex abandoned; it is taken over.
  const nxplat::WaitResult result = nxplat::WaitOn(mutex, uiWaitMs);
  return result == nxplat::WaitResult::Signalled || result == nxplat::WaitResult::Abandoned ? TRUE : FALSE;
}

// Pairs with LockDma or LockDmaWithin on the same engine number, using the same engine-to-mutex
// mapping. It does not check IsOpen, and it reports TRUE whatever the release does.
BOOL CPlxPciBridge::UnlockDma(UINT uiEngine) {
  if (m_bOffline) return TRUE;
  nxplat::Handle mutex = m_pDmaMutex[uiEngine == 0 ? 0 : 1];
  if (mutex == nullptr) return FALSE;
  nxplat::ReleaseNamedMutex(mutex);
  return TRUE;
}

// Returns TRUE only when the block completes within kBlockWaitMs; every failure is traced and
// returns FALSE. bToHost selects card-to-host, and pBuffer must stay valid until the call returns.
BOOL CPlxPciBridge::DmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiLocalAddress, UINT uiByteCount, BOOL bToHost) {
  if (m_bOffline) return TRUE;
  PlxDmaParams params{};
  // The driver is given the caller's virtual address as a 64-bit value.
  params.hostAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pBuffer));
  params.localAddress = uiLocalAddress;
  params.byteCount = uiByteCount;
  params.direction = bToHost ? PlxDmaCardToHost : PlxDmaHostToCard;
  const uint8_t channel = ToU8(uiChannel);

  const PlxStatusCode status = PlxPci_DmaTransferBlock(m_pDevice, channel, &params, kBlockWaitMs);
  if (status == ApiSuccess) return TRUE;

  if (status == ApiWaitTimeout) {
    // The block did not finish in time: walk the channel through pause, resume and
    // abort, so the next transfer starts from an idle channel and nothing more lands
    // in the caller's buffer.
    Trace("DmaTransfer", "%s", "Failed - ApiWaitTimeout");
    // Every control step is bracketed by a status trace, labelled PA to PE, so the trace shows the
    // channel state between steps.
    Trace("PlxPci_DmaStatus", "Status - PA %x", PlxPci_DmaStatus(m_pDevice, channel));
    PlxStatusCode rc = PlxPci_DmaControl(m_pDevice, channel, PlxDmaPause);
    if (rc != ApiSuccess) Trace("PlxPci_DmaControl", "Failed - DmaStart - %x", rc);
    Trace("PlxPci_DmaStatus", "Status -PB %x", PlxPci_DmaStatus(m_pDevice, channel));
    rc = PlxPci_DmaControl(m_pDevice, channel, PlxDmaPause);
    if (rc != ApiSuccess) Trace("PlxPci_DmaControl", "Failed - DmaPause - %x", rc);
    Trace("PlxPci_DmaStatus", "Status -PC %x", PlxPci_DmaStatus(m_pDevice, channel));
    rc = PlxPci_DmaControl(m_pDevice, channel, PlxDmaResume);
    if (rc != ApiSuccess) Trace("PlxPci_DmaControl", "Failed - DmaResume - %x", rc);
    Trace("PlxPci_DmaStatus", "Status -PD %x", PlxPci_DmaStatus(m_pDevice, channel));
    rc = PlxPci_DmaControl(m_pDevice, channel, PlxDmaAbort);
    if (rc != ApiSuccess) Trace("PlxPci_DmaControl", "Failed - DmaAbort - %x", rc);
    Trace("PlxPci_DmaStatus", "Status -PE %x", PlxPci_DmaStatus(m_pDevice, channel));
    return FALSE;
  }

  if (status == ApiDmaInProgress) {
    // The channel was busy with a transfer nobody waits for any more: stop it.
    Trace("DmaTransfer", "%s", "Failed - ApiDmaInProgress");
    Trace("PlxPci_DmaStatus", "Status -A  %x", PlxPci_DmaStatus(m_pDevice, channel));
    const PlxStatusCode rc = PlxPci_DmaControl(m_pDevice, channel, PlxDmaAbort);
    if (rc != ApiSuccess) Trace("PlxPci_DmaControl", "Failed - DmaAbort - %x", rc);
    Trace("PlxPci_DmaStatus", "Status -B %x", PlxPci_DmaStatus(m_pDevice, channel));
    return FALSE;
  }

  // Any other status, such as ApiDmaChannelInvalid from the block call, is traced as a hex code.
  Trace("DmaTransfer", "Failed - %x", status);
  return FALSE;
}

// The mask holds only the local bit. A record that is already registered is left as it is and
// reported as success.
BOOL CPlxPciBridge::RegisterLocalInterrupt(UINT uiLocal) {
  if (uiLocal != 1 && uiLocal != 2) return FALSE;
  if (m_bOffline) return TRUE;
  PlxInterruptMask mask{};
  mask.select = uiLocal == 1 ? PlxIntLocal1 : PlxIntLocal2;
  return PlxPci_NotificationRegisterFor(m_pDevice, &mask, NotifyForLocal(uiLocal)) == ApiSuccess ? TRUE : FALSE;
}

// Registers the separate record m_pNotifyLocal1Ex for the same local 1 bit. It has its own event,
// apart from the record RegisterLocalInterrupt(1) uses.
BOOL CPlxPciBridge::RegisterLocalInterruptEx() {
  if (m_bOffline) return TRUE;
  PlxInterruptMask mask{};
  mask.select = PlxIntLocal1;
  return PlxPci_NotificationRegisterFor(m_pDevice, &mask, m_pNotifyLocal1Ex) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::RegisterDmaInterrupt(UINT uiChannel) {
  if (uiChannel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  PlxInterruptMask mask{};
  mask.select = PlxIntDmaDone(uiChannel);
  return PlxPci_NotificationRegisterFor(m_pDevice, &mask, NotifyForDma(uiChannel)) == ApiSuccess ? TRUE : FALSE;
}

// Waits up to kLocalWaitMs. A success also clears the event, so the next wait needs a new
// interrupt. Returns FALSE on timeout or when the record is not registered.
BOOL CPlxPciBridge::WaitLocalInterrupt(UINT uiLocal) {
  if (uiLocal != 1 && uiLocal != 2) return FALSE;
  if (m_bOffline) return TRUE;
  return PlxPci_NotificationWait(m_pDevice, NotifyForLocal(uiLocal), kLocalWaitMs) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::WaitLocalInterruptEx() {
  if (m_bOffline) return TRUE;
  return PlxPci_NotificationWait(m_pDevice, m_pNotifyLocal1Ex, kLocalWaitMs) == ApiSuccess ? TRUE : FALSE;
}

// Only this wait traces its failure code.
BOOL CPlxPciBridge::WaitDmaInterrupt(UINT uiChannel) {
  if (uiChannel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  const PlxStatusCode status = PlxPci_NotificationWait(m_pDevice, NotifyForDma(uiChannel), kDmaDoneWaitMs);
  if (status == ApiSuccess) return TRUE;
  Trace("WaitDmaInterrupt", "Failed %x", status);
  return FALSE;
}

// Cancels the registration and closes its event, so the record must be registered again before the
// next WaitDmaInterrupt.
BOOL CPlxPciBridge::CancelDmaInterrupt(UINT uiChannel) {
  if (uiChannel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  return PlxPci_NotificationCancel(m_pDevice, NotifyForDma(uiChannel)) == ApiSuccess ? TRUE : FALSE;
}
