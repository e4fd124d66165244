// What board support decides from plain numbers: the card types and the chips each
// one carries, the FPGA version gate, which signal code goes to which signal group,
// which codes each card type refuses, the factory settings, the diagnostic command
// codes and the field-phase step of the phase adjustment. No hardware is touched here,
// so every rule can be checked on its own.
#pragma once

#include <cstdint>

#include "NxTypes.h"

namespace BoardRules {

// ---- Card types (FPGA register 0x1C) ---------------------------------------------------
inline constexpr UINT kType7300 = 0x7300;  // "Nx4400"
inline constexpr UINT kType7310 = 0x7310;  // "Nx4400Analog"
inline constexpr UINT kType7320 = 0x7320;  // "Nx4420"
inline constexpr UINT kType7330 = 0x7330;  // "Nx4430"
inline constexpr UINT kType7340 = 0x7340;  // "Nx4440"

constexpr bool IsKnownCardType(UINT t) {
  return t == kType7300 || t == kType7310 || t == kType7320 || t == kType7330 || t == kType7340;
}
// Types 0x7320 and 0x7330 carry two ADV7180 decoders, an ADV7343 encoder and the
// FPGA's own analog audio path; the others a TVP5147, an SAA7128 and the UDA1345TS codec.
constexpr bool HasAdvChips(UINT t) { return t == kType7320 || t == kType7330; }

// ---- Versions --------------------------------------------------------------------------
// The first FPGA version this library cannot drive on a card type.
constexpr UINT FpgaVersionLimit(UINT t) { return t == kType7310 || t == kType7330 ? 0x050100u : 0x050200u; }
constexpr bool FpgaVersionAccepted(UINT t, UINT v) { return v < FpgaVersionLimit(t); }
inline constexpr const char* kFpgaTooNewMessage = "软件版本太低，不支持此板卡，请更新软件！";

// From board version 2.1.0 the ADV7343 answers at 0x56/0x57.
inline constexpr UINT kAdv7343MovedBoardVersion = 0x20100;
inline constexpr uint8_t kAdv7343MovedWriteAddress = 0x56;
inline constexpr uint8_t kAdv7343MovedReadAddress = 0x57;
// From board version 1.3.1 the base level also unmaps the FPGA window.
inline constexpr UINT kUnmapFpgaWindowBoardVersion = 0x10301;
// An EEPROM board version that was never written.
inline constexpr UINT kBlankBoardVersion = 0xFFFFFFFFu;
inline constexpr UINT kDefaultBoardVersion = 0x00010000u;

// Dual-channel (fill and key) output: the codec types need FPGA 5.1.0.
constexpr bool SupportsDualOutput(UINT t, UINT fpgaVersion) {
  const bool codecType = t == kType7300 || t == kType7310 || t == kType7340;
  return !codecType || fpgaVersion >= 0x050100u;
}

// ---- Chips fitted per card type ----------------------------------------------------------
enum class Chip : uint8_t {
  None,
  Tvp5147,
  Adv7180At40,
  Adv7180At42,
  SdiDecoder,
  Saa7128,
  Adv7343,
  SdiEncoder,
  Codec,             // audio decoder and encoder at once
  CardAudioDecoder,  // the FPGA's analog audio input select
  CardAudioEncoder,
  SdiAudioDecoder,
  SdiAudioEncoder,
};

struct ChipPlan {
  Chip videoDecoder[4];
  Chip videoEncoder[4];
  Chip audioDecoder[4];
  Chip audioEncoder[4];
};

constexpr ChipPlan ChipPlanOf(UINT t) {
  if (HasAdvChips(t)) {
    return {{Chip::Adv7180At40, Chip::Adv7180At42, Chip::SdiDecoder, Chip::None},
            {Chip::None, Chip::Adv7343, Chip::SdiEncoder, Chip::None},
            {Chip::CardAudioDecoder, Chip::SdiAudioDecoder, Chip::None, Chip::None},
            {Chip::CardAudioEncoder, Chip::SdiAudioEncoder, Chip::None, Chip::None}};
  }
  return {{Chip::Tvp5147, Chip::None, Chip::SdiDecoder, Chip::None},
          {Chip::None, Chip::Saa7128, Chip::SdiEncoder, Chip::None},
          {Chip::Codec, Chip::SdiAudioDecoder, Chip::None, Chip::None},
          {Chip::Codec, Chip::SdiAudioEncoder, Chip::None, Chip::None}};
}

// ---- Signal codes: group x 16 + sub-code -------------------------------------------------
inline constexpr UINT kSyncInternal = 128;
inline constexpr UINT kSyncGenlock = 16;
inline constexpr UINT kSourceSdi = 35;
inline constexpr UINT kAudioSourceSdi = 16;
inline constexpr int kNoGroup = -1;

constexpr UINT SubCode(UINT code) { return code & 0x0F; }
constexpr int GroupOf(UINT code) { return code < 64 ? int(code >> 4) : kNoGroup; }

// The FPGA sync path, and the group whose decoder prepares the reference.
constexpr int SyncGroup(UINT code) {
  if (code >= 64) return kNoGroup;
  const UINT s = SubCode(code);
  const int g = GroupOf(code);
  if (s == 7) return g;
  if (g == 3) return s <= 3 ? g : kNoGroup;
  return s <= 4 ? g : kNoGroup;
}
// Codes whose input must lock before the card takes it as its reference.
constexpr bool ProductSyncWaitsForLock(UINT code) { return code < 64 && (SubCode(code) == 0 || SubCode(code) == 7); }
constexpr bool BaseSyncWaitsForLock(UINT cardType, UINT code) {
  const bool type = cardType == 0x1A00 || cardType == 0x1600 || cardType == 0x1610 || cardType == 0x7350 ||
                    cardType == 0x7360 || cardType == 0x1B00;
  const UINT s = SubCode(code);
  return type && code < 64 && (s <= 2 || s == 7);
}
// Group-0 codes whose decoder needs a settling pause before it serves as reference.
constexpr bool SyncPreparesDecoder(UINT code) { return code <= 3; }
constexpr bool ProductRefusesSync(UINT t, UINT code) {
  return (code == kSourceSdi && (t == kType7310 || t == kType7330)) ||
         (code == kSyncGenlock && (t == kType7300 || t == kType7310));
}

// The decoder that reports an input's lock: sub-codes 0-3 and 7-10.
constexpr int InputStatusDecoder(UINT code) {
  if (code >= 64) return kNoGroup;
  const UINT s = SubCode(code);
  return s <= 3 || (s >= 7 && s <= 10) ? GroupOf(code) : kNoGroup;
}

// Video sources: sub-codes 0-10; sub-code 4 is only stored.
constexpr bool IsStoreOnlyVideoSource(UINT code) { return code < 64 && SubCode(code) == 4; }
constexpr int VideoSourceGroup(UINT code) {
  if (code >= 64) return kNoGroup;
  const UINT s = SubCode(code);
  return s <= 10 && s != 4 ? GroupOf(code) : kNoGroup;
}
// Sub-codes 5 and 6 switch decoder 0, whatever their group.
constexpr int VideoSourceDecoder(UINT code) {
  const UINT s = SubCode(code);
  return s == 5 || s == 6 ? 0 : VideoSourceGroup(code);
}
constexpr bool ProductRefusesVideoSource(UINT t, UINT code) {
  if (t == kType7340) return code != kSourceSdi;
  return code == kSourceSdi && (t == kType7310 || t == kType7330);
}

// Audio sources and outputs: sub-codes 0-3.
constexpr int AudioGroup(UINT code) { return code < 64 && SubCode(code) <= 3 ? GroupOf(code) : kNoGroup; }
constexpr bool ProductRefusesAudioSource(UINT t, UINT code) {
  if (t == kType7340) return code != kAudioSourceSdi;
  if (code == kAudioSourceSdi && (t == kType7310 || t == kType7330)) return true;
  return code == 17 && !HasAdvChips(t);
}

// Video outputs: sub-codes 0-6; 4-6 select format 0 of encoder 0.
constexpr int VideoOutputGroup(UINT code) { return code < 64 && SubCode(code) <= 6 ? GroupOf(code) : kNoGroup; }
constexpr int VideoOutputEncoder(UINT code) { return SubCode(code) >= 4 ? 0 : VideoOutputGroup(code); }

// ---- Factory settings of the product --------------------------------------------------------
inline constexpr UINT kDefaultSyncMode = kSyncInternal;
inline constexpr UINT kDefaultVideoSource = 0;
inline constexpr UINT kDefaultAudioSource = 0;
inline constexpr UINT kDefaultOutputCode = 0;
inline constexpr UINT kDefaultPicture = 128;
inline constexpr UINT kDefaultSubcarrierPhase = 0;
inline constexpr UINT kDefaultKeyDelay = 128;
inline constexpr UINT kDefaultLinePhase = 0;
inline constexpr UINT kDefaultFieldPhase = 132;
// A byte the EEPROM has never been written.
inline constexpr UINT kBlankByte = 0xFF;

// ---- PCI Express fix-up -----------------------------------------------------------------------
inline constexpr uint16_t kPex8111VendorId = 0x10B5;
inline constexpr uint16_t kPex8111DeviceId = 0x8111;
inline constexpr uint32_t kPex8111DeviceControl = 0x68;
// Max_Read_Request_Size 4096 bytes (bits 14-12 = 5), Max_Payload_Size 128 bytes, the
// rest clear.
inline constexpr uint16_t kPex8111DeviceControlValue = 0x5000;

// ---- Diagnostic commands ------------------------------------------------------------------------
enum class TestTarget : uint8_t { None, Decoder, Encoder, Loopback, Fpga, Plx };
struct TestCommandKind {
  TestTarget target;
  UINT index;  // chip group
  bool write;  // write, then read back
};
constexpr TestCommandKind DecodeTestCommand(UINT c) {
  if (c <= 2) return {TestTarget::Decoder, c, true};
  if (c >= 0x10 && c <= 0x12) return {TestTarget::Encoder, c - 0x10, true};
  if (c >= 0x80 && c <= 0x82) return {TestTarget::Decoder, c - 0x80, false};
  if (c >= 0x90 && c <= 0x92) return {TestTarget::Encoder, c - 0x90, false};
  if (c == 0xF0) return {TestTarget::Loopback, 0, true};
  if (c == 0xF1) return {TestTarget::Fpga, 0, true};
  if (c == 0xF2) return {TestTarget::Fpga, 0, false};
  if (c == 0xE1) return {TestTarget::Plx, 0, true};
  if (c == 0xE2) return {TestTarget::Plx, 0, false};
  return {TestTarget::None, 0, false};
}

// ---- Field-phase step of the phase adjustment ----------------------------------------------------
enum class PhaseAction : uint8_t { Keep, Set, AboveRange, BelowRange };
struct PhaseStep {
  PhaseAction action;
  LONG value;  // the new field phase (also when out of range)
};
// uiRef2Lock and uiLock2Ref are the two 16-bit counts of the phase measurement.
constexpr PhaseStep ComputePhaseStep(UINT fieldPhase, UINT ref2Lock, UINT lock2Ref) {
  if (ref2Lock == 0 || lock2Ref == 0 || ref2Lock == lock2Ref) return {PhaseAction::Keep, LONG(fieldPhase)};
  if (lock2Ref > ref2Lock) {
    const LONG v = LONG(fieldPhase + ref2Lock);
    return {v >= 255 ? PhaseAction::AboveRange : PhaseAction::Set, v};
  }
  const LONG v = LONG(fieldPhase) - LONG(lock2Ref);
  return {v <= 0 ? PhaseAction::BelowRange : PhaseAction::Set, v};
}

}  // namespace BoardRules
