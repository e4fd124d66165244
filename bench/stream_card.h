// A simulated card opened for streaming, for the benchmarks and the soak program: its
// hardware built by CCardHardware, opened first in the system (bridge reset, bring-up,
// stored settings) or joining a card another process opened, with the main function on
// top as the card object makes it (audio unresampled).
#pragma once

#include <memory>

#include "BoardSupport.h"
#include "CardHardware.h"
#include "CardMainFunc.h"

class CStreamCard {
  // First, so that it is torn down last.
  CCardHardware m_hardware;

 public:
  CStreamCard(UINT uiCard, bool bFirstInSystem) : m_hardware(uiCard), m_bFirst(bFirstInSystem) {
    board = m_hardware.GetBoardSupport();
    if (!board) return;
    UINT v = 0;
    bool opened = false;
    if (bFirstInSystem) {
      board->SetSaveSettings(FALSE);
      opened = board->InitialPciBridge(TRUE) && board->MapCardMemory() && board->GetFPGAVersion(&v) &&
               board->CardDeviceInitial() && board->RestoreSettings();
      board->SetSaveSettings(TRUE);
    } else {
      opened = board->InitialPciBridge(FALSE) && board->MapCardMemory() && board->GetFPGAVersion(&v) &&
               board->AttachCardDevices();
    }
    m_bOpen = opened;
    if (!opened) return;
    main = std::make_unique<CIoCardMainFunc>(board, nullptr);
    main->SetAudioResample(FALSE);
    ok = main->Initial(bFirstInSystem ? TRUE : FALSE, TRUE) == TRUE;
  }
  ~CStreamCard() {
    if (main) main->Uninitial(m_bFirst ? TRUE : FALSE, TRUE);
    if (!m_bOpen) return;
    if (m_bFirst) board->CardDeviceUninitial();
    board->ClosePciBridge(m_bFirst ? TRUE : FALSE);
  }
  CStreamCard(const CStreamCard&) = delete;
  CStreamCard& operator=(const CStreamCard&) = delete;

  // A frame time (PAL, from the card's clock) `frames` frames after the next one.
  LONGLONG FrameTimeAhead(int frames) {
    constexpr LONGLONG kFrame = 400000;
    LONGLONG t = 0;
    main->GetCardTimeStamp(0, &t);
    return t - t % kFrame + frames * kFrame;
  }

  CNx4400ioBoardSupport* board = nullptr;
  std::unique_ptr<CIoCardMainFunc> main;
  bool ok = false;

 private:
  bool m_bFirst;
  bool m_bOpen = false;
};
