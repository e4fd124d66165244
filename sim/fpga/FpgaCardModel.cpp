// The simulated FPGA joined to the card core.
#include "FpgaCardModel.h"

#include "EpcsModel.h"

namespace nxsim {
namespace {

static_assert(sizeof(FpgaState) <= kModelSlotSize[static_cast<size_t>(ModelSlot::Fpga)],
              "the FPGA state fits its slot");
static_assert(kFpgaIdle == kNever);

// What lies around the FPGA, for the length of one access.
class ContextHost final : public FpgaHost {
 public:
  explicit ContextHost(CardContext& ctx) : m_ctx(ctx) {}
  uint8_t* Sdram() override { return m_ctx.Sdram(); }
  void SetLocalInterrupt(uint32_t line, bool asserted) override {
    // The bridge sees an interrupt when the line goes active; the acknowledge only
    // lets the next field raise it again.
    if (asserted) m_ctx.RaiseInterrupt(line == 2 ? kIrqLocal2 : kIrqLocal1);
  }
  I2cDevice* I2cDeviceAt(uint8_t address7) override {
    FpgaBus* bus = AttachedFpgaBus();
    return bus ? bus->I2cDeviceAt(m_ctx, address7) : nullptr;
  }
  void L3PinsWritten(uint32_t value) override {
    if (FpgaBus* bus = AttachedFpgaBus()) bus->L3PinsWritten(m_ctx, value);
  }
  DecoderOutput VideoDecoder(uint32_t group) override {
    FpgaBus* bus = AttachedFpgaBus();
    return bus ? bus->VideoDecoder(m_ctx, group) : DecoderOutput{};
  }

 private:
  CardContext& m_ctx;
};

// The model over one access's context, without a std::function per register access.
struct Bound {
  explicit Bound(CardContext& ctx) : host(ctx), model(FpgaStateOf(ctx), host) {}
  ContextHost host;
  FpgaModel model;
};

class FpgaCardModel final : public CardModel {
 public:
  const char* Name() const override { return "FPGA"; }

  void PowerOn(CardContext& ctx) override {
    const CardConfig& card = ctx.Config();
    FpgaConfig config = FpgaModel::DefaultConfig();
    config.cardType = card.cardType;
    config.fpgaVersion = card.fpgaVersion;
    config.sdiLocked = (card.signalMask >> kSdiSignalBit) & 1;
    FpgaModel::Initialise(FpgaStateOf(ctx), config, ctx.EpochNs());
  }

  // The records of bring-ups and shutdowns count since the card powered on.
  void ConfigurationLoaded(CardContext& ctx, uint8_t* slot, size_t bytes) override {
    const FpgaState& before = FpgaStateOf(ctx);
    const uint64_t logicResets = before.logicResets, relayReleases = before.relayReleases;
    CardModel::ConfigurationLoaded(ctx, slot, bytes);
    FpgaState& after = FpgaStateOf(ctx);
    after.logicResets = logicResets;
    after.relayReleases = relayReleases;
  }

  // While the FPGA is held in reset or loads its configuration it neither runs nor
  // answers: the configuration model answers BAR 3 then.
  int64_t CatchUp(CardContext& ctx) override {
    if (!FpgaConfigured(ctx)) return kNever;
    Bound fpga(ctx);
    fpga.model.CatchUp(ctx.NowNs());
    return fpga.model.NextDueNs();
  }

  bool Read32(CardContext& ctx, Space space, uint32_t offset, uint32_t* value) override {
    if (space != Space::Bar3 || offset >= kFpgaRegisterBytes || !FpgaConfigured(ctx)) return false;
    Bound fpga(ctx);
    *value = fpga.model.Read(offset, ctx.NowNs());
    ctx.ScheduleAt(fpga.model.NextDueNs());
    return true;
  }

  bool Write32(CardContext& ctx, Space space, uint32_t offset, uint32_t value) override {
    if (space != Space::Bar3 || offset >= kFpgaRegisterBytes || !FpgaConfigured(ctx)) return false;
    Bound fpga(ctx);
    fpga.model.Write(offset, value, ctx.NowNs());
    ctx.ScheduleAt(fpga.model.NextDueNs());  // an enable or an acknowledge arms the next field
    return true;
  }

  // The FPGA answers the first kFpgaRegisterBytes of BAR 3; the rest of the window stays
  // with the plain store (and any other model).
  bool ClaimsBlock(CardContext& ctx, Space space, uint64_t offset, uint64_t) override {
    return space == Space::Bar3 && offset < kFpgaRegisterBytes && FpgaConfigured(ctx);
  }

  void DmaTransfer(CardContext& ctx, uint32_t, uint32_t localAddress, uint32_t bytes, bool toHost) override {
    if (toHost) return;
    Bound(ctx).model.CheckDmaToCard(localAddress, bytes, ctx.NowNs());
  }

  void Repair(CardContext& ctx, uint32_t) override { Bound(ctx).model.Repair(); }
};

FpgaCardModel g_model;
CardModelRegistration g_registration(ModelSlot::Fpga, &g_model);

}  // namespace

FpgaState& FpgaStateOf(CardContext& ctx) { return ctx.Slot<FpgaState>(ModelSlot::Fpga); }

void WithFpga(CardContext& ctx, const std::function<void(FpgaModel&)>& fn) {
  Bound fpga(ctx);
  fn(fpga.model);
}

}  // namespace nxsim
