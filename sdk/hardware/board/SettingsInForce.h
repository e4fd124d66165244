// The settings in force on a card: the ones last applied to it, by whichever process.
// Every process that has the card open works by one copy, kept in the card's shared
// block (the card object attaches it to board support), so a setting one process makes
// holds at once for the others. Each word is read and written whole, atomically: a frame
// read or a time stamp takes it inside its DMA mutex without waiting on anything.
#pragma once

#include <atomic>
#include <cstdint>

struct stCardSettingsInForce {
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // not applied since the bring-up

  uint32_t uiSyncMode;           // the sync source code last applied (a fall-back's 128 included)
  uint32_t uiKeyDelay;           // the key output's horizontal delay, 0-255 (128: no shift)
  uint32_t uiVideoMode;          // the video standard the card runs: 1 PAL, 0 NTSC
  uint32_t uiVideoRelayMode[4];  // 1 normal, 0 loop-through; never stored in the EEPROM
  uint32_t uiAudioRelayMode[4];

  static uint32_t Load(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire); }
  static void Store(uint32_t& word, uint32_t uiValue) {
    std::atomic_ref<uint32_t>(word).store(uiValue, std::memory_order_release);
  }
  // Sets a word that is still unknown; the value in force either way (a setting applied
  // meanwhile wins over the stored one that a late reader offers).
  static uint32_t StoreIfUnknown(uint32_t& word, uint32_t uiValue) {
    uint32_t uiExpected = kUnknown;
    return std::atomic_ref<uint32_t>(word).compare_exchange_strong(uiExpected, uiValue) ? uiValue : uiExpected;
  }
  // At a bring-up: what is in force is what the bring-up applies. The relays start
  // released (loop-through), as the FPGA's reload leaves them.
  void Forget() {
    Store(uiSyncMode, kUnknown);
    Store(uiKeyDelay, kUnknown);
    Store(uiVideoMode, kUnknown);
    for (uint32_t& word : uiVideoRelayMode) Store(word, 0);
    for (uint32_t& word : uiAudioRelayMode) Store(word, 0);
  }
};
static_assert(sizeof(stCardSettingsInForce) == 44, "eleven words in the shared block");
