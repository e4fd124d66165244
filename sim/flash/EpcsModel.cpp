/*
 * Plugs the configuration flash and the pin router into the card core as the Epcs model. Each
 * access goes through Run, which builds short-lived views over the shared EpcsSlotState: an
 * EpcsFlash over the slot's bus state and cells, a JtagChain and a PinRouter. It applies the
 * access and then drops the views, so all lasting state stays in the slot. FlashFile carries page
 * programs and bulk erases to the card's flash file, and FpgaReload resets BAR 3 and the FPGA
 * model when a load completes. The free functions at the end reach a card through WithCard for
 * tests.
 */
#include "EpcsModel.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

#include "EpcsFlashStore.h"
#include "JtagModel.h"
#include "SimCore.h"

namespace nxsim {
namespace {

// Restarts the FPGA model and the plain register file when a configuration load ends.
class FpgaReload : public FpgaLoadHooks {
 public:
  explicit FpgaReload(CardContext& ctx) : m_ctx(ctx) {}
  void FpgaLoaded(int64_t /*nowNs*/) override {
    CardState& s = m_ctx.State();
    // Clearing all of bar3 first means only the card-type and version words survive a reload. The
    // register byte offsets are divided by four to index 32-bit words.
    std::memset(s.bar3, 0, sizeof s.bar3);
    s.bar3[kFpgaRegCardType / 4] = s.config.cardType;
    s.bar3[kFpgaRegVersion / 4] = s.config.fpgaVersion;
    // With no FPGA model registered, only the plain register file is reset.
    if (CardModel* fpga = RegisteredModel(ModelSlot::Fpga)) {
      fpga->ConfigurationLoaded(m_ctx, m_ctx.SlotBytes(ModelSlot::Fpga),
                                kModelSlotSize[static_cast<size_t>(ModelSlot::Fpga)]);
    }
  }

 private:
  CardContext& m_ctx;
};

// The flash files live in the namespace root, beside the named objects; the root is
// opened, and its path judged as for every named object, at each use.
template <class Use>
bool InRootFolder(Use use) {
  // A failed open still reaches `use` as a negative descriptor, so the store refuses the call and
  // gives its own reason; only a valid descriptor is closed.
  const int folderFd = nxplat::OpenNamespaceRootFolder();
  const bool ok = use(folderFd);
  if (folderFd >= 0) close(folderFd);
  return ok;
}

// The card's flash file, written before the cells change.
class FlashFile : public EpcsBacking {
 public:
  explicit FlashFile(CardContext& ctx) : m_ctx(ctx) {}
  bool Program(uint32_t offset, const uint8_t* bytes, uint32_t count) override {
    std::string why;
    return Kept(InRootFolder([&](int folderFd) {
                  return EpcsFlashStore::Program(folderFd, m_ctx.CardIndex(), Density(), offset, bytes, count, &why);
                }),
                "page program", why);
  }
  bool Erase() override {
    std::string why;
    return Kept(
        InRootFolder([&](int folderFd) { return EpcsFlashStore::Erase(folderFd, m_ctx.CardIndex(), Density(), &why); }),
        "bulk erase", why);
  }

 private:
  // The density is read from the slot at each call, so after SetUpEpcsFlash fits another part its
  // writes go to that part's own file.
  uint32_t Density() { return EpcsSlot(m_ctx).flash.densityMbit; }
  // On failure this counts one storeFailures in the slot and writes one line to standard error
  // naming the file, the card and the store's reason. The false return goes back to the flash view
  // that called the backing.
  bool Kept(bool ok, const char* what, const std::string& why) {
    if (ok) return true;
    ++EpcsSlot(m_ctx).storeFailures;
    std::fprintf(stderr, "nx4ksim: the configuration flash file %s of card %u %s; the %s fails\n",
                 EpcsFlashStore::FileName(m_ctx.CardIndex(), Density()).c_str(), m_ctx.CardIndex(), why.c_str(), what);
    return false;
  }
  CardContext& m_ctx;
};

class EpcsModel : public CardModel {
 public:
  const char* Name() const override { return "EPCS flash and configuration pins"; }

  // The slot is zero-filled at every power-on: the configured part, erased bus state.
  void PowerOn(CardContext& ctx) override {
    // Only the density comes from the card's configuration; the timings and stuck-busy keep the
    // EpcsSetup defaults.
    EpcsSetup setup;
    setup.densityMbit = ctx.Config().flashMbit;
    Fit(ctx, setup);
    // Fit leaves the router alone, so power-on initialises it here, while SetUpEpcsFlash keeps the
    // router and the FPGA phase as they were.
    PinRouterInit(EpcsSlot(ctx).router);
  }

  void BridgeReset(CardContext& ctx) override { OwnershipMayHaveChanged(ctx); }

  int64_t CatchUp(CardContext& ctx) override {
    EpcsSlotState& slot = EpcsSlot(ctx);
    // Running the router completes a load whose time has passed, which fires FpgaReload. The
    // return asks the core to call again at the load's end, or never when no load is under way.
    Run(ctx, [&](PinRouter& router) { router.CatchUp(ctx.NowNs()); });
    return slot.router.fpgaPhase == kFpgaLoading ? slot.router.loadDoneNs : kNever;
  }

  bool Read32(CardContext& ctx, Space space, uint32_t /*offset*/, uint32_t* value) override {
    // The FPGA model declines BAR 3 while unconfigured, so this all-ones answer is what the host
    // reads then.
    if (space != Space::Bar3 || FpgaConfigured(ctx)) return false;
    *value = 0xFFFFFFFF;
    return true;
  }

  bool Write32(CardContext& ctx, Space space, uint32_t offset, uint32_t /*value*/) override {
    if (space == Space::Bar3) return !FpgaConfigured(ctx);  // lost while it loads
    if (space != Space::Bar2) return false;
    // A BAR 2 write becomes a pin word only while the host owns the pins; otherwise false leaves
    // it to frame memory.
    bool pins = false;
    Run(ctx, [&](PinRouter& router) { pins = router.WindowWrite(offset, ctx.NowNs()); });
    if (pins) {
      AfterPinChange(ctx);
      // The pause check runs after the pin word has been applied, so the stop comes after the
      // access that reached the point.
      PauseWhenReached(ctx);
    }
    return pins;
  }

  // BAR 2 blocks are claimed exactly while writes there are pin words, and BAR 3 blocks while the
  // FPGA does not answer.
  bool ClaimsBlock(CardContext& ctx, Space space, uint64_t, uint64_t) override {
    if (space == Space::Bar2) return EpcsSlot(ctx).router.hostOwns != 0;
    if (space == Space::Bar3) return !FpgaConfigured(ctx);
    return false;
  }

  // Only register 0x6C is changed, and only its USERI bit: the router's level replaces bit 17 and
  // every other bit passes through as the core read it.
  void PlxRegisterRead(CardContext& ctx, uint32_t offset, uint32_t* value) override {
    if (offset != kPlxControlRegister) return;
    uint32_t level = 1;
    Run(ctx, [&](PinRouter& router) { level = router.UserInput(); });
    *value = (*value & ~kPlxUserInputBit) | (level ? kPlxUserInputBit : 0);
  }

  void PlxRegisterWritten(CardContext& ctx, uint32_t offset, uint32_t, uint32_t) override {
    // A write to either ownership register makes the router decide afresh whether the host holds
    // the pins.
    if (offset == kPlxLocalSpace0Register || offset == kPlxControlRegister) OwnershipMayHaveChanged(ctx);
  }

  // The bus state is reset for the density, and a negative eraseTimeNs keeps what EpcsFlashInit
  // set. Any armed pause is dropped. The whole cell array is filled with 0xFF before loading, so
  // bytes beyond the file or the part read erased. An absent part (zero device bytes) skips the
  // file. A load failure is only reported.
  static void Fit(CardContext& ctx, const EpcsSetup& setup) {
    EpcsSlotState& slot = EpcsSlot(ctx);
    EpcsFlashInit(slot.flash, setup.densityMbit);
    slot.flash.programTimeNs = setup.programTimeNs;
    if (setup.eraseTimeNs >= 0) slot.flash.eraseTimeNs = setup.eraseTimeNs;
    slot.flash.stuckBusy = setup.stuckBusy ? 1 : 0;
    slot.pausePoint = kEpcsPauseNone;
    slot.pausedPid = 0;
    std::memset(slot.cells, 0xFF, sizeof slot.cells);
    std::string why;
    if (EpcsDeviceBytes(setup.densityMbit) != 0 && !InRootFolder([&](int folderFd) {
          return EpcsFlashStore::Load(folderFd, ctx.CardIndex(), setup.densityMbit, slot.cells, sizeof slot.cells,
                                      &why);
        })) {
      std::fprintf(stderr, "nx4ksim: the configuration flash file %s of card %u %s; the part reads erased\n",
                   EpcsFlashStore::FileName(ctx.CardIndex(), setup.densityMbit).c_str(), ctx.CardIndex(), why.c_str());
    }
  }

 private:
  // The flash is settled at the current time before the router drives it. The backing, the JTAG
  // view and the hooks live on the stack only for f's call.
  template <typename F>
  static void Run(CardContext& ctx, F&& f) {
    EpcsSlotState& slot = EpcsSlot(ctx);
    FlashFile file(ctx);
    EpcsFlash flash(slot.flash, slot.cells, sizeof slot.cells, ctx.NowNs(), &file);
    flash.Settle();
    JtagChain jtag(JtagSlot(ctx).chain);
    FpgaReload hooks(ctx);
    PinRouter router(slot.router, flash, &jtag, &hooks);
    f(router);
  }

  void OwnershipMayHaveChanged(CardContext& ctx) {
    // Both ownership registers are taken as the core now holds them, so a write to either one sees
    // the other's current value.
    const uint32_t reg18 = ctx.PlxWord(kPlxLocalSpace0Register);
    const uint32_t reg6C = ctx.PlxWord(kPlxControlRegister);
    Run(ctx, [&](PinRouter& router) { router.BridgeRegistersChanged(reg18, reg6C, ctx.NowNs()); });
    AfterPinChange(ctx);
  }

  // kEpcsPauseInPage needs an open page-program frame (nCS low) after at least three page
  // programs, with part of a page sent. For example, pagePrograms 3 with 10 bytes shifted in
  // matches, but 0 bytes or a full page does not.
  static bool Reached(const EpcsFlashState& f, uint32_t point) {
    switch (point) {
      case kEpcsPauseInBulkErase: return f.busy && f.bulkErases > 0;
      case kEpcsPauseInPage:
        return f.pagePrograms >= 3 && !f.nCs && f.command == kEpcsPageProgram && f.pageBytes > 0 &&
               f.pageBytes < kEpcsPageSize;
      default: return false;
    }
  }

  static void PauseWhenReached(CardContext& ctx) {
    EpcsSlotState& slot = EpcsSlot(ctx);
    if (slot.pausePoint == kEpcsPauseNone || !Reached(slot.flash, slot.pausePoint)) return;
    // Disarming before the pause lets only one process stop per arming.
    slot.pausePoint = kEpcsPauseNone;
    core::PauseAfterAccess(&slot.pausedPid);
  }

  // Asks for a catch-up when a load is under way.
  static void AfterPinChange(CardContext& ctx) {
    EpcsSlotState& slot = EpcsSlot(ctx);
    if (slot.router.fpgaPhase == kFpgaLoading) ctx.ScheduleAt(slot.router.loadDoneNs);
  }
};

EpcsModel g_epcsModel;
CardModelRegistration g_epcsRegistration(ModelSlot::Epcs, &g_epcsModel);

}  // namespace

EpcsSlotState& EpcsSlot(CardContext& ctx) { return ctx.Slot<EpcsSlotState>(ModelSlot::Epcs); }

// Calling PinRouter::FpgaConfigured runs CatchUp, so this query alone can complete a due load and
// fire FpgaReload, resetting BAR 3.
bool FpgaConfigured(CardContext& ctx) {
  EpcsSlotState& slot = EpcsSlot(ctx);
  EpcsFlash flash(slot.flash, slot.cells, sizeof slot.cells, ctx.NowNs());
  FpgaReload hooks(ctx);
  return PinRouter(slot.router, flash, nullptr, &hooks).FpgaConfigured(ctx.NowNs());
}

bool SetUpEpcsFlash(uint32_t card, const EpcsSetup& setup) {
  return WithCard(card, [&](CardContext& ctx) { EpcsModel::Fit(ctx, setup); });
}

bool ArmEpcsPause(uint32_t card, EpcsPausePoint point) {
  return WithCard(card, [&](CardContext& ctx) {
    EpcsSlot(ctx).pausePoint = point;
    // Clearing the pid means a later wait reports only a process that stops at this arming.
    EpcsSlot(ctx).pausedPid = 0;
  });
}

int32_t WaitForEpcsPause(uint32_t card, int64_t boundMs) {
  uint32_t* announce = nullptr;
  // The word stays mapped: this process holds the card's state from here on.
  if (!WithCard(card, [&](CardContext& ctx) { announce = &EpcsSlot(ctx).pausedPid; })) return 0;
  return core::WaitForPause(announce, boundMs);
}

bool ReadEpcsState(uint32_t card, EpcsSlotState* state) {
  if (state == nullptr) return false;
  // A whole-struct copy is allowed because EpcsSlotState is asserted trivially copyable.
  return WithCard(card, [&](CardContext& ctx) { std::memcpy(state, &EpcsSlot(ctx), sizeof *state); });
}

bool ReadEpcsCells(uint32_t card, uint32_t offset, void* destination, uint32_t bytes) {
  bool ok = false;
  const bool reached = WithCard(card, [&](CardContext& ctx) {
    EpcsSlotState& slot = EpcsSlot(ctx);
    const uint32_t size = EpcsDeviceBytes(slot.flash.densityMbit);
    // Comparing bytes with size - offset avoids a 32-bit wrap of offset + bytes. For example, size
    // 0x200000 with offset 0x1F0000 refuses 0x20000 bytes, since only 0x10000 remain. With an
    // absent part (size 0), only offset 0 with 0 bytes passes.
    if (destination == nullptr || offset > size || bytes > size - offset) return;
    std::memcpy(destination, slot.cells + offset, bytes);
    ok = true;
  });
  // False both when the card cannot be reached and when the range was refused.
  return reached && ok;
}

}  // namespace nxsim
