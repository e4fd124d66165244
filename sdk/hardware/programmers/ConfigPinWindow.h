// The window through which both configuration programmers drive the card's
// configuration pins. A programmer opens the card's bridge itself (card count, find,
// open), clears the READY# input enable of local space 0 (PLX register 0x18 bit 6) and
// maps BAR 2; each pin change is then a write of 0 at the word index that carries the
// pin levels (the pin word). USERO low hands the pins to the host, high gives them back
// to the board; USERI carries the one input a programmer reads.
#pragma once

#include <functional>

#include <nxplatform/device_io.h>

#include "NxTypes.h"

class CPlxPciBridge;

class CConfigPinWindow {
 public:
  static constexpr UINT kPinBar = 2;

  CConfigPinWindow(ULONG ulCardNumber, CPlxPciBridge* pPciBridge, ULONG ulInitialWord)
      : m_ulCardNumber(ulCardNumber), m_pPciBridge(pPciBridge), m_ulPinState(ulInitialWord) {}
  CConfigPinWindow(const CConfigPinWindow&) = delete;
  CConfigPinWindow& operator=(const CConfigPinWindow&) = delete;

  // Count, find and open the bridge, clear the READY# enable, map BAR 2. A bridge that
  // is open already belongs to someone else and is left alone; a later failure undoes
  // what was done, so the card is left as found.
  BOOL Acquire();
  // Sets (1) or clears (0) pin bits in the pin word and writes it; a level above 1 is
  // refused and changes nothing. While no window is mapped (a bridge in no-hardware
  // mode maps none) only the word changes.
  BOOL SetPin(ULONG ulMask, ULONG ulLevel);
  // Sets the select bits in the pin word, writes it, and reads USERI.
  BOOL ReadInput(ULONG ulSelectMask, ULONG* pulLevel);
  BOOL SetUserOutput(ULONG ulLevel);
  // Gives the pins back and releases the window: USERO high, driveIdle() drives the
  // idle levels, READY# enable set, BAR 2 unmapped; then the bridge is closed (Close)
  // or reset and left open (CloseAndReset). Every step runs even when one before it
  // failed, so the bridge is never left open by mistake; FALSE when any failed.
  BOOL Close(const std::function<void()>& driveIdle);
  BOOL CloseAndReset(const std::function<void()>& driveIdle);

  ULONG GetPinState() const { return m_ulPinState; }

 private:
  BOOL Write();
  BOOL Release(const std::function<void()>& driveIdle);

  ULONG m_ulCardNumber;
  CPlxPciBridge* m_pPciBridge;
  nxplat::IoWindow* m_pulPinBase = nullptr;
  ULONG m_ulPinState;
};
