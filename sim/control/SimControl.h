// The simulated card's test interface. Tests use it to set the cards up, look at what
// the library asked of the driver, inject faults, and read or change the card's state
// directly; the SDK never includes it. Every call acts on the shared state, so what one
// process does here the others see (a child started by a test shares its namespace).
// A process that calls it stays attached to the shared state until it ends (a process
// without it lets go at its last driver handle's close), so what a test set up stays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CardModel.h"
#include "FpgaState.h"
#include "SimState.h"

namespace nxsim {

// ---- Configuration -------------------------------------------------------------------
// The NX4K_SIM syntax (see the README): parse without applying.
SimConfig DefaultConfig();
bool ParseConfig(const std::string& text, SimConfig* config, std::string* error = nullptr);
// The items and what each sets, as printed after a bad NX4K_SIM.
std::string ConfigHelp();
SimConfig CurrentConfig();
// Installs a configuration; every configured card powers on again (registers, DMA,
// interrupt state, models and SDRAM). False (nothing changed) on bad text.
bool Configure(const std::string& text, std::string* error = nullptr);
bool Configure(const SimConfig& config);
// Powers every card on again and clears the request log and the fault rules; the
// configuration stays.
void Reset();

// ---- Request log ---------------------------------------------------------------------
// The requests of every process, oldest first (the last kRequestLogSize). Opens and
// closes of devices appear with the codes kLogOpen and kLogClose.
std::vector<RequestLogEntry> RequestLog();
std::vector<RequestLogEntry> RequestLog(uint32_t code);  // only those with this code
void ClearRequestLog();

// ---- Fault knobs ---------------------------------------------------------------------
inline constexpr uint8_t kAnyDriver = 0xFF;
inline constexpr uint8_t kAnyDevice = 0xFF;
// The next `times` requests with this code (-1: all) get `status` and do nothing.
void FailRequest(uint32_t code, uint32_t status, int32_t times = -1, uint8_t apiIndex = kAnyDriver,
                 uint8_t deviceNumber = kAnyDevice);
// The next `times` requests with this code fail as calls: no reply, the record untouched.
void FailRequestCall(uint32_t code, int32_t times = -1, uint8_t apiIndex = kAnyDriver,
                     uint8_t deviceNumber = kAnyDevice);
// Opens of a driver's device paths fail.
void FailOpen(uint8_t apiIndex, uint8_t deviceNumber = kAnyDevice, int32_t times = -1);
void ClearFailures();
// The version every driver reports (a wrong one makes the library refuse to open).
void SetDriverVersion(uint8_t major, uint8_t minor, uint8_t revision);
// The next `transfers` block transfers on the channel (-1: all) start but never end
// until aborted (DMA control 3), the device is reset or the knob is cleared with 0.
void StallDma(uint32_t card, uint32_t channel, int32_t transfers = 1);
// The next `transfers` block transfers complete without a done interrupt.
void SuppressDmaDone(uint32_t card, uint32_t channel, int32_t transfers = 1);
// The channel is busy now with a transfer that never ends (until aborted or reset).
// False when the channel is not open.
bool MakeDmaBusy(uint32_t card, uint32_t channel);
// Whether copies to and from a client's buffer may run under the fault guard (on by
// default); off, every range is checked before it is copied. Answers whether the guard
// can be used in this process at all (not under a sanitizer, nor with
// NX4K_SIM_FAULT_GUARD=0). How many copies have run under it.
bool UseFaultGuardedCopy(bool allowed);
uint64_t FaultGuardedCopies();

// ---- Stream rings (the simulated FPGA) -----------------------------------------------
// The card's audio layout and sample rate. No register selects them (the library's main
// function chooses the layout), so a test sets the card to match. Mode 0 (the default):
// one stereo sample per word in 16 KiB buffers. Mode 1: one sample per word (the first
// channel's in bits 31-16 over 0, the second's over 2), 3,840 words a frame in 32 KiB
// buffers, audio playback at 0xE7D000 (channel 1 16 MiB higher). Rate: kAudioRate48k
// (the default) or kAudioRate52k. False for another value or an unreachable card.
bool SetAudioMode(uint32_t card, uint32_t mode);
bool SetAudioRate(uint32_t card, uint32_t rate);
// Status reads of a ring (FpgaRing) that pass after a lock request or a flush before its
// acknowledge shows; kAckNever: it never shows (a lost lock acknowledge).
bool SetRingAckDelay(uint32_t card, uint32_t ring, uint32_t polls);
// What the rings did since the card powered on.
struct StreamRecord {
  FpgaViolations violations;
  FpgaAirRecord air[kRingCount];  // playback rings: what went on air
  uint64_t overruns[kRingCount];  // capture rings: frames lost to a full ring
  uint64_t playedCount;           // buffers on air, every ring
  FpgaOutputRecord output;        // the video outputs in key and dual mode
};
bool ReadStreamRecord(uint32_t card, StreamRecord* record);
// The n-th buffer that went on air (n from 0); false once it left the log of the last 64.
bool PlayedFrameAt(uint32_t card, uint64_t n, FpgaPlayedFrame* frame);
// The n-th record of the video outputs in key or dual mode (n from 0); false once it left
// the log of the last 64.
bool OutputFrameAt(uint32_t card, uint64_t n, FpgaOutputFrame* frame);
// Video output 0 or 1's picture now, kVideoFrameBytes of 4:2:2: in key mode the key as it
// leaves, moved by the key delay. False when nothing is on air there.
bool ReadVideoOutput(uint32_t card, uint32_t output, void* frame);

// ---- The card's time -----------------------------------------------------------------
// Holds the card's time still at the present: until the release, every access sees the
// card at that instant, so no field, frame or audio block passes, nothing is captured or
// goes on air and no timed wait of the card (EEPROM, flash, JTAG) ends, while registers,
// rings and DMA answer as usual, in every process. On the release the time runs on, and
// the card catches up on what fell due meanwhile, each event at its own time, as after any
// stretch in which nobody accessed it. A test that reads the card's time and commits
// frames for it holds the time meanwhile, so the frames are not late however slowly the
// machine runs. A hold lasts until released or the card powers on again; false for an
// unreachable card.
bool HoldCardTime(uint32_t card);
bool ReleaseCardTime(uint32_t card);
// Lets a held card's time run on for ns of the SDK clock from the instant it stands at,
// where it stands still again as under a hold: at once when the test took that long
// meanwhile, else when the clock gets there (CardTimeStill). The card catches up on what
// fell due on the way, each event at its own time, so a test that streams more frames
// than the rings hold steps the card through its time and is never late however slowly
// the machine runs. A run from a run not yet at its end goes on from that end. The
// release lets the time run freely. False when the card's time is not held, ns is
// negative or runs past the clock's range, or the card is unreachable.
bool RunCardTime(uint32_t card, int64_t ns);
// Whether the card's time stands still: held, or at the end of a run.
bool CardTimeStill(uint32_t card);
// The card's time held for one scope.
class CardTimeHold {
 public:
  explicit CardTimeHold(uint32_t card = 0) : m_card(card), m_held(HoldCardTime(card)) {}
  ~CardTimeHold() { Release(); }
  CardTimeHold(const CardTimeHold&) = delete;
  CardTimeHold& operator=(const CardTimeHold&) = delete;
  bool held() const { return m_held; }
  void Release() {
    if (m_held) ReleaseCardTime(m_card);
    m_held = false;
  }

 private:
  uint32_t m_card;
  bool m_held;
};

// ---- Card state ----------------------------------------------------------------------
// Straight into the store (no model sees it).
bool ReadSdram(uint32_t card, uint64_t offset, void* destination, uint64_t bytes);
bool WriteSdram(uint32_t card, uint64_t offset, const void* source, uint64_t bytes);
// As the bridge or the host sees them (models take part), false for a bad offset.
bool ReadPlxRegister(uint32_t card, uint32_t offset, uint32_t* value);
bool WritePlxRegister(uint32_t card, uint32_t offset, uint32_t value);
bool ReadBar(uint32_t card, uint32_t bar, uint32_t offset, uint32_t* value);
bool WriteBar(uint32_t card, uint32_t bar, uint32_t offset, uint32_t value);
// PCI configuration space at any location; 0xFFFFFFFF where nothing answers.
uint32_t PciConfigRead32(uint8_t bus, uint8_t slot, uint8_t function, uint32_t offset);
bool PciConfigWrite32(uint8_t bus, uint8_t slot, uint8_t function, uint32_t offset, uint32_t value);
DmaChannelState DmaChannel(uint32_t card, uint32_t channel);
uint32_t InterruptEnables(uint32_t card);
uint64_t InterruptCount(uint32_t card, uint32_t source);
// When the source was last raised (nxplat::NowNs time), 0 before the first raise.
int64_t LastInterruptNs(uint32_t card, uint32_t source);
uint32_t PowerOnCount(uint32_t card);
// Times a client died holding the card's lock and the next user repaired its access.
uint32_t LockRepairs(uint32_t card);

// ---- Interrupts ----------------------------------------------------------------------
// Raises a source (kIrqLocal1, kIrqLocal2, IrqDmaDone(n), kIrqPci). Without force it
// is held back (false) unless the main PCI interrupt and the source are enabled.
bool RaiseInterrupt(uint32_t card, uint32_t source, bool force = false);

// ---- This process --------------------------------------------------------------------
size_t OpenDeviceCount();
size_t NotificationCount();
bool WaiterRunning();
// Lets go of the shared state the interface keeps this process attached to, so that the
// next use attaches afresh, under the namespace root then in use: for a test that moves
// the process to another root. False, and nothing changes, while the process has a
// driver handle open.
bool Reattach();

// This process's locks of the driver, for the tests of forks: a fork waits for none of
// them (a thread may hold one while it waits for another process), and a child made by
// fork never needs one its parent's threads hold (it starts with locks of its own).
enum class ProcessLock { Attach, Configuration, Detach, Notifications, NotificationThread, DeviceHandles };
// Runs whileHeld holding the lock, as a thread inside a call that takes it does.
void HoldProcessLockForTest(ProcessLock lock, const std::function<void()>& whileHeld);

// Pause points for the tests of set-ups, attaches and requests, in the process that
// sets them (null for none). `setUp` is called with what is
// being set up (as said on standard error: "the simulated bus", "the state of card N")
// and mine = true once that set-up became this process's, before it runs (a pause there
// stalls the set-up for every process); with mine = false when this process first waits
// for another's (the wait's bounds count from the pause's end). `attach` is called inside
// this process's attach pass to a card that another process powered on, and `leave`
// inside the leave pass of its last driver handle's close, each holding the card's lock
// only when the pass has something to save (an EEPROM whose writer was killed).
void SetSetUpPause(void (*setUp)(const char* what, bool mine));
void SetAttachPause(void (*attach)(uint32_t card));
void SetLeavePause(void (*leave)(uint32_t card));
// Called inside each driver request of this process where it holds all it takes:
// "rules" where it looks up the fault rules, "card" inside a request that holds its
// card's lock, "log" once its log entry is begun and "stamp" once its words are written,
// before it is stamped whole. A process stopped at any of them holds up no request of
// another process on another card. Also called with "bus" once a call of this process
// holds the bus lock (a test-interface call such as ClearFailures, a reconfiguration, a
// look-up of armed rules, a read of the configuration during a reconfiguration), with
// "rule" once a fault rule being added is counted and not yet armed, with "table" once
// a build of the PCI functions has begun (the bus's set-up, a reconfiguration), and with
// "walk" after each function a read, write or search of the PCI configuration space
// passed on its way.
void SetRequestPause(void (*request)(const char* where));
// Card `card`'s state as a process with the id `pid` left it, killed while it set the
// state up, and the id came round again: to this process, or to another live process
// (`pid` its id). What this process's next attach meets; this process holds the state
// from then on. False when the state is there already or `pid` is not a process id.
bool LeaveSetUpOfGoneNamesake(uint32_t card, int32_t pid);

// ---- Models --------------------------------------------------------------------------
// WithCard and DetachedCard (CardModel.h) run a model's steps on a card.

// ---- Crash tests ---------------------------------------------------------------------
// Takes the card's lock, leaves a DMA start on `channel` half done (the channel busy),
// calls ready() and then waits forever for the test to kill the process.
[[noreturn]] void HangHoldingCardLock(uint32_t card, uint32_t channel, const std::function<void()>& ready);

}  // namespace nxsim
